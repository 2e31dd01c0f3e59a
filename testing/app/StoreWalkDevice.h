#pragma once
// Test support for the walk over the order store's roads (app/orders/OrderStoreWalk_test.cpp):
// the application started again and again on one data folder, as separate processes find it
// (each start a new application over the same files; the stores a start replaced let go of
// them), through the real login screen and order type screen to the order selector, beside two
// back offices on loopback (A and B). It can make the process die at one of the store's records
// (the files kept as the dying process left them, and none of its requests reaching a back office
// from then on), make a start that cannot read the store (a read error under the database's files
// as they are), and cut a row of the store (its text made unreadable) between two starts.
// Main thread; one device at a time in a test process. Header-only; test code, for the test
// program of app/orders.

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/LoginClass.h"
#include "app/core/LoginScreens.h"
#include "app/core/LoginViewController.h"
#include "app/core/OrderBackup.h"
#include "app/core/SettingsViewController.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/SoOrderTypeViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertPanel.h"
#include "platform/ui/NavigationController.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/backoffice/BackOfficeServer.h"
#include "testing/services/ReadFaultVfs.h"
#include "testing/services/TempFolder.h"

namespace orvo::store_walk {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::OrderRoadHarness;

// The two back offices.
inline constexpr int kA = 0, kB = 1;
// Wi-Fi networks whose profiles name back office A and B at the beginning.
inline const system_info::WifiNetwork kNetworks[] = {{"Shop A", "aa:aa:aa:aa:aa:01"}, {"Shop B", "bb:bb:bb:bb:bb:02"}};
inline constexpr int kNoNetwork = -1;

inline constexpr const char* kOffer = "Do you want to load previous order list?";

// What a message of the selector is, by kind.
inline std::string kindOf(const std::string& message) {
  if (message == kOffer) return "offer";
  if (message.rfind("The order stored on this device is incomplete", 0) == 0) return "incomplete";
  if (message.find("for that back office: OrvoMobile works with the back office at") != std::string::npos)
    return "waiting elsewhere";
  if (message.find("once the order stored now is done:") != std::string::npos) return "waiting here";
  if (message.find("while OrvoMobile stopped are kept until") != std::string::npos ||
      message.find("while OrvoMobile stopped is kept until") != std::string::npos)
    return "kept";
  return "other: " + message;
}

class Device {
 public:
  Device(services::ReadFaultVfs& disk, const fs::path& limbo) : disk_(disk), limbo_(limbo) {
    for (auto& office : offices_) started_ = office.start() && started_;
    dead_ = home_.path() / "dead";
  }
  ~Device() {
    OrderBackup::setRecordHookForTesting(nullptr);
    close();
    for (auto& office : offices_) office.stop();
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool started() const { return started_ && !home_.path().empty(); }
  backoffice::BackOfficeServer& office(int o) { return offices_[o]; }
  std::string backOffice(int o) const { return "127.0.0.1:" + std::to_string(offices_[o].port()); }
  int officeNamed(const std::string& backOffice) const {
    for (int o : {kA, kB})
      if (backOffice == this->backOffice(o)) return o;
    return -1;
  }
  OrderRoadHarness& t() { return *t_; }
  fs::path storeDir() const { return home_.path() / "data" / foundation::Paths::applicationName() / "OrderBackup"; }

  // The files an earlier run left, before the walk's first start: the settings of back office
  // `office` (the first start's, recorded as that start did, with what `settings` sets, and
  // each network's profile of them), the saved orders of both back offices, and what `write`
  // stores.
  void prepare(int office, bool firstStartRecorded, const std::function<void(foundation::UserDefaults&)>& settings,
               const std::function<void()>& write) {
    close();
    t_ = std::make_unique<OrderRoadHarness>(OrderRoadHarness::OtherBackOffices{});
    pointAt(home_.path());
    foundation::UserDefaults::resetStandard();
    t_->storeSettings(offices_[office].port());
    auto& d = foundation::UserDefaults::standard();
    settings(d);
    json profiles = json::object();
    for (int n : {kA, kB}) {
      json profile = json::object();
      for (const char* key : LoginClass::kProfileTextKeys) profile[key] = d.stringForKey(key).value_or("");
      for (const char* key : LoginClass::kProfileBoolKeys) profile[key] = d.boolForKey(key);
      profile[defaults::serverPort] = std::to_string(offices_[n].port());
      profiles[*kNetworks[n].bssid] = profile;
    }
    (void)d.setObject(defaults::SettingsByBSSID, profiles);
    if (firstStartRecorded) OrderBackup::noteBackOfficeAtLaunch();
    OrderBackup::resetStandard();
    write();
    OrderBackup::standard().settle();
    t_.reset();
    close();
  }

  // A start of the application: the store opened from its files (with a disk that fails its
  // reads, for `readError`), the login screen on network `network` (none below 0), and what the
  // start says answered.
  void open(int network, bool readError = false) {
    close();
    t_ = std::make_unique<OrderRoadHarness>(OrderRoadHarness::OtherBackOffices{});
    pointAt(home_.path());
    foundation::UserDefaults::resetStandard();
    if (network >= 0)
      t_->app.fresh.network->setWifi(kNetworks[network]);
    else
      t_->app.fresh.network->setWifi(std::nullopt);
    // As the launch does first: the first start's back office noted (at this version's first
    // start). Then the store is read before the login screen can load a network's profile, as a
    // quick disk has it read.
    OrderBackup::noteBackOfficeAtLaunch();
    // A read error under the database's files as they are now: a database made again reads well.
    const fs::path database = storeDir() / OrderBackup::kDbFolder / OrderBackup::kDbFile;
    if (readError) disk_.failTheseFiles({database.string(), database.string() + "-wal"});
    OrderBackup::resetStandard();
    (void)OrderBackup::standard().hasLines();
    OrderBackup::standard().settle();
    if (readError) disk_.set(services::ReadFaultVfs::Fail::Never);
    registerLoginScreens();
    login_ = std::make_shared<LoginViewController>();
    t_->app.delegate->navigationController = std::make_shared<ui::NavigationController>(login_);
    t_->app.launch();
    t_->h = std::make_unique<ui::harness::Harness>(t_->app.delegate->window.get());
    t_->settle();
    t_->app.runUntil([&] { return t_->app.delegate->storesChecked(); }, "the stored orders to be read");
    t_->settle();
    answerAll();
  }

  // Every one-button message up is answered; what they said.
  std::vector<std::string> answerAll() {
    std::vector<std::string> said;
    for (int i = 0; i < 8 && t_->h->topAlert(); ++i) {
      said.push_back(t_->h->topAlert()->message());
      if (!t_->press("OK") && !t_->press("Ok")) break;
      t_->settle();
    }
    return said;
  }

  // On the login screen: its settings, behind their lock, with the server port of `office`,
  // and their Save. False when a step did not lead where it should.
  bool saveSettings(int office) {
    if (!t_->h->tap(t_->h->findLabel("Settings"))) return false;
    t_->h->typeText("q73");
    t_->press("OK");
    auto* settings = t_->top<SettingsViewController>();
    if (!settings) return false;
    ui::TextField* port = settings->portTextField();
    if (!t_->h->tap(port)) return false;
    t_->h->deleteBackward(int(port->text().size()));
    t_->h->typeText(std::to_string(offices_[office].port()));
    t_->h->pressReturn();
    if (!t_->h->tap(t_->h->findLabel("Save"))) return false;
    t_->settle();
    answerAll();
    return t_->topScreen() == login_.get();
  }

  // The login as "demo", the order type screen and its sales order row: the order selector,
  // whose words are read (each message answered, up to its offer, left up).
  bool logIn(std::vector<std::string>& said) {
    auto* user = login_->usernameTextField();
    if (t_->topScreen() != login_.get() || !user || !t_->h->type(user, user->text() == "demo" ? "" : "demo"))
      return false;
    t_->h->pressReturn();
    t_->h->typeText("demo");
    t_->h->pressReturn();
    t_->waitForRequests();
    answerAll();
    return chooseSalesOrders(said);
  }
  bool chooseSalesOrders(std::vector<std::string>& said) {
    // The order types come from the back office: the row is chosen once they are shown.
    SoOrderTypeViewController* types = nullptr;
    t_->app.runUntil(
        [&] {
          types = t_->top<SoOrderTypeViewController>();
          return t_->h->topAlert() || (types && types->tableView()->numberOfRowsInSection(0) > 1);
        },
        "the order types");
    answerAll();
    types = t_->top<SoOrderTypeViewController>();
    if (!types || types->tableView()->numberOfRowsInSection(0) < 2) return false;
    t_->h->chooseRow(*types->tableView(), {0, 1});
    t_->settle();
    if (!t_->top<SoSelectorViewController>()) return false;
    said = selectorSays();
    return true;
  }
  // The selector's words as it shows, by kind, each message answered in its turn, up to its
  // offer.
  std::vector<std::string> selectorSays() {
    std::vector<std::string> kinds;
    for (const auto& message : t_->selectorSays()) kinds.push_back(kindOf(message));
    return kinds;
  }

  // Ends the application (the store's last change written), and lets go of its files: the
  // stores are made again on a folder of no walk's.
  void close() {
    if (t_) {
      t_->app.dismissAlerts();
      t_->settle();
      if (OrderBackup* store = OrderBackup::current()) store->settle();
      login_.reset();
      t_.reset();
    }
    pointAt(limbo_);
    foundation::UserDefaults::resetStandard();
    OrderBackup::resetStandard();
    // As a process that ends: nothing of it holds the store's files at the next start.
    OrderBackup::dropRetiredForTesting();
  }

  // ----- A process that dies at one of the store's records

  // From now on the process dies at the store's record `at` (each change's record is three: its
  // start, just before its COMMIT, and its end): the files are then kept as they are, and the
  // back offices take nothing more from it.
  void dieAt(int at) {
    std::lock_guard<std::mutex> lock(killMutex_);
    killAt_ = at;
    records_ = 0;
    died_ = false;
    OrderBackup::setRecordHookForTesting([this](const json&, bool) {
      std::lock_guard<std::mutex> lock(killMutex_);
      if (died_ || records_++ != killAt_) return;
      died_ = true;
      std::error_code ec;
      fs::remove_all(dead_, ec);
      for (const char* part : {"config", "data"}) {
        fs::create_directories(dead_ / part);
        fs::copy(home_.path() / part, dead_ / part, fs::copy_options::recursive, ec);
      }
      // SQLite's shared memory is the process's: a new process has none.
      for (const auto& entry : fs::recursive_directory_iterator(dead_ / "data", ec))
        if (entry.path().string().size() > 4 && entry.path().string().rfind("-shm") == entry.path().string().size() - 4)
          fs::remove(entry.path(), ec);
      for (auto& office : offices_) office.setFaultForAll(backoffice::Fault::notReached());
    });
  }
  // Whether the process died so far (it may still die).
  bool hasDied() {
    std::lock_guard<std::mutex> lock(killMutex_);
    return died_;
  }
  // Whether the process died (and stops dying).
  bool died() {
    OrderBackup::setRecordHookForTesting(nullptr);
    std::lock_guard<std::mutex> lock(killMutex_);
    return died_;
  }
  // The files as the dead process left them, in place of what it did after.
  void restoreDead() {
    close();
    std::error_code ec;
    for (const char* part : {"config", "data"}) {
      fs::remove_all(home_.path() / part, ec);
      fs::copy(dead_ / part, home_.path() / part, fs::copy_options::recursive, ec);
    }
    for (auto& office : offices_) office.clearFaults();
  }

  // ----- A row of the store made unreadable (its text cut), the application closed first

  // The line at `pos` of the stored cart, or the head value `key`: the code of the line cut
  // (empty for a head value); nullopt when there is no such row.
  std::optional<std::string> cutRow(std::optional<int> pos, const std::string& key) {
    close();
    const fs::path database = storeDir() / OrderBackup::kDbFolder / OrderBackup::kDbFile;
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) {
      sqlite3_close(db);
      return std::nullopt;
    }
    std::optional<std::string> code;
    if (pos) {
      sqlite3_stmt* stmt = nullptr;
      const std::string select = "SELECT line FROM lines ORDER BY ord LIMIT 1 OFFSET " + std::to_string(*pos);
      if (sqlite3_prepare_v2(db, select.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        const json line = json::parse(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), nullptr, false);
        code = line.is_object() ? line.value("Barcode", "") : std::string();
      }
      sqlite3_finalize(stmt);
      const std::string cut = "UPDATE lines SET line = substr(line, 1, 12) WHERE ord = (SELECT ord FROM lines ORDER BY "
                              "ord LIMIT 1 OFFSET " + std::to_string(*pos) + ")";
      if (code) sqlite3_exec(db, cut.c_str(), nullptr, nullptr, nullptr);
    } else {
      const std::string cut = "UPDATE head SET value = substr(value, 1, 2) WHERE key = '" + key + "'";
      if (sqlite3_exec(db, cut.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK && sqlite3_changes(db) == 1)
        code = std::string();
    }
    sqlite3_close(db);
    std::error_code ec;
    fs::remove(database.string() + "-shm", ec);
    return code;
  }

  // What is on screen, for a failure's words: the alerts up and the screen on top.
  std::string screenText() {
    std::string out;
    for (const auto& message : t_->alertMessages()) out += "[alert: " + message + "] ";
    return out + t_->h->dump().substr(0, 1500);
  }

  // The kept folders of the store.
  int keptFolders() const {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(storeDir(), ec))
      n += entry.is_directory() && entry.path().filename().string().rfind(OrderBackup::kKeptPrefix, 0) == 0 &&
           entry.path().extension() != ".tmp";
    return n;
  }

 private:
  static void pointAt(const fs::path& folder) {
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  }

  services::ReadFaultVfs& disk_;
  const fs::path limbo_;
  services::TempFolder home_{"orvo-walk"};
  backoffice::BackOfficeServer offices_[2];
  bool started_ = true;
  std::unique_ptr<OrderRoadHarness> t_;
  std::shared_ptr<LoginViewController> login_;
  std::mutex killMutex_;
  int killAt_ = -1, records_ = 0;
  bool died_ = false;
  fs::path dead_;
};

}  // namespace orvo::store_walk
