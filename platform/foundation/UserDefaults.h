#pragma once
// Persistent key/value settings, kept as one JSON object in a file. `standard()` lives in
// `Paths::configDir()/defaults.json`. Every change is written through atomically (temporary
// file, fsync, rename), so a new instance after a restart reads what was written and an
// interrupted write leaves the previous file intact. A file that cannot be read, or that
// nests deeper than `kMaxDepth`, is moved aside (".corrupt", or ".corrupt-2", ... when an
// earlier one is kept there) rather than overwritten, and the instance starts empty. A file
// that exists but cannot be opened or read at all (no right to it, a read error) is left
// exactly as it is: the instance starts empty, keeps its changes in memory only and never
// writes that file; `readProblem()` names it and says why.
// Values nested that deep are not stored (settings are a few levels at most; a deeper
// file would take quadratic time and space to write back pretty-printed).
//
// A change the file cannot hold (its write failed) is taken back in memory, together with
// every change made since the last good write, whoever made it: what is in force is always
// what the file holds, so a value that was not saved never takes effect nor reaches the
// file with a later write. The setter says so by returning false; `synchronize()` answers
// false and `saveProblem()` names the failure until a later change is written. (A file that
// could not be read is the exception above: its changes hold for the session only.)
//
// Thread-safe. Getters apply the platform's conversions (text "12" reads as integer 12,
// a number reads as text) and give empty/zero values for absent keys.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Clock.h"

namespace foundation {

class UserDefaults {
 public:
  // The deepest nesting of arrays and objects a file may have (the file's own object is 1).
  static constexpr size_t kMaxDepth = 64;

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

  // Setting null removes the key. Each setter returns whether the change is in force: false
  // when the file could not hold it and it was taken back with every change not yet written,
  // or when the value nests too deep to be stored. True also while the write is put off
  // until the first frame, and in a file that could not be read (for the session only).
  bool setObject(std::string_view key, nlohmann::json value);
  bool setString(std::string_view key, std::string value) { return setObject(key, std::move(value)); }
  bool setBool(std::string_view key, bool value) { return setObject(key, value); }
  bool setInteger(std::string_view key, long long value) { return setObject(key, value); }
  bool setDouble(std::string_view key, double value) { return setObject(key, value); }
  bool setDate(std::string_view key, WallTime value);
  bool removeObjectForKey(std::string_view key) { return setObject(key, nullptr); }
  // Sets every key of `values` (an object; a null value removes its key) with one write:
  // all of them are in force, or (false) none. Values nested too deep are left out, as
  // `setObject` leaves them out.
  bool setObjects(const nlohmann::json& values);
  nlohmann::json dictionaryRepresentation() const;

  // Makes sure the file holds every change: writes it unless the last write (or the read at
  // start) already left it so. Returns false when it could not be written, and while the
  // changes of the last failed write stay taken back (until a later change is written).
  bool synchronize();
  const std::filesystem::path& file() const { return file_; }
  // Why the file could not be read when the instance started, naming it, as a sentence for
  // the user; empty when it was read (or did not exist yet).
  std::string readProblem() const;
  // Why the file does not hold the changes, naming it, as a sentence for the user: the read
  // problem, or why the last write failed; empty after a write that succeeded.
  std::string saveProblem() const;

 private:
  friend void writeHeldChanges(UserDefaults& defaults);

  void load();
  // Under `mutex_`: writes the values (or puts the write off); a failed write takes back every
  // change since the last good one. Whether the changes are in force.
  bool save();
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
  std::string writeProblem_;  // why the last write failed
  uint64_t changes_ = 0;  // under `mutex_`: how many times `values_` changed
  // One write of the file at a time; taken after `mutex_` when both are held.
  std::mutex fileMutex_;
  uint64_t fileChanges_ = 0;  // under `fileMutex_`: the count of changes the file holds
};

// Writes `bytes` to `path` atomically: a temporary file beside it, fsync, rename, fsync of
// the folder. Creates missing folders. `mode` applies to the new file.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         unsigned mode = 0644);
// For a program about to end (at once, or with threads still running): the atomic writes
// under way finish, or fail and remove their temporary file, before this returns; later ones
// write nothing and answer false. No temporary file outlives the program.
void endAtomicWrites();
std::optional<std::string> readFile(const std::filesystem::path& path);

}  // namespace foundation
