#pragma once
// Test support: runs one test of the running test program again in a child process whose
// reads of the given files fail with EIO (testing/preload/ReadFails.cpp, preloaded), as on a
// disk with a lasting read error there. The child's part of the test asks `inReadErrorChild()`
// and does its reads and checks; the parent reads the child's status and output.
//
//   TEST(Road, X) {
//     if (readerrors::inReadErrorChild()) { ...reads and EXPECTs...; return; }
//     auto child = readerrors::runThisTestWithReadErrors({file});
//     EXPECT_EQ(child.status, 0) << child.output;
//   }
//
// `faultEnvironment` gives the environment of a program started with other faults of that disk
// as well (entries whose status cannot be had, files that cannot be made).
//
// Every test program defines READ_FAILS_LIBRARY (cmake/KestraFolders.cmake). Header-only.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace readerrors {

inline constexpr const char* kChildMark = "KESTRA_READ_ERROR_CHILD";

inline bool inReadErrorChild() { return std::getenv(kChildMark) != nullptr; }

struct ChildResult {
  int status = -1;  // the child's exit status; -1 when it did not end normally
  std::string output;
};

// What a disk fails for a program started with `faultEnvironment`. Callers name only the
// faults they plant ({.unseen = {...}}); each member's own `{}` keeps GCC from taking the
// others as missing (-Wmissing-field-initializers).
struct DiskFaults {
  // Every read of these files fails (by inode number: wherever they are moved).
  std::vector<std::filesystem::path> unreadable{};
  // The status of an entry of one of these names cannot be had (a name ending in '*' stands
  // for every name that begins so).
  std::vector<std::string> unseen{};
  // A new file of one of these names (as above) cannot be made.
  std::vector<std::string> unmakeable{};
};

// The environment entries that make a program started with them meet `faults`.
inline std::vector<std::string> faultEnvironment(const DiskFaults& faults) {
  const auto names = [](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& name : list) out += (out.empty() ? "" : ",") + name;
    return out;
  };
  std::string inodes;
  for (const auto& file : faults.unreadable) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) ADD_FAILURE() << "no file to fail: " << file;
    inodes += (inodes.empty() ? "" : ",") + std::to_string(st.st_ino);
  }
  // The library by its name, found through the search path: a path with a space would
  // split LD_PRELOAD's list.
  const std::filesystem::path library = READ_FAILS_LIBRARY;
  const char* search = std::getenv("LD_LIBRARY_PATH");
  return {"LD_LIBRARY_PATH=" + library.parent_path().string() + (search && *search ? ":" : "") + (search ? search : ""),
          "LD_PRELOAD=" + library.filename().string(),
          "ASAN_OPTIONS=verify_asan_link_order=0",
          "KESTRA_READ_EIO_INODES=" + inodes,
          "KESTRA_STAT_EIO_NAMES=" + names(faults.unseen),
          "KESTRA_CREATE_EIO_NAMES=" + names(faults.unmakeable)};
}

// The environment entries that make every read of `files` fail in a program started with
// them (inode numbers: the files fail wherever they are moved).
inline std::vector<std::string> readErrorEnvironment(const std::vector<std::filesystem::path>& files) {
  return faultEnvironment({.unreadable = files});
}

inline ChildResult runThisTestWithReadErrors(const std::vector<std::filesystem::path>& files) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("LD_LIBRARY_PATH=", 0) == 0 ||
        entry.rfind("KESTRA_READ_EIO_INODES=", 0) == 0 || entry.rfind("KESTRA_STAT_EIO_NAMES=", 0) == 0 ||
        entry.rfind("KESTRA_CREATE_EIO_NAMES=", 0) == 0 || entry.rfind("ASAN_OPTIONS=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  for (auto& e : readErrorEnvironment(files)) env.push_back(std::move(e));
  env.push_back(std::string(kChildMark) + "=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filterArg = filter;
  char* argv[] = {self.data(), filterArg.data(), nullptr};

  ChildResult result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.output = "no pipe";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    result.output = "the child could not be started";
    return result;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) result.output.append(buffer, size_t(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  // The child ran exactly this one test, and it passed.
  if (result.status == 0 && result.output.find("[  PASSED  ] 1 test") == std::string::npos) result.status = -1;
  return result;
}

}  // namespace readerrors
