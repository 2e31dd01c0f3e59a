#include "platform/foundation/LogText.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace foundation {

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool schemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// What a host name, an IP literal or a percent-encoded host is made of. Any byte beyond ASCII
// is a host's too: a host name in Unicode ("ñandu.example") is one as much as its ASCII form.
bool hostChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) != 0 || c == '.' || c == '-' || c == '_' || c == '~' || c == '%' ||
         c == '[' || c == ']';
}

// Characters after which a user name may begin without a scheme: the ends of parameters,
// path segments and values. (A user name holds none of them unencoded.)
bool separator(char c) {
  return isSpace(c) || c == '=' || c == '&' || c == '?' || c == ';' || c == ',' || c == '/' || c == '#' ||
         c == '"' || c == '\'' || c == '(' || c == '<' || c == '>' || c == '{' || c == '}' || c == '[' ||
         c == '|' || c == '\\' || c == '`' || c == '^';
}

// What ends an address's host part ("@host:443/" ...): the address is complete there.
bool endsAuthority(char c) {
  return isSpace(c) || c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == '{' || c == '}' || c == '|' || c == '\\' || c == '`' || c == '^' || c == ',' || c == ';' ||
         c == ')';
}

// Whether the quote at `i` is not escaped by a backslash in front of it.
bool unescapedQuote(std::string_view t, size_t i) {
  if (t[i] != '"') return false;
  size_t backslashes = 0;
  while (backslashes < i && t[i - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 0;
}

// The last character before `i` that is not white space, or 0.
char previousSolid(std::string_view t, size_t i, size_t* at = nullptr) {
  while (i > 0) {
    --i;
    if (!isSpace(t[i])) {
      if (at) *at = i;
      return t[i];
    }
  }
  return 0;
}

// The quote at `i` opens a JSON string value: it follows "[", "{", a key's ":" or a ","
// after a value.
bool opensJsonValue(std::string_view t, size_t i) {
  size_t at = 0;
  const char before = previousSolid(t, i, &at);
  if (before == '[' || before == '{') return true;
  if (before != ':' && before != ',') return false;
  const char value = previousSolid(t, at);
  if (before == ':') return value == '"';
  return value == '"' || value == ']' || value == '}' || std::isdigit(static_cast<unsigned char>(value)) != 0 ||
         value == 'e' || value == 'l';
}

// The quote at `i` closes a JSON string value: what follows it is ",", ":", "]", "}" or
// nothing.
bool closesJsonValue(std::string_view t, size_t i) {
  for (size_t j = i + 1; j < t.size(); ++j) {
    if (isSpace(t[j])) continue;
    return t[j] == ',' || t[j] == ':' || t[j] == ']' || t[j] == '}';
  }
  return true;
}

// One pass over the text, finding the user information of every address in it as
// [from, to) ranges.
//
// An "@" followed by a host ends user information. Where it begins is the question, since a
// password may hold any character (a space, a quote, "/", "?", "#", "@", a control
// character): when in doubt, the range is the longer one.
//  - After "//" (or "scheme:/"): the user information runs from there to the "@", whatever
//    lies between, unless the authority that began there ended (at "/", "?" or "#") before
//    any ":" was seen: then the "@" belongs to something further on (a query value).
//  - Otherwise (no scheme, "name=alice:pw@host", "?proxy=alice:pw@host"): from the last
//    separator in front of the first ":" or "%" of the stretch before the "@"; without one
//    the word is an e-mail address and stays. The stretch starts after white space, except
//    inside a JSON string value, where it starts with the value.
// What bounds the search backwards: the start of the text, a JSON string's own quotes, and
// an address completed before ("@host" and then "/", a space, a quote, ...).
class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}

  std::vector<std::pair<size_t, size_t>> ranges() {
    for (size_t i = 0; i < t_.size(); ++i) {
      const char c = t_[i];
      if (c == '"' && unescapedQuote(t_, i)) {
        if (!inValue_ && opensJsonValue(t_, i)) {
          restart(i + 1);
          inValue_ = true;
          continue;
        }
        if (inValue_ && closesJsonValue(t_, i)) {
          restart(i + 1);
          inValue_ = false;
          continue;
        }
      }
      if (c == '/' && i + 1 < t_.size() && t_[i + 1] == '/') {
        size_t end = i;
        while (end < t_.size() && t_[end] == '/') ++end;
        // The scheme's own colon ("https://") is no password's, in front of an address
        // that begins here; a colon further back is ("alice:p//w@host").
        if (firstColon_ && *firstColon_ + 1 == i) userStart_.reset();
        authorityStart(end);
        i = end - 1;
        continue;
      }
      if (c == ':' && i + 1 < t_.size() && t_[i + 1] == '/' && (i + 2 >= t_.size() || t_[i + 2] != '/') &&
          i > 0 && schemeChar(t_[i - 1])) {
        // "scheme:/alice:pw@host", or "alice:/pw@host": when in doubt the colon is a
        // password's, and an authority may begin after the slash.
        colon(i);
        if (firstColon_ == i) slashScheme_ = i;
        authorityStart(i + 2);
        i += 1;
        continue;
      }
      if (c == ':') {
        colon(i);
        continue;
      }
      if (c == '%') {
        if (!userStart_) userStart_ = lastSeparator_;  // percent-encoded user information
        continue;
      }
      if (c == '@') {
        i = at(i) - 1;
        continue;
      }
      if (c == '/' || c == '?' || c == '#') openFrom_.reset();  // an authority ended without a password
      if (separator(c) && !(isSpace(c) && inValue_)) lastSeparator_ = i + 1;
      if (isSpace(c) && !inValue_) {
        // Without a scheme an address ends at white space.
        lastSeparator_ = i + 1;
        userStart_.reset();
        firstColon_.reset();
        slashScheme_.reset();
      }
    }
    return std::move(found_);
  }

 private:
  std::string_view t_;
  bool inValue_ = false;
  // Authorities ("//") in this stretch: the first whose user information holds a ":", and
  // the first still open (neither a ":" nor its end seen yet).
  std::optional<size_t> best_, openFrom_;
  // The scheme-less stretch: where it begins, after its last separator, and where a user
  // name begins (set at its first ":" or "%").
  size_t lastSeparator_ = 0;
  std::optional<size_t> userStart_, firstColon_;
  // The colon of "word:/", when it is the stretch's first.
  std::optional<size_t> slashScheme_;
  std::vector<std::pair<size_t, size_t>> found_;

  void restart(size_t from) {
    best_.reset();
    openFrom_.reset();
    lastSeparator_ = from;
    userStart_.reset();
    firstColon_.reset();
    slashScheme_.reset();
  }

  void authorityStart(size_t from) {
    if (!openFrom_) openFrom_ = from;
    lastSeparator_ = from;
  }

  void colon(size_t i) {
    if (!best_ && openFrom_) {
      best_ = openFrom_;
      // "https:/alice:pw@host": a password's colon after "scheme:/" makes that one a
      // scheme's.
      if (slashScheme_ && firstColon_ == slashScheme_) userStart_ = best_;
    }
    openFrom_.reset();
    if (!userStart_) {
      userStart_ = lastSeparator_;
      firstColon_ = i;
    }
  }

  // Handles the "@" at `i`; returns where the scan goes on.
  size_t at(size_t i) {
    const size_t next = i + 1;
    // No host follows: no address ends here, and the "@" is part of whatever comes.
    if (next >= t_.size() || !hostChar(t_[next])) return next;
    // The farthest start that may be this "@"'s.
    std::optional<size_t> from = best_ ? best_ : openFrom_;
    if (userStart_ && (!from || *userStart_ < *from)) from = userStart_;
    if (from && *from <= i) found_.emplace_back(*from, next);
    // Whether "@host[:port]" completes an address here.
    size_t j = next;
    if (t_[j] == '[') {
      while (j < t_.size() && (std::isxdigit(static_cast<unsigned char>(t_[j])) != 0 || t_[j] == ':' ||
                               t_[j] == '.' || t_[j] == '['))
        ++j;
      if (j >= t_.size() || t_[j] != ']') return next;
      ++j;
    } else {
      while (j < t_.size() && hostChar(t_[j]) && t_[j] != '[' && t_[j] != ']') ++j;
    }
    if (j < t_.size() && t_[j] == ':') {
      size_t k = j + 1;
      while (k < t_.size() && std::isdigit(static_cast<unsigned char>(t_[k])) != 0) ++k;
      if (k > j + 1) j = k;
    }
    if (j < t_.size() && !endsAuthority(t_[j])) return next;
    // Completed: nothing before it is the user information of what follows.
    restart(j);
    return j;
  }
};

}  // namespace

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text decoded from the one written, each character with the span of the written text it
// came from.
struct Decoded {
  std::string text;
  std::vector<std::pair<size_t, size_t>> from;  // [begin, end) in the text written, per character
};

Decoded asWritten(std::string_view text) {
  Decoded d{std::string(text), {}};
  d.from.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) d.from.emplace_back(i, i + 1);
  return d;
}

// One round of percent-decoding ("%2540" becomes "%40").
Decoded decodedOnce(const Decoded& in) {
  Decoded d;
  d.text.reserve(in.text.size());
  d.from.reserve(in.text.size());
  for (size_t i = 0; i < in.text.size(); ++i) {
    const int high = i + 2 < in.text.size() ? hexValue(in.text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(in.text[i + 2]) : -1;
    if (in.text[i] == '%' && low >= 0) {
      d.text.push_back(char(high * 16 + low));
      d.from.emplace_back(in.from[i].first, in.from[i + 2].second);
      i += 2;
    } else {
      d.text.push_back(in.text[i]);
      d.from.push_back(in.from[i]);
    }
  }
  return d;
}

// Every "%XX" decoded, and every one that decoding makes, in one pass: what decoding again and
// again ends with. Each step keeps a character or folds three into one.
Decoded decodedFully(const Decoded& in) {
  Decoded d;
  d.text.reserve(in.text.size());
  d.from.reserve(in.text.size());
  for (size_t i = 0; i < in.text.size(); ++i) {
    d.text.push_back(in.text[i]);
    d.from.push_back(in.from[i]);
    while (d.text.size() >= 3) {
      const size_t n = d.text.size();
      const int high = hexValue(d.text[n - 2]), low = hexValue(d.text[n - 1]);
      if (d.text[n - 3] != '%' || high < 0 || low < 0) break;
      const std::pair<size_t, size_t> span{d.from[n - 3].first, d.from[n - 1].second};
      d.text.resize(n - 3);
      d.from.resize(n - 3);
      d.text.push_back(char(high * 16 + low));
      d.from.push_back(span);
    }
  }
  return d;
}

// Rounds of decoding looked at one by one; an address encoded more often than this is looked
// for in its fully decoded form.
constexpr int kDecodingRounds = 8;

}  // namespace

std::string withoutUserInfo(std::string_view text) {
  const bool encoded = text.find('%') != std::string_view::npos;
  if (!encoded && text.find('@') == std::string_view::npos) return std::string(text);
  auto ranges = Scanner(text).ranges();
  // An address may be percent-encoded as a whole ("?next=https%3A%2F%2Falice%3Apw%40host", a
  // form body), once or more: its user information is looked for after each round of decoding
  // as well, and what is found there goes from the text as written. Every round counts, since
  // a password may hold what reads as an escape one round further ("%0a" in it, encoded
  // twice, is a line feed decoded three times) and the round that shows its address whole is
  // not known.
  if (encoded) {
    Decoded d = asWritten(text);
    for (int round = 0; round <= kDecodingRounds; ++round) {
      Decoded next = round < kDecodingRounds ? decodedOnce(d) : decodedFully(d);
      if (next.text.size() == d.text.size()) break;
      d = std::move(next);
      if (d.text.find('@') == std::string::npos) continue;
      for (const auto& [from, to] : Scanner(d.text).ranges())
        ranges.emplace_back(d.from[from].first, d.from[to - 1].second);
    }
  }
  if (ranges.empty()) return std::string(text);
  std::sort(ranges.begin(), ranges.end());
  std::string out;
  out.reserve(text.size());
  size_t kept = 0;
  for (const auto& [from, to] : ranges) {
    if (to <= kept) continue;
    out.append(text.substr(kept, std::max(from, kept) - kept));
    kept = to;
  }
  out.append(text.substr(kept));
  return out;
}

}  // namespace foundation
