#include "sdk/agent/VexaConfiguration.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Uuid.h"
#include "platform/foundation/Values.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaDoor.h"
#include "sdk/agent/VexaLog.h"
#include "sdk/agent/VexaNetworkAction.h"
#include "sdk/device/KXThreadRouting.h"
#include "sdk/device/OKTKXDevices.h"

namespace kestra {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The text form of a job value: texts as they are, numbers and booleans as numbers ("1").
std::string valueText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_null()) return "<null>";
  return foundation::compactJson(value);
}

// A text's boolean value as the phone reads it: "true"/"yes" or a number that is not 0.
bool boolValue(const std::string& text) {
  const std::string t = lower(text);
  if (t.starts_with("t") || t.starts_with("y")) return true;
  return foundation::longLongValue(text) != 0;
}

// The text's integer value, saturated at the 64-bit limits.
long long integerValue(const std::string& text) { return foundation::longLongValue(text); }

// Routes the job's device calls to `type` on the job's own thread only: the host's choice of
// device (automatic routing included) stays as it is for every other thread and after the job.
class ActiveTypeScope {
 public:
  ActiveTypeScope(OKTKXDevices& facade, int type) : route_(facade.devices(), type) {}

 private:
  KXThreadRouting route_;
};

}  // namespace

#define KX_DOOR_CLASS VexaConfiguration
#define KX_DOOR_CALLS "sdk/agent/VexaConfigurationCalls.inc"
#include "sdk/agent/VexaDoorBodies.inc"

VexaConfiguration& VexaConfiguration::sharedConfiguration() {
  static VexaConfiguration* runner = [] {
    auto* r = new VexaConfiguration(registerConfigAgent(), [] { return &OKTKXDevices::sharedDevice(); });
    return r;
  }();
  return *runner;
}

VexaConfiguration::VexaConfiguration(std::weak_ptr<VexaConfigAgent> agent, KXBlock<OKTKXDevices*()> facade)
    : agent_(std::move(agent)),
      facade_(std::make_shared<const KXBlock<OKTKXDevices*()>>(std::move(facade))),
      delegate_(std::make_shared<KXDelegateSlot<VexaConfigDelegate>>("VexaConfiguration", &vexa_door::log)),
      completeJobs_(std::make_shared<nlohmann::json>()),
      view_(std::make_shared<KXDelegateSlot<VexaFirmwareProgressView>>("VexaConfiguration", &vexa_door::log)) {
  startFirmwareSupport();
}

VexaConfiguration::~VexaConfiguration() {
  stopFirmwareSupport();
  queue_.cancelAllOperations();
  queue_.setSuspended(false);
  queue_.waitUntilAllOperationsAreFinished();
}

void VexaConfiguration::pauseConfigInside() { queue_.setSuspended(true); }

void VexaConfiguration::resumeConfigInside() { queue_.setSuspended(false); }

void VexaConfiguration::setDelegateInside(std::weak_ptr<VexaConfigDelegate> delegate) { delegate_->set(std::move(delegate)); }

VexaConfiguration::FacadeAnswer VexaConfiguration::facade() const {
  // Held for the call: the getter may let go of the runner, its members with it.
  const std::shared_ptr<const KXBlock<OKTKXDevices*()>> getter = facade_;
  const std::shared_ptr<Life> life = life_;
  OKTKXDevices* const answer = getter->call({"VexaConfiguration", "facade", &vexa_door::log}).valueOr(nullptr);
  std::lock_guard lock(life->mutex);
  if (!life->runner) return {nullptr, true};
  return {answer, false};
}

size_t VexaConfiguration::pendingJobsInside() const {
  std::lock_guard lock(mutex_);
  return pendingCount_;
}

void VexaConfiguration::addConfigJobsInside(const nlohmann::json& jobs) {
  std::vector<Job> list;
  if (jobs.is_array()) {
    for (const auto& job : jobs) {
      if (!job.is_object()) continue;
      const auto key = job.find("key");
      const auto value = job.find("value");
      list.push_back({key != job.end() ? valueText(*key) : "",
                      value != job.end() ? valueText(*value) : std::string("<null>")});
    }
  }
  {
    std::lock_guard lock(mutex_);
    incomingJobs_ = std::move(list);
  }
  prepareJobQueue();
}

void VexaConfiguration::prepareJobQueue() {
  std::vector<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    if (pendingCount_ > 0 || !incomingJobs_) return;
    *completeJobs_ = nlohmann::json::object();
    reported_ = false;
    jobs = std::move(*incomingJobs_);
    incomingJobs_.reset();
    pendingByKey_.clear();
    pendingByKey_.reserve(jobs.size());
    for (const auto& job : jobs) ++pendingByKey_[job.key];
    pendingCount_ = jobs.size();
  }
  processNewConfigurations(std::move(jobs));
}

void VexaConfiguration::processNewConfigurations(std::vector<Job> jobs) {
  const std::string id = foundation::uuidString();
  const size_t total = jobs.size();
  // The managed-configuration jobs all land in the settings: they run as one operation, in
  // the place of the first of them, so that the batch writes the settings once.
  auto managed = std::make_shared<std::vector<std::pair<std::string, Job>>>();
  std::vector<std::string> commands;
  commands.reserve(jobs.size());
  for (const auto& job : jobs) {
    const auto parts = split(job.key, '_');
    std::string command = parts.back();
    if (parts.size() >= 3) {
      command = job.key.substr(parts.front().size() + 1);
    }
    if (!command.empty() && lower(parts.front()) == "mobilemdm") managed->emplace_back(command, job);
    commands.push_back(std::move(command));
  }
  bool managedQueued = false;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    const std::string& command = commands[i];
    if (command.empty()) {
      didFinishJob(id, job.key, job.value, false, total, "0");
      continue;
    }
    const std::string word = lower(job.key.substr(0, job.key.find('_')));
    if (word == "pellanpro" || word == "kestratab" || word == "zizorid" || word == "toravel") {
      queue_.addOperation([this, id, command, job, total] { handleDevice(id, command, job, total); });
    } else if (word == "vkpprinter") {
      // Nothing is sent to the printer, so nothing is claimed as applied.
      didFinishJob(id, job.key, job.value, false, total, "0");
    } else if (word == "skyrig") {
      queue_.addOperation([this, id, command, job, total] { handlePinpad(id, command, job, total); });
    } else if (word == "mobileapp") {
      queue_.addOperation([this, id, command, job, total] { handleMobileApp(id, command, job, total); });
    } else if (word == "mobilemdm") {
      if (managedQueued) continue;
      managedQueued = true;
      queue_.addOperation([this, id, managed, total] { handleMobileMDM(id, *managed, total); });
    } else {
      queue_.addOperation([this, id, job, total] { handleExtension(id, job, total); });
    }
  }
}

void VexaConfiguration::handleDevice(const std::string& id, const std::string& command, const Job& job,
                                     size_t total) {
  const FacadeAnswer asked = this->facade();
  if (asked.runnerGone) return;
  OKTKXDevices* const facade = asked.facade;
  bool result = false;
  if (command == "firmware" && facade && facade->connstate() == 2) {
    runFirmwareJob(id, job, total);
    return;
  }
  if (facade && facade->connstate() == 2) {
    ActiveTypeScope scope(*facade, 0);
    const bool on = job.value == "true";
    if (command == "scanMode") {
      result = facade->barcodeSetScanMode(int(integerValue(job.value)));
    } else if (command == "backupCharge") {
      result = facade->setCharging(on);
    } else if (command == "passThruSync") {
      result = facade->setPassThroughSync(on);
    } else if (command == "usbCurrent" || command == "USBCurrent") {
      result = facade->setUSBChargeCurrent(int(integerValue(job.value)));
    } else if (command == "autoTimeOff") {
      const double seconds = double(integerValue(job.value));
      result = facade->setAutoOffWhenIdle(seconds, seconds);
    } else if (command == "kioskMode") {
      result = facade->setKioskMode(on);
    } else if (command == "autoSpeakerControl") {
      result = facade->uiEnableSpeakerAutoControl(on);
    } else if (command == "speakerButton") {
      result = facade->uiEnableSpeakerButton(on);
    } else if (command == "speaker") {
      result = facade->uiEnableSpeaker(on);
    }
    // Any other setting is not one the device takes: "false".
  }
  didFinishJob(id, job.key, job.value, result, total, "0");
}

void VexaConfiguration::handlePinpad(const std::string& id, const std::string& command, const Job& job,
                                     size_t total) {
  const FacadeAnswer asked = this->facade();
  if (asked.runnerGone) return;
  OKTKXDevices* const facade = asked.facade;
  bool result = false;
  if (facade && command == "scanMode") {
    ActiveTypeScope scope(*facade, 2);
    result = facade->barcodeSetScanMode(int(integerValue(job.value)));
  }
  didFinishJob(id, job.key, job.value, result, total, "0");
}

void VexaConfiguration::handleMobileApp(const std::string& id, const std::string& command, const Job& job,
                                        size_t total) {
  auto& defaults = foundation::UserDefaults::standard();
  bool result = true;
  bool inSettings = true;  // the job's value goes to the settings file
  if (command == "checkInInterval") {
    // The agent's setter writes the settings; what the file made of it is asked below.
    if (auto agent = agent_.lock()) agent->setCheckInInterval(double(integerValue(job.value)));
  } else if (command == "checkInEnabled" || command == "locationEnabled" || command == "locationUploadInterval" ||
             command == "companyCode") {
    if (!defaults.setString(command, job.value).inForce()) result = false;
  } else if (command == "checkInServer") {
    inSettings = false;  // kept in the secret store, which answers for itself
    // Only an https address is taken; anything else that names a scheme leaves the address
    // in force as it is.
    if (job.value.find("://") != std::string::npos && !VexaNetworkAction::isSecureAddress(job.value)) {
      VexaLog("<OKTVexa> %s (mobileApp_checkInServer)", kVexaInsecureServerRefused);
      if (auto agent = agent_.lock()) agent->status(kVexaInsecureServerRefused);
      result = false;
    } else {
      result = UICKeyChainStore::sharedStore().setString(job.value, std::string("checkInServer"));
    }
  } else if (command == "loggingEnabled") {
    const bool on = boolValue(job.value);
    if (on || VexaInternalLogger::shared().isEnabled()) VexaInternalLogger::shared().uploadLog();
    if (!defaults.setBool("loggingEnabled", on).inForce()) result = false;
  } else {
    inSettings = false;
    result = false;
  }
  if (!inSettings) {
    didFinishJob(id, job.key, job.value, result, total, "0");
    return;
  }
  // Applied only once the file holds the value (the write of the whole job).
  finishWhenKept(id, {{job, result}}, total);
}

void VexaConfiguration::handleMobileMDM(const std::string& id, const std::vector<std::pair<std::string, Job>>& jobs,
                                        size_t total) {
  auto& defaults = foundation::UserDefaults::standard();
  nlohmann::json values = nlohmann::json::object();
  for (const auto& [command, job] : jobs) values[command] = job.value;
  const bool inForce = defaults.setObjects(values).inForce();
  std::vector<std::pair<Job, bool>> results;
  results.reserve(jobs.size());
  for (const auto& [command, job] : jobs) results.emplace_back(job, inForce);
  finishWhenKept(id, std::move(results), total);
}

void VexaConfiguration::handleExtension(const std::string& id, const Job& job, size_t total) {
  auto& defaults = foundation::UserDefaults::standard();
  const auto parts = split(job.key, '_');
  if (auto plugin = defaults.dictionaryForKey(parts.front())) {
    auto details = plugin->value("details", nlohmann::json::object());
    if (details.is_object() && details.contains(job.key)) {
      details[job.key] = job.value;
      (*plugin)["details"] = details;
      const foundation::DefaultsWrite write = defaults.setObject(parts.front(), *plugin);
      const bool inForce = foundation::noteIfNotKept(write, "The agent's setting " + std::string(parts.front()));
      // The plug-in hears of a value that is in force (for the session only, too); one the
      // settings took back has not changed.
      if (inForce) {
        const auto extension = plugin->find("extension");
        const std::string name =
            extension != plugin->end() && extension->is_string() ? extension->get<std::string>() : "";
        foundation::NotificationCenter::defaultCenter().post(
            name, nullptr, {{"extension", name}, {"field", parts.back()}, {"value", job.value}});
      }
      finishWhenKept(id, {{job, inForce}}, total);
      return;
    }
  }
  didFinishJob(id, job.key, job.value, false, total, "0");
}

void VexaConfiguration::finishWhenKept(const std::string& id, std::vector<std::pair<Job, bool>> results,
                                       size_t total) {
  std::weak_ptr<Life> weak = life_;
  foundation::UserDefaults::standard().whenWritten([weak, id, results = std::move(results), total](bool held) {
    const auto life = weak.lock();
    if (!life) return;
    std::lock_guard lock(life->mutex);
    if (!life->runner) return;
    for (const auto& [job, result] : results) life->runner->didFinishJob(id, job.key, job.value, result && held, total, "0");
  });
}

void VexaConfiguration::didFinishJobInside(const std::string& jobID, const std::string& command, const std::string& value,
                                     bool result, size_t total, const std::string& serial) {
  {
    std::lock_guard lock(mutex_);
    const auto it = pendingByKey_.find(command);
    if (it != pendingByKey_.end()) {
      if (--it->second == 0) pendingByKey_.erase(it);
      --pendingCount_;
    }
    auto& batch = (*completeJobs_)[jobID];
    batch["total"] = total;
    batch["serial"] = serial;
    batch["configs"].push_back({{"key", command}, {"value", value}, {"success", result ? "true" : "false"}});
  }
  sendJobReport();
}

void VexaConfiguration::sendJobReport() {
  nlohmann::json report;
  {
    // Results recorded at once on two threads both see the list empty: the batch is
    // reported (and the check-in asked for) by the first only.
    std::lock_guard lock(mutex_);
    if (pendingCount_ > 0 || reported_) return;
    reported_ = true;
    report = *completeJobs_;
  }
  const auto agent = agent_.lock();
  if (agent) agent->checkIn(true);
  // The application's delegate hears of it on the main queue, behind the door, from a block
  // that holds nothing of the runner: it may let go of the runner there (the runner's own
  // threads neither wait for themselves nor touch it after), and one that throws still
  // leaves the runner ready. The agent hears of it when no delegate does.
  foundation::RunLoop::main().perform([delegate = delegate_, weakAgent = agent_, report] {
    const auto told = delegate->call("delegate", [&](VexaConfigDelegate& d) { d.didFinishAllConfigJobsWithReport(report); });
    if (told != KXCallOutcome::kAbsent) return;
    if (const auto agent = weakAgent.lock()) agent->didFinishAllConfigJobsWithReport(report);
  });
  prepareJobQueue();
}

}  // namespace kestra
