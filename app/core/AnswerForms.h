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
// What counts as the server's refusal is declared per operation (`Refusal`), and the screens
// ask `refused` instead of reading "Response" or "Error" themselves. Only a plain refusal
// ("Response" exactly "False", or an "Error" given) leaves the rest of its row or answer
// unchecked, and every screen leaves such a row or answer unused (a whole list refused is
// `listRefusal`, the same for every list operation); any other row ("No",
// "false", "", no "Response" at all) is held to every form, whatever the screen then makes
// of it. A step "[]" refuses what is not a list (a refusal in its place excepted), and a row
// of it that is no record (a word, a number, null, a list) where the rows' keys are declared:
// every list whose rows a screen reads by key is a list of records, whether or not a key is
// required. The same holds at every step read by key: the values of a map ("{}") as the rows
// of a list, and a member whose keys are read (null there is a member not given); a value
// read as JSON text ('~') is a record only as the text of an object.
// A key whose wrong value the answer method's rule of the whole answer decides
// (`Wrong::Method`) is declared with its form all the same, and left as it came.
//
// Answer methods read values through `declaredValue` (`RequestAnswer::value`), which throws
// `UndeclaredKey` for a key the table does not declare at that place: a read the table
// forgot is an error, not a value that went by unchecked.
//
// The check is one walk over the answer along the declared steps (compiled once per
// operation); nesting is bounded by the JSON reader, and a nested value is never copied or
// printed. Pure functions over the answer; main thread or any.

#include <nlohmann/json_fwd.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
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
  Money,         // a price or an amount, not negative (`moneyText`)
  Count,         // a whole number of units that the cart's counts hold (`countText`, at most INT_MAX)
  Stock,         // a stock figure, which may be negative (`stockText`)
  OrderNumber,   // `orderNumberText`
  OrderNumbers,  // the order numbers of one save, "10001,10002" (`orderNumberListText`)
  BookingLimit,  // "False" or a whole number (`bookingLimitText`)
  Id,            // the id of a line or a record (`idText`, and never "(null)")
  CodeListJson,  // JSON text of a list of codes (`codeText` each), or ""
  ListJson,      // JSON text of a list (its rows are declared with "Key~/[]"), or ""
  ObjectJson,    // JSON text of an object (its keys are declared with "Key~"), or ""
  PrepackRatio,  // JSON text of an object of codes to whole numbers from 0 to `kLargestRatio`, or ""
  Flag,          // a yes or no as the server writes one: a Boolean, a whole number or a `Line` ("True", "Y")
  SizeUnits,     // a pick item's units per size: a list of `Count`s, at most `kSizeColumns` of them, one at
                 // least for each of the row's "SizeCount" sizes (none when it gives none), and no unit in a
                 // column past them
  SizeNames,     // a pick item's size names: a list of `Line` texts, column by column with `SizeUnits`
  ScanUnits,     // the units one scan counts per size: a list of `Count`s (or JSON text of one), from one
                 // to `kSizeColumns` of them, at least one unit in all
  Handler,       // checked by the answer method itself, for a rule of the whole answer
};

// The largest share of one colour or size in a prepack.
inline constexpr int kLargestRatio = 999;

// The size columns of a pick item: its lists of units and size names have at most this many
// entries.
inline constexpr size_t kSizeColumns = 15;

// What the server's refusal looks like in an answer or a row of the operation.
enum class Refusal {
  None,             // none: every row and answer is data (and held to its forms)
  ResponseTrue,     // "Response" "True" is an answer; anything else is refused by the screen
  ResponseNotFalse, // every row but one whose "Response" is "False" is data
  ErrorGiven,       // an "Error" that is not null is the server's refusal
};

enum class Missing {
  Empty,     // a missing key or null reads as ""
  Refused,   // the answer is refused without it (and "" is no value either)
  Left,      // left as it came: the answer method says what an absent value means
  Required,  // the answer is refused without it (or with null); "" is a value of it
};

// What a present value of another form than its key's does.
enum class Wrong {
  Refused,  // the whole answer is refused
  Method,   // the answer method's rule of the whole answer says what it means (a line kept as
            // it was, a save whose own totals stand): the value is left as it came
};

struct KeyForm {
  std::string_view at;
  std::string_view key;
  Form form;
  Missing missing = Missing::Empty;
  Wrong wrong = Wrong::Refused;
};

struct OperationForms {
  std::string_view operation;
  std::vector<KeyForm> keys;
  Refusal refusal = Refusal::ResponseTrue;
  // For a list the screen lists for the user to choose from (customers, stores, cards, pick
  // tickets, ...): the keys that name a row to the user. A row of it (a record) holding a value
  // not of its form is left out, named by these keys in a sentence for the user (`checkAnswer`'s
  // `leftOut`), and the other rows are read; nothing of the row is used, and no value of it
  // becomes a default. Empty: one such value refuses the whole answer, for a list whose rows
  // are one thing together (an order's lines or header, a style's colours, the items a pick
  // must check, a wheel's stored list, printers numbered by place), where a row left out
  // would change what the others mean.
  std::vector<std::string_view> rowsNamedBy = {};
};

// An answer method read a key that the table does not declare for its operation there.
class UndeclaredKey : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Every SOAP operation the application calls, with the keys its answer method reads.
const std::vector<OperationForms>& table();
const OperationForms* formsOf(std::string_view operation);

// For the answer of a list operation (one whose table declares the answer's own rows, "[]")
// that is no list: the server's refusal of the whole list
// in its own words ("" when it gives none), or nothing when it is no refusal. A refusal is an
// object in the rows' place with an "Error" (not null) or a "Response" "False"; its words are
// its "Error" text, else its "Message" text. The check passes such an answer, and refuses any
// other answer of a list operation that is no list (null included); the screens open it as
// `RequestAnswer::list` gives it, so the check and the screens follow this one rule.
std::optional<std::string> listRefusal(const nlohmann::json& answer);

// Whether `holder` (an answer or a row of `operation`) is the server's refusal, as the
// screens must read it: they never use a refused row or answer as data.
bool refused(std::string_view operation, const nlohmann::json& holder);

// Whether the table declares `key` at `at` for `operation`.
bool declared(std::string_view operation, std::string_view at, std::string_view key);

// `holder[key]` (null when missing or when `holder` is no object) for a key declared at
// `at`; throws `UndeclaredKey` otherwise.
const nlohmann::json& declaredValue(std::string_view operation, std::string_view at, const nlohmann::json& holder,
                                    std::string_view key);

// What the form means, for the user ("a code", "a date (MM/dd/yyyy)").
std::string formName(Form form);

// Whether `value` (present, not null) has `form`.
bool hasForm(Form form, const nlohmann::json& value);

// Holds `answer` to the forms of `operation`; missing texts become "". Returns the message
// for the user when a value has the wrong form (the answer must then not be used), nothing
// when the answer may be read. An operation without a declaration passes unchanged. A row of
// a listed list (`OperationForms::rowsNamedBy`) with a value of the wrong form is taken out of
// the answer instead, and a sentence naming it goes to `leftOut` (when given): at most
// `kRowsNamed` rows are named one by one, and the others counted in one more sentence.
inline constexpr std::size_t kRowsNamed = 20;
std::optional<std::string> checkAnswer(std::string_view operation, nlohmann::json& answer,
                                       std::vector<std::string>* leftOut = nullptr);

// The same check, run while the answer is read: `row` with each element of a list answer as
// soon as the reader has it (`foundation::parseJson`'s `onElement`), while its values are still
// in the caches, and `finish` with the whole answer once it is read. `finish` gives what
// `checkAnswer` gives for the answer (and leaves it as `checkAnswer` leaves it); for an answer
// whose rows cannot be checked one by one (a declaration on the list itself), `row` does
// nothing and `finish` checks the whole answer.
class AnswerCheck {
 public:
  explicit AnswerCheck(std::string_view operation);
  ~AnswerCheck();
  AnswerCheck(const AnswerCheck&) = delete;
  AnswerCheck& operator=(const AnswerCheck&) = delete;

  void row(nlohmann::json& row);
  std::optional<std::string> finish(nlohmann::json& answer);
  // The sentences naming the rows `finish` left out (see `checkAnswer`).
  const std::vector<std::string>& leftOut() const;
  // The rows of the listed lists (`OperationForms::rowsNamedBy`) that `finish` kept: those the
  // answer method reads beside the ones left out (none may be left).
  std::size_t rowsKept() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ----- What the user types that an answer gives back.
//
// A value a request carries from what the user typed (a phone, an e-mail, a customer's name)
// that the back office keeps and an answer later gives back: it is held, as it is typed, to
// the form that answer is read with, and to every such form when several answers give it back,
// so that what the app saved can always be read back (a header saved with a phone the header's
// answer refuses could never be opened again). The forms are those of the table above, never
// said twice. The fields that type such a value are held to it (`typedForms`), and the request
// that sends it holds it once more where it leaves (`sentValueProblem`), for a value put in a
// field from code (a badge's scan) or by a field that forgot its form: nothing the answer would
// refuse is sent.

// Where an answer gives a sent value back.
struct ReadBack {
  std::string_view operation;
  std::string_view at;
  std::string_view key;
};
struct TypedValue {
  std::vector<std::string_view> sentBy;  // the operations whose parameter `param` carries it
  std::string_view param;
  std::vector<ReadBack> readBy;
};
const std::vector<TypedValue>& typedValues();

// The forms the value of `param` sent by `operation` is read back with (empty: none; the
// value is not declared as given back).
std::vector<Form> typedForms(std::string_view operation, std::string_view param);
// Whether `text`, as the value of `param` sent by `operation`, has every form it is read back
// with. The empty text always has: a field with nothing in it sends no value, and the screen's
// own rules say whether one is required.
bool typedReadable(std::string_view operation, std::string_view param, const std::string& text);
// What is wrong with `value` as `param` of `operation` (a sentence naming the parameter and
// the form, never the value, which may be a card's), or nothing when it has every form.
std::optional<std::string> sentValueProblem(std::string_view operation, std::string_view param,
                                            const std::string& value);

}  // namespace orvo::answer_forms
