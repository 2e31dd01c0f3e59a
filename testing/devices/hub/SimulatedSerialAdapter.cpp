/*
 * Plays a serial and Bluetooth adapter behind a pseudo-terminal: the host opens the slave side by
 * path, and a thread here reads the master side, cuts out frames, carries out each command and
 * replies. Replies pass through a script of faults that can drop, delay or split them, while
 * events go straight out. Bytes written over the serial or Bluetooth command also go to a remote
 * device once a link is up, and its output returns as Bluetooth data events. `mutex_` guards the
 * recorded and scripted state, and a separate write mutex keeps packets from different threads
 * whole.
 */
#include "testing/devices/hub/SimulatedSerialAdapter.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/foundation/Clock.h"
#include "testing/home/WaitRanOut.h"

namespace devices {

SimulatedSerialAdapter::SimulatedSerialAdapter() {
  int slave = -1;
  char name[128] = {};
  // On failure no thread is started, and `master_` stays -1, which the destructor and `bytesSeen`
  // check for.
  if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
    master_ = -1;
    return;
  }
  termios t{};
  tcgetattr(master_, &t);
  // Raw mode turns off echo, line buffering and the translation of carriage returns and newlines,
  // any of which would alter or hold back binary frames.
  cfmakeraw(&t);
  tcsetattr(master_, TCSANOW, &t);
  // The host opens the slave by its path; this descriptor keeps the terminal from hanging up
  // while the host has it closed.
  slave_ = slave;
  slaveName_ = name;
  thread_ = std::thread([this] { run(); });
}

SimulatedSerialAdapter::~SimulatedSerialAdapter() {
  // The thread must be joined before the descriptors are closed, since it polls and reads
  // `master_`. It sees the flag at the latest after its current poll and the frames in hand.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

void SimulatedSerialAdapter::run() {
  uint8_t buf[1024];
  while (!stop_) {
    sendDueReplies();
    pollfd p{master_, POLLIN, 0};
    // A bounded poll so the thread notices `stop_` and late replies that fell due; not a
    // wait any test depends on.
    if (::poll(&p, 1, 20) <= 0) continue;
    // Raised before the read empties the terminal's queue and lowered after the frames are
    // handled. Otherwise `bytesSeen` could find the queue empty while the bytes were still
    // uncounted.
    reading_ = true;
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
      reading_ = false;
      continue;  // no slave open yet (EIO) or nothing
    }
    bytesRead_ += size_t(n);
    std::vector<std::tuple<int, uint8_t, Bytes>> frames;
    {
      std::lock_guard lock(mutex_);
      rx_.insert(rx_.end(), buf, buf + n);
      for (;;) {
        while (!rx_.empty() && rx_[0] != 0) rx_.erase(rx_.begin());
        if (rx_.size() < 6) break;
        // Header: 0, big-endian data length, command, a byte not examined here, id. A length of 00
        // 04 makes a frame of 10 bytes; a shorter remainder waits in `rx_` for the next read.
        const size_t len = size_t(rx_[1] << 8 | rx_[2]);
        if (rx_.size() < len + 6) break;
        frames.emplace_back(rx_[3], rx_[5], Bytes(rx_.begin() + 6, rx_.begin() + long(len + 6)));
        rx_.erase(rx_.begin(), rx_.begin() + long(len + 6));
      }
    }
    for (auto& [cmd, id, data] : frames) {
      handle(cmd, id, data);
      // Counted after `handle` returns, so a command included in the count has had its effect
      // recorded and its reply sent, dropped or put on hold.
      ++framesHandled_;
    }
    reading_ = false;
  }
}

// Because `reading_` covers the handling too, frames completed by those bytes have also been
// handled on a normal return. On the adapter's own thread, as inside a remote device, the flag is
// still up and the call would run to its limit.
size_t SimulatedSerialAdapter::bytesSeen() const {
  // Nothing unread on the terminal first, then no read under way: every byte written before
  // the call has then been read and counted.
  const auto until = std::chrono::steady_clock::now() + testhome::waitLimit();
  for (;;) {
    int pending = 0;
    if (master_ < 0 || ::ioctl(master_, FIONREAD, &pending) != 0) pending = 0;
    if (pending == 0 && !reading_.load()) break;
    if (std::chrono::steady_clock::now() > until) break;
    std::this_thread::yield();
  }
  return bytesRead_.load();
}

void SimulatedSerialAdapter::sendPacket(int command, uint8_t id, const Bytes& data) {
  Bytes f{0x00, uint8_t(data.size() >> 8), uint8_t(data.size()), uint8_t(command), 0x02, id};
  f.insert(f.end(), data.begin(), data.end());
  // Counted before the write, so a host that has received the packet finds it in the count
  // already.
  ++framesSent_;
  writeBytes(f.data(), f.size());
}

void SimulatedSerialAdapter::scriptReply(int command, ReplyFault fault) {
  std::lock_guard lock(mutex_);
  script_.emplace_back(command, std::move(fault));
}

size_t SimulatedSerialAdapter::lateRepliesHeld() const {
  std::lock_guard lock(mutex_);
  return late_.size();
}

// Each scripted fault serves one reply, and the first entry that matches is taken. With a fault
// for command 5 queued before one for any command, a reply to command 3 uses the second and leaves
// the first waiting.
void SimulatedSerialAdapter::reply(int command, uint8_t id, const Bytes& data) {
  std::optional<ReplyFault> fault;
  {
    std::lock_guard lock(mutex_);
    for (auto it = script_.begin(); it != script_.end(); ++it)
      if (it->first == command || it->first == kAnyCommand) {
        fault = std::move(it->second);
        script_.erase(it);
        break;
      }
    if (fault && fault->kind == ReplyFault::Late) {
      // Held by the program's current clock rather than the steady clock, with the original id, so
      // the host can still match the reply to its request when it arrives.
      late_.push_back({foundation::Clock::current().now() + fault->delay, command, id, data});
      return;
    }
  }
  if (!fault) return sendPacket(command, id, data);
  if (fault->kind == ReplyFault::Dropped) return;  // lost on the way: the host never sees it
  // Split: each piece goes out once the host has read the one before, so that the host
  // really gets separate reads.
  Bytes f{0x00, uint8_t(data.size() >> 8), uint8_t(data.size()), uint8_t(command), 0x02, id};
  f.insert(f.end(), data.begin(), data.end());
  // For an 8-byte frame, cuts at 3, 3 and 20 send bytes 0 to 2 and then 3 to 7: a cut that doesn't
  // advance or lies past the end is skipped. No cuts at all means one byte at a time. The frame
  // size added last makes sure the tail goes out.
  std::vector<size_t> cuts = fault->at;
  if (cuts.empty())
    for (size_t i = 1; i < f.size(); ++i) cuts.push_back(i);
  cuts.push_back(f.size());
  ++framesSent_;
  size_t from = 0;
  for (size_t cut : cuts) {
    if (cut <= from || cut > f.size()) continue;
    writeBytes(f.data() + from, cut - from);
    from = cut;
    waitUntilHostRead();
  }
}

// Due replies are taken out under the lock and sent after it is released. They go through
// `sendPacket`, not `reply`, so a delayed reply can't pick up a second fault.
void SimulatedSerialAdapter::sendDueReplies() {
  std::vector<Held> due;
  {
    std::lock_guard lock(mutex_);
    const auto now = foundation::Clock::current().now();
    for (auto it = late_.begin(); it != late_.end();)
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = late_.erase(it);
      } else {
        ++it;
      }
  }
  for (const auto& h : due) sendPacket(h.command, h.id, h.data);
}

// Returns when the host has emptied its queue, when the queue can't be queried, or at the time
// limit, so a host that stops reading can't block the adapter thread for good.
void SimulatedSerialAdapter::waitUntilHostRead() const {
  // The slave side's input queue, read through the descriptor kept open here.
  const auto until = std::chrono::steady_clock::now() + testhome::waitLimit();
  for (;;) {
    int unread = 0;
    if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &unread) != 0 || unread == 0) return;
    if (std::chrono::steady_clock::now() > until) return;
    std::this_thread::yield();
  }
}

void SimulatedSerialAdapter::writeBytes(const uint8_t* data, size_t length) {
  // Tests and the adapter thread both send. The lock spans the whole loop because one write may
  // take only part of the packet, and another packet must not land in the gap.
  std::lock_guard lock(writeMutex_);
  size_t off = 0;
  while (off < length) {
    const ssize_t w = ::write(master_, data + off, length - off);
    if (w <= 0) return;
    off += size_t(w);
  }
}

// Command 6 with id 0 marks data that answers no request; two zero bytes precede it. The byte 41
// goes out as 00 00 03 06 02 00 00 00 41.
void SimulatedSerialAdapter::serialIn(const Bytes& data) {
  Bytes d{0, 0};
  d.insert(d.end(), data.begin(), data.end());
  sendPacket(6, 0, d);
}

// The event code follows the two zero bytes, so the packet's length is the event data plus 3.
void SimulatedSerialAdapter::btEvent(uint8_t event, const Bytes& data) {
  Bytes d{0, 0, event};
  d.insert(d.end(), data.begin(), data.end());
  sendPacket(30, 0, d);
}

std::map<uint32_t, Bytes> SimulatedSerialAdapter::firmwarePages() const { std::lock_guard l(mutex_); return firmware_; }
std::vector<int> SimulatedSerialAdapter::firmwareCommands() const { std::lock_guard l(mutex_); return firmwareCommands_; }
Bytes SimulatedSerialAdapter::serialSettings() const { std::lock_guard l(mutex_); return settings_; }
Bytes SimulatedSerialAdapter::serialOut() const { std::lock_guard l(mutex_); return serialOut_; }
Bytes SimulatedSerialAdapter::bluetoothOut() const { std::lock_guard l(mutex_); return btOut_; }
std::vector<Bytes> SimulatedSerialAdapter::bluetoothCommands() const { std::lock_guard l(mutex_); return btCommands_; }

void SimulatedSerialAdapter::setConnectOutcome(bool succeeds, bool silent) {
  std::lock_guard lock(mutex_);
  connectSucceeds_ = succeeds;
  connectSilent_ = silent;
}

void SimulatedSerialAdapter::setDiscovered(std::vector<std::pair<Bytes, std::string>> devices, bool timeout) {
  std::lock_guard lock(mutex_);
  discovered_ = std::move(devices);
  discoverTimeout_ = timeout;
}

void SimulatedSerialAdapter::setRemoteDevice(RemoteDevice device) {
  std::lock_guard lock(mutex_);
  remote_ = std::move(device);
}

void SimulatedSerialAdapter::loseLink() {
  // Cleared before the event goes out, so once the host learns of the loss its writes no longer
  // reach the remote device.
  linked_ = false;
  btEvent(6);
}

void SimulatedSerialAdapter::toRemote(const Bytes& written) {
  RemoteDevice remote;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the device runs without the lock and may call the adapter's setters or send
    // events itself.
    remote = remote_;
  }
  if (!linked_ || !remote || written.empty()) return;
  const Bytes back = remote(written);
  // In data events that fit the adapter's 512-byte packets.
  constexpr size_t kEventData = 400;
  for (size_t at = 0; at < back.size(); at += kEventData)
    btEvent(10, Bytes(back.begin() + long(at), back.begin() + long(std::min(back.size(), at + kEventData))));
}

void SimulatedSerialAdapter::handle(int command, uint8_t id, const Bytes& data) {
  // A negative `take_` accepts everything. With 4, a write of 10 bytes is answered with the count
  // 00 04, and only those 4 bytes are recorded and passed on.
  auto taken = [&](size_t n) {
    const size_t t = take_ < 0 ? n : std::min(n, size_t(take_.load()));
    return t;
  };
  if (command == 3) {
    {
      std::lock_guard lock(mutex_);
      settings_ = data;
    }
    reply(3, id, {0, 0});
    return;
  }
  if (command == 5) {
    const size_t t = taken(data.size());
    {
      std::lock_guard lock(mutex_);
      serialOut_.insert(serialOut_.end(), data.begin(), data.begin() + long(t));
    }
    reply(5, id, {0, 0, uint8_t(t >> 8), uint8_t(t)});
    // Comes after the reply, so the host normally learns how much was accepted before the remote
    // device's answer arrives.
    toRemote(Bytes(data.begin(), data.begin() + long(t)));
    return;
  }
  if (command >= 240 && command <= 243) {
    {
      std::lock_guard lock(mutex_);
      firmwareCommands_.push_back(command);
      if (command == 241) firmware_.clear();
      if (command == 242 && data.size() >= 4)
        firmware_[uint32_t(data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3])] = Bytes(data.begin() + 4, data.end());
    }
    reply(command, id, {0, 0});
    return;
  }
  if (command != 29 || data.empty()) {
    reply(command, id, {4, 0});
    return;
  }
  const uint8_t sub = data[0];
  std::vector<std::pair<Bytes, std::string>> found;
  bool succeeds, silent, timeout;
  {
    // The settings are copied in one go, so a change made by a test applies from the next command
    // on. The lock must be gone before the switch, since `reply` takes it again.
    std::lock_guard lock(mutex_);
    btCommands_.push_back(data);
    found = discovered_;
    succeeds = connectSucceeds_;
    silent = connectSilent_;
    timeout = discoverTimeout_;
  }
  switch (sub) {
    case 0x01:
      radioOn_ = true;
      reply(29, id, {0, 0});
      btEvent(1);
      return;
    case 0x02:
      radioOn_ = false;
      linked_ = false;
      break;
    case 0x0C: linked_ = false; break;
    case 0x03: reply(29, id, {0, 0, uint8_t(radioOn_ ? 1 : 0)}); return;
    case 0x04: reply(29, id, {0, 0, 'C', 'a', 'r', 'v', 'i', 'k', 0}); return;
    case 0x07: reply(29, id, {0, 0, '0', '0', 'A', '0', 'B', '1', 'C', '2', 'D', '3', 'E', '4', 0}); return;
    case 0x0A:
      // The reply only accepts the search. Results follow as one event 7 per device, its address
      // directly followed by its name, and event 9 or 8 ends the list, even an empty one.
      reply(29, id, {0, 0});
      for (const auto& [address, name] : found) {
        Bytes d = address;
        d.insert(d.end(), name.begin(), name.end());
        btEvent(7, d);
      }
      btEvent(timeout ? 9 : 8);
      return;
    case 0x0B:
      reply(29, id, {0, 0});
      // Three outcomes: success links and sends event 3, failure sends event 2, and silence sends
      // no event and leaves the link down even when success is set.
      linked_ = succeeds && !silent;
      if (!silent) btEvent(succeeds ? 3 : 2);
      return;
    case 0x0F: {
      // The first byte is the sub-command, hence the minus one here and the plus one below: 0F 41
      // 42 43 with a limit of 2 records 41 42 and answers with the count 00 02.
      const size_t t = taken(data.size() - 1);
      {
        std::lock_guard lock(mutex_);
        btOut_.insert(btOut_.end(), data.begin() + 1, data.begin() + 1 + long(t));
      }
      reply(29, id, {0, 0, uint8_t(t >> 8), uint8_t(t)});
      toRemote(Bytes(data.begin() + 1, data.begin() + 1 + long(t)));
      return;
    }
    default: break;
  }
  // Shared by the sub-commands that only change state and by those without a case of their own;
  // the latter can still be seen in `btCommands_`.
  reply(29, id, {0, 0});
}

}  // namespace devices
