/*
 * Converts text and loosely typed record values to numbers, Booleans and text, giving 0, false or
 * "(null)" where there is nothing to read. The text scanners hold the parsing rules; the JSON
 * overloads look at the value's kind and pass strings on to those scanners, so "12" converts alike
 * in a record and as plain text. The int forms go through the long long ones and then clamp, so
 * text beyond the range ends at the nearest limit. For a record member, a lookup that yields a
 * shared null feeds the text conversion.
 */
#include "platform/foundation/Values.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/foundation/Json.h"

namespace foundation {

namespace {
// The blanks a number's text may start with (the C locale's, as strtol skips them).
bool isNumberSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && isNumberSpace(t[i])) ++i;
  return i;
}
}  // namespace

long long longLongValue(std::string_view t) {
  size_t i = skipSpace(t, 0);
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  unsigned long long v = 0;
  bool overflow = false;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    // Tested before multiplying, so v * 10 + 9 cannot wrap. Once set, the flag stays set and the
    // remaining digits are only skipped; a value flagged here is already past both signed limits
    // after its next digit.
    if (v > (ULLONG_MAX - 9) / 10) overflow = true;
    if (!overflow) v = v * 10 + unsigned(t[i] - '0');
  }
  if (negative) {
    if (overflow || v > (unsigned long long)LLONG_MAX + 1) return LLONG_MIN;
    // The magnitude of LLONG_MIN is LLONG_MAX + 1, which has no positive long long form to negate,
    // so it is returned directly.
    return v == (unsigned long long)LLONG_MAX + 1 ? LLONG_MIN : -(long long)v;
  }
  if (overflow || v > (unsigned long long)LLONG_MAX) return LLONG_MAX;
  return (long long)v;
}

int intValue(std::string_view t) {
  long long v = longLongValue(t);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

double doubleValue(std::string_view t) {
  size_t start = skipSpace(t, 0), i = start;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // A lone sign or point, as in "-" or ".", counts no digits and gives 0; ".5" and "5." each count
  // one and are read.
  if (digits == 0) return 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    // The exponent is taken only when a digit follows, so "1e3" is 1000 while "2em" and "2e+" stop
    // before the e and give 2.
    if (j < t.size() && t[j] >= '0' && t[j] <= '9') {
      while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
      i = j;
    }
  }
  // strtod needs a terminated string, which a view does not promise. Passing only the scanned part
  // also keeps strtod from reading forms such as "0x10", "inf" or "nan".
  std::string number(t.substr(start, i - start));
  return std::strtod(number.c_str(), nullptr);
}

bool boolValue(std::string_view t) {
  size_t i = skipSpace(t, 0);
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  while (i < t.size() && t[i] == '0') ++i;
  // Nothing but zeros is false. "007" goes on to its 7 and is true, but "0.5" stops at the point
  // and is false.
  if (i >= t.size()) return false;
  char c = t[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

long long longLongValue(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The limits sit just inside long long's range of about 9.22e18, so 1e19 gives LLONG_MAX
    // instead of reaching a cast with no defined result.
    if (d >= 9.2e18) return LLONG_MAX;
    if (d <= -9.2e18) return LLONG_MIN;
    return (long long)d;
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) return longLongValue(std::string_view(v.get_ref<const std::string&>()));
  return 0;
}

int intValue(const nlohmann::json& v) {
  if (v.is_string()) return intValue(std::string_view(v.get_ref<const std::string&>()));
  long long x = longLongValue(v);
  if (x > INT_MAX) return INT_MAX;
  if (x < INT_MIN) return INT_MIN;
  return int(x);
}

double doubleValue(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) return doubleValue(std::string_view(v.get_ref<const std::string&>()));
  return 0;
}

bool boolValue(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0;
  if (v.is_string()) return boolValue(std::string_view(v.get_ref<const std::string&>()));
  return false;
}

std::string shortestDouble(double v) {
  char buf[64];
  // to_chars writes no terminating zero, so the text ends at r.ptr. 4.0 comes out as "4", without
  // a point.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string formatDouble(double v, int decimals) {
  // The largest double has 309 digits before the point, which leaves room for about 200 decimals;
  // snprintf cuts longer text.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string textValue(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "(null)";
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "1" : "0";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.get<long long>());
    // Kept apart from the signed case so that integers above LLONG_MAX print in full.
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.get<unsigned long long>());
    case nlohmann::json::value_t::number_float:
      return shortestDouble(v.get<double>());
    default:
      // Writing out recurses once per level: a value deeper than any reader lets in (built
      // by hand) is not written.
      if (jsonValueDepth(v, kMaxJsonDepth) > kMaxJsonDepth) return "(nested too deep)";
      return compactJson(v);
  }
}

const nlohmann::json& valueForKey(const nlohmann::json& v, std::string_view key) {
  // Static because the function returns a reference, which must outlive the call. A found member
  // is instead a reference into `v` and lasts only as long as that member does.
  static const nlohmann::json kNull;
  if (!v.is_object()) return kNull;
  auto it = v.find(key);
  return it == v.end() ? kNull : *it;
}

std::string textForKey(const nlohmann::json& v, std::string_view key) {
  return textValue(valueForKey(v, key));
}

}  // namespace foundation
