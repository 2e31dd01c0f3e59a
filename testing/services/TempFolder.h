#pragma once
// A new private folder under the system's temporary folder, removed with all it holds by the
// destructor: what a test or a service fixture writes stays out of the shared /tmp. Test
// code only.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace services {

class TempFolder {
 public:
  // "<tmp>/<prefix>-XXXXXX"; `path()` is empty when the folder could not be made.
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace services
