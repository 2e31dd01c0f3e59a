// The sleeve simulator program as another process: a sleeve with a chosen firmware and
// barcode engine, into which a firmware file is flashed end to end through the device API.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "sdk/device/OKTKXDevices.h"
#include "sdk/device/PellanSleeve.h"
#include "testing/sdk/sleeve/PellanModulesFixture.h"
#include "testing/devices/base/JoiningThread.h"
#include "testing/devices/sleeve/SleeveModules.h"

// Starts the simulator program as a child process and drives it with text lines over two pipes,
// while an SDK facade in this process talks to the sleeve it attaches. The two sides meet in the
// bench's folder, which the bench's registry and the program are both given. The test checks the
// firmware from both ends, before and after the flash.
extern char** environ;

namespace kestra::testing {
namespace {

// The program with its standard input and output on pipes.
class SimulatorProcess {
 public:
  explicit SimulatorProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the write end of its own input, or it would never see end of input
    // when the parent closes its end.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which live until the constructor returns, after
    // the spawn has used them.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
  }
  ~SimulatorProcess() {
    if (pid_ > 0) {
      // The program reads lines until this one or end of input, so it has to be sent before
      // waitpid, which blocks until the child has ended.
      say("!quit");
      ::close(input_);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (output_) fclose(output_);
  }
  bool running() const { return pid_ > 0; }
  void say(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(input_, text.data(), text.size());
  }
  std::string readLine() {
    // Reads at most 255 characters, so a longer line comes back in pieces. End of output gives an
    // empty string, just as an empty line does.
    char buf[256] = {};
    if (!output_ || !fgets(buf, sizeof buf, output_)) return {};
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

TEST(SleeveSimulatorProgram, AFirmwareFileIsFlashedIntoItThroughTheDeviceAPI) {
  // The bench's own in-process sleeve is never attached: the program's sleeve is the one.
  devices::SleeveTestBench bench;
  auto api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
  auto facade = OKTKXDevices::create(api, std::make_shared<KXChargingCaseStandIn>(),
                                     std::make_shared<KXDeviceAgentStandIn>());
  SimulatorProcess program({KESTRA_SLEEVE_SIMULATOR, "--folder", bench.folder.string(), "--engine", "newland",
                            "--firmware", "2.63"});
  ASSERT_TRUE(program.running());
  program.say("!firmware");
  EXPECT_EQ(program.readLine(), "2.63");  // also: the sleeve is attached by now

  facade->connect();
  ASSERT_TRUE(bench.runUntil([&] { return api->connstate() == 2; }));
  EXPECT_EQ(api->firmwareRevision(), "2.63.0");
  EXPECT_EQ(api->deviceModel(), "NBCM");
  Error e;
  // The program puts the engine's code in place of the XB in its model, so the sleeve is an NBCM
  // and an image for XBCM is refused.
  EXPECT_FALSE(facade->updateFirmwareData(devices::SleeveModules::firmwareImage(3000, "XBCM", 2, 80), &e));  // another model
  EXPECT_EQ(e.code, -9);

  const Bytes file = devices::SleeveModules::firmwareImage(3000, "NBCM", 2, 80);
  {
    foundation::ScopedManualClock clock;
    ClockPump pump(*clock);
    std::atomic<bool> done{false};
    bool ok = false;
    // The update blocks its caller, so it runs on a thread of its own while this one runs the main
    // queue. Declared after done and ok, the thread object goes before the variables its lambda
    // writes.
    devices::JoiningThread update([&] {
      ok = facade->updateFirmwareData(file, &e);
      done = true;
    });
    ASSERT_TRUE(bench.runUntil([&] { return done.load(); }));
    // ok is a plain bool, read only once the join has ordered the thread's write before it.
    update.join();
    ASSERT_TRUE(ok) << e.text;
    // State 2 alone could still be the connection from before the flash; the new revision tells
    // them apart.
    ASSERT_TRUE(bench.runUntil([&] { return api->connstate() == 2 && api->firmwareRevision() == "2.80.0"; }));
  }
  program.say("!firmware");
  EXPECT_EQ(program.readLine(), "2.80");
}

}  // namespace
}  // namespace kestra::testing
