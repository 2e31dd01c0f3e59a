/*
 * Runs AES in CBC mode without padding over a whole buffer, both directions sharing one operation.
 * The key, the optional IV and keepIV live in the object. With keepIV set, a successful call on 16
 * bytes or more leaves its last cipher block as the next IV, so calls must follow the order of the
 * data.
 */
#include "sdk/foundation/AESCrypto.h"

#include "platform/crypto/Cipher.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra {

AESCrypto AESCrypto::cryptoWithKey(const foundation::Bytes& key) {
  AESCrypto c;
  c.key = key;
  return c;
}

std::optional<foundation::Bytes> AESCrypto::encryptData(const foundation::Bytes& data,
                                                        foundation::Error* error) {
  return AESOperation(0, data, error);
}

std::optional<foundation::Bytes> AESCrypto::decryptData(const foundation::Bytes& data,
                                                        foundation::Error* error) {
  return AESOperation(1, data, error);
}

std::optional<foundation::Bytes> AESCrypto::AESOperation(int operation,
                                                         const foundation::Bytes& data,
                                                         foundation::Error* error) {
  if (key.size() > 32) {
    foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorInvalidParameter, "AES key must be at most 32 bytes, got %zu",
                                          key.size()));
    return std::nullopt;
  }
  if (iv && iv->size() != 16) {
    foundation::fail(error, KXUNISDKGlobals::makeError(kErrorInvalidParameter,
                                                       "AES IV must be 16 bytes, got %zu", iv->size()));
    return std::nullopt;
  }
  // Shorter keys are filled up with zeros: 5 bytes become a 16-byte key and 24 bytes a 32-byte
  // one, so AES-192 is never used.
  foundation::Bytes k(key.size() > 16 ? 32 : 16, 0);
  std::copy(key.begin(), key.end(), k.begin());
  const foundation::Bytes ivBytes = iv ? *iv : foundation::Bytes(16, 0);
  foundation::Error cipherError;
  auto out = operation == 0
                 ? crypto::aesEncrypt(k, data, crypto::Mode::CBC, crypto::Padding::None, ivBytes,
                                      &cipherError)
                 : crypto::aesDecrypt(k, data, crypto::Mode::CBC, crypto::Padding::None, ivBytes,
                                      &cipherError);
  // Wiped before the result is checked, so the padded key copy is cleared on failure too.
  foundation::secureClear(k);
  if (!out) {
    foundation::fail(error, KXUNISDKGlobals::makeError(kErrorInvalidParameter, cipherError.text));
    return std::nullopt;
  }
  if (keepIV && data.size() >= 16) {
    // CBC chains on ciphertext, which is the output when encrypting but the input when decrypting.
    const foundation::Bytes& chained = operation == 0 ? *out : data;
    iv = foundation::Bytes(chained.end() - 16, chained.end());
  }
  return out;
}

}  // namespace kestra
