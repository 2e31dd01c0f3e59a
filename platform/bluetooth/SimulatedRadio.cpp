/*
 * Plays a Bluetooth radio inside the process, with devices that tests set up and drive directly. A
 * call changes the device's state at once on the caller's thread, and its outcome is queued as an
 * event for the listeners on the radio's own queue, which keeps the order. Radio and device each
 * have a mutex; the two are not held together, and events are queued after both are released. A
 * device points back to its radio weakly and needs `add` before it can send notifications or lose
 * its link. `waitIdle` returns once the queued events have been delivered.
 */
#include "platform/bluetooth/SimulatedRadio.h"

#include <algorithm>

#include "platform/foundation/OperationQueue.h"

namespace bluetooth {

namespace {
Error radioError(int code, const std::string& text) { return Error(kBluetoothErrorDomain, code, text); }
// The platform's codes: 6 connection timed out / lost, 7 peripheral disconnected.
constexpr int kLinkLost = 6;
constexpr int kDisconnected = 7;
}  // namespace

// ---- Peripheral ---------------------------------------------------------------------------------------

SimulatedPeripheral::SimulatedPeripheral(std::string name, std::vector<Uuid> advertisedServices, Uuid identifier)
    : identifier_(identifier), name_(std::move(name)), advertised_(std::move(advertisedServices)) {}

std::string SimulatedPeripheral::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

std::vector<Uuid> SimulatedPeripheral::advertisedServices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return advertised_;
}

// Each characteristic starts with an empty value, not notifying and with no failure set. A UUID is
// not checked for being there already; lookups return the first match.
void SimulatedPeripheral::addService(const Uuid& service, const std::vector<Uuid>& characteristics) {
  std::lock_guard<std::mutex> lock(mutex_);
  Svc s{service, {}};
  for (const auto& c : characteristics) s.chars.push_back(Chr{c, {}, false, std::nullopt, false});
  services_.push_back(std::move(s));
}

// While off, a connect gets no answer at all, neither success nor failure. A link that already
// exists is left as it is.
void SimulatedPeripheral::setConnectable(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  connectable_ = on;
}

// The error stays set, so each later connect is refused with it until nullopt clears it.
void SimulatedPeripheral::setConnectError(std::optional<Error> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  connectError_ = std::move(error);
}

// Does nothing for an unknown characteristic, so the service has to be added first.
void SimulatedPeripheral::setNotifyError(const Uuid& characteristic, std::optional<Error> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Chr* c = findChr(characteristic)) c->notifyError = std::move(error);
}

// Only turning notifications on goes unanswered; turning them off is still carried out and
// reported.
void SimulatedPeripheral::setSilentNotify(const Uuid& characteristic, bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Chr* c = findChr(characteristic)) c->silentNotify = on;
}

void SimulatedPeripheral::setRefuseWrites(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseWrites_ = on;
}

// Called on the radio's queue. Each write takes a copy of the block as it stands then, so a later
// replacement does not affect writes already queued.
void SimulatedPeripheral::setOnWrite(foundation::CallerBlock<void(const Uuid&, const Bytes&, bool)> f) {
  std::lock_guard<std::mutex> lock(mutex_);
  onWrite_ = std::move(f);
}

// Takes no lock, because its callers already hold `mutex_` and a `std::mutex` cannot be locked
// twice by one thread. The pointer leads into `services_` and is to be used only under that lock.
SimulatedPeripheral::Chr* SimulatedPeripheral::findChr(const Uuid& ch) {
  for (auto& s : services_)
    for (auto& c : s.chars)
      if (c.uuid == ch) return &c;
  return nullptr;
}

// The radio's calls use this form, as the same characteristic UUID may occur under two services.
SimulatedPeripheral::Chr* SimulatedPeripheral::findChr(const Uuid& service, const Uuid& ch) {
  for (auto& s : services_)
    if (s.uuid == service)
      for (auto& c : s.chars)
        if (c.uuid == ch) return &c;
  return nullptr;
}

// Searches in the same order as `findChr(ch)`, so `notify` reports the service of the very
// characteristic it changed.
std::optional<Uuid> SimulatedPeripheral::serviceOf(const Uuid& ch) const {
  for (const auto& s : services_)
    for (const auto& c : s.chars)
      if (c.uuid == ch) return s.uuid;
  return std::nullopt;
}

// Tells no listener; the value is seen at the next read. `notify` is the way to change it and send
// it.
void SimulatedPeripheral::setValue(const Uuid& characteristic, const Bytes& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Chr* c = findChr(characteristic)) c->value = value;
}

// An unknown characteristic gives empty bytes, the same as one whose value was not set.
Bytes SimulatedPeripheral::value(const Uuid& characteristic) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& s : services_)
    for (const auto& c : s.chars)
      if (c.uuid == characteristic) return c.value;
  return {};
}

// The value is stored even when nobody is subscribed or the link is down, and the answer is then
// false. True means that the event was queued, not that a listener has handled it.
bool SimulatedPeripheral::notify(const Uuid& characteristic, const Bytes& value) {
  std::shared_ptr<SimulatedRadio> radio;
  std::optional<Uuid> service;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Chr* c = findChr(characteristic);
    if (!c) return false;
    c->value = value;
    if (!c->notifying || !connected_) return false;
    radio = radio_.lock();
    service = serviceOf(characteristic);
  }
  if (!radio) return false;
  // The lambda holds copies because it runs later on the radio's queue. `service` has a value
  // here, since the characteristic was found under the same lock.
  radio->emit("radioValueUpdated", [id = identifier_, s = *service, characteristic, value](RadioListener& l) {
    l.radioValueUpdated(id, s, characteristic, value, std::nullopt);
  });
  return true;
}

void SimulatedPeripheral::drop() {
  // Needs the device to be owned by a `shared_ptr`. Without a radio, or once the radio has gone,
  // nothing happens.
  if (auto radio = radio_.lock()) radio->lose(shared_from_this(), radioError(kLinkLost, "The connection has timed out unexpectedly."));
}

bool SimulatedPeripheral::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

bool SimulatedPeripheral::notifying(const Uuid& characteristic) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& s : services_)
    for (const auto& c : s.chars)
      if (c.uuid == characteristic) return c.notifying;
  return false;
}

std::vector<SimulatedPeripheral::Write> SimulatedPeripheral::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

void SimulatedPeripheral::clearWrites() {
  std::lock_guard<std::mutex> lock(mutex_);
  writes_.clear();
}

// Counts accepted connects. One made while already connected counts too; a refused or unanswered
// one does not.
int SimulatedPeripheral::connects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connects_;
}

// ---- Radio ----------------------------------------------------------------------------------------------

std::shared_ptr<SimulatedRadio> SimulatedRadio::create(CentralState state) {
  // The radio must be owned by a `shared_ptr`, since `add` hands each device a `weak_from_this()`.
  return std::shared_ptr<SimulatedRadio>(new SimulatedRadio(state));
}

SimulatedRadio::SimulatedRadio(CentralState state)
    : queue_(std::make_unique<foundation::OperationQueue>(1)), state_(state) {}

SimulatedRadio::~SimulatedRadio() = default;

// The listeners are fixed when the event is made, not when it is delivered, so one added later
// does not hear events already queued. `name` is kept as a bare pointer and must outlive the
// operation; the callers pass string literals.
void SimulatedRadio::emit(const char* name, std::function<void(RadioListener&)> f) {
  queue_->addOperation([listeners = listenersNow(), name, f = std::move(f)] { (void)listeners.each(name, f); });
}

// Covers delivery to the listeners, but not work that a listener has put on a queue of its own.
void SimulatedRadio::waitIdle() { queue_->waitUntilAllOperationsAreFinished(); }

// The returned pointer keeps the device alive even if it is removed right afterwards, and lets the
// caller lock the device with the radio's mutex already released.
std::shared_ptr<SimulatedPeripheral> SimulatedRadio::find(const Uuid& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = peripherals_.find(id);
  return it == peripherals_.end() ? nullptr : it->second;
}

void SimulatedRadio::advertise(const std::shared_ptr<SimulatedPeripheral>& p) {
  // Built before the radio's lock is taken, because `name()` and `advertisedServices()` lock the
  // device.
  Advertisement ad{p->identifier(), p->name(), p->advertisedServices(), -60};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!scanning_ || state_ != CentralState::PoweredOn) return;
    // One common UUID is enough: a filter {A, B} reports a device advertising {B, C}. An empty
    // filter reports all devices.
    if (!scanServices_.empty()) {
      bool match = false;
      for (const auto& s : ad.services)
        match = match || std::find(scanServices_.begin(), scanServices_.end(), s) != scanServices_.end();
      if (!match) return;
    }
  }
  emit("radioDiscovered", [ad](RadioListener& l) { l.radioDiscovered(ad); });
}

void SimulatedRadio::add(const std::shared_ptr<SimulatedPeripheral>& peripheral) {
  {
    std::lock_guard<std::mutex> plock(peripheral->mutex_);
    peripheral->radio_ = weak_from_this();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peripherals_[peripheral->identifier()] = peripheral;
  }
  // Lets a device that appears during a running scan be discovered; without a scan this reports
  // nothing.
  advertise(peripheral);
}

void SimulatedRadio::remove(const std::shared_ptr<SimulatedPeripheral>& peripheral) {
  // The link's end comes before the erase. Afterwards calls naming this device no longer find it
  // and bring no event.
  lose(peripheral, radioError(kLinkLost, "The connection has timed out unexpectedly."));
  std::lock_guard<std::mutex> lock(mutex_);
  peripherals_.erase(peripheral->identifier());
}

void SimulatedRadio::lose(const std::shared_ptr<SimulatedPeripheral>& p, const Error& error) {
  {
    std::lock_guard<std::mutex> plock(p->mutex_);
    // Makes a second loss silent, so one link gives one disconnection. Subscriptions end with the
    // link and must be made again after a new connect.
    if (!p->connected_) return;
    p->connected_ = false;
    for (auto& s : p->services_)
      for (auto& c : s.chars) c.notifying = false;
  }
  emit("radioDisconnected", [id = p->identifier(), error](RadioListener& l) { l.radioDisconnected(id, error); });
}

// Leaving PoweredOn ends the links without a disconnection event for each; listeners hear only the
// new state. Going back to PoweredOn restores neither links nor subscriptions.
void SimulatedRadio::setState(CentralState state) {
  std::vector<std::shared_ptr<SimulatedPeripheral>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
    for (auto& [id, p] : peripherals_) all.push_back(p);
  }
  if (state != CentralState::PoweredOn)
    for (auto& p : all) {
      std::lock_guard<std::mutex> plock(p->mutex_);
      p->connected_ = false;
      for (auto& s : p->services_)
        for (auto& c : s.chars) c.notifying = false;
    }
  emit("radioStateChanged", [state](RadioListener& l) { l.radioStateChanged(state); });
}

bool SimulatedRadio::scanning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scanning_;
}

CentralState SimulatedRadio::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// Replaces the filter of a running scan and reports matching devices again. The scan flag is set
// whatever the power state, but `advertise` stays silent unless the radio is on.
void SimulatedRadio::startScan(const std::vector<Uuid>& services) {
  std::vector<std::shared_ptr<SimulatedPeripheral>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    scanning_ = true;
    scanServices_ = services;
    for (auto& [id, p] : peripherals_) all.push_back(p);
  }
  for (auto& p : all) advertise(p);
}

// Discoveries already queued are still delivered.
void SimulatedRadio::stopScan() {
  std::lock_guard<std::mutex> lock(mutex_);
  scanning_ = false;
}

// Answers without a scan and in any power state, as long as the device has been added and not
// removed.
std::optional<Advertisement> SimulatedRadio::knownPeripheral(const Uuid& identifier) {
  auto p = find(identifier);
  if (!p) return std::nullopt;
  return Advertisement{p->identifier(), p->name(), p->advertisedServices(), -60};
}

void SimulatedRadio::connect(const Uuid& id) {
  auto p = find(id);
  if (!p || state() != CentralState::PoweredOn) return;  // never answered, as out of range
  std::optional<Error> refused;
  {
    std::lock_guard<std::mutex> plock(p->mutex_);
    // No event follows here either, so the caller's connect stays pending.
    if (!p->connectable_) return;
    // Copied out under the lock, so that the event can be made after it is released.
    refused = p->connectError_;
    if (!refused) {
      p->connected_ = true;
      ++p->connects_;
    }
  }
  if (refused)
    emit("radioConnectFailed", [id, e = *refused](RadioListener& l) { l.radioConnectFailed(id, e); });
  else
    emit("radioConnected", [id](RadioListener& l) { l.radioConnected(id); });
}

void SimulatedRadio::cancelConnection(const Uuid& id) {
  auto p = find(id);
  if (!p) return;
  {
    std::lock_guard<std::mutex> plock(p->mutex_);
    // A cancel with no link, for instance of a connect that went unanswered, brings no event.
    if (!p->connected_) return;
    p->connected_ = false;
    for (auto& s : p->services_)
      for (auto& c : s.chars) c.notifying = false;
  }
  // No error marks an end that was asked for; `lose` passes one for a link that broke.
  emit("radioDisconnected", [id](RadioListener& l) { l.radioDisconnected(id, std::nullopt); });
}

void SimulatedRadio::discoverServices(const Uuid& id, const std::vector<Uuid>& filter) {
  auto p = find(id);
  if (!p) return;
  std::vector<Uuid> found;
  std::optional<Error> error;
  {
    std::lock_guard<std::mutex> plock(p->mutex_);
    if (!p->connected_) error = radioError(kDisconnected, "The specified device has disconnected from us.");
    for (const auto& s : p->services_)
      if (filter.empty() || std::find(filter.begin(), filter.end(), s.uuid) != filter.end()) found.push_back(s.uuid);
  }
  // A failed discovery carries the error and an empty list, not what the table holds.
  if (error) found.clear();
  emit("radioServicesDiscovered", [id, found, error](RadioListener& l) { l.radioServicesDiscovered(id, found, error); });
}

void SimulatedRadio::discoverCharacteristics(const Uuid& id, const Uuid& service, const std::vector<Uuid>& filter) {
  auto p = find(id);
  if (!p) return;
  std::vector<Uuid> found;
  std::optional<Error> error;
  {
    std::lock_guard<std::mutex> plock(p->mutex_);
    if (!p->connected_) error = radioError(kDisconnected, "The specified device has disconnected from us.");
    // A connected device without this service gives an empty list and no error.
    for (const auto& s : p->services_)
      if (s.uuid == service)
        for (const auto& c : s.chars)
          if (filter.empty() || std::find(filter.begin(), filter.end(), c.uuid) != filter.end())
            found.push_back(c.uuid);
  }
  if (error) found.clear();
  emit("radioCharacteristicsDiscovered", [id, service, found, error](RadioListener& l) { l.radioCharacteristicsDiscovered(id, service, found, error); });
}

void SimulatedRadio::setNotify(const Uuid& id, const Uuid& service, const Uuid& ch, bool on) {
  auto p = find(id);
  if (!p) return;
  std::optional<Error> error;
  {
    std::lock_guard<std::mutex> plock(p->mutex_);
    // A missing link and an unknown characteristic both leave the pointer null and are answered
    // with the same error.
    SimulatedPeripheral::Chr* c = p->connected_ ? p->findChr(service, ch) : nullptr;
    if (!c) {
      error = radioError(kDisconnected, "The specified device has disconnected from us.");
    } else if (c->silentNotify && on) {
      // Leaves without an event, so the request stays open. This case is tested before
      // `notifyError` and wins when both are set.
      return;
    } else if (c->notifyError && on) {
      // The subscription stays as it was; only turning on can fail this way.
      error = c->notifyError;
    } else {
      c->notifying = on;
    }
  }
  emit("radioNotifyStateChanged", [id, service, ch, on, error](RadioListener& l) { l.radioNotifyStateChanged(id, service, ch, on, error); });
}

// The value is copied at the time of the call, so a `setValue` made before delivery does not
// change what is reported.
void SimulatedRadio::readValue(const Uuid& id, const Uuid& service, const Uuid& ch) {
  auto p = find(id);
  if (!p) return;
  Bytes value;
  std::optional<Error> error;
  {
    std::lock_guard<std::mutex> plock(p->mutex_);
    SimulatedPeripheral::Chr* c = p->connected_ ? p->findChr(service, ch) : nullptr;
    if (c)
      value = c->value;
    else
      error = radioError(kDisconnected, "The specified device has disconnected from us.");
  }
  emit("radioValueUpdated", [id, service, ch, value, error](RadioListener& l) { l.radioValueUpdated(id, service, ch, value, error); });
}

bool SimulatedRadio::writeValue(const Uuid& id, const Uuid& service, const Uuid& ch, const Bytes& value,
                                bool withResponse) {
  auto p = find(id);
  if (!p) return false;
  foundation::CallerBlock<void(const Uuid&, const Bytes&, bool)> onWrite;
  {
    std::lock_guard<std::mutex> plock(p->mutex_);
    // A refused write leaves no trace: it is not recorded, the block is not called and no event
    // follows.
    if (!p->connected_ || p->refuseWrites_ || !p->findChr(service, ch)) return false;
    // Recorded at once on the caller's thread, so `writes()` may show a write before `onWrite` has
    // run. The characteristic's value is not changed, and a later read still gives the earlier
    // one.
    p->writes_.push_back({ch, value, withResponse});
    onWrite = p->onWrite_;
  }
  // The device takes the bytes on the radio's thread, in order with everything else.
  queue_->addOperation([onWrite, ch, value, withResponse] {
    (void)onWrite.call({"SimulatedPeripheral", "onWrite"}, ch, value, withResponse);
  });
  // Queued after the block above, so the device has taken the bytes before the listeners hear that
  // they were written.
  if (withResponse)
    emit("radioValueWritten", [id, service, ch](RadioListener& l) { l.radioValueWritten(id, service, ch, std::nullopt); });
  return true;
}

}  // namespace bluetooth
