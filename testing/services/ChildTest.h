#pragma once
// Runs one test of the running test program in a child process of its own: a process a test
// kills at a chosen moment, or a new start of the application on the files a killed one left.
// Everything the child needs is made before the fork; between the fork and the exec the child
// only calls what is safe in a process whose other threads are gone. Test code only.
//
// What each child wrote is kept with the test that ran it: when that test fails, every child
// it ran is printed at its end (what it was told, how it ended, and the end of its output),
// so a failure shows what the killed process and the next start did, although the folder of
// their logs goes with the test.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testing/services/FileModeBound.h"
#include "testing/services/ReadBack.h"

extern char** environ;

namespace services {

namespace child_logs {

// The most of a child's output printed: its end, where it failed or was killed.
inline constexpr std::size_t kShownBytes = 6000;

struct Child {
  std::string plan;
  std::filesystem::path log;
  int status = 0;
  std::string output;  // what it wrote to `log`
};

// How a wait status reads.
inline std::string ended(int status) {
  if (status == -1) return "could not be run";
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "wait status " + std::to_string(status);
}

// The children run by the test under way, printed when it fails.
class Kept : public ::testing::EmptyTestEventListener {
 public:
  // Installed with the first child of the program: it prints at the end of every test after.
  static Kept& get() {
    static Kept* kept = [] {
      auto* made = new Kept();
      ::testing::UnitTest::GetInstance()->listeners().Append(made);  // owned by Google Test
      return made;
    }();
    return *kept;
  }
  void add(Child child) {
    std::lock_guard<std::mutex> lock(mutex_);
    children_.push_back(std::move(child));
  }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    std::vector<Child> children;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      children.swap(children_);
    }
    if (!test.result() || !test.result()->Failed() || children.empty()) return;
    std::printf("---- %s.%s failed: the %zu child process%s it ran, in order\n", test.test_suite_name(), test.name(),
                children.size(), children.size() == 1 ? "" : "es");
    for (std::size_t i = 0; i < children.size(); ++i) {
      const Child& c = children[i];
      std::printf("---- child %zu: \"%s\", %s; its output (%s)%s:\n", i + 1, c.plan.c_str(), ended(c.status).c_str(),
                  c.log.c_str(), c.output.size() > kShownBytes ? ", its end" : "");
      const std::string_view shown = c.output.size() > kShownBytes
                                         ? std::string_view(c.output).substr(c.output.size() - kShownBytes)
                                         : std::string_view(c.output);
      std::fwrite(shown.data(), 1, shown.size(), stdout);
      if (!shown.empty() && shown.back() != '\n') std::fputc('\n', stdout);
    }
    std::printf("---- end of the child processes of %s.%s\n", test.test_suite_name(), test.name());
    std::fflush(stdout);
  }

 private:
  Kept() = default;
  std::mutex mutex_;
  std::vector<Child> children_;
};

}  // namespace child_logs

// Runs this executable's test `test` (a DISABLED_ one, which a normal run passes over) with
// the environment variable `planName` set to `plan`, the variables of `more` ("NAME=value")
// and TMPDIR set to the folder of `log` (a killed child cannot remove its own temporary
// folders: the caller removes that folder), its output appended to `log`. With `bound`, the
// child is bound by file modes (also as root, and across the exec). The child's wait status,
// or -1 when it could not be run. What it wrote is printed when the calling test fails.
inline int runChildTest(const std::string& test, const std::string& planName, const std::string& plan,
                        const std::filesystem::path& log, const std::vector<std::string>& more = {},
                        bool bound = false) {
  std::vector<std::string> env = more;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    if (name != planName && name != "TMPDIR" &&
        std::none_of(more.begin(), more.end(), [&](const std::string& m) { return m.rfind(name + "=", 0) == 0; }))
      env.emplace_back(*e);
  }
  env.push_back(planName + "=" + plan);
  env.push_back("TMPDIR=" + log.parent_path().string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=" + test;
  const char* argv[] = {"/proc/self/exe", filter.c_str(), "--gtest_also_run_disabled_tests", nullptr};
  child_logs::Kept& kept = child_logs::Kept::get();
  // The log may hold the children before this one: this one's output is what follows.
  const std::size_t before = readback::readFile(log).value_or("").size();
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (bound && !boundByFileModesAcrossExec()) ::_exit(126);
    ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) status = -1;
  const std::string output = readback::readFile(log).value_or("");
  kept.add({plan, log, status, output.size() > before ? output.substr(before) : std::string()});
  return status;
}

}  // namespace services
