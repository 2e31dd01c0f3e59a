// Feeds arbitrary bytes to the BT301 module driver's receive side, as the accessory relays
// them from the module, with a simulated module behind a fake accessory host: the line reader
// with link events (`bt301ReadLine`, zero time-out) over bytes received while idle, then
// `btAppendData` while a link is up (the link-loss watch) and while listening (the
// incoming-connection watch and its handler, whose questions the host answers from the
// input). Lines never hold a line break nor pass the line limit; addresses hold hexadecimal
// digits only.
//
// Everything runs on the fuzzing thread: the driver's operations directly, the work it hands
// off (the incoming handler, disconnects, the idle switch-off) through the work queue it is
// made with, once the bytes of a phase are in, and the main queue's work. Waits end at once
// (`WaitEndingClock`), so a run waits no real time and starts no thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/transport/bluetooth/btBT301.h"
#include "testing/devices/bluetooth/SimulatedBT301.h"

namespace {

using namespace kestra;
using foundation::Error;

const std::string kRemote = "00119F0A0B01";

// The accessory around the module: bytes both ways through a simulated module.
class FuzzHost final : public BTModuleHost {
 public:
  std::weak_ptr<btBT301> module;
  std::optional<std::string> pin;
  bool accept = false;

  std::string withSim(const std::function<std::string(devices::SimulatedBT301&)>& f) {
    std::lock_guard l(m_);
    return f(sim_);
  }
  void deliver(const std::string& out) {
    if (out.empty()) return;
    if (auto mod = module.lock()) mod->btAppendData(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  }
  bool _bt301Write(const uint8_t* data, int* length, Error*) override {
    deliver(withSim([&](devices::SimulatedBT301& s) {
      return s.receive(std::string(reinterpret_cast<const char*>(data), size_t(*length)));
    }));
    return true;
  }
  bool _bt301SetEnabled(bool on, Error*) override {
    deliver(withSim([&](devices::SimulatedBT301& s) {
      if (on) return s.powerOn();
      s.powerOff();
      return std::string();
    }));
    return true;
  }
  void bluetoothDeviceConnected(const std::string&) override {}
  void bluetoothDeviceDisconnected(const std::string&) override {}
  bool bluetoothDeviceRequestedConnection(const std::string&, const std::string&) override { return accept; }
  std::optional<std::string> bluetoothDevicePINCodeRequired(const std::string&, const std::string&) override {
    return pin;
  }
  void bluetoothDevicePassKeySent(const std::string&, const std::string&) override {}
  bool clientsRespondToSelector(std::string_view) override { return false; }

 private:
  std::mutex m_;
  devices::SimulatedBT301 sim_;
};

// True on the fuzzing thread.
thread_local bool tFuzzThread = false;
// Waits of this thread under way.
thread_local int tWaits = 0;

// Time that passes only while the fuzzing thread waits, and then an hour at its first look:
// a wait of the driver on that thread ends as soon as it would have to sleep (the module's
// silence runs out at once), while looks outside a wait (a write's time limit, the idle
// time) see time stand still. The stream's thread waits as on a manual clock, moved on by
// the fuzzing thread's waits. It starts again at every run, so that it stays far from the
// end of the clock's range.
class WaitEndingClock final : public foundation::Clock {
 public:
  foundation::MonoTime now() const override {
    if (tFuzzThread && tWaits > 0) return foundation::MonoTime(foundation::Duration(ticks_ += kStep.count()));
    return foundation::MonoTime(foundation::Duration(ticks_.load()));
  }
  foundation::WallTime wallNow() const override {
    return foundation::WallTime(std::chrono::duration_cast<foundation::WallTime::duration>(
        foundation::Duration(ticks_.load())));
  }
  // Manual: the clock's wait path tells it of each wait.
  bool isManual() const override { return true; }
  void restart() { ticks_ = 0; }

 protected:
  void beginWait(const void*, std::condition_variable*) const override { ++tWaits; }
  void endWait(const void*) const override { --tWaits; }

 private:
  static constexpr foundation::Duration kStep = std::chrono::hours(1);
  mutable std::atomic<foundation::Duration::rep> ticks_{0};
};

// The driver's work queue. Blocks handed off while the bytes of a phase arrive (the incoming
// handler, which reads what follows its line) or while the main queue's work runs (the idle
// tick holds the driver's locks) wait for `settle`; the others run at once, as on a worker
// that starts at once and that the caller may wait for. The main queue's work waits for
// `settle` too, which runs at the end of each phase.
struct FuzzWork {
  std::deque<std::function<void()>> later;
  bool deferring = false;

  void run(std::function<void()> block) {
    if (deferring)
      later.push_back(std::move(block));
    else
      block();
  }
};

FuzzWork& work() {
  static FuzzWork w;
  return w;
}

// Runs the main queue's work and the handed-off work until neither has any left.
void settle() {
  auto& w = work();
  for (int round = 0; round < 64; ++round) {
    bool ran = false;
    w.deferring = true;
    while (foundation::RunLoop::main().runOnce(foundation::Duration::zero())) ran = true;
    w.deferring = false;
    while (!w.later.empty()) {
      auto block = std::move(w.later.front());
      w.later.pop_front();
      block();
      ran = true;
    }
    if (!ran) return;
  }
}

bool hexOnly(const std::string& s) {
  return s.size() <= 16 && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Hands `bytes` to the module in pieces whose sizes the bytes themselves choose; the work
// they start runs once all are in.
void feed(btBT301& module, const uint8_t* bytes, size_t size) {
  work().deferring = true;
  for (size_t at = 0; at < size;) {
    const size_t n = std::min<size_t>(1 + bytes[at] % 29, size - at);
    module.btAppendData(bytes + at, n);
    at += n;
  }
  work().deferring = false;
  settle();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const auto clock = [] {
    auto c = std::make_shared<WaitEndingClock>();
    foundation::Clock::setCurrent(c);
    return c;
  }();
  clock->restart();
  tFuzzThread = true;
  auto host = std::make_shared<FuzzHost>();
  auto module = btBT301::create([](GlobalQueue::Block block) {
    work().run([block = std::move(block)] { (void)block.call({"fuzz", "work"}); });
  });
  host->module = module;
  host->pin = data[0] & 1 ? std::optional<std::string>("0000") : std::nullopt;
  host->accept = data[0] & 2;
  const bool consumeEvents = data[0] & 4;
  module->setControlDelegate(host);
  host->withSim([](devices::SimulatedBT301& s) {
    devices::SimulatedBT301::Remote r;
    r.address = kRemote;
    r.name = "PP-750";
    s.remotes = {r};
    return std::string();
  });
  ++data;
  --size;
  const size_t third = size / 3;

  // The accessory found the module powered: no run starts the stream's thread (the power-on
  // handshake reads only the simulator's bytes, and a thread per run cost most of each run
  // on a busy machine).
  host->deliver(host->withSim([](devices::SimulatedBT301& s) { return s.powerOn(); }));
  module->setEnabled(true);
  module->clear();

  // Idle: lines with their link events.
  module->btOpen(nullptr);
  feed(*module, data, third);
  while (auto line = module->bt301ReadLine(0.0, consumeEvents, nullptr)) {
    if (line->size() > btModule::kLineMax || line->find_first_of("\r\n") != std::string::npos) std::abort();
  }

  // A link up: payload watched for link-loss texts.
  module->clear();
  module->btConnect(kRemote, "", nullptr);
  feed(*module, data + third, third);

  // Listening: incoming links.
  if (!module->btConnectedDevices().empty()) {
    host->withSim([](devices::SimulatedBT301& s) { return s.loseLink(); });
    module->btDeviceDisconnected("");
  }
  module->clear();
  module->btListenForDevices(true, true, "Fuzz", 0x1F00, nullptr);
  feed(*module, data + 2 * third, size - 2 * third);

  if (auto address = module->connectingAddress(); address && !hexOnly(*address)) std::abort();
  for (const auto& a : module->btConnectedDevices())
    if (!hexOnly(a)) std::abort();
  module->btSetEnabled(false, nullptr);
  settle();
  return 0;
}
