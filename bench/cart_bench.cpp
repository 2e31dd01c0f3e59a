// What a line of an open order costs in memory: the item list opened on an order of 5,000
// lines taken up from its backup, against the same list on an order of 10 lines, both after
// two scans and "Next" and with the backup's writer idle. The figure is the heap in use
// (glibc's `mallinfo2`: bytes handed out and not freed, wherever they lie), so what the
// allocator keeps for later does not count; the process's resident size is printed beside
// it as the application leaves it. Three rounds, the smallest difference counts (a round's
// stray allocations only add). Goal: at most 6 KB a line.
//
// Then what a big order leaves behind: the resident size with the item list opened and
// closed again on a small order, against the same after an order of 20,000 lines was opened,
// saved to its backup and closed (the screen dismissed as after a save, the backup's lines
// cleared). Goal: at most 1.2x.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "bench/ItemListBench.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace {

using nlohmann::json;
using orvo::test_support::OrderRoadHarness;

constexpr int kSmall = 10;
constexpr int kLarge = 5000;
constexpr int kRounds = 3;
constexpr double kGoalKb = 6.0;
constexpr int kCleared = 20000;
constexpr double kClearedGoal = 1.2;

std::size_t heapInUse() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}

struct Figures {
  std::size_t heap = 0, resident = 0;
};

// The item list open on an order of `lines` lines, as in order_bench: the backup stored,
// the list opened (it takes the order up), two scans and "Next".
Figures openOrder(int lines) {
  OrderRoadHarness t;
  t.launch();
  auto& so = t.app.delegate->globalSO();
  so.customerID = "C1001";
  so.storeID = "S1";
  so.priceLevel = "1";
  bench::storeSyntheticOrder(lines);
  auto* list = bench::openStoredOrder(t);
  if (!list) {
    std::fprintf(stderr, "the item list did not open\n");
    std::exit(1);
  }
  for (const char* code : {"400000000002", "400000000041"}) {
    t.app.devices->raiseBarcode(code);
    t.waitForRequests();
  }
  list->nextBarButtonItem()->trigger();
  t.settle();
  orvo::OrderBackup::standard().flush();
  t.settle();
  if (list->orderListArray().size() < std::size_t(lines)) {
    std::fprintf(stderr, "the order holds %zu lines, not %d\n", list->orderListArray().size(), lines);
    std::exit(1);
  }
  return {heapInUse(), residentBytes()};
}

// The item list opened on an order of `lines` lines from its backup and closed again as a
// saved order closes; the resident size once it is closed.
std::size_t residentAfterClosing(OrderRoadHarness& t, int lines) {
  bench::storeSyntheticOrder(lines);
  auto* list = bench::openStoredOrder(t);
  if (!list || list->orderListArray().size() < std::size_t(lines)) {
    std::fprintf(stderr, "the item list did not open on %d lines\n", lines);
    std::exit(1);
  }
  orvo::OrderBackup::standard().flush();
  t.app.root->dismissViewControllerAnimated(false);
  orvo::OrderBackup::standard().update({{orvo::defaults::backupOrderListArray, json::array()}});
  orvo::OrderBackup::standard().flush();
  t.settle();
  return residentBytes();
}

}  // namespace

int main() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  double bestKb = 1e9, residentKb = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Figures small = openOrder(kSmall);
    const Figures large = openOrder(kLarge);
    const double kb = (double(large.heap) - double(small.heap)) / double(kLarge - kSmall) / 1024.0;
    const double rss = (double(large.resident) - double(small.resident)) / double(kLarge - kSmall) / 1024.0;
    std::printf("round %d: %.2f KB of heap a line (%.2f KB resident)\n", round + 1, kb, rss);
    if (kb < bestKb) {
      bestKb = kb;
      residentKb = rss;
    }
  }
  std::printf("cart: %.2f KB of heap a line at %d lines over %d (resident %.2f KB a line); goal: at most %.1f KB "
              "a line\n",
              bestKb, kLarge, kSmall, residentKb, kGoalKb);

  OrderRoadHarness t;
  t.launch();
  auto& so = t.app.delegate->globalSO();
  so.customerID = "C1001";
  so.storeID = "S1";
  so.priceLevel = "1";
  const double before = double(residentAfterClosing(t, kSmall));
  const double after = double(residentAfterClosing(t, kCleared));
  const double ratio = before > 0 ? after / before : 0;
  std::printf("resident after a %d-line order was closed: %.1f MB, %.2fx the floor (%.1f MB after a %d-line "
              "order; goal: at most %.1fx) %s\n",
              kCleared, after / 1048576, ratio, before / 1048576, kSmall, kClearedGoal,
              ratio <= kClearedGoal ? "met" : "NOT MET");
  return 0;
}
