#pragma once
// OKTVexa: the device-management agent. One object per process (`registerOKTVexa`) reports
// the phone, the connected accessories and the host's own devices to the management server
// (the check-in), uploads metrics, locations, device tags, transaction receipts and its own
// log, and asks the server for configuration jobs for the devices it reported.
//
// It reaches accessories only through the device facade (`OKTKXDevices`, behind the small
// `VexaDevices` interface so tests can stand in a facade), follows the application's life
// (became active: a check-in 5 s later; background) and the facade's connection state
// (connected: the connected devices' information is collected 4 s later), and tells its
// delegates what it is doing, always on the main queue.
//
// Check-ins run one at a time on the agent's check-in queue and are refused (-1004 "Check-in
// is not permitted!") while one runs, while paused, while disabled, and before the check-in
// interval has passed (unless forced). Every check-in calls its completion exactly once,
// unless `pause` drops it before it starts.
// Waits (the 5 s for a location fix, the 30 s before the configuration request) and timers
// run on `foundation::Clock`, so tests drive them with the manual clock.
//
// Threads: public calls from any thread. The agent never blocks the main queue.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Timer.h"
#include "sdk/agent/OKTVexaPlugins.h"
#include "sdk/agent/VexaConfiguration.h"
#include "sdk/agent/VexaLocator.h"
#include "sdk/agent/VexaNetworkAction.h"
#include "sdk/device/KXChargingCase.h"
#include "sdk/device/KXDeviceDelegate.h"
#include "sdk/foundation/KXCallerDoor.h"
#include "sdk/foundation/KXDelegateList.h"
#include "sdk/foundation/KXDeviceInfo.h"

namespace kestra {

class OKTKXDevices;
class VexaMetrics;
struct VexaTransactionReceipt;

inline constexpr const char* kOKT_DEVICE_CONNECTED_NOTIFICATION = "kOKT_DEVICE_CONNECTED_NOTIFICATION";

// Compares dotted versions part by part as numbers: <0, 0 or >0.
int compareVersions(const std::string& a, const std::string& b);

// Selectors of the agent's delegates.
namespace vexasel {
inline constexpr std::string_view oktDevicesInfo = "oktDevicesInfo:";
inline constexpr std::string_view oktvexaStatus = "oktvexaStatus:";
inline constexpr std::string_view deviceTagStatus_error = "deviceTagStatus:error:";
inline constexpr std::string_view configsDidUpdateWithReport = "configsDidUpdateWithReport:";
}  // namespace vexasel

// The agent's delegate; every callback optional (declared with `implements`).
class OKTVexaDelegate : public virtual KXDelegate {
 public:
  virtual void oktDevicesInfo(const nlohmann::json& /*infos*/) {}
  virtual void oktvexaStatus(const std::string& /*status*/) {}
  virtual void deviceTagStatus(bool /*ok*/, const std::optional<Error>& /*error*/) {}
  virtual void configsDidUpdateWithReport(const nlohmann::json& /*report*/) {}
};

// What the agent uses of the device facade. A test or an embedding host may stand in one of its
// own: the agent holds it in the door's types and asks it only behind the door; a query that
// throws ends the agent's work that asked it (the accessories' part of that payload, the
// device's routing) and the next one asks again.
class VexaDevices : public virtual KXDelegate {
 public:
  ~VexaDevices() override = default;
  virtual int connstate() = 0;
  virtual std::vector<std::shared_ptr<KXDeviceInfo>> getConnectedDevicesInfo(Error* error) = 0;
  virtual int activeDeviceType() = 0;
  virtual bool setActiveDeviceType(int type, Error* error) = 0;
  // Routes the calling thread's device calls to `type` until the returned scope ends, for
  // work the agent does on its own behalf. The host's choice of device (automatic routing
  // included) must not change for the host's threads meanwhile, nor afterwards. This default
  // answers nothing: the agent then makes `type` active and puts the previous type back when
  // it is done.
  virtual std::shared_ptr<void> routeThisThread(int /*type*/) { return nullptr; }
  virtual std::optional<std::string> deviceName() = 0;
  virtual std::optional<std::string> serialNumber() = 0;
  virtual void addDelegate(const std::shared_ptr<KXDeviceDelegate>& delegate) = 0;
  // The facade of the process.
  static std::shared_ptr<VexaDevices> facade();
  // `facade` (a facade of its own, as an embedding host or a test makes one), held for the
  // life of the result; its device reads are routed as the process's facade routes them.
  static std::shared_ptr<VexaDevices> overFacade(std::shared_ptr<OKTKXDevices> facade);
};

// The accessory plug-ins by family; an empty slot means the family has no plug-in. Each is
// filled from a shared pointer to a plug-in (`plugins.printerDevice = std::make_shared<...>()`)
// and called by the agent only behind the door.
struct VexaDevicePlugins {
  KXKept<VexaKXDevicePlugin> zizoriDDevice, pellanDevice, kestraTabDevice, skyrigDevice, printerDevice,
      toravelDevice;
};

class OKTVexa final : public KXDeviceDelegate,
                      public KXDeviceAgent,
                      public VexaConfigAgent,
                      public VexaLocatorDelegate,
                      public std::enable_shared_from_this<OKTVexa> {
 public:
  using Completion = VexaPostCompletion;

  // The agent of the process: made and set up on the first call, thread-safely.
  static std::shared_ptr<OKTVexa> registerOKTVexa();
  // An agent of its own over `devices` and `locator` (tests, embedding); set up at once.
  static std::shared_ptr<OKTVexa> create(std::shared_ptr<VexaDevices> devices, VexaLocator* locator);
  ~OKTVexa() override;

  // ---- Every public call, each through the SDK's door ------------------------------------------
  // No C++ exception leaves a call: a fault that throws below becomes the call's empty answer,
  // logged in the day log by the call's name and the exception's type (VexaDoor.h). The
  // calls: OKTVexaCalls.inc; their bodies, OKTVexa.cpp.
#define KX_DOOR_CALLS "sdk/agent/OKTVexaCalls.inc"
#include "sdk/agent/VexaDoorDeclare.inc"

 private:
#include "sdk/agent/VexaDoorInside.inc"
  OKTVexa(std::shared_ptr<VexaDevices> devices, VexaLocator* locator);
  void setup();
  // Listens to the facade's events (again: the facade may be the process's, made anew).
  void listenToDevices();
  // Routes the calling thread's device calls to `type` until the answer ends; nothing when the
  // facade's routing threw (the device is then not read).
  std::optional<std::shared_ptr<void>> routeThisThreadTo(int type);
  VexaLocator& vexaLocator();
  void refuseCheckIn(const Completion& completion);
  // The check-in after its wait for a location fix.
  void checkInOperation(Completion completion);
  void processCheckinResponse(const Completion& completion, const VexaPostResult& result);
  void processConfigResponse(const Completion& completion, const VexaPostResult& result);
  // Whether `data` is a job list (handed to the runner when it is a new one).
  [[nodiscard]] bool handleConfigAnswer(const std::string& data);
  void uploadCheckInPayload(const nlohmann::json& json, Completion completion);
  void setCheckingIn(bool on);
  // Runs `collectDevicesInfo` on `collectQueue_`, never on the thread that reported the event.
  void scheduleCollectDevicesInfo();
  KXKept<VexaKXDevicePlugin> pluginForName(const std::string& name, bool fallback);
  // The plug-in of the device the facade names now (the fallback when none is known).
  KXKept<VexaKXDevicePlugin> activeDevicePlugin();
  nlohmann::json phoneDetails();
  nlohmann::json phonePluginList();
  void addPluginData(const std::optional<nlohmann::json>& data);
  void resetTimer(std::shared_ptr<foundation::Timer>& timer, double& period, int64_t seconds,
                  KXBlock<void()> action);
  int64_t readInterval(const char* key, int64_t fallback, int64_t minimum);

  // The facade's view, kept (the caller's own in a test or an embedding host).
  KXDelegateSlot<VexaDevices> devices_;
  VexaLocator* locator_;

  std::atomic<bool> isPause_{false};
  std::atomic<bool> requestCheckin_{false};
  std::atomic<bool> requestLocation_{false};
  std::atomic<bool> testMode_{false};
  mutable std::mutex checkingMutex_;  // the agent's own lock
  bool isCheckingIn_ = false;
  std::mutex gateMutex_;  // held while the gate tests and queues a check-in
  bool checkInQueued_ = false;  // a check-in waits in `checkInQueue_` (under `gateMutex_`)

  // A registration of the caller's, kept by the agent, called only behind the door.
  template <class P>
  using Kept = std::shared_ptr<const KXDelegateSlot<P>>;
  template <class P>
  static Kept<P> kept(std::shared_ptr<P> plugin);
  // An extension or a custom device (first) with the identity it gave when it was
  // registered (second; one registration per identity).
  template <class P>
  using Registered = std::pair<Kept<P>, std::string>;
  template <class P>
  void registerPlugin(std::vector<Registered<P>>& list, const std::shared_ptr<P>& plugin);
  // The registrations now, to be called outside the agent's lock.
  template <class P>
  std::vector<Kept<P>> keptNow(const std::vector<Registered<P>>& list) const;
  std::vector<Kept<VexaPhonePlugin>> phonePluginsNow() const;
  mutable std::mutex mutex_;  // collections below
  std::vector<Registered<VexaExtensionPlugin>> arrayExtensions_;
  std::vector<Registered<VexaCustomDevicePlugin>> arrayCustomDevices_;
  // The delegates (the facade, the caller's), told on the main queue behind the door; a
  // delegate that throws is named in the day log by the exception's type.
  KXDelegateList<KXDelegate> delegates_{"OKTVexa"};
  std::shared_ptr<nlohmann::json> oktDeviceInfo_;
  std::shared_ptr<nlohmann::json> configResponse_;
  std::shared_ptr<nlohmann::json> checkInPayload_;
  std::vector<Kept<VexaPhonePlugin>> phonePlugins_;
  VexaDevicePlugins plugins_;
  KXKept<VexaKXDevicePlugin> unknownDevice_;
  KXHandler<const nlohmann::json&> configJobsHandler_;

  std::mutex pluginsDataMutex_;  // pluginsData and the payload result list
  std::vector<nlohmann::json> pluginsData_;

  mutable std::mutex timerMutex_;
  std::shared_ptr<foundation::Timer> timerCheckin_, timerConfigCheckin_, timerLocationUpload_;
  double timeIntervalCheckIn_ = 0, timeIntervalConfigCheckin_ = 0, timeIntervalLocationUpload_ = 0;

  foundation::OperationQueue checkInQueue_{1};
  foundation::OperationQueue configCheckinQueue_{1};
  // Reads the server's job lists and hands them on, off the main queue (a list may be long).
  foundation::OperationQueue configAnswerQueue_{1};
  foundation::OperationQueue payloadKXDevicesQueue_{1};
  foundation::OperationQueue payloadCustomDevicesQueue_{1};
  foundation::OperationQueue payloadMobileQueue_{100};
  foundation::OperationQueue networkQueue_{100};
  foundation::OperationQueue collectQueue_{1};
  // The waits of the agent's operations (on the clock). Operations hold this, not the agent,
  // while they wait, so the agent can go away meanwhile; the wait then ends at once.
  struct Sleeper {
    std::mutex mutex;
    std::condition_variable cv;
    bool stopping = false;
    int sleeping = 0;
    // False when the agent went away.
    bool sleep(foundation::Duration d);
    void stop();
  };
  std::shared_ptr<Sleeper> sleeper_ = std::make_shared<Sleeper>();
};

}  // namespace kestra
