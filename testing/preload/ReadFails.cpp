// Test support, preloaded into a program (LD_PRELOAD): a disk that fails chosen files.
// - Every read (plain or positioned) of a regular file whose inode number
//   KESTRA_READ_EIO_INODES lists (comma-separated) fails with EIO, as on a disk with a lasting
//   read error there, whatever the file is named or moved to; other reads go through. Opening
//   the file still works, as it does on such a disk.
// - The status of an entry whose name KESTRA_STAT_EIO_NAMES lists (comma-separated; a name
//   ending in '*' stands for every name that begins so) cannot be had: `fstatat`, `stat` and
//   `lstat` of a path whose last part is such a name fail with EIO. What is inside it, and
//   opening it, still work.
// - A new file whose name KESTRA_CREATE_EIO_NAMES lists (as above) cannot be made: `open`
//   with O_CREAT of such a name fails with EIO, as on a disk that fails or has no room for it.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Read once, when the program first reads: the list comes with the program's start.
const std::vector<unsigned long long>& failingInodes() {
  static const std::vector<unsigned long long> inodes = [] {
    std::vector<unsigned long long> out;
    const char* list = std::getenv("KESTRA_READ_EIO_INODES");
    for (const char* p = list ? list : ""; *p;) {
      char* end = nullptr;
      const unsigned long long ino = std::strtoull(p, &end, 10);
      if (end == p) break;
      out.push_back(ino);
      p = *end ? end + 1 : end;
    }
    return out;
  }();
  return inodes;
}

bool failing(int fd) {
  const auto& inodes = failingInodes();
  if (inodes.empty()) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  for (const auto ino : inodes)
    if (ino == st.st_ino) return true;
  return false;
}

using ReadFn = ssize_t (*)(int, void*, size_t);
using ReadChkFn = ssize_t (*)(int, void*, size_t, size_t);

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static const auto real = reinterpret_cast<ReadFn>(::dlsym(RTLD_NEXT, "read"));
  if (failing(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, count);
}

extern "C" ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size) {
  static const auto real = reinterpret_cast<ReadChkFn>(::dlsym(RTLD_NEXT, "__read_chk"));
  if (failing(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, count, size);
}

// The same for positioned reads (SQLite reads its files so).
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<PreadFn>(::dlsym(RTLD_NEXT, "pread"));
  if (failing(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<PreadFn>(::dlsym(RTLD_NEXT, "pread64"));
  if (failing(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, count, offset);
}

// ----- Entries whose status cannot be had, files that cannot be made

namespace {

// A list of names of the environment (read once: it comes with the program's start).
std::vector<std::string> namesOf(const char* variable) {
  std::vector<std::string> out;
  const char* list = std::getenv(variable);
  for (const char* p = list ? list : ""; *p;) {
    const char* end = std::strchr(p, ',');
    if (!end) end = p + std::strlen(p);
    if (end > p) out.emplace_back(p, end);
    p = *end ? end + 1 : end;
  }
  return out;
}

// Whether the last part of `path` is one of `names`.
bool named(const std::vector<std::string>& names, const char* path) {
  if (names.empty() || !path) return false;
  const char* slash = std::strrchr(path, '/');
  const std::string last = slash ? slash + 1 : path;
  for (const auto& name : names) {
    if (!name.empty() && name.back() == '*' ? last.compare(0, name.size() - 1, name, 0, name.size() - 1) == 0
                                            : last == name)
      return true;
  }
  return false;
}

bool unseen(const char* path) {
  static const std::vector<std::string> names = namesOf("KESTRA_STAT_EIO_NAMES");
  return named(names, path);
}

bool unmakeable(const char* path, int flags) {
  static const std::vector<std::string> names = namesOf("KESTRA_CREATE_EIO_NAMES");
  return (flags & O_CREAT) != 0 && named(names, path);
}

int failed() {
  errno = EIO;
  return -1;
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

using FstatatFn = int (*)(int, const char*, struct stat*, int);
using StatFn = int (*)(const char*, struct stat*);
using Fstatat64Fn = int (*)(int, const char*, struct stat64*, int);
using Stat64Fn = int (*)(const char*, struct stat64*);
using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);

}  // namespace

extern "C" int fstatat(int dir, const char* path, struct stat* out, int flags) {
  static const auto real = next<FstatatFn>("fstatat");
  return unseen(path) ? failed() : real(dir, path, out, flags);
}

extern "C" int fstatat64(int dir, const char* path, struct stat64* out, int flags) {
  static const auto real = next<Fstatat64Fn>("fstatat64");
  return unseen(path) ? failed() : real(dir, path, out, flags);
}

extern "C" int stat(const char* path, struct stat* out) {
  static const auto real = next<StatFn>("stat");
  return unseen(path) ? failed() : real(path, out);
}

extern "C" int stat64(const char* path, struct stat64* out) {
  static const auto real = next<Stat64Fn>("stat64");
  return unseen(path) ? failed() : real(path, out);
}

extern "C" int lstat(const char* path, struct stat* out) {
  static const auto real = next<StatFn>("lstat");
  return unseen(path) ? failed() : real(path, out);
}

extern "C" int lstat64(const char* path, struct stat64* out) {
  static const auto real = next<Stat64Fn>("lstat64");
  return unseen(path) ? failed() : real(path, out);
}

// The mode, read only with O_CREAT or O_TMPFILE, as the system does.
static mode_t modeOf(int flags, va_list args) { return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0; }

extern "C" int open(const char* path, int flags, ...) {
  static const auto real = next<OpenFn>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  return unmakeable(path, flags) ? failed() : real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  static const auto real = next<OpenFn>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  return unmakeable(path, flags) ? failed() : real(path, flags, mode);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  static const auto real = next<OpenatFn>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  return unmakeable(path, flags) ? failed() : real(dir, path, flags, mode);
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
  static const auto real = next<OpenatFn>("openat64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  return unmakeable(path, flags) ? failed() : real(dir, path, flags, mode);
}
