#pragma once
// A private CUPS scheduler for tests: Debian's cupsd run in the foreground with its own
// configuration, spool and log folders under a temporary folder, listening on a free
// loopback port. Each queue is a raw queue whose device is a socket to a listener of this
// fixture, so a test reads back exactly the bytes each queue printed, documents and copies
// in the order the scheduler sent them. As root the scheduler runs its jobs as the lp user,
// whose backend reads each document from the spool: the fixture's folder is then one that lp
// can reach, under $TMPDIR where it can, else under the shared /tmp (a private $TMPDIR, mode
// 0700 as `mktemp -d` makes it, is closed to lp). Test code only.

#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/services/ServiceProcess.h"
#include "testing/home/WaitRanOut.h"

namespace services {

class CupsdFixture {
 public:
  CupsdFixture();
  ~CupsdFixture();

  // Starts the scheduler with `queues` (the first is the default). False, with `error()`
  // saying why, when cupsd is missing, when no folder that its jobs' user can reach can be
  // made, or when it does not come up.
  bool start(const std::vector<std::string>& queues = {"Office"});
  void stop();
  const std::string& error() const { return error_; }
  // "127.0.0.1:<port>", for the print service.
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

  // Everything queue `name` has printed so far, in order.
  std::string printed(const std::string& name);
  // Waits until queue `name` has printed `bytes` bytes (at most `limit`); what it printed.
  std::string waitForPrinted(const std::string& name, size_t bytes,
                             std::chrono::milliseconds limit = testhome::waitLimit());
  // The scheduler's log (for failure messages).
  std::string log() const;

 private:
  struct Listener;
  // Made by start(): the scheduler's configuration, spool, cache, state and logs.
  std::optional<TempFolder> folder_;
  std::filesystem::path root_;
  ServiceProcess cupsd_;
  int port_ = 0;
  std::string error_;
  std::map<std::string, std::unique_ptr<Listener>> listeners_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace services
