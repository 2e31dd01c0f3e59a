#include "platform/ui/qt/RuntimeFolder.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/foundation/Paths.h"

namespace ui::qt {

std::string keepRefusedRuntimeFolderFromQt() {
  const char* set = std::getenv("XDG_RUNTIME_DIR");
  if (!set || !*set) return {};
  std::string problem = foundation::Paths::folderProblem(set);
  if (problem.empty()) return {};
  // The folder the system made for this user's sessions when it is there and this user's
  // alone; else none, and Qt takes its own default, which it checks is this user's alone.
  // Nothing is made here: a start refused for its folders leaves none behind.
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::filesystem::path session = std::filesystem::path("/run/user") / std::to_string(::getuid());
  std::error_code ec;
  if (std::filesystem::is_directory(session, ec) && foundation::Paths::folderProblem(session).empty())
    ::setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
  return "XDG_RUNTIME_DIR: " + problem;
}

}  // namespace ui::qt
