#include "platform/foundation/UserDefaults.h"

#include <filesystem>
#include <optional>
#include <string>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/RunLoop.h"
#include "testing/services/FileModeBound.h"
#include "testing/home/WaitRanOut.h"
#include "testing/services/ReadBack.h"

using namespace foundation;
namespace fs = std::filesystem;

namespace {
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-defaults-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// The standard instance on a config folder of its own for one test, then back on the one
// before.
struct StandardIn {
  explicit StandardIn(const fs::path& dir) {
    if (const char* before = std::getenv("XDG_CONFIG_HOME")) saved = before;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    UserDefaults::resetStandard();
  }
  ~StandardIn() {
    if (saved)
      ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    UserDefaults::resetStandard();
  }
  std::optional<std::string> saved;
};
}  // namespace

TEST(UserDefaults, ValuesWrittenByOneInstanceAreReadByANewOne) {
  TempDir dir;
  fs::path file = dir.path / "defaults.json";
  auto when = std::chrono::system_clock::from_time_t(1700000000) + std::chrono::milliseconds(250);
  {
    UserDefaults d(file);
    EXPECT_TRUE(d.setString("serverIP", "192.168.1.20").inForce());
    EXPECT_TRUE(d.setBool("timeOutYN", true).inForce());
    EXPECT_TRUE(d.setInteger("timeOutMin", 15).inForce());
    EXPECT_TRUE(d.setDouble("rate", 2.5).inForce());
    EXPECT_TRUE(d.setObject("list", nlohmann::json::array({"a", "b"})).inForce());
    EXPECT_TRUE(d.setObject("dict", {{"k", 1}}).inForce());
    EXPECT_TRUE(d.setDate("lastCheckIn", when).inForce());
    EXPECT_TRUE(d.setObject("expires", "9999-12-31T23:59:59.999Z").inForce());  // a server's "no date"
    EXPECT_TRUE(d.setString("gone", "x").inForce());
    EXPECT_TRUE(d.setObject("gone", nullptr).inForce());  // setting nothing removes
  }
  UserDefaults d(file);
  EXPECT_EQ(d.stringForKey("serverIP"), "192.168.1.20");
  EXPECT_TRUE(d.boolForKey("timeOutYN"));
  EXPECT_EQ(d.integerForKey("timeOutMin"), 15);
  EXPECT_DOUBLE_EQ(d.doubleForKey("rate"), 2.5);
  EXPECT_EQ(*d.arrayForKey("list"), nlohmann::json::array({"a", "b"}));
  EXPECT_EQ((*d.dictionaryForKey("dict"))["k"], 1);
  EXPECT_EQ(d.dateForKey("lastCheckIn"), when);
  // Beyond what the clock holds: no date, and the text is kept as it was.
  EXPECT_FALSE(d.dateForKey("expires"));
  EXPECT_EQ(d.stringForKey("expires"), "9999-12-31T23:59:59.999Z");
  EXPECT_FALSE(d.stringForKey("gone"));
  EXPECT_TRUE(d.objectForKey("gone").is_null());
}

TEST(UserDefaults, ConvertsBetweenTextNumbersAndBooleans) {
  TempDir dir;
  UserDefaults d(dir.path / "d.json");
  EXPECT_TRUE(d.setString("minutes", "12").inForce());
  EXPECT_TRUE(d.setString("yes", "YES").inForce());
  EXPECT_TRUE(d.setString("no", "NO").inForce());
  EXPECT_TRUE(d.setInteger("port", 8080).inForce());
  EXPECT_TRUE(d.setBool("flag", true).inForce());
  EXPECT_EQ(d.integerForKey("minutes"), 12);
  EXPECT_TRUE(d.boolForKey("yes"));
  EXPECT_FALSE(d.boolForKey("no"));
  EXPECT_EQ(d.stringForKey("port"), "8080");
  EXPECT_EQ(d.stringForKey("flag"), "1");
  EXPECT_EQ(d.integerForKey("absent"), 0);
  EXPECT_FALSE(d.boolForKey("absent"));
  EXPECT_FALSE(d.arrayForKey("minutes"));
}

TEST(UserDefaults, InterruptedWriteLeavesThePreviousFileIntact) {
  TempDir dir;
  fs::path file = dir.path / "defaults.json";
  { EXPECT_TRUE(UserDefaults(file).setString("serverIP", "10.0.0.1").inForce()); }
  // A writer that died before its rename leaves only a partial temporary file behind.
  { std::ofstream(file.string() + ".tmp-999-0") << "{\"serverIP\": \"10.0"; }
  UserDefaults d(file);
  EXPECT_EQ(d.stringForKey("serverIP"), "10.0.0.1");
}

TEST(UserDefaults, UnreadableFileIsMovedAsideNotOverwritten) {
  TempDir dir;
  fs::path file = dir.path / "defaults.json";
  { std::ofstream(file) << "{ not json"; }
  UserDefaults d(file);
  EXPECT_FALSE(d.stringForKey("serverIP"));
  EXPECT_TRUE(fs::exists(file.string() + ".corrupt"));
  EXPECT_TRUE(d.setString("serverIP", "1.2.3.4").inForce());
  EXPECT_EQ(UserDefaults(file).stringForKey("serverIP"), "1.2.3.4");
}

TEST(UserDefaults, AFileNestedTooDeeplyIsSetAsideAndNothingDeepIsStored) {
  TempDir dir;
  fs::path file = dir.path / "defaults.json";
  constexpr int kDepth = 100'000;
  const std::string deep = "{\"a\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
  { std::ofstream(file) << deep; }
  UserDefaults d(file);
  EXPECT_TRUE(d.dictionaryRepresentation().empty());
  EXPECT_EQ(fs::file_size(file.string() + ".corrupt"), deep.size());

  nlohmann::json nested = nlohmann::json::array();
  for (size_t i = 1; i < UserDefaults::kMaxDepth; ++i) nested = nlohmann::json::array({nested});
  EXPECT_EQ(d.setObject("deep", nested).state(), DefaultsWrite::State::NotKept);
  EXPECT_TRUE(d.objectForKey("deep").is_null());
  EXPECT_TRUE(d.setObject("deep", nested[0]).inForce());  // one level less fits
  EXPECT_EQ(UserDefaults(file).objectForKey("deep"), nested[0]);
}

TEST(UserDefaults, ASecondUnreadableFileDoesNotReplaceTheFirstSetAside) {
  TempDir dir;
  fs::path file = dir.path / "defaults.json";
  { std::ofstream(file) << "{ first"; }
  { UserDefaults d(file); }
  { std::ofstream(file) << "{ second"; }
  { UserDefaults d(file); }
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(file.string() + ".corrupt"), "{ first");
  EXPECT_EQ(read(file.string() + ".corrupt-2"), "{ second");
}

TEST(UserDefaults, SeveralKeysGoInOneWriteAndSynchronizeWritesOnlyWhatTheFileLacks) {
  TempDir dir;
  fs::path file = dir.path / "defaults.json";
  auto inode = [&] {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  {
    UserDefaults d(file);
    EXPECT_TRUE(d.synchronize().inForce());  // nothing written yet: the file is made
    ASSERT_NE(inode(), ino_t(0));
    EXPECT_TRUE(d.setString("gone", "x").inForce());
    const auto afterSet = inode();
    EXPECT_TRUE(d.setObjects({{"checkInEnabled", true}, {"serverIP", "10.0.0.1"}, {"gone", nullptr}}).inForce());
    const auto afterBatch = inode();
    EXPECT_NE(afterBatch, afterSet);  // every write replaces the file (temporary file, rename)
    EXPECT_TRUE(d.synchronize().written());
    EXPECT_EQ(inode(), afterBatch) << "synchronize rewrote a file that already held every change";
  }
  UserDefaults d(file);
  EXPECT_TRUE(d.boolForKey("checkInEnabled"));
  EXPECT_EQ(d.stringForKey("serverIP"), "10.0.0.1");
  EXPECT_TRUE(d.objectForKey("gone").is_null());
  // A file read at start is not written again by synchronize either.
  const auto read = inode();
  EXPECT_TRUE(d.synchronize().written());
  EXPECT_EQ(inode(), read);
}

TEST(UserDefaults, SynchronizeWritesAfterAnUnreadableFileWasSetAside) {
  TempDir dir;
  fs::path file = dir.path / "defaults.json";
  { std::ofstream(file) << "{ broken"; }
  UserDefaults d(file);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(d.synchronize().written());
  EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(), nlohmann::json::object());
}

// A launch sets several keys before its window's first frame: they go to the file in one
// write once the frame is painted, on a worker, and nothing set meanwhile is lost.
TEST(UserDefaults, TheStandardFilesChangesBeforeTheFirstFrameGoInOneWriteAfterIt) {
  TempDir dir;
  const StandardIn standardIn(dir.path);
  auto& defaults = UserDefaults::standard();
  const fs::path file = defaults.file();
  RunLoop::main();

  FirstFrame::hold();
  EXPECT_TRUE(defaults.setObjects({{"checkInEnabled", true}, {"locationEnabled", true}}).inForce());
  EXPECT_TRUE(defaults.setString("serverIP", "10.0.0.1").inForce());
  // Not written yet: the answer says so.
  EXPECT_TRUE(defaults.synchronize().pending());
  EXPECT_TRUE(defaults.setObject("locationEnabled", false).pending());
  EXPECT_FALSE(fs::exists(file)) << "written on the way to the first frame";
  EXPECT_EQ(defaults.stringForKey("serverIP"), "10.0.0.1") << "the instance reads its own changes at once";
  // A caller whose next step needs the file to hold the changes hears it once it does.
  std::optional<bool> held;
  defaults.whenWritten([&](bool h) { held = h; });
  EXPECT_FALSE(held.has_value());

  FirstFrame::painted();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return held.has_value(); }, testhome::waitLimit()));
  EXPECT_TRUE(*held);
  EXPECT_TRUE(fs::exists(file));
  UserDefaults reread(file);
  EXPECT_TRUE(reread.boolForKey("checkInEnabled"));
  EXPECT_FALSE(reread.boolForKey("locationEnabled"));
  EXPECT_EQ(reread.stringForKey("serverIP"), "10.0.0.1");
  // After the frame every change is written through again.
  EXPECT_TRUE(defaults.setString("serverIP", "10.0.0.2").inForce());
  EXPECT_EQ(UserDefaults(file).stringForKey("serverIP"), "10.0.0.2");
}

// The changes held until the first frame are written on a worker from a copy of the values,
// outside the lock that reads and changes take; a change written through on the main thread
// meanwhile is newer, and the file ends with it whichever write comes first.
TEST(UserDefaults, AChangeMadeWhileTheHeldChangesAreWrittenIsNotTakenBack) {
  TempDir dir;
  const StandardIn standardIn(dir.path);
  RunLoop::main();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto& defaults = UserDefaults::standard();
    FirstFrame::hold();
    EXPECT_TRUE(defaults.setString("serverIP", "10.0.0." + std::to_string(round)).inForce());
    EXPECT_TRUE(defaults.setBool("checkInEnabled", round % 2 == 0).inForce());
    FirstFrame::painted();
    // The frame's blocks post the held write to a worker; the next change comes at once.
    while (RunLoop::main().runOnce(std::chrono::milliseconds(0))) {
    }
    EXPECT_TRUE(defaults.setString("serverIP", "10.1.0." + std::to_string(round)).inForce());
    EXPECT_EQ(defaults.stringForKey("serverIP"), "10.1.0." + std::to_string(round));
    // Waits for the held write, then reads the file again.
    UserDefaults::resetStandard();
    EXPECT_EQ(UserDefaults::standard().stringForKey("serverIP"), "10.1.0." + std::to_string(round));
    EXPECT_EQ(UserDefaults::standard().boolForKey("checkInEnabled"), round % 2 == 0);
    EXPECT_TRUE(UserDefaults::standard().saveProblem().empty());
  }
}

// A change the file cannot hold (its folder read-only; bound by file modes also as root) is
// taken back in memory with every change not yet written, whichever setter made it: the
// setter says false, `synchronize` and `saveProblem` keep saying so, and the next change the
// file holds brings only itself, never what was taken back.
TEST(UserDefaults, AChangeTheFileCannotHoldIsTakenBackWithAllNotYetWritten) {
  ASSERT_TRUE(services::boundByFileModes());
  TempDir dir;
  const fs::path file = dir.path / "defaults.json";
  UserDefaults d(file);
  ASSERT_TRUE(d.setObjects({{"serverIP", "10.0.0.1"}, {"divisionCode", "01"}}).written());
  const nlohmann::json stored = d.dictionaryRepresentation();
  const std::vector<std::pair<const char*, std::function<DefaultsWrite()>>> writers = {
      {"setString", [&] { return d.setString("serverIP", "192.0.2.1"); }},
      {"setBool", [&] { return d.setBool("MultiSo", true); }},
      {"setInteger", [&] { return d.setInteger("timeOut", 5); }},
      {"setDouble", [&] { return d.setDouble("rate", 2.5); }},
      {"setDate", [&] { return d.setDate("when", std::chrono::system_clock::from_time_t(1700000000)); }},
      {"setObject", [&] { return d.setObject("dict", {{"k", 1}}); }},
      {"removeObjectForKey", [&] { return d.removeObjectForKey("divisionCode"); }},
      {"setObjects", [&] { return d.setObjects({{"divisionCode", "02"}, {"companyName", "Orvo Kids LLC"}}); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    const DefaultsWrite kept = write();
    fs::permissions(dir.path, fs::perms::owner_all);
    EXPECT_EQ(kept.state(), DefaultsWrite::State::NotKept);
    EXPECT_EQ(d.dictionaryRepresentation(), stored);
    EXPECT_FALSE(d.synchronize().written());
    EXPECT_EQ(d.saveProblem(), "The settings file " + file.string() + " could not be written (Permission denied).");
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(), stored);
  }
  // The next change the file holds: only itself.
  ASSERT_TRUE(d.setString("printerName", "2").written());
  EXPECT_TRUE(d.synchronize().written());
  EXPECT_EQ(d.saveProblem(), "");
  nlohmann::json expected = stored;
  expected["printerName"] = "2";
  EXPECT_EQ(d.dictionaryRepresentation(), expected);
  EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(), expected);
}

// The standard file's changes put off until the first frame: when their write after the frame
// fails they are taken back too, and a later change does not bring them to the file.
TEST(UserDefaults, HeldChangesWhoseWriteFailsAreTakenBack) {
  ASSERT_TRUE(services::boundByFileModes());  // before a worker thread starts
  TempDir dir;
  const StandardIn standardIn(dir.path);
  auto& defaults = UserDefaults::standard();
  ASSERT_TRUE(defaults.setString("serverIP", "10.0.0.1").written());
  const fs::path folder = defaults.file().parent_path();
  RunLoop::main();

  FirstFrame::hold();
  EXPECT_TRUE(defaults.setString("serverIP", "192.0.2.1").pending());  // put off
  std::optional<bool> held;
  defaults.whenWritten([&](bool h) { held = h; });
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  FirstFrame::painted();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return held.has_value(); }, testhome::waitLimit()))
      << "the held write's answer did not come";
  EXPECT_FALSE(*held);
  EXPECT_EQ(defaults.stringForKey("serverIP"), "10.0.0.1") << "the held write's failure did not take its change back";
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_FALSE(defaults.synchronize().written());
  ASSERT_TRUE(defaults.setBool("MultiSo", true).written());
  UserDefaults reread(defaults.file());
  EXPECT_EQ(reread.stringForKey("serverIP"), "10.0.0.1");
  EXPECT_TRUE(reread.boolForKey("MultiSo"));
}

// A program that ends right after its first frame, while a worker writes the changes held
// until then: the exit waits for that write, so the changes are in the file and no temporary
// file is left beside it (in a child process: the exit is for good).
TEST(UserDefaults, AnExitRightAfterTheFirstFrameKeepsTheHeldChanges) {
  TempDir dir;
  EXPECT_EXIT(
      {
        ::setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
        UserDefaults::resetStandard();
        auto& defaults = UserDefaults::standard();
        FirstFrame::hold();
        EXPECT_TRUE(defaults.setString("serverIP", "10.0.0.3").inForce());
        FirstFrame::painted();
        // The frame's blocks post the write to a worker; the program ends at once.
        while (RunLoop::main().runOnce(std::chrono::milliseconds(0))) {
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir.path))
    if (e.is_regular_file()) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u) << "no settings file, or a temporary file beside it";
  EXPECT_EQ(UserDefaults(files[0]).stringForKey("serverIP"), "10.0.0.3");
}

// A settings file the user may not read (mode 000, or a root-owned file after a run with
// sudo; here the child is bound by file modes also as root) is left exactly as it is: a
// change and a synchronize write nothing, and the instance says which file and why.
TEST(UserDefaults, AFileThatCannotBeReadIsNeverWrittenAndIsNamed) {
  TempDir dir;
  const fs::path file = dir.path / "defaults.json";
  const std::string stored = R"({"serverIP": "10.0.0.5", "serverPort": "8080", "divisionCode": "D1"})";
  std::ofstream(file) << stored;
  fs::permissions(file, fs::perms::none);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    if (!services::boundByFileModes()) ::_exit(2);
    UserDefaults d(file);
    EXPECT_TRUE(d.setString("serverIP", "").inForce());
    EXPECT_TRUE(d.setBool("ScannerAutoCharge", false).inForce());
    const bool synchronized = d.synchronize().written();
    const std::string result = std::string(synchronized ? "1" : "0") + (d.stringForKey("serverPort") ? "1" : "0") +
                               d.readProblem();
    (void)!::write(report[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string result;
  char buffer[1024];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) result.append(buffer, size_t(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_GE(result.size(), 2u);
  EXPECT_EQ(result.substr(0, 2), "00");  // nothing written, nothing read
  EXPECT_NE(result.find(file.string()), std::string::npos) << result;
  EXPECT_NE(result.find("no permission to read it"), std::string::npos) << result;
  // Untouched, and nothing set aside.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::none);
  EXPECT_EQ(readback::readFile(file), stored);
  for (const auto& e : fs::directory_iterator(dir.path)) EXPECT_EQ(e.path(), file);
}

// A program about to end stops its atomic writes: a write after that makes nothing, neither
// its file nor a temporary file nor the folder it would have made (in a child process: the
// end is for good).
TEST(AtomicWrites, AfterTheirEndAWriteMakesNothing) {
  TempDir dir;
  const fs::path before = dir.path / "before.json";
  const fs::path file = dir.path / "config" / "defaults.json";
  EXPECT_EXIT(
      {
        const bool first = writeFileAtomically(before, "{}");
        endAtomicWrites();
        const bool later = writeFileAtomically(file, "{}");
        std::error_code ec;
        const auto left = std::distance(fs::directory_iterator(dir.path, ec), fs::directory_iterator());
        _exit(first && !later && !fs::exists(dir.path / "config") && left == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
