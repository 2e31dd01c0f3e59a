#pragma once
// Folders a test's process makes in $TMPDIR for as long as it runs, named
// "<lead><its pid>-XXXXXX" and locked (flock) by it meanwhile, and the removal of those whose
// process is gone without removing them (killed at its time limit, or by a signal): the next
// process that makes one removes them. A folder is left alone while its process runs, and
// while its lock is held (a process of another pid namespace on the same $TMPDIR). Used by
// the test guard (testing/home/test_guard_main.cpp) and each test program's home
// (testing/home/TestHome.cpp); header-only, the C++ library alone. Any thread.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace testhome {

// Removes `folder` with all it holds, also where a test left a folder without permissions.
inline void removeAll(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::remove_all(folder, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  std::error_code ignored;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(folder, ignored);
}

// The pid in a folder's name "<lead><pid>-XXXXXX", or 0.
inline pid_t ownerOf(const std::string& name, const std::string& lead) {
  if (name.rfind(lead, 0) != 0) return 0;
  const std::size_t dash = name.find('-', lead.size());
  if (dash == std::string::npos || dash == lead.size() || dash - lead.size() > 9) return 0;
  const std::string digits = name.substr(lead.size(), dash - lead.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return pid_t(std::stol(digits));
}

// Removes from `base` the folders named after `lead` whose process has ended and whose lock
// is free.
inline void removeLeftFolders(const std::filesystem::path& base, const std::string& lead) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t owner = ownerOf(it->path().filename().string(), lead);
    if (owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) removeAll(it->path());
    ::close(fd);
  }
}

// A new folder "<base>/<lead><this pid>-XXXXXX" (its path empty when it cannot be made),
// locked by this process through `lock`, a descriptor it keeps open for as long as it runs
// (-1 where the file system, or a test's preload, takes no lock: the folder is then left alone
// while the process runs, by its pid). The folders left in `base` by ended processes are
// removed first.
struct LockedFolder {
  std::filesystem::path path;
  int lock = -1;
};
inline LockedFolder makeLockedFolder(const std::filesystem::path& base, const std::string& lead) {
  removeLeftFolders(base, lead);
  std::string pattern = (base / (lead + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return {};
  LockedFolder made{pattern, ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (made.lock >= 0 && ::flock(made.lock, LOCK_SH) != 0) {
    ::close(made.lock);
    made.lock = -1;
  }
  return made;
}

}  // namespace testhome
