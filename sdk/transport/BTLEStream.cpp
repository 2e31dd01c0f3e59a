/*
 * Carries a byte stream over a Bluetooth LE link: it finds a peripheral, connects and pairs with
 * it, then moves received values into a core buffer and written bytes out in pieces. Callers block
 * in the discovery and connect methods, while the radio's callbacks record what happened in flags
 * under mutex_ and call wake(), which makes the waiting predicates look again. A caller connects
 * first, opens next, then reads and writes through the two face objects or the stream itself.
 * Received values go from the data-in characteristic through core_ to the input face's delegate;
 * writes go through core_ to btWrite, which queues them for sendPieces. A send that fails after
 * btWrite has returned is kept in senderError_ and reported by the next write.
 */
#include "sdk/transport/BTLEStream.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/transport/GlobalQueue.h"

namespace kestra {

using accessory::StreamEvent;
using accessory::StreamStatus;
using bluetooth::Characteristic;
using bluetooth::Peripheral;
using bluetooth::PeripheralState;
using bluetooth::Uuid;
using foundation::Clock;

namespace {

constexpr const char* kQueueName = "com.sabrel.btleQueue";
// The Device Information service, whose characteristics are not the stream's.
const Uuid kDeviceInformation = Uuid::fromString("180A");

// Logs the error, copies it to the caller when out is non-null, and returns it, so that a bool
// method can end with "return fail(...), false". The text goes through "%s" so that a percent sign
// in it is not read as a format.
Error fail(Error* out, int code, const char* text) {
  Error e = KXUNISDKGlobals::makeError(code, "%s", text);
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  if (out) *out = e;
  return e;
}

}  // namespace

// The data characteristics are named from this side: data-in is what the peripheral sends and
// lands in fromPeripheral_, data-out is what btWrite sends through toPeripheral_. Each of these
// accessors builds its Uuid on first use, so none depends on the order in which globals are
// initialised.
const Uuid& BTLEStream::kDataIn() {
  static const Uuid u = Uuid::fromString("1F6B14C9-97FA-4F1E-AAA6-7E152FDD04F4");
  return u;
}
const Uuid& BTLEStream::kDataOut() {
  static const Uuid u = Uuid::fromString("B378DB85-4EC3-4DAA-828E-1B99607BD6A0");
  return u;
}
const Uuid& BTLEStream::kCheckOn() {
  static const Uuid u = Uuid::fromString("22FFC547-1BEF-48E2-AA87-B87E23AC0BBD");
  return u;
}
const Uuid& BTLEStream::kPowerOn() {
  static const Uuid u = Uuid::fromString("F953144B-E33A-4079-B202-E3D7C1F3DBB0");
  return u;
}

// Treats types as a bit mask and appends one fixed service in every case. So 2 gives 6 + 1 = 7
// services, 1 gives 5 + 1 = 6, 3 gives 12, and 0 still gives one, so the list is never empty.
std::vector<Uuid> BTLEStream::serviceUUIDsForTypes(int types) {
  std::vector<Uuid> out;
  if (types & 2)
    for (const char* s : {"D839FC3C-84DD-4C36-9126-187B07255126", "D839FC3C-84DD-4C36-9126-187B07255115",
                          "D839FC3C-84DD-4C36-9126-187B07255111", "D839FC3C-84DD-4C36-9126-187B07255125",
                          "D839FC3C-84DD-4C36-9126-187B07255114", "D839FC3C-84DD-4C36-9126-187B07255127"})
      out.push_back(Uuid::fromString(s));
  if (types & 1)
    for (const char* s : {"65311AB6-D92E-4CE5-A515-F9CD53167F18", "d839fc3c-84dd-4c36-9126-187b07255202",
                          "67390300-A0DF-44B7-905E-BD91F291F716", "81DED26E-CBE9-45AA-8F26-E4D192A04BA8",
                          "D839FC3C-84DD-4C36-9126-187B07255280"})
      out.push_back(Uuid::fromString(s));
  out.push_back(Uuid::fromString("227DAF10-3127-402A-9907-0485AF3468CE"));
  return out;
}

// ---- The two faces ------------------------------------------------------------------------------------

// The faces outlive neither their stream's use nor a wrapper that still holds them: once the
// stream has gone they read as closed and take nothing.
template <class Base>
class BTLEStream::Face : public Base {
 public:
  // The stream owns its faces through shared pointers, so a face points back weakly; a strong
  // pointer here would form a cycle and neither would be freed.
  void bind(std::weak_ptr<BTLEStream> s) { s_ = std::move(s); }
  void open() override {
    const auto held = foundation::CallerHold::of(this);
    // The stream is opened before OpenCompleted is told, so a delegate that reads or writes from
    // that event finds it already open.
    if (auto s = s_.lock()) s->open();
    (void)this->notify(StreamEvent::OpenCompleted);
  }
  void close() override {
    const auto held = foundation::CallerHold::of(this);
    if (auto s = s_.lock()) s->close();
  }
  StreamStatus status() const override {
    auto s = s_.lock();
    return s ? s->streamStatus() : StreamStatus::Closed;
  }
  // Scheduling does nothing because events do not wait for a run loop to poll them: the stream
  // calls notify itself, which deliversOwnEvents() reports.
  void schedule(foundation::RunLoop&) override {}
  void remove(foundation::RunLoop&) override {}
  bool deliversOwnEvents() const override { return true; }

 protected:
  std::weak_ptr<BTLEStream> s_;
};

// Turns the core's announcements into delegate events. A read after the stream has gone returns 0,
// the end of the data, while the output face answers a write with -1.
class BTLEStream::InputFace final : public Face<accessory::InputStream> {
 public:
  ssize_t read(uint8_t* buffer, size_t maxLength) override {
    auto s = s_.lock();
    return s ? ssize_t(s->read(buffer, maxLength)) : 0;
  }
  bool hasBytesAvailable() const override {
    auto s = s_.lock();
    return s && s->hasBytesAvailable();
  }
  // The result tells core_ whether a delegate was there to hear of the bytes; false means that
  // nobody was told.
  bool tell(StreamEvent e) {
    if (!delegate()) return false;
    (void)notify(e);
    return true;
  }
};

class BTLEStream::OutputFace final : public Face<accessory::OutputStream> {
 public:
  ssize_t write(const uint8_t* data, size_t length) override {
    const auto held = foundation::CallerHold::of(this);
    auto s = s_.lock();
    return s ? s->write(data, length) : -1;
  }
  // Space is never reported as short, because btWrite itself waits on writeLock_ while an earlier
  // send is running.
  bool hasSpaceAvailable() const override { return true; }
  void tell(StreamEvent e) {
    if (delegate()) (void)notify(e);
  }
};

std::shared_ptr<accessory::InputStream> BTLEStream::inputStream() const { return input_; }
std::shared_ptr<accessory::OutputStream> BTLEStream::outputStream() const { return output_; }

// ---- Life -----------------------------------------------------------------------------------------------

std::shared_ptr<BTLEStream> BTLEStream::create(std::shared_ptr<bluetooth::Radio> radio) {
  // The faces are bound here and not in the constructor, since a weak pointer to the stream can be
  // had only once a shared pointer owns it. manager() and btWrite rely on that ownership too,
  // through weak_from_this and shared_from_this.
  std::shared_ptr<BTLEStream> s(new BTLEStream(std::move(radio)));
  s->input_->bind(s);
  s->output_->bind(s);
  return s;
}

// Both callbacks capture the bare this pointer and core_ is built before the faces exist, so core_
// must not call them until the constructor body has filled input_ and output_.
BTLEStream::BTLEStream(std::shared_ptr<bluetooth::Radio> radio)
    : core_([this] { return input_->tell(StreamEvent::HasBytesAvailable); },
            [this](const uint8_t* data, size_t length) { return btWrite(data, int(length)); }) {
  radio_.keep(std::move(radio));
  input_ = std::make_shared<InputFace>();
  output_ = std::make_shared<OutputFace>();
  // Every received value is announced as it comes, unless a policy says otherwise.
  core_.setNotificationsEnabled(true);
}

BTLEStream::~BTLEStream() {
  // The core is stopped first because its callbacks use this object. The faces may live on in a
  // caller's hands, so their delegates are cleared to keep them from being told anything more.
  core_.stop();
  input_->clearDelegate();
  output_->clearDelegate();
}

void BTLEStream::setControlDelegate(std::weak_ptr<BTLEDelegate> delegate) { controlDelegate_.set(std::move(delegate)); }

std::shared_ptr<Peripheral> BTLEStream::peripheral() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy taken under the lock, so the caller's peripheral stays valid even if forget()
  // runs on another thread straight afterwards.
  return peripheral_;
}

// Waits on cv_ until pred holds or the time is up, and returns what it found. pred runs with
// mutex_ held, so it may read the guarded flags directly but must not lock mutex_ or call a method
// that does.
template <class Pred>
bool BTLEStream::waitFor(foundation::Duration timeout, Pred pred) {
  std::unique_lock<std::mutex> lock(mutex_);
  return Clock::current().waitFor(lock, cv_, timeout, pred);
}

// Does the same as waitFor but, on the main thread, keeps the main run loop turning, so that work
// queued there still runs during a scan or a pairing. Off the main thread it simply blocks.
template <class Pred>
bool BTLEStream::waitRunningMainLoop(foundation::Duration timeout, Pred pred) {
  if (!foundation::RunLoop::isMainThread()) return waitFor(timeout, pred);
  const auto deadline = Clock::current().now() + timeout;
  mainLoopWaiting_ = true;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pred() || Clock::current().now() >= deadline) {
        mainLoopWaiting_ = false;
        // pred is asked again here under the same lock, so a condition that comes true just as the
        // deadline passes still counts as success.
        return pred();
      }
    }
    // The lock is released before the loop turns, because handlers run from it may need mutex_.
    // Each turn is bounded to 100 ms, which also limits how late the deadline is noticed.
    foundation::RunLoop::main().runOnce(std::chrono::milliseconds(100));
  }
}

// Waits on a private condition variable with a predicate that is never true, so wake() cannot cut
// the pause short; only Clock::current() ends it.
void BTLEStream::sleepFor(foundation::Duration d) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  Clock::current().waitFor(lock, cv, d, [] { return false; });
}

// Must be called with mutex_ held, as the callbacks do: that guards generation_ and keeps a change
// from slipping in between a waiter's test and its sleep. A main-thread waiter sits in the run
// loop and not on cv_, so it needs the separate wakeUp().
void BTLEStream::wake() {
  ++generation_;
  cv_.notify_all();
  if (mainLoopWaiting_.load()) foundation::RunLoop::main().wakeUp();
}

// Creates the central manager on first use and waits up to kPowerOnWait for
// centralManagerDidUpdateState to report the radio on. managerMutex_ is held throughout, so a
// second caller waits for the same manager. The manager is returned even if the radio did not come
// up in time. Call it without mutex_, which the wait takes.
std::shared_ptr<bluetooth::CentralManager> BTLEStream::manager() {
  const auto held = foundation::CallerHold::of(this);
  std::lock_guard<std::mutex> once(managerMutex_);
  if (!manager_) {
    manager_ = bluetooth::CentralManager::create(weak_from_this(), kQueueName, radio_);
    waitFor(kPowerOnWait, [this] { return btReady_; });
  }
  return manager_;
}

// ---- Discovery ------------------------------------------------------------------------------------------

std::optional<std::vector<std::shared_ptr<Peripheral>>> BTLEStream::discoverSupportedDevices(int types,
                                                                                            bool stopOnFound,
                                                                                            Error* error) {
  const auto held = foundation::CallerHold::of(this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The busy flag is tested and set under one lock, so of two callers arriving together only one
    // goes on and the other gets kErrorBusy. The flag is cleared only after the scan has been
    // stopped.
    if (btScanInProcess_) {
      fail(error, kErrorBusy, "Another scan is already in progres");
      return std::nullopt;
    }
    btScanInProcess_ = true;
    serviceUUIDs_ = serviceUUIDsForTypes(types);
    btleDevices_.clear();
  }
  auto central = manager();
  std::vector<Uuid> services;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    services = serviceUUIDs_;
  }
  central->scanForPeripherals(services, false);
  KXUNISDKGlobals::LOG("Scan started");
  waitRunningMainLoop(kScanTime, [&] { return stopOnFound && !btleDevices_.empty(); });
  central->stopScan();
  KXUNISDKGlobals::LOG("Scan ended");
  std::lock_guard<std::mutex> lock(mutex_);
  btScanInProcess_ = false;
  return btleDevices_;
}

void BTLEStream::discoverStop() {
  const auto held = foundation::CallerHold::of(this);
  if (auto central = manager()) central->stopScan();
}

// Asks the central for a peripheral it already knows by identifier, without scanning, and takes
// the first one returned.
std::shared_ptr<Peripheral> BTLEStream::btleGetKnownDeviceWithUUID(const Uuid& identifier, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto found = manager()->retrievePeripherals({identifier});
  if (found.empty()) {
    fail(error, kErrorNoResource, "No device found with that indentifier");
    return nullptr;
  }
  return found.front();
}

// ---- Connect -----------------------------------------------------------------------------------------------

void BTLEStream::forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  peripheral_.reset();
  fromPeripheral_ = toPeripheral_ = checkOn_ = powerOn_ = nullptr;
}

// Makes up to two attempts, each through connectOnce, and tells the control delegate only after
// the settling pause. On failure the stream holds no peripheral and the caller gets the last
// attempt's error.
bool BTLEStream::connectToDevice(const std::shared_ptr<Peripheral>& peripheral, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!peripheral) return fail(error, kErrorTimeout, "Device connect timeout"), false;
  auto central = manager();
  if (auto held = this->peripheral()) {
    KXUNISDKGlobals::LOG("BTLE: closing existing connection before attempting new");
    // The link is cancelled here as well as in close(), because close() returns at once when the
    // stream is already Closed. forget() comes last since close() still reads peripheral_.
    central->cancelPeripheralConnection(held);
    close();
    forget();
  }
  Error last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    last = Error();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set again for every attempt, because a callback during the previous one may have called
      // forget().
      peripheral_ = peripheral;
    }
    if (connectOnce(peripheral, &last)) {
      KXUNISDKGlobals::LOG("BTLE: Sleeping");
      sleepFor(kSettle);
      KXUNISDKGlobals::LOG("BTLE: Awake");
      controlDelegate_.notify("btleDeviceConnected", [&](BTLEDelegate& d) { d.btleDeviceConnected(peripheral); });
      return true;
    }
    bool paired;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paired = btPairingComplete_;
    }
    // A second attempt is made only if pairing was never marked complete. didDisconnectPeripheral
    // sets that mark too, so a link that dropped during the first attempt is not tried again.
    if (paired || attempt == 1) break;
    sleepFor(kRetryPause);
  }
  if (auto held = this->peripheral()) {
    central->cancelPeripheralConnection(held);
    close();
  }
  forget();
  if (error) *error = last;
  return false;
}

// Runs one attempt in three stages: the link with its services, the optional power-on handshake,
// then the subscription that pairs. Each stage starts only when the one before has succeeded, and
// each has its own timeout.
bool BTLEStream::connectOnce(const std::shared_ptr<Peripheral>& given, Error* error) {
  auto central = manager();
  std::shared_ptr<Peripheral> p = given;
  auto known = central->retrievePeripherals({given->identifier()});
  if (KXUNISDKGlobals::logging()) {
    std::vector<std::string> ids;
    for (const auto& k : known) ids.push_back(k->identifier().string());
    KXUNISDKGlobals::LOG("Paired Devices: %s", KXUNISDKGlobals::describeList(ids).c_str());
  }
  // The central's own object for this identifier is preferred to the given one.
  // didDisconnectPeripheral compares pointers, so peripheral_ must hold the very object that is
  // connected.
  if (!known.empty()) p = known.front();
  KXUNISDKGlobals::LOG("Connecting to peripheral %s: %s", p->identifier().string().c_str(), p->name().c_str());
  {
    // The link's state starts afresh and its connect is asked in one step: a report of an
    // earlier link's end handled from here on finds the peripheral connecting and is left
    // alone (`didDisconnectPeripheral`). (connectPeripheral calls back nothing at once.)
    std::lock_guard<std::mutex> lock(mutex_);
    peripheral_ = p;
    btServicesDiscovered_ = btPairingComplete_ = btPairingError_ = false;
    btConnectionError_.reset();
    fromPeripheral_ = toPeripheral_ = checkOn_ = powerOn_ = nullptr;
    central->connectPeripheral(p);
  }

  // Link: connected with the services found, or the central's error.
  std::optional<Error> linkError;
  const bool linked = waitFor(kLinkTimeout, [&] {
    // The error is copied out inside the predicate, while the lock is held, so it can be used
    // after the wait without locking again. An error ends the wait even if the services were
    // found.
    if (btConnectionError_) linkError = btConnectionError_;
    return linkError || (p->state() == PeripheralState::Connected && btServicesDiscovered_);
  });
  if (linkError) {
    if (error) *error = *linkError;
    KXUNISDKGlobals::LOG("ERROR: %s", linkError->text.c_str());
    return false;
  }
  // Being connected is not enough: didDiscoverCharacteristicsForService must also have set
  // btServicesDiscovered_, or the wait runs out and ends here.
  if (!linked) return fail(error, kErrorTimeout, "Device connect timeout"), false;

  // Power-on handshake, for devices that have one.
  std::shared_ptr<Characteristic> powerOn, checkOn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    powerOn = powerOn_;
    checkOn = checkOn_;
  }
  if (powerOn) {
    sleepFor(std::chrono::milliseconds(200));
    if (p->state() != PeripheralState::Connected)
      return fail(error, kErrorTimeout, "Please turn on the device"), false;
    const auto start = Clock::current().now();
    bool written = false;
    for (;;) {
      // Without a check-on characteristic the status stays empty, so the loop can end only by
      // losing the link or by the timeout.
      const Bytes status = checkOn ? checkOn->value() : Bytes{};
      if (!status.empty()) {
        KXUNISDKGlobals::LOG("Device power status: %02X", status[0]);
        // The comparison is with the characters '1' and '4', not the numbers, so a finished
        // handshake is logged as 31 or 34 in hex.
        if (status[0] == '1' || status[0] == '4') {
          KXUNISDKGlobals::LOG("Power on complete!");
          sleepFor(std::chrono::milliseconds(200));
          break;
        }
        // The peripheral's name is written once per attempt, and only after a first status has
        // arrived that is not yet a finished one. Later turns of the loop just watch the status.
        if (!written) {
          const std::string name = p->name();
          p->writeValue(Bytes(name.begin(), name.end()), powerOn, bluetooth::WriteType::WithResponse);
          written = true;
        }
      }
      if (p->state() != PeripheralState::Connected)
        return fail(error, kErrorTimeout, "Please turn on the device"), false;
      const auto elapsed = Clock::current().now() - start;
      if (elapsed >= kPowerOnTimeout) return fail(error, kErrorTimeout, "Power on timeout"), false;
      // The next look comes with a new value, a change of the link, or after 0.1 s.
      uint64_t seen;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // generation_ is remembered so that any wake() ends the wait below. A change that landed
        // after the status was read but before this line is missed by the comparison, and the 0.1
        // s limit picks it up.
        seen = generation_;
      }
      // The shorter of the two times is taken so that the wait does not overrun the handshake's
      // limit: with 30 ms left it waits 30 ms, not 100.
      waitFor(std::min<foundation::Duration>(std::chrono::milliseconds(100), kPowerOnTimeout - elapsed),
              [&] { return generation_ != seen; });
    }
  }

  // Data: subscribe to data-in, which pairs the devices.
  std::shared_ptr<Characteristic> dataIn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dataIn = fromPeripheral_;
  }
  if (!dataIn) return fail(error, kErrorTimeout, "Bluetooth connection timeout"), false;
  p->readValue(dataIn);
  p->setNotifyValue(true, dataIn);
  // Ends when the subscription is confirmed, when it is refused, or when the link drops. The last
  // two both set btPairingError_, so the flags are read again below to tell them apart.
  waitRunningMainLoop(kPairingTimeout, [&] {
    return (p->state() == PeripheralState::Connected && btServicesDiscovered_ && btPairingComplete_) ||
           btPairingError_;
  });
  bool complete;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    complete = btPairingComplete_;
  }
  const bool connected = p->state() == PeripheralState::Connected;
  if (connected && complete) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A write error left from an earlier link is cleared with the new one, or the first write on
    // this link would fail for it.
    peripheral_ = p;
    senderError_.reset();
    // A new link is a stream to open (and to close) again, whatever became of the last one.
    status_ = StreamStatus::NotOpen;
    return true;
  }
  // Complete but not connected is the mark left by didDisconnectPeripheral, so the link was lost.
  // A refused or unanswered subscription leaves complete false and is reported as pairing
  // required, after the link has been cancelled.
  if (!connected && complete) return fail(error, kErrorTimeout, "Bluetooth connection timeout"), false;
  central->cancelPeripheralConnection(p);
  return fail(error, kErrorCommandFailed, "Bluetooth pairing required"), false;
}

// ---- Stream ---------------------------------------------------------------------------------------------

void BTLEStream::open() {
  status_ = StreamStatus::Open;
  core_.run();
}

// The atomic exchange lets just one caller do the teardown; later calls see Closed and return.
// This matters because cancelling the link leads back here through didDisconnectPeripheral.
// peripheral_ is left set, for that callback to recognise and then forget.
void BTLEStream::close() {
  const auto held = foundation::CallerHold::of(this);
  const StreamStatus was = status_.exchange(StreamStatus::Closed);
  if (was == StreamStatus::Closed) return;
  core_.stop();
  std::shared_ptr<Peripheral> p;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    p = peripheral_;
  }
  // Uses manager_ directly and not manager(), so closing never creates a central or waits for the
  // radio.
  if (p && manager_) manager_->cancelPeripheralConnection(p);
  // Only a stream that had been opened reports its end; one that was connected but still NotOpen
  // closes without an event.
  if (was == StreamStatus::Open) input_->tell(StreamEvent::EndEncountered);
}

size_t BTLEStream::read(uint8_t* buffer, size_t maxLength) { return core_.read(buffer, maxLength); }

ssize_t BTLEStream::write(const uint8_t* data, size_t length) {
  const auto held = foundation::CallerHold::of(this);
  return core_.write(data, length);
}

bool BTLEStream::setDataNotificationMaxTime(double maxTime, int maxLength, std::optional<Bytes> sequenceData,
                                            Error*) {
  // Hands the policy to core_, which decides when the input face is told of bytes; error is not
  // used and the result is always true.
  core_.setDataNotification(maxTime, maxLength, std::move(sequenceData));
  return true;
}

// Copies the bytes and queues them for sendPieces, so true means accepted, not delivered. It
// returns an earlier failure first, then needs an open stream with a peripheral and a data-out
// characteristic.
bool BTLEStream::btWrite(const uint8_t* data, int length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (length < 0 || (length > 0 && !data))
    return fail(error, kErrorInvalidParameter, "Invalid paremeter"), false;
  std::shared_ptr<Peripheral> p;
  std::shared_ptr<Characteristic> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (senderError_) {
      // The last write did not reach the device.
      if (error) *error = *senderError_;
      // A stored failure is handed out once and cleared. The bytes of the call that receives it
      // are not sent, so the caller must write them again.
      senderError_.reset();
      return false;
    }
    p = peripheral_;
    out = toPeripheral_;
  }
  if (status_.load() != StreamStatus::Open || !p || !out)
    return fail(error, kErrorNoDevice, kTextNoDevice), false;
  // Blocks while an earlier send is still going, which keeps two writes from mixing their pieces.
  // It is acquired on the caller's thread and released on the queue's, so writeLock_ must be of a
  // kind that allows this.
  writeLock_.acquire();  // held until the sender has sent everything
  Bytes bytes(data, data + length);
  // The task owns the copied bytes and shared pointers to the stream, peripheral and
  // characteristic, so they all last until the send ends, even if the stream is forgotten or
  // released meanwhile.
  GlobalQueue::async([self = shared_from_this(), p, out, bytes = std::move(bytes)]() mutable {
    self->sendPieces(std::move(p), std::move(out), std::move(bytes));
  });
  return true;
}

// Sends the pieces in order and stops at the first one refused. If kPieceSize were 20, 45 bytes
// would go as 20, 20 and 5; an empty write sends nothing but still releases the lock.
void BTLEStream::sendPieces(std::shared_ptr<Peripheral> p, std::shared_ptr<Characteristic> out, Bytes bytes) {
  const auto start = Clock::current().now();
  bool ok = true;
  for (size_t offset = 0, k = 0; offset < bytes.size() && ok; offset += kPieceSize, ++k) {
    const size_t n = std::min(kPieceSize, bytes.size() - offset);
    // Pieces are counted from 0 and the first never asks for a response. If kResponseEvery were
    // 10, pieces 10, 20 and so on would ask for one, and a failure reported for them arrives in
    // didWriteValueForCharacteristic.
    const bool withResponse = k != 0 && k % kResponseEvery == 0;
    ok = p->writeValue(Bytes(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + n)), out,
                       withResponse ? bluetooth::WriteType::WithResponse : bluetooth::WriteType::WithoutResponse);
  }
  const double seconds = std::chrono::duration<double>(Clock::current().now() - start).count();
  KXUNISDKGlobals::LOG("Send complete : %.02f", seconds);
  if (!ok) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The error is stored before the event is told, so a delegate that writes in answer to it
      // already gets this failure.
      senderError_ = KXUNISDKGlobals::makeError(kErrorNoDevice, "%s", kTextNoDevice);
    }
    output_->tell(StreamEvent::ErrorOccurred);
  }
  writeLock_.release();
}

// ---- Callbacks -------------------------------------------------------------------------------------------

void BTLEStream::centralManagerDidUpdateState(bluetooth::CentralManager& central) {
  const auto held = foundation::CallerHold::of(this);
  const auto state = central.state();
  if (state == bluetooth::CentralState::PoweredOff) {
    KXUNISDKGlobals::LOG("CBCentralManagerStatePoweredOff");
    std::shared_ptr<Peripheral> p;
    bool wasReady;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wasReady = btReady_;
      p = peripheral_;
    }
    if (wasReady && status_.load() == StreamStatus::Open && p)
      didDisconnectPeripheral(central, p, std::nullopt);
    std::lock_guard<std::mutex> lock(mutex_);
    btReady_ = false;
    wake();
  } else if (state == bluetooth::CentralState::PoweredOn) {
    KXUNISDKGlobals::LOG("CBCentralManagerStatePoweredOn");
    std::lock_guard<std::mutex> lock(mutex_);
    btReady_ = true;
    wake();
  } else {
    KXUNISDKGlobals::LOG("Central Manager did change state: %d", int(state));
  }
}

void BTLEStream::didDiscoverPeripheral(bluetooth::CentralManager&, const std::shared_ptr<Peripheral>& p,
                                       const bluetooth::Advertisement&) {
  KXUNISDKGlobals::LOG("didDiscoverPeripheral: %s", p->identifier().string().c_str());
  // Peripherals without a name are skipped, so they neither appear in the results nor end a
  // stopOnFound scan. A peripheral reported again is kept only once.
  if (p->name().empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(btleDevices_.begin(), btleDevices_.end(), p) == btleDevices_.end()) btleDevices_.push_back(p);
  wake();
}

void BTLEStream::didConnectPeripheral(bluetooth::CentralManager&, const std::shared_ptr<Peripheral>& p) {
  const auto held = foundation::CallerHold::of(this);
  KXUNISDKGlobals::LOG("didConnectPeripheral");
  // Bytes still buffered from an earlier link are dropped before this one can deliver any. The
  // delegate is set before discovery is asked, so that the answers come to this stream.
  core_.clear();
  p->setDelegate(weak_from_this());
  p->discoverServices({});
  std::lock_guard<std::mutex> lock(mutex_);
  wake();
}

void BTLEStream::didFailToConnectPeripheral(bluetooth::CentralManager&, const std::shared_ptr<Peripheral>&,
                                            const Error& error) {
  KXUNISDKGlobals::LOG("Eeeeroroooor");
  std::lock_guard<std::mutex> lock(mutex_);
  btConnectionError_ = error;
  wake();
}

// Ends the current link: it releases a waiting connectOnce, closes the stream, tells the control
// delegate and then forgets the peripheral. Whether the report concerns the current link is
// decided under mutex_, which connectOnce also holds while it asks for a connect, so the two
// cannot interleave.
void BTLEStream::didDisconnectPeripheral(bluetooth::CentralManager&, const std::shared_ptr<Peripheral>& p,
                                         const std::optional<Error>& error) {
  const auto held = foundation::CallerHold::of(this);
  bool earlier;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (p != peripheral_) return;  // a link this stream no longer holds
    // A connect asked since: the report is of the link before it (the central's rule too).
    earlier = p->state() == PeripheralState::Connecting;
    if (!earlier) {
      btPairingError_ = true;
      btPairingComplete_ = true;  // ends a pairing wait
      wake();
    }
  }
  if (earlier) {
    KXUNISDKGlobals::LOG("didDisconnectPeripheral: the end of an earlier link, dropped");
    return;
  }
  KXUNISDKGlobals::LOG("didDisconnectPeripheral: %s", error ? error->text.c_str() : "(null)");
  close();
  controlDelegate_.notify("btleDeviceDisconnected", [&](BTLEDelegate& d) { d.btleDeviceDisconnected(p); });
  forget();
}

void BTLEStream::didDiscoverServices(Peripheral& p, const std::optional<Error>& error) {
  const auto held = foundation::CallerHold::of(this);
  KXUNISDKGlobals::LOG("didDiscoverServices");
  if (error) {
    KXUNISDKGlobals::LOG("Error discovering service: %s", error->text.c_str());
    forget();
    return;
  }
  for (const auto& s : p.services().value_or(std::vector<std::shared_ptr<bluetooth::Service>>{})) {
    KXUNISDKGlobals::LOG("[%s] Service found with UUID: %s", p.name().c_str(), s->UUID().string().c_str());
    if (s->UUID() == kDeviceInformation) continue;
    KXUNISDKGlobals::LOG("[%s] Discover characteristics for service: %s", p.name().c_str(), s->UUID().string().c_str());
    // Only the four characteristics this class uses are asked for, which is what gives the count
    // in didDiscoverCharacteristicsForService its meaning.
    p.discoverCharacteristics({kDataIn(), kDataOut(), kCheckOn(), kPowerOn()}, s);
  }
}

// Comes once for each service, so the characteristics may be gathered from several of them over
// several calls.
void BTLEStream::didDiscoverCharacteristicsForService(Peripheral& p, bluetooth::Service& service,
                                                      const std::optional<Error>& error) {
  const auto held = foundation::CallerHold::of(this);
  if (error) {
    KXUNISDKGlobals::LOG("Error discovering characteristic: %s", error->text.c_str());
    forget();
    return;
  }
  const auto chars = service.characteristics();
  std::shared_ptr<Characteristic> checkOn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& c : chars) {
      KXUNISDKGlobals::LOG("Characteristic found with UUID: %s", c->UUID().string().c_str());
      if (c->UUID() == kDataIn()) fromPeripheral_ = c;
      if (c->UUID() == kDataOut()) toPeripheral_ = c;
      if (c->UUID() == kCheckOn()) checkOn = checkOn_ = c;
      if (c->UUID() == kPowerOn()) powerOn_ = c;
    }
  }
  if (checkOn) {
    // Done after the lock is released, on the local copy, so no call into the peripheral is made
    // while mutex_ is held.
    p.setNotifyValue(true, checkOn);
    // A device that is already on may never notify a change: its status is read as well.
    p.readValue(checkOn);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Set after the characteristics are stored, so a waiter that sees the flag also finds them. A
  // service with just one of the four does not count, while data-in and data-out together make 2
  // and do.
  if (chars.size() >= 2) btServicesDiscovered_ = true;
  wake();
}

void BTLEStream::didUpdateNotificationStateForCharacteristic(Peripheral& p, Characteristic& c,
                                                             const std::optional<Error>& error) {
  const auto held = foundation::CallerHold::of(this);
  const bool dataIn = c.UUID() == kDataIn();
  if (error) {
    KXUNISDKGlobals::LOG("Error changing notification state: %s", error->text.c_str());
    if (dataIn) {
      KXUNISDKGlobals::LOG("Pairing started!");
      std::lock_guard<std::mutex> lock(mutex_);
      // A refused subscription to data-in is how failed pairing shows itself; it ends the wait in
      // connectOnce at once. Errors on other characteristics are only logged.
      btPairingError_ = true;
      wake();
    }
    return;
  }
  if (dataIn) {
    std::lock_guard<std::mutex> lock(mutex_);
    btPairingComplete_ = true;
    wake();
  }
  if (!dataIn && c.UUID() != kDataOut()) return;
  // The callback gives a reference but readValue takes a shared pointer, so the same
  // characteristic is looked up again through its service.
  auto self = c.service() ? c.service()->characteristic(c.UUID()) : nullptr;
  if (c.isNotifying()) {
    KXUNISDKGlobals::LOG("Notification began on %s", c.UUID().string().c_str());
    if (self) p.readValue(self);
  } else {
    KXUNISDKGlobals::LOG("Notification stopped on %s.  Disconnecting", c.UUID().string().c_str());
    // The stream cannot receive without notifications, so their end is treated as the end of the
    // link; the cleanup follows in didDisconnectPeripheral.
    if (manager_) manager_->cancelPeripheralConnection(p.shared_from_this());
  }
}

void BTLEStream::didUpdateValueForCharacteristic(Peripheral&, Characteristic& c, const std::optional<Error>& error) {
  const auto held = foundation::CallerHold::of(this);
  if (error) {
    KXUNISDKGlobals::LOG("Error didUpdateValueForCharacteristic: %s", error->text.c_str());
    return;
  }
  // Values may carry card data: only their lengths are logged.
  if (c.UUID() == kDataIn()) {
    const Bytes value = c.value();
    KXUNISDKGlobals::LOG("BTLER FROM CHR: %zu bytes", value.size());
    core_.append(value.data(), value.size());
    // Announced only after the bytes are in the buffer, so a delegate that reads from the event
    // finds them.
    core_.notify();
    return;
  }
  if (KXUNISDKGlobals::logging())
    KXUNISDKGlobals::LOG("BTLER CHR: %s: %zu bytes", c.UUID().string().c_str(), c.value().size());
  std::lock_guard<std::mutex> lock(mutex_);
  wake();  // the power-on handshake watches the check-on value
}

void BTLEStream::didWriteValueForCharacteristic(Peripheral&, Characteristic& c, const std::optional<Error>& error) {
  const auto held = foundation::CallerHold::of(this);
  if (!error) return;
  KXUNISDKGlobals::LOG("Error writing characteristic value: %s", error->text.c_str());
  // The power-on name is written with a response too, so its failures also arrive here, but only a
  // data-out failure is kept for the next btWrite.
  if (c.UUID() != kDataOut()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    senderError_ = *error;
  }
  output_->tell(StreamEvent::ErrorOccurred);
}

}  // namespace kestra
