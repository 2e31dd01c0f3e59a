// The lines kept for the user after OrvoMobile stopped while order 20001's lines were being
// read (the incomplete order's 45 lines in the store, and two lines kept to enter again in
// order 20001), on every road a user takes from the order selector: their alerts say they are
// kept until order 20001 is saved, another saved order is opened or a line is entered in a new
// order, and that is when they go; a tap that only leads towards an order changes nothing,
// and neither does any clearing of the unfinished order on the way (the settings screen's Save,
// a start's check of the Wi-Fi network that saves or loads a network's profile).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/LoginScreens.h"
#include "app/core/LoginViewController.h"
#include "app/core/OrderBackup.h"
#include "app/core/SettingsViewController.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/customers/CustomerViewController.h"
#include "app/customers/StoreViewController.h"
#include "app/orders/KeptLines.h"
#include "app/orders/LoadOrderListViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/AlertPanel.h"
#include "platform/ui/NavigationController.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/home/WaitRanOut.h"
#include "testing/services/ReadFaultVfs.h"

extern char** environ;

namespace orvo {
namespace {

using nlohmann::json;
using test_support::OrderRoadHarness;

// How the alerts say how long the lines of order 20001 are kept.
const std::string kUntil = "kept until you save order 20001, open another saved order or enter a line in a new order";

// `n` lines entered in order 20001 while OrvoMobile stopped, codes from `first` on.
json enteredLines(int n, int first) {
  json lines = json::array();
  for (int i = first; i < first + n; ++i) {
    const std::string number = std::to_string(i);
    lines.push_back({{"Style", "ST" + number},
                     {"Barcode", "4999" + std::string(8 - number.size(), '0') + number},
                     {"Color", "RED"},
                     {"SizeCode", "M"},
                     {"Qty", "1"}});
  }
  return lines;
}

// Another process that holds the order's database, as a program that opens it (a copy, an
// inspection) may: this test program again (`KeptLinesStoreHolder.DISABLED_Hold`), which takes
// SQLite's exclusive lock of the file and keeps it until its input ends.
constexpr const char* kHoldEnv = "ORVO_KEPT_LINES_HOLD";

class StoreHolder {
 public:
  // Started, and holding `database` once it returns true.
  bool hold(const std::filesystem::path& database) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind(std::string(kHoldEnv) + "=", 0) != 0) env.emplace_back(*e);
    env.push_back(std::string(kHoldEnv) + "=" + database.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"/proc/self/exe", "--gtest_filter=KeptLinesStoreHolder.DISABLED_Hold",
                          "--gtest_also_run_disabled_tests", nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (pid_ < 0) return false;
    // Its output is gtest's and, once it holds the file, the word.
    std::string said;
    pollfd wait{fromChild_, POLLIN, 0};
    const auto limit = testhome::waitLimit();
    const auto began = std::chrono::steady_clock::now();
    while (said.find("HELD") == std::string::npos && ::poll(&wait, 1, int(limit.count())) == 1) {
      char buffer[256];
      const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, std::size_t(n));
    }
    if (said.find("HELD") == std::string::npos) {
      ADD_FAILURE() << "another process did not hold " << database << ":\n" << said;
      if (std::chrono::steady_clock::now() - began >= limit)
        testhome::waitRanOut("another process to hold the order's database", limit);
      return false;
    }
    return true;
  }
  // Lets go of it: the process ends.
  void release() {
    if (toChild_ >= 0) ::close(std::exchange(toChild_, -1));
    if (fromChild_ >= 0) ::close(std::exchange(fromChild_, -1));
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(std::exchange(pid_, -1), &status, 0);
    }
  }
  ~StoreHolder() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    release();
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
};

TEST(KeptLinesStoreHolder, DISABLED_Hold) {
  const char* database = std::getenv(kHoldEnv);
  if (!database) GTEST_SKIP() << "run by StoreHolder as a process of its own";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database, &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM sqlite_schema;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  std::printf("HELD\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  sqlite3_close(db);
}

// What the selector says of lines, or an unfinished order, waiting for their back office says
// only what is known: the back office they were entered with and the one in force now (the same
// server may be reached under two addresses, so neither the order nor the server is said to be
// another), and the order's number only when it had one (a duplicate that is not real-time has
// none); an unfinished order is offered, not named again.
TEST(KeptLinesWords, LinesWaitingForTheirBackOfficeAreNamedByWhatIsKnownOnly) {
  struct Case {
    const char* name;
    KeptLines::Waiting waiting;
    const char* here;
    std::string says;
  };
  const Case cases[] = {
      {"an order of a number", {"10.9.9.9:8080", "20001", enteredLines(3, 1)}, "10.1.1.1:8080",
       "The 3 lines entered in order 20001 with the back office at 10.9.9.9:8080 while OrvoMobile stopped are kept on "
       "this device for that back office: OrvoMobile works with the back office at 10.1.1.1:8080 now. They are named "
       "again as before once OrvoMobile works with the back office at 10.9.9.9:8080 again:"},
      {"an order without a number", {"10.9.9.9:8080", "", enteredLines(1, 1)}, "10.1.1.1:8080",
       "The 1 line entered in an order that had no number yet with the back office at 10.9.9.9:8080 while OrvoMobile "
       "stopped is kept on this device for that back office: OrvoMobile works with the back office at 10.1.1.1:8080 "
       "now. It is named again as before once OrvoMobile works with the back office at 10.9.9.9:8080 again:"},
      {"their back office in force, their place taken", {"10.9.9.9:8080", "", enteredLines(2, 1)}, "10.9.9.9:8080",
       "The 2 lines entered in an order that had no number yet while OrvoMobile stopped are kept on this device, and "
       "named again as before once the order stored now is done:"},
      {"an unfinished order of another back office", {"10.9.9.9:8080", "", enteredLines(3, 1), true, "C1002"},
       "10.1.1.1:8080",
       "The unfinished order for customer C1002 (3 lines) entered with the back office at 10.9.9.9:8080 is kept on "
       "this device for that back office: OrvoMobile works with the back office at 10.1.1.1:8080 now. It is offered "
       "once OrvoMobile works with the back office at 10.9.9.9:8080 again:"},
      {"an unfinished order of a number, its back office in force, its place taken",
       {"10.9.9.9:8080", "20001", enteredLines(1, 1), true, "C1002"}, "10.9.9.9:8080",
       "The unfinished order 20001 for customer C1002 (1 line) is kept on this device, and offered once the order "
       "stored now is done:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string says = KeptLines::waitingSays(c.waiting, c.here);
    EXPECT_EQ(says, c.says);
    EXPECT_EQ(says.find("another order"), std::string::npos);
    EXPECT_EQ(says.find("an order of the back office"), std::string::npos);
  }
}

class KeptLinesRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
    // As this version keeps them: naming the back office they were entered with.
    kept["backOffice"] = KeptLines::backOffice();
    // Two saved orders of the customer "maple" finds first (C1002), at its second store.
    t.server.withState([](backoffice::State& s) {
      for (const char* number : {"20001", "20002"})
        s.salesOrders[number] = {
            {"OrderNumber", number},   {"CustomerId", "C1002"},     {"StoreId", "C1002-2"},
            {"PriceLevel", "3"},       {"Header", {{"canceldate", "10/15/2026"}}},
            {"OrderDate", "12/01/2026 10:00:00"}, {"UpdateDate", "12/01/2026 10:00:00"},
            {"Items", json::array({{{"Barcode", "400000000026"}, {"Qty", "4"}, {"Price", "7.00"}},
                                   {{"Barcode", "500000000000"}, {"Qty", "2"}, {"Price", "7.65"}}})}};
    });
  }

  // Back at the login, the store as a start finds it after the kill: the incomplete order's
  // lines and the lines kept to enter again.
  void storeKeptLines() {
    t.app.dismissAlerts();
    t.app.delegate->initFlag();
    t.app.root->dismissViewControllerAnimated(false);
    t.settle();
    t.app.delegate->AutoSaveFuncDataInit(LoginClass::OrderEnd::Ended);
    OrderBackup::standard().attach(incomplete, {{defaults::backupCustomerId, "C1002"},
                                                {defaults::backupStoreId, "C1002-2"},
                                                {defaults::backupOrderNumber, "20001"},
                                                {OrderBackup::kLinesComing, "20001"},
                                                {OrderBackup::kBackOffice, KeptLines::backOffice()}});
    OrderBackup::standard().update({{OrderBackup::kLinesToEnterAgain, kept}});
    OrderBackup::standard().settle();
    OrderBackup::resetStandard();
  }

  // The store as order 20001, opened again and left by Back, leaves it: only the lines kept to
  // enter again in it.
  void storeKeptOnly() {
    storeKeptLines();
    OrderBackup::standard().update({{defaults::backupOrderListArray, nullptr}, {OrderBackup::kLinesComing, nullptr},
                                    {defaults::backupCustomerId, nullptr}, {defaults::backupStoreId, nullptr},
                                    {defaults::backupOrderNumber, nullptr}, {OrderBackup::kBackOffice, nullptr}});
    OrderBackup::standard().settle();
    OrderBackup::resetStandard();
  }

  // The stores this test process opened before keep their connections (and SQLite's locks and
  // shared memory of this process) on the database's files; a new start of the application has
  // none. The files are made anew, byte for byte, as the last start left them, so that nothing
  // of this process holds them.
  static void filesOfANewStart(const std::filesystem::path& database) {
    OrderBackup::standard().settle();
    for (const char* ending : {"", "-wal"}) {
      const std::filesystem::path file = database.string() + ending, copy = file.string() + ".copy";
      if (!std::filesystem::exists(file)) continue;
      std::filesystem::copy_file(file, copy);
      std::filesystem::rename(copy, file);
    }
    std::filesystem::remove(database.string() + "-shm");
  }

  // A start of the application that opens the store from its files, and nothing more.
  static void startOpeningTheStore() {
    OrderBackup::resetStandard();
    (void)OrderBackup::standard().hasLines();
    OrderBackup::standard().settle();
  }

  // The application's launch, as a new process makes it: the settings read back from their
  // file, and the back office in force noted before the login screen can load a network's
  // profile.
  static void launchTheApplication() {
    foundation::UserDefaults::resetStandard();
    OrderBackup::noteBackOfficeAtLaunch();
  }

  // The store opened as a start that cannot read it (the disk reports a read error) opens it:
  // its database is set aside whole.
  void startThatCannotReadTheStore(const std::filesystem::path& database) {
    OrderBackup::standard().settle();
    filesOfANewStart(database);
    disk.set(services::ReadFaultVfs::Fail::Always);
    startOpeningTheStore();
    disk.set(services::ReadFaultVfs::Fail::Never);
  }

  // The message of `messages` that holds `text` ("(none says: <text>)" when none does).
  static std::string said(const std::vector<std::string>& messages, const std::string& text) {
    for (const auto& m : messages)
      if (m.find(text) != std::string::npos) return m;
    return "(none says: " + text + ")";
  }

  // The selector's alerts as it shows, each OK'd in its turn; empty when it says nothing.
  std::vector<std::string> selectorSays() { return t.selectorSays(); }

  // Edit → the customer → its store: the saved orders of that customer and store.
  LoadOrderListViewController* savedOrders(SoSelectorViewController& selector) {
    if (!t.h->tap(selector.editButton())) return nullptr;
    t.settle();
    auto* customers = t.top<CustomerViewController>();
    if (!customers) return nullptr;
    t.h->typeText("maple");
    t.h->pressReturn();
    t.waitForRequests();
    t.h->chooseRow(*customers->tableView(), {0, 0});
    t.settle();
    t.press("OK");  // the customer's discount
    t.waitForRequests();
    auto* stores = t.top<StoreViewController>();
    if (!stores) return nullptr;
    t.h->chooseRow(*stores->tableView(), {0, 1});
    t.waitForRequests();
    return t.top<LoadOrderListViewController>();
  }


  static json storedValues() {
    OrderBackup::Read read = OrderBackup::standard().read();
    EXPECT_TRUE(read.ok()) << read.problem();
    return read.ok() ? std::move(read).values() : json::object();
  }

  foundation::ScopedManualClock clock;
  // The store's disk, under every connection from the start: it reads until told otherwise.
  services::ReadFaultVfs disk{{std::string("/") + OrderBackup::kDbFile, std::string("/") + OrderBackup::kDbFile + "-wal"}};
  OrderRoadHarness t;
  const json incomplete = enteredLines(45, 1);
  json kept = {{"order", "20001"}, {"lines", enteredLines(2, 101)}};
};

TEST_F(KeptLinesRoads, StayOnEveryRoadTowardsAnOrderAndGoWhenAnotherIsOpenedOrGetsALine) {
  // What is kept after a road: both kinds as stored, order 20001's lines all kept to enter
  // again, or nothing.
  enum class After { BothStay, KeptForTheOrder, Gone };
  struct Road {
    const char* name;
    // From the selector, once it named the kept lines; ends on the selector again (false
    // when a step did not come).
    std::function<bool(SoSelectorViewController&)> take;
    After after;
    std::optional<std::size_t> openedLines;  // the lines the item list it opened showed
  };
  // The lines of the item list a road opened, as it opened.
  std::optional<std::size_t> opened;
  const auto openedWith = [&](OrderListViewController* list) {
    if (list) opened = list->orderListArray().size();
    return list;
  };
  const std::vector<Road> roads = {
      {"Edit, then Back from the customer list",
       [&](SoSelectorViewController& selector) {
         if (!t.h->tap(selector.editButton())) return false;
         t.settle();
         if (!t.top<CustomerViewController>() || !t.h->tap(t.h->findLabel("Back"))) return false;
         t.settle();
         return t.top<SoSelectorViewController>() == &selector;
       },
       After::BothStay, std::nullopt},
      {"Edit, the customer, the store and order 20001",
       [&](SoSelectorViewController& selector) {
         auto* saved = savedOrders(selector);
         if (!saved || !t.h->chooseRow(*saved->tableView(), {0, 0})) return false;
         t.waitForRequests();
         auto* list = openedWith(t.top<OrderListViewController>());
         return list && t.leaveToSelector(*list, selector);
       },
       After::KeptForTheOrder, 2},
      {"Edit onto order 20002",
       [&](SoSelectorViewController& selector) {
         auto* saved = savedOrders(selector);
         if (!saved || !t.h->chooseRow(*saved->tableView(), {0, 1})) return false;
         t.waitForRequests();
         auto* list = openedWith(t.top<OrderListViewController>());
         return list && t.leaveToSelector(*list, selector);
       },
       After::Gone, 2},
      {"New, the customer and the store, then Back with no line",
       [&](SoSelectorViewController& selector) {
         auto* list = openedWith(t.newOrderFrom(selector, "maple", {0, 0}, 1));
         return list && t.leaveToSelector(*list, selector);
       },
       After::BothStay, 0},
      {"a line entered in a new order",
       [&](SoSelectorViewController& selector) {
         auto* list = openedWith(t.newOrderFrom(selector, "maple", {0, 0}, 1));
         if (!list) return false;
         t.app.devices->raiseBarcode("400000000002");
         t.waitForRequests();
         if (list->lineCount() != 1u) return false;
         // The new order's first line took the place of the kept lines and of order 20001's
         // values.
         const json stored = storedValues();
         EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()).size(), 1u) << stored.dump();
         EXPECT_FALSE(stored.contains(defaults::backupOrderNumber)) << "the new order taken for order 20001";
         EXPECT_FALSE(stored.contains(OrderBackup::kLinesToEnterAgain));
         return t.leaveToSelector(*list, selector);
       },
       After::Gone, 0},
  };
  const std::string incompleteSays = "It holds only the 45 lines entered meanwhile, " + kUntil + ".";
  const std::string keptSays = "The 2 lines entered in order 20001 while OrvoMobile stopped are " + kUntil + ".";
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    storeKeptLines();
    auto* selector = t.walkToSelector();
    ASSERT_NE(selector, nullptr) << t.h->dump();
    // Both kinds are named, each alert in its turn, and say how long they are kept.
    const std::vector<std::string> before = selectorSays();
    EXPECT_EQ(before, (std::vector<std::string>{said(before, incompleteSays), said(before, keptSays)}));

    opened.reset();
    ASSERT_TRUE(road.take(*selector)) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
    EXPECT_EQ(opened, road.openedLines) << "the lines the item list opened with (kept lines joined?)";

    // The store as a start reads it, and what the selector says when it shows again.
    OrderBackup::standard().settle();
    OrderBackup::resetStandard();
    const json stored = storedValues();
    const json keptNow = stored.value(OrderBackup::kLinesToEnterAgain, json());
    const std::vector<std::string> after = selectorSays();
    switch (road.after) {
      case After::BothStay:
        EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()), incomplete);
        EXPECT_EQ(stored.value(OrderBackup::kLinesComing, json()), json("20001"));
        EXPECT_EQ(stored.value(defaults::backupOrderNumber, json()), json("20001"));
        EXPECT_EQ(keptNow, kept);
        EXPECT_EQ(after, (std::vector<std::string>{said(after, incompleteSays), said(after, keptSays)}));
        break;
      case After::KeptForTheOrder: {
        // Order 20001 opened again: its incomplete lines are kept to enter again after the two.
        json all = kept["lines"];
        for (const auto& line : incomplete) all.push_back(line);
        EXPECT_EQ(keptNow, (json{{"order", "20001"}, {"lines", all}, {"backOffice", KeptLines::backOffice()}}));
        EXPECT_FALSE(stored.contains(defaults::backupOrderListArray)) << stored.dump();
        EXPECT_FALSE(stored.contains(OrderBackup::kLinesComing));
        EXPECT_EQ(after, std::vector<std::string>{
                             said(after, "The 47 lines entered in order 20001 while OrvoMobile stopped are " + kUntil + ".")});
        break;
      }
      case After::Gone:
        EXPECT_TRUE(keptNow.is_null()) << keptNow.dump();
        EXPECT_FALSE(stored.contains(defaults::backupOrderListArray)) << stored.dump();
        EXPECT_FALSE(stored.contains(OrderBackup::kLinesComing));
        EXPECT_TRUE(after.empty()) << ::testing::PrintToString(after);
        break;
    }
    EXPECT_EQ(t.calls("EditOrder") + t.calls("InsertOrder"), 0);
  }
}

// A scan in a new order that enters no line: a code the back office does not know, a look-up
// the back office fails, each also in a real-time order. The scan saves the new order first,
// but no line entered it: both kinds of kept lines stay, as stored and as named. The control:
// a code that enters a line, in either mode, ends them as their alert says.
TEST_F(KeptLinesRoads, AScanInANewOrderThatEntersNoLineKeepsThemAndALineEndsThem) {
  struct Scan {
    const char* name;
    bool realTime;
    const char* code;
    std::optional<backoffice::Fault> fault;
    std::optional<std::string> says;  // the alert the scan ends with
    bool entersALine;
  };
  const Scan scans[] = {
      {"an unknown code", false, "123456789012", std::nullopt, "Item 123456789012 is not found.", false},
      {"a look-up the back office fails", false, "400000000002", backoffice::Fault::serverError(), std::nullopt, false},
      {"an unknown code in a real-time order", true, "123456789012", std::nullopt, "Item 123456789012 is not found.",
       false},
      {"a look-up the back office fails in a real-time order", true, "400000000002", backoffice::Fault::serverError(),
       std::nullopt, false},
      {"a code that enters a line", false, "400000000002", std::nullopt, std::nullopt, true},
      {"a code that enters a line in a real-time order", true, "400000000002", std::nullopt, std::nullopt, true},
  };
  const std::string incompleteSays = "It holds only the 45 lines entered meanwhile, " + kUntil + ".";
  const std::string keptSays = "The 2 lines entered in order 20001 while OrvoMobile stopped are " + kUntil + ".";
  for (const Scan& scan : scans) {
    SCOPED_TRACE(scan.name);
    ASSERT_TRUE(t.defaults().setBool("RealtimeSoStatus", scan.realTime).inForce());
    storeKeptLines();
    auto* selector = t.walkToSelector();
    ASSERT_NE(selector, nullptr) << t.h->dump();
    EXPECT_EQ(selectorSays().size(), 2u);
    auto* list = t.newOrderFrom(*selector, "maple", {0, 0}, 1);
    ASSERT_NE(list, nullptr) << t.h->dump();
    if (scan.fault) t.server.setFault("GetPrice", *scan.fault);
    t.app.devices->raiseBarcode(scan.code);
    t.waitForRequests();
    t.server.setFault("GetPrice", backoffice::Fault());
    EXPECT_EQ(list->lineCount(), scan.entersALine ? 1u : 0u);
    const std::vector<std::string> told = t.alertMessages();
    if (scan.says) {
      EXPECT_EQ(told, std::vector<std::string>{*scan.says});
    }
    if (!scan.entersALine) {
      EXPECT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    }
    // The scan's answer said, the user leaves the new order: Back, and Yes to leaving it (in
    // either mode's words).
    for (int i = 0; i < 3 && !t.alertMessages().empty(); ++i) {
      t.press(t.app.alerts().back().buttons.at(0));
      t.waitForRequests();
    }
    if (t.h->isReachable(list->nextBarButtonItem()->barView())) t.h->tapBarItem(list->nextBarButtonItem());
    t.waitForRequests();
    ASSERT_TRUE(t.h->tapBarItem(list->backBarButtonItem())) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
    t.settle();
    ASSERT_EQ(t.alertMessages().size(), 1u);
    EXPECT_EQ(t.alertMessages()[0].rfind("Are you sure you want to leave this page?", 0), 0u) << t.alertMessages()[0];
    ASSERT_TRUE(t.press("Yes"));
    t.waitForRequests();
    for (int screens = 0; screens < 4 && t.top<SoSelectorViewController>() != selector; ++screens) {
      if (!t.h->tap(t.h->findLabel("Back"))) break;
      t.settle();
    }
    ASSERT_EQ(t.top<SoSelectorViewController>(), selector) << t.h->dump();

    OrderBackup::standard().settle();
    OrderBackup::resetStandard();
    const json stored = storedValues();
    const std::vector<std::string> after = selectorSays();
    if (scan.entersALine) {
      EXPECT_TRUE(stored.value(OrderBackup::kLinesToEnterAgain, json()).is_null()) << stored.dump();
      EXPECT_FALSE(stored.contains(OrderBackup::kLinesComing)) << stored.dump();
      EXPECT_TRUE(after.empty()) << ::testing::PrintToString(after);
      continue;
    }
    EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()), incomplete);
    EXPECT_EQ(stored.value(OrderBackup::kLinesComing, json()), json("20001"));
    EXPECT_EQ(stored.value(defaults::backupOrderNumber, json()), json("20001"));
    EXPECT_EQ(stored.value(defaults::backupCustomerId, json()), json("C1002"));
    EXPECT_EQ(stored.value(OrderBackup::kLinesToEnterAgain, json()), kept);
    EXPECT_EQ(after, (std::vector<std::string>{said(after, incompleteSays), said(after, keptSays)}));
  }
  EXPECT_EQ(t.calls("EditOrder") + t.calls("InsertOrder"), 0);
}

// Order 20001 chosen from its customer's saved orders while the store cannot be read (the disk
// reports a read error): its incomplete lines cannot be kept aside to enter again, so the
// order does not open and the user is told why; nothing is lost, and once the disk reads, the
// same choice opens the order with every line kept.
TEST_F(KeptLinesRoads, TheirOrderChosenWhileTheyCannotBeReadIsNotOpenedAndNothingIsLost) {
  ASSERT_TRUE(disk.registered());
  storeKeptLines();
  auto* selector = t.walkToSelector();
  ASSERT_NE(selector, nullptr) << t.h->dump();
  EXPECT_EQ(selectorSays().size(), 2u);
  auto* saved = savedOrders(*selector);
  ASSERT_NE(saved, nullptr) << t.h->dump();
  disk.set(services::ReadFaultVfs::Fail::Always);
  ASSERT_TRUE(t.h->chooseRow(*saved->tableView(), {0, 0}));
  t.settle();
  const std::vector<std::string> told = t.alertMessages();
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  EXPECT_EQ(told[0].rfind("Order 20001 is not opened: the lines kept for it cannot be read now. ", 0), 0u) << told[0];
  EXPECT_NE(told[0].find("the device's storage reported a read error"), std::string::npos) << told[0];
  EXPECT_EQ(t.top<LoadOrderListViewController>(), saved) << "an item list opened over the kept lines";
  ASSERT_TRUE(t.press("OK"));
  disk.set(services::ReadFaultVfs::Fail::Never);
  OrderBackup::standard().settle();
  const json stored = storedValues();
  EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()), incomplete);
  EXPECT_EQ(stored.value(OrderBackup::kLinesComing, json()), json("20001"));
  EXPECT_EQ(stored.value(OrderBackup::kLinesToEnterAgain, json()), kept);

  ASSERT_TRUE(t.h->chooseRow(*saved->tableView(), {0, 0}));
  t.waitForRequests();
  auto* list = t.top<OrderListViewController>();
  ASSERT_NE(list, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(list->orderListArray().size(), 2u);
  const json keptNow = OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain);
  EXPECT_EQ(keptNow.value("lines", json()).size(), 47u) << keptNow.dump();
}

// Order 20001's item list opened by a road that settled nothing on the way (pushed with the
// order's number, as a road added later might): the item list settles the kept lines itself
// as it opens: the incomplete lines are kept aside to enter again and the order opens with
// its own lines; when they cannot be read, it says why and goes back, and nothing is lost.
TEST_F(KeptLinesRoads, AnItemListOpenedOnTheirOrderByAnyRoadKeepsThemAside) {
  ASSERT_TRUE(disk.registered());
  for (bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "the store reads" : "the store cannot be read");
    storeKeptLines();
    auto* selector = t.walkToSelector();
    ASSERT_NE(selector, nullptr) << t.h->dump();
    EXPECT_EQ(selectorSays().size(), 2u);
    disk.set(reads ? services::ReadFaultVfs::Fail::Never : services::ReadFaultVfs::Fail::Always);
    t.app.delegate->globalSO().orderNumber = "20001";
    selector->navigationController()->pushViewController(makeScreen("OrderListView"), false);
    t.waitForRequests();
    if (reads) {
      auto* list = t.top<OrderListViewController>();
      ASSERT_NE(list, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
      EXPECT_EQ(list->orderListArray().size(), 2u) << "kept lines joined the order";
      const json keptNow = OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain);
      EXPECT_EQ(keptNow.value("lines", json()).size(), 47u) << keptNow.dump();
      EXPECT_FALSE(KeptLines::incompleteStored(OrderBackup::standard()));
      continue;
    }
    const std::vector<std::string> told = t.alertMessages();
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("the device's storage reported a read error"), std::string::npos) << told[0];
    disk.set(services::ReadFaultVfs::Fail::Never);
    ASSERT_TRUE(t.press("OK"));
    EXPECT_EQ(t.top<SoSelectorViewController>(), selector);
    OrderBackup::standard().settle();
    const json stored = storedValues();
    EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()), incomplete);
    EXPECT_EQ(stored.value(OrderBackup::kLinesComing, json()), json("20001"));
    EXPECT_EQ(stored.value(OrderBackup::kLinesToEnterAgain, json()), kept);
  }
}

// The store holding only lines kept for the user: the lines kept to enter again (their order
// opened again and left by Back), or lines waiting for another back office. Through one start
// that cannot use its database (a read error, another process holding it, a full storage),
// which sets the database aside, they are the user's still: the starts without a fault after
// it find them there, take them up and name them at the selector as before.
TEST_F(KeptLinesRoads, LinesKeptForTheUserAloneOutliveAStartThatCannotUseTheStore) {
  ASSERT_TRUE(disk.registered());
  const std::filesystem::path database = OrderBackup::standard().dir() / OrderBackup::kDbFolder / OrderBackup::kDbFile;
  StoreHolder holder;
  rlimit unlimited{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  struct Fault {
    const char* name;
    std::function<void()> begin, end;
  };
  const Fault readError{"a read error", [&] { disk.set(services::ReadFaultVfs::Fail::Always); },
                        [&] { disk.set(services::ReadFaultVfs::Fail::Never); }};
  const Fault faults[] = {
      readError,
      {"another process holding the database", [&] { ASSERT_TRUE(holder.hold(database)); },
       [&] { holder.release(); }},
      {"a full storage",
       [&] {
         ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
         rlimit full = unlimited;
         full.rlim_cur = 0;
         ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
       },
       [&] {
         ::setrlimit(RLIMIT_FSIZE, &unlimited);
         ::signal(SIGXFSZ, SIG_DFL);
       }},
  };
  const std::string keptSays = "The 2 lines entered in order 20001 while OrvoMobile stopped are " + kUntil + ".";
  const std::string elsewhere = "10.9.9.9:8080";
  json keptThere = kept;
  keptThere["backOffice"] = elsewhere;
  const json waiting = json::array({{{"backOffice", elsewhere}, {"values", {{OrderBackup::kLinesToEnterAgain, keptThere}}}}});
  const std::string waitingSays = "The 2 lines entered in order 20001 with the back office at " + elsewhere +
                                  " while OrvoMobile stopped are kept on this device for that back office";
  struct Alone {
    const char* name;
    json values;  // all the store holds
    std::string says;
    std::vector<const Fault*> faults;
  };
  const Alone stores[] = {
      {"lines kept to enter again", {{OrderBackup::kLinesToEnterAgain, kept}}, keptSays,
       {&faults[0], &faults[1], &faults[2]}},
      {"lines waiting for their back office", {{OrderBackup::kLinesWaiting, waiting}}, waitingSays, {&readError}},
  };
  for (const Alone& alone : stores)
    for (const Fault* fault : alone.faults) {
      SCOPED_TRACE(std::string(alone.name) + " through " + fault->name);
      storeKeptOnly();
      OrderBackup::standard().update({{OrderBackup::kLinesToEnterAgain, nullptr}});
      OrderBackup::standard().update(alone.values);
      ASSERT_EQ(storedValues(), alone.values);
      filesOfANewStart(database);
      fault->begin();
      startOpeningTheStore();
      const std::string faultSaid = OrderBackup::standard().readProblem();
      fault->end();
      for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start) + " after the fault's: " + faultSaid);
        t.app.dismissAlerts();
        t.app.root->dismissViewControllerAnimated(false);
        t.settle();
        startOpeningTheStore();
        auto* selector = t.walkToSelector();
        ASSERT_NE(selector, nullptr) << t.h->dump();
        const std::vector<std::string> named = selectorSays();
        EXPECT_EQ(named, std::vector<std::string>{said(named, alone.says)}) << OrderBackup::standard().readProblem();
        const json stored = storedValues();
        for (const auto& [key, value] : alone.values.items()) EXPECT_EQ(stored.value(key, json()), value) << key;
      }
    }
}

// One row of the store that cannot be read (its text cut: a line of the unfinished order, its
// memo, the lines kept to enter again) costs that row alone. The start names it; the selector
// names the lines kept for the user that can be read (kept to enter again in order 20001, and
// the line waiting for another back office) and offers the order, and Yes opens it with every
// line that can be read.
TEST_F(KeptLinesRoads, AStoreWithARowThatCannotBeReadOffersAndNamesTheRest) {
  const std::filesystem::path database = OrderBackup::standard().dir() / OrderBackup::kDbFolder / OrderBackup::kDbFile;
  const std::string elsewhere = "10.9.9.9:8080";
  const json waiting = json::array(
      {{{"backOffice", elsewhere},
        {"values", {{OrderBackup::kLinesToEnterAgain,
                     {{"order", "30001"}, {"lines", enteredLines(1, 201)}, {"backOffice", elsewhere}}}}}}});
  const std::string keptSays = "The 2 lines entered in order 20001 while OrvoMobile stopped are " + kUntil + ".";
  const std::string waitingSays = "The 1 line entered in order 30001 with the back office at " + elsewhere +
                                  " while OrvoMobile stopped is kept on this device for that back office";
  const std::string offer = "Do you want to load previous order list?";
  struct Cut {
    const char* name;
    const char* sql;
    std::string named;  // what the start says of it
    std::size_t lines;  // the lines the order opens with
    bool keptNamed;     // the lines kept to enter again named
  };
  const Cut cuts[] = {
      {"a line of the order", "UPDATE lines SET line = substr(line, 1, 12) WHERE ord = (SELECT ord FROM lines ORDER BY ord LIMIT 1 OFFSET 2)",
       "line 3 of the order cannot be read. The rest of it is taken up: its order (4 lines) is offered on its own", 4,
       true},
      {"the order's memo", "UPDATE head SET value = substr(value, 1, 4) WHERE key = 'backupSOmemo'",
       "the order's memo cannot be read. The rest of it is taken up: its order (5 lines) is offered on its own, "
       "without the order's memo",
       5, true},
      {"the lines kept to enter again", "UPDATE head SET value = substr(value, 1, 9) WHERE key = 'backupLinesToEnterAgain'",
       "the lines kept to enter again in an order cannot be read. The rest of it is taken up: its order (5 lines) is "
       "offered on its own",
       5, false},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    t.app.dismissAlerts();
    t.app.delegate->initFlag();
    t.app.root->dismissViewControllerAnimated(false);
    t.settle();
    t.app.delegate->AutoSaveFuncDataInit(LoginClass::OrderEnd::Ended);
    OrderBackup::standard().attach(test_support::cartOfLines(5), {{defaults::backupCustomerId, "C1002"},
                                                                 {defaults::backupStoreId, "C1002-2"},
                                                                 {defaults::backupSOmemo, "ring first"},
                                                                 {OrderBackup::kBackOffice, KeptLines::backOffice()},
                                                                 {OrderBackup::kLinesToEnterAgain, kept},
                                                                 {OrderBackup::kLinesWaiting, waiting}});
    OrderBackup::standard().settle();
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, cut.sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      EXPECT_EQ(sqlite3_changes(db), 1);
      sqlite3_close(db);
    }
    filesOfANewStart(database);
    startOpeningTheStore();
    const std::string told = OrderBackup::standard().readProblem();
    EXPECT_NE(told.find("is damaged in part: rows of it cannot be read. It is kept in "), std::string::npos) << told;
    EXPECT_NE(told.find(" as it is. In it, " + cut.named), std::string::npos) << told;

    auto* selector = t.walkToSelector();
    ASSERT_NE(selector, nullptr) << t.h->dump();
    const std::vector<std::string> named = selectorSays();
    std::vector<std::string> expected;
    if (cut.keptNamed) expected.push_back(said(named, keptSays));
    expected.push_back(said(named, waitingSays));
    expected.push_back(offer);
    EXPECT_EQ(named, expected);
    ASSERT_TRUE(t.press("Yes"));
    ASSERT_TRUE(t.app.runUntil([&] { return t.top<OrderListViewController>() != nullptr; }, "the order's item list"));
    t.waitForRequests();
    auto* list = t.top<OrderListViewController>();
    ASSERT_NE(list, nullptr) << t.h->dump();
    EXPECT_EQ(list->lineCount(), cut.lines);
    EXPECT_EQ(t.app.delegate->globalSO().customerID, "C1002");
  }
  EXPECT_EQ(t.calls("EditOrder") + t.calls("InsertOrder"), 0);
}

// The item list's own order, its lines still being read from the back office when a line was
// scanned (stored as not the whole order): when the read fails and the screen leaves its order,
// the order goes with it. It is this screen's, not lines kept for the user (those an ended
// process left stay through the same clearing), and nothing is named at the selector after.
TEST_F(KeptLinesRoads, AnOrderLeftByItsOwnScreenWhileItsLinesAreReadGoesWithIt) {
  auto* selector = t.walkToSelector();
  ASSERT_NE(selector, nullptr) << t.h->dump();
  EXPECT_TRUE(selectorSays().empty());
  auto* saved = savedOrders(*selector);
  ASSERT_NE(saved, nullptr) << t.h->dump();
  t.server.setFault("GetPrevOrderList", backoffice::Fault::held());
  ASSERT_TRUE(t.h->chooseRow(*saved->tableView(), {0, 0}));
  t.settle();
  ASSERT_NE(t.top<OrderListViewController>(), nullptr) << t.h->dump();
  ASSERT_TRUE(t.app.runUntil([&] { return t.server.heldCount() > 0; }, "order 20001's lines to be asked for"));
  t.app.devices->raiseBarcode("400000000002");
  ASSERT_TRUE(t.app.runUntil([&] { return OrderBackup::standard().holdsIncompleteOrder(); },
                             "the scanned line to be stored as part of order 20001"));
  ASSERT_TRUE(t.outwaitHeld(std::chrono::seconds(61)));
  // Each request in flight says it timed out (the order's lines, and the scanned line's price,
  // which waits behind them at the back office): the first OK leaves the order and its
  // screen, the other prompt's answer goes with that screen.
  ASSERT_FALSE(t.alertMessages().empty());
  for (int i = 0; i < 3 && !t.alertMessages().empty(); ++i) {
    EXPECT_EQ(t.alertMessages().back(), "The request timed out.\nPlease try it again.");
    ASSERT_TRUE(t.press("OK"));
  }
  t.server.setFault("GetPrevOrderList", backoffice::Fault());
  t.server.releaseHeld();
  OrderBackup::standard().settle();
  OrderBackup::resetStandard();
  const json stored = storedValues();
  EXPECT_FALSE(stored.contains(defaults::backupOrderListArray)) << stored.dump();
  EXPECT_FALSE(stored.contains(OrderBackup::kLinesComing)) << stored.dump();
  for (int screens = 0; screens < 4 && t.top<SoSelectorViewController>() != selector; ++screens) {
    if (!t.h->tap(t.h->findLabel("Back"))) break;
    t.settle();
  }
  ASSERT_EQ(t.top<SoSelectorViewController>(), selector) << t.h->dump();
  EXPECT_TRUE(selectorSays().empty());
}

// ----- Through the clearings of the settings and the Wi-Fi networks' profiles

// The same device from its login screen: each start checks the Wi-Fi network (saving or
// loading a network's profile, which clears the unfinished order), the settings screen saves
// (which clears it too), and the user logs in to the order selector.
class KeptLinesThroughClearings : public KeptLinesRoads {
 protected:
  void SetUp() override {
    KeptLinesRoads::SetUp();
    // The launch's navigation stays, under the stand-in login screen it holds.
    launched = t.app.delegate->navigationController;
    registerLoginScreens();
    t.app.fresh.network->setWifi(kShopA);
  }

  // A start of the application on its login screen, the store read again from its files (unless
  // the caller opened it for this start, `openStore` false): the login screen checks the network
  // as it loads. Its message, if it shows one, is answered.
  std::vector<std::string> startOnLogin(bool openStore = true) {
    t.app.dismissAlerts();
    t.app.delegate->initFlag();
    if (auto root = t.app.delegate->window->rootViewController()) root->dismissViewControllerAnimated(false);
    t.settle();
    OrderBackup::standard().settle();
    if (openStore) OrderBackup::resetStandard();
    login = std::make_shared<LoginViewController>();
    t.app.delegate->navigationController = std::make_shared<ui::NavigationController>(login);
    t.app.delegate->window->setRootViewController(t.app.delegate->navigationController);
    t.settle();
    std::vector<std::string> said = t.alertMessages();
    if (!said.empty()) t.press("OK");
    return said;
  }

  // The login screen's settings, behind their lock, and their Save: what it says.
  std::vector<std::string> saveSettings() {
    if (!t.h->tap(t.h->findLabel("Settings"))) return {"(no settings button)"};
    t.h->typeText("q73");
    t.press("OK");
    if (!t.top<SettingsViewController>() || !t.h->tap(t.h->findLabel("Save"))) return {"(no settings screen)"};
    t.settle();
    std::vector<std::string> said = t.alertMessages();
    t.press("OK");  // back to the login screen
    return said;
  }

  // The login as "demo", the order type screen and its sales order row: the order selector.
  SoSelectorViewController* logInToSelector() {
    // The user name of the last login fills its field.
    auto* user = login->usernameTextField();
    if (t.topScreen() != login.get() || !user || !t.h->type(user, user->text() == "demo" ? "" : "demo")) return nullptr;
    t.h->pressReturn();
    t.h->typeText("demo");
    t.h->pressReturn();
    t.waitForRequests();
    auto* types = t.top<SoOrderTypeViewController>();
    if (!types) return nullptr;
    t.h->chooseRow(*types->tableView(), {0, 1});
    t.settle();
    return t.top<SoSelectorViewController>();
  }

  // The store, as a start reads it, holds the lines kept for the user as they were stored.
  void expectKept(const std::string& after) {
    SCOPED_TRACE(after);
    OrderBackup::standard().settle();
    OrderBackup::resetStandard();
    const json stored = storedValues();
    EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()), incomplete) << "the incomplete order's lines";
    EXPECT_EQ(stored.value(OrderBackup::kLinesComing, json()), json("20001"));
    EXPECT_EQ(stored.value(defaults::backupOrderNumber, json()), json("20001"));
    EXPECT_EQ(stored.value(defaults::backupCustomerId, json()), json("C1002"));
    EXPECT_EQ(stored.value(OrderBackup::kLinesToEnterAgain, json()), kept) << "the lines kept to enter again";
  }

  // The selector names both kinds, each alert in its turn, as it named them before.
  void expectNamed(SoSelectorViewController* selector) {
    ASSERT_NE(selector, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
    const std::vector<std::string> named = selectorSays();
    EXPECT_EQ(named, (std::vector<std::string>{said(named, incompleteSays), said(named, keptSays)}));
  }

  static inline const system_info::WifiNetwork kShopA{"Shop A", "aa:aa:aa:aa:aa:01"};
  static inline const system_info::WifiNetwork kShopB{"Shop B", "bb:bb:bb:bb:bb:02"};
  const std::string incompleteSays = "It holds only the 45 lines entered meanwhile, " + kUntil + ".";
  const std::string keptSays = "The 2 lines entered in order 20001 while OrvoMobile stopped are " + kUntil + ".";
  std::shared_ptr<LoginViewController> login;
  std::shared_ptr<ui::NavigationController> launched;
};

// Every clearing of the unfinished order that neither saves nor opens an order, one after the
// other on the same device, the lines kept for the user stored as a start finds them before
// each: the first start on a Wi-Fi network (the first profile saved), the settings screen's
// Save, a start on a network that has no profile (one saved for it) and a start back on a
// network whose profile (for the same server) is loaded. Each clears (the profiles are saved
// and loaded, the messages said), and after each the incomplete order's 45 lines and the
// lines kept to enter again are stored as they were and named at the selector as before.
TEST_F(KeptLinesThroughClearings, StayThroughTheSettingsSaveAndEveryNetworksProfile) {
  auto& d = t.defaults();
  const auto profileOf = [&](const system_info::WifiNetwork& network) {
    return d.dictionaryForKey("SettingsByBSSID").value_or(json::object()).contains(*network.bssid);
  };
  struct Clearing {
    const char* name;
    std::function<void()> clear;
  };
  const Clearing clearings[] = {
      {"the first start on a Wi-Fi network",
       [&] {
         ASSERT_TRUE(d.objectForKey("SettingsByBSSID").is_null());
         EXPECT_TRUE(startOnLogin().empty()) << "a first profile is saved without a word";
         EXPECT_TRUE(profileOf(kShopA));
       }},
      {"the settings screen's Save",
       [&] {
         EXPECT_TRUE(startOnLogin().empty());
         EXPECT_EQ(saveSettings(), std::vector<std::string>{"Settings have been saved successfully."});
       }},
      {"a start on a network without a profile",
       [&] {
         t.app.fresh.network->setWifi(kShopB);
         EXPECT_EQ(startOnLogin(), std::vector<std::string>{"Your iPod has been connected to new Wifi.\nPlease check "
                                                            "your OrvoMobile settings before login."});
         EXPECT_TRUE(profileOf(kShopB));
       }},
      {"a start back on a network whose profile is loaded",
       [&] {
         t.app.fresh.network->setWifi(kShopA);
         EXPECT_EQ(startOnLogin(), std::vector<std::string>{"Your Wifi connection has been changed.\n Previous "
                                                            "Settings has been automatically loaded. Please check "
                                                            "your OrvoMobile setting before login."});
         EXPECT_EQ(d.stringForKey("serverPort"), std::to_string(t.server.port())) << "the same server";
       }},
  };
  for (const Clearing& clearing : clearings) {
    SCOPED_TRACE(clearing.name);
    // Back at the login screen, the store as a start finds it after the kill.
    if (auto root = t.app.delegate->window->rootViewController()) root->dismissViewControllerAnimated(false);
    storeKeptLines();
    clearing.clear();
    expectKept(clearing.name);
    expectNamed(logInToSelector());
  }
  EXPECT_EQ(t.calls("EditOrder") + t.calls("InsertOrder"), 0);
}

// The lines kept for the user name their back office. A start on another network whose profile
// names another back office, which has an order 20001 of its own: the selector names them as
// the first back office's, kept for it, never as lines to enter in this one's order 20001; that
// order opened there opens with its own lines alone, and a line entered in a new order there
// takes nothing of them. Back on the first network (its profile loaded), they are in their
// places again and named as before. The same holds for the lines an earlier version kept, which
// name no back office: they are the first back office's, in force when this version first
// opened the store, never the one in force later.
TEST_F(KeptLinesThroughClearings, WaitForTheirBackOfficeWhileANetworksProfileNamesAnother) {
  backoffice::BackOfficeServer other;
  ASSERT_TRUE(other.start());
  other.withState([](backoffice::State& s) {
    s.salesOrders["20001"] = {{"OrderNumber", "20001"},   {"CustomerId", "C1002"},     {"StoreId", "C1002-2"},
                              {"PriceLevel", "3"},       {"Header", {{"canceldate", "10/15/2026"}}},
                              {"OrderDate", "12/02/2026 10:00:00"}, {"UpdateDate", "12/02/2026 10:00:00"},
                              {"Items", json::array({{{"Barcode", "400000000002"}, {"Qty", "9"}, {"Price", "7.00"}}})}};
  });
  auto& d = t.defaults();
  const std::string first = "127.0.0.1:" + std::to_string(t.server.port());
  const std::string second = "127.0.0.1:" + std::to_string(other.port());
  EXPECT_TRUE(startOnLogin().empty()) << "the first network's profile saved";
  // The second network's profile, saved there before: the same settings, the other back office.
  json profiles = d.dictionaryForKey("SettingsByBSSID").value_or(json::object());
  ASSERT_TRUE(profiles.contains(*kShopA.bssid));
  profiles[*kShopB.bssid] = profiles[*kShopA.bssid];
  profiles[*kShopB.bssid]["serverPort"] = std::to_string(other.port());
  ASSERT_TRUE(d.setObject("SettingsByBSSID", profiles).inForce());
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "as the earlier version kept them" : "as this version keeps them");
    if (auto root = t.app.delegate->window->rootViewController()) root->dismissViewControllerAnimated(false);
    // What the first back office's order 20001 left, as this version stores it.
    storeKeptLines();
    json keptHere = kept;
    keptHere["backOffice"] = first;
    OrderBackup::standard().update({{OrderBackup::kBackOffice, first}, {OrderBackup::kLinesToEnterAgain, keptHere}});
    OrderBackup::standard().settle();
    if (earlier) {
      // As the earlier version kept them, naming no back office, with the application launched
      // on the first network (as it launched here, its settings as the earlier version left
      // them). This version's first opening of the store comes once the second back office is
      // in force (a start on the second network loads its profile before the store opens): they
      // are the first's all the same.
      json unnamed = keptHere;
      unnamed.erase("backOffice");
      OrderBackup::standard().update({{OrderBackup::kBackOffice, nullptr}, {OrderBackup::kLinesToEnterAgain, unnamed}});
      OrderBackup::standard().settle();
      const auto port = d.stringForKey("serverPort");
      ASSERT_TRUE(d.setString("serverPort", std::to_string(other.port())).inForce());
      OrderBackup::resetStandard();
      const json stored = storedValues();
      EXPECT_EQ(stored.value(OrderBackup::kBackOffice, json()), first) << stored.dump();
      EXPECT_EQ(stored.value(OrderBackup::kLinesToEnterAgain, json()), keptHere) << stored.dump();
      ASSERT_TRUE(d.setString("serverPort", port.value_or("")).inForce());
    }

    const std::string loaded = "Your Wifi connection has been changed.\n Previous Settings has been automatically "
                               "loaded. Please check your OrvoMobile setting before login.";
    t.app.fresh.network->setWifi(kShopB);
    EXPECT_EQ(startOnLogin(), std::vector<std::string>{loaded});
    ASSERT_EQ(KeptLines::backOffice(), second);
    auto* selector = logInToSelector();
    ASSERT_NE(selector, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
    const auto waitingSays = [&](std::size_t n) {
      return "The " + std::to_string(n) + " lines entered in order 20001 with the back office at " + first +
             " while OrvoMobile stopped are kept on this device for that back office: OrvoMobile works with the back "
             "office at " + second + " now. They are named again as before once OrvoMobile works with the back office at " +
             first + " again:";
    };
    const std::vector<std::string> named = selectorSays();
    EXPECT_EQ(named, (std::vector<std::string>{said(named, waitingSays(45)), said(named, waitingSays(2))}));
    json stored = storedValues();
    EXPECT_FALSE(stored.contains(defaults::backupOrderListArray)) << stored.dump();
    EXPECT_FALSE(stored.contains(OrderBackup::kLinesToEnterAgain)) << stored.dump();
    const json waiting = stored.value(OrderBackup::kLinesWaiting, json());
    ASSERT_EQ(waiting.size(), 2u) << stored.dump();

    // Its order 20001, opened there: its own line alone, nothing of them moved into it.
    auto* saved = savedOrders(*selector);
    ASSERT_NE(saved, nullptr) << t.h->dump();
    ASSERT_TRUE(t.h->chooseRow(*saved->tableView(), {0, 0}));
    t.waitForRequests();
    auto* list = t.top<OrderListViewController>();
    ASSERT_NE(list, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
    EXPECT_EQ(list->orderListArray().size(), 1u);
    EXPECT_TRUE(OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain).is_null());
    ASSERT_TRUE(t.leaveToSelector(*list, *selector));
    EXPECT_EQ(selectorSays().size(), 2u) << "named again as the selector shows again";
    // A line entered in a new order there.
    list = t.newOrderFrom(*selector, "maple", {0, 0}, 1);
    ASSERT_NE(list, nullptr) << t.h->dump();
    t.app.devices->raiseBarcode("400000000002");
    t.waitForRequests();
    EXPECT_EQ(list->lineCount(), 1u);
    ASSERT_TRUE(t.leaveToSelector(*list, *selector));
    EXPECT_EQ(selectorSays().size(), 2u);
    OrderBackup::standard().settle();
    OrderBackup::resetStandard();
    stored = storedValues();
    EXPECT_EQ(stored.value(OrderBackup::kLinesWaiting, json()), waiting) << stored.dump();

    // Back on the first network: its back office, and the lines in their places.
    t.app.fresh.network->setWifi(kShopA);
    EXPECT_EQ(startOnLogin(), std::vector<std::string>{loaded});
    ASSERT_EQ(KeptLines::backOffice(), first);
    expectNamed(logInToSelector());
    stored = storedValues();
    EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()), incomplete);
    EXPECT_EQ(stored.value(OrderBackup::kLinesComing, json()), json("20001"));
    EXPECT_EQ(stored.value(defaults::backupCustomerId, json()), json("C1002"));
    EXPECT_EQ(stored.value(OrderBackup::kLinesToEnterAgain, json()), keptHere);
    EXPECT_FALSE(stored.contains(OrderBackup::kLinesWaiting)) << stored.dump();
  }
  EXPECT_EQ(other.receivedCount("EditOrder") + other.receivedCount("InsertOrder"), 0u);
  EXPECT_EQ(t.calls("EditOrder") + t.calls("InsertOrder"), 0);
  other.stop();
}

// ----- A kept store through the starts: set aside at one, taken up at a later one

// An unfinished order of the first back office (3 lines for customer C1002), in a store that a
// start with a read error sets aside. The login of that start, on a network whose profile names
// another back office, loads it (its clearing reaches the store in use, not the one set aside).
// The next start takes the kept store up with the other back office in force: the order is not
// offered there, it waits for its own, and the selector says so, naming its lines. Back on the
// first network, with its back office, it is offered, and Yes opens it with its 3 lines.
TEST_F(KeptLinesThroughClearings, AKeptStoresOrderWaitsForItsBackOfficeAndIsOfferedThere) {
  ASSERT_TRUE(disk.registered());
  backoffice::BackOfficeServer other;
  ASSERT_TRUE(other.start());
  const std::string first = "127.0.0.1:" + std::to_string(t.server.port());
  const std::string second = "127.0.0.1:" + std::to_string(other.port());
  EXPECT_TRUE(startOnLogin().empty()) << "the first network's profile saved";
  json profiles = t.defaults().dictionaryForKey("SettingsByBSSID").value_or(json::object());
  profiles[*kShopB.bssid] = profiles[*kShopA.bssid];
  profiles[*kShopB.bssid]["serverPort"] = std::to_string(other.port());
  ASSERT_TRUE(t.defaults().setObject("SettingsByBSSID", profiles).inForce());
  const std::filesystem::path database = OrderBackup::standard().dir() / OrderBackup::kDbFolder / OrderBackup::kDbFile;

  // The unfinished order, as the item list stores it with the first back office.
  t.app.dismissAlerts();
  t.app.delegate->AutoSaveFuncDataInit(LoginClass::OrderEnd::Ended);
  const json lines = test_support::cartOfLines(3);
  OrderBackup::standard().attach(lines, {{defaults::backupCustomerId, "C1002"},
                                         {defaults::backupStoreId, "C1002-2"},
                                         {OrderBackup::kBackOffice, first}});
  launchTheApplication();
  startThatCannotReadTheStore(database);
  ASSERT_NE(OrderBackup::standard().readProblem().find("could not be read"), std::string::npos)
      << OrderBackup::standard().readProblem();
  t.app.fresh.network->setWifi(kShopB);
  const std::string loaded = "Your Wifi connection has been changed.\n Previous Settings has been automatically "
                             "loaded. Please check your OrvoMobile setting before login.";
  EXPECT_EQ(startOnLogin(/*openStore=*/false), std::vector<std::string>{loaded});

  // The next start, the second back office in force: taken up, it waits for the first.
  launchTheApplication();
  ASSERT_EQ(KeptLines::backOffice(), second);
  EXPECT_TRUE(startOnLogin().empty());
  const std::string told = OrderBackup::standard().readProblem();
  EXPECT_NE(told.find("its order (3 lines) is kept for the back office at " + first +
                      ", and offered once OrvoMobile works with that back office again"),
            std::string::npos)
      << told;
  auto* selector = logInToSelector();
  ASSERT_NE(selector, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
  const std::string waitsSays = "The unfinished order for customer C1002 (3 lines) entered with the back office at " +
                                first + " is kept on this device for that back office: OrvoMobile works with the back "
                                "office at " + second + " now. It is offered once OrvoMobile works with the back "
                                "office at " + first + " again:";
  const std::vector<std::string> named = selectorSays();
  EXPECT_EQ(named, std::vector<std::string>{said(named, waitsSays)});
  json stored = storedValues();
  EXPECT_FALSE(stored.contains(defaults::backupOrderListArray)) << stored.dump();
  ASSERT_EQ(stored.value(OrderBackup::kLinesWaiting, json()).size(), 1u) << stored.dump();

  // Back on the first network: offered there, and taken up whole.
  t.app.fresh.network->setWifi(kShopA);
  launchTheApplication();
  EXPECT_EQ(startOnLogin(), std::vector<std::string>{loaded});
  ASSERT_EQ(KeptLines::backOffice(), first);
  ASSERT_NE(logInToSelector(), nullptr) << t.h->dump();
  ASSERT_TRUE(t.waitForAlert("Do you want to load previous order list?")) << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(t.alertMessages().size(), 1u) << ::testing::PrintToString(t.alertMessages());
  ASSERT_TRUE(t.press("Yes"));
  ASSERT_TRUE(t.app.runUntil([&] { return t.top<OrderListViewController>() != nullptr; }, "the order's item list"));
  t.waitForRequests();
  auto* list = t.top<OrderListViewController>();
  ASSERT_NE(list, nullptr) << t.h->dump();
  EXPECT_EQ(list->lineCount(), 3u);
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "C1002");
  stored = storedValues();
  EXPECT_FALSE(stored.contains(OrderBackup::kLinesWaiting)) << stored.dump();
  EXPECT_EQ(other.receivedCount("EditOrder") + other.receivedCount("InsertOrder"), 0u);
  EXPECT_EQ(t.calls("EditOrder") + t.calls("InsertOrder"), 0);
  other.stop();
}

// The lines an earlier version kept (the incomplete order's 45 and the 2 kept to enter again),
// naming no back office, on the two roads by which this version's first stamp could come late:
// the store set aside at this version's first start and taken up at a later start after the
// login loaded another network's profile; and the first launch ended after its login loaded
// that profile, before the store opened. They are the first start's back office's on both: at
// the start that takes them up, with the second one in force, they wait for the first, named
// so at the selector, and back on the first network they are in their places, named as before.
TEST_F(KeptLinesThroughClearings, TheEarlierVersionsLinesKeepTheFirstStartsBackOfficeOnEveryRoad) {
  ASSERT_TRUE(disk.registered());
  backoffice::BackOfficeServer other;
  ASSERT_TRUE(other.start());
  const std::string first = "127.0.0.1:" + std::to_string(t.server.port());
  const std::string second = "127.0.0.1:" + std::to_string(other.port());
  const std::filesystem::path database = OrderBackup::standard().dir() / OrderBackup::kDbFolder / OrderBackup::kDbFile;
  const std::string loaded = "Your Wifi connection has been changed.\n Previous Settings has been automatically "
                             "loaded. Please check your OrvoMobile setting before login.";
  const auto waitingSays = [&](std::size_t n) {
    return "The " + std::to_string(n) + " lines entered in order 20001 with the back office at " + first +
           " while OrvoMobile stopped are kept on this device for that back office: OrvoMobile works with the back "
           "office at " + second + " now.";
  };
  struct Road {
    const char* name;
    // This version's first start, from its launch: the login on the second network loads its
    // profile, and the start ends; what its store's opening did meanwhile.
    std::function<void()> firstStart;
  };
  const Road roads[] = {
      {"the store set aside at the first start",
       [&] {
         launchTheApplication();
         startThatCannotReadTheStore(database);
         t.app.fresh.network->setWifi(kShopB);
         EXPECT_EQ(startOnLogin(/*openStore=*/false), std::vector<std::string>{loaded});
       }},
      {"the first launch ended before the store opened",
       [&] {
         launchTheApplication();
         t.app.fresh.network->setWifi(kShopB);
         EXPECT_EQ(startOnLogin(/*openStore=*/false), std::vector<std::string>{loaded});
         filesOfANewStart(database);
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    t.app.fresh.network->setWifi(kShopA);
    EXPECT_TRUE(startOnLogin().empty());
    json profiles = t.defaults().dictionaryForKey("SettingsByBSSID").value_or(json::object());
    profiles[*kShopB.bssid] = profiles[*kShopA.bssid];
    profiles[*kShopB.bssid]["serverPort"] = std::to_string(other.port());
    ASSERT_TRUE(t.defaults().setObject("SettingsByBSSID", profiles).inForce());
    ASSERT_EQ(KeptLines::backOffice(), first);
    // As the earlier version left them: its lines naming no back office, its settings without
    // the record of this version's first start.
    storeKeptLines();
    json unnamed = kept;
    unnamed.erase("backOffice");
    OrderBackup::standard().update({{OrderBackup::kBackOffice, nullptr}, {OrderBackup::kLinesToEnterAgain, unnamed}});
    OrderBackup::standard().settle();
    ASSERT_TRUE(t.defaults().removeObjectForKey(defaults::backOfficeAtFirstStart).inForce());

    road.firstStart();
    // A later start, the second back office in force: they are taken up as the first's.
    launchTheApplication();
    ASSERT_EQ(KeptLines::backOffice(), second);
    EXPECT_TRUE(startOnLogin().empty());
    auto* selector = logInToSelector();
    ASSERT_NE(selector, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
    std::vector<std::string> named = selectorSays();
    EXPECT_EQ(named, (std::vector<std::string>{said(named, waitingSays(45)), said(named, waitingSays(2))}))
        << OrderBackup::standard().readProblem();
    const json stored = storedValues();
    EXPECT_FALSE(stored.contains(defaults::backupOrderListArray)) << stored.dump();

    // Back on the first network: in their places, named as before.
    t.app.fresh.network->setWifi(kShopA);
    launchTheApplication();
    EXPECT_EQ(startOnLogin(), std::vector<std::string>{loaded});
    expectNamed(logInToSelector());
  }
  EXPECT_EQ(other.receivedCount("EditOrder") + other.receivedCount("InsertOrder"), 0u);
  EXPECT_EQ(t.calls("EditOrder") + t.calls("InsertOrder"), 0);
  other.stop();
}

// After the settings screen's Save, the road the alert names first: order 20001 opened (its
// incomplete lines kept to enter again, after the two) and saved. Its lines go with it, and
// nothing more is named.
TEST_F(KeptLinesThroughClearings, GoWhenTheirOrderIsSavedAfterTheSettingsSave) {
  storeKeptLines();
  EXPECT_TRUE(startOnLogin().empty());
  EXPECT_EQ(saveSettings(), std::vector<std::string>{"Settings have been saved successfully."});
  expectKept("the settings saved");
  auto* selector = logInToSelector();
  expectNamed(selector);
  ASSERT_NE(selector, nullptr);

  auto* saved = savedOrders(*selector);
  ASSERT_NE(saved, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->chooseRow(*saved->tableView(), {0, 0}));
  t.waitForRequests();
  auto* list = t.top<OrderListViewController>();
  ASSERT_NE(list, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain).value("lines", json()).size(), 47u);
  if (t.h->isReachable(list->nextBarButtonItem()->barView())) t.h->tapBarItem(list->nextBarButtonItem());
  t.settle();
  ASSERT_TRUE(t.h->tap(list->btn_NextToGoToOrderInfoViewButton()));
  t.settle();
  auto* header = t.top<OrderInfoViewController>();
  ASSERT_NE(header, nullptr) << t.h->dump();
  t.h->advance(std::chrono::milliseconds(100));
  t.waitForRequests();
  ASSERT_TRUE(t.saveHeader(*header)) << ::testing::PrintToString(t.alertMessages());
  ASSERT_TRUE(t.alertTitled("SO# ")) << ::testing::PrintToString(t.alertMessages());
  t.press("OK");
  t.waitForRequests();
  EXPECT_NE(t.top<LastSelectorViewController>(), nullptr) << t.h->dump();
  EXPECT_EQ(t.calls("EditOrder"), 1);

  EXPECT_TRUE(startOnLogin().empty());
  const json stored = storedValues();
  EXPECT_TRUE(stored.value(OrderBackup::kLinesToEnterAgain, json()).is_null()) << stored.dump();
  EXPECT_FALSE(stored.contains(defaults::backupOrderListArray)) << stored.dump();
  EXPECT_FALSE(stored.contains(OrderBackup::kLinesComing)) << stored.dump();
  ASSERT_NE(logInToSelector(), nullptr) << t.h->dump();
  const std::vector<std::string> after = selectorSays();
  EXPECT_TRUE(after.empty()) << ::testing::PrintToString(after);
}

}  // namespace
}  // namespace orvo
