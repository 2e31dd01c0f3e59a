#pragma once
// The folder a fuzz run keeps its files in, and what it reads back from them.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "testing/services/ReadBack.h"
#include "testing/services/TempFolder.h"

namespace fuzz_support {

// Made once a process, 0700, named `prefix` and the process id: a run stopped by a signal
// leaves its folder, which the next run removes. Removed at exit (registered once the path
// exists, so it runs before the path is destroyed).
inline const std::filesystem::path& runFolder(const char* prefix) {
  static const std::filesystem::path dir = [prefix] {
    std::filesystem::path made = services::TempFolder::make(prefix);
    if (made.empty()) std::abort();
    return made;
  }();
  static const bool removedAtExit = [] {
    return std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }) == 0;
  }();
  (void)removedAtExit;
  return dir;
}

// The bytes of `file`; a file the run made that cannot be read ends the run.
inline std::string contents(const std::filesystem::path& file) {
  auto bytes = readback::readFile(file);
  if (!bytes) std::abort();
  return *bytes;
}

}  // namespace fuzz_support
