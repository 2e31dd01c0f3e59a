// Every test program runs with a home of its own: HOME and the XDG configuration, data, cache
// and state folders point into a new folder under $TMPDIR, made before the first test and
// removed when the program ends. No test reads or writes the user's own files, and tests in
// parallel processes never meet each other's settings. A test that needs a particular folder
// still sets the variable itself. Linked into every test program (cmake/KestraFolders.cmake).
// A program whose home cannot be made stops before its first test (exit status 2) rather than
// run on the user's own files.
// A test program that a test runs again as a child (the kill tests run it and kill it, or it
// ends by _Exit) makes its home inside the home of the program that started it, named by
// KESTRA_TEST_HOME: the child may die without removing it, and the parent's removal takes it
// along, so a run leaves nothing in $TMPDIR. A program killed before its end leaves its home:
// the next test program started on the same $TMPDIR removes it (under CTest the whole $TMPDIR
// is the test guard's, which removes it at the test's end: testing/home/test_guard_main.cpp).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "testing/home/LeftFolders.h"

namespace {
namespace test_home {

// The folder of the running test program's home, for the test programs it starts.
constexpr const char* kParentVariable = "KESTRA_TEST_HOME";
// How a home's folder is named: "<lead><pid>-XXXXXX".
const std::string kFolderLead = "kestra-test-home-";

class TestHome {
 public:
  TestHome() : owner_(::getpid()) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base;
    if (const char* parent = ::getenv(kParentVariable); parent && *parent && fs::is_directory(parent, ec))
      base = parent;
    else
      base = fs::temp_directory_path(ec);
    if (ec) stop("no temporary folder", ::getenv("TMPDIR") ? ::getenv("TMPDIR") : "", ec);
    // Locked while this program runs: a home that a program killed at its time limit left
    // in `base` is removed by the next program's start (testing/home/LeftFolders.h).
    const testhome::LockedFolder made = testhome::makeLockedFolder(base, kFolderLead);
    if (made.path.empty())
      stop("cannot make", base / (kFolderLead + std::to_string(owner_) + "-XXXXXX"),
           std::error_code(errno, std::generic_category()));
    folder_ = made.path;
    if (!fs::create_directories(folder_ / "home", ec) || ec) stop("cannot make", folder_ / "home", ec);
    ::setenv("HOME", (folder_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
    ::setenv(kParentVariable, folder_.c_str(), 1);
#ifdef KESTRA_BUILD_WAIT_FACTOR
    // The build's factor for the fixtures' real-time waits (testing/home/WaitRanOut.h), unless
    // the environment names one (a child keeps its parent's).
    ::setenv("KESTRA_TEST_WAIT_FACTOR", KESTRA_BUILD_WAIT_FACTOR, 0);
#endif
  }
  ~TestHome() {
    // A forked child that ends through exit() runs this too: only the owner removes.
    if (folder_.empty() || ::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

 private:
  [[noreturn]] void stop(const char* what, const std::filesystem::path& path, std::error_code ec) {
    std::fprintf(stderr, "test home: %s %s (%s); not running with the real HOME\n", what, path.c_str(),
                 ec.message().c_str());
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
    std::_Exit(2);
  }

  pid_t owner_;
  std::filesystem::path folder_;
};

const TestHome home;

}  // namespace test_home
}  // namespace
