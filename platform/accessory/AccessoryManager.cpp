#include "platform/accessory/AccessoryManager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"

namespace accessory {

namespace fs = std::filesystem;

namespace {

// The largest descriptor or serial configuration read: each is a few hundred bytes.
constexpr size_t kMaxConfigBytes = 1 << 20;

// A JSON file read through the file road: its value, or why not (`problem`: empty when the
// file is absent). `inode` (when given) names the very file that was read, so a file
// replaced or removed during a scan is never mistaken for another.
std::optional<nlohmann::json> readJsonFile(const fs::path& path, std::string* problem, std::string* inode = nullptr) {
  foundation::files::Read read = foundation::files::readFile(path, {.maxBytes = kMaxConfigBytes, .ownOnly = false});
  if (!read.ok()) {
    if (problem) *problem = read.absent() ? std::string() : read.problem().describe();
    return std::nullopt;
  }
  if (inode) *inode = std::to_string(read.status().st_dev) + "." + std::to_string(read.status().st_ino);
  foundation::Error error;
  auto value = foundation::parseJson(read.bytes(), &error);
  if (!value && problem) *problem = path.string() + ": not JSON (" + error.text + ")";
  return value;
}

std::string inodeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + "." + std::to_string(st.st_ino);
}

bool processGone(const nlohmann::json& j) {
  auto it = j.find("pid");
  if (it == j.end() || !it->is_number_integer()) return false;
  // A process id that no process can have is not a live process. (Narrowed to pid_t, 4294967295
  // would become -1, and kill(-1, 0) asks about every process.)
  const bool possible = it->is_number_unsigned()
                            ? it->get<uint64_t>() - 1 < uint64_t(std::numeric_limits<pid_t>::max())
                            : it->get<int64_t>() > 0 && it->get<int64_t>() <= std::numeric_limits<pid_t>::max();
  if (!possible) return true;
  const auto pid = pid_t(it->get<int64_t>());
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_ATTRIB;

}  // namespace

struct AccessoryManager::Core {
  Core(fs::path folder, fs::path serialConfig, const void* identity)
      : folder_(std::move(folder)), serialConfig_(std::move(serialConfig)), identity_(identity) {}

  struct Found {
    std::string key;  // "socket:<path>" or "serial:<index>:<devices>"
    AccessoryIdentity identity;
    AccessoryEndpoint endpoint;
  };
  // What a scan found, the keys' prefixes of attached accessories it could not judge (they
  // stay), and what it has to say.
  struct Scan {
    std::vector<Found> found;
    std::vector<std::string> keep;
    std::vector<std::string> notes;
  };
  void watcherMain();
  // Tells the watcher to end.
  void stop();
  void setUpWatches();
  Scan scanFolder() const;
  Scan scanSerial() const;
  // The serial configuration, or nothing and why (`problem` empty: no file).
  std::optional<nlohmann::json> readSerialConfig(std::string& problem) const;
  void rescan();
  void apply(Scan scan);
  void postConnect(const std::shared_ptr<Accessory>& a);
  void postDisconnect(const std::shared_ptr<Accessory>& a);
  std::vector<std::shared_ptr<Accessory>> connectedAccessories() const;
  bool isAttached(const std::shared_ptr<Accessory>& accessory) const;
  bool notificationsRegistered() const;
  std::shared_ptr<Accessory> accessoryFromNotification(const foundation::Notification& n) const;

  const fs::path folder_;
  const fs::path serialConfig_;
  // The registry's address: the object of its notifications (never dereferenced).
  const void* const identity_;
  // The folder (of the endpoints, of the serial configuration) belongs to another user or
  // others may change it: not read (foundation::Paths::folderProblem).
  bool folderRefused_ = false;
  bool serialConfigRefused_ = false;

  mutable std::mutex mutex_;
  std::set<std::string> notesSaid_;  // under scanMutex_: the notes of the last scan, said once
  std::vector<std::pair<std::string, std::shared_ptr<Accessory>>> attached_;
  std::map<uint32_t, std::weak_ptr<Accessory>> known_;
  uint32_t nextConnectionID_ = 1;
  int registrations_ = 0;

  std::mutex scanMutex_;  // one scan at a time
  int inotifyFd_ = -1;
  std::map<int, std::string> watches_;
  const std::unique_ptr<foundation::RunLoop> watcherLoop_ = std::make_unique<foundation::RunLoop>();
  std::atomic<bool> stopping_{false};
  // Main-queue blocks check it before touching the registry; the registry's end drops it.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::weak_ptr<Core> self_;
};

AccessoryManager& AccessoryManager::shared() {
  static AccessoryManager* manager = new AccessoryManager(defaultFolder(), defaultSerialConfig());
  return *manager;
}

fs::path AccessoryManager::defaultFolder() {
  return foundation::Paths::runtimeDir() / kAccessoryFolderName;
}

fs::path AccessoryManager::defaultSerialConfig() {
  return foundation::Paths::configDir("KestraSDK") / "serial-accessories.json";
}

namespace {

bool refusedAccessoryFolder(const fs::path& folder) {
  const std::string problem = foundation::Paths::folderProblem(folder);
  if (!problem.empty()) std::fprintf(stderr, "AccessoryManager: %s\n", problem.c_str());
  return !problem.empty();
}

}  // namespace

AccessoryManager::AccessoryManager(fs::path folder, fs::path serialConfig)
    : folder_(std::move(folder)), serialConfig_(std::move(serialConfig)),
      core_(std::make_shared<Core>(folder_, serialConfig_, this)) {
  Core& c = *core_;
  c.self_ = core_;
  // Endpoints in a folder another user owns or may change could be theirs (a device that is
  // not there, listening to what the SDK sends it): such a folder is not read. It is judged
  // before anything is made, so a refused folder (another user's, a relative path that would
  // land in the working folder) gets nothing of the SDK's.
  c.folderRefused_ = refusedAccessoryFolder(folder_);
  std::error_code ec;
  if (!c.folderRefused_ && !fs::exists(folder_, ec)) {
    fs::create_directories(folder_, ec);
    ::chmod(folder_.c_str(), 0700);
  }
  c.serialConfigRefused_ = !serialConfig_.empty() && refusedAccessoryFolder(serialConfig_.parent_path());
  // The watches and the first scan are made here, so the accessories present at start are
  // known when the constructor returns without waiting for a new thread to be scheduled (on a
  // busy machine that wait held a program's start back by tens of milliseconds). Changes
  // after the watches are set wait in the inotify queue for the watcher's loop.
  c.inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  c.setUpWatches();
  c.rescan();
  // The shared manager lives on: its watcher ends with the program's other threads.
  watcher_.startUntilProgramEnd(
      "Accessories", core_, [](std::shared_ptr<Core>& core) { core->watcherMain(); },
      [](std::shared_ptr<Core>& core) { core->stop(); });
}

void AccessoryManager::Core::stop() {
  stopping_ = true;
  watcherLoop_->wakeUp();
}

AccessoryManager::~AccessoryManager() {
  core_->stop();
  watcher_.join();
  std::lock_guard<std::mutex> lock(core_->mutex_);
  core_->alive_.reset();  // blocks already posted to the main queue now do nothing
  for (auto& [key, a] : core_->attached_) a->markDisconnected();
}

void AccessoryManager::Core::watcherMain() {
  foundation::RunLoop& loop = *watcherLoop_;
  if (inotifyFd_ >= 0) {
    loop.addFd(inotifyFd_, EPOLLIN, [this](int fd, uint32_t) {
      alignas(inotify_event) char buf[8192];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      rescan();
      setUpWatches();
    });
  }
  // Woken only by the folders' events and by the destructor: no wake-up while nothing changes.
  while (!stopping_) loop.runOnce(foundation::RunLoop::kForever);
  if (inotifyFd_ >= 0) {
    loop.removeFd(inotifyFd_);
    ::close(inotifyFd_);
    inotifyFd_ = -1;
  }
}

void AccessoryManager::Core::setUpWatches() {
  if (inotifyFd_ < 0) return;
  std::set<std::string> dirs{folder_.string()};
  if (!serialConfig_.empty()) {
    dirs.insert(serialConfig_.parent_path().string());
    for (const Found& f : scanSerial().found) {
      for (const auto& d : f.endpoint.serialDevices) dirs.insert(fs::path(d).parent_path().string());
    }
    // Devices of entries that are not present yet: watch where they will appear.
    std::string problem;
    if (auto j = readSerialConfig(problem)) {
      for (const auto& e : (*j)["accessories"]) {
        if (!e.is_object() || !e.contains("devices") || !e["devices"].is_array()) continue;
        for (const auto& d : e["devices"])
          if (d.is_string()) dirs.insert(fs::path(d.get<std::string>()).parent_path().string());
      }
    }
  }
  for (const auto& d : dirs) {
    if (d.empty()) continue;
    int wd = inotify_add_watch(inotifyFd_, d.c_str(), kFolderEvents);
    if (wd >= 0) watches_[wd] = d;
  }
}

AccessoryManager::Core::Scan AccessoryManager::Core::scanFolder() const {
  Scan scan;
  if (folderRefused_) return scan;
  const foundation::files::Listing listing = foundation::files::listFolder(folder_);
  if (!listing.ok()) {
    // A folder that cannot be listed says nothing of the accessories in it: those attached
    // stay attached. One gone, its folder with it, is gone.
    if (!listing.absent()) {
      scan.notes.push_back("the accessory folder could not be listed: " + listing.problem().describe() +
                           "; the accessories attached from it stay attached");
      scan.keep.push_back("socket:");
    }
    return scan;
  }
  for (const auto& entry : listing.entries()) {
    const fs::path& p = entry.path;
    if (p.extension() != ".json") continue;
    fs::path sock = p;
    sock.replace_extension(".sock");
    struct stat st {};
    if (::stat(sock.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    std::string descriptorInode, problem;
    auto j = readJsonFile(p, &problem, &descriptorInode);
    if (!j) {
      // Half written or malformed: skipped. One that could not be read says nothing of its
      // accessory: if it was attached, it stays.
      if (!problem.empty()) {
        scan.notes.push_back("a descriptor could not be read: " + problem);
        scan.keep.push_back("socket:" + sock.string() + ":");
      }
      continue;
    }
    Found f;
    if (!identityFromJson(*j, f.identity)) {
      // JSON, but not an accessory (a slip while it is edited, a field of the wrong kind):
      // said by name, and it says nothing of its accessory: if that was attached, it stays.
      scan.notes.push_back(p.string() + " is not an accessory descriptor (its name, model and protocol strings): "
                           "skipped; the accessory attached from it stays attached");
      scan.keep.push_back("socket:" + sock.string() + ":");
      continue;
    }
    if (processGone(*j)) continue;
    f.endpoint.kind = AccessoryEndpoint::Kind::Socket;
    f.endpoint.socketPath = sock.string();
    // Inode numbers can come back at once for a re-created file, so the key also holds the
    // socket's change time and the descriptor's "instance" text when it has one.
    auto instance = j->find("instance");
    f.key = "socket:" + sock.string() + ":" + descriptorInode + ":" +
            std::to_string(st.st_dev) + "." + std::to_string(st.st_ino) + ":" +
            std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ":" +
            (instance != j->end() && instance->is_string() ? instance->get<std::string>() : "");
    scan.found.push_back(std::move(f));
  }
  std::sort(scan.found.begin(), scan.found.end(), [](const Found& a, const Found& b) { return a.key < b.key; });
  return scan;
}

std::optional<nlohmann::json> AccessoryManager::Core::readSerialConfig(std::string& problem) const {
  auto j = readJsonFile(serialConfig_, &problem);
  if (!j) return std::nullopt;
  if (!j->is_object() || !j->contains("accessories") || !(*j)["accessories"].is_array()) {
    problem = serialConfig_.string() + ": not a list of serial accessories ({\"accessories\": [...]})";
    return std::nullopt;
  }
  return j;
}

AccessoryManager::Core::Scan AccessoryManager::Core::scanSerial() const {
  Scan scan;
  if (serialConfig_.empty() || serialConfigRefused_) return scan;
  std::string problem;
  auto j = readSerialConfig(problem);
  if (!j) {
    // Absent: no serial accessories. Not read or not understood (a read error, a file being
    // written by hand, a slip): said, and what was attached from it stays attached until the
    // file can be read again.
    if (!problem.empty()) {
      scan.notes.push_back("the serial accessories' configuration could not be used: " + problem +
                           "; the serial accessories attached stay attached");
      scan.keep.push_back("serial:");
    }
    return scan;
  }
  int index = 0;
  for (const auto& e : (*j)["accessories"]) {
    ++index;
    Found f;
    const std::string entryName = "entry " + std::to_string(index) + " of " + serialConfig_.string();
    if (!e.is_object() || !identityFromJson(e, f.identity)) {
      scan.notes.push_back(entryName + " is not an accessory (its name, model and protocol strings): skipped");
      continue;
    }
    auto devs = e.find("devices");
    if (devs == e.end() || !devs->is_array() || devs->empty()) {
      scan.notes.push_back(entryName + " names no devices (\"devices\": a list of paths): skipped");
      continue;
    }
    bool ok = true, present = true;
    std::string joined;
    for (const auto& d : *devs) {
      if (!d.is_string()) {
        ok = false;
        break;
      }
      std::string path = d.get<std::string>();
      std::error_code ec;
      if (!fs::exists(path, ec)) present = false;
      f.endpoint.serialDevices.push_back(path);
      joined += path + ";";
    }
    if (!ok) {
      scan.notes.push_back(entryName + " has a device that is not a path: skipped");
      continue;
    }
    if (!present) continue;
    f.endpoint.kind = AccessoryEndpoint::Kind::Serial;
    if (auto b = e.find("baudRate"); b != e.end() && b->is_number_integer())
      f.endpoint.baudRate = b->get<int>();
    std::string inodes;
    for (const auto& d : f.endpoint.serialDevices) inodes += inodeOf(d) + ";";
    f.key = "serial:" + std::to_string(index) + ":" + f.identity.name + ":" + joined + inodes;
    scan.found.push_back(std::move(f));
  }
  return scan;
}

void AccessoryManager::Core::rescan() {
  std::lock_guard<std::mutex> scanLock(scanMutex_);
  Scan scan = scanFolder();
  Scan serial = scanSerial();
  scan.found.insert(scan.found.end(), std::make_move_iterator(serial.found.begin()),
                    std::make_move_iterator(serial.found.end()));
  scan.keep.insert(scan.keep.end(), serial.keep.begin(), serial.keep.end());
  scan.notes.insert(scan.notes.end(), serial.notes.begin(), serial.notes.end());
  // Each note once while it lasts: a rescan comes with every change in the watched folders.
  std::set<std::string> notes(scan.notes.begin(), scan.notes.end());
  for (const auto& note : notes)
    if (!notesSaid_.count(note)) std::fprintf(stderr, "AccessoryManager: %s\n", note.c_str());
  notesSaid_ = std::move(notes);
  apply(std::move(scan));
}

void AccessoryManager::Core::apply(Scan scan) {
  std::vector<Found>& found = scan.found;
  std::vector<std::shared_ptr<Accessory>> gone, added;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<std::string> keys;
    for (const Found& f : found) keys.insert(f.key);
    auto kept = [&](const std::string& key) {
      return std::any_of(scan.keep.begin(), scan.keep.end(),
                         [&](const std::string& prefix) { return key.rfind(prefix, 0) == 0; });
    };
    for (auto it = attached_.begin(); it != attached_.end();) {
      if (!keys.count(it->first) && !kept(it->first)) {
        it->second->markDisconnected();
        gone.push_back(it->second);
        it = attached_.erase(it);
      } else {
        ++it;
      }
    }
    for (Found& f : found) {
      bool have = std::any_of(attached_.begin(), attached_.end(),
                              [&](const auto& e) { return e.first == f.key; });
      if (have) continue;
      auto a = std::make_shared<Accessory>(nextConnectionID_++, std::move(f.identity),
                                           std::move(f.endpoint));
      known_[a->connectionID()] = a;
      attached_.emplace_back(f.key, a);
      added.push_back(a);
    }
  }
  for (const auto& a : gone) postDisconnect(a);
  for (const auto& a : added) postConnect(a);
}

void AccessoryManager::Core::postConnect(const std::shared_ptr<Accessory>& a) {
  std::weak_ptr<int> alive = alive_;
  foundation::MainQueue::post([weak = self_, alive, a] {
    const auto self = weak.lock();
    if (!self || !alive.lock() || !self->notificationsRegistered()) return;
    foundation::NotificationCenter::defaultCenter().post(
        kAccessoryDidConnectNotification, self->identity_, nlohmann::json{{kAccessoryKey, a->toJson()}});
  });
}

void AccessoryManager::Core::postDisconnect(const std::shared_ptr<Accessory>& a) {
  std::weak_ptr<int> alive = alive_;
  foundation::MainQueue::post([weak = self_, alive, a] {
    a->delegate_.notify("accessoryDidDisconnect", [&](AccessoryDelegate& d) { d.accessoryDidDisconnect(a); });
    const auto self = weak.lock();
    if (!self || !alive.lock() || !self->notificationsRegistered()) return;
    foundation::NotificationCenter::defaultCenter().post(
        kAccessoryDidDisconnectNotification, self->identity_, nlohmann::json{{kAccessoryKey, a->toJson()}});
  });
}

std::vector<std::shared_ptr<Accessory>> AccessoryManager::Core::connectedAccessories() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Accessory>> out;
  for (const auto& e : attached_) out.push_back(e.second);
  return out;
}

bool AccessoryManager::Core::isAttached(const std::shared_ptr<Accessory>& accessory) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(attached_.begin(), attached_.end(),
                     [&](const auto& e) { return e.second == accessory; });
}

void AccessoryManager::registerForLocalNotifications() {
  std::lock_guard<std::mutex> lock(core_->mutex_);
  ++core_->registrations_;
}

void AccessoryManager::unregisterForLocalNotifications() {
  std::lock_guard<std::mutex> lock(core_->mutex_);
  if (core_->registrations_ > 0) --core_->registrations_;
}

std::vector<std::shared_ptr<Accessory>> AccessoryManager::connectedAccessories() const {
  return core_->connectedAccessories();
}

bool AccessoryManager::isAttached(const std::shared_ptr<Accessory>& accessory) const {
  return core_->isAttached(accessory);
}

bool AccessoryManager::notificationsRegistered() const { return core_->notificationsRegistered(); }

std::shared_ptr<Accessory> AccessoryManager::accessoryFromNotification(const foundation::Notification& n) const {
  return core_->accessoryFromNotification(n);
}

void AccessoryManager::rescan() { core_->rescan(); }

bool AccessoryManager::Core::notificationsRegistered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registrations_ > 0;
}

std::shared_ptr<Accessory> AccessoryManager::Core::accessoryFromNotification(
    const foundation::Notification& n) const {
  if (n.object != identity_ || !n.userInfo.is_object()) return nullptr;
  auto it = n.userInfo.find(kAccessoryKey);
  if (it == n.userInfo.end() || !it->is_object()) return nullptr;
  auto id = it->find("connectionID");
  if (id == it->end() || !id->is_number_unsigned()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto k = known_.find(id->get<uint32_t>());
  return k == known_.end() ? nullptr : k->second.lock();
}

}  // namespace accessory
