#pragma once
// The backup of the unfinished order (the cart of the item list and the order head values
// it depends on). Its values are the user-defaults keys the backup always had
// ("backupOrderListArray", "backupEditedPriceArray", "backupCustomerId", ...), with the same
// value forms; a backup that an earlier version left in the user defaults is read from there
// (and moved here) while this store holds no cart.
//
// On disk: one SQLite database, `db/orders.sqlite` in the store's folder (write-ahead log;
// docs/architecture.md says what a power loss may cost): the head values a row a key, the
// cart's lines a row a line, ordered by a key with gaps, so that a change of a few lines is
// one small transaction whatever the size of the order. Every change is committed before the
// call that made it returns (nothing is lost when the process dies right after it), unless it waits in
// order behind a whole cart that the store's record thread is writing: a whole cart given as
// a shared cart, or one of `kAsideLines` lines or `kAsideBytes` of text or more, is encoded
// and written there, never on the caller's thread, and so is a change that removes or
// replaces such a stored cart (deleting its rows takes tens of milliseconds); it is counted
// and read back (`read()`) at once. The store keeps no copy of the cart: `read()` reads the database (and applies
// the changes still waiting to be written), so an open order is held once, by the item list.
//
// A change whose transaction fails (a full disk, a file-size limit, a write error) is taken
// back by SQLite and kept in memory; `safeOnDisk()` turns false and the safety observer is
// told. Kept changes are written in order, before any later one: by the record thread at
// once when a change comes and every second otherwise; the observer is told again.
//
// What the folder `db` holds is judged from its files' status before SQLite opens anything
// (`BackupDb::presence`): absent, there, there but not reachable (a status the system cannot
// give: something is there), or damaged (a log without its database file, or beside one
// shorter than its header: SQLite would drop that log). A database is opened read-only first,
// its format and integrity read before anything is written. One that cannot be reached,
// opened or read (no right to it, a read error, damaged, of another program, written by a
// newer version) is never overwritten or deleted: its folder `db` is set aside whole by
// one rename ("kept-<number>"), byte for byte as it was, and a fresh store starts. At each opening every kept folder is
// tried: one that can be read and holds anything the user was promised (an unfinished order,
// an incomplete order's lines, lines kept to enter again) is taken up on its own, once, named,
// when the store holds nothing it would replace (no other order, no lines kept to enter again
// when it brings its own; taken up in one transaction that records the folder's name; the
// folder goes after it); one that holds none of that (its order was saved, declined or
// cleared) goes, the marks of what it took over known here first (each start takes them from
// every kept folder it can read); a damaged one (its integrity check fails) is kept and named
// at every start. One whole but for rows that are not values (a line's text cut, a head
// value's) costs those rows alone: the rest is taken up as above, each such row named (a line
// left out, a value of the order left empty, or the order not offered when it is sent by that
// value: its customer, number, back office, save guard; nor when a line of it cannot be read
// and the back office may hold it, whose save sends its lines as that order's whole:
// `BackOfficeHold::linesSentAsWhole`), and the folder stays, their only copy,
// named at every start (a database with such rows is set aside so, as it is). When the database can be neither read nor set aside (the folder may not be
// changed), nothing is written while the store is open: changes are kept in memory only,
// `safeOnDisk()` is false with `writeError()` `kHeldBack`, nothing is offered, and
// `readProblem()` says so and what to do.
//
// The folder is read, listed and cleared through the program's file road
// (platform/foundation/Files.h). A folder that cannot be listed is never empty: nothing is
// offered, taken over or removed at that start, and `readProblem()` says so and what to do.
// An entry that is a link, or another user's (where `db` or a kept folder would be, or a file
// SQLite would open in `db`), is not this store's: named, never read, written or removed
// (`db` alone is moved aside as it is, and a fresh store starts).
//
// The previous version's files in the folder (a snapshot, journals, groups of files set
// aside, "backup.json.unreadable") are read once (OrderBackupLegacy.cpp): their order becomes
// this store's (or a kept folder's, when this store holds one), each group's order a kept
// folder's, each source recorded in the store as taken in the transaction that takes the
// store's own order, and then the files go. A source recorded is never taken again: files
// that cannot be removed are said once and tried again at each start. A backup left in the
// user defaults is recorded the same way (a print of what was moved), so a settings file that
// cannot lose it never brings it back. These marks (and those of kept orders taken up) are
// also kept in `kRecordFile` beside `db`, recorded there as pending (naming the database
// written to) before their transaction and as made after it, so that a start that sets the
// database aside takes nothing over twice; a mark left pending beside a database set aside
// that cannot be read now (or that is gone since) counts as possibly made: its order is
// neither taken again nor removed, and it is said. A database the record's file names so is
// never removed: a kept folder goes only once a written record no longer names it. When the
// record cannot be written (a write error, a full disk), nothing is taken over while the
// store is open, nothing the file names is removed, and it is said: a mark the database
// alone held would go with it (a folder that takes no new file, which no database is set
// aside from or removed from either, has the marks in the database alone). A damaged record is set aside whole ("taken.json.damaged") and
// named; like an absent one, it is read again from this database's marks and those of the
// stores set aside that can be read (each start writes to this database the marks the record
// holds of stores set aside since, so that they outlive those stores); while a store set aside that it may speak of cannot be read, the kept orders and
// the settings file's order there were then are not taken over. What a write of the record
// left when a process ended inside it ("taken.json.tmp-*") is removed at the next start. A
// kept folder that cannot be read, or whose entry cannot even be looked at, may hold a group
// taken before a process ended, or be a store that took something over: while one cannot be
// read, nothing not yet taken over is taken, nothing it may hold is settled or removed, it is
// named, and it is tried again at the next start. When one of the earlier version's files
// cannot be read now, all of them stay as they are, said at every start, until they can be;
// a group whose description is damaged
// (which never heals) is kept whole under a name of its own, named once, and the rest taken.
//
// The order's save guard lives here too, beside the cart it guards: "OrderProcessingFlag"
// (an insert was sent and its outcome is not known), "OrderProcessingInsert" (the values
// that insert sent) and "backupOrderNumber" (the number the server gave), so that one
// transaction settles the guard and the number together, and the clearing removes them with
// the cart. A guard that an earlier version kept in the user defaults is moved here.
//
// A writer (the item list) attaches with its whole cart once (`attach`), in the same
// transaction as the order head values that go with it (so no start of an order is stored
// without its customer), and then hands each of its steps whole, as one `Change` of lines by
// position and head values (`write`), never a line of it alone; the attachment ends when
// the cart is removed (clearing), so a writer whose backup was cleared attaches again with
// its next full save. A change that something outside the device will act on (the save's
// guard, before an order goes to the server) is written with `commit`, which either puts it
// on the disk (synchronised) before it returns or makes no change at all.
//
// Thread-safe; `standard()` is the store of `Paths::dataDir()/OrderBackup`, made again when
// that folder changes (tests give every test its own folder).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/core/BackOfficeHold.h"
#include "app/core/OrderBackupKeys.h"
#include "platform/foundation/Clock.h"

namespace foundation::files {
struct Entry;
}

namespace orvo {

class BackupDb;
struct DbError;

class OrderBackup {
 public:
  using Token = std::uint64_t;
  // The deepest nesting a stored value may have, as the user defaults allow.
  static constexpr std::size_t kMaxDepth = 64;

  explicit OrderBackup(std::filesystem::path dir);
  ~OrderBackup();
  OrderBackup(const OrderBackup&) = delete;
  OrderBackup& operator=(const OrderBackup&) = delete;

  static OrderBackup& standard();
  // The standard store, opened if need be, when `dir` is still its folder; nullptr when the
  // folder changed meanwhile (for a thread that opens it ahead of the main thread).
  static OrderBackup* standardIn(const std::filesystem::path& dir);
  // Reads the standard store again from its files, as a new start of the application would
  // (the store of the data folder in use: one of a folder no longer in use is not made again).
  static void resetStandard();
  // The standard store as last opened (nullptr before), without looking its folder up: for a
  // writer that holds a store, to ask cheaply, change by change, whether it still is the one.
  static OrderBackup* current();
  // Whether the standard store is being opened by `standardIn` on another thread now (a call
  // of `standard()` would wait for it).
  static bool opening();
  // Tests that start the application again and again in one process: the stores the standard
  // one replaced (kept alive for whoever still held one, their record threads ended) are
  // freed, their files let go. Only once nothing holds one any more.
  static void dropRetiredForTesting();

  // What a read of the store answers: the stored values, or why they could not be read now.
  // A read that failed is never an empty order: the order is still there, and nothing may be
  // put in its place (its caller says so to the user and changes nothing).
  class [[nodiscard]] Read {
   public:
    static Read of(nlohmann::json values) { return Read(std::move(values), {}); }
    static Read failed(std::string why) { return Read(nlohmann::json(), std::move(why)); }
    bool ok() const { return problem_.empty(); }
    // The values; asking a failed read for them throws `std::logic_error` (its caller did not
    // open it).
    const nlohmann::json& values() const&;
    nlohmann::json values() &&;
    // Why it could not be read, as a sentence for the user; empty when it was read.
    const std::string& problem() const { return problem_; }

   private:
    Read(nlohmann::json values, std::string problem) : values_(std::move(values)), problem_(std::move(problem)) {}
    nlohmann::json values_;
    std::string problem_;
  };
  // The stored values as one object of backup keys (empty when nothing is stored): what the
  // files hold with the changes still waiting for room applied, as a restart would read them
  // once they are written; or why the database could not be read. Linear in the backup's size.
  Read read();
  // Takes the stored cart up as the writer's own: the writer's cart is the stored one, just
  // read with `read()`, so no line is written, only the time of the take-up
  // ("backupDateTime"); returns the token for the line changes that follow (0 when no cart
  // is stored: the writer then attaches with its first save).
  Token resume();
  // Whether a cart is stored ("backupOrderListArray" present).
  bool hasLines();
  // Whether the stored cart is an incomplete order's: lines stored while the lines of their
  // order were still being read (`kLinesComing`). Never offered nor taken up; its lines are
  // kept for the user until their order is saved, another saved order is opened or a line is
  // entered in a new order (LoginClass::clearCrashBackup keeps them through every other
  // clearing).
  bool holdsIncompleteOrder();
  // What the back office may already hold of the stored order (BackOfficeHold.h), from the head
  // values, without reading the files: the one judgement of it every reader of the store takes.
  BackOfficeHold backOfficeHold();
  // Whether the stored order is one a save can go on from here: a cart of at least one line,
  // the customer it is for, and no back office other than the one in force (`kBackOffice`:
  // an order of another back office waits for it, `backOfficeChange`).
  bool loadable();
  // Whether stored values (`read()`'s, or the head values with `lines` lines stored) are an
  // order the selector offers while the back office `here` is in force: as `loadable`.
  static bool offerable(const nlohmann::json& values, std::size_t lines, const std::string& here);
  // One stored value other than the cart (null when absent), without reading the files.
  nlohmann::json headValue(const std::string& key);
  // "backupDateTime", when stored.
  std::optional<foundation::WallTime> savedAt();

  // The whole cart as "backupOrderListArray", with the keys of `head` set as `update` sets
  // them, in one record; returns the token for the line changes that follow. Linear in the
  // cart.
  Token attach(const nlohmann::json& lines, const nlohmann::json& head = nlohmann::json::object());
  // A cart encoded as the store keeps it (a compact JSON text a line), made on any thread
  // (`prepareCart`), so that a big cart's encoding need not hold the thread that attaches it:
  // `attach` with it then only writes the rows (the same as `attach` with the lines).
  struct PreparedCart {
    std::shared_ptr<const std::vector<std::string>> rows;
    std::size_t lines = 0;
  };
  static PreparedCart prepareCart(const nlohmann::json& lines);
  Token attach(const PreparedCart& cart, const nlohmann::json& head = nlohmann::json::object());
  // The whole cart as `attach` with the lines, from a cart the caller keeps and does not
  // change until the store lets go of it (the shared pointer's last copy here goes once its
  // rows are written): on the record thread when it is big (`kAsideLines`, `kAsideBytes`:
  // the caller's thread encodes at most that much of it).
  Token attach(std::shared_ptr<const nlohmann::json> lines, const nlohmann::json& head = nlohmann::json::object());
  // A cart whose text is this long or longer, or of this many lines or more, is written on
  // the record thread.
  static constexpr std::size_t kAsideBytes = 64 * 1024;
  static constexpr std::size_t kAsideLines = 128;
  // The write-ahead log is folded whole into the database file (and emptied) by the record
  // thread once it holds this much, whatever stream of changes keeps coming: what the log holds
  // once a change is written is at most this, unless a reader holds a snapshot of it then (the
  // fold never waits for one: the next fold empties it) (docs/architecture.md, "The order's
  // store"). The store's writers wait for the whole fold's copy, never refused by it.
  static constexpr std::size_t kLogBoundBytes = 4 * 1024 * 1024;
  // Tests: the bound of every store instead of `kLogBoundBytes` (0: that again).
  static void setLogBoundForTesting(std::size_t bytes);
  // Waits until every change so far is written, or kept after a failed write (tests,
  // benchmarks: what the database holds then no longer changes by itself).
  void settle();
  // The lines of the stored cart (0 without one), without reading the files.
  std::size_t lineCount() const;
  // Whether `token` is the attachment the stored cart follows.
  bool attached(Token token) const;
  // One change of the attached writer's order, as one step of a screen makes it (the grid's
  // merge, a turn of a join, a server's answer): lines put in, replaced or patched, taken out,
  // lines put after the last, and head values. The store takes lines only so, and writes a
  // change in one transaction whatever its size (`write`): no call writes one line of a step
  // on its own, so a process that dies leaves the order before the step or after it, never
  // between. Edits apply in the order they were made, each place as in the cart after the
  // edits before it; an edit whose place does not fit the cart changes nothing.
  class Change {
   public:
    Change& insert(std::size_t pos, nlohmann::json line);
    Change& replace(std::size_t pos, nlohmann::json line);
    // Sets the keys of `keys` on the line: a JSON merge patch (RFC 7396) of it.
    Change& patch(std::size_t pos, nlohmann::json keys);
    Change& erase(std::size_t pos);
    // Lines after the last one, from their rows made where the lines were (`prepareCart`).
    Change& append(const PreparedCart& lines);
    // Head values set as `update` sets them (a null value removes its key); never the cart.
    Change& set(const nlohmann::json& values);
    bool empty() const { return edits_.empty() && head_.empty(); }
    // Lines and head values dropped: an empty change.
    void clear();

   private:
    friend class OrderBackup;
    enum class Kind : std::uint8_t { Insert, Replace, Patch, Erase, Append };
    struct Edit {
      Kind kind;
      std::size_t pos = 0;
      nlohmann::json value;                                    // Insert, Replace: the line; Patch: the keys
      std::shared_ptr<const std::vector<std::string>> rows;    // Append: the lines' rows
    };
    std::vector<Edit> edits_;
    nlohmann::json head_ = nlohmann::json::object();
  };
  // Writes `change` in one transaction, when `token` is the attachment the stored cart follows;
  // with any other token nothing of it (its lines would land in another cart). A change of
  // `kAsideLines` lines or more (or `kAsideBytes` of lines put after the last) is encoded and
  // written on the record thread, in order behind what waits there.
  void write(Token token, Change change);
  // The mark that the stored cart is not the whole order yet: the lines of the order it names
  // (its number, or true) are still being read, and the stored lines are only those put in
  // meanwhile. Set with the head values of the cart; it goes in the transaction that brings
  // the lines read, and with the cart (a change that removes or replaces the cart takes the
  // mark out unless it sets it). A marked order is not `loadable()`.
  static constexpr const char* kLinesComing = "backupLinesComing";
  // The lines of such an order kept for the user while the order they belong to is opened
  // again by its number to enter them again, in place of its part: {"order": its number,
  // "lines": [...], "backOffice": the back office of that order}. A value of the head, so the
  // order opened again has the cart to itself; the clearing after a save, or at the start of
  // another order, removes it with the order; every other clearing (the order left) keeps it.
  static constexpr const char* kLinesToEnterAgain = "backupLinesToEnterAgain";
  // The back office the stored order is of ("<server address>:<port>" of the settings it was
  // entered with, `backOfficeInForce`), a head value of the order as its customer is; the
  // clearing takes it with the order. Earlier versions stored everything without it (an
  // unfinished order, an incomplete order's lines, the lines kept to enter again): all of it
  // is the back office's that was in force at this version's first start, as the earlier
  // version's settings left it, which that start records before anything can change them, in
  // the settings file and in a file of its own in the data folder, where it lasts when the
  // settings file cannot be written then (`noteBackOfficeAtLaunch`). The store's opening stamps
  // them so in one record, and so do the take-up of a kept folder that holds them and the move
  // of an order the settings file kept, whenever they come: never with the back office in force
  // later. Without that record (the settings named no server at that start), nothing is
  // stamped: such an order is of no known back office.
  static constexpr const char* kBackOffice = "backupBackOffice";
  // The back office OrvoMobile works with now: "<server address>:<port>" of the settings.
  static std::string backOfficeInForce();
  // At this version's first launch, before anything can change the settings, records the back
  // office in force then (empty when the settings name no server), as `kBackOffice` says, in
  // the settings file and in the data folder; a later launch writes it again only where it is
  // missing (the settings file that could not hold it then), never another one, and records
  // nothing while the data folder's copy cannot be read. Any thread.
  static void noteBackOfficeAtLaunch();
  // The back office `noteBackOfficeAtLaunch` recorded (the settings file's, else the data
  // folder's, else the one noted at this run's start where neither could keep it); empty when
  // none is known.
  static std::string backOfficeAtFirstStart();
  // Lines kept for the user and an unfinished order that wait for their back office while
  // OrvoMobile works with another (where an order of the same number, or the same customer, is
  // another order): [{"backOffice": theirs, "values": the keys they are stored under there, as
  // they were}], each set back in its place once OrvoMobile works with that back office again
  // and the place is free (app/orders/KeptLines.h). No clearing takes it.
  static constexpr const char* kLinesWaiting = "backupLinesWaiting";
  // Whether what waits for the back office in force comes back to its place (when that is
  // free) with a back office change: only where it is then offered or named, the order
  // selector's visit (`Yes`); every other road only sends away what is of another back office.
  enum class WaitingReturns : bool { No, Yes };
  // The change that makes the stored values `values` (as `read()` answers them) hold for the
  // back office `here`: the order (an unfinished one with its save guard, or an incomplete
  // one's lines) and the lines kept to enter again, when they name another back office, go to
  // wait for theirs (`kLinesWaiting`); with `back`, what waits for `here` comes back to its
  // place when that is free, an unfinished order as new as now ("backupDateTime": the time that
  // makes an old order go counts from its coming back). The keys to set, as `update` sets them;
  // empty when nothing moves. Every road that stores anything in the order's places passes it
  // first (a kept folder's take-up, an order opened by its number, an item list's first
  // change); the order selector's visit passes it with `back`, and nowhere else does anything
  // waiting come back: a waiting order is offered at the selector, never taken into another.
  static nlohmann::json backOfficeChange(const nlohmann::json& values, const std::string& here,
                                         WaitingReturns back);
  // The change that sets the stored order of `values` (an unfinished one, with its save guard)
  // aside to wait for its place (`kLinesWaiting`, under its back office, or `here` when it names
  // none), so that an order stored in its place never replaces it: it comes back, and is
  // offered, at the order selector's visit once the place is free. The keys to set, as `update`
  // sets them; empty when no order is stored.
  static nlohmann::json setAsideChange(const nlohmann::json& values, const std::string& here);
  // Whether stored values hold an order worth keeping for the user: one with a line, an
  // incomplete order's lines, or one whose insert may have been sent (its guard). A cart whose
  // every line was deleted is none: it neither waits, nor is set aside, nor taken up from a kept
  // folder, and nothing names it.
  static bool orderToKeep(const nlohmann::json& values);
  // The same rule, of a store's order: whether a cart is stored, its number of lines, its hold.
  // The one place the rule is written; every other judge of an order to keep calls it.
  static bool orderToKeep(bool cart, std::size_t lines, const BackOfficeHold& hold);
  // The cart of `first`'s lines followed by `then`'s (no line is encoded again).
  static PreparedCart joinCarts(const PreparedCart& first, const PreparedCart& then);
  // Sets the keys of `values` (a null value removes its key). Setting or removing
  // "backupOrderListArray" ends the attachment.
  void update(const nlohmann::json& values);
  void remove(std::initializer_list<const char*> keys);
  // Sets the keys of `values` as `update` does, but only once the change and every change
  // before it are on the disk (written and synchronised): true then. When they cannot be
  // written (a full disk, a folder that cannot be written) nothing changes, in memory or on
  // disk, and the answer is false.
  bool commit(const nlohmann::json& values);

  // Waits until every change so far is written and the write-ahead log is folded into the
  // database file (tests, benchmarks: the store's size on disk). A fold that another
  // connection holds up (SQLITE_BUSY) is tried again, for a bounded time. True when the log
  // is folded; false when a change could not be written or the fold could not be made.
  [[nodiscard]] bool flush();

  // Whether every change so far has reached the files.
  bool safeOnDisk() const;
  // The error (errno) of the last write that failed, 0 when none has; `kHeldBack` while
  // nothing is written for the whole run (the store's database can be neither read nor set
  // aside, or its folder cannot be made: `readProblem()` says which).
  int writeError() const;
  static constexpr int kHeldBack = -2;
  // What an errno of a failed write means for the user, as a phrase ("the device's storage is
  // full", ...).
  static std::string describeWriteError(int error);
  // What could not be read when the store opened, as a sentence for the user; empty when
  // everything was read. What could not be read is kept aside (see above).
  std::string readProblem() const;
  // Told (on the thread that made the change, or the writer thread, with the store's lock
  // held: post elsewhere, never call back into the store) whenever `safeOnDisk()` changes,
  // with `writeError()` as it is then.
  static void setSafetyObserver(std::function<void(OrderBackup& store, bool safe, int error)> observer);

  const std::filesystem::path& dir() const { return dir_; }

  // Tests: called before (`done` false) and after (`done` true) each change's transaction,
  // with the change's keys for an update, "lines" for a whole cart, and for a `Change` what it
  // does: "insert", "replace", "erase" or "append" when all its edits are of that one kind (a
  // patch is a "replace"), "join" for lines replaced and then lines taken out, "change"
  // otherwise (head values alone: their keys); and inside the transaction just before each
  // COMMIT (`done` false again), where a process that dies leaves the store as it was before
  // the change.
  static void setRecordHookForTesting(std::function<void(const nlohmann::json& keys, bool done)> hook);
  // The hook set by `setRecordHookForTesting` (empty when none): a kept folder's database
  // made at a start calls it just before its COMMIT too, with ["kept:<where from>"].
  static std::function<void(const nlohmann::json& keys, bool done)> recordHookForTesting();
  // Tests: called after each try of `flush()` to fold the log, with whether it was folded.
  static void setFoldHookForTesting(std::function<void(bool folded)> hook);
  // Tests: called by `standardIn` before it reads the files (a slow disk).
  static void setOpenHookForTesting(std::function<void()> hook);

  // The folder the database lives in, its file, and the name a set-aside folder takes
  // ("kept-<number>").
  static constexpr const char* kDbFolder = "db";
  static constexpr const char* kDbFile = "orders.sqlite";
  static constexpr const char* kKeptPrefix = "kept-";
  // The record of what was taken over (the earlier version's sources, the settings file's
  // order, kept orders taken up), in the store's folder beside `db`, so that setting the
  // database aside never takes it.
  static constexpr const char* kRecordFile = "taken.json";

 private:
  enum class OpKind { Update, Lines, Change };
  struct Op {
    std::uint64_t seq = 0;
    OpKind kind = OpKind::Update;
    nlohmann::json value;  // Update: the keys; Lines: the lines
    nlohmann::json head;   // Lines: head values set in the same transaction (an object or null)
    // Lines: the lines already encoded (`PreparedCart`), in place of `value`.
    std::shared_ptr<const std::vector<std::string>> rows;
    // Lines: the caller's cart, not yet encoded (the record thread encodes it).
    std::shared_ptr<const nlohmann::json> shared;
    // Change: the writer's change (shared, not copied, while it waits).
    std::shared_ptr<const Change> change;
    // Written on the record thread (a big cart, or a change that removes one: its rows'
    // deletion takes tens of milliseconds).
    bool aside = false;
  };

  void open();
  bool openCurrentLocked(std::vector<std::string>& told);
  // The database folder `folder` moved as it is to a new kept folder (`kept`), never over
  // anything; when it cannot be, the store is held (nothing is written while OrvoMobile runs)
  // and the answer says why.
  [[nodiscard]] std::optional<std::string> moveDbAsideLocked(const std::filesystem::path& folder,
                                                             std::filesystem::path& kept);
  // The record of what was taken over (`kRecordFile`) read, brought up to date with the
  // database's marks, and each mark a start ended before settling judged (see `record_`);
  // false when it cannot be read (nothing is taken over or offered at this start).
  bool settleRecordLocked(std::vector<std::string>& told, const std::vector<foundation::files::Entry>& entries);
  // Writes `record_` to its file; false when it could not be written.
  bool writeRecordLocked();
  // Removes the kept folder `folder` (a store set aside, or an order kept) whole, unless the
  // record's file may name its database (`namedOnDisk_`, or its id cannot be read while the
  // file names any): a store goes only after a written record no longer names it. False when
  // it stays (tried again at the next start).
  bool removeKeptLocked(const std::filesystem::path& folder);
  // Who may have made the pending mark `key` that holds an order back, for the sentence that
  // says so: "a store that was set aside and cannot be read now", or one that is gone since.
  std::string possiblyMadeBy(const std::string& key) const;
  // Marks of a change about to be written (a string value sets a mark, a null one removes
  // it), recorded in the file as under way, beside this store, before the change's
  // transaction. False when they cannot be (a write error or a full disk, the record was not
  // read, the store has no id): the change is not made, and nothing more is taken over while
  // the store is open (a mark the database alone held would go with it when it is set aside).
  // A store's folder that takes no new file takes no rename either (nothing is set aside from
  // it): the marks are then the transaction's alone (said on stderr), and true.
  [[nodiscard]] bool beginMarksLocked(const nlohmann::json& marks);
  // The marks of `beginMarksLocked` settled: made (`made`), or taken back.
  void endMarksLocked(const nlohmann::json& marks, bool made);
  // The marks known now: the record's (which holds the database's), a string each.
  std::map<std::string, std::string> marksLocked() const;
  // Whether the store holds an order kept for the user, as `orderToKeep` judges one: a new
  // order's cart without a line is none.
  bool holdsOrderToKeepLocked() const;
  // Writes the marks of `marks` (a null value removes one) in one transaction of their own,
  // then in the record; false when the transaction failed (nothing changed).
  bool writeMarksLocked(const nlohmann::json& marks);
  void importLegacyLocked(std::vector<std::string>& told, const std::vector<foundation::files::Entry>& entries);
  void offerKeptLocked(std::vector<std::string>& told);
  void importFromUserDefaultsLocked();
  // Stamps lines kept for the user that an earlier version stored without their back office
  // (see `kBackOffice`).
  void stampBackOfficeLocked();
  void submitLocked(Op op);
  // The read-back mark goes with the cart: a change that removes or replaces the cart takes
  // it out, unless it sets it.
  static void markGoesWithCart(Op& op);
  Token attachLocked(Op op, const nlohmann::json& head);
  void noteLocked(const Op& op);
  void noteValuesLocked(const nlohmann::json& changes);
  // Whether `op` is written on the record thread.
  static bool goesAside(const Op& op);
  // Whether `op` carries a whole cart, or a batch of lines put after the last one that goes
  // aside by itself (`goesAside`): the text the record thread makes of it is big.
  static bool carriesBigText(const Op& op);
  // Writes `op` in one transaction (dbMutex_ held); false when it failed (nothing changed;
  // `*error` the errno, or EIO when none is known).
  bool writeLocked(const Op& op, bool sync, int* error);
  // The key of a line that goes in before row `pos` (inside `writeLocked`'s transaction).
  // When its neighbours' keys leave none between them, the rows nearest it are spread out
  // over the keys around them, in the database and in `*spread` (a row and its new key, for
  // `ords_`, put there with the new key before the change's next edit); the window widens
  // until it has room, so the rows moved are a few around the place, not the cart.
  bool placeInsertedKey(std::size_t pos, std::int64_t* key, std::vector<std::pair<std::size_t, std::int64_t>>* spread,
                        DbError* error);
  void runRecords();
  static void apply(nlohmann::json& values, const Op& op);
  nlohmann::json hookKeys(const Op& op) const;
  void setSafeLocked(bool safe);
  void stopWriter();

  const std::filesystem::path dir_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, queueDone_;
  // Under mutex_: what the store holds, as its callers see it.
  std::uint64_t seq_ = 0;  // last change numbered
  std::size_t lineCount_ = 0;
  Token token_ = 0;
  bool hasLines_ = false;
  std::optional<foundation::WallTime> savedAt_;
  nlohmann::json heads_ = nlohmann::json::object();  // the stored values but the cart
  // Changes not yet in the database, in order: a big cart the record thread writes and what
  // waits behind it, or changes whose transaction failed and what came after them.
  std::deque<Op> pending_;
  bool failing_ = false;  // the front of `pending_` could not be written
  bool folding_ = false;  // a fold of the log is due or under way on the record thread (`settle`)
  bool retryDue_ = false; // a change came since the record thread last tried (`settle`)
  bool held_ = false;     // nothing is written: the database can be neither read nor set aside
  // The user defaults could not lose what was moved from them: not moved again this run.
  bool defaultsImportStopped_ = false;
  // What was moved from the user defaults (a print of the cart's values), as recorded in the
  // store in the transaction that moved it: the same order is never moved again, whether or
  // not the settings file could lose it.
  std::string defaultsCartTaken_;
  // A print of the settings file's order that a store which cannot be read now may have
  // taken: neither moved nor taken out of the settings file while that is not known.
  std::string defaultsCartPossibly_;
  // The record of what was taken over, as in its file: {"marks": {mark: value}, "pending":
  // {mark: {"value", "store", "was"}}, "lost": {"stores", "kept"}}. Every mark is the database's too, written in the
  // transaction of the change it marks; a change's marks are recorded here as pending
  // (with the id of the database written to) before that transaction, and as made after it.
  // A start judges what is pending by the database it names (this one, or one set aside
  // since): made when that database holds the mark, taken back when it does not, and left
  // pending ("possibly taken": not taken again, nothing removed) while it cannot be read.
  // A record that is absent or damaged (set aside) is read again from this database's marks
  // and those of the stores set aside; "lost" names the stores that could not be read then
  // and the kept folders there were: while one of those stores cannot be read, nothing is
  // taken over that it may say was (the settings file's order, those kept folders).
  nlohmann::json record_;
  // The record was read (or made again), and is written when asked: false when it could not
  // be read, or a write of it failed (nothing more is taken over while the store is open).
  bool recordKnown_ = false;
  std::string storeId_;       // the database's id ("store-id"), named by pending marks
  // The ids of the databases that the record's file may name now (its pending marks'): those
  // of the record as read, then of the last write that was made, with those of every write
  // since that failed (a failed write may have left either). No store of these is removed.
  std::set<std::string> namedOnDisk_;
  // The pending marks whose database is gone (neither this one nor a kept folder's): possibly
  // made, and never known, as the sentences about what they hold back say.
  std::set<std::string> pendingOfGone_;
  nlohmann::json heldValues_ = nlohmann::json::object();  // what the store holds while held
  bool stop_ = false;
  bool safe_ = true;
  int writeError_ = 0;
  std::string readProblem_;
  // The connection changes are written with, the keys of the cart's rows in order, and the
  // last change the database holds: under dbMutex_ (taken after mutex_, or alone by the
  // record thread, which never waits for mutex_ while it holds it).
  std::mutex dbMutex_;
  std::unique_ptr<BackupDb> db_;
  BackupRowKeys ords_;
  std::uint64_t dbSeq_ = 0;
  // A second connection for `read()`, which reads the last committed state while the
  // record thread writes (under readerMutex_, without mutex_); opened again by a read when
  // it could not be opened.
  std::mutex readerMutex_;
  std::unique_ptr<BackupDb> reader_;
  // The record thread's own, for folding the log into the database file; a fold (the record
  // thread's, `flush`'s) holds foldMutex_, so that the two never meet in SQLite.
  std::unique_ptr<BackupDb> checkpointer_;
  std::mutex foldMutex_;
  std::thread recorder_;
  std::uint64_t endStop_ = 0;  // the record thread stopped at the program's end
};

}  // namespace orvo
