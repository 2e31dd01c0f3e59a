/*
 * Takes an exclusive lock on a file in the data folder and turns the outcome into a claim, a
 * message for the user and an exit status. The first question about the claim or its message does
 * the locking; the result is then kept for the whole process, so the questions may come in any
 * order. Start-up code can use `claimDataFolderOrSayWhyNot`, which joins these steps. The text for
 * a refused folder is built separately and takes no lock.
 */
#include "app/core/DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/foundation/Paths.h"

namespace orvo {

const char* const kAlreadyRunning =
    "OrvoMobile is already running with this data folder. Please use the window that is open.";

namespace {

// Starts as NotLockable, so the failure paths below need to set only the message.
struct ClaimState {
  DataFolderClaim claim = DataFolderClaim::NotLockable;
  std::string message;
};

// Why the lock of `file` could not be taken, and what the user can do about it.
std::string notLockable(const std::filesystem::path& file, const char* step, int error) {
  std::string why;
  switch (error) {
    case EACCES:
    case EPERM:
      why = "this user may not open it (the folder or the lock file may belong to another user)";
      break;
    case ENOLCK:
    case EOPNOTSUPP:
#if EOPNOTSUPP != ENOTSUP
    case ENOTSUP:
#endif
    case ENOSYS:
      why = "the folder's file system does not support locks";
      break;
    case EROFS: why = "the folder's file system can only be read"; break;
    default: why = std::strerror(error); break;
  }
  return "OrvoMobile cannot use its data folder " + file.parent_path().string() + ": its lock file " +
         file.filename().string() + " cannot be " + step + " (" + why +
         "). Without the lock another copy could change the same orders, so OrvoMobile does not start. "
         "Start it as the user who owns the folder, make the folder and " + file.filename().string() +
         " yours, or choose a data folder on a local disk (XDG_DATA_HOME).";
}

// `call_once` makes simultaneous first callers wait for one attempt. The state isn't written after
// that, so handing out a reference needs no further locking.
const ClaimState& claimState() {
  static std::once_flag once;
  static ClaimState state;
  std::call_once(once, [] {
    const std::filesystem::path file = dataFolderLockFile();
    std::error_code ec;
    // The error code isn't looked at here: if the folder could not be made, opening the file fails
    // and supplies the reason.
    std::filesystem::create_directories(file.parent_path(), ec);
    // Kept open (and so locked) until the process ends.
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    // Opening without O_CREAT first, then creating with O_EXCL, tells whether this start made the
    // file. Only then may it be removed again below.
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      made = fd >= 0;
      if (fd < 0 && errno == EEXIST) fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);  // made meanwhile
    }
    if (fd < 0) {
      state.message = notLockable(file, "opened", errno);
      return;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting for the other process to end. A
    // call interrupted by a signal is simply repeated.
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      state.claim = DataFolderClaim::Owned;
      // Returns without closing `fd`: closing it would release the lock.
      return;
    }
    // Saved now because `unlink` and `close` may overwrite errno. With EWOULDBLOCK the file stays
    // even if this start made it: another process holds its lock, and removing the name would let
    // a third start create and lock a new file beside it.
    const int error = errno;
    // A lock file this start made for a lock nobody can take goes again: the folder stays
    // as it was.
    if (made && error != EWOULDBLOCK) ::unlink(file.c_str());  // not a file removal: the lock file this start made
    ::close(fd);
    if (error == EWOULDBLOCK) {
      state.claim = DataFolderClaim::AlreadyRunning;
      state.message = kAlreadyRunning;
      return;
    }
    state.message = notLockable(file, "locked", error);
  });
  return state;
}

}  // namespace

std::filesystem::path dataFolderLockFile() { return foundation::Paths::dataDir() / "OrvoMobile.lock"; }

DataFolderClaim claimDataFolder() { return claimState().claim; }

std::string dataFolderClaimMessage() { return claimState().message; }

int dataFolderClaimStatus(DataFolderClaim claim) {
  switch (claim) {
    case DataFolderClaim::Owned: return 0;
    case DataFolderClaim::AlreadyRunning: return kAlreadyRunningStatus;
    case DataFolderClaim::NotLockable: return kDataFolderNotLockableStatus;
  }
  // Reached only by a value outside the enumerators; it counts as a failure, not as owned.
  return kDataFolderNotLockableStatus;
}

std::string refusedFolderMessage(const std::filesystem::path& folder, const std::string& variable,
                                 const std::string& problem) {
  if (!folder.is_absolute()) {
    // Not a place another user holds, only a path that would depend on where the program was
    // started: the remedy is the variable that made it so.
    const char* set = std::getenv(variable.c_str());
    // An empty variable counts as unset, so the advice then turns to HOME.
    if (set && *set)
      return problem + " OrvoMobile does not start. Set " + variable +
             " to a full path from the root (one that begins with \"/\"), or leave it unset for " +
             (variable == "XDG_RUNTIME_DIR" ? "the session's own folder." : "the folder in the home folder.");
    return problem + " OrvoMobile does not start. Set HOME to this user's home folder (a full path from the root), "
                     "or " + variable + " to a folder of this user's own.";
  }
  return problem +
         " Another user could have planted settings there or could move this user's files away, so OrvoMobile does "
         "not start. Give the folder (and the folders above it) to this user and take the other users' write "
         "permission away, or choose folders of your own (XDG_CONFIG_HOME, XDG_DATA_HOME" +
         (variable == "XDG_RUNTIME_DIR" ? std::string(", XDG_RUNTIME_DIR).") : std::string(")."));
}

// The message goes to stderr before `show` is called, so it is already printed if a window blocks
// or fails. An empty `show` is allowed.
int claimDataFolderOrSayWhyNot(const std::function<void(const std::string&)>& show) {
  const DataFolderClaim claim = claimDataFolder();
  if (claim == DataFolderClaim::Owned) return 0;
  const std::string message = dataFolderClaimMessage();
  std::fprintf(stderr, "%s\n", message.c_str());
  if (show) show(message);
  return dataFolderClaimStatus(claim);
}

}  // namespace orvo
