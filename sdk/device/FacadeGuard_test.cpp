// The facade's door: a configuration file that cannot be read, and a fault below that throws,
// are each NO with an error, never an exception out of the SDK.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "platform/bluetooth/BluetoothUuid.h"
#include "sdk/device/OKTKXDevices.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/preload/ReadErrorChild.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "testing/services/TempFolder.h"

namespace kestra::testing {
namespace {

namespace fs = std::filesystem;

struct Facade : ApiFixture {
  std::shared_ptr<OKTKXDevices> facade =
      OKTKXDevices::create(api, std::make_shared<KXChargingCaseStandIn>(), std::make_shared<KXDeviceAgentStandIn>());
};

TEST(FacadeDoor, AHidConfigurationThatCannotBeReadIsNoWithAnErrorNamingIt) {
  services::TempFolder tmp("hid-config");
  const fs::path dir = tmp.path();
  const fs::path unreadable = dir / "unreadable.cfg";
  if (readerrors::inReadErrorChild()) {
    Facade f;
    Error e;
    EXPECT_FALSE(f.facade->hidLoadConfig(std::getenv("HID_CONFIG_FILE"), &e));
    EXPECT_EQ(e.code, kErrorInvalidParameter);
    EXPECT_NE(e.text.find("a read error of the device's storage"), std::string::npos) << e.text;
    return;
  }
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::ofstream(dir / "big.cfg", std::ios::binary) << std::string(OKTKXDevices::kMaxHidConfigBytes + 1, 'x');
  struct Case {
    const char* name;
    fs::path path;
    const char* why;
  };
  const Case cases[] = {
      {"a folder", dir / "folder", "a folder, not a file"},
      {"a FIFO, never waited on", dir / "fifo", "not a regular file"},
      {"/dev/zero, never read", "/dev/zero", "not a regular file"},
      {"over the bound", dir / "big.cfg", "larger than"},
      {"absent", dir / "none.cfg", "not there"},
  };
  Facade f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e;
    EXPECT_FALSE(f.facade->hidLoadConfig(c.path.string(), &e));
    EXPECT_EQ(e.code, kErrorInvalidParameter);
    EXPECT_NE(e.text.find(c.path.string()), std::string::npos) << e.text;
    EXPECT_NE(e.text.find(c.why), std::string::npos) << e.text;
    EXPECT_FALSE(f.facade->hidLoadConfig(c.path.string()));  // no error place: still NO
  }
  // A readable file reaches the device API, which answers for the device (none here).
  std::ofstream(dir / "good.cfg", std::ios::binary) << "\x01\x02\x03";
  Error e;
  EXPECT_FALSE(f.facade->hidLoadConfig((dir / "good.cfg").string(), &e));
  EXPECT_NE(e.code, kErrorInvalidParameter) << e.text;

  std::ofstream(unreadable, std::ios::binary) << "\x01\x02\x03";
  ::setenv("HID_CONFIG_FILE", unreadable.c_str(), 1);
  const auto child = readerrors::runThisTestWithReadErrors({unreadable});
  ::unsetenv("HID_CONFIG_FILE");
  EXPECT_EQ(child.status, 0) << child.output;
}

TEST(FacadeDoor, AFaultThatThrowsBelowIsNoWithTheGeneralError) {
  Facade f;
  f.sleeveState(2);
  f.drivers.sleeve->throws = true;
  Error e;
  bool answer = true;
  EXPECT_NO_THROW(answer = f.facade->barcodeStartScan(&e));
  EXPECT_FALSE(answer);
  EXPECT_EQ(e.code, kErrorGeneral);
  EXPECT_EQ(e.text, kTextGeneral);
  EXPECT_NO_THROW(answer = f.facade->msEnable());  // without an error place
  EXPECT_FALSE(answer);
  f.drivers.sleeve->throws = false;
  EXPECT_TRUE(f.facade->barcodeStartScan(&e));
}

// A log handler of the caller's that throws does not cost the door its answer: the call is NO
// with its error said, and the next call works.
TEST(FacadeDoor, AFaultBelowIsSaidInFullWhileTheLogHandlerThrows) {
  const struct {
    const char* name;
    std::function<void()> raise;
  } kinds[] = {{"a standard exception", [] { throw std::runtime_error("log"); }}, {"an int", [] { throw 42; }}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    KXUNISDKGlobals::setLogHandler([&](const std::string&) { kind.raise(); });
    Facade f;
    f.sleeveState(2);
    f.drivers.sleeve->throws = true;
    Error e;
    bool answer = true;
    EXPECT_NO_THROW(answer = f.facade->barcodeStartScan(&e));
    EXPECT_FALSE(answer);
    EXPECT_EQ(e.code, kErrorGeneral);
    EXPECT_EQ(e.text, kTextGeneral);
    f.drivers.sleeve->throws = false;
    EXPECT_TRUE(f.facade->barcodeStartScan(&e)) << e.text;
    KXUNISDKGlobals::setLogHandler({});
  }
}

// The facade's own calls as well as the forwarded ones: connecting, disconnecting, the
// identity reads and the calls it serves itself, each with the sleeve's driver throwing. The
// driver's call is the one that fails (the door's line names the driver and its call).
TEST(FacadeDoor, EveryKindOfCallThatThrowsBelowAnswersEmptyAndIsLoggedByItsType) {
  struct Row {
    const char* call;
    // Makes the call; true when the answer is the call's empty one.
    std::function<bool(OKTKXDevices&, Error*)> emptyAnswer;
    bool errorPlace;
    const char* driverCall;  // the sleeve driver's call that throws
  };
  const Row rows[] = {
      {"connect", [](OKTKXDevices& d, Error*) { return d.connect(), true; }, false, "managedConnect"},
      {"disconnect", [](OKTKXDevices& d, Error*) { return d.disconnect(), true; }, false, "disconnect"},
      {"deviceName", [](OKTKXDevices& d, Error*) { return !d.deviceName(); }, false, "deviceName"},
      {"deviceModel", [](OKTKXDevices& d, Error*) { return !d.deviceModel(); }, false, "deviceModel"},
      {"firmwareRevision", [](OKTKXDevices& d, Error*) { return !d.firmwareRevision(); }, false, "firmwareRevision"},
      {"hardwareRevision", [](OKTKXDevices& d, Error*) { return !d.hardwareRevision(); }, false, "hardwareRevision"},
      {"serialNumber", [](OKTKXDevices& d, Error*) { return !d.serialNumber(); }, false, "serialNumber"},
      {"connectionType", [](OKTKXDevices& d, Error*) { return d.connectionType() == 0; }, false, "connectionType"},
      {"firmwareRevisionNumber", [](OKTKXDevices& d, Error*) { return d.firmwareRevisionNumber() == 0; }, false,
       "firmwareRevision"},
      {"getBatteryCapacity", [](OKTKXDevices& d, Error* e) { return !d.getBatteryCapacity(nullptr, nullptr, e); },
       true, "getBatteryCapacity"},
      {"setCharging", [](OKTKXDevices& d, Error* e) { return !d.setCharging(true, e); }, true, "setCharging"},
      {"uiControlLEDsWithBitMask", [](OKTKXDevices& d, Error* e) { return !d.uiControlLEDsWithBitMask(1, e); },
       true, "uiControlLEDsWithBitMask"},
      {"barcodeStartScan", [](OKTKXDevices& d, Error* e) { return !d.barcodeStartScan(e); }, true,
       "barcodeStartScan"},
  };
  Facade f;
  f.sleeveState(2);
  f.drivers.sleeve->throws = true;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.call);
    devices::LogCapture log;
    Error e;
    bool empty = false;
    EXPECT_NO_THROW(empty = row.emptyAnswer(*f.facade, &e));
    EXPECT_TRUE(empty);
    if (row.errorPlace) {
      EXPECT_EQ(e.code, kErrorGeneral);
      EXPECT_EQ(e.text, kTextGeneral);
    }
    const std::string line = std::string("sleeve: ") + row.driverCall + " failed by an exception (std::runtime_error)";
    EXPECT_TRUE(log.has(line)) << ::testing::PrintToString(log.lines());
    for (const auto& l : log.lines()) EXPECT_EQ(l.find("fake sleeve's fault"), std::string::npos) << l;
  }
  f.drivers.sleeve->throws = false;
  EXPECT_EQ(f.facade->deviceName(), "sleeve");  // the same facade answers again
  // The disconnect that threw midway left the device API announcing connection changes.
  auto app = std::make_shared<RecordingDelegate>(f.events, "app", std::vector<std::string_view>{kxsel::connectionState});
  f.facade->addDelegate(app);
  f.sleeveState(0);
  EXPECT_EQ(f.events->count("app:connectionState:0"), 1u) << ::testing::PrintToString(f.events->lines());
}

// A delegate of the application that throws, in its callback or when asked whether it takes
// an event, is passed over: the event still reaches the next delegate, nothing reaches the
// thread that delivered it, and the log names the exception's type, never its text.
struct ThrowingDelegate : RecordingDelegate {
  using RecordingDelegate::RecordingDelegate;
  std::function<void()> onRespondsNow;
  bool respondsNow(std::string_view selector) const override {
    if (onRespondsNow) onRespondsNow();
    return RecordingDelegate::respondsNow(selector);
  }
};

struct Agent final : KXDeviceAgent {
  void addDelegate(const std::shared_ptr<KXDeviceDelegate>&) override {}
  void VexaLog(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

TEST(FacadeDoor, ADelegateThatThrowsIsPassedOverAndLoggedByItsType) {
  struct Row {
    const char* how;
    std::function<void(ThrowingDelegate&)> arm;
    const char* type;
  };
  const Row rows[] = {
      {"in its callback", [](ThrowingDelegate& d) {
         d.onCall = [](const std::string&) { throw std::runtime_error("card 4111111111111111"); };
       }, "std::runtime_error"},
      {"a value of no exception class", [](ThrowingDelegate& d) { d.onCall = [](const std::string&) { throw 4111; }; },
       "int"},
      {"when asked whether it takes the event", [](ThrowingDelegate& d) {
         d.onRespondsNow = [] { throw std::out_of_range("card 4111111111111111"); };
       }, "std::out_of_range"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    ApiFixture api;
    auto agent = std::make_shared<Agent>();
    auto facade = OKTKXDevices::create(api.api, std::make_shared<KXChargingCaseStandIn>(), agent);
    auto heard = std::make_shared<CallLog>();
    auto thrower = std::make_shared<ThrowingDelegate>(heard, "T", std::vector<std::string_view>{kxsel::deviceButtonPressed});
    auto next = std::make_shared<RecordingDelegate>(heard, "N", std::vector<std::string_view>{kxsel::deviceButtonPressed});
    facade->addDelegate(thrower);
    facade->addDelegate(next);
    row.arm(*thrower);
    devices::LogCapture log;
    EXPECT_NO_THROW(api.api->pellanButtonPressed(3));  // the sleeve's button, as its driver reports it
    EXPECT_EQ(heard->count("N:deviceButtonPressed:3"), 1u);
    bool named = false;
    for (const auto& l : log.lines()) {
      EXPECT_EQ(l.find("4111"), std::string::npos) << l;
      named = named || (l.find("deviceButtonPressed") != std::string::npos && l.find(row.type) != std::string::npos);
    }
    EXPECT_TRUE(named) << ::testing::PrintToString(log.lines());
    for (const auto& l : agent->lines) EXPECT_EQ(l.find("4111"), std::string::npos) << l;
  }
}

// The device-management agent of the caller's, throwing (a standard exception, an int) when
// the facade registers with it or when told of a delegate that threw: the facade is made and
// works, the door names the agent's call and the exception's type, and the agent's next call
// is made as before.
TEST(FacadeDoor, AnAgentThatThrowsLosesThatCallOnly) {
  struct ThrowingAgent final : KXDeviceAgent {
    void addDelegate(const std::shared_ptr<KXDeviceDelegate>&) override {
      if (onAdd) std::exchange(onAdd, nullptr)();
      ++added;
    }
    void VexaLog(const std::string& line) override {
      if (onLog) std::exchange(onLog, nullptr)();
      lines.push_back(line);
    }
    std::function<void()> onAdd, onLog;
    int added = 0;
    std::vector<std::string> lines;
  };
  struct Row {
    const char* name;
    const char* call;
    std::function<void()> ThrowingAgent::*arm;
  };
  const Row rows[] = {{"when the facade registers with it", "addDelegate", &ThrowingAgent::onAdd},
                      {"when told of a delegate that threw", "VexaLog", &ThrowingAgent::onLog}};
  struct Thrown {
    const char* type;
    std::function<void()> thrower;
  };
  const Thrown thrown[] = {{"std::runtime_error", [] { throw std::runtime_error("agent"); }}, {"int", [] { throw 42; }}};
  for (const auto& row : rows) {
    for (const auto& t : thrown) {
      SCOPED_TRACE(std::string(row.name) + ", throwing " + t.type);
      devices::LogCapture log;
      ApiFixture api;
      auto agent = std::make_shared<ThrowingAgent>();
      (*agent).*row.arm = t.thrower;
      std::shared_ptr<OKTKXDevices> facade;
      ASSERT_NO_THROW(facade = OKTKXDevices::create(api.api, std::make_shared<KXChargingCaseStandIn>(), agent));
      ASSERT_NE(facade, nullptr);
      auto heard = std::make_shared<CallLog>();
      auto thrower = std::make_shared<ThrowingDelegate>(heard, "T", std::vector<std::string_view>{kxsel::deviceButtonPressed});
      thrower->onCall = [](const std::string&) { throw std::runtime_error("delegate"); };
      auto next = std::make_shared<RecordingDelegate>(heard, "N", std::vector<std::string_view>{kxsel::deviceButtonPressed});
      facade->addDelegate(thrower);
      facade->addDelegate(next);
      // Twice: the agent's call that threw (if it is this one), then the next.
      for (int press : {1, 2}) EXPECT_NO_THROW(api.api->pellanButtonPressed(press));
      EXPECT_EQ(heard->count("N:deviceButtonPressed:2"), 1u);
      EXPECT_TRUE(log.has(std::string("OKTKXDevices: ") + row.call + " failed by an exception (" + t.type + ")"))
          << ::testing::PrintToString(log.lines());
      EXPECT_EQ(agent->lines.size(), row.arm == &ThrowingAgent::onLog ? 1u : 2u);
    }
  }
}


// ---- The device API's own door ---------------------------------------------------------------

namespace apidoor {

Error& place() {
  static Error e;
  return e;
}

const void* zeros() {
  alignas(16) static const uint8_t buffer[64 * 1024] = {};
  return buffer;
}

// A careless caller's argument of type `T`: zero numbers, empty data, out-places to write
// into, and the row's error place.
template <class T>
T sample() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Error*>) {
    return &place();
  } else if constexpr (std::is_pointer_v<U>) {
    using P = std::remove_pointer_t<U>;
    if constexpr (std::is_const_v<P>) {
      return static_cast<U>(zeros());
    } else {
      static std::remove_cv_t<P> out{};
      out = {};
      return &out;
    }
  } else if constexpr (std::is_lvalue_reference_v<T>) {
    static U value{};
    value = U{};
    return value;
  } else {
    return U{};
  }
}

template <class... Args>
constexpr bool hasErrorPlace() {
  return (std::is_same_v<std::remove_cvref_t<Args>, Error*> || ...);
}

struct Outcome {
  bool errorPlace = false;
  bool falseAnswer = false;  // a bool call that answered NO
  bool isBool = false;
};

template <class R, class... Args>
Outcome callWithSamples(R (*call)(KXDevices&, Args...), KXDevices& api) {
  place() = Error{};
  Outcome o;
  o.errorPlace = hasErrorPlace<Args...>();
  if constexpr (std::is_same_v<R, bool>) {
    o.isBool = true;
    o.falseAnswer = !call(api, sample<Args>()...);
  } else {
    (void)call(api, sample<Args>()...);
  }
  return o;
}

struct Call {
  std::string name;
  std::function<Outcome(KXDevices&)> run;
};

#define KX_CAT2(a, b) a##b
#define KX_CAT(a, b) KX_CAT2(a, b)
#define KX_WITH_API(...) (KXDevices & kxd __VA_OPT__(, ) __VA_ARGS__)
#define KX_CALL_AT(K, R, N, P, A)                                                       \
  struct KX_CAT(Call, K) {                                                              \
    static R call KX_WITH_API P { return kxd.N A; }                                     \
  };                                                                                    \
  calls.push_back({#N, [](KXDevices& d) { return callWithSamples(&KX_CAT(Call, K)::call, d); }});

// Every call of the device API's two lists (the drivers' reports aside): the calls it shares
// with the facade and its own (KXDevicesAPI.inc), and the calls it declares beside them
// (KXDevicesCalls.inc).
std::vector<Call> deviceApiCalls() {
  std::vector<Call> calls;
#define KX_API(R, N, P, A) KX_CALL_AT(__COUNTER__, R, N, P, A)
#define KX_OWN(R, N, P, A) KX_CALL_AT(__COUNTER__, R, N, P, A)
#include "sdk/device/KXDevicesAPI.inc"
#undef KX_OWN
#undef KX_API
#define KX_DOOR(R, N, P, A, Q) KX_CALL_AT(__COUNTER__, R, N, P, A)
#define KX_DRIVER(R, N, P, A, Q)
#include "sdk/device/KXDevicesCalls.inc"
#undef KX_DRIVER
#undef KX_DOOR
  return calls;
}

}  // namespace apidoor

// Every call of `KXDevices` with the sleeve's driver throwing: nothing leaves the device API,
// a call passed on to the sleeve's call of its name answers NO with the general error, and the
// door's line names the sleeve's call and the exception's type, never the exception's text.
TEST(DeviceApiDoor, EveryCallWithTheDriverThrowingBelowAnswersNoWithAnError) {
  const auto calls = apidoor::deviceApiCalls();
  ApiFixture f;
  f.sleeveState(2);
  f.drivers.sleeve->throws = true;
  size_t reached = 0;
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    devices::LogCapture log;
    apidoor::Outcome o;
    EXPECT_NO_THROW(o = c.run(*f.api));
    const bool threw = log.has("sleeve: " + c.name + " failed by an exception (std::runtime_error)");
    for (const auto& l : log.lines()) EXPECT_EQ(l.find("fake sleeve's fault"), std::string::npos) << l;
    if (!threw) continue;
    ++reached;
    if (o.isBool) {
      EXPECT_TRUE(o.falseAnswer);
    }
    if (o.errorPlace) {
      EXPECT_EQ(apidoor::place().code, kErrorGeneral);
      EXPECT_EQ(apidoor::place().text, kTextGeneral);
    }
  }
  std::cout << reached << " of " << calls.size() << " calls reached the throwing sleeve\n";
  EXPECT_GT(reached, 0u);
  f.drivers.sleeve->throws = false;
  EXPECT_EQ(f.api->deviceName(), "sleeve");  // the same device API answers again
}

}  // namespace
}  // namespace kestra::testing
