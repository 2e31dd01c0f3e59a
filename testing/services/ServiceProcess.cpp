/*
 * Runs a server program as a child process for a test and reports it started only once the child
 * itself, not merely some program, listens on the wanted loopback port. After the spawn, a loop
 * tries to connect, then matches the listening sockets in /proc/net/tcp against the child's open
 * files. When another program has the port, a flag tells the caller that a new port may help, and
 * the retrying start picks one and prepares the arguments again. The process id is the shared
 * state: it is -1 once the child has been reaped, and both starting and stopping rely on that.
 */
#include "testing/services/ServiceProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/net/LoopbackPort.h"

extern char** environ;

namespace services {
namespace {

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The inodes of the sockets listening on `port` of loopback or of every address (from
// /proc/net/tcp: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...").
std::vector<std::string> listenerInodes(int port) {
  std::vector<std::string> out;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  char wanted[8];
  // The table writes ports as four hex digits, so port 631 is looked for as ":0277" at the end of
  // "0100007F:0277".
  std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    // State 0A is a listening socket; connections on the same port have other states and are
    // passed over.
    if (state != "0A" || local.size() < 5 || local.substr(local.size() - 5) != wanted) continue;
    const std::string address = local.substr(0, local.size() - 5);
    if (address == "0100007F" || address == "00000000") out.push_back(inode);
  }
  return out;
}

// Whether process `pid` holds one of `inodes` among its open files.
bool holdsAny(pid_t pid, const std::vector<std::string>& inodes) {
  // With the error code a process that has gone, or whose folder cannot be read, gives an empty
  // walk and so false, not an exception.
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
    for (const auto& inode : inodes)
      if (target == "socket:[" + inode + "]") return true;
  }
  return false;
}

}  // namespace

int freeLoopbackPort() { return net::testing::freePort(); }

// A file that cannot be opened reads as an empty string, so error messages can append a log that
// was never made.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

bool ServiceProcess::start(const std::vector<std::string>& argv, const std::filesystem::path& log, int port,
                           std::chrono::milliseconds limit) {
  // One object holds one child at a time, so an earlier one is ended before its process id is
  // overwritten.
  stop();
  error_.clear();
  portTaken_ = false;
  if (argv.empty() || ::access(argv[0].c_str(), X_OK) != 0) {
    error_ = (argv.empty() ? std::string("nothing") : argv[0]) +
             " is not installed (scripts/install-deps installs it)";
    return false;
  }
  // Close-on-exec keeps this descriptor out of the child, which gets only the copies made as its
  // standard output and error.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so the message below uses rc and not errno.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out >= 0) ::close(out);
  if (rc != 0) {
    error_ = argv[0] + " could not be started: " + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (accepts(port)) {
      // Another program may have taken the port since it was chosen: then that program
      // answers, and this one will not listen there.
      const auto inodes = listenerInodes(port);
      if (holdsAny(pid_, inodes)) return true;
      // An empty list here means the listener went away between the connection and the look at the
      // table; the loop then goes on.
      if (!inodes.empty()) {
        stop();
        portTaken_ = true;
        error_ = "port " + std::to_string(port) + " was taken by another program before " + argv[0] + " listened on it";
        return false;
      }
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its number may be given to another process and must not
      // be signalled later.
      pid_ = -1;
      // The child is gone, so a listener still on the port counts as another program's, and
      // startOnFreePort tries again.
      portTaken_ = !listenerInodes(port).empty();
      error_ = argv[0] + " ended before it listened on port " + std::to_string(port) + ":\n" + readFile(log);
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      error_ = argv[0] + " did not listen on port " + std::to_string(port) + ":\n" + readFile(log);
      return false;
    }
    // Waits for the port to open (a short poll between connection attempts).
    ::poll(nullptr, 0, 20);
  }
}

bool ServiceProcess::startOnFreePort(const std::function<std::vector<std::string>(int port)>& prepare,
                                     const std::filesystem::path& log, int& port, std::chrono::milliseconds limit) {
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    port = freeLoopbackPort();
    // Only a taken port leads to another attempt; any other failure would recur on a new port and
    // ends the loop at once.
    if (start(prepare(port), log, port, limit) || !portTaken()) return running();
  }
  return false;
}

void ServiceProcess::stop() {
  // kill() with 0 or -1 would signal a whole group of processes, so no child means no call.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 250 waits of 20 ms give the child about five seconds to end by itself before SIGKILL.
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    ::poll(nullptr, 0, 20);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace services
