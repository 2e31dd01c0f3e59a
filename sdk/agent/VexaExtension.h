#pragma once
// VexaExtension: settings of the host application published to the management server as a
// check-in plug-in. The host names the extension, declares typed fields with their current
// values and registers it with the agent (`OKTVexa::addExtension`). Everything lives in
// standard user defaults under the plug-in key ({"extension": name, "fields": [records],
// "details": {detail key: value}}), so a new instance with the same name sees what an earlier
// one declared. A configuration job addressed to a detail key changes its value and posts a
// notification named after the extension (see VexaConfiguration).
//
// Keys: the plug-in key is the name in camel case with "_" made "-" ("Store Kiosk" gives
// storeKiosk); a detail key is the plug-in key, "_" and the field key without spaces.
//
// Threads: any thread; changes of one extension are serialised.

#include <cstdint>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "sdk/agent/OKTVexaPlugins.h"

namespace kestra {

class VexaExtension final : public VexaExtensionPlugin {
 public:
  // Display and configuration types of a field.
  enum Type : uint64_t { kBool = 1, kString = 2, kInt = 3, kList = 4, kFile = 6 };

  explicit VexaExtension(std::string name);

  // The names given at construction.
  std::string name() const override { return name_; }
  std::string pluginName() const override { return pluginName_; }

  // Every other call through the SDK's door (VexaExtensionCalls.inc; bodies in
  // VexaExtension.cpp).
#define KX_DOOR_CALLS "sdk/agent/VexaExtensionCalls.inc"
#include "sdk/agent/VexaDoorDeclare.inc"

 private:
#include "sdk/agent/VexaDoorInside.inc"
  std::string detailKey(const std::string& field) const;
  nlohmann::json stored() const;
  void store(const nlohmann::json& dictionary);

  const std::string name_;
  const std::string pluginName_;
  mutable std::mutex mutex_;  // read-modify-write of the stored dictionary; version_
  std::string version_;
};

}  // namespace kestra
