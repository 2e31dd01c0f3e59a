// The order backup's set-aside orders (see `OrderBackup.h`): a file of the store that cannot
// be read is moved at once into a group folder of its own, with copies of the files read
// beside it, and the store goes on as if the file had never been there. At each opening the
// groups are read again; one that can be read is offered on its own, once, when the store
// holds no other order.
//
// A group is "aside-<number>" with "aside.json": the files that could not be read ("held":
// the name each had in the store and has in the group), "through" (the last change of the
// group's order: the changes after it in the copies belong to the orders that followed) and
// "cut" (the claim: the store's changes up to this number are the group's; the store reads
// as if it began after them, until a snapshot made with the claim holds the rest). It is
// made as "aside-<number>.tmp": its copies and "aside.json" first, then the held files moved
// in, then the final name, so that a process that ends on the way leaves either the files
// where they were (the folder is removed) or the held files in it (the group is finished).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/core/OrderBackup.h"
#include "app/core/OrderBackupFiles.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Json.h"

namespace orvo {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace backup_files;

namespace {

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

std::string heldNames(const std::vector<std::pair<std::string, std::string>>& held) {
  std::string out;
  for (const auto& [from, as] : held) out += (out.empty() ? "" : ", ") + from;
  return out;
}

}  // namespace

std::vector<OrderBackup::AsideGroup> OrderBackup::asideGroups(const fs::path& dir) {
  std::vector<std::pair<std::string, AsideGroup>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    auto number = groupNumber(name, false);
    if (!number || !entry.is_directory(ec)) continue;
    auto meta = readMeta(entry.path());
    if (!meta) continue;  // this start cannot read it: it stays, and is tried again
    AsideGroup group;
    group.dir = entry.path();
    if (auto c = meta->find("cut"); c != meta->end() && c->is_number_unsigned()) group.cut = c->get<std::uint64_t>();
    if (auto t = meta->find("through"); t != meta->end() && t->is_number_unsigned())
      group.through = t->get<std::uint64_t>();
    for (const auto& pair : (*meta)["held"]) group.held.emplace_back(pair[0], pair[1]);
    found.emplace_back(std::string(20 - number->size(), '0') + *number, std::move(group));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AsideGroup> out;
  for (auto& [key, group] : found) out.push_back(std::move(group));
  return out;
}

void OrderBackup::finishAsideLocked() {
  std::error_code ec;
  std::vector<fs::path> making;
  for (const auto& entry : fs::directory_iterator(dir_, ec))
    if (groupNumber(entry.path().filename().string(), true)) making.push_back(entry.path());
  for (const auto& tmp : making) {
    auto meta = readMeta(tmp);
    bool moved = false;
    if (meta)
      for (const auto& pair : (*meta)["held"]) moved = moved || fs::exists(tmp / pair[1].get<std::string>(), ec);
    if (!moved) {
      // Ended before a held file went in: they are all where they were; made again if need be.
      fs::remove_all(tmp, ec);
      continue;
    }
    for (const auto& pair : (*meta)["held"]) {
      const fs::path from = dir_ / pair[0].get<std::string>(), as = tmp / pair[1].get<std::string>();
      if (!fs::exists(as, ec) && fs::exists(fs::symlink_status(from, ec))) ::rename(from.c_str(), as.c_str());
    }
    fs::path done = tmp;
    done.replace_extension();
    syncFolder(tmp);
    ::rename(tmp.c_str(), done.c_str());
  }
  if (!making.empty()) syncFolder(dir_);
}

void OrderBackup::takeLegacyAsideLocked() {
  fs::path legacy = dir_ / kSnapshotName;
  legacy += kLegacyUnreadableSuffix;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(legacy, ec))) return;
  // An earlier version moved a snapshot it could not open out of the way and went on
  // without it: its order is offered on its own, and claims none of the store's changes.
  std::string failure;
  makeGroupLocked({{legacy, kSnapshotName}}, {}, std::nullopt, UINT64_MAX, &failure);
}

fs::path OrderBackup::setAsideLocked(const ReadReport& report, std::uint64_t cut, std::uint64_t through,
                                     std::uint64_t copiesBelow, std::string* failure) {
  std::vector<std::pair<fs::path, std::string>> moves;
  for (const auto& [path, reason] : report.unreadable) moves.emplace_back(path, path.filename().string());
  for (const auto& path : report.named)
    if (std::none_of(moves.begin(), moves.end(), [&](const auto& m) { return m.first == path; }))
      moves.emplace_back(path, path.filename().string());
  // The files read go with it as copies: the order may begin before it and go on after it.
  std::vector<fs::path> copies;
  std::error_code ec;
  const auto moved = [&](const fs::path& p) {
    return std::any_of(moves.begin(), moves.end(), [&](const auto& m) { return m.first == p; });
  };
  if (fs::exists(dir_ / kSnapshotName, ec) && !moved(dir_ / kSnapshotName)) copies.push_back(dir_ / kSnapshotName);
  for (const auto& [generation, path] : journalsIn(dir_))
    if (!moved(path) && generation < copiesBelow) copies.push_back(path);
  return makeGroupLocked(moves, copies, cut, through, failure);
}

fs::path OrderBackup::makeGroupLocked(const std::vector<std::pair<fs::path, std::string>>& moves,
                                      const std::vector<fs::path>& copies, std::optional<std::uint64_t> cut,
                                      std::uint64_t through, std::string* failure) {
  std::error_code ec;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::string name;
  for (long long n = micros;; ++n) {
    name = kAsidePrefix + std::to_string(n);
    if (!fs::exists(dir_ / name, ec) && !fs::exists(dir_ / (name + kAsideMaking), ec)) break;
  }
  const fs::path tmp = dir_ / (name + kAsideMaking);
  const auto fail = [&](const std::string& why) {
    fs::remove_all(tmp, ec);
    *failure = why;
    return fs::path();
  };
  if (::mkdir(tmp.c_str(), 0700) != 0) return fail(std::strerror(errno));
  for (const auto& file : copies) {
    int error = 0;
    auto text = readWhole(file, &error);
    if (!text && error == 0) continue;  // gone meanwhile
    if (!text) return fail(file.filename().string() + ": " + reasonOf(error));
    if (!writeFileSynced(tmp / file.filename(), *text)) return fail(std::strerror(errno));
  }
  json meta = json::object();
  meta["cut"] = cut ? json(*cut) : json();
  meta["through"] = through == UINT64_MAX ? json() : json(through);
  meta["held"] = json::array();
  for (const auto& [from, as] : moves) meta["held"].push_back({from.filename().string(), as});
  if (!writeFileSynced(tmp / kAsideMeta, foundation::compactJson(meta))) return fail(std::strerror(errno));
  syncFolder(tmp);
  // Renaming needs only the folder's permission, whatever the file's.
  std::vector<std::pair<fs::path, fs::path>> done;
  for (const auto& [from, as] : moves) {
    if (::rename(from.c_str(), (tmp / as).c_str()) != 0) {
      const std::string why = std::strerror(errno);
      for (const auto& [back, in] : done) ::rename(in.c_str(), back.c_str());
      return fail(why);
    }
    done.emplace_back(from, tmp / as);
  }
  syncFolder(tmp);
  if (::rename(tmp.c_str(), (dir_ / name).c_str()) != 0) {
    const std::string why = std::strerror(errno);
    for (const auto& [back, in] : done) ::rename(in.c_str(), back.c_str());
    return fail(why);
  }
  syncFolder(dir_);
  return dir_ / name;
}

void OrderBackup::offerSetAside() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (setAsideFailed_) return;  // nothing is taken up where nothing may be written
  std::vector<std::string> told;
  for (const auto& group : asideGroups(dir_)) {
    ReadScope scope;
    scope.through = group.through;
    scope.setAsideBad = false;
    ReadReport report;
    std::uint64_t last = 0, snapshot = 0;
    json values = readFolder(group.dir, scope, &last, &snapshot, &report);
    const std::string names = heldNames(group.held);
    if (!report.unreadable.empty()) {
      // Set aside at this opening, it was named already.
      if (readProblem_.find(group.dir.string()) == std::string::npos)
        for (const auto& [path, reason] : report.unreadable)
          told.push_back("The saved order's file " + path.string() + " still cannot be read (" + reason +
                         "). Its order is offered on its own at a start once it can be read.");
      continue;
    }
    auto cart = values.find(defaults::backupOrderListArray);
    // A snapshot of the group numbered past the group's last change was written after its
    // order ended (a process that ended before the journals it covers were gone left them,
    // and the start that could not read it read them as the orders after the group's): all
    // it holds came after, and was read from those journals then. Offered again it would be
    // saved twice.
    const bool ownOrder = snapshot <= group.through && cart != values.end() && cart->is_array() && !cart->empty();
    if (!ownOrder) {
      // No order was open in it (it had been saved or cleared, or came after): nothing to offer.
      std::error_code ec;
      fs::remove_all(group.dir, ec);
      told.push_back("The saved order's file " + names + " can be read again: it holds no unfinished order of its own.");
      continue;
    }
    if (hasLines_ || heads_.contains(defaults::OrderProcessingFlag)) {
      told.push_back("The order of the saved order's file " + names + ", kept in " + group.dir.string() +
                     ", can be read again. It is offered on its own at a start once the order stored now is done.");
      break;
    }
    if (claimCut_ && !claimSettled_) {
      // The snapshot holds the claim before the group (which makes it) goes.
      if (journalFd_ >= 0) ::close(journalFd_);
      journalFd_ = -1;
      const std::uint64_t covered = ++generation_, upTo = seq_;
      json now = stateLocked();
      lock.unlock();
      const bool written = writeSnapshot(std::move(now), upTo, covered);
      lock.lock();
      if (!written) {
        told.push_back("The order of the saved order's file " + names + ", kept in " + group.dir.string() +
                       ", can be read again. It is offered at a later start.");
        break;
      }
      snapshotSeq_ = attemptedSeq_ = std::max(snapshotSeq_, upTo);
      journalBytes_ = 0;
      claimSettled_ = true;
      // It folded every journal there was, the damaged ones too: the fold the opening wanted
      // is done, and the record below stays in its journal, as a process that ends before
      // the group goes leaves it.
      foldWanted_ = false;
    }
    // Taken up in one record that says from where (a process that ends before the group is
    // gone does not offer it twice), replacing whatever the store held.
    Op op;
    op.kind = OpKind::Update;
    op.seq = seq_ + 1;
    op.from = group.dir.filename().string();
    op.value = json::object();
    for (const char* key : kBackupKeys) op.value[key] = json();
    for (const char* key : kGuardKeys) op.value[key] = json();
    for (const auto& [key, v] : values.items()) op.value[key] = v;
    // Offered now: the time that makes an old order go counts from here.
    op.value[defaults::backupDateTime] = foundation::isoDate(foundation::Clock::current().wallNow());
    if (!writeRecordLocked(encodeRecord(op), /*sync=*/true)) {
      told.push_back("The order of the saved order's file " + names + ", kept in " + group.dir.string() +
                     ", can be read again, but could not be taken up (" + describeWriteError(writeError_) +
                     "). It is offered at a later start.");
      break;
    }
    seq_ = op.seq;
    noteLocked(op);
    std::error_code ec;
    fs::remove_all(group.dir, ec);
    syncFolder(dir_);
    told.push_back("The saved order's file " + names + " can be read again: its order (" +
                   std::to_string(cart->size()) + (cart->size() == 1 ? " line" : " lines") +
                   ") is offered on its own.");
    break;
  }
  for (const auto& sentence : told) readProblem_ += (readProblem_.empty() ? "" : "\n") + sentence;
}

}  // namespace orvo
