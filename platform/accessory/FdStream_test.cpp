/*
 * Runs descriptor streams against the raw far end of a socket pair, on the main run loop. The
 * fixture hands one end to makeFdStreamPair and keeps the other as `peer`, through which a test
 * sends bytes or closes the connection. Recorders set as delegates log the events and drain the
 * input, and the tests pump the loop until the log or a status shows the expected result. Since
 * events arrive only while the loop runs, nothing is recorded between pumps.
 */
#include "platform/accessory/FdStream.h"
#include "testing/home/DoorLines.h"
#include "testing/home/WaitRanOut.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace accessory {
namespace {

using namespace std::chrono_literals;

// Records the events a stream reports, and reads (or not) when told bytes are there.
class Recorder : public StreamDelegate {
 public:
  // Reads until read() gives 0 or -1, so one event can collect several chunks and may also run
  // into the end of the stream.
  void handleEvent(Stream& s, StreamEvent e) override {
    events.push_back(e);
    if (e == StreamEvent::HasBytesAvailable && readOnEvent) {
      uint8_t buf[64];
      ssize_t n;
      while ((n = static_cast<InputStream&>(s).read(buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
    }
  }
  int count(StreamEvent e) const { return int(std::count(events.begin(), events.end(), e)); }
  std::vector<StreamEvent> events;
  std::vector<uint8_t> data;
  // When false, reports go unread, which makes the input side drop its watch.
  bool readOnEvent = true;
};

// A delegate of the caller's that throws, once, on `event` (after reading what is there).
class ThrowingRecorder final : public Recorder {
 public:
  ThrowingRecorder(StreamEvent event, std::function<void()> thrower) : event_(event), thrower_(std::move(thrower)) {}
  void handleEvent(Stream& s, StreamEvent e) override {
    // The base class records the event and reads the bytes first, so the tests can count them even
    // though this call then throws.
    Recorder::handleEvent(s, e);
    // The exchange empties thrower_ before the call, so it throws only once although the call
    // never returns normally.
    if (e == event_ && thrower_) std::exchange(thrower_, nullptr)();
  }

 private:
  const StreamEvent event_;
  std::function<void()> thrower_;
};

// Sets the delegates and the loop before opening, so that the opening events have somewhere to go.
// With `ack` the pair stays in Opening until the test answers through `peer`.
struct Fixture {
  Fixture(std::optional<uint8_t> ack = std::nullopt, std::shared_ptr<Recorder> input = std::make_shared<Recorder>()) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    peer = fds[1];
    pair = makeFdStreamPair(fds[0], ack);
    in = std::move(input);
    out = std::make_shared<Recorder>();
    pair.input->setDelegate(in);
    pair.output->setDelegate(out);
    pair.input->schedule(loop());
    pair.output->schedule(loop());
    pair.input->open();
    pair.output->open();
  }
  ~Fixture() {
    pair.input->close();
    pair.output->close();
    pair.input->remove(loop());
    // Tests that close the peer themselves set it to -1, which keeps the descriptor from being
    // closed twice.
    if (peer >= 0) ::close(peer);
  }
  static foundation::RunLoop& loop() { return foundation::RunLoop::main(); }
  // Gives up at the wait limit, so a missing event fails the test instead of hanging it; the
  // result must be checked.
  [[nodiscard]] bool pumpUntil(const std::function<bool()>& c) { return loop().runUntil(c, testhome::waitLimit()); }
  void peerSends(std::vector<uint8_t> b) { ASSERT_EQ(::write(peer, b.data(), b.size()), ssize_t(b.size())); }

  int peer = -1;
  FdStreamPair pair;
  std::shared_ptr<Recorder> in, out;
};

TEST(FdStreamTest, PlainPairOpensAndDeliversBytesThenTheEnd) {
  Fixture f;
  ASSERT_TRUE(f.pumpUntil([&] { return f.in->count(StreamEvent::OpenCompleted) == 1 &&
                                        f.out->count(StreamEvent::OpenCompleted) == 1; }));
  EXPECT_EQ(f.pair.input->status(), StreamStatus::Open);
  f.peerSends({1, 2, 3});
  ASSERT_TRUE(f.pumpUntil([&] { return f.in->data.size() == 3; }));
  EXPECT_EQ(f.pair.output->write(reinterpret_cast<const uint8_t*>("ok"), 2), 2);
  char got[2];
  EXPECT_EQ(::read(f.peer, got, 2), 2);
  ::close(f.peer);
  f.peer = -1;
  ASSERT_TRUE(f.pumpUntil([&] { return f.in->count(StreamEvent::EndEncountered) == 1; }));
  EXPECT_EQ(f.pair.input->status(), StreamStatus::AtEnd);
  // The peer is gone, so send fails with EPIPE; without MSG_NOSIGNAL the signal would end the test
  // process by default.
  EXPECT_EQ(f.pair.output->write(reinterpret_cast<const uint8_t*>("x"), 1), -1);
}

TEST(FdStreamTest, UnreadBytesAreReportedOnceUntilTheDelegateReads) {
  Fixture f;
  f.in->readOnEvent = false;
  f.peerSends({1, 2, 3});
  ASSERT_TRUE(f.pumpUntil([&] { return f.in->count(StreamEvent::HasBytesAvailable) == 1; }));
  // Arrives while the descriptor is unwatched, because the first report led to no read; the pump
  // that follows gives a wrong second report time to show up.
  f.peerSends({4});
  (void)Fixture::loop().runUntil([] { return false; }, 50ms);
  EXPECT_EQ(f.in->count(StreamEvent::HasBytesAvailable), 1);
  uint8_t buf[8];
  EXPECT_EQ(f.pair.input->read(buf, 0), 0);  // no room: not the end, and not re-armed
  EXPECT_EQ(f.pair.input->status(), StreamStatus::Open);
  // Takes 2 of the 4 bytes sent, so 2 remain and the renewed watch has something to report.
  EXPECT_EQ(f.pair.input->read(buf, 2), 2);  // a read with room re-arms
  ASSERT_TRUE(f.pumpUntil([&] { return f.in->count(StreamEvent::HasBytesAvailable) == 2; }));
}

// A delegate that throws (a standard exception, an int) from an event ends that call only:
// nothing reaches the loop that runs the stream, the door names the call and the exception's
// type, and the next event is reported (the next bytes, then the end).
TEST(FdStreamTest, ADelegateThatThrowsEndsThatEventOnlyAndTheNextIsReported) {
  struct Thrown {
    const char* type;
    std::function<void()> thrower;
  };
  const Thrown thrown[] = {{"std::runtime_error", [] { throw std::runtime_error("delegate"); }}, {"int", [] { throw 42; }}};
  // Two events times two exception types give four runs, each with a fresh pair. A throw on
  // opening comes before any byte is read, a throw on bytes after they were read.
  for (StreamEvent event : {StreamEvent::OpenCompleted, StreamEvent::HasBytesAvailable}) {
    for (const auto& t : thrown) {
      SCOPED_TRACE(std::string(event == StreamEvent::OpenCompleted ? "on opening" : "on bytes") + ", throwing " +
                   t.type);
      testhome::DoorLines door;
      Fixture f(std::nullopt, std::make_shared<ThrowingRecorder>(event, t.thrower));
      f.peerSends({1, 2, 3});
      ASSERT_TRUE(f.pumpUntil([&] { return f.in->data.size() == 3; }));
      EXPECT_EQ(f.in->count(StreamEvent::OpenCompleted), 1);
      EXPECT_TRUE(door.has(std::string("Stream: handleEvent failed by an exception (") + t.type + ")"))
          << ::testing::PrintToString(door.lines());
      f.peerSends({4, 5});
      // The total is 3 + 2 = 5: the later bytes arrive only if the watch outlived the exception.
      ASSERT_TRUE(f.pumpUntil([&] { return f.in->data.size() == 5; }));
      ::close(f.peer);
      f.peer = -1;
      ASSERT_TRUE(f.pumpUntil([&] { return f.in->count(StreamEvent::EndEncountered) == 1; }));
    }
  }
}

TEST(FdStreamTest, HandshakeOpensOnTheAcceptByteOrFailsWhenRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> answer;  // then the peer closes when `close` is set
    bool close;
    StreamStatus expected;
  };
  // An accepted answer must match the fixture's 0x06. Closing makes the one-byte read return 0,
  // and 0x15 is a byte that differs; both fail the handshake.
  const Case cases[] = {
      {"accepted, data follows", {0x06, 0x41}, false, StreamStatus::Open},
      {"refused by closing", {}, true, StreamStatus::Error},
      {"wrong answer", {0x15}, false, StreamStatus::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(uint8_t(0x06));
    (void)Fixture::loop().runUntil([] { return false; }, 20ms);
    // The socket is connected, but with no answer yet neither side may open.
    EXPECT_EQ(f.pair.input->status(), StreamStatus::Opening);
    EXPECT_EQ(f.pair.output->status(), StreamStatus::Opening);
    if (!c.answer.empty()) f.peerSends(c.answer);
    if (c.close) {
      ::close(f.peer);
      f.peer = -1;
    }
    // Waits on the output side because it is told last; once it has left Opening, the input side
    // has its final status as well.
    ASSERT_TRUE(f.pumpUntil([&] { return f.pair.output->status() != StreamStatus::Opening; }));
    EXPECT_EQ(f.pair.input->status(), c.expected);
    EXPECT_EQ(f.pair.output->status(), c.expected);
    if (c.expected == StreamStatus::Open) {
      ASSERT_TRUE(f.pumpUntil([&] { return f.in->data.size() == 1; }));
      EXPECT_EQ(f.in->data[0], 0x41);  // the accept byte never reaches the reader
    } else {
      // The status changes at once but the event is queued on the loop, so it needs another pump.
      ASSERT_TRUE(f.pumpUntil([&] { return f.out->count(StreamEvent::ErrorOccurred) == 1; }));
    }
  }
}

}  // namespace
}  // namespace accessory
