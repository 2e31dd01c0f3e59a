#include "app/core/ScreenRequest.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/core/AlertClass.h"
#include "app/core/AnswerForms.h"
#include "app/core/AppNames.h"
#include "app/core/AppException.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/RequestAnswering.h"
#include "app/core/SoapAnswer.h"
#include "app/core/Util.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Values.h"
#include "platform/ui/ViewController.h"

namespace orvo {

namespace {

// The alerts of the reading step, in the order the reading meets them.
void showReadingAlerts(const AnswerReadingResult& r) {
  if (r.xmlFailure.failed) {
    std::weak_ptr<ui::AlertViewDelegate> delegate;
    if (auto* app = OrvoMobileAppDelegate::shared()) delegate = app->weak_from_this();
    AlertClass::showLegacy("Error",
                           AlertClass::exceptionMessage("-[OrvoMobileAppDelegate parseXmlData:funcName:]",
                                                        r.xmlFailure.name, r.xmlFailure.reason),
                           "OK", delegate);
  }
  if (r.jsonError) AlertClass::showLegacy("JSON Error", r.jsonError->description(), "OK");
}

// A request's hold on the activity viewer (none when it shows none): it ends with the
// request, whatever other work still holds the viewer.
using ViewerHold = std::shared_ptr<OrvoMobileAppDelegate::ActivityHold>;

void activityStopped(const ViewerHold& viewer, bool network = true) {
  if (!viewer) return;
  viewer->release();
  if (auto* app = OrvoMobileAppDelegate::shared(); app && network) app->networkActivityStopped();
}

// Requests sent so far; an answer method that sends the next request of its road leaves
// the viewer to that request.
unsigned requestsSent = 0;

// The newest request of each screen and operation still to end, for the operations whose
// newest request replaces the others (RequestAnswering.h). An answer (or failure) of an older
// one is dropped: a large answer read on a worker may end after a newer, smaller one, and
// must not replace what the newer one showed (a search the user typed again). Operations
// answered in turn have no entry (`Newest::key` is nothing): each of their requests is
// answered.
using RequestKey = std::pair<const ui::ViewController*, std::string>;
std::map<RequestKey, unsigned>& newestRequests() {
  static std::map<RequestKey, unsigned> newest;
  return newest;
}

unsigned dropped = 0;

// One request's place among the requests of its screen and operation.
struct Newest {
  std::optional<RequestKey> key;  // nothing: every request of the operation is answered
  unsigned serial = 0;

  // Whether a newer request has replaced this one (it ends dropped).
  bool replaced() const {
    if (!key) return false;
    auto it = newestRequests().find(*key);
    return it == newestRequests().end() || it->second != serial;
  }

  // Whether this request is to be answered; the request ends here either way.
  bool ends() const {
    if (!key) return true;
    auto& newest = newestRequests();
    auto it = newest.find(*key);
    if (it == newest.end() || it->second != serial) {
      ++dropped;
      return false;
    }
    newest.erase(it);
    return true;
  }
};

// Runs the answer method (catching what it throws) and then ends the request's hold on the
// viewer (a request the answer method sent holds it on its own).
void deliver(const std::weak_ptr<ui::ViewController>& weakScreen, const AnswerReadingResult& reading,
             const AnswerHandler& onAnswer, const std::string& answerMethod,
             const std::function<void(const ServiceFailure&)>& onFailed, const ViewerHold& viewer) {
  auto screen = weakScreen.lock();
  if (!screen) {
    activityStopped(viewer);
    return;
  }
  if (reading.serverFault) {
    // No answer to read: the request failed with the server's own text, and the screen's
    // failure handler keeps what the user has (an order stays to be saved again).
    ServiceFailure failure = ServiceFailure::ofError(foundation::Error(kServerFaultDomain, kServerFaultCode,
                                                                       *reading.serverFault));
    failure.requestSent = true;
    onFailed(failure);
    return;
  }
  if (reading.wrongValue) {
    // Nothing of the answer is used: the screen's failure handling tells the user what was
    // wrong and keeps the road open, as for a server fault.
    ServiceFailure failure =
        ServiceFailure::ofError(foundation::Error(kServerFaultDomain, kServerValueCode, *reading.wrongValue));
    failure.requestSent = true;
    onFailed(failure);
    return;
  }
  try {
    showReadingAlerts(reading);
    const unsigned before = requestsSent;
    if (onAnswer) onAnswer(reading.answer);
    activityStopped(viewer, requestsSent == before);
  } catch (const std::exception& e) {
    activityStopped(viewer);
    AlertClass::exceptionAlert(screen, answerMethod, e);
  }
  // The rows left out, named once the others are shown (an alert after the screen's own, if
  // it raised one, in its turn).
  if (const std::string message = leftOutMessage(reading.answer); !message.empty())
    AlertClass::displayAlert(screen, 0, 1, kAppAlertTitle, message);
}

}  // namespace

std::string leftOutMessage(const RequestAnswer& answer) {
  if (answer.leftOut.empty()) return {};
  std::string message;
  for (const auto& sentence : answer.leftOut) message += sentence + "\n";
  switch (answer.rowsKept) {
    case 0: return message + "No other row is listed.";
    case 1: return message + "The other row is listed.";
    default: return message + "The other rows are listed.";
  }
}

const std::optional<nlohmann::json>& RequestAnswer::requireObject() const {
  if (!text) throw AppException("NSInvalidArgumentException", "data parameter is nil");
  return object;
}

const nlohmann::json& RequestAnswer::value(const nlohmann::json& holder, std::string_view key,
                                           std::string_view at) const {
  return answer_forms::declaredValue(operation, at, holder, key);
}

bool RequestAnswer::refused(const nlohmann::json& holder) const { return answer_forms::refused(operation, holder); }

ListAnswer ListAnswer::of(const nlohmann::json& answer, const std::string& operation) {
  if (answer.is_array()) return ofRows(answer);
  if (auto words = answer_forms::listRefusal(answer)) return ofRefusal(std::move(*words));
  throw AppException("NSInvalidArgumentException", "the answer to " + operation + " is not a list");
}

ListAnswer RequestAnswer::list() const {
  const auto& answer = requireObject();
  if (!answer) return {};
  return ListAnswer::of(*answer, operation);
}

AnswerReadingResult readQuietly(std::string data, const std::string& funcName, AnswerReading mode) {
  AnswerReadingResult r;
  r.answer.operation = funcName;
  r.answer.data = std::move(data);
  if (mode == AnswerReading::Raw) return r;
  r.answer.text = soapResultText(r.answer.data, funcName, &r.xmlFailure);
  if (!r.answer.text) {
    r.serverFault = soapFaultText(r.answer.data);
    if (r.serverFault) {
      r.xmlFailure = SoapAnswerFailure();
      return r;
    }
  }
  if (mode == AnswerReading::ResultText && r.answer.text) {
    // The screen reads the text itself; a text that is JSON is still held to the forms of
    // its keys first (on a copy: the screen reads the text as it came).
    // Rows cannot be left out of a text the screen reads itself: a listed row of the wrong
    // form refuses such an answer whole.
    std::vector<std::string> leftOut;
    if (auto copy = foundation::parseJson(*r.answer.text)) {
      r.wrongValue = answer_forms::checkAnswer(funcName, *copy, &leftOut);
      if (!r.wrongValue && !leftOut.empty()) r.wrongValue = leftOut.front();
    }
  }
  if (mode == AnswerReading::Json && r.answer.text) {
    // The check goes along with the reading: each row of a list is checked as soon as it is
    // read, while it is still in the caches, instead of in a second walk over the whole answer.
    foundation::Error e;
    answer_forms::AnswerCheck check(funcName);
    r.answer.object = JsonClass::readJSON(*r.answer.text, &e, [&check](nlohmann::json& row) { check.row(row); });
    if (!r.answer.object) {
      r.jsonError = e;
    } else {
      r.wrongValue = check.finish(*r.answer.object);
      r.answer.leftOut = check.leftOut();
      r.answer.rowsKept = check.rowsKept();
    }
  }
  return r;
}

RequestAnswer readRequestAnswer(std::string data, const std::string& funcName, AnswerReading reading) {
  AnswerReadingResult r = readQuietly(std::move(data), funcName, reading);
  showReadingAlerts(r);
  return std::move(r.answer);
}

namespace {

std::mutex prepareAsideHookMutex;
std::function<void(const std::string&)> prepareAsideHook;

// Every parameter of `request` that carries a typed value an answer gives back has the forms
// that answer reads it with (AnswerForms.h, `typedValues`); throws, naming it, otherwise.
void holdSentValues(const ScreenRequest& request) {
  for (const SoapParam& p : request.params)
    if (auto problem = answer_forms::sentValueProblem(request.operation, p.name, p.value))
      throw AppException("NSInvalidArgumentException", *problem);
}

// A failure while building or sending: the viewer's hold ends, then the request's own report.
void sendFailed(ui::ViewController& screen, const ScreenRequest& request, const ViewerHold& viewer,
                const std::exception& e) {
  activityStopped(viewer);
  if (request.onSendException)
    request.onSendException(e);
  else
    AlertClass::exceptionAlert(screen.self<ui::ViewController>(), request.requestMethod, e);
}

// The request, built, goes to the server (see `sendScreenRequest`).
std::shared_ptr<Service> sendBuilt(ui::ViewController& screen, const std::shared_ptr<ScreenRequest>& shared,
                                   const ViewerHold& viewer, AnswerHandler onAnswer, FailureHandler onFailure) {
  std::optional<RequestKey> sending;
  try {
    const std::optional<Answering> answering = answeringOf(shared->operation);
    if (!answering)
      throw UndeclaredOperation("no rule of answering is declared for the operation " + shared->operation);
    std::weak_ptr<ui::ViewController> weakScreen = screen.self<ui::ViewController>();
    auto answerHandler = std::make_shared<AnswerHandler>(std::move(onAnswer));

    auto failed = std::make_shared<std::function<void(const ServiceFailure&)>>(
        [weakScreen, viewer, onFailure = std::move(onFailure)](const ServiceFailure& f) {
          if (weakScreen.expired()) {
            activityStopped(viewer);
            return;
          }
          if (onFailure) {
            onFailure(f);
          } else if (auto* a = OrvoMobileAppDelegate::shared()) {
            a->errorResponseData(f);
          }
          activityStopped(viewer);
        });
    auto digested = [shared](AnswerReadingResult& r) {
      if (!shared->digest || r.serverFault || r.wrongValue || !r.answer.object) return;
      try {
        r.answer.digest = shared->digest(r.answer);
      } catch (const std::exception&) {
        r.answer.digest.reset();
      }
    };
    // For an operation whose newest request replaces the others, the answer or failure of one
    // that a newer one replaced is dropped when it ends (the viewer is the newer one's).
    const RequestKey key{&screen, shared->operation};
    const Newest place{*answering == Answering::Newest ? std::optional(key) : std::nullopt, requestsSent + 1};
    auto finished = [weakScreen, shared, answerHandler, failed, digested, place, viewer](ServiceAnswer& a) {
      if (a.data.size() < kOffMainThreadAnswerSize) {
        if (!place.ends()) {
          activityStopped(viewer, false);
          return;
        }
        AnswerReadingResult r = readQuietly(a.data, shared->operation, shared->reading);
        digested(r);
        deliver(weakScreen, r, *answerHandler, shared->answerMethod, *failed, viewer);
        return;
      }
      // A large answer: the XML and JSON reading run on a worker; the alerts and the
      // answer method follow on the main queue. One already replaced is not read at all.
      if (place.replaced()) {
        place.ends();
        activityStopped(viewer, false);
        return;
      }
      foundation::BackgroundQueue::post(
          // The answer is taken, not copied: a big one is megabytes the main thread would copy.
          [weakScreen, shared, answerHandler, failed, digested, place, viewer, data = std::move(a.data)]() mutable {
            auto reading =
                std::make_shared<AnswerReadingResult>(readQuietly(std::move(data), shared->operation, shared->reading));
            digested(*reading);
            foundation::MainQueue::post([weakScreen, shared, answerHandler, failed, reading, place, viewer]() mutable {
              if (place.ends())
                deliver(weakScreen, *reading, *answerHandler, shared->answerMethod, *failed, viewer);
              else
                activityStopped(viewer, weakScreen.expired());
              // Freeing a large answer (a million values) takes longer than the main thread may
              // stall: the worker frees it. The answer method has taken what it keeps.
              foundation::BackgroundQueue::post([gone = std::move(reading)]() mutable { gone.reset(); });
            });
          });
    };

    auto service = Service::create(screen.self<ui::ViewController>(), finished,
                                   [failed, place, viewer](const ServiceFailure& f) {
                                     if (place.ends())
                                       (*failed)(f);
                                     else
                                       activityStopped(viewer, false);
                                   });
    service->setIsJson(false);
    const std::string url = shared->url.empty() ? Util::getServerInfo() : shared->url;
    if (place.key) {
      newestRequests()[*place.key] = place.serial;
      sending = place.key;
      // A replaced request's work is over for the user: its hold on the viewer ends now.
      static std::map<RequestKey, std::weak_ptr<OrvoMobileAppDelegate::ActivityHold>> newestViewers;
      if (newestViewers.size() > 64) std::erase_if(newestViewers, [](const auto& e) { return e.second.expired(); });
      auto& before = newestViewers[*place.key];
      if (auto held = before.lock(); held && held != viewer) held->release();
      before = viewer;
    }
    if (shared->get) {
      service->sendRequestWithStringUrl(url);
    } else {
      // A ready envelope is taken, not copied: a big order's is megabytes (its values were held
      // to their forms where it was made).
      if (!shared->envelope) holdSentValues(*shared);
      std::string envelope = shared->envelope
                                 ? std::move(*shared->envelope)
                                 : soapEnvelope(shared->operation, shared->params, shared->lineFeedAfterEachChild);
      service->sendSoapRequestWithStringUrl(url, std::move(envelope), shared->operation);
    }
    ++requestsSent;
    return service;
  } catch (const std::exception& e) {
    if (sending) newestRequests().erase(*sending);
    sendFailed(screen, *shared, viewer, e);
    return nullptr;
  }
}

}  // namespace

void setPrepareAsideHookForTesting(std::function<void(const std::string& operation)> hook) {
  std::lock_guard<std::mutex> lock(prepareAsideHookMutex);
  prepareAsideHook = std::move(hook);
}

std::shared_ptr<Service> sendScreenRequest(ui::ViewController& screen, ScreenRequest request,
                                           AnswerHandler onAnswer, FailureHandler onFailure) {
  auto* app = OrvoMobileAppDelegate::shared();
  const bool activity = request.showActivity;
  auto shared = std::make_shared<ScreenRequest>(std::move(request));
  ViewerHold viewer;
  try {
    if (activity && app) {
      viewer = app->holdActivityViewer(shared->activityText.empty() ? shared->operation : shared->activityText);
      app->networkActivityStarted();
    }
    if (shared->prepare) shared->prepare(*shared);
  } catch (const std::exception& e) {
    sendFailed(screen, *shared, viewer, e);
    return nullptr;
  }
  if (!shared->prepareAside) return sendBuilt(screen, shared, viewer, std::move(onAnswer), std::move(onFailure));

  // Made on a worker: the request, and what its making captured, are the worker's until the
  // main queue takes the request back to send it.
  auto aside = std::make_shared<std::function<void(ScreenRequest&)>>(std::move(shared->prepareAside));
  shared->prepareAside = nullptr;
  std::weak_ptr<ui::ViewController> weakScreen = screen.self<ui::ViewController>();
  foundation::BackgroundQueue::post([weakScreen, shared, aside, viewer, onAnswer = std::move(onAnswer),
                                     onFailure = std::move(onFailure)]() mutable {
    std::exception_ptr failed;
    try {
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard<std::mutex> lock(prepareAsideHookMutex);
        hook = prepareAsideHook;
      }
      if (hook) hook(shared->operation);
      (*aside)(*shared);
      if (!shared->get && !shared->envelope) {
        holdSentValues(*shared);
        shared->envelope = soapEnvelope(shared->operation, shared->params, shared->lineFeedAfterEachChild);
        shared->params.clear();  // the envelope holds them; their megabytes are freed here
      }
    } catch (...) {
      failed = std::current_exception();
    }
    // What the making captured (lines lent by a cart) is let go here, not on the main thread.
    *aside = nullptr;
    foundation::MainQueue::post([weakScreen, shared, viewer, failed, onAnswer = std::move(onAnswer),
                                 onFailure = std::move(onFailure)]() mutable {
      auto screen = weakScreen.lock();
      if (!screen) {
        activityStopped(viewer);
        return;
      }
      if (!failed) {
        sendBuilt(*screen, shared, viewer, std::move(onAnswer), std::move(onFailure));
        return;
      }
      try {
        std::rethrow_exception(failed);
      } catch (const std::exception& e) {
        sendFailed(*screen, *shared, viewer, e);
      } catch (...) {
        sendFailed(*screen, *shared, viewer, std::runtime_error("the request could not be made"));
      }
    });
  });
  return nullptr;
}

unsigned droppedAnswers() { return dropped; }

bool wrongValueOf(const ServiceFailure& failure) {
  return failure.error && failure.error->domain == kServerFaultDomain && failure.error->code == kServerValueCode;
}

std::string shownText(const nlohmann::json& v) {
  if (v.is_string() || v.is_number()) return foundation::textValue(v);
  return {};
}

std::string serverText(const nlohmann::json& answer, std::string_view key) {
  return shownText(foundation::valueForKey(answer, key));
}

std::string serverText(const RequestAnswer& answer, const nlohmann::json& holder, std::string_view key,
                       std::string_view at) {
  return shownText(answer.value(holder, key, at));
}

const nlohmann::json* acceptedAnswer(ui::ViewController& screen, const RequestAnswer& answer) {
  const auto& object = answer.requireObject();
  if (!object) return nullptr;
  if (answer.refused(*object)) {
    AlertClass::displayAlert(screen.self<ui::ViewController>(), 0, 1, "Error",
                             serverText(answer, *object, "Error"));
    return nullptr;
  }
  return &*object;
}

}  // namespace orvo
