// A long day of orders on the user's road, to see whether memory and the cost of a tap level
// off: 2,000 small orders one after another, each from the order selector: New, a customer
// search, the customer, the store, one item scanned, "Next", the header, Save, "Yes" and OK
// (the order saved at the back-office fixture), then MAIN and "Yes" back to the order
// selector. Every order shows some twenty screens and alerts.
//
// The road runs in a process of its own (this program started again with "--road") and
// talks to a back office in this process, so that the orders the back office keeps weigh on
// neither figure. Every 50 orders, back at the selector, the road measures the heap in use
// (glibc's `mallinfo2`: bytes handed out and not freed) and the main thread's CPU time of a
// hit test at the middle of the window (the median of seven batches of 2,000), in turns with
// the same hit test on a fixed tree of views that the orders do not change.
//
// Figures: what the last 1,000 orders add to the heap and to a hit test, against where they
// stood after the first 1,000. For the heap the smallest of the measures over orders 800 to
// 1,000 against the smallest over 1,800 to 2,000 (a measure's stray allocations only add).
// For a hit test, whose samples scatter with the machine's load by more than the goal (and
// drift with it when the load rises or falls through the day), each sample is taken against
// the fixed tree's in the same turns, and the slope of a straight line fitted through all of
// those ratios, over the last 1,000 orders,
// against the samples' spread about it: a rise counts only when it stands out of its own
// noise (over twice its standard error), and the medians of the two windows are printed
// beside it. The verdict on a tap is the views in the window's tree (a count a hit test may
// walk, the same at any load): what the last 1,000 orders add to it; the times are printed
// beside it. Goal: under 5% each (floor: 0%, nothing kept per order). The smoke run (a minimum
// time under a tenth of a second) makes 100 orders.
#include <malloc.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/orders/LastSelectorViewController.h"
#include "bench/BenchSupport.h"
#include "platform/foundation/Clock.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/services/FixtureDefaults.h"

namespace {

namespace fs = std::filesystem;
using orvo::test_support::OrderRoadHarness;

constexpr int kOrders = 2000;
constexpr int kSmokeOrders = 100;
constexpr int kEvery = 50;
constexpr double kGoal = 0.05;

std::size_t heapInUse() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

[[noreturn]] void fail(OrderRoadHarness& t, int order, const char* what) {
  std::fprintf(stderr, "order %d: %s\n%s\n", order, what, t.h ? t.h->dump().c_str() : "");
  std::_Exit(1);
}

// A fixed tree of views the window's size, which the day's orders do not change: a hit test on
// it, timed in turns with the window's, is what the machine's state alone does to a hit test
// (another program on the core's twin, the caches it shares). Four levels, each with one view
// under the point and 23 beside it that a hit test looks at first, so that a hit test on it
// costs about as much as one on the window.
std::shared_ptr<ui::View> referenceTree() {
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
  ui::View* level = root.get();
  for (int depth = 0; depth < 4; ++depth) {
    auto under = std::make_shared<ui::View>(ui::Rect{0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
    level->addSubview(under);
    for (int i = 0; i < 23; ++i)
      level->addSubview(std::make_shared<ui::View>(ui::Rect{10.0 * i, 8.0 * i, 8, 8}));
    level = under.get();
  }
  return root;
}

// The main thread's CPU time of one hit test at the middle of the window and of one on the
// reference tree, in microseconds (medians of seven batches of 2,000 each, in turns), and the
// median of the batches' ratios of the two.
struct HitTest {
  double micros = 0, referenceMicros = 0, relative = 0;
};
HitTest hitTestMicros(ui::Window& window, ui::View& reference) {
  constexpr int kBatch = 2000;
  const auto batch = [](ui::View& v) {
    const bench::ThreadCounters before = bench::ThreadCounters::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(v.hitTest({160, 300}));
    return bench::ThreadCounters::now().since(before).cpuMs * 1e3 / kBatch;
  };
  std::vector<double> own, ref, ratios;
  for (int b = 0; b < 7; ++b) {
    // The two take turns at going first.
    double mine = 0, theirs = 0;
    if (b % 2 == 0) {
      mine = batch(window);
      theirs = batch(reference);
    } else {
      theirs = batch(reference);
      mine = batch(window);
    }
    own.push_back(mine);
    ref.push_back(theirs);
    if (theirs > 0) ratios.push_back(mine / theirs);
  }
  return {bench::median(own), bench::median(ref), bench::median(ratios)};
}

// The views in the window's tree: every one a hit test may look at. A count, not a time: the
// same at any load, so one load gives one verdict on whether the day's orders leave views
// behind for a tap to walk through.
std::size_t viewsInTree(const ui::View& v) {
  std::size_t n = 1;
  for (const auto& sub : v.subviews()) n += viewsInTree(*sub);
  return n;
}

// One order from the order selector back to it; the program stops when a step does not lead on.
void oneOrder(OrderRoadHarness& t, int order) {
  auto* selector = t.top<orvo::SoSelectorViewController>();
  if (!selector) fail(t, order, "not at the order selector");
  auto* list = t.newOrderFrom(*selector, "maple", {0, 0}, 1);
  if (!list) fail(t, order, "the item list did not open");
  t.app.devices->raiseBarcode("400000000002");
  t.waitForRequests();
  if (!t.h->tapBarItem(list->nextBarButtonItem())) fail(t, order, "no NEXT");
  t.settle();
  t.h->tap(list->btn_NextToGoToOrderInfoViewButton());
  t.settle();
  auto* header = t.top<orvo::OrderInfoViewController>();
  if (!header) fail(t, order, "no header");
  t.h->advance(std::chrono::milliseconds(100));
  t.waitForRequests();
  if (!t.saveHeader(*header) || !t.alertTitled("SO# ")) fail(t, order, "the order was not saved");
  t.press("OK");
  t.waitForRequests();
  auto* confirm = t.top<orvo::LastSelectorViewController>();
  if (!confirm) fail(t, order, "no confirmation");
  t.h->tap(confirm->button("MAIN"));
  t.settle();
  t.press("Yes");
  t.settle();
  t.waitForRequests();
  // What the stand-in devices recorded belongs to the bench's fixture, not to the application.
  t.app.devices->forgetObservations();
}

// The road on `folder`: prints "<orders> <heap bytes> <hit test µs>" every `kEvery` orders.
int road(const fs::path& folder, int orders, int port) {
  foundation::ScopedManualClock clock;  // the header's start-up waits move by the harness
  OrderRoadHarness t;
  // Each wait is for its event, bounded as a program's (testhome::kProgramWaitLimit): a loaded
  // machine may stretch one well past a test's bound.
  t.useFolder(folder);
  ::services::requireInForce(t.defaults().setString("serverPort", std::to_string(port)));
  t.launch();
  if (!t.app.runUntil([&] { return t.app.delegate->storesChecked(); })) fail(t, 0, "the stored files were not read");
  if (!t.walkToSelector()) fail(t, 0, "no order selector");
  const std::shared_ptr<ui::View> reference = referenceTree();
  for (int order = 1; order <= orders; ++order) {
    oneOrder(t, order);
    if (order % kEvery == 0) {
      const HitTest hit = hitTestMicros(*t.app.delegate->window, *reference);
      std::printf("%d %zu %.4f %.4f %.5f %zu\n", order, heapInUse(), hit.micros, hit.referenceMicros, hit.relative,
                  viewsInTree(*t.app.delegate->window));
      std::fflush(stdout);
    }
  }
  std::_Exit(0);  // the harness's own teardown is no part of the figures
}

struct Measure {
  int order = 0;
  double heap = 0, hitMicros = 0, referenceMicros = 0;
  double relative = 0;  // the hit test against the reference tree's in the same turns
  double views = 0;     // in the window's tree
};

double smallestHeap(const std::vector<Measure>& all, int from, int to) {
  double least = 0;
  for (const Measure& m : all)
    if (m.order >= from && m.order <= to && (least == 0 || m.heap < least)) least = m.heap;
  return least;
}

// The least-squares line through the hit tests (each against the reference tree's in the
// same turns) against the order count: its slope (the ratio's change an order) and that slope's standard error (infinite with fewer than three samples).
struct Trend {
  double slope = 0, slopeError = 0, mean = 0;
};
Trend hitTrend(const std::vector<Measure>& all) {
  Trend t;
  const double n = double(all.size());
  if (all.size() < 3) {
    t.slopeError = 1e300;
    for (const Measure& m : all) t.mean += m.relative / std::max(n, 1.0);
    return t;
  }
  double mx = 0, my = 0;
  for (const Measure& m : all) {
    mx += m.order / n;
    my += m.relative / n;
  }
  double sxx = 0, sxy = 0;
  for (const Measure& m : all) {
    sxx += (m.order - mx) * (m.order - mx);
    sxy += (m.order - mx) * (m.relative - my);
  }
  t.mean = my;
  t.slope = sxx > 0 ? sxy / sxx : 0;
  double residuals = 0;
  for (const Measure& m : all) {
    const double r = m.relative - (my + t.slope * (m.order - mx));
    residuals += r * r;
  }
  t.slopeError = sxx > 0 ? std::sqrt(residuals / (n - 2) / sxx) : 1e300;
  return t;
}

double medianHit(const std::vector<Measure>& all, int from, int to) {
  std::vector<double> in;
  for (const Measure& m : all)
    if (m.order >= from && m.order <= to) in.push_back(m.hitMicros);
  return bench::median(in);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--road") return road(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  const int orders = bench::smokeRun(argc, argv) ? kSmokeOrders : kOrders;
  backoffice::BackOfficeServer server;
  if (!server.start()) {
    std::fprintf(stderr, "the back office did not start\n");
    return 1;
  }
  const fs::path folder = fs::temp_directory_path() / ("orvo-soak-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string command = bench::shellWord(fs::canonical("/proc/self/exe").string()) + " --road " +
                              bench::shellWord(folder.string()) + " " +
                              std::to_string(orders) + " " + std::to_string(server.port());
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return 1;
  std::vector<Measure> all;
  Measure m;
  while (std::fscanf(out, "%d %lf %lf %lf %lf %lf", &m.order, &m.heap, &m.hitMicros, &m.referenceMicros, &m.relative,
                     &m.views) == 6) {
    all.push_back(m);
    std::printf("after %d orders: heap in use %.2f MB, hit test %.3f us (the reference tree's %.3f us, %.3fx), %.0f "
                "views in the window\n",
                m.order, m.heap / 1e6, m.hitMicros, m.referenceMicros, m.relative, m.views);
    std::fflush(stdout);
  }
  const int status = ::pclose(out);
  fs::remove_all(folder);
  server.stop();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || all.empty() || all.back().order != orders) {
    std::printf("soak: the road stopped after %d orders (NOT MET)\n", all.empty() ? 0 : all.back().order);
    return 1;
  }
  const int half = orders / 2, window = orders / 10;
  const double heapHalf = smallestHeap(all, half - window, half), heapEnd = smallestHeap(all, orders - window, orders);
  const double hitHalf = medianHit(all, half - window, half), hitEnd = medianHit(all, orders - window, orders);
  const double heapAdded = heapHalf > 0 ? (heapEnd - heapHalf) / heapHalf : 1;
  // The rise the fitted line gives the last half, against the line's level halfway.
  const Trend trend = hitTrend(all);
  const double level = trend.mean + trend.slope * (half - (orders + kEvery) / 2.0);
  const double hitAdded = level > 0 ? trend.slope * (orders - half) / level : 1;
  const double hitNoise = level > 0 ? trend.slopeError * (orders - half) / level : 1;
  const bool hitRises = hitAdded >= kGoal && hitAdded > 2 * hitNoise;
  std::printf("soak, %d orders: the last %d add %+.1f%% to the heap in use (%.2f MB after %d orders, %.2f MB after "
              "%d; %.2f KB an order; floor: 0%%; goal: under %.0f%%) %s\n",
              orders, orders - half, 100 * heapAdded, heapHalf / 1e6, half, heapEnd / 1e6, orders,
              (heapEnd - heapHalf) / 1e3 / (orders - half), 100 * kGoal, heapAdded < kGoal ? "MET" : "NOT MET");
  // The verdict on a tap's cost is the views a hit test may walk (a count, the same at any
  // load); the times are printed beside it, as the machine's load moves them.
  double viewsHalf = 0, viewsEnd = 0;
  for (const Measure& m : all) {
    if (m.order <= half) viewsHalf = m.views;
    viewsEnd = m.views;
  }
  const double viewsAdded = viewsHalf > 0 ? (viewsEnd - viewsHalf) / viewsHalf : 1;
  std::printf("soak, %d orders: the last %d add %+.1f%% to the views a tap's hit test may walk (%.0f after %d orders, "
              "%.0f after %d; floor: 0%%; goal: under %.0f%%) %s\n",
              orders, orders - half, 100 * viewsAdded, viewsHalf, half, viewsEnd, orders, 100 * kGoal,
              viewsAdded < kGoal ? "MET" : "NOT MET");
  if (all.size() < 3) {
    std::printf("soak, %d orders: %zu samples of a hit test are too few to fit a slope (medians %.3f us after %d "
                "orders, %.3f us after %d)\n",
                orders, all.size(), hitHalf, half, hitEnd, orders);
    return 0;
  }
  std::vector<double> references;
  for (const Measure& m : all) references.push_back(m.referenceMicros);
  std::printf("soak, %d orders: by the clock, beside it: %+.1f%% to a hit test by the slope of "
              "its %zu samples against a fixed view tree in the same turns (standard error %.1f points%s), medians "
              "%.3f us after %d orders, %.3f us after %d, the fixed tree's %.3f to %.3f us over the day\n",
              orders, 100 * hitAdded, all.size(), 100 * hitNoise,
              hitRises ? ", a rise out of its noise" : "", hitHalf, half, hitEnd, orders,
              *std::min_element(references.begin(), references.end()),
              *std::max_element(references.begin(), references.end()));
  return 0;
}
