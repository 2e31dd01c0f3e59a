#pragma once
// VexaCustomDevice: a device the host application drives itself, reported to the management
// server next to the SDK's own devices. The host describes it once, gives functions that
// answer its live values, and registers it with the agent (`OKTVexa::addCustomDevice`); at
// every check-in the agent asks for its plug-in header and its details, which call the
// functions then (nothing is cached).
//
// Keys: the plug-in key is the device name in lower case ("Scale X1" gives "scale x1"); a
// value's check-in key is the plug-in key, "_" and the field key without spaces and with
// "_" made "-".
//
// Threads: any thread; the functions are called on the agent's payload threads, so they must
// be safe to call there.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "platform/foundation/Bytes.h"
#include "sdk/agent/OKTVexaPlugins.h"
#include "sdk/foundation/KXCallerDoor.h"

namespace kestra {

class VexaLocator;

// Made by `create` only, and shared: the door holds it for the length of each public call
// (FacadeGuard.h's `hold`), so a host that lets it go inside a value function called within
// the call (`getCustomDeviceDetails`) frees nothing the call still uses.
class VexaCustomDevice final : public VexaCustomDevicePlugin, public std::enable_shared_from_this<VexaCustomDevice> {
 public:
  // The host's value functions, each called behind the door (KXCallerDoor.h): one that
  // throws costs its own key only ("N/A").
  using BatteryBlock = KXBlock<int32_t()>;
  using FirmwareBlock = KXBlock<std::string()>;
  using ValueBlock = KXBlock<nlohmann::json()>;

  // The identity texts given at creation.
  std::string deviceName() const override { return name_; }
  std::string deviceModel() const override { return model_; }
  std::string deviceSerial() const override { return serial_; }
  std::string deviceManufacturer() const override { return manufacturer_; }
  std::string deviceType() const override { return type_; }
  std::string pluginName() const override { return keyPrefix_; }

  // Every other call through the SDK's door (VexaCustomDeviceCalls.inc; bodies in
  // VexaCustomDevice.cpp).
#define KX_DOOR_CALLS "sdk/agent/VexaCustomDeviceCalls.inc"
#include "sdk/agent/VexaDoorDeclare.inc"

 private:
#include "sdk/agent/VexaDoorInside.inc"
  VexaCustomDevice(std::string name, std::string model, std::string type, std::string manufacturer, std::string serial,
                   BatteryBlock battery, FirmwareBlock firmware, VexaLocator* locator);
  VexaLocator& locator() const;

  const std::string name_, model_, type_, manufacturer_, serial_, keyPrefix_;
  const BatteryBlock battery_;
  const FirmwareBlock firmware_;
  VexaLocator* locator_;
  mutable std::mutex mutex_;  // everything below
  std::map<std::string, ValueBlock> customDeviceInfo_;
  std::map<std::string, std::string> customDeviceNameToField_;
  std::string versionString_, imageBase64String_, thumbnailBase64String_;
};

}  // namespace kestra
