// Latency of one scanned barcode, from the simulated sleeve's bytes to the application's
// "changeBarcode" notification, through the road a scan takes in the application: the
// accessory session, the common run-loop thread, the sleeve driver, the main queue, the
// device API, the SDK's facade, the application's facade (`orvo::KestraDevices`) and the
// application delegate (`orvo::OrvoMobileAppDelegate`), which posts the notification. The
// driver has no other delegate, as in the application (the test bench's recording delegate,
// which writes every callback down as text, is taken off first). Beside it two baselines for
// the same bytes: a plain Unix-socket round trip, and the like-for-like path with the same
// hops and none of the SDK's work (bytes written to a socket, read on a run-loop thread of
// their own and handed to the main thread through the main queue, where the test thread
// waits for them).
//
// The three run interleaved: fifteen rounds of 200 scans each, one run of each benchmark per
// round, so that the scan path and its floor meet the same load. Each run reports its median
// per-scan time as the counter "median_us" and the process's CPU time over its scans, a scan,
// as "cpu_us". The program judges the ratio of the two sides' lower quartiles of their
// rounds' CPU a scan (goal: at most 1.5x), with the median of the rounds' ratios beside: the
// work the SDK and the application add to the hops every scan takes. By the clock the same
// ratio spread from 0.70x to 1.20x in three runs: a run whose threads wake on cores the
// machine let go idle (or on busy ones) is two to ten times slower, on either side, and the
// wake-ups, not the work, made the figure. The clock's figures are printed beside, for
// information: the ratio of the lower quartiles of the rounds' medians, the median of the
// rounds' ratios, the ratio of the medians and the rounds whose wake-ups were slow.

#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/core/AppNames.h"
#include "app/core/KestraDevices.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "bench/BenchSupport.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/device/OKTKXDevices.h"
#include "sdk/device/PellanSleeve.h"
#include "testing/devices/sleeve/SleeveProtocol.h"
#include "testing/devices/sleeve/SleeveTestBench.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kCode = "4006381333931";
constexpr double kGoal = 1.5;

// The CPU time of every thread of this process so far, in us: the threads a scan crosses
// (the session's, the run-loop thread, the main thread) and the bench's own.
double processCpuUs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

void BM_SleeveBarcodeToChangeBarcode(benchmark::State& state) {
  devices::SleeveTestBench bench;
  auto api = kestra::KXDevices::create(kestra::makePellanDriverFactory(bench.pellan, bench.manager.get()));
  auto facade = kestra::OKTKXDevices::create(api, std::make_shared<kestra::KXChargingCaseStandIn>(),
                                             std::make_shared<kestra::KXDeviceAgentStandIn>());
  bench.pellan->removeDelegate(bench.delegate);
  auto devices = std::make_shared<orvo::KestraDevices>(facade);
  auto appDelegate = std::make_shared<orvo::OrvoMobileAppDelegate>();
  devices->addDelegate(appDelegate);
  std::atomic<int> seen{0};
  int token = 0;
  foundation::NotificationCenter::defaultCenter().addObserver(
      &token, orvo::kChangeBarcode, nullptr, [&](const foundation::Notification& n) {
        const auto it = n.userInfo.find(orvo::kLastBarcode);
        if (it != n.userInfo.end() && it->is_string() && it->get_ref<const std::string&>() == kCode) ++seen;
      });
  if (!bench.sleeve->attach()) {
    state.SkipWithError("simulated sleeve could not attach");
    return;
  }
  facade->connect();
  if (!bench.runUntil([&] { return api->connstate() == 2; }, std::chrono::milliseconds(10000))) {
    state.SkipWithError("sleeve did not connect");
    return;
  }
  // The same frame the simulated sleeve sends for a scan, written from this thread so that
  // the time runs from the moment the bytes are on the link, as in the baselines.
  const foundation::Bytes frame =
      bench.sleeve->withProtocol([](devices::SleeveProtocol& p) { return p.barcodeEvent('T', kCode).frame; });
  std::vector<double> samples;
  const double cpuStart = processCpuUs();
  for (auto _ : state) {
    const int before = seen.load();
    const auto start = Clock::now();
    if (!bench.sleeve->writeNow(0, frame)) {
      state.SkipWithError("sleeve channel closed");
      break;
    }
    if (!foundation::RunLoop::main().runUntil([&] { return seen.load() > before; },
                                              std::chrono::milliseconds(5000))) {
      state.SkipWithError("barcode did not arrive");
      break;
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    samples.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  const double cpuUs = processCpuUs() - cpuStart;
  foundation::NotificationCenter::defaultCenter().removeObserver(&token);
  state.counters["median_us"] = bench::median(samples);
  state.counters["cpu_us"] = samples.empty() ? 0 : cpuUs / double(samples.size());
}

// The same bytes through a Unix-domain socket pair to an echoing thread and back.
void BM_PlainSocketRoundTrip(benchmark::State& state) {
  devices::SleeveProtocol protocol{devices::SleeveProtocol::Config{}};
  const foundation::Bytes frame = protocol.barcodeEvent('T', kCode).frame;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::thread echo([fd = fds[1], n = frame.size()] {
    std::vector<uint8_t> buf(n);
    while (true) {
      size_t got = 0;
      while (got < n) {
        const ssize_t r = read(fd, buf.data() + got, n - got);
        if (r <= 0) return;
        got += size_t(r);
      }
      if (write(fd, buf.data(), n) != ssize_t(n)) return;
    }
  });
  std::vector<uint8_t> back(frame.size());
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (write(fds[0], frame.data(), frame.size()) != ssize_t(frame.size())) break;
    size_t got = 0;
    while (got < back.size()) {
      const ssize_t r = read(fds[0], back.data() + got, back.size() - got);
      if (r <= 0) break;
      got += size_t(r);
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    samples.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  close(fds[0]);
  echo.join();
  close(fds[1]);
  state.counters["median_us"] = bench::median(samples);
  state.counters["bytes"] = double(frame.size());
}

// The scan path's hops without the SDK: socket -> reading thread -> main queue -> main thread.
void BM_SocketThreadMainQueueHop(benchmark::State& state) {
  devices::SleeveProtocol protocol{devices::SleeveProtocol::Config{}};
  const foundation::Bytes frame = protocol.barcodeEvent('T', kCode).frame;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::atomic<int> seen{0};
  foundation::RunLoop reader;
  std::atomic<bool> stop{false};
  std::vector<uint8_t> held;
  reader.addFd(fds[1], EPOLLIN, [&](int fd, uint32_t) {
    uint8_t buf[4096];
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) return;
    held.insert(held.end(), buf, buf + r);
    while (held.size() >= frame.size()) {
      foundation::Bytes one(held.begin(), held.begin() + long(frame.size()));
      held.erase(held.begin(), held.begin() + long(frame.size()));
      foundation::MainQueue::post([&seen, one = std::move(one)] {
        if (one.size() > 6) ++seen;
      });
    }
  });
  std::thread thread([&] {
    while (!stop) reader.runOnce(std::chrono::milliseconds(50));
  });
  std::vector<double> samples;
  const double cpuStart = processCpuUs();
  for (auto _ : state) {
    const int before = seen.load();
    const auto start = Clock::now();
    if (write(fds[0], frame.data(), frame.size()) != ssize_t(frame.size())) break;
    if (!foundation::RunLoop::main().runUntil([&] { return seen.load() > before; },
                                              std::chrono::milliseconds(5000))) {
      state.SkipWithError("bytes did not arrive");
      break;
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    samples.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  const double cpuUs = processCpuUs() - cpuStart;
  stop = true;
  reader.wakeUp();
  thread.join();
  reader.removeFd(fds[1]);
  close(fds[0]);
  close(fds[1]);
  state.counters["median_us"] = bench::median(samples);
  state.counters["cpu_us"] = samples.empty() ? 0 : cpuUs / double(samples.size());
}

constexpr int kRounds = 15;
constexpr int kScansPerRun = 200;

}  // namespace

int main(int argc, char** argv) {
  for (int round = 0; round < kRounds; ++round)
    for (auto [name, fn] : {std::pair{"BM_SleeveBarcodeToChangeBarcode", &BM_SleeveBarcodeToChangeBarcode},
                            std::pair{"BM_SocketThreadMainQueueHop", &BM_SocketThreadMainQueueHop},
                            std::pair{"BM_PlainSocketRoundTrip", &BM_PlainSocketRoundTrip}})
      benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(kScansPerRun)->Unit(benchmark::kMicrosecond);
  // Each run's median per-scan time, and its CPU per scan, by benchmark, in the order of the rounds.
  std::map<std::string, std::vector<double>> medians, cpus;
  return bench::runBenchmarks(
      argc, argv,
      [&](const bench::Run& r) {
        auto it = r.counters.find("median_us");
        if (it != r.counters.end()) medians[r.run_name.function_name].push_back(it->second.value);
        it = r.counters.find("cpu_us");
        if (it != r.counters.end()) cpus[r.run_name.function_name].push_back(it->second.value);
      },
      [&] {
        const auto& scanCpus = cpus["BM_SleeveBarcodeToChangeBarcode"];
        const auto& floorCpus = cpus["BM_SocketThreadMainQueueHop"];
        std::vector<double> cpuRatios;
        for (size_t i = 0; i < std::min(scanCpus.size(), floorCpus.size()); ++i)
          if (floorCpus[i] > 0) cpuRatios.push_back(scanCpus[i] / floorCpus[i]);
        const double scanCpu = bench::quantile(scanCpus, 0.25), floorCpu = bench::quantile(floorCpus, 0.25);
        const double cpuRatio = floorCpu > 0 ? scanCpu / floorCpu : 0;
        std::printf("scan path by the process's CPU %.1f us a scan, its floor (socket, reading thread, main queue) "
                    "%.1f us (lower quartiles of %zu rounds); ratio %.2fx (goal: at most %.1fx) %s; median of the "
                    "rounds' ratios %.2fx\n",
                    scanCpu, floorCpu, cpuRatios.size(), cpuRatio, kGoal,
                    cpuRatio > 0 && cpuRatio <= kGoal ? "MET" : "NOT MET", bench::median(cpuRatios));
        const auto& scans = medians["BM_SleeveBarcodeToChangeBarcode"];
        const auto& floors = medians["BM_SocketThreadMainQueueHop"];
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(scans.size(), floors.size()); ++i)
          if (floors[i] > 0) ratios.push_back(scans[i] / floors[i]);
        // A round whose median is over three times its side's fastest round's had slow
        // wake-ups (50 to 150 us each instead of a few).
        const auto slowRounds = [](const std::vector<double>& v) {
          const double fastest = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
          return std::count_if(v.begin(), v.end(), [&](double m) { return m > 3 * fastest; });
        };
        const double scan = bench::median(scans), floor = bench::median(floors);
        const double scanQ1 = bench::quantile(scans, 0.25), floorQ1 = bench::quantile(floors, 0.25);
        std::printf("  by the clock, for information (the machine's wake-ups move it): scan path %.1f us, its floor "
                    "%.1f us (lower quartiles of the rounds' medians), %.2fx; median of the rounds' ratios %.2fx; "
                    "ratio of the medians %.2fx (%.1f against %.1f us); rounds with slow wake-ups: %ld of the scan "
                    "path's, %ld of the floor's\n",
                    scanQ1, floorQ1, floorQ1 > 0 ? scanQ1 / floorQ1 : 0.0, bench::median(ratios),
                    floor > 0 ? scan / floor : 0.0, scan, floor, long(slowRounds(scans)), long(slowRounds(floors)));
      });
}
