#pragma once
// Form checks for the numbers and order numbers that the back office sends, before they
// reach a cart line, a total or an alert. The server is outside the process: a price may
// come as "abc", "12.3.4", "1e400" or 1e308, an order number as a list. Each reader gives
// the text the application keeps for a well-formed value, and nothing for any other, so
// that the caller refuses the answer instead of reading it as 0, NaN or "inf". Pure
// functions; any thread.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace orvo::server_values {

// The largest amount or quantity taken from the server; anything beyond is a fault, not
// an order (it also keeps every sum well inside the cents arithmetic of the cart).
inline constexpr double kLargestAmount = 1e12;
// The largest unit price a user may type.
inline constexpr double kLargestPrice = 1e7;

// A decimal text ("12", "7.87", "-3.5"; no exponent, no second point, no spaces; at most 24
// characters and 8 decimals) or a finite JSON number, at most `kLargestAmount` in size and
// not negative unless `allowNegative`. Text is kept as sent, but a zero loses its minus
// ("-0" is "0"); a number becomes "%0.2f".
std::optional<std::string> moneyText(const nlohmann::json& v, bool allowNegative = false);
// Whether `v` has the form of `moneyText` (of `stockText` with `allowNegative`), without
// making its text: the check of a whole answer asks this of every row.
bool amountForm(const nlohmann::json& v, bool allowNegative);
// The same form for a quantity; a number becomes its shortest text ("12", "12.5").
std::optional<std::string> quantityText(const nlohmann::json& v);
// A whole number of units per pack: digits, or a non-negative whole JSON number.
std::optional<std::string> countText(const nlohmann::json& v);
// An order number: digits after an optional prefix of letters, then groups of letters or
// digits after '-' or '_' ("10001", "SO-10001", "10001-2"), with a digit that is not 0, at
// most `kLongestNumber` characters; or a positive JSON integer.
// A list, an object, a Boolean, a fraction, "0" (the server's refusal), "False", a blank,
// a JSON text or a text with a line break is none.
inline constexpr size_t kLongestNumber = 20;
std::optional<std::string> orderNumberText(const nlohmann::json& v);
// The order numbers of a save that made several orders, as the server names them in one
// text ("10001,10002"), each of the form of `orderNumberText`; a single number as that.
std::optional<std::string> orderNumberListText(const nlohmann::json& v);
// A stock figure (available or open to sell), which may be negative: the form of
// `quantityText`, or none when absent (null or an empty text gives "").
std::optional<std::string> stockText(const nlohmann::json& v);
// What may still be booked of an item: "False" (no limit), or a whole number, which may be
// negative, at most `kLargestAmount` either way. Absent (null) gives "False".
std::optional<std::string> bookingLimitText(const nlohmann::json& v);
// The id of a customer, a store or a line: a text of printable characters that is not
// blank, at most 64 long, or a non-negative JSON integer. "True", "False" and "null" are none.
std::optional<std::string> idText(const nlohmann::json& v);
// A short note of a value for a message to the user: its text, or its JSON form for
// anything but a text ("missing" for none), cut to a readable length. Only as much of the
// value is walked as is shown, so a value of any size or depth costs no more.
std::string shown(const nlohmann::json& v);


// ----- Ids, codes and the other texts a handler stores or sends back.

// The longest code, id or short text the application keeps from the server.
inline constexpr size_t kLongestCode = 64;
// The longest free text (a name, an address, a memo) the application keeps or shows.
inline constexpr size_t kLongestText = 4000;

// A code or id that is stored and sent back (a customer, a store, a division, a warehouse,
// an order type, a style, a colour, a size, a barcode, a card on file): text of printable
// characters without a line break, at most `kLongestCode` long and not only blanks; or a
// non-negative JSON integer. A list, an object, a Boolean, a fraction, a huge number,
// "True", "False", "null" or "(null)" is none, and so is JSON text of a list or an object
// (a text that starts with "[" or "{").
std::optional<std::string> codeText(const nlohmann::json& v);
// A text shown to the user or kept with the order (a name, an address, a memo, a status):
// text of at most `kLongestText` characters with no control character but line breaks and
// tabs, or a JSON integer (its digits). A list, an object, a Boolean or a fraction is none.
std::optional<std::string> plainText(const nlohmann::json& v);
// A price level: a whole number of at most three digits, or a word of at most ten letters
// ("AUTO"); the server's single blank (" ", no level) and "" stay as they are. "1e400",
// "1.5", a list or an object is none.
std::optional<std::string> priceLevelText(const nlohmann::json& v);
// An order discount rate in percent: a decimal text or a finite JSON number from 0 to
// `kLargestDiscountRate`; "" is 0. The text is the number's shortest form ("2.5", "10").
inline constexpr double kLargestDiscountRate = 100;
std::optional<std::string> discountRateText(const nlohmann::json& v);
// The rate of `v` as a number, read in the form `discountRateText` gives ("-0" is 0, not a
// rate of minus zero that a request would write "-0.000000"); 0 for a value of no such form.
double discountRateOf(const nlohmann::json& v);
// The same check for a rate already read as a number (the login option's single-precision
// reading): finite, from 0 to `kLargestDiscountRate`.
bool discountRateReadable(double rate);
// A date of the server's form "MM/dd/yyyy" that names a day of the calendar, or "".
std::optional<std::string> dateText(const nlohmann::json& v);
// A telephone number as a back office keeps one: a text of one line of at most
// `kLongestPhone` bytes, or "". Letters are allowed, and so is a text without a digit: a
// number with its extension written out ("555-0101 ext 4455", "x12", "Durchwahl 7"), and
// whatever the phone field held before the device's typed phones were held to this form
// ("see memo", "n/a"), are what a customer's record may well hold, and refusing them would
// cost that customer's whole row. What no phone field holds is none: a JSON number (a huge one
// reads as "1e+300"), a list, an object, a Boolean, a control character or line break, JSON
// text of a list or an object, the texts of a missing or Boolean value ("(null)", "null",
// "True", "False") and a number written in its exponent form ("1e+300").
inline constexpr size_t kLongestPhone = 32;
std::optional<std::string> phoneText(const nlohmann::json& v);
// One plain file name, as the server names a document it made: printable characters
// without '/', '\\' or a line break, at most 255 long, not "." or "..", not beginning
// with '.' (nothing hidden, nothing outside the folder).
std::optional<std::string> fileNameText(const nlohmann::json& v);
// `name` escaped for a path segment of a URL: letters, digits and "-._~" stay; every other
// byte is "%XX".
std::string urlPathEscaped(const std::string& name);
// The version of an update the server asks for: digits in groups separated by '.', at most
// 20 characters ("2.4.1").
std::optional<std::string> versionText(const nlohmann::json& v);
// A short name for the kind of a value that is not a text or a number, for a message that
// must not print the value itself ("a list", "an object", "a Boolean", "missing").
std::string kindOf(const nlohmann::json& v);

}  // namespace orvo::server_values
