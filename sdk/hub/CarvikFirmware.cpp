// The serial adapter's firmware file and update (commands 240 to 243).

#include <array>
#include <cstring>

#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXIdleTimer.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/hub/CarvikStream.h"
#include "sdk/hub/PagedFirmware.h"

namespace kestra {

namespace {
// The four fields lie back to back: model in bytes 272 to 287, name in 288 to 305, then one byte
// each for major and minor. They end at byte 307, inside the 512 bytes that
// getFirmwareFileInformation demands before it reads them.
constexpr size_t kModelAt = 272, kModelSize = 16, kNameAt = 288, kNameSize = 18, kMajorAt = 306, kMinorAt = 307;
enum { kCmdFwStart = 240, kCmdFwErase = 241, kCmdFwWrite = 242, kCmdFwFinish = 243 };
// The oldest adapter firmware that can update itself.
constexpr int kUpdatableFrom[3] = {1, 24, 0};

// A field filled to its last byte has no terminator, so strnlen stops at the field's size. The
// caller must have checked that the file reaches at + size.
std::string text(const Bytes& file, size_t at, size_t size) {
  const char* p = reinterpret_cast<const char*>(file.data() + at);
  return std::string(p, strnlen(p, size));
}

// "1.24.0" as (1, 24, 0); missing parts are 0.
std::array<int, 3> revision(const std::string& r) {
  std::array<int, 3> v{};
  size_t start = 0;
  for (int& part : v) {
    // After the last part, start is one past the end, where substr would throw. "1.24" gives 1,
    // then 24, then start is 5 with a size of 4, and the third part stays 0. An empty string gives
    // three zeros.
    if (start > r.size()) break;
    const size_t dot = std::min(r.find('.', start), r.size());
    part = std::atoi(r.substr(start, dot - start).c_str());
    start = dot + 1;
  }
  return v;
}
}  // namespace

std::optional<CarvikStream::FirmwareInfo> CarvikStream::getFirmwareFileInformation(const Bytes& file,
                                                                                   Error* error) const {
  // The size comes first because the fixed offsets below are read without further checks.
  if (file.size() < size_t(kFirmwareMinSize)) {
    foundation::fail(error,
                     KXUNISDKGlobals::makeError(kErrorInvalidData, std::string("Data is nil or invalid")));
    return std::nullopt;
  }
  // The CRC covers the whole file, its own checksum included, and must come to 0.
  if (KXUNISDKGlobals::crc16ccit(file.data(), uint32_t(file.size()), 0) != 0) {
    foundation::fail(error,
                     KXUNISDKGlobals::makeError(kErrorInvalidData, std::string("Invalid firmware checksum")));
    return std::nullopt;
  }
  FirmwareInfo info;
  info.deviceModel = text(file, kModelAt, kModelSize);
  info.deviceName = text(file, kNameAt, kNameSize);
  // Major 1 and minor 24 give 124 here and "1.24.0" below.
  info.firmwareRevisionNumber = file[kMajorAt] * 100 + file[kMinorAt];
  info.firmwareRevision = std::to_string(file[kMajorAt]) + "." + std::to_string(file[kMinorAt]) + ".0";
  return info;
}

bool CarvikStream::updateFirmwareData(const Bytes& file, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  const auto have = revision(firmwareRevision());
  // Arrays compare part by part as numbers: 1.9.5 is refused since 9 is less than 24, and 2.0.0
  // passes. An empty revision, as left after a disconnect, reads as 0.0.0 and is refused.
  if (have < std::array<int, 3>{kUpdatableFrom[0], kUpdatableFrom[1], kUpdatableFrom[2]})
    return foundation::fail(
        error, KXUNISDKGlobals::makeError(
                   kErrorUnsupported, std::string("Firmware update not supported on this firmware version")));
  const std::string model = deviceModel(), name = deviceName();
  // The parser's own error is not asked for: a short file or a bad checksum leaves info empty and
  // is reported below as a model mismatch with nothing after "got".
  auto info = getFirmwareFileInformation(file, nullptr);
  // Departure: the two texts below name the adapter's value and the file's. The texts
  // handed down read "expected @%, got @%", placeholders that were never filled in, which
  // tell the user nothing; the values, in that order, are what the words promise.
  if (!info || info->deviceModel != model)
    return foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorInvalidParameter,
                                          "Invalid device model in the firmware file, expected %s, got %s",
                                          model.c_str(), info ? info->deviceModel.c_str() : ""));
  if (info->deviceName != name)
    return foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorInvalidParameter,
                                          "Invalid device name in the firmware file, expected %s, got %s",
                                          name.c_str(), info->deviceName.c_str()));
  // A refused start returns before the idle timer and the flag are touched. From here on there is
  // no early return, so the clean-up after the pages is reached.
  if (!sendCommand(0, kCmdFwStart, {}, error)) return false;
  idleTimerStop();  // the screen must not lock half-way through
  firmwareUpdate_ = true;
  // This local hides the member notify(int): it reports progress to the control delegate, not
  // stream events to the stream delegate.
  auto notify = [this](int phase, int percent) {
    tellControl("firmwareUpdateProgress", [&](CarvikControlDelegate& c) { c.firmwareUpdateProgress(phase, percent); });
  };
  PagedFirmwareSteps steps;
  steps.pageSize = kFirmwarePage;
  steps.attemptPause = kFirmwareAttemptPause;
  // A command counts as accepted when the adapter answered it without an error.
  steps.start = [&] { return sendCommand(0, kCmdFwErase, {}).has_value(); };
  // The page goes out behind its offset as four big-endian bytes, so offset 384 is sent as 00 00
  // 01 80. A full page makes 132 data bytes, well within one frame.
  steps.writePage = [&](size_t offset, const uint8_t* page, size_t len) {
    Bytes data;
    data.reserve(len + 4);
    for (int shift : {24, 16, 8, 0}) data.push_back(uint8_t(offset >> shift));
    data.insert(data.end(), page, page + len);
    return sendCommand(0, kCmdFwWrite, data).has_value();
  };
  steps.progress = notify;
  const bool done = sendFirmwarePages(file, steps);
  // These steps run whether or not the pages went through, and the result returned depends on done
  // alone.
  firmwareUpdate_ = false;
  notify(3, 100);
  idleTimerRestore();
  sendCommand(0, kCmdFwFinish, {});
  if (!done)
    return foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorCommandFailed, std::string("Firmware update failed")));
  return true;
}

}  // namespace kestra
