#pragma once
// A back-office server for tests and demos: the mobile and scan-pack SOAP 1.1 web services
// on HTTP, answering from a sample catalogue (see Catalogue.h) through the operation table
// (Operations.h). The operation is chosen by the "SOAPAction" header and must match the
// body's operation element, which must be in the services' namespace inside a SOAP 1.1
// envelope; parameters must come in the order the table gives. Otherwise the answer is a
// SOAP fault with HTTP 500, so a request built wrongly is noticed.
//
// The picture folder is served by GET below "/styleimages" from the data folder's
// "styleimages" folder: style pictures ("/styleimages/<name>", and the same files as
// "/styleimages/resizeImages/<name>"), the PDF folder ("/styleimages/pdf/SO<n>.pdf",
// "CC<n>.pdf", line sheets), image archives ("/styleimages/SOimgZip/<name>") and order
// pictures ("/styleimages/resizeImages/SO<n>/<name>"). Other paths answer 404.
//
// Faults can be set per operation: a slow answer (a delay, or held until released; a release
// ends the hold for the requests after it too), HTTP
// 500 with an HTML page, malformed XML, malformed JSON in the result, or an answer whose
// "Response" is some other value than "True", or whose values have another shape than the
// operation's (`Fault::reshaped`, `Fault::withValue`). Every request is recorded (method, path,
// headers, body, outcome) and logged through the log sink without parameter values. The forms
// of its fields (FieldForms.h) are checked when a test asks (`violations()`), never while the
// request is answered: over a big order's lines the check costs more than the operation, and
// a client waiting for its answer would wait for the tests' inspection too.
//
// `start` serves on a background thread (port 0 picks a free port); `run` serves on the
// calling thread (the program does that). All methods are thread-safe.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/backoffice/Operations.h"

namespace httplib { class Server; }

namespace backoffice {

struct Fault {
  std::chrono::milliseconds delay{0};      // answer (or hold) after this much real time
  bool hold = false;                       // answer only after `releaseHeld()` (or stop)
  bool http500 = false;                    // HTTP 500 with an HTML page
  bool malformedXml = false;               // envelope broken before the result element
  bool malformedJson = false;              // result text that is not JSON
  std::optional<std::string> response;     // "Response" value in place of the operation's
  std::optional<std::string> resultText;   // result element's text in place of the operation's
  bool holdAnswer = false;                 // handle the request, then hold its answer until released
  std::optional<std::string> faultOk;      // status 200 with a SOAP Fault of this faultstring
  bool htmlOk = false;                     // status 200 with the HTML error page
  bool unreached = false;                  // HTTP 503 before the request is handled: it changes nothing
  // The operation's JSON answer changed by this before it is sent (a value of the wrong
  // shape put in, a key taken out); the request takes effect on the server as usual.
  std::function<void(nlohmann::json&)> reshape;
  // Texts replaced in the written answer, in order: a value too deep to build as JSON (a
  // list nested 100,000 times) is put in for a placeholder this way.
  std::vector<std::pair<std::string, std::string>> replaceText;

  static Fault slow(std::chrono::milliseconds d) { Fault f; f.delay = d; return f; }
  static Fault held() { Fault f; f.hold = true; return f; }
  static Fault serverError() { Fault f; f.http500 = true; return f; }
  // The request never takes effect (a client gone from the network, whose packets are lost).
  static Fault notReached() { Fault f; f.unreached = true; return f; }
  static Fault badXml() { Fault f; f.malformedXml = true; return f; }
  static Fault badJson() { Fault f; f.malformedJson = true; return f; }
  static Fault responseValue(std::string v) { Fault f; f.response = std::move(v); return f; }
  static Fault result(std::string text) { Fault f; f.resultText = std::move(text); return f; }
  // The request takes effect on the server, but its answer is lost to the client.
  static Fault answerHeld() { Fault f; f.holdAnswer = true; return f; }
  // The request takes effect, but the answer is a SOAP Fault, or an error page, with status 200.
  static Fault soapFaultOk(std::string text) { Fault f; f.faultOk = std::move(text); return f; }
  static Fault htmlPageOk() { Fault f; f.htmlOk = true; return f; }
  static Fault reshaped(std::function<void(nlohmann::json&)> change) { Fault f; f.reshape = std::move(change); return f; }
  // The answer with `key` set to `value` (any JSON: a word, a Boolean, a list, an object).
  static Fault withValue(const std::string& key, nlohmann::json value) {
    return reshaped([key, value](nlohmann::json& a) {
      if (a.is_object()) a[key] = value;
    });
  }
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string soapAction;
  std::string contentType;
  std::string contentLength;  // the header as sent
  std::string body;
  std::string operation;      // empty when the request could not be read
  std::vector<std::pair<std::string, std::string>> params;
  int status = 0;
};

class BackOfficeServer {
 public:
  // Loads the catalogue from `dataFolder`; `loadError()` tells when that failed.
  explicit BackOfficeServer(std::filesystem::path dataFolder = defaultDataFolder());
  ~BackOfficeServer();
  BackOfficeServer(const BackOfficeServer&) = delete;
  BackOfficeServer& operator=(const BackOfficeServer&) = delete;

  const std::string& loadError() const { return loadError_; }

  // Binds `host`:`port` (0: any free port) and serves on a background thread.
  bool start(int port = 0, const std::string& host = "127.0.0.1");
  // Binds and serves on the calling thread until `stop()`.
  bool run(int port, const std::string& host = "127.0.0.1");
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string baseUrl() const;

  void setFault(const std::string& operation, Fault fault);
  // Every operation answers with `fault`, over any fault of its own, until `clearFaults()`: with
  // `Fault::notReached()`, a client gone from the network (a device whose process died), whose
  // requests change nothing here.
  void setFaultForAll(Fault fault);
  void clearFaults();
  // Lets every held answer go, and ends every hold: a request that reaches the server after
  // it (one still on its way when the test let go, or in its delay) is answered at once, so a
  // test never has to know whether its request was held yet. A hold stands again only once a
  // fault that holds is set again.
  void releaseHeld();
  // Lets the held answers of `operation` go and ends its hold, as `releaseHeld()` does for
  // every operation (others stay held).
  void releaseHeld(const std::string& operation);
  // How many requests are held now.
  int heldCount() const;

  std::vector<RecordedRequest> requests() const;
  // Every field received so far whose value has not the form of its key, as
  // "<operation> <field>: <what>" (FieldForms.h); empty when every value was well formed.
  // The requests not asked about before are checked here, on the calling thread, each once.
  std::vector<std::string> violations() const;
  // Calls received for `operation`, in order.
  std::vector<Call> received(const std::string& operation) const;
  // How many calls were received for `operation` (without copying them: a wait that asks
  // it each turn costs the waiting thread little).
  std::size_t receivedCount(const std::string& operation) const;
  std::vector<std::string> serverLog() const;
  // Runs `f` on the server's state under its lock (tests change the catalogue this way).
  void withState(const std::function<void(State&)>& f);

  void setLogSink(std::function<void(const std::string&)> sink);
  // Tests of the server: called with the operation of each received request whose fields are
  // checked against their forms (`violations()`), on the thread that checks them.
  void setFieldCheckHookForTesting(std::function<void(const std::string& operation)> hook);

 private:
  struct Reply {
    int status = 200;
    std::string contentType;
    std::string body;
  };
  void install();
  void serveImage(const std::string& path, int& status, std::string& body, std::string& type);
  Reply handle(ServiceKind service, const std::string& path, const std::string& soapAction,
               const std::string& contentType, const std::string& contentLength,
               const std::string& body);
  void log(const std::string& line);
  // The fault set for a request's operation as it arrives, and the releases made until then
  // (of every operation, and of its own).
  struct Arrival {
    Fault fault;
    uint64_t generation = 0;
    uint64_t ofOperation = 0;
  };
  Arrival arrive(const std::string& operation) const;
  // Waits `delay`, then, with `hold`, until a release of every operation or of `operation` made
  // after the request `arrived` (at once when one was made already).
  void waitWhileHeld(std::chrono::milliseconds delay, bool hold, const Arrival& arrived, const std::string& operation);

  std::filesystem::path imageFolder_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int port_ = 0;
  std::string loadError_;

  mutable std::mutex mutex_;
  std::condition_variable heldCv_;
  State state_;
  std::map<std::string, Fault> faults_;
  std::optional<Fault> faultForAll_;
  std::vector<RecordedRequest> requests_;
  std::function<void(const std::string&)> logSink_;
  std::function<void(const std::string&)> fieldCheckHook_;
  // The checks of the received fields, made as tests ask (`violations()`): the records checked so
  // far and what was found in them. Held by its own lock, so that the server never waits for them.
  mutable std::mutex checkMutex_;
  mutable std::size_t recordsChecked_ = 0;
  mutable std::vector<std::string> violations_;
  uint64_t releaseGeneration_ = 0;
  std::map<std::string, uint64_t> operationReleases_;  // `releaseHeld(operation)` calls
  int held_ = 0;
  bool stopping_ = false;
};

}  // namespace backoffice
