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

void retire(OrderBackup* store) {
  static auto* retired = new std::vector<OrderBackup*>();
  if (store) retired->push_back(store);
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
    case OpKind::Insert:
      ++lineCount_;
      break;
    case OpKind::Append:
      lineCount_ += op.rows ? op.rows->size() : op.value.size();
      noteValuesLocked(op.head);
      break;
    case OpKind::Erase:
      if (lineCount_ > 0) --lineCount_;
      break;
    case OpKind::Join:
      if (op.erased)
        lineCount_ -= std::size_t(std::lower_bound(op.erased->begin(), op.erased->end(), lineCount_) - op.erased->begin());
      break;
    case OpKind::Replace:
    case OpKind::ReplaceMany:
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

// Sets the keys of `changes` in `values`; a null value removes its key.
static void applyValues(json& values, const json& changes) {
  if (!changes.is_object()) return;
  for (const auto& [key, v] : changes.items()) {
    if (v.is_null())
      values.erase(key);
    else
      values[key] = v;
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
    applyValues(values, op.value);
    return;
  }
  if (op.kind == OpKind::Lines) {
    values[defaults::backupOrderListArray] = linesOf(op.shared, op.rows, op.value);
    applyValues(values, op.head);
    return;
  }
  auto it = values.find(defaults::backupOrderListArray);
  if (it == values.end() || !it->is_array()) return;
  json& lines = *it;
  switch (op.kind) {
    case OpKind::Insert:
      if (op.pos <= lines.size()) lines.insert(lines.begin() + std::ptrdiff_t(op.pos), op.value);
      break;
    case OpKind::Replace:
      if (op.pos < lines.size()) lines[op.pos] = op.value;
      break;
    case OpKind::Erase:
      if (op.pos < lines.size()) lines.erase(lines.begin() + std::ptrdiff_t(op.pos));
      break;
    case OpKind::Append:
      for (auto& line : linesOf(nullptr, op.rows, op.value)) lines.push_back(std::move(line));
      applyValues(values, op.head);
      break;
    case OpKind::ReplaceMany:
    case OpKind::Join:
      if (op.replaced)
        for (const auto& change : *op.replaced) {
          if (change.pos >= lines.size()) continue;
          if (change.keys)
            lines[change.pos].merge_patch(change.value);
          else
            lines[change.pos] = change.value;
        }
      if (op.erased)
        for (auto it = op.erased->rbegin(); it != op.erased->rend(); ++it)
          if (*it < lines.size()) lines.erase(lines.begin() + std::ptrdiff_t(*it));
      break;
    default:
      break;
  }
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

bool OrderBackup::loadable() {
  std::lock_guard<std::mutex> lock(mutex_);
  importFromUserDefaultsLocked();
  // A database that could not be read nor set aside may hold the order: what is in memory
  // now is not it.
  if (held_) return false;
  if (!hasLines_ || lineCount_ == 0) return false;
  // Part of an order whose other lines were still being read: not one a save can go on from.
  if (heads_.contains(kLinesComing)) return false;
  auto customer = heads_.find(defaults::backupCustomerId);
  return customer != heads_.end() && customer->is_string() && !customer->get<std::string>().empty();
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

bool OrderBackup::goesAside(const Op& op) {
  if (op.kind == OpKind::ReplaceMany) return op.replaced && op.replaced->size() >= kAsideLines;
  if (op.kind == OpKind::Join)
    return (op.replaced ? op.replaced->size() : 0) + (op.erased ? op.erased->size() : 0) >= kAsideLines;
  if (op.kind != OpKind::Lines && op.kind != OpKind::Append) return false;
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
  switch (op.kind) {
    case OpKind::Update: {
      json keys = json::array();
      for (const auto& [key, v] : op.value.items()) keys.push_back(key);
      return keys;
    }
    case OpKind::Lines: return "lines";
    case OpKind::Insert: return "insert";
    case OpKind::Replace: return "replace";
    case OpKind::Erase: return "erase";
    case OpKind::Append: return "append";
    case OpKind::ReplaceMany: return "replace";
    case OpKind::Join: return "join";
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
  // What the change does to the rows' keys (`ords_`), put in place once it is committed: the
  // whole list anew, keys added at the end, or one key in or out (with the keys of the rows
  // spread around it). A change near the top of a big cart copies no list of keys.
  enum class KeysChange { None, Whole, Appended, Inserted, Erased, ErasedMany } keysChange = KeysChange::None;
  std::vector<std::int64_t> ords;  // Whole: every key; Appended: the keys added
  std::int64_t insertedKey = 0;
  std::vector<std::pair<std::size_t, std::int64_t>> spread;  // Inserted: (row before it, new key)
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
  const auto writeCart = [&](std::int64_t from) {
    std::int64_t ord = from;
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
        keysChange = KeysChange::Whole;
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
  // The changed lines of a `ReplaceMany` or a `Join`. A line that does not fit the cart
  // changes nothing, as one `Replace` of it would.
  auto writeReplaced = [&]() -> bool {
    if (!op.replaced) return true;
    for (const auto& change : *op.replaced) {
      if (change.pos >= ords_.size()) continue;
      const std::string text = foundation::compactJson(change.value);
      const bool written = change.keys ? db_->patchLine(ords_[change.pos], text, &error)
                                       : db_->updateLine(ords_[change.pos], text, &error);
      if (!written) return false;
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
        keysChange = KeysChange::Whole;
        ok = db_->clearLines(&error) && db_->setMeta("cart", "1", &error) && writeCart(0) && setValues(op.head);
        break;
      case OpKind::Append:
        keysChange = KeysChange::Appended;
        ok = writeCart(ords_.empty() ? 0 : ords_.back()) && setValues(op.head);
        break;
      case OpKind::Insert:
        if (op.pos > ords_.size()) break;  // does not fit the cart: nothing changes
        keysChange = KeysChange::Inserted;
        ok = placeInsertedKey(op.pos, &insertedKey, &spread, &error) &&
             db_->insertLine(insertedKey, foundation::compactJson(op.value), &error);
        break;
      case OpKind::Replace:
        if (op.pos < ords_.size()) ok = db_->updateLine(ords_[op.pos], foundation::compactJson(op.value), &error);
        break;
      case OpKind::ReplaceMany:
        ok = writeReplaced();
        break;
      case OpKind::Erase:
        if (op.pos < ords_.size()) {
          keysChange = KeysChange::Erased;
          ok = db_->deleteLine(ords_[op.pos], &error);
        }
        break;
      case OpKind::Join:
        // The joined lines' changes, then the held lines out, all before the one COMMIT.
        ok = writeReplaced();
        if (op.erased) {
          keysChange = KeysChange::ErasedMany;
          for (std::size_t pos : *op.erased) {
            if (!ok || pos >= ords_.size()) break;  // rising: the rest do not fit either
            ok = db_->deleteLine(ords_[pos], &error);
          }
        }
        break;
    }
    ok = ok && db_->setMeta("seq", std::to_string(op.seq), &error) && db_->commit(&error);
    if (!ok) db_->rollback();
  }
  if (ok) {
    dbSeq_ = op.seq;
    switch (keysChange) {
      case KeysChange::None: break;
      case KeysChange::Whole: ords_.assign(ords); break;
      case KeysChange::Appended: ords_.append(ords); break;
      case KeysChange::Inserted: ords_.insert(insertedKey, spread); break;
      case KeysChange::Erased: ords_.erase(op.pos); break;
      case KeysChange::ErasedMany:
        // From the last: each place is as before the change.
        for (auto it = op.erased->rbegin(); it != op.erased->rend(); ++it)
          if (*it < ords_.size()) ords_.erase(*it);
        break;
    }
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

void OrderBackup::insertLine(Token token, std::size_t pos, const json& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (token == 0 || token != token_) return;
  Op op;
  op.kind = OpKind::Insert;
  op.pos = pos;
  op.value = line;
  submitLocked(std::move(op));
}

void OrderBackup::replaceLine(Token token, std::size_t pos, const json& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (token == 0 || token != token_) return;
  Op op;
  op.kind = OpKind::Replace;
  op.pos = pos;
  op.value = line;
  submitLocked(std::move(op));
}

void OrderBackup::eraseLine(Token token, std::size_t pos) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (token == 0 || token != token_) return;
  Op op;
  op.kind = OpKind::Erase;
  op.pos = pos;
  submitLocked(std::move(op));
}

void OrderBackup::changeLines(Token token, LineChanges changes) {
  if (changes.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (token == 0 || token != token_) return;
  Op op;
  op.kind = OpKind::ReplaceMany;
  op.replaced = std::make_shared<const LineChanges>(std::move(changes));
  submitLocked(std::move(op));
}

void OrderBackup::joinLines(Token token, LineChanges changes, std::vector<std::size_t> erased) {
  if (changes.empty() && erased.empty()) return;
  std::sort(erased.begin(), erased.end());
  erased.erase(std::unique(erased.begin(), erased.end()), erased.end());
  std::lock_guard<std::mutex> lock(mutex_);
  if (token == 0 || token != token_) return;
  Op op;
  op.kind = OpKind::Join;
  op.replaced = std::make_shared<const LineChanges>(std::move(changes));
  op.erased = std::make_shared<const std::vector<std::size_t>>(std::move(erased));
  submitLocked(std::move(op));
}

void OrderBackup::appendLines(Token token, const PreparedCart& lines, const json& head) {
  const bool noLines = !lines.rows || lines.rows->empty();
  if (noLines && (!head.is_object() || head.empty())) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (token == 0 || token != token_) return;
  Op op;
  op.kind = OpKind::Append;
  op.rows = noLines ? std::make_shared<const std::vector<std::string>>() : lines.rows;
  if (head.is_object()) {
    op.head = head;
    op.head.erase(defaults::backupOrderListArray);
  }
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
    if (pending_.empty()) {
      if (!stop_ && checkpointer_ && foldDue(*db_)) {
        // On a connection of its own: the writers go on meanwhile, until a log past the bound
        // is folded whole and emptied (a stream of commits never lets a passive fold start
        // it over). `settle` waits for the fold the last change made due, so that the log is
        // within its bound after it.
        // (The next commit counts the log again: a fold a reader held back is tried then.)
        const bool whole = db_->logBytes() >= logBound();
        db_->forgetLogFrames();
        folding_ = true;
        lock.unlock();
        {
          // What a fold that could not be made leaves is folded by the next one.
          std::lock_guard<std::mutex> foldLock(foldMutex_);
          if (DbError error; !checkpointer_->checkpoint(/*passive=*/true, &error) ||
                             (whole && !checkpointer_->checkpoint(/*passive=*/false, &error)))
            std::fprintf(stderr, "OrderBackup: folding the log of %s failed (%s)\n", dir_.c_str(), error.text.c_str());
        }
        lock.lock();
        continue;
      }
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
    op = Op{};  // the caller's cart let go of here
    if (big) {
      {
        std::lock_guard<std::mutex> dbLock(dbMutex_);
        db_->releaseMemory();
      }
      foundation::giveBackFreeMemory();
    }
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
