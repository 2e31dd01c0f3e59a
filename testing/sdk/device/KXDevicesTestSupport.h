/*
 * Stands in for the hardware below the device API and for the listener above it. A test scripts a
 * fake through its public fields, calls the API, then reads the recorded lines back. In
 * `ApiFixture` the drivers write to one log and the delegates to another. A state change travels
 * in two steps, first into the fake's field and then through a driver callback; the fixture's
 * state helpers do both in that order. `managedConnect` and `FakeCase::move` also report by
 * themselves.
 */
#pragma once
// Test fixtures for the device API and the facade: scriptable fake drivers, a factory that
// hands them out, a fake charging case and a recording delegate. Header-only; used by the
// tests of this folder.
//
// The fakes record every command as one line ("playSound", "barStart", ...) and answer with
// their scripted results. Changing a fake's state does not report it: call the device API's
// driver callback (`api->connectionState(0)`) as the real driver would.

#include <stdexcept>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/device/KXChargingCase.h"
#include "sdk/device/KXDevices.h"
#include "sdk/device/OKTKXDevices.h"
#include "testing/devices/base/RecordingDelegate.h"

namespace kestra::testing {

// Lines recorded by fakes and delegates, shared so tests can see the order across them.
using CallLog = devices::CallRecorder;

// Shared part of the sleeve, printer and pinpad fakes, layered over whichever driver interface is
// given as `Base`. The atomics can be changed while another thread asks for them; `features`,
// `firmware` and `log` have no such protection, so set them before other threads use the fake.
template <class Base>
class FakeManaged : public Base {
 public:
  explicit FakeManaged(std::string name) : name_(std::move(name)) {}
  // Connection state as the callbacks carry it: 0 is disconnected, `managedConnect` moves to 1,
  // and the fixtures set 2 for an established connection.
  std::atomic<int> state{0};
  std::atomic<int> connType{0};
  std::atomic<bool> present{false};
  std::map<int, int> features;
  // Each fake starts with a log of its own, so it works without `FakeDrivers`, which replaces this
  // pointer with a common one.
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  // Weak, so a fake does not keep the device API alive. `managedConnect` locks it and skips the
  // report when the API is gone or was not attached.
  std::weak_ptr<KXDevices> api;

  void attach(std::weak_ptr<KXDevices> a) override { api = std::move(a); }
  std::string deviceName() override { return name_; }
  std::string deviceModel() override { return name_ + " model"; }
  std::string firmwareRevision() override { return firmware; }
  // A feature absent from the table reads as 0 and leaves the error untouched, so a test lists
  // just the features it wants present.
  int getSupportedFeature(int feature, Error*) override {
    auto it = features.find(feature);
    return it == features.end() ? 0 : it->second;
  }
  int connstate() override { return state.load(); }
  void managedConnect() override {
    log->add(name_ + ".managedConnect");
    int expected = 0;
    // Only the step from 0 to 1 is reported. A repeated call in state 1 or 2 still adds its log
    // line but changes nothing and sends no callback. The fake stops at 1; the test moves it on to
    // 2.
    if (state.compare_exchange_strong(expected, 1))
      if (auto a = api.lock()) report(*a);
  }
  void disconnect() override {
    log->add(name_ + ".disconnect");
    // Sends no callback: the API hears of the disconnection when the test reports state 0.
    state = 0;
  }
  bool isPresent() override { return present.load(); }
  int connectionType() override { return connType.load(); }
  // Each driver kind has its own callback in the API (`connectionState`, `prnConnectionState`,
  // `ppadConnectionState`), so the derived fake chooses the one that gets its state.
  virtual void report(KXDevices& a) = 0;

  std::string firmware = "1.25";

 protected:
  std::string name_;
};

// Most commands go through `cmd`, where `ok` and `throws` decide the outcome for all of them at
// once. `emsrCommand` and `emv2Command` bypass it and have their own scripts.
class FakeSleeve final : public FakeManaged<KXSleeveDriver> {
 public:
  FakeSleeve() : FakeManaged("sleeve") {}
  // System settings of the sleeve as a whole.
  bool sysPowerOff(Error* e) override { return cmd("sysPowerOff", e); }
  bool sysSaveSettingsToFlash(Error* e) override { return cmd("sysSaveSettingsToFlash", e); }
  bool sysEnterPassThrough(Error* e) override { return cmd("sysEnterPassThrough", e); }
  bool sysMute(Error* e) override { return cmd("sysMute", e); }
  bool getTimeRemainingToPowerOff(double* s, Error* e) override {
    // Written before `cmd` decides the outcome, so the caller's variable is filled even when the
    // command is refused or throws. The other getters that give a value work the same way, and a
    // null pointer is accepted.
    if (s) *s = 120.5;
    return cmd("getTimeRemainingToPowerOff", e);
  }
  bool ok = true;  // result of every command
  // Every command, the connection calls and the identity reads throw, as a driver's fault
  // would (its connection state still answers, so calls are routed to it).
  bool throws = false;
  // Returned as it stands by `emsrCommand`, whatever `ok` and `throws` say; the reply buffer is
  // not written.
  int emsrResult = -1;
  void report(KXDevices& a) override { a.connectionState(state); }
  void fault(const std::string& what) const {
    if (throws) throw std::runtime_error("the fake sleeve's fault in " + what);
  }
  void managedConnect() override {
    // The fault comes before the base call, so a throwing connect leaves neither a log line nor a
    // changed state. `cmd` differs: it logs first.
    fault("managedConnect");
    FakeManaged::managedConnect();
  }
  void disconnect() override {
    fault("disconnect");
    FakeManaged::disconnect();
  }
  // The comma runs `fault` first and discards its void result; the name is returned only if
  // nothing was thrown. The other identity reads follow the same pattern.
  std::string deviceName() override { return fault("deviceName"), FakeManaged::deviceName(); }
  std::string deviceModel() override { return fault("deviceModel"), FakeManaged::deviceModel(); }
  std::string firmwareRevision() override { return fault("firmwareRevision"), FakeManaged::firmwareRevision(); }
  std::string hardwareRevision() override { return fault("hardwareRevision"), FakeManaged::hardwareRevision(); }
  std::string serialNumber() override { return fault("serialNumber"), FakeManaged::serialNumber(); }
  int connectionType() override { return fault("connectionType"), FakeManaged::connectionType(); }
  // Logs before it can throw, so a faulting command still shows up in the log. With `ok` false it
  // fills the error with code -11 and returns false; with `ok` true the error is left alone.
  bool cmd(const std::string& what, Error* error) {
    log->add("sleeve." + what);
    fault(what);
    if (!ok) foundation::fail(error, Error("com.sabrel.errors", -11, "sleeve refused"));
    return ok;
  }
  int emsrCommand(const uint8_t*, int, uint8_t*, int) override {
    log->add("sleeve.emsrCommand");
    return emsrResult;
  }
  bool msEnable(Error* e) override { return cmd("msEnable", e); }
  bool msDisable(Error* e) override { return cmd("msDisable", e); }
  // The mode is not part of the log line, so a test can see that the call was made but not with
  // which value. Setters whose argument matters to a test append it, as `barcodeSetScanButtonMode`
  // does: mode 2 gives `sleeve.barcodeSetScanButtonMode:2`.
  bool msSetCardDataMode(int, Error* e) override { return cmd("msSetCardDataMode", e); }
  bool barcodeStartScan(Error* e) override { return cmd("barcodeStartScan", e); }
  bool barcodeStopScan(Error* e) override { return cmd("barcodeStopScan", e); }
  bool barcodeGetScanMode(int* m, Error* e) override {
    if (m) *m = 1;
    return cmd("barcodeGetScanMode", e);
  }
  bool barcodeSetScanMode(int, Error* e) override { return cmd("barcodeSetScanMode", e); }
  bool barcodeGetScanButtonMode(int* m, Error* e) override {
    if (m) *m = 1;
    return cmd("barcodeGetScanButtonMode", e);
  }
  bool barcodeSetScanButtonMode(int mode, Error* e) override {
    return cmd("barcodeSetScanButtonMode:" + std::to_string(mode), e);
  }
  bool barcodeSetScanBeep(bool, int, const int*, int, Error* e) override { return cmd("barcodeSetScanBeep", e); }
  // Leaves the output untouched, as `barcodeGetUVLights` does, so the caller keeps whatever value
  // it had put there.
  bool barcodeGetBeepOnReady(bool*, Error* e) override { return cmd("barcodeGetBeepOnReady", e); }
  bool barcodeSetBeepOnReady(bool, Error* e) override { return cmd("barcodeSetBeepOnReady", e); }
  bool barcodeGetUVLights(bool*, Error* e) override { return cmd("barcodeGetUVLights", e); }
  bool barcodeSetUVLights(bool, Error* e) override { return cmd("barcodeSetUVLights", e); }
  bool playSound(int, const int*, int, Error* e) override { return cmd("playSound", e); }
  bool getCharging(bool* c, Error* e) override {
    if (c) *c = true;
    return cmd("getCharging", e);
  }
  bool setCharging(bool on, Error* e) override { return cmd(std::string("setCharging:") + (on ? "1" : "0"), e); }
  bool getSyncButtonMode(int* m, Error* e) override {
    if (m) *m = syncMode;
    return cmd("getSyncButtonMode", e);
  }
  // Only logs the new mode. `getSyncButtonMode` goes on answering `syncMode`, which the test sets
  // itself.
  bool setSyncButtonMode(int m, Error* e) override { return cmd("setSyncButtonMode:" + std::to_string(m), e); }
  bool getKioskMode(bool* on, Error* e) override {
    if (on) *on = kiosk;
    return cmd("getKioskMode", e);
  }
  bool getBatteryCapacity(int* p, float* v, Error* e) override {
    if (p) *p = 77;
    if (v) *v = 3.9f;
    return cmd("getBatteryCapacity", e);
  }
  std::shared_ptr<KXBatteryInfo> getBatteryInfo(Error* e) override {
    cmd("getBatteryInfo", e);
    return std::make_shared<KXBatteryInfo>();
  }
  bool getUSBChargeCurrent(int* c, Error* e) override {
    if (c) *c = 500;
    return cmd("getUSBChargeCurrent", e);
  }
  bool setUSBChargeCurrent(int, Error* e) override { return cmd("setUSBChargeCurrent", e); }
  bool uiControlLEDsWithBitMask(uint32_t, Error* e) override { return cmd("uiControlLEDsWithBitMask", e); }
  bool uiEnableVibrationForTime(float, Error* e) override { return cmd("uiEnableVibrationForTime", e); }
  // The EMV kernel behind the sleeve (KXDevicesEmv2Fixture.h); none without it.
  std::function<std::optional<Bytes>(const Bytes&, Error*)> kernel;
  std::optional<Bytes> emv2Command(const uint8_t* d, int n, Error* e) override {
    // Without a kernel the driver interface's own default answers, so the fake behaves like a
    // driver that does not implement the call. With one, the bytes are copied and handed over; no
    // line goes to this log, since `FakeKernel` keeps its own record.
    if (!kernel) return KXSleeveDriver::emv2Command(d, n, e);
    return kernel(Bytes(d, d + n), e);
  }
  bool vasInitWIthData(const Bytes&, Error* e) override { return cmd("vasInitWIthData", e); }
  bool vasClose(Error* e) override { return cmd("vasClose", e); }
  bool emsrSetActiveHead(int head, Error* e) override { return cmd("emsrSetActiveHead:" + std::to_string(head), e); }
  int syncMode = 0;
  bool kiosk = false;
};

class FakePrinter final : public FakeManaged<KXPrinterDriver> {
 public:
  // The index becomes part of the name and so of each log line: `printer0.beep` and
  // `printer1.beep` tell a test which printer a call was routed to.
  explicit FakePrinter(int index) : FakeManaged("printer" + std::to_string(index)) {}
  bool turnOff(Error*) override {
    log->add(name_ + ".turnOff");
    return true;
  }
  void report(KXDevices& a) override { a.prnConnectionState(state); }
  int emsrResult = -1;
  int emsrCommand(const uint8_t*, int, uint8_t*, int) override {
    log->add(name_ + ".emsrCommand");
    return emsrResult;
  }
  // Answers false without filling the error, unlike the other logged commands here, so a test can
  // follow a refused call that gives no reason.
  bool beep(Error*) override {
    log->add(name_ + ".beep");
    return false;
  }
  bool printText(const std::string& text, Error*) override {
    log->add(name_ + ".printText:" + text);
    return true;
  }
  int status = -1;
  // Not logged, so status polling does not add lines between the commands a test compares.
  int getPrinterStatus(Error*) override { return status; }
  bool pageFillRectangle(int color, Error*) override {
    log->add(name_ + ".pageFillRectangle:" + std::to_string(color));
    return true;
  }
  void prnStartTransaction() override { log->add(name_ + ".prnStartTransaction"); }
  bool loadLogo(const KXImage& image, int align, Error*) override {
    log->add(name_ + ".loadLogo:" + std::to_string(image.width) + ":" + std::to_string(align));
    return true;
  }
  // Scripted scan answers, taken one per call; the loop blocks while `hold` is set.
  std::vector<std::string> scans;
  std::atomic<bool> hold{false};
  std::atomic<int> scanCalls{0};
  // With `scans` holding "A" and "B", three calls give "A", "B" and then nothing, and `scanCalls`
  // ends at 3 because empty answers count too. The time limit is ignored: while `hold` is set the
  // call does not return, so a test must clear it before joining the scanning thread.
  std::optional<std::string> scanBarcode(double, int* type, Error*) override {
    while (hold.load()) std::this_thread::yield();
    // Taken after the wait on `hold`, so a blocked scan does not keep the mutex from other
    // threads.
    std::lock_guard l(m_);
    ++scanCalls;
    if (scans.empty()) return std::nullopt;
    std::string s = scans.front();
    scans.erase(scans.begin());
    if (type) *type = 13;
    return s;
  }
  // Guards `scans`, which is a plain vector changed by each successful scan. It is public, so a
  // test can hold it while refilling the list during a running scan loop.
  std::mutex m_;
};

// Pinpad calls mostly return an integer status, 0 for success, instead of a bool with an error.
// The one `status` field therefore sets the result of every call that returns through `st`.
class FakePinpad final : public FakeManaged<KXPinpadDriver> {
 public:
  FakePinpad() : FakeManaged("pinpad") {}
  int emsrCommand(const uint8_t*, int, uint8_t*, int) override {
    log->add("pinpad.emsrCommand");
    // A fixed refusal, independent of `status`; the log line still shows that the command was
    // routed to the pinpad.
    return -1;
  }
  // System settings, clock and identity.
  bool developmentUnit = false;
  int commTest(int n, int size) override { return st("commTest:" + std::to_string(n) + ":" + std::to_string(size)); }
  int sysSetBatteryWarningLevelPercent(int p) override { return st("sysSetBatteryWarningLevelPercent:" + std::to_string(p)); }
  int getTimeRemainingToPowerOff(double* s) override {
    if (s) *s = 30.0;
    return st("getTimeRemainingToPowerOff");
  }
  int sysTurnOff() override { return st("sysTurnOff"); }
  bool sysIsDevelopmentUnit() override { return developmentUnit; }
  std::chrono::system_clock::time_point date{};
  int sysGetDate(std::chrono::system_clock::time_point* d) override {
    if (d) *d = date;
    return st("sysGetDate");
  }
  int sysSetDate(std::chrono::system_clock::time_point d) override {
    // Stored whatever `status` is, so a later `sysGetDate` returns the date even if this call
    // reported a failure. `sysEnableEvents` keeps its mask in the same way.
    date = d;
    return st("sysSetDate");
  }
  Bytes serialNumberCPU() override { return {0xC0, 0xFF, 0xEE}; }
  int status = 0;
  uint32_t events = 0xFFFFFFFF;  // a connected pinpad has every event on
  void report(KXDevices& a) override { a.ppadConnectionState(state); }
  // Logs under the `pinpad.` prefix and returns the scripted status. For example, `commTest(3,
  // 64)` logs `pinpad.commTest:3:64`.
  int st(const std::string& what) {
    log->add("pinpad." + what);
    return status;
  }
  int msStart() override { return st("msStart"); }
  int msStop() override { return st("msStop"); }
  int msSimulateCardData(const OptText&, const OptText&, const OptText&) override { return st("msSimulateCardData"); }
  int msGetLoyaltyNumber(int, Bytes* d) override {
    if (d) *d = Bytes{1, 2};
    return st("msGetLoyaltyNumber");
  }
  std::optional<nlohmann::json> msGetLastCardMaskedData(Error*) override {
    // The status is dropped here: the caller gets an empty JSON object even when `status` is set
    // to a failure.
    st("msGetLastCardMaskedData");
    return nlohmann::json::object();
  }
  int msUniversalGetEncryptedCardData(int, int, const Bytes&, Bytes*) override { return st("msUniversal"); }
  int barStart() override { return st("barStart"); }
  int barStop() override { return st("barStop"); }
  int barGetScanMode(int* m) override {
    if (m) *m = 4;
    return st("barGetScanMode");
  }
  int barSetScanMode(int m) override { return st("barSetScanMode:" + std::to_string(m)); }
  int barSetScanBeep(bool, int, const int*, int) override { return st("barSetScanBeep"); }
  int sysGetEnabledEvents(uint32_t* m) override {
    if (m) *m = events;
    return st("sysGetEnabledEvents");
  }
  int sysEnableEvents(uint32_t m) override {
    events = m;
    return st("sysEnableEvents");
  }
  int sysPlaySound(const int*, int, int) override { return st("sysPlaySound"); }
  // Turns the integer status into this call's bool: 0 becomes true, any other value false. The
  // error is not filled.
  bool prnPrintText(const std::string& text, Error*) override { return st("prnPrintText:" + text) == 0; }
  // The EMV kernel behind the pinpad (KXDevicesEmv2Fixture.h): a status and the reply.
  std::function<int(const Bytes&, Bytes*)> kernel;
  int emv2Command(const uint8_t* d, int n, Bytes* r) override {
    // The kernel's own integer is returned and `status` plays no part. `FakePinpad` adds no log
    // line for it; without a kernel the interface's default answers.
    return kernel ? kernel(Bytes(d, d + n), r) : KXPinpadDriver::emv2Command(d, n, r);
  }
  int dukptGenerateKeyOnline(int keyID, Bytes* ksn) override {
    // Ten fixed bytes except the last, which carries the key number, so a test can tell from the
    // reply which key was asked for: key 5 ends in 05. Only the low eight bits fit, so 258 would
    // end in 02.
    if (ksn) *ksn = Bytes{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, uint8_t(keyID)};
    return st("dukptGenerateKeyOnline:" + std::to_string(keyID));
  }
};

// One class serves the serial adapter, the hub, both HID readers and the card reader, since
// `FakeFactory` can also hand it out as a plain stream driver. It has a connected flag instead of
// a numbered state and keeps no log.
class FakeStream final : public KXSerialAdapterDriver {
 public:
  explicit FakeStream(std::string name) : name_(std::move(name)) {}
  // A port device's USB descriptor, when it has one.
  std::optional<TrelmoUSBDeviceDescriptor> descriptor;
  std::optional<TrelmoUSBDeviceDescriptor> usbDeviceDescriptor() override { return descriptor; }
  std::atomic<bool> up{false};
  std::atomic<bool> present{false};
  std::map<int, int> features;
  // Runs after each answer to `connected()`: a device that connects while it is being read.
  std::function<void()> afterConnectedRead;
  // The API is not kept, so this fake cannot report a change; `ApiFixture::hubConnected` shows how
  // a test announces one.
  void attach(std::weak_ptr<KXDevices>) override {}
  bool connected() override {
    // Read before the hook runs, so the caller gets the old value even if the hook changes it.
    // With `up` false and a hook that sets it, this call answers false and the next one true.
    const bool answer = up.load();
    if (afterConnectedRead) afterConnectedRead();
    return answer;
  }
  bool isPresent() override { return present.load(); }
  std::string deviceName() override { return name_; }
  int getSupportedFeature(int feature, Error*) override {
    auto it = features.find(feature);
    return it == features.end() ? 0 : it->second;
  }

 private:
  std::string name_;
};

// Nothing in the fake opens the link; the test sets `open`. `closes` counts each call, also when
// the link was already closed, so a double close is visible.
class FakeBLE final : public KXBLEStreamDriver {
 public:
  std::atomic<bool> open{false};
  std::atomic<int> closes{0};
  void attach(std::weak_ptr<KXDevices>) override {}
  bool linkOpen() override { return open.load(); }
  void close() override {
    open = false;
    ++closes;
  }
};

struct FakeDrivers {
  std::shared_ptr<FakeSleeve> sleeve = std::make_shared<FakeSleeve>();
  std::shared_ptr<FakePrinter> printer0 = std::make_shared<FakePrinter>(0);
  std::shared_ptr<FakePrinter> printer1 = std::make_shared<FakePrinter>(1);
  std::shared_ptr<FakePinpad> pinpad = std::make_shared<FakePinpad>();
  std::shared_ptr<FakeStream> adapter = std::make_shared<FakeStream>("adapter");
  std::shared_ptr<FakeStream> hub = std::make_shared<FakeStream>("hub");
  std::shared_ptr<FakeStream> barcodeHID = std::make_shared<FakeStream>("hid");
  std::shared_ptr<FakeStream> keyboard = std::make_shared<FakeStream>("keyboard");
  std::shared_ptr<FakeStream> magtek = std::make_shared<FakeStream>("msr");
  std::shared_ptr<FakeBLE> ble = std::make_shared<FakeBLE>();
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();

  FakeDrivers() {
    // One log for these four drivers makes the order of calls between them testable. The stream
    // and BLE fakes have no log to share.
    sleeve->log = printer0->log = printer1->log = pinpad->log = log;
  }
};

// Hands out the objects of `FakeDrivers` itself, not new ones, so a test can script and inspect
// exactly what the API uses. It keeps a reference, so the `FakeDrivers` must outlive the factory.
class FakeFactory final : public KXDriverFactory {
 public:
  explicit FakeFactory(FakeDrivers& d) : d_(d) {}
  std::shared_ptr<KXSleeveDriver> makeSleeve() override { return d_.sleeve; }
  std::shared_ptr<KXPrinterDriver> makePrinter(int i) override {
    // Any index other than 0 gives the second printer, as `ApiFixture::printerState` also assumes.
    return i == 0 ? d_.printer0 : d_.printer1;
  }
  std::shared_ptr<KXPinpadDriver> makePinpad() override { return d_.pinpad; }
  std::shared_ptr<KXSerialAdapterDriver> makeSerialAdapter() override { return d_.adapter; }
  std::shared_ptr<KXStreamDriver> makeHub() override { return d_.hub; }
  std::shared_ptr<KXStreamDriver> makeBarcodeHID() override { return d_.barcodeHID; }
  std::shared_ptr<KXStreamDriver> makeKeyboardHID() override { return d_.keyboard; }
  std::shared_ptr<KXStreamDriver> makeMagtek() override { return d_.magtek; }
  std::shared_ptr<KXBLEStreamDriver> makeBLEStream() override { return d_.ble; }
  // Has no driver prefix in the log and changes no state: a test that wants a connection must
  // still report it.
  void tryConnect() override { d_.log->add("tryConnect"); }

 private:
  FakeDrivers& d_;
};

class FakeCase final : public KXChargingCase {
 public:
  std::atomic<int> state{0};
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::weak_ptr<OKTCDDelegate> delegate;
  bool sharing = false;
  // Set: every call of the case's runs it first with the call's name (a case of the
  // caller's that throws).
  std::function<void(std::string_view)> fault;
  // Called first in each interface method with `__func__`, so the hook sees the plain method name,
  // such as `connect`. If it throws, the method has no effect and logs nothing.
  void hit(std::string_view call) const {
    if (fault) fault(call);
  }
  int current = 1000;
  void setDelegate(std::weak_ptr<OKTCDDelegate> d) override { hit(__func__); delegate = std::move(d); }
  // Records the request and leaves `state` as it is; the connection follows when the test calls
  // `move`. `disconnect` behaves alike.
  void connect() override { hit(__func__); log->add("case.connect"); }
  void disconnect() override { hit(__func__); log->add("case.disconnect"); }
  int connState() override { hit(__func__); return state.load(); }
  // Changes the state and reports it, as the case does.
  void move(int s) {
    // Stored before the callback, so a delegate that asks `connState()` from inside it already
    // gets the new value. The fault hook is not run by `move` itself.
    state = s;
    if (auto d = delegate.lock()) d->toravelConnectionState(s);
  }
  std::string getAccessoryName() override { hit(__func__); return "Case One"; }
  std::string getAccessoryModel() override { hit(__func__); return "CD-1"; }
  std::string getAccessorySerialNumber() override { hit(__func__); return "C123"; }
  std::string getAccessoryHardwareRevision() override { hit(__func__); return "2"; }
  std::string getAccessoryFirmwareRevision() override { hit(__func__); return "1.0.14"; }
  int getBatteryCapacity() override { hit(__func__); return 64; }
  float getBatteryVoltage() override { hit(__func__); return 4.1f; }
  int getBatteryHealth() override { hit(__func__); return 98; }
  int getBatteryMaxCapacity() override { hit(__func__); return 2500; }
  bool isCharging() override { hit(__func__); return true; }
  nlohmann::json getBatteryInfo() override { hit(__func__); return {{"Serial", "C123"}}; }
  bool isBackupCharge() override { hit(__func__); return true; }
  bool enableBatterySharing(bool on) override { hit(__func__);
    log->add(std::string("case.enableBatterySharing:") + (on ? "1" : "0"));
    sharing = on;
    return true;
  }
  int getToravelCurrent() override { hit(__func__); return current; }
  bool setToravelCurrent(int mA) override { hit(__func__);
    // Three currents are accepted. With 800 the call returns false and `getToravelCurrent` keeps
    // its earlier answer, 1000 by default.
    if (mA != 500 && mA != 1000 && mA != 1500) return false;
    current = mA;
    return true;
  }
  void turnOffLED() override { hit(__func__); log->add("case.turnOffLED"); }
  void turnOnLEDColor(int c) override { hit(__func__); log->add("case.turnOnLEDColor:" + std::to_string(c)); }
};

// A delegate that records the callbacks it declares, as "tag:selector args".
class RecordingDelegate : public devices::RecordingDelegate<KXDeviceDelegate> {
 public:
  // The colon is added here, so the tag "app" and state 2 give the line `app:connectionState:2`.
  // The tag keeps several delegates apart in one log.
  RecordingDelegate(std::shared_ptr<CallLog> log, const std::string& tag, std::vector<std::string_view> selectors)
      : devices::RecordingDelegate<KXDeviceDelegate>(std::move(log), tag + ":", std::move(selectors)) {}

  void connectionState(int s) override { rec("connectionState:" + std::to_string(s)); }
  void deviceButtonPressed(int b) override { rec("deviceButtonPressed:" + std::to_string(b)); }
  void deviceButtonReleased(int b) override { rec("deviceButtonReleased:" + std::to_string(b)); }
  void barcodeData(const std::string& b, int t) override { rec("barcodeData:" + b + ":" + std::to_string(t)); }
  void barcodeNSData(const Bytes& b, int t) override {
    rec("barcodeNSData:" + std::string(b.begin(), b.end()) + ":" + std::to_string(t));
  }
  void magneticCardData(const OptText& a, const OptText& b, const OptText& c) override {
    rec("magneticCardData:" + t(a) + "|" + t(b) + "|" + t(c));
  }
  // The overloads of one callback record different names, so a test can tell which form the API
  // chose. The encrypted ones are numbered by how many parameters they take: 3, 6 or 7.
  void magneticCardData(const OptText& a, const OptText& b, const OptText& c, int source) override {
    rec("magneticCardData+source:" + t(a) + "|" + t(b) + "|" + t(c) + "|" + std::to_string(source));
  }
  void magneticCardEncryptedData(int e, int tr, const Bytes& d) override {
    rec("encrypted3:" + std::to_string(e) + ":" + std::to_string(tr) + ":" + foundation::toHex(d));
  }
  // The three track texts are left out of the line, here and in the form with a source.
  void magneticCardEncryptedData(int e, int tr, const Bytes& d, const OptText&, const OptText&,
                                 const OptText&) override {
    rec("encrypted6:" + std::to_string(e) + ":" + std::to_string(tr) + ":" + foundation::toHex(d));
  }
  void magneticCardEncryptedData(int e, int tr, const Bytes& d, const OptText&, const OptText&, const OptText&,
                                 int source) override {
    rec("encrypted7:" + std::to_string(e) + ":" + std::to_string(tr) + ":" + foundation::toHex(d) + ":" +
        std::to_string(source));
  }
  void magneticCardReadFailed(int s) override { rec("readFailed:" + std::to_string(s)); }
  void magneticCardReadFailed(int s, int r) override {
    rec("readFailed:" + std::to_string(s) + ":" + std::to_string(r));
  }
  void magneticJISCardData(const std::string& d) override { rec("JIS:" + d); }
  void magneticPassbookData(const std::optional<Bytes>& d) override {
    // Records the size, not the bytes: absent data gives "nil", while present but empty data gives
    // "0".
    rec("passbook:" + (d ? std::to_string(d->size()) : std::string("nil")));
  }
  void magneticCardDetected() override { rec("magneticCardDetected"); }
  void deviceFeatureSupported(int f, int v) override {
    rec("feature:" + std::to_string(f) + "=" + std::to_string(v));
  }
  void smartCardInserted(int s) override { rec("smartCardInserted:" + std::to_string(s)); }
  void smartCardRemoved(int s) override { rec("smartCardRemoved:" + std::to_string(s)); }
  void PINEntryCompleteWithError(const std::optional<Error>& e) override {
    rec("PINEntryComplete:" + (e ? std::to_string(e->code) + ":" + e->text : std::string("nil")));
  }
  void emv2OnTransactionFinished(const Bytes& d) override { rec("emv2OnTransactionFinished:" + foundation::toHex(d)); }
  void sdkDebug(const std::string& text, int source) override { rec("sdkDebug:" + text + ":" + std::to_string(source)); }
  bool bluetoothDeviceRequestedConnection(const std::string&, const std::string&) override {
    rec("bluetoothDeviceRequestedConnection");
    // The reply to the connection request is scripted through `answer`, which refuses by default;
    // the device's two strings are not recorded.
    return answer;
  }
  bool answer = false;

  // Keeps an absent track apart from an empty one: tracks "A", absent and "" are recorded as
  // `A|nil|`.
  static std::string t(const OptText& o) { return o ? *o : "nil"; }

 private:
  void rec(const std::string& line) { record(line, false); }
};

// A device API over fakes, with fake drivers reachable.
struct ApiFixture {
  // Must stay above `api`: the factory refers to it, and members are destroyed in reverse order,
  // so the drivers are still there while the fixture lets go of the API.
  FakeDrivers drivers;
  std::shared_ptr<KXDevices> api = KXDevices::create(std::make_shared<FakeFactory>(drivers));
  // Separate from `drivers.log`, so the order between a driver call and a delegate callback is not
  // visible unless a test points both at one log.
  std::shared_ptr<CallLog> events = std::make_shared<CallLog>();

  std::shared_ptr<RecordingDelegate> delegate(std::string tag, std::vector<std::string_view> selectors) {
    auto d = std::make_shared<RecordingDelegate>(events, std::move(tag), std::move(selectors));
    api->addDelegate(d);
    return d;
  }
  // Moves the sleeve to `state` and reports it.
  void sleeveState(int state) {
    // The field is set before the callback because the API may ask the driver for `connstate()`
    // while handling it. The pinpad and printer helpers keep the same order.
    drivers.sleeve->state = state;
    api->connectionState(state);
  }
  void pinpadState(int state) {
    drivers.pinpad->state = state;
    api->ppadConnectionState(state);
  }
  void printerState(int index, int state) {
    (index == 0 ? drivers.printer0 : drivers.printer1)->state = state;
    // The callback carries a state but no index, so the API has to ask the printers which of them
    // it concerns; the other printer's state is left alone.
    api->prnConnectionState(state);
  }
  void hubConnected(bool up) {
    drivers.hub->up = up;
    // The hub has no callback of its own here, so the change is announced through the sleeve's.
    // The 0 is sent whether the hub goes up or down, and the sleeve fake's own state is not
    // touched.
    api->connectionState(0);
  }
};

}  // namespace kestra::testing
