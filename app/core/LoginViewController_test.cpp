#include "app/core/LoginViewController.h"

#include <gtest/gtest.h>

#include "platform/foundation/FirstFrame.h"
#include "testing/app/LoginScreensTestSupport.h"
#include "testing/services/FileModeBound.h"
#include "testing/services/ReadBack.h"
#include "testing/services/ReadOnlyFolder.h"
#include "app/core/OrderBackup.h"
#include "app/core/SettingsViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/WebImageLoader.h"
#include "platform/security/KeychainItems.h"
#include "platform/ui/AlertPanel.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>

using namespace orvo;
using orvo::test_support::LoginScreensHarness;
using system_info::WifiNetwork;

namespace {
namespace login_view_controller_test {

const WifiNetwork kShopA{"Shop A", "aa:aa:aa:aa:aa:01"};
const WifiNetwork kShopB{"Shop B", "bb:bb:bb:bb:bb:02"};

void typeCredentials(LoginScreensHarness& t, const std::string& user, const std::string& password) {
  ASSERT_TRUE(t.h->type(t.login->usernameTextField(), user));
  t.h->pressReturn();  // Next: focus moves to the password field, no login yet
  EXPECT_TRUE(t.login->passwordTextField()->isFirstResponder());
  EXPECT_TRUE(t.server.received("AuthenticateUser").empty());
  t.h->typeText(password);
  t.h->pressReturn();  // Done: logs in
}

TEST(LoginScreen, SettingsCheckNamesTheFirstMissingSetting) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> stored;
    std::string message;
    bool chargeKept;  // "ScannerAutoCharge" is switched off only without a server address
  };
  const Case cases[] = {
      {"nothing stored", {}, "Please check your settings before login.", false},
      {"empty server", {{"serverIP", ""}, {"divisionCode", "01"}, {"terms", "[]"}},
       "Please check your settings before login.", false},
      {"no division", {{"serverIP", "10.0.0.1"}, {"terms", "[]"}},
       "Please check your settings before login.\n You must select Company Division!", true},
      {"no server lists", {{"serverIP", "10.0.0.1"}, {"divisionCode", "01"}},
       "Please check your settings before login.\n You must request Orvo Settings!", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginScreensHarness t;
    EXPECT_TRUE(t.defaults().setBool("ScannerAutoCharge", true).inForce());
    for (auto& [k, v] : c.stored) EXPECT_TRUE(t.defaults().setString(k, v).inForce());
    t.launch();
    ASSERT_TRUE(t.waitForAlert(c.message));
    EXPECT_TRUE(t.login->settingErrorFlag());
    EXPECT_EQ(t.defaults().boolForKey("ScannerAutoCharge"), c.chargeKept);
    EXPECT_EQ(t.login->adminPw(), "q73");
    EXPECT_TRUE(t.defaults().objectForKey("adminPw").is_null());  // the default is never written
    // The OK shows the scanner status and clears the flag.
    ASSERT_TRUE(t.h->pressAlertButton("OK"));
    EXPECT_FALSE(t.login->settingErrorFlag());
    EXPECT_EQ(t.login->scannerStatusLabel()->text(), "Scanner was disconnected");
  }
}

// A settings file the user may not read (mode 000; the test is bound by file modes also as
// root) is never written: the user is told which file and why, and goes on to the settings
// behind the administrator's password; the file keeps its address, port and division.
TEST(LoginScreen, ASettingsFileThatCannotBeReadIsNamedLeftAsItIsAndLeadsToTheSettings) {
  ASSERT_TRUE(services::boundByFileModes());  // before the harness starts a thread
  LoginScreensHarness t;
  t.storeServer(true);
  ASSERT_TRUE(t.defaults().synchronize().written());
  const std::filesystem::path file = t.defaults().file();
  const auto stored = readback::readFile(file);
  ASSERT_TRUE(stored.has_value());
  std::filesystem::permissions(file, std::filesystem::perms::none);
  foundation::UserDefaults::resetStandard();
  const std::string problem = "The settings file " + file.string() +
                              " could not be read (no permission to read it). It is left as it is, and settings "
                              "changed now are not kept.";
  t.launch();
  ASSERT_TRUE(t.waitForAlert(problem)) << ::testing::PrintToString(t.alertMessages());
  EXPECT_TRUE(t.login->scannerStatusLabel()->text().empty());
  ASSERT_TRUE(t.h->pressAlertButton("OK"));
  t.app.drain();
  // As after every settings alert, its OK shows the scanner's state and the missing sleeve.
  EXPECT_FALSE(t.login->settingErrorFlag());
  EXPECT_EQ(t.login->scannerStatusLabel()->text(), "Scanner was disconnected");
  EXPECT_FALSE(t.login->scannerStatusLabel()->isHidden());
  EXPECT_NE(t.h->findText("Please check your scanner and then restart OrvoMobile."), nullptr) << t.h->dump();
  auto* alert = dynamic_cast<ui::AlertController*>(t.login->navigationController()->presentedViewController());
  ASSERT_NE(alert, nullptr) << t.h->dump();
  EXPECT_EQ(alert->message(), "Enter Administration Password");
  t.h->typeText("q73");
  ASSERT_TRUE(t.h->pressAlertButton("OK"));
  t.app.drain();
  EXPECT_EQ(t.topScreen()->nibName(), "SettingsView");
  // What the launch and the screens set stays in memory: the file is as it was.
  EXPECT_FALSE(t.defaults().synchronize().written());
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::none);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  EXPECT_EQ(readback::readFile(file), stored);
}

// A settings file that is there but is not settings is kept aside byte for byte, and the start
// names it, says where it is kept and that the settings are a first start's (the settings
// lock's password included), in place of a first start's plain request.
TEST(LoginScreen, ADamagedSettingsFileIsKeptAsideAndNamedAtTheStart) {
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  const Case cases[] = {
      {"half of it", R"({"serverIP": "10.0.0.1", "divisionCo)", "it is not a settings file, or only part of one"},
      {"binary garbage", std::string("\x00\xff\x13\x37garbage\x80", 12), "it is not a settings file, or only part of one"},
      {"an array", "[1,2,3]", "it holds no settings"},
      {"an empty file", "", "it is empty"},
      {"a value nested 70 deep", R"({"profiles": )" + deep + "}", "its values nest deeper than settings do"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginScreensHarness t;
    const std::filesystem::path file = t.defaults().file();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    foundation::UserDefaults::resetStandard();
    t.launch();
    const std::string message = "The settings file " + file.string() + " could not be understood (" + c.why +
                                "). It is kept as " + file.string() +
                                ".corrupt, and the settings are those of a first start: please check your "
                                "settings before login.";
    ASSERT_TRUE(t.waitForAlert(message)) << ::testing::PrintToString(t.alertMessages());
    EXPECT_EQ(t.alertMessages().size(), 1u) << ::testing::PrintToString(t.alertMessages());
    std::ifstream kept(file.string() + ".corrupt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.bytes);
    ASSERT_TRUE(t.h->pressAlertButton("OK"));
    EXPECT_FALSE(t.login->settingErrorFlag());
    // Said once: the next look at the settings is a first start's.
    EXPECT_TRUE(t.defaults().takeSetAside().empty());
  }
}

// A start with a damaged settings file and a damaged password store has two things to say:
// the login screen's alert and the password store's over everything. One alert box shows at a
// time, the one that came first; the other comes when it goes.
TEST(LoginScreen, ADamagedSettingsFileAndPasswordStoreAreSaidOneAlertAtATime) {
  LoginScreensHarness t;
  const std::filesystem::path file = t.defaults().file();
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << R"({"serverIP": "10.0.0.1", "divisionCo)";
  foundation::UserDefaults::resetStandard();
  const std::filesystem::path keychain = security::KeychainItems::shared().file();
  std::error_code ec;
  std::filesystem::remove(keychain, ec);
  std::filesystem::create_directories(keychain.parent_path());
  std::ofstream(keychain) << "{\"items\": [";
  t.launch();
  ASSERT_TRUE(t.app.runUntil([&] { return t.app.delegate->storesChecked() && t.app.alerts().size() == 2; },
                             "both alerts of the start"))
      << ::testing::PrintToString(t.alertMessages());
  auto shown = [&] {
    t.app.delegate->window->layoutIfNeeded();
    std::vector<std::string> titles;
    for (ui::View* v : t.h->visibleViews())
      if (auto* panel = dynamic_cast<ui::AlertPanel*>(v)) titles.push_back(panel->title());
    return titles;
  };
  const std::vector<std::string> first = shown();
  ASSERT_EQ(first.size(), 1u) << ::testing::PrintToString(first);
  ASSERT_TRUE(t.h->pressAlertButton(t.h->topAlert()->buttonTitles().front()));
  t.app.drain();
  const std::vector<std::string> second = shown();
  ASSERT_EQ(second.size(), 1u) << ::testing::PrintToString(second);
  EXPECT_NE(second, first);
  std::vector<std::string> both{first[0], second[0]};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"Orvo Mobile", "PASSWORDS"}));
  ASSERT_TRUE(t.h->pressAlertButton(t.h->topAlert()->buttonTitles().front()));
  t.app.drain();
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(t.app.alerts().empty()) << ::testing::PrintToString(t.alertMessages());
  std::filesystem::remove(keychain.string() + ".corrupt", ec);
}

TEST(LoginScreen, WifiChangesSaveAndRestoreProfilesWithTheirMessages) {
  struct Case {
    const char* name;
    std::optional<WifiNetwork> network;
    std::optional<std::string> message;
    std::string serverAfter;
  };
  const Case cases[] = {
      {"no wifi", std::nullopt, "Please check your Wifi connection.", "10.0.0.1"},
      {"first network ever", kShopA, std::nullopt, "10.0.0.1"},
      {"new network", kShopB,
       "Your iPod has been connected to new Wifi.\nPlease check your OrvoMobile settings before login.", "10.0.0.1"},
      {"back to a known network", kShopA,
       "Your Wifi connection has been changed.\n Previous Settings has been automatically loaded. Please check your "
       "OrvoMobile setting before login.",
       "10.0.0.9"},
  };
  // Each start runs on the defaults the one before left, like restarts of one device.
  nlohmann::json carried = nlohmann::json::object();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginScreensHarness t;
    for (auto& [k, v] : carried.items()) EXPECT_TRUE(t.defaults().setObject(k, v).inForce());
    if (carried.empty()) {
      EXPECT_TRUE(t.defaults().setString("serverIP", "10.0.0.1").inForce());
      EXPECT_TRUE(t.defaults().setString("divisionCode", "01").inForce());
      EXPECT_TRUE(t.defaults().setString("terms", "[]").inForce());
    }
    if (c.name == std::string("back to a known network")) {
      // Shop A's profile holds another server than the one in force.
      auto profiles = *t.defaults().dictionaryForKey("SettingsByBSSID");
      profiles[*kShopA.bssid]["serverIP"] = "10.0.0.9";
      EXPECT_TRUE(t.defaults().setObject("SettingsByBSSID", profiles).inForce());
    }
    t.network()->setWifi(c.network);
    t.launch();
    if (c.message) {
      ASSERT_TRUE(t.waitForAlert(*c.message));
    } else {
      EXPECT_TRUE(t.alertMessages().empty());
      EXPECT_FALSE(t.login->settingErrorFlag());
    }
    EXPECT_EQ(t.defaults().stringForKey("serverIP"), c.serverAfter);
    carried = t.defaults().dictionaryRepresentation();
  }
  EXPECT_EQ(carried["SettingsByBSSID"].size(), 2u);
}

TEST(LoginScreen, WrongPasswordShowsTheServersMessageAndStoresNothing) {
  LoginScreensHarness t;
  ASSERT_TRUE(t.started);
  t.storeServer(true);
  t.launch();
  typeCredentials(t, "demo", "nope");
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Invalid user name or password."});
  EXPECT_TRUE(t.defaults().objectForKey("userId").is_null());
  EXPECT_TRUE(t.defaults().objectForKey("userPassword").is_null());
  // Only the alert covers the login screen.
  EXPECT_NE(dynamic_cast<ui::AlertController*>(t.login->navigationController()->presentedViewController()), nullptr);
  // What went to the server: the eight parameters in order, the division from the settings.
  auto calls = t.server.received("AuthenticateUser");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].param("userName"), "demo");
  EXPECT_EQ(calls[0].param("division"), "01");
  EXPECT_EQ(calls[0].param("orvomobile_version"), "3.5.2");
}

// Answers of no known form, or a refusal without a text, show a message of their own; the
// login stays and logs in once the server answers as it should.
TEST(LoginScreen, AnswersOfTheWrongShapeShowARealMessageAndTheLoginStays) {
  const std::string unreadable = "The server's answer to the login could not be read. Please try again.";
  const std::string refused = "The login was refused by the server.";
  const std::string notJson = "NSCocoaErrorDomain 3840: ";  // the reading alert of a text that is no JSON
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", unreadable},
      {"   ", notJson},
      {"[]", unreadable},
      {R"("True")", notJson},
      {"true", notJson},
      {R"({"Response":true,"Id":"2"})", unreadable},
      {R"({"Response":["True"],"Id":"2"})", unreadable},
      {R"({"Response":"True","Id":["2"]})", unreadable},
      {R"({"Response":"True","Id":"two"})", unreadable},
      {R"({"Response":"True","Id":"1e400"})", unreadable},
      {R"({"Response":"True","Id":"2.5.1"})", unreadable},
      {R"({"Response":"True","Id":99999999999999999999})", unreadable},
      {R"({"Response":"False"})", refused},
      {R"({"Response":"False","Message":null})", refused},
      {R"({"Response":"False","Message":""})", refused},
      {R"x({"Response":"False","Message":"(null)"})x", refused},
      {R"({"Response":"False","Message":{"text":"no"}})", refused},
      {R"({"Response":"False","Message":"Account locked."})", "Account locked."},
  };
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(answer);
    LoginScreensHarness t;
    ASSERT_TRUE(t.started);
    t.storeServer(true);
    t.launch();
    t.server.setFault("AuthenticateUser", backoffice::Fault::result(answer));
    typeCredentials(t, "demo", "demo");
    ASSERT_TRUE(t.waitForRequests());
    const auto shown = t.alertMessages();
    ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
    if (message == notJson)
      EXPECT_EQ(shown[0].rfind(notJson, 0), 0u) << shown[0];
    else
      EXPECT_EQ(shown[0], message);
    EXPECT_TRUE(t.defaults().objectForKey("userId").is_null());
    EXPECT_EQ(t.app.delegate->globalSO().loginID, "");
    ASSERT_TRUE(t.h->pressAlertButton("OK"));
    if (&message != &cases.back().second) continue;
    // The last one: the server answers as it should and the same screen logs in.
    t.server.clearFaults();
    ASSERT_TRUE(t.h->type(t.login->passwordTextField(), ""));
    t.h->deleteBackward(int(t.login->passwordTextField()->text().size()));
    t.h->typeText("demo");
    t.h->pressReturn();
    ASSERT_TRUE(t.waitForRequests());
    EXPECT_TRUE(t.alertMessages().empty());
    EXPECT_EQ(t.defaults().stringForKey("userId"), "demo");
  }
}

TEST(LoginScreen, RightPasswordStoresCredentialsAppliesOptionsAndPresentsTheNextScreen) {
  struct Case {
    std::string user, password, nextScreen;
    bool lineSheet;
    double discount;
    int priceEditLevel;
  };
  // "picker" has a password with XML's special characters; it must arrive as typed.
  const Case cases[] = {{"demo", "demo", "SoOrderTypeViewController", true, 5.0, 2},
                        {"picker", "p&<ck>", "MainMenuViewController", false, 0.0, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.user);
    LoginScreensHarness t;
    t.storeServer(true);
    EXPECT_TRUE(t.defaults().setString("divisionCode", "02").inForce());
    t.launch();
    t.app.delegate->settings().isLineSheetMode = !c.lineSheet;
    typeCredentials(t, c.user, c.password);
    ASSERT_TRUE(t.waitForRequests());
    EXPECT_TRUE(t.alertMessages().empty());
    EXPECT_EQ(t.defaults().stringForKey("userId"), c.user);
    EXPECT_EQ(t.defaults().stringForKey("userPassword"), c.password);
    auto& so = t.app.delegate->globalSO();
    EXPECT_EQ(so.loginID, c.user);
    EXPECT_EQ(so.priceEditLevel, c.priceEditLevel);
    EXPECT_EQ(so.divisionCode, "02");
    auto& s = t.app.delegate->settings();
    EXPECT_EQ(s.isLineSheetMode, c.lineSheet);
    EXPECT_EQ(s.showOrderDiscountRateFromServer, c.discount);
    EXPECT_EQ(s.isPickScanVerification, true);
    ASSERT_NE(t.topScreen(), t.login.get());
    EXPECT_EQ(t.topScreen()->nibName(), c.nextScreen);
  }
}

// With a settings folder the file cannot be written in, a login the server accepts is still a
// login: the next screen comes (the order type screen; the main menu in pick mode), and the
// "not saved" alert is shown once, over it; its OK leaves the user there, logged in.
TEST(LoginScreen, AnAcceptedLoginTheSettingsFileCannotHoldGoesOnWithTheNotSavedAlertOverTheNextScreen) {
  ASSERT_TRUE(services::boundByFileModes());  // before the harness starts a thread
  struct Case {
    std::string user, password, nextScreen;
  };
  const Case cases[] = {{"demo", "demo", "SoOrderTypeViewController"},
                        {"picker", "p&<ck>", "MainMenuViewController"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    LoginScreensHarness t;
    t.storeServer(true);
    t.launch();
    ASSERT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
    const std::filesystem::path file = t.defaults().file();
    {
      services::ReadOnlyFolder readOnly(file.parent_path());
      typeCredentials(t, c.user, c.password);
      ASSERT_TRUE(t.waitForRequests());
      t.app.drain();
    }
    const std::vector<std::string> messages = t.alertMessages();
    ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0], "Your user name and password have not been saved. The settings file " + file.string() +
                               " could not be written (Permission denied).");
    // The alert stands over the next screen, not over the login.
    auto* next = dynamic_cast<ui::NavigationController*>(t.login->navigationController()->presentedViewController());
    ASSERT_NE(next, nullptr) << t.h->dump();
    EXPECT_EQ(next->topViewController()->nibName(), c.nextScreen);
    EXPECT_NE(dynamic_cast<ui::AlertController*>(next->presentedViewController()), nullptr);
    ASSERT_TRUE(t.h->pressAlertButton("OK"));
    t.app.drain();
    EXPECT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
    EXPECT_EQ(t.topScreen()->nibName(), c.nextScreen);
    EXPECT_EQ(t.app.delegate->globalSO().loginID, c.user);
    EXPECT_FALSE(t.defaults().stringForKey("userId"));  // not kept, in the file or in memory
  }
}

TEST(LoginScreen, AutoLoginRunsOnEachAppearanceUntilTheFirstLogout) {
  LoginScreensHarness t;
  t.storeServer(true);
  EXPECT_TRUE(t.defaults().setBool("AutoLogin", true).inForce());
  EXPECT_TRUE(t.defaults().setString("userId", "demo").inForce());
  EXPECT_TRUE(t.defaults().setString("userPassword", "demo").inForce());
  t.launch();
  ASSERT_TRUE(t.waitForRequests());
  ASSERT_EQ(t.server.received("AuthenticateUser").size(), 1u);
  EXPECT_TRUE(t.alertMessages().empty());
  EXPECT_EQ(t.topScreen()->nibName(), "SoOrderTypeViewController");

  // The order type screen's back button: no logout, so the login runs again at once.
  t.login->navigationController()->dismissViewControllerAnimated(false);
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.server.received("AuthenticateUser").size(), 2u);
  EXPECT_EQ(t.topScreen()->nibName(), "SoOrderTypeViewController");

  // A logout: the screen waits for the user, with an empty password field.
  t.app.delegate->initFlag();
  t.login->navigationController()->dismissViewControllerAnimated(false);
  t.app.drain();
  EXPECT_EQ(t.server.received("AuthenticateUser").size(), 2u);
  EXPECT_EQ(t.topScreen(), t.login.get());
  EXPECT_EQ(t.login->passwordTextField()->text(), "");
  EXPECT_EQ(t.login->usernameTextField()->text(), "demo");
}

TEST(LoginScreen, EachAppearanceEmptiesThePictureCache) {
  namespace fs = std::filesystem;
  LoginScreensHarness t;
  t.storeServer(true);
  const fs::path folder = ui::WebImageLoader::shared().diskFolder();
  // The shared loader keeps the folder of the first test that used it in this process (an
  // earlier test's, since removed, when the tests run in one process): what is made for it
  // here goes when the test ends.
  fs::path made = folder;
  while (!made.parent_path().empty() && !fs::exists(made.parent_path())) made = made.parent_path();
  struct Remove {
    fs::path path;
    bool existed;
    ~Remove() {
      std::error_code ec;
      if (!existed) fs::remove_all(path, ec);
    }
  } remove{made, fs::exists(made)};
  fs::create_directories(folder);
  const auto cachePicture = [&] { std::ofstream(folder / "style-front.jpg") << "cached picture"; };
  cachePicture();
  t.launch();
  ASSERT_TRUE(t.app.runUntil([&] { return fs::is_empty(folder); }));

  // Back from the next screen (the settings, behind the administrator password): emptied again.
  cachePicture();
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Settings"))) << t.h->dump();
  t.h->typeText("q73");
  ASSERT_TRUE(t.h->pressAlertButton("OK")) << t.h->dump();
  t.app.drain();
  ASSERT_NE(dynamic_cast<SettingsViewController*>(t.topScreen()), nullptr) << t.h->dump();
  ASSERT_FALSE(fs::is_empty(folder)) << "the picture is still there while the settings show";
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Back"))) << t.h->dump();
  EXPECT_TRUE(t.app.runUntil([&] { return fs::is_empty(folder); }));
}

TEST(LoginScreen, AutoLoginGoesAheadBesideASettingsAlert) {
  // No Wi-Fi: the settings check warns, and the automatic login is sent all the same; its
  // success takes the warning away and shows the next screen.
  LoginScreensHarness t;
  t.storeServer(true);
  EXPECT_TRUE(t.defaults().setBool("AutoLogin", true).inForce());
  EXPECT_TRUE(t.defaults().setString("userId", "demo").inForce());
  EXPECT_TRUE(t.defaults().setString("userPassword", "demo").inForce());
  t.network()->setWifi(std::nullopt);
  t.server.setFault("AuthenticateUser", backoffice::Fault::held());
  t.launch();
  ASSERT_TRUE(t.waitForAlert("Please check your Wifi connection."));
  EXPECT_TRUE(t.login->settingErrorFlag());
  // The login is under way beside it.
  ASSERT_TRUE(t.app.runUntil([&] { return t.server.heldCount() == 1; }));
  EXPECT_TRUE(t.app.delegate->isActivityViewerShown());
  t.server.releaseHeld();
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.server.received("AuthenticateUser").size(), 1u);
  ASSERT_TRUE(t.app.runUntil([&] { return t.topScreen()->nibName() == "SoOrderTypeViewController"; }));
  t.app.drain();
  EXPECT_TRUE(t.alertMessages().empty());
  EXPECT_EQ(t.topScreen()->nibName(), "SoOrderTypeViewController");
  EXPECT_EQ(t.app.delegate->globalSO().loginID, "demo");
}

TEST(LoginScreen, UnderAWindowTheSettingsAlertComesAfterTheFirstFrame) {
  // As the Qt host launches: the login screen's first frame is painted without the alert,
  // which follows it; nothing of the check is lost meanwhile.
  LoginScreensHarness t;
  t.storeServer(true);
  t.network()->setWifi(std::nullopt);
  foundation::FirstFrame::hold();
  t.launch();
  EXPECT_TRUE(t.login->settingErrorFlag());
  EXPECT_TRUE(t.alertMessages().empty());
  foundation::FirstFrame::painted();
  ASSERT_TRUE(t.waitForAlert("Please check your Wifi connection."));
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Please check your Wifi connection."});
}

TEST(LoginScreen, UpdateAnswerOpensTheInstallationLinkAndEndsWithoutStoringAnything) {
  LoginScreensHarness t;
  t.storeServer(true);
  t.server.withState([](backoffice::State& s) {
    for (auto& u : s.catalogue.users)
      if (u["userName"] == "demo") u["requiredVersion"] = "4.0.1";
  });
  t.launch();
  typeCredentials(t, "demo", "demo");
  ASSERT_TRUE(t.app.runUntil([&] { return !t.app.exitStatuses.empty(); }));
  t.app.drain();
  auto& opened = ui::Application::shared().openedURLs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0],
            "itms-services://?action=download-manifest&amp;url=https://update.orvomobile.example/orvomobile/plist/"
            "orvomobile_4_0_1.plist");
  EXPECT_EQ(t.app.exitStatuses, std::vector<int>{0});
  EXPECT_EQ(t.sleeps, std::vector<double>{2.0});
  EXPECT_TRUE(t.defaults().objectForKey("userId").is_null());
  EXPECT_EQ(t.app.delegate->globalSO().loginID, "");
  EXPECT_FALSE(t.app.delegate->settings().isLineSheetMode);
  EXPECT_EQ(t.topScreen(), t.login.get());
}

// The version of an asked-for update goes into the installation link, and the discount rate
// option becomes the rate shown with every order: a value of another form is refused with a
// message, nothing is opened or stored, and the login screen stays for another try.
TEST(LoginScreen, AnUpdateVersionOrDiscountOptionOfAnotherFormIsRefusedAndNothingIsOpened) {
  using nlohmann::json;
  const std::string update = "The server asks for an update, but its version (";
  const std::string rate = "The server's answer to AuthenticateUser could not be used: \"ShowOrderDiscountRate\" is not";
  struct Case {
    const char* name;
    std::function<void(json&)> change;  // of the answer
    json option;                        // "ShowOrderDiscountRate" in the user's options; null: as it is
    std::string message;                // the start of the one alert
  };
  const std::vector<Case> cases = {
      {"a version with a path", [](json& a) { a["Message"] = "UPDATE", a["Id"] = "4.0.1/../../x?y=1"; }, nullptr, update},
      {"a version as a list", [](json& a) { a["Message"] = "UPDATE", a["Id"] = json::array({"4"}); }, nullptr, update},
      {"no version", [](json& a) { a["Message"] = "UPDATE", a.erase("Id"); }, nullptr, update},
      {"a version with a line break", [](json& a) { a["Message"] = "UPDATE", a["Id"] = "4.0\n1"; }, nullptr, update},
      {"a rate past a float", nullptr, "5e38", rate},
      {"a rate past a float as a number", nullptr, 1e39, rate},
      {"a rate of 250%", nullptr, 250, rate},
      {"a negative rate", nullptr, "-50", rate},
      {"a word", nullptr, "ten", rate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginScreensHarness t;
    ASSERT_TRUE(t.started);
    t.storeServer(true);
    if (!c.option.is_null())
      t.server.withState([&](backoffice::State& s) {
        for (auto& u : s.catalogue.users)
          if (u["userName"] == "demo") u["options"]["ShowOrderDiscountRate"] = c.option;
      });
    t.launch();
    const size_t opened = ui::Application::shared().openedURLs().size();
    if (c.change) t.server.setFault("AuthenticateUser", backoffice::Fault::reshaped(c.change));
    typeCredentials(t, "demo", "demo");
    ASSERT_TRUE(t.waitForRequests());
    const auto shown = t.alertMessages();
    ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
    EXPECT_EQ(shown[0].rfind(c.message, 0), 0u) << shown[0];
    EXPECT_EQ(ui::Application::shared().openedURLs().size(), opened);
    EXPECT_TRUE(t.app.exitStatuses.empty());
    EXPECT_TRUE(t.defaults().objectForKey("userId").is_null());
    EXPECT_EQ(t.app.delegate->settings().showOrderDiscountRateFromServer, 0.0);
    ASSERT_TRUE(t.h->pressAlertButton("OK"));
    t.app.drain();
    EXPECT_EQ(t.topScreen(), t.login.get());
  }
  // A rate in its form is read as the option always was: a single-precision value.
  LoginScreensHarness t;
  t.storeServer(true);
  t.server.withState([&](backoffice::State& s) {
    for (auto& u : s.catalogue.users)
      if (u["userName"] == "demo") u["options"]["ShowOrderDiscountRate"] = "2.3";
  });
  t.launch();
  typeCredentials(t, "demo", "demo");
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(t.app.delegate->settings().showOrderDiscountRateFromServer, double(2.3f));
}

TEST(LoginScreen, AShortServerAddressStillLetsTheUserLogIn) {
  LoginScreensHarness t;
  t.storeServer(true);
  // An address shorter than six characters (127.1 is 127.0.0.1): the client address is
  // sent empty and the login goes ahead.
  EXPECT_TRUE(t.defaults().setString("serverIP", "127.1").inForce());
  t.network()->setAddresses({{"wlan0", "127.0.0.7"}});
  t.launch();
  typeCredentials(t, "demo", "demo");
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_TRUE(t.alertMessages().empty());
  auto calls = t.server.received("AuthenticateUser");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].param("clientIp"), "");
  EXPECT_EQ(t.topScreen()->nibName(), "SoOrderTypeViewController");
}

TEST(LoginScreen, AdministratorLockAcceptsThePasswordInForceAndTheMasterPassword) {
  LoginScreensHarness t;
  t.storeServer(true);
  t.launch();
  auto enter = [&](const std::string& password, const std::string& action) {
    EXPECT_TRUE(t.h->tap(t.h->findLabel("Settings"))) << t.h->dump();
    auto* alert = dynamic_cast<ui::AlertController*>(t.login->navigationController()->presentedViewController());
    EXPECT_NE(alert, nullptr);
    if (!alert) return;
    EXPECT_EQ(alert->message(), "Enter Administration Password");
    t.h->typeText(password);
    EXPECT_TRUE(t.h->pressAlertButton(action));
    t.app.drain();
  };
  auto closeSettings = [&] {
    auto* settings = dynamic_cast<SettingsViewController*>(t.topScreen());
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(t.h->tap(t.h->findLabel("Back"))) << t.h->dump();
    t.app.drain();
  };
  struct Case {
    std::string password;
    bool opens;
  };
  for (const Case& c : {Case{"q73", true}, Case{"rv27hold", true}, Case{"Q73", false}, Case{"", false}}) {
    SCOPED_TRACE(c.password);
    enter(c.password, "OK");
    if (c.opens) {
      EXPECT_EQ(t.topScreen()->nibName(), "SettingsView");
      closeSettings();
    } else {
      EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"invalid password!"});
      t.h->pressAlertButton("OK");
    }
  }

  // Change: the new password is stored only when both entries match.
  auto change = [&](const std::string& current, const std::string& pw1, const std::string& pw2) {
    enter(current, "Change");
    auto* alert = dynamic_cast<ui::AlertController*>(t.login->navigationController()->presentedViewController());
    ASSERT_NE(alert, nullptr);
    ASSERT_EQ(alert->textFields().size(), 2u);
    ASSERT_TRUE(t.h->type(alert->textFields()[0].get(), pw1));
    ASSERT_TRUE(t.h->type(alert->textFields()[1].get(), pw2));
    ASSERT_TRUE(t.h->pressAlertButton("OK"));
    t.app.drain();
  };
  change("q73", "abc", "abd");
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Please make sure your passwords match."});
  t.h->pressAlertButton("OK");
  EXPECT_TRUE(t.defaults().objectForKey("adminPw").is_null());
  change("rv27hold", "abc", "abc");
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Administrator's password has been saved successfully."});
  t.h->pressAlertButton("OK");
  EXPECT_EQ(t.defaults().stringForKey("adminPw"), "abc");
  EXPECT_EQ(t.login->adminPw(), "abc");

  // At once, without leaving the screen: the old default no longer opens.
  enter("q73", "OK");
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"invalid password!"});
  t.h->pressAlertButton("OK");
  enter("abc", "OK");
  EXPECT_EQ(t.topScreen()->nibName(), "SettingsView");
  closeSettings();
  // Cancel on the new-password prompt changes nothing.
  enter("abc", "Change");
  auto* prompt = dynamic_cast<ui::AlertController*>(t.login->navigationController()->presentedViewController());
  ASSERT_NE(prompt, nullptr);
  ASSERT_TRUE(t.h->pressAlertButton("Cancel"));
  EXPECT_EQ(t.defaults().stringForKey("adminPw"), "abc");
}



// A password changed while the settings file cannot be written is not saved, and says so: the
// password before stays in force, on this screen and after a restart. Once the file can be
// written the change is saved, and holds after a restart too.
TEST(LoginScreen, APasswordTheSettingsFileCannotHoldIsNotInForceAndSaysSo) {
  ASSERT_TRUE(services::boundByFileModes());  // before the harness starts a thread
  LoginScreensHarness t;
  t.storeServer(true);
  t.network()->setWifi(kShopA);
  t.launch();
  ASSERT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
  const std::filesystem::path file = t.defaults().file();
  auto enter = [&](const std::string& password, const std::string& action) {
    ASSERT_TRUE(t.h->tap(t.h->findLabel("Settings"))) << t.h->dump();
    ASSERT_NE(dynamic_cast<ui::AlertController*>(t.login->navigationController()->presentedViewController()), nullptr);
    t.h->typeText(password);
    ASSERT_TRUE(t.h->pressAlertButton(action));
    t.app.drain();
  };
  auto change = [&](const std::string& current, const std::string& password) {
    enter(current, "Change");
    auto* alert = dynamic_cast<ui::AlertController*>(t.login->navigationController()->presentedViewController());
    ASSERT_NE(alert, nullptr);
    ASSERT_EQ(alert->textFields().size(), 2u);
    ASSERT_TRUE(t.h->type(alert->textFields()[0].get(), password));
    ASSERT_TRUE(t.h->type(alert->textFields()[1].get(), password));
    ASSERT_TRUE(t.h->pressAlertButton("OK"));
    t.app.drain();
  };
  // Which of two passwords opens the lock (the other is refused).
  auto opens = [&](const std::string& password) {
    enter(password, "OK");
    if (t.topScreen()->nibName() != "SettingsView") {
      EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"invalid password!"});
      t.h->pressAlertButton("OK");
      return false;
    }
    EXPECT_TRUE(t.h->tap(t.h->findLabel("Back"))) << t.h->dump();
    t.app.drain();
    return true;
  };
  auto restart = [&] {
    foundation::UserDefaults::resetStandard();
    t.launch();
    t.app.drain();
  };

  {
    const services::ReadOnlyFolder readOnly(file.parent_path());
    change("q73", "n3w");
  }
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Administrator's password has not been saved. The settings file " +
                                                        file.string() +
                                                        " could not be written (Permission denied). The password "
                                                        "before stays in force."});
  t.h->pressAlertButton("OK");
  EXPECT_EQ(t.login->adminPw(), "q73");
  EXPECT_TRUE(t.defaults().objectForKey("adminPw").is_null());
  EXPECT_FALSE(opens("n3w"));
  EXPECT_TRUE(opens("q73"));
  restart();
  EXPECT_EQ(t.login->adminPw(), "q73");
  EXPECT_FALSE(opens("n3w"));

  // The file can be written again: the same change is saved, and holds after a restart.
  change("q73", "n3w");
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Administrator's password has been saved successfully."});
  t.h->pressAlertButton("OK");
  restart();
  EXPECT_EQ(t.login->adminPw(), "n3w");
  EXPECT_FALSE(opens("q73"));
  EXPECT_TRUE(opens("n3w"));
}

// A profile loaded when the login screen checks the network is announced only once the
// settings file holds it, and only then is the unfinished order cleared. At launch under a
// window the writes wait for the first frame: the check waits for that write's answer. When
// the file cannot hold the profile, the user is told it was not loaded, the order is kept, and
// the login goes to the server of the settings in force.
TEST(LoginScreen, AProfileIsSaidLoadedAndTheOrderClearedOnlyOnceTheFileHoldsIt) {
  ASSERT_TRUE(services::boundByFileModes());  // before the harness starts a thread
  const std::string loaded =
      "Your Wifi connection has been changed.\n Previous Settings has been automatically loaded. Please check your "
      "OrvoMobile setting before login.";
  struct Case {
    const char* name;
    bool underWindow;  // the launch holds writes until the first frame
    bool writable;
    bool autoLogin = false;  // waits for the check, then goes to the server of the settings in force
  };
  for (const Case& c : {Case{"held, not written", true, false}, Case{"not held, not written", false, false},
                        Case{"held, written", true, true}, Case{"held, not written, automatic login", true, false, true}}) {
    SCOPED_TRACE(c.name);
    LoginScreensHarness t;
    ASSERT_TRUE(t.started);
    t.storeServer(true);
    // Shop A's profile names another server; the device was last on Shop B.
    nlohmann::json profile = {{"serverIP", "10.0.0.9"}, {"serverPort", "8080"}, {"divisionCode", "07"}};
    ASSERT_TRUE(t.defaults().setObject("SettingsByBSSID", {{*kShopA.bssid, profile}}).written());
    ASSERT_TRUE(t.defaults().setString("BSSID", *kShopB.bssid).written());
    OrderBackup::standard().update({{"backupOrderListArray", nlohmann::json::array({{{"Code", "A"}, {"Qty", "1"}}})},
                                    {"backupCustomerId", "C1"},
                                    {"backupOrderNumber", "SO1"}});
    const std::string server = *t.defaults().stringForKey("serverIP");
    if (c.autoLogin) {
      ASSERT_TRUE(t.defaults().setObjects({{"AutoLogin", true}, {"userId", "demo"}, {"userPassword", "demo"}}).written());
    }
    t.network()->setWifi(kShopA);
    const std::filesystem::path folder = t.defaults().file().parent_path();
    std::optional<services::ReadOnlyFolder> readOnly;
    if (c.underWindow) foundation::FirstFrame::hold();
    if (!c.writable) readOnly.emplace(folder);
    t.launch();
    if (c.underWindow) {
      EXPECT_TRUE(t.alertMessages().empty());
      EXPECT_TRUE(OrderBackup::standard().hasLines()) << "cleared before the file holds the profile";
      foundation::FirstFrame::painted();
    }
    const std::string expected =
        c.writable ? loaded
                   : "Your Wifi connection has been changed, but the settings saved for this network could not be "
                     "loaded. The settings file " +
                         t.defaults().file().string() +
                         " could not be written (Permission denied). The settings in force are those of the network "
                         "before. Please check your OrvoMobile setting before login.";
    ASSERT_TRUE(t.waitForAlert(expected)) << ::testing::PrintToString(t.alertMessages());
    readOnly.reset();
    if (c.autoLogin) {
      ASSERT_TRUE(t.app.runUntil([&] { return !t.server.received("AuthenticateUser").empty(); },
                                 "the automatic login at the server in force"));
      EXPECT_TRUE(OrderBackup::standard().hasLines());
      continue;
    }
    EXPECT_EQ(t.alertMessages(), std::vector<std::string>{expected});
    EXPECT_EQ(OrderBackup::standard().hasLines(), !c.writable);
    EXPECT_EQ(t.defaults().stringForKey("serverIP"), c.writable ? "10.0.0.9" : server);
    EXPECT_EQ(foundation::UserDefaults(t.defaults().file()).stringForKey("serverIP"),
              c.writable ? "10.0.0.9" : server);
    if (c.writable) continue;
    // The login goes to the server of the settings in force.
    ASSERT_TRUE(t.h->pressAlertButton("OK"));
    typeCredentials(t, "demo", "demo");
    ASSERT_TRUE(t.waitForRequests());
    EXPECT_EQ(t.server.received("AuthenticateUser").size(), 1u);
  }
}

TEST(LoginScreen, ScannerStatusLineAndAutomaticChargeFollowTheBattery) {
  struct Case {
    int battery;
    bool autoCharge;
    const char* charging;  // the last charging call
    bool alert;
  };
  const Case cases[] = {{81, true, "setCharging:1", false},
                        {80, true, "setCharging:0", true},
                        {95, false, "setCharging:0", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.battery);
    LoginScreensHarness t;
    t.storeServer(true);
    EXPECT_TRUE(t.defaults().setBool("ScannerAutoCharge", c.autoCharge).inForce());
    t.app.devices->setBattery(true, c.battery);
    t.launch();
    t.app.delegate->scanner().conn = CONN_CONNECTED;
    t.login->displayScannerState();
    EXPECT_EQ(t.login->scannerStatusLabel()->text(),
              "Scanner was connected | Scanner Battery : " + std::to_string(c.battery) + "%");
    EXPECT_EQ(t.login->scannerStatusLabel()->textColor(), ui::Color::green());
    std::string last;
    for (auto& call : t.app.devices->calls())
      if (call.rfind("setCharging:", 0) == 0) last = call;
    EXPECT_EQ(last, c.charging);
    const auto messages = t.alertMessages();
    EXPECT_EQ(std::find(messages.begin(), messages.end(),
                        "Scanner automatic charge mode was disabled.\nIt needs more than 80% scanner battery.") !=
                  messages.end(),
              c.alert);
    EXPECT_EQ(t.defaults().boolForKey("ScannerAutoCharge"), c.autoCharge);  // the setting stays
  }
  // The sleeve's button: yellow "updating" line, then the state after a second.
  foundation::ScopedManualClock clock;
  LoginScreensHarness t;
  t.storeServer(true);
  t.launch();
  t.app.devices->raiseButtonPressed(0);
  t.app.drain();
  EXPECT_EQ(t.login->scannerStatusLabel()->text(), "Updating scanner status..");
  EXPECT_EQ(t.login->scannerStatusLabel()->textColor(), ui::Color::yellow());
  t.h->advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(t.login->scannerStatusLabel()->text(), "Scanner was disconnected");
  EXPECT_EQ(t.login->scannerStatusLabel()->textColor(), ui::Color::red());
}

}  // namespace login_view_controller_test
}  // namespace
