/*
 * Maps UTF-8 text one code point at a time through sorted tables of case mappings. The shared loop
 * decodes a character, looks it up among the expansions and then among the runs, and writes the
 * result back as UTF-8; folding and upper-casing differ only in the tables they hand to it. The
 * comparisons fold both texts and then compare plain bytes.
 */
#include "platform/foundation/CaseFold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace foundation {
// A named namespace, not an anonymous one: the unity build puts this file beside others.
namespace case_fold_detail {

// Every `stride`-th code point from `first` to `last` maps to itself plus `delta`.
struct Run {
  char32_t first, last;
  // Must not be 0, since `runOf` takes a remainder by it.
  std::uint8_t stride;
  std::int32_t delta;
};
// A code point that maps to two or three.
struct Expansion {
  char32_t from;
  // Unused places at the end hold 0, which `mapped` skips.
  char32_t to[3];
};

#include "platform/foundation/CaseTables.inc"

// The search finds the first run that starts after `cp`, so the one before it is the only
// candidate. This needs runs sorted by `first` that do not overlap. In a run from 0x100 with
// stride 2, 0x102 belongs and 0x103 does not.
template <std::size_t N>
const Run* runOf(const Run (&runs)[N], char32_t cp) {
  const Run* it = std::upper_bound(std::begin(runs), std::end(runs), cp,
                                   [](char32_t c, const Run& r) { return c < r.first; });
  if (it == std::begin(runs)) return nullptr;
  --it;
  return cp <= it->last && (cp - it->first) % it->stride == 0 ? it : nullptr;
}

// A binary search, so the table must be sorted by `from`.
template <std::size_t N>
const Expansion* expansionOf(const Expansion (&table)[N], char32_t cp) {
  const Expansion* it = std::lower_bound(std::begin(table), std::end(table), cp,
                                         [](const Expansion& e, char32_t c) { return e.from < c; });
  return it != std::end(table) && it->from == cp ? it : nullptr;
}

// U+00E9 takes the second branch: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// The code point that starts at `text[i]` and its length in bytes; 0 bytes when the
// sequence there is not well-formed (the caller keeps that one byte as it is).
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t n = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // Checked before the following bytes are read, so a sequence cut by the end of the text is never
  // read past it.
  if (n == 0 || i + n > text.size()) return 0;
  // Keeps the lead byte's payload bits: the mask is 0x1F for two bytes, 0x0F for three and 0x07
  // for four.
  cp = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // The bytes C1 81 would give 0x41, which is below the least value for two bytes, 0x80, and are
  // refused as overlong.
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

template <std::size_t R, std::size_t E>
std::string mapped(std::string_view text, const Run (&runs)[R], const Expansion (&expansions)[E]) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = decode(text, i, cp);
    if (n == 0) {
      // Steps over one byte only, so a well-formed character right after a stray byte is still
      // mapped.
      out.push_back(text[i++]);
      continue;
    }
    i += n;
    if (const Expansion* e = expansionOf(expansions, cp)) {
      for (char32_t to : e->to)
        if (to != 0) appendUtf8(out, to);
    } else if (const Run* r = runOf(runs, cp)) {
      // Signed arithmetic, because `delta` can be negative.
      appendUtf8(out, char32_t(std::int64_t(cp) + r->delta));
    } else {
      appendUtf8(out, cp);
    }
  }
  return out;
}

}  // namespace case_fold_detail

std::string caseFolded(std::string_view text) {
  return case_fold_detail::mapped(text, case_fold_detail::kFoldRuns, case_fold_detail::kFoldExpansions);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) { return caseFolded(a) == caseFolded(b); }

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return caseFolded(text).starts_with(caseFolded(prefix));
}

// The search runs over folded text, so a match may lie inside an expansion: "s" is found in "ß",
// which folds to "ss".
bool containsIgnoringCase(std::string_view text, std::string_view part) {
  return caseFolded(text).find(caseFolded(part)) != std::string::npos;
}

std::string upperCased(std::string_view text) {
  return case_fold_detail::mapped(text, case_fold_detail::kUpperRuns, case_fold_detail::kUpperExpansions);
}

// Uses the runs for membership only; their `delta` is not read here.
bool holdsLowerCaseLetter(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = case_fold_detail::decode(text, i, cp);
    if (n != 0 && case_fold_detail::runOf(case_fold_detail::kLowerLetterRuns, cp)) return true;
    i += n == 0 ? 1 : n;
  }
  return false;
}

}  // namespace foundation
