// Wake-ups at rest: how often the threads of the application wake while nothing happens, on
// the screens a user leaves open, against a bare Qt 6 window (bare_qt_window) as the floor.
//
//   bare        the bare window, a process of its own
//   login       OrvoMobile on its login screen, a process of its own (fresh folders)
//   itemList    the item list of an open order with the simulated sleeve connected through the
//               SDK (its run-loop thread, the accessory watcher, the backup's writer), in
//               this process on the application's own objects; the main thread waits on the
//               main queue as the application's event loop does
//   pickUp      the pick-up screen with a ticket's items loaded, in this process likewise
//
// A wake-up is a voluntary context switch of a thread (it slept, something woke it, it slept
// again), read from /proc/<pid>/task/*/status before and after a quiet period that starts
// once the program has settled. In this process the fixtures' threads (the back office on
// loopback, the simulated sleeve) stand for a server and a device: the simulated devices'
// threads are listed apart and not counted (the back office's never woke at rest). The main thread's own end of the period (one timer) is taken off.
//
// The smoke run (a minimum time under a tenth of a second) waits half a second per screen
// after a second's settling; a full run settles 15 s (a program) or 3 s (a screen here) and
// counts 10 s, or the seconds in KESTRA_IDLE_SECONDS (60 for the figure that counts).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/ItemListBench.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "testing/app/PickingTestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

double gPeriodSeconds = 10;
// A program's start-up puts some work off by a few seconds (the device agent's first
// collection at 4 to 5 s, its check-in with the location by about 10 s): its rest starts
// after that.
double gProgramSettleSeconds = 15;
double gScreenSettleSeconds = 3;

// Per thread id: its name and its voluntary switches.
struct Task {
  std::string name;
  long switches = 0;
};
std::map<std::string, Task> tasksOf(pid_t pid) {
  std::map<std::string, Task> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    Task t;
    std::ifstream comm(dir + "/" + e->d_name + "/comm");
    std::getline(comm, t.name);
    std::ifstream status(dir + "/" + e->d_name + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.switches = std::atol(line.c_str() + 24);
    out[e->d_name] = t;
  }
  ::closedir(d);
  return out;
}

// Wake-ups of each thread between two readings, by thread name (threads that came meanwhile
// count whole).
std::map<std::string, long> wakeUps(const std::map<std::string, Task>& before, const std::map<std::string, Task>& after) {
  std::map<std::string, long> out;
  for (const auto& [tid, t] : after) {
    auto b = before.find(tid);
    out[t.name] += t.switches - (b == before.end() ? 0 : b->second.switches);
  }
  return out;
}

struct Figure {
  double perSecond = -1;
  std::map<std::string, long> byThread;
  std::map<std::string, long> fixtures;
};
std::map<std::string, Figure>& figures() {
  static std::map<std::string, Figure> all;
  return all;
}

fs::path buildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

// Starts `exe` on the offscreen platform with fresh folders under `home`, lets it settle,
// and counts its threads' wake-ups over the period.
bool measureProcess(const fs::path& exe, const std::vector<std::string>& args, Figure& f) {
  char tmpl[] = "/tmp/orvo-idle-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("XDG_", 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("HOME=", 0) == 0) continue;
    env.push_back(v);
  }
  for (const char* sub : {"config", "data", "cache", "run"}) fs::create_directories(home / sub);
  fs::permissions(home / "run", fs::perms::owner_all);
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  env.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore{exe.string()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argStore[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  bool ok = rc == 0;
  if (ok) {
    // A bench may wait on the clock: it is a figure over real time.
    std::this_thread::sleep_for(std::chrono::duration<double>(gProgramSettleSeconds));
    const auto before = tasksOf(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(gPeriodSeconds));
    const auto after = tasksOf(pid);
    ok = !before.empty() && !after.empty();
    f.byThread = wakeUps(before, after);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  fs::remove_all(home);
  return ok;
}

// The simulated devices name their threads so: they stand for a device, not the application.
bool isFixture(const std::string& name) { return name == "SimDevice"; }

// Counts this process's threads over the period while the main thread waits on the main
// queue, as the application's event loop does.
void measureHere(Figure& f) {
  auto& loop = foundation::RunLoop::main();
  // What the screen still had to do once it opened.
  (void)loop.runUntil([] { return false; }, std::chrono::milliseconds(int(gScreenSettleSeconds * 1000)));
  bool done = false;
  const auto before = tasksOf(::getpid());
  loop.addTimer(foundation::Clock::current().now() +
                    std::chrono::duration_cast<foundation::Duration>(std::chrono::duration<double>(gPeriodSeconds)),
                [&] { done = true; });
  while (!done) loop.runOnce(foundation::RunLoop::kForever);
  const auto after = tasksOf(::getpid());
  const std::string self = std::to_string(::getpid());
  for (const auto& [tid, t] : after) {
    auto b = before.find(tid);
    long n = t.switches - (b == before.end() ? 0 : b->second.switches);
    if (tid == self) n = std::max(0L, n - 1);  // the period's own end
    (isFixture(t.name) ? f.fixtures : f.byThread)[t.name + (tid == self ? " (main)" : "")] += n;
  }
}

constexpr int kBenchLines = 20;

void BM_Process(benchmark::State& state, std::string which) {
  Figure& f = figures()[which];
  for (auto _ : state) {
    const bool ok = which == "bare" ? measureProcess(buildDir() / "bench" / "bare_qt_window", {"--stay"}, f)
                                    : measureProcess(buildDir() / "app" / "OrvoMobile", {}, f);
    if (!ok) {
      state.SkipWithError("the program did not run");
      return;
    }
  }
}

void BM_ItemList(benchmark::State& state) {
  Figure& f = figures()["itemList"];
  for (auto _ : state) {
    bench::SleeveItemList itemList;
    if (const std::string failed = itemList.open(kBenchLines); !failed.empty())
      return state.SkipWithError(failed.c_str());
    measureHere(f);
  }
}

void BM_PickUp(benchmark::State& state) {
  Figure& f = figures()["pickUp"];
  for (auto _ : state) {
    orvo::test_support::PickingHarness t(false);
    t.launch();
    auto screen = t.openPickUp({"P26101"});
    if (!screen) return state.SkipWithError("the pick-up screen did not open");
    measureHere(f);
  }
}

void printFigures() {
  const auto total = [](const std::map<std::string, long>& m) {
    long n = 0;
    for (const auto& [name, k] : m) n += k;
    return n;
  };
  const double floor = double(total(figures()["bare"].byThread)) / gPeriodSeconds;
  std::printf("wake-ups at rest over %.1f s (a voluntary switch of any thread): the floor, a bare Qt window, "
              "%.2f a second\n",
              gPeriodSeconds, floor);
  for (const char* which : {"login", "itemList", "pickUp"}) {
    const Figure& f = figures()[which];
    const double perSecond = double(total(f.byThread)) / gPeriodSeconds;
    std::printf("  %-9s %.2f a second (floor %.2f, goal: no more than the floor) %s", which, perSecond, floor,
                perSecond <= floor + 1e-9 ? "met" : "NOT MET");
    const char* sep = "; by thread:";
    for (const auto& [name, n] : f.byThread)
      if (n) {
        std::printf("%s %s %ld", sep, name.c_str(), n);
        sep = ",";
      }
    if (!f.fixtures.empty()) {
      std::printf("; fixtures, not counted: %ld", total(f.fixtures));
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (bench::smokeRun(argc, argv)) {
    gPeriodSeconds = 0.5;
    gProgramSettleSeconds = gScreenSettleSeconds = 1;
  } else if (const char* s = std::getenv("KESTRA_IDLE_SECONDS")) {
    gPeriodSeconds = std::max(0.5, std::atof(s));
  }
  benchmark::RegisterBenchmark("idle/bare", BM_Process, std::string("bare"))->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("idle/login", BM_Process, std::string("login"))->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("idle/itemList", BM_ItemList)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("idle/pickUp", BM_PickUp)->Iterations(1)->Unit(benchmark::kSecond);
  return bench::runBenchmarks(argc, argv, [](const bench::Run&) {}, printFigures);
}
