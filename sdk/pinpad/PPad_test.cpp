#include "sdk/pinpad/PPad.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/accessory/FdStream.h"
#include "platform/foundation/MainQueue.h"
#include "testing/sdk/pinpad/PPadTestSupport.h"
#include "testing/devices/base/ClockPump.h"
#include "testing/devices/pinpad/PinpadTestBench.h"
#include "sdk/transport/GlobalQueue.h"

namespace kestra {
namespace {

using devices::PinpadPersona;
using devices::PinpadTestBench;
using foundation::Bytes;

TEST(PPadConnection, AColourPersonaEndsConnectedWithItsDisplayAndFeatures) {
  PinpadTestBench b;
  ASSERT_TRUE(b.connect());
  auto& pad = *b.pad;
  EXPECT_EQ(pad.deviceName(), "SKYRIK5000G");
  EXPECT_EQ(pad.deviceType(), 4);
  EXPECT_EQ(pad.displayWidth(), 320);
  EXPECT_EQ(pad.displayHeight(), 240);
  EXPECT_FALSE(pad.displayAtBottom());
  EXPECT_EQ(pad.deviceModel(), "XBRFCMEVSCBL");  // the feature string
  EXPECT_EQ(pad.serialNumber(), "5000123");
  EXPECT_EQ(pad.firmwareRevision(), "2.04.39.64");
  EXPECT_EQ(pad.getSupportedFeature(17), 2);  // colour 320 x 240
  EXPECT_EQ(pad.getSupportedFeature(1), 1);   // "XB"
  EXPECT_EQ(pad.getSupportedFeature(5), 1);   // "RF"
  EXPECT_EQ(pad.getSupportedFeature(0), 0x16);
  EXPECT_EQ(pad.getSupportedFeature(2), 3);   // "BL"
  EXPECT_EQ(pad.getSupportedFeature(7), 1);   // a printer
  EXPECT_EQ(pad.sysGetInfo().pinpadSerialString, "5000123");
  // The known state identification left behind.
  b.device->withModel([](devices::PinpadModel& m) {
    EXPECT_TRUE(m.keyboardEnabled);
    EXPECT_TRUE(m.readerStarted);
    EXPECT_TRUE(m.printerEnabled);
    EXPECT_EQ(m.events, 0xFFFFFFFFu);
    EXPECT_EQ(m.clock[0], 26);  // the date was set (this test runs in 2026)
  });
  EXPECT_EQ(b.delegate->log().count("ppadConnectionState:2"), 1u);
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

using testsupport::sentData;
using testsupport::sentWith;

TEST(PPadConnection, OtherPersonasTakeTheirModelRows) {
  {
    SCOPED_TRACE("display at the bottom");
    PinpadTestBench b(PinpadPersona::skyrik500(), "SKYRIK500");
    ASSERT_TRUE(b.connect());
    EXPECT_EQ(b.pad->deviceType(), 3);
    EXPECT_EQ(b.pad->displayWidth(), 128);
    EXPECT_TRUE(b.pad->displayAtBottom());
    EXPECT_EQ(b.pad->getSupportedFeature(1), 1);   // "OB"
    EXPECT_EQ(b.pad->getSupportedFeature(10), 5);  // "PE"
    EXPECT_EQ(b.pad->getSupportedFeature(17), 4);
    // No built-in status line: identification switched it off.
    b.device->withModel([](devices::PinpadModel& m) { EXPECT_FALSE(m.statusLine); });
  }
  {
    SCOPED_TRACE("older pinpad without a feature string");
    PinpadTestBench b(PinpadPersona::ppad2(), "PPAD2");
    ASSERT_TRUE(b.connect());
    EXPECT_EQ(b.pad->deviceName(), "PPAD2");
    EXPECT_EQ(b.pad->deviceModel(), "");
    EXPECT_EQ(b.pad->serialNumber(), "42");
    EXPECT_EQ(b.pad->deviceType(), 2);
    EXPECT_EQ(b.pad->getSupportedFeature(1), 3);  // fallback table
    EXPECT_EQ(b.pad->getSupportedFeature(0), 0x04);
    // The EMV kernel is looked for once: type 4, then type 2; neither answers.
    EXPECT_EQ(b.pad->getSupportedFeature(10), 1);
    EXPECT_EQ(b.pad->getSupportedFeature(10), 1);
    EXPECT_EQ(sentData(*b.device, 0x3E).size(), 1u);
    EXPECT_EQ(sentData(*b.device, 0x3C).size(), 1u);
    EXPECT_EQ(sentData(*b.device, 0x3C)[0], (Bytes{0x02, 0x00}));
  }
}

TEST(PPadLink, RepliesArriveThroughNoiseDoubleMarkersAndSplitDelivery) {
  PinpadTestBench b;
  ASSERT_TRUE(b.connect());
  using devices::ScriptedFault;
  struct Case {
    const char* name;
    ScriptedFault fault;
  } cases[] = {{"two stray bytes", ScriptedFault::garbageBefore({0x01, 0x02})},
               {"double marker", ScriptedFault::garbageBefore({0x3E})},
               {"every byte on its own", ScriptedFault::split()},
               {"split after the header", ScriptedFault::split({5})}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    b.device->frames().script(0x36, c.fault);
    int percent = -1;
    EXPECT_EQ(b.pad->sysGetBatteryWarningLevelPercent(&percent), 0);
    EXPECT_EQ(percent, 20);
  }
}

TEST(PPadLink, DebugTextReachesDelegatesOnTheReadingThreadAndEmptyDebugNothing) {
  PinpadTestBench b;
  ASSERT_TRUE(b.connect());
  b.device->sendPacket(0x0C, 0, {});
  b.device->sendPacket(0x0C, 0, foundation::bytesOf("boot ok"));
  ASSERT_TRUE(b.delegate->log().waitForLine("kxdev_debug:boot ok:0"));  // after the empty one
  const auto lines = testsupport::linesStarting(b.delegate->log(), "kxdev_debug");
  EXPECT_EQ(lines, (std::vector<std::string>{"kxdev_debug:boot ok:0"}));
}

TEST(PPadCommands, AnswerStatusAndDataAnd16OnceDisconnected) {
  PinpadTestBench b;
  ASSERT_TRUE(b.connect());
  std::string version;
  EXPECT_EQ(b.pad->btGetFirmwareVersion(&version), 0);
  EXPECT_EQ(version, "BT301 1.02");  // up to the first zero byte
  b.device->withModel([](devices::PinpadModel& m) { m.refuse[{0x36, 0x15}] = 5; });
  int percent = -1;
  EXPECT_EQ(b.pad->sysGetBatteryWarningLevelPercent(&percent), 5);
  EXPECT_EQ(percent, -1);  // out values only on success

  b.pad->disconnect();
  EXPECT_EQ(b.pad->connstate(), 0);
  EXPECT_EQ(b.pad->sysGetBatteryWarningLevelPercent(&percent), 16);
  EXPECT_EQ(b.pad->sysTest(), 16);
  ASSERT_TRUE(b.delegate->log().waitForLine("ppadConnectionState:0"));
}

TEST(PPadCommands, ALinkDroppedMidPacketLeavesCommandsFailingAt16) {
  PinpadTestBench b;
  ASSERT_TRUE(b.connect());
  b.device->frames().script(0x36, devices::ScriptedFault::dropped(3));
  int percent = 0;
  EXPECT_EQ(b.pad->sysGetBatteryWarningLevelPercent(&percent), 9);  // woken by the loss
  ASSERT_TRUE(b.runUntil([&] { return b.pad->connstate() != 2; }));
  ASSERT_TRUE(b.delegate->log().waitForLine("ppadConnectionState:1"));
  EXPECT_EQ(b.pad->sysGetBatteryWarningLevelPercent(&percent), 16);
}

TEST(PPadConnection, AFailedIdentificationIsRetriedOnceAndNeverAnnounced) {
  PinpadTestBench b;
  b.device = &b.bench.attach<devices::SimulatedPinpad>(devices::SimulatedPinpad::identityFor("SKYRIK5000G"));
  b.device->withModel([](devices::PinpadModel& m) { m.refuse[{0x36, 0x09}] = 1; });
  b.pad->connect();
  ASSERT_TRUE(b.runUntil([&] { return sentWith(*b.device, 0x36, {0x09}).size() >= 2; }));
  EXPECT_EQ(b.pad->connstate(), 1);
  EXPECT_EQ(b.delegate->log().count("ppadConnectionState:2"), 0u);
}

TEST(PPadConnection, AFailedEventEnableAfterTheAnnouncementIsAnnouncedToo) {
  foundation::ScopedManualClock clock;
  PinpadTestBench b;
  b.device = &b.bench.attach<devices::SimulatedPinpad>(devices::SimulatedPinpad::identityFor("SKYRIK5000G"));
  b.device->withModel([](devices::PinpadModel& m) { m.mute.push_back({0x36, 0x10}); });
  // The event enable's reply wait runs out on the clock, which moves only while no bytes are
  // on their way and no other thread has work in hand.
  testing::ClockPump pump(*clock, [&] { return b.device->busy() || testing::anotherThreadRunnable(); });
  b.pad->connect();
  // The failed attempt is followed by one fresh attempt through the accessory manager, asked
  // while the search that offered the pinpad is still running; it fails the same way. Its end:
  // the second event enable went out and the search it ran in is over.
  const auto eventEnables = [&] { return sentWith(*b.device, 0x36, {0x10}).size(); };
  ASSERT_TRUE(b.runUntil([&] { return eventEnables() >= 2 && !b.bench.manager->searchInProgress(); },
                         std::chrono::seconds(60)));
  EXPECT_EQ(eventEnables(), 2u);  // one fresh attempt, no more
  // The state notices posted meanwhile have reached the delegate once a block posted now ran.
  bool delivered = false;
  foundation::MainQueue::post([&] { delivered = true; });
  ASSERT_TRUE(b.runUntil([&] { return delivered; }));
  // Each attempt announced the connection and then its loss.
  EXPECT_EQ(b.delegate->log().count("ppadConnectionState:2"), 2u);
  std::vector<std::string> states;
  for (const auto& line : b.delegate->log().lines())
    if (line.rfind("ppadConnectionState:", 0) == 0) states.push_back(line);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), "ppadConnectionState:1");
  EXPECT_EQ(b.pad->connstate(), 1);
  EXPECT_EQ(b.pad->sysTest(), 16);  // no command goes out on the strength of the failed attempts
}

TEST(PPadConnection, ASlowPinpadIsIdentifiedInCachingModeAndThenRunsDirect) {
  std::mutex m;
  std::vector<std::string> lines;
  KXUNISDKGlobals::setLogHandler([&](const std::string& l) {
    std::lock_guard<std::mutex> lock(m);
    lines.push_back(l);
  });
  {
    PinpadTestBench b;
    b.device = &b.bench.attach<devices::SimulatedPinpad>(devices::SimulatedPinpad::identityFor("SKYRIK5000G"));
    b.device->setReplyDelay(std::chrono::milliseconds(60));
    b.pad->connect();
    ASSERT_TRUE(b.runUntil([&] { return b.pad->connstate() == 2; }));
    EXPECT_FALSE(b.pad->transport().caching());
  }
  KXUNISDKGlobals::setLogHandler({});
  std::lock_guard<std::mutex> lock(m);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("PPad: COMM CACHING: 1", 0) == 0; }));
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "PPad: CACHING DISABLED") != lines.end());
}

TEST(PPadConnection, AccessoryClaimRules) {
  devices::AccessoryTestBench bench;
  auto pad = PPad::create(*bench.manager);
  const std::vector<std::string> pinpad = {"com.sabrel.pinpad", "com.other"};
  EXPECT_FALSE(pad->accessoryShouldConnect("Pinpad", pinpad));  // not asked to connect
  pad->managedConnect();
  struct Case {
    const char* name;
    std::vector<std::string> protocols;
    bool claimed;
  } cases[] = {{"SKYRIK5000G", pinpad, true},
               {"SKYRIK PPAD1", pinpad, false},
               {"X", {"COM.Sabrel.PEngine"}, true},
               {"X", {"com.brevane.cardreader-nine"}, true},
               {"X", {"com.other", "com.sabrel.pinpad"}, false},
               {"X", {}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto claim = pad->accessoryShouldConnect(c.name, c.protocols);
    EXPECT_EQ(claim.has_value(), c.claimed);
    if (claim) {
      EXPECT_EQ(*claim, c.protocols);
    }
  }
  EXPECT_EQ(pad->getTimeRemainingToPowerOff(nullptr), 13);  // nothing happened yet
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(PPadConnection, AStreamPairIsIdentifiedOnTheCallersThread) {
  devices::AccessoryTestBench bench;
  auto pad = PPad::create(*bench.manager);
  auto d = std::make_shared<devices::RecordingPPadDelegate>();
  pad->addDelegate(d);
  devices::PinpadPeer peer(PinpadPersona::skyrik500());
  ASSERT_TRUE(peer.start());
  const int fd = connectTo(peer.port());
  ASSERT_GE(fd, 0);
  auto pair = accessory::makeFdStreamPair(fd);
  EXPECT_EQ(pad->connectWithStreams(pair.input, pair.output), 0);
  EXPECT_EQ(pad->connstate(), 2);
  EXPECT_EQ(pad->deviceName(), "SKYRIK500");
  EXPECT_EQ(pad->connectWithStreams(pair.input, pair.output), 9);  // already connected
  ASSERT_TRUE(d->log().waitForLine("ppadConnectionState:2"));

  // The far end goes: "connecting", and commands fail at once.
  peer.dropLink();
  ASSERT_TRUE(devices::AccessoryTestBench::pumpUntil([&] { return pad->connstate() == 1; }));
  EXPECT_EQ(pad->sysTest(), 16);
  pad->disconnect();
}

// A link call takes the pinpad's ticket before its link opens: a disconnect of the caller's
// after that stands, and the pair the call hands over is refused without a word to it. A
// call begun after the disconnect connects.
TEST(PPadConnection, APairHandedOverAfterADisconnectSinceTheLinkCallBeganIsRefused) {
  devices::AccessoryTestBench bench;
  auto pad = PPad::create(*bench.manager);
  auto d = std::make_shared<devices::RecordingPPadDelegate>();
  pad->addDelegate(d);
  devices::PinpadPeer peer(PinpadPersona::skyrik500());
  ASSERT_TRUE(peer.start());
  const int fd = connectTo(peer.port());
  ASSERT_GE(fd, 0);
  auto pair = accessory::makeFdStreamPair(fd);

  const uint64_t ticket = pad->connectionTicket();
  pad->disconnect();
  EXPECT_EQ(pad->connectWithStreams(pair.input, pair.output, ticket), 9);
  EXPECT_EQ(pad->connstate(), 0);
  EXPECT_TRUE(peer.received().empty());
  EXPECT_EQ(d->log().count("ppadConnectionState:2"), 0u);

  EXPECT_EQ(pad->connectWithStreams(pair.input, pair.output, pad->connectionTicket()), 0);
  EXPECT_EQ(pad->connstate(), 2);
  ASSERT_TRUE(d->log().waitForLine("ppadConnectionState:2"));
  pad->disconnect();
  EXPECT_EQ(pad->connstate(), 0);
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

// Disconnects the pinpad as soon as it is announced connected: on the main queue, while the
// identification may still wait for the answer to its last command (the event mask).
class DisconnectWhenConnected final : public devices::RecordingPPadDelegate {
 public:
  using RecordingPPadDelegate::RecordingPPadDelegate;
  void ppadConnectionState(int state) override {
    RecordingPPadDelegate::ppadConnectionState(state);
    if (state != 2) return;
    if (auto pad = this->pad.lock()) pad->disconnect();
  }
  std::weak_ptr<PPad> pad;
};

TEST(PPadConnection, ADisconnectTheCallerAskedForStaysThrough300Cycles) {
  devices::PinpadTestBench b;
  auto watcher = std::make_shared<DisconnectWhenConnected>(
      std::vector<std::string_view>{ppsel::ppadConnectionState});
  watcher->pad = b.pad;
  b.pad->addDelegate(watcher);
  auto connectedAnnouncements = [&] { return watcher->log().count("ppadConnectionState:2"); };
  b.device = &b.bench.attach<devices::SimulatedPinpad>(devices::SimulatedPinpad::identityFor("SKYRIK5000G"),
                                                       devices::PinpadPersona::skyrik5000g());
  for (size_t cycle = 1; cycle <= 300; ++cycle) {
    SCOPED_TRACE(cycle);
    b.pad->connect();
    // Connected once, and the disconnect made on hearing it has settled: nothing of the
    // driver's is left running that could connect again.
    ASSERT_TRUE(b.runUntil([&] {
      return connectedAnnouncements() == cycle && b.pad->connstate() == 0 && GlobalQueue::running() == 0 &&
             !b.device->busy();
    }));
    // Whatever the identification's last command met, the pinpad stays disconnected and
    // announced so, and it is never announced connected again by itself.
    ASSERT_TRUE(b.runUntil([&] { return watcher->log().lines().back() == "ppadConnectionState:0"; }));
    EXPECT_EQ(b.pad->connstate(), 0);
    EXPECT_EQ(connectedAnnouncements(), cycle);
  }
}

// The late end of a link the pinpad no longer uses (a hub port's session replaced, or the
// caller's own disconnect before a connect began another) leaves the current link alone.
TEST(PPadConnection, TheEndOfALinkNoLongerUsedLeavesTheCurrentOne) {
  devices::PinpadTestBench b;
  ASSERT_TRUE(b.connect());
  const auto streams = b.bench.manager->devices();
  ASSERT_EQ(streams.size(), 1u);
  const std::shared_ptr<EAStream> old = streams.front();
  b.pad->disconnect();
  ASSERT_TRUE(b.runUntil([&] { return b.pad->connstate() == 0 && GlobalQueue::running() == 0; }));
  b.pad->connect();
  ASSERT_TRUE(b.runUntil([&] { return b.pad->connstate() == 2 && b.identified(); }));
  const auto now = b.bench.manager->devices();
  ASSERT_EQ(now.size(), 1u);
  ASSERT_NE(now.front(), old);
  b.pad->accessoryDisconnected(old);
  ASSERT_TRUE(b.runUntil([] { return GlobalQueue::running() == 0; }));
  EXPECT_EQ(b.pad->connstate(), 2);
  EXPECT_EQ(b.pad->sysTest(), 0) << "the current link still answers";
  // Its own link's end is heard.
  b.pad->accessoryDisconnected(now.front());
  EXPECT_TRUE(b.runUntil([&] { return b.pad->connstate() != 2; }));
}

}  // namespace
}  // namespace kestra
