// Feeds arbitrary bytes as the user defaults file. A file that is not a JSON object must be
// moved aside and leave the settings empty; one that is must read back through every getter
// without a crash, and a change written after it must read back after a restart.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/FuzzFolder.h"
#include "platform/foundation/UserDefaults.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() { return fuzz_support::runFolder("kestra-defaults-fuzz"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path file = folder() / "defaults.json";
  fs::path aside = file;
  aside += ".corrupt";
  std::error_code ec;
  fs::remove(aside, ec);
  {
    // The input is put in place without a sync to the disk (the settings' own writes below
    // sync as they do in use).
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out) std::abort();
  }

  bool wasObject = false;
  {
    foundation::UserDefaults defaults(file);
    const nlohmann::json all = defaults.dictionaryRepresentation();
    if (!all.is_object()) std::abort();
    wasObject = fs::exists(file, ec);
    if (wasObject == fs::exists(aside, ec)) std::abort();  // kept, or moved aside: one of them
    if (!wasObject && !all.empty()) std::abort();
    for (const auto& [key, value] : all.items()) {
      (void)defaults.stringForKey(key);
      (void)defaults.boolForKey(key);
      (void)defaults.integerForKey(key);
      (void)defaults.doubleForKey(key);
      (void)defaults.arrayForKey(key);
      (void)defaults.dictionaryForKey(key);
      (void)defaults.dateForKey(key);
    }
    if (!defaults.setString("fuzz.marker", "written").written() || !defaults.synchronize().written()) std::abort();
  }
  foundation::UserDefaults reread(file);
  if (reread.stringForKey("fuzz.marker") != "written") std::abort();
  return 0;
}
