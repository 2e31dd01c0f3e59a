// Feeds arbitrary bytes as the installation's device identifier file. Whatever it holds, the
// start has an identifier and never loses what was there:
// - a UUID's text (one end of line after it at most) is the identifier, as written, and the
//   file is left byte for byte;
// - anything else is kept aside byte for byte under a name that says so, the problem names
//   both files, a new identifier is made and kept, and the next start answers that one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ui/DeviceIdentifier.h"
#include "fuzz/FuzzFolder.h"

namespace device_identifier_fuzz {

namespace fs = std::filesystem;

const fs::path& folder() { return fuzz_support::runFolder("kestra-identifier-fuzz"); }

using fuzz_support::contents;

}  // namespace device_identifier_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace device_identifier_fuzz;
  const fs::path file = folder() / "DeviceIdentifier";
  fs::path aside = file;
  aside += ".damaged";
  std::error_code ec;
  fs::remove(aside, ec);
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(input.data(), std::streamsize(input.size()));
    if (!out) std::abort();
  }
  const ui::DeviceIdentifier first = ui::loadDeviceIdentifier(file);
  if (!ui::isUuidText(first.identifier)) std::abort();

  std::string text = input;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (ui::isUuidText(text)) {
    if (first.identifier != text || !first.problem.empty()) std::abort();
    if (contents(file) != input || fs::exists(aside, ec)) std::abort();
    return 0;
  }
  if (contents(aside) != input) std::abort();  // kept byte for byte
  if (first.problem.find(file.string()) == std::string::npos || first.problem.find(aside.string()) == std::string::npos)
    std::abort();
  if (contents(file) != first.identifier + "\n") std::abort();
  const ui::DeviceIdentifier next = ui::loadDeviceIdentifier(file);
  if (next.identifier != first.identifier || !next.problem.empty()) std::abort();
  return 0;
}
