// Nothing secret reaches the log: with a handler installed, key blocks sent to the encrypted
// head and the tracks of swiped cards never appear in any line, in any form.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "sdk/device/PellanSleeve.h"
#include "sdk/foundation/Emsr.h"
#include "testing/devices/emsr/SimulatedEmsrHead.h"
#include "testing/devices/sleeve/SleeveSecurity.h"
#include "testing/devices/sleeve/SleeveTestBench.h"

namespace kestra::testing {
namespace {
namespace logging_test {

using devices::SimulatedSleeve;

// Collects log lines from construction to destruction. The handler captures `this`, so the
// destructor has to remove it; it installs an empty handler and does not restore an earlier one,
// so two captures must not overlap. Tests declare it first, which makes it the last local to be
// destroyed and lets it outlive the API and the bench.
class LogCapture {
 public:
  LogCapture() {
    KXUNISDKGlobals::setLogHandler([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { KXUNISDKGlobals::setLogHandler({}); }
  // Returns a copy, so linesWith can search without holding the lock that the handler needs.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines holding `needle`, ignoring case (hex may be written either way).
  std::vector<std::string> linesWith(const std::string& needle) const {
    auto lower = [](std::string s) {
      // std::tolower is undefined for negative values other than EOF, and raw key bytes such as
      // 0xC4 are negative in a signed char, hence the unsigned parameter.
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      return s;
    };
    std::vector<std::string> hits;
    for (const auto& l : lines())
      if (lower(l).find(lower(needle)) != std::string::npos) hits.push_back(l);
    return hits;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A sleeve whose encrypted head is simulated.
class HeadSleeve final : public KXSleeveDriver {
 public:
  // A constant state, the same value that the test passes to connectionState, so no real link is
  // needed.
  int connstate() override { return 2; }
  // Hands each packet straight to the simulated head and returns its reply from the same call.
  int emsrCommand(const uint8_t* packet, int length, uint8_t* reply, int capacity) override {
    return sim::SimulatedEmsrHead::transport(&head, packet, length, reply, capacity, kEmsrTimeoutMs);
  }
  sim::SimulatedEmsrHead head;
};

// Hands out one sleeve, created with the factory, on every call, so the test and the API share the
// same object.
class HeadFactory final : public KXDriverFactory {
 public:
  std::shared_ptr<KXSleeveDriver> makeSleeve() override { return sleeve; }
  std::shared_ptr<HeadSleeve> sleeve = std::make_shared<HeadSleeve>();
};

// Eight bytes that occur only in the test's key blocks.
const Bytes kKeyCanary = {0xC4, 0x7A, 0x11, 0x3E, 0x9D, 0x52, 0xB8, 0x06};

// Repeats the eight bytes and cuts to size: 48 bytes hold them six times, 96 bytes twelve times.
// From four bytes up, a block contains the prefix that the test searches for.
Bytes keyBlock(size_t size) {
  Bytes b;
  while (b.size() < size) b.insert(b.end(), kKeyCanary.begin(), kKeyCanary.end());
  b.resize(size);
  return b;
}

// The results of the three key calls are not checked. What shows that something was sent is the
// "EMSR command" line; without it, the two searches for the key would also pass on an empty log.
TEST(KXDevicesLogging, KeyBlocksSentToTheHeadAreNeverLogged) {
  LogCapture log;
  auto factory = std::make_shared<HeadFactory>();
  auto api = KXDevices::create(factory);
  api->connectionState(2);

  emsrSetKeyOld(api.get(), 0x20, keyBlock(48), 7);
  // Two leading bytes and 96 key bytes, 98 in all; the same block serves both load calls.
  const Bytes load = [] {
    Bytes b = {0x23, 0x01};
    const Bytes k = keyBlock(96);
    b.insert(b.end(), k.begin(), k.end());
    return b;
  }();
  emsrLoadKey(api.get(), load.data(), int(load.size()));
  emsrLoadInitialKey(api.get(), load.data(), int(load.size()));

  // The commands did go through the device API (and were logged without their data).
  EXPECT_FALSE(log.linesWith("EMSR command").empty());
  // Four of the eight bytes are enough to look for, so a line that cuts the block short is still
  // caught. They are searched for as hex and then as raw bytes.
  const std::string hex = foundation::toHex(Bytes(kKeyCanary.begin(), kKeyCanary.begin() + 4));
  EXPECT_EQ(log.linesWith(hex), std::vector<std::string>{});
  EXPECT_EQ(log.linesWith(std::string(kKeyCanary.begin(), kKeyCanary.begin() + 4)), std::vector<std::string>{});
}

TEST(KXDevicesLogging, SwipedCardsNeverReachTheLog) {
  LogCapture log;
  devices::SleeveTestBench bench;
  auto api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
  auto events = std::make_shared<CallLog>();
  auto app = std::make_shared<RecordingDelegate>(events, "app", std::vector<std::string_view>{kxsel::magneticCardData});
  api->addDelegate(app);
  ASSERT_TRUE(bench.connect());

  struct Card {
    std::optional<std::string> t1, t2, t3;
  };
  // The second card has no first track, so the case of a missing track is logged too, and it alone
  // carries a third track.
  const Card cards[] = {
      {"%B5413330089099130^CANARY/CARDHOLDER^2512101123400001230?", "5413330089099130=25121011234000123?", {}},
      {{}, ";6011000990139424=2712?", "+7777731415926535897932384626?"},
  };
  for (const auto& c : cards) bench.sleeve->swipe(c.t1, c.t2, c.t3);
  // Waits until both swipes have reached the delegate; searching the log earlier could miss lines
  // written while a card is handled.
  ASSERT_TRUE(bench.runUntil([&] { return events->size() == 2; }));
  bench.sleeve->sendRawCard(foundation::bytesOf("5413330089099130"));
  ASSERT_TRUE(bench.runUntil([&] { return bench.delegate->log().count("magneticCardRawData:" +
                                                                        foundation::toHex(foundation::bytesOf(
                                                                            "5413330089099130"))) == 1; }));

  // The hex entry covers the first ten digits, 5413330089, as 35 34 31 33 33 33 30 30 38 39, so a
  // shortened hex dump is found as well.
  for (const char* secret : {"5413330089099130", "CANARY", "6011000990139424", "7777731415926535",
                             "35343133333330303839"})  // the number's text in hex
    EXPECT_EQ(log.linesWith(secret), std::vector<std::string>{}) << secret;
  // Guards against a pass that merely means nothing was logged.
  EXPECT_FALSE(log.lines().empty());
}


// Sends one card by three ways through the device API, then once more to the sleeve alone. The
// bench lives in an inner block, so the log is searched after its teardown and lines written then
// count too.
TEST(KXDevicesLogging, EncryptedEmulatedAndPlainCardsNeverReachTheLog) {
  LogCapture log;
  const std::string pan = "4999887766554433";
  const std::string t1 = "%B" + pan + "^CANARYNAME/SECRET^2512101000000000?";
  const std::string t2 = ";" + pan + "=25121010000000000000?";
  auto events = std::make_shared<CallLog>();
  {
    SimulatedSleeve::Options options;
    options.config.model = "XBCMEV";
    devices::SleeveTestBench bench(options);
    devices::SleeveSecurity security(*bench.sleeve);
    security.head.setVersions(2001, 301);  // a head that may send demonstration-key data
    security.head.setTracksRead(3);
    security.head.setMaskedData(std::string("\x00\x10\x00\x00", 4) + "4999********4433");
    security.setCard({t1, t2, "%B4999********4433^CANARYNAME/SECRET^", ";4999********4433="});
    ASSERT_TRUE(bench.connect());
    Bytes encrypted = {0x13};
    foundation::append(encrypted, devices::SleeveSecurity::demoEncrypted(t1, t2));
    {
      // Through the device API: the head's data (decrypted there), the emulated card read,
      // a plain swipe.
      auto api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
      auto app = std::make_shared<RecordingDelegate>(events, "app",
                                                     std::vector<std::string_view>{kxsel::magneticCardData_source});
      api->addDelegate(app);
      bench.sleeve->sendEvent(1, 0x05, encrypted);
      // Each step waits for its own event before the next begins, which fixes the order compared
      // below.
      ASSERT_TRUE(bench.runUntil([&] { return events->size() == 1; }));
      ASSERT_TRUE(bench.pellan->emv2SetCardEmulationMode(true, 2, 1));
      ASSERT_TRUE(bench.pellan->emv2StartTransactionWithFlags(0, std::nullopt));
      ASSERT_TRUE(bench.runUntil([&] { return events->size() == 2; }));
      bench.sleeve->swipe(t1, t2);
      ASSERT_TRUE(bench.runUntil([&] { return events->size() == 3; }));
      // The last field is the source: 1 for the emulated card's read, 0 for the head's data and
      // the plain swipe. The tracks must arrive complete, which proves that the card data really
      // passed through the code whose log is searched.
      EXPECT_EQ(events->lines(), (std::vector<std::string>{"app:magneticCardData+source:" + t1 + "|" + t2 + "|nil|0",
                                                           "app:magneticCardData+source:" + t1 + "|" + t2 + "|nil|1",
                                                           "app:magneticCardData+source:" + t1 + "|" + t2 + "|nil|0"}));
    }
    // The sleeve on its own decrypts the head's demonstration-key data.
    bench.delegate->clear();
    // The API object is gone by now, so the same encrypted bytes must come out as plain tracks at
    // the bench's own delegate.
    bench.sleeve->sendEvent(1, 0x05, encrypted);
    ASSERT_TRUE(bench.delegate->log().waitForLine("magneticCardData:" + t1 + "," + t2 + ",(null)"));
  }
  for (const std::string& secret : {pan, std::string("CANARYNAME"), foundation::toHex(foundation::bytesOf(pan)),
                                    foundation::toHex(foundation::bytesOf("CANARYNAME"))})
    EXPECT_EQ(log.linesWith(secret), std::vector<std::string>{}) << secret;
  // Shows that the emulated transaction did write to the log, so the searches above covered it.
  EXPECT_FALSE(log.linesWith("emv_event_transaction_finished").empty());
}

}  // namespace logging_test
}  // namespace
}  // namespace kestra::testing
