// A big unfinished order on disk, as a user who closed the app in the middle of one finds it:
// what the main thread and the memory pay for it. Each figure comes from a process of its
// own (this program started again with "--measure"), which launches the application
// (its core on the back-office fixture, as the order road's tests run it) on a copy of a data
// folder holding a backup of 20,000 lines, and on the same folder without it:
//
//   * the longest main-thread stall from the launch until the first screen is usable (the
//     stored files read and what they had to say said); goal: under 100 ms;
//   * the longest main-thread stall while the order is taken up (order type, "Yes" to the
//     order offered, the item list open with every line); goal: under 100 ms;
//   * the resident size on the first screen with the order on disk against without it;
//     goal: at most 1.5x.
//
// A stall is measured by the main thread itself: a main-queue tick every millisecond notes the
// time, and the longest gap between two ticks is the longest stall (`bench::StallProbe`).
// A stall is judged by the main thread's CPU in the longest turn, in the middle round (the
// rounds' figures in order): every round takes the same road, while the machine's load weighs
// on some rounds only; by the clock (the largest over all rounds, printed beside) the take-up's
// longest turn read 16.0 ms in one run and 64.0 ms beside 16 busy loops. Rounds alternate the
// two folders; the resident sizes are medians. The smoke run (a minimum time under a tenth of a second) makes one round.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/BundleInfo.h"
#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "bench/BenchSupport.h"
#include "bench/ItemListBench.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/MainQueue.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kLines = 20000;
constexpr int kRounds = 3;
constexpr double kStallGoalMs = 100;
constexpr double kResidentGoal = 1.5;

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}

// One launch on `folder`: prints "<launch stall ms> <resident bytes> <take-up stall ms>
// <launch stall's CPU ms> <take-up stall's CPU ms>".
int measure(const fs::path& folder, bool withOrder) {
  orvo::test_support::OrderRoadHarness t;
  t.useFolder(folder);
  bench::StallProbe probe;
  probe.waitUntilPosted();
  t.launch();
  if (!t.app.runUntil([&] { return t.app.delegate->storesChecked(); })) {
    std::fprintf(stderr, "the stored files were not read\n");
    return 1;
  }
  t.settle();
  double launchCpu = 0, takeUpCpu = 0;
  const double launchStall = probe.takeLongest(&launchCpu);
  const std::size_t resident = residentBytes();
  double takeUpStall = 0;
  if (withOrder) {
    t.app.dismissAlerts();
    t.settle();
    probe.takeLongest();
    auto* list = t.takeUpOfferedOrder();
    if (!list || !t.app.runUntil([&] { return list->lineCount() >= std::size_t(kLines); })) {
      std::fprintf(stderr, "the order was not taken up: %s\n", t.h->dump().c_str());
      return 1;
    }
    t.settle();
    takeUpStall = probe.takeLongest(&takeUpCpu);
  }
  std::printf("%.3f %zu %.3f %.3f %.3f\n", launchStall, resident, takeUpStall, launchCpu, takeUpCpu);
  std::fflush(stdout);
  std::_Exit(0);  // the harness's own teardown is no part of the figures
}

// Runs this program with "--measure"; its five figures, or nothing.
std::optional<std::vector<double>> runMeasure(const fs::path& self, const fs::path& folder, bool withOrder) {
  const std::string command = bench::shellWord(self.string()) + " --measure " + bench::shellWord(folder.string()) +
                              (withOrder ? " order" : " none");
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  double launch = 0, resident = 0, takeUp = 0, launchCpu = 0, takeUpCpu = 0;
  const int got = std::fscanf(out, "%lf %lf %lf %lf %lf", &launch, &resident, &takeUp, &launchCpu, &takeUpCpu);
  const int status = ::pclose(out);
  if (got != 5 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::vector<double>{launch, resident, takeUp, launchCpu, takeUpCpu};
}

// A data folder with the order of `kLines` lines stored as the item list leaves it.
void prepare(const fs::path& folder) {
  json cart = json::array();
  for (int i = 0; i < kLines; ++i) cart.push_back(bench::syntheticLine(i));
  orvo::OrderBackup store(folder / "data" / "OrvoMobile" / "OrderBackup");
  store.attach(cart, {{orvo::defaults::backupCustomerId, "C1001"},
                      {orvo::defaults::backupStoreId, "C1001-1"},
                      {orvo::defaults::backupPriceLevel, "1"},
                      {orvo::defaults::backupDateTime, foundation::isoDate(foundation::Clock::current().wallNow())}});
  if (!store.flush()) std::fprintf(stderr, "the order's store could not be folded\n");
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The application's core keeps its files in OrvoMobile's folders, as the program does.
  foundation::Paths::setApplicationName(orvo::bundle::kAppName);
  if (argc >= 4 && std::string(argv[1]) == "--measure") return measure(argv[2], std::string(argv[3]) == "order");
  const int rounds = bench::smokeRun(argc, argv) ? 1 : kRounds;
  char tmpl[] = "/tmp/orvo-backup-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path stored = root / "stored";
  prepare(stored);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  double launchWith = 0, launchWithout = 0, takeUp = 0;
  std::vector<double> residentWith, residentWithout;
  std::vector<double> launchCpuWith, launchCpuWithout, takeUpCpu;  // each round's, by the main thread's CPU
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    for (bool withOrder : {true, false}) {
      const fs::path folder = root / ("run-" + std::to_string(round) + (withOrder ? "-order" : "-none"));
      fs::create_directories(folder);
      if (withOrder) fs::copy(stored, folder, fs::copy_options::recursive);
      const auto figures = runMeasure(self, folder, withOrder);
      fs::remove_all(folder);
      if (!figures) {
        std::fprintf(stderr, "round %d (%s) failed\n", round + 1, withOrder ? "order" : "none");
        failed = true;
        break;
      }
      std::printf("round %d, %s: launch stall %.1f ms (CPU %.1f ms), resident %.1f MB, take-up stall %.1f ms (CPU "
                  "%.1f ms)\n",
                  round + 1, withOrder ? "20,000 lines on disk" : "nothing on disk", (*figures)[0], (*figures)[3],
                  (*figures)[1] / 1048576, (*figures)[2], (*figures)[4]);
      if (withOrder) {
        launchWith = std::max(launchWith, (*figures)[0]);
        takeUp = std::max(takeUp, (*figures)[2]);
        residentWith.push_back((*figures)[1]);
        launchCpuWith.push_back((*figures)[3]);
        takeUpCpu.push_back((*figures)[4]);
      } else {
        launchWithout = std::max(launchWithout, (*figures)[0]);
        residentWithout.push_back((*figures)[1]);
        launchCpuWithout.push_back((*figures)[3]);
      }
    }
  }
  fs::remove_all(root);
  if (failed) return 1;
  const double with = bench::median(residentWith), without = bench::median(residentWithout);
  const double ratio = without > 0 ? with / without : 0;
  auto verdict = [](bool met) { return met ? "MET" : "NOT MET"; };
  const double launchCpu = bench::median(launchCpuWith), launchCpuFloor = bench::median(launchCpuWithout),
               takeUpJudged = bench::median(takeUpCpu);
  std::printf("launch to first usable screen, %d lines on disk: longest main-thread stall by its CPU, in the middle "
              "round, %.1f ms (floor: %.1f ms with nothing on disk; goal: under %.0f ms) %s; by the clock at most "
              "%.1f ms (floor %.1f ms; a loaded machine stretches it)\n",
              kLines, launchCpu, launchCpuFloor, kStallGoalMs, verdict(launchCpu < kStallGoalMs), launchWith,
              launchWithout);
  std::printf("take-up of the %d-line order: longest main-thread stall by its CPU, in the middle round, %.1f ms "
              "(floor: %.1f ms, the launch with nothing on disk; goal: under %.0f ms) %s; by the clock at most %.1f ms\n",
              kLines, takeUpJudged, launchCpuFloor, kStallGoalMs, verdict(takeUpJudged < kStallGoalMs), takeUp);
  std::printf("resident on the first screen with %d lines on disk: %.1f MB, %.2fx the floor (%.1f MB with nothing "
              "on disk; goal: at most %.1fx) %s\n",
              kLines, with / 1048576, ratio, without / 1048576, kResidentGoal, verdict(ratio <= kResidentGoal));
  return 0;
}
