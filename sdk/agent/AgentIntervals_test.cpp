// The agent's periods as the management server sets them: every interval job, fed any number
// through the configuration answer, arms timers no faster than the agent allows and no
// further out than a clock can count.

#include <gtest/gtest.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "testing/sdk/agent/AgentTestSupport.h"

namespace kestra::agenttest {
namespace {

using nlohmann::json;

constexpr double kLongest = INT32_MAX;

class AgentIntervals : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    runner_ = std::make_shared<VexaConfiguration>(agent_, [] { return nullptr; });
    runner_->setDelegate(reports_);
    std::weak_ptr<VexaConfiguration> runner = runner_;
    agent_->setConfigJobsHandler([runner](const json& jobs) {
      if (auto r = runner.lock()) r->addConfigJobs(jobs);
    });
  }
  void TearDown() override {
    EXPECT_TRUE(advanceUntil([&] { return !agent_->isCheckingIn() && VexaNetworkAction::postsInFlight() == 0; },
                             std::chrono::seconds(1)));
    runner_.reset();
    AgentTest::TearDown();
  }

  // Hands `jobs` to the agent as the server's configuration answer and waits for the batch's
  // report and the check-in it asks for.
  void deliver(const json& jobs) {
    const size_t before = reports_->batches();
    const size_t checkIns = server_->service("check_in").size();
    const size_t configs = server_->count(mdm::kConfigurationPath);
    server_->setDefault(mdm::kConfigurationPath, {200, jobs.dump()});
    agent_->configCheckinWithCompletion(nullptr);
    // The request waits behind the one the last check-in scheduled 30 s after it: the clock
    // moves until the request is out, and no further, since a move after it would wake the
    // request that the check-in below schedules.
    ASSERT_TRUE(advanceUntil([&] { return server_->count(mdm::kConfigurationPath) > configs; },
                             std::chrono::seconds(30)))
        << jobs.dump();
    ASSERT_TRUE(runMainUntil([&] { return reports_->batches() > before; })) << jobs.dump();
    // The report asks for a check-in, which arms all three timers again and schedules the next
    // configuration request 30 s after it (asleep on the clock until a test moves it).
    ASSERT_TRUE(runMainUntil([&] {
      return server_->service("check_in").size() > checkIns && !agent_->isCheckingIn() &&
             VexaNetworkAction::postsInFlight() == 0 && agent_->sleepingOperations() > 0;
    }));
  }

  std::shared_ptr<RecordedReports> reports_ = std::make_shared<RecordedReports>();
  std::shared_ptr<VexaConfiguration> runner_;
};

size_t refusals(const StatusRecorder& recorder) {
  size_t n = 0;
  for (const auto& s : recorder.statuses()) n += s == "Check-in is not permitted!";
  return n;
}

TEST_F(AgentIntervals, EveryIntervalJobArmsATimerWithinTheAllowedPeriods) {
  enum Timer { kCheckIn, kConfig, kLocation };
  struct Job {
    const char* key;
    Timer timer;
    double whenZero;  // what 0 and -1 leave armed
  };
  const Job jobs[] = {
      {"mobileApp_checkInInterval", kCheckIn, 600},  // the setter's minimum
      {"mobileMDM_checkInInterval", kCheckIn, 28800},  // stored as sent: read as the default
      {"mobileApp_locationUploadInterval", kLocation, 3600},
      {"mobileMDM_configCheckInInterval", kConfig, 3600},
  };
  struct Value {
    json value;
    double armed;  // 0: as for zero
  };
  const Value values[] = {
      {"0", 0},
      {-1, 0},
      {"1", 1},
      {"99999999999999999999999999", kLongest},
      {"1e400", 1},  // read as its leading integer
      {"9223372036854775808", kLongest},
      {"10000000000", kLongest},
      {"18446744074", kLongest},
      {"9223372036854775807", kLongest},
  };
  const double floors[] = {600, 1, 1};
  auto armed = [&](Timer t) {
    return t == kCheckIn ? agent_->timeIntervalCheckIn()
           : t == kConfig ? agent_->timeIntervalConfigCheckin()
                          : agent_->timeIntervalLocationUpload();
  };

  for (const auto& job : jobs) {
    for (const auto& v : values) {
      SCOPED_TRACE(std::string(job.key) + " = " + v.value.dump());
      for (const char* key : {"checkInInterval", "configCheckInInterval", "locationUploadInterval"})
        EXPECT_TRUE(foundation::UserDefaults::standard().removeObjectForKey(key).inForce());
      deliver(json::array({{{"key", job.key}, {"value", v.value}}}));
      double expected = v.armed == 0 ? job.whenZero : v.armed;
      if (job.timer == kCheckIn) expected = std::max(expected, 600.0);
      ASSERT_TRUE(runMainUntil([&] {
        return armed(job.timer) == expected && !agent_->isCheckingIn() && VexaNetworkAction::postsInFlight() == 0;
      })) << "armed " << armed(job.timer) << ", expected " << expected;
      for (Timer t : {kCheckIn, kConfig, kLocation}) {
        EXPECT_GE(armed(t), floors[t]);
        EXPECT_LE(armed(t), kLongest);
      }

      // Ten seconds on the clock: the check-in timer (600 s at least) never fires; the
      // configuration timer fires at most once a second of its period.
      const size_t refusedBefore = refusals(*recorder_);
      const size_t configBefore = server_->count(mdm::kConfigurationPath);
      for (int s = 0; s < 10; ++s) {
        clock_->advance(std::chrono::seconds(1));
        drainMain();
        ASSERT_TRUE(settlePosts());
      }
      EXPECT_EQ(refusals(*recorder_), refusedBefore);
      // One more than the timer's share: the request the check-in schedules 30 s after it.
      EXPECT_LE(server_->count(mdm::kConfigurationPath) - configBefore,
                size_t(10 / agent_->timeIntervalConfigCheckin()) + 1);
    }
  }
}

// On the real clock, periods the server meant as huge send nothing at all.
TEST_F(AgentIntervals, HugePeriodsSendNothingOnTheRealClock) {
  deliver(json::array({{{"key", "mobileMDM_checkInInterval"}, {"value", "10000000000"}},
                       {{"key", "mobileMDM_configCheckInInterval"}, {"value", "18446744074"}},
                       {{"key", "mobileApp_locationUploadInterval"}, {"value", "9223372036854775807"}},
                       {{"key", "mobileApp_checkInInterval"}, {"value", "9223372036854775807"}}}));
  ASSERT_TRUE(runMainUntil([&] {
    return agent_->timeIntervalCheckIn() == kLongest && !agent_->isCheckingIn() &&
           VexaNetworkAction::postsInFlight() == 0;
  }));
  agent_->setLocationEnabled(true);
  foundation::Clock::setCurrent(nullptr);
  agent_->resetCheckInAndLocationRequestTimer();
  ASSERT_TRUE(runMainUntil([&] { return agent_->timeIntervalConfigCheckin() == kLongest; }));
  const size_t sent = server_->count();
  const size_t refused = refusals(*recorder_);
  const size_t fixes = provider_->requestCount();
  EXPECT_FALSE(foundation::RunLoop::main().runUntil(
      [&] { return server_->count() > sent || refusals(*recorder_) > refused || provider_->requestCount() > fixes; },
      std::chrono::seconds(2)));
  EXPECT_EQ(agent_->timeIntervalLocationUpload(), kLongest);
}

}  // namespace
}  // namespace kestra::agenttest
