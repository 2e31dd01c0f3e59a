// Feeds arbitrary bytes to the printer's battery and temperature read, over a simulated
// printer without the framed mode connected through the real accessory layer: the bytes come
// just before the printer's own two-byte answer. The first input byte picks the battery or
// the temperature. The read takes exactly the first two bytes that arrived (a value is its
// byte less 0x20) and leaves the rest, in order, for the next read: nothing lost, nothing read
// twice, nothing read outside. Inputs go well past the printer's 512-byte receive buffer and
// the link's own (max_len): what the printer has no room for waits in the link and comes again
// as the reads make room, so a long burst followed by silence is read to its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "sdk/printer/Printer.h"
#include "sdk/printer/PrinterFrame.h"
#include "testing/devices/printer/PrinterTestBench.h"

namespace printer_battery {

// The printer, connected once; it lives as long as the process and its folder goes at exit.
devices::PrinterTestBench& bench() {
  static devices::PrinterTestBench* made = [] {
    auto* b = new devices::PrinterTestBench(devices::PrinterPersona::plain());
    if (!b->connect()) std::abort();
    static const std::filesystem::path folder = b->bench.folder;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return b;
  }();
  return *made;
}

}  // namespace printer_battery

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace printer_battery;
  if (size == 0) return 0;
  devices::PrinterTestBench& b = bench();
  const bool temperature = data[0] & 1;
  const foundation::Bytes before(data + 1, data + size);
  // The printer's answer: battery 74 %, 25 degrees.
  foundation::Bytes arrived = before;
  arrived.push_back(0x20 + 74);
  arrived.push_back(0x20 + 25);
  if (!before.empty()) b.sim->frames().script(devices::kAnyCommand, devices::ScriptedFault::garbageBefore(before));

  foundation::Error error;
  const int value = temperature ? b.printer->getTemperature(&error) : b.printer->getBattery(&error);
  if (error.code != 0 || value != int(arrived[temperature ? 1 : 0]) - 0x20) std::abort();

  // The rest stays for the next read, in order, and nothing more.
  // (A read answers at most a channel cache's worth.)
  foundation::Bytes rest;
  while (rest.size() < arrived.size() - 2) {
    uint8_t piece[kestra::Printer::kChannelCacheSize];
    const int want = int(std::min(sizeof piece, arrived.size() - 2 - rest.size()));
    const int n = b.printer->prnRead(piece, kestra::printer::kChannelPrint, want, 10.0, kestra::kNoStopByte, nullptr);
    if (n <= 0 || n > want) std::abort();
    rest.insert(rest.end(), piece, piece + n);
  }
  if (!std::equal(rest.begin(), rest.end(), arrived.begin() + 2)) std::abort();
  uint8_t more = 0;
  if (b.printer->prnRead(&more, kestra::printer::kChannelPrint, 1, 0.001, kestra::kNoStopByte, nullptr) != 0)
    std::abort();
  b.delegate->clear();
  return 0;
}
