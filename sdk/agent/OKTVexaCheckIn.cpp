// The check-in cycle: the gate, the check-in operation, the server's answer, the
// configuration request, the intervals and the timers.

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/system/PhoneFacts.h"
#include "sdk/agent/OKTVexa.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaDoor.h"
#include "sdk/agent/VexaHelper.h"
#include "sdk/agent/VexaLog.h"
#include "sdk/agent/VexaMetrics.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra {

using nlohmann::json;

namespace {

constexpr const char* kCheckInIntervalKey = "checkInInterval";
constexpr const char* kConfigCheckInIntervalKey = "configCheckInInterval";
constexpr const char* kCheckInLocationIntervalKey = "locationUploadInterval";
constexpr int64_t kDefaultCheckInInterval = 28800;
constexpr int64_t kMinimumCheckInInterval = 600;
constexpr int64_t kDefaultConfigCheckInInterval = 3600;
constexpr int64_t kDefaultLocationUploadInterval = 3600;
// Periods come from the server and the host: every one is held between the shortest the
// agent allows (a whole second; the check-in's own minimum for the check-in) and about 68
// years, which a timer's clock can add to any time without overflowing.
constexpr int64_t kMinimumPeriod = 1;
constexpr int64_t kMaximumPeriod = INT32_MAX;
constexpr const char* kLastCheckInTimeKey = "OKTVEXA_LAST_CHECK_IN_TIME";
constexpr const char* kLastConfigCheckInTimeKey = "OKTVEXA_LAST_CONFIG_CHECK_IN_TIME";
constexpr const char* kSerialsKey = "OKTVEXA_DEVICE_CHECK_IN_SERIALS";
constexpr const char* kTwoDevicesDateKey = "OKTVEXA_LAST_CHECK_IN_2_DEVICES";
constexpr const char* kCheckInMetricObjectsKey = "OKTVEXA_METRIC_OBJECTS";
constexpr const char* kCheckInPayloadKey = "OKTVEXA_DEVICES_CHECK_IN_PAYLOAD";
constexpr const char* kNotPermitted = "Check-in is not permitted!";
constexpr const char* kConfigSchedule = "Config Schedule";
constexpr const char* kConfigRequest = "Config Request";
constexpr foundation::Duration kLocationWait = std::chrono::seconds(5);
constexpr foundation::Duration kConfigDelay = std::chrono::seconds(30);
constexpr int64_t kTwoDevicesDays = 7;

UICKeyChainStore& keychain() { return UICKeyChainStore::sharedStore(); }
foundation::UserDefaults& checkInDefaults() { return foundation::UserDefaults::standard(); }

std::string checkInLower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What the secret store says of the time stored under `key`: the seconds since then, or
// none when no time is stored (an item that is no time, damaged, counts as none: the next
// time stored replaces it), or `unknown` when the store could not be read, said in the
// agent's log. Both times have the stored form's precision. A time in the future (the clock
// was set back) counts as long past, so it never holds check-ins back.
struct Elapsed {
  bool unknown = false;
  std::optional<int64_t> seconds;
};
Elapsed elapsedSince(const char* key) {
  const KeychainText text = keychain().readText(key);
  if (text.isUnreadable()) {
    kestra::VexaLog("<OKTVexa> %s could not be read from the keychain (%s)", key, text.error().text.c_str());
    return {true, std::nullopt};
  }
  if (text.isDamaged()) kestra::VexaLog("<OKTVexa> %s in the keychain is no time: taken as none", key);
  auto last = text.isFound() ? VexaHelper::systemDate(text.text()) : std::nullopt;
  if (!last) return {};
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(VexaHelper::systemNow() - *last).count();
  return {false, elapsed < 0 ? INT64_MAX : elapsed};
}

// `seconds` truncated towards zero and held to the longest period (NaN counts as 0).
int64_t boundedSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  return static_cast<int64_t>(std::clamp(seconds, -double(kMaximumPeriod), double(kMaximumPeriod)));
}

void storeNow(const char* key) {
  keychain().setString(VexaHelper::systemDateString(foundation::Clock::current().wallNow()), std::string(key));
}

// An operation for one of the agent's queues that owes `completion` an answer: the agent's own
// `block` behind the agent's door, and when it ends by an exception the completion gets `faultResult()`
// (a completion made by `once` ignores it when it was answered already).
template <class F>
auto answering(const char* name, VexaPostCompletion completion, F block) {
  return [name, completion = std::move(completion), block = std::move(block)]() mutable {
    try {
      block();
    } catch (...) {
      vexa_door::failed(name);
      vexa_door::answer(completion, vexa_door::faultResult());
    }
  };
}

}  // namespace

// ---- Intervals -------------------------------------------------------------------------------------

// The stored text may have come from the server as it was (managed configuration, phone-app
// jobs): what it reads as is held between `minimum` and the longest period, while the text
// itself stays as stored.
int64_t OKTVexa::readInterval(const char* key, int64_t fallback, int64_t minimum) {
  auto text = checkInDefaults().stringForKey(key);
  if (!text || text->empty() || foundation::longLongValue(std::string_view(*text)) <= 0) {
    foundation::noteIfNotKept(checkInDefaults().setString(key, std::to_string(fallback)), "The agent's setting " + std::string(key));
    return fallback;
  }
  return std::clamp<int64_t>(foundation::longLongValue(std::string_view(*text)), minimum, kMaximumPeriod);
}

int64_t OKTVexa::getCheckInIntervalInside() {
  return readInterval(kCheckInIntervalKey, kDefaultCheckInInterval, kMinimumCheckInInterval);
}
int64_t OKTVexa::getConfigCheckInIntervalInside() {
  return readInterval(kConfigCheckInIntervalKey, kDefaultConfigCheckInInterval, kMinimumPeriod);
}
int64_t OKTVexa::getLocationUploadIntervalInside() {
  return readInterval(kCheckInLocationIntervalKey, kDefaultLocationUploadInterval, kMinimumPeriod);
}

void OKTVexa::setCheckInIntervalInside(double seconds) {
  const int64_t value = std::max<int64_t>(boundedSeconds(seconds), kMinimumCheckInInterval);
  foundation::noteIfNotKept(checkInDefaults().setString(kCheckInIntervalKey, std::to_string(value)), "The agent's setting " + std::string(kCheckInIntervalKey));
  resetCheckinTimer();
}

void OKTVexa::setConfigCheckInIntervalInside(double seconds) {
  foundation::noteIfNotKept(checkInDefaults().setString(kConfigCheckInIntervalKey, std::to_string(boundedSeconds(seconds))), "The agent's setting " + std::string(kConfigCheckInIntervalKey));
  resetConfigCheckInTimer();
}

void OKTVexa::setLocationUploadIntervalInside(int64_t seconds) {
  foundation::noteIfNotKept(
      checkInDefaults().setString(kCheckInLocationIntervalKey,
                                  std::to_string(std::clamp<int64_t>(seconds, -kMaximumPeriod, kMaximumPeriod))),
      "The agent's setting " + std::string(kCheckInLocationIntervalKey));
  resetLocationUploadTimer();
}

// ---- Timers ----------------------------------------------------------------------------------------

void OKTVexa::resetTimer(std::shared_ptr<foundation::Timer>& timer, double& period, int64_t requested,
                         KXBlock<void()> action) {
  // Whatever reached here, the timer never repeats faster than once a second nor further
  // out than its clock can count.
  const int64_t seconds = std::clamp<int64_t>(requested, kMinimumPeriod, kMaximumPeriod);
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  foundation::MainQueue::post([weak, &timer, &period, seconds, action = std::move(action)] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->timerMutex_);
    period = static_cast<double>(seconds);
    if (timer) timer->invalidate();
    timer = foundation::Timer::scheduled(std::chrono::seconds(seconds), true,
                                         [action](foundation::Timer&) {
                                           (void)action.call({"OKTVexa", "timer", &vexa_door::log});
                                         },
                                         &foundation::RunLoop::main());
  });
}

void OKTVexa::resetCheckinTimerInside() {
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  resetTimer(timerCheckin_, timeIntervalCheckIn_, getCheckInInterval(), [weak] {
    if (auto self = weak.lock()) self->checkInWithCompletionBlock(nullptr);
  });
}

void OKTVexa::resetConfigCheckInTimerInside() {
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  resetTimer(timerConfigCheckin_, timeIntervalConfigCheckin_, getConfigCheckInInterval(), [weak] {
    if (auto self = weak.lock()) self->configCheckinWithCompletion(nullptr);
  });
}

void OKTVexa::resetLocationUploadTimerInside() {
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  resetTimer(timerLocationUpload_, timeIntervalLocationUpload_, getLocationUploadInterval(), [weak] {
    if (auto self = weak.lock()) self->requestNewLocation();
  });
}

void OKTVexa::resetCheckInAndLocationRequestTimerInside() {
  resetCheckinTimer();
  resetConfigCheckInTimer();
  resetLocationUploadTimer();
}

double OKTVexa::timeIntervalCheckInInside() const {
  std::lock_guard lock(timerMutex_);
  return timeIntervalCheckIn_;
}
double OKTVexa::timeIntervalConfigCheckinInside() const {
  std::lock_guard lock(timerMutex_);
  return timeIntervalConfigCheckin_;
}
double OKTVexa::timeIntervalLocationUploadInside() const {
  std::lock_guard lock(timerMutex_);
  return timeIntervalLocationUpload_;
}

// ---- The gate ----------------------------------------------------------------------------------------

bool OKTVexa::isCheckingInInside() const {
  std::lock_guard lock(checkingMutex_);
  return isCheckingIn_;
}

void OKTVexa::setCheckingIn(bool on) {
  std::lock_guard lock(checkingMutex_);
  isCheckingIn_ = on;
}

void OKTVexa::setAllowCheckInInside(bool allow) {
  setCheckingIn(false);
  requestCheckin_ = allow;
}

void OKTVexa::checkInInside(bool force) {
  if (force) {
    setCheckingIn(false);
    setAllowCheckIn(true);
    if (locationEnabled()) setAllowLocationUpload(true);
  }
  checkInWithCompletionBlock(nullptr);
}

std::optional<foundation::WallTime> OKTVexa::lastCheckInDateInside(Error* error) {
  const KeychainText text = keychain().readText(kLastCheckInTimeKey);
  if (!text.isFound() && !text.isAbsent()) foundation::fail(error, text.error());
  return text.isFound() ? VexaHelper::systemDate(text.text()) : std::nullopt;
}

bool OKTVexa::shouldCheckInInside() {
  if (requestCheckin_.exchange(false)) return true;
  const Elapsed since = elapsedSince(kLastCheckInTimeKey);
  if (since.unknown) {
    // Not known to be due; the keychain holds the check-in server too, and is tried again
    // at the next check-in.
    kestra::VexaLog("<OKTVexa> No check-in this time: the last check-in time could not be read");
    return false;
  }
  if (!since.seconds) return true;
  const int64_t elapsed = *since.seconds;
  const int64_t interval = getCheckInInterval();
  if (elapsed >= interval) {
    foundation::noteIfNotKept(checkInDefaults().removeObjectForKey(kSerialsKey), "The agent's setting " + std::string(kSerialsKey));
    return true;
  }
  kestra::VexaLog("<OKTVexa> Check-in time limit has not met: %" PRId64 "\n - Current interval: %" PRId64, interval,
                  elapsed);
  return false;
}

void OKTVexa::refuseCheckIn(const Completion& completion) {
  kestra::VexaLog("<OKTVexa> %s", kNotPermitted);
  KXUNISDKGlobals::LOG("<OKTVexa> %s", kNotPermitted);  // also to the host's log hook
  if (completion) {
    VexaPostResult r;
    r.error = KestraSDKError::generateErrorForDomain(kKestraSDKErrorDomain, kErrorCheckInNotPermitted,
                                                     kNotPermitted);
    vexa_door::answer(completion, r);
  }
  status(kNotPermitted);
}

void OKTVexa::checkInWithCompletionBlockInside(Completion completion) {
  // The application's block: once on every path, and nothing it throws reaches the agent.
  completion = vexa_door::once(std::move(completion));
  if (!testMode_) {
    const auto facts = system_info::phoneFacts();
    for (const auto& text : {facts.name, facts.model, facts.deviceType}) {
      if (checkInLower(text).find("simulator") == std::string::npos) continue;
      status("Looks like we are running on simulator. We don't check in.");
      vexa_door::answer(completion, VexaPostResult{});
      setCheckingIn(false);
      return;
    }
  }
  // The test and the queueing are one step: two callers at once queue one check-in. A
  // queued check-in hands over to `isCheckingIn` under the same lock as it starts, so one
  // that has ended (its completion called, its block not yet returned) holds nobody back.
  std::unique_lock gate(gateMutex_);
  if (!isCheckingIn() && !isPause_ && checkInEnabled() && !checkInQueued_ && shouldCheckIn()) {
    checkInQueued_ = true;
    std::weak_ptr<OKTVexa> weak = weak_from_this();
    checkInQueue_.addOperation([weak, sleeper = sleeper_, completion = std::move(completion)]() mutable {
      bool waitForLocation = false;
      if (auto self = weak.lock()) {
        {
          std::lock_guard started(self->gateMutex_);
          self->checkInQueued_ = false;
          self->setCheckingIn(true);
        }
        waitForLocation = self->locationEnabled();
        // A fresh fix, if one comes in time, is uploaded with this check-in.
        if (waitForLocation) self->requestNewLocation();
      }
      if (waitForLocation && !sleeper->sleep(kLocationWait)) return;
      auto self = weak.lock();
      if (!self) return;
      try {
        self->checkInOperation(completion);
      } catch (...) {
        // A fault of the check-in's own (or of code it called) ends it as a failure: not
        // checking in any more, the caller answered (unless it was already).
        vexa_door::failed("check-in");
        self->setCheckingIn(false);
        vexa_door::answer(completion, vexa_door::faultResult());
        self->status("Unable to check in");
      }
    });
    return;
  }
  gate.unlock();
  refuseCheckIn(completion);
}

// ---- The operation ---------------------------------------------------------------------------------

void OKTVexa::checkInOperation(Completion completion) {
  status("Reading configuration");
  const json checkin = getCheckinJSON();
  const json serials = extractCheckinDeviceSerialsPayloadFrom(checkin);
  const json previous = checkInDefaults().objectForKey(kSerialsKey);
  const auto twoDate = checkInDefaults().dateForKey(kTwoDevicesDateKey);
  const auto now = foundation::Clock::current().wallNow();
  const size_t threshold = twoDate && VexaHelper::daysBetweenOlderDate(*twoDate, now) > kTwoDevicesDays ? 2 : 1;

  if (serials.size() >= threshold) {
    kestra::VexaLog("<OKTVexa> Checking in...");
    VexaInternalLogger::shared().uploadLog();
    kestra::VexaLog("<OKTVexa> Check-in interval: %" PRId64, getCheckInInterval());
    kestra::VexaLog("<OKTVexa> Config interval: %" PRId64, getConfigCheckInInterval());
    kestra::VexaLog("<OKTVexa> Location upload interval: %" PRId64, getLocationUploadInterval());
    kestra::VexaLog("<OKTVexa> Location enabled: %d", locationEnabled() ? 1 : 0);
    if (!(twoDate && serials.size() < 2)) {
      foundation::noteIfNotKept(checkInDefaults().setDate(kTwoDevicesDateKey, now), "The agent's setting " + std::string(kTwoDevicesDateKey));
    }
    if (serials == previous) kestra::VexaLog("<OKTVexa> Check-in same devices");

    auto metrics = checkInDefaults().arrayForKey(kCheckInMetricObjectsKey);
    if (metrics && !metrics->empty()) {
      status("Sending metrics");
      for (const auto& m : *metrics) {
        VexaMetrics metric(foundation::textForKey(m, "name"), foundation::textForKey(m, "category"));
        metricCheckin(metric);
      }
    }
    foundation::noteIfNotKept(checkInDefaults().setObject(kSerialsKey, serials), "The agent's setting " + std::string(kSerialsKey));
    storeNow(kLastCheckInTimeKey);
    status("Checking in " + std::to_string(serials.size()) + " device(s)");

    std::vector<json> headers;
    {
      std::lock_guard lock(pluginsDataMutex_);
      headers = pluginsData_;
    }
    for (const auto& h : headers) sendPluginHeaders(h);
    uploadCheckInPayload(checkin, std::move(completion));
    resetCheckInAndLocationRequestTimer();
  } else {
    setCheckingIn(false);
    // The caller still hears that nothing was sent.
    vexa_door::answer(completion, VexaPostResult{});
  }

  {
    std::lock_guard lock(mutex_);
    checkInPayload_ = std::make_shared<json>(checkin);
  }
  if (configCheckinQueue_.hasOperationNamed(kConfigSchedule)) return;
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  configCheckinQueue_.addOperation(
      [weak, sleeper = sleeper_] {
        if (!sleeper->sleep(kConfigDelay)) return;
        auto self = weak.lock();
        if (!self) return;
        keychain().removeItemForKey(std::string(kLastConfigCheckInTimeKey));
        self->configCheckinWithCompletion(nullptr);
      },
      kConfigSchedule);
}

void OKTVexa::uploadCheckInPayload(const json& checkin, Completion completion) {
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  networkQueue_.addOperation([weak, checkin, completion = std::move(completion)] {
    try {
      VexaNetworkAction::postJSON(checkin, std::nullopt, [weak, completion](const VexaPostResult& r) {
        if (auto self = weak.lock()) self->processCheckinResponse(completion, r);
      });
    } catch (...) {
      vexa_door::failed("check-in post");
      if (auto self = weak.lock()) self->processCheckinResponse(completion, vexa_door::faultResult());
    }
  });
}

void OKTVexa::processCheckinResponse(const Completion& completion, const VexaPostResult& r) {
  // The check-in has ended before its caller hears of it: a block that checks in again is
  // let through, and one that throws (behind its door) leaves nothing checking in.
  VexaPostResult answered = r;
  std::string said;
  if (r.error || !r.response || r.response->status != 200) {
    // A transport failure, or an answer other than 200: the cached payload stays for the
    // next check-in.
    kestra::VexaLog("<OKTVexa> Something went down while checking in.. error code: %i (%s)", r.statusCode(),
                    r.failureReason().c_str());
    answered.success = false;
    said = "Unable to check in";
  } else {
    kestra::VexaLog("<OKTVexa> Check-in complete");
    const VexaCheckInAnswer answer = readCheckInAnswer(r.data.value_or(""), r.statusCode());
    if (!answer.accepted) {
      answered.success = false;
      answered.error.reset();
      kestra::VexaLog("<OKTVexa> Error: %s\nMessage: %s", answer.detail.c_str(), answer.message.value_or("(null)").c_str());
      said = answer.detail;
    } else {
      foundation::noteIfNotKept(checkInDefaults().removeObjectForKey(kCheckInPayloadKey), "The agent's setting " + std::string(kCheckInPayloadKey));
      said = "Check-in complete";
    }
  }
  setCheckingIn(false);
  VexaBackgroundTaskManager::sharedTask().endTaskWithKey(0);
  vexa_door::answer(completion, answered);
  status(said);
}

// ---- Configuration -----------------------------------------------------------------------------------

bool OKTVexa::shouldCheckConfigInside(bool force) {
  if (force) return true;
  const Elapsed since = elapsedSince(kLastConfigCheckInTimeKey);
  if (since.unknown) {
    kestra::VexaLog("<OKTVexa> No configuration check this time: the last one's time could not be read");
    return false;
  }
  if (!since.seconds || *since.seconds >= getConfigCheckInInterval()) return true;
  kestra::VexaLog("<OKTVexa> Config check time limit has not met");
  return false;
}

void OKTVexa::configCheckinInside(bool force) {
  if (shouldCheckConfig(force)) configCheckinWithCompletion(nullptr);
}

bool OKTVexa::configRequestQueuedInside() const { return configCheckinQueue_.hasOperationNamed(kConfigRequest); }

void OKTVexa::configCheckinWithCompletionInside(Completion completion) {
  // Every path answers the caller, once; nothing its block throws reaches the agent.
  completion = vexa_door::once(std::move(completion));
  if (!checkInEnabled() || configRequestQueued()) {
    vexa_door::answer(completion, VexaPostResult{});
    return;
  }
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  configCheckinQueue_.addOperation(
      answering("configuration request", completion, [weak, completion] {
        auto self = weak.lock();
        if (!self) return;
        storeNow(kLastConfigCheckInTimeKey);
        json payload;
        {
          std::lock_guard lock(self->mutex_);
          if (self->checkInPayload_) payload = *self->checkInPayload_;
        }
        const json body = {{"devices", self->extractCheckinDeviceSerialsPayloadFrom(payload.is_null() ? std::nullopt
                                                                                                    : std::optional(payload))}};
        kestra::VexaLog("<OKTVexa> Check configs for devices: %s", foundation::compactJson(body).c_str());
        self->networkQueue_.addOperation(answering("configuration post", completion, [weak, body, completion] {
          VexaNetworkAction::postJSON(body, VexaNetworkAction::origin() + kVexaConfigurationPath,
                                      [weak, completion](const VexaPostResult& r) {
                                        if (auto self = weak.lock()) self->processConfigResponse(completion, r);
                                      });
        }));
      }),
      kConfigRequest);
}

void OKTVexa::processConfigResponse(const Completion& completion, const VexaPostResult& r) {
  if (r.error || !r.response || r.response->status != 200) {
    kestra::VexaLog("<OKTVexa> Something went down while checking config.. error code: %i (%s)", r.statusCode(),
                    r.failureReason().c_str());
    setCheckingIn(false);
    VexaBackgroundTaskManager::sharedTask().endTaskWithKey(0);
    if (completion) {
      VexaPostResult failed = r;
      failed.success = false;
      vexa_door::answer(completion, failed);
    }
    status("Unable to check config");
    return;
  }
  // The list may be long: it is read, compared and handed on away from the main queue, and
  // the caller hears back on the main queue once that is done.
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  configAnswerQueue_.addOperation(answering("configuration answer", completion, [weak, completion, r] {
    auto self = weak.lock();
    if (!self) return;
    VexaPostResult answered = r;
    if (!self->handleConfigAnswer(r.data.value_or(""))) {
      // Every path answers its caller, so none waits on a request that came to nothing; an
      // answer that is not a job list (no body, not JSON, an object, a text, a list of
      // anything but jobs) is a failure of its own, named by its error, never a success.
      answered.success = false;
      answered.error = KestraSDKError::generateErrorForDomain(kOKTVexaErrorDomain, kVexaErrorConfigAnswer,
                                                              kVexaConfigAnswerNotAJobList);
    }
    if (completion) foundation::MainQueue::post([completion, answered] { vexa_door::answer(completion, answered); });
  }));
}

bool OKTVexa::handleConfigAnswer(const std::string& data) {
  auto body = readConfigAnswer(data);
  kestra::VexaLog("<OKTVexa> Config response: %s", body ? foundation::compactJson(*body).c_str() : "(not a job list)");
  if (body) {
    bool fresh = false;
    {
      std::lock_guard lock(mutex_);
      if (!body->empty() && (!configResponse_ || *configResponse_ != *body)) {
        configResponse_ = std::make_shared<json>(*body);
        fresh = true;
      }
    }
    if (fresh) (void)configJobsHandler_.call(*body);
    return true;
  }
  VexaBackgroundTaskManager::sharedTask().endTaskWithKey(0);
  return false;
}

json OKTVexa::checkInPayloadInside() const {
  std::lock_guard lock(mutex_);
  return checkInPayload_ ? *checkInPayload_ : json();
}

json OKTVexa::configResponseInside() const {
  std::lock_guard lock(mutex_);
  return configResponse_ ? *configResponse_ : json();
}

}  // namespace kestra
