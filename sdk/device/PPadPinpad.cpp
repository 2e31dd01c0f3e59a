#include "sdk/device/PPadPinpad.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/foundation/Json.h"
#include "sdk/device/KXDevices.h"
#include "sdk/device/KXDriverEvents.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/rf/RFWrapper.h"

namespace kestra {

// The driver's callbacks, passed on to the device API on the thread they arrive on.
class PPadPinpad::Events final : public KXPinpadEvents<KXDevices> {};

PPadPinpad::PPadPinpad(std::shared_ptr<PPad> pad) : pad_(std::move(pad)), events_(std::make_shared<Events>()) {}

PPadPinpad::~PPadPinpad() { pad_->removeDelegate(events_); }

void PPadPinpad::attach(std::weak_ptr<KXDevices> api) {
  events_->api = std::move(api);
  pad_->addDelegate(events_);
}

std::shared_ptr<PPad> PPadPinpad::sharedPad() { return PPad::sharedDevice().shared_from_this(); }

std::shared_ptr<AccessoryManagerDelegate> PPadPinpad::accessoryDriver() { return pad_; }
// The identity and connection calls passed on unchanged.
#define KX_MANAGED(R, N, P, A) \
  R PPadPinpad::N P { return pad_->N A; }
#include "sdk/device/KXManagedCalls.inc"
int PPadPinpad::connectWithStreams(std::shared_ptr<accessory::InputStream> input,
                                   std::shared_ptr<accessory::OutputStream> output, std::optional<uint64_t> since) {
  return pad_->connectWithStreams(std::move(input), std::move(output), since);
}

int PPadPinpad::emsrCommand(const uint8_t* packet, int length, uint8_t* reply, int capacity) {
  int n = 0;
  return pad_->emsrCommand(packet, length, reply, capacity, &n) == 0 ? n : kErrorTimeout;
}

int PPadPinpad::msSimulateCardData(const std::optional<std::string>& track1,
                                   const std::optional<std::string>& track2,
                                   const std::optional<std::string>& track3) {
  return pad_->msSimulateCardDataTrack1(track1, track2, track3);
}

int PPadPinpad::msGetLoyaltyNumber(int id, Bytes* data) {
  std::string number;
  const int r = pad_->msGetLoyaltyNumber(id, &number);
  if (r == 0 && data) *data = foundation::bytesOf(number);
  return r;
}

std::optional<nlohmann::json> PPadPinpad::msGetLastCardMaskedData(Error* error) {
  auto card = pad_->msGetLastCardMaskedData(error);
  if (!card) return std::nullopt;
  nlohmann::json out = nlohmann::json::object();
  for (auto& [key, value] : *card) {
    out[key] = value;
    foundation::secureClear(value);
  }
  return out;
}

// `params` is the parameters record ("uniqueID", "randomSeed") as JSON text; anything else
// lets the pinpad choose them.
int PPadPinpad::msUniversalGetEncryptedCardData(int format, int keyID, const Bytes& params, Bytes* data) {
  const auto record =
      foundation::parseJson(std::string_view(reinterpret_cast<const char*>(params.data()), params.size()));
  return pad_->msUniversalGetEncryptedCardDataWithAlgorithm(format, keyID,
                                                            record && record->is_object() ? &*record : nullptr, data);
}

bool PPadPinpad::rfReaderInit(int readerType, Error* error) {
  pad_->setRFDataSink([](const Bytes& data) { RFWrapper::dataAvaiable(data); });
  return pad_->rfReaderInit(readerType, error);
}

bool PPadPinpad::rfReaderClose(int readerType, Error* error) { return pad_->rfReaderClose(readerType, error); }

// The reader's answer reaches the stack through the sink, so the write itself returns none.
std::optional<Bytes> PPadPinpad::rfReaderWrite(int readerType, const uint8_t* data, int length, Error* error) {
  if (!pad_->rfReaderWrite(readerType, data, length, error)) return std::nullopt;
  return Bytes{};
}

int PPadPinpad::barGetScanMode(int* mode) {
  const int r = pad_->_barGetScanMode();
  if (r == 0 && mode) *mode = pad_->barcodeScanMode();
  return r;
}

// A hand-written forwarder only because the interface's "no device" body needs the whole
// JSON type, which the driver headers do not include.
std::optional<nlohmann::json> PPadPinpad::sysGetFirmwareFileInformation(const Bytes& file) {
  return pad_->sysGetFirmwareFileInformation(file);
}

// The pinpad has no reply data for this command; only its status comes back.
int PPadPinpad::_barcodeEngineGetInitData(Bytes* /*data*/) { return pad_->_barcodeEngineGetInitData(); }

// The calls passed to `PPad` unchanged.
#define KX_PINPAD(R, N, P, A, F) \
  R PPadPinpad::N P { return pad_->N A; }
#include "sdk/device/KXPinpadCalls.inc"

// The printer channel of pinpads with a printer.
#define KXDEF
#define KX_PRN_SHARED(R, API, DRV, PIN, P, A, F) \
  R PPadPinpad::PIN P { return pad_->PIN A; }
#include "sdk/device/KXPrinterAPI.inc"

}  // namespace kestra
