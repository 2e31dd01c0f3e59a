#pragma once
// The data folder has one owner: the running OrvoMobile that holds its lock. The lock is an
// exclusive lock (flock) on `OrvoMobile.lock` in `Paths::dataDir()`, held for the life of the
// process (the system lets it go when the process ends, however it ends). A second start on
// the same folder finds it held, says the program is already running and ends before it
// reads or writes anything of the folder, the configuration or the devices.

#include <filesystem>
#include <string>

namespace orvo {

// What the user is told by a start that finds the folder owned.
extern const char* const kAlreadyRunning;

enum class DataFolderClaim {
  Owned,           // this process holds the lock
  AlreadyRunning,  // another process holds it
  NotLockable,     // the lock file cannot be made or locked (the folder will say why later)
};

// Claims the data folder for this process, once; later calls answer as the first did.
DataFolderClaim claimDataFolder();
// The lock file of the data folder.
std::filesystem::path dataFolderLockFile();

}  // namespace orvo
