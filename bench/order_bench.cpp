// The cost of one more line on an order of N lines, through the real item list and the road a
// scan takes in the application: the simulated sleeve's barcode event on its accessory link,
// the sleeve driver, the device API and the SDK's facade, the application's facade
// (`orvo::KestraDevices`), then the back office on loopback ("GetPrice"), the line saved,
// "Next" (the table, the totals and the backup of the unfinished order). The order's other
// lines come from a stored backup, as when an interrupted order is taken up again.
//
//   scan/N      a scan of a code not yet in the cart, then Next: the cart gains a line
//   addRemove/N a scan of an item not in the cart, then Delete (the cart keeps its size)
//
// The codes scanned onto an order come from a style the bench adds to the back office's
// catalogue, one code per change, so each scan raises a new line. A change is timed from
// the moment the sleeve sends the barcode until the item list has its answer and the
// change is done.
//
// Sizes run interleaved (10, 1,000, 10,000, 50,000, then again) in seven rounds, so a machine
// whose load changes meanwhile weighs on every size alike. Every change is timed on its own,
// by the main thread's CPU time and by the clock, with the main thread kept on one core while
// an order is timed; each order makes one change untimed first, so every size is timed with
// its table's cells, its look-ups and the server's answer made once, and its backup folded:
// taking the order up writes all its lines to the backup's journal, which the backup's writer
// then folds into a new snapshot on its thread (about a second of CPU at 50,000 lines), once,
// not for each change; timed while it ran, the changes shared the machine with it. At the
// end the program prints, for each kind, the cost of a change at 50,000 lines against the
// cost at 10, over every change (none set apart): by the main thread's CPU time and by the
// clock, the medians (goal: at most 1.1x each) and the lower quartiles; beside it the same by
// the process's CPU time (the back office, the HTTP client's worker, the backup's writer and
// the SDK's threads as well), how many changes the scheduler interrupted and the page faults
// per change.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/core/OrderBackup.h"
#include "bench/BenchSupport.h"
#include "bench/ItemListBench.h"

namespace {

using nlohmann::json;

constexpr int kSizes[] = {10, 1000, 10000, 50000};
constexpr int kLargest = 50000;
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

// A style of the bench's own in the back office's catalogue (a copy of one it holds, with
// many colours): one code per change, none of them in the cart before it is scanned.
constexpr int kBenchCodes = 64;
std::string benchCode(int k) { return "4700000000" + std::string(k < 10 ? "0" : "") + std::to_string(k); }

void addBenchStyle(backoffice::State& s) {
  json style;
  for (const auto& st : s.catalogue.styles)
    if (st.value("Style", std::string()) == "HD400") style = st;
  if (style.is_null()) return;
  style["Style"] = "BN900";
  style["Descript"] = "Bench hoodie";
  style["Prepacks"] = json::array();
  style["Images"] = json::array();
  json colors = json::array();
  const char* sizes[] = {"S", "M", "L", "XL"};
  for (int c = 0; c < kBenchCodes / 4; ++c) {
    json co{{"Color", "B" + std::to_string(c)}, {"Sizes", json::array()}};
    for (int z = 0; z < 4; ++z)
      co["Sizes"].push_back({{"Size", sizes[z]}, {"Barcode", benchCode(c * 4 + z)}, {"Ats", 500}, {"Ots", 500}, {"Ata", 500}});
    colors.push_back(co);
  }
  style["Colors"] = colors;
  s.catalogue.styles.push_back(style);
}

// An item list holding `lines` lines (plus the two scanned before timing), with scans
// coming from a simulated sleeve through the SDK into the application.
struct OpenOrder : bench::SleeveItemList {
  explicit OpenOrder(int lines) {
    t.server.withState(addBenchStyle);
    if (!open(lines).empty()) return;
    scan("400000000002");
    next();
    scan("400000000041");
    next();
    orvo::OrderBackup::standard().flush();  // the take-up's fold done before any change is timed
  }
  // The sleeve sends `code`; returns once the item list has the back office's answer for it.
  bool scan(const std::string& code) {
    const int asked = t.calls("GetPrice");
    bench.sleeve->sendBarcode(code);
    if (!t.app.runUntil([&] { return t.calls("GetPrice") > asked; })) return false;
    return t.waitForRequests();
  }
  // A code not yet in the cart.
  std::string newCode() { return benchCode(nextCode_++ % kBenchCodes); }
  void next() {
    list->nextBarButtonItem()->trigger();
    t.settle();
  }
  void remove() {
    list->backBarButtonItem()->trigger();
    t.settle();
  }

 private:
  int nextCode_ = 0;
};

void BM_ScanAddsALine(benchmark::State& state) {
  OpenOrder order(int(state.range(0)));
  if (!order.list) {
    state.SkipWithError("the item list did not open with the sleeve connected");
    return;
  }
  const size_t before = order.list->orderListArray().size();
  bool scanned = true;
  timeChanges(state, "scan", [&] {
    scanned = order.scan(order.newCode()) && scanned;
    order.next();
  });
  if (!scanned) state.SkipWithError("a scan did not reach the item list");
  // Every change added its line (the untimed one included).
  state.counters["added"] = double(order.list->orderListArray().size() - before);
  state.counters["lines"] = double(order.list->orderListArray().size());
}

void BM_AddAndRemoveALine(benchmark::State& state) {
  OpenOrder order(int(state.range(0)));
  if (!order.list) {
    state.SkipWithError("the item list did not open with the sleeve connected");
    return;
  }
  bool scanned = true;
  timeChanges(state, "addRemove", [&] {
    scanned = order.scan("400000000003") && scanned;
    order.remove();
  });
  if (!scanned) state.SkipWithError("a scan did not reach the item list");
  state.counters["lines"] = double(order.list->orderListArray().size());
}

// The cost of a change at 50,000 lines against the cost at 10, for each kind of change, over
// every change: by the main thread's CPU time and by the clock (whose median at 50,000 lines
// is the time a user waits), each against its goal; beside them the lower quartiles, the
// process's CPU time, the changes the scheduler interrupted and the page faults per change.
void printRatios() {
  constexpr double kGoal = 1.10;
  for (auto& entry : changes()) {
    const std::string& kind = entry.first;
    auto& bySize = entry.second;
    const auto column = [&](int size, double bench::ThreadCounters::*field) {
      std::vector<double> out;
      for (const auto& c : bySize[size]) out.push_back(c.*field);
      return out;
    };
    const auto ratio = [](double at10, double atBig) { return at10 > 0 ? atBig / at10 : 0.0; };
    const auto& cpu = &bench::ThreadCounters::cpuMs;
    const auto& wall = &bench::ThreadCounters::wallMs;
    const auto cpu10 = column(10, cpu), cpuBig = column(kLargest, cpu);
    const auto wall10 = column(10, wall), wallBig = column(kLargest, wall);
    const double byCpu = ratio(bench::median(cpu10), bench::median(cpuBig));
    const double byClock = ratio(bench::median(wall10), bench::median(wallBig));
    const auto interrupted = [&](int size) {
      size_t n = 0;
      for (const auto& c : bySize[size]) n += c.preempted > 0;
      return n;
    };
    const auto faults = [&](int size) {
      std::vector<double> out;
      for (const auto& c : bySize[size]) out.push_back(double(c.faults));
      return bench::median(out);
    };
    const bool measured = !cpu10.empty() && !cpuBig.empty();
    // The figure, its floor (the same change at 10 lines) and its goal side by side.
    std::printf("%s at 50,000 lines against 10 lines, over every change (%zu at 10 lines, %zu at 50,000): %.2fx by "
                "the main thread's CPU (floor 1.00x: %.3f ms at 10 lines, %.3f ms at 50,000; goal: at most %.2fx) "
                "%s; %.2fx by the clock (floor 1.00x: %.3f ms at 10 lines, %.3f ms at 50,000; goal: at most %.2fx) "
                "%s\n",
                kind.c_str(), cpu10.size(), cpuBig.size(), byCpu, bench::median(cpu10), bench::median(cpuBig), kGoal,
                measured && byCpu <= kGoal ? "MET" : "NOT MET", byClock, bench::median(wall10),
                bench::median(wallBig), kGoal, measured && byClock <= kGoal ? "MET" : "NOT MET");
    std::printf("  %s: medians %.3f ms at 1,000 lines, %.3f at 10,000 by CPU; lower quartiles %.2fx by CPU, %.2fx by "
                "the clock; %.2fx by the process's CPU time; interrupted %zu of %zu changes at 10 lines, %zu of %zu "
                "at 50,000; page faults per change %.0f at 10 lines, %.0f at 50,000\n",
                kind.c_str(), bench::median(column(1000, cpu)), bench::median(column(10000, cpu)),
                ratio(bench::quantile(cpu10, 0.25), bench::quantile(cpuBig, 0.25)),
                ratio(bench::quantile(wall10, 0.25), bench::quantile(wallBig, 0.25)),
                ratio(bench::median(column(10, &bench::ThreadCounters::processCpuMs)),
                      bench::median(column(kLargest, &bench::ThreadCounters::processCpuMs))),
                interrupted(10), cpu10.size(), interrupted(kLargest), cpuBig.size(), faults(10), faults(kLargest));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The smoke run makes one round of three changes: every size and kind still runs through
  // the whole road.
  const bool smoke = bench::smokeRun(argc, argv);
  const int rounds = smoke ? 1 : kRounds, perOrder = smoke ? 3 : kChanges;
  for (int round = 0; round < rounds; ++round)
    for (int n : kSizes) {
      benchmark::RegisterBenchmark("scan", BM_ScanAddsALine)
          ->Arg(n)->Iterations(perOrder)->UseManualTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("addRemove", BM_AddAndRemoveALine)
          ->Arg(n)->Iterations(perOrder)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
  return bench::runBenchmarks(argc, argv, [](const bench::Run&) {}, printRatios);
}
