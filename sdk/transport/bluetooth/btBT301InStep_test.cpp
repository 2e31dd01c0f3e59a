// The BT301 driver's conversation with a module that answers late: a connect that gave up
// while the module went on paging, a state question answered late, a dial while the module
// owes answers, a disconnect still finishing when the next connect comes. Each road answers
// right or fails with an error, never with another command's answer; a link the caller was
// never told of is ended before the next command goes out; no command reaches a remote device
// as data; and none of a device's data reaches the log.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "sdk/transport/GlobalQueue.h"
#include "sdk/transport/bluetooth/btBT301.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/devices/bluetooth/SimulatedBT301.h"
#include "testing/sdk/transport/BT301ModuleFixture.h"

namespace kestra {
namespace {

using namespace kestra::testing;
using Late = SimulatedBT301::Late;

class BT301InStep : public BT301 {
 protected:
  // The module switched off and on again: what a fresh module answers.
  void freshModule() {
    module->btClose();
    run([&] { return module->btSetEnabled(false); });
    ASSERT_TRUE(run([&] { return module->btOpen(nullptr); }).first);
    host->withSim([](SimulatedBT301& s) { s.remoteReceived.clear(); });
  }
  std::string remoteReceived() {
    return host->withSim([](SimulatedBT301& s) { return s.remoteReceived; });
  }
  std::optional<std::string> linkedTo() {
    return host->withSim([](SimulatedBT301& s) { return s.linkedTo; });
  }
  int toldConnected(const std::string& address) {
    const auto all = host->connected();
    return int(std::count(all.begin(), all.end(), address));
  }
  void disconnectAll() {
    ASSERT_TRUE(run([&] { return module->btDisconnect("", nullptr); }).first);
    ASSERT_TRUE(idleUntil([&] { return module->btConnectedDevices().empty() && GlobalQueue::running() == 0; }));
  }

  // The roads a caller takes next. Each tells what it answered: the right answer (true), a
  // wrong one (false), or none (nothing), which must come with an error.
  struct Road {
    const char* name;
    std::function<std::optional<bool>(Error&)> go;
  };
  // What a call answered, against the right answer.
  template <class T>
  static std::optional<bool> answered(const std::optional<T>& got, const T& right) {
    if (!got) return std::nullopt;
    return *got == right;
  }
  std::vector<Road> roads() {
    return {
        {"the local address",
         [&](Error& e) {
           return answered(run([&] { return module->btGetLocalAddress(&e); }).first, std::string("0080251A2B3C"));
         }},
        {"a name",
         [&](Error& e) {
           return answered(run([&] { return module->_btGetDeviceName(kPrinter, &e); }).first,
                           std::string("DPP-255 Printer"));
         }},
        {"the same connect again",
         [&](Error& e) -> std::optional<bool> {
           if (!connect(kPinpad, "", &e)) return std::nullopt;
           const bool right = module->btConnectedDevices() == std::vector<std::string>{kPinpad} &&
                              linkedTo() == std::optional<std::string>(kPinpad) && module->inDataMode();
           disconnectAll();
           return right;
         }},
        {"a discovery",
         [&](Error& e) -> std::optional<bool> {
           if (!run([&] { return module->btDiscoverDevices(3, 2.0, 0, &e); }).first) return std::nullopt;
           return module->btDeviceAddresses() == std::optional<std::vector<std::string>>({kPinpad, kPrinter});
         }},
    };
  }
  // A road's answer: right, or none with an error said; never a wrong one, with or without
  // an error beside it.
  static void expectRightOrError(const std::optional<bool>& right, const Error& e) {
    if (right) {
      EXPECT_TRUE(*right) << "a wrong answer given" << (e.isError() ? " beside an error: " + e.text : " as a success");
    } else {
      EXPECT_TRUE(e.isError()) << "no answer and no error";
    }
  }
};

// A connect gave up while the module went on paging, and the link it made came only once the
// module had been brought back in step: right after the module's answer to the state question,
// which said idle, or busy (state 4) once or twice. Whatever road comes next answers right or
// fails with an error; the late link is ended before a command goes out, never reported, and
// none of the driver's commands reaches the remote device as data. A serial port that opens
// only as the host next writes leaves "+CONNECTED=" alone right after the state's "OK": that
// one line is all the driver hears of the link before its next command. A busy module refuses
// the commands it is given meanwhile. A link may also come once the module is back in step, as
// the caller's next call begins.
TEST_F(BT301InStep, ALinkMadeAfterTheModuleCameBackInStepIsEndedBeforeTheNextCommand) {
  const struct {
    const char* name;
    Late late;
    std::optional<int> pagingState;
    int answerAfterStates;  // 0: the link comes once the module is back in step
    bool serialPortLate;
  } rows[] = {
      {"gave up at its ACK; the state idle, then the link", Late::Ack, std::nullopt, 1, false},
      {"gave up at its event line; the state idle, then the link's first line alone", Late::Outcome, std::nullopt, 1,
       true},
      {"gave up at its ACK; the state busy, then the link", Late::Ack, 4, 1, false},
      {"gave up at its event line; the state busy twice, the link after the second", Late::Outcome, 4, 2, false},
      {"gave up at its ACK; back in step, then the link", Late::Ack, std::nullopt, 0, false},
  };
  for (const auto& r : rows) {
    for (const auto& road : roads()) {
      SCOPED_TRACE(std::string(r.name) + ", then " + road.name);
      freshModule();
      host->withSim([&](SimulatedBT301& s) {
        s.remotes = {remote(kPinpad, "PP-750"), remote(kPrinter, "DPP-255 Printer")};
        s.remotes[0].late = r.late;
        s.remotes[0].serialPortLate = r.serialPortLate;
        s.pagingState = r.pagingState;
        s.answerAfterStates = r.answerAfterStates;
      });
      const int told = toldConnected(kPinpad);
      ASSERT_FALSE(connect(kPinpad, ""));
      // The module's held answer stays held; a connect from now on is answered at once.
      host->withSim([](SimulatedBT301& s) { s.remotes[0].late = Late::No; s.remotes[0].serialPortLate = false; });
      if (r.answerAfterStates == 0) {
        Error first;
        ASSERT_EQ(run([&] { return module->btGetLocalAddress(&first); }).first,
                  std::optional<std::string>("0080251A2B3C"))
            << first.text;
        host->deliver(host->withSim([](SimulatedBT301& s) { return s.answerLate(); }));
      }

      Error e;
      expectRightOrError(road.go(e), e);
      EXPECT_EQ(remoteReceived(), "") << "a command went to the remote device as data";
      // The late link was ended; the road's own connect was told of, once.
      EXPECT_NE(linkedTo(), std::optional<std::string>(kPinpad));
      EXPECT_FALSE(module->inDataMode());
      EXPECT_LE(toldConnected(kPinpad) - told, std::string(road.name) == "the same connect again" ? 1 : 0);
      // And the module answers as a fresh one afterwards.
      Error after;
      EXPECT_EQ(run([&] { return module->btGetLocalAddress(&after); }).first,
                std::optional<std::string>("0080251A2B3C"))
          << after.text;
    }
  }
}

// The module is out of step (a connect gave up at its ACK, which never came) and answers the
// state question that would bring it back 1.2 s late, past the question's 1 s wait; it answers
// everything after that question behind it, in order. The call that asked answers right or
// fails with an error; the late answer is never another call's: asked again at once (its
// question's answer then comes behind the late one) or once the late answer came, the local
// address and a name answer right. The way back reads what the module owes and not a line
// more: with the late answer in, each call waits for nothing (asked at once, only for the
// late answer still on its way).
TEST_F(BT301InStep, AStateAnswerThatCameLateIsNeverTheNextCallsAnswer) {
  for (const bool waitForIt : {false, true}) {
    SCOPED_TRACE(waitForIt ? "asked again once the late answer came" : "asked again at once");
    freshModule();
    host->withSim([](SimulatedBT301& s) { s.remotes[0].late = Late::Ack; });
    ASSERT_FALSE(connect(kPinpad, ""));
    host->withSim([](SimulatedBT301& s) { s.slow = {"AT+GETSTATE", 1}; });

    Error first;
    expectRightOrError(answered(run([&] { return module->btGetLocalAddress(&first); }).first, std::string("0080251A2B3C")),
                       first);
    if (waitForIt) {
      ASSERT_TRUE(idleUntil([&] { return !host->lateWaiting(); }));
    }
    Error second;
    const auto [again, againTook] = run([&] { return module->btGetLocalAddress(&second); });
    EXPECT_EQ(again, std::optional<std::string>("0080251A2B3C")) << second.text;
    EXPECT_LT(againTook, 1s) << "the way back in step waited for a line the module does not owe";
    Error third;
    const auto [name, nameTook] = run([&] { return module->_btGetDeviceName(kPrinter, &third); });
    EXPECT_EQ(name, std::optional<std::string>("DPP-255 Printer")) << third.text;
    EXPECT_LT(nameTook, 1s) << "the way back in step waited for a line the module does not owe";
    EXPECT_EQ(remoteReceived(), "");
  }
}

// A connect gave up; its link came afterwards and the device sent a card track at once, which
// the driver drops as it ends that link. No log line holds the track or any part of it; nor
// does one when the caller reads a track over a link it was told of, or writes one to the
// device.
TEST_F(BT301InStep, NoLogLineHoldsADevicesData) {
  const std::string pan = "4111111111111111";
  const std::string track = "%B" + pan + "^TEST/CARD^2512101?";
  devices::LogCapture log;
  freshModule();
  host->withSim([](SimulatedBT301& s) { s.remotes[0].late = Late::Outcome; });
  ASSERT_FALSE(connect(kPinpad, ""));
  host->deliver(host->withSim([](SimulatedBT301& s) { return s.answerLate(); }));
  host->deliver(host->withSim([&](SimulatedBT301& s) { return s.remoteSends(track + "\r\n"); }));
  Error e;
  EXPECT_EQ(run([&] { return module->btGetLocalAddress(&e); }).first, std::optional<std::string>("0080251A2B3C"))
      << e.text;
  EXPECT_NE(linkedTo(), std::optional<std::string>(kPinpad));

  host->withSim([](SimulatedBT301& s) { s.remotes[0].late = Late::No; });
  ASSERT_TRUE(connect(kPinpad, ""));
  host->deliver(host->withSim([&](SimulatedBT301& s) { return s.remoteSends(track + "\r\n"); }));
  EXPECT_EQ(run([&] { return module->btReadLine(1.0, nullptr); }).first, std::optional<std::string>(track));
  ASSERT_TRUE(run([&] { return module->btWrite(track + "\r\n", nullptr); }).first);
  EXPECT_EQ(remoteReceived(), track + "\r\n");
  disconnectAll();

  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(pan.substr(0, 6)), std::string::npos) << line;
    EXPECT_EQ(line.find("TEST/CARD"), std::string::npos) << line;
  }
}

// Connect, disconnect, connect, disconnect, each right after the other: the first disconnect's
// work (the list emptied, the stream cleared and closed) is still under way on its worker when
// the second connect comes. The second connect waits for it, so that work never lands on the
// new link; the last disconnect then ends the new link on the module, and none is left up.
TEST_F(BT301InStep, ConnectDisconnectConnectDisconnectLeavesNoLinkUp) {
  ASSERT_TRUE(connect(kPinpad, ""));
  holdWork = true;  // the disconnect's work waits until the test runs it
  ASSERT_TRUE(run([&] { return module->btDisconnect("", nullptr); }).first);
  Error e;
  auto second = std::async(std::launch::async, [&] { return module->btConnect(kPinpad, "", &e); });
  // Whatever the second connect does before the first disconnect's work is done, it does now:
  // it links, or it waits for that work.
  ASSERT_TRUE(idleUntil(
      [&] { return second.wait_for(0s) == std::future_status::ready || module->conversation().waiting() > 0; }, false));
  holdWork = false;
  for (auto& block : takeHeldWork()) (void)block.call({"test", "held work"});
  ASSERT_TRUE(idleUntil([&] { return second.wait_for(0s) == std::future_status::ready; }));
  ASSERT_TRUE(second.get()) << e.text;
  EXPECT_EQ(module->btConnectedDevices(), std::vector<std::string>{kPinpad});

  ASSERT_TRUE(run([&] { return module->btDisconnect("", nullptr); }).first);
  ASSERT_TRUE(idleUntil([&] { return GlobalQueue::running() == 0 && module->btConnectedDevices().empty(); }));
  EXPECT_EQ(linkedTo(), std::nullopt) << "a link is left up";
  EXPECT_FALSE(host->withSim([](SimulatedBT301& s) { return s.dataMode; }));
  EXPECT_FALSE(module->inDataMode());
}

// While a link the caller was told of is up the module passes every byte to the device: the
// driver's commands fail then without a byte going out, the device's data (there before the
// command, or coming while it waits) is never read as a command's answer, and reaches the
// caller whole. A connect, which would send its commands over the link, is refused.
TEST_F(BT301InStep, OverALinkTheDevicesDataIsNeverACommandsAnswer) {
  ASSERT_TRUE(connect(kPinpad, ""));
  const std::string data = "ADDR=FOREIGN\r\nOK\r\nACK\r\n+RNAME=FOREIGN\r\nOK\r\n";
  host->deliver(host->withSim([&](SimulatedBT301& s) { return s.remoteSends(data); }));
  Error address, name, linking;
  EXPECT_EQ(run([&] { return module->btGetLocalAddress(&address); }).first, std::nullopt);
  EXPECT_TRUE(address.isError());
  EXPECT_EQ(run([&] { return module->_btGetDeviceName(kPrinter, &name); }).first, std::nullopt);
  EXPECT_FALSE(connect(kPrinter, "", &linking));
  EXPECT_TRUE(linking.isError());
  EXPECT_EQ(remoteReceived(), "") << "a command went to the linked device as data";

  uint8_t buffer[128];
  const auto [n, took] = run([&] { return module->btRead(buffer, int(data.size()), 0.2, nullptr); });
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), size_t(std::max(n, 0))), data);
  EXPECT_EQ(module->btConnectedDevices(), std::vector<std::string>{kPinpad});
  EXPECT_EQ(linkedTo(), std::optional<std::string>(kPinpad));
  disconnectAll();
}

class BT301IncomingInStep : public BT301Incoming {};

// The module is listening and out of step: its answer to the local address came 1.2 s late,
// after the call gave up on it, and nobody read it. A device then dials in; the host answers
// the dial's questions (a PIN, the accept question, or both) with yes. The dial's answers go
// to the dial as they are, with no state question in between (any other command ends a dial):
// the link comes up, reported once, in data mode.
TEST_F(BT301IncomingInStep, ADialAnsweredWhileTheModuleIsOutOfStepLinks) {
  const struct {
    const char* name;
    bool pin, accept;
    std::vector<std::string> answers;  // what the host sends during the dial
  } cases[] = {
      {"a PIN and the accept question", true, true, {"AT+RESPIN=4321", "AT+RESCON=1"}},
      {"the accept question alone", false, true, {"AT+RESCON=1"}},
      {"a PIN alone", true, false, {"AT+RESPIN=4321"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->withSim([](SimulatedBT301& s) { s.slow = {"AT+GETADDR", 1}; });
    Error e;
    EXPECT_EQ(run([&] { return module->btGetLocalAddress(&e); }).first, std::nullopt);
    ASSERT_TRUE(idleUntil([&] { return !host->lateWaiting(); }));
    ASSERT_TRUE(module->outOfStep());
    host->withSim([](SimulatedBT301& s) { s.commands.clear(); });

    host->pinAnswer = "4321";
    host->acceptAnswer = true;
    const size_t told = host->connected().size();
    dialIn(dial(c.pin, c.accept));
    // The dial's handler is done within its waits (10 s a line).
    const auto dialled = clock->now();
    settleUntil([&] { return GlobalQueue::running() == 0 && (host->connected().size() > told || clock->now() - dialled > 30s); });
    ASSERT_EQ(host->connected().size(), told + 1) << "the dial was lost";
    EXPECT_EQ(host->connected().back(), kCaller);
    EXPECT_EQ(commands(), c.answers);
    EXPECT_TRUE(module->inDataMode());
    EXPECT_EQ(module->btConnectedDevices(), std::vector<std::string>{kCaller});
    EXPECT_TRUE(host->withSim([](SimulatedBT301& s) { return s.dataMode; }));

    // The link ends; listening starts again for the next case.
    host->deliver(host->withSim([](SimulatedBT301& s) { return s.remoteHangsUp(); }));
    ASSERT_TRUE(idleUntil([&] { return GlobalQueue::running() == 0 && simListening(); }));
  }
}

// A device dials in while a discovery is between its commands: right after the module
// answered the inquiry, before the names are asked. The dial's lines are never the discovery's
// answers: every named device is listed with its name. The discovery's next command ends the
// dial on the module; the dial is given up at once, nobody is told of a link, and listening
// starts again.
TEST_F(BT301IncomingInStep, ADialDuringACommandIsNeverItsAnswer) {
  host->pinAnswer = "4321";
  host->acceptAnswer = true;
  host->withSim([&](SimulatedBT301& s) { s.dialAfter = SimulatedBT301::DialAfter{"AT+INQUIRY=", dial(true, true)}; });
  Error e;
  const auto [found, took] = run([&] { return module->btDiscoverDevices(3, 2.0, 0, &e); });
  ASSERT_TRUE(found) << e.text;
  EXPECT_EQ(module->btDeviceAddresses(), std::optional<std::vector<std::string>>({kPinpad, kPrinter}));
  EXPECT_EQ(module->btDeviceNames(), (std::vector<std::string>{"PP-750", "DPP-255 Printer"}));
  const auto ended = clock->now();
  ASSERT_TRUE(settleUntil([&] { return GlobalQueue::running() == 0 && simListening(); }));
  EXPECT_LT(clock->now() - ended, 5s) << "the dial's handler waited for lines that were gone";
  EXPECT_TRUE(host->connected().empty());
  EXPECT_FALSE(module->inDataMode());
}

}  // namespace
}  // namespace kestra
