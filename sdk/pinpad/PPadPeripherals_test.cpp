// The pinpad's barcode engine, Mifare reader and Bluetooth module against the simulated
// pinpad.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/pinpad/PPad.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/sdk/pinpad/PPadTestSupport.h"

namespace kestra {
namespace {
namespace peripherals_test {

using devices::PinpadTestBench;
using foundation::Bytes;
using testsupport::sentData;
using testsupport::sentWith;

// Opens the link before each test. The fatal ASSERT in SetUp makes gtest skip the test body when
// the connection fails, so the tests use b.pad without checking the link again.
struct Connected : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(b.connect()); }
  PinpadTestBench b;
};

// ---- Barcode engine ---------------------------------------------------------------------

using PPadBarcode = Connected;

TEST_F(PPadBarcode, ScanModesAsSentAndReadBack) {
  EXPECT_EQ(b.pad->barSetScanMode(1), 0);  // multi-scan goes out as "no duplicates"
  EXPECT_EQ(sentWith(*b.device, 0x38, {0x05}).back(), (Bytes{0x05, 0x05}));
  // The mode read back need not be the one that was set. The value on the wire is one above the
  // mode reported, so 0x05 reads as 4 although 1 was asked for, while mode 2 goes out as 0x03 and
  // reads as 2 again.
  EXPECT_EQ(b.pad->barGetScanMode(), 4);
  EXPECT_EQ(b.pad->barSetScanMode(2), 0);
  EXPECT_EQ(sentWith(*b.device, 0x38, {0x05}).back(), (Bytes{0x05, 0x03}));
  EXPECT_EQ(b.pad->barGetScanMode(), 2);
  // A failed read keeps the mode as it stands.
  b.device->withModel([](devices::PinpadModel& m) { m.refuse[{0x38, 0x05}] = 13; });
  // The getter returns a mode and not a result code, so the refusal with 13 is not visible to its
  // caller.
  EXPECT_EQ(b.pad->barGetScanMode(), 2);
  // The link clears it.
  b.pad->disconnect();
  EXPECT_EQ(b.pad->barGetScanMode(), 0);
}

// Starting a scan adds the barcode bit 0x20 only to the mask sent to the pinpad: 0x01 | 0x20 =
// 0x21, low byte first after the 0x10. The application's own mask still reads 0x01, and stopping
// sends that one again.
TEST_F(PPadBarcode, StartAndStopSwitchBarcodeEventsWithoutChangingTheChosenMask) {
  ASSERT_EQ(b.pad->sysEnableEvents(0x01), 0);
  // The checks below compare whole lists of sent frames, so those from connecting and from
  // sysEnableEvents have to go first.
  b.device->frames().clearHostFrames();
  EXPECT_EQ(b.pad->barStart(), 0);
  EXPECT_EQ(sentData(*b.device, 0x36), (std::vector<Bytes>{{0x10, 0x21, 0x00, 0x00, 0x00}}));
  uint32_t mask = 0;
  b.pad->sysGetEnabledEvents(&mask);
  EXPECT_EQ(mask, 0x01u);
  EXPECT_EQ(b.pad->barStop(), 0);
  EXPECT_EQ(sentData(*b.device, 0x36).back(), (Bytes{0x10, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(sentData(*b.device, 0x38), (std::vector<Bytes>{{0x01}, {0x04}}));

  // With barcode events chosen by the application the mask is left alone.
  ASSERT_EQ(b.pad->sysEnableEvents(0x21), 0);
  b.device->frames().clearHostFrames();
  EXPECT_EQ(b.pad->barStart(), 0);
  EXPECT_EQ(b.pad->barStop(), 0);
  // The chosen mask 0x21 already holds 0x20, so neither start nor stop has a reason to send it. If
  // stop did send a mask without that bit, the application would lose events it had asked for
  // itself.
  EXPECT_TRUE(sentData(*b.device, 0x36).empty());
}

TEST_F(PPadBarcode, ScanBeepInitDataAndRawCommands) {
  const int tones[] = {1000, 0x10000 + 200, 3000};  // 12 bytes: one tone, the third number unpaired
  EXPECT_EQ(b.pad->barSetScanBeep(true, 100, tones, 12), 0);
  // Each number goes out as 16 bits, low byte first: 1000 is 0x03E8, and 0x10000 + 200 loses its
  // upper half and becomes 200, 0x00C8. The 3000 has no partner and is left out. The closing byte
  // is 50 for an argument of 100.
  EXPECT_EQ(sentWith(*b.device, 0x38, {0x07}).back(), (Bytes{0x07, 0xE8, 0x03, 0xC8, 0x00, 50}));
  EXPECT_EQ(b.pad->barSetScanBeep(false, 100, tones, 12), 0);
  // Switching the beep off sends the bare command byte, whatever tones come with the call.
  EXPECT_EQ(sentWith(*b.device, 0x38, {0x07}).back(), (Bytes{0x07}));
  // 100 was accepted above, so 101 is the first value out of range.
  EXPECT_EQ(b.pad->barSetScanBeep(true, 101, tones, 12), 3);

  EXPECT_EQ(b.pad->barOpticonSetInitString("A\u20AC"), 0);
  // The euro sign leaves as the single byte 0x80, as in Windows-1252, and not as its three UTF-8
  // bytes.
  EXPECT_EQ(sentWith(*b.device, 0x38, {0x06}).back(), (Bytes{0x06, 0x41, 0x80}));
  const uint8_t raw[] = {0x10, 0x20};
  Bytes echo;
  EXPECT_EQ(b.pad->_barcodeEngineWrite(raw, 2, &echo), 0);
  EXPECT_EQ(echo, (Bytes{0x10, 0x20}));
  EXPECT_EQ(b.pad->_barcodeEngineChangeBaudRate(115200), 0);
  // 115200 is 0x0001C200 and follows the 0x19, 0x03 pair low byte first, as 00 C2 01 00.
  EXPECT_EQ(sentWith(*b.device, 0x36, {0x19}).back(), (Bytes{0x19, 0x03, 0x00, 0xC2, 0x01, 0x00, 0x00}));
  EXPECT_EQ(b.pad->_barcodeEngineGetInitData(), 13);
  EXPECT_EQ(b.pad->_barcodeEngineSpecialWrite(raw, 2, &echo), 13);
  Bytes data;
  b.device->withModel([](devices::PinpadModel& m) { m.nextBarcode = foundation::bytesOf("T1"); });
  // Asking whether data is ready does not take it, so the barcode is still there for the read that
  // follows. That read uses it up, and the same question then answers 8.
  EXPECT_EQ(b.pad->barIsDataReady(), 0);
  EXPECT_EQ(b.pad->barGetBarcodeData(&data), 0);
  EXPECT_EQ(data, foundation::bytesOf("T1"));
  EXPECT_EQ(b.pad->barIsDataReady(), 8);
}

// ---- Mifare reader ---------------------------------------------------------------------------

using PPadMifare = Connected;

// The rows run through the single retry. With one failure the second request succeeds; with two
// the error 1 comes back after two requests, and no third is sent.
TEST_F(PPadMifare, ARequestIsRetriedOnce) {
  struct Case {
    int failures;
    int result;
    size_t requests;
  } cases[] = {{0, 0, 1}, {1, 0, 2}, {2, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    b.device->withModel([&](devices::PinpadModel& m) { m.requestFailures = c.failures; });
    b.device->frames().clearHostFrames();
    // Starting from 0xFF shows that both outputs are really written, above all rq2, whose expected
    // value is 0x00.
    uint8_t rq1 = 0xFF, rq2 = 0xFF;
    EXPECT_EQ(b.pad->mfRequestCards(true, &rq1, &rq2), c.result);
    EXPECT_EQ(sentData(*b.device, 0x39), std::vector<Bytes>(c.requests, Bytes{0x02, 0x01}));
    if (c.result == 0) {
      EXPECT_EQ(rq1, 0x04);
      EXPECT_EQ(rq2, 0x00);
    }
  }
}

TEST_F(PPadMifare, TheUsualOrderFromFieldToBlock) {
  b.device->frames().clearHostFrames();
  EXPECT_EQ(b.pad->mfInit(), 0);
  // Init is two commands in this order. The first is the counterpart of mfClose, which sends the
  // same 0x00 followed by 0x00.
  EXPECT_EQ(sentData(*b.device, 0x39), (std::vector<Bytes>{{0x00, 0x01}, {0x01}}));
  uint32_t serial = 0;
  EXPECT_EQ(b.pad->mfAnticollision(&serial), 0);
  EXPECT_EQ(serial, 0x11223344u);
  uint8_t sak = 0;
  // The selected serial is kept by the pad. The authentication calls below take no serial argument
  // and send this one.
  EXPECT_EQ(b.pad->mfSelectCard(serial, &sak), 0);
  EXPECT_EQ(sak, 0x08);
  const uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(b.pad->mfAuthByKey('A', 4, key), 0);
  // After the command byte come the six key bytes, 0x60 for key 'A', the kept serial high byte
  // first, and the block number 4.
  EXPECT_EQ(sentWith(*b.device, 0x39, {0x05}).back(),
            (Bytes{0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x60, 0x11, 0x22, 0x33, 0x44, 0x04}));
  uint8_t block[16], back[16] = {};
  for (int i = 0; i < 16; ++i) block[i] = uint8_t(i);
  EXPECT_EQ(b.pad->mfWrite(4, block), 0);
  EXPECT_EQ(b.pad->mfRead(4, back), 0);
  EXPECT_TRUE(std::equal(block, block + 16, back));
  EXPECT_EQ(b.pad->mfValueOperation(0xC1, 4, 5, 0x01020304), 0);
  // The order on the wire differs from the order of the arguments: operation and block 4 come
  // first, then the value 0x01020304 high byte first, and the third argument, 5, goes last.
  EXPECT_EQ(sentWith(*b.device, 0x39, {0x08}).back(), (Bytes{0x08, 0xC1, 0x04, 0x01, 0x02, 0x03, 0x04, 0x05}));
  EXPECT_EQ(b.pad->mfLoadKey(31, key), 0);
  EXPECT_EQ(b.pad->mfAuthByLoadedKey('B', 8, 31), 0);
  // Key 'B' is sent as 0x61. The key slot 31 goes before the block 8, the reverse of the argument
  // order, so swapping them by mistake would address another slot and block.
  EXPECT_EQ(sentWith(*b.device, 0x39, {0x0E}).back(), (Bytes{0x0E, 0x61, 0x11, 0x22, 0x33, 0x44, 31, 8}));
  uint32_t reader = 0;
  EXPECT_EQ(b.pad->mfGetReaderSerial(&reader), 0);
  EXPECT_EQ(reader, 0xCAFE0001u);
}

// The serial is replaced before the outcome of the select is known. After a failure the caller
// must select a card again, or authentication goes out with the serial that was refused. The sak
// output keeps its old value, here 0x77.
TEST_F(PPadMifare, ASelectThatFailsStillReplacesTheSerialUsedByAuthentication) {
  uint8_t sak = 0x77;
  EXPECT_EQ(b.pad->mfSelectCard(0xDEADBEEF, &sak), 2);
  EXPECT_EQ(sak, 0x77);
  const uint8_t key[6] = {};
  b.pad->mfAuthByKey('A', 1, key);
  b.device->withModel([](devices::PinpadModel& m) { EXPECT_EQ(m.lastAuthSerial, 0xDEADBEEFu); });
}

// Each call breaks one rule and gets 3, the invalid parameter result: slots end at 31, key letters
// are upper case A or B, and pointers must be set. Because the frames were cleared first, the
// empty list at the end proves that the refusals come from the host side.
TEST_F(PPadMifare, ArgumentsRefusedBeforeAnythingIsSent) {
  const uint8_t key[6] = {};
  uint8_t block[16] = {};
  b.device->frames().clearHostFrames();
  EXPECT_EQ(b.pad->mfAuthByLoadedKey('A', 1, 32), 3);
  EXPECT_EQ(b.pad->mfAuthByLoadedKey('a', 1, 1), 3);
  EXPECT_EQ(b.pad->mfAuthByKey('C', 1, key), 3);
  EXPECT_EQ(b.pad->mfAuthByKey('A', 1, nullptr), 3);
  EXPECT_EQ(b.pad->mfValueOperation(0xC3, 1, 1, 0), 3);
  // Block numbers travel as one byte. Without this check 256 would be cut to block 0 and -1 to
  // block 255, and the wrong block would be read or overwritten.
  EXPECT_EQ(b.pad->mfRead(256, block), 3);
  EXPECT_EQ(b.pad->mfWrite(-1, block), 3);
  EXPECT_EQ(b.pad->mfLoadKey(32, key), 3);
  EXPECT_EQ(b.pad->mfGetReaderSerial(nullptr), 3);
  EXPECT_TRUE(sentData(*b.device, 0x39).empty());
}

TEST_F(PPadMifare, CloseIsQueuedWhileCommandsAreCached) {
  b.pad->transport().setCaching(true);
  b.device->frames().clearHostFrames();
  // While caching is on, 0 only means that the command was queued; the pinpad has not seen it yet.
  EXPECT_EQ(b.pad->mfClose(), 0);
  EXPECT_TRUE(sentData(*b.device, 0x39).empty());
  b.pad->transport().setCaching(false);  // leaving caching mode writes the queue
  ASSERT_TRUE(b.device->frames().waitForFrames(0x39, 1));
  EXPECT_EQ(sentData(*b.device, 0x39).back(), (Bytes{0x00, 0x00}));
  // Its response is dropped; the next command gets its own.
  int percent = 0;
  EXPECT_EQ(b.pad->sysGetBatteryWarningLevelPercent(&percent), 0);
  EXPECT_EQ(percent, 20);
}

// ---- Bluetooth module ------------------------------------------------------------------------

class FakeModule : public BTModule {
 public:
  // The hook runs before the host is stored, so a module that throws here is left without a host.
  void setControlDelegate(std::weak_ptr<BTModuleHost> h) override {
    hit("setControlDelegate");
    host = h;
  }
  bool enabled() override {
    hit("enabled");
    return on;
  }
  void setEnabled(bool v) override { on = v; }
  bool btWrite(const uint8_t* data, int length, Error*) override {
    hit("btWrite");
    written.insert(written.end(), data, data + length);
    return writeOk;
  }
  // Records into the same buffer as the other overload but has no hook, so throwOn "btWrite" acts
  // on the byte version only.
  bool btWrite(const std::string& text, Error*) override {
    written.insert(written.end(), text.begin(), text.end());
    return writeOk;
  }
  int btRead(uint8_t* buffer, int length, double, Error*) override {
    const int n = std::min<int>(length, int(toRead.size()));
    std::copy(toRead.begin(), toRead.begin() + n, buffer);
    return n;
  }
  // Reading leaves toRead as it is, so a repeated call gets the same bytes. A negative length is
  // clamped to 0 and gives an empty value, not a missing one.
  std::optional<Bytes> btReadData(int length, double, Error*) override {
    hit("btReadData");
    return Bytes(toRead.begin(), toRead.begin() + std::clamp<long>(length, 0, long(toRead.size())));
  }
  std::optional<std::string> btReadLine(double, Error*) override {
    hit("btReadLine");
    return "line";
  }
  // The lists are filled even when discoverOk is false. An address and its name share the same
  // index.
  bool btDiscoverDevices(int, double, unsigned, Error*) override {
    addresses = std::vector<std::string>{"00:11:22:33:44:55"};
    names = {"Printer"};
    return discoverOk;
  }
  std::optional<std::vector<std::string>> btDeviceAddresses() override { return addresses; }
  std::vector<std::string> btDeviceNames() override { return names; }
  bool btDiscoverDevicesInBackground(int, double, unsigned c, int f, KXDelegateSet<BTModuleEvents> d,
                                     Error*) override {
    cod = c;
    filter = f;
    listeners = d.size();
    return discoverOk;
  }
  bool btConnect(const std::string&, const std::string&, Error*) override {
    hit("btConnect");
    return discoverOk;
  }
  bool btDisconnect(const std::string&, Error*) override { return false; }
  void setWriteCachingEnabled(bool) override {}
  bool setDataNotificationMaxTime(double, int, const Bytes&, Error*) override { return false; }
  std::vector<std::string> btConnectedDevices() override {
    hit("btConnectedDevices");
    return linked;
  }
  // The hook comes before the lock and the append, so a packet that throws leaves no trace in the
  // list. The lock is shared with received(), which hands out a copy for tests that poll while
  // packets arrive.
  void btAppendData(const uint8_t* data, size_t length) override {
    hit("btAppendData");
    std::lock_guard<std::mutex> lock(m);
    appended.emplace_back(data, data + length);
  }
  std::vector<Bytes> received() {
    std::lock_guard<std::mutex> lock(m);
    return appended;
  }

  // Throws once from the call named `throwOn` (the caller's module failing).
  void hit(const std::string& call) {
    // The exchange empties raise before the function runs, so the exception comes once and the
    // next call with the same name passes, although throwOn is still set.
    if (call == throwOn && raise) std::exchange(raise, nullptr)();
  }
  std::string throwOn;
  std::function<void()> raise;
  std::vector<std::string> linked;

  std::weak_ptr<BTModuleHost> host;
  bool on = true, writeOk = true, discoverOk = true;
  Bytes written, toRead;
  // Has no value until the first discovery, which differs from a discovery that found nothing.
  std::optional<std::vector<std::string>> addresses;
  std::vector<std::string> names;
  unsigned cod = 0;
  int filter = -1;
  size_t listeners = 0;
  std::mutex m;
  std::vector<Bytes> appended;
};

// Connects first, then puts the fake in place of the module the pad was made with. The fake is a
// member with an initializer, so it exists before SetUp runs.
struct ModuleFixture : Connected {
  void SetUp() override {
    Connected::SetUp();
    b.pad->setBluetoothModule(module);
  }
  std::shared_ptr<FakeModule> module = std::make_shared<FakeModule>();
};

using PPadBluetooth = ModuleFixture;

TEST_F(PPadBluetooth, WritesAreCutTo240BytesAndTheCountComesBack) {
  Bytes data(241, 0x5A);
  for (int n : {241, 240}) {
    SCOPED_TRACE(n);
    // The length is both input and output, so it needs a fresh value in each round. 241 is cut to
    // 240, and 240 passes unchanged.
    int length = n;
    EXPECT_EQ(b.pad->_ppadBTWrite(data.data(), &length), 0);
    EXPECT_EQ(length, 240);
    // 241 bytes here are the command byte 0x02 and 240 bytes of data.
    EXPECT_EQ(sentWith(*b.device, 0x3A, {0x02}).back().size(), 241u);
  }
  int length = 10;
  Error e;
  EXPECT_TRUE(b.pad->_bt301Write(data.data(), &length, &e));
  b.device->withModel([](devices::PinpadModel& m) { m.refuse[{0x3A, 0x02}] = 1; });
  EXPECT_FALSE(b.pad->_bt301Write(data.data(), &length, &e));
  // The pinpad's own code, 1 here and 16 in the enabling test below, is not passed on; the caller
  // gets -20 for both.
  EXPECT_EQ(e.code, -20);
}

TEST_F(PPadBluetooth, SwitchingOnPowerCyclesTheModuleAndAFailureIsReported) {
  Error e;
  b.device->frames().clearHostFrames();
  EXPECT_TRUE(b.pad->_bt301SetEnabled(true, &e));
  // Switching on sends off first and then on, so a module that was already on is restarted too.
  EXPECT_EQ(sentData(*b.device, 0x3A), (std::vector<Bytes>{{0x01, 0x00}, {0x01, 0x01}}));
  b.device->withModel([](devices::PinpadModel& m) { m.refuse[{0x3A, 0x01}] = 16; });
  EXPECT_FALSE(b.pad->_bt301SetEnabled(false, &e));
  EXPECT_EQ(e.code, -20);
  EXPECT_EQ(e.text, "Failed enabling bluetooth module");
}

TEST_F(PPadBluetooth, ModuleDataIsDrainedUntilThePinpadHasNoMore) {
  b.device->withModel([](devices::PinpadModel& m) { m.btOut = {{'a', 'b'}, {}, {'c', 'd'}}; });
  // An empty packet does not end the drain: the second of the three is empty, and the third is
  // still fetched. Only the pinpad's answer that it has no more stops it, and that 8 is also the
  // result of the call.
  EXPECT_EQ(b.pad->btReadPacket(), 8);
  EXPECT_EQ(module->received(), (std::vector<Bytes>{{'a', 'b'}, {}, {'c', 'd'}}));

  // Unasked: data in the packet goes to the module; an empty packet starts a drain.
  b.device->sendPacket(0x09, 0, {'x', 'y'});
  // The data must be in place before the empty packet goes out, since that packet starts the
  // drain.
  b.device->withModel([](devices::PinpadModel& m) { m.btOut = {{'z'}}; });
  b.device->sendPacket(0x09, 0, {});
  // Five is the three packets from the read above plus the two unasked ones, which arrive on their
  // own time and have to be waited for.
  ASSERT_TRUE(b.runUntil([&] { return module->received().size() >= 5; }));
  EXPECT_EQ(module->received()[3], (Bytes{'x', 'y'}));
  EXPECT_EQ(module->received()[4], (Bytes{'z'}));
}

TEST_F(PPadBluetooth, PinpadLevelMethodsMapTheModulesAnswers) {
  std::string name;
  EXPECT_EQ(b.pad->btGetDeviceName("00:11:22:33:44:55", &name), 8);  // before any discovery
  std::vector<std::string> found;
  EXPECT_EQ(b.pad->btDiscoverDevices(5, 2.0, 0, &found), 0);
  EXPECT_EQ(found, (std::vector<std::string>{"00:11:22:33:44:55"}));
  EXPECT_EQ(b.pad->btGetDeviceName("00:11:22:33:44:55", &name), 0);
  EXPECT_EQ(name, "Printer");
  EXPECT_EQ(b.pad->btGetDeviceName("AA:BB", &name), 8);
  EXPECT_EQ(b.pad->btDiscoverPrintersInBackground(3, 5.0), 0);
  // The caller gave only a count and a time; the class value and the filter are supplied by the
  // pad.
  EXPECT_EQ(module->cod, 0x600u);
  EXPECT_EQ(module->filter, 1);
  EXPECT_EQ(module->listeners, 1u);
  EXPECT_EQ(b.pad->btWriteLine("AT"), 0);
  EXPECT_EQ(foundation::textOf(module->written), "AT\r\n");
  module->toRead = {1, 2, 3};
  EXPECT_EQ(b.pad->btRead(2, 1.0), (Bytes{1, 2}));
  // The fake would answer a negative length with empty bytes, so the missing value shows that the
  // pad refuses it by itself.
  EXPECT_FALSE(b.pad->btRead(-1, 1.0));
  EXPECT_EQ(b.pad->btSetEnabled(false), 0);
  bool enabled = false;
  EXPECT_EQ(b.pad->btGetEnabled(&enabled), 0);
  EXPECT_TRUE(enabled);  // left as it was
  // The fake's btDisconnect returns false, yet the pad answers 0: a failed disconnect is not
  // reported here.
  EXPECT_EQ(b.pad->btDisconnect("x"), 0);
  module->discoverOk = false;
  module->writeOk = false;
  EXPECT_EQ(b.pad->btConnect("x", "0000"), 16);
  EXPECT_EQ(b.pad->btDiscoverDevicesInBackground(1, 1.0, 0), 16);
  EXPECT_EQ(b.pad->btWrite({1}), 9);
}

// A module of the caller's that throws (a standard exception, an int) from a call the pinpad
// makes: nothing escapes, that call answers as the module's own failure would (a read with the
// general error), the door names the call and the exception's type, and the next call reaches
// the module as before. One that throws on being given its host is not taken.
TEST_F(PPadBluetooth, AModuleThatThrowsFailsThatCallAndTheNextReachesIt) {
  // Each row's function runs twice, first with the exception armed and then without, so it must
  // answer true for a failure and false for a normal result. The name serves both the fake's hook
  // and the expected log line.
  struct Row {
    const char* call;
    std::function<bool(PPad&)> failed;  // the call, answering whether it failed
  };
  const Row rows[] = {
      {"btWrite", [](PPad& p) { return p.btWrite({1, 2}) == 9; }},
      {"btReadLine",
       [](PPad& p) {
         Error e;
         const auto line = p.btReadLine(1.0, &e);
         return !line && e.code == kErrorGeneral;
       }},
      {"btReadData", [](PPad& p) { return !p.btRead(2, 1.0); }},
      {"btConnect", [](PPad& p) { return p.btConnect("00:11:22:33:44:55", "0000") == 16; }},
      {"btConnectedDevices", [](PPad& p) { return p.btConnectedDevices().empty(); }},
      {"enabled",
       [](PPad& p) {
         // Starts as true so that the false seen afterwards must have been written by the pad. The
         // result code stays 0 even when the module throws.
         bool on = true;
         return p.btGetEnabled(&on) == 0 && !on;
       }},
  };
  struct Thrown {
    const char* type;
    std::function<void()> raise;
  };
  // The int is there because a handler for std::exception alone would let it through.
  const Thrown thrown[] = {{"std::runtime_error", [] { throw std::runtime_error("module"); }}, {"int", [] { throw 42; }}};
  // These values make the second, undisturbed calls succeed. With no linked device, for example,
  // an empty list would look like a failure.
  module->toRead = {1, 2, 3};
  module->linked = {"00:11:22:33:44:55"};
  for (const auto& row : rows) {
    for (const auto& t : thrown) {
      SCOPED_TRACE(std::string(row.call) + ", " + t.type);
      // A new capture in each round keeps a line logged by an earlier row from satisfying the
      // check.
      devices::LogCapture log;
      module->throwOn = row.call;
      module->raise = t.raise;
      bool failed = false;
      EXPECT_NO_THROW(failed = row.failed(*b.pad));
      EXPECT_TRUE(failed);
      EXPECT_TRUE(log.has(std::string("PPad: ") + row.call + " failed by an exception (" + t.type + ")"))
          << ::testing::PrintToString(log.lines());
      EXPECT_FALSE(row.failed(*b.pad));  // the next call reaches the module
    }
  }

  // Module bytes from the pinpad, two packets in one read: the one that threw is lost, the
  // other arrives (the read is not dropped whole).
  for (const auto& t : thrown) {
    SCOPED_TRACE(t.type);
    const size_t before = module->received().size();
    module->throwOn = "btAppendData";
    module->raise = t.raise;
    Bytes read = devices::PinpadModel::packet(0x09, 0, {'x'});
    foundation::append(read, devices::PinpadModel::packet(0x09, 0, {'y'}));
    // Both packets go in one send. The exception is used up on 'x', so 'y' is the only one added
    // to the list.
    b.device->send(0, read);
    ASSERT_TRUE(b.runUntil([&] { return module->received().size() > before; }));
    EXPECT_EQ(module->received().back(), (Bytes{'y'}));
  }

  // Refusing its host: not taken (the pinpad has no module), and the next module is.
  for (const auto& t : thrown) {
    SCOPED_TRACE(t.type);
    auto refusing = std::make_shared<FakeModule>();
    refusing->throwOn = "setControlDelegate";
    refusing->raise = t.raise;
    EXPECT_NO_THROW(b.pad->setBluetoothModule(refusing));
    // The module set before is gone as well: a refused replacement leaves the pad with none, not
    // with the old one.
    EXPECT_EQ(b.pad->btInputStream(), nullptr);
    b.pad->setBluetoothModule(module);
    EXPECT_EQ(b.pad->btInputStream(), module);
    EXPECT_FALSE(module->host.expired());
  }
}

TEST_F(PPadBluetooth, ModuleEventsReachTheDelegatesAndTheirAnswersComeBack) {
  b.delegate->connectionAnswer = false;
  EXPECT_FALSE(b.pad->bluetoothDeviceRequestedConnection("A", "N"));
  b.delegate->connectionAnswer = true;
  EXPECT_TRUE(b.pad->bluetoothDeviceRequestedConnection("A", "N"));
  b.delegate->pinAnswer = "1234";
  EXPECT_EQ(b.pad->bluetoothDevicePINCodeRequired("A", "N"), "1234");
  b.pad->bluetoothDeviceConnected("A");
  b.pad->notifyDiscoverFinish(0);
  b.pad->notifyDiscoverDeviceFound({"A", "N"});
  EXPECT_EQ(b.delegate->log().count("bluetoothDeviceConnected:A"), 1u);
  // The finish code 0 is an error code, and the delegate gets it turned into a success flag, 1.
  EXPECT_EQ(b.delegate->log().count("bluetoothDiscoverComplete:1"), 1u);
  EXPECT_EQ(b.delegate->log().count("bluetoothDeviceDiscovered:A:N"), 1u);

  // Nobody answering: NO and nothing.
  auto silent = std::make_shared<devices::RecordingPPadDelegate>(
      std::vector<std::string_view>{ppsel::ppadConnectionState});
  b.pad->removeDelegate(b.delegate);
  b.pad->addDelegate(silent);
  EXPECT_FALSE(b.pad->bluetoothDeviceRequestedConnection("A", "N"));
  EXPECT_FALSE(b.pad->bluetoothDevicePINCodeRequired("A", "N"));
  // The pass key goes to the first delegate only, and only when it takes it.
  b.pad->bluetoothDevicePassKeySent("A", "123456");
  // Added after the silent delegate, this one is second in line. It could take the pass key, but
  // is not asked, so the count stays 0 until setDelegate puts it first.
  b.pad->addDelegate(b.delegate);
  b.pad->bluetoothDevicePassKeySent("A", "123456");
  EXPECT_EQ(b.delegate->log().count("bluetoothDevicePassKeySent:A:123456"), 0u);
  b.pad->setDelegate(b.delegate);
  b.pad->bluetoothDevicePassKeySent("A", "123456");
  EXPECT_EQ(b.delegate->log().count("bluetoothDevicePassKeySent:A:123456"), 1u);
}

TEST(PPadBluetoothAbsent, ModulePacketsWithoutAModuleGoToEventParsing) {
  PinpadTestBench b;
  b.pad->setBluetoothModule(nullptr);  // every pinpad driver is made with one
  ASSERT_TRUE(b.connect());
  // Drops the calls recorded while connecting, since the list is compared as a whole below.
  b.delegate->clear();
  b.device->sendPacket(0x09, 0, {'x'});
  // The button event is sent after the module packet and so marks the point where that packet has
  // been dealt with. Finding only the button call then shows that 'x' produced no event.
  b.device->sendEvent(0x01, {});
  ASSERT_TRUE(b.delegate->log().waitForLine("ppadButtonPressed:0"));
  EXPECT_EQ(b.delegate->calls(), (std::vector<std::string>{"ppadButtonPressed:0"}));
  EXPECT_FALSE(b.pad->btInputStream());
  // Having no module gives the same result, 9, as a module whose write fails.
  EXPECT_EQ(b.pad->btWrite({1}), 9);
}

}  // namespace peripherals_test
}  // namespace
}  // namespace kestra
