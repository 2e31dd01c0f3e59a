/*
 * Turns system calls on paths into answers that hold either a result or one Problem. A failure
 * goes through problemOf, which sorts it into a kind, and Problem words it when a caller asks for
 * a sentence. readFile and listFolder judge and read through a descriptor they open once, while
 * removeFile, removeTree and moveAside work on the path itself. No state is shared between calls.
 * A caller checks ok() first, since Read, Listing and Removal throw std::logic_error when asked
 * for the half they do not have.
 */
#include "platform/foundation/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;

namespace foundation::files {

namespace {

// ENOENT and ENOTDIR both mean that the path leads to nothing, so "ten/x" below a plain file "ten"
// is Absent like a missing name. Any other errno, such as EACCES or EIO, is Unreachable, which
// keeps a refusal from passing for "no file yet".
Problem problemOf(int error, const fs::path& path) {
  Problem p;
  p.path = path;
  p.error = error;
  p.kind = error == ENOENT || error == ENOTDIR ? Problem::Kind::Absent : Problem::Kind::Unreachable;
  return p;
}

Problem problemOf(Problem::Kind kind, const fs::path& path) {
  Problem p;
  p.kind = kind;
  p.path = path;
  return p;
}

}  // namespace

// Only Unreachable breaks out of the switch to be worded by its errno, and strerror words what the
// list below does not name.
std::string Problem::reason() const {
  switch (kind) {
    case Kind::Absent:
      return "it is not there";
    case Kind::NotRegular:
      return error == EISDIR ? "it is a folder, not a file" : "it is not a regular file";
    case Kind::NotFolder:
      return "it is not a folder";
    case Kind::TooLarge:
      return "it is larger than this program reads";
    case Kind::NotOwn:
      return "it is a link or belongs to another user";
    case Kind::Unreachable:
      break;
  }
  if (error == EACCES || error == EPERM) return "no permission";
  if (error == EIO) return "a read error of the device's storage";
  if (error == ELOOP) return "it is a link";
  if (error == EBUSY) return "it is in use";
  if (error == EROFS) return "the storage is read-only";
  if (error == ENOTEMPTY || error == EEXIST) return "it is not empty";
  return std::strerror(error);
}

std::string Problem::describe() const { return path.string() + ": " + reason(); }

Read Read::of(std::string bytes, const struct stat& status) {
  Read r;
  r.bytes_ = std::move(bytes);
  r.status_ = status;
  return r;
}

Read Read::failed(Problem problem) {
  Read r;
  r.problem_ = std::move(problem);
  return r;
}

const std::string& Read::bytes() const {
  if (problem_) throw std::logic_error("the bytes of a failed read of " + problem_->describe());
  return bytes_;
}

// The call to bytes() is there for its throw: after a failed read status_ is all zeros, which
// would pass for a file owned by user 0.
const struct stat& Read::status() const {
  (void)bytes();
  return status_;
}

std::string Read::take() {
  (void)bytes();
  return std::move(bytes_);
}

const Problem& Read::problem() const {
  if (!problem_) throw std::logic_error("the problem of a read that succeeded");
  return *problem_;
}

Read readFile(const fs::path& path, const ReadOptions& options) {
  // O_NONBLOCK: opening a FIFO without a writer would wait for one; the file's kind is
  // judged on the open descriptor before a byte is read, so nothing but a regular file is
  // ever read.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (options.ownOnly) flags |= O_NOFOLLOW;
  int fd = -1;
  do fd = ::open(path.c_str(), flags);  // the file road itself
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (options.ownOnly && errno == ELOOP) return Read::failed(problemOf(Problem::Kind::NotOwn, path));
    return Read::failed(problemOf(errno, path));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Read::failed(problemOf(errno, path));
  if (!S_ISREG(st.st_mode)) {
    Problem p = problemOf(Problem::Kind::NotRegular, path);
    if (S_ISDIR(st.st_mode)) p.error = EISDIR;  // said as a folder
    return Read::failed(std::move(p));
  }
  if (options.ownOnly && st.st_uid != ::geteuid()) return Read::failed(problemOf(Problem::Kind::NotOwn, path));
  // Checked before the reserve, so that an oversized file costs no allocation. The bound itself is
  // allowed: 10 bytes pass with maxBytes 10 and are refused with 9.
  if (uint64_t(st.st_size) > options.maxBytes) return Read::failed(problemOf(Problem::Kind::TooLarge, path));
  std::string bytes;
  bytes.reserve(size_t(st.st_size));
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Read::failed(problemOf(errno == EAGAIN ? EIO : errno, path));
    if (n == 0) break;
    // A file that grows while it is read (or that its size understated, as /proc's) is
    // still held to the bound.
    if (bytes.size() + size_t(n) > options.maxBytes) return Read::failed(problemOf(Problem::Kind::TooLarge, path));
    bytes.append(buffer, size_t(n));
  }
  return Read::of(std::move(bytes), st);
}

Listing Listing::of(std::vector<Entry> entries) {
  Listing l;
  l.entries_ = std::move(entries);
  return l;
}

Listing Listing::failed(Problem problem) {
  Listing l;
  l.problem_ = std::move(problem);
  return l;
}

const std::vector<Entry>& Listing::entries() const {
  if (problem_) throw std::logic_error("the entries of a failed listing of " + problem_->describe());
  return entries_;
}

const Problem& Listing::problem() const {
  if (!problem_) throw std::logic_error("the problem of a listing that succeeded");
  return *problem_;
}

Listing listFolder(const fs::path& folder) {
  int fd = -1;
  do fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);  // the file road itself
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOTDIR) {
      // The folder itself is a file (ENOTDIR on the way to it means absent).
      struct stat st {};
      // Tells the two meanings of ENOTDIR apart. For a plain file "b-file" stat succeeds and finds
      // no folder: NotFolder. For "b-file/x" stat fails with ENOTDIR as well, and the return below
      // answers Absent.
      if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return Listing::failed(problemOf(Problem::Kind::NotFolder, folder));
    }
    return Listing::failed(problemOf(errno, folder));
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // Saved first, as close may change errno. fdopendir takes the descriptor over only when it
    // succeeds, so on this path it must still be closed here; afterwards closedir closes both.
    const int error = errno;
    ::close(fd);
    return Listing::failed(problemOf(error, folder));
  }
  std::vector<Entry> entries;
  for (;;) {
    // readdir returns nullptr at the end and on an error alike, and leaves errno alone at the end.
    // Without this reset, an errno left by the last round's fstatat would turn the end of the
    // folder into a failure.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) {
        const int error = errno;
        ::closedir(dir);
        // ENOENT would be sorted as Absent although the folder was opened, so it becomes EIO. The
        // entries gathered so far are dropped: a partial listing is never given as a whole one.
        return Listing::failed(problemOf(error == ENOENT ? EIO : error, folder));
      }
      break;
    }
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry e;
    e.name = name;
    e.path = folder / name;
    struct stat st {};
    // When the status is refused the entry still goes into the list, as Unknown, so that a name on
    // disk is not hidden.
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      e.owner = st.st_uid;
      e.kind = S_ISLNK(st.st_mode)   ? Entry::Kind::Link
               : S_ISDIR(st.st_mode) ? Entry::Kind::Folder
               : S_ISREG(st.st_mode) ? Entry::Kind::File
                                     : Entry::Kind::Other;
    }
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return Listing::of(std::move(entries));
}

Removal Removal::failed(Problem problem) {
  Removal r;
  r.problem_ = std::move(problem);
  return r;
}

const Problem& Removal::problem() const {
  if (!problem_) throw std::logic_error("the problem of a removal that was done");
  return *problem_;
}

Removal removeFile(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Removal::done();
    return Removal::failed(problemOf(errno, path));
  }
  const int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());  // the file road itself
  // ENOENT here means that something else removed the path after the lstat above, which is the
  // result asked for.
  if (rc != 0 && errno != ENOENT) return Removal::failed(problemOf(errno, path));
  return Removal::done();
}

namespace {

// Depth-first without recursion: a tree nested deeper than the stack would hold is still
// removed. `first` keeps the first failure; the rest is still tried.
void removeTreeInto(const fs::path& root, std::optional<Problem>& first) {
  // A folder is met twice. The first time `listed` is false, and its entries are pushed above it;
  // once they have all been popped it is on top again and is removed like an empty folder.
  struct Pending {
    fs::path path;
    bool listed = false;
  };
  std::vector<Pending> stack{{root, false}};
  while (!stack.empty()) {
    Pending& top = stack.back();
    struct stat st {};
    if (::lstat(top.path.c_str(), &st) != 0) {
      if (errno != ENOENT && !first) first = problemOf(errno, top.path);
      stack.pop_back();
      continue;
    }
    if (!S_ISDIR(st.st_mode) || top.listed) {
      // When an entry stayed, removing its folder fails too, as not empty. `first` is already set
      // by then, so the answer names the cause and not that consequence.
      const Removal r = removeFile(top.path);
      if (!r.ok() && !first) first = r.problem();
      stack.pop_back();
      continue;
    }
    top.listed = true;
    // A copy, and `listed` is set before it: the push_back below may move the stack's storage,
    // after which `top` must not be used.
    const fs::path folder = top.path;
    const Listing listing = listFolder(folder);
    if (!listing.ok()) {
      if (!first) first = listing.problem();
      stack.pop_back();
      continue;
    }
    for (const Entry& e : listing.entries()) stack.push_back({e.path, false});
  }
}

}  // namespace

Removal removeTree(const fs::path& path) {
  std::optional<Problem> first;
  removeTreeInto(path, first);
  return first ? Removal::failed(std::move(*first)) : Removal::done();
}

Aside moveAside(const fs::path& file, const std::string& suffix) {
  Aside aside;
  for (int n = 1; n <= 1000; ++n) {
    fs::path name = file;
    name += n == 1 ? suffix : suffix + "-" + std::to_string(n);
    // The kernel refuses an existing name and renames in one step; a separate check would leave a
    // gap in which another process could create the name. Only EEXIST goes on to the next number.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
      aside.path = name;
      return aside;
    }
    if (errno != EEXIST) {
      aside.problem = problemOf(errno, file);
      return aside;
    }
  }
  aside.problem = problemOf(EEXIST, file);
  return aside;
}

}  // namespace foundation::files
