// The agent's let-go rows (testing/home/LetGo.h): the agent, its configuration runner and its
// locator let go by their caller from inside their own callbacks, here beside the
// device-management server and the location provider they need.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/system/Location.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaConfiguration.h"
#include "sdk/agent/VexaCustomDevice.h"
#include "sdk/agent/VexaDevicePlugin.h"
#include "sdk/agent/VexaDeviceQueries.h"
#include "sdk/agent/VexaLocator.h"
#include "sdk/agent/VexaMDMConfiguration.h"
#include "sdk/agent/VexaPhonePlugins.h"
#include "sdk/device/OKTKXDevices.h"
#include "testing/home/LetGo.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"

namespace kestra::agenttest {
namespace {

pid_t threadId() { return pid_t(::syscall(SYS_gettid)); }
bool threadAlive(pid_t tid) { return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0; }

// The rows that let go of an object the fixture made watch its memory from the fixture's start
// (testing/home/LetGoMemory.h).
class AgentLetGoInOwnCallback : public AgentTest {
  testhome::GuardedMemory memory_;
};

TEST_F(AgentLetGoInOwnCallback, OKTVexa_FromALoop_ItsCheckInsCompletion) {
  agent_->setAllowCheckIn(true);
  std::weak_ptr<OKTVexa> agent = agent_;
  std::atomic<bool> letGo{false};
  agent_->checkInWithCompletionBlock([this, &letGo](const VexaPostResult&) {
    agent_.reset();  // the caller's last holder
    letGo = true;
  });
  ASSERT_TRUE(runMainUntil([&] { return letGo.load(); })) << "the check-in's completion";
  // It ends: its operations let go of it and none waits for another that waits for it.
  EXPECT_TRUE(runMainUntil([&] { return agent.expired(); })) << "the agent let go to be gone";
}

// A check-in the agent refuses (not due, disabled, paused, or on a simulator) answers its
// completion within the caller's own `checkInWithCompletionBlock`: the caller lets go of the
// agent there (a screen that owns the agent and closes on the answer), and the call's work
// after the completion still has the agent (the door holds it for the call).
class RefusedCheckInLetGoInOwnCallback : public AgentTest {
  testhome::GuardedMemory memory_;

 protected:
  void letGoInTheRefusedCompletion() {
    testhome::LetGo letGo(testhome::PlaceKind::InTheCall);
    auto& agent = *agent_;
    letGo.hold(std::move(agent_));
    std::optional<VexaPostResult> answer;
    letGo.call([&] {
      agent.checkInWithCompletionBlock([&](const VexaPostResult& r) {
        answer = r;
        letGo.inCallback();
      });
    });
    letGo.expectEnded();
    ASSERT_TRUE(answer) << "the refused check-in's completion";
  }
};

TEST_F(RefusedCheckInLetGoInOwnCallback, OKTVexa_InTheCall_ARefusedCheckInsCompletionNotDue) {
  // A check-in that went out just now: the next is not due.
  agent_->setAllowCheckIn(true);
  std::atomic<bool> done{false};
  agent_->checkInWithCompletionBlock([&](const VexaPostResult&) { done = true; });
  ASSERT_TRUE(runMainUntil([&] { return done.load() && !agent_->isCheckingIn(); })) << "the first check-in";
  ASSERT_FALSE(agent_->shouldCheckIn()) << "a check-in just went out";
  letGoInTheRefusedCompletion();
}

TEST_F(RefusedCheckInLetGoInOwnCallback, OKTVexa_InTheCall_ARefusedCheckInsCompletionDisabled) {
  agent_->setCheckInEnabled(false);
  letGoInTheRefusedCompletion();
}

TEST_F(RefusedCheckInLetGoInOwnCallback, OKTVexa_InTheCall_ARefusedCheckInsCompletionPaused) {
  agent_->setAllowCheckIn(true);
  agent_->pause();
  letGoInTheRefusedCompletion();
}

TEST_F(RefusedCheckInLetGoInOwnCallback, OKTVexa_InTheCall_ARefusedCheckInsCompletionOnASimulator) {
  system_info::setPhoneFactsOverride(system_info::PhoneFacts{"iPhone Simulator", "Simulator", "Linux", "6.1", "x86_64"});
  agent_->setTestMode(false);
  agent_->setAllowCheckIn(true);
  letGoInTheRefusedCompletion();
}

// The runner's caller lets go of it from inside its delegate's report (or a firmware call's
// completion): the runner goes there, and the thread that called, when it was one of the
// runner's, ends after it.
class LettingGoReports final : public VexaConfigDelegate {
 public:
  explicit LettingGoReports(std::function<void()> letGo) : letGo_(std::move(letGo)) {}
  void didFinishAllConfigJobsWithReport(const nlohmann::json&) override { letGo_(); }

 private:
  std::function<void()> letGo_;
};

class RunnerLetGoInOwnCallback : public AgentTest {
  testhome::GuardedMemory memory_;

 protected:
  void SetUp() override {
    AgentTest::SetUp();
    facade_ = OKTKXDevices::create(api_.api, case_, std::make_shared<KXDeviceAgentStandIn>());
    runner_ = std::make_unique<VexaConfiguration>(agent_, [this] { return facade_.get(); });
  }
  void TearDown() override {
    // Every batch ends with a check-in; let it finish before the stores go away.
    EXPECT_TRUE(runMainUntil([&] { return !agent_->isCheckingIn() && VexaNetworkAction::postsInFlight() == 0; }));
    runner_.reset();
    AgentTest::TearDown();
  }
  // Inside the callback: the caller's last holder goes there, and the thread is noted.
  void letGoHere() {
    std::unique_ptr<VexaConfiguration> last;
    {
      std::lock_guard lock(mutex_);
      last = std::move(runner_);
      thread_ = threadId();
    }
    last.reset();
    letGo_ = true;
  }
  // The callback came and let go of the runner, and the thread it came on, when it was not
  // the main thread, has ended.
  void expectEnded() {
    ASSERT_TRUE(runMainUntil([&] { return letGo_.load(); })) << "the callback that lets go of the runner";
    std::lock_guard lock(mutex_);
    if (thread_ != ::getpid()) {
      EXPECT_TRUE(runMainUntil([&] { return !threadAlive(thread_); })) << "the thread that called back to end";
    }
  }

  testing::ApiFixture api_;
  std::shared_ptr<testing::FakeCase> case_ = std::make_shared<testing::FakeCase>();
  std::shared_ptr<OKTKXDevices> facade_;
  std::mutex mutex_;
  std::unique_ptr<VexaConfiguration> runner_;
  pid_t thread_ = 0;
  std::atomic<bool> letGo_{false};
};

TEST_F(RunnerLetGoInOwnCallback, VexaConfiguration_FromALoop_ItsDelegatesReport) {
  auto delegate = std::make_shared<LettingGoReports>([this] { letGoHere(); });
  runner_->setDelegate(delegate);
  // A job that runs on the runner's queue, and one recorded on the caller's thread.
  runner_->addConfigJobs(nlohmann::json::array({{{"key", "mobileApp_companyCode"}, {"value", "7"}},
                                                {{"key", "toravel_usbCurrent"}, {"value", "1000"}}}));
  expectEnded();
}

// The runner asks the caller's getter for the facade on its own queue, as a device job
// starts: the caller lets go of the runner inside the getter. The job then touches nothing of
// the runner, and the queue's thread ends.
// (The getter lets go once the caller's call that queued the job has returned: a caller does
// not let go of an object on one thread while it calls it on another.)
TEST_F(RunnerLetGoInOwnCallback, VexaConfiguration_FromAThread_ItsFacadeGetter) {
  std::promise<void> queued;
  std::shared_future<void> callReturned = queued.get_future().share();
  runner_ = std::make_unique<VexaConfiguration>(agent_, [this, callReturned] {
    if (callReturned.wait_for(testhome::waitLimit()) != std::future_status::ready)
      testhome::waitRanOut("the call that queued the job to return");
    letGoHere();
    return facade_.get();
  });
  runner_->addConfigJobs(nlohmann::json::array({{{"key", "toravel_usbCurrent"}, {"value", "1000"}}}));
  queued.set_value();
  expectEnded();
}

// A firmware call's completion, on each of its roads: at once in the call (an image refused),
// on the main queue (the address answered an error), on the runner's firmware thread (an
// image fetched and flashed, with no device to take it).
class FirmwareLetGoInOwnCallback : public RunnerLetGoInOwnCallback {
 protected:
  void SetUp() override {
    RunnerLetGoInOwnCallback::SetUp();
    server_->script("/files/missing.bin", {404, "{}"});
    server_->script("/files/case.bin", {200, std::string(1500, 'x'), "application/octet-stream"});
  }
  void letGoInCompletion(const std::function<void(VexaConfiguration&, VexaConfiguration::FirmwareCompletion)>& call) {
    std::atomic<bool> ok{true};
    call(*runner_, [this, &ok](bool success, const std::optional<foundation::Error>&) {
      ok = success;
      letGoHere();
    });
    expectEnded();
    EXPECT_FALSE(ok.load()) << "the call was to fail";
  }
};

TEST_F(FirmwareLetGoInOwnCallback, VexaConfiguration_InTheCall_AFirmwareCallsCompletionForAnImageRefused) {
  letGoInCompletion([](VexaConfiguration& r, auto done) { r.flashFirmware("not firmware", std::move(done)); });
}

TEST_F(FirmwareLetGoInOwnCallback, VexaConfiguration_FromALoop_AFirmwareCallsCompletionForAnAddressThatFailed) {
  letGoInCompletion([this](VexaConfiguration& r, auto done) {
    r.fetchAndUpdateFirmwareDataFromURL(server_->origin() + "/files/missing.bin", std::move(done));
  });
}

TEST_F(FirmwareLetGoInOwnCallback, VexaConfiguration_FromAThread_AFirmwareCallsCompletionForAnImageNoDeviceTakes) {
  letGoInCompletion([this](VexaConfiguration& r, auto done) {
    r.fetchAndUpdateFirmwareDataFromURL(server_->origin() + "/files/case.bin", std::move(done));
  });
}

// The locator tells its delegate of a fix on the main queue, from the provider's answer: the
// caller lets go of the locator there (a program that wanted one fix). The provider answers
// within its request, or later from the main queue.
class LocatorLetGoInOwnCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    wipeStores();
    ASSERT_TRUE(foundation::UserDefaults::standard().setBool("locationEnabled", true).inForce());
  }

  class LettingGoDelegate final : public VexaLocatorDelegate {
   public:
    explicit LettingGoDelegate(testhome::LetGo& letGo) : letGo_(letGo) {}
    void didUpdateLocation(const LocationFix&) override { letGo_.inCallback(); }

   private:
    testhome::LetGo& letGo_;
  };

  // The locator over `provider`, held by `letGo` alone, asked for a fix.
  void requestOver(std::shared_ptr<system_info::LocationProvider> provider) {
    auto locator = std::make_shared<VexaLocator>(std::move(provider));
    locator->setDelegate(delegate_);
    auto& l = *locator;
    letGo_.hold(std::move(locator));
    l.requestNewLocation();
  }

  testhome::LetGo letGo_{testhome::PlaceKind::FromALoop};
  std::shared_ptr<LettingGoDelegate> delegate_ = std::make_shared<LettingGoDelegate>(letGo_);
};

class AnsweringAtOnce final : public system_info::LocationProvider {
 public:
  bool locationServicesEnabled() override { return true; }
  system_info::LocationAuthorization authorizationStatus() override { return system_info::LocationAuthorization::Always; }
  void requestLocation(Completion completion) override {
    LocationFix fix;
    fix.latitude = 52.37;
    completion(fix, {});
  }
};

TEST_F(LocatorLetGoInOwnCallback, VexaLocator_FromALoop_DidUpdateLocationAnsweredAtOnce) {
  requestOver(std::make_shared<AnsweringAtOnce>());
  letGo_.expectEnded();
}

// The caller's provider is asked within the caller's own request (the locator asks it on the
// main thread at once), or on a thread of the locator's when whether the services answer is
// not known at once; it lets go of the locator there.
class LettingGoProvider final : public system_info::LocationProvider {
 public:
  LettingGoProvider(testhome::LetGo& letGo, bool servicesKnown) : letGo_(letGo), known_(servicesKnown) {}
  bool locationServicesEnabled() override {
    if (!known_) letGo_.inCallback();
    return true;
  }
  bool servicesKnown() override { return known_; }
  system_info::LocationAuthorization authorizationStatus() override { return system_info::LocationAuthorization::Always; }
  void requestLocation(Completion) override { letGo_.inCallback(); }

 private:
  testhome::LetGo& letGo_;
  const bool known_;
};

class ProviderLetGoInOwnCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    wipeStores();
    ASSERT_TRUE(foundation::UserDefaults::standard().setBool("locationEnabled", true).inForce());
  }
  void letGoFromTheProvider(testhome::PlaceKind kind, bool servicesKnown) {
    testhome::LetGo letGo(kind);
    auto provider = std::make_shared<LettingGoProvider>(letGo, servicesKnown);
    letGo.keep(provider);
    auto locator = std::make_shared<VexaLocator>(provider);
    auto& l = *locator;
    letGo.hold(std::move(locator));
    letGo.call([&] { l.requestNewLocation(); });
    letGo.expectEnded();
  }
};

TEST_F(ProviderLetGoInOwnCallback, VexaLocator_InTheCall_ItsProviderAskedForAFix) {
  letGoFromTheProvider(testhome::PlaceKind::InTheCall, true);
}

TEST_F(ProviderLetGoInOwnCallback, VexaLocator_FromAThread_ItsProviderAskedWhetherTheServicesAnswer) {
  letGoFromTheProvider(testhome::PlaceKind::FromAThread, false);
}

TEST_F(LocatorLetGoInOwnCallback, VexaLocator_FromALoop_DidUpdateLocationAnsweredLater) {
  auto provider = std::make_shared<system_info::SimulatedLocationProvider>();
  requestOver(provider);
  ASSERT_TRUE(runMainUntil([&] { return provider->requestCount() == 1; })) << "the locator's request";
  LocationFix fix;
  fix.latitude = 52.37;
  provider->deliver(fix);
  letGo_.expectEnded();
}

// The managed configuration hands the jobs of a new dictionary to its taker, on the thread
// that posted the change (within that call, or in a loop's turn that posts it): the caller
// lets go of the reader there.
class MDMLetGoInOwnCallback : public AgentTest, public ::testing::WithParamInterface<testhome::PlaceKind> {
  testhome::GuardedMemory memory_;
};

TEST_P(MDMLetGoInOwnCallback, VexaMDMConfiguration_ItsJobListsTakerToldOfAPostedChange) {
  agent_->setCheckInEnabled(false);
  testhome::LetGo letGo(GetParam());
  letGo.hold(std::make_shared<VexaMDMConfiguration>(agent_, [&letGo](const nlohmann::json&) { letGo.inCallback(); }));
  ASSERT_TRUE(foundation::UserDefaults::standard()
                  .setObject(kManagedConfigurationKey, {{"mobileMDM_partner", "Provider"}, {"mobileMDM_deviceID", "D-77"}})
                  .inForce());
  letGo.setOff([] { foundation::NotificationCenter::defaultCenter().post(kUserDefaultsDidChangeNotification); });
  letGo.expectEnded();
}

INSTANTIATE_TEST_SUITE_P(Agent, MDMLetGoInOwnCallback,
                         ::testing::Values(testhome::PlaceKind::InTheCall, testhome::PlaceKind::FromALoop),
                         [](const ::testing::TestParamInfo<testhome::PlaceKind>& kind) {
                           return std::string("VexaMDMConfiguration_") + testhome::placeKindName(kind.param) +
                                  "_APostedChange";
                         });

// ---- Takers that call back only within the caller's own call --------------------------------

class AgentCallsBackWithinTheCall : public AgentTest {
 protected:
  testhome::WithinTheCall within_;
};

// The shared credentials' calls answer their completion at once.
TEST_F(AgentCallsBackWithinTheCall, UICKeyChainStore_CompletionAnsweredInItsCall) {
  UICKeyChainStore store(std::string("com.kestra.letgo"));
  within_.during([&] { store.sharedPasswordWithCompletion([this](OptString, OptString, Error) { within_.callback(); }); });
  within_.expectOnlyWithin();
}

// The agent asks a custom device, its queries and the phone's plug-in for their details on
// its own queues: from there (a loop's turn, as the main queue's here), the caller lets go of
// the object inside the function it handed in.
class PlugInLetGoInOwnCallback : public AgentTest {
  testhome::GuardedMemory memory_;
};

TEST_F(PlugInLetGoInOwnCallback, VexaCustomDevice_FromALoop_AValueFunctionAskedForItsDetails) {
  testhome::LetGo letGo(testhome::PlaceKind::FromALoop);
  auto device = VexaCustomDevice::create(
      "Scale X1", "X1", "scale", "Maker", "S-1",
      [&letGo] {
        letGo.inCallback();
        return int32_t(80);
      },
      [] { return std::string("1.0"); });
  auto& d = *device;
  letGo.hold(std::move(device));
  letGo.setOff([&] { (void)d.getCustomDeviceDetails(); });
  letGo.expectEnded();
}

// A device of the caller's that runs `asked` when asked for its connection state (a row lets go
// of the queries over it there).
class AskedDevice final : public VexaPluginDevice {
 public:
  explicit AskedDevice(std::function<void()> asked) : asked_(std::move(asked)) {}
  int connstate() override {
    asked_();
    return 2;
  }
  std::optional<std::string> sdkVersionString() override { return "1.0"; }
  std::optional<std::string> serialNumber() override { return "CASE-1"; }
  std::optional<std::string> deviceName() override { return "Toravel"; }
  std::optional<std::string> deviceModel() override { return "TORAVEL-PH7"; }
  std::optional<std::string> firmwareRevision() override { return "1.2.3"; }
  std::optional<std::string> hardwareRevision() override { return "Rev A"; }
  std::shared_ptr<KXBatteryInfo> getBatteryInfo() override { return nullptr; }
  bool getUSBChargeCurrent(int* current) override { return *current = 500, true; }
  bool getCharging(bool* charging) override { return *charging = false, true; }
  bool getPassThroughSync(bool* enabled) override { return *enabled = false, true; }
  bool barcodeGetScanMode(int* mode) override { return *mode = 0, true; }
  int getSupportedFeature(int) override { return 0; }

 private:
  std::function<void()> asked_;
};

TEST_F(PlugInLetGoInOwnCallback, VexaDeviceQueries_FromALoop_TheDeviceAskedInAQuery) {
  testhome::LetGo letGo(testhome::PlaceKind::FromALoop);
  auto device = std::make_shared<AskedDevice>([&letGo] { letGo.inCallback(); });
  letGo.keep(device);
  auto queries = std::make_shared<VexaDeviceQueries>(device);
  auto& q = *queries;
  letGo.hold(std::move(queries));
  letGo.setOff([&] { (void)q.connstate(); });
  letGo.expectEnded();
}

TEST_F(PlugInLetGoInOwnCallback, VexaMobileDevice_FromALoop_ItsConnectionStateAskedForItsDetails) {
  testhome::LetGo letGo(testhome::PlaceKind::FromALoop);
  auto phone = std::make_shared<VexaMobileDevice>([&letGo] {
    letGo.inCallback();
    return 2;
  });
  auto& p = *phone;
  letGo.hold(std::move(phone));
  letGo.setOff([&] { (void)p.details(); });
  letGo.expectEnded();
}

// A custom device's value functions answer when the agent (or the caller) asks for its details.
TEST_F(AgentCallsBackWithinTheCall, VexaCustomDevice_ValueFunctionsAskedForItsDetails) {
  auto device = VexaCustomDevice::create(
      "Scale X1", "X1", "scale", "Maker", "S-1",
      [this] {
        within_.callback();
        return int32_t(80);
      },
      [this] {
        within_.callback();
        return std::string("1.0");
      });
  within_.during([&] { (void)device->getCustomDeviceDetails(); });
  within_.expectOnlyWithin();
}

// The device a member plug-in reads is asked when the member is asked for its details; the
// queries over it ask within theirs.
TEST_F(AgentCallsBackWithinTheCall, VexaDeviceMember_DeviceAskedForTheMembersDetails) {
  VexaToravelDevice member;
  member.setKxDevice(std::make_shared<AskedDevice>([this] { within_.callback(); }));
  within_.during([&] { (void)member.getKXDeviceDetails(); });
  within_.expectOnlyWithin();
}

TEST_F(AgentCallsBackWithinTheCall, VexaDeviceQueries_DeviceAskedInTheQuery) {
  VexaDeviceQueries queries(std::make_shared<AskedDevice>([this] { within_.callback(); }));
  within_.during([&] { (void)queries.connstate(); });
  within_.expectOnlyWithin();
}

// The phone's plug-in asks the facade's connection state for its details.
TEST_F(AgentCallsBackWithinTheCall, VexaMobileDevice_ConnectionStateAskedForItsDetails) {
  VexaMobileDevice phone([this] {
    within_.callback();
    return 2;
  });
  within_.during([&] { (void)phone.details(); });
  within_.expectOnlyWithin();
}

}  // namespace
}  // namespace kestra::agenttest
