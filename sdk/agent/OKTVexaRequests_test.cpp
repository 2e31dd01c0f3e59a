// The agent's other messages: device tag, location, receipt and plug-in headers; its
// registrations and delegates.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaIdentifier.h"
#include "sdk/agent/VexaTransactionReceipt.h"
#include "testing/home/WaitRanOut.h"

namespace kestra::agenttest {
namespace {

using nlohmann::json;

// Covers both answers the server can give to a tag, each with status 200, so only the message in
// the body tells them apart.
TEST_F(AgentTest, ATagTheServerAcceptsStartsAForcedCheckIn) {
  // A scripted answer serves one post. The tag takes this one, and the check-in it sets off gets
  // the server's usual answer.
  server_->script(mdm::kCheckInPath, {200, R"({"message":"Success"})"});
  agent_->setDeviceTag("Warehouse 3");
  ASSERT_TRUE(runMainUntil([&] { return recorder_->tags().size() == 1; }));
  EXPECT_TRUE(recorder_->tags()[0].first);
  const json tag = *server_->service("set_tags").at(0).json;
  EXPECT_EQ(tag["payload"]["serial"], VexaIdentifier::getUUID());
  EXPECT_EQ(tag["payload"]["tags"]["deviceOwner"], "Warehouse 3");
  // Two posts on the same path: the tag itself and the check-in that followed.
  ASSERT_TRUE(server_->waitFor(mdm::kCheckInPath, 2));
  EXPECT_EQ(server_->service("check_in").size(), 1u);
  // Lets the forced check-in finish before the next answer is scripted, so that the two halves do
  // not mix.
  ASSERT_TRUE(runMainUntil([&] { return recorder_->saw("Check-in complete"); }));

  server_->script(mdm::kCheckInPath, {200, R"({"message":"Unknown owner"})"});
  agent_->setDeviceTag("Nobody");
  ASSERT_TRUE(runMainUntil([&] { return recorder_->tags().size() == 2; }));
  EXPECT_FALSE(recorder_->tags()[1].first);
  ASSERT_TRUE(recorder_->tags()[1].second.has_value());
  // A refusal reaches the delegate as the agent's own error, with the server's words as its text.
  EXPECT_EQ(recorder_->tags()[1].second->domain, "com.okt.OKTVexa");
  EXPECT_EQ(recorder_->tags()[1].second->code, 8);
  EXPECT_EQ(recorder_->tags()[1].second->text, "Unknown owner");
}

// Three steps: a failed upload, a second fix that must go out because of it, and then the interval
// holding further ones back.
TEST_F(AgentTest, ALocationIsUploadedOncePerIntervalAndAFailedUploadDoesNotCount) {
  devices_->devices = {{"PellanPro", "P-1", 0}, {"VKP80", "V-2", 1}};
  LocationFix fix;
  // Both coordinates are exact in binary, so their six-decimal texts can be compared literally.
  fix.latitude = 51.5;
  fix.longitude = -0.125;
  // Only the first post fails; the second gets the usual answer and counts as taken.
  server_->script(mdm::kCheckInPath, {500, "{}"});
  agent_->didUpdateLocation(fix);
  ASSERT_TRUE(server_->waitFor(mdm::kCheckInPath, 1));
  const json gps = *server_->service("device_gps").at(0).json;
  EXPECT_TRUE(gps["companyCode"].is_null());
  EXPECT_EQ(gps["payload"]["lat"], "51.500000");
  EXPECT_EQ(gps["payload"]["long"], "-0.125000");
  EXPECT_EQ(gps["payload"]["serials"], VexaIdentifier::getUUID() + ",P-1,V-2");
  // The absence of the key proves something only once the failed post's callback has run; checked
  // earlier, it would pass in any case.
  ASSERT_TRUE(settlePosts());
  EXPECT_FALSE(UICKeyChainStore::sharedStore().contains(std::string("OKTVEXA_LAST_LOCATION_UPLOAD")));

  // The failed upload left no time behind: the next fix goes out, and then the interval holds.
  agent_->didUpdateLocation(fix);
  ASSERT_TRUE(server_->waitFor(mdm::kCheckInPath, 2));
  // The server sees the request before the client's callback stores the time, so the key has to be
  // waited for.
  ASSERT_TRUE(runMainUntil([&] {
    return UICKeyChainStore::sharedStore().contains(std::string("OKTVEXA_LAST_LOCATION_UPLOAD"));
  }));
  EXPECT_FALSE(agent_->shouldUploadLocation());
  // Makes the next question answer yes although the interval has not run out and the clock has not
  // moved.
  agent_->setAllowLocationUpload(true);
  EXPECT_TRUE(agent_->shouldUploadLocation());
}

// No fix was ever delivered here, so the position sent is the locator's starting one, zero.
TEST_F(AgentTest, AReceiptGoesWithTheLastKnownLocation) {
  VexaTransactionReceipt receipt;
  receipt.merchantName = "Orvo Showroom";
  receipt.primaryAccountNumber = "************1111";
  // Emptied on purpose, while aidName is merely left unset; both must arrive as empty texts and
  // not be dropped.
  receipt.cardBrand = std::nullopt;
  agent_->uploadTransactionReceipt(receipt);
  ASSERT_TRUE(server_->waitFor(mdm::kCheckInPath, 1));
  const json body = *server_->service("upload_receipt").at(0).json;
  EXPECT_EQ(body["payload"]["serial"], VexaIdentifier::getUUID());
  EXPECT_EQ(body["payload"]["location"]["lat"], "0.000000");
  // The number of fields does not depend on how many the caller filled in.
  EXPECT_EQ(body["payload"]["receipt"].size(), 14u);
  EXPECT_EQ(body["payload"]["receipt"]["merchantName"], "Orvo Showroom");
  EXPECT_EQ(body["payload"]["receipt"]["cardBrand"], "");
  EXPECT_EQ(body["payload"]["receipt"]["aidName"], "");
}

// Follows one plug-in through a failed post, an accepted one, a repeat and a newer version.
TEST_F(AgentTest, APluginHeaderIsSentForANewVersionAndRecordedOnlyOnceTaken) {
  // Builds a header message that differs only in its version and has no company code of its own.
  auto header = [](const char* version) {
    return json{{"serviceType", "device_plugin"},
                {"payload", {{"type", "device_plugin"}, {"version", version}, {"plugin", "pellanPro"}, {"fields", json::array()}}}};
  };
  auto& d = foundation::UserDefaults::standard();
  server_->script(mdm::kCheckInPath, {500, "{}"});
  agent_->sendPluginHeaders(header("1.9"));
  ASSERT_TRUE(server_->waitFor(mdm::kCheckInPath, 1));
  ASSERT_TRUE(settlePosts());
  // Had the version been recorded after the failed post, the same header would not go out again
  // below.
  EXPECT_TRUE(d.objectForKey("pellanPro_version").is_null());

  agent_->sendPluginHeaders(header("1.9"));
  ASSERT_TRUE(server_->waitFor(mdm::kCheckInPath, 2));
  ASSERT_TRUE(runMainUntil([&] { return d.stringForKey("pellanPro_version") == "1.9"; }));
  EXPECT_TRUE(d.boolForKey("OKTVEXA_PLUGIN_UPLOAD_FLAG"));
  // Index 1 is the accepted post. The key is not in the header built above, so the agent added it,
  // with null for want of a company code.
  EXPECT_TRUE(server_->service("device_plugin").at(1).json->at("payload").at("companyCode").is_null());

  // The repeat of 1.9 sends nothing, and 1.10 counts as newer because 10 is greater than 9. That
  // makes three posts: 1.9 refused, 1.9 taken, 1.10 taken.
  agent_->sendPluginHeaders(header("1.9"));
  agent_->sendPluginHeaders(header("1.10"));
  ASSERT_TRUE(runMainUntil([&] { return d.stringForKey("pellanPro_version") == "1.10"; }));
  EXPECT_EQ(server_->service("device_plugin").size(), 3u);
  EXPECT_EQ(server_->service("device_plugin").back().json->at("payload").at("version"), "1.10");
}

// Parts compare as numbers, not as text: 1.10 is above 1.9, and 1.0.1 is below 1.0.19. A missing
// part counts as zero, so "1.0" equals "1" and the empty text equals "0".
TEST(VexaVersions, DottedVersionsCompareByPart) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {{"2.0", "1.9", 1}, {"1.10", "1.9", 1}, {"2.0", "1.10", 1}, {"1.9", "1.9", 0},
                        {"1.0", "1", 0},   {"", "0", 0},       {"1.0.1", "1.0.19", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int r = compareVersions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so the test relies on its sign and not on its size.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

// Keeps the base class's plug-in type and its lack of a header message, so the check-in below
// shows the default type.
class FakeExtension final : public VexaExtensionPlugin {
 public:
  FakeExtension(std::string name, std::string plugin) : name_(std::move(name)), plugin_(std::move(plugin)) {}
  std::string name() const override { return name_; }
  std::string pluginName() const override { return plugin_; }
  std::string pluginVersion() const override { return "1.0.1"; }
  // The key is made from the plug-in word, so "loyalty" yields "loyalty_field" and the entry can
  // be traced to its extension.
  json getExtensionDetails() override { return {{plugin_ + "_field", "value"}}; }

 private:
  std::string name_, plugin_;
};

// Only the serial varies between instances, which makes it the one thing that can tell two of
// these devices apart.
class FakeCustomDevice final : public VexaCustomDevicePlugin {
 public:
  explicit FakeCustomDevice(std::string serial) : serial_(std::move(serial)) {}
  std::string deviceName() const override { return "Scale"; }
  std::string deviceModel() const override { return "S-1"; }
  std::string deviceSerial() const override { return serial_; }
  std::string deviceManufacturer() const override { return "Weighing Co"; }
  std::string deviceType() const override { return "scale"; }
  std::string pluginName() const override { return "scalePlugin"; }
  std::string pluginVersion() const override { return "2.1"; }
  json getCustomDeviceDetails() override { return {{"scale_capacity", "30kg"}}; }

 private:
  std::string serial_;
};

TEST_F(AgentTest, ExtensionsAndCustomDevicesAreKeptOnceAndReported) {
  agent_->addExtension(std::make_shared<FakeExtension>("Loyalty", "loyalty"));
  agent_->addExtension(std::make_shared<FakeExtension>("Loyalty", "loyalty"));
  agent_->addCustomDevice(std::make_shared<FakeCustomDevice>("S-100"));
  agent_->addCustomDevice(std::make_shared<FakeCustomDevice>("S-100"));
  agent_->addCustomDevice(std::make_shared<FakeCustomDevice>("S-101"));
  // The second extension is a different object with the same names and is not added.
  EXPECT_EQ(agent_->getExtensions().size(), 1u);
  // S-100 was added twice and S-101 once, which leaves two.
  EXPECT_EQ(agent_->customDevices().size(), 2u);

  ASSERT_TRUE(checkIn().success);
  const json body = *server_->service("check_in").at(0).json;
  // The agent's own entry and one for each of the two custom devices; the extension gets no entry
  // of its own.
  ASSERT_EQ(body["payload"].size(), 3u);
  // The entries are told apart by serial, so the test does not depend on their order.
  for (const auto& e : body["payload"]) {
    if (e["serial"] == VexaIdentifier::getUUID()) {
      EXPECT_EQ(e["details"]["loyalty_field"], "value");
      // Extensions are listed after the phone's own plug-ins, hence the last element.
      EXPECT_EQ(e["plugins"].back()["type"], "extension_plugin");
    } else {
      EXPECT_EQ(e["manufacturer"], "Weighing Co");
      // The names shift on the way out: the device's name is sent as deviceType, and its type as
      // deviceSubType.
      EXPECT_EQ(e["deviceType"], "Scale");
      EXPECT_EQ(e["deviceSubType"], "scale");
      EXPECT_EQ(e["plugins"][0]["plugin"], "scalePlugin");
    }
  }
  // Removal is given a fresh object, so the match must be made on values and not on identity.
  agent_->removeCustomDevice(FakeCustomDevice("S-100"));
  agent_->removeExtension(FakeExtension("Loyalty", "loyalty"));
  EXPECT_EQ(agent_->customDevices().size(), 1u);
  EXPECT_TRUE(agent_->getExtensions().empty());
}

TEST_F(AgentTest, AConnectionCollectsTheDevicesFourSecondsLater) {
  devices_->state = 2;
  devices_->devices = {{"PellanPro", "P-1", 0}};
  agent_->connectionState(1);
  agent_->connectionState(2);
  drainMain();
  // Both connection reports have been handled by now, yet nothing is stored until the delay has
  // passed.
  EXPECT_TRUE(foundation::UserDefaults::standard().objectForKey("OKTVEXA_DEVICES_CHECK_IN_PAYLOAD").is_null());
  // Moves the test's clock, so the four seconds cost no real time.
  clock_->advance(std::chrono::milliseconds(4000));
  ASSERT_TRUE(runMainUntil([&] {
    return !foundation::UserDefaults::standard().objectForKey("OKTVEXA_DEVICES_CHECK_IN_PAYLOAD").is_null();
  }));
  ASSERT_TRUE(runMainUntil([&] { return recorder_->infoCount() == 1; }));
  const auto cached = foundation::parseJson(*foundation::UserDefaults::standard().stringForKey("OKTVEXA_DEVICES_CHECK_IN_PAYLOAD"));
  ASSERT_TRUE(cached.has_value());
  // One accessory is connected, yet the stored payload has two entries.
  EXPECT_EQ((*cached)["payload"].size(), 2u);
}

// The device queries of a collection take their time off the main thread: the main queue
// goes on meanwhile.
TEST_F(AgentTest, CollectingTheDevicesNeverHoldsTheMainQueue) {
  devices_->state = 2;
  devices_->devices = {{"PellanPro", "P-1", 0}};
  std::mutex mutex;
  std::condition_variable cv;
  bool mainRan = false, queried = false, answeredAfterMain = false;
  // The hook is set under the devices' own mutex because the agent's queues may read it. The lock
  // is released before the notification, or the query could not get in.
  std::unique_lock setUp(devices_->mutex);
  devices_->whileQuerying = [&] {
    std::unique_lock lock(mutex);
    queried = true;
    // Waiting gives up the lock, so the main-queue block can set mainRan. If the limit runs out
    // first, the result is false and the test fails at its end.
    cv.notify_all();
    // A slow device: answers once the main queue has run something meanwhile (or gives up).
    answeredAfterMain = cv.wait_for(lock, testhome::waitLimit(), [&] { return mainRan; });
  };
  setUp.unlock();
  // Starts the collection without the clock being moved, unlike the connection reports in the test
  // above.
  foundation::NotificationCenter::defaultCenter().post(kOKT_DEVICE_CONNECTED_NOTIFICATION);
  {
    std::unique_lock lock(mutex);
    // The query must be under way before anything is posted to the main queue; otherwise the block
    // could run first and prove nothing.
    ASSERT_TRUE(cv.wait_for(lock, testhome::waitLimit(), [&] { return queried; }));
  }
  foundation::MainQueue::post([&] {
    std::lock_guard lock(mutex);
    mainRan = true;
    cv.notify_all();
  });
  ASSERT_TRUE(runMainUntil([&] {
    return !foundation::UserDefaults::standard().objectForKey("OKTVEXA_DEVICES_CHECK_IN_PAYLOAD").is_null();
  }));
  {
    std::lock_guard lock(devices_->mutex);
    // The hook refers to locals of this test, so it is removed before they go out of scope.
    devices_->whileQuerying = nullptr;
  }
  // The flag is written by the querying thread, so it is read under the same mutex.
  std::lock_guard lock(mutex);
  EXPECT_TRUE(answeredAfterMain);
}

TEST_F(AgentTest, BecomingActiveChecksInFiveSecondsLaterAndRecordsTheState) {
  // The user defaults hold the state at once; the keychain's copy is written by a worker.
  auto keychainState = [] {
    return UICKeyChainStore::sharedStore().stringForKey(std::string("OKTVEXA_APPLICATION_STATE"));
  };
  // Posting the notification is enough for the user defaults, which are checked without running
  // the main queue.
  foundation::NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
  EXPECT_EQ(foundation::UserDefaults::standard().stringForKey("OKTVEXA_APPLICATION_STATE"), "Active");
  EXPECT_TRUE(runMainUntil([&] { return keychainState() == "Active"; })) << keychainState().value_or("(none)");
  drainMain();
  // With the main queue drained and the clock still, no request of any kind may have gone out.
  EXPECT_EQ(server_->count(), 0u);
  clock_->advance(std::chrono::seconds(5));
  ASSERT_TRUE(runMainUntil([&] { return server_->service("check_in").size() == 1; }))
      << server_->service("check_in").size() << ::testing::PrintToString(recorder_->statuses());
  // Going to the background is recorded in both places, just as becoming active was.
  foundation::NotificationCenter::defaultCenter().post(kVexaApplicationDidEnterBackgroundNotification);
  EXPECT_EQ(foundation::UserDefaults::standard().stringForKey("OKTVEXA_APPLICATION_STATE"), "Background");
  EXPECT_TRUE(runMainUntil([&] { return keychainState() == "Background"; })) << keychainState().value_or("(none)");
}

}  // namespace
}  // namespace kestra::agenttest

namespace kestra::agenttest {
namespace {

TEST_F(AgentTest, TheStoredCheckInAddressIsUsedWhenLongEnough) {
  auto& keychain = UICKeyChainStore::sharedStore();
  // 11 characters or more: the whole address of every default post.
  keychain.setString(server_->origin() + mdm::kMetricPath, std::string("checkInServer"));
  agent_->setDeviceTag("A");
  // The stored address points at the metric path, which a tag does not otherwise use, so a request
  // arriving there shows that the stored address was taken.
  ASSERT_TRUE(server_->waitFor(mdm::kMetricPath, 1));
  EXPECT_EQ(server_->requests(mdm::kMetricPath)[0].json->at("serviceType"), "set_tags");
  // Finishes the tag's post before the stored address is changed under it.
  ASSERT_TRUE(settlePosts());

  // Ten characters are ignored.
  keychain.setString(std::string("https://ab"), std::string("checkInServer"));
  VexaPostResult result;
  bool done = false;
  // A service type of its own lets these posts be counted apart from whatever else the agent
  // sends.
  VexaNetworkAction::postJSON(nlohmann::json{{"serviceType", "probe"}}, std::nullopt, [&](const VexaPostResult& r) {
    result = r;
    done = true;
  });
  ASSERT_TRUE(runMainUntil([&] { return done; }));
  EXPECT_TRUE(result.success);
  EXPECT_EQ(server_->service("probe").size(), 1u);

  // A given address that is no URL goes to the default address, not the stored one.
  keychain.setString(server_->origin() + mdm::kMetricPath, std::string("checkInServer"));
  // Cleared before each post; left true, the wait below would end at once and the checks would see
  // the previous result.
  done = false;
  VexaNetworkAction::postJSON(nlohmann::json{{"serviceType", "probe"}}, std::string("not an address"),
                              [&](const VexaPostResult& r) {
                                result = r;
                                done = true;
                              });
  ASSERT_TRUE(runMainUntil([&] { return done; }));
  // The count runs on from the first probe, so two means that this one arrived as well.
  EXPECT_EQ(server_->service("probe").size(), 2u);

  // Nothing to send: -1003, and the caller still hears of it.
  done = false;
  VexaNetworkAction::postJSON(std::nullopt, std::nullopt, [&](const VexaPostResult& r) {
    result = r;
    done = true;
  });
  // The callback must come even though no request is made; without it this wait would run out.
  ASSERT_TRUE(runMainUntil([&] { return done; }));
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->code, -1003);
  EXPECT_EQ(result.error->text, "Data cannot be nil.");
}

}  // namespace
}  // namespace kestra::agenttest
