/*
 * Clients' requests go out to a pluggable radio, and the radio's reports come back through a
 * listener that moves them onto the central's serial queue, where handlers update the peripheral,
 * service and characteristic objects and then notify a delegate. A request that throws in the
 * radio is, where a failure event exists, fed into that same listener, so a client sees it arrive
 * like a real report. The central owns peripherals, which own services, which own characteristics;
 * links back up are weak. Mutexes nest in that downward order, and none is held while a delegate
 * is called.
 */
#include "platform/bluetooth/Central.h"

#include <algorithm>

#include "platform/foundation/OperationQueue.h"

namespace bluetooth {

// ---- Radio ------------------------------------------------------------------------------------

void Radio::addListener(std::weak_ptr<RadioListener> listener) { listeners_.add(std::move(listener)); }

// ---- Characteristic, service, peripheral ---------------------------------------------------------

Bytes Characteristic::value() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Hands out a copy made under the lock, since handleValue may replace the bytes on the queue
  // while another thread reads them.
  return value_;
}

std::vector<std::shared_ptr<Characteristic>> Service::characteristics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copied list lets callers iterate without the lock while handleCharacteristics appends to
  // the original.
  return characteristics_;
}

std::shared_ptr<Characteristic> Service::characteristic(const Uuid& uuid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& c : characteristics_)
    if (c->UUID() == uuid) return c;
  return nullptr;
}

Peripheral::Peripheral(std::weak_ptr<CentralManager> central, Uuid identifier, std::string name)
    : central_(std::move(central)), identifier_(identifier), name_(std::move(name)) {}

std::string Peripheral::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

std::optional<std::vector<std::shared_ptr<Service>>> Peripheral::services() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty list and nullopt differ: a discovery that succeeded but found nothing stores an empty
  // list, while nullopt means that no discovery has succeeded yet.
  return services_;
}

void Peripheral::setDelegate(std::weak_ptr<PeripheralDelegate> delegate) { delegate_.set(std::move(delegate)); }

std::shared_ptr<PeripheralDelegate> Peripheral::delegate() const { return delegate_.forCaller(); }

// ---- Central ---------------------------------------------------------------------------------------

// Takes the radio's events (on the radio's thread) over to the central's queue.
class CentralManager::Listener final : public RadioListener {
 public:
  explicit Listener(std::weak_ptr<CentralManager> central) : central_(std::move(central)) {}
  template <class F>
  void post(F f) {
    // An event that comes after the central has gone is dropped here.
    if (auto c = central_.lock()) {
      // The queued block holds the central weakly. A strong pointer would form a cycle while the
      // block waits, as the central owns the queue and the queue owns the block. The second lock
      // covers a central that goes away between queueing and running.
      std::weak_ptr<CentralManager> weak = c;
      c->onQueue([weak, f = std::move(f)] {
        if (auto c2 = weak.lock()) f(*c2);
      });
    }
  }
  void radioStateChanged(CentralState s) override {
    // Here and in the overrides below, the arguments are captured by value, because the block runs
    // later, when the references the radio passed may no longer be valid.
    post([s](CentralManager& c) { c.handleState(s); });
  }
  void radioDiscovered(const Advertisement& ad) override {
    post([ad](CentralManager& c) { c.handleDiscovered(ad); });
  }
  void radioConnected(const Uuid& id) override {
    post([id](CentralManager& c) { c.handleConnected(id); });
  }
  void radioConnectFailed(const Uuid& id, const Error& e) override {
    post([id, e](CentralManager& c) { c.handleConnectFailed(id, e); });
  }
  void radioDisconnected(const Uuid& id, const std::optional<Error>& e) override {
    post([id, e](CentralManager& c) { c.handleDisconnected(id, e); });
  }
  void radioServicesDiscovered(const Uuid& id, const std::vector<Uuid>& s, const std::optional<Error>& e) override {
    post([id, s, e](CentralManager& c) { c.handleServices(id, s, e); });
  }
  void radioCharacteristicsDiscovered(const Uuid& id, const Uuid& s, const std::vector<Uuid>& ch,
                                      const std::optional<Error>& e) override {
    post([id, s, ch, e](CentralManager& c) { c.handleCharacteristics(id, s, ch, e); });
  }
  void radioNotifyStateChanged(const Uuid& id, const Uuid& s, const Uuid& ch, bool on,
                               const std::optional<Error>& e) override {
    post([id, s, ch, on, e](CentralManager& c) { c.handleNotifyState(id, s, ch, on, e); });
  }
  void radioValueUpdated(const Uuid& id, const Uuid& s, const Uuid& ch, const Bytes& v,
                         const std::optional<Error>& e) override {
    post([id, s, ch, v, e](CentralManager& c) { c.handleValue(id, s, ch, v, e); });
  }
  void radioValueWritten(const Uuid& id, const Uuid& s, const Uuid& ch, const std::optional<Error>& e) override {
    post([id, s, ch, e](CentralManager& c) { c.handleWritten(id, s, ch, e); });
  }

 private:
  // Weak because the central owns this listener through listener_; a strong pointer back would
  // keep both alive for good.
  std::weak_ptr<CentralManager> central_;
};

namespace {
// What a radio call that threw ends as: the radio's own failure of that call.
Error radioThrew() { return Error(kBluetoothErrorDomain, 0, "The radio failed the request."); }
}  // namespace

template <class F>
foundation::CallOutcome Peripheral::callRadio(std::string_view name, F&& body) const {
  // A peripheral can outlive its central when a client holds on to it. The strong pointer taken
  // here keeps the central, and so its radio slot, alive for the length of the call.
  const auto central = central_.lock();
  if (!central) return foundation::CallOutcome::kAbsent;
  return central->radio_.call(name, std::forward<F>(body));
}

void Peripheral::discoverServices(const std::vector<Uuid>& uuids) {
  const auto held = foundation::CallerHold::of(this);
  // Only a throw is reported from here, as a failed discovery with an empty list. It passes
  // through the listener to handleServices, which keeps the earlier services and hands the error
  // to the delegate on the queue rather than on the caller's thread. If the central has gone, the
  // call does nothing.
  if (callRadio("discoverServices", [&](Radio& r) { r.discoverServices(identifier_, uuids); }) ==
      foundation::CallOutcome::kThrew)
    if (auto c = central_.lock()) c->listener_->radioServicesDiscovered(identifier_, {}, radioThrew());
}

void Peripheral::discoverCharacteristics(const std::vector<Uuid>& uuids, const std::shared_ptr<Service>& service) {
  const auto held = foundation::CallerHold::of(this);
  // A null service ends the request with no delegate call.
  if (!service) return;
  const Uuid s = service->UUID();
  if (callRadio("discoverCharacteristics", [&](Radio& r) { r.discoverCharacteristics(identifier_, s, uuids); }) ==
      foundation::CallOutcome::kThrew)
    if (auto c = central_.lock()) c->listener_->radioCharacteristicsDiscovered(identifier_, s, {}, radioThrew());
}

namespace {
// The service UUID of `c` when it belongs to `p`.
std::optional<Uuid> serviceOf(const Peripheral& p, const std::shared_ptr<Characteristic>& c) {
  // Yields nothing for a null characteristic, for one whose service object has gone (it is held
  // weakly, and a new discovery replaces the service list), and for one of another peripheral. The
  // comparison is by object, so a peripheral with the same identifier under a different central
  // does not match.
  if (!c) return std::nullopt;
  auto s = c->service();
  if (!s || s->peripheral().get() != &p) return std::nullopt;
  return s->UUID();
}
}  // namespace

void Peripheral::setNotifyValue(bool on, const std::shared_ptr<Characteristic>& characteristic) {
  const auto held = foundation::CallerHold::of(this);
  const auto s = serviceOf(*this, characteristic);
  if (!s) return;
  const Uuid ch = characteristic->UUID();
  // A failed change is reported as the opposite of what was asked: a failed subscribe (on = true)
  // arrives with false. Because an error comes with it, handleNotifyState leaves the stored flag
  // as it was and only passes the error on.
  if (callRadio("setNotify", [&](Radio& r) { r.setNotify(identifier_, *s, ch, on); }) == foundation::CallOutcome::kThrew)
    if (auto c = central_.lock()) c->listener_->radioNotifyStateChanged(identifier_, *s, ch, !on, radioThrew());
}

void Peripheral::readValue(const std::shared_ptr<Characteristic>& characteristic) {
  const auto held = foundation::CallerHold::of(this);
  const auto s = serviceOf(*this, characteristic);
  if (!s) return;
  const Uuid ch = characteristic->UUID();
  // The empty bytes are a placeholder: handleValue ignores the value when there is an error, so
  // the last good value stays readable.
  if (callRadio("readValue", [&](Radio& r) { r.readValue(identifier_, *s, ch); }) == foundation::CallOutcome::kThrew)
    if (auto c = central_.lock()) c->listener_->radioValueUpdated(identifier_, *s, ch, {}, radioThrew());
}

bool Peripheral::writeValue(const Bytes& value, const std::shared_ptr<Characteristic>& characteristic,
                            WriteType type) {
  const auto held = foundation::CallerHold::of(this);
  const auto s = serviceOf(*this, characteristic);
  // Unlike the other requests, a write that cannot go out is answered by the return value alone,
  // with no delegate call.
  if (!s || state() != PeripheralState::Connected) return false;
  bool queued = false;
  // A write the radio threw on was not queued.
  (void)callRadio("writeValue", [&](Radio& r) {
    // Assigned only once the radio has returned, so the result stays false when the central has
    // gone or the call throws.
    queued = r.writeValue(identifier_, *s, characteristic->UUID(), value, type == WriteType::WithResponse);
  });
  return queued;
}


std::shared_ptr<CentralManager> CentralManager::create(std::weak_ptr<CentralManagerDelegate> delegate,
                                                       std::string queueName, std::shared_ptr<Radio> radio) {
  // The constructor is private, which rules out make_shared. The rest of the setup is left to
  // start(), because the listener needs a weak pointer to a central that a shared_ptr already
  // owns.
  std::shared_ptr<CentralManager> c(new CentralManager(std::move(delegate), std::move(queueName)));
  c->radio_.keep(radio ? std::move(radio) : defaultRadio());
  return start(std::move(c));
}

std::shared_ptr<CentralManager> CentralManager::create(std::weak_ptr<CentralManagerDelegate> delegate,
                                                       std::string queueName, const foundation::CallerSlot<Radio>& radio) {
  std::shared_ptr<CentralManager> c(new CentralManager(std::move(delegate), std::move(queueName)));
  c->radio_.keepFrom(radio);
  // Falls back to the default radio when the other holder's slot had none to share.
  if (!c->radio_.present()) c->radio_.keep(defaultRadio());
  return start(std::move(c));
}

std::shared_ptr<CentralManager> CentralManager::start(std::shared_ptr<CentralManager> c) {
  // Must be set before the radio call below, which registers it. The radio is given only a weak
  // pointer, so this member is what keeps the listener alive.
  c->listener_ = std::make_shared<Listener>(c);
  // The first state report, as the platform makes one when a central is created (Unknown from
  // a radio that threw).
  const CentralState s = c->radio_
                             .ask<CentralState>("state",
                                                [&](Radio& r) {
                                                  // Registered before the state is read, so a change
                                                  // that comes right after the read still reaches the
                                                  // central.
                                                  r.addListener(c->listener_);
                                                  return r.state();
                                                })
                             .valueOr(CentralState::Unknown);
  // Queued rather than called directly, so that the first centralManagerDidUpdateState runs on the
  // central's queue like every later one.
  c->onQueue([weak = std::weak_ptr<CentralManager>(c), s] {
    if (auto self = weak.lock()) self->handleState(s);
  });
  return c;
}

CentralManager::CentralManager(std::weak_ptr<CentralManagerDelegate> delegate, std::string queueName)
    : queueName_(std::move(queueName)), queue_(std::make_unique<foundation::OperationQueue>(1)) {
  delegate_.set(std::move(delegate));
}

CentralManager::~CentralManager() {
  // The radio may be shared with other holders and outlive this central, so a scan still running
  // has to be ended here.
  if (scanning_.load()) radio_.notify("stopScan", [](Radio& r) { r.stopScan(); });
}

void CentralManager::onQueue(std::function<void()> block) { queue_->addOperation(std::move(block)); }

CentralState CentralManager::state() const { return state_.load(); }

void CentralManager::waitUntilIdle() { queue_->waitUntilAllOperationsAreFinished(); }

void CentralManager::scanForPeripherals(const std::vector<Uuid>& services, bool allowDuplicates) {
  const auto held = foundation::CallerHold::of(this);
  {
    // The filter, the seen list and the duplicates flag change under one lock, so handleDiscovered
    // cannot match an advertisement against a mix of the old scan and the new one. Clearing seen_
    // lets each new scan report peripherals that an earlier one already reported.
    std::lock_guard<std::mutex> lock(mutex_);
    scanServices_ = services;
    seen_.clear();
    allowDuplicates_ = allowDuplicates;
  }
  // Raised before the radio is asked: an advertisement can be handled on the queue before
  // startScan returns, and handleDiscovered drops whatever it finds while this is false.
  scanning_ = true;
  // A scan the radio threw on did not start.
  if (radio_.call("startScan", [&](Radio& r) { r.startScan(services); }) == foundation::CallOutcome::kThrew)
    scanning_ = false;
}

void CentralManager::stopScan() {
  const auto held = foundation::CallerHold::of(this);
  // Lowered first, so advertisements still waiting on the queue are dropped by handleDiscovered
  // even if the radio is slow to stop.
  scanning_ = false;
  radio_.notify("stopScan", [](Radio& r) { r.stopScan(); });
}

std::shared_ptr<Peripheral> CentralManager::existing(const Uuid& identifier) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Uses find because operator[] would insert an empty entry. The event handlers rely on the null
  // result to ignore reports about identifiers this central has no object for.
  auto it = peripherals_.find(identifier);
  return it == peripherals_.end() ? nullptr : it->second;
}

std::shared_ptr<Peripheral> CentralManager::peripheralFor(const Uuid& identifier, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looks up or inserts in one step under the lock, so two threads asking for the same new
  // identifier get the same object. The null entry that operator[] inserts is filled just below.
  auto& p = peripherals_[identifier];
  if (!p) {
    p = std::make_shared<Peripheral>(weak_from_this(), identifier, name);
  } else if (!name.empty()) {
    // Taken while mutex_ is held: the order is central first, then peripheral. Code that holds a
    // peripheral's mutex must not call anything that takes the central's. An empty name never gets
    // here, so a peripheral first seen as "Lamp" keeps that name when a later advertisement
    // carries none.
    std::lock_guard<std::mutex> plock(p->mutex_);
    p->name_ = name;
  }
  return p;
}

std::vector<std::shared_ptr<Peripheral>> CentralManager::retrievePeripherals(const std::vector<Uuid>& identifiers) {
  const auto held = foundation::CallerHold::of(this);
  std::vector<std::shared_ptr<Peripheral>> found;
  for (const auto& id : identifiers) {
    // The radio is asked only about identifiers without an object yet. Results follow the order of
    // the request and may be fewer: for A, B and C with B unknown, the list is A, C.
    if (auto p = existing(id)) {
      found.push_back(p);
    } else if (const auto ad = radio_.ask<std::optional<Advertisement>>(
                   "knownPeripheral", [&](Radio& r) { return r.knownPeripheral(id); });
               ad.answered() && *ad.value()) {
      // Two checks have passed by now: the radio answered without throwing, and its answer held an
      // advertisement. The new peripheral starts out Disconnected.
      found.push_back(peripheralFor(id, (*ad.value())->name));
    }
  }
  return found;
}

void CentralManager::connectPeripheral(const std::shared_ptr<Peripheral>& peripheral) {
  const auto held = foundation::CallerHold::of(this);
  if (!peripheral) return;
  auto own = peripheralFor(peripheral->identifier(), {});
  if (own != peripheral) return;  // a peripheral of another central
  // The link is already up, so the radio is not asked again; the client still gets its
  // didConnectPeripheral, on the queue and after this call's checks.
  if (peripheral->state() == PeripheralState::Connected) {
    onQueue([weak = weak_from_this(), id = peripheral->identifier()] {
      if (auto self = weak.lock()) self->handleConnected(id);
    });
    return;
  }
  // Set before the radio is called. The connected report may be handled before connect returns,
  // and a later store would put Connecting over Connected.
  peripheral->state_ = PeripheralState::Connecting;
  const Uuid id = peripheral->identifier();
  // A connect the radio threw on failed: the peripheral does not stay connecting.
  if (radio_.call("connect", [&](Radio& r) { r.connect(id); }) == foundation::CallOutcome::kThrew)
    listener_->radioConnectFailed(id, radioThrew());
}

void CentralManager::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) {
  const auto held = foundation::CallerHold::of(this);
  // Compared by object, so null, unknown and foreign peripherals are all ignored.
  if (!peripheral || existing(peripheral->identifier()) != peripheral) return;
  if (peripheral->state() == PeripheralState::Disconnected) return;
  // handleDisconnected lets Disconnecting through as the end of a link, whereas it ignores reports
  // that find Connecting or Disconnected.
  if (peripheral->state() == PeripheralState::Connected) peripheral->state_ = PeripheralState::Disconnecting;
  const Uuid id = peripheral->identifier();
  // A cancel the radio threw on ends the link on the central's side: it does not stay
  // disconnecting.
  if (radio_.call("cancelConnection", [&](Radio& r) { r.cancelConnection(id); }) == foundation::CallOutcome::kThrew)
    listener_->radioDisconnected(id, radioThrew());
}

// ---- Events, on the queue ---------------------------------------------------------------------------

void CentralManager::handleState(CentralState s) {
  state_ = s;
  if (s != CentralState::PoweredOn) {
    // Links do not survive the radio going away.
    std::vector<std::shared_ptr<Peripheral>> all;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copies the pointers so that mutex_ is free again before the states are changed and the
      // delegate is called; a delegate may well call back into methods that lock it.
      for (auto& [id, p] : peripherals_) all.push_back(p);
    }
    // Links that end this way bring no didDisconnectPeripheral from here: the delegate hears only
    // of the state change, and a late disconnect report for such a peripheral finds Disconnected
    // and is dropped.
    for (auto& p : all) p->state_ = PeripheralState::Disconnected;
  }
  delegate_.notify("centralManagerDidUpdateState", [&](CentralManagerDelegate& d) { d.centralManagerDidUpdateState(*this); });
}

void CentralManager::handleDiscovered(const Advertisement& ad) {
  // Advertisements queued before stopScan can still arrive afterwards; they end here.
  if (!scanning_.load()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An advertisement without a service list was filtered by the radio already.
    if (!scanServices_.empty() && !ad.services.empty()) {
      bool match = false;
      // One shared service is enough. With a filter of {180A}, an advertisement listing 180F and
      // 180A passes, while one listing only 180F is dropped.
      for (const auto& s : ad.services)
        if (std::find(scanServices_.begin(), scanServices_.end(), s) != scanServices_.end()) match = true;
      if (!match) return;
    }
    if (!allowDuplicates_) {
      // With duplicates off, advertisements from A, B, A reach the delegate as A, B. The service
      // filter runs first, so an advertisement it rejects does not mark its peripheral as seen.
      if (std::find(seen_.begin(), seen_.end(), ad.identifier) != seen_.end()) return;
      seen_.push_back(ad.identifier);
    }
  }
  // Outside the locked block on purpose: peripheralFor takes mutex_ itself, and a std::mutex
  // locked twice by one thread is undefined behaviour, in practice a deadlock.
  auto p = peripheralFor(ad.identifier, ad.name);
  delegate_.notify("didDiscoverPeripheral", [&](CentralManagerDelegate& d) { d.didDiscoverPeripheral(*this, p, ad); });
}

void CentralManager::handleConnected(const Uuid& id) {
  auto p = existing(id);
  if (!p) return;
  // Also reached from connectPeripheral when the link is already up, where this store changes
  // nothing and only the delegate call matters.
  p->state_ = PeripheralState::Connected;
  delegate_.notify("didConnectPeripheral", [&](CentralManagerDelegate& d) { d.didConnectPeripheral(*this, p); });
}

void CentralManager::handleConnectFailed(const Uuid& id, const Error& error) {
  auto p = existing(id);
  if (!p) return;
  // Stored before the delegate runs, so a delegate that retries with connectPeripheral inside the
  // callback has its Connecting kept; storing afterwards would wipe it out.
  p->state_ = PeripheralState::Disconnected;
  delegate_.notify("didFailToConnectPeripheral", [&](CentralManagerDelegate& d) { d.didFailToConnectPeripheral(*this, p, error); });
}

void CentralManager::handleDisconnected(const Uuid& id, const std::optional<Error>& error) {
  auto p = existing(id);
  if (!p) return;
  // A radio reports the end of a link that was up, in order with its other reports, so a
  // report that finds a connect asked after it (Connecting: the link that connect makes has
  // not been reported up yet) is the end of an earlier link, cancelled or lost before that
  // connect. It neither ends the connect under way nor reaches the delegate, which would take
  // it for the new link's end. (Compared and set at once: a connect asked meanwhile wins.)
  auto state = p->state_.load();
  do {
    if (state == PeripheralState::Disconnected || state == PeripheralState::Connecting) return;
  } while (!p->state_.compare_exchange_weak(state, PeripheralState::Disconnected));
  {
    // A new link discovers its services again.
    std::lock_guard<std::mutex> lock(p->mutex_);
    // Only the notify flags are reset; the service objects and last values remain readable until
    // the next successful discovery replaces the list. characteristics() locks each service inside
    // the peripheral's lock, which keeps to the downward order.
    if (p->services_)
      for (const auto& s : *p->services_)
        for (const auto& c : s->characteristics()) c->notifying_ = false;
  }
  delegate_.notify("didDisconnectPeripheral", [&](CentralManagerDelegate& d) { d.didDisconnectPeripheral(*this, p, error); });
}

void CentralManager::handleServices(const Uuid& id, const std::vector<Uuid>& services,
                                    const std::optional<Error>& error) {
  auto p = existing(id);
  if (!p) return;
  if (!error) {
    std::vector<std::shared_ptr<Service>> list;
    for (const auto& u : services) list.push_back(std::make_shared<Service>(u, p));
    // A successful discovery replaces the whole list with new objects that have no characteristics
    // yet, so clients must discover those again. The lock ends with this block because the
    // delegate is likely to call services(), which takes the same mutex.
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->services_ = std::move(list);
  }
  p->delegate_.notify("didDiscoverServices", [&](PeripheralDelegate& d) { d.didDiscoverServices(*p, error); });
}

void CentralManager::handleCharacteristics(const Uuid& id, const Uuid& service, const std::vector<Uuid>& chars,
                                           const std::optional<Error>& error) {
  auto p = existing(id);
  if (!p) return;
  std::shared_ptr<Service> s;
  // Works on a copy of the list, so the peripheral's mutex is not held during the search. Before
  // any successful discovery the list is empty, and the report is dropped without a delegate call,
  // error or not.
  for (const auto& candidate : p->services().value_or(std::vector<std::shared_ptr<Service>>{}))
    if (candidate->UUID() == service) s = candidate;
  if (!s) return;
  if (!error) {
    std::lock_guard<std::mutex> lock(s->mutex_);
    for (const auto& u : chars) {
      bool known = false;
      // Reads the vector directly because s->mutex_ is already held and characteristic() would
      // lock it again. Results are merged: if A is known and the radio reports A and B, only B is
      // added, and A keeps its object, value and notify flag.
      for (const auto& c : s->characteristics_) known = known || c->UUID() == u;
      if (!known) s->characteristics_.push_back(std::make_shared<Characteristic>(u, s));
    }
  }
  p->delegate_.notify("didDiscoverCharacteristicsForService", [&](PeripheralDelegate& d) { d.didDiscoverCharacteristicsForService(*p, *s, error); });
}

std::shared_ptr<Characteristic> CentralManager::find(const std::shared_ptr<Peripheral>& p, const Uuid& service,
                                                     const Uuid& ch) const {
  // Accepts null so that handlers can pass on the result of existing() unchecked. A non-null
  // result therefore also proves that p is non-null, which the handlers rely on when they use p
  // afterwards.
  if (!p) return nullptr;
  for (const auto& s : p->services().value_or(std::vector<std::shared_ptr<Service>>{}))
    if (s->UUID() == service)
      if (auto c = s->characteristic(ch)) return c;
  return nullptr;
}

void CentralManager::handleNotifyState(const Uuid& id, const Uuid& service, const Uuid& ch, bool on,
                                       const std::optional<Error>& error) {
  auto p = existing(id);
  auto c = find(p, service, ch);
  if (!c) return;
  // The flag follows the radio's confirmation, not the request, so isNotifying() stays unchanged
  // between setNotifyValue and this report.
  if (!error) c->notifying_ = on;
  p->delegate_.notify("didUpdateNotificationStateForCharacteristic", [&](PeripheralDelegate& d) { d.didUpdateNotificationStateForCharacteristic(*p, *c, error); });
}

void CentralManager::handleValue(const Uuid& id, const Uuid& service, const Uuid& ch, const Bytes& value,
                                 const std::optional<Error>& error) {
  auto p = existing(id);
  auto c = find(p, service, ch);
  if (!c) return;
  if (!error) {
    // Reads and notifications both store their bytes here. The lock is released before the
    // delegate is called, since its usual next step is value(), which takes the same mutex.
    std::lock_guard<std::mutex> lock(c->mutex_);
    c->value_ = value;
  }
  p->delegate_.notify("didUpdateValueForCharacteristic", [&](PeripheralDelegate& d) { d.didUpdateValueForCharacteristic(*p, *c, error); });
}

void CentralManager::handleWritten(const Uuid& id, const Uuid& service, const Uuid& ch,
                                   const std::optional<Error>& error) {
  auto p = existing(id);
  auto c = find(p, service, ch);
  if (!c) return;
  // A write leaves the stored value alone: value() holds what was last read or notified, not what
  // was written.
  p->delegate_.notify("didWriteValueForCharacteristic", [&](PeripheralDelegate& d) { d.didWriteValueForCharacteristic(*p, *c, error); });
}

}  // namespace bluetooth
