#include "app/core/OrderBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "app/core/BackOfficeHold.h"
#include "app/core/OrderBackupDb.h"
#include "app/core/OrderBackupFiles.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/ProgramThreads.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Memory.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

namespace orvo {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace backup_files;

namespace {

// The record thread folds the write-ahead log into the database file once it holds this many
// pages (about 2 MB), without holding up the writers; the log starts over only when nothing
// is written meanwhile. Past `kLogBoundBytes` it folds all of it and empties the log, the
// writers waiting for the rest of the fold (docs/architecture.md, "The order's store").
constexpr int kCheckpointFrames = 512;
std::atomic<std::size_t> gLogBoundForTesting{0};

std::uint64_t logBound() {
  const std::size_t testing = gLogBoundForTesting.load();
  return testing ? testing : OrderBackup::kLogBoundBytes;
}

// Whether the log `db` wrote is due a fold.
bool foldDue(const BackupDb& db) { return db.logFrames() >= kCheckpointFrames || db.logBytes() >= logBound(); }
// Kept changes are tried again this often while their writes fail.
constexpr auto kRetryEvery = std::chrono::seconds(1);

std::mutex gHookMutex;
std::function<void(const json&, bool)>& recordHook() {
  static auto* hook = new std::function<void(const json&, bool)>();
  return *hook;
}
std::function<void(bool)>& foldHook() {
  static auto* hook = new std::function<void(bool)>();
  return *hook;
}
std::function<void(OrderBackup&, bool, int)>& safetyObserver() {
  static auto* observer = new std::function<void(OrderBackup&, bool, int)>();
  return *observer;
}

std::mutex gStandardMutex;

// Kept reachable for the life of the process, like the user defaults: callers on other
// threads may still be inside an old store when the folder changes.
OrderBackup*& currentStore() {
  static auto* current = new OrderBackup*(nullptr);
  return *current;
}

// `currentStore()` for reading without the lock (`OrderBackup::current`).
std::atomic<OrderBackup*> gCurrentStore{nullptr};
std::atomic<bool> gOpening{false};
std::function<void()>& openHook() {
  static auto* hook = new std::function<void()>();
  return *hook;
}

std::vector<OrderBackup*>& retiredStores() {
  static auto* retired = new std::vector<OrderBackup*>();
  return *retired;
}

void retire(OrderBackup* store) {
  if (store) retiredStores().push_back(store);
}

}  // namespace

void OrderBackup::setLogBoundForTesting(std::size_t bytes) { gLogBoundForTesting = bytes; }

void OrderBackup::setRecordHookForTesting(std::function<void(const json&, bool)> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  recordHook() = std::move(hook);
}

std::function<void(const json&, bool)> OrderBackup::recordHookForTesting() {
  std::lock_guard<std::mutex> lock(gHookMutex);
  return recordHook();
}

void OrderBackup::setFoldHookForTesting(std::function<void(bool)> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  foldHook() = std::move(hook);
}

void OrderBackup::setSafetyObserver(std::function<void(OrderBackup&, bool, int)> observer) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  safetyObserver() = std::move(observer);
}

OrderBackup& OrderBackup::standard() {
  std::lock_guard<std::mutex> lock(gStandardMutex);
  OrderBackup*& current = currentStore();
  const fs::path dir = foundation::Paths::dataDir() / "OrderBackup";
  if (!current || current->dir() != dir) {
    if (current) current->stopWriter();
    retire(current);
    current = new OrderBackup(dir);
    gCurrentStore = current;
  }
  return *current;
}

OrderBackup* OrderBackup::standardIn(const fs::path& dir) {
  std::lock_guard<std::mutex> lock(gStandardMutex);
  OrderBackup*& current = currentStore();
  if (foundation::Paths::dataDir() / "OrderBackup" != dir) return nullptr;
  if (!current || current->dir() != dir) {
    if (current) current->stopWriter();
    retire(current);
    gOpening = true;
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> hookLock(gHookMutex);
      hook = openHook();
    }
    if (hook) hook();
    current = new OrderBackup(dir);
    gOpening = false;
    gCurrentStore = current;
  }
  return current;
}

void OrderBackup::resetStandard() {
  std::lock_guard<std::mutex> lock(gStandardMutex);
  OrderBackup*& current = currentStore();
  if (!current) return;
  const fs::path dir = foundation::Paths::dataDir() / "OrderBackup";
  current->stopWriter();
  retire(current);
  current = new OrderBackup(dir);
  gCurrentStore = current;
}

OrderBackup* OrderBackup::current() { return gCurrentStore.load(); }

void OrderBackup::dropRetiredForTesting() {
  std::vector<OrderBackup*> retired;
  {
    std::lock_guard<std::mutex> lock(gStandardMutex);
    retired.swap(retiredStores());
  }
  for (OrderBackup* store : retired) delete store;
}

bool OrderBackup::opening() { return gOpening.load(); }

void OrderBackup::setOpenHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  openHook() = std::move(hook);
}

OrderBackup::OrderBackup(fs::path dir) : dir_(std::move(dir)) {
  open();
  if (!readProblem_.empty()) std::fprintf(stderr, "OrderBackup: %s (%s)\n", readProblem_.c_str(), dir_.c_str());
  recorder_ = foundation::startProgramThread([this] { runRecords(); });
  // The standard stores live on: their record threads end (writing what waits) with the
  // program's other threads.
  endStop_ = foundation::ProgramThreads::atEnd([this] { stopWriter(); });
}

OrderBackup::~OrderBackup() {
  foundation::ProgramThreads::cancel(endStop_);
  stopWriter();
}

void OrderBackup::stopWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  queueDone_.notify_all();
  // The record thread writes what waits for it before it ends.
  if (recorder_.joinable()) recorder_.join();
}

// ----- Reading

void OrderBackup::noteLocked(const Op& op) {
  switch (op.kind) {
    case OpKind::Update:
      noteValuesLocked(op.value);
      break;
    case OpKind::Lines:
      hasLines_ = true;
      lineCount_ = op.shared ? op.shared->size() : op.rows ? op.rows->size() : op.value.size();
      noteValuesLocked(op.head);
      break;
    case OpKind::Change:
      // As `writeLocked` makes them: an edit whose place does not fit changes nothing.
      for (const auto& edit : op.change->edits_) switch (edit.kind) {
          case Change::Kind::Insert:
            if (edit.pos <= lineCount_) ++lineCount_;
            break;
          case Change::Kind::Erase:
            if (edit.pos < lineCount_) --lineCount_;
            break;
          case Change::Kind::Append:
            lineCount_ += edit.rows ? edit.rows->size() : 0;
            break;
          case Change::Kind::Replace:
          case Change::Kind::Patch:
            break;
        }
      noteValuesLocked(op.change->head_);
      break;
  }
}

void OrderBackup::noteValuesLocked(const json& changes) {
  if (!changes.is_object()) return;
  for (const auto& [key, v] : changes.items()) {
    if (key == defaults::backupOrderListArray) {
      hasLines_ = !v.is_null();
      lineCount_ = v.is_array() ? v.size() : 0;
      token_ = 0;
      continue;
    }
    if (v.is_null())
      heads_.erase(key);
    else
      heads_[key] = v;
    if (key == defaults::backupDateTime)
      savedAt_ = v.is_string() ? foundation::toWallTime(foundation::parseIsoDate(v.get<std::string>())) : std::nullopt;
  }
}

// The lines of a whole-cart or append change, wherever the change carries them.
static json linesOf(const std::shared_ptr<const json>& shared, const std::shared_ptr<const std::vector<std::string>>& rows,
                    const json& value) {
  if (shared) return *shared;
  if (rows) {
    json lines = json::array();
    for (const auto& text : *rows) {
      auto line = foundation::parseJson(text, nullptr, OrderBackup::kMaxDepth);
      lines.push_back(line ? std::move(*line) : json());
    }
    return lines;
  }
  return value.is_array() ? value : json::array();
}

// Applies one change to values held in memory (a change waiting to be written, or every
// change while the store is held). A line change that does not fit the cart changes nothing.
void OrderBackup::apply(json& values, const Op& op) {
  if (op.kind == OpKind::Update) {
    BackupDb::applyValues(values, op.value);
    return;
  }
  if (op.kind == OpKind::Lines) {
    values[defaults::backupOrderListArray] = linesOf(op.shared, op.rows, op.value);
    BackupDb::applyValues(values, op.head);
    return;
  }
  auto it = values.find(defaults::backupOrderListArray);
  if (it != values.end() && it->is_array()) {
    json& lines = *it;
    for (const auto& edit : op.change->edits_) switch (edit.kind) {
        case Change::Kind::Insert:
          if (edit.pos <= lines.size()) lines.insert(lines.begin() + std::ptrdiff_t(edit.pos), edit.value);
          break;
        case Change::Kind::Replace:
          if (edit.pos < lines.size()) lines[edit.pos] = edit.value;
          break;
        case Change::Kind::Patch:
          if (edit.pos < lines.size()) lines[edit.pos].merge_patch(edit.value);
          break;
        case Change::Kind::Erase:
          if (edit.pos < lines.size()) lines.erase(lines.begin() + std::ptrdiff_t(edit.pos));
          break;
        case Change::Kind::Append:
          for (auto& line : linesOf(nullptr, edit.rows, json())) lines.push_back(std::move(line));
          break;
      }
  }
  BackupDb::applyValues(values, op.change->head_);
}

const json& OrderBackup::Read::values() const& {
  if (!ok()) throw std::logic_error("the order's store could not be read: " + problem_);
  return values_;
}

json OrderBackup::Read::values() && {
  if (!ok()) throw std::logic_error("the order's store could not be read: " + problem_);
  return std::move(values_);
}

// The database's last committed state with the changes still waiting applied: the database
// is this store's alone (the data folder's lock), so together they are what the store holds.
// Read without the store's lock (a big order takes its time to read and parse; the main
// thread's calls go on meanwhile): the waiting changes are taken first, and those the read
// finds in the database already are not applied again. A database that cannot be read now
// answers why: what the store knows without its lines is not the order.
OrderBackup::Read OrderBackup::read() {
  std::vector<Op> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    importFromUserDefaultsLocked();
    // Without a cart the store's values are the head values it keeps.
    if (!hasLines_) return Read::of(heads_);
    if (held_) return Read::of(heldValues_);
    waiting.assign(pending_.begin(), pending_.end());  // a big cart is shared, not copied
  }
  std::lock_guard<std::mutex> readerLock(readerMutex_);
  BackupDb::State state;
  json values = json::object();
  DbError error;
  // A reader that could not be opened with the store is tried again here.
  if (!reader_) reader_ = BackupDb::open(dir_ / kDbFolder / kDbFile, BackupDb::Mode::Open, /*check=*/false, &error);
  const bool read = reader_ && reader_->read(&state, true, &error) && BackupDb::valuesOf(state, &values, &error);
  if (reader_) reader_->releaseMemory();
  if (!read) {
    std::fprintf(stderr, "OrderBackup: reading %s failed (%s)\n", dir_.c_str(), error.phrase().c_str());
    return Read::failed("The saved order in " + (dir_ / kDbFolder).string() + " could not be read now (" +
                        error.phrase() + "). It is kept on the device as it is; nothing was changed.");
  }
  const std::uint64_t seq = state.seq;
  state = BackupDb::State{};
  for (const auto& op : waiting)
    if (op.seq > seq) apply(values, op);
  return Read::of(std::move(values));
}

OrderBackup::Token OrderBackup::resume() {
  static std::atomic<Token> next{0};
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hasLines_) return 0;
  // Taken up, the order is as new as now: the time that makes an old order go counts from
  // here (a take-up interrupted soon after is offered again, not dropped as too old).
  Op op;
  op.kind = OpKind::Update;
  op.value = json{{defaults::backupDateTime, foundation::isoDate(foundation::Clock::current().wallNow())}};
  submitLocked(std::move(op));
  token_ = (next += 1) | (Token(1) << 63);  // apart from `attach`'s tokens
  return token_;
}

bool OrderBackup::hasLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  importFromUserDefaultsLocked();
  return hasLines_;
}

bool OrderBackup::holdsIncompleteOrder() {
  // Asked without moving in what the user defaults keep: they never hold the mark (an earlier
  // version kept none), and a clearing that asks leaves them to its own write.
  std::lock_guard<std::mutex> lock(mutex_);
  return hasLines_ && BackOfficeHold::of(heads_).incomplete();
}

bool OrderBackup::holdsOrderToKeepLocked() const {
  return orderToKeep(hasLines_, hasLines_ ? lineCount_ : 0, BackOfficeHold::of(heads_));
}

BackOfficeHold OrderBackup::backOfficeHold() {
  std::lock_guard<std::mutex> lock(mutex_);
  importFromUserDefaultsLocked();
  return BackOfficeHold::of(heads_);
}

bool OrderBackup::loadable() {
  const std::string here = backOfficeInForce();
  std::lock_guard<std::mutex> lock(mutex_);
  importFromUserDefaultsLocked();
  // A database that could not be read nor set aside may hold the order: what is in memory
  // now is not it.
  if (held_) return false;
  return offerable(heads_, hasLines_ ? lineCount_ : 0, here);
}

bool OrderBackup::offerable(const json& values, std::size_t lines, const std::string& here) {
  if (lines == 0 || !values.is_object()) return false;
  // Part of an order whose other lines were still being read: not one a save can go on from.
  if (BackOfficeHold::of(values).incomplete()) return false;
  // Another back office's order: a save here would send it to the wrong one.
  if (const auto of = values.find(kBackOffice); of != values.end() && of->is_string() &&
                                                 !of->get<std::string>().empty() && *of != here)
    return false;
  auto customer = values.find(defaults::backupCustomerId);
  return customer != values.end() && customer->is_string() && !customer->get<std::string>().empty();
}

namespace {

// The back office stored values name; empty for what an earlier version stored and no start
// could stamp (see `OrderBackup::kBackOffice`): of no known back office, as before this version.
std::string backOfficeOf(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// Whether `of` names a back office other than `here`.
bool elsewhere(const std::string& of, const std::string& here) { return !of.empty() && of != here; }

}  // namespace

bool OrderBackup::orderToKeep(bool cart, std::size_t lines, const BackOfficeHold& hold) {
  // The guard alone holds the place: the back office may hold an order the device has no line of.
  return hold.saveUnderWay() || (cart && (lines > 0 || hold.incomplete()));
}

bool OrderBackup::orderToKeep(const json& values) {
  if (!values.is_object()) return false;
  const auto cart = values.find(defaults::backupOrderListArray);
  const bool stored = cart != values.end();
  return orderToKeep(stored, stored && cart->is_array() ? cart->size() : 0, BackOfficeHold::of(values));
}

namespace {

// The stored order of `values` with every value of it (its save guard, its mark of lines still
// coming, its back office), as it waits (`OrderBackup::kLinesWaiting`), its keys removed in
// `change`.
json orderValuesOf(const json& values, json& change) {
  json kept = json::object();
  const auto move = [&](const char* key) {
    if (const auto it = values.find(key); it != values.end()) {
      kept[key] = *it;
      change[key] = nullptr;
    }
  };
  for (const char* key : backup_files::kBackupKeys) move(key);
  for (const char* key : backup_files::kGuardKeys) move(key);
  move(OrderBackup::kLinesComing);
  move(OrderBackup::kBackOffice);
  return kept;
}

}  // namespace

json OrderBackup::setAsideChange(const json& values, const std::string& here) {
  json change = json::object();
  if (!values.is_object() || !orderToKeep(values)) return change;
  json waiting = values.value(kLinesWaiting, json::array());
  if (!waiting.is_array()) waiting = json::array();
  const auto of = values.find(kBackOffice);
  const std::string theirs = of != values.end() && of->is_string() && !of->get<std::string>().empty()
                                 ? of->get<std::string>()
                                 : here;
  waiting.push_back({{"backOffice", theirs}, {"values", orderValuesOf(values, change)}});
  change[kLinesWaiting] = std::move(waiting);
  return change;
}

json OrderBackup::backOfficeChange(const json& values, const std::string& here, WaitingReturns back) {
  json change = json::object();
  if (!values.is_object()) return change;
  json waiting = values.value(kLinesWaiting, json::array());
  if (!waiting.is_array()) waiting = json::array();
  const json none;
  const auto valueOf = [&](const char* key) -> const json& {
    const auto it = values.find(key);
    return it == values.end() ? none : *it;
  };
  const bool cart = values.contains(defaults::backupOrderListArray);
  bool cartFree = !cart && !BackOfficeHold::of(values).saveUnderWay();
  bool keptFree = valueOf(kLinesToEnterAgain).is_null();
  // Away: the order of another back office with every value of it (its save guard, its mark of
  // lines still coming), and the lines kept to enter again in an order of another one.
  if (const std::string of = backOfficeOf(valueOf(kBackOffice)); orderToKeep(values) && elsewhere(of, here)) {
    waiting.push_back({{"backOffice", of}, {"values", orderValuesOf(values, change)}});
    cartFree = true;
  }
  if (const json& kept = valueOf(kLinesToEnterAgain); kept.is_object())
    if (const std::string of = backOfficeOf(kept.value("backOffice", json())); elsewhere(of, here)) {
      waiting.push_back({{"backOffice", of}, {"values", {{kLinesToEnterAgain, kept}}}});
      change[kLinesToEnterAgain] = nullptr;
      keptFree = true;
    }
  // Back: what waits for this back office, where its place is free.
  json still = json::array();
  bool returned = false;
  for (auto& entry : waiting) {
    const json entryValues = entry.is_object() ? entry.value("values", json()) : json();
    if (back == WaitingReturns::Yes && entryValues.is_object() &&
        backOfficeOf(entry.value("backOffice", json())) == here) {
      const bool keptLines = entryValues.contains(kLinesToEnterAgain);
      if (keptLines ? keptFree : cartFree) {
        for (const auto& [key, v] : entryValues.items()) change[key] = v;
        // An unfinished order is offered again from now on, as a kept folder's is.
        if (!keptLines && !BackOfficeHold::of(entryValues).incomplete())
          change[defaults::backupDateTime] = foundation::isoDate(foundation::Clock::current().wallNow());
        (keptLines ? keptFree : cartFree) = false;
        returned = true;
        continue;
      }
    }
    still.push_back(std::move(entry));
  }
  if (change.empty() && !returned) return change;
  change[kLinesWaiting] = still.empty() ? json() : std::move(still);
  return change;
}

json OrderBackup::headValue(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  importFromUserDefaultsLocked();
  auto it = heads_.find(key);
  return it == heads_.end() ? json() : *it;
}

std::optional<foundation::WallTime> OrderBackup::savedAt() {
  std::lock_guard<std::mutex> lock(mutex_);
  importFromUserDefaultsLocked();
  return savedAt_;
}

std::size_t OrderBackup::lineCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasLines_ ? lineCount_ : 0;
}

bool OrderBackup::attached(Token token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return token != 0 && token == token_;
}

// ----- Changes

bool OrderBackup::carriesBigText(const Op& op) {
  if (op.kind == OpKind::Lines) return op.aside;
  if (op.kind != OpKind::Change) return false;
  std::size_t lines = 0, bytes = 0;
  for (const auto& edit : op.change->edits_) {
    if (edit.kind != Change::Kind::Append || !edit.rows) continue;
    lines += edit.rows->size();
    for (const auto& text : *edit.rows) bytes += text.size();
  }
  return lines >= kAsideLines || bytes >= kAsideBytes;
}

bool OrderBackup::goesAside(const Op& op) {
  if (op.kind == OpKind::Change) {
    // Its lines, counted as the record thread would write them.
    std::size_t lines = 0, bytes = 0;
    for (const auto& edit : op.change->edits_) {
      if (edit.kind != Change::Kind::Append) {
        ++lines;
        continue;
      }
      if (!edit.rows) continue;
      lines += edit.rows->size();
      for (const auto& text : *edit.rows) bytes += text.size();
    }
    return lines >= kAsideLines || bytes >= kAsideBytes;
  }
  if (op.kind != OpKind::Lines) return false;
  if (op.shared) return true;
  if (op.rows) {
    if (op.rows->size() >= kAsideLines) return true;
    std::size_t bytes = 0;
    for (const auto& text : *op.rows) bytes += text.size();
    return bytes >= kAsideBytes;
  }
  return op.value.size() >= kAsideLines;
}

json OrderBackup::hookKeys(const Op& op) const {
  const auto keysOf = [](const json& values) {
    json keys = json::array();
    for (const auto& [key, v] : values.items()) keys.push_back(key);
    return keys;
  };
  switch (op.kind) {
    case OpKind::Update: return keysOf(op.value);
    case OpKind::Lines: return "lines";
    case OpKind::Change: {
      const auto& edits = op.change->edits_;
      if (edits.empty()) return keysOf(op.change->head_);
      const auto named = [](Change::Kind kind) {
        switch (kind) {
          case Change::Kind::Insert: return "insert";
          case Change::Kind::Replace:
          case Change::Kind::Patch: return "replace";
          case Change::Kind::Erase: return "erase";
          case Change::Kind::Append: return "append";
        }
        return "";
      };
      const std::string first = named(edits.front().kind);
      // Lines replaced, then lines taken out: the shape of a join.
      const auto firstErase = std::find_if(edits.begin(), edits.end(),
                                           [](const Change::Edit& e) { return e.kind == Change::Kind::Erase; });
      const bool replacedThenErased =
          std::all_of(edits.begin(), firstErase, [&](const Change::Edit& e) { return named(e.kind) == std::string("replace"); }) &&
          std::all_of(firstErase, edits.end(), [](const Change::Edit& e) { return e.kind == Change::Kind::Erase; });
      if (std::all_of(edits.begin(), edits.end(), [&](const Change::Edit& e) { return named(e.kind) == first; }))
        return first;
      return replacedThenErased ? "join" : "change";
    }
  }
  return json();
}

void OrderBackup::setSafeLocked(bool safe) {
  if (safe == safe_) return;
  safe_ = safe;
  std::function<void(OrderBackup&, bool, int)> observer;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    observer = safetyObserver();
  }
  if (observer) observer(*this, safe, writeError_);
}

bool OrderBackup::writeLocked(const Op& op, bool sync, int* errorOut) {
  std::function<void(const json&, bool)> hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = recordHook();
  }
  const json what = hook ? hookKeys(op) : json();
  if (hook) hook(what, false);
  // Inside the transaction too, just before each COMMIT: a test's kill there must leave the
  // store as before the change.
  if (hook) db_->setBeforeCommitForTesting([&] { hook(what, false); });
  DbError error;
  // What a whole cart does to the rows' keys (`ords_`) is put in place once it is committed
  // (every key anew). A `Change` moves the keys edit by edit as it writes (each edit reads the
  // keys the one before it left) and takes them back if its transaction fails: a change near
  // the top of a big cart copies no list of keys.
  bool wholeKeys = false;
  std::vector<std::int64_t> ords;  // with `wholeKeys`: every key
  const auto lineRows = [&](const auto& each) {
    // Each line's text, from wherever the change carries it, encoded here.
    if (op.rows) {
      for (const auto& text : *op.rows)
        if (!each(text)) return false;
      return true;
    }
    const json& lines = op.shared ? *op.shared : op.value;
    if (!lines.is_array()) return true;
    for (const auto& line : lines)
      if (!each(foundation::compactJson(line))) return false;
    return true;
  };
  const auto writeCart = [&]() {
    std::int64_t ord = 0;
    return lineRows([&](const std::string& text) {
      ord += BackupDb::kOrdGap;
      ords.push_back(ord);
      return db_->insertLine(ord, text, &error);
    });
  };
  const auto setValues = [&](const json& changes) {
    if (!changes.is_object()) return true;
    for (const auto& [key, v] : changes.items()) {
      bool ok;
      if (key == defaults::backupOrderListArray) {
        wholeKeys = true;
        ords.clear();
        ok = db_->clearLines(&error);
        if (ok && v.is_null()) ok = db_->removeMeta("cart", &error);
        if (ok && !v.is_null()) {
          ok = db_->setMeta("cart", "1", &error);
          std::int64_t ord = 0;
          if (v.is_array())
            for (const auto& line : v) {
              if (!ok) break;
              ords.push_back(ord += BackupDb::kOrdGap);
              ok = db_->insertLine(ord, foundation::compactJson(line), &error);
            }
        }
      } else {
        ok = v.is_null() ? db_->removeHead(key, &error) : db_->setHead(key, foundation::compactJson(v), &error);
      }
      if (!ok) return false;
    }
    return true;
  };
  // The edits of a `Change`, in order, each where the ones before it left the lines. An edit
  // whose place does not fit the cart changes nothing.
  const auto writeEdits = [&](const Change& change) {
    for (const auto& edit : change.edits_) {
      bool ok = true;
      switch (edit.kind) {
        case Change::Kind::Insert: {
          if (edit.pos > ords_.size()) break;
          std::int64_t key = 0;
          std::vector<std::pair<std::size_t, std::int64_t>> spread;
          ok = placeInsertedKey(edit.pos, &key, &spread, &error) &&
               db_->insertLine(key, foundation::compactJson(edit.value), &error);
          if (ok) ords_.insert(key, spread);
          break;
        }
        case Change::Kind::Replace:
          if (edit.pos < ords_.size()) ok = db_->updateLine(ords_[edit.pos], foundation::compactJson(edit.value), &error);
          break;
        case Change::Kind::Patch:
          if (edit.pos < ords_.size()) ok = db_->patchLine(ords_[edit.pos], foundation::compactJson(edit.value), &error);
          break;
        case Change::Kind::Erase:
          if (edit.pos >= ords_.size()) break;
          ok = db_->deleteLine(ords_[edit.pos], &error);
          if (ok) ords_.erase(edit.pos);
          break;
        case Change::Kind::Append: {
          if (!edit.rows) break;
          std::int64_t ord = ords_.empty() ? 0 : ords_.back();
          std::vector<std::int64_t> added;
          added.reserve(edit.rows->size());
          for (const auto& text : *edit.rows) {
            if (!(ok = db_->insertLine(ord += BackupDb::kOrdGap, text, &error))) break;
            added.push_back(ord);
          }
          ords_.append(added);
          break;
        }
      }
      if (!ok) return false;
    }
    return true;
  };
  bool ok = db_->begin(sync, &error);
  if (ok) {
    switch (op.kind) {
      case OpKind::Update:
        ok = setValues(op.value);
        // Facts of the store's own that go with the change (`offerKeptLocked`, `importLegacyLocked`).
        // A null value removes its fact.
        if (op.head.is_object())
          for (const auto& [key, v] : op.head.items()) {
            if (ok && v.is_string()) ok = db_->setMeta(key, v.get<std::string>(), &error);
            if (ok && v.is_null()) ok = db_->removeMeta(key, &error);
          }
        break;
      case OpKind::Lines:
        wholeKeys = true;
        ok = db_->clearLines(&error) && db_->setMeta("cart", "1", &error) && writeCart() && setValues(op.head);
        break;
      case OpKind::Change:
        ords_.mark();
        ok = writeEdits(*op.change) && setValues(op.change->head_);
        break;
    }
    ok = ok && db_->setMeta("seq", std::to_string(op.seq), &error) && db_->commit(&error);
    if (!ok) db_->rollback();
  }
  if (op.kind == OpKind::Change) {
    if (ok)
      ords_.keep();
    else
      ords_.rollBack();  // (nothing was noted when the transaction did not begin)
  }
  if (ok) {
    dbSeq_ = op.seq;
    if (wholeKeys) ords_.assign(ords);
  } else if (errorOut) {
    *errorOut = error.errnoOf();
  }
  if (hook) db_->setBeforeCommitForTesting(nullptr);
  if (hook) hook(what, true);
  return ok;
}

bool OrderBackup::placeInsertedKey(std::size_t pos, std::int64_t* key,
                                   std::vector<std::pair<std::size_t, std::int64_t>>* spread, DbError* error) {
  const std::size_t n = ords_.size();
  const std::int64_t low = pos == 0 ? 0 : ords_[pos - 1];
  if (pos == n) {
    *key = low + BackupDb::kOrdGap;
    return true;
  }
  if (ords_[pos] - low >= 2) {
    *key = low + (ords_[pos] - low) / 2;
    return true;
  }
  // No key between the two. The rows [from, to) around the place and the new line are spread
  // evenly over the keys between the rows outside them, leaving each at least `kLeast` apart;
  // the window doubles until it has that room. At the end of the cart the room is unbounded.
  constexpr std::int64_t kLeast = std::int64_t(1) << 16;
  std::size_t from = pos, to = pos;
  for (std::size_t reach = 1;; reach *= 2) {
    from = pos > reach ? pos - reach : 0;
    to = std::min(n, pos + reach);
    const auto items = std::int64_t(to - from + 1);
    const std::int64_t bottom = from == 0 ? 0 : ords_[from - 1];
    if (to == n || (ords_[to] - bottom) / (items + 1) >= kLeast) break;
  }
  const auto items = std::int64_t(to - from + 1);
  const std::int64_t bottom = from == 0 ? 0 : ords_[from - 1];
  const std::int64_t step = to == n ? BackupDb::kOrdGap : (ords_[to] - bottom) / (items + 1);
  // Item k of the window (the rows before the place, the new line, the rows after it) takes
  // bottom + (k + 1) * step.
  const auto newKey = [&](std::size_t row) {
    const std::size_t k = row - from + (row >= pos ? 1 : 0);
    return bottom + std::int64_t(k + 1) * step;
  };
  spread->clear();
  for (std::size_t row = from; row < to; ++row)
    if (newKey(row) != ords_[row]) spread->emplace_back(row, newKey(row));
  // Both lists of keys rise, so no row lands on a key another still holds when the rows that
  // move down go first from the top and then those that move up from the bottom.
  for (const auto& [row, moved] : *spread)
    if (moved < ords_[row] && !db_->moveLine(ords_[row], moved, error)) return false;
  for (auto it = spread->rbegin(); it != spread->rend(); ++it)
    if (it->second > ords_[it->first] && !db_->moveLine(ords_[it->first], it->second, error)) return false;
  *key = bottom + std::int64_t(pos - from + 1) * step;
  return true;
}

void OrderBackup::markGoesWithCart(Op& op) {
  json* changes = op.kind == OpKind::Lines ? &op.head : op.kind == OpKind::Update ? &op.value : nullptr;
  if (!changes) return;
  const bool cartChanges = op.kind == OpKind::Lines || (changes->is_object() && changes->contains(defaults::backupOrderListArray));
  if (!cartChanges) return;
  if (!changes->is_object()) *changes = json::object();
  if (!changes->contains(kLinesComing)) (*changes)[kLinesComing] = nullptr;
}

void OrderBackup::submitLocked(Op op) {
  markGoesWithCart(op);
  const bool replacesCart = op.kind == OpKind::Lines ||
                            (op.kind == OpKind::Update && op.value.is_object() && op.value.contains(defaults::backupOrderListArray));
  op.aside = goesAside(op) || (replacesCart && hasLines_ && lineCount_ >= kAsideLines);
  op.seq = ++seq_;
  noteLocked(op);
  if (held_) {
    apply(heldValues_, op);
    return;
  }
  // A big cart goes to the record thread, and what follows it waits behind it, so the
  // database takes the changes in their order. Changes kept after a failed write are tried
  // again first, here, unless a big cart is among them (the record thread tries it at once).
  // (A store whose thread was stopped, one the folder moved away from, writes here.)
  const bool bigWaiting = std::any_of(pending_.begin(), pending_.end(), [](const Op& p) { return p.aside; });
  if ((!pending_.empty() && (!failing_ || bigWaiting)) || (op.aside && !stop_)) {
    if (failing_) retryDue_ = true;
    pending_.push_back(std::move(op));
    wake_.notify_all();
    return;
  }
  pending_.push_back(std::move(op));
  int error = 0;
  bool written = true;
  {
    std::lock_guard<std::mutex> dbLock(dbMutex_);
    for (const auto& kept : pending_) {
      if (kept.seq <= dbSeq_) continue;  // the record thread wrote it meanwhile
      if (!(written = writeLocked(kept, /*sync=*/false, &error))) break;
    }
  }
  if (written) {
    pending_.clear();
    if (failing_) {
      failing_ = false;
      setSafeLocked(true);
    }
    if (foldDue(*db_)) {
      folding_ = true;  // `settle` waits for the fold
      wake_.notify_all();
    }
    queueDone_.notify_all();
    return;
  }
  writeError_ = error;
  failing_ = true;
  setSafeLocked(false);
  wake_.notify_all();
}

bool OrderBackup::commit(const json& values) {
  if (!values.is_object() || values.empty()) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  if (held_) {
    writeError_ = kHeldBack;
    return false;
  }
  // After the changes waiting for the record thread: on the disk with them, or not at all.
  queueDone_.wait(lock, [&] { return pending_.empty() || failing_ || stop_; });
  Op op;
  op.kind = OpKind::Update;
  op.value = values;
  op.seq = seq_ + 1;
  markGoesWithCart(op);
  int error = 0;
  bool written = true;
  {
    std::lock_guard<std::mutex> dbLock(dbMutex_);
    // Behind the changes still waiting for room: they go first, or this one does not go.
    for (const auto& kept : pending_) {
      if (kept.seq <= dbSeq_) continue;
      if (!(written = writeLocked(kept, /*sync=*/false, &error))) break;
    }
    written = written && writeLocked(op, /*sync=*/true, &error);
  }
  while (!pending_.empty() && pending_.front().seq <= op.seq && written) pending_.pop_front();
  if (!written) {
    writeError_ = error;
    return false;
  }
  seq_ = op.seq;
  noteLocked(op);
  if (failing_ && pending_.empty()) {
    failing_ = false;
    setSafeLocked(true);
  }
  queueDone_.notify_all();
  return true;
}

int OrderBackup::writeError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writeError_;
}

std::string OrderBackup::describeWriteError(int error) {
  switch (error) {
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return "the device's storage is full";
    case EACCES:
    case EPERM: return "the order's folder may not be written by this user";
    case EROFS: return "the device's storage can only be read";
    case EIO: return "the device's storage reported a write error";
    case EBUSY: return "the order's database was in use for too long";
    case kHeldBack: return "the folder of the saved orders cannot be used while the app runs now";
    case 0: return "the reason is not known";
    default: return std::strerror(error);
  }
}

bool OrderBackup::safeOnDisk() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return safe_;
}

std::string OrderBackup::readProblem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readProblem_;
}

OrderBackup::Token OrderBackup::attachLocked(Op op, const json& head) {
  static std::atomic<Token> next{0};
  op.kind = OpKind::Lines;
  if (head.is_object()) {
    op.head = head;
    op.head.erase(defaults::backupOrderListArray);
  }
  submitLocked(std::move(op));
  token_ = ++next;
  return token_;
}

OrderBackup::Token OrderBackup::attach(const json& lines, const json& head) {
  Op op;
  if (lines.is_array() && lines.size() >= kAsideLines)
    op.shared = std::make_shared<const json>(lines);  // written on the record thread
  else
    op.value = lines.is_array() ? lines : json::array();
  std::lock_guard<std::mutex> lock(mutex_);
  return attachLocked(std::move(op), head);
}

OrderBackup::PreparedCart OrderBackup::prepareCart(const json& lines) {
  auto rows = std::make_shared<std::vector<std::string>>();
  if (lines.is_array()) {
    rows->reserve(lines.size());
    for (const auto& line : lines) rows->push_back(foundation::compactJson(line));
  }
  const std::size_t count = rows->size();
  return PreparedCart{std::move(rows), count};
}

OrderBackup::Token OrderBackup::attach(const PreparedCart& cart, const json& head) {
  if (!cart.rows) return attach(json::array(), head);
  Op op;
  op.rows = cart.rows;
  std::lock_guard<std::mutex> lock(mutex_);
  return attachLocked(std::move(op), head);
}

OrderBackup::Token OrderBackup::attach(std::shared_ptr<const json> lines, const json& head) {
  if (!lines || !lines->is_array()) return attach(json::array(), head);
  Op op;
  // A small cart is encoded and written here, so that it is on the disk when the call
  // returns; the encoding stops at `kAsideBytes` (a few lines of huge text), and the record
  // thread takes such a cart, as any cart of `kAsideLines` lines or more.
  if (lines->size() < kAsideLines) {
    auto rows = std::make_shared<std::vector<std::string>>();
    std::size_t bytes = 0;
    for (const auto& line : *lines) {
      rows->push_back(foundation::compactJson(line));
      if ((bytes += rows->back().size()) >= kAsideBytes) break;
    }
    if (bytes < kAsideBytes) op.rows = std::move(rows);
  }
  if (!op.rows) op.shared = std::move(lines);
  std::lock_guard<std::mutex> lock(mutex_);
  return attachLocked(std::move(op), head);
}

void OrderBackup::settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  queueDone_.wait(lock, [&] { return (pending_.empty() && !folding_) || (failing_ && !retryDue_) || stop_; });
}

bool OrderBackup::flush() {
  settle();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ || !pending_.empty()) return false;  // what is not written cannot be folded
  }
  std::function<void(bool)> hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = foldHook();
  }
  // Another connection folding the log, or a reader in the way beyond SQLite's own wait,
  // answers SQLITE_BUSY at once: tried again, for at most about two seconds.
  constexpr int kTries = 40;
  for (int attempt = 1;; ++attempt) {
    DbError error;
    bool folded;
    {
      std::lock_guard<std::mutex> foldLock(foldMutex_);
      std::lock_guard<std::mutex> dbLock(dbMutex_);
      if (!db_) return false;
      folded = db_->checkpoint(/*passive=*/false, &error);
    }
    if (hook) hook(folded);
    if (folded) return true;
    if ((error.code & 0xff) != SQLITE_BUSY && (error.code & 0xff) != SQLITE_LOCKED) return false;
    if (attempt == kTries) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10 * attempt, 100)));
  }
}

OrderBackup::Change& OrderBackup::Change::insert(std::size_t pos, json line) {
  edits_.push_back({Kind::Insert, pos, std::move(line), nullptr});
  return *this;
}

OrderBackup::Change& OrderBackup::Change::replace(std::size_t pos, json line) {
  edits_.push_back({Kind::Replace, pos, std::move(line), nullptr});
  return *this;
}

OrderBackup::Change& OrderBackup::Change::patch(std::size_t pos, json keys) {
  if (!keys.is_object() || keys.empty()) return *this;
  edits_.push_back({Kind::Patch, pos, std::move(keys), nullptr});
  return *this;
}

OrderBackup::Change& OrderBackup::Change::erase(std::size_t pos) {
  edits_.push_back({Kind::Erase, pos, json(), nullptr});
  return *this;
}

OrderBackup::Change& OrderBackup::Change::append(const PreparedCart& lines) {
  if (lines.rows && !lines.rows->empty()) edits_.push_back({Kind::Append, 0, json(), lines.rows});
  return *this;
}

OrderBackup::Change& OrderBackup::Change::set(const json& values) {
  if (!values.is_object()) return *this;
  for (const auto& [key, v] : values.items())
    if (key != defaults::backupOrderListArray) head_[key] = v;
  return *this;
}

void OrderBackup::Change::clear() {
  edits_.clear();
  head_ = json::object();
}

void OrderBackup::write(Token token, Change change) {
  if (change.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (token == 0 || token != token_) return;
  Op op;
  op.kind = OpKind::Change;
  op.change = std::make_shared<const Change>(std::move(change));
  submitLocked(std::move(op));
}

OrderBackup::PreparedCart OrderBackup::joinCarts(const PreparedCart& first, const PreparedCart& then) {
  if (!then.rows || then.rows->empty()) return first;
  if (!first.rows || first.rows->empty()) return then;
  auto rows = std::make_shared<std::vector<std::string>>();
  rows->reserve(first.rows->size() + then.rows->size());
  rows->insert(rows->end(), first.rows->begin(), first.rows->end());
  rows->insert(rows->end(), then.rows->begin(), then.rows->end());
  const std::size_t count = rows->size();
  return PreparedCart{std::move(rows), count};
}

void OrderBackup::update(const json& values) {
  if (!values.is_object() || values.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Op op;
  op.kind = OpKind::Update;
  op.value = values;
  submitLocked(std::move(op));
}

void OrderBackup::remove(std::initializer_list<const char*> keys) {
  json values = json::object();
  for (const char* key : keys) values[key] = nullptr;
  update(values);
}

// ----- Record thread

// Writes the changes waiting for it, in order, each in its transaction without the store's
// lock (nothing else writes while changes wait: later ones queue behind them, `commit` waits).
// While a write fails, the kept changes are tried again at once when a change comes and every
// second otherwise. Ends once `stop_` is set and nothing waits, or what waits cannot be written.
void OrderBackup::runRecords() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A log due a fold is folded before the next change is written, whether or not changes
    // wait here: a stream of changes this thread writes (a big join's turns, one behind the
    // other) keeps its queue from ever running dry, and the log would grow with the stream.
    if (!stop_ && checkpointer_ && foldDue(*db_)) {
      // On a connection of its own: the writers on other threads go on meanwhile, until a log
      // past the bound is folded whole and emptied (a stream of commits never lets a passive
      // fold start it over); the changes waiting here wait for the fold, so that with nobody
      // writing meanwhile the passive fold takes the whole log and the next change starts it
      // over. `settle` waits for the fold the last change made due, so that the log is within
      // its bound after it.
      // (The next commit counts the log again: a fold a reader held back is tried then.)
      const bool whole = db_->logBytes() >= logBound();
      db_->forgetLogFrames();
      folding_ = true;
      lock.unlock();
      {
        // What a fold that could not be made leaves is folded by the next one.
        std::lock_guard<std::mutex> foldLock(foldMutex_);
        DbError error;
        bool folded = checkpointer_->checkpoint(/*passive=*/true, &error);
        if (folded && whole) {
          // The whole fold holds the database's write lock: the store's writers wait for it on
          // `dbMutex_`, for the copy alone, never in SQLite's timed wait for the lock (which
          // refuses a write once it runs out, a change on screen kept in memory only). It never
          // waits for a reader itself (the connection does not wait for locks): a reader in the
          // way leaves the log as it is, folded whole by the next fold.
          std::lock_guard<std::mutex> dbLock(dbMutex_);
          folded = checkpointer_->checkpoint(/*passive=*/false, &error) || error.busy();
        }
        if (!folded)
          std::fprintf(stderr, "OrderBackup: folding the log of %s failed (%s)\n", dir_.c_str(), error.text.c_str());
      }
      lock.lock();
      continue;
    }
    if (pending_.empty()) {
      folding_ = false;
      queueDone_.notify_all();
      if (stop_) break;
      wake_.wait(lock);
      continue;
    }
    Op op = pending_.front();  // shares the cart, copies a line change
    const std::uint64_t seq = op.seq;
    const std::size_t waiting = pending_.size();
    const std::uint64_t lastAsked = seq_;  // a change after it asks for another try
    lock.unlock();
    int error = 0;
    bool written;
    {
      std::lock_guard<std::mutex> dbLock(dbMutex_);
      written = op.seq <= dbSeq_ || writeLocked(op, /*sync=*/false, &error);
    }
    const bool big = op.aside;
    // What the text of a big cart or batch of lines took goes back to the system once it is
    // written. A change of many small edits (a join's turn: its lines' quantities, the held
    // lines out) takes little of the heap: giving the heap back after each would walk and trim
    // every arena, the main thread's among them, whose next turn would then fault in again the
    // pages it had freed, in its own CPU time.
    const bool bigText = carriesBigText(op);
    op = Op{};  // the caller's cart let go of here
    if (big) {
      std::lock_guard<std::mutex> dbLock(dbMutex_);
      db_->releaseMemory();
    }
    if (bigText) foundation::giveBackFreeMemory();
    lock.lock();
    if (written) {
      // What only the store holds (the lines of one answer's changes) is let go of without
      // the lock: freeing thousands of lines would hold up every caller meanwhile.
      std::vector<Op> done;
      while (!pending_.empty() && pending_.front().seq <= seq) {
        done.push_back(std::move(pending_.front()));
        pending_.pop_front();
      }
      if (failing_ && pending_.empty()) {
        failing_ = false;
        setSafeLocked(true);
      }
      lock.unlock();
      done.clear();
      lock.lock();
      continue;
    }
    writeError_ = error;
    failing_ = true;
    // A change that came during the write is tried at once: `settle` waits for that try.
    retryDue_ = seq_ != lastAsked;
    setSafeLocked(false);
    queueDone_.notify_all();
    if (stop_) break;  // the store is being closed: what it could not write is lost with it
    // Tried again after a while, or at once when another change comes.
    wake_.wait_for(lock, kRetryEvery, [&] { return stop_ || pending_.size() != waiting; });
  }
  queueDone_.notify_all();
}

}  // namespace orvo
