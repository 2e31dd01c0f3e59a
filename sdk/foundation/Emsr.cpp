/*
 * Builds the magnetic head's commands, passes them to a transport registered per owner and unpacks
 * the replies. An owner registers with emsrSetCallbacks; each command then goes through send,
 * which finds the transport, frames the request in one shared packet buffer and copies the reply
 * out. Negative results are errors, while success is 0 or, for calls that hand back raw data, its
 * length. The last firmware version read is cached for all owners and gates emsrGetMaskedData, so
 * a version call has to come first.
 */
#include "sdk/foundation/Emsr.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra {
namespace {

using foundation::Bytes;

constexpr int kNoReply = kErrorHeadNoReply;
// A reply too short for its fields is reported with the timeout code, so callers cannot tell the
// two apart.
constexpr int kShortReply = kErrorTimeout;
constexpr int kBadArgument = kErrorInvalidParameter;
constexpr int kUnsupported = kErrorUnsupported;
constexpr int kFallbackSecurityVersion = 208;
// Versions are held as major × 100 + minor, so this is 2.14.
constexpr int kMaskedDataMinVersion = 214;
constexpr int kFirmwareHeaderSize = 52;
constexpr int kFirmwareBlockSize = 256;
constexpr int kFirmwareBlockTries = 3;

struct Entry {
  void* owner = nullptr;
  EmsrTransport transport;
};

// State shared by all owners. tableMutex guards the table and count, commandMutex the packet and
// length. send lets go of the first before taking the second, so the two are never held together.
struct Library {
  std::mutex tableMutex;
  Entry table[kEmsrMaxCallbacks];
  int count = 0;

  // One command at a time: the packet buffer is shared by every owner.
  std::mutex commandMutex;
  uint8_t packet[kEmsrPacketSize] = {};
  int length = 0;

  // Atomic because version calls write it after send has released its locks. The latest answer
  // wins, whichever owner asked.
  std::atomic<int> firmwareVersion{0};

  // An owner that is not in the table gets the first entry, so its commands go out through that
  // entry's transport. Fails only when the table is empty. The entry is copied, so the table is
  // not locked while a command runs.
  bool lookup(void* owner, Entry* out) {
    std::lock_guard<std::mutex> lock(tableMutex);
    if (count == 0) return false;
    *out = table[0];
    for (int i = 0; i < count; ++i)
      if (table[i].owner == owner) {
        *out = table[i];
        break;
      }
    return true;
  }
};

// Never destroyed: an owner let go on one of its threads while the process exits still takes
// its callbacks out.
Library& lib() {
  static Library* const l = new Library;
  return *l;
}

// Sends one command and, on success, copies the reply's data into `reply`. Returns the data
// length or a negative code.
int send(void* owner, uint8_t command, const uint8_t* data, int dataLength, Bytes* reply) {
  if (dataLength < 0 || dataLength > kEmsrMaxData || (dataLength > 0 && !data)) return kBadArgument;
  Library& l = lib();
  Entry entry;
  if (!l.lookup(owner, &entry) || !entry.transport) return kNoReply;

  std::lock_guard<std::mutex> lock(l.commandMutex);
  // Header: command, a zero byte, then the data length with the high byte first. A firmware block
  // of 257 bytes gives 01 01.
  l.packet[0] = command;
  l.packet[1] = 0;
  l.packet[2] = uint8_t(dataLength >> 8);
  l.packet[3] = uint8_t(dataLength);
  if (dataLength) std::memmove(l.packet + 4, data, size_t(dataLength));
  // Request and reply share the buffer, so the request is gone once this returns. The owner passed
  // on is the entry's, which may differ from the caller's.
  const int n = entry.transport
                    .call({"Emsr", "transport"}, entry.owner, l.packet, 4 + dataLength, l.packet, kEmsrPacketSize,
                          kEmsrTimeoutMs)
                    .valueOr(kNoReply);
  // The length field can be read only once the 4 header bytes have arrived.
  if (n < 4) return kNoReply;
  const int replyData = foundation::readBE16(l.packet + 2);
  // The announced length must fit in what was received: a header announcing 16 bytes needs n of at
  // least 20.
  if (n > kEmsrPacketSize || n < replyData + 4) return kShortReply;
  const int status = l.packet[1];
  // The head's status is folded into the error range, so status 5 becomes -11005.
  if (status != 0) return -(11000 + status);
  // Source and target overlap, hence memmove.
  std::memmove(l.packet, l.packet + 4, size_t(replyData));
  l.length = replyData;
  if (reply) reply->assign(l.packet, l.packet + replyData);
  return replyData;
}

int send(void* owner, uint8_t command, std::initializer_list<uint8_t> data, Bytes* reply) {
  return send(owner, command, data.begin(), int(data.size()), reply);
}

int send(void* owner, uint8_t command, const Bytes& data, Bytes* reply) {
  return send(owner, command, data.data(), int(data.size()), reply);
}

// A command of group 0x51 whose data is returned to the caller; result the data length.
int query(void* owner, std::initializer_list<uint8_t> data, Bytes* out) {
  Bytes reply;
  const int r = send(owner, 0x51, data, &reply);
  if (r >= 0 && out) *out = std::move(reply);
  return r;
}

// Drops the data length that send returns on success, for callers that report only 0 or an error.
int ok(int r) { return r < 0 ? r : 0; }

// memcpy that accepts the null data pointer of an empty buffer.
void copyBytes(void* to, const uint8_t* from, size_t n) {
  if (n) std::memcpy(to, from, n);
}

}  // namespace

foundation::Error emsrError(int code) {
  return KXUNISDKGlobals::makeError(code, std::string(KXErrors::getErrorDescription(code)));
}

// Removes every entry of the owner by closing the gaps in place. The order of the rest is kept,
// which matters because the first entry serves unknown owners. Vacated slots are reset so that
// they let go of their transports.
void emsrRemoveCallbacks(void* owner) {
  Library& l = lib();
  std::lock_guard<std::mutex> lock(l.tableMutex);
  int kept = 0;
  for (int i = 0; i < l.count; ++i)
    if (l.table[i].owner != owner) l.table[kept++] = l.table[i];
  for (int i = kept; i < l.count; ++i) l.table[i] = Entry{};
  l.count = kept;
}

// Entries are appended without looking for the same owner, and lookup takes the first match. To
// replace a transport, call emsrRemoveCallbacks first.
void emsrSetCallbacks(void* owner, EmsrTransport transport) {
  Library& l = lib();
  std::lock_guard<std::mutex> lock(l.tableMutex);
  if (l.count >= kEmsrMaxCallbacks) {
    KXUNISDKGlobals::LOG("emsrSetCallbacks: callback table full, registration ignored");
    return;
  }
  l.table[l.count++] = Entry{owner, std::move(transport)};
}

void emsrResetState() {
  Library& l = lib();
  {
    std::lock_guard<std::mutex> lock(l.tableMutex);
    l.count = 0;
  }
  // With the version back at 0, emsrGetMaskedData is refused until a version has been read again.
  l.firmwareVersion = 0;
}

// `model` needs room for 17 bytes: up to 16 from the reply and the terminator.
int emsrGetDeviceModel(void* owner, char model[17]) {
  Bytes d;
  const int r = send(owner, 0x01, {}, &d);
  if (r < 0) return r;
  if (model) {
    const size_t n = std::min<size_t>(16, d.size());
    copyBytes(model, d.data(), n);
    model[n] = '\0';
  }
  return 0;
}

int emsrGetFirmwareVersion(void* owner, int* version) {
  Bytes d;
  const int r = send(owner, 0x01, {}, &d);
  if (r < 0) return r;
  if (d.size() < 18) return kShortReply;
  // Bytes 2 and 14 give 214.
  const int v = d[16] * 100 + d[17];
  lib().firmwareVersion = v;
  if (version) *version = v;
  return 0;
}

// Succeeds even when the head does not answer or answers too briefly: the caller then gets 208 and
// the cached firmware version stays as it was.
int emsrGetSecurityVersion(void* owner, int* version) {
  Bytes d;
  const int r = send(owner, 0x01, {0x01}, &d);
  if (r < 0 || d.size() < 18) {
    if (version) *version = kFallbackSecurityVersion;
    return 0;
  }
  const int security = d[16] * 100 + d[17];
  // A reply of 18 or 19 bytes carries one version, which then serves as both.
  lib().firmwareVersion = d.size() >= 20 ? d[18] * 100 + d[19] : security;
  if (version) *version = security;
  return 0;
}

int emsrGetInfo(void* owner, EMSRInfo* info) {
  if (!info) return kBadArgument;
  // Set before the first command, so the caller finds 208 here even when that command fails.
  info->securityVersion = kFallbackSecurityVersion;
  Bytes d;
  int r = send(owner, 0x01, {0x01}, &d);
  if (r < 0) return r;
  if (d.size() < 18) return kShortReply;
  info->securityVersion = uint32_t(d[16] * 100 + d[17]);
  info->firmwareVersion = d.size() >= 20 ? uint32_t(d[18] * 100 + d[19]) : info->securityVersion;
  std::memset(info->ident, 0, sizeof info->ident);
  std::memcpy(info->ident, d.data(), 16);
  // If this second command fails, an error is returned although versions and identity are already
  // filled in.
  r = send(owner, 0x02, {0x0C}, &d);
  if (r < 0) return r;
  std::memset(info->serialNumber, 0, sizeof info->serialNumber);
  copyBytes(info->serialNumber, d.data(), std::min<size_t>(16, d.size()));
  return 0;
}

// Returns the number of bytes received, not 0.
int emsrGetSerialNumber(void* owner, Bytes* serial) { return send(owner, 0x02, {0x0C}, serial); }

int emsrEnable(void* owner, int enable) {
  return ok(send(owner, 0x51, {0x01, uint8_t(enable)}, nullptr));
}

int emsrCheckCardRead(void* owner) { return ok(send(owner, 0x51, {0x02}, nullptr)); }

int emsrGetTracksRead(void* owner, int* tracks) {
  Bytes d;
  const int r = send(owner, 0x51, {0x04}, &d);
  if (r < 0) return r;
  if (d.empty()) return kShortReply;
  if (tracks) *tracks = d[0];
  return 0;
}

int emsrEnterTamperMode(void* owner) { return ok(send(owner, 0x51, {0x05}, nullptr)); }

// The key goes out first, and the second command follows only if the head accepted it. The result
// is that of the second.
int emsrLoadECCPublicKey(void* owner, int unused, const uint8_t* key, int length) {
  (void)unused;
  if (!key || length != 134) return kBadArgument;
  Bytes data = {0x12, 0x01};
  data.insert(data.end(), key, key + length);
  int r = send(owner, 0x51, data, nullptr);
  if (r < 0) return r;
  return ok(send(owner, 0x51, {0x10}, nullptr));
}

int emsrGenerateRandom(void* owner, Bytes* random) { return query(owner, {0x13}, random); }

// The command is 54 bytes: two leading bytes, the 48-byte key block and the version in big-endian
// order.
int emsrSetKeyOld(void* owner, int keyID, const Bytes& keyBlock, uint32_t version) {
  if (keyBlock.size() != 48) return kBadArgument;
  Bytes data = {0x21, uint8_t(keyID)};
  foundation::append(data, keyBlock);
  foundation::appendBE32(data, version);
  const int r = send(owner, 0x51, data, nullptr);
  // Clears the local copy of the key block whether or not the command succeeded.
  foundation::secureClear(data);
  return ok(r);
}

int emsrGetEncryptedCardData(void* owner, int format, Bytes* data) {
  return query(owner, {0x22, uint8_t(format)}, data);
}

int emsrAuthenticate(void* owner, const Bytes& random, Bytes* out) {
  if (random.size() != 16) return kBadArgument;
  Bytes data = {0x23};
  data.insert(data.end(), random.begin(), random.end());
  Bytes reply;
  const int r = send(owner, 0x51, data, &reply);
  if (r >= 0 && out) *out = std::move(reply);
  return r;
}

int emsrGetKeyVersion(void* owner, int keyID, uint32_t* version) {
  Bytes d;
  const int r = send(owner, 0x51, {0x28, uint8_t(keyID)}, &d);
  if (r < 0) return r;
  // The version occupies bytes 2 to 5, hence at least 6 bytes.
  if (d.size() < 6) return kShortReply;
  if (version) *version = foundation::readBE32(d.data() + 2);
  return 0;
}

int emsrIsTampered(void* owner, bool* tampered) {
  Bytes d;
  const int r = send(owner, 0x51, {0x28, 0x10}, &d);
  if (r < 0) return r;
  if (d.empty()) return kShortReply;
  if (tampered) *tampered = d[0] != 0;
  return 0;
}

// The reply is one tamper byte followed by 5-byte records, each a key id and a big-endian version.
// A reply of 21 bytes holds four; an incomplete record at the end is ignored.
int emsrGetKeyInfo(void* owner, EMSRKeyInfo* info) {
  if (!info) return kBadArgument;
  Bytes d;
  const int r = send(owner, 0x51, {0x28}, &d);
  if (r < 0) return r;
  if (d.empty()) return kShortReply;
  *info = EMSRKeyInfo{};
  info->tampered = d[0] != 0;
  const size_t entries = std::min<size_t>((d.size() - 1) / 5, 20);
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = d.data() + 1 + i * 5;
    info->keys[i].keyID = e[0];
    info->keys[i].keyVersion = foundation::readBE32(e + 1);
  }
  info->count = uint32_t(entries);
  // Serials need a command of their own per DUKPT key. They are fetched after the list has been
  // unpacked, and one that fails leaves its serial zero without failing the whole call.
  for (size_t i = 0; i < entries; ++i) {
    const uint32_t id = info->keys[i].keyID;
    if (id < 32 || id > 34) continue;
    Bytes ksn;
    if (emsrGetDUKPTSerial(owner, int(id), &ksn) >= 0)
      copyBytes(info->keys[i].dukptKSN, ksn.data(), std::min<size_t>(ksn.size(), 12));
  }
  return 0;
}

int emsrGetSupportedEncryptions(void* owner, Bytes* algorithms) {
  return query(owner, {0x30}, algorithms);
}

int emsrSetEncryption(void* owner, int algorithm, int keyID, const uint8_t* params,
                      int paramsLength) {
  // The 3 bytes held back are for the two leading bytes and the optional key id.
  if (paramsLength < 0 || (paramsLength > 0 && !params) || paramsLength > kEmsrMaxData - 3)
    return kBadArgument;
  Bytes data = {0x31, uint8_t(algorithm)};
  // A key id of -1 leaves the byte out altogether.
  if (keyID != -1) data.push_back(uint8_t(keyID));
  if (paramsLength) data.insert(data.end(), params, params + paramsLength);
  if (send(owner, 0x51, data, nullptr) >= 0) return 0;
  // When the longer form fails, the algorithm is sent alone and that result is returned, so 0 does
  // not tell which form was accepted.
  return ok(send(owner, 0x51, {0x31, uint8_t(algorithm)}, nullptr));
}

int emsrGetDUKPTSerial(void* owner, int keyID, Bytes* ksn) {
  return query(owner, {0x32, uint8_t(keyID)}, ksn);
}

int emsrConfigMaskedData(void* owner, bool showExpiration, bool showServiceCode, bool showTrack3,
                         int unmaskedDigitsAtStart, int unmaskedDigitsAtEnd) {
  // Bit 2 works the other way round from the first two: it is set when track 3 is not to be shown.
  // Expiration and track 3 shown without the service code give 1; nothing shown gives 4.
  const uint8_t flags =
      uint8_t((showExpiration ? 1 : 0) | (showServiceCode ? 2 : 0) | (showTrack3 ? 0 : 4));
  return ok(send(owner, 0x51,
                 {0x34, flags, uint8_t(unmaskedDigitsAtStart), uint8_t(unmaskedDigitsAtEnd)},
                 nullptr));
}

int emsrGetMaskedData(void* owner, Bytes* data) {
  // Tests the cached version and does not ask the head. It is 0 until emsrGetFirmwareVersion or
  // emsrGetSecurityVersion has read one; emsrGetInfo does not set it.
  if (lib().firmwareVersion < kMaskedDataMinVersion) return kUnsupported;
  return query(owner, {0x36}, data);
}

// The buffer is sent as it stands, so it must already begin with the bytes that select the
// operation.
int emsrLoadInitialKey(void* owner, const uint8_t* data, int length) {
  return ok(send(owner, 0x51, data, length, nullptr));
}

int emsrLoadKey(void* owner, const uint8_t* data, int length) {
  return ok(send(owner, 0x51, data, length, nullptr));
}

// The order is fixed: the 52-byte header, a start command, the numbered-free data blocks, an end
// command and a last command of group 0x02. Each step needs the one before it to succeed. A
// 600-byte file has 548 bytes after the header, sent as blocks of 256, 256 and 36.
int emsrUpdateFirmware(void* owner, const uint8_t* file, int length) {
  if (!file || length < kFirmwareHeaderSize) return kBadArgument;
  int r = send(owner, 0x51, file, kFirmwareHeaderSize, nullptr);
  if (r < 0) return r;
  r = send(owner, 0x51, {0xF0}, nullptr);
  if (r < 0) return r;
  Bytes block;
  for (int pos = kFirmwareHeaderSize; pos < length; pos += kFirmwareBlockSize) {
    const int n = std::min(kFirmwareBlockSize, length - pos);
    block.assign({0xF1});
    block.insert(block.end(), file + pos, file + pos + n);
    // A block gets up to three tries, and any success moves on to the next.
    for (int attempt = 0; attempt < kFirmwareBlockTries; ++attempt) {
      r = send(owner, 0x51, block, nullptr);
      if (r >= 0) break;
    }
    if (r < 0) {
      // Going on would leave the head with a corrupt image and no sign of it.
      KXUNISDKGlobals::LOG("emsrUpdateFirmware: block at %d refused: %d", pos, r);
      return r;
    }
  }
  r = send(owner, 0x51, {0xF2}, nullptr);
  if (r < 0) return r;
  return ok(send(owner, 0x02, {0x06}, nullptr));
}

// Reads the file alone and sends nothing, so it works with no transport registered. Only the first
// 18 bytes are needed.
int emsrGetFirmwareInformation(void* owner, const uint8_t* file, int length, char name[17],
                               int* version) {
  (void)owner;
  if (!file || length < 18) return kBadArgument;
  if (name) {
    size_t n = 0;
    while (n < 16 && file[n] != 0) ++n;
    while (n > 0 && file[n - 1] == ' ') --n;
    // By now the name has been cut at the first zero byte and stripped of trailing spaces; it may
    // be empty.
    copyBytes(name, file, n);
    name[n] = '\0';
  }
  if (version) *version = file[17] * 100 + file[16];
  return 0;
}

}  // namespace kestra
