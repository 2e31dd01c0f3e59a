#include "testing/services/CupsdFixture.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace services {

struct CupsdFixture::Listener {
  int fd = -1;
  int port = 0;
  std::string bytes;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
// The queues' socket device; Debian ships it in the cups package, not in cups-daemon.
constexpr const char* kSocketBackend = "/usr/lib/cups/backend/socket";
// Who runs the jobs of a scheduler started as root (cups-files.conf below).
constexpr const char* kJobUser = "lp";

namespace fs = std::filesystem;

// Whether `user` may pass every folder down to `folder` and into it: tried as that user, in a
// child process (so that ACLs and groups count as the kernel counts them).
bool reachableBy(uid_t uid, gid_t gid, const fs::path& folder) {
  const char* path = folder.c_str();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::access(path, X_OK) == 0 ? 0 : 1);
  }
  if (pid < 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first folder on the way down to `folder` that others may not pass, with its mode, for
// the message when none of the places will do.
std::string closedOnTheWay(const fs::path& folder) {
  fs::path at;
  for (const auto& part : folder) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return at.string() + " (mode " + mode + ")";
    }
  }
  return folder.string();
}

}  // namespace

CupsdFixture::CupsdFixture() = default;

CupsdFixture::~CupsdFixture() { stop(); }

bool CupsdFixture::start(const std::vector<std::string>& queues) {
  if (!fs::exists(kSocketBackend)) {
    // Without it every job waits on a stopped queue; say so instead of timing out.
    error_ = std::string(kSocketBackend) + " is missing (Debian package cups)";
    return false;
  }
  const bool root_user = ::geteuid() == 0;
  // The scheduler's jobs run as lp when it runs as root, and its backend opens the spooled
  // document: lp must reach the spool, so every folder above it must let lp pass. A job that
  // cannot read its document never prints, and the test would only wait out its limit.
  passwd job_user{};
  if (root_user) {
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwnam_r(kJobUser, &job_user, buffer, sizeof buffer, &found) != 0 || !found) {
      error_ = std::string("cupsd runs its jobs as ") + kJobUser + ", and there is no such user";
      return false;
    }
  }
  const auto usable = [&](TempFolder& made) {
    if (made.path().empty()) return false;
    std::error_code ec;
    fs::permissions(made.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec, ec);
    return !ec && (!root_user || reachableBy(job_user.pw_uid, job_user.pw_gid, made.path()));
  };
  folder_.emplace("cupsd-test");
  const fs::path private_place = folder_->path();
  if (!usable(*folder_)) {
    // Under a private $TMPDIR: the system's shared temporary folder, which every user may
    // pass; the folder is removed as the other one is (and one a killed test left there by
    // the next fixture's start).
    folder_.emplace("cupsd-test", P_tmpdir);
    if (!usable(*folder_)) {
      error_ = private_place.empty()
                   ? std::string("no temporary folder for cupsd")
                   : std::string("cupsd runs its jobs as ") + kJobUser + ", who cannot reach its spool under " +
                         private_place.parent_path().string() + " (" + closedOnTheWay(private_place) +
                         " is closed to other users) nor under " + P_tmpdir +
                         "; give TMPDIR a folder that other users may pass";
      folder_.reset();
      return false;
    }
  }
  const fs::path root = root_ = folder_->path();
  for (const char* sub : {"conf", "spool", "cache", "state", "log"}) {
    fs::create_directories(root / sub);
    if (std::string(sub) != "conf") fs::permissions(root / sub, fs::perms::all);
  }

  std::string printers;
  for (const auto& name : queues) {
    auto l = std::make_unique<Listener>();
    l->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(l->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(l->fd, 8);
    socklen_t len = sizeof addr;
    ::getsockname(l->fd, reinterpret_cast<sockaddr*>(&addr), &len);
    l->port = ntohs(addr.sin_port);
    Listener* raw = l.get();
    l->thread = std::thread([this, raw] {
      while (!raw->stopping) {
        pollfd p{raw->fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int c = ::accept4(raw->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        char buffer[65536];
        for (;;) {
          const ssize_t n = ::read(c, buffer, sizeof buffer);
          if (n <= 0) break;
          std::lock_guard lock(mutex_);
          raw->bytes.append(buffer, static_cast<size_t>(n));
          changed_.notify_all();
        }
        ::close(c);
      }
    });
    const char* tag = printers.empty() ? "DefaultPrinter" : "Printer";
    printers += std::string("<") + tag + " " + name + ">\nInfo " + name + "\nDeviceURI socket://127.0.0.1:" +
                std::to_string(l->port) + "\nState Idle\nAccepting Yes\nShared No\n</Printer>\n";
    listeners_[name] = std::move(l);
  }

  std::string files = root_user ? "User lp\nGroup lp\nSystemGroup root\n" : "";
  files += "ServerRoot " + (root / "conf").string() + "\nRequestRoot " + (root / "spool").string() +
           "\nCacheDir " + (root / "cache").string() + "\nStateDir " + (root / "state").string() +
           "\nTempDir " + (root / "spool").string() + "\nAccessLog " + (root / "log/access_log").string() +
           "\nErrorLog " + (root / "log/error_log").string() + "\nPageLog " + (root / "log/page_log").string() +
           "\nPrintcap " + (root / "state/printcap").string() + "\nFileDevice No\n";
  writeFile(root / "conf/cups-files.conf", files);
  writeFile(root / "conf/printers.conf", printers);
  const auto prepare = [&](int port) {
    writeFile(root / "conf/cupsd.conf",
              "Listen 127.0.0.1:" + std::to_string(port) +
                  "\nLogLevel info\nBrowsing No\nBrowseLocalProtocols none\nDefaultAuthType None\nWebInterface No\n"
                  "PreserveJobHistory Yes\nJobRetryLimit 0\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    return std::vector<std::string>{kCupsd, "-f", "-c", (root / "conf/cupsd.conf").string(), "-s",
                                    (root / "conf/cups-files.conf").string()};
  };
  if (!cupsd_.startOnFreePort(prepare, root / "log/cupsd.out", port_)) {
    error_ = cupsd_.error() + "\n" + log();
    return false;
  }
  return true;
}

void CupsdFixture::stop() {
  cupsd_.stop();
  for (auto& [name, l] : listeners_) {
    l->stopping = true;
    if (l->thread.joinable()) l->thread.join();
    if (l->fd >= 0) ::close(l->fd);
  }
  listeners_.clear();
}

std::string CupsdFixture::printed(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(name);
  return it == listeners_.end() ? std::string() : it->second->bytes;
}

std::string CupsdFixture::waitForPrinted(const std::string& name, size_t bytes, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  auto it = listeners_.find(name);
  if (it == listeners_.end()) return {};
  Listener* l = it->second.get();
  changed_.wait_for(lock, limit, [&] { return l->bytes.size() >= bytes; });
  return l->bytes;
}

std::string CupsdFixture::log() const { return root_.empty() ? std::string() : readFile(root_ / "log/error_log"); }

}  // namespace services
