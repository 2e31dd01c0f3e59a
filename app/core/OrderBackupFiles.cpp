/*
 * Wraps POSIX calls and the foundation file reader into stateless steps for the backup's files.
 * Failures come back as return values: a read or a listing pairs an empty optional with a reason,
 * and a write gives false. A file's bytes and its directory entry reach the disk separately, so a
 * caller that needs a new name to last calls syncFolder after writeFileSynced succeeds.
 */
#include "app/core/OrderBackupFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/foundation/Files.h"

namespace orvo::backup_files {

namespace fs = std::filesystem;
namespace files = foundation::files;


bool writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal arrived before any byte was taken, so the same range is offered again.
      if (errno == EINTR) continue;
      return false;
    }
    // A write may be short: if 4 of 10 bytes are taken, the next call offers 6 from offset 4.
    done += std::size_t(n);
  }
  return true;
}

bool writeFileSynced(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even when the write or
  // fsync failed.
  ok = ::close(fd) == 0 && ok;
  return ok;
}

std::optional<std::string> readWhole(const fs::path& path, int* error) {
  *error = 0;
  // Another user's file in this user's folder, or a link, is not this store's: not read (it
  // could be planted), and set aside like one that cannot be read.
  files::ReadOptions options;
  options.maxBytes = kMaxFileBytes;
  options.ownOnly = true;
  files::Read read = files::readFile(path, options);
  if (read.ok()) return read.take();
  switch (read.problem().kind) {
    case files::Problem::Kind::Absent: break;
    case files::Problem::Kind::NotOwn: *error = kForeignOwner; break;
    case files::Problem::Kind::NotRegular:
    case files::Problem::Kind::NotFolder: *error = kNotRegular; break;
    case files::Problem::Kind::TooLarge: *error = kTooLarge; break;
    // An errno of 0 becomes EIO, because 0 with no text tells the caller that the file is absent.
    case files::Problem::Kind::Unreachable: *error = read.problem().error != 0 ? read.problem().error : EIO; break;
  }
  return std::nullopt;
}

std::string reasonOf(int error) {
  switch (error) {
    case kForeignOwner: return "it is a link or belongs to another user";
    case kNotRegular: return "it is not a regular file";
    case kTooLarge: return "it is larger than this program reads";
    case EACCES:
    case EPERM: return "no permission to read it";
    case EIO: return "a read error of the device's storage";
    case EISDIR: return "it is a folder";
    default: return std::strerror(error);
  }
}

void syncFolder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // not a file read: the folder, for its fsync
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::optional<std::vector<std::pair<std::uint64_t, fs::path>>> journalsIn(const fs::path& dir, std::string* why) {
  const files::Listing listing = files::listFolder(dir);
  if (!listing.ok()) {
    if (listing.absent()) return std::vector<std::pair<std::uint64_t, fs::path>>{};
    if (why) *why = listing.problem().reason();
    return std::nullopt;
  }
  std::vector<std::pair<std::uint64_t, fs::path>> out;
  const std::string_view prefix = kJournalPrefix, suffix = kJournalSuffix;
  for (const auto& entry : listing.entries()) {
    const std::string& name = entry.name;
    // The length test comes first: it keeps the subtraction in compare from wrapping and leaves at
    // least one character for the number.
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), std::string::npos, suffix) != 0)
      continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Eighteen digits fit in 64 bits, so stoull cannot throw; "journal-12.jsonl" yields 12.
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    out.emplace_back(std::stoull(digits), entry.path);
  }
  // Orders by number, not by name: 9 comes before 10. Equal numbers, as from "1" and "01", fall
  // back to the path.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orvo::backup_files
