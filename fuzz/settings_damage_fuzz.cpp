// Feeds arbitrary bytes as the settings file and holds the start to how it tells a damaged
// file apart: a file that is there is either settings (a JSON object, nested no deeper than
// settings are) and read, or it is set aside byte for byte and named for the user with what
// is wrong with it, one of: empty; holds no settings (JSON, but not an object); nested too
// deep; not a settings file, or only part of one. A sound settings file is never set aside,
// every reason fits the bytes, and the start after a file was set aside is a first start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/Json.h"
#include "platform/foundation/UserDefaults.h"
#include "fuzz/FuzzFolder.h"

namespace settings_damage_fuzz {

namespace fs = std::filesystem;

const fs::path& folder() { return fuzz_support::runFolder("kestra-settings-damage-fuzz"); }

using fuzz_support::contents;

bool says(const std::string& sentence, const char* reason) { return sentence.find(reason) != std::string::npos; }

}  // namespace settings_damage_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace settings_damage_fuzz;
  const fs::path file = folder() / "defaults.json";
  fs::path aside = file;
  aside += ".corrupt";
  std::error_code ec;
  fs::remove(aside, ec);
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(input.data(), std::streamsize(input.size()));
    if (!out) std::abort();
  }

  // What the bytes are, judged apart from the reader: whether they are JSON text, how deep
  // it nests, whether it is an object. A NUL byte ends the text for every reader of the
  // program's JSON (Json.h), so only what comes before it is judged.
  const std::string text = input.substr(0, std::strlen(input.c_str()));
  const size_t depth = foundation::jsonNestingDepth(input);
  const bool json = nlohmann::json::accept(text);
  const bool object = json && nlohmann::json::parse(text).is_object();

  foundation::UserDefaults defaults(file);
  const std::string setAside = defaults.takeSetAside();
  if (!defaults.readProblem().empty()) std::abort();  // our own file in our own folder: read
  if (setAside.empty()) {
    // Read as settings: an object no deeper than settings nest, the file left as it was.
    if (!defaults.dictionaryRepresentation().is_object() || depth > foundation::UserDefaults::kMaxDepth) std::abort();
    if (json && !object) std::abort();
    if (contents(file) != input || fs::exists(aside, ec)) std::abort();
    return 0;
  }
  // Set aside: never a sound settings file, kept byte for byte, named with both places.
  if (object && depth <= foundation::UserDefaults::kMaxDepth) std::abort();
  if (contents(aside) != input || fs::exists(file, ec)) std::abort();
  if (!says(setAside, file.c_str()) || !says(setAside, aside.c_str())) std::abort();
  if (!defaults.dictionaryRepresentation().empty()) std::abort();
  const bool empty = says(setAside, "(it is empty)");
  const bool notSettings = says(setAside, "(it holds no settings)");
  const bool deep = says(setAside, "(its values nest deeper than settings do)");
  const bool broken = says(setAside, "(it is not a settings file, or only part of one)");
  if (int(empty) + int(notSettings) + int(deep) + int(broken) != 1) std::abort();
  if (empty != input.empty()) std::abort();
  if (notSettings && !(json && !object)) std::abort();
  if (deep && depth <= foundation::UserDefaults::kMaxDepth) std::abort();
  if (broken && json && depth <= foundation::UserDefaults::kMaxDepth) std::abort();
  // The next start finds no file: a first start, nothing to say.
  foundation::UserDefaults next(file);
  if (!next.takeSetAside().empty() || !next.readProblem().empty() || !next.dictionaryRepresentation().empty())
    std::abort();
  return 0;
}
