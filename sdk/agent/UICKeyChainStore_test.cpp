// The keychain store over the protected file store, and the agent's identity in it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/foundation/Paths.h"
#include "platform/security/KeychainItems.h"
#include "testing/preload/ReadErrorChild.h"
#include "testing/services/ReadBack.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaIdentifier.h"

namespace kestra::agenttest {
namespace {

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override { wipeStores(); }
};

TEST_F(KeychainTest, WriteUpdateAndRemove) {
  UICKeyChainStore store(std::string("com.example.test"));
  EXPECT_EQ(store.description(), "()");
  Error error;
  ASSERT_TRUE(store.setString(std::string("first"), std::string("k"), std::nullopt, std::string("label"),
                              std::string("comment"), &error));
  EXPECT_EQ(store.stringForKey(std::string("k")), "first");
  // An update changes the value and keeps what it was not given.
  ASSERT_TRUE(store.setString(std::string("second"), std::string("k"), &error));
  EXPECT_EQ(store.stringForKey(std::string("k")), "second");
  auto raw = store.items();
  ASSERT_TRUE(raw && raw->size() == 1);
  EXPECT_EQ((*raw)[0]["labl"], "label");
  EXPECT_EQ((*raw)[0]["icmt"], "comment");
  EXPECT_EQ(store.allKeys(), std::vector<std::string>{"k"});
  EXPECT_EQ(store.allItems()[0]["service"], "com.example.test");
  EXPECT_NE(store.description().find("\"value\": \"second\""), std::string::npos);

  // Other services do not see it.
  EXPECT_FALSE(UICKeyChainStore(std::string("other")).contains(std::string("k")));
  EXPECT_EQ(UICKeyChainStore::stringForKeyInService(std::string("k"), std::string("com.example.test"), std::nullopt),
            "second");

  // An absent value removes the key; removing a missing key succeeds; reading it gives
  // nothing and leaves the error alone.
  ASSERT_TRUE(store.setString(std::nullopt, std::string("k"), &error));
  EXPECT_FALSE(store.contains(std::string("k")));
  EXPECT_TRUE(store.removeItemForKey(std::string("k"), &error));
  Error untouched{"x", 42, "y"};
  EXPECT_FALSE(store.stringForKey(std::string("k"), &untouched).has_value());
  EXPECT_EQ(untouched.code, 42);
}

TEST_F(KeychainTest, ErrorsFollowTheTable) {
  UICKeyChainStore store(std::string("errors"));
  struct Case {
    const char* name;
    std::function<bool(Error*)> call;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"absent key on write", [&](Error* e) { return store.setString(std::string("v"), std::nullopt, e); }, 1,
       "the key must not to be nil"},
      {"absent key on remove", [&](Error* e) { return store.removeItemForKey(std::nullopt, e); }, 1,
       "the key must not to be nil"},
      {"data that is not text",
       [&](Error* e) {
         store.setData(Bytes{0xff, 0xfe, 0x00}, std::string("bin"));
         return store.stringForKey(std::string("bin"), e).has_value();
       },
       -67594, "failed to convert data to string"},
      {"text that is not UTF-8",
       [&](Error* e) { return store.setString(std::string("\xc3\x28"), std::string("t"), e); }, -67594,
       "failed to convert string to data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e;
    EXPECT_FALSE(c.call(&e));
    EXPECT_EQ(e.domain, "com.okt.OKTVexa");
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.text, c.text);
  }
  // A store file that is not one is kept aside, untouched, and the store goes on empty.
  const fs::path file = security::KeychainItems::defaultFile();
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "{ not a keychain";
  Error e;
  EXPECT_TRUE(store.setString(std::string("v"), std::string("k"), &e));
  fs::path aside = file;
  aside += ".corrupt";
  EXPECT_EQ(readback::readFile(aside), "{ not a keychain");
  EXPECT_EQ(store.stringForKey(std::string("k")), "v");
}

// A key or a store's name that is not UTF-8 is refused as such a value is: the store's file
// could not keep it, and two such keys would become one item. Nothing is stored.
TEST_F(KeychainTest, KeysAndServicesThatAreNotUtf8AreRefused) {
  const std::string latin1 = "caf\xe9", cut = "ab\xe2\x82", overlong = "\xc0\xaf";
  struct Case {
    const char* name;
    std::function<bool(Error*)> call;
    const char* text;
  };
  UICKeyChainStore store(std::string("names"));
  UICKeyChainStore badService(latin1);
  const Case cases[] = {
      {"a Latin-1 key on write", [&](Error* e) { return store.setString(std::string("v"), latin1, e); },
       "the key is not UTF-8 text"},
      {"a cut key on write", [&](Error* e) { return store.setData(Bytes{1, 2}, cut, e); }, "the key is not UTF-8 text"},
      {"an overlong key on write", [&](Error* e) { return store.setString(std::string("v"), overlong, e); },
       "the key is not UTF-8 text"},
      {"a key on read", [&](Error* e) { return store.stringForKey(latin1, e).has_value(); }, "the key is not UTF-8 text"},
      {"a key on removal", [&](Error* e) { return store.removeItemForKey(latin1, e); }, "the key is not UTF-8 text"},
      {"a service on write", [&](Error* e) { return badService.setString(std::string("v"), std::string("k"), e); },
       "the service is not UTF-8 text"},
      {"a service on read", [&](Error* e) { return badService.stringForKey(std::string("k"), e).has_value(); },
       "the service is not UTF-8 text"},
      {"a service on removal of all", [&](Error* e) { return badService.removeAllItems(e); },
       "the service is not UTF-8 text"},
      {"a service in a one-shot write",
       [&](Error* e) {
         return UICKeyChainStore::setStringInService(std::string("v"), std::string("k"), cut, std::nullopt,
                                                     std::nullopt, e);
       },
       "the service is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e;
    EXPECT_FALSE(c.call(&e));
    EXPECT_EQ(e.domain, "com.okt.OKTVexa");
    EXPECT_EQ(e.code, UICKeyChainStoreErrorInvalidArguments);
    EXPECT_EQ(e.text, c.text);
  }
  EXPECT_FALSE(store.contains(latin1));
  EXPECT_FALSE(badService.items().has_value());
  // Nothing of them reached the file; a UTF-8 key and service still go in and come back.
  EXPECT_TRUE(UICKeyChainStore(std::string("names")).allKeys().empty());
  Error e;
  ASSERT_TRUE(store.setString(std::string("v"), std::string("café"), &e)) << e.text;
  EXPECT_EQ(store.stringForKey(std::string("café")), "v");
  EXPECT_EQ(store.allKeys(), std::vector<std::string>{"café"});
}

TEST_F(KeychainTest, TheStoreIsPrivateAndOutlivesTheApplicationsFolders) {
  UICKeyChainStore::sharedStore().setString(std::string("secret"), std::string("checkInServer"));
  struct stat st {};
  ASSERT_EQ(::stat(security::KeychainItems::defaultFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Wiping the application's folders (a reinstallation) keeps the item.
  fs::remove_all(foundation::Paths::dataDir());
  fs::remove_all(foundation::Paths::configDir());
  foundation::UserDefaults::resetStandard();
  EXPECT_EQ(UICKeyChainStore::sharedStore().stringForKey(std::string("checkInServer")), "secret");
}

TEST_F(KeychainTest, InternetStoresAreKeptApartByServerAndProtocol) {
  UICKeyChainStore https("https://mdm.example.com:8443/path", 16);
  UICKeyChainStore ftp("ftp://mdm.example.com", 1);
  https.setString(std::string("pw"), std::string("user"));
  EXPECT_FALSE(ftp.contains(std::string("user")));
  EXPECT_EQ(https.allItems()[0]["server"], "mdm.example.com");
  auto keys = UICKeyChainStore::allKeysWithItemClass(UICKeyChainStoreItemClassInternetPassword);
  ASSERT_TRUE(keys && keys->size() == 1);
  EXPECT_EQ((*keys)[0]["key"], "user");
  std::optional<Error> seen;
  UICKeyChainStore(std::string(""), 16).sharedPasswordForAccount("user", [&](OptString, Error e) { seen = e; });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->code, 1);
}

// The phone shares no web credentials: every operation answers at once with nothing and a
// clear "not available" (a store without a server host gets the argument error first).
TEST_F(KeychainTest, SharedWebCredentialsAreNotAvailableAndSaySo) {
  const std::string unavailable = "Shared web credentials are not available on this device.";
  struct Request {
    const char* name;
    OptString domain, account;
  };
  const Request requests[] = {
      {"every domain", std::nullopt, std::nullopt},
      {"one domain and account", std::string("mdm.example.com"), std::string("user")},
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r.name);
    int calls = 0;
    UICKeyChainStore::requestSharedWebCredential(r.domain, r.account, [&](const nlohmann::json& credentials, Error e) {
      ++calls;
      EXPECT_TRUE(credentials.is_array());
      EXPECT_TRUE(credentials.empty());
      EXPECT_EQ(e.domain, "com.okt.OKTVexa");
      EXPECT_EQ(e.code, security::kSecUnimplemented);
      EXPECT_EQ(e.text, unavailable);
    });
    EXPECT_EQ(calls, 1);
  }
  std::optional<Error> all;
  UICKeyChainStore::requestSharedWebCredential([&](const nlohmann::json& credentials, Error e) {
    EXPECT_TRUE(credentials.empty());
    all = e;
  });
  ASSERT_TRUE(all);
  EXPECT_EQ(all->text, unavailable);

  // Instance operations of an internet store say the same; nothing is written anywhere.
  UICKeyChainStore store("https://mdm.example.com", 16);
  std::optional<Error> set, read;
  store.setSharedPassword(std::string("pw"), "user", [&](Error e) { set = e; });
  store.sharedPasswordForAccount("user", [&](OptString password, Error e) {
    EXPECT_FALSE(password);
    read = e;
  });
  ASSERT_TRUE(set && read);
  EXPECT_EQ(set->text, unavailable);
  EXPECT_EQ(read->code, security::kSecUnimplemented);
  EXPECT_TRUE(store.allKeys().empty());
}

TEST_F(KeychainTest, TheIdentifierIsReconciledBetweenTheTwoStores) {
  struct Case {
    const char* name;
    std::optional<std::string> keychain, defaults;
    std::optional<std::string> expected;  // nothing: a new one
  };
  const Case cases[] = {
      {"both equal", "AAAAAAAA", "AAAAAAAA", "AAAAAAAA"},
      {"keychain wins", "KEYCHAIN-1", "DEFAULTS-1", "KEYCHAIN-1"},
      {"reinstalled: defaults wiped", "KEYCHAIN-2", std::nullopt, "KEYCHAIN-2"},
      {"keychain lost", std::nullopt, "DEFAULTS-3", "DEFAULTS-3"},
      {"fresh device", std::nullopt, std::nullopt, std::nullopt},
      {"too short on both", "ABCDE", "12345", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wipeStores();
    auto& defaults = foundation::UserDefaults::standard();
    if (c.keychain) UICKeyChainStore::sharedStore().setString(*c.keychain, std::string("UUID"));
    if (c.defaults) {
      EXPECT_TRUE(defaults.setString("UUID", *c.defaults).inForce());
    }
    const std::string id = VexaIdentifier::getUUID();
    if (c.expected) {
      EXPECT_EQ(id, *c.expected);
    } else {
      EXPECT_EQ(id.size(), 36u);
      EXPECT_EQ(id, [&] {
        std::string up = id;
        for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return up;
      }());
    }
    EXPECT_EQ(defaults.stringForKey("UUID"), id);
    EXPECT_EQ(UICKeyChainStore::sharedStore().stringForKey(std::string("UUID")), id);
  }
  // A management serial of five characters counts as missing on the next read.
  VexaIdentifier::setUUID("SER12");
  EXPECT_NE(VexaIdentifier::getUUID(), "SER12");
  VexaIdentifier::setPhoneNumber(std::string("+15551234"));
  EXPECT_EQ(VexaIdentifier::getPhoneNumber(), "+15551234");
  auto team = VexaIdentifier::bundleSeedID();
  ASSERT_TRUE(team.has_value());
  EXPECT_EQ(VexaIdentifier::bundleSeedID(), team);
}

}  // namespace
}  // namespace kestra::agenttest

namespace kestra::agenttest {
namespace {

// The agent's first check-in with a keychain it cannot read (a read error of the storage, a
// folder in the file's place): the identifier comes from the user defaults or is made anew,
// and the keychain file, with the passwords other programs keep there, is left as it was.
TEST_F(KeychainTest, TheFirstCheckInLeavesAKeychainItCannotReadAsItWas) {
  if (readerrors::inReadErrorChild()) {
    // The parent's folders (this process made a home of its own when it started).
    const fs::path home = std::getenv("AGENT_PARENT_HOME");
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("KESTRA_KEYCHAIN_FILE", (home / "keychain" / "login.keychain.json").c_str(), 1);
    foundation::UserDefaults::resetStandard();
    EXPECT_EQ(VexaIdentifier::getUUID(), "DEFAULTS-UUID-7");
    return;
  }
  const std::string stored = security::writeKeychainFile(
      {{{"class", "inet"}, {"srvr", "mail.example.com"}, {"acct", "rep"}, {"ptcl", "smtp"}, {"v_Data", "c2VjcmV0"}},
       {{"class", "genp"}, {"svce", "com.other.app"}, {"acct", "token"}, {"v_Data", "dG9rZW4="}}});
  const fs::path file = security::KeychainItems::defaultFile();
  {
    SCOPED_TRACE("a read error of the storage");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << stored;
    ASSERT_TRUE(foundation::UserDefaults::standard().setString("UUID", "DEFAULTS-UUID-7").inForce());
    ASSERT_TRUE(foundation::UserDefaults::standard().synchronize().written());
    ::setenv("AGENT_PARENT_HOME", testHome().c_str(), 1);
    const auto child = readerrors::runThisTestWithReadErrors({file});
    ::unsetenv("AGENT_PARENT_HOME");
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_EQ(readback::readFile(file), stored);
  }
  {
    SCOPED_TRACE("a folder in the file's place, on a fresh device");
    wipeStores();
    fs::create_directories(file);
    std::ofstream(file / "kept") << stored;
    const std::string id = VexaIdentifier::getUUID();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(foundation::UserDefaults::standard().stringForKey("UUID"), id);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(readback::readFile(file / "kept"), stored);
    EXPECT_FALSE(UICKeyChainStore::sharedStore().stringForKey(std::string("UUID")).has_value());
  }
}

TEST_F(KeychainTest, ConcurrentFirstReadsAgreeOnOneIdentifier) {
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i) threads.emplace_back([&, i] { ids[i] = VexaIdentifier::getUUID(); });
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(foundation::UserDefaults::standard().stringForKey("UUID"), ids[0]);
}

}  // namespace
}  // namespace kestra::agenttest
