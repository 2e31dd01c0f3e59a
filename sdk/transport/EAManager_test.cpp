/*
 * Drives a real manager against simulated accessories and recording drivers, and checks which
 * driver gets which stream, when it is told, and what is left behind afterwards. A test builds its
 * own bench, registers drivers, attaches devices and then starts a search, either through the main
 * queue or by calling `findAccessory` directly. Searches and driver callbacks run on other threads
 * while main-queue work advances when the test pumps it, so outcomes are awaited through `waitFor`
 * or `pumpUntil` before they are compared. Tests that depend on timeouts or delays install a
 * manual clock before the bench and advance it themselves. A claim that something did not happen
 * is checked after the queue or the search has been drained.
 */
#include "sdk/transport/EAManager.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/devices/base/AccessoryTestBench.h"
#include "testing/devices/base/EchoAccessory.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/devices/base/RecordingDriver.h"

namespace kestra {
namespace {

using devices::AccessoryTestBench;
using devices::RecordingDriver;
using namespace std::chrono_literals;

// The order of the protocol strings matters to the callers: "bar" is the device's own channel 0
// and "msr" its channel 1. The other fields are name, manufacturer, model, serial number, firmware
// and hardware revision, as the log test spells them out.
accessory::AccessoryIdentity sleeveIdentity(const std::string& name = "Pellan PX4") {
  return {name, "Sabrel", "PX4", "SN0001", "2.63", "1.0",
          {"com.sabrel.pellan.pro.bar", "com.sabrel.pellan.pro.msr"}};
}

// Runs the main queue until what was queued on it so far has run (a search that it starts
// included), then until no search runs.
void settle(AccessoryTestBench& bench) {
  // Two waits are needed: right after `tryConnect` the search may still be queued, so
  // `searchInProgress` alone could read false before anything has begun. The marker is queued
  // behind that request and so runs after it. A failed ASSERT here leaves only this helper, not
  // the test that called it.
  bool drained = false;
  foundation::MainQueue::post([&] { drained = true; });
  ASSERT_TRUE(bench.pumpUntil([&] { return drained; }));
  ASSERT_TRUE(bench.pumpUntil([&] { return !bench.manager->searchInProgress(); }));
}

// Runs the main queue until every timer due by the clock's present time has fired.
void fireDueTimers(AccessoryTestBench& bench) {
  // A timer of zero delay serves as the marker: it is due at the clock's present time, so once it
  // has fired the earlier timers that were due have had their turn. Under a manual clock this
  // moves no time forward.
  bool fired = false;
  foundation::MainQueue::postAfter(foundation::Duration::zero(), [&] { fired = true; });
  ASSERT_TRUE(bench.pumpUntil([&] { return fired; }));
}

TEST(EAManagerTest, DriversAreAskedInRegistrationOrderAndTheFirstClaimWins) {
  devices::LogCapture log;
  AccessoryTestBench bench;
  // The three drivers write to one shared list, since their own `asked` lists could not show the
  // order between them.
  std::vector<std::string> askLog;
  auto a = std::make_shared<RecordingDriver>("A", RecordingDriver::claimNothing(), &askLog);
  auto b = std::make_shared<RecordingDriver>(
      "B", RecordingDriver::claimProtocol("com.sabrel.pellan.pro.bar"), &askLog);
  auto c = std::make_shared<RecordingDriver>(
      "C", RecordingDriver::claimProtocol("com.sabrel.pellan.pro.bar"), &askLog);
  for (auto& d : {a, b, c}) bench.manager->setDelegate(d);
  bench.manager->setDelegate(a);  // registering twice changes nothing
  bench.attach(sleeveIdentity());

  bench.manager->tryConnect();
  ASSERT_TRUE(b->waitFor([&] { return b->connectedCount == 1; }));
  // The driver is told of its stream while the search is still running, so the end of the search
  // is awaited separately before the logs are compared.
  EXPECT_TRUE(bench.pumpUntil([&] { return !bench.manager->searchInProgress(); }));

  // A returns nullopt and B claims, which ends the asking. C would have made the same claim but is
  // never consulted, and the second registration of A adds no second "A".
  EXPECT_EQ(askLog, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(c->asked.size(), 0u);
  // Each driver asked is logged with what it kept: A, which passed, with nothing.
  std::vector<std::string> asked;
  // The prefix is matched letter for letter as the manager writes it, so changing its spelling
  // there breaks this filter.
  for (const auto& line : log.lines())
    if (line.rfind("Delegage ", 0) == 0) asked.push_back(line);
  ASSERT_EQ(asked.size(), 2u) << ::testing::PrintToString(asked);
  EXPECT_EQ(asked[0].rfind("Delegage " + KXUNISDKGlobals::describe(a.get()) + ", protocols: (", 0), 0u);
  EXPECT_TRUE(asked[0].ends_with(", nChannels: ()")) << asked[0];
  EXPECT_EQ(asked[1].rfind("Delegage " + KXUNISDKGlobals::describe(b.get()) + ", protocols: ", 0), 0u);
  EXPECT_TRUE(asked[1].ends_with(", nChannels: (com.sabrel.pellan.pro.bar)")) << asked[1];
  ASSERT_EQ(bench.manager->devices().size(), 1u);
  auto stream = bench.manager->devices()[0];
  EXPECT_EQ(stream->delegate(), b);
  EXPECT_EQ(stream->deviceName(), "Pellan PX4");
  EXPECT_EQ(stream->deviceModel(), "PX4");
  EXPECT_EQ(stream->serialNumber(), "SN0001");
  EXPECT_EQ(stream->firmwareRevision(), "2.63");
  EXPECT_TRUE(bench.manager->connected());
  EXPECT_EQ(bench.manager->delegate(), a);

  // An accessory already served is not claimed again.
  bench.manager->tryConnect();
  // Nothing signals a search that finds no work, so the queue is drained instead. An unchanged
  // `askLog` shows that a served accessory is skipped before any driver is asked, not merely
  // refused afterwards.
  settle(bench);
  EXPECT_EQ(b->connectedCount, 1);
  EXPECT_EQ(askLog.size(), 2u);
}

TEST(EAManagerTest, ClaimWhoseSessionsFailIsNotPassedOnAndIsRetriedByTheNextSearch) {
  struct Case {
    const char* name;
    bool refuse;  // the device closes new sessions; otherwise it never answers them
  };
  for (const Case& k : {Case{"refused sessions", true}, Case{"sessions that never open", false}}) {
    SCOPED_TRACE(k.name);
    // Sessions that never answer end by a timeout, which must pass on this clock. It is installed
    // before the bench so that what the bench starts already runs on it, and the case needs no
    // real waiting.
    foundation::ScopedManualClock clock;
    AccessoryTestBench bench;
    auto b = std::make_shared<RecordingDriver>(
        "B", RecordingDriver::claimProtocol("com.sabrel.pellan.pro.bar"));
    auto c = std::make_shared<RecordingDriver>(
        "C", RecordingDriver::claimProtocol("com.sabrel.pellan.pro.bar"));
    bench.manager->setDelegate(b);
    bench.manager->setDelegate(c);
    auto& device = bench.attach(sleeveIdentity());
    if (k.refuse)
      device.setRefuseSessions(true);
    else
      device.setHoldSessions(true);

    bench.manager->tryConnect();
    // The start of the search has to be seen first. Otherwise the next wait could succeed at once,
    // on a search that has not begun, and the counts below would be read too early.
    ASSERT_TRUE(bench.pumpUntil([&] { return bench.manager->searchInProgress(); }));
    ASSERT_TRUE(AccessoryTestBench::advanceUntil(
        *clock, [&] { return !bench.manager->searchInProgress(); }));
    EXPECT_EQ(b->connectedCount, 0);
    // Asked once per search: the attach notice may have started one of its own, which the
    // request of `tryConnect` then runs once more.
    EXPECT_GE(b->asked.size(), 1u);
    EXPECT_LE(b->asked.size(), 2u);
    // C wants the same protocol and would be asked if a failed claim fell through to the next
    // driver, so its empty list proves that the claim stays with B.
    EXPECT_TRUE(c->asked.empty());
    EXPECT_FALSE(bench.manager->connected());
    EXPECT_EQ(bench.comm->requestCounter(), 0);  // the failed stream did not stay registered

    // Both switches are cleared whichever case set one, so the next search meets a device that
    // opens its sessions normally.
    device.setRefuseSessions(false);
    device.setHoldSessions(false);
    bench.manager->tryConnect();
    ASSERT_TRUE(b->waitFor([&] { return b->connectedCount == 1; }));
    EXPECT_TRUE(c->asked.empty());
  }
}

TEST(EAManagerTest, ClaimedStringsTheAccessoryDoesNotOfferAreDropped) {
  AccessoryTestBench bench;
  auto d = std::make_shared<RecordingDriver>(
      "D", [](const std::string&, const std::vector<std::string>&) {
        // The claim mixes an unknown string with the two real ones in reverse order. Dropping the
        // first leaves "msr" at position 0 and "bar" at position 1, so the stream's numbering
        // differs from the device's, where "bar" is 0 and "msr" is 1.
        return std::optional<std::vector<std::string>>(std::vector<std::string>{
            "com.other.unknown", "com.sabrel.pellan.pro.msr", "com.sabrel.pellan.pro.bar"});
      });
  bench.manager->setDelegate(d);
  auto& device = bench.attach(sleeveIdentity());
  bench.manager->tryConnect();
  ASSERT_TRUE(d->waitFor([&] { return d->connectedCount == 1; }));
  auto stream = d->currentStream();
  EXPECT_EQ(stream->channelCount(), 2);
  // Channel 0 is the first kept string, the device's second protocol.
  ASSERT_TRUE(stream->write(0, foundation::bytesOf("msr")));
  ASSERT_TRUE(stream->write(1, foundation::bytesOf("bar")));
  // The indexes are crossed on purpose: what was written to stream channel 0 arrives on device
  // channel 1, and the other way round. Three bytes are awaited because each text is three
  // characters long.
  ASSERT_TRUE(device.waitForReceived(1, 3));
  ASSERT_TRUE(device.waitForReceived(0, 3));
  EXPECT_EQ(foundation::textOf(device.received(1)), "msr");
  EXPECT_EQ(foundation::textOf(device.received(0)), "bar");
}

TEST(EAManagerTest, EmptyClaimTakesTheAccessoryButOpensNothing) {
  foundation::ScopedManualClock clock;
  AccessoryTestBench bench;
  auto d = std::make_shared<RecordingDriver>(
      "D", [](const std::string&, const std::vector<std::string>&) {
        // An optional that holds an empty list is a claim; only nullopt passes. The two must not
        // be merged, or E below would be asked.
        return std::optional<std::vector<std::string>>(std::vector<std::string>{});
      });
  auto e = std::make_shared<RecordingDriver>(
      "E", RecordingDriver::claimProtocol("com.sabrel.pellan.pro.bar"));
  bench.manager->setDelegate(d);
  bench.manager->setDelegate(e);
  bench.attach(sleeveIdentity());
  bench.manager->tryConnect();
  ASSERT_TRUE(bench.pumpUntil([&] { return bench.manager->searchInProgress(); }));
  // The clock is advanced while waiting, so a search that is held up by a delay on this clock can
  // still come to its end.
  ASSERT_TRUE(AccessoryTestBench::advanceUntil(
      *clock, [&] { return !bench.manager->searchInProgress(); }));
  EXPECT_EQ(d->connectedCount, 0);
  EXPECT_TRUE(e->asked.empty());
}

// A device that speaks first: a frame on each channel as soon as the host opens it.
class SpeaksFirstAccessory final : public devices::SimulatedAccessory {
 public:
  using SimulatedAccessory::SimulatedAccessory;
  // Detaching belongs in this destructor, not just in the base class: once the base destructor
  // runs, a virtual call no longer reaches the `onChannelOpened` defined here.
  ~SpeaksFirstAccessory() override { detach(); }
  // The last byte is the channel number, so the two greetings differ and a mix-up of channels
  // shows. Channel 1 sends 00 02 47 01, four bytes, which is the size the tests wait for.
  static foundation::Bytes greeting(int channel) { return {0x00, 0x02, 0x47, uint8_t(channel)}; }

 protected:
  void onChannelOpened(int channel) override { send(channel, greeting(channel)); }
};

// The stream reads from the moment its sessions open, before the manager hands it to the
// driver that claimed it: the driver still hears what the device said then, without the
// device saying anything more.
TEST(EAManagerTest, WhatAnAccessorySaysAsItsChannelsOpenReachesTheDriverThatClaimedIt) {
  AccessoryTestBench bench;
  auto d = std::make_shared<RecordingDriver>(
      "D", [](const std::string&, const std::vector<std::string>& offered) {
        return std::optional<std::vector<std::string>>(offered);
      });
  bench.manager->setDelegate(d);
  bench.attach<SpeaksFirstAccessory>(sleeveIdentity());
  bench.manager->tryConnect();
  // The stream's announcement and its bytes come on different threads, so all three conditions are
  // awaited together. The device speaks once per channel opening, so bytes lost before the driver
  // took over would never arrive and the wait would fail.
  ASSERT_TRUE(d->waitFor([&] {
    return d->connectedCount == 1 && d->consumed[0].size() == 4 && d->consumed[1].size() == 4;
  })) << "the greeting never reached the driver";
  EXPECT_EQ(d->consumedOn(0), SpeaksFirstAccessory::greeting(0));
  EXPECT_EQ(d->consumedOn(1), SpeaksFirstAccessory::greeting(1));
}

// Drivers that throw (a standard exception, an int): one that throws when asked passes, the
// next is asked; one that throws as it is told of its stream keeps the stream, hears what the
// accessory says and is told of its end.
TEST(EAManagerTest, ADriverThatThrowsPassesOrKeepsItsStream) {
  // The two raises cover different handlers: `std::runtime_error` is caught as a `std::exception`,
  // while a thrown int is caught only by a handler for int or by a catch-all.
  const std::function<void()> raises[] = {[] { throw std::runtime_error("driver"); }, [] { throw 42; }};
  for (const auto& raise : raises) {
    AccessoryTestBench bench;
    auto a = std::make_shared<RecordingDriver>(
        "A", [&](const std::string&, const std::vector<std::string>&) -> std::optional<std::vector<std::string>> {
          raise();
          return std::nullopt;
        });
    auto b = std::make_shared<RecordingDriver>(
        "B", [](const std::string&, const std::vector<std::string>& offered) {
          return std::optional<std::vector<std::string>>(offered);
        });
    // This hook runs as B is told of its stream, so B throws after its channels are open. A throws
    // earlier, when asked.
    b->whileConnecting = [&](const std::shared_ptr<EAStream>&) { raise(); };
    bench.manager->setDelegate(a);
    bench.manager->setDelegate(b);
    auto& device = bench.attach<SpeaksFirstAccessory>(sleeveIdentity());
    bench.manager->tryConnect();
    ASSERT_TRUE(b->waitFor([&] { return b->consumed[0].size() == 4 && b->consumed[1].size() == 4; }))
        << "the greeting never reached the driver that threw as it was told of its stream";
    // One entry is enough even if a search runs again: after B's claim the accessory is served, so
    // A is not asked about it a second time.
    EXPECT_EQ(a->asked.size(), 1u);
    EXPECT_TRUE(bench.pumpUntil([&] { return !bench.manager->searchInProgress(); }));
    EXPECT_TRUE(bench.manager->connected());
    device.detach();
    ASSERT_TRUE(b->waitFor([&] { return b->disconnectedCount == 1; }));
    EXPECT_TRUE(bench.pumpUntil([&] { return !bench.manager->connected(); }));
  }
}

TEST(EAManagerTest, DetachedAccessoryTellsManagerAndDriverOnTheMainQueue) {
  AccessoryTestBench bench;
  auto d = std::make_shared<RecordingDriver>(
      "D", RecordingDriver::claimProtocol("com.sabrel.pellan.pro.bar"));
  bench.manager->setDelegate(d);
  auto& device = bench.attach(sleeveIdentity());
  bench.manager->tryConnect();
  ASSERT_TRUE(d->waitFor([&] { return d->connectedCount == 1; }));
  auto stream = d->currentStream();
  // The first query matches the start of the name "Pellan PX4" regardless of case; the second
  // matches a listed protocol string. That string was not claimed by the driver, so presence
  // depends on what the accessory offers and not on what is open.
  EXPECT_TRUE(bench.manager->isAccessoryPresent("pellan"));
  EXPECT_TRUE(bench.manager->isAccessoryPresent("com.sabrel.pellan.pro.msr"));

  device.detach();
  ASSERT_TRUE(d->waitFor([&] { return d->disconnectedCount == 1; }));
  EXPECT_TRUE(d->disconnectedOnMain);
  EXPECT_TRUE(bench.pumpUntil([&] { return !bench.manager->connected(); }));
  EXPECT_FALSE(stream->connected());
  EXPECT_FALSE(stream->write(0, foundation::bytesOf("late")));
  // The registry may notice the detach a little after the link ended.
  EXPECT_TRUE(bench.pumpUntil([&] { return !bench.manager->isAccessoryPresent("pellan"); }));

  // Disconnecting again tells nobody twice.
  stream->disconnect();
  // A second callback could still be on its way on another thread. Waiting until the global queue
  // is idle gives it the chance to arrive, so the count of 1 means something.
  EXPECT_TRUE(bench.pumpUntil([] { return GlobalQueue::running() == 0; }));
  EXPECT_EQ(d->disconnectedCount, 1);
  EXPECT_EQ(bench.comm->requestCounter(), 0);
}

TEST(EAManagerTest, EnteringTheBackgroundClosesStreamsUnlessTheBackgroundModeIsOn) {
  for (bool backgroundMode : {false, true}) {
    SCOPED_TRACE(backgroundMode ? "background mode" : "no background mode");
    AccessoryTestBench bench;
    bench.manager->setBackgroundApp(backgroundMode);
    auto d = std::make_shared<RecordingDriver>(
        "D", RecordingDriver::claimProtocol("com.sabrel.pellan.pro.bar"));
    bench.manager->setDelegate(d);
    bench.attach(sleeveIdentity());
    bench.manager->tryConnect();
    ASSERT_TRUE(d->waitFor([&] { return d->connectedCount == 1; }));

    // The handler runs before `post` returns, which is why the results are read without waiting.
    // The registry's notices stop in both modes; the background mode decides only whether the
    // streams survive.
    foundation::NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification);
    EXPECT_EQ(d->disconnectedCount, backgroundMode ? 0 : 1);
    EXPECT_EQ(bench.manager->connected(), backgroundMode);
    EXPECT_FALSE(bench.registry->notificationsRegistered());
  }
}

// Claims every accessory on all its channels.
std::shared_ptr<RecordingDriver> claimAll(const std::string& label = "D") {
  // Handing back the offered list unchanged keeps the accessory's own order, so stream channels
  // and device channels have the same numbers.
  return std::make_shared<RecordingDriver>(
      label, [](const std::string&, const std::vector<std::string>& offered) {
        return std::optional<std::vector<std::string>>(offered);
      });
}

std::vector<std::string> deviceNames(const EAManager& m) {
  std::vector<std::string> out;
  for (const auto& s : m.devices()) out.push_back(s->deviceName());
  return out;
}

TEST(EAManagerTest, AnAccessoryAttachedWhileAnotherIsBeingIdentifiedIsNotLost) {
  AccessoryTestBench bench;
  auto d = claimAll();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> identifying{false};
  d->whileConnecting = [&](const auto&) {
    // `exchange` returns the former value, so only the first accessory to connect blocks here. The
    // second finds true and goes straight on; without that, the test could not tell a busy search
    // from a lost accessory.
    if (!identifying.exchange(true)) released.wait();
  };
  bench.manager->setDelegate(d);
  bench.attach(sleeveIdentity("Pellan PX4"));
  bench.manager->tryConnect();
  ASSERT_TRUE(bench.pumpUntil([&] { return identifying.load(); }));

  // The second accessory's attach notice reaches the manager while the search is busy.
  std::atomic<bool> noticed{false};
  // The manager's own state cannot show that the notice came in, because `searchInProgress` is
  // already true. An extra observer reports it, and its token is removed afterwards because the
  // callback refers to a local variable.
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      &noticed, accessory::kAccessoryDidConnectNotification, nullptr,
      [&](const foundation::Notification&) { noticed = true; });
  bench.attach(sleeveIdentity("Printer DP-2"));
  ASSERT_TRUE(bench.pumpUntil([&] { return noticed.load(); }));
  foundation::NotificationCenter::defaultCenter().removeToken(token);
  EXPECT_TRUE(bench.manager->searchInProgress());

  // Releasing the first driver call lets the search finish. No further attach or `tryConnect`
  // follows, so the second connection can come only from the request that was kept meanwhile.
  release.set_value();
  ASSERT_TRUE(d->waitFor([&] { return d->connectedCount == 2; }));
  ASSERT_TRUE(bench.pumpUntil([&] { return !bench.manager->searchInProgress(); }));
  EXPECT_EQ(bench.manager->devices().size(), 2u);
}

TEST(EAManagerTest, ASearchUnderWayWhenConnectingIsTurnedOffKeepsNoStream) {
  // The stream the search opens after `disconnect` is neither listed nor handed to the
  // driver: it closes and lets go of the run-loop thread.
  AccessoryTestBench bench;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> asked{false};
  auto d = std::make_shared<RecordingDriver>(
      "D", [&](const std::string&, const std::vector<std::string>& offered) {
        asked = true;
        // The search is held inside the driver's answer, after it has chosen the accessory but
        // before any session opens. `disconnect` therefore falls exactly between claim and
        // opening.
        released.wait();
        return std::optional<std::vector<std::string>>(offered);
      });
  bench.manager->setDelegate(d);
  bench.attach(sleeveIdentity());
  bench.manager->tryConnect();
  // The result is stored rather than asserted on the spot: the driver must be released first, so
  // that a failed wait does not leave the test with the search still blocked.
  const bool searching = bench.pumpUntil([&] { return asked.load(); });
  bench.manager->disconnect();
  release.set_value();
  ASSERT_TRUE(searching);
  ASSERT_TRUE(bench.pumpUntil([&] { return !bench.manager->searchInProgress(); }));
  EXPECT_TRUE(bench.manager->devices().empty());
  // Both counts stay at zero: a driver that was never told of the stream must not be told of its
  // end either.
  EXPECT_EQ(d->connectedCount, 0);
  EXPECT_EQ(d->disconnectedCount, 0);
  EXPECT_TRUE(bench.pumpUntil([&] { return bench.comm->requestCounter() == 0; }));
}

TEST(EAManagerTest, ADriverThatGivesUpItsStreamAndAsksAgainDuringTheSearchGetsOneFreshClaim) {
  // A driver whose identification failed closes its stream and asks for a fresh attempt
  // while the search that offered the accessory has not returned yet (the pinpad's retry).
  AccessoryTestBench bench;
  auto d = claimAll();
  std::atomic<int> attempts{0};
  d->whileConnecting = [&](const std::shared_ptr<EAStream>& s) {
    // The increment returns the old value: the first call sees 0 and goes on to give up its
    // stream, the second sees 1 and keeps it. Without this guard every fresh claim would be
    // abandoned and asked for again.
    if (attempts++ > 0) return;
    // The order matters: the stream is closed before the new request, so the repeated search finds
    // the accessory unserved and offers it again.
    s->disconnect();
    bench.manager->tryConnect();
  };
  bench.manager->setDelegate(d);
  bench.attach(sleeveIdentity());
  bench.manager->tryConnect();
  ASSERT_TRUE(d->waitFor([&] { return d->connectedCount == 2; }));
  settle(bench);
  EXPECT_EQ(attempts.load(), 2);
  // Two questions match two searches, the original and one repeat. The single disconnect below
  // belongs to the stream given up in the first attempt.
  EXPECT_EQ(d->asked.size(), 2u);
  EXPECT_EQ(d->disconnectedCount, 1);
  ASSERT_EQ(bench.manager->devices().size(), 1u);
  EXPECT_TRUE(bench.manager->devices()[0]->isOpen());
}

TEST(EAManagerTest, DisabledAccessoryIsSkippedUntilSomethingResetsIt) {
  const std::string kName = "Pellan PX4";
  // Builds the detach notice by hand, with just the accessory's name, and the cases pass it
  // straight to the handler. The device itself stays attached, so a later search can still claim
  // it.
  auto detachOf = [](const std::string& name) {
    return foundation::Notification{accessory::kAccessoryDidDisconnectNotification, nullptr,
                                    nlohmann::json{{accessory::kAccessoryKey, {{"name", name}}}}};
  };
  struct Case {
    const char* name;
    std::function<void(EAManager&)> act;
    bool reset;
  };
  const Case cases[] = {
      {"tryConnect", [](EAManager& m) { m.tryConnect(); }, true},
      {"returning to the foreground", [](EAManager& m) { m.UIApplicationWillEnterForeground(); }, true},
      {"detach of that accessory", [&](EAManager& m) { m.EAAccessoryDidDisconnect(detachOf(kName)); }, true},
      {"detach of another accessory",
       [&](EAManager& m) { m.EAAccessoryDidDisconnect(detachOf("Scanner Z")); }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    AccessoryTestBench bench;
    auto d = claimAll();
    bench.manager->setDelegate(d);
    bench.attach(sleeveIdentity(kName));
    bench.attach(sleeveIdentity("Printer DP-2"));
    bench.manager->setDisabledAccessory(kName);

    // Calling the search directly runs it on this thread and needs no `tryConnect`, which would
    // reset the disabled name before it could be tested.
    EXPECT_TRUE(bench.manager->findAccessory());
    EXPECT_EQ(d->asked, std::vector<std::string>{"Printer DP-2"});
    EXPECT_EQ(deviceNames(*bench.manager), std::vector<std::string>{"Printer DP-2"});

    k.act(*bench.manager);
    // The name is read before the queue is pumped, so the reset has to happen within the call
    // itself and not in the search it may start.
    EXPECT_EQ(bench.manager->disabledAccessory(), k.reset ? "" : kName);
    // A search that the act started (tryConnect) may claim it first; either way it is
    // claimed once.
    settle(bench);
    // Not every act starts a search of its own, so one is run here to give all cases the same
    // footing. With the name reset both accessories end up served, 2 streams; otherwise the
    // printer's stream stays the only one.
    bench.manager->findAccessory();
    EXPECT_EQ(bench.manager->devices().size(), k.reset ? 2u : 1u);
  }
}

TEST(EAManagerTest, EnteringTheBackgroundWithOpenStreamsEnablesTheDisabledAccessory) {
  AccessoryTestBench bench;
  auto d = claimAll();
  bench.manager->setDelegate(d);
  bench.attach(sleeveIdentity("Printer DP-2"));
  bench.manager->tryConnect();
  ASSERT_TRUE(d->waitFor([&] { return d->connectedCount == 1; }));
  bench.manager->setDisabledAccessory("Pellan PX4");
  bench.manager->UIApplicationDidEnterBackground();
  // The disabled accessory is not the one that was open, so the reset depends on there being open
  // streams and not on whose they are.
  EXPECT_EQ(bench.manager->disabledAccessory(), "");
  EXPECT_EQ(d->disconnectedCount, 1);
}

TEST(EAManagerTest, StreamTheDriverClosedIsDroppedAndTheAccessoryClaimedAgain) {
  AccessoryTestBench bench;
  auto d = claimAll();
  bench.manager->setDelegate(d);
  bench.attach(sleeveIdentity());
  bench.manager->tryConnect();
  ASSERT_TRUE(d->waitFor([&] { return d->connectedCount == 1; }));
  auto first = d->currentStream();
  ASSERT_TRUE(first);

  first->disconnect();  // the driver closes its own stream; nobody tells the manager
  // The driver hears of the end within `disconnect`, yet the manager still lists the stream.
  // `devices()` can thus hold closed streams until `cleanUp` or the next search removes them.
  EXPECT_EQ(d->disconnectedCount, 1);
  EXPECT_EQ(bench.manager->devices().size(), 1u);
  bench.manager->cleanUp();
  EXPECT_TRUE(bench.manager->devices().empty());
  EXPECT_FALSE(bench.manager->connected());

  // A search drops such streams by itself before it looks for accessories.
  bench.manager->tryConnect();
  ASSERT_TRUE(d->waitFor([&] { return d->connectedCount == 2; }));
  auto second = d->currentStream();
  ASSERT_TRUE(second);
  // `first` is still held here, so its memory cannot be reused and the comparison of pointers
  // really shows a new stream.
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->isOpen());
  EXPECT_EQ(bench.manager->devices(), std::vector<std::shared_ptr<EAStream>>{second});
}

TEST(EAManagerTest, EaCleanDisconnectsStreamsWhoseAccessoryIsNoLongerPresent) {
  AccessoryTestBench bench;
  auto d = claimAll();
  bench.manager->setDelegate(d);
  bench.attach(sleeveIdentity("Pellan PX4"));
  auto& printer = bench.attach(sleeveIdentity("Printer DP-2"));
  bench.manager->tryConnect();
  ASSERT_TRUE(d->waitFor([&] { return d->connectedCount == 2; }));
  // The test keeps its own reference because the manager is about to drop the stream, and its
  // state is inspected after that.
  std::shared_ptr<EAStream> printerStream;
  for (const auto& s : bench.manager->devices())
    if (s->deviceName() == "Printer DP-2") printerStream = s;
  ASSERT_TRUE(printerStream);

  // The registry drops the accessory at once; its notices wait on the main queue, which
  // this thread does not run yet, so the stream is still listed and open.
  std::atomic<bool> noticed{false};
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      &noticed, accessory::kAccessoryDidDisconnectNotification, nullptr,
      [&](const foundation::Notification&) { noticed = true; });
  // Deleting the descriptor file makes the registry lose the accessory without calling `detach`,
  // so the stream is not closed from the device's side first.
  std::filesystem::remove(printer.descriptorPath());
  // Sleeping instead of pumping is essential: running the main queue would deliver the detach
  // notice, and its handler could remove the stream before `eaClean` is tried. The loop gives up
  // after 5000 rounds of at least 1 ms, about five seconds.
  for (int i = 0; i < 5000 && bench.manager->isAccessoryPresent("Printer"); ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(bench.manager->isAccessoryPresent("Printer"));
  ASSERT_EQ(bench.manager->devices().size(), 2u);

  bench.manager->eaClean();
  EXPECT_EQ(deviceNames(*bench.manager), std::vector<std::string>{"Pellan PX4"});
  EXPECT_FALSE(printerStream->connected());
  EXPECT_FALSE(printerStream->isOpen());
  EXPECT_EQ(d->disconnectedCount, 1);

  // The registry's late notice changes nothing more.
  ASSERT_TRUE(bench.pumpUntil([&] { return noticed.load(); }));
  EXPECT_EQ(d->disconnectedCount, 1);
  EXPECT_EQ(deviceNames(*bench.manager), std::vector<std::string>{"Pellan PX4"});
  foundation::NotificationCenter::defaultCenter().removeToken(token);
}

// What the manager says through the SDK's log hook over a search, a detach and the
// application's background and foreground changes.
TEST(EAManagerTest, LogsItsSearchesDetachesAndApplicationChanges) {
  // The capture is declared before the bench so that it is in place while the manager is set up,
  // and outlives it.
  devices::LogCapture log;
  AccessoryTestBench bench;
  auto d = claimAll();
  bench.manager->setDelegate(d);
  bench.attach(sleeveIdentity());
  bench.attach(sleeveIdentity("Printer DP-2"));
  bench.manager->setDisabledAccessory("Printer DP-2");
  EXPECT_TRUE(bench.manager->findAccessory());
  EXPECT_TRUE(bench.manager->findAccessory());  // served already
  const auto driver = KXUNISDKGlobals::describe(d.get());
  EXPECT_NE(driver.find("RecordingDriver"), std::string::npos) << driver;
  const std::string protocols = "(com.sabrel.pellan.pro.bar, com.sabrel.pellan.pro.msr)";
  // The connection number is assigned when the accessory is attached, so it is looked up by name
  // to build the expected line.
  uint32_t sleeveId = 0;
  for (const auto& a : bench.registry->connectedAccessories())
    if (a->name() == "Pellan PX4") sleeveId = a->connectionID();
  auto detachOf = [](const std::string& name) {
    return foundation::Notification{accessory::kAccessoryDidDisconnectNotification, nullptr,
                                    nlohmann::json{{accessory::kAccessoryKey, {{"name", name}}}}};
  };
  bench.manager->EAAccessoryDidDisconnect(detachOf("Printer DP-2"));
  bench.manager->disconnect();  // a stream is open
  bench.manager->UIApplicationDidEnterBackground();
  // The foreground handler is called twice, here with searching disabled and again after
  // `tryConnect` has enabled it, so both of its paths add to the log.
  bench.manager->UIApplicationWillEnterForeground();
  bench.manager->tryConnect();
  bench.manager->UIApplicationWillEnterForeground();
  settle(bench);
  // `missing` returns the expected texts that were not logged. Comparing with an empty list makes
  // a failure print exactly those.
  EXPECT_EQ(log.missing({
                "EA: onRegister",
                "findAccessory: enter, disabled accessory: Printer DP-2",
                "findAccessory: connectionID:" + std::to_string(sleeveId) +
                    " name:Pellan PX4 manufacturer:Sabrel modelNumber:PX4 serialNumber:SN0001 firmwareRevision:2.63 "
                    "hardwareRevision:1.0 protocolStrings:" + protocols + " ",
                "Delegage " + driver + ", protocols: " + protocols + ", nChannels: " + protocols,
                "findAccessory: Success",
                "findAccessory: exit",
                "findAccessory: device found",
                "Enabling accessory Printer DP-2",
                "EA: disconnect",
                "UIApplicationDidEnterBackground",
                "UIApplicationDidEnterBackground: workaround",
                "EA: onUnregister",
                "UIApplicationWillEnterForegroundNotification",
                "EA: connect",
                "UIApplicationWillEnterForeground: workaround",
            }),
            std::vector<std::string>{});
  // The detach of a served accessory drops its stream.
  ASSERT_EQ(deviceNames(*bench.manager).size(), 2u);
  // Both accessories are served by now, because the earlier detach notice lifted the printer's
  // exclusion. The notice names an accessory that is in fact still attached, so the removal
  // follows from the name in the notice alone.
  bench.manager->EAAccessoryDidDisconnect(detachOf("Pellan PX4"));
  EXPECT_TRUE(log.has("EAAccessoryDidDisconnect: Removing device"));
}

TEST(EAManagerTest, ReturningToTheForegroundRegistersAndSearchesAfterOneSecond) {
  for (bool connectEnabled : {true, false}) {
    SCOPED_TRACE(connectEnabled ? "connecting enabled" : "connecting disabled");
    foundation::ScopedManualClock clock;
    AccessoryTestBench bench;
    auto d = claimAll();
    bench.manager->setDelegate(d);
    bench.attach(sleeveIdentity());
    bench.manager->tryConnect();
    ASSERT_TRUE(d->waitFor([&] { return d->connectedCount == 1; }));

    auto& center = foundation::NotificationCenter::defaultCenter();
    center.post(kApplicationDidEnterBackgroundNotification);
    ASSERT_EQ(d->disconnectedCount, 1);
    ASSERT_FALSE(bench.registry->notificationsRegistered());
    // Searching is turned off after the streams were closed by the background change, so the two
    // cases differ only in what the foreground handler finds.
    if (!connectEnabled) bench.manager->disconnect();

    center.post(kApplicationWillEnterForegroundNotification);
    // Stops at 999 ms, one step short of the delay, where nothing may have happened yet. The 1 ms
    // added further down reaches exactly 1000 ms, which pins the delay from both sides.
    clock->advance(EAManager::kForegroundDelay - 1ms);
    fireDueTimers(bench);
    EXPECT_FALSE(bench.registry->notificationsRegistered());
    EXPECT_FALSE(bench.manager->searchInProgress());
    EXPECT_EQ(d->connectedCount, 1);

    clock->advance(1ms);
    if (connectEnabled) {
      ASSERT_TRUE(d->waitFor([&] { return d->connectedCount == 2; }));
      EXPECT_TRUE(bench.registry->notificationsRegistered());
      EXPECT_TRUE(bench.manager->connected());
    } else {
      // Here no event will come that could be awaited. The timer that is now due is made to fire,
      // then any search it might have started is drained, so the unchanged state is a real result
      // and not just an early look.
      fireDueTimers(bench);
      settle(bench);
      EXPECT_FALSE(bench.registry->notificationsRegistered());
      EXPECT_EQ(d->connectedCount, 1);
    }
  }
}

}  // namespace
}  // namespace kestra
