#pragma once
// The form of every value that the application keeps, shows or sends back from a back-office
// answer, declared once per SOAP operation, and the check that holds an answer to it where
// the answer enters (`sendScreenRequest`), before any answer method sees it.
//
// A declaration names where the key sits (`at`: "" the answer itself, "[]" each row of a
// list, "{}" each value of an object, "Key" a member, "Key~" a member whose text is JSON of
// its own; steps joined by '/'), the key, its form (one of the `server_values` checkers) and
// what a missing key means. A value of the wrong form refuses the whole answer: the screen
// hears of it as a failed request whose text names the operation, the key and what was
// wrong, so nothing of it is stored, shown or sent, and the screen's own failure handling
// leaves the road open (try again, or Back). A missing text becomes "" so that no "(null)"
// reaches the user or a later request.
//
// Rows or answers that say "Response" other than "True" are refusals: their keys are not
// held to a form (the screen shows the server's "Error"). Nesting is bounded by the JSON
// reader; the check walks only the declared steps and never copies or prints a nested
// value. Pure functions over the answer; main thread or any.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::answer_forms {

enum class Form {
  Code,          // ids and codes that are stored and sent back (`codeText`)
  Text,          // a text shown or kept (`plainText`)
  Line,          // one line of text of at most a code's length times four (a PO, an e-mail)
  PriceLevel,    // `priceLevelText`
  DiscountRate,  // `discountRateText`
  Date,          // "MM/dd/yyyy" (`dateText`)
  Phone,         // `phoneText`
  FileName,      // `fileNameText`
  Picture,       // a picture's base64 text, bounded
  Handler,       // checked by the answer method itself, with its own message
};

enum class Missing {
  Empty,    // a missing key or null reads as ""
  Refused,  // the answer is refused without it (and "" is no value either)
  Left,     // left as it came: the answer method says what an absent value means
};

struct KeyForm {
  std::string_view at;
  std::string_view key;
  Form form;
  Missing missing = Missing::Empty;
};

struct OperationForms {
  std::string_view operation;
  std::vector<KeyForm> keys;
};

// Every SOAP operation the application calls, with the keys its answer method reads.
const std::vector<OperationForms>& table();
const OperationForms* formsOf(std::string_view operation);

// What the form means, for the user ("a code", "a date (MM/dd/yyyy)").
std::string formName(Form form);

// Whether `value` (present, not null) has `form`.
bool hasForm(Form form, const nlohmann::json& value);

// Holds `answer` to the forms of `operation`; missing texts become "". Returns the message
// for the user when a value has the wrong form (the answer must then not be used), nothing
// when the answer may be read. An operation without a declaration passes unchanged.
std::optional<std::string> checkAnswer(std::string_view operation, nlohmann::json& answer);

}  // namespace orvo::answer_forms
