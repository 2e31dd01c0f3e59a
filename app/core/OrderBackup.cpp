#include "app/core/OrderBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/core/OrderBackupFiles.h"
#include "app/core/UserDefaultsKeys.h"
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

// The journal is folded into a new snapshot once it holds this much more than the
// snapshot itself: small orders are not rewritten on every change, large ones not more
// often than their own size in journal.
constexpr std::size_t kJournalSlack = 256 * 1024;
// A snapshot read from this much or more gives the heap's free pages back after it.
constexpr std::size_t kGiveBackAfter = 1024 * 1024;
// The snapshot is written in parts of this size (the test hook runs between parts).
constexpr std::size_t kWritePart = 64 * 1024;
std::mutex gHookMutex;
std::function<void(std::size_t, std::size_t)>& snapshotHook() {
  static auto* hook = new std::function<void(std::size_t, std::size_t)>();
  return *hook;
}
std::function<void()>& placedHook() {
  static auto* hook = new std::function<void()>();
  return *hook;
}
std::function<void(const json&, bool)>& recordHook() {
  static auto* hook = new std::function<void(const json&, bool)>();
  return *hook;
}
std::function<void(OrderBackup&, bool, int)>& safetyObserver() {
  static auto* observer = new std::function<void(OrderBackup&, bool, int)>();
  return *observer;
}

// CRC-32 (IEEE), the check of a journal record: zlib's, which reads a big order's record
// many times faster than a table a byte at a time.
std::uint32_t crc32(std::string_view bytes) {
  return std::uint32_t(::crc32_z(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The barcode a cart line is known by ("" when it has none).
std::string barcodeOf(const json& line) {
  if (!line.is_object()) return {};
  auto it = line.find("Barcode");
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::mutex gStandardMutex;

}  // namespace

void OrderBackup::setSnapshotHookForTesting(std::function<void(std::size_t, std::size_t)> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  snapshotHook() = std::move(hook);
}

void OrderBackup::setSnapshotPlacedHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  placedHook() = std::move(hook);
}

void OrderBackup::setRecordHookForTesting(std::function<void(const json&, bool)> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  recordHook() = std::move(hook);
}

void OrderBackup::setSafetyObserver(std::function<void(OrderBackup&, bool, int)> observer) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  safetyObserver() = std::move(observer);
}

namespace {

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
  const fs::path dir = current->dir();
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
  std::error_code ec;
  fs::create_directories(dir_, ec);
  load();
  offerSetAside();
  if (!readProblem_.empty()) std::fprintf(stderr, "OrderBackup: %s (%s)\n", readProblem_.c_str(), dir_.c_str());
  writer_ = std::thread([this] { run(); });
  recorder_ = std::thread([this] { runRecords(); });
}

OrderBackup::~OrderBackup() {
  stopWriter();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!unwritten_.empty()) flushUnwrittenLocked();  // a last try
  }
  if (journalFd_ >= 0) ::close(journalFd_);
}

void OrderBackup::stopWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  done_.notify_all();
  queueWake_.notify_all();
  // The record thread writes what waits for it before it ends.
  if (recorder_.joinable()) recorder_.join();
  if (writer_.joinable()) writer_.join();
}

fs::path OrderBackup::journalPath(std::uint64_t generation) const {
  return dir_ / (kJournalPrefix + std::to_string(generation) + kJournalSuffix);
}

// ----- Records

json OrderBackup::record(const Op& op) {
  json r = json::object();
  r["s"] = op.seq;
  switch (op.kind) {
    case OpKind::Update: r["op"] = "update"; break;
    case OpKind::Lines: r["op"] = "lines"; break;
    case OpKind::Insert: r["op"] = "insert"; r["at"] = op.pos; break;
    case OpKind::Replace: r["op"] = "replace"; r["at"] = op.pos; break;
    case OpKind::Erase: r["op"] = "erase"; r["at"] = op.pos; break;
    case OpKind::Append: r["op"] = "append"; break;
  }
  if (op.kind != OpKind::Erase && !op.valueText) r["v"] = op.value;
  if (op.kind == OpKind::Lines && op.head.is_object() && !op.head.empty()) r["h"] = op.head;
  if (op.kind == OpKind::Update && !op.from.empty()) r["from"] = op.from;
  return r;
}

std::string OrderBackup::encodeRecord(const Op& op) {
  std::string body = foundation::compactJson(record(op));
  char head[32];
  if (op.valueText) {
    // The encoded cart goes in as "v", the record's last key in the order the encoder writes
    // keys: the same bytes as the record encoded whole, its text copied once.
    body.pop_back();
    body += ",\"v\":";
    std::uint32_t check = crc32(body);
    check = std::uint32_t(::crc32_z(check, reinterpret_cast<const Bytef*>(op.valueText->data()), op.valueText->size()));
    check = std::uint32_t(::crc32_z(check, reinterpret_cast<const Bytef*>("}"), 1));
    std::snprintf(head, sizeof head, "#v2 %zu %08x ", body.size() + op.valueText->size() + 1, unsigned(check));
    std::string line;
    line.reserve(std::strlen(head) + body.size() + op.valueText->size() + 2);
    line += head;
    line += body;
    line += *op.valueText;
    line += "}\n";
    return line;
  }
  std::snprintf(head, sizeof head, "#v2 %zu %08x ", body.size(), unsigned(crc32(body)));
  std::string line = head;
  line += body;
  line += '\n';
  return line;
}

// One journal line without its newline: a record with its format, length and check, one
// of format 1 (length and check only), or a bare JSON record of the earliest form. Nothing
// when it is damaged, of a format this version does not know, nests too deep or is no change.
std::optional<OrderBackup::Op> OrderBackup::decodeRecord(std::string_view line) {
  std::string_view body = line;
  if (!line.empty() && line.front() == '#') {
    // "<length> <crc32> <json>" after the format's mark ("#v2 ", or "#" for format 1).
    std::string_view rest = line.substr(1);
    if (!rest.empty() && rest.front() == 'v') {
      if (rest.substr(0, 3) != "v2 ") return std::nullopt;
      rest = rest.substr(3);
    }
    const std::size_t space1 = rest.find(' ');
    if (space1 == std::string_view::npos || space1 < 1 || space1 > 11) return std::nullopt;
    const std::string_view lengthText = rest.substr(0, space1);
    if (!std::all_of(lengthText.begin(), lengthText.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const std::size_t length = std::stoull(std::string(lengthText));
    if (rest.size() < space1 + 10 || rest[space1 + 9] != ' ') return std::nullopt;
    const std::string_view checkText = rest.substr(space1 + 1, 8);
    if (!std::all_of(checkText.begin(), checkText.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }))
      return std::nullopt;
    body = rest.substr(space1 + 10);
    if (body.size() != length || crc32(body) != std::uint32_t(std::stoul(std::string(checkText), nullptr, 16)))
      return std::nullopt;
  } else if (line.empty() || line.front() != '{') {
    return std::nullopt;
  }
  // Refused as it is read: a value nested deeper would be walked by recursion later.
  auto parsed = foundation::parseJson(body, nullptr, kMaxDepth);
  return parsed ? opOfRecord(*parsed) : std::nullopt;
}

std::optional<OrderBackup::Op> OrderBackup::opOfRecord(const json& r) {
  if (!r.is_object()) return std::nullopt;
  auto s = r.find("s");
  auto kind = r.find("op");
  if (s == r.end() || !s->is_number_unsigned() || kind == r.end() || !kind->is_string()) return std::nullopt;
  Op op;
  op.seq = s->get<std::uint64_t>();
  const std::string& k = kind->get_ref<const std::string&>();
  if (k == "update") op.kind = OpKind::Update;
  else if (k == "lines") op.kind = OpKind::Lines;
  else if (k == "insert") op.kind = OpKind::Insert;
  else if (k == "replace") op.kind = OpKind::Replace;
  else if (k == "erase") op.kind = OpKind::Erase;
  else if (k == "append") op.kind = OpKind::Append;
  else return std::nullopt;
  if (op.kind == OpKind::Insert || op.kind == OpKind::Replace || op.kind == OpKind::Erase) {
    auto at = r.find("at");
    if (at == r.end() || !at->is_number_unsigned()) return std::nullopt;
    op.pos = at->get<std::size_t>();
  }
  if (op.kind != OpKind::Erase) {
    auto v = r.find("v");
    if (v == r.end()) return std::nullopt;
    op.value = *v;
    if (op.kind == OpKind::Update && !op.value.is_object()) return std::nullopt;
    if ((op.kind == OpKind::Lines || op.kind == OpKind::Append) && !op.value.is_array()) return std::nullopt;
  }
  if (op.kind == OpKind::Update) {
    // An earlier version's first record of a journal begun while files could not be read.
    if (auto u = r.find("unread"); u != r.end() && u->is_array()) op.head = *u;
    if (auto f = r.find("from"); f != r.end() && f->is_string()) op.from = f->get<std::string>();
  }
  if (op.kind == OpKind::Lines) {
    if (auto h = r.find("h"); h != r.end()) {
      if (!h->is_object()) return std::nullopt;
      op.head = *h;
    }
  }
  return op;
}

// Sets the keys of `changes` in `values`; a null value removes its key.
void OrderBackup::applyValues(json& values, const json& changes) {
  if (!changes.is_object()) return;
  for (const auto& [key, v] : changes.items()) {
    if (v.is_null())
      values.erase(key);
    else
      values[key] = v;
  }
}

// The lines of a whole-cart or append change, wherever the change carries them (a record
// read back carries them as a value; a change waiting for the record thread, as the caller's
// shared cart or its text).
json OrderBackup::linesOf(const Op& op) {
  if (op.valueShared) return *op.valueShared;
  if (op.valueText) {
    auto parsed = foundation::parseJson(*op.valueText, nullptr, kMaxDepth);
    return parsed && parsed->is_array() ? std::move(*parsed) : json::array();
  }
  return op.value.is_array() ? op.value : json::array();
}

// Applies one change. A line change that does not fit the stored cart changes nothing,
// except after a record that could not be read (`drifted`): positions may then be off, so
// an insert past the end appends, and a replacement whose position holds another barcode
// goes to the line of its own barcode.
void OrderBackup::apply(json& values, const Op& op, bool drifted) {
  if (op.kind == OpKind::Update) {
    applyValues(values, op.value);
    return;
  }
  if (op.kind == OpKind::Lines) {
    values[defaults::backupOrderListArray] = linesOf(op);
    applyValues(values, op.head);
    return;
  }
  auto it = values.find(defaults::backupOrderListArray);
  if (it == values.end() || !it->is_array()) return;
  json& lines = *it;
  switch (op.kind) {
    case OpKind::Insert:
      if (op.pos <= lines.size())
        lines.insert(lines.begin() + std::ptrdiff_t(op.pos), op.value);
      else if (drifted)
        lines.push_back(op.value);
      break;
    case OpKind::Replace: {
      const std::string code = barcodeOf(op.value);
      if (!drifted || code.empty() || (op.pos < lines.size() && barcodeOf(lines[op.pos]) == code)) {
        if (op.pos < lines.size()) lines[op.pos] = op.value;
        break;
      }
      auto same = std::find_if(lines.begin(), lines.end(), [&](const json& l) { return barcodeOf(l) == code; });
      if (same != lines.end())
        *same = op.value;
      else
        lines.push_back(op.value);
      break;
    }
    case OpKind::Erase:
      if (op.pos < lines.size()) lines.erase(lines.begin() + std::ptrdiff_t(op.pos));
      break;
    case OpKind::Append:
      for (auto& line : linesOf(op)) lines.push_back(std::move(line));
      break;
    default:
      break;
  }
}

// ----- Reading

json OrderBackup::readFolder(const fs::path& dir, const ReadScope& scope, std::uint64_t* lastSeq,
                             std::uint64_t* snapshotSeqOut, ReadReport* report) {
  json values = json::object();
  std::uint64_t seq = 0;
  const fs::path snapshot = dir / kSnapshotName;
  int error = 0;
  std::optional<std::string> text = readWhole(snapshot, &error);
  // Journals below this generation are in the snapshot (a snapshot of an earlier version
  // does not say: its numbers decide alone).
  std::uint64_t covers = 0;
  // The claim of a set-aside order this snapshot was made with (none: an earlier one).
  std::optional<std::uint64_t> snapshotCut;
  bool snapshotLost = false;
  // The files in the order they are read, for `boundary` (0: the snapshot).
  std::size_t fileIndex = 0, lastHeldIndex = 0;
  bool anyHeld = false;
  std::vector<std::pair<std::size_t, std::uint64_t>> replacements;  // (file, change) replacing the cart
  // Files read, with their place, for the names in an earlier version's first record.
  std::vector<std::pair<std::string, std::size_t>> readNames;
  if (error != 0) {
    if (report) report->unreadable.emplace_back(snapshot, reasonOf(error));
    anyHeld = true;
    snapshotLost = true;
  } else if (text) {
    std::optional<json> parsed = foundation::parseJson(*text, nullptr, kMaxDepth + 2);
    text.reset();
    bool read = false;
    if (parsed && parsed->is_object()) {
      auto format = parsed->find("format");
      auto s = parsed->find("sequence");
      auto vs = parsed->find("values");
      const bool known = format == parsed->end() || (format->is_number_unsigned() && format->get<std::uint64_t>() <= 2);
      if (known && s != parsed->end() && s->is_number_unsigned() && vs != parsed->end() && vs->is_object()) {
        seq = s->get<std::uint64_t>();
        values = std::move(*vs);
        read = true;
        if (auto c = parsed->find("covers"); c != parsed->end() && c->is_number_unsigned())
          covers = c->get<std::uint64_t>();
        if (auto c = parsed->find("cut"); c != parsed->end() && c->is_number_unsigned())
          snapshotCut = c->get<std::uint64_t>();
        if (report) report->covers = covers;
        readNames.emplace_back(kSnapshotName, 0);
      }
    }
    if (!read) {
      snapshotLost = true;
      // Not what this store writes: kept for inspection, never overwritten.
      std::error_code ec;
      if (scope.setAsideBad) fs::rename(snapshot, asideName(snapshot, ".corrupt"), ec);
      if (report) report->snapshotSetAside = true;
    }
  }
  const std::uint64_t snapshotSeq = seq;
  if (snapshotSeqOut) *snapshotSeqOut = snapshotSeq;
  // Changes of an order set aside (`scope.claim`) are not this folder's any more: read as if
  // the files began after them, unless the snapshot was written since (it holds the rest).
  std::uint64_t floor = snapshotSeq;
  const bool claimed =
      scope.claim && *scope.claim >= snapshotSeq && !(snapshotCut && *snapshotCut >= *scope.claim);
  if (claimed) {
    values = json::object();
    floor = *scope.claim;
    seq = floor;
  }
  bool drifted = false;
  // Changes are numbered one by one, so the changes lost are the numbers missing between
  // the records read, or the damaged lines there when those are more (a line may be no
  // record at all). Without a snapshot to start from, the first number sets the start.
  std::optional<std::uint64_t> lastRead;
  if (!snapshotLost || claimed) lastRead = floor;
  std::size_t damagedSinceRead = 0;
  for (const auto& [generation, path] : journalsIn(dir)) {
    if (generation >= scope.belowGeneration) break;
    ++fileIndex;
    // Left over by a process that ended between a snapshot and the removal of the journals
    // it covers: its changes (and what it lost) are in the snapshot already. It is only
    // looked at for damage, so that a damaged one is still kept aside when it goes.
    const bool covered = generation < covers;
    int journalError = 0;
    auto text = readWhole(path, &journalError);
    if (!text) {
      if (journalError != 0 && !covered) {
        if (report) report->unreadable.emplace_back(path, reasonOf(journalError));
        anyHeld = true;
        lastHeldIndex = fileIndex;
      }
      continue;
    }
    bool damaged = false;
    bool first = true;
    std::size_t start = 0;
    while (start < text->size()) {
      const std::size_t end = text->find('\n', start);
      if (end == std::string::npos) {
        // Cut short by a crash or a failed write: not a complete change. Kept aside with
        // the journal unless it is only the start of a record.
        damaged = damaged || text->find_first_not_of(" \t\r", start) != std::string::npos;
        break;
      }
      const std::string_view line = std::string_view(*text).substr(start, end - start);
      start = end + 1;
      if (line.empty()) continue;
      auto op = decodeRecord(line);
      // An earlier version began a journal, while files could not be read, with a record
      // naming them: what it holds was done without them. Files it names that were read
      // now are set aside as if they could not be read (their order on its own).
      if (first && op && op->kind == OpKind::Update && op->head.is_array()) {
        for (const auto& name : op->head) {
          if (!name.is_string()) continue;
          auto read = std::find_if(readNames.begin(), readNames.end(),
                                   [&](const auto& r) { return r.first == name.get<std::string>(); });
          if (read == readNames.end()) continue;
          if (report) report->named.push_back(dir / read->first);
          if (report && !report->branch) report->branch = std::make_pair(generation, op->seq);
          anyHeld = true;
          lastHeldIndex = std::max(lastHeldIndex, read->second);
        }
      }
      first = false;
      if (covered) {
        damaged = damaged || !op;
        continue;
      }
      if (!op) {
        damaged = true;
        drifted = true;
        ++damagedSinceRead;
        continue;
      }
      if (op->kind == OpKind::Update && !op->from.empty() && report) report->taken.push_back(op->from);
      if (op->seq <= floor) continue;
      if (!lastRead || op->seq > *lastRead) {
        const std::uint64_t missing = lastRead ? op->seq - *lastRead - 1 : 0;
        if (report) report->damagedRecords += std::max<std::uint64_t>(missing, damagedSinceRead);
        damagedSinceRead = 0;
        lastRead = op->seq;
      }
      if (op->seq > scope.through) continue;
      if (op->kind == OpKind::Lines || (op->kind == OpKind::Update && op->value.contains(defaults::backupOrderListArray)))
        replacements.emplace_back(fileIndex, op->seq);
      apply(values, *op, drifted);
      seq = std::max(seq, op->seq);
    }
    if (!covered) readNames.emplace_back(path.filename().string(), fileIndex);
    if (damaged && report) report->damagedJournals.push_back(path);
  }
  if (report) {
    report->claimApplied = claimed;
    report->damagedRecords += damagedSinceRead;  // after the last record read
    if (anyHeld) {
      report->boundary.reset();
      for (const auto& [file, change] : replacements)
        if (file > lastHeldIndex) {
          report->boundary = change;
          break;
        }
    }
  }
  if (lastSeq) *lastSeq = seq;
  return values;
}

json OrderBackup::readLocked(std::uint64_t* lastSeq, std::uint64_t* snapshotSeq, ReadReport* report,
                             std::uint64_t belowGeneration) const {
  ReadScope scope;
  scope.claim = claimCut_;
  scope.belowGeneration = belowGeneration;
  return readFolder(dir_, scope, lastSeq, snapshotSeq, report);
}

void OrderBackup::noteLocked(const Op& op) {
  switch (op.kind) {
    case OpKind::Update:
      noteValuesLocked(op.value);
      break;
    case OpKind::Lines:
      hasLines_ = true;
      lineCount_ = op.valueShared ? op.valueShared->size() : op.valueText ? op.valueLines : op.value.size();
      noteValuesLocked(op.head);
      break;
    case OpKind::Insert:
      ++lineCount_;
      break;
    case OpKind::Append:
      lineCount_ += op.valueText ? op.valueLines : op.value.size();
      break;
    case OpKind::Erase:
      if (lineCount_ > 0) --lineCount_;
      break;
    case OpKind::Replace:
      break;
  }
}

void OrderBackup::noteValuesLocked(const json& changes) {
  if (!changes.is_object()) return;
  for (const auto& [key, v] : changes.items()) {
    if (key != defaults::backupOrderListArray) {
      if (v.is_null())
        heads_.erase(key);
      else
        heads_[key] = v;
    }
    if (key == defaults::backupOrderListArray) {
      hasLines_ = !v.is_null();
      lineCount_ = v.is_array() ? v.size() : 0;
      token_ = 0;
    } else if (key == defaults::backupDateTime) {
      savedAt_ = v.is_string() ? foundation::toWallTime(foundation::parseIsoDate(v.get<std::string>())) : std::nullopt;
    }
  }
}

void OrderBackup::load() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> told;
  // Orders set aside earlier: one a process left half made is finished or undone, and a
  // snapshot an earlier version moved aside becomes one of them.
  finishAsideLocked();
  takeLegacyAsideLocked();
  for (const auto& group : asideGroups(dir_))
    if (group.cut && (!claimCut_ || *group.cut > *claimCut_)) claimCut_ = group.cut;
  std::uint64_t seq = 0, snapshotSeq = 0;
  ReadReport report;
  json values = readLocked(&seq, &snapshotSeq, &report);
  // New journals never take the name of one set aside now (the user is told that name).
  const auto before = journalsIn(dir_);
  const std::uint64_t nextGeneration = before.empty() ? 0 : before.back().first + 1;
  // A group an order was taken up from, by a process that ended before it removed the group.
  for (const auto& group : asideGroups(dir_))
    if (std::find(report.taken.begin(), report.taken.end(), group.dir.filename().string()) != report.taken.end()) {
      std::error_code ec;
      fs::remove_all(group.dir, ec);
    }
  // A file that cannot be read costs no other order: it is set aside at once with what its
  // order needs, and the rest is read as if it were not there.
  if (!report.unreadable.empty() || !report.named.empty()) {
    // The group's order ends where the next one begins; the store's changes up to there are
    // the group's. After an earlier version's naming record, the journals from it on are
    // what was done without the files (numbered as if they were not there).
    std::uint64_t through = report.boundary ? *report.boundary - 1 : UINT64_MAX;
    std::uint64_t cut = report.boundary ? *report.boundary - 1 : seq;
    std::uint64_t copiesBelow = UINT64_MAX;
    if (report.branch) {
      through = UINT64_MAX;
      cut = report.branch->second;
      copiesBelow = report.branch->first;
    }
    std::string failure;
    fs::path group = setAsideLocked(report, cut, through, copiesBelow, &failure);
    if (!group.empty()) {
      for (const auto& [path, reason] : report.unreadable)
        told.push_back("The saved order's file " + path.string() + " could not be read (" + reason +
                       "). It is kept in " + group.string() + ", and its order is offered on its own at a start once "
                       "it can be read.");
      claimCut_ = std::max(claimCut_.value_or(0), cut);
      report = ReadReport{};
      values = readLocked(&seq, &snapshotSeq, &report);
      claimSettled_ = !report.claimApplied;
    } else {
      // Not even a rename: the folder cannot be changed (no right to it, a full or failing
      // disk). What could be read is not offered, being perhaps part of an order, and nothing
      // is written while this store is open: a change written now would lie over the order
      // of the file, as the orders after it, once it can be read. Nothing is deleted or
      // covered either (no snapshot).
      held_ = true;
      setAsideFailed_ = true;
      writeError_ = kHeldBack;
      for (const auto& [path, reason] : report.unreadable)
        told.push_back("The saved order's file " + path.string() + " could not be read (" + reason +
                       "), nor moved aside (" + failure + "). So that nothing is written over its order, nothing is "
                       "stored in " + dir_.string() + " while OrvoMobile runs now: no saved order is offered, and an "
                       "order entered now cannot be sent and is lost when OrvoMobile is closed. Once this user may "
                       "change that folder and the device has room, start OrvoMobile again: the saved orders are "
                       "offered then, this file's once it can be read.");
    }
  } else {
    claimSettled_ = !report.claimApplied;
  }
  seq_ = seq;
  snapshotSeq_ = attemptedSeq_ = snapshotSeq;
  // What could not be read stays beside the journals for good (a snapshot deletes the
  // journals it covers, never these copies).
  std::error_code ec;
  for (const auto& path : report.damagedJournals) {
    fs::path aside = path;
    aside += ".damaged";
    if (!fs::exists(aside, ec)) fs::copy_file(path, aside, ec);
  }
  damagedJournals_ = std::move(report.damagedJournals);
  if (report.snapshotSetAside)
    told.insert(told.begin(),
                "The saved order could not be read in full. What could not be read is kept on the device.");
  else if (report.damagedRecords > 0)
    told.insert(told.begin(), "Part of the saved order could not be read (" + std::to_string(report.damagedRecords) +
                                  (report.damagedRecords == 1 ? " change" : " changes") +
                                  "). Please check the order. What could not be read is kept on the device.");
  for (const auto& sentence : told) readProblem_ += (readProblem_.empty() ? "" : "\n") + sentence;
  auto j = journalsIn(dir_);
  // A new journal after every start: the last one may end in a record cut short. Never one
  // the snapshot counts as covered.
  generation_ = std::max<std::uint64_t>({j.empty() ? 0 : j.back().first + 1, report.covers, nextGeneration});
  hasLines_ = values.contains(defaults::backupOrderListArray);
  if (auto cart = values.find(defaults::backupOrderListArray); cart != values.end() && cart->is_array())
    lineCount_ = cart->size();
  // A damaged journal is read (and reported) once: its copy is aside, and a snapshot of
  // what could be read takes its place. So is a claim of a set-aside order, which the
  // snapshot then holds.
  foldWanted_ = (!damagedJournals_.empty() || !claimSettled_) && !held_;
  for (const auto& [key, v] : values.items())
    if (key != defaults::backupOrderListArray) heads_[key] = v;
  auto date = values.find(defaults::backupDateTime);
  if (date != values.end() && date->is_string())
    savedAt_ = foundation::toWallTime(foundation::parseIsoDate(date->get<std::string>()));
  // Journals not yet folded in count towards the next snapshot.
  for (const auto& [g, path] : j) journalBytes_ += std::size_t(fs::file_size(path, ec));
  snapshotBytes_ = std::size_t(fs::file_size(dir_ / kSnapshotName, ec));
  if (ec) snapshotBytes_ = 0;
}

// A backup an earlier version kept in the user defaults: moved into this store, once,
// while the store holds no cart of its own. The save guard, which versions before this
// one kept there beside a cart kept here, is moved here whenever the user defaults hold it.
void OrderBackup::importFromUserDefaultsLocked() {
  // Moved only where it can be written: the user defaults keep it meanwhile.
  if (setAsideFailed_) return;
  auto& d = foundation::UserDefaults::standard();
  json values = json::object();
  const bool cart = !hasLines_ && !d.objectForKey(defaults::backupOrderListArray).is_null();
  if (cart)
    for (const char* key : kBackupKeys) {
      json v = d.objectForKey(key);
      if (!v.is_null()) values[key] = std::move(v);
    }
  bool guard = false;
  for (const char* key : kGuardKeys) {
    json v = d.objectForKey(key);
    if (v.is_null()) continue;
    // What the user defaults hold is the guard as it was last set; a cleared flag clears it.
    guard = true;
    values[key] = v.is_boolean() && !v.get<bool>() ? json() : std::move(v);
  }
  if (!cart && !guard) return;
  {
    Op op;
    op.kind = OpKind::Update;
    op.value = std::move(values);
    appendLocked(std::move(op));
  }
  json gone = json::object();
  if (cart)
    for (const char* key : kBackupKeys) gone[key] = nullptr;
  for (const char* key : kGuardKeys) gone[key] = nullptr;
  d.setObjects(gone);
}

// The files with the changes that wait for room applied: the files are this store's alone
// (the data folder's lock), so together they are what the store holds.
json OrderBackup::stateLocked() const {
  std::uint64_t lastSeq = 0, snapshotSeq = 0;
  json values = readLocked(&lastSeq, &snapshotSeq, nullptr);
  const std::uint64_t read = std::max(lastSeq, snapshotSeq);
  for (const auto& [seq, line] : unwritten_) {
    if (seq <= read) continue;
    if (auto op = decodeRecord(std::string_view(line).substr(0, line.size() - 1))) apply(values, *op);
  }
  // Then those waiting for the record thread (always later than the ones kept after a
  // failed write).
  for (const auto& queued : queued_)
    if (queued.seq > read) apply(values, queued.op);
  return values;
}

json OrderBackup::values() {
  std::lock_guard<std::mutex> lock(mutex_);
  importFromUserDefaultsLocked();
  // Without a cart the store's values are the head values it keeps: a cleared big order is
  // not read again from the snapshot that still holds it until the writer replaces it.
  if (!hasLines_) return heads_;
  return stateLocked();
}

OrderBackup::Token OrderBackup::resume() {
  static std::atomic<Token> next{0};
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hasLines_) return 0;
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
  // A file that could not be read nor set aside may hold part of the order: what could be
  // read is not the order, and saved it would be sent again once the file can be read.
  if (setAsideFailed_) return false;
  if (!hasLines_ || lineCount_ == 0) return false;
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

// ----- Changes

void OrderBackup::openJournalLocked() {
  if (journalFd_ >= 0) return;
  journalFd_ = ::open(journalPath(generation_).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  journalNamed_ = false;
}

// Appends one record (with `sync`, through to the disk, the journal's name included); on a
// failed or short write the record is taken back and false returned.
bool OrderBackup::writeRecordLocked(const std::string& bytes, bool sync) {
  if (setAsideFailed_) {
    writeError_ = kHeldBack;
    return false;
  }
  openJournalLocked();
  if (journalFd_ < 0) {
    writeError_ = errno;
    return false;
  }
  struct stat st {};
  const off_t before = ::fstat(journalFd_, &st) == 0 ? st.st_size : -1;
  if (writeAll(journalFd_, bytes) && (!sync || ::fdatasync(journalFd_) == 0)) {
    if (sync && !journalNamed_) {
      syncFolder(dir_);
      journalNamed_ = true;
    }
    journalBytes_ += bytes.size();
    return true;
  }
  writeError_ = errno;
  // Nothing of the record may stay to be read as part of the next one: cut it off, or,
  // when that fails too, leave it as the cut-short end of this journal and go on in a new one.
  if (before < 0 || ::ftruncate(journalFd_, before) != 0) {
    ::close(journalFd_);
    journalFd_ = -1;
    ++generation_;
  }
  return false;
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

// Writes the records kept after failed writes, in order, as far as they go.
void OrderBackup::flushUnwrittenLocked() {
  std::size_t done = 0;
  while (done < unwritten_.size() && writeRecordLocked(unwritten_[done].second)) ++done;
  unwritten_.erase(unwritten_.begin(), unwritten_.begin() + std::ptrdiff_t(done));
  setSafeLocked(unwritten_.empty());
}

bool OrderBackup::goesAside(const Op& op) {
  if (op.kind != OpKind::Lines && op.kind != OpKind::Append) return false;
  return (op.valueShared && op.valueShared->size() >= kAsideLines) ||
         (op.valueText && op.valueText->size() >= kAsideBytes);
}

void OrderBackup::appendLocked(Op op) {
  op.seq = ++seq_;
  noteLocked(op);
  // (A store whose threads were stopped, one the folder moved away from, writes here.)
  if ((goesAside(op) && !stop_) || !queued_.empty()) {
    // A big cart goes to the record thread, and what follows it waits behind it (encoded
    // here: small), so the journal keeps the order of the changes.
    Queued queued;
    queued.seq = op.seq;
    if (!goesAside(op)) queued.bytes = encodeRecord(op);
    queued.op = std::move(op);
    queued_.push_back(std::move(queued));
    queueWake_.notify_one();
    return;
  }
  if (op.valueShared) {
    const PreparedCart cart = prepareCart(*op.valueShared);
    op.valueShared.reset();
    op.valueText = cart.text;
    op.valueLines = cart.lines;
  }
  std::string line = encodeRecord(op);
  std::function<void(const json&, bool)> hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = recordHook();
  }
  const json what = hook ? hookKeys(op) : json();
  if (hook) hook(what, false);
  // The change is in the file (the kernel's) before the caller goes on: a process that
  // dies now keeps it. Changes kept after a failed write go first, so the order holds.
  if (!unwritten_.empty()) flushUnwrittenLocked();
  if (!unwritten_.empty() || !writeRecordLocked(line)) {
    unwritten_.emplace_back(op.seq, std::move(line));
    setSafeLocked(false);
    wake_.notify_one();
  }
  if (hook) hook(what, true);
  if (journalBytes_ > snapshotBytes_ + kJournalSlack) wake_.notify_one();
}

json OrderBackup::hookKeys(const Op& op) const {
  if (op.kind != OpKind::Update) return record(Op{0, op.kind, 0, json(), json(), nullptr, 0, nullptr, {}})["op"];
  json keys = json::array();
  for (const auto& [key, v] : op.value.items()) keys.push_back(key);
  return keys;
}

bool OrderBackup::commit(const json& values) {
  if (!values.is_object() || values.empty()) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  // After the changes waiting for the record thread: on the disk with them, or not at all.
  queueDone_.wait(lock, [&] { return queued_.empty(); });
  Op op{seq_ + 1, OpKind::Update, 0, values, json(), nullptr, 0, nullptr, {}};
  std::function<void(const json&, bool)> hook;
  {
    std::lock_guard<std::mutex> hookLock(gHookMutex);
    hook = recordHook();
  }
  const json what = hook ? hookKeys(op) : json();
  if (hook) hook(what, false);
  // Behind the changes still waiting for room: they go first, or this one does not go.
  if (!unwritten_.empty()) flushUnwrittenLocked();
  const bool written = unwritten_.empty() && writeRecordLocked(encodeRecord(op), /*sync=*/true);
  if (written) {
    seq_ = op.seq;
    noteLocked(op);
  }
  if (hook) hook(what, true);
  if (journalBytes_ > snapshotBytes_ + kJournalSlack) wake_.notify_one();
  return written;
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
    case kHeldBack: return "a file of the saved orders can neither be read nor moved aside";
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
  appendLocked(std::move(op));
  token_ = ++next;
  return token_;
}

OrderBackup::Token OrderBackup::attach(const json& lines, const json& head) {
  Op op;
  op.value = lines.is_array() ? lines : json::array();
  std::lock_guard<std::mutex> lock(mutex_);
  return attachLocked(std::move(op), head);
}

OrderBackup::PreparedCart OrderBackup::prepareCart(const json& lines) {
  const json empty = json::array();
  const json& cart = lines.is_array() ? lines : empty;
  return PreparedCart{std::make_shared<const std::string>(foundation::compactJson(cart)), cart.size()};
}

OrderBackup::Token OrderBackup::attach(const PreparedCart& cart, const json& head) {
  if (!cart.text) return attach(json::array(), head);
  Op op;
  op.valueText = cart.text;
  op.valueLines = cart.lines;
  std::lock_guard<std::mutex> lock(mutex_);
  return attachLocked(std::move(op), head);
}

OrderBackup::Token OrderBackup::attach(std::shared_ptr<const json> lines, const json& head) {
  if (!lines || !lines->is_array()) return attach(json::array(), head);
  Op op;
  if (lines->size() >= kAsideLines)
    op.valueShared = std::move(lines);
  else
    op.value = *lines;  // a few lines: written here, the caller's cart let go of at once
  std::lock_guard<std::mutex> lock(mutex_);
  return attachLocked(std::move(op), head);
}

void OrderBackup::settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The writer's own condition for a snapshot, without a stop.
  const auto due = [&] {
    return !held_ && (foldWanted_ || flushWanted_ > snapshotSeq_ || journalBytes_ > snapshotBytes_ + kJournalSlack);
  };
  for (;;) {
    queueDone_.wait(lock, [&] { return queued_.empty(); });
    // Written records may make a snapshot due; the writer takes it up once the queue is empty.
    done_.wait(lock, [&] { return stop_ || !queued_.empty() || (!snapshotUnderWay_ && !due()); });
    if (queued_.empty()) return;
  }
}

std::size_t OrderBackup::lineCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasLines_ ? lineCount_ : 0;
}

bool OrderBackup::attached(Token token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return token != 0 && token == token_;
}

void OrderBackup::insertLine(Token token, std::size_t pos, const json& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (token == 0 || token != token_) return;
  appendLocked(Op{0, OpKind::Insert, pos, line, json(), nullptr, 0, nullptr, {}});
}

void OrderBackup::replaceLine(Token token, std::size_t pos, const json& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (token == 0 || token != token_) return;
  appendLocked(Op{0, OpKind::Replace, pos, line, json(), nullptr, 0, nullptr, {}});
}

void OrderBackup::eraseLine(Token token, std::size_t pos) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (token == 0 || token != token_) return;
  appendLocked(Op{0, OpKind::Erase, pos, json(), json(), nullptr, 0, nullptr, {}});
}

void OrderBackup::appendLines(Token token, const PreparedCart& lines) {
  if (!lines.text || lines.lines == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (token == 0 || token != token_) return;
  Op op;
  op.kind = OpKind::Append;
  op.valueText = lines.text;
  op.valueLines = lines.lines;
  appendLocked(std::move(op));
}

OrderBackup::PreparedCart OrderBackup::joinCarts(const PreparedCart& first, const PreparedCart& then) {
  if (!then.text || then.lines == 0) return first;
  if (!first.text || first.lines == 0) return then;
  // "[a,b]" and "[c]" make "[a,b,c]": the texts of two arrays of lines, each compact.
  std::string text;
  text.reserve(first.text->size() + then.text->size());
  text.append(*first.text, 0, first.text->size() - 1);
  text += ',';
  text.append(*then.text, 1, std::string::npos);
  return PreparedCart{std::make_shared<const std::string>(std::move(text)), first.lines + then.lines};
}

void OrderBackup::update(const json& values) {
  if (!values.is_object() || values.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  appendLocked(Op{0, OpKind::Update, 0, values, json(), nullptr, 0, nullptr, {}});
}

void OrderBackup::remove(std::initializer_list<const char*> keys) {
  json values = json::object();
  for (const char* key : keys) values[key] = nullptr;
  update(values);
}

void OrderBackup::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  if ((snapshotSeq_ >= seq_ && !foldWanted_) || stop_ || held_) return;
  flushWanted_ = std::max(flushWanted_, seq_);
  const std::uint64_t want = seq_;
  const std::uint64_t tried = snapshotsTried_;
  wake_.notify_one();
  // A snapshot tried after this call, covering every change so far.
  done_.wait(lock, [&] { return (snapshotsTried_ > tried && attemptedSeq_ >= want) || stop_; });
}

// ----- Writer thread

bool OrderBackup::writeSnapshot(json values, std::uint64_t seq, std::uint64_t coveredBelow) {
  json doc = json::object();
  doc["format"] = 2;
  doc["sequence"] = seq;
  doc["covers"] = coveredBelow;
  // The claim its values were read with: a later start reads them as they are.
  if (claimCut_) doc["cut"] = *claimCut_;
  doc["values"] = std::move(values);  // the order is held once while it is written
  const std::string bytes = foundation::compactJson(doc);
  const fs::path path = dir_ / kSnapshotName;
  fs::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::function<void(std::size_t, std::size_t)> hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = snapshotHook();
  }
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const std::size_t n = std::min(kWritePart, bytes.size() - done);
    ok = writeAll(fd, std::string_view(bytes).substr(done, n));
    done += n;
    if (hook) hook(done, bytes.size());
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename and the journals' removal happen under the lock, so a reader sees either the
  // old snapshot with every journal or the new one with the journals it does not cover.
  std::lock_guard<std::mutex> lock(mutex_);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  syncFolder(dir_);
  snapshotBytes_ = bytes.size();
  std::function<void()> placed;
  {
    std::lock_guard<std::mutex> hookLock(gHookMutex);
    placed = placedHook();
  }
  if (placed) placed();
  for (const auto& [generation, journal] : journalsIn(dir_)) {
    if (generation >= coveredBelow) continue;
    // A damaged journal whose copy could not be made (a full disk) is kept under that name.
    fs::path aside = journal;
    aside += ".damaged";
    std::error_code ec;
    if (std::find(damagedJournals_.begin(), damagedJournals_.end(), journal) != damagedJournals_.end() &&
        !fs::exists(aside, ec))
      ::rename(journal.c_str(), aside.c_str());
    else
      ::unlink(journal.c_str());
    if (placed) placed();
  }
  // Changes whose journal write failed are in this snapshot now.
  std::erase_if(unwritten_, [&](const auto& kept) { return kept.first <= seq; });
  setSafeLocked(unwritten_.empty());
  return true;
}

// The writer keeps no copy of the values: a snapshot is read from the files it replaces
// (the snapshot before it and the journals it covers) and the changes kept after failed
// writes, so the cart is held once, by its screen, and only for the time of a snapshot here.
void OrderBackup::run() {
  for (;;) {
    std::uint64_t upTo = 0, coveredBelow = 0;
    std::size_t readBytes = 0;  // what the snapshot is read from
    std::vector<Op> kept;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto ready = [&] {
        // Not while records wait for the record thread: it writes to the open journal.
        return stop_ || (!held_ && queued_.empty() &&
                         (foldWanted_ || flushWanted_ > snapshotSeq_ || journalBytes_ > snapshotBytes_ + kJournalSlack));
      };
      // Changes that could not be written are tried again every second until they are.
      while (!ready()) {
        if (unwritten_.empty()) {
          wake_.wait(lock);
        } else if (!wake_.wait_for(lock, std::chrono::seconds(1), ready)) {
          flushUnwrittenLocked();
        }
      }
      if (stop_) break;
      snapshotUnderWay_ = true;
      foldWanted_ = false;
      upTo = seq_;
      // Later changes go to a new journal; the snapshot covers this one and older ones.
      if (journalFd_ >= 0) ::close(journalFd_);
      journalFd_ = -1;
      ++generation_;
      coveredBelow = generation_;
      readBytes = snapshotBytes_ + journalBytes_;
      journalBytes_ = 0;
      for (const auto& [seq, line] : unwritten_) {
        if (seq > upTo) break;
        if (auto op = decodeRecord(std::string_view(line).substr(0, line.size() - 1))) kept.push_back(std::move(*op));
      }
    }
    // The journals below `coveredBelow` are no longer appended to: read without the lock.
    bool written = false;
    ReadReport report;
    {
      std::uint64_t lastSeq = 0, snapshotSeq = 0;
      json values = readLocked(&lastSeq, &snapshotSeq, &report, coveredBelow);
      for (const auto& op : kept)
        if (op.seq > std::max(lastSeq, snapshotSeq)) apply(values, op);
      // A file that could not be read now would be deleted or covered by this snapshot.
      if (report.unreadable.empty())
        written = writeSnapshot(std::move(values), upTo, coveredBelow);
    }
    // A big order read for a snapshot leaves this thread's heap holding its pages (the order
    // is in no tree any more): they go back, or the process keeps that size at rest.
    if (readBytes >= kGiveBackAfter) foundation::giveBackFreeMemory();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      attemptedSeq_ = std::max(attemptedSeq_, upTo);
      ++snapshotsTried_;
      snapshotUnderWay_ = false;
      if (written) {
        snapshotSeq_ = std::max(snapshotSeq_, upTo);
        claimSettled_ = true;
      }
      // A file that can no longer be read is not deleted or covered from now on either; the
      // next start sets it aside.
      if (!report.unreadable.empty()) held_ = true;
      if (!written) flushWanted_ = std::min(flushWanted_, snapshotSeq_);  // failed: do not spin
    }
    done_.notify_all();
  }
  done_.notify_all();
}

// ----- Record thread

// Writes the records waiting for it, in order: a big cart's is encoded and written without the
// store's lock (nothing else writes to the journal while records wait: later changes queue
// behind them, `commit` waits, the writer thread starts no snapshot). Ends once `stop_` is set
// and nothing waits.
void OrderBackup::runRecords() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queueWake_.wait(lock, [&] { return stop_ || !queued_.empty(); });
    while (!queued_.empty()) writeQueuedFront(lock);
    queueDone_.notify_all();
    wake_.notify_one();  // a snapshot may be due, or asked for meanwhile
    if (stop_) break;
  }
}

bool OrderBackup::writeQueuedFront(std::unique_lock<std::mutex>& lock) {
  // Only this thread takes records off the queue, and a deque keeps its elements in place as
  // records are added behind: `front` stays valid while the lock is let go.
  Queued& front = queued_.front();
  if (front.bytes.empty()) {
    Op op = front.op;
    lock.unlock();
    if (op.valueShared) {
      PreparedCart cart = prepareCart(*op.valueShared);
      op.valueShared.reset();
      op.valueText = cart.text;
      op.valueLines = cart.lines;
    }
    std::string bytes = encodeRecord(op);
    lock.lock();
    // The caller's cart is let go of here: the change is read back from its text from now on.
    front.op.valueText = op.valueText;
    front.op.valueLines = op.valueLines;
    front.op.valueShared.reset();
    front.bytes = std::move(bytes);
  }
  std::function<void(const json&, bool)> hook;
  {
    std::lock_guard<std::mutex> hookLock(gHookMutex);
    hook = recordHook();
  }
  const json what = hook ? hookKeys(front.op) : json();
  if (hook) hook(what, false);
  if (!unwritten_.empty()) flushUnwrittenLocked();
  bool written = false;
  if (setAsideFailed_) {
    writeError_ = kHeldBack;  // nothing is written (see `load`)
  } else if (unwritten_.empty()) {
    openJournalLocked();
    if (journalFd_ < 0) {
      writeError_ = errno;
    } else {
      const int fd = journalFd_;
      struct stat st {};
      const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
      lock.unlock();
      written = writeAll(fd, front.bytes);
      const int error = errno;
      lock.lock();
      if (written) {
        journalBytes_ += front.bytes.size();
      } else {
        // Taken back as `writeRecordLocked` takes a failed record back.
        writeError_ = error;
        if (before < 0 || ::ftruncate(fd, before) != 0) {
          ::close(journalFd_);
          journalFd_ = -1;
          ++generation_;
        }
      }
    }
  }
  if (!written) {
    unwritten_.emplace_back(front.seq, std::move(front.bytes));
    setSafeLocked(false);
    wake_.notify_one();
  }
  if (hook) hook(what, true);
  queued_.pop_front();
  return written;
}

}  // namespace orvo
