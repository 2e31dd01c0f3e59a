/*
 * Sends a firmware file page by page through steps the caller supplies, starting the whole file
 * again when a page fails. Each attempt reports phase 0, pauses, reports phase 1, runs the start
 * step and then writes pages under phase 2. A refused start or page costs one attempt, while a
 * step that throws ends the update.
 */
#include "sdk/hub/PagedFirmware.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace kestra {

void pauseOnClock(foundation::Duration d) {
  auto& clock = foundation::Clock::current();
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  const auto until = clock.now() + d;
  // Nothing notifies `cv`: the wait ends by the clock, and the condition absorbs early wake-ups.
  clock.waitFor(lock, cv, d, [&] { return clock.now() >= until; });
}

bool sendFirmwarePages(const foundation::Bytes& file, const PagedFirmwareSteps& steps) {
  // A step that threw (the door logged it) fails the update.
  bool threw = false;
  const auto progress = [&](int phase, int percent) {
    threw = threw || steps.progress.call({"PagedFirmware", "progress"}, phase, percent) == KXCallOutcome::kThrew;
  };
  for (int attempt = 0; attempt < steps.attempts && !threw; ++attempt) {
    progress(0, 0);
    pauseOnClock(steps.attemptPause);
    progress(1, 0);
    const auto started = steps.start.call({"PagedFirmware", "start"});
    threw = threw || started.threw();
    if (threw || !started.valueOr(false)) continue;
    bool failed = false;
    for (size_t offset = 0; offset < file.size() && !failed && !threw;) {
      // Gives the share done before this page, so four equal pages report 0, 25, 50 and 75.
      progress(2, int(offset * 100 / file.size()));
      const size_t len = std::min(file.size() - offset, steps.pageSize);
      const uint8_t* page = file.data() + offset;
      // A page holding only 0xFF, the usual erased state of flash, is not written, but the offset
      // still advances.
      if (!std::all_of(page, page + len, [](uint8_t b) { return b == 0xFF; })) {
        const auto written = steps.writePage.call({"PagedFirmware", "write page"}, offset, page, len);
        threw = threw || written.threw();
        failed = !written.valueOr(false);
      }
      offset += len;
    }
    if (!failed && !threw) return true;
  }
  return false;
}

}  // namespace kestra
