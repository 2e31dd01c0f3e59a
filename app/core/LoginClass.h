#pragma once
// Settings profiles per Wi-Fi network, and the network facts the login needs.
//
// A device that moves between sites keeps one profile of its server and order-mode
// settings per Wi-Fi network, keyed by the access point's BSSID, under "SettingsByBSSID"
// in the standard user defaults; "BSSID" holds the network seen last. The login screen
// calls `updateSettingsWithBSSID` once when it loads: a known network that differs from the
// last one has its profile loaded into the user defaults, a network without a profile gets
// the current settings saved as its profile. Loading or saving a profile clears the backup
// of an unfinished order, so an order broken off on one network is not restored on another
// (an incomplete order, which is never restored, and lines kept to enter again stay: see
// `clearCrashBackup`).
//
// The network facts come from `system_info::NetworkInfo::shared()`; its primary interface
// stands for the phone's Wi-Fi interface. All operations are static, run on the main
// thread (`prepareWifiInfo`: any), and synchronize the user defaults before they return.

#include <cstdint>
#include <functional>
#include <future>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "platform/foundation/DefaultsWrite.h"

namespace orvo {

class LoginClass {
 public:
  // Result codes of `updateSettingsWithBSSID`.
  static constexpr int kSettingsNoServer = 1;         // no "serverIP" stored; "BSSID" updated
  static constexpr int kSettingsFirstProfile = 555;   // no profiles yet; this network's saved
  static constexpr int kSettingsNewNetwork = 666;     // this network had no profile; saved now
  static constexpr int kSettingsLoaded = 777;         // network changed; its profile loaded
  static constexpr int kSettingsSameNetwork = 888;    // the network seen last; nothing changed
  static constexpr int kSettingsNoWifi = 999;         // no Wi-Fi information
  // The network changed and has a profile, but the settings file could not hold it: nothing
  // was loaded (the settings in force stay) and the unfinished order is kept.
  static constexpr int kSettingsNotLoaded = 444;

  // {"SSID": text, "BSSID": text} of the current network; a missing identifier reads
  // "(null)". Nothing when there is no Wi-Fi interface or no network joined. The answer
  // `prepareWifiInfo` asked for at most 2 s before is taken instead of asking again (waited
  // for when it is still being found), once.
  static std::optional<nlohmann::json> getWifiInfo();
  // Starts finding what `getWifiInfo` answers on a thread of its own (the interfaces, the
  // configured network, NetworkManager's answer, a few milliseconds of the disk and a
  // thread), so that the login screen's first check, made while the program starts, finds
  // it found meanwhile. Returns the answer to come (the one already under way, if any).
  // Any thread.
  static std::shared_future<std::optional<nlohmann::json>> prepareWifiInfo();
  // The Wi-Fi interface's IPv4 address when its first six characters equal those of the
  // stored server address; otherwise (no address, no server address, another prefix, or
  // either side shorter than six characters) the empty text.
  static std::string getIPAddress();
  // Stores `bssid` under "BSSID" (nothing removes the key) and returns what was there.
  static std::optional<std::string> getPrevBSSIDandUpdateBSSID(const std::optional<std::string>& bssid);
  // How the unfinished order ends, for what a clearing takes with it. The lines kept for the
  // user (an incomplete order's, `OrderBackup::holdsIncompleteOrder`, and those kept to enter
  // again, `OrderBackup::kLinesToEnterAgain`) are told to stay until their order is saved,
  // another saved order is opened or a line is entered in a new order: only those go.
  enum class OrderEnd {
    // Neither saved nor another order opened or started (the settings saved, a network's
    // profile saved or loaded, a logout, Back, No to taking it up, an offer gone stale):
    // every line kept for the user stays.
    Left,
    // Another saved order opened, the lines kept to enter again being its own (or none): the
    // incomplete order's lines go, the lines kept to enter again stay.
    Opened,
    // Saved, another order started, or another saved order opened while the lines kept to
    // enter again are another's: every line kept for the user goes.
    Ended,
  };
  // Clears the backup of an unfinished order with its save guard and server number in one
  // record of the backup, then the user defaults' rest in one write; "backupDateTime" is kept
  // unless `alsoDateTime` (the clearing after a finished save). The keys of `alsoSet` (an
  // object) are set in the same record, over the clearing (a value the next step keeps, such
  // as a duplicate's number). Every clearing of the unfinished order comes here, and here an
  // incomplete order (`OrderBackup::holdsIncompleteOrder`) is kept whole by a clearing that
  // `end` says is `Left`, but for its own writer's: `leaving`, the `OrderBackup::Token` of
  // the screen that leaves its order (its Back), takes the order it follows, incomplete or
  // not (its lines were still being read by that screen, not kept for the user).
  static void clearCrashBackup(bool alsoDateTime = false, OrderEnd end = OrderEnd::Left);
  static void clearCrashBackup(bool alsoDateTime, OrderEnd end, const nlohmann::json& alsoSet,
                               std::uint64_t leaving = 0);
  // The record of the backup that `clearCrashBackup` writes (without "backupDateTime"): the
  // unfinished order's cart and every value the store keeps of it as null values, which
  // remove them.
  static nlohmann::json backupClearing(OrderEnd end);
  // The check at the start of the login screen: `done` gets one of the result codes above.
  // At once, unless the check wrote a profile or the network's settings while the settings
  // file's writes are put off until the first frame: then once that write has been made, so
  // that the code says what the file holds (a profile loaded only when it holds it).
  static void updateSettingsWithBSSID(std::function<void(int code)> done);
  // Saves the current settings as the current network's profile, with the network's BSSID,
  // in one write. Not kept when there is no Wi-Fi network or the file cannot hold the write.
  [[nodiscard]] static foundation::DefaultsWrite saveSettingsWithBSSID();
  // The settings screen's Save: sets `settings` (an object of keys and values) and, on a
  // Wi-Fi network, the network's BSSID and the resulting profile, all in one write. The
  // backup of an unfinished order is cleared only once the file holds that write (on a
  // network). Not kept when the file cannot hold it: the user defaults have taken it all back.
  [[nodiscard]] static foundation::DefaultsWrite saveSettings(const nlohmann::json& settings);

  // The keys of a profile, in the order they are written and read: seven texts, then
  // twelve Booleans.
  static const char* const kProfileTextKeys[7];
  static const char* const kProfileBoolKeys[12];
};

}  // namespace orvo
