#include "app/core/OrderBackupDb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/Json.h"

namespace orvo {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The deepest nesting a stored value may have, as the user defaults allow.
constexpr std::size_t kMaxDepth = 64;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS head(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS lines(ord INTEGER PRIMARY KEY, line TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;";

}  // namespace

bool DbError::damaged() const {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_MISMATCH ||
         primary == SQLITE_SCHEMA;
}

std::string DbError::phrase() const {
  if (newer()) return "it was written by a newer version of OrvoMobile";
  if (damaged()) return "it is damaged" + (text.empty() ? std::string() : " (" + text + ")");
  // A failed read says so, whatever errno an earlier call of SQLite's left behind.
  if ((code & 0xff) == SQLITE_IOERR && sysErrno != EACCES && sysErrno != EPERM)
    return "the device's storage reported a read error";
  switch (sysErrno) {
    case EACCES:
    case EPERM: return "this user may not read it";
    case EIO: return "the device's storage reported a read error";
    case ENOENT: return "it is missing";
    default: break;
  }
  if ((code & 0xff) == SQLITE_READONLY || (code & 0xff) == SQLITE_PERM || (code & 0xff) == SQLITE_AUTH)
    return "this user may not change it";
  if ((code & 0xff) == SQLITE_IOERR) return "the device's storage reported a read error";
  if ((code & 0xff) == SQLITE_CANTOPEN) return "it cannot be opened";
  return text.empty() ? "it cannot be read" : text;
}

// The errno of the last failed system call on the database's files: the log's first (where
// changes are written), then the database file's. SQLite's own `sqlite3_system_errno` reads
// errno after the fact, which later calls may have changed.
static int lastErrnoOf(sqlite3* db) {
  int last = 0;
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log && log->pMethods &&
      log->pMethods->xFileControl)
    log->pMethods->xFileControl(log, SQLITE_FCNTL_LAST_ERRNO, &last);
  if (last == 0) sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &last);
  return last != 0 ? last : sqlite3_system_errno(db);
}

int DbError::errnoOf() const {
  // A lock another connection held past SQLite's wait: no system call failed (an errno left
  // by an earlier one says nothing of it).
  if (busy()) return EBUSY;
  if (sysErrno != 0) return sysErrno;
  switch (code & 0xff) {
    case SQLITE_FULL: return ENOSPC;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN: return EACCES;
    default: return EIO;
  }
}

void BackupDb::fail(int code, DbError* error) const {
  if (!error) return;
  error->code = db_ ? sqlite3_extended_errcode(db_) : code;
  if (error->code == SQLITE_OK) error->code = code;
  error->sysErrno = db_ ? lastErrnoOf(db_) : 0;
  error->text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
}

DbPresence BackupDb::presence(const fs::path& folder, const std::string& fileName) {
  using State = DbPresence::State;
  // The status of `path` (0), or the errno that says why there is none.
  const auto statusOf = [](const fs::path& path, struct stat* out, bool follow) {
    return (follow ? ::stat(path.c_str(), out) : ::lstat(path.c_str(), out)) == 0 ? 0 : errno;
  };
  struct stat folderStatus {}, fileStatus {}, logStatus {};
  // A link is judged as a link, never followed: one into another user's folder is not this
  // store's, whatever it points at.
  const int folderError = statusOf(folder, &folderStatus, false);
  if (folderError == ENOENT) return {State::Absent, 0, {}};
  if (folderError != 0) return {State::Unreachable, folderError, {}};
  const auto notOwn = [](const fs::path& path, const struct stat& st) -> std::optional<std::string> {
    if (S_ISLNK(st.st_mode)) return path.string() + " is a link";
    if (st.st_uid != ::geteuid()) return path.string() + " belongs to another user (" + std::to_string(st.st_uid) + ")";
    return std::nullopt;
  };
  if (auto why = notOwn(folder, folderStatus)) return {State::NotOwn, 0, *why};
  if (!S_ISDIR(folderStatus.st_mode)) return {State::Damaged, 0, "it is not a folder"};
  const int fileError = statusOf(folder / fileName, &fileStatus, false);
  const int logError = statusOf(folder / (fileName + "-wal"), &logStatus, false);
  if (fileError != 0 && fileError != ENOENT) return {State::Unreachable, fileError, {}};
  if (logError != 0 && logError != ENOENT) return {State::Unreachable, logError, {}};
  if (fileError == 0)
    if (auto why = notOwn(folder / fileName, fileStatus)) return {State::NotOwn, 0, *why};
  if (logError == 0)
    if (auto why = notOwn(folder / (fileName + "-wal"), logStatus)) return {State::NotOwn, 0, *why};
  // The other files SQLite opens beside the database, and writes to.
  for (const char* suffix : {"-shm", "-journal"}) {
    struct stat st {};
    const fs::path path = folder / (fileName + suffix);
    const int error = statusOf(path, &st, false);
    if (error != 0 && error != ENOENT) return {State::Unreachable, error, {}};
    if (error == 0)
      if (auto why = notOwn(path, st)) return {State::NotOwn, 0, *why};
  }
  // A log of no bytes holds no change.
  const bool log = logError == 0 && (!S_ISREG(logStatus.st_mode) || logStatus.st_size > 0);
  if (fileError == ENOENT)
    return log ? DbPresence{State::Damaged, 0, "the log of its changes is there without the database file"}
               : DbPresence{State::Absent, 0, {}};
  if (!S_ISREG(fileStatus.st_mode)) return {State::Damaged, 0, "the database is not a file"};
  // The header SQLite writes first is 100 bytes: a log beside a shorter file belongs to a
  // database that was cut.
  if (fileStatus.st_size < 100 && log)
    return {State::Damaged, 0, "the database file is shorter than its header, beside a log of its changes"};
  return {State::Present, 0, {}};
}

std::unique_ptr<BackupDb> BackupDb::open(const fs::path& file, Mode mode, bool check, DbError* error,
                                         Contents* contents) {
  if (mode == Mode::Create) return openOnce(file, mode, check, error);
  // Read first, read-only: a file this version cannot use (damaged, of another program, of a
  // newer format, rows it cannot read) is refused before anything is written to it, and
  // stays as it was.
  auto first = openRecovered(file, check, error);
  if (!first) return nullptr;
  if (contents) {
    Contents read;
    if (!first->read(&read.state, /*withLines=*/true, error) || !valuesOf(read.state, &read.values, error))
      return nullptr;
    *contents = std::move(read);
  }
  if (mode == Mode::Kept) return first;
  first.reset();
  return openOnce(file, mode, /*check=*/false, error);
}

std::unique_ptr<BackupDb> BackupDb::openRecovered(const fs::path& file, bool check, DbError* error) {
  DbError why;
  if (auto db = openOnce(file, Mode::Kept, check, &why)) return db;
  if (why.code != SQLITE_READONLY_ROLLBACK) {
    if (error) *error = std::move(why);
    return nullptr;
  }
  // A process died inside a transaction of a database in rollback mode (a new one, before
  // its first transaction made it a write-ahead log's): its journal is hot, and a read-only
  // connection cannot roll it back. SQLite does that on the first read of a connection that
  // may write; nothing else is written (the log, when there is one, is not folded).
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                           nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    if (error) {
      error->code = db ? sqlite3_extended_errcode(db) : rc;
      error->sysErrno = db ? sqlite3_system_errno(db) : 0;
      error->text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      // Without the right to write it, the journal cannot be rolled back: the file stays as it is.
      if (db && sqlite3_db_readonly(db, "main") == 1) *error = DbError{SQLITE_READONLY_ROLLBACK, EACCES, "read-only"};
    }
    sqlite3_close_v2(db);
    return nullptr;
  }
  const bool readOnly = sqlite3_db_readonly(db, "main") == 1;
  sqlite3_close_v2(db);
  if (readOnly) {
    // Opened read-only after all (the file's mode): SQLite could not roll it back.
    if (error) *error = DbError{SQLITE_READONLY_ROLLBACK, EACCES, "read-only"};
    return nullptr;
  }
  return openOnce(file, Mode::Kept, check, error);
}

std::unique_ptr<BackupDb> BackupDb::openOnce(const fs::path& file, Mode mode, bool check, DbError* error) {
  std::unique_ptr<BackupDb> db(new BackupDb());
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  flags |= mode == Mode::Kept ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (mode == Mode::Create) flags |= SQLITE_OPEN_CREATE;
  const int opened = sqlite3_open_v2(file.c_str(), &db->db_, flags, nullptr);
  if (opened != SQLITE_OK) {
    db->fail(opened, error);
    return nullptr;
  }
  sqlite3_extended_result_codes(db->db_, 1);
  // A file this user may only read opens read-only: the store could not write its changes.
  if (mode != Mode::Kept && sqlite3_db_readonly(db->db_, "main") == 1) {
    if (error) *error = DbError{SQLITE_READONLY, EACCES, "read-only"};
    return nullptr;
  }
  if (mode == Mode::Kept) sqlite3_db_config(db->db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Waits of other connections of this process (the reader) are short: a writer never holds
  // the log's lock for long, and the reader reads what is committed.
  sqlite3_busy_timeout(db->db_, 2000);
  // The write-ahead log: a change is one append to it, and a reader sees the last committed
  // state while a big cart is written. Synchronised at commits only where asked
  // (docs/architecture.md, "The order's store").
  // A small page cache a connection (the store has three): the order is held by its screen,
  // not again by SQLite, and what a read of a big order filled is given back (`releaseMemory`).
  if (!db->exec("PRAGMA cache_size=-256;", error)) return nullptr;
  // The log is folded into the file by the store's record thread, not by whichever commit
  // passes a size (that could be the main thread's), and kept small once folded.
  if (mode != Mode::Kept &&
      !db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0; "
                "PRAGMA journal_size_limit=1048576;",
                error))
    return nullptr;
  sqlite3_wal_hook(
      db->db_,
      [](void* self, sqlite3*, const char*, int frames) {
        static_cast<BackupDb*>(self)->logFrames_.store(frames);
        return SQLITE_OK;
      },
      db.get());
  // Reading the schema is the first read of the file: a file that is no database, or cannot
  // be read, says so here.
  if (mode == Mode::Kept) {
    // A folder set aside while its database was being made may hold one without tables (or
    // without all of them): it holds nothing then. A table of another name is not this
    // store's: a database of another program is never taken for an empty one.
    sqlite3_stmt* s = db->prepare(
        "SELECT count(*) FILTER (WHERE name IN ('head', 'lines', 'meta')), "
        "count(*) FILTER (WHERE name NOT IN ('head', 'lines', 'meta')) FROM sqlite_schema",
        error);
    if (!s) return nullptr;
    const int step = sqlite3_step(s);
    const int tables = step == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    const int others = step == SQLITE_ROW ? sqlite3_column_int(s, 1) : -1;
    sqlite3_reset(s);
    if (step != SQLITE_ROW) {
      db->fail(step, error);
      return nullptr;
    }
    if (others > 0) {
      if (error) *error = DbError{SQLITE_NOTADB, 0, "it is not a database of saved orders"};
      return nullptr;
    }
    db->empty_ = tables != 3;
  } else if (!db->exec(kSchema, error)) {
    return nullptr;
  }
  if (check) {
    // The first fault found is enough to name the damage (the user reads it in an alert).
    sqlite3_stmt* s = db->prepare("PRAGMA quick_check(1);", error);
    if (!s) return nullptr;
    const int step = sqlite3_step(s);
    std::string verdict = step == SQLITE_ROW && sqlite3_column_text(s, 0)
                              ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0))
                              : std::string();
    sqlite3_reset(s);
    if (step != SQLITE_ROW) {
      db->fail(step, error);
      return nullptr;
    }
    if (verdict != "ok") {
      // One line of it: SQLite heads its report with the database's name on a line of its own.
      std::istringstream lines(verdict);
      std::string line;
      while (std::getline(lines, line) && (line.empty() || line.rfind("***", 0) == 0)) {
      }
      if (!line.empty() && line.rfind("***", 0) != 0) verdict = line;
      if (error) *error = DbError{SQLITE_CORRUPT, 0, verdict};
      return nullptr;
    }
  }
  if (sqlite3_stmt* s = db->prepare("PRAGMA page_size", nullptr)) {
    if (sqlite3_step(s) == SQLITE_ROW) db->pageSize_ = sqlite3_column_int(s, 0);
    sqlite3_reset(s);
  }
  // The format, read before anything else is (a newer one may keep its rows otherwise).
  std::optional<std::string> format;
  if (!db->empty_) {
    sqlite3_stmt* s = db->prepare("SELECT value FROM meta WHERE key = 'format'", error);
    if (!s) return nullptr;
    const int step = sqlite3_step(s);
    if (step == SQLITE_ROW && sqlite3_column_text(s, 0))
      format = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_reset(s);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
      db->fail(step, error);
      return nullptr;
    }
  }
  if (format && *format != std::to_string(kFormat)) {
    if (error) *error = DbError{SQLITE_FORMAT, 0, "written by a newer version of OrvoMobile"};
    return nullptr;
  }
  if (mode != Mode::Kept && !format && !db->setMeta("format", std::to_string(kFormat), error)) return nullptr;
  return db;
}

BackupDb::~BackupDb() {
  for (auto& [sql, s] : statements_) sqlite3_finalize(s);
  if (db_) sqlite3_close_v2(db_);
}

sqlite3_stmt* BackupDb::prepare(const char* sql, DbError* error) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) {
    fail(rc, error);
    // The store's own statements compile on its own tables: one that does not (a column of
    // another name) meets tables this version did not make, which no right or disk mends.
    if (error && (error->code & 0xff) == SQLITE_ERROR)
      *error = DbError{SQLITE_SCHEMA, 0, "its tables are not as this version makes them: " + error->text};
    return nullptr;
  }
  statements_.emplace(sql, s);
  return s;
}

bool BackupDb::exec(const char* sql, DbError* error) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  fail(rc, error);
  return false;
}

bool BackupDb::run(sqlite3_stmt* s, DbError* error) {
  if (!s) return false;
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  fail(rc, error);
  return false;
}

bool BackupDb::read(State* state, bool withLines, DbError* error) {
  if (empty_) {
    *state = State{};
    return true;
  }
  // One read transaction, unless the caller's write transaction is open already.
  const bool own = sqlite3_get_autocommit(db_) != 0;
  if (own && !run(prepare("BEGIN", error), error)) return false;
  const auto done = [&](bool ok) {
    if (own) run(prepare("COMMIT", nullptr), nullptr);
    return ok;
  };
  const auto text = [](sqlite3_stmt* s, int column) {
    const unsigned char* t = sqlite3_column_text(s, column);
    return t ? std::string(reinterpret_cast<const char*>(t), std::size_t(sqlite3_column_bytes(s, column)))
             : std::string();
  };
  const auto rows = [&](const char* sql, auto&& each) {
    sqlite3_stmt* s = prepare(sql, error);
    if (!s) return false;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) each(s);
    sqlite3_reset(s);
    if (rc == SQLITE_DONE) return true;
    fail(rc, error);
    return false;
  };
  State out;
  bool ok = rows("SELECT key, value FROM meta", [&](sqlite3_stmt* s) { out.meta[text(s, 0)] = text(s, 1); });
  ok = ok && rows("SELECT key, value FROM head", [&](sqlite3_stmt* s) {
    // Kept as text here; parsed by `valuesOf`, which refuses what is not a value.
    out.head[text(s, 0)] = text(s, 1);
  });
  if (ok && withLines)
    ok = rows("SELECT ord, line FROM lines ORDER BY ord", [&](sqlite3_stmt* s) {
      out.ords.push_back(sqlite3_column_int64(s, 0));
      out.lines.push_back(text(s, 1));
    });
  else if (ok)
    ok = rows("SELECT ord FROM lines ORDER BY ord", [&](sqlite3_stmt* s) { out.ords.push_back(sqlite3_column_int64(s, 0)); });
  if (!ok) return done(false);
  if (auto s = out.meta.find("seq"); s != out.meta.end()) out.seq = std::strtoull(s->second.c_str(), nullptr, 10);
  out.cart = out.meta.count("cart") > 0;
  *state = std::move(out);
  return done(true);
}

json BackupDb::readableValuesOf(const State& state, std::vector<UnreadableRow>* unreadable) {
  json out = json::object();
  for (const auto& [key, text] : state.head.items()) {
    auto v = foundation::parseJson(text.get_ref<const std::string&>(), nullptr, kMaxDepth);
    if (v)
      out[key] = std::move(*v);
    else if (unreadable)
      unreadable->push_back({key, 0});
  }
  if (state.cart) {
    json lines = json::array();
    for (std::size_t i = 0; i < state.lines.size(); ++i) {
      auto line = foundation::parseJson(state.lines[i], nullptr, kMaxDepth);
      if (line)
        lines.push_back(std::move(*line));
      else if (unreadable)
        unreadable->push_back({std::string(), i});
    }
    out[defaults::backupOrderListArray] = std::move(lines);
  }
  return out;
}

bool BackupDb::valuesOf(const State& state, json* values, DbError* error) {
  std::vector<UnreadableRow> unreadable;
  json out = readableValuesOf(state, &unreadable);
  if (!unreadable.empty()) {
    const UnreadableRow& first = unreadable.front();
    if (error) {
      *error = DbError{SQLITE_CORRUPT, 0,
                       first.key.empty() ? "a line of the order cannot be read"
                                         : "the value of " + first.key + " cannot be read"};
      error->rows = true;
    }
    return false;
  }
  *values = std::move(out);
  return true;
}

// The statements of every change (its transaction's start and end) are compiled once, as
// the line writes are: compiling them again for every change cost a third of a line change.
bool BackupDb::begin(bool sync, DbError* error) {
  if (sync != synced_) {
    if (!run(prepare(sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", error), error)) return false;
    synced_ = sync;
  }
  return run(prepare("BEGIN IMMEDIATE", error), error);
}

bool BackupDb::commit(DbError* error) {
  if (beforeCommit_) beforeCommit_();
  if (run(prepare("COMMIT", error), error)) return true;
  rollback();
  return false;
}

void BackupDb::rollback() {
  if (!sqlite3_get_autocommit(db_)) run(prepare("ROLLBACK", nullptr), nullptr);
}

bool BackupDb::setHead(const std::string& key, const std::string& value, DbError* error) {
  sqlite3_stmt* s = prepare("INSERT OR REPLACE INTO head(key, value) VALUES(?1, ?2)", error);
  if (!s) return false;
  sqlite3_bind_text(s, 1, key.data(), int(key.size()), SQLITE_STATIC);
  sqlite3_bind_text(s, 2, value.data(), int(value.size()), SQLITE_STATIC);
  return run(s, error);
}

bool BackupDb::removeHead(const std::string& key, DbError* error) {
  sqlite3_stmt* s = prepare("DELETE FROM head WHERE key = ?1", error);
  if (!s) return false;
  sqlite3_bind_text(s, 1, key.data(), int(key.size()), SQLITE_STATIC);
  return run(s, error);
}

bool BackupDb::clearHead(DbError* error) { return run(prepare("DELETE FROM head", error), error); }

bool BackupDb::clearLines(DbError* error) { return run(prepare("DELETE FROM lines", error), error); }

bool BackupDb::insertLine(std::int64_t ord, const std::string& text, DbError* error) {
  sqlite3_stmt* s = prepare("INSERT INTO lines(ord, line) VALUES(?1, ?2)", error);
  if (!s) return false;
  sqlite3_bind_int64(s, 1, ord);
  sqlite3_bind_text(s, 2, text.data(), int(text.size()), SQLITE_STATIC);
  return run(s, error);
}

bool BackupDb::updateLine(std::int64_t ord, const std::string& text, DbError* error) {
  sqlite3_stmt* s = prepare("UPDATE lines SET line = ?2 WHERE ord = ?1", error);
  if (!s) return false;
  sqlite3_bind_int64(s, 1, ord);
  sqlite3_bind_text(s, 2, text.data(), int(text.size()), SQLITE_STATIC);
  return run(s, error);
}

bool BackupDb::patchLine(std::int64_t ord, const std::string& patch, DbError* error) {
  sqlite3_stmt* s = prepare("UPDATE lines SET line = json_patch(line, ?2) WHERE ord = ?1", error);
  if (!s) return false;
  sqlite3_bind_int64(s, 1, ord);
  sqlite3_bind_text(s, 2, patch.data(), int(patch.size()), SQLITE_STATIC);
  return run(s, error);
}

bool BackupDb::deleteLine(std::int64_t ord, DbError* error) {
  sqlite3_stmt* s = prepare("DELETE FROM lines WHERE ord = ?1", error);
  if (!s) return false;
  sqlite3_bind_int64(s, 1, ord);
  return run(s, error);
}

bool BackupDb::moveLine(std::int64_t from, std::int64_t to, DbError* error) {
  sqlite3_stmt* s = prepare("UPDATE lines SET ord = ?2 WHERE ord = ?1", error);
  if (!s) return false;
  sqlite3_bind_int64(s, 1, from);
  sqlite3_bind_int64(s, 2, to);
  return run(s, error);
}

bool BackupDb::setMeta(const std::string& key, const std::string& value, DbError* error) {
  sqlite3_stmt* s = prepare("INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)", error);
  if (!s) return false;
  sqlite3_bind_text(s, 1, key.data(), int(key.size()), SQLITE_STATIC);
  sqlite3_bind_text(s, 2, value.data(), int(value.size()), SQLITE_STATIC);
  return run(s, error);
}

bool BackupDb::removeMeta(const std::string& key, DbError* error) {
  sqlite3_stmt* s = prepare("DELETE FROM meta WHERE key = ?1", error);
  if (!s) return false;
  sqlite3_bind_text(s, 1, key.data(), int(key.size()), SQLITE_STATIC);
  return run(s, error);
}

void BackupDb::releaseMemory() { sqlite3_db_release_memory(db_); }

void BackupDb::waitForNoLock() { sqlite3_busy_timeout(db_, 0); }

std::uint64_t BackupDb::logBytes() const {
  // The log's header, and each frame's header and page.
  const auto frames = std::uint64_t(std::max(logFrames_.load(), 0));
  return frames == 0 ? 0 : 32 + frames * (24 + std::uint64_t(pageSize_));
}

bool BackupDb::checkpoint(bool passive, DbError* error) {
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, passive ? SQLITE_CHECKPOINT_PASSIVE : SQLITE_CHECKPOINT_TRUNCATE,
                                           nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  fail(rc, error);
  return false;
}

void BackupDb::applyValues(json& values, const json& changes) {
  if (!changes.is_object()) return;
  for (const auto& [key, v] : changes.items()) {
    if (v.is_null())
      values.erase(key);
    else
      values[key] = v;
  }
}

}  // namespace orvo
