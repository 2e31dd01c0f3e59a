// The device API's scan-engine calls: engine control and the make-specific configuration
// routed to the sleeve or the pinpad, the raw pass-through to the engine, and the exchanges
// built on it (chunked writes, buffered reads with a stop byte, the Intermec command frame
// and query, the Zebra command exchange).
//
// The bytes an engine sent that no read has taken yet stay in this object's read buffer
// (4,112 bytes; what arrives beyond that is dropped and logged) for the next read. Only the
// text write takes the engine lock: callers that interleave engine dialogues from several
// threads serialise them themselves.

#include "sdk/device/KXDevices.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/Clock.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/sleeve/PellanTransport.h"

namespace kestra {

namespace {

// Bounds the text write as well, which accepts strictly less than this, so a text goes out as one
// chunk.
constexpr size_t kEngineChunk = 256;
// Counted from the last accepted chunk, not from the start of the write, so a long transfer may
// take far longer as long as it keeps moving.
constexpr auto kEngineWriteStall = std::chrono::seconds(5);
constexpr auto kEngineBusyPause = std::chrono::milliseconds(100);
constexpr auto kEnginePollPause = std::chrono::milliseconds(50);
// Statuses of a busy engine line: the sleeve's and the pinpad's (status 38).
constexpr int kSleeveBusy = kErrorBusy;
constexpr int kPinpadBusy = kErrorDeviceBusy;
constexpr size_t kIntermecQueryMax = 512;
constexpr int kIntermecAck = 0x32;
constexpr int kIntermecDone = 0x31;
// Sleeve firmware below this number gets a short scan before an Intermec query: 5057 does, 5058
// does not.
constexpr int kSleeveNewQueryFirmware = 5058;

foundation::MonoTime now() { return foundation::Clock::current().now(); }
foundation::Duration seconds(double s) {
  return std::chrono::duration_cast<foundation::Duration>(std::chrono::duration<double>(s));
}

bool engineFail(Error* error, int code, const std::string& text) {
  const Error e = KXUNISDKGlobals::makeError(code, text);
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  return foundation::fail(error, e);
}

bool notSupported(Error* error) {
  return engineFail(error, kErrorUnsupported, KXErrors::getErrorDescription(kErrorUnsupported));
}

}  // namespace

// Asks the given device itself for its engine value. Errors are dropped because the callers only
// test bits; any other kind answers 0, which fails those tests.
int KXDevices::engineValue(Kind kind) {
  switch (kind) {
    case Kind::Sleeve: return sleeve_.getSupportedFeature(kFeatureBarcodeEngine, nullptr);
    case Kind::Pinpad: return pinpad_.getSupportedFeature(kFeatureBarcodeEngine, nullptr);
    default: return 0;
  }
}

// ---- Control and configuration per make --------------------------------------------------------

bool KXDevices::barcodeEngineResetToDefaultsInside(Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) return routeError(error);
  if (*kind == Kind::Pinpad) return ppadResult(pinpad_.barReset(), error);
  // The reset's own result is what the caller gets. The Opticon step after it passes no error, so
  // a failure there does not change the answer.
  const bool ok = sleeve_.barcodeEngineResetToDefaults(error);
  // An Opticon engine's own defaults differ from the sleeve's: "A0" puts them back in step.
  if (engineValue(Kind::Sleeve) & 1) sleeve_.barcodeOpticonSetParams("A0", true, nullptr);
  return ok;
}

bool KXDevices::barcodeEngineCheckReadyInside(bool* ready, Error* error) {
  // The list names the sleeve alone, as in the other sleeve-only calls below: there is no pinpad
  // branch, and without a route the error is filled before the sleeve is touched.
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeEngineCheckReady(ready, error);
}

bool KXDevices::barcodeEnginePowerControlInside(bool on, int maxTimeMinutes, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeEnginePowerControl(on, maxTimeMinutes, error);
}

bool KXDevices::barcodeOpticonSetInitStringInside(const std::string& text, Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) return routeError(error);
  // The engine of the routed device decides. With both devices connected, the pinpad's value says
  // nothing about a text bound for the sleeve.
  if (!(engineValue(*kind) & 1)) return notSupported(error);
  if (*kind == Kind::Pinpad) return ppadResult(pinpad_.barOpticonSetInitString(text), error);
  return sleeve_.barcodeOpticonSetInitString(text, error);
}

bool KXDevices::barcodeOpticonSetParamsInside(const std::string& params, bool saveToFlash, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeOpticonSetParams(params, saveToFlash, error);
}

std::optional<std::string> KXDevices::barcodeOpticonGetIdentInside(Error* error) {
  if (!route({Kind::Sleeve})) {
    routeError(error);
    return std::nullopt;
  }
  return sleeve_.barcodeOpticonGetIdent(error);
}

bool KXDevices::barcodeOpticonUpdateFirmwareInside(const Bytes& image, bool bootLoader, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeOpticonUpdateFirmware(image, bootLoader, error);
}

bool KXDevices::barcodeCodeSetParamInside(int param, uint64_t value, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeCodeSetParam(param, value, error);
}

bool KXDevices::barcodeCodeGetParamInside(int param, uint64_t* value, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeCodeGetParam(param, value, error);
}

bool KXDevices::barcodeCodeUpdateFirmwareInside(const std::string& fileName, const Bytes& image, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeCodeUpdateFirmware(fileName, image, error);
}

std::optional<KXEngineInformation> KXDevices::barcodeCodeGetInformationInside(Error* error) {
  if (!route({Kind::Sleeve})) {
    routeError(error);
    return std::nullopt;
  }
  return sleeve_.barcodeCodeGetInformation(error);
}

bool KXDevices::barcodeHoneywellSetInitStringInside(const Bytes& data, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeHoneywellSetInitString(data, error);
}

bool KXDevices::barcodeIntermecSetInitDataInside(const Bytes& data, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeIntermecSetInitData(data, error);
}

std::optional<Bytes> KXDevices::barcodeIntermecGetInitDataInside(Error* error) {
  if (!route({Kind::Sleeve})) {
    routeError(error);
    return std::nullopt;
  }
  return sleeve_.barcodeIntermecGetInitData(error);
}

std::optional<Bytes> KXDevices::barcodeNewlandQueryInside(const Bytes& query, Error* error) {
  if (!route({Kind::Sleeve})) {
    routeError(error);
    return std::nullopt;
  }
  return sleeve_.barcodeNewlandQuery(query, error);
}

bool KXDevices::barcodeNewlandSetInitStringInside(const std::string& text, Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) return routeError(error);
  // The pinpad takes the text as raw bytes, the sleeve as a string; no terminator is added.
  if (*kind == Kind::Pinpad) return ppadResult(pinpad_.barSetInitData(Bytes(text.begin(), text.end())), error);
  return sleeve_.barcodeNewlandSetInitString(text, error);
}

bool KXDevices::barcodeNewlandUpdateFirmwareInside(const Bytes& image, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeNewlandUpdateFirmware(image, error);
}

bool KXDevices::barcodeZebraSetInitDataInside(const Bytes& data, Error* error) {
  // The make is checked here because the call underneath is the general one, which routes to
  // either device and does not ask for the make itself.
  if (getSupportedFeature(kFeatureBarcodeEngine, nullptr) != 5)
    return engineFail(error, kErrorUnsupported, "No zebra barcode engine present");
  return _barcodeEngineSetInitData(data, error);
}

// ---- Raw pass-through ------------------------------------------------------------------------------

std::optional<Bytes> KXDevices::engineExchange(int (KXPinpadDoor::*pinpad)(const uint8_t*, int, Bytes*) const,
                                               std::optional<Bytes> (KXSleeveDoor::*sleeve)(const uint8_t*, int,
                                                                                           Error*) const,
                                               const uint8_t* data, int length, Error* error) {
  // Shared body of the plain and the special write: the caller hands in one member pointer per
  // device and only the routed one is called. Data goes on in one piece, so any splitting is up to
  // the caller.
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) {
    routeError(error);
    return std::nullopt;
  }
  if (*kind == Kind::Sleeve) return (sleeve_.*sleeve)(data, length, error);
  // A pinpad call that succeeds without answer bytes gives an empty Bytes, not std::nullopt.
  // Callers must keep the two apart: nullopt is a failure, empty is silence.
  Bytes out;
  if (!ppadResult((pinpad_.*pinpad)(data, length, &out), error)) return std::nullopt;
  return out;
}

std::optional<Bytes> KXDevices::_barcodeEngineWriteInside(const uint8_t* data, int length, Error* error) {
  return engineExchange(&KXPinpadDoor::_barcodeEngineWrite, &KXSleeveDoor::_barcodeEngineWrite, data, length,
                        error);
}

std::optional<Bytes> KXDevices::_barcodeEngineSpecialWriteInside(const uint8_t* data, int length, Error* error) {
  return engineExchange(&KXPinpadDoor::_barcodeEngineSpecialWrite, &KXSleeveDoor::_barcodeEngineSpecialWrite,
                        data, length, error);
}

// One poll of the engine line that goes past the read buffer: it neither looks at buffered bytes
// nor adds to them. barcodeEngineReadInside does the buffering on top of it.
std::optional<Bytes> KXDevices::_barcodeEngineReadInside(Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) {
    routeError(error);
    return std::nullopt;
  }
  if (*kind == Kind::Sleeve) return sleeve_._barcodeEngineRead(error);
  Bytes out;
  if (!ppadResult(pinpad_._barcodeEngineRead(&out), error)) return std::nullopt;
  return out;
}

bool KXDevices::_barcodeEngineDownloadModeEnableInside(bool on, Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) return routeError(error);
  if (*kind == Kind::Sleeve) return sleeve_._barcodeEngineDownloadModeEnable(on, error);
  return ppadResult(pinpad_._barcodeEngineDownloadModeEnable(on), error);
}

// Changes the speed on the carrying device's side only. The engine needs a command of its own
// first, as the Zebra update shows.
bool KXDevices::_barcodeEngineChangeBaudRateInside(int baud, Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) return routeError(error);
  if (*kind == Kind::Sleeve) return sleeve_._barcodeEngineChangeBaudRate(baud, error);
  return ppadResult(pinpad_._barcodeEngineChangeBaudRate(baud), error);
}

std::optional<Bytes> KXDevices::_barcodeEngineGetInitDataInside(Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) {
    routeError(error);
    return std::nullopt;
  }
  if (*kind == Kind::Sleeve) return sleeve_._barcodeEngineGetInitData(error);
  Bytes out;
  if (!ppadResult(pinpad_._barcodeEngineGetInitData(&out), error)) return std::nullopt;
  return out;
}

bool KXDevices::_barcodeEngineSetInitDataInside(const Bytes& data, Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) return routeError(error);
  if (*kind == Kind::Sleeve) return sleeve_._barcodeEngineSetInitData(data, error);
  return ppadResult(pinpad_._barcodeEngineSetInitData(data), error);
}

// ---- Writes and reads ---------------------------------------------------------------------------------

bool KXDevices::barcodeEngineWriteInside(const uint8_t* data, int length, Error* error) {
  // A null pointer is accepted only with length 0; such a call skips the loop and succeeds without
  // touching the line.
  if (length < 0 || (!data && length > 0))
    return engineFail(error, kErrorInvalidParameter, "Invalid argument passed");
  auto progress = now();
  int done = 0;
  while (done < length) {
    if (now() - progress > kEngineWriteStall)
      return engineFail(error, kErrorTimeout, "Timeout waiting for barcode data");
    // A length of 600 goes out as 256, 256 and 88 bytes.
    const int n = int(std::min(kEngineChunk, size_t(length - done)));
    // Fresh for each try, so a busy answer that is later overcome does not show in the caller's
    // error.
    Error e;
    if (!_barcodeEngineWrite(data + done, n, &e)) {
      // Any code but the two busy ones ends the write at once. Chunks before it have already been
      // handed over and are not taken back.
      if (e.code != kSleeveBusy && e.code != kPinpadBusy) return foundation::fail(error, e);
      pellanPause(kEngineBusyPause);  // the line is busy: the same chunk again
      continue;
    }
    // Only an accepted chunk moves the position and restarts the stall clock. With a pause of 100
    // ms, one chunk gets about 50 tries at most.
    done += n;
    progress = now();
  }
  return true;
}

bool KXDevices::barcodeEngineWriteInside(const std::string& text, Error* error) {
  std::lock_guard lock(barLock_);
  // Turned down before anything is sent. The cast matters where char is signed: 0x80 would
  // otherwise compare as -128 and pass.
  if (text.size() >= kEngineChunk || std::any_of(text.begin(), text.end(), [](char c) { return uint8_t(c) > 0x7F; }))
    return false;
  return barcodeEngineWrite(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), error);
}

// Polls the engine until the buffer holds what was asked for or the time is up, then hands out
// what is there. The result may be shorter than length, so callers that need an exact count check
// the size.
std::optional<Bytes> KXDevices::barcodeEngineReadInside(int length, double timeoutSeconds, int stopByte, Error* error) {
  const auto start = now();
  for (;;) {
    {
      // Tested ahead of the clock, so bytes left by an earlier read are served even with a timeout
      // of 0, without a call to the device.
      std::lock_guard lock(barReadMutex_);
      if (barRead_.satisfies(length, stopByte)) break;
    }
    if (now() - start >= seconds(timeoutSeconds)) break;
    // Runs without the mutex, so a slow device call does not hold up other users of the buffer. No
    // error is passed: a failed poll counts as silence and is repeated until the timeout.
    auto answer = _barcodeEngineRead(nullptr);
    if (answer && !answer->empty()) {
      std::lock_guard lock(barReadMutex_);
      if (const size_t dropped = barRead_.append(answer->data(), answer->size()))
        KXUNISDKGlobals::LOG("Engine buffer full, %zu bytes dropped", dropped);
    } else {
      pellanPause(kEnginePollPause);
    }
  }
  std::lock_guard lock(barReadMutex_);
  Bytes out = barRead_.take(length, stopByte);
  // Running out of time is a failure only when there was nothing at all to take.
  if (out.empty()) {
    engineFail(error, kErrorTimeout, "Timeout waiting for engine");
    return std::nullopt;
  }
  // A scan may hold a customer's data (a licence, a business card): the counts only, never the bytes.
  KXUNISDKGlobals::LOG("Bar read %d bytes, left %d", int(out.size()), int(barRead_.size()));
  return out;
}

std::optional<Bytes> KXDevices::barcodeEngineReadInside(int length, double timeoutSeconds, Error* error) {
  // -1 lies outside 0 to 255, so no engine byte can match it and the read has no stop byte.
  return barcodeEngineRead(length, timeoutSeconds, -1, error);
}

// Gives the byte as 0 to 255 or -1 for none, so callers compare with the expected code in one
// step: a timeout and a wrong byte both fail.
int KXDevices::barReadByteTimeoutInside(double timeoutSeconds, Error* error) {
  const auto answer = barcodeEngineRead(1, timeoutSeconds, error);
  return answer && answer->size() == 1 ? (*answer)[0] : -1;
}

bool KXDevices::barWriteByteInside(uint8_t byte, Error* error) { return barcodeEngineWrite(&byte, 1, error); }

// ---- Intermec ----------------------------------------------------------------------------------------

bool KXDevices::intermecSendCommandInside(int command, const uint8_t* data, int length, bool waitDone, Error* error) {
  // Byte 0 stays zero, 1 is the command, 2 to 9 hold the data with zeros behind it, 10 to 13 the
  // checksum. Data beyond eight bytes is cut off.
  uint8_t frame[14] = {};
  frame[1] = uint8_t(command);
  if (data && length > 0) std::memcpy(frame + 2, data, size_t(std::min(length, 8)));
  uint32_t sum = 0;
  // Each byte counts by its position, from 10 for the first down to 1 for the tenth, so swapping
  // two different bytes changes the sum. Command 0x12 without data gives 18 * 9 = 162, sent as 00
  // 00 00 A2.
  for (int i = 0; i < 10; ++i) sum += uint32_t(frame[i]) * uint32_t(10 - i);
  for (int i = 0; i < 4; ++i) frame[10 + i] = uint8_t(sum >> (24 - 8 * i));
  KXUNISDKGlobals::LOG("Intermec command: %02X", command & 0xFF);
  if (!barcodeEngineWrite(frame, int(sizeof frame), error)) return false;
  // The ACK must come within a second, the done byte, where awaited, within 30. A caller that
  // passes waitDone false has to read what follows the ACK itself; left in the buffer, it would be
  // taken for the next command's ACK.
  if (barReadByteTimeout(1.0, error) != kIntermecAck) {
    KXUNISDKGlobals::LOG("Intermec command: %02X failed: no ACK", command & 0xFF);
    return false;
  }
  if (waitDone && barReadByteTimeout(30.0, error) != kIntermecDone) {
    KXUNISDKGlobals::LOG("Intermec command: %02X failed: no DONE", command & 0xFF);
    return false;
  }
  return true;
}

std::optional<Bytes> KXDevices::barcodeIntermecQueryInside(const Bytes& query, Error* error) {
  if (query.size() > kIntermecQueryMax) {
    engineFail(error, kErrorInvalidParameter, "Invalid argument passed");
    return std::nullopt;
  }
  {
    std::lock_guard lock(barReadMutex_);
    // Bytes left from earlier scans or commands would otherwise be returned as part of this
    // answer.
    barRead_.truncate(0);
  }
  const int type = routedActiveType();
  // The firmware check concerns the sleeve only when it carries the query: it is the chosen
  // device, or the choice is automatic and a sleeve is connected.
  const bool sleeveCarries =
      type == DEVICE_TYPE_SLEEVE || (type == DEVICE_TYPE_AUTOMATIC && kindConnected(Kind::Sleeve));
  if (sleeveCarries && sleeve_.getFWVER() < kSleeveNewQueryFirmware) {
    // Older sleeves only open the engine line once a scan has run.
    if (!sleeve_.barcodeStartScan(error)) return std::nullopt;
    // The query goes ahead whatever stopping the scan returns.
    sleeve_.barcodeStopScan(nullptr);
  }
  if (!barcodeEngineWrite(query.data(), int(query.size()), error)) return std::nullopt;
  return barcodeEngineRead(0, 1.0, error);
}

// ---- Zebra -------------------------------------------------------------------------------------------

bool KXDevices::motorolaSendCommandInside(int opcode, const Bytes& data, bool permanent, Error* error) {
  Bytes frame{uint8_t(opcode), uint8_t(permanent ? 0x08 : 0x00)};
  frame.insert(frame.end(), data.begin(), data.end());
  return barcodeEngineWrite(frame.data(), int(frame.size()), error);
}

std::optional<Bytes> KXDevices::motorolaReadResponseInside(Error* error) { return barcodeEngineRead(0, 3.0, error); }

std::optional<Bytes> KXDevices::zebraCommand(int opcode, const Bytes& data, bool permanent, Error* error) {
  // Without a written command there is no read, which would only wait out its three seconds or
  // pick up unrelated bytes.
  if (!motorolaSendCommand(opcode, data, permanent, error)) return std::nullopt;
  return motorolaReadResponse(error);
}

bool KXDevices::barcodeZebraSetParamInside(int param, const Bytes& value, bool permanent, Error* error) {
  if (param < 0 || param > 0xFFFF)
    return engineFail(error, kErrorInvalidParameter, "Invalid argument passed");
  // Numbers under 256 take one byte, larger ones two, high byte first. Setting parameter 300
  // (0x012C) permanently to 01 sends C6 08 FF 01 2C 01; for parameter 42 the number part is FF 2A.
  Bytes payload{0xFF};
  if (param >= 256) payload.push_back(uint8_t(param >> 8));
  payload.push_back(uint8_t(param));
  payload.insert(payload.end(), value.begin(), value.end());
  // Only a reply that starts with 0xD0 confirms the change; a missing, empty or different one ends
  // in the same kErrorCommandFailed.
  const auto reply = zebraCommand(0xC6, payload, permanent, error);
  if (!reply || reply->empty() || (*reply)[0] != 0xD0)
    return engineFail(error, kErrorCommandFailed, "Barcode command failed");
  return true;
}

std::optional<std::string> KXDevices::barcodeZebraGetVersionInside(Error* error) {
  const auto reply = zebraCommand(0xA3, {}, false, error);
  // The version text starts at byte 2 and ends before the first space: A4 00 41 42 20 31 yields
  // "AB". A reply without a space counts as failed.
  if (reply && reply->size() > 2 && (*reply)[0] == 0xA4) {
    const auto space = std::find(reply->begin() + 2, reply->end(), uint8_t(' '));
    if (space != reply->end()) return std::string(reply->begin() + 2, space);
  }
  engineFail(error, kErrorCommandFailed, "Barcode command failed");
  return std::nullopt;
}

}  // namespace kestra
