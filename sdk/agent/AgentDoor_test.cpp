// What the application hands the agent behind the SDK's door: a completion block, a custom
// device's blocks and a delegate that throw (a standard exception, or a value of no exception
// class) end only their own call. The check-in still answers its caller exactly once, the
// agent is not left checking in, the next check-in is sent, and the day log names the
// exception's type, never its text.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaCustomDevice.h"
#include "sdk/agent/VexaDevicePlugin.h"
#include "sdk/agent/VexaIdentifier.h"
#include "sdk/agent/VexaPhonePlugins.h"
#include "sdk/agent/VexaLog.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "testing/services/ReadBack.h"

namespace kestra::agenttest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCardText = "card 4111111111111111 declined";

// The two ways a caller's code throws in the rows below, with the type the day log names.
struct Raise {
  std::function<void()> raise;
  const char* type;
};
const Raise kRaises[] = {{[] { throw std::runtime_error(kCardText); }, "std::runtime_error"}, {[] { throw 42; }, "int"}};

// Everything the day log holds now (every day file).
std::string dayLog() {
  std::string all;
  std::error_code ec;
  for (fs::directory_iterator it(VexaInternalLogger::docFolderPath(), ec), end; !ec && it != end; it.increment(ec))
    all += readback::readFile(it->path()).value_or("");
  return all;
}

class AgentDoorTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    agent_->setEnableLogging(true);
  }
  void TearDown() override {
    agent_->setEnableLogging(false);
    AgentTest::TearDown();
  }
  // The next check-in as the agent's own schedule asks for it: once the interval has passed,
  // without being let through by hand (which would clear a check-in left running).
  VexaPostResult nextScheduledCheckIn() {
    EXPECT_TRUE(settlePosts());
    clock_->advance(std::chrono::seconds(28800 + 60));
    return checkIn(false);
  }
};

TEST_F(AgentDoorTest, WhatTheApplicationHandsInThrowsAndTheCheckInStillAnswersOnceAndTheNextIsSent) {
  struct Row {
    const char* name;
    // The application's completion block (it counts its calls), or none.
    std::function<void()> blockThrows;
    // A custom device's battery block, or none.
    std::function<int32_t()> battery;
  };
  const Row rows[] = {
      {"a completion block throwing a standard exception", [] { throw std::runtime_error(kCardText); }, nullptr},
      {"a completion block throwing an int", [] { throw 4111; }, nullptr},
      {"a custom device throwing a standard exception", nullptr,
       []() -> int32_t { throw std::runtime_error(kCardText); }},
      {"a custom device throwing 42", nullptr, []() -> int32_t { throw 42; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::shared_ptr<VexaCustomDevice> scale;
    if (row.battery) {
      scale = VexaCustomDevice::create("Scale", "S-1", "scale", "Weighing Co", "S-100", row.battery,
                                       [] { return std::string("1.0"); });
      ASSERT_TRUE(scale);
      agent_->addCustomDevice(scale);
    }
    const size_t sentBefore = server_->service("check_in").size();
    agent_->setAllowCheckIn(true);
    std::atomic<int> calls{0};
    std::atomic<bool> success{false};
    agent_->checkInWithCompletionBlock([&, throws = row.blockThrows](const VexaPostResult& r) {
      success = r.success;
      ++calls;
      if (throws) throws();
    });
    EXPECT_NO_THROW(EXPECT_TRUE(runMainUntil([&] { return calls.load() > 0 && !agent_->isCheckingIn(); }))
                    << "calls " << calls.load() << ", checking in " << agent_->isCheckingIn());
    EXPECT_NO_THROW(EXPECT_TRUE(settlePosts()));
    drainMain();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(success.load());  // the phone's own entry went out
    EXPECT_EQ(server_->service("check_in").size(), sentBefore + 1);

    // Nothing is left running: the agent's own next check-in goes out.
    const auto next = nextScheduledCheckIn();
    EXPECT_TRUE(next.success) << (next.error ? next.error->description() : "");
    EXPECT_EQ(server_->service("check_in").size(), sentBefore + 2);
    EXPECT_FALSE(agent_->isCheckingIn());

    const std::string log = dayLog();
    EXPECT_EQ(log.find("4111"), std::string::npos) << log;
    EXPECT_EQ(log.find("declined"), std::string::npos) << log;
    if (scale) agent_->removeCustomDevice(*scale);
  }
}

// A delegate of the application's that throws: the other delegates still hear, nothing reaches the main queue's loop, and the
// day log names the exception's type without the card number or the text.
TEST_F(AgentDoorTest, ADelegateThatThrowsIsPassedOverAndTheDayLogHoldsNeitherTheNumberNorTheText) {
  class Thrower final : public OKTVexaDelegate {
   public:
    explicit Thrower(std::function<void()> t) : throw_(std::move(t)) { implements({vexasel::oktvexaStatus}); }
    void oktvexaStatus(const std::string&) override { throw_(); }

   private:
    std::function<void()> throw_;
  };
  struct Row {
    const char* name;
    std::function<void()> throws;
    const char* type;
  };
  const Row rows[] = {
      {"a standard exception quoting a card", [] { throw std::runtime_error(kCardText); }, "std::runtime_error"},
      {"an int", [] { throw 4111; }, "int"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto thrower = std::make_shared<Thrower>(row.throws);
    agent_->addDelegate(thrower);
    const std::string status = std::string("status after ") + row.name;
    agent_->status(status);
    EXPECT_NO_THROW(EXPECT_TRUE(runMainUntil([&] { return recorder_->saw(status); })));
    drainMain();
    const std::string log = dayLog();
    EXPECT_EQ(log.find("4111"), std::string::npos) << log;
    EXPECT_EQ(log.find("declined"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("oktvexaStatus: failed by an exception (") + row.type + ")"), std::string::npos)
        << log;
    agent_->removeDelegate(thrower);
  }
}

}  // namespace
}  // namespace kestra::agenttest

namespace kestra::agenttest {
namespace {

// A custom device's value function that throws costs that value only: the device is still
// reported, its failing key "N/A" beside the values that answered, and the day log holds
// neither the exception's text nor the number in it.
TEST_F(AgentDoorTest, ACustomDeviceValueThatThrowsCostsItsOwnKeyNotTheDevicesEntry) {
  struct Row {
    const char* name;
    std::function<nlohmann::json()> weight;
  };
  const Row rows[] = {
      {"a standard exception quoting a card", []() -> nlohmann::json { throw std::runtime_error(kCardText); }},
      {"an int", []() -> nlohmann::json { throw 42; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto scale = VexaCustomDevice::create("Scale", "S-1", "scale", "Weighing Co", "s-100", [] { return int32_t(80); },
                                          [] { return std::string("2.1"); });
    ASSERT_TRUE(scale);
    scale->setDeviceValueWithBlock(row.weight, "weight", "Weight");
    scale->setDeviceValueWithBlock([] { return nlohmann::json("tare"); }, "mode", "Mode");
    agent_->addCustomDevice(scale);
    const size_t sentBefore = server_->service("check_in").size();
    const auto sent = checkIn(true);
    EXPECT_TRUE(sent.success) << (sent.error ? sent.error->description() : "");
    ASSERT_EQ(server_->service("check_in").size(), sentBefore + 1);

    const auto body = server_->service("check_in").back().json;
    ASSERT_TRUE(body);
    const nlohmann::json* entry = nullptr;
    for (const auto& e : body->at("payload"))
      if (e.is_object() && e.value("serial", "") == "S-100") entry = &e;
    ASSERT_TRUE(entry) << body->dump();
    const auto& details = entry->at("details");
    ASSERT_TRUE(details.is_object()) << entry->dump();
    EXPECT_EQ(details.value("scale_weight", ""), "N/A") << details.dump();
    EXPECT_EQ(details.value("scale_mode", ""), "tare") << details.dump();
    EXPECT_EQ(details.value("firmware", ""), "2.1") << details.dump();
    EXPECT_EQ(details.value("battery", ""), "80") << details.dump();

    const std::string log = dayLog();
    EXPECT_EQ(log.find("4111"), std::string::npos) << log;
    EXPECT_EQ(log.find("declined"), std::string::npos) << log;
    agent_->removeCustomDevice(*scale);
  }
}

// The configuration jobs' handler that throws: the configuration request answers its caller
// as a success, and the next new job list is handed to the handler.
TEST_F(AgentDoorTest, AJobsHandlerThatThrowsIsHandedTheNextList) {
  const std::function<void()> raises[] = {[] { throw std::runtime_error(kCardText); }, [] { throw 42; }};
  auto handed = std::make_shared<std::atomic<int>>(0);
  for (size_t i = 0; i < std::size(raises); ++i) {
    SCOPED_TRACE(i);
    agent_->setConfigJobsHandler([handed, raise = raises[i]](const nlohmann::json&) {
      ++*handed;
      raise();
    });
    server_->setDefault(mdm::kConfigurationPath,
                        {200, R"([{"key":"mobileApp_companyCode","value":"C)" + std::to_string(i) + R"("}])"});
    Outcome outcome;
    agent_->configCheckinWithCompletion(outcome.completion());
    ASSERT_TRUE(runMainUntil([&] { return outcome.done.load(); }));
    EXPECT_TRUE(outcome.result.success);
    ASSERT_TRUE(runMainUntil([&] { return handed->load() == int(i) + 1; }));
  }
  agent_->setConfigJobsHandler(nullptr);
  const std::string log = dayLog();
  EXPECT_EQ(log.find("4111"), std::string::npos) << log;
}

// A phone-facts source of the application's that throws costs the keys it feeds ("N/A"); the
// plug-in's other keys are there, and a source that answers is read again.
TEST_F(AgentDoorTest, APhoneFactsSourceThatThrowsCostsItsOwnKeysOnly) {
  const std::function<void()> raises[] = {[] { throw std::runtime_error(kCardText); }, [] { throw 42; }};
  for (const auto& raise : raises) {
    SSAccessoryInfo::setSource([&]() -> std::vector<SSAccessory> {
      raise();
      return {};
    });
    VexaMobileDevice failing(
        [&]() -> int {
          raise();
          return 2;
        },
        locator_.get());
    const auto d = failing.details();
    EXPECT_EQ(d.value("mobileDevice_accessoriesAttached", ""), "N/A") << d.dump();
    EXPECT_EQ(d.value("mobileDevice_accessoriesAttachedConnected", ""), "N/A") << d.dump();
    EXPECT_TRUE(d.contains("mobileDevice_screenWidth")) << d.dump();
    SSAccessoryInfo::setSource([] { return std::vector<SSAccessory>{{"Pellan", "Sabrel", "S1"}}; });
    const auto again = VexaMobileDevice([] { return 2; }, locator_.get()).details();
    EXPECT_EQ(again.value("mobileDevice_accessoriesAttached", ""), "Yes") << again.dump();
    EXPECT_EQ(again.value("mobileDevice_accessoriesAttachedConnected", ""), "Yes") << again.dump();
  }
  SSAccessoryInfo::setSource(nullptr);
}

// A keychain completion that throws ends its own call: the call returns, and the next call's
// completion is called.
TEST_F(AgentDoorTest, AKeychainCompletionThatThrowsEndsItsOwnCallOnly) {
  const std::function<void()> raises[] = {[] { throw std::runtime_error(kCardText); }, [] { throw 42; }};
  UICKeyChainStore store(std::string("completions"));
  int calls = 0;
  for (const auto& raise : raises) {
    EXPECT_NO_THROW(store.setSharedPassword(std::string("p"), "account", [&](Error) {
      ++calls;
      raise();
    }));
    int answered = 0;
    store.sharedPasswordForAccount("account", [&](OptString, Error e) {
      ++answered;
      EXPECT_TRUE(e.isError());
    });
    EXPECT_EQ(answered, 1);
  }
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kestra::agenttest

namespace kestra::agenttest {
namespace {

// Makes a stand-in of the application's throw on its next calls while set (from any thread).
class Trap {
 public:
  void set(std::function<void()> raise) {
    std::lock_guard lock(mutex_);
    raise_ = std::move(raise);
  }
  void spring() const {
    std::function<void()> raise;
    {
      std::lock_guard lock(mutex_);
      raise = raise_;
    }
    if (raise) raise();
  }

 private:
  mutable std::mutex mutex_;
  std::function<void()> raise_;
};

class CallerPhonePlugin final : public VexaPhonePlugin {
 public:
  explicit CallerPhonePlugin(std::shared_ptr<const Trap> trap) : trap_(std::move(trap)) {}
  std::string plugin() override { return "callerPhone"; }
  std::string version() override {
    trap_->spring();
    return "1.0";
  }
  nlohmann::json details() override {
    trap_->spring();
    return {{"callerPhone_level", "7"}};
  }

 private:
  const std::shared_ptr<const Trap> trap_;
};

class CallerExtension final : public VexaExtensionPlugin {
 public:
  explicit CallerExtension(std::shared_ptr<const Trap> trap, std::shared_ptr<const Trap> nameTrap = nullptr)
      : trap_(std::move(trap)), nameTrap_(std::move(nameTrap)) {}
  std::string name() const override {
    if (nameTrap_) nameTrap_->spring();
    return "Loyalty";
  }
  std::string pluginName() const override { return "loyalty"; }
  std::string pluginVersion() const override { return "2.0"; }
  nlohmann::json getExtensionDetails() override {
    trap_->spring();
    return {{"loyalty_points", "12"}};
  }

 private:
  const std::shared_ptr<const Trap> trap_, nameTrap_;
};

class CallerCustomDevice final : public VexaCustomDevicePlugin {
 public:
  explicit CallerCustomDevice(std::shared_ptr<const Trap> trap) : trap_(std::move(trap)) {}
  std::string deviceName() const override { return "Scale"; }
  std::string deviceModel() const override { return "S-1"; }
  std::string deviceSerial() const override { return "CD-1"; }
  std::string deviceManufacturer() const override { return "Weighing Co"; }
  std::string deviceType() const override { return "scale"; }
  std::string pluginName() const override { return "scale"; }
  std::string pluginVersion() const override { return "1.0"; }
  nlohmann::json getCustomDeviceDetails() override {
    trap_->spring();
    return {{"scale_weight", "80"}};
  }

 private:
  const std::shared_ptr<const Trap> trap_;
};

// The sleeve as its device plug-in reads it; the battery query is the one that may throw.
class CallerPluginDevice final : public VexaPluginDevice {
 public:
  explicit CallerPluginDevice(std::shared_ptr<const Trap> trap) : trap_(std::move(trap)) {}
  int connstate() override { return 2; }
  std::optional<std::string> sdkVersionString() override { return "1.50"; }
  std::optional<std::string> serialNumber() override { return "SLEEVE-7"; }
  std::optional<std::string> deviceName() override { return "PellanPro 7"; }
  std::optional<std::string> deviceModel() override { return "PP7"; }
  std::optional<std::string> firmwareRevision() override { return "2.16"; }
  std::optional<std::string> hardwareRevision() override { return "3"; }
  std::shared_ptr<KXBatteryInfo> getBatteryInfo() override {
    trap_->spring();
    return nullptr;
  }
  bool getUSBChargeCurrent(int* current) override { return *current = 1000, true; }
  bool getCharging(bool* charging) override { return *charging = false, true; }
  bool getPassThroughSync(bool* enabled) override { return *enabled = false, true; }
  bool barcodeGetScanMode(int* mode) override { return *mode = 0, true; }
  int getSupportedFeature(int) override { return 0; }

 private:
  const std::shared_ptr<const Trap> trap_;
};

// An accessory's plug-in of the application's own, set in the agent's plug-ins: each call it
// answers is armed on its own.
class CallerAccessoryPlugin final : public VexaKXDevicePlugin {
 public:
  Trap pluginTrap, versionTrap, detailsTrap, dataTrap, infoTrap;

  std::string plugin() override {
    pluginTrap.spring();
    return "callerSleeve";
  }
  std::string name() override { return "Caller Sleeve"; }
  std::string version() override {
    versionTrap.spring();
    return "2.0";
  }
  nlohmann::json getKXDeviceDetails() override {
    detailsTrap.spring();
    return {{"callerSleeve_level", "9"}};
  }
  nlohmann::json getKXDevicePluginData() override {
    dataTrap.spring();
    return nullptr;
  }
  std::optional<nlohmann::json> deviceInfo() override {
    infoTrap.spring();
    return nlohmann::json{{"serial", "SLEEVE-7"}, {"plugin", "callerSleeve"}};
  }
};

// Every line the agent logged: what the day log holds now and what a check-in uploaded of it.
std::string agentLog(const mdm::MdmServer& server) {
  std::string all = dayLog();
  for (const auto& r : server.requests(mdm::kLogPath))
    if (const auto* file = r.part("file")) all += file->value;
  return all;
}

const nlohmann::json* entryBySerial(const nlohmann::json& body, const std::string& serial) {
  for (const auto& e : body.at("payload"))
    if (e.is_object() && e.value("serial", "") == serial) return &e;
  return nullptr;
}

// Every plug-in the application registers, and the facade's view it may stand in, throwing
// from a call the agent makes (a standard exception quoting a card, or 42): nothing escapes,
// the check-in still goes out with that plug-in's part left out (the rest is there), the day
// log names the call and the exception's type only, and the next check-in has the part again.
// An extension whose name throws when it is registered is not registered, until it answers.
TEST_F(AgentDoorTest, APlugInThatThrowsCostsItsPartOfThatCheckInOnly) {
  const auto phoneTrap = std::make_shared<Trap>(), extensionTrap = std::make_shared<Trap>(),
             customTrap = std::make_shared<Trap>(), deviceTrap = std::make_shared<Trap>(),
             facadeTrap = std::make_shared<Trap>();
  auto phone = std::make_shared<CallerPhonePlugin>(phoneTrap);
  auto extension = std::make_shared<CallerExtension>(extensionTrap);
  auto custom = std::make_shared<CallerCustomDevice>(customTrap);
  auto sleeve = std::make_shared<VexaPellanProDevice>(locator_.get());
  sleeve->setKxDevice(std::make_shared<CallerPluginDevice>(deviceTrap));
  VexaDevicePlugins plugins;
  plugins.pellanDevice = sleeve;
  agent_->setDevicePlugins(plugins);
  agent_->setPhonePlugins({phone});
  agent_->addExtension(extension);
  agent_->addCustomDevice(custom);
  {
    std::lock_guard lock(devices_->mutex);
    devices_->state = 2;
    devices_->devices = {{"PellanPro 7", "SLEEVE-7", 0}};
    devices_->whileQuerying = [facadeTrap] { facadeTrap->spring(); };
  }
  const std::string phoneSerial = VexaIdentifier::getUUID();

  struct Row {
    const char* name;
    std::shared_ptr<Trap> trap;
    const char* logged;  // the door's line, up to the exception's type
    // What the check-in holds of the plug-in: `failing` while it throws.
    std::function<void(const nlohmann::json& body, bool failing)> holds;
  };
  const Row rows[] = {
      {"a phone plug-in's details and version", phoneTrap, "OKTVexa: plugin failed by an exception (",
       [&](const nlohmann::json& body, bool failing) {
         const auto* e = entryBySerial(body, phoneSerial);
         ASSERT_TRUE(e) << body.dump();
         EXPECT_EQ(e->at("details").contains("callerPhone_level"), !failing) << e->dump();
         EXPECT_EQ(e->at("details").value("loyalty_points", ""), "12") << e->dump();
         bool listed = false;
         for (const auto& p : e->at("plugins")) listed = listed || p.value("plugin", "") == "callerPhone";
         EXPECT_EQ(listed, !failing) << e->dump();
       }},
      {"an extension's details", extensionTrap, "OKTVexa: getExtensionDetails failed by an exception (",
       [&](const nlohmann::json& body, bool failing) {
         const auto* e = entryBySerial(body, phoneSerial);
         ASSERT_TRUE(e) << body.dump();
         EXPECT_EQ(e->at("details").contains("loyalty_points"), !failing) << e->dump();
         EXPECT_EQ(e->at("details").value("callerPhone_level", ""), "7") << e->dump();
       }},
      {"a custom device's details", customTrap, "OKTVexa: custom device's entry failed by an exception (",
       [&](const nlohmann::json& body, bool failing) {
         EXPECT_TRUE(entryBySerial(body, phoneSerial)) << body.dump();
         const auto* e = entryBySerial(body, "CD-1");
         EXPECT_EQ(e != nullptr, !failing) << body.dump();
         if (e) {
           EXPECT_EQ(e->at("details").value("scale_weight", ""), "80") << e->dump();
         }
       }},
      {"a device plug-in's device query", deviceTrap, "VexaPluginDevice: getBatteryInfo failed by an exception (",
       [&](const nlohmann::json& body, bool failing) {
         const auto* e = entryBySerial(body, "SLEEVE-7");
         ASSERT_TRUE(e) << body.dump();
         const auto& details = e->at("details");
         EXPECT_EQ(details.value("pellanPro_sdk", ""), "1.50") << details.dump();  // read before the throw
         EXPECT_EQ(details.value("pellanPro_usbCurrent", ""), failing ? "" : "1000mA") << details.dump();
       }},
      {"the facade's device list", facadeTrap, "OKTVexa: getConnectedDevicesInfo failed by an exception (",
       [&](const nlohmann::json& body, bool failing) {
         EXPECT_TRUE(entryBySerial(body, phoneSerial)) << body.dump();
         EXPECT_TRUE(entryBySerial(body, "CD-1")) << body.dump();
         EXPECT_EQ(entryBySerial(body, "SLEEVE-7") != nullptr, !failing) << body.dump();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& raise : kRaises) {
      SCOPED_TRACE(raise.type);
      row.trap->set(raise.raise);
      VexaPostResult sent;
      EXPECT_NO_THROW(sent = checkIn(true));
      EXPECT_TRUE(sent.success) << (sent.error ? sent.error->description() : "");
      ASSERT_TRUE(server_->service("check_in").back().json);
      row.holds(*server_->service("check_in").back().json, true);
      EXPECT_FALSE(agent_->isCheckingIn());
      EXPECT_TRUE(settlePosts());
      // Asked again after the first throw: the second raise is logged too.
      EXPECT_NE(agentLog(*server_).find(std::string(row.logged) + raise.type + ")"), std::string::npos)
          << agentLog(*server_);
    }
    // The next check-in has the plug-in's part again.
    row.trap->set(nullptr);
    VexaPostResult sent;
    EXPECT_NO_THROW(sent = checkIn(true));
    EXPECT_TRUE(sent.success) << (sent.error ? sent.error->description() : "");
    row.holds(*server_->service("check_in").back().json, false);
  }
  // Registered while its name throws: the registration is not made, and it is made once the
  // name answers.
  agent_->removeExtension(*extension);
  const auto nameTrap = std::make_shared<Trap>();
  auto renamed = std::make_shared<CallerExtension>(extensionTrap, nameTrap);
  for (const auto& raise : kRaises) {
    SCOPED_TRACE(std::string("an extension's name, ") + raise.type);
    nameTrap->set(raise.raise);
    EXPECT_NO_THROW(agent_->addExtension(renamed));
    EXPECT_TRUE(agent_->getExtensions().empty());
    EXPECT_NE(agentLog(*server_).find(std::string("OKTVexa: extension's identity failed by an exception (") +
                                      raise.type + ")"),
              std::string::npos);
  }
  nameTrap->set(nullptr);
  agent_->addExtension(renamed);
  EXPECT_EQ(agent_->getExtensions().size(), 1u);

  EXPECT_TRUE(settlePosts());
  const std::string log = agentLog(*server_);
  EXPECT_EQ(log.find("4111"), std::string::npos) << log;
  EXPECT_EQ(log.find("declined"), std::string::npos) << log;
  {
    std::lock_guard lock(devices_->mutex);
    devices_->whileQuerying = nullptr;
  }
  agent_->removeExtension(*renamed);
  agent_->removeCustomDevice(*custom);
}

// An accessory's plug-in the application set for a family, throwing from each call the agent
// makes of it (a standard exception quoting a card, or 42): nothing escapes, the check-in goes
// out without that accessory's entry (or, for its device information, without that device in
// the agent's list), the phone's entry is there, the day log names the call and the
// exception's type only, and the next check-in has the accessory again.
TEST_F(AgentDoorTest, AnAccessoryPlugInThatThrowsCostsItsDevicesPartOfThatCheckInOnly) {
  auto accessory = std::make_shared<CallerAccessoryPlugin>();
  VexaDevicePlugins plugins;
  plugins.pellanDevice = accessory;
  agent_->setDevicePlugins(plugins);
  {
    std::lock_guard lock(devices_->mutex);
    devices_->state = 2;
    devices_->devices = {{"PellanPro 7", "SLEEVE-7", 0}};
  }
  const std::string phoneSerial = VexaIdentifier::getUUID();
  const auto listed = [&] {
    const auto infos = agent_->getConnectedDeviceInfo();
    return std::any_of(infos.begin(), infos.end(), [](const nlohmann::json& i) { return i.value("plugin", "") == "callerSleeve"; });
  };

  struct Row {
    const char* name;
    Trap& trap;
    const char* logged;  // the door's line, up to the exception's type
    bool entry;          // the call answers for the accessory's entry (else for its listed information)
  };
  const Row rows[] = {
      {"its plug-in word", accessory->pluginTrap, "OKTVexa: device plug-in's entry failed by an exception (", true},
      {"its version", accessory->versionTrap, "OKTVexa: device plug-in's entry failed by an exception (", true},
      {"its details", accessory->detailsTrap, "OKTVexa: device plug-in's entry failed by an exception (", true},
      {"its header message", accessory->dataTrap, "OKTVexa: device plug-in's entry failed by an exception (", true},
      {"its device information", accessory->infoTrap, "OKTVexa: deviceInfo failed by an exception (", false},
  };
  const auto holds = [&](const nlohmann::json& body, const Row& row, bool failing) {
    EXPECT_TRUE(entryBySerial(body, phoneSerial)) << body.dump();
    const auto* e = entryBySerial(body, "SLEEVE-7");
    EXPECT_EQ(e != nullptr, !(failing && row.entry)) << body.dump();
    if (e) {
      EXPECT_EQ(e->value("deviceType", ""), "callerSleeve") << e->dump();
      EXPECT_EQ(e->at("details").value("callerSleeve_level", ""), "9") << e->dump();
      EXPECT_EQ(e->at("plugins").dump(), R"([{"plugin":"callerSleeve","type":"device_plugin","version":"2.0"}])");
    }
    EXPECT_EQ(listed(), !(failing && !row.entry)) << agent_->getConnectedDeviceInfo().dump();
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& raise : kRaises) {
      SCOPED_TRACE(raise.type);
      row.trap.set(raise.raise);
      VexaPostResult sent;
      EXPECT_NO_THROW(sent = checkIn(true));
      EXPECT_TRUE(sent.success) << (sent.error ? sent.error->description() : "");
      ASSERT_TRUE(server_->service("check_in").back().json);
      holds(*server_->service("check_in").back().json, row, true);
      EXPECT_FALSE(agent_->isCheckingIn());
      EXPECT_TRUE(settlePosts());
      EXPECT_NE(agentLog(*server_).find(std::string(row.logged) + raise.type + ")"), std::string::npos)
          << agentLog(*server_);
    }
    row.trap.set(nullptr);
    VexaPostResult sent;
    EXPECT_NO_THROW(sent = checkIn(true));
    EXPECT_TRUE(sent.success) << (sent.error ? sent.error->description() : "");
    holds(*server_->service("check_in").back().json, row, false);
  }
  // The application's plug-in goes back to it, as it was set.
  EXPECT_EQ(agent_->activeDevice(), accessory);
  EXPECT_TRUE(settlePosts());
  const std::string log = agentLog(*server_);
  EXPECT_EQ(log.find("4111"), std::string::npos) << log;
  EXPECT_EQ(log.find("declined"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestra::agenttest
