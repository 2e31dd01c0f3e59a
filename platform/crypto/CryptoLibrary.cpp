#include "platform/crypto/CryptoLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <string_view>

#include "platform/foundation/DynamicLibrary.h"

namespace crypto {
namespace {

struct Loaded {
  CryptoLibrary library;
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded out;
  foundation::DynamicLibrary lib(CryptoLibrary::kSoname);
  CryptoLibrary& l = out.library;
  std::string& e = out.error;
  if (!lib.opened()) {
    e = lib.error();
    return out;
  }
  lib.resolve("OPENSSL_init_crypto", l.init_crypto);
  lib.resolve("EVP_CIPHER_CTX_new", l.cipher_ctx_new);
  lib.resolve("EVP_CIPHER_CTX_free", l.cipher_ctx_free);
  lib.resolve("EVP_CIPHER_CTX_set_padding", l.cipher_ctx_set_padding);
  lib.resolve("EVP_CIPHER_get_iv_length", l.cipher_get_iv_length);
  lib.resolve("EVP_CipherInit_ex", l.cipher_init_ex);
  lib.resolve("EVP_CipherUpdate", l.cipher_update);
  lib.resolve("EVP_CipherFinal_ex", l.cipher_final_ex);
  lib.resolve("EVP_aes_128_ecb", l.aes_128_ecb);
  lib.resolve("EVP_aes_128_cbc", l.aes_128_cbc);
  lib.resolve("EVP_aes_192_ecb", l.aes_192_ecb);
  lib.resolve("EVP_aes_192_cbc", l.aes_192_cbc);
  lib.resolve("EVP_aes_256_ecb", l.aes_256_ecb);
  lib.resolve("EVP_aes_256_cbc", l.aes_256_cbc);
  lib.resolve("EVP_des_ede3_ecb", l.des_ede3_ecb);
  lib.resolve("EVP_des_ede3_cbc", l.des_ede3_cbc);
  lib.resolve("EVP_Digest", l.digest);
  lib.resolve("EVP_sha1", l.sha1);
  lib.resolve("EVP_sha256", l.sha256);
  lib.resolve("RAND_bytes", l.rand_bytes);
  lib.resolve("EVP_EncodeBlock", l.encode_block);
  lib.resolve("EVP_DecodeBlock", l.decode_block);
  if (!lib.error().empty()) {
    e = lib.error();
    return out;
  }
  if (l.init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
    e = std::string(CryptoLibrary::kSoname) + " could not be initialised";
    return out;
  }
  out.ok = true;
  return out;
}

// A program that links libcrypto itself has it initialised here, before `main`, without the
// exit handler; in one that does not, the library is not loaded yet and nothing happens (the
// loader above initialises it when it opens it).
// The loaded objects are looked through first: asking the loader for one it has not loaded
// (RTLD_NOLOAD) would still show in its trace as an attempt to open it.
bool linkedIn() {
  return ::dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void*) {
               const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
               const std::string_view soname = CryptoLibrary::kSoname;
               return path.size() >= soname.size() && path.substr(path.size() - soname.size()) == soname &&
                              (path.size() == soname.size() || path[path.size() - soname.size() - 1] == '/')
                          ? 1
                          : 0;
             },
             nullptr) != 0;
}

[[maybe_unused]] const bool kLinkedOpenSslWithoutExitHandler = [] {
  if (!linkedIn()) return false;
  void* handle = ::dlopen(CryptoLibrary::kSoname, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  auto init = reinterpret_cast<decltype(&::OPENSSL_init_crypto)>(::dlsym(handle, "OPENSSL_init_crypto"));
  const bool ok = init && init(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  ::dlclose(handle);  // gives back the reference this lookup took; the library stays mapped
  return ok;
}();

}  // namespace

const CryptoLibrary* CryptoLibrary::get(std::string* error) {
  // Kept for the whole process: ciphers on any thread may use it while the process exits.
  static const Loaded* const loaded = new Loaded(load());
  if (!loaded->ok) {
    if (error) *error = loaded->error;
    return nullptr;
  }
  return &loaded->library;
}

}  // namespace crypto
