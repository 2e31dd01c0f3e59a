#pragma once
// The registry of attached accessories. It watches two sources and keeps the list of
// attached accessories current:
//
// - The accessory folder, `kestra-accessories` in the runtime folder by default (see
//   `defaultFolder()`), watched with inotify. A simulator attaches an accessory `<id>` by
//   listening on the Unix-domain socket `<id>.sock` there and then moving the descriptor
//   `<id>.json` into place (the identity and protocol strings, see Accessory.h; an optional
//   "pid" names the process serving it, and a descriptor whose process is gone is ignored).
//   Removing the descriptor detaches the accessory.
// - The serial configuration file, `$XDG_CONFIG_HOME/KestraSDK/serial-accessories.json` by
//   default: {"accessories": [{identity fields..., "devices": ["/dev/ttyACM0", ...],
//   "baudRate": 115200}]}, one device path per protocol string. Such an accessory is
//   attached while every one of its device paths exists; the folders holding them are
//   watched, so plugging and unplugging a USB serial device attaches and detaches it.
//
// Changes are noticed on the registry's own watcher thread. The list changes at once; the
// accessory delegate's `accessoryDidDisconnect` and the notifications run on the main
// queue. While at least one `registerForLocalNotifications()` is in force, the registry
// posts on `foundation::NotificationCenter::defaultCenter()`, with itself as the object:
//   "EAAccessoryDidConnectNotification"    userInfo {"EAAccessoryKey": accessory JSON}
//   "EAAccessoryDidDisconnectNotification" userInfo {"EAAccessoryKey": accessory JSON}
// (`accessoryFromNotification` gives the accessory object back.)
//
// One process-wide registry exists (`shared()`); tests may make their own over a folder of
// their own. Every member is safe from any thread. A malformed descriptor or configuration
// entry is logged (a descriptor by its path, an entry by its index) and skipped; it never
// detaches the other accessories, and a descriptor that is not JSON or not an accessory
// keeps the accessory attached from it. A source that cannot be read (a read error, no permission, a folder that
// cannot be listed, a configuration that is not one, a slip while it is edited) is logged
// and says nothing of its accessories: those attached from it stay attached until it can be
// read again. An absent configuration means no serial accessories.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/accessory/Accessory.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OwnedThread.h"
#include "platform/foundation/RunLoop.h"

namespace accessory {

inline constexpr const char* kAccessoryDidConnectNotification =
    "EAAccessoryDidConnectNotification";
inline constexpr const char* kAccessoryDidDisconnectNotification =
    "EAAccessoryDidDisconnectNotification";
inline constexpr const char* kAccessoryKey = "EAAccessoryKey";
inline constexpr const char* kAccessoryFolderName = "kestra-accessories";

class AccessoryManager {
 public:
  // The process-wide registry over `defaultFolder()` and `defaultSerialConfig()`.
  static AccessoryManager& shared();
  static std::filesystem::path defaultFolder();
  static std::filesystem::path defaultSerialConfig();

  // Starts watching at once (the folder is created, mode 0700, when missing). An empty
  // `serialConfig` means no serial accessories.
  AccessoryManager(std::filesystem::path folder, std::filesystem::path serialConfig = {});
  ~AccessoryManager();
  AccessoryManager(const AccessoryManager&) = delete;
  AccessoryManager& operator=(const AccessoryManager&) = delete;

  // The attached accessories, in the order they appeared.
  std::vector<std::shared_ptr<Accessory>> connectedAccessories() const;
  bool isAttached(const std::shared_ptr<Accessory>& accessory) const;

  void registerForLocalNotifications();
  void unregisterForLocalNotifications();
  bool notificationsRegistered() const;

  // The accessory object named by a notification of this registry (nullptr when unknown).
  std::shared_ptr<Accessory> accessoryFromNotification(const foundation::Notification& n) const;

  // Reads both sources again now, on the calling thread. The watcher does this by itself;
  // a caller that just changed the serial configuration file may ask for it.
  void rescan();

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& serialConfig() const { return serialConfig_; }

 private:
  // The registry's lists and its watcher's work, held by the watcher thread as well
  // (OwnedThread.h).
  struct Core;

  const std::filesystem::path folder_;
  const std::filesystem::path serialConfig_;
  const std::shared_ptr<Core> core_;
  foundation::OwnedThread watcher_;
};

}  // namespace accessory
