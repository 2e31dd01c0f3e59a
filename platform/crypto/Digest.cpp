#include "platform/crypto/Digest.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/crypto/Cipher.h"
#include "platform/crypto/CryptoLibrary.h"

namespace crypto {
namespace {

// A digest has no way to fail: without the library (which a program linked with it could
// not even start without) the process ends here, saying why, rather than answer a wrong one.
const CryptoLibrary& requiredLibrary() {
  std::string why;
  const CryptoLibrary* lib = CryptoLibrary::get(&why);
  if (!lib) {
    std::fprintf(stderr, "digest unavailable: %s\n", why.c_str());
    std::abort();
  }
  return *lib;
}

template <size_t N>
std::array<uint8_t, N> digest(const CryptoLibrary& lib, const EVP_MD* md, const uint8_t* data, size_t len) {
  std::array<uint8_t, N> out{};
  unsigned int outLen = 0;
  static const uint8_t kNothing = 0;
  // EVP_Digest is a one-shot over any length; a null pointer with length 0 is allowed here.
  lib.digest(len ? data : &kNothing, len, out.data(), &outLen, md, nullptr);
  return out;
}

}  // namespace

Sha1Digest sha1(const uint8_t* data, size_t len) {
  const CryptoLibrary& lib = requiredLibrary();
  return digest<20>(lib, lib.sha1(), data, len);
}
Sha256Digest sha256(const uint8_t* data, size_t len) {
  const CryptoLibrary& lib = requiredLibrary();
  return digest<32>(lib, lib.sha256(), data, len);
}

bool randomBytes(uint8_t* out, size_t len, foundation::Error* error) {
  std::string why;
  const CryptoLibrary* lib = CryptoLibrary::get(&why);
  if (!lib) return foundation::fail(error, foundation::Error(kCryptoErrorDomain, kCipherFailure, why));
  while (len > 0) {
    int chunk = len > size_t(INT_MAX) ? INT_MAX : int(len);
    if (lib->rand_bytes(out, chunk) != 1)
      return foundation::fail(error, foundation::Error(kCryptoErrorDomain, kCipherFailure,
                                                       "Random source failed"));
    out += chunk;
    len -= size_t(chunk);
  }
  return true;
}

foundation::Bytes randomBytes(size_t len) {
  foundation::Bytes b(len);
  if (!randomBytes(b.data(), len)) return {};
  return b;
}

}  // namespace crypto
