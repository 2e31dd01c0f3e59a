#pragma once
// Letter case of UTF-8 texts by Unicode's own data, for every comparison that ignores case
// and for fields that show what is typed in capitals. Texts are compared without regard to
// case by folding both (`caseFolded`) and comparing the results, so all such comparisons in
// the program agree: "É1" and "é1" are one bin, "ΟΔΟΣ 1" is found by "οδος" (final sigma),
// "STRASSE" by "straße". No character has a special meaning (".", "[" and "*" are only
// themselves). Bytes that are not well-formed UTF-8 (stray or cut bytes, overlong forms,
// surrogates) are kept as they are and match only themselves. Pure functions; any thread.

#include <string>
#include <string_view>

namespace foundation {

// `text` with Unicode's full case folding applied to each character.
std::string caseFolded(std::string_view text);
// Whole texts equal, ignoring case.
bool equalIgnoringCase(std::string_view a, std::string_view b);
// `text` begins with `prefix`, ignoring case (an empty prefix begins every text).
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);
// `text` holds `part`, ignoring case (an empty part is held by every text).
bool containsIgnoringCase(std::string_view text, std::string_view part);

// `text` with Unicode's full upper-case mapping applied ("é" gives "É", "ß" gives "SS").
std::string upperCased(std::string_view text);
// Whether `text` holds a lower-case letter (Unicode's category Ll).
bool holdsLowerCaseLetter(std::string_view text);

}  // namespace foundation
