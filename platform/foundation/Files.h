#pragma once
// The one road by which the program reads, lists and removes its files (settings, keychain,
// logs, configuration, the order's folder, facts under /proc and /sys). Every answer says
// what happened: the bytes, the entries, "done", or why not, and each is [[nodiscard]] so
// that a caller cannot take a failure for an empty file, an empty folder or a file removed.
//
// - A read opens without blocking (a FIFO or a device is refused as "not a regular file",
//   never waited on), reads at most the caller's bound (a file over it is refused, nothing
//   past the bound is read or kept), and tells an absent file from one it may not read or
//   that the disk could not give (the system's reason, as its errno).
// - A listing answers every entry with its kind as it is on disk (a link is a link, never
//   followed) and its owner, or why the folder could not be listed. A folder that cannot
//   be listed is never "empty".
// - A removal answers done (also when nothing was there) or the first thing that could not
//   be removed. A tree is removed without following links: a link inside it is removed as
//   a link, never what it points at.
// Nothing here throws (allocation failure aside); every call may come from any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace foundation::files {

// Why a file or folder could not be read, listed or removed.
struct Problem {
  enum class Kind {
    Absent,       // nothing there (ENOENT, ENOTDIR on the way)
    Unreachable,  // there, but the system refused or failed (`error` says why: EACCES, EIO...)
    NotRegular,   // a folder, FIFO, device or socket where a file was read
    NotFolder,    // a file where a folder was listed
    TooLarge,     // more bytes than the caller's bound
    NotOwn,       // a link, or another user's file, where the caller asked for its own only
  };
  Kind kind = Kind::Absent;
  int error = 0;  // errno for Unreachable (and for Absent: ENOENT or ENOTDIR; EISDIR for a folder read)
  std::filesystem::path path;

  // The reason in a few words ("no permission to read it", "a read error of the device's
  // storage", "it is a folder, not a file", "it is larger than 65536 bytes"), for a sentence
  // that names the file.
  std::string reason() const;
  // "<path>: <reason>", for logs.
  std::string describe() const;
};

// A read's answer: the file's bytes, or why there are none. Asking a failed read for its
// bytes is a programming error (std::logic_error).
class [[nodiscard]] Read {
 public:
  static Read of(std::string bytes, const struct stat& status = {});
  static Read failed(Problem problem);

  bool ok() const { return !problem_; }
  // Nothing there: the one failure that a caller may take as "no file yet".
  bool absent() const { return problem_ && problem_->kind == Problem::Kind::Absent; }
  const std::string& bytes() const;
  std::string take();
  // The file's status as it was read (owner, mode): the open file's, not a second look at
  // the path. Only when ok().
  const struct stat& status() const;
  const Problem& problem() const;  // only when !ok()

 private:
  std::string bytes_;
  struct stat status_ {};
  std::optional<Problem> problem_;
};

struct ReadOptions {
  size_t maxBytes = 1 << 20;
  // Refuse a link (the path's last part) and a file another user owns, as `NotOwn`: for the
  // program's own folders, where such a file was planted by someone else.
  bool ownOnly = false;
};

[[nodiscard]] Read readFile(const std::filesystem::path& path, const ReadOptions& options = {});

// A folder's entry as it lies on disk. A link is `Link` whatever it points at.
struct Entry {
  enum class Kind { File, Folder, Link, Other, Unknown };  // Unknown: its status was refused
  std::string name;
  Kind kind = Kind::Unknown;
  uid_t owner = 0;  // valid unless kind is Unknown
  std::filesystem::path path;  // the folder's path / name
};

class [[nodiscard]] Listing {
 public:
  static Listing of(std::vector<Entry> entries);
  static Listing failed(Problem problem);

  bool ok() const { return !problem_; }
  bool absent() const { return problem_ && problem_->kind == Problem::Kind::Absent; }
  // Sorted by name. A programming error (std::logic_error) when !ok().
  const std::vector<Entry>& entries() const;
  const Problem& problem() const;

 private:
  std::vector<Entry> entries_;
  std::optional<Problem> problem_;
};

// The entries of `folder` (not "." nor ".."), without following links inside it.
[[nodiscard]] Listing listFolder(const std::filesystem::path& folder);

// A removal's answer: done, or the first path that could not be removed and why.
class [[nodiscard]] Removal {
 public:
  static Removal done() { return Removal{}; }
  static Removal failed(Problem problem);

  bool ok() const { return !problem_; }
  const Problem& problem() const;

 private:
  std::optional<Problem> problem_;
};

// Removes one file, link or empty folder. Nothing there is done.
[[nodiscard]] Removal removeFile(const std::filesystem::path& path);
// Removes `path` and, when it is a folder, everything in it, never following a link. Nothing
// there is done. On a failure the rest is still tried; the answer names the first failure.
[[nodiscard]] Removal removeTree(const std::filesystem::path& path);

// Where `moveAside` kept a file, or why it could not.
struct [[nodiscard]] Aside {
  std::filesystem::path path;  // empty when it was not moved
  std::optional<Problem> problem;
  bool ok() const { return !problem; }
};

// Keeps `file` (a damaged one) for inspection beside where it was, byte for byte: renamed to
// "<file><suffix>", or "<file><suffix>-2", ... when an earlier one is kept there. Never
// replaces anything (the rename refuses an existing name), and never loops for ever.
[[nodiscard]] Aside moveAside(const std::filesystem::path& file, const std::string& suffix);

}  // namespace foundation::files
