// The pick-up screen with a big pick: N items, each in a bin of its own (a bin per style and
// colour, as warehouses are laid out), at 2,000 and 20,000 items, the two sizes interleaved
// over rounds. Each round opens the screen on a ticket of the back office on loopback, then
// hands it an answer of N items as the client does (the answer's text, read by the screen's
// own answer method; a large one is read on a worker) and lays the window out once the items
// are there; taps the last item (it is checked, or its scan overlay opens); and scrolls to the
// last item's row. Every piece of main-thread work is timed on its own: its clock time is how
// long the main thread is held (a stall; for the answer, the longest of the answer method, each
// block the main queue ran until the items were listed, and the layout), its CPU time the main
// thread's work (for the answer, all of those together).
//
// At the end the program prints the longest stall at 20,000 items (goal: under 100 ms), judged
// by the main thread's CPU in the longest piece of work of any step, in the middle round (the
// rounds' longest pieces in order): every round takes the same road, while the machine's load
// weighs on some rounds only; by the clock (the longest over every step of every round,
// printed beside) it read 7.1 ms in one run and 56.4 ms beside 16 busy loops, and the growth of the main thread's CPU time per round (the
// three steps together) from 2,000 to 20,000 items by the medians over every round (goal: at
// most 12x for ten times the items; linear is 10x), with the same by the clock beside it. The
// smoke run (a minimum time under a tenth of a second) makes one round.
#include <algorithm>
#include <cstdio>
#include <map>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/core/ScreenRequest.h"
#include "bench/BenchSupport.h"
#include "platform/foundation/RunLoop.h"
#include "testing/app/PickingTestSupport.h"

namespace {

using nlohmann::json;

constexpr int kSmall = 2000;
constexpr int kLarge = 20000;
constexpr int kRounds = 5;
constexpr double kStallGoalMs = 100;
constexpr double kGrowthGoal = 12;

// N items, each of its own style and colour in a bin of its own, with a few sizes to pick.
std::string answerText(int n) {
  json items = json::array();
  for (int i = 0; i < n; ++i) {
    json sizes = json::array(), units = json::array();
    for (int s = 0; s < 15; ++s) {
      sizes.push_back(s < 5 ? std::vector<const char*>{"XS", "S", "M", "L", "XL"}[size_t(s)] : "");
      units.push_back(s < 5 ? 1 + (i + s) % 3 : 0);
    }
    items.push_back({{"Bin", "B" + std::to_string(100000 + i)}, {"Style", "ST" + std::to_string(i)},
                     {"Color", "C" + std::to_string(i % 9)}, {"PickNOs", "P26101"}, {"SizeCount", 5},
                     {"SizeArray", std::move(sizes)}, {"UnitArray", std::move(units)}, {"TotalUnit", 10},
                     {"IsChecked", "False"}});
  }
  return items.dump();
}

// The main thread's CPU and clock time of a piece of work.
using Step = bench::ThreadCounters;
// Per size: every round's steps (fill, tap, scroll).
std::map<int, std::vector<std::vector<Step>>>& rounds() {
  static std::map<int, std::vector<std::vector<Step>>> all;
  return all;
}


// Each round's longest piece of main-thread work by its CPU, by size.
std::map<int, std::vector<double>>& longestCpuPieces() {
  static std::map<int, std::vector<double>> all;
  return all;
}

void BM_PickUp(benchmark::State& state) {
  const int n = int(state.range(0));
  orvo::RequestAnswer answer;
  answer.text = answerText(n);
  for (auto _ : state) {
    orvo::test_support::PickingHarness t;
    auto screen = t.openPickUp({"P26101"});
    if (!screen || !screen->pickTableView()) return state.SkipWithError("the pick-up screen did not open");
    ui::Window& window = *t.app.delegate->window;
    ui::TableView& table = *screen->pickTableView();
    std::vector<Step> steps;
    // The answer method, then each piece of main-thread work until the items are shown (a
    // large answer is read on a worker meanwhile).
    Step answerSteps = bench::timed([&] { screen->getPickupItemsResponseData(answer); });
    double longestPiece = answerSteps.wallMs;
    double longestPieceCpu = answerSteps.cpuMs;  // the round's longest piece of work by its CPU
    auto& loop = foundation::RunLoop::main();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (int(screen->listContent().size()) != n && std::chrono::steady_clock::now() < giveUp) {
      bool ran = false;
      const Step piece = bench::timed([&] { ran = loop.runOnce(foundation::Duration::zero()); });
      if (!ran) {
        std::this_thread::yield();
        continue;
      }
      answerSteps.cpuMs += piece.cpuMs;
      longestPiece = std::max(longestPiece, piece.wallMs);
      longestPieceCpu = std::max(longestPieceCpu, piece.cpuMs);
    }
    if (int(screen->listContent().size()) != n) return state.SkipWithError("the items were not all listed");
    const Step layout = bench::timed([&] { window.layoutIfNeeded(); });
    answerSteps.cpuMs += layout.cpuMs;
    answerSteps.wallMs = std::max(longestPiece, layout.wallMs);
    steps.push_back(answerSteps);
    const ui::IndexPath last{n - 1, 0};
    steps.push_back(bench::timed([&] {
      screen->didSelectRowAtIndexPath(table, last);
      window.layoutIfNeeded();
    }));
    steps.push_back(bench::timed([&] {
      table.scrollToRowAtIndexPath(last, ui::ScrollPosition::Top, false);
      window.layoutIfNeeded();
    }));
    longestPieceCpu = std::max({longestPieceCpu, layout.cpuMs, steps[1].cpuMs, steps[2].cpuMs});
    longestCpuPieces()[n].push_back(longestPieceCpu);
    double cpu = 0;
    for (const Step& s : steps) cpu += s.cpuMs;
    state.SetIterationTime(cpu / 1e3);
    rounds()[n].push_back(std::move(steps));
    t.app.dismissAlerts();
  }
  state.counters["items"] = double(n);
}

void printFigures() {
  const auto totals = [](int n, double Step::*field) {
    std::vector<double> out;
    for (const auto& steps : rounds()[n]) {
      double sum = 0;
      for (const Step& s : steps) sum += s.*field;
      out.push_back(sum);
    }
    return out;
  };
  double longest = -1, longestSmall = 0;
  for (const auto& steps : rounds()[kSmall])
    for (const Step& st : steps) longestSmall = std::max(longestSmall, st.wallMs);
  const char* names[] = {"answer and layout", "tap", "scroll to the end"};
  std::vector<double> longestByStep(3, 0);
  for (const auto& steps : rounds()[kLarge])
    for (size_t i = 0; i < steps.size(); ++i) {
      longest = std::max(longest, steps[i].wallMs);
      longestByStep[i] = std::max(longestByStep[i], steps[i].wallMs);
    }
  const double cpuSmall = bench::median(totals(kSmall, &Step::cpuMs)), cpuLarge = bench::median(totals(kLarge, &Step::cpuMs));
  const double wallSmall = bench::median(totals(kSmall, &Step::wallMs)), wallLarge = bench::median(totals(kLarge, &Step::wallMs));
  const double growth = cpuSmall > 0 ? cpuLarge / cpuSmall : 0;
  const std::vector<double>& cpuPieces = longestCpuPieces()[kLarge];
  const double stall = cpuPieces.empty() ? -1 : bench::median(cpuPieces);
  std::string each;
  for (double c : cpuPieces) each += (each.empty() ? "" : ", ") + std::to_string(int(c + 0.5));
  std::printf("pick-up screen, 20,000 items in 20,000 bins, over %zu rounds: longest main-thread stall by its CPU, in "
              "the middle round, %.1f ms (floor, the same at 2,000 items: %.1f ms; goal: under %.0f ms) %s; each "
              "round's %s ms; by the clock (a loaded machine stretches it) at most %.1f ms (the same at 2,000 items "
              "%.1f ms); by step: %s %.1f ms, %s %.1f ms, %s %.1f ms\n",
              rounds()[kLarge].size(), stall, bench::median(longestCpuPieces()[kSmall]), kStallGoalMs,
              stall >= 0 && stall < kStallGoalMs ? "MET" : "NOT MET", each.c_str(), longest, longestSmall, names[0],
              longestByStep[0], names[1], longestByStep[1], names[2], longestByStep[2]);
  std::printf("main-thread CPU from 2,000 to 20,000 items: %.1f ms to %.1f ms, %.2fx (floor 10x, linear in the "
              "items; goal: at most %.0fx) %s; by the clock %.1f ms to %.1f ms, %.2fx (medians over every round)\n",
              cpuSmall, cpuLarge, growth, kGrowthGoal, growth > 0 && growth <= kGrowthGoal ? "MET" : "NOT MET",
              wallSmall, wallLarge, wallSmall > 0 ? wallLarge / wallSmall : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int roundsToRun = bench::smokeRun(argc, argv) ? 1 : kRounds;
  for (int round = 0; round < roundsToRun; ++round)
    for (int n : {kSmall, kLarge})
      benchmark::RegisterBenchmark("pickUp", BM_PickUp)->Arg(n)->Iterations(1)->UseManualTime()->Unit(
          benchmark::kMillisecond);
  return bench::runBenchmarks(argc, argv, [](const bench::Run&) {}, printFigures);
}
