// The agent: registration and set-up, the application's life, delegates, and the host's
// registrations.

#include "sdk/agent/OKTVexa.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaConfiguration.h"
#include "sdk/agent/VexaMDMConfiguration.h"
#include "sdk/agent/VexaDevicePlugin.h"
#include "sdk/agent/VexaDoor.h"
#include "sdk/agent/VexaHelper.h"
#include "sdk/agent/VexaIdentifier.h"
#include "sdk/agent/VexaLog.h"
#include "sdk/agent/VexaPhonePlugins.h"
#include "sdk/device/KXThreadRouting.h"
#include "sdk/device/OKTKXDevices.h"

namespace kestra {

using nlohmann::json;

namespace {

constexpr const char* kApplicationStateKey = "OKTVEXA_APPLICATION_STATE";
constexpr foundation::Duration kActiveCheckInDelay = std::chrono::seconds(5);
constexpr foundation::Duration kCollectDelay = std::chrono::milliseconds(4000);

// A facade as the agent uses it: the one given, or the process's own (asked for at each call,
// as the process's facade makes its agent while it is itself being made).
class FacadeDevices final : public VexaDevices {
 public:
  explicit FacadeDevices(std::shared_ptr<OKTKXDevices> facade = nullptr) : facade_(std::move(facade)) {}
  int connstate() override { return facade().connstate(); }
  std::vector<std::shared_ptr<KXDeviceInfo>> getConnectedDevicesInfo(Error* error) override {
    return facade().getConnectedDevicesInfo(error);
  }
  int activeDeviceType() override { return facade().devices().activeDeviceType(); }
  bool setActiveDeviceType(int type, Error* error) override { return facade().setActiveDeviceType(type, error); }
  // The device API's own routing of one thread: the application's active type (most often
  // automatic, which no call could put back) stays as it is while the agent reads a device.
  std::shared_ptr<void> routeThisThread(int type) override {
    return std::make_shared<KXThreadRouting>(facade().devices(), type);
  }
  std::optional<std::string> deviceName() override { return facade().deviceName(); }
  std::optional<std::string> serialNumber() override { return facade().serialNumber(); }
  void addDelegate(const std::shared_ptr<KXDeviceDelegate>& delegate) override { facade().addDelegate(delegate); }

 private:
  OKTKXDevices& facade() const { return facade_ ? *facade_ : OKTKXDevices::sharedDevice(); }
  const std::shared_ptr<OKTKXDevices> facade_;
};

// The state the keychain is to hold until a write takes it. Lives for the whole process: an
// agent may go away (and write "Background") while the process exits.
struct KeychainState {
  std::mutex mutex;
  std::string pending;
};
KeychainState& keychainState() {
  static KeychainState* const s = new KeychainState;
  return *s;
}

// The state goes to the user defaults at once (the check-in reads it there; on the way to a
// window's first frame the standard file keeps it in memory and writes it after the frame).
// The keychain's copy, which nothing in the process reads, costs a disk flush of its own: it
// is written on a worker (never holding the main thread), not before the first frame, and the
// write that runs takes the latest state, so an "Active" let go late never overwrites a
// "Background" set after it.
void writeApplicationState(const char* state) {
  {
    std::lock_guard lock(keychainState().mutex);
    keychainState().pending = state;
  }
  foundation::BackgroundQueue::post([] {
    auto& k = keychainState();
    std::lock_guard lock(k.mutex);
    if (k.pending.empty()) return;
    UICKeyChainStore::sharedStore().setString(k.pending, std::string(kApplicationStateKey));
    k.pending.clear();
  });
  auto& defaults = foundation::UserDefaults::standard();
  foundation::noteIfNotKept(defaults.setString(kApplicationStateKey, state), "The agent's setting " + std::string(kApplicationStateKey));
}

}  // namespace

// Every public call of OKTVexaCalls.inc: its `<name>Inside` behind the SDK's door.
#define KX_DOOR_CLASS OKTVexa
#define KX_DOOR_CALLS "sdk/agent/OKTVexaCalls.inc"
#include "sdk/agent/VexaDoorBodies.inc"

std::shared_ptr<VexaDevices> VexaDevices::facade() { return std::make_shared<FacadeDevices>(); }

std::shared_ptr<VexaDevices> VexaDevices::overFacade(std::shared_ptr<OKTKXDevices> facade) {
  return std::make_shared<FacadeDevices>(std::move(facade));
}

// The facade's agent.
std::shared_ptr<KXDeviceAgent> registerDeviceAgent() { return OKTVexa::registerOKTVexa(); }
// The job runner's agent.
std::shared_ptr<VexaConfigAgent> registerConfigAgent() { return OKTVexa::registerOKTVexa(); }

std::shared_ptr<OKTVexa> OKTVexa::registerOKTVexa() {
  // The agent lives for the whole process: its own threads may still be at work while the
  // process exits. The holder stays reachable through this static, so leak checkers see it as in use.
  static std::shared_ptr<OKTVexa>* const agent = new std::shared_ptr<OKTVexa>([] {
    std::shared_ptr<OKTVexa> a(new OKTVexa(VexaDevices::facade(), nullptr));
    a->setup();
    VexaDevicePlugins plugins;
    plugins.pellanDevice = std::make_shared<VexaPellanProDevice>();
    plugins.toravelDevice = std::make_shared<VexaToravelDevice>();
    plugins.kestraTabDevice = std::make_shared<VexaKestraTabDevice>();
    plugins.zizoriDDevice = std::make_shared<VexaZizoriDDevice>();
    plugins.skyrigDevice = std::make_shared<VexaSkyrigDevice>();
    plugins.printerDevice = std::make_shared<VexaVKPPrinterDevice>();
    a->setDevicePlugins(plugins);
    a->setPhonePlugins(standardPhonePlugins(a));
    a->setConfigJobsHandler([](const json& jobs) { VexaConfiguration::sharedConfiguration().addConfigJobs(jobs); });
    return a;
  }());
  return *agent;
}

std::shared_ptr<OKTVexa> OKTVexa::create(std::shared_ptr<VexaDevices> devices, VexaLocator* locator) {
  std::shared_ptr<OKTVexa> a(new OKTVexa(std::move(devices), locator));
  a->setup();
  return a;
}

OKTVexa::OKTVexa(std::shared_ptr<VexaDevices> devices, VexaLocator* locator)
    : devices_("OKTVexa", &vexa_door::log),
      locator_(locator),
      configJobsHandler_("OKTVexa", "configuration jobs' handler", &vexa_door::log) {
  devices_.keep(std::move(devices));
  implements({kxsel::connectionState});
  // By the exception's type only, in the day log: a delegate's text may quote card bytes.
  delegates_.setExceptionHandler([](std::string_view selector, const std::string& type) {
    vexa_door::log("OKTVexa: " + std::string(selector) + " failed by an exception (" + type + ")");
  });
}

OKTVexa::~OKTVexa() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  sleeper_->stop();
  {
    std::lock_guard lock(timerMutex_);
    for (auto* t : {&timerCheckin_, &timerConfigCheckin_, &timerLocationUpload_})
      if (*t) (*t)->invalidate();
  }
  for (auto* q : {&checkInQueue_, &configCheckinQueue_, &payloadKXDevicesQueue_, &payloadCustomDevicesQueue_,
                  &payloadMobileQueue_, &networkQueue_, &collectQueue_})
    q->cancelAllOperations();
}

bool OKTVexa::Sleeper::sleep(foundation::Duration d) {
  std::unique_lock lock(mutex);
  ++sleeping;
  foundation::Clock::current().waitFor(lock, cv, d, [&] { return stopping; });
  --sleeping;
  return !stopping;
}

int OKTVexa::sleepingOperationsInside() const {
  std::lock_guard lock(sleeper_->mutex);
  return sleeper_->sleeping;
}

void OKTVexa::Sleeper::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  cv.notify_all();
}

void OKTVexa::setup() {
  (void)UICKeyChainStore::sharedStore();
  unknownDevice_ = std::make_shared<VexaKXDevicePlugin>();
  oktDeviceInfo_ = std::make_shared<json>(json::array());
  // The application plug-in's switches start on.
  // One write for both switches (each write is a disk flush on the way to the first frame).
  auto& defaults = foundation::UserDefaults::standard();
  json seeds = json::object();
  for (const char* key : {"checkInEnabled", "locationEnabled"})
    if (defaults.objectForKey(key).is_null()) seeds[key] = true;
  foundation::noteIfNotKept(defaults.setObjects(seeds), "The agent's first settings");

  std::weak_ptr<OKTVexa> weak = weak_from_this();
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.addObserver(this, kApplicationDidBecomeActiveNotification, nullptr, [weak](const foundation::Notification&) {
    if (auto self = weak.lock()) self->applicationDidBecomeActive();
  });
  center.addObserver(this, kVexaApplicationDidEnterBackgroundNotification, nullptr,
                     [weak](const foundation::Notification&) {
                       if (auto self = weak.lock()) self->applicationDidEnterBackground();
                     });
  center.addObserver(this, kOKT_DEVICE_CONNECTED_NOTIFICATION, nullptr, [weak](const foundation::Notification&) {
    if (auto self = weak.lock()) self->scheduleCollectDevicesInfo();
  });
  // The location lookup (on a desktop a GeoClue subprocess) waits for the window's first
  // frame; without a window it starts here, as before.
  foundation::FirstFrame::runAfter([weak] {
    if (auto self = weak.lock()) self->vexaLocator().requestNewLocation();
  });
}

void OKTVexa::listenToDevices() {
  devices_.notify("addDelegate", [self = shared_from_this()](VexaDevices& d) { d.addDelegate(self); });
}

std::optional<std::shared_ptr<void>> OKTVexa::routeThisThreadTo(int type) {
  const auto own = devices_.ask<std::shared_ptr<void>>("routeThisThread",
                                                       [type](VexaDevices& d) { return d.routeThisThread(type); });
  if (!own.answered()) return std::nullopt;
  if (*own.value()) return *own.value();
  // The facade has no routing of its own: `type` is made active, and the previous type put
  // back when the work is done (each behind the door).
  const auto previous = devices_.ask<int>("activeDeviceType", [](VexaDevices& d) { return d.activeDeviceType(); });
  if (!previous.answered()) return std::nullopt;
  const auto set = devices_.ask<bool>("setActiveDeviceType",
                                      [type](VexaDevices& d) { return d.setActiveDeviceType(type, nullptr); });
  if (!set.answered()) return std::nullopt;
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  return std::shared_ptr<void>(nullptr, [weak, back = *previous.value()](void*) {
    if (auto self = weak.lock())
      self->devices_.notify("setActiveDeviceType", [back](VexaDevices& d) { d.setActiveDeviceType(back, nullptr); });
  });
}

VexaLocator& OKTVexa::vexaLocator() {
  VexaLocator& locator = locator_ ? *locator_ : VexaLocator::sharedLocator();
  locator.setDelegate(weak_from_this());
  return locator;
}

KXKept<VexaKXDevicePlugin> OKTVexa::pluginForName(const std::string& name, bool fallback) {
  struct Row {
    std::initializer_list<const char*> words;
    KXKept<VexaKXDevicePlugin> VexaDevicePlugins::*slot;
  };
  static const Row kRows[] = {
      {{"zizorid"}, &VexaDevicePlugins::zizoriDDevice},
      {{"pellanpro", "pellanvrok"}, &VexaDevicePlugins::pellanDevice},
      {{"pellantab", "pellanpad", "kestratab", "kestrapad"}, &VexaDevicePlugins::kestraTabDevice},
      {{"skyrik", "skyrig", "sk500m", "mpos"}, &VexaDevicePlugins::skyrigDevice},
      {{"vkp"}, &VexaDevicePlugins::printerDevice},
      {{"toravel", "kestracharge"}, &VexaDevicePlugins::toravelDevice},
  };
  std::lock_guard lock(mutex_);
  for (const auto& row : kRows)
    for (const char* word : row.words)
      if (VexaHelper::string(name, word)) {
        auto plugin = plugins_.*row.slot;
        return plugin || !fallback ? plugin : unknownDevice_;
      }
  return fallback ? unknownDevice_ : nullptr;
}

KXKept<VexaKXDevicePlugin> OKTVexa::activeDevicePlugin() {
  listenToDevices();
  const auto name = devices_.ask<std::optional<std::string>>("deviceName", [](VexaDevices& d) { return d.deviceName(); });
  return pluginForName(name.valueOr(std::nullopt).value_or(""), true);
}

std::shared_ptr<VexaKXDevicePlugin> OKTVexa::activeDeviceInside() { return activeDevicePlugin().forCaller(); }

void OKTVexa::setDevicePluginsInside(VexaDevicePlugins plugins) {
  std::lock_guard lock(mutex_);
  plugins_ = std::move(plugins);
}

std::vector<std::shared_ptr<VexaPhonePlugin>> OKTVexa::standardPhonePluginsInside(const std::shared_ptr<OKTVexa>& agent) {
  return {std::make_shared<VexaMobileSystem>(), std::make_shared<VexaMobileNetwork>(),
          std::make_shared<VexaMobileDevice>(), std::make_shared<VexaMobileApp>(),
          std::make_shared<VexaMDMConfiguration>(agent)};
}

template <class P>
OKTVexa::Kept<P> OKTVexa::kept(std::shared_ptr<P> plugin) {
  auto slot = std::make_shared<KXDelegateSlot<P>>("OKTVexa", &vexa_door::log);
  slot->keep(std::move(plugin));
  return slot;
}

void OKTVexa::setPhonePluginsInside(std::vector<std::shared_ptr<VexaPhonePlugin>> plugins) {
  std::vector<Kept<VexaPhonePlugin>> held;
  for (auto& p : plugins)
    if (p) held.push_back(kept(std::move(p)));
  std::lock_guard lock(mutex_);
  phonePlugins_ = std::move(held);
}

void OKTVexa::setConfigJobsHandlerInside(KXBlock<void(const json&)> handler) {
  configJobsHandler_.set(std::move(handler));
}

// ---- Switches ---------------------------------------------------------------------------------

void OKTVexa::pauseInside() {
  isPause_ = true;
  std::lock_guard gate(gateMutex_);
  for (auto* q : {&payloadKXDevicesQueue_, &checkInQueue_, &configCheckinQueue_}) q->cancelAllOperations();
  checkInQueued_ = false;  // a queued check-in was dropped; one that started cleared it
}

void OKTVexa::resumeInside() {
  isPause_ = false;
  for (auto* q : {&payloadKXDevicesQueue_, &checkInQueue_, &configCheckinQueue_}) q->setSuspended(false);
  checkIn(false);
}

void OKTVexa::setCheckInEnabledInside(bool on) {
  auto& defaults = foundation::UserDefaults::standard();
  foundation::noteIfNotKept(defaults.setBool("checkInEnabled", on), "The agent's setting \"checkInEnabled\"");
}
bool OKTVexa::checkInEnabledInside() const { return foundation::UserDefaults::standard().boolForKey("checkInEnabled"); }
void OKTVexa::setLocationEnabledInside(bool on) {
  auto& defaults = foundation::UserDefaults::standard();
  foundation::noteIfNotKept(defaults.setBool("locationEnabled", on), "The agent's setting \"locationEnabled\"");
}
bool OKTVexa::locationEnabledInside() const { return foundation::UserDefaults::standard().boolForKey("locationEnabled"); }
void OKTVexa::setEnableLoggingInside(bool on) { VexaInternalLogger::shared().setIsEnabled(on); }

// ---- Registrations ---------------------------------------------------------------------------------

namespace {

// The identity a registration is known by, asked behind the door: nothing when it threw.
std::optional<std::string> identityOf(const VexaExtensionPlugin& extension) {
  return caller_door::ask<std::string>({"OKTVexa", "extension's identity", &vexa_door::log},
                                       [&] { return extension.name() + '\n' + extension.pluginName(); })
      .value();
}
std::optional<std::string> identityOf(const VexaCustomDevicePlugin& device) {
  return caller_door::ask<std::string>({"OKTVexa", "custom device's identity", &vexa_door::log}, [&] {
           return device.deviceName() + '\n' + device.deviceModel() + '\n' + device.deviceSerial();
         })
      .value();
}

}  // namespace

// A registration whose identity cannot be read (it threw) is not made.
template <class P>
void OKTVexa::registerPlugin(std::vector<Registered<P>>& list, const std::shared_ptr<P>& plugin) {
  if (!plugin) return;
  const auto identity = identityOf(*plugin);
  if (!identity) return;
  std::lock_guard lock(mutex_);
  for (const auto& r : list)
    if (r.second == *identity) return;
  list.push_back({kept(plugin), *identity});
}

void OKTVexa::addExtensionInside(const std::shared_ptr<VexaExtensionPlugin>& extension) {
  registerPlugin(arrayExtensions_, extension);
}

void OKTVexa::removeExtensionInside(const VexaExtensionPlugin& extension) {
  const auto identity = identityOf(extension);
  if (!identity) return;
  std::lock_guard lock(mutex_);
  std::erase_if(arrayExtensions_, [&](const auto& r) { return r.second == *identity; });
}

std::vector<std::shared_ptr<VexaExtensionPlugin>> OKTVexa::getExtensionsInside() const {
  std::vector<std::shared_ptr<VexaExtensionPlugin>> out;
  std::lock_guard lock(mutex_);
  for (const auto& r : arrayExtensions_) out.push_back(r.first->forCaller());
  return out;
}

void OKTVexa::addCustomDeviceInside(const std::shared_ptr<VexaCustomDevicePlugin>& device) {
  registerPlugin(arrayCustomDevices_, device);
}

void OKTVexa::removeCustomDeviceInside(const VexaCustomDevicePlugin& device) {
  const auto identity = identityOf(device);
  if (!identity) return;
  std::lock_guard lock(mutex_);
  std::erase_if(arrayCustomDevices_, [&](const auto& r) { return r.second == *identity; });
}

std::vector<std::shared_ptr<VexaCustomDevicePlugin>> OKTVexa::customDevicesInside() const {
  std::vector<std::shared_ptr<VexaCustomDevicePlugin>> out;
  std::lock_guard lock(mutex_);
  for (const auto& r : arrayCustomDevices_) out.push_back(r.first->forCaller());
  return out;
}

// ---- Delegates ------------------------------------------------------------------------------------

void OKTVexa::addDelegateInside(const std::shared_ptr<KXDeviceDelegate>& delegate) {
  if (!delegate) return;
  delegates_.clean();
  delegates_.add(std::static_pointer_cast<KXDelegate>(delegate));
}

void OKTVexa::addDelegateInside(const std::shared_ptr<OKTVexaDelegate>& delegate) {
  if (!delegate) return;
  delegates_.clean();
  delegates_.add(std::static_pointer_cast<KXDelegate>(delegate));
}

void OKTVexa::removeDelegateInside(const std::shared_ptr<KXDelegate>& delegate) { delegates_.remove(delegate); }

void OKTVexa::performDelegateSelectorInside(std::string_view selector, const json& object1,
                                      const std::optional<Error>& object2) {
  const auto targets = delegates_.view();
  if (targets.size() == 0) return;
  foundation::MainQueue::post([targets, name = std::string(selector), object1, object2] {
    // Each delegate behind the door: one that throws (a value of any type, in its callback or
    // when asked whether it takes the event) is passed over and named by the exception's
    // type in the day log, never its text; the others still hear.
    targets.each(name, [&](KXDelegate& target) {
      if (!target.responds(name)) return;
      auto* d = dynamic_cast<OKTVexaDelegate*>(&target);
      if (!d) return;
      if (name == vexasel::oktDevicesInfo)
        d->oktDevicesInfo(object1);
      else if (name == vexasel::oktvexaStatus)
        d->oktvexaStatus(object1.is_string() ? object1.get<std::string>() : std::string());
      else if (name == vexasel::deviceTagStatus_error)
        d->deviceTagStatus(object1.is_boolean() && object1.get<bool>(), object2);
      else if (name == vexasel::configsDidUpdateWithReport)
        d->configsDidUpdateWithReport(object1);
    });
  });
}

void OKTVexa::statusInside(const std::string& text) { performDelegateSelector(vexasel::oktvexaStatus, text); }

void OKTVexa::VexaLogInside(const std::string& line) { kestra::VexaLog("%s", line.c_str()); }

// ---- Small services --------------------------------------------------------------------------------

std::string OKTVexa::getUUIDInside() { return VexaIdentifier::getUUID(); }

std::optional<std::string> OKTVexa::getCompanyCodeInside() {
  auto code = foundation::UserDefaults::standard().objectForKey("companyCode");
  if (code.is_string() && !code.get<std::string>().empty()) return code.get<std::string>();
  return std::nullopt;
}

json OKTVexa::getConnectedDeviceInfoInside() const {
  std::lock_guard lock(mutex_);
  return *oktDeviceInfo_;
}

std::string OKTVexa::convertTimeToUTCInside(foundation::WallTime t) { return VexaHelper::convertTimeToUTC(t); }
std::string OKTVexa::getDeviceNameFromRawNameInside(const std::string& raw) { return VexaHelper::getDeviceNameFromRawName(raw); }

void OKTVexa::updateNumberOfDevicesCheckingInInside() {
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  foundation::MainQueue::post([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->listenToDevices();
    Error error;
    // A facade that threw counts no accessory.
    const size_t accessories =
        self->devices_
            .ask<size_t>("getConnectedDevicesInfo",
                         [&](VexaDevices& d) { return d.getConnectedDevicesInfo(&error).size(); })
            .valueOr(0);
    size_t custom = 0;
    {
      std::lock_guard lock(self->mutex_);
      custom = self->arrayCustomDevices_.size();
    }
    const size_t count = (error.isError() ? 0 : accessories) + custom + 1;
    self->status("Checking in " + std::to_string(count) + " device(s)");
  });
}

// ---- Events ------------------------------------------------------------------------------------------

void OKTVexa::connectionStateInside(int state) {
  if (state != CONN_CONNECTED) return;
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  foundation::RunLoop::current().addTimer(foundation::Clock::current().now() + kCollectDelay, [weak] {
    if (auto self = weak.lock()) self->scheduleCollectDevicesInfo();
  });
}

void OKTVexa::scheduleCollectDevicesInfo() {
  // One refresh waiting is enough: it reads the devices as they are when it runs.
  if (collectQueue_.operationCount() > 1) return;
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  collectQueue_.addOperation([weak] {
    if (auto self = weak.lock()) self->collectDevicesInfo();
  });
}

void OKTVexa::didFinishAllConfigJobsWithReportInside(const json& report) {
  status("Configurations updated");
  performDelegateSelector(vexasel::configsDidUpdateWithReport, report);
  kestra::VexaLog("Config applied: %s", foundation::compactJson(report).c_str());
}

void OKTVexa::applicationDidBecomeActiveInside() {
  kestra::VexaLog("<OKTVexa> App Did Become Active");
  std::weak_ptr<OKTVexa> weak = weak_from_this();
  foundation::MainQueue::postAfter(kActiveCheckInDelay, [weak] {
    if (auto self = weak.lock()) self->checkInWithCompletionBlock(nullptr);
  });
  writeApplicationState("Active");
}

void OKTVexa::applicationDidEnterBackgroundInside() {
  kestra::VexaLog("<OKTVexa> App Did Enter Background");
  writeApplicationState("Background");
}

bool OKTVexa::isPauseInside() const { return isPause_.load(); }
void OKTVexa::setAllowLocationUploadInside(bool allow) { requestLocation_ = allow; }
void OKTVexa::setTestModeInside(bool on) { testMode_ = on; }

}  // namespace kestra
