// Every test program runs with a home of its own: HOME and the XDG configuration, data, cache
// and state folders point into a new folder under $TMPDIR, made before the first test and
// removed when the program ends. No test reads or writes the user's own files, and tests in
// parallel processes never meet each other's settings. A test that needs a particular folder
// still sets the variable itself. Linked into every test program (cmake/KestraFolders.cmake).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {
namespace test_home {

class TestHome {
 public:
  TestHome() : owner_(::getpid()) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return;
    std::string pattern = (base / ("kestra-test-home-" + std::to_string(owner_) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    fs::create_directories(folder_ / "home", ec);
    ::setenv("HOME", (folder_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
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
  pid_t owner_;
  std::filesystem::path folder_;
};

const TestHome home;

}  // namespace test_home
}  // namespace
