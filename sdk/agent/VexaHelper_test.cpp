// The agent's small services, the receipt record and the location service.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/DateFormat.h"
#include "platform/foundation/MainQueue.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "sdk/agent/VexaHelper.h"
#include "sdk/agent/VexaTransactionReceipt.h"

namespace kestra::agenttest {
namespace {

TEST(VexaHelper, Base36) {
  EXPECT_EQ(VexaAppSettings::base36(0), "0");
  EXPECT_EQ(VexaAppSettings::base36(35), "Z");
  EXPECT_EQ(VexaAppSettings::base36(36), "10");
  // The largest input needs 13 digits; the conversion only divides, so nothing overflows on the
  // way.
  EXPECT_EQ(VexaAppSettings::base36(INT64_MAX), "1Y2P0IJ32E8E7");
}

TEST(VexaHelper, DaysCountCalendarDaysAndNamesMatchLoosely) {
  const auto late = *foundation::parseDate("2026-03-01 23:59", "yyyy-MM-dd HH:mm");
  const auto early = *foundation::parseDate("2026-03-02 00:01", "yyyy-MM-dd HH:mm");
  // Two minutes apart but across midnight makes one day, while the 23 hours of the next check stay
  // within 2 March and make none.
  EXPECT_EQ(VexaHelper::daysBetweenOlderDate(late, early), 1);
  EXPECT_EQ(VexaHelper::daysBetweenOlderDate(early, early + std::chrono::hours(23)), 0);
  // Spaces and case vanish on both sides: "ab c" becomes "abc", which occurs in "xabcx".
  EXPECT_TRUE(VexaHelper::string("XABCX", "ab c"));
  EXPECT_TRUE(VexaHelper::string("Pellan Pro 7", "pellanpro"));
  EXPECT_FALSE(VexaHelper::string("Pellan Tab", "pellanpro"));
  EXPECT_EQ(VexaHelper::getDeviceNameFromRawName("PellanPro"), "PELLAN PRO");
  // This model matches anywhere inside the name, whereas "PellanPro" had to match as a whole. A
  // name that fits no row, as the next one, is only put in upper case.
  EXPECT_EQ(VexaHelper::getDeviceNameFromRawName("My Toravel 2"), "TORAVEL");
  EXPECT_EQ(VexaHelper::getDeviceNameFromRawName("widget x"), "WIDGET X");
}

TEST(VexaHelper, DateForms) {
  const auto t = *foundation::parseDate("2026-12-10 15:04", "yyyy-MM-dd HH:mm");
  const std::string stored = VexaHelper::systemDateString(t);
  // Equality holds because the time is a whole minute; seconds would be lost in the stored form.
  EXPECT_EQ(VexaHelper::systemDate(stored), t);
  // Only the first 19 characters are compared, because the offset at the end depends on the time
  // zone of the machine.
  EXPECT_EQ(VexaHelper::ISODateTimeStringFromDate(t).substr(0, 19), "2026-12-10T15:04:00");
  EXPECT_TRUE(VexaHelper::ISODateFromDateTimeString("2026-12-10T15:04:00+0000").has_value());
  EXPECT_FALSE(VexaHelper::ISODateFromDateTimeString("yesterday").has_value());
  EXPECT_EQ(VexaSecret::encodeSecret(std::string("secret")), "c2VjcmV0");
  EXPECT_EQ(VexaSecret::decodeSecret(std::string("c2VjcmV0")), "secret");
  // The exclamation mark is not in the base64 alphabet, so decoding gives nothing instead of
  // partial text.
  EXPECT_FALSE(VexaSecret::decodeSecret(std::string("!!!")).has_value());
  EXPECT_FALSE(VexaSecret::encodeSecret(std::nullopt).has_value());
}

// The receipt has a fixed shape: a field without a value is sent as empty text and never left out,
// so the count stays at 14 whatever is filled in.
TEST(VexaTransactionReceipt, FourteenFieldsAndAbsentOnesAsEmptyText) {
  VexaTransactionReceipt r;
  auto fresh = r.getTransactionReceipt();
  ASSERT_EQ(fresh.size(), 14u);
  // Sorted keys would put "aidName" before "merchantName", so this also shows that the receipt
  // keeps an order of its own.
  EXPECT_EQ(fresh.begin().key(), "merchantName");
  for (const auto& [k, v] : fresh.items()) EXPECT_EQ(v, "") << k;
  r.cardBrand = std::nullopt;
  r.aidName = "VISA CREDIT";
  auto filled = r.getTransactionReceipt();
  EXPECT_EQ(filled.size(), 14u);
  EXPECT_EQ(filled["cardBrand"], "");
  EXPECT_EQ(filled["aidName"], "VISA CREDIT");
}

class LocatorTest : public ::testing::Test {
 protected:
  // Stored settings and the saved location outlive a single test, so each one starts from wiped
  // stores with location switched on.
  void SetUp() override {
    wipeStores();
    EXPECT_TRUE(foundation::UserDefaults::standard().setBool("locationEnabled", true).inForce());
  }
  std::shared_ptr<system_info::SimulatedLocationProvider> provider =
      std::make_shared<system_info::SimulatedLocationProvider>();
};

// Follows a request through its whole life: a second call while one is in flight is swallowed, a
// fix ends the request and is saved, and a failure ends it as well, so that the next call reaches
// the provider.
TEST_F(LocatorTest, OneRequestAtATimeAndTheFixIsSaved) {
  VexaLocator locator(provider);
  locator.requestNewLocation();
  locator.requestNewLocation();
  // Waits for at least one request and then checks for exactly one, so that a second request would
  // fail the test instead of ending the wait.
  ASSERT_TRUE(runMainUntil([&] { return provider->requestCount() >= 1; }));
  EXPECT_EQ(provider->requestCount(), 1u);
  EXPECT_TRUE(locator.isRequestingLocation());
  LocationFix fix;
  fix.latitude = 48.85;
  fix.longitude = 2.35;
  fix.altitude = 35;
  provider->deliver(fix);
  ASSERT_TRUE(runMainUntil([&] { return !locator.isRequestingLocation(); }));
  EXPECT_EQ(locator.lastLatitude(), 48.85);
  EXPECT_EQ(locator.locationMethod(), "GPS");
  const auto saved = foundation::UserDefaults::standard().objectForKey("OKTVEXA_SAVED_LOCATION");
  // The stored record spells this key "latitute", and readers have to use the same spelling. The
  // number is kept as text with six decimals.
  EXPECT_EQ(saved["latitute"], "48.850000");
  EXPECT_EQ(saved["method"], "GPS");
  // After a failure the next request goes out.
  locator.requestNewLocation();
  provider->fail();
  // The flag alone would not show that the second request ever reached the provider, so the count
  // is part of the condition.
  ASSERT_TRUE(runMainUntil([&] { return !locator.isRequestingLocation() && provider->requestCount() == 2; }));
  locator.requestNewLocation();
  ASSERT_TRUE(runMainUntil([&] { return provider->requestCount() == 3; }));
}

// With the setting off the provider is not asked at all, yet a placeholder at latitude 0 is still
// saved. The method "Unknown" is what tells it from a real fix at that place.
TEST_F(LocatorTest, WithLocationOffThePlaceholderIsUnknownAtZero) {
  EXPECT_TRUE(foundation::UserDefaults::standard().setBool("locationEnabled", false).inForce());
  VexaLocator locator(provider);
  locator.requestNewLocation();
  // Lets queued work run first; otherwise a request still waiting in the main queue would escape
  // the zero check.
  drainMain();
  EXPECT_EQ(provider->requestCount(), 0u);
  const LocationFix fix = locator.location();
  EXPECT_EQ(fix.latitude, 0);
  EXPECT_EQ(locator.locationMethod(), "Unknown");
  EXPECT_EQ(foundation::UserDefaults::standard().objectForKey("OKTVEXA_SAVED_LOCATION")["method"], "Unknown");
}

// A location service that has to be asked first whether it answers, as GeoClue over D-Bus
// (which may take seconds): notes whether the main thread ever asked while no answer was kept.
class FirstAskedProvider : public system_info::LocationProvider {
 public:
  bool locationServicesEnabled() override {
    std::lock_guard lock(mutex_);
    // Only a question put before any answer is known is noted, since that is the one that could
    // block. Once set, the mark stays set.
    if (!known_) askedOnMain_ = askedOnMain_ || foundation::MainQueue::isMainThread();
    known_ = true;
    return true;
  }
  bool servicesKnown() override {
    std::lock_guard lock(mutex_);
    return known_;
  }
  system_info::LocationAuthorization authorizationStatus() override { return system_info::LocationAuthorization::Always; }
  // Drops the completion, so a request never ends here and the locator must still report it as in
  // flight.
  void requestLocation(Completion) override {
    std::lock_guard lock(mutex_);
    ++requests_;
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool askedOnMain() {
    std::lock_guard lock(mutex_);
    return askedOnMain_;
  }

 private:
  std::mutex mutex_;
  bool known_ = false, askedOnMain_ = false;
  int requests_ = 0;
};

// Both ways into the locator have to learn the service's state off the main thread and then go on
// to make the request.
TEST_F(LocatorTest, TheMainThreadNeverWaitsToLearnWhetherTheServiceAnswers) {
  for (const bool monitoring : {true, false}) {
    SCOPED_TRACE(monitoring ? "start of monitoring" : "a new location asked for");
    // Each round needs a fresh provider, because the answer stays known after the first question
    // and the second round would then prove nothing.
    auto p = std::make_shared<FirstAskedProvider>();
    VexaLocator locator(p);
    if (monitoring)
      locator.startMonitoringLocation();
    else
      locator.requestNewLocation();
    ASSERT_TRUE(runMainUntil([&] { return p->requests() == 1; }));
    EXPECT_FALSE(p->askedOnMain());
    EXPECT_TRUE(locator.isRequestingLocation());
  }
}

// A provider of the caller's that throws from one of its calls, the first time that call is
// made, and otherwise answers at once (location on, always authorized); it keeps each
// request's completion until `deliver`.
class ThrowingProvider final : public system_info::LocationProvider {
 public:
  // The same call counts as two steps, told apart by the thread it arrives on, so a row can make
  // it throw on one thread and succeed on the other.
  enum class Step { kServicesOnItsThread, kServicesOnMain, kAuthorization, kRequest };
  ThrowingProvider(Step step, std::function<void()> thrower) : step_(step), thrower_(std::move(thrower)) {}

  bool locationServicesEnabled() override {
    // Throws before the answer is marked as known, so a failed question leaves servicesKnown
    // unchanged.
    throwOnce(foundation::MainQueue::isMainThread() ? Step::kServicesOnMain : Step::kServicesOnItsThread);
    std::lock_guard lock(mutex_);
    known_ = true;
    return true;
  }
  // Only the provider that throws on its own thread has to be asked first.
  bool servicesKnown() override {
    std::lock_guard lock(mutex_);
    // For the other steps the answer counts as known from the start, which lets the locator ask on
    // the main thread, where those rows need it.
    return known_ || step_ != Step::kServicesOnItsThread;
  }
  system_info::LocationAuthorization authorizationStatus() override {
    throwOnce(Step::kAuthorization);
    return system_info::LocationAuthorization::Always;
  }
  void requestLocation(Completion completion) override {
    // Comes before the count and the stored completion, so a request that throws leaves no trace
    // in either.
    throwOnce(Step::kRequest);
    std::lock_guard lock(mutex_);
    ++requests_;
    pending_.push_back(std::move(completion));
  }

  size_t requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void deliver(const LocationFix& fix) {
    std::vector<Completion> waiting;
    {
      std::lock_guard lock(mutex_);
      // Empties the list under the lock, so each completion is delivered once. Those run later
      // from the main queue, and the caller has to pump it before it sees any effect.
      waiting.swap(pending_);
    }
    for (auto& c : waiting) foundation::MainQueue::post([c, fix] { c(fix, {}); });
  }

 private:
  void throwOnce(Step at) {
    {
      std::lock_guard lock(mutex_);
      if (at != step_ || thrown_) return;
      // Marked before throwing, since nothing after the throw would run; each later call at this
      // step then succeeds.
      thrown_ = true;
    }
    thrower_();
  }

  // The step and the thrower never change after construction, so the thrower can be called without
  // the mutex.
  const Step step_;
  const std::function<void()> thrower_;
  std::mutex mutex_;
  bool thrown_ = false, known_ = false;
  size_t requests_ = 0;
  std::vector<Completion> pending_;
};

// A provider that throws (a standard exception, an int) from any of its calls ends that step
// of the request as its failure, named by the type in the log: nothing escapes (the thread
// that asks whether location is on does not end the program), the request in flight ends, and
// the next request goes out and brings its fix.
TEST_F(LocatorTest, AProviderThatThrowsFailsThatStepAndTheNextRequestGoesOut) {
  using Step = ThrowingProvider::Step;
  struct Row {
    const char* name;
    Step step;
    // The call's name as the log line is expected to give it.
    const char* call;
  };
  const Row rows[] = {{"asked whether location is on, on a thread of its own", Step::kServicesOnItsThread,
                       "locationServicesEnabled"},
                      {"asked whether location is on, on the main thread", Step::kServicesOnMain,
                       "locationServicesEnabled"},
                      {"asked for its authorization", Step::kAuthorization, "authorizationStatus"},
                      {"asked for a fix", Step::kRequest, "requestLocation"}};
  struct Thrown {
    const char* type;
    std::function<void()> thrower;
  };
  // An int is not a std::exception, so this row passes only if the locator also catches types
  // outside that hierarchy.
  const Thrown thrown[] = {{"std::runtime_error", [] { throw std::runtime_error("provider"); }},
                           {"int", [] { throw 42; }}};
  for (const auto& row : rows) {
    for (const auto& t : thrown) {
      SCOPED_TRACE(std::string(row.name) + ", throwing " + t.type);
      devices::LogCapture log;
      auto p = std::make_shared<ThrowingProvider>(row.step, t.thrower);
      VexaLocator locator(p);
      locator.requestNewLocation();
      // On its own thread the throw only spares the main thread a wait: the request goes
      // out, asked again there.
      if (row.step == Step::kServicesOnItsThread) {
        ASSERT_TRUE(runMainUntil([&] { return p->requests() == 1; }));
      }
      drainMain();
      EXPECT_TRUE(log.has(std::string("VexaLocator: ") + row.call + " failed by an exception (" + t.type + ")"));
      // Only the row that throws on its own thread has a request out by now, as the question was
      // repeated on the main thread. In the others the exception ended the request before it was
      // counted.
      EXPECT_EQ(p->requests(), row.step == Step::kServicesOnItsThread ? 1u : 0u);
      LocationFix first;
      first.latitude = 10;
      // Ends the one request that is out. In the other rows no completion is waiting, so this does
      // nothing and the failure itself must have cleared the flag.
      p->deliver(first);
      ASSERT_TRUE(runMainUntil([&] { return !locator.isRequestingLocation(); }));

      // The count so far depends on the row, 0 or 1, so the next request is measured against it.
      const size_t before = p->requests();
      locator.requestNewLocation();
      ASSERT_TRUE(runMainUntil([&] { return p->requests() == before + 1; }));
      EXPECT_TRUE(locator.isRequestingLocation());
      LocationFix next;
      next.latitude = 52.5;
      p->deliver(next);
      ASSERT_TRUE(runMainUntil([&] { return !locator.isRequestingLocation(); }));
      // The first fix had latitude 10, so 52.5 can only come from the second request.
      EXPECT_EQ(locator.lastLatitude(), 52.5);
    }
  }
}

TEST_F(LocatorTest, NoRequestWithoutPermission) {
  struct Case {
    const char* name;
    bool usage;
    bool services;
    system_info::LocationAuthorization status;
    system_info::LocationAuthorization answer;
  };
  using A = system_info::LocationAuthorization;
  // Each row breaks a single condition and leaves the others favourable. In the "denied" row the
  // prepared answer would be Always, so asking the user again after a refusal would let a request
  // through and fail the test.
  const Case cases[] = {{"no usage text", false, true, A::Always, A::Always},
                        {"services off", true, false, A::Always, A::Always},
                        {"denied", true, true, A::Denied, A::Always},
                        {"user says no", true, true, A::NotDetermined, A::Denied}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_shared<system_info::SimulatedLocationProvider>();
    p->setServicesEnabled(c.services);
    p->setAuthorization(c.status);
    p->setAuthorizationAnswer(c.answer);
    // The identity is shared by the whole process, so the usage flag is put back at the end of
    // each round; left false, it would also stop requests in later tests.
    auto bundle = VexaAppSettings::bundleInfo();
    bundle.hasLocationUsageDescription = c.usage;
    VexaAppSettings::setBundleInfo(bundle);
    VexaLocator locator(p);
    locator.startMonitoringLocation();
    drainMain();
    EXPECT_EQ(p->requestCount(), 0u);
    bundle.hasLocationUsageDescription = true;
    VexaAppSettings::setBundleInfo(bundle);
  }
}

}  // namespace
}  // namespace kestra::agenttest

namespace kestra::agenttest {
namespace {

TEST(VexaAnswers, CheckInAndConfigurationAnswersAreReadAsTheServerMeantThem) {
  struct Case {
    const char* body;
    bool accepted;
    const char* detail;
  };
  // The rows fix the order of the checks. Text that is not JSON is reported with the response
  // code, and JSON without a "message" as an unknown response. A message that is null or a number
  // passes, and text is refused for "Error" with a capital, not for "error".
  const Case cases[] = {{R"({"message":"Success"})", true, ""},
                        {R"({"message":null})", true, ""},
                        {R"({"message":"Fatal Error"})", false, "Fatal Error"},
                        {R"({"message":"error, lower case"})", true, ""},
                        {R"({"message":12})", true, ""},
                        {R"({})", false, "Unknown response"},
                        {R"("Success")", false, "Unknown response"},
                        {"<html>", false, "Response code: 200"},
                        {"", false, "Response code: 200"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto a = readCheckInAnswer(c.body, 200);
    EXPECT_EQ(a.accepted, c.accepted);
    EXPECT_EQ(a.detail, c.detail);
  }
  // A message nested past any answer's need is not read at all (writing it out as text would
  // recurse that deep): the answer is as unreadable as a page of HTML.
  const std::string deepMessage = R"({"message":)" + std::string(150000, '[') + std::string(150000, ']') + "}";
  const auto deepCheckIn = readCheckInAnswer(deepMessage, 200);
  EXPECT_FALSE(deepCheckIn.accepted);
  EXPECT_EQ(deepCheckIn.detail, "Response code: 200");
  // Sixty levels are still read, so the depth limit lies somewhere between this and the 150000
  // above.
  const std::string shallowMessage = R"({"message":)" + std::string(60, '[') + std::string(60, ']') + "}";
  EXPECT_TRUE(readCheckInAnswer(shallowMessage, 200).accepted);
  // The answer must be a list of jobs; a single job object outside a list is refused just like
  // text that is not JSON.
  EXPECT_TRUE(readConfigAnswer(R"([{"key":"a_b","value":1}])").has_value());
  EXPECT_FALSE(readConfigAnswer(R"({"key":"a_b"})").has_value());
  EXPECT_FALSE(readConfigAnswer("not json").has_value());
  // Nested past any job list: refused (logging and writing it out would recurse that deep).
  const std::string deep = R"([{"key":"a_b","value":)" + std::string(100000, '[') + std::string(100000, ']') + "}]";
  EXPECT_FALSE(readConfigAnswer(deep).has_value());
}

// Reads more leniently than the check-in answer: a missing, null or unreadable message counts as
// acceptance, and only a text without "Success" refuses the tag.
TEST(VexaAnswers, ADeviceTagIsRefusedOnlyByAMessageWithoutSuccess) {
  struct Case {
    std::string body;
    bool accepted;
    const char* reason;
  };
  // An empty message refuses the tag with an empty reason, so callers must look at `accepted` and
  // cannot infer the outcome from the reason.
  const Case cases[] = {{R"({"message":"Success"})", true, ""},
                        {R"({"message":"Tag Success"})", true, ""},
                        {R"({"message":"Unknown owner"})", false, "Unknown owner"},
                        {R"({"message":""})", false, ""},
                        {R"({"message":null})", true, ""},
                        {R"({"message":["Unknown owner"]})", true, ""},
                        {R"({})", true, ""},
                        {"not json", true, ""},
                        {R"({"message":)" + std::string(150000, '{') + "}", true, ""},
                        {std::string(150000, '[') + std::string(150000, ']'), true, ""}};
  for (const auto& c : cases) {
    // Keeps the trace short, as two of the bodies hold 150000 brackets or more.
    SCOPED_TRACE(c.body.substr(0, 40));
    const auto a = readDeviceTagAnswer(c.body);
    EXPECT_EQ(a.accepted, c.accepted);
    EXPECT_EQ(a.reason, c.reason);
  }
}

TEST(GeoClue, LocationPropertiesAreReadOrRefused) {
  // The altitude is the lowest finite double, and the fix must be accepted all the same.
  auto fix = system_info::parseGeoClueLocation(
      "({'Latitude': <51.5>, 'Longitude': <-0.125>, 'Accuracy': <20.0>, 'Altitude': <-1.7976931348623157e+308>},)");
  ASSERT_TRUE(fix.has_value());
  EXPECT_EQ(fix->latitude, 51.5);
  EXPECT_EQ(fix->longitude, -0.125);
  // Refused are empty text, a latitude beyond 90, one that is not a number and one that is
  // missing. NaN needs its own row because every ordered comparison with it is false, so a test
  // for "greater than 90" alone would let it pass.
  for (const char* bad : {"", "({'Latitude': <91.0>, 'Longitude': <0.0>},)", "({'Latitude': <nan>, 'Longitude': <1>},)",
                          "({'Longitude': <1.0>},)"})
    EXPECT_FALSE(system_info::parseGeoClueLocation(bad).has_value()) << bad;
}

}  // namespace
}  // namespace kestra::agenttest
