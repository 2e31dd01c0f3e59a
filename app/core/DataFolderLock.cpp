#include "app/core/DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/foundation/Paths.h"

namespace orvo {

const char* const kAlreadyRunning =
    "OrvoMobile is already running with this data folder. Please use the window that is open.";

std::filesystem::path dataFolderLockFile() { return foundation::Paths::dataDir() / "OrvoMobile.lock"; }

DataFolderClaim claimDataFolder() {
  static std::once_flag once;
  static DataFolderClaim claim = DataFolderClaim::NotLockable;
  std::call_once(once, [] {
    const std::filesystem::path file = dataFolderLockFile();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // Kept open (and so locked) until the process ends.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::fprintf(stderr, "OrvoMobile: the data folder's lock %s cannot be opened: %s\n", file.c_str(),
                   std::strerror(errno));
      return;
    }
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      claim = DataFolderClaim::Owned;
      return;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      claim = DataFolderClaim::AlreadyRunning;
      return;
    }
    std::fprintf(stderr, "OrvoMobile: the data folder's lock %s cannot be taken: %s\n", file.c_str(),
                 std::strerror(error));
  });
  return claim;
}

}  // namespace orvo
