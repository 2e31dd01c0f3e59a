// The printer driver against a simulated printer behind the real accessory layer (and a
// network printer on loopback).
#include "sdk/printer/Printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/printer/PrinterCommands.h"
#include "sdk/printer/PrinterFrame.h"
#include "sdk/transport/GlobalQueue.h"
#include "testing/devices/base/ClockPump.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/devices/printer/PrinterTestBench.h"
#include "testing/home/WaitRanOut.h"

namespace kestra {
namespace {

using devices::PrinterPersona;
using devices::PrinterTestBench;
using foundation::Bytes;

// Runs `f` on a thread of its own and, under `clock`, advances time until it is done.
template <class F>
auto runAdvancing(foundation::ManualClock& clock, F f, foundation::Duration* took = nullptr) {
  auto future = std::async(std::launch::async, std::move(f));
  foundation::Duration passed{};
  while (future.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    (void)foundation::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(1));
    clock.advance(std::chrono::milliseconds(10));
    passed += std::chrono::milliseconds(10);
  }
  if (took) *took = passed;
  return future.get();
}

size_t writes(devices::SimulatedPrinter& sim) {
  size_t n = 0;
  for (const auto& f : sim.frames().hostFrames()) n += f.bytes.size() > 1 && f.bytes[1] == 2;
  return n;
}

TEST(Printer, Persona257IdentifiesWithItsClassValues) {
  PrinterTestBench b(PrinterPersona::persona257());
  ASSERT_TRUE(b.connect());
  EXPECT_TRUE(b.printer->protocolMode());
  EXPECT_EQ(b.printer->modelClass(), 11);
  EXPECT_EQ(b.printer->firmwareRevision(), "2.57.0");
  EXPECT_EQ(b.printer->deviceName(), "VKP-255");
  EXPECT_EQ(b.printer->hardwareRevision(), "1.0");
  const auto info = b.printer->getPrinterInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->paperWidthPx, 384);
  EXPECT_EQ(info->paperWidthInch, 2);
  EXPECT_EQ(info->resolutionDPI, 203);
  EXPECT_TRUE(info->labelModeActive);
  EXPECT_TRUE(info->pageModeSupported);
  EXPECT_TRUE(info->paperPresent);
  EXPECT_EQ(info->autoOffTime, 30 * 60.0);
  int v = 0;
  EXPECT_TRUE(b.printer->getInfo(4, &v));
  EXPECT_EQ(v, 257);
  EXPECT_TRUE(b.printer->getInfo(1, &v));
  EXPECT_EQ(v, 40);  // raw 74 on the label scale
  EXPECT_EQ(b.printer->prnGetMaxLabelLength(), 400);
  EXPECT_TRUE(b.printer->prnSetMaxLabelLength(800));
  EXPECT_EQ(b.printer->prnGetMaxLabelLength(), 800);
  EXPECT_TRUE(b.delegate->log().waitForLine("prnConnectionState:2"));
  EXPECT_TRUE(b.delegate->allOnMainThread());
}

TEST(Printer, ShortIdentificationAnswerFailsAndTheLinkIsDropped) {
  PrinterPersona p = PrinterPersona::receipt();
  p.name = "RPX-350";
  p.firmware = "15";  // the answer still has 32 bytes: make it short instead
  PrinterTestBench b(p);
  b.sim = &b.bench.attach<devices::SimulatedPrinter>(devices::SimulatedPrinter::identityFor(p), p);
  // The identification answer loses its last byte.
  b.sim->frames().on(3, [&](const devices::HostFrame& f) {
    auto replies = b.sim->model().handle(f);
    for (auto& r : replies)
      if (r.bytes.size() == 4 + 32) {
        r.bytes.pop_back();
        r.bytes[3] = 31;
      }
    return replies;
  });
  b.printer->connect();
  // The failed identification is followed by one fresh offer of the accessory, which fails
  // the same way; no third comes.
  ASSERT_TRUE(b.runUntil([&] { return b.sim->sessionsOpened() >= 2; }));
  ASSERT_TRUE(b.runUntil([&] {
    return !b.sim->channelOpen(0) && !b.bench.manager->searchInProgress() && kestra::GlobalQueue::running() == 0;
  }));
  EXPECT_EQ(b.sim->sessionsOpened(), 2);
  ASSERT_TRUE(b.sim->frames().framesOf(3) >= 2);
  EXPECT_TRUE(b.runUntil([&] { return b.printer->connstate() == 1; }));
  EXPECT_EQ(b.delegate->log().count("prnConnectionState:2"), 0u);

  Error e;
  EXPECT_FALSE(b.printer->initCheck(&e));
  EXPECT_EQ(e.code, -6);

  // The caller's next connection is offered the printer, and after its failure once more.
  b.printer->disconnect();
  b.printer->connect();
  ASSERT_TRUE(b.runUntil([&] { return b.sim->sessionsOpened() >= 4; }));
  ASSERT_TRUE(b.runUntil([&] {
    return !b.sim->channelOpen(0) && !b.bench.manager->searchInProgress() && kestra::GlobalQueue::running() == 0;
  }));
  EXPECT_EQ(b.sim->sessionsOpened(), 4);
  EXPECT_TRUE(b.runUntil([&] { return b.printer->connstate() == 1; }));
}

// A printer whose first identification answer is lost (a printer slow to wake, or a loaded
// host whose read of it comes after the answer's time-out) is not left "connecting" for good:
// the driver drops that link and the manager offers the accessory once more. With two
// printers attached, the driver that failed may take the other printer on the same search;
// the one it let go then goes to the second driver. `printers`: how many are attached (one
// driver each); the first identification answer of all is cut short.
TEST(Printer, AnIdentificationThatFailsOnceIsTriedAgainAndEveryPrinterConnects) {
  for (const int printers : {1, 2}) {
    SCOPED_TRACE(std::to_string(printers) + " printer(s)");
    devices::AccessoryTestBench bench;
    const auto persona = PrinterPersona::receipt();
    std::vector<std::shared_ptr<Printer>> drivers;
    std::vector<devices::SimulatedPrinter*> sims;
    auto cut = std::make_shared<std::atomic<bool>>(false);
    for (int i = 0; i < printers; ++i) {
      drivers.push_back(Printer::create(i, *bench.manager));
      bench.manager->setDelegate(drivers.back());
      auto identity = devices::SimulatedPrinter::identityFor(persona);
      if (i > 0) identity.name += " " + std::to_string(i + 1);  // the manager takes one accessory of a name
      auto* sim = &bench.attach<devices::SimulatedPrinter>(identity, persona);
      sim->frames().on(3, [sim, cut](const devices::HostFrame& f) {
        auto replies = sim->model().handle(f);
        for (auto& r : replies)
          if (r.bytes.size() == 4 + 32 && !cut->exchange(true)) {
            r.bytes.pop_back();
            r.bytes[3] = 31;
          }
        return replies;
      });
      sims.push_back(sim);
    }
    for (auto& d : drivers) d->connect();
    EXPECT_TRUE(bench.pumpUntil([&] {
      return std::all_of(drivers.begin(), drivers.end(), [](const auto& d) { return d->connstate() == 2; });
    })) << "a driver stayed at " << drivers.back()->connstate();
    EXPECT_TRUE(cut->load());
    for (auto& d : drivers) d->disconnect();
    ASSERT_TRUE(bench.pumpUntil([&] { return kestra::GlobalQueue::running() == 0; }));
  }
}

TEST(Printer, BusyReplyIsSentAgainEveryHalfSecondUntilItSucceeds) {
  foundation::ScopedManualClock clock;
  PrinterTestBench b(PrinterPersona::receipt());
  ASSERT_TRUE(b.connect(*clock));
  const size_t before = b.sim->frames().hostFrames().size();
  b.sim->model().setBusyReplies(3);
  foundation::Duration took{};
  const int status = runAdvancing(*clock, [&] { return b.printer->getPrinterStatus(); }, &took);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(b.sim->frames().hostFrames().size(), before + 4);  // three busy, then accepted
  EXPECT_GE(took, std::chrono::milliseconds(1500));
}

TEST(Printer, APrinterThatStaysBusyFailsTheCommandAfterTheBusyLimit) {
  foundation::ScopedManualClock clock;
  PrinterTestBench b(PrinterPersona::receipt());
  ASSERT_TRUE(b.connect(*clock));
  // The clock moves on only while no reply is on its way, so no reply wait ends early.
  testing::ClockPump pump(*clock, [&] { return b.sim->busy() || testing::anotherThreadRunnable(); });
  b.sim->model().setBusyReplies(1 << 30);
  Error e;
  const auto start = clock->now();
  EXPECT_EQ(b.printer->getPrinterStatus(&e), -1);
  const auto took = clock->now() - start;
  EXPECT_EQ(e.code, -6);
  EXPECT_EQ(e.text, "The printer stayed busy");
  // Held for the documented time, and not much longer.
  EXPECT_GE(took, Printer::kBusyLimit);
  EXPECT_LT(took, Printer::kBusyLimit + Printer::kReplyHeaderTimeout);
  // Once the printer is free again, so is the link.
  b.sim->model().setBusyReplies(0);
  EXPECT_EQ(b.printer->getPrinterStatus(), 0);
}

TEST(Printer, AGenericPrinterThatIsGoneFailsTheJobWait) {
  PrinterTestBench b(PrinterPersona::generic());
  ASSERT_TRUE(b.connect());
  ASSERT_TRUE(b.printer->isGenericESCPOS());
  Error e;
  EXPECT_TRUE(b.printer->waitPrintJob(5, &e)) << e.text;
  b.sim->detach();
  ASSERT_TRUE(b.runUntil([&] { return b.printer->connstate() != 2; }));
  EXPECT_FALSE(b.printer->waitPrintJob(5, &e));
  EXPECT_EQ(e.code, -20);
}

TEST(Printer, PrintCacheFlushesAtOverflowAndAfterQuiet) {
  foundation::ScopedManualClock clock;
  PrinterTestBench b(PrinterPersona::receipt());
  ASSERT_TRUE(b.connect(*clock));
  const Bytes a(600, 'a'), c(600, 'c');
  const size_t printedBefore = b.sim->model().printData().size();
  // Print data as the command layer sees it (prnWrite hands it over in pieces of 380).
  ASSERT_EQ(b.printer->sendCommand(1, 2, a.data(), a.size(), nullptr, 10), 0);
  EXPECT_EQ(b.sim->model().printData().size(), printedBefore);  // cached
  ASSERT_EQ(b.printer->sendCommand(1, 2, c.data(), c.size(), nullptr, 10), 0);
  // The first 600 went out when the next bytes would have overflowed the cache.
  EXPECT_EQ(b.sim->model().printData().size(), printedBefore + 600);
  // The rest goes after 100 ms without writes.
  ASSERT_TRUE(devices::AccessoryTestBench::advanceUntil(
      *clock, [&] { return b.sim->model().printData().size() == printedBefore + 1200; },
      std::chrono::milliseconds(20)));
  const Bytes all = b.sim->model().printData();
  EXPECT_EQ(Bytes(all.end() - 1200, all.end() - 600), a);
  EXPECT_EQ(Bytes(all.end() - 600, all.end()), c);

  // More than the cache holds goes out at once.
  const Bytes big(1025, 'b');
  EXPECT_EQ(b.printer->sendCommand(1, 2, big.data(), big.size(), nullptr, 10), 0);
  EXPECT_EQ(b.sim->model().printData().size(), printedBefore + 1200 + 1025);
}

// What the driver says through the SDK's log hook about its claims and its framed reads.
TEST(Printer, LogsItsClaimsAndFramedReads) {
  devices::LogCapture log;
  PrinterTestBench b(PrinterPersona::persona257());
  ASSERT_TRUE(b.connect());
  const std::string claim = log.containing("PRN(0):accessoryShouldConnect(");
  EXPECT_TRUE(claim.ends_with("):YES")) << claim;
  EXPECT_FALSE(b.printer->accessoryShouldConnect("Other", {"com.other.device"}));  // connected already
  EXPECT_TRUE(log.has("PRN(0):accessoryShouldConnect(Other):NO"));
  const uint8_t q[] = {0x1B, 0x4E};
  ASSERT_TRUE(b.printer->prnWrite(q, sizeof q));
  uint8_t buf[64];
  EXPECT_GT(b.printer->prnRead(buf, 1, 0, 5, kNoStopByte), 0);
  EXPECT_TRUE(log.has("PRN:RCACHE"));
}

// A justified line of one piece that fills three quarters of the paper goes to the right
// edge, and a line cut with word wrap off says where the cut fell, on 384-dot paper.
TEST(Printer, AOnePieceJustifiedLineIsPinnedRightAndACutLineIsLogged) {
  devices::LogCapture log;
  PrinterTestBench b(PrinterPersona::scanner());  // 384 dots
  ASSERT_TRUE(b.connect());
  const auto contains = [&](const Bytes& want) {
    const Bytes got = b.sim->model().printData();
    return std::search(got.begin(), got.end(), want.begin(), want.end()) != got.end();
  };
  // 26 cells of 12 dots = 312 >= 288: placed at 384 - 312 - 1 = 71.
  ASSERT_TRUE(b.printer->printText("{=J}" + std::string(26, 'x') + "\n") && b.printer->flushCache());
  Bytes pinned = {0x1B, 0x24, 71, 0};
  pinned.insert(pinned.end(), 26, 'x');
  pinned.insert(pinned.end(), {0x1B, 0x4A, 32});
  EXPECT_TRUE(b.runUntil([&] { return contains(pinned); }));
  // 33 cells with wrap off: the 33rd would reach 396 of 384 dots and begins the next line.
  ASSERT_TRUE(b.printer->printText(std::string(33, 'y') + "\n") && b.printer->flushCache());
  Bytes cut(32, 'y');
  cut.insert(cut.end(), {0x1B, 0x4A, 32, 'y', 0x1B, 0x4A, 32});
  EXPECT_TRUE(b.runUntil([&] { return contains(cut); }));
  EXPECT_TRUE(log.has("curw: 396/384"));
}

TEST(Printer, ReadWithStopByteKeepsTheRestForTheNextRead) {
  PrinterTestBench b(PrinterPersona::receipt());
  ASSERT_TRUE(b.connect());
  const uint8_t q[] = {0x1B, 0x4E};
  ASSERT_TRUE(b.printer->prnWrite(q, sizeof q));
  uint8_t buf[64];
  ASSERT_EQ(b.printer->prnRead(buf, 1, 50, 5, '-'), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "PRN-");
  ASSERT_EQ(b.printer->prnRead(buf, 1, 50, 5, 0), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "000123");
  // Length 0 without a stop byte: whatever came first.
  ASSERT_TRUE(b.printer->prnWrite(q, sizeof q));
  EXPECT_EQ(b.printer->prnRead(buf, 1, 0, 5, kNoStopByte), 11);
  EXPECT_EQ(b.printer->serialNumber(), "PRN-000123");
}

// A printer without the framed mode that sends more than the driver's buffer holds and then
// falls silent: the reads get every byte in order without waiting for a time-out. The clock
// stands still, so a read that waited for its time-out would never end. The sizes: one byte
// over the buffer, several buffers, and more than the buffer and the link's together hold.
TEST(Printer, ABurstLargerThanTheReceiveBufferIsReadToItsEndWithoutMoreTraffic) {
  for (const size_t burstSize : {size_t(511), size_t(1500), size_t(6000)}) {
    SCOPED_TRACE(burstSize);
    foundation::ScopedManualClock clock;
    PrinterTestBench b(PrinterPersona::plain());
    ASSERT_TRUE(b.connect(*clock));
    Bytes expected(burstSize);
    for (size_t i = 0; i < burstSize; ++i) expected[i] = uint8_t(i * 7 + i / 251);
    b.sim->frames().script(devices::kAnyCommand, devices::ScriptedFault::garbageBefore(expected));
    // The battery query's own answer comes after the burst.
    expected.push_back(0x20 + 74);
    expected.push_back(0x20 + 25);

    auto reading = std::async(std::launch::async, [&] {
      const uint8_t query[] = {0x1B, 0x60};
      Bytes got;
      if (!b.printer->prnWrite(query, sizeof query)) return got;
      while (got.size() < expected.size()) {
        uint8_t piece[Printer::kChannelCacheSize];
        const int want = int(std::min(sizeof piece, expected.size() - got.size()));
        const int n = b.printer->prnRead(piece, printer::kChannelPrint, want, 10.0, kNoStopByte);
        if (n <= 0) break;
        got.insert(got.end(), piece, piece + n);
      }
      return got;
    });
    const auto done = [&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    const bool readWithoutTimeOut = b.runUntil(done);
    EXPECT_TRUE(readWithoutTimeOut) << "a read waited for its time-out";
    // Only when it failed: let the stalled reads time out, so the test can end.
    while (!done()) {
      clock->advance(std::chrono::seconds(10));
      (void)foundation::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(1));
    }
    const Bytes got = reading.get();
    EXPECT_EQ(got, expected);
    // Nothing more is held anywhere.
    uint8_t more = 0;
    EXPECT_EQ(runAdvancing(*clock, [&] { return b.printer->prnRead(&more, printer::kChannelPrint, 1, 0.5, kNoStopByte); }), 0);
  }
}

TEST(Printer, EventWithBarcodeAndCardReportsTheBarcodeThenTheCard) {
  PrinterTestBench b(PrinterPersona::scanner());
  ASSERT_TRUE(b.connect());
  b.sim->model().queueBarcode(13, "AB\x0d");
  b.sim->model().queueCard("B4111^CARD/TEST^2812", "4111=2812", "");
  b.delegate->clear();
  b.sim->sendEvent(0x03);
  ASSERT_TRUE(b.delegate->log().waitFor([](const auto& l) { return l.size() >= 2; }));
  EXPECT_EQ(b.delegate->calls(),
            (std::vector<std::string>{"kxdev_barcodeData:13:AB\r", "magneticCardData:B4111^CARD/TEST^2812|4111=2812|"}));
  // Bit 5 alone: the paper changed and is gone.
  b.sim->sendEvent(0x20);
  EXPECT_TRUE(b.delegate->log().waitForLine("paperStatus:0"));
  EXPECT_TRUE(b.delegate->allOnMainThread());
}

// A delegate that throws (a standard exception, an int) on the barcode still hears the card
// of the same event and the printer's next event.
TEST(Printer, ADelegateThatThrowsHearsTheRestOfTheEventAndTheNext) {
  const std::function<void(const std::string&)> raises[] = {
      [](const std::string& line) {
        if (line.rfind("kxdev_barcodeData", 0) == 0) throw std::runtime_error("delegate");
      },
      [](const std::string& line) {
        if (line.rfind("kxdev_barcodeData", 0) == 0) throw 42;
      }};
  for (const auto& raise : raises) {
    PrinterTestBench b(PrinterPersona::scanner());
    ASSERT_TRUE(b.connect());
    b.delegate->onCall = raise;
    b.sim->model().queueBarcode(13, "AB\x0d");
    b.sim->model().queueCard("B4111^CARD/TEST^2812", "4111=2812", "");
    b.delegate->clear();
    b.sim->sendEvent(0x03);
    ASSERT_TRUE(b.delegate->log().waitFor([](const auto& l) { return l.size() >= 2; }));
    b.sim->sendEvent(0x20);
    EXPECT_TRUE(b.delegate->log().waitForLine("paperStatus:0"));
    EXPECT_EQ(b.delegate->calls(), (std::vector<std::string>{"kxdev_barcodeData:13:AB\r",
                                                             "magneticCardData:B4111^CARD/TEST^2812|4111=2812|",
                                                             "paperStatus:0"}));
    b.delegate->onCall = nullptr;
  }
}

TEST(Printer, AuthenticationSucceedsWithTheRightKeyOnly) {
  PrinterTestBench b(PrinterPersona::scanner());
  ASSERT_TRUE(b.connect());
  const Bytes key(32, 0x11), other(32, 0x22), next(32, 0x33);
  b.sim->model().setKey(KEY_AUTHENTICATION, key);
  EXPECT_TRUE(b.printer->cryptoAuthenticatePrinter(key));
  Error e;
  EXPECT_FALSE(b.printer->cryptoAuthenticatePrinter(other, &e));
  EXPECT_EQ(e.code, -20);
  EXPECT_EQ(e.text, "Keys do not match");
  // A new key loaded under the old one replaces it on the printer.
  ASSERT_TRUE(b.printer->cryptoSetKey(KEY_AUTHENTICATION, next, key));
  EXPECT_EQ(b.sim->model().key(KEY_AUTHENTICATION), next);
  EXPECT_TRUE(b.printer->cryptoAuthenticatePrinter(next));
  EXPECT_EQ(b.printer->modelClass(), 3);
  EXPECT_FALSE(b.printer->cryptoSetKey(2, next, std::nullopt, &e));
  EXPECT_EQ(e.code, -9);
}

// A key load that fails on a printer without the framed mode leaves the link as it was: later
// prints go out plainly at once.
TEST(Printer, AFailedKeyLoadLeavesTheProtocolModeAsItWas) {
  foundation::ScopedManualClock clock;
  PrinterTestBench b(PrinterPersona::plain());
  ASSERT_TRUE(b.connect(*clock));
  ASSERT_FALSE(b.printer->protocolMode());
  Error e;
  EXPECT_FALSE(runAdvancing(*clock, [&] { return b.printer->cryptoSetKey(KEY_AUTHENTICATION, Bytes(32, 0x33), std::nullopt, &e); }));
  EXPECT_FALSE(b.printer->protocolMode());
  const size_t before = b.sim->model().printData().size();
  foundation::Duration took{};
  EXPECT_TRUE(runAdvancing(*clock, [&] { return b.printer->printText("after\n") && b.printer->flushCache(); }, &took));
  EXPECT_LT(took, std::chrono::seconds(1));
  // The printer reads what was flushed on its own thread.
  EXPECT_TRUE(b.runUntil([&] { return b.sim->model().printData().size() > before; }));
}

TEST(Printer, StatusReflectsPaperAndAFailedPollIsNotSuccess) {
  PrinterTestBench b(PrinterPersona::receipt());
  ASSERT_TRUE(b.connect());
  b.sim->model().setPaperOut(true);
  EXPECT_EQ(b.printer->getPrinterStatus(), 0x20);
  EXPECT_FALSE(b.printer->getPrinterInfo()->paperPresent);
  b.sim->model().setCoverOpen(true);
  Error e;
  EXPECT_EQ(b.printer->getPrinterStatus(&e), -1);
  EXPECT_EQ(e.text, "Command failed");
  EXPECT_FALSE(b.printer->isPrinterConnected());
  // An empty write asked for by a caller still reports success, as it always has.
  EXPECT_TRUE(b.printer->prnWrite(static_cast<const uint8_t*>(nullptr), uint64_t{0}));
  b.sim->model().setCoverOpen(false);
  b.sim->model().setPaperOut(false);
  b.sim->model().setJobRunning(2);
  EXPECT_TRUE(b.printer->waitPrintJob(5));
  EXPECT_TRUE(b.printer->isPrinterConnected());
}

TEST(Printer, SplitAndLateRepliesAreWaitedForAndADroppedLinkFailsTheCommand) {
  PrinterTestBench b(PrinterPersona::receipt());
  ASSERT_TRUE(b.connect());
  b.sim->frames().script(devices::kAnyCommand, devices::ScriptedFault::split());
  EXPECT_EQ(b.printer->getPrinterStatus(), 0);
  b.sim->frames().script(devices::kAnyCommand, devices::ScriptedFault::late(std::chrono::milliseconds(200)));
  EXPECT_EQ(b.printer->getPrinterStatus(), 0);
  b.sim->frames().script(devices::kAnyCommand, devices::ScriptedFault::dropped(2));
  // The link's end is announced on the main queue, which this thread keeps running.
  Error e;
  auto status = std::async(std::launch::async, [&] { return b.printer->getPrinterStatus(&e); });
  ASSERT_TRUE(b.runUntil([&] { return status.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(status.get(), -1);
  EXPECT_EQ(e.code, -6);
  EXPECT_TRUE(b.runUntil([&] { return b.printer->connstate() == 1; }));
  EXPECT_TRUE(b.delegate->log().waitForLine("prnConnectionState:1"));
}

TEST(Printer, LabelPrinterConnectsOverTCPAndTalksOnItsChannel) {
  devices::NetworkPrinter net(PrinterPersona::label());
  ASSERT_TRUE(net.start());
  devices::AccessoryTestBench bench;
  auto printer = Printer::create(1, *bench.manager);
  auto streams = devices::tcpStreams(net.port());
  ASSERT_TRUE(streams.input);
  Error e;
  ASSERT_TRUE(printer->connectWithStreams(streams.input, streams.output, &e)) << e.text;
  EXPECT_EQ(printer->connstate(), 2);
  EXPECT_TRUE(printer->isLabelPrinter());
  EXPECT_EQ(printer->deviceName(), "ZLP-2");
  EXPECT_EQ(printer->firmwareRevision(), "60.1.2");
  EXPECT_EQ(printer->serialNumber(), "ZL000417");
  EXPECT_EQ(printer->connectionType(), 2);
  EXPECT_EQ(printer->getSupportedFeature(7), 2);
  EXPECT_FALSE(printer->prnWrite("^XA^XZ", 1, &e));
  EXPECT_EQ(e.text, "ZPL data channel supported only");
  EXPECT_TRUE(printer->prnWrite("^XA^FDHello^FS^XZ", 50));
  EXPECT_TRUE(printer->flushCache());
  EXPECT_TRUE(net.waitForReceived(18));
  printer->disconnect();
  EXPECT_EQ(printer->connstate(), 0);
}

// Stream ends that never finish opening: a link whose far end never answers.
class SilentInput final : public accessory::InputStream {
 public:
  void open() override {}
  void close() override {}
  accessory::StreamStatus status() const override { return accessory::StreamStatus::Opening; }
  void schedule(foundation::RunLoop&) override {}
  void remove(foundation::RunLoop&) override {}
  ssize_t read(uint8_t*, size_t) override { return -1; }
  bool hasBytesAvailable() const override { return false; }
};
class SilentOutput final : public accessory::OutputStream {
 public:
  void open() override {}
  void close() override {}
  accessory::StreamStatus status() const override { return accessory::StreamStatus::Opening; }
  void schedule(foundation::RunLoop&) override {}
  void remove(foundation::RunLoop&) override {}
  ssize_t write(const uint8_t*, size_t) override { return -1; }
  bool hasSpaceAvailable() const override { return false; }
};

// The caller's disconnect while a link call's pair is still opening ends the call at once,
// refused, rather than after the open's 10 s: the clock here never moves.
TEST(Printer, ADisconnectWhileTheStreamPairOpensEndsTheLinkCallAtOnce) {
  foundation::ScopedManualClock clock;
  devices::AccessoryTestBench bench;
  auto printer = Printer::create(0, *bench.manager);
  const uint64_t ticket = printer->connectionTicket();
  auto call = std::async(std::launch::async, [&] {
    return printer->connectWithStreams(std::make_shared<SilentInput>(), std::make_shared<SilentOutput>(), nullptr,
                                       ticket);
  });
  ASSERT_TRUE(clock->waitForWaiters(1));  // the call waits for the pair
  printer->disconnect();
  const bool ended = call.wait_for(testhome::waitLimit()) == std::future_status::ready;
  if (!ended) clock->advance(std::chrono::seconds(11));  // lets the call end, for the failure
  EXPECT_TRUE(ended);
  EXPECT_FALSE(call.get());
  EXPECT_EQ(printer->connstate(), 0);
}

TEST(Printer, PrinterThatAnswersNeitherWayEndsDisconnected) {
  devices::NetworkPrinter net(PrinterPersona::generic());
  ASSERT_TRUE(net.start());
  devices::AccessoryTestBench bench;
  auto printer = Printer::create(0, *bench.manager);
  auto streams = devices::tcpStreams(net.port());
  Error e;
  EXPECT_FALSE(printer->connectWithStreams(streams.input, streams.output, &e));
  EXPECT_EQ(printer->connstate(), 0);
  EXPECT_EQ(e.text, "Label printer did not respond to the identification");
}

TEST(Printer, ArgumentChecksComeBeforeAnyByteIsSent) {
  PrinterTestBench b(PrinterPersona::receipt());
  ASSERT_TRUE(b.connect());
  const size_t before = writes(*b.sim);
  struct Case {
    const char* name;
    std::function<bool(Error*)> call;
    int code;
    const char* text;
  } cases[] = {
      {"feed", [&](Error* e) { return b.printer->feedPaper(-1, e); }, -9, "Inlid number of lines to feed"},
      {"feed over 8 m", [&](Error* e) { return b.printer->feedPaper(printer::kMaxFeedDots + 1, e); }, -9,
       "Inlid number of lines to feed"},
      {"density", [&](Error* e) { return b.printer->setDensity(49, e); }, -9,
       "Density level must be between 50 and 200 percent"},
      {"qr size", [&](Error* e) { return b.printer->printBarcodeQRCode(foundation::bytesOf("x"), 1, 2, e); }, -9,
       "Invalid argument: size"},
      {"qr eccl", [&](Error* e) { return b.printer->printBarcodeQRCode(foundation::bytesOf("x"), 5, 4, e); }, -9,
       "Invalid argument: eccl"},
      {"pdf417", [&](Error* e) { return b.printer->printBarcodePDF417(foundation::bytesOf("x"), false, true, 10, 1, e); },
       -9, "Invalid argument: eccl"},
      {"barcode", [&](Error* e) { return b.printer->printBarcode(12, foundation::bytesOf("1"), e); }, -9,
       "Invalid barcode type or barcode length"},
      {"line space", [&](Error* e) { return b.printer->setLineSpace(256, e); }, -9, "Invalid linespace (0-255)"},
      {"margin", [&](Error* e) { return b.printer->setLeftMargin(371, e); }, -9, "Invalid margin (0-370)"},
      {"logo", [&](Error* e) { return b.printer->printLogo(4, e); }, -9, "Invalid mode specified"},
      {"scale", [&](Error* e) { return b.printer->setBarcodeSettings(5, 10, 0, 0, e); }, -9,
       "Barcode scale can be between 2 and 4"},
      {"scan on a printer without engine", [&](Error* e) { return b.printer->scanBarcode(1, nullptr, e).has_value(); },
       -7, "Barcode not supported"},
      {"mifare key", [&](Error* e) { return b.printer->mfLoadKey(32, Bytes(6), e); }, -9,
       "keyID must be between 0 and 31"},
      {"codepage", [&](Error* e) { return b.printer->prnSetCodepage(12345, e); }, -7,
       "Unsupported method or operation"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e;
    EXPECT_FALSE(c.call(&e));
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.text, c.text);
  }
  EXPECT_TRUE(b.printer->flushCache());
  EXPECT_EQ(writes(*b.sim), before);
}

TEST(Printer, CommandsReachThePrintHeadAsTheirBytes) {
  PrinterTestBench b(PrinterPersona::scanner());
  ASSERT_TRUE(b.connect());
  const size_t start = b.sim->model().printData().size();
  ASSERT_TRUE(b.printer->feedPaper(600));
  ASSERT_TRUE(b.printer->setDensity(100));
  ASSERT_TRUE(b.printer->printBarcode(8, foundation::bytesOf("12345")));
  ASSERT_TRUE(b.printer->flushCache());
  const Bytes all = b.sim->model().printData();
  const Bytes expected = {0x1B, 0x4A, 0xFF, 0x1B, 0x4A, 0xFF, 0x1B, 0x4A, 0x5A, 0x1B, 0x59, 0x03,
                          0x1D, 0x77, 3, 0x1D, 0x48, 2, 0x1D, 0x68, 77, 0x1B, 0x61, 0, 0x1D, 0x66, 0,
                          0x1D, 0x6B, 0x49, 0x07, '{', 'B', '1', '2', '3', '4', '5'};
  EXPECT_EQ(foundation::toHex(Bytes(all.begin() + long(start), all.end()), " "), foundation::toHex(expected, " "));
}

TEST(Printer, ModuleCommandsUseTheModuleFrame) {
  PrinterPersona p = PrinterPersona::receipt();
  p.smartCardModule = true;
  PrinterTestBench b(p);
  ASSERT_TRUE(b.connect());
  EXPECT_TRUE(b.printer->scInit());
  const auto atr = b.printer->scReset();
  ASSERT_TRUE(atr);
  EXPECT_EQ(*atr, (Bytes{0x3B, 0x8F, 0x80, 0x01}));
  EXPECT_TRUE(b.printer->scIsCardPresent());
  ASSERT_TRUE(b.printer->scAPDU(0x00, 0xA4, 0x04, 0x00, {}, -1));
  const auto sc = b.sim->model().moduleRequests(2);
  ASSERT_FALSE(sc.empty());
  EXPECT_EQ(sc.back(), (Bytes{19, 0, 0, 5, 0x00, 0xA4, 0x04, 0x00, 0x00}));

  // Before any card was selected the authentication names serial 0.
  EXPECT_TRUE(b.printer->mfInit());
  EXPECT_TRUE(b.printer->mfAuthByKey('A', 4, Bytes(6, 0xFF)));
  const auto mf = b.sim->model().moduleRequests(16);
  ASSERT_FALSE(mf.empty());
  EXPECT_EQ(mf.back(), (Bytes{5, 0, 0, 12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x60, 0, 0, 0, 0, 4}));
  uint32_t serial = 0;
  ASSERT_TRUE(b.printer->mfAnticollision(&serial));
  EXPECT_EQ(serial, 0xA1B2C3D4u);
  ASSERT_TRUE(b.printer->mfWrite(4, Bytes(16, 0x5A)));
  EXPECT_EQ(b.printer->mfRead(4), Bytes(16, 0x5A));
}

// A read of a channel gives each reply as the channel carries it: the smart-card module's
// channel its data alone (the module's own frame), the Mifare module's channel the reply's
// header in front of its data.
TEST(Printer, AReadOfAChannelGivesTheReplyWithItsHeaderWhereTheChannelKeepsIt) {
  PrinterPersona p = PrinterPersona::receipt();
  p.smartCardModule = true;
  PrinterTestBench b(p);
  ASSERT_TRUE(b.connect());
  struct Case {
    const char* name;
    int channel;
    Bytes request;  // a module frame
    Bytes read;
  };
  const Case cases[] = {
      {"smart-card module: is a card present", 2, {3, 0, 0, 0}, {3, 0, 0, 1, 1}},
      {"Mifare module: reader serial", 16, {10, 0, 0, 0}, {0x90, 0x00, 0x00, 0x07, 0, 0, 0, 0x00, 0xC0, 0xFF, 0xEE}},
      {"Mifare module: select, a reply of its own", 16, {4, 0, 0, 4, 1, 2, 3, 4}, {0x90, 0x00, 0x00, 0x04, 0, 0, 0, 0x08}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(b.printer->prnWriteDataToChannel(c.channel, c.request));
    Error e;
    const auto got = b.printer->prnReadDataFromChannel(c.channel, 0, 10, &e);
    ASSERT_TRUE(got) << e.text;
    EXPECT_EQ(foundation::toHex(*got, " "), foundation::toHex(c.read, " "));
  }
}

// The printer's Mifare commands against a module that answers in the reply's data: each
// command's result, the module's refusal, an answer too short, and an answer that takes a
// few reads to come.
TEST(Printer, MifareCommandsReadTheModulesAnswerBehindTheReplyHeader) {
  PrinterPersona p = PrinterPersona::receipt();
  p.smartCardModule = true;  // the channel opened before the Mifare module is used
  PrinterTestBench b(p);
  ASSERT_TRUE(b.connect());
  EXPECT_EQ(b.printer->mfIdent(), "MF-SIM 1.0");
  EXPECT_TRUE(b.printer->mfInit());
  uint8_t rq1 = 0, rq2 = 0;
  ASSERT_TRUE(b.printer->mfRequestCards(0x52, &rq1, &rq2));
  EXPECT_EQ(rq1, 0x04);
  EXPECT_EQ(rq2, 0x00);
  uint32_t serial = 0;
  ASSERT_TRUE(b.printer->mfAnticollision(&serial));
  EXPECT_EQ(serial, 0xA1B2C3D4u);
  uint8_t sak = 0;
  ASSERT_TRUE(b.printer->mfSelectCard(serial, &sak));
  EXPECT_EQ(sak, 0x08);
  EXPECT_TRUE(b.printer->mfAuthByKey('B', 8, Bytes(6, 0xA5)));
  EXPECT_EQ(b.sim->model().moduleRequests(16).back(),
            (Bytes{5, 0, 0, 12, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0x61, 0xA1, 0xB2, 0xC3, 0xD4, 8}));
  Bytes block(16);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(0x90 + i);  // starts like a reply header
  ASSERT_TRUE(b.printer->mfWrite(8, block));
  EXPECT_EQ(b.printer->mfRead(8), block);
  ASSERT_TRUE(b.printer->mfGetReaderSerial(&serial));
  EXPECT_EQ(serial, 0x00C0FFEEu);

  // The module refuses: its status byte is the error.
  b.sim->model().failNextMifareCommand(0x14);
  Error e;
  EXPECT_FALSE(b.printer->mfAuthByLoadedKey('A', 8, 3, &e));
  EXPECT_EQ(e.code, -10000 - 0x14);
  EXPECT_EQ(e.text, "Mifare command failed");

  // An answer of two bytes did not come from a working module.
  b.sim->model().cutNextModuleReply(5);
  e = {};
  EXPECT_FALSE(b.printer->mfGetReaderSerial(&serial, &e));
  EXPECT_EQ(e.code, -7);
  EXPECT_EQ(e.text, "Mifare module failed to respomd");
  // The next command reads its own answer, not what is left of that one.
  serial = 0;
  ASSERT_TRUE(b.printer->mfAnticollision(&serial));
  EXPECT_EQ(serial, 0xA1B2C3D4u);

  // Reads that find nothing waiting leave nothing behind: the answer that comes later is read.
  b.sim->model().delayMifareAnswers(3);
  serial = 0;
  e = {};
  ASSERT_TRUE(b.printer->mfGetReaderSerial(&serial, &e)) << e.text;
  EXPECT_EQ(serial, 0x00C0FFEEu);
}

TEST(Printer, ACardModuleReplyCutShortIsAnError) {
  foundation::ScopedManualClock clock;
  PrinterPersona p = PrinterPersona::receipt();
  p.smartCardModule = true;
  PrinterTestBench b(p);
  ASSERT_TRUE(b.connect(*clock));
  testing::ClockPump pump(*clock, [&] { return b.sim->busy() || testing::anotherThreadRunnable(); });
  ASSERT_TRUE(b.printer->scInit());
  // The answer to reset says four bytes and brings two.
  b.sim->model().cutNextModuleReply(2);
  Error e;
  EXPECT_FALSE(b.printer->scReset(&e));
  EXPECT_EQ(e.code, -6);
  // The next answer is whole and is the card's, not the rest of the cut one.
  const auto atr = b.printer->scReset();
  ASSERT_TRUE(atr);
  EXPECT_EQ(*atr, (Bytes{0x3B, 0x8F, 0x80, 0x01}));
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

TEST(PrinterHead, EncryptedHeadIsFoundOnItsChannelAndEncryptedSwipesAreReported) {
  devices::PrinterTestBench b(devices::PrinterPersona::scanner());
  ASSERT_TRUE(b.connect());
  b.sim->model().head().setVersions(214, 101);
  b.sim->model().head().setTracksRead(3);
  b.sim->model().head().setMaskedData(std::string("\x00\x04\x03\x00", 4) + "4111" + "=28");
  EXPECT_EQ(b.printer->getSupportedFeature(0), 4);
  EXPECT_EQ(b.printer->getSupportedFeature(1), 1);
  Error e;
  EXPECT_EQ(b.printer->getSupportedFeature(8, &e), 0);
  EXPECT_EQ(e.text, "Feature not supported on the connected device(s)");
  b.delegate->clear();
  b.sim->sendEvent(0x10);
  // Type 0x22 >> 3 and tracks 0x22 & 7; the data after the first byte; the masked texts.
  EXPECT_TRUE(b.delegate->log().waitForLine("encrypted:4:2:5:4111|=28|(null):0"));
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

TEST(PrinterPage, PageModeAndBlackMarkOnALabelCapablePrinter) {
  devices::PrinterTestBench b(devices::PrinterPersona::persona257());
  ASSERT_TRUE(b.connect());
  const size_t start = b.sim->model().printData().size();
  ASSERT_TRUE(b.printer->pageStart());
  ASSERT_TRUE(b.printer->pageFillRectangle(10, 10, 100, 20, 1));
  ASSERT_TRUE(b.printer->pagePrint());
  ASSERT_TRUE(b.printer->pageEnd());
  Error e;
  EXPECT_FALSE(b.printer->tableCreate(&e));  // not on this model class
  EXPECT_EQ(e.code, -7);
  ASSERT_TRUE(b.printer->flushCache());
  const Bytes all = b.sim->model().printData();
  const Bytes sent(all.begin() + long(start), all.end());
  const Bytes pageStart = {0x1B, 0x4C, 0x1B, 0x57, 0, 0, 0, 0, 0x80, 0x01, 0x80, 0x09, 0x1D, 0x54, 0};
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 15), pageStart);
  int threshold = 0;
  EXPECT_TRUE(b.printer->getBlackMarkTreshold(&threshold));
  EXPECT_EQ(threshold, 0x60);
  EXPECT_TRUE(b.printer->setBlackMarkTreshold(0x80));
  EXPECT_TRUE(b.printer->getBlackMarkTreshold(&threshold));
  EXPECT_EQ(threshold, 0x80);
  EXPECT_FALSE(b.printer->setBlackMarkTreshold(0x10, &e));
  EXPECT_EQ(e.text, "Treshold value must be between 0x20 and 0xC0");
}

// A table is printed at 1-dot spacing; the spacing the caller had set is back afterwards, so
// later lines do not overprint.
TEST(PrinterPage, TablePrintRestoresTheLineSpacingSetBeforeIt) {
  devices::PrinterTestBench b(devices::PrinterPersona::scanner());
  ASSERT_TRUE(b.connect());
  ASSERT_TRUE(b.printer->setLineSpace(30));
  ASSERT_TRUE(b.printer->tableCreate());
  ASSERT_TRUE(b.printer->tableAddColumn(100));
  ASSERT_TRUE(b.printer->tableAddCell("Tea"));
  ASSERT_TRUE(b.printer->tablePrint());
  ASSERT_TRUE(b.printer->flushCache());
  const Bytes all = b.sim->model().printData();
  const Bytes lineSpace = {0x1B, 0x33};
  std::vector<int> spacings;
  for (auto it = all.begin(); (it = std::search(it, all.end(), lineSpace.begin(), lineSpace.end())) != all.end();
       it += 2)
    if (it + 2 != all.end()) spacings.push_back(*(it + 2));
  ASSERT_GE(spacings.size(), 3u);
  EXPECT_EQ(std::vector<int>(spacings.end() - 3, spacings.end()), (std::vector<int>{30, 1, 30}));
  // A second table starts from the restored spacing as well.
  ASSERT_TRUE(b.printer->tableCreate());
  ASSERT_TRUE(b.printer->tableAddColumn(100));
  ASSERT_TRUE(b.printer->tableAddCell("Cake"));
  ASSERT_TRUE(b.printer->tablePrint());
  ASSERT_TRUE(b.printer->flushCache());
  const Bytes again = b.sim->model().printData();
  ASSERT_GE(again.size(), 3u);
  const auto last = std::find_end(again.begin(), again.end(), lineSpace.begin(), lineSpace.end());
  ASSERT_NE(last, again.end());
  EXPECT_EQ(*(last + 2), 30);
}

TEST(PrinterPage, TablesButNoPageModeOnAPrinterWithoutIt) {
  devices::PrinterTestBench b(devices::PrinterPersona::scanner());
  ASSERT_TRUE(b.connect());
  const size_t start = b.sim->model().printData().size();
  ASSERT_TRUE(b.printer->tableCreate());
  ASSERT_TRUE(b.printer->tableAddColumn(100));
  ASSERT_TRUE(b.printer->tableAddColumn(80, 0, ALIGN_RIGHT));
  ASSERT_TRUE(b.printer->tableAddCell("Tea"));
  ASSERT_TRUE(b.printer->tableAddCell("2.50"));
  ASSERT_TRUE(b.printer->tableAddCell("Cake"));  // the last row is completed on print
  ASSERT_TRUE(b.printer->tablePrint());
  ASSERT_TRUE(b.printer->flushCache());
  const Bytes all = b.sim->model().printData();
  const Bytes sent(all.begin() + long(start), all.end());
  const Bytes tableOpen = {0x13, 0x41, 0x13, 0x01, 0x4D, 0x13, 0x2B, 0x13, 0x43, 0x13, 0x4C, 0x00};
  EXPECT_NE(std::search(sent.begin(), sent.end(), tableOpen.begin(), tableOpen.end()), sent.end());
  b.sim->model().withRenderer([](devices::ReceiptRenderer& r) {
    const auto& l = r.lines();
    EXPECT_NE(std::find(l.begin(), l.end(), "Tea2.50"), l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "Cake"), l.end());
  });
  Error e;
  EXPECT_FALSE(b.printer->pageStart(&e));
  EXPECT_EQ(e.code, -7);
  EXPECT_EQ(e.text, "The conencted printer does not support page mode");
  EXPECT_FALSE(b.printer->getBlackMarkTreshold(nullptr, &e));
  EXPECT_EQ(e.text, "The conencted printer does not support blackmark");
}

}  // namespace
}  // namespace kestra
