// Feeds arbitrary log text to `foundation::withoutUserInfo`, with an address planted in its
// middle whose user information it must take out, and checks what it promises:
// - the text only loses characters: the result is never longer than the text and is a
//   subsequence of it, and the characters that end a word (spaces, quotes, brackets) all stay;
// - a text without "@" comes back as it is;
// - words are cleaned one by one: the text around the planted word is cleaned as it would
//   be alone, and the planted word comes back as the same address without its user
//   information, in every form (a scheme, "scheme:/", "//", none, "name=", IPv6 literals,
//   percent-encoded user information, an "@" in the password, an address inside a word),
//   whatever its path holds; the password planted never reaches the result;
// - an e-mail address planted (a scheme-less word whose part before "@" has no ":" or "%")
//   comes back as it is.
//
// Input: byte 0 picks the planted form, byte 1 the scheme, the next bytes give the user name,
// the password and the path (each a length byte, then that many bytes mapped into the
// characters such a part may hold); what is left is the text around it, split in two at the
// position the last byte gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/foundation/LogText.h"

namespace log_text {

// The password's mark: never made by the mapped characters around it, which hold no "Q".
constexpr std::string_view kMark = "QpwQ";

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  // A part of up to `limit` characters, each mapped into `alphabet`.
  std::string part(std::string_view alphabet, size_t limit) {
    const size_t n = std::min<size_t>(byte() % (limit + 1), size - std::min(at, size));
    std::string out;
    for (size_t i = 0; i < n; ++i) out += alphabet[data[at++] % alphabet.size()];
    return out;
  }
};

bool endsWord(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '"' || c == '\'' ||
         c == '<' || c == '>' || c == '`' || c == '{' || c == '}' || c == '|' || c == '\\' || c == '^';
}

std::string separators(std::string_view text) {
  std::string out;
  for (char c : text)
    if (endsWord(c)) out += c;
  return out;
}

bool isSubsequence(std::string_view part, std::string_view whole) {
  size_t i = 0;
  for (char c : whole)
    if (i < part.size() && part[i] == c) ++i;
  return i == part.size();
}

// The checks that hold for any text.
void checkAnyText(std::string_view text, const std::string& out) {
  if (out.size() > text.size() || !isSubsequence(out, text)) std::abort();
  if (separators(out) != separators(text)) std::abort();
  if (text.find('@') == std::string_view::npos && out != text) std::abort();
}

}  // namespace log_text

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace log_text;
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  checkAnyText(whole, foundation::withoutUserInfo(whole));

  Reader in{data, size};
  const int form = in.byte() % 11;
  static constexpr std::string_view kSchemes[] = {"https", "ftp", "svn+ssh", "h2", "Git"};
  const std::string_view scheme = kSchemes[in.byte() % std::size(kSchemes)];
  // A user name is unreserved characters (and, percent-encoded, anything); a password may
  // also hold ":", "@", "=" and the other characters an address allows there unencoded.
  const std::string user = "u" + in.part("abcXYZ019._~-", 8);
  const std::string password = std::string(kMark) + in.part("abcXYZ019._~-:@=!$&()*+,;%", 10);
  // A path may hold anything an address holds, another address and "@" among it.
  const std::string path = in.part("abz09:/@=?#%._-", 16);
  const std::string host = form == 5 || form == 6 ? "[2001:db8::1]" : "mdm.example.com";
  const std::string info = user + ":" + password + "@";
  const std::string s(scheme);
  std::string planted, cleaned;
  switch (form) {
    case 0:
    case 5:
      planted = s + "://" + info + host + ":8443/" + path;
      cleaned = s + "://" + host + ":8443/" + path;
      break;
    case 1:
      planted = s + ":/" + info + host + "/" + path;
      cleaned = s + ":/" + host + "/" + path;
      break;
    case 2:
      planted = "//" + info + host + "/" + path;
      cleaned = "//" + host + "/" + path;
      break;
    case 3:
    case 6:
      planted = info + host + ":443/" + path;
      cleaned = host + ":443/" + path;
      break;
    case 4:
      planted = "serverIP=" + info + host + "/" + path;
      cleaned = "serverIP=" + host + "/" + path;
      break;
    case 7:  // the user information percent-encoded, without a ":"
      planted = user + "%3A" + password.substr(0, kMark.size()) + "@" + host + "/" + path;
      cleaned = host + "/" + path;
      break;
    case 8:  // an address inside a word
      planted = "next=" + s + "://" + info + host + "/" + path;
      cleaned = "next=" + s + "://" + host + "/" + path;
      break;
    case 9:  // no path at all
      planted = info + host;
      cleaned = host;
      break;
    default:  // an e-mail address stays as it is
      planted = user + "@" + host;
      cleaned = planted;
      break;
  }
  const std::string_view rest = whole.substr(std::min(in.at, size));
  const size_t split = rest.empty() ? 0 : data[size - 1] % (rest.size() + 1);
  const std::string_view before = rest.substr(0, split), after = rest.substr(split);
  const std::string text = std::string(before) + " " + planted + " " + std::string(after);
  const std::string out = foundation::withoutUserInfo(text);
  checkAnyText(text, out);
  // A path that holds another address or a "@" of its own may lose more than the planted
  // user information; the mark goes in every case.
  const bool plainPath = path.find('@') == std::string::npos;
  if (plainPath &&
      out != foundation::withoutUserInfo(before) + " " + cleaned + " " + foundation::withoutUserInfo(after))
    std::abort();
  if (form != 10 && rest.find(kMark) == std::string_view::npos && out.find(kMark) != std::string::npos) std::abort();
  return 0;
}
