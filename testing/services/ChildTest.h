#pragma once
// Runs one test of the running test program in a child process of its own: a process a test
// kills at a chosen moment, or a new start of the application on the files a killed one left.
// Everything the child needs is made before the fork; between the fork and the exec the child
// only calls what is safe in a process whose other threads are gone. Test code only.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace services {

// Runs this executable's test `test` (a DISABLED_ one, which a normal run passes over) with
// the environment variable `planName` set to `plan`, the variables of `more` ("NAME=value")
// and TMPDIR set to the folder of `log` (a killed child cannot remove its own temporary
// folders: the caller removes that folder), its output appended to `log`. The child's wait
// status, or -1 when it could not be run.
inline int runChildTest(const std::string& test, const std::string& planName, const std::string& plan,
                        const std::filesystem::path& log, const std::vector<std::string>& more = {}) {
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
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

}  // namespace services
