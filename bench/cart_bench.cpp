// What an open order costs in memory, and what a big one leaves behind, on the user's road: an
// unfinished order stored on disk is taken up (order type, "Yes" to the order offered), two
// items are scanned, "Next", the header, Save, "Yes" and OK (the order saved at the back-office
// fixture and its backup cleared), then MAIN and "Yes" back to the order selector. Each road
// runs in a process of its own (this program started again with "--road"), on a copy of a
// data folder holding the order, so that what one road leaves does not weigh on the next,
// and talks to a back office in this process, so that the orders it keeps weigh on neither.
//
//   * a line of an open order: the heap in use (glibc's `mallinfo2`: bytes handed out and not
//     freed, wherever they lie) with the item list open after the scans and "Next", at 5,000
//     lines against 10 lines, per line; the smallest over the rounds counts (a round's stray
//     allocations only add). Goal: at most 6 KB a line.
//   * after the save, on the screen that confirms it, and back at the order selector: the
//     resident size after a 20,000-line order against after a 10-line order (the floor), the
//     medians over the rounds. Goal: at most 1.2x each.
//
// The smoke run (a minimum time under a tenth of a second) makes one round, of orders of 10,
// 1,000 and 2,000 lines: each road still runs whole, past the size from which a saved order's
// rows are packed, without setting up and saving an order of 20,000 lines.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/core/BundleInfo.h"
#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/orders/SavedLines.h"
#include "bench/BenchSupport.h"
#include "bench/ItemListBench.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Paths.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/services/FixtureDefaults.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::test_support::OrderRoadHarness;

constexpr int kSmall = 10;
constexpr int kLarge = 5000;
constexpr int kCleared = 20000;
constexpr int kSmokeLarge = 1000;
constexpr int kSmokeCleared = 2000;
constexpr int kRounds = 3;
constexpr double kGoalKb = 6.0;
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

[[noreturn]] void fail(OrderRoadHarness& t, const char* what) {
  std::fprintf(stderr, "%s\n%s\n", what, t.h ? t.h->dump().c_str() : "");
  std::_Exit(1);
}

// The road on `folder` with its stored order of `lines` lines; prints "<heap at the list>
// <resident after the save> <resident at the selector>".
int road(const fs::path& folder, int lines, int port) {
  foundation::ScopedManualClock clock;  // the header's start-up waits move by the harness
  OrderRoadHarness t;
  t.useFolder(folder);
  ::services::requireInForce(t.defaults().setString("serverPort", std::to_string(port)));
  t.launch();
  if (!t.app.runUntil([&] { return t.app.delegate->storesChecked(); })) fail(t, "the stored files were not read");
  auto* list = t.takeUpOfferedOrder();
  if (!list || list->lineCount() != std::size_t(lines)) fail(t, "the order was not taken up");
  for (const char* code : {"400000000002", "400000000041"}) {
    t.app.devices->raiseBarcode(code);
    t.waitForRequests();
  }
  if (!t.h->tapBarItem(list->nextBarButtonItem())) fail(t, "no NEXT");
  t.settle();
  if (!orvo::OrderBackup::standard().flush()) std::fprintf(stderr, "the order's store could not be folded\n");
  t.settle();
  if (list->lineCount() < std::size_t(lines) + 2) fail(t, "the scans did not reach the cart");
  const std::size_t heap = heapInUse();
  t.h->tap(list->btn_NextToGoToOrderInfoViewButton());
  t.settle();
  auto* header = t.top<orvo::OrderInfoViewController>();
  if (!header) fail(t, "no header");
  t.h->advance(std::chrono::milliseconds(100));
  t.waitForRequests();
  if (!t.saveHeader(*header) || !t.alertTitled("SO# ")) fail(t, "the order was not saved");
  t.press("OK");
  t.waitForRequests();
  auto* confirm = t.top<orvo::LastSelectorViewController>();
  if (!confirm) fail(t, "no confirmation");
  if (!orvo::OrderBackup::standard().flush()) std::fprintf(stderr, "the order's store could not be folded\n");
  // A big order's rows are packed for its duplicate, and freed, on workers.
  if (std::size_t(lines) + 2 >= orvo::kLinesPackedAfterSave &&
      !t.app.runUntil([&] { return orvo::savedLinesFreed() > 0; }))
    fail(t, "the saved order's rows were not packed");
  t.settle();
  const std::size_t afterSave = residentBytes();
  t.h->tap(confirm->button("MAIN"));
  t.settle();
  t.press("Yes");
  t.settle();
  if (!t.top<orvo::SoSelectorViewController>()) fail(t, "not back at the order selector");
  t.waitForRequests();
  if (!orvo::OrderBackup::standard().flush()) std::fprintf(stderr, "the order's store could not be folded\n");
  t.settle();
  std::printf("%zu %zu %zu\n", heap, afterSave, residentBytes());
  std::fflush(stdout);
  std::_Exit(0);  // the harness's own teardown is no part of the figures
}

// A data folder with an unfinished order of `lines` synthetic lines, as the item list leaves it.
void prepare(const fs::path& folder, int lines) {
  json cart = json::array();
  for (int i = 0; i < lines; ++i) cart.push_back(bench::syntheticLine(i));
  orvo::OrderBackup store(folder / "data" / "OrvoMobile" / "OrderBackup");
  store.attach(cart, {{orvo::defaults::backupCustomerId, "C1001"},
                      {orvo::defaults::backupStoreId, "C1001-1"},
                      {orvo::defaults::backupPriceLevel, "1"},
                      {orvo::defaults::backupDateTime, foundation::isoDate(foundation::Clock::current().wallNow())}});
  if (!store.flush()) std::fprintf(stderr, "the order's store could not be folded\n");
  bench::printStoreOnDisk(store.dir(), cart.size());
}

struct Figures {
  double heap = 0, afterSave = 0, atSelector = 0;
};

std::optional<Figures> runRoad(const fs::path& self, const fs::path& stored, const fs::path& folder, int lines,
                               backoffice::BackOfficeServer& server) {
  server.withState([](backoffice::State& s) { s.salesOrders = json::object(); });
  fs::create_directories(folder);
  fs::copy(stored, folder, fs::copy_options::recursive);
  const std::string command = bench::shellWord(self.string()) + " --road " + bench::shellWord(folder.string()) + " " +
                              std::to_string(lines) + " " +
                              std::to_string(server.port());
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  Figures f;
  const int got = std::fscanf(out, "%lf %lf %lf", &f.heap, &f.afterSave, &f.atSelector);
  const int status = ::pclose(out);
  fs::remove_all(folder);
  if (got != 3 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return f;
}

const char* verdict(bool met) { return met ? "MET" : "NOT MET"; }

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The application's core keeps its files in OrvoMobile's folders, as the program does.
  foundation::Paths::setApplicationName(orvo::bundle::kAppName);
  if (argc >= 5 && std::string(argv[1]) == "--road") return road(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  backoffice::BackOfficeServer server;
  if (!server.start()) {
    std::fprintf(stderr, "the back office did not start\n");
    return 1;
  }
  const bool smoke = bench::smokeRun(argc, argv);
  const int rounds = smoke ? 1 : kRounds;
  const int largeLines = smoke ? kSmokeLarge : kLarge, clearedLines = smoke ? kSmokeCleared : kCleared;
  char tmpl[] = "/tmp/orvo-cart-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  for (int lines : {kSmall, largeLines, clearedLines}) prepare(root / ("stored-" + std::to_string(lines)), lines);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  double bestKb = 1e9;
  std::vector<double> savedSmall, savedLarge, mainSmall, mainLarge;
  for (int round = 0; round < rounds; ++round) {
    std::optional<Figures> f[3];
    const int sizes[3] = {kSmall, largeLines, clearedLines};
    for (int i = 0; i < 3; ++i) {
      f[i] = runRoad(self, root / ("stored-" + std::to_string(sizes[i])), root / "run", sizes[i], server);
      if (!f[i]) {
        std::fprintf(stderr, "round %d: the road of %d lines failed\n", round + 1, sizes[i]);
        fs::remove_all(root);
        return 1;
      }
    }
    const double kb = (f[1]->heap - f[0]->heap) / double(largeLines - kSmall) / 1024.0;
    bestKb = std::min(bestKb, kb);
    savedSmall.push_back(f[0]->afterSave);
    savedLarge.push_back(f[2]->afterSave);
    mainSmall.push_back(f[0]->atSelector);
    mainLarge.push_back(f[2]->atSelector);
    std::printf("round %d: %.2f KB of heap a line; resident after the save %.1f MB (%d lines) / %.1f MB (%d), at "
                "the order selector %.1f MB / %.1f MB\n",
                round + 1, kb, f[2]->afterSave / 1048576, clearedLines, f[0]->afterSave / 1048576, kSmall,
                f[2]->atSelector / 1048576, f[0]->atSelector / 1048576);
  }
  fs::remove_all(root);
  std::printf("cart: %.2f KB of heap a line at %d lines over %d, taken up from disk (floor: 0 KB; goal: at most "
              "%.1f KB a line) %s\n",
              bestKb, largeLines, kSmall, kGoalKb, verdict(bestKb <= kGoalKb));
  auto ratioLine = [&](const char* where, const std::vector<double>& large, const std::vector<double>& small) {
    const double l = bench::median(large), s = bench::median(small);
    const double ratio = s > 0 ? l / s : 0;
    std::printf("resident %s a %d-line order: %.1f MB, %.2fx the floor (%.1f MB after a %d-line order; goal: at most "
                "%.1fx) %s\n",
                where, clearedLines, l / 1048576, ratio, s / 1048576, kSmall, kClearedGoal,
                verdict(ratio <= kClearedGoal));
  };
  ratioLine("on the confirmation after saving", savedLarge, savedSmall);
  ratioLine("at the order selector (MAIN) after", mainLarge, mainSmall);
  return 0;
}
