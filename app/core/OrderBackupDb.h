#pragma once
// One SQLite database of the order backup (`OrderBackup.h`): the connection, its schema and
// the few statements the store runs. It knows rows, not orders: the head values a row a key
// (their JSON text), the cart's lines a row a line under an ordering key, and a few facts of
// the store's own ("seq", the last change it holds; "cart", whether a cart is stored; the
// kept folders whose orders were taken up). Not thread-safe: its owner serialises its use.
//
// What cannot be read comes back as a `DbError` that tells a damaged database (SQLite says
// so, or its integrity check fails) from one that cannot be opened or read now (no right to
// it, a read error), and keeps the errno the system gave.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvo {

struct DbError {
  int code = SQLITE_OK;  // SQLite's extended result code
  int sysErrno = 0;      // the errno of the system call that failed, 0 when none
  std::string text;
  // The file is not a database this store can use as it is, whatever the rights and the disk.
  bool damaged() const;
  // A database of a format newer than this version's (`SQLITE_FORMAT`, which SQLite itself no
  // longer answers): kept for the newer version, never called damaged.
  bool newer() const { return (code & 0xff) == SQLITE_FORMAT; }
  // As a phrase for the user ("the device's storage reported a read error", ...).
  std::string phrase() const;
  // The errno a failed write stands for: the system's, or what SQLite's code means.
  int errnoOf() const;
  // Another connection held a lock it needed (SQLITE_BUSY, SQLITE_LOCKED).
  bool busy() const { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }
  // Damaged only in rows whose text is not a value (`valuesOf`): the database itself is whole,
  // and what can be read of it is the rest (`readableValuesOf`).
  bool rows = false;
};

// What a store's folder holds, judged from the files' status alone, before SQLite opens
// anything (SQLite deletes a log beside a database file of no pages, and a status the system
// cannot give says nothing about what is there).
struct DbPresence {
  enum class State {
    Absent,       // no folder, or one holding nothing of a database
    Present,      // a database file (a zero-length one without a log is a start that ended early)
    Unreachable,  // the folder or a file of it cannot be looked at (`error` the errno): something is there
    Damaged,      // files that cannot make a database as they are (`what` says why); kept as they are
    NotOwn,       // the folder, or a file SQLite would open in it, is a link or another user's
                  // (`what` says which): not this store's, never opened nor written
  };
  State state = State::Absent;
  int error = 0;
  std::string what;
};

class BackupDb {
 public:
  // What the folder `folder` holds as the database `fileName` and its log.
  static DbPresence presence(const std::filesystem::path& folder, const std::string& fileName);

  // The format this version writes; a database of a higher one is not read.
  static constexpr int kFormat = 1;
  // The keys of a cart's rows are this far apart when written in a row, so that a line put
  // between two others finds a key between theirs (about 32 times at one place before the
  // rows around that place are spread out again).
  static constexpr std::int64_t kOrdGap = std::int64_t(1) << 32;

  enum class Mode {
    Create,  // made when missing; read-write
    Open,    // must exist; read-only first (its format and, with `check`, its integrity read
             // before anything is written), then read-write (a file that can only be read is
             // an error)
    Kept,    // must exist; opened read-only, and its log never folded into the file
  };
  ~BackupDb();
  BackupDb(const BackupDb&) = delete;
  BackupDb& operator=(const BackupDb&) = delete;

  struct State {
    std::uint64_t seq = 0;
    bool cart = false;
    nlohmann::json head = nlohmann::json::object();
    std::vector<std::int64_t> ords;  // the lines' keys, in order
    std::vector<std::string> lines;  // their texts (when asked for)
    std::map<std::string, std::string> meta;
  };
  // What a store holds, read whole: its rows and, parsed, its values (`valuesOf`).
  struct Contents {
    State state;
    nlohmann::json values = nlohmann::json::object();
  };

  // Opens `file`, makes or checks the schema (a database holding tables of its own is not
  // this store's: refused as damaged, never written to), and with `check` runs SQLite's integrity
  // check; nullptr with `*error` when any of it fails. With `contents` (`Open`), the read-only
  // pass also reads every row and parses it, before anything is written: a file whose rows this
  // version cannot read is refused as it is, byte for byte. A hot rollback journal (a process
  // that died inside a transaction) is rolled back first, as SQLite's own recovery, with the
  // file's write rights: only then is the database judged.
  static std::unique_ptr<BackupDb> open(const std::filesystem::path& file, Mode mode, bool check, DbError* error,
                                        Contents* contents = nullptr);
  // Everything in one read transaction; the lines' texts only `withLines`.
  [[nodiscard]] bool read(State* state, bool withLines, DbError* error);
  // The head values with the cart as "backupOrderListArray" (when stored): the store's values.
  // Lines or values that cannot be parsed are an error (`damaged`, `rows`).
  static bool valuesOf(const State& state, nlohmann::json* values, DbError* error);
  // A row whose text is not a value this version can read: a head value (its key), or a line
  // of the cart (`key` empty; `line` its place among the stored lines, from 0).
  struct UnreadableRow {
    std::string key;
    std::size_t line = 0;
  };
  // The values as `valuesOf` makes them, each row that cannot be read left out (a line that
  // cannot be read is not in the cart) and listed in `*unreadable`: head values, then lines.
  static nlohmann::json readableValuesOf(const State& state, std::vector<UnreadableRow>* unreadable);
  // Sets the keys of `changes` in `values` (a change of the head values); a null value removes
  // its key.
  static void applyValues(nlohmann::json& values, const nlohmann::json& changes);

  // A write transaction; `sync` puts it on the disk (synchronised) before `commit` returns.
  [[nodiscard]] bool begin(bool sync, DbError* error);
  [[nodiscard]] bool commit(DbError* error);
  void rollback();
  // Tests: called inside every write transaction just before its COMMIT (null: nothing).
  void setBeforeCommitForTesting(std::function<void()> hook) { beforeCommit_ = std::move(hook); }
  [[nodiscard]] bool setHead(const std::string& key, const std::string& json, DbError* error);
  [[nodiscard]] bool removeHead(const std::string& key, DbError* error);
  [[nodiscard]] bool clearHead(DbError* error);
  [[nodiscard]] bool clearLines(DbError* error);
  [[nodiscard]] bool insertLine(std::int64_t ord, const std::string& text, DbError* error);
  [[nodiscard]] bool updateLine(std::int64_t ord, const std::string& text, DbError* error);
  // Sets the keys of `patch` (a JSON object's text) on the row's line, as a JSON merge patch.
  [[nodiscard]] bool patchLine(std::int64_t ord, const std::string& patch, DbError* error);
  [[nodiscard]] bool deleteLine(std::int64_t ord, DbError* error);
  // The row of key `from` takes the key `to` (which no row holds).
  [[nodiscard]] bool moveLine(std::int64_t from, std::int64_t to, DbError* error);
  [[nodiscard]] bool setMeta(const std::string& key, const std::string& value, DbError* error);
  [[nodiscard]] bool removeMeta(const std::string& key, DbError* error);
  // Folds the write-ahead log into the database file: `passive` without waiting for (or
  // holding up) a writer on another connection; otherwise all of it, and the log emptied.
  // True when it did (passive: as far as readers let it); `*error` otherwise (SQLITE_BUSY:
  // another connection was folding it, or a reader held it, beyond the wait).
  [[nodiscard]] bool checkpoint(bool passive, DbError* error);
  // Gives back the memory the connection's page cache holds.
  void releaseMemory();
  // From now on a lock another connection holds is never waited for: SQLITE_BUSY at once.
  void waitForNoLock();
  // The frames in the write-ahead log after this connection's last commit, and their size.
  int logFrames() const { return logFrames_.load(); }
  std::uint64_t logBytes() const;
  void forgetLogFrames() { logFrames_.store(0); }

 private:
  BackupDb() = default;
  // One opening as `open` describes it, without the read-only pass of `Open` nor the recovery.
  static std::unique_ptr<BackupDb> openOnce(const std::filesystem::path& file, Mode mode, bool check, DbError* error);
  // `Kept`, with a hot rollback journal rolled back first when SQLite finds one.
  static std::unique_ptr<BackupDb> openRecovered(const std::filesystem::path& file, bool check, DbError* error);
  bool exec(const char* sql, DbError* error);
  bool run(sqlite3_stmt* statement, DbError* error);
  sqlite3_stmt* prepare(const char* sql, DbError* error);
  void fail(int code, DbError* error) const;

  sqlite3* db_ = nullptr;
  bool synced_ = false;  // synchronous=FULL now
  std::function<void()> beforeCommit_;
  bool empty_ = false;   // a kept database without the store's tables
  std::atomic<int> logFrames_{0};
  int pageSize_ = 4096;
  // The statements compiled, by their text (found without making a string of it).
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

}  // namespace orvo
