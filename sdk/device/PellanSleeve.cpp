#include "sdk/device/PellanSleeve.h"

#include "sdk/device/HubDevices.h"
#include "sdk/hub/CarvikStream.h"
#include "sdk/hub/HubReaders.h"
#include "sdk/hub/USBManager.h"
#include "sdk/rf/IClassSam.h"
#include "sdk/rf/RFWrapper.h"

#include "sdk/device/BTLELink.h"
#include "sdk/device/KXDevices.h"
#include "sdk/device/KXDriverEvents.h"
#include "sdk/device/PPadPinpad.h"
#include "sdk/device/PrinterDevice.h"
#include "sdk/printer/Printer.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/transport/EAManager.h"

namespace kestra {

// The driver's callbacks, passed on to the device API on the thread they arrive on.
class PellanSleeve::Events final : public KXSleeveEvents<KXDevices> {};

PellanSleeve::PellanSleeve(std::shared_ptr<Pellan> pellan)
    : pellan_(std::move(pellan)), events_(std::make_shared<Events>()) {}

PellanSleeve::~PellanSleeve() { pellan_->removeDelegate(events_); }

std::shared_ptr<AccessoryManagerDelegate> PellanSleeve::accessoryDriver() { return pellan_; }

void PellanSleeve::attach(std::weak_ptr<KXDevices> api) {
  events_->api = std::move(api);
  pellan_->addDelegate(events_);
}

// The identity and connection calls passed on unchanged.
#define KX_MANAGED(R, N, P, A) \
  R PellanSleeve::N P { return pellan_->N A; }
#include "sdk/device/KXManagedCalls.inc"
bool PellanSleeve::connectWithStreams(std::shared_ptr<accessory::InputStream> input,
                                      std::shared_ptr<accessory::OutputStream> output, Error* error,
                                      std::optional<uint64_t> since) {
  return pellan_->connectWithStreams(std::move(input), std::move(output), error, since);
}
int PellanSleeve::emsrCommand(const uint8_t* packet, int length, uint8_t* reply, int capacity) {
  return pellan_->emsrCommand(packet, length, reply, capacity);
}

// The calls passed to `Pellan` unchanged.
#define KX_SLEEVE(R, N, P, A, F) \
  R PellanSleeve::N P { return pellan_->N A; }
#include "sdk/device/KXSleeveCalls.inc"

std::optional<nlohmann::json> PellanSleeve::getFirmwareFileInformation(const Bytes& data, Error* error) {
  auto info = pellan_->getFirmwareFileInformation(data, error);
  if (!info) return std::nullopt;
  return info->toJson();
}

// ---- Factories ---------------------------------------------------------------------------------

namespace {

class PellanDriverFactory final : public KXDriverFactory {
 public:
  PellanDriverFactory(std::shared_ptr<Pellan> pellan, EAManager* manager, std::shared_ptr<PPad> pad,
                      std::shared_ptr<KXBLEStreamDriver> ble)
      : pellan_(std::move(pellan)), manager_(manager), pad_(std::move(pad)) {
    ble_.keep(std::move(ble));
  }
  std::shared_ptr<KXBLEStreamDriver> makeBLEStream() override {
    if (!ble_.present()) return makeBTLELink();
    return ble_.forCaller();  // the caller's own stream, handed back to the device API's holder
  }
  std::shared_ptr<KXSleeveDriver> makeSleeve() override { return std::make_shared<PellanSleeve>(pellan_); }
  // The printers and the pinpad also take devices plugged into the hub's ports: they are the
  // hub's first port-device drivers, before the HID readers, as the device API makes them.
  std::shared_ptr<KXPinpadDriver> makePinpad() override {
    if (!pad_) return KXDriverFactory::makePinpad();
    auto pinpad = std::make_shared<PPadPinpad>(pad_);
    if (manager_) hub()->setDelegate(pinpad->accessoryDriver());
    return pinpad;
  }
  std::shared_ptr<KXPrinterDriver> makePrinter(int index) override {
    if (!manager_) return KXDriverFactory::makePrinter(index);
    auto printer = std::make_shared<PrinterDevice>(Printer::create(index, *manager_));
    hub()->setDelegate(printer->accessoryDriver());
    return printer;
  }
  std::shared_ptr<KXSerialAdapterDriver> makeSerialAdapter() override {
    return manager_ ? makeSerialAdapterDriver(CarvikStream::create()) : KXDriverFactory::makeSerialAdapter();
  }
  std::shared_ptr<KXStreamDriver> makeHub() override {
    return manager_ ? makeHubDriver(hub()) : KXDriverFactory::makeHub();
  }
  std::shared_ptr<KXStreamDriver> makeBarcodeHID() override {
    return manager_ ? makeHubReaderDriver(BarcodeHID::create(), hub()) : KXDriverFactory::makeBarcodeHID();
  }
  std::shared_ptr<KXStreamDriver> makeKeyboardHID() override {
    return manager_ ? makeHubReaderDriver(KeyboardHID::create(), hub()) : KXDriverFactory::makeKeyboardHID();
  }
  std::shared_ptr<KXStreamDriver> makeMagtek() override {
    return manager_ ? makeHubReaderDriver(Magtek::create(), hub()) : KXDriverFactory::makeMagtek();
  }
  EAManager* accessoryManager() override { return manager_; }
  void tryConnect() override {
    if (manager_) manager_->tryConnect();
  }

 private:
  std::shared_ptr<Pellan> pellan_;
  EAManager* manager_;
  std::shared_ptr<PPad> pad_;
  // The caller's stream, where it gives one: handed on to the device API, never called here.
  KXDelegateSlot<KXBLEStreamDriver> ble_{"PellanDriverFactory"};
  // The hub of this factory's drivers: the process-wide one over the shared accessory
  // manager, a hub of its own over any other.
  std::shared_ptr<USBManager> hub() {
    if (!hub_)
      hub_ = manager_ == &EAManager::sharedManager() ? USBManager::sharedManager().shared_from_this()
                                                     : USBManager::create();
    return hub_;
  }
  std::shared_ptr<USBManager> hub_;
};

}  // namespace

std::shared_ptr<KXDriverFactory> makePellanDriverFactory(std::shared_ptr<Pellan> pellan, EAManager* manager,
                                                         std::shared_ptr<PPad> pad,
                                                         std::shared_ptr<KXBLEStreamDriver> ble) {
  return std::make_shared<PellanDriverFactory>(std::move(pellan), manager, std::move(pad), std::move(ble));
}

std::shared_ptr<KXDriverFactory> KXDriverFactory::standard() {
  Pellan& pellan = Pellan::sharedDevice();
  return makePellanDriverFactory(pellan.shared_from_this(), &EAManager::sharedManager(),
                                 PPadPinpad::sharedPad());
}

// ---- Contactless reader ---------------------------------------------------------------------

namespace {
// The sleeve's reader bytes (answers and card events) go to the contactless stack, its SAM's
// answers to the iClass SAM layer.
class RFStackSink final : public PellanModuleSink {
 public:
  void rfDataAvailable(const Bytes& data) override { RFWrapper::dataAvaiable(data); }
  void iClassDataAvailable(const uint8_t* data, int length) override { kestra::iClassDataAvailable(data, length); }
};
}  // namespace

void PellanSleeve::ensureModuleSink() {
  if (!pellan_->moduleSink()) pellan_->setModuleSink(std::make_shared<RFStackSink>());
}

bool PellanSleeve::rfReaderInit(int readerType, Error* error) {
  ensureModuleSink();
  return pellan_->rfReaderInit(readerType, error);
}

// ---- Settings, keys, TransArmor, Voltage and the SAM slot ----------------------------------

bool PellanSleeve::getInternalBatteryChargeCurrentMode(int* mode, Error* error) {
  bool on = false;
  if (!pellan_->getInternalBatteryChargeCurrentMode(&on, error)) return false;
  if (mode) *mode = on ? 1 : 0;
  return true;
}
int PellanSleeve::getFirmwareVersion() { return pellan_->getFirmwareVersion(); }
int PellanSleeve::getFWVER() { return pellan_->getFWVER(); }

// ---- The UHF tag reader and the HID SAM module --------------------------------------------------

std::optional<Bytes> PellanSleeve::hidGetVersionInfo(Error* error) {
  ensureModuleSink();
  return pellan_->hidGetVersionInfo(error);
}

std::optional<Bytes> PellanSleeve::hidGetSerialNumber(Error* error) {
  ensureModuleSink();
  return pellan_->hidGetSerialNumber(error);
}

std::optional<Bytes> PellanSleeve::hidGetContentElement(int element, const std::optional<Bytes>& pin,
                                                        const std::optional<Bytes>& rootSoOID, Error* error) {
  ensureModuleSink();
  return pellan_->hidGetContentElement(element, pin, rootSoOID, error);
}

std::optional<Bytes> PellanSleeve::hidProcessKeyRollerCard(Error* error) {
  ensureModuleSink();
  return pellan_->hidProcessKeyRollerCard(error);
}

std::optional<Bytes> PellanSleeve::hidProcessConfigCard(Error* error) {
  ensureModuleSink();
  return pellan_->hidProcessConfigCard(error);
}

}  // namespace kestra
