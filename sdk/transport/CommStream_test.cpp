#include "sdk/transport/CommStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/accessory/FdStream.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/transport/GlobalQueue.h"
#include "sdk/transport/KXUNISDKCommRunLoop.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/home/WaitRanOut.h"

namespace kestra {
namespace {

using foundation::Bytes;
using namespace std::chrono_literals;

// The owner: records every call; consumes whole [0x00][len][payload] frames by default.
class Owner : public CommStreamDelegate {
 public:
  void streamConnected(CommStream&) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++connected;
      cv.notify_all();
    }
    thenThrow("streamConnected");
  }
  int streamData(CommStream& s, const uint8_t* b, int n) override {
    const int used = take(s, b, n);
    thenThrow("streamData");
    return used;
  }
  int take(CommStream&, const uint8_t* b, int n) {
    std::lock_guard<std::mutex> lock(mutex);
    offers.emplace_back(b, b + n);
    int used = 0;
    cv.notify_all();
    if (consumeNothing) return 0;
    if (budget >= 0) {  // takes raw bytes while it has room, like a driver with a small buffer
      used = std::min(n, budget);
      budget -= used;
      taken.insert(taken.end(), b, b + used);
      return used;
    }
    while (n - used >= 2 && used + 2 + b[used + 1] <= n) used += 2 + b[used + 1];
    taken.insert(taken.end(), b, b + used);
    cv.notify_all();
    return used;
  }
  void streamDisconnected(CommStream&) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++disconnected;
      cv.notify_all();
    }
    thenThrow("streamDisconnected");
  }
  // After the callback `where` did its work, once: `raise` (an owner that throws).
  void thenThrow(const std::string& where) {
    std::function<void()> r;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (throwIn != where) return;
      throwIn.clear();
      r = raise;
    }
    r();
  }
  // Arms `raise` for the callback `where` (the stream's thread may be in a callback now).
  void throwNext(const std::string& where, std::function<void()> r = {}) {
    std::lock_guard<std::mutex> lock(mutex);
    throwIn = where;
    if (r) raise = std::move(r);
  }
  std::string throwIn;
  std::function<void()> raise;
  [[nodiscard]] bool waitFor(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, 5s, pred);
  }
  std::mutex mutex;
  std::condition_variable cv;
  int connected = 0, disconnected = 0;
  bool consumeNothing = false;
  int budget = -1;  // when >= 0: the bytes it takes before it has no room
  std::vector<Bytes> offers;
  Bytes taken;
};

// A wrapper over one end of a socket pair; the test plays the device on the other end.
struct Pair {
  Pair() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    deviceFd = fds[1];
    host = accessory::makeFdStreamPair(fds[0]);
    comm = CommStream::initWithName("Pellan", &loop);
    owner = std::make_shared<Owner>();
    comm->setDelegate(owner);
  }
  ~Pair() {
    comm->disconnect();
    comm.reset();
    GlobalQueue::waitIdle();
    if (deviceFd >= 0) ::close(deviceFd);
  }
  void connect() {
    comm->connect(host.input, host.output);
    ASSERT_TRUE(owner->waitFor([&] { return owner->connected == 1; }));
  }
  void deviceSends(const Bytes& b) { ASSERT_EQ(::write(deviceFd, b.data(), b.size()), ssize_t(b.size())); }

  KXUNISDKCommRunLoop loop;
  int deviceFd = -1;
  accessory::FdStreamPair host;
  std::shared_ptr<CommStream> comm;
  std::shared_ptr<Owner> owner;
};

TEST(CommStreamTest, OpensOnceBothSidesAreOpenAndDropsBytesPendingAtThatMoment) {
  Pair p;
  EXPECT_EQ(p.comm->connstate(), CommStream::kNotConnected);
  p.deviceSends(Bytes{0xEE, 0xEE, 0xEE});  // before the pair opens
  p.connect();
  EXPECT_EQ(p.comm->connstate(), CommStream::kOpen);
  EXPECT_EQ(p.comm->name(), "Pellan");
  const Bytes f{0x00, 0x02, 0x31, 0x32};
  p.deviceSends(f);
  ASSERT_TRUE(p.owner->waitFor([&] { return p.owner->taken.size() == f.size(); }));
  EXPECT_EQ(p.owner->offers.front(), f);
  EXPECT_EQ(p.owner->taken, f);
}

// An owner that throws (a standard exception, an int) in each of its callbacks loses only what
// it threw on: the pair opens, the bytes it threw on are dropped and the next ones offered,
// and the pair disconnects as it would.
TEST(CommStreamTest, AnOwnerThatThrowsLosesOnlyWhatItThrewOn) {
  const std::function<void()> raises[] = {[] { throw std::runtime_error("owner"); }, [] { throw 42; }};
  for (const auto& raise : raises) {
    Pair p;
    p.owner->throwNext("streamConnected", raise);
    p.connect();
    EXPECT_EQ(p.comm->connstate(), CommStream::kOpen);
    const Bytes f1{0x00, 0x02, 0x31, 0x32, 0x00};  // a frame and the start of the next
    const Bytes f2{0x00, 0x01, 0x33};
    p.owner->throwNext("streamData");
    p.deviceSends(f1);
    ASSERT_TRUE(p.owner->waitFor([&] { return p.owner->offers.size() == 1; }));
    p.deviceSends(f2);
    ASSERT_TRUE(p.owner->waitFor([&] { return p.owner->offers.size() == 2; }));
    EXPECT_EQ(p.owner->offers[1], f2);
    ASSERT_TRUE(p.owner->waitFor([&] { return p.owner->taken.size() == 4 + f2.size(); }));
    p.owner->throwNext("streamDisconnected");
    p.comm->disconnect();
    ASSERT_TRUE(p.owner->waitFor([&] { return p.owner->disconnected == 1; }));
    EXPECT_EQ(p.comm->connstate(), CommStream::kNotConnected);
  }
}

// A stream pair of the caller's, over a socket pair's streams; the call named `armed` throws
// once.
struct Armed {
  Armed(std::string c = {}, std::function<void()> r = {}) : call_(std::move(c)), raise(std::move(r)) {}
  void arm(const std::string& c) {
    std::lock_guard lock(mutex_);
    call_ = c;
  }
  void maybe(const std::string& c) {
    {
      std::lock_guard lock(mutex_);
      if (call_ != c) return;
      call_.clear();
    }
    raise();
  }

 private:
  std::mutex mutex_;
  std::string call_;

 public:
  const std::function<void()> raise;
};

template <class Base, class Inner>
class CallerSide : public Base, public accessory::StreamDelegate {
 public:
  CallerSide(std::shared_ptr<Inner> inner, std::shared_ptr<Armed> armed) : inner_(std::move(inner)), armed_(std::move(armed)) {}
  void open() override {
    armed_->maybe("open");
    inner_->setDelegate(std::dynamic_pointer_cast<accessory::StreamDelegate>(this->shared_from_this()));
    inner_->open();
  }
  void close() override { inner_->close(); }
  accessory::StreamStatus status() const override { return inner_->status(); }
  void schedule(foundation::RunLoop& l) override { inner_->schedule(l); }
  void remove(foundation::RunLoop& l) override { inner_->remove(l); }
  void handleEvent(accessory::Stream&, accessory::StreamEvent e) override { (void)this->notify(e); }

 protected:
  std::shared_ptr<Inner> inner_;
  std::shared_ptr<Armed> armed_;
};

class CallerInput final : public CallerSide<accessory::InputStream, accessory::FdInput> {
 public:
  using CallerSide::CallerSide;
  ssize_t read(uint8_t* b, size_t n) override {
    armed_->maybe("read");
    return inner_->read(b, n);
  }
  bool hasBytesAvailable() const override { return inner_->hasBytesAvailable(); }
};

class CallerOutput final : public CallerSide<accessory::OutputStream, accessory::FdOutput> {
 public:
  using CallerSide::CallerSide;
  ssize_t write(const uint8_t* b, size_t n) override {
    armed_->maybe("write");
    return inner_->write(b, n);
  }
  bool hasSpaceAvailable() const override { return inner_->hasSpaceAvailable(); }
};

// A stream of the caller's that throws (opening, reading, writing) fails as a link does:
// nothing escapes, the pair ends (an open pair tells its owner it disconnected; a write
// answers false), and the next pair connects and carries bytes both ways.
TEST(CommStreamTest, AStreamOfTheCallersThatThrowsEndsThePairAndTheNextConnects) {
  struct Thrown {
    const char* type;
    std::function<void()> raise;
  };
  const Thrown thrown[] = {{"std::runtime_error", [] { throw std::runtime_error("stream"); }}, {"int", [] { throw 42; }}};
  struct Row {
    const char* call;
    int disconnectedAfter;  // the owner's count once the pair ended: an unopened pair tells nobody
  };
  const Row rows[] = {{"open", 0}, {"read", 1}, {"write", 1}};
  for (const auto& row : rows) {
    for (const auto& t : thrown) {
      SCOPED_TRACE(std::string(row.call) + ", throwing " + t.type);
      devices::LogCapture log;
      KXUNISDKCommRunLoop loop;
      auto comm = CommStream::initWithName("Pellan", &loop);
      auto owner = std::make_shared<Owner>();
      comm->setDelegate(owner);
      const auto caller = [](const accessory::FdStreamPair& host, const std::shared_ptr<Armed>& armed) {
        return std::make_pair(std::make_shared<CallerInput>(host.input, armed),
                              std::make_shared<CallerOutput>(host.output, armed));
      };
      auto first = accessory::makeSocketStreamPairs();
      // Opening is armed at once; a read or a write once the pair is open.
      const bool opening = row.call == std::string("open");
      auto armed = std::make_shared<Armed>(opening ? row.call : "", t.raise);
      auto [in, out] = caller(first.first, armed);
      comm->connect(in, out);
      const Bytes f{0x00, 0x01, 0x07};
      if (!opening) {
        ASSERT_TRUE(owner->waitFor([&] { return owner->connected == 1; }));
        armed->arm(row.call);
        if (row.call == std::string("read")) {
          first.second.output->open();
          ASSERT_EQ(first.second.output->write(f.data(), f.size()), ssize_t(f.size()));
        } else {
          EXPECT_FALSE(comm->write(f));
        }
        ASSERT_TRUE(owner->waitFor([&] { return owner->disconnected == 1; }));
      }
      GlobalQueue::waitIdle();
      EXPECT_EQ(comm->connstate(), CommStream::kNotConnected);
      EXPECT_EQ(owner->disconnected, row.disconnectedAfter);
      EXPECT_TRUE(owner->taken.empty());
      EXPECT_TRUE(log.has(std::string("CommStream: ") + row.call + " failed by an exception (" + t.type + ")"))
          << ::testing::PrintToString(log.lines());

      // The next pair opens and carries bytes both ways.
      auto second = accessory::makeSocketStreamPairs();
      auto [in2, out2] = caller(second.first, std::make_shared<Armed>());
      comm->connect(in2, out2);
      ASSERT_TRUE(owner->waitFor([&] { return owner->connected == (row.call == std::string("open") ? 1 : 2); }));
      auto& device = second.second;
      device.input->open();
      device.output->open();
      ASSERT_EQ(device.output->write(f.data(), f.size()), ssize_t(f.size()));
      ASSERT_TRUE(owner->waitFor([&] { return owner->taken == f; }));
      EXPECT_TRUE(comm->write(f));
      comm->disconnect();
      EXPECT_EQ(owner->disconnected, row.disconnectedAfter + 1);
    }
  }
}

TEST(CommStreamTest, MessageSplitOverTwoReadsIsOfferedTwice) {
  Pair p;
  p.connect();
  const Bytes f{0x00, 0x03, 0xA1, 0xA2, 0xA3};
  p.deviceSends(Bytes(f.begin(), f.begin() + 2));
  ASSERT_TRUE(p.owner->waitFor([&] { return p.owner->offers.size() == 1; }));
  p.deviceSends(Bytes(f.begin() + 2, f.end()));
  ASSERT_TRUE(p.owner->waitFor([&] { return p.owner->taken.size() == f.size(); }));
  ASSERT_EQ(p.owner->offers.size(), 2u);
  EXPECT_EQ(p.owner->offers[0], Bytes(f.begin(), f.begin() + 2));
  EXPECT_EQ(p.owner->offers[1], f);
}

TEST(CommStreamTest, FullBufferStopsReadingUntilTheOwnerClearsIt) {
  Pair p;
  p.connect();
  p.owner->consumeNothing = true;
  p.deviceSends(Bytes(CommStream::kReceiveBufferSize + 100, 0x5A));
  ASSERT_TRUE(p.owner->waitFor([&] {
    return !p.owner->offers.empty() && p.owner->offers.back().size() == size_t(CommStream::kReceiveBufferSize);
  }));
  p.comm->clearReceive();
  ASSERT_TRUE(p.owner->waitFor([&] { return p.owner->offers.back().size() == 100u; }));
  for (const auto& o : p.owner->offers) EXPECT_LE(o.size(), size_t(CommStream::kReceiveBufferSize));
}

// An owner with little room takes part of a burst that is followed by silence; each time it
// makes room and asks, the held bytes come again, then what the link still has, in order.
// Below and above what the wrapper's buffer holds (above it the link stops reporting bytes).
TEST(CommStreamTest, HeldBytesAreOfferedAgainWhenTheOwnerAsks) {
  for (const int size : {1000, CommStream::kReceiveBufferSize + 3000}) {
    SCOPED_TRACE(size);
    Pair p;
    p.connect();
    {
      std::lock_guard<std::mutex> lock(p.owner->mutex);
      p.owner->budget = 300;
    }
    Bytes burst(static_cast<size_t>(size));
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = uint8_t(i * 13 + i / 256);
    p.deviceSends(burst);
    for (;;) {
      ASSERT_TRUE(p.owner->waitFor([&] { return p.owner->budget == 0 || p.owner->taken.size() == burst.size(); }));
      std::lock_guard<std::mutex> lock(p.owner->mutex);
      if (p.owner->taken.size() == burst.size()) break;
      p.owner->budget = 300;
      p.comm->offerHeld();
    }
    EXPECT_EQ(p.owner->taken, burst);
  }
}

TEST(CommStreamTest, ConnectAndDisconnectFollowTheOpenState) {
  Pair p;
  p.comm->disconnect();  // nothing open: nobody is told
  EXPECT_EQ(p.owner->disconnected, 0);
  p.connect();
  auto other = accessory::makeSocketStreamPairs();
  p.comm->connect(other.first.input, other.first.output);  // ignored while open
  const Bytes f{0x00, 0x01, 0x07};
  p.deviceSends(f);
  ASSERT_TRUE(p.owner->waitFor([&] { return p.owner->taken == f; }));
  p.comm->disconnect();
  EXPECT_EQ(p.owner->disconnected, 1);
  EXPECT_EQ(p.comm->connstate(), CommStream::kNotConnected);
  p.comm->disconnect();
  EXPECT_EQ(p.owner->disconnected, 1);
  EXPECT_FALSE(p.comm->write(f));  // no pair
  EXPECT_EQ(p.loop.requestCounter(), 0);
}

TEST(CommStreamTest, FarEndClosingDisconnects) {
  Pair p;
  p.connect();
  ::close(p.deviceFd);
  p.deviceFd = -1;
  ASSERT_TRUE(p.owner->waitFor([&] { return p.owner->disconnected == 1; }));
  EXPECT_EQ(p.comm->connstate(), CommStream::kNotConnected);
}

// What the wrapper says through the SDK's log hook over a connection's life: the owner's
// name on each side's open and close, the events by stream, and byte counts, never bytes.
TEST(CommStreamTest, LogsItsConnectionsLifeAndOnlyByteCounts) {
  devices::LogCapture log;
  Pair p;
  p.connect();
  const Bytes track{0x00, 0x06, '4', '1', '1', '1', '1', '1'};
  p.deviceSends(track);
  ASSERT_TRUE(p.owner->waitFor([&] { return p.owner->taken == track; }));
  ASSERT_TRUE(p.comm->write(track));
  uint8_t echoed[8];
  ASSERT_EQ(::read(p.deviceFd, echoed, sizeof echoed), ssize_t(sizeof echoed));  // a close with unread bytes resets
  ::close(p.deviceFd);
  p.deviceFd = -1;
  ASSERT_TRUE(p.owner->waitFor([&] { return p.owner->disconnected == 1; }));
  const std::string in = KXUNISDKGlobals::describe(p.host.input.get());
  EXPECT_EQ(log.missing({"Pellan: inputStream open", "Pellan: outputStream open",
                         "stream:handleEvent: eventCode NSStreamEventOpenCompleted by " + in, "Pellan: Streams opened",
                         "Data received in stream:handleEvent: eventCode NSStreamEventHasBytesAvailable by " + in,
                         "SR: 8 bytes", "SW: 8 bytes", "stream:handleEvent: eventCode NSStreamEventEndEncountered by " + in,
                         "Pellan: disconnect", "Pellan: inputStream closed", "Pellan: outputStream closed"}),
            std::vector<std::string>{});
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("411111"), std::string::npos) << line;
  EXPECT_EQ(log.containing("3431"), "");  // nor in hex
}

TEST(CommStreamTest, WriteFailsThreeSecondsAfterItStartedWhenTheLinkStaysFull) {
  foundation::ScopedManualClock clock;
  Pair p;
  p.connect();
  const Bytes small{0x00, 0x01, 0x02};
  EXPECT_TRUE(p.comm->write(small));
  EXPECT_TRUE(p.comm->write(Bytes{}));
  Bytes got(3);
  ASSERT_EQ(::read(p.deviceFd, got.data(), 3), 3);
  EXPECT_EQ(got, small);

  const Bytes big(8 << 20, 0x42);  // the device never reads it
  std::atomic<bool> started{false};
  auto result = std::async(std::launch::async, [&] {
    started = true;
    return p.comm->write(big);
  });
  while (!started) std::this_thread::yield();
  foundation::Duration advanced{};
  while (result.wait_for(20ms) != std::future_status::ready && advanced < 10s) {
    clock->advance(100ms);
    advanced += 100ms;
  }
  ASSERT_EQ(result.wait_for(testhome::waitLimit()), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_GT(advanced, CommStream::kWriteTimeout);
  EXPECT_LE(advanced, CommStream::kWriteTimeout + 200ms);
  EXPECT_EQ(p.comm->connstate(), CommStream::kOpen);  // the pair stays open
}

}  // namespace
}  // namespace kestra
