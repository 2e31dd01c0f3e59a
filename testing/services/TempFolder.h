#pragma once
// A new private folder under the system's temporary folder, removed with all it holds by the
// destructor: what a test or a service fixture writes stays out of the shared /tmp. Test
// code only.

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace services {

class TempFolder {
 public:
  // "<tmp>/<prefix>-<process id>-XXXXXX"; `path()` is empty when the folder could not be
  // made. The process id in the name lets the next folder of the same prefix remove one whose
  // process has ended without removing it (killed, or ended while a thread of it still wrote
  // there).
  explicit TempFolder(const std::string& prefix) : path_(make(prefix)) {}
  // The same in `base` instead (a folder that other users can reach, for a service that runs
  // its work as one of them).
  TempFolder(const std::string& prefix, const std::filesystem::path& base) : path_(make(prefix, base)) {}
  // The same folder for a caller that removes it itself: made as above, with the folders of
  // ended processes of the same prefix removed first.
  static std::filesystem::path make(const std::string& prefix) {
    return make(prefix, std::filesystem::temp_directory_path());
  }
  static std::filesystem::path make(const std::string& prefix, const std::filesystem::path& base) {
    namespace fs = std::filesystem;
    const std::string lead = prefix + "-";
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(lead, 0) != 0) continue;
      const size_t dash = name.find('-', lead.size());
      if (dash == std::string::npos || dash == lead.size() || dash - lead.size() > 9) continue;
      const std::string digits = name.substr(lead.size(), dash - lead.size());
      if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t owner = static_cast<pid_t>(std::stol(digits));
      if (owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
      std::error_code removed;
      fs::remove_all(it->path(), removed);
    }
    std::string pattern = (base / (lead + std::to_string(::getpid()) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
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
