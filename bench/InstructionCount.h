#pragma once
// Counting the instructions a piece of work runs on the calling thread: a figure that the
// machine's load does not move, where the thread's CPU time and the clock do (caches refilled
// after other programs ran, a core's sibling busy). Two ways, the first the machine allows:
//
// - `ThreadInstructions`: the hardware counter of instructions retired in user space, for the
//   calling thread alone (`perf_event_open`). Counted in the bench's own process.
// - `countUnderCallgrind`: where the machine gives no such counter (a virtual machine without
//   one answers ENOENT, as this one does), the bench runs itself again under valgrind's
//   callgrind, with collection on only around each piece of work counted; each piece dumps a
//   record named by the bench (`CountedUnderCallgrind`), read back here by name.
//
// Header only, for the bench programs: used on the thread that runs the work; a bench that
// cannot count by either way says so and judges nothing by another measure.

#include <link.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define KESTRA_BENCH_CALLGRIND 1
#else
#define KESTRA_BENCH_CALLGRIND 0
#endif

namespace bench {

// The calling thread's instructions retired in user space, by the hardware counter; made and
// read on one thread. `available()` is false where the kernel or the machine gives no counter;
// `now()` then answers nothing.
class ThreadInstructions {
 public:
  ThreadInstructions() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = int(::syscall(SYS_perf_event_open, &attr, 0 /* this thread */, -1 /* any core */, -1, 0));
  }
  ~ThreadInstructions() {
    if (fd_ >= 0) ::close(fd_);
  }
  ThreadInstructions(const ThreadInstructions&) = delete;
  ThreadInstructions& operator=(const ThreadInstructions&) = delete;
  bool available() const { return fd_ >= 0; }
  // The count since the counter was made; nothing if it could not be read.
  [[nodiscard]] std::optional<double> now() const {
    std::uint64_t count = 0;
    if (fd_ < 0 || ::read(fd_, &count, sizeof count) != ssize_t(sizeof count)) return std::nullopt;
    return double(count);
  }

 private:
  int fd_ = -1;
};

// The flag a program's counting run is started with (`runUnderCallgrind`'s runs pass it first).
constexpr const char* kCountingRunFlag = "--count-instructions";

// Whether the command line holds `kCountingRunFlag`: this process is a counting run. The flag
// is taken out of `argv`, so that the benchmark library does not refuse it.
[[nodiscard]] inline bool takeCountingRunFlag(int& argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == kCountingRunFlag) {
      std::copy(argv + i + 1, argv + argc + 1, argv + i);
      --argc;
      return true;
    }
  return false;
}

// Whether this process runs under valgrind (the counting run of `countUnderCallgrind`).
inline bool underValgrind() {
#if KESTRA_BENCH_CALLGRIND
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

// One piece of work counted under callgrind while it lives: the counts zeroed and collection
// on when made, off and a record named `name` dumped when it ends. Outside valgrind it does
// nothing. The process runs with `--collect-atstart=no`, so nothing else is collected.
class CountedUnderCallgrind {
 public:
  explicit CountedUnderCallgrind(std::string name) : name_(std::move(name)) {
#if KESTRA_BENCH_CALLGRIND
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
#endif
  }
  ~CountedUnderCallgrind() {
#if KESTRA_BENCH_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name_.c_str());
#endif
  }
  CountedUnderCallgrind(const CountedUnderCallgrind&) = delete;
  CountedUnderCallgrind& operator=(const CountedUnderCallgrind&) = delete;

 private:
  std::string name_;
};

// Whose instructions a record counts: the main thread's (valgrind's thread 1) alone, or every
// thread's of the process summed (work handed between threads, as a driver's). Callgrind's
// collection is switched on and off for one thread at a time, so the two are delimited apart:
// the main thread's records by `CountedUnderCallgrind`, collected on that thread only; every
// thread's by `EveryThreadCounted`, in a process that collects on all of its threads from the
// moment it starts its instrumentation (`CALLGRIND_START_INSTRUMENTATION`), each record the
// work of all of them between the zeroing and the dump.
enum class CountedThreads { main, every };

// One record of every thread's instructions while it lives (for `CountedThreads::every`): the
// counts zeroed when made, and a record named `name` dumped (and the counts zeroed) when it
// ends. Outside valgrind it does nothing.
class EveryThreadCounted {
 public:
  explicit EveryThreadCounted(std::string name) : name_(std::move(name)) {
#if KESTRA_BENCH_CALLGRIND
    CALLGRIND_ZERO_STATS;
#endif
  }
  ~EveryThreadCounted() {
#if KESTRA_BENCH_CALLGRIND
    CALLGRIND_DUMP_STATS_AT(name_.c_str());
#endif
  }
  EveryThreadCounted(const EveryThreadCounted&) = delete;
  EveryThreadCounted& operator=(const EveryThreadCounted&) = delete;

 private:
  std::string name_;
};

// What a counting run gave: the counted threads' instructions in each record, by the record's
// name, in the order dumped; or why nothing was counted.
struct CallgrindCounts {
  std::map<std::string, std::vector<double>> byName;
  std::optional<std::string> failure;
};

// One run of this program under callgrind: its exit status, its output (stdout and stderr),
// and the counted threads' instructions in each record it dumped, by name, in the order dumped.
struct CallgrindRun {
  int exit = -1;
  std::string output;
  std::map<std::string, std::vector<double>> byName;
};

// The runs of `runUnderCallgrind`, one for each entry asked, in order; or why none could run.
struct CallgrindRuns {
  std::vector<CallgrindRun> runs;
  std::optional<std::string> failure;
};

// Runs this program again under callgrind once for each entry of `runs` (its arguments),
// side by side (valgrind runs a process's threads one at a time, so each takes about a core),
// and reads back each run's records: its main thread's (valgrind's thread 1), or every
// thread's together, as `threads` asks (see `CountedThreads`). Each run is answered on its own, so that a caller can
// keep the runs that worked. Valgrind 3.19 gives up on this build's DWARF 5 debug information,
// so the program and the libraries it loaded from outside the system's folders run as copies
// without it. `program` names the copy (and the temporary folder).
[[nodiscard]] inline CallgrindRuns runUnderCallgrind(const std::string& program,
                                                     const std::vector<std::vector<std::string>>& runs,
                                                     CountedThreads threads = CountedThreads::main) {
  CallgrindRuns done;
  const auto none = [&](const std::string& why) {
    done.failure = why;
    return done;
  };
  if (!KESTRA_BENCH_CALLGRIND) return none("built without valgrind's callgrind.h");
  if (std::system("valgrind --version >/dev/null 2>&1") != 0 || std::system("objcopy --version >/dev/null 2>&1") != 0)
    return none("valgrind or objcopy is not installed");
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / ("kestra-" + program + "-count-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return none("no folder for the counts");
  const fs::path dir = tmpl;
  struct Removed {
    fs::path dir;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } removed{dir};
  std::vector<std::string> libraries;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && info->dlpi_name[0] == '/')
          static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
        return 0;
      },
      &libraries);
  std::error_code ec;
  fs::create_directories(dir / "lib", ec);
  const auto stripped = [](const fs::path& from, const fs::path& to) {
    return std::system(("objcopy --strip-debug " + shellWord(from.string()) + " " + shellWord(to.string()) +
                        " 2>/dev/null").c_str()) == 0;
  };
  if (!stripped(fs::read_symlink("/proc/self/exe", ec), dir / program)) return none("the program could not be copied");
  for (const auto& lib : libraries)
    if (lib.rfind("/usr/", 0) != 0 && lib.rfind("/lib", 0) != 0 && !stripped(lib, dir / "lib" / fs::path(lib).filename()))
      return none("a library could not be copied: " + lib);
  done.runs.resize(runs.size());
  {
    std::vector<std::thread> started;
    for (std::size_t r = 0; r < runs.size(); ++r)
      started.emplace_back([&, r] {
        std::string command = "LD_LIBRARY_PATH=" + shellWord((dir / "lib").string()) +
                              " valgrind --tool=callgrind --instr-atstart=no " +
                              (threads == CountedThreads::main ? "--collect-atstart=no --separate-threads=yes"
                                                               : "--collect-atstart=yes --separate-threads=no") +
                              " --callgrind-out-file=" +
                              shellWord((dir / ("cg." + std::to_string(r) + ".out")).string()) + " " +
                              shellWord((dir / program).string());
        for (const auto& arg : runs[r]) command += " " + shellWord(arg);
        command += " >" + shellWord((dir / ("run." + std::to_string(r) + ".log")).string()) + " 2>&1";
        done.runs[r].exit = std::system(command.c_str());
      });
    for (auto& run : started) run.join();
  }
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::ifstream log(dir / ("run." + std::to_string(r) + ".log"));
    done.runs[r].output.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }
  // Each record of a run, "cg.<run>.out.<n>-<thread>" (the main thread's, valgrind's thread 01)
  // or "cg.<run>.out.<n>" (every thread's together), in the order dumped (n): its trigger names
  // it, its instructions are on the "summary:" line. The records each process writes at its
  // end have no such trigger.
  std::map<std::pair<std::size_t, int>, std::pair<std::string, double>> records;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string file = entry.path().filename().string();
    std::size_t run = 0;
    int n = 0;
    int read = 0;
    if (std::sscanf(file.c_str(), "cg.%zu.out.%d%n", &run, &n, &read) != 2 || run >= runs.size()) continue;
    const std::string thread = file.substr(std::size_t(read));
    if (thread != (threads == CountedThreads::main ? "-01" : "")) continue;
    std::ifstream in(entry.path());
    std::string line, name;
    double instructions = -1;
    const std::string trigger = "desc: Trigger: Client Request: ";
    while (std::getline(in, line)) {
      if (line.rfind(trigger, 0) == 0) name = line.substr(trigger.size());
      if (line.rfind("summary:", 0) == 0) instructions = std::atof(line.c_str() + 8);
    }
    if (name.empty() || instructions < 0) continue;
    records[{run, n}] = {name, instructions};
  }
  for (const auto& [at, record] : records) done.runs[at.first].byName[record.first].push_back(record.second);
  return done;
}

// The same for a caller that needs every run: a run that fails fails the whole count (its
// output's end is printed on stderr); the records of all runs together, by name.
[[nodiscard]] inline CallgrindCounts countUnderCallgrind(const std::string& program,
                                                         const std::vector<std::vector<std::string>>& runs,
                                                         CountedThreads threads = CountedThreads::main) {
  CallgrindCounts counted;
  const CallgrindRuns done = runUnderCallgrind(program, runs, threads);
  if (done.failure) {
    counted.failure = done.failure;
    return counted;
  }
  for (const CallgrindRun& run : done.runs) {
    if (run.exit == 0) continue;
    const std::string& text = run.output;
    std::fprintf(stderr, "a counting run under callgrind failed (status %d); its output's end:\n%s\n", run.exit,
                 text.substr(text.size() > 4000 ? text.size() - 4000 : 0).c_str());
    counted.failure = "a counting run under callgrind failed (its output above)";
    return counted;
  }
  for (const CallgrindRun& run : done.runs)
    for (const auto& [name, counts] : run.byName)
      counted.byName[name].insert(counted.byName[name].end(), counts.begin(), counts.end());
  if (counted.byName.empty()) counted.failure = "the counting runs left no record";
  return counted;
}

}  // namespace bench
