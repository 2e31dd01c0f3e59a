// Where a program using the SDK keeps its settings, keychain and log when it is started
// without HOME or the XDG folders (a service, cron, `env -i`), and the folders it refuses:
// the real program (kestra_folder_probe) in a process of its own.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "testing/services/ReadBack.h"
#include "testing/services/TempFolder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;
constexpr int kNoNamespace = 99;

struct ProbeRun {
  int status = -1;
  std::map<std::string, std::string> lines;  // "name value" lines by name
  std::string output;
};

// Runs the probe with HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and KESTRA_KEYCHAIN_FILE unset,
// plus `env`. With `passwd`, the probe sees that file as the password database (a mount
// namespace of its own); status kNoNamespace when this machine does not allow one.
ProbeRun runProbe(const fs::path& folder, const std::vector<std::string>& env,
                  const std::optional<fs::path>& passwd = std::nullopt, const fs::path& workingFolder = {}) {
  std::vector<std::string> all = env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_DATA_HOME" || name == "XDG_CACHE_HOME" ||
        name == "XDG_RUNTIME_DIR" || name == "KESTRA_KEYCHAIN_FILE")
      continue;
    bool replaced = false;
    for (const auto& mine : env) replaced = replaced || mine.rfind(name + "=", 0) == 0;
    if (!replaced) all.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : all) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = KESTRA_FOLDER_PROBE;
  char* argv[] = {program.data(), nullptr};
  const fs::path outputFile = folder / "probe.out";
  const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0) ::_exit(126);
    if (passwd) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(passwd->c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
        ::_exit(kNoNamespace);
    }
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out);
  ProbeRun run;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  std::ifstream in(outputFile);
  for (std::string line; std::getline(in, line);) {
    run.output += line + "\n";
    const auto space = line.find(' ');
    if (space != std::string::npos) run.lines.emplace(line.substr(0, space), line.substr(space + 1));
  }
  return run;
}

// A password database in which this user's home is `home`.
fs::path passwdWithHome(const fs::path& folder, const fs::path& home) {
  const passwd* me = ::getpwuid(::getuid());
  const std::string name = me && me->pw_name ? me->pw_name : "probe";
  const fs::path file = folder / "passwd";
  std::ofstream(file) << name << ":x:" << ::getuid() << ":" << ::getgid() << "::" << home.string() << ":/bin/sh\n";
  return file;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

TEST(SdkFolders, WithoutHomeTheFilesGoUnderTheHomeOfThePasswordDatabase) {
  services::TempFolder folder("sdk-folders");
  ASSERT_FALSE(folder.path().empty());
  const fs::path home = folder.path() / "home";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  // What another user planted where the files went before: the shared temporary folder.
  const fs::path tmp = folder.path() / "tmp";
  ASSERT_EQ(::mkdir(tmp.c_str(), 01777), 0);

  const ProbeRun run = runProbe(folder.path(), {"TMPDIR=" + tmp.string()}, passwdWithHome(folder.path(), home));
  if (run.status == kNoNamespace) GTEST_SKIP() << "no mount namespace here to give the program a home of its own";
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.lines.at("config"), (home / ".config" / "kestra_folder_probe").string());
  EXPECT_EQ(run.lines.at("data"), (home / ".local" / "share" / "kestra_folder_probe").string());
  EXPECT_EQ(run.lines.at("keychain"), (home / ".local" / "share" / "keychains" / "login.keychain.json").string());
  // The accessory endpoints' folder: the system's session folder for this user where there
  // is one of its own, else the user's cache folder.
  const fs::path session = "/run/user/" + std::to_string(::getuid());
  struct stat sessionStat {};
  const bool sessionUsable = ::lstat(session.c_str(), &sessionStat) == 0 && S_ISDIR(sessionStat.st_mode) &&
                             sessionStat.st_uid == ::getuid() && (sessionStat.st_mode & 077) == 0;
  EXPECT_EQ(run.lines.at("runtime"), (sessionUsable ? session : home / ".cache" / "kestra-runtime").string());
  // The three files are there, and the folders made for them are the user's only.
  foundation::UserDefaults settings(home / ".config" / "kestra_folder_probe" / "defaults.json");
  EXPECT_EQ(settings.objectForKey("probeSetting"), "kept");
  EXPECT_TRUE(present(home / ".local" / "share" / "keychains" / "login.keychain.json"));
  EXPECT_FALSE(fs::is_empty(home / ".local" / "share" / "kestra_folder_probe" / "Documents" / "VexaLogs"));
  std::vector<fs::path> folders{home / ".config", home / ".config" / "kestra_folder_probe", home / ".local" / "share"};
  if (!sessionUsable) folders.push_back(home / ".cache" / "kestra-runtime");
  for (const fs::path& made : folders) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 077, 0u) << made;
  }
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(SdkFolders, AFolderAnotherUserOwnsOrMayChangeIsRefusedByName) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a folder to another user";
  services::TempFolder folder("sdk-folders");
  ASSERT_FALSE(folder.path().empty());
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
  };
  const Case cases[] = {
      {"another user's folder", kOtherUser, 0755},
      {"a folder anyone may change", ::geteuid(), 0777},
      {"a folder its group may change", ::geteuid(), 0775},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = folder.path() / ("case" + std::to_string(++n));
    const fs::path config = base / "config", data = base / "data";
    for (const fs::path& f : {base, config / "kestra_folder_probe", data}) fs::create_directories(f);
    // What the other user planted: a check-in every second.
    std::ofstream(config / "kestra_folder_probe" / "defaults.json") << R"({"checkInInterval": "1"})";
    for (const fs::path& f : {config, config / "kestra_folder_probe", data}) {
      ASSERT_EQ(::chown(f.c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(::chmod(f.c_str(), c.mode), 0);
    }
    ProbeRun run =
        runProbe(base, {"XDG_CONFIG_HOME=" + config.string(), "XDG_DATA_HOME=" + data.string(), "HOME=" + base.string()});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(run.lines["planted"], "none");
    // Each failure names the folder it refused.
    EXPECT_NE(run.lines["settings-error"].find("The folder " + config.string()), std::string::npos) << run.output;
    EXPECT_NE(run.lines["keychain-error"].find("The folder " + data.string()), std::string::npos) << run.output;
    // Nothing of the program's is left there: no settings, no keychain, no log.
    EXPECT_FALSE(present(data / "keychains" / "login.keychain.json"));
    EXPECT_FALSE(present(data / "kestra_folder_probe" / "Documents" / "VexaLogs"));
    EXPECT_EQ(readback::readFile(config / "kestra_folder_probe" / "defaults.json").value_or(""),
              R"({"checkInInterval": "1"})");
  }
}

// The runtime folder, where the accessory endpoints are looked for: one another user owns (and
// anyone may change), or a relative path, which would land in the folder the program was
// started in. Nothing is made there, and the refusal names the runtime folder's own variable.
TEST(SdkFolders, ARefusedRuntimeFolderGetsNothingAndNamesItsVariable) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a folder to another user";
  services::TempFolder folder("sdk-folders");
  ASSERT_FALSE(folder.path().empty());
  const fs::path others = folder.path() / "others";
  ASSERT_EQ(::mkdir(others.c_str(), 0700), 0);
  ASSERT_EQ(::chown(others.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(others.c_str(), 0777), 0);
  const fs::path started = folder.path() / "started";
  ASSERT_EQ(::mkdir(started.c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::string runtime;
    fs::path unmade;     // where nothing may appear
    std::string names;   // what the refusal says
  };
  const Case cases[] = {
      {"another user's folder", others.string(), others / "kestra-accessories",
       "The folder " + others.string() + " belongs to another user"},
      {"a relative folder", "run", started / "run",
       "The folder run/kestra-accessories is not used: it is not a full path from the root (XDG_RUNTIME_DIR must "
       "name one)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path home = folder.path() / "home";
    fs::create_directories(home);
    ProbeRun run = runProbe(folder.path(),
                            {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + c.runtime, "PROBE_ACCESSORIES=1"},
                            std::nullopt, started);
    EXPECT_EQ(run.status, 0) << run.output;  // the settings, keychain and log are the user's own
    EXPECT_FALSE(present(c.unmade)) << run.output;
    EXPECT_TRUE(fs::is_empty(started)) << run.output;
    EXPECT_NE(run.output.find("AccessoryManager: " + c.names), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("XDG_CONFIG_HOME"), std::string::npos) << run.output;
  }
}

// Files another user put in folders that are this user's alone (the settings, the keychain;
// readable by all): not read, and left as they are.
TEST(SdkFolders, FilesAnotherUserPutInTheProgramsFoldersAreNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
  services::TempFolder folder("sdk-folders");
  ASSERT_FALSE(folder.path().empty());
  const fs::path config = folder.path() / "config", data = folder.path() / "data";
  const fs::path settings = config / "kestra_folder_probe" / "defaults.json";
  const fs::path keychain = data / "keychains" / "login.keychain.json";
  for (const fs::path& f : {settings.parent_path(), keychain.parent_path()}) fs::create_directories(f);
  const std::string plantedSettings = R"({"checkInInterval": "1"})", plantedKeychain = R"({"items": []})";
  std::ofstream(settings) << plantedSettings;
  std::ofstream(keychain) << plantedKeychain;
  for (const fs::path& f : {settings, keychain}) {
    ASSERT_EQ(::chown(f.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
  }
  ProbeRun run = runProbe(folder.path(), {"XDG_CONFIG_HOME=" + config.string(), "XDG_DATA_HOME=" + data.string(),
                                          "HOME=" + folder.path().string()});
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_EQ(run.lines["planted"], "none");
  EXPECT_NE(run.lines["settings-error"].find("belongs to another user"), std::string::npos) << run.output;
  EXPECT_EQ(run.lines.count("keychain-error"), 1u) << run.output;
  EXPECT_EQ(readback::readFile(settings).value_or(""), plantedSettings);
  EXPECT_EQ(readback::readFile(keychain).value_or(""), plantedKeychain);
}

TEST(SdkFolders, WithoutHomeAPlantedConfigurationFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a folder to another user";
  services::TempFolder folder("sdk-folders");
  ASSERT_FALSE(folder.path().empty());
  const fs::path home = folder.path() / "home";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  const fs::path planted = home / ".config";
  fs::create_directories(planted / "kestra_folder_probe");
  std::ofstream(planted / "kestra_folder_probe" / "defaults.json") << R"({"checkInInterval": "1"})";
  for (const fs::path& f : {planted, planted / "kestra_folder_probe"}) ASSERT_EQ(::chown(f.c_str(), kOtherUser, kOtherUser), 0);

  ProbeRun run = runProbe(folder.path(), {}, passwdWithHome(folder.path(), home));
  if (run.status == kNoNamespace) GTEST_SKIP() << "no mount namespace here to give the program a home of its own";
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_EQ(run.lines["planted"], "none");
  EXPECT_NE(run.lines["settings-error"].find("The folder " + planted.string()), std::string::npos) << run.output;
  // The data folder is the user's own: the keychain and the log are kept there.
  EXPECT_EQ(run.lines.count("keychain-error"), 0u) << run.output;
  EXPECT_TRUE(present(home / ".local" / "share" / "keychains" / "login.keychain.json"));
}

}  // namespace
