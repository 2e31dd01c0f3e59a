// Start-up of the OrvoMobile program against a bare Qt 6 window built by the project
// (bare_qt_window), to the first painted frame and to the first usable moment: the start of
// the first quarter second after the first frame in which the main thread answers a 5 ms timer
// within a frame (16 ms) every time (KESTRA_FIRST_USABLE_EXIT; the probe of the Qt host and of
// the bare window). Each start is a new process on the offscreen platform, in a home of its own
// that holds what a user's holds: the program's settings (a server, a user, a division, a
// warehouse, printing and scanner choices) and a backup of a small unfinished order (12 lines),
// written once by the application's own stores and copied for every start. The bare window
// gets the same home.
//
// The ratios are judged by the started process's CPU time, every thread's, as the program
// counts it (the probe writes it at the first frame and at the first usable moment), and the
// hold by its main thread's CPU time (the most the main thread spent between two answers of
// the timer): the time a user waits is the program's own work, on the main thread and on the
// threads it waits for, and that work is what the goals hold the program to; the clock adds
// the waits for a core and for the disk, which the machine's load decides. At a normal load
// OrvoMobile's main thread alone spent 24.6 ms of CPU to its first frame against the bare
// window's 23.5 (1.04x), the process 33.8 against 23.5 (1.44x), and the clock read 36.4
// against 26.4 ms (1.35x): the main thread waits for work its other threads do, so its CPU
// alone would leave out what the user waits for. Timed by the clock, the verdicts read NOT MET
// at a normal load and MET beside 16 busy loops; the clock's figures and the main thread's CPU
// are printed beside, for information.
//
// The two alternate in 40 pairs, so a machine whose load changes meanwhile weighs on both
// alike; each pair also starts the bare window a second time, and the three take turns at
// starting a pair, so none always follows another. One start of each before the pairs is not
// counted (the first start after a build reads what the page cache does not hold yet). At
// the end the program prints, over every pair, the median and the 90th percentile of the
// ratios (each start of the program against the bare window's start in the same pair; goals:
// at most 1.3x and at most 1.5x) to the first usable moment and to the first frame; the
// longest the main thread was held between the first frame and the first usable moment (the
// start-up work put off until the first frame; goal: no hold over a frame, 16 ms, by median
// nor over 100 ms in any start; the bare window's is the floor); beside them the same ratios
// of the bare window's second start against its first, which is what the machine does to a
// ratio of two equal programs; and the medians. Each verdict takes the spread into account: a
// figure is MET only when its 95% interval (distribution-free, from the ranks of the pairs),
// widened by the bare window's own offset from 1x, lies wholly within the goal, so a figure
// near its goal reads NOT MET in every run instead of flipping with the noise. The smoke run
// (a minimum time under a tenth of a second) makes three pairs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "app/core/BundleInfo.h"
#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "bench/BenchSupport.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/services/FixtureDefaults.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kPairs = 40;
constexpr double kMedianGoal = 1.3;
constexpr double kP90Goal = 1.5;
constexpr double kFrameMs = 16;
constexpr double kStallMs = 100;

fs::path buildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

fs::path program(const std::string& which) {
  return which == "app" ? buildDir() / "app" / "OrvoMobile" : buildDir() / "bench" / "bare_qt_window";
}

// The home every start copies: written once, by the application's own stores.
fs::path& userHome() {
  static fs::path home;
  return home;
}

void writeUserHome() {
  char tmpl[] = "/tmp/orvo-startup-home-XXXXXX";
  userHome() = ::mkdtemp(tmpl);
  ::setenv("XDG_CONFIG_HOME", (userHome() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (userHome() / "data").c_str(), 1);
  namespace k = orvo::defaults;
  auto& settings = foundation::UserDefaults::standard();
  for (auto [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {k::serverIP, "127.0.0.1"}, {k::serverPort, "9"}, {k::userId, "SALES01"}, {k::divisionCode, "D1"},
           {k::companyName, "Orvo Apparel"}, {k::warehouseCode, "WH1"}, {k::priceLevel, "1"},
           {k::printerName, "Front desk"}, {k::terms, "NET30"}, {k::shipvia, "UPS"}, {k::salesrep, "SR1"}})
    ::services::requireInForce(settings.setString(key, value));
  ::services::requireInForce(settings.setBool(k::AutoLogin, false));
  ::services::requireInForce(settings.setBool(k::ScannerAutoCharge, true));
  ::services::requireInForce(settings.synchronize());
  nlohmann::json cart = nlohmann::json::array();
  for (int i = 0; i < 12; ++i)
    cart.push_back({{"Kind", "bundle"}, {"Barcode", "9" + std::to_string(100000000000 + i)},
                    {"Descript", "Wholesale item " + std::to_string(i)}, {"Qty", "2"}, {"Price", "12.50"},
                    {"OrgPrice", "12.50"}, {"Sum", "6"}, {"Color", "C" + std::to_string(i % 9)},
                    {"Style", "ST" + std::to_string(i / 4)}, {"Bundle", "B6"}, {"Eta", "2026/03/01"}});
  orvo::OrderBackup::standard().update({{k::backupOrderListArray, std::move(cart)},
                                        {k::backupCustomerId, "C1001"},
                                        {k::backupStoreId, "S1"},
                                        {k::backupPriceLevel, "1"}});
  // The writer thread keeps running; the journal holds every change already.
}

// One start's figures: by the clock (the bench's, from the spawn), and by the CPU time of the
// started program's main thread and of all its threads (its own count, from its start), which
// the machine's load does not move.
struct Start {
  double firstFrameMs = -1;
  double usableMs = -1;
  double longestHoldMs = -1;
  double firstFrameCpuMs = -1;
  double usableCpuMs = -1;
  double longestHoldCpuMs = -1;
  double firstFrameProcessCpuMs = -1;
  double usableProcessCpuMs = -1;
};

// One start of `exe` in a copy of the user's home at `home`, to its first usable moment.
Start start(const fs::path& exe, const fs::path& home) {
  Start result;
  fs::create_directories(home);
  fs::copy(userHome(), home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("XDG_", 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("HOME=", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("KESTRA_FIRST_USABLE_EXIT=1");
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string arg0 = exe.string();
  char* argv[] = {arg0.data(), nullptr};

  int out[2];
  if (::pipe(out) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto begin = std::chrono::steady_clock::now();
  const int rc = posix_spawn(&pid, arg0.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return result;
  }
  const double beginMs =
      std::chrono::duration<double, std::milli>(begin.time_since_epoch()).count();
  std::string seen;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, size_t(n));
    if (result.firstFrameMs < 0 && seen.find("first-frame\n") != std::string::npos)
      result.firstFrameMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    const size_t usable = seen.find("first-usable ");
    if (usable != std::string::npos && seen.find('\n', usable) != std::string::npos) {
      double moment = 0, held = 0, probeCpu = 0, frameCpu = 0, usableCpu = 0, heldCpu = 0, frameProcess = 0,
             usableProcess = 0;
      if (std::sscanf(seen.c_str() + usable, "first-usable %lf %lf %lf %lf %lf %lf %lf %lf", &moment, &held,
                      &probeCpu, &frameCpu, &usableCpu, &heldCpu, &frameProcess, &usableProcess) == 8) {
        result.firstFrameProcessCpuMs = frameProcess;
        result.usableProcessCpuMs = usableProcess;
        result.usableMs = moment - beginMs;
        result.longestHoldMs = held;
        result.firstFrameCpuMs = frameCpu;
        result.usableCpuMs = usableCpu;
        result.longestHoldCpuMs = heldCpu;
      }
      break;
    }
  }
  ::close(out[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}

// Every start, by kind, in the order they ran: the i-th of each makes the i-th pair.
std::map<std::string, std::vector<Start>>& starts() {
  static std::map<std::string, std::vector<Start>> all;
  return all;
}

void BM_Start(benchmark::State& state, std::string which) {
  char tmpl[] = "/tmp/orvo-startup-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  for (auto _ : state) {
    const Start s = start(program(which), home / std::to_string(state.iterations()));
    if (s.firstFrameMs < 0 || s.usableMs < 0 || s.firstFrameCpuMs < 0) {
      state.SkipWithError("no first frame or no usable moment");
      break;
    }
    starts()[which].push_back(s);
    state.SetIterationTime(s.usableMs / 1000);
    state.counters["firstFrameMs"] = s.firstFrameMs;
    state.counters["longestHoldMs"] = s.longestHoldMs;
    state.counters["firstFrameCpuMs"] = s.firstFrameCpuMs;
    state.counters["usableCpuMs"] = s.usableCpuMs;
    state.counters["firstFrameProcessCpuMs"] = s.firstFrameProcessCpuMs;
    state.counters["longestHoldCpuMs"] = s.longestHoldCpuMs;
  }
  fs::remove_all(home);
}

// One start of each, not counted, so that no counted start is the first after a build.
void warmUp() {
  char tmpl[] = "/tmp/orvo-startup-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  for (const char* which : {"bare", "app"}) start(program(which), home / which);
  fs::remove_all(home);
}

std::vector<double> column(const std::string& which, double Start::*field) {
  std::vector<double> out;
  for (const Start& s : starts()[which]) out.push_back(s.*field);
  return out;
}

// Each start of `which` against the bare window's start of the same pair.
std::vector<double> ratiosToBare(const std::string& which, double Start::*field) {
  const auto bare = column("bare", field), other = column(which, field);
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(bare.size(), other.size()); ++i)
    if (bare[i] > 0) ratios.push_back(other[i] / bare[i]);
  return ratios;
}

const char* verdict(bool met) { return met ? "MET" : "NOT MET"; }

// A ratio judged against its goal with the spread taken into account: its 95% interval (of the
// median, or of the 90th percentile), widened by how far the bare window's ratio to itself
// strays from 1 by median (what the machine alone does to a ratio of two equal programs). MET
// only when the whole widened interval lies at or under the goal: a figure whose interval holds
// the goal has not shown it met, and stays NOT MET from run to run rather than flipping with
// the noise.
struct Judged {
  double figure = 0, low = 0, high = 0;
  bool met = false;
};

Judged judged(const std::vector<double>& ratios, double q, double offset, double goal) {
  Judged j;
  if (ratios.empty()) return j;
  j.figure = bench::quantile(ratios, q);
  const auto [low, high] = bench::quantileInterval(ratios, q);
  j.low = low - offset;
  j.high = high + offset;
  j.met = j.high <= goal;
  return j;
}

void printFigures() {
  struct Road {
    double Start::*cpu;
    double Start::*clock;
    double Start::*process;
    const char* what;
  };
  for (const Road& road : {Road{&Start::usableCpuMs, &Start::usableMs, &Start::usableProcessCpuMs,
                                "the first usable moment"},
                           Road{&Start::firstFrameCpuMs, &Start::firstFrameMs, &Start::firstFrameProcessCpuMs,
                                "the first frame"}}) {
    const auto ratios = ratiosToBare("app", road.process), noise = ratiosToBare("bare again", road.process);
    const double noiseMedian = bench::median(noise);
    const double offset = noise.empty() ? 0 : std::abs(noiseMedian - 1);
    const auto [noiseLow, noiseHigh] = bench::quantileInterval(noise, 0.5);
    const Judged median = judged(ratios, 0.5, offset, kMedianGoal), p90 = judged(ratios, 0.9, offset, kP90Goal);
    const auto clockRatios = ratiosToBare("app", road.clock);
    std::printf("start-up to %s over %zu interleaved pairs, with a user's settings and order backup, by the process's "
                "CPU (every thread's): ratio to the bare Qt window %.2fx by median (95%% interval %.2fx to %.2fx, "
                "widened by the bare window's own offset %.2f; floor 1.0x, goal: at most %.1fx for the whole interval) "
                "%s, %.2fx at the 90th percentile (interval %.2fx to %.2fx; goal: at most %.1fx for the whole "
                "interval) %s; the bare window against itself %.2fx by median (95%% interval %.2fx to %.2fx), %.2fx at "
                "the 90th percentile; medians OrvoMobile %.1f ms, bare Qt window %.1f ms of CPU; the main thread's "
                "CPU alone %.2fx by median, medians %.1f and %.1f ms. By the clock, for "
                "information (the machine's load moves it): %.2fx by median, %.2fx at the 90th percentile; medians "
                "%.1f and %.1f ms\n",
                road.what, ratios.size(), median.figure, median.low, median.high, offset, kMedianGoal,
                verdict(median.met), p90.figure, p90.low, p90.high, kP90Goal, verdict(p90.met), noiseMedian,
                noiseLow, noiseHigh, bench::quantile(noise, 0.9), bench::median(column("app", road.process)),
                bench::median(column("bare", road.process)), bench::median(ratiosToBare("app", road.cpu)),
                bench::median(column("app", road.cpu)), bench::median(column("bare", road.cpu)),
                bench::median(clockRatios),
                bench::quantile(clockRatios, 0.9), bench::median(column("app", road.clock)),
                bench::median(column("bare", road.clock)));
  }
  const auto held = column("app", &Start::longestHoldCpuMs), bareHeld = column("bare", &Start::longestHoldCpuMs);
  const auto heldByClock = column("app", &Start::longestHoldMs);
  const double median = bench::median(held), most = held.empty() ? 0 : *std::max_element(held.begin(), held.end());
  const auto [heldLow, heldHigh] = bench::quantileInterval(held, 0.5);
  std::printf("the main thread held between the first frame and the first usable moment (the start-up work put off "
              "until the first frame), the longest hold of a start by the main thread's CPU: %.1f ms by median (95%% "
              "interval %.1f to %.1f ms; floor, the bare window's: %.1f ms; goal: at most a frame, %.0f ms, for the "
              "whole interval) %s, %.1f ms at most over %zu starts (goal: under %.0f ms) %s; by the clock, for "
              "information: %.1f ms by median, %.1f ms at most\n",
              median, heldLow, heldHigh, bench::median(bareHeld), kFrameMs,
              verdict(!held.empty() && heldHigh <= kFrameMs), most, held.size(), kStallMs,
              verdict(!held.empty() && most < kStallMs), bench::median(heldByClock),
              heldByClock.empty() ? 0 : *std::max_element(heldByClock.begin(), heldByClock.end()));
}

}  // namespace

int main(int argc, char** argv) {
  // The settings and the backup go in OrvoMobile's folders, where the program looks for them.
  foundation::Paths::setApplicationName(orvo::bundle::kAppName);
  writeUserHome();
  warmUp();
  const int pairs = bench::smokeRun(argc, argv) ? 3 : kPairs;
  const std::map<std::string, std::string> names{
      {"bare", "start/bare"}, {"app", "start/OrvoMobile"}, {"bare again", "start/bare_again"}};
  const std::vector<std::string> kinds{"bare", "app", "bare again"};
  for (int pair = 0; pair < pairs; ++pair)
    for (size_t k = 0; k < kinds.size(); ++k) {
      const std::string& which = kinds[(k + size_t(pair)) % kinds.size()];
      benchmark::RegisterBenchmark(names.at(which).c_str(), BM_Start, which)
          ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
  const int status = bench::runBenchmarks(argc, argv, [](const bench::Run&) {}, printFigures);
  fs::remove_all(userHome());
  return status;
}
