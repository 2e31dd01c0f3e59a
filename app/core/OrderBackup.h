#pragma once
// The backup of the unfinished order (the cart of the item list and the order head values
// it depends on), kept in a folder of its own so that a change of one line costs the same
// whatever the size of the order. Its values are the user-defaults keys the backup always
// had ("backupOrderListArray", "backupEditedPriceArray", "backupCustomerId", ...), with the
// same value forms; a backup that an earlier version left in the user defaults is read from
// there (and moved here) while this store holds no cart.
//
// On disk: `backup.json`, a snapshot {"format": 2, "sequence": N, "values": {...}}, written
// atomically (temporary file, fsync, rename), and journals `journal-<generation>.jsonl`, one
// record per line per change, each change numbered. A record is `#v2 <length> <crc32> <json>`:
// it says its format, and its length and check let a reader tell a damaged record from a
// whole one. Earlier forms are still read: `#<length> <crc32> <json>` (format 1, as is a
// snapshot without "format") and bare JSON lines. Every change is appended to the
// journal on the caller's thread before the call returns, so nothing is lost when the
// process dies right after it; the snapshot is rewritten off the caller's thread, on the
// store's writer thread, once the journal has grown past the snapshot's own size (so the
// writing stays linear in the number of changes), and the journals it covers are deleted.
// The store keeps no copy of the cart: the writer reads a new snapshot from the files it
// replaces, so an open order is held once, by the item list. The folder has one owner (the
// application holds the data folder's lock), so the files and the changes this store keeps
// waiting for room are together the whole state: `values()` reads both.
//
// A journal write that fails (a full disk, a file-size limit) is taken back (the file cut
// to where the record began, or, when even that fails, a new journal started so the
// partial record stays a cut-short tail), the change is kept in memory, `safeOnDisk()`
// turns false and the safety observer is told; the kept changes are written, in order,
// before the next change and by the writer thread every second until they are on disk (a
// snapshot that covers them settles them too), and the observer is told again.
//
// Reading takes the snapshot and replays the journals' later records. A record that
// cannot be read (damaged, or nested deeper than `kMaxDepth`) costs only itself: the replay
// goes on with the next one, and a line change after it that no longer fits by position
// finds its line by barcode. A journal holding such a record is copied aside
// (`<journal>.damaged`, kept for good) when the store opens, and folded into a new snapshot
// then, so that the loss is reported once: a snapshot says which journals it covers
// ("covers": the first generation it does not), and a covered journal that a process
// ending mid-fold left behind is not read again. A snapshot that cannot be parsed is moved
// aside (".corrupt", ".corrupt-2", ...). Either way `readProblem()` says so, counting the
// changes lost by the gaps in the numbering of the records that could be read.
//
// A file that cannot be opened or read at all (no right to it, a read error, another user's
// file) costs no other order: the store sets it aside at once (renamed into a group folder
// "aside-<number>", with copies of the files read beside it; OrderBackupAside.cpp) and reads
// the rest exactly as if it had never been there: the orders begun after it are offered and
// snapshots go on. `readProblem()` names the file, why, and where it is kept. At each opening
// the groups are read again; one that can be read is offered on its own, once, when the
// store holds no other order (its record says from which group, and the group goes), never
// merged with another order. A journal that can no longer be read while the store is open
// is not deleted or covered (no more snapshots until the next start sets it aside). When a
// file can be neither read nor set aside (the folder may not be changed, the disk is full or
// failing), nothing is written while the store is open: no change may lie over that file's
// order, as it would once the file can be read. Every change is then kept in memory only,
// `safeOnDisk()` turns false with `writeError()` `kHeldBack`, nothing is offered, and
// `readProblem()` says so and what to do. Journals
// of the previous version begin, when they were written while files could not be read,
// with a record naming those files: such files are set aside as if they could not be read.
// A snapshot an earlier version moved aside as "backup.json.unreadable" is set aside so too.
//
// The order's save guard lives here too, beside the cart it guards: "OrderProcessingFlag"
// (an insert was sent and its outcome is not known), "OrderProcessingInsert" (the values
// that insert sent) and "backupOrderNumber" (the number the server gave), so that one record
// settles the guard and the number together, and the clearing removes them with the cart.
// A guard that an earlier version kept in the user defaults is moved here.
//
// A writer (the item list) attaches with its whole cart once (`attach`), in the same record
// as the order head values that go with it (so no start of an order is stored without its
// customer), and then sends line changes by position (or many lines put after the last in
// one "append" record, which versions before it do not read); the attachment ends when the cart is
// removed (clearing), so a writer whose backup was cleared attaches again with its next full
// save.
//
// A whole cart of many lines (`attach` or `appendLines` past `kAsideBytes` of text, or a
// shared cart of `kAsideLines` lines or more) is encoded and written on the store's record
// thread, so that the caller's thread does not wait for megabytes of text and disk; it is
// numbered, counted and read back (`values()`) at once. The changes that follow it wait in
// memory behind it, in order, and the record thread writes them after it; so a process that
// dies in the moment a big cart is being written loses that cart and the changes behind it,
// as it would lose a change a moment before it was made. A shared cart is let go of as soon
// as its text is made (the caller may then change it again).
//
// Most changes may wait in memory for room (above); a change that something outside the
// device will act on (the save's guard, before an order goes to the server) is written with
// `commit`, which either puts it on the disk before it returns or makes no change at all
// (after the changes waiting behind a big cart, which it waits for).
//
// Thread-safe; `standard()` is the store of `Paths::dataDir()/OrderBackup`, made again when
// that folder changes (tests give every test its own folder).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"

namespace orvo {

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
  // Reads the standard store again from its files, as a new start of the application would.
  static void resetStandard();
  // The standard store as last opened (nullptr before), without looking its folder up: for a
  // writer that holds a store, to ask cheaply, change by change, whether it still is the one.
  static OrderBackup* current();
  // Whether the standard store is being opened by `standardIn` on another thread now (a call
  // of `standard()` would wait for it).
  static bool opening();

  // The stored values as one object of backup keys (empty when nothing is stored): what the
  // files hold with the changes still waiting for room applied, as a restart would read them
  // once they are written. Linear in the backup's size.
  nlohmann::json values();
  // Takes the stored cart up as the writer's own: the writer's cart is the stored one, just
  // read with `values()`, so nothing is written; returns the token for the line changes that
  // follow (0 when no cart is stored: the writer then attaches with its first save).
  Token resume();
  // Whether a cart is stored ("backupOrderListArray" present).
  bool hasLines();
  // Whether the stored order is one a save can go on from: a cart of at least one line and
  // the customer it is for.
  bool loadable();
  // One stored value other than the cart (null when absent), without reading the files.
  nlohmann::json headValue(const std::string& key);
  // "backupDateTime", when stored.
  std::optional<foundation::WallTime> savedAt();

  // The whole cart as "backupOrderListArray", with the keys of `head` set as `update` sets
  // them, in one record; returns the token for the line changes that follow. Linear in the
  // cart.
  Token attach(const nlohmann::json& lines, const nlohmann::json& head = nlohmann::json::object());
  // A cart encoded as its record carries it, made on any thread (`prepareCart`), so that a big
  // cart's encoding need not hold the thread that attaches it: `attach` with it then only
  // writes the text (the same record as `attach` with the lines).
  struct PreparedCart {
    std::shared_ptr<const std::string> text;  // the lines' compact JSON
    std::size_t lines = 0;
  };
  static PreparedCart prepareCart(const nlohmann::json& lines);
  Token attach(const PreparedCart& cart, const nlohmann::json& head = nlohmann::json::object());
  // The whole cart as `attach` with the lines, from a cart the caller keeps and does not
  // change until the store lets go of it (the shared pointer's last copy here goes once its
  // text is made): a big one is encoded on the record thread (see above).
  Token attach(std::shared_ptr<const nlohmann::json> lines, const nlohmann::json& head = nlohmann::json::object());
  // A cart whose text is this long or longer, or a shared cart of this many lines or more, is
  // written on the record thread.
  static constexpr std::size_t kAsideBytes = 64 * 1024;
  static constexpr std::size_t kAsideLines = 128;
  // Waits until every change so far is in the journal, or kept after a failed write, and the
  // writer thread has finished the snapshot it has under way or due (tests, benchmarks: what
  // the folder holds then no longer changes by itself).
  void settle();
  // The lines of the stored cart (0 without one), without reading the files.
  std::size_t lineCount() const;
  // Whether `token` is the attachment the stored cart follows.
  bool attached(Token token) const;
  // Line changes of an attached writer (ignored with any other token); positions as in the
  // writer's cart before the change.
  void insertLine(Token token, std::size_t pos, const nlohmann::json& line);
  void replaceLine(Token token, std::size_t pos, const nlohmann::json& line);
  void eraseLine(Token token, std::size_t pos);
  // Lines put after the attached cart's last one, in one record ("append"), as `insertLine`
  // at the end would one by one; the text is made where the lines were (`prepareCart`).
  void appendLines(Token token, const PreparedCart& lines);
  // The cart of `first`'s lines followed by `then`'s, from their texts (no line is encoded
  // again).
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

  // Waits until the writer thread has put every change so far into the snapshot.
  void flush();

  // Whether every change so far has reached the files.
  bool safeOnDisk() const;
  // The error (errno) of the last write that failed, 0 when none has; `kHeldBack` while
  // nothing is written because a file can be neither read nor set aside.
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

  // Tests: called while the snapshot's temporary file is written, after each part, with
  // the bytes written so far and the total.
  static void setSnapshotHookForTesting(std::function<void(std::size_t written, std::size_t total)> hook);
  // Tests: called once a new snapshot has its name and after each journal it covers has
  // gone, with the store's lock held (never call into the store from it).
  static void setSnapshotPlacedHookForTesting(std::function<void()> hook);
  // Tests: called before (`done` false) and after (`done` true) each journal record is
  // written, with the change's keys for an update ("lines", "insert", ... otherwise).
  static void setRecordHookForTesting(std::function<void(const nlohmann::json& keys, bool done)> hook);
  // Tests: called by `standardIn` before it reads the files (a slow disk).
  static void setOpenHookForTesting(std::function<void()> hook);

 private:
  enum class OpKind { Update, Lines, Insert, Replace, Erase, Append };
  struct Op {
    std::uint64_t seq = 0;
    OpKind kind = OpKind::Update;
    std::size_t pos = 0;
    nlohmann::json value;
    nlohmann::json head;  // with Lines: head values set in the same record (an object or null)
    // With Lines and Append: the lines already encoded (`PreparedCart`), in place of `value`.
    std::shared_ptr<const std::string> valueText;
    std::size_t valueLines = 0;
    // With Lines: the caller's cart, not yet encoded (the record thread makes `valueText`).
    std::shared_ptr<const nlohmann::json> valueShared;
    // With Update: the set-aside group whose order this change takes up ("from").
    std::string from;
  };
  // A record waiting for the record thread: encoded already (`bytes`), or a big cart's op
  // that the record thread encodes.
  struct Queued {
    std::uint64_t seq = 0;
    Op op;
    std::string bytes;
  };

  void load();
  void importFromUserDefaultsLocked();
  void appendLocked(Op op);
  // Appends `op` as a whole cart (with the head values of `head`) and hands out a new token.
  Token attachLocked(Op op, const nlohmann::json& head);
  void openJournalLocked();
  void noteLocked(const Op& op);
  static void apply(nlohmann::json& values, const Op& op, bool drifted = false);
  // Whether `op` is written on the record thread.
  static bool goesAside(const Op& op);
  void runRecords();
  // Writes the first queued record outside the lock; false when it is not to be written now.
  bool writeQueuedFront(std::unique_lock<std::mutex>& lock);
  static nlohmann::json record(const Op& op);
  static std::optional<Op> opOfRecord(const nlohmann::json& record);
  static void applyValues(nlohmann::json& values, const nlohmann::json& changes);
  static nlohmann::json linesOf(const Op& op);
  void noteValuesLocked(const nlohmann::json& changes);
  nlohmann::json hookKeys(const Op& op) const;
  void run();
  bool writeSnapshot(nlohmann::json values, std::uint64_t seq, std::uint64_t coveredBelow);
  std::filesystem::path journalPath(std::uint64_t generation) const;
  struct ReadReport {
    std::vector<std::filesystem::path> damagedJournals;
    std::size_t damagedRecords = 0;
    bool snapshotSetAside = false;
    std::uint64_t covers = 0;   // the snapshot's first generation not covered
    bool claimApplied = false;  // the claim of a set-aside order decided what was read
    // Files that could not be opened or read (or belong to another user), with the reason.
    std::vector<std::pair<std::filesystem::path, std::string>> unreadable;
    // Files read that an earlier version's journal names as unreadable when it began: what
    // came after them was done without them.
    std::vector<std::filesystem::path> named;
    // The first journal of those, and the number of its naming record: where the changes
    // made without them begin.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> branch;  // (generation, change)
    // After the last of those files, the first change that replaced the cart (or cleared
    // it): where the orders after them begin.
    std::optional<std::uint64_t> boundary;
    // Set-aside groups whose orders changes took up.
    std::vector<std::string> taken;
  };
  struct ReadScope {
    // Changes up to this number belong to a set-aside order: not read, unless the snapshot
    // was written with this claim or after it.
    std::optional<std::uint64_t> claim;
    std::uint64_t through = UINT64_MAX;  // changes after this number are not read
    std::uint64_t belowGeneration = UINT64_MAX;
    bool setAsideBad = true;  // a snapshot that cannot be parsed is renamed aside
  };
  static nlohmann::json readFolder(const std::filesystem::path& dir, const ReadScope& scope, std::uint64_t* lastSeq,
                                   std::uint64_t* snapshotSeq, ReadReport* report);
  nlohmann::json readLocked(std::uint64_t* lastSeq, std::uint64_t* snapshotSeq, ReadReport* report,
                            std::uint64_t belowGeneration = UINT64_MAX) const;
  // Set-aside orders (OrderBackupAside.cpp).
  struct AsideGroup {
    std::filesystem::path dir;
    std::optional<std::uint64_t> cut;    // the claim on this folder's changes
    std::uint64_t through = UINT64_MAX;  // the group's own changes end here
    std::vector<std::pair<std::string, std::string>> held;  // (name it had here, name in the group)
  };
  static std::vector<AsideGroup> asideGroups(const std::filesystem::path& dir);
  void finishAsideLocked();
  void takeLegacyAsideLocked();
  std::filesystem::path setAsideLocked(const ReadReport& report, std::uint64_t cut, std::uint64_t through,
                                       std::uint64_t copiesBelow, std::string* failure);
  std::filesystem::path makeGroupLocked(const std::vector<std::pair<std::filesystem::path, std::string>>& moves,
                                        const std::vector<std::filesystem::path>& copies,
                                        std::optional<std::uint64_t> cut, std::uint64_t through,
                                        std::string* failure);
  void offerSetAside();
  nlohmann::json stateLocked() const;
  bool writeRecordLocked(const std::string& bytes, bool sync = false);
  void flushUnwrittenLocked();
  void setSafeLocked(bool safe);
  static std::string encodeRecord(const Op& op);
  static std::optional<Op> decodeRecord(std::string_view line);
  void stopWriter();

  const std::filesystem::path dir_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, done_;
  // Caller side, under mutex_.
  std::uint64_t seq_ = 0;          // last change numbered
  std::uint64_t snapshotSeq_ = 0;  // last change in the snapshot
  std::uint64_t attemptedSeq_ = 0; // last change a snapshot was tried for
  std::uint64_t flushWanted_ = 0;  // a snapshot up to this change is asked for
  std::uint64_t snapshotsTried_ = 0;
  bool snapshotUnderWay_ = false;  // the writer thread has taken up a snapshot
  std::uint64_t generation_ = 0;   // journal being appended
  int journalFd_ = -1;
  bool journalNamed_ = false;      // the open journal's name is known to be on disk
  bool foldWanted_ = false;        // damaged journals found at opening are to be folded
  bool held_ = false;              // files that could not be read (nor set aside): no snapshot
  bool setAsideFailed_ = false;    // such a file found at opening: nothing is offered or written
  // The highest claim of a set-aside order on this folder's changes, and whether the
  // snapshot already holds it (then the claim changes nothing).
  std::optional<std::uint64_t> claimCut_;
  bool claimSettled_ = true;
  std::size_t lineCount_ = 0;      // lines of the stored cart
  std::size_t journalBytes_ = 0;   // in journals not yet covered by a snapshot
  std::size_t snapshotBytes_ = 0;
  Token token_ = 0;
  bool hasLines_ = false;
  std::optional<foundation::WallTime> savedAt_;
  nlohmann::json heads_ = nlohmann::json::object();  // the stored values but the cart
  bool stop_ = false;
  // Records whose journal write failed, in order, with their change numbers.
  std::vector<std::pair<std::uint64_t, std::string>> unwritten_;
  // Records for the record thread, in order (a big cart first); written before any later one.
  std::deque<Queued> queued_;
  std::condition_variable queueWake_, queueDone_;
  bool safe_ = true;
  std::string readProblem_;
  std::vector<std::filesystem::path> damagedJournals_;  // found so when the store opened
  int writeError_ = 0;
  std::thread writer_;
  std::thread recorder_;
};

}  // namespace orvo
