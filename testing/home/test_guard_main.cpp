// test_guard: every test CTest runs starts through this program (cmake/KestraFolders.cmake:
// the test programs' discovered cases by their CROSSCOMPILING_EMULATOR, every other test by
// kestra_add_test; scripts/check-test-timeouts fails a test that does not).
//
//   test_guard --limit SECONDS -- COMMAND [ARG...]
//
// It runs COMMAND as its child and holds two promises for it:
// - The test's own work stays small. When the child ends, its CPU time (user and system, with
//   every process it waited for: servers, children it killed, compilers) is read with wait4.
//   Above a tenth of SECONDS (the test's own time limit, which the test's TIMEOUT carries too)
//   the test fails: one line on stderr names the command and the figure, and the status is 1
//   (or the child's own failure). A tenth: three tests a core beside twice as much other work
//   give each process a fifth of a core at worst, so a test that computed all the time would
//   still end in half its limit. Measured in every run, on the machine the run is on.
// - The test leaves nothing in $TMPDIR. The child runs with TMPDIR set to a new folder of its
//   own there ("kt-<guard's pid>-XXXXXX", mode 0711: a printing service's filters, run as another
//   user, reach the files a test names them), removed with all it holds
//   when the child ends. A test killed at its time limit (CTest kills the guard with it) leaves
//   that folder; the next guard started on the same $TMPDIR removes it, as it removes every
//   such folder whose guard is gone: its process ended and its lock (held by a live guard on
//   the folder for as long as it runs) is free (testing/home/LeftFolders.h).
//
// With KESTRA_TEST_SHARES naming a file, one line is appended to it for every test: its share
// of the limit, its CPU, its limit and its name (the test's filter, or its command), so that a
// run can name its largest shares (scripts/test prints them at its end).
//
// The child's exit status is passed on, and a signal that ended it is raised again, so CTest
// sees the test's own end. The child is killed if the guard dies first. Bad arguments: usage
// on stderr, status 2. Single-threaded; needs nothing but the C++ library.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/home/LeftFolders.h"

namespace {

namespace fs = std::filesystem;

// The share of its time limit a test's own CPU may take.
constexpr double kShare = 0.10;
// Short: the tests' socket paths (at most 107 bytes) lie below it.
constexpr const char* kFolderLead = "kt-";

pid_t child = -1;

void passOn(int signal) {
  if (child > 0) ::kill(child, signal);
}

int usage() {
  std::fprintf(stderr, "usage: test_guard --limit SECONDS -- COMMAND [ARG...]\n");
  return 2;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  double limit = 0;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    if (std::strcmp(argv[at], "--limit") != 0 || at + 1 >= argc) return usage();
    char* end = nullptr;
    limit = std::strtod(argv[++at], &end);
    if (*end != '\0' || !(limit > 0)) return usage();
  }
  if (at + 1 >= argc || limit <= 0) return usage();
  char** command = argv + at + 1;

  // The test's temporary folder, locked for as long as this guard runs.
  const char* given = std::getenv("TMPDIR");
  const fs::path base = given && *given ? fs::path(given) : fs::path("/tmp");
  const testhome::LockedFolder made = testhome::makeLockedFolder(base, kFolderLead);
  if (made.path.empty()) {
    std::fprintf(stderr, "test guard: cannot make the test's temporary folder in %s: %s\n", base.c_str(),
                 std::strerror(errno));
    return 2;
  }
  const fs::path& folder = made.path;
  ::chmod(folder.c_str(), 0711);
  ::setenv("TMPDIR", folder.c_str(), 1);

  const pid_t guard = ::getpid();
  child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != guard) ::_exit(127);
    ::execvp(command[0], command);
    std::fprintf(stderr, "test guard: cannot run %s: %s\n", command[0], std::strerror(errno));
    ::_exit(127);
  }
  if (child < 0) {
    std::fprintf(stderr, "test guard: cannot start %s: %s\n", command[0], std::strerror(errno));
    testhome::removeAll(folder);
    return 2;
  }
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, passOn);
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  testhome::removeAll(folder);

  const double user = seconds(usage.ru_utime), system = seconds(usage.ru_stime), cpu = user + system;
  const bool over = cpu > kShare * limit;
  std::string line;
  for (char** a = command; *a; ++a) line += std::string(a == command ? "" : " ") + *a;
  if (const char* shares = std::getenv("KESTRA_TEST_SHARES"); shares && *shares) {
    std::string name = line;
    for (char** a = command; *a; ++a)
      if (std::strncmp(*a, "--gtest_filter=", 15) == 0) name = *a + 15;
    char row[160];
    std::snprintf(row, sizeof row, "%.3f\t%.2f\t%.0f\t", cpu / limit, cpu, limit);
    // One write, appended whole: the tests running at once share the file.
    const std::string text = row + name.substr(0, 400) + "\n";
    const int fd = ::open(shares, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (::write(fd, text.data(), text.size()) < 0) {
        // A run that cannot note its shares still runs its tests; the guard's verdict stands.
      }
      ::close(fd);
    }
  }
  if (over) {
    std::fprintf(stderr,
                 "test guard: %s: the test's own CPU was %.2f s (user %.2f s, system %.2f s, with the processes "
                 "it waited for), %.3f of its %.0f s time limit: above a tenth. Compute less in the test; scale "
                 "belongs in a benchmark.\n",
                 line.c_str(), cpu, user, system, cpu / limit, limit);
  }
  if (WIFSIGNALED(status)) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  return exitStatus != 0 ? exitStatus : over ? 1 : 0;
}
