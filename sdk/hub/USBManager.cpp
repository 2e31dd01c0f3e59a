// The hub's command transport, demultiplexer, port scan and port dispatch.

#include "sdk/hub/USBManager.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "platform/foundation/CaseFold.h"
#include "platform/foundation/MainQueue.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/hub/HubFrame.h"
#include "sdk/hub/HubPort.h"
#include "sdk/transport/GlobalQueue.h"

namespace kestra {

namespace {
// Cuts at each separator and keeps empty pieces, so "a,,b" gives three entries. The result is
// never empty: an empty text gives one empty entry, which is what the callers' field counts rest
// on.
std::vector<std::string> splitText(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// Logs first, because the error is moved into the caller's slot on the next line and its text must
// not be read after that.
bool storeError(Error* error, Error e) {
  KXUNISDKGlobals::LOG("TRELMO:%s", e.text.c_str());
  return foundation::fail(error, std::move(e));
}
}  // namespace

// "Till|SERIAL/9600|p1,p2" gives the name "Till", communication {"SERIAL", "9600"} and channels
// {"p1", "p2"}. Fields after the third are ignored. An empty third field yields one empty channel,
// not an empty list.
std::optional<HubPortConfig> parsePortConfig(const std::string& text) {
  const auto fields = splitText(text, '|');
  if (fields.size() < 3) return std::nullopt;
  HubPortConfig c;
  c.name = fields[0];
  c.communication = splitText(fields[1], '/');
  c.channels = splitText(fields[2], ',');
  return c;
}

USBManager& USBManager::sharedManager() {
  // Registered with the accessory manager by the device API's driver factory, in its place
  // in the fixed order, not here.
  static std::shared_ptr<USBManager> shared = create();
  return *shared;
}

// The constructor is private, which rules out make_shared. The object must be owned by a
// shared_ptr all the same, since the queued work gets back to it through weak_from_this.
std::shared_ptr<USBManager> USBManager::create() { return std::shared_ptr<USBManager>(new USBManager()); }

uint64_t USBManager::nowMs() const {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count());
}

void USBManager::setDelegate(std::shared_ptr<AccessoryManagerDelegate> driver) { delegates_.keep(driver); }

std::shared_ptr<AccessoryManagerDelegate> USBManager::delegate() const { return delegates_.firstForCaller(); }

// With no driver registered even the four contract callbacks are answered false; with at least one
// they are answered true without asking. Other selectors need one driver that declares them.
bool USBManager::responds(std::string_view selector) const {
  static constexpr std::string_view kContract[] = {"accessoryShouldConnect:channels:", "accessoryConnected:",
                                                   "accessoryData:buffer:length:", "accessoryDisconnected:"};
  const auto drivers = delegates_.view();
  if (drivers.size() == 0) return false;
  if (std::find(std::begin(kContract), std::end(kContract), selector) != std::end(kContract)) return true;
  return drivers.any(selector, [&](AccessoryManagerDelegate& d) { return d.responds(selector); });
}

std::vector<TrelmoPortInfo> USBManager::ports() const {
  std::lock_guard lock(mutex_);
  return ports_;
}

void USBManager::setPorts(std::vector<TrelmoPortInfo> ports) {
  std::lock_guard lock(mutex_);
  ports_ = std::move(ports);
}

bool USBManager::isAccessoryPresent(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return std::any_of(deviceList_.begin(), deviceList_.end(), [&](const ListedDevice& d) {
    return foundation::startsWithIgnoringCase(d.deviceName, name);
  });
}

void USBManager::cleanUp() {
  std::lock_guard lock(mutex_);
  std::erase_if(deviceList_, [](const ListedDevice& d) { return !d.connected; });
}

void USBManager::setControlDelegate(std::weak_ptr<HubControlDelegate> d) { controlDelegate_.set(std::move(d)); }

std::shared_ptr<HubControlDelegate> USBManager::controlDelegate() const { return controlDelegate_.forCaller(); }

std::string USBManager::deviceName() const { std::lock_guard l(mutex_); return deviceName_; }
std::string USBManager::deviceModel() const { std::lock_guard l(mutex_); return deviceModel_; }
std::string USBManager::firmwareRevision() const { std::lock_guard l(mutex_); return firmwareRevision_; }
std::string USBManager::hardwareRevision() const { std::lock_guard l(mutex_); return hardwareRevision_; }
std::string USBManager::serialNumber() const { std::lock_guard l(mutex_); return serialNumber_; }

// Null has two meanings here: a port number outside 0 to 9, or a slot whose stream the scan has
// not made or a session's end has dropped.
std::shared_ptr<USBStream> USBManager::stream(int port) const {
  if (port < 0 || port >= kMaxPorts) return nullptr;
  std::lock_guard lock(mutex_);
  return streams_[size_t(port)];
}

// ---- Accessory contract ---------------------------------------------------------------

std::optional<std::vector<std::string>> USBManager::accessoryShouldConnect(const std::string& /*name*/,
                                                                           std::vector<std::string> channels) {
  // Only the first channel offered is compared, and an offer is declined while a hub is already
  // connected, so one session is held at a time.
  if (connected() || channels.empty() || channels.front() != kHubProtocol) return std::nullopt;
  return channels;
}

void USBManager::accessoryConnected(const std::shared_ptr<EAStream>& stream) {
  const auto held = foundation::CallerHold::of(this);
  // The set-up's ticket: none when the caller disconnected since it last connected (the
  // session that opened belongs to a connection the caller has ended, and closes again).
  const auto ticket = conn_.offered();
  if (!ticket) {
    KXUNISDKGlobals::LOG("TRELMO:offered after the caller disconnected");
    stream->disconnect();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    session_ = stream;
    // Numbers the session. accessoryDisconnected takes this count along to endSession, which can
    // then tell whether a later session has taken over in the meantime.
    ++sessions_;
    deviceName_ = stream->deviceName();
    deviceModel_ = stream->deviceModel();
    firmwareRevision_ = stream->firmwareRevision();
    hardwareRevision_ = stream->hardwareRevision();
    serialNumber_ = stream->serialNumber();
  }
  // Connected from here, so that the scan's commands go out; a disconnect of the caller's
  // during the scan stands (the guard's ticket) and ends its waits.
  conn_.raise(2, *ticket, true);
  // Zero until the scan has installed its streams, so that loops and range checks bounded by this
  // count see no ports while the slots are being replaced.
  nStreams_ = 0;
  scanPorts();
  if (conn_.disconnectedSince(*ticket)) {
    KXUNISDKGlobals::LOG("TRELMO:disconnected during the set-up");
    // The caller's disconnect may have come before the session was kept: it closes here.
    std::shared_ptr<EAStream> left;
    {
      std::lock_guard lock(mutex_);
      // Takes the session only if it is still the one this call kept. If closeSession has swapped
      // it out already, or a newer one is in its place, there is nothing here to close.
      if (session_ == stream) left.swap(session_);
    }
    if (left) left->disconnect();
    return;
  }
  for (int p = 0; p < nStreams_; ++p) {
    auto s = this->stream(p);
    if (s && s->connectionState() == 1) {
      std::weak_ptr<USBManager> self = weak_from_this();
      // slaveConnected sends commands and waits for their replies, so it goes to the queue instead
      // of running inside this callback. The block holds the stream itself but the manager only
      // weakly, so queued work does not prolong the manager's life.
      GlobalQueue::async([self, s] {
        if (auto m = self.lock()) m->slaveConnected(s);
      });
    }
  }
  controlDelegate_.notify("TrelmoConnected", [](HubControlDelegate& cd) { cd.TrelmoConnected(); });
}

// Asks port after port for status and type, builds streams and devices in local arrays, and
// installs them in one step under the lock. No command is sent with mutex_ held: sendCommand takes
// that mutex itself to fetch the session, and would deadlock.
void USBManager::scanPorts() {
  std::array<std::shared_ptr<USBStream>, kMaxPorts> streams;
  std::array<std::shared_ptr<TrelmoDevice>, kMaxPorts> devices;
  int found = 0;
  for (int p = 0; p < kMaxPorts; ++p) {
    auto status = sendCommand(hub::kCmdPortStatus, p);
    // The first command that fails, for whatever cause, ends the scan. The ports found are
    // therefore always a run from 0: a failure at port 4 leaves ports 0 to 3 and a count of 4.
    if (!status) break;
    auto type = sendCommand(hub::kCmdPortType, p);
    if (!type) break;
    const int st = status->empty() ? 0 : (*status)[0];
    const int ty = type->empty() ? 0 : (*type)[0];
    KXUNISDKGlobals::LOG("TRELMO:Port: %d, status: %d, type: %d", p, st, ty);
    streams[size_t(p)] = std::make_shared<USBStream>(p, ty, st, weak_from_this());
    // The second argument is true for each port type other than 1, the types that TrelmoPortInfo
    // describes as RS-232.
    devices[size_t(p)] = TrelmoDevice::create(streams[size_t(p)], ty != 1);
    found = p + 1;
  }
  {
    std::lock_guard lock(mutex_);
    // Attach and remove events that came during the scan found no stream; the last one of a
    // port is at least as new as the status the scan read, so it decides the port's state.
    for (int p = 0; p < found; ++p) {
      // If the scan read status 0 for port 2 and an attach event came afterwards, the entry is
      // true and the stream starts as attached. The attach time is stamped too, since the printer
      // settle time is measured from it.
      if (const auto attach = pendingAttach_[size_t(p)]) {
        if (*attach) streams[size_t(p)]->setLastConnectTime(nowMs());
        streams[size_t(p)]->setConnectionState(*attach ? 1 : 0);
      }
    }
    // Cleared under the same lock that installs the streams. An event for an empty slot is thus
    // either recorded before this block and applied above, or finds the new stream afterwards.
    // Entries for ports beyond those found are discarded.
    pendingAttach_.fill(std::nullopt);
    streams.swap(streams_);  // `streams` holds the ports replaced now
    devices_ = devices;
    portHandled_.fill(false);
  }
  // Ports of an earlier session that no one dropped yet end here: their drivers hear so.
  portsEnded(streams);
  {
    std::lock_guard lock(memLock_);
    for (auto& b : readBuffer_) b.clear();
  }
  // Set after the streams and devices are in place, so that an index below this count refers to a
  // filled slot.
  nStreams_ = found;
  KXUNISDKGlobals::LOG("TRELMO:connected: %d", found);
}

// Prepares an attached port, reads its configuration, and offers it to the drivers in turn; if
// none accepts, the port's device goes to the control delegate. It must run off the run-loop
// thread, because it waits for command replies.
void USBManager::slaveConnected(const std::shared_ptr<USBStream>& stream) {
  const auto held = foundation::CallerHold::of(this);
  const int p = stream->slaveID();
  if (p < 0 || p >= kMaxPorts) return;
  {
    std::lock_guard lock(mutex_);
    // A port its session's end (or a new session's scan) replaced since: no driver gets it.
    if (streams_[size_t(p)] != stream) return;
    portHandled_[size_t(p)] = false;
  }
  {
    std::lock_guard lock(memLock_);
    // Bytes left from whatever was attached before must not reach the driver that takes the port
    // now.
    readBuffer_[size_t(p)].clear();
  }
  stream->setPortConnected(true);
  stream->setLastEventTime(nowMs());

  std::string text;
  // A failed command leaves the text empty. That splits into a single field, parsePortConfig gives
  // nothing, and the port takes the path of one that no driver accepted.
  if (auto config = sendCommand(hub::kCmdGetPortConfig, p)) text.assign(config->begin(), config->end());
  bool handled = false;
  if (auto config = parsePortConfig(text)) {
    if (config->communication.size() >= 2 && config->communication[0] == "SERIAL") {
      // The rate goes out as four bytes, high byte first: "115200" is 0x0001C200 and is sent as 00
      // 01 C2 00. Text that does not start with a number gives 0. The command's result is not
      // looked at, so the port is offered to the drivers either way.
      const uint32_t baud = uint32_t(std::strtoul(config->communication[1].c_str(), nullptr, 10));
      const Bytes b{uint8_t(baud >> 24), uint8_t(baud >> 16), uint8_t(baud >> 8), uint8_t(baud)};
      sendCommand(hub::kCmdSerialSettings, p, b);
    }
    const auto drivers = delegates_.view();
    // The first driver that accepts takes the port, as the accessory manager gives an
    // accessory to one driver: two printer drivers waiting for a printer would otherwise both
    // take one port, and only the second would hear its answers.
    for (size_t i = 0; i < drivers.size(); ++i) {
      const auto claim = drivers.askAt<bool>(i, "accessoryShouldConnect", [&](AccessoryManagerDelegate& d) {
        return d.accessoryShouldConnect(config->name, config->channels).has_value();
      });
      if (!claim.valueOr(false)) continue;
      handled = true;
      {
        std::lock_guard lock(mutex_);
        // processData reads this flag when the device is removed: it decides whether the control
        // delegate hears of the removal as well.
        portHandled_[size_t(p)] = true;
      }
      // The driver and the identity fields are set before driverConnected is queued below, so the
      // driver finds them filled in when it is told.
      stream->setDelegate(drivers.handOver(i));
      stream->setDeviceName(config->name);
      stream->setDeviceModel("trelmo");
      stream->setFirmwareRevision("");
      stream->setHardwareRevision("");
      stream->setSerialNumber("");
      const bool printer = !config->channels.empty() &&
                           config->channels.front().find("com.sabrel.printer") != std::string::npos;
      // A printer attached 1200 ms ago waits another 2300 ms of the 3500; after 3500 ms or more
      // there is no wait. The wait sits in the queued block, so this method returns without it.
      const uint64_t since = nowMs() - stream->lastConnectTime();
      GlobalQueue::async([stream, printer, since] {
        const auto settle = std::chrono::duration_cast<std::chrono::milliseconds>(kPrinterSettleTime).count();
        if (printer && since < uint64_t(settle)) {
          auto& clock = foundation::Clock::current();
          const auto until = clock.now() + std::chrono::milliseconds(uint64_t(settle) - since);
          std::mutex m;
          std::condition_variable cv;
          std::unique_lock lock(m);
          // Nobody notifies this local condition variable, so the wait is purely one of time. The
          // predicate checks the clock again, so an early wake-up does not cut it short.
          clock.waitFor(lock, cv, until - clock.now(), [&] { return clock.now() >= until; });
        }
        stream->driverConnected();
      });
      break;
    }
  }
  if (handled) return;
  std::shared_ptr<TrelmoDevice> device;
  {
    std::lock_guard lock(mutex_);
    device = devices_[size_t(p)];
  }
  if (!device || !controlDelegate_.present()) return;
  device->portIndex = p;
  device->portType = stream->portType();
  device->portStatus = stream->connectionState();
  device->setPortConfig(text);
  std::weak_ptr<USBManager> self = weak_from_this();
  // The announcement is posted to the main queue, the same one that carries the removal notice.
  // The device is captured by shared ownership, so it stays valid even if a new scan replaces its
  // slot first.
  foundation::MainQueue::post([self, device] {
    if (auto m = self.lock())
      m->controlDelegate_.notify("TrelmoDeviceConnected", [&](HubControlDelegate& cd) { cd.TrelmoDeviceConnected(device); });
  });
}

int USBManager::accessoryData(int /*channel*/, const uint8_t* buffer, int length) {
  const auto held = foundation::CallerHold::of(this);
  // The command byte sorts the frames: nonzero is a reply for the thread waiting in sendCommand,
  // zero is a port event handled right here on the delivering thread.
  return hub::splitFrames(buffer, length, [this](const hub::Frame& f) {
    if (f.command != 0) {
      std::lock_guard lock(cmdMutex_);
      if (f.rawLength > hub::kMaxReplyFrame) {
        KXUNISDKGlobals::LOG("TRELMO:reply of %d bytes dropped", f.rawLength);
        // Marking the reply as lost wakes the waiting command at once; otherwise it would sit out
        // the full 30 seconds of kReplyTimeout.
        replyLost_ = true;
      } else {
        reply_.assign(f.raw, f.raw + f.rawLength);
        replyReady_ = true;
      }
      cmdCv_.notify_all();
      return;
    }
    processData(f.raw, f.rawLength);
  });
}

// Reads the event code from byte 2 and the port from byte 5, with the data following the header.
// setPortConfig also calls it with frames it builds itself, so it does not always run on the
// run-loop thread.
void USBManager::processData(const uint8_t* frame, int length) {
  const auto held = foundation::CallerHold::of(this);
  if (length < hub::kHeaderSize) return;
  const int p = frame[5];
  const int code = frame[2];
  const uint8_t* data = frame + hub::kHeaderSize;
  const int n = length - hub::kHeaderSize;
  if (p >= kMaxPorts) return;
  std::shared_ptr<USBStream> s;
  bool handled;
  std::shared_ptr<TrelmoDevice> device;
  {
    // The stream, the flag and the device are copied together under the lock, so they belong to
    // one state of the port. The driver calls below then run without mutex_, which lets a driver
    // call back into the manager.
    std::lock_guard lock(mutex_);
    s = streams_[size_t(p)];
    handled = portHandled_[size_t(p)];
    device = devices_[size_t(p)];
    if (!s && (code == hub::kEventConnect || code == hub::kEventDisconnect)) {
      // The port scan has not made this port's stream yet: it applies the event when it does.
      pendingAttach_[size_t(p)] = code == hub::kEventConnect;
      return;
    }
  }
  // Attach and remove events for an empty slot were kept above; data for such a slot has no
  // receiver and is dropped.
  if (!s) return;
  // An exception from the handling below ends this event only, and the thread goes on to the next
  // frame.
  try {
    switch (code) {
      case hub::kEventConnect: {
        KXUNISDKGlobals::LOG("TRELMO:EVENT_CONNECT_ID, slave=%d", p);
        // Stamped before the dispatch is queued, since slaveConnected computes the printer's
        // remaining settle time from it.
        s->setLastConnectTime(nowMs());
        s->setConnectionState(1);
        std::weak_ptr<USBManager> self = weak_from_this();
        GlobalQueue::async([self, s] {
          if (auto m = self.lock()) m->slaveConnected(s);
        });
        break;
      }
      case hub::kEventDisconnect: {
        KXUNISDKGlobals::LOG("TRELMO:EVENT_DISCONNECT_ID, slave=%d", p);
        s->setPortConnected(false);
        s->setConnectionState(0);
        if (s->hasDriver()) foundation::MainQueue::post([s] { s->driverDisconnected(); });
        if (!handled && device && controlDelegate_.present()) {
          std::weak_ptr<USBManager> self = weak_from_this();
          foundation::MainQueue::post([self, device] {
            if (auto m = self.lock())
              m->controlDelegate_.notify("TrelmoDeviceDisconnected",
                                         [&](HubControlDelegate& cd) { cd.TrelmoDeviceDisconnected(device); });
          });
        }
        break;
      }
      case hub::kEventReceive: {
        KXUNISDKGlobals::LOG("TRELMO:EVENT_RECEIVE_ID, slave=%d, dataLen=%d", p, n);
        // A port's bytes may be a card's: the label carries their count, never the bytes.
        KXUNISDKGlobals::LOG("TRELMO:UR: %d bytes", n);
        // The driver gets a copy, so memLock_ is not held while it runs and its code cannot block
        // the other ports' buffers.
        Bytes held;
        {
          std::lock_guard lock(memLock_);
          Bytes& buf = readBuffer_[size_t(p)];
          // With 4000 bytes waiting, 112 of the 4112 are free: an event of 200 bytes keeps its
          // first 112 and loses 88.
          const size_t room = kPortBufferSize - buf.size();
          if (size_t(n) > room) KXUNISDKGlobals::LOG("TRELMO:port %d buffer full, %d bytes dropped", p, int(n - room));
          buf.insert(buf.end(), data, data + std::min(size_t(n), room));
          held = buf;
        }
        const bool driven = s->hasDriver();
        size_t used = 0;
        // The driver returns how many bytes it took and is asked again with the rest. If it takes
        // 64 of 100 and then returns 0, the last 36 stay buffered and come first when more data
        // arrives. Without a driver everything is discarded, so the buffer cannot fill up with
        // bytes nobody reads.
        while (used < held.size()) {
          if (!driven) {
            used = held.size();
            break;
          }
          const int r = s->driverData(0, held.data() + used, int(held.size() - used));
          if (r < 1) break;
          // Capped, so that a driver reporting more than it was given cannot push the offset past
          // the end.
          used += std::min(size_t(r), held.size() - used);
        }
        std::lock_guard lock(memLock_);
        Bytes& buf = readBuffer_[size_t(p)];
        // The buffer may have been cleared by slaveConnected or a scan while the driver ran, so
        // the count is limited again to what is there now.
        buf.erase(buf.begin(), buf.begin() + long(std::min(used, buf.size())));
        break;
      }
      case hub::kEventReceiveInterrupt:
        KXUNISDKGlobals::LOG("TRELMO:EVENT_RECEIVE_INTERRUPT_ID, slave=%d, dataLen=%d", p, n);
        // As the port's other bytes: the label carries their count, never the bytes.
        KXUNISDKGlobals::LOG("TRELMO:URI: %d bytes", n);
        (void)s->driverData(1, data, n);
        break;
      default: break;
    }
  } catch (...) {
  }
}

void USBManager::accessoryDisconnected(const std::shared_ptr<EAStream>& stream) {
  const auto held = foundation::CallerHold::of(this);
  uint64_t ended = 0;
  {
    std::lock_guard lock(mutex_);
    // The end of a session this manager no longer holds (the caller's disconnect closed it,
    // and a connect since began another) says nothing about the current one: it is left alone.
    if (stream && session_ && session_ != stream) return;
    session_.reset();
    pendingAttach_.fill(std::nullopt);
    deviceName_.clear();
    deviceModel_.clear();
    firmwareRevision_.clear();
    hardwareRevision_.clear();
    serialNumber_.clear();
    // If session 3 ends and session 4 is kept before the queued block runs, endSession(3) sees the
    // count at 4 and does nothing.
    ended = sessions_;
    // Under the lock that a new session is kept under, so that session's raise comes after.
    conn_.lower(0);
  }
  {
    // The waiting command checks its condition under this mutex. Taking it before notifying means
    // the wake-up cannot fall between that check and its going to sleep.
    std::lock_guard lock(cmdMutex_);
    cmdCv_.notify_all();
  }
  // The ports go after what the global queue holds for them already (their attach).
  std::weak_ptr<USBManager> self = weak_from_this();
  GlobalQueue::async([self, ended] {
    if (auto m = self.lock()) m->endSession(ended);
  });
}

void USBManager::endSession(uint64_t ended) {
  std::array<std::shared_ptr<USBStream>, kMaxPorts> dropped;
  {
    std::lock_guard lock(mutex_);
    // A session kept since is not this one's to end: its scan replaced the ports (and told
    // their drivers), and its control delegate heard it connect.
    if (sessions_ != ended) return;
    // Swapped out under the lock and told afterwards, so no stream or delegate is called while
    // mutex_ is held.
    dropped.swap(streams_);
    nStreams_ = 0;
  }
  portsEnded(dropped);
  controlDelegate_.notify("TrelmoDisconnected", [](HubControlDelegate& cd) { cd.TrelmoDisconnected(); });
}

void USBManager::portsEnded(const std::array<std::shared_ptr<USBStream>, kMaxPorts>& ports) {
  for (const auto& s : ports) {
    if (!s) continue;
    s->setPortConnected(false);
    // The block shares ownership of the stream, which therefore lives until its driver has heard,
    // although its slot may already be empty.
    if (s->hasDriver()) foundation::MainQueue::post([s] { s->driverDisconnected(); });
  }
}

void USBManager::disconnect() {
  const auto held = foundation::CallerHold::of(this);
  // Disconnected at once, counted, and a command waiting on the hub gives up now.
  conn_.disconnect();
  {
    std::lock_guard lock(cmdMutex_);
    cmdCv_.notify_all();
  }
  closeSession();
}

void USBManager::closeSession() {
  std::shared_ptr<EAStream> session;
  {
    std::lock_guard lock(mutex_);
    // Swapping under the lock means that of two simultaneous callers only one gets the session to
    // close. The control delegate is notified even when there was none.
    session.swap(session_);
  }
  if (session) session->disconnect();
  controlDelegate_.notify("TrelmoDisconnected", [](HubControlDelegate& cd) { cd.TrelmoDisconnected(); });
}

// ---- Command transport ------------------------------------------------------------------

std::optional<Bytes> USBManager::sendCommand(int command, int slave, const uint8_t* data, size_t length,
                                             Error* error) {
  std::unique_lock lock(cmdMutex_);
  // Callers queue here for cmdBusy_, not for the mutex, because the mutex is released while a
  // command is written and while it waits for its reply.
  if (!clock().waitFor(lock, cmdCv_, kCommandLockTimeout, [&] { return !cmdBusy_; })) {
    storeError(error, KXUNISDKGlobals::makeError(kErrorTimeout, std::string("Failed aquiring command lock")));
    return std::nullopt;
  }
  auto frame = hub::encodeCommand(command, slave, data, length);
  if (!frame) {
    // The busy flag is not set yet, so this return has nothing to release. The failures further
    // down must go through finish.
    storeError(error, KXUNISDKGlobals::makeError(kErrorInvalidParameter, "Invalid data length: command=%02x",
                                                 command & 0xFF));
    return std::nullopt;
  }
  cmdBusy_ = true;
  // Cleared before the frame goes out, so a reply left from an earlier command cannot be taken for
  // this one's.
  replyReady_ = false;
  replyLost_ = false;
  reply_.clear();
  std::shared_ptr<EAStream> session;
  {
    // mutex_ is taken here inside cmdMutex_. Code that holds mutex_ must therefore not take
    // cmdMutex_, or the two could deadlock.
    std::lock_guard l(mutex_);
    session = session_;
  }
  // Must be called with cmdMutex_ held. It frees the turn and notifies all, because threads
  // waiting for their turn and a thread waiting for a reply share one condition variable. On
  // success it strips the header and returns the data alone.
  auto finish = [&](std::optional<Error> e) -> std::optional<Bytes> {
    cmdBusy_ = false;
    cmdCv_.notify_all();
    if (e) {
      storeError(error, std::move(*e));
      return std::nullopt;
    }
    return Bytes(reply_.begin() + hub::kHeaderSize, reply_.end());
  };
  // accessoryData needs this mutex to store the reply, so it is not held during the write. A reply
  // that arrives before the write returns is not missed: the flag is set and the wait below ends
  // immediately.
  lock.unlock();
  const bool written = session && session->write(0, *frame);
  lock.lock();
  if (!written)
    return finish(
        KXUNISDKGlobals::makeError(kErrorTimeout, "Timeout sending data: command=%02x", command & 0xFF));
  // Besides a reply, three things end the wait early: an oversized reply, a disconnect and a
  // closed session. The scan's commands depend on the connection being raised beforehand, or their
  // waits would end at once.
  clock().waitFor(lock, cmdCv_, kReplyTimeout, [&] {
    return replyReady_ || replyLost_ || !connected() || !session->isOpen();
  });
  // Only the reply flag is tested, so a reply that arrived together with a disconnect still
  // counts.
  if (!replyReady_)
    return finish(
        KXUNISDKGlobals::makeError(kErrorTimeout, "Command response lost: command=%02x", command & 0xFF));
  const int echo = reply_[1];
  // Byte 1 of the reply repeats the command. This catches a late answer to an earlier command that
  // timed out, as long as the two commands differ.
  if (echo != (command & 0xFF))
    return finish(KXUNISDKGlobals::makeError(
        kErrorTimeout, "Wrong command received: Expected: %02x but received: %02x", command & 0xFF, echo));
  const int status = reply_[2];
  if (status != 0) return finish(hub::statusError(status, command & 0xFF));
  return finish(std::nullopt);
}

// ---- Port operations ---------------------------------------------------------------------

int USBManager::getSupportedFeature(int feature, Error* error) const {
  if (feature == 16) return 1;
  foundation::fail(error, KXUNISDKGlobals::makeError(0, std::string("Feature not supported on the connected device(s)")));
  return 0;
}

std::optional<std::vector<TrelmoPortInfo>> USBManager::getPortsInfo(Error* error) {
  std::vector<TrelmoPortInfo> list;
  for (int p = 0; p < nStreams_; ++p) {
    TrelmoPortInfo info;
    info.portIndex = p;
    auto status = sendCommand(hub::kCmdPortStatus, p, {}, error);
    if (!status) return std::nullopt;
    auto type = sendCommand(hub::kCmdPortType, p, {}, error);
    if (!type) break;
    info.portStatus = status->empty() ? 0 : (*status)[0];
    info.portType = type->empty() ? 0 : (*type)[0];
    // A port whose configuration cannot be read is still listed, with empty text and no parsed
    // fields.
    info.portConfig = getPortConfig(p, error).value_or("");
    if (auto c = parsePortConfig(info.portConfig)) {
      info.portConfigName = c->name;
      info.portConfigCommunication = c->communication;
      info.portConfigChannel = c->channels;
    }
    list.push_back(std::move(info));
  }
  return list;
}

std::optional<std::string> USBManager::getPortConfig(int port, Error* error) {
  auto r = sendCommand(hub::kCmdGetPortConfig, port, {}, error);
  if (!r) return std::nullopt;
  return std::string(r->begin(), r->end());
}

bool USBManager::setPortConfig(const std::string& config, int port, bool recreateConnection, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // The whole UTF-8 text goes out, whatever its characters.
  if (!sendCommand(hub::kCmdSetPortConfig, port, Bytes(config.begin(), config.end()), error)) return false;
  auto s = stream(port);
  if (recreateConnection && s && s->connectionState() == 1) {
    // Stands in for a frame from the hub: code at byte 2, port at byte 5, no data. The cast loses
    // nothing, since stream() returned non-null only for ports 0 to 9.
    uint8_t event[hub::kHeaderSize] = {0, 0, hub::kEventDisconnect, 0, 0, uint8_t(port)};
    processData(event, hub::kHeaderSize);
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    const auto until = clock().now() + kRecreatePause;
    // Blocks the calling thread for the pause. The remove is handled first and the attach after
    // it, so the port is offered afresh under its new configuration.
    clock().waitFor(lock, cv, kRecreatePause, [&] { return clock().now() >= until; });
    event[2] = hub::kEventConnect;
    processData(event, hub::kHeaderSize);
  }
  return true;
}

bool USBManager::setUSBCharge(bool on, int port, Error* error) {
  return sendCommand(hub::kCmdPortCharging, port, Bytes{uint8_t(on ? 1 : 0)}, error).has_value();
}

bool USBManager::setAppleCharge(int current, Error* error) {
  // High byte first: 1000 is 0x03E8 and goes out as 03 E8. getAppleCharge sends the same command
  // without data to read the value back.
  return sendCommand(hub::kCmdChargeCurrent, 0, Bytes{uint8_t(current >> 8), uint8_t(current)}, error).has_value();
}

bool USBManager::getAppleCharge(int* current, Error* error) {
  auto r = sendCommand(hub::kCmdChargeCurrent, 0, {}, error);
  if (!r) return false;
  if (current && r->size() >= 2) *current = ((*r)[0] << 8) | (*r)[1];
  return true;
}

bool USBManager::setSerial(const std::string& serial, Error* error) {
  return sendCommand(hub::kCmdSetSerialNumber, 0, Bytes(serial.begin(), serial.end()), error).has_value();
}

std::optional<TrelmoUSBDeviceDescriptor> USBManager::getUSBDeviceDescriptorForSlave(int port, Error* error) {
  auto d = sendCommand(hub::kCmdUSBDescriptor, port, {}, error);
  if (!d) return std::nullopt;
  Bytes b = *d;
  // Padded with zeros to the 18 bytes of a standard device descriptor, so the fixed offsets up to
  // 17 below are valid even for a short reply.
  b.resize(std::max<size_t>(b.size(), 18), 0);
  TrelmoUSBDeviceDescriptor r;
  // Descriptor fields are little-endian, unlike the hub's own numbers: the bytes 34 12 give
  // 0x1234.
  auto u16 = [&](int i) { return uint16_t(b[size_t(i)] | (b[size_t(i) + 1] << 8)); };
  r.bcdUSB = u16(2);
  r.bDeviceClass = b[4];
  r.bDeviceSubClass = b[5];
  r.bDeviceProtocol = b[6];
  r.bMaxPacketSize = b[7];
  r.idVendor = u16(8);
  r.idProduct = u16(10);
  r.bcdDevice = u16(12);
  r.bNumConfigurations = b[17];
  // No error slot is passed, because the strings are optional: if this command fails, the
  // descriptor is still returned with empty names.
  auto strings = sendCommand(hub::kCmdUSBStrings, port, Bytes{b[14]}, nullptr);
  std::vector<std::string> list;
  if (strings && !strings->empty()) list = splitText(std::string(strings->begin(), strings->end()), '\0');
  // String indexes count from 1 and 0 means no string, so 2 picks list[1]. An index past the end
  // of the list gives an empty text.
  auto pick = [&](uint8_t k) { return k == 0 || size_t(k - 1) >= list.size() ? std::string() : list[size_t(k - 1)]; };
  r.iManufacturer = pick(b[14]);
  r.iProduct = pick(b[15]);
  r.iSerialNumber = pick(b[16]);
  return r;
}

std::shared_ptr<TrelmoDevice> USBManager::getPortDeviceFormPort(int port, Error* error) {
  // endSession resets the count but leaves devices_ filled, so it is this check that stops a
  // device of an ended session from being handed out.
  if (port < 0 || port >= nStreams_) {
    storeError(error, KXUNISDKGlobals::makeError(kErrorNoResource, std::string("No such port available")));
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  return devices_[size_t(port)];
}

}  // namespace kestra
