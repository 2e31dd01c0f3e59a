#include "app/core/OrderBackupLegacy.h"

#include <fcntl.h>
#include <stdio.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/core/OrderBackup.h"
#include "app/core/OrderBackupDb.h"
#include "app/core/OrderBackupFiles.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"

namespace orvo::backup_legacy {

namespace fs = std::filesystem;
namespace files = foundation::files;
using nlohmann::json;
using namespace backup_files;

namespace {

constexpr std::size_t kMaxDepth = 64;

enum class OpKind { Update, Lines, Insert, Replace, Erase, Append };
struct Op {
  std::uint64_t seq = 0;
  OpKind kind = OpKind::Update;
  std::size_t pos = 0;
  json value;
  json head;
  std::string from;
};

struct ReadReport {
  std::vector<std::filesystem::path> damagedJournals;
  std::size_t damagedRecords = 0;
  bool snapshotSetAside = false;
  std::uint64_t covers = 0;
  bool claimApplied = false;
  std::vector<std::pair<std::filesystem::path, std::string>> unreadable;
  std::vector<std::filesystem::path> named;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> branch;
  std::optional<std::uint64_t> boundary;
  std::vector<std::string> taken;
};

struct ReadScope {
  // Changes up to this number belong to a set-aside order: not read, unless the snapshot
  // was written with this claim or after it.
  std::optional<std::uint64_t> claim;
  std::uint64_t through = UINT64_MAX;  // changes after this number are not read
  std::uint64_t belowGeneration = UINT64_MAX;
  bool setAsideBad = false;
};

std::uint32_t crc32(std::string_view bytes) {
  return std::uint32_t(::crc32_z(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::string barcodeOf(const json& line) {
  if (!line.is_object()) return {};
  auto it = line.find("Barcode");
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<Op> opOfRecord(const json& r);

// The number of "aside-<number>" or "aside-<number>.tmp" (nothing for another name).
std::optional<std::string> groupNumber(const std::string& name, bool making) {
  const std::string_view prefix = kAsidePrefix, suffix = making ? kAsideMaking : "";
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), std::string::npos, suffix) != 0)
    return std::nullopt;
  std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 19 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return digits;
}

// A group's "aside.json", as this store writes it; nothing when it cannot be read.
std::optional<json> readMeta(const fs::path& group) {
  int error = 0;
  auto text = readWhole(group / kAsideMeta, &error);
  if (!text) return std::nullopt;
  auto meta = foundation::parseJson(*text, nullptr, 8);
  if (!meta || !meta->is_object()) return std::nullopt;
  auto held = meta->find("held");
  if (held == meta->end() || !held->is_array()) return std::nullopt;
  for (const auto& pair : *held)
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string() ||
        pair[1].get<std::string>().find('/') != std::string::npos || pair[0].get<std::string>().find('/') != std::string::npos)
      return std::nullopt;
  return meta;
}


}  // namespace

namespace {
// One journal line without its newline: a record with its format, length and check, one
// of format 1 (length and check only), or a bare JSON record of the earliest form. Nothing
// when it is damaged, of a format this version does not know, nests too deep or is no change.
std::optional<Op> decodeRecord(std::string_view line) {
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

std::optional<Op> opOfRecord(const json& r) {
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

json linesOf(const Op& op) { return op.value.is_array() ? op.value : json::array(); }

// Applies one change. A line change that does not fit the stored cart changes nothing,
// except after a record that could not be read (`drifted`): positions may then be off, so
// an insert past the end appends, and a replacement whose position holds another barcode
// goes to the line of its own barcode.
void apply(json& values, const Op& op, bool drifted) {
  if (op.kind == OpKind::Update) {
    BackupDb::applyValues(values, op.value);
    return;
  }
  if (op.kind == OpKind::Lines) {
    values[defaults::backupOrderListArray] = linesOf(op);
    BackupDb::applyValues(values, op.head);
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

json readFolder(const fs::path& dir, const ReadScope& scope, std::uint64_t* lastSeq,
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
      if (scope.setAsideBad)
        if (const files::Aside aside = files::moveAside(snapshot, ".corrupt"); !aside.ok())
          std::fprintf(stderr, "OrderBackup: %s could not be kept aside (%s)\n", snapshot.c_str(),
                       aside.problem->describe().c_str());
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
  std::string unlisted;
  const auto journals = journalsIn(dir, &unlisted);
  if (!journals) {
    // Which changes the folder holds is not known: nothing of it is read.
    if (report) report->unreadable.emplace_back(dir, unlisted);
    anyHeld = true;
  }
  for (const auto& [generation, path] : journals ? *journals : decltype(journalsIn(dir, nullptr))::value_type{}) {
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


// An order read short (`report` tells of damaged records or a damaged snapshot) is never sent
// as all of an order the back office may hold: the back office's order would lose what could
// not be read. Its lines become the incomplete part of that order, kept for the user to enter
// again once it is read again from the back office, and are named in `found`.
void holdBackShort(json& values, const ReadReport& report, Found& found) {
  if (report.damagedRecords == 0 && !report.snapshotSetAside) return;
  const auto cart = values.find(defaults::backupOrderListArray);
  if (cart == values.end() || !cart->is_array() || cart->empty()) return;
  const BackOfficeHold hold = BackOfficeHold::of(values);
  if (!hold.linesSentAsWhole()) return;
  values[OrderBackup::kLinesComing] = hold.number();
  found.readShort.emplace_back(hold, cart->size());
}

struct Group {
  fs::path dir;
  std::optional<std::uint64_t> cut;
  std::uint64_t through = UINT64_MAX;
};

// A group folder half made: the files moved into it go back where they were (the copies
// beside them are of files still there), and the folder goes. What could not be done is
// added to `unreadable`: the store's files are not whole until it is.
void undoHalfMade(const fs::path& dir, const std::vector<files::Entry>& entries,
                  std::vector<std::pair<fs::path, std::string>>& unreadable) {
  for (const auto& made : entries) {
    if (!groupNumber(made.name, true) || made.kind != files::Entry::Kind::Folder) continue;
    const files::Listing inside = files::listFolder(made.path);
    if (!inside.ok()) {
      unreadable.emplace_back(made.path, inside.problem().reason());
      continue;
    }
    bool back = true;
    for (const auto& entry : inside.entries()) {
      if (entry.name == kAsideMeta) continue;
      // Never over a file of that name: what is there stays, and so does this copy.
      // not a file set aside: moved back where it was, never over a file (RENAME_NOREPLACE)
      if (::renameat2(AT_FDCWD, entry.path.c_str(), AT_FDCWD, (dir / entry.name).c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) continue;
        unreadable.emplace_back(entry.path, std::string("it could not be moved back (") + std::strerror(errno) + ")");
        back = false;
        break;
      }
    }
    if (!back) continue;
    syncFolder(dir);
    // What stays in it is copies: a folder that cannot go is tried again at the next start.
    if (const files::Removal removal = files::removeTree(made.path); !removal.ok())
      std::fprintf(stderr, "OrderBackup: %s stays (%s)\n", made.path.c_str(), removal.problem().describe().c_str());
  }
}

}  // namespace

bool present(const std::vector<files::Entry>& entries) {
  for (const auto& entry : entries) {
    const std::string& name = entry.name;
    if (name == kSnapshotName || name == std::string(kSnapshotName) + kLegacyUnreadableSuffix ||
        groupNumber(name, false) || groupNumber(name, true) ||
        (name.rfind(kJournalPrefix, 0) == 0 && fs::path(name).extension() == kJournalSuffix))
      return true;
  }
  return false;
}

Found read(const fs::path& dir, const std::set<std::string>& taken) {
  Found found;
  const bool mainTaken = taken.count(kMainSource) > 0;
  const auto listed = [&]() -> std::optional<std::vector<files::Entry>> {
    files::Listing listing = files::listFolder(dir);
    if (listing.ok()) return listing.entries();
    found.unreadable.emplace_back(dir, listing.problem().reason());
    return std::nullopt;
  };
  auto entries = listed();
  if (!entries) return found;
  undoHalfMade(dir, *entries, found.unreadable);
  if (!found.unreadable.empty()) return found;
  entries = listed();  // with the files put back
  if (!entries) return found;
  // The groups, by number; one whose description cannot be read stops the import (which of
  // the store's changes are its own is not known).
  std::vector<std::pair<std::string, Group>> groups;
  for (const auto& entry : *entries) {
    auto number = groupNumber(entry.name, false);
    if (!number) continue;
    if (taken.count(entry.name) && mainTaken) {
      // Taken over already, and the store's own order with it: its files only go.
      found.sources.push_back({entry.name, {entry.path}});
      continue;
    }
    auto meta = readMeta(entry.path);
    if (!meta) {
      int error = 0;
      const bool there = readWhole(entry.path / kAsideMeta, &error).has_value();
      if (error != 0) {
        // Cannot be read now: which of the store's changes are the group's is not known yet.
        found.unreadable.emplace_back(entry.path / kAsideMeta, reasonOf(error));
        continue;
      }
      // Damaged (or missing): it never will be read. The group is kept whole under a name
      // of its own; the store's files are read as they are, whole.
      found.damaged.emplace_back(entry.path, ".damaged");
      found.damagedGroups.emplace_back(entry.path / kAsideMeta, there ? "it is damaged" : "it is missing");
      continue;
    }
    Group group;
    group.dir = entry.path;
    if (auto c = meta->find("cut"); c != meta->end() && c->is_number_unsigned()) group.cut = c->get<std::uint64_t>();
    if (auto t = meta->find("through"); t != meta->end() && t->is_number_unsigned())
      group.through = t->get<std::uint64_t>();
    groups.emplace_back(std::string(20 - number->size(), '0') + *number, std::move(group));
  }
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ReadScope scope;
  for (const auto& [key, group] : groups)
    if (group.cut && (!scope.claim || *group.cut > *scope.claim)) scope.claim = group.cut;
  ReadReport report;
  if (!mainTaken) {
    std::uint64_t last = 0, snapshot = 0;
    found.main = readFolder(dir, scope, &last, &snapshot, &report);
    holdBackShort(found.main, report, found);
    found.damagedRecords = report.damagedRecords;
    found.snapshotDamaged = report.snapshotSetAside;
    for (auto& u : report.unreadable) found.unreadable.push_back(std::move(u));
  }
  // Groups whose orders the store took up (its records say so) hold nothing of their own.
  for (const auto& [key, group] : groups) {
    const std::string name = group.dir.filename().string();
    found.sources.push_back({name, {group.dir}});
    if (taken.count(name)) continue;
    if (std::find(report.taken.begin(), report.taken.end(), name) != report.taken.end()) continue;
    ReadScope own;
    own.through = group.through;
    ReadReport groupReport;
    std::uint64_t groupLast = 0, groupSnapshot = 0;
    json values = readFolder(group.dir, own, &groupLast, &groupSnapshot, &groupReport);
    for (auto& u : groupReport.unreadable) found.unreadable.push_back(std::move(u));
    found.damagedRecords += groupReport.damagedRecords;
    auto cart = values.find(defaults::backupOrderListArray);
    if (groupSnapshot <= group.through && cart != values.end() && cart->is_array() && !cart->empty()) {
      holdBackShort(values, groupReport, found);
      found.groups.emplace_back(name, std::move(values));
    }
  }
  const auto listedAs = [&](const std::string& name) {
    return std::any_of(entries->begin(), entries->end(), [&](const files::Entry& e) { return e.name == name; });
  };
  // A snapshot an earlier version moved out of the way: an order of its own.
  const std::string movedName = std::string(kSnapshotName) + kLegacyUnreadableSuffix;
  const fs::path moved = dir / movedName;
  if (listedAs(movedName)) {
    found.sources.push_back({movedName, {moved}});
    int error = 0;
    auto text = taken.count(movedName) ? std::nullopt : readWhole(moved, &error);
    if (taken.count(movedName)) {
      // Taken over already: it only goes.
    } else if (!text) {
      found.unreadable.emplace_back(moved, reasonOf(error));
    } else if (auto parsed = foundation::parseJson(*text, nullptr, kMaxDepth + 2);
               parsed && parsed->is_object() && parsed->contains("values") && (*parsed)["values"].is_object()) {
      json values = (*parsed)["values"];
      auto cart = values.find(defaults::backupOrderListArray);
      if (cart != values.end() && cart->is_array() && !cart->empty())
        found.groups.emplace_back(movedName, std::move(values));
    } else {
      found.snapshotDamaged = true;
    }
  }
  const auto damaged = [&](const fs::path& path) {
    return (path == dir / kSnapshotName && report.snapshotSetAside) ||
           std::find(report.damagedJournals.begin(), report.damagedJournals.end(), path) != report.damagedJournals.end();
  };
  // The store's own files: its snapshot and journals.
  Source main{kMainSource, {}};
  if (listedAs(kSnapshotName)) main.files.push_back(dir / kSnapshotName);
  std::string unlisted;
  if (const auto journals = journalsIn(dir, &unlisted))
    for (const auto& [generation, path] : *journals) main.files.push_back(path);
  else
    found.unreadable.emplace_back(dir, unlisted);
  std::vector<fs::path> own;
  bool anyDamaged = false;
  for (const auto& path : main.files) {
    if (mainTaken || !damaged(path)) {
      own.push_back(path);
      continue;
    }
    found.damaged.emplace_back(path, path == dir / kSnapshotName ? ".corrupt" : ".damaged");
    anyDamaged = true;
  }
  main.files = std::move(own);
  if (!main.files.empty() || anyDamaged) found.sources.insert(found.sources.begin(), std::move(main));
  if (!found.unreadable.empty()) {
    found.main = json::object();
    found.groups.clear();
    found.readShort.clear();
  }
  return found;
}

}  // namespace orvo::backup_legacy
