// The installation's identifier: made once, kept in the data folder, the same at every start;
// a file that cannot be read or holds no identifier is said and never silently replaced.
#include "platform/ui/DeviceIdentifier.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "platform/ui/Application.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own inside the test program's home, removed with it.
class Folder {
 public:
  Folder() {
    // The value of XDG_DATA_HOME goes straight into the path, so it must be set before a Folder is
    // made.
    std::string pattern = (fs::path(std::getenv("XDG_DATA_HOME")) / "identifier-XXXXXX").string();
    // mkdtemp makes only the last folder of the path, so the ones above it must stand first.
    fs::create_directories(fs::path(pattern).parent_path());
    // mkdtemp writes the name it chose over the X's in the string itself, so `pattern` holds the
    // real path afterwards. When it fails, path_ stays empty, which the tests assert on before
    // they use the folder.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Folder() {
    // The overload taking an error code reports a failed removal there and not by a filesystem
    // exception out of the destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Gives nullopt for a file that cannot be opened and "" for an empty one, so a comparison with the
// expected text also fails when the file is missing.
std::optional<std::string> contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the loader opens it. What the file held before is replaced.
void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

constexpr const char* kKept = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Each row prepares the file's place in a fresh folder, loads once and checks the result against
// `then`, then loads again to see that the first load left a lasting state.
TEST(DeviceIdentifier, IsKeptAndReadBackAndWhatIsNoIdentifierIsSaidAndKeptAside) {
  enum class Then { Kept, Made, MadeAfterSettingAside, None };
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> setUp;
    Then then;
    std::string identifier;     // Kept: the one read
    std::string aside;          // MadeAfterSettingAside: the name it is kept under
    std::string problemSays;    // a part of the problem's text (None, MadeAfterSettingAside)
  };
  // The damaged rows fail at different points of the loader. The one cut short has 30 characters
  // and fails the length check of 36; the one with more after it has 36 + 1 + 36 + 1 = 74 bytes,
  // over the limit of 64, and so is taken as holding something else without its text being looked
  // at.
  const Case cases[] = {
      {"no file yet", [](const fs::path&) {}, Then::Made, "", "", ""},
      {"kept one", [](const fs::path& f) { write(f, std::string(kKept) + "\n"); }, Then::Kept, kKept, "", ""},
      {"kept one without an end of line", [](const fs::path& f) { write(f, kKept); }, Then::Kept, kKept, "", ""},
      {"kept one in lower case",
       [](const fs::path& f) { write(f, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f\n"); }, Then::Kept,
       "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "", ""},
      {"empty file", [](const fs::path& f) { write(f, ""); }, Then::MadeAfterSettingAside, "", ".damaged",
       "held no identifier"},
      {"words", [](const fs::path& f) { write(f, "not an identifier\n"); }, Then::MadeAfterSettingAside, "",
       ".damaged", "held no identifier"},
      {"an identifier cut short", [](const fs::path& f) { write(f, std::string(kKept).substr(0, 30)); },
       Then::MadeAfterSettingAside, "", ".damaged", "held no identifier"},
      {"an identifier with more after it",
       [](const fs::path& f) { write(f, std::string(kKept) + "\n" + kKept + "\n"); }, Then::MadeAfterSettingAside,
       "", ".damaged", "held no identifier"},
      {"a long file", [](const fs::path& f) { write(f, std::string(4096, 'A')); }, Then::MadeAfterSettingAside, "",
       ".damaged", "held no identifier"},
      {"a damaged one kept before",
       [](const fs::path& f) {
         // The name ending in ".damaged" is already taken here, so the file must go to
         // ".damaged-2" and leave the older one in place.
         write(f, "junk");
         write(fs::path(f.string() + ".damaged"), "older junk");
       },
       Then::MadeAfterSettingAside, "", ".damaged-2", "held no identifier"},
      {"a folder in its place", [](const fs::path& f) { fs::create_directory(f); }, Then::None, "", "",
       "it is a folder, not a file"},
      {"a link in its place",
       [](const fs::path& f) {
         // The link leads to a valid identifier, so a loader that followed it would answer kKept,
         // and the row would fail.
         write(f.parent_path() / "elsewhere", std::string(kKept) + "\n");
         fs::create_symlink(f.parent_path() / "elsewhere", f);
       },
       Then::None, "", "", "it is a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path file = folder.path() / "DeviceIdentifier";
    c.setUp(file);
    // symlink_status looks at the link itself and not at its target, so the later comparison would
    // notice a link replaced by a plain file.
    const auto before = fs::symlink_status(file).type();
    const DeviceIdentifier first = loadDeviceIdentifier(file);
    switch (c.then) {
      case Then::Kept:
        EXPECT_EQ(first.identifier, c.identifier);
        EXPECT_EQ(first.problem, "");
        break;
      case Then::Made:
      case Then::MadeAfterSettingAside: {
        EXPECT_TRUE(isUuidText(first.identifier)) << first.identifier;
        EXPECT_EQ(contents(file), first.identifier + "\n");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask drops the file type bits of st_mode and leaves the permissions, which must be
        // read and write for the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        if (c.then == Then::Made) {
          EXPECT_EQ(first.problem, "");
        } else {
          EXPECT_NE(first.problem.find(c.problemSays), std::string::npos) << first.problem;
          // The problem must give the full path of the set-aside file, so that the user can find
          // it.
          EXPECT_NE(first.problem.find(file.string() + c.aside), std::string::npos) << first.problem;
          EXPECT_TRUE(fs::exists(file.string() + c.aside));
        }
        break;
      }
      case Then::None:
        EXPECT_EQ(first.identifier, "");
        EXPECT_NE(first.problem.find(c.problemSays), std::string::npos) << first.problem;
        EXPECT_NE(first.problem.find(file.string()), std::string::npos) << first.problem;
        // Left exactly as it was, and nothing put beside it.
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        EXPECT_FALSE(fs::exists(file.string() + ".damaged"));
        break;
    }
    // The next start of the same installation reads the same, and has nothing more to say.
    const DeviceIdentifier next = loadDeviceIdentifier(file);
    // In the None rows both identifiers are empty. In the others the second load must find the
    // file that the first one read or wrote.
    EXPECT_EQ(next.identifier, first.identifier);
    // A None row meets the same obstacle again and reports it again, so only the other rows must
    // be silent. After a setting aside, the new file reads as a plain kept one.
    if (c.then != Then::None) {
      EXPECT_EQ(next.problem, "");
    }
  }
}

TEST(DeviceIdentifier, IsUuidTextTakesOnlyTheUuidForm) {
  for (const char* yes : {kKept, "00000000-0000-0000-0000-000000000000", "abcdef01-2345-6789-ABCD-ef0123456789"})
    EXPECT_TRUE(isUuidText(yes)) << yes;
  // Each text breaks one rule: no dashes, 35 characters, 37 characters, a letter past F, and
  // another sign where the first dash belongs. The last has a leading space but one digit fewer,
  // so its length is 36 and only the check of the characters can refuse it.
  for (const char* no : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF",
                         "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8_C36C-495A-93FC-0C247A3E6E5F",
                         " E621E1F8-C36C-495A-93FC-0C247A3E6E5"})
    EXPECT_FALSE(isUuidText(no)) << no;
}

// The device's identifier follows the data folder: a start that has not read it yet reads
// the one kept there, and another installation has another.
TEST(DeviceIdentifier, TheDeviceAnswersTheInstallationsIdentifierAtEveryStart) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // The value is copied because a later setenv may invalidate the pointer that getenv returned.
  const std::string home = saved ? saved : "";
  // Both folders are made while the variable still names the test program's home, so neither lies
  // inside the other.
  Folder one, other;
  ASSERT_FALSE(one.path().empty());
  ASSERT_FALSE(other.path().empty());
  Device& device = Device::current();
  ::setenv("XDG_DATA_HOME", one.path().c_str(), 1);
  device.forgetIdentifier();
  const std::string first = device.identifierForVendor();
  EXPECT_TRUE(isUuidText(first)) << first;
  EXPECT_EQ(device.identifierProblem(), "");
  device.forgetIdentifier();  // a new start on the same folder
  EXPECT_EQ(device.identifierForVendor(), first);
  ::setenv("XDG_DATA_HOME", other.path().c_str(), 1);
  const std::string second = device.identifierForVendor();
  EXPECT_TRUE(isUuidText(second)) << second;
  EXPECT_NE(second, first);
  ::setenv("XDG_DATA_HOME", one.path().c_str(), 1);
  device.forgetIdentifier();
  // Back on the first folder the first identifier must return, which shows that it came from the
  // file there and that the other installation did not touch it.
  EXPECT_EQ(device.identifierForVendor(), first);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  // The two folders are removed when the test ends, so the identifier read from one of them is
  // forgotten as well.
  device.forgetIdentifier();
}

}  // namespace
}  // namespace ui
