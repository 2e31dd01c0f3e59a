// The event parser and the delegate list, fed event records directly on the main thread.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "sdk/sleeve/Pellan.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/devices/sleeve/SleeveTestBench.h"
#include "testing/home/WaitRanOut.h"

namespace kestra {
namespace {

using devices::RecordingPellanDelegate;
using devices::SleeveTestBench;
using foundation::Bytes;

// Every test here shares one path: feed a record into the bench's Pellan and compare the text of
// the callbacks its delegate recorded. The bench is built anew for each test, so button state and
// added delegates do not carry over from one test to the next.
class PellanParser : public ::testing::Test {
 protected:
  Pellan& pellan() { return *bench.pellan; }
  // Clears the bench delegate first, so the returned calls belong to this record alone. Other
  // delegates that a test adds are not cleared and keep collecting over several feeds.
  std::vector<std::string> feed(Bytes record) {
    bench.delegate->clear();
    pellan().processData(std::move(record));
    return bench.delegate->calls();
  }
  SleeveTestBench bench;
};

TEST_F(PellanParser, RecordsGoToTheirCallbacks) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    // Byte 0 is the channel, byte 1 the code, then come two status bytes and the payload. In the
    // barcode row the payload 'T', '4', '2' starts at byte 4 and is reported as hex 543432.
    Bytes record;
    // The complete list of calls expected, in order; an empty list means that no callback at all
    // may come. In the UHF row 0x22 is the tag marker, the bytes 30 00 are read high byte first as
    // 12288, and AA is the data.
    V calls;
  } cases[] = {
      {"barcode", {0, 0x05, 0, 0, 'T', '4', '2'}, V{"kxdev_barcodeData:543432"}},
      {"pass-book signal", {1, 0x02, 0, 0, 0x00, 0x02, 0x07},
       V{"kxdev_magneticPassbookData:000207"}},
      {"F2F track", {0, 0x02, 0, 0, 0xF8, 'a', 'b'}, V{"magneticF2FCardData:ab"}},
      {"CTDOT data", {1, 0x02, 0, 0, 0xF6, 0x01, 0x00}, V{"kxdev_magneticCTDOTData:F601"}},
      {"track 2 only", {1, 0x02, 0, 0, 0xF2, ';', '1', '='}, V{"magneticCardData:(null),;1=,(null)"}},
      {"raw head data", {1, 0x03, 0, 0, 0x10, 0x20}, V{"magneticCardRawData:1020"}},
      {"UHF tag", {0, 0x45, 0, 0, 0x22, 0x30, 0x00, 0xAA}, V{"kxdev_uhfCard:12288,AA"}},
      {"UHF without its tag marker", {0, 0x45, 0, 0, 0x21, 0x30, 0x00, 0xAA}, V{}},
      {"debug text", {0, 0x25, 0, 0, 0x01, 'o', 'k'}, V{"kxdev_debug:ok,0"}},
      {"debug bytes are only logged", {0, 0x25, 0, 0, 0x02, 0x01}, V{}},
      {"no row: channel 1, code 6", {1, 0x06, 0, 0, 0x01}, V{}},
      {"no status bytes", {0, 0x05, 0}, V{}},
      {"empty button payload", {0, 0x06, 0, 0}, V{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feed(c.record), c.calls);
  }
}

// The order of the three feeds matters, because each mask is compared with the one before. 01 to
// 03 changes bit 1 only, so button 0 is not reported a second time.
TEST_F(PellanParser, ButtonMaskComparesWithThePreviousState) {
  EXPECT_EQ(feed({0, 0x06, 0, 0, 0x01}), std::vector<std::string>{"pellanButtonPressed:0"});
  EXPECT_EQ(feed({0, 0x06, 0, 0, 0x03}), std::vector<std::string>{"pellanButtonPressed:1"});
  // 03 to 00 clears two bits at once, which gives one release for each, lowest button first.
  EXPECT_EQ(feed({0, 0x06, 0, 0, 0x00}),
            (std::vector<std::string>{"pellanButtonReleased:0", "pellanButtonReleased:1"}));
}

TEST_F(PellanParser, ADelegateThatThrowsDoesNotStopTheOthers) {
  // The int is there because it does not derive from std::exception: a handler for that type alone
  // would let it through.
  const std::function<void(const std::string&)> raises[] = {
      [](const std::string&) { throw std::runtime_error("delegate failed"); }, [](const std::string&) { throw 42; }};
  for (const auto& raise : raises) {
    auto thrower = std::make_shared<RecordingPellanDelegate>(
        std::vector<std::string_view>{sel::kxdev_barcodeData}, "T:");
    thrower->onCall = raise;
    pellan().addDelegate(thrower);  // registered last, so called first
    const auto calls = feed({0, 0x05, 0, 0, 'T', '1'});
    // The bench delegate comes after the thrower in the calling order, so its barcode call shows
    // that the round went on past the exception.
    EXPECT_EQ(calls, std::vector<std::string>{"kxdev_barcodeData:5431"});
    EXPECT_EQ(thrower->calls(), std::vector<std::string>{"T:kxdev_barcodeData:5431"});
    // The next round adds a thrower of its own and expects it to be the only one.
    pellan().removeDelegate(thrower);
  }
}

TEST_F(PellanParser, OnlyDelegatesThatImplementACallbackGetIt) {
  // The selector list names the callbacks this delegate claims to implement, and "B:" marks its
  // records.
  auto buttonsOnly = std::make_shared<RecordingPellanDelegate>(
      std::vector<std::string_view>{sel::pellanButtonPressed}, "B:");
  pellan().addDelegate(buttonsOnly);
  // The barcode is outside the delegate's selector list and must leave no trace; the button event
  // that follows shows that the delegate is registered and reachable.
  feed({0, 0x05, 0, 0, 'T', '1'});
  feed({0, 0x06, 0, 0, 0x01});
  EXPECT_EQ(buttonsOnly->calls(), std::vector<std::string>{"B:pellanButtonPressed:0"});
}

TEST_F(PellanParser, PassKeyNoticeReachesTheDelegatesThatTakeIt) {
  auto other = std::make_shared<RecordingPellanDelegate>(
      std::vector<std::string_view>{sel::connectionState}, "O:");
  pellan().addDelegate(other);
  // The notice is given by a direct call, not by an event record, but it goes through the same
  // choice of delegates by selector.
  pellan().bluetoothDevicePassKeySent("0011223344AA", "123456");
  EXPECT_EQ(bench.delegate->calls(),
            std::vector<std::string>{"bluetoothDevicePassKeySent:0011223344AA,123456"});
  EXPECT_TRUE(other->calls().empty());
}

TEST(PellanDelegates, AddRemoveAndSetKeepTheListInOrder) {
  SleeveTestBench bench;
  Pellan& p = *bench.pellan;
  auto a = bench.delegate;
  auto b = std::make_shared<RecordingPellanDelegate>();
  auto c = std::make_shared<RecordingPellanDelegate>();
  auto d = std::make_shared<RecordingPellanDelegate>();
  p.addDelegate(b);
  p.addDelegate(b);  // once only
  p.addDelegate(c);
  EXPECT_EQ(p.delegates(), (std::vector<std::shared_ptr<PellanDelegate>>{a, b, c}));
  p.setDelegate(d);  // replaces the first only
  EXPECT_EQ(p.delegates(), (std::vector<std::shared_ptr<PellanDelegate>>{d, b, c}));
  EXPECT_EQ(p.delegate(), d);
  p.removeDelegate(b);
  EXPECT_EQ(p.delegates(), (std::vector<std::shared_ptr<PellanDelegate>>{d, c}));
  // A released delegate leaves the list without a call.
  d.reset();
  // The vectors compared above were temporaries, so d.reset() gave up the last owner. The list
  // itself does not keep a delegate alive, and c moves up to first place.
  EXPECT_EQ(p.delegate(), c);
  EXPECT_FALSE(p.clientsRespondToSelector(sel::connectionState));
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

// Keeps each delivery as a line of text, so that RF and iClass calls share one ordered list.
// Frames may arrive on another thread than the test's, so the list is touched only under the
// mutex.
class RecordingModuleSink final : public PellanModuleSink {
 public:
  void rfDataAvailable(const Bytes& data) override { add("rf:" + foundation::toHex(data)); }
  void iClassDataAvailable(const uint8_t* data, int length) override {
    add("iclass:" + foundation::toHex(Bytes(data, data + length)));
  }
  // Returns a copy made under the lock, which the test can examine while further frames are added.
  std::vector<std::string> calls() {
    std::lock_guard lock(m_);
    return calls_;
  }
  // Waits for a total count, not for new calls, so frames that arrived before the wait are
  // included. Gives false when the time limit passes first.
  [[nodiscard]] bool waitFor(size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, testhome::waitLimit(), [&] { return calls_.size() >= n; });
  }

 private:
  void add(std::string s) {
    std::lock_guard lock(m_);
    calls_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

// A device-to-host frame on channel 0.
Bytes frame(uint8_t code, const Bytes& data) {
  Bytes f;
  f.push_back(0x00);
  // The length is big-endian and counts the data only, not the six bytes in front of it: three
  // data bytes make a frame of nine.
  foundation::appendBE16(f, uint16_t(data.size()));
  for (uint8_t b : {code, uint8_t(0x02), uint8_t(0x00)}) f.push_back(b);
  for (uint8_t b : data) f.push_back(b);
  return f;
}

// The reader's frames reach the sink in the order the sleeve sent them: a frame split over
// several events is put back together in order.
TEST(PellanModuleFrames, RfFramesReachTheSinkInTheOrderTheyCame) {
  SleeveTestBench bench;
  Pellan& pellan = *bench.pellan;
  auto sink = std::make_shared<RecordingModuleSink>();
  pellan.setModuleSink(sink);
  std::vector<std::string> sent;
  // The two codes alternate, so the test also fails if frames of one code could overtake those of
  // the other.
  for (int i = 0; i < 200; ++i) {
    // The counter follows two leading bytes that the sink does not get: i = 199 is sent as 00 00
    // 00 C7 and expected as "rf:00C7".
    const Bytes data = {0x00, 0x00, uint8_t(i >> 8), uint8_t(i)};
    const Bytes f = frame(i % 2 ? 0x1F : 0x26, data);
    ASSERT_EQ(pellan.accessoryData(0, f.data(), int(f.size())), int(f.size()));
    sent.push_back("rf:" + foundation::toHex(Bytes(data.begin() + 2, data.end())));
  }
  // accessoryData may return before the sink has been called, so the comparison has to wait for
  // the full count.
  ASSERT_TRUE(sink->waitFor(sent.size()));
  EXPECT_EQ(sink->calls(), sent);
}

TEST(PellanModuleFrames, RfAndIClassFramesReachTheSinkAndNothingElse) {
  SleeveTestBench bench;
  Pellan& pellan = *bench.pellan;
  // Gives the number of bytes the parser consumed, which is the whole frame even when nothing is
  // delivered.
  auto deliver = [&](const Bytes& f) { return pellan.accessoryData(0, f.data(), int(f.size())); };

  // Without a sink the frames are consumed and dropped.
  const Bytes rf = frame(0x1F, {0x00, 0x00, 0xAB, 0xCD});
  EXPECT_EQ(deliver(rf), int(rf.size()));

  auto sink = std::make_shared<RecordingModuleSink>();
  pellan.setModuleSink(sink);
  EXPECT_EQ(deliver(rf), int(rf.size()));
  ASSERT_TRUE(sink->waitFor(1));
  EXPECT_EQ(deliver(frame(0x26, {0x00, 0x00, 0x01})), 9);
  ASSERT_TRUE(sink->waitFor(2));

  // The first data byte, 05, marks an answer and is taken off: the sink gets 11 22.
  deliver(frame(0x3D, {0x05, 0x11, 0x22}));
  deliver(frame(0x3D, {0x04, 0x99}));  // not an answer
  // One marker byte, the largest answer and one byte more, which is just past the limit.
  Bytes oversize(1 + Pellan::kIClassAnswerMax + 1, 0x33);
  oversize[0] = 0x05;
  deliver(frame(0x3D, oversize));  // longer than an answer can be: dropped
  Bytes largest(1 + Pellan::kIClassAnswerMax, 0x44);
  largest[0] = 0x05;
  deliver(frame(0x3D, largest));
  // Two RF and two iClass calls are due. The two frames to be dropped went out before the largest
  // one, so with delivery in order a call from either would fall among the first four and fail the
  // checks below.
  ASSERT_TRUE(sink->waitFor(4));
  const auto calls = sink->calls();
  ASSERT_EQ(calls.size(), 4u);
  std::vector<std::string> rfCalls(calls.begin(), calls.begin() + 2);
  EXPECT_EQ(rfCalls, (std::vector<std::string>{"rf:ABCD", "rf:01"}));  // in the order sent
  EXPECT_EQ(calls[2], "iclass:1122");
  // Each byte of the answer is written as two hex digits after the prefix.
  EXPECT_EQ(calls[3].size(), std::string("iclass:").size() + 2 * size_t(Pellan::kIClassAnswerMax));
  EXPECT_TRUE(bench.delegate->calls().empty());  // no event reached the delegates
}

// A module sink of the caller's that throws on every frame while `throwing`, and counts the
// frames it was given.
class ThrowingModuleSink final : public PellanModuleSink {
 public:
  explicit ThrowingModuleSink(std::function<void()> thrower) : thrower_(std::move(thrower)) {}
  void rfDataAvailable(const Bytes&) override { called(); }
  void iClassDataAvailable(const uint8_t*, int) override { called(); }
  // Atomic, as is the counter, because the test uses them while the sink may be running on another
  // thread.
  std::atomic<bool> throwing{true};
  std::atomic<int> calls{0};

 private:
  void called() {
    // Counted before the throw, so a frame lost to the exception is included.
    ++calls;
    if (throwing) thrower_();
  }
  std::function<void()> thrower_;
};

// A sink that throws (a standard exception, an int) on an iClass answer or an RF reader's
// answer loses that frame only: the barcode the sleeve sent in the same read reaches the
// delegates, the door names the sink's call and the exception's type, and the sink's next
// frame is delivered.
TEST(PellanModuleFrames, ASinkThatThrowsLosesItsFrameOnlyAndTheBarcodeOfTheSameReadArrives) {
  struct Row {
    const char* name;
    const char* call;
    Bytes frame;  // the module's frame as the sleeve sends it: [00][length][code][02][00][data]
  };
  const Row rows[] = {{"an iClass answer", "iClassDataAvailable", {0x00, 0x00, 0x03, 0x3D, 0x02, 0x00, 0x05, 0x11, 0x22}},
                      {"an RF reader's answer", "rfDataAvailable", {0x00, 0x00, 0x04, 0x26, 0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD}}};
  struct Thrown {
    const char* type;
    std::function<void()> thrower;
  };
  const Thrown thrown[] = {{"std::runtime_error", [] { throw std::runtime_error("sink"); }}, {"int", [] { throw 42; }}};
  for (const auto& row : rows) {
    for (const auto& t : thrown) {
      SCOPED_TRACE(std::string(row.name) + ", throwing " + t.type);
      SleeveTestBench bench;
      ASSERT_TRUE(bench.connect());
      // Capturing starts before the read is sent, so the line about the exception cannot be
      // missed.
      devices::LogCapture log;
      auto sink = std::make_shared<ThrowingModuleSink>(t.thrower);
      bench.pellan->setModuleSink(sink);
      // One read: the module's frame, then a scan.
      Bytes read = row.frame;
      // The scan is appended behind the module's frame in the same buffer. If the exception ended
      // the handling of the read, the scan would be lost with it.
      foundation::append(read, bench.sleeve->withProtocol(
                                   [](devices::SleeveProtocol& p) { return p.barcodeEvent('T', "SAMEREAD").frame; }));
      bench.sleeve->send(0, read);
      const std::string scan = "kxdev_barcodeData:" + foundation::toHex(foundation::bytesOf("TSAMEREAD"));
      ASSERT_TRUE(bench.runUntil([&] {
        for (const auto& c : bench.delegate->calls())
          if (c == scan) return true;
        return false;
      })) << "the barcode read with the module's frame was lost";
      EXPECT_TRUE(log.waitFor(std::string("Pellan: ") + row.call + " failed by an exception (" + t.type + ")"));
      // Exactly one call: the failed frame is not offered to the sink again.
      EXPECT_EQ(sink->calls.load(), 1);

      // The same frame sent once more must raise the count to 2, which shows that the sink stayed
      // registered after its exception.
      sink->throwing = false;
      bench.sleeve->send(0, row.frame);
      EXPECT_TRUE(bench.runUntil([&] { return sink->calls.load() == 2; }));
    }
  }
}

}  // namespace
}  // namespace kestra
