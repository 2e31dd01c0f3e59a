// What the application or a device names a thing need not be UTF-8: a device's identity
// comes from its reply bytes, a custom device's from the host. Such a text is sent with each
// byte that is not UTF-8 as U+FFFD, and the check-in and the configuration request go out
// all the same, each answering its caller once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>

#include "sdk/agent/VexaCustomDevice.h"
#include "testing/sdk/agent/AgentTestSupport.h"

namespace kestra::agenttest {
namespace {

using nlohmann::json;

// A completion that counts its calls.
struct Counted {
  std::atomic<int> calls{0};
  VexaPostResult result;
  OKTVexa::Completion completion() {
    return [this](const VexaPostResult& r) {
      result = r;
      ++calls;
    };
  }
};

// Whether some entry of the check-in's payload holds `text` under `key`.
bool payloadHas(const json& body, const char* key, const std::string& text) {
  if (!body.contains("payload") || !body["payload"].is_array()) return false;
  for (const auto& e : body["payload"])
    if (e.is_object() && e.contains(key) && e[key] == text) return true;
  return false;
}

TEST_F(AgentTest, TextsThatAreNotUtf8AreSentReplacedAndEveryRequestAnswersOnce) {
  const std::string replacement = "\xEF\xBF\xBD";
  std::shared_ptr<VexaCustomDevicePlugin> custom;
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* key;     // where the check-in carries the text
    std::string sent;    // as it arrives
    std::string serial;  // the serial the configuration request names
  };
  const Case cases[] = {
      {"a custom device named with a Latin-1 byte",
       [&] {
         custom = VexaCustomDevice::create("Caf\xe9 scale", "CS-1", "scale", "Weighing Co", "cs-1", [] { return 80; },
                                           [] { return std::string("1.0"); }, locator_.get());
         ASSERT_TRUE(custom);
         agent_->addCustomDevice(custom);
       },
       "deviceType", "Caf" + replacement + " scale", "CS-1"},
      {"a device serial with 0xFF",
       [&] {
         std::lock_guard lock(devices_->mutex);
         devices_->state = 2;
         devices_->devices = {{"PellanPro 7", std::string("SN\xff\x01"), 0}};
       },
       "serial", "SN" + replacement + "\x01", "SN" + replacement + "\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    const size_t checkIns = server_->service("check_in").size();
    const size_t configs = server_->count(mdm::kConfigurationPath);

    agent_->setAllowCheckIn(true);
    Counted checkin;
    agent_->checkInWithCompletionBlock(checkin.completion());
    ASSERT_TRUE(runMainUntil([&] { return checkin.calls > 0; })) << "the check-in never answered";
    ASSERT_TRUE(settlePosts());
    drainMain();
    EXPECT_EQ(checkin.calls, 1);
    EXPECT_TRUE(checkin.result.success) << (checkin.result.error ? checkin.result.error->text : "");
    ASSERT_EQ(server_->service("check_in").size(), checkIns + 1);
    const auto sent = server_->service("check_in").back().json;
    ASSERT_TRUE(sent);
    EXPECT_TRUE(payloadHas(*sent, c.key, c.sent)) << sent->dump(2, ' ', true);

    // The request the check-in scheduled waits its thirty seconds first, on the clock.
    ASSERT_TRUE(runMainUntil([&] { return !agent_->configRequestQueued(); }));
    Counted config;
    agent_->configCheckinWithCompletion(config.completion());
    ASSERT_TRUE(advanceUntil([&] { return config.calls > 0; }, std::chrono::seconds(30)))
        << "the configuration request never answered";
    ASSERT_TRUE(settlePosts());
    drainMain();
    EXPECT_EQ(config.calls, 1);
    EXPECT_TRUE(config.result.success) << (config.result.error ? config.result.error->text : "");
    ASSERT_GT(server_->count(mdm::kConfigurationPath), configs);
    const auto asked = server_->requests(mdm::kConfigurationPath).back().json;
    ASSERT_TRUE(asked);
    bool named = false;
    for (const auto& d : (*asked)["devices"]) named = named || d["serial"] == c.serial;
    EXPECT_TRUE(named) << asked->dump(2, ' ', true);
    EXPECT_FALSE(agent_->isCheckingIn());

    if (custom) agent_->removeCustomDevice(*custom);
    custom.reset();
    std::lock_guard lock(devices_->mutex);
    devices_->devices.clear();
  }
}

}  // namespace
}  // namespace kestra::agenttest
