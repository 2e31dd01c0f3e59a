// Launch, the facade's events, scanner and sleeve controls, and the order-state reset.
#include <utility>
#include "app/core/OrvoMobileAppDelegate.h"

#include <thread>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/NetworkController.h"
#include "app/core/LoginClass.h"
#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/OverlayViewController.h"
#include "platform/foundation/ProgramThreads.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Memory.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/security/KeychainItems.h"

namespace orvo {

namespace {

// The swipe sound: two beeps of 2730 Hz, 150 ms, with a 30 ms pause.
const int32_t kSwipeSound[] = {2730, 150, 0, 30, 2730, 150};
// The short scan beep used when the scanner is not silent: 200 Hz for 20 ms.
const int32_t kShortBeep[] = {200, 20};

}  // namespace

std::string orderBackupNotSafeMessage(int error) {
  if (error == OrderBackup::kHeldBack)
    return "Nothing is stored on the device while the app runs now: the folder of the saved orders cannot be used "
           "(see ORDER BACKUP). The order entered now is lost when the app is closed. Start the app again once that "
           "folder can be opened and changed.";
  return "The order could not be written to the device's storage (" + OrderBackup::describeWriteError(error) +
         "). Its latest changes are not safe if the app is closed; they are written as soon as they can be.";
}
const char* const kOrderBackupSafeAgain = "The order is safely stored on the device again.";
const char* const kOrderNotSavedTitle = "ORDER NOT SAVED";
std::string orderNotSavedMessage(int error) {
  if (error == OrderBackup::kHeldBack)
    return "The order cannot be saved while the folder of the saved orders cannot be used (see ORDER BACKUP). "
           "Nothing was sent. Start the app again once that folder can be opened and changed.";
  return "The order cannot be saved while it cannot be written to the device's storage (" +
         OrderBackup::describeWriteError(error) + "). The order is kept on this screen: save it again once it can be.";
}

namespace {

}  // namespace

OrvoMobileAppDelegate::OrvoMobileAppDelegate() = default;
OrvoMobileAppDelegate::~OrvoMobileAppDelegate() { joinStoresOpener(); }

void OrvoMobileAppDelegate::joinStoresOpener() {
  if (!storesOpener_.joinable()) return;
  // The opener held the last reference for a moment and let it go here: it ends on its own.
  if (storesOpener_.get_id() == std::this_thread::get_id())
    storesOpener_.detach();
  else
    storesOpener_.join();
}

OrvoMobileAppDelegate* OrvoMobileAppDelegate::shared() {
  return dynamic_cast<OrvoMobileAppDelegate*>(ui::Application::shared().delegate().get());
}

bool OrvoMobileAppDelegate::didFinishLaunchingWithOptions(ui::Application& app, const nlohmann::json&) {
  // What a big order took on any thread goes back to the system once it is freed.
  foundation::fixHeapThresholds();
  // Before the first screen can load another network's settings: at this version's first
  // launch, the back office whose lines an earlier version kept is recorded in the settings
  // file (OrderBackup::kBackOffice).
  OrderBackup::noteBackOfficeAtLaunch();
  app.setIdleTimerDisabled(true);
  app.setApplicationSupportsShakeToEdit(true);
  networkActivityCount_ = 0;
  buildActivityViews();
  if (window) {
    window->setRootViewController(navigationController);
    window->makeKeyAndVisible();
  }
  settings_.initVar();
  globalSO_.initVar();
  globalPick_.initVar();
  timeOut_.clear();
  kxdev_ = OKTKXDevices::sharedDevice();
  kxdev_->addDelegate(std::weak_ptr<KXDeviceDelegate>(shared_from_this()));
  // The SDK's agent and the search for the sleeve show on no screen: they start once the
  // first frame is painted (at once where no window holds start-up work back).
  std::weak_ptr<OrvoMobileAppDelegate> weak = shared_from_this();
  foundation::FirstFrame::runAfter([weak] {
    OKTVexa::registerOKTVexa();
    if (auto self = weak.lock()) self->initKXDevice();
  });
  app.setStatusBarStyle(ui::StatusBarStyle::LightContent);
  // Nothing the first screen shows: after its first frame.
  foundation::FirstFrame::runAfter([weak] {
    if (auto self = weak.lock()) self->watchOrderBackup();
  });
  return true;
}

// The unfinished order's backup and the password store are opened once the app has started: what it could not read is kept on the
// device and the user is told, and a backup that cannot be written is reported while it lasts.
void OrvoMobileAppDelegate::watchOrderBackup() {
  std::weak_ptr<OrvoMobileAppDelegate> weak = shared_from_this();
  OrderBackup::setSafetyObserver([weak](OrderBackup&, bool safe, int error) {
    foundation::MainQueue::post([weak, safe, error] {
      if (auto self = weak.lock()) self->sayOrderBackupSafety(safe, error);
    });
  });
  // A big order takes its time to read: the store opens on a thread of its own, and what
  // it has to say comes to the main thread when it is open. The memory the reading used is
  // given back: the login screen does not need it.
  if (storesOpener_.joinable()) storesOpener_.join();
  storesOpener_ = foundation::startProgramThread([weak, dir = foundation::Paths::dataDir() / "OrderBackup"] {
    OrderBackup* store = weak.lock() ? OrderBackup::standardIn(dir) : nullptr;
    if (!store) return;  // the application went, or its folder changed, meanwhile
    OrderBackup& backup = *store;
    const std::string problem = backup.readProblem();
    const bool safe = backup.safeOnDisk();
    const int error = backup.writeError();
    foundation::giveBackFreeMemory();
    // The password store the same way, read here too (its file and its lock are the disk's
    // time, not the main thread's): a damaged one is kept aside and the app goes on.
    auto& keychain = security::KeychainItems::shared();
    keychain.check();
    const bool keychainSetAside = keychain.takeSetAside().has_value();
    foundation::MainQueue::post([weak, problem, safe, error, keychainSetAside] {
      auto self = weak.lock();
      if (!self) return;
      if (!problem.empty()) AlertClass::displayAlert(nullptr, 0, 1, "ORDER BACKUP", problem);
      if (!safe) self->sayOrderBackupSafety(false, error);
      if (keychainSetAside)
        AlertClass::displayAlert(nullptr, 0, 1, "PASSWORDS",
                                 "The device's password store could not be read. It is kept on the device and a new "
                                 "one is used: saved passwords must be entered again.");
      self->storesChecked_ = true;
      for (auto& then : std::exchange(self->afterStoresChecked_, {})) then();
    });
  });
}

void OrvoMobileAppDelegate::sayOrderBackupSafety(bool safe, int error) {
  if (safe == saidOrderBackupSafe_) return;
  saidOrderBackupSafe_ = safe;
  if (safe)
    AlertClass::displayAlert(nullptr, 0, 1, kAppAlertTitle, kOrderBackupSafeAgain);
  else
    AlertClass::displayAlert(nullptr, 0, 1, "ORDER NOT SAFE", orderBackupNotSafeMessage(error));
}

void OrvoMobileAppDelegate::whenStoresChecked(std::function<void()> then) {
  if (storesChecked_)
    then();
  else
    afterStoresChecked_.push_back(std::move(then));
}

void OrvoMobileAppDelegate::buildActivityViews() {
  const ui::Rect bounds = window ? window->bounds()
                                 : ui::Rect(0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight);
  const ui::Point c = bounds.center();
  activityWheel_ = ui::makeView<ui::ActivityIndicatorView>(ui::Rect(c.x - 20, c.y - 18, 44, 44),
                                                           ui::ActivityIndicatorStyle::WhiteLarge);
  actLabel_ = ui::makeView<ui::Label>(ui::Rect(0, c.y - 60, 320, 100));
  actLabelText_ = ui::makeView<ui::Label>(ui::Rect(0, c.y - 10, 320, bounds.size.height));
  timerLabel_ = ui::makeView<ui::Label>(ui::Rect(0, 73, 320, 100));
}

void OrvoMobileAppDelegate::postOnMain(std::string name, nlohmann::json userInfo) {
  // Delivered on the main thread (the sleeve's events are), the notification goes out at
  // once, as the callback's own; a pass through the main queue would only delay the scan.
  if (foundation::MainQueue::isMainThread()) {
    foundation::NotificationCenter::defaultCenter().post(name, nullptr, std::move(userInfo));
    return;
  }
  foundation::MainQueue::post([name = std::move(name), userInfo = std::move(userInfo)] {
    foundation::NotificationCenter::defaultCenter().post(name, nullptr, userInfo);
  });
}

void OrvoMobileAppDelegate::connectionState(int state) {
  std::weak_ptr<OrvoMobileAppDelegate> weak = shared_from_this();
  foundation::MainQueue::post([weak, state] {
    if (auto self = weak.lock()) self->scanner_.conn = state;
  });
}

void OrvoMobileAppDelegate::deviceButtonPressed(int) {
  postOnMain(kBtnPressed, {{kBtnPressed, kBtnPressed}});
}

void OrvoMobileAppDelegate::deviceButtonReleased(int) {}

void OrvoMobileAppDelegate::barcodeData(const std::string& barcode, int) {
  nlohmann::json info;
  info[kLastBarcode] = barcode;
  postOnMain(kChangeBarcode, std::move(info));
}

void OrvoMobileAppDelegate::magneticCardData(const std::optional<std::string>& track1,
                                             const std::optional<std::string>& track2,
                                             const std::optional<std::string>&) {
  std::weak_ptr<OrvoMobileAppDelegate> weak = shared_from_this();
  foundation::MainQueue::post([weak, t1 = track1, t2 = track2]() mutable {
    auto self = weak.lock();
    if (!self || !self->kxdev_) return;
    nlohmann::json info = nlohmann::json::object();
    if (t1) info[kTrack1] = *t1;
    if (t2) info[kTrack2] = *t2;
    if (auto card = self->kxdev_->msProcessFinancialCard(t1, t2); card && card->is_object()) {
      auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = card->find(key);
        if (it == card->end() || it->is_null()) return std::nullopt;
        return foundation::textValue(*it);
      };
      if (auto name = text("cardholderName")) info[kLastCardName] = *name;
      if (auto number = text("accountNumber")) info[kLastCardNumber] = *number;
      // The expiry is month and year; half of it is no expiry at all.
      auto month = text("expirationMonth"), year = text("expirationYear");
      if (month && year) info[kLastExpDate] = *month + "/" + *year + "\n";
    }
    if (t1) foundation::secureClear(*t1);
    if (t2) foundation::secureClear(*t2);
    foundation::NotificationCenter::defaultCenter().post(kGetMagneticCardData, nullptr, info);
    self->kxdev_->playSound(100, kSwipeSound, int(sizeof kSwipeSound));
  });
}

void OrvoMobileAppDelegate::startBarcode() {
  if (kxdev_) kxdev_->barcodeSetScanButtonMode(1);
}

void OrvoMobileAppDelegate::stopBarcode() {
  if (kxdev_) kxdev_->barcodeSetScanButtonMode(0);
}

void OrvoMobileAppDelegate::startMS() {
  if (!kxdev_ || kxdev_->connstate() == CONN_DISCONNECTED) return;
  std::weak_ptr<OrvoMobileAppDelegate> weak = shared_from_this();
  foundation::MainQueue::postAfter(std::chrono::milliseconds(500), [weak] {
    if (auto self = weak.lock()) self->msStart();
  });
}

void OrvoMobileAppDelegate::msStart() {
  const bool connected = kxdev_ && kxdev_->connstate() != CONN_DISCONNECTED;
  foundation::NotificationCenter::defaultCenter().post(kGetScannerStatus, nullptr,
                                                       {{kConnState, connected ? "True" : "False"}});
}

void OrvoMobileAppDelegate::initKXDevice() {
  kxdev_->disconnect();
  kxdev_->connect();
}

bool OrvoMobileAppDelegate::enableCharging(bool enabled) {
  kxdev_->setCharging(enabled);
  const bool ok = kxdev_->setCharging(enabled);
  if (!ok)
    AlertClass::displayAlert(nullptr, 0, 1, "SCANNER ERROR", "Charging could not be enabled at the moment");
  else
    stopBarcode();
  return ok;
}

bool OrvoMobileAppDelegate::enablePassSync(bool enabled) {
  foundation::Error error;
  const bool ok = kxdev_->setPassThroughSync(enabled, &error);
  if (!ok)
    AlertClass::displayAlert(nullptr, 0, 1, "SCANNER ERROR", error.text);
  else
    stopBarcode();
  return ok;
}

void OrvoMobileAppDelegate::updateBattery() {
  int capacity = 0;
  float voltage = 0;
  if (!kxdev_->getBatteryCapacity(&capacity, &voltage)) return;
  scanner_.bat = capacity;
  if (capacity < 50)
    AlertClass::displayAlert(nullptr, 0, 1, kAppAlertTitle,
                             "Scanner Battery Capacity : " + std::to_string(capacity) +
                                 "%\n Please charge and use.");
}

void OrvoMobileAppDelegate::changeScanBeep(bool silent) {
  if (silent) {
    kxdev_->barcodeSetScanBeep(true, 0, nullptr, 0);
    return;
  }
  kxdev_->barcodeSetScanBeep(true, 10, kShortBeep, int(sizeof kShortBeep));
  kxdev_->playSound(10, kShortBeep, int(sizeof kShortBeep));
}

void OrvoMobileAppDelegate::testSocket() {
  auto& socket = NetworkController::sharedInstance();
  socket.setConnectionOpenedBlock([](NetworkController&) {});
  socket.setConnectionClosedBlock([](NetworkController&) {});
  socket.setConnectionFailedBlock([](NetworkController&) {});
  std::weak_ptr<OrvoMobileAppDelegate> weak = shared_from_this();
  socket.setMessageReceivedBlock([weak](NetworkController&, const std::string& message) {
    if (auto self = weak.lock()) self->handleDebugMessage(message);
  });
  socket.connect();
  socket.sendMessage(">>> Connection opened with iPod <<<");
}

void OrvoMobileAppDelegate::handleDebugMessage(const std::string& message) {
  if (message.size() < 21)
    barcodeData(message, 0);
  else
    magneticCardData(message, std::nullopt, std::nullopt);
}

void OrvoMobileAppDelegate::initFlag() {
  timeOutEnd();
  settings_.logoutFlag = true;
  settings_.soEditSelectFlag = false;
  settings_.duplicateSoFlag = false;
  settings_.newCustomerFlag = false;
  settings_.existCustomerFlag = false;
  settings_.createNewCustomerFlag = false;
  settings_.authorizeSuccessFlag = false;
  settings_.soHoldFlag = false;
  settings_.realtimeSoLastViewFlag = false;
  globalSO_.customerID.clear();
  globalSO_.storeID.clear();
  globalSO_.orderNumber.clear();
  globalSO_.pDupNum.clear();
  globalSO_.currSoapFuncName.clear();
  globalSO_.manualBarcode.clear();
  globalSO_.orderDiscountRate = 0.0;
  globalSO_.lastOrderListArray = noLines();
  globalSO_.lastOrderListPacked.reset();
  globalSO_.lastEditedPriceArray = nlohmann::json::array();
  globalSO_.bcFrontImageBase64.clear();
  globalSO_.bcBackImageBase64.clear();
  globalSO_.signatureBase64String.clear();
  globalSO_.signatureBase64StringForSo.clear();
}

void OrvoMobileAppDelegate::AutoSaveFuncDataInit(LoginClass::OrderEnd end, const nlohmann::json& alsoSet,
                                                 std::uint64_t leaving) {
  // One record settles the order: its cart, head values, number and save guard go together.
  LoginClass::clearCrashBackup(/*alsoDateTime=*/true, end, alsoSet, leaving);
  globalSO_.pDupNum.clear();
}

}  // namespace orvo
