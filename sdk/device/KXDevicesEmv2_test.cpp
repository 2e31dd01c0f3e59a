// The device API's EMV kernel commands, transactions and kernel events, over fake drivers
// that carry a fake kernel.

#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/Clock.h"
#include "sdk/device/KXDevicesEmv2.h"
#include "sdk/device/KXThreadRouting.h"
#include "testing/sdk/device/KXDevicesEmv2Fixture.h"

namespace kestra::testing {
namespace {

using Lines = std::vector<std::string>;

// These tests drive the device API's EMV kernel calls through a fake sleeve and a fake pinpad,
// each able to carry a fake kernel that records the commands it receives as hex strings. A typical
// test builds an Emv2Api fixture, attaches a kernel, makes API calls, then compares the recorded
// commands, the driver log or the lines written by a test delegate. Kernel events are injected as
// hex packets through kxdev_emv2Event, usually after a start, because the expected callbacks
// depend on the running transaction. Tests of timeouts install a manual clock before the fixture
// and advance it themselves.
bool hasPrefix(const Lines& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// ---- Routing and session ----------------------------------------------------------------------------

// A thread routed to the pinpad (the management agent reading it) reaches the pinpad in
// every call, the encrypted head's library calls and the merged-feature answers included,
// while another thread on automatic routing still reaches the sleeve.
TEST(KXDevicesEmv2, AThreadRoutedToThePinpadReachesItInEveryCall) {
  Emv2Api f;
  f.sleeveWithKernel(6);
  f.pinpadWithKernel(6);
  f.drivers.sleeve->features[1] = 3;
  f.drivers.pinpad->features[1] = 1;
  // Run once on the routed thread and once on the test's own thread. The logs are cleared first,
  // so each run's counts cover only its own calls.
  auto routedCalls = [&] {
    f.drivers.log->clear();
    f.sleeveKernel.clear();
    f.pinpadKernel.clear();
    int version = 0;
    f.api->emsrGetFirmwareVersion(&version);
    EXPECT_TRUE(f.api->emv2Initialise());
    EXPECT_TRUE(f.api->emv2Deinitialise());
    return f.api->getSupportedFeature(1);
  };
  int routedFeature = -1;
  // Routing belongs to a thread, so it needs a thread of its own. The KXThreadRouting object
  // covers the calls made while it is in scope, and the join below makes routedFeature readable
  // without a race.
  std::thread agent([&] {
    KXThreadRouting route(*f.api, 2);
    routedFeature = routedCalls();
  });
  agent.join();
  // The pinpad alone answers 1. An answer of 3 would mean that the sleeve's value had been merged
  // in despite the routing.
  EXPECT_EQ(routedFeature, 1);
  EXPECT_GE(f.drivers.log->count("pinpad.emsrCommand"), 1u);
  EXPECT_EQ(f.drivers.log->count("sleeve.emsrCommand"), 0u);
  // Initialise sends 6100 and deinitialise sends 6200. Seeing the pair in one kernel and nothing
  // in the other shows that the whole session stayed on one device.
  EXPECT_EQ(f.pinpadKernel.commands(), (Lines{"6100", "6200"}));
  EXPECT_TRUE(f.sleeveKernel.commands().empty());
  // Routing a thread must leave the shared device choice on automatic (-1), or other threads would
  // be redirected as well.
  EXPECT_EQ(f.api->activeDeviceType(), -1);

  // This thread was never routed: automatic routing picks the sleeve, features merge.
  EXPECT_EQ(routedCalls(), 3);
  EXPECT_GE(f.drivers.log->count("sleeve.emsrCommand"), 1u);
  EXPECT_EQ(f.drivers.log->count("pinpad.emsrCommand"), 0u);
  EXPECT_EQ(f.sleeveKernel.commands(), (Lines{"6100", "6200"}));
  EXPECT_TRUE(f.pinpadKernel.commands().empty());
}

TEST(KXDevicesEmv2, CommandsGoToTheSleeveBeforeThePinpadAndFailWithoutAKernel) {
  struct Case {
    const char* name;
    // In active, -1 leaves the choice automatic, 0 chooses the sleeve and 2 the pinpad. A state of
    // 0 means the device is never reported as connected, even though its fake kernel is still
    // attached.
    int sleeveState, sleeveFeature, pinpadState, pinpadFeature, active;
    const char* expected;  // "sleeve", "pinpad" or the error code
  };
  // On automatic the sleeve wins even when the pinpad's feature value is higher, as with 4 against
  // 6. An explicit choice has no fallback: sleeve chosen with feature 0 gives -7 although the
  // pinpad has a kernel. Feature 8, the pass reader, also counts as having no kernel, while no
  // connected device at all gives -20.
  const Case cases[] = {
      {"both with a kernel, automatic", 2, 6, 2, 6, -1, "sleeve"},
      {"newer kernel in the sleeve", 2, 4, 2, 6, -1, "sleeve"},
      {"sleeve without a kernel", 2, 0, 2, 2, -1, "pinpad"},
      {"sleeve chosen but without a kernel", 2, 0, 2, 6, 0, "-7"},
      {"pinpad chosen", 2, 6, 2, 6, 2, "pinpad"},
      {"pass reader only", 2, 8, 0, 0, -1, "-7"},
      {"nothing connected", 0, 6, 0, 6, -1, "-20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Emv2Api f;
    f.sleeveKernel.intoSleeve(*f.drivers.sleeve, c.sleeveFeature);
    f.pinpadKernel.intoPinpad(*f.drivers.pinpad, c.pinpadFeature);
    if (c.sleeveState) f.sleeveState(c.sleeveState);
    if (c.pinpadState) f.pinpadState(c.pinpadState);
    if (c.active != -1) {
      ASSERT_TRUE(f.api->setActiveDeviceType(c.active));
    }
    // These are the bytes that emv2GetInfo sends, so the kernel that recorded 0200 is the one the
    // command was routed to.
    const Bytes info = {0x02, 0x00};
    Error error;
    auto reply = f.api->emv2Command(info.data(), 2, true, &error);
    const std::string got = reply ? (f.sleeveKernel.count("0200") ? "sleeve" : "pinpad") : std::to_string(error.code);
    EXPECT_EQ(got, c.expected);
    // A successful command reaches exactly one kernel, and a failed one reaches neither, so no
    // command is tried on one device and then repeated on the other.
    EXPECT_EQ(f.sleeveKernel.count("0200") + f.pinpadKernel.count("0200"), reply ? 1u : 0u);
  }
}

TEST(KXDevicesEmv2, KernelIsInitialisedOnceBeforeTheFirstUnforcedCommand) {
  Emv2Api f;
  f.sleeveWithKernel();
  ASSERT_TRUE(f.api->emv2GetInfo());
  ASSERT_TRUE(f.api->emv2GetInfo());
  // Two info requests share one 6100, which comes before the first of them. The explicit
  // initialise that follows succeeds on the open session without sending another.
  EXPECT_EQ(f.sleeveKernel.commands(), (Lines{"6100", "0200", "0200"}));
  EXPECT_TRUE(f.api->emv2Initialise());
  EXPECT_EQ(f.sleeveKernel.count("6100"), 1u);

  // Closing sends 62 00 once; closing a closed session sends nothing.
  EXPECT_TRUE(f.api->emv2Deinitialise());
  EXPECT_TRUE(f.api->emv2Deinitialise());
  EXPECT_EQ(f.sleeveKernel.count("6200"), 1u);

  // Cancelling a closed session opens it, cancels and closes it again.
  f.sleeveKernel.clear();
  EXPECT_TRUE(f.api->emv2CancelTransaction());
  EXPECT_EQ(f.sleeveKernel.commands(), (Lines{"6100", "0500", "6200"}));

  // The initialise command itself never initialises first.
  f.sleeveKernel.clear();
  const Bytes init = {0x61, 0x00};
  EXPECT_TRUE(f.api->emv2Command(init.data(), 2));
  EXPECT_EQ(f.sleeveKernel.commands(), (Lines{"6100"}));
}

TEST(KXDevicesEmv2, FailedInitialisationFailsTheCommandWithItsError) {
  Emv2Api f;
  f.sleeveWithKernel();
  // The fake refuses commands by their first byte, so 0x61 makes only the initialise fail.
  f.sleeveKernel.failing = {0x61};
  Error error;
  EXPECT_FALSE(f.api->emv2GetInfo(&error));
  EXPECT_EQ(error.code, -11);
  // The info command 0200 must not follow a refused 6100, and the caller sees the error of the
  // initialise step.
  EXPECT_EQ(f.sleeveKernel.commands(), (Lines{"6100"}));

  // A pinpad kernel's status becomes the pinpad error.
  Emv2Api p;
  p.pinpadWithKernel();
  p.pinpadKernel.failing = {0x02};
  EXPECT_FALSE(p.api->emv2GetInfo(&error));
  EXPECT_EQ(error.code, -16503);
}

TEST(KXDevicesEmv2, TipEntryIsSentForcedWithOrWithoutItsCurrency) {
  Emv2Api f;
  f.sleeveWithKernel();
  // The amounts become four-byte big-endian numbers and the seconds two bytes with the fraction
  // dropped: 1000 is 000003E8, 100 is 00000064 and 30.9 is 001E. Currency 0 is left out, while 978
  // is appended as 03D2.
  EXPECT_TRUE(f.api->emv2EnterTipWithAmount(1000, 100, 30.9, 0));
  EXPECT_TRUE(f.api->emv2EnterTipWithAmount(1000, 100, 30.0, 978));
  EXPECT_TRUE(f.api->emv2EnterTipCancel());
  // No 6100 appears before the first tip command, although the session was never opened: a forced
  // command skips the automatic initialise.
  EXPECT_EQ(f.sleeveKernel.commands(),
            (Lines{"0C0001000003E800000064001E", "0C0001000003E800000064001E03D2", "0C0002"}));
}

TEST(KXDevicesEmv2, ApplicationChoiceAndCustomCommandBytes) {
  Emv2Api f;
  f.sleeveWithKernel();
  ASSERT_TRUE(f.api->emv2Initialise());
  f.sleeveKernel.clear();
  EXPECT_TRUE(f.api->emv2SelectApplication(2));
  // An empty list still sends the command, ending at 0A00FF. Chosen entries follow in the given
  // order, so {3, 1} adds 0301.
  EXPECT_TRUE(f.api->emv2ShowApplicationList({}));
  EXPECT_TRUE(f.api->emv2ShowApplicationList({3, 1}));
  EXPECT_TRUE(f.api->emv2EnableDebug(true));
  EXPECT_TRUE(f.api->emv2CustomCommand(0x40, {0xAA}));
  Error error;
  // Both oversized calls are refused with -9 before anything is sent, which is why the command
  // list below holds only the five accepted ones.
  EXPECT_FALSE(f.api->emv2ShowApplicationList(std::vector<int>(254, 1), &error));
  EXPECT_EQ(error.code, -9);
  EXPECT_FALSE(f.api->emv2CustomCommand(0x40, Bytes(1025, 0), &error));
  EXPECT_EQ(error.code, -9);
  EXPECT_EQ(f.sleeveKernel.commands(), (Lines{"0A0002", "0A00FF", "0A00FF0301", "7100", "4000AA"}));
  // The pinpad form of debug needs the pinpad.
  EXPECT_FALSE(f.api->ppadEnableDebug(true, 5, &error));
  EXPECT_EQ(error.code, -7);
}

TEST(KXDevicesEmv2, CardEmulationKeyIDFollowsTheDeviceThatEncrypts) {
  struct Case {
    const char* name;
    bool sleeve, pinpad;
    int algorithm, keyID, stored;
  };
  // For algorithms 3 and 4 the sleeve's key IDs sit 32 above the pinpad's. On a sleeve 2 is stored
  // as 34, and on a pinpad 33 is stored as 1. With both connected, 40 goes down to 8 and back up
  // to 40. Algorithm 2 keeps its ID.
  const Case cases[] = {
      {"sleeve, algorithm 4", true, false, 4, 2, 34},
      {"pinpad, algorithm 4", false, true, 4, 33, 1},
      {"both: down, then up", true, true, 3, 40, 40},
      {"algorithm 2 unchanged", true, false, 2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Emv2Api f;
    if (c.sleeve) f.sleeveState(2);
    if (c.pinpad) f.pinpadState(2);
    EXPECT_TRUE(f.api->emv2SetCardEmulationMode(true, c.algorithm, c.keyID));
    EXPECT_EQ(f.api->emv2State().keyID, c.stored);
  }
}

TEST(KXDevicesEmv2, MessageItemsReplaceTheirIDAndConvertByFont) {
  // An item is a two-byte ID, a font byte, the text and a closing zero. Font 3 keeps the UTF-8
  // bytes C3A9, while font 0 turns the character into 3F, a question mark. Without text only the
  // closing zero follows the font.
  EXPECT_EQ(foundation::toHex(*emv2MakeUITag(1, "\xC3\xA9", 3)->data), "000103C3A900");
  EXPECT_EQ(foundation::toHex(*emv2MakeUITag(1, "\xC3\xA9", 0)->data), "0001003F00");
  EXPECT_EQ(foundation::toHex(*emv2MakeUITag(0x102, std::nullopt, 7)->data), "01020700");
  // The longest text accepted is 252 bytes; one more yields no item instead of a cut-off text.
  EXPECT_FALSE(emv2MakeUITag(1, std::string(253, 'a'), 0));
  EXPECT_TRUE(emv2MakeUITag(1, std::string(252, 'a'), 0));
  EXPECT_FALSE(emv2MakeUISoundTag(1, Bytes(255, 1)));

  Emv2Api f;
  f.sleeveWithKernel();
  EXPECT_TRUE(f.api->emv2SetMessageForID(1, 0, "A"));
  EXPECT_TRUE(f.api->emv2SetMessageForID(2, 0, "B"));
  // Setting ID 1 again removes the old "A" and adds "C" at the end, so the list reads 2 then 1.
  EXPECT_TRUE(f.api->emv2SetMessageForID(1, 0, "C"));
  EXPECT_TRUE(f.api->emv2SetMessageSoundForID(9, Bytes{0x10}));
  Error error;
  EXPECT_FALSE(f.api->emv2SetMessageForID(3, 0, std::string(300, 'x'), &error));
  EXPECT_EQ(error.code, -9);
  ASSERT_TRUE(f.api->emv2StartTransactionOnInterface(2, 0, std::nullopt, 30));
  const std::string start = f.sleeveKernel.commands().back();
  // E6 has length 0E, 14 bytes for two seven-byte messages: ID 0002 with 42 (B), then ID 0001 with
  // 43 (C). The sound travels separately in E7, as ID 0009 followed by its data byte 10. The
  // refused message 3 leaves no trace.
  EXPECT_NE(start.find("E60EC0050002004200C0050001004300E705C003000910"), std::string::npos) << start;

  // A finished transaction drops them.
  f.api->kxdev_emv2Event(hexBytes("8300C1020800"));
  ASSERT_TRUE(f.api->emv2StartTransactionOnInterface(2, 0, std::nullopt, 30));
  EXPECT_EQ(f.sleeveKernel.commands().back().find("E6"), std::string::npos);
}

// ---- Transaction start -------------------------------------------------------------------------------

TEST(KXDevicesEmv2, StartCommandCarriesTheOptionsUnlessInitDataGivesThem) {
  Emv2Api f;
  f.sleeveWithKernel();
  // The amount and currency are written as decimal digits, two to a byte: 1234 becomes
  // 000000001234 in 9F02, and 978 becomes 0978 in 5F2A.
  ASSERT_TRUE(f.api->emv2SetTransactionType(0, 1234, 978));
  // The last argument, 300 seconds, becomes the timeout byte F5 (245) after interface 02. The 3
  // before it fills C7 with 0303; the shorter call further down leaves C7 at 0000.
  ASSERT_TRUE(f.api->emv2StartTransactionOnInterface(2, 0, std::nullopt, 3, 300));
  EXPECT_EQ(f.sleeveKernel.commands(),
            (Lines{"6100",
                   "030002F59C01009F02060000000012345F2A020978C7020303C10100C30400000000C403040407D20400000000"}));
  EXPECT_TRUE(f.api->emvActive());
  EXPECT_EQ(f.drivers.log->count("sleeve.emsrSetActiveHead:1"), 1u);
  EXPECT_EQ(f.drivers.log->count("sleeve.emsrSetActiveHead:0"), 1u);

  // Options set since, and initData items that suppress theirs.
  f.sleeveKernel.clear();
  ASSERT_TRUE(f.api->emv2SetPINOptions(7, 3));  // no such interface: nothing changes
  ASSERT_TRUE(f.api->emv2SetPINOptions(5, 2));
  ASSERT_TRUE(f.api->emv2SetManualEntryOptionsEnableCVV(false, true));
  // D2 carries one byte for each value, so 0x101 is cut to 01 and the item begins 010203.
  ASSERT_TRUE(f.api->emv2SetOnCardReadOptions(0x101, 2, 3));
  f.api->emv2State().mask.includeSentinels = false;
  // The init data brings its own 9F02 and C1, so the command must not add the amount 1234 or the
  // default C1. The rest of the stored items go around the init data, and no 6100 is sent because
  // the session is still open.
  ASSERT_TRUE(f.api->emv2StartTransactionOnInterface(5, 0, hexBytes("9F0206000000000500C10103"), 30));
  EXPECT_EQ(f.sleeveKernel.commands(),
            (Lines{"0300051E9C01005F2A020978C70200009F0206000000000500C10103C30400050000C403040407D204010203"
                   "00CB0101"}));
}

TEST(KXDevicesEmv2, StartTimeoutByte) {
  struct Case {
    double seconds;
    uint8_t expected;
  };
  // Up to 240 the byte is whole seconds. Above that the expected values are 240 plus whole
  // minutes: 300 gives 240 + 5 = 245 and 959 gives 240 + 15 = 255. 1000 would give 256 and is held
  // at 255, and a negative time becomes 0.
  for (const auto& c : std::vector<Case>{{30, 30}, {30.9, 30}, {240, 240}, {300, 245}, {959, 255}, {1000, 255}, {-1, 0}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(emv2TimeoutByte(c.seconds), c.expected);
  }
}

TEST(KXDevicesEmv2, OlderKernelStartsWithoutInterfaceAndIsCancelledByItsTimer) {
  // Declared before the fixture, so the manual clock is in place before any timer is armed and
  // outlives the fixture.
  foundation::ScopedManualClock clock;
  Emv2Api f;
  f.sleeveWithKernel(2);
  auto app = f.emvDelegate({kxsel::emv2OnTransactionFinished});
  ASSERT_TRUE(f.api->emv2StartTransactionOnInterface(2, 0, std::nullopt, 30));
  // After 0300 the items follow at once, with no interface or timeout byte. The kernel is never
  // told the 30 seconds, so the API has to end the transaction itself.
  EXPECT_EQ(f.sleeveKernel.commands(), (Lines{"6100", "03009C01009F02060000000000005F2A020000C7020000"}));
  clock->advance(std::chrono::seconds(29));
  // One pass of the run loop at 29 seconds gives a timer that is due too early the chance to show
  // itself as a 0500.
  foundation::RunLoop::main().runOnce(foundation::Duration::zero());
  EXPECT_EQ(f.sleeveKernel.count("0500"), 0u);
  clock->advance(std::chrono::seconds(1));
  // 6200 is the last command of the timeout path, so waiting for it ensures that the cancel 0500
  // has been recorded too.
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return f.sleeveKernel.count("6200") == 1; }));
  EXPECT_EQ(f.sleeveKernel.commands(), (Lines{"6100", "03009C01009F02060000000000005F2A020000C7020000", "0500", "6200"}));
  EXPECT_FALSE(f.api->emvActive());
}

TEST(KXDevicesEmv2, PinpadEventsAreMaskedForTheInterfacesAndRestoredAtTheEnd) {
  Emv2Api f;
  f.pinpadWithKernel();
  ASSERT_TRUE(f.api->emv2StartTransactionOnInterface(5, 0, std::nullopt, 30));
  // Interface value 5 clears bits 6 to 8 of the event mask (0x40 + 0x80 + 0x100 = 0x1C0) and
  // leaves the others set.
  EXPECT_EQ(f.drivers.pinpad->events, 0xFFFFFFFFu & ~0x1C0u);
  f.api->kxdev_emv2Event(hexBytes("8300C1020800"));
  EXPECT_TRUE(f.api->emv2Deinitialise());
  EXPECT_EQ(f.drivers.pinpad->events, 0xFFFFFFFFu);
  EXPECT_EQ(f.drivers.log->count("pinpad.msStart"), 1u);
}

TEST(KXDevicesEmv2, PassReaderRunsTheSessionAndEndsItAtItsTimeout) {
  foundation::ScopedManualClock clock;
  Emv2Api f;
  f.sleeveWithKernel(8);
  auto app = f.emvDelegate({kxsel::emv2OnUserInterfaceCode, kxsel::emv2OnTransactionFinished});
  ASSERT_TRUE(f.api->emv2StartTransactionOnInterface(2, 0, hexBytes("E0020100"), 5));
  EXPECT_EQ(f.drivers.log->count("sleeve.vasInitWIthData"), 1u);
  // The session reports its progress asynchronously. Waiting for this line before moving the clock
  // ensures that the five seconds are counted from a session that is already running.
  ASSERT_TRUE(f.events->waitForLine("app:ui:21,0,0"));
  EXPECT_TRUE(f.api->emvActive());
  clock->advance(std::chrono::seconds(5));
  // With no kernel to report the end, the API builds the finish data itself. The closing C4 item
  // tells the cases apart: 01 for this timeout, 02 for the disconnect in the next test.
  ASSERT_TRUE(f.events->waitForLine("app:emv2OnTransactionFinished:C1021000C40101"));
  EXPECT_EQ(f.drivers.log->count("sleeve.vasClose"), 1u);
  EXPECT_TRUE(f.sleeveKernel.commands().empty());  // a pass reader has no kernel to command
  EXPECT_FALSE(f.api->emvActive());
}

TEST(KXDevicesEmv2, DisconnectDuringATransactionFinishesIt) {
  Emv2Api f;
  f.sleeveWithKernel();
  auto app = f.emvDelegate({kxsel::emv2OnTransactionFinished});
  ASSERT_TRUE(f.api->emv2StartTransactionOnInterface(2, 0, std::nullopt, 30));
  // State 0 reports the sleeve as gone. The finish callback is expected straight away, without a
  // kernel event, and both the transaction and the session must be closed afterwards.
  f.sleeveState(0);
  EXPECT_EQ(f.lines(), (Lines{"app:emv2OnTransactionFinished:C1021000C40102"}));
  EXPECT_FALSE(f.api->emvActive());
  EXPECT_FALSE(f.api->emvInit());
}

// ---- Kernel events -----------------------------------------------------------------------------------

struct EventCase {
  const char* name;
  std::vector<std::string_view> selectors;  // what the application answers
  // Switches on card emulation mode before the start and marks the running transaction as an
  // emulated one after it.
  bool emulation;
  // In hex: the event code, then a zero byte, then the event's own data. 85000003 is event 85 with
  // interface 00 and card event 03.
  const char* packet;
  Lines callbacks;
  Lines commands;  // sent to the kernel by the event (after the start)
};

TEST(KXDevicesEmv2, KernelEventsBecomeDelegateCalls) {
  const std::vector<std::string_view> all = {
      kxsel::emv2OnTransactionStarted,  kxsel::emv2OnUserInterfaceCode,    kxsel::emv2OnApplicationSelection,
      kxsel::emv2OnOnlineProcessing,    kxsel::emv2OnAppleVASProcessedWithResult,
      kxsel::emv2OnGoogleVASProcessedWithResult, kxsel::emv2OnCardReadWithData, kxsel::emv2OnTransactionFinished,
      kxsel::emv2CardEventOnInterface,  kxsel::emv2TipEntryCompletWithAmount, kxsel::emv2TipEntryFailedWithError,
      kxsel::PINEntryCompleteWithError};
  // Leaves out the online, application selection and user interface callbacks, so the cases that
  // use it show what the API does when nobody answers.
  const std::vector<std::string_view> finishOnly = {kxsel::emv2OnTransactionFinished, kxsel::emv2CardEventOnInterface};
  // Card interfaces arrive as an index and leave as a bit: 00, 01 and 02 become 1, 2 and 4. In the
  // raw user interface form 0015 is code 21, 03 the status and 01F4 is 500; a missing status and
  // time are reported as -1. The TLV form gives 0016 (22), 02 and 000001F4 (500). A tip of four
  // bytes is an amount, whereas the single byte 05 is a status and becomes -16505. The approval
  // sent in emulation holds 8A with 3030, the characters "00".
  const EventCase cases[] = {
      {"card error on the contact interface cancels and finishes", all, false, "85000003",
       {"app:cardEvent:1,3", "app:emv2OnTransactionFinished:C1020100C30101C40163"}, {"0500", "6200"}},
      {"card event interfaces are bit values", all, false, "85000101", {"app:cardEvent:2,1"}, {}},
      {"magnetic interface", all, false, "85000205", {"app:cardEvent:4,5"}, {}},
      {"online request to the application", all, false, "81009F0201FF", {"app:online:9F0201FF"}, {}},
      {"online request unanswered outside emulation", finishOnly, false, "81009F0201FF", {}, {}},
      {"online request unanswered in emulation is approved", finishOnly, true, "81009F0201FF", {},
       {"0400C20101E6048A023030"}},
      {"PIN entered reported with the request", all, false, "8100C20101",
       {"app:PINEntryComplete:nil", "app:online:C20101"}, {}},
      {"user interface, raw form without status", all, false, "82000015", {"app:ui:21,-1,-1"}, {}},
      {"user interface, raw form", all, false, "820000150301F4", {"app:ui:21,3,500", "app:started"}, {}},
      {"user interface, TLV form", all, false, "8200C1020016C207000002000001F4", {"app:ui:22,2,500"}, {}},
      {"application selection", all, false, "8600AABB", {"app:appSelection:AABB"}, {}},
      {"application selection unanswered selects the first", finishOnly, false, "8600AABB", {}, {"0A0000"}},
      {"Apple pass", all, false, "880000000000000101AB", {"app:appleVAS:1:01AB"}, {}},
      {"Google pass", all, false, "89000000000000020C", {"app:googleVAS:2:0C"}, {}},
      {"tip entered", all, false, "8B0000000001F4", {"app:tip:500"}, {}},
      {"tip failed", all, false, "8B0005", {"app:tipFailed:-16505"}, {}},
      {"card read", all, false, "8C005A01", {"app:cardRead:5A01"}, {}},
      {"unknown event", all, false, "8700AA", {}, {}},
      // Packets too short for what they carry are ignored, or reported as a length error.
      {"short card event", all, false, "850000", {}, {}},
      {"short user interface", all, false, "820000", {}, {}},
      {"short pass result", all, false, "8800000000", {}, {}},
      {"short tip", all, false, "8B0000", {"app:tipFailed:-6"}, {}},
      {"empty tip", all, false, "8B00", {"app:tipFailed:-6"}, {}},
      {"one byte", all, false, "83", {}, {}},
      {"user interface without its code", all, false, "8200C10100", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Emv2Api f;
    f.sleeveWithKernel();
    auto app = f.emvDelegate(c.selectors);
    if (c.emulation) {
      ASSERT_TRUE(f.api->emv2SetCardEmulationMode(true, 2, 1));
    }
    ASSERT_TRUE(f.api->emv2StartTransactionOnInterface(2, 0, std::nullopt, 30));
    // The transaction was started the ordinary way, so the emulation flag is set by hand, under
    // the mutex that guards this state.
    if (c.emulation) {
      std::lock_guard lock(f.api->emv2State().mutex);
      f.api->emv2State().msEmulation = true;
    }
    // Drops the initialise and start commands, leaving only what the event itself makes the API
    // send.
    f.sleeveKernel.clear();
    f.api->kxdev_emv2Event(hexBytes(c.packet));
    Lines got = f.lines();
    // Reduces any PIN entry error to one fixed word, so that expected lines need not repeat the
    // error's text.
    for (auto& l : got)
      if (l.rfind("app:PINEntryComplete:", 0) == 0 && l != "app:PINEntryComplete:nil") l = "app:PINEntryComplete:err";
    EXPECT_EQ(got, c.callbacks);
    EXPECT_EQ(f.sleeveKernel.commands(), c.commands);
  }
}

TEST(KXDevicesEmv2, FinishWithPinTimeoutReportsThePinEntryFirstAndCarriesAllTags) {
  Emv2Api f;
  f.sleeveWithKernel();
  auto app = f.emvDelegate({kxsel::emv2OnTransactionFinished, kxsel::PINEntryCompleteWithError,
                            kxsel::emv2OnOnlineProcessing});
  ASSERT_TRUE(f.api->emv2StartTransactionOnInterface(2, 0, std::nullopt, 30));
  // The online request's tags are remembered: 5A021234 reappears in front of the finish event's
  // own tags in the last callback.
  f.api->kxdev_emv2Event(hexBytes("81005A021234"));
  f.api->kxdev_emv2Event(hexBytes("8300C4010595020000"));
  const Lines got = f.lines();
  ASSERT_EQ(got.size(), 3u);
  // The 05 in the finish event's C4 item is reported as PIN error -16509, and this must come after
  // the online callback but before the finish, which ends the transaction.
  EXPECT_EQ(got[1].rfind("app:PINEntryComplete:-16509", 0), 0u) << got[1];
  EXPECT_EQ(got[2], "app:emv2OnTransactionFinished:5A021234C4010595020000");
  EXPECT_FALSE(f.api->emvActive());
}

// ---- Magnetic-stripe emulation -----------------------------------------------------------------------

TEST(KXDevicesEmv2, EmulationTurnsTheFinishedTransactionIntoCardCallbacksAndAlwaysDeinitialises) {
  // Both strings are the 0600 track request and differ in C1 and C2: zeros ask for plain tracks,
  // while 2 and 1 ask for encrypted ones. In the encrypted case the plain request yields just 00,
  // the card data comes from the second request and the masked tracks from 0800.
  const std::string plainTracks = "0600C10400000000C20400000000";
  const std::string encryptedTracks = "0600C10400000002C20400000001";
  struct Case {
    const char* name;
    std::map<std::string, Bytes> answers;
    std::set<uint8_t> failing;
    const char* finish;
    const char* expected;  // prefix of the card callback
  };
  const Case cases[] = {
      {"plain tracks", {{plainTracks, foundation::bytesOf("\xF2;4111111111111111=25121010000000000000?")}}, {},
       "8300C30101", "app:magneticCardData+source:nil|;4111111111111111"},
      {"encrypted tracks with masked tracks",
       {{plainTracks, Bytes{0x00}}, {encryptedTracks, hexBytes("13DEADBEEF")},
        {"0800C302D3D4", hexBytes("D30442313131D404343131313F")}},
       {}, "8300C30108", "app:encrypted7:2:3:DEADBEEF:3"},
      {"nothing read: the reason from the finish", {}, {0x06}, "8300C30104C40107", "app:readFailed:0:7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Emv2Api f;
    f.sleeveWithKernel();
    // Answers are keyed by the complete command in hex, so a request that differs in a single byte
    // does not get the prepared answer.
    for (const auto& [command, answer] : c.answers) f.sleeveKernel.byCommand[command] = answer;
    f.sleeveKernel.failing = c.failing;
    auto app = f.emvDelegate({kxsel::magneticCardData_source, kxsel::magneticCardEncryptedData_masked_source,
                              kxsel::magneticCardReadFailed_reason, kxsel::emv2OnTransactionFinished});
    ASSERT_TRUE(f.api->emv2StartMagneticEmulationTransactionOnInterface(7, std::nullopt, 30));
    EXPECT_TRUE(f.api->emv2State().msEmulation);
    f.api->kxdev_emv2Event(hexBytes(c.finish));
    EXPECT_TRUE(hasPrefix(f.lines(), c.expected)) << ::testing::PrintToString(f.lines());
    // The session is closed exactly once in each case, including the one where every 0600 request
    // fails and the reason 7 is taken from C40107 in the finish event.
    EXPECT_EQ(f.sleeveKernel.count("6200"), 1u);
    EXPECT_FALSE(f.api->emvInit());
  }
}

TEST(KXDevicesEmv2, ShortEmulationEndsAtTheOnlineRequestOnce) {
  foundation::ScopedManualClock clock;
  Emv2Api f;
  f.sleeveWithKernel(2);  // an older kernel: the start arms the cancel timer
  f.sleeveKernel.byCommand["0600C10400000000C20400000000"] = foundation::bytesOf("\xF2;4111111111111111=2512?");
  auto app = f.emvDelegate({kxsel::magneticCardData_source, kxsel::emv2OnTransactionFinished});
  // The extra 1 before the timeout sets this start apart from the one in the previous test: here
  // the online request already ends the transaction, with the request's own tags 5A01AA as the
  // finish data.
  ASSERT_TRUE(f.api->emv2StartMagneticEmulationTransactionOnInterface(2, std::nullopt, 1, 30));
  f.api->kxdev_emv2Event(hexBytes("81005A01AA"));
  EXPECT_EQ(f.events->count("app:emv2OnTransactionFinished:5A01AA"), 1u);
  EXPECT_TRUE(hasPrefix(f.lines(), "app:magneticCardData+source:"));
  EXPECT_FALSE(f.api->emvActive());
  // The kernel's own finish and the old timer end nothing more.
  const size_t before = f.lines().size();
  f.api->kxdev_emv2Event(hexBytes("8300C1020800"));
  // Moves past the 30-second timer armed at the start. Had the early end left it active, a 0500 or
  // a second finish would show up below.
  clock->advance(std::chrono::seconds(31));
  foundation::RunLoop::main().runOnce(foundation::Duration::zero());
  EXPECT_EQ(f.lines().size(), before);
  EXPECT_EQ(f.sleeveKernel.count("0500"), 0u);
}

}  // namespace
}  // namespace kestra::testing

namespace kestra::testing {
namespace {

TEST(KXDevicesEmv2, FacadeForwardsTheKernelCallsAndItsEvents) {
  Emv2Api f;
  f.sleeveWithKernel();
  auto facade =
      OKTKXDevices::create(f.api, std::make_shared<KXChargingCaseStandIn>(), std::make_shared<KXDeviceAgentStandIn>());
  // The delegate is registered with the facade and not with the API, and its lines carry the
  // "facade" label, so a matching line proves that the event passed through the facade.
  auto app = std::make_shared<Emv2Delegate>(f.events, "facade",
                                            std::vector<std::string_view>{kxsel::emv2CardEventOnInterface,
                                                                          kxsel::emv2OnTransactionFinished});
  facade->addDelegate(app);
  // The fake reports version 7 under C1, which must come back as the contactless configuration
  // version.
  f.sleeveKernel.versions = {{0xC1, 7}};
  auto info = facade->emv2GetInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->contactlessConfigurationVersion, 7);
  ASSERT_TRUE(facade->emv2StartTransactionWithFlags(0, std::nullopt));
  EXPECT_EQ(f.sleeveKernel.commands().back().substr(0, 8), "0300020F");  // contactless, 15 s
  f.api->kxdev_emv2Event(hexBytes("85000003"));
  EXPECT_EQ(f.lines(), (Lines{"facade:cardEvent:1,3", "facade:emv2OnTransactionFinished:C1020100C30101C40163"}));
}

}  // namespace
}  // namespace kestra::testing
