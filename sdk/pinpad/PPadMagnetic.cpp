// The magnetic-card commands (group 0x34): reader control, plain, masked and encrypted card
// data, simulated swipes, manual entry, and the card settings the reads use.
#include <algorithm>
#include <cstdio>

#include "platform/foundation/Values.h"

#include "sdk/foundation/KXErrors.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadImpl.h"

namespace kestra {

namespace {

// Reply bytes up to the first zero as text.
std::string asciiText(const Bytes& reply) {
  // If the reply holds no zero byte, the search stops at the end and the whole reply becomes the
  // text; an empty reply gives an empty string.
  const auto end = std::find(reply.begin(), reply.end(), 0);
  return std::string(reply.begin(), end);
}

// Lowers the stored setting itself, not just the number sent, so later commands see the capped
// value: with a max of 6, a stored 9 becomes 6 and stays 6.
int clampStored(std::atomic<int>& setting, int max) {
  if (setting > max) setting = max;
  return setting;
}

// Reduces the count of digits to a small flag code: 0 to 3 give 0, 4 gives 1, and 5 or more give
// 3.
uint8_t digitsAfterFlags(int after) { return after <= 3 ? 0 : after == 4 ? 1 : 3; }

int dataCommand(PPad::Impl& d, const Bytes& request, Bytes* out) {
  return commandInto(d, ppad::kGroupMagnetic, request, out);
}

}  // namespace

int PPad::msStart() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupMagnetic, {0x01}, nullptr, true);
}

int PPad::msStop() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupMagnetic, {0x04}, nullptr, true);
}

int PPad::msGetCardData(Bytes* data) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  int r = d_->command(ppad::kGroupMagnetic, {0x03, uint8_t(d_->emsrTracks)}, &reply);
  // A reply under 10 bytes counts as no card data even though the pinpad reported success, and
  // *data is then left as it was.
  if (r == 0 && reply.size() < 10) r = ppad::kNoData;
  // Copied rather than moved, so the bytes are still in the local reply for the wipe that follows.
  if (r == 0 && data) *data = reply;
  foundation::secureClear(reply);
  return r;
}

// Caps the three stored settings at 6, 4 and 7 and sends the digit count after as a plain number,
// where msGetMaskedDataFull sends a flag code. On failure *track2 is left unchanged.
int PPad::msGetMaskedData(std::string* track2) {
  const auto held = foundation::CallerHold::of(this);
  const uint8_t start = uint8_t(clampStored(d_->msUnmaskedDigitsAtStart, 6));
  const uint8_t end = uint8_t(clampStored(d_->msUnmaskedDigitsAtEnd, 4));
  const uint8_t after = uint8_t(clampStored(d_->msUnmaskedDigitsAfter, 7));
  Bytes reply;
  const int r = d_->command(ppad::kGroupMagnetic, {0x0B, start, end, after}, &reply);
  if (r == 0 && track2) *track2 = asciiText(reply);
  return r;
}

int PPad::msGetMaskedDataFull(Bytes* data) {
  const auto held = foundation::CallerHold::of(this);
  const uint8_t start = uint8_t(clampStored(d_->msUnmaskedDigitsAtStart, 6));
  const uint8_t end = uint8_t(clampStored(d_->msUnmaskedDigitsAtEnd, 4));
  // No cap is needed for this setting here, because digitsAfterFlags turns anything above 4 into
  // 3.
  const uint8_t flags = digitsAfterFlags(d_->msUnmaskedDigitsAfter);
  // The track selection is added to 0xA0, so a stored msTracks of 7 is sent as 0xA7.
  return dataCommand(*d_, {0x13, start, end, flags, uint8_t(0xA0 + d_->msTracks)}, data);
}

int PPad::msGetCardholderName(std::string* name) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = d_->command(ppad::kGroupMagnetic, {0x0D}, &reply);
  if (r == 0 && name) *name = asciiText(reply);
  foundation::secureClear(reply);
  return r;
}

int PPad::msGetEncryptedCardDataRSA(Bytes* data) {
  const auto held = foundation::CallerHold::of(this);
  return dataCommand(*d_, {0x07}, data);
}

int PPad::msGetEncryptedCardData3DES(int keyID, uint32_t uniqueID, Bytes* data) {
  const auto held = foundation::CallerHold::of(this);
  // The request is 7 bytes: command, track selection, low byte of the key number, then uniqueID
  // with its lowest byte first.
  Bytes request = {0x0A, uint8_t(d_->emsrTracks), uint8_t(keyID)};
  foundation::appendLE32(request, uniqueID);
  return dataCommand(*d_, request, data);
}

// Builds a request whose tail depends on the algorithm. Each block below appends its bytes in the
// order they are sent, so moving one changes the request for its algorithms. uniqueID is sent for
// 19 and 20, randomSeed for 17; for other algorithms they have no effect.
int PPad::msGetEncryptedCardDataWithAlgorithm(int algorithm, int keyID, uint32_t randomSeed,
                                              uint32_t uniqueID, Bytes* data) {
  const auto held = foundation::CallerHold::of(this);
  Bytes request = {0x10, uint8_t(algorithm)};
  const bool noKeyByte = algorithm == 8 || algorithm == 13 || algorithm == 16;
  // For algorithms outside the three above, a keyID of -1 means that no key number is sent.
  if (!noKeyByte && keyID != -1) request.push_back(uint8_t(keyID));
  // These two take a key number of two bytes, low byte first: 0x0123 is sent as 23 01.
  if (algorithm == 15 || algorithm == 18) request.push_back(uint8_t(keyID >> 8));
  if (algorithm == 17) {
    if (keyID != -1) request.push_back(0x01);
    // Just the low 16 bits of the seed are sent: 0x12345678 goes out as 78 56.
    foundation::appendLE16(request, uint16_t(randomSeed));
  }
  if (algorithm == 19 || algorithm == 20) foundation::appendLE32(request, uniqueID);
  if (algorithm == 3 || algorithm == 4) {
    // The cap does not change the flags, since 7 and anything above it both map to 3; it brings
    // the stored setting into range for later commands.
    clampStored(d_->msUnmaskedDigitsAfter, 7);
    uint8_t flags = digitsAfterFlags(d_->msUnmaskedDigitsAfter);
    // The top bit asks for data without sentinels: 5 digits after, with sentinels off, gives 0x03
    // | 0x80 = 0x83.
    if (!d_->msIncludeSentinels) flags |= 0x80;
    request.push_back(flags);
    request.push_back(uint8_t(clampStored(d_->msUnmaskedDigitsAtStart, 6)));
    request.push_back(uint8_t(clampStored(d_->msUnmaskedDigitsAtEnd, 4)));
  }
  // Algorithm 14 has no flags byte; an additional 0x01 says sentinels are off, and nothing is
  // added when they are on.
  if (algorithm == 14 && !d_->msIncludeSentinels) request.push_back(0x01);
  return dataCommand(*d_, request, data);
}

}  // namespace kestra

namespace kestra {

namespace {

// Keeps a track that is absent (nullopt) apart from one that is present but empty.
std::optional<std::string> trackText(const KXTrackDictionary& d, const char* key) {
  auto it = d.texts.find(key);
  if (it == d.texts.end()) return std::nullopt;
  return it->second;
}

// A missing key gives an empty string, so the track 1 text can be put together without checking
// each part.
std::string field(const KXFinancialCardDictionary& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? std::string() : it->second;
}

// Seconds added to the entry time sent to the pinpad, so the host waits a little longer than the
// pinpad does: 30 sent, 31 waited.
constexpr int kTimeoutMargin = 1;

}  // namespace

// Tries the full masked reply first and, if that command fails, falls back to track 2 alone and
// rebuilds track 1 from it. False means both commands failed; true means one was answered, not
// that its tracks can be parsed. The three pointers must not be null. The fallback leaves *t3
// untouched.
bool PPad::lastCardMaskedTracks(OptText* t1, OptText* t2, OptText* t3) {
  Bytes full;
  if (msGetMaskedDataFull(&full) == 0) {
    auto tracks = KXUNISDKGlobals::msExtractTracks(full.data(), int(full.size()), false);
    *t1 = trackText(tracks, trackkey::track1);
    *t2 = trackText(tracks, trackkey::track2);
    *t3 = trackText(tracks, trackkey::track3);
    // The wipes come after trackText has copied the texts out, so the caller's tracks are
    // unaffected.
    foundation::secureClear(full);
    for (auto& [key, value] : tracks.texts) foundation::secureClear(value);
    return true;
  }
  std::string masked2;
  if (msGetMaskedData(&masked2) != 0) return false;
  *t2 = masked2;
  auto card = KXUNISDKGlobals::msProcessFinancialCard(std::nullopt, masked2);
  foundation::secureClear(masked2);
  std::string name;
  // If track 2 does not parse or the name cannot be read, track 1 stays unset and the masked track
  // 2 is still returned.
  if (card && msGetCardholderName(&name) == 0) {
    char expiry[16];
    // Track 1 carries the expiry as two-digit year then month: 2027 and 5 give "2705".
    std::snprintf(expiry, sizeof expiry, "%02d%02d",
                  foundation::intValue(std::string_view(field(*card, trackkey::expirationYear))) - 2000,
                  foundation::intValue(std::string_view(field(*card, trackkey::expirationMonth))));
    *t1 = "%B" + field(*card, trackkey::accountNumber) + "^" + name + "^" + expiry +
          field(*card, trackkey::serviceCode) + field(*card, trackkey::discretionaryData) + "?";
    foundation::secureClear(name);
  }
  if (card)
    for (auto& [key, value] : *card) foundation::secureClear(value);
  return true;
}

std::optional<KXFinancialCardDictionary> PPad::msGetLastCardMaskedData(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  OptText t1, t2, t3;
  std::optional<KXFinancialCardDictionary> card;
  if (lastCardMaskedTracks(&t1, &t2, &t3)) card = KXUNISDKGlobals::msProcessFinancialCard(t1, t2);
  // The parse is done by now, so the track texts are wiped whether or not it gave a card; tracks
  // that were never set are skipped.
  for (auto* t : {&t1, &t2, &t3})
    if (*t) foundation::secureClear(**t);
  // A failed read and tracks that do not parse both end here, so the caller gets the same error
  // for either.
  if (!card) {
    const Error e = KXUNISDKGlobals::makeError(kErrorNoResource, "Invalid card data");
    KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
    if (error) *error = e;
  }
  return card;
}

int PPad::msIsDataReady() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupMagnetic, {0x02});
}

int PPad::msGetEncryptedCardData(int keyID, const Bytes& sessionKey, Bytes* cardData) {
  const auto held = foundation::CallerHold::of(this);
  // The key number has to fit one byte and must not be 0, and the session key must be exactly 16
  // bytes; otherwise nothing is sent.
  if (keyID < 1 || keyID > 255 || sessionKey.size() != 16) return ppad::kInvalidParameter;
  Bytes request = withArgs({0x05, uint8_t(keyID)}, sessionKey);
  const int r = commandInto(*d_, ppad::kGroupMagnetic, request, cardData);
  // The request contains the session key, so it is wiped whatever the status.
  foundation::secureClear(request);
  return r;
}

int PPad::msEnterMagneticCardData(int argument, int timeoutSeconds, Bytes* cardData) {
  const auto held = foundation::CallerHold::of(this);
  if (timeoutSeconds < 0 || timeoutSeconds > 255) return ppad::kInvalidParameter;
  return commandInto(*d_, ppad::kGroupMagnetic, {0x09, uint8_t(timeoutSeconds), uint8_t(argument)}, cardData,
                     std::chrono::seconds(timeoutSeconds + kTimeoutMargin));
}

// Each track present is sent as a marker byte, 0xF1, 0xF2 or 0xF3, followed by its text. A missing
// or empty track adds neither, so tracks 1 and 3 alone give 14 F1 ... F3 ....
int PPad::msSimulateCardDataTrack1(const OptText& track1, const OptText& track2, const OptText& track3) {
  const auto held = foundation::CallerHold::of(this);
  Bytes request = {0x14};
  const OptText* tracks[] = {&track1, &track2, &track3};
  for (uint8_t k = 0; k < 3; ++k) {
    if (!*tracks[k] || (*tracks[k])->empty()) continue;
    request.push_back(uint8_t(0xF1 + k));
    request.insert(request.end(), (*tracks[k])->begin(), (*tracks[k])->end());
  }
  const int r = d_->command(ppad::kGroupMagnetic, request);
  foundation::secureClear(request);
  // The event is raised only once the pinpad has accepted the tracks.
  if (r == 0) simulateEvent(0x6A, std::nullopt);
  return r;
}

int PPad::msGetLoyaltyNumber(int id, std::string* number) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = d_->command(ppad::kGroupMagnetic, {0x15, uint8_t(id)}, &reply);
  if (r == 0 && number) *number = asciiText(reply);
  foundation::secureClear(reply);
  return r;
}

int PPad::crypto3DESGeneratePANMACWithKeyID(int keyID, Bytes* mac) {
  const auto held = foundation::CallerHold::of(this);
  if (keyID < 1 || keyID > 255) return ppad::kInvalidParameter;
  return commandInto(*d_, ppad::kGroupMagnetic, {0x12, uint8_t(keyID)}, mac);
}

// Stores the settings without sending anything. Later reads pick them up: msTracks in
// msGetMaskedDataFull, msIncludeSentinels in msGetEncryptedCardDataWithAlgorithm.
void PPad::msSetEncryption(int algorithm, int keyID, bool includeSentinels, int includeTracks) {
  d_->msEncryption = algorithm;
  d_->msKeyID = keyID;
  d_->msIncludeSentinels = includeSentinels;
  d_->msTracks = includeTracks;
}

// Writes the same msKeyID as msSetEncryption, so the later of the two calls decides the key.
void PPad::msSet3DESParamsKeyID(int keyID, uint32_t uniqueID, uint32_t randomSeed) {
  d_->msKeyID = keyID;
  d_->msUniqueID = uniqueID;
  d_->msRandomSeed = randomSeed;
}

// Values are stored as given and the result is true for any of them; the limits of 6, 4 and 7 are
// applied by the commands that use them.
bool PPad::msConfigMaskedData(int atStart, int atEnd, int after, Error*) {
  d_->msUnmaskedDigitsAtStart = atStart;
  d_->msUnmaskedDigitsAtEnd = atEnd;
  d_->msUnmaskedDigitsAfter = after;
  return true;
}

// Takes effect at the next msGetCardData or msGetEncryptedCardData3DES, which send the low byte of
// this value.
void PPad::emsrSetTracks(int tracks) { d_->emsrTracks = tracks; }

}  // namespace kestra
