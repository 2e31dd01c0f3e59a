#pragma once
// Test support: a file's bytes read back through the program's own file road, or nothing when
// it cannot be read (whatever the reason). Header-only; test code.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Files.h"

namespace readback {

inline std::optional<std::string> readFile(const std::filesystem::path& path) {
  auto read = foundation::files::readFile(path, {.maxBytes = size_t(1) << 30});
  if (!read.ok()) return std::nullopt;
  return read.take();
}

}  // namespace readback
