// Key management and cryptography: random numbers, the terminal master key, the AIK group,
// 3DES encryption and MACs, hashing, key exchange, copy and deletion, and the key inventory.
#include <algorithm>

#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadImpl.h"
#include "sdk/pinpad/PPadKeys.h"

namespace kestra {

namespace {

// Sends the pinpad's key and cipher requests; the cryptography itself runs in the pinpad, and keys
// held there are named by number. A method checks its arguments, lays out one request with the
// sub-command, the parameters and then the data, and returns the pinpad's status, with any result
// written through a pointer. Methods that read fixed-size replies check the length first and
// answer kFailed when it is short. cryptoGetKeysInfo is the exception in shape, as it may fall
// back to many single requests.
constexpr int kCryptoInvalid = ppad::kInvalidParameter;
// The status that makes cryptoGetKeysInfo fall back to asking slot by slot.
constexpr int kInvalidCommand = 2;
constexpr size_t kRandomLength = 16;
constexpr size_t kMasterKeyBlock = 512;
constexpr size_t kVectorLength = 8;
constexpr size_t kVariantLength = 16;

// Keeps an id within the single byte it is sent in: without the check 257 would be cast to 1 and
// address another key.
bool keyNumber(int id) { return id >= 1 && id <= 255; }

// A request of the crypto group: the sub-command, the given bytes, then `data`.
Bytes cryptoRequest(std::initializer_list<uint8_t> head, const Bytes& data) { return withArgs(head, data); }

}  // namespace

int PPad::getRandomData(Bytes* random) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  int r = d_->command(ppad::kGroupRandom, {}, &reply);
  // A short reply counts as a failure, which also keeps the copy below within the reply. Bytes
  // past the sixteenth are ignored.
  if (r == 0 && reply.size() < kRandomLength) r = ppad::kFailed;
  if (r == 0 && random) random->assign(reply.begin(), reply.begin() + kRandomLength);
  return r;
}

int PPad::loadTerminalMasterKey(int number, const Bytes& key, const std::string& cpuSerial,
                                const Bytes& randomData, Bytes* keyCheck) {
  const auto held = foundation::CallerHold::of(this);
  if (!keyNumber(number) || key.size() != kMasterKeyBlock || cpuSerial.size() != 16 ||
      randomData.size() != kRandomLength)
    return kCryptoInvalid;
  Bytes serial = getTextBytes(cpuSerial);
  // Cuts off the terminating zero that getTextBytes adds: 16 characters come back as 17 bytes. The
  // request is then exactly 512 + 16 + 16 = 544 bytes.
  serial.resize(16);
  Bytes request = joined(joined(key, serial), randomData);
  const int r = commandInto(*d_, ppad::kGroupMasterKey, request, keyCheck);
  // The request contains the master key, so it is wiped before returning, whether the command
  // succeeded or not.
  foundation::secureClear(request);
  return r;
}

int PPad::AIKWriteKeysToFlash() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupAIK, {0x02}, nullptr, true);
}

int PPad::AIKGetVersion(uint32_t* version) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  int r = d_->command(ppad::kGroupAIK, {0x03}, &reply);
  if (r == 0 && reply.size() < 4) r = ppad::kFailed;
  // Lowest byte first: a reply of 04 03 02 01 gives 0x01020304.
  if (r == 0 && version) *version = foundation::readLE32(reply.data());
  return r;
}

int PPad::management(int mode) {
  const auto held = foundation::CallerHold::of(this);
  if (mode < 1 || mode > 3) return kCryptoInvalid;
  return d_->command(ppad::kGroupManagement, {});
}

int PPad::crypto3DESECB(int operation, int keyID, const Bytes& inData, Bytes* outData) {
  const auto held = foundation::CallerHold::of(this);
  // Empty input is refused, but nothing is padded here; the data goes out exactly as long as the
  // caller made it.
  if (!keyNumber(keyID) || inData.empty()) return kCryptoInvalid;
  return commandInto(*d_, ppad::kGroupCrypto, cryptoRequest({0x01, uint8_t(operation), uint8_t(keyID)}, inData),
                     outData);
}

int PPad::crypto3DESCBC(int operation, int keyID, const std::optional<Bytes>& initVector, const Bytes& inData,
                        Bytes* outData) {
  const auto held = foundation::CallerHold::of(this);
  if (!keyNumber(keyID) || inData.empty() || (initVector && initVector->size() != kVectorLength))
    return kCryptoInvalid;
  Bytes request = {0x02, uint8_t(operation), uint8_t(keyID)};
  // The vector's place is always filled, so data starts at byte 11 of the request. Leaving the
  // vector out sends eight zeros, which the copy below overwrites when one was given.
  request.insert(request.end(), kVectorLength, 0);
  if (initVector) std::copy(initVector->begin(), initVector->end(), request.end() - long(kVectorLength));
  return commandInto(*d_, ppad::kGroupCrypto, joined(std::move(request), inData), outData);
}

int PPad::cryptoHash(int type, const Bytes& inData, Bytes* digest) {
  const auto held = foundation::CallerHold::of(this);
  if (type < 1 || type > 5 || inData.empty()) return kCryptoInvalid;
  return commandInto(*d_, ppad::kGroupCrypto, cryptoRequest({0x03, uint8_t(type)}, inData), digest);
}

int PPad::cryptoSaveKeysToFlash() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupCrypto, {0x05});
}

int PPad::crypto3DES(int mode, int keyID, const Bytes& initVector, const Bytes& keyVariant, const Bytes& inData,
                     Bytes* outData) {
  const auto held = foundation::CallerHold::of(this);
  // Unlike crypto3DESCBC, the vector is mandatory here, and so is the variant. Their fixed sizes
  // put the data at byte 3 + 8 + 16 = 27.
  if (mode < 0 || mode > 3 || !keyNumber(keyID) || initVector.size() != kVectorLength ||
      keyVariant.size() != kVariantLength || inData.empty())
    return kCryptoInvalid;
  const Bytes head = joined(joined({0x06, uint8_t(mode), uint8_t(keyID)}, initVector), keyVariant);
  return commandInto(*d_, ppad::kGroupCrypto, joined(head, inData), outData);
}

int PPad::crypto3DESCBCMAK(int operation, int keyID, const Bytes& inData, Bytes* mac) {
  const auto held = foundation::CallerHold::of(this);
  if (!keyNumber(keyID) || inData.empty()) return kCryptoInvalid;
  return commandInto(*d_, ppad::kGroupCrypto, cryptoRequest({0x07, uint8_t(operation), uint8_t(keyID)}, inData),
                     mac);
}

int PPad::cryptoCopyKey(int targetKeyID, int sourceKeyID) {
  const auto held = foundation::CallerHold::of(this);
  // Both slots must lie in 1 to 49, a narrower range than keyNumber allows. The target is sent
  // before the source.
  if (targetKeyID < 1 || targetKeyID > 49 || sourceKeyID < 1 || sourceKeyID > 49) return kCryptoInvalid;
  return d_->command(ppad::kGroupCrypto, {0x08, uint8_t(targetKeyID), uint8_t(sourceKeyID)});
}

int PPad::cryptoDeleteKey(int keyID) {
  const auto held = foundation::CallerHold::of(this);
  if (!keyNumber(keyID)) return kCryptoInvalid;
  return d_->command(ppad::kGroupCrypto, {0x09, uint8_t(keyID)});
}

// The id is not checked with keyNumber, which would refuse 0: cryptoGetKeysInfo asks for slot 0
// through this method.
int PPad::cryptoGetKeyInfo(int keyID, KXKeyInfo* info) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  int r = d_->command(ppad::kGroupCrypto, {0x0A, uint8_t(keyID)}, &reply);
  // A key record takes at least eight bytes, and keyInfoFromRecord gets a bare pointer with no
  // length, so the size must be checked here.
  if (r == 0 && reply.size() < 8) r = ppad::kFailed;
  if (r == 0 && info) *info = ppad::keyInfoFromRecord(uint8_t(keyID), reply.data());
  return r;
}

int PPad::crypto3DESCBCMACExtended(int operation, int keyID, const Bytes& initVector, const Bytes& keyVariant,
                                   const Bytes& inData, Bytes* mac) {
  const auto held = foundation::CallerHold::of(this);
  if (!keyNumber(keyID) || initVector.size() != kVectorLength || keyVariant.size() != kVariantLength ||
      inData.empty())
    return kCryptoInvalid;
  const Bytes head = joined(joined({0x0C, uint8_t(operation), uint8_t(keyID)}, initVector), keyVariant);
  return commandInto(*d_, ppad::kGroupCrypto, joined(head, inData), mac);
}

int PPad::cryptoExchangeKey(int kekID, int keyID, int usage, int version, const Bytes& inData, bool cbc,
                            Bytes* checkValue) {
  const auto held = foundation::CallerHold::of(this);
  if (inData.empty()) return kCryptoInvalid;
  Bytes request = cryptoRequest(
      {0x0D, uint8_t(keyID), uint8_t(kekID), uint8_t(usage), uint8_t(version), uint8_t(cbc ? 1 : 0)}, inData);
  const int r = commandInto(*d_, ppad::kGroupCrypto, request, checkValue);
  // Wiped on success and failure alike, as the request carries the incoming key data.
  foundation::secureClear(request);
  return r;
}

int PPad::cryptoGetKeysInfo(std::vector<KXKeyInfo>* keys) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = d_->command(ppad::kGroupCrypto, {0x11}, &reply);
  if (r == 0) {
    if (keys) *keys = ppad::parseKeysInfo(reply);
    return 0;
  }
  // Any other failure is returned as it is, so a broken exchange is not mistaken for a pinpad that
  // lacks the command.
  if (r != kInvalidCommand) return r;
  // An older pinpad: key by key.
  std::vector<KXKeyInfo> list;
  for (int id = 0; id <= 9; ++id) {
    KXKeyInfo info;
    // Slots that fail to answer or report version 0 are left out, and the search goes on.
    if (cryptoGetKeyInfo(id, &info) == 0 && info.version != 0) list.push_back(std::move(info));
  }
  for (int id = 0; id <= 7; ++id) {
    Bytes ksn;
    if (cryptoGetDUKPTKSN(id, &ksn) != 0) continue;
    // An all-zero serial number marks a slot to skip. all_of is true for an empty range, so an
    // empty one is skipped as well.
    if (std::all_of(ksn.begin(), ksn.end(), [](uint8_t b) { return b == 0; })) continue;
    KXKeyInfo info;
    // These positions run from 0 to 7 and can repeat those of the first loop, so a position alone
    // does not identify an entry in the list.
    info.position = id;
    info.type = 0;
    info.ksn = std::move(ksn);
    list.push_back(std::move(info));
  }
  if (keys) *keys = std::move(list);
  // Failures of single slots do not reach the caller: the slot-by-slot path ends in 0 even with an
  // empty list.
  return 0;
}

}  // namespace kestra
