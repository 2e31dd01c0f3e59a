/*
 * Pairs attached accessories with drivers and opens a stream for each accessory a driver claims.
 * Attach events, `tryConnect` and `searchAgain` lead to `EAAccessoryDidConnect`, which runs
 * `findAccessory` on the global queue, one such search at a time. The search asks the drivers in
 * turn and lists the opened stream in `devices_`, which detach, clean-up and background handling
 * shrink again. `mutex_` guards `devices_` and `disabledAccessory_` and is released before drivers
 * are asked or streams closed. `connectEnabled_` gates the searches that events start and survives
 * a stay in the background, so the return to the foreground knows whether to resume.
 */
#include "sdk/transport/EAManager.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "platform/foundation/CaseFold.h"
#include "platform/foundation/MainQueue.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/transport/GlobalQueue.h"
#include "sdk/transport/KXUNISDKCommRunLoop.h"

namespace kestra {

namespace {
// Compares with `==`: whole, case-sensitive text for protocol strings, pointer identity for
// streams.
template <class T>
bool contains(const std::vector<T>& list, const T& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}
}  // namespace

EAManager& EAManager::sharedManager() {
  // Created once under the static's guard; never destroyed.
  static std::shared_ptr<EAManager>* manager = new std::shared_ptr<EAManager>(
      create(accessory::AccessoryManager::shared(), KXUNISDKCommRunLoop::sharedClass()));
  return **manager;
}

std::shared_ptr<EAManager> EAManager::create(accessory::AccessoryManager& registry,
                                             KXUNISDKCommRunLoop& commRunLoop) {
  std::shared_ptr<EAManager> m(new EAManager(registry, commRunLoop));
  // Observers are added here and not in the constructor, because `weak_from_this` is empty until a
  // `shared_ptr` owns the object.
  m->observeApplication();
  m->onRegister();
  return m;
}

EAManager::EAManager(accessory::AccessoryManager& registry, KXUNISDKCommRunLoop& commRunLoop)
    : registry_(registry), commRunLoop_(commRunLoop) {}

EAManager::~EAManager() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  // The exchange keeps registry calls balanced: nothing is unregistered here when `onUnregister`
  // has already done it.
  if (registered_.exchange(false)) registry_.unregisterForLocalNotifications();
}

void EAManager::observeApplication() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  // The observers hold the manager weakly; a strong reference would keep it alive, and the
  // destructor that removes them would not run.
  std::weak_ptr<EAManager> weak = weak_from_this();
  center.addUniqueObserver(this, kApplicationDidEnterBackgroundNotification, nullptr,
                           [weak](const foundation::Notification&) {
                             if (auto self = weak.lock()) self->UIApplicationDidEnterBackground();
                           });
  center.addUniqueObserver(this, kApplicationWillEnterForegroundNotification, nullptr,
                           [weak](const foundation::Notification&) {
                             if (auto self = weak.lock()) self->UIApplicationWillEnterForeground();
                           });
}

void EAManager::onRegister() {
  KXUNISDKGlobals::LOG("EA: onRegister");
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<EAManager> weak = weak_from_this();
  center.addUniqueObserver(this, accessory::kAccessoryDidConnectNotification, &registry_,
                           [weak](const foundation::Notification& n) {
                             if (auto self = weak.lock()) self->EAAccessoryDidConnect(&n);
                           });
  center.addUniqueObserver(this, accessory::kAccessoryDidDisconnectNotification, &registry_,
                           [weak](const foundation::Notification& n) {
                             if (auto self = weak.lock()) self->EAAccessoryDidDisconnect(n);
                           });
  // Comes after the observers are in place, so an attach reported at once has a receiver. A second
  // `onRegister` without an `onUnregister` between them does not register again.
  if (!registered_.exchange(true)) registry_.registerForLocalNotifications();
}

void EAManager::onUnregister() {
  KXUNISDKGlobals::LOG("EA: onUnregister");
  auto& center = foundation::NotificationCenter::defaultCenter();
  // Only the two accessory observers go. The application observers stay, since the foreground
  // notification is what calls `onRegister` again.
  center.removeObserver(this, accessory::kAccessoryDidConnectNotification, &registry_);
  center.removeObserver(this, accessory::kAccessoryDidDisconnectNotification, &registry_);
  if (registered_.exchange(false)) registry_.unregisterForLocalNotifications();
}

void EAManager::setDelegate(std::shared_ptr<AccessoryManagerDelegate> driver) { delegates_.keep(driver); }

void EAManager::tryConnect() {
  // The skipped name is cleared and the flag set before the search is posted:
  // `EAAccessoryDidConnect` returns early while the flag is false, and the search passes over the
  // disabled name.
  setDisabledAccessory("");
  connectEnabled_ = true;
  KXUNISDKGlobals::LOG("EA: connect");
  std::weak_ptr<EAManager> weak = weak_from_this();
  foundation::MainQueue::post([weak] {
    if (auto self = weak.lock()) self->EAAccessoryDidConnect(nullptr);
  });
}

// Unlike `tryConnect`, this leaves the enabled flag and the disabled name as they are, so it
// starts nothing after a `disconnect`.
void EAManager::searchAgain() {
  std::weak_ptr<EAManager> weak = weak_from_this();
  foundation::MainQueue::post([weak] {
    if (auto self = weak.lock()) self->EAAccessoryDidConnect(nullptr);
  });
}

// Closes no stream itself. It stops event-driven searches: a running one ends before its next
// accessory, and a stream it is just opening is dropped unless already listed.
void EAManager::disconnect() {
  connectEnabled_ = false;
  if (connected()) KXUNISDKGlobals::LOG("EA: disconnect");
}

// `text` matches the start of a name in any case, or one whole protocol string exactly: "pel"
// finds an accessory named "Pellan". Takes no lock of the manager, which lets `eaClean` call it
// while holding `mutex_`.
bool EAManager::isAccessoryPresent(const std::string& text) const {
  // Names are compared as every comparison that ignores case is: case folded.
  for (const auto& a : registry_.connectedAccessories()) {
    if (a->name().empty() || a->protocolStrings().empty()) continue;
    if (foundation::startsWithIgnoringCase(a->name(), text)) return true;
    if (contains(a->protocolStrings(), text)) return true;
  }
  return false;
}

void EAManager::EAAccessoryDidConnect(const foundation::Notification*) {
  const auto held = foundation::CallerHold::of(this);
  if (disabled_ || !connectEnabled_) return;
  // An attach that arrives during a search (which may be busy identifying another
  // accessory) makes that search run once more when it ends, so the accessory is not lost.
  searchAgain_ = true;
  // `searchAgain_` is set before this test, and the worker clears `searchInProgress_` before it
  // reads `searchAgain_`. So an attach either finds the worker still busy and is seen by its loop
  // condition, or finds it idle and starts a search. If both happen at once, the exchange lets
  // just one go on.
  if (searchInProgress_.exchange(true)) return;
  std::shared_ptr<EAManager> self = shared_from_this();
  GlobalQueue::async([self] {
    do {
      // Cleared before the search, not after: an attach that comes while `findAccessory` runs sets
      // it again and earns another round.
      self->searchAgain_ = false;
      self->findAccessory(/*whileEnabled=*/true);
      self->searchInProgress_ = false;
    } while (self->searchAgain_.load() && !self->searchInProgress_.exchange(true));
  });
}

bool EAManager::findAccessory() {
  const auto held = foundation::CallerHold::of(this);
  return findAccessory(/*whileEnabled=*/false);
}

// With `whileEnabled` the search stops once `connectEnabled_` is cleared; without it the flag is
// ignored. The result is that of the last claim that was tried, and true when there was none: a
// failed claim followed by a successful one gives true, and so does an empty list.
bool EAManager::findAccessory(bool whileEnabled) {
  // Held for the call: the drivers (the caller's) are asked within it and may let the manager go.
  const auto held = weak_from_this().lock();
  // A closed stream still listed would make its accessory look served below, and it would be
  // skipped.
  cleanUp();
  bool result = true;
  const auto attached = registry_.connectedAccessories();
  KXUNISDKGlobals::LOG("findAccessory: enter, disabled accessory: %s", disabledAccessory().c_str());
  for (const auto& acc : attached) {
    if (whileEnabled && !connectEnabled_) break;
    const std::string& name = acc->name();
    const auto& offered = acc->protocolStrings();
    // Tested here because the arguments, the joined protocol list among them, would be built even
    // with logging off.
    if (KXUNISDKGlobals::logging())
      KXUNISDKGlobals::LOG(
          "findAccessory: connectionID:%d name:%s manufacturer:%s modelNumber:%s serialNumber:%s "
          "firmwareRevision:%s hardwareRevision:%s protocolStrings:%s ",
          int(acc->connectionID()), name.c_str(), acc->manufacturer().c_str(), acc->modelNumber().c_str(),
          acc->serialNumber().c_str(), acc->firmwareRevision().c_str(), acc->hardwareRevision().c_str(),
          KXUNISDKGlobals::describeList(offered).c_str());
    if (name.empty() || offered.empty() || name == disabledAccessory()) continue;
    {
      // The lock covers only this look-up. A driver asked below may call back into `devices()` or
      // `connected()`, which take the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      bool served = std::any_of(devices_.begin(), devices_.end(),
                                [&](const auto& s) { return s->deviceName() == name; });
      if (served) {
        KXUNISDKGlobals::LOG("findAccessory: device found");
        continue;
      }
    }
    for (size_t i = 0;; ++i) {
      const auto drivers = delegates_.view();  // the list may grow between drivers
      if (i >= drivers.size()) break;
      const auto asked = drivers.askAt<std::optional<std::vector<std::string>>>(
          i, "accessoryShouldConnect", [&](AccessoryManagerDelegate& d) {
            auto claim = d.accessoryShouldConnect(name, offered);
            // Every driver asked is logged, one that passes with no channels.
            std::vector<std::string> kept;
            // Keeps the claimed protocols the accessory really offers, in the driver's order:
            // offered {A, B} and claimed {B, C} leave {B}.
            if (claim)
              for (const auto& p : *claim)
                if (contains(offered, p)) kept.push_back(p);
            if (KXUNISDKGlobals::logging())
              KXUNISDKGlobals::LOG("Delegage %s, protocols: %s, nChannels: %s", KXUNISDKGlobals::describe(&d).c_str(),
                                   KXUNISDKGlobals::describeList(offered).c_str(),
                                   KXUNISDKGlobals::describeList(kept).c_str());
            return claim ? std::optional(kept) : std::nullopt;
          });
      const std::optional<std::vector<std::string>> answer = asked.valueOr(std::nullopt);
      const std::vector<std::string> kept = answer.value_or(std::vector<std::string>{});
      // No answer means the driver passes and the next is asked. An empty list is still a claim: a
      // stream is tried with no channels and later drivers are not asked.
      if (!answer) continue;
      // The stream gets a weak reference to the manager, which itself owns the stream through
      // `devices_`; two strong ones would form a cycle.
      auto stream = EAStream::initWithAccessory(acc, kept, weak_from_this(), &commRunLoop_);
      if (stream) {
        bool wanted;
        {
          // Decided under the lock `devices()` takes: a `disconnect` before this finds the
          // stream unwanted, one after it finds the stream listed.
          std::lock_guard<std::mutex> lock(mutex_);
          wanted = !whileEnabled || connectEnabled_;
          if (wanted) {
            // Set before the stream is listed, so whoever takes it from `devices()` finds its
            // driver in place. `drivers` is the view that was asked, so `i` still names the driver
            // that claimed.
            stream->setDelegate(drivers.handOver(i));
            devices_.push_back(stream);
          }
        }
        if (!wanted) {
          // Nobody else would ever close it, and it would keep the run-loop thread.
          stream->disconnect();
          break;
        }
        // Called with the lock released and the stream already listed, so a driver reacting to it
        // can use the manager.
        stream->driverConnected();
        result = true;
      } else {
        result = false;
      }
      KXUNISDKGlobals::LOG("findAccessory: %s", stream ? "Success" : "Failed");
      break;  // a claim that failed is not passed on to later drivers
    }
  }
  KXUNISDKGlobals::LOG("findAccessory: exit");
  return result;
}

// Drops closed streams without calling `disconnect`. `connected()` runs under `mutex_` here, so it
// must not call a manager method that locks.
void EAManager::cleanUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.erase(std::remove_if(devices_.begin(), devices_.end(),
                                [](const auto& s) { return !s->connected(); }),
                 devices_.end());
}

void EAManager::eaClean() {
  std::vector<std::shared_ptr<EAStream>> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& s : devices_)
      if (!isAccessoryPresent(s->deviceName())) gone.push_back(s);
    devices_.erase(std::remove_if(devices_.begin(), devices_.end(),
                                  [&](const auto& s) { return contains(gone, s); }),
                   devices_.end());
  }
  // `gone` keeps the streams alive after they leave the list. They are closed outside the lock
  // because a stream that calls `accessoryDisconnected` on this thread would otherwise deadlock.
  for (const auto& s : gone) {
    KXUNISDKGlobals::LOG("eaClean, killing accessory %x", unsigned(reinterpret_cast<uintptr_t>(s.get())));
    s->disconnect();
  }
}

// Removes by identity, not by name, so a newer stream to the same accessory stays. A stream
// already taken off the list is no error.
void EAManager::accessoryDisconnected(const std::shared_ptr<EAStream>& stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.erase(std::remove(devices_.begin(), devices_.end(), stream), devices_.end());
}

void EAManager::EAAccessoryDidDisconnect(const foundation::Notification& n) {
  if (!n.userInfo.is_object()) return;
  auto it = n.userInfo.find(accessory::kAccessoryKey);
  if (it == n.userInfo.end() || !it->is_object()) return;
  auto nameIt = it->find("name");
  if (nameIt == it->end() || !nameIt->is_string()) return;
  const std::string name = nameIt->get<std::string>();
  // An empty `disabledAccessory_` means none is disabled, so an empty name would match it below.
  if (name.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The stream itself closes on its own detach callback.
    auto s = std::find_if(devices_.begin(), devices_.end(),
                          [&](const auto& d) { return d->deviceName() == name; });
    if (s != devices_.end()) {
      KXUNISDKGlobals::LOG("EAAccessoryDidDisconnect: Removing device");
      devices_.erase(s);
    }
    // Detaching lifts the block, so the accessory is considered again when it next attaches. The
    // field is read directly because `disabledAccessory()` would lock `mutex_` a second time.
    if (name == disabledAccessory_) {
      KXUNISDKGlobals::LOG("Enabling accessory %s", name.c_str());
      disabledAccessory_.clear();
    }
  }
}

void EAManager::UIApplicationDidEnterBackground() {
  KXUNISDKGlobals::LOG("UIApplicationDidEnterBackground");
  if (!isBackgroundApp()) {
    std::vector<std::shared_ptr<EAStream>> streams;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!devices_.empty()) {
        disabledAccessory_.clear();
        // Emptying the list under the lock makes `connected()` false before the first stream
        // closes, and the local vector can be walked unlocked.
        streams.swap(devices_);
      }
    }
    for (const auto& s : streams) s->disconnect();
  }
  KXUNISDKGlobals::LOG("UIApplicationDidEnterBackground: workaround");
  onUnregister();
  KXUNISDKGlobals::logFileFlush();
}

void EAManager::UIApplicationWillEnterForeground() {
  KXUNISDKGlobals::LOG("UIApplicationWillEnterForegroundNotification");
  setDisabledAccessory("");
  if (!connectEnabled_) return;
  KXUNISDKGlobals::LOG("UIApplicationWillEnterForeground: workaround");
  std::weak_ptr<EAManager> weak = weak_from_this();
  // Registration is posted ahead of the search, so that an accessory attached after the search has
  // read the list is still reported by its event.
  foundation::MainQueue::postAfter(kForegroundDelay, [weak] {
    if (auto self = weak.lock()) self->onRegister();
  });
  foundation::MainQueue::postAfter(kForegroundDelay, [weak] {
    if (auto self = weak.lock()) self->tryConnect();
  });
}

std::string EAManager::disabledAccessory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return disabledAccessory_;
}

void EAManager::setDisabledAccessory(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  disabledAccessory_ = name;
}

// Means that a stream is listed, not that it is open: one that has closed counts until it is
// removed.
bool EAManager::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !devices_.empty();
}

std::shared_ptr<AccessoryManagerDelegate> EAManager::delegate() const { return delegates_.firstForCaller(); }

std::vector<std::shared_ptr<AccessoryManagerDelegate>> EAManager::delegates() const { return delegates_.forCaller(); }

// Returns a copy, so the caller can walk it and close streams without holding `mutex_`.
std::vector<std::shared_ptr<EAStream>> EAManager::devices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_;
}

}  // namespace kestra
