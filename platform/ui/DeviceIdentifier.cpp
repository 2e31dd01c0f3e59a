#include "platform/ui/DeviceIdentifier.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/foundation/Files.h"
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

// Through the file road, never following a link in the file's place nor waiting on a FIFO;
// a file another user owns is not the program's.
FileRead readIdentifierFile(const fs::path& file) {
  namespace files = foundation::files;
  FileRead r;
  const files::Read read = files::readFile(file, {.maxBytes = kMostBytes, .ownOnly = true});
  if (read.ok()) {
    if (std::string owner = foundation::Paths::fileOwnerProblem(file, read.status()); !owner.empty()) {
      r.kind = FileRead::Unreadable;
      r.reason = owner;
      return r;
    }
    r.kind = FileRead::Read;
    r.bytes = read.bytes();
    return r;
  }
  const files::Problem& p = read.problem();
  switch (p.kind) {
    case files::Problem::Kind::Absent:
      return r;
    case files::Problem::Kind::TooLarge:  // longer than any identifier: holds something else
      r.kind = FileRead::Read;
      r.bytes = std::string(kMostBytes + 1, '?');
      return r;
    default:
      break;
  }
  r.kind = FileRead::Unreadable;
  r.reason = p.kind == files::Problem::Kind::NotOwn       ? "it is a link or another user's file, not the program's own"
             : p.error == EACCES || p.error == EPERM      ? "no permission to read it"
                                                          : p.reason();
  return r;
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
  const foundation::files::Aside kept = foundation::files::moveAside(file, ".damaged");
  const fs::path& aside = kept.path;
  if (!kept.ok())
    return {{}, "The device identifier file " + file.string() + " holds no identifier and could not be set aside (" +
                    kept.problem->reason() + "). It is left as it is, and this start has no device identifier."};
  return makeAndKeep(file, "The device identifier file " + file.string() + " held no identifier; it is kept as " +
                               aside.string() + ", and a new identifier was made.");
}

}  // namespace ui
