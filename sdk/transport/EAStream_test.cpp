#include "sdk/transport/EAStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <future>
#include <thread>

#include "sdk/foundation/KXUNISDKGlobals.h"
#include "testing/devices/base/AccessoryTestBench.h"
#include "testing/devices/base/EchoAccessory.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/devices/base/RecordingDriver.h"
#include "testing/home/WaitRanOut.h"

namespace kestra {
namespace {

using devices::AccessoryTestBench;
using devices::RecordingDriver;
using foundation::Bytes;
using namespace std::chrono_literals;

const accessory::AccessoryIdentity kPrinter{
    "Printer DP-2", "Sabrel", "DP-2", "P100", "1.20", "2.0",
    {"com.sabrel.printer.plain", "com.sabrel.printer.label"}};

// A bench with one device claimed by one recording driver on both channels.
struct Connected {
  explicit Connected(bool echo = false) {
    driver = std::make_shared<RecordingDriver>(
        "D", [](const std::string&, const std::vector<std::string>& offered) {
          return std::optional<std::vector<std::string>>(offered);
        });
    bench.manager->setDelegate(driver);
    device = echo ? &bench.attach<devices::EchoAccessory>(kPrinter) : &bench.attach(kPrinter);
    bench.manager->tryConnect();
    EXPECT_TRUE(driver->waitFor([&] { return driver->connectedCount == 1; }));
    stream = driver->currentStream();
  }
  AccessoryTestBench bench;
  std::shared_ptr<RecordingDriver> driver;
  devices::SimulatedAccessory* device = nullptr;
  std::shared_ptr<EAStream> stream;
};

Bytes frame(std::initializer_list<uint8_t> payload) {
  Bytes f{0x00, uint8_t(payload.size())};
  foundation::append(f, payload.begin(), payload.size());
  return f;
}

// Every line the SDK's log hook receives while it lives.
// The shared log capture, with the waits these tests need.
class EAStreamLog : public devices::LogCapture {
 public:
  size_t count(const std::string& line) const {
    const auto all = lines();
    return size_t(std::count(all.begin(), all.end(), line));
  }
  // Pumps the main queue (a disconnect waits for the driver's callback there) until `pred`
  // holds for the lines so far.
  [[nodiscard]] bool waitFor(const std::function<bool(const std::vector<std::string>&)>& pred) {
    return AccessoryTestBench::pumpUntil([&] { return pred(lines()); });
  }
  [[nodiscard]] bool waitForCount(const std::string& line, size_t n) {
    return waitFor([&](const auto& lines) { return size_t(std::count(lines.begin(), lines.end(), line)) >= n; });
  }
};

// Whether `lines` holds `wanted` in this order (other lines may come between).
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  auto at = lines.begin();
  for (const auto& w : wanted) {
    at = std::find(at, lines.end(), w);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

// The total length the "ER"/"EW" lines of `prefix` (such as "ER(0): ") report.
size_t loggedLength(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t total = 0;
  for (const auto& l : lines) {
    size_t n = 0;
    if (l.rfind(prefix, 0) == 0 && std::sscanf(l.c_str() + prefix.size(), "%zu bytes", &n) == 1) total += n;
  }
  return total;
}

std::string cleanLine(const EAStream* stream) {
  char text[32];
  std::snprintf(text, sizeof text, "EAClean: %x", unsigned(reinterpret_cast<uintptr_t>(stream)));
  return text;
}

TEST(EAStreamTest, WritesAndReadsAcrossEveryChannelOfADevice) {
  Connected c(/*echo=*/true);
  ASSERT_TRUE(c.stream);
  EXPECT_TRUE(c.stream->isOpen());
  EXPECT_TRUE(c.stream->connected());
  const Bytes f0 = frame({1, 2, 3}), f1 = frame({9, 8, 7, 6, 5});
  ASSERT_TRUE(c.stream->write(0, f0));
  ASSERT_TRUE(c.stream->write(1, f1));
  ASSERT_TRUE(c.driver->waitFor([&] {
    return c.driver->consumed[0].size() == f0.size() && c.driver->consumed[1].size() == f1.size();
  }));
  EXPECT_EQ(c.driver->consumedOn(0), f0);
  EXPECT_EQ(c.driver->consumedOn(1), f1);
  EXPECT_EQ(c.device->received(0), f0);
  EXPECT_EQ(c.device->received(1), f1);
}

TEST(EAStreamTest, PartialFrameIsOfferedAgainWithTheRestAtEveryBoundary) {
  Connected c;
  const Bytes f = frame({0x10, 0x20, 0x30, 0x40, 0x50});
  for (size_t cut = 1; cut < f.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    size_t before;
    {
      auto lock = c.driver->lock();
      before = c.driver->offers.size();
      c.driver->consumed.clear();
    }
    c.device->sendInPieces(0, f, {cut});
    ASSERT_TRUE(c.driver->waitFor([&] { return c.driver->consumed[0].size() == f.size(); }));
    auto lock = c.driver->lock();
    // The partial frame is offered, then again with the rest. A busy machine may read a piece
    // in more than one go: each offer is then the frame's beginning so far, never less than
    // the one before.
    ASSERT_GE(c.driver->offers.size(), before + 2);
    EXPECT_LT(c.driver->offers[before].second.size(), f.size());
    for (size_t i = before; i < c.driver->offers.size(); ++i) {
      const Bytes& offer = c.driver->offers[i].second;
      ASSERT_LE(offer.size(), f.size());
      EXPECT_EQ(offer, Bytes(f.begin(), f.begin() + long(offer.size())));
      if (i > before) {
        EXPECT_GE(offer.size(), c.driver->offers[i - 1].second.size());
      }
    }
    EXPECT_EQ(c.driver->offers.back().second, f);
    EXPECT_EQ(c.driver->consumed[0], f);
  }
}

TEST(EAStreamTest, DriverIsNeverOfferedMoreThanTheBufferHolds) {
  Connected c;
  c.driver->consume = [](int, const uint8_t*, int) { return 0; };  // keeps everything
  c.device->send(0, Bytes(6000, 0xAB));
  ASSERT_TRUE(c.driver->waitFor([&] {
    return !c.driver->offers.empty() &&
           c.driver->offers.back().second.size() == size_t(EAStream::kReceiveBufferSize);
  }));
  auto lock = c.driver->lock();
  for (const auto& o : c.driver->offers) EXPECT_LE(o.second.size(), size_t(EAStream::kReceiveBufferSize));
}

TEST(EAStreamTest, WriteArgumentsAreCheckedAndLogged) {
  Connected c;
  EAStreamLog log;
  struct Case {
    const char* name;
    int channel;
    size_t length;
    bool ok;
    std::vector<std::string> lines;
  };
  const Bytes data(8, 0x55);
  const std::string failed = "EW: Send failed!";
  for (const Case& k : {Case{"nothing to write", 0, 0, true, {}},
                        Case{"nothing, bad channel", 9, 0, true, {}},
                        Case{"negative channel", -1, 8, false, {"EW(-1): 8 bytes", failed}},
                        Case{"channel past the last", 8, 8, false, {"EW(8): 8 bytes", failed}},
                        Case{"channel without a session", 5, 8, false, {"EW(5): 8 bytes", failed}},
                        Case{"second channel", 1, 8, true, {"EW(1): 8 bytes"}}}) {
    SCOPED_TRACE(k.name);
    log.clear();
    EXPECT_EQ(c.stream->write(k.channel, data.data(), k.length), k.ok);
    EXPECT_EQ(log.lines(), k.lines);
  }
}

// The diagnostic loop says, for channel 0, whether the output has room and the input holds
// bytes, until it is stopped.
TEST(EAStreamTest, DiagnosticReadLoopLogsChannelZerosState) {
  Connected c;
  EAStreamLog log;
  std::jthread diagnostic([&](std::stop_token stop) { c.stream->readThread(stop); });
  ASSERT_TRUE(log.waitFor([](const std::vector<std::string>& lines) {
    return std::count(lines.begin(), lines.end(), "Write done: 1, Read has bytes: 0") >= 1;
  }));
  diagnostic.request_stop();
  diagnostic.join();
}

TEST(EAStreamTest, WriteThatMakesNoProgressFailsAfterTheTimeout) {
  foundation::ScopedManualClock clock;
  Connected c;
  EAStreamLog log;
  c.device->setStallReads(true);
  const Bytes big(8 << 20, 0x42);  // far more than the link holds
  auto result = std::async(std::launch::async, [&] { return c.stream->write(0, big); });
  // Until the write ends: each time the writer pauses on the clock with the link full, the
  // clock moves one step. The write must fail only once more than the time-out has passed
  // since its last progress (which was before the first step: the device reads nothing).
  constexpr foundation::Duration kStep = 100ms;
  auto writerPausedOrDone = [&] {
    const auto limit = std::chrono::steady_clock::now() + testhome::waitLimit();
    while (std::chrono::steady_clock::now() < limit) {
      if (result.wait_for(0s) == std::future_status::ready) return true;
      if (clock->waitForWaitersThatSawNow(1, 10ms)) return true;
    }
    return false;
  };
  foundation::Duration advanced{};
  for (;;) {
    ASSERT_TRUE(writerPausedOrDone()) << "the writer neither paused on the clock nor ended";
    if (result.wait_for(0s) == std::future_status::ready) break;
    ASSERT_LT(advanced, 10s) << "the write never timed out";
    clock->advance(kStep);
    advanced += kStep;
  }
  EXPECT_FALSE(result.get());
  EXPECT_EQ(advanced, EAStream::kWriteNoProgressTimeout + kStep);  // the first look past it
  EXPECT_TRUE(c.stream->connected());  // the stream stays up
  EXPECT_EQ(log.count("EW: Send failed!"), 1u);
  EXPECT_EQ(log.count("EW: Send failed2!"), 0u);

  // Once the device reads again, writing works.
  c.device->setStallReads(false);
  EXPECT_TRUE(c.stream->write(1, frame({1})));
}

TEST(EAStreamTest, DisconnectWhileTheMainThreadWritesEndsTheWriteAndTellsTheDriverOnce) {
  foundation::ScopedManualClock clock;  // the write cannot time out by itself
  Connected c;
  c.device->setStallReads(true);
  const Bytes big(8 << 20, 0x42);
  std::atomic<bool> disconnected{false};
  std::thread other([&] {
    // Waits until the main thread's write has filled the link and pauses on the clock, then
    // disconnects from here.
    EXPECT_TRUE(clock->waitForWaiters(1));
    c.stream->disconnect();
    disconnected = true;
  });
  EXPECT_FALSE(c.stream->write(0, big));  // on the main thread
  ASSERT_TRUE(c.driver->waitFor([&] { return c.driver->disconnectedCount == 1; }));
  ASSERT_TRUE(AccessoryTestBench::pumpUntil([&] { return disconnected.load(); }));
  other.join();
  EXPECT_TRUE(c.driver->disconnectedOnMain);
  EXPECT_FALSE(c.stream->isOpen());
  c.stream->disconnect();
  EXPECT_EQ(c.driver->disconnectedCount, 1);
  EXPECT_EQ(c.bench.comm->requestCounter(), 0);
}

TEST(EAStreamTest, LinkDroppedMidFrameDetachesTheStream) {
  Connected c;
  c.device->dropLinkAfter(3);
  c.device->send(0, frame({1, 2, 3, 4, 5}));
  ASSERT_TRUE(c.driver->waitFor([&] { return c.driver->disconnectedCount == 1; }));
  EXPECT_TRUE(c.driver->disconnectedOnMain);
  EXPECT_TRUE(c.driver->consumedOn(0).empty());  // the half frame was never taken
  EXPECT_TRUE(AccessoryTestBench::pumpUntil([&] { return !c.bench.manager->connected(); }));
}

TEST(EAStreamTest, DisconnectDuringADetachLeavesTheRunLoopThreadOnlyOnceTheSessionsClosed) {
  Connected c;
  std::shared_ptr<EAStream> stream = c.stream;
  int clientsAfterOwnDisconnect = -1;
  // A driver that closes its stream when told it went (the detach's own disconnect is
  // still waiting for this callback and has not closed the sessions yet).
  c.driver->onDisconnected = [&](const std::shared_ptr<EAStream>& s) {
    s->disconnect();
    clientsAfterOwnDisconnect = c.bench.comm->requestCounter();
  };
  c.device->dropLink();
  ASSERT_TRUE(c.driver->waitFor([&] { return c.driver->disconnectedCount == 1; }));
  EXPECT_EQ(clientsAfterOwnDisconnect, 1);  // still scheduled, so still registered
  ASSERT_TRUE(AccessoryTestBench::pumpUntil(
      [&] { return GlobalQueue::running() == 0 && c.bench.comm->requestCounter() == 0; }));
  EXPECT_FALSE(stream->isOpen());
  EXPECT_EQ(c.driver->disconnectedCount, 1);
}

TEST(EAStreamTest, ConnectFailuresAreLoggedForEachAttempt) {
  struct Case {
    const char* name;
    std::string channel;
    bool refuse;  // the device closes new sessions
    bool hold;    // the device never answers new sessions
    bool leave;   // the device detaches while the first attempt waits for its session
    std::string line;
  };
  const std::string plain = "com.sabrel.printer.plain";
  const std::string refused = "connectToAccessory: failed init session " + plain;
  for (const Case& k : {Case{"a string the accessory does not offer", "com.other.unknown", false, false, false,
                             "connectToAccessory: failed init session com.other.unknown"},
                        Case{"a refused session", plain, true, false, false, refused},
                        Case{"the accessory leaves while its session opens", plain, false, true, true, refused},
                        Case{"a session that never opens", plain, false, true, false,
                             "connectToAccessory: timeout opening session " + plain}}) {
    SCOPED_TRACE(k.name);
    foundation::ScopedManualClock clock;
    AccessoryTestBench bench;
    auto& device = bench.attach(kPrinter);
    device.setRefuseSessions(k.refuse);
    device.setHoldSessions(k.hold);
    std::shared_ptr<accessory::Accessory> acc;
    for (const auto& a : bench.registry->connectedAccessories())
      if (a->endpoint().socketPath == device.socketPath().string()) acc = a;
    ASSERT_TRUE(acc);
    EAStreamLog log;
    auto result = std::async(std::launch::async, [&] {
      return EAStream::initWithAccessory(acc, {k.channel}, {}, bench.comm.get());
    });
    auto done = [&] { return result.wait_for(0s) == std::future_status::ready; };
    if (k.hold && !k.leave) {
      // Every wait is on the clock: each attempt gives up its session after the time-out.
      ASSERT_TRUE(AccessoryTestBench::advanceUntil(*clock, done));
    } else {
      // Each attempt fails by itself; only the pause after it waits on the clock, which is
      // moved once the failure is logged and the pause has begun.
      for (size_t attempt = 1; attempt <= size_t(EAStream::kConnectAttempts); ++attempt) {
        if (k.leave && attempt == 1) {
          ASSERT_TRUE(clock->waitForWaiters(1));  // the session is asked for and awaited
          device.detach();                        // which ends it in an error
        }
        ASSERT_TRUE(log.waitForCount(k.line, attempt));
        ASSERT_TRUE(clock->waitForWaiters(1));
        clock->advance(EAStream::kRetryPause);
      }
    }
    ASSERT_EQ(result.wait_for(testhome::waitLimit()), std::future_status::ready);
    EXPECT_EQ(result.get(), nullptr);
    EXPECT_EQ(log.count(k.line), size_t(EAStream::kConnectAttempts));
    if (k.leave) {
      EXPECT_GE(log.count("NSStreamEventErrorOccurred in stream:handleEvent"), 1u);
    }
  }
}

// The detach and the clean-up are logged step by step whichever way the device goes; a
// second disconnect finds nothing to close, and a write after it finds the accessory gone.
TEST(EAStreamTest, DetachAndCleanUpAreLogged) {
  struct Case {
    const char* name;
    bool detachDevice;  // the accessory leaves; otherwise only its links end
  };
  for (const Case& k : {Case{"link dropped", false}, Case{"accessory detached", true}}) {
    SCOPED_TRACE(k.name);
    Connected c;
    ASSERT_TRUE(c.stream);
    std::shared_ptr<EAStream> stream = c.stream;
    EAStreamLog log;
    if (k.detachDevice)
      c.device->detach();
    else
      c.device->dropLink();
    const std::vector<std::string> steps = {"accessoryDidDisconnect", cleanLine(stream.get()), "EACleanSession: 0",
                                            "EACleanSession: 1", "EAClean: end"};
    ASSERT_TRUE(log.waitFor([&](const auto& lines) { return inOrder(lines, steps); }));
    ASSERT_TRUE(AccessoryTestBench::pumpUntil([] { return GlobalQueue::running() == 0; }));
    EXPECT_EQ(log.count("accessoryDidDisconnect"), 1u);
    if (!k.detachDevice) {
      EXPECT_GE(log.count("NSStreamEventEndEncountered"), 1u);
    }
    EXPECT_EQ(log.count("EACleanSession: 0"), 1u);

    log.clear();
    stream->disconnect();
    EXPECT_FALSE(stream->write(0, frame({1})));
    EXPECT_TRUE(inOrder(log.lines(), {cleanLine(stream.get()), "EAClean: end", "EW(0): 3 bytes", "EW: Send failed2!"}));
    EXPECT_EQ(log.count("EACleanSession: 0"), 0u);
  }
}

// The sessions read from the moment they open, before the manager names the stream's driver:
// what the device said by then (on each channel) reaches the driver once it is set, without
// the device having to say anything more, and only once.
TEST(EAStreamTest, BytesReadBeforeTheDriverIsSetAreOfferedToItOnce) {
  AccessoryTestBench bench;
  auto& device = bench.attach(kPrinter);
  const auto attached = bench.registry->connectedAccessories();
  ASSERT_EQ(attached.size(), 1u);
  // Opening waits for the run-loop thread: not on the main thread.
  auto opening = std::async(std::launch::async, [&] {
    return EAStream::initWithAccessory(attached[0], kPrinter.protocolStrings, {}, bench.comm.get());
  });
  ASSERT_TRUE(AccessoryTestBench::pumpUntil(
      [&] { return opening.wait_for(0s) == std::future_status::ready; }));
  const std::shared_ptr<EAStream> stream = opening.get();
  ASSERT_TRUE(stream);

  EAStreamLog log;
  const Bytes f0 = frame({1, 2, 3}), f1 = frame({7, 8});
  device.send(0, f0);
  device.send(1, f1);
  // Read, with nobody to offer them to.
  ASSERT_TRUE(log.waitFor([&](const auto& lines) {
    return loggedLength(lines, "ER(0): ") == f0.size() && loggedLength(lines, "ER(1): ") == f1.size();
  }));

  auto driver = std::make_shared<RecordingDriver>("D", RecordingDriver::claimNothing());
  stream->setDelegate(driver);
  ASSERT_TRUE(driver->waitFor(
      [&] { return driver->consumed[0].size() == f0.size() && driver->consumed[1].size() == f1.size(); }));
  EXPECT_EQ(driver->consumedOn(0), f0);
  EXPECT_EQ(driver->consumedOn(1), f1);
  // Once each: what the run-loop thread had queued by now has run.
  std::atomic<bool> drained{false};
  bench.comm->runLoop()->perform([&] { drained = true; });
  ASSERT_TRUE(AccessoryTestBench::pumpUntil([&] { return drained.load(); }));
  {
    auto lock = driver->lock();
    EXPECT_EQ(driver->offers.size(), 2u);
  }
  stream->disconnect();
}

// A card's tracks go both ways through the stream while every line of the log is kept: none
// holds them, their card number or their bytes in hex, yet the byte logs give the lengths.
TEST(EAStreamTest, CardDataNeverReachesTheLog) {
  const std::string pan = "4761739001010010";
  const std::string track1 = "%B" + pan + "^CANARY/CARDHOLDER^2512201114380000000?";
  const std::string track2 = ";" + pan + "=25122011143804489?";
  const Bytes tracks = foundation::bytesOf(track1 + track2);
  Bytes f{0x00, uint8_t(tracks.size())};
  foundation::append(f, tracks.data(), tracks.size());

  EAStreamLog log;
  {
    Connected c(/*echo=*/true);
    ASSERT_TRUE(c.stream);
    ASSERT_TRUE(c.stream->write(0, f));  // echoed back on channel 0
    c.device->send(1, f);
    ASSERT_TRUE(c.driver->waitFor([&] {
      return c.driver->consumed[0].size() == f.size() && c.driver->consumed[1].size() == f.size();
    }));
    EXPECT_EQ(c.driver->consumedOn(0), f);
    c.stream->disconnect();
  }
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(loggedLength(lines, "EW(0): "), f.size());
  EXPECT_EQ(loggedLength(lines, "ER(0): "), f.size());
  EXPECT_EQ(loggedLength(lines, "ER(1): "), f.size());
  EXPECT_EQ(log.count("EACleanSession: 1"), 1u);  // the clean-up was logged too

  auto lower = [](std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return t;
  };
  const std::vector<std::string> secrets = {lower(track1), lower(track2), pan,
                                            lower(foundation::toHex(tracks)),
                                            lower(foundation::toHex(foundation::bytesOf(pan)))};
  for (const auto& line : lines) {
    std::string hexDigits;  // the line without separators between hex digits
    for (char ch : lower(line))
      if (std::isxdigit(static_cast<unsigned char>(ch))) hexDigits.push_back(ch);
    for (const auto& secret : secrets) {
      EXPECT_EQ(lower(line).find(secret), std::string::npos) << line;
      EXPECT_EQ(hexDigits.find(secret), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace kestra
