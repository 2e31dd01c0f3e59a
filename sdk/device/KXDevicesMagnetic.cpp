// Magnetic cards: the driver events (plain track buffers, data under the dummy keys,
// TransArmor and Voltage blobs, passbook and failed reads) and the reader's control calls.
// Track texts are card data: nothing here logs them.

#include <algorithm>

#include "sdk/device/KXDevices.h"
#include "sdk/device/KXDevicesInternal.h"
#include "sdk/foundation/DemoCardData.h"
#include "sdk/foundation/Emsr.h"
#include "sdk/foundation/KXBase64.h"
#include "platform/foundation/MainQueue.h"

namespace kestra {

namespace {

// The three track markers are consecutive, so subtracting kTrack1 gives the index of a track: 0xF2
// minus 0xF1 is 1, the second one. kJIS lies outside that range and is handled apart.
constexpr uint8_t kTrack1 = 0xF1, kTrack2 = 0xF2, kTrack3 = 0xF3, kJIS = 0xF5;
constexpr int kFailedSource = 99;
constexpr int kReasonEmptyRead = 0x62;
constexpr int kReasonPassbookFailed = 0x61;

// Clears a buffer that held card data.
void wipe(Bytes& b) { std::fill(b.begin(), b.end(), uint8_t(0)); }

}  // namespace

const Bytes& KXDevices::dummyAESKey() { return KEY_AES256_DUMMY(); }

const Bytes& KXDevices::dummy3DESKey() {
  static const Bytes key(16, 0x5A);
  return key;
}

// ---- Track events --------------------------------------------------------------------------

void KXDevices::magneticCardDataInside(const OptText& track1, const OptText& track2, const OptText& track3) {
  magneticCardData(track1, track2, track3, 0);
}

void KXDevices::magneticCardDataInside(const OptText& track1, const OptText& track2, const OptText& track3,
                                 int source) {
  // A track that is present but empty still counts as read: the buffer F2 00 goes on as track 2
  // with an empty text. With a nonzero source even a read without tracks goes on.
  if (!track1 && !track2 && !track3 && source == 0) {
    fanOut(kxsel::magneticCardReadFailed_reason,
           [](KXDeviceDelegate& d) { d.magneticCardReadFailed(kFailedSource, kReasonEmptyRead); });
    return;
  }
  // Both forms are sent, so a client that implements both is told of the same card twice, the
  // second time with its source.
  fanOut(kxsel::magneticCardData, [&](KXDeviceDelegate& d) { d.magneticCardData(track1, track2, track3); });
  fanOut(kxsel::magneticCardData_source,
         [&](KXDeviceDelegate& d) { d.magneticCardData(track1, track2, track3, source); });
}

// Cuts one driver buffer into up to three tracks at its marker bytes, or passes it on as a single
// JIS text when it opens with that marker. A null pointer or a length of zero or less counts as an
// empty buffer, which yields no tracks.
void KXDevices::processPlainCardDataInside(const uint8_t* data, int length, int source) {
  const int L = data && length > 0 ? length : 0;
  auto isMarker = [](uint8_t b) { return b == kTrack1 || b == kTrack2 || b == kTrack3 || b == kJIS; };
  int s = 0;
  // The closing zero byte is searched for from the first marker on, so zeros before it do not end
  // the buffer. For 00 F2 31 00, s is 1 and E is 3, and track 2 is "1". Without a marker s stays
  // 0.
  for (int i = 0; i < L; ++i)
    if (isMarker(data[i])) {
      s = i;
      break;
    }
  int E = L;
  for (int i = s; i < L; ++i)
    if (data[i] == 0x00) {
      E = i;
      break;
    }
  if (L > 0 && data[0] == kJIS) {
    magneticJISCardData(std::string(reinterpret_cast<const char*>(data) + 1, size_t(std::max(E - 1, 0))));
    return;
  }
  OptText tracks[3];
  if (E >= 1) {
    // -1 stands for a track without a marker. When a marker occurs twice the later one wins: F1 41
    // F1 42 gives "B" as track 1.
    int start[3] = {-1, -1, -1};
    if (data[0] >= kTrack1 && data[0] <= kTrack3) start[data[0] - kTrack1] = 0;
    for (int i = 1; i < E; ++i)
      if (data[i] >= kTrack1 && data[i] <= kTrack3) start[data[i] - kTrack1] = i;
    for (int k = 0; k < 3; ++k) {
      if (start[k] < 0) continue;
      // A track ends at the next marker that follows it, else at the end of the buffer, so
      // markers out of order never give a negative length.
      int end = E;
      // For F2 "123" F1 "ABC", E is 8, track 2 starts at 0 and track 1 at 4. Track 2 then ends at
      // 4 and track 1 at 8, and both lengths are end - start - 1 = 3.
      for (int j = 0; j < 3; ++j)
        if (start[j] > start[k] && start[j] < end) end = start[j];
      tracks[k] = std::string(reinterpret_cast<const char*>(data) + start[k] + 1, size_t(end - start[k] - 1));
    }
  }
  magneticCardData(tracks[0], tracks[1], tracks[2], source);
}

// Returns the decrypted track buffer, or nullopt when the encryption number is not handled here or
// the block does not pass its checks. The key argument serves kinds 0 and 2; kind 7 ignores it and
// takes dummy3DESKey.
std::optional<Bytes> KXDevices::decryptDummyDataInside(int encryption, const Bytes& data, const Bytes& key) {
  if (encryption == 0 || encryption == 2) return decryptDemoTrackBlock(data, key);
  if (encryption == 7) {
    auto plain = KXUNISDKGlobals::desDecrypt(data, dummy3DESKey(), true);
    if (!plain || plain->size() < 10) return std::nullopt;
    const Bytes& b = *plain;
    const size_t n = foundation::readBE16(&b[8]);
    std::optional<Bytes> result;
    // The bounds test comes first so that the checksum stays inside the buffer. With n = 29 the
    // block needs 10 + 29 + 2 = 41 bytes: the checksum covers bytes 0 to 38 and is stored in 39
    // and 40, and padding after it is ignored.
    if (10 + n + 2 <= b.size() &&
        KXUNISDKGlobals::crc16ccit(b.data(), uint32_t(n + 10), 0xFFFF) == foundation::readBE16(&b[n + 10]))
      result = Bytes(b.begin() + 10, b.begin() + long(10 + n));
    // The result is a copy of its own, so the whole decrypted block can be zeroed here. Wiping the
    // copy is left to the caller.
    wipe(*plain);
    return result;
  }
  return std::nullopt;
}

// Kind 0 and blocks that open under a dummy key leave early as plain tracks. Everything else
// reaches the clients as encrypted data in out, which holds the received bytes unless a branch
// below reshapes them.
void KXDevices::kxdev_magneticCardEncryptedDataInside(int encryption, int tracks, const Bytes& data,
                                                const OptText& track1masked, const OptText& track2masked,
                                                const OptText& track3, int source) {
  // The masked texts show only what the head lets through; they are logged by presence.
  KXUNISDKGlobals::LOG("T1Masked: %s", track1masked ? "(present)" : "(null)");
  KXUNISDKGlobals::LOG("T2Masked: %s", track2masked ? "(present)" : "(null)");
  KXUNISDKGlobals::LOG("T3Masked: %s", track3 ? "(present)" : "(null)");
  if (encryption == 0) {
    processPlainCardData(data.data(), int(data.size()), source);
    return;
  }
  Bytes out = data;
  if (encryption == 8) {
    KXUNISDKGlobals::LOG("Voltage: %zu bytes", data.size());
  } else if (encryption == 13 || encryption == 16) {
    // The first record's id arrives apart, in tracks. Putting it in front gives the records one
    // shape: an id byte, a two-byte big-endian length and the body. With tracks 1, the data 00 02
    // AA BB 02 00 01 CC becomes "1,qrs=|2,zA==".
    Bytes list;
    list.reserve(data.size() + 1);
    list.push_back(uint8_t(tracks));
    list.insert(list.end(), data.begin(), data.end());
    std::string text;
    size_t pos = 0;
    while (pos + 3 <= list.size()) {
      const size_t len = foundation::readBE16(&list[pos + 1]);
      // A record whose length runs past the end stops the loop, and the records before it are
      // kept. Since pos grows by at least 3 a pass, zero lengths cannot stall it.
      if (pos + 3 + len > list.size()) break;
      if (!text.empty()) text += '|';
      text += std::to_string(list[pos] & 7) + ",";
      text += KXBase64::encodeBase64WithData(Bytes(list.begin() + long(pos + 3), list.begin() + long(pos + 3 + len)))
                  .value_or("");
      pos += 3 + len;
    }
    KXUNISDKGlobals::LOG("TransArmor: %zu records", size_t(std::count(text.begin(), text.end(), '|') + (text.empty() ? 0 : 1)));
    out = foundation::bytesOf(text);
  } else if (encryption == 3 || encryption == 11) {
    // "%B" at bytes 5 and 6 becomes "%*" in the copy that is sent. The size test must stay first
    // because index 6 is read.
    if (out.size() >= 7 && out[2] != 0x00 && out[5] == 0x25 && out[6] == 0x42) out[6] = 0x2A;
  } else if (encryption == 2 || encryption == 7) {
    // On success the clients get plain tracks and no encrypted event. On nullopt control falls
    // through to the sends below, with out still equal to the received data.
    if (auto plain = decryptDummyData(encryption, data, dummyAESKey())) {
      processPlainCardData(plain->data(), int(plain->size()), source);
      wipe(*plain);
      return;
    }
  }
  // The most specific form that anybody implements, and only that one.
  if (fanOut(kxsel::magneticCardEncryptedData_masked_source, [&](KXDeviceDelegate& d) {
        d.magneticCardEncryptedData(encryption, tracks, out, track1masked, track2masked, track3, source);
      }) > 0)
    return;
  // A count above zero ends the search, so a client with just a shorter form gets nothing once
  // another client has taken a longer one.
  if (fanOut(kxsel::magneticCardEncryptedData_masked, [&](KXDeviceDelegate& d) {
        d.magneticCardEncryptedData(encryption, tracks, out, track1masked, track2masked, track3);
      }) > 0)
    return;
  fanOut(kxsel::magneticCardEncryptedData,
         [&](KXDeviceDelegate& d) { d.magneticCardEncryptedData(encryption, tracks, out); });
}

void KXDevices::magneticCardRawDataInside(const Bytes& data) {
  fanOut(kxsel::magneticCardRawData, [&](KXDeviceDelegate& d) { d.magneticCardRawData(data); });
}

void KXDevices::magneticCardEncryptedRawDataInside(int encryption, const Bytes& data) {
  fanOut(kxsel::magneticCardEncryptedRawData,
         [&](KXDeviceDelegate& d) { d.magneticCardEncryptedRawData(encryption, data); });
}

void KXDevices::magneticF2FCardDataInside(const std::string& data) {
  fanOut(kxsel::magneticF2FCardData, [&](KXDeviceDelegate& d) { d.magneticF2FCardData(data); });
}

void KXDevices::magneticJISCardDataInside(const std::string& data) {
  fanOut(kxsel::magneticJISCardData, [&](KXDeviceDelegate& d) { d.magneticJISCardData(data); });
}

void KXDevices::kxdev_magneticCTDOTDataInside(const Bytes& data) {
  fanOut(kxsel::magneticCTDOTData, [&](KXDeviceDelegate& d) { d.magneticCTDOTData(data); });
}

void KXDevices::kxdev_magneticPassbookDataInside(const std::optional<Bytes>& data) {
  // This three-byte answer has to be tested before the length check, which would drop it without
  // telling the clients.
  if (data && *data == Bytes{0x00, 0x02, 0x00}) {
    fanOut(kxsel::magneticCardReadFailed_reason,
           [](KXDeviceDelegate& d) { d.magneticCardReadFailed(kFailedSource, kReasonPassbookFailed); });
    return;
  }
  // Lengths of 63 to 65 bytes pass and others are dropped without an event. A missing value passes
  // too and reaches the clients as nullopt.
  if (data && (data->size() < 63 || data->size() > 65)) return;
  fanOut(kxsel::magneticPassbookData, [&](KXDeviceDelegate& d) { d.magneticPassbookData(data); });
}

bool KXDevices::kxdev_magneticCardDetectedInside() {
  // A weak pointer keeps the queued block from prolonging the object's life; if the object is gone
  // when the block runs, nothing is sent.
  std::weak_ptr<KXDevices> self = weak_from_this();
  foundation::MainQueue::post([self] {
    if (auto api = self.lock())
      api->fanOut(kxsel::magneticCardDetected, [](KXDeviceDelegate& d) { d.magneticCardDetected(); });
  });
  // Tells whether a client listens at this moment, not that one was notified: the block has its
  // own look at the clients when it runs.
  return clientsRespondToSelector(kxsel::magneticCardDetected);
}

void KXDevices::kxdev_magneticCardReadFailedInside(int source, int reason) {
  fanOut(kxsel::magneticCardReadFailed_reason,
         [=](KXDeviceDelegate& d) { d.magneticCardReadFailed(source, reason); });
  fanOut(kxsel::magneticCardReadFailed, [=](KXDeviceDelegate& d) { d.magneticCardReadFailed(source); });
}

void KXDevices::kxdev_pogdataInside(int solution, int command, const Bytes& data) {
  fanOut(kxsel::pogEventDataForSolution,
         [&](KXDeviceDelegate& d) { d.pogEventDataForSolution(solution, command, data); });
}

void KXDevices::firmwareUpdateProgressInside(int phase, int percent) {
  fanOut(kxsel::firmwareUpdateProgress, [=](KXDeviceDelegate& d) { d.firmwareUpdateProgress(phase, percent); });
}

// ---- Reader control ---------------------------------------------------------------------------

namespace {

bool headResult(int r, Error* error) {
  if (r >= 0) return true;
  return foundation::fail(error, emsrError(r));
}

// The view borrows the text of t, so t must outlive it.
std::optional<std::string_view> view(const OptText& t) {
  return t ? std::optional<std::string_view>(*t) : std::nullopt;
}

}  // namespace

bool KXDevices::msEnableInside(Error* error) {
  // The sleeve or pinpad result is final, even when it is an error. The head below is tried when
  // route finds neither, not as a second attempt.
  if (auto kind = route({Kind::Sleeve, Kind::Pinpad})) {
    if (*kind == Kind::Sleeve) return sleeve_.msEnable(error);
    return ppadResult(pinpad_.msStart(), error);
  }
  if (computeSupportedFeature(kFeatureMagneticReader) & 4)
    return headResult(emsrCall(this, [](void* owner) { return emsrEnable(owner, 1); }), error);
  return routeError(error);
}

bool KXDevices::msDisableInside(Error* error) {
  if (auto kind = route({Kind::Sleeve, Kind::Pinpad})) {
    if (*kind == Kind::Sleeve) return sleeve_.msDisable(error);
    return ppadResult(pinpad_.msStop(), error);
  }
  if (computeSupportedFeature(kFeatureMagneticReader) & 4)
    return headResult(emsrCall(this, [](void* owner) { return emsrEnable(owner, 0); }), error);
  return routeError(error);
}

bool KXDevices::msSetCardDataModeInside(int mode, Error* error) {
  if (route({Kind::Sleeve})) return sleeve_.msSetCardDataMode(mode, error);
  return routeError(error);
}

bool KXDevices::msSimulateCardDataTrack1Inside(const OptText& track1, const OptText& track2, const OptText& track3,
                                         Error* error) {
  if (route({Kind::Pinpad})) return ppadResult(pinpad_.msSimulateCardData(track1, track2, track3), error);
  return routeError(error);
}

std::optional<Bytes> KXDevices::msGetLoyaltyDataForIDInside(int id, Error* error) {
  // The comma expression lets routeError fill in error, drops its return value and yields nullopt.
  if (!route({Kind::Pinpad})) return routeError(error), std::nullopt;
  Bytes data;
  if (!ppadResult(pinpad_.msGetLoyaltyNumber(id, &data), error)) return std::nullopt;
  return data;
}

std::optional<nlohmann::json> KXDevices::msGetLastCardMaskedDataInside(Error* error) {
  if (!route({Kind::Pinpad})) return routeError(error), std::nullopt;
  return pinpad_.msGetLastCardMaskedData(error);
}

std::optional<Bytes> KXDevices::msGetCardTracksEncryptedWithFormatInside(int format, int keyID,
                                                                   const Bytes& additionalData, Error* error) {
  if (!route({Kind::Pinpad})) return routeError(error), std::nullopt;
  Bytes data;
  if (!ppadResult(pinpad_.msUniversalGetEncryptedCardData(format, keyID, additionalData, &data), error))
    return std::nullopt;
  return data;
}

std::optional<KXFinancialCardDictionary> KXDevices::msProcessFinancialCardInside(const OptText& track1,
                                                                          const OptText& track2) {
  return KXUNISDKGlobals::msProcessFinancialCard(view(track1), view(track2));
}

std::optional<KXFinancialCardInfo> KXDevices::msExtractFinancialCardInside(const OptText& track1, const OptText& track2) {
  const auto card = msProcessFinancialCard(track1, track2);
  if (!card) return std::nullopt;
  auto text = [&](const char* key) {
    auto it = card->find(key);
    return it == card->end() ? std::string() : it->second;
  };
  auto number = [&](const char* key) {
    // std::stoi throws on the empty text that a missing key gives, and on numbers out of range.
    // Both become 0, so a month or year of 0 means that none could be read.
    try {
      return std::stoi(text(key));
    } catch (...) {
      return 0;
    }
  };
  KXFinancialCardInfo info;
  info.cardholderName = text(trackkey::cardholderName);
  info.cardholderFirstName = text(trackkey::firstName);
  info.cardholderLastName = text(trackkey::lastName);
  info.accountNumber = text(trackkey::accountNumber);
  info.serviceCode = text(trackkey::serviceCode);
  info.discretionaryData = text(trackkey::discretionaryData);
  info.expirationMonth = number(trackkey::expirationMonth);
  info.expirationYear = number(trackkey::expirationYear);
  return info;
}

}  // namespace kestra
