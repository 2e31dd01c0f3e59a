/*
 * Sets up a driver stack and a simulated sleeve over one temporary folder, and takes them down
 * again in an order that leaves no thread or queued block using a freed object. The constructor
 * links registry, run-loop thread, manager, driver and recording delegate, but leaves the sleeve
 * detached until connect or the test attaches it. Driver callbacks end as text lines in the
 * delegate, and connect searches those lines to learn that the news has arrived. Waiting goes
 * through runUntil, which runs the main queue on the calling thread.
 */
#include "testing/devices/sleeve/SleeveTestBench.h"

#include <cstdlib>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/transport/GlobalQueue.h"
#include "testing/home/WaitRanOut.h"

namespace devices {

namespace {
std::string benchHex(const foundation::Bytes& b) { return foundation::toHex(b); }
// Keeps a missing value apart from an empty one in the recorded line.
std::string benchOpt(const std::optional<std::string>& s) { return s ? *s : "(null)"; }
}  // namespace

RecordingPellanDelegate::RecordingPellanDelegate(std::vector<std::string_view> selectors,
                                                 std::string tag)
    : RecordingDelegate(std::make_shared<CallRecorder>(), std::move(tag)) {
  using namespace kestra;
  // The default list has neither barcodeNSData nor barcodeData; a test that wants them declared
  // has to name them, and then also name every other selector it needs, since a list that is not
  // empty replaces this one.
  if (selectors.empty())
    selectors = {sel::connectionState,       sel::deviceFeatureSupported,
                 sel::pellanButtonPressed,   sel::pellanButtonReleased,
                 sel::kxdev_debug,           sel::kxdev_barcodeData,
                 sel::kxdev_uhfCard,         sel::kxdev_magneticPassbookData,
                 sel::kxdev_magneticCTDOTData, sel::magneticCardData,
                 sel::magneticJISCardData,   sel::magneticF2FCardData,
                 sel::magneticCardRawData,   sel::handleEvent,
                 sel::bluetoothDevicePassKeySent};
  for (auto s : selectors) declare({s});
}

void RecordingPellanDelegate::connectionState(int s) { record("connectionState:" + std::to_string(s)); }
void RecordingPellanDelegate::deviceFeatureSupported(int f, int v) {
  record("deviceFeatureSupported:" + std::to_string(f) + "," + std::to_string(v));
}
void RecordingPellanDelegate::pellanButtonPressed(int b) { record("pellanButtonPressed:" + std::to_string(b)); }
void RecordingPellanDelegate::pellanButtonReleased(int b) { record("pellanButtonReleased:" + std::to_string(b)); }
void RecordingPellanDelegate::kxdev_debug(const std::string& t, int s) {
  record("kxdev_debug:" + t + "," + std::to_string(s));
}
void RecordingPellanDelegate::kxdev_barcodeData(const foundation::Bytes& b) { record("kxdev_barcodeData:" + benchHex(b)); }
void RecordingPellanDelegate::kxdev_uhfCard(int pc, const foundation::Bytes& epc) {
  record("kxdev_uhfCard:" + std::to_string(pc) + "," + benchHex(epc));
}
void RecordingPellanDelegate::kxdev_magneticPassbookData(const foundation::Bytes& d) {
  record("kxdev_magneticPassbookData:" + benchHex(d));
}
void RecordingPellanDelegate::kxdev_magneticCTDOTData(const foundation::Bytes& d) {
  record("kxdev_magneticCTDOTData:" + benchHex(d));
}
// Tracks "A", none and "" are recorded as "magneticCardData:A,(null),": the absent track is
// spelled out and the empty one leaves nothing after its comma.
void RecordingPellanDelegate::magneticCardData(const std::optional<std::string>& t1,
                                               const std::optional<std::string>& t2,
                                               const std::optional<std::string>& t3) {
  record("magneticCardData:" + benchOpt(t1) + "," + benchOpt(t2) + "," + benchOpt(t3));
}
void RecordingPellanDelegate::magneticJISCardData(const std::string& d) { record("magneticJISCardData:" + d); }
void RecordingPellanDelegate::magneticF2FCardData(const std::string& d) { record("magneticF2FCardData:" + d); }
void RecordingPellanDelegate::magneticCardRawData(const foundation::Bytes& d) {
  record("magneticCardRawData:" + benchHex(d));
}
void RecordingPellanDelegate::handleEvent(const foundation::Bytes& d) { record("handleEvent:" + benchHex(d), false); }
void RecordingPellanDelegate::bluetoothDevicePassKeySent(const std::string& address,
                                                          const std::string& passKey) {
  record("bluetoothDevicePassKeySent:" + address + "," + passKey, false);
}
void RecordingPellanDelegate::barcodeNSData(const foundation::Bytes& b, int type) {
  record("barcodeNSData:" + benchHex(b) + "," + std::to_string(type));
}
void RecordingPellanDelegate::barcodeData(const std::string& b, int type) {
  record("barcodeData:" + b + "," + std::to_string(type));
}

SleeveTestBench::SleeveTestBench(SimulatedSleeve::Options options) {
  // mkdtemp writes the unique ending over the X's in place, so the template has to be a string of
  // our own that can be changed. A folder for each bench keeps the sleeves of one out of the
  // registry of another.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestra-sleeve-XXXXXX").string();
  if (char* made = mkdtemp(tmpl.data())) folder = made;
  registry = std::make_unique<accessory::AccessoryManager>(folder);
  commRunLoop = std::make_unique<kestra::KXUNISDKCommRunLoop>();
  // The manager is made from references to the registry and the run-loop thread, so both are
  // created before it and released after it.
  manager = kestra::EAManager::create(*registry, *commRunLoop);
  pellan = kestra::Pellan::create(*manager);
  manager->setDelegate(pellan);
  delegate = std::make_shared<RecordingPellanDelegate>();
  pellan->addDelegate(delegate);
  // Replaces whatever folder the caller's options named: the sleeve has to appear in the folder
  // the registry was given, or the driver would not find it.
  options.folder = folder;
  sleeve = std::make_unique<SimulatedSleeve>(options);
}

SleeveTestBench::~SleeveTestBench() {
  // The manager stops searching and stops hearing this registry before anything goes: a
  // search started by a late attach (the power cycle that `unplug` drains) would otherwise
  // outlive the registry, and the notifications it observes are keyed by the registry's
  // address, which the next bench's registry may take - an old driver would then claim the
  // next test's sleeve.
  if (manager) {
    // The members are public and a test may have released one already, hence the null checks here
    // and below.
    manager->disconnect();
    manager->onUnregister();
  }
  if (pellan) pellan->disconnect();
  // The sleeve goes only after the manager and the driver have been told to disconnect, so that
  // its going does not set off a new search.
  if (sleeve) sleeve->unplug();
  // Let queued main-queue work and the global queue's blocks finish before the objects go.
  // A stream that saw its device go disconnects on the global queue, waiting for the main
  // queue: every one must have closed its sessions and left the run-loop thread before
  // that thread and the registry go.
  if (!runUntil([&] { return kestra::GlobalQueue::running() == 0 && commRunLoop->requestCounter() == 0; }))
    testhome::waitRanOut("streams holding the run-loop thread");
  // One turn without waiting, for work that the last blocks left on the main queue after the
  // condition above was met.
  foundation::RunLoop::main().runOnce(std::chrono::milliseconds(0));
  // Users go before what they use: the sleeve and the driver, then the manager, and last the
  // registry and run-loop thread it refers to.
  sleeve.reset();
  pellan.reset();
  manager.reset();
  registry.reset();
  commRunLoop.reset();
  // With an error code remove_all reports a failure instead of throwing, and an exception leaving
  // a destructor would end the test program.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

bool SleeveTestBench::runUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds timeout) {
  return foundation::RunLoop::main().runUntil(condition, timeout);
}

bool SleeveTestBench::advanceUntil(foundation::ManualClock& clock,
                                   const std::function<bool()>& condition,
                                   foundation::Duration step, foundation::Duration limit) {
  // Each round gives other threads up to 5 ms of real time to react before the clock moves again,
  // and a condition that already holds costs no clock time. With the default step of 100 ms and
  // limit of 60 s, passed runs from 0 to 60 s inclusive: 601 rounds, about 3 s of real time if the
  // condition never holds. The step must be above zero, or passed would never reach the limit.
  for (foundation::Duration passed{}; passed <= limit; passed += step) {
    if (runUntil(condition, std::chrono::milliseconds(5))) return true;
    clock.advance(step);
  }
  // The last advance in the loop may be the one that makes the condition hold, so it gets a look
  // of its own.
  return runUntil(condition, std::chrono::milliseconds(5));
}

bool SleeveTestBench::connect(std::chrono::milliseconds timeout) {
  // A sleeve the test attached itself is left as it is; a failed attach returns at once without
  // asking the driver to connect.
  if (!sleeve->attached() && !sleeve->attach()) return false;
  pellan->connect();
  return runUntil(
      [&] {
        // The driver's state can change before its callback has been delivered on the main queue.
        // Waiting for both lets a test read the delegate's record straight after connect and find
        // the connection in it.
        if (pellan->connstate() != 2) return false;
        for (const auto& c : delegate->calls())
          if (c == "connectionState:2") return true;
        return false;
      },
      timeout);
}

}  // namespace devices
