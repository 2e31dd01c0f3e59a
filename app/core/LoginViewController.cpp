/*
 * Runs the login screen from the first settings check to the start of a session. Loading the view
 * reads the stored user and checks the settings; the two text fields come later, when the table
 * asks for its cells. A login goes from loginButtonClicked through a screen request to
 * loginResponseData, which reports a refusal, starts an update, or fills the app delegate's
 * session state and presents the next screen. The settings check, alerts and timers come back
 * through weak references, as they may finish after the screen has gone. An automatic login waits
 * while the settings check is still pending.
 */
#include "app/core/LoginViewController.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/core/AlertClass.h"
#include "app/core/AppException.h"
#include "app/core/AppNames.h"
#include "app/core/BundleInfo.h"
#include "app/core/CoreScreens.h"
#include "app/core/JsonClass.h"
#include "app/core/LoginClass.h"
#include "app/core/ServerValues.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenNavigation.h"
#include "app/core/ScreenRequest.h"
#include "app/core/ScreenSupport.h"
#include "app/core/SoapEnvelope.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Toast.h"
#include "platform/ui/WebImageLoader.h"
#include "platform/ui/Window.h"

namespace orvo {

using foundation::UserDefaults;
using nlohmann::json;

namespace {

// The function-local static is one hook shared by setSleepHook and updateOrvoMobile, built at its
// first use. While it is empty, updateOrvoMobile really sleeps.
std::function<void(double)>& sleepHook() {
  static std::function<void(double)> hook;
  return hook;
}

// Compares dotted version texts numerically ("9.3" < "10.0").
int compareVersions(const std::string& a, const std::string& b) {
  // Each pass reads one number from both texts, and the first difference decides: "9.3" against
  // "10.0" compares 9 with 10 and gives -1 without looking at the rest. A text that has run out
  // counts as 0, so "9" equals "9.0". A character that is no digit counts as the digit 0, so "1b"
  // reads as 10.
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    long x = 0, y = 0;
    while (i < a.size() && a[i] != '.') x = x * 10 + (std::isdigit(static_cast<unsigned char>(a[i])) ? a[i] - '0' : 0), ++i;
    while (j < b.size() && b[j] != '.') y = y * 10 + (std::isdigit(static_cast<unsigned char>(b[j])) ? b[j] - '0' : 0), ++j;
    if (x != y) return x < y ? -1 : 1;
    // Steps over the dot. In a text already at its end the index moves past the size, which does
    // no harm because both loops test with "less than" before reading.
    ++i, ++j;
  }
  return 0;
}

}  // namespace

void LoginViewController::setSleepHook(std::function<void(double)> hook) { sleepHook() = std::move(hook); }

// The keyboard observer added in viewDidLoad stays for the whole life of the screen and is removed
// here; the button observer already goes in viewWillDisappear.
LoginViewController::~LoginViewController() { foundation::NotificationCenter::defaultCenter().removeObserver(this); }

std::weak_ptr<LoginViewController> LoginViewController::weakSelf() { return self<LoginViewController>(); }

// Runs a method of this screen later on the main queue. There is no way to cancel it: a screen
// that is gone by then is found through the weak pointer and nothing happens, but one that is
// merely covered still gets the call, so the method must cope with a view outside a window.
void LoginViewController::performAfter(double seconds, void (LoginViewController::*method)()) {
  auto weak = weakSelf();
  foundation::MainQueue::postAfter(
      std::chrono::duration_cast<foundation::Duration>(std::chrono::duration<double>(seconds)), [weak, method] {
        if (auto s = weak.lock()) ((*s).*method)();
      });
}

// The table itself is the controller's view, so the status label added in viewDidLoad lies on top
// of the table's rows.
void LoginViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  table_->setFrame({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
  setView(table_);
}

void LoginViewController::viewDidLoad() {
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  setTitle(std::string(bundle::kAppName) + "(ver " + bundle::CFBundleVersion + ")");
  table_->setDataSource(self<ui::TableViewDataSource>());
  table_->setDelegate(self<ui::TableViewDelegate>());
  table_->setScrollEnabled(false);

  navigationItem().setLeftBarButtonItem(
      barImageButton("info.png", "Info", [this] { infoButtonClicked(); }));
  navigationItem().setRightBarButtonItem(
      barImageButton("tools.png", "Settings", [this] { settingsButtonClicked(); }));
  if (auto* nav = navigationController()) nav->navigationBar().setTintColor(ui::Color::black());

  // The position in this list is the row number: cellForRowAtIndexPath puts the user name field in
  // row 0 and the password field in row 1, so the order here must match.
  if (loginItemsArray_.empty()) loginItemsArray_ = {"User Name :", "Password :"};

  auto& d = UserDefaults::standard();
  userId_ = d.stringForKey(defaults::userId).value_or("");
  adminPw_ = d.stringForKey(defaults::adminPw).value_or(kDefaultAdminPw);
  // The stored password is taken over only when automatic login is on; otherwise userPassword_
  // stays empty and the password field starts blank.
  userPassword_.clear();
  if (d.boolForKey(defaults::AutoLogin)) userPassword_ = d.stringForKey(defaults::userPassword).value_or("");

  // A first position only: viewWillLayoutSubviews moves the label again once the view's place in
  // the window is known.
  const double height = ui::Window::kScreenHeight - ui::Window::kStatusBarHeight;
  scannerStatusLabel_ = ui::makeView<ui::Label>(ui::Rect(0, height - 60, 320, 20));
  scannerStatusLabel_->setNumberOfLines(10);
  scannerStatusLabel_->setFont(ui::Font::systemFont(10));
  scannerStatusLabel_->setTextColor(ui::Color::green());
  scannerStatusLabel_->setBackgroundColor(ui::Color::black());
  scannerStatusLabel_->setTextAlignment(ui::TextAlignment::Left);
  // No black bar with nothing in it: the line shows from its first status on.
  scannerStatusLabel_->setHidden(true);
  view().addSubview(scannerStatusLabel_);

  // These come after the label is made, because the alerts raised by the check end in
  // displayScannerState, which uses the label without testing it.
  subscribeForKeyboardNotification();
  checkOrvoSettings();
  showUpdateIosWarning();
}

void LoginViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  auto weak = weakSelf();
  // Added at each appearance and removed in viewWillDisappear, so the button refreshes the status
  // line only while this screen is showing.
  foundation::NotificationCenter::defaultCenter().addUniqueObserver(
      this, kBtnPressed, nullptr, [weak](const foundation::Notification&) {
        if (auto s = weak.lock()) s->scanButtonPressed();
      });
  // Each time the screen comes up the picture cache is emptied, so that pictures changed on
  // the server are fetched again; the disk half empties in the background.
  ui::WebImageLoader::shared().clearMemory();
  ui::WebImageLoader::shared().clearDisk();
}

void LoginViewController::viewWillLayoutSubviews() {
  // 60 points above the bottom of the application frame (the screen below the status bar),
  // wherever the navigation bar puts this view.
  if (!scannerStatusLabel_) return;
  const double appFrameHeight = ui::Window::kScreenHeight - ui::Window::kStatusBarHeight;
  // The label's position is relative to the view, so the view's own distance from the status bar
  // is taken off. With a screen of 568, a status bar of 20 and a view starting at 64, the frame
  // height is 548 and viewTop is 44; the label gets y 444, which is 508 in the window, 60 above
  // the bottom. Without a window there is no such distance yet and 0 is used.
  const double viewTop = view().window() ? view().convertToWindow({0, 0}).y - ui::Window::kStatusBarHeight : 0;
  scannerStatusLabel_->setFrame({0, appFrameHeight - 60 - viewTop, 320, 20});
}

void LoginViewController::viewDidAppear(bool animated) {
  // Called directly to place the label again now that the view has appeared and its position in
  // the window can be measured.
  viewWillLayoutSubviews();
  // The form's rows (and with them the two fields) exist once the table has been shown.
  if (!passwordTextField_) {
    table_->reloadData();
    table_->layoutIfNeeded();
  }
  // Each appearance starts with an empty password, so coming back to this screen does not show
  // what was typed before. Only the automatic login below fills it again, and it must do so after
  // this line.
  if (passwordTextField_) passwordTextField_->setText("");
  // The logout flag keeps a user who has just logged out from being logged straight back in by the
  // automatic login.
  if (orvoDelegate_ && !orvoDelegate_->settings().logoutFlag &&
      UserDefaults::standard().boolForKey(defaults::AutoLogin)) {
    if (passwordTextField_) passwordTextField_->setText(userPassword_);
    // While the settings check is running its answer may still change the settings the login is
    // sent with. The login is then only noted, and the check's callback starts it.
    if (settingsCheckPending_)
      autoLoginWaiting_ = true;
    else
      loginButtonClicked();
  }
  // When a settings alert has been raised, its OK button shows the scanner state instead, so the
  // delayed call is left out.
  if (!settingErrorFlag_) performAfter(1.0, &LoginViewController::displayScannerState);
  ui::ViewController::viewDidAppear(animated);
}

void LoginViewController::viewWillDisappear(bool animated) {
  foundation::NotificationCenter::defaultCenter().removeObserver(this, kBtnPressed);
  ui::ViewController::viewWillDisappear(animated);
}

// ----- Settings check

bool LoginViewController::checkOrvoSettings() {
  // The cases below are tried in order and the first one found is the only one reported:
  // unreadable file, file set aside, no server address, no division, no terms. The network is
  // compared only when all three values are there.
  settingErrorFlag_ = false;
  auto& d = UserDefaults::standard();
  // A value stored as an empty text counts as missing, the same as one never stored.
  auto missing = [&](const char* key) {
    auto v = d.stringForKey(key);
    return !v || v->empty();
  };
  if (std::string problem = d.readProblem(); !problem.empty()) {
    // The settings are in a file that could not be read: it stays as it is, the user is
    // told which and why, and goes on to the settings (behind their password). As after
    // every settings alert, its OK also shows the scanner's state.
    auto weak = weakSelf();
    presentAlertWhenOnScreen(*this, 0, kAppAlertTitle, problem, [weak] {
      if (auto s = weak.lock()) {
        s->displayScannerState();
        s->settingsButtonClicked();
      }
    });
    // This alert has its own OK action, which goes on to the settings, so it does not pass through
    // showSettingsMessage and must set the flag itself.
    settingErrorFlag_ = true;
    return true;
  }
  if (std::string setAside = d.takeSetAside(); !setAside.empty()) {
    // A settings file that was there but not settings is kept aside and the settings are a
    // first start's: the user hears which file, where it is kept, and what that means, in
    // place of the first start's plain request below.
    if (d.setBool(defaults::ScannerAutoCharge, false).failed())
      std::fprintf(stderr, "LoginViewController: the sleeve's charging switch was not kept. %s\n",
                   d.saveProblem().c_str());
    showSettingsMessage(setAside);
  } else if (missing(defaults::serverIP)) {
    // The sleeve's charging is off until there are settings; a file that cannot hold that
    // keeps the switch as it was, and the settings alert below says what to do anyway.
    if (d.setBool(defaults::ScannerAutoCharge, false).failed())
      std::fprintf(stderr, "LoginViewController: the sleeve's charging switch was not kept. %s\n",
                   d.saveProblem().c_str());
    showSettingsMessage("Please check your settings before login.");
  } else if (missing(defaults::divisionCode)) {
    showSettingsMessage("Please check your settings before login.\n You must select Company Division!");
  } else if (missing(defaults::terms)) {
    showSettingsMessage("Please check your settings before login.\n You must request Orvo Settings!");
  } else {
    // The code comes once the settings file holds what the check wrote (a write put off until
    // the first frame is waited for): loaded settings are announced only when they are kept.
    auto weak = weakSelf();
    // Set before the call, not after it: if the answer came while the call was still running,
    // setting the flag afterwards would leave it true and an automatic login would wait for good.
    settingsCheckPending_ = true;
    LoginClass::updateSettingsWithBSSID([weak](int code) {
      auto s = weak.lock();
      if (!s) return;
      s->settingsCheckPending_ = false;
      // The waiting mark is cleared before the login is queued, so one noted login starts once.
      // Posting it lets this callback finish first, including any message from the switch below.
      if (s->autoLoginWaiting_) {
        s->autoLoginWaiting_ = false;
        foundation::MainQueue::post([weak] {
          if (auto s = weak.lock()) s->loginButtonClicked();
        });
      }
      // Codes without a case of their own need no word to the user and leave settingErrorFlag_ as
      // it was.
      switch (code) {
        case LoginClass::kSettingsNewNetwork:
          s->showSettingsMessage(
              "Your iPod has been connected to new Wifi.\nPlease check your OrvoMobile settings before login.");
          break;
        case LoginClass::kSettingsLoaded:
          s->showSettingsMessage(
              "Your Wifi connection has been changed.\n Previous Settings has been automatically loaded. Please "
              "check your OrvoMobile setting before login.");
          break;
        case LoginClass::kSettingsNotLoaded: {
          // The reason is put into the middle of a longer message, so an empty one is replaced by
          // a general sentence to keep the text whole.
          std::string problem = UserDefaults::standard().saveProblem();
          if (problem.empty()) problem = "The settings file could not be written.";
          s->showSettingsMessage(
              "Your Wifi connection has been changed, but the settings saved for this network could not be "
              "loaded. " +
              problem + " The settings in force are those of the network before. Please check your OrvoMobile "
                        "setting before login.");
          break;
        }
        case LoginClass::kSettingsNoWifi:
          s->showSettingsMessage("Please check your Wifi connection.");
          break;
        default:
          break;
      }
    });
  }
  return true;
}

// Shows a settings alert and marks it in settingErrorFlag_. The mark holds until OK is pressed,
// when displayScannerState clears it; until then viewDidAppear does not schedule a scanner status
// of its own.
void LoginViewController::showSettingsMessage(const std::string& message) {
  auto weak = weakSelf();
  presentAlertWhenOnScreen(*this, 0, kAppAlertTitle, message, [weak] {
    if (auto s = weak.lock()) s->displayScannerState();
  });
  settingErrorFlag_ = true;
}

// ----- Login request and answer

void LoginViewController::loginButtonClicked() {
  // Serves the keyboard's Done key and the automatic login alike, and sends whatever the two
  // fields hold at that moment. An automatic login must therefore have filled the password field
  // beforehand.
  if (passwordTextField_) passwordTextField_->resignFirstResponder();
  ScreenRequest r;
  r.operation = "AuthenticateUser";
  r.answerMethod = "-[LoginViewController loginResponseData:]";
  // The parameters are gathered in this step of the request. The division goes into the shared
  // session state first and is sent from there, so the session holds the same code the server was
  // given; a division never stored is sent as an empty text.
  r.prepare = [this](ScreenRequest& req) {
    auto& device = ui::Device::current();
    const std::string uuid = device.identifierForVendor();
    const std::string deviceVersion = Util::getPlatform() + " (iOS " + Util::getIosVersion() + ")";
    auto& globalSO = orvoDelegate_->globalSO();
    auto division = UserDefaults::standard().stringForKey(defaults::divisionCode);
    globalSO.divisionCode = division.value_or("");
    req.params = {{"userName", usernameTextField_ ? usernameTextField_->text() : std::string()},
                  {"password", passwordTextField_ ? passwordTextField_->text() : std::string()},
                  {"uuid", uuid},
                  {"device_version", deviceVersion},
                  {"device_name", device.name()},
                  {"orvomobile_version", std::string(bundle::CFBundleVersion)},
                  {"division", globalSO.divisionCode},
                  {"clientIp", LoginClass::getIPAddress()}};
  };
  r.onSendException = [this](const std::exception&) { showMessage("Please check your Orvo Settings in your iPod"); };
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { loginResponseData(a); });
}

// Sorts the answer into four outcomes, tested in this order: unreadable, refused, update wanted,
// accepted. "Response" must be exactly "True" or "False". For example, "True" with "Id" 2 and no
// "UPDATE" message logs in at price edit level 2, while "True" with the message "UPDATE" and "Id"
// "2.1" starts the update to 2.1 and opens no session.
void LoginViewController::loginResponseData(const RequestAnswer& answer) {
  // An answer with no text at all does not stop here: it goes on as unreadable and gets the
  // message below.
  const auto& dic = answer.object;
  // A text that is no JSON at all has had its reading alert: one message is enough.
  if (!dic && answer.text && !answer.text->empty()) return;
  const bool readable = dic && dic->is_object();
  // For an unreadable answer this is a null value that lives as long as the reference. The test
  // below lets through null, whole numbers from 0 to 999, and texts of one to three digits: 7,
  // "07" and 999 pass, while -1, 1000, "2.1" and an empty text do not.
  const json& level = readable ? answer.value(*dic, "Id") : json();
  // The price edit level is a small whole number; any other "Id" is no answer to log in on
  // (an update's "Id" is the version to install).
  const bool levelReadable = level.is_null() || (level.is_number_integer() && level.get<long long>() >= 0 &&
                                                  level.get<long long>() < 1000) ||
                             (level.is_string() && !level.get<std::string>().empty() &&
                              level.get<std::string>().size() < 4 &&
                              level.get<std::string>().find_first_not_of("0123456789") == std::string::npos);
  const std::string response = readable ? foundation::textValue(answer.value(*dic, "Response")) : std::string();
  // An update is recognised before the level is judged, because its "Id" is a version such as
  // "2.1" and would fail the level test.
  const bool update = readable && foundation::textValue(answer.value(*dic, "Message")) == "UPDATE";
  if (!readable || (response != "True" && response != "False") || (response == "True" && !update && !levelReadable)) {
    // Nothing to show from an answer of no known form: the user is told so and may try again.
    showMessage("The server's answer to the login could not be read. Please try again.");
  } else if (response != "True") {
    // The server's own words are shown when there are any. A message that is no text, is empty or
    // reads "(null)" is replaced by a general refusal, so the alert is never blank.
    const json& m = answer.value(*dic, "Message");
    const std::string text = m.is_string() ? m.get<std::string>() : std::string();
    showMessage(text.empty() || text == "(null)" ? std::string("The login was refused by the server.") : text);
  } else if (foundation::textValue(answer.value(*dic, "Message")) == "UPDATE") {
    // The version goes into the address of the update: only a version number may.
    const json& version = answer.value(*dic, "Id");
    if (auto v = server_values::versionText(version))
      updateOrvoMobile(*v);
    else
      showMessage("The server asks for an update, but its version (" +
                  (version.is_string() || version.is_number() ? server_values::shown(version)
                                                              : server_values::kindOf(version)) +
                  ") is no version number. Please try again later.");
  } else {
    // Whatever the navigation controller still presents is taken down before the next screen is
    // put up further below.
    if (auto* nav = navigationController(); nav && nav->presentedViewController())
      nav->dismissViewControllerAnimated(true);
    // From here on the login counts as accepted. Nothing that fails below, neither saving the
    // credentials nor reading the options, takes it back.
    auto& globalSO = orvoDelegate_->globalSO();
    const std::string user = usernameTextField_ ? usernameTextField_->text() : std::string();
    const std::string password = passwordTextField_ ? passwordTextField_->text() : std::string();
    globalSO.loginID = user;
    globalSO.priceEditLevel = foundation::intValue(answer.value(*dic, "Id"));
    auto& d = UserDefaults::standard();
    // The credentials fill the form at the next start (and the password serves the automatic
    // login): a file that cannot hold them leaves the ones before, and the session goes on,
    // the user told once the next screen is up. What this write came to is asked now, before
    // the next screen's own settings are made (a write put off until the first frame answers
    // later, by then over the next screen).
    struct NotSaved {
      std::weak_ptr<ui::ViewController> over;  // the screen it is said over, once it is known
      std::string message;
    };
    // Shared with the callback because the write may answer after this method has returned. If it
    // answers at once, no screen is known yet, so the message is only stored and the last line of
    // this branch shows it. If it answers later, the screen is known and the callback shows it.
    // Either way it is said once, and not at all if that screen has gone meanwhile.
    auto notSaved = std::make_shared<NotSaved>();
    whenSettingsWritten(d.setObjects({{defaults::userId, user}, {defaults::userPassword, password}}),
                        "Your user name and password have", [notSaved](const std::string& failed) {
                          notSaved->message = failed;
                          if (auto screen = notSaved->over.lock(); screen && !failed.empty())
                            showMessageWhenOnScreen(*screen, failed);
                        });
    if (d.boolForKey(defaults::timeOutFunc)) orvoDelegate_->timeOutStart();

    // The options arrive as a text that itself holds JSON, so they are parsed a second time. A
    // missing, unparsable or non-object text leaves the empty object, and the login goes on with
    // that.
    json options = json::object();
    const json& text = answer.value(*dic, "JsonOptions");
    if (!text.is_null()) {
      if (auto parsed = JsonClass::getJSONobj(foundation::textValue(text)); parsed && parsed->is_object())
        options = std::move(*parsed);
    }
    // The options must be in the settings before the next screen is made, so that it starts with
    // this user's modes and not those of the session before.
    applyLoginOptions(answer, options);
    // A session starts taking sales orders: pick mode is the main menu's choice in this
    // session, never one left over from the user before.
    orvoDelegate_->settings().isScanPackMode = false;
    // "ScanpackMode" decides where the session begins: the main menu when it is set, otherwise the
    // choice of sales order type.
    const auto next = foundation::boolValue(answer.value(options, "ScanpackMode", "JsonOptions~"))
                          ? showMainMenuView(true)
                          : showSoOrderTypeView(true);
    // The login is accepted whatever the file holds: the "not saved" comes over the next
    // screen (over this one only when that screen was refused, which has been said).
    std::shared_ptr<ui::ViewController> over = next ? std::static_pointer_cast<ui::ViewController>(next)
                                                    : self<ui::ViewController>();
    // From this line on a late failure of the write can be shown; a failure that came earlier is
    // caught up by the next line.
    notSaved->over = over;
    if (!notSaved->message.empty()) showMessageWhenOnScreen(*over, notSaved->message);
  }
}

// Copies the server's options into the shared settings. The flags are assigned at each login
// whether on or off, so one switched on for an earlier user does not stay on. The discount rate
// passes through single precision, which shows in its digits: 0.1 becomes about 0.1000000015, so
// it should not be compared exactly with a double constant.
void LoginViewController::applyLoginOptions(const RequestAnswer& answer, const json& options) {
  Settings& s = orvoDelegate_->settings();
  // The options are the login answer's "JsonOptions", read through its declaration.
  auto option = [&](const char* key) -> const json& { return answer.value(options, key, "JsonOptions~"); };
  auto flag = [&](const char* key) { return foundation::boolValue(option(key)); };
  s.isLineSheetMode = flag("LinesheetMode");
  s.isUpcSizeMode = flag("UpcSizeMode");
  // Read only in size mode; otherwise the field keeps its former value, so it has a meaning only
  // together with isUpcSizeMode.
  if (s.isUpcSizeMode) s.isUpcSizeModeInitialPrepackQty = flag("UPCSIZE_MODE_INITIAL_PREPACK_QTY");
  s.isCameraScannerMode = flag("CameraScannerMode");
  s.isNewCustomerSalesRepOption = flag("NewCustomerSalesRepOption");
  s.isCustomerPriorityOption = flag("CustomerPriorityOption");
  s.PrevOrderNotiOpenFlag = flag("PREV_ORDER_NOTI_OPEN");
  s.isPrevOrderNotiWithInvDate = flag("PREV_ORDER_NOTI_WITH_INVDATE_INFO");
  s.WebNewCustomerFlag = flag("WEBSITE_NEWCUSTOMER");
  s.ccCvvFlag = flag("CUSTOMER_CC_CVV");
  s.ccZipcodeFlag = flag("CUSTOMER_CC_ZIPCODE");
  s.ccDefFlag = flag("CUSTOMER_CC_DEF_LIST");
  s.EmailImgZipFlag = flag("EMAIL_IMGZIP");
  s.EmailScheduleFlag = flag("EMAIL_SCHEDULE_SHOWSERVER");
  s.isPickScanVerification = flag("PickScanVerification");
  s.isStockWHMode = flag("IpodWHforStockMode");
  // A single-precision value widened to double, as the server's option is read.
  s.showOrderDiscountRateFromServer =
      double(float(foundation::doubleValue(option("ShowOrderDiscountRate"))));
}

// Opens the address of the new version's manifest and then ends the app. Dots in the version
// become underscores in the file name: "2.10.3" asks for orvomobile_2_10_3.plist. The version is
// put into the address as it stands, so the caller must pass only one that versionText has
// accepted.
void LoginViewController::updateOrvoMobile(const std::string& version) {
  std::string v = version;
  for (char& c : v)
    if (c == '.') c = '_';
  const std::string link = std::string("itms-services://?action=download-manifest&amp;url=https://") +
                           bundle::kUpdateHost + "/orvomobile/plist/orvomobile_" + v + ".plist";
  auto& app = ui::Application::shared();
  app.openURL(link);
  // The pause lies between opening the link and leaving, to give the system time to take the link
  // up. Without a hook it blocks the calling thread for two seconds.
  if (sleepHook())
    sleepHook()(2.0);
  else
    std::this_thread::sleep_for(std::chrono::seconds(2));
  app.exit(0);
}

// Makes a registered screen and presents it in a navigation controller of its own. The result is
// null when the screen could not be presented, which loginResponseData relies on to choose where
// its message goes.
std::shared_ptr<ui::NavigationController> LoginViewController::presentInNavigation(const std::string& interfaceName,
                                                                                  bool animated) {
  return presentInNewNavigation(*this, makeScreen(interfaceName), animated);
}

std::shared_ptr<ui::NavigationController> LoginViewController::showMainMenuView(bool animated) {
  return presentInNavigation("MainMenuViewController", animated);
}

std::shared_ptr<ui::NavigationController> LoginViewController::showSoOrderTypeView(bool animated) {
  return presentInNavigation("SoOrderTypeViewController", animated);
}

void LoginViewController::infoButtonClicked() {
  disappearAllKeyboard();
  auto about = makeScreen("AboutView");
  about->setModalTransitionStyle(ui::ModalTransitionStyle::CoverVertical);
  if (!presentInNewNavigation(*this, about, true, ui::ModalTransitionStyle::CoverVertical)) return;  // told
}

void LoginViewController::showMessage(const std::string& message) {
  AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle, message);
}

// ----- Settings lock

void LoginViewController::settingsButtonClicked() {
  // Asks for the administration password before anything about the settings is shown. OK leads to
  // the settings and Change to a new password; both go through alertSetting.
  disappearAllKeyboard();
  auto alert = ui::AlertController::make(ui::localizedString("Orvo Mobile"),
                                         ui::localizedString("Enter Administration Password"));
  // The alert owns its actions, so an action holding the alert strongly would form a cycle and
  // neither would be freed. The actions take weak pointers and do nothing if the screen or the
  // alert has gone.
  std::weak_ptr<ui::AlertController> weakAlert = alert;
  auto weak = weakSelf();
  alert->addAction(ui::AlertAction::make(ui::localizedString("OK"), ui::AlertActionStyle::Default,
                                         [weak, weakAlert](ui::AlertAction&) {
                                           auto s = weak.lock();
                                           auto a = weakAlert.lock();
                                           if (!s || !a || a->textFields().empty()) return;
                                           auto field = a->textFields().front();
                                           field->resignFirstResponder();
                                           s->alertSetting(*field, true);
                                         }));
  alert->addAction(ui::AlertAction::make(ui::localizedString("Change"), ui::AlertActionStyle::Default,
                                         [weak, weakAlert](ui::AlertAction&) {
                                           auto s = weak.lock();
                                           auto a = weakAlert.lock();
                                           if (!s || !a || a->textFields().empty()) return;
                                           s->alertSetting(*a->textFields().front(), false);
                                         }));
  alert->addTextField([](ui::TextField& f) {
    f.setPlaceholder(ui::localizedString("Password"));
    f.setSecureTextEntry(true);
  });
  // The duration is that of the last keyboard animation; until a keyboard has been shown it is 0,
  // and half a second is used.
  alert->setTransitionDuration(keyboardAnimationDuration_ > 0 ? keyboardAnimationDuration_ : 0.5);
  // A lock that cannot come now is said so (the settings stay closed).
  AlertClass::present(*this, alert);
}

// The flag tells which button brought the entry: true for OK, which opens the settings, false for
// Change, which asks for the new password. After a wrong entry the lock does not come back by
// itself; the settings button must be pressed again.
void LoginViewController::alertSetting(ui::TextField& field, bool yesOrNo) {
  const std::string entered = field.text();
  if (entered == kMasterPw || entered == adminPw_) {
    if (yesOrNo) {
      field.resignFirstResponder();
      gotoSettingsView();
    } else {
      settingsChangePw();
    }
    return;
  }
  showMessage("invalid password!");
}

void LoginViewController::settingsChangePw() {
  auto alert = ui::AlertController::make(ui::localizedString("Orvo Mobile"), ui::localizedString("Enter New Password"));
  std::weak_ptr<ui::AlertController> weakAlert = alert;
  auto weak = weakSelf();
  alert->addAction(ui::AlertAction::make(ui::localizedString("OK"), ui::AlertActionStyle::Default,
                                         [weak, weakAlert](ui::AlertAction&) {
                                           auto s = weak.lock();
                                           auto a = weakAlert.lock();
                                           // The action needs both fields, and takes the first as
                                           // the new password and the last as its confirmation, so
                                           // the order of the addTextField calls below matters.
                                           if (!s || !a || a->textFields().size() < 2) return;
                                           s->alertChangePW(*a->textFields().front(), *a->textFields().back());
                                         }));
  alert->addAction(ui::AlertAction::make(ui::localizedString("Cancel"), ui::AlertActionStyle::Cancel));
  alert->addTextField([](ui::TextField& f) {
    f.setPlaceholder(ui::localizedString("New Password"));
    f.setSecureTextEntry(true);
  });
  alert->addTextField([](ui::TextField& f) {
    f.setPlaceholder(ui::localizedString("Confirm New Password"));
    f.setSecureTextEntry(true);
  });
  alert->setTransitionDuration(keyboardAnimationDuration_ > 0 ? keyboardAnimationDuration_ : 0.5);
  presentAlertWhenOnScreen(*this, alert);
}

void LoginViewController::alertChangePW(ui::TextField& pw1, ui::TextField& pw2) {
  if (pw1.text() == pw2.text()) {
    // The new password is in force only once the settings file holds it: otherwise the old
    // one stays, here and after a restart, and the user is told it was not saved.
    auto& d = UserDefaults::standard();
    // Copied out of the field, because the write may be answered after the alert and its fields
    // have gone.
    const std::string password = pw1.text();
    auto weak = weakSelf();
    // The callback gets an empty text when the file holds the new password, and otherwise the
    // reason why not.
    whenSettingsWritten(d.setString(defaults::adminPw, password), "Administrator's password has",
                        [weak, password](const std::string& failed) {
                          auto s = weak.lock();
                          if (!s) return;
                          if (!failed.empty()) {
                            showMessageWhenOnScreen(*s, failed + " The password before stays in force.");
                            return;
                          }
                          // alertSetting compares with this member and does not read the file
                          // again, so it has to change here for the new password to work without a
                          // restart.
                          s->adminPw_ = password;
                          showMessageWhenOnScreen(*s, "Administrator's password has been saved successfully.");
                        });
  } else {
    showMessageWhenOnScreen(*this, "Please make sure your passwords match.");
  }
}

void LoginViewController::gotoSettingsView() {
  auto settings = makeScreen("SettingsView");
  settings->setModalTransitionStyle(ui::ModalTransitionStyle::CoverVertical);
  // Reached from an action of the password alert, so the settings are handed to the helper that
  // presents once this screen is ready for it.
  presentAlertWhenOnScreen(*this, styledNavigation(settings, ui::ModalTransitionStyle::CoverVertical));
}

// ----- Scanner status

std::string LoginViewController::getScannerState(int state) {
  // There is no third wording: any state other than CONN_CONNECTED is shown as disconnected.
  return state == CONN_CONNECTED ? "Scanner was connected" : "Scanner was disconnected";
}

void LoginViewController::scanButtonPressed() { updateScannerStatus(); }

// Shows a yellow interim text at once and the real state a second later. Repeated presses each
// schedule their own refresh, which only writes the current state again.
void LoginViewController::updateScannerStatus() {
  scannerStatusLabel_->setHidden(false);
  scannerStatusLabel_->setTextColor(ui::Color::yellow());
  scannerStatusLabel_->setText(ui::localizedString("Updating scanner status.."));
  performAfter(1.0, &LoginViewController::displayScannerState);
}

// Ends every kind of status refresh: the delayed one, the button's, and the one after a settings
// alert. It clears settingErrorFlag_, so the next appearance schedules its refresh again. With a
// scanner connected it also applies the stored charging and pass sync switches.
void LoginViewController::displayScannerState() {
  settingErrorFlag_ = false;
  if (!orvoDelegate_) return;
  scannerStatusLabel_->setHidden(false);
  if (orvoDelegate_->scanner().conn == CONN_CONNECTED) {
    // Comes first because both the text and the charge limit in setChargingMode read the battery
    // value afterwards. At 85 the line reads "Scanner was connected | Scanner Battery : 85%".
    orvoDelegate_->updateBattery();
    scannerStatusLabel_->setTextColor(ui::Color::green());
    scannerStatusLabel_->setText(getScannerState(orvoDelegate_->scanner().conn) +
                                 " | Scanner Battery : " + std::to_string(orvoDelegate_->scanner().bat) + "%");
    setChargingMode();
    setPassSyncMode();
  } else {
    scannerStatusLabel_->setTextColor(ui::Color::red());
    scannerStatusLabel_->setText(getScannerState(orvoDelegate_->scanner().conn));
    // A delayed call can arrive while the view is not in a window; the label is still updated
    // then, but the toast is left out.
    if (view().window()) {
      ui::ToastStyle style;
      style.verticalPadding = 10;
      style.imageSize = {40, 40};
      ui::makeToast(view(), "Please check your scanner and then restart OrvoMobile.", 10.0,
                    ui::ToastPosition::Center, "", ui::Image::named("barcode-reader-96.png"), style);
    }
  }
}

// Charging needs the stored switch on and more than 80 percent: 81 turns it on, 80 turns it off
// with a message. The stored switch itself is not changed, so charging can start at a later
// refresh, and until then each refresh with a low battery repeats the message.
void LoginViewController::setChargingMode() {
  if (UserDefaults::standard().boolForKey(defaults::ScannerAutoCharge)) {
    if (orvoDelegate_->scanner().bat > 80) {
      orvoDelegate_->enableCharging(true);
    } else {
      orvoDelegate_->enableCharging(false);
      showMessage("Scanner automatic charge mode was disabled.\nIt needs more than 80% scanner battery.");
    }
  } else {
    orvoDelegate_->enableCharging(false);
  }
}

void LoginViewController::setPassSyncMode() {
  orvoDelegate_->enablePassSync(UserDefaults::standard().boolForKey(defaults::ScannerPassSync));
}

void LoginViewController::showUpdateIosWarning() {
  const std::string platform = Util::getPlatform();
  const std::string version = Util::getIosVersion();
  // Each model has its own limit: iPod5,1 is warned below 9.0 and iPod7,1 below 11.0, so "10.3.3"
  // is warned on the second but not on the first. Other models get no warning.
  if ((platform == "iPod5,1" && compareVersions(version, "9.0") < 0) ||
      (platform == "iPod7,1" && compareVersions(version, "11.0") < 0)) {
    auto weak = weakSelf();
    // This runs from viewDidLoad, when the view is not yet on screen, so the toast is queued for
    // later. If the view still has no window by then, the warning is dropped.
    foundation::MainQueue::post([weak, version] {
      auto s = weak.lock();
      if (!s || !s->view().window()) return;
      ui::makeToast(s->view(), "Please update your iOS to the latest version before using the OrvoMobile app.", 100.0,
                    ui::ToastPosition::Top, "Your iOS : " + version);
    });
  }
}

// ----- Keyboard and fields

void LoginViewController::subscribeForKeyboardNotification() {
  // Added once from viewDidLoad, not at each appearance, so the duration is also noted for
  // keyboards that come up in alerts over this screen.
  auto weak = weakSelf();
  foundation::NotificationCenter::defaultCenter().addObserver(
      this, ui::kKeyboardWillShowNotification, nullptr, [weak](const foundation::Notification& n) {
        if (auto s = weak.lock()) s->keyboardWillAppear(n.userInfo);
      });
}

void LoginViewController::keyboardWillAppear(const json& userInfo) {
  // Kept for settingsButtonClicked and settingsChangePw, which let their alerts move at the
  // keyboard's speed.
  keyboardAnimationDuration_ =  // not an answer: the keyboard's notification
      foundation::doubleValue(foundation::valueForKey(userInfo, ui::kKeyboardAnimationDurationUserInfoKey));
  keyboardHeight_ = foundation::doubleValue(  // not an answer: the keyboard's notification
      foundation::valueForKey(foundation::valueForKey(userInfo, ui::kKeyboardFrameEndUserInfoKey), "height"));
}

// Only the field that has the focus gives it up. Both may still be null, since the fields do not
// exist before the table has asked for its rows.
void LoginViewController::disappearAllKeyboard() {
  if (usernameTextField_ && usernameTextField_->isFirstResponder()) usernameTextField_->resignFirstResponder();
  if (passwordTextField_ && passwordTextField_->isFirstResponder()) passwordTextField_->resignFirstResponder();
}

int LoginViewController::numberOfRowsInSection(ui::TableView&, int) { return int(loginItemsArray_.size()); }

std::shared_ptr<ui::TableViewCell> LoginViewController::cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  (void)table;
  // Each row keeps its own cell, which holds the row's field for the life of the screen.
  if (cells_.size() <= size_t(ip.row)) cells_.resize(ip.row + 1);
  // The reference is taken after the resize, because growing the vector may move its elements and
  // would leave an earlier reference dangling.
  auto& cell = cells_[ip.row];
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
  cell->setAccessoryType(ui::AccessoryType::None);
  cell->setSelectionStyle(ui::SelectionStyle::None);
  cell->textLabel().setText(ip.row < int(loginItemsArray_.size()) ? loginItemsArray_[ip.row] : "");
  auto delegate = self<ui::TextFieldDelegate>();
  if (ip.row == 0) {
    // The field is made once, so a reload of the table puts the same one back with what the user
    // has typed; the stored user name is filled in only at this first time.
    if (!usernameTextField_) {
      usernameTextField_ = ui::makeView<ui::TextField>(ui::Rect(0, 0, 165, 21));
      usernameTextField_->setPlaceholder(ui::localizedString("Enter Username."));
      usernameTextField_->setTextAlignment(ui::TextAlignment::Center);
      // The tags tell the fields apart in textFieldShouldReturn: 0 moves on to the password, 1
      // logs in.
      usernameTextField_->setTag(0);
      usernameTextField_->setKeyboardType(ui::KeyboardType::Default);
      usernameTextField_->setReturnKeyType(ui::ReturnKeyType::Next);
      usernameTextField_->setText(userId_);
      usernameTextField_->setDelegate(delegate);
    }
    cell->setAccessoryView(usernameTextField_);
  } else if (ip.row == 1) {
    if (!passwordTextField_) {
      passwordTextField_ = ui::makeView<ui::TextField>(ui::Rect(0, 0, 170, 21));
      passwordTextField_->setPlaceholder(ui::localizedString("Enter Password."));
      passwordTextField_->setSecureTextEntry(true);
      passwordTextField_->setTextAlignment(ui::TextAlignment::Center);
      passwordTextField_->setTag(1);
      passwordTextField_->setKeyboardType(ui::KeyboardType::Default);
      passwordTextField_->setReturnKeyType(ui::ReturnKeyType::Done);
      passwordTextField_->setText(userPassword_);
      passwordTextField_->setDelegate(delegate);
    }
    cell->setAccessoryView(passwordTextField_);
  }
  return cell;
}

// The rows have no action of their own; a tap beside a field just closes the keyboard.
void LoginViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) { disappearAllKeyboard(); }

// Next in the user name field moves the focus to the password, and Done in the password field
// sends the login, as the return keys set on the two fields promise.
bool LoginViewController::textFieldShouldReturn(ui::TextField& field) {
  if (field.tag() == 0) {
    if (passwordTextField_) passwordTextField_->becomeFirstResponder();
  } else {
    loginButtonClicked();
  }
  return true;
}

}  // namespace orvo
