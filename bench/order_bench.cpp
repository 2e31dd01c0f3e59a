// The cost of one more line on an order of N lines, through the real item list: the back
// office on loopback, a scan from the fake sleeve, "GetPrice", the line saved, "Next"
// (the table, the totals and the backup of the unfinished order). The order's other lines
// come from a stored backup, as when an interrupted order is taken up again.
//
//   scan/N      a scan that raises a line already in the cart, then Next
//   addRemove/N a scan of an item not in the cart, then Delete (the cart keeps its size)
//
// Sizes run interleaved (10, 100, 1,000, 5,000, then again) in seven rounds, so a machine
// whose load changes meanwhile weighs on every size alike. Every change is timed on its
// own by the main thread's CPU time, with the main thread kept on one core while an order
// is timed; each order makes one change untimed first, so every size is timed with its
// table's cells, its look-ups and the server's answer for the code already made. At the
// end the program prints, for each kind, the cost of a change at 5,000 lines against the
// cost at 10 (the goal: at most 2x, and under 20 ms) over the changes the scheduler did
// not interrupt, by their medians and lower quartiles, and beside it the same over every
// change by the main thread's CPU time, by the process's (the back office, the HTTP
// client's worker and the backup's writer as well) and by the clock, how many changes
// were interrupted and the page faults per change. Why: counted by instructions
// (callgrind) a change costs about 1.5 times as much at 5,000 lines as at 10 (the table
// view's passes over every row; docs/architecture.md, "Per-line cost"), while the clock's figure
// moved from 0.4x to 2.2x between runs on a loaded machine: a change waits for the back
// office's answer, and a change of 5,000 lines is taken off its core more often.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "bench/BenchSupport.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace {

using nlohmann::json;
using orvo::test_support::OrderRoadHarness;

constexpr int kSizes[] = {10, 100, 1000, 5000};
constexpr int kRounds = 7;
constexpr int kChanges = 15;

// Every change, by kind and by size.
std::map<std::string, std::map<int, std::vector<bench::ThreadCounters>>>& changes() {
  static std::map<std::string, std::map<int, std::vector<bench::ThreadCounters>>> all;
  return all;
}

// Runs `change` once untimed, then times it on its own once per iteration and keeps each in
// `changes()`; the iteration's time is the change's CPU time on the main thread.
template <class Change>
void timeChanges(benchmark::State& state, const std::string& kind, Change change) {
  change();
  auto& kept = changes()[kind][int(state.range(0))];
  long preempted = 0;
  const bench::PinnedToThisCore pinned;
  for (auto _ : state) {
    const auto before = bench::ThreadCounters::now();
    change();
    const auto c = bench::ThreadCounters::now().since(before);
    kept.push_back(c);
    preempted += c.preempted;
    state.SetIterationTime(c.cpuMs / 1e3);
  }
  state.counters["preempted"] = benchmark::Counter(double(preempted), benchmark::Counter::kAvgIterations);
}

json syntheticLine(int n) {
  const std::string code = "9" + std::to_string(100000000000 + n);
  return json{{"Kind", "bundle"},   {"Barcode", code},           {"Descript", "Wholesale item " + std::to_string(n)},
              {"Ats", "120"},       {"AtsStatus", "True"},       {"Ots", "80"},
              {"OtsStatus", "True"}, {"Id", "0"},                 {"Eta", "2026/03/01"},
              {"EtaForPrint", "03/01/26"}, {"Qty", "2"},          {"Price", "12.50"},
              {"OrgPrice", "12.50"}, {"MinPrice", "10.00"},       {"extPrice", "150.00"},
              {"Sum", "6"},          {"Color", "C" + std::to_string(n % 9)},
              {"MultiColor", ""},    {"Style", "ST" + std::to_string(n / 4)},
              {"SizeCode", ""},      {"Bundle", "B6"},            {"BeforeOrderNum", ""},
              {"OverBookingMsg", ""}, {"OverBookingLimit", "False"}};
}

// An item list holding `lines` lines (plus the two scanned before timing).
struct OpenOrder {
  explicit OpenOrder(int lines) {
    t.launch();
    auto& so = t.app.delegate->globalSO();
    so.customerID = "C1001";
    so.storeID = "S1";
    so.priceLevel = "1";
    json cart = json::array();
    for (int i = 0; i < lines; ++i) cart.push_back(syntheticLine(i));
    orvo::OrderBackup::standard().update({{orvo::defaults::backupOrderListArray, cart},
                                          {orvo::defaults::backupCustomerId, "C1001"},
                                          {orvo::defaults::backupStoreId, "S1"},
                                          {orvo::defaults::backupPriceLevel, "1"}});
    orvo::presentInNewNavigation(*t.app.root, orvo::makeScreen("OrderListView"), false);
    t.settle();
    list = t.top<orvo::OrderListViewController>();
    scan("400000000002");
    scan("400000000041");
    next();
  }
  void scan(const std::string& code) {
    t.app.devices->raiseBarcode(code);
    t.waitForRequests();
  }
  void next() {
    list->nextBarButtonItem()->trigger();
    t.settle();
  }
  void remove() {
    list->backBarButtonItem()->trigger();
    t.settle();
  }
  OrderRoadHarness t;
  orvo::OrderListViewController* list = nullptr;
};

void BM_ScanRaisesALine(benchmark::State& state) {
  OpenOrder order(int(state.range(0)));
  if (!order.list) {
    state.SkipWithError("the item list did not open");
    return;
  }
  int i = 0;
  timeChanges(state, "scan", [&] {
    order.scan(i++ % 2 ? "400000000002" : "400000000041");
    order.next();
  });
  state.counters["lines"] = double(order.list->orderListArray().size());
}

void BM_AddAndRemoveALine(benchmark::State& state) {
  OpenOrder order(int(state.range(0)));
  if (!order.list) {
    state.SkipWithError("the item list did not open");
    return;
  }
  timeChanges(state, "addRemove", [&] {
    order.scan("400000000003");
    order.remove();
  });
  state.counters["lines"] = double(order.list->orderListArray().size());
}

// The cost of a change at 5,000 lines against the cost at 10, for each kind of change, by
// the main thread's CPU time over the changes the scheduler did not interrupt: the median
// and the lower quartile of those, or of every change when fewer than three of a size ran
// uninterrupted (said so). Beside it the same over every change by the main thread's CPU
// time, by the process's and by the clock (whose median at 5,000 lines is the time a user
// waits), how many changes were set apart, and the page faults per change.
void printRatios() {
  constexpr size_t kFewest = 3;
  for (auto& entry : changes()) {
    const std::string& kind = entry.first;
    auto& bySize = entry.second;
    const auto column = [&](int size, bool cleanOnly, double bench::ThreadCounters::*field) {
      std::vector<double> out;
      for (const auto& c : bySize[size])
        if (!cleanOnly || c.preempted == 0) out.push_back(c.*field);
      return out;
    };
    const auto ratio = [](double at10, double at5000) { return at10 > 0 ? at5000 / at10 : 0.0; };
    const auto& cpu = &bench::ThreadCounters::cpuMs;
    const auto all10 = column(10, false, cpu), all5000 = column(5000, false, cpu);
    const auto clean10 = column(10, true, cpu), clean5000 = column(5000, true, cpu);
    const bool enough = clean10.size() >= kFewest && clean5000.size() >= kFewest;
    const auto& at10 = enough ? clean10 : all10;
    const auto& at5000 = enough ? clean5000 : all5000;
    const auto wall10 = column(10, false, &bench::ThreadCounters::wallMs);
    const auto wall5000 = column(5000, false, &bench::ThreadCounters::wallMs);
    const auto faults = [&](int size) {
      std::vector<double> out;
      for (const auto& c : bySize[size]) out.push_back(double(c.faults));
      return bench::median(out);
    };
    std::printf("%s: per change %.3f ms of CPU at 10 lines, %.3f at 100, %.3f at 1,000, %.3f at 5,000 (medians "
                "of %s); ratio 5,000/10 = %.2fx by CPU time, %.2fx by the lower quartiles; %.2f ms by the clock "
                "at 5,000 (goal: at most 2x, under 20 ms)\n",
                kind.c_str(), bench::median(at10), bench::median(column(100, enough, cpu)),
                bench::median(column(1000, enough, cpu)), bench::median(at5000),
                enough ? "uninterrupted changes" : "every change, too few ran uninterrupted",
                ratio(bench::median(at10), bench::median(at5000)),
                ratio(bench::quantile(at10, 0.25), bench::quantile(at5000, 0.25)), bench::median(wall5000));
    std::printf("  %s: every change: %.2fx by the main thread's CPU time, %.2fx by the process's, %.2fx by the "
                "clock (%.2f against %.2f ms); interrupted %zu of %zu changes at 10 lines, %zu of %zu at 5,000; "
                "page faults per change %.0f at 10 lines, %.0f at 5,000\n",
                kind.c_str(), ratio(bench::median(all10), bench::median(all5000)),
                ratio(bench::median(column(10, false, &bench::ThreadCounters::processCpuMs)),
                      bench::median(column(5000, false, &bench::ThreadCounters::processCpuMs))),
                ratio(bench::median(wall10), bench::median(wall5000)), bench::median(wall5000),
                bench::median(wall10), all10.size() - clean10.size(), all10.size(), all5000.size() - clean5000.size(),
                all5000.size(), faults(10), faults(5000));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  for (int round = 0; round < kRounds; ++round)
    for (int n : kSizes) {
      benchmark::RegisterBenchmark("scan", BM_ScanRaisesALine)
          ->Arg(n)->Iterations(kChanges)->UseManualTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("addRemove", BM_AddAndRemoveALine)
          ->Arg(n)->Iterations(kChanges)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
  return bench::runBenchmarks(argc, argv, [](const bench::Run&) {}, printRatios);
}
