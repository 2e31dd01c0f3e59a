/*
 * Runs AES, DES and Triple-DES over whole buffers through OpenSSL's EVP calls. Each public
 * function forwards, with a direction flag, to a helper for its algorithm, which picks a cipher by
 * key length, checks the IV and data lengths, fetches the library and hands over to one shared
 * routine that initialises, updates and finalises a context. Lengths come before the library, so a
 * wrong size is reported as such even where the library cannot be opened. Calls share no state
 * here: each one makes and frees its own context.
 */
#include "platform/crypto/Cipher.h"

#include <memory>
#include <string>

#include "platform/crypto/CryptoLibrary.h"

namespace crypto {
namespace {

// The free function is reached through the library object, so the deleter carries a pointer to it,
// and that object must outlive the context.
struct CtxDeleter {
  const CryptoLibrary* lib;
  void operator()(EVP_CIPHER_CTX* c) const { lib->cipher_ctx_free(c); }
};

bool failWith(Error* error, int code, std::string text) {
  return foundation::fail(error, Error(kCryptoErrorDomain, code, std::move(text)));
}

// Runs one whole EVP operation. The caller has already checked key, IV and data sizes.
std::optional<Bytes> run(const CryptoLibrary& lib, const EVP_CIPHER* cipher, const uint8_t* key,
                         const Bytes& data, const Bytes& iv, size_t blockSize, bool encrypt, Padding padding,
                         Error* error) {
  std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(lib.cipher_ctx_new(), CtxDeleter{&lib});
  if (!ctx) {
    failWith(error, kCipherFailure, "Cipher context could not be created");
    return std::nullopt;
  }
  Bytes zeroIv(blockSize, 0);
  const uint8_t* ivp = nullptr;
  // A cipher without an IV (ECB) gets a null pointer, so an IV passed with ECB is ignored. An
  // empty CBC IV is swapped for the zero block because an empty vector's data() may be null.
  if (lib.cipher_get_iv_length(cipher) > 0) ivp = iv.empty() ? zeroIv.data() : iv.data();
  // EVP pads by default, so Padding::None has to be switched off explicitly, after init and before
  // any data; otherwise 16 aligned bytes would encrypt to 32.
  if (lib.cipher_init_ex(ctx.get(), cipher, nullptr, key, ivp, encrypt ? 1 : 0) != 1 ||
      lib.cipher_ctx_set_padding(ctx.get(), padding == Padding::PKCS7 ? 1 : 0) != 1) {
    failWith(error, kCipherFailure, "Cipher could not be initialised");
    return std::nullopt;
  }
  // One block beyond the input is the most an operation can write: 16 bytes with PKCS#7 become 32.
  Bytes out(data.size() + blockSize);
  int len1 = 0;
  int len2 = 0;
  // Empty data skips the update and leaves len1 at 0; the final call alone then yields a full
  // padding block, or nothing without padding.
  if (!data.empty() &&
      lib.cipher_update(ctx.get(), out.data(), &len1, data.data(), int(data.size())) != 1) {
    failWith(error, kCipherFailure, "Cipher operation failed");
    return std::nullopt;
  }
  if (lib.cipher_final_ex(ctx.get(), out.data() + len1, &len2) != 1) {
    // A failed decryption may already have put plain text in the buffer, so it is wiped before
    // being dropped.
    foundation::secureClear(out);
    if (!encrypt && padding == Padding::PKCS7)
      failWith(error, kDecodeError, "Invalid padding");
    else
      failWith(error, kCipherFailure, "Cipher operation failed");
    return std::nullopt;
  }
  // Trims to what was written: 17 padded bytes get a 33-byte buffer, and 16 + 16 are kept.
  out.resize(size_t(len1 + len2));
  return out;
}

bool checkCommon(const Bytes& data, Mode mode, Padding padding, const Bytes& iv, size_t block,
                 bool encrypt, Error* error) {
  if (mode == Mode::CBC && !iv.empty() && iv.size() != block)
    return failWith(error, kParamError,
                    "IV must be " + std::to_string(block) + " bytes, got " + std::to_string(iv.size()));
  // Decryption with padding needs whole blocks too; encryption with padding takes any length.
  if ((padding == Padding::None || !encrypt) && data.size() % block != 0)
    return failWith(error, kAlignmentError,
                    "Data length " + std::to_string(data.size()) + " is not a multiple of " +
                        std::to_string(block));
  // Zero passes the multiple-of-block test above, yet padded cipher text holds at least one block.
  if (padding == Padding::PKCS7 && !encrypt && data.empty())
    return failWith(error, kAlignmentError, "Padded data cannot be empty");
  return true;
}

// The library, or nothing with `error` saying why it could not be opened.
const CryptoLibrary* library(Error* error) {
  std::string why;
  const CryptoLibrary* lib = CryptoLibrary::get(&why);
  if (!lib) failWith(error, kCipherFailure, why);
  return lib;
}

std::optional<Bytes> aes(const Bytes& key, const Bytes& data, Mode mode, Padding padding,
                         const Bytes& iv, bool encrypt, Error* error) {
  // The cipher's entry point in the library, chosen before the library is asked for.
  decltype(CryptoLibrary::aes_128_ecb) CryptoLibrary::*cipher = nullptr;
  switch (key.size()) {
    case 16: cipher = mode == Mode::ECB ? &CryptoLibrary::aes_128_ecb : &CryptoLibrary::aes_128_cbc; break;
    case 24: cipher = mode == Mode::ECB ? &CryptoLibrary::aes_192_ecb : &CryptoLibrary::aes_192_cbc; break;
    case 32: cipher = mode == Mode::ECB ? &CryptoLibrary::aes_256_ecb : &CryptoLibrary::aes_256_cbc; break;
    default:
      failWith(error, kParamError,
               "AES key must be 16, 24 or 32 bytes, got " + std::to_string(key.size()));
      return std::nullopt;
  }
  if (!checkCommon(data, mode, padding, iv, kAesBlockSize, encrypt, error)) return std::nullopt;
  const CryptoLibrary* lib = library(error);
  if (!lib) return std::nullopt;
  // The member pointer picks the function out of the opened library, and the call returns the EVP
  // cipher.
  return run(*lib, (lib->*cipher)(), key.data(), data, iv, kAesBlockSize, encrypt, padding, error);
}

std::optional<Bytes> des(const Bytes& key, const Bytes& data, Mode mode, Padding padding,
                         const Bytes& iv, bool encrypt, Error* error) {
  // Every key size runs as three-key EDE: single DES is EDE with K1 = K2 = K3 and two-key
  // Triple-DES is K1 K2 K1. This keeps to ciphers of OpenSSL's default provider.
  Bytes k3;
  switch (key.size()) {
    case 8: k3.reserve(24); for (int i = 0; i < 3; ++i) k3.insert(k3.end(), key.begin(), key.end()); break;
    // K1 K2 becomes K1 K2 K1, 24 bytes. The source is `key`, not `k3`, so growing `k3` cannot
    // invalidate it.
    case 16: k3 = key; foundation::append(k3, key.data(), 8); break;
    case 24: k3 = key; break;
    default:
      failWith(error, kParamError,
               "DES key must be 8, 16 or 24 bytes, got " + std::to_string(key.size()));
      return std::nullopt;
  }
  std::optional<Bytes> out;
  // Nested conditions instead of early returns, so a refused length or an unopened library still
  // reaches the wipe of the expanded key below.
  if (checkCommon(data, mode, padding, iv, kDesBlockSize, encrypt, error)) {
    if (const CryptoLibrary* lib = library(error)) {
      const EVP_CIPHER* cipher = mode == Mode::ECB ? lib->des_ede3_ecb() : lib->des_ede3_cbc();
      out = run(*lib, cipher, k3.data(), data, iv, kDesBlockSize, encrypt, padding, error);
    }
  }
  foundation::secureClear(k3);
  return out;
}

}  // namespace

std::optional<Bytes> aesEncrypt(const Bytes& key, const Bytes& data, Mode mode, Padding padding,
                                const Bytes& iv, Error* error) {
  return aes(key, data, mode, padding, iv, true, error);
}
std::optional<Bytes> aesDecrypt(const Bytes& key, const Bytes& data, Mode mode, Padding padding,
                                const Bytes& iv, Error* error) {
  return aes(key, data, mode, padding, iv, false, error);
}
std::optional<Bytes> desEncrypt(const Bytes& key, const Bytes& data, Mode mode, Padding padding,
                                const Bytes& iv, Error* error) {
  return des(key, data, mode, padding, iv, true, error);
}
std::optional<Bytes> desDecrypt(const Bytes& key, const Bytes& data, Mode mode, Padding padding,
                                const Bytes& iv, Error* error) {
  return des(key, data, mode, padding, iv, false, error);
}

}  // namespace crypto
