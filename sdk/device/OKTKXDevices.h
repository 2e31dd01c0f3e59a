#pragma once
// OKTKXDevices: the SDK's public door. One object per process (`sharedDevice`) stands in
// front of the device API (`KXDevices`) and the charging case, and starts the device-
// management agent. It merges the connection state and identity of the case and the
// device API into one view, serves battery, charging, current and LED calls from the case
// while the case is connected, forwards every other device API call unchanged (from the
// one list in KXDevicesAPI.inc), and passes the events of both sides on to the
// application's delegates.
//
// Delegates: held weakly, without duplicates; a delegate that is freed simply stops
// receiving events. Events reach them synchronously on the thread that delivered them to
// the facade (the main queue for connection changes and sleeve events); the walk goes over
// a snapshot, so a delegate may add or remove delegates from inside a callback, and an
// exception thrown by one delegate is caught and logged by its type without stopping the
// others.
//
// No C++ exception leaves a call: every public call and every callback the facade takes runs
// through the facade's door (FacadeGuard.h), where a fault that throws below becomes the
// call's failure ("General error / Unknown error", logged by the call's name and the
// exception's type). The calls are the lines of two lists, KXDevicesAPI.inc (forwarded) and
// OKTKXDevicesCalls.inc (the facade's own); scripts/check-facade-door keeps any other public
// member out.
//
// Device type 100 is the charging case: while the case is connected, calls with type 100
// are its own; `setActiveDeviceType` and `setActiveDeviceIndexForType` always pass 0 for it.
//
// Threads: calls run on the caller's thread (device calls block until the device answers);
// the facade has no thread or lock of its own beyond its delegate table's.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Timer.h"
#include "sdk/foundation/FacadeGuard.h"
#include "sdk/device/KXChargingCase.h"
#include "sdk/device/KXDevices.h"
#include "sdk/foundation/KXCallerDoor.h"

namespace kestra {

// The phone's battery as the automatic charging sees it. One the caller sets
// (`setPhoneBattery`) is asked only behind the door (KXCallerDoor.h): one that throws is a
// battery that cannot be read, and the automatic charging switches nothing on it.
class KXPhoneBattery : public virtual KXDelegate {
 public:
  // The platform's numbering: 0 undetermined, 1 unplugged, 2 charging, 3 full.
  enum State : int { kUnknown = 0, kUnplugged = 1, kCharging = 2, kFull = 3 };
  ~KXPhoneBattery() override = default;
  virtual int batteryState() = 0;
  // 0.0 to 1.0, or -1.0 when it cannot be told.
  virtual float batteryLevel() = 0;
  virtual void setBatteryMonitoringEnabled(bool /*on*/) {}
  // The phone's own battery (Linux power-supply class).
  static std::shared_ptr<KXPhoneBattery> system();
};

// A card number's fields by name (OKTKXDevices::hidExtractCardInfo).
using KXCardFields = std::map<std::string, int64_t>;

// Posted (object nullptr) when the phone's battery level changes.
inline constexpr const char* kDeviceBatteryLevelDidChangeNotification = "UIDeviceBatteryLevelDidChangeNotification";

class OKTKXDevices final : public KXDeviceDelegate,
                           public OKTCDDelegate,
                           public std::enable_shared_from_this<OKTKXDevices> {
 public:
  // Which side the application sees: none or both, the case alone, the device API alone.
  enum ActiveDevice : int { kActiveNone = 0, kActiveChargingCase = 1, kActiveDeviceAPI = 2 };
  // Automatic charging checks the phone's battery this often.
  static constexpr foundation::Duration kBatteryCheckInterval = std::chrono::seconds(60);
  // The keyboard-wedge read command of the HID card reader.
  static const Bytes& pacsReadCommand();

  // The process-wide facade over the shared device API, the charging case and the agent;
  // made once, thread-safely.
  static OKTKXDevices& sharedDevice();
  // A facade of its own (tests, embedding).
  static std::shared_ptr<OKTKXDevices> create(std::shared_ptr<KXDevices> api,
                                              std::shared_ptr<KXChargingCase> chargingCase,
                                              std::shared_ptr<KXDeviceAgent> agent);
  ~OKTKXDevices() override;

  // ---- The facade's own calls and callbacks, each through the facade's door -------------------
  // (the list and what each call does: OKTKXDevicesCalls.inc)
  static constexpr size_t kMaxHidConfigBytes = 1 << 20;  // hidLoadConfig's bound
#define KX_DOOR(R, N, P, A, Q) \
  R N P Q { return facade_guard::call<R>(this, "OKTKXDevices", #N, facade_guard::errorPlace A, [&]() -> R { return N##Inside A; }); }
#define KX_CALLBACK(R, N, P, A, Q) \
  R N P Q override {               \
    return facade_guard::call<R>(this, "OKTKXDevices", #N, facade_guard::errorPlace A, [&]() -> R { return N##Inside A; }); \
  }
#define KX_STATIC_DOOR(R, N, P, A) \
  static R N P { return facade_guard::call<R>(nullptr, "OKTKXDevices", #N, facade_guard::errorPlace A, [&]() -> R { return N##Inside A; }); }
#include "sdk/device/OKTKXDevicesCalls.inc"
#undef KX_STATIC_DOOR
#undef KX_CALLBACK
#undef KX_DOOR

  // ---- Forwarded unchanged to the device API, each through the facade's door -------------------
#define KX_API(R, N, P, A) \
  R N P { return facade_guard::call<R>(this, "OKTKXDevices", #N, facade_guard::errorPlace A, [&]() -> R { return api_->N##Inside A; }); }
#define KX_OWN(R, N, P, A)
#define KX_FACADE(R, N, P, A)
#include "sdk/device/KXDevicesAPI.inc"
#undef KX_FACADE
#undef KX_OWN
#undef KX_API

  // The device API and the case behind the facade.
  KXDevices& devices() const { return *api_; }
  std::shared_ptr<KXChargingCase> chargingCase() const { return case_.forCaller(); }

 private:
  OKTKXDevices(std::shared_ptr<KXDevices> api, std::shared_ptr<KXChargingCase> chargingCase,
               std::shared_ptr<KXDeviceAgent> agent);
  // The work of each call of OKTKXDevicesCalls.inc, run inside the door.
#define KX_DOOR(R, N, P, A, Q) R N##Inside P Q;
#define KX_CALLBACK(R, N, P, A, Q) R N##Inside P Q;
#define KX_STATIC_DOOR(R, N, P, A) static R N##Inside P;
#include "sdk/device/OKTKXDevicesCalls.inc"
#undef KX_STATIC_DOOR
#undef KX_CALLBACK
#undef KX_DOOR

  void getInstances();
  // Whether the case says it is connected; a case that throws is not.
  bool caseConnected() const;
  // The case's identity as a device record; nothing (and the general error) when the case threw.
  std::shared_ptr<KXDeviceInfo> caseRecord(Error* error) const;
  // A firmware update of the case; NO with the general error when the case threw.
  bool caseUpdate(const std::optional<Bytes>& data, bool validate, Error* error);
  // Sends to every live delegate that responds to `selector`; returns how many it reached.
  size_t passOn(std::string_view selector, const std::function<void(KXDeviceDelegate&)>& call) const;
  void sendConnectionState(int state) const;

  std::shared_ptr<KXDevices> api_;
  // The charging case (the caller's, where it gives one), kept alive and called only behind
  // the door: a call that throws fails as the facade's calls fail (NO, "General error").
  KXDelegateSlot<KXChargingCase> case_{"OKTKXDevices"};
  // The device-management agent (the caller's, where it gives one), kept alive and called
  // only behind the door: one that throws loses that line or that registration, nothing more.
  KXDelegateSlot<KXDeviceAgent> agent_{"OKTKXDevices"};

  KXDelegateList<KXDeviceDelegate> oktdelegates_{"OKTKXDevices"};
  // The delegate the caller set with `setDelegate`: kept for its getter only (events go to
  // the list above).
  KXDelegateSlot<KXDeviceDelegate> delegate_{"OKTKXDevices"};
  std::atomic<int> oktActiveDevice_{kActiveNone};

  std::atomic<bool> shouldAutoCharge_{false};
  std::atomic<float> upperChargeLimit_{-1.0f};
  std::atomic<float> lowerChargeLimit_{-1.0f};
  mutable std::mutex chargeMutex_;  // the timer, the battery source and the observations
  std::shared_ptr<foundation::Timer> batteryTimer_;
  KXDelegateSlot<KXPhoneBattery> phoneBattery_{"OKTKXDevices"};
  std::vector<uint64_t> batteryObservers_;
};

}  // namespace kestra
