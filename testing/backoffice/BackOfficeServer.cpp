/*
 * Runs an HTTP server that answers SOAP posts for two services and serves pictures, while a test
 * scripts its faults and reads back what it received. A post passes through envelope checks, then
 * the fault set for its operation, then the operation's handler on the shared state, and last the
 * rewriting of the answer. Handlers run on the HTTP library's threads, so state, faults, records
 * and hold counters share one mutex, which is let go before logging or waiting. Stopping has to
 * wake held requests before it joins the listening thread.
 */
#include "testing/backoffice/BackOfficeServer.h"

#include <httplib.h>

#include <fstream>
#include <sstream>

#include "testing/backoffice/FieldForms.h"
#include "testing/backoffice/SoapCodec.h"

namespace backoffice {

namespace {

// Clients send SOAPAction with or without quotes. Only a full pair is removed; a lone quote
// character is left, since its front and back are the same character.
std::string stripQuotes(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// Replaces "Response" in an object answer, or in each row of a list answer.
void overrideResponse(nlohmann::json& answer, const std::string& value) {
  if (answer.is_object()) answer["Response"] = value;
  if (answer.is_array())
    for (auto& row : answer)
      if (row.is_object()) row["Response"] = value;
}

}  // namespace

// Loads the data and registers the routes, but opens no port; that waits for `start` or `run`.
// Load trouble is reported through `loadError_`.
BackOfficeServer::BackOfficeServer(std::filesystem::path dataFolder)
    : imageFolder_(dataFolder / "styleimages") {
  state_.catalogue.load(dataFolder, &loadError_);
  http_ = std::make_unique<httplib::Server>();
  install();
}

BackOfficeServer::~BackOfficeServer() { stop(); }

// The handlers capture `this` and run on other threads, which is why the destructor calls `stop`
// before any member goes away.
void BackOfficeServer::install() {
  auto route = [this](ServiceKind kind) {
    return [this, kind](const httplib::Request& req, httplib::Response& res) {
      // A header that was not sent arrives as an empty string, so a post without SOAPAction is
      // refused by the namespace check in `handle`.
      Reply r = handle(kind, req.path, req.get_header_value("SOAPAction"),
                       req.get_header_value("Content-Type"),
                       req.get_header_value("Content-Length"), req.body);
      res.status = r.status;
      res.set_content(r.body, r.contentType.c_str());
    };
  };
  http_->Post(kMobilePath, route(ServiceKind::Mobile));
  http_->Post(kScanPackPath, route(ServiceKind::ScanPack));
  auto image = [this](const httplib::Request& req, httplib::Response& res) {
    std::string body, type = "text/plain";
    int status = 404;
    serveImage(req.matches[1], status, body, type);
    // Recorded after serving, when the status is known. The operation stays empty, and by that
    // `violations` skips picture requests.
    RecordedRequest rec{"GET", req.path, {}, {}, {}, {}, {}, {}, status};
    {
      // This lock has its own block because `log` takes the same mutex, which is not recursive.
      std::lock_guard l(mutex_);
      requests_.push_back(rec);
    }
    log("GET " + req.path + " -> " + std::to_string(status));
    res.status = status;
    res.set_content(body, type.c_str());
  };
  http_->Get(R"(/styleimages/(.+))", image);
}

// Leaves `status`, `body` and `type` alone on each early return, so the caller's 404 with an empty
// body stands unless a picture is found.
void BackOfficeServer::serveImage(const std::string& path, int& status, std::string& body,
                                  std::string& type) {
  // Relative paths of plain names only: no empty or hidden segments, no way out of the
  // picture folder. "resizeImages/<name>" is the reduced copy of a picture, which is the
  // same file here; deeper paths below "resizeImages" are the order pictures.
  std::vector<std::string> segments;
  // The bound is `<=` so that a trailing slash is seen: for "a/" the second round starts at 2, the
  // path's size, finds an empty segment and refuses the path. For "a.jpg" `at` becomes 6, past the
  // size of 5, and the loop ends.
  for (size_t at = 0; at <= path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string segment = path.substr(at, slash - at);
    if (segment.empty() || segment[0] == '.' || segment.find('\\') != std::string::npos) return;
    segments.push_back(std::move(segment));
    at = slash + 1;
  }
  if (segments.size() == 2 && segments[0] == "resizeImages") segments.erase(segments.begin());
  {
    std::lock_guard l(mutex_);
    // Documents made at run time win over files in the folder. They are looked up by the path as
    // requested, with any "resizeImages/" still in front.
    if (auto made = state_.documents.find(path); made != state_.documents.end()) {
      body = made->second;
      status = 200;
      type = path.ends_with(".jpg") ? "image/jpeg" : "application/pdf";
      return;
    }
  }
  std::filesystem::path file = imageFolder_;
  for (const auto& segment : segments) file /= segment;
  // The overload with an error code makes a missing folder or file a plain "not found" instead of
  // an exception on a server thread.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  body = ss.str();
  status = 200;
  const std::string ext = file.extension().string();
  type = ext == ".png"   ? "image/png"
         : ext == ".pdf" ? "application/pdf"
         : ext == ".zip" ? "application/zip"
                         : "image/jpeg";
}

// Binds on the calling thread, so a port in use is reported as false before any thread exists.
// With port 0 the system picks a free one, and `port_` keeps it for `baseUrl`.
bool BackOfficeServer::start(int port, const std::string& host) {
  {
    std::lock_guard l(mutex_);
    // Left true by an earlier `stop`, this flag would end each hold and delay at once.
    stopping_ = false;
  }
  // In-process servers close each connection after its answer, so that `stop` never
  // waits for an idle keep-alive connection to time out.
  http_->set_keep_alive_max_count(1);
  if (port == 0) {
    port_ = http_->bind_to_any_port(host.c_str());
    if (port_ <= 0) return false;
  } else {
    if (!http_->bind_to_port(host.c_str(), port)) return false;
    port_ = port;
  }
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  while (!http_->is_running() && thread_.joinable()) std::this_thread::yield();
  log("back office listening on " + host + ":" + std::to_string(port_));
  return true;
}

// Serves on the calling thread and returns only when listening ends, unlike `start`, which hands
// that to `thread_`.
bool BackOfficeServer::run(int port, const std::string& host) {
  if (!http_->bind_to_port(host.c_str(), port)) return false;
  port_ = port;
  log("back office listening on " + host + ":" + std::to_string(port_));
  return http_->listen_after_bind();
}

// The order matters: the flag is set under the mutex and waiters are woken first, because a
// handler still held would keep the listening thread from finishing and the join would never
// return. A second call finds no thread to join.
void BackOfficeServer::stop() {
  {
    std::lock_guard l(mutex_);
    stopping_ = true;
  }
  heldCv_.notify_all();
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string BackOfficeServer::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void BackOfficeServer::setFault(const std::string& operation, Fault fault) {
  std::lock_guard l(mutex_);
  faults_[operation] = std::move(fault);
}

// While this is set, it hides the faults set for single operations; see `arrive`.
void BackOfficeServer::setFaultForAll(Fault fault) {
  std::lock_guard l(mutex_);
  faultForAll_ = std::move(fault);
}

void BackOfficeServer::clearFaults() {
  std::lock_guard l(mutex_);
  faults_.clear();
  faultForAll_.reset();
}

// Requests already waiting go on because the generation differs from the one they arrived with;
// clearing the flags in `faults_` lets later requests of those operations pass unheld.
void BackOfficeServer::releaseHeld() {
  {
    std::lock_guard l(mutex_);
    ++releaseGeneration_;
    for (auto& [operation, fault] : faults_) fault.hold = fault.holdAnswer = false;
  }
  heldCv_.notify_all();
}

// Same as above for one operation: its own counter moves, so requests held under other names go on
// waiting.
void BackOfficeServer::releaseHeld(const std::string& operation) {
  {
    std::lock_guard l(mutex_);
    ++operationReleases_[operation];
    if (auto it = faults_.find(operation); it != faults_.end()) it->second.hold = it->second.holdAnswer = false;
  }
  heldCv_.notify_all();
}

// Counts requests inside a hold, not those still in their delay, so a test can wait until a
// request is really held.
int BackOfficeServer::heldCount() const {
  std::lock_guard l(mutex_);
  return held_;
}

std::vector<RecordedRequest> BackOfficeServer::requests() const {
  std::lock_guard l(mutex_);
  return requests_;
}

// Checks each recorded request once and returns all findings so far. With 5 records of which 3
// were checked before, only those at index 3 and 4 are copied out. `checkMutex_` is taken before
// `mutex_`, and spans the whole call, so a second caller waits until the first has added its
// findings.
std::vector<std::string> BackOfficeServer::violations() const {
  std::lock_guard checking(checkMutex_);
  // The records not checked yet are copied out, so that the server goes on answering while
  // they are checked.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> unchecked;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard l(mutex_);
    for (std::size_t i = recordsChecked_; i < requests_.size(); ++i)
      if (!requests_[i].operation.empty()) unchecked.emplace_back(requests_[i].operation, requests_[i].params);
    recordsChecked_ = requests_.size();
    hook = fieldCheckHook_;
  }
  for (const auto& [operation, params] : unchecked) {
    // Called without `mutex_`, so the hook may use the server's other methods, but not
    // `violations`, whose `checkMutex_` is still held.
    if (hook) hook(operation);
    for (const auto& v : fieldViolations(params)) violations_.push_back(operation + " " + v);
  }
  return violations_;
}

std::vector<Call> BackOfficeServer::received(const std::string& operation) const {
  std::lock_guard l(mutex_);
  auto it = state_.received.find(operation);
  return it == state_.received.end() ? std::vector<Call>{} : it->second;
}

std::size_t BackOfficeServer::receivedCount(const std::string& operation) const {
  std::lock_guard l(mutex_);
  auto it = state_.received.find(operation);
  return it == state_.received.end() ? 0 : it->second.size();
}

std::vector<std::string> BackOfficeServer::serverLog() const {
  std::lock_guard l(mutex_);
  return state_.serverLog;
}

// `f` runs with the mutex held: it must not call back into methods that lock it, and requests wait
// until it returns.
void BackOfficeServer::withState(const std::function<void(State&)>& f) {
  std::lock_guard l(mutex_);
  f(state_);
}

void BackOfficeServer::setLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard l(mutex_);
  logSink_ = std::move(sink);
}

void BackOfficeServer::setFieldCheckHookForTesting(std::function<void(const std::string&)> hook) {
  std::lock_guard l(mutex_);
  fieldCheckHook_ = std::move(hook);
}

// The sink is copied and called outside the lock, so it may query the server. Callers must not
// hold `mutex_` themselves.
void BackOfficeServer::log(const std::string& line) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard l(mutex_);
    sink = logSink_;
  }
  if (sink) sink(line);
}

// Takes the fault and both release counters under one lock, as a snapshot. The fault is a copy, so
// changing or clearing faults later does not alter a request already under way.
BackOfficeServer::Arrival BackOfficeServer::arrive(const std::string& operation) const {
  std::lock_guard l(mutex_);
  auto it = faults_.find(operation);
  auto released = operationReleases_.find(operation);
  return {faultForAll_ ? *faultForAll_ : it == faults_.end() ? Fault{} : it->second, releaseGeneration_,
          released == operationReleases_.end() ? 0 : released->second};
}

// Waits out the delay, then the hold; `stopping_` cuts both short.
void BackOfficeServer::waitWhileHeld(std::chrono::milliseconds delay, bool hold, const Arrival& arrived,
                                     const std::string& operation) {
  std::unique_lock l(mutex_);
  if (delay.count() > 0) heldCv_.wait_for(l, delay, [&] { return stopping_; });
  // A release since the request arrived (during its delay, or while it was handled), of every
  // operation or of its own, has let it go already.
  auto released = [&] {
    // Comparing with the counters at arrival keeps an early release from being lost: a request
    // that arrived at generation 2 and is released during its delay sees 3 and is not held. A name
    // never released reads as 0 here, as in `arrive`.
    return releaseGeneration_ != arrived.generation || operationReleases_[operation] != arrived.ofOperation;
  };
  if (hold && !released()) {
    ++held_;
    heldCv_.wait(l, [&] { return stopping_ || released(); });
    --held_;
  }
}

// Refusals of a bad envelope come before `arrive`, so such a request meets no scripted fault and
// never touches the state, though it is still recorded.
BackOfficeServer::Reply BackOfficeServer::handle(ServiceKind service, const std::string& path,
                                                 const std::string& soapActionHeader,
                                                 const std::string& contentType,
                                                 const std::string& contentLength,
                                                 const std::string& body) {
  RecordedRequest rec{"POST", path, soapActionHeader, contentType, contentLength, body, {}, {}, 0};
  // Each return below goes through here, so a request is recorded once, with its final status. A
  // held request therefore shows up in `requests` only after its release.
  auto finish = [&](Reply reply, const std::string& note) {
    rec.status = reply.status;
    {
      std::lock_guard l(mutex_);
      requests_.push_back(rec);
    }
    log("POST " + path + " action=" + soapActionHeader + " op=" + rec.operation +
        " params=" + std::to_string(rec.params.size()) + " bytes=" + std::to_string(body.size()) +
        " -> " + std::to_string(reply.status) + (note.empty() ? "" : " (" + note + ")"));
    return reply;
  };
  auto fault = [&](const std::string& text) {
    return finish({500, "text/xml; charset=utf-8", faultEnvelope(text)}, text);
  };

  const std::string action = stripQuotes(soapActionHeader);
  const std::string serviceNamespace = kNamespace;
  if (action.rfind(serviceNamespace, 0) != 0)
    return fault("Server did not recognize the value of HTTP Header SOAPAction: " + action + ".");
  const std::string opName = action.substr(serviceNamespace.size());
  const Operation* op = findOperation(service, opName);
  if (!op)
    return fault("Server did not recognize the value of HTTP Header SOAPAction: " + action + ".");

  std::string parseError;
  RequestNamespaces ns;
  auto call = parseRequestEnvelope(body, &parseError, &ns);
  if (!call) return fault("Server was unable to read request. " + parseError);
  rec.operation = call->operation;
  rec.params = call->params;
  if (ns.envelope != kSoapEnvelopeNamespace)
    return fault("The request is not a SOAP 1.1 envelope (namespace \"" + ns.envelope + "\").");
  if (call->operation != op->name)
    return fault("The body element " + call->operation + " does not match SOAPAction " + action + ".");
  // The operation element must be in the namespace that "SOAPAction" names.
  if (ns.operation != serviceNamespace)
    return fault("The body element " + call->operation + " is in the namespace \"" + ns.operation +
                 "\", not \"" + serviceNamespace + "\".");
  if (!paramsInOrder(*op, *call)) return fault("Parameters of " + opName + " are missing or out of order.");

  const Arrival arrival = arrive(opName);
  const Fault& f = arrival.fault;
  // This hold comes before the handler, so the state is unchanged while the request waits.
  waitWhileHeld(f.delay, f.hold, arrival, opName);
  if (f.unreached) return finish({503, "text/html; charset=utf-8", errorPage(opName)}, "not reached");

  Answer answer;
  {
    // The handler runs under the mutex, so operations change the state one at a time and
    // `withState` never sees one half done.
    std::lock_guard l(mutex_);
    state_.received[opName].push_back(*call);
    answer = op->handler(*call, state_);
  }
  // Here the state has already changed and only the answer is kept back. It uses the same arrival,
  // so a release since then, even one that ended the first hold, lets the answer go too.
  if (f.holdAnswer) waitWhileHeld(std::chrono::milliseconds(0), true, arrival, opName);
  // From here on the faults spoil only the answer: the call is in `received` and its effects stay,
  // unlike with `unreached`.
  if (f.http500) return finish({500, "text/html; charset=utf-8", errorPage(opName)}, "error page");
  if (f.htmlOk) return finish({200, "text/html; charset=utf-8", errorPage(opName)}, "error page, status 200");
  if (f.faultOk) return finish({200, "text/xml; charset=utf-8", faultEnvelope(*f.faultOk)}, "fault, status 200");
  std::string text;
  if (auto* j = std::get_if<nlohmann::json>(&answer)) {
    // The rewrites build on each other: fields of the JSON first, then the whole text, then pieces
    // of it, then the damage. A set `resultText` thus discards what the JSON steps did.
    if (f.response) overrideResponse(*j, *f.response);
    if (f.reshape) f.reshape(*j);
    text = j->dump();
  } else {
    text = std::get<std::string>(answer);
  }
  if (f.resultText) text = *f.resultText;
  // Only the first match of each pair is replaced, and a later pair sees the text left by earlier
  // ones. A text that is not found changes nothing.
  for (const auto& [from, to] : f.replaceText)
    if (size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  // Keeps the first half, 5 of 10 characters, and adds a tail that no JSON can end with; the
  // envelope around it stays well formed.
  if (f.malformedJson) text = text.substr(0, text.size() / 2) + "\x7f{";
  if (f.malformedXml)
    return finish({200, "text/xml; charset=utf-8", malformedAnswerEnvelope(opName, text)},
                  "malformed XML");
  return finish({200, "text/xml; charset=utf-8", answerEnvelope(opName, text)}, "");
}

}  // namespace backoffice
