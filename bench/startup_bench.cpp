// Start-up to the first painted frame: the OrvoMobile program against a bare Qt 6 window
// built by the project (bare_qt_window), each started as a new process on the offscreen
// platform with fresh configuration and data folders, timed from the start of the process
// to its "first-frame" line (KESTRA_FIRST_FRAME_EXIT). The two alternate in 40 pairs, so a
// machine whose load changes meanwhile weighs on both alike; each pair also starts the bare
// window a second time, and the three take turns at starting a pair, so none always follows
// another. One start of each before the pairs is not counted (the first start after a build
// reads what the page cache does not hold yet). At the end the program prints the median
// and the 90th percentile of the pairs' ratios (each start of the program against the bare
// window's start in the same pair; goals: at most 1.3x and at most 1.5x); beside them the
// same figures of the bare window's second start against its first, which is what the
// machine's own load does to a ratio of two equal programs (on an idle machine about 1.0x;
// when it nears 1.5x at the 90th percentile, the machine is too busy for the goal to say
// anything); and the medians and the ratio of the fastest starts. The smoke run (a minimum
// time under a tenth of a second) makes three pairs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kPairs = 40;
constexpr double kMedianGoal = 1.3;
constexpr double kP90Goal = 1.5;

fs::path buildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

fs::path program(const std::string& which) {
  return which == "app" ? buildDir() / "app" / "OrvoMobile" : buildDir() / "bench" / "bare_qt_window";
}

// Milliseconds from the start of the process to its first frame; negative on failure.
double timeToFirstFrame(const fs::path& exe, const fs::path& home) {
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
  env.push_back("KESTRA_FIRST_FRAME_EXIT=1");
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string arg0 = exe.string();
  char* argv[] = {arg0.data(), nullptr};

  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawn(&pid, arg0.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return -1;
  }
  std::string seen;
  char buf[256];
  double ms = -1;
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, size_t(n));
    if (seen.find("first-frame\n") != std::string::npos) {
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  ::close(out[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ms;
}

void BM_FirstFrame(benchmark::State& state, std::string which) {
  char tmpl[] = "/tmp/orvo-startup-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  for (auto _ : state) {
    const double ms = timeToFirstFrame(program(which), home / std::to_string(state.iterations()));
    if (ms < 0) {
      state.SkipWithError("no first frame");
      break;
    }
    state.SetIterationTime(ms / 1000);
  }
  fs::remove_all(home);
}

// One start of each, not counted, so that no counted start is the first after a build.
void warmUp() {
  char tmpl[] = "/tmp/orvo-startup-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  for (const char* which : {"bare", "app"}) timeToFirstFrame(program(which), home / which);
  fs::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) {
  warmUp();
  const int pairs = bench::smokeRun(argc, argv) ? 3 : kPairs;
  const std::map<std::string, std::string> names{
      {"bare", "firstFrame/bare"}, {"app", "firstFrame/OrvoMobile"}, {"bare again", "firstFrame/bare_again"}};
  const std::vector<std::string> kinds{"bare", "app", "bare again"};
  for (int pair = 0; pair < pairs; ++pair)
    for (size_t k = 0; k < kinds.size(); ++k) {
      const std::string& which = kinds[(k + size_t(pair)) % kinds.size()];
      benchmark::RegisterBenchmark(names.at(which).c_str(), BM_FirstFrame, which)
          ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
  // Each kind's starts in the order they ran: the i-th of each makes the i-th pair.
  std::map<std::string, std::vector<double>> times;
  return bench::runBenchmarks(
      argc, argv, [&](const bench::Run& r) { times[r.run_name.function_name].push_back(r.GetAdjustedRealTime()); },
      [&] {
        const auto& bareTimes = times["firstFrame/bare"];
        const auto& appTimes = times["firstFrame/OrvoMobile"];
        const auto ratiosTo = [&](const std::vector<double>& other) {
          std::vector<double> ratios;
          for (size_t i = 0; i < std::min(bareTimes.size(), other.size()); ++i)
            if (bareTimes[i] > 0) ratios.push_back(other[i] / bareTimes[i]);
          return ratios;
        };
        const std::vector<double> ratios = ratiosTo(appTimes);
        const double median = bench::median(ratios), p90 = bench::quantile(ratios, 0.9);
        std::printf("start-up to the first frame over %zu interleaved pairs: ratio to the bare Qt window %.2fx by "
                    "median (goal: at most %.1fx) %s, %.2fx at the 90th percentile (goal: at most %.1fx) %s\n",
                    ratios.size(), median, kMedianGoal, median <= kMedianGoal ? "met" : "NOT MET", p90, kP90Goal,
                    p90 <= kP90Goal ? "met" : "NOT MET");
        const std::vector<double> noise = ratiosTo(times["firstFrame/bare_again"]);
        std::printf("the machine's own spread in the same pairs: the bare window's second start against its first "
                    "%.2fx by median, %.2fx at the 90th percentile\n",
                    bench::median(noise), bench::quantile(noise, 0.9));
        const double bare = bench::median(bareTimes), app = bench::median(appTimes);
        std::printf("medians: OrvoMobile %.1f ms, bare Qt window %.1f ms (%.2fx)\n", app, bare,
                    bare > 0 ? app / bare : 0.0);
        // The fastest start of each, which the machine's other work disturbs least.
        const auto fastest = [](const std::vector<double>& v) {
          return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
        };
        const double bareBest = fastest(bareTimes), appBest = fastest(appTimes);
        std::printf("fastest starts: OrvoMobile %.1f ms, bare Qt window %.1f ms; ratio %.2fx\n", appBest, bareBest,
                    bareBest > 0 ? appBest / bareBest : 0.0);
      });
}
