#pragma once
// OKTCD: the charging (battery) case. One object per process (`sharedDevice`) notices the
// case being attached and detached, opens its control protocol, reports the connection
// state, turns the case's switches into button presses, keeps the case's identity and
// battery figures, drives its LEDs and its output current, and updates its firmware
// through the `FirmwareLoader`. The facade (`OKTKXDevices`) is its delegate and serves
// battery, charging, current and LED calls from it while the case is connected.
//
// Threads: the case runs on the main thread - accessory notifications, the control
// protocol's replies and the delayed connection announcements arrive there, and the
// firmware update's steps are queued to the main queue. `updateFirmwareData` blocks its
// caller until the update ends, at most the longest an update of that image can take
// (`caseUpdateBound`), so it must be called from another thread (on the main thread it fails at
// once rather than wait for itself). `sharedDevice` is safe from any
// thread, and so are `connect` and `disconnect`, which do their session work there.

#include <condition_variable>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/accessory/Accessory.h"
#include "platform/foundation/Error.h"
#include "sdk/foundation/KXConnectionGuard.h"
#include "sdk/foundation/FacadeGuard.h"
#include "sdk/device/FirmwareLoader.h"
#include "sdk/device/KXChargingCase.h"
#include "sdk/device/ProtocolControl.h"
#include "sdk/foundation/KXCallerDoor.h"

namespace kestra {

class KXPhoneBattery;

inline constexpr const char* kCaseManufacturer = "Corvanta, Inc.";
// The control session is announced this long after it opened; without any accessory the
// current state is announced after the longer delay.
inline constexpr foundation::Duration kCaseConnectedDelay = std::chrono::milliseconds(300);
inline constexpr foundation::Duration kCaseNoAccessoryDelay = std::chrono::milliseconds(500);
// What a firmware update may take beyond its boot-loader commands' answers and the case's
// restart: the main queue's own work between the steps.
inline constexpr foundation::Duration kCaseUpdateMargin = std::chrono::seconds(30);

// The longest a firmware update of `imageSize` bytes waits for its end: every boot-loader
// command answered at its time-out (`kBootloaderResponseTimeout`), the restart at
// `kCaseRestartTimeout`, and `kCaseUpdateMargin`. A caller whose update has not ended by
// then (the main queue held up, by a delegate that never returns) gets "Update error:
// timeout.".
foundation::Duration caseUpdateBound(size_t imageSize);

class OKTCD final : public KXChargingCase,
                    public FirmwareDelegate,
                    public std::enable_shared_from_this<OKTCD> {
 public:
  static std::shared_ptr<OKTCD> sharedDevice();
  // A case over `controller`'s registry and the given phone battery (tests make their own).
  static std::shared_ptr<OKTCD> create(std::shared_ptr<OKTEADSessionController> controller,
                                       std::shared_ptr<KXPhoneBattery> phoneBattery);

  ~OKTCD() override;

  // Not calls: the SDK's own parts reach the firmware loader and the control protocol by reference.
  FirmwareLoader& firmwareLoader();
  ProtocolControl& protocolControl() { return control_; }

  // ---- Every public call, each through the SDK's door ------------------------------------------
  // No C++ exception leaves a call: a fault that throws below becomes the call's empty answer
  // (its error place, where it has one, "General error / Unknown error"), logged by the
  // call's name and the exception's type (FacadeGuard.h). The calls: OKTCDCalls.inc.
#define KX_DOOR(R, N, P, A, Q) \
  R N P Q { return facade_guard::call<R>(this, "OKTCD", #N, facade_guard::errorPlace A, [&]() -> R { return N##Inside A; }); }
#define KX_CALLBACK(R, N, P, A, Q)                                                                               \
  R N P Q override {                                                                                             \
    return facade_guard::call<R>(this, "OKTCD", #N, facade_guard::errorPlace A, [&]() -> R { return N##Inside A; }); \
  }
#define KX_STATIC_DOOR(R, N, P, A) \
  static R N P { return facade_guard::call<R>(nullptr, "OKTCD", #N, facade_guard::errorPlace A, [&]() -> R { return N##Inside A; }); }
#include "sdk/device/OKTCDCalls.inc"
#undef KX_STATIC_DOOR
#undef KX_CALLBACK
#undef KX_DOOR

 private:
  // The work of each call of OKTCDCalls.inc, run inside the door.
#define KX_DOOR(R, N, P, A, Q) R N##Inside P Q;
#define KX_CALLBACK(R, N, P, A, Q) R N##Inside P Q;
#define KX_STATIC_DOOR(R, N, P, A) static R N##Inside P;
#include "sdk/device/OKTCDCalls.inc"
#undef KX_STATIC_DOOR
#undef KX_CALLBACK
#undef KX_DOOR
  struct UpdateWait;
  OKTCD(std::shared_ptr<OKTEADSessionController> controller, std::shared_ptr<KXPhoneBattery> phoneBattery);
  void start();
  void accessoryConnected(const std::shared_ptr<accessory::Accessory>& accessory);
  void accessoryDisconnected(const std::shared_ptr<accessory::Accessory>& accessory);
  void connected();
  void closeForCaller();
  void announce(int state);
  void updatePowerSource(int refresh);
  void switchPositions();
  void batteryChanged();
  nlohmann::json batteryDictionary(bool full) const;
  void willEnterForeground();
  void beginUpdate(const std::shared_ptr<UpdateWait>& wait, const std::optional<Bytes>& data, bool validate);
  void endUpdate(bool completed);

  std::shared_ptr<OKTEADSessionController> controller_;
  // The phone's battery (the caller's, where it gives one), asked behind the door.
  KXDelegateSlot<KXPhoneBattery> phoneBattery_{"OKTCD"};
  ProtocolControl control_;
  std::unique_ptr<FirmwareLoader> loader_;
  // The caller's delegate, called behind the door (KXCallerDoor.h): one that throws loses
  // that notice only, and the case's own work (its session, an update) goes on.
  KXDelegateSlot<OKTCDDelegate> delegate_{"OKTCD"};
  mutable std::mutex mutex_;  // the running update's wait

  // The state is written on the main thread (the caller's disconnect: on any) and read from
  // any (the facade, the agent's workers): the state is the guard's (0, 1 or 2, changed only
  // by its rule), the flag atomic, the texts and dictionaries under `stateMutex_`.
  KXConnectionGuard conn_;
  std::atomic<bool> connected_{false};
  mutable std::mutex stateMutex_;  // deviceInfo_, batteryInfo_, powerSource_
  bool buttons_[3] = {false, false, false};
  bool firmwareUpdateCompleted_ = false;
  nlohmann::json deviceInfo_;
  nlohmann::json batteryInfo_ = nlohmann::json::object();
  int ledMask_ = 0;
  int outputCurrent_ = 500;
  std::string powerSource_ = " ";
  std::shared_ptr<UpdateWait> wait_;
  // Counts the case's departures: a return held back for the pause after a restart is
  // dropped when the case left again meanwhile.
  unsigned departures_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kestra
