// Filling a list from an answer of N rows, through the screen's own answer method and its
// table (sections, counts and the cells in view): the style search by hand (rows of N/2
// styles, the rows of one style apart from each other), the customer search (names
// beginning with many letters), the stores of a customer and the pick tickets. Each list
// is filled at 100, 1,000 and 5,000 rows, interleaved in nine rounds; every fill is timed
// on its own, by the main thread's CPU time, with the main thread kept on one core while a
// screen is timed. At the end the program prints the cost per row at 5,000 rows against the
// cost per row at 100 (linear: about 1x) over the fills the scheduler did not interrupt,
// by their medians and lower quartiles, and beside it the same over every fill (by CPU time
// and by the clock), how many fills were interrupted and the page faults per fill. Why:
// counted by instructions (callgrind) the fills cost the same per row at every size, and a
// warm fill takes no page faults; what moved the figure from run to run on a loaded machine was the
// machine: a fill of 5,000 rows is taken off its core far more often than one of 100, and
// comes back to cold caches, which its CPU time counts.
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/ScreenRequest.h"
#include "app/customers/CustomerViewController.h"
#include "app/customers/StoreViewController.h"
#include "app/orders/StyleInfoTableViewController.h"
#include "app/picking/PickTicketViewController.h"
#include "app/picking/PickingScreens.h"
#include "bench/BenchSupport.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace {

using nlohmann::json;
using orvo::test_support::OrderRoadHarness;

constexpr int kSizes[] = {100, 1000, 5000};
constexpr int kRounds = 9;

json styleRows(int n) {
  json rows = json::array();
  for (int i = 0; i < n; ++i)
    rows.push_back({{"Response", "True"}, {"Code", "4" + std::to_string(100000000000 + i)},
                    {"Style", "ST" + std::to_string(i % std::max(1, n / 2))}, {"Color", "BLK"},
                    {"Price", "12.50"}, {"OrgPrice", "14.00"}, {"SizeCode", "M"}, {"Eta", "03/01/26"},
                    {"Ats", "12"}, {"Kind", i % 3 ? "bundle" : "UPC"}, {"Bundle", "B6"}, {"AtsStatus", "True"}});
  return rows;
}

json customerRows(int n) {
  static const char* kFirst[] = {"Acme", "bolt", "Crown", "delta", "Eagle", "Fern", "Gale", "harbor", "Iris",
                                 "Jade", "Kite", "lumen", "Maple", "North", "Opal", "Pine", "",   "Quill"};
  json rows = json::array();
  for (int i = 0; i < n; ++i)
    rows.push_back({{"Response", "True"}, {"Code", "C" + std::to_string(i)},
                    {"Name", std::string(kFirst[i % 18]) + (kFirst[i % 18][0] ? " Store " : "") + std::to_string(i)},
                    {"Contact1", "Pat"}, {"Phone1", "555-0100"}, {"Address1", "1 Main St"}, {"Priority", "A"},
                    {"Memo", ""}, {"Status", "ACTIVE"}, {"OrderDiscountRate", "0.00"}});
  return rows;
}

json storeRows(int n) {
  json rows = json::array();
  for (int i = 0; i < n; ++i)
    rows.push_back({{"Response", "True"}, {"StoreCode", "S" + std::to_string(i)},
                    {"StoreName", "Store " + std::to_string(i)}, {"Phone1", "555-0101"}, {"Address1", "2 Main St"}});
  return rows;
}

json pickRows(int n) {
  json rows = json::array();
  for (int i = 0; i < n; ++i)
    rows.push_back({{"PickTicketNo", std::to_string(70000 + i)}, {"CustomerCode", "C1"}, {"StoreCode", "S1"},
                    {"TotalQty", "12"}, {"ShipDate", "03/01/26"}, {"IsChecked", "False"}});
  return rows;
}

orvo::RequestAnswer answerOf(const std::string& operation, json rows) {
  orvo::RequestAnswer a;
  a.operation = operation;  // what the screen's reads are declared under
  a.text = rows.dump();
  a.object = std::move(rows);
  return a;
}

// One screen of the list on top of the application, its table in the window.
template <class Screen>
struct OpenList {
  explicit OpenList(const std::string& nib) {
    orvo::registerPickingScreens();
    t.launch();
    orvo::presentInNewNavigation(*t.app.root, orvo::makeScreen(nib), false);
    t.waitForRequests();
    t.app.dismissAlerts();
    t.settle();
    screen = t.top<Screen>();
  }
  OrderRoadHarness t;
  Screen* screen = nullptr;
};

// What one fill cost the main thread: its CPU time and the clock's (ms), the times the
// scheduler took it off its core for other work, and the page faults it took (memory the
// process had not touched yet, or had given back to the kernel).
struct Fill {
  double cpuMs = 0;
  double wallMs = 0;
  long preempted = 0;
  long faults = 0;
};

// Every fill, by list and by size.
std::map<std::string, std::map<int, std::vector<Fill>>>& fills() {
  static std::map<std::string, std::map<int, std::vector<Fill>>> all;
  return all;
}

// A screen that takes a new answer in place of the last (`refills`) is filled once before it
// is timed, so every size is timed in the same state: the first fill of a list also pays the
// kernel for memory the process has not touched yet, which the 100-row fills never need and
// which a few timed 5,000-row fills would count as the list's own cost. Each fill is timed on
// its own (the iteration's time is the fill's CPU time) and kept in `fills()`.
template <class Screen>
void fillBench(benchmark::State& state, const std::string& kind, const std::string& nib, const std::string& operation,
               json (*rows)(int),
               const std::function<void(Screen&, const orvo::RequestAnswer&)>& fill, bool refills = true) {
  OpenList<Screen> list(nib);
  if (!list.screen) {
    state.SkipWithError("the screen did not open");
    return;
  }
  const int size = int(state.range(0));
  const orvo::RequestAnswer answer = answerOf(operation, rows(size));
  if (refills) {
    fill(*list.screen, answer);
    list.t.settle();
  }
  auto& kept = fills()[kind][size];
  long preempted = 0;
  const bench::PinnedToThisCore pinned;
  for (auto _ : state) {
    const bench::ThreadCounters before = bench::ThreadCounters::now();
    fill(*list.screen, answer);
    list.t.settle();
    const bench::ThreadCounters d = bench::ThreadCounters::now().since(before);
    const Fill f{d.cpuMs, d.wallMs, d.preempted, d.faults};
    kept.push_back(f);
    preempted += f.preempted;
    state.SetIterationTime(f.cpuMs / 1e3);
  }
  state.counters["rows"] = double(size);
  state.counters["preempted"] = benchmark::Counter(double(preempted), benchmark::Counter::kAvgIterations);
}

void BM_StyleSearch(benchmark::State& state) {
  fillBench<orvo::StyleInfoTableViewController>(
      state, "styleSearch", "StyleInfoTableViewController", "GetStylesInfo", styleRows,
      [](orvo::StyleInfoTableViewController& s, const orvo::RequestAnswer& a) { s.getStylesInfoResponseData(a); });
}

void BM_Customers(benchmark::State& state) {
  fillBench<orvo::CustomerViewController>(
      state, "customers", "CustomerView", "GetCustomer", customerRows,
      [](orvo::CustomerViewController& s, const orvo::RequestAnswer& a) { s.getCustomerResponseData(a); });
}

void BM_Stores(benchmark::State& state) {
  fillBench<orvo::StoreViewController>(state, "stores", "StoreView", "GetStoreForCustomer", storeRows,
                                       [](orvo::StoreViewController& s, const orvo::RequestAnswer& a) {
                                         s.storeListResponseData(a);
                                       },
                                       false);
}

void BM_PickTickets(benchmark::State& state) {
  fillBench<orvo::PickTicketViewController>(state, "pickTickets", "PickTicketViewController", "GetPickList", pickRows,
                                            [](orvo::PickTicketViewController& s, const orvo::RequestAnswer& a) {
                                              s.getPickListResponseData(a);
                                              s.pickTableView()->reloadData();
                                            },
                                            false);
}

// The cost per row at 5,000 rows against the cost per row at 100, for each list, by the main
// thread's CPU time. The figure counts only the fills the scheduler did not interrupt (a
// fill of 5,000 rows outlasts its slice far more often than one of 100, and on a loaded
// machine the caches it comes back to are cold): the median and the lower quartile of
// those, or of every fill when fewer than three of a size ran uninterrupted (said so).
// Beside it the same over every fill by CPU time and by the clock, how many fills were set
// apart, and the page faults per fill (memory taken fresh from the kernel).
void printRatios() {
  constexpr size_t kFewest = 3;
  for (auto& entry : fills()) {
    const std::string& kind = entry.first;
    auto& bySize = entry.second;
    const auto column = [&](int size, bool cleanOnly, double Fill::*field) {
      std::vector<double> out;
      for (const Fill& f : bySize[size])
        if (!cleanOnly || f.preempted == 0) out.push_back(f.*field);
      return out;
    };
    const auto perRow = [](double at100, double at5000) { return at100 > 0 ? (at5000 / 5000) / (at100 / 100) : 0.0; };
    const auto all100 = column(100, false, &Fill::cpuMs), all5000 = column(5000, false, &Fill::cpuMs);
    auto clean100 = column(100, true, &Fill::cpuMs), clean5000 = column(5000, true, &Fill::cpuMs);
    const bool enough = clean100.size() >= kFewest && clean5000.size() >= kFewest;
    const auto& at100 = enough ? clean100 : all100;
    const auto& at5000 = enough ? clean5000 : all5000;
    auto at1000 = column(1000, enough, &Fill::cpuMs);
    const auto faults = [&](int size) {
      std::vector<double> out;
      for (const Fill& f : bySize[size]) out.push_back(double(f.faults));
      return bench::median(out);
    };
    std::printf("%s: %.3f ms of CPU for 100 rows, %.3f ms for 1,000, %.3f ms for 5,000 (medians of %s); "
                "cost per row at 5,000 against 100 = %.2fx by CPU time, %.2fx by the lower quartiles "
                "(linear: about 1x)\n",
                kind.c_str(), bench::median(at100), bench::median(at1000), bench::median(at5000),
                enough ? "uninterrupted fills" : "every fill, too few ran uninterrupted",
                perRow(bench::median(at100), bench::median(at5000)),
                perRow(bench::quantile(at100, 0.25), bench::quantile(at5000, 0.25)));
    std::printf("  %s: every fill: %.2fx by CPU time, %.2fx by the clock; interrupted %zu of %zu fills of 100 rows, "
                "%zu of %zu of 5,000; page faults per fill %.0f at 100 rows, %.0f at 5,000\n",
                kind.c_str(), perRow(bench::median(all100), bench::median(all5000)),
                perRow(bench::median(column(100, false, &Fill::wallMs)), bench::median(column(5000, false, &Fill::wallMs))),
                all100.size() - clean100.size(), all100.size(), all5000.size() - clean5000.size(), all5000.size(),
                faults(100), faults(5000));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int round = 0; round < kRounds; ++round)
    for (int n : kSizes) {
      // The store and pick-ticket screens add an answer's rows to what they hold (an answer
      // comes once per screen), so they are filled once per screen.
      const int iterations = n >= 5000 ? 3 : n >= 1000 ? 10 : 30;
      for (auto [name, fn, once] : {std::tuple{"styleSearch", &BM_StyleSearch, false},
                                    std::tuple{"customers", &BM_Customers, false}, std::tuple{"stores", &BM_Stores, true},
                                    std::tuple{"pickTickets", &BM_PickTickets, true}})
        benchmark::RegisterBenchmark(name, fn)->Arg(n)->Iterations(once ? 1 : iterations)->UseManualTime()->Unit(
            benchmark::kMillisecond);
    }
  return bench::runBenchmarks(argc, argv, [](const bench::Run&) {}, printRatios);
}
