#include "app/payments/AESExtention.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/crypto/Cipher.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Paths.h"

namespace orvo {

void wipe(std::string& text) {
  foundation::secureClear(text);
}

void wipe(Bytes& bytes) {
  foundation::secureClear(bytes);
}

namespace {

// The key text as the cipher's 16 key bytes: shorter texts end in zeros; longer ones are
// refused (they would be cut silently otherwise).
std::optional<Bytes> keyBytes(const std::string& key) {
  if (key.size() > crypto::kAesBlockSize) return std::nullopt;
  Bytes k(crypto::kAesBlockSize, 0);
  std::copy(key.begin(), key.end(), k.begin());
  return k;
}

std::optional<Bytes> run(bool encrypt, const std::string& key, const Bytes& data, crypto::Padding padding) {
  auto k = keyBytes(key);
  if (!k) return std::nullopt;
  if (padding == crypto::Padding::None && (data.empty() || data.size() % crypto::kAesBlockSize != 0))
    return std::nullopt;
  auto out = encrypt ? crypto::aesEncrypt(*k, data, crypto::Mode::ECB, padding)
                     : crypto::aesDecrypt(*k, data, crypto::Mode::ECB, padding);
  wipe(*k);
  return out;
}

std::mutex sourceMutex;
std::function<std::optional<int>()>& randomSource() {
  static std::function<std::optional<int>()> source;
  return source;
}

constexpr uint32_t kRandomRange = 501;  // 0 to 500

}  // namespace

std::optional<Bytes> AESExtention::AES128EncryptWithKey(const std::string& key, const Bytes& data) const {
  return run(true, key, data, crypto::Padding::PKCS7);
}
std::optional<Bytes> AESExtention::AES128EncryptEcmWithKey(const std::string& key, const Bytes& data) const {
  return run(true, key, data, crypto::Padding::None);
}
std::optional<Bytes> AESExtention::AES128DecryptWithKey(const std::string& key, const Bytes& data) const {
  return run(false, key, data, crypto::Padding::PKCS7);
}
std::optional<Bytes> AESExtention::AES128DecryptEcmWithKey(const std::string& key, const Bytes& data) const {
  return run(false, key, data, crypto::Padding::None);
}

std::string AESExtention::hexEncode(const Bytes& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Bytes AESExtention::decodeHexString(const std::string& text) {
  auto value = [](char c) { return unsigned(static_cast<unsigned char>(c) < 65 ? c - 48 : c - 55) & 15u; };
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(value(text[i]) << 4 | value(text[i + 1])));
  return out;
}

std::string hexEncodeRndCnt(int32_t n) {
  static const char* digits = "0123456789ABCDEF";
  const uint32_t v = uint32_t(n) & 0xFFFF;
  std::string out;
  for (int shift : {12, 8, 4, 0}) out += digits[(v >> shift) & 15];
  return out + " ";
}

std::string hexEncodeCardCipher(const Bytes& data) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : data) {
    out += "00";
    out += digits[b >> 4];
    out += digits[b & 15];
    out += ' ';
  }
  return out;
}

std::string cardKeyText(const std::string& word, int n) {
  std::string seed = word + std::to_string(n);
  if (seed.size() >= crypto::kAesBlockSize) return seed;
  return seed + seed.substr(0, crypto::kAesBlockSize - seed.size());
}

std::optional<int> cardRandomNumber() {
  {
    std::lock_guard<std::mutex> lock(sourceMutex);
    if (randomSource()) return randomSource()();
  }
  // Values at or above the largest multiple of the range are drawn again, so that every
  // number 0..500 is equally likely.
  constexpr uint32_t limit = UINT32_MAX - (UINT32_MAX % kRandomRange);
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint8_t b[4];
    if (!crypto::randomBytes(b, sizeof b)) return std::nullopt;
    const uint32_t v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    if (v < limit) return int(v % kRandomRange);
  }
  return std::nullopt;
}

void setCardRandomSource(std::function<std::optional<int>()> source) {
  std::lock_guard<std::mutex> lock(sourceMutex);
  randomSource() = std::move(source);
}

namespace {

// The whole configuration file, or nothing with the reason in `*problem`. Only a path with
// nothing at all there is "no file" (`*absent`): a file that is there but cannot be read (no
// permission, not a plain file, a link to nowhere, a read error) is not taken for a missing
// one, since the built-in word would then hide cards from a server that reads them with
// another word, under a word every copy of the program holds.
std::optional<std::string> readCardCipherConfig(const std::filesystem::path& file, bool* absent,
                                                std::string* problem) {
  constexpr size_t kMostBytes = 64 * 1024;  // a few lines; anything larger is not this file
  const auto fail = [&](const std::string& why) {
    *problem = "The file " + file.string() + " cannot be read (" + why + ").";
    return std::nullopt;
  };
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      *absent = true;
      return std::nullopt;
    }
    return fail(std::strerror(errno));
  }
  // not a file read: a secret word, read with its buffers wiped (every failure answered below)
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  std::string text;
  std::optional<std::string> why;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (std::string owner = foundation::Paths::fileOwnerProblem(file, st); !owner.empty()) {
    // Another user's file would set the word the cards are hidden with.
    *problem = owner;
    ::close(fd);
    return std::nullopt;
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a plain file";
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      text.append(buffer, size_t(n));
      if (text.size() > kMostBytes) {
        why = "larger than " + std::to_string(kMostBytes) + " bytes";
        break;
      }
    }
    ::explicit_bzero(buffer, sizeof buffer);
  }
  ::close(fd);
  if (why) {
    wipe(text);
    return fail(*why);
  }
  return text;
}

}  // namespace

// Lines are "word=<11 ASCII letters>" (once), comments that begin with "#", and blank lines;
// trailing blanks and a CR are allowed on each. Anything else (a byte-order mark, a leading
// blank, "word = ", "Word=", other text) is not understood, and an unknown line is an error
// rather than skipped.
std::optional<std::string> cardCipherWordOf(const std::string& text, std::string* why) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    *why = "begins with a byte-order mark; write it as plain ASCII text.";
    return std::nullopt;
  }
  std::optional<std::string> word;
  size_t wordLine = 0;
  size_t number = 0;
  const auto refuse = [&](std::string what) {
    if (word) wipe(*word);
    *why = std::move(what);
    return std::nullopt;
  };
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    ++number;
    size_t last = end;
    while (last > at && (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\r')) --last;
    const std::string_view line(text.data() + at, last - at);
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(number);
    if (line.rfind("word=", 0) != 0)
      return refuse("has a line (" + where + ") that is not \"word=<" + std::to_string(kCardCipherWordLength) +
                    " letters>\", a comment beginning with \"#\" or blank.");
    if (word)
      return refuse("sets the word twice (lines " + std::to_string(wordLine) + " and " + std::to_string(number) + ").");
    const std::string_view w = line.substr(5);
    bool letters = w.size() == kCardCipherWordLength;
    for (char c : w) letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    if (!letters)
      return refuse("sets a word that is not " + std::to_string(kCardCipherWordLength) + " ASCII letters (" + where +
                    ").");
    word = std::string(w);
    wordLine = number;
  }
  if (!word) *why = "sets no word (one line \"word=<" + std::to_string(kCardCipherWordLength) + " letters>\").";
  return word;
}

std::optional<std::string> cardCipherWord(std::string* problem) {
  std::string why;
  const std::filesystem::path file = foundation::Paths::configDir() / kCardCipherConfigFile;
  bool absent = false;
  std::optional<std::string> text = readCardCipherConfig(file, &absent, &why);
  // No file: the word the application is built with.
  if (absent) return std::string(kBuiltInCardCipherWord);
  if (!text) {
    if (problem) *problem = why;
    return std::nullopt;
  }
  // A file that is there sets exactly one word, or nothing is enciphered: the built-in word
  // would hide cards from a server that reads them with the word the file meant to set. What
  // is wrong is said by line number, never by the line's text, which may hold the word.
  std::optional<std::string> word = cardCipherWordOf(*text, &why);
  wipe(*text);
  if (!word && problem) *problem = "The file " + file.string() + " " + why;
  return word;
}

std::optional<CardKey> aesKeyGenerate(std::string* problem) {
  auto word = cardCipherWord(problem);
  if (!word) return std::nullopt;
  auto n = cardRandomNumber();
  if (!n || *n < 0 || *n >= int(kRandomRange)) {
    wipe(*word);
    return std::nullopt;
  }
  CardKey key;
  key.HexRandomNumber = hexEncodeRndCnt(*n);
  key.RealKey = cardKeyText(*word, *n);
  wipe(*word);
  return key;
}

std::optional<std::string> encipherCardField(const std::string& plain, bool padded, std::string* problem) {
  auto key = aesKeyGenerate(problem);
  if (!key) return std::nullopt;
  Bytes data = foundation::bytesOf(plain);
  AESExtention aes;
  auto cipher = padded ? aes.AES128EncryptWithKey(key->RealKey, data) : aes.AES128EncryptEcmWithKey(key->RealKey, data);
  wipe(data);
  if (!cipher || cipher->empty()) return std::nullopt;
  return key->HexRandomNumber + hexEncodeCardCipher(*cipher);
}

}  // namespace orvo
