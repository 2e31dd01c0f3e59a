/*
 * Runs simulated devices against the host side set up by `AccessoryTestBench` and checks both
 * ends: what the device recorded, and what a `RecordingDriver` was asked, offered and consumed.
 * Most tests start with `connect`, which leaves channel 0 open, then set a fault knob and send.
 * Expected events are awaited with a limit, while the absence of an event is checked after a short
 * fixed wait. The last test puts the device in a process of its own.
 */
#include "testing/devices/base/SimulatedAccessory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/foundation/NotificationCenter.h"
#include "sdk/transport/GlobalQueue.h"
#include "testing/devices/base/AccessoryTestBench.h"
#include "testing/devices/base/EchoAccessory.h"
#include "testing/devices/base/RecordingDriver.h"
#include "testing/home/WaitRanOut.h"

// Handed to `posix_spawn`, so that the child process runs with this test's environment.
extern char** environ;

namespace devices {
namespace {

using foundation::Bytes;
using namespace std::chrono_literals;

// It has one protocol string, so every test here talks on channel 0.
const accessory::AccessoryIdentity kSleeve{
    "Pellan PX4", "Sabrel", "PX4", "S1", "2.63", "1.0", {"com.sabrel.pellan.pro.bar"}};

// Consuming all `n` bytes of each offer leaves nothing to be offered again, so the offers can be
// compared with single reads.
std::shared_ptr<RecordingDriver> takeEverything() {
  auto d = std::make_shared<RecordingDriver>("D", RecordingDriver::claimProtocol("com.sabrel.pellan.pro.bar"));
  d->consume = [](int, const uint8_t*, int n) { return n; };
  return d;
}

// Connects a device and waits for both ends. The second wait is needed because the device answers
// the session just before it lists the channel, so the host may report the connection first.
template <class Device = SimulatedAccessory>
std::pair<Device*, std::shared_ptr<kestra::EAStream>> connect(AccessoryTestBench& bench,
                                                              const std::shared_ptr<RecordingDriver>& d) {
  bench.manager->setDelegate(d);
  Device& dev = bench.attach<Device>(kSleeve);
  bench.manager->tryConnect();
  EXPECT_TRUE(d->waitFor([&] { return d->connectedCount == 1; }));
  EXPECT_TRUE(dev.waitForChannel(0));
  return {&dev, d->currentStream()};
}

TEST(SimulatedAccessoryTest, RecordsWhatTheHostSentAndAnswersUnlessSilent) {
  AccessoryTestBench bench;
  auto d = takeEverything();
  auto [dev, stream] = connect<EchoAccessory>(bench, d);
  ASSERT_TRUE(stream->write(0, foundation::bytesOf("ping")));
  ASSERT_TRUE(d->waitFor([&] { return d->consumed[0].size() == 4; }));
  EXPECT_EQ(foundation::textOf(dev->received(0)), "ping");
  EXPECT_EQ(dev->sessionsOpened(), 1);

  dev->setSilent(true);
  ASSERT_TRUE(stream->write(0, foundation::bytesOf("hush")));
  // The record still holds "ping", so 8 bytes means that the 4 of "hush" have arrived too.
  ASSERT_TRUE(dev->waitForReceived(0, 8));
  (void)d->waitFor([] { return false; }, 50ms);
  EXPECT_EQ(foundation::textOf(d->consumedOn(0)), "ping");  // no answer while silent
  EXPECT_EQ(foundation::textOf(dev->takeReceived(0)), "pinghush");
  EXPECT_TRUE(dev->received(0).empty());
}

TEST(SimulatedAccessoryTest, ReplyDelayFollowsTheClock) {
  // Declared before the bench, so that it is destroyed after it and the bench lives wholly under
  // the manual clock.
  foundation::ScopedManualClock clock;
  AccessoryTestBench bench;
  auto d = takeEverything();
  auto [dev, stream] = connect(bench, d);
  dev->setReplyDelay(5s);
  dev->send(0, Bytes{1, 2, 3});
  (void)d->waitFor([] { return false; }, 50ms);
  // At 4.9 s the 5 s timer is not yet due; the further 0.2 s below makes 5.1 s and releases the
  // send. The 50 ms waits are real time, in which a send released too early would show up.
  clock->advance(4900ms);
  (void)d->waitFor([] { return false; }, 50ms);
  EXPECT_TRUE(d->consumedOn(0).empty());
  clock->advance(200ms);
  ASSERT_TRUE(d->waitFor([&] { return d->consumed[0].size() == 3; }));
}

TEST(SimulatedAccessoryTest, SplitDeliveryAndGarbageShapeWhatTheHostReads) {
  AccessoryTestBench bench;
  auto d = takeEverything();
  auto [dev, stream] = connect(bench, d);
  const Bytes frame{0x00, 0x03, 0x41, 0x42, 0x43};

  // Five bytes are cut at 1, 2, 3 and 4, which makes five writes, each waiting for the host to
  // read the one before.
  dev->setSplitDelivery(true);
  dev->send(0, frame);
  ASSERT_TRUE(d->waitFor([&] { return d->consumed[0].size() == frame.size(); }));
  {
    auto lock = d->lock();
    ASSERT_EQ(d->offers.size(), frame.size());  // one read per byte
    for (size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(d->offers[i].second, Bytes{frame[i]});
  }
  dev->setSplitDelivery(false);

  {
    auto lock = d->lock();
    d->consumed.clear();
  }
  dev->injectGarbageBeforeNextSend(Bytes{0xFF, 0x13});
  dev->send(0, frame);
  dev->send(0, frame);  // the garbage comes once
  // 2 bytes of garbage and two frames of 5 make 12; garbage sent twice would make the comparison
  // below fail.
  ASSERT_TRUE(d->waitFor([&] { return d->consumed[0].size() == 2 + 2 * frame.size(); }));
  Bytes expected{0xFF, 0x13};
  expected.insert(expected.end(), frame.begin(), frame.end());
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(d->consumedOn(0), expected);
}

TEST(SimulatedAccessoryTest, DroppedLinkEndsTheSessionButKeepsTheAccessoryAttached) {
  AccessoryTestBench bench;
  auto d = takeEverything();
  auto [dev, stream] = connect(bench, d);
  dev->dropLinkAfter(2);
  // The 7 bytes are cut to the first 2, and all channels close once those are written, so the host
  // gets the length prefix without its body.
  dev->send(0, Bytes{0x00, 0x05, 1, 2, 3, 4, 5});
  ASSERT_TRUE(d->waitFor([&] { return d->disconnectedCount == 1; }));
  EXPECT_EQ(d->consumedOn(0), (Bytes{0x00, 0x05}));
  EXPECT_TRUE(dev->attached());
  // Only the connection was closed; the descriptor is still in the folder, so the registry keeps
  // listing the device.
  EXPECT_EQ(bench.registry->connectedAccessories().size(), 1u);
}

// The bench's attach is over once the registry has announced the device (the registry lists
// a device before its attach notification goes out): a driver told to connect right after it
// is asked about the device by its own search alone, never again by a late attach.
TEST(SimulatedAccessoryTest, AnAttachedDeviceIsAnnouncedBeforeTheTestGoesOn) {
  AccessoryTestBench bench;
  auto d = std::make_shared<RecordingDriver>("D", RecordingDriver::claimNothing());
  bench.manager->setDelegate(d);
  auto& center = foundation::NotificationCenter::defaultCenter();
  int heard = 0;  // main thread only
  const auto token = center.addObserver(&heard, accessory::kAccessoryDidConnectNotification,
                                        bench.registry.get(),
                                        [&](const foundation::Notification&) { ++heard; });
  bench.attach(kSleeve);
  // Checked with no wait in between: the notification must have gone out by the time `attach`
  // returns.
  EXPECT_EQ(heard, 1);
  bench.manager->tryConnect();
  ASSERT_TRUE(d->waitFor([&] { return !d->asked.empty(); }));
  // Waits until the search and the queued work are both over, so that a second question to the
  // driver would already be in `asked`.
  ASSERT_TRUE(bench.pumpUntil([&] {
    return !bench.manager->searchInProgress() && kestra::GlobalQueue::running() == 0;
  }));
  center.removeToken(token);
  EXPECT_EQ(heard, 1);
  EXPECT_TRUE(d->waitFor([&] { return d->asked == std::vector<std::string>{"Pellan PX4"}; }, 0ms));
}

// The accessory lives in another process, which attaches it while the SDK runs and
// detaches it when told to end.
TEST(SimulatedAccessoryTest, AccessoryOfAnotherProcessAppearsAndDisappears) {
  AccessoryTestBench bench;
  auto d = takeEverything();
  bench.manager->setDelegate(d);
  bench.manager->tryConnect();  // nothing attached yet
  // Lets the empty search finish first, so the later connection can only come from the device
  // appearing: nothing below calls `tryConnect` again.
  EXPECT_TRUE(bench.pumpUntil([&] { return !bench.manager->searchInProgress(); }));
  EXPECT_EQ(d->asked.size(), 0u);

  const std::string folder = bench.folder.string();
  std::vector<std::string> args = {KESTRA_ATTACH_DEVICE, "--folder", folder, "--name", "Pellan PX4",
                                   "--model", "PX4", "--protocol", "com.sabrel.pellan.pro.bar"};
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn; the
  // list ends with a null pointer, as `posix_spawn` requires.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  ASSERT_TRUE(d->waitFor([&] { return d->connectedCount == 1; }, testhome::waitLimit()));
  auto stream = d->currentStream();
  EXPECT_EQ(stream->deviceName(), "Pellan PX4");
  EXPECT_EQ(stream->deviceModel(), "PX4");
  ASSERT_TRUE(stream->write(0, foundation::bytesOf("hello")));
  // The 5 bytes come back from the other process, which shows that the link carries data both
  // ways.
  ASSERT_TRUE(d->waitFor([&] { return d->consumed[0].size() == 5; }));
  EXPECT_EQ(foundation::textOf(d->consumedOn(0)), "hello");

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A process killed by the signal itself would not count as exited, so this also checks that the
  // child handles SIGTERM and ends normally.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(d->waitFor([&] { return d->disconnectedCount == 1; }));
  EXPECT_TRUE(d->disconnectedOnMain);
  // The registry and the manager are checked apart from the driver's callback, as they may settle
  // after it.
  EXPECT_TRUE(bench.pumpUntil([&] {
    return bench.registry->connectedAccessories().empty() && !bench.manager->connected();
  }));
}

}  // namespace
}  // namespace devices
