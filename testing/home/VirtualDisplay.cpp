#include "testing/home/VirtualDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Files.h"

extern char** environ;

namespace testhome {

namespace {

// The first line of the options file the scripts' servers start with too
// (testing/home/xvfb-options); a file that cannot be read fails the test that wanted a display,
// never a display started otherwise.
std::vector<std::string> serverOptions() {
  const foundation::files::Read read = foundation::files::readFile(KESTRA_XVFB_OPTIONS);
  if (!read.ok()) throw std::runtime_error("the X server's options: " + read.problem().describe());
  std::istringstream words(read.bytes().substr(0, read.bytes().find('\n')));
  std::vector<std::string> options;
  for (std::string word; words >> word;) options.push_back(word);
  if (options.empty()) throw std::runtime_error("no options on the first line of " KESTRA_XVFB_OPTIONS);
  return options;
}

}  // namespace

// Each server takes a display number of its own, drawn from a wide range, never the lowest
// free one (what `-displayfd` alone picks): under load, a program started on a display that had
// just answered could not connect to it, the number having been another test's server's a
// moment before (testing/home/virtual-display.sh does the same for the scripts). A number
// already taken ends that server at once, and another is drawn.
VirtualDisplay::VirtualDisplay() {
  const std::vector<std::string> options = serverOptions();
  std::random_device seed;
  std::mt19937 draw(seed());
  std::uniform_int_distribution<int> numbers(1000, 30999);
  for (int attempt = 0; attempt < 20 && display.empty(); ++attempt) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string number = std::to_string(numbers(draw));
    const std::string wanted = ":" + number;
    const std::string fd = std::to_string(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>("Xvfb"), const_cast<char*>(wanted.c_str()),
                               const_cast<char*>("-displayfd"), const_cast<char*>(fd.c_str())};
    for (const std::string& option : options) argv.push_back(const_cast<char*>(option.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      return;
    }
    // Xvfb writes the display's number once it listens; it ends without a word when the
    // number is taken.
    std::string written;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') written += c;
    ::close(fds[0]);
    if (written == number) {
      pid_ = pid;
      display = wanted;
    } else {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace testhome
