// The sleeve's SAM slot (command 60): the slot as a smart-card slot, and the transport of
// the iClass SAM message layer, whose frames go to the SAM with sub-command 04 and whose RF
// requests are served on the sleeve's RF reader (channel 6, PicoPass).

#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/rf/IClassSam.h"
#include "sdk/rf/RFWrapper.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/sleeve/PellanImpl.h"
#include "sdk/sleeve/PellanTransport.h"

namespace kestra {

namespace {

// Carries slot power, APDUs and iClass message frames to the SAM over one sleeve command, whose
// first data byte says which kind follows. APDU answers are split into data and status word. The
// hid methods register this sleeve as the message layer's transport, run one layer command and
// return its bytes. Through that transport the layer sends frames to the SAM and exchanges frames
// with the card on the RF reader. Nothing here opens the reader, so a command that needs the card
// relies on it being open already.
constexpr int kCmdSam = 60;
constexpr uint8_t kSamPowerOff = 0x01;
constexpr uint8_t kSamPowerOn = 0x02;
constexpr uint8_t kSamIClassFrame = 0x04;
constexpr uint8_t kSamApdu = 0x06;
// The command's data is assembled in a buffer of this size.
constexpr size_t kSamCommandMax = 1023;
constexpr int kIClassRFChannel = 6;
// With the six header bytes that iClassRFCommand puts in front, the largest frame is 506 + 6 = 512
// bytes.
constexpr int kIClassRFMaxData = 506;

bool invalidParameter(Error* error) {
  return pellanFail(error, kErrorInvalidParameter,
                    std::string(KXErrors::getErrorDescription(kErrorInvalidParameter)));
}

// Reports a failed message command as a time-out, whatever code or short length the layer
// returned; that code does not reach the caller.
bool hidFail(Error* error) {
  const Error e = pellanError(kErrorTimeout, std::string(KXErrors::getErrorDescription(kErrorTimeout)));
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  return foundation::fail(error, e);
}

// Splits an APDU answer into its data and status word.
std::optional<Bytes> apduAnswer(const std::optional<Bytes>& answer, uint16_t* status, Error* error) {
  // The command was given the same error object, so nothing is added to it here.
  if (!answer) return std::nullopt;
  rfDbgData("scR<<", answer->data(), int(answer->size()));
  if (answer->size() < 2) {
    pellanFail(error, kErrorTimeout, "Invalid data length received");
    return std::nullopt;
  }
  // The last two bytes are the status, high byte first: 90 00 gives 0x9000 and leaves empty data.
  // The status is not judged, so a refusal such as 69 85 still counts as an answer.
  if (status) *status = uint16_t(((*answer)[answer->size() - 2] << 8) | answer->back());
  return Bytes(answer->begin(), answer->end() - 2);
}

// The iClass SAM layer's transport through one sleeve.
class PellanIClassTransport final : public IClassTransport {
 public:
  // The sleeve is held weakly, so a transport registered with the layer does not keep it alive.
  // Once the sleeve is gone, iClassWrite returns the time-out error.
  explicit PellanIClassTransport(std::weak_ptr<Pellan> pellan) : pellan_(std::move(pellan)) {}

  int iClassWrite(const uint8_t* data, int length) override {
    auto p = pellan_.lock();
    // The sub-command byte counts towards the 1023, so a frame may have at most 1022 bytes.
    if (!p || length < 0 || size_t(length) + 1 > kSamCommandMax)
      return p ? kErrorInvalidParameter : kErrorTimeout;
    Bytes command{kSamIClassFrame};
    command.insert(command.end(), data, data + length);
    // A command for the card's module may carry keys or card data: its length only.
    KXUNISDKGlobals::LOG("PN:hidW>> %d bytes", int(command.size()));
    // The layer learns here only whether the command went through; the bytes of the reply are
    // dropped.
    return p->iClassCommand(command) ? 0 : kErrorTimeout;
  }

  int iClassRFCommand(int /*protocol*/, int parameter, int flags, const uint8_t* data, int length, Bytes* out,
                      int timeoutMs) override {
    if (length < 0 || length > kIClassRFMaxData || (length > 0 && !data)) return kErrorInvalidParameter;
    // Parameter and time-out travel high byte first: parameter 0x0184 and 300 ms give FF 01 84,
    // the flags, then 01 2C.
    Bytes frame{0xFF, uint8_t(parameter >> 8), uint8_t(parameter), uint8_t(flags), uint8_t(timeoutMs >> 8),
                uint8_t(timeoutMs)};
    frame.insert(frame.end(), data, data + length);
    rfDbgData("PN:iRF>>", data, length);
    const int r = rfCardTransceive(kIClassRFChannel, frame.data(), int(frame.size()));
    // A negative code goes back to the layer unchanged, and the answer is fetched only after a
    // successful exchange. A result of 0 is a success with an empty answer.
    if (r < 0) return r;
    const Bytes answer = rfCmdAnswer();
    rfDbgData("PN:iRF<<", answer.data(), int(answer.size()));
    if (out) *out = answer;
    return int(answer.size());
  }

  void iClassReset() override {}

 private:
  std::weak_ptr<Pellan> pellan_;
};

}  // namespace

// The layer's commands take no sleeve argument, so each hid method registers its own sleeve first.
// The object must be owned by a shared_ptr, or the weak pointer is empty and the transport cannot
// reach it.
void Pellan::useAsIClassTransport() { iClassSetTransport(std::make_shared<PellanIClassTransport>(weak_from_this())); }

std::optional<Bytes> Pellan::samPowerOn(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto answer = d_->command(0, kCmdSam, {kSamPowerOn}, error);
  if (!answer) return std::nullopt;
  // An accepted command that brings no bytes counts as a failed power-up.
  if (answer->empty()) {
    pellanFail(error, kErrorTimeout, "Invalid data length received");
    return std::nullopt;
  }
  return answer;
}

bool Pellan::samPowerOff(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(0, kCmdSam, {kSamPowerOff}, error).has_value();
}

std::optional<Bytes> Pellan::samRawAPDU(const Bytes& apdu, uint16_t* status, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (apdu.size() + 1 > kSamCommandMax) {
    invalidParameter(error);
    return std::nullopt;
  }
  Bytes command{kSamApdu};
  command.insert(command.end(), apdu.begin(), apdu.end());
  rfDbgData("scW>>", apdu.data(), int(apdu.size()));
  return apduAnswer(d_->command(0, kCmdSam, command, error), status, error);
}

std::optional<Bytes> Pellan::samCAPDU(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                                      const std::optional<Bytes>& data, int outLength, uint16_t* status,
                                      Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // The length travels in one byte, so 256 could not be expressed. The check comes first, so a
  // refused call has sent nothing.
  if (data && data->size() > 255) {
    invalidParameter(error);
    return std::nullopt;
  }
  Bytes command{kSamApdu, cla, ins, p1, p2};
  // Absent and empty data differ on the wire. With outLength -1, 00 A4 04 00 goes out as 06 00 A4
  // 04 00 00 when data is absent, but without the last 00 when it is empty.
  if (!data) {
    command.push_back(0x00);
  } else if (!data->empty()) {
    command.push_back(uint8_t(data->size()));
    command.insert(command.end(), data->begin(), data->end());
  }
  // -1 leaves out the expected-length byte, while 0 is sent as 00.
  if (outLength != -1) command.push_back(uint8_t(outLength));
  rfDbgData("scW>>", command.data() + 1, int(command.size() - 1));
  return apduAnswer(d_->command(0, kCmdSam, command, error), status, error);
}

// True means that an answer with a status word arrived, not that the SAM accepted the APDU; the
// caller must look at status. Any answer data is discarded.
bool Pellan::samAPDU(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const std::optional<Bytes>& data,
                     uint16_t* status, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return samCAPDU(cla, ins, p1, p2, data, -1, status, error).has_value();
}

// Expects data to begin with its sub-command byte already, so the limit applies to the size as it
// stands.
std::optional<Bytes> Pellan::iClassCommand(const Bytes& data, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (data.size() > kSamCommandMax) {
    invalidParameter(error);
    return std::nullopt;
  }
  return d_->command(0, kCmdSam, data, error);
}

namespace {

// Runs one SAM message command; its answer of at least `minimum` bytes, else error -6.
template <class Command>
std::optional<Bytes> hidRun(const char* name, Error* error, int minimum, Command command) {
  KXUNISDKGlobals::LOG("PN:%s", name);
  Bytes answer;
  const int r = command(&answer);
  // The number returned by the layer decides, not the size of answer. Callers pass 1 where an
  // empty reply is useless and 0 where zero already means success.
  if (r < minimum) {
    hidFail(error);
    return std::nullopt;
  }
  KXUNISDKGlobals::LOG("PN:%s answered %d bytes", name, int(answer.size()));  // credentials: length only
  return answer;
}

}  // namespace

std::optional<Bytes> Pellan::hidGetVersionInfo(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  useAsIClassTransport();
  return hidRun("hidGetVersionInfo", error, 1, [](Bytes* out) { return samCommandGetVersionInfo(out); });
}

std::optional<Bytes> Pellan::hidGetSerialNumber(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  useAsIClassTransport();
  return hidRun("hidGetSerialNumber", error, 1, [](Bytes* out) { return samCommandGetSerialNumber(out); });
}

std::optional<Bytes> Pellan::hidGetContentElement(int element, const std::optional<Bytes>& pin,
                                                  const std::optional<Bytes>& rootSoOID, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  useAsIClassTransport();
  return hidRun("hidGetContentElement", error, 1, [&](Bytes* out) {
    // An absent pin or rootSoOID reaches the layer as a null pointer with length 0.
    return samCommandGetContentElement(element, pin ? pin->data() : nullptr, pin ? int(pin->size()) : 0,
                                       rootSoOID ? rootSoOID->data() : nullptr,
                                       rootSoOID ? int(rootSoOID->size()) : 0, out);
  });
}

std::optional<Bytes> Pellan::hidProcessKeyRollerCard(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  useAsIClassTransport();
  // The lambda leaves the output buffer alone, so success is an empty Bytes and failure is
  // nullopt. Callers must test the optional, not its size.
  auto r = hidRun("hidProcessKeyRollerCard", error, 0,
                  [](Bytes*) { return samCommandProcessKeyRollerCard(); });
  if (r) r->clear();
  return r;
}

std::optional<Bytes> Pellan::hidProcessConfigCard(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  useAsIClassTransport();
  auto r = hidRun("hidProcessConfigCard", error, 0, [](Bytes*) { return samCommandProcessConfigCard(); });
  if (r) r->clear();
  return r;
}

}  // namespace kestra
