// The order's folder over many starts of the application (each a process of its own, started
// again on the same files, testing/app/FolderStarts.h; the back office in this process counts
// the orders it receives):
// an earlier version's order whose files cannot be removed, one kept in a settings file that
// cannot be written, and a folder that cannot be listed are each sent once, never again, and
// the user is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/DataFolderLock.h"
#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderListViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/app/FolderStarts.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/services/FileModeBound.h"
#include "testing/services/ReadBack.h"
#include "testing/services/TempFolder.h"

namespace orvo {
namespace folder_starts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// ----- The child: the application, started again on the same folder by the tests below.

// The item list's NEXT, then the header; Save → Yes → the answer → OK. False when a step did
// not come.
bool saveOrder(test_support::OrderRoadHarness& t, OrderListViewController* list) {
  if (t.h->isReachable(list->nextBarButtonItem()->barView())) t.h->tapBarItem(list->nextBarButtonItem());
  t.settle();
  t.h->tap(list->btn_NextToGoToOrderInfoViewButton());
  t.settle();
  auto* header = t.top<OrderInfoViewController>();
  if (!header) return false;
  t.h->advance(100ms);
  t.waitForRequests();
  if (!t.saveHeader(*header) || !t.alertTitled("SO# ")) return false;
  t.press("OK");
  t.waitForRequests();
  return true;
}

TEST(OrderFolderStartsChild, DISABLED_Run) {
  const char* text = std::getenv(kChildEnv);
  if (!text) GTEST_SKIP() << "run by OrderFolderStarts as a child process";
  std::istringstream in(text);
  std::string phase, folderText;
  int port = 0;
  in >> phase >> port >> folderText;
  const fs::path folder = folderText;
  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ASSERT_EQ(claimDataFolder(), DataFolderClaim::Owned);
  foundation::UserDefaults::resetStandard();
  OrderBackup::resetStandard();
  if (!std::getenv(kSettingsKeptEnv)) {
    t.storeSettings();
    EXPECT_TRUE(t.defaults().setString("serverPort", std::to_string(port)).inForce());
  }
  // Starts killed inside the import of an earlier version's files, at the store's record
  // points (`OrderBackup::setRecordHookForTesting`).
  bool keptMade = false;
  const std::map<std::string, std::function<bool(const json&, bool)>> kills = {
      // Just after the transaction that takes the earlier version's order over, before its
      // files go.
      {"import-killed",
       [](const json& what, bool done) {
         return done && what.is_array() &&
                std::find(what.begin(), what.end(), defaults::backupOrderListArray) != what.end();
       }},
      // Just after a group's kept folder is made, before anything is marked as taken.
      {"kept-killed",
       [&](const json& what, bool) {
         const bool kill = keptMade;
         keptMade = keptMade || (what.is_array() && !what.empty() && what[0].is_string() &&
                                 what[0].get<std::string>().rfind("kept:", 0) == 0);
         return kill;
       }},
      // Just after the marks of what is taken are recorded as under way, before the
      // transaction that takes it.
      {"pending-killed", [](const json& what, bool done) { return done && what == json::array({"record"}); }},
  };
  if (phase == "opened") {
    // The store opened (what it takes over taken), nothing offered taken up.
    OrderBackup::standard();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  if (const auto kill = kills.find(phase); kill != kills.end()) {
    OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
      if (kill->second(what, done)) ::raise(SIGKILL);
    });
    // Opened, and asked for its order as a start's first screen would (which moves the
    // settings file's order in).
    (void)OrderBackup::standard().hasLines();
    std::_Exit(kNotKilled);
  }
  ASSERT_EQ(phase, "again");
  t.launch();
  // What the store says as this start opens it: one line a start in the folder's "told" file
  // ("-" when nothing).
  std::string problem = OrderBackup::standard().readProblem();
  std::replace(problem.begin(), problem.end(), '\n', ' ');
  std::ofstream(folder / "told", std::ios::app) << (problem.empty() ? "-" : problem) << "\n";
  for (int i = 0; i < 4 && !t.app.alerts().empty(); ++i) t.press(t.app.alerts().back().buttons.at(0));
  // The user takes up what is offered and saves it.
  if (!OrderBackup::standard().loadable()) std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  std::ofstream(folder / "offered", std::ios::app) << "offered\n";
  auto* list = t.takeUpOfferedOrder();
  ASSERT_NE(list, nullptr) << t.h->dump();
  ASSERT_TRUE(saveOrder(t, list)) << ::testing::PrintToString(t.alertMessages()) << t.h->dump();
  EXPECT_FALSE(OrderBackup::standard().hasLines());
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// ----- The tests

// An earlier version's order whose files cannot be removed (a group set aside, in a folder of
// mode 0555; the store's own snapshot, in a store's folder of mode 0555 beside a database made
// before): taken over and sent once over five starts, never again; the first start says the
// files could not be removed, the later ones do not repeat it; given the right, the next start
// removes them.
//
// Each kind of file in a test of its own: each starts the application six times, and a test of
// both came near a tenth of its time limit in CPU on a slower CI machine.
struct Unremovable {
  const char* name;
  bool group;  // a group set aside, else the store's own snapshot
};
void PrintTo(const Unremovable& c, std::ostream* out) { *out << c.name; }

class OrderFolderStartsUnremovable : public ::testing::TestWithParam<Unremovable> {};

TEST_P(OrderFolderStartsUnremovable, AnEarlierOrderWhoseFilesCannotBeRemovedIsSentOnce) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-unremovable");
  ASSERT_FALSE(temp.path().empty());
  const Unremovable c = GetParam();
  Starts starts{server, temp.path() / c.name};
  const fs::path backup = starts.backup();
  fs::create_directories(backup);
  fs::path locked, left;
  if (c.group) {
    const fs::path group = backup / "aside-5";
    fs::create_directories(group);
    json head = earlierHead();
    writeFile(group / "journal-0.jsonl", record({{"s", 1}, {"op", "lines"}, {"v", earlierCart()}, {"h", head}}));
    writeFile(group / "aside.json", json{{"cut", nullptr}, {"through", nullptr}, {"held", json::array()}}.dump());
    locked = group;
    left = group / "journal-0.jsonl";
  } else {
    { OrderBackup made(backup); }  // the database, made by an earlier start
    writeEarlierSnapshot(backup);
    locked = backup;
    left = backup / "backup.json";
  }
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  for (int start = 0; start < 5; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ASSERT_TRUE(starts.again(/*bound=*/true));
    EXPECT_TRUE(fs::exists(left)) << "never answered removed";
  }
  const json orders = ordersOf(server);
  ASSERT_EQ(orders.size(), 1u) << orders.dump();
  EXPECT_EQ(quantitiesOf(orders.begin().value()), earlierQuantities());
  EXPECT_EQ(starts.offered(), 1u);
  const std::string told = starts.told();
  EXPECT_EQ(count(told, "could not be removed"), 1u) << told;
  EXPECT_NE(told.find(left.string() + ": no permission"), std::string::npos) << told;
  EXPECT_EQ(count(told, "\n"), 5u) << told;
  // The right given back: the files go at the next start, which has nothing to say.
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_TRUE(starts.again(/*bound=*/true));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(starts.lastTold(), "-");
  EXPECT_EQ(ordersOf(server).size(), 1u);
  server.stop();
}

INSTANTIATE_TEST_SUITE_P(Files, OrderFolderStartsUnremovable,
                         ::testing::Values(Unremovable{"group", true}, Unremovable{"own", false}),
                         [](const ::testing::TestParamInfo<Unremovable>& info) { return std::string(info.param.name); });

// An earlier version's order kept in the settings file, whose folder cannot be written: taken
// over once, sent once over three starts, never brought back.
TEST(OrderFolderStarts, AnOrderInASettingsFileThatCannotBeWrittenIsSentOnce) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-settings-kept");
  ASSERT_FALSE(temp.path().empty());
  Starts starts{server, temp.path()};
  ASSERT_TRUE(starts.again(/*bound=*/false));  // the settings stored, nothing offered
  fs::path settings;
  for (const auto& e : fs::recursive_directory_iterator(temp.path() / "config"))
    if (e.path().filename() == "defaults.json") settings = e.path();
  ASSERT_FALSE(settings.empty());
  json values = json::parse(readback::readFile(settings).value_or("{}"));
  const json head = earlierHead();
  for (const auto& [key, v] : head.items()) values[key] = v;
  values[defaults::backupOrderListArray] = earlierCart();
  writeFile(settings, values.dump());
  fs::permissions(settings.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ASSERT_TRUE(starts.again(/*bound=*/true, {std::string(kSettingsKeptEnv) + "=1"}));
  }
  fs::permissions(settings.parent_path(), fs::perms::owner_all);
  const json orders = ordersOf(server);
  ASSERT_EQ(orders.size(), 1u) << orders.dump();
  EXPECT_EQ(quantitiesOf(orders.begin().value()), earlierQuantities());
  EXPECT_EQ(starts.offered(), 1u);
  // The settings file still holds it: only the store knows it was taken.
  EXPECT_FALSE(json::parse(readback::readFile(settings).value_or("{}"))[defaults::backupOrderListArray].is_null());
  server.stop();
}

// Killed just past the import of an earlier version's order, then started with the store's
// folder searchable but not listable (mode 0300, as a user without override rights): each
// such start says it cannot be listed, and the order (taken over before the kill) is sent
// once; with the folder readable again, the earlier files go and the ended order is never
// offered again.
TEST(OrderFolderStarts, AFolderThatCannotBeListedConcludesNothing) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-unlisted");
  ASSERT_FALSE(temp.path().empty());
  Starts starts{server, temp.path()};
  const fs::path backup = starts.backup();
  fs::create_directories(backup);
  writeEarlierSnapshot(backup);
  ASSERT_TRUE(starts.killed("import-killed", /*bound=*/false));
  ASSERT_TRUE(fs::exists(backup / "backup.json"));
  fs::permissions(backup, fs::perms::owner_write | fs::perms::owner_exec);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("unlisted start " + std::to_string(start));
    ASSERT_TRUE(starts.again(/*bound=*/true));
    const std::string said = starts.lastTold();
    EXPECT_NE(said.find("The order's folder " + backup.string() + " cannot be listed (no permission)"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Once this user may read " + backup.string() + ", start OrvoMobile again."), std::string::npos)
        << said;
  }
  EXPECT_EQ(starts.offered(), 1u);
  fs::permissions(backup, fs::perms::owner_all);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("listed start " + std::to_string(start));
    ASSERT_TRUE(starts.again(/*bound=*/true));
    EXPECT_EQ(starts.lastTold(), "-");
  }
  EXPECT_FALSE(fs::exists(backup / "backup.json"));
  EXPECT_EQ(starts.offered(), 1u);
  const json orders = ordersOf(server);
  ASSERT_EQ(orders.size(), 1u) << orders.dump();
  EXPECT_EQ(quantitiesOf(orders.begin().value()), earlierQuantities());
  server.stop();
}

// An earlier version's group whose files cannot be removed (in a folder of mode 0555), taken
// over and sent at a first start; then the store's database is set aside by a start (written
// by a newer version, as after a downgrade; or one this user may not read, readable again two
// starts later), which starts a fresh store: the group is sent once over five starts, and
// after the first start no sentence says it was taken over or could not be removed.
TEST(OrderFolderStarts, AnEarlierGroupIsSentOnceAcrossAStartThatSetsTheStoreAside) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-set-aside-import");
  ASSERT_FALSE(temp.path().empty());
  for (const bool newer : {true, false}) {
    SCOPED_TRACE(newer ? "a newer format" : "a database this user may not read");
    server.withState([](backoffice::State& s) { s.salesOrders = json::object(); });
    Starts starts{server, temp.path() / (newer ? "newer" : "unreadable")};
    const fs::path backup = starts.backup(), group = backup / "aside-5";
    fs::create_directories(group);
    writeFile(group / "journal-0.jsonl", record({{"s", 1}, {"op", "lines"}, {"v", earlierCart()}, {"h", earlierHead()}}));
    writeFile(group / "aside.json", json{{"cut", nullptr}, {"through", nullptr}, {"held", json::array()}}.dump());
    fs::permissions(group, fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_TRUE(starts.again(/*bound=*/true));
    ASSERT_EQ(ordersOf(server).size(), 1u);
    const fs::path database = backup / OrderBackup::kDbFolder / OrderBackup::kDbFile;
    if (newer) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, "UPDATE meta SET value = '99' WHERE key = 'format';", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    } else {
      fs::permissions(database, fs::perms::none);
    }
    for (int start = 1; start < 5; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      if (start == 3)
        for (const auto& e : fs::directory_iterator(backup))
          if (e.path().filename().string().rfind(OrderBackup::kKeptPrefix, 0) == 0)
            fs::permissions(e.path() / OrderBackup::kDbFile, fs::perms::owner_read | fs::perms::owner_write);
      ASSERT_TRUE(starts.again(/*bound=*/true));
      const std::string said = starts.lastTold();
      for (const char* part : {"taken over", "could not be removed"})
        EXPECT_EQ(said.find(part), std::string::npos) << part << ": " << said;
    }
    fs::permissions(group, fs::perms::owner_all);
    const json orders = ordersOf(server);
    ASSERT_EQ(orders.size(), 1u) << orders.dump();
    EXPECT_EQ(quantitiesOf(orders.begin().value()), earlierQuantities());
    EXPECT_EQ(starts.offered(), 1u);
    EXPECT_EQ(count(starts.told(), "could not be removed"), 1u) << starts.told();
  }
  server.stop();
}

}  // namespace
}  // namespace folder_starts
}  // namespace orvo
