#pragma once
// The texts that the order header sends with the order: its items as JSON (the style and
// colour list of the header request, the insert and edit forms of the save), the header
// values that need reading from their fields (customer priority, memo), and what the rows of
// the stored lists behind the header's wheels put in their fields. Pure functions of the cart
// lines (JSON objects of texts) and of the stored rows.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace orvo {

// [{"Style","Color","SizeCode","Bundle"}] per line; a line's pairs end at the first key it lacks.
std::string orderItemsStyleColorJson(const nlohmann::json& cart);

// The items of an insert ("InsertOrder") or of an edit ("EditOrder", with "Id" and "[]" for a
// missing "BeforeOrderNum"). Every line is sent, whatever its quantity.
std::string insertOrderItemsJson(const nlohmann::json& cart, bool dupItemHandling);
std::string editOrderItemsJson(const nlohmann::json& cart, bool dupItemHandling);

// The priority code of a "[CODE] Description" text: the text before the first "] " without
// its first character; a text without "] " is sent as it is; empty stays empty.
std::string customerPriorityCodeFromText(const std::string& text);

// What a row of a stored list (terms, payment codes, ship-via, sales representatives, customer
// priorities, states, countries) puts in its wheel's field under `key`: a text as it is, a
// number in its digits; a row that is itself a text or a number is its own value. None for a
// row without one (absent, null, true or false, a list or a record: a list stored by an earlier
// version, or edited): its wheel does not offer it, so that no text of the row's own making
// ("(null)", a record written out) reaches a field or the back office.
std::optional<std::string> storedRowValue(const nlohmann::json& row, const char* key);
inline std::optional<std::string> storedRowCode(const nlohmann::json& row) { return storedRowValue(row, "Code"); }
// The customer-priority wheel's entry for a stored row: "[CODE] Description", "[CODE] " when
// the row has no description, "" for an empty code; `customerPriorityCodeFromText` gives its
// code back whole. None for a row without a code, or with one that would not come back whole
// (a code holding "] ").
std::optional<std::string> customerPriorityEntry(const nlohmann::json& row);

// The memo as sent: the placeholder counts as empty; "<" and ">" become "[" and "]".
inline constexpr const char* kMemoPlaceholder = "Enter Memo";
std::string memoForSending(const std::string& text);

}  // namespace orvo
