// Feeds arbitrary bytes as the sleeve's answer to the barcode engine's init-data read, over a
// simulated sleeve with an Intermec engine connected through the real accessory layer. The
// answer's first byte is the sleeve's own: the init data is everything after it, and an
// empty answer is an error. Nothing may read outside the answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "sdk/sleeve/Pellan.h"
#include "testing/devices/sleeve/SleeveTestBench.h"

namespace sleeve_init_data {

// The sleeve, connected once; it lives as long as the process and its folder goes at exit.
devices::SleeveTestBench& bench() {
  static devices::SleeveTestBench* made = [] {
    devices::SimulatedSleeve::Options options;
    options.config.model = "IBCM";  // a sleeve with an Intermec engine
    auto* b = new devices::SleeveTestBench(options);
    if (!b->connect()) std::abort();
    static const std::filesystem::path folder = b->folder;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return b;
  }();
  return *made;
}

}  // namespace sleeve_init_data

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sleeve_init_data;
  devices::SleeveTestBench& b = bench();
  // The sleeve's next answer carries the input as its result.
  b.sleeve->withProtocol([&](devices::SleeveProtocol& p) { p.nextResult = foundation::Bytes(data, data + size); });
  foundation::Error error;
  const auto init = b.pellan->barcodeIntermecGetInitData(&error);
  if (init) {
    if (size == 0 || init->size() != size - 1 || !std::equal(init->begin(), init->end(), data + 1)) std::abort();
  } else if (error.code == 0 || (size > 0 && size <= 1024)) {
    std::abort();  // a failure without its reason, or a good answer refused
  }
  // The simulated sleeve keeps every host frame and byte on its records (for tests that look
  // at them): cleared here, so that a run leaves nothing behind. A run that ends with more
  // allocated than freed makes libFuzzer look for a leak, a scan of the whole heap, after
  // each one; the records grew by a frame a run and held the target to about 90 runs a second.
  b.sleeve->withProtocol([](devices::SleeveProtocol& p) { p.clearHostFrames(); });
  b.sleeve->frames().clearHostFrames();
  b.sleeve->clearReceived();
  b.delegate->clear();
  return 0;
}
