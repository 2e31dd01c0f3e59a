#pragma once
// The one way a screen talks to the back office: `sendScreenRequest` shows the activity
// viewer, sends one SOAP request through `Service` with the screen as a weak target, reads
// the answer and hands it to the screen's answer method, raises the application's error and
// exception alerts, and hides the viewer again.
//
// How a screen uses it (a request method and its answer method, as the screens pair them):
//
//   void SettingsViewController::GetMethods() {
//     ScreenRequest r;
//     r.operation = "GetMethods";                       // SOAPAction, time-out, viewer text
//     r.params = {};                                     // or {{"code", code}, ...}
//     r.requestMethod = "-[SettingsViewController GetMethods]";
//     r.answerMethod = "-[SettingsViewController GetMethodsResponseData:]";
//     sendScreenRequest(*this, std::move(r),
//                       [this](const RequestAnswer& a) { GetMethodsResponseData(a); });
//   }
//   void SettingsViewController::GetMethodsResponseData(const RequestAnswer& a) {
//     if (a.object && foundation::textForKey(*a.object, "Response") == "True") ...
//     // or `a.requireObject()` where a missing result text is an exception (the alert
//     // "[F]...[N]...[M]..." names `answerMethod`).
//   }
//
// Promises:
//  - Each request ends in exactly one of: the answer method, the failure handler, or an
//    exception alert; the activity viewer and the status-bar indicator are hidden after
//    any of them (also when the screen is gone and nothing is called back). An answer
//    method that sends the next request of its road leaves the viewer up for it.
//  - When a screen sends the same operation again before the first request has ended, the
//    operation's declared rule (RequestAnswering.h) says what it hears. For a search, a list
//    or a look-up only the newest request is answered: the first's answer or failure is
//    dropped whenever it ends (a large answer read on a worker may end after a newer small
//    one), and the newer request's end hides the viewer. A scan, a save or a command is
//    answered each time, in the order the requests end. An operation without a declared
//    rule is not sent (`UndeclaredOperation`, reported as an exception of `requestMethod`).
//  - The answer method and the failure handler run on the main queue, only while the
//    screen is alive. An exception thrown by the answer method shows the exception alert
//    naming `answerMethod`; one thrown while building or sending shows it naming
//    `requestMethod` (or runs `onSendException`).
//  - An HTTP status outside 200-299 is a failure only; the error page is never read as an
//    answer. So is an answer with status 200 that holds a SOAP Fault or an HTML page
//    instead of the result: the failure handler gets an error of `kServerFaultDomain`
//    whose text is the server's own (its faultstring, or the page's text).
//  - A parameter that carries what the user typed and that an answer gives back later is
//    held to the forms that answer reads it with (`answer_forms::typedValues`) where the
//    request leaves: one that has not them is not sent, and the request ends as one that
//    failed while it was made (the exception alert naming `requestMethod`, or
//    `onSendException`), the message naming the parameter and the form.
//  - A row of a listed list (`answer_forms::OperationForms::rowsNamedBy`) holding a value of
//    the wrong form is left out of the answer the answer method reads, and the user is told
//    which, in one alert after the answer method (`RequestAnswer::leftOut`).
//  - An answer holding a value of the wrong form for its key (AnswerForms.h) is a failure
//    too, with an error of `kServerFaultDomain` and `kServerValueCode` (`wrongValueOf`)
//    whose text names the operation and the key: the answer method never sees it. The
//    answer method reads values through `RequestAnswer::value` (a key the table does not
//    declare throws) and asks `RequestAnswer::refused` what the server refused.
//  - A request with `prepareAside` is made on a worker (a big order's lines as text, the
//    envelope) and sent from the main queue once made; meanwhile the viewer is up and the
//    main thread free. One whose screen went meanwhile is not sent.
//  - A large answer is read, checked and digested (`ScreenRequest::digest`) on a worker and
//    freed there after the answer method: the main thread only takes what the screen keeps.
//  - Reading: the result text of "<op>Response"/"<op>Result" (`parseXmlData`) and, with
//    `AnswerReading::Json`, that text as JSON (`getJSONobj`), with their alerts ("Error",
//    "JSON Error"). Large answers are read on a worker thread; the alerts and the answer
//    method still run on the main queue, in that order.
//  - The default failure handler is the application's `errorResponseData` wording.
// Main thread.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Service.h"
#include "app/core/SoapAnswer.h"
#include "app/core/SoapEnvelope.h"
#include "platform/foundation/Error.h"

namespace ui { class ViewController; }

namespace orvo {

enum class AnswerReading {
  Json,        // result text read as JSON (`object`)
  ResultText,  // result text only (answers that are the text "False" or bare JSON; JSON is
               // still held to the forms of its keys)
  Raw,         // the body as it came (a file fetched with GET)
};

// The answer of a list operation as every list screen opens it (`RequestAnswer::list`): the
// rows the server gave, or its refusal of the whole list in its own words, never an empty
// list for a refusal. Which of the two the answer is, the answer check decides where the
// answer enters (`answer_forms::listRefusal`). Neither, when the answer's text was no JSON
// (its reading alert has been shown).
class [[nodiscard]] ListAnswer {
 public:
  ListAnswer() = default;
  static ListAnswer ofRows(const nlohmann::json& rows) {
    ListAnswer a;
    a.rows_ = &rows;
    return a;
  }
  static ListAnswer ofRefusal(std::string words) {
    ListAnswer a;
    a.refusal_ = std::move(words);
    return a;
  }
  // `answer` (the answer's JSON, as the screen read it) as the answer of the list operation
  // `operation`: rows held by `answer`, or the refusal. Throws for an answer that is neither.
  static ListAnswer of(const nlohmann::json& answer, const std::string& operation);
  // The rows (a list, held by the answer), or nullptr.
  const nlohmann::json* rows() const { return rows_; }
  bool refused() const { return refusal_.has_value(); }
  // The server's own words for its refusal, or `otherwise` when it gave none.
  std::string refusalText(const std::string& otherwise) const {
    return refusal_ && !refusal_->empty() ? *refusal_ : otherwise;
  }

 private:
  const nlohmann::json* rows_ = nullptr;
  std::optional<std::string> refusal_;
};

// What the answer method receives.
struct RequestAnswer {
  std::string operation;               // the SOAP operation answered
  std::string data;                    // the body of a 2xx answer
  std::optional<std::string> text;     // the result element's text; nothing when absent
  std::optional<nlohmann::json> object;  // `text` read as JSON (AnswerReading::Json)
  // What the request's `digest` made of the answer (nothing without one, or when it threw).
  std::shared_ptr<void> digest;
  // The rows of a listed list left out of `object` for a value not of its form, each named in
  // a sentence (AnswerForms.h, `checkAnswer`): said to the user once the answer method ran,
  // with what is so of the rows kept, `rowsKept` (`leftOutMessage`).
  std::vector<std::string> leftOut;
  std::size_t rowsKept = 0;

  // The value of `key` in `holder` (the answer, or a row of it, found at `at` as the table
  // of answer forms names places: "", "[]", "EditOrderItemList/[]"): the one way an answer
  // method reads a value, so that every value it reads has been held to its form. A key
  // that the table does not declare there throws `answer_forms::UndeclaredKey`.
  const nlohmann::json& value(const nlohmann::json& holder, std::string_view key, std::string_view at = "") const;
  // Whether `holder` (the answer, or one of its rows) is the server's refusal, as the table
  // declares refusals for the operation (`answer_forms::refused`).
  bool refused(const nlohmann::json& holder) const;

  // The JSON object, throwing as `getJSONobj` does when there was no result text
  // ("NSInvalidArgumentException"), so the answer method's exception alert reports it.
  // Nothing when the text was not JSON (the "JSON Error" alert has been shown).
  const std::optional<nlohmann::json>& requireObject() const;
  // The answer of a list operation: its rows or the server's refusal (see `ListAnswer`).
  // Throws as `requireObject` does when there was no result text, and for an answer that is
  // neither (one the check did not hold to a list operation's forms).
  ListAnswer list() const;
};

struct ScreenRequest {
  std::string operation;               // operation name: "SOAPAction", time-out, reading
  std::vector<SoapParam> params;       // parameters in the operation's order
  bool lineFeedAfterEachChild = false;
  // A ready envelope for operations whose template is not the common one; when set,
  // `params` is not used.
  std::optional<std::string> envelope;
  // The service address; empty means the mobile service (`Util::getServerInfo()`).
  std::string url;
  // A plain GET of `url` instead of a SOAP POST (`Service::sendRequestWithStringUrl`).
  bool get = false;
  // The activity viewer's text; empty means the operation name. With `showActivity` false
  // neither the viewer nor the status-bar indicator is touched.
  std::string activityText;
  bool showActivity = true;
  AnswerReading reading = AnswerReading::Json;
  // Full method names for the exception alert ("-[LoginViewController loginResponseData:]").
  std::string requestMethod;
  std::string answerMethod;
  // Fills in what may throw (values read from fields or stored settings) inside the
  // request method's exception guard, after the viewer is shown and before sending.
  std::function<void(ScreenRequest&)> prepare;
  // Fills in, on a worker, what takes too long to make on the main thread (the text of a big
  // order's lines), after `prepare`; the envelope is made there too, and the request leaves
  // from the main queue once it is ready, the viewer held from the start. It reads only what
  // it captured (values read by the request method, lines lent by `cart::Lines::share`), never
  // the screen, which the user may change meanwhile; what it captured is freed on the worker.
  // A throw there is reported as one of `prepare` (`onSendException`, else the exception
  // alert naming `requestMethod`). Nothing is sent when the screen has gone by then.
  std::function<void(ScreenRequest&)> prepareAside;
  // Replaces the exception alert for a failure while building or sending (the viewer is
  // hidden first).
  std::function<void(const std::exception&)> onSendException;
  // Makes what the screen keeps of a checked answer (a list's rows), on the worker that read a
  // large answer, so that the answer method only takes it: a list of 100,000 rows reaches the
  // screen without holding the main thread. Runs on the main queue for a small answer. A
  // throw leaves `RequestAnswer::digest` empty (the answer method reads the answer itself).
  std::function<std::shared_ptr<void>(const RequestAnswer&)> digest;
};

using AnswerHandler = std::function<void(const RequestAnswer&)>;
using FailureHandler = std::function<void(const ServiceFailure&)>;

// The error of an answer that is a SOAP Fault or an error page (see the promises above).
inline constexpr const char* kServerFaultDomain = "OrvoMobileServerFault";
inline constexpr int kServerFaultCode = -1;
// The same domain for an answer holding a value that has not the form of its key (see
// AnswerForms.h); the error's text names the operation, the key and what was wrong.
inline constexpr int kServerValueCode = -2;

// How many answers and failures of requests that a newer one of their screen replaced have
// been dropped since the process started (operations answered newest only; see the promises
// above).
unsigned droppedAnswers();

// Whether `failure` is an answer refused for a value of the wrong form (its error's text is
// what the user is told).
bool wrongValueOf(const ServiceFailure& failure);

// Sends `request` for `screen`. `onFailure` empty means the application's
// `errorResponseData`. Returns the `Service` in flight (nothing when sending failed, or when
// the request is made aside and leaves later: `prepareAside`), which the caller may keep to
// `stop()` it; it need not be kept.
std::shared_ptr<Service> sendScreenRequest(ui::ViewController& screen, ScreenRequest request,
                                           AnswerHandler onAnswer, FailureHandler onFailure = nullptr);

// Called on the worker with each request's operation just before its `prepareAside` runs
// (tests hold the worker there to act meanwhile); nothing to call none.
void setPrepareAsideHookForTesting(std::function<void(const std::string& operation)> hook);

// What the reading step finds in an answer, before any alert is shown (`readQuietly`).
struct AnswerReadingResult {
  RequestAnswer answer;
  // The server answered with a SOAP Fault or an error page instead of a result: its words.
  std::optional<std::string> serverFault;
  SoapAnswerFailure xmlFailure;
  std::optional<foundation::Error> jsonError;
  // A value of the answer has not the form of its key: what the user is told.
  std::optional<std::string> wrongValue;
};

// The alert that names the rows left out of `answer` (`RequestAnswer::leftOut`), one sentence
// each, and says what is so of the rest: that they are listed, or that no other row is (every
// row was left out); "" when none was left out.
std::string leftOutMessage(const RequestAnswer& answer);

// The reading step without its alerts: what `sendScreenRequest` decides from an answer's body
// (any thread; large answers are read on a worker).
AnswerReadingResult readQuietly(std::string data, const std::string& funcName, AnswerReading mode);

// The reading step on its own (used by `sendScreenRequest`, and by screens that read an
// answer they already hold): the result text of `funcName` and, when asked, the JSON;
// shows the reading alerts. Main thread.
RequestAnswer readRequestAnswer(std::string data, const std::string& funcName, AnswerReading reading);

// The answer object when its "Response" is "True". Otherwise nothing: an object that says
// otherwise shows the "Error" alert with its "Error" text on `screen`; a missing object has
// been reported by `requireObject`.
const nlohmann::json* acceptedAnswer(ui::ViewController& screen, const RequestAnswer& answer);

// A text of an answer as the user sees it: a text as it came, a number in its digits, and
// "" for a key that is missing, null, or holds a list, an object or a Boolean (never
// "(null)", never a dump of a nested value).
std::string serverText(const nlohmann::json& answer, std::string_view key);
// The same for a value already read (a row of a list, a value read through a declaration):
// the one way an answer's value becomes a screen's text.
std::string shownText(const nlohmann::json& value);
// The same for a key read through the answer's declaration (`RequestAnswer::value`).
std::string serverText(const RequestAnswer& answer, const nlohmann::json& holder, std::string_view key,
                       std::string_view at = "");

// Answers at least this large are read on a worker thread.
inline constexpr size_t kOffMainThreadAnswerSize = 256 * 1024;
// A request carrying an order's lines, this many or more, is made on a worker thread
// (`prepareAside`): at 20,000 lines their text alone held the main thread over 100 ms.
inline constexpr size_t kOffMainThreadRequestLines = 1000;

}  // namespace orvo
