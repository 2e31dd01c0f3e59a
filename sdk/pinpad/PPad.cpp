// The pinpad driver's life, delegates, links and packet routing.
#include "sdk/pinpad/PPad.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>

#include "platform/foundation/MainQueue.h"
#include "sdk/foundation/Emsr.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/pinpad/PPadFrame.h"
#include "sdk/pinpad/PPadImpl.h"
#include "sdk/transport/GlobalQueue.h"
#include "sdk/transport/bluetooth/btBT301.h"

namespace kestra {

namespace {

class EAStreamLink final : public PPadLink {
 public:
  explicit EAStreamLink(std::shared_ptr<EAStream> s) : stream_(std::move(s)) {}
  bool write(const uint8_t* data, size_t length) override { return stream_->write(0, data, length); }
  bool isOpen() const override { return stream_->connected() && stream_->isOpen(); }

 private:
  std::shared_ptr<EAStream> stream_;
};

class CommStreamLink final : public PPadLink {
 public:
  explicit CommStreamLink(std::shared_ptr<CommStream> s) : stream_(std::move(s)) {}
  bool write(const uint8_t* data, size_t length) override { return stream_->write(data, length); }
  bool isOpen() const override { return stream_->connstate() == CommStream::kOpen; }

 private:
  std::shared_ptr<CommStream> stream_;
};

constexpr foundation::Duration kStreamOpenTimeout = std::chrono::seconds(10);

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The encrypted-head library's owner for the pinpad: one token for the process (the
// library's table of owners is small and never shrinks), standing for the pinpad driver
// made last - there is one per process; tests make one after another.
const int kEmsrOwnerToken = 0;
std::mutex gHeadMutex;
std::weak_ptr<PPad> gHeadPad;

int emsrTransport(void*, const uint8_t* request, int requestLength, uint8_t* reply, int replyCapacity, int) {
  std::shared_ptr<PPad> pad;
  {
    std::lock_guard<std::mutex> lock(gHeadMutex);
    pad = gHeadPad.lock();
  }
  if (!pad) return kErrorTimeout;
  int length = 0;
  const int r = pad->emsrCommand(request, requestLength, reply, replyCapacity, &length);
  return r == 0 ? length : kErrorTimeout;
}

}  // namespace

void* ppadEmsrOwner() { return const_cast<int*>(&kEmsrOwnerToken); }

void ppadPause(foundation::Duration d) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  foundation::Clock::current().waitFor(lock, cv, d, [] { return false; });
}

// ---- Creation ---------------------------------------------------------------------------

PPad::PPad(EAManager& manager) : d_(std::make_unique<Impl>(manager)) {}

std::shared_ptr<PPad> PPad::create(EAManager& manager) {
  std::shared_ptr<PPad> p(new PPad(manager));
  p->d_->comm = CommStream::initWithName("PPad");
  p->d_->comm->setDelegate(std::weak_ptr<CommStreamDelegate>(p));
  // The pinpad's own Bluetooth module; it reaches the module through this driver.
  p->setBluetoothModule(btBT301::create());
  static std::once_flag registered;
  std::call_once(registered, [] { emsrSetCallbacks(ppadEmsrOwner(), &emsrTransport); });
  {
    std::lock_guard<std::mutex> lock(gHeadMutex);
    gHeadPad = p;
  }
  return p;
}

PPad& PPad::sharedDevice() {
  // Lives for the whole process, like the manager it is registered with.
  // Lives for the whole process; the holder stays reachable through this static.
  static std::shared_ptr<PPad>* const holder = new std::shared_ptr<PPad>(create(EAManager::sharedManager()));
  return **holder;
}

PPad::~PPad() {
  prnStopWriteThread();
  d_->transport.stopCacheWriteThread();
  if (d_->comm) d_->comm->setDelegate({});
}

PPadTransport& PPad::transport() { return d_->transport; }

int PPad::sendCommand(uint8_t group, const Bytes& data, Bytes* out, bool cached,
                      foundation::Duration timeout) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(group, data, out, cached, timeout);
}

// ---- Identity ---------------------------------------------------------------------------

int PPad::connstate() const { return d_->transport.conn.state(); }
int PPad::connectionType() const { return d_->connectionType; }
void PPad::setConnectionType(int type) { d_->connectionType = type; }
bool PPad::displayAtBottom() const { return d_->displayAtBottom; }
int PPad::deviceType() const { return d_->deviceType; }
int PPad::displayWidth() const { return d_->displayWidth; }
int PPad::displayHeight() const { return d_->displayHeight; }
std::string PPad::deviceName() const { return d_->name(); }
std::string PPad::deviceModel() const {
  std::lock_guard<std::mutex> lock(d_->identityMutex);
  return d_->deviceModel;
}
std::string PPad::firmwareRevision() const {
  std::lock_guard<std::mutex> lock(d_->identityMutex);
  return d_->firmwareRevision;
}
std::string PPad::hardwareRevision() const {
  std::lock_guard<std::mutex> lock(d_->identityMutex);
  return d_->hardwareRevision;
}
std::string PPad::serialNumber() const {
  std::lock_guard<std::mutex> lock(d_->identityMutex);
  return d_->serialNumber;
}
Bytes PPad::serialNumberCPU() const {
  std::lock_guard<std::mutex> lock(d_->identityMutex);
  return d_->serialNumberCPU;
}
std::shared_ptr<BTModule> PPad::btInputStream() const { return d_->bt.forCaller(); }

void PPad::setBluetoothModule(std::shared_ptr<BTModule> module) {
  const auto held = foundation::CallerHold::of(this);
  const void* const set = module.get();
  d_->bt.keep(std::move(module));
  // A module that throws on being given its host is not taken: it could not reach the pinpad.
  const std::weak_ptr<BTModuleHost> host(shared_from_this());
  if (d_->bt.call("setControlDelegate", [&](BTModule& m) { m.setControlDelegate(host); }) == KXCallOutcome::kThrew &&
      d_->bt.holds(set))
    d_->bt.clear();
}

void PPad::setRFDataSink(RFDataSink sink) { d_->rfSink.set(std::move(sink)); }

size_t PPad::packetsInDelivery() const { return d_->packetDelivery.operationCount(); }

void PPad::rfDataAvailable(const Bytes& data) {
  const auto held = foundation::CallerHold::of(this);
  (void)d_->rfSink.call(data);
}

bool PPad::isPresent() const {
  return connstate() == 2 || d_->manager.isAccessoryPresent("FW PPAD");
}

void PPad::enablePassThrough(std::shared_ptr<PPadTunnel> tunnel) {
  d_->transport.setTunnel(std::move(tunnel));
}

// ---- Delegates ----------------------------------------------------------------------------

void PPad::addDelegate(const std::shared_ptr<PPadDelegate>& delegate) { d_->delegates.add(delegate); }
void PPad::removeDelegate(const std::shared_ptr<PPadDelegate>& delegate) { d_->delegates.remove(delegate); }
void PPad::setDelegate(const std::shared_ptr<PPadDelegate>& delegate) { d_->delegates.set(delegate); }
std::shared_ptr<PPadDelegate> PPad::delegate() { return d_->delegates.firstForCaller(); }
std::vector<std::shared_ptr<PPadDelegate>> PPad::delegates() { return d_->delegates.forCaller(); }

// ---- Connection state -----------------------------------------------------------------------

// Every change goes through the transport's guard; no lock is held across what follows a
// change (the set-up of state 2 sends commands).
void PPad::lowerConnState(int to) {
  if (const auto old = d_->transport.conn.lower(to)) connStateChanged(*old, to);
}

bool PPad::lowerConnState(int from, int to) {
  if (!d_->transport.conn.lowerFrom(from, to)) return false;
  connStateChanged(from, to);
  return true;
}

bool PPad::raiseConnState(int to, uint64_t disconnects, bool fromDisconnected) {
  const auto old = d_->transport.conn.raise(to, disconnects, fromDisconnected);
  if (!old) return false;
  connStateChanged(*old, to);
  return true;
}

void PPad::connStateChanged(int old, int state) {
  KXUNISDKGlobals::LOG("PPAd: setConnState: %d", old);
  if (old == state) return;
  if (state == 2) {
    d_->msEncryption = 2;
    int version = 0;
    d_->emsrFirmwareVersion = ::kestra::emsrGetFirmwareVersion(ppadEmsrOwner(), &version) >= 0 ? version : 0;
    d_->bt.notify("setEnabled", [](BTModule& m) { m.setEnabled(false); });
    if (getSupportedFeature(7) != 0) prnStartWriteThread();
    // A disconnect that came while this set-up ran may have stopped the thread before it
    // started: it does not outlive the connection.
    if (d_->transport.conn.state() != 2) prnStopWriteThread();
  } else {
    d_->barcodeScanMode = 0;
    // Commands no longer go out on a link that is not up; a waiting one gives up now.
    d_->transport.fakeConnected = false;
    d_->transport.abortWait();
    prnStopWriteThread();
  }
  notifyConnState();
}

void PPad::notifyConnState() {
  std::weak_ptr<PPad> weak = weak_from_this();
  foundation::MainQueue::runOrPost([weak] {
    auto self = weak.lock();
    if (!self) return;
    const int state = self->connstate();
    KXUNISDKGlobals::LOG("PPAd: notifyConnState: %d", state);
    self->d_->fanOut(ppsel::ppadConnectionState,
                     [state](PPadDelegate& del) { del.ppadConnectionState(state); });
  });
}

void PPad::connect() {
  const auto held = foundation::CallerHold::of(this);
  if (!d_->transport.conn.start()) return;
  connStateChanged(0, 1);
  d_->manager.tryConnect();
}

void PPad::managedConnect() {
  const auto held = foundation::CallerHold::of(this);
  if (d_->transport.conn.start()) connStateChanged(0, 1);
}

void PPad::disconnect() {
  const auto held = foundation::CallerHold::of(this);
  // Counted and lowered in one step with every raise (`raiseConnState`): a connection step
  // that has not raised the state yet sees this disconnect and leaves the pinpad at 0.
  connStateChanged(d_->transport.conn.disconnect(), 0);
  closeLink();
}

void PPad::dropLink() {
  lowerConnState(0);
  closeLink();
}

void PPad::closeLink() {
  d_->transport.fakeConnected = false;
  d_->transport.abortWait();
  if (d_->commStreamConnected) {
    d_->comm->disconnect();
  } else if (d_->eaStreamConnected) {
    std::shared_ptr<EAStream> s;
    {
      std::lock_guard<std::mutex> lock(d_->identityMutex);
      s = d_->eaStream;
    }
    if (s) s->disconnect();
  }
}

uint64_t PPad::connectionTicket() const { return d_->transport.conn.ticket(); }

int PPad::connectWithStreams(std::shared_ptr<accessory::InputStream> input,
                             std::shared_ptr<accessory::OutputStream> output, std::optional<uint64_t> since) {
  const auto held = foundation::CallerHold::of(this);
  // Connected only when the caller has not disconnected since the link call began (before
  // its link opened), or since this call began without one.
  auto& conn = d_->transport.conn;
  const uint64_t disconnects = since.value_or(conn.ticket());
  if (conn.disconnectedSince(disconnects)) return ppad::kFailed;
  if (connstate() == 2) return ppad::kFailed;
  d_->comm->connect(std::move(input), std::move(output));
  {
    // The pair opens on the run-loop thread. A disconnect meanwhile ends the wait.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    const auto deadline = foundation::Clock::current().now() + kStreamOpenTimeout;
    while (!d_->commStreamConnected && !conn.disconnectedSince(disconnects) &&
           foundation::Clock::current().now() < deadline)
      foundation::Clock::current().waitFor(lock, cv, std::chrono::milliseconds(5), [] { return false; });
  }
  if (d_->commStreamConnected && !conn.disconnectedSince(disconnects)) {
    d_->transport.setLink(std::make_shared<CommStreamLink>(d_->comm));
    if (initCheck(disconnects)) return ppad::kOK;
  }
  lowerConnState(0);
  // A pair that failed or was overtaken by the caller's disconnect stays closed: the
  // disconnect could not close a pair that had not opened yet.
  d_->commStreamConnected = false;
  d_->comm->closeStreams();
  return ppad::kFailed;
}

// ---- Accessory and stream contracts ----------------------------------------------------------

std::optional<std::vector<std::string>> PPad::accessoryShouldConnect(const std::string& name,
                                                                     std::vector<std::string> channels) {
  if (connstate() == 0) return std::nullopt;
  if (endsWith(name, "PPAD1")) return std::nullopt;
  if (channels.empty()) return std::nullopt;
  const std::string first = lower(channels.front());
  for (auto p : kProtocols)
    if (first == p) return channels;
  return std::nullopt;
}

void PPad::accessoryConnected(const std::shared_ptr<EAStream>& stream) {
  const auto held = foundation::CallerHold::of(this);
  KXUNISDKGlobals::LOG("PPad: accessoryConnected");
  {
    std::lock_guard<std::mutex> lock(d_->identityMutex);
    d_->eaStream = stream;
    d_->deviceName = stream->deviceName();
    d_->deviceModel = stream->deviceModel();
    d_->firmwareRevision = stream->firmwareRevision();
    d_->hardwareRevision = stream->hardwareRevision();
    d_->serialNumber = stream->serialNumber();
  }
  d_->eaStreamConnected = true;
  d_->transport.setLink(std::make_shared<EAStreamLink>(stream));

  // Identification, with one fresh attempt through the accessory manager on failure. An
  // accessory offered while connecting that opens after the caller disconnected is closed.
  const auto ticket = d_->transport.conn.begin();
  if (!ticket) {
    dropLink();
    return;
  }
  const uint64_t disconnects = *ticket;
  if (initCheck(disconnects)) {
    d_->setUpRetry.succeeded();
    return;
  }
  // Disconnected meanwhile: no second attempt.
  if (connstate() == 0 || d_->transport.conn.disconnectedSince(disconnects)) return;
  if (!d_->setUpRetry.take(disconnects)) {
    lowerConnState(2, 1);
    return;
  }
  const bool enabled = stream->connectEnabled;
  dropLink();
  stream->connectEnabled = enabled;
  // A disconnect the caller asked for while the link was dropped stands: no fresh attempt.
  const bool again = raiseConnState(1, disconnects, true);
  stream->connectEnabled = true;
  if (!again) return;
  // The search that offered the accessory is still returning from here; the manager runs a
  // request made during a search once that search has ended, so the fresh attempt is made
  // exactly once, whenever this request arrives.
  d_->manager.searchAgain();
}

int PPad::accessoryData(int, const uint8_t* buffer, int length) {
  const auto held = foundation::CallerHold::of(this);
  return streamData(*d_->comm, buffer, length);
}

void PPad::accessoryDisconnected(const std::shared_ptr<EAStream>& stream) {
  const auto held = foundation::CallerHold::of(this);
  KXUNISDKGlobals::LOG("PPad: accessoryDisconnected");
  {
    std::lock_guard<std::mutex> lock(d_->identityMutex);
    // A stream this driver no longer uses (the old port of a session the hub has replaced, a
    // link the caller's disconnect closed before a connect began another) says nothing
    // about the current link.
    if (stream && d_->eaStream && d_->eaStream != stream) return;
    d_->eaStream.reset();
  }
  d_->eaStreamConnected = false;
  if (!btConnectedDevices().empty()) {
    _bt301SetEnabled(false, nullptr);
    // The links went with the pinpad: the module driver forgets them and reports each one.
    d_->bt.notify("btDeviceDisconnected", [](BTModule& m) {
      if (auto* driver = dynamic_cast<btModule*>(&m)) driver->btDeviceDisconnected("");
    });
  }
  streamDisconnected(*d_->comm);
  KXUNISDKGlobals::LOG("PPad: accessoryDisconnected end");
  d_->transport.abortWait();
}

void PPad::streamConnected(CommStream&) {
  // Identification of a stream pair runs in connectWithStreams, on the caller's thread.
  d_->commStreamConnected = true;
}

void PPad::streamDisconnected(CommStream&) {
  const auto held = foundation::CallerHold::of(this);
  {
    std::lock_guard<std::mutex> lock(d_->identityMutex);
    d_->deviceName.clear();
    d_->deviceModel.clear();
    d_->firmwareRevision.clear();
    d_->hardwareRevision.clear();
    d_->serialNumber.clear();
  }
  d_->commStreamConnected = false;
  lowerConnState(2, 1);
  d_->transport.fakeConnected = false;
  d_->transport.abortWait();
}

// ---- Packet routing (common run-loop thread) --------------------------------------------------

namespace {

class Router final : public ppad::PacketSink {
 public:
  Router(PPad& pad, PPad::Impl& d) : pad_(pad), d_(d) {}
  void onPacket(const ppad::Packet& p) override;

 private:
  PPad& pad_;
  PPad::Impl& d_;
};

void Router::onPacket(const ppad::Packet& p) {
  const uint8_t type = p.type();
  const size_t n = p.dataLength;
  std::weak_ptr<PPad> weak = pad_.weak_from_this();
  switch (type) {
    case ppad::kTypeResponse:
      d_.transport.storeResponse(p.body(), p.bodyLength());
      return;
    case ppad::kTypeDebug: {
      if (n == 0) return;
      const std::string text(reinterpret_cast<const char*>(p.data()), n);
      KXUNISDKGlobals::LOG("PPDEBUG: %s", text.c_str());
      d_.fanOut(ppsel::kxdev_debug, [&](PPadDelegate& del) { del.kxdev_debug(text, 0); });
      return;
    }
    case ppad::kTypeBluetooth:
      if (d_.bt.present()) {
        if (n == 0)
          GlobalQueue::async([weak] {
            if (auto self = weak.lock()) self->btReadPacket();
          });
        else
          d_.bt.notify("btAppendData", [&](BTModule& m) { m.btAppendData(p.data(), n); });
        return;
      }
      break;  // no module: an event
    case ppad::kTypeRfData: {
      Bytes data(p.data(), p.data() + n);
      d_.deliverPacket([weak, data = std::move(data)] {
        KXUNISDKGlobals::LOG("PPad: EVENT_RFDATA");
        if (auto self = weak.lock()) self->rfDataAvailable(data);
      });
      return;
    }
    case ppad::kTypePog: {
      if (n < 2) {
        KXUNISDKGlobals::LOG("PPad: POG packet too short, dropped");
        return;
      }
      const int solution = p.data()[0], command = p.data()[1];
      Bytes data(p.data() + 2, p.data() + n);
      PPad::Impl* d = &d_;
      d_.deliverPacket([weak, d, solution, command, data = std::move(data)] {
        if (auto self = weak.lock())
          d->fanOut(ppsel::kxdev_pogdata, [&](PPadDelegate& del) {
            del.kxdev_pogdata(solution, command, data);
          });
      });
      return;
    }
    case ppad::kTypeBorica:
    case ppad::kTypeBoricaInternet: {
      Bytes data(p.data(), p.data() + n);
      const bool internet = type == ppad::kTypeBoricaInternet;
      PPad::Impl* d = &d_;
      d_.deliverPacket([weak, d, internet, data = std::move(data)] {
        auto self = weak.lock();
        if (!self) return;
        if (internet)
          d->fanOut(ppsel::boricaInternetData, [&](PPadDelegate& del) { del.boricaInternetData(data); });
        else
          d->fanOut(ppsel::boricaData, [&](PPadDelegate& del) { del.boricaData(data); });
      });
      return;
    }
    default:
      break;
  }
  Bytes packet(p.body(), p.body() + p.bodyLength());
  foundation::MainQueue::post([weak, packet = std::move(packet)]() mutable {
    if (auto self = weak.lock()) self->processData(std::move(packet));
  });
}

}  // namespace

int PPad::streamData(CommStream&, const uint8_t* buffer, int length) {
  const auto held = foundation::CallerHold::of(this);
  if (length <= 0) return 0;
  Router router(*this, *d_);
  return int(ppad::demultiplex(buffer, size_t(length), router));
}

}  // namespace kestra
