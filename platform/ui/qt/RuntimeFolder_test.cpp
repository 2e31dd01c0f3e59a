// The runtime folder Qt makes as it starts: one the folder rules refuse is not given to it.
#include "platform/ui/qt/RuntimeFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/qt/Offscreen.h"

namespace ui::qt {
namespace {

namespace fs = std::filesystem;

// Sets the variables for one test and puts back what the process had.
class Environment {
 public:
  Environment() {
    for (const char* v : kNames) {
      const char* value = std::getenv(v);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~Environment() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i])
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(kNames[i]);
    }
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  static constexpr const char* kNames[] = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME", "TMPDIR"};
  std::vector<std::optional<std::string>> saved_;
};

TEST(RuntimeFolderForQt, ARefusedFolderIsNotGivenToQtNorMadeByIt) {
  ensureGuiApplication();
  std::string tmpl = (fs::temp_directory_path() / "orvo-runtime-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  ASSERT_FALSE(dir.empty());
  const std::string relative = "orvo-relative-runtime-" + std::to_string(::getpid());
  struct Case {
    const char* what;
    std::function<std::optional<std::string>()> make;  // the value set (nothing: unset)
    const char* why;                                   // nullptr: given to Qt as it is
  };
  const std::vector<Case> cases = {
      {"not set", [] { return std::nullopt; }, nullptr},
      {"a folder of this user's own",
       [&] { return std::optional<std::string>((dir / "mine" / "run").string()); },
       nullptr},
      {"a relative path", [&] { return std::optional<std::string>(relative); }, "not a full path from the root"},
      {"a folder in another user's folder that anyone may change",
       [&]() -> std::optional<std::string> {
         if (::geteuid() != 0) return std::nullopt;  // only the superuser can give one away
         fs::create_directories(dir / "others");
         if (::chown((dir / "others").c_str(), 65534, 65534) != 0 || ::chmod((dir / "others").c_str(), 0777) != 0)
           return std::nullopt;
         return (dir / "others" / "run").string();
       },
       "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Environment environment;
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    // Without the variable Qt makes its default in the temporary folder: this test's own.
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    fs::create_directories(dir / "tmp");
    const std::optional<std::string> value = c.make();
    if (value)
      ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    if (c.why && !value) continue;  // this machine cannot make the case
    const std::string refused = keepRefusedRuntimeFolderFromQt();
    const char* now = std::getenv("XDG_RUNTIME_DIR");
    if (!c.why) {
      EXPECT_EQ(refused, "");
      EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, value);
      continue;
    }
    EXPECT_EQ(refused.rfind("XDG_RUNTIME_DIR: The folder ", 0), 0u) << refused;
    EXPECT_NE(refused.find(c.why), std::string::npos) << refused;
    if (now) {
      EXPECT_NE(std::string(now), *value);
      EXPECT_TRUE(fs::path(now).is_absolute()) << now;
    }
    EXPECT_FALSE(fs::exists(dir / "cache")) << "nothing is made in its place";
    // What Qt makes as it starts is not the refused folder.
    const QString location = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    EXPECT_NE(location.toStdString(), *value);
    EXPECT_FALSE(fs::exists(*value)) << "made all the same";
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::remove_all(relative, ec);
}

}  // namespace
}  // namespace ui::qt
