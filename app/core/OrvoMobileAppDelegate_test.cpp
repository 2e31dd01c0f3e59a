/*
 * Runs the application delegate against a simulated device facade, window and clock, and checks
 * what comes out: notifications, alerts, sounds, views and stored files. Most cases launch the
 * harness, raise an event or call a control, then pump the main queue with drain or runUntil
 * before looking at the results. A recorder registered with the notification center collects what
 * was posted and on which thread. The launch cases at the end put unreadable files in place first,
 * because the stores are read only once the application starts.
 */
#include "app/core/OrvoMobileAppDelegate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/OrderBackup.h"
#include "platform/foundation/Paths.h"
#include "platform/security/KeychainItems.h"

#include "app/core/AppNames.h"
#include "testing/app/AppTestSupport.h"
#include "testing/services/FileModeBound.h"
#include "testing/services/ReadBack.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"

namespace orvo {
namespace {

using foundation::Notification;
using foundation::NotificationCenter;

// Records the application notifications and the thread they arrived on.
struct Recorder {
  // The callbacks capture this object and are registered under its address, so a recorder has to
  // stay where it was made until it is destroyed.
  Recorder() {
    for (const char* name : {kChangeBarcode, kBtnPressed, kGetScannerStatus, kGetMagneticCardData})
      NotificationCenter::defaultCenter().addUniqueObserver(this, name, nullptr, [this](const Notification& n) {
        seen.push_back(n);
        onMain.push_back(foundation::MainQueue::isMainThread());
      });
  }
  // Without this the notification center would call into a dead object when the next test or loop
  // pass posts.
  ~Recorder() { NotificationCenter::defaultCenter().removeObserver(this); }
  std::vector<Notification> seen;
  std::vector<bool> onMain;
};

// Each test gets a harness of its own, not yet launched, so that it can change records, clocks or
// start-up holds beforehand.
class AppDelegateTest : public ::testing::Test {
 protected:
  test_support::AppHarness app;
};

TEST_F(AppDelegateTest, LaunchCreatesRecordsRegistersAgentAndConnectsFacade) {
  app.delegate->globalSO().printerNum = 7;  // launch resets the records
  app.launch();
  EXPECT_EQ(app.agentRegistrations, 1);
  // The order matters: the delegate is registered before the facade is told to disconnect and
  // connect.
  EXPECT_EQ(app.devices->calls(),
            (std::vector<std::string>{"addDelegate", "disconnect", "connect"}));
  EXPECT_EQ(app.devices->delegateCount(), 1u);
  auto& uiApp = ui::Application::shared();
  EXPECT_TRUE(uiApp.isIdleTimerDisabled());
  EXPECT_TRUE(uiApp.applicationSupportsShakeToEdit());
  EXPECT_EQ(uiApp.statusBarStyle(), ui::StatusBarStyle::LightContent);
  EXPECT_EQ(app.delegate->window->rootViewController(), app.delegate->navigationController);
  EXPECT_EQ(OrvoMobileAppDelegate::shared(), app.delegate.get());
  // The 7 set before launching is gone and the fresh record's 1 is back.
  EXPECT_EQ(app.delegate->globalSO().printerNum, 1);
  EXPECT_FALSE(app.delegate->settings().logoutFlag);
  EXPECT_EQ(app.delegate->activityWheel()->frame(), ui::Rect(140, 266, 44, 44));
  EXPECT_EQ(app.delegate->timerLabel()->frame(), ui::Rect(0, 73, 320, 100));
}

TEST_F(AppDelegateTest, UnderAWindowTheSearchForTheSleeveWaitsForTheFirstFrame) {
  // As the Qt host launches: start-up work held until the window's first frame is painted.
  foundation::FirstFrame::hold();
  app.launch();
  // Only the registration happens while the first frame is held.
  EXPECT_EQ(app.devices->calls(), std::vector<std::string>{"addDelegate"});
  foundation::FirstFrame::painted();
  // Runs the work that the painted frame let through.
  app.drain();
  EXPECT_EQ(app.devices->calls(), (std::vector<std::string>{"addDelegate", "disconnect", "connect"}));
}

TEST_F(AppDelegateTest, FacadeEventsFromAnotherThreadArePostedOnTheMainQueue) {
  // Stands in for real time, so that the half second of startMS below passes only when the test
  // says so.
  foundation::ScopedManualClock clock;
  app.launch();
  Recorder rec;
  app.devices->setFinancialCard(nlohmann::json{{"accountNumber", "4111111111111111"},
                                               {"expirationMonth", "09"},
                                               {"expirationYear", "27"}});
  std::thread sdk([&] {
    app.devices->raiseBarcode("0123 ABC", 3);
    app.devices->raiseButtonPressed(0);
    app.devices->raiseButtonReleased(0);
    app.devices->raiseCard("%B4111111111111111^^2709?", ";4111111111111111=2709?", std::nullopt);
    app.devices->raiseConnectionState(CONN_CONNECTED);
  });
  // All five callbacks have returned by now, yet the main queue has not been run since. That makes
  // the empty list below a certain result and not a matter of timing.
  sdk.join();
  EXPECT_TRUE(rec.seen.empty());  // nothing reaches observers off the main thread
  // Five events give three recorded notifications: the button release and the connection change
  // add nothing the recorder listens for.
  ASSERT_TRUE(app.runUntil([&] { return rec.seen.size() == 3; }));
  app.drain();
  // Counted again after draining, so that a late fourth notification would be caught.
  ASSERT_EQ(rec.seen.size(), 3u);
  for (bool m : rec.onMain) EXPECT_TRUE(m);

  EXPECT_EQ(rec.seen[0].name, kChangeBarcode);
  EXPECT_EQ(rec.seen[0].userInfo, (nlohmann::json{{"lastBarcode", "0123 ABC"}}));
  EXPECT_EQ(rec.seen[1].name, kBtnPressed);
  EXPECT_EQ(rec.seen[1].userInfo, (nlohmann::json{{"btnPressed", "btnPressed"}}));
  EXPECT_EQ(rec.seen[2].name, kGetMagneticCardData);
  // Only the keys that have values: no card holder name here.
  EXPECT_EQ(rec.seen[2].userInfo, (nlohmann::json{{"track1", "%B4111111111111111^^2709?"},
                                                  {"track2", ";4111111111111111=2709?"},
                                                  {"lastCardNumber", "4111111111111111"},
                                                  {"lastExpDate", "09/27\n"}}));
  // The state raised on the other thread has reached the delegate's record through the main queue.
  EXPECT_EQ(app.delegate->scanner().conn, CONN_CONNECTED);

  // The scanner status follows the connection the facade reported.
  app.delegate->startMS();
  // Exactly the delay of startMS; the notification then still needs a turn of the queue.
  clock->advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(app.runUntil([&] { return rec.seen.size() == 4; }));
  EXPECT_EQ(rec.seen[3].name, kGetScannerStatus);
  EXPECT_EQ(rec.seen[3].userInfo, (nlohmann::json{{"connState", "True"}}));

  auto sounds = app.devices->sounds();
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_FALSE(sounds[0].isScanBeep);
  EXPECT_EQ(sounds[0].volume, 100);
  // The length is in bytes: six 32-bit values of 4 bytes make 24.
  EXPECT_EQ(sounds[0].length, 24);
  EXPECT_EQ(sounds[0].tones, (std::vector<int32_t>{2730, 150, 0, 30, 2730, 150}));
}

TEST_F(AppDelegateTest, ScansAndButtonsDeliveredOnTheMainThreadArePostedBeforeTheCallbackReturns) {
  app.launch();
  Recorder rec;
  app.devices->raiseButtonPressed(1);
  app.devices->raiseBarcode("4006381333931", 1);
  // The sleeve's events arrive on the main thread: observers hear them at once, in order.
  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[0].name, kBtnPressed);
  EXPECT_EQ(rec.seen[1].name, kChangeBarcode);
  EXPECT_EQ(rec.seen[1].userInfo, (nlohmann::json{{"lastBarcode", "4006381333931"}}));
  // Gives a copy wrongly queued as well as posted the chance to show up.
  app.drain();
  EXPECT_EQ(rec.seen.size(), 2u);  // and once only
}

TEST_F(AppDelegateTest, SwipeKeysFollowWhatTheCardYields) {
  app.launch();
  // One swipe: what the facade makes of the card, and the keys expected besides the tracks.
  struct Case {
    const char* name;
    std::optional<nlohmann::json> card;
    nlohmann::json expected;  // besides the tracks
  };
  const std::vector<Case> cases = {
      {"not a financial card", std::nullopt, nlohmann::json::object()},
      {"name, number and expiry",
       nlohmann::json{{"cardholderName", "DOE/JANE"}, {"accountNumber", "5500"},
                      {"expirationMonth", "12"}, {"expirationYear", "30"}},
       {{"lastCardName", "DOE/JANE"}, {"lastCardNumber", "5500"}, {"lastExpDate", "12/30\n"}}},
      // A month without a year is no expiry (never "12/(null)").
      {"month without year", nlohmann::json{{"accountNumber", "5500"}, {"expirationMonth", "12"}},
       {{"lastCardNumber", "5500"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case, so that seen[0] belongs to this swipe.
    Recorder rec;
    app.devices->setFinancialCard(c.card);
    // Only track 1 has a value, so no key for the other tracks may appear in the notification.
    app.devices->raiseCard("T1", std::nullopt);
    ASSERT_TRUE(app.runUntil([&] { return !rec.seen.empty(); }));
    // The track key is common to all the cases and is added here instead of being repeated in the
    // table.
    nlohmann::json expected = c.expected;
    expected["track1"] = "T1";
    EXPECT_EQ(rec.seen[0].userInfo, expected);
  }
}

TEST_F(AppDelegateTest, DebugMessagesBecomeScansOrSwipes) {
  app.launch();
  Recorder rec;
  // The longest message still taken as a barcode, since the limit is 21 characters.
  app.delegate->handleDebugMessage("12345678901234567890");   // 20 characters
  app.delegate->handleDebugMessage("%B12345678901234567890");  // 22 characters
  ASSERT_TRUE(app.runUntil([&] { return rec.seen.size() == 2; }));
  EXPECT_EQ(rec.seen[0].name, kChangeBarcode);
  EXPECT_EQ(rec.seen[1].name, kGetMagneticCardData);
  // The whole message becomes track 1. No financial card was set, so there are no name, number or
  // expiry keys.
  EXPECT_EQ(rec.seen[1].userInfo, (nlohmann::json{{"track1", "%B12345678901234567890"}}));
}

TEST_F(AppDelegateTest, StartMSPostsScannerStatusHalfASecondLaterUnlessDisconnected) {
  foundation::ScopedManualClock clock;
  app.launch();
  // A facade that is still connecting counts like a connected one: both report "True", and only
  // the disconnected state stays silent.
  for (int state : {CONN_DISCONNECTED, CONN_CONNECTING, CONN_CONNECTED}) {
    SCOPED_TRACE(state);
    Recorder rec;
    app.devices->setConnState(state);
    app.delegate->startMS();
    // One millisecond short of the delay, so nothing may have been posted; the next step of 1 ms
    // completes the 500.
    clock->advance(std::chrono::milliseconds(499));
    app.drain();
    EXPECT_TRUE(rec.seen.empty());
    clock->advance(std::chrono::milliseconds(1));
    app.drain();
    if (state == CONN_DISCONNECTED) {
      EXPECT_TRUE(rec.seen.empty());
    } else {
      ASSERT_EQ(rec.seen.size(), 1u);
      EXPECT_EQ(rec.seen[0].userInfo, (nlohmann::json{{"connState", "True"}}));
    }
  }
}

TEST_F(AppDelegateTest, SleeveControlsAndTheirAlerts) {
  app.launch();
  // Charging is asked twice and the second answer counts.
  app.devices->queueChargingResults({false, true});
  EXPECT_TRUE(app.delegate->enableCharging(true));
  EXPECT_TRUE(app.alerts().empty());
  EXPECT_EQ(app.devices->scanButtonModes(), std::vector<int>{0});
  // The reverse: an accepted first request does not help when the second is refused, and the user
  // is told.
  app.devices->queueChargingResults({true, false});
  EXPECT_FALSE(app.delegate->enableCharging(true));
  ASSERT_EQ(app.alerts().size(), 1u);
  EXPECT_EQ(app.alerts()[0].title, "SCANNER ERROR");
  EXPECT_EQ(app.alerts()[0].message, "Charging could not be enabled at the moment");
  EXPECT_EQ(app.alerts()[0].buttons, std::vector<std::string>{"Ok"});
  // Cleared so that the next check counts only its own alert.
  app.dismissAlerts();

  app.devices->setPassSyncResult(false, "Pass-through sync is not supported");
  EXPECT_FALSE(app.delegate->enablePassSync(true));
  ASSERT_EQ(app.alerts().size(), 1u);
  EXPECT_EQ(app.alerts()[0].message, "Pass-through sync is not supported");
  app.dismissAlerts();

  // The two sides of the limit: 50% is recorded silently, 49% is recorded and also raises the
  // alert. Just one alert is therefore expected after both passes.
  for (int capacity : {50, 49}) {
    app.devices->setBattery(true, capacity);
    app.delegate->updateBattery();
    EXPECT_EQ(app.delegate->scanner().bat, capacity);
  }
  ASSERT_EQ(app.alerts().size(), 1u);
  EXPECT_EQ(app.alerts()[0].message, "Scanner Battery Capacity : 49%\n Please charge and use.");
  app.dismissAlerts();
  // The reading fails here, so its 10% is ignored: the last good value of 49 stays and no
  // low-battery alert appears, although 10 lies below the limit.
  app.devices->setBattery(false, 10);
  app.delegate->updateBattery();
  EXPECT_EQ(app.delegate->scanner().bat, 49);
  EXPECT_TRUE(app.alerts().empty());

  app.delegate->changeScanBeep(false);
  auto sounds = app.devices->sounds();
  // One call plays two sounds, the first of them marked as the scan beep. The second one's length
  // of 8 is again in bytes, two 32-bit values.
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_TRUE(sounds[0].isScanBeep);
  EXPECT_EQ(sounds[0].volume, 10);
  EXPECT_EQ(sounds[0].tones, (std::vector<int32_t>{200, 20}));
  EXPECT_EQ(sounds[1].length, 8);
}

TEST_F(AppDelegateTest, InitFlagResetsTheOrderStateOnly) {
  app.launch();
  auto& s = app.delegate->settings();
  auto& so = app.delegate->globalSO();
  // All three flags are raised, but only duplicateSoFlag is expected to fall. The other two must
  // outlast an order, as must the login and the terms list set below.
  s.isUpcSizeMode = true;
  s.duplicateSoFlag = true;
  s.realtimeSoFlag = true;
  so.customerID = "C1001";
  so.orderNumber = "SO1,SO2";
  so.orderDiscountRate = 5;
  so.loginID = "demo";
  so.lastOrderListArray = std::make_shared<const nlohmann::json>(nlohmann::json::array({nlohmann::json{{"Barcode", "1"}}}));
  so.termsArray.push_back("NET30");
  app.delegate->initFlag();
  // Launching leaves this flag false, so the true value comes from initFlag.
  EXPECT_TRUE(s.logoutFlag);
  EXPECT_FALSE(s.duplicateSoFlag);
  EXPECT_TRUE(s.isUpcSizeMode);
  EXPECT_TRUE(s.realtimeSoFlag);
  EXPECT_EQ(so.customerID, "");
  EXPECT_EQ(so.orderNumber, "");
  EXPECT_EQ(so.orderDiscountRate, 0.0);
  // The list is replaced by an empty array, not by a null pointer, so readers may go on
  // dereferencing it.
  EXPECT_TRUE(so.lastOrderListArray->empty());
  EXPECT_EQ(so.loginID, "demo");
  EXPECT_EQ(so.termsArray.size(), 1u);
}

TEST_F(AppDelegateTest, AutoSaveFuncDataInitClearsTheBackup) {
  app.launch();
  auto& d = app.fresh.defaults();
  EXPECT_TRUE(d.setObject(defaults::backupOrderListArray, nlohmann::json::array({1})).inForce());
  EXPECT_TRUE(d.setString(defaults::backupOrderNumber, "SO1").inForce());
  EXPECT_TRUE(d.setBool(defaults::OrderProcessingFlag, true).inForce());
  EXPECT_TRUE(d.setString(defaults::pDupNum, "SO9").inForce());
  EXPECT_TRUE(d.setString(defaults::userId, "demo").inForce());
  // The number is also held in memory, and that copy has to be cleared along with the stored ones.
  app.delegate->globalSO().pDupNum = "SO9";
  app.delegate->AutoSaveFuncDataInit();
  // A second object opened on the same file shows what was really written, not what the first one
  // holds in memory.
  foundation::UserDefaults reread(d.file());
  EXPECT_TRUE(reread.objectForKey(defaults::backupOrderListArray).is_null());
  EXPECT_EQ(reread.stringForKey(defaults::backupOrderNumber), "");
  EXPECT_FALSE(reread.boolForKey(defaults::OrderProcessingFlag));
  EXPECT_EQ(reread.stringForKey(defaults::pDupNum), "");
  // The user's own settings are not part of the order and survive the clearing.
  EXPECT_EQ(reread.stringForKey(defaults::userId), "demo");
  EXPECT_EQ(app.delegate->globalSO().pDupNum, "");
  // The backup's own store, with the save guard and the order number, in one record.
  OrderBackup::standard().attach(nlohmann::json::array({1}));
  OrderBackup::standard().update({{defaults::backupOrderNumber, "SO1"},
                                  {defaults::backupSOmemo, "call first"},
                                  {defaults::pDupNum, "SO9"},
                                  {defaults::OrderProcessingFlag, true},
                                  {defaults::OrderProcessingInsert, {{"totalQty", "1"}}}});
  app.delegate->AutoSaveFuncDataInit();
  // Drops the shared instance, so the check below reads the cleared state through a new one.
  OrderBackup::resetStandard();
  EXPECT_TRUE(OrderBackup::standard().read().values().empty()) << OrderBackup::standard().read().values().dump();
}

// Files the application keeps that it cannot read never stop it: it opens, says what it
// could not read, and keeps the file. An empty password store is an empty store. A journal
// the user may not read (mode 000; the test is bound by file modes also as root) is named
// and left exactly as it is.
TEST(AppDelegateLaunch, StoredFilesThatCannotBeReadOpenTheAppWithAMessageAndAreKept) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(services::boundByFileModes());  // before any thread of the application starts
  // The brackets balance, so the record is well-formed JSON and only its depth makes it
  // unreadable.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // `prepare` lays out the files before launch, and `kept` checks afterwards what became of them.
  struct Case {
    const char* name;
    std::function<void(const fs::path& backup, const fs::path& keychain)> prepare;
    const char* title;  // of the message; nullptr: none
    std::function<void(const fs::path& backup, const fs::path& keychain)> kept;
  };
  const std::vector<Case> cases = {
      {"a journal record 100,000 deep",
       [&](const fs::path& backup, const fs::path&) {
         // The first record is sound and the second is not. The check expects the line from the
         // first to be restored while the whole journal is set aside.
         std::ofstream(backup / "journal-0.jsonl") << R"({"op":"lines","s":1,"v":[{"Barcode":"1"}]})" << "\n"
                                                   << R"({"op":"update","s":2,"v":{"x":)" << deep << "}}\n";
       },
       "ORDER BACKUP",
       [](const fs::path& backup, const fs::path&) {
         EXPECT_TRUE(fs::exists(backup / "journal-0.jsonl.damaged"));
         EXPECT_EQ(OrderBackup::standard().read().values()[defaults::backupOrderListArray],
                   nlohmann::json::parse(R"([{"Barcode":"1"}])"));
       }},
      {"a damaged journal beside one kept at an earlier start",
       [&](const fs::path& backup, const fs::path&) {
         std::ofstream(backup / "journal-0.jsonl") << R"({"op":"lines","s":1,"v":[{"Barcode":"1"}]})" << "\n"
                                                   << R"({"op":"update","s":2,"v":{"x":)" << deep << "}}\n";
         // Takes the name the damaged journal would normally be given, which forces the choice of
         // another.
         std::ofstream(backup / "journal-0.jsonl.damaged") << "kept before";
       },
       "ORDER BACKUP",
       [](const fs::path& backup, const fs::path&) {
         // Kept under a name of its own: the one kept before is never written over.
         EXPECT_EQ(readback::readFile(backup / "journal-0.jsonl.damaged"), std::string("kept before"));
         EXPECT_TRUE(fs::exists(backup / "journal-0.jsonl.damaged-2"));
       }},
      {"a journal of an earlier version the user may not read",
       [](const fs::path& backup, const fs::path&) {
         const fs::path journal = backup / "journal-0.jsonl";
         std::ofstream(journal) << R"({"op":"lines","s":1,"v":[{"Barcode":"1"}],"h":{"backupCustomerId":"C1"}})" << "\n";
         fs::permissions(journal, fs::perms::none);
       },
       "ORDER BACKUP",
       [](const fs::path& backup, const fs::path&) {
         // Left where it is, as it was, until it can be read.
         const fs::path journal = backup / "journal-0.jsonl";
         ASSERT_TRUE(fs::exists(journal));
         EXPECT_EQ(fs::status(journal).permissions() & fs::perms::all, fs::perms::none);
         // The 72 characters of the record and its newline: nothing was added or cut off.
         EXPECT_EQ(fs::file_size(journal), 73u);
         // The order cannot be loaded while its journal is unreadable, so the store must not pass
         // itself off as an empty one.
         EXPECT_FALSE(OrderBackup::standard().loadable());
       }},
      {"a database the user may not read",
       [](const fs::path& backup, const fs::path&) {
         {
           // The inner block ends the store's life before the permissions are taken away, so the
           // database is written and let go first.
           OrderBackup store(backup);
           store.attach(nlohmann::json::parse(R"([{"Barcode":"1"}])"), {{defaults::backupCustomerId, "C1"}});
         }
         fs::permissions(backup / OrderBackup::kDbFolder / OrderBackup::kDbFile, fs::perms::none);
       },
       "ORDER BACKUP",
       [](const fs::path& backup, const fs::path&) {
         // Set aside whole, its folder renamed, the file as it was.
         fs::path kept;
         // Only the prefix of the kept folder's name is known here, so the folder is searched for.
         for (const auto& e : fs::directory_iterator(backup))
           if (e.path().filename().string().rfind(OrderBackup::kKeptPrefix, 0) == 0) kept = e.path();
         ASSERT_FALSE(kept.empty());
         EXPECT_EQ(fs::status(kept / OrderBackup::kDbFile).permissions() & fs::perms::all, fs::perms::none);
         EXPECT_FALSE(OrderBackup::standard().loadable());
       }},
      {"a damaged database",
       [](const fs::path& backup, const fs::path&) {
         fs::create_directories(backup / OrderBackup::kDbFolder);
         // 8192 bytes that are no database; the size serves below to recognise the file after it
         // was moved.
         std::ofstream(backup / OrderBackup::kDbFolder / OrderBackup::kDbFile) << std::string(8192, 'x');
       },
       "ORDER BACKUP",
       [](const fs::path& backup, const fs::path&) {
         std::size_t kept = 0;
         // Counts kept folders holding the file at full length. The expected 1 rules out both a
         // lost file and a second copy.
         for (const auto& e : fs::directory_iterator(backup))
           if (e.path().filename().string().rfind(OrderBackup::kKeptPrefix, 0) == 0)
             kept += fs::file_size(e.path() / OrderBackup::kDbFile) == 8192 ? 1 : 0;
         EXPECT_EQ(kept, 1u);
       }},
      {"a damaged backup",
       [](const fs::path& backup, const fs::path&) { std::ofstream(backup / "backup.json") << R"({"sequence": 1, "val)"; },
       "ORDER BACKUP",
       [](const fs::path& backup, const fs::path&) { EXPECT_TRUE(fs::exists(backup / "backup.json.corrupt")); }},
      {"an empty password store", [](const fs::path&, const fs::path& keychain) { std::ofstream{keychain}; }, nullptr,
       [](const fs::path&, const fs::path& keychain) {
         // An empty file must not block the store: adding an item works, and no message is due.
         EXPECT_EQ(security::KeychainItems::shared().add({{"class", "genp"}, {"acct", "a"}}), security::kSecSuccess);
         EXPECT_TRUE(fs::exists(keychain));
       }},
      {"a damaged password store", [](const fs::path&, const fs::path& keychain) { std::ofstream(keychain) << "{\"items\": ["; },
       "PASSWORDS",
       [](const fs::path&, const fs::path& keychain) {
         fs::path aside = keychain;
         aside += ".corrupt";
         // The damaged text is kept unchanged under the new name, while the store itself accepts
         // items again.
         EXPECT_EQ(readback::readFile(aside), std::string("{\"items\": ["));
         EXPECT_EQ(security::KeychainItems::shared().add({{"class", "genp"}, {"acct", "a"}}), security::kSecSuccess);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::AppHarness app;
    const fs::path backup = foundation::Paths::dataDir() / "OrderBackup";
    // The password store of the process (made once, where the first test put it).
    const fs::path keychain = security::KeychainItems::shared().file();
    fs::path keychainAside = keychain;
    keychainAside += ".corrupt";
    std::error_code ec;
    // The error code keeps a missing file from throwing.
    fs::remove(keychain, ec);
    fs::create_directories(backup);
    fs::create_directories(keychain.parent_path());
    c.prepare(backup, keychain);
    // Discards any store opened earlier, so that the launch opens the files just prepared.
    OrderBackup::resetStandard();
    app.launch();
    // The stored files are read after the first frame, the backup on a thread of its own.
    ASSERT_TRUE(app.runUntil([&] { return app.delegate->storesChecked(); }));
    app.drain();
    EXPECT_TRUE(app.delegate->window->isKeyWindow());
    const auto alerts = app.alerts();
    if (c.title) {
      // Only one store is spoiled in each case, so a second message would mean the sound one was
      // reported too.
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0].title, c.title);
      // Two wordings are accepted, since a store may be reported as unreadable or as damaged.
      EXPECT_TRUE(alerts[0].message.find("could not be read") != std::string::npos ||
                  alerts[0].message.find("cannot be read: it is damaged") != std::string::npos)
          << alerts[0].message;
    } else {
      EXPECT_TRUE(alerts.empty());
    }
    c.kept(backup, keychain);
    fs::remove(keychain, ec);
    fs::remove(keychainAside, ec);
  }
}

TEST_F(AppDelegateTest, ActivityViewerKeepsItsFirstTextAndBlocksTouches) {
  app.launch();
  auto& window = *app.delegate->window;
  app.delegate->showActivityViewer("GetMethods");
  // Must neither replace the text nor require a second hide: the screens' pair is a flag and not a
  // count.
  app.delegate->showActivityViewer("Other");
  EXPECT_TRUE(app.delegate->isActivityViewerShown());
  EXPECT_EQ(app.delegate->actLabelText()->text(), "GetMethods");
  EXPECT_TRUE(app.delegate->activityWheel()->isAnimating());
  ASSERT_NE(app.delegate->ovController(), nullptr);
  auto& overlay = app.delegate->ovController()->view();
  EXPECT_EQ(overlay.superview(), &window);
  EXPECT_EQ(overlay.alpha(), 0.5);
  // A tap on a button of the screen beneath reaches nothing while the viewer is up.
  auto button = ui::Button::make("Go", ui::Rect(100, 450, 120, 44));
  int taps = 0;
  button->addTarget(this, [&](ui::Control&) { ++taps; }, ui::TouchUpInside);
  app.root->view().addSubview(button);
  // The button's position has to be settled before it is converted to window coordinates.
  window.layoutIfNeeded();
  // The middle of the 120 by 44 button, so a tap there can miss it only because something lies on
  // top.
  const ui::Point onButton = button->convertToWindow({60, 22});
  window.tap(onButton);
  EXPECT_EQ(taps, 0);

  app.delegate->hideActivityViewer();
  // A second hide with nothing left to take down must change nothing.
  app.delegate->hideActivityViewer();
  EXPECT_FALSE(app.delegate->isActivityViewerShown());
  // The reference is still good: hiding takes the view off the window, but the delegate keeps its
  // controller.
  EXPECT_EQ(overlay.superview(), nullptr);
  EXPECT_EQ(app.delegate->activityWheel()->superview(), nullptr);
  window.layoutIfNeeded();
  // The same point as before now reaches the button, which shows that the overlay alone had
  // stopped the first tap.
  window.tap(onButton);
  EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace orvo
