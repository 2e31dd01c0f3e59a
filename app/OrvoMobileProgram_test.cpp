// The OrvoMobile program as a user starts it, on Qt's offscreen platform with folders of its
// own: what only a real run shows. The management server of testing/mdm listens on loopback;
// the program reaches it through the agent's origin and authority variables.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"

#include "sdk/agent/VexaNetworkAction.h"
#include "testing/backoffice/BackOfficeServer.h"
#include "testing/mdm/MdmServer.h"
#include "testing/services/FileModeBound.h"
#include "testing/services/ServiceProcess.h"
#if KESTRA_X11
#include "app/StartupWindowX11.h"
#include "testing/home/VirtualDisplay.h"
#include "platform/ui/qt/StartupMessage.h"
#include "testing/home/WaitRanOut.h"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program, started with `env` added to the test's environment (an entry without "="
// takes that variable out of it); stopped (SIGTERM, then waited for) when it goes.
class Program {
 public:
  // With `bound`, the program is bound by file modes also when the test runs as root (see
  // FileModeBound.h): it reads and writes only what the files' modes let it. `command` (the
  // program and its arguments) runs another program in its place.
  Program(const std::vector<std::string>& env, const fs::path& output, bool bound = false,
          std::vector<std::string> command = {}) {
    std::vector<std::string> all;
    for (const auto& mine : env)
      if (mine.find('=') != std::string::npos) all.push_back(mine);
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& mine : env) replaced = replaced || mine.rfind(name, 0) == 0 || mine + "=" == name;
      if (!replaced) all.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : all) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (command.empty()) command = {ORVO_MOBILE_PROGRAM};
    const std::string program = command.front();
    std::vector<char*> args;
    for (auto& word : command) args.push_back(word.data());
    args.push_back(nullptr);
    char** argv = args.data();
    if (bound) {
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      pid_ = ::fork();
      if (pid_ == 0) {
        if (out >= 0) {
          ::dup2(out, 1);
          ::dup2(out, 2);
        }
        if (services::boundByFileModesAcrossExec()) ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
      }
      if (out >= 0) ::close(out);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }
  // Whether it is still running.
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Waits for it to end by itself; its exit status, or -1.
  int wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(OrvoMobileProgram, ChecksInWithTheManagementServerOnceItBecomesActive) {
  services::TempFolder folder("orvo-program");  // the test's own, removed with it
  const fs::path& home = folder.path();
  ASSERT_FALSE(home.empty());
  mdm::MdmServer server(home / "mdm");
  ASSERT_TRUE(server.ready());
  ASSERT_TRUE(server.start());
  const fs::path output = home / "program.log";
  Program program({"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                   "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                   "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                   "KESTRA_KEYCHAIN_FILE=" + (home / "keychain.json").string(), "QT_QPA_PLATFORM=offscreen",
                   "KESTRA_MDM_ORIGIN=" + server.origin(), "KESTRA_MDM_CA_FILE=" + server.certificates().caCert.string()},
                  output);
  ASSERT_TRUE(program.started());
  // Nobody posts anything for it: the program's own application object makes the agent
  // check in (a few seconds after it became active).
  ASSERT_TRUE(server.waitFor(kestra::kVexaCheckInPath, 1, testhome::waitLimit())) << "program running: " << program.running();
  const auto checkIn = server.requests(kestra::kVexaCheckInPath).front();
  EXPECT_EQ(checkIn.method, "POST");
  EXPECT_TRUE(program.running());
}

// The network and printing libraries (libcurl, libcups and the TLS, Kerberos, LDAP and Avahi
// libraries they bring) are opened when first used, never on the way to the first frame.
TEST(OrvoMobileProgram, OpensNoNetworkOrPrintingLibraryBeforeItsFirstFrame) {
  services::TempFolder folder("orvo-program");  // the test's own, removed with it
  const fs::path& home = folder.path();
  ASSERT_FALSE(home.empty());
  const fs::path output = home / "program.log";
  Program program({"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                   "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                   "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                   "KESTRA_KEYCHAIN_FILE=" + (home / "keychain.json").string(), "QT_QPA_PLATFORM=offscreen",
                   "KESTRA_FIRST_FRAME_EXIT=1", "LD_DEBUG=files"},
                  output);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(), 0);
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  const auto frame = log.find("first-frame\n");
  ASSERT_NE(frame, std::string::npos) << log.substr(0, 4000);
  const std::string before = log.substr(0, frame);
  // The loader names each object it maps ("file=libcurl.so.4 [0];  needed by ...").
  ASSERT_NE(before.find("file=libQt6Core"), std::string::npos) << "the loader's trace is missing";
  for (const char* library : {"file=libcurl", "file=libcups", "file=libgnutls", "file=libldap", "file=libkrb5"})
    EXPECT_EQ(before.find(library), std::string::npos) << library << " is loaded before the first frame";
}

// What the loader maps (LD_DEBUG=files) on the program's way to its first frame, as a user
// starts it; empty when the program painted no frame.
std::string loaderTraceBeforeFirstFrame() {
  services::TempFolder folder("orvo-program");  // the test's own, removed with it
  const fs::path& home = folder.path();
  if (home.empty()) return {};
  const fs::path output = home / "program.log";
  Program program({"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                   "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                   "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                   "KESTRA_KEYCHAIN_FILE=" + (home / "keychain.json").string(), "QT_QPA_PLATFORM=offscreen",
                   "KESTRA_FIRST_FRAME_EXIT=1", "LD_DEBUG=files"},
                  output);
  if (!program.started() || program.wait() != 0) return {};
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  const auto frame = log.find("first-frame\n");
  return frame == std::string::npos ? std::string() : log.substr(0, frame);
}

// OpenSSL's libcrypto (card data, the keychain's passwords, mail) is opened when first used:
// the first screen needs none of it.
TEST(OrvoMobileProgram, OpensNoCryptographyLibraryBeforeItsFirstFrame) {
  const std::string before = loaderTraceBeforeFirstFrame();
  ASSERT_NE(before.find("file=libQt6Core"), std::string::npos) << "no first frame, or the loader's trace is missing";
  EXPECT_EQ(before.find("file=libcrypto"), std::string::npos) << "libcrypto is loaded before the first frame";
}

// Files it cannot read never stop the program: a journal record of the order's backup
// nested 100,000 deep beside a damaged snapshot, and an empty password store. It starts,
// says what it could not read, keeps those files and goes on running.
TEST(OrvoMobileProgram, StartsWithStoredFilesItCannotRead) {
  services::TempFolder folder("orvo-program");  // the test's own, removed with it
  const fs::path& home = folder.path();
  ASSERT_FALSE(home.empty());
  const fs::path backup = home / "data" / "OrvoMobile" / "OrderBackup";
  fs::create_directories(backup);
  std::ofstream(backup / "backup.json") << R"({"sequence": 1, "val)";
  std::ofstream(backup / "journal-0.jsonl") << R"({"op":"update","s":2,"v":{"x":)" << std::string(100000, '[')
                                            << std::string(100000, ']') << "}}\n";
  std::ofstream(home / "keychain.json").flush();
  const fs::path output = home / "program.log";
  Program program({"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                   "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                   "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                   "KESTRA_KEYCHAIN_FILE=" + (home / "keychain.json").string(), "QT_QPA_PLATFORM=offscreen"},
                  output);
  ASSERT_TRUE(program.started());
  // The backup is read once the first frame is painted; what it could not read is logged
  // as the user is told.
  std::string log;
  const auto deadline = std::chrono::steady_clock::now() + testhome::waitLimit();
  while (log.find("OrderBackup: ") == std::string::npos && program.running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    log = text.str();
  }
  EXPECT_NE(log.find("could not be read"), std::string::npos) << log.substr(0, 4000);
  EXPECT_TRUE(program.running()) << log.substr(0, 4000);
  EXPECT_TRUE(fs::exists(backup / "backup.json.corrupt"));
  EXPECT_TRUE(fs::exists(backup / "journal-0.jsonl.damaged"));
  EXPECT_FALSE(fs::exists(home / "keychain.json.corrupt"));  // empty: an empty store, nothing set aside
}

// The environment of a program run in `home`, as a user's session gives it.
std::vector<std::string> sessionIn(const fs::path& home, std::vector<std::string> more = {}) {
  // The program's own temporary folder: Qt makes its runtime folder there when the program
  // takes XDG_RUNTIME_DIR away from it (a refused one), and the test's folder goes with it.
  std::error_code ec;
  fs::create_directories(home / "tmp", ec);
  std::vector<std::string> env = {"HOME=" + home.string(), "TMPDIR=" + (home / "tmp").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_CACHE_HOME=" + (home / "cache").string(),
                                  "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                  "KESTRA_KEYCHAIN_FILE=" + (home / "keychain.json").string(),
                                  "QT_QPA_PLATFORM=offscreen"};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// The environment that preloads the flock shim. The loader splits LD_PRELOAD at blanks and
// colons and has no escape, so the shim's path in a clone under "My Projects" would name two
// files that do not exist: it goes by its bare file name, which the loader looks up through
// LD_LIBRARY_PATH (split at colons only), its folder put first.
std::vector<std::string> preloadingTheFlockShim() {
  const fs::path shim = FLOCK_FAILS_LIBRARY;
  std::string folders = shim.parent_path().string();
  if (const char* more = std::getenv("LD_LIBRARY_PATH"); more && *more) folders += std::string(":") + more;
  return {"LD_PRELOAD=" + shim.filename().string(), "LD_LIBRARY_PATH=" + folders};
}

std::string textOf(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits (up to 90 s) until `done` holds or the program ends; whether it holds.
template <typename F>
bool waitWhileRunning(Program& program, F done) {
  const auto deadline = std::chrono::steady_clock::now() + testhome::waitLimit();
  while (!done()) {
    if (!program.running() || std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// An unfinished order of three lines, stored as the item list stores it.
nlohmann::json storeOrder(const fs::path& home) {
  const nlohmann::json lines = nlohmann::json::array(
      {{{"Barcode", "400000000002"}, {"Qty", "2"}}, {{"Barcode", "400000000014"}, {"Qty", "1"}},
       {{"Barcode", "400000000026"}, {"Qty", "5"}}});
  orvo::OrderBackup store(home / "data" / "OrvoMobile" / "OrderBackup");
  store.attach(lines, {{orvo::defaults::backupCustomerId, "C1001"}});
  return store.read().values();
}

// The data folder has one owner: a second start on it says the program is already running
// and ends, and the first copy's order stays whole.
TEST(OrvoMobileProgram, ASecondStartOnTheSameDataFolderEndsSayingSoAndChangesNothing) {
  services::TempFolder folder("orvo-program");
  const fs::path& home = folder.path();
  ASSERT_FALSE(home.empty());
  const nlohmann::json order = storeOrder(home);
  std::optional<Program> first;
  first.emplace(sessionIn(home), home / "first.log");
  ASSERT_TRUE(first->started());
  // The first holds the data folder's lock once it is under way.
  const fs::path lock = home / "data" / "OrvoMobile" / "OrvoMobile.lock";
  ASSERT_TRUE(waitWhileRunning(*first, [&] {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);  // a lock this test took goes with its descriptor
    return held;
  })) << textOf(home / "first.log");
  Program second(sessionIn(home), home / "second.log");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 3);
  EXPECT_NE(textOf(home / "second.log").find("OrvoMobile is already running with this data folder."),
            std::string::npos)
      << textOf(home / "second.log");
  EXPECT_TRUE(first->running());
  first.reset();  // closed
  orvo::OrderBackup after(home / "data" / "OrvoMobile" / "OrderBackup");
  EXPECT_EQ(after.read().values()[orvo::defaults::backupOrderListArray], order[orvo::defaults::backupOrderListArray]);
  EXPECT_EQ(after.read().values()[orvo::defaults::backupCustomerId], "C1001");
}

// Whether another process holds the data folder's lock of `home`.
bool folderHeld(const fs::path& home) {
  const fs::path lock = home / "data" / "OrvoMobile" / "OrvoMobile.lock";
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);  // a lock this test took goes with its descriptor
  return held;
}

// Every file below `dir` with its bytes, mode and owner: what a start may have changed. (Not
// the order database's shared-memory index, which a running copy's every read changes.)
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().string().ends_with("-shm")) continue;
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
    if (e.is_regular_file()) what += textOf(e.path());
    out[e.path().string()] = what;
  }
  return out;
}

// A start that cannot take the data folder's lock at all never runs on the folder, while a
// first copy holds it: the lock file belongs to another user (mode 0644, which this user may
// read but not open for writing), or the file system keeps no locks (flock fails with ENOLCK
// or EOPNOTSUPP, through a preloaded library). It says why, names the folder and what the
// user can do, ends with a status of its own, and leaves every file as it was.
TEST(OrvoMobileProgram, AStartThatCannotTakeTheDataFoldersLockEndsSayingWhyAndChangesNothing) {
  services::TempFolder folder("orvo-program");
  const fs::path& home = folder.path();
  ASSERT_FALSE(home.empty());
  const nlohmann::json order = storeOrder(home);
  Program first(sessionIn(home), home / "first.log");
  ASSERT_TRUE(first.started());
  const fs::path data = home / "data" / "OrvoMobile";
  // Held, and its order's store open (its log made): what the first copy does at its start is done.
  const fs::path log = data / "OrderBackup" / orvo::OrderBackup::kDbFolder / (std::string(orvo::OrderBackup::kDbFile) + "-wal");
  ASSERT_TRUE(waitWhileRunning(first, [&] { return folderHeld(home) && fs::exists(log); })) << textOf(home / "first.log");
  const fs::path lock = data / "OrvoMobile.lock";
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool otherUsersLock;
    const char* why;
  };
  // A sanitizer's runtime would refuse to come after the preloaded library.
  const auto withoutLocks = [](const char* error) {
    std::vector<std::string> env = preloadingTheFlockShim();
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    env.push_back(std::string("KESTRA_FLOCK_ERROR=") + error);
    return env;
  };
  const std::vector<Case> cases = {
      {"another user's lock file", {}, true, "may not open it"},
      {"no locks (ENOLCK)", withoutLocks("ENOLCK"), false, "does not support locks"},
      {"no locks (EOPNOTSUPP)", withoutLocks("EOPNOTSUPP"), false, "does not support locks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherUsersLock) {
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);  // nobody's
      }
      fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
      if (::geteuid() != 0) fs::permissions(lock, fs::perms::owner_write, fs::perm_options::remove);
    }
    const auto before = filesBelow(home / "data");
    const fs::path output = home / (std::string("second-") + std::to_string(&c - cases.data()) + ".log");
    {
      Program second(sessionIn(home, c.env), output, /*bound=*/c.otherUsersLock);
      ASSERT_TRUE(second.started());
      EXPECT_EQ(second.wait(), 4) << textOf(output);
    }
    const std::string said = textOf(output);
    EXPECT_NE(said.find("OrvoMobile cannot use its data folder " + data.string() + ": its lock file OrvoMobile.lock"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_NE(said.find("OrvoMobile does not start"), std::string::npos) << said;
    EXPECT_EQ(said.find("already running"), std::string::npos) << said;
    EXPECT_EQ(filesBelow(home / "data"), before);
    EXPECT_TRUE(first.running());
    if (c.otherUsersLock) {
      ASSERT_EQ(::chown(lock.c_str(), ::geteuid(), ::getegid()), 0);
      fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  // Alone on a folder without a lock file, on a file system without locks: the lock file it
  // made goes again.
  services::TempFolder alone("orvo-program");
  ASSERT_FALSE(alone.path().empty());
  storeOrder(alone.path());
  const auto before = filesBelow(alone.path() / "data");
  {
    Program program(sessionIn(alone.path(), cases[1].env), alone.path() / "program.log");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(), 4) << textOf(alone.path() / "program.log");
  }
  EXPECT_EQ(filesBelow(alone.path() / "data"), before);
}

// A second start on a machine without a display (no platform named, or one that cannot
// start) says the program is already running and ends with status 3: no abort, no core.
TEST(OrvoMobileProgram, ASecondStartWithoutADisplayEndsWithStatusThree) {
  services::TempFolder folder("orvo-program");
  const fs::path& home = folder.path();
  ASSERT_FALSE(home.empty());
  Program first(sessionIn(home), home / "first.log");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(waitWhileRunning(first, [&] { return folderHeld(home); })) << textOf(home / "first.log");
  const std::vector<std::vector<std::string>> displays = {
      {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"},
      {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="},
      {"QT_QPA_PLATFORM=no-such-platform", "DISPLAY", "WAYLAND_DISPLAY"},
      {"QT_QPA_PLATFORM=xcb", "DISPLAY=:999", "WAYLAND_DISPLAY"},  // a display nobody answers
  };
  for (const auto& display : displays) {
    SCOPED_TRACE(::testing::PrintToString(display));
    std::vector<std::string> env = sessionIn(home);
    env.erase(std::remove_if(env.begin(), env.end(),
                             [](const std::string& e) { return e.rfind("QT_QPA_PLATFORM=", 0) == 0; }),
              env.end());
    env.insert(env.end(), display.begin(), display.end());
    const fs::path output = home / "second.log";
    Program second(env, output);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(), 3) << textOf(output);  // -1 when it ended by a signal
    EXPECT_NE(textOf(output).find("OrvoMobile is already running with this data folder."), std::string::npos)
        << textOf(output);
  }
  EXPECT_TRUE(first.running());
}

// Stored files the user may not read (mode 000; the program bound by file modes also as
// root): the settings file and the order's database. The program says which file and why,
// goes on, and leaves the settings exactly as they were and the database as it was, set
// aside (its folder renamed) where it says.
TEST(OrvoMobileProgram, FilesItMayNotReadAreNamedAndLeftAsTheyAre) {
  services::TempFolder folder("orvo-program");
  const fs::path& home = folder.path();
  ASSERT_FALSE(home.empty());
  storeOrder(home);
  const fs::path journal = home / "data" / "OrvoMobile" / "OrderBackup" / orvo::OrderBackup::kDbFolder / orvo::OrderBackup::kDbFile;
  ASSERT_TRUE(fs::exists(journal));
  const fs::path settings = home / "config" / "OrvoMobile" / "defaults.json";
  fs::create_directories(settings.parent_path());
  const std::string stored = R"({"serverIP": "10.0.0.5", "serverPort": "8080", "divisionCode": "D1"})";
  std::ofstream(settings) << stored;
  const std::string journalBytes = textOf(journal);
  fs::permissions(settings, fs::perms::none);
  fs::permissions(journal, fs::perms::none);
  const fs::path output = home / "program.log";
  {
    Program program(sessionIn(home), output, /*bound=*/true);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitWhileRunning(program, [&] {
      const std::string log = textOf(output);
      return log.find("UserDefaults: ") != std::string::npos && log.find("OrderBackup: ") != std::string::npos;
    })) << textOf(output);
    const std::string log = textOf(output);
    EXPECT_NE(log.find("The settings file " + settings.string() + " could not be read (no permission to read it)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The saved order's database " + journal.string() + " could not be read (this user may not read it)"),
              std::string::npos)
        << log;
    EXPECT_TRUE(program.running());
  }  // stopped as a user closes it: what it writes on the way out is written
  // The database is set aside whole (a fresh one goes on without it), where the program said.
  fs::path kept;
  for (const auto& e : fs::recursive_directory_iterator(journal.parent_path().parent_path()))
    if (e.path().filename() == journal.filename() && e.path().parent_path() != journal.parent_path()) kept = e.path();
  ASSERT_FALSE(kept.empty());
  EXPECT_NE(textOf(output).find("kept in " + kept.parent_path().string()), std::string::npos) << textOf(output);
  for (const fs::path& file : {settings, kept}) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::none);
  }
  EXPECT_EQ(textOf(settings), stored);
  EXPECT_EQ(textOf(kept), journalBytes);
  for (const auto& e : fs::directory_iterator(settings.parent_path())) EXPECT_EQ(e.path(), settings);
}

// Folders that are not this user's alone, each with settings another user planted (a
// server address that would receive the login): a configuration folder that user owns, the
// program's own configuration folder writable by anyone though sticky (the planted file
// another user's), and a data folder reached through a link of this user's into a folder of
// its own that lies in another user's folder anyone may change, and a data or configuration
// folder named "mine/../data" where `mine` is a link into such a folder (the kernel takes
// ".." from the link's target, so the name's own "home/data" is not where it leads). The program names the
// folder, says that it does not start and what to do, ends with status 5, and makes,
// reads and changes nothing: no folder of its own is left behind.
TEST(OrvoMobileProgram, FoldersNotThisUsersAloneAreRefusedByNameAndNothingIsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a folder to another user";
  constexpr uid_t kOther = 65534;
  const std::string planted = R"({"serverIP": "planted.example.com"})";
  struct Case {
    const char* what;
    // Makes the case's folders in `home`; the folder the program must name.
    std::function<fs::path(const fs::path& home)> make;
    // Variables set otherwise than the session's ("NAME=" + what follows `home`'s path).
    std::vector<std::pair<std::string, std::string>> set;
  };
  // A link of this user's into a folder of another user's that anyone may change: "mine/.."
  // is that user's folder, as the kernel walks it, not `home`.
  const auto linkIntoOthers = [&](const fs::path& home, const char* own) {
    const fs::path others = home / "others";
    fs::create_directories(others / "sub");
    EXPECT_EQ(::chown(others.c_str(), kOther, kOther), 0);
    EXPECT_EQ(::chmod(others.c_str(), 0777), 0);
    fs::create_directory_symlink(others / "sub", home / "mine");
    fs::create_directories(home / own / "OrvoMobile");
    fs::create_directories(others / own / "OrvoMobile");
    fs::create_directories(others / "config" / "OrvoMobile");
    std::ofstream(others / "config" / "OrvoMobile" / "defaults.json") << planted;
    return others;
  };
  const std::vector<Case> cases = {
      {"a configuration folder of another user",
       [&](const fs::path& home) {
         const fs::path config = home / "config";
         fs::create_directories(config / "OrvoMobile");
         std::ofstream(config / "OrvoMobile" / "defaults.json") << planted;
         for (const fs::path& f : {config, config / "OrvoMobile"}) EXPECT_EQ(::chown(f.c_str(), kOther, kOther), 0);
         return config;
       },
       {}},
      {"the program's configuration folder writable by anyone, sticky",
       [&](const fs::path& home) {
         const fs::path own = home / "config" / "OrvoMobile";
         fs::create_directories(own);
         EXPECT_EQ(::chmod(own.c_str(), 01777), 0);
         std::ofstream(own / "defaults.json") << planted;
         EXPECT_EQ(::chown((own / "defaults.json").c_str(), kOther, kOther), 0);
         return own;
       },
       {}},
      {"a data folder linked into another user's folder that anyone may change",
       [&](const fs::path& home) {
         const fs::path shared = home / "shared";
         fs::create_directories(shared / "mine" / "OrvoMobile");
         EXPECT_EQ(::chown(shared.c_str(), kOther, kOther), 0);
         EXPECT_EQ(::chmod(shared.c_str(), 0777), 0);
         fs::create_directory_symlink(shared / "mine", home / "data");
         fs::create_directories(home / "config" / "OrvoMobile");
         std::ofstream(home / "config" / "OrvoMobile" / "defaults.json") << planted;
         return shared;
       },
       {}},
      {"a data folder reached through a link and \"..\" into another user's folder anyone may change",
       [&](const fs::path& home) { return linkIntoOthers(home, "data"); },
       {{"XDG_DATA_HOME", "mine/../data"}}},
      {"a configuration folder reached through a link and \"..\" into another user's folder anyone may change",
       [&](const fs::path& home) { return linkIntoOthers(home, "config"); },
       {{"XDG_CONFIG_HOME", "mine/../config"}}},
      // Qt would make it as it starts: it is judged before.
      {"a runtime folder in another user's folder that anyone may change",
       [&](const fs::path& home) {
         const fs::path others = home / "others";
         fs::create_directories(others);
         EXPECT_EQ(::chown(others.c_str(), kOther, kOther), 0);
         EXPECT_EQ(::chmod(others.c_str(), 0777), 0);
         return others;
       },
       {{"XDG_RUNTIME_DIR", "others/run"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services::TempFolder folder("orvo-program");
    const fs::path& home = folder.path();
    ASSERT_FALSE(home.empty());
    const fs::path refused = c.make(home);
    // The session's runtime folder is there, as the system makes it for a session.
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    const auto before = filesBelow(home);
    const fs::path log = folder.path().parent_path() / (folder.path().filename().string() + ".log");
    std::vector<std::string> env = sessionIn(home);
    for (const auto& [name, below] : c.set)
      for (auto& entry : env)
        if (entry.rfind(name + "=", 0) == 0) entry = name + "=" + (home / below).string();
    {
      Program program(env, log);
      ASSERT_TRUE(program.started());
      EXPECT_EQ(program.wait(), 5) << textOf(log);
    }
    const std::string said = textOf(log);
    fs::remove(log);
    EXPECT_NE(said.find("OrvoMobile: The folder " + refused.string()), std::string::npos) << said;
    EXPECT_NE(said.find("OrvoMobile does not start"), std::string::npos) << said;
    EXPECT_NE(said.find("XDG_CONFIG_HOME"), std::string::npos) << said;  // what to do
    // The temporary folder `sessionIn` gave the program is the test's, not the program's.
    std::error_code ec;
    fs::remove_all(home / "tmp", ec);
    EXPECT_EQ(filesBelow(home), before);  // nothing made, read into or changed
  }
}

// A data, configuration or runtime folder named by a relative path (XDG_DATA_HOME,
// XDG_CONFIG_HOME, XDG_RUNTIME_DIR) is refused as such, naming what to set: not as if no home
// folder were known. Nothing is made where the program was started (Qt, which makes the
// runtime folder as it starts, included).
TEST(OrvoMobileProgram, ARelativeFolderIsRefusedAsNotAFullPath) {
  services::TempFolder folder("orvo-program");
  const fs::path& home = folder.path();
  ASSERT_FALSE(home.empty());
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    SCOPED_TRACE(variable);
    const bool runtime = std::strcmp(variable, "XDG_RUNTIME_DIR") == 0;
    const std::string relative = "orvo-relative-" + std::to_string(::getpid());
    const fs::path log = home / "program.log";
    std::vector<std::string> env = sessionIn(home);
    for (auto& entry : env)
      if (entry.rfind(std::string(variable) + "=", 0) == 0) entry = std::string(variable) + "=" + relative;
    {
      Program program(env, log);
      ASSERT_TRUE(program.started());
      EXPECT_EQ(program.wait(), 5) << textOf(log);
    }
    const std::string said = textOf(log);
    EXPECT_NE(said.find("The folder " + relative + (runtime ? "" : "/OrvoMobile") +
                        " is not used: it is not a full path from the root"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(variable), std::string::npos) << said;
    EXPECT_EQ(said.find("no home folder"), std::string::npos) << said;
    // Its own remedy, naming only its own variable: not those of another user's folder.
    EXPECT_NE(said.find(std::string("Set ") + variable + " to a full path from the root"), std::string::npos) << said;
    for (const char* other : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
      if (std::strcmp(other, variable) != 0) {
        EXPECT_EQ(said.find(other), std::string::npos) << said;
      }
    EXPECT_EQ(said.find("planted"), std::string::npos) << said;
    EXPECT_EQ(said.find("write permission"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(relative));
  }
}

#if KESTRA_X11
// Shows the startup window with the text of ORVO_WINDOW_TEXT, as the program shows its own:
// run by the test below in a process of its own, as the window it compares with.
TEST(OrvoMobileProgramWindow, DISABLED_ShowsTheTextItIsGiven) {
  const char* text = std::getenv("ORVO_WINDOW_TEXT");
  if (!text) GTEST_SKIP() << "run by OrvoMobileProgram as a child process";
  int argc = 1;
  char name[] = "OrvoMobile";
  char* argv[] = {name, nullptr};
  ui::qt::showStartupMessage(argc, argv, "OrvoMobile", text);
}

// Each start that ends before the program's window (status 3: a copy already runs on the data
// folder, here without a display; 4: the folder's lock cannot be taken, flock failing through
// the preloaded library; 5: the configuration folder is the program's own but writable by
// anyone, though sticky), started on a display: it says in a small window titled OrvoMobile
// what it wrote to stderr (that it does not start, why, and what to do), waits there until
// the user closes the window, and then ends with its status. The window shows the same pixels
// as a window given that text.
//
// Each status in a test of its own, on a display of its own: each starts an X server, the
// program and the window it is compared with, and a test of the three came near a tenth of its
// time limit in CPU on a slower CI machine.
struct EndedStart {
  int status;
  const char* begins;  // how the message begins
  const char* todo;    // what it says to do
  // The environment added; `first` holds a copy of the program the case starts beforehand.
  std::vector<std::string> (*make)(const fs::path& home, std::optional<Program>& first);
};
void PrintTo(const EndedStart& c, std::ostream* out) { *out << "status " << c.status; }

class OrvoMobileProgramEnded : public ::testing::TestWithParam<EndedStart> {};

TEST_P(OrvoMobileProgramEnded, AStartThatEndsSaysWhyInAWindowUntilTheUserClosesIt) {
  testhome::VirtualDisplay display;
  if (display.display.empty()) GTEST_SKIP() << "no Xvfb to show the window on";
  const EndedStart& c = GetParam();
  services::TempFolder folder("orvo-program");
  const fs::path& home = folder.path();
  ASSERT_FALSE(home.empty());
  std::optional<Program> first;  // stopped before its folder goes
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
  std::vector<std::string> env = sessionIn(home, c.make(home, first));
  env.erase(std::find(env.begin(), env.end(), "QT_QPA_PLATFORM=offscreen"));
  for (const char* more : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS=disabled:"})
    env.push_back(more);
  env.push_back("DISPLAY=" + display.display);
  const fs::path log = home / "program.log";
  std::optional<startup_window::WindowImage> shown;
  {
    Program program(env, log);
    ASSERT_TRUE(program.started());
    shown = startup_window::paintedWindow(display.display, "OrvoMobile", [&] { return program.running(); });
    ASSERT_TRUE(shown.has_value()) << textOf(log);
    EXPECT_TRUE(program.running());  // the window waits for the user
    EXPECT_TRUE(startup_window::closeWindow(display.display, "OrvoMobile"));
    EXPECT_EQ(program.wait(), c.status) << textOf(log);
  }
  first.reset();
  const std::string said = textOf(log);
  const std::size_t start = said.find(c.begins);
  ASSERT_NE(start, std::string::npos) << said;
  const std::string message = said.substr(start, said.find('\n', start) - start);
  if (c.status != 3) {
    EXPECT_NE(message.find("OrvoMobile does not start"), std::string::npos) << message;
  }
  EXPECT_NE(message.find(c.todo), std::string::npos) << message;
  // The window a process shows with that text, alone on the display as the program's was.
  env.push_back("ORVO_WINDOW_TEXT=" + message);
  std::optional<startup_window::WindowImage> expected;
  {
    Program reference(env, home / "reference.log", false,
                      {fs::read_symlink("/proc/self/exe").string(),
                       "--gtest_filter=OrvoMobileProgramWindow.DISABLED_ShowsTheTextItIsGiven",
                       "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(reference.started());
    expected = startup_window::paintedWindow(display.display, "OrvoMobile", [&] { return reference.running(); });
    ASSERT_TRUE(expected.has_value()) << textOf(home / "reference.log");
    EXPECT_TRUE(startup_window::closeWindow(display.display, "OrvoMobile"));
    EXPECT_EQ(reference.wait(), 0) << textOf(home / "reference.log");
  }
  EXPECT_EQ(shown->width, expected->width);
  EXPECT_EQ(shown->height, expected->height);
  EXPECT_TRUE(*shown == *expected) << "the window does not show the message the program wrote";
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, OrvoMobileProgramEnded,
    ::testing::Values(
        EndedStart{3, "OrvoMobile is already running with this data folder.", "Please use the window that is open",
                   [](const fs::path& home, std::optional<Program>& first) {
                     first.emplace(sessionIn(home), home / "first.log");
                     EXPECT_TRUE(waitWhileRunning(*first, [&] { return folderHeld(home); }))
                         << textOf(home / "first.log");
                     return std::vector<std::string>{};
                   }},
        EndedStart{4, "OrvoMobile cannot use its data folder ", "XDG_DATA_HOME",
                   [](const fs::path&, std::optional<Program>&) {
                     std::vector<std::string> env = preloadingTheFlockShim();
                     env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
                     env.push_back("KESTRA_FLOCK_ERROR=ENOLCK");
                     return env;
                   }},
        EndedStart{5, "The folder ", "XDG_CONFIG_HOME",
                   [](const fs::path& home, std::optional<Program>&) {
                     const fs::path own = home / "config" / "OrvoMobile";
                     fs::create_directories(own);
                     EXPECT_EQ(::chmod(own.c_str(), 01777), 0);
                     return std::vector<std::string>{};
                   }}),
    [](const ::testing::TestParamInfo<EndedStart>& info) { return "status" + std::to_string(info.param.status); });
#endif

// Two starts of one installation send one device identifier: the program logs in by itself
// (automatic login) to the back office at each start, and both logins carry the identifier
// kept in its data folder.
TEST(OrvoMobileProgram, TwoStartsOfOneInstallationSendOneDeviceIdentifier) {
  services::TempFolder folder("orvo-program");
  const fs::path& home = folder.path();
  ASSERT_FALSE(home.empty());
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  fs::create_directories(home / "config" / "OrvoMobile");
  const nlohmann::json settings = {{"serverIP", "127.0.0.1"},    {"serverPort", std::to_string(server.port())},
                                   {"divisionCode", "01"},       {"terms", "[]"},
                                   {orvo::defaults::AutoLogin, true}, {orvo::defaults::userId, "demo"},
                                   {orvo::defaults::userPassword, "nope"}};
  std::ofstream(home / "config" / "OrvoMobile" / "defaults.json") << settings.dump();
  const auto logins = [&] { return server.received("AuthenticateUser"); };
  for (size_t start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const fs::path output = home / ("start-" + std::to_string(start) + ".log");
    Program program(sessionIn(home), output);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitWhileRunning(program, [&] { return logins().size() >= start; })) << textOf(output);
  }  // closed before the next start
  const auto calls = logins();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].param("uuid").size(), 36u) << calls[0].param("uuid");
  EXPECT_EQ(calls[1].param("uuid"), calls[0].param("uuid"));
  // The one kept in the data folder.
  EXPECT_EQ(textOf(home / "data" / "OrvoMobile" / "DeviceIdentifier"), calls[0].param("uuid") + "\n");
  server.stop();
}

}  // namespace
