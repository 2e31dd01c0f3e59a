#pragma once
// OpenSSL's libcrypto, opened the first time a cipher, a digest, random bytes or base64 text
// needs it rather than when the program starts. Linked in, it is the largest object a program
// maps on its way to its first frame beyond Qt's (about 21,000 relocations and its own
// initialiser, before `main`), for work that only card data, the keychain's passwords and
// mail need, later or never.
//
// `CryptoLibrary::get()` opens the library (the ABI of libcrypto.so.3), resolves the entry
// points below and initialises OpenSSL, once for the process, on whichever thread asks
// first; the answer is kept for the life of the process (the library is never closed). When
// the library cannot be opened or lacks an entry point, `get()` answers nullptr and says why
// in `error`, every time it is asked: callers fail their operation with that text.
// Thread-safe.
//
// OpenSSL frees its tables from an exit handler of its own, while a request on another thread
// may still be in a TLS exchange: that exchange then reads freed memory and the process
// crashes on its way out. OpenSSL's first initialisation therefore leaves the handler out:
// here, when this loader opens the library (libcurl brings it too, so `net::CurlLibrary`
// asks here first), and before `main` in a program that links libcrypto itself (the tests'
// servers do).

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

namespace crypto {

struct CryptoLibrary {
  // The ABI the project builds against (OpenSSL 3).
  static constexpr const char* kSoname = "libcrypto.so.3";

  static const CryptoLibrary* get(std::string* error = nullptr);

  decltype(&::OPENSSL_init_crypto) init_crypto = nullptr;
  decltype(&::EVP_CIPHER_CTX_new) cipher_ctx_new = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) cipher_ctx_free = nullptr;
  decltype(&::EVP_CIPHER_CTX_set_padding) cipher_ctx_set_padding = nullptr;
  decltype(&::EVP_CIPHER_get_iv_length) cipher_get_iv_length = nullptr;
  decltype(&::EVP_CipherInit_ex) cipher_init_ex = nullptr;
  decltype(&::EVP_CipherUpdate) cipher_update = nullptr;
  decltype(&::EVP_CipherFinal_ex) cipher_final_ex = nullptr;
  decltype(&::EVP_aes_128_ecb) aes_128_ecb = nullptr;
  decltype(&::EVP_aes_128_cbc) aes_128_cbc = nullptr;
  decltype(&::EVP_aes_192_ecb) aes_192_ecb = nullptr;
  decltype(&::EVP_aes_192_cbc) aes_192_cbc = nullptr;
  decltype(&::EVP_aes_256_ecb) aes_256_ecb = nullptr;
  decltype(&::EVP_aes_256_cbc) aes_256_cbc = nullptr;
  decltype(&::EVP_des_ede3_ecb) des_ede3_ecb = nullptr;
  decltype(&::EVP_des_ede3_cbc) des_ede3_cbc = nullptr;
  decltype(&::EVP_Digest) digest = nullptr;
  decltype(&::EVP_sha1) sha1 = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::RAND_bytes) rand_bytes = nullptr;
  decltype(&::EVP_EncodeBlock) encode_block = nullptr;
  decltype(&::EVP_DecodeBlock) decode_block = nullptr;
};

}  // namespace crypto
