#include "platform/foundation/CallerDoor.h"

#include <atomic>
#include <cstdio>

#include "platform/foundation/Error.h"

namespace foundation::caller_door {

namespace {
// Constant-initialised, so a line logged while the program's statics are still being made
// finds it set or empty, never half made.
std::atomic<Logger> processLog{nullptr};
}  // namespace

Logger setLog(Logger log) noexcept { return processLog.exchange(log, std::memory_order_acq_rel); }

void threw(const Site& site) noexcept {
  try {
    const std::string line =
        std::string(site.owner) + ": " + std::string(site.name) + " failed by an exception (" + currentExceptionType() + ")";
    const Logger log = site.log ? site.log : processLog.load(std::memory_order_acquire);
    if (log)
      log(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
  } catch (...) {
    // Out of memory for the line, or the log's own fault: the call's answer is made all the same.
  }
}

}  // namespace foundation::caller_door
