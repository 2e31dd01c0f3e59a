// Configuration jobs against the management server fixture: routing, the report, the forced
// check-in, lists that wait and replace each other, and device settings through the facade.
#include "sdk/agent/VexaConfiguration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "sdk/device/OKTKXDevices.h"
#include "sdk/device/PellanSleeve.h"
#include "testing/devices/sleeve/SleeveTestBench.h"
#include "testing/home/WaitRanOut.h"
#include "testing/services/FileModeBound.h"
#include "testing/services/ReadBack.h"

namespace kestra::agenttest {
namespace {

// The configs of the only batch of a report, by key.
std::map<std::string, std::pair<std::string, std::string>> configsOf(const nlohmann::json& report) {
  EXPECT_EQ(report.size(), 1u);
  std::map<std::string, std::pair<std::string, std::string>> configs;
  for (const auto& c : report.begin().value()["configs"]) configs[c["key"]] = {c["value"], c["success"]};
  return configs;
}

class ConfigurationJobs : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    facade_ = OKTKXDevices::create(api_.api, case_, std::make_shared<KXDeviceAgentStandIn>());
    runner_ = std::make_unique<VexaConfiguration>(agent_, [this] { return facade_.get(); });
    runner_->setDelegate(delegate_);
  }
  void TearDown() override {
    // Every batch ends with a check-in; let them all finish before the stores go away.
    EXPECT_TRUE(advanceUntil(
        [&] {
          return server_->count(mdm::kCheckInPath) >= 1 && !agent_->isCheckingIn() &&
                 VexaNetworkAction::postsInFlight() == 0;
        },
        std::chrono::seconds(1)));
    runner_.reset();
    AgentTest::TearDown();
  }
  bool reportsReach(size_t n) {
    return advanceUntil([&] { return delegate_->all().size() >= n; }, std::chrono::seconds(1));
  }

  testing::ApiFixture api_;
  std::shared_ptr<testing::FakeCase> case_ = std::make_shared<testing::FakeCase>();
  std::shared_ptr<OKTKXDevices> facade_;
  std::shared_ptr<RecordedReports> delegate_ = std::make_shared<RecordedReports>();
  std::unique_ptr<VexaConfiguration> runner_;
};

TEST_F(ConfigurationJobs, JobsAreRoutedReportedAndFollowedByACheckIn) {
  EXPECT_TRUE(foundation::UserDefaults::standard().setObject(
      "myplugin", {{"extension", "MyPluginChanged"}, {"details", {{"myplugin_field_x", "old"}}}}).inForce());
  std::vector<nlohmann::json> posted;
  const auto observer = foundation::NotificationCenter::defaultCenter().addObserver(
      &posted, "MyPluginChanged", nullptr, [&](const foundation::Notification& n) { posted.push_back(n.userInfo); });

  // The check-in that follows goes to the address the job stores.
  const std::string server = server_->origin() + mdm::kCheckInPath;
  runner_->addConfigJobs(nlohmann::json::parse(std::regex_replace(R"([
    {"key": "mobileApp_checkInServer", "value": "SERVER"},
    {"key": "zizorid_scanMode", "value": 2},
    {"key": "myplugin_field_x", "value": "new"},
    {"key": "myplugin_missing", "value": "y"},
    {"key": "mobileMDM_partner", "value": "Partner Co"},
    {"key": "vkpPrinter_firmware", "value": "1.2"},
    {"key": "mobileApp_", "value": "z"},
    {"key": "mobileApp_locationUploadInterval", "value": 900}
  ])", std::regex("SERVER"), server)));
  ASSERT_TRUE(reportsReach(1));
  foundation::NotificationCenter::defaultCenter().removeToken(observer);

  const auto report = delegate_->all()[0];
  EXPECT_EQ(report.begin().value()["total"], 8);
  EXPECT_EQ(report.begin().value()["serial"], "0");
  const auto configs = configsOf(report);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(configs.at("mobileApp_checkInServer"), P(server, "true"));
  EXPECT_EQ(configs.at("zizorid_scanMode"), P("2", "false"));  // nothing connected
  EXPECT_EQ(configs.at("myplugin_field_x"), P("new", "true"));
  EXPECT_EQ(configs.at("myplugin_missing"), P("y", "false"));
  EXPECT_EQ(configs.at("mobileMDM_partner"), P("Partner Co", "true"));
  EXPECT_EQ(configs.at("vkpPrinter_firmware"), P("1.2", "false"));
  EXPECT_EQ(configs.at("mobileApp_"), P("z", "false"));
  EXPECT_EQ(configs.at("mobileApp_locationUploadInterval"), P("900", "true"));

  auto& defaults = foundation::UserDefaults::standard();
  EXPECT_EQ(UICKeyChainStore::sharedStore().stringForKey(std::string("checkInServer")), server);
  EXPECT_EQ(defaults.stringForKey("partner"), "Partner Co");
  EXPECT_EQ(defaults.stringForKey("locationUploadInterval"), "900");
  EXPECT_EQ((*defaults.dictionaryForKey("myplugin"))["details"]["myplugin_field_x"], "new");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], nlohmann::json({{"extension", "MyPluginChanged"}, {"field", "x"}, {"value", "new"}}));
  // The check-in that follows is awaited by the fixture.
}

// The agent's log says the configuration was applied in its own words, with the report: the
// agent hears of the batch's end when no other delegate does.
// What the application hands the runner throws (a standard exception, an int): the report
// was made and the runner takes the next batch; a firmware call's completion is called once
// and the next call's is called; a firmware view that throws is passed over and told the next
// step. Nothing reaches the main queue's loop.
TEST_F(ConfigurationJobs, WhatTheApplicationHandsInThrowsAndTheNextCallWorks) {
  class Throwing final : public VexaConfigDelegate, public VexaFirmwareProgressView {
   public:
    std::function<void()> raise;
    std::atomic<int> reports{0}, shown{0}, removed{0};
    void didFinishAllConfigJobsWithReport(const nlohmann::json&) override {
      ++reports;
      raise();
    }
    void showBlockView(const std::string&) override {
      ++shown;
      raise();
    }
    void setProgress(const std::optional<std::string>&, float) override {}
    void removeBlockView() override {
      ++removed;
      raise();
    }
  };
  const std::function<void()> raises[] = {[] { throw std::runtime_error("app"); }, [] { throw 42; }};
  for (const auto& raise : raises) {
    auto app = std::make_shared<Throwing>();
    app->raise = raise;
    runner_->setDelegate(app);
    runner_->setProgressView(app);
    for (int batch = 1; batch <= 2; ++batch) {
      runner_->addConfigJobs(nlohmann::json::parse(R"([{"key": "mobileApp_", "value": "z"}])"));
      ASSERT_TRUE(advanceUntil([&] { return app->reports == batch; }, std::chrono::seconds(1)));
    }
    int calls = 0;
    for (int call = 1; call <= 2; ++call) {
      runner_->flashFirmware("too short", [&](bool ok, const std::optional<foundation::Error>& error) {
        ++calls;
        EXPECT_FALSE(ok);
        EXPECT_TRUE(error.has_value());
        raise();
      });
      EXPECT_EQ(calls, call);
    }
    runner_->showBlockView();
    runner_->removeBlockView();
    ASSERT_TRUE(runMainUntil([&] { return app->shown == 1 && app->removed == 1; }));
  }
  runner_->setDelegate(delegate_);
  runner_->setProgressView(nullptr);
}

TEST_F(ConfigurationJobs, TheLogSaysConfigAppliedWithTheReport) {
  runner_->setDelegate(std::weak_ptr<VexaConfigDelegate>());
  agent_->setEnableLogging(true);
  const auto logged = [] {
    std::string lines;
    std::error_code ec;
    for (fs::directory_iterator it(VexaInternalLogger::docFolderPath(), ec), end; !ec && it != end; it.increment(ec))
      lines += readback::readFile(it->path()).value_or("");
    return lines;
  };
  runner_->addConfigJobs(nlohmann::json::parse(R"([{"key": "mobileMDM_partner", "value": "Partner Co"}])"));
  ASSERT_TRUE(advanceUntil([&] { return logged().find("Config applied") != std::string::npos; },
                           std::chrono::seconds(1)))
      << logged();
  agent_->setEnableLogging(false);
  const std::string lines = logged();
  const size_t at = lines.find(": Config applied: {");
  ASSERT_NE(at, std::string::npos) << lines;
  const std::string line = lines.substr(at + 17, lines.find('\n', at) - at - 17);
  const auto report = nlohmann::json::parse(line, nullptr, false);
  ASSERT_TRUE(report.is_object()) << line;
  EXPECT_EQ(configsOf(report).at("mobileMDM_partner"), std::make_pair(std::string("Partner Co"), std::string("true")));
  EXPECT_EQ(lines.find("> Config applied"), std::string::npos) << lines;
}

TEST_F(ConfigurationJobs, AListWaitsWhileOneRunsAndANewerOneReplacesIt) {
  runner_->pauseConfig();
  runner_->addConfigJobs(R"([{"key": "mobileApp_companyCode", "value": "FIRST"}])"_json);
  runner_->addConfigJobs(R"([{"key": "mobileApp_companyCode", "value": "SECOND"}])"_json);
  runner_->addConfigJobs(R"([{"key": "mobileApp_companyCode", "value": "THIRD"},
                            {"key": "mobileApp_checkInEnabled", "value": "true"}])"_json);
  EXPECT_EQ(runner_->pendingJobs(), 1u);
  runner_->resumeConfig();
  ASSERT_TRUE(reportsReach(2));
  const auto reports = delegate_->all();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(configsOf(reports[0]).at("mobileApp_companyCode").first, "FIRST");
  EXPECT_EQ(configsOf(reports[1]).at("mobileApp_companyCode").first, "THIRD");
  EXPECT_EQ(configsOf(reports[1]).size(), 2u);
  EXPECT_EQ(foundation::UserDefaults::standard().stringForKey("companyCode"), "THIRD");
}

TEST_F(ConfigurationJobs, DeviceSettingsGoThroughTheFacadeAndTheActiveTypeIsRestored) {
  api_.sleeveState(2);
  const auto jobs = R"([{"key": "pellanPro_scanMode", "value": "3"},
                        {"key": "pellanPro_backupCharge", "value": "true"},
                        {"key": "pellanPro_kioskMode", "value": "true"}])"_json;
  runner_->addConfigJobs(jobs);
  ASSERT_TRUE(reportsReach(1));
  const auto configs = configsOf(delegate_->all()[0]);
  EXPECT_EQ(configs.at("pellanPro_scanMode").second, "true");
  EXPECT_EQ(configs.at("pellanPro_backupCharge").second, "true");
  EXPECT_EQ(configs.at("pellanPro_kioskMode").second, "false");  // this fake sleeve refuses it
  EXPECT_EQ(api_.drivers.sleeve->log->count("sleeve.barcodeSetScanMode"), 1u);
  EXPECT_EQ(api_.drivers.sleeve->log->count("sleeve.setCharging:1"), 1u);
  EXPECT_EQ(facade_->devices().activeDeviceType(), -1);  // automatic stays automatic

  // The host chose the pinpad: the jobs reach the sleeve, and the pinpad is chosen again after.
  api_.pinpadState(2);
  ASSERT_TRUE(facade_->setActiveDeviceType(2));
  runner_->addConfigJobs(jobs);
  ASSERT_TRUE(reportsReach(2));
  EXPECT_EQ(api_.drivers.sleeve->log->count("sleeve.barcodeSetScanMode"), 2u);
  EXPECT_EQ(facade_->devices().activeDeviceType(), 2);
}

// With automatic routing and both a sleeve and a pinpad connected, a pinpad job reaches the
// pinpad (not the sleeve automatic routing would choose), and routing stays automatic.
// Counts the times a file is put in place in its folder (an atomic write renames onto it).
class FileWrites {
 public:
  explicit FileWrites(const std::filesystem::path& file) : name_(file.filename()) {
    std::filesystem::create_directories(file.parent_path());
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO), 0);
  }
  ~FileWrites() { ::close(fd_); }
  // The writes since the last call.
  size_t take() {
    size_t n = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return n;
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && name_ == e->name) ++n;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
  }

 private:
  std::string name_;
  int fd_ = -1;
};

TEST_F(ConfigurationJobs, ABatchOfManagedSettingsWritesTheSettingsOnce) {
  auto& defaults = foundation::UserDefaults::standard();
  // Nothing else writes the settings meanwhile: the check-in the report asks for is refused.
  agent_->pause();
  FileWrites writes(defaults.file());
  nlohmann::json jobs = nlohmann::json::array();
  for (int i = 0; i < 300; ++i) jobs.push_back({{"key", "mobileMDM_setting" + std::to_string(i)}, {"value", i}});
  runner_->addConfigJobs(jobs);
  ASSERT_TRUE(reportsReach(1));
  EXPECT_EQ(writes.take(), 1u);
  const auto configs = configsOf(delegate_->all()[0]);
  ASSERT_EQ(configs.size(), 300u);
  for (const auto& [key, result] : configs) EXPECT_EQ(result.second, "true") << key;
  EXPECT_EQ(defaults.stringForKey("setting0"), "0");
  EXPECT_EQ(defaults.stringForKey("setting299"), "299");

  // Settings that cannot be stored (here the file's place is taken by a folder, as a full
  // disk would refuse them) are not reported as applied.
  std::filesystem::remove(defaults.file());
  std::filesystem::create_directories(defaults.file() / "taken");
  runner_->addConfigJobs(R"([{"key": "mobileMDM_partner", "value": "Partner Co"},
                             {"key": "mobileApp_companyCode", "value": "ACME"},
                             {"key": "mobileApp_locationUploadInterval", "value": "900"}])"_json);
  ASSERT_TRUE(reportsReach(2));
  for (const auto& [key, result] : configsOf(delegate_->all()[1])) EXPECT_EQ(result.second, "false") << key;
  std::filesystem::remove_all(defaults.file());
  agent_->resume();
}

// A settings file that could not be read at the start (mode 000; bound by file modes also
// as root) is never written: the values the jobs set hold for the session only, so none of
// them is reported applied, and the agent's own setter says so. A value kept in the secret
// store is applied as ever.
TEST_F(ConfigurationJobs, WithTheSettingsFileUnreadableAtTheStartNoSettingIsReportedApplied) {
  ASSERT_TRUE(services::boundByFileModes());  // this thread reads the file again below
  ASSERT_TRUE(foundation::UserDefaults::standard().setString("companyCode", "OLD").written());
  const fs::path file = foundation::UserDefaults::standard().file();
  const auto stored = readback::readFile(file);
  fs::permissions(file, fs::perms::none);
  foundation::UserDefaults::resetStandard();
  auto& defaults = foundation::UserDefaults::standard();
  ASSERT_FALSE(defaults.readProblem().empty());
  // A plug-in announced in this session: its field is in force for the session too.
  ASSERT_EQ(defaults.setObject("myplugin", {{"extension", "MyPluginChanged"}, {"details", {{"myplugin_field_x", "old"}}}})
                .state(),
            foundation::DefaultsWrite::State::SessionOnly);
  std::vector<nlohmann::json> posted;
  const auto observer = foundation::NotificationCenter::defaultCenter().addObserver(
      &posted, "MyPluginChanged", nullptr, [&](const foundation::Notification& n) { posted.push_back(n.userInfo); });

  const std::string server = server_->origin() + mdm::kCheckInPath;
  ::testing::internal::CaptureStderr();
  runner_->addConfigJobs(nlohmann::json::parse(std::regex_replace(R"([
    {"key": "mobileApp_checkInInterval", "value": "900"},
    {"key": "mobileApp_companyCode", "value": "ACME"},
    {"key": "mobileApp_locationUploadInterval", "value": 900},
    {"key": "mobileApp_loggingEnabled", "value": "false"},
    {"key": "mobileApp_checkInEnabled", "value": "true"},
    {"key": "mobileMDM_partner", "value": "Partner Co"},
    {"key": "mobileMDM_region", "value": "West"},
    {"key": "myplugin_field_x", "value": "new"},
    {"key": "mobileApp_checkInServer", "value": "SERVER"}
  ])", std::regex("SERVER"), server)));
  const bool reported = reportsReach(1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  foundation::NotificationCenter::defaultCenter().removeToken(observer);
  ASSERT_TRUE(reported);

  const auto configs = configsOf(delegate_->all()[0]);
  ASSERT_EQ(configs.size(), 9u);
  for (const auto& [key, result] : configs)
    EXPECT_EQ(result.second, key == "mobileApp_checkInServer" ? "true" : "false") << key;
  // In force for the session (the check-in the report asks for goes out), as the plug-in
  // heard; the file is as it was.
  EXPECT_EQ(defaults.stringForKey("companyCode"), "ACME");
  EXPECT_EQ(defaults.stringForKey("partner"), "Partner Co");
  EXPECT_EQ(defaults.stringForKey("checkInInterval"), "900");
  EXPECT_EQ(posted.size(), 1u);
  EXPECT_NE(said.find("The agent's setting checkInInterval holds for this session only. " + defaults.readProblem()),
            std::string::npos)
      << said;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::none);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(readback::readFile(file), stored);
}

// While a window's first frame is awaited the settings file's write is put off: a job's value
// is in force at once, and the job is reported only once the write has been made, applied
// when the file took it and not when it could not (here its place is taken by a folder).
TEST_F(ConfigurationJobs, AJobIsReportedOnlyOnceTheWritePutOffUntilTheFirstFrameIsMade) {
  auto& defaults = foundation::UserDefaults::standard();
  const fs::path file = defaults.file();
  struct Case {
    std::string value;
    bool fileTakesIt;
  };
  const Case cases[] = {{"Kept Co", true}, {"Refused Co", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const size_t before = delegate_->all().size();
    foundation::FirstFrame::hold();
    if (!c.fileTakesIt) {
      fs::remove(file);
      fs::create_directories(file / "taken");
    }
    runner_->addConfigJobs(nlohmann::json::array({{{"key", "mobileMDM_partner"}, {"value", c.value}}}));
    ASSERT_TRUE(runMainUntil([&] { return defaults.stringForKey("partner") == c.value; }));
    drainMain();
    EXPECT_EQ(delegate_->all().size(), before) << "reported before the file's write was made";
    foundation::FirstFrame::painted();
    ASSERT_TRUE(reportsReach(before + 1));
    EXPECT_EQ(configsOf(delegate_->all()[before]).at("mobileMDM_partner"),
              std::make_pair(c.value, std::string(c.fileTakesIt ? "true" : "false")));
    if (c.fileTakesIt) {
      EXPECT_NE(readback::readFile(file).value_or("").find(c.value), std::string::npos);
    } else {
      EXPECT_NE(defaults.stringForKey("partner"), c.value);  // taken back
      fs::remove_all(file);
    }
  }
}

TEST_F(ConfigurationJobs, APinpadJobReachesThePinpadUnderAutomaticRouting) {
  api_.sleeveState(2);
  api_.pinpadState(2);
  ASSERT_EQ(facade_->devices().activeDeviceType(), -1);
  runner_->addConfigJobs(R"([{"key": "skyrig_scanMode", "value": "1"}])"_json);
  ASSERT_TRUE(reportsReach(1));
  EXPECT_EQ(configsOf(delegate_->all()[0]).at("skyrig_scanMode").second, "true");
  EXPECT_EQ(api_.drivers.pinpad->log->count("pinpad.barSetScanMode:1"), 1u);
  EXPECT_EQ(api_.drivers.sleeve->log->count("sleeve.barcodeSetScanMode"), 0u);
  EXPECT_EQ(facade_->devices().activeDeviceType(), -1);
}

TEST_F(ConfigurationJobs, SleeveSettingsReachTheSimulatedSleeve) {
  devices::SleeveTestBench bench;
  auto api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
  facade_ = OKTKXDevices::create(api, case_, std::make_shared<KXDeviceAgentStandIn>());
  ASSERT_TRUE(bench.sleeve->attach());
  facade_->connect();
  ASSERT_TRUE(bench.runUntil([&] { return api->connstate() == 2; }, testhome::waitLimit()));
  bench.sleeve->withProtocol([](devices::SleeveProtocol& p) {
    p.chargingState = 2;  // on a cable, where kiosk mode is allowed
    p.syncButtonMode = 0;
  });
  runner_->addConfigJobs(R"([{"key": "pellanPro_autoTimeOff", "value": "900"},
                             {"key": "pellanPro_kioskMode", "value": "true"},
                             {"key": "pellanPro_speaker", "value": "false"},
                             {"key": "pellanPro_speakerButton", "value": "true"},
                             {"key": "pellanPro_autoSpeakerControl", "value": "true"},
                             {"key": "pellanPro_passThruSync", "value": "true"}])"_json);
  ASSERT_TRUE(reportsReach(1));
  const auto configs = configsOf(delegate_->all()[0]);
  for (const char* key : {"pellanPro_autoTimeOff", "pellanPro_kioskMode", "pellanPro_speaker",
                          "pellanPro_speakerButton", "pellanPro_autoSpeakerControl"})
    EXPECT_EQ(configs.at(key).second, "true") << key;
  // Kiosk mode is on now, so pass-through sync is refused.
  EXPECT_EQ(configs.at("pellanPro_passThruSync").second, "false");
  double idle = 0, disconnected = 0;
  ASSERT_TRUE(facade_->getAutoOffWhenIdle(&idle, &disconnected));
  EXPECT_EQ(idle, 900);
  EXPECT_EQ(disconnected, 900);
  bool value = false;
  ASSERT_TRUE(facade_->getKioskMode(&value));
  EXPECT_TRUE(value);
  ASSERT_TRUE(facade_->uiIsSpeakerButtonEnabled(&value));
  EXPECT_TRUE(value);
  value = true;
  ASSERT_TRUE(facade_->uiIsSpeakerEnabled(&value));
  EXPECT_FALSE(value);
  // The jobs are done: later ones go to the fakes again, before the simulated sleeve goes.
  facade_ = OKTKXDevices::create(api_.api, case_, std::make_shared<KXDeviceAgentStandIn>());
}

}  // namespace
}  // namespace kestra::agenttest
