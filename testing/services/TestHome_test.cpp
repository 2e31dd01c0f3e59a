// The home every test program runs with (testing/home/TestHome.cpp), as a test program that a
// test runs again as a child sees it: the child's home lies inside its parent's, so a child
// that dies without removing it (killed, or ended by _Exit) leaves nothing behind once the
// parent ends.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/home/WaitRanOut.h"
#include "testing/services/TempFolder.h"

extern char** environ;

namespace services {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReportEnv = "KESTRA_TEST_HOME_CHILD_REPORT";

// The child: writes its HOME where the parent asked, and ends without its destructors, as
// the kill tests' children do.
TEST(TestHomeChild, DISABLED_ReportHome) {
  const char* report = std::getenv(kReportEnv);
  if (!report) GTEST_SKIP() << "run by TestHome as a child process";
  std::ofstream(report) << std::getenv("HOME");
  std::_Exit(0);
}

// Runs this program's child test with `env` changed; the HOME it reported, empty if none.
std::string childHome(const fs::path& report, const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& change : changes)
      replaced = replaced || entry.rfind(change.substr(0, change.find('=') + 1), 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& change : changes) env.push_back(change);
  env.push_back(std::string(kReportEnv) + "=" + report.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::canonical("/proc/self/exe").string();
  std::string filter = "--gtest_filter=TestHomeChild.DISABLED_ReportHome";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid = 0;
  int status = -1;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return "";
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  std::string home;
  std::getline(std::ifstream(report), home);
  return home;
}

TEST(TestHome, AChildTestProgramsHomeLiesInsideItsParentsUnlessThatIsGone) {
  const char* parent = std::getenv("KESTRA_TEST_HOME");
  ASSERT_NE(parent, nullptr);
  const fs::path parentFolder = parent;
  ASSERT_EQ(fs::path(std::getenv("HOME")).parent_path(), parentFolder);
  TempFolder temp("test-home-child");
  ASSERT_FALSE(temp.path().empty());
  const fs::path tmp = temp.path() / "tmp";
  fs::create_directories(tmp);

  struct Case {
    const char* name;
    std::vector<std::string> env;
    fs::path base;  // where the child's home folder is made
  };
  const Case cases[] = {
      // As the kill tests start it: the parent's home, which the parent removes.
      {"started by this program", {"TMPDIR=" + tmp.string()}, parentFolder},
      // A parent's folder that is gone: the child makes its own under TMPDIR as usual.
      {"parent's folder gone",
       {"KESTRA_TEST_HOME=" + (temp.path() / "gone").string(), "TMPDIR=" + tmp.string()},
       tmp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path report = temp.path() / "home.txt";
    fs::remove(report);
    const fs::path home = childHome(report, c.env);
    ASSERT_FALSE(home.empty()) << "the child did not run";
    EXPECT_NE(home, fs::path(std::getenv("HOME")));
    EXPECT_EQ(home.parent_path().parent_path(), c.base);
    // The child ended without removing it; what it left is inside `base`.
    EXPECT_TRUE(fs::is_directory(home));
  }
}

// The fixtures' real-time waits follow the build's factor (5 under the sanitizers), whatever
// starts the program: CTest, a developer, or a test that runs it again as a child.
TEST(TestHome, TheFixturesWaitsFollowTheBuildsFactor) {
  const int factor = std::atoi(KESTRA_BUILD_WAIT_FACTOR);
  ASSERT_GE(factor, 1);
  EXPECT_EQ(testhome::waitFactor(), factor);
}

}  // namespace
}  // namespace services
