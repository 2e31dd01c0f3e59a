// Test support, preloaded into a program (LD_PRELOAD): every read (plain or positioned) of a
// regular file whose inode number KESTRA_READ_EIO_INODES lists (comma-separated) fails with
// EIO, as on a disk
// with a lasting read error there, whatever the file is named or moved to; other reads go
// through. Opening the file still works, as it does on such a disk.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
