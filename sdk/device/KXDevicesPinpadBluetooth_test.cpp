// The device API's classic Bluetooth calls through a connected pinpad's own module: the
// simulated pinpad hosts a simulated BT301 that reaches the simulated remote devices.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "testing/sdk/device/KXDevicesPinpadFixture.h"
#include "sdk/transport/BTStreamCore.h"
#include "sdk/transport/GlobalQueue.h"
#include "sdk/transport/bluetooth/btModule.h"
#include "testing/devices/pinpad/PinpadModuleClock.h"

namespace kestra::testing {
namespace {

using devices::PinpadModel;
using devices::SimulatedBT301;

// The background search and the foreground search both list kPinpad and kPrinter. kNameless serves
// the failure path: asking for its name yields an error instead of a name.
const std::string& kPinpad = devices::kModulePinpad;
const std::string& kNameless = devices::kModuleNameless;
const std::string& kPrinter = devices::kModulePrinter;

// An application that listens to the Bluetooth events.
class BluetoothApp : public devices::RecordingDelegate<KXDeviceDelegate> {
 public:
  // The selector list names the same four events that the overrides below handle, so keep the two
  // in step.
  explicit BluetoothApp(std::shared_ptr<CallLog> log)
      : devices::RecordingDelegate<KXDeviceDelegate>(
            std::move(log), "",
            {kxsel::bluetoothDiscoverComplete, kxsel::bluetoothDeviceDiscovered, kxsel::bluetoothDeviceConnected,
             kxsel::bluetoothDeviceDisconnected}) {}
  // std::to_string turns the flag into a digit, so a successful search is logged as "complete:1",
  // the exact line the discovery test waits for.
  void bluetoothDiscoverComplete(bool ok) override { record("complete:" + std::to_string(ok), false); }
  void bluetoothDeviceDiscovered(const std::string& a, const std::string& n) override {
    record("discovered:" + a + ":" + n, false);
  }
  void bluetoothDeviceConnected(const std::string& a) override { record("connected:" + a, false); }
  void bluetoothDeviceDisconnected(const OptText& a) override { record("disconnected:" + a.value_or("nil"), false); }
};

class KXDevicesPinpadBluetooth : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated pinpad, its remote devices and the listening delegate are all in place before
    // connect(), so the connection and everything after it run against the finished setup.
    f.bench.device =
        &f.bench.bench.attach<devices::SimulatedPinpad>(devices::SimulatedPinpad::identityFor("SKYRIK5000G"));
    time.setDevice(f.bench.device);
    f.bench.device->withModel([](PinpadModel& m) {
      m.btModule.remotes = devices::pinpadModuleRemotes();
    });
    f.api->addDelegate(app);
    f.facade->connect();
    ASSERT_TRUE(time.until([&] { return f.bench.identified() && f.api->connstate() == 2; }));
  }
  // Background work may still use the fixture's members, so the queue is given time to run empty
  // before they are destroyed.
  void TearDown() override {
    time.until([] { return GlobalQueue::running() == 0; });
  }
  // The log is not cleared during a test, so a line recorded earlier satisfies this at once.
  // Waiting for a second occurrence of the same event needs a count instead.
  bool heard(const std::string& line) {
    return time.until([&] { return log->count(line) > 0; });
  }
  std::string remoteReceived() {
    return f.bench.device->withModel([](PinpadModel& m) { return m.btModule.remoteReceived; });
  }

  // Declaration order matters here: time is built from clock and from f's pad, and app from log,
  // so each must come after what it uses.
  foundation::ScopedManualClock clock;
  PinpadFixture f;
  devices::PinpadModuleClock time{*clock, *f.bench.pad};
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<BluetoothApp> app = std::make_shared<BluetoothApp>(log);
};

TEST_F(KXDevicesPinpadBluetooth, DiscoveryInTheForegroundAndInTheBackground) {
  Error e;
  const auto found = time.run([&] { return f.api->btDiscoverDevices(10, 5.0, 0x600, &e); });
  ASSERT_TRUE(found) << e.text;
  EXPECT_EQ(*found, (std::vector<std::string>{kPinpad, kPrinter}));
  EXPECT_EQ(f.api->btGetDeviceName(kPrinter, &e), "Counter KXP-58");
  EXPECT_EQ(f.api->btGetDeviceName(kPinpad, &e), "PP-750");
  EXPECT_FALSE(f.api->btGetDeviceName(kNameless, &e));  // the pinpad's "No Data"
  EXPECT_EQ(e.code, -16508);
  // Starts as false so that the check below proves the call wrote the value.
  bool enabled = false;
  ASSERT_TRUE(f.api->btGetEnabled(&enabled, &e));
  EXPECT_TRUE(enabled);

  // The results of a background discovery reach the application through the device API.
  ASSERT_TRUE(f.api->btDiscoverDevicesInBackground(5, 3.0, 0, &e));
  // The discovered lines are counted without a further wait, so they must have been logged by the
  // time the completion arrives. A count of exactly one also means the foreground search above
  // added no such event of its own.
  ASSERT_TRUE(heard("complete:1"));
  EXPECT_EQ(log->count("discovered:" + kPinpad + ":PP-750"), 1u);
  EXPECT_EQ(log->count("discovered:" + kPrinter + ":Counter KXP-58"), 1u);
}

TEST_F(KXDevicesPinpadBluetooth, APrinterIsConnectedWrittenReadAndLeft) {
  Error e;
  EXPECT_FALSE(time.run([&] { return f.api->btConnect(kPrinter, "0000", &e); }));
  EXPECT_EQ(e.code, -16516);  // the pinpad's "Hardware Error"
  ASSERT_TRUE(time.run([&] { return f.api->btConnect(kPrinter, "1234", &e); })) << e.text;
  ASSERT_TRUE(heard("connected:" + kPrinter));
  EXPECT_EQ(f.api->btConnectedDevices(), std::vector<std::string>{kPrinter});

  // The zero byte in the middle and the 0xFF show that the write goes by the given length and does
  // not stop at a terminator.
  const uint8_t raw[] = {0x1B, 0x40, 0x00, 0xFF};
  ASSERT_TRUE(f.api->btWrite(raw, 4, &e)) << e.text;
  ASSERT_TRUE(f.api->btWrite(std::string("TOTAL 12.50\r\n"), &e)) << e.text;
  // The explicit length 4 is needed because a plain literal would end at its zero byte, after two
  // characters. Both writes accumulate in order: 4 raw bytes and 13 of text, 17 in all.
  EXPECT_EQ(remoteReceived(), std::string("\x1B\x40\x00\xFF", 4) + "TOTAL 12.50\r\n");

  // One burst serves two reads: the line read takes "READY" and drops its line ending, leaving
  // "OK" for the two-byte read. Nothing remains for the third read, which therefore times out.
  f.bench.device->withBluetoothModule([](SimulatedBT301& s) { return s.remoteSends("READY\r\nOK"); });
  EXPECT_EQ(f.api->btReadLine(5.0, &e), "READY");
  uint8_t buffer[8] = {};
  ASSERT_EQ(f.api->btRead(buffer, 2, 5.0, &e), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "OK");
  EXPECT_FALSE(time.run([&] { return f.api->btReadLine(0.5, &e); }));
  EXPECT_EQ(e.code, -6);
  EXPECT_EQ(e.text, "Timeout reading data from bluetooth device");

  ASSERT_TRUE(time.run([&] { return f.api->btDisconnect(kPrinter, &e); }));
  ASSERT_TRUE(heard("disconnected:" + kPrinter));
  EXPECT_TRUE(f.api->btConnectedDevices().empty());
  EXPECT_FALSE(f.bench.device->withModel([](PinpadModel& m) { return m.btModule.dataMode; }));
}

TEST_F(KXDevicesPinpadBluetooth, ALinkLostOnTheRadioSideReachesTheApplication) {
  Error e;
  ASSERT_TRUE(time.run([&] { return f.api->btConnect(kPinpad, "", &e); })) << e.text;
  ASSERT_TRUE(heard("connected:" + kPinpad));
  // The link drops without any btDisconnect call, so the event and the emptied device list must
  // come from the pinpad's side alone.
  f.bench.device->withBluetoothModule([](SimulatedBT301& s) { return s.loseLink(); });
  ASSERT_TRUE(heard("disconnected:" + kPinpad));
  EXPECT_TRUE(f.api->btConnectedDevices().empty());
  // The pinpad driver's own delegates heard it too.
  EXPECT_EQ(f.bench.delegate->log().count("bluetoothDeviceDisconnected:" + kPinpad), 1u);
}

// A remote device that sends more than the pinpad's module keeps unread: the application's
// next read learns of the loss (not of a time-out), once, and the newest bytes come after it.
TEST_F(KXDevicesPinpadBluetooth, BytesLostToAFullModuleBufferAreReportedAsALossNotATimeOut) {
  Error e;
  ASSERT_TRUE(time.run([&] { return f.api->btConnect(kPrinter, "1234", &e); })) << e.text;
  ASSERT_TRUE(heard("connected:" + kPrinter));
  // The cast gives access to clear() and heldBytes(), which let the test see the unread bytes
  // without reading them through the API.
  auto module = std::dynamic_pointer_cast<btModule>(f.bench.pad->btInputStream());
  ASSERT_TRUE(module);

  struct Case {
    const char* name;
    std::function<bool(Error*)> read;  // true when it handed out data
  };
  const Case cases[] = {
      {"read", [&](Error* error) {
         uint8_t buffer[4];
         return time.run([&] { return f.api->btRead(buffer, 4, 1.0, error); }) == 4;
       }},
      {"line", [&](Error* error) { return time.run([&] { return f.api->btReadLine(1.0, error); }).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftovers would spoil the count: after the first case's four-byte read kMaxUnread - 4 bytes
    // remain, and a second flood on top of them would lose far more than 100.
    module->clear();
    // 100 bytes more than the module keeps, while nobody reads.
    std::string flood(BTStreamCore::kMaxUnread + 100, 'x');
    // The newline ends the line for the line read and also marks the newest byte. The oldest bytes
    // are the ones dropped, so it survives.
    flood.back() = '\n';
    f.bench.device->withBluetoothModule([&](SimulatedBT301& s) { return s.remoteSends(flood); });
    // Size alone is not enough, because the buffer is already full while the last 100 bytes are
    // still arriving. Testing the size first also keeps back() from being called on an empty
    // buffer.
    ASSERT_TRUE(time.until([&] {
      const Bytes held = module->heldBytes();
      return held.size() == BTStreamCore::kMaxUnread && held.back() == '\n';
    }));
    // The first read fails with the loss: kMaxUnread + 100 sent less kMaxUnread kept is 100. The
    // second must succeed, with its own Error so that no text from the first is shown.
    Error lost;
    EXPECT_FALSE(c.read(&lost));
    EXPECT_EQ(lost.code, -10);
    EXPECT_NE(lost.text.find("100 received bytes were lost"), std::string::npos) << lost.text;
    Error again;
    EXPECT_TRUE(c.read(&again)) << again.text;
  }
}

}  // namespace
}  // namespace kestra::testing
