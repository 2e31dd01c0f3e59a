#pragma once
// A real service program started for a test: run in the foreground with its output in a
// log file, ready once it accepts connections on its loopback port (the port is polled,
// nothing waits a fixed time), stopped with SIGTERM (SIGKILL if it lingers) when the
// fixture ends. Test code only.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/services/TempFolder.h"
#include "testing/home/WaitRanOut.h"

namespace services {

// A loopback TCP port that nothing listens on now (`net::testing::freePort`).
int freeLoopbackPort();

class ServiceProcess {
 public:
  ServiceProcess() = default;
  ~ServiceProcess() { stop(); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Starts `argv` (argv[0] a full path) with stdout and stderr to `log`, then waits until
  // 127.0.0.1:`port` accepts a connection. False, with `error()` saying why (the program's
  // log included), when it cannot be started, exits, or does not listen within `limit`.
  // Ready means the program itself listens there: when another program has taken the port
  // meanwhile, the start fails at once with `portTaken()` set (pick another port).
  bool start(const std::vector<std::string>& argv, const std::filesystem::path& log, int port,
             std::chrono::milliseconds limit = testhome::waitLimit());
  // `start` on a port free a moment ago, made ready for the program by `prepare` (which
  // writes what names the port and gives the command); a port another program took
  // meanwhile is given up for a fresh one, a few times. The port used in `port`.
  bool startOnFreePort(const std::function<std::vector<std::string>(int port)>& prepare,
                       const std::filesystem::path& log, int& port,
                       std::chrono::milliseconds limit = testhome::waitLimit());
  void stop();
  bool running() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  bool portTaken() const { return portTaken_; }

 private:
  pid_t pid_ = -1;
  bool portTaken_ = false;
  std::string error_;
};

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& text);

}  // namespace services
