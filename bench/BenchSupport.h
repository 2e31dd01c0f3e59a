#pragma once
// What the benchmark programs share: the median of a set of samples, the kind and size of a
// run named "kind/size", and a console reporter that also hands every finished run to the
// program, so that once all runs are done the program can print its figure against its goal
// (a ratio of medians); for timing one piece of work on its own, the calling thread's
// counters and a guard that keeps the thread on its core; the longest main-thread turn while
// a road runs (`StallProbe`). Header only: each benchmark is one
// program of one file.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"

namespace bench {

using Run = benchmark::BenchmarkReporter::Run;

// `word` as one word of a shell command line (a program run with popen): single-quoted, so a
// path that holds blanks or quotes ("My Projects") stays one argument.
inline std::string shellWord(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// 50000 as "50,000", for a size in a benchmark's name or line.
inline std::string withCommas(int n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The middle sample (the upper one of an even count); 0 without samples.
inline double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The sample below which a share `q` (0 to 1) of the samples lie, the nearest one by rank
// (`quantile(s, 0.25)`: the lower quartile); 0 without samples.
inline double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const double rank = q * double(samples.size() - 1);
  return samples[size_t(rank + 0.5)];
}

// The distribution-free interval (95% by default) that holds the true share-`q` quantile of
// what `samples` were drawn from (q 0.5: the median): two samples by rank, chosen by the
// binomial law of how many samples fall under that quantile, so it needs no assumption about
// the samples' distribution. With too few samples for the confidence it widens to the lowest
// or the highest sample. {0, 0} without samples.
inline std::pair<double, double> quantileInterval(std::vector<double> samples, double q, double confidence = 0.95) {
  if (samples.empty()) return {0, 0};
  std::sort(samples.begin(), samples.end());
  const int n = int(samples.size());
  const double tail = (1 - confidence) / 2;
  // below[k]: the chance that at most k samples fall under the quantile.
  std::vector<double> below(size_t(n) + 1);
  double sum = 0;
  for (int k = 0; k <= n; ++k) {
    const double logTerm = std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                           (k > 0 ? k * std::log(q) : 0.0) + (n - k > 0 ? (n - k) * std::log1p(-q) : 0.0);
    sum += std::exp(logTerm);
    below[size_t(k)] = sum;
  }
  int low = 1, high = n;  // ranks, from 1
  for (int rank = 1; rank <= n; ++rank)
    if (below[size_t(rank - 1)] <= tail) low = rank;
  for (int rank = n; rank >= 1; --rank)
    if (below[size_t(rank - 1)] >= 1 - tail) high = rank;
  return {samples[size_t(low - 1)], samples[size_t(high - 1)]};
}

// "scan/5000" is the kind "scan" at the size 5000; a name without a size has the size 0.
inline std::pair<std::string, int> kindAndSize(const std::string& name) {
  const auto slash = name.find('/');
  if (slash == std::string::npos) return {name, 0};
  try {
    return {name.substr(0, slash), std::stoi(name.substr(slash + 1))};
  } catch (...) {
    return {name.substr(0, slash), 0};
  }
}

// Samples by a run's kind and size, each a list of one figure per run.
using SamplesBySize = std::map<std::string, std::map<int, std::vector<double>>>;

// A `keep` for `runBenchmarks` that files each run's time per iteration in `times` by the
// run's kind and size.
inline std::function<void(const Run&)> timeBySize(SamplesBySize& times) {
  return [&times](const Run& r) {
    auto [kind, size] = kindAndSize(r.benchmark_name());
    times[kind][size].push_back(r.GetAdjustedRealTime());
  };
}

// Prints each run as the console reporter does, and hands every run that ran (no error, not
// an aggregate of repetitions) to `keep`.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  explicit KeepingReporter(std::function<void(const Run&)> keep) : keep_(std::move(keep)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred && r.iterations > 0 && r.run_type == Run::RT_Iteration) keep_(r);
  }

 private:
  std::function<void(const Run&)> keep_;
};

// A benchmark program's main: runs the registered benchmarks (with the command line's
// options), hands each run to `keep`, then calls `summary` to print the program's figure.
inline int runBenchmarks(int argc, char** argv, std::function<void(const Run&)> keep,
                         const std::function<void()>& summary) {
  benchmark::Initialize(&argc, argv);
  KeepingReporter reporter(std::move(keep));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summary();
  benchmark::Shutdown();
  return 0;
}

// Whether the command line asks for a minimum time under a tenth of a second (CI's smoke
// run, `--benchmark_min_time=0.01`): programs that fix their own counts of runs then make
// only a few, so the smoke stays short.
inline bool smokeRun(int argc, char** argv) {
  const std::string flag = "--benchmark_min_time=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(flag, 0) == 0) return std::atof(arg.c_str() + flag.size()) < 0.1;
  }
  return false;
}

// The calling thread's counters at one moment (`now`); one piece of work is the difference
// of two: the thread's CPU time, the process's (every thread), the clock (all in ms), the
// times the scheduler took the thread off its core for other work (involuntary switches;
// waiting for an answer is not one), and its page faults.
struct ThreadCounters {
  double cpuMs = 0;
  double processCpuMs = 0;
  double wallMs = 0;
  long preempted = 0;
  long faults = 0;
  static double ms(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  }
  static ThreadCounters now() {
    ThreadCounters c;
    c.cpuMs = ms(CLOCK_THREAD_CPUTIME_ID);
    c.processCpuMs = ms(CLOCK_PROCESS_CPUTIME_ID);
    c.wallMs = ms(CLOCK_MONOTONIC);
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    c.preempted = usage.ru_nivcsw;
    c.faults = usage.ru_minflt + usage.ru_majflt;
    return c;
  }
  ThreadCounters since(const ThreadCounters& before) const {
    return ThreadCounters{cpuMs - before.cpuMs, processCpuMs - before.processCpuMs, wallMs - before.wallMs,
                          preempted - before.preempted, faults - before.faults};
  }
};

// This thread's counters over `work`.
template <class F>
ThreadCounters timed(F&& work) {
  const ThreadCounters before = ThreadCounters::now();
  work();
  return ThreadCounters::now().since(before);
}

// What `make` returns, made on a thread of its own. A bench's fixtures (an answer of 100,000
// rows, a stored order of 20,000 lines) are made and their trees freed there, not on the
// thread that then runs the road: the application's main thread never holds such trees, and
// the free blocks they leave in that thread's heap would weigh on the turns the bench times.
template <class Make>
auto madeOffMainThread(Make&& make) {
  std::optional<decltype(make())> made;
  std::thread([&] { made.emplace(make()); }).join();
  return std::move(*made);
}

// Keeps the calling thread on the core it runs on while it lives, so that work the
// scheduler interrupts comes back to the caches it left rather than to another core's.
// Other threads of the process keep their cores.
class PinnedToThisCore {
 public:
  PinnedToThisCore() {
    const int cpu = ::sched_getcpu();
    if (cpu < 0 || ::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~PinnedToThisCore() {
    if (pinned_) ::sched_setaffinity(0, sizeof before_, &before_);
  }
  PinnedToThisCore(const PinnedToThisCore&) = delete;
  PinnedToThisCore& operator=(const PinnedToThisCore&) = delete;

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
};

// The longest main-thread turn while a road runs, while it lives: the main thread itself notes
// the time and its own CPU time at a tick every millisecond (a main-queue timer that sets the
// next one), so the longest time between two ticks is the longest turn, by the clock (waits
// included) and by the main thread's CPU, which a loaded machine does not stretch as it
// stretches the clock. Nothing but the main thread takes part: a probe on another thread that
// posted a block and noted the main thread's CPU from then counted a turn short whenever the
// load kept it off its core while the turn began (a join turn of 115 ms of CPU printed as 62).
// A turn's figure holds the loop's wait for the tick (at most a millisecond) and, where turns
// under a millisecond follow each other, those. Under a manual clock (whose timers move only
// when a test moves it) a thread posts the ticks every 2 ms instead, and a figure may then hold
// the turns between two ticks that load delayed: never less than the longest turn. Made, used
// and destroyed on the main thread.
//
// Work may be marked as it runs (`mark`, on the main thread: a kind of step, by a name): the
// turn it runs in counts for that name too, so that each kind of work has its own longest turn
// (`takeMarked`), whatever road it ran on.
class StallProbe {
 public:
  // The longest turn of one kind of marked work, by the clock and by the main thread's CPU.
  struct Turn {
    double wallMs = 0, cpuMs = 0;
  };
  StallProbe() : state_(std::make_shared<State>()) {
    state_->reset();
    if (foundation::Clock::current().isManual())
      ticker_ = std::thread([state = state_] {
        while (!state->stop) {
          foundation::MainQueue::post([state] { state->tick(); });
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    else
      schedule(state_);
  }
  ~StallProbe() {
    state_->stop = true;
    if (ticker_.joinable()) ticker_.join();
  }
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;
  // The longest turn since the last call, in ms, the time since the last tick included; with
  // `cpuMs`, the longest by the main thread's CPU as well. Both start again from now.
  double takeLongest(double* cpuMs = nullptr) {
    state_->tick();
    const double longest = state_->longestWallMs, longestCpu = state_->longestCpuMs;
    state_->longestWallMs = state_->longestCpuMs = 0;
    if (cpuMs) *cpuMs = longestCpu;
    return longest;
  }
  // Kept for the benches that wait for the probe to run before the road: the ticks start
  // when the probe is made.
  void waitUntilPosted() {}
  // The turn under way runs work of the kind `name`.
  void mark(const std::string& name) { state_->marked.insert(name); }
  // The longest turn of each kind of work marked since the last call (the turn under way
  // included, which ends here), by name; starts again from now.
  std::map<std::string, Turn> takeMarked() {
    state_->tick();
    std::map<std::string, Turn> out = std::move(state_->longestMarked);
    state_->longestMarked.clear();
    return out;
  }

 private:
  struct State {
    std::atomic<bool> stop{false};
    double lastWallMs = 0, lastCpuMs = 0, longestWallMs = 0, longestCpuMs = 0;
    void reset() {
      lastWallMs = ThreadCounters::ms(CLOCK_MONOTONIC);
      lastCpuMs = ThreadCounters::ms(CLOCK_THREAD_CPUTIME_ID);
    }
    std::set<std::string> marked;              // in the turn under way
    std::map<std::string, Turn> longestMarked;  // by name
    void tick() {
      const double wall = ThreadCounters::ms(CLOCK_MONOTONIC), cpu = ThreadCounters::ms(CLOCK_THREAD_CPUTIME_ID);
      longestWallMs = std::max(longestWallMs, wall - lastWallMs);
      longestCpuMs = std::max(longestCpuMs, cpu - lastCpuMs);
      for (const auto& name : marked) {
        Turn& t = longestMarked[name];
        t.wallMs = std::max(t.wallMs, wall - lastWallMs);
        t.cpuMs = std::max(t.cpuMs, cpu - lastCpuMs);
      }
      marked.clear();
      lastWallMs = wall;
      lastCpuMs = cpu;
    }
  };
  static void schedule(const std::shared_ptr<State>& state) {
    foundation::MainQueue::postAfter(std::chrono::milliseconds(1), [state] {
      if (state->stop) return;
      state->tick();
      schedule(state);
    });
  }
  std::shared_ptr<State> state_;
  std::thread ticker_;
};

}  // namespace bench
