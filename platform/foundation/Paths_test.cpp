// Which folders a program may keep its files in, and which files there it reads: another
// user's folder, a folder others may change (sticky or not, the program's own or above it),
// a link whose target lies in such a folder, and a file another user put in a folder of
// this user's. A refused folder is not made either.
#include "platform/foundation/Paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "testing/services/ReadBack.h"

namespace foundation {
namespace {

namespace fs = std::filesystem;

// Builds real folder trees in a fresh temporary directory, sets their modes and owners, and checks
// the text that Paths answers for them. The first test runs a table of trees through
// `folderProblem`; the other two change XDG variables of the whole process, so they save the old
// values first and put them back. Giving files away needs user id 0, without which those tests are
// skipped. The id here must differ from 0 and from the effective user, since both are accepted as
// owners.
constexpr uid_t kOther = 65534;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` overwrites the X's in place, so the template must be a writable string. It makes
    // the folder with mode 0700, so the base itself passes the check.
    std::string tmpl = (fs::temp_directory_path() / "orvo-paths-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    // With an error code a failed removal does not throw out of the teardown. Links are removed as
    // links, so the looping ones do no harm.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(PathsTest, FoldersNotThisUsersAloneAreRefusedAsNamedAndAsReached) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a folder to another user";
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& base)> make;  // makes the folders; the folder asked about
    // For a walk that fails, this is the folder asked about, because that message names no entry
    // on the way.
    const char* refused;  // the folder the answer names, relative to the case's base ("" when accepted)
    const char* why;
  };
  // Set explicitly because the mode `create_directories` gives is cut by the umask.
  const auto mode = [](const fs::path& f, mode_t m) { EXPECT_EQ(::chmod(f.c_str(), m), 0) << f; };
  const auto give = [](const fs::path& f) { EXPECT_EQ(::chown(f.c_str(), kOther, kOther), 0) << f; };
  const std::vector<Case> cases = {
      {"this user's folders", [](const fs::path& b) { fs::create_directories(b / "a" / "app"); return b / "a" / "app"; },
       "", ""},
      {"a sticky folder above the program's own",
       [&](const fs::path& b) {
         fs::create_directories(b / "shared" / "app");
         mode(b / "shared", 01777);
         return b / "shared" / "app";
       },
       "", ""},
      {"the program's own folder writable by anyone, sticky",
       [&](const fs::path& b) {
         fs::create_directories(b / "app");
         // The folder asked about counts as the program's own, so the sticky bit that excused
         // "shared" above does not help here.
         mode(b / "app", 01777);
         return b / "app";
       },
       "app", "may be changed by other users"},
      {"a folder above writable by its group", [&](const fs::path& b) {
         fs::create_directories(b / "g" / "app");
         // Only the mode bits are judged, not who is in the group: 0775 has group write and no
         // sticky bit.
         mode(b / "g", 0775);
         return b / "g" / "app";
       },
       "g", "may be changed by other users"},
      {"another user's folder above, not there yet below",
       [&](const fs::path& b) {
         fs::create_directories(b / "other");
         give(b / "other");
         // "x" and "app" do not exist, so the walk passes them unjudged; the refusal comes from
         // "other", the last entry there.
         return b / "other" / "x" / "app";
       },
       "other", "belongs to another user"},
      {"a link to this user's folder inside another user's folder that anyone may change",
       [&](const fs::path& b) {
         fs::create_directories(b / "other" / "mine" / "app");
         give(b / "other");
         // The owner is tested before the mode, so the answer speaks of the owner although 0777
         // would be refused too.
         mode(b / "other", 0777);
         // The link is this user's and passes; its absolute target restarts the walk at the root,
         // which then meets "other".
         fs::create_directory_symlink(b / "other" / "mine", b / "link");
         return b / "link" / "app";
       },
       "other", "belongs to another user"},
      {"a link to this user's folder inside a folder anyone may change",
       [&](const fs::path& b) {
         fs::create_directories(b / "open" / "mine");
         mode(b / "open", 0777);
         fs::create_directory_symlink(b / "open" / "mine", b / "link");
         return b / "link" / "app";
       },
       "open", "may be changed by other users"},
      {"a link another user made", [&](const fs::path& b) {
         fs::create_directories(b / "mine");
         fs::create_directory_symlink(b / "mine", b / "link");
         // `lchown` changes the link itself; `chown` would follow it and give "mine" away instead.
         EXPECT_EQ(::lchown((b / "link").c_str(), kOther, kOther), 0);
         return b / "link" / "app";
       },
       "link", "belongs to another user"},
      // "link/.." is where the kernel takes it: the folder above the link's target, not the
      // folder that holds the link.
      {"a link into another user's folder anyone may change, and \"..\" out of it",
       [&](const fs::path& b) {
         fs::create_directories(b / "other" / "sub");
         give(b / "other");
         mode(b / "other", 0777);
         fs::create_directory_symlink(b / "other" / "sub", b / "mine");
         // Shortening "mine/../data" as text would lead to this acceptable folder, and the case
         // would wrongly pass as accepted.
         fs::create_directories(b / "data");
         return b / "mine" / ".." / "data";
       },
       "other", "belongs to another user"},
      {"a relative link into another user's folder, \"..\" out of it, not there yet",
       [&](const fs::path& b) {
         fs::create_directories(b / "other" / "sub");
         give(b / "other");
         // A relative target continues from the folder holding the link, so "other" is looked up
         // in the base, not from the root.
         fs::create_directory_symlink("other/sub", b / "mine");
         return b / "mine" / ".." / "new" / "app";
       },
       "other", "belongs to another user"},
      {"a link into this user's folders, \"..\" out of it",
       [&](const fs::path& b) {
         fs::create_directories(b / "safe" / "sub");
         fs::create_directory_symlink(b / "safe" / "sub", b / "mine");
         return b / "mine" / ".." / "app";
       },
       "", ""},
      {"links that lead to one another", [&](const fs::path& b) {
         // The target need not exist yet. Each link passes the owner check, and the walk gives up
         // at the 41st, one over `kMaxLinks`.
         fs::create_directory_symlink(b / "loop2", b / "loop1");
         fs::create_directory_symlink(b / "loop1", b / "loop2");
         return b / "loop1" / "app";
       },
       "loop1/app", "cannot be checked"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = dir_ / std::to_string(++n);
    fs::create_directories(base);
    const fs::path folder = c.make(base);
    const std::string problem = Paths::folderProblem(folder);
    if (*c.refused == 0) {
      EXPECT_EQ(problem, "");
      continue;
    }
    // `rfind` with position 0 tests for a prefix. The closing space ends the name, so "other"
    // cannot match a longer name or a folder below it.
    EXPECT_EQ(problem.rfind("The folder " + (base / c.refused).string() + " ", 0), 0u) << problem;
    EXPECT_NE(problem.find(c.why), std::string::npos) << problem;
  }
  EXPECT_NE(Paths::folderProblem("relative/app").find("not a full path"), std::string::npos);
}

// A relative folder's refusal names the variable that gave it, whichever folder that is.
TEST_F(PathsTest, ARelativeFolderIsRefusedNamingItsOwnVariable) {
  const std::vector<const char*> variables = {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  std::vector<std::optional<std::string>> saved;
  for (const char* v : variables) {
    const char* value = std::getenv(v);
    // Copied, since `setenv` may invalidate the pointer; `nullopt` keeps an unset variable apart
    // from an empty one.
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  // All are set together to different values, so the right name can only come from matching the
  // folder: "rel-XDG_DATA_HOME/app" lies below just one of them.
  for (const char* v : variables) ::setenv(v, (std::string("rel-") + v).c_str(), 1);
  for (const char* v : variables) {
    SCOPED_TRACE(v);
    const std::string problem = Paths::folderProblem(fs::path(std::string("rel-") + v) / "app");
    EXPECT_NE(problem.find("not a full path from the root (" + std::string(v) + " must name one)"), std::string::npos)
        << problem;
  }
  for (size_t i = 0; i < variables.size(); ++i) {
    if (saved[i])
      ::setenv(variables[i], saved[i]->c_str(), 1);
    else
      ::unsetenv(variables[i]);
  }
}

// A refused folder is not made: a start that refuses it leaves nothing of its own there.
TEST_F(PathsTest, ARefusedFolderIsNotMadeAndAnotherUsersFileInAFolderOfOneselfIsNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a folder to another user";
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string before = saved ? saved : "";
  const fs::path open = dir_ / "open";
  fs::create_directories(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ::setenv("XDG_CONFIG_HOME", open.c_str(), 1);
  // "open" is 0777 without a sticky bit, so `ensure` makes nothing, yet still returns the path.
  const fs::path refused = Paths::configDir("app");
  ::setenv("XDG_CONFIG_HOME", (dir_ / "mine").c_str(), 1);
  // "mine" is missing too, so the first `mkdir` fails with ENOENT and the folders are made one by
  // one.
  const fs::path made = Paths::configDir("app");
  if (saved)
    ::setenv("XDG_CONFIG_HOME", before.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(refused, open / "app");
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_TRUE(fs::is_directory(made));
  // Settings another user planted in this user's folder: not read, and left as they are.
  const fs::path file = made / "defaults.json";
  const std::string planted = R"({"serverIP": "planted.example.com"})";
  std::ofstream(file) << planted;
  // Only the file changes hands. The superuser could still read it, so the owner check alone keeps
  // its contents out.
  ASSERT_EQ(::chown(file.c_str(), kOther, kOther), 0);
  UserDefaults settings(file);
  EXPECT_TRUE(settings.objectForKey("serverIP").is_null());
  EXPECT_NE(settings.readProblem().find("belongs to another user"), std::string::npos) << settings.readProblem();
  EXPECT_TRUE(settings.setObject("serverIP", "10.0.0.1").inForce());
  // An unreadable file becomes an empty string, which fails the comparison.
  EXPECT_EQ(readback::readFile(file).value_or(""), planted);
}

}  // namespace
}  // namespace foundation
