#pragma once
// The files an earlier version of the order backup kept in its folder, read once so that the
// store (`OrderBackup.h`) can take their orders over: a snapshot "backup.json" and journals
// "journal-<generation>.jsonl" of numbered change records, groups "aside-<number>" of files
// set aside with an "aside.json" that says which changes are the group's, and a snapshot
// moved aside as "backup.json.unreadable". Any thread; no state.
//
// Reading is all or nothing while a file cannot be read now (no right to it, a read error):
// nothing is taken and nothing is changed, so that no order is taken in part or twice; a
// later start tries again. Damage does not heal: a group whose description is damaged (or
// missing) is kept whole under a name of its own and the rest is taken over; a record that
// is damaged costs only itself, as it always did, but for an order the back office may hold
// whole (`Found::readShort`), which is never offered short of it.

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/BackOfficeHold.h"
#include "platform/foundation/Files.h"

namespace orvo::backup_legacy {

// Whether the entries of a folder's listing hold any file of the earlier version (groups
// half made included).
bool present(const std::vector<foundation::files::Entry>& entries);

// Where an order came from: the store's own files (snapshot and journals), a group
// "aside-<number>", or a snapshot moved aside; the name the store records it as taken by.
inline constexpr const char* kMainSource = "main";
struct Source {
  std::string name;
  // What goes once its order is taken over.
  std::vector<std::filesystem::path> files;
};

struct Found {
  // A file that could not be read, with why (nothing else is then filled in).
  std::vector<std::pair<std::filesystem::path, std::string>> unreadable;
  // The store's own values (an object, empty when nothing was stored).
  nlohmann::json main = nlohmann::json::object();
  // The orders set aside that hold an unfinished order of their own: (group's name, values).
  std::vector<std::pair<std::string, nlohmann::json>> groups;
  // Changes lost to damaged records, and whether a snapshot could not be parsed.
  std::size_t damagedRecords = 0;
  bool snapshotDamaged = false;
  // Every source found (the store's own first, when it has files), with
  // the files and folders that go once its order is taken over; and the files that stay for
  // good under another name (a damaged journal or snapshot: what could not be read of it is
  // kept for inspection), with their new names.
  std::vector<Source> sources;
  std::vector<std::pair<std::filesystem::path, std::string>> damaged;
  // Groups whose description is damaged: kept whole, under the name beside them (they are
  // also in `damaged`), with why.
  std::vector<std::pair<std::filesystem::path, std::string>> damagedGroups;
  // Orders read short (a damaged record or snapshot cost them changes) whose lines a save would
  // send as all of an order the back office may hold (`BackOfficeHold::linesSentAsWhole`): the
  // back office's order would lose what could not be read. Their lines are read as the
  // incomplete part of that order (never offered, never sent as an order), and each is named
  // here with the number of its lines read.
  std::vector<std::pair<BackOfficeHold, std::size_t>> readShort;
};

// Reads everything but the sources of `taken` (taken over already: only their files are
// listed, to go); first puts back the files of a group that a process ending on the way left
// half made (so that they are read where they were). A folder that cannot be listed is
// unreadable, never empty.
Found read(const std::filesystem::path& dir, const std::set<std::string>& taken);

}  // namespace orvo::backup_legacy
