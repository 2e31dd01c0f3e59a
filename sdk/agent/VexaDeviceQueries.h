/*
 * Turns a device query's failure into one C++ exception, so a plug-in's reading can ask query
 * after query without checking each. Each public member wraps its arguments in a lambda and hands
 * it, with its own name, to the private `ask`, which runs it through `device_` and either returns
 * the device's answer or throws `Stopped`. Nothing is cached here: a repeated call asks the device
 * again. The code doing the reading has to catch `Stopped`, since no member here does.
 */
#pragma once
// The device plug-ins' road to a `VexaPluginDevice` (VexaDevicePlugin.h): the same queries,
// each made behind the SDK's door. The device may be the caller's own (a test, an embedding
// host); a query that throws is named in the agent's day log by its name and the exception's
// type, and ends the member's reading there (`Stopped`): the values read stay, the rest keep
// their start texts, and the next reading asks again.
//
// Threads: as the device's own queries.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/agent/VexaDevicePlugin.h"
#include "sdk/agent/VexaDoor.h"
#include "sdk/foundation/KXCallerDoor.h"

namespace kestra {

class VexaDeviceQueries final {
 public:
  // Thrown to the member's reading when a query did not answer.
  struct Stopped {};

  explicit VexaDeviceQueries(std::shared_ptr<VexaPluginDevice> device) { device_.keep(std::move(device)); }

  // Zero is an ordinary answer here, passed on as the device gave it. A query that failed never
  // shows up as a number, because `Stopped` leaves before there is a return value.
  int connstate() { return ask<int>("connstate", [](VexaPluginDevice& d) { return d.connstate(); }); }
  // An empty optional means the device answered and had no text to give, so the reading goes on to
  // its next query. Only a failed query ends it. The other optional results below follow the same
  // rule.
  std::optional<std::string> sdkVersionString() {
    return ask<std::optional<std::string>>("sdkVersionString", [](VexaPluginDevice& d) { return d.sdkVersionString(); });
  }
  std::optional<std::string> serialNumber() {
    return ask<std::optional<std::string>>("serialNumber", [](VexaPluginDevice& d) { return d.serialNumber(); });
  }
  std::optional<std::string> deviceName() {
    return ask<std::optional<std::string>>("deviceName", [](VexaPluginDevice& d) { return d.deviceName(); });
  }
  std::optional<std::string> deviceModel() {
    return ask<std::optional<std::string>>("deviceModel", [](VexaPluginDevice& d) { return d.deviceModel(); });
  }
  std::optional<std::string> firmwareRevision() {
    return ask<std::optional<std::string>>("firmwareRevision", [](VexaPluginDevice& d) { return d.firmwareRevision(); });
  }
  std::optional<std::string> hardwareRevision() {
    return ask<std::optional<std::string>>("hardwareRevision", [](VexaPluginDevice& d) { return d.hardwareRevision(); });
  }
  // A null pointer counts as an answer and does not raise `Stopped`, so test the result before
  // reading through it.
  std::shared_ptr<KXBatteryInfo> getBatteryInfo() {
    return ask<std::shared_ptr<KXBatteryInfo>>("getBatteryInfo", [](VexaPluginDevice& d) { return d.getBatteryInfo(); });
  }
  // The pointer goes to the device as given, with no null check here. `false` is the device's own
  // answer and is returned, not thrown. When `Stopped` is thrown there is no return value to judge
  // `*current` by, so use the number only after a `true`. The other members with an output pointer
  // work alike.
  bool getUSBChargeCurrent(int* current) {
    return ask<bool>("getUSBChargeCurrent", [current](VexaPluginDevice& d) { return d.getUSBChargeCurrent(current); });
  }
  bool getCharging(bool* charging) {
    return ask<bool>("getCharging", [charging](VexaPluginDevice& d) { return d.getCharging(charging); });
  }
  bool getPassThroughSync(bool* enabled) {
    return ask<bool>("getPassThroughSync", [enabled](VexaPluginDevice& d) { return d.getPassThroughSync(enabled); });
  }
  bool barcodeGetScanMode(int* mode) {
    return ask<bool>("barcodeGetScanMode", [mode](VexaPluginDevice& d) { return d.barcodeGetScanMode(mode); });
  }
  int getSupportedFeature(int feature) {
    return ask<int>("getSupportedFeature", [feature](VexaPluginDevice& d) { return d.getSupportedFeature(feature); });
  }
  std::optional<EMSRDeviceInfo> emsrGetDeviceInfo() {
    return ask<std::optional<EMSRDeviceInfo>>("emsrGetDeviceInfo", [](VexaPluginDevice& d) { return d.emsrGetDeviceInfo(); });
  }
  bool emsrIsTampered(bool* tampered) {
    return ask<bool>("emsrIsTampered", [tampered](VexaPluginDevice& d) { return d.emsrIsTampered(tampered); });
  }
  std::optional<EMSRKeysInfo> emsrGetKeysInfo() {
    return ask<std::optional<EMSRKeysInfo>>("emsrGetKeysInfo", [](VexaPluginDevice& d) { return d.emsrGetKeysInfo(); });
  }
  bool getAutoOffWhenIdle(double* idleSeconds) {
    return ask<bool>("getAutoOffWhenIdle",
                     [idleSeconds](VexaPluginDevice& d) { return d.getAutoOffWhenIdle(idleSeconds); });
  }
  std::optional<std::string> barcodeZebraGetVersion() {
    return ask<std::optional<std::string>>("barcodeZebraGetVersion",
                                           [](VexaPluginDevice& d) { return d.barcodeZebraGetVersion(); });
  }
  // `command` is captured by reference, without copying the bytes. That holds because `ask` has
  // its answer before it returns, so the lambda is not needed after this call; a query put off
  // until later would need its own copy.
  std::optional<foundation::Bytes> barcodeIntermecQuery(const foundation::Bytes& command) {
    return ask<std::optional<foundation::Bytes>>(
        "barcodeIntermecQuery", [&command](VexaPluginDevice& d) { return d.barcodeIntermecQuery(command); });
  }
  std::optional<foundation::Bytes> barcodeNewlandQuery(const foundation::Bytes& command) {
    return ask<std::optional<foundation::Bytes>>(
        "barcodeNewlandQuery", [&command](VexaPluginDevice& d) { return d.barcodeNewlandQuery(command); });
  }
  std::optional<std::string> barcodeOpticonGetIdent() {
    return ask<std::optional<std::string>>("barcodeOpticonGetIdent",
                                           [](VexaPluginDevice& d) { return d.barcodeOpticonGetIdent(); });
  }
  std::optional<std::string> barcodeCodeGetInformation() {
    return ask<std::optional<std::string>>("barcodeCodeGetInformation",
                                           [](VexaPluginDevice& d) { return d.barcodeCodeGetInformation(); });
  }
  bool getKioskMode(bool* enabled) {
    return ask<bool>("getKioskMode", [enabled](VexaPluginDevice& d) { return d.getKioskMode(enabled); });
  }
  bool uiIsSpeakerAutoControlEnabled(bool* enabled) {
    return ask<bool>("uiIsSpeakerAutoControlEnabled",
                     [enabled](VexaPluginDevice& d) { return d.uiIsSpeakerAutoControlEnabled(enabled); });
  }
  bool uiIsSpeakerButtonEnabled(bool* enabled) {
    return ask<bool>("uiIsSpeakerButtonEnabled",
                     [enabled](VexaPluginDevice& d) { return d.uiIsSpeakerButtonEnabled(enabled); });
  }
  bool uiIsSpeakerEnabled(bool* enabled) {
    return ask<bool>("uiIsSpeakerEnabled", [enabled](VexaPluginDevice& d) { return d.uiIsSpeakerEnabled(enabled); });
  }
  // `error` is the device's to fill; nothing in this class writes to it. A query that throws is
  // therefore reported by `Stopped`, and `error` may be untouched then, so do not take an unset
  // error as success.
  std::optional<std::string> btGetFirmwareVersion(foundation::Error* error) {
    return ask<std::optional<std::string>>("btGetFirmwareVersion",
                                           [error](VexaPluginDevice& d) { return d.btGetFirmwareVersion(error); });
  }
  // `position` and `error` are captured by value: the lambda holds its own copy of the pointer,
  // but both copies name the caller's one Error object.
  std::optional<KXKeyInfo> ppadGetKeyInfo(int position, foundation::Error* error) {
    return ask<std::optional<KXKeyInfo>>(
        "ppadGetKeyInfo", [position, error](VexaPluginDevice& d) { return d.ppadGetKeyInfo(position, error); });
  }
  std::optional<foundation::Bytes> ppadGetDUKPTKeyKSN(int slot, foundation::Error* error) {
    return ask<std::optional<foundation::Bytes>>(
        "ppadGetDUKPTKeyKSN", [slot, error](VexaPluginDevice& d) { return d.ppadGetDUKPTKeyKSN(slot, error); });
  }

 private:
  // R stands only in the return type, so the compiler cannot deduce it and each member spells it
  // out. It has to match the member's own return type.
  template <class R, class F>
  R ask(std::string_view name, F&& query) {
    auto answer = device_.ask<R>(name, std::forward<F>(query));
    // This test must come before the value is read: an unanswered query has no value to
    // dereference.
    if (!answer.answered()) throw Stopped{};
    // The dereference takes off the answer's wrapper only. Where R is itself an optional, the
    // device's empty optional comes out still empty. Moving is fine because `answer` is a local
    // that ends here.
    return std::move(*answer.value());
  }

  // `&vexa_door::log` is what brings the slot's lines to the agent's day log; the text beside it
  // is the label given for the device.
  KXDelegateSlot<VexaPluginDevice> device_{"VexaPluginDevice", &vexa_door::log};
};

}  // namespace kestra
