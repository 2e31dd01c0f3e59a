// An order is saved exactly once whatever moment the process dies: the application (a
// child process) is killed at each write of the item list's first save, of the save and of
// the clearing that follows it, started again on the same files, and the user saves
// whatever it offers; the back office (in this process) then holds exactly one order, with
// the lines scanned. A disk that fills, or a backup folder that cannot be written, from
// Save on sends nothing until there is room.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "app/core/AppNames.h"
#include "app/core/DataFolderLock.h"
#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SoOrderTypeViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/app/HeldFold.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/home/WaitRanOut.h"
#include "testing/services/ChildTest.h"
#include "testing/services/FileModeBound.h"
#include "testing/services/ReadBack.h"
#include "testing/services/TempFolder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// What a child is to do: "<phase> <kill at> <port> <folder>".
constexpr const char* kChildEnv = "ORVO_SAVE_KILLED_CHILD";
// Set for a child that starts on a file of the backup it cannot read: it is bound by file
// modes (also as root), and once the stores are open it writes down what it was told
// (the folder's "told" file) and closes the message.
constexpr const char* kHeldEnv = "ORVO_SAVE_KILLED_HELD";
// The kill point a child reached none of: it saved and cleared to the end.
constexpr int kFinished = 3;
// A random kill's moment: the event of the road it follows, times this, plus the delay after
// it in microseconds (below this).
constexpr int kEventSpan = 100000;

// ----- The child: the application, run by the test below in a process of its own.

struct ChildPlan {
  std::string phase;
  int killAt = -1;
  int port = 0;
  fs::path folder;
};

// The size of the write-ahead log of the store in `dir`, where its changes are written.
std::uintmax_t logSizeIn(const fs::path& dir) {
  const fs::path db = dir / OrderBackup::kDbFolder / OrderBackup::kDbFile;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(db.string() + "-wal", ec);
  return ec ? 0 : size;
}
// The same of the standard store (not from inside the store's hooks: it looks the store up).
std::uintmax_t logSize() { return logSizeIn(OrderBackup::standard().dir()); }

std::optional<ChildPlan> childPlan() {
  const char* text = std::getenv(kChildEnv);
  if (!text) return std::nullopt;
  ChildPlan plan;
  std::istringstream in(text);
  std::string folder;
  in >> plan.phase >> plan.killAt >> plan.port >> folder;
  plan.folder = folder;
  return plan;
}

// The item list's NEXT, then the header, loaded.
OrderInfoViewController* toHeader(test_support::OrderRoadHarness& t, OrderListViewController* list) {
  if (t.h->isReachable(list->nextBarButtonItem()->barView())) t.h->tapBarItem(list->nextBarButtonItem());
  t.settle();
  t.h->tap(list->btn_NextToGoToOrderInfoViewButton());
  t.settle();
  auto* header = t.top<OrderInfoViewController>();
  if (!header) return nullptr;
  t.h->advance(100ms);
  t.waitForRequests();
  return header;
}

// Save → Yes → the answer → OK, which clears the order. False when a step did not come.
bool saveAndClose(test_support::OrderRoadHarness& t, OrderInfoViewController* header) {
  if (!header || !t.saveHeader(*header)) return false;
  if (!t.alertTitled("SO# ")) return false;
  t.press("OK");
  t.waitForRequests();
  return true;
}

bool holds(OrderListViewController* list, const std::string& code) {
  for (const auto& line : list->orderListArray())
    if (line.value("Barcode", "") == code) return true;
  return false;
}

int runChild(const std::string& plan, const fs::path& log, const std::vector<std::string>& more = {});

// A big order of one style (quantities 1 to 3), as the order selector offers it stored.
json bigCart() {
  json cart = json::array();
  for (int i = 0; i < 1200; ++i)
    cart.push_back({{"Kind", "upc"}, {"Barcode", "9" + std::to_string(100000000000 + i)}, {"Descript", "Item"},
                    {"Qty", std::to_string(1 + i % 3)}, {"Price", "2.00"}, {"OrgPrice", "2.00"}, {"MinPrice", "1.00"},
                    {"extPrice", std::to_string(2 * (1 + i % 3)) + ".00"}, {"Sum", "1"}, {"Style", "ST1"},
                    {"Color", "C"}, {"SizeCode", "M"}, {"Bundle", ""}, {"Eta", ""}, {"EtaForPrint", ""}, {"Id", "0"}});
  return cart;
}

// ----- The join of a held line, killed between its records

// The item held: scanned once while the order's lines are read; the order holds it at Qty 3.
constexpr const char* kJoinHeld = "400000000002";
// The descriptor a child writes a byte to once the held item is scanned (the parent then lets
// the back office's held answer go).
constexpr const char* kScannedFdEnv = "ORVO_SAVE_KILLED_SCANNED_FD";
// How late the back office takes up the order's request it holds: past the test's release,
// which must let it go all the same (real time, no CPU).
constexpr std::chrono::milliseconds kLateRequest{500};

// The quantities of `code`'s lines in `lines`, added up.
int quantityOf(const json& lines, const std::string& code) {
  int sum = 0;
  if (lines.is_array())
    for (const auto& line : lines)
      if (line.value("Barcode", "") == code) sum += std::atoi(line.value("Qty", "0").c_str());
  return sum;
}

// `lines` lines of the back office's order, one of them (half-way) the held item at Qty 3.
json cartHoldingTheHeldItem(int lines) {
  json cart = test_support::cartOfLines(lines);
  cart[std::size_t(lines / 2)].update({{"Barcode", kJoinHeld}, {"Style", "TS100"}, {"Color", "BLK"}, {"SizeCode", "M"},
                                       {"Qty", "3"}, {"Price", "8.50"}, {"OrgPrice", "8.50"}, {"extPrice", "25.50"}});
  return cart;
}

// The phase "join-<road>-<lines>": the road and the size.
std::optional<std::pair<std::string, int>> joinPlan(const std::string& phase) {
  if (phase.rfind("join-office-", 0) != 0) return std::nullopt;
  return std::make_pair(phase.substr(5, 6), std::atoi(phase.substr(phase.rfind('-') + 1).c_str()));
}

TEST(OrderSaveKilledChild, DISABLED_Run) {
  const auto plan = childPlan();
  if (!plan) GTEST_SKIP() << "run by OrderSaveKilled as a child process";
  // Before any thread starts: a folder's mode holds for this process also as root.
  const bool held = std::getenv(kHeldEnv) != nullptr;
  if (plan->phase == "readonly" || held) {
    ASSERT_TRUE(services::boundByFileModes());
  }
  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  // The application's files in the folder every run of the test's round shares.
  ::setenv("XDG_CONFIG_HOME", (plan->folder / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (plan->folder / "data").c_str(), 1);
  // The data folder is this process's, as the program's main claims it; a second copy on
  // it ends at once, having touched nothing.
  const DataFolderClaim claim = claimDataFolder();
  if (plan->phase == "second-copy") std::_Exit(claim == DataFolderClaim::AlreadyRunning ? 3 : 1);
  ASSERT_EQ(claim, DataFolderClaim::Owned);
  foundation::UserDefaults::resetStandard();
  OrderBackup::resetStandard();
  t.storeSettings();
  EXPECT_TRUE(t.defaults().setString("serverPort", std::to_string(plan->port)).inForce());
  // What the store says it could not read, as this start opens it: one line per start in
  // the folder's "told" file ("-" when nothing).
  const auto tell = [&] {
    std::string problem = OrderBackup::standard().readProblem();
    std::replace(problem.begin(), problem.end(), '\n', ' ');  // its sentences on the start's line
    std::ofstream(plan->folder / "told", std::ios::app) << (problem.empty() ? "-" : problem) << "\n";
  };
  if (plan->phase == "take-up-killed") {
    // The store opens on a kept order that can be read again and takes it up; each side of
    // that transaction is a place to die (before the application starts, so that every step
    // is counted).
    int point = 0;
    OrderBackup::setRecordHookForTesting([&](const json&, bool) {
      if (point++ == plan->killAt) ::raise(SIGKILL);
    });
    tell();
    OrderBackup::standard();
    OrderBackup::setRecordHookForTesting(nullptr);
    std::ofstream(plan->folder / "points") << point;
    std::_Exit(kFinished);
  }
  t.launch();
  if (held) {
    tell();
    // (Held back, the start says more: the phase reads it.)
    if (plan->phase != "held-back")
      if (auto shown = t.alertTitled("ORDER BACKUP")) t.press(shown->buttons.at(0));
  }

  if (plan->phase == "join-seed") {
    // The back office's order: the held item scanned three times and saved.
    auto* list = t.walkToItemList("maple", {0, 0}, 1);
    ASSERT_NE(list, nullptr) << t.h->dump();
    for (int i = 0; i < 3; ++i) {
      t.app.devices->raiseBarcode(kJoinHeld);
      t.waitForRequests();
    }
    ASSERT_TRUE(saveAndClose(t, toHeader(t, list))) << t.h->dump();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  if (const auto join = joinPlan(plan->phase)) {
    // The held item scanned once while the order's lines are read (the back office's order
    // opened by its number); the process is killed at the join's `killAt`-th record point once
    // the read is let go.
    auto* first = t.walkToItemList("maple", {0, 0}, 1);
    ASSERT_NE(first, nullptr) << t.h->dump();
    t.app.delegate->AutoSaveFuncDataInit();
    std::string number;
    std::ifstream(plan->folder / "number") >> number;
    ASSERT_FALSE(number.empty());
    t.app.delegate->globalSO().orderNumber = number;
    first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
    auto* list = t.top<OrderListViewController>();
    ASSERT_TRUE(list && list != first);
    ASSERT_TRUE(t.app.runUntil([&] { return t.app.delegate->isActivityViewerShown(); }, "the order's request"));
    t.app.devices->raiseBarcode(kJoinHeld);
    ASSERT_TRUE(t.app.runUntil([&] { return list->getItemIdxByBarcode(kJoinHeld) >= 0; }, "the scan's line"));
    ASSERT_EQ(quantityOf(list->orderListArray(), kJoinHeld), 1);
    OrderBackup::standard().settle();
    // The end of each record of the join is a place to die: its line changes, its lines
    // taken out. (A kill inside a record leaves the store as before it: the store's own
    // tests kill each kind of change just before its COMMIT.)
    std::atomic<int> point{0};
    OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
      if (!done || (what != "replace" && what != "erase" && what != "join" && what != "change")) return;
      if (point++ == plan->killAt) ::raise(SIGKILL);
    });
    if (const char* fd = std::getenv(kScannedFdEnv))
      (void)!::write(std::atoi(fd), "s", 1);  // the parent lets the order's answer go
    ASSERT_TRUE(t.app.runUntil([&] {
      return !t.app.delegate->isActivityViewerShown() && list->lineCount() >= std::size_t(join->second);
    }, "the order's lines joined")) << t.h->dump();
    OrderBackup::standard().settle();
    OrderBackup::setRecordHookForTesting(nullptr);
    EXPECT_EQ(quantityOf(list->orderListArray(), kJoinHeld), 4);
    std::ofstream(plan->folder / "points") << point.load();
    std::_Exit(::testing::Test::HasFailure() ? 1 : kFinished);
  }
  if (plan->phase == "join-again") {
    // What the next start's store holds of the held item, before anything else.
    const auto values = OrderBackup::standard().read();
    std::ofstream(plan->folder / "stored")
        << (values.ok() ? quantityOf(values.values().value(defaults::backupOrderListArray, json()), kJoinHeld) : -1);
  }

  if (plan->phase == "scanned") {
    // An order of three lines scanned (one of them twice); then the process dies.
    auto* list = t.walkToItemList("maple", {0, 0}, 1);
    ASSERT_NE(list, nullptr) << t.h->dump();
    for (const char* code : {"400000000002", "400000000014", "400000000002", "400000000026"}) {
      t.app.devices->raiseBarcode(code);
      t.waitForRequests();
    }
    ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem())) << t.h->dump();  // the item on display goes in
    t.settle();
    ASSERT_EQ(list->lineCount(), 3u);
    ::raise(SIGKILL);
  }
  if (plan->phase == "more") {
    // The order offered taken up, one more unit of a line scanned; then the process dies.
    auto* list = t.takeUpOfferedOrder();
    ASSERT_NE(list, nullptr) << t.h->dump();
    t.app.devices->raiseBarcode("400000000014");
    t.waitForRequests();
    ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem())) << t.h->dump();
    t.settle();
    if (::testing::Test::HasFailure()) std::_Exit(1);
    ::raise(SIGKILL);
  }
  if (plan->phase == "forty") {
    // While a database is kept aside (set aside at this start), forty orders of forty units
    // are entered and saved, each from the main screen after the one before. What the store's
    // folder holds after them goes to the folder's "forty" file.
    auto* list = t.walkToItemList("maple", {0, 0}, 1);
    for (int order = 0; order < 40 && list; ++order) {
      for (int unit = 0; unit < 40; ++unit) {
        t.app.devices->raiseBarcode("400000000002");
        t.waitForRequests();
      }
      ASSERT_TRUE(saveAndClose(t, toHeader(t, list))) << order << ::testing::PrintToString(t.alertMessages());
      auto* last = t.top<LastSelectorViewController>();
      ASSERT_NE(last, nullptr) << t.h->dump();
      ASSERT_TRUE(t.h->tap(last->button("MAIN")));
      t.settle();
      t.press("Yes");
      t.settle();
      if (order == 39) break;
      auto* selector = t.top<SoSelectorViewController>();
      ASSERT_NE(selector, nullptr) << t.h->dump();
      list = t.newOrderFrom(*selector, "maple", {0, 0}, 1);
      ASSERT_NE(list, nullptr) << t.h->dump();
    }
    OrderBackup::standard().settle();
    const fs::path db = OrderBackup::standard().dir() / OrderBackup::kDbFolder / OrderBackup::kDbFile;
    std::error_code ec;
    const std::uintmax_t log = fs::file_size(db.string() + "-wal", ec);
    std::ofstream(plan->folder / "forty") << json{{"db", fs::file_size(db)}, {"log", ec ? 0 : log}}.dump();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  if (plan->phase == "held-back") {
    // The database can be neither read nor moved aside: the user is told at the start that
    // nothing is stored now, nothing is offered, and an order entered now is not sent.
    ASSERT_TRUE(t.app.runUntil([&] { return t.app.delegate->storesChecked(); }));
    const auto unsafe = t.alertTitled("ORDER NOT SAFE");
    ASSERT_TRUE(unsafe.has_value()) << ::testing::PrintToString(t.alertMessages());
    EXPECT_EQ(unsafe->message, orderBackupNotSafeMessage(OrderBackup::kHeldBack));
    EXPECT_TRUE(t.alertTitled("ORDER BACKUP").has_value());
    for (int i = 0; i < 4 && !t.app.alerts().empty(); ++i) t.press(t.app.alerts().back().buttons.at(0));
    auto* selector = t.walkToSelector();
    ASSERT_NE(selector, nullptr) << t.h->dump();
    const auto messages = t.alertMessages();
    EXPECT_EQ(std::find(messages.begin(), messages.end(), "Do you want to load previous order list?"), messages.end());
    auto* list = t.newOrderFrom(*selector, "sunset", {0, 0}, 1);
    ASSERT_NE(list, nullptr) << t.h->dump();
    t.app.devices->raiseBarcode("400000000026");
    t.waitForRequests();
    auto* header = toHeader(t, list);
    ASSERT_NE(header, nullptr) << t.h->dump();
    ASSERT_TRUE(t.saveHeader(*header)) << t.h->dump();
    const auto refused = t.alertTitled(kOrderNotSavedTitle);
    ASSERT_TRUE(refused.has_value()) << ::testing::PrintToString(t.alertMessages());
    EXPECT_EQ(refused->message, orderNotSavedMessage(OrderBackup::kHeldBack));
    EXPECT_FALSE(t.alertTitled("SO# ").has_value());
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  if (plan->phase == "dup-big") {
    // In multi-order mode a big order is saved and duplicated; the process dies as soon as
    // the duplicate's item list holds its lines and is given back to the user.
    t.app.delegate->settings().multiSoFlag = true;
    EXPECT_TRUE(t.defaults().setBool("MultiSo", true).inForce());
    const json cart = bigCart();
    OrderBackup::standard().attach(cart, {{defaults::backupCustomerId, "C1001"}, {defaults::backupStoreId, "C1001-1"},
                                          {defaults::backupPriceLevel, "1"}});
    auto* list = t.takeUpOfferedOrder();
    ASSERT_NE(list, nullptr) << t.h->dump();
    ASSERT_TRUE(t.app.runUntil([&] { return list->lineCount() == cart.size(); }));
    ASSERT_TRUE(saveAndClose(t, toHeader(t, list))) << ::testing::PrintToString(t.alertMessages()) << t.h->dump();
    auto* last = t.top<LastSelectorViewController>();
    ASSERT_NE(last, nullptr) << t.h->dump();
    ASSERT_TRUE(t.app.runUntil([&] { return t.app.delegate->globalSO().lastOrderListPacked != nullptr; }));
    auto* copy = t.duplicateFrom(*last, "maple", {0, 0}, 1);
    ASSERT_NE(copy, nullptr) << t.h->dump();
    ASSERT_TRUE(t.app.runUntil([&] {
      return copy->lineCount() == cart.size() && !t.app.delegate->isActivityViewerShown();
    })) << t.h->dump();
    if (::testing::Test::HasFailure()) std::_Exit(1);
    ::raise(SIGKILL);
  }
  if (plan->phase == "opened-over-stored") {
    // A saved order (on the server) opened into an item list while an order of two lines is
    // stored, which the list does not take up (only the selector's offer does): the process
    // dies as soon as the list holds the saved order's lines and the store has them.
    auto* first = t.walkToItemList("maple", {0, 0}, 1);
    ASSERT_NE(first, nullptr) << t.h->dump();
    json stored = json::array();
    for (const auto& line : bigCart()) {
      stored.push_back(line);
      if (stored.size() == 2) break;
    }
    OrderBackup::standard().attach(stored, {{defaults::backupCustomerId, "C1001"},
                                            {defaults::backupStoreId, "C1001-1"}, {defaults::backupPriceLevel, "1"}});
    t.app.delegate->globalSO().orderNumber = "30001";
    first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
    t.waitForRequests();
    ASSERT_TRUE(t.app.runUntil([&] {
      auto* list = t.top<OrderListViewController>();
      return list && list != first && list->lineCount() == 2u &&
             OrderBackup::standard().headValue(defaults::backupOrderNumber) == json("30001") &&
             OrderBackup::standard().headValue(OrderBackup::kLinesComing).is_null();
    })) << t.h->dump();
    OrderBackup::standard().settle();
    if (::testing::Test::HasFailure()) std::_Exit(1);
    ::raise(SIGKILL);
  }
  if (plan->phase == "again-told") {
    // Started again: what could not be read is told once the stores are open.
    tell();
    ASSERT_TRUE(t.app.runUntil([&] { return t.app.delegate->storesChecked(); }));
    if (auto shown = t.alertTitled("ORDER BACKUP")) t.press(shown->buttons.at(0));
  }
  if (plan->phase == "full") {
    // The disk fills (a file-size limit just past the log) while the order is scanned.
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    auto* list = t.walkToItemList("maple", {0, 0}, 1);
    ASSERT_NE(list, nullptr) << t.h->dump();
    t.app.devices->raiseBarcode("400000000002");
    t.waitForRequests();
    rlimit limit{rlim_t(logSize() + 50), RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (const char* code : {"400000000002", "400000000014"}) {
      t.app.devices->raiseBarcode(code);
      t.waitForRequests();
    }
    // The user is told, and goes on.
    ASSERT_TRUE(t.app.runUntil([&] { return t.alertTitled("ORDER NOT SAFE").has_value(); })) << t.h->dump();
    // The cause is named: a write past the file-size limit fails as on a full disk.
    EXPECT_EQ(t.alertTitled("ORDER NOT SAFE")->message, orderBackupNotSafeMessage(EFBIG));
    EXPECT_NE(t.alertTitled("ORDER NOT SAFE")->message.find("storage is full"), std::string::npos);
    t.press(t.alertTitled("ORDER NOT SAFE")->buttons.at(0));
    ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem())) << t.h->dump();  // the item on display goes in the cart
    t.settle();
    ASSERT_EQ(list->lineCount(), 2u);
    ASSERT_FALSE(OrderBackup::standard().safeOnDisk());
    // Room again: the store writes what it kept, on its own, and says so.
    limit.rlim_cur = RLIM_INFINITY;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    ASSERT_TRUE(t.app.runUntil([&] {
      for (const auto& a : t.app.alerts())
        if (a.message == kOrderBackupSafeAgain) return true;
      return false;
    }));
    EXPECT_TRUE(OrderBackup::standard().safeOnDisk());
    ::raise(SIGKILL);
  }
  if (plan->phase == "second") {
    // A second copy is started on the same folder while the order is scanned: it ends at
    // once, and this copy goes on; then it dies.
    auto* list = t.walkToItemList("maple", {0, 0}, 1);
    ASSERT_NE(list, nullptr) << t.h->dump();
    t.app.devices->raiseBarcode("400000000002");
    t.waitForRequests();
    const int second = runChild("second-copy -1 " + std::to_string(plan->port) + " " + plan->folder.string(),
                                plan->folder / "second.txt");
    ASSERT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 3) << "status " << second;
    for (const char* code : {"400000000002", "400000000014"}) {
      t.app.devices->raiseBarcode(code);
      t.waitForRequests();
    }
    ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem())) << t.h->dump();  // the item on display goes in
    t.settle();
    ASSERT_EQ(list->lineCount(), 2u);
    ::raise(SIGKILL);
  }
  if (plan->phase == "unwritten-clear") {
    // The clearing after a save cannot be written (the disk fills just then); the user
    // starts a new order for another customer before there is room.
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    auto* header = t.walkToHeader({"400000000002", "400000000014"});
    ASSERT_NE(header, nullptr) << t.h->dump();
    OrderBackup::setRecordHookForTesting([&, dir = OrderBackup::standard().dir()](const json& what, bool done) {
      if (done || !what.is_array() || std::find(what.begin(), what.end(), defaults::backupOrderListArray) == what.end())
        return;
      rlimit limit{rlim_t(logSizeIn(dir)), RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(saveAndClose(t, header)) << t.h->dump();
    OrderBackup::setRecordHookForTesting(nullptr);
    ASSERT_TRUE(t.app.runUntil([&] { return t.alertTitled("ORDER NOT SAFE").has_value(); })) << t.h->dump();
    t.press(t.alertTitled("ORDER NOT SAFE")->buttons.at(0));
    ASSERT_FALSE(OrderBackup::standard().safeOnDisk());
    EXPECT_FALSE(OrderBackup::standard().hasLines());
    auto* confirm = t.top<LastSelectorViewController>();
    ASSERT_NE(confirm, nullptr) << t.h->dump();
    ASSERT_TRUE(t.h->tap(confirm->button("MAIN")));
    t.settle();
    t.press("Yes");
    t.settle();
    // Nothing is offered, and the new order opens empty.
    auto* selector = t.top<SoSelectorViewController>();
    ASSERT_NE(selector, nullptr) << t.h->dump();
    EXPECT_FALSE(t.alertTitled("Do you want to load").has_value());
    auto* list = t.newOrderFrom(*selector, "sunset", {0, 0}, 1);
    ASSERT_NE(list, nullptr) << t.h->dump();
    EXPECT_FALSE(t.alertTitled("Do you want to load").has_value());
    EXPECT_TRUE(list->lineCount() == 0) << list->orderListArray().dump();
    t.app.devices->raiseBarcode("400000000026");
    t.waitForRequests();
    // Room again before the save.
    rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    ASSERT_TRUE(t.app.runUntil([&] { return t.alertTitled(kAppAlertTitle).has_value(); })) << t.h->dump();
    EXPECT_EQ(t.alertTitled(kAppAlertTitle)->message, kOrderBackupSafeAgain);
    t.press(t.alertTitled(kAppAlertTitle)->buttons.at(0));
    ASSERT_TRUE(saveAndClose(t, toHeader(t, list))) << ::testing::PrintToString(t.alertMessages()) << t.h->dump();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  if (plan->phase == "random" || plan->phase == "refused") {
    // Killed at a moment of this round's own road while an order is scanned, saved and
    // cleared: the road's events are counted as they come (each place of the store's records:
    // before a transaction, just before its COMMIT, after it; each scan acknowledged), and
    // `killAt` names one: event * kEventSpan + a delay in microseconds after it (inside a
    // transaction, between two, in the middle of the save's exchange with the server), or
    // (-2 - k) the moment the k-th scan is acknowledged. -1 counts the events (the folder's
    // "events" file) and kills nowhere.
    // "refused": the second scan's write is refused (another connection holds the database's
    // write lock: testing/app/HeldFold.h); the first's is stored.
    std::atomic<int> events{0};
    // A kill drawn a while after its event: the road may reach its end first on a loaded
    // machine, where it waits for the kill (the kill lands after the road's last event then).
    std::atomic<bool> killComing{false};
    const auto passed = [&, killAt = plan->killAt] {
      const int event = events++;
      if (killAt < 0 || event != killAt / kEventSpan) return;
      const int delay = killAt % kEventSpan;
      if (delay == 0) ::raise(SIGKILL);
      killComing = true;
      std::thread([delay] {
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::raise(SIGKILL);
      }).detach();
    };
    auto* list = t.walkToItemList("maple", {0, 0}, 1);
    ASSERT_NE(list, nullptr) << t.h->dump();
    OrderBackup::setRecordHookForTesting([&](const json&, bool) { passed(); });
    // Each scan the item list shows is acknowledged unless the screen says by then that the
    // order is not stored: the store's call for it has returned, so it is on the disk, or its
    // write was refused and the turn that shows the scan shows that too. The test demands it
    // after the restart: the number of scans acknowledged goes to the folder's "acked" file,
    // one byte written in place before the next step (a kill at the acknowledgment finds it
    // there).
    const int ackedFile = ::open((plan->folder / "acked").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(ackedFile, 0);
    const json shown[] = {json{{"400000000002", "1"}}, json{{"400000000002", "2"}},
                          json{{"400000000002", "2"}, {"400000000014", "1"}}};
    const auto quantities = [&] {
      json out = json::object();
      for (const auto& line : list->orderListArray()) out[line.value("Barcode", "")] = line.value("Qty", "");
      return out;
    };
    int acked = 0;
    std::optional<test_support::HeldFold> fold;
    for (const char* code : {"400000000002", "400000000002", "400000000014"}) {
      if (plan->phase == "refused" && acked == 1) {
        fold.emplace(OrderBackup::standard(), [] { OrderBackup::standard().update({{defaults::backupSOmemo, "held"}}); });
        ASSERT_TRUE(fold->held());
      }
      t.app.devices->raiseBarcode(code);
      // Looked at after each turn of the main loop: the turn that shows the scan is the one
      // whose store call returned.
      ASSERT_TRUE(t.app.runUntil([&] { return quantities() == shown[acked]; }, "the scan in the item list"))
          << quantities().dump() << t.h->dump();
      ++acked;
      // What the store says then, in the child's log (printed when the test fails).
      OrderBackup& store = OrderBackup::standard();
      const bool safe = store.safeOnDisk();
      std::fprintf(stderr, "scan %d shown: the store holds %zu lines, %s; the log %ju bytes\n", acked,
                   store.lineCount(),
                   safe ? "all written" : ("not all written: " + OrderBackup::describeWriteError(store.writeError())).c_str(),
                   logSize());
      // A scan shown while the screen says the order is not stored is not acknowledged.
      if (!t.alertTitled("ORDER NOT SAFE")) {
        const char digit = char('0' + acked);
        ASSERT_EQ(::pwrite(ackedFile, &digit, 1, 0), 1);
      }
      if (plan->killAt == -2 - (acked - 1)) ::raise(SIGKILL);
      passed();
      t.waitForRequests();
    }
    ::close(ackedFile);
    ASSERT_TRUE(saveAndClose(t, toHeader(t, list))) << t.h->dump();
    OrderBackup::setRecordHookForTesting(nullptr);
    if (killComing) {
      std::mutex never;
      std::unique_lock<std::mutex> lock(never);
      std::condition_variable().wait_for(lock, testhome::waitLimit());
      testhome::waitRanOut("the kill drawn after the road's last events");
      std::_Exit(1);
    }
    std::ofstream(plan->folder / "events") << events.load();
    std::_Exit(kFinished);
  }
  if (plan->phase == "save") {
    auto* header = t.walkToHeader({"400000000002", "400000000002", "400000000014"});
    ASSERT_NE(header, nullptr) << t.h->dump();
    // From the Save on, each record the backup writes is a place to die: before it
    // (2n) or after it (2n + 1).
    int point = 0;
    OrderBackup::setRecordHookForTesting([&](const json&, bool done) {
      if (point++ == plan->killAt) ::raise(SIGKILL);
      (void)done;
    });
    ASSERT_TRUE(saveAndClose(t, header)) << t.h->dump();
    OrderBackup::setRecordHookForTesting(nullptr);
    // Every place passed: the test's round is over.
    std::ofstream(plan->folder / "points") << point;
    std::_Exit(kFinished);
  }
  if (plan->phase == "saved-back" || plan->phase == "saved-back-changed") {
    // Saved, then Back from the confirmation and from the header to the item list, which
    // shows the saved order again; with "changed" one more unit of a line is scanned there.
    auto* header = t.walkToHeader({"400000000002", "400000000014"});
    ASSERT_NE(header, nullptr) << t.h->dump();
    ASSERT_TRUE(saveAndClose(t, header)) << t.h->dump();
    auto* last = t.top<LastSelectorViewController>();
    ASSERT_NE(last, nullptr) << t.h->dump();
    ASSERT_TRUE(t.h->tapBarItem(last->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
    t.settle();
    ASSERT_EQ(t.top<OrderInfoViewController>(), header) << t.h->dump();
    ASSERT_TRUE(t.h->tapBarItem(header->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
    t.settle();
    auto* list = t.top<OrderListViewController>();
    ASSERT_NE(list, nullptr) << t.h->dump();
    ASSERT_EQ(list->lineCount(), 2u) << t.h->dump();
    if (plan->phase == "saved-back-changed") {
      t.app.devices->raiseBarcode("400000000014");
      t.waitForRequests();
      ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem())) << t.h->dump();
      t.settle();
    }
    if (::testing::Test::HasFailure()) std::_Exit(1);
    ::raise(SIGKILL);
  }
  if (plan->phase == "first") {
    // From the item list's first save (its empty cart with the order's head values) until
    // the first line scanned is in the cart, each record the backup writes is a place to
    // die: before it (2n) or after it (2n + 1).
    int point = 0;
    bool counting = false;
    OrderBackup::setRecordHookForTesting([&](const json& what, bool) {
      counting = counting || what == "lines";
      if (counting && point++ == plan->killAt) ::raise(SIGKILL);
    });
    auto* list = t.walkToItemList("maple", {0, 0}, 1);
    ASSERT_NE(list, nullptr) << t.h->dump();
    t.app.devices->raiseBarcode("400000000002");
    t.waitForRequests();
    ASSERT_TRUE(holds(list, "400000000002")) << t.h->dump();
    OrderBackup::setRecordHookForTesting(nullptr);
    std::ofstream(plan->folder / "points") << point;
    std::_Exit(kFinished);
  }
  if (plan->phase == "nospace") {
    auto* header = t.walkToHeader({"400000000002", "400000000002", "400000000014"});
    ASSERT_NE(header, nullptr) << t.h->dump();
    {
      // The disk is full from here on: a file-size limit just past the log.
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      rlimit limit{rlim_t(logSize() + 20), RLIM_INFINITY};
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // Save, twice: each time the user is told, nothing is sent, and the order stays.
    for (int attempt = 0; attempt < 2; ++attempt) {
      ASSERT_TRUE(t.saveHeader(*header)) << t.h->dump();
      const auto shown = t.alertTitled(kOrderNotSavedTitle);
      ASSERT_TRUE(shown.has_value()) << ::testing::PrintToString(t.alertMessages()) << t.h->dump();
      // The cause is named: full.
      EXPECT_EQ(shown->message, orderNotSavedMessage(EFBIG));
      EXPECT_FALSE(t.alertTitled("SO# ").has_value());
      t.press(shown->buttons.at(0));
      EXPECT_EQ(t.top<OrderInfoViewController>(), header);
      EXPECT_FALSE(header->saveButton()->isHidden());
    }
    EXPECT_EQ(t.app.delegate->globalSO().orderNumber, "");
    // The application ends before there is room.
    if (::testing::Test::HasFailure()) std::_Exit(1);
    ::raise(SIGKILL);
  }
  // Started again: the user takes up what is offered and saves it. After a kill in the
  // item list's first save ("again-new"), an order not offered is entered anew, and a line
  // the cart does not hold is scanned again.
  OrderListViewController* list = nullptr;
  if (OrderBackup::standard().loadable()) {
    std::ofstream(plan->folder / "offered", std::ios::app) << "offered\n";
    list = t.takeUpOfferedOrder();
  } else if (plan->phase == "again-new") {
    list = t.walkToItemList("maple", {0, 0}, 1);
  } else {
    OrderBackup& store = OrderBackup::standard();
    std::fprintf(stderr, "no order to take up: the store holds %zu lines%s\n", store.lineCount(),
                 store.readProblem().empty() ? "" : (", and says: " + store.readProblem()).c_str());
    std::_Exit(0);
  }
  ASSERT_NE(list, nullptr) << t.h->dump();
  if (plan->phase == "again-new" && !holds(list, "400000000002")) {
    t.app.devices->raiseBarcode("400000000002");
    t.waitForRequests();
  }
  ASSERT_TRUE(saveAndClose(t, toHeader(t, list))) << ::testing::PrintToString(t.alertMessages()) << t.h->dump();
  EXPECT_FALSE(OrderBackup::standard().hasLines());
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// ----- The test

// Runs this executable's child test with `plan` (services::runChildTest); the wait status.
int runChild(const std::string& plan, const fs::path& log, const std::vector<std::string>& more) {
  return services::runChildTest("OrderSaveKilledChild.DISABLED_Run", kChildEnv, plan, log, more);
}

// The child run to `phase`, where it is killed, then started again: "again" saves whatever is
// offered and ends at once when nothing is.
::testing::AssertionResult killedThenSavedAgain(const std::string& phase, const std::string& where,
                                                const fs::path& log) {
  const int killed = runChild(phase + " -1 " + where, log);
  if (!WIFSIGNALED(killed) || WTERMSIG(killed) != SIGKILL)
    return ::testing::AssertionFailure() << phase << ": status " << killed << "\n"
                                         << readback::readFile(log).value_or("");
  const int again = runChild("again -1 " + where, log);
  if (!WIFEXITED(again) || WEXITSTATUS(again) != 0)
    return ::testing::AssertionFailure() << "again: status " << again << "\n" << readback::readFile(log).value_or("");
  return ::testing::AssertionSuccess();
}

json quantitiesOf(const json& order) {
  json out = json::object();
  for (const auto& line : order["Items"]) out[line.value("Barcode", "")] = line.value("Qty", "");
  return out;
}

TEST(OrderSaveKilled, ADiskFilledWhileTheOrderIsScannedLosesNoLineOnceThereIsRoom) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder folder("orvo-disk-full");
  ASSERT_FALSE(folder.path().empty());
  const fs::path log = folder.path() / "log.txt";
  const std::string where = std::to_string(server.port()) + " " + folder.path().string();
  const int scanned = runChild("full -1 " + where, log);
  ASSERT_TRUE(WIFSIGNALED(scanned) && WTERMSIG(scanned) == SIGKILL)
      << "status " << scanned << "\n" << readback::readFile(log).value_or("");
  const int again = runChild("again -1 " + where, log);
  ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0)
      << "status " << again << "\n" << readback::readFile(log).value_or("");
  json orders;
  server.withState([&](backoffice::State& s) { orders = s.salesOrders; });
  ASSERT_EQ(orders.size(), 1u) << orders.dump();
  EXPECT_EQ(quantitiesOf(orders.begin().value()), (json{{"400000000002", "2"}, {"400000000014", "1"}}));
  server.stop();
}

// Runs the child's `road` killed at each of its backup writes in turn (place `from`, then the
// next, until the road finishes before its place comes, or before place `to`), starts it
// again with `restart` and checks that the back office holds exactly one order, with
// `quantities`. The number of places the road passed (-1 when it did not finish before `to`).
int killAtEveryWrite(const std::string& road, const std::string& restart, const json& quantities, int from = 0,
                     int to = 40) {
  backoffice::BackOfficeServer server;
  EXPECT_TRUE(server.start());
  services::TempFolder temp("orvo-" + road + "-killed");
  const fs::path root = temp.path();
  EXPECT_FALSE(root.empty());
  int points = -1;
  for (int killAt = from; points < 0 && killAt < to; ++killAt) {
    SCOPED_TRACE("killed at place " + std::to_string(killAt));
    server.withState([](backoffice::State& s) { s.salesOrders = json::object(); });
    const fs::path folder = root / std::to_string(killAt);
    fs::create_directories(folder);
    const fs::path log = folder / "log.txt";
    const std::string where = std::to_string(server.port()) + " " + folder.string();
    const int killed = runChild(road + " " + std::to_string(killAt) + " " + where, log);
    if (WIFEXITED(killed) && WEXITSTATUS(killed) == kFinished) {
      std::ifstream(folder / "points") >> points;
    } else {
      EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL)
          << "status " << killed << "\n" << readback::readFile(log).value_or("");
      if (!WIFSIGNALED(killed)) break;
    }
    const int again = runChild(restart + " -1 " + where, log);
    EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0)
        << "status " << again << "\n" << readback::readFile(log).value_or("");
    json orders;
    server.withState([&](backoffice::State& s) { orders = s.salesOrders; });
    EXPECT_EQ(orders.size(), 1u) << orders.dump();
    if (orders.size() != 1u) break;
    EXPECT_EQ(quantitiesOf(orders.begin().value()), quantities);
  }
  server.stop();
  return points;
}

// The held item scanned while an order's lines are read (the back office's order opened by
// its number; a stored order is read before its item list opens), the process killed after each record of the join that follows (and
// once not killed), started again and saved: the next start's store and what the back office
// is sent hold the item's quantity once (3 ordered + 1 scanned), never the held unit twice.
//
// The join's places run in two parts a road, each doing its own set-up: every round starts the
// application twice on an order of 1,000 lines, and a test of all of them came near a tenth of
// its time limit in CPU on a slower CI machine. Places `from` up to `to`; the last part runs
// until the join ends unkilled.
struct JoinPlaces {
  int from, to;
  bool last;
};
void PrintTo(const JoinPlaces& p, std::ostream* out) { *out << "places " << p.from << " to " << p.to - 1; }

class OrderJoinKilled : public ::testing::TestWithParam<std::tuple<const char*, int, JoinPlaces>> {};

TEST_P(OrderJoinKilled, TheNextStartsStoreAndWhatIsSentHoldTheSumOnce) {
  const std::string road = std::get<0>(GetParam());
  const int lines = std::get<1>(GetParam());
  const JoinPlaces places = std::get<2>(GetParam());
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-join-killed");
  const fs::path root = temp.path();
  ASSERT_FALSE(root.empty());
  // The back office's order: made through the screens, then given the order's size.
  std::string number;
  json seeded;
  if (road == "office") {
    // The order's items are the back office's: made up in bulk, of one style.
    server.withState([&](backoffice::State& s) {
      s.catalogue.styles.push_back({{"Style", "ST1"}, {"Descript", "Item"}, {"SizeCode", "M"}, {"SizeList", {"M"}},
                                    {"Price1", 2.0}, {"Price2", 2.0}, {"Price3", 2.0}, {"Price4", 2.0}, {"Price5", 2.0},
                                    {"AvailDate", "2026/08/15"}, {"Eta", "2026/09/01"}});
      s.catalogue.bulk = {9100000000000, lines, "ST1", "C", "M", 5, 5};
    });
    const fs::path folder = root / "seed";
    fs::create_directories(folder);
    const int made = runChild("join-seed -1 " + std::to_string(server.port()) + " " + folder.string(), folder / "log.txt");
    ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) == 0) << readback::readFile(folder / "log.txt").value_or("");
    server.withState([&](backoffice::State& s) {
      for (auto& [key, order] : s.salesOrders.items()) number = key;
      if (number.empty()) return;
      json& order = s.salesOrders[number];
      json items = json::array();
      for (const auto& line : cartHoldingTheHeldItem(lines))
        items.push_back({{"Barcode", line["Barcode"]}, {"Qty", line["Qty"]}, {"Price", line["Price"]}});
      order["Items"] = items;
      seeded = s.salesOrders;
    });
    ASSERT_FALSE(number.empty());
  }
  int points = -1;
  for (int killAt = places.from; points < 0 && killAt < places.to; ++killAt) {
    SCOPED_TRACE("killed at the join's record point " + std::to_string(killAt));
    server.withState([&](backoffice::State& s) { s.salesOrders = road == "office" ? seeded : json::object(); });
    server.clearFaults();
    const fs::path folder = root / std::to_string(killAt);
    fs::create_directories(folder);
    const fs::path log = folder / "log.txt";
    const std::string where = std::to_string(server.port()) + " " + folder.string();
    if (!number.empty()) std::ofstream(folder / "number") << number;
    const std::string plan = "join-" + road + "-" + std::to_string(lines) + " " + std::to_string(killAt) + " " + where;
    int killed = -1;
    if (road == "office") {
      // The order's answer is held until the child has scanned the item. The request reaches
      // the server late (held only `kLateRequest` after it came): the child has scanned and
      // the test let go before the hold, which then holds nothing.
      backoffice::Fault held = backoffice::Fault::held();
      held.delay = kLateRequest;
      server.setFault("GetPrevOrderList", held);
      int scanned[2];
      ASSERT_EQ(::pipe(scanned), 0);
      auto child = std::async(std::launch::async, [&] {
        return runChild(plan, log, {std::string(kScannedFdEnv) + "=" + std::to_string(scanned[1])});
      });
      pollfd wait{scanned[0], POLLIN, 0};
      const int ready = ::poll(&wait, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(testhome::waitLimit()).count()));
      EXPECT_EQ(ready, 1) << "the child did not scan the held item\n" << readback::readFile(log).value_or("");
      server.releaseHeld();
      killed = child.get();
      ::close(scanned[0]);
      ::close(scanned[1]);
      server.clearFaults();
    } else {
      killed = runChild(plan, log);
    }
    if (WIFEXITED(killed) && WEXITSTATUS(killed) == kFinished) {
      std::ifstream(folder / "points") >> points;
    } else {
      ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL)
          << "status " << killed << "\n" << readback::readFile(log).value_or("");
    }
    const int again = runChild("join-again -1 " + where, log);
    ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0)
        << "status " << again << "\n" << readback::readFile(log).value_or("");
    int stored = -1;
    std::ifstream(folder / "stored") >> stored;
    EXPECT_EQ(stored, 4) << "the next start's store";
    json orders;
    server.withState([&](backoffice::State& s) { orders = s.salesOrders; });
    ASSERT_EQ(orders.size(), 1u) << orders.dump().substr(0, 2000);
    EXPECT_EQ(quantityOf(orders.begin().value()["Items"], kJoinHeld), 4) << "what the back office was sent";
  }
  if (places.last) {
    EXPECT_GE(points, 1) << "the join passed no record point";
  } else {
    EXPECT_EQ(points, -1) << "the join ended before these places' last";
  }
  server.stop();
}

// 1,000 lines: the road fails there when the join is written in two transactions (at 20 lines
// too). Bigger orders are the benchmarks' (order_turns_bench, "backscan" at 20,000 lines): each
// round here starts the application twice, and an order of 5,000 lines took a test past a
// tenth of its time limit in CPU.
INSTANTIATE_TEST_SUITE_P(Roads, OrderJoinKilled,
                         ::testing::Combine(::testing::Values("office"), ::testing::Values(1000),
                                            ::testing::Values(JoinPlaces{0, 1, false}, JoinPlaces{1, 12, true})),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + std::to_string(std::get<1>(info.param)) +
                                  "_from" + std::to_string(std::get<2>(info.param).from);
                         });

// Killed at every write from the item list's first save through the first line scanned,
// started again and saved: one order, with the line when the cart had shown it.
//
// The places (before and after the cart with its head values, and the first line's writes) run
// in two parts, each with its own back office: each place starts the application twice, and a
// test of all of them came near a tenth of its time limit in CPU on a slower CI machine. Places
// `from` up to `to`; the last part runs until the road ends unkilled.
struct FirstSavePlaces {
  int from, to;
  bool last;
};
void PrintTo(const FirstSavePlaces& p, std::ostream* out) { *out << "places " << p.from << " to " << p.to - 1; }

class OrderSaveKilledFirstSave : public ::testing::TestWithParam<FirstSavePlaces> {};

TEST_P(OrderSaveKilledFirstSave, AtEveryWriteOfTheItemListsFirstSaveTheOrderEndsOnTheServerOnce) {
  const FirstSavePlaces places = GetParam();
  const int passed = killAtEveryWrite("first", "again-new", json{{"400000000002", "1"}}, places.from, places.to);
  if (places.last) {
    EXPECT_GE(passed, 4);
  } else {
    EXPECT_EQ(passed, -1) << "the road ended before these places' last";
  }
}

INSTANTIATE_TEST_SUITE_P(Places, OrderSaveKilledFirstSave,
                         ::testing::Values(FirstSavePlaces{0, 3, false}, FirstSavePlaces{3, 40, true}),
                         [](const ::testing::TestParamInfo<FirstSavePlaces>& info) {
                           return "from" + std::to_string(info.param.from);
                         });

// The disk full (a file-size limit) from Save on: the user is told the order cannot be saved
// until there is room, nothing goes to the server, and the process ends; started again with
// room, the order is saved once.
TEST(OrderSaveKilled, ADiskFullFromSaveOnSendsNothingAndTheOrderIsSavedOnceWithRoom) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-save-no-room");
  const fs::path root = temp.path();
  ASSERT_FALSE(root.empty());
  for (const char* cause : {"nospace"}) {
    SCOPED_TRACE(cause);
    server.withState([](backoffice::State& s) { s.salesOrders = json::object(); });
    const fs::path folder = root / cause;
    fs::create_directories(folder);
    const fs::path log = folder / "log.txt";
    const std::string where = std::to_string(server.port()) + " " + folder.string();
    const std::size_t inserts = server.received("InsertOrder").size();
    const int refused = runChild(std::string(cause) + " -1 " + where, log);
    ASSERT_TRUE(WIFSIGNALED(refused) && WTERMSIG(refused) == SIGKILL)
        << "status " << refused << "\n" << readback::readFile(log).value_or("");
    EXPECT_EQ(server.received("InsertOrder").size(), inserts);
    EXPECT_EQ(server.received("EditOrder").size(), 0u);
    // Room again.
    const int again = runChild("again -1 " + where, log);
    ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0)
        << "status " << again << "\n" << readback::readFile(log).value_or("");
    json orders;
    server.withState([&](backoffice::State& s) { orders = s.salesOrders; });
    ASSERT_EQ(orders.size(), 1u) << orders.dump();
    EXPECT_EQ(quantitiesOf(orders.begin().value()), (json{{"400000000002", "2"}, {"400000000014", "1"}}));
  }
  server.stop();
}

// The order's database that a start cannot read, and how it is made readable again.
struct Hold {
  // "mode" (mode 000), "read error" (every read fails, through the preload)
  const char* kind;
  // The database in the backup folder `backup`; the environment of a child that starts on it.
  fs::path file(const fs::path& backup) const { return backup / OrderBackup::kDbFolder / OrderBackup::kDbFile; }
  std::vector<std::string> hold(const fs::path& backup) const {
    const fs::path held = file(backup);
    std::vector<std::string> env = {std::string(kHeldEnv) + "=1"};
    if (std::string(kind).find("read error") == std::string::npos) {
      fs::permissions(held, fs::perms::none);
      return env;
    }
    // Every read of the file fails, wherever it goes, until the disk is mended. The library
    // by its name, found through the search path: a path with a space would split the list.
    struct stat st {};
    EXPECT_EQ(::stat(held.c_str(), &st), 0) << held;
    const fs::path library = READ_FAILS_LIBRARY;
    const char* search = std::getenv("LD_LIBRARY_PATH");
    env.push_back("LD_LIBRARY_PATH=" + library.parent_path().string() + (search && *search ? ":" : "") +
                  (search ? search : ""));
    env.push_back("LD_PRELOAD=" + library.filename().string());
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");  // a sanitizer's runtime would come after it
    env.push_back("KESTRA_READ_EIO_INODES=" + std::to_string(st.st_ino));
    return env;
  }
  // Readable again, wherever it was set aside.
  void mend(const fs::path& backup) const {
    if (std::string(kind).find("read error") != std::string::npos) return;  // the children start without the preload
    for (const auto& e : fs::recursive_directory_iterator(backup))
      if (e.path().filename() == OrderBackup::kDbFile)
        fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write);
  }
};

void PrintTo(const Hold& hold, std::ostream* out) { *out << hold.kind; }

json ordersOf(backoffice::BackOfficeServer& server) {
  json orders;
  server.withState([&](backoffice::State& s) { orders = s.salesOrders; });
  return orders;
}

std::vector<json> sortedQuantities(const json& orders) {
  std::vector<json> out;
  for (const auto& [number, order] : orders.items()) out.push_back(quantitiesOf(order));
  std::sort(out.begin(), out.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
  return out;
}

// The order X scanned (three lines) and killed, its backup file held (`hold`): each start
// sets the file aside, tells the user, and recovers the rest as if it were not there. The
// road `road` (another order) is killed at each of its backup writes in turn and started
// again ("again"): the back office then holds that order once, with `quantities`, and an
// order whose InsertOrder had reached the server is checked with CheckOrderProcessing before
// anything is sent again. Then the held file is made readable: X is offered on its own and
// saved once, with its quantities. `road` "scanned" is killed once, while the order is
// entered. The number of places the road passed (-1 when it did not finish before place
// `to`); `checked` counts the rounds whose start after the kill asked CheckOrderProcessing.
int heldRounds(const Hold& hold, const std::string& road, const json& quantities, int* checked = nullptr,
               int from = 0, int to = 40) {
  backoffice::BackOfficeServer server;
  EXPECT_TRUE(server.start());
  services::TempFolder temp(std::string("orvo-held-") + (hold.kind[0] == 'r' ? "eio" : hold.kind));
  const fs::path root = temp.path();
  EXPECT_FALSE(root.empty());
  const fs::path backupOf = fs::path("data") / foundation::Paths::applicationName() / "OrderBackup";
  // The model every round starts from: X, killed while it was entered.
  const fs::path model = root / "model";
  fs::create_directories(model);
  const int scanned = runChild("scanned -1 " + std::to_string(server.port()) + " " + model.string(), model / "log.txt");
  EXPECT_TRUE(WIFSIGNALED(scanned) && WTERMSIG(scanned) == SIGKILL)
      << "status " << scanned << "\n" << readback::readFile(model / "log.txt").value_or("");
  EXPECT_FALSE(hold.file(model / backupOf).empty());
  const json x{{"400000000002", "2"}, {"400000000014", "1"}, {"400000000026", "1"}};
  int points = -1;
  for (int killAt = from; points < 0 && killAt < to && !::testing::Test::HasFailure(); ++killAt) {
    SCOPED_TRACE("killed at place " + std::to_string(killAt));
    // The same kill without a file held: what the start after it asks the server.
    server.withState([](backoffice::State& s) { s.salesOrders = json::object(); });
    const fs::path plain = root / ("plain-" + std::to_string(killAt));
    fs::create_directories(plain);
    const std::string plainWhere = std::to_string(server.port()) + " " + plain.string();
    const int plainKilled =
        runChild(road + " " + std::to_string(road == "scanned" ? -1 : killAt) + " " + plainWhere, plain / "log.txt");
    const std::size_t plainChecks = server.received("CheckOrderProcessing").size();
    const int plainAgain = runChild("again -1 " + plainWhere, plain / "log.txt");
    EXPECT_TRUE(WIFEXITED(plainAgain) && WEXITSTATUS(plainAgain) == 0)
        << "status " << plainAgain << " after " << plainKilled << "\n"
        << readback::readFile(plain / "log.txt").value_or("");
    const std::size_t checksWithoutHeld = server.received("CheckOrderProcessing").size() - plainChecks;
    server.withState([](backoffice::State& s) { s.salesOrders = json::object(); });
    const fs::path folder = root / std::to_string(killAt);
    fs::copy(model, folder, fs::copy_options::recursive);
    fs::remove(folder / "log.txt");
    const fs::path log = folder / "log.txt";
    const std::string where = std::to_string(server.port()) + " " + folder.string();
    const std::vector<std::string> env = hold.hold(folder / backupOf);
    const int killed = runChild(road + " " + std::to_string(road == "scanned" ? -1 : killAt) + " " + where, log, env);
    if (WIFEXITED(killed) && WEXITSTATUS(killed) == kFinished) {
      std::ifstream(folder / "points") >> points;
    } else if (!WIFSIGNALED(killed) || WTERMSIG(killed) != SIGKILL) {
      ADD_FAILURE() << "status " << killed << "\n" << readback::readFile(log).value_or("");
      break;
    }
    if (road == "scanned") points = 0;  // one kill only
    const std::size_t checks = server.received("CheckOrderProcessing").size();
    const int again = runChild("again -1 " + where, log, env);
    EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0)
        << "status " << again << "\n" << readback::readFile(log).value_or("");
    json orders = ordersOf(server);
    EXPECT_EQ(orders.size(), 1u) << orders.dump();
    if (orders.size() != 1u) break;
    EXPECT_EQ(quantitiesOf(orders.begin().value()), quantities);
    // As without the held file: an order whose insert reached the server before its number
    // was stored is checked before anything is sent again.
    EXPECT_EQ(server.received("CheckOrderProcessing").size() - checks, checksWithoutHeld);
    if (checked) *checked += checksWithoutHeld > 0 ? 1 : 0;
    // Each start said where the file is and that its order waits; X was never offered.
    const std::string told = readback::readFile(folder / "told").value_or("");
    EXPECT_NE(told.find("could not be read ("), std::string::npos) << told;
    EXPECT_EQ(told.find("is offered on its own."), std::string::npos) << told;
    // Readable again: X is offered on its own and saved once.
    hold.mend(folder / backupOf);
    fs::remove(folder / "offered");
    const int mended = runChild("again -1 " + where, log, {std::string(kHeldEnv) + "=1"});
    EXPECT_TRUE(WIFEXITED(mended) && WEXITSTATUS(mended) == 0)
        << "status " << mended << "\n" << readback::readFile(log).value_or("");
    EXPECT_TRUE(fs::exists(folder / "offered"));
    EXPECT_NE(readback::readFile(folder / "told").value_or("").find("its order (3 lines) is offered on its own"),
              std::string::npos)
        << readback::readFile(folder / "told").value_or("");
    orders = ordersOf(server);
    std::vector<json> expected = {quantities, x};
    std::sort(expected.begin(), expected.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
    EXPECT_EQ(sortedQuantities(orders), expected) << orders.dump();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  server.stop();
  return points;
}

// Killed at moments drawn at random (a fixed seed) on each round's own road while an order is
// scanned, saved and cleared, and at the moment each scan is acknowledged, then started again
// and whatever is offered saved: the back office never holds the order twice, and what it holds
// is the order as scanned up to some moment, every acknowledged scan included. Rounds `from`
// to `to` of the eleven (round 0, which counts the road's events, runs in every part; the
// draws of the rounds before `from` are made all the same, so each round meets the moment it
// always has): how many rounds were killed, at a drawn moment and at an acknowledgment.
// What a child of the random road was told is stored (its folder's "acked" file: the scans
// acknowledged) is on the server after the restart, every scan acknowledged or more; nothing
// acknowledged, the order may be gone with the kill.
::testing::AssertionResult acknowledgedScansSent(const json& orders, const fs::path& folder) {
  static const std::vector<json> prefixes = {json{{"400000000002", "1"}}, json{{"400000000002", "2"}},
                                             json{{"400000000002", "2"}, {"400000000014", "1"}}};
  if (orders.size() > 1) return ::testing::AssertionFailure() << "more than one order: " << orders.dump();
  char digit = '0';
  std::ifstream(folder / "acked") >> digit;
  const int acked = digit - '0';
  std::ptrdiff_t scans = 0;  // sent
  if (!orders.empty()) {
    const auto sent = std::find(prefixes.begin(), prefixes.end(), quantitiesOf(orders.begin().value()));
    if (sent == prefixes.end()) return ::testing::AssertionFailure() << "an order no scan made: " << orders.dump();
    scans = sent - prefixes.begin() + 1;
  }
  if (scans < acked)
    return ::testing::AssertionFailure() << "acknowledged scans lost with the kill: " << acked << " acknowledged, "
                                         << scans << " sent " << orders.dump();
  return ::testing::AssertionSuccess();
}

struct RandomKills {
  int drawn = 0;
  int atAck = 0;
};

void randomRounds(int from, int to, RandomKills& kills) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-random-killed");
  ASSERT_FALSE(temp.path().empty());
  std::uint32_t seed = 20261214;
  const auto draw = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int events = 0;  // of the road without a kill, counted by the first round
  for (int round = 0; round <= to && !::testing::Test::HasFailure(); ++round) {
    // Round 0 counts the road's events; rounds 1, 5 and 9 are killed as a scan is
    // acknowledged (the first, the second, the third); the others at an event drawn
    // from the road, and a delay after it drawn up to 4 ms.
    long killAt = -1;
    std::string moment = "none";
    const bool atAck = round % 4 == 1;
    if (atAck) {
      const int ack = (round / 4) % 3;
      killAt = -2 - ack;
      moment = "scan " + std::to_string(ack) + " acknowledged";
    } else if (round > 0) {
      const long event = long(draw() % std::uint32_t(std::max(events, 1)));
      const long delay = draw() % 2 == 0 ? 0 : long(draw() % 4000);
      killAt = event * kEventSpan + delay;
      moment = "event " + std::to_string(event) + " + " + std::to_string(delay) + " us";
    }
    if (round > 0 && round < from) continue;
    SCOPED_TRACE("round " + std::to_string(round) + ", killed at " + moment);
    server.withState([](backoffice::State& s) { s.salesOrders = json::object(); });
    const fs::path folder = temp.path() / std::to_string(round);
    fs::create_directories(folder);
    const fs::path log = folder / "log.txt";
    const std::string where = std::to_string(server.port()) + " " + folder.string();
    const int status = runChild("random " + std::to_string(killAt) + " " + where, log);
    if (round == 0) {
      std::ifstream(folder / "events") >> events;
      ASSERT_GE(events, 12) << readback::readFile(log).value_or("");
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      ++(atAck ? kills.atAck : kills.drawn);
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kFinished)
          << "status " << status << "\n" << readback::readFile(log).value_or("");
      EXPECT_FALSE(atAck) << "not killed at the acknowledgment";
    }
    const int again = runChild("again -1 " + where, log);
    ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0)
        << "status " << again << "\n" << readback::readFile(log).value_or("");
    EXPECT_TRUE(acknowledgedScansSent(ordersOf(server), folder));
  }
  server.stop();
}

// A scan's write refused (another connection holds the database's write lock past SQLite's
// wait), on the road where the scan alone shows it (one more of the item on display): killed
// as it is shown, it is not acknowledged, for the turn that shows it says that it is not
// stored; the restart sends the scan before it, which was.
TEST(OrderSaveKilled, AScanWhoseWriteIsRefusedIsNotAcknowledgedAndTheScansBeforeItAreSent) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder folder("orvo-refused-killed");
  ASSERT_FALSE(folder.path().empty());
  const fs::path log = folder.path() / "log.txt";
  const std::string where = std::to_string(server.port()) + " " + folder.path().string();
  const int killed = runChild("refused -3 " + where, log);  // killed as the second scan is shown
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "status " << killed;
  const int again = runChild("again -1 " + where, log);
  ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << "status " << again;
  const json orders = ordersOf(server);
  EXPECT_TRUE(acknowledgedScansSent(orders, folder.path()));
  ASSERT_EQ(orders.size(), 1u) << orders.dump();
  EXPECT_EQ(quantitiesOf(orders.begin().value()), (json{{"400000000002", "1"}}));
  server.stop();
}

// The eleven rounds in two tests: each child start costs a tenth of a second of CPU or more.
// Each drawn moment lies on its round's own road, so every drawn round is killed (rounds 2 to
// 4 and 6, 7, 8 and 10 are drawn).
TEST(OrderSaveKilled, RandomKillsWhileAnOrderIsScannedAndSavedLoseAndDoubleNothing) {
  RandomKills kills;
  randomRounds(1, 5, kills);
  EXPECT_EQ(kills.drawn, 3);
  EXPECT_EQ(kills.atAck, 2);
}

TEST(OrderSaveKilled, RandomKillsLaterInTheDrawLoseAndDoubleNothing) {
  RandomKills kills;
  randomRounds(6, 10, kills);
  EXPECT_EQ(kills.drawn, 4);
  EXPECT_EQ(kills.atAck, 1);
}

// Each kind of held file in a test of its own.
class OrderSaveKilledHeld : public ::testing::TestWithParam<Hold> {};

TEST_P(OrderSaveKilledHeld, AnOrderKilledWhileEnteredIsOfferedAndSavedOnceAndTheHeldOrderToo) {
  heldRounds(GetParam(), "scanned", json{{"400000000002", "2"}, {"400000000014", "1"}, {"400000000026", "1"}});
}

std::string holdName(const Hold& hold) {
  std::string name;
  for (const char* c = hold.kind; *c; ++c)
    if (*c != ' ') name += *c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, OrderSaveKilledHeld, ::testing::Values(Hold{"mode"}, Hold{"read error"}),
                         [](const ::testing::TestParamInfo<Hold>& info) { return holdName(info.param); });

// The save's places (ten, from its guard through the insert that reaches the server and its
// number to the clearing) two at a time: each round starts the application five times, and a
// test of more rounds took a tenth of its time limit in CPU on a loaded machine.
struct SavePlaces {
  int from, to;
  // Whether a start after one of these kills asks CheckOrderProcessing (the insert had reached
  // the server before its number was stored), and how many places the road passes when it
  // ends among them (0: it does not end there).
  bool checked;
  int passes;
};
void PrintTo(const SavePlaces& p, std::ostream* out) { *out << "places " << p.from << " to " << p.to - 1; }

class OrderSaveKilledHeldSave : public ::testing::TestWithParam<std::tuple<Hold, SavePlaces>> {};

TEST_P(OrderSaveKilledHeldSave, AKillAtTheSavesWritesEndsOnTheServerOnceAndTheHeldOrderToo) {
  const auto& [hold, places] = GetParam();
  int checked = 0;
  const int passed = heldRounds(hold, "save", json{{"400000000002", "2"}, {"400000000014", "1"}}, &checked,
                                places.from, places.to);
  if (places.checked) {
    EXPECT_GE(checked, 1) << "no kill after the insert reached the server, before its number was stored";
  }
  if (places.passes > 0) {
    EXPECT_GE(passed, places.passes);
  } else {
    EXPECT_EQ(passed, -1) << "the road ended before these places' last";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, OrderSaveKilledHeldSave,
                         ::testing::Combine(::testing::Values(Hold{"mode"}, Hold{"read error"}),
                                            ::testing::Values(SavePlaces{0, 2, false, 0}, SavePlaces{2, 4, true, 0},
                                                              SavePlaces{4, 6, false, 0}, SavePlaces{6, 8, false, 0},
                                                              SavePlaces{8, 40, false, 6})),
                         [](const auto& info) {
                           const SavePlaces& p = std::get<1>(info.param);
                           return holdName(std::get<0>(info.param)) + "_from" + std::to_string(p.from);
                         });

std::size_t timesOffered(const fs::path& folder) {
  const std::string offered = readback::readFile(folder / "offered").value_or("");
  return std::size_t(std::count(offered.begin(), offered.end(), '\n'));
}

// Every file below `dir` with its bytes and mode: what a start may have changed.
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out[e.path().string()] = std::to_string(st.st_mode) + " " +
                             (e.is_regular_file() ? readback::readFile(e.path()).value_or("?") : std::string());
  }
  return out;
}

// The order X scanned and killed; its database cannot be read at the next start (mode 000,
// or a lasting read error) and is set aside. Once it can be read, the start that takes X up
// is killed at each place of its records (the record of what was taken over, the
// transaction); started again, X is offered and saved once,
// never twice, and each start says only what it did.
//
// The two ways the database could not be read take the places in turn (the mode the even
// places, the read error the odd ones): how it came to be kept does not change the take-up's
// places. Each place starts the application twice, so the places run in two parts a way (a
// test of all of them took a tenth of its time limit in CPU on a loaded two-core machine):
// places `from` up to `to`, the last part until the take-up runs to its end unkilled.
struct TakeUpPlaces {
  int from, to;
  bool last;
};
void PrintTo(const TakeUpPlaces& p, std::ostream* out) { *out << "places " << p.from << " to " << p.to - 1; }

class OrderSaveKilledTakeUp : public ::testing::TestWithParam<std::tuple<Hold, TakeUpPlaces>> {};

TEST_P(OrderSaveKilledTakeUp, AKillAroundTheTakeUpOfAKeptOrderSavesItOnce) {
  const auto& [hold, places] = GetParam();
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-take-up-killed");
  const fs::path root = temp.path();
  ASSERT_FALSE(root.empty());
  const fs::path backupOf = fs::path("data") / foundation::Paths::applicationName() / "OrderBackup";
  const json x{{"400000000002", "2"}, {"400000000014", "1"}, {"400000000026", "1"}};
  // What comes before the take-up is the same at every place: X scanned and killed, the start
  // that cannot read its database (which keeps it, tells the user, offers nothing and sends
  // nothing), the file made readable again. It is made once, and each place starts from a
  // copy of it.
  const fs::path kept = root / "kept";
  {
    fs::create_directories(kept);
    const fs::path log = kept / "log.txt";
    const std::string where = std::to_string(server.port()) + " " + kept.string();
    const int scanned = runChild("scanned -1 " + where, log);
    ASSERT_TRUE(WIFSIGNALED(scanned) && WTERMSIG(scanned) == SIGKILL)
        << "status " << scanned << "\n" << readback::readFile(log).value_or("");
    const int held = runChild("again -1 " + where, log, hold.hold(kept / backupOf));
    ASSERT_TRUE(WIFEXITED(held) && WEXITSTATUS(held) == 0)
        << "status " << held << "\n" << readback::readFile(log).value_or("");
    ASSERT_EQ(timesOffered(kept), 0u);
    ASSERT_TRUE(ordersOf(server).empty());
    hold.mend(kept / backupOf);
    fs::remove(log);
  }
  const int parity = hold.kind[0] == 'm' ? 0 : 1;
  int points = -1;
  for (int killAt = places.from + (places.from % 2 != parity ? 1 : 0);
       points < 0 && killAt < places.to && !::testing::Test::HasFailure(); killAt += 2) {
    SCOPED_TRACE("killed at place " + std::to_string(killAt));
    server.withState([](backoffice::State& s) { s.salesOrders = json::object(); });
    const fs::path folder = root / ("place-" + std::to_string(killAt));
    fs::copy(kept, folder, fs::copy_options::recursive);
    const fs::path log = folder / "log.txt";
    const std::string where = std::to_string(server.port()) + " " + folder.string();
    const int killed = runChild("take-up-killed " + std::to_string(killAt) + " " + where, log);
    if (WIFEXITED(killed) && WEXITSTATUS(killed) == kFinished) {
      std::ifstream(folder / "points") >> points;
    } else if (!WIFSIGNALED(killed) || WTERMSIG(killed) != SIGKILL) {
      ADD_FAILURE() << "status " << killed << "\n" << readback::readFile(log).value_or("");
      break;
    }
    const int again = runChild("again -1 " + where, log, {std::string(kHeldEnv) + "=1"});
    EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0)
        << "status " << again << "\n" << readback::readFile(log).value_or("");
    EXPECT_EQ(timesOffered(folder), 1u) << readback::readFile(folder / "told").value_or("");
    const json orders = ordersOf(server);
    ASSERT_EQ(orders.size(), 1u) << orders.dump();
    EXPECT_EQ(quantitiesOf(orders.begin().value()), x);
    // Told at the start that could not read it, and that X is offered once, at one start.
    const std::string told = readback::readFile(folder / "told").value_or("");
    EXPECT_NE(told.find("could not be read ("), std::string::npos) << told;
    std::size_t offers = 0;
    for (std::size_t at = 0; (at = told.find("is offered on its own.", at)) != std::string::npos; ++at) ++offers;
    EXPECT_LE(offers, 1u) << told;
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  if (places.last) {
    EXPECT_GE(points, 2);  // before and after the take-up: both holds taken
  } else {
    EXPECT_EQ(points, -1) << "the take-up ended before these places' last";
  }
  server.stop();
}

INSTANTIATE_TEST_SUITE_P(Files, OrderSaveKilledTakeUp,
                         ::testing::Combine(::testing::Values(Hold{"mode"}, Hold{"read error"}),
                                            ::testing::Values(TakeUpPlaces{0, 5, false}, TakeUpPlaces{5, 40, true})),
                         [](const auto& info) {
                           const TakeUpPlaces& p = std::get<1>(info.param);
                           return holdName(std::get<0>(info.param)) + "_from" + std::to_string(p.from);
                         });

// A database of the backup that can be neither read nor moved aside (the folder may not be
// changed): the order X, begun at one start and taken up and changed at the next, is not
// offered and not cleared; the start says that nothing is stored now,
// an order entered then is not sent, and the folder stays exactly as it was. With the folder
// and the file given back, X is offered whole and saved once.
TEST(OrderSaveKilled, AFileThatCanNeitherBeReadNorMovedLeavesEverythingAsItWasAndSendsNothing) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-held-back");
  const fs::path folder = temp.path();
  ASSERT_FALSE(folder.empty());
  const fs::path backup = folder / "data" / foundation::Paths::applicationName() / "OrderBackup";
  const fs::path log = folder / "log.txt";
  const std::string where = std::to_string(server.port()) + " " + folder.string();
  for (const char* phase : {"scanned", "more"}) {
    const int killed = runChild(std::string(phase) + " -1 " + where, log);
    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL)
        << phase << ": status " << killed << "\n" << readback::readFile(log).value_or("");
  }
  fs::remove(folder / "offered");
  const fs::path database = Hold{"mode"}.file(backup);
  ASSERT_TRUE(fs::exists(database));
  fs::permissions(database, fs::perms::none);
  fs::permissions(backup, fs::perms::owner_read | fs::perms::owner_exec);
  const auto before = filesBelow(backup);
  const int refused = runChild("held-back -1 " + where, log, {std::string(kHeldEnv) + "=1"});
  EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 0)
      << "status " << refused << "\n" << readback::readFile(log).value_or("");
  EXPECT_EQ(server.received("InsertOrder").size(), 0u);
  EXPECT_EQ(filesBelow(backup), before);
  const std::string told = readback::readFile(folder / "told").value_or("");
  EXPECT_NE(told.find(database.string() + " could not be read (this user may not read it), nor moved aside "
                      "(Permission denied)."),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("nothing is stored in " + backup.string() + " while OrvoMobile runs now"), std::string::npos)
      << told;
  // Given back.
  fs::permissions(backup, fs::perms::owner_all);
  fs::permissions(database, fs::perms::owner_read | fs::perms::owner_write);
  const int again = runChild("again -1 " + where, log, {std::string(kHeldEnv) + "=1"});
  EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0)
      << "status " << again << "\n" << readback::readFile(log).value_or("");
  EXPECT_EQ(timesOffered(folder), 1u);
  const json orders = ordersOf(server);
  ASSERT_EQ(orders.size(), 1u) << orders.dump();
  EXPECT_EQ(quantitiesOf(orders.begin().value()),
            (json{{"400000000002", "2"}, {"400000000014", "2"}, {"400000000026", "1"}}));
  server.stop();
}

// Two databases held in turn, on the real road: X's cannot be read at one start (set aside),
// where order Y is entered and saved; at the next start X's can be read and Y's cannot; then
// all can. X is offered on its own and saved once, Y is never
// applied over it nor offered again, and each start says only what it did.
TEST(OrderSaveKilled, FilesHeldInTurnLoseNeitherOrderAndSayOnlyWhatHappened) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-held-in-turn");
  const fs::path folder = temp.path();
  ASSERT_FALSE(folder.empty());
  const fs::path backup = folder / "data" / foundation::Paths::applicationName() / "OrderBackup";
  const fs::path log = folder / "log.txt";
  const std::string where = std::to_string(server.port()) + " " + folder.string();
  const std::vector<std::string> bound = {std::string(kHeldEnv) + "=1"};
  const auto lastTold = [&] {
    std::string told = readback::readFile(folder / "told").value_or("");
    if (!told.empty()) told.pop_back();
    return told.substr(told.rfind('\n') + 1);
  };
  const int scanned = runChild("scanned -1 " + where, log);
  ASSERT_TRUE(WIFSIGNALED(scanned) && WTERMSIG(scanned) == SIGKILL)
      << "status " << scanned << "\n" << readback::readFile(log).value_or("");
  // X's database held: Y is entered and saved.
  const fs::path xs = Hold{"mode"}.file(backup);
  fs::permissions(xs, fs::perms::none);
  int status = runChild("again-new -1 " + where, log, bound);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << "\n" << readback::readFile(log).value_or("");
  EXPECT_EQ(timesOffered(folder), 0u);
  EXPECT_NE(lastTold().find(xs.string() + " could not be read (this user may not read it)"), std::string::npos)
      << lastTold();
  ASSERT_EQ(ordersOf(server).size(), 1u);
  const json y = quantitiesOf(ordersOf(server).begin().value());
  EXPECT_EQ(y, (json{{"400000000002", "1"}}));
  // X's database readable again; the store's own (Y's) held.
  Hold{"mode"}.mend(backup);
  const std::vector<fs::path> held = {Hold{"mode"}.file(backup)};
  for (const auto& file : held) fs::permissions(file, fs::perms::none);
  status = runChild("again -1 " + where, log, bound);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << "\n" << readback::readFile(log).value_or("");
  EXPECT_EQ(timesOffered(folder), 1u);
  std::string told = lastTold();
  EXPECT_NE(told.find("can be read again: its order (3 lines) is offered on its own"), std::string::npos) << told;
  for (const auto& file : held)
    EXPECT_NE(told.find(file.string() + " could not be read (this user may not read it)"), std::string::npos) << told;
  // All readable.
  for (const auto& e : fs::recursive_directory_iterator(backup))
    if (e.is_regular_file()) fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write);
  status = runChild("again -1 " + where, log, bound);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << "\n" << readback::readFile(log).value_or("");
  EXPECT_EQ(timesOffered(folder), 1u);
  told = lastTold();
  EXPECT_EQ(told.find("is offered"), std::string::npos) << told;
  EXPECT_EQ(told.find("could not be read"), std::string::npos) << told;
  const std::vector<json> expected = {json{{"400000000002", "1"}},
                                      json{{"400000000002", "2"}, {"400000000014", "1"}, {"400000000026", "1"}}};
  EXPECT_EQ(sortedQuantities(ordersOf(server)), expected) << ordersOf(server).dump();
  server.stop();
}

// While X's database is held (set aside), forty orders of forty units (1,600 changes) are
// entered and saved on the real road: the store's files stay small (the log folded into the
// database, its pages used again) instead of holding every change. Readable again, X is
// offered and saved once.
TEST(OrderSaveKilled, FortyOrdersWhileADatabaseIsHeldKeepTheStoreBounded) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-held-forty");
  const fs::path folder = temp.path();
  ASSERT_FALSE(folder.empty());
  const fs::path backup = folder / "data" / foundation::Paths::applicationName() / "OrderBackup";
  const fs::path log = folder / "log.txt";
  const std::string where = std::to_string(server.port()) + " " + folder.string();
  const int scanned = runChild("scanned -1 " + where, log);
  ASSERT_TRUE(WIFSIGNALED(scanned) && WTERMSIG(scanned) == SIGKILL)
      << "status " << scanned << "\n" << readback::readFile(log).value_or("");
  const Hold hold{"mode"};
  const int forty = runChild("forty -1 " + where, log, hold.hold(backup));
  ASSERT_TRUE(WIFEXITED(forty) && WEXITSTATUS(forty) == 0)
      << "status " << forty << "\n" << readback::readFile(log).value_or("");
  ASSERT_EQ(ordersOf(server).size(), 40u);
  const json after = json::parse(readback::readFile(folder / "forty").value_or("{}"));
  // The log at most the size it is folded whole at (from 2 MB of pages a fold that holds up no
  // writer runs, but cannot start the log over while commits keep coming), the database a few
  // pages: one order's.
  EXPECT_LE(after.value("log", std::uintmax_t(1) << 40), std::uintmax_t(OrderBackup::kLogBoundBytes)) << after.dump();
  EXPECT_LT(after.value("db", std::uintmax_t(1) << 40), std::uintmax_t(256) * 1024) << after.dump();
  hold.mend(backup);
  const int again = runChild("again -1 " + where, log, {std::string(kHeldEnv) + "=1"});
  ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0)
      << "status " << again << "\n" << readback::readFile(log).value_or("");
  EXPECT_EQ(timesOffered(folder), 1u);
  EXPECT_EQ(ordersOf(server).size(), 41u);
  server.stop();
}

// A snapshot an earlier version moved aside as "backup.json.unreadable" (order W), beside a
// newer snapshot of order X: X is offered and saved, and the start says that W waits; at
// the next start W is offered on its own and saved once; then nothing is offered.
TEST(OrderSaveKilled, AnEarlierVersionsSetAsideSnapshotIsOfferedOnItsOwnOnceTheNewerOrderIsSaved) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-legacy-aside");
  const fs::path folder = temp.path();
  ASSERT_FALSE(folder.empty());
  const fs::path backup = folder / "data" / foundation::Paths::applicationName() / "OrderBackup";
  const fs::path log = folder / "log.txt";
  const std::string where = std::to_string(server.port()) + " " + folder.string();
  const std::vector<std::string> told = {std::string(kHeldEnv) + "=1"};  // what each start says, written down
  const int scanned = runChild("scanned -1 " + where, log);
  ASSERT_TRUE(WIFSIGNALED(scanned) && WTERMSIG(scanned) == SIGKILL)
      << "status " << scanned << "\n" << readback::readFile(log).value_or("");
  json w;
  {
    OrderBackup store(backup);  // X folded into the newer snapshot
    w = store.read().values();
    EXPECT_TRUE(store.flush());
  }
  // W: X's first two lines, as the earlier version wrote its snapshot.
  w[defaults::backupOrderListArray].erase(2);
  std::ofstream(backup / "backup.json.unreadable") << json{{"sequence", 1}, {"values", w}}.dump();
  const auto start = [&] {
    const int status = runChild("again -1 " + where, log, told);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << "\n" << readback::readFile(log).value_or("");
    std::string said = readback::readFile(folder / "told").value_or("");
    if (!said.empty()) said.pop_back();
    return said.substr(said.rfind('\n') + 1);
  };
  std::string said = start();
  EXPECT_NE(said.find("The order kept in " + (backup / OrderBackup::kKeptPrefix).string()), std::string::npos) << said;
  EXPECT_NE(said.find("once the order stored now is done"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(backup / "backup.json.unreadable"));
  ASSERT_EQ(ordersOf(server).size(), 1u);
  EXPECT_EQ(quantitiesOf(ordersOf(server).begin().value()),
            (json{{"400000000002", "2"}, {"400000000014", "1"}, {"400000000026", "1"}}));
  said = start();
  EXPECT_NE(said.find("can be read again: its order (2 lines) is offered on its own"),
            std::string::npos)
      << said;
  said = start();
  EXPECT_EQ(said, "-");
  EXPECT_EQ(timesOffered(folder), 2u);
  std::vector<json> expected = {json{{"400000000002", "2"}, {"400000000014", "1"}},
                                json{{"400000000002", "2"}, {"400000000014", "1"}, {"400000000026", "1"}}};
  std::sort(expected.begin(), expected.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
  EXPECT_EQ(sortedQuantities(ordersOf(server)), expected) << ordersOf(server).dump();
  server.stop();
}

// A saved order shown again by Back is no unfinished order: killed there, the next start
// offers nothing and the server keeps the one order. A line changed after the Back is: the
// next start offers the order with its change, and saving it edits the saved order.
TEST(OrderSaveKilled, BackToTheItemListAfterASaveStoresOnlyWhatTheUserChangesThere) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-saved-back");
  ASSERT_FALSE(temp.path().empty());
  struct Case {
    const char* phase;
    json quantities;
    std::size_t edits;
  };
  const Case cases[] = {{"saved-back", json{{"400000000002", "1"}, {"400000000014", "1"}}, 0},
                        {"saved-back-changed", json{{"400000000002", "1"}, {"400000000014", "2"}}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    server.withState([](backoffice::State& s) { s.salesOrders = json::object(); });
    const std::size_t editsBefore = server.received("EditOrder").size();
    const fs::path folder = temp.path() / c.phase;
    fs::create_directories(folder);
    const fs::path log = folder / "log.txt";
    const std::string where = std::to_string(server.port()) + " " + folder.string();
    ASSERT_TRUE(killedThenSavedAgain(c.phase, where, log));
    EXPECT_EQ(server.received("EditOrder").size() - editsBefore, c.edits);
    json orders;
    server.withState([&](backoffice::State& s) { orders = s.salesOrders; });
    ASSERT_EQ(orders.size(), 1u) << orders.dump();
    EXPECT_EQ(quantitiesOf(orders.begin().value()), c.quantities);
  }
  server.stop();
}

// Killed right after lines reached an item list in one go (a big order's duplicate read back
// from its packed rows; a saved order's lines read while another order is stored, which waits),
// started again and saved: every line is there once, with its quantity, and no line of the
// stored order joins the saved one.
TEST(OrderSaveKilled, LinesTakenInOneGoAreAllThereOnceAfterAKill) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-taken-killed");
  ASSERT_FALSE(temp.path().empty());
  json bigQuantities = json::object();
  for (const auto& line : bigCart()) bigQuantities[line["Barcode"].get<std::string>()] = line["Qty"];
  const json saved = json::array({{{"Barcode", "400000000002"}, {"Qty", "4"}, {"Price", "7.00"}},
                                  {{"Barcode", "400000000026"}, {"Qty", "2"}, {"Price", "7.65"}}});
  struct Case {
    const char* phase;
    std::size_t holding;  // orders that end with `quantities`
    json quantities;
  };
  const Case cases[] = {
      {"dup-big", 2, bigQuantities},  // the big order and its duplicate
      {"opened-over-stored", 1, json{{"400000000002", "4"}, {"400000000026", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    server.withState([&](backoffice::State& s) {
      s.salesOrders = json::object();
      s.salesOrders["30001"] = {{"OrderNumber", "30001"}, {"CustomerId", "C1001"}, {"StoreId", "C1001-1"},
                                {"PriceLevel", "1"},      {"Header", json::object()}, {"Items", saved}};
    });
    const fs::path folder = temp.path() / c.phase;
    fs::create_directories(folder);
    const fs::path log = folder / "log.txt";
    const std::string where = std::to_string(server.port()) + " " + folder.string();
    ASSERT_TRUE(killedThenSavedAgain(c.phase, where, log));
    json orders;
    server.withState([&](backoffice::State& s) { orders = s.salesOrders; });
    std::size_t holding = 0;
    for (const auto& [number, order] : orders.items()) holding += quantitiesOf(order) == c.quantities ? 1 : 0;
    EXPECT_EQ(holding, c.holding) << orders.dump().substr(0, 3000);
    // No other order but the one the server held.
    EXPECT_EQ(orders.size(), c.holding + (orders.contains("30001") && quantitiesOf(orders["30001"]) != c.quantities))
        << orders.dump().substr(0, 3000);
  }
  server.stop();
}

TEST(OrderSaveKilled, AtEveryWriteOfTheSaveAndTheClearingTheOrderEndsOnTheServerOnce) {
  // Before and after the guard with the sent values, the server's number, the clearing.
  // The places in two tests (each child start costs a tenth of a second of CPU or more): the
  // save's first places here, the rest to the end of the road below.
  EXPECT_EQ(killAtEveryWrite("save", "again", json{{"400000000002", "2"}, {"400000000014", "1"}}, 0, 5), -1);
}

TEST(OrderSaveKilled, AtEveryLaterWriteOfTheSaveAndTheClearingTheOrderEndsOnTheServerOnce) {
  EXPECT_GE(killAtEveryWrite("save", "again", json{{"400000000002", "2"}, {"400000000014", "1"}}, 5), 6);
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

// A second copy started on the same folder while the first scans ends at once; the first,
// killed afterwards and started again, saves its order once, with every line it showed.
TEST(OrderSaveKilled, ASecondCopyOnTheSameFolderEndsAtOnceAndTheFirstsOrderIsSavedOnce) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder folder("orvo-second-copy");
  ASSERT_FALSE(folder.path().empty());
  const fs::path log = folder.path() / "log.txt";
  const std::string where = std::to_string(server.port()) + " " + folder.path().string();
  const int first = runChild("second -1 " + where, log);
  ASSERT_TRUE(WIFSIGNALED(first) && WTERMSIG(first) == SIGKILL)
      << "status " << first << "\n" << readback::readFile(log).value_or("");
  const int again = runChild("again -1 " + where, log);
  ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0)
      << "status " << again << "\n" << readback::readFile(log).value_or("");
  json orders;
  server.withState([&](backoffice::State& s) { orders = s.salesOrders; });
  ASSERT_EQ(orders.size(), 1u) << orders.dump();
  EXPECT_EQ(quantitiesOf(orders.begin().value()), (json{{"400000000002", "2"}, {"400000000014", "1"}}));
  server.stop();
}

// The clearing after a save could not be written (the disk full) and the user starts a new
// order for another customer: it opens empty, and saved with room it is one order with the
// lines and the customer the user chose, beside the first order, which is not sent again.
TEST(OrderSaveKilled, ANewOrderAfterAClearingThatCouldNotBeWrittenHoldsOnlyWhatTheUserChose) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder folder("orvo-unwritten-clear");
  ASSERT_FALSE(folder.path().empty());
  const fs::path log = folder.path() / "log.txt";
  const std::string where = std::to_string(server.port()) + " " + folder.path().string();
  const int run = runChild("unwritten-clear -1 " + where, log);
  ASSERT_TRUE(WIFEXITED(run) && WEXITSTATUS(run) == 0)
      << "status " << run << "\n" << readback::readFile(log).value_or("");
  json orders;
  server.withState([&](backoffice::State& s) { orders = s.salesOrders; });
  ASSERT_EQ(orders.size(), 2u) << orders.dump();
  std::map<std::string, json> byCustomer;
  for (const auto& [number, order] : orders.items()) byCustomer[order.value("CustomerId", "")] = quantitiesOf(order);
  EXPECT_EQ(byCustomer["C1002"], (json{{"400000000002", "1"}, {"400000000014", "1"}}));
  EXPECT_EQ(byCustomer["C1003"], (json{{"400000000026", "1"}})) << orders.dump();
  server.stop();
}

}  // namespace
}  // namespace orvo
