// The sleeve's own firmware update against the simulated sleeve's boot loader.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/foundation/IdleTimer.h"
#include "testing/devices/base/JoiningThread.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/sleeve/PellanFrame.h"
#include "sdk/transport/KXUNISDKCommRunLoop.h"
#include "testing/sdk/sleeve/PellanModulesFixture.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/home/WaitRanOut.h"

namespace kestra {
namespace {
namespace pellan_firmware_test {

using devices::SleeveModules;
using foundation::Bytes;
using testing::PumpedSleeve;
using testing::sleeveWith;

// A firmware image of `size` bytes: 0xFF everywhere but the header and `payload` at 0.
Bytes firmwareImage(size_t size, const char* model = "XBCM", const char* name = "Pellan Pro",
                    uint8_t major = 2, uint8_t minor = 70, Bytes payload = {}) {
  Bytes b(size, 0xFF);
  auto put = [&](size_t at, const char* text) {
    std::fill(b.begin() + long(at), b.begin() + long(at + 16), 0);
    std::memcpy(b.data() + at, text, strlen(text));
  };
  put(0x100, "SABREL");
  put(0x110, model);
  put(0x120, name);
  b[0x130] = 0;
  b[0x131] = major;
  b[0x132] = minor;
  b[0x133] = 1;
  std::copy(payload.begin(), payload.end(), b.begin());
  return b;
}

struct Progress : PellanDelegate {
  Progress() { implements({sel::firmwareUpdateProgress}); }
  void firmwareUpdateProgress(int phase, int percent) override {
    std::lock_guard lock(mutex);
    seen.emplace_back(phase, percent);
    if (during) during(phase);
  }
  std::vector<std::pair<int, int>> calls() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::function<void(int phase)> during;
  std::recursive_mutex mutex;
  std::vector<std::pair<int, int>> seen;
};

// An image of `size` bytes with no page of only 0xFF, so that every page is written.
Bytes fullImage(size_t size, uint8_t minor) {
  Bytes b = firmwareImage(size, "XBCM", "Pellan Pro", 2, minor);
  for (size_t i = 0; i < 0x100; ++i) b[i] = uint8_t(i * 3 + 1);
  for (size_t i = 0x134; i < b.size(); ++i) b[i] = uint8_t(i * 7 + 1);
  return b;
}

bool reconnectedAs(PumpedSleeve& s, int fwVer) {
  return s.bench.runUntil([&] { return s.bench.pellan->connstate() == 2 && s.bench.pellan->getFWVER() == fwVer; });
}

TEST(PellanFirmwareUpdate, PagesOfOnlyFFAreSkippedAndTheSleeveRestartsAsTheNewFirmware) {
  PumpedSleeve s(sleeveWith(std::nullopt, "XBCM", "2.63"));
  ASSERT_TRUE(s.connected);
  auto& p = *s.bench.pellan;
  auto progress = std::make_shared<Progress>();
  p.addDelegate(progress);
  const Bytes image = firmwareImage(1000);
  s.forget();
  Error e;
  ASSERT_TRUE(p.updateFirmwareData(image, &e)) << e.text;
  // F0, F1, the one page that holds the header (128-byte pages on two channels), F3.
  EXPECT_EQ(s.codes(), (std::vector<uint8_t>{0xF0, 0xF1, 0xF2, 0xF3}));
  const auto pages = s.sent(0xF2);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Bytes(pages[0].begin(), pages[0].begin() + 4), (Bytes{0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(pages[0].size(), 4u + 128);
  EXPECT_EQ(progress->calls(), (std::vector<std::pair<int, int>>{
                                   {0, 0}, {1, 0}, {2, 0}, {2, 12}, {2, 25}, {2, 38}, {2, 51}, {2, 64},
                                   {2, 76}, {2, 89}, {3, 100}}));
  ASSERT_TRUE(reconnectedAs(s, 2070));
  EXPECT_EQ(p.firmwareRevision(), "2.70.0");
  Bytes flash = s.modules([](SleeveModules& m) { return m.flash; });
  flash.resize(image.size(), 0xFF);
  EXPECT_EQ(flash, image);
}

// The host frames of `code` that the sleeve received on channel 0.
size_t framesSent(devices::SleeveTestBench& bench, uint8_t code) {
  return bench.sleeve->withProtocol([&](devices::SleeveProtocol& sp) {
    return size_t(std::count_if(sp.hostFrames().begin(), sp.hostFrames().end(),
                                [&](const auto& f) { return f.code == code; }));
  });
}

// A transfer of 64 pages; before the 20th page the sleeve sends a late repeat of the 19th
// page's answer, refusing it, then two scans. The refusal is never taken for the 20th page's
// answer (one attempt, every page written), the scans reach the delegates on the main queue
// in order, and the sleeve comes back with the new firmware.
void transferWithEventsAndALateReplyBetweenPages(devices::SleeveTestBench& bench,
                                                 const std::function<void()>& afterTransfer = {}) {
  auto& p = *bench.pellan;
  auto progress = std::make_shared<Progress>();
  p.addDelegate(progress);
  devices::LogCapture log;
  const Bytes image = fullImage(8192, 70);  // 64 pages of 128 bytes
  int pages = 0;
  progress->during = [&](int phase) {
    if (phase != 2 || ++pages != 20) return;
    const uint8_t lastId = bench.sleeve->withProtocol(
        [](devices::SleeveProtocol& sp) { return sp.hostFrames().back().messageId; });
    const uint8_t refused[2] = {1, 0};
    Bytes stray;
    pellan::appendFrame(stray, 0xF2, pellan::kDirectionToHost, lastId, refused, sizeof refused);
    bench.sleeve->send(0, stray);
    bench.sleeve->sendBarcode("FIRST");
    bench.sleeve->sendBarcode("SECOND");
  };
  bench.sleeve->withProtocol([](devices::SleeveProtocol& sp) { sp.clearHostFrames(); });
  Error e;
  ASSERT_TRUE(p.updateFirmwareData(image, &e)) << e.text;
  if (afterTransfer) afterTransfer();
  EXPECT_EQ(framesSent(bench, 0xF1), 1u);
  EXPECT_EQ(framesSent(bench, 0xF2), 64u);
  EXPECT_EQ(log.countContaining("PN:Stray reply dropped: command=f2"), 1u);
  auto scans = [&] {
    std::vector<std::string> out;
    for (const auto& c : bench.delegate->calls())
      if (c.rfind("kxdev_barcodeData:", 0) == 0) out.push_back(c);
    return out;
  };
  ASSERT_TRUE(bench.runUntil([&] { return scans().size() == 2; }));
  auto scan = [](const char* text) {
    return "kxdev_barcodeData:" + foundation::toHex(foundation::bytesOf(std::string("T") + text));
  };
  EXPECT_EQ(scans(), (std::vector<std::string>{scan("FIRST"), scan("SECOND")}));
  EXPECT_TRUE(bench.delegate->allOnMainThread());
  ASSERT_TRUE(bench.runUntil([&] { return p.connstate() == 2 && p.getFWVER() == 2070; }));
  Bytes flash = bench.sleeve->withProtocol([](devices::SleeveProtocol& sp) { return sp.passThrough.flash; });
  EXPECT_EQ(flash, image);
}

// Under the manual clock every reply comes through the common run-loop thread.
TEST(PellanFirmwareUpdate, EveryPageIsAnsweredAndWhatComesBetweenPagesIsHandledAsEver) {
  PumpedSleeve s(sleeveWith(std::nullopt, "XBCM", "2.63"));
  ASSERT_TRUE(s.connected);
  transferWithEventsAndALateReplyBetweenPages(s.bench);
}

// Holds a common run-loop thread in a block until the holder goes, so that nothing the
// sleeve sends is read there meanwhile.
class HeldCommRunLoop {
 public:
  explicit HeldCommRunLoop(KXUNISDKCommRunLoop& comm) {
    comm.runLoop()->perform([this] {
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  ~HeldCommRunLoop() { release(); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// As the application runs it, on the real clock: the thread that sends the commands reads
// the sleeve's answers itself, from the boot loader's entry to the last page, while the
// common run-loop thread is held and reads nothing. What the sleeve sends between pages (a
// late answer, events) still goes through the reply checks and reaches the delegates.
TEST(PellanFirmwareUpdate, OnTheRealClockTheUpdatingThreadReadsEveryAnswerItself) {
  devices::SleeveTestBench bench(sleeveWith(std::nullopt, "XBCM", "2.63"));
  ASSERT_TRUE(bench.connect());
  ASSERT_FALSE(foundation::Clock::current().isManual());
  ASSERT_TRUE(bench.commRunLoop->threadActive());
  std::optional<HeldCommRunLoop> held(std::in_place, *bench.commRunLoop);
  transferWithEventsAndALateReplyBetweenPages(bench, [&] { held.reset(); });
}

// On the real clock, with the updating thread reading the link itself: a sleeve that goes off
// while a page awaits its answer ends that attempt, and the update, with nothing left to
// talk to, fails as a whole; the reading goes back to the run-loop thread.
TEST(PellanFirmwareUpdate, OnTheRealClockASleeveLostMidTransferFailsTheUpdate) {
  devices::SleeveTestBench bench(sleeveWith(std::nullopt, "XBCM", "2.63"));
  ASSERT_TRUE(bench.connect());
  ASSERT_FALSE(foundation::Clock::current().isManual());
  auto& p = *bench.pellan;
  auto progress = std::make_shared<Progress>();
  p.addDelegate(progress);
  bench.sleeve->withProtocol([](devices::SleeveProtocol& sp) { sp.passThrough.powerLossAfterPages = 5; });
  std::atomic<bool> done{false};
  Error e;
  bool updated = true;
  devices::JoiningThread update([&] {
    updated = p.updateFirmwareData(fullImage(8192, 70), &e);
    done = true;
  });
  ASSERT_TRUE(bench.runUntil([&] { return done.load(); }, testhome::waitLimit()));
  update.join();
  EXPECT_FALSE(updated);
  EXPECT_EQ(e.text, "Firmware update failed");
  EXPECT_EQ(bench.sleeve->withProtocol([](devices::SleeveProtocol& sp) { return sp.passThrough.pagesWritten; }),
            5);
  // Every attempt began; the later ones found no sleeve.
  const auto calls = progress->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), std::make_pair(0, 0)), 3);
}

// The clock stands still but for the pause before the first attempt: only the sleeve's loss
// can end the wait of the page it leaves unanswered.
TEST(PellanFirmwareUpdate, ASleeveLostWhileAPageAwaitsItsAnswerEndsTheWaitAtOnce) {
  devices::SleeveTestBench bench(sleeveWith(std::nullopt, "XBCM", "2.63"));
  ASSERT_TRUE(bench.connect());
  foundation::ScopedManualClock clock;
  auto& p = *bench.pellan;
  auto progress = std::make_shared<Progress>();
  p.addDelegate(progress);
  bench.sleeve->withProtocol(
      [](devices::SleeveProtocol& sp) { sp.passThrough.powerLossAfterPages = 5; });
  auto attempts = [&] {
    const auto calls = progress->calls();
    return std::count(calls.begin(), calls.end(), std::make_pair(0, 0));
  };
  auto began = [&] {
    const auto calls = progress->calls();
    return std::count(calls.begin(), calls.end(), std::make_pair(1, 0)) > 0;
  };
  std::atomic<bool> done{false};
  Error e;
  devices::JoiningThread update(
      [&] {
        EXPECT_FALSE(p.updateFirmwareData(fullImage(8192, 70), &e));
        done = true;
      },
      [&] { clock->advance(std::chrono::minutes(1)); });
  ASSERT_TRUE(bench.advanceUntil(*clock, began));
  // The fifth page is never answered: its wait ends with the link, and a second attempt
  // begins, with the clock where it was.
  ASSERT_TRUE(bench.runUntil([&] { return attempts() == 2; }));
  EXPECT_EQ(bench.sleeve->withProtocol(
                [](devices::SleeveProtocol& sp) { return sp.passThrough.pagesWritten; }),
            5);
  // The later attempts find no sleeve.
  ASSERT_TRUE(bench.advanceUntil(*clock, [&] { return done.load(); }));
  update.join();
  EXPECT_EQ(e.text, "Firmware update failed");
}

TEST(PellanFirmwareUpdate, OnlyForcedCommandsPassWhileItRunsAndTheIdleTimerIsHeld) {
  PumpedSleeve s(sleeveWith(std::nullopt, "XBCM", "2.63"));
  ASSERT_TRUE(s.connected);
  auto& p = *s.bench.pellan;
  auto progress = std::make_shared<Progress>();
  p.addDelegate(progress);
  foundation::IdleTimer::setDisabled(false);
  Error ordinary;
  bool forcedSent = false, held = false;
  progress->during = [&](int phase) {
    if (phase != 1) return;
    held = foundation::IdleTimer::disabled();
    p.barcodeStartScan(&ordinary);
    s.forget();
    p._barcodeEngineRead(nullptr);  // forced: reaches the sleeve (whose boot loader refuses it)
    forcedSent = s.sent(22).size() == 1;
  };
  ASSERT_TRUE(p.updateFirmwareData(firmwareImage(600)));
  EXPECT_TRUE(held);
  EXPECT_FALSE(foundation::IdleTimer::disabled());
  EXPECT_EQ(ordinary.code, -20);
  EXPECT_EQ(ordinary.text, "Firmware update is in progress, command rejected");
  EXPECT_TRUE(forcedSent);
}

TEST(PellanFirmwareUpdate, AFileForAnotherSleeveOrNoFileAtAllSendsNothing) {
  PumpedSleeve s(sleeveWith(std::nullopt, "XBCM", "2.63"));
  ASSERT_TRUE(s.connected);
  auto& p = *s.bench.pellan;
  struct Case {
    const char* name;
    Bytes file;
    bool validate;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"another model", firmwareImage(600, "CBCM"), true, -9,
       "Invalid device model in the firmware file, expected XBCM, got CBCM"},
      {"another name", firmwareImage(600, "XBCM", "Pellan Max"), true, -9,
       "Invalid device name in the firmware file, expected Pellan Pro, got Pellan Max"},
      {"short", Bytes(511, 0x00), false, -21, "Data is nil or invalid"},
      {"not a sleeve file", Bytes(4096, 0x00), false, -21, "Data is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.forget();
    Error e;
    EXPECT_FALSE(p.updateFirmwareData(c.file, c.validate, &e));
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.text, c.text);
    EXPECT_TRUE(s.codes().empty());
  }
  // Unvalidated, a file for another model is sent.
  EXPECT_FALSE(p.getFirmwareFileInformation(Bytes(100)));
  auto info = p.getFirmwareFileInformation(firmwareImage(600, "CBCM"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->deviceModel, "CBCM");
  ASSERT_TRUE(p.updateFirmwareData(firmwareImage(600, "CBCM", "Pellan Pro", 2, 71), false));
  ASSERT_TRUE(reconnectedAs(s, 2071));
}

TEST(PellanFirmwareUpdate, AfterThreeFailedAttemptsTheSleeveWaitsInItsBootLoaderForTheNextUpdate) {
  PumpedSleeve s(sleeveWith(std::nullopt, "XBCM", "2.63"));
  ASSERT_TRUE(s.connected);
  auto& p = *s.bench.pellan;
  auto progress = std::make_shared<Progress>();
  p.addDelegate(progress);
  const Bytes image = firmwareImage(1500, "XBCM", "Pellan Pro", 2, 70, Bytes(200, 0x5A));
  s.modules([](SleeveModules& m) { m.refusePages = 1 << 30; });
  s.forget();
  Error e;
  EXPECT_FALSE(p.updateFirmwareData(image, &e));
  EXPECT_EQ(e.code, -20);
  EXPECT_EQ(e.text, "Firmware update failed");
  EXPECT_EQ(s.sent(0xF1).size(), 3u);
  EXPECT_EQ(s.sent(0xF2).size(), 3u);  // each attempt ends at its first refused page
  EXPECT_EQ(s.sent(0xF3).size(), 1u);
  EXPECT_EQ(progress->calls().back(), std::make_pair(3, 100));

  // The sleeve restarted into its boot loader: one updater channel, identified by command.
  ASSERT_TRUE(s.bench.runUntil([&] {
    return p.connstate() == 2 && p.firmwareRevision() == "0.00.0";
  }));
  s.modules([](SleeveModules& m) { m.refusePages = 0; });
  s.forget();
  ASSERT_TRUE(p.updateFirmwareData(image, &e)) << e.text;
  for (const auto& page : s.sent(0xF2)) EXPECT_LE(page.size(), 4u + 256);
  EXPECT_EQ(s.sent(0xF2).size(), 2u);  // the payload's page and the header's
  ASSERT_TRUE(reconnectedAs(s, 2070));
  Bytes flash = s.modules([](SleeveModules& m) { return m.flash; });
  flash.resize(image.size(), 0xFF);
  EXPECT_EQ(flash, image);
}

TEST(PellanFirmwareUpdate, APowerLossMidWayLeavesTheBootLoaderFromWhichTheNextUpdateSucceeds) {
  PumpedSleeve s(sleeveWith(std::nullopt, "XBCM", "2.63"));
  ASSERT_TRUE(s.connected);
  auto& p = *s.bench.pellan;
  const Bytes image = firmwareImage(1500, "XBCM", "Pellan Pro", 2, 72, Bytes(200, 0x5A));
  s.modules([](SleeveModules& m) { m.powerLossAfterPages = 1; });
  // The update runs off the main thread, as an application runs it, so that the link's
  // loss is seen while it goes on.
  std::atomic<bool> done{false};
  Error e;
  {
    devices::JoiningThread update([&] {
      EXPECT_FALSE(p.updateFirmwareData(image, &e));
      done = true;
    });
    ASSERT_TRUE(s.bench.runUntil([&] { return done.load(); }));
  }
  EXPECT_EQ(e.text, "Firmware update failed");
  ASSERT_TRUE(s.bench.runUntil([&] { return p.connstate() != 2; }));

  // Power back: the half-written sleeve comes up in its boot loader.
  s.bench.sleeve->restart(std::string());
  ASSERT_TRUE(s.bench.runUntil([&] { return p.connstate() == 2 && p.firmwareRevision() == "0.00.0"; }));
  ASSERT_TRUE(p.updateFirmwareData(image, &e)) << e.text;
  ASSERT_TRUE(reconnectedAs(s, 2072));
  Bytes flash = s.modules([](SleeveModules& m) { return m.flash; });
  flash.resize(image.size(), 0xFF);
  EXPECT_EQ(flash, image);
}

}  // namespace pellan_firmware_test
}  // namespace
}  // namespace kestra
