#include "platform/ui/DeviceIdentifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Uuid.h"

namespace ui {

namespace fs = std::filesystem;

namespace {

// No identifier file is longer: what is, holds something else.
constexpr size_t kMostBytes = 64;

// One read of the identifier's file: its first bytes (at most kMostBytes + 1), or why not.
struct FileRead {
  enum Kind { Read, Absent, Unreadable };
  Kind kind = Absent;
  std::string bytes;
  std::string reason;  // Unreadable: why, in a few words
};

std::string systemReason(int error) {
  if (error == EACCES || error == EPERM) return "no permission to read it";
  if (error == EIO) return "a read error of the device's storage";
  return std::strerror(error);
}

// Never follows a link in the file's place and never waits on a FIFO; a file another user
// owns is not the program's.
FileRead readIdentifierFile(const fs::path& file) {
  FileRead r;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return r;
    r.kind = FileRead::Unreadable;
    r.reason = error == ELOOP ? "it is a link, not the program's own file" : systemReason(error);
    return r;
  }
  struct stat st {};
  r.kind = FileRead::Unreadable;
  if (::fstat(fd, &st) != 0) {
    r.reason = systemReason(errno);
  } else if (!S_ISREG(st.st_mode)) {
    r.reason = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
  } else if (std::string owner = foundation::Paths::fileOwnerProblem(file, st); !owner.empty()) {
    r.reason = owner;
  } else {
    char buffer[kMostBytes + 1];
    size_t got = 0;
    int error = 0;
    while (got < sizeof buffer) {
      const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      got += size_t(n);
    }
    if (error != 0) {
      r.reason = systemReason(error);
    } else {
      r.kind = FileRead::Read;
      r.bytes.assign(buffer, got);
    }
  }
  ::close(fd);
  return r;
}

// A name beside `file` that nothing uses yet: ".damaged", then ".damaged-2", ...
fs::path asideName(const fs::path& file) {
  for (int n = 1;; ++n) {
    fs::path aside = file;
    aside += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
    std::error_code ec;
    if (fs::symlink_status(aside, ec).type() == fs::file_type::not_found) return aside;
  }
}

// A new identifier, kept in `file`; `problem` (what came before) gains what could not be done.
DeviceIdentifier makeAndKeep(const fs::path& file, std::string problem) {
  DeviceIdentifier d{foundation::uuidString(), std::move(problem)};
  if (!foundation::writeFileAtomically(file, d.identifier + "\n", 0600)) {
    if (!d.problem.empty()) d.problem += " ";
    d.problem += "The device identifier " + d.identifier + " could not be written to " + file.string() +
                 ": this start uses it, and the next start will have another.";
  }
  return d;
}

}  // namespace

bool isUuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

fs::path deviceIdentifierFile() { return foundation::Paths::dataDir() / "DeviceIdentifier"; }

DeviceIdentifier loadDeviceIdentifier(const fs::path& file) {
  if (std::string problem = foundation::Paths::folderProblem(file.parent_path()); !problem.empty())
    return {{}, "The device identifier in " + file.string() + " is not used. " + problem +
                    " This start has no device identifier."};
  const FileRead read = readIdentifierFile(file);
  if (read.kind == FileRead::Absent) return makeAndKeep(file, {});
  if (read.kind == FileRead::Unreadable)
    return {{}, "The device identifier in " + file.string() + " could not be read (" + read.reason +
                    "). It is left as it is, and this start has no device identifier."};
  std::string text = read.bytes;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (isUuidText(text)) return {text, {}};
  // What it holds is no identifier: kept for whoever can tell what it was, never written over.
  const fs::path aside = asideName(file);
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec)
    return {{}, "The device identifier file " + file.string() + " holds no identifier and could not be set aside (" +
                    ec.message() + "). It is left as it is, and this start has no device identifier."};
  return makeAndKeep(file, "The device identifier file " + file.string() + " held no identifier; it is kept as " +
                               aside.string() + ", and a new identifier was made.");
}

}  // namespace ui
