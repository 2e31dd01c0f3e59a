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
#include <thread>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// Notes how long blocks posted to the main queue wait to run, while it lives: a probe thread
// posts a block every 2 ms and notes how long each waited, so the longest wait is the longest
// main-thread turn meanwhile; and how much CPU the main thread (the thread that made the
// probe) used while each waited, so the longest of those is its longest turn of CPU, which a
// loaded machine does not stretch as it stretches the clock.
class StallProbe {
 public:
  StallProbe() {
    if (::pthread_getcpuclockid(::pthread_self(), &mainClock_) != 0) mainClock_ = CLOCK_THREAD_CPUTIME_ID;
    thread_ = std::thread([this] { run(); });
  }
  ~StallProbe() {
    stop_ = true;
    thread_.join();
  }
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;
  // The longest wait since the last call, in ms, the block waiting now included; with
  // `cpuMs`, the longest main-thread CPU during one wait as well. Both start again.
  double takeLongest(double* cpuMs = nullptr) {
    long long longest = longest_.exchange(0);
    long long longestCpu = longestCpu_.exchange(0);
    const long long since = pendingSince_.load();
    const long long cpuSince = pendingCpuSince_.load();
    if (since != 0) longest = std::max(longest, nowUs() - since);
    if (since != 0 && cpuSince != 0) longestCpu = std::max(longestCpu, cpuUs(mainClock_) - cpuSince);
    if (cpuMs) *cpuMs = double(longestCpu) / 1000.0;
    return double(longest) / 1000.0;
  }
  // Waits until a block is posted and waits to run.
  void waitUntilPosted() {
    while (pendingSince_.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

 private:
  static long long nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static long long cpuUs(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
  }
  static void raise(std::atomic<long long>& most, long long value) {
    long long seen = most.load();
    while (value > seen && !most.compare_exchange_weak(seen, value)) {
    }
  }
  void run() {
    while (!stop_) {
      const long long posted = nowUs();
      const long long postedCpu = cpuUs(mainClock_);
      auto ran = std::make_shared<std::atomic<bool>>(false);
      pendingCpuSince_ = postedCpu;
      pendingSince_ = posted;
      foundation::MainQueue::post([this, posted, postedCpu, ran] {
        const long long waited = nowUs() - posted;
        const long long used = cpuUs(CLOCK_THREAD_CPUTIME_ID) - postedCpu;
        pendingSince_ = 0;
        pendingCpuSince_ = 0;
        raise(longest_, waited);
        raise(longestCpu_, used);
        ran->store(true);
      });
      // The next block once this one ran (or the main thread is gone), so a stall is
      // measured once, by the block that waited through it.
      while (!stop_ && !ran->load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  clockid_t mainClock_{};
  std::atomic<bool> stop_{false};
  std::atomic<long long> longest_{0};
  std::atomic<long long> longestCpu_{0};
  std::atomic<long long> pendingSince_{0};
  std::atomic<long long> pendingCpuSince_{0};
  std::thread thread_;
};

}  // namespace bench
