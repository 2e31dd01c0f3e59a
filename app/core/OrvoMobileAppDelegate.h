#pragma once
// The application delegate: the one owner of the session state (`settings`, `globalSO`,
// `globalPick`, the `scanner` record), the window's navigation controller and the device
// facade. It launches the application, turns the facade's events into application
// notifications, and offers screens the activity viewer, the answer reading
// (`parseXmlData`, `errorResponseData`), the order-state reset (`initFlag`), scanner and
// sleeve controls, and the inactivity time-out.
//
// Screens reach it with `OrvoMobileAppDelegate::shared()` (the shared application's
// delegate). It is created with std::make_shared and handed to `ui::Application::launch`;
// `window` and `navigationController` must be set before launching.
//
// Threads: everything runs on the main thread, except the facade's callbacks, which may
// arrive on any thread. A scan or a button press delivered on the main thread is posted
// there at once; from another thread the callbacks copy what they were given and continue on
// the main queue. Either way the notifications are posted, and their observers run, on the
// main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "app/core/DeviceServices.h"
#include "app/core/GlobalPick.h"
#include "app/core/GlobalSO.h"
#include "app/core/LoginClass.h"
#include "app/core/Service.h"
#include "app/core/Settings.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

namespace orvo {

class OverlayViewController;

// What the user is told while the order's backup cannot be written (naming the cause, an
// errno of the failed write), and once it can again.
std::string orderBackupNotSafeMessage(int error);
extern const char* const kOrderBackupSafeAgain;
// A save refused because the order's backup cannot be written (the order stays).
extern const char* const kOrderNotSavedTitle;
std::string orderNotSavedMessage(int error);

// The last connection state reported by the facade and the last battery capacity (%).
struct ScannerState {
  int conn = CONN_DISCONNECTED;
  int bat = 0;
};

// Alert tag of the time-out warning; the delegate's alert handler acts on no other tag.
inline constexpr int kTimeOutAlertTag = 80;
// The longest inactivity time-out, in minutes (a year): the settings screen takes no longer
// one, and a stored value above it arms nothing (a longer one would overflow the clock).
inline constexpr long long kMaxTimeOutMinutes = 525600;
// Seconds the time-out warning counts down before the application ends.
inline constexpr int kExitCountdownSeconds = 10;

class OrvoMobileAppDelegate : public ui::ApplicationDelegate,
                              public KXDeviceDelegate,
                              public ui::AlertViewDelegate,
                              public std::enable_shared_from_this<OrvoMobileAppDelegate> {
 public:
  OrvoMobileAppDelegate();
  ~OrvoMobileAppDelegate() override;

  // The shared application's delegate, or nullptr when it is not this class.
  static OrvoMobileAppDelegate* shared();

  // Set before launching.
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> navigationController;

  Settings& settings() { return settings_; }
  GlobalSO& globalSO() { return globalSO_; }
  GlobalPick& globalPick() { return globalPick_; }
  ScannerState& scanner() { return scanner_; }
  std::shared_ptr<OKTKXDevices> kxdev() const { return kxdev_; }

  // ui::ApplicationDelegate.
  bool didFinishLaunchingWithOptions(ui::Application&, const nlohmann::json& options) override;

  // KXDeviceDelegate: any thread.
  void connectionState(int state) override;
  void deviceButtonPressed(int which) override;
  void deviceButtonReleased(int which) override;
  void barcodeData(const std::string& barcode, int type) override;
  void magneticCardData(const std::optional<std::string>& track1,
                        const std::optional<std::string>& track2,
                        const std::optional<std::string>& track3) override;

  // Scanner and sleeve controls.
  void startBarcode();
  void stopBarcode();
  // Posts "getScannerStatus" half a second later when the facade is not disconnected.
  void startMS();
  void msStart();
  void stopMS() {}
  void initKXDevice();
  bool enableCharging(bool enabled);
  bool enablePassSync(bool enabled);
  void updateBattery();
  void changeScanBeep(bool silent);

  // Development aid: connects the debug socket and feeds every message it receives to
  // `handleDebugMessage`. Nothing in the application calls it.
  void testSocket();
  // A message shorter than 21 characters is a barcode (type 0); a longer one is track 1 of
  // a card swipe.
  void handleDebugMessage(const std::string& message);

  // Order state.
  void initFlag();
  // Clears the unfinished order: its backup (with the save guard and the order number) in
  // one record, then what the user defaults keep of it (`LoginClass::clearCrashBackup`).
  // `end` says which lines kept for the user go too (only when their order is saved or
  // another order is opened or started); the keys of `alsoSet` are set in the clearing's
  // record (what the next step keeps); `leaving` is the `OrderBackup::Token` of the screen
  // that leaves its own order, which goes even while it is incomplete.
  void AutoSaveFuncDataInit(LoginClass::OrderEnd end = LoginClass::OrderEnd::Left,
                            const nlohmann::json& alsoSet = nlohmann::json::object(), std::uint64_t leaving = 0);

  // Activity viewer. A work that shows it (a request, a read on a worker) holds it: the
  // viewer stays while any hold lives, so one work's end never hides another's. A hold ends
  // with `release()` or when its last copy goes, whichever is first. `showActivityViewer` /
  // `hideActivityViewer` are the screens' own pair (one viewer they show and hide
  // themselves); hiding it ends none of the holds. Main thread.
  class ActivityHold {
   public:
    ~ActivityHold() { release(); }
    ActivityHold(const ActivityHold&) = delete;
    ActivityHold& operator=(const ActivityHold&) = delete;
    void release();

   private:
    friend class OrvoMobileAppDelegate;
    ActivityHold(OrvoMobileAppDelegate* app, std::weak_ptr<void> alive, std::uint64_t id)
        : app_(app), alive_(std::move(alive)), id_(id) {}
    OrvoMobileAppDelegate* app_;
    std::weak_ptr<void> alive_;  // the application's, gone with it
    std::uint64_t id_;
  };
  std::shared_ptr<ActivityHold> holdActivityViewer(const std::string& text);
  void showActivityViewer(const std::string& text);
  void hideActivityViewer();
  bool isActivityViewerShown() const { return indicatorOn_; }
  // How many works hold the viewer now (tests).
  std::size_t activityHolds() const { return activityHolds_.size(); }
  void networkActivityStarted();
  void networkActivityStopped();
  void showOV();
  void hideOV();

  // Answer reading. The result text of a SOAP answer, or nothing (with the "Error" alert
  // when the envelope lacks the operation's response or result element).
  std::optional<std::string> parseXmlData(const std::string& answer, const std::string& funcName);
  // Words a failed request for the user (hides the activity viewer first).
  void errorResponseData(const ServiceFailure& failure);

  // Inactivity time-out.
  void timeOutInit();
  void timeOutStart();
  // The interval a time-out of `minutes` arms, the minutes taken as a single-precision number
  // as they always were; nothing when it arms nothing: not a positive number, or more than
  // `kMaxTimeOutMinutes` (the largest double, infinity and NaN included), bounded before any
  // conversion or addition.
  static std::optional<foundation::Duration> timeOutInterval(double minutes);
  void timeOutEnd();
  void timeOutGoLogin();
  void exitTimerStart();
  // Ends the warning's countdown.
  void exitTimerStop();
  void timeOutExitUpdater();
  void ovOn(const std::string& text);
  void yesTimeout();
  void noTimeout();
  bool isTimeOutArmed() const { return timeOutTimer_ != nullptr; }
  // ui::AlertViewDelegate.
  void clickedButtonAtIndex(ui::AlertView& alert, int buttonIndex) override;

  // Views of the activity viewer and the countdown (for the screens' tests).
  ui::ActivityIndicatorView* activityWheel() const { return activityWheel_.get(); }
  ui::Label* actLabel() const { return actLabel_.get(); }
  ui::Label* actLabelText() const { return actLabelText_.get(); }
  ui::Label* timerLabel() const { return timerLabel_.get(); }
  OverlayViewController* ovController() const { return ovController_.get(); }
  // Whether the stored files read after the first frame (the order's backup, opened on a
  // thread of its own, and the password store) were read and what they had to say was said.
  bool storesChecked() const { return storesChecked_; }
  // Runs `then` on the main queue once the stored files are checked (at once when they are).
  void whenStoresChecked(std::function<void()> then);
  // Says whether the order's store holds every change on the disk ("ORDER NOT SAFE" with its
  // cause, or that it is safe again), when that differs from what was said last: the store's
  // safety observer says each change of it a turn later, and a screen that has just handed the
  // store a change it shows says at once that it is not stored yet, so that no turn shows a
  // change the store could not write without saying so.
  void sayOrderBackupSafety(bool safe, int error);
  // Waits until the stores' opener (if one was started) has ended: before the data folder it
  // reads goes (a test's folder), as before the program ends.
  void joinStoresOpener();

 private:
  void buildActivityViews();
  void watchOrderBackup();
  void postOnMain(std::string name, nlohmann::json userInfo);

  std::shared_ptr<OKTKXDevices> kxdev_;
  bool storesChecked_ = false;
  bool saidOrderBackupSafe_ = true;  // what `sayOrderBackupSafety` said last
  // Opens the stores off the main thread (`watchOrderBackup`); joined when the delegate goes,
  // and waited for at the program's end (foundation::startProgramThread) if it has not gone.
  std::thread storesOpener_;
  std::vector<std::function<void()>> afterStoresChecked_;
  std::shared_ptr<OverlayViewController> ovController_;
  int networkActivityCount_ = 0;
  std::shared_ptr<ui::ActivityIndicatorView> activityWheel_;
  std::shared_ptr<ui::Label> actLabel_;
  std::shared_ptr<ui::Label> actLabelText_;
  bool indicatorOn_ = false;
  bool activityShownByScreen_ = false;  // showActivityViewer without its hide yet
  // The works holding the viewer, oldest first, with the text each shows.
  std::vector<std::pair<std::uint64_t, std::string>> activityHolds_;
  std::uint64_t nextActivityHold_ = 0;
  std::shared_ptr<void> activityAlive_ = std::make_shared<char>(0);
  void endActivityHold(std::uint64_t id);
  void showActivityViewerNow(const std::string& text);
  void hideActivityViewerNow();
  std::shared_ptr<foundation::Timer> timeOutTimer_;
  std::string timeOut_;
  // The time-out warning shown, whose countdown ends the program.
  std::weak_ptr<ui::AlertView> exitWarning_;
  int exitSeconds_ = 0;
  std::shared_ptr<ui::Label> timerLabel_;
  ScannerState scanner_;
  Settings settings_;
  GlobalSO globalSO_;
  GlobalPick globalPick_;
};

}  // namespace orvo
