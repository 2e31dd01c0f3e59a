// The order backup's opening (see `OrderBackup.h`): its database opened, or set aside whole
// and a fresh one made; the earlier version's files taken over; the kept folders tried and
// one kept order offered; a backup left in the user defaults moved in. Called with the
// store's lock held, before its record thread starts (the user defaults' import also later).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "app/core/BackOfficeHold.h"
#include "app/core/OrderBackup.h"
#include "app/core/OrderBackupDb.h"
#include "app/core/OrderBackupFiles.h"
#include "app/core/OrderBackupLegacy.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Uuid.h"

namespace orvo {

namespace fs = std::filesystem;
namespace files = foundation::files;
using nlohmann::json;
using namespace backup_files;

namespace {

// The number of "kept-<number>" (nothing for another name, "kept-<number>.tmp" included).
std::optional<std::string> keptNumber(const std::string& name) {
  const std::string_view prefix = OrderBackup::kKeptPrefix;
  if (name.size() <= prefix.size() || name.rfind(prefix, 0) != 0) return std::nullopt;
  std::string digits = name.substr(prefix.size());
  if (digits.size() > 19 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return digits;
}

// An entry of the store's folder that is not this store's, named for the user.
std::string notOwnSentence(const files::Entry& entry) {
  const std::string what = entry.kind == files::Entry::Kind::Link ? "is a link"
                           : entry.kind == files::Entry::Kind::Folder
                               ? "is a folder of another user (" + std::to_string(entry.owner) + ")"
                               : "is not a folder of this user";
  return entry.path.string() + " in the order's folder " + what + ": it is not this store's. It is left as it "
         "is; nothing is read from it or written to it.";
}

// A kept folder of the store's listing. One whose status the listing could not have (`seen`
// false) may hold whatever a kept folder holds (an order set aside, a group an import kept
// before a process ended, a store's marks of what it took over): it is never read, removed,
// taken over nor taken as absent, and it is looked at again at the next start.
struct KeptFolder {
  fs::path path;
  bool seen = true;
};

// What a listing of the store's folder holds of its own: the kept folders, oldest first. An
// entry of a kept folder's name that is a link, or another user's, is not this store's: named
// in `told`, never read nor removed (a folder planted there, or a link into another user's
// folder, would otherwise be offered as this user's order, and written to).
std::vector<KeptFolder> keptFolders(const std::vector<files::Entry>& entries, std::vector<std::string>* told) {
  std::vector<std::pair<std::string, KeptFolder>> found;
  for (const auto& entry : entries) {
    auto number = keptNumber(entry.name);
    if (!number) continue;
    const std::string key = std::string(20 - number->size(), '0') + *number;
    if (entry.kind == files::Entry::Kind::Unknown) {
      found.emplace_back(key, KeptFolder{entry.path, false});
      continue;
    }
    if (entry.kind == files::Entry::Kind::Folder && entry.owner == ::geteuid()) {
      found.emplace_back(key, KeptFolder{entry.path, true});
      continue;
    }
    if (told) told->push_back(notOwnSentence(entry));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<KeptFolder> out;
  for (auto& [key, folder] : found) out.push_back(std::move(folder));
  return out;
}

// A name for a new kept folder: the time in microseconds, made unique.
fs::path newKeptName(const fs::path& dir) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::error_code ec;
  for (long long n = micros;; ++n) {
    const fs::path path = dir / (std::string(OrderBackup::kKeptPrefix) + std::to_string(n));
    fs::path making = path;
    making += ".tmp";
    if (!fs::exists(fs::symlink_status(path, ec)) && !fs::exists(fs::symlink_status(making, ec))) return path;
  }
}

// Moves `folder` as it is to a new kept folder of `dir`, never over anything already there;
// the errno why it could not be moved, or 0.
int moveToNewKept(const fs::path& dir, const fs::path& folder, fs::path& kept) {
  for (int tries = 0; tries < 1000; ++tries) {
    kept = newKeptName(dir);
    // not a file set aside: a folder to a new kept name, never over anything (RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Set in the transaction that takes the earlier version's order over, until its files are gone.
constexpr const char* kLegacyImported = "legacy-imported";

// The marks of what was moved from the user defaults (`importFromUserDefaultsLocked`).
constexpr const char* kDefaultsCartTaken = "defaults-taken:cart";

// A print of `values` that tells them from other values: their compact text's length and its
// 64-bit FNV-1a hash.
std::string printOf(const json& values) {
  const std::string text = foundation::compactJson(values);
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char out[48];
  std::snprintf(out, sizeof out, "%zu:%016llx", text.size(), static_cast<unsigned long long>(hash));
  return out;
}

// The store's folder could not be listed: what that holds back, and what to do.
std::string unlistedSentence(const fs::path& dir, const files::Problem& problem) {
  return "The order's folder " + dir.string() + " cannot be listed (" + problem.reason() + "). Orders kept there "
         "and the files of an earlier version of OrvoMobile cannot be looked at now: none is offered or taken over, "
         "and nothing there is removed. Once this user may read " + dir.string() + ", start OrvoMobile again.";
}

// The mark of an earlier version's source taken over ("1"; "told" once the user was told that
// its files could not be removed), set in the transaction that takes it and removed once its
// files are gone. The store's own files keep the mark they always had.
std::string legacyMark(const std::string& source) {
  return source == backup_legacy::kMainSource ? std::string(kLegacyImported) : std::string(kLegacyImported) + ":" + source;
}

// The sources marked as taken over, with their marks' values.
std::map<std::string, std::string> legacyTaken(const std::map<std::string, std::string>& meta) {
  std::map<std::string, std::string> out;
  const std::string prefix = std::string(kLegacyImported) + ":";
  for (const auto& [key, value] : meta) {
    if (key == kLegacyImported) out[backup_legacy::kMainSource] = value;
    else if (key.rfind(prefix, 0) == 0) out[key.substr(prefix.size())] = value;
  }
  return out;
}

std::string linesPhrase(std::size_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }
// The verb that follows them.
const char* areOf(std::size_t n) { return n == 1 ? " is" : " are"; }

// The meta key of a database's id, named by the marks recorded as pending beside it.
constexpr const char* kStoreId = "store-id";

// Whether `key` is a mark of something taken over: an earlier version's source, the settings
// file's order, a kept order taken up.
bool isTakenMark(const std::string& key) {
  return key.rfind(kLegacyImported, 0) == 0 || key == kDefaultsCartTaken || key.rfind("taken:", 0) == 0;
}

// What the store kept in a kept folder records (its meta), or nothing when it cannot be read
// now. A folder without a database file records nothing; one that cannot be looked at is not
// read.
std::optional<std::map<std::string, std::string>> keptMeta(const KeptFolder& kept) {
  if (!kept.seen) return std::nullopt;
  const DbPresence presence = BackupDb::presence(kept.path, OrderBackup::kDbFile);
  if (presence.state == DbPresence::State::Absent) return std::map<std::string, std::string>{};
  if (presence.state != DbPresence::State::Present) return std::nullopt;
  DbError error;
  auto db = BackupDb::open(kept.path / OrderBackup::kDbFile, BackupDb::Mode::Kept, false, &error);
  BackupDb::State state;
  if (!db || !db->read(&state, false, &error)) return std::nullopt;
  return std::move(state.meta);
}

// What a start says when the record of what was taken over cannot be written: nothing is
// taken over (a mark kept by the database alone would go with it when it is set aside).
std::string unrecordedSentence(const fs::path& dir) {
  return "The record of the orders OrvoMobile took over, " + (dir / OrderBackup::kRecordFile).string() + ", could not "
         "be written. So that nothing is taken over twice, nothing is taken over while OrvoMobile runs now: no order "
         "of an earlier version of OrvoMobile or of the settings file, and no kept order. They are kept as they are, "
         "and tried again at the next start.";
}

// Whether `dir` refuses new entries (and so renames in it) to this process: its mode, a
// read-only file system.
bool refusesChanges(const fs::path& dir) {
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0 &&
         (errno == EACCES || errno == EPERM || errno == EROFS);
}

// `sentence` added to `told` unless it was said already (in `said` or in `told`).
void sayOnce(std::vector<std::string>& told, const std::string& said, const std::string& sentence) {
  if (said.find(sentence) == std::string::npos && std::find(told.begin(), told.end(), sentence) == told.end())
    told.push_back(sentence);
}

// The most the record of what was taken over may hold: far more than its marks ever take.
constexpr std::size_t kRecordBytes = 1 << 20;

// Whether `record` has the form this store writes it in: {"marks": {mark: text}, "pending":
// {mark: {"value": text or null, "store": text, "was": text or null}}, and, while stores
// whose marks a lost record held cannot be read, "lost": {"stores": [name], "kept": [name]}}.
// Anything else is not understood: a damaged record.
bool recordForm(const json& record) {
  if (!record.is_object() || !record.contains("marks")) return false;
  for (const auto& [key, v] : record.items())
    if (key != "marks" && key != "pending" && key != "lost") return false;
  const json& marks = record["marks"];
  const json pending = record.value("pending", json::object());
  if (!marks.is_object() || !pending.is_object()) return false;
  if (!std::all_of(marks.begin(), marks.end(), [](const json& v) { return v.is_string(); })) return false;
  for (const auto& [key, p] : pending.items()) {
    if (!p.is_object() || !p.value("store", json()).is_string()) return false;
    for (const auto& [field, v] : p.items())
      if (field != "store" && !((field == "value" || field == "was") && (v.is_string() || v.is_null()))) return false;
  }
  if (!record.contains("lost")) return true;
  const json& lost = record["lost"];
  if (!lost.is_object() || lost.size() != 2) return false;
  for (const char* list : {"stores", "kept"}) {
    const json names = lost.value(list, json());
    if (!names.is_array() || !std::all_of(names.begin(), names.end(), [](const json& n) { return n.is_string(); }))
      return false;
  }
  return true;
}

// The marks of what a store (one set aside) took over, put in `marks` where it holds none of
// their key: what this store marked itself is newer.
void takeMarksOf(const std::map<std::string, std::string>& meta, json& marks) {
  for (const auto& [key, v] : meta)
    if (isTakenMark(key) && !marks.contains(key)) marks[key] = v;
}

// What stored values hold that the user was promised, besides the marks of what was taken
// over: an order's lines (an unfinished order's, or an incomplete one's: the lines entered while
// its own were read, named until that order is saved or opened again), the lines kept to
// enter again in an order, and lines kept so that wait for their back office.
struct Promised {
  std::size_t cartLines = 0;
  bool incomplete = false;
  std::size_t keptLines = 0;
  std::string keptOrder;
  std::size_t waiting = 0;
  bool any() const { return cartLines > 0 || incomplete || keptLines > 0 || waiting > 0; }
  // What they are, in their places, for a sentence ("its order (3 lines) is offered on its
  // own"); the order offered without the values `leftEmpty` names.
  std::vector<std::string> placed(const std::string& leftEmpty = std::string()) const {
    std::vector<std::string> parts;
    if (cartLines > 0 && !incomplete)
      parts.push_back("its order (" + linesPhrase(cartLines) + ") is offered on its own" +
                      (leftEmpty.empty() ? std::string() : ", without " + leftEmpty));
    if (incomplete)
      parts.push_back("the " + linesPhrase(cartLines) + " of its incomplete order" + areOf(cartLines) + " kept here again");
    if (keptLines > 0)
      parts.push_back("the " + linesPhrase(keptLines) + " kept to enter again in order " + keptOrder +
                      areOf(keptLines) + " kept here again");
    return parts;
  }
};

// "a", "a, and b", as the parts of a sentence that says what became of a kept store.
std::string joinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : ", and ") + parts[i];
  return out;
}

// "a", "a and b", "a, b and c": names in a list.
std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return out;
}

Promised promisedIn(const json& values) {
  Promised out;
  if (!values.is_object()) return out;
  const auto cart = values.find(defaults::backupOrderListArray);
  const bool hasCart = cart != values.end() && cart->is_array();
  if (hasCart) out.cartLines = cart->size();
  out.incomplete = hasCart && BackOfficeHold::of(values).incomplete();
  const auto kept = values.find(OrderBackup::kLinesToEnterAgain);
  if (kept != values.end() && kept->is_object()) {
    const auto lines = kept->find("lines");
    if (lines != kept->end() && lines->is_array()) out.keptLines = lines->size();
    const auto order = kept->find("order");
    if (order != kept->end() && order->is_string()) out.keptOrder = order->get<std::string>();
  }
  const auto waiting = values.find(OrderBackup::kLinesWaiting);
  if (waiting != values.end() && waiting->is_array()) out.waiting = waiting->size();
  return out;
}

// The mark of a kept folder taken up but for rows that cannot be read: the folder stays, their
// only copy (a whole one's mark is "1", and the folder goes).
constexpr const char* kTakenInPart = "part";

// The head values an order is sent as, or by: without one of them a save would not send the
// order that was entered (another customer's, a new order where an order was edited or
// duplicated, to another back office, an insert sent again, part of an order as the whole, an
// order without the customer's store or the price level it was priced at, which no screen after
// the offer asks for again). An order one of these cannot be read of is not offered. The others
// (the memo, the discount rate, the prices edited, the time it was stored) are fields the user
// sees in the order and can enter again: the order is offered without the one that cannot be
// read, and the sentence names it.
bool orderSentBy(const std::string& key) {
  return key == defaults::backupCustomerId || key == defaults::backupOrderNumber || key == defaults::pDupNum ||
         key == OrderBackup::kBackOffice || key == defaults::OrderProcessingFlag ||
         key == defaults::OrderProcessingInsert || key == OrderBackup::kLinesComing ||
         key == defaults::backupStoreId || key == defaults::backupPriceLevel;
}

// What a row of the store is, for the user.
std::string rowName(const BackupDb::UnreadableRow& row) {
  if (row.key.empty()) return "line " + std::to_string(row.line + 1) + " of the order";
  static const std::map<std::string, std::string> names = {
      {defaults::backupCustomerId, "the order's customer"},
      {defaults::backupOrderNumber, "the order's number"},
      {defaults::pDupNum, "the number of the order it duplicates"},
      {OrderBackup::kBackOffice, "the order's back office"},
      {defaults::OrderProcessingFlag, "the mark of the order's save under way"},
      {defaults::OrderProcessingInsert, "what the order's save under way sent"},
      {OrderBackup::kLinesComing, "the mark that the order is incomplete"},
      {defaults::backupSOmemo, "the order's memo"},
      {defaults::backupEditedPriceArray, "the prices edited in the order"},
      {defaults::backupStoreId, "the customer's store the order is for"},
      {defaults::backupPriceLevel, "the order's price level"},
      {defaults::backupOrderDiscountRate, "the order's discount rate"},
      {defaults::backupDateTime, "the time the order was stored"},
      {OrderBackup::kLinesToEnterAgain, "the lines kept to enter again in an order"},
      {OrderBackup::kLinesWaiting, "the lines kept for another back office"},
  };
  const auto it = names.find(row.key);
  return it != names.end() ? it->second : "the stored value " + row.key;
}

// The rows of a kept store that cannot be read, and what that costs: each such row alone, but
// its order when one of the values it is sent by cannot be read (`orderSentBy`), or a line of
// an order whose lines a save sends as all of an order the back office may hold
// (`BackOfficeHold::linesSentAsWhole`).
struct RowsLost {
  std::string rows;         // their names, as a list ("line 3 of the order and the order's memo")
  std::string orderHeldBy;  // the value without which its order is not offered
  std::string leftEmpty;    // the values the order is offered without
  // What the back office may hold of the order, when a line of it holds the order back.
  std::optional<BackOfficeHold> heldByLine;
  bool any() const { return !rows.empty(); }
  std::string withoutOrder() const {
    if (heldByLine) return heldByLine->notOfferedWithout(orderHeldBy);
    return "OrvoMobile cannot offer its order without " + orderHeldBy +
           ": a save would not send the order that was entered.";
  }
};

// `values` as they are taken up, read from a kept store of whose rows `unreadable` cannot be
// read: without its order when that is held (the lines kept to enter again, or waiting, are
// no part of it).
RowsLost leaveOut(json& values, const std::vector<BackupDb::UnreadableRow>& unreadable) {
  RowsLost out;
  std::vector<std::string> rows, empty;
  // A value of no order (none is stored) is named, and costs nothing else.
  const bool order = values.contains(defaults::backupOrderListArray);
  const BackOfficeHold hold = BackOfficeHold::of(values);
  for (const auto& row : unreadable) {
    rows.push_back(rowName(row));
    if (row.key.empty() && order && hold.linesSentAsWhole()) {
      // A line of an order the back office may hold: its save sends the lines as that order's
      // whole, and the back office's order would lose the line.
      if (out.orderHeldBy.empty()) {
        out.orderHeldBy = rowName(row);
        out.heldByLine = hold;
      }
      continue;
    }
    if (row.key.empty() || row.key == OrderBackup::kLinesToEnterAgain || row.key == OrderBackup::kLinesWaiting ||
        !order)
      continue;
    if (orderSentBy(row.key)) {
      if (out.orderHeldBy.empty()) out.orderHeldBy = rowName(row);
    } else {
      empty.push_back(rowName(row));
    }
  }
  // An order none of whose lines can be read holds nothing to offer or to name: it is not taken
  // up (its rows stay where they are).
  if (const auto cart = values.find(defaults::backupOrderListArray);
      out.orderHeldBy.empty() && cart != values.end() && cart->is_array() && cart->empty())
    for (const auto& row : unreadable)
      if (row.key.empty()) {
        out.orderHeldBy = rowName(row);
        break;
      }
  out.rows = joinNames(rows);
  out.leftEmpty = joinNames(empty);
  if (!out.orderHeldBy.empty())
    for (auto it = values.begin(); it != values.end();)
      it = it.key() == OrderBackup::kLinesToEnterAgain || it.key() == OrderBackup::kLinesWaiting ? std::next(it)
                                                                                                  : values.erase(it);
  return out;
}

// What a kept folder's take-up became, for its sentence: what went to its places (`values`, the
// take-up's values, with what waits for its back office under `kLinesWaiting`), and each entry
// that waits for its back office since this take-up (not in `storeWaiting`, what waited in the
// store before it).
std::string takenUpPhrase(const json& values, const json& storeWaiting, const RowsLost& lost) {
  json placed = values;
  placed.erase(OrderBackup::kLinesWaiting);
  std::vector<std::string> parts = promisedIn(placed).placed(lost.leftEmpty);
  const json waiting = values.value(OrderBackup::kLinesWaiting, json());
  if (waiting.is_array())
    for (const auto& entry : waiting) {
      if (storeWaiting.is_array() && std::find(storeWaiting.begin(), storeWaiting.end(), entry) != storeWaiting.end())
        continue;
      const json of = entry.is_object() ? entry.value("backOffice", json()) : json();
      const json kept = entry.is_object() ? entry.value("values", json()) : json();
      if (!of.is_string() || !kept.is_object()) continue;
      const std::string there = " for the back office at " + of.get<std::string>();
      const Promised p = promisedIn(kept);
      if (p.keptLines > 0)
        parts.push_back("the " + linesPhrase(p.keptLines) + " kept to enter again in order " + p.keptOrder +
                        areOf(p.keptLines) + " kept" + there);
      else if (p.incomplete)
        parts.push_back("the " + linesPhrase(p.cartLines) + " of its incomplete order" + areOf(p.cartLines) + " kept" +
                        there);
      else
        parts.push_back("its order (" + linesPhrase(p.cartLines) + ") is kept" + there +
                        ", and offered once OrvoMobile works with that back office again");
    }
  return joinParts(parts);
}

// The ids of the databases the pending marks of `record` name.
std::set<std::string> storesNamed(const json& record) {
  std::set<std::string> out;
  if (!record.is_object() || !record.contains("pending") || !record["pending"].is_object()) return out;
  for (const auto& [key, p] : record["pending"].items())
    if (p.is_object() && p.value("store", json()).is_string()) out.insert(p["store"].get<std::string>());
  return out;
}

}  // namespace

// ----- Opening

void OrderBackup::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  fs::create_directories(dir_, ec);
  std::vector<std::string> told;
  if (openCurrentLocked(told)) {
    // What the folder holds beside the database, from one listing: a folder that cannot be
    // listed is not empty, so nothing about kept orders or earlier files is concluded from it.
    const files::Listing listing = files::listFolder(dir_);
    if (listing.ok()) {
      if (settleRecordLocked(told, listing.entries())) {
        importLegacyLocked(told, listing.entries());
        offerKeptLocked(told);
      }
    } else {
      told.push_back(unlistedSentence(dir_, listing.problem()));
    }
  }
  stampBackOfficeLocked();
  for (const auto& sentence : told) readProblem_ += (readProblem_.empty() ? "" : "\n") + sentence;
}

std::string OrderBackup::backOfficeInForce() {
  auto& d = foundation::UserDefaults::standard();
  return d.stringForKey(defaults::serverIP).value_or("") + ":" + d.stringForKey(defaults::serverPort).value_or("");
}

namespace {

// Where the first start's back office lasts beside the settings file: a file of its own in the
// data folder, written at that start too, so that a settings file that cannot be written then
// (which takes the value back) loses nothing. {"backOffice": text}.
fs::path firstStartFile() { return foundation::Paths::dataDir() / "BackOfficeAtFirstStart.json"; }

// What the file says: its back office; nothing when it is absent. `unreadable` when it is there
// but cannot be read or is not understood (then nothing new is recorded over it).
std::optional<std::string> readFirstStartFile(bool* unreadable) {
  *unreadable = false;
  const files::Read read = files::readFile(firstStartFile(), {.maxBytes = 4096});
  if (read.absent()) return std::nullopt;
  if (read.ok()) {
    const json v = json::parse(read.bytes(), nullptr, false);
    if (v.is_object() && v.size() == 1 && v.contains("backOffice") && v["backOffice"].is_string())
      return v["backOffice"].get<std::string>();
  }
  *unreadable = true;
  std::fprintf(stderr, "OrderBackup: %s cannot be read (%s): the back office of this version's first start is not "
               "known from it, and nothing is recorded over it.\n",
               firstStartFile().c_str(), read.ok() ? "not understood" : read.problem().reason().c_str());
  return std::nullopt;
}

// The back office noted at this run's start where neither the settings file nor the data
// folder could keep it (for the data folder it was noted for): this run's stamps use it.
std::mutex noteMutex;
std::optional<std::pair<fs::path, std::string>> notedThisRun;

}  // namespace

void OrderBackup::noteBackOfficeAtLaunch() {
  auto& d = foundation::UserDefaults::standard();
  const json inSettings = d.objectForKey(defaults::backOfficeAtFirstStart);
  bool unreadable = false;
  const std::optional<std::string> inFile = readFirstStartFile(&unreadable);
  std::string first;
  if (inSettings.is_string())
    first = inSettings.get<std::string>();
  else if (inFile)
    first = *inFile;
  else if (unreadable)
    return;  // the file may hold it: nothing new goes over it
  else
    first = d.stringForKey(defaults::serverIP).value_or("").empty() ? std::string() : backOfficeInForce();
  {
    std::lock_guard<std::mutex> lock(noteMutex);
    notedThisRun = std::make_pair(foundation::Paths::dataDir(), first);
  }
  // In both places before anything else changes the settings, each where it is missing: the
  // settings file as every write of it that holds a later back office holds this one too, and
  // the data folder, where it lasts when the settings file cannot be written.
  if (!inFile && !unreadable &&
      !foundation::writeFileAtomically(firstStartFile(), foundation::compactJson(json{{"backOffice", first}}), 0600))
    std::fprintf(stderr, "OrderBackup: the back office of this version's first start could not be written to %s.\n",
                 firstStartFile().c_str());
  if (!inSettings.is_string())
    (void)foundation::noteIfNotKept(d.setString(defaults::backOfficeAtFirstStart, first),
                                    "the back office of this version's first start");
}

std::string OrderBackup::backOfficeAtFirstStart() {
  const json v = foundation::UserDefaults::standard().objectForKey(defaults::backOfficeAtFirstStart);
  if (v.is_string()) return v.get<std::string>();
  bool unreadable = false;
  if (const std::optional<std::string> inFile = readFirstStartFile(&unreadable)) return *inFile;
  if (unreadable) return std::string();
  std::lock_guard<std::mutex> lock(noteMutex);
  if (notedThisRun && notedThisRun->first == foundation::Paths::dataDir()) return notedThisRun->second;
  return std::string();
}

namespace {

// The stamps of what an earlier version stored in `values` without its back office (the order
// with `cart`, unfinished or incomplete; the lines kept to enter again): the back office
// `first`. None when it is not known.
json earlierStamps(const json& values, bool cart, const std::string& first) {
  json stamps = json::object();
  if (first.empty() || !values.is_object()) return stamps;
  if (cart && !values.contains(OrderBackup::kBackOffice)) stamps[OrderBackup::kBackOffice] = first;
  if (const auto kept = values.find(OrderBackup::kLinesToEnterAgain);
      kept != values.end() && kept->is_object() && !kept->contains("backOffice")) {
    json stamped = *kept;
    stamped["backOffice"] = first;
    stamps[OrderBackup::kLinesToEnterAgain] = std::move(stamped);
  }
  return stamps;
}

}  // namespace

void OrderBackup::stampBackOfficeLocked() {
  json stamps = earlierStamps(heads_, hasLines_, backOfficeAtFirstStart());
  if (stamps.empty()) return;
  Op op;
  op.kind = OpKind::Update;
  op.value = std::move(stamps);
  submitLocked(std::move(op));
}

std::optional<std::string> OrderBackup::moveDbAsideLocked(const fs::path& folder, fs::path& kept) {
  if (const int error = moveToNewKept(dir_, folder, kept)) {
    held_ = true;
    safe_ = false;
    writeError_ = kHeldBack;
    return std::string(std::strerror(error));
  }
  syncFolder(dir_);
  return std::nullopt;
}

// Opens the database of the store's folder, or sets it aside when it cannot be read and starts
// a fresh one; false when neither can be done (the store is held: nothing is written).
bool OrderBackup::openCurrentLocked(std::vector<std::string>& told) {
  const fs::path folder = dir_ / kDbFolder, file = folder / kDbFile;
  std::error_code ec;
  // Judged before SQLite opens anything: what cannot be looked at, or is damaged, is there
  // and kept; only a folder that holds nothing of a database is absent.
  DbPresence presence = BackupDb::presence(folder, kDbFile);
  if (presence.state == DbPresence::State::NotOwn) {
    // Not this store's (a link, another user's): never opened, never written; the entry alone
    // is moved aside (a link as a link), and a fresh store starts.
    fs::path kept;
    if (const auto moveWhy = moveDbAsideLocked(folder, kept)) {
      told.push_back("The saved order's database folder " + folder.string() + " is not this store's (" +
                     presence.what + "), and could not be moved aside (" + *moveWhy + "). Nothing is read from it "
                     "or written to it, so nothing is stored while OrvoMobile runs now: an order entered now cannot "
                     "be sent and is lost when OrvoMobile is closed. Once " + folder.string() + " is removed, start "
                     "OrvoMobile again.");
      return false;
    }
    told.push_back("The saved order's database folder " + folder.string() + " is not this store's (" + presence.what +
                   "). Nothing was read from it or written to it; it is left as it is, moved aside to " +
                   kept.string() + ", and a new store starts.");
    presence = DbPresence{};
  }
  DbError error;
  std::unique_ptr<BackupDb> db;
  BackupDb::State state;
  json values;
  if (presence.state != DbPresence::State::Absent) {
    std::string why;  // as a phrase: "this user may not read it", "it is damaged (...)"
    // Only what may become readable (rights, read errors) is promised as an offer: damage
    // does not heal, and a newer version's database is kept for that version. A database
    // whole but for rows that are not values is damaged in part: what can be read of it is
    // taken up from where it is kept (`offerKeptLocked`), which names the rows.
    enum class Kind { Later, Damaged, Newer, Rows } kind = Kind::Later;
    if (presence.state == DbPresence::State::Present) {
      // Everything stored is read, and must be readable as values, by the read-only pass: a
      // damaged row is a damaged database, refused before anything is written to it.
      BackupDb::Contents contents;
      db = BackupDb::open(file, BackupDb::Mode::Open, /*check=*/true, &error, &contents);
      if (db) {
        state = std::move(contents.state);
        values = std::move(contents.values);
      }
      why = error.phrase();
      kind = error.newer() ? Kind::Newer : error.rows ? Kind::Rows : error.damaged() ? Kind::Damaged : Kind::Later;
    } else if (presence.state == DbPresence::State::Unreachable) {
      why = presence.error == EACCES || presence.error == EPERM ? "this user may not open it"
                                                                 : std::string(std::strerror(presence.error));
    } else {
      why = "it is damaged: " + presence.what;
      kind = Kind::Damaged;
    }
    // The first sentence said of it: what it is.
    const std::string what =
        kind == Kind::Newer     ? "The saved order's database " + file.string() + " was written by a newer version of OrvoMobile"
        : kind == Kind::Rows    ? "The saved order's database " + file.string() + " is damaged in part: rows of it cannot be read"
        : kind == Kind::Damaged ? "The saved order's database " + file.string() + " cannot be read: " + why
                                : "The saved order's database " + file.string() + " could not be read (" + why + ")";
    if (!db) {
      // Never written over nor deleted: the whole folder goes aside in one rename.
      fs::path kept;
      if (const auto moveWhy = moveDbAsideLocked(folder, kept)) {
        told.push_back(what + ", nor moved aside (" + *moveWhy + "). So that nothing is written over the order it may "
                       "hold, nothing is stored in " + dir_.string() + " while OrvoMobile runs now: no saved order "
                       "is offered, and an order entered now cannot be sent and is lost when OrvoMobile is closed. "
                       "Once this user may open and change " + dir_.string() + " and the device has room, start "
                       "OrvoMobile again" +
                       (kind == Kind::Later ? ": the saved order is offered then, once it can be read."
                                            : ": the database is then kept aside as it is."));
        return false;
      }
      switch (kind) {
        case Kind::Later:
          told.push_back(what + ". It is kept in " + kept.string() +
                         ", and its order is offered on its own at a start once it can be read.");
          break;
        case Kind::Damaged:
          told.push_back(what + ". It is kept in " + kept.string() + " as it is; OrvoMobile cannot offer its order.");
          break;
        case Kind::Newer:
          told.push_back(what + ". It is kept in " + kept.string() +
                         " as it is, for that version; this version does not offer its order.");
          break;
        case Kind::Rows:
          // What can be read of it, and the rows that cannot, are said as it is taken up.
          told.push_back(what + ". It is kept in " + kept.string() + " as it is.");
          break;
      }
      state = BackupDb::State{};
      values = json::object();
    }
  }
  if (!db) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      const int why = errno;
      held_ = true;
      safe_ = false;
      writeError_ = kHeldBack;
      told.push_back("The order's store cannot be made in " + dir_.string() + " (" + describeWriteError(why) +
                     "). Nothing is stored while OrvoMobile runs now: an order entered now cannot be sent and is "
                     "lost when OrvoMobile is closed. Once this user may change " + dir_.string() +
                     ", start OrvoMobile again.");
      return false;
    }
    db = BackupDb::open(file, BackupDb::Mode::Create, /*check=*/false, &error);
    if (!db) {
      held_ = true;
      safe_ = false;
      writeError_ = kHeldBack;
      told.push_back("The order's store cannot be made in " + folder.string() + " (" +
                     describeWriteError(error.errnoOf()) + "). Nothing is stored while OrvoMobile runs now: an order "
                     "entered now cannot be sent and is lost when OrvoMobile is closed. Once this user may change " +
                     folder.string() + ", start OrvoMobile again.");
      return false;
    }
    syncFolder(dir_);
  }
  // A reader that cannot be opened now is opened again by the first read (which answers why
  // it could not be, if it still cannot); without a connection of its own to fold the log,
  // the record thread leaves it to `flush`.
  if (DbError readerError; !(reader_ = BackupDb::open(file, BackupDb::Mode::Open, /*check=*/false, &readerError)))
    std::fprintf(stderr, "OrderBackup: the reader of %s cannot be opened (%s)\n", file.c_str(), readerError.phrase().c_str());
  if (DbError foldError; !(checkpointer_ = BackupDb::open(file, BackupDb::Mode::Open, /*check=*/false, &foldError)))
    std::fprintf(stderr, "OrderBackup: %s cannot be opened to fold its log (%s)\n", file.c_str(), foldError.phrase().c_str());
  else
    checkpointer_->waitForNoLock();  // a fold never waits with the write lock held (`runRecords`)
  {
    std::lock_guard<std::mutex> dbLock(dbMutex_);
    db_ = std::move(db);
    ords_.assign(state.ords);
    dbSeq_ = state.seq;
  }
  seq_ = state.seq;
  hasLines_ = state.cart;
  lineCount_ = ords_.size();
  for (const auto& [key, v] : values.items())
    if (key != defaults::backupOrderListArray) heads_[key] = v;
  noteValuesLocked(json{{defaults::backupDateTime, heads_.value(defaults::backupDateTime, json())}});
  if (auto m = state.meta.find(kDefaultsCartTaken); m != state.meta.end()) defaultsCartTaken_ = m->second;
  // The kept folders whose orders were taken up, gone since.
  for (const auto& [key, v] : state.meta)
    if (key.rfind("taken:", 0) == 0 && !fs::exists(fs::symlink_status(dir_ / key.substr(6), ec)) && !ec) {
      std::lock_guard<std::mutex> dbLock(dbMutex_);
      // A mark left behind is looked at again at the next start.
      if (DbError markError; !db_->removeMeta(key, &markError))
        std::fprintf(stderr, "OrderBackup: %s stays marked (%s)\n", key.c_str(), markError.phrase().c_str());
    }
  return true;
}

// ----- The record of what was taken over

std::map<std::string, std::string> OrderBackup::marksLocked() const {
  std::map<std::string, std::string> out;
  if (record_.is_object() && record_.contains("marks"))
    for (const auto& [key, v] : record_["marks"].items())
      if (v.is_string()) out[key] = v.get<std::string>();
  return out;
}

bool OrderBackup::writeRecordLocked() {
  const auto hook = recordHookForTesting();
  if (hook) hook(json::array({"record"}), false);
  const fs::path file = dir_ / kRecordFile;
  const bool ok = foundation::writeFileAtomically(file, foundation::compactJson(record_), 0600);
  if (!ok) std::fprintf(stderr, "OrderBackup: %s could not be written\n", file.c_str());
  // What the file may name now: this record's stores; after a failed write, those it named
  // before too (the write may or may not have replaced it).
  std::set<std::string> named = storesNamed(record_);
  if (!ok) named.insert(namedOnDisk_.begin(), namedOnDisk_.end());
  namedOnDisk_ = std::move(named);
  if (hook) hook(json::array({"record"}), true);
  return ok;
}

bool OrderBackup::removeKeptLocked(const fs::path& folder) {
  if (!namedOnDisk_.empty()) {
    const auto meta = keptMeta(KeptFolder{folder, true});
    bool named = !meta;  // its id cannot be read now: it may be a store the file names
    if (meta)
      if (const auto id = meta->find(kStoreId); id != meta->end()) named = namedOnDisk_.count(id->second) > 0;
    if (named) {
      std::fprintf(stderr, "OrderBackup: %s stays: the record of what was taken over may name it\n", folder.c_str());
      return false;
    }
  }
  const files::Removal removal = files::removeTree(folder);
  if (!removal.ok())
    std::fprintf(stderr, "OrderBackup: %s stays (%s)\n", folder.c_str(), removal.problem().describe().c_str());
  return removal.ok();
}

std::string OrderBackup::possiblyMadeBy(const std::string& key) const {
  return pendingOfGone_.count(key) ? "a store that was set aside and is gone since"
                                   : "a store that was set aside and cannot be read now";
}

bool OrderBackup::beginMarksLocked(const json& marks) {
  if (!recordKnown_ || storeId_.empty()) return false;
  json before = record_;
  for (const auto& [key, v] : marks.items()) {
    const json& made = record_["marks"];
    record_["pending"][key] = json{{"value", v}, {"store", storeId_}, {"was", made.contains(key) ? made[key] : json()}};
  }
  if (writeRecordLocked()) return true;
  record_ = std::move(before);
  // A folder that takes no new file takes no rename either: no database is set aside from it
  // while it is so, and the marks may be the transaction's alone (a start that can write the
  // record copies them there).
  if (refusesChanges(dir_)) {
    std::fprintf(stderr, "OrderBackup: %s takes no new file: the marks of a change are the database's alone\n",
                 dir_.c_str());
    return true;
  }
  // A write error, a full disk: a store set aside later would take the marks with it. Nothing
  // more is taken over while the store is open; the record is not relied on again.
  recordKnown_ = false;
  return false;
}

void OrderBackup::endMarksLocked(const json& marks, bool made) {
  if (!recordKnown_) return;
  json& pending = record_["pending"];
  bool changed = false;
  for (const auto& [key, v] : marks.items()) {
    json now = v;
    if (pending.contains(key)) {
      if (!made) now = pending[key].value("was", json());
      pending.erase(key);
      changed = true;
    } else if (!made) {
      continue;
    }
    json& have = record_["marks"];
    if (now.is_string() && (!have.contains(key) || have[key] != now)) {
      have[key] = now;
      changed = true;
    } else if (!now.is_string() && have.contains(key)) {
      have.erase(key);
      changed = true;
    }
  }
  // Left pending on the disk, a mark is judged by the database at the next start.
  if (changed) (void)writeRecordLocked();
}

bool OrderBackup::settleRecordLocked(std::vector<std::string>& told, const std::vector<files::Entry>& entries) {
  const fs::path file = dir_ / kRecordFile;
  record_ = json{{"marks", json::object()}, {"pending", json::object()}};
  recordKnown_ = false;
  namedOnDisk_.clear();
  pendingOfGone_.clear();
  // What a write of the record left when a process ended inside it (the record itself is
  // whole: a write replaces it by a rename).
  const std::string leftover = std::string(kRecordFile) + ".tmp-";
  for (const auto& entry : entries)
    if (entry.name.rfind(leftover, 0) == 0 && entry.kind == files::Entry::Kind::File && entry.owner == ::geteuid())
      if (const files::Removal removal = files::removeFile(entry.path); !removal.ok())
        std::fprintf(stderr, "OrderBackup: %s stays (%s)\n", entry.path.c_str(), removal.problem().describe().c_str());
  const auto heldBack = [](const std::string& whileWhat) {
    return " So that nothing is taken over twice, no order of an earlier version of OrvoMobile or of the settings "
           "file is taken over, and no kept order is offered, while " + whileWhat + "; they are kept as they are.";
  };
  const files::Read read = files::readFile(file, {.maxBytes = kRecordBytes, .ownOnly = true});
  // Without a record (none yet, or one set aside as damaged: damage does not heal), what was
  // taken over is read again from the stores: this database's marks and those of the stores
  // set aside that can be read. What the others may say stays held back (`lost`).
  bool rebuild = read.absent();
  if (!read.ok() && !read.absent() && read.problem().kind != files::Problem::Kind::TooLarge) {
    told.push_back("The record of the orders OrvoMobile took over, " + file.string() + ", cannot be read (" +
                   read.problem().reason() + ")." + heldBack("it cannot be read") +
                   " Once this user may read it, start OrvoMobile again.");
    return false;
  }
  if (!rebuild) {
    const json parsed = read.ok() ? json::parse(read.bytes(), nullptr, false) : json();
    if (recordForm(parsed)) {
      record_ = parsed;
      if (!record_.contains("pending")) record_["pending"] = json::object();
      namedOnDisk_ = storesNamed(record_);
    } else {
      // Set aside whole, byte for byte, beside where it was.
      const files::Aside aside = files::moveAside(file, ".damaged");
      if (!aside.ok()) {
        told.push_back("The record of the orders OrvoMobile took over, " + file.string() + ", is damaged, and could "
                       "not be moved aside (" + aside.problem->reason() + ")." + heldBack("it is there") +
                       " Once this user may change " + dir_.string() + ", start OrvoMobile again.");
        return false;
      }
      syncFolder(dir_);
      told.push_back("The record of the orders OrvoMobile took over, " + file.string() + ", is damaged. It is kept in " +
                     aside.path.string() + " as it is; what was taken over is read again from the order's stores.");
      rebuild = true;
    }
  }
  BackupDb::State mine;
  {
    std::lock_guard<std::mutex> dbLock(dbMutex_);
    DbError error;
    if (!db_->read(&mine, false, &error)) {
      told.push_back("What the order's store took over could not be read (" + error.phrase() + ")." +
                     heldBack("it cannot be read") + " They are tried again at the next start.");
      return false;
    }
    if (auto id = mine.meta.find(kStoreId); id != mine.meta.end()) {
      storeId_ = id->second;
    } else if (const std::string made = foundation::uuidString(); db_->setMeta(kStoreId, made, &error)) {
      storeId_ = made;
    } else {
      // Without an id no mark can be recorded as pending beside it: nothing is taken over
      // (`beginMarksLocked`).
      std::fprintf(stderr, "OrderBackup: the store's id could not be written (%s)\n", error.phrase().c_str());
    }
  }
  bool changed = false;
  // The stores set aside with what they record, read once, when needed.
  using Meta = std::optional<std::map<std::string, std::string>>;
  std::optional<std::vector<std::pair<KeptFolder, Meta>>> kept;
  const auto keptStores = [&]() -> const std::vector<std::pair<KeptFolder, Meta>>& {
    if (!kept) {
      kept.emplace();
      for (auto& folder : keptFolders(entries, nullptr)) {
        Meta meta = keptMeta(folder);
        kept->emplace_back(std::move(folder), std::move(meta));
      }
    }
    return *kept;
  };
  if (rebuild) {
    json lost = json::array(), present = json::array();
    for (const auto& [folder, meta] : keptStores()) {
      present.push_back(folder.path.filename().string());
      if (meta) takeMarksOf(*meta, record_["marks"]);
      else lost.push_back(folder.path.filename().string());
    }
    if (!lost.empty()) record_["lost"] = json{{"stores", lost}, {"kept", present}};
    // Written when it holds something: read again from the same files otherwise.
    changed = !record_["marks"].empty() || record_.contains("lost");
  }
  // The marks a start ended before settling, judged by the database each was written beside.
  const json pendingBefore = record_["pending"];
  for (const auto& [key, p] : pendingBefore.items()) {
    const std::string store = p["store"].get<std::string>();
    const std::map<std::string, std::string>* meta = store == storeId_ ? &mine.meta : nullptr;
    if (!meta)
      for (const auto& [folder, k] : keptStores())
        if (k)
          if (auto id = k->find(kStoreId); id != k->end() && id->second == store) meta = &*k;
    if (!meta) {
      // Set aside with the database it was written beside, which cannot be read now, or is
      // gone (a store the record names is never removed by OrvoMobile, but a folder may be
      // removed by hand): possibly made. Its order is neither taken again nor removed.
      if (std::none_of(keptStores().begin(), keptStores().end(), [](const auto& k) { return !k.second; }))
        pendingOfGone_.insert(key);
      if (key == kDefaultsCartTaken && p.value("value", json()).is_string()) defaultsCartPossibly_ = p["value"];
      continue;
    }
    const json value = p.value("value", json());
    const auto there = meta->find(key);
    const bool made = value.is_string() ? there != meta->end() && (key != kDefaultsCartTaken || there->second == value)
                                        : there == meta->end();
    const json now = made ? value : p.value("was", json());
    if (now.is_string()) record_["marks"][key] = now;
    else record_["marks"].erase(key);
    record_["pending"].erase(key);
    changed = true;
  }
  // The stores whose marks a lost record held: each one's marks taken in once it can be read,
  // forgotten once it is gone.
  if (record_.contains("lost")) {
    json still = json::array();
    for (const auto& name : record_["lost"]["stores"]) {
      const auto& stores = keptStores();
      const auto it = std::find_if(stores.begin(), stores.end(),
                                   [&](const auto& k) { return k.first.path.filename() == name.get<std::string>(); });
      if (it != stores.end() && it->second)
        takeMarksOf(*it->second, record_["marks"]);
      else if (std::any_of(entries.begin(), entries.end(), [&](const files::Entry& e) { return e.name == name; }))
        still.push_back(name);
    }
    if (still != record_["lost"]["stores"]) changed = true;
    if (still.empty()) record_.erase("lost");
    else record_["lost"]["stores"] = std::move(still);
  }
  // What every store set aside that can be read took over: one may hold marks the record never
  // held (made while the record could not be written), and it may go at this start when it
  // holds no order; its marks stay known here, before anything is taken over or removed.
  if (!rebuild)
    for (const auto& [folder, meta] : keptStores())
      if (meta)
        for (const auto& [key, v] : *meta)
          if (isTakenMark(key) && !record_["marks"].contains(key)) {
            record_["marks"][key] = v;
            changed = true;
          }
  // The database's own marks (a store made before the record holds them only there).
  for (const auto& [key, v] : mine.meta)
    if (isTakenMark(key) && record_["marks"].value(key, json()) != json(v)) {
      record_["marks"][key] = v;
      changed = true;
    }
  // Kept folders taken up and gone since (the folder was listed).
  const json marksBefore = record_["marks"];
  for (const auto& [key, v] : marksBefore.items()) {
    const std::string name = key.rfind("taken:", 0) == 0 ? key.substr(6) : std::string();
    if (!name.empty() &&
        std::none_of(entries.begin(), entries.end(), [&](const files::Entry& e) { return e.name == name; })) {
      record_["marks"].erase(key);
      changed = true;
    }
  }
  // Every mark is this database's too: what the record holds of stores set aside since is
  // written here, so that a record lost later is read again from this store.
  json missing = json::object();
  for (const auto& [key, v] : record_["marks"].items())
    if (!mine.meta.count(key)) missing[key] = v;
  (void)writeMarksLocked(missing);  // left, they are written at the next start
  // Left unwritten, the file still says what it said (pending marks judged here stay pending
  // there, naming their stores): nothing is taken over at this start, and no store it names
  // is removed; it is read again from the same files at the next start. A folder that takes
  // no new file takes no rename either (nothing is set aside from it, nor removed): there the
  // start goes on. What is taken over at this start is recorded as under way first
  // (`beginMarksLocked`), or not taken.
  if (changed && !writeRecordLocked() && !refusesChanges(dir_)) {
    sayOnce(told, readProblem_, unrecordedSentence(dir_));
    return false;
  }
  recordKnown_ = true;
  if (auto m = record_["marks"].find(kDefaultsCartTaken); m != record_["marks"].end()) defaultsCartTaken_ = *m;
  return true;
}

// A new kept folder holding `values`, made whole under a temporary name and then renamed, so
// that a process ending on the way leaves no part of it (a folder "kept-<n>.tmp" is removed).
// `from` names where the values came from (a group of the earlier version), so that the
// same group is never kept twice.
static fs::path keepValues(const fs::path& dir, const json& values, const std::string& from, std::string* why) {
  const fs::path kept = newKeptName(dir);
  fs::path making = kept;
  making += ".tmp";
  const auto fail = [&](const std::string& reason) {
    // What stays of it is removed at the next start.
    if (const files::Removal removal = files::removeTree(making); !removal.ok())
      std::fprintf(stderr, "OrderBackup: %s stays (%s)\n", making.c_str(), removal.problem().describe().c_str());
    *why = reason;
    return fs::path();
  };
  if (::mkdir(making.c_str(), 0700) != 0) return fail(std::strerror(errno));
  DbError error;
  {
    auto db = BackupDb::open(making / OrderBackup::kDbFile, BackupDb::Mode::Create, false, &error);
    if (!db || !db->begin(true, &error)) return fail(error.phrase());
    if (auto hook = OrderBackup::recordHookForTesting())
      db->setBeforeCommitForTesting([hook, from] { hook(json::array({"kept:" + from}), false); });
    bool ok = db->setMeta("from", from, &error) && db->setMeta("seq", "1", &error);
    for (const auto& [key, v] : values.items()) {
      if (!ok) break;
      if (key != defaults::backupOrderListArray) {
        ok = db->setHead(key, foundation::compactJson(v), &error);
        continue;
      }
      ok = db->setMeta("cart", "1", &error);
      std::int64_t ord = 0;
      if (v.is_array())
        for (const auto& line : v) ok = ok && db->insertLine(ord += BackupDb::kOrdGap, foundation::compactJson(line), &error);
    }
    if (!ok || !db->commit(&error)) return fail(error.phrase());
    // Folded, so that the folder holds one file (its log is not carried by the rename).
    if (!db->checkpoint(/*passive=*/false, &error)) return fail(error.phrase());
  }
  syncFolder(making);
  fs::path made;
  if (const int error = moveToNewKept(dir, making, made)) return fail(std::strerror(error));
  syncFolder(dir);
  return made;
}

bool OrderBackup::writeMarksLocked(const json& marks) {
  if (marks.empty()) return true;
  Op op;
  op.kind = OpKind::Update;
  op.value = json::object();
  op.head = marks;
  op.seq = seq_ + 1;
  {
    std::lock_guard<std::mutex> dbLock(dbMutex_);
    int error = 0;
    if (!writeLocked(op, /*sync=*/true, &error)) {
      std::fprintf(stderr, "OrderBackup: marks stay as they were (%s)\n", describeWriteError(error).c_str());
      return false;
    }
  }
  seq_ = op.seq;
  endMarksLocked(marks, true);
  return true;
}

// The earlier version's files: their orders taken over, each source recorded as taken in the
// transaction that takes it (never taken again, whether or not its files could be removed),
// then the files removed. A removal that fails is said once and tried again at each start.
void OrderBackup::importLegacyLocked(std::vector<std::string>& told, const std::vector<files::Entry>& entries) {
  // Kept folders a process ending on the way left half made: their sources are still there.
  for (const auto& entry : entries)
    if (entry.name.rfind(kKeptPrefix, 0) == 0 && fs::path(entry.name).extension() == ".tmp" &&
        entry.kind == files::Entry::Kind::Folder && entry.owner == ::geteuid())
      if (const files::Removal removal = files::removeTree(entry.path); !removal.ok())
        std::fprintf(stderr, "OrderBackup: %s stays (%s)\n", entry.path.c_str(), removal.problem().describe().c_str());
  BackupDb::State mine;
  {
    std::lock_guard<std::mutex> dbLock(dbMutex_);
    DbError error;
    if (!db_->read(&mine, false, &error)) {
      // Whether they were taken over already is not known: they stay, tried again next time.
      if (backup_legacy::present(entries))
        told.push_back("The saved order of an earlier version of OrvoMobile could not be taken over (" +
                       error.phrase() + "). Its files are kept in " + dir_.string() + " and tried again at the next start.");
      return;
    }
  }
  // Taken: what the record holds (the database's marks, and those of a store set aside
  // since). Possibly taken: marked pending beside a store set aside that cannot be read now;
  // not taken again, and its files not removed, while that is not known.
  std::map<std::string, std::string> known = marksLocked(), pendingMarks;
  for (const auto& [key, p] : record_["pending"].items())
    if (p.value("value", json()).is_string()) pendingMarks[key] = p["value"].get<std::string>();
  const std::map<std::string, std::string> taken = legacyTaken(known);
  std::set<std::string> possibly;
  for (const auto& [source, value] : legacyTaken(pendingMarks))
    if (!taken.count(source)) possibly.insert(source);
  if (!backup_legacy::present(entries)) {
    // The files of every source taken are gone (the folder was listed): their marks go.
    json gone = json::object();
    for (const auto& [source, value] : taken) gone[legacyMark(source)] = nullptr;
    (void)writeMarksLocked(gone);  // left, a mark is looked at again at the next start
    return;
  }
  std::set<std::string> takenSources = possibly;
  for (const auto& [source, value] : taken) takenSources.insert(source);
  backup_legacy::Found found = backup_legacy::read(dir_, takenSources);
  if (!found.unreadable.empty()) {
    for (const auto& [path, reason] : found.unreadable)
      told.push_back("The saved order's file " + path.string() + " (of an earlier version of OrvoMobile) could not "
                     "be read (" + reason + "). It is kept where it is, and its order is offered at a start once it "
                     "can be read.");
    return;
  }
  // The groups already kept by a start that ended before they were marked. A kept folder that
  // cannot be read or looked at may hold one, or be a store that took a source over: while one
  // cannot be read, nothing not yet taken is taken (it would be kept or taken twice); the files
  // stay, and are tried again at the next start.
  std::vector<std::string> keptFrom;
  std::vector<fs::path> unread;
  for (const auto& folder : keptFolders(entries, nullptr)) {
    const auto meta = keptMeta(folder);
    if (!meta) unread.push_back(folder.path);
    else if (auto f = meta->find("from"); f != meta->end()) keptFrom.push_back(f->second);
  }
  const bool anyToTake = std::any_of(found.sources.begin(), found.sources.end(),
                                     [&](const auto& source) { return !takenSources.count(source.name); });
  if (!unread.empty() && anyToTake) {
    std::string names;
    for (const auto& folder : unread) names += (names.empty() ? "" : ", ") + folder.string();
    told.push_back("The saved order of an earlier version of OrvoMobile is not taken over now: the saved order's "
                   "folder " + names + " cannot be read, and it may hold that order already (kept by a start that "
                   "ended on the way, or taken over by a store set aside). Its files are kept in " + dir_.string() + " and tried again at the next start.");
    return;
  }
  std::string why;
  const auto keep = [&](const json& values, const std::string& from) {
    if (std::find(keptFrom.begin(), keptFrom.end(), from) != keptFrom.end()) return true;
    if (!keepValues(dir_, values, from, &why).empty()) return true;
    told.push_back("The saved order of an earlier version of OrvoMobile could not be taken over (" + why +
                   "). Its files are kept in " + dir_.string() + " and tried again at the next start.");
    return false;
  };
  for (const auto& [name, values] : found.groups)
    if (!keep(values, name)) return;
  // The store's own order becomes this store's, unless it holds one already.
  const bool mainTaken = takenSources.count(backup_legacy::kMainSource) > 0;
  const bool mainOrder = orderToKeep(found.main);
  const bool busy = holdsOrderToKeepLocked();
  if (!mainTaken && busy && mainOrder && !keep(found.main, backup_legacy::kMainSource)) return;
  // Taken over in one transaction that records every source as taken.
  json marks = json::object();
  for (const auto& source : found.sources)
    if (!takenSources.count(source.name)) marks[legacyMark(source.name)] = "1";
  if (!marks.empty()) {
    // Recorded as under way first: a store set aside before the record says it was made
    // cannot take the record with it.
    if (!beginMarksLocked(marks)) {
      sayOnce(told, readProblem_, unrecordedSentence(dir_));
      return;
    }
    Op op;
    op.kind = OpKind::Update;
    op.value = mainTaken || busy ? json::object() : found.main;
    op.head = marks;
    op.seq = seq_ + 1;
    int error = 0;
    bool written;
    {
      std::lock_guard<std::mutex> dbLock(dbMutex_);
      written = writeLocked(op, /*sync=*/true, &error);
    }
    endMarksLocked(marks, written);
    if (!written) {
      told.push_back("The saved order of an earlier version of OrvoMobile could not be taken over (" +
                     describeWriteError(error) + "). Its files are kept in " + dir_.string() +
                     " and tried again at the next start.");
      return;
    }
    seq_ = op.seq;
    noteLocked(op);
  }
  // The files go. A source whose files all went loses its mark; one whose files stay keeps it
  // (its order is not taken again) and is said once.
  json after = json::object();
  for (const auto& source : found.sources) {
    if (possibly.count(source.name)) {
      told.push_back((source.name == backup_legacy::kMainSource
                          ? "The saved order of an earlier version of OrvoMobile in " + dir_.string()
                          : "A saved order of an earlier version of OrvoMobile in " + (dir_ / source.name).string()) +
                     " may have been taken over by " + possiblyMadeBy(legacyMark(source.name)) +
                     ". It is not taken over while that is not known, and its files are kept.");
      continue;
    }
    std::optional<files::Problem> failed;
    for (const auto& file : source.files)
      if (const files::Removal removal = files::removeTree(file); !removal.ok() && !failed) failed = removal.problem();
    const auto mark = taken.find(source.name);
    if (!failed) {
      after[legacyMark(source.name)] = nullptr;
      continue;
    }
    if (mark != taken.end() && mark->second == "told") continue;
    after[legacyMark(source.name)] = "told";
    told.push_back((source.name == backup_legacy::kMainSource
                        ? "The saved order of an earlier version of OrvoMobile was taken over, but its files in " +
                              dir_.string()
                        : "A saved order of an earlier version of OrvoMobile was taken over, but its files " +
                              (dir_ / source.name).string()) +
                   " could not be removed (" + failed->describe() + "). It is not taken over again; OrvoMobile "
                   "tries to remove them at each start, and they go once this user may change " +
                   failed->path.parent_path().string() + ".");
  }
  std::error_code ec;
  for (const auto& [damagedFile, suffix] : found.damaged) {
    const fs::path& file = damagedFile;
    const bool group = std::any_of(found.damagedGroups.begin(), found.damagedGroups.end(),
                                   [&](const auto& g) { return g.first.parent_path() == file; });
    if (const files::Aside aside = files::moveAside(file, suffix); aside.ok()) {
      if (group)
        told.push_back("A saved order of an earlier version of OrvoMobile cannot be read: the description " +
                       (file / backup_files::kAsideMeta).string() + " is damaged or missing. Its files are kept in " +
                       aside.path.string() + "; OrvoMobile cannot offer that order. The other saved orders were taken over.");
    } else if (!group) {
      // A damaged journal or snapshot that cannot be kept aside: it goes with the files.
      if (const files::Removal removal = files::removeFile(file); !removal.ok()) {
        after[legacyMark(backup_legacy::kMainSource)] = "told";
        if (!(taken.count(backup_legacy::kMainSource) && taken.at(backup_legacy::kMainSource) == "told"))
          told.push_back("The saved order of an earlier version of OrvoMobile was taken over, but its file " +
                         file.string() + " could not be removed (" + removal.problem().reason() + "). It is not "
                         "taken over again; OrvoMobile tries to remove it at each start.");
      }
    } else {
      told.push_back("A saved order of an earlier version of OrvoMobile cannot be read: the description " +
                     (file / backup_files::kAsideMeta).string() + " is damaged or missing. Its files are kept "
                     "where they are; OrvoMobile cannot offer that order. The other saved orders were taken over.");
    }
  }
  syncFolder(dir_);
  (void)writeMarksLocked(after);  // left, a mark only says again at the next start that the files are gone
  for (const auto& [hold, lines] : found.readShort) {
    const std::string read = std::to_string(lines) + (lines == 1 ? " line of it that could be read is" : " lines of it that could be read are");
    if (!hold.number().empty())
      told.push_back("Order " + hold.number() + ", saved by an earlier version of OrvoMobile, could not be read in "
                     "full. OrvoMobile does not offer it: a save would send it without what could not be read, and "
                     "the back office's order " + hold.number() + " would lose it. Order " + hold.number() +
                     " at the back office stays as it is; the " + read + " kept on this device, named again when "
                     "order " + hold.number() + " is opened again.");
    else
      told.push_back("An order saved by an earlier version of OrvoMobile could not be read in full, and its save had "
                     "begun: the back office may hold it already (whether it took it is not known). OrvoMobile does "
                     "not offer it: a save would send it without what could not be read, which the back office's "
                     "order would then lose. The " + read + " kept on this device; please look for the order at the "
                     "back office.");
  }
  if (mainTaken) return;  // what its reading found was said when it was taken
  if (found.snapshotDamaged)
    told.push_back("The saved order could not be read in full. What could not be read is kept on the device.");
  else if (found.damagedRecords > 0)
    told.push_back("Part of the saved order could not be read (" + std::to_string(found.damagedRecords) +
                   (found.damagedRecords == 1 ? " change" : " changes") + "). Please check the order.");
}

// Each kept folder tried: the first that holds an unfinished order, while the store holds
// none, is taken up; one that holds none goes; one that cannot be read stays and is named.
void OrderBackup::offerKeptLocked(std::vector<std::string>& told) {
  // Listed again: the import may have kept orders of its own.
  const files::Listing listing = files::listFolder(dir_);
  if (!listing.ok()) {
    told.push_back(unlistedSentence(dir_, listing.problem()));
    return;
  }
  // A kept folder that cannot go now is looked at again at the next start (one taken up is
  // marked: it is not offered again).
  const auto removeKept = [&](const fs::path& folder) { return removeKeptLocked(folder); };
  // What was taken up already: a kept folder is never offered while that cannot be read.
  BackupDb::State mine;
  {
    std::lock_guard<std::mutex> dbLock(dbMutex_);
    DbError error;
    if (!db_->read(&mine, false, &error)) {
      told.push_back("The orders kept in " + dir_.string() + " are not offered now: which of them were taken up "
                     "already could not be read (" + error.phrase() + "). They are kept, and tried again at the "
                     "next start.");
      return;
    }
  }
  const std::map<std::string, std::string> known = marksLocked();
  // Kept folders that a lost record may say were taken up by a store that cannot be read now.
  std::set<std::string> doubtful;
  if (record_.contains("lost")) {
    for (const auto& n : record_["lost"]["kept"]) doubtful.insert(n.get<std::string>());
    for (const auto& n : record_["lost"]["stores"]) doubtful.erase(n.get<std::string>());
  }
  bool offered = false;
  const std::string here = backOfficeInForce();
  const std::string first = backOfficeAtFirstStart();
  for (const auto& kept : keptFolders(listing.entries(), &told)) {
    const fs::path& folder = kept.path;
    const std::string name = folder.filename().string();
    const std::string takenKey = "taken:" + name;
    const fs::path file = folder / kDbFile;
    // Said once a start: a folder set aside by this start was named as it went aside.
    const auto namedBy = [&]() {
      return std::find_if(told.begin(), told.end(),
                          [&](const std::string& t) { return t.find(folder.string()) != std::string::npos; });
    };
    const bool named = readProblem_.find(folder.string()) != std::string::npos || namedBy() != told.end();
    if (!kept.seen) {
      // Never settled, removed nor taken up while its status cannot be had.
      if (!named)
        told.push_back("The saved order's folder " + folder.string() + " cannot be looked at now. It is kept as it "
                       "is and tried again at each start: an unfinished order it holds is offered on its own once it "
                       "can be read.");
      continue;
    }
    if (mine.meta.count(takenKey) || known.count(takenKey)) {
      // Taken up by a start that ended before the folder went; one taken up but for rows that
      // cannot be read stays as it is, their only copy, and is named as a damaged one is.
      const std::string mark = mine.meta.count(takenKey) ? mine.meta.at(takenKey) : known.at(takenKey);
      if (mark == kTakenInPart) {
        told.push_back("The saved order's database kept in " + folder.string() + " is damaged in part: what could be "
                       "read of it was taken up, and the rows of it that cannot be read are kept there as they are.");
        continue;
      }
      (void)removeKept(folder);
      continue;
    }
    if (record_["pending"].contains(takenKey) || doubtful.count(name)) {
      told.push_back("The saved order kept in " + folder.string() + " may have been taken up already by " +
                     possiblyMadeBy(takenKey) + ". It is kept as it is, and not offered while that is not known.");
      continue;
    }
    DbError error;
    // Judged before SQLite opens it (which would drop a log beside a cut database file).
    const DbPresence presence = BackupDb::presence(folder, kDbFile);
    if (presence.state == DbPresence::State::NotOwn) {
      told.push_back("The saved order's folder " + folder.string() + " is not this store's (" + presence.what +
                     "). It is left as it is; nothing is read from it or written to it.");
      continue;
    }
    if (presence.state == DbPresence::State::Damaged) {
      if (!named)
        told.push_back("The saved order's database kept in " + folder.string() + " is damaged (" + presence.what +
                       "). It is kept there; OrvoMobile cannot offer its order.");
      continue;
    }
    std::unique_ptr<BackupDb> db;
    if (presence.state == DbPresence::State::Unreachable)
      error = DbError{SQLITE_CANTOPEN, presence.error, std::strerror(presence.error)};
    else if (presence.state == DbPresence::State::Absent)
      error = DbError{SQLITE_CANTOPEN, ENOENT, "missing"};
    else
      db = BackupDb::open(file, BackupDb::Mode::Kept, /*check=*/true, &error);
    BackupDb::State state;
    json values;
    // A row that cannot be read costs that row: the rest is what the folder holds.
    std::vector<BackupDb::UnreadableRow> unreadable;
    if (db && db->read(&state, true, &error))
      values = BackupDb::readableValuesOf(state, &unreadable);
    else
      db.reset();
    if (!db) {
      if (named) continue;
      if (error.newer())
        told.push_back("The saved order's database kept in " + folder.string() +
                       " was written by a newer version of OrvoMobile. It is kept there for that version; this "
                       "version does not offer its order.");
      else if (error.damaged())
        told.push_back("The saved order's database kept in " + folder.string() + " is damaged (" + error.text +
                       "). It is kept there; OrvoMobile cannot offer its order.");
      else
        told.push_back("The saved order's database kept in " + folder.string() + " still cannot be read (" +
                       error.phrase() + "). Its order is offered on its own at a start once it can be read.");
      continue;
    }
    db.reset();
    const RowsLost lost = leaveOut(values, unreadable);
    // An order without a line to keep (every line deleted before its store was set aside) is
    // not taken up with what the folder holds besides.
    if (values.contains(defaults::backupOrderListArray) && !orderToKeep(values))
      for (auto it = values.begin(); it != values.end();)
        it = it.key() == kLinesToEnterAgain || it.key() == kLinesWaiting ? std::next(it) : values.erase(it);
    // What is said of a folder with rows that cannot be read: the rows, and `then` (what comes
    // of the rest); a folder set aside at this start adds it to what was said as it went aside.
    const auto sayRows = [&](const std::string& then) {
      const std::string rows = lost.rows + " cannot be read. " + then;
      if (const auto said = namedBy(); said != told.end())
        *said += " In it, " + rows;
      else
        told.push_back("The saved order's database kept in " + folder.string() + " is damaged in part: " + rows +
                       " It is kept there as it is.");
    };
    // A kept store is judged by everything the user was promised, not by its cart alone: the
    // lines kept to enter again (what an order opened again to enter them leaves, and Back
    // after it) and an incomplete order's lines stay the user's as an unfinished order does.
    const Promised promised = promisedIn(values);
    if (!promised.any()) {
      if (lost.any()) {
        // The rows that cannot be read are kept where they are, their only copy.
        sayRows(lost.orderHeldBy.empty() ? std::string("Nothing else of it can be offered.") : lost.withoutOrder());
        continue;
      }
      // Its order was saved, declined or cleared before it was set aside: nothing to offer.
      const bool gone = removeKept(folder);
      syncFolder(dir_);
      told.push_back("The saved order's database kept in " + folder.string() +
                     " can be read again: it holds no unfinished order of its own." +
                     (gone ? "" : " It could not be removed now, and is tried again at the next start."));
      continue;
    }
    if (offered) continue;  // one a start
    // Taken up only where it replaces nothing the user was promised: the order stored now (or
    // its save guard; a new order's cart without a line is none), or the lines kept to enter again, or waiting, now when it brings its own.
    if (holdsOrderToKeepLocked() ||
        (promised.keptLines > 0 && !heads_.value(kLinesToEnterAgain, json()).is_null()) ||
        (promised.waiting > 0 && !heads_.value(kLinesWaiting, json()).is_null())) {
      if (lost.any())
        sayRows("The rest of it is offered on its own at a start once the order stored now is done.");
      else
        told.push_back("The order kept in " + folder.string() +
                       " can be read again. It is offered on its own at a start once the order stored now is done.");
      offered = true;
      continue;
    }
    // Taken up in one transaction that says from where (a process ending before the folder
    // is gone does not offer it twice), replacing whatever the store held. Lines an earlier
    // version kept there without their back office are stamped with this version's first
    // start's, and what is of another back office than the one in force waits for its own:
    // never offered here. What waits in the store stays waiting: it comes back at the order
    // selector's visit, where it is offered.
    const json stamps = earlierStamps(values, values.contains(defaults::backupOrderListArray), first);
    for (const auto& [key, v] : stamps.items()) values[key] = v;
    Op op;
    op.kind = OpKind::Update;
    op.seq = seq_ + 1;
    op.value = json::object();
    for (const char* key : kBackupKeys) op.value[key] = json();
    for (const char* key : kGuardKeys) op.value[key] = json();
    op.value[kBackOffice] = json();
    for (auto& [key, v] : values.items()) op.value[key] = std::move(v);
    // Offered now: the time that makes an old order go counts from here.
    op.value[defaults::backupDateTime] = foundation::isoDate(foundation::Clock::current().wallNow());
    // What waited in the store before: the sentence names what waits since the take-up.
    const json storeWaiting = heads_.value(kLinesWaiting, json());
    json after = heads_;
    BackupDb::applyValues(after, op.value);
    const json moves = backOfficeChange(after, here, WaitingReturns::No);
    for (const auto& [key, v] : moves.items()) op.value[key] = v;
    // The earlier version's source it was kept from is taken with it (a start that ended
    // before that source was marked does not keep it again).
    op.head = json{{takenKey, lost.any() ? kTakenInPart : "1"}};
    if (auto from = state.meta.find("from"); from != state.meta.end() && !from->second.empty())
      if (const std::string mark = legacyMark(from->second); !known.count(mark) && !mine.meta.count(mark))
        op.head[mark] = "1";
    offered = true;
    if (!beginMarksLocked(op.head)) {
      sayOnce(told, readProblem_, unrecordedSentence(dir_));
      continue;
    }
    int writeError = 0;
    bool written;
    {
      std::lock_guard<std::mutex> dbLock(dbMutex_);
      written = writeLocked(op, /*sync=*/true, &writeError);
    }
    endMarksLocked(op.head, written);
    if (!written) {
      told.push_back("The order kept in " + folder.string() + " can be read again, but could not be taken up (" +
                     describeWriteError(writeError) + "). It is offered at a later start.");
      continue;
    }
    seq_ = op.seq;
    noteLocked(op);
    const std::string phrase = takenUpPhrase(op.value, storeWaiting, lost);
    if (lost.any()) {
      // The folder stays: the rows that cannot be read are there alone.
      sayRows("The rest of it is taken up: " + phrase + "." +
              (lost.orderHeldBy.empty() ? std::string() : " " + lost.withoutOrder()));
      continue;
    }
    (void)removeKept(folder);
    syncFolder(dir_);
    told.push_back("The saved order kept in " + folder.string() + " can be read again: " + phrase + ".");
  }
}

// A backup an earlier version kept in the user defaults: moved into this store, once,
// while the store holds no cart of its own. The save guard, which versions before this
// one kept there beside a cart kept here, is moved here whenever the user defaults hold it.
void OrderBackup::importFromUserDefaultsLocked() {
  // Moved only where it can be written: the user defaults keep it meanwhile.
  if (held_ || defaultsImportStopped_) return;
  auto& d = foundation::UserDefaults::standard();
  const bool cartThere = !hasLines_ && !d.objectForKey(defaults::backupOrderListArray).is_null();
  json cartValues = json::object();
  if (cartThere)
    for (const char* key : kBackupKeys) {
      json v = d.objectForKey(key);
      if (!v.is_null()) cartValues[key] = std::move(v);
    }
  json guardValues = json::object();
  for (const char* key : kGuardKeys) {
    json v = d.objectForKey(key);
    if (v.is_null()) continue;
    // What the user defaults hold is the guard as it was last set; a cleared flag clears it.
    guardValues[key] = v.is_boolean() && !v.get<bool>() ? json() : std::move(v);
  }
  const bool guardThere = !guardValues.empty();
  if (!cartThere && !guardThere) return;
  // The order moved once: values the store recorded as moved are the settings file's copy of
  // them, which it could not lose; moved again, they would bring back an order this store has
  // settled since (an order sent twice).
  const std::string cartPrint = cartThere ? printOf(cartValues) : std::string();
  // While what was taken over is not known (the record cannot be read or written, or a store
  // set aside that cannot be read may have taken this order, or may say so where a lost
  // record did), the order is neither moved nor taken out of the settings file.
  const bool cartWaitsForRecord =
      cartThere && (!recordKnown_ || record_.contains("lost") || cartPrint == defaultsCartPossibly_);
  bool cart = cartThere && !cartWaitsForRecord && cartPrint != defaultsCartTaken_;
  // Said once a run, after what the opening said.
  const auto say = [&](const std::string& sentence) {
    if (readProblem_.find(sentence) != std::string::npos) return;
    readProblem_ += (readProblem_.empty() ? "" : "\n") + sentence;
    std::fprintf(stderr, "OrderBackup: %s\n", sentence.c_str());
  };
  if (cartWaitsForRecord && recordKnown_ && cartPrint != defaultsCartTaken_)
    say("The saved order in the settings file may have been taken over already by " +
        (cartPrint == defaultsCartPossibly_ ? possiblyMadeBy(kDefaultsCartTaken)
                                            : std::string("a store that was set aside and cannot be read now")) +
        ". It is not taken over while that is not known, and it is kept there.");
  // Recorded as under way first, so that a store set aside cannot take the mark with it; not
  // moved when that cannot be recorded.
  const json cartMark = json{{kDefaultsCartTaken, cartPrint}};
  if (cart && !beginMarksLocked(cartMark)) {
    cart = false;
    say(unrecordedSentence(dir_));
  }
  // The guard is moved whenever the user defaults hold it: an insert whose outcome is not
  // known is asked again, never taken for done.
  const bool guard = guardThere;
  if (cart || guard) {
    Op op;
    op.kind = OpKind::Update;
    op.value = json::object();
    op.head = json::object();
    if (cart) {
      op.value.update(cartValues);
      // An earlier version's order is of the back office of this version's first start (never
      // of the one in force later), as the store's opening stamps what it finds.
      op.value.update(earlierStamps(cartValues, true, backOfficeAtFirstStart()));
      op.head[kDefaultsCartTaken] = cartPrint;
      defaultsCartTaken_ = cartPrint;
    }
    if (guard) op.value.update(guardValues);
    // The values and the record that they were moved, in one transaction (the record's file
    // says it made at the next start, which reads it in the database).
    submitLocked(std::move(op));
    // Written here (nothing waited before it): the record says it made; otherwise the next
    // start judges it by the database.
    if (cart && pending_.empty()) endMarksLocked(cartMark, true);
  }
  json gone = json::object();
  if (cartThere && !cartWaitsForRecord && (cart || cartPrint == defaultsCartTaken_))
    for (const char* key : kBackupKeys) gone[key] = nullptr;
  for (const char* key : kGuardKeys) gone[key] = nullptr;
  // A settings file that cannot lose them keeps them: this store holds them now, and does not
  // move them again. Tried once a run when nothing was moved (what stays is the copy only).
  const bool kept = d.setObjects(gone).state() == foundation::DefaultsWrite::State::NotKept;
  const bool cartWaits = hasLines_ && !d.objectForKey(defaults::backupOrderListArray).is_null();
  if (kept || (!cart && !guard && !cartWaits)) defaultsImportStopped_ = true;
  if (kept)
    std::fprintf(stderr, "OrderBackup: the order moved from the settings file stays there too. %s\n",
                 d.saveProblem().c_str());
}

}  // namespace orvo
