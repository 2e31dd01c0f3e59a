// A keychain that cannot be read is not one without a configured check-in server: the
// check-in then goes nowhere (least of all to the built-in server, with the device's
// identifiers), the agent's log says why, and what was to be sent waits for the next
// check-in, which goes to the configured server once the keychain reads again.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/foundation/Json.h"
#include "platform/security/KeychainItems.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "testing/preload/ReadErrorChild.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "testing/services/ReadBack.h"

namespace kestra::agenttest {
namespace {

using nlohmann::json;

constexpr const char* kPayloadCache = "OKTVEXA_DEVICES_CHECK_IN_PAYLOAD";
constexpr const char* kParentKeychain = "AGENT_PARENT_KEYCHAIN";

// The built-in server is the fixture's, at 127.0.0.1; the configured one is the same server
// under its other name, "localhost", which each request's Host header tells apart.
class UnreadableKeychain : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    agent_->setEnableLogging(true);
    // The day log stays where it is to be read: its upload is not accepted.
    server_->setDefault(mdm::kLogPath, {500, "not now"});
  }
  void TearDown() override {
    agent_->setEnableLogging(false);
    AgentTest::TearDown();
  }
  std::string configuredAddress() const {
    return "https://localhost:" + std::to_string(server_->port()) + mdm::kCheckInPath;
  }
  // The posts to the check-in address of the server named `host`.
  std::vector<mdm::Request> checkInsTo(const std::string& host) const {
    std::vector<mdm::Request> out;
    for (const auto& r : server_->requests(mdm::kCheckInPath))
      if (r.header("host").rfind(host + ":", 0) == 0) out.push_back(r);
    return out;
  }
  static std::string agentLog() {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(VexaInternalLogger::docFolderPath(), ec))
      all += readback::readFile(entry.path()).value_or("");
    return all;
  }
  // One forced check-in while the keychain cannot be read: its caller hears why, nothing
  // reaches either server's check-in address, the agent's log says why, and the devices
  // seen before are still kept for the next check-in.
  void expectNoCheckIn() {
    const size_t sent = server_->count(mdm::kCheckInPath);
    const VexaPostResult result = checkIn();
    ASSERT_TRUE(settlePosts());
    EXPECT_FALSE(result.success);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, kVexaErrorCheckInServerUnreadable);
    EXPECT_EQ(server_->count(mdm::kCheckInPath), sent);
    EXPECT_NE(agentLog().find("the check-in server could not be read from the keychain"), std::string::npos)
        << agentLog();
    EXPECT_FALSE(agent_->isCheckingIn());
    EXPECT_FALSE(foundation::UserDefaults::standard().objectForKey(kPayloadCache).is_null());
  }
};

TEST_F(UnreadableKeychain, NoCheckInGoesOutAndTheNextAfterItReadsGoesToTheConfiguredServer) {
  if (readerrors::inReadErrorChild()) {
    // This process's agent, on the parent's keychain file, every read of which fails.
    ::setenv("KESTRA_KEYCHAIN_FILE", std::getenv(kParentKeychain), 1);
    UICKeyChainStore::sharedStore().setItemStore(&security::KeychainItems::shared());
    ASSERT_TRUE(foundation::UserDefaults::standard().setString(kPayloadCache, "{}").inForce());
    expectNoCheckIn();
    return;
  }
  const fs::path file = security::KeychainItems::defaultFile();
  ASSERT_TRUE(UICKeyChainStore::sharedStore().setString(configuredAddress(), std::string("checkInServer")));
  // A device seen at the last collection, to be reported once a check-in goes out.
  const json cached = {{"serviceType", "check_in"},
                       {"payload", {{{"serial", "GONE-1"}, {"deviceSubType", "PellanPro gone"}, {"manufacturer", "Corvanta"}}}}};
  ASSERT_TRUE(foundation::UserDefaults::standard().setString(kPayloadCache, foundation::prettyJson(cached)).inForce());
  const std::string stored = readback::readFile(file).value_or("");
  ASSERT_FALSE(stored.empty());
  {
    SCOPED_TRACE("a folder in the keychain file's place");
    fs::rename(file, file.string() + ".kept");
    fs::create_directories(file);
    expectNoCheckIn();
    fs::remove(file);
    fs::rename(file.string() + ".kept", file);
  }
  {
    SCOPED_TRACE("a read error of the storage (EIO)");
    ::setenv(kParentKeychain, file.c_str(), 1);
    const auto child = readerrors::runThisTestWithReadErrors({file});
    ::unsetenv(kParentKeychain);
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_EQ(readback::readFile(file), stored);
  }
  // Readable again: the next check-in goes to the configured server, with what was kept.
  const size_t builtIn = checkInsTo("127.0.0.1").size();
  const VexaPostResult result = checkIn();
  ASSERT_TRUE(settlePosts());
  EXPECT_TRUE(result.success) << (result.error ? result.error->text : "");
  EXPECT_EQ(checkInsTo("127.0.0.1").size(), builtIn);
  std::vector<mdm::Request> checkIns;
  for (const auto& r : checkInsTo("localhost"))
    if (r.json && (*r.json)["serviceType"] == "check_in") checkIns.push_back(r);
  ASSERT_EQ(checkIns.size(), 1u);
  bool gone = false;
  for (const auto& e : (*checkIns[0].json)["payload"]) gone = gone || e["serial"] == "GONE-1";
  EXPECT_TRUE(gone) << checkIns[0].json->dump(2);
}

}  // namespace
}  // namespace kestra::agenttest
