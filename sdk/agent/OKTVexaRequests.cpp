// Messages of the agent other than the check-in: device tag, location, transaction receipt
// and metrics.

#include <cinttypes>
#include <nlohmann/json.hpp>

#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "sdk/agent/OKTVexa.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaHelper.h"
#include "sdk/agent/VexaLog.h"
#include "sdk/agent/VexaMetrics.h"
#include "sdk/agent/VexaTransactionReceipt.h"

namespace kestra {

using nlohmann::json;

namespace {

// Kept in the keychain, whereas the metric list under the next key lives in the user defaults.
constexpr const char* kLastLocationUploadKey = "OKTVEXA_LAST_LOCATION_UPLOAD";
constexpr const char* kMetricObjectsKey = "OKTVEXA_METRIC_OBJECTS";

foundation::UserDefaults& requestDefaults() { return foundation::UserDefaults::standard(); }

// "%f" gives six decimals, so 51.5 becomes "51.500000" and -0.125 becomes "-0.125000". snprintf
// cuts a longer number off at the buffer's end instead of writing past it.
std::string decimalText(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

// Without a company code the message still carries the key, with a JSON null as its value.
json companyCodeValue() {
  auto code = OKTVexa::getCompanyCode();
  return code ? json(*code) : json(nullptr);
}

// Reading can also write: a value that is absent or is no array is replaced by an empty array and
// stored at once, so callers can iterate and append without checking. It takes no lock itself.
json metricList() {
  auto list = requestDefaults().objectForKey(kMetricObjectsKey);
  if (!list.is_array()) {
    list = json::array();
    foundation::noteIfNotKept(requestDefaults().setObject(kMetricObjectsKey, list),
                              "The agent's setting " + std::string(kMetricObjectsKey));
  }
  return list;
}

}  // namespace

// The body is complete before it is queued, so the operation needs nothing from the agent. The
// weak pointer keeps a pending request from prolonging the agent's life; if the agent is gone when
// the answer comes, nobody is told.
void OKTVexa::setDeviceTagInside(const std::string& tag) {
  const json body = {{"serviceType", "set_tags"}, {"payload", {{"serial", getUUID()}, {"tags", {{"deviceOwner", tag}}}}}};
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  networkQueue_.addOperation([weak, body] {
    VexaNetworkAction::postJSON(body, std::nullopt, [weak](const VexaPostResult& r) {
      auto self = weak.lock();
      if (!self) return;
      // A post that failed passes on its own error. One that succeeded may still be a refusal,
      // which only the text of the answer tells.
      if (!r.success) {
        self->performDelegateSelector(vexasel::deviceTagStatus_error, false, r.error);
        return;
      }
      const VexaTagAnswer answer = readDeviceTagAnswer(r.data.value_or(""));
      if (answer.accepted) {
        self->performDelegateSelector(vexasel::deviceTagStatus_error, true, std::nullopt);
        // Forced, and only after acceptance; a refused tag starts no check-in.
        self->checkIn(true);
      } else {
        self->performDelegateSelector(
            vexasel::deviceTagStatus_error, false,
            KestraSDKError::generateErrorForDomain(kOKTVexaErrorDomain, kVexaErrorDeviceTag, answer.reason));
      }
    });
  });
}

void OKTVexa::requestNewLocationInside() {
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  // The location service does its work on the main queue.
  if (auto self = weak.lock()) self->vexaLocator().requestNewLocation();
}

// Asking has a side effect: a pending request is used up by the question, so call this only when a
// yes will be acted on.
bool OKTVexa::shouldUploadLocationInside() {
  // Reads and clears in one step, so one request lets one fix past the interval. The flag is not
  // set again here if that upload fails.
  if (requestLocation_.exchange(false)) {
    kestra::VexaLog("<OKTVexa> Request location update: YES");
    return true;
  }
  const KeychainText text = UICKeyChainStore::sharedStore().readText(kLastLocationUploadKey);
  if (text.isUnreadable()) {
    // Not known to be due; tried again at the next fix.
    kestra::VexaLog("<OKTVexa> No location upload this time: its last time could not be read from the keychain (%s)",
                    text.error().text.c_str());
    return false;
  }
  // A time never stored and a stored text that gives no date are treated alike: the upload is due.
  auto last = text.isFound() ? VexaHelper::systemDate(text.text()) : std::nullopt;
  if (!last) return true;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(VexaHelper::systemNow() - *last).count();
  // A negative span means the clock was set back; uploading then avoids waiting until it catches
  // up. With an interval of 3600, 3599 seconds waits, 3600 uploads and -10 uploads.
  return elapsed < 0 || elapsed >= getLocationUploadInterval();
}

void OKTVexa::didUpdateLocationInside(const LocationFix& location) {
  if (!shouldUploadLocation()) return;
  // Taken when the fix is handled, not when the server answers, so the interval runs from the fix
  // however long the post takes.
  const std::string now = VexaHelper::systemDateString(foundation::Clock::current().wallNow());
  // The agent's own serial comes first and each accessory follows after a comma: with P-1 and V-2
  // connected the text is "<uuid>,P-1,V-2", and with none it is the uuid alone.
  std::string serials = getUUID();
  Error error;
  listenToDevices();
  // A facade that throws leaves the accessories' serials out of this upload.
  const auto infos = devices_.ask<std::vector<std::shared_ptr<KXDeviceInfo>>>(
      "getConnectedDevicesInfo", [&](VexaDevices& d) { return d.getConnectedDevicesInfo(&error); });
  for (const auto& info : infos.valueOr({}))
    if (info) serials += "," + info->serialNumber;
  const json body = {{"serviceType", "device_gps"},
                     {"companyCode", companyCodeValue()},
                     {"payload", {{"lat", decimalText(location.latitude)}, {"long", decimalText(location.longitude)}, {"serials", serials}}}};
  networkQueue_.addOperation([body, now] {
    // The callback captures only the time text, so the upload is recorded even if the agent has
    // gone by then.
    VexaNetworkAction::postJSON(body, std::nullopt, [now](const VexaPostResult& r) {
      if (!r.success) return;
      // Only an upload the server took holds the next one back for an interval.
      UICKeyChainStore::sharedStore().setString(now, std::string(kLastLocationUploadKey));
      kestra::VexaLog("<OKTVexa> Location uploaded %s", now.c_str());
    });
  });
}

void OKTVexa::uploadTransactionReceiptInside(const VexaTransactionReceipt& receipt) {
  // Set before the locator is asked, so that a fix arriving at once already finds it and is
  // uploaded whatever the interval says.
  requestLocation_ = true;
  VexaLocator& locator = vexaLocator();
  locator.requestNewLocation();
  // The receipt comes in a JSON type that keeps insertion order; copying it field by field into
  // the plain type leaves its keys sorted by name.
  const nlohmann::ordered_json fields = receipt.getTransactionReceipt();
  json receiptJson = json::object();
  for (const auto& [k, v] : fields.items()) receiptJson[k] = v;
  // Uses the position the locator holds at this moment and does not wait for the fix asked for
  // above.
  const json body = {{"serviceType", "upload_receipt"},
                     {"payload",
                      {{"serial", getUUID()},
                       {"companyCode", companyCodeValue()},
                       {"location",
                        {{"lat", decimalText(locator.lastLatitude())},
                         {"long", decimalText(locator.lastLongitude())},
                         {"alt", decimalText(locator.lastAltitude())}}},
                       {"receipt", receiptJson}}}};
  // No callback: the outcome of a receipt upload is not looked at and nothing is sent again from
  // here.
  networkQueue_.addOperation([body] { VexaNetworkAction::postJSON(body, std::nullopt, nullptr); });
}

// ---- Metrics ----------------------------------------------------------------------------------------

void OKTVexa::addMetricInside(const VexaMetrics& metric) {
  // Static, so shared by every agent object. It is held from the read to the write, otherwise two
  // adds of the same metric could both find it absent.
  static std::mutex listMutex;
  std::lock_guard lock(listMutex);
  json list = metricList();
  // Name and category together identify a metric; the same name in another category is a separate
  // entry.
  for (const auto& m : list)
    if (foundation::textForKey(m, "name") == metric.name() && foundation::textForKey(m, "category") == metric.category())
      return;
  list.push_back({{"name", metric.name()}, {"category", metric.category()}});
  foundation::noteIfNotKept(requestDefaults().setObject(kMetricObjectsKey, list), "The agent's setting " + std::string(kMetricObjectsKey));
}

void OKTVexa::removeMetricInside(const VexaMetrics& metric) {
  json list = metricList();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (foundation::textForKey(*it, "name") == metric.name() && foundation::textForKey(*it, "category") == metric.category()) {
      // Erasing invalidates the iterator, so the loop must end here. One removal is enough, since
      // adding refuses a pair already listed.
      list.erase(it);
      break;
    }
  // Written back even when nothing matched, in which case the list is unchanged.
  foundation::noteIfNotKept(requestDefaults().setObject(kMetricObjectsKey, list), "The agent's setting " + std::string(kMetricObjectsKey));
}

void OKTVexa::metricCheckinInside(VexaMetrics& metric) {
  // Both counts are read once, and the same two numbers are sent, logged and later subtracted.
  const int64_t n = metric.numeratorCount();
  const int64_t d = metric.denominatorCount();
  const json body = VexaPayload::metric(metric, n, d, foundation::Clock::current().wallNow());
  kestra::VexaLog("<OKTVexa> Uploading metric: %s:%s %" PRId64 "/%" PRId64, metric.category().c_str(),
                  metric.name().c_str(), n, d);
  // Copied because the metric is the caller's and may no longer exist when the answer arrives.
  const std::string name = metric.name(), category = metric.category();
  VexaNetworkAction::postJSON(body, VexaNetworkAction::origin() + kVexaMetricPath,
                              [name, category, n, d](const VexaPostResult& r) {
                                if (!r.success) {
                                  // Returns before the subtraction, so a failed upload leaves the
                                  // counts as they were.
                                  kestra::VexaLog("<OKTVexa> Metric failed to upload code: %i (%s)", r.statusCode(),
                                                  r.failureReason().c_str());
                                  return;
                                }
                                kestra::VexaLog("<OKTVexa> Upload metric success: %s:%s %" PRId64 "/%" PRId64,
                                                category.c_str(), name.c_str(), n, d);
                                VexaMetrics m(name, category);
                                // Takes off what was sent instead of resetting to zero: if 10/20
                                // went out and 3/4 was added meanwhile, 13/24 becomes 3/4.
                                m.subtractUploaded(n, d);
                                kestra::VexaLog("<OKTVexa> Metric: [%s:%s] %" PRId64 "/%" PRId64, category.c_str(),
                                                name.c_str(), m.numeratorCount(), m.denominatorCount());
                              });
}

}  // namespace kestra
