/*
 * These tests drive a facade that presents a device API and a charging case to the application as
 * one device. Each test moves the connection state of one side or both, then calls the facade or
 * raises a device event, and reads the outcome from return values and from recorded calls. Three
 * call logs matter: what the application's delegates heard, what the device drivers were asked,
 * and what the case was asked. Because those logs keep growing, several tests clear one just
 * before the step they measure. Routing depends on the connection state at the moment of the call,
 * so a side has to be connected first.
 */
#include "sdk/device/OKTKXDevices.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"

namespace kestra::testing {
namespace {
namespace case_facade_test {

// The member order matters: the facade is built from the case declared above it, so swapping the
// two would hand it an uninitialised pointer. The device API, its driver log and sleeveState come
// from the base fixture.
struct FacadeFixture : ApiFixture {
  std::shared_ptr<FakeCase> chargingCase = std::make_shared<FakeCase>();
  std::shared_ptr<OKTKXDevices> facade =
      OKTKXDevices::create(api, chargingCase, std::make_shared<KXDeviceAgentStandIn>());
  // One log is shared by the fixture's application delegates, so a line count covers them
  // together; the tag at the start of each line tells them apart.
  std::shared_ptr<CallLog> app = std::make_shared<CallLog>();

  // The selectors list which delegate methods this delegate claims to implement, which decides the
  // forms of an event it receives. The caller must keep the returned pointer: the facade's table
  // holds delegates weakly, so a dropped result means a delegate that is never called.
  std::shared_ptr<RecordingDelegate> appDelegate(std::string tag, std::vector<std::string_view> selectors) {
    auto d = std::make_shared<RecordingDelegate>(app, std::move(tag), std::move(selectors));
    facade->addDelegate(d);
    return d;
  }
};

TEST(OKTKXDevicesConnection, CaseAloneIsWhatTheApplicationSees) {
  FacadeFixture f;
  auto a = f.appDelegate("app", {kxsel::connectionState});
  f.chargingCase->move(2);
  EXPECT_EQ(f.app->lines(), std::vector<std::string>{"app:connectionState:2"});
  EXPECT_EQ(f.facade->oktActiveDevice(), OKTKXDevices::kActiveChargingCase);
  EXPECT_EQ(f.facade->connstate(), 2);
  EXPECT_EQ(f.facade->deviceType(), 100);
  EXPECT_EQ(f.facade->connectionType(), 0);
  EXPECT_EQ(f.facade->deviceName(), "Case One");
  // With "1.0.14" the number fits 1 * 10000 + 14, the middle part being 0 and adding nothing.
  EXPECT_EQ(f.facade->firmwareRevisionNumber(), 10014);  // "1.0.14"
  // A device API change to 0 is not the application's while the case alone is active.
  f.facade->connectionState(0);
  // The one line is still the 2 from the case's own connect, so the 0 was swallowed.
  EXPECT_EQ(f.app->lines().size(), 1u);
}

// Walks through sleeve, sleeve plus case, sleeve again and nothing, checking at each stage which
// side answers and what the application is told.
TEST(OKTKXDevicesConnection, CaseComingAndGoingBesideTheSleeve) {
  FacadeFixture f;
  auto a = f.appDelegate("app", {kxsel::connectionState});
  f.sleeveState(2);  // the device API announces 2, the facade passes it on
  EXPECT_EQ(f.facade->oktActiveDevice(), OKTKXDevices::kActiveDeviceAPI);
  EXPECT_EQ(f.facade->deviceType(), 0);
  f.chargingCase->move(2);
  // With both connected neither side is named as the active one, yet the facade's device type is
  // already the case's 100.
  EXPECT_EQ(f.facade->oktActiveDevice(), OKTKXDevices::kActiveNone);
  EXPECT_EQ(f.facade->deviceType(), 100);
  f.chargingCase->move(0);  // the case leaves: nothing for the application
  // The first 2 comes from the sleeve and the second from the case joining it. The departure adds
  // no third line, since the application still has a connected device. The extra parentheses keep
  // the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(f.app->lines(), (std::vector<std::string>{"app:connectionState:2", "app:connectionState:2"}));
  EXPECT_EQ(f.facade->oktActiveDevice(), OKTKXDevices::kActiveDeviceAPI);
  EXPECT_EQ(f.facade->deviceName(), "sleeve");
  EXPECT_EQ(f.facade->connstate(), 2);
  f.sleeveState(0);
  EXPECT_EQ(f.app->lines().back(), "app:connectionState:0");
  // With both sides gone the name is absent, not an empty string.
  EXPECT_EQ(f.facade->deviceName(), std::nullopt);
}

// What the facade says through the SDK's log hook: its delegate table after each change,
// and the table and each delegate's call on a device API connection change.
TEST(OKTKXDevicesConnection, LogsItsDelegateTableAndConnectionCalls) {
  ::devices::LogCapture log;
  FacadeFixture f;
  auto a = f.appDelegate("app", {kxsel::connectionState});
  // The expected table is the description of one delegate in parentheses. It is built from the
  // interface pointer, so the text must be made from that pointer type to match.
  const std::string table = "(" + KXUNISDKGlobals::describe(static_cast<KXDeviceDelegate*>(a.get())) + ")";
  EXPECT_TRUE(log.has("<OKTKXDevices> Delegates: " + table));
  f.sleeveState(2);
  // Comparing the list of missing texts with an empty list makes a failure print exactly which
  // message was not logged.
  EXPECT_EQ(log.missing({"Framework delegate: " + table, "Delegate connection state", "Delegate Connection state responded"}),
            std::vector<std::string>{});
  f.facade->removeDelegate(a);
  EXPECT_TRUE(log.has("<OKTKXDevices> Delegates: ()"));
}

// Type 100 is handled by the facade itself and is not passed down as a device type of the device
// API.
TEST(OKTKXDevicesConnection, TypeOneHundredStandsForTheCase) {
  FacadeFixture f;
  f.sleeveState(2);
  // This succeeds while just the sleeve is connected, and the device API's active type stays 0.
  // Once the sleeve is gone too, the same call fails with an error.
  EXPECT_TRUE(f.facade->setActiveDeviceType(100));
  EXPECT_EQ(f.api->activeDeviceType(), 0);
  f.sleeveState(0);
  Error e;
  EXPECT_FALSE(f.facade->setActiveDeviceType(100, &e));
  EXPECT_EQ(e.text, "Device is not connected");
  EXPECT_EQ(f.facade->getDeviceConnectionState(100), 0);
  f.chargingCase->move(2);
  EXPECT_EQ(f.facade->getDeviceConnectionState(100), 2);
  // With -1 in place of a type, the case alone being connected is enough for the answer 2.
  EXPECT_EQ(f.facade->getDeviceConnectionState(-1), 2);
  EXPECT_TRUE(f.facade->isPresent(100));
  auto info = f.facade->getConnectedDevicesInfo();
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0]->deviceType, 100);
  EXPECT_EQ(info[0]->serialNumber, "C123");
}

TEST(OKTKXDevicesCaseCalls, ServedByTheCaseWhileItIsConnectedElseByTheDevice) {
  FacadeFixture f;
  // Nothing connected: NO, and the error place is left alone.
  Error untouched("keep", 1, "keep");
  // The error is filled with recognisable values beforehand, so a facade that wrote to it on this
  // path would be noticed.
  EXPECT_FALSE(f.facade->setCharging(true, &untouched));
  EXPECT_EQ(untouched.domain, "keep");
  f.sleeveState(2);
  EXPECT_TRUE(f.facade->setCharging(true));
  // The driver log writes the flag as a number: true appears as 1 here, and false as 0 in the
  // case's line below.
  EXPECT_EQ(f.drivers.log->count("sleeve.setCharging:1"), 1u);
  f.chargingCase->move(2);
  EXPECT_TRUE(f.facade->setCharging(false));
  // On the case, charging the phone is a matter of battery sharing, so the same facade call
  // arrives under a different name.
  EXPECT_EQ(f.chargingCase->log->count("case.enableBatterySharing:0"), 1u);
  // Out-places may be left out.
  EXPECT_TRUE(f.facade->getBatteryCapacity(nullptr, nullptr));
  EXPECT_TRUE(f.facade->getCharging(nullptr));
  EXPECT_TRUE(f.facade->getUSBChargeCurrent(nullptr));
  int capacity = 0;
  float volts = 0;
  EXPECT_TRUE(f.facade->getBatteryCapacity(&capacity, &volts));
  EXPECT_EQ(capacity, 64);
  EXPECT_FLOAT_EQ(volts, 4.1f);
  auto battery = f.facade->getBatteryInfo();
  ASSERT_TRUE(battery);
  EXPECT_EQ(battery->maximumCapacity, 2500);
  EXPECT_EQ(battery->extendedInfo["Serial"], "C123");
  // A current the case does not take is refused rather than rounded to a near one: 700 fails and
  // 1500 succeeds.
  EXPECT_FALSE(f.facade->setUSBChargeCurrent(700));
  EXPECT_TRUE(f.facade->setUSBChargeCurrent(1500));
}

TEST(OKTKXDevicesCaseCalls, LedMasksOnTheCase) {
  struct Case {
    uint32_t mask;
    bool ok;
    std::vector<std::string> calls;
  };
  // The mask bits do not match the colour numbers: bit value 1 lights colour 1, 2 lights colour 0
  // and 4 lights colour 2. Mask 3 first turns the light off and then sends both colours, in that
  // order. Mask 5 is refused before the case is called at all, which the empty call list checks.
  const Case cases[] = {
      {0, true, {"case.turnOffLED"}},
      {1, true, {"case.turnOnLEDColor:1"}},
      {2, true, {"case.turnOnLEDColor:0"}},
      {3, true, {"case.turnOffLED", "case.turnOnLEDColor:1", "case.turnOnLEDColor:0"}},
      {4, true, {"case.turnOnLEDColor:2"}},
      {5, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    // A new fixture for each row starts with an empty case log, so the whole list of calls can be
    // compared, including its order.
    FacadeFixture f;
    // The state is written directly, so this test does not depend on the connection announcement
    // that move makes.
    f.chargingCase->state = 2;
    EXPECT_EQ(f.facade->uiControlLEDsWithBitMask(c.mask), c.ok);
    EXPECT_EQ(f.chargingCase->log->lines(), c.calls);
  }
}

TEST(OKTKXDevicesEvents, BarcodeBytesAlsoReachTextDelegatesAndBothFormsGetBoth) {
  FacadeFixture f;
  auto text = f.appDelegate("text", {kxsel::barcodeData_type});
  auto both = f.appDelegate("both", {kxsel::barcodeData_type, kxsel::barcodeNSData_type});
  // The first byte is split off from the barcode: 'T', 'A', 'B', 'C' reaches the delegates as the
  // data "ABC".
  f.api->kxdev_barcodeData(Bytes{'T', 'A', 'B', 'C'});
  int textCalls = 0, bothText = 0, bothBytes = 0;
  for (const auto& l : f.app->lines()) {
    // Only the start of each line is compared, so whatever follows the data in the line is not
    // checked here.
    if (l.rfind("text:barcodeData:ABC", 0) == 0) ++textCalls;
    if (l.rfind("both:barcodeData:ABC", 0) == 0) ++bothText;
    if (l.rfind("both:barcodeNSData:ABC", 0) == 0) ++bothBytes;
  }
  EXPECT_EQ(textCalls, 1);
  EXPECT_EQ(bothText, 1);
  EXPECT_EQ(bothBytes, 1);
}

TEST(OKTKXDevicesEvents, DelegateTableIsWeakWithoutDuplicatesAndSurvivesAThrowingDelegate) {
  FacadeFixture f;
  auto a = f.appDelegate("A", {kxsel::deviceButtonPressed});
  f.facade->addDelegate(a);
  EXPECT_EQ(f.facade->delegates().size(), 1u);
  auto thrower = f.appDelegate("T", {kxsel::deviceButtonPressed});
  // The throw must stay inside the facade's delivery. If it escaped, the event call below would
  // end the test, and delegates later in the table would miss the event.
  thrower->onCall = [](const std::string&) { throw std::runtime_error("boom"); };
  auto freed = f.appDelegate("F", {kxsel::deviceButtonPressed});
  // This drops the test's reference while the table still has an entry for the delegate. The total
  // of two lines below shows that the dead entry is skipped.
  freed.reset();
  f.api->pellanButtonPressed(3);
  EXPECT_EQ(f.app->count("A:deviceButtonPressed:3"), 1u);
  EXPECT_EQ(f.app->count("T:deviceButtonPressed:3"), 1u);
  EXPECT_EQ(f.app->lines().size(), 2u);
  f.facade->removeDelegate(a);
  f.api->pellanButtonPressed(4);
  EXPECT_EQ(f.app->count("A:deviceButtonPressed:4"), 0u);
}

TEST(OKTKXDevicesEvents, EncryptedCardReachesBothFacadeForms) {
  FacadeFixture f;
  auto seven = f.appDelegate("7", {kxsel::magneticCardEncryptedData_masked_source});
  auto six = f.appDelegate("6", {kxsel::magneticCardEncryptedData_masked});
  // The final 4 is the source, which appears in the seven-argument line and is missing from the
  // six-argument one.
  f.api->kxdev_magneticCardEncryptedData(5, 1, Bytes{0xAB}, std::nullopt, std::nullopt, std::nullopt, 4);
  EXPECT_EQ(f.app->count("7:encrypted7:5:1:AB:4"), 1u);
  EXPECT_EQ(f.app->count("6:encrypted6:5:1:AB"), 1u);
}

TEST(OKTKXDevicesEvents, EncryptedCardReachesADelegateWithOnlyTheShortestForm) {
  // The device API hands the facade only the most specific form; a delegate that implements
  // only the three-argument form still gets the card, and nobody gets a form twice.
  FacadeFixture f;
  auto three = f.appDelegate("3", {kxsel::magneticCardEncryptedData});
  // This delegate implements the longest and the shortest form. It must get just the longest, so
  // the total is two lines, not three.
  auto all = f.appDelegate("all", {kxsel::magneticCardEncryptedData_masked_source, kxsel::magneticCardEncryptedData});
  f.api->kxdev_magneticCardEncryptedData(5, 1, Bytes{0xAB}, std::nullopt, std::nullopt, std::nullopt, 4);
  EXPECT_EQ(f.app->count("3:encrypted3:5:1:AB"), 1u);
  EXPECT_EQ(f.app->count("all:encrypted7:5:1:AB:4"), 1u);
  EXPECT_EQ(f.app->lines().size(), 2u);
}

// ---- Automatic charging ------------------------------------------------------------------------

class FakeBattery final : public KXPhoneBattery {
 public:
  // The fields are public so that a test can change the reading after the facade has taken the
  // battery. The starting level of 0.5 lies between the 20 and 80 limits most of these tests arm
  // with.
  int state = kUnplugged;
  float level = 0.5f;
  int batteryState() override { return state; }
  float batteryLevel() override { return level; }
};

TEST(OKTKXDevicesAutoCharge, LimitsAreCheckedBeforeArming) {
  struct Case {
    int upper, lower;
    bool ok;
  };
  // The rows pin the edges: an upper limit above 100, a lower limit of 0, and a lower limit equal
  // to or above the upper one are refused, while 100/99 is still accepted.
  const Case cases[] = {{101, 50, false}, {50, 0, false}, {40, 60, false}, {50, 50, false}, {100, 99, true},
                        {80, 20, true}};
  // The manual clock keeps the charging timer from running on real time. It is declared before the
  // fixtures so that it outlives them.
  foundation::ScopedManualClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.upper) + "/" + std::to_string(c.lower));
    FacadeFixture f;
    f.facade->setPhoneBattery(std::make_shared<FakeBattery>());
    f.sleeveState(2);
    EXPECT_EQ(f.facade->setAutoChargeWithUpperLimit(c.upper, c.lower), c.ok);
  }
  FacadeFixture f;
  f.facade->setPhoneBattery(std::make_shared<FakeBattery>());
  EXPECT_FALSE(f.facade->setAutoChargeWithUpperLimit(80, 20));  // nothing connected
  f.sleeveState(2);
  ASSERT_TRUE(f.facade->setAutoChargeWithUpperLimit(80, 20));
  // Limits are given in percent but kept as fractions, the same scale the battery level uses: 80
  // becomes 0.8.
  EXPECT_FLOAT_EQ(f.facade->upperChargeLimit(), 0.8f);
  EXPECT_FLOAT_EQ(f.facade->lowerChargeLimit(), 0.2f);
}

TEST(OKTKXDevicesAutoCharge, TheCheckSwitchesChargingByStateAndLevel) {
  struct Case {
    const char* name;
    int state;
    float level;
    const char* call;  // nullptr: no charging call
    bool timerRuns;
  };
  // With limits 80 and 20, 15% starts charging and leaves the timer running, whereas reaching the
  // upper side stops both charging and the timer. An unknown level of -1 is below 0.2 as a number
  // but must not start charging.
  const Case cases[] = {
      {"unplugged at 15%", KXPhoneBattery::kUnplugged, 0.15f, "sleeve.setCharging:1", true},
      {"charging at 85%", KXPhoneBattery::kCharging, 0.85f, "sleeve.setCharging:0", false},
      {"full at 100%", KXPhoneBattery::kFull, 1.0f, "sleeve.setCharging:0", false},
      {"charging at 50%", KXPhoneBattery::kCharging, 0.5f, nullptr, true},
      {"level unknown", KXPhoneBattery::kUnknown, -1.0f, nullptr, true},
  };
  foundation::ScopedManualClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeFixture f;
    auto battery = std::make_shared<FakeBattery>();
    f.facade->setPhoneBattery(battery);
    f.sleeveState(2);
    ASSERT_TRUE(f.facade->setAutoChargeWithUpperLimit(80, 20));
    // The reading changes only after arming, and the driver log is cleared afterwards, so the
    // calls compared below come from the posted notification and not from arming.
    battery->state = c.state;
    battery->level = c.level;
    f.drivers.log->clear();
    foundation::NotificationCenter::defaultCenter().post(kDeviceBatteryLevelDidChangeNotification);
    if (c.call)
      EXPECT_EQ(f.drivers.log->lines(), std::vector<std::string>{c.call});
    else
      EXPECT_TRUE(f.drivers.log->lines().empty());
    auto timer = f.facade->batteryTimer();
    // A timer that is gone and one that exists but is no longer valid both count as stopped.
    EXPECT_EQ(timer && timer->isValid(), c.timerRuns);
  }
}

TEST(OKTKXDevicesAutoCharge, TheTimerRunsTheCheckEveryMinute) {
  foundation::ScopedManualClock clock;
  FacadeFixture f;
  auto battery = std::make_shared<FakeBattery>();
  f.facade->setPhoneBattery(battery);
  f.sleeveState(2);
  ASSERT_TRUE(f.facade->setAutoChargeWithUpperLimit(80, 20));
  battery->level = 0.1f;
  f.drivers.log->clear();
  // Advancing the clock makes the timer due, but the check still needs the main run loop to turn,
  // hence the wait that follows. Its result is ignored because the count below decides the test.
  clock->advance(OKTKXDevices::kBatteryCheckInterval);
  (void)foundation::RunLoop::main().runUntil([&] { return f.drivers.log->count("sleeve.setCharging:1") > 0; },
                                       std::chrono::milliseconds(2000));
  EXPECT_EQ(f.drivers.log->count("sleeve.setCharging:1"), 1u);
}

// ---- A case of the caller's that throws -----------------------------------------------------------

// Every call the facade makes into the case runs behind the door: a case that throws a standard
// exception (whose text quotes card digits) or an int costs the call that met it, is logged by
// the case's call and the exception's type only, and the facade's next call asks the case again.
TEST(OKTKXDevicesCaseDoor, ACaseThatThrowsCostsOnlyTheCallThatMetIt) {
  // The type is the text expected in the log, and raise throws the matching exception. The int
  // covers code that catches only standard exceptions.
  struct Kind {
    const char* name;
    const char* type;
    std::function<void()> raise;
  } kinds[] = {{"a standard exception", "std::runtime_error", [] { throw std::runtime_error("case 4111111111111111"); }},
               {"an int", "int", [] { throw 42; }}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ::devices::LogCapture log;
    FacadeFixture f;
    f.sleeveState(2);
    // A case that cannot tell its state is not connected: the device API's side answers,
    // and a connect still reaches the device API.
    f.chargingCase->fault = [&](std::string_view) { kind.raise(); };
    EXPECT_NO_THROW(f.facade->connect());
    EXPECT_EQ(f.drivers.log->count("tryConnect"), 1u);
    EXPECT_EQ(f.facade->connstate(), 2);
    EXPECT_EQ(f.facade->deviceName(), "sleeve");
    EXPECT_EQ(f.facade->getDeviceConnectionState(100), 0);
    EXPECT_TRUE(log.has(std::string("OKTKXDevices: connState failed by an exception (") + kind.type + ")"))
        << ::testing::PrintToString(log.lines());

    // Connected, the case's own calls that throw fail with the general error; the state
    // they would have set is not half set (no LED lit, no record with empty fields).
    f.chargingCase->fault = nullptr;
    f.chargingCase->move(2);
    // connState is spared on purpose. If it threw as well, the facade would treat the case as not
    // connected and send the calls below to the sleeve, and they would not meet the exception.
    f.chargingCase->fault = [&](std::string_view call) {
      if (call != "connState") kind.raise();
    };
    f.chargingCase->log->clear();
    // The facade calls report failure as false or as a null pointer; each lambda turns that into
    // true, so one loop can check them alike.
    const struct {
      const char* call;
      std::function<bool(Error*)> failed;
    } calls[] = {
        {"getBatteryCapacity", [&](Error* e) { return !f.facade->getBatteryCapacity(nullptr, nullptr, e); }},
        {"getBatteryInfo", [&](Error* e) { return f.facade->getBatteryInfo(e) == nullptr; }},
        {"getCharging", [&](Error* e) { return !f.facade->getCharging(nullptr, e); }},
        {"setCharging", [&](Error* e) { return !f.facade->setCharging(true, e); }},
        {"getUSBChargeCurrent", [&](Error* e) { return !f.facade->getUSBChargeCurrent(nullptr, e); }},
        {"setUSBChargeCurrent", [&](Error* e) { return !f.facade->setUSBChargeCurrent(500, e); }},
        {"uiControlLEDsWithBitMask", [&](Error* e) { return !f.facade->uiControlLEDsWithBitMask(3, e); }},
        {"getConnectedDeviceInfo", [&](Error* e) { return f.facade->getConnectedDeviceInfo(100, e) == nullptr; }},
    };
    for (const auto& c : calls) {
      SCOPED_TRACE(c.call);
      Error e;
      // Starting from false means a call that lets the exception out also fails the check on the
      // result, since the assignment never happens.
      bool failed = false;
      EXPECT_NO_THROW(failed = c.failed(&e));
      EXPECT_TRUE(failed);
      EXPECT_EQ(e.code, kErrorGeneral);
      EXPECT_EQ(e.text, kTextGeneral);
    }
    // These getters have no place for an error, so they fall back to no name and 0. They do not
    // borrow the sleeve's answers, although the sleeve is still connected.
    EXPECT_EQ(f.facade->deviceName(), std::nullopt);
    EXPECT_EQ(f.facade->firmwareRevisionNumber(), 0);
    // Mask 3 begins by turning the light off; that call throws, so the colours after it are not
    // sent.
    EXPECT_EQ(f.chargingCase->log->count("case.turnOnLEDColor:1"), 0u);
    // The exception's message must not reach the log, because it may quote card data; just its
    // type is written.
    for (const auto& l : log.lines()) EXPECT_EQ(l.find("4111"), std::string::npos) << l;

    // The next call asks the case again and is answered.
    f.chargingCase->fault = nullptr;
    int capacity = 0;
    EXPECT_TRUE(f.facade->getBatteryCapacity(&capacity, nullptr));
    EXPECT_EQ(capacity, 64);
    EXPECT_EQ(f.facade->deviceName(), "Case One");
    EXPECT_TRUE(f.facade->uiControlLEDsWithBitMask(1));
    // The count is exactly one because the failed mask 3 call above left no such line since the
    // log was cleared.
    EXPECT_EQ(f.chargingCase->log->count("case.turnOnLEDColor:1"), 1u);
  }
}

// ---- Access cards ---------------------------------------------------------------------------------

TEST(OKTKXDevicesPacs, CardNumbersAreCutIntoFieldsByTheFormat) {
  // The leading number is the total of bits, and the letters after it give each field's width: 1 +
  // 8 + 16 + 1 = 26.
  const std::string format = "26-P-FFFFFFFF-NNNNNNNNNNNNNNNN-P";
  // 26 bits: parity 0, facility 00000001, card number 0000000000000011, parity 0, held in
  // seven hex digits (28 bits, the first two unused): 0000 0000 0010 0000 0000 0000 0110.
  auto fields = OKTKXDevices::hidExtractCardInfo(foundation::bytesOf("0020006"), format);
  ASSERT_TRUE(fields);
  EXPECT_EQ((*fields)["Facility"], 1);
  EXPECT_EQ((*fields)["CardNumber"], 3);
  // The parity groups use up their bits but produce no entries, leaving two fields.
  EXPECT_EQ(fields->size(), 2u);

  EXPECT_FALSE(OKTKXDevices::hidExtractCardInfo(foundation::bytesOf("a"), format));  // 4 bits < 26
  // Upper-case digits end the conversion: "00200" gives 20 bits, fewer than 26.
  EXPECT_FALSE(OKTKXDevices::hidExtractCardInfo(foundation::bytesOf("00200A6"), format));
  // A field that asks for more bits than the card number holds has no value.
  EXPECT_FALSE(OKTKXDevices::hidExtractCardInfo(foundation::bytesOf("ff"), "8-NNNNNNNNN"));
  // The 8 bits satisfy a format that names no fields, so the result is an empty set of fields,
  // which differs from the missing value returned on failure.
  auto empty = OKTKXDevices::hidExtractCardInfo(foundation::bytesOf("ff"), "8");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Nothing is connected in this fixture, so the read has no device to go to: it returns no value
// and sets error code -20.
TEST(OKTKXDevicesPacs, ReadsFailWithTheRoutingErrorWithoutAReader) {
  FacadeFixture f;
  Error e;
  EXPECT_EQ(f.facade->hidReadPACS(0, &e), std::nullopt);
  EXPECT_EQ(e.code, -20);
}

}  // namespace case_facade_test
}  // namespace
}  // namespace kestra::testing
