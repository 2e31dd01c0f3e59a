#include "platform/foundation/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace foundation::Paths {

namespace fs = std::filesystem;

fs::path home() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  // No HOME: the password database's entry for this user. A shared folder (the temporary
  // one) is never taken instead: another user could have made the folders beforehand.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_t(size > 0 ? size : 16384));
  for (int attempt = 0; attempt < 8; ++attempt) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == 0 && found && found->pw_dir && found->pw_dir[0] == '/') return fs::path(found->pw_dir);
    break;
  }
  return {};
}

std::string folderProblem(const fs::path& folder) {
  if (folder.empty() || !folder.is_absolute())
    return "The folder " + folder.string() + " is not used: no home folder is known for this user.";
  const uid_t me = ::geteuid();
  for (fs::path f = folder.lexically_normal();; f = f.parent_path()) {
    struct stat st {};
    if (::lstat(f.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR)
        return "The folder " + f.string() + " cannot be checked (" + std::strerror(errno) + ").";
    } else {
      if (st.st_uid != me && st.st_uid != 0)
        return "The folder " + f.string() + " belongs to another user (" + std::to_string(st.st_uid) +
               "): it is not used for this user's files.";
      // A link this user (or the superuser) made: what it leads to is judged too.
      if (S_ISLNK(st.st_mode)) {
        if (::stat(f.c_str(), &st) != 0) return "The folder " + f.string() + " leads nowhere.";
        if (st.st_uid != me && st.st_uid != 0)
          return "The folder " + f.string() + " leads to a folder of another user (" + std::to_string(st.st_uid) +
                 "): it is not used for this user's files.";
      }
      if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "The folder " + f.string() +
               " may be changed by other users: it is not used for this user's files.";
    }
    if (f == f.parent_path() || !f.has_relative_path()) break;
  }
  return {};
}

// Makes the folders of `p` that are not there yet, each readable by this user only.
static fs::path ensure(fs::path p) {
  if (!p.is_absolute()) return p;
  // Mostly the folder is there already, which one call finds; only a missing parent makes
  // the walk down from the root.
  if (::mkdir(p.c_str(), 0700) == 0 || errno != ENOENT) return p;
  fs::path made;
  for (const auto& part : p) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) break;
  }
  return p;
}

static fs::path xdg(const char* var, const fs::path& fallback) {
  const char* v = std::getenv(var);
  return v && *v ? fs::path(v) : fallback;
}

namespace {

std::mutex& nameMutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::optional<std::string>& chosenName() {
  static auto* name = new std::optional<std::string>();
  return *name;
}

bool usableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The file name of the running program, read once.
const std::string& programName() {
  static const std::string name = [] {
    std::error_code ec;
    std::string n = fs::read_symlink("/proc/self/exe", ec).filename().string();
    return !ec && usableName(n) ? n : std::string("KestraSDK");
  }();
  return name;
}

}  // namespace

std::string applicationName() {
  std::lock_guard<std::mutex> lock(nameMutex());
  return chosenName() ? *chosenName() : programName();
}

void setApplicationName(const std::string& name) {
  std::lock_guard<std::mutex> lock(nameMutex());
  if (usableName(name))
    chosenName() = name;
  else
    chosenName().reset();
}

fs::path configDir() { return configDir(applicationName()); }

fs::path dataDir() { return dataDir(applicationName()); }

fs::path configDir(const std::string& app) {
  return ensure(xdg("XDG_CONFIG_HOME", home() / ".config") / app);
}

fs::path dataDir(const std::string& app) {
  return ensure(xdg("XDG_DATA_HOME", home() / ".local" / "share") / app);
}

fs::path runtimeDir() {
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v) return ensure(v);
  // Without it: the folder the system made for this user's sessions when it is there and
  // this user's only, else one in the user's cache folder. Never the shared temporary
  // folder, where another user could have made it first.
  const fs::path session = fs::path("/run/user") / std::to_string(::getuid());
  struct stat st {};
  if (::lstat(session.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
    return session;
  return ensure(xdg("XDG_CACHE_HOME", home() / ".cache") / "kestra-runtime");
}

}  // namespace foundation::Paths
