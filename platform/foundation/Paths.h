#pragma once
// Where the running system keeps its files: the XDG folders, each overridable by its
// environment variable (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR) for tests and the
// demo. Folders are created on first use. A program's own files (its user defaults, its
// documents) go into the folder named after the program: `applicationName()`, which
// OrvoMobile sets to "OrvoMobile" and any other program using the SDK may set; otherwise
// it is the name of the running program's file.

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace foundation::Paths {

// The name of the running program's folders: the one set last, else the file name of the
// running program ("KestraSDK" when that cannot be read). Thread-safe.
std::string applicationName();
// Sets the name of the program's folders (an empty name, or one with "/" or that is "." or
// "..", restores the default). Set it before the first use of the folders: a user defaults
// store already made keeps its file.
void setApplicationName(const std::string& name);

// The user's home folder: $HOME, else this user's entry in the password database (a
// program started without HOME: a service, cron, `env -i`); empty when neither names one.
// Never a shared folder such as the temporary one.
std::filesystem::path home();

// Why this user must not keep files in `folder`, or empty when it may: the folder, or one
// above it, belongs to another user (other than the superuser), or users other than its
// owner may write it. A sticky folder above the program's own (/tmp) is no problem: others
// cannot rename or remove what they do not own there; the program's own folders
// (`configDir()`, `dataDir()`, the folder asked about, and what lies inside them) are
// writable by nobody else, sticky or not, since another user could add files there. Another
// user could have planted files, or move this user's files away. The path is judged as the
// kernel walks it when the folder is opened by that path: from the root, component by
// component, every link judged as a link (its owner) and then replaced by its target where it
// is met, every ".." taken from the folder really reached ("link/.." is the folder above the
// link's target, not the folder holding the link). A folder not there yet is judged by the
// folders above it; a relative path is refused, naming the variable that gave it. The text
// names the folder.
std::string folderProblem(const std::filesystem::path& folder);

// Why a file in the program's folders must not be read, or empty when it may: it belongs to
// another user (other than the superuser), who could have planted it. `st` is the file's
// status (`fstat` of the descriptor that reads it).
std::string fileOwnerProblem(const std::filesystem::path& file, const struct stat& st);
// The same for a file named by its path (empty when it is not there).
std::string fileOwnerProblem(const std::filesystem::path& file);

// $XDG_CONFIG_HOME/<app> (default ~/.config/<app>); <app> defaults to applicationName().
// The folders made on the way are this user's only (mode 0700); none is made where
// `folderProblem` refuses the folder (the caller checks that and says so).
std::filesystem::path configDir(const std::string& app);
std::filesystem::path configDir();
// $XDG_DATA_HOME/<app> (default ~/.local/share/<app>); <app> defaults to applicationName().
std::filesystem::path dataDir(const std::string& app);
std::filesystem::path dataDir();
// The same folders' paths, nothing made: for a start that checks them before it makes any.
std::filesystem::path configDirPath();
std::filesystem::path dataDirPath();
// $XDG_RUNTIME_DIR; without it /run/user/<uid> when that is this user's only, else
// $XDG_CACHE_HOME/kestra-runtime (never the shared temporary folder). Folders made are mode 0700.
std::filesystem::path runtimeDir();

}  // namespace foundation::Paths
