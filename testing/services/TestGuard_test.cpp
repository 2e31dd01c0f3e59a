// The guard every test runs through (testing/home/test_guard_main.cpp), run here on this
// program's own child test: a test whose own CPU, with the processes it waited for, is above a
// tenth of its limit fails with its figure; the test's end is passed on; the test runs with a
// $TMPDIR of its own that is gone when it ends, and a folder left by a guard that is gone is
// removed by the next one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/services/ReadBack.h"
#include "testing/services/TempFolder.h"

extern char** environ;

namespace services {
namespace {

namespace fs = std::filesystem;

// What the child does: "compute <ms>" (CPU time of its own), "spawn <ms>" (a process of its
// own computes, waited for), "exit <status>", "kill" (SIGKILL), "tmpdir <file>" (writes its
// TMPDIR there and leaves files in it, one in a folder without permissions).
constexpr const char* kActEnv = "KESTRA_TEST_GUARD_CHILD";

double ownCpuSeconds() {
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  return double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
         double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
}

int runSelf(const std::string& act, const std::vector<std::string>& front, const fs::path& out,
            const fs::path& tmp);

TEST(TestGuardChild, DISABLED_Act) {
  const char* act = std::getenv(kActEnv);
  if (!act) GTEST_SKIP() << "run by TestGuard as a child process";
  std::istringstream in(act);
  std::string what, arg;
  in >> what >> arg;
  if (what == "compute") {
    const double until = ownCpuSeconds() + std::atof(arg.c_str()) / 1000;
    while (ownCpuSeconds() < until) {
    }
  } else if (what == "spawn") {
    const int status = runSelf("compute " + arg, {}, "/dev/null", std::getenv("TMPDIR"));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else if (what == "exit") {
    std::_Exit(std::atoi(arg.c_str()));
  } else if (what == "kill") {
    ::raise(SIGKILL);
  } else if (what == "tmpdir") {
    const fs::path tmp = std::getenv("TMPDIR");
    std::ofstream(arg) << tmp.string();
    std::ofstream(tmp / "left") << "a file";
    fs::create_directories(tmp / "shut" / "inside");
    fs::permissions(tmp / "shut", fs::perms::none);
  }
}

// Runs this program's child test with `act`, through `front` (the guard and its arguments, or
// nothing), with TMPDIR `tmp` and stdout and stderr in `out`; the wait status.
int runSelf(const std::string& act, const std::vector<std::string>& front, const fs::path& out,
            const fs::path& tmp) {
  std::vector<std::string> args = front;
  args.push_back(fs::canonical("/proc/self/exe").string());
  args.push_back("--gtest_filter=TestGuardChild.DISABLED_Act");
  args.push_back("--gtest_also_run_disabled_tests");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // (The planted guards' shares are no test's of the run.)
    if (entry.rfind("TMPDIR=", 0) != 0 && entry.rfind(std::string(kActEnv) + "=", 0) != 0 &&
        entry.rfind("KESTRA_TEST_SHARES=", 0) != 0)
      env.push_back(entry);
  }
  env.push_back("TMPDIR=" + tmp.string());
  env.push_back(std::string(kActEnv) + "=" + act);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  ::posix_spawn_file_actions_init(&files);
  ::posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ::posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = 0;
  int status = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&files);
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

std::vector<std::string> guard(const std::string& limit) { return {KESTRA_TEST_GUARD_PROGRAM, "--limit", limit, "--"}; }

TEST(TestGuard, ATestAboveATenthOfItsLimitFailsWithItsFigureAndItsOwnEndIsPassedOn) {
  TempFolder temp("test-guard");
  ASSERT_FALSE(temp.path().empty());
  struct Case {
    const char* name;
    std::string act;
    const char* limit;
    int exited;  // -1: ended by SIGKILL
    bool over;
  };
  const Case cases[] = {
      // 0.4 s (and the child's own start) against a tenth of 2 s.
      {"computes above a tenth", "compute 400", "2", 1, true},
      {"its child computes, waited for", "spawn 400", "2", 1, true},
      {"computes within a tenth", "compute 100", "100", 0, false},
      {"fails on its own", "exit 3", "100", 3, false},
      {"killed", "kill", "100", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = temp.path() / (std::string(c.name) + ".txt");
    const int status = runSelf(c.act, guard(c.limit), out, temp.path());
    const std::string said = readback::readFile(out).value_or("");
    if (c.exited < 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << "\n" << said;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exited) << status << "\n" << said;
    }
    std::smatch figure;
    const bool named = std::regex_search(said, figure, std::regex(R"(own CPU was ([0-9.]+) s .*, ([0-9.]+) of its (\d+) s time limit: above a tenth)"));
    EXPECT_EQ(named, c.over) << said;
    if (named) {
      // At least the 0.4 s computed, of 2 s. The figures are rounded (to the hundredth, the
      // share to the thousandth) and the child's start adds only a few milliseconds: 0.4 s
      // and a little may show as "0.40".
      EXPECT_GE(std::stod(figure[1]), 0.40);
      EXPECT_GE(std::stod(figure[2]), 0.200);
      EXPECT_EQ(figure[3], c.limit);
      EXPECT_NE(said.find("--gtest_filter=TestGuardChild.DISABLED_Act"), std::string::npos) << "the test named";
    }
  }
  // Without a command, or without a limit: the usage, status 2.
  for (const auto& front : {std::vector<std::string>{KESTRA_TEST_GUARD_PROGRAM, "--limit", "2", "--", "/no/such/program"},
                            std::vector<std::string>{KESTRA_TEST_GUARD_PROGRAM, "--"}}) {
    const fs::path out = temp.path() / "usage.txt";
    const int status = runSelf("exit 0", front, out, temp.path());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status << readback::readFile(out).value_or("");
  }
}

TEST(TestGuard, TheTestRunsWithATemporaryFolderOfItsOwnThatIsGoneWhenItEnds) {
  TempFolder temp("test-guard");
  ASSERT_FALSE(temp.path().empty());
  const fs::path base = temp.path() / "tmp", report = temp.path() / "tmpdir.txt";
  fs::create_directories(base);
  const int status = runSelf("tmpdir " + report.string(), guard("100"), temp.path() / "out.txt", base);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readback::readFile(temp.path() / "out.txt").value_or("");
  const fs::path used = readback::readFile(report).value_or("");
  EXPECT_EQ(used.parent_path(), base);
  EXPECT_EQ(used.filename().string().rfind("kt-", 0), 0u) << used;
  EXPECT_TRUE(fs::is_empty(base)) << "the test's folder, with a folder it shut, is gone";
}

TEST(TestGuard, AFolderLeftByAGuardThatIsGoneIsRemovedByTheNextOneAndNoOtherIs) {
  TempFolder temp("test-guard");
  ASSERT_FALSE(temp.path().empty());
  const fs::path base = temp.path() / "tmp";
  // A process that has ended: its pid names nothing now.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string endedLead = "kt-" + std::to_string(ended) + "-";
  const fs::path left = base / (endedLead + "aaaaaa"), locked = base / (endedLead + "bbbbbb"),
                 alive = base / ("kt-" + std::to_string(::getpid()) + "-cccccc"),
                 other = base / ("kestra-test-home-" + std::to_string(ended) + "-dddddd");
  for (const auto& folder : {left, locked, alive, other}) fs::create_directories(folder / "shut" / "inside");
  fs::permissions(left / "shut", fs::perms::none);
  // A guard that runs in another pid namespace holds its folder's lock.
  const int lock = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const int status = runSelf("exit 0", guard("100"), temp.path() / "out.txt", base);
  ::close(lock);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readback::readFile(temp.path() / "out.txt").value_or("");
  EXPECT_FALSE(fs::exists(left)) << "left by a guard that is gone";
  EXPECT_TRUE(fs::exists(locked)) << "its lock is held";
  EXPECT_TRUE(fs::exists(alive)) << "its process runs";
  EXPECT_TRUE(fs::exists(other)) << "not a guard's folder";
}

}  // namespace
}  // namespace services
