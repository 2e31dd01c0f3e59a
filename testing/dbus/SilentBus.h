#pragma once
// A bus address that takes a client's connection and never answers: a D-Bus client that
// dials it waits until its own time limit, as against a bus daemon that hangs. Header-only.

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include "testing/home/WaitRanOut.h"

namespace testing_dbus {

class SilentBus {
 public:
  SilentBus() {
    // In $TMPDIR, where the test's folder goes with the test even when it is killed.
    std::string dir = (std::filesystem::temp_directory_path() / "silent-bus-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return;
    dir_ = dir;
    path_ = dir_ + "/socket";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0)
      return;
    address_ = "unix:path=" + path_;
  }
  ~SilentBus() { close(); }
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;

  // Empty when the socket could not be made.
  const std::string& address() const { return address_; }

  // Waits for a client to dial (at most `limitMs`) and keeps its connection open, unanswered.
  [[nodiscard]] bool waitForClient(int limitMs = int(testhome::waitLimit().count())) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, limitMs) != 1) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
  }

  // Hangs up: a client still waiting fails at once.
  void close() {
    for (int* fd : {&client_, &listener_})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
    path_.clear();
    dir_.clear();
  }

 private:
  std::string dir_, path_, address_;
  int listener_ = -1, client_ = -1;
};

}  // namespace testing_dbus
