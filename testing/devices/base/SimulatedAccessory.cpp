/*
 * Plays an accessory over a Unix stream socket, with one device thread per attach running a
 * `RunLoop`. A connection goes from `onListen` to `pending_`, and `onPendingReadable` matches its
 * request line to a protocol string, answers it and moves it into `channelFds_`. From there
 * `onChannelReadable` records what arrives, wakes waiters through `changed_` and hands the bytes
 * to `onReceive`. Answers go the other way: `sendWith` applies the faults on the caller's thread
 * and queues a block, and `deliver` writes it on the device thread. `mutex_` guards the maps and
 * the loop pointer, and is released before a subclass hook runs, because hooks may call `send`,
 * which locks it again.
 */
#include "testing/devices/base/SimulatedAccessory.h"

#include "platform/foundation/ThreadName.h"
#include "platform/foundation/Uuid.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/accessory/AccessoryManager.h"
#include "platform/accessory/Session.h"
#include "testing/devices/base/LinkIo.h"

namespace devices {

namespace fs = std::filesystem;

namespace {

// Makes a name fit for a file: "Pellan PX4", made first in process 1234, gives
// "Pellan_PX4-1234-1". The process id separates processes that share a folder, and the counter
// separates devices of the same name within one process.
std::string makeId(const std::string& name) {
  static std::atomic<int> counter{0};
  std::string safe;
  for (char c : name) safe += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  if (safe.empty()) safe = "accessory";
  return safe + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

// The id is made from `identity_.name`, not from the parameter, which has been moved from by then;
// this relies on `identity_` being declared before `id_`. The id is fixed for life, so a later
// `setIdentity` changes what is announced but not the file names.
SimulatedAccessory::SimulatedAccessory(accessory::AccessoryIdentity identity, fs::path folder)
    : identity_(std::move(identity)),
      folder_(folder.empty() ? accessory::AccessoryManager::defaultFolder() : std::move(folder)),
      id_(makeId(identity_.name)) {}

// Does nothing when a subclass has already detached in its own destructor.
SimulatedAccessory::~SimulatedAccessory() { detach(); }

fs::path SimulatedAccessory::socketPath() const { return folder_ / (id_ + ".sock"); }
fs::path SimulatedAccessory::descriptorPath() const { return folder_ / (id_ + ".json"); }

bool SimulatedAccessory::attached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attached_;
}

bool SimulatedAccessory::attach() {
  // One attach or detach at a time: a detach in progress still joins the device thread that
  // this one would replace.
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Attaching twice is a success and leaves the running device, its socket and its open channels
    // as they are.
    if (attached_) return true;
  }
  std::error_code ec;
  if (!fs::exists(folder_, ec)) {
    fs::create_directories(folder_, ec);
    ::chmod(folder_.c_str(), 0700);
  }
  const std::string sock = socketPath().string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (sock.size() >= sizeof addr.sun_path) {
    // As the SDK's own session would refuse it: a socket's path holds at most 107 bytes. Said,
    // so that a test whose folders nest deep under a long TMPDIR knows why it has no device.
    std::fprintf(stderr, "simulated accessory: its socket path is %zu bytes, more than the %zu a socket takes: %s\n",
                 sock.size(), sizeof addr.sun_path - 1, sock.c_str());
    return false;
  }
  // The copy includes the terminating zero, for which the length check left room. The unlink
  // clears a socket file left at this path, because `bind` fails when the path already exists.
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  ::unlink(sock.c_str());
  // Non-blocking, because `onListen` accepts until there is nothing left; on a blocking socket
  // that last accept would stop the device thread.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return false;
  }
  // Reset for a re-attach, since the previous detach left it true and the new thread would end at
  // once. The loop is new for each attach as well.
  stopping_ = false;
  ownedLoop_ = std::make_unique<foundation::RunLoop>();
  {
    // `busy()` reads the listening socket from other threads under this lock.
    std::lock_guard<std::mutex> lock(mutex_);
    listenFd_ = fd;
    loop_ = ownedLoop_.get();
  }
  thread_ = std::thread([this] { threadMain(); });
  // A host that connects before this watch is in place waits in the listen backlog.
  loop_->addFd(fd, EPOLLIN, [this](int, uint32_t) { onListen(); });

  // The descriptor appears in one step (rename), after the socket listens.
  nlohmann::json j = accessory::identityToJson(identity_);
  j["pid"] = long(getpid());
  // A fresh instance text per attach, so that a quick detach and re-attach (which may reuse
  // the files' inode numbers) is still seen as a new accessory.
  j["instance"] = foundation::uuidString();
  // In the same folder as its target, so that the rename stays within one file system.
  fs::path tmp = folder_ / ("." + id_ + ".tmp");
  {
    std::ofstream out(tmp);
    out << j.dump(2);
  }
  fs::rename(tmp, descriptorPath(), ec);
  std::lock_guard<std::mutex> lock(mutex_);
  attached_ = true;
  return true;
}

// Stops the device in a fixed order: new sends are refused, the descriptor goes, the thread ends,
// and only then are the sockets closed. Bytes recorded in `received_` and the session count are
// kept, so they run on across a re-attach.
void SimulatedAccessory::detach() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!attached_) return;
    attached_ = false;
  }
  std::error_code ec;
  fs::remove(descriptorPath(), ec);
  // Set before the wake-up, so that the loop, once woken, finds it true and ends instead of going
  // back to sleep.
  stopping_ = true;
  if (ownedLoop_) ownedLoop_->wakeUp();
  if (thread_.joinable()) thread_.join();
  // The device thread is gone: close what its loop watched.
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared under the lock that senders hold while they use it, so none of them can queue on a
  // loop that is being destroyed.
  loop_ = nullptr;
  ownedLoop_.reset();
  sendsQueued_ = 0;  // what the loop had not run went with it
  // These connections are closed directly and not through `closeChannel`, so `onChannelClosed` is
  // not called for them.
  for (auto& [ch, fd] : channelFds_) ::close(fd);
  channelFds_.clear();
  for (auto& [fd, p] : pending_) ::close(fd);
  pending_.clear();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  fs::remove(socketPath(), ec);
  changed_.notify_all();
}

void SimulatedAccessory::threadMain() {
  // The name sets the device's thread apart from the application's in a count of threads.
  foundation::setCurrentThreadName("SimDevice");
  foundation::RunLoop& loop = *ownedLoop_;
  // Woken by its links, its timers and `detach`: a device at rest never wakes.
  while (!stopping_) loop.runOnce(foundation::RunLoop::kForever);
  // The watches are taken off here, while the descriptors are still open; `detach` closes them
  // after the join.
  std::lock_guard<std::mutex> lock(mutex_);
  if (listenFd_ >= 0) loop.removeFd(listenFd_);
  for (auto& [ch, fd] : channelFds_) loop.removeFd(fd);
  for (auto& [fd, p] : pending_) loop.removeFd(fd);
}

// Takes every connection that is waiting, until accept fails. A connection accepted here has no
// channel yet: it must first name its protocol.
void SimulatedAccessory::onListen() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (refuseSessions_) {
      ::close(fd);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_[fd] = Pending{fd, {}};
    }
    loop_->addFd(fd, EPOLLIN, [this](int f, uint32_t) { onPendingReadable(f); });
  }
}

// Collects the request line, possibly over several calls, then refuses, holds or accepts the
// session. The unfinished line is kept in `pending_` between calls.
void SimulatedAccessory::onPendingReadable(int fd) {
  handling_ = true;  // until the session's answer is on the link (see `busy()`)
  // Clears the flag in a destructor, so that every early return below clears it too.
  struct Handled {
    std::atomic<bool>& flag;
    ~Handled() { flag = false; }
  } handled{handling_};
  std::string line;
  bool complete = false;
  for (;;) {
    char c;
    // One byte at a time, so that nothing after the terminator is consumed: bytes the host sends
    // right behind its request stay in the socket for `onChannelReadable`.
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == accessory::kSessionRequestTerminator) {
        complete = true;
        break;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      auto& p = pending_[fd];
      p.line += c;
      if (p.line.size() > 512) break;  // not a session request
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more to come
    break;                                                            // closed or failed
  }
  std::unique_lock<std::mutex> lock(mutex_);
  line = pending_[fd].line;
  const auto& protocols = identity_.protocolStrings;
  auto it = std::find(protocols.begin(), protocols.end(), line);
  loop_->removeFd(fd);
  // The refuse knob is tested again here, for a connection that was accepted before the knob was
  // turned on. An unknown protocol, an overlong line and an early close all end the same way, with
  // the connection closed unanswered.
  if (!complete || it == protocols.end() || refuseSessions_) {
    pending_.erase(fd);
    ::close(fd);
    return;
  }
  if (holdSessions_) return;  // stays pending, never answered, closed at detach
  pending_.erase(fd);
  // The position in the protocol list is the channel number, so a device with a single protocol
  // string has only channel 0.
  const int channel = int(it - protocols.begin());
  // A second session on the same protocol replaces the first. The old connection is closed without
  // `onChannelClosed`, so a subclass may see two `onChannelOpened` calls in a row.
  if (auto old = channelFds_.find(channel); old != channelFds_.end()) {
    loop_->removeFd(old->second);
    ::close(old->second);
  }
  uint8_t ack = accessory::kSessionAcceptByte;
  // The answer goes out before the channel is listed, all under the lock, so that neither
  // `writeNow` nor a queued send can put bytes ahead of it.
  if (::send(fd, &ack, 1, MSG_NOSIGNAL) != 1) {
    ::close(fd);
    channelFds_.erase(channel);
    return;
  }
  channelFds_[channel] = fd;
  ++sessionsOpened_;
  // While reads are stalled the channel opens unwatched; `setStallReads(false)` adds the watch
  // later.
  if (!stallReads_)
    loop_->addFd(fd, EPOLLIN, [this, channel](int f, uint32_t) { onChannelReadable(channel, f); });
  lock.unlock();
  changed_.notify_all();
  onChannelOpened(channel);
}

void SimulatedAccessory::onChannelReadable(int channel, int fd) {
  // Set before the read, so that `busy()` never sees the bytes neither unread nor handled.
  handling_ = true;
  struct Handled {
    std::atomic<bool>& flag;
    ~Handled() { flag = false; }
  } handled{handling_};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channelFds_.find(channel);
    // The channel was closed or now belongs to a newer connection, so this callback only drops its
    // own watch.
    if (it == channelFds_.end() || it->second != fd) {
      loop_->removeFd(fd);
      return;
    }
    // Stalling takes effect here, at the next readable event: the bytes stay unread in the socket
    // and the watch is removed, so they do not keep waking the loop.
    if (stallReads_) {
      loop_->removeFd(fd);
      return;
    }
  }
  // One read per call, so `onReceive` sees chunks and not messages: 10000 bytes from the host take
  // at least three calls.
  uint8_t buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    {
      // Recorded before `onReceive` runs, so a test woken by `waitForReceived` may go on before
      // the subclass has handled the same bytes.
      std::lock_guard<std::mutex> lock(mutex_);
      auto& r = received_[channel];
      r.insert(r.end(), buf, buf + n);
    }
    changed_.notify_all();
    if (!silent_) onReceive(channel, buf, size_t(n));
    return;
  }
  // Nothing to read just now, or an interrupted read, leaves the channel open; end of stream and
  // other errors close it.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  closeChannel(channel);
}

void SimulatedAccessory::closeChannel(int channel) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channelFds_.find(channel);
    if (it == channelFds_.end()) return;
    loop_->removeFd(it->second);
    ::close(it->second);
    channelFds_.erase(it);
  }
  changed_.notify_all();
  onChannelClosed(channel);
}

void SimulatedAccessory::closeAllChannels() {
  // The channel numbers are copied first, because `closeChannel` takes the same lock and erases
  // from the map.
  std::vector<int> channels;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [ch, fd] : channelFds_) channels.push_back(ch);
  }
  for (int ch : channels) closeChannel(ch);
}

void SimulatedAccessory::send(int channel, const Bytes& bytes) { sendInPieces(channel, bytes, {}); }

void SimulatedAccessory::sendInPieces(int channel, const Bytes& bytes,
                                      const std::vector<size_t>& boundaries) {
  SendFaults faults;
  faults.boundaries = boundaries;
  sendWith(channel, bytes, faults);
}

// Builds the payload and its cuts on the calling thread, then queues the writing. Silence is
// tested here, so sends queued before `setSilent(true)` still go out.
void SimulatedAccessory::sendWith(int channel, const Bytes& bytes, const SendFaults& faults) {
  if (silent_) return;
  Bytes payload;
  std::vector<size_t> cuts = faults.boundaries;
  foundation::Duration delay;
  long dropAfter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!attached_ || !loop_) return;
    payload = std::move(garbage_);
    garbage_.clear();
    payload.insert(payload.end(), faults.garbage.begin(), faults.garbage.end());
    // Boundaries count from the first byte of the message, so they move behind the garbage. With 2
    // bytes of garbage and a boundary at 3, the cuts become 2 and 5: the garbage, three bytes,
    // then the rest.
    for (size_t& c : cuts) c += payload.size();
    if (!payload.empty()) cuts.insert(cuts.begin(), payload.size());
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    delay = faults.delay ? *faults.delay : replyDelay_;
    dropAfter = dropAfter_;
    // One use only: this send takes the drop set by `dropLinkAfter`, as it took the garbage above.
    // That count includes the garbage. A drop given in `faults` replaces it: with 2 bytes of
    // garbage and a drop after 2, 4 bytes go out.
    dropAfter_ = -1;
    // The frame's own drop counts from its first byte, after any garbage.
    if (faults.dropAfter >= 0) dropAfter = long(payload.size() - bytes.size()) + faults.dropAfter;
  }
  if (splitDelivery_ || faults.everyByte) {
    cuts.clear();
    for (size_t i = 1; i < payload.size(); ++i) cuts.push_back(i);
  }
  bool drop = false;
  // A drop inside the payload shortens it; one at or past its end lets all of it out. Both close
  // every channel afterwards.
  if (dropAfter >= 0 && size_t(dropAfter) < payload.size()) {
    payload.resize(size_t(dropAfter));
    drop = true;
  } else if (dropAfter >= 0) {
    drop = true;
  }
  // `deliver` walks the cuts in rising order. Those at 0 or at or past the end, which a shortened
  // payload may leave behind, would split nothing and are removed.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  cuts.erase(std::remove_if(cuts.begin(), cuts.end(),
                            [&](size_t c) { return c == 0 || c >= payload.size(); }),
             cuts.end());
  const bool now = delay <= foundation::Duration::zero();
  auto block = [this, channel, payload = std::move(payload), cuts = std::move(cuts), drop, now] {
    deliver(channel, payload, cuts);
    if (drop) closeAllChannels();
    if (now) --sendsQueued_;
  };
  std::lock_guard<std::mutex> lock(mutex_);  // the loop lives while attached
  // Tested again, because the lock was released above and a detach may have come in between.
  if (!attached_ || !loop_) return;
  // A delayed send is not counted in `sendsQueued_`: a test clock that stands still while `busy()`
  // is true would never reach the timer.
  if (!now) {
    loop_->addTimer(foundation::Clock::current().now() + delay, std::move(block));
    return;
  }
  ++sendsQueued_;
  loop_->perform(std::move(block));
}

bool SimulatedAccessory::writeNow(int channel, const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);  // the device thread does not close it meanwhile
  auto it = channelFds_.find(channel);
  if (it == channelFds_.end()) return false;
  writeToLink(it->second, bytes.data(), bytes.size(), false);
  return true;
}

// Waits in two steps under one deadline: for the queued sends to be written, then for the host to
// empty the link. Sends still held by a reply delay are not covered.
bool SimulatedAccessory::waitUntilHostRead(int channel, std::chrono::milliseconds timeout) {
  // A block queued behind the sends marks when they have all been written.
  auto written = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!attached_ || !loop_) return false;
    loop_->perform([written] { *written = true; });
  }
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  while (!*written)
    if (std::chrono::steady_clock::now() > giveUp) return false;
    else std::this_thread::yield();
  for (;;) {
    int queued = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = channelFds_.find(channel);
      // A channel that has closed, or cannot be queried, ends the wait as a success.
      if (it == channelFds_.end() || ::ioctl(it->second, SIOCOUTQ, &queued) != 0) return true;
    }
    if (queued == 0) return true;
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::yield();
  }
}

// Writes the pieces between the boundaries. For 7 bytes cut at 2 and 5 the pieces are 2, 3 and 2
// bytes long; all but the last ask `writeToLink` to wait until the link has drained.
void SimulatedAccessory::deliver(int channel, Bytes bytes, std::vector<size_t> boundaries) {
  int fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channelFds_.find(channel);
    if (it == channelFds_.end()) return;
    fd = it->second;
  }
  size_t start = 0;
  boundaries.push_back(bytes.size());
  for (size_t i = 0; i < boundaries.size(); ++i) {
    size_t end = boundaries[i];
    if (end <= start) continue;
    writePiece(fd, bytes.data() + start, end - start, i + 1 < boundaries.size());
    start = end;
  }
}

void SimulatedAccessory::writePiece(int fd, const uint8_t* data, size_t length, bool waitDrained) {
  writeToLink(fd, data, length, waitDrained);
}

Bytes SimulatedAccessory::received(int channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = received_.find(channel);
  return it == received_.end() ? Bytes{} : it->second;
}

// Returns the recorded bytes and leaves the channel's record empty, in one step under the lock, so
// no byte arriving meanwhile is lost or returned twice.
Bytes SimulatedAccessory::takeReceived(int channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  Bytes out;
  out.swap(received_[channel]);
  return out;
}

void SimulatedAccessory::clearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

// Counts everything recorded since the last take or clear, not since this call.
bool SimulatedAccessory::waitForReceived(int channel, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_[channel].size() >= count; });
}

bool SimulatedAccessory::channelOpen(int channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channelFds_.count(channel) > 0;
}

bool SimulatedAccessory::waitForChannel(int channel, bool open, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return (channelFds_.count(channel) > 0) == open; });
}

bool SimulatedAccessory::busy() const {
  // In this order: a connection not yet accepted, unread bytes (of a session request or on a
  // channel), then a read in hand, then what the device sends, so that bytes moving from one
  // stage to the next are always seen in one of them.
  std::lock_guard<std::mutex> lock(mutex_);
  if (listenFd_ >= 0) {
    // A poll with no timeout only asks whether a connection is waiting, and does not accept it.
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) return true;
  }
  for (const auto& [fd, request] : pending_) {
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) return true;
  }
  for (const auto& [channel, fd] : channelFds_) {
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) return true;
  }
  if (handling_ || sendsQueued_ > 0) return true;
  for (const auto& [channel, fd] : channelFds_) {
    // On a Unix socket this stays above zero until the peer has read what was written.
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0) return true;
  }
  return false;
}

int SimulatedAccessory::sessionsOpened() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessionsOpened_;
}

void SimulatedAccessory::setSilent(bool on) { silent_ = on; }
void SimulatedAccessory::setSplitDelivery(bool on) { splitDelivery_ = on; }
void SimulatedAccessory::setRefuseSessions(bool on) { refuseSessions_ = on; }
void SimulatedAccessory::setHoldSessions(bool on) { holdSessions_ = on; }

// Read when a send is made, so sends already waiting on a timer keep their old delay.
void SimulatedAccessory::setReplyDelay(foundation::Duration delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  replyDelay_ = delay;
}

// Replaces garbage not yet used. The next send that is not silenced takes it, on whichever
// channel.
void SimulatedAccessory::injectGarbageBeforeNextSend(const Bytes& garbage) {
  std::lock_guard<std::mutex> lock(mutex_);
  garbage_ = garbage;
}

void SimulatedAccessory::dropLinkAfter(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropAfter_ = long(bytes);
}

// Queued on the device thread, so it takes effect behind sends queued earlier, and does nothing
// while detached.
void SimulatedAccessory::dropLink() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (loop_) loop_->perform([this] { closeAllChannels(); });
}

void SimulatedAccessory::setStallReads(bool on) {
  stallReads_ = on;
  if (on) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loop_) return;
  // Watches every open channel again; bytes that piled up during the stall are then read as usual.
  for (auto& [ch, fd] : channelFds_) {
    int channel = ch;
    loop_->addFd(fd, EPOLLIN, [this, channel](int f, uint32_t) { onChannelReadable(channel, f); });
  }
}

// The base device records but never answers; subclasses override these hooks.
void SimulatedAccessory::onReceive(int, const uint8_t*, size_t) {}
void SimulatedAccessory::onChannelOpened(int) {}
void SimulatedAccessory::onChannelClosed(int) {}

}  // namespace devices
