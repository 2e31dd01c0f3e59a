#include "sdk/transport/bluetooth/btBT301.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/transport/GlobalQueue.h"
#include "testing/devices/bluetooth/SimulatedBT301.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/sdk/transport/BT301ModuleFixture.h"

namespace kestra {
namespace {

using namespace kestra::testing;

// ---- Discovery ------------------------------------------------------------------------------------

TEST_F(BT301, DiscoveryAsksForAtMostEightAndKeepsOnlyNamedDevices) {
  struct Case {
    const char* name;
    int maxDevices;
    double maxTime;
    unsigned cod;
    bool split;
    std::string inquiry;
  } cases[] = {
      {"twenty over 10.24 s", 20, 10.24, 0x600, false, "AT+INQUIRY=8,08,0600"},
      {"three over 3 s, address lines split", 3, 3.0, 0x1F00, true, "AT+INQUIRY=3,02,1F00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->withSim([&](SimulatedBT301& s) {
      s.splitResults = c.split;
      s.commands.clear();
    });
    Error e;
    auto [ok, took] = run([&] { return module->btDiscoverDevices(c.maxDevices, c.maxTime, c.cod, &e); });
    ASSERT_TRUE(ok) << e.text;
    EXPECT_EQ(count(c.inquiry), 1);
    EXPECT_EQ(count("AT+REMOTENAME=" + kNameless), 1);
    // The nameless device is dropped and both lists stay aligned.
    EXPECT_EQ(module->btDeviceAddresses(), (std::vector<std::string>{kPinpad, kPrinter}));
    EXPECT_EQ(module->btDeviceNames(), (std::vector<std::string>{"PP-750", "DPP-255 Printer"}));
    EXPECT_GE(took, 1s);  // the module is given a second before the names are asked
  }
}

TEST_F(BT301, BackgroundDiscoveryDeliversNamedDevicesAndOneCompletion) {
  devices::LogCapture log;
  auto events = std::make_shared<Events>();
  ASSERT_TRUE(module->btDiscoverDevicesInBackground(10, 5.0, 0x600, 0, KXDelegateSet<BTModuleEvents>("test", {events})));
  ASSERT_TRUE(idleUntil([&] { return !events->completions.empty() && GlobalQueue::running() == 0; }));
  for (int i = 0; i < 200; ++i) {  // ten more seconds: a late second completion would show now
    clock->advance(50ms);
    foundation::RunLoop::main().runOnce(1ms);
  }
  EXPECT_EQ(events->found, (std::vector<std::string>{kPinpad + "/PP-750", kPrinter + "/DPP-255 Printer"}));
  EXPECT_EQ(events->completions, std::vector<bool>{true});
  // Each delegate is named in the log before each call it gets.
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "TDelegate " + KXUNISDKGlobals::describe(static_cast<BTModuleEvents*>(events.get())) +
                           " responds to selector, will be notified"),
            3);
}

TEST_F(BT301, AFailedInquiryReportsTheModuleError) {
  host->withSim([](SimulatedBT301& s) { s.inquiryFails = true; });
  Error e;
  EXPECT_FALSE(run([&] { return module->btDiscoverDevices(5, 5.0, 0, &e); }).first);
  EXPECT_EQ(e.code, -20);
  EXPECT_EQ(e.text, "Bluetooth operation failed");
}

// ---- Connect --------------------------------------------------------------------------------------

TEST_F(BT301, ConnectPairsAsTheRemoteDeviceAsks) {
  using P = SimulatedBT301::Pairing;
  struct Case {
    const char* name;
    P pairing;
    std::string remotePin;
    bool accepts;
    bool serialPort;
    std::string pin;
    std::string security;
    std::string answer;  // the pairing answer the module must get ("" none)
    bool ok;
    bool sspOkFirst = true;
  } cases[] = {
      {"open device, no PIN", P::None, "", true, true, "", "AT+WRSEC=0,0,0", "", true},
      {"PIN asked and right", P::Pin, "1234", true, true, "1234", "AT+WRSEC=2,1,1", "AT+RESPIN=1234", true},
      {"PIN asked and wrong", P::Pin, "1234", true, true, "9999", "AT+WRSEC=2,1,1", "AT+RESPIN=9999", false},
      {"refused", P::None, "", false, true, "1234", "AT+WRSEC=2,1,1", "", false},
      {"simple pairing, OK first", P::Ssp, "", true, true, "", "AT+WRSEC=0,0,0", "AT+RESSSP=1", true},
      {"simple pairing, link first", P::Ssp, "", true, true, "", "AT+WRSEC=0,0,0", "AT+RESSSP=1", true, false},
      {"numeric comparison", P::Numeric, "", true, true, "", "AT+WRSEC=0,0,0", "AT+RESNUMCOMP=1", true},
      {"pass key, nobody to ask", P::PassKey, "", true, true, "", "AT+WRSEC=0,0,0", "AT+RESPASS=1", true},
      {"link without serial port", P::None, "", true, false, "", "AT+WRSEC=0,0,0", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->withSim([&](SimulatedBT301& s) {
      s.remotes = {remote(kPinpad, "PP-750", c.pairing, c.remotePin, c.accepts, c.serialPort)};
      s.remotes[0].sspOkFirst = c.sspOkFirst;
      s.commands.clear();
    });
    Error e;
    auto [ok, took] = run([&] { return module->btConnect("00:11:9f:0a:0b:01", c.pin, &e); });
    EXPECT_EQ(ok, c.ok) << e.text;
    EXPECT_EQ(count(c.security), 1);
    EXPECT_EQ(count("AT+CONMASTER=1," + kPinpad), 1);
    if (!c.answer.empty()) {
      EXPECT_EQ(count(c.answer), 1);
    }
    if (c.ok) {
      EXPECT_TRUE(module->inDataMode());
      EXPECT_EQ(module->btConnectedDevices(), std::vector<std::string>{kPinpad});
      EXPECT_EQ(host->connected().back(), kPinpad);
      if (!c.serialPort) {
        EXPECT_GE(took, 15s);  // succeeds once the wait for the serial port ends
      }
      ASSERT_TRUE(run([&] { return module->btDisconnect("", nullptr); }).first);
      ASSERT_TRUE(idleUntil([&] { return module->btConnectedDevices().empty() && GlobalQueue::running() == 0; }));
    } else {
      EXPECT_EQ(e.code, -6);
      EXPECT_EQ(e.text, "Timeout trying to connect");
      EXPECT_FALSE(module->inDataMode());
      EXPECT_TRUE(module->btConnectedDevices().empty());
    }
  }
}

// A connect whose "AT+CONMASTER" the module does not acknowledge fails with the read's own
// time-out when no answer comes within a second, and with no error of its own when the module
// refuses the command (a malformed address): the caller's error is left empty, not filled
// with a failure that did not happen. Nothing is linked either way, and the module answers
// the next command as before.
TEST_F(BT301, AConnectTheModuleDoesNotAcknowledgeFailsWithTheReadsErrorOrNone) {
  const struct {
    const char* name;
    std::string address;
    SimulatedBT301::Late late;
    int code;
    std::string text;
  } cases[] = {
      {"no answer within a second", kPinpad, SimulatedBT301::Late::Ack, -6, "Timeout waiting for data"},
      {"the command refused", "00:11:9F:0A:0B", SimulatedBT301::Late::No, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->withSim([&](SimulatedBT301& s) {
      s.remotes[0].late = c.late;
      s.commands.clear();
    });
    Error e;
    EXPECT_FALSE(connect(c.address, "", &e));
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.text, c.text);
    if (c.code == 0) {
      EXPECT_FALSE(e.isError());
    }
    EXPECT_EQ(count("AT+CONMASTER=1," + btFormatAddress(c.address).value_or("")), 1);
    EXPECT_TRUE(module->btConnectedDevices().empty());
    EXPECT_FALSE(module->inDataMode());
    EXPECT_TRUE(host->connected().empty());
    EXPECT_EQ(run([&] { return module->btGetLocalAddress(nullptr); }).first, std::optional<std::string>("0080251A2B3C"));
  }
}

// A connect that ran out of time at one of its waits before the module answered it: the
// module's answers that come afterwards (its "ACK" when the connect gave up waiting for that,
// and its "+CONNECT_FAILED"), whole, in pieces or one after the other in one delivery, are its
// own lines, never the remote device's data, so neither `btRead` nor `btReadLine` answers
// them; the line after them is answered as before.
TEST_F(BT301, ALateAnswerToAConnectThatRanOutOfTimeIsNeverReadAsData) {
  enum class Wait { Ack, EventLine, EventLineAfterThePin };
  const struct {
    const char* name;
    Wait wait;
    std::vector<std::string> deliveries;
  } cases[] = {
      {"its ACK, both in one delivery", Wait::Ack, {"ACK\r\n+CONNECT_FAILED\r\n"}},
      {"its ACK, each in pieces", Wait::Ack, {"\r\nAC", "K\r", "\n\r\n+CONNECT_", "FAILED\r", "\n"}},
      {"its ACK, one delivery each", Wait::Ack, {"ACK\r\n", "+CONNECT_FAILED\r\n"}},
      {"its first event line, whole", Wait::EventLine, {"\r\n+CONNECT_FAILED\r\n"}},
      {"its first event line, in pieces", Wait::EventLine, {"+CONNECT_", "FAILED\r", "\n"}},
      {"the event line after its PIN, whole", Wait::EventLineAfterThePin, {"+CONNECT_FAILED\r\n"}},
      {"the event line after its PIN, breaks first", Wait::EventLineAfterThePin, {"\r\n", "+CONNECT_FAILED\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->withSim([&](SimulatedBT301& s) {
      const bool pin = c.wait == Wait::EventLineAfterThePin;
      s.remotes = {remote(kPinpad, "PP-750", pin ? SimulatedBT301::Pairing::Pin : SimulatedBT301::Pairing::None,
                          pin ? "1234" : "", /*accepts=*/pin)};
      // Its answer comes after the connect gave up (the test delivers it).
      s.remotes[0].late = c.wait == Wait::Ack ? SimulatedBT301::Late::Ack : SimulatedBT301::Late::Outcome;
    });
    Error e;
    ASSERT_FALSE(connect(kPinpad, c.wait == Wait::EventLineAfterThePin ? "9999" : "", &e));
    // No acknowledgement in time fails with the read's own time-out.
    EXPECT_EQ(e.text, c.wait == Wait::Ack ? "Timeout waiting for data" : "Timeout trying to connect");
    for (const auto& d : c.deliveries) host->deliver(d);
    uint8_t buffer[64];
    const auto [n, readTook] = run([&] { return module->btRead(buffer, int(sizeof buffer), 0.2, nullptr); });
    EXPECT_LE(n, 0) << "btRead answered the module's lines as data: "
                    << std::string(reinterpret_cast<const char*>(buffer), size_t(std::max(n, 0)));
    const auto [line, lineTook] = run([&] { return module->btReadLine(0.2, nullptr); });
    EXPECT_FALSE(line) << "btReadLine answered the module's line: " << line.value_or("");
    host->deliver("READY\r\n");
    const auto [next, nextTook] = run([&] { return module->btReadLine(0.2, nullptr); });
    EXPECT_EQ(next, std::optional<std::string>("READY"));
  }
}

// What the device sends once a connect succeeded is its data, every byte, also the lines a
// late connect answer is made of; so are the module's answers to the next command after a
// connect whose late answers never came (the "ACK" of a discovery).
TEST_F(BT301, TheDevicesDataAfterAGoodConnectAndTheNextCommandsAnswersAreUntouched) {
  const std::string data = "ACK\r\n+CONNECT_FAILED\r\nOK\r\n";
  for (const bool failedFirst : {false, true}) {
    SCOPED_TRACE(failedFirst ? "after a connect that ran out of time at its ACK" : "a first connect");
    if (failedFirst) {
      host->withSim([&](SimulatedBT301& s) { s.remotes[0].late = SimulatedBT301::Late::Ack; });
      ASSERT_FALSE(connect(kPinpad, ""));
      host->withSim([&](SimulatedBT301& s) { s.remotes[0].late = SimulatedBT301::Late::No; });
      // The next command's own "ACK" is its answer, not the connect's.
      Error e;
      ASSERT_TRUE(run([&] { return module->btDiscoverDevices(3, 2.0, 0, &e); }).first) << e.text;
    }
    ASSERT_TRUE(connect(kPinpad, ""));
    host->deliver(host->withSim([&](SimulatedBT301& s) { return s.remoteSends(data); }));
    uint8_t buffer[64];
    const auto [n, took] = run([&] { return module->btRead(buffer, int(data.size()), 0.2, nullptr); });
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), size_t(std::max(n, 0))), data);
    ASSERT_TRUE(run([&] { return module->btDisconnect("", nullptr); }).first);
    ASSERT_TRUE(idleUntil([&] { return module->btConnectedDevices().empty() && GlobalQueue::running() == 0; }));
  }
}

// A command asked while a link is up fails at once, before a byte of it goes out (the module
// would pass it to the device as data); the module owes it nothing, so what the device sends
// afterwards is its data, every byte, and no question of the driver's goes over the link.
TEST_F(BT301, ACommandUnansweredOverALinkLeavesTheDevicesDataUntouched) {
  ASSERT_TRUE(connect(kPinpad, ""));
  EXPECT_FALSE(run([&] { return module->btGetLocalAddress(nullptr); }).first);
  const std::string data = "ACK\r\nSTATE=0\r\nOK\r\n";
  host->deliver(host->withSim([&](SimulatedBT301& s) { return s.remoteSends(data); }));
  uint8_t buffer[64];
  const auto [n, took] = run([&] { return module->btRead(buffer, int(data.size()), 0.2, nullptr); });
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), size_t(std::max(n, 0))), data);
  EXPECT_EQ(host->withSim([](SimulatedBT301& s) { return s.remoteReceived; }), "");
  EXPECT_TRUE(module->inDataMode());
}

// A connect that gave up at one of its waits while the module went on: the module's answer
// came afterwards and made the link (the module now passes data), or never came. The next use
// of the module ends such a link and drops what answered the connect before anything is
// asked: each road answers as on a fresh module, and none of the driver's commands reaches the
// remote device as data.
TEST_F(BT301, AfterAConnectThatGaveUpTheModuleAnswersTheNextRoadsAsAFreshOne) {
  using Late = SimulatedBT301::Late;
  using P = SimulatedBT301::Pairing;
  const struct {
    const char* name;
    Late late;
    P pairing;
    bool answerComes;  // the held answer comes, and makes the link, before the next road
  } waits[] = {
      {"gave up at its ACK, the link made afterwards", Late::Ack, P::None, true},
      {"gave up at its ACK, which never came", Late::Ack, P::None, false},
      {"gave up at its event line, the link made afterwards", Late::Outcome, P::None, true},
      {"gave up at the event line after its PIN, the link made afterwards", Late::Outcome, P::Pin, true},
  };
  const struct {
    const char* name;
    std::function<void()> road;
  } roads[] = {
      {"a name request",
       [&] {
         Error e;
         EXPECT_EQ(run([&] { return module->_btGetDeviceName(kPrinter, &e); }).first,
                   std::optional<std::string>("DPP-255 Printer"))
             << e.text;
       }},
      {"the local address",
       [&] {
         Error e;
         EXPECT_EQ(run([&] { return module->btGetLocalAddress(&e); }).first, std::optional<std::string>("0080251A2B3C"));
         EXPECT_FALSE(e.isError()) << e.text;
       }},
      {"a connect",
       [&] {
         Error e;
         const size_t told = host->connected().size();
         ASSERT_TRUE(connect(kPrinter, "", &e)) << e.text;
         EXPECT_EQ(module->btConnectedDevices(), std::vector<std::string>{kPrinter});
         ASSERT_EQ(host->connected().size(), told + 1);
         EXPECT_EQ(host->connected().back(), kPrinter);
         // The printer's data reaches the reader, and the driver's bytes the printer.
         host->deliver(host->withSim([](SimulatedBT301& s) { return s.remoteSends("READY\r\n"); }));
         EXPECT_EQ(module->btReadLine(1.0), std::optional<std::string>("READY"));
         ASSERT_TRUE(module->btWrite(std::string("PING"), nullptr));
         EXPECT_EQ(host->withSim([](SimulatedBT301& s) { return s.remoteReceived; }), "PING");
         ASSERT_TRUE(run([&] { return module->btDisconnect("", nullptr); }).first);
         ASSERT_TRUE(idleUntil([&] { return module->btConnectedDevices().empty() && GlobalQueue::running() == 0; }));
         host->withSim([](SimulatedBT301& s) { s.remoteReceived.clear(); });
       }},
      {"a discovery",
       [&] {
         Error e;
         ASSERT_TRUE(run([&] { return module->btDiscoverDevices(3, 2.0, 0, &e); }).first) << e.text;
         EXPECT_EQ(module->btDeviceAddresses(), (std::vector<std::string>{kPinpad, kPrinter}));
         EXPECT_EQ(module->btDeviceNames(), (std::vector<std::string>{"PP-750", "DPP-255 Printer"}));
       }},
  };
  for (const auto& w : waits) {
    for (const auto& r : roads) {
      SCOPED_TRACE(std::string(w.name) + ", then " + r.name);
      // Each row on a module switched off and on again: what a fresh module answers.
      module->btClose();
      run([&] { return module->btSetEnabled(false); });
      ASSERT_TRUE(run([&] { return module->btOpen(nullptr); }).first);
      host->withSim([&](SimulatedBT301& s) {
        s.remotes = {remote(kPinpad, "PP-750", w.pairing, "1234"), remote(kPrinter, "DPP-255 Printer")};
        s.remotes[0].late = w.late;
        s.remoteReceived.clear();
      });
      ASSERT_FALSE(connect(kPinpad, w.pairing == P::Pin ? "1234" : ""));
      if (w.answerComes) {
        host->deliver(host->withSim([](SimulatedBT301& s) { return s.answerLate(); }));
        ASSERT_EQ(host->withSim([](SimulatedBT301& s) { return s.linkedTo; }), std::optional<std::string>(kPinpad));
        // The device speaks as soon as its link is up.
        host->deliver(host->withSim([](SimulatedBT301& s) { return s.remoteSends("HELLO\r\nOK\r\n"); }));
      }
      r.road();
      EXPECT_EQ(host->withSim([](SimulatedBT301& s) { return s.remoteReceived; }), "");
      // The link the module made after the connect gave up was never reported, and is gone.
      EXPECT_NE(host->withSim([](SimulatedBT301& s) { return s.linkedTo; }), std::optional<std::string>(kPinpad));
      const auto connected = host->connected();
      EXPECT_EQ(std::count(connected.begin(), connected.end(), kPinpad), 0);
      EXPECT_FALSE(module->inDataMode());
    }
  }
}

TEST_F(BT301, PassKeyAskedOfTheUserIsRejectedWhenNoAnswerComes) {
  host->passKeyClients = true;
  host->withSim([&](SimulatedBT301& s) {
    s.remotes = {remote(kPinpad, "PP-750", SimulatedBT301::Pairing::PassKey)};
  });
  Error e;
  auto [ok, took] = run([&] { return module->btConnect(kPinpad, "", &e); });
  EXPECT_FALSE(ok);
  ASSERT_TRUE(idleUntil([&] { return !host->passKeys().empty(); }));  // asked on the main queue
  EXPECT_EQ(host->passKeys(), std::vector<std::string>{"123456"});
  EXPECT_EQ(count("AT+RESPASS=0"), 1);
  EXPECT_GE(took, 30s);
}

TEST_F(BT301, PassKeyAcceptedByTheUserConnects) {
  host->passKeyClients = true;
  host->withSim([&](SimulatedBT301& s) {
    s.remotes = {remote(kPinpad, "PP-750", SimulatedBT301::Pairing::PassKey)};
  });
  auto pending = std::async(std::launch::async, [&] { return module->btConnect(kPinpad, "", nullptr); });
  ASSERT_TRUE(idleUntil([&] { return !host->passKeys().empty(); }));
  module->_btConfirmPassKey(true);
  ASSERT_TRUE(idleUntil([&] { return pending.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(pending.get());
  EXPECT_EQ(count("AT+RESPASS=1"), 1);
}

// ---- Data mode ------------------------------------------------------------------------------------

TEST_F(BT301, DataFlowsAfterConnectAndTheEscapeReturnsToCommandMode) {
  ASSERT_TRUE(connect(kPinpad, ""));
  ASSERT_TRUE(module->btWrite(std::string("PING\r\n"), nullptr));
  EXPECT_EQ(host->withSim([](SimulatedBT301& s) { return s.remoteReceived; }), "PING\r\n");
  host->deliver(host->withSim([](SimulatedBT301& s) { return s.remoteSends("PONG\r\n"); }));
  EXPECT_EQ(module->btReadLine(1.0), "PONG");

  auto [ok, took] = run([&] { return module->btDisconnect("", nullptr); });
  EXPECT_TRUE(ok);
  EXPECT_GE(took, 1200ms);  // the module needs a quiet guard time before "+++"
  ASSERT_TRUE(idleUntil([&] { return !host->disconnected().empty(); }));
  EXPECT_FALSE(module->inDataMode());
  EXPECT_FALSE(host->withSim([](SimulatedBT301& s) { return s.dataMode; }));
  EXPECT_EQ(host->disconnected(), std::vector<std::string>{kPinpad});
  // Back in command mode: AT commands are answered again.
  EXPECT_EQ(run([&] { return module->btGetLocalAddress(nullptr); }).first, "0080251A2B3C");
}

// A disconnect of every link names the host and the count before its notices and the
// count after; one of a given address, the count after.
TEST_F(BT301, DisconnectsLogTheLinksTheyEnd) {
  devices::LogCapture log;
  ASSERT_TRUE(connect(kPinpad, ""));
  ASSERT_TRUE(run([&] { return module->btDisconnect("", nullptr); }).first);
  ASSERT_TRUE(idleUntil([&] { return log.has("btConnectedDevices=0"); }));
  EXPECT_EQ(log.missing({"Address=nil", "btcontrolDelegate=" + KXUNISDKGlobals::describe(static_cast<BTModuleHost*>(host.get())) +
                                             ", btConnectedDevices=1"}),
            std::vector<std::string>{});
  ASSERT_TRUE(connect(kPinpad, ""));
  ASSERT_TRUE(run([&] { return module->btDisconnect(kPinpad, nullptr); }).first);
  ASSERT_TRUE(idleUntil([&] { return log.has("btConnectedDevices1=0"); }));
  EXPECT_TRUE(log.has("Address!=nil"));
}

TEST_F(BT301, LinkLossInTheDataEndsTheLinkOnceTheByteAfterItArrives) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool lost;
  } cases[] = {
      {"link lost event", {"+LINK_LOST=00119F0A0B01\r\n"}, true},
      {"text split across deliveries", {"ab+DISCON", "NECTED=", "!"}, true},
      {"whole text with nothing after it yet", {"xx+DISCONNECTED="}, false},
      {"near miss", {"+LINK_LOSS=00119F0A0B01\r\n"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(connect(kPinpad, ""));
    const size_t before = host->disconnected().size();
    for (const auto& chunk : c.chunks) host->deliver(chunk);
    if (c.lost) {
      ASSERT_TRUE(idleUntil([&] { return host->disconnected().size() == before + 1 && GlobalQueue::running() == 0; }));
      EXPECT_TRUE(module->btConnectedDevices().empty());
      EXPECT_FALSE(module->inDataMode());
      host->withSim([](SimulatedBT301& s) { s.loseLink(); });
    } else {
      idleUntil([] { return GlobalQueue::running() == 0; });
      EXPECT_EQ(module->btConnectedDevices(), std::vector<std::string>{kPinpad});
      EXPECT_TRUE(module->inDataMode());
      ASSERT_TRUE(run([&] { return module->btDisconnect("", nullptr); }).first);
      ASSERT_TRUE(idleUntil([&] { return module->btConnectedDevices().empty() && GlobalQueue::running() == 0; }));
    }
  }
}

// ---- Module state and silence ---------------------------------------------------------------------

TEST_F(BT301, WaitingForIdlePollsTheStateAndGivesUpOnABusyModule) {
  struct Case {
    const char* name;
    std::deque<int> states;
    bool idle;
    int queries;
  } cases[] = {
      {"idle at once", {}, true, 1},
      {"busy twice, then connected", {1, 1, 3}, true, 3},
      {"busy for ever", std::deque<int>(100, 1), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->withSim([&](SimulatedBT301& s) {
      s.states = c.states;
      s.commands.clear();
    });
    auto [idle, took] = run([&] { return module->_sync(nullptr); });
    EXPECT_EQ(idle, c.idle);
    if (c.idle) {
      EXPECT_EQ(count("AT+GETSTATE"), c.queries);
      EXPECT_GE(took, (c.queries - 1) * 500ms);
    } else {
      // Given up after a bounded time, with a bounded number of polls.
      EXPECT_GE(took, btBT301::kSyncLimit - 500ms);
      EXPECT_LE(count("AT+GETSTATE"), 21);
    }
  }
}

TEST_F(BT301, ASilentModuleTimesOut) {
  struct Case {
    const char* name;
    bool silentFromPowerOn;
    std::function<bool(btBT301&, Error*)> call;
    int code;
    std::string text;
  } cases[] = {
      {"power on", true, [](btBT301& m, Error* e) { return m.btDiscoverDevices(5, 5.0, 0, e); }, -6,
       "Bluetooth module failed to respond"},
      {"raw command", false, [](btBT301& m, Error* e) { return m.btCommand("AT+WRMICGAIN=3", e).has_value(); }, -6,
       "Timeout reading from bluetooth module"},
      {"connect", false, [](btBT301& m, Error* e) { return m.btConnect(kPinpad, "", e); }, -6,
       "Timeout reading from bluetooth module"},
  };
  module->btClose();
  run([&] { return module->btSetEnabled(false); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->withSim([&](SimulatedBT301& s) { s.silent = c.silentFromPowerOn; });
    if (!c.silentFromPowerOn) {
      ASSERT_TRUE(run([&] { return module->btOpen(nullptr); }).first);
      host->withSim([](SimulatedBT301& s) { s.silent = true; });
    }
    Error e;
    EXPECT_FALSE(run([&] { return c.call(*module, &e); }).first);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.text, c.text);
    module->btClose();
    run([&] { return module->btSetEnabled(false); });
    host->withSim([](SimulatedBT301& s) { s.silent = false; });
  }
}

TEST_F(BT301, LocalAddressAndUnchangedListenSettingsAreNotSentAgain) {
  EXPECT_EQ(run([&] { return module->btGetLocalAddress(nullptr); }).first, "0080251A2B3C");
  ASSERT_TRUE(run([&] { return module->btListenForDevices(true, true, "Kestra", 0x1F00, nullptr); }).first);
  EXPECT_EQ(count("AT+WRNAME=Kestra"), 1);
  EXPECT_EQ(count("AT+WRCOD=001F00"), 1);
  host->withSim([](SimulatedBT301& s) { s.commands.clear(); });
  ASSERT_TRUE(run([&] { return module->btListenForDevices(true, true, "Kestra", 0x1F00, nullptr); }).first);
  EXPECT_EQ(commands(), (std::vector<std::string>{"AT+GETSTATE", "AT+CONSLAVE=1,1"}));
  ASSERT_TRUE(run([&] { return module->btListenForDevices(false, false, "", 0, nullptr); }).first);
  EXPECT_FALSE(host->withSim([](SimulatedBT301& s) { return s.listening; }));
}


// ---- Incoming links -------------------------------------------------------------------------------

TEST_F(BT301Incoming, AnIncomingLinkWithPinAndAcceptEndsInDataMode) {
  linkIn();
  EXPECT_EQ(module->connectingAddress(), kCaller);
  EXPECT_TRUE(module->inDataMode());
  EXPECT_EQ(module->btConnectedDevices(), std::vector<std::string>{kCaller});
  EXPECT_EQ(host->connected(), std::vector<std::string>{kCaller});  // on the main queue
  EXPECT_EQ(host->questions(), (std::vector<std::string>{"pin " + kCaller, "accept " + kCaller}));
  EXPECT_EQ(commands(), (std::vector<std::string>{"AT+RESPIN=4321", "AT+RESCON=1"}));
  EXPECT_TRUE(host->withSim([](SimulatedBT301& s) { return s.dataMode; }));

  // Data flows both ways, and a "+CONNECTING=" in the data is the remote device's.
  host->deliver(host->withSim([](SimulatedBT301& s) { return s.remoteSends("+CONNECTING=1\r\nPONG\r\n"); }));
  EXPECT_EQ(module->btReadLine(1.0), "+CONNECTING=1");
  EXPECT_EQ(module->btReadLine(1.0), "PONG");
  ASSERT_TRUE(module->btWrite(std::string("PING"), nullptr));
  EXPECT_EQ(host->withSim([](SimulatedBT301& s) { return s.remoteReceived; }), "PING");
  EXPECT_EQ(GlobalQueue::running(), 0);
}

TEST_F(BT301Incoming, AFailedIncomingLinkEndsAndListeningResumes) {
  struct Case {
    const char* name;
    SimulatedBT301::Dial dial;
    std::optional<std::string> pin;
    bool accept;
    std::vector<std::string> questions;
    std::vector<std::string> answers;  // what the handler sent the module
    foundation::Duration atLeast;
  } cases[] = {
      {"accept refused", dial(false, true), std::nullopt, false, {"accept " + kCaller}, {"AT+RESCON=0"}, 0s},
      {"no PIN", dial(true, true), std::nullopt, true, {"pin " + kCaller}, {}, 0s},
      {"wrong PIN", dial(true, false), "1111", true, {"pin " + kCaller}, {"AT+RESPIN=1111"}, 0s},
      {"failure word", dial(false, false, "+CONNECT_FAILED"), std::nullopt, true, {}, {}, 0s},
      {"module error", dial(true, false, "ERROR"), "4321", true, {"pin " + kCaller}, {"AT+RESPIN=4321"}, 0s},
      {"silence", dial(false, false, "", true), std::nullopt, true, {}, {}, 10s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->pinAnswer = c.pin;
    host->acceptAnswer = c.accept;
    const size_t asked = host->questions().size();
    const auto start = clock->now();
    dialIn(c.dial);
    // Listening again by the module's own commands: the simulated module may still be
    // listening from before the call until the handler has answered it.
    ASSERT_TRUE(idleUntil(
        [&] { return GlobalQueue::running() == 0 && simListening() && count("AT+CONSLAVE=1,1") == 1; }));
    EXPECT_GE(clock->now() - start, c.atLeast);
    const auto questions = host->questions();
    EXPECT_EQ(std::vector<std::string>(questions.begin() + long(asked), questions.end()), c.questions);
    // The handler's answers, then listening again with the last settings (the name and class
    // of device are unchanged, so only the state query and the slave mode go out).
    auto expected = c.answers;
    expected.insert(expected.end(), {"AT+GETSTATE", "AT+CONSLAVE=1,1"});
    EXPECT_EQ(commands(), expected);
    EXPECT_FALSE(module->inDataMode());
    EXPECT_TRUE(module->btConnectedDevices().empty());
    EXPECT_TRUE(module->listenActive());
    EXPECT_TRUE(host->connected().empty());
    host->withSim([](SimulatedBT301& s) { s.commands.clear(); });
  }
}

TEST_F(BT301Incoming, TheSameConnectingLineTwiceStartsOneHandler) {
  host->pinAnswer = "4321";
  const std::string line = "+CONNECTING=" + kCaller + "\r\n";
  host->deliver(line);
  host->deliver(line);
  ASSERT_TRUE(idleUntil([&] { return GlobalQueue::running() == 0; }));
  // One handler read both lines, heard nothing more and asked for listening again once.
  EXPECT_EQ(count("AT+CONSLAVE=1,1"), 1);
  EXPECT_EQ(module->connectingAddress(), kCaller);
  EXPECT_TRUE(simListening());
}

TEST_F(BT301Incoming, TheHandlerRunsOnTheModulesWorkQueueAndReadsWhatCameBeforeItRan) {
  holdWork = true;
  host->pinAnswer = "4321";
  host->acceptAnswer = true;
  dialIn(dial(true, true));
  host->deliver("+CONNECTING=" + kCaller + "\r\n");
  // One handler, handed to the queue the module was made with; nothing asked of the owner yet.
  auto work = takeHeldWork();
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(module->connectingAddress(), kCaller);
  EXPECT_TRUE(host->questions().empty());
  holdWork = false;

  run([&] {
    (void)work.front().call({"test", "held work"});
    return true;
  });
  ASSERT_TRUE(idleUntil([&] { return host->connected().size() == 1; }));
  EXPECT_EQ(host->questions(), (std::vector<std::string>{"pin " + kCaller, "accept " + kCaller}));
  EXPECT_EQ(commands(), (std::vector<std::string>{"AT+RESPIN=4321", "AT+RESCON=1"}));
  EXPECT_TRUE(module->inDataMode());
  EXPECT_EQ(module->btConnectedDevices(), std::vector<std::string>{kCaller});
}

TEST_F(BT301Incoming, ALinkThatEndsInTheDataPutsTheModuleBackIntoListening) {
  struct Case {
    const char* name;
    std::function<std::string(SimulatedBT301&)> ending;
    std::string tail;   // delivered after the ending
    bool moduleLeft;    // the module itself left data mode (not payload)
  } cases[] = {
      {"remote device hangs up", [](SimulatedBT301& s) { return s.remoteHangsUp(); }, "", true},
      {"radio link lost", [](SimulatedBT301& s) { return s.loseLink(); }, "", true},
      // Payload that spells a link-loss text ends the link on this side once a byte follows;
      // the module still passes data, so the state questions of listening again go to the
      // remote device: unanswered, they leave the module out of step, and the listen command
      // itself is not sent.
      {"payload", [](SimulatedBT301& s) { return s.remoteSends("data+LINK_LOST="); }, "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    linkIn();
    host->withSim([](SimulatedBT301& s) { s.commands.clear(); });
    const size_t gone = host->disconnected().size();
    host->deliver(host->withSim(c.ending));
    if (!c.tail.empty()) {
      idleUntil([] { return GlobalQueue::running() == 0; });
      EXPECT_TRUE(module->inDataMode());  // a whole text alone does not end the link yet
      host->deliver(c.tail);
    }
    ASSERT_TRUE(idleUntil([&] {
      return host->disconnected().size() == gone + 1 && GlobalQueue::running() == 0 && (!c.moduleLeft || simListening());
    }));
    EXPECT_EQ(host->disconnected().back(), kCaller);
    EXPECT_FALSE(module->inDataMode());
    EXPECT_TRUE(module->btConnectedDevices().empty());
    EXPECT_TRUE(module->listenActive());
    if (c.moduleLeft) {
      EXPECT_EQ(commands(), (std::vector<std::string>{"AT+GETSTATE", "AT+CONSLAVE=1,1"}));
    } else {
      EXPECT_EQ(host->withSim([](SimulatedBT301& s) { return s.remoteReceived; }),
                "AT+GETSTATE\r\nAT+GETSTATE\r\n");
    }
  }
}

}  // namespace
}  // namespace kestra
