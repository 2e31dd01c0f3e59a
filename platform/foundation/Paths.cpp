#include "platform/foundation/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// Linux's own limit on the links one lookup follows (ELOOP beyond it).
constexpr int kMaxLinks = 40;

// One entry the kernel passes on its way to a path: where it really is, and its own status
// (a link's own, not its target's).
struct Reached {
  fs::path at;
  struct stat st;
};

// Walks the absolute `path` as the kernel resolves it: component by component from the root,
// each link replaced by its target where it is met (an absolute one from the root again), and
// each ".." taken from the folder really reached so far, not from the text before it. Every
// entry passed is given to `visit` (which stops the walk by returning false). Entries not
// there yet are taken as the plain folders that would be made there. Returns the path the
// kernel reaches, or empty with the reason in `*why`.
fs::path kernelWalk(const fs::path& path, const std::function<bool(const Reached&)>& visit, std::string* why) {
  std::vector<std::string> todo;  // components still to walk, the next one last
  for (const auto& part : path.relative_path()) todo.push_back(part.string());
  std::reverse(todo.begin(), todo.end());
  fs::path at = "/";
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / part;
    Reached r{next, {}};
    if (::lstat(next.c_str(), &r.st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) {
        if (why) *why = std::strerror(errno);
        return {};
      }
      at = next;  // not there yet: a plain folder would be made here
      continue;
    }
    if (!visit(r)) return {};
    if (!S_ISLNK(r.st.st_mode)) {
      at = next;
      continue;
    }
    if (++links > kMaxLinks) {
      if (why) *why = std::strerror(ELOOP);
      return {};
    }
    std::error_code ec;
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) {
      if (why) *why = ec.message();
      return {};
    }
    if (target.is_absolute()) at = "/";
    std::vector<std::string> parts;
    for (const auto& t : target.relative_path()) parts.push_back(t.string());
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  }
  return at;
}

// Where the kernel reaches `folder` (lexically normal), or empty when it cannot be found out.
fs::path reachedPath(const fs::path& folder, std::string* why = nullptr) {
  if (!folder.is_absolute()) return {};
  return kernelWalk(folder, [](const Reached&) { return true; }, why).lexically_normal();
}

// Which environment variable gave `folder` (compared by text): the XDG variable that is set and
// names a folder at or above it, or a variable that names a file of the platform's own in it
// (the keychain's, KESTRA_KEYCHAIN_FILE), else HOME, from which the default folders are made.
// A variable added to either list is named by every refusal of a folder it gives.
std::string namingVariable(const fs::path& folder) {
  const fs::path given = folder.lexically_normal();
  for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(variable);
    if (value && *value && atOrBelow(given, fs::path(value).lexically_normal())) return variable;
  }
  for (const char* variable : {"KESTRA_KEYCHAIN_FILE"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    fs::path in = fs::path(value).lexically_normal().parent_path();
    if (in.empty()) in = ".";  // a bare file name: the folder the program was started in
    if (atOrBelow(given, in) && atOrBelow(in, given)) return variable;
  }
  return "HOME";
}

}  // namespace

std::string folderProblem(const fs::path& folder) {
  if (folder.empty())
    return "The folder " + folder.string() + " is not used: no home folder is known for this user.";
  if (!folder.is_absolute()) {
    return "The folder " + folder.string() + " is not used: it is not a full path from the root (" +
           namingVariable(folder) + " must name one).";
  }
  // The program's own folders, where the kernel reaches them: no other user may change them or
  // anything inside them.
  const std::string app = applicationName();
  std::vector<fs::path> ownTops;
  for (const fs::path& base : {configBase(), dataBase()})
    if (fs::path top = reachedPath(base / app); !top.empty()) ownTops.push_back(top);
  if (fs::path self = reachedPath(folder); !self.empty()) ownTops.push_back(self);
  // Every entry the kernel passes on the way, in the order it passes them: a link this user
  // made is judged as a link (its owner), then every folder its target leads through; a ".."
  // leaves the folder really reached, so "link/.." is judged where it truly is.
  const fs::path named = folder.lexically_normal();
  std::string problem;
  std::string why;
  kernelWalk(
      folder,
      [&](const Reached& r) {
        bool own = false;
        for (const auto& top : ownTops) own = own || atOrBelow(r.at, top);
        // Named "reached through" the path given once the walk has left the path's own text.
        problem = judge(r.at, r.st, own, atOrBelow(named, r.at) ? fs::path() : folder);
        return problem.empty();
      },
      &why);
  if (problem.empty() && !why.empty()) return "The folder " + folder.string() + " cannot be checked (" + why + ").";
  return problem;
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
