// Feeds arbitrary log text to `foundation::withoutUserInfo`, with an address planted in its
// middle whose user information holds marked secrets, and checks what it promises:
// - the text only loses characters: the result is a subsequence of it, and a text without
//   "@" or "%" comes back as it is;
// - the user name and the password planted never reach the result, in every place an
//   address stands in a line (a scheme, "scheme:/", "//", none, "name=", a query value with
//   or without "//", a fragment, a JSON string value with or without a scheme, IPv6 hosts,
//   percent-encoded user information, a whole address percent-encoded in a query value or
//   twice in a form body, a host name beyond ASCII) and whatever the password holds: each delimiter
//   (quotes, white space, braces, "#", "/", "?", "&", "=", ":", "@"), backslashes and control
//   characters, raw in a line or escaped in a JSON value;
// - the host of the planted address stays (unless it is encoded as a whole and an "@" in the
//   text around follows: see the end).
// Two shapes are read as something else, by design, and are not planted: without a scheme,
// "//" or a JSON value around it an address ends at white space; and a raw password whose
// quote follows "[", "{", ":" or "," reads as the start of a JSON string there. A password
// holding "@" and then a completed host ("p@x/...") is the address of host "x", as every
// address reader takes it: only its part before that "@" is checked.
//
// Input: byte 0 picks the place, byte 1 the scheme, the next bytes give the user name, the
// password and the path (each a length byte, then that many bytes mapped into the
// characters such a part may hold); what is left is the text around it (without quotes or
// the marks' letter or "%", so that it neither makes nor hides a mark, even decoded), split
// in two at the position the last byte gives.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/foundation/LogText.h"

namespace log_text {

// The secrets' marks: never made by the mapped characters around them, which hold no "Q".
constexpr std::string_view kUserMark = "QuQ", kPasswordMark = "QpwQ", kTailMark = "QzzQ";
constexpr std::string_view kHost = "mdm.example.com", kHost6 = "[2001:db8::1]", kHostUnicode = "\xc3\xb1" "andu.example";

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

bool isSubsequence(std::string_view part, std::string_view whole) {
  size_t i = 0;
  for (char c : whole)
    if (i < part.size() && part[i] == c) ++i;
  return i == part.size();
}

// The checks that hold for any text.
void checkAnyText(std::string_view text, const std::string& out) {
  if (out.size() > text.size() || !isSubsequence(out, text)) std::abort();
  if (text.find('@') == std::string_view::npos && text.find('%') == std::string_view::npos && out != text)
    std::abort();
}

// `text` as the inside of a JSON string, as a JSON writer escapes it.
std::string jsonEscaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// `text` percent-encoded: everything but unreserved characters (so the marks stay as they are).
std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A raw password as the place allows it (see the header comment): white space becomes "_"
// where an address ends at it, and a quote that would open a JSON string becomes "'".
std::string rawPassword(std::string_view before, std::string_view password, bool spaces) {
  std::string out;
  for (char c : password) {
    if (isSpace(c) && !spaces) c = '_';
    if (c == '"') {
      std::string_view so_far = out.empty() ? before : std::string_view(out);
      size_t i = so_far.size();
      while (i > 0 && isSpace(so_far[i - 1])) --i;
      const char prev = i ? so_far[i - 1] : 0;
      if (prev == '[' || prev == '{' || prev == ':' || prev == ',') c = '\'';
    }
    out += c;
  }
  return out;
}

}  // namespace log_text

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace log_text;
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  checkAnyText(whole, foundation::withoutUserInfo(whole));

  Reader in{data, size};
  const int place = in.byte() % 18;
  static constexpr std::string_view kSchemes[] = {"https", "ftp", "svn+ssh", "h2", "Git"};
  const std::string s(kSchemes[in.byte() % std::size(kSchemes)]);
  // A user name is unreserved characters; a password anything, control characters and every
  // delimiter a line has among them.
  const std::string user = std::string(kUserMark) + in.part("abcXYZ019._~-", 8);
  std::string secret = in.part("abz09:@=!$&()*+,;%\"' {}#/?<>[]\\|^`\t\n\x01\x1f\x7f", 12);
  const bool tail = secret.find('@') == std::string::npos;
  secret = std::string(kPasswordMark) + secret + (tail ? std::string(kTailMark) : std::string());
  // A path may hold anything an address holds, another address and "@" among it.
  const std::string path = in.part("abz09:/@=?#%._-", 16);
  const std::string host(place == 9 ? kHost6 : place >= 16 ? kHostUnicode : kHost);

  // The address with its user information, raw or as a JSON string value.
  const auto address = [&](const std::string& front, bool spaces) {
    return front + user + ":" + rawPassword(front + user + ":", secret, spaces) + "@" + host;
  };
  std::string planted;
  switch (place) {
    case 0: planted = address(s + "://", true) + "/" + path; break;
    case 1: planted = address(s + ":/", true) + "/" + path; break;
    case 2: planted = address("//", true) + "/" + path; break;
    case 3: planted = address("", false) + ":443/" + path; break;
    case 4: planted = address("serverIP=", false) + "/" + path; break;
    case 5: planted = address("https://portal.example.com/login?a=1&proxy=", false) + "/" + path; break;
    case 6: planted = address("https://portal.example.com/login?next=//", true) + "/" + path; break;
    case 7: planted = address("https://portal.example.com/#u=", false); break;
    case 8: planted = address("", false); break;
    case 9: planted = address(s + "://", true) + ":8443/" + path; break;
    case 10:  // the user information percent-encoded, without a ":"
      planted = user + "%3A" + std::string(kPasswordMark) + "@" + host + "/" + path;
      break;
    case 11:  // a JSON value with a scheme, as a JSON writer gives it
      planted = R"([{"key":"mobileMDM_serverIP","value":")" +
                jsonEscaped(s + "://" + user + ":" + secret + "@" + host + "/" + path) + R"("}])";
      break;
    case 12:  // a JSON value without one
      planted = R"({"proxy":")" + jsonEscaped(user + ":" + secret + "@" + host) + R"(","n":1})";
      break;
    case 13:  // a JSON value in a query string
      planted = R"({"url":")" +
                jsonEscaped("https://portal.example.com/a?proxy=" + user + ":" + secret + "@" + host) + R"("})";
      break;
    case 14: {  // an address percent-encoded as a whole in a query value
      const std::string front = "https://portal.example.com/login?next=";
      const std::string inner = s + "://" + user + ":";
      planted = front + percentEncoded(inner + rawPassword(front + inner, secret, true) + "@" + host + "/" + path);
      break;
    }
    case 15: {  // a form body's value, percent-encoded twice
      const std::string inner = user + ":" + rawPassword("server=" + user + ":", secret, false) + "@" + host;
      planted = "server=" + percentEncoded(percentEncoded(inner));
      break;
    }
    case 16: planted = address(s + "://", true) + "/" + path; break;
    default: planted = address("serverIP=", false) + ":443"; break;
  }

  // The text around it, without quotes, the marks' letter or "%" (which decoded could be
  // either).
  std::string rest(whole.substr(std::min(in.at, size)));
  for (char& c : rest) {
    if (c == '"') c = '\'';
    if (c == 'Q') c = 'q';
    if (c == '%') c = '+';
  }
  const size_t split = rest.empty() ? 0 : data[size - 1] % (rest.size() + 1);
  const std::string text = rest.substr(0, split) + " " + planted + " " + rest.substr(split);
  const std::string out = foundation::withoutUserInfo(text);
  checkAnyText(text, out);
  if (out.find(kUserMark) != std::string::npos || out.find(kPasswordMark) != std::string::npos ||
      out.find(kTailMark) != std::string::npos)
    std::abort();
  // An encoded address's "@" completes nothing in the text as written: an authority ("//")
  // the text around opened before it may run on to an "@" after it, and the host goes too
  // (when in doubt, more goes). Elsewhere the host stays.
  const bool encodedWhole = place == 14 || place == 15;
  if ((!encodedWhole || rest.find('@') == std::string::npos) && out.find(host) == std::string::npos) std::abort();
  return 0;
}
