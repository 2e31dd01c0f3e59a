/*
 * Turns loosely typed JSON values into checked text, or into nullopt when a value does not have
 * the form asked for. Decimal amounts share one path: `decimalForm` judges a text, `amountOf`
 * reads it and applies range and sign, and `moneyText`, `quantityText`, `stockText` and
 * `discountRateText` each choose how the result is written. Codes, ids, dates, phones and names
 * are instead walked byte by byte and returned unchanged. The type of a value is tested before
 * `get_ref`, which throws on a mismatch. The functions keep no state between calls.
 */
#include "app/core/ServerValues.h"

#include <cmath>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/foundation/Json.h"
#include "platform/foundation/Values.h"

namespace orvo::server_values {

namespace {

// The longest decimal text taken, and the most decimals: room for any amount up to
// `kLargestAmount` with its cents and more, but not for a text of hundreds of digits.
constexpr size_t kLongestDecimal = 24;
constexpr size_t kMostDecimals = 8;

// Digits with at most one point between digits, after an optional minus; at most
// `kLongestDecimal` characters and `kMostDecimals` decimals.
bool decimalForm(const std::string& s) {
  if (s.size() > kLongestDecimal) return false;
  const size_t pointAt = s.find('.');
  // Counts the characters after the first point: "0.123456789" has 11 - 1 - 1 = 9 and is refused.
  // A second point is counted as a decimal here and left for the loop to refuse.
  if (pointAt != std::string::npos && s.size() - pointAt - 1 > kMostDecimals) return false;
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  size_t digits = 0, point = 0;
  // Ties each point to a digit before it, and the end of the text to a digit, so ".5", "5." and
  // "1..0" all fail.
  bool lastWasDigit = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      lastWasDigit = true;
    } else if (c == '.' && lastWasDigit && point == 0) {
      ++point;
      lastWasDigit = false;
    } else {
      return false;
    }
  }
  return digits > 0 && lastWasDigit;
}

// `decimalForm` has to run before `from_chars`, whose result is not looked at: it stops quietly at
// the first character it can't read, so "12abc" would come out as 12.
std::optional<double> amountOf(const nlohmann::json& v, bool allowNegative) {
  double d = 0;
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (!decimalForm(s)) return std::nullopt;
    // The form allows nothing but digits, a minus and one point: read as written, whatever
    // the locale's decimal point (and several times faster than strtod, once per price of
    // every row of an answer).
    std::from_chars(s.data(), s.data() + s.size(), d);
  } else if (v.is_number()) {
    // Takes signed, unsigned and floating values. A Boolean is no number to the JSON library, so
    // `true` ends in the branch below instead of becoming 1.
    d = v.get<double>();
  } else {
    return std::nullopt;
  }
  // The finite test is needed for NaN, which compares false with everything and would slip past
  // the limit.
  if (!std::isfinite(d) || std::fabs(d) > kLargestAmount) return std::nullopt;
  // -0.0 is not less than 0, so a negative zero passes here even when negatives are refused.
  if (d < 0 && !allowNegative) return std::nullopt;
  return d + 0.0;  // a zero is never negative
}

// A text as sent, but a zero without its minus ("-0" and "-0.00" are no negative amount).
std::string keptText(const nlohmann::json& v, double d) {
  const std::string& s = v.get_ref<const std::string&>();
  // The condition covers the whole `&&` chain: "-0.00" reads as 0 and becomes "0.00", while
  // "-3.50" keeps its minus. `v` must be a text that `amountOf` accepted, which guarantees a digit
  // after the minus.
  return d == 0 && !s.empty() && s[0] == '-' ? s.substr(1) : s;
}

// Writes `v` as compact JSON into `out`, stopping once `out` holds more than `limit`
// characters. Each level nested adds a character first, so the walk never goes deeper than
// `limit`, whatever the value's depth.
void writeBrief(const nlohmann::json& v, std::string& out, size_t limit) {
  // Ends the recursion: with a limit of 48, directly nested arrays have written 49 brackets when
  // the 50th call returns here.
  if (out.size() > limit) return;
  auto scalar = [&](const nlohmann::json& s) {
    out += foundation::compactJson(s);
  };
  // Cuts a long text before it is quoted and escaped, so a text of a megabyte costs no more than
  // one of `limit` + 1 bytes.
  auto text = [&](const std::string& s) { scalar(nlohmann::json(s.substr(0, limit + 1))); };
  if (v.is_object()) {
    out += '{';
    for (auto it = v.begin(); it != v.end() && out.size() <= limit; ++it) {
      if (it != v.begin()) out += ',';
      text(it.key());
      out += ':';
      writeBrief(it.value(), out, limit);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    // Stops between elements, not inside one: for 0, 1, 2 and so on with a limit of 48, the text
    // has 47 characters after 18 and 50 after 19, and the loop ends.
    for (auto it = v.begin(); it != v.end() && out.size() <= limit; ++it) {
      if (it != v.begin()) out += ',';
      writeBrief(*it, out, limit);
    }
    // Added even when the limit is passed, once per open level, so `out` can end well beyond
    // `limit`; the caller has to cut it.
    out += ']';
  } else if (v.is_string()) {
    text(v.get_ref<const std::string&>());
  } else {
    scalar(v);
  }
}

}  // namespace

bool amountForm(const nlohmann::json& v, bool allowNegative) {
  // A text of at most twelve digits before its point is at most `kLargestAmount` whatever its
  // decimals, and negative only with a digit other than 0: known without reading it as a
  // number (this runs for each price of every row of an answer). Longer ones are read.
  if (const auto* s = v.get_ptr<const std::string*>()) {
    if (!decimalForm(*s)) return false;
    const bool minus = !s->empty() && s->front() == '-';
    // Without a point `find` gives `npos`, the largest `size_t`, and the minimum turns that into
    // the end of the text.
    const size_t point = std::min(s->find('.'), s->size());
    const size_t firstDigit = s->find_first_not_of('0', minus ? 1 : 0);
    // Counts whole digits without leading zeros. "000.5" has its first other character at the
    // point, so 0; "0001000000000000" has 16 - 3 = 13 and goes on to `amountOf`, which accepts it
    // as exactly the limit.
    const size_t wholeDigits = firstDigit == std::string::npos || firstDigit >= point ? 0 : point - firstDigit;
    // When negatives are refused, a text with a minus passes only if nothing but zeros and a point
    // follow: "-0.00" does, "-0.01" does not. The search starts at 1 to step over the minus.
    if (wholeDigits <= 12) return allowNegative || !minus || s->find_first_not_of("0.", 1) == std::string::npos;
  }
  return amountOf(v, allowNegative).has_value();
}

std::optional<std::string> moneyText(const nlohmann::json& v, bool allowNegative) {
  auto d = amountOf(v, allowNegative);
  if (!d) return std::nullopt;
  // A text keeps its own decimals ("7.875" stays so); only a JSON number is brought to two, 7.5
  // giving "7.50".
  if (v.is_string()) return keptText(v, *d);
  return foundation::formatDouble(*d, 2);
}

std::optional<std::string> quantityText(const nlohmann::json& v) {
  auto d = amountOf(v, false);
  if (!d) return std::nullopt;
  if (v.is_string()) return keptText(v, *d);
  // Integers are written from the JSON value itself, without the detour through a double; only
  // fractions use `textValue`.
  if (v.is_number_integer()) return foundation::compactJson(v);
  return foundation::textValue(*d);
}

std::optional<std::string> countText(const nlohmann::json& v) {
  // The unsigned test comes first because reading 2^64-1 as `long long` would give -1 and refuse
  // it for the wrong reason; the limit below refuses it.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<long long>() >= 0)) {
    if (v.get<double>() > kLargestAmount) return std::nullopt;
    return foundation::compactJson(v);
  }
  // A whole number written as a fraction (6.0) is that number.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The range test also protects the cast on the next line, which is undefined for a double that
    // `long long` can't hold. 6.5 differs from its floor and is refused.
    if (!std::isfinite(d) || d < 0 || d > kLargestAmount || d != std::floor(d)) return std::nullopt;
    return std::to_string(static_cast<long long>(d));
  }
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  // Twelve digits are at most 999999999999, below `kLargestAmount`, so a text needs no conversion.
  // The limit counts leading zeros too, and they are kept: "000" stays "000".
  if (s.empty() || s.size() > 12) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return s;
}

std::optional<std::string> orderNumberText(const nlohmann::json& v) {
  // The signed reading turns an unsigned value above the `long long` range negative, so it is
  // refused too. What remains has at most 19 digits and fits `kLongestNumber`.
  if (v.is_number_integer()) return v.get<long long>() > 0 ? std::optional<std::string>(foundation::compactJson(v)) : std::nullopt;
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > kLongestNumber) return std::nullopt;
  // Letters of a prefix, a separator, digits, then separated groups of letters or digits:
  // "10001", "SO-10001", "SO10001", "10001-2". Not "1e400", "12.3.4", "False".
  size_t i = 0;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto separator = [](char c) { return c == '-' || c == '_'; };
  while (i < s.size() && letter(s[i])) ++i;
  // A separator is skipped only after letters, so "-10001" stops at its minus and fails for want
  // of digits.
  if (i > 0 && i < s.size() && separator(s[i])) ++i;
  const size_t digitsStart = i;
  bool nonZero = false;
  for (; i < s.size() && digit(s[i]); ++i)
    if (s[i] != '0') nonZero = true;
  if (i == digitsStart) return std::nullopt;
  // Each round takes one separator and one non-empty group: "10001-2" passes, "10001-" has an
  // empty group, and "1e400" fails because 'e' is no separator.
  while (i < s.size()) {
    if (!separator(s[i++])) return std::nullopt;
    const size_t group = i;
    for (; i < s.size() && (digit(s[i]) || letter(s[i])); ++i)
      if (digit(s[i]) && s[i] != '0') nonZero = true;
    if (i == group) return std::nullopt;
  }
  // A digit other than 0 in any group will do: "SO-0-1" passes, "000" and "0-A" do not.
  if (!nonZero) return std::nullopt;
  return s;
}

std::optional<std::string> orderNumberListText(const nlohmann::json& v) {
  if (!v.is_string()) return orderNumberText(v);
  const std::string& s = v.get_ref<const std::string&>();
  size_t start = 0;
  while (true) {
    const size_t comma = s.find(',', start);
    // Wraps each piece as JSON to hold it to the rule for a single number. An empty piece fails,
    // so a leading, trailing or doubled comma refuses the whole list, and blanks are not trimmed.
    if (!orderNumberText(nlohmann::json(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start))))
      return std::nullopt;
    if (comma == std::string::npos) return s;
    start = comma + 1;
  }
}

std::optional<std::string> stockText(const nlohmann::json& v) {
  // An empty text means "absent" and nullopt means "refused"; callers must test the optional
  // before its content.
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return std::string();
  auto d = amountOf(v, true);
  if (!d) return std::nullopt;
  if (v.is_string()) return keptText(v, *d);
  if (v.is_number_integer()) return foundation::compactJson(v);
  return foundation::textValue(*d);
}

std::optional<std::string> bookingLimitText(const nlohmann::json& v) {
  if (v.is_null()) return std::string("False");
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "False") return s;
    const size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
    // The limit of 12 includes the minus, so a negative text has at most 11 digits. A lone "-" is
    // refused because nothing follows `start`.
    if (s.size() == start || s.size() > 12) return std::nullopt;
    for (size_t i = start; i < s.size(); ++i)
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
    return s;
  }
  // Compared without taking the absolute value: neither 2^64-1 read as -1 nor the smallest
  // long long (whose absolute value does not exist) passes.
  constexpr auto largest = static_cast<long long>(kLargestAmount);
  const bool inRange = v.is_number_unsigned()
                           ? v.get<unsigned long long>() <= static_cast<unsigned long long>(largest)
                           : v.is_number_integer() && v.get<long long>() >= -largest && v.get<long long>() <= largest;
  if (inRange) return foundation::compactJson(v);
  return std::nullopt;
}

std::optional<std::string> idText(const nlohmann::json& v) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<long long>() >= 0)) return foundation::compactJson(v);
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > 64 || s == "True" || s == "False" || s == "null") return std::nullopt;
  bool visible = false;
  // Read as unsigned, so the bytes of UTF-8 letters, 0x80 and up, are not taken for negative
  // values below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (c != ' ') visible = true;
  }
  if (!visible) return std::nullopt;
  return s;
}

std::string shown(const nlohmann::json& v) {
  if (v.is_null()) return "missing";  // never "null", which reads as "(null)" in a message
  // Up to 48 bytes are gathered but only 40 shown, so a size above 40 tells that something was
  // cut.
  std::string s;
  if (v.is_string())
    s = v.get_ref<const std::string&>().substr(0, 48);
  else
    writeBrief(v, s, 48);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  if (s.size() > 40) {
    // UTF-8 continuation bytes have the form 10xxxxxx. For a two-byte character at 39 and 40,
    // `cut` moves back to 39 and the character is dropped whole.
    size_t cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    s = s.substr(0, cut) + "...";
  }
  // Only a text is quoted, so the text "77" and the number 77 look different in a message.
  if (v.is_string()) return "\"" + s + "\"";
  return s;
}

}  // namespace orvo::server_values

namespace orvo::server_values {

namespace {

bool controlCharacter(unsigned char c) { return c < 0x20 || c == 0x7f; }

// True for an empty text too; tabs do not count as blanks.
bool onlyBlanks(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

bool nonNegativeInteger(const nlohmann::json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<long long>() >= 0);
}

}  // namespace

std::optional<std::string> codeText(const nlohmann::json& v) {
  if (nonNegativeInteger(v)) return foundation::compactJson(v);
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  // The empty test must stay ahead of `front()` below, which is undefined on an empty text.
  if (s.empty() || s.size() > kLongestCode || onlyBlanks(s)) return std::nullopt;
  if (s == "True" || s == "False" || s == "null" || s == "(null)") return std::nullopt;
  // JSON text of a list or a record ("[\"C1003\"]") names no code.
  if (s.front() == '[' || s.front() == '{') return std::nullopt;
  for (unsigned char c : s)
    if (controlCharacter(c)) return std::nullopt;
  return s;
}

std::optional<std::string> plainText(const nlohmann::json& v) {
  // Unlike `codeText`, this takes negative integers, and an empty text passes below.
  if (v.is_number_integer() || v.is_number_unsigned()) return foundation::compactJson(v);
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() > kLongestText) return std::nullopt;
  for (unsigned char c : s)
    if (controlCharacter(c) && c != '\n' && c != '\r' && c != '\t') return std::nullopt;
  return s;
}

std::optional<std::string> priceLevelText(const nlohmann::json& v) {
  // Below 1000 matches the three digits allowed to a text.
  if (nonNegativeInteger(v)) return v.get<unsigned long long>() < 1000 ? std::optional<std::string>(foundation::compactJson(v)) : std::nullopt;
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || s == " ") return s;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // Either all digits or all letters: "007" and "AUTO" pass unchanged, "A1" is neither.
  const bool digits = s.size() <= 3 && std::all_of(s.begin(), s.end(), digit);
  const bool word = s.size() <= 10 && std::all_of(s.begin(), s.end(), letter);
  if (!digits && !word) return std::nullopt;
  return s;
}

double discountRateOf(const nlohmann::json& v) {
  const auto text = discountRateText(v);
  // A refused value and a true rate of 0 both give 0.0; only `discountRateText` tells them apart.
  return text ? std::strtod(text->c_str(), nullptr) + 0.0 : 0.0;
}

bool discountRateReadable(double rate) {
  return std::isfinite(rate) && rate >= 0 && rate <= kLargestDiscountRate;
}

std::optional<std::string> discountRateText(const nlohmann::json& v) {
  if (v.is_string() && v.get_ref<const std::string&>().empty()) return std::string("0");
  if (v.is_string() && v.get_ref<const std::string&>().size() > 20) return std::nullopt;
  // Negatives are let through here so that `discountRateReadable` alone decides the range: -2 is
  // read, then refused there.
  auto d = amountOf(v, true);
  if (!d || !discountRateReadable(*d)) return std::nullopt;
  return foundation::shortestDouble(*d);
}

std::optional<std::string> dateText(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty()) return s;
  // The exact length makes every index below valid, and the digit check then keeps `std::stoi`
  // from throwing.
  if (s.size() != 10 || s[2] != '/' || s[5] != '/') return std::nullopt;
  for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  const int month = std::stoi(s.substr(0, 2));
  const int day = std::stoi(s.substr(3, 2));
  const int year = std::stoi(s.substr(6, 4));
  // The month must be checked before it indexes `kDays`.
  if (year < 1 || month < 1 || month > 12 || day < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // For "02/29/2024" this is 28 + 1 = 29 and the day passes; for 2023 it stays 28. 2000 is a leap
  // year, 1900 is not.
  const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > last) return std::nullopt;
  return s;
}

std::optional<std::string> phoneText(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() > kLongestPhone) return std::nullopt;
  if (s.empty()) return s;
  for (unsigned char c : s)
    if (controlCharacter(c)) return std::nullopt;
  if (s.front() == '[' || s.front() == '{') return std::nullopt;
  if (s == "(null)" || s == "null" || s == "True" || s == "False") return std::nullopt;
  // A number written in its exponent form ("1e+300", "5E38"): a figure, not a phone.
  const size_t e = s.find_first_of("eE");
  // Needs something on both sides of the first 'e'. In "1e+300" both "1" and "+300" read as
  // figures, so it is refused; in "555-0101 ext 4455" the part before the 'e' holds a dash, so it
  // stays.
  if (e != std::string::npos && e > 0 && e + 1 < s.size()) {
    const auto digits = [&](size_t from, size_t to, bool sign, bool point) {
      if (sign && from < to && (s[from] == '+' || s[from] == '-')) ++from;
      // A sign alone is no figure, so "1e+" is not taken for an exponent form.
      if (from >= to) return false;
      for (size_t i = from; i < to; ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (point && s[i] == '.'))) return false;
      return true;
    };
    if (digits(0, e, true, true) && digits(e + 1, s.size(), true, false)) return std::nullopt;
  }
  return s;
}

std::optional<std::string> fileNameText(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > 255 || s[0] == '.' || onlyBlanks(s)) return std::nullopt;
  for (unsigned char c : s)
    if (controlCharacter(c) || c == '/' || c == '\\') return std::nullopt;
  return s;
}

std::string urlPathEscaped(const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  // Unsigned, because a negative `char` would index outside `kHex`. A blank (0x20) becomes "%20"
  // and '/' "%2F", so the name stays one segment. '%' is escaped as well, so a name must pass
  // through only once: "%20" would turn into "%2520".
  for (unsigned char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> versionText(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  // With no point at either end and no two together, every group holds at least one digit once the
  // loop has passed.
  if (s.empty() || s.size() > 20 || s.front() == '.' || s.back() == '.' || s.find("..") != std::string::npos)
    return std::nullopt;
  for (char c : s)
    if ((c < '0' || c > '9') && c != '.') return std::nullopt;
  return s;
}

std::string kindOf(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "missing";
    case nlohmann::json::value_t::array: return "a list";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::boolean: return "a Boolean";
    case nlohmann::json::value_t::string: return "a text";
    // Signed, unsigned and floating numbers end here, and so would the library's binary and
    // discarded kinds.
    default: return "a number";
  }
}

}  // namespace orvo::server_values
