/*
 * Checks the fields of a request against the form their keys call for and returns one message for
 * each problem found. A table maps lower-case keys to kinds, and each kind has a small test of its
 * text. Checker picks the test by key; for fields that hold JSON it parses the text and walks the
 * members, which come back through the same key lookup. Messages gather in one list, so a bad
 * field does not stop the check of the next.
 */
#include "testing/backoffice/FieldForms.h"

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

namespace backoffice {

namespace field_forms {

// A kind needs entries in `kinds` and a case in `Checker::text`; a key without a kind is treated
// as free text.
enum class Kind { Code, PriceLevel, Rate, Date, Phone, FileName, Items, CodeList };

// Keys of fields and of the members inside JSON fields, compared without regard to case.
const std::map<std::string, Kind>& kinds() {
  // Keys must be written in lower case here, since lookups pass them through `lower` first. The
  // map is built once, on first use.
  static const std::map<std::string, Kind> k = {
      {"customercode", Kind::Code},   {"customerid", Kind::Code},      {"store", Kind::Code},
      {"storeid", Kind::Code},        {"storecode", Kind::Code},       {"divisioncode", Kind::Code},
      {"divcode", Kind::Code},        {"warehousecode", Kind::Code},   {"wh", Kind::Code},
      {"ordertype", Kind::Code},      {"itemcode", Kind::Code},        {"barcode", Kind::Code},
      {"style", Kind::Code},          {"color", Kind::Code},           {"sizecode", Kind::Code},
      {"bundle", Kind::Code},         {"accountid", Kind::Code},       {"term", Kind::Code},
      {"paymentcode", Kind::Code},    {"shipvia", Kind::Code},         {"loginid", Kind::Code},
      {"loginuser", Kind::Code},      {"editordernum", Kind::Code},    {"ordernumber", Kind::Code},
      {"ordernum", Kind::Code},       {"pdupnum", Kind::Code},         {"code", Kind::Code},
      {"pricelevel", Kind::PriceLevel}, {"orderdiscountrate", Kind::Rate},
      {"canceldate", Kind::Date},     {"shipdate", Kind::Date},        {"phone1", Kind::Phone},
      {"printfilename", Kind::FileName},
      {"orderitems", Kind::Items},    {"editorderitems", Kind::Items}, {"jsonsohinfo", Kind::Items},
      {"newsoinfo", Kind::Items},     {"jsonitemsforrealtime", Kind::Items}, {"orderlist", Kind::Items},
      {"jsonpickno", Kind::CodeList},
  };
  return k;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool digits(const std::string& s) {
  // Empty text is not digits; `rateForm` relies on this to refuse ".5" and "5.".
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool control(const std::string& s) {
  // `unsigned char` matters: where plain char is signed, the bytes of accented UTF-8 letters would
  // be negative and count as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// "" is "none" for every kind: a field the application has no value for.
bool codeForm(const std::string& s) {
  if (s.empty()) return true;
  // Blanks alone are refused, unlike the empty text above.
  if (s.size() > 64 || control(s) || s.find_first_not_of(' ') == std::string::npos) return false;
  // These are the texts a Boolean, a list or an object leaves when it is put where a code belongs.
  // The words match only in this exact case.
  return s != "True" && s != "False" && s.front() != '[' && s.front() != '{';
}

bool priceLevelForm(const std::string& s) {
  if (s.empty() || s == " ") return true;
  // Either a number of up to 3 digits or a word of up to 10 letters. "1e400" mixes the two and
  // fails at its first character in the loop.
  if (digits(s)) return s.size() <= 3;
  if (s.size() > 10) return false;
  for (char c : s)
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  return true;
}

bool rateForm(const std::string& s) {
  if (s.empty()) return true;
  size_t point = s.find('.');
  const std::string whole = s.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : s.substr(point + 1);
  // A sign fails the digit test, so "-50.000000" is refused. The limit of three whole digits must
  // come before `stod`, which throws on a number too large for a double, such as 309 nines.
  if (!digits(whole) || (point != std::string::npos && !digits(fraction)) || whole.size() > 3) return false;
  return std::stod(s) <= 100;
}

bool dateForm(const std::string& s) {
  if (s.empty()) return true;
  if (s.size() != 10 || s[2] != '/' || s[5] != '/') return false;
  // The digit tests come first because `stoi` throws on text without a number and would accept
  // signs.
  if (!digits(s.substr(0, 2)) || !digits(s.substr(3, 2)) || !digits(s.substr(6, 4))) return false;
  const int m = std::stoi(s.substr(0, 2)), d = std::stoi(s.substr(3, 2)), y = std::stoi(s.substr(6, 4));
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes `days`; a month of 13 would read past the table.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > days[m - 1]) return false;
  // The table allows 29 days in February, so leap years are settled here: 02/29/2024 and
  // 02/29/2000 pass, 02/29/2023 and 02/29/1900 do not.
  return !(m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0));
}

// What a person types as a telephone number is theirs (new-customer forms take it as it
// is); what no one types is a list, an object, a line break or a number's exponent form.
bool phoneForm(const std::string& s) {
  if (s.empty()) return true;
  if (s.size() > 32 || control(s) || s.front() == '[' || s.front() == '{') return false;
  // An "e" counts as an exponent only right after a digit and when the whole text could be a
  // number. "1e+300" is refused, while "555-0100 ext 5" passes.
  const size_t e = s.find_first_of("eE");
  return !(e != std::string::npos && e > 0 && std::isdigit(static_cast<unsigned char>(s[e - 1])) &&
           s.find_first_not_of("0123456789.eE+-") == std::string::npos);
}

bool fileNameForm(const std::string& s) {
  if (s.empty()) return true;
  return s.size() <= 255 && !control(s) && s.find('/') == std::string::npos && s.find('\\') == std::string::npos &&
         s.front() != '.';
}

// A value no field may carry: the text of a missing value, or of a number past a double.
bool sentinel(const std::string& s) {
  const std::string l = lower(s);
  return s == "(null)" || l == "inf" || l == "-inf" || l == "nan" || l == "infinity";
}

// Holds a reference to the caller's list, which must outlive it. `text` and `walk` call each
// other, so JSON text inside a member with an Items key is checked as well.
struct Checker {
  std::vector<std::string>& out;

  void fail(const std::string& where, const std::string& what, const std::string& value) {
    // Long values are cut to 40 characters and control characters below 0x20 become blanks, so a
    // message stays short and on one line: "C10\n03" is shown as "C10 03".
    std::string shown = value.size() > 40 ? value.substr(0, 40) + "..." : value;
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    out.push_back(where + ": " + what + " \"" + shown + "\"");
  }

  // `key` selects the test, while `where` is only the path shown in the message.
  void text(const std::string& where, const std::string& key, const std::string& value) {
    auto it = kinds().find(lower(key));
    if (it == kinds().end()) {
      if (sentinel(value)) fail(where, "no value", value);
      return;
    }
    switch (it->second) {
      case Kind::Code:
        // "(null)" has the shape of a code, so `codeForm` alone would let it pass.
        if (!codeForm(value) || sentinel(value)) fail(where, "not a code", value);
        break;
      case Kind::PriceLevel:
        if (!priceLevelForm(value)) fail(where, "not a price level", value);
        break;
      case Kind::Rate:
        if (!rateForm(value)) fail(where, "not a discount rate", value);
        break;
      case Kind::Date:
        if (!dateForm(value)) fail(where, "not a date", value);
        break;
      case Kind::Phone:
        if (!phoneForm(value)) fail(where, "not a phone number", value);
        break;
      case Kind::FileName:
        if (!fileNameForm(value)) fail(where, "not a file name", value);
        break;
      case Kind::Items: {
        // The plain word "RealTimeSO" is accepted in place of a list and must be let through
        // before the parse, which would refuse it.
        if (value.empty() || value == "RealTimeSO") return;
        auto j = nlohmann::json::parse(value, nullptr, false);
        if (j.is_discarded()) {
          fail(where, "not JSON", value);
          return;
        }
        walk(where, j, 0);
        break;
      }
      case Kind::CodeList: {
        // A JSON list of codes (the pick tickets to pick).
        auto j = nlohmann::json::parse(value, nullptr, false);
        // Text that does not parse is not an array either, so a bare P26103 fails here.
        if (!j.is_array()) {
          fail(where, "not a list of codes", value);
          return;
        }
        // The string test comes first because `get_ref` throws on other types. Empty entries need
        // their own test, as `codeForm` accepts empty text.
        for (const auto& e : j)
          if (!e.is_string() || e.get_ref<const std::string&>().empty() || !codeForm(e.get<std::string>()) ||
              sentinel(e.get<std::string>()))
            fail(where, "not a list of codes", e.dump());
        break;
      }
    }
  }

  // The members of a JSON field, by their keys; a nested list or object may not stand
  // where a key's text belongs.
  void walk(const std::string& where, const nlohmann::json& j, int depth) {
    // Bounds the recursion: the value handed in by `text` has depth 0, and what lies below depth
    // 16 is reported rather than walked.
    if (depth > 16) {
      fail(where, "nested too deep", "");
      return;
    }
    if (j.is_array()) {
      for (const auto& e : j) walk(where, e, depth + 1);
      return;
    }
    if (!j.is_object()) return;
    for (auto it = j.begin(); it != j.end(); ++it) {
      // The path grows with each key, as in "orderitems.Barcode"; array positions are not shown.
      const std::string inner = where + "." + it.key();
      const bool known = kinds().count(lower(it.key())) > 0;
      if (it->is_string()) {
        text(inner, it.key(), it->get<std::string>());
      } else if (it->is_object() || it->is_array()) {
        // Only keys of kind Items may hold a list or object directly. `{"Style":["TS100"]}` is
        // reported at Style and not walked further.
        if (known && kinds().at(lower(it.key())) != Kind::Items)
          fail(inner, "a nested value for a key's text", it->dump().substr(0, 40));
        else
          walk(inner, *it, depth + 1);
      } else if (it->is_number_float() && known) {
        const double d = it->get<double>();
        // NaN is unequal to itself, which `!(d == d)` catches; the bounds catch infinities. Whole
        // numbers do not reach this branch.
        if (!(d == d) || d > 1e15 || d < -1e15) fail(inner, "not a number of its form", it->dump());
      } else if (it->is_boolean() && known) {
        fail(inner, "a Boolean for a key's text", it->dump());
      }
    }
  }
};

}  // namespace field_forms

std::vector<std::string> fieldViolations(const std::vector<std::pair<std::string, std::string>>& params) {
  std::vector<std::string> out;
  field_forms::Checker c{out};
  for (const auto& [key, value] : params) {
    // The order header sends "(null)" for a sales rep or a priority when their option is off.
    if ((key == "customerPriority" || key == "salesRepCode") && value == "(null)") continue;
    c.text(key, key, value);
  }
  return out;
}

}  // namespace backoffice
