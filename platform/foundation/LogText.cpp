#include "platform/foundation/LogText.h"

#include <cctype>
#include <utility>
#include <vector>

namespace foundation {

namespace {

// Ends a word of a log line: an address never holds these unencoded.
bool endsLogWord(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == '`' || c == '{' || c == '}' || c == '|' || c == '\\' || c == '^';
}

bool schemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Where a scheme-less address in `word` starts: after a name and "=" in front of it
// ("serverIP=alice:pw@host"), a name being letters, digits, "_", "." and "-". Only such a
// name counts: an "=" in the password ("alice:p=w@host") or in the path ("alice%3Apw@host/?a=b")
// is no name's end.
size_t afterName(std::string_view word) {
  const size_t equals = word.find('=');
  if (equals == std::string_view::npos) return 0;
  for (size_t i = 0; i < equals; ++i) {
    const char c = word[i];
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '.' && c != '-') return 0;
  }
  return equals + 1;
}

// The user information of the scheme-less address that `part` (a word, or its beginning up
// to its first address with a scheme) starts with, as a [from, to) range; an empty one when
// there is none: "//user:password@host", or "user:password@host" itself. Without the "//"
// the part before the "@" is user information only when it holds a ":" or a "%", so that an
// e-mail address stays.
std::pair<size_t, size_t> leadingUserInfo(std::string_view part) {
  size_t start = afterName(part);
  bool slashes = false;
  if (part.substr(start, 2) == "//") {
    slashes = true;
    while (start < part.size() && part[start] == '/') ++start;
  }
  const size_t end = std::min(part.find_first_of("/?#", start), part.size());
  if (end <= start) return {0, 0};
  const std::string_view authority = part.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {0, 0};
  if (!slashes && authority.substr(0, at).find_first_of(":%") == std::string_view::npos) return {0, 0};
  return {start, start + at + 1};
}

// The word with the user information of its addresses taken out. Linear in the word's
// length, however many addresses it holds: each address's user part is looked for only
// between its "//" and the end of its host, and the word is copied once.
std::string cleanWord(std::string_view word) {
  std::vector<std::pair<size_t, size_t>> drop;  // [from, to) ranges, in order, disjoint
  // Addresses with a scheme, wherever they stand in the word ("next=https://...").
  size_t firstScheme = word.size();
  for (size_t colon = word.find(':'); colon != std::string_view::npos; colon = word.find(':', colon + 1)) {
    if (colon + 1 >= word.size() || word[colon + 1] != '/') continue;
    size_t s = colon;
    while (s > 0 && schemeChar(word[s - 1])) --s;
    if (s == colon || std::isalpha(static_cast<unsigned char>(word[s])) == 0) continue;
    firstScheme = std::min(firstScheme, s);
    size_t start = colon + 1;
    while (start < word.size() && word[start] == '/') ++start;
    const size_t end = std::min(word.find_first_of("/?#", start), word.size());
    const size_t at = word.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos && (drop.empty() || drop.back().second <= start))
      drop.emplace_back(start, start + at + 1);
  }
  // A scheme-less address the word starts with, up to its first address with a scheme: a
  // scheme further on ("alice:pw@host/login?next=https://...", or a ":/" in the path) does
  // not keep the leading address's password.
  if (const auto lead = leadingUserInfo(word.substr(0, firstScheme)); lead.second > lead.first)
    drop.insert(drop.begin(), lead);
  std::string out;
  out.reserve(word.size());
  size_t kept = 0;
  for (const auto& [from, to] : drop) {
    out.append(word.substr(kept, from - kept));
    kept = to;
  }
  out.append(word.substr(kept));
  return out;
}

}  // namespace

std::string withoutUserInfo(std::string_view text) {
  if (text.find('@') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (endsLogWord(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && !endsLogWord(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    if (word.find('@') == std::string_view::npos)
      out += word;
    else
      out += cleanWord(word);
    i = end;
  }
  return out;
}

}  // namespace foundation
