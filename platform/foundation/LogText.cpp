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

// The word [start, end) of `text` with the user information of its addresses taken out.
// Linear in the word's length, however many addresses it holds: each address's user part
// is looked for only between its "//" and the end of its host, and the word is copied once.
std::string cleanWord(std::string_view word) {
  // Addresses with a scheme, wherever they stand in the word ("next=https://...").
  std::vector<std::pair<size_t, size_t>> drop;  // [from, to) ranges, in order, disjoint
  bool sawScheme = false;
  for (size_t colon = word.find(':'); colon != std::string_view::npos; colon = word.find(':', colon + 1)) {
    if (colon + 1 >= word.size() || word[colon + 1] != '/') continue;
    size_t s = colon;
    while (s > 0 && schemeChar(word[s - 1])) --s;
    if (s == colon || std::isalpha(static_cast<unsigned char>(word[s])) == 0) continue;
    size_t start = colon + 1;
    while (start < word.size() && word[start] == '/') ++start;
    const size_t end = std::min(word.find_first_of("/?#", start), word.size());
    const size_t at = word.substr(start, end - start).rfind('@');
    sawScheme = true;
    if (at != std::string_view::npos && (drop.empty() || drop.back().second <= start))
      drop.emplace_back(start, start + at + 1);
  }
  if (sawScheme) {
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
  std::string out(word);
  // An address without a scheme: "//user:password@host", or "user:password@host" itself,
  // after a "name=" in front of it.
  size_t start = 0;
  const size_t equals = out.find('=');
  if (equals != std::string::npos && equals < out.find(':')) start = equals + 1;
  bool slashes = false;
  if (out.compare(start, 2, "//") == 0) {
    slashes = true;
    while (start < out.size() && out[start] == '/') ++start;
  }
  const size_t end = std::min(out.find_first_of("/?#", start), out.size());
  if (end <= start) return out;
  const size_t at = out.rfind('@', end - 1);
  if (at == std::string::npos || at < start) return out;
  const std::string_view user = std::string_view(out).substr(start, at - start);
  if (slashes || user.find_first_of(":%") != std::string_view::npos) out.erase(start, at + 1 - start);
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
