/*
 * Talks to the BlueZ daemon over D-Bus and turns its objects, replies and signals into listener
 * events. The radio's commands post jobs, and its one thread takes turns: each turn runs at most
 * one job and then handles the signals that have arrived. The device table is filled by the
 * constructor before the thread starts and is used on that thread afterwards, so it has no lock;
 * the mutex guards the job queue, the running count and the stop flag. Results reach callers
 * through `tellListeners`. A process-wide default radio is made on first demand.
 */
#include "platform/bluetooth/BlueZRadio.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/bluetooth/BlueZReplies.h"

namespace bluetooth {

namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kAdapterIface = "org.bluez.Adapter1";
constexpr const char* kDeviceIface = "org.bluez.Device1";
constexpr const char* kServiceIface = "org.bluez.GattService1";
constexpr const char* kCharIface = "org.bluez.GattCharacteristic1";
constexpr const char* kObjectManagerIface = "org.freedesktop.DBus.ObjectManager";
// Bounds a single D-Bus call, 25 seconds. A job that makes several calls can hold the radio's
// thread longer: the three of `startScan` can take up to 75 seconds.
constexpr int kCallTimeoutMs = 25000;

using bluez::Interfaces;
using bluez::Props;
using bluez::Value;

// Adds one entry to an open `a{sv}` dictionary. Containers must be closed in the reverse order of
// opening, the variant before its entry.
void appendVariantString(DBusMessageIter* dict, const char* key, const char* value) {
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The D-Bus side of the radio and what it knows of the devices. Its methods block on D-Bus calls
// and tell listeners directly, so after construction they belong in jobs or signal handling, not
// on a caller's thread.
struct BlueZRadio::Impl {
  struct Device {
    std::string path;
    std::string address;
    std::string name;
    std::vector<Uuid> uuids;
    bool connected = false;
    bool servicesResolved = false;
    // Set when services were asked for before BlueZ had resolved them; `handle` answers the
    // request later through `reportServices`.
    bool servicesWanted = false;
  };

  // Points back at the owner and is set first in its constructor, since `setState` goes through
  // it.
  BlueZRadio* radio = nullptr;
  DBusConnection* conn = nullptr;
  std::string adapter;  // object path
  // A map keeps references to a device valid while others are added; only erasing that device ends
  // them.
  std::map<std::string, Device> devices;  // by path
  bool scanning = false;
  std::vector<Uuid> scanServices;
  // Cleared by `startScan`, so a device is reported once in each scan, however often its
  // properties change.
  std::set<std::string> reported;  // paths reported by the running scan

  ~Impl() {
    // A private connection must be closed by its owner before the last reference is dropped; an
    // unref alone is not enough.
    if (conn) {
      dbus_connection_close(conn);
      dbus_connection_unref(conn);
    }
  }

  bool open(const std::string& bus) {
    static std::once_flag threads;
    // libdbus needs its locks set up before connections are used from several threads; once for
    // the process is enough.
    std::call_once(threads, [] { dbus_threads_init_default(); });
    DBusError err;
    dbus_error_init(&err);
    if (bus.empty()) {
      conn = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    } else {
      conn = dbus_connection_open_private(bus.c_str(), &err);
      // `dbus_bus_get_private` registers with the bus by itself, but a connection opened by
      // address has no name on the bus until this call.
      if (conn && !dbus_bus_register(conn, &err)) {
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
        conn = nullptr;
      }
    }
    dbus_error_free(&err);
    if (!conn) return false;
    // By default libdbus ends the whole process when a connection made by `dbus_bus_get_private`
    // drops.
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    // With no error argument the match is sent without waiting for the bus to answer.
    dbus_bus_add_match(conn, "type='signal',sender='org.bluez'", nullptr);
    return true;
  }

  // A method call; the reply (to unref) or nullptr with `error` set.
  DBusMessage* call(DBusMessage* msg, std::optional<Error>* error = nullptr) {
    DBusError err;
    dbus_error_init(&err);
    // Takes over `msg` and releases it whether or not the call succeeds. Signals that arrive
    // during the wait stay queued in the connection, and `turn` handles them afterwards.
    DBusMessage* reply = conn ? dbus_connection_send_with_reply_and_block(conn, msg, kCallTimeoutMs, &err) : nullptr;
    dbus_message_unref(msg);
    // Without a connection no call was made and `err.message` is null, hence the fallback text.
    if (!reply && error)
      *error = Error(kBluetoothErrorDomain, -1,
                     err.message ? err.message : std::string("Bluetooth is not available."));
    dbus_error_free(&err);
    return reply;
  }

  DBusMessage* method(const std::string& path, const char* iface, const char* name) {
    return dbus_message_new_method_call(kBluez, path.c_str(), iface, name);
  }

  // For methods whose reply carries nothing of use. An error reply counts as failure, because
  // libdbus then returns no message.
  bool simple(const std::string& path, const char* iface, const char* name, std::optional<Error>* error = nullptr) {
    DBusMessage* reply = call(method(path, iface, name), error);
    if (reply) dbus_message_unref(reply);
    return reply != nullptr;
  }

  // Every object BlueZ has: path -> interfaces.
  std::map<std::string, Interfaces> managedObjects() {
    std::map<std::string, Interfaces> out;
    DBusMessage* reply =
        call(dbus_message_new_method_call(kBluez, "/", kObjectManagerIface, "GetManagedObjects"));
    if (!reply) return out;
    out = bluez::readManagedObjects(reply);
    dbus_message_unref(reply);
    return out;
  }

  // Reads the whole object tree again, choosing the adapter and merging device properties. Devices
  // missing from the tree are not dropped here; that is left to the InterfacesRemoved signal.
  void refresh() {
    auto objects = managedObjects();
    bool powered = false;
    adapter.clear();
    for (auto& [path, ifaces] : objects) {
      // The map is ordered by path, so with hci0 and hci1 present the first one, hci0, is used.
      if (auto a = ifaces.find(kAdapterIface); a != ifaces.end() && adapter.empty()) {
        adapter = path;
        powered = a->second.count("Powered") ? a->second["Powered"].b : false;
      }
      if (auto d = ifaces.find(kDeviceIface); d != ifaces.end()) updateDevice(path, d->second);
    }
    setState(adapter.empty() ? CentralState::Unsupported : powered ? CentralState::PoweredOn : CentralState::PoweredOff);
  }

  void setState(CentralState s) {
    // The exchange gives the earlier state, so listeners hear of changes only and a repeated
    // refresh stays silent.
    if (radio->state_.exchange(s) == s) return;
    radio->tellListeners("radioStateChanged", [&](RadioListener& l) { l.radioStateChanged(s); });
  }

  // Merges a set of properties that may be partial: a key that is absent leaves the earlier value
  // alone. A path not seen before gets a new entry.
  Device& updateDevice(const std::string& path, const Props& p) {
    Device& d = devices[path];
    d.path = path;
    if (auto it = p.find("Address"); it != p.end()) d.address = it->second.text;
    // The alias only fills an empty name, while `Name` replaces it. A device with alias "Desk" and
    // name "P1" ends up as "P1", and a later alias changes nothing.
    if (auto it = p.find("Alias"); it != p.end() && d.name.empty()) d.name = it->second.text;
    if (auto it = p.find("Name"); it != p.end()) d.name = it->second.text;
    if (auto it = p.find("UUIDs"); it != p.end()) {
      // The property carries the full list, so the old one is replaced; entries that do not parse
      // are left out.
      d.uuids.clear();
      for (const auto& t : it->second.texts)
        if (auto u = Uuid::parse(t)) d.uuids.push_back(*u);
    }
    if (auto it = p.find("Connected"); it != p.end()) d.connected = it->second.b;
    if (auto it = p.find("ServicesResolved"); it != p.end()) d.servicesResolved = it->second.b;
    return d;
  }

  // Finds a device by the identifier derived from its address. The pointer goes into the table and
  // ends when the device is erased; an unknown identifier gives null.
  Device* device(const Uuid& id) {
    for (auto& [path, d] : devices)
      if (!d.address.empty() && identifierForAddress(d.address) == id) return &d;
    return nullptr;
  }

  void maybeReport(const Device& d) {
    if (!scanning || d.address.empty() || reported.count(d.path)) return;
    // A device that lists no services yet is let through, since nothing shows that it fails the
    // filter. Otherwise one service in common is enough.
    bool match = scanServices.empty() || d.uuids.empty();
    for (const auto& u : d.uuids)
      match = match || std::find(scanServices.begin(), scanServices.end(), u) != scanServices.end();
    // A device that fails is not marked as reported, so it can still appear when a later change
    // brings a matching UUID.
    if (!match) return;
    reported.insert(d.path);
    Advertisement ad{identifierForAddress(d.address), d.name, d.uuids, -60};
    radio->tellListeners("radioDiscovered", [&](RadioListener& l) { l.radioDiscovered(ad); });
  }

  // ---- GATT objects below a device ----
  std::vector<std::pair<std::string, Uuid>> services(const std::string& devicePath) {
    std::vector<std::pair<std::string, Uuid>> out;
    // Asks BlueZ for its whole object tree on each call, so the answer is current but costs a
    // blocking round trip.
    for (auto& [path, ifaces] : managedObjects()) {
      auto s = ifaces.find(kServiceIface);
      if (s == ifaces.end() || s->second["Device"].text != devicePath) continue;
      if (auto u = Uuid::parse(s->second["UUID"].text)) out.emplace_back(path, *u);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::pair<std::string, Uuid>> characteristics(const std::string& servicePath) {
    std::vector<std::pair<std::string, Uuid>> out;
    for (auto& [path, ifaces] : managedObjects()) {
      auto c = ifaces.find(kCharIface);
      if (c == ifaces.end() || c->second["Service"].text != servicePath) continue;
      if (auto u = Uuid::parse(c->second["UUID"].text)) out.emplace_back(path, *u);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // If two services share a UUID, the one with the lower path wins. An empty string means not
  // found.
  std::string servicePath(const Device& d, const Uuid& service) {
    for (auto& [path, u] : services(d.path))
      if (u == service) return path;
    return {};
  }

  // Goes from device to service to characteristic with one tree request for each step, the second
  // only if the service exists. Callers treat an empty path as a failure.
  std::string charPath(const Device& d, const Uuid& service, const Uuid& ch) {
    const std::string s = servicePath(d, service);
    if (s.empty()) return {};
    for (auto& [path, u] : characteristics(s))
      if (u == ch) return path;
    return {};
  }

  // The device, service and characteristic of a characteristic path.
  bool locate(const std::string& chPath, Uuid* id, Uuid* service, Uuid* ch) {
    for (auto& [path, d] : devices) {
      // The added slash keeps a path from matching a longer sibling: "/d/service1/" is no prefix
      // of "/d/service10/char2". The outputs are written only when the full path is found.
      if (chPath.rfind(path + "/", 0) != 0 || d.address.empty()) continue;
      for (auto& [sPath, sUuid] : services(path))
        if (chPath.rfind(sPath + "/", 0) == 0)
          for (auto& [cPath, cUuid] : characteristics(sPath))
            if (cPath == chPath) {
              *id = identifierForAddress(d.address);
              *service = sUuid;
              *ch = cUuid;
              return true;
            }
    }
    return false;
  }

  void reportServices(Device& d) {
    // Cleared before the listeners are told, so one request gets one answer and a new request made
    // meanwhile is not lost.
    d.servicesWanted = false;
    std::vector<Uuid> list;
    for (auto& [path, u] : services(d.path)) list.push_back(u);
    const Uuid id = identifierForAddress(d.address);
    radio->tellListeners("radioServicesDiscovered", [&](RadioListener& l) { l.radioServicesDiscovered(id, list, std::nullopt); });
  }

  // ---- Signals ----
  void handle(DBusMessage* msg) {
    auto signal = bluez::readSignal(msg);
    if (!signal) return;
    const std::string& path = signal->path;
    if (signal->kind == bluez::Signal::Kind::InterfacesAdded) {
      const std::string& obj = signal->object;
      const Interfaces& ifaces = signal->added;
      // A first adapter brings a full refresh; a further one is ignored while another is in use.
      if (ifaces.count(kAdapterIface) && adapter.empty()) refresh();
      if (auto d = ifaces.find(kDeviceIface); d != ifaces.end()) maybeReport(updateDevice(obj, d->second));
      return;
    }
    if (signal->kind == bluez::Signal::Kind::InterfacesRemoved) {
      const std::string& obj = signal->object;
      // Losing the adapter in use makes the refresh pick another or report Unsupported.
      if (adapter == obj) refresh();
      if (auto d = devices.find(obj); d != devices.end()) {
        // Listeners are told while the entry still exists, because `lost` reads its address.
        if (d->second.connected) lost(d->second);
        devices.erase(d);
      }
      return;
    }
    const std::string& changedIface = signal->changedIface;
    const Props& changed = signal->changed;
    // Changes of adapters other than the chosen one do not touch the radio's state.
    if (changedIface == kAdapterIface && path == adapter) {
      if (auto p = changed.find("Powered"); p != changed.end())
        setState(p->second.b ? CentralState::PoweredOn : CentralState::PoweredOff);
    } else if (changedIface == kDeviceIface) {
      // Read before the update overwrites it. The comparison below silences a signal for a change
      // that `connect` or `cancelConnection` has already recorded and told.
      const bool wasConnected = devices[path].connected;
      Device& d = updateDevice(path, changed);
      if (changed.count("Connected") && d.connected != wasConnected && !d.address.empty()) {
        const Uuid id = identifierForAddress(d.address);
        if (d.connected) {
          radio->tellListeners("radioConnected", [&](RadioListener& l) { l.radioConnected(id); });
        } else {
          // Services must be resolved again on the next link, so a later discovery waits instead
          // of using the old answer.
          d.servicesResolved = false;
          radio->tellListeners("radioDisconnected", [&](RadioListener& l) { l.radioDisconnected(id, std::nullopt); });
        }
      }
      // Runs after the merge above, so the signal that brings `ServicesResolved` also answers a
      // waiting request.
      if (d.servicesResolved && d.servicesWanted) reportServices(d);
      maybeReport(d);
    } else if (changedIface == kCharIface) {
      // This is how notified values arrive. The signal names only an object path, so `locate` has
      // to find the three identifiers first.
      if (auto v = changed.find("Value"); v != changed.end()) {
        Uuid id, service, ch;
        if (locate(path, &id, &service, &ch))
          radio->tellListeners("radioValueUpdated", [&](RadioListener& l) { l.radioValueUpdated(id, service, ch, v->second.bytes, std::nullopt); });
      }
    }
  }

  // For a connected device whose object vanished. Listeners get an error here, unlike the plain
  // `Connected` change, which reports none.
  void lost(Device& d) {
    d.connected = false;
    d.servicesResolved = false;
    const Uuid id = identifierForAddress(d.address);
    radio->tellListeners("radioDisconnected", [&](RadioListener& l) { l.radioDisconnected(id, Error(kBluetoothErrorDomain, 6, "The connection has timed out unexpectedly.")); });
  }
};

std::shared_ptr<BlueZRadio> BlueZRadio::create(std::string busAddress) {
  // The thread starts here and not in the constructor, because a weak pointer can be taken only
  // once a shared one owns the radio. Being weak, it does not keep the radio alive.
  std::shared_ptr<BlueZRadio> radio(new BlueZRadio(std::move(busAddress)));
  radio->thread_.start("BlueZ radio", std::weak_ptr<BlueZRadio>(radio), &BlueZRadio::threadMain);
  return radio;
}

BlueZRadio::BlueZRadio(std::string busAddress) : busAddress_(std::move(busAddress)), impl_(std::make_unique<Impl>()) {
  impl_->radio = this;
  // The first state is known before the constructor returns, so a central made now reports it.
  if (impl_->open(busAddress_)) impl_->refresh();
  else state_ = CentralState::Unsupported;
}

BlueZRadio::~BlueZRadio() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so a thread between its check and its wait cannot miss the change.
    stop_ = true;
  }
  cv_.notify_all();
  // Released on its own thread (see `threadMain`): that thread touches nothing of the radio
  // from here on and ends by itself; it is not waited for there.
  thread_.join();
}

// The identifier is the address itself in the last twelve digits: "00:11:22:AA:BB:CC" gives
// 00000000-0000-0000-0000-001122AABBCC. The same address therefore gives the same identifier in
// every run. Anything without exactly twelve hexadecimal digits gives a default `Uuid`.
Uuid BlueZRadio::identifierForAddress(const std::string& address) {
  std::string hex;
  for (char c : address)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  if (hex.size() != 12) return Uuid();
  return Uuid::fromString("00000000-0000-0000-0000-" + hex);
}

// Jobs run on the radio's thread in the order posted. One condition variable serves both that
// thread and `waitIdle`, hence `notify_all`.
void BlueZRadio::post(std::function<void(Impl&)> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
}

bool BlueZRadio::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough, since a job leaves it before it runs; `running_` covers that
  // gap. Called from within a job this cannot succeed, as that job is itself still counted.
  return cv_.wait_for(lock, timeout, [this] { return jobs_.empty() && running_ == 0; });
}

void BlueZRadio::threadMain(std::weak_ptr<BlueZRadio>& weak) {
  // The radio is held for one turn at a time. A listener may let go of the radio's last
  // holder during a turn (a central whose last reference an event held goes with the
  // event): the radio then goes at the end of the turn, here, between two turns, and this
  // thread ends without touching it again.
  for (;;) {
    // Released at the end of each pass, which gives the radio a chance to go between turns.
    std::shared_ptr<BlueZRadio> self = weak.lock();
    if (!self || !self->turn()) return;
  }
}

bool BlueZRadio::turn() {
  std::function<void(Impl&)> job;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_) return false;
    if (!jobs_.empty()) {
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Counted under the same lock that removes the job, so `waitIdle` never sees the job in
      // neither place.
      ++running_;
    }
  }
  if (job) {
    // A job that throws must not end the thread or skip the lowering of `running_` below.
    try {
      job(*impl_);
    } catch (...) {
    }
  }
  if (impl_->conn) {
    // After a job the socket is only polled, so queued jobs follow without delay. An idle turn
    // waits up to 10 ms, which also limits how long this thread alone keeps a released radio
    // alive.
    dbus_connection_read_write(impl_->conn, job ? 0 : 10);
    while (DBusMessage* msg = dbus_connection_pop_message(impl_->conn)) {
      try {
        impl_->handle(msg);
      } catch (...) {
      }
      dbus_message_unref(msg);
    }
  } else if (!job) {
    // With no bus connection jobs still run, so commands can be answered; the thread sleeps here
    // for up to 50 ms instead of on the socket.
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_ || !jobs_.empty(); });
  }
  if (job) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lowered only after the signals were drained, so an idle radio has also handled what arrived
    // by the end of the last job.
    --running_;
  }
  cv_.notify_all();
  return true;
}

void BlueZRadio::startScan(const std::vector<Uuid>& services) {
  post([services](Impl& m) {
    if (m.adapter.empty()) return;
    m.scanning = true;
    m.scanServices = services;
    // A new scan starts afresh: devices reported by the earlier one are reported again.
    m.reported.clear();
    DBusMessage* msg = m.method(m.adapter, kAdapterIface, "SetDiscoveryFilter");
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(msg, &args);
    // The argument is one dictionary, with "UUIDs" holding an array of strings and "Transport" a
    // string.
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    {
      DBusMessageIter entry, variant, array;
      const char* key = "UUIDs";
      dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
      dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
      dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &array);
      for (const auto& u : services) {
        const std::string text = lower(u.string());
        const char* t = text.c_str();
        // libdbus takes the address of the pointer and copies the text, so `text` may go at the
        // end of each pass.
        dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &t);
      }
      dbus_message_iter_close_container(&variant, &array);
      dbus_message_iter_close_container(&entry, &variant);
      dbus_message_iter_close_container(&dict, &entry);
    }
    appendVariantString(&dict, "Transport", "le");
    dbus_message_iter_close_container(&args, &dict);
    m.simple(m.adapter, kAdapterIface, "StopDiscovery");  // a filter takes effect on a new discovery
    // The filter was built above but is sent only now, between stop and start. A failed stop or
    // filter does not prevent the start.
    if (DBusMessage* reply = m.call(msg)) dbus_message_unref(reply);
    m.simple(m.adapter, kAdapterIface, "StartDiscovery");
    // BlueZ announces an object only when it is added, so devices it already had are offered to
    // the scan from the table.
    for (auto& [path, d] : m.devices) m.maybeReport(d);
  });
}

void BlueZRadio::stopScan() {
  post([](Impl& m) {
    if (!m.scanning) return;
    // From here on `maybeReport` stays silent, even for signals that are already queued.
    m.scanning = false;
    if (!m.adapter.empty()) m.simple(m.adapter, kAdapterIface, "StopDiscovery");
  });
}

std::optional<Advertisement> BlueZRadio::knownPeripheral(const Uuid& identifier) {
  std::optional<Advertisement> found;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // The device table belongs to the radio's thread, so the lookup runs there as a job while the
  // caller waits, for at most 25 seconds. An unknown identifier gives nothing.
  post([&](Impl& impl) {
    if (Impl::Device* d = impl.device(identifier)) found = Advertisement{identifier, d->name, d->uuids, -60};
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  cv.wait_for(lock, std::chrono::milliseconds(kCallTimeoutMs), [&] { return done; });
  if (!done) return std::nullopt;
  return found;
}

void BlueZRadio::connect(const Uuid& peripheral) {
  post([this, peripheral](Impl& m) {
    Impl::Device* d = m.device(peripheral);
    if (!d) return;  // unknown: never answered, as out of range
    // An existing link is answered at once, without a call to BlueZ.
    if (d->connected) {
      tellListeners("radioConnected", [&](RadioListener& l) { l.radioConnected(peripheral); });
      return;
    }
    std::optional<Error> error;
    const std::string path = d->path;
    // Blocks the radio's thread, and so the jobs behind this one, until BlueZ answers or the call
    // times out. `error` is filled whenever this returns false.
    if (!m.simple(path, kDeviceIface, "Connect", &error)) {
      tellListeners("radioConnectFailed", [&](RadioListener& l) { l.radioConnectFailed(peripheral, *error); });
      return;
    }
    // The Connected property change reports the link; a BlueZ that sends none is covered here.
    if (auto it = m.devices.find(path); it != m.devices.end() && !it->second.connected) {
      // Marked before telling, so a `Connected` signal still in the queue is no change to `handle`
      // and the link is reported once.
      it->second.connected = true;
      tellListeners("radioConnected", [&](RadioListener& l) { l.radioConnected(peripheral); });
    }
  });
}

void BlueZRadio::cancelConnection(const Uuid& peripheral) {
  post([this, peripheral](Impl& m) {
    Impl::Device* d = m.device(peripheral);
    // With no link there is nothing to end, and no event is sent.
    if (!d || !d->connected) return;
    const std::string path = d->path;
    m.simple(path, kDeviceIface, "Disconnect");
    if (auto it = m.devices.find(path); it != m.devices.end() && it->second.connected) {
      // Recorded here, so the signal that follows is not reported a second time. No error is
      // passed, since the caller asked for this.
      it->second.connected = false;
      it->second.servicesResolved = false;
      tellListeners("radioDisconnected", [&](RadioListener& l) { l.radioDisconnected(peripheral, std::nullopt); });
    }
  });
}

// The filter is not used: listeners get every service of the device whose UUID parses.
void BlueZRadio::discoverServices(const Uuid& peripheral, const std::vector<Uuid>&) {
  post([this, peripheral](Impl& m) {
    Impl::Device* d = m.device(peripheral);
    if (!d || !d->connected) {
      tellListeners("radioServicesDiscovered", [&](RadioListener& l) { l.radioServicesDiscovered(peripheral, {}, Error(kBluetoothErrorDomain, 7, "The specified device has disconnected from us.")); });
      return;
    }
    // Answers now if BlueZ has resolved the services; otherwise only leaves the wish for `handle`
    // to meet.
    if (d->servicesResolved)
      m.reportServices(*d);
    else
      d->servicesWanted = true;  // reported when BlueZ has resolved them
  });
}

void BlueZRadio::discoverCharacteristics(const Uuid& peripheral, const Uuid& service, const std::vector<Uuid>& filter) {
  post([this, peripheral, service, filter](Impl& m) {
    Impl::Device* d = m.device(peripheral);
    std::vector<Uuid> found;
    // An unknown service gives an empty list and no error while the device is connected; an empty
    // filter lets every characteristic through.
    if (d)
      if (const std::string s = m.servicePath(*d, service); !s.empty())
        for (auto& [path, u] : m.characteristics(s))
          if (filter.empty() || std::find(filter.begin(), filter.end(), u) != filter.end()) found.push_back(u);
    std::optional<Error> error;
    if (!d || !d->connected) error = Error(kBluetoothErrorDomain, 7, "The specified device has disconnected from us.");
    tellListeners("radioCharacteristicsDiscovered", [&](RadioListener& l) { l.radioCharacteristicsDiscovered(peripheral, service, found, error); });
  });
}

void BlueZRadio::setNotify(const Uuid& peripheral, const Uuid& service, const Uuid& ch, bool on) {
  post([this, peripheral, service, ch, on](Impl& m) {
    Impl::Device* d = m.device(peripheral);
    const std::string path = d ? m.charPath(*d, service, ch) : std::string();
    std::optional<Error> error;
    // An unknown device, service or characteristic all end here with the same code 7.
    if (path.empty())
      error = Error(kBluetoothErrorDomain, 7, "The specified device has disconnected from us.");
    else
      m.simple(path, kCharIface, on ? "StartNotify" : "StopNotify", &error);
    // `on` is the state that was asked for, also when the call failed; `error` tells whether it
    // took effect.
    tellListeners("radioNotifyStateChanged", [&](RadioListener& l) { l.radioNotifyStateChanged(peripheral, service, ch, on, error); });
  });
}

void BlueZRadio::readValue(const Uuid& peripheral, const Uuid& service, const Uuid& ch) {
  post([this, peripheral, service, ch](Impl& m) {
    Impl::Device* d = m.device(peripheral);
    const std::string path = d ? m.charPath(*d, service, ch) : std::string();
    std::optional<Error> error;
    Bytes value;
    if (path.empty()) {
      error = Error(kBluetoothErrorDomain, 7, "The specified device has disconnected from us.");
    } else {
      DBusMessage* msg = m.method(path, kCharIface, "ReadValue");
      DBusMessageIter args, dict;
      dbus_message_iter_init_append(msg, &args);
      // `ReadValue` requires an options dictionary, so an empty one is sent.
      dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
      dbus_message_iter_close_container(&args, &dict);
      if (DBusMessage* reply = m.call(msg, &error)) {
        value = bluez::readByteArray(reply);
        dbus_message_unref(reply);
      }
    }
    // A read answers with the same event as a notified value. On failure the bytes are empty and
    // `error` is set.
    tellListeners("radioValueUpdated", [&](RadioListener& l) { l.radioValueUpdated(peripheral, service, ch, value, error); });
  });
}

bool BlueZRadio::writeValue(const Uuid& peripheral, const Uuid& service, const Uuid& ch, const Bytes& value,
                            bool withResponse) {
  // The bytes are copied into the job, so the caller may reuse its buffer at once.
  post([this, peripheral, service, ch, value, withResponse](Impl& m) {
    Impl::Device* d = m.device(peripheral);
    const std::string path = d ? m.charPath(*d, service, ch) : std::string();
    std::optional<Error> error;
    if (path.empty()) {
      error = Error(kBluetoothErrorDomain, 7, "The specified device has disconnected from us.");
    } else {
      DBusMessage* msg = m.method(path, kCharIface, "WriteValue");
      DBusMessageIter args, array, dict;
      dbus_message_iter_init_append(msg, &args);
      dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "y", &array);
      const unsigned char* data = value.data();
      // Takes the address of the data pointer and a count of elements, which here are single
      // bytes.
      dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, int(value.size()));
      dbus_message_iter_close_container(&args, &array);
      dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
      // "request" makes the device acknowledge the write, "command" does not.
      appendVariantString(&dict, "type", withResponse ? "request" : "command");
      dbus_message_iter_close_container(&args, &dict);
      if (DBusMessage* reply = m.call(msg, &error)) dbus_message_unref(reply);
    }
    // A write without response ends silently, even when it failed.
    if (withResponse)
      tellListeners("radioValueWritten", [&](RadioListener& l) { l.radioValueWritten(peripheral, service, ch, error); });
  });
  // Means that the write was queued, not that it was done.
  return true;
}

// ---- The default radio -------------------------------------------------------------------------------

namespace {
std::mutex gDefaultMutex;  // one BlueZ radio made on first use
// The installed radio may be the caller's: held in the door's slot, which the centrals take it from.
foundation::CallerSlot<Radio> gDefault{"bluetooth"};
}  // namespace

std::shared_ptr<Radio> defaultRadio() {
  // Held across the check and the creation, so two first callers cannot make two radios.
  std::lock_guard<std::mutex> lock(gDefaultMutex);
  if (!gDefault.present()) gDefault.keep(BlueZRadio::create());
  return gDefault.forCaller();
}

// Installing a radio before the first `defaultRadio` call means that no BlueZ connection is opened
// for the default.
void setDefaultRadio(std::shared_ptr<Radio> radio) {
  std::lock_guard<std::mutex> lock(gDefaultMutex);
  gDefault.keep(std::move(radio));
}

}  // namespace bluetooth
