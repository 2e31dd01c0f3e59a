// The EMV kernel's configuration: blobs converted to the form the kernel understands,
// versioned by a CRC of their contents so that the same blob is not downloaded twice,
// downloaded in chunks into numbered slots, and the kernel's versions read back.

#include <array>

#include "sdk/device/KXDevices.h"
#include "sdk/device/KXDevicesEmv2.h"
#include "sdk/foundation/KXErrors.h"

namespace kestra {

namespace {

// Prepares configuration blobs, sends them to the kernel and reads back the versions it reports.
// The kConfigNewerKernel feature bit picks the path. With it, loads go through loadVersioned,
// which may stamp a CRC version, compare it with the kernel's and then download through
// emv2LoadData. Without it, a contactless configuration goes out in one command, contactless CAPKs
// use a download without a slot, and contact and generic loads are refused. emv2GetInfoInside
// stores the versions it read in the shared state, where later loads look before asking the
// kernel.
constexpr int kConfigFeatureEmv2 = 10;
constexpr int kConfigNewerKernel = 4;
// Kept apart from 0, which asks for a version to be attached; a blob without a readable version is
// sent without one.
constexpr uint32_t kNoVersion = 0xFFFFFFFF;

constexpr uint8_t kCmdLoadConfiguration = 0x01;
constexpr uint8_t kCmdGetInfo = 0x02;
constexpr uint8_t kCmdBeginDownload = 0x51;
constexpr uint8_t kCmdChunk = 0x52;
constexpr uint8_t kCmdEndDownload = 0x53;
constexpr uint8_t kCmdClear = 0x54;

// Slots 0 to 4 are fixed. Configurations of index 1 and up start at slot 5 (see
// configurationSlot), so another fixed slot would collide with them.
constexpr uint8_t kSlotContact = 0;
constexpr uint8_t kSlotContactless = 1;
constexpr uint8_t kSlotContactCAPK = 2;
constexpr uint8_t kSlotContactlessCAPK = 3;
constexpr uint8_t kSlotGeneric = 4;

// Older-kernel tag, newer-kernel tag.
constexpr std::array<std::pair<uint32_t, uint32_t>, 19> convertedTagList = {{
    {0xDFDE, 0xDFC30B},         {0xDFE2, 0xDFC30C},         {0xDFE3, 0xDFC30D},     {0xDFE4, 0xDFC30E},
    {0xDFE5, 0xDFC30F},         {0xCFFFFF00, 0xDFC310},     {0xCFFFFF01, 0xDFC311}, {0xCFFFFF02, 0xDFC312},
    {0xCFFFFF03, 0xDFC313},     {0xCFFFFF04, 0xDFC314},     {0xDFDB, 0xDFC315},     {0xDFFFDF41, 0xDFC303},
    {0xDFFFDF42, 0xDFC304},     {0xDFFFDF43, 0xDFC305},     {0xDFFFDF44, 0xDFC306}, {0xDFFFDF45, 0xDFC307},
    {0xDFFFDF46, 0xDFC308},     {0xCFFF8001, 0xDFC309},     {0xCFFF8002, 0xDFC30A},
}};

// Built on first use; the language makes that initialisation happen once even with several
// threads. Each entry is its index shifted out bit by bit through the reflected polynomial: 128
// becomes 1 after seven shifts, and the eighth gives EDB88320.
const std::array<uint32_t, 256>& crc32_tbl() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// The tag's bytes, big-endian, without leading zeros; zeros after the first nonzero byte stay.
// 0xDFDE gives DF DE, 0xCFFFFF00 gives CF FF FF 00, and 0 gives a single 00.
Bytes tagBytes(uint32_t tag) {
  Bytes b;
  for (int shift = 24; shift >= 0; shift -= 8)
    if (tag >> shift || !b.empty() || shift == 0) b.push_back(uint8_t(tag >> shift));
  return b;
}

// The direct children of a template as (tag bytes, value). The older kernels' tags of the
// table (DFDE, CFFFFF00, ...) are not well-formed BER tags, so the table's tags are matched
// as they stand before the BER rule; nothing when the bytes are not such a list.
std::optional<std::vector<std::pair<Bytes, Bytes>>> children(const Bytes& b, bool fromOlder) {
  std::vector<std::pair<Bytes, Bytes>> out;
  size_t i = 0;
  while (i < b.size()) {
    Bytes tag;
    // The BER rule would misread DFDE 01 AA: the high bit of DE says that the tag goes on, so the
    // length byte 01 would become part of the tag.
    for (const auto& [older, newer] : convertedTagList) {
      const Bytes t = tagBytes(fromOlder ? older : newer);
      if (b.size() - i >= t.size() && std::equal(t.begin(), t.end(), b.begin() + long(i))) {
        tag = t;
        break;
      }
    }
    if (tag.empty()) {
      tag.push_back(b[i]);
      if ((b[i] & 0x1F) == 0x1F) {
        size_t j = i + 1;
        do {
          // A tag that runs past the end, or past 4 bytes, makes the whole list unreadable.
          if (j >= b.size() || tag.size() >= 4) return std::nullopt;
          tag.push_back(b[j]);
        } while (b[j++] & 0x80);
      }
    }
    i += tag.size();
    if (i >= b.size()) return std::nullopt;
    size_t n = b[i++];
    if (n & 0x80) {
      // Long lengths may take one or two bytes, so 82 01 00 reads as 256. The indefinite form 80
      // is refused.
      const size_t k = n & 0x7F;
      if (k == 0 || k > 2 || b.size() - i < k) return std::nullopt;
      n = 0;
      for (size_t j = 0; j < k; ++j) n = n << 8 | b[i++];
    }
    // Comparing with what is left, instead of adding n to i, keeps the check free of overflow.
    if (b.size() - i < n) return std::nullopt;
    out.emplace_back(std::move(tag), Bytes(b.begin() + long(i), b.begin() + long(i + n)));
    i += n;
  }
  return out;
}

// Renames top-level E2 to E1, or back, and converts the direct children of each constructed
// top-level item, whatever its tag; deeper levels are copied as they are. A blob that does not
// decode comes back unchanged. E20D DFDE01AA CFFFFF0001BB DFDB00 becomes E10E DFC30B01AA
// DFC31001BB DFC31500: two tags grow by a byte and one shrinks, so the length goes from 13 to 14.
Bytes convert(const Bytes& blob, bool toNewer) {
  KXUNISDKGlobals::LOGDATA("Original config", blob.data(), blob.size(), false);
  auto top = KXTLV::decodeTags(blob);
  if (!top) return blob;
  for (auto& item : *top) {
    if (item.tag == (toNewer ? 0xE2u : 0xE1u)) item.tag = toNewer ? 0xE1 : 0xE2;
    if (!item.constructed() || !item.data) continue;
    auto list = children(*item.data, toNewer);
    // The template's own tag has already been changed at this point; only its contents stay as
    // they were.
    if (!list) continue;
    Bytes value;
    for (auto& [tag, childValue] : *list) {
      for (const auto& [older, newer] : convertedTagList)
        if (tag == tagBytes(toNewer ? older : newer)) {
          tag = tagBytes(toNewer ? newer : older);
          break;
        }
      // The BER length of the child, as the kernel reads it.
      Bytes encoded = KXTLV::encodeTags({KXTLV::tlvWithData(childValue, 0x5A)});
      value.insert(value.end(), tag.begin(), tag.end());
      // The value was encoded under the one-byte tag 5A, so skipping one byte leaves its length
      // and value to follow the converted tag: 5A 01 AA yields 01 AA.
      value.insert(value.end(), encoded.begin() + 1, encoded.end());
    }
    item.data = std::move(value);
  }
  Bytes out = KXTLV::encodeTags(*top);
  KXUNISDKGlobals::LOGDATA("Processed config", out.data(), out.size(), false);
  return out;
}

}  // namespace

// ---- Pure pieces ------------------------------------------------------------------------------------

uint32_t emv2Crc32(const uint8_t* data, size_t length) {
  // The low byte of the register, combined with the input byte, picks the table entry. With length
  // 0 the data pointer is not read and the result is ~FFFFFFFF, that is 0.
  const auto& t = crc32_tbl();
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; ++i) crc = t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t emv2GetVersion(const std::vector<KXTLV>& tags, uint32_t tag) {
  KXUNISDKGlobals::LOG("* emv2GetVersion");
  auto t = KXTLV::findLastTag(tag, tags);
  if (!t || !t->data || t->data->size() < 4) return 0;
  return foundation::readBE32(t->data->data());
}

// Reads the first E4 found and the last C1 inside it: E406C10400000005 gives 5. A result of 0 is a
// real answer, and the one that makes a load attach a CRC.
uint32_t emv2GetConfigurationVersion(const Bytes& blob) {
  auto top = KXTLV::decodeTags(blob);
  if (!top) return kNoVersion;
  auto e4 = KXTLV::findTag(0xE4, *top);
  if (e4.empty() || !e4.front().data) return kNoVersion;
  auto inner = KXTLV::decodeTags(*e4.front().data);
  if (!inner) return kNoVersion;
  auto c1 = KXTLV::findLastTag(0xC1, *inner);
  // A version shorter than 4 bytes is no version.
  if (!c1 || !c1->data || c1->data->size() < 4) return kNoVersion;
  return foundation::readBE32(c1->data->data());
}

// Nothing comes back for a blob that does not decode. Without an E4 the items are encoded again,
// and with any version other than 0, or none readable, the blob is returned as given; in these
// cases *version is not written, so callers must initialise it.
std::optional<Bytes> emv2AttachConfigurationVersion(const Bytes& blob, uint32_t* version) {
  auto top = KXTLV::decodeTags(blob);
  if (!top) return std::nullopt;
  if (KXTLV::findTag(0xE4, *top).empty()) return KXTLV::encodeTags(*top);
  if (emv2GetConfigurationVersion(blob) != 0) return blob;
  Bytes values;
  // The CRC runs over the joined values of the top-level items, without their tags and lengths. E4
  // is left out because it receives the result. DF01 with "1234" and DF02 with "56789" give the
  // CRC of "123456789", CBF43926.
  for (const auto& item : *top)
    if (item.tag != 0xE4 && item.data) foundation::append(values, *item.data);
  const uint32_t crc = emv2Crc32(values.data(), values.size());
  const Bytes e4 = KXTLV::encodeTags({KXTLV::tlvWithInt(crc, 4, 0xC1)});
  // The whole content of E4 is replaced by the single C1 item.
  for (auto& item : *top)
    if (item.tag == 0xE4) item.data = e4;
  if (version) *version = crc;
  return KXTLV::encodeTags(*top);
}

Bytes emv2PEProcessConfigurationBytes(const Bytes& blob) { return convert(blob, true); }
Bytes emv2CCProcessConfigurationBytes(const Bytes& blob) { return convert(blob, false); }

Bytes KXDevices::emv2PEProcessConfigurationInside(const Bytes& configuration) {
  return emv2PEProcessConfigurationBytes(configuration);
}
Bytes KXDevices::emv2CCProcessConfigurationInside(const Bytes& configuration) {
  return emv2CCProcessConfigurationBytes(configuration);
}
Bytes KXDevices::emv2PEProcessShortConfigurationInside(const Bytes& configuration) { return configuration; }

// ---- Download ---------------------------------------------------------------------------------------

bool KXDevices::emv2LoadDataInside(const Bytes& data, const std::optional<Bytes>& header, Error* error) {
  KXUNISDKGlobals::LOG("* emv2LoadData");
  // The begin command is the header followed by the total size, big-endian: 51 00 01 with 2500
  // bytes gives 51 00 01 00 00 09 C4. The first refused command ends the download, and the end
  // command is then not sent.
  Bytes begin = header.value_or(Bytes());
  foundation::appendBE32(begin, uint32_t(data.size()));
  if (!emv2Command(begin.data(), int(begin.size()), error)) return false;
  // 2500 bytes go out as 1022, 1022 and 456, each behind a 2-byte prefix. Empty data sends no
  // chunk, just the begin and end commands.
  for (size_t offset = 0; offset < data.size(); offset += kEmv2ChunkBytes) {
    const size_t n = std::min(kEmv2ChunkBytes, data.size() - offset);
    Bytes chunk = {kCmdChunk, 0x00};
    chunk.insert(chunk.end(), data.begin() + long(offset), data.begin() + long(offset + n));
    if (!emv2Command(chunk.data(), int(chunk.size()), error)) return false;
  }
  const Bytes end = {kCmdEndDownload, 0x00};
  return emv2Command(end.data(), int(end.size()), error).has_value();
}

namespace {

// Tells loadVersioned which reported version to compare with. Contactless also means that the blob
// is converted first and the versions are read afresh.
enum class Blob { Contactless, Contact, ContactlessCAPK, ContactCAPK, Generic };

}  // namespace

// One load on a newer kernel. A blob whose version is 0 gets the CRC of its contents as its
// version and is not downloaded when the kernel reports that version already.
static bool loadVersioned(KXDevices& api, Blob kind, const Bytes& input, int index, uint8_t slot, Error* error) {
  // Conversion has to come first, so that the CRC is taken over the converted contents that the
  // kernel will receive.
  Bytes blob = kind == Blob::Contactless ? emv2PEProcessConfigurationBytes(input) : input;
  // The information record holds one version for each kind, so blobs for other indexes are
  // downloaded without a comparison.
  if (index == 0 && emv2GetConfigurationVersion(blob) == 0) {
    uint32_t version = 0;
    if (auto versioned = emv2AttachConfigurationVersion(blob, &version)) blob = std::move(*versioned);
    std::shared_ptr<KXEMV2Info> info;
    {
      // The lock must be released before emv2GetInfo, which takes the same non-recursive mutex to
      // store its record. The copied pointer keeps this record alive if another thread replaces
      // it.
      std::lock_guard lock(api.emv2State().mutex);
      info = api.emv2State().info;
    }
    // Kinds other than contactless use the stored record when there is one. A failed read reports
    // no error to the caller: the load goes on with the stored record, or with none.
    if (kind == Blob::Contactless || !info) {
      if (auto fresh = api.emv2GetInfo(nullptr)) info = fresh;
    }
    int current = 0;
    if (info) {
      switch (kind) {
        case Blob::Contactless: current = info->contactlessConfigurationVersion; break;
        case Blob::Contact: current = info->contactConfigurationVersion; break;
        case Blob::ContactlessCAPK: current = info->contactlessCAPKVersion; break;
        case Blob::ContactCAPK: current = info->contactCAPKVersion; break;
        case Blob::Generic: current = info->messagesVersion; break;
      }
    }
    if (kind == Blob::Contactless) {
      KXUNISDKGlobals::LOG("New config: %zu bytes", blob.size());
      KXUNISDKGlobals::LOG("New ver: %d, current ver: %d", int(version), current);
    }
    // The record keeps versions as int, where CBF43926 is negative; the cast back restores the
    // bits for the comparison. With no record the blob is downloaded.
    if (info && uint32_t(current) == version) return true;
  }
  return api.emv2LoadData(blob, Bytes{kCmdBeginDownload, 0x00, slot}, error);
}

// The slot of configuration `index`; nothing for an index that has none (negative, or a
// slot past one byte would land on another configuration's slot).
static std::optional<uint8_t> configurationSlot(int index, bool contactless) {
  if (index < 0) return std::nullopt;
  if (index == 0) return contactless ? kSlotContactless : kSlotContact;
  // Contact configurations take the odd slots and contactless the even ones: index 1 gives 5 and
  // 6, index 2 gives 7 and 8. Contact index 126 gives 255, the last slot; contactless 126 would be
  // 256 and is refused.
  const long slot = 2L * index + (contactless ? 4 : 3);
  if (slot > 255) return std::nullopt;
  return uint8_t(slot);
}

bool KXDevices::emv2LoadContactlessConfigurationInside(const Bytes& configuration, Error* error) {
  return emv2LoadContactlessConfiguration(configuration, 0, error);
}

bool KXDevices::emv2LoadContactlessConfigurationInside(const Bytes& configuration, int index, Error* error) {
  KXUNISDKGlobals::LOG("* emv2LoadContactlessConfiguration");
  if (computeSupportedFeature(kConfigFeatureEmv2) & kConfigNewerKernel) {
    const auto slot = configurationSlot(index, true);
    if (!slot) return emv2Failure(error, kErrorInvalidParameter, "Invalid argument: configurationIndex");
    return loadVersioned(*this, Blob::Contactless, configuration, index, *slot, error);
  }
  if (index > 0) return emv2Failure(error, kErrorInvalidParameter, "Invalid argument: configurationIndex");
  // The whole configuration travels in one command, in the older tag form: E104DFC30B00 goes out
  // as 0100 E203DFDE00.
  Bytes c = {kCmdLoadConfiguration, 0x00};
  foundation::append(c, emv2CCProcessConfigurationBytes(configuration));
  return emv2Command(c.data(), int(c.size()), error).has_value();
}

bool KXDevices::emv2LoadContactConfigurationInside(const Bytes& configuration, Error* error) {
  return emv2LoadContactConfiguration(configuration, 0, error);
}

bool KXDevices::emv2LoadContactConfigurationInside(const Bytes& configuration, int index, Error* error) {
  KXUNISDKGlobals::LOG("* emv2LoadContactConfiguration");
  if (!(computeSupportedFeature(kConfigFeatureEmv2) & kConfigNewerKernel))
    return emv2Failure(error, kErrorUnsupported, "Connected device has no contact configuration option");
  const auto slot = configurationSlot(index, false);
  if (!slot) return emv2Failure(error, kErrorInvalidParameter, "Invalid argument: configurationIndex");
  return loadVersioned(*this, Blob::Contact, configuration, index, *slot, error);
}

bool KXDevices::emv2LoadContactlessCAPKInside(const Bytes& capk, Error* error) {
  KXUNISDKGlobals::LOG("* emv2LoadContactlessCAPK");
  // The begin command carries no slot byte here, so two bytes of CAPK data start with 51 00
  // 00000002.
  if (!(computeSupportedFeature(kConfigFeatureEmv2) & kConfigNewerKernel))
    return emv2LoadData(capk, Bytes{kCmdBeginDownload, 0x00}, error);
  return loadVersioned(*this, Blob::ContactlessCAPK, capk, 0, kSlotContactlessCAPK, error);
}

bool KXDevices::emv2LoadContactCAPKInside(const Bytes& capk, Error* error) {
  KXUNISDKGlobals::LOG("* emv2LoadContactCAPK");
  if (!(computeSupportedFeature(kConfigFeatureEmv2) & kConfigNewerKernel))
    return emv2Failure(error, kErrorUnsupported, "Connected device has no contact configuration option");
  return loadVersioned(*this, Blob::ContactCAPK, capk, 0, kSlotContactCAPK, error);
}

bool KXDevices::emv2LoadGenericConfigurationInside(const Bytes& configuration, Error* error) {
  KXUNISDKGlobals::LOG("* emv2LoadGenericConfiguration");
  if (!(computeSupportedFeature(kConfigFeatureEmv2) & kConfigNewerKernel))
    return emv2Failure(error, kErrorUnsupported, "Connected device has no contact configuration option");
  return loadVersioned(*this, Blob::Generic, configuration, 0, kSlotGeneric, error);
}

// Sends no command of its own: it checks the kernel's feature bit and hands back the processed
// configuration for the caller to use.
std::optional<Bytes> KXDevices::emv2CreatePANConfigurationInside(const Bytes& configuration, Error* error) {
  if (!(computeSupportedFeature(kConfigFeatureEmv2) & kConfigNewerKernel)) {
    emv2Failure(error, kErrorUnsupported, "Connected device has no short contact configuration option");
    return std::nullopt;
  }
  return emv2PEProcessShortConfiguration(configuration);
}

bool KXDevices::emv2ClearConfigurationsInside(Error* error) {
  KXUNISDKGlobals::LOG("* emv2ClearConfigurations");
  // Reports success with nothing sent, so a caller may clear before loading without checking the
  // kernel first.
  if (!(computeSupportedFeature(kConfigFeatureEmv2) & kConfigNewerKernel)) return true;
  const Bytes c = {kCmdClear, 0x00};
  return emv2Command(c.data(), int(c.size()), error).has_value();
}

std::shared_ptr<KXEMV2Info> KXDevices::emv2GetInfoInside(Error* error) {
  KXUNISDKGlobals::LOG("* emv2GetInfo");
  const Bytes c = {kCmdGetInfo, 0x00};
  auto reply = emv2Command(c.data(), int(c.size()), error);
  // A failed command leaves the stored record as it was.
  if (!reply) return nullptr;
  // A reply that does not decode counts as an empty list, so its versions all read as 0.
  const auto tags = KXTLV::decodeTags(*reply).value_or(std::vector<KXTLV>());
  const bool newer = computeSupportedFeature(kConfigFeatureEmv2) & kConfigNewerKernel;
  auto info = std::make_shared<KXEMV2Info>();
  info->configurationVersion = int(emv2GetVersion(tags, 0xC1));
  info->contactlessConfigurationVersion = int(emv2GetVersion(tags, 0xC1));
  // The same tag means different things to the two kernels: C2 is the contact configuration's
  // version on newer ones and the kernel's own version on older ones.
  if (newer) {
    info->contactConfigurationVersion = int(emv2GetVersion(tags, 0xC2));
    info->contactlessCAPKVersion = int(emv2GetVersion(tags, 0xC3));
    info->contactCAPKVersion = int(emv2GetVersion(tags, 0xC4));
    info->emvKernelVersion = int(emv2GetVersion(tags, 0xC5));
    info->messagesVersion = int(emv2GetVersion(tags, 0xC6));
  } else {
    info->emvKernelVersion = int(emv2GetVersion(tags, 0xC2));
  }
  // Taken only after the exchange with the kernel is over. The record is replaced, not edited, so
  // a load still holding the previous one sees no change.
  std::lock_guard lock(emv2State().mutex);
  emv2State().info = info;
  return info;
}

}  // namespace kestra
