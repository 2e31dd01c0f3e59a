// The check-in cycle against the management server over HTTPS on loopback.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <fstream>

#include "platform/foundation/Json.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaHelper.h"
#include "sdk/agent/VexaIdentifier.h"
#include "sdk/agent/VexaPhonePlugins.h"
#include "testing/devices/base/LogCapture.h"

namespace kestra::agenttest {
namespace {

using nlohmann::json;

// Runs the agent's check-ins and configuration requests against a scripted local server and
// compares what the server received with what the agent reported. Most cases call the fixture's
// checkIn, read the recorded request bodies, then wait with runMainUntil because status texts
// arrive later than the result. Time moves only when a case advances the clock, so intervals of
// hours and delays of seconds cost no real waiting. Settings, the keychain store and the phone
// facts belong to the whole process, so a case first writes the values it depends on.
std::string lowerCased(std::string s) {
  // The parameter is unsigned char because tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Four attempts, three requests: the first goes out, the unforced repeat is refused, the forced
// one ignores the interval, and the last goes out because the interval has passed.
TEST_F(AgentTest, ASecondCheckInWithinTheIntervalIsRefusedAndAForcedOneIsSent) {
  ::devices::LogCapture log;
  auto first = checkIn(false);
  EXPECT_TRUE(first.success) << (first.error ? first.error->description() : "");
  ASSERT_EQ(server_->service("check_in").size(), 1u);
  // The ASSERT above has to come first, since indexing an empty request list would be undefined.
  const json body = *server_->service("check_in")[0].json;
  EXPECT_EQ(server_->service("check_in")[0].header("content-type"), "application/json");
  EXPECT_EQ(body["payload"][0]["serial"], VexaIdentifier::getUUID());
  EXPECT_EQ(body["payload"][0]["deviceType"], "iOS");

  auto second = checkIn(false);
  EXPECT_FALSE(second.success);
  ASSERT_TRUE(second.error.has_value());
  EXPECT_EQ(second.error->domain, "com.okt.KestraSDK");
  EXPECT_EQ(second.error->code, -1004);
  EXPECT_EQ(second.error->text, "Check-in is not permitted!");
  // The count is still one, so the refusal was decided in the agent and no request was made for
  // it.
  EXPECT_EQ(server_->service("check_in").size(), 1u);
  ASSERT_TRUE(runMainUntil([&] { return recorder_->saw("Check-in is not permitted!"); }));
  EXPECT_TRUE(log.has("<OKTVexa> Check-in is not permitted!"));

  // This calls the agent directly and gets no result back, so the test watches the server for the
  // second request and then the agent for the end of the work.
  agent_->checkIn(true);
  ASSERT_TRUE(server_->waitFor(mdm::kCheckInPath, 2));
  // The last status is compared, not just any earlier one, because the first check-in can already
  // have recorded the same text.
  ASSERT_TRUE(runMainUntil([&] { return !agent_->isCheckingIn() && recorder_->statuses().back() == "Check-in complete"; }));

  // Once the interval has passed a check-in goes out on its own, after dropping the stored
  // serial list.
  ASSERT_TRUE(settlePosts());
  // 28800 seconds is the default interval, eight hours; the extra minute puts the clock clearly
  // past it.
  clock_->advance(std::chrono::seconds(28800 + 60));
  auto third = checkIn(false);
  EXPECT_TRUE(third.success);
  // First, forced and this one make three; the refused attempt added nothing.
  EXPECT_EQ(server_->service("check_in").size(), 3u);
}

// Each row scripts one answer and states the result, the last status text and whether the stored
// payload survives. Only an accepted check-in may drop that payload, since a failed one still has
// to report it later.
TEST_F(AgentTest, TheServersAnswerDecidesSuccess) {
  struct Case {
    const char* name;
    mdm::Answer answer;
    bool success;
    const char* status;
    bool cacheKept;
  };
  // A message that is null counts as accepted, while an answer with no message key does not. The
  // 500 row carries a harmless message to show that the status code decides first, and the dropped
  // connection carries a success text that must not count.
  const Case cases[] = {
      {"success message", {200, R"({"message":"Success"})"}, true, "Check-in complete", false},
      {"null message", {200, R"({"message":null})"}, true, "Check-in complete", false},
      {"error message", {200, R"({"message":"Internal Error: no company"})"}, false, "Internal Error: no company", true},
      {"no message", {200, R"({"result":1})"}, false, "Unknown response", true},
      {"not JSON", {200, "<html>oops</html>", "text/html"}, false, "Response code: 200", true},
      {"server failure", {500, R"({"message":"ok"})"}, false, "Unable to check in", true},
      {"dropped connection", {200, R"({"message":"Success"})", "application/json", {}, true}, false,
       "Unable to check in", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stored payload is written again for every row, because an accepted row removes it and
    // the next row could then not tell kept from dropped.
    EXPECT_TRUE(foundation::UserDefaults::standard().setString("OKTVEXA_DEVICES_CHECK_IN_PAYLOAD", R"({"payload":[]})").inForce());
    server_->script(mdm::kCheckInPath, c.answer);
    // Called without an argument, checkIn is not held back by the interval: the second row expects
    // success right after the first.
    auto r = checkIn();
    EXPECT_EQ(r.success, c.success);
    // The emptiness test guards back(), which is undefined on an empty list.
    ASSERT_TRUE(runMainUntil([&] { return !recorder_->statuses().empty() && recorder_->statuses().back() == c.status; }));
    EXPECT_EQ(!foundation::UserDefaults::standard().objectForKey("OKTVEXA_DEVICES_CHECK_IN_PAYLOAD").is_null(),
              c.cacheKept);
    EXPECT_FALSE(agent_->isCheckingIn());
  }
}

// Three entries are expected: GONE-1 known only from the cache, SLEEVE-7 known from both sides,
// and the phone itself.
TEST_F(AgentTest, TheCheckInMergesCachedAndFreshEntriesBySerial) {
  // The last collection saw an accessory that is gone now, and an older view of the one
  // still connected.
  const json cached = {{"serviceType", "check_in"},
                       {"payload",
                        {{{"serial", "GONE-1"}, {"deviceSubType", "PellanPro gone"}, {"manufacturer", "Corvanta"}},
                         {{"serial", "SLEEVE-7"}, {"deviceSubType", "old name"}, {"manufacturer", "Corvanta"}}}}};
  // The cache is stored as JSON text, the form in which the payload code reads it back and parses
  // it.
  EXPECT_TRUE(foundation::UserDefaults::standard().setString("OKTVEXA_DEVICES_CHECK_IN_PAYLOAD", foundation::prettyJson(cached)).inForce());
  // State 2 is what the payload code takes as connected; with another value it would not list the
  // accessories at all.
  devices_->state = 2;
  devices_->activeType = 2;  // the host's own choice: the pinpad
  // "PellanPro 7" contains a word the payload code maps to device type 0, so it is read through
  // that route although the host chose type 2. "Mystery box" matches no known word.
  devices_->devices = {{"PellanPro 7", "SLEEVE-7", 0}, {"Mystery box", std::nullopt, 5}};

  ASSERT_TRUE(checkIn().success);
  const json body = *server_->service("check_in").at(0).json;
  // Entries are looked up by serial because their position in the payload follows the sorted keys,
  // not the order in which devices were read.
  std::map<std::string, json> bySerial;
  for (const auto& e : body["payload"]) bySerial[e["serial"].get<std::string>()] = e;
  ASSERT_EQ(bySerial.size(), 3u) << body.dump(2);
  // The fresh entry replaces the cached one whole, so "old name" is gone.
  EXPECT_EQ(bySerial["SLEEVE-7"]["deviceSubType"], "PellanPro 7");
  EXPECT_EQ(bySerial["SLEEVE-7"]["parent"], VexaIdentifier::getUUID());
  EXPECT_EQ(bySerial["SLEEVE-7"]["deviceType"], "unknown");
  EXPECT_EQ(bySerial["GONE-1"]["deviceSubType"], "PellanPro gone");
  EXPECT_EQ(bySerial[VexaIdentifier::getUUID()]["manufacturer"], "Apple");
  // No company code: null in every fresh entry.
  EXPECT_TRUE(bySerial["SLEEVE-7"]["companyCode"].is_null());
  EXPECT_TRUE(bySerial[VexaIdentifier::getUUID()]["companyCode"].is_null());
  // The device without a serial is left out alone; the host's device choice is back.
  EXPECT_EQ(devices_->activeType.load(), 2);
  // The accepted check-in dropped the cache.
  EXPECT_TRUE(foundation::UserDefaults::standard().objectForKey("OKTVEXA_DEVICES_CHECK_IN_PAYLOAD").is_null());
}

// An accessory that gives no serial number is still reported, under a stand-in serial.
TEST_F(AgentTest, AnAccessoryWithoutASerialIsStillReported) {
  devices_->state = 2;
  // The name is one the agent can route to; only the serial is absent.
  devices_->devices = {{"PellanPro 7", std::nullopt, 0}};
  ASSERT_TRUE(checkIn().success);
  const json body = *server_->service("check_in").at(0).json;
  // Two entries: the phone and the accessory.
  ASSERT_EQ(body["payload"].size(), 2u) << body.dump(2);
  bool found = false;
  for (const auto& e : body["payload"])
    if (e["deviceSubType"] == "PellanPro 7") {
      found = true;
      // The serial goes out as plain "N/A"; the longer key that keeps such accessories apart stays
      // inside the merge.
      EXPECT_EQ(e["serial"], "N/A");
      EXPECT_EQ(e["manufacturer"], "Corvanta");
    }
  EXPECT_TRUE(found);
}

// Two stored dates are tried, eight and six days back, on either side of the week's limit, with no
// accessory connected.
TEST_F(AgentTest, APhoneAloneIsSkippedOnceTwoDevicesWereLastSeenMoreThanAWeekAgo) {
  EXPECT_TRUE(foundation::UserDefaults::standard().setDate("OKTVEXA_LAST_CHECK_IN_2_DEVICES",
                                               clock_->wallNow() - std::chrono::hours(24 * 8)).inForce());
  auto r = checkIn();
  EXPECT_FALSE(r.success);
  // A skipped check-in is neither a success nor an error, which tells it apart from a refusal with
  // code -1004.
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(server_->count(), 0u);
  EXPECT_FALSE(agent_->isCheckingIn());

  // A week ago at most: the phone checks in alone.
  EXPECT_TRUE(foundation::UserDefaults::standard().setDate("OKTVEXA_LAST_CHECK_IN_2_DEVICES",
                                               clock_->wallNow() - std::chrono::hours(24 * 6)).inForce());
  EXPECT_TRUE(checkIn().success);
}

TEST_F(AgentTest, TheConfigurationRequestFollowsThirtySecondsLaterAndHandsNewJobsOnOnce) {
  // The handler holds its own share of the counter, so the counter lives as long as the agent
  // keeps the handler.
  auto handedJobs = std::make_shared<std::atomic<int>>(0);
  std::atomic<int>& handed = *handedJobs;
  agent_->setConfigJobsHandler([handedJobs](const json& jobs) {
    if (jobs[0]["key"] == "mobileApp_checkInInterval") ++*handedJobs;
  });
  const std::string jobs = R"([{"key":"mobileApp_checkInInterval","value":"900"}])";
  // The list is set as the default answer so that both requests below receive the same one.
  server_->setDefault(mdm::kConfigurationPath, {200, jobs});
  ASSERT_TRUE(checkIn().success);
  // The check-in has already completed here, which shows that the configuration request is delayed
  // and not part of it.
  EXPECT_EQ(server_->count(mdm::kConfigurationPath), 0u);
  ASSERT_TRUE(advanceUntil([&] { return server_->count(mdm::kConfigurationPath) == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(server_->service("check_in").size(), 1u);
  const json body = *server_->requests(mdm::kConfigurationPath)[0].json;
  ASSERT_EQ(body["devices"].size(), 1u);
  EXPECT_EQ(body["devices"][0]["serial"], VexaIdentifier::getUUID());
  EXPECT_EQ(body["devices"][0]["bundle"], "com.orvo.OrvoMobile");
  ASSERT_TRUE(runMainUntil([&] { return handed == 1; }));

  // The same list again starts nothing; every path answers its caller.
  Outcome again;
  agent_->configCheckinWithCompletion(again.completion());
  ASSERT_TRUE(runMainUntil([&] { return again.done.load(); }));
  EXPECT_TRUE(again.result.success);
  // The second request did reach the server; the jobs were not handed on because the list was
  // unchanged, not because the request was saved.
  EXPECT_EQ(server_->count(mdm::kConfigurationPath), 2u);
  EXPECT_EQ(handed, 1);
}

// A configuration answer that is not a job list reaches its caller as a failure naming it,
// and starts nothing; a job list, even an empty one, is the request's success.
TEST_F(AgentTest, AConfigurationAnswerThatIsNotAJobListIsAFailureNamingIt) {
  // The list and its mutex are shared with the handler, which may run on another thread and
  // outlast this scope.
  auto handedJobs = std::make_shared<std::vector<json>>();
  auto handedMutex = std::make_shared<std::mutex>();
  agent_->setConfigJobsHandler([handedJobs, handedMutex](const json& jobs) {
    std::lock_guard lock(*handedMutex);
    handedJobs->push_back(jobs);
  });
  const json list = json::parse(R"([{"key":"mobileApp_companyCode","value":"ACME"}])");
  struct Case {
    const char* name;
    std::string body;
    bool jobList;
  };
  // The order of rows matters. The first one hands on the list, and every later one, including the
  // accepted empty list at the end, must leave it as the last configuration response.
  const Case cases[] = {
      {"a job list", list.dump(), true},
      {"garbage", "<html><body>Service Unavailable</body></html>", false},
      {"an object of jobs", R"({"jobs": []})", false},
      {"a text", R"("text")", false},
      {"an empty body", "", false},
      {"an object with other keys", R"({"configs": [{"key":"mobileApp_companyCode","value":"ACME"}]})", false},
      {"jobs with other keys", R"([{"name":"mobileApp_companyCode","val":"ACME"}])", false},
      {"a job among things that are not jobs", R"([{"key":"mobileApp_companyCode","value":"ACME"}, 7])", false},
      {"a job whose key is no text", R"([{"key":["mobileApp_companyCode"],"value":"ACME"}])", false},
      {"an empty list", "[]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts with no request queued, so that the scripted answer goes to this row's own
    // request.
    ASSERT_TRUE(runMainUntil([&] { return !agent_->configRequestQueued(); }));
    server_->script(mdm::kConfigurationPath, {200, c.body});
    Outcome config;
    agent_->configCheckinWithCompletion(config.completion());
    ASSERT_TRUE(runMainUntil([&] { return config.done.load(); }));
    EXPECT_EQ(config.result.success, c.jobList);
    // The status is 200 for refused answers too: the exchange worked, only its content was not
    // understood.
    EXPECT_EQ(config.result.statusCode(), 200);
    if (c.jobList) {
      EXPECT_FALSE(config.result.error.has_value());
      continue;
    }
    // Recording the failure and going on keeps the remaining rows running, and avoids reading an
    // error that is not there.
    if (!config.result.error) {
      ADD_FAILURE() << "no error";
      continue;
    }
    EXPECT_EQ(config.result.error->domain, "com.okt.OKTVexa");
    EXPECT_EQ(config.result.error->code, kVexaErrorConfigAnswer);
    EXPECT_EQ(config.result.error->text, "The management server's configuration answer is not a job list.");
  }
  // Only the job list was handed on, once; the answers not understood left it as the last one.
  std::lock_guard lock(*handedMutex);
  // The size is asserted before front(), which is undefined on an empty vector.
  ASSERT_EQ(handedJobs->size(), 1u);
  EXPECT_EQ(handedJobs->front(), list);
  EXPECT_EQ(agent_->configResponse(), list);
}

// A configuration request that fails on its way ends the check-in state too, so that a
// check-in that went astray no longer holds later ones back.
TEST_F(AgentTest, AConfigurationTransportErrorEndsTheCheckingInState) {
  // The check-in waits for a location fix (on the clock), checking in all the while.
  agent_->setLocationEnabled(true);
  // The check-in is started on the agent itself, because the fixture's checkIn returns only once
  // there is a result and this one has to stay unfinished.
  agent_->setAllowCheckIn(true);
  Outcome checkin;
  agent_->checkInWithCompletionBlock(checkin.completion());
  // One sleeping operation means the check-in has reached its wait. The clock stands still, so it
  // stays there until the end of the test.
  ASSERT_TRUE(runMainUntil([&] { return agent_->sleepingOperations() == 1; }));
  ASSERT_TRUE(agent_->isCheckingIn());

  // The last value drops the connection, so the valid empty list in front of it never counts as an
  // answer.
  server_->script(mdm::kConfigurationPath, {200, "[]", "application/json", {}, true});
  Outcome config;
  agent_->configCheckinWithCompletion(config.completion());
  ASSERT_TRUE(runMainUntil([&] { return config.done.load(); }));
  EXPECT_FALSE(config.result.success);
  EXPECT_TRUE(config.result.error);
  // The state has ended although the check-in is still waiting, so the configuration error must
  // have ended it.
  EXPECT_FALSE(agent_->isCheckingIn());
  EXPECT_TRUE(runMainUntil([&] { return recorder_->saw("Unable to check config"); }));
  // Advancing the clock lets the waiting check-in finish before the test ends.
  ASSERT_TRUE(advanceUntil([&] { return checkin.done.load(); }, std::chrono::seconds(5)));
}

// The check-in interval has a floor of 600 seconds, so 10 becomes 600; the configuration interval
// keeps its 10.
TEST_F(AgentTest, IntervalsAreStoredAsTextWithTheirDefaultsAndMinimum) {
  auto& d = foundation::UserDefaults::standard();
  agent_->setCheckInInterval(10);
  EXPECT_EQ(d.stringForKey("checkInInterval"), "600");
  agent_->setConfigCheckInInterval(10);
  EXPECT_EQ(d.stringForKey("configCheckInInterval"), "10");
  // Zero, negative and empty texts all count as no interval. Reading one gives the default and
  // also writes it back to the settings.
  for (const char* stored : {"0", "-5", ""}) {
    SCOPED_TRACE(stored);
    EXPECT_TRUE(d.setString("checkInInterval", stored).inForce());
    EXPECT_EQ(agent_->getCheckInInterval(), 28800);
    EXPECT_EQ(d.stringForKey("checkInInterval"), "28800");
  }
  ASSERT_TRUE(runMainUntil([&] { return agent_->timeIntervalConfigCheckin() == 10; }));
}

TEST_F(AgentTest, ACheckInTimeInTheFutureDoesNotHoldCheckInsBack) {
  // The stored time lies 48 hours ahead, so the elapsed time is -172800 seconds. Compared plainly
  // with an interval of 28800, it would block check-ins for more than two days.
  UICKeyChainStore::sharedStore().setString(
      VexaHelper::systemDateString(clock_->wallNow() + std::chrono::hours(48)), std::string("OKTVEXA_LAST_CHECK_IN_TIME"));
  EXPECT_TRUE(agent_->shouldCheckIn());
}

TEST_F(AgentTest, NoCheckInOnASimulatorUnlessInTestMode) {
  // Test mode has to be off, since it would let a simulator check in.
  agent_->setTestMode(false);
  system_info::setPhoneFactsOverride(system_info::PhoneFacts{"dev", "iPhone Simulator", "iOS", "17", "x86_64"});
  auto r = checkIn();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(server_->count(), 0u);
  ASSERT_TRUE(runMainUntil([&] { return recorder_->saw("Looks like we are running on simulator. We don't check in."); }));
}

// On this machine, as it is: the check-in goes out (the machine is no simulator) and the
// phone's entry names the machine by its own product name and uname's machine type.
TEST_F(AgentTest, ThisMachineChecksInUnderItsOwnName) {
  // Clearing the override makes the agent read the facts of the real machine.
  system_info::setPhoneFactsOverride(std::nullopt);
  agent_->setTestMode(false);
  // This replaces the phone plug-ins with a single one, so a device type given by a plug-in can
  // only be its own.
  agent_->setPhonePlugins({std::make_shared<VexaMobileDevice>([] { return 0; }, locator_.get())});
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  std::string product;
  // If the file cannot be opened, product stays empty and the expected name falls back to a form
  // such as "Linux (x86_64)".
  std::getline(std::ifstream("/sys/class/dmi/id/product_name"), product);
  const std::string expected = product.empty() ? std::string("Linux (") + u.machine + ")"
                                               : product + " (" + u.machine + ")";

  EXPECT_TRUE(checkIn().success);
  ASSERT_EQ(server_->service("check_in").size(), 1u);
  const json body = *server_->service("check_in")[0].json;
  ASSERT_FALSE(body["payload"].empty());
  EXPECT_EQ(body["payload"][0]["deviceSubType"], expected);
  // The whole body is lowered first, so the word is found in any spelling.
  EXPECT_EQ(lowerCased(body.dump()).find("simulator"), std::string::npos);
}

// A paused agent refuses with the same code as the interval does.
TEST_F(AgentTest, APausedAgentRefusesCheckIns) {
  agent_->pause();
  auto r = checkIn();
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->code, -1004);
  agent_->resume();
  // The test makes no further call, so this request comes from resume itself.
  ASSERT_TRUE(server_->waitFor(mdm::kCheckInPath, 1));
}

TEST_F(AgentTest, AServerWhoseCertificateIsNotFromTheTrustedAuthorityIsRefused) {
  mdm::CertificateFiles other;
  // The second set of certificates has its own directory and authority, apart from those the
  // server uses.
  ASSERT_TRUE(mdm::makeCertificates(testHome() / "other", "other", &other));
  // The address stays the same and only the trusted authority changes, so trust alone explains the
  // failure.
  VexaNetworkAction::setServer(server_->origin(), other.caCert.string());
  auto r = checkIn();
  EXPECT_FALSE(r.success);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->domain, "NSURLErrorDomain");
  // The connection fails before a request is sent, so the server counts none.
  EXPECT_EQ(server_->count(), 0u);
  ASSERT_TRUE(runMainUntil([&] { return recorder_->saw("Unable to check in"); }));
}

}  // namespace
}  // namespace kestra::agenttest

namespace kestra::agenttest {
namespace {

TEST_F(AgentTest, WithLocationOnTheCheckInWaitsFiveSecondsForAFix) {
  agent_->setLocationEnabled(true);
  agent_->setAllowCheckIn(true);
  Outcome outcome;
  agent_->checkInWithCompletionBlock(outcome.completion());
  // A fix can only be delivered once the agent has asked for one.
  ASSERT_TRUE(runMainUntil([&] { return provider_->pendingRequests() == 1; }));
  LocationFix fix;
  fix.latitude = 40.4168;
  fix.longitude = -3.7038;
  provider_->deliver(fix);
  ASSERT_TRUE(runMainUntil([&] { return server_->service("device_gps").size() == 1; }));
  // The fix has gone out in a request of its own, yet the check-in still waits for its full five
  // seconds.
  EXPECT_EQ(server_->service("check_in").size(), 0u);
  ASSERT_TRUE(advanceUntil([&] { return recorder_->saw("Reading configuration"); }, std::chrono::seconds(5)));
  ASSERT_TRUE(runMainUntil([&] { return outcome.done.load(); }));
  EXPECT_TRUE(outcome.result.success);
  EXPECT_EQ(server_->service("check_in").size(), 1u);
}

}  // namespace
}  // namespace kestra::agenttest
