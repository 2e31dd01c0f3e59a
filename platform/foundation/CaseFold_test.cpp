/*
 * Checks folding, the comparisons built on it, upper-casing and the search for lower-case letters
 * against expected bytes written out by hand. The two table tests loop over named rows, and the
 * trace puts the row's name into a failure's message. The comparison test calls its functions
 * directly with literal pairs.
 */
#include "platform/foundation/CaseFold.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

// Expected forms are Unicode's own (CaseFolding.txt, SpecialCasing.txt), written by hand.
TEST(CaseFold, FoldsEveryScriptFullyAndKeepsBytesThatAreNotUtf8) {
  struct Case {
    const char* name;
    std::string in, folded;
  };
  // A literal is split where the next character is a hex digit, as in "\x9F" "e", because a hex
  // escape takes in every hex digit that follows it. The surrogate row's ED A0 80 decodes to
  // 0xD800 and is refused, so its three bytes are copied one by one and only the Z after them is
  // folded.
  const Case cases[] = {
      {"ascii", "Harbor OUTFITTERS 12", "harbor outfitters 12"},
      {"latin", "\xC3\x89PICERIE \xC3\x89t\xC3\xA9", "\xC3\xA9picerie \xC3\xA9t\xC3\xA9"},  // ÉPICERIE Été
      {"cyrillic", "\xD0\x90\xD0\x91", "\xD0\xB0\xD0\xB1"},
      {"greek capitals", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},  // ΟΔΟΣ
      {"final sigma", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},    // οδος
      {"sharp s expands", "Stra\xC3\x9F" "e", "strasse"},
      {"capital sharp s", "\xE1\xBA\x9E", "ss"},
      {"long s and kelvin", "\xC5\xBF\xE2\x84\xAA", "sk"},
      {"ligature", "\xEF\xAC\x81", "fi"},
      {"stray and cut bytes", std::string("A\xFF" "B\xC3", 4), std::string("a\xFF" "b\xC3", 4)},
      {"overlong form", std::string("\xC0\xC1" "A", 3), std::string("\xC0\xC1" "a", 3)},
      {"surrogate", "\xED\xA0\x80Z", "\xED\xA0\x80z"},
      {"four bytes", "\xF0\x9F\x98\x80X\xF0\x90\x90\x80", "\xF0\x9F\x98\x80x\xF0\x90\x90\xA8"},  // 😀 X 𐐀
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(caseFolded(c.in), c.folded);
  }
}

TEST(CaseFold, ComparisonsIgnoreCaseAndTakeNoCharacterAsAPattern) {
  EXPECT_TRUE(equalIgnoringCase("\xC3\xA9" "1", "\xC3\x89" "1"));  // é1, É1
  EXPECT_TRUE(equalIgnoringCase("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"));
  // Would be equal if the dot stood for any character.
  EXPECT_FALSE(equalIgnoringCase("A.1", "AB1"));
  EXPECT_FALSE(equalIgnoringCase("e1", "\xC3\xA9" "1"));  // an accent is not case
  EXPECT_TRUE(startsWithIgnoringCase("[Hi] High", "[hI] "));
  EXPECT_TRUE(startsWithIgnoringCase("anything", ""));
  EXPECT_FALSE(startsWithIgnoringCase("[H] High", "[.] "));
  // The capital sigma and the final one both fold to CF 83, so the two spellings meet.
  EXPECT_TRUE(containsIgnoringCase("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 1", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"));
  // Both sides fold to "strasse", though the part has one letter fewer than the word it finds.
  EXPECT_TRUE(containsIgnoringCase("STRASSE 4", "stra\xC3\x9F" "e"));
  EXPECT_FALSE(containsIgnoringCase("abc", "a*"));
}

// Having a capital and being a lower-case letter are separate questions here: ĸ stays as it is yet
// counts as lower-case, while ⓐ changes yet does not count.
TEST(CaseFold, UpperCasesFullyAndFindsLowerCaseLetters) {
  struct Case {
    const char* name;
    std::string in, upper;
    bool holdsLower;
  };
  const Case cases[] = {
      {"ascii", "ab-1 #z", "AB-1 #Z", true},
      {"capitals and signs", "AB 12 -_#()&/%", "AB 12 -_#()&/%", false},
      {"accent", "\xC3\xA9", "\xC3\x89", true},                  // é → É
      {"final sigma", "\xCF\x82", "\xCE\xA3", true},             // ς → Σ
      {"sharp s", "\xC3\x9F", "SS", true},                       // ß → SS
      {"dotless i", "\xC4\xB1", "I", true},                      // ı → I
      {"ligature", "\xEF\xAC\x81", "FI", true},                  // ﬁ → FI
      {"lower letter without a capital", "\xC4\xB8", "\xC4\xB8", true},  // ĸ
      {"circled letter is no letter", "\xE2\x93\x90", "\xE2\x92\xB6", false},  // ⓐ (So) → Ⓐ
      {"cut byte", std::string("a\xC3", 2), std::string("A\xC3", 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(upperCased(c.in), c.upper);
    // Asked of the input, not of the upper-cased result.
    EXPECT_EQ(holdsLowerCaseLetter(c.in), c.holdsLower);
  }
}

}  // namespace
}  // namespace foundation
