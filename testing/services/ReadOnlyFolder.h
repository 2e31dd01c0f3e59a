#pragma once
// A folder made read-only for the life of the object (a settings folder the settings file
// cannot be written in), and writable again after. Bound by file modes also as root only
// after `services::boundByFileModes` (FileModeBound.h), called before any thread starts.

#include <filesystem>
#include <utility>

namespace services {

struct ReadOnlyFolder {
  explicit ReadOnlyFolder(std::filesystem::path folder) : path(std::move(folder)) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  ~ReadOnlyFolder() { std::filesystem::permissions(path, std::filesystem::perms::owner_all); }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  std::filesystem::path path;
};

}  // namespace services
