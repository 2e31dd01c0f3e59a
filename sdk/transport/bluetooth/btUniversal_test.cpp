// The sleeve's own module driver (btUniversal) over a simulated module (SimulatedBluetoothModule)
// behind a fake sleeve that carries its commands and events, on a manual clock: connects whose
// outcome comes after the driver gave up on them.
#include "sdk/transport/bluetooth/btUniversal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/transport/GlobalQueue.h"
#include "testing/devices/base/ClockPump.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/devices/bluetooth/SimulatedBluetoothModule.h"
#include "testing/home/WaitRanOut.h"

namespace kestra {
namespace {
namespace universal_test {

using devices::SimulatedBluetoothModule;
using foundation::Bytes;
using foundation::Error;
using namespace std::chrono_literals;

// The sleeve around the module: its commands go to the simulated module, whose events come
// back as the sleeve relays them (after the command that caused them).
class SleeveHost : public BTModuleHost {
 public:
  std::weak_ptr<btUniversal> module;

  template <class F>
  auto withSim(F f) {
    std::lock_guard l(m_);
    return f(sim_);
  }
  void deliver(const std::vector<Bytes>& events) {
    for (const auto& e : events)
      if (auto mod = module.lock()) mod->processEvent(e.data(), e.size());
  }
  std::vector<std::string> connected() {
    std::lock_guard l(m_);
    return connected_;
  }

  std::optional<Bytes> _btUniCommand(const uint8_t* data, int length, Error*) override {
    std::vector<Bytes> events;
    std::optional<Bytes> answer;
    {
      std::lock_guard l(m_);
      answer = sim_.command(Bytes(data, data + length), &events);
    }
    deliver(events);
    return answer;
  }
  bool _bt301Write(const uint8_t*, int*, Error*) override { return false; }
  bool _bt301SetEnabled(bool, Error*) override { return false; }
  void bluetoothDeviceConnected(const std::string& a) override {
    std::lock_guard l(m_);
    connected_.push_back(a);
  }
  void bluetoothDeviceDisconnected(const std::string&) override {}
  bool bluetoothDeviceRequestedConnection(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> bluetoothDevicePINCodeRequired(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void bluetoothDevicePassKeySent(const std::string&, const std::string&) override {}
  bool clientsRespondToSelector(std::string_view) override { return false; }

 private:
  std::mutex m_;
  SimulatedBluetoothModule sim_;
  std::vector<std::string> connected_;
};

const Bytes kPinpadBytes{0x00, 0x11, 0x9F, 0x0A, 0x0B, 0x01};
const Bytes kPrinterBytes{0x00, 0x11, 0x9F, 0x0A, 0x0B, 0x03};
const std::string kPinpad = "00119F0A0B01";
const std::string kPrinter = "00119F0A0B03";

class Universal : public ::testing::Test {
 protected:
  void SetUp() override {
    host->module = module;
    module->setControlDelegate(host);
    host->withSim([](SimulatedBluetoothModule& s) {
      s.remotes = {{kPinpadBytes, "PP-750"}, {kPrinterBytes, "DPP-255 Printer"}};
    });
    ASSERT_TRUE(module->btOpen(nullptr));
  }
  // Moves the clock on while `condition` does not hold (the main queue runs too).
  bool idleUntil(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + testhome::waitLimit();  // real time: a safety net only
    while (std::chrono::steady_clock::now() < giveUp) {
      if (condition()) return true;
      clock->advance(50ms);
      clock->waitUntilWaitersSawNow();
      foundation::RunLoop::main().runOnce(1ms);
    }
    return condition();
  }
  template <class P>
  void finish(P& pending) {
    const auto giveUp = std::chrono::steady_clock::now() + testhome::waitLimit();  // real time: a safety net only
    while (pending.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < giveUp) {
      if (clock->waiters() >= 2 || (clock->waiters() >= 1 && !testing::anotherThreadRunnable())) {
        clock->advance(50ms);
        clock->waitUntilWaitersSawNow();
      } else {
        std::this_thread::yield();
      }
    }
    EXPECT_EQ(pending.wait_for(0s), std::future_status::ready);
  }
  // Runs `f` on a worker, the clock moving while only the worker waits on it.
  template <class F>
  auto run(F f) {
    auto pending = std::async(std::launch::async, f);
    finish(pending);
    return pending.get();
  }
  void TearDown() override {
    module->btClose();
    run([&] { return module->btSetEnabled(false); });
    idleUntil([] { return GlobalQueue::running() == 0; });
  }
  std::optional<Bytes> linkedTo() {
    return host->withSim([](SimulatedBluetoothModule& s) { return s.linkedTo; });
  }

  foundation::ScopedManualClock clock;
  std::shared_ptr<SleeveHost> host = std::make_shared<SleeveHost>();
  std::shared_ptr<btUniversal> module = btUniversal::create();
};

// A connect gave up at its 10 s; the module made the link afterwards and the device spoke at
// once (a card track). That link is never listed nor reported, and none of its data reaches
// the caller's reads or the log; it is ended with the module's disconnect before the next
// command goes out, and the next connect links as on a fresh module.
TEST_F(Universal, ALateConnectedIsEndedAndItsDataNeverReachesTheCaller) {
  const std::string track = "%B4111111111111111^TEST/CARD^2512101?\r\n";
  devices::LogCapture log;
  host->withSim([](SimulatedBluetoothModule& s) { s.lateConnect = true; });
  Error e;
  ASSERT_FALSE(run([&] { return module->btConnect(kPinpad, "", &e); }));
  EXPECT_EQ(e.code, -6);
  host->withSim([](SimulatedBluetoothModule& s) {
    s.lateConnect = false;
    s.commands.clear();
  });

  host->deliver(host->withSim([](SimulatedBluetoothModule& s) { return s.answerLate(); }));
  ASSERT_EQ(linkedTo(), std::optional<Bytes>(kPinpadBytes));
  host->deliver({host->withSim([&](SimulatedBluetoothModule& s) { return s.remoteSends(foundation::bytesOf(track)); })});
  EXPECT_TRUE(module->btConnectedDevices().empty());
  EXPECT_TRUE(host->connected().empty());
  Error readError;
  EXPECT_EQ(run([&] { return module->btReadLine(0.5, &readError); }), std::nullopt) << "the late link's data was read";
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("411111"), std::string::npos) << line;

  Error again;
  ASSERT_TRUE(run([&] { return module->btConnect(kPrinter, "", &again); })) << again.text;
  // The module's disconnect went out first, then the next connect's PIN and connect.
  const auto sent = host->withSim([](SimulatedBluetoothModule& s) { return s.commands; });
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), (Bytes{12})) << "the late link was not ended before the next command";
  EXPECT_EQ(module->btConnectedDevices(), std::vector<std::string>{kPrinter});
  EXPECT_EQ(linkedTo(), std::optional<Bytes>(kPrinterBytes));
  host->deliver({host->withSim([](SimulatedBluetoothModule& s) { return s.remoteSends(foundation::bytesOf("READY\r\n")); })});
  EXPECT_EQ(run([&] { return module->btReadLine(1.0, nullptr); }), std::optional<std::string>("READY"));
}

// A connect gave up at its 10 s on a device that refuses; the module's "connect failed" comes
// only after the next connect (to a device that takes links) went out, the module answering
// connects in order. That late refusal is the first connect's: the next connect succeeds, with
// the link the module made.
TEST_F(Universal, ALateConnectFailedIsNotTheNextConnectsAnswer) {
  host->withSim([](SimulatedBluetoothModule& s) {
    s.remotes[0].acceptsLinks = false;
    s.lateConnect = true;
  });
  Error e;
  ASSERT_FALSE(run([&] { return module->btConnect(kPinpad, "", &e); }));
  EXPECT_EQ(e.code, -6);
  host->withSim([](SimulatedBluetoothModule& s) { s.lateConnect = false; });

  Error second;
  auto connecting = std::async(std::launch::async, [&] { return module->btConnect(kPrinter, "", &second); });
  ASSERT_TRUE(idleUntil([&] { return host->withSim([](SimulatedBluetoothModule& s) { return s.pendingConnects(); }) == 2; }));
  // The refusal first; the link a second later, as the next page ends.
  const auto events = host->withSim([](SimulatedBluetoothModule& s) { return s.answerLate(); });
  ASSERT_EQ(events.size(), 2u);
  host->deliver({events[0]});
  const auto refused = clock->now();
  idleUntil([&] { return clock->now() - refused >= 1s || connecting.wait_for(0s) == std::future_status::ready; });
  host->deliver({events[1]});
  finish(connecting);
  EXPECT_TRUE(connecting.get()) << second.text;
  EXPECT_EQ(module->btConnectedDevices(), std::vector<std::string>{kPrinter});
  EXPECT_EQ(linkedTo(), std::optional<Bytes>(kPrinterBytes));
}

// A discovery gave up at its time; the module's results and its "inquiry complete" come only
// after the next discovery went out, then that one's. The late ones are the first discovery's:
// the next one ends with its own completion and lists the devices it found, and only those.
TEST_F(Universal, ALateInquiryIsNotTheNextDiscoverysAnswer) {
  host->withSim([](SimulatedBluetoothModule& s) { s.lateInquiry = true; });
  Error e;
  ASSERT_FALSE(run([&] { return module->btDiscoverDevices(5, 2.0, 0, &e); }));
  EXPECT_EQ(e.code, -6);
  host->withSim([](SimulatedBluetoothModule& s) { s.lateInquiry = false; });

  Error second;
  auto discovering = std::async(std::launch::async, [&] { return module->btDiscoverDevices(5, 5.0, 0, &second); });
  ASSERT_TRUE(idleUntil([&] { return host->withSim([](SimulatedBluetoothModule& s) { return s.pendingConnects(); }) == 2; }));
  // The first inquiry's results and completion, then, a second later and with the pinpad gone,
  // the second's.
  host->deliver(host->withSim([](SimulatedBluetoothModule& s) { return s.answerLate(1); }));
  const auto first = clock->now();
  idleUntil([&] { return clock->now() - first >= 1s || discovering.wait_for(0s) == std::future_status::ready; });
  host->deliver(host->withSim([](SimulatedBluetoothModule& s) {
    s.remotes.erase(s.remotes.begin());
    return s.answerLate();
  }));
  finish(discovering);
  EXPECT_TRUE(discovering.get()) << second.text;
  EXPECT_EQ(module->btDeviceAddresses(), std::optional<std::vector<std::string>>({kPrinter}));
}

}  // namespace universal_test
}  // namespace
}  // namespace kestra
