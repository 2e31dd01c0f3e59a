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

namespace {

// $XDG_<...>_HOME as set, else the default under the home folder.
fs::path xdgBase(const char* var, const fs::path& fallback) {
  const char* v = std::getenv(var);
  return v && *v ? fs::path(v) : fallback;
}

fs::path configBase() { return xdgBase("XDG_CONFIG_HOME", home() / ".config"); }
fs::path dataBase() { return xdgBase("XDG_DATA_HOME", home() / ".local" / "share"); }

// Whether `f` is `top` or a folder below it (both lexically normal).
bool atOrBelow(const fs::path& f, const fs::path& top) {
  std::string t = top.string();
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  const std::string s = f.string();
  if (t.empty() || s.compare(0, t.size(), t) != 0) return false;
  return s.size() == t.size() || s[t.size()] == '/' || t == "/";
}

// The folder (or the nearest one above it that is there) with every link resolved; empty,
// with the reason in `*why`, when that cannot be found out.
fs::path realOf(const fs::path& folder, std::string* why = nullptr) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(folder, ec);
  if (ec && why) *why = ec.message();
  return ec ? fs::path() : real.lexically_normal();
}

// Why one folder on the way to a program's folder is not this user's alone; empty when it is.
// `st` is the folder's own status (a link's own, not its target's); `own`: the program's own
// folder or one inside it, which no other user may change even where a sticky bit keeps them
// from removing what they do not own (they could still add files of theirs).
std::string judge(const fs::path& f, const struct stat& st, bool own, const fs::path& reachedAs) {
  const uid_t me = ::geteuid();
  const std::string name = reachedAs.empty() || reachedAs == f
                               ? "The folder " + f.string()
                               : "The folder " + f.string() + " (reached through " + reachedAs.string() + ")";
  if (st.st_uid != me && st.st_uid != 0)
    return name + " belongs to another user (" + std::to_string(st.st_uid) + "): it is not used for this user's files.";
  if (S_ISLNK(st.st_mode)) return {};  // a link's own mode means nothing; where it leads is judged
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (own || (st.st_mode & S_ISVTX) == 0))
    return name + " may be changed by other users: it is not used for this user's files.";
  return {};
}

// Judges `folder` and every folder above it, as `lstat` finds them (with `follow`, `stat`:
// the path holds no link then). A folder not there yet is skipped.
std::string judgeWalk(const fs::path& folder, const std::vector<fs::path>& ownTops, const fs::path& reachedAs) {
  for (fs::path f = folder;; f = f.parent_path()) {
    struct stat st {};
    if (::lstat(f.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR)
        return "The folder " + f.string() + " cannot be checked (" + std::strerror(errno) + ").";
    } else {
      bool own = f == folder;
      for (const auto& top : ownTops) own = own || atOrBelow(f, top);
      if (std::string problem = judge(f, st, own, reachedAs); !problem.empty()) return problem;
    }
    if (f == f.parent_path() || !f.has_relative_path()) break;
  }
  return {};
}

}  // namespace

std::string folderProblem(const fs::path& folder) {
  if (folder.empty())
    return "The folder " + folder.string() + " is not used: no home folder is known for this user.";
  if (!folder.is_absolute())
    return "The folder " + folder.string() +
           " is not used: it is not a full path from the root (XDG_CONFIG_HOME and XDG_DATA_HOME must name one).";
  // The program's own folders: no other user may change them or anything inside them.
  const std::string app = applicationName();
  std::vector<fs::path> ownTops;
  for (const fs::path& base : {configBase(), dataBase()})
    if (base.is_absolute()) ownTops.push_back((base / app).lexically_normal());
  const fs::path named = folder.lexically_normal();
  // The folders as named (a link this user made is judged as a link: its owner)...
  if (std::string problem = judgeWalk(named, ownTops, {}); !problem.empty()) return problem;
  // ... and where they really are: every folder above the real one, which a link leads past.
  std::string why;
  const fs::path real = realOf(named, &why);
  if (real.empty()) return "The folder " + named.string() + " cannot be checked (" + why + ").";
  if (real == named) return {};
  std::vector<fs::path> realTops;
  for (const auto& top : ownTops)
    if (fs::path r = realOf(top); !r.empty()) realTops.push_back(r);
  return judgeWalk(real, realTops, named);
}

std::string fileOwnerProblem(const fs::path& file, const struct stat& st) {
  if (st.st_uid == ::geteuid() || st.st_uid == 0) return {};
  return "The file " + file.string() + " belongs to another user (" + std::to_string(st.st_uid) +
         "): it is not read.";
}

std::string fileOwnerProblem(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? fileOwnerProblem(file, st) : std::string();
}

// Makes the folders of `p` that are not there yet, each readable by this user only; nothing
// where a folder on the way is not this user's alone (`folderProblem`): the caller refuses
// it, and a refused start leaves no folder of its own behind in someone else's.
static fs::path ensure(fs::path p) {
  if (!p.is_absolute()) return p;
  // Mostly the folder is there already, which one call finds.
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return p;
  if (!folderProblem(p).empty()) return p;
  if (::mkdir(p.c_str(), 0700) == 0 || errno != ENOENT) return p;
  fs::path made;
  for (const auto& part : p) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) break;
  }
  return p;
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

fs::path configDir(const std::string& app) { return ensure(configBase() / app); }

fs::path dataDir(const std::string& app) { return ensure(dataBase() / app); }

fs::path configDirPath() { return configBase() / applicationName(); }

fs::path dataDirPath() { return dataBase() / applicationName(); }

fs::path runtimeDir() {
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v) return ensure(v);
  // Without it: the folder the system made for this user's sessions when it is there and
  // this user's only, else one in the user's cache folder. Never the shared temporary
  // folder, where another user could have made it first.
  const fs::path session = fs::path("/run/user") / std::to_string(::getuid());
  struct stat st {};
  if (::lstat(session.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
    return session;
  return ensure(xdgBase("XDG_CACHE_HOME", home() / ".cache") / "kestra-runtime");
}

}  // namespace foundation::Paths
