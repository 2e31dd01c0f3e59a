/*
 * Runs lowercased over a table of byte strings and compares each result byte for byte, covering
 * ASCII, accented Latin, Cyrillic and malformed UTF-8.
 */
#include "platform/ui/Text.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(TextTest, LowercasedFoldsEveryAlphabetAndKeepsBytesThatAreNotUtf8) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // Literals such as "A\xFF" "B\xC3" are split because a hex escape would swallow a following hex
  // digit.
  const Case cases[] = {
      {"ascii", "Harbor OUTFITTERS 12", "harbor outfitters 12"},
      {"latin", "\xC3\x89PICERIE \xC3\x89t\xC3\xA9", "\xC3\xA9picerie \xC3\xA9t\xC3\xA9"},
      {"cyrillic", "\xD0\x90\xD0\x91", "\xD0\xB0\xD0\xB1"},
      {"stray and cut bytes", std::string("A\xFF" "B\xC3", 4), std::string("a\xFF" "b\xC3", 4)},
      {"overlong form", std::string("\xC0\xC1" "A", 3), std::string("\xC0\xC1" "a", 3)},
      {"surrogate", "\xED\xA0\x80Z", "\xED\xA0\x80z"},
      {"four bytes", "\xF0\x9F\x98\x80X", "\xF0\x9F\x98\x80x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lowercased(c.in), c.out);
  }
}

}  // namespace
}  // namespace ui
