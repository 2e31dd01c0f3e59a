// The multi-colour grid's NEXT is one change of the order: the application (a child process)
// is killed at each point of the order store's records during the NEXT (before each record,
// just before its COMMIT, after it), with two colours entered on the grid; the next start
// (another child on the same files) holds the cart as it was before the NEXT or as it is after
// it, never a part of the merge.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/CustomCellForMultiColor.h"
#include "app/orders/MultiColorTableView.h"
#include "app/orders/OrderListViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/services/ChildTest.h"
#include "testing/services/ReadBack.h"
#include "testing/services/TempFolder.h"

namespace orvo {
namespace {
namespace grid_next_killed_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// What a child is to do: "<phase> <kill at> <folder>".
constexpr const char* kChildEnv = "ORVO_GRID_NEXT_KILLED_CHILD";
constexpr const char* kChildTest = "GridNextKilledChild.DISABLED_Run";
// The child reached none of the kill points: the NEXT ended.
constexpr int kFinished = 3;

// TS100 BLK prepack scanned (1); on its grid WHT 2 and NVY 3 entered.
const json kBefore{{"500000000000", "1"}};
const json kAfter{{"500000000000", "1"}, {"500000000100", "2"}, {"500000000101", "3"}};

// The stored cart as {code: quantity}, or a text saying why there is none.
json storedCart() {
  const auto read = OrderBackup::standard().read();
  if (!read.ok()) return "unreadable: " + read.problem();
  const json lines = read.values().value(defaults::backupOrderListArray, json());
  if (!lines.is_array()) return "no cart";
  json out = json::object();
  for (const auto& line : lines) out[line.value("Barcode", "?")] = line.value("Qty", "?");
  return out;
}

// ----- The child: the application, run by the test below in a process of its own.

TEST(GridNextKilledChild, DISABLED_Run) {
  const char* text = std::getenv(kChildEnv);
  if (!text) GTEST_SKIP() << "run by GridNextKilled as a child process";
  std::string phase, folder;
  int killAt = -1;
  std::istringstream(text) >> phase >> killAt >> folder;
  if (phase == "read") {
    // The next start: what the store holds on the files the killed child left.
    ::setenv("XDG_CONFIG_HOME", (fs::path(folder) / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (fs::path(folder) / "data").c_str(), 1);
    foundation::UserDefaults::resetStandard();
    std::ofstream(fs::path(folder) / "stored") << storedCart().dump();
    std::_Exit(0);
  }
  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  t.useFolder(folder);
  ASSERT_TRUE(t.defaults().setBool("MultiColorSoStatus", true).inForce());
  t.launch();
  auto* list = t.walkToItemList("harbor o", {0, 0}, 0);
  ASSERT_NE(list, nullptr) << t.h->dump();
  t.app.devices->raiseBarcode("500000000000");
  t.waitForRequests();
  t.app.dismissAlerts();
  ASSERT_TRUE(list->isDetailShowing()) << t.h->dump();
  ASSERT_TRUE(t.h->tap(list->btn_multiColorButton()));
  t.settle();
  t.h->advance(100ms);
  t.waitForRequests();
  auto* grid = t.top<MultiColorTableView>();
  ASSERT_NE(grid, nullptr) << t.h->dump();
  for (const auto& [row, qty] : {std::pair{1, "2"}, std::pair{2, "3"}}) {  // WHT, NVY
    grid->multiColorTableView()->scrollToRowAtIndexPath({0, row}, ui::ScrollPosition::Top, false);
    t.settle();
    auto* cell = dynamic_cast<CustomCellForMultiColor*>(grid->multiColorTableView()->cellForRowAtIndexPath({0, row}));
    ASSERT_NE(cell, nullptr) << t.h->dump();
    ASSERT_TRUE(t.h->type(&cell->txt_packQty(), qty)) << t.h->dump();
  }
  OrderBackup::standard().settle();
  ASSERT_EQ(storedCart(), kBefore);
  // Each record of the NEXT has three places to die: before it, just before its COMMIT, and
  // after it.
  int point = 0;
  OrderBackup::setRecordHookForTesting([&](const json&, bool) {
    if (point++ == killAt) ::raise(SIGKILL);
  });
  ASSERT_TRUE(t.h->tapBarItem(grid->navigationItem().rightBarButtonItem()));  // NEXT
  t.settle();
  OrderBackup::standard().settle();
  OrderBackup::setRecordHookForTesting(nullptr);
  EXPECT_EQ(t.top<OrderListViewController>(), list);
  EXPECT_EQ(storedCart(), kAfter);
  std::ofstream(fs::path(folder) / "points") << point;
  std::_Exit(::testing::Test::HasFailure() ? 1 : kFinished);
}

// ----- The test

TEST(GridNextKilled, AKillAtEachRecordOfTheNextLeavesTheCartBeforeItOrAfterIt) {
  services::TempFolder temp("orvo-grid-next-killed");
  ASSERT_FALSE(temp.path().empty());
  int points = -1;
  for (int killAt = 0; points < 0 && killAt < 16; ++killAt) {
    SCOPED_TRACE("killed at point " + std::to_string(killAt));
    const fs::path folder = temp.path() / std::to_string(killAt);
    fs::create_directories(folder);
    const fs::path log = folder / "log.txt";
    const std::string where = std::to_string(killAt) + " " + folder.string();
    const int killed = services::runChildTest(kChildTest, kChildEnv, "grid " + where, log);
    if (WIFEXITED(killed) && WEXITSTATUS(killed) == kFinished) {
      std::ifstream(folder / "points") >> points;
    } else {
      ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL)
          << "status " << killed << "\n" << readback::readFile(log).value_or("");
    }
    const int again = services::runChildTest(kChildTest, kChildEnv, "read " + where, log);
    ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0)
        << "status " << again << "\n" << readback::readFile(log).value_or("");
    const json stored = json::parse(readback::readFile(folder / "stored").value_or("null"), nullptr, false);
    EXPECT_TRUE(stored == kBefore || stored == kAfter) << "the next start holds " << stored.dump();
    if (points >= 0) {
      EXPECT_EQ(stored, kAfter);
    }
  }
  EXPECT_GE(points, 1) << "the NEXT passed no record";
}

}  // namespace grid_next_killed_test
}  // namespace
}  // namespace orvo
