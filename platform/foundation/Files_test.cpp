/*
 * Checks reads, listings and removals against real files in temporary folders: the content or
 * entries, the kind of problem, its errno and its wording. Steps that rest on file modes run
 * through asPlainUser, since root's override would let them through. The disk error is checked in
 * a child process that enters the same test body by another branch. Modes taken away along the way
 * are given back before a later step needs them.
 */
#include "platform/foundation/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "testing/preload/ReadErrorChild.h"
#include "testing/services/FileModeBound.h"
#include "testing/services/TempFolder.h"

namespace files = foundation::files;
namespace fs = std::filesystem;
using Kind = files::Problem::Kind;

namespace {

void write(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// `work` on a thread of its own that file modes bind, as a user without root's override.
void asPlainUser(const std::function<void()>& work) {
  // The thread is joined before the function returns, so `work` may capture the test's locals by
  // reference. A failed ASSERT leaves only the lambda it stands in: the failure is recorded, but
  // the test body goes on after the join.
  std::thread t([&] {
    ASSERT_TRUE(services::boundByFileModes());
    work();
  });
  t.join();
}

TEST(FileRoad, AReadAnswersTheBytesOrWhyNot) {
  services::TempFolder tmp("file-road");
  const fs::path dir = tmp.path();
  write(dir / "ten", "0123456789");
  write(dir / "empty", "");
  // Read only under asPlainUser below: with root's override a file of mode 0 would still open.
  write(dir / "locked", "secret");
  ::chmod((dir / "locked").c_str(), 0);
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "ten", dir / "link");

  struct Case {
    const char* name;
    fs::path path;
    files::ReadOptions options;
    std::optional<Kind> kind;  // nullopt: read whole
    int error = 0;
    std::string bytes;
  };
  // The two rows on "ten" with a bound pin its edge: 10 bytes pass at 10 and fail at 9. /dev/zero
  // gets a bound of 1 << 30, so a read stopped by the bound alone would first take in a gigabyte.
  const Case cases[] = {
      {"a file", dir / "ten", {}, std::nullopt, 0, "0123456789"},
      {"an empty file is bytes, not a failure", dir / "empty", {}, std::nullopt, 0, ""},
      {"exactly the bound", dir / "ten", {.maxBytes = 10}, std::nullopt, 0, "0123456789"},
      {"over the bound", dir / "ten", {.maxBytes = 9}, Kind::TooLarge, 0, ""},
      {"absent", dir / "none", {}, Kind::Absent, ENOENT, ""},
      {"absent below a file", dir / "ten" / "x", {}, Kind::Absent, ENOTDIR, ""},
      {"a folder", dir / "folder", {}, Kind::NotRegular, 0, ""},
      {"a FIFO is not waited on", dir / "fifo", {}, Kind::NotRegular, 0, ""},
      {"/dev/zero is not read", "/dev/zero", {.maxBytes = 1 << 30}, Kind::NotRegular, 0, ""},
      {"a link is followed", dir / "link", {}, std::nullopt, 0, "0123456789"},
      {"a link is not one's own", dir / "link", {.ownOnly = true}, Kind::NotOwn, 0, ""},
      // /proc's files claim no size: the bound holds while reading.
      {"a file larger than it says", "/proc/self/maps", {.maxBytes = 8}, Kind::TooLarge, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files::Read read = files::readFile(c.path, c.options);
    if (!c.kind) {
      ASSERT_TRUE(read.ok()) << read.problem().describe();
      EXPECT_EQ(read.bytes(), c.bytes);
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.problem().kind, *c.kind) << read.problem().describe();
    EXPECT_EQ(read.problem().path, c.path);
    // 0 means that the row does not compare the errno, not that there is none: the folder's
    // problem carries EISDIR.
    if (c.error) {
      EXPECT_EQ(read.problem().error, c.error);
    }
    EXPECT_EQ(read.absent(), *c.kind == Kind::Absent);
    EXPECT_THROW((void)read.bytes(), std::logic_error);
  }

  // Both are NotRegular; the wording differs because readFile sets EISDIR for a folder and leaves
  // the error 0 for a FIFO.
  EXPECT_EQ(files::readFile(dir / "folder").problem().reason(), "it is a folder, not a file");
  EXPECT_EQ(files::readFile(dir / "fifo").problem().reason(), "it is not a regular file");

  // Without root's override: no permission is a reason, never an absent or empty file.
  asPlainUser([&] {
    const files::Read read = files::readFile(dir / "locked");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.problem().kind, Kind::Unreachable);
    EXPECT_EQ(read.problem().error, EACCES);
    EXPECT_EQ(read.problem().reason(), "no permission");
    ::chmod(dir.c_str(), 0300);  // searchable, not listable: the file inside is still read
    EXPECT_TRUE(files::readFile(dir / "ten").ok());
    ::chmod(dir.c_str(), 0600);  // listable, not searchable
    // Without search permission on the folder, open fails with EACCES and not ENOENT, so a file
    // that is there is not said to be absent.
    const files::Read behind = files::readFile(dir / "ten");
    ASSERT_FALSE(behind.ok());
    EXPECT_EQ(behind.problem().error, EACCES);
    ::chmod(dir.c_str(), 0700);
  });
}

TEST(FileRoad, ADiskReadErrorIsItsOwnAnswer) {
  services::TempFolder tmp("file-road-eio");
  // The child takes the path from the environment, where the parent put it before the run: the
  // file "bad" was written in the parent's temporary folder, not in the one the child has just
  // made.
  const fs::path file = fs::path(readerrors::inReadErrorChild() ? std::getenv("FILE_ROAD_FILE") : tmp.path() / "bad");
  if (readerrors::inReadErrorChild()) {
    const files::Read read = files::readFile(file);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.problem().kind, Kind::Unreachable);
    EXPECT_EQ(read.problem().error, EIO);
    EXPECT_EQ(read.problem().reason(), "a read error of the device's storage");
    return;
  }
  write(file, "lines the disk cannot give");
  ::setenv("FILE_ROAD_FILE", file.c_str(), 1);
  const auto child = readerrors::runThisTestWithReadErrors({file});
  ::unsetenv("FILE_ROAD_FILE");
  // The child's failed assertions reach the parent through the exit status, so its output is
  // printed to show which one it was.
  EXPECT_EQ(child.status, 0) << child.output;
}

TEST(FileRoad, AListingAnswersTheEntriesAsTheyLieOrWhyNot) {
  services::TempFolder tmp("file-road-list");
  const fs::path dir = tmp.path();
  // Made out of name order, "b-file" before "a-folder", while the loop below expects sorted names.
  // The link points at /etc, a folder, so following it would show as Folder instead of Link.
  write(dir / "b-file", "x");
  fs::create_directory(dir / "a-folder");
  fs::create_symlink("/etc", dir / "c-link");
  ASSERT_EQ(::mkfifo((dir / "d-fifo").c_str(), 0600), 0);

  const files::Listing listing = files::listFolder(dir);
  ASSERT_TRUE(listing.ok()) << listing.problem().describe();
  ASSERT_EQ(listing.entries().size(), 4u);
  const std::pair<const char*, files::Entry::Kind> expected[] = {{"a-folder", files::Entry::Kind::Folder},
                                                                {"b-file", files::Entry::Kind::File},
                                                                {"c-link", files::Entry::Kind::Link},
                                                                {"d-fifo", files::Entry::Kind::Other}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(listing.entries()[i].name, expected[i].first);
    EXPECT_EQ(listing.entries()[i].kind, expected[i].second) << expected[i].first;
    EXPECT_EQ(listing.entries()[i].owner, ::geteuid());
    EXPECT_EQ(listing.entries()[i].path, dir / expected[i].first);
  }
  EXPECT_TRUE(files::listFolder(dir / "a-folder").ok());
  EXPECT_TRUE(files::listFolder(dir / "a-folder").entries().empty());

  const files::Listing absent = files::listFolder(dir / "none");
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(absent.absent());
  EXPECT_THROW((void)absent.entries(), std::logic_error);
  const files::Listing notFolder = files::listFolder(dir / "b-file");
  ASSERT_FALSE(notFolder.ok());
  EXPECT_EQ(notFolder.problem().kind, Kind::NotFolder);

  asPlainUser([&] {
    ::chmod((dir / "a-folder").c_str(), 0300);  // searchable, not listable: never "empty"
    const files::Listing refused = files::listFolder(dir / "a-folder");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.problem().kind, Kind::Unreachable);
    EXPECT_EQ(refused.problem().error, EACCES);
    ::chmod((dir / "a-folder").c_str(), 0700);
  });
}

TEST(FileRoad, ARemovalAnswersDoneOrWhatStayed) {
  services::TempFolder tmp("file-road-remove");
  const fs::path dir = tmp.path();
  // A tree with a link out of it: the link goes, never what it points at.
  services::TempFolder outside("file-road-outside");
  write(outside.path() / "kept", "not ours");
  fs::create_directories(dir / "tree/a/b");
  write(dir / "tree/a/b/file", "x");
  write(dir / "tree/top", "x");
  fs::create_symlink(outside.path(), dir / "tree/a/out");
  // The last name is taken first: "top" goes, then "a" is listed, "out" is unlinked as a link, "b"
  // is emptied and removed, and "a" and "tree" follow once they are empty.
  EXPECT_TRUE(files::removeTree(dir / "tree").ok());
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_TRUE(fs::exists(outside.path() / "kept"));

  // Nothing there is done.
  EXPECT_TRUE(files::removeTree(dir / "none").ok());
  EXPECT_TRUE(files::removeFile(dir / "none").ok());

  write(dir / "one", "x");
  EXPECT_TRUE(files::removeFile(dir / "one").ok());
  EXPECT_FALSE(fs::exists(dir / "one"));
  fs::create_directories(dir / "full/x");
  const files::Removal notEmpty = files::removeFile(dir / "full");
  ASSERT_FALSE(notEmpty.ok());
  // The errno is left out, as rmdir may report a folder that is not empty as ENOTEMPTY or EEXIST;
  // both are Unreachable.
  EXPECT_EQ(notEmpty.problem().kind, Kind::Unreachable);

  asPlainUser([&] {
    // A folder whose entries may not be removed (mode 555): the removal says so, names the
    // first entry that stayed, and removes what it can elsewhere.
    fs::create_directories(dir / "held/locked");
    write(dir / "held/locked/file", "x");
    write(dir / "held/free", "x");
    ::chmod((dir / "held/locked").c_str(), 0555);
    // "locked" sorts after "free", so it is taken first. Unlinking its file needs write permission
    // on "locked" and fails with EACCES, which is kept as the first failure. "locked" then fails
    // as not empty, "free" is removed, and "held" stays because "locked" is still in it.
    const files::Removal removal = files::removeTree(dir / "held");
    ASSERT_FALSE(removal.ok());
    EXPECT_EQ(removal.problem().kind, Kind::Unreachable);
    EXPECT_EQ(removal.problem().error, EACCES);
    EXPECT_EQ(removal.problem().path, dir / "held/locked/file");
    EXPECT_TRUE(fs::exists(dir / "held/locked/file"));
    EXPECT_FALSE(fs::exists(dir / "held/free"));
    ::chmod((dir / "held/locked").c_str(), 0700);
    EXPECT_TRUE(files::removeTree(dir / "held").ok());
  });
}

}  // namespace
