/*
 * Drives the device API over fake drivers and checks which driver each call reaches and what the
 * delegates hear. A test changes a fake's state, through the fixture when the change is to be
 * reported, and the API then merges the drivers' states, chooses a driver and passes events on.
 * The outcome is read from two logs, one of driver calls and one of delegate calls, which are
 * cleared after set-up where an exact comparison follows. Work the API queues for the main queue
 * shows only after the main loop has been pumped.
 */
#include "sdk/device/KXDevices.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "sdk/transport/EAManager.h"

namespace kestra::testing {
namespace {

using foundation::RunLoop;

// Several passes that do not wait, so that work queued by one pass still has a later pass to run
// in.
void pumpMain() {
  for (int i = 0; i < 5; ++i) RunLoop::main().runOnce(std::chrono::milliseconds(0));
}

TEST(KXDevicesRouting, FreshObjectWithNothingAttachedFailsRoutedCallsWithNoDevice) {
  ApiFixture f;
  EXPECT_EQ(f.api->connstate(), 0);
  // 0 is also the sleeve's type, so the type alone does not tell an idle object from a connected
  // sleeve; the missing name does.
  EXPECT_EQ(f.api->deviceType(), 0);
  EXPECT_EQ(f.api->deviceName(), std::nullopt);
  EXPECT_EQ(f.api->getSupportedFeature(1), 0);
  const int tone[] = {200, 20};
  Error e;
  EXPECT_FALSE(f.api->playSound(10, tone, 8, &e));
  EXPECT_EQ(e.code, -20);
  EXPECT_EQ(e.text, "No device connected");
  EXPECT_EQ(e.domain, "com.sabrel.errors");
  // Lines left by set-up are tolerated here; only a sound sent to the sleeve is excluded.
  EXPECT_TRUE(f.drivers.log->lines().empty() || f.drivers.log->count("sleeve.playSound") == 0);
  // Without an error place nothing is stored, and the answer is still NO.
  EXPECT_FALSE(f.api->setCharging(true, nullptr));
}

// The interfaces are used directly, so their own default bodies answer. The printer reports
// through a bool and an Error, the pinpad through its integer status, hence the two kinds of
// check.
TEST(KXDevicesRouting, DriverInterfacesFailAsADriverWithoutADevice) {
  Error e;
  EXPECT_FALSE(KXPrinterDriver().beep(&e));
  EXPECT_EQ(e.code, -20);
  EXPECT_EQ(e.text, "No device connected");
  EXPECT_EQ(KXPinpadDriver().msStart(), KXPinpadDriver::kNotConnected);
}

// One API call has a different name on each driver: playSound on the sleeve, beep on a printer,
// sysPlaySound on the pinpad. The logged line therefore tells both which driver was chosen and how
// the call was translated.
TEST(KXDevicesRouting, CallsReachTheFirstConnectedCandidateOrTheExplicitType) {
  const int tone[] = {200, 20};
  struct Case {
    const char* name;
    bool sleeve, printer, pinpad, hub;
    int active;                // -1 automatic
    const char* expectedCall;  // nullptr: a routing error
    int expectedError;
  };
  // In the last row something is connected but it cannot play a sound, which gives -7; -20 is kept
  // for nothing being connected.
  const Case cases[] = {
      {"sleeve alone", true, false, false, false, -1, "sleeve.playSound", 0},
      {"printer alone beeps", false, true, false, false, -1, "printer0.beep", 0},
      {"pinpad alone", false, false, true, false, -1, "pinpad.sysPlaySound", 0},
      {"sleeve before pinpad", true, false, true, false, -1, "sleeve.playSound", 0},
      {"explicit pinpad wins over sleeve", true, false, true, false, 2, "pinpad.sysPlaySound", 0},
      {"hub alone: not supported", false, false, false, true, -1, nullptr, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row, so that no connection or chosen type carries over from the row
    // before.
    ApiFixture f;
    if (c.sleeve) f.sleeveState(2);
    if (c.printer) f.printerState(0, 2);
    if (c.pinpad) f.pinpadState(2);
    if (c.hub) f.hubConnected(true);
    // -1 skips the choice and leaves the object in its initial automatic mode.
    if (c.active >= 0) {
      ASSERT_TRUE(f.api->setActiveDeviceType(c.active));
    }
    // Connecting and choosing may log driver calls of their own; without this the exact comparison
    // below would see them too.
    f.drivers.log->clear();
    Error e;
    const bool ok = f.api->playSound(10, tone, 8, &e);
    if (c.expectedCall) {
      EXPECT_TRUE(ok);
      // Comparing the whole log also proves that no second candidate was tried: with sleeve and
      // pinpad connected, an additional pinpad.sysPlaySound would fail the row.
      EXPECT_EQ(f.drivers.log->lines(), std::vector<std::string>{c.expectedCall});
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(e.code, c.expectedError);
      EXPECT_EQ(e.text, "Function not supported on the connected device");
    }
  }
}

TEST(KXDevicesRouting, SleeveOnlyCallWithOnlyTheHubIsNotSupported) {
  ApiFixture f;
  f.hubConnected(true);
  // The hub alone is enough to make the merged state 2, which is why the refusal below is -7 and
  // not -20.
  EXPECT_EQ(f.api->connstate(), 2);
  Error e;
  EXPECT_FALSE(f.api->setCharging(true, &e));
  EXPECT_EQ(e.code, -7);
}

TEST(KXDevicesRouting, SetActiveDeviceTypeChecksTheTypeAndItsDevice) {
  struct Case {
    int type;
    bool sleeveUp;
    bool ok;
    const char* text;
  };
  // -1 is what activeDeviceType reports in automatic mode, yet it is refused as an argument even
  // with a sleeve connected. Type 9 is accepted with nothing connected, while 0 and 4 need their
  // device.
  const Case cases[] = {
      {-1, true, false, "Device is not supported"}, {9, false, true, nullptr},
      {12, false, false, "Device type is invalid"}, {0, false, false, "Device is not connected"},
      {0, true, true, nullptr},                     {4, false, false, "Device is not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ApiFixture f;
    if (c.sleeveUp) f.sleeveState(2);
    Error e;
    EXPECT_EQ(f.api->setActiveDeviceType(c.type, &e), c.ok);
    if (c.ok) {
      EXPECT_EQ(f.api->activeDeviceType(), c.type);
    } else {
      // All refusals share the code -9, so only the text tells an invalid type from a missing
      // device.
      EXPECT_EQ(e.code, -9);
      EXPECT_EQ(e.text, c.text);
    }
  }
}

TEST(KXDevicesRouting, TypeFourIsAcceptedLikeThePrinterButNamesNoDriver) {
  // 4 may be made active while a printer is connected and asks the printer's presence, but
  // calls, identity and the connection type do not treat it as the printer.
  ApiFixture f;
  f.printerState(0, 2);
  // Presence is a flag of the fake separate from its connection state, so it has to be set as well
  // for isPresent to answer yes.
  f.drivers.printer0->present = true;
  ASSERT_TRUE(f.api->setActiveDeviceType(4));
  EXPECT_EQ(f.api->activeDeviceType(), 4);
  EXPECT_TRUE(f.api->isPresent(4));
  f.drivers.log->clear();
  const int tone[] = {200, 20};
  Error e;
  EXPECT_FALSE(f.api->playSound(10, tone, 8, &e));
  EXPECT_EQ(e.code, -7);
  EXPECT_EQ(e.text, "Function not supported on the connected device");
  EXPECT_TRUE(f.drivers.log->lines().empty());
  EXPECT_EQ(f.api->deviceType(), 0);
  EXPECT_EQ(f.api->deviceName(), std::nullopt);
  EXPECT_EQ(f.api->connectionType(), 0);
  // Type 1 itself does reach the printer.
  ASSERT_TRUE(f.api->setActiveDeviceType(1));
  EXPECT_TRUE(f.api->playSound(10, tone, 8));
  EXPECT_EQ(f.drivers.log->lines(), std::vector<std::string>{"printer0.beep"});
  // The same printer was connected when this answered 0 above; only the chosen type has changed.
  EXPECT_EQ(f.api->deviceType(), 1);
}

TEST(KXDevicesRouting, PrinterIndexPicksAmongTheConnectedPrinters) {
  const int tone[] = {200, 20};
  {
    ApiFixture f;
    struct Refusal {
      int type, index;
      const char* text;
    };
    // No printer is connected here, so these refusals show that the arguments are checked before
    // the connection. Index 2 is out of range because there are two printer slots, 0 and 1; type 0
    // is a valid type but takes no index.
    const Refusal refusals[] = {{10, 0, "Device type is invalid"},
                                {-2, 0, "Device type is invalid"},
                                {0, 0, "Device type is not supported"},
                                {1, 2, "Device index is invalid"}};
    for (const auto& r : refusals) {
      SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.index));
      Error e;
      EXPECT_FALSE(f.api->setActiveDeviceIndexForType(r.type, r.index, &e));
      EXPECT_EQ(e.code, -9);
      EXPECT_EQ(e.text, r.text);
    }
    // No printer connected: NO, and no error.
    Error untouched("keep", 1, "keep");
    // The error is filled beforehand so that both a stored error and a cleared one would show.
    EXPECT_FALSE(f.api->setActiveDeviceIndexForType(1, 1, &untouched));
    EXPECT_EQ(untouched.domain, "keep");
  }
  {
    ApiFixture f;
    f.printerState(0, 2);
    f.printerState(1, 2);
    // No active type is set, so routing stays automatic: it settles on the printers, and index 1
    // then selects the second connected one.
    ASSERT_TRUE(f.api->setActiveDeviceIndexForType(1, 1));
    f.drivers.log->clear();
    EXPECT_TRUE(f.api->playSound(10, tone, 8));
    EXPECT_EQ(f.drivers.log->lines(), std::vector<std::string>{"printer1.beep"});
  }
  {
    // With index 0, the first connected printer is the active one, whichever object it is.
    ApiFixture f;
    f.printerState(1, 2);
    f.drivers.log->clear();
    EXPECT_TRUE(f.api->playSound(10, tone, 8));
    EXPECT_EQ(f.drivers.log->lines(), std::vector<std::string>{"printer1.beep"});
  }
}

TEST(KXDevicesRouting, ActiveDeviceFallsBackWhenItsDeviceGoesAway) {
  ApiFixture f;
  f.sleeveState(2);
  f.printerState(0, 2);
  ASSERT_TRUE(f.api->setActiveDeviceType(0));
  const int tone[] = {200, 20};
  // The fixture also reports the change to the API, and that report is what resets the active
  // type. Assigning the fake's state alone would leave type 0 chosen.
  f.sleeveState(0);
  EXPECT_EQ(f.api->activeDeviceType(), -1);
  EXPECT_EQ(f.api->connstate(), 2);  // the printer stays
  f.drivers.log->clear();
  EXPECT_TRUE(f.api->playSound(10, tone, 8));
  EXPECT_EQ(f.drivers.log->lines(), std::vector<std::string>{"printer0.beep"});
  // And when the last device leaves, the routing error is "No device connected".
  f.printerState(0, 0);
  Error e;
  EXPECT_FALSE(f.api->playSound(10, tone, 8, &e));
  EXPECT_EQ(e.code, -20);
}

TEST(KXDevicesRouting, QueriesNeverChangeTheActiveTypeUnderAConcurrentCall) {
  // Feature and connection-state queries from one thread must not misroute another
  // thread's calls to the explicitly chosen device.
  ApiFixture f;
  f.sleeveState(2);
  f.pinpadState(2);
  ASSERT_TRUE(f.api->setActiveDeviceType(2));
  std::atomic<bool> stop{false};
  // Each query asks about a device other than the chosen pinpad. If a query switched the active
  // type for its own duration, the loop below could read that other type.
  std::thread querier([&] {
    while (!stop.load()) {
      f.api->getSupportedFeature(1);
      f.api->getDeviceConnectionState(0);
    }
  });
  int misrouted = 0;
  // Mismatches are counted rather than asserted: a fatal assertion would return while the thread
  // is still joinable, and destroying it then ends the process.
  for (int i = 0; i < 2000; ++i) {
    if (f.api->activeDeviceType() != 2) ++misrouted;
  }
  stop = true;
  // The thread uses the fixture and the flag by reference, so it must end before they go out of
  // scope.
  querier.join();
  EXPECT_EQ(misrouted, 0);
  EXPECT_EQ(f.api->getDeviceConnectionState(0), 2);
  // Type 5 is the serial adapter; not connected, it answers 1 here, not 0.
  EXPECT_EQ(f.api->getDeviceConnectionState(5), 1);
}

TEST(KXDevicesConnection, MergedStateIsAnnouncedOnlyWhenTheConnectionKeyChanges) {
  ApiFixture f;
  // The API does not keep a delegate alive, so the returned pointer must stay in scope. Calls
  // outside the selector list leave no line in the log.
  auto kept = f.delegate("A", {kxsel::connectionState});
  f.sleeveState(2);
  f.sleeveState(2);  // same connections again
  EXPECT_EQ(f.events->lines(), std::vector<std::string>{"A:connectionState:2"});
  f.pinpadState(1);  // a driver connecting while the key stays: nothing
  EXPECT_EQ(f.events->lines().size(), 1u);
  EXPECT_EQ(f.api->connstate(), 2);
  // The last connected device leaving while another one connects announces 1.
  f.sleeveState(0);
  // With the sleeve gone the pinpad, still at 1, is the furthest along, so the merged state drops
  // from 2 to 1 and not to 0.
  EXPECT_EQ(f.events->lines().back(), "A:connectionState:1");
  EXPECT_EQ(f.api->connstate(), 1);
}

TEST(KXDevicesConnection, ADeviceConnectingWhileTheStateIsReadIsCountedAtTheNextChange) {
  ApiFixture f;
  // The hub comes up just after its first reading, as its run-loop thread can make it.
  f.drivers.hub->afterConnectedRead = [&] { f.drivers.hub->up = true; };
  // The argument is not the merged state: this call and the next both pass 0, yet the second ends
  // in 2, because the API reads the drivers itself.
  f.api->connectionState(0);
  f.drivers.hub->afterConnectedRead = nullptr;
  // The hub is already up by now, but this round counts it by the reading taken before it came up.
  EXPECT_EQ(f.api->connstate(), 0);
  // Its own announcement then makes the merged state connected, and a call the hub lacks is
  // "not supported" rather than "no device".
  f.api->connectionState(0);
  EXPECT_EQ(f.api->connstate(), 2);
  Error e;
  EXPECT_FALSE(f.api->sysMute(&e));
  EXPECT_EQ(e.code, -7);
}

TEST(KXDevicesConnection, ConnectStartsEveryDriverThenTheAccessorySearch) {
  ApiFixture f;
  f.api->connect();
  // The exact list fixes the order and one start for each driver; both printer slots are started
  // although nothing is attached. No pumping is needed when connect is called from this thread.
  EXPECT_EQ(f.drivers.log->lines(),
            (std::vector<std::string>{"sleeve.managedConnect", "printer0.managedConnect", "printer1.managedConnect",
                                      "pinpad.managedConnect", "tryConnect"}));
}

TEST(KXDevicesConnection, DisconnectOffTheMainThreadRunsOnTheMainQueueOnce) {
  ApiFixture f;
  auto d = f.delegate("A", {kxsel::connectionState});
  f.sleeveState(2);
  f.events->clear();
  // The main thread is blocked in join here, so disconnect must queue its work and return; waiting
  // for the main queue would deadlock.
  std::thread([&] { f.api->disconnect(); }).join();
  EXPECT_EQ(f.drivers.sleeve->state.load(), 2);  // not yet: queued for the main queue
  pumpMain();
  EXPECT_EQ(f.drivers.sleeve->state.load(), 0);
  EXPECT_EQ(f.events->lines(), std::vector<std::string>{"A:connectionState:0"});
}

TEST(KXDevicesConnection, DisconnectDuringATransactionReportsItsEnd) {
  ApiFixture f;
  auto kept = f.delegate("A", {kxsel::emv2OnTransactionFinished});
  f.sleeveState(2);
  // Must be set before the sleeve leaves, because the end is reported within that state change.
  // The device can no longer send a result, so the API supplies this one itself.
  f.api->setEmvActive(true);
  f.sleeveState(0);
  EXPECT_EQ(f.events->lines(), std::vector<std::string>{"A:emv2OnTransactionFinished:C1021000C40102"});
}

TEST(KXDevicesConnection, ABluetoothLowEnergyLinkIsKeptOnlyWhileUsed) {
  ApiFixture f;
  f.drivers.ble->open = true;
  // Set before the pinpad connects, because the API decides whether to keep the link when the
  // state change is reported; 3 is the type that counts as using it.
  f.drivers.pinpad->connType = 3;
  f.pinpadState(2);
  EXPECT_TRUE(f.drivers.ble->open.load());  // the pinpad is reached over it
  f.drivers.pinpad->connType = 0;
  f.pinpadState(0);
  EXPECT_FALSE(f.drivers.ble->open.load());
  // A single close also proves that the link was not dropped and reopened while the pinpad was
  // using it.
  EXPECT_EQ(f.drivers.ble->closes.load(), 1);
  // Entering the background drops it unless the application keeps such links there.
  f.drivers.ble->open = true;
  // No device uses the link now, so the background mode alone decides whether it survives.
  f.api->setBluetoothCentralBackgroundMode(true);
  foundation::NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification);
  EXPECT_TRUE(f.drivers.ble->open.load());
  f.api->setBluetoothCentralBackgroundMode(false);
  foundation::NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification);
  EXPECT_FALSE(f.drivers.ble->open.load());
}

TEST(KXDevicesConnection, FeaturesAreAnnouncedFirstInFullThenOnlyWhenTheyChange) {
  ApiFixture f;
  auto kept = f.delegate("A", {kxsel::deviceFeatureSupported});
  f.drivers.sleeve->features[1] = 2;
  f.sleeveState(2);
  pumpMain();
  // The test sets only feature 1, but the first announcement covers all nineteen, whatever their
  // values.
  EXPECT_EQ(f.events->lines().size(), 19u);
  EXPECT_EQ(f.events->count("A:feature:1=2"), 1u);
  f.events->clear();
  f.api->notifySupportedFeatures();
  EXPECT_TRUE(f.events->lines().empty());
  f.drivers.sleeve->features[1] = 5;
  // The fake's own table was changed first, so the driver's answer and the reported value agree on
  // 5.
  f.api->deviceFeatureSupported(1, 5);
  pumpMain();
  // The other eighteen features are unchanged and must not be announced again.
  EXPECT_EQ(f.events->lines(), std::vector<std::string>{"A:feature:1=5"});
}

TEST(KXDevicesIdentity, IdentityFollowsTheConnectedDevice) {
  ApiFixture f;
  f.drivers.adapter->present = true;
  EXPECT_TRUE(f.api->isPresent(5));
  EXPECT_FALSE(f.api->isPresent(6));
  f.drivers.barcodeHID->up = true;
  // Setting the fake's flag reports nothing, so this call makes the API read its drivers again.
  // Presence above needed no such step, as it is asked of the driver directly.
  f.api->connectionState(0);
  EXPECT_EQ(f.api->deviceName(), "HID Barcode");
  EXPECT_EQ(f.api->deviceModel(), "");
  EXPECT_EQ(f.api->deviceType(), 6);
  f.sleeveState(2);
  EXPECT_EQ(f.api->deviceName(), "sleeve");
  EXPECT_EQ(f.api->deviceType(), 0);
  EXPECT_EQ(f.api->firmwareRevisionNumber(), 125);  // "1.25"
  // The barcode reader and the sleeve. The adapter is present but not connected, so it has no
  // record, and the reader keeps its own although the sleeve now gives the identity.
  EXPECT_EQ(f.api->getConnectedDevicesInfo().size(), 2u);
  EXPECT_EQ(f.api->sdkVersion(), 207);
}

// ---- Fan-out --------------------------------------------------------------------------------

TEST(KXDevicesFanOut, LaterDelegatesHearEventsFirstButBarcodesInListOrder) {
  ApiFixture f;
  auto a = f.delegate("A", {kxsel::deviceButtonPressed, kxsel::barcodeData_type});
  auto b = f.delegate("B", {kxsel::deviceButtonPressed, kxsel::barcodeData_type});
  auto none = f.delegate("none", {});
  f.api->pellanButtonPressed(1);
  // The leading T is not part of the text the delegates get: T123 arrives as 123.
  f.api->kxdev_barcodeData(Bytes{'T', '1', '2', '3'});
  const auto lines = f.events->lines();
  // Two events for two delegates; the third is in the list but answers neither call, so it adds no
  // line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "B:deviceButtonPressed:1");
  EXPECT_EQ(lines[1], "A:deviceButtonPressed:1");
  // 17 is the length of the expected prefix; what follows it in the line is left open.
  EXPECT_EQ(lines[2].substr(0, 17), "A:barcodeData:123");
  EXPECT_EQ(lines[3].substr(0, 17), "B:barcodeData:123");
}

TEST(KXDevicesFanOut, AThrowingDelegateDoesNotStopTheOthersAndAFreedOneIsSkipped) {
  // One exception derives from std::exception and one is a plain int, so a handler for standard
  // exceptions alone would not pass.
  const std::function<void(const std::string&)> raises[] = {
      [](const std::string&) { throw std::runtime_error("delegate failure"); }, [](const std::string&) { throw 42; }};
  for (const auto& raise : raises) {
    ApiFixture f;
    auto a = f.delegate("A", {kxsel::deviceButtonReleased});
    auto gone = f.delegate("gone", {kxsel::deviceButtonReleased});
    auto b = f.delegate("B", {kxsel::deviceButtonReleased});
    // B was added last and so hears the event first; its exception comes before A's turn, which is
    // what makes A's line meaningful.
    b->onCall = raise;
    gone.reset();
    f.api->pellanButtonReleased(2);
    EXPECT_EQ(f.events->lines(), (std::vector<std::string>{"B:deviceButtonReleased:2", "A:deviceButtonReleased:2"}));
    // Three were added; the freed one no longer counts.
    EXPECT_EQ(f.api->delegates().size(), 2u);
    f.api->pellanButtonReleased(3);  // the next event reaches both
    EXPECT_EQ(f.events->lines().size(), 4u);
  }
}

TEST(KXDevicesFanOut, DelegateListKeepsOneEntryPerObject) {
  ApiFixture f;
  // Built directly because the fixture's helper also adds the delegate to the API, and this test
  // needs to do that itself.
  auto a = std::make_shared<RecordingDelegate>(f.events, "A", std::vector<std::string_view>{});
  auto b = std::make_shared<RecordingDelegate>(f.events, "B", std::vector<std::string_view>{});
  f.api->addDelegate(a);
  f.api->addDelegate(a);
  EXPECT_EQ(f.api->delegates().size(), 1u);
  f.api->removeDelegate(b);
  EXPECT_EQ(f.api->delegates().size(), 1u);
  f.api->setDelegate(b);
  EXPECT_EQ(f.api->delegate(), b);
  f.api->removeDelegate(b);
  // The earlier delegate is still alive but does not take the removed one's place.
  EXPECT_EQ(f.api->delegate(), nullptr);
}

TEST(KXDevicesFanOut, DriverEventsBecomeTheirDelegateCalls) {
  ApiFixture f;
  auto kept = f.delegate("A", {kxsel::PINEntryCompleteWithError, kxsel::smartCardInserted, kxsel::smartCardRemoved,
                   kxsel::sdkDebug});
  f.api->PINEntryComplete(0);
  // This status does not follow the pattern of status 3, which becomes -16503 below: 41 is
  // reported as -16508.
  f.api->PINEntryComplete(41);
  f.api->smartCardRemoved(1);  // before any insertion: nothing
  f.api->smartCardInserted(1);
  f.api->smartCardRemoved(1);
  // Once a card has been inserted, a repeated removal is still passed on; only a removal before
  // the first insertion is dropped.
  f.api->smartCardRemoved(1);
  f.api->kxdev_debug("hello", 3);
  EXPECT_EQ(f.events->lines(),
            (std::vector<std::string>{"A:PINEntryComplete:nil", "A:PINEntryComplete:-16508:There is no data to be returned",
                                      "A:smartCardInserted:1", "A:smartCardRemoved:1", "A:smartCardRemoved:1",
                                      "A:sdkDebug:hello:3"}));
  EXPECT_EQ(ppadError(3).code, -16503);
  EXPECT_EQ(ppadError(3).text, "Invalid paremeter");
}

}  // namespace
}  // namespace kestra::testing
