#pragma once
// What the benchmark programs share: the median of a set of samples, the kind and size of a
// run named "kind/size", and a console reporter that also hands every finished run to the
// program, so that once all runs are done the program can print its figure against its goal
// (a ratio of medians); for timing one piece of work on its own, the calling thread's
// counters and a guard that keeps the thread on its core. Header only: each benchmark is one
// program of one file.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Run = benchmark::BenchmarkReporter::Run;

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

}  // namespace bench
