#include "platform/security/KeychainItems.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <fstream>
#include <functional>
#include <thread>
#include <nlohmann/json.hpp>

#include "testing/preload/ReadErrorChild.h"
#include "testing/services/FileModeBound.h"
#include "testing/services/ReadBack.h"

namespace security {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A keychain file in a private folder, removed with the folder at the end of the test.
struct TempKeychain {
  TempKeychain() {
    std::string pattern = (std::filesystem::temp_directory_path() / "keychain-items-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    file = folder / "items.json";
  }
  ~TempKeychain() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder, file;
};

TEST(KeychainItems, AddFindUpdateRemove) {
  TempKeychain temp;
  KeychainItems store(temp.file);
  const json item = {{"class", "genp"}, {"svce", "s"}, {"acct", "a"}, {"v_Data", "dmFsdWU="}, {"sync", false}};
  EXPECT_EQ(store.copyMatching({{"class", "genp"}}, true, nullptr), kSecItemNotFound);
  EXPECT_EQ(store.add(item), kSecSuccess);
  EXPECT_EQ(store.add(item), kSecDuplicateItem);
  std::vector<json> found;
  EXPECT_EQ(store.copyMatching({{"class", "genp"}, {"acct", "a"}, {"sync", "any"}}, false, &found), kSecSuccess);
  EXPECT_EQ(found.at(0)["v_Data"], "dmFsdWU=");
  EXPECT_EQ(store.copyMatching({{"class", "genp"}, {"acct", "a"}, {"sync", true}}, false, nullptr), kSecItemNotFound);
  EXPECT_EQ(store.update({{"acct", "a"}}, {{"labl", "L"}}), kSecSuccess);
  EXPECT_EQ(store.update({{"acct", "zz"}}, {{"labl", "L"}}), kSecItemNotFound);
  // Another store on the same file sees the change.
  KeychainItems again(store.file());
  EXPECT_EQ(again.copyMatching({{"labl", "L"}}, false, &found), kSecSuccess);
  struct stat st {};
  ASSERT_EQ(::stat(store.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(store.remove({{"acct", "a"}}), kSecSuccess);
  EXPECT_EQ(store.remove({{"acct", "a"}}), kSecItemNotFound);
  EXPECT_EQ(store.add({{"svce", "no class"}}), kSecParam);
}

// A text the file could not keep as it is (not UTF-8) is refused wherever it comes: in an
// item, a query or a change. Two such accounts would otherwise become one item. The file is
// left as it was.
TEST(KeychainItems, TextsThatAreNotUtf8AreRefusedAndNothingIsWritten) {
  TempKeychain temp;
  KeychainItems store(temp.file);
  const json kept = {{"class", "genp"}, {"svce", "s"}, {"acct", "a"}, {"v_Data", "dmFsdWU="}};
  ASSERT_EQ(store.add(kept), kSecSuccess);
  const auto before = readback::readFile(temp.file);
  ASSERT_TRUE(before.has_value());
  const std::string latin1 = "caf\xe9", cut = "x\xe2\x82", surrogate = "\xed\xa0\x80";
  struct Case {
    const char* name;
    std::function<int()> call;
  };
  const Case cases[] = {
      {"an account in an item", [&] { return store.add({{"class", "genp"}, {"svce", "s"}, {"acct", latin1}}); }},
      {"a service in an item", [&] { return store.add({{"class", "genp"}, {"svce", cut}, {"acct", "b"}}); }},
      {"an account in a query", [&] { return store.copyMatching({{"acct", latin1}}, false, nullptr); }},
      {"a service in a removal", [&] { return store.remove({{"svce", surrogate}}); }},
      {"a label in a change", [&] { return store.update({{"acct", "a"}}, {{"labl", latin1}}); }},
      {"an account in an update's query", [&] { return store.update({{"acct", cut}}, {{"labl", "L"}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), kSecParam);
  }
  EXPECT_EQ(readback::readFile(temp.file), before);
  // UTF-8 beyond ASCII is text like any other.
  EXPECT_EQ(store.add({{"class", "genp"}, {"svce", "s"}, {"acct", "caf\xc3\xa9"}}), kSecSuccess);
  EXPECT_EQ(store.copyMatching({{"acct", "caf\xc3\xa9"}}, false, nullptr), kSecSuccess);
}

// A keychain file named by a relative path is refused, and the refusal names the variable the
// user set: not HOME, and not "no home folder" for a bare file name. Nothing is made.
TEST(KeychainItems, ARelativeKeychainFileIsRefusedNamingItsVariable) {
  const char* saved = std::getenv("KESTRA_KEYCHAIN_FILE");
  const std::string before = saved ? saved : "";
  const std::string relative = "orvo-keys-" + std::to_string(::getpid());
  for (const std::string& set : {relative + "/login.keychain.json", relative + "/sub/../login.keychain.json",
                                 std::string("orvo-login-keychain.json")}) {
    SCOPED_TRACE(set);
    ::setenv("KESTRA_KEYCHAIN_FILE", set.c_str(), 1);
    KeychainItems store(KeychainItems::defaultFile());
    EXPECT_EQ(store.add({{"class", "genp"}, {"svce", "s"}, {"acct", "a"}, {"v_Data", "dmFsdWU="}}), kSecIO);
    const std::string problem = store.folderProblem();
    EXPECT_NE(problem.find("not a full path from the root (KESTRA_KEYCHAIN_FILE must name one)"), std::string::npos)
        << problem;
    EXPECT_FALSE(fs::exists(set));
  }
  if (saved)
    ::setenv("KESTRA_KEYCHAIN_FILE", before.c_str(), 1);
  else
    ::unsetenv("KESTRA_KEYCHAIN_FILE");
  EXPECT_FALSE(fs::exists(relative));
}

// An empty file is an empty store; a file that is not a keychain (damaged, of another
// form, nested past any item's need) is kept aside, reported, and the store goes on empty.
TEST(KeychainItems, EmptyFilesAreEmptyStoresAndDamagedOnesAreKeptAsideWhileTheStoreGoesOn) {
  for (const char* text : {"", " \n\t"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    TempKeychain temp;
    std::ofstream(temp.file) << text;
    KeychainItems store(temp.file);
    EXPECT_EQ(store.check(), kSecSuccess);
    EXPECT_EQ(store.copyMatching({{"class", "genp"}}, true, nullptr), kSecItemNotFound);
    EXPECT_EQ(store.add({{"class", "genp"}, {"acct", "a"}}), kSecSuccess);
    EXPECT_EQ(store.copyMatching({{"acct", "a"}}, false, nullptr), kSecSuccess);
    EXPECT_FALSE(store.takeSetAside().has_value());
  }
  const std::string deep = "{\"items\": [{\"class\": \"genp\", \"x\": " + std::string(100000, '[') +
                           std::string(100000, ']') + "}]}";
  const std::string bad[] = {"[]", "{\"items\": 3}", "{\"items\": [1]}", "{\"items\": [{\"svce\": \"x\"}]}",
                             "{\"items\": [{\"class\": \"genp\", \"v_Data\": 5}]}", "\xff\xfe", "{\"items\": [{",
                             deep};
  for (const std::string& text : bad) {
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_FALSE(parseKeychainFile(text).has_value());
    TempKeychain temp;
    std::ofstream(temp.folder / "items.json.corrupt") << "an earlier one";
    std::ofstream(temp.file) << text;
    KeychainItems store(temp.file);
    // Reading and changing both go on, on an empty store.
    EXPECT_EQ(store.copyMatching({{"class", "genp"}}, true, nullptr), kSecItemNotFound);
    EXPECT_EQ(store.takeSetAside(), std::optional<fs::path>(temp.folder / "items.json.corrupt-2"));
    EXPECT_FALSE(store.takeSetAside().has_value());  // reported once
    EXPECT_EQ(readback::readFile(temp.folder / "items.json.corrupt-2"), text);
    EXPECT_EQ(readback::readFile(temp.folder / "items.json.corrupt"), std::string("an earlier one"));
    EXPECT_EQ(store.add({{"class", "genp"}, {"acct", "b"}}), kSecSuccess);
    std::vector<json> found;
    EXPECT_EQ(store.copyMatching({{"class", "genp"}}, true, &found), kSecSuccess);
    EXPECT_EQ(found.size(), 1u);
  }
  auto ok = parseKeychainFile(writeKeychainFile({{{"class", "genp"}, {"acct", "x"}}}));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->at(0)["acct"], "x");
}

// The store's answers while its file cannot be read: every operation says kSecIO and names
// the file, and nothing writes over it.
void expectRefusedAndUntouched(const fs::path& file) {
  KeychainItems store(file);
  const json item = {{"class", "genp"}, {"svce", "agent"}, {"acct", "UUID"}, {"v_Data", "bmV3"}};
  EXPECT_EQ(store.check(), kSecIO);
  EXPECT_EQ(store.add(item), kSecIO);
  EXPECT_EQ(store.update({{"acct", "rep"}}, {{"v_Data", "eA=="}}), kSecIO);
  EXPECT_EQ(store.remove({{"acct", "rep"}}), kSecIO);
  std::vector<json> found;
  EXPECT_EQ(store.copyMatching({{"class", "inet"}}, true, &found), kSecIO);
  EXPECT_TRUE(found.empty());
  EXPECT_NE(store.readProblem().find("The keychain file " + file.string() + " could not be read"), std::string::npos)
      << store.readProblem();
  EXPECT_FALSE(store.takeSetAside().has_value());
}

// A keychain file the disk cannot give, a folder in its place, or a folder on the way that may
// not be searched: never an empty store that the next write would replace. The file keeps
// every byte, with the secrets of every program that stored them.
TEST(KeychainItems, AFileThatCannotBeReadAnswersAnIOErrorAndIsLeftByteForByte) {
  if (readerrors::inReadErrorChild()) {
    expectRefusedAndUntouched(std::getenv("KEYCHAIN_TEST_FILE"));
    return;
  }
  const std::string stored =
      writeKeychainFile({{{"class", "inet"}, {"srvr", "mail.example.com"}, {"acct", "rep"}, {"v_Data", "c2VjcmV0"}},
                         {{"class", "genp"}, {"svce", "other"}, {"acct", "token"}, {"v_Data", "dG9rZW4="}}});
  {
    SCOPED_TRACE("a read error of the storage");
    TempKeychain temp;
    std::ofstream(temp.file) << stored;
    ::setenv("KEYCHAIN_TEST_FILE", temp.file.c_str(), 1);
    const auto child = readerrors::runThisTestWithReadErrors({temp.file});
    ::unsetenv("KEYCHAIN_TEST_FILE");
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_EQ(readback::readFile(temp.file), stored);
    EXPECT_FALSE(fs::exists(temp.folder / "items.json.corrupt"));
  }
  {
    SCOPED_TRACE("a folder in the file's place");
    TempKeychain temp;
    fs::create_directory(temp.file);
    std::ofstream(temp.file / "inside") << stored;
    expectRefusedAndUntouched(temp.file);
    EXPECT_TRUE(fs::is_directory(temp.file));
    EXPECT_EQ(readback::readFile(temp.file / "inside"), stored);
  }
  {
    SCOPED_TRACE("a folder on the way that may not be searched");
    TempKeychain temp;
    const fs::path shut = temp.folder / "shut";
    fs::create_directory(shut);
    const fs::path file = shut / "items.json";
    std::ofstream(file) << stored;
    ::chmod(shut.c_str(), 0600);
    // As a user without root's override of file modes, on a thread of its own.
    std::thread([&] {
      ASSERT_TRUE(services::boundByFileModes());
      expectRefusedAndUntouched(file);
    }).join();
    ::chmod(shut.c_str(), 0700);
    EXPECT_EQ(readback::readFile(file), stored);
  }
}

}  // namespace
}  // namespace security
