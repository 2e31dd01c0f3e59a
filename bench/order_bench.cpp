// The cost of one more line on an order of N lines, through the real item list and the road a
// scan takes in the application: the simulated sleeve's barcode event on its accessory link,
// the sleeve driver, the device API and the SDK's facade, the application's facade
// (`orvo::KestraDevices`), then the back office on loopback ("GetPrice"), the line saved,
// "Next" (the table, the totals and the backup of the unfinished order). The order's other
// lines come from a stored backup, as when an interrupted order is taken up again.
//
//   scan/N      a scan of a code not yet in the cart, then Next: the cart gains a line
//   addRemove/N a scan of an item not in the cart, then Delete (the cart keeps its size)
//   top/N       as scan, on an order whose first line is of the scanned codes' style: each
//               line goes in near the top (after that style's lines)
//   middle/N    the same with that line half-way down the order
//   grid/N      in size mode, the size grid's NEXT: a size item of the bench's style scanned,
//               its colour chosen and two of its sizes entered on its grid (untimed), then
//               NEXT merges the grid's rows into the cart (two lines more)
//
// The codes scanned onto an order come from a style the bench adds to the back office's
// catalogue, one code per change, so each scan raises a new line. A change is timed from
// the moment the sleeve sends the barcode until the item list has its answer and the
// change is done.
//
// Only changes that ended are counted and timed: a change ended when the item list answered
// its scan (its bar offers Delete and Next), is back to scanning (Back) after Next or Delete,
// and holds what the change leaves (one line more with the scanned code; for addRemove, the
// lines it had). A change that did not end is kept out of every figure, named with why, ends
// its order's run (what it left undone would fall into the next change) and refuses the
// figures of its kind: the line says so, NOT MET, and the program ends with status 1; so does
// a change of the instruction count's runs (below), the untimed first change of an order
// included. (With ORDER_BENCH_LEAVE_A_CHANGE_UNENDED set, the first timed change of each order
// leaves out its last step, Next or Delete, to show the refusal; set to "untimed", the untimed
// first change of each order of the instruction count's runs does, and to "untimed:<kind>",
// that kind's only.)
//
// The figure judged, for each kind: the main thread's instructions in a change at 50,000 lines
// against 10 (goal: at most 1.1x; against 1,000 too, printed beside), the median of 15 changes
// at each size, counted by running this program again under callgrind (one order a kind at
// 10, 1,000 and 50,000 lines; the orders set
// up uninstrumented, the main thread's count collected only while a change runs): what a
// change executes, which the machine's load does not move. (This machine gives a process no
// hardware counter of instructions, and its CPU time is no such measure: a load of other
// programs only adds to it, and adds more to a change at 50,000 lines, whose walks down the
// cart's trees and the store's B-tree miss the caches the load shares.) A kind whose
// instructions could not be counted (no valgrind, its counting run failed) is not judged: the
// line says why, gives the CPU time below for information only, and the program ends with
// status 1; no other measure stands in for the goal's.
//
// Beside it, the change's time: sizes run interleaved (10, 1,000, 10,000, 50,000, then back
// again) in five rounds, so a machine whose load changes meanwhile weighs on every size alike.
// Every change is timed on its own, by the main thread's CPU time and by the clock, with the
// main thread kept on one core while an order is timed; each order makes one change untimed
// first, so every size is timed with its table's cells, its look-ups and the server's answer
// made once, and the take-up's writes done: taking the order up writes all its lines to the
// order's store, on the store's record thread, once, not for each change; timed while it ran,
// the changes shared the machine with it. Printed for each kind: the cost at 50,000 lines
// against 10 by the main thread's CPU in each size's lowest round (a round's figure the median
// of its order's changes), and over every change: the medians by the main thread's CPU and by
// the clock, the lowest change, the lower quartiles; the same by the process's CPU time (the
// back office, the HTTP client's worker, the store's record thread and the SDK's threads as
// well), how many changes the scheduler interrupted and the page faults per change.
//
// The smoke run (a minimum time under a tenth of a second) makes one round of three changes
// at 10, 100, 1,000 and 5,000 lines: every kind runs through the whole road, past the sizes
// where the item list and the backup change how they keep a big order, without setting up
// (and storing) orders of 50,000 lines, which took most of its minutes; it counts no
// instructions and judges nothing. ORDER_BENCH_SIZES=a,b,c,d (four sizes, smallest first)
// makes a full run, instructions counted, at those sizes: a quick check of the run's own
// verdicts (a refusal, a kind not counted), not of its figures.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/OrderBackup.h"
#include "app/orders/CustomCellForMultiColor.h"
#include "app/orders/MultiColorTableView.h"
#include "bench/BenchSupport.h"
#include "bench/InstructionCount.h"
#include "bench/ItemListBench.h"
#include "platform/ui/Text.h"

namespace {

using nlohmann::json;

constexpr int kSizes[] = {10, 1000, 10000, 50000};
constexpr int kSmokeSizes[] = {10, 100, 1000, 5000};
constexpr int kRounds = 5;
constexpr int kChanges = 15;

// The sizes this run times, smallest first: kSizes, or kSmokeSizes in the smoke run.
std::vector<int>& sizes() {
  static std::vector<int> all(std::begin(kSizes), std::end(kSizes));
  return all;
}

// Every change, by kind and by size.
std::map<std::string, std::map<int, std::vector<bench::ThreadCounters>>>& changes() {
  static std::map<std::string, std::map<int, std::vector<bench::ThreadCounters>>> all;
  return all;
}

// The median main-thread CPU of each round's changes (one order), by kind and by size.
std::map<std::string, std::map<int, std::vector<double>>>& roundMedians() {
  static std::map<std::string, std::map<int, std::vector<double>>> all;
  return all;
}

// The changes that did not end, by kind and by size: why each did not.
std::map<std::string, std::map<int, std::vector<std::string>>>& unended() {
  static std::map<std::string, std::map<int, std::vector<std::string>>> all;
  return all;
}

// The knob that shows the refusal of a change that did not end, ORDER_BENCH_LEAVE_A_CHANGE_UNENDED:
// "untimed", in the instruction count's runs the untimed first change of each order leaves
// out its last step ("untimed:<kind>": that kind's only); any other value, the first timed
// change of each order does.
std::string unendedKnob() {
  const char* knob = std::getenv("ORDER_BENCH_LEAVE_A_CHANGE_UNENDED");
  return knob ? knob : "";
}
bool leaveAChangeUnended() { return !unendedKnob().empty() && unendedKnob().rfind("untimed", 0) != 0; }
bool countingInstructions();
// "untimed:<kind>": that kind's only.
bool leaveTheUntimedChangeUnended(const std::string& kind) {
  const std::string knob = unendedKnob();
  return countingInstructions() && (knob == "untimed" || knob == "untimed:" + kind);
}

// A change: run whole (`finish`), or without its last step; answers why it did not end, or
// nothing when it ended.
using ChangeRun = std::function<std::optional<std::string>(bool finish)>;
// What leads up to a change, run before each one and neither timed nor counted (the grid's
// NEXT: the item scanned and its grid opened); answers why it failed, or nothing.
using ChangePrepare = std::function<std::optional<std::string>()>;

// Notes a change of `kind` at `size` lines that did not end, saying why on stderr, and ends the
// run of its order: what the change left undone would fall into the next one.
void noteUnended(benchmark::State& state, const std::string& kind, int size, const std::string& why) {
  unended()[kind][size].push_back(why);
  std::fprintf(stderr, "%s/%d: a change did not end: %s\n", kind.c_str(), size, why.c_str());
  state.SkipWithError(("a change did not end: " + why).c_str());
}

// Whether this process is the instruction count's (`--count-instructions`, under callgrind).
bool& countingProcess() {
  static bool on = false;
  return on;
}
bool countingInstructions() { return countingProcess(); }

// What a counted change's record is named: "kind/size" for a change that ended, with
// kUnendedRecord before it for one that did not (read back by `countInstructions`).
constexpr const char* kUnendedRecord = "unended ";

// The instruction count's process: each change is counted alone (the main thread's collection
// on around it only) and its count written out as a record of its own, named "kind/size" (or
// marked as one that did not end).
void countChanges(benchmark::State& state, const std::string& kind, const ChangeRun& change,
                  const ChangePrepare& prepare) {
  const int size = int(state.range(0));
  const std::string name = kind + "/" + std::to_string(size);
  bool first = true;
#if KESTRA_BENCH_CALLGRIND
  CALLGRIND_START_INSTRUMENTATION;
#endif
  for (auto _ : state) {
    const bool finish = !(first && leaveAChangeUnended());
    first = false;
    if (const auto why = prepare ? prepare() : std::nullopt) {
      state.SetIterationTime(1e-3);
      noteUnended(state, kind, size, "before the change: " + *why);
      break;
    }
#if KESTRA_BENCH_CALLGRIND
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
#endif
    const auto why = change(finish);
#if KESTRA_BENCH_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(((why ? kUnendedRecord : "") + name).c_str());
#endif
    state.SetIterationTime(1e-3);
    if (why) {
      noteUnended(state, kind, size, *why);
      break;
    }
  }
#if KESTRA_BENCH_CALLGRIND
  CALLGRIND_STOP_INSTRUMENTATION;
#endif
}

// Runs `change` once untimed, then times it on its own once per iteration and keeps each that
// ended in `changes()`; the iteration's time is the change's CPU time on the main thread. A
// change that did not end (the untimed one too: what it left undone would fall into the first
// timed one) is noted in `unended()`, and ends the run of its order, marked as failed.
void timeChanges(benchmark::State& state, const std::string& kind, const ChangeRun& change,
                 const ChangePrepare& prepare = nullptr) {
  const int size = int(state.range(0));
  if (const auto why = prepare ? prepare() : std::nullopt)
    return noteUnended(state, kind, size, "before the untimed first change: " + *why);
  if (const auto why = change(!leaveTheUntimedChangeUnended(kind)))
    return noteUnended(state, kind, size, "the untimed first change: " + *why);
  if (countingInstructions()) {
    countChanges(state, kind, change, prepare);
  } else {
    auto& kept = changes()[kind][size];
    long preempted = 0;
    std::vector<double> round;
    bool first = true;
    const bench::PinnedToThisCore pinned;
    for (auto _ : state) {
      const bool finish = !(first && leaveAChangeUnended());
      first = false;
      if (const auto why = prepare ? prepare() : std::nullopt) {
        state.SetIterationTime(1e-3);
        noteUnended(state, kind, size, "before the change: " + *why);
        break;
      }
      const auto before = bench::ThreadCounters::now();
      const auto why = change(finish);
      const auto c = bench::ThreadCounters::now().since(before);
      state.SetIterationTime(c.cpuMs / 1e3);
      if (why) {
        noteUnended(state, kind, size, *why);
        break;
      }
      kept.push_back(c);
      round.push_back(c.cpuMs);
      preempted += c.preempted;
    }
    if (!round.empty()) roundMedians()[kind][size].push_back(bench::median(round));
    state.counters["preempted"] = benchmark::Counter(double(preempted), benchmark::Counter::kAvgIterations);
  }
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
  // With `benchStyleAt`, the stored line there is of the bench's style, so the codes scanned
  // go in after it.
  explicit OpenOrder(int lines, std::optional<int> benchStyleAt = std::nullopt) {
    t.server.withState(addBenchStyle);
    auto shape = [&](json& cart) {
      if (benchStyleAt && *benchStyleAt < int(cart.size())) cart[std::size_t(*benchStyleAt)]["Style"] = "BN900";
    };
    if (!open(lines, shape).empty()) return;
    scan("400000000002");
    next();
    scan("400000000041");
    next();
    if (!orvo::OrderBackup::standard().flush()) std::fprintf(stderr, "the order's store could not be folded\n");  // the take-up's writes done before any change is timed
  }
  // The sleeve sends `code`; returns once the item list has the back office's answer for it
  // (its bar offers Delete and Next for the scanned item).
  bool scan(const std::string& code) {
    const int asked = t.calls("GetPrice");
    bench.sleeve->sendBarcode(code);
    if (!t.app.runUntil([&] { return t.calls("GetPrice") > asked; })) return false;
    if (!t.app.runUntil([&] { return offersDelete(); })) return false;
    return t.waitForRequests();
  }
  // Whether the bar offers Delete (an item is in hand) rather than Back (scanning).
  bool offersDelete() const { return list->backBarButtonItem()->title() == ui::localizedString("Delete"); }
  // Why the change that began with `lines` lines and scanned `code` did not end: it should
  // leave `expected` lines, the scanned code's line there or not (`kept`), and the list back
  // to scanning. Nothing when it ended.
  std::optional<std::string> notEnded(const std::string& code, std::size_t lines, std::size_t expected, bool kept) const {
    const std::size_t now = list->lineCount();
    if (offersDelete()) return "the item list still holds the scanned " + code + " (Delete and Next offered)";
    if (now != expected)
      return "the order went from " + std::to_string(lines) + " to " + std::to_string(now) + " lines, not " +
             std::to_string(expected);
    if ((list->getItemIdxByBarcode(code) >= 0) != kept)
      return "the line of " + code + (kept ? " is not in the order" : " stayed in the order");
    return std::nullopt;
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

// Where in the order the scanned lines go.
enum class Place { End, Top, Middle };

void scanAddsALine(benchmark::State& state, Place place) {
  const int lines = int(state.range(0));
  std::optional<int> at;
  if (place == Place::Top) at = 0;
  if (place == Place::Middle) at = lines / 2;
  OpenOrder order(lines, at);
  if (!order.list) {
    state.SkipWithError("the item list did not open with the sleeve connected");
    return;
  }
  const size_t before = order.list->lineCount();
  const char* kind = place == Place::Top ? "top" : place == Place::Middle ? "middle" : "scan";
  timeChanges(state, kind, [&](bool finish) -> std::optional<std::string> {
    const std::size_t lines = order.list->lineCount();
    const std::string code = order.newCode();
    if (!order.scan(code)) return "the scan of " + code + " did not reach the item list";
    if (finish) order.next();
    return order.notEnded(code, lines, lines + 1, true);
  });
  // Each change that ended added its line (the untimed one included): checked by each change.
  state.counters["added"] = double(order.list->lineCount() - before);
  state.counters["lines"] = double(order.list->lineCount());
  // Where the last line went: near the top, half-way, or at the end.
  if (at) state.counters["at"] = double(order.list->getItemIdxByStyle("BN900"));
}

void BM_ScanAddsALine(benchmark::State& state) { scanAddsALine(state, Place::End); }
void BM_ScanAddsALineAtTheTop(benchmark::State& state) { scanAddsALine(state, Place::Top); }
void BM_ScanAddsALineInTheMiddle(benchmark::State& state) { scanAddsALine(state, Place::Middle); }

void BM_AddAndRemoveALine(benchmark::State& state) {
  OpenOrder order(int(state.range(0)));
  if (!order.list) {
    state.SkipWithError("the item list did not open with the sleeve connected");
    return;
  }
  timeChanges(state, "addRemove", [&](bool finish) -> std::optional<std::string> {
    const std::size_t lines = order.list->lineCount();
    const std::string code = "400000000003";
    if (!order.scan(code)) return "the scan of " + code + " did not reach the item list";
    if (finish) order.remove();
    return order.notEnded(code, lines, lines, false);
  });
  state.counters["lines"] = double(order.list->lineCount());
}

// The size grid's NEXT: in size mode, a size item of the bench's style scanned, its colour
// chosen and two sizes entered on its grid (none of them in the cart), untimed; the change is
// the grid's NEXT, which merges its rows into the cart (two lines more), until the item list
// is back and scanning. Each change takes another colour of the style.
void BM_GridNext(benchmark::State& state) {
  OpenOrder order(int(state.range(0)));
  if (!order.list) {
    state.SkipWithError("the item list did not open with the sleeve connected");
    return;
  }
  auto& t = order.t;
  t.app.delegate->settings().isUpcSizeMode = true;
  int colour = 0;
  std::string code;
  orvo::MultiColorTableView* grid = nullptr;
  const auto prepare = [&]() -> std::optional<std::string> {
    code = benchCode((colour++ % (kBenchCodes / 4)) * 4);  // size S of the next colour
    if (!order.scan(code)) return "the scan of " + code + " did not reach the item list";
    if (order.list->multiColorUpcArray().empty() || !t.h->tapText("Done")) return "no colour to choose for " + code;
    if (!t.app.runUntil([&] {
          grid = t.top<orvo::MultiColorTableView>();
          return grid && grid->listContent().size() >= 4;
        }))
      return "the grid of " + code + " did not open";
    t.waitForRequests();
    for (const auto& [size, qty] : {std::pair<const char*, const char*>{"S", "2"}, {"M", "1"}}) {
      int row = 0;
      while (row < int(grid->listContent().size()) && grid->listContent()[std::size_t(row)].value("SizeCode", "") != size)
        ++row;
      grid->multiColorTableView()->scrollToRowAtIndexPath({0, row}, ui::ScrollPosition::Top, false);
      t.settle();
      auto* cell = dynamic_cast<orvo::CustomCellForMultiColor*>(grid->multiColorTableView()->cellForRowAtIndexPath({0, row}));
      if (!cell || !t.h->type(&cell->txt_packQty(), "")) return "the grid of " + code + " took no quantity";
      t.h->deleteBackward(int(cell->txt_packQty().text().size()));
      t.h->typeText(qty);
      t.settle();
    }
    return std::nullopt;
  };
  timeChanges(
      state, "grid",
      [&](bool finish) -> std::optional<std::string> {
        const std::size_t lines = order.list->lineCount();
        if (finish) {
          if (!t.h->tapBarItem(grid->navigationItem().rightBarButtonItem())) return "the grid of " + code + " has no NEXT";
          if (!t.app.runUntil([&] { return t.top<orvo::OrderListViewController>() == order.list; }))
            return "the item list did not come back after the grid of " + code;
          t.waitForRequests();
        }
        return order.notEnded(code, lines, lines + 2, true);
      },
      prepare);
  state.counters["lines"] = double(order.list->lineCount());
}

// Instructions by kind and size, one figure per change.
using Counts = std::map<std::string, std::map<int, std::vector<double>>>;

// The kinds of change, as the benchmarks are named.
constexpr const char* kKinds[] = {"scan", "addRemove", "top", "middle", "grid"};

// What the instruction count gave: each change's count by kind and size, and for each kind
// whose instructions it could not count, why (a kind whose counted changes did not end is
// noted in `unended()` instead).
struct Counted {
  Counts counts;
  std::map<std::string, std::string> notCounted;
};

// The main thread's instructions in each change, counted by running this program again under
// callgrind (`--count-instructions`: one order a kind at the smallest and the largest size,
// `kCountedChanges` changes each, set up uninstrumented), read from its records; each kind is
// counted in a process of its own, and one whose run fails, or whose changes (the untimed
// first one too) did not end, is that kind's alone. What a change runs is the same whatever
// else the machine runs, so the count is the measure its load does not move. Valgrind 3.19
// gives up on this build's DWARF 5 debug information, so the program and the build's
// libraries run as copies without it.
constexpr int kCountedChanges = 15;

Counted countInstructions() {
  Counted counted;
  // One counting process a kind, side by side: the largest orders' set-up, uninstrumented, is
  // most of their time.
  std::vector<std::vector<std::string>> runs;
  for (const char* kind : kKinds)
    runs.push_back({bench::kCountingRunFlag, "--benchmark_filter=^" + std::string(kind) + "/"});
  const bench::CallgrindRuns done = bench::runUnderCallgrind("order_bench", runs);
  if (done.failure) {
    for (const char* kind : kKinds) counted.notCounted[kind] = *done.failure;
    return counted;
  }
  // A counting run whose change did not end (a timed one, or the untimed first change of an
  // order, which did not leave a record) says so in its output, and ends with status 1: the
  // kind is refused, at the size it names. Another failure leaves that kind uncounted.
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    const std::string kind = kKinds[k];
    const bench::CallgrindRun& run = done.runs[k];
    const std::string& text = run.output;
    bool refused = false;
    std::istringstream lines(text);
    // (The benchmark library's own output may share the line.)
    const std::regex said(kind + "/([0-9]+): (a change did not end: .*)");
    for (std::string line; std::getline(lines, line);) {
      std::smatch found;
      if (!std::regex_search(line, found, said)) continue;
      unended()[kind][std::stoi(found[1])].push_back("counted under callgrind: " + found[2].str());
      refused = true;
    }
    if (run.exit != 0 && !refused) {
      counted.notCounted[kind] = "its counting run failed (its output above)";
      std::fprintf(stderr, "the counting run of %s:\n%s\n", kind.c_str(),
                   text.substr(text.size() > 4000 ? text.size() - 4000 : 0).c_str());
      continue;
    }
    // Each change's record of the main thread, its trigger naming the change's kind and size
    // (or marked as one that did not end, which is not counted: it is noted in `unended()`).
    for (const auto& [name, counts] : run.byName) {
      const bool ended = name.rfind(kUnendedRecord, 0) != 0;
      const auto [recordKind, size] =
          bench::kindAndSize(ended ? name : name.substr(std::string(kUnendedRecord).size()));
      if (ended)
        counted.counts[recordKind][size].insert(counted.counts[recordKind][size].end(), counts.begin(), counts.end());
      else if (unended()[recordKind][size].empty())
        unended()[recordKind][size].push_back("counted under callgrind: a counted change did not end");
    }
  }
  // A kind counted at one size only, or at none, without a change that did not end.
  for (const char* kind : kKinds) {
    if (counted.notCounted.count(kind) || unended().count(kind)) continue;
    for (const int size : {sizes().front(), sizes().back()})
      if (!counted.counts[kind].count(size) || counted.counts[kind][size].empty())
        counted.notCounted[kind] = "its counting run left no count at " + bench::withCommas(size) + " lines";
  }
  return counted;
}

// The cost of a change at 50,000 lines (the largest size run) against the cost at 10, for each
// kind of change: judged by the main thread's instructions (the median of each size's counted
// changes, `countInstructions`); beside it, by the main thread's CPU time in each size's
// lowest round and over every change, and by the clock (whose median at the largest size is
// the time a user waits); the lower quartiles, the process's CPU time, the changes the
// scheduler interrupted and the page faults per change. Where the instructions could not be
// counted the kind is not judged (the line says why, and gives the lowest round's CPU for
// information only: no other measure stands in for the goal's), and in a full run that is
// false; the smoke run counts none and judges nothing. A kind with a change that did not end
// (timed or counted, the untimed first change of a counting run's order too) is refused: no
// figure, NOT MET, and false.
bool printRatios(const Counted& counted, bool smoke) {
  bool allJudged = true;
  constexpr double kGoal = 1.10;
  const int smallest = sizes().front(), largest = sizes().back();
  const std::string small = bench::withCommas(smallest), big = bench::withCommas(largest);
  const std::string mid1 = bench::withCommas(sizes()[1]), mid2 = bench::withCommas(sizes()[2]);
  for (auto& entry : changes()) {
    const std::string& kind = entry.first;
    auto& bySize = entry.second;
    if (const auto u = unended().find(kind); u != unended().end() && !u->second.empty()) {
      std::size_t n = 0;
      for (const auto& [size, whys] : u->second) n += whys.size();
      const auto& [size, whys] = *u->second.begin();
      std::printf("%s at %s lines against %s lines: refused, %zu change(s) did not end (at %s lines: %s); goal: at "
                  "most %.2fx NOT MET\n",
                  kind.c_str(), big.c_str(), small.c_str(), n, bench::withCommas(size).c_str(), whys.front().c_str(),
                  kGoal);
      allJudged = false;
      continue;
    }
    const auto column = [&](int size, double bench::ThreadCounters::*field) {
      std::vector<double> out;
      for (const auto& c : bySize[size]) out.push_back(c.*field);
      return out;
    };
    const auto ratio = [](double atSmall, double atBig) { return atSmall > 0 ? atBig / atSmall : 0.0; };
    const auto& cpu = &bench::ThreadCounters::cpuMs;
    const auto& wall = &bench::ThreadCounters::wallMs;
    const auto cpuSmall = column(smallest, cpu), cpuBig = column(largest, cpu);
    const auto wallSmall = column(smallest, wall), wallBig = column(largest, wall);
    const double byCpu = ratio(bench::median(cpuSmall), bench::median(cpuBig));
    const double byClock = ratio(bench::median(wallSmall), bench::median(wallBig));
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
    const bool measured = !cpuSmall.empty() && !cpuBig.empty();
    // Each size's lowest round (the median of one order's changes, the sizes' orders
    // interleaved in each round): load only ever adds to a change's CPU time (its caches
    // refilled after another program ran, a core's sibling busy), but on this machine no round
    // escapes it at a high load, where a change at 50,000 lines (walks down the cart's trees
    // and the store's B-tree, far apart in memory) pays more for the caches it shares.
    const auto lowest = [&](int size) {
      const auto& medians = roundMedians()[kind][size];
      return medians.empty() ? 0.0 : *std::min_element(medians.begin(), medians.end());
    };
    const double byLowest = ratio(lowest(smallest), lowest(largest));
    const std::size_t rounds = std::min(roundMedians()[kind][smallest].size(), roundMedians()[kind][largest].size());
    const auto count = [&](int size) -> std::vector<double> {
      const auto of = counted.counts.find(kind);
      if (of == counted.counts.end() || !of->second.count(size)) return {};
      return of->second.at(size);
    };
    const auto countSmall = count(smallest), countBig = count(largest);
    if (!countSmall.empty() && !countBig.empty()) {
      const double byInstructions = ratio(bench::median(countSmall), bench::median(countBig));
      std::printf("%s at %s lines against %s lines, by the main thread's instructions (callgrind; the median of %zu "
                  "changes at each size): %.3fx (floor 1.00x: %.3f million at %s lines, %.3f million at %s; "
                  "quartiles %.3f to %.3f and %.3f to %.3f million; goal: at most %.2fx) %s\n",
                  kind.c_str(), big.c_str(), small.c_str(), std::min(countSmall.size(), countBig.size()),
                  byInstructions, bench::median(countSmall) / 1e6, small.c_str(), bench::median(countBig) / 1e6,
                  big.c_str(), bench::quantile(countSmall, 0.25) / 1e6, bench::quantile(countSmall, 0.75) / 1e6,
                  bench::quantile(countBig, 0.25) / 1e6, bench::quantile(countBig, 0.75) / 1e6, kGoal,
                  byInstructions <= kGoal ? "MET" : "NOT MET");
      // From the second size too (1,000 lines in a full run): a change whose cost grew with the
      // cart from there shows it, whatever it cost on the smallest order.
      if (const auto countMid = count(sizes()[1]); !countMid.empty()) {
        const double fromMid = ratio(bench::median(countMid), bench::median(countBig));
        std::printf("  %s at %s lines against %s lines, by the main thread's instructions: %.3fx (%.3f million at %s "
                    "lines; goal: at most %.2fx) %s\n",
                    kind.c_str(), big.c_str(), mid1.c_str(), fromMid, bench::median(countMid) / 1e6, mid1.c_str(),
                    kGoal, fromMid <= kGoal ? "MET" : "NOT MET");
      }
      std::printf("  %s by the main thread's CPU in each size's lowest round (of %zu; a round's figure the median of "
                  "its %zu changes; the machine's load moves it): %.2fx (%.3f ms at %s lines, %.3f ms at %s)\n",
                  kind.c_str(), rounds, rounds ? cpuBig.size() / rounds : 0, byLowest, lowest(smallest), small.c_str(),
                  lowest(largest), big.c_str());
    } else {
      const auto why = counted.notCounted.find(kind);
      const std::string uncounted = smoke ? "not in the smoke run"
                                    : why != counted.notCounted.end() ? why->second
                                                                      : "no count at either size";
      std::printf("%s at %s lines against %s lines: %s, the main thread's instructions (the goal's measure: at most "
                  "%.2fx) not counted: %s; by the main thread's CPU in each size's lowest round, for information only "
                  "(of %zu; a round's figure the median of its %zu changes): %.2fx (%.3f ms at %s lines, %.3f ms at "
                  "%s)%s\n",
                  kind.c_str(), big.c_str(), small.c_str(), smoke ? "not judged" : "NOT JUDGED", kGoal,
                  uncounted.c_str(), rounds, rounds ? cpuBig.size() / rounds : 0, byLowest, lowest(smallest),
                  small.c_str(), lowest(largest), big.c_str(), measured ? "" : " (not measured)");
      if (!smoke) allJudged = false;
    }
    // Beside it, over every change: the medians by CPU and by the clock, which the machine's
    // load moves from run to run.
    std::printf("  %s over every change (%zu at %s lines, %zu at %s): %.2fx by the main thread's CPU (%.3f ms at "
                "%s lines, %.3f ms at %s); %.2fx by the clock (%.3f ms at %s lines, %.3f ms at %s); lowest "
                "change %.2fx (%.3f, %.3f ms)\n",
                kind.c_str(), cpuSmall.size(), small.c_str(), cpuBig.size(), big.c_str(), byCpu,
                bench::median(cpuSmall), small.c_str(), bench::median(cpuBig), big.c_str(), byClock,
                bench::median(wallSmall), small.c_str(), bench::median(wallBig), big.c_str(),
                ratio(bench::quantile(cpuSmall, 0), bench::quantile(cpuBig, 0)), bench::quantile(cpuSmall, 0),
                bench::quantile(cpuBig, 0));
    std::printf("  %s: medians %.3f ms at %s lines, %.3f at %s by CPU; lower quartiles %.2fx by CPU, %.2fx by "
                "the clock; %.2fx by the process's CPU time; interrupted %zu of %zu changes at %s lines, %zu of %zu "
                "at %s; page faults per change %.0f at %s lines, %.0f at %s\n",
                kind.c_str(), bench::median(column(sizes()[1], cpu)), mid1.c_str(),
                bench::median(column(sizes()[2], cpu)), mid2.c_str(),
                ratio(bench::quantile(cpuSmall, 0.25), bench::quantile(cpuBig, 0.25)),
                ratio(bench::quantile(wallSmall, 0.25), bench::quantile(wallBig, 0.25)),
                ratio(bench::median(column(smallest, &bench::ThreadCounters::processCpuMs)),
                      bench::median(column(largest, &bench::ThreadCounters::processCpuMs))),
                interrupted(smallest), cpuSmall.size(), small.c_str(), interrupted(largest), cpuBig.size(), big.c_str(),
                faults(smallest), small.c_str(), faults(largest), big.c_str());
  }
  return allJudged;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // "--count-instructions": this program run again under callgrind by a full run, one order a
  // kind at the smallest and the largest size.
  countingProcess() = bench::takeCountingRunFlag(argc, argv);
  // The smoke run makes one round of three changes: every size and kind still runs through
  // the whole road.
  const bool smoke = bench::smokeRun(argc, argv);
  const bool counting = countingInstructions();
  const int rounds = smoke || counting ? 1 : kRounds, perOrder = smoke ? 3 : counting ? kCountedChanges : kChanges;
  if (smoke) {
    sizes().assign(std::begin(kSmokeSizes), std::end(kSmokeSizes));
    std::printf("smoke run: orders of 10 to 5,000 lines, no instructions counted; the figure against its goal is a "
                "full run's\n");
  }
  if (const char* given = std::getenv("ORDER_BENCH_SIZES"); given && *given && !smoke) {
    std::vector<int> chosen;
    std::istringstream in(given);
    for (std::string size; std::getline(in, size, ',');) chosen.push_back(std::atoi(size.c_str()));
    if (chosen.size() != 4 || !std::is_sorted(chosen.begin(), chosen.end()) || chosen.front() < 1) {
      std::fprintf(stderr, "ORDER_BENCH_SIZES: four sizes from 1, smallest first, not \"%s\"\n", given);
      return 2;
    }
    sizes() = chosen;
    if (!counting) std::printf("sizes %d to %d lines (ORDER_BENCH_SIZES): the run's verdicts, not its figures\n",
                               chosen.front(), chosen.back());
  }
  if (counting) sizes() = {sizes().front(), sizes()[1], sizes().back()};
  // Every other round takes the sizes in the other order, so that no size always follows the
  // same one (whose set-up and frees a load can weigh on the next).
  for (int round = 0; round < rounds; ++round) {
    std::vector<int> order(sizes().begin(), sizes().end());
    if (round % 2 == 1) std::reverse(order.begin(), order.end());
    for (int n : order) {
      benchmark::RegisterBenchmark("scan", BM_ScanAddsALine)
          ->Arg(n)->Iterations(perOrder)->UseManualTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("addRemove", BM_AddAndRemoveALine)
          ->Arg(n)->Iterations(perOrder)->UseManualTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("top", BM_ScanAddsALineAtTheTop)
          ->Arg(n)->Iterations(perOrder)->UseManualTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("middle", BM_ScanAddsALineInTheMiddle)
          ->Arg(n)->Iterations(perOrder)->UseManualTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("grid", BM_GridNext)
          ->Arg(n)->Iterations(perOrder)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
  }
  int status = 0;
  const int ran = bench::runBenchmarks(argc, argv, [](const bench::Run&) {}, [&] {
    // The counting run's changes (the untimed first ones too) that did not end: its status
    // says so to the run that reads its counts.
    if (counting) {
      if (!unended().empty()) status = 1;
      return;
    }
    Counted counted;
    if (!smoke) {
      std::printf("counting the main thread's instructions under callgrind...\n");
      std::fflush(stdout);
      counted = countInstructions();
    }
    if (!printRatios(counted, smoke)) status = 1;
  });
  return ran ? ran : status;
}
