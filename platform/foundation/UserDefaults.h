#pragma once
// Persistent key/value settings, kept as one JSON object in a file. `standard()` lives in
// `Paths::configDir()/defaults.json`. Every change is written through atomically (temporary
// file, fsync, rename), so a new instance after a restart reads what was written and an
// interrupted write leaves the previous file intact. A file that is there but is not settings
// (not JSON, not an object, empty, nesting deeper than `kMaxDepth`, larger than
// `kMaxFileBytes`) is moved aside byte for byte (".corrupt", or ".corrupt-2", ... when an
// earlier one is kept there) rather than overwritten, the instance starts empty, and
// `takeSetAside()` says so for the user. A file
// that exists but cannot be opened or read at all (no right to it, a read error) is left
// exactly as it is: the instance starts empty, keeps its changes in memory only and never
// writes that file; `readProblem()` names it and says why.
// Values nested that deep are not stored (settings are a few levels at most; a deeper
// file would take quadratic time and space to write back pretty-printed).
//
// A change the file cannot hold (its write failed) is taken back in memory, together with
// every change made since the last good write, whoever made it: what is in force is always
// what the file holds, so a value that was not saved never takes effect nor reaches the
// file with a later write. The setter says so (its answer is "not kept"); `synchronize()`
// answers the same and `saveProblem()` names the failure until a later change is written. (A
// file that could not be read is the exception above: its changes hold for the session only,
// and the answer says that.)
//
// Thread-safe. Getters apply the platform's conversions (text "12" reads as integer 12,
// a number reads as text) and give empty/zero values for absent keys.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/CallerDoor.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DefaultsWrite.h"

namespace foundation {

class UserDefaults {
 public:
  // The deepest nesting of arrays and objects a file may have (the file's own object is 1).
  static constexpr size_t kMaxDepth = 64;
  // The largest settings file read (a few kilobytes in use; the network profiles are copies of
  // the settings): a larger one is not settings, and is kept aside as a damaged one is.
  static constexpr size_t kMaxFileBytes = 16 << 20;

  explicit UserDefaults(std::filesystem::path file);
  static UserDefaults& standard();
  // Re-reads the standard file (tests that change the config folder call this).
  static void resetStandard();

  nlohmann::json objectForKey(std::string_view key) const;  // null when absent
  std::optional<std::string> stringForKey(std::string_view key) const;
  bool boolForKey(std::string_view key) const;
  long long integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  std::optional<nlohmann::json> arrayForKey(std::string_view key) const;
  std::optional<nlohmann::json> dictionaryForKey(std::string_view key) const;
  std::optional<WallTime> dateForKey(std::string_view key) const;

  // Setting null removes the key. Each setter answers what the change came to: written (the
  // file holds it); pending while the standard file's write is put off until the first frame
  // (never "written" before the file holds it: `whenWritten` tells); not kept when the file
  // could not hold it and it was taken back with every change not yet written, or when the
  // value nests too deep to be stored; session only in a file that could not be read.
  [[nodiscard]] DefaultsWrite setObject(std::string_view key, nlohmann::json value);
  [[nodiscard]] DefaultsWrite setString(std::string_view key, std::string value) {
    return setObject(key, std::move(value));
  }
  [[nodiscard]] DefaultsWrite setBool(std::string_view key, bool value) { return setObject(key, value); }
  [[nodiscard]] DefaultsWrite setInteger(std::string_view key, long long value) { return setObject(key, value); }
  [[nodiscard]] DefaultsWrite setDouble(std::string_view key, double value) { return setObject(key, value); }
  [[nodiscard]] DefaultsWrite setDate(std::string_view key, WallTime value);
  [[nodiscard]] DefaultsWrite removeObjectForKey(std::string_view key) { return setObject(key, nullptr); }
  // Sets every key of `values` (an object; a null value removes its key) with one write:
  // all of them are in force, or (not kept) none. Values nested too deep are left out, as
  // `setObject` leaves them out.
  [[nodiscard]] DefaultsWrite setObjects(const nlohmann::json& values);
  nlohmann::json dictionaryRepresentation() const;

  // Makes sure the file holds every change: writes it unless the last write (or the read at
  // start) already left it so. Not kept when it could not be written, and while the changes
  // of the last failed write stay taken back (until a later change is written); pending while
  // the standard file's write is put off until the first frame.
  [[nodiscard]] DefaultsWrite synchronize();
  // For a caller whose next step needs the file to hold its changes (an order cleared only
  // once the settings that replace it are kept): runs `done` with whether the file holds every
  // change made so far. At once, on the caller's thread, unless the write is put off until the
  // first frame; then on the main queue once that write has been made (or has failed and its
  // changes were taken back).
  void whenWritten(CallerBlock<void(bool held)> done);
  const std::filesystem::path& file() const { return file_; }
  // Why the file could not be read when the instance started, naming it, as a sentence for
  // the user; empty when it was read (or did not exist yet).
  std::string readProblem() const;
  // Once: the sentence for the user when the file was there but not settings (damaged, empty,
  // nested too deep, too large), naming it and where it was kept aside; the instance then
  // starts as on a first start. Empty otherwise, and after the first call.
  std::string takeSetAside();
  // Why the file does not hold the changes, naming it, as a sentence for the user: the read
  // problem, or why the last write failed; empty after a write that succeeded.
  std::string saveProblem() const;

 private:
  friend void writeHeldChanges(UserDefaults& defaults);

  void load();
  // Under `mutex_`: writes the values (or puts the write off); a failed write takes back every
  // change since the last good one. What the changes came to.
  DefaultsWrite save();
  // Under `mutex_`: hands the callers waiting in `whenWritten` the answer of the write that
  // was made (to the main queue).
  void answerWaitersLocked(bool held);
  // The write of the standard file's changes put off until the first frame (on a worker): the
  // file is written from a copy taken under `mutex_`, so that no read or change of a value
  // waits for its disk flushes.
  bool writeAside();
  // Under `fileMutex_`: writes `text`, the values as they were at `changes`, to the file;
  // false (and the system's `error`) when it could not.
  bool writeFileLocked(const std::string& text, uint64_t changes, int& error);
  // Under `mutex_`: what the write of `written`, the values as they were at `changes`, came to.
  void noteWrite(const nlohmann::json& written, uint64_t changes, bool ok, int error);
  // Under `mutex_`: `values_` back to what the file holds.
  void takeBack();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  nlohmann::json stored_ = nlohmann::json::object();  // what the file holds (none: empty)
  uint64_t storedChanges_ = 0;  // the count of changes `stored_` holds
  bool takenBack_ = false;  // the last write failed and its changes were taken back
  bool written_ = false;  // the file holds `values_`
  std::string readProblem_;  // set when the file exists but could not be read: never written then
  std::string setAside_;  // set when the file was not settings and was kept aside
  std::string writeProblem_;  // why the last write failed
  // Under `mutex_`: callers of `whenWritten` waiting for the write put off until the first frame.
  std::vector<CallerBlock<void(bool)>> waiters_;
  uint64_t changes_ = 0;  // under `mutex_`: how many times `values_` changed
  // One write of the file at a time; taken after `mutex_` when both are held.
  std::mutex fileMutex_;
  uint64_t fileChanges_ = 0;  // under `fileMutex_`: the count of changes the file holds
};

// For a writer no user waits on (an agent's state, a remembered choice of the program's own):
// says on stderr, naming `what` and the settings file's problem, when the file will not keep
// `write`: not in force (the user defaults hold what they held before), or in force for this
// session only (a file that could not be read). Whether it is in force.
bool noteIfNotKept(DefaultsWrite write, std::string_view what);

// Writes `bytes` to `path` atomically: a temporary file beside it, fsync, rename, fsync of
// the folder. Creates missing folders. `mode` applies to the new file.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         unsigned mode = 0644);
// For a program about to end (at once, or with threads still running): the atomic writes
// under way finish, or fail and remove their temporary file, before this returns; later ones
// write nothing and answer false. No temporary file outlives the program.
void endAtomicWrites();

}  // namespace foundation
