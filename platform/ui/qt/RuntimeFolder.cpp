#include "platform/ui/qt/RuntimeFolder.h"

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/Paths.h"

namespace ui::qt {

std::string keepRefusedRuntimeFolderFromQt() {
  const char* set = std::getenv("XDG_RUNTIME_DIR");
  if (!set || !*set) return {};
  std::string problem = foundation::Paths::folderProblem(set);
  if (problem.empty()) return {};
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::filesystem::path instead = foundation::Paths::runtimeDir();
  if (instead.is_absolute() && foundation::Paths::folderProblem(instead).empty())
    ::setenv("XDG_RUNTIME_DIR", instead.c_str(), 1);
  return "XDG_RUNTIME_DIR: " + problem;
}

}  // namespace ui::qt
