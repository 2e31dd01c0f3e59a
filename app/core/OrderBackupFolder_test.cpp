// What the order's store finds in its folder that is not its own: a link, or a folder of
// another user, where its database or a kept order's folder would be. Named at each start,
// and left as it is: nothing there is read, offered or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/Files.h"
#include "testing/services/TempFolder.h"

namespace orvo {
namespace backup_folder {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every entry below `dir` with its mode, size, time of change and bytes: what a start may
// have changed there.
std::map<std::string, std::string> entriesBelow(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    const auto read = foundation::files::readFile(e.path(), {.maxBytes = 1 << 24});
    out[e.path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                             (read.ok() ? read.bytes() : std::string());
  }
  return out;
}

// Gives `path` and everything below it to another user (as root; as another user nothing can
// be given away, and the folder stays this user's).
bool giveAway(const fs::path& path) {
  if (::geteuid() != 0) return false;
  constexpr uid_t kOther = 65534;
  bool ok = ::lchown(path.c_str(), kOther, kOther) == 0;
  if (fs::is_directory(fs::symlink_status(path)))
    for (const auto& e : fs::recursive_directory_iterator(path)) ok = ::lchown(e.path().c_str(), kOther, kOther) == 0 && ok;
  return ok;
}

// `db`, or a kept order's folder, as a link (into another user's folder holding a store of
// that user's with an order of its own, or into a folder of this same user holding one: a
// link is judged as a link, also where what it points at would pass as this user's, and also
// as root), or as the other user's folder itself; or the database file in `db` as a link to
// this user's database file: each start names it as not this store's, offers nothing of it,
// and changes nothing there (no log nor lock file of SQLite made beside its database, no byte
// written); the link stays a link to where it pointed, and the store works beside it.
TEST(OrderBackupFolderTest, ALinkOrAnotherUsersFolderIsNamedAndLeftAlone) {
  services::TempFolder temp("orvo-backup-not-own");
  ASSERT_FALSE(temp.path().empty());
  // A store with an order, of `customer`.
  const auto plant = [](const fs::path& where, const char* customer) {
    OrderBackup planted(where);
    planted.attach(json::array({json{{"Barcode", "1"}, {"Qty", "9"}}}), {{defaults::backupCustomerId, customer}});
    return planted.flush();
  };
  // The other user's store, and one of this user's beside it.
  const fs::path other = temp.path() / "other", mine = temp.path() / "mine";
  ASSERT_TRUE(plant(other, "X"));
  ASSERT_TRUE(plant(mine, "Y"));
  const fs::path theirs = other / OrderBackup::kDbFolder, ours = mine / OrderBackup::kDbFolder;
  const bool given = giveAway(other);
  enum class Made { LinkToTheirs, LinkToMine, FileLinkToMine, TheirCopy };
  struct Case {
    const char* name;
    const char* entry;  // the entry of the store's folder
    Made made;
  };
  const Case cases[] = {{"db as a link into another user's folder", OrderBackup::kDbFolder, Made::LinkToTheirs},
                        {"db as a link to a folder of this user", OrderBackup::kDbFolder, Made::LinkToMine},
                        {"the database file as a link to one of this user", OrderBackup::kDbFolder, Made::FileLinkToMine},
                        {"a kept folder as a link into another user's folder", "kept-1", Made::LinkToTheirs},
                        {"a kept folder as a link to a folder of this user", "kept-3", Made::LinkToMine},
                        {"a kept folder of another user", "kept-2", Made::TheirCopy}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool link = c.made != Made::TheirCopy;
    if (!link && !given) {
      std::printf("(%s: only root can give a folder to another user)\n", c.name);
      continue;
    }
    const fs::path store = temp.path() / (std::string("store-") + std::to_string(int(c.made)) + c.entry);
    fs::create_directories(store);
    if (std::string(c.entry) != OrderBackup::kDbFolder) { OrderBackup made(store); }  // a store of its own first
    const fs::path entry = store / c.entry;
    // Where the link points.
    const fs::path target = c.made == Made::LinkToTheirs     ? theirs
                            : c.made == Made::FileLinkToMine ? ours / OrderBackup::kDbFile
                                                             : ours;
    switch (c.made) {
      case Made::LinkToTheirs:
      case Made::LinkToMine:
        fs::create_directory_symlink(target, entry);
        break;
      case Made::FileLinkToMine:
        fs::create_directories(entry);
        ::chmod(entry.c_str(), 0700);
        fs::create_symlink(target, entry / OrderBackup::kDbFile);
        break;
      case Made::TheirCopy:
        fs::copy(theirs, entry, fs::copy_options::recursive);
        ASSERT_TRUE(giveAway(entry));
        break;
    }
    const auto mineBefore = entriesBelow(mine);
    const auto before = entriesBelow(other);
    const auto copyBefore = link ? before : entriesBelow(entry);
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      OrderBackup b(store);
      const std::string problem = b.readProblem();
      EXPECT_NE(problem.find("is not this store's"), std::string::npos) << problem;
      EXPECT_FALSE(b.hasLines()) << "their order offered as this user's";
      EXPECT_FALSE(b.loadable());
      // The store works beside it.
      EXPECT_TRUE(b.safeOnDisk());
      b.attach(json::array({json{{"Barcode", "2"}, {"Qty", "1"}}}), {{defaults::backupCustomerId, "A"}});
      EXPECT_TRUE(b.commit({{defaults::backupOrderNumber, "7"}}));
      b.update({{defaults::backupOrderListArray, nullptr}, {defaults::backupCustomerId, nullptr},
                {defaults::backupOrderNumber, nullptr}});
      b.settle();
      // Named where it is now.
      std::string named;
      for (const auto& e : fs::directory_iterator(store))
        if (problem.find(e.path().string() + " ") != std::string::npos ||
            problem.find(e.path().string() + ")") != std::string::npos)
          named = e.path().filename().string();
      EXPECT_FALSE(named.empty()) << problem;
      if (link) {
        // Still a link to where it pointed, wherever it is now.
        int links = 0;
        for (const auto& e : fs::recursive_directory_iterator(store))
          if (fs::is_symlink(e.symlink_status())) {
            ++links;
            EXPECT_EQ(fs::read_symlink(e.path()), target);
          }
        EXPECT_EQ(links, 1);
      } else {
        EXPECT_EQ(entriesBelow(entry), copyBefore) << "their folder changed";
      }
    }
    EXPECT_EQ(entriesBelow(mine), mineBefore) << "the folder it points at changed";
    EXPECT_EQ(entriesBelow(other), before) << "their folder changed";
  }
}

}  // namespace
}  // namespace backup_folder
}  // namespace orvo
