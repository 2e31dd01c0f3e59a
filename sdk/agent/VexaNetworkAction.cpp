/*
 * Sends the agent's messages to the management server and interprets its answers. A post first
 * settles its address, from the caller, the stored check-in server or the origin, and then goes
 * through one sending function that permits https only and counts the post until its completion
 * has returned. Posts that cannot be sent get their error through the main queue instead. Origin
 * and CA file are process-wide state under one lock, set explicitly or taken from the environment
 * at first use. The answer readers are plain functions without state, applied by the callers to a
 * received body.
 */
#include "sdk/agent/VexaNetworkAction.h"

#include "sdk/agent/VexaDoor.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Values.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaLog.h"
#include "sdk/foundation/KXErrors.h"

namespace kestra {

namespace {

// Never destroyed: posts still on their way when the process exits read it.
struct ServerState {
  std::mutex mutex;
  // Empty means not settled yet: the first reader fills it from the environment, unless
  // `setServer` came earlier.
  std::optional<std::string> origin;
  // An empty text is a settled value here (the system's authorities), which is why "not looked up
  // yet" needs the optional.
  std::optional<std::string> caFile;
};

ServerState& serverState() {
  static ServerState* const s = new ServerState;
  return *s;
}

bool hasScheme(const std::string& s, const std::string& scheme) {
  if (s.size() <= scheme.size() || s[scheme.size()] == '/') return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != scheme[i]) return false;
  return true;
}

bool isHttpUrl(const std::string& s) { return hasScheme(s, "https://") || hasScheme(s, "http://"); }

void logRefused(const std::string& address) {
  // The address without what follows its host: a path or query may hold more than a server.
  const size_t host = address.find("://");
  const size_t end = host == std::string::npos ? std::string::npos : address.find_first_of("/?#", host + 3);
  VexaLog("<OKTVexa> %s (%s)", kVexaInsecureServerRefused, address.substr(0, end).c_str());
}

// For posts that fail before anything is sent. Going through the queue means the caller's
// completion does not run inside its own call to post.
void deliver(const VexaPostCompletion& completion, VexaPostResult result) {
  if (!completion) return;
  foundation::MainQueue::post([completion, result = std::move(result)] {
    (void)completion.call({"VexaNetworkAction", "completion", &vexa_door::log}, result);
  });
}

std::atomic<int> gInFlight{0};

void send(net::HttpRequest request, VexaPostCompletion completion) {
  request.caFile = VexaNetworkAction::caFile();
  // Nothing in clear. (The client follows no redirect to another origin, nor one that would
  // turn a post into a GET: such a post fails and its data stays for the next one.)
  request.protocols = "https";
  // Raised before the request is handed over, so an answer that arrives quickly cannot lower the
  // count first.
  ++gInFlight;
  net::HttpClient::shared().send(std::move(request), [completion](std::optional<net::HttpResponse> response, Error error) {
    VexaPostResult r;
    // With a transport error the result has no response, so its status code reads as 0 and
    // `failureReason` uses the error's text.
    if (error.isError()) {
      r.error = error;
    } else if (response) {
      // Only 200 counts; a 204, for instance, is a failure whose body and status are still passed
      // on.
      r.success = response->status == 200;
      // Has to be copied before the next line moves the response away.
      r.data = response->body;
      r.response = std::move(response);
    }
    (void)completion.call({"VexaNetworkAction", "completion", &vexa_door::log}, r);
    // Lowered after the completion has returned, so a count of 0 also means that no completion is
    // still running.
    --gInFlight;
  });
}

}  // namespace

int VexaNetworkAction::postsInFlight() { return gInFlight.load(); }

// Accepts any message without "Error" (the case matters), including a null one, which reads as an
// empty text. Otherwise the detail is the message itself, "Unknown response" for JSON without a
// message, or the status, as in "Response code: 200", for a body that is not JSON.
VexaCheckInAnswer readCheckInAnswer(std::string_view body, int statusCode) {
  VexaCheckInAnswer a;
  auto parsed = foundation::parseJson(body);
  if (parsed && parsed->is_object() && parsed->contains("message")) {
    const nlohmann::json& m = (*parsed)["message"];
    a.message = m.is_null() ? std::string() : foundation::textValue(m);
  }
  a.accepted = a.message && a.message->find("Error") == std::string::npos;
  if (!a.accepted)
    a.detail = a.message ? *a.message : parsed ? "Unknown response" : "Response code: " + std::to_string(statusCode);
  return a;
}

std::optional<nlohmann::json> readConfigAnswer(std::string_view body) {
  // A job list nests a few levels; the list is logged and its values written out as text,
  // both walks that recurse, so an answer nested deeper than this is refused.
  constexpr size_t kMaxConfigAnswerDepth = 64;
  auto parsed = foundation::parseJson(body, nullptr, kMaxConfigAnswerDepth);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  // A list of anything but jobs (keys the runner does not know) is not understood either.
  for (const auto& job : *parsed) {
    // One element that is not a job refuses the whole list, so a configuration is never taken in
    // part. An empty array passes as a list without jobs.
    if (!job.is_object()) return std::nullopt;
    const auto key = job.find("key");
    if (key == job.end() || !key->is_string()) return std::nullopt;
  }
  return parsed;
}

// Starts from accepted, so each early return means accepted, even for a body that is not JSON.
// Only a text such as {"message":"Unknown tag"} refuses; this is the reverse of the check-in
// answer, where a missing message refuses.
VexaTagAnswer readDeviceTagAnswer(std::string_view body) {
  VexaTagAnswer a;
  auto parsed = foundation::parseJson(body);
  if (!parsed || !parsed->is_object()) return a;
  const auto it = parsed->find("message");
  if (it == parsed->end() || !it->is_string()) return a;
  const std::string& message = it->get_ref<const std::string&>();
  if (message.find("Success") != std::string::npos) return a;
  a.accepted = false;
  a.reason = message;
  return a;
}

VexaNetworkAction& VexaNetworkAction::sharedNetworkAction() {
  static VexaNetworkAction* const action = new VexaNetworkAction;  // never destroyed
  return *action;
}

bool VexaNetworkAction::isSecureAddress(const std::string& address) { return hasScheme(address, "https://"); }

bool VexaNetworkAction::setServer(std::string origin, std::string caFile) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  if (!isSecureAddress(origin)) {
    logRefused(origin);
    return false;
  }
  auto& s = serverState();
  std::lock_guard lock(s.mutex);
  s.origin = std::move(origin);
  s.caFile = std::move(caFile);
  return true;
}

std::string VexaNetworkAction::origin() {
  constexpr const char* kBuiltInOrigin = "https://mdm.kestra-devices.com";
  // Carries a refused address out of the locked block, so that the logging happens after the lock
  // is released.
  std::optional<std::string> refused;
  std::string origin;
  {
    auto& s = serverState();
    std::lock_guard lock(s.mutex);
    // The environment is consulted once; the result is kept, so later changes to the variable have
    // no effect and a refused value is logged a single time. An origin from `setServer` bypasses
    // it.
    if (!s.origin) {
      const char* env = std::getenv("KESTRA_MDM_ORIGIN");
      std::string given = env ? env : "";
      while (!given.empty() && given.back() == '/') given.pop_back();
      if (!given.empty() && !isSecureAddress(given)) refused = given;
      s.origin = !given.empty() && !refused ? given : kBuiltInOrigin;
    }
    origin = *s.origin;
  }
  if (refused) logRefused(*refused);
  return origin;
}

std::string VexaNetworkAction::caFile() {
  auto& s = serverState();
  std::lock_guard lock(s.mutex);
  if (!s.caFile) {
    const char* env = std::getenv("KESTRA_MDM_CA_FILE");
    s.caFile = env ? env : "";
  }
  return *s.caFile;
}

// Three outcomes: a usable stored server is returned as it is, an absent or unusable one gives the
// origin's check-in path, and one that could not be read gives nothing, with the reason in `why`.
std::optional<std::string> VexaNetworkAction::checkInAddress(Error* why) {
  const KeychainText stored = UICKeyChainStore::sharedStore().readText("checkInServer");
  if (!stored.isFound() && !stored.isAbsent()) {
    // A server set but not seen is no reason to send to the built-in one.
    foundation::fail(why, stored.error());
    return std::nullopt;
  }
  const std::string& server = stored.text();
  if (server.size() >= 11 && isHttpUrl(server)) {
    if (isSecureAddress(server)) return server;
    // Kept from before addresses were checked where they are set: not used.
    logRefused(server);
  }
  return origin() + kVexaCheckInPath;
}

// Each way out either delivers one error or hands the completion to `send`, never both, which
// keeps the promise of one call per post. The checks run from object to address, so unusable data
// is reported before any address is looked up.
void VexaNetworkAction::postJSON(const std::optional<nlohmann::json>& object, const std::optional<std::string>& address,
                                 VexaPostCompletion completion) {
  if (!object || object->is_null()) {
    VexaPostResult r;
    r.error =
        KestraSDKError::generateErrorForDomain(kKestraSDKErrorDomain, kErrorDataNil, "Data cannot be nil.");
    deliver(completion, std::move(r));
    return;
  }
  std::string body;
  try {
    // A bare text or number is valid JSON but no message for the server; throwing here sends it
    // down the same path as a failed serialisation.
    if (!object->is_object() && !object->is_array()) throw std::invalid_argument("not an object");
    body = foundation::compactJson(*object);
  } catch (const std::exception&) {
    // The caller still hears of it, so a check-in waiting for the answer never hangs.
    VexaPostResult r;
    r.error = KestraSDKError::generateErrorForDomain(kKestraSDKErrorDomain, kErrorDataNil,
                                                     "Data is not a valid JSON object.");
    deliver(completion, std::move(r));
    return;
  }
  // An http address ends the post here; falling through would send the data to a server the caller
  // did not name.
  if (address && isHttpUrl(*address) && !isSecureAddress(*address)) {
    logRefused(*address);
    VexaPostResult r;
    r.error = net::urlError(net::kUrlErrorAppTransportSecurityRequiresSecureConnection);
    deliver(completion, std::move(r));
    return;
  }
  net::HttpRequest request;
  request.method = "POST";
  // An http URL has been turned away above, so this one is https. An address that is not a URL
  // leads to the origin's check-in path without reading the stored server; only a missing address
  // asks `checkInAddress`.
  if (address && isHttpUrl(*address))
    request.url = *address;
  else if (address)
    request.url = origin() + kVexaCheckInPath;
  else if (Error why; auto checkIn = checkInAddress(&why))
    request.url = std::move(*checkIn);
  else {
    // `why` is still in scope, as it was declared in the condition of this chain. The keychain's
    // own reason goes only to the log; the completion gets the fixed error below.
    VexaLog("<OKTVexa> Nothing sent: the check-in server could not be read from the keychain (%s); "
            "what was to be sent is kept for the next try.",
            why.text.c_str());
    VexaPostResult r;
    r.error = KestraSDKError::generateErrorForDomain(kOKTVexaErrorDomain, kVexaErrorCheckInServerUnreadable,
                                                     kVexaCheckInServerUnreadable);
    deliver(completion, std::move(r));
    return;
  }
  request.headers = {{"content-type", "application/json"}};
  request.body = std::move(body);
  request.timeout = kVexaRequestTimeout;
  request.resourceTimeout = kVexaResourceTimeout;
  send(std::move(request), std::move(completion));
}

// The target is the origin, not the stored check-in server. `path` must begin with a slash, as the
// origin ends without one. The body is sent as given, and only the caller's request timeout is
// set.
void VexaNetworkAction::postMultipart(const std::string& path, std::string body, const std::string& contentType,
                                      foundation::Duration timeout, VexaPostCompletion completion) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = origin() + path;
  request.headers = {{"Content-Type", contentType}};
  request.body = std::move(body);
  request.timeout = timeout;
  send(std::move(request), std::move(completion));
}

}  // namespace kestra
