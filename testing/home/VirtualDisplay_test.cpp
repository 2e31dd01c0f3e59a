// The X servers the tests start, by both roads (the test programs' VirtualDisplay and the
// scripts' start_virtual_display): a server keeps its state when its last client leaves. A
// server that reset there refused, under load, the connection that came during its reset: a
// script's program started on a display that had just answered.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "testing/home/VirtualDisplay.h"

extern char** environ;

namespace {

// A server started as the scripts start theirs: bash sources the scripts' helper, prints the
// display and keeps the server until its input closes.
class ScriptsDisplay {
 public:
  ScriptsDisplay() {
    int in[2];
    int out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    const std::string helper = KESTRA_SOURCE_DIR "/testing/home/virtual-display.sh";
    const char* argv[] = {"bash", "-c",
                          ". \"$1\" && start_virtual_display || exit 1\n"
                          "echo \"$DISPLAY\"\n"
                          "read -r _\n"
                          "kill \"$xvfb\"",
                          "display", helper.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (::posix_spawnp(&pid_, "bash", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    keep_ = in[1];
    char c;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(out[0]);
  }
  ~ScriptsDisplay() {
    if (keep_ >= 0) ::close(keep_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ScriptsDisplay(const ScriptsDisplay&) = delete;
  ScriptsDisplay& operator=(const ScriptsDisplay&) = delete;
  std::string display;

 private:
  pid_t pid_ = -1;
  int keep_ = -1;
};

// What `command` printed, run with DISPLAY set to `display` (one client of the server, gone
// when it ends).
std::string printed(const std::string& display, const std::string& command) {
  const std::string line = "DISPLAY=" + display + " " + command + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(line.c_str(), "r"), ::pclose);
  if (!p) return "(could not run " + command + ")";
  std::string text;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p.get())) > 0;) text.append(buffer, n);
  return text;
}

// A root window property set by one client is there for each client after it. Each client
// ends before the next starts, so a server that resets as its last client leaves has lost it by
// the next one (or the one after, when the next came before the server saw the last one go).
void keepsItsStateBetweenClients(const std::string& display) {
  ASSERT_EQ(printed(display, "xprop -root -f KESTRA_KEPT 8s -set KESTRA_KEPT kept"), "");
  for (int client = 1; client <= 5; ++client)
    EXPECT_EQ(printed(display, "xprop -root KESTRA_KEPT"), "KESTRA_KEPT(STRING) = \"kept\"\n")
        << "client " << client << " after the one that set it, on " << display;
}

TEST(VirtualDisplay, EachRoadsServerKeepsItsStateWhenItsLastClientLeaves) {
  if (printed(":0", "command -v xprop").empty()) GTEST_SKIP() << "no xprop";
  {
    testhome::VirtualDisplay programs;
    if (programs.display.empty()) GTEST_SKIP() << "no Xvfb";
    SCOPED_TRACE("the test programs' server");
    keepsItsStateBetweenClients(programs.display);
  }
  ScriptsDisplay scripts;
  ASSERT_FALSE(scripts.display.empty()) << "the scripts' helper started no server";
  SCOPED_TRACE("the scripts' server");
  keepsItsStateBetweenClients(scripts.display);
}

}  // namespace
