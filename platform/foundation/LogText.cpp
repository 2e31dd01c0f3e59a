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

// What a host name, an IP literal or a percent-encoded host is made of.
bool hostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_' || c == '~' ||
         c == '%' || c == '[' || c == ']';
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

std::string withoutUserInfo(std::string_view text) {
  if (text.find('@') == std::string_view::npos) return std::string(text);
  auto ranges = Scanner(text).ranges();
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
