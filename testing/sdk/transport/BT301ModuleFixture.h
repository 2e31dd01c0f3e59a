#pragma once
// Test fixture: the BT301 module driver (btBT301) over a simulated BT301 (SimulatedBT301)
// behind a fake accessory that carries the bytes both ways, on a manual clock that moves only
// while the driver waits on it. `BT301Incoming` starts with the module listening.
//
// A slow module's held answers (SimulatedBT301::slow) come `Host::slowDelay` of the clock after
// the command that held them, as the clock moves, a line at each step of the clock; whatever
// else the module sends meanwhile comes after them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/transport/GlobalQueue.h"
#include "sdk/transport/bluetooth/btBT301.h"
#include "testing/devices/base/ClockPump.h"
#include "testing/devices/bluetooth/SimulatedBT301.h"
#include "testing/home/WaitRanOut.h"

namespace kestra::testing {

using devices::SimulatedBT301;
using foundation::Error;
using namespace std::chrono_literals;

// The accessory around the module: carries bytes both ways and records the module's events.
class Host : public BTModuleHost {
 public:
  std::weak_ptr<btBT301> module;
  bool passKeyClients = false;
  // Answers to an incoming link's questions (asked on the handler's worker).
  std::optional<std::string> pinAnswer;
  bool acceptAnswer = false;

  template <class F>
  auto withSim(F f) {
    std::lock_guard l(m_);
    return f(sim_);
  }
  void deliver(const std::string& out) {
    if (out.empty()) return;
    if (auto mod = module.lock()) mod->btAppendData(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  }
  std::vector<std::string> connected() {
    std::lock_guard l(m_);
    return connected_;
  }
  std::vector<std::string> disconnected() {
    std::lock_guard l(m_);
    return disconnected_;
  }
  std::vector<std::string> passKeys() {
    std::lock_guard l(m_);
    return passKeys_;
  }

  // The clock moved: what a slow module held back comes once `slowDelay` passed.
  void tick() {
    std::string out;
    {
      std::lock_guard l(m_);
      if (slowSince_ && foundation::Clock::current().now() - *slowSince_ >= slowDelay) {
        slowSince_.reset();
        trickle_ += sim_.releaseSlow();
      }
      const size_t lineFeed = trickle_.find('\n');
      const size_t n = lineFeed == std::string::npos ? trickle_.size() : lineFeed + 1;
      out = trickle_.substr(0, n);
      trickle_.erase(0, n);
    }
    deliver(out);
  }
  foundation::Duration slowDelay = std::chrono::milliseconds(1200);
  // Whether a slow module's answer is still on its way.
  bool lateWaiting() {
    std::lock_guard l(m_);
    return sim_.slowWaiting() || !trickle_.empty();
  }

  bool _bt301Write(const uint8_t* data, int* length, Error*) override {
    std::string out;
    {
      std::lock_guard l(m_);
      out = sim_.receive(std::string(reinterpret_cast<const char*>(data), size_t(*length)));
      if (sim_.slowWaiting() && !slowSince_) slowSince_ = foundation::Clock::current().now();
      if (!trickle_.empty()) trickle_ += std::exchange(out, {});
    }
    deliver(out);
    return true;
  }
  bool _bt301SetEnabled(bool on, Error*) override {
    std::string out;
    {
      std::lock_guard l(m_);
      if (on)
        out = sim_.powerOn();
      else
        sim_.powerOff();
    }
    deliver(out);
    return true;
  }
  void bluetoothDeviceConnected(const std::string& a) override {
    std::lock_guard l(m_);
    connected_.push_back(a);
  }
  void bluetoothDeviceDisconnected(const std::string& a) override {
    std::lock_guard l(m_);
    disconnected_.push_back(a);
  }
  bool bluetoothDeviceRequestedConnection(const std::string& a, const std::string&) override {
    std::lock_guard l(m_);
    questions_.push_back("accept " + a);
    return acceptAnswer;
  }
  std::optional<std::string> bluetoothDevicePINCodeRequired(const std::string& a, const std::string&) override {
    std::lock_guard l(m_);
    questions_.push_back("pin " + a);
    return pinAnswer;
  }
  std::vector<std::string> questions() {
    std::lock_guard l(m_);
    return questions_;
  }
  void bluetoothDevicePassKeySent(const std::string&, const std::string& key) override {
    std::lock_guard l(m_);
    passKeys_.push_back(key);
  }
  bool clientsRespondToSelector(std::string_view) override { return passKeyClients; }

 private:
  std::mutex m_;
  SimulatedBT301 sim_;
  std::optional<foundation::MonoTime> slowSince_;
  std::string trickle_;  // a slow module's released lines, still to come
  std::vector<std::string> connected_, disconnected_, passKeys_, questions_;
};

class Events : public BTModuleEvents {
 public:
  Events() { implements({btsel::bluetoothDeviceDiscovered, btsel::bluetoothDiscoverComplete}); }
  void bluetoothDeviceDiscovered(const std::string& a, const std::string& n) override { found.push_back(a + "/" + n); }
  void bluetoothDiscoverComplete(bool ok) override { completions.push_back(ok); }
  std::vector<std::string> found;
  std::vector<bool> completions;
};

inline SimulatedBT301::Remote remote(const std::string& address, const std::string& name,
                              SimulatedBT301::Pairing pairing = SimulatedBT301::Pairing::None,
                              const std::string& pin = "", bool accepts = true, bool serialPort = true) {
  SimulatedBT301::Remote r;
  r.address = address;
  r.name = name;
  r.pairing = pairing;
  r.pin = pin;
  r.acceptsLinks = accepts;
  r.opensSerialPort = serialPort;
  return r;
}

inline const std::string kPinpad = "00119F0A0B01";
inline const std::string kNameless = "00119F0A0B02";
inline const std::string kPrinter = "00119F0A0B03";

class BT301 : public ::testing::Test {
 protected:
  void SetUp() override {
    host->module = module;
    module->setControlDelegate(host);
    host->withSim([](SimulatedBT301& s) {
      s.remotes = {remote(kPinpad, "PP-750"), remote(kNameless, ""), remote(kPrinter, "DPP-255 Printer")};
    });
    // Held on (until TearDown's close), so that no idle switch-off runs between the steps of a
    // test.
    ASSERT_TRUE(module->btOpen(nullptr));
  }
  // Moves the clock on in small steps (and runs the main queue) until `condition` holds.
  // With `pumpMain` the main queue runs too (its callbacks, and the module's idle timer).
  bool idleUntil(const std::function<bool()>& condition, bool pumpMain = true) {
    const auto giveUp = std::chrono::steady_clock::now() + testhome::waitLimit();  // real time: a safety net only
    while (std::chrono::steady_clock::now() < giveUp) {
      if (condition()) return true;
      clock->advance(50ms);
      clock->waitUntilWaitersSawNow();
      host->tick();
      if (pumpMain) foundation::RunLoop::main().runOnce(1ms);
    }
    return condition();
  }
  // The same, moving the clock only while no other thread of the process is on its way (the
  // main queue runs meanwhile): time passes only for what waits on it, however slowly the
  // machine runs the others.
  bool settleUntil(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + testhome::waitLimit();  // real time: a safety net only
    while (std::chrono::steady_clock::now() < giveUp) {
      if (condition()) return true;
      foundation::RunLoop::main().runOnce(1ms);
      if (testing::anotherThreadRunnable()) {
        std::this_thread::yield();
        continue;
      }
      clock->advance(50ms);
      clock->waitUntilWaitersSawNow();
      host->tick();
    }
    return condition();
  }
  // Runs `f` on a worker while the clock moves; its result and the clock time it took.
  template <class F>
  auto run(F f) {
    const auto start = clock->now();
    auto pending = std::async(std::launch::async, f);
    // The clock moves only while the worker waits on it (beside the stream's own thread), so
    // a busy machine cannot make time pass under a worker that has not yet looked at it.
    const auto giveUp = std::chrono::steady_clock::now() + testhome::waitLimit();  // real time: a safety net only
    while (pending.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < giveUp) {
      // With the stream's thread stopped only the worker waits: the clock moves on when one
      // thread waits and no other of this process is on its way to (a loaded machine may
      // not have run the worker yet; then it is runnable, and the clock stays).
      if (clock->waiters() >= 2 || (clock->waiters() >= 1 && !testing::anotherThreadRunnable())) {
        clock->advance(50ms);
        clock->waitUntilWaitersSawNow();
        host->tick();
      } else {
        std::this_thread::yield();
      }
    }
    EXPECT_EQ(pending.wait_for(0s), std::future_status::ready);
    return std::make_pair(pending.get(), clock->now() - start);
  }
  std::vector<std::string> commands() {
    return host->withSim([](SimulatedBT301& s) { return s.commands; });
  }
  int count(const std::string& command) {
    const auto all = commands();
    return int(std::count(all.begin(), all.end(), command));
  }
  bool connect(const std::string& address, const std::string& pin, Error* e = nullptr) {
    return run([&] { return module->btConnect(address, pin, e); }).first;
  }

  void TearDown() override {
    module->btClose();
    run([&] { return module->btSetEnabled(false); });
    idleUntil([] { return GlobalQueue::running() == 0; });
  }

  // Work the module hands off: to the global queue, or with `holdWork` kept in `heldWork`
  // for the test to run.
  std::atomic<bool> holdWork{false};
  std::mutex workMutex;
  std::vector<GlobalQueue::Block> heldWork;
  std::vector<GlobalQueue::Block> takeHeldWork() {
    std::lock_guard l(workMutex);
    return std::exchange(heldWork, {});
  }

  foundation::ScopedManualClock clock;
  std::shared_ptr<Host> host = std::make_shared<Host>();
  std::shared_ptr<btBT301> module = btBT301::create([this](GlobalQueue::Block block) {
    if (!holdWork) return GlobalQueue::async(std::move(block));
    std::lock_guard l(workMutex);
    heldWork.push_back(std::move(block));
  });
};

inline const std::string kCaller = "00119F0A0B07";

class BT301Incoming : public BT301 {
 protected:
  void SetUp() override {
    BT301::SetUp();
    ASSERT_TRUE(run([&] { return module->btListenForDevices(true, true, "Kestra", 0x1F00, nullptr); }).first);
    host->withSim([](SimulatedBT301& s) { s.commands.clear(); });
  }
  void dialIn(const SimulatedBT301::Dial& dial) {
    host->deliver(host->withSim([&](SimulatedBT301& s) { return s.dialIn(dial); }));
  }
  SimulatedBT301::Dial dial(bool pin, bool accept, const std::string& failure = "", bool stalls = false) {
    SimulatedBT301::Dial d;
    d.address = kCaller;
    d.asksPin = pin;
    d.pin = "4321";
    d.asksAccept = accept;
    d.failure = failure;
    d.stalls = stalls;
    return d;
  }
  bool simListening() {
    return host->withSim([](SimulatedBT301& s) { return s.listening; });
  }
  // Dials in with a PIN and an accept, answered yes: the link ends up in data mode.
  void linkIn() {
    host->pinAnswer = "4321";
    host->acceptAnswer = true;
    const size_t before = host->connected().size();
    dialIn(dial(true, true));
    ASSERT_TRUE(idleUntil([&] { return host->connected().size() == before + 1 && GlobalQueue::running() == 0; }));
  }
};

}  // namespace kestra::testing
