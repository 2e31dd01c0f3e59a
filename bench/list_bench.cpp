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
//
// Every answer is held to its operation's declared forms before a screen sees it, as the
// road holds it (the program stops on rows the road would refuse). Then the pick-ticket list
// as a picker meets it, at 2,000 and 20,000 tickets interleaved over rounds: the screen's
// request answered by the back office on loopback, read (a large answer on a worker) and
// laid out, then twelve pages scrolled (six from the top, six from the end). It prints the longest main-thread turn at 20,000 tickets to open and per page (goal:
// under 100 ms each) and the growth of the main thread's CPU time from 2,000 to 20,000
// tickets (goal: at most 12x for ten times the tickets).
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <chrono>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/AnswerForms.h"
#include "app/core/ScreenRequest.h"
#include "app/customers/CustomerViewController.h"
#include "app/customers/StoreViewController.h"
#include "app/orders/StyleInfoTableViewController.h"
#include "app/picking/PickTicketViewController.h"
#include "app/picking/PickingScreens.h"
#include "bench/BenchSupport.h"
#include "platform/foundation/RunLoop.h"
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
    rows.push_back({{"Response", "True"}, {"StoreId", "S" + std::to_string(i)},
                    {"StoreName", "Store " + std::to_string(i)}, {"Addr1", "2 Main St"}});
  return rows;
}

// Pick tickets as the scan-pack service lists them; every seventh comes checked.
json pickRows(int n) {
  json rows = json::array();
  for (int i = 0; i < n; ++i)
    rows.push_back({{"Response", "True"}, {"PickNo", "P" + std::to_string(70000 + i)}, {"PickDate", "03/01/2026"},
                    {"Customer", "C" + std::to_string(1000 + i % 50)}, {"So", "SO" + std::to_string(50000 + i)},
                    {"Warehouse", "WH1"}, {"Shipvia", "UPS"}, {"Memo", "Dock " + std::to_string(i % 9)},
                    {"IsChecked", i % 7 ? "False" : "True"}});
  return rows;
}

// An answer as the screen's answer method gets it: held to the operation's forms where it
// enters, as the road holds it (rows the road would refuse never reach a screen, so a bench
// fed with them would measure a road nobody takes: the program stops instead).
orvo::RequestAnswer answerOf(const std::string& operation, json rows) {
  if (auto problem = orvo::answer_forms::checkAnswer(operation, rows)) {
    std::fprintf(stderr, "list_bench: the rows of %s are not what the road takes: %s\n", operation.c_str(),
                 problem->c_str());
    std::exit(2);
  }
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
    // A screen that did not open leaves `screen` empty, which the bench reports.
    if (!orvo::presentInNewNavigation(*t.app.root, orvo::makeScreen(nib), false)) return;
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

// ----- The pick-ticket list at 2,000 and 20,000 tickets, as a picker opens and pages it

constexpr int kTicketsSmall = 2000;
constexpr int kTicketsLarge = 20000;
constexpr int kTicketRounds = 5;
constexpr int kPages = 12;
constexpr double kStallGoalMs = 100;
constexpr double kGrowthGoal = 12;

// The main thread's CPU and clock time of a piece of work.
using Step = bench::ThreadCounters;
struct TicketRound {
  Step open;                // the answer method and the layout that shows the first rows
  std::vector<Step> pages;  // each page scrolled, the cells it brings in laid out
};
std::map<int, std::vector<TicketRound>>& ticketRounds() {
  static std::map<int, std::vector<TicketRound>> all;
  return all;
}


// Opens the screen, has the back office on loopback answer its "GetPickList" with N tickets
// and runs the main queue until they are listed and laid out (the first page shows), then
// scrolls page by page, half the pages from the top and half from the end (where a user looks
// for the last tickets). Every piece of main-thread work is timed on its own: its clock time
// is how long the main thread is held (for the opening, the longest of the request, each
// block the main queue ran until the tickets were listed, and the layout), its CPU time the
// main thread's work (for the opening, all of those together).
void BM_PickTicketList(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string answer = pickRows(n).dump();
  for (auto _ : state) {
    OpenList<orvo::PickTicketViewController> list("PickTicketViewController");
    if (!list.screen) return state.SkipWithError("the pick-ticket screen did not open");
    ui::Window& window = *list.t.app.delegate->window;
    ui::TableView& table = *list.screen->pickTableView();
    list.t.server.setFault("GetPickList", backoffice::Fault::result(answer));
    TicketRound round;
    round.open = bench::timed([&] { list.screen->callGetPickList(false); });
    auto& loop = foundation::RunLoop::main();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto listed = [&] {
      return int(list.screen->listContent().size()) == n && !list.t.app.delegate->isActivityViewerShown();
    };
    while (!listed() && std::chrono::steady_clock::now() < giveUp) {
      bool ran = false;
      const Step piece = bench::timed([&] { ran = loop.runOnce(foundation::Duration::zero()); });
      if (!ran) {
        std::this_thread::yield();
        continue;
      }
      round.open.cpuMs += piece.cpuMs;
      round.open.wallMs = std::max(round.open.wallMs, piece.wallMs);
    }
    if (!listed()) return state.SkipWithError("the tickets were not all listed");
    const Step layout = bench::timed([&] { window.layoutIfNeeded(); });
    round.open.cpuMs += layout.cpuMs;
    round.open.wallMs = std::max(round.open.wallMs, layout.wallMs);
    const double page = table.bounds().height();
    for (int p = 0; p < kPages; ++p) {
      const bool fromEnd = p >= kPages / 2;
      const double y = fromEnd ? table.maximumOffset().y - page * (p - kPages / 2) : page * (p + 1);
      round.pages.push_back(bench::timed([&] {
        table.setContentOffset({0, std::max(0.0, y)});
        window.layoutIfNeeded();
      }));
    }
    double cpu = round.open.cpuMs;
    for (const Step& s : round.pages) cpu += s.cpuMs;
    state.SetIterationTime(cpu / 1e3);
    ticketRounds()[n].push_back(std::move(round));
  }
  state.counters["tickets"] = double(n);
}

void printTicketFigures() {
  auto& rounds = ticketRounds();
  if (rounds[kTicketsSmall].empty() || rounds[kTicketsLarge].empty()) return;
  const auto longest = [&](int n, bool open) {
    double most = 0;
    for (const TicketRound& r : rounds[n]) {
      if (open) most = std::max(most, r.open.wallMs);
      else
        for (const Step& s : r.pages) most = std::max(most, s.wallMs);
    }
    return most;
  };
  const auto totals = [&](int n, double Step::*field) {
    std::vector<double> out;
    for (const TicketRound& r : rounds[n]) {
      double sum = r.open.*field;
      for (const Step& s : r.pages) sum += s.*field;
      out.push_back(sum);
    }
    return out;
  };
  const double openLarge = longest(kTicketsLarge, true), pageLarge = longest(kTicketsLarge, false);
  std::printf("pick-ticket list, 20,000 tickets over %zu rounds: longest main-thread turn to open %.1f ms, per page "
              "scrolled %.1f ms (floor, the same at 2,000 tickets: %.1f ms and %.1f ms; goal: under %.0f ms each) %s\n",
              rounds[kTicketsLarge].size(), openLarge, pageLarge, longest(kTicketsSmall, true),
              longest(kTicketsSmall, false), kStallGoalMs,
              openLarge < kStallGoalMs && pageLarge < kStallGoalMs ? "MET" : "NOT MET");
  const double cpuSmall = bench::median(totals(kTicketsSmall, &Step::cpuMs));
  const double cpuLarge = bench::median(totals(kTicketsLarge, &Step::cpuMs));
  const double growth = cpuSmall > 0 ? cpuLarge / cpuSmall : 0;
  std::printf("pick-ticket list, main-thread CPU to open and scroll %d pages from 2,000 to 20,000 tickets: %.1f ms to "
              "%.1f ms, %.2fx (floor 1x, the same cells show at both sizes; linear in the tickets is 10x; goal: at "
              "most %.0fx) %s (medians over every round)\n",
              kPages, cpuSmall, cpuLarge, growth, kGrowthGoal, growth > 0 && growth <= kGrowthGoal ? "MET" : "NOT MET");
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
  // The smoke run (a minimum time under a tenth of a second) makes one round of each: every
  // list and size still runs through its screen, without the eight rounds more (each opens
  // every screen again on an application of its own) that only steady the medians.
  const bool smoke = bench::smokeRun(argc, argv);
  const int roundsToRun = smoke ? 1 : kRounds;
  for (int round = 0; round < roundsToRun; ++round)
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
  const int ticketRoundsToRun = smoke ? 1 : kTicketRounds;
  for (int round = 0; round < ticketRoundsToRun; ++round)
    for (int n : {kTicketsSmall, kTicketsLarge})
      benchmark::RegisterBenchmark("pickTicketList", BM_PickTicketList)->Arg(n)->Iterations(1)->UseManualTime()->Unit(
          benchmark::kMillisecond);
  return bench::runBenchmarks(argc, argv, [](const bench::Run&) {}, [] {
    printRatios();
    printTicketFigures();
  });
}
