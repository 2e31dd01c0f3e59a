// The sleeve driver's input path.
//
// BM_SleeveDemultiplex: frames parsed per second by the demultiplexer over a buffer of
// mixed events and replies, as the transport hands it over.
//
// BM_SleeveBarcodeToDelegate: the time from a barcode event written to the accessory
// socket (by the simulated sleeve) to the delegate's call on the main queue, through the
// accessory session, the run-loop thread, the demultiplexer and the main queue.
// BM_PlainSocketRead: the same bytes written to a socket pair and read back on another
// thread, in the same run, as the floor that the driver's path is compared with.
//
// BM_SleeveFirmwareTransfer: a sleeve firmware update of a 128 KB image (every page written)
// through the driver's road - `updateFirmwareData` on a thread of its own while the test
// thread runs the main queue, as an application calls it - against the simulated sleeve,
// without the pause before the erase that the update keeps (measured between its progress
// calls and taken off). In the same iteration, its floor: the same frames (enter, erase and
// every page, each written and its acknowledgement read before the next) over a link to a
// second simulated sleeve, written and read by the test thread itself; and the same frames
// over a plain socket pair answered by a thread that does nothing else; and over a third
// simulated sleeve's link read by a thread of its own that hands each reply to the writer
// (a hand-over per reply, as the driver had before a command's thread read its own replies).
// The program prints the transfer against the simulated-link floor (goal: at most 1.1x),
// against the plain socket pair (no goal; beside it what the simulated link alone costs over
// the socket pair), and against the hand-over floor.
//
// The goal is judged by instructions: every thread's (the driver's, the simulated sleeves',
// the bench's) over the transfer against the same over the floor's frames, counted by this
// program run again under callgrind once the timed runs end (`--count-instructions`: three
// updates, each with its floor; the smoke run one), the pause before the erase left out; the
// median of the updates' ratios. A figure the machine's load does not move: the three
// updates' ratios of one run lie within 0.02x of each other, and three runs, one beside 16
// busy loops, within as much. What was judged before moved with the load: by the clock, the
// ratio of the two sides' lower quartiles read 1.05x and 1.06x MET in two runs and 1.38x NOT
// MET beside 16 busy loops (the transfer waits for a thread to wake about a thousand times, a
// reply handed between threads, the floor never); by the process's CPU time, the median of
// 40 updates' ratios read 1.07x, 1.06x and 1.15x in three runs and 1.27x in a fourth (a
// quarter of the updates above 1.45x), an interval of the noise wider than the goal's margin.
// The count leaves out the kernel's part of the exchange (the same writes and reads on both
// sides, and the driver's hand-over between threads), which the process's CPU and the clock
// see: both are printed beside, for information. The hardware counter of instructions, where
// a machine has one, counts one thread; the transfer's work is on several, so callgrind counts
// it on every machine.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/InstructionCount.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadName.h"
#include "sdk/sleeve/PellanFrame.h"
#include "testing/devices/sleeve/SleeveModules.h"
#include "testing/devices/sleeve/SleeveTestBench.h"
#include "testing/home/WaitRanOut.h"

namespace {

using foundation::Bytes;

class CountingSink : public kestra::pellan::FrameSink {
 public:
  size_t frames = 0;
  size_t bytes = 0;
  void onFrame(const kestra::pellan::RoutedFrame& f) override {
    ++frames;
    bytes += f.frameLength;
  }
};

void BM_SleeveDemultiplex(benchmark::State& state) {
  devices::SleeveProtocol proto({});
  Bytes buffer;
  size_t frames = 0;
  while (buffer.size() < 4000) {
    for (const auto& f : {proto.barcodeEvent('T', "0123456789012"), proto.buttonEvent(1),
                          proto.event(0, 0x3A, {0x00, 0x00, 0x01, 0x02})}) {
      buffer.insert(buffer.end(), f.frame.begin(), f.frame.end());
      ++frames;
    }
  }
  CountingSink sink;
  for (auto _ : state) {
    const size_t used = kestra::pellan::demultiplex(0, buffer.data(), buffer.size(), 2, sink);
    benchmark::DoNotOptimize(used);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * frames));
  state.SetBytesProcessed(int64_t(state.iterations() * buffer.size()));
}
BENCHMARK(BM_SleeveDemultiplex);

class TimingDelegate : public kestra::PellanDelegate {
 public:
  TimingDelegate() { implements({kestra::sel::kxdev_barcodeData}); }
  void kxdev_barcodeData(const Bytes&) override {
    at = std::chrono::steady_clock::now();
    called = true;
  }
  std::atomic<bool> called{false};
  std::chrono::steady_clock::time_point at;
};

void BM_SleeveBarcodeToDelegate(benchmark::State& state) {
  devices::SleeveTestBench bench;
  if (!bench.connect()) {
    state.SkipWithError("the simulated sleeve did not connect");
    return;
  }
  auto timing = std::make_shared<TimingDelegate>();
  bench.pellan->removeDelegate(bench.delegate);
  bench.pellan->addDelegate(timing);
  const auto event = bench.sleeve->withProtocol(
      [](devices::SleeveProtocol& p) { return p.barcodeEvent('T', "0123456789012"); });
  for (auto _ : state) {
    timing->called = false;
    const auto start = std::chrono::steady_clock::now();
    bench.sleeve->send(event.channel, event.frame);
    if (!bench.runUntil([&] { return timing->called.load(); })) testhome::waitRanOut("the scan event");
    state.SetIterationTime(std::chrono::duration<double>(timing->at - start).count());
  }
}
BENCHMARK(BM_SleeveBarcodeToDelegate)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PlainSocketRead(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  devices::SleeveProtocol proto({});
  const Bytes frame = proto.barcodeEvent('T', "0123456789012").frame;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> readAtNs{0};
  // A reader thread stands where the run-loop thread stands in the driver's path.
  std::thread reader([&] {
    uint8_t buf[256];
    size_t got = 0;
    while (!stop) {
      const ssize_t n = read(fds[1], buf, sizeof buf);
      if (n <= 0) break;
      got += size_t(n);
      if (got >= frame.size()) {
        got -= frame.size();
        readAtNs = std::chrono::steady_clock::now().time_since_epoch().count();
      }
    }
  });
  for (auto _ : state) {
    readAtNs = 0;
    const auto start = std::chrono::steady_clock::now();
    if (write(fds[0], frame.data(), frame.size()) != ssize_t(frame.size())) break;
    while (readAtNs == 0) {
    }
    const auto end = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(readAtNs.load()));
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  stop = true;
  shutdown(fds[0], SHUT_RDWR);
  reader.join();
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_PlainSocketRead)->UseManualTime()->Unit(benchmark::kMicrosecond);

using Steady = std::chrono::steady_clock;

double msBetween(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The CPU time of every thread of this process so far, in ms: the driver's threads, the
// simulated sleeves' and the bench's own.
double processCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A firmware image of `size` bytes for a sleeve at version 2.`minor`, with no page of only
// 0xFF (so that every page is written).
Bytes fullImage(size_t size, uint8_t minor) {
  Bytes image = devices::SleeveModules::firmwareImage(size, "XBCM", 2, minor);
  for (size_t i = 0x134; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 1);
  return image;
}

// The host frames of a transfer of `image` in `pageSize` pages: enter, erase, the pages.
std::vector<Bytes> transferFrames(const Bytes& image, size_t pageSize) {
  std::vector<Bytes> frames;
  uint8_t id = 0;
  auto add = [&](uint8_t code, const Bytes& data) {
    Bytes f;
    kestra::pellan::appendFrame(f, code, kestra::pellan::kDirectionToDevice, id++,
                                data.empty() ? nullptr : data.data(), data.size());
    frames.push_back(std::move(f));
  };
  add(0xF0, {});
  add(0xF1, {});
  for (size_t off = 0; off < image.size(); off += pageSize) {
    Bytes data;
    foundation::appendBE32(data, uint32_t(off));
    data.insert(data.end(), image.begin() + long(off),
                image.begin() + long(std::min(image.size(), off + pageSize)));
    add(0xF2, data);
  }
  return frames;
}

bool readAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::read(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// Writes each frame to `fd` and reads its reply (a frame with its header's length) before
// the next; the time taken in ms, or a negative figure when the link failed.
double acknowledgedFrames(int fd, const std::vector<Bytes>& frames) {
  const auto start = Steady::now();
  for (const Bytes& f : frames) {
    if (::write(fd, f.data(), f.size()) != ssize_t(f.size())) return -1;
    uint8_t header[kestra::pellan::kFrameHeaderSize];
    if (!readAll(fd, header, sizeof header)) return -1;
    uint8_t rest[kestra::pellan::kMaxFrameSize];
    const size_t n = size_t(header[1]) << 8 | header[2];
    if (n > sizeof rest || !readAll(fd, rest, n)) return -1;
  }
  return msBetween(start, Steady::now());
}

// The same, with the driver's hops: a thread of its own reads the link on a run loop and
// hands each whole reply to the writing thread through a condition variable, as the
// run-loop thread hands the driver's replies to the waiting command. `fd` is made
// non-blocking.
double acknowledgedFramesThroughAReadingThread(int fd, const std::vector<Bytes>& frames) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::mutex m;
  std::condition_variable cv;
  size_t replies = 0;
  Bytes held;
  foundation::RunLoop reader;
  reader.addFd(fd, EPOLLIN, [&](int readable, uint32_t) {
    uint8_t buf[4096];
    const ssize_t n = ::read(readable, buf, sizeof buf);
    if (n <= 0) return;
    held.insert(held.end(), buf, buf + n);
    size_t whole = 0;
    while (held.size() >= kestra::pellan::kFrameHeaderSize) {
      const size_t len = kestra::pellan::kFrameHeaderSize + (size_t(held[1]) << 8 | held[2]);
      if (held.size() < len) break;
      held.erase(held.begin(), held.begin() + long(len));
      ++whole;
    }
    if (whole == 0) return;
    {
      std::lock_guard<std::mutex> lock(m);
      replies += whole;
    }
    cv.notify_all();
  });
  std::atomic<bool> stop{false};
  std::thread thread([&] {
    while (!stop) reader.runOnce(std::chrono::milliseconds(50));
  });
  double ms = -1;
  const auto start = Steady::now();
  size_t sent = 0;
  for (const Bytes& f : frames) {
    if (::write(fd, f.data(), f.size()) != ssize_t(f.size())) break;
    ++sent;
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(7), [&] { return replies >= sent; })) break;
  }
  if (sent == frames.size()) ms = msBetween(start, Steady::now());
  stop = true;
  reader.wakeUp();
  thread.join();
  reader.removeFd(fd);
  return ms;
}

// A second simulated sleeve, in a folder of its own, with a raw connection to its first
// channel: the same link the driver talks over, without the driver.
class RawSleeveLink {
 public:
  RawSleeveLink() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestra-fwfloor-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    folder_ = tmpl;
    devices::SimulatedSleeve::Options o;
    o.folder = folder_;
    sleeve_ = std::make_unique<devices::SimulatedSleeve>(o);
    if (!sleeve_->attach()) return;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sleeve_->socketPath().c_str(), sizeof addr.sun_path - 1);
    const std::string hello = sleeve_->identity().protocolStrings.at(0) + "\n";
    uint8_t accepted = 0;
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::write(fd_, hello.data(), hello.size()) != ssize_t(hello.size()) || !readAll(fd_, &accepted, 1) ||
        accepted != 0x06) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawSleeveLink() {
    if (fd_ >= 0) ::close(fd_);
    if (sleeve_) sleeve_->unplug();
    sleeve_.reset();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  int fd() const { return fd_; }
  // The sleeve keeps every host frame it was sent; a long run forgets them between rounds.
  void forget() {
    sleeve_->withProtocol([](devices::SleeveProtocol& p) { p.clearHostFrames(); });
  }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<devices::SimulatedSleeve> sleeve_;
  int fd_ = -1;
};

// A socket pair whose far end answers every frame with a two-byte status reply.
class AnsweringSocketPair {
 public:
  AnsweringSocketPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) return;
    peer_ = std::thread([fd = fds_[1]] {
      uint8_t buf[kestra::pellan::kMaxFrameSize + kestra::pellan::kFrameHeaderSize];
      for (;;) {
        if (!readAll(fd, buf, kestra::pellan::kFrameHeaderSize)) return;
        const size_t n = size_t(buf[1]) << 8 | buf[2];
        if (n > kestra::pellan::kMaxFrameSize || !readAll(fd, buf + kestra::pellan::kFrameHeaderSize, n)) return;
        const uint8_t status[2] = {0, 0};
        Bytes reply;
        kestra::pellan::appendFrame(reply, buf[3], kestra::pellan::kDirectionToHost, buf[5], status, 2);
        if (::write(fd, reply.data(), reply.size()) != ssize_t(reply.size())) return;
      }
    });
  }
  ~AnsweringSocketPair() {
    if (peer_.joinable()) {
      ::shutdown(fds_[0], SHUT_RDWR);
      peer_.join();
    }
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::thread peer_;
};

// Progress on the updating thread: the pause before the erase lies between phases 0 and 1.
class PauseTiming : public kestra::PellanDelegate {
 public:
  PauseTiming() { implements({kestra::sel::firmwareUpdateProgress}); }
  void firmwareUpdateProgress(int phase, int) override {
    if (phase == 0) {
      pauseStart = Steady::now();
      pauseCpuStart = processCpuMs();
    }
    if (phase == 1) {
      pauseEnd = Steady::now();
      pauseCpuEnd = processCpuMs();
    }
  }
  Steady::time_point pauseStart, pauseEnd;
  // The process's CPU over the pause: the main queue's and the idle threads' turns meanwhile.
  double pauseCpuStart = 0, pauseCpuEnd = 0;
};

struct FirmwareSamples {
  std::vector<double> transferCpuMs, linkFloorCpuMs, cpuRatios, transferMs, linkFloorMs, hopFloorMs, socketFloorMs,
      ratios, hopRatios, socketRatios, linkOverSocket;
};
FirmwareSamples firmwareSamples;

constexpr double kFirmwareGoal = 1.1;

void BM_SleeveFirmwareTransfer(benchmark::State& state) {
  devices::SleeveTestBench bench;
  if (!bench.connect()) {
    state.SkipWithError("the simulated sleeve did not connect");
    return;
  }
  RawSleeveLink link, hopLink;
  AnsweringSocketPair pair;
  if (link.fd() < 0 || hopLink.fd() < 0 || pair.fd() < 0) {
    state.SkipWithError("the floor's links did not open");
    return;
  }
  bench.pellan->removeDelegate(bench.delegate);
  auto timing = std::make_shared<PauseTiming>();
  bench.pellan->addDelegate(timing);
  const size_t size = size_t(state.range(0));
  // Two images that take turns, so that each update ends with the sleeve restarted as a
  // version of its own, which tells when the driver is connected to it again.
  const Bytes images[2] = {fullImage(size, 70), fullImage(size, 71)};
  const int versions[2] = {2070, 2071};
  // Two channels: 128-byte pages.
  const std::vector<Bytes> frames = transferFrames(images[0], 128);
  int turn = 0;
  for (auto _ : state) {
    const int expected = turn == 0 ? bench.pellan->getFWVER() : versions[(turn + 1) % 2];
    if (!bench.runUntil([&] { return bench.pellan->connstate() == 2 && bench.pellan->getFWVER() == expected; })) {
      state.SkipWithError("the sleeve did not come back after its update");
      break;
    }
    const double linkCpuStart = processCpuMs();
    const double linkMs = acknowledgedFrames(link.fd(), frames);
    const double linkCpuMs = processCpuMs() - linkCpuStart;
    const double hopMs = acknowledgedFramesThroughAReadingThread(hopLink.fd(), frames);
    const double socketMs = acknowledgedFrames(pair.fd(), frames);
    // Every simulated sleeve starts each round with no host frames kept.
    link.forget();
    hopLink.forget();
    bench.sleeve->withProtocol([](devices::SleeveProtocol& p) { p.clearHostFrames(); });

    std::atomic<bool> done{false};
    bool ok = false;
    foundation::Error error;
    Steady::time_point start, end;
    double cpuStart = 0, cpuEnd = 0;
    std::thread updater([&] {
      foundation::setCurrentThreadName("FirmwareUpdater");  // for profiles
      start = Steady::now();
      cpuStart = processCpuMs();
      ok = bench.pellan->updateFirmwareData(images[turn % 2], false, &error);
      cpuEnd = processCpuMs();
      end = Steady::now();
      done = true;
      foundation::MainQueue::post([] {});
    });
    if (!bench.runUntil([&] { return done.load(); }, std::chrono::milliseconds(120000)))
      testhome::waitRanOut("the firmware transfer");
    updater.join();
    if (!ok || linkMs < 0 || hopMs < 0 || socketMs < 0) {
      state.SkipWithError(ok ? "a floor's link failed" : error.text.c_str());
      break;
    }
    ++turn;
    const double transferMs = msBetween(start, end) - msBetween(timing->pauseStart, timing->pauseEnd);
    state.SetIterationTime(transferMs / 1000);
    const double transferCpuMs = cpuEnd - cpuStart - (timing->pauseCpuEnd - timing->pauseCpuStart);
    firmwareSamples.transferCpuMs.push_back(transferCpuMs);
    firmwareSamples.linkFloorCpuMs.push_back(linkCpuMs);
    firmwareSamples.cpuRatios.push_back(linkCpuMs > 0 ? transferCpuMs / linkCpuMs : 0);
    firmwareSamples.transferMs.push_back(transferMs);
    firmwareSamples.linkFloorMs.push_back(linkMs);
    firmwareSamples.hopFloorMs.push_back(hopMs);
    firmwareSamples.socketFloorMs.push_back(socketMs);
    firmwareSamples.ratios.push_back(transferMs / linkMs);
    firmwareSamples.hopRatios.push_back(transferMs / hopMs);
    firmwareSamples.socketRatios.push_back(transferMs / socketMs);
    firmwareSamples.linkOverSocket.push_back(linkMs / socketMs);
  }
  state.counters["floor_ms"] = bench::median(firmwareSamples.linkFloorMs);
  state.counters["ratio"] = bench::median(firmwareSamples.ratios);
  state.counters["floor_cpu_ms"] = bench::median(firmwareSamples.linkFloorCpuMs);
  state.counters["cpu_ratio"] = bench::median(firmwareSamples.cpuRatios);
}
// The pause before the erase left out of the count (from the progress call of phase 0 to that
// of phase 1, on the updating thread), as it is taken off the timed figures: the transfer's
// work before it is dumped as a record of its own at phase 0, what the threads did over it
// zeroed at phase 1.
class PauseUncounted : public kestra::PellanDelegate {
 public:
  PauseUncounted() { implements({kestra::sel::firmwareUpdateProgress}); }
  void firmwareUpdateProgress(int phase, int) override {
#if KESTRA_BENCH_CALLGRIND
    if (phase == 0) CALLGRIND_DUMP_STATS_AT(kBeforeThePause);
    if (phase == 1) CALLGRIND_ZERO_STATS;
#else
    (void)phase;
#endif
  }
  static constexpr const char* kBeforeThePause = "transfer before the pause";
};

// The counting run's updates (this program under callgrind, `--count-instructions`): in each,
// the floor's frames over a raw link to a second simulated sleeve, then the update through the
// driver, each a record of every thread's instructions ("floor"; the transfer's in two,
// `PauseUncounted::kBeforeThePause` and "transfer"). The main thread
// waits for the update on its run loop without a time-out of its own, so that no turn of it
// is counted that the driver did not ask for.
void BM_SleeveFirmwareInstructions(benchmark::State& state) {
  devices::SleeveTestBench bench;
  if (!bench.connect()) {
    state.SkipWithError("the simulated sleeve did not connect");
    return;
  }
  RawSleeveLink link;
  if (link.fd() < 0) {
    state.SkipWithError("the floor's link did not open");
    return;
  }
  bench.pellan->removeDelegate(bench.delegate);
  const auto pause = std::make_shared<PauseUncounted>();  // the driver keeps its delegates weakly
  bench.pellan->addDelegate(pause);
  const size_t size = size_t(state.range(0));
  const Bytes images[2] = {fullImage(size, 70), fullImage(size, 71)};
  const int versions[2] = {2070, 2071};
  const std::vector<Bytes> frames = transferFrames(images[0], 128);
#if KESTRA_BENCH_CALLGRIND
  CALLGRIND_START_INSTRUMENTATION;
#endif
  int turn = 0;
  for (auto _ : state) {
    const int expected = turn == 0 ? bench.pellan->getFWVER() : versions[(turn + 1) % 2];
    if (!bench.runUntil([&] { return bench.pellan->connstate() == 2 && bench.pellan->getFWVER() == expected; },
                        std::chrono::milliseconds(120000))) {
      state.SkipWithError("the sleeve did not come back after its update");
      break;
    }
    double linkMs = 0;
    {
      const bench::EveryThreadCounted counted("floor");
      linkMs = acknowledgedFrames(link.fd(), frames);
    }
    link.forget();
    bench.sleeve->withProtocol([](devices::SleeveProtocol& p) { p.clearHostFrames(); });
    std::atomic<bool> done{false};
    bool ok = false;
    foundation::Error error;
    std::thread updater([&] {
      foundation::setCurrentThreadName("FirmwareUpdater");
      {
        const bench::EveryThreadCounted counted("transfer");
        ok = bench.pellan->updateFirmwareData(images[turn % 2], false, &error);
      }
      done = true;
      foundation::MainQueue::post([] {});
    });
    const auto deadline = Steady::now() + std::chrono::minutes(10);
    while (!done && Steady::now() < deadline) foundation::RunLoop::main().runOnce(std::chrono::seconds(1));
    if (!done) testhome::waitRanOut("the counted firmware transfer");
    updater.join();
    if (!ok || linkMs < 0) {
      state.SkipWithError(ok ? "the floor's link failed" : error.text.c_str());
      break;
    }
    ++turn;
    state.SetIterationTime(1e-3);
  }
#if KESTRA_BENCH_CALLGRIND
  CALLGRIND_STOP_INSTRUMENTATION;
#endif
}

// Updates in a full run, and in the smoke run (a minimum time under a tenth of a second).
constexpr int kUpdates = 40;
constexpr int kSmokeUpdates = 2;
// Updates counted under callgrind in a full run and in the smoke run.
constexpr int kCountedUpdates = 3;
constexpr int kSmokeCountedUpdates = 1;

// Every thread's instructions over each counted update's transfer and its floor, in order; or
// why they were not counted.
struct FirmwareCounts {
  std::vector<double> transfer, floor;
  std::optional<std::string> notCounted;
};

[[nodiscard]] FirmwareCounts countFirmwareInstructions(bool smoke) {
  FirmwareCounts counts;
  std::vector<std::string> args{bench::kCountingRunFlag, "--benchmark_filter=^BM_SleeveFirmwareInstructions/"};
  if (smoke) args.push_back("--benchmark_min_time=0.01");
  std::printf("counting the firmware transfer's instructions under callgrind...\n");
  std::fflush(stdout);
  const bench::CallgrindCounts counted =
      bench::countUnderCallgrind("sleeve_bench", {args}, bench::CountedThreads::every);
  if (counted.failure) {
    counts.notCounted = counted.failure;
    return counts;
  }
  const auto of = [&](const char* name) {
    const auto found = counted.byName.find(name);
    return found == counted.byName.end() ? std::vector<double>{} : found->second;
  };
  counts.transfer = of("transfer");
  counts.floor = of("floor");
  const std::vector<double> before = of(PauseUncounted::kBeforeThePause);
  if (before.size() == counts.transfer.size())
    for (size_t i = 0; i < before.size(); ++i) counts.transfer[i] += before[i];
  else
    counts.notCounted = "the counting run's transfers were not each counted before and after the pause";
  const size_t wanted = size_t(smoke ? kSmokeCountedUpdates : kCountedUpdates);
  if (!counts.notCounted && (counts.transfer.size() != wanted || counts.floor.size() != wanted))
    counts.notCounted = "the counting run left " + std::to_string(counts.transfer.size()) + " transfers and " +
                        std::to_string(counts.floor.size()) + " floors of " + std::to_string(wanted);
  return counts;
}

// The verdict by the instructions of `counts`, and the timed runs' figures beside it for
// information. False when the goal could not be judged.
bool printFirmwareFigures(const FirmwareCounts& counts, bool smoke) {
  const auto& s = firmwareSamples;
  bool judged = true;
  if (counts.notCounted) {
    std::printf("Firmware transfer (128 KB) against the floor over the same simulated link: %s, every thread's "
                "instructions (the goal's measure: at most %.1fx) not counted: %s\n",
                smoke ? "not judged" : "NOT JUDGED", kFirmwareGoal, counts.notCounted->c_str());
    judged = false;
  } else {
    std::vector<double> ratios;
    for (size_t i = 0; i < counts.transfer.size(); ++i)
      ratios.push_back(counts.floor[i] > 0 ? counts.transfer[i] / counts.floor[i] : 0);
    const double ratio = bench::median(ratios);
    std::printf(
        "Firmware transfer (128 KB, pause taken off) against the floor over the same simulated link, by every "
        "thread's instructions (callgrind; the median of %zu updates' ratios): %.3fx (%.1f million against %.1f "
        "million; the updates' ratios %.3fx to %.3fx); goal: at most %.1fx %s\n",
        ratios.size(), ratio, bench::median(counts.transfer) / 1e6, bench::median(counts.floor) / 1e6,
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
        kFirmwareGoal, ratio > 0 && ratio <= kFirmwareGoal ? "MET" : "NOT MET");
  }
  if (s.ratios.empty()) return judged;
  const auto [low, high] = bench::quantileInterval(s.cpuRatios, 0.5);
  const double transfer = bench::quantile(s.transferMs, 0.25), floor = bench::quantile(s.linkFloorMs, 0.25);
  std::printf(
      "  for information (the machine's load moves these): by the process's CPU (%zu updates) %.1f ms against "
      "%.1f ms (medians), the median of the updates' ratios %.2fx (95%% interval %.2fx to %.2fx); by the clock "
      "%.1f ms against %.1f ms (lower quartiles), %.2fx, the median of the updates' ratios %.2fx\n",
      s.cpuRatios.size(), bench::median(s.transferCpuMs), bench::median(s.linkFloorCpuMs),
      bench::median(s.cpuRatios), low, high, transfer, floor, floor > 0 ? transfer / floor : 0,
      bench::median(s.ratios));
  std::printf(
      "Firmware transfer against a plain socket pair answered by a thread that does nothing else: %.1f ms; "
      "ratio %.2fx (median of the updates' ratios; no goal: the simulated sleeve's own link is test code), of "
      "which the simulated link alone is %.2fx the socket pair\n",
      bench::median(s.socketFloorMs), bench::median(s.socketRatios), bench::median(s.linkOverSocket));
  std::printf(
      "  beside it: the same link read by a thread of its own that hands each reply to the writer (a "
      "hand-over per reply) %.1f ms, ratio %.2fx\n",
      bench::median(s.hopFloorMs), bench::median(s.hopRatios));
  return judged;
}

}  // namespace

int main(int argc, char** argv) {
  // "--count-instructions": this program run again under callgrind by a run that judges the
  // transfer (`countFirmwareInstructions`); it runs the counted updates alone.
  const bool counting = bench::takeCountingRunFlag(argc, argv);
  const bool smoke = bench::smokeRun(argc, argv);
  if (counting) {
    benchmark::RegisterBenchmark("BM_SleeveFirmwareInstructions", BM_SleeveFirmwareInstructions)
        ->Arg(128 * 1024)
        ->Iterations(smoke ? kSmokeCountedUpdates : kCountedUpdates)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    return bench::runBenchmarks(argc, argv, [](const bench::Run&) {}, [] {});
  }
  benchmark::RegisterBenchmark("BM_SleeveFirmwareTransfer", BM_SleeveFirmwareTransfer)
      ->Arg(128 * 1024)
      ->Iterations(smoke ? kSmokeUpdates : kUpdates)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  int status = 0;
  const int ran = bench::runBenchmarks(argc, argv, [](const bench::Run&) {}, [&] {
    // The goal is judged when the transfer's timed runs ran (a filter may leave them out).
    if (firmwareSamples.ratios.empty()) return;
    if (!printFirmwareFigures(countFirmwareInstructions(smoke), smoke) && !smoke) status = 1;
  });
  return ran ? ran : status;
}
