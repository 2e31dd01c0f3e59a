// Pass-through channels: the encrypted head's transport, the EMV kernel's command channel,
// the RF reader, the payment and service channels and free custom commands. Each copies the
// caller's bytes unchanged as the whole request of one command.
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "sdk/foundation/Emsr.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadImpl.h"

namespace kestra {

namespace {
constexpr uint8_t kGroupSecureReader = 0x02;
constexpr uint8_t kGroupRF = 0x39;
constexpr uint8_t kGroupEmsr = 0x3B;
constexpr uint8_t kGroupEmv2 = 0x3C;
constexpr uint8_t kGroupEmv2New = 0x3E;
constexpr uint8_t kGroupTransArmor = 0x3F;
constexpr uint8_t kGroupVoltage = 0x43;
constexpr uint8_t kGroupPOG = 0x50;
constexpr uint8_t kGroupWallet = 0x60;
// Highest firmware version for which emsrCommand still sends the caller's bytes; above it the call
// returns kNotSupported.
constexpr uint32_t kHeadServedByFirmware = 0x02042605;
constexpr auto kRFTimeout = std::chrono::seconds(30);

// A null pointer is accepted only with length 0, which gives an empty request; a negative length
// is refused, as it would form an invalid range.
bool validBuffer(const uint8_t* data, int length) { return length >= 0 && (data || length == 0); }

// Negative times become 0. Fractions are kept as far as Duration can hold them, so 1.5 is not cut
// to 1 before the conversion.
foundation::Duration seconds(double s) {
  return std::chrono::duration_cast<foundation::Duration>(std::chrono::duration<double>(s < 0 ? 0 : s));
}

}  // namespace

int PPad::emsrCommand(const uint8_t* data, int length, uint8_t* out, int outCapacity, int* outLength) {
  const auto held = foundation::CallerHold::of(this);
  uint32_t firmware;
  {
    // The version is copied out in its own scope so that the mutex is released before the command
    // runs and is not held while waiting for the reply.
    std::lock_guard<std::mutex> lock(d_->identityMutex);
    firmware = d_->devInfo.firmwareVersion;
  }
  if (firmware > kHeadServedByFirmware) return ppad::kNotSupported;
  if (!validBuffer(data, length)) return ppad::kInvalidParameter;
  Bytes reply;
  const int r = d_->command(kGroupEmsr, Bytes(data, data + length), &reply);
  if (r != 0) return r;
  // A reply too large is refused whole rather than cut short, and *outLength is not set. The
  // capacity is checked even when out is null.
  if (int(reply.size()) > outCapacity) return ppad::kFailed;  // never past the caller's buffer
  if (out && !reply.empty()) std::memcpy(out, reply.data(), reply.size());
  if (outLength) *outLength = int(reply.size());
  return 0;
}

int PPad::emv2Command(const uint8_t* data, int length, Bytes* result) {
  const auto held = foundation::CallerHold::of(this);
  if (!validBuffer(data, length)) return ppad::kInvalidParameter;
  // Bit value 4 of the kernel type picks the command group: 4 or 5 select 0x3E, 3 selects 0x3C.
  const uint8_t group = (d_->emvKernelType & 4) ? kGroupEmv2New : kGroupEmv2;
  Bytes reply;
  const int r = d_->command(group, Bytes(data, data + length), &reply);
  // The first two reply bytes are left out of the result: a 5-byte reply gives 3 bytes, and one of
  // 2 bytes or fewer gives an empty result.
  if (r == 0 && result) result->assign(reply.size() > 2 ? reply.begin() + 2 : reply.end(), reply.end());
  return r;
}

int PPad::_rfWrite(const uint8_t* data, int length, Bytes* result) {
  const auto held = foundation::CallerHold::of(this);
  if (!validBuffer(data, length)) return ppad::kInvalidParameter;
  // The 30-second wait applies to rfReaderWrite too, which sends through this method.
  return commandInto(*d_, kGroupRF, Bytes(data, data + length), result, kRFTimeout);
}

int PPad::taCommand(const Bytes& request, Bytes* response) {
  const auto held = foundation::CallerHold::of(this);
  return commandInto(*d_, kGroupTransArmor, request, response);
}

int PPad::boricaCommand(int group, const Bytes& request, Bytes* response) {
  const auto held = foundation::CallerHold::of(this);
  // Only the low byte of the group number is used, so 0x13C would address group 0x3C.
  return commandInto(*d_, uint8_t(group), request, response);
}

int PPad::secureReaderCommand(const Bytes& request, Bytes* response, double timeoutSeconds) {
  const auto held = foundation::CallerHold::of(this);
  return commandInto(*d_, kGroupSecureReader, request, response, seconds(timeoutSeconds));
}

int PPad::vivaWalletCommand(const uint8_t* data, int length, Bytes* response, double timeoutSeconds) {
  const auto held = foundation::CallerHold::of(this);
  if (!validBuffer(data, length)) return ppad::kInvalidParameter;
  return commandInto(*d_, kGroupWallet, Bytes(data, data + length), response, seconds(timeoutSeconds));
}

int PPad::voltageCommand(const uint8_t* data, int length, Bytes* response) {
  const auto held = foundation::CallerHold::of(this);
  if (!validBuffer(data, length)) return ppad::kInvalidParameter;
  return commandInto(*d_, kGroupVoltage, Bytes(data, data + length), response);
}

int PPad::ppadCustomCommand(int group, double timeoutSeconds, const std::optional<Bytes>& data, Bytes* outData) {
  const auto held = foundation::CallerHold::of(this);
  // Absent data is sent as an empty request, just like data that is present but empty.
  return commandInto(*d_, uint8_t(group), data.value_or(Bytes{}), outData, seconds(timeoutSeconds));
}

int PPad::pogCommand(int module, int command, const Bytes& data, Bytes* outData) {
  const auto held = foundation::CallerHold::of(this);
  // Module and command, cut to one byte each, go in front of the caller's data.
  return commandInto(*d_, kGroupPOG, withArgs({uint8_t(module), uint8_t(command)}, data), outData);
}

// Opening and closing the reader report success without sending a command, and leave the error
// untouched.
bool PPad::rfReaderInit(int, Error*) { return true; }
bool PPad::rfReaderClose(int, Error*) { return true; }

// The return value tells only whether the write succeeded. The reader's answer arrives separately
// through rfDataAvailable, and an empty answer causes no such call.
bool PPad::rfReaderWrite(int, const uint8_t* data, int length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = _rfWrite(data, length, &reply);
  if (r != 0) {
    // The status is subtracted from the base, so a status of 9 is reported as
    // kErrorDeviceStatusBase - 9.
    if (error) *error = KXUNISDKGlobals::makeError(kErrorDeviceStatusBase - r, ppad::getErrorText(r));
    return false;
  }
  if (!reply.empty()) {
    KXUNISDKGlobals::LOG("PPAD:RF write data received: %d", int(reply.size()));
    // Behind the reader data that came before it, on the same queue.
    std::weak_ptr<PPad> self = weak_from_this();
    // The lambda carries its own copy of the reply, as the local one is gone once this method
    // returns. The weak pointer keeps a queued packet from extending the pad's life; if the pad no
    // longer exists, the packet is dropped.
    d_->deliverPacket([self, reply] {
      if (auto pad = self.lock()) pad->rfDataAvailable(reply);
    });
  }
  return true;
}

bool PPad::sysIsDevelopmentUnit() const {
  // sysInfo is read under the same mutex that emsrCommand takes for devInfo.
  std::lock_guard<std::mutex> lock(d_->identityMutex);
  return d_->sysInfo.isDevelopmentUnit();
}

int PPad::emsrGetFirmwareVersion(int* version) const {
  // Answers from the stored version without asking the head; 0 is reported as kNotSupported and
  // *version stays unchanged.
  const int v = d_->emsrFirmwareVersion;
  if (v == 0) return ppad::kNotSupported;
  if (version) *version = v;
  return 0;
}

}  // namespace kestra

// ---- The encrypted head's library, with this pinpad as its owner ---------------------------------

namespace kestra {

namespace {
constexpr int kHeadDUKPTKey = 16;
}  // namespace

int PPad::emsrIsTampered(bool* tampered) {
  const auto held = foundation::CallerHold::of(this);
  // The leading :: is needed here and in the methods below: inside the class the bare name finds
  // the member function, which hides the library function of the same name.
  return ::kestra::emsrIsTampered(ppadEmsrOwner(), tampered);
}

int PPad::emsrGetKeyVersion(int keyID, uint32_t* version) {
  const auto held = foundation::CallerHold::of(this);
  return ::kestra::emsrGetKeyVersion(ppadEmsrOwner(), keyID, version);
}

int PPad::emsrLoadInitialKey(const Bytes& data) {
  const auto held = foundation::CallerHold::of(this);
  return ::kestra::emsrLoadInitialKey(ppadEmsrOwner(), data.data(), int(data.size()));
}

int PPad::emsrLoadKey(const Bytes& data) {
  const auto held = foundation::CallerHold::of(this);
  return ::kestra::emsrLoadKey(ppadEmsrOwner(), data.data(), int(data.size()));
}

int PPad::emsrUpdateFirmware(const Bytes& file) {
  const auto held = foundation::CallerHold::of(this);
  return ::kestra::emsrUpdateFirmware(ppadEmsrOwner(), file.data(), int(file.size()));
}

int PPad::emsrGetDeviceModel(std::string* model) {
  const auto held = foundation::CallerHold::of(this);
  char buf[17] = {};
  const int r = ::kestra::emsrGetDeviceModel(ppadEmsrOwner(), buf);
  // strnlen stops at the end of the buffer, so the name is read within bounds even if no zero byte
  // follows it.
  if (r == 0 && model) model->assign(buf, strnlen(buf, sizeof buf));
  return r;
}

int PPad::emsrGetDUKPTSerial(Bytes* ksn) {
  const auto held = foundation::CallerHold::of(this);
  Bytes out;
  const int r = ::kestra::emsrGetDUKPTSerial(ppadEmsrOwner(), kHeadDUKPTKey, &out);
  // Any result of 0 or more counts as success and is passed back as it is, whereas
  // emsrGetDeviceModel accepts 0 alone. The local buffer keeps *ksn unchanged on an error.
  if (r >= 0 && ksn) *ksn = std::move(out);
  return r;
}

int PPad::emsrGetSerialNumber(Bytes* serial) {
  const auto held = foundation::CallerHold::of(this);
  Bytes out;
  const int r = ::kestra::emsrGetSerialNumber(ppadEmsrOwner(), &out);
  if (r >= 0 && serial) *serial = std::move(out);
  return r;
}

int PPad::emsrGetSupportedEncryptions(std::vector<int>* algorithms) {
  const auto held = foundation::CallerHold::of(this);
  Bytes out;
  const int r = ::kestra::emsrGetSupportedEncryptions(ppadEmsrOwner(), &out);
  // Each byte of the list becomes one int, replacing whatever the caller's vector held.
  if (r >= 0 && algorithms) algorithms->assign(out.begin(), out.end());
  return r;
}

std::optional<nlohmann::json> PPad::emsrGetFirmwareInformation(const Bytes& file) {
  const auto held = foundation::CallerHold::of(this);
  char name[17] = {};
  int version = 0;
  // Any result other than 0 gives nullopt, so the caller learns that the file was not accepted but
  // not the error code.
  if (::kestra::emsrGetFirmwareInformation(ppadEmsrOwner(), file.data(), int(file.size()), name, &version) != 0)
    return std::nullopt;
  char revision[32];
  // The last two decimal digits are the minor part, padded with a zero: 205 becomes "2.05" and
  // 1234 becomes "12.34".
  std::snprintf(revision, sizeof revision, "%d.%02d", version / 100, version % 100);
  return nlohmann::json{{"deviceModel", std::string(name, strnlen(name, sizeof name))},
                        {"firmwareRevision", revision},
                        {"firmwareRevisionNumber", version}};
}

int PPad::emsrSetEncryption(int algorithm, int keyID, const nlohmann::json* params) {
  const auto held = foundation::CallerHold::of(this);
  // A numeric "keyID" in params overrides the argument; if params is null, is not an object or has
  // no such number, the argument stands. Checking the type first matters because get<int>() throws
  // on a value such as a string.
  if (params && params->is_object() && params->contains("keyID") && (*params)["keyID"].is_number())
    keyID = (*params)["keyID"].get<int>();
  // No parameter bytes are passed on, so "keyID" is the one entry of params that has an effect.
  return ::kestra::emsrSetEncryption(ppadEmsrOwner(), algorithm, keyID, nullptr, 0);
}

}  // namespace kestra
