// Feeds arbitrary bytes to the iClass SAM message layer: the TLV reader on the whole input,
// and the dispatcher with the input cut into SAM frames that arrive one per host write (RF
// requests, acknowledgements, answers of every node, bad status words, oversized input).
// Nothing may read outside what it was given, and every result must be a count or an error.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/foundation/Clock.h"
#include "sdk/rf/IClassSam.h"

namespace {

using foundation::Bytes;

const uint8_t* gSamData = nullptr;
size_t gSamLeft = 0;

// Each host write is followed by the next length-prefixed piece of the input as SAM bytes.
class FuzzSam final : public kestra::IClassTransport {
 public:
  int iClassWrite(const uint8_t*, int) override {
    if (gSamLeft == 0) return 0;
    const size_t n = std::min<size_t>(size_t(gSamData[0]) * 3, gSamLeft - 1);
    kestra::iClassDataAvailable(gSamData + 1, int(n));
    gSamData += n + 1;
    gSamLeft -= n + 1;
    return 0;
  }
  int iClassRFCommand(int, int, int, const uint8_t* data, int length, Bytes* out, int) override {
    if (length % 3 == 0) return -6;
    out->assign(data, data + length);
    return length;
  }
};

// Time that runs an hour on at every look: a wait of the dispatcher ends as soon as it
// would have to sleep, on the calling thread. (A manual clock advanced from a second thread
// cost a thread and two hand-overs a run, most of each run on a busy machine.) It starts
// again at every run, so that it stays far from the end of the clock's range.
class RushingClock final : public foundation::Clock {
 public:
  foundation::MonoTime now() const override { return foundation::MonoTime(std::chrono::hours(++looks_)); }
  foundation::WallTime wallNow() const override { return foundation::WallTime(std::chrono::hours(looks_)); }
  void restart() { looks_ = 0; }

 private:
  mutable std::atomic<int64_t> looks_{0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestra;
  if (size < 1) return 0;
  size_t at = 0;
  while (at < size) {
    size_t used = 0;
    auto t = tlvParse(data + at, size - at, &used);
    if (!t) break;
    if (used == 0 || used > size - at || t->value.size() > used) std::abort();
    at += used;
  }
  tlvFind1(data, size, 0x80);
  tlvFind1(data, size, 0x9F26);

  // The dispatcher waits on the clock for what the SAM has not sent: silence ends at once.
  static const auto rushing = [] {
    auto clock = std::make_shared<RushingClock>();
    foundation::Clock::setCurrent(clock);
    return clock;
  }();
  rushing->restart();
  iClassSetTransport(std::make_shared<FuzzSam>());
  gSamData = data;
  gSamLeft = size;
  Bytes out;
  const int result = data[0] & 1
                         ? samCommandGetContentElement(4, data, int(std::min<size_t>(size, 8)), nullptr, 0, &out)
                         : samCommandProcessConfigCard();
  if (result > 0 && size_t(result) != out.size()) std::abort();
  iClassSetTransport(nullptr);
  return 0;
}
