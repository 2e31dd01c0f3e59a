#pragma once
// The file steps of the order backup (`OrderBackup.h`), shared by its reading, writing and
// setting aside: whole-file reads that tell a missing file from one that cannot be read,
// synchronised writes and copies, and the names the store gives its files. Any thread; no
// state.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/UserDefaultsKeys.h"

namespace orvo::backup_files {

inline constexpr const char* kSnapshotName = "backup.json";
inline constexpr const char* kJournalPrefix = "journal-";
inline constexpr const char* kJournalSuffix = ".jsonl";
// A folder holding an order set aside (a file that could not be read, with copies of the
// files read beside it): "aside-<number>", "aside-<number>.tmp" while it is made.
inline constexpr const char* kAsidePrefix = "aside-";
inline constexpr const char* kAsideMaking = ".tmp";
inline constexpr const char* kAsideMeta = "aside.json";
// What an earlier version named a snapshot it could not open.
inline constexpr const char* kLegacyUnreadableSuffix = ".unreadable";

// The backup's keys, in the order the item list writes them, then the order header's memo
// and the number of the order it duplicates.
inline constexpr const char* kBackupKeys[] = {
    defaults::backupOrderListArray, defaults::backupEditedPriceArray, defaults::backupCustomerId,
    defaults::backupStoreId,        defaults::backupPriceLevel,       defaults::backupOrderDiscountRate,
    defaults::backupOrderNumber,    defaults::backupDateTime,         defaults::backupSOmemo,
    defaults::pDupNum};

// The save guard's keys, kept with the backup (see the header).
inline constexpr const char* kGuardKeys[] = {defaults::OrderProcessingFlag, defaults::OrderProcessingInsert};

// The whole file, read through the program's file road; nothing when it does not exist
// (`*error` 0) or cannot be read (`*error` the errno, or one of the codes below: a link or
// another user's file is not read, it could be planted; nor is a folder, a FIFO or a device).
inline constexpr int kForeignOwner = -1;
inline constexpr int kNotRegular = -2;
inline constexpr int kTooLarge = -3;
// The most an earlier version's file may hold (its journals were folded long before this).
inline constexpr std::size_t kMaxFileBytes = std::size_t(256) << 20;
std::optional<std::string> readWhole(const std::filesystem::path& path, int* error);
// Why a file could not be read, as a phrase for the user.
std::string reasonOf(int error);
bool writeAll(int fd, std::string_view bytes);
// Writes `bytes` to a new file `path` (mode 0600) and synchronises it; false on any failure.
bool writeFileSynced(const std::filesystem::path& path, std::string_view bytes);
void syncFolder(const std::filesystem::path& dir);
// The journals of `dir` by generation (none when there is no `dir`); nothing when `dir` cannot
// be listed, with why in `*why` (a phrase).
std::optional<std::vector<std::pair<std::uint64_t, std::filesystem::path>>> journalsIn(const std::filesystem::path& dir,
                                                                                       std::string* why);

}  // namespace orvo::backup_files
