/*
 * Adapts a hub manager, a reader on its ports and a serial adapter to the driver interfaces the
 * device API works with. Calls go down: each driver forwards to the one object it wraps and hands
 * on the caller's `Error` pointer, adding no errors of its own. Events come up by a separate path:
 * the constructor registers an events object as the wrapped object's delegate, and `attach` later
 * gives that object its weak link to the API. The drivers keep no state beyond these two pointers,
 * so an answer is whatever the wrapped object says at the time of the call.
 */
#include "sdk/device/HubDevices.h"

#include "sdk/device/KXDevices.h"
#include "sdk/device/KXDriverEvents.h"
#include "sdk/hub/CarvikStream.h"
#include "sdk/hub/HubPort.h"
#include "sdk/hub/HubReaders.h"
#include "sdk/hub/USBManager.h"

namespace kestra {

namespace {

using HubEvents = KXHubEvents<KXDevices>;

// Shared by the hub and the adapter so that both report a firmware file under the same four keys;
// a key renamed here changes for both.
nlohmann::json firmwareRecord(const std::string& model, const std::string& name, const std::string& revision,
                              int number) {
  // The JSON library makes an object of a braced list only when each entry is a pair that starts
  // with a string. Model "M1", name "Hub", revision "1.2" and number 12 give
  // {"deviceModel":"M1","deviceName":"Hub","firmwareRevision":"1.2","firmwareRevisionNumber":12}.
  // An entry with a third element would turn the whole result into an array.
  return {{"deviceModel", model}, {"deviceName", name}, {"firmwareRevision", revision},
          {"firmwareRevisionNumber", number}};
}

class HubDriver final : public KXStreamDriver {
 public:
  // The body goes through `manager_` because `m` has been moved from and is null by then. The
  // manager must not be null, as it is called at once.
  explicit HubDriver(std::shared_ptr<USBManager> m) : manager_(std::move(m)), events_(std::make_shared<HubEvents>()) {
    manager_->setControlDelegate(events_);
  }
  // Until this is called, the events object holds an empty weak pointer and has no API to reach.
  // Being weak, the link does not keep the API alive through its driver.
  void attach(std::weak_ptr<KXDevices> api) override { events_->api = std::move(api); }
  // Hands out the manager itself with shared ownership, so the result may outlive this driver.
  std::shared_ptr<AccessoryManagerDelegate> accessoryDriver() override { return manager_; }
  std::string deviceName() override { return manager_->deviceName(); }
  std::string deviceModel() override { return manager_->deviceModel(); }
  std::string firmwareRevision() override { return manager_->firmwareRevision(); }
  std::string hardwareRevision() override { return manager_->hardwareRevision(); }
  std::string serialNumber() override { return manager_->serialNumber(); }
  int getSupportedFeature(int feature, Error* error) override { return manager_->getSupportedFeature(feature, error); }
  bool connected() override { return manager_->connected(); }
  void connect() override { manager_->connect(); }
  void disconnect() override { manager_->disconnect(); }
  // Presence has no source of its own here: a hub that is not connected also counts as not
  // present.
  bool isPresent() override { return manager_->connected(); }
  std::optional<nlohmann::json> getFirmwareFileInformation(const Bytes& data, Error* error) override {
    const auto info = manager_->getFirmwareFileInformation(data, error);
    // An empty result must leave before the fields are read; the caller then gets no record, and
    // any reason is what the manager put in `error`.
    if (!info) return std::nullopt;
    return firmwareRecord(info->deviceModel, info->deviceName, info->firmwareRevision, info->firmwareRevisionNumber);
  }
  bool updateFirmwareData(const Bytes& data, bool validate, Error* error) override {
    return manager_->updateFirmwareData(data, validate, error);
  }
  std::shared_ptr<TrelmoDevice> getPortDeviceFormPort(int port, Error* error) override {
    return manager_->getPortDeviceFormPort(port, error);
  }
  std::optional<std::vector<TrelmoPortInfo>> getPortsInfo(Error* error) override { return manager_->getPortsInfo(error); }
  bool setPortConfig(const std::string& config, int port, bool recreateConnection, Error* error) override {
    return manager_->setPortConfig(config, port, recreateConnection, error);
  }
  bool setUSBCharge(bool on, int port, Error* error) override { return manager_->setUSBCharge(on, port, error); }
  bool setAppleCharge(int current, Error* error) override { return manager_->setAppleCharge(current, error); }
  bool getAppleCharge(int* current, Error* error) override { return manager_->getAppleCharge(current, error); }
  bool setSerial(const std::string& serial, Error* error) override { return manager_->setSerial(serial, error); }

 private:
  std::shared_ptr<USBManager> manager_;
  // Kept by its concrete type as well as registered with the manager, because `attach` has to set
  // its `api` after construction.
  std::shared_ptr<HubEvents> events_;
};

using ReaderEvents = KXReaderEvents<KXDevices>;

// Covers less than the hub driver: identity texts, firmware, ports and charging are not
// overridden, so those calls get the base class's answers.
class ReaderDriver final : public KXStreamDriver {
 public:
  explicit ReaderDriver(std::shared_ptr<HubReader> r) : reader_(std::move(r)), events_(std::make_shared<ReaderEvents>()) {
    reader_->setDelegate(events_);
  }
  void attach(std::weak_ptr<KXDevices> api) override { events_->api = std::move(api); }
  int getSupportedFeature(int feature, Error* error) override { return reader_->getSupportedFeature(feature, error); }
  bool connected() override { return reader_->connected(); }
  void connect() override { reader_->connect(); }
  void disconnect() override { reader_->disconnect(); }
  bool isPresent() override { return reader_->connected(); }
  // Of the three drivers, only this one overrides the USB descriptor.
  std::optional<TrelmoUSBDeviceDescriptor> usbDeviceDescriptor() override { return reader_->usbDeviceDescriptor(); }

 private:
  std::shared_ptr<HubReader> reader_;
  std::shared_ptr<ReaderEvents> events_;
};

using AdapterEvents = KXAdapterEvents<KXDevices>;

class AdapterDriver final : public KXSerialAdapterDriver {
 public:
  explicit AdapterDriver(std::shared_ptr<CarvikStream> s) : stream_(std::move(s)), events_(std::make_shared<AdapterEvents>()) {
    stream_->setControlDelegate(events_);
  }
  void attach(std::weak_ptr<KXDevices> api) override { events_->api = std::move(api); }
  std::shared_ptr<AccessoryManagerDelegate> accessoryDriver() override { return stream_; }
  std::string deviceName() override { return stream_->deviceName(); }
  std::string deviceModel() override { return stream_->deviceModel(); }
  std::string firmwareRevision() override { return stream_->firmwareRevision(); }
  std::string hardwareRevision() override { return stream_->hardwareRevision(); }
  std::string serialNumber() override { return stream_->serialNumber(); }
  int getSupportedFeature(int feature, Error* error) override { return stream_->getSupportedFeature(feature, error); }
  bool connected() override { return stream_->connected(); }
  void connect() override { stream_->connect(); }
  void disconnect() override { stream_->disconnect(); }
  bool isPresent() override { return stream_->connected(); }
  bool serialSupported() override { return stream_->serialSupported(); }
  bool serialSetSettings(int baud, int parity, int dataBits, int stopBits, int flowControl, Error* error) override {
    return stream_->serialSetSettings(baud, parity, dataBits, stopBits, flowControl, error);
  }
  bool serialConnect(Error* error) override { return stream_->serialConnect(error); }
  // Same contract as the hub's: nullopt when the stream recognises no information in the data,
  // otherwise the shared record.
  std::optional<nlohmann::json> getFirmwareFileInformation(const Bytes& data, Error* error) override {
    const auto info = stream_->getFirmwareFileInformation(data, error);
    if (!info) return std::nullopt;
    return firmwareRecord(info->deviceModel, info->deviceName, info->firmwareRevision, info->firmwareRevisionNumber);
  }
  // The adapter's update always checks its file.
  bool updateFirmwareData(const Bytes& data, bool /*validate*/, Error* error) override {
    return stream_->updateFirmwareData(data, error);
  }
  // A borrowed pointer: `stream_` keeps the ownership, so the caller must not delete it or use it
  // after the last owner of the stream is gone.
  CarvikStream* linkAdapter() override { return stream_.get(); }

 private:
  std::shared_ptr<CarvikStream> stream_;
  std::shared_ptr<AdapterEvents> events_;
};

}  // namespace

// The stream must not be null, since the driver's constructor calls it. The caller still has to
// call `attach` on the result before events can reach an API.
std::shared_ptr<KXSerialAdapterDriver> makeSerialAdapterDriver(std::shared_ptr<CarvikStream> stream) {
  return std::make_shared<AdapterDriver>(std::move(stream));
}

std::shared_ptr<KXStreamDriver> makeHubDriver(std::shared_ptr<USBManager> manager) {
  return std::make_shared<HubDriver>(std::move(manager));
}

// The manager is used only for the registration and is not kept by the reader's driver. Neither
// argument may be null.
std::shared_ptr<KXStreamDriver> makeHubReaderDriver(std::shared_ptr<HubReader> reader,
                                                    const std::shared_ptr<USBManager>& manager) {
  // Must come before the move below: afterwards `reader` is null and the manager would be given an
  // empty delegate. This is the manager's `setDelegate`, a different call from the
  // `setControlDelegate` that the hub driver makes, so one manager can serve both factories.
  manager->setDelegate(reader);
  return std::make_shared<ReaderDriver>(std::move(reader));
}

}  // namespace kestra
