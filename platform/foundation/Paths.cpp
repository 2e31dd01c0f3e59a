#include "platform/foundation/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace foundation::Paths {

namespace fs = std::filesystem;

static fs::path home() {
  const char* h = std::getenv("HOME");
  return h && *h ? fs::path(h) : fs::temp_directory_path();
}

static fs::path ensure(fs::path p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  return p;
}

static fs::path xdg(const char* var, const fs::path& fallback) {
  const char* v = std::getenv(var);
  return v && *v ? fs::path(v) : fallback;
}

namespace {

std::mutex& nameMutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::optional<std::string>& chosenName() {
  static auto* name = new std::optional<std::string>();
  return *name;
}

bool usableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The file name of the running program, read once.
const std::string& programName() {
  static const std::string name = [] {
    std::error_code ec;
    std::string n = fs::read_symlink("/proc/self/exe", ec).filename().string();
    return !ec && usableName(n) ? n : std::string("KestraSDK");
  }();
  return name;
}

}  // namespace

std::string applicationName() {
  std::lock_guard<std::mutex> lock(nameMutex());
  return chosenName() ? *chosenName() : programName();
}

void setApplicationName(const std::string& name) {
  std::lock_guard<std::mutex> lock(nameMutex());
  if (usableName(name))
    chosenName() = name;
  else
    chosenName().reset();
}

fs::path configDir() { return configDir(applicationName()); }

fs::path dataDir() { return dataDir(applicationName()); }

fs::path configDir(const std::string& app) {
  return ensure(xdg("XDG_CONFIG_HOME", home() / ".config") / app);
}

fs::path dataDir(const std::string& app) {
  return ensure(xdg("XDG_DATA_HOME", home() / ".local" / "share") / app);
}

fs::path runtimeDir() {
  fs::path p = xdg("XDG_RUNTIME_DIR",
                   fs::temp_directory_path() / ("runtime-" + std::to_string(getuid())));
  std::error_code ec;
  if (!fs::exists(p, ec)) {
    fs::create_directories(p, ec);
    chmod(p.c_str(), 0700);
  }
  return p;
}

}  // namespace foundation::Paths
