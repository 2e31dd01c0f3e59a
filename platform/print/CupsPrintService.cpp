/*
 * Lists the print scheduler's queues and sends it jobs, speaking IPP through the libcups entry
 * points. `destinations` hands the query to a worker thread and waits a limited time on a shared
 * `Lookup`, which a following call may join or reuse. `submit` gives each job its own thread,
 * where `run` creates the job, sends its documents and polls until it ends; the outcome is then
 * posted to the main queue. Both paths begin with `connect`, because `cups()` dereferences the
 * library pointer without a check.
 */
#include "platform/foundation/ProgramThreads.h"
#include "platform/print/CupsPrintService.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/print/CupsLibrary.h"

namespace print {
namespace {

using foundation::Error;

// libcups's entry points; every call to the scheduler starts with `connect`, which checks
// that the library opened.
const CupsLibrary& cups() { return *CupsLibrary::get(); }

// How often a sent job's state is asked for.
constexpr std::chrono::milliseconds kJobPollInterval{200};

// unique_ptr skips the deleter for a null pointer, so an empty `Http` does not reach `cups()` when
// the library failed to open.
struct HttpCloser {
  void operator()(http_t* h) const { cups().httpClose(h); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

// Wraps answers. Requests stay raw pointers because cupsDoRequest frees the request it is given,
// and a second owner would free it twice.
struct IppDeleter {
  void operator()(ipp_t* i) const { cups().ippDelete(i); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// Host and port of `server` ("host:port", "host", "/socket/path"; empty: the system's).
std::pair<std::string, int> hostAndPort(const std::string& server) {
  std::string host = server.empty() ? cups().cupsServer() : server;
  int port = cups().ippPort();
  // A leading '/' marks a socket path, which keeps the default port. A last colon with ']' after
  // it lies inside an IPv6 address: "[::1]" stays whole, while "[::1]:8631" gives "[::1]" and
  // 8631.
  if (!host.empty() && host[0] != '/')
    if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos) {
      // The port is read before `resize` cuts it off the string.
      port = std::atoi(host.c_str() + colon + 1);
      host.resize(colon);
    }
  return {host, port};
}

// Gives up a request the scheduler has not answered within `kRequestTimeout`.
int giveUp(http_t*, void*) { return 0; }

Http connect(const std::string& server) {
  if (!CupsLibrary::get()) return nullptr;
  auto [host, port] = hostAndPort(server);
  // httpConnect2 takes its time-out in milliseconds and `count()` is passed unconverted, so
  // `kConnectTimeout` has to be in that unit. httpSetTimeout takes seconds as a double, hence the
  // conversion there: 1500 ms would become 1.5.
  Http http(cups().httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                         static_cast<int>(kConnectTimeout.count()), nullptr));
  if (http) cups().httpSetTimeout(http.get(), std::chrono::duration<double>(kRequestTimeout).count(), giveUp, nullptr);
  return http;
}

// libcups keeps its last error per thread, so call this on the thread whose request failed, before
// another request replaces the text.
std::string lastError() {
  const char* text = cups().cupsLastErrorString();
  return text && *text ? text : "The print scheduler did not answer";
}

// Asks for the default queue's name first, then for all the queues, and marks the one whose name
// matches. Without a default the name stays empty and no entry is marked; without a second answer
// the list is empty.
std::vector<ui::PrintDestination> listDestinations(http_t* http) {
  std::string fallback;
  {
    Ipp answer(cups().cupsDoRequest(http, cups().ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
    if (answer)
      if (ipp_attribute_t* a = cups().ippFindAttribute(answer.get(), "printer-name", IPP_TAG_NAME))
        fallback = cups().ippGetString(a, 0, nullptr);
  }
  static const char* const wanted[] = {"printer-name", "printer-info"};
  ipp_t* request = cups().ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
  Ipp answer(cups().cupsDoRequest(http, request, "/"));
  std::vector<ui::PrintDestination> out;
  if (!answer) return out;
  ui::PrintDestination d;
  // Clears `d` even when it had no name, so that one group's printer-info cannot carry over to the
  // next printer.
  auto flush = [&] {
    if (!d.name.empty()) {
      d.isDefault = d.name == fallback;
      out.push_back(d);
    }
    d = {};
  };
  // The answer is one flat list. With operation attributes, separator, A, separator, B, the first
  // separator finds no name and adds nothing, the second adds A, and the `flush` after the loop
  // adds B, which no separator follows.
  for (ipp_attribute_t* a = cups().ippFirstAttribute(answer.get()); a; a = cups().ippNextAttribute(answer.get())) {
    if (!cups().ippGetName(a)) {  // the separator between two printers' groups
      flush();
      continue;
    }
    const std::string name = cups().ippGetName(a);
    if (name == "printer-name") d.name = cups().ippGetString(a, 0, nullptr);
    if (name == "printer-info") d.info = cups().ippGetString(a, 0, nullptr);
  }
  flush();
  return out;
}

// Starts as pending, so an answer without a job-state keeps `run` polling instead of ending the
// wait.
struct JobState {
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::string message;
};

// nullopt means that this one query failed, not the job; `run` simply asks again.
std::optional<JobState> jobState(http_t* http, int jobId) {
  static const char* const wanted[] = {"job-state", "job-printer-state-message", "job-state-reasons"};
  ipp_t* request = cups().ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
               ("ipp://localhost/jobs/" + std::to_string(jobId)).c_str());
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups().cupsUser());
  cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
  Ipp answer(cups().cupsDoRequest(http, request, "/"));
  // An answer can itself carry an error status, so a non-null one is not enough. Success codes run
  // up to IPP_STATUS_OK_CONFLICTING and errors lie above it.
  if (!answer || cups().cupsLastError() > IPP_STATUS_OK_CONFLICTING) return std::nullopt;
  JobState s;
  if (ipp_attribute_t* a = cups().ippFindAttribute(answer.get(), "job-state", IPP_TAG_ENUM))
    s.state = static_cast<ipp_jstate_t>(cups().ippGetInteger(a, 0));
  if (ipp_attribute_t* a = cups().ippFindAttribute(answer.get(), "job-printer-state-message", IPP_TAG_TEXT))
    s.message = cups().ippGetString(a, 0, nullptr);
  if (s.message.empty())
    if (ipp_attribute_t* a = cups().ippFindAttribute(answer.get(), "job-state-reasons", IPP_TAG_KEYWORD))
      s.message = cups().ippGetString(a, 0, nullptr);
  return s;
}

// Sends `job` and waits for it to end; nullopt when it completed.
std::optional<Error> run(const std::string& server, const ui::PrintJob& job) {
  Http http = connect(server);
  if (!http) {
    std::string unavailable;
    // `connect` returns null both for a missing library and for a silent scheduler. Asking `get`
    // again tells them apart at little cost, since its result is kept.
    if (!CupsLibrary::get(&unavailable))
      return Error(ui::kPrintErrorDomain, ui::kPrintingNotAvailableError, "Printing is not available: " + unavailable);
    return Error(ui::kPrintErrorDomain, ui::kPrintingNotAvailableError, "The print scheduler cannot be reached");
  }
  std::string printer = job.printer;
  // Takes the first queue, then lets the default replace it: for A, B (default), C the choice goes
  // from A to B and stays there.
  if (printer.empty())
    for (const auto& d : listDestinations(http.get()))
      if (d.isDefault || printer.empty()) printer = d.name;
  if (printer.empty()) return Error(ui::kPrintErrorDomain, ui::kPrintingNotAvailableError, "There is no printer");

  cups_option_t* options = nullptr;
  int count = 0;
  // cupsAddOption may move the array and returns its new length, so both `options` and `count`
  // must be carried from call to call.
  for (const auto& [name, value] : jobOptions(job))
    count = cups().cupsAddOption(name.c_str(), value.c_str(), count, &options);
  const std::string title = job.info.jobName.empty() ? "Print" : job.info.jobName;
  const std::string resource = "/printers/" + printer;
  char uri[HTTP_MAX_URI];
  cups().httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", cups().ippPort(),
                          "/printers/%s", printer.c_str());
  ipp_t* request = cups().ippNewRequest(IPP_OP_CREATE_JOB);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups().cupsUser());
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  // Each call encodes just the options that belong to its group. The operation group goes first
  // because IPP wants it ahead of the job attributes.
  cups().cupsEncodeOptions2(request, count, options, IPP_TAG_OPERATION);
  cups().cupsEncodeOptions2(request, count, options, IPP_TAG_JOB);
  cups().cupsFreeOptions(count, options);
  int jobId = 0;
  {
    Ipp answer(cups().cupsDoRequest(http.get(), request, resource.c_str()));
    if (answer && cups().cupsLastError() <= IPP_STATUS_OK_CONFLICTING)
      if (ipp_attribute_t* a = cups().ippFindAttribute(answer.get(), "job-id", IPP_TAG_INTEGER))
        jobId = cups().ippGetInteger(a, 0);
  }
  // IPP job ids start at 1, so 0 still means that no job was created.
  if (jobId <= 0) return Error(kCupsErrorDomain, static_cast<int>(cups().cupsLastError()), lastError());

  for (size_t i = 0; i < job.items.size(); ++i) {
    const ui::PrintItem& item = job.items[i];
    const std::string name = item.name.empty() ? title : item.name;
    // Tells the scheduler that no more documents follow, so it can close the job; with three items
    // the values are false, false, true.
    const bool last = i + 1 == job.items.size();
    if (cups().cupsStartDocument(http.get(), printer.c_str(), jobId, name.c_str(), item.mimeType.c_str(), last) !=
            HTTP_STATUS_CONTINUE ||
        cups().cupsWriteRequestData(http.get(), reinterpret_cast<const char*>(item.data.data()), item.data.size()) !=
            HTTP_STATUS_CONTINUE ||
        cups().cupsFinishDocument(http.get(), printer.c_str()) != IPP_STATUS_OK) {
      // The error is captured before the cancel request, which would overwrite libcups's last
      // error. Cancelling keeps a partly sent job from staying in the queue.
      Error e(kCupsErrorDomain, static_cast<int>(cups().cupsLastError()), lastError());
      cups().cupsCancelJob2(http.get(), printer.c_str(), jobId, 0);
      return e;
    }
  }

  // A steady clock keeps changes to the system time from stretching or cutting the wait.
  const auto deadline = std::chrono::steady_clock::now() + kJobWaitLimit;
  std::string message;
  while (std::chrono::steady_clock::now() < deadline) {
    // A failed poll is skipped and the previous message kept, so a brief loss of contact does not
    // fail the job.
    if (auto s = jobState(http.get(), jobId)) {
      message = s->message;
      switch (s->state) {
        case IPP_JSTATE_COMPLETED: return std::nullopt;
        case IPP_JSTATE_CANCELED:
          return Error(ui::kPrintErrorDomain, ui::kPrintJobFailedError, "The print job was cancelled");
        case IPP_JSTATE_ABORTED:
          return Error(ui::kPrintErrorDomain, ui::kPrintJobFailedError,
                       "The printer could not print the job" + (message.empty() ? "" : ": " + message));
        default: break;
      }
    }
    std::this_thread::sleep_for(kJobPollInterval);
  }
  // The job is not cancelled here, so it may still print after this error is reported.
  return Error(ui::kPrintErrorDomain, ui::kPrintJobFailedError,
               "The printer has not printed the job yet" + (message.empty() ? "" : ": " + message));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> jobOptions(const ui::PrintJob& job) {
  std::vector<std::pair<std::string, std::string>> out;
  // Zero or negative counts become "1".
  out.emplace_back("copies", std::to_string(std::max(1, job.copies)));
  // Keeps copies of several documents in sets: two copies of A and B come out as A B A B.
  if (job.items.size() > 1 && job.copies > 1)
    out.emplace_back("multiple-document-handling", "separate-documents-collated-copies");
  if (!job.pageRanges.empty()) {
    std::string ranges;
    // Blanks are dropped because the option value must be one unbroken list: "1-3, 5" becomes
    // "1-3,5".
    for (char c : job.pageRanges)
      if (c != ' ' && c != '\t') ranges += c;
    out.emplace_back("page-ranges", ranges);
  }
  out.emplace_back("sides", job.info.duplex == ui::PrintDuplex::LongEdge    ? "two-sided-long-edge"
                            : job.info.duplex == ui::PrintDuplex::ShortEdge ? "two-sided-short-edge"
                                                                            : "one-sided");
  // For other output types the option is left out, so the queue's own colour default applies.
  if (job.info.outputType == ui::PrintOutputType::Grayscale || job.info.outputType == ui::PrintOutputType::PhotoGrayscale)
    out.emplace_back("print-color-mode", "monochrome");
  return out;
}

// One look-up of the scheduler's queues, shared by its worker thread and the callers
// waiting for it.
struct CupsPrintService::Lookup {
  // Guards the fields below, which the worker writes and waiting callers read.
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::vector<ui::PrintDestination> found;
  foundation::MonoTime endedAt{};
  bool reused = false;  // a finished look-up answers one more call at most
};

CupsPrintService::CupsPrintService(std::string server) : server_(std::move(server)) {}

// May block as long as `destinations` does. A `destinations` call soon afterwards can reuse this
// look-up, so checking and then listing need not query the scheduler twice.
bool CupsPrintService::isAvailable() { return !destinations().empty(); }

std::vector<ui::PrintDestination> CupsPrintService::destinations() {
  const foundation::ClockInForce& clock = foundation::Clock::current();
  std::shared_ptr<Lookup> lookup = lookup_;
  bool usable = false;
  if (lookup) {
    std::lock_guard<std::mutex> lock(lookup->mutex);
    // A running look-up is joined by whoever asks. A finished one serves one further call, and
    // only within `kLookupReuse` of its end; the call after that starts afresh.
    usable = !lookup->done || (!lookup->reused && clock.now() - lookup->endedAt < kLookupReuse);
    if (lookup->done) lookup->reused = true;
  }
  if (!usable) {
    lookup = std::make_shared<Lookup>();
    lookup_ = lookup;
    // The worker holds the look-up, not the service, and ends within its own time-outs.
    foundation::startProgramThread([lookup, server = server_] {
      std::vector<ui::PrintDestination> found;
      // The network work is done without the lock. If the connection fails, `found` stays empty
      // but `done` is still set, so callers wake at once instead of waiting out the limit.
      if (Http http = connect(server)) found = listDestinations(http.get());
      {
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->found = std::move(found);
        lookup->done = true;
        lookup->endedAt = foundation::Clock::current().now();
      }
      lookup->changed.notify_all();
    }).detach();
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  // A time-out gives the same empty list as having no printers. The look-up stays in `lookup_`, so
  // a later call can still join it or take its result.
  if (!clock.waitFor(lock, lookup->changed, kLookupWait, [&] { return lookup->done; })) return {};
  return lookup->found;
}

void CupsPrintService::submit(const ui::PrintJob& job, std::function<void(std::optional<foundation::Error>)> done) {
  // Captures copies of the server and the job, not the service, so neither the service nor the
  // caller's job has to outlive the printing. `mutable` lets `done` be moved on to the main queue.
  foundation::startProgramThread([server = server_, job, done = std::move(done)]() mutable {
    auto error = run(server, job);
    foundation::MainQueue::post([done = std::move(done), error = std::move(error)] {
      if (done) done(error);
    });
  }).detach();
}

}  // namespace print
