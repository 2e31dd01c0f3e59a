#pragma once
// The data folder has one owner: the running OrvoMobile that holds its lock. The lock is an
// exclusive lock (flock) on `OrvoMobile.lock` in `Paths::dataDir()`, held for the life of the
// process (the system lets it go when the process ends, however it ends). A start that does
// not get the lock ends before it reads or writes anything of the folder, the configuration
// or the devices: a second start on the same folder says the program is already running
// (status 3); a start whose lock cannot be taken at all (a lock file another user owns, a
// file system without locks, ...) says why, names the folder and what the user can do, and
// ends with status 4. Running without the lock would let two copies share the folder's
// order backup.

#include <filesystem>
#include <functional>
#include <string>

namespace orvo {

// What the user is told by a start that finds the folder owned.
extern const char* const kAlreadyRunning;
// The exit statuses of a start that does not own the data folder.
constexpr int kAlreadyRunningStatus = 3;
constexpr int kDataFolderNotLockableStatus = 4;

enum class DataFolderClaim {
  Owned,           // this process holds the lock
  AlreadyRunning,  // another process holds it
  NotLockable,     // the lock file cannot be made, opened or locked
};

// Claims the data folder for this process, once; later calls answer as the first did.
DataFolderClaim claimDataFolder();
// What the user is told when the claim did not give this process the folder (empty when it
// did): why, the folder, and what the user can do.
std::string dataFolderClaimMessage();
// The exit status of a start whose claim is `claim` (0 when owned).
int dataFolderClaimStatus(DataFolderClaim claim);
// Claims the data folder; when this process did not get it, prints the message on stderr,
// gives it to `show` (a window, for a start without a terminal) and returns the exit
// status. 0 when the folder is this process's.
int claimDataFolderOrSayWhyNot(const std::function<void(const std::string& message)>& show);
// What the user is told when the configuration or data folder is refused at the start
// (`folder` as the program would use it, `variable` the environment variable that chooses it,
// `problem`: `foundation::Paths::folderProblem`'s sentence): that OrvoMobile does not start,
// and what the user can do about that folder's own fault (no home folder, a relative path,
// another user's or a shared folder).
std::string refusedFolderMessage(const std::filesystem::path& folder, const std::string& variable,
                                 const std::string& problem);
// The lock file of the data folder.
std::filesystem::path dataFolderLockFile();

}  // namespace orvo
