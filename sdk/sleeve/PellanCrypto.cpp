// The sleeve's own AES keys (authentication and encryption): versions, deletion, loading
// under the previous key, and the challenge-response in both directions (commands 25-28).
// Keys and key blocks are cleared after use and never logged.

#include "sdk/sleeve/PellanCrypto.h"

#include "platform/crypto/Digest.h"
#include "sdk/foundation/AESCrypto.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/sleeve/PellanImpl.h"

namespace kestra {

namespace {

// One command serves three purposes, told apart by what follows the key number: nothing asks for
// the version, a single FF deletes the key, and a key block loads a new one.
constexpr uint8_t kCmdKeys = 25;
constexpr uint8_t kCmdRandom = 26;
constexpr uint8_t kCmdAuthenticateDevice = 27;
constexpr uint8_t kCmdAuthenticateHost = 28;
constexpr uint8_t kDeleteKey = 0xFF;

// Versions are written as major times 1000 plus minor, so 2043 is 2.43 and 2058 is 2.58.
constexpr int kKeyVersionsFirmware = 2043;
constexpr int kKeyFlagsFirmware = 2058;
constexpr size_t kKeySize = 32;
// A key block is 16 random bytes followed by the 32-byte key, which makes 48.
constexpr size_t kKeyBlockSize = 48;
constexpr size_t kChallengeSize = 16;

// Called before anything is sent, so an unknown key number never reaches the sleeve. It sets the
// error itself, and callers just return false.
bool validKeyID(int keyID, Error* error) {
  if (keyID == Pellan::KEY_AUTHENTICATION || keyID == Pellan::KEY_ENCRYPTION) return true;
  return pellanFail(error, kErrorInvalidParameter,
                    "KeyID must be between KEY_AUTHENTICATION or KEY_ENCRYPTION");
}

bool invalidLength(Error* error) { return pellanFail(error, kErrorTimeout, "Invalid data length received"); }

}  // namespace

// Operation 0 encrypts; every other value is passed on as 1.
std::optional<Bytes> AESOperation(const Bytes& data, int operation, const Bytes& key) {
  return AESCrypto::cryptoWithKey(key).AESOperation(operation == 0 ? 0 : 1, data);
}

std::optional<Bytes> AESEncryptWithKey(const Bytes& data, const Bytes& key) { return AESOperation(data, 0, key); }

// Asks the sleeve for a random block. A short answer is an error, and a longer one is cut, so
// callers can rely on exactly 16 bytes.
std::optional<Bytes> Pellan::cryptoRawGenerateRandomData(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto answer = d_->command(0, kCmdRandom, {}, error);
  if (!answer) return std::nullopt;
  if (answer->size() < kChallengeSize) {
    invalidLength(error);
    return std::nullopt;
  }
  return Bytes(answer->begin(), answer->begin() + long(kChallengeSize));
}

// The output is written only on success. The answer's first four bytes are the version in
// big-endian order: 00 00 00 05 gives 5, while FF FF FF FF is reported as 0.
bool Pellan::cryptoGetKeyVersion(int keyID, uint32_t* keyVersion, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!validKeyID(keyID, error)) return false;
  if (!keyVersion) return pellanFail(error, kErrorInvalidParameter, "Valid keyVersion pointer required");
  if (d_->fwVer < kKeyVersionsFirmware)
    return pellanFail(error, kErrorUnsupported, "Key versions are supported in firmware 2.43 or later");
  auto answer = d_->command(0, kCmdKeys, {uint8_t(keyID)}, error);
  if (!answer) return false;
  if (answer->size() < 4) return invalidLength(error);
  const uint32_t v = foundation::readBE32(answer->data());
  *keyVersion = v == 0xFFFFFFFFu ? 0 : v;
  return true;
}

bool Pellan::cryptoDeleteKey(int keyID, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!validKeyID(keyID, error)) return false;
  if (d_->fwVer < kKeyVersionsFirmware)
    return pellanFail(error, kErrorUnsupported, "Key deletion requires firmware version 2.43 or newer");
  return d_->command(0, kCmdKeys, {uint8_t(keyID), kDeleteKey}, error).has_value();
}

// Loads a block that is already prepared; it is neither encrypted nor checked for content here.
// The message grows with the firmware: 49 bytes at first, 53 with the version from 2.43, 57 with
// the flags from 2.58.
bool Pellan::cryptoRawSetKey(int keyID, const Bytes& encryptedData, uint32_t keyVersion, uint32_t keyFlags,
                             Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!validKeyID(keyID, error)) return false;
  if (encryptedData.size() != kKeyBlockSize)
    return pellanFail(error, kErrorInvalidParameter, "Encrypted key data must be 48 bytes long");
  // Flags that the firmware cannot take are refused, not dropped. A key version on firmware before
  // 2.43 is left out without an error.
  if (keyFlags != 0 && d_->fwVer < kKeyFlagsFirmware)
    return pellanFail(error, kErrorInvalidParameter,
                      "Key flags are only supported on firmware version 2.58 and higher");
  Bytes data = {uint8_t(keyID)};
  foundation::append(data, encryptedData);
  if (d_->fwVer >= kKeyVersionsFirmware) foundation::appendBE32(data, keyVersion);
  if (d_->fwVer >= kKeyFlagsFirmware) foundation::appendBE32(data, keyFlags);
  // The result is kept in a variable so the buffer can be cleared on success and failure alike
  // before returning.
  const bool ok = d_->command(0, kCmdKeys, data, error).has_value();
  foundation::secureClear(data);
  return ok;
}

// Builds the key block and loads it through cryptoRawSetKey. With an old key the whole block is
// encrypted under it; without one the block goes out as built. Both keys must be 32 bytes, which
// is checked before the sleeve is asked for anything.
bool Pellan::cryptoSetKey(int keyID, const Bytes& key, const std::optional<Bytes>& oldKey, uint32_t keyVersion,
                          uint32_t keyFlags, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!validKeyID(keyID, error)) return false;
  if (key.size() != kKeySize || (oldKey && oldKey->size() != kKeySize))
    return pellanFail(error, kErrorInvalidParameter, "Key must be 32 bytes long");
  auto random = cryptoRawGenerateRandomData(error);
  if (!random) return false;
  Bytes block = *random;
  foundation::append(block, key);
  if (oldKey) {
    auto encrypted = AESEncryptWithKey(block, *oldKey);
    // The plain block is cleared before the result is tested, so it does not stay in memory when
    // the encryption fails.
    foundation::secureClear(block);
    if (!encrypted) return pellanFail(error, kErrorInvalidParameter, "Key must be 32 bytes long");
    block = std::move(*encrypted);
  }
  const bool ok = cryptoRawSetKey(keyID, block, keyVersion, keyFlags, error);
  foundation::secureClear(block);
  return ok;
}

// Sends the caller's challenge and returns the sleeve's answer without judging it. The caller, who
// holds the key, must compare it; an answer longer than 16 bytes is returned whole.
std::optional<Bytes> Pellan::cryptoRawAuthenticateDevice(const Bytes& randomData, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (randomData.size() != kChallengeSize) {
    pellanFail(error, kErrorInvalidParameter, "randomData must be 16 bytes long");
    return std::nullopt;
  }
  auto answer = d_->command(0, kCmdAuthenticateDevice, randomData, error);
  if (!answer) return std::nullopt;
  if (answer->size() < kChallengeSize) {
    invalidLength(error);
    return std::nullopt;
  }
  return answer;
}

bool Pellan::cryptoRawAuthenticateHost(const Bytes& encryptedData, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (encryptedData.size() != kChallengeSize)
    return pellanFail(error, kErrorInvalidParameter, "encryptedData must be 16 bytes long");
  // The answer's content is not read: the sleeve's acceptance of the command is the result.
  return d_->command(0, kCmdAuthenticateHost, encryptedData, error).has_value();
}

// Checks that the sleeve holds the same key. The host makes a fresh random challenge, encrypts it
// itself and compares that with the sleeve's answer. A fresh challenge on each call keeps a
// recorded answer from fitting the next one.
bool Pellan::cryptoAuthenticateDevice(const Bytes& key, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (key.size() != kKeySize) return pellanFail(error, kErrorInvalidParameter, "Key must be 32 bytes long");
  Bytes random(kChallengeSize);
  if (!crypto::randomBytes(random.data(), random.size()))
    return pellanFail(error, kErrorInvalidParameter, "Authentication failed, possibley key is wrong");
  auto expected = AESEncryptWithKey(random, key);
  if (!expected) return pellanFail(error, kErrorInvalidParameter, "Key must be 32 bytes long");
  auto answer = d_->command(0, kCmdAuthenticateDevice, random, error);
  if (!answer) return false;
  if (answer->size() < kChallengeSize) return invalidLength(error);
  // The whole answer must be the expected block: a longer answer is no proof.
  if (*answer != *expected)
    return pellanFail(error, kErrorInvalidParameter, "Authentication failed, possibley key is wrong");
  return true;
}

// The opposite direction: the sleeve supplies the challenge, the host encrypts it to show that it
// holds the key, and the sleeve decides. The random block must come from the sleeve, since it has
// to know which challenge is being answered.
bool Pellan::cryptoAuthenticateHost(const Bytes& key, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (key.size() != kKeySize) return pellanFail(error, kErrorInvalidParameter, "Key must be 32 bytes long");
  auto random = cryptoRawGenerateRandomData(error);
  if (!random) return false;
  auto encrypted = AESEncryptWithKey(*random, key);
  if (!encrypted) return pellanFail(error, kErrorInvalidParameter, "Key must be 32 bytes long");
  // Only the first 16 bytes are sent, because cryptoRawAuthenticateHost refuses any other length.
  return cryptoRawAuthenticateHost(Bytes(encrypted->begin(), encrypted->begin() + long(kChallengeSize)), error);
}

}  // namespace kestra
