// The managed app configuration: read once per new dictionary, applied as jobs or answered
// with a check-in, and reported as the "mobileMDM" phone plug-in while a provider is known.
#include "sdk/agent/VexaMDMConfiguration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/sdk/agent/AgentTestSupport.h"
#include "testing/services/ReadBack.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaIdentifier.h"

namespace kestra::agenttest {
namespace {

using nlohmann::json;

// Fixture with a reader tied to the test's agent, whose job lists land in `lists_` instead of the
// shared configuration runner. A test can therefore count how often a dictionary was applied and
// look at the exact jobs.
class ManagedConfiguration : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // Built after the base set-up because it needs `agent_`. The block captures `this`, so the
    // reader must not outlive the fixture; `mdm_` is declared after `lists_` and would be
    // destroyed before it in any case.
    mdm_ = std::make_unique<VexaMDMConfiguration>(agent_, [this](const json& jobs) { lists_.push_back(jobs); });
  }
  void TearDown() override {
    // A delivery may have started a check-in. Waiting up to a second for it and its posts to end
    // keeps their completions from running while the reader and the agent are taken down.
    advanceUntil([&] { return !agent_->isCheckingIn() && VexaNetworkAction::postsInFlight() == 0; },
                 std::chrono::seconds(1));
    mdm_.reset();
    AgentTest::TearDown();
  }
  // As the host does when the provider's dictionary arrives.
  static void deliver(const json& managed) {
    // The dictionary has to be in the defaults before the notification is posted, since the
    // notification carries no data and only tells the reader to look.
    EXPECT_TRUE(foundation::UserDefaults::standard().setObject(kManagedConfigurationKey, managed).inForce());
    foundation::NotificationCenter::defaultCenter().post(kUserDefaultsDidChangeNotification);
  }

  std::vector<json> lists_;
  std::unique_ptr<VexaMDMConfiguration> mdm_;
};

// Six entries covering each kind of key: the provider's identity, the device's identifiers and one
// ordinary setting. The tests change copies of it, so its size stays a fixed measure for the job
// count.
const json kManaged = {{"mobileMDM_partner", "Provider"},
                       {"mobileMDM_deviceID", "D-77"},
                       {"mobileMDM_deviceUDID", "U-1"},
                       {"mobileMDM_deviceSerial", "SERIAL-123"},
                       {"mobileMDM_phoneNumber", "+1 555 0100"},
                       {"mobileApp_checkInInterval", 3600}};

// Covers the path with check-in off: one job list per new dictionary, the identifiers stored, and
// the provider visible in the agent's check-in entry.
TEST_F(ManagedConfiguration, ADictionaryIsTakenAndAppliedOnceWhileCheckInIsOff) {
  agent_->setCheckInEnabled(false);
  deliver(kManaged);
  // The same dictionary again, then a look on becoming active: neither differs from the remembered
  // payload, so three triggers still give one list.
  deliver(kManaged);
  foundation::NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
  ASSERT_EQ(lists_.size(), 1u);
  // Every key becomes a job, the "mobileMDM_" ones included: six entries, six jobs.
  EXPECT_EQ(lists_[0].size(), kManaged.size());
  EXPECT_NE(std::find(lists_[0].begin(), lists_[0].end(), json({{"key", "mobileApp_checkInInterval"}, {"value", 3600}})),
            lists_[0].end());
  EXPECT_TRUE(mdm_->isMDM());
  EXPECT_EQ(mdm_->getMDMAppConfig(), kManaged);
  EXPECT_EQ(VexaIdentifier::getUUID(), "SERIAL-123");
  EXPECT_EQ(UICKeyChainStore::sharedStore().stringForKey(std::string("phoneNumber")), "+1 555 0100");
  // Compared as a whole, so an additional field would fail too; the phone number is taken from the
  // dictionary but is not part of the details.
  EXPECT_EQ(mdm_->getMobileMDMDetails(), json({{"mobileMDM_partner", "Provider"},
                                               {"mobileMDM_deviceID", "D-77"},
                                               {"mobileMDM_deviceSerial", "SERIAL-123"},
                                               {"mobileMDM_deviceUDID", "U-1"}}));
  // The check-in carries the provider's plug-in, its details and the dictionary.
  agent_->setPhonePlugins({std::shared_ptr<VexaPhonePlugin>(mdm_.get(), [](VexaPhonePlugin*) {})});
  // The plug-in was handed over with a deleter that does nothing, because `mdm_` keeps ownership.
  // The agent must drop it again before the fixture destroys the reader, hence the empty list set
  // below.
  const json entry = agent_->getCheckinPayloadForMobileDeviceJSON();
  EXPECT_EQ(entry["appConfig"], kManaged);
  EXPECT_EQ(entry["details"]["mobileMDM_partner"], "Provider");
  EXPECT_EQ(entry["plugins"], json::array({{{"plugin", "mobileMDM"}, {"version", "1.0.4"}, {"type", "device_plugin"}}}));
  agent_->setPhonePlugins({});
  // A changed dictionary is read again.
  json changed = kManaged;
  // One changed value (3600 to 7200) is enough to make the dictionary new, and the whole of it is
  // applied a second time.
  changed["mobileApp_checkInInterval"] = 7200;
  deliver(changed);
  EXPECT_EQ(lists_.size(), 2u);
}

TEST_F(ManagedConfiguration, TheLoggedPayloadLandsInADayFileOnlyItsUserCanRead) {
  // Logging is on only around the delivery, so the file examined below comes from that step.
  agent_->setEnableLogging(true);
  agent_->setCheckInEnabled(false);
  deliver(kManaged);
  agent_->setEnableLogging(false);
  std::error_code ec;
  std::vector<fs::path> files;
  // The `error_code` forms do not throw on a missing folder; the list then stays empty and the
  // size check reports it.
  for (fs::directory_iterator it(VexaInternalLogger::docFolderPath(), ec), end; !ec && it != end; it.increment(ec))
    files.push_back(it->path());
  ASSERT_EQ(files.size(), 1u);
  // Finding the phone number shows that the payload's values are written to the log, which is why
  // the file's mode matters.
  EXPECT_NE(readback::readFile(files[0]).value_or("").find("+1 555 0100"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // The mask drops the file-type bits. 0600 leaves reading and writing to the owner and nothing to
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The provider decides whether jobs are applied and whether the plug-in reports; the identifiers
// are taken either way.
TEST_F(ManagedConfiguration, WithoutAProviderNothingIsAppliedButIdentifiersAreTaken) {
  const std::string before = VexaIdentifier::getUUID();
  json managed = kManaged;
  managed.erase("mobileMDM_partner");
  managed["mobileMDM_deviceSerial"] = 42;  // not text: ignored
  deliver(managed);
  EXPECT_TRUE(lists_.empty());
  EXPECT_FALSE(mdm_->isMDM());
  // The name is an empty text here, not an absent value, so `isMDM` has to treat an empty provider
  // as none.
  EXPECT_EQ(mdm_->mdmProviderName(), "");
  // The number 42 is not turned into the text "42"; the identity from before the delivery stays.
  EXPECT_EQ(VexaIdentifier::getUUID(), before);
  EXPECT_EQ(UICKeyChainStore::sharedStore().stringForKey(std::string("phoneNumber")), "+1 555 0100");
  // Not reported to the server either.
  agent_->setPhonePlugins({std::shared_ptr<VexaPhonePlugin>(mdm_.get(), [](VexaPhonePlugin*) {})});
  const json entry = agent_->getCheckinPayloadForMobileDeviceJSON();
  agent_->setPhonePlugins({});
  EXPECT_FALSE(entry["details"].contains("mobileMDM_partner"));
  EXPECT_FALSE(entry.contains("appConfig"));
  // Without an active plug-in the list is still present in the entry, as an empty array.
  EXPECT_EQ(entry["plugins"], json::array());
}

// With check-in on, a dictionary leads to a request to the server and no local jobs; the overwrite
// flag restores direct application without switching check-in off.
TEST_F(ManagedConfiguration, WhileCheckInIsOnTheServerDecidesUnlessOverwriteIsSet) {
  agent_->setCheckInEnabled(true);
  agent_->setAllowCheckIn(true);
  deliver(kManaged);
  EXPECT_TRUE(lists_.empty());
  ASSERT_TRUE(advanceUntil([&] { return server_->count(mdm::kCheckInPath) >= 1; }, std::chrono::seconds(1)));

  json overwrite = kManaged;
  overwrite["mobileMDM_overwrite"] = true;
  // The added flag also makes this dictionary differ from the last one, otherwise it would be
  // ignored as unchanged. It counts as a job itself: seven entries, seven jobs.
  deliver(overwrite);
  ASSERT_EQ(lists_.size(), 1u);
  EXPECT_EQ(lists_[0].size(), overwrite.size());
}

// No dictionary is delivered here: the header describes the fields and needs no provider. `order`
// is a text, "0" to "3", that follows the position in the list.
TEST_F(ManagedConfiguration, ThePlugInHeaderListsTheFourFields) {
  const json header = mdm_->getMobileMDMPluginData();
  EXPECT_EQ(header["serviceType"], "device_plugin");
  EXPECT_EQ(header["payload"]["plugin"], "mobileMDM");
  EXPECT_EQ(header["payload"]["version"], "1.0.4");
  EXPECT_EQ(header["payload"]["name"], "MDM");
  const json& fields = header["payload"]["fields"];
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0], json({{"field", "mobileMDM_partner"}, {"name", "MDM Partner"}, {"displayType", "string"},
                             {"order", "0"}}));
  EXPECT_EQ(fields[3]["field"], "mobileMDM_deviceUDID");
  EXPECT_EQ(fields[3]["order"], "3");
}

}  // namespace
}  // namespace kestra::agenttest
