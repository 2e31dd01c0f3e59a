// Firmware updates of the barcode engine inside the sleeve: Opticon (8 KB blocks answered
// "RT" or "NX"), Code (its packet protocol, 236-byte chunks, then an install request) and
// Newland (text commands, then 1 KB frames each answered '*'). Each road switches the sleeve
// to engine-update mode (command 36) and talks to the engine through the pass-through.

#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXIdleTimer.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/sleeve/PellanImpl.h"

namespace kestra {

namespace {
constexpr uint8_t kCmdEngineUpdateMode = 36;
constexpr double kOpticonBlockAnswerTimeout = 5.0;
constexpr double kOpticonEndAnswerTimeout = 10.0;
// An Opticon block the engine asks for again more often than this fails the update.
constexpr int kOpticonMaxResends = 5;
// Answers read past while waiting for the one that ends a step.
constexpr int kMaxAnswersPassed = 64;
constexpr double kCodeStepTimeout = 2.0;
constexpr double kCodeInstallTimeout = 35.0;
constexpr double kNewlandFrameAnswerTimeout = 1.0;
// A shorter Newland image is refused before any notification is sent or the sleeve's mode is
// changed.
constexpr size_t kNewlandMinImage = 256;
constexpr foundation::Duration kSettlePause = std::chrono::seconds(1);

// Searching backwards from position 0 can match only at the very start, so this does not scan the
// rest of the string. A string shorter than the prefix gives false.
bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

// ---- Opticon ------------------------------------------------------------------------------------

namespace {

// Works in lock step: one block is written, then one answer is read before the next block goes
// out. The mode switch and the idle timer belong to the caller, so this can return at any point
// without undoing anything.
bool opticonTransfer(Pellan& p, const Bytes& image, bool bootLoader) {
  size_t offset = 0;
  // Only the numbering differs between the two kinds of image; the data is read from offset 0 in
  // both.
  uint16_t number = bootLoader ? 0 : 8;
  int resends = 0;
  while (offset < image.size()) {
    const Bytes block = pellan::opticonBlock(image, offset, number);
    // The percentage is that of the bytes already accepted. A 20000-byte image reports 0, 40 and
    // 81, and a block sent again reports the same figure again.
    p.updateNotify(2, int(offset * 100 / image.size()));
    if (!p.barcodeEngineWrite(block.data(), int(block.size()), nullptr)) return false;
    auto answer = p.barcodeEngineRead(0, kOpticonBlockAnswerTimeout, nullptr);
    // Both valid answers have two letters, so a shorter one cannot be either and ends the update,
    // as a time-out does.
    if (!answer || answer->size() < 2) return false;
    const std::string text(answer->begin(), answer->end());
    if (startsWith(text, "RT")) {
      // The count is of consecutive requests for one block: five are served and the sixth fails,
      // so a block goes out at most six times.
      if (++resends > kOpticonMaxResends) return false;
      // The offset and number are untouched, so the next pass builds the identical block.
      continue;
    }
    if (!startsWith(text, "NX")) return false;
    offset += pellan::kOpticonBlockData;
    ++number;
    // Each accepted block gives the next one its full allowance of resends.
    resends = 0;
  }
  p.updateNotify(4, 100);
  const Bytes end = pellan::opticonEndBlock();
  p.barcodeEngineWrite(end.data(), int(end.size()), nullptr);
  // The end block may be followed by answers that decide nothing. These are passed over, up to the
  // limit, so that an engine that keeps talking cannot hold the loop forever.
  for (int k = 0; k < kMaxAnswersPassed; ++k) {
    auto answer = p.barcodeEngineRead(0, kOpticonEndAnswerTimeout, nullptr);
    if (!answer || answer->size() < 2) return false;
    const std::string text(answer->begin(), answer->end());
    // Tested before 'F', so an answer holding both letters counts as a failure.
    if (text.find('W') != std::string::npos) return false;
    if (text.find('F') != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool Pellan::barcodeOpticonUpdateFirmware(const Bytes& image, bool bootLoader, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  updateNotify(0, 0);
  bool ok = false;
  // If the sleeve refuses the mode, no block is sent, but the lines after this branch still run
  // and the caller still gets the closing notification. The errors of the single steps are not
  // collected; each failure ends in the one general error below.
  if (d_->command(0, kCmdEngineUpdateMode, {0x01}, nullptr)) {
    d_->transport.setFirmwareUpdate(true);
    idleTimerStop();
    ok = opticonTransfer(*this, image, bootLoader);
    // Reached whether the transfer succeeded or not, since opticonTransfer reports failure by its
    // return value. Stop and restore must stay paired.
    idleTimerRestore();
  }
  d_->transport.setFirmwareUpdate(false);
  d_->command(0, kCmdEngineUpdateMode, {0x00}, nullptr);
  updateNotify(3, 100);
  pellanPause(kSettlePause);
  if (!ok) return pellanFail(error, kErrorCommandFailed, "Failed to program the barcode engine");
  return true;
}

// ---- Code ---------------------------------------------------------------------------------------

bool Pellan::barcodeCodeUpdateFirmware(const std::string& fileName, const Bytes& image, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // The version is held as major times 1000 plus minor: 2063 is the 2.63 named in the message.
  if (d_->fwVer < 2063)
    return pellanFail(error, kErrorUnsupported,
                      "Code firmware update is supported on version 2.63 and later");
  if (!d_->command(0, kCmdEngineUpdateMode, {0x01}, error)) return false;
  return _barcodeCodeUpdateFirmware(fileName, image, error);
}

bool Pellan::_barcodeCodeUpdateFirmware(const std::string& fileName, const Bytes& image, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Error e;
  // The steps report into the local `e`, so that the end of the method can choose between a step's
  // own error and the general one.
  auto road = [&]() -> bool {
    updateNotify(0, 0);
    setBarReadLen(0);
    // The first step that fails ends the update. The "(08)" text is sent twice with different
    // values, 2 at the start and 6 near the end, so the entries are not duplicates and their order
    // must be kept.
    for (auto [command, text] : {std::pair<char, const char*>{'P', "(08)2"}, {'P', "(1B)1"},
                                 {'P', "(1e7)1"}, {'P', "(08)6"}, {'1', ""}})
      if (!codeCommand(command, std::string_view(text), true, &e)) return false;
    // The load returns 0 for failure, which an empty image could not be told apart from, so an
    // empty image skips the load and goes straight to the install request.
    if (!image.empty() && codeLoadFirmwareData(image.data(), 0, int(image.size()), &e) == 0) return false;
    updateNotify(4, 100);
    if (!codeCommand('5', fileName + " ", false, &e)) return false;
    d_->codeConfirm = true;  // every further answer is acknowledged, for the rest of the process
    // An answer starting with "e" ends the install as failed, "mready" or "d" as done, and others
    // are passed over. The time-out applies to each answer, not to the whole install.
    for (int k = 0; k < kMaxAnswersPassed; ++k) {
      auto answer = codeReadResponseWithTimeout(kCodeInstallTimeout, &e);
      if (!answer || startsWith(*answer, "e")) return false;
      if (startsWith(*answer, "mready") || startsWith(*answer, "d")) return true;
    }
    return false;
  };
  const bool ok = road();
  updateNotify(3, 100);
  if (ok) {
    // Clears whatever the caller's object held before, so that a success does not leave an old
    // error in it.
    if (error) *error = Error();
    return true;
  }
  // `e` has no code when the engine itself refused, with an "e" answer, or when the answer limit
  // ran out. The general error stands in then, so a failure carries a code either way.
  return foundation::fail(
      error, e.code ? e : pellanError(kErrorCommandFailed, "Failed to program the barcode engine"));
}

// `length` is the end position in `data`, not the number of bytes to send: offset 236 with length
// 500 sends chunks of 236 and 28. Success returns the full `length`, whatever the starting offset,
// and 0 means failure. When offset equals length, only the end packet is sent.
int Pellan::codeLoadFirmwareData(const uint8_t* data, int offset, int length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!data || offset < 0 || length < offset) {
    pellanFail(error, kErrorInvalidParameter, "Invalid argument passed");
    return 0;
  }
  while (offset < length) {
    // Widened before multiplying, because a 32-bit product would overflow for offsets above
    // 21474836. The division is safe from zero, as the loop runs only while length is greater than
    // a non-negative offset.
    updateNotify(2, int(int64_t(offset) * 100 / length));
    const size_t n = std::min<size_t>(size_t(length - offset), pellan::kCodeChunk);
    if (!codeCommand('S', pellan::codeLoadChunk(data, size_t(offset), n), false, error)) return 0;
    offset += int(n);
  }
  if (!codeCommand('S', pellan::codeLoadEnd(), false, error)) return 0;
  // The chunks are followed by the end packet, and only an answer starting with "s" confirms the
  // load. Other answers are read past, up to the limit.
  for (int k = 0; k < kMaxAnswersPassed; ++k) {
    auto answer = codeReadResponseWithTimeout(kCodeStepTimeout, error);
    if (!answer) return 0;
    if (startsWith(*answer, "s")) return length;
  }
  pellanFail(error, kErrorCommandFailed, "Command returned an error");
  return 0;
}

// Runs in three stages: '1' must be answered with "d", the data goes out in '2' packets, and '5'
// with the file name closes the upload. Null data is accepted only with length 0, in which case no
// '2' packet is sent.
bool Pellan::codeUploadFile(const std::string& fileName, const uint8_t* data, int length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (length < 0 || (!data && length))
    return pellanFail(error, kErrorInvalidParameter, "Invalid argument passed");
  auto answer = codeCommand('1', Bytes(), true, error);
  if (!answer) return false;
  if (!startsWith(*answer, "d")) return pellanFail(error, kErrorCommandFailed, "Command returned an error");
  for (int offset = 0; offset < length; offset += int(pellan::kCodeChunk)) {
    const size_t n = std::min<size_t>(size_t(length - offset), pellan::kCodeChunk);
    // These chunks carry no offset header, unlike those of the 'S' load, so nothing but their
    // order places them in the file.
    codeCommand('2', Bytes(data + offset, data + offset + n), false, nullptr);
  }
  answer = codeCommand('5', fileName + " ", true, error);
  if (!answer) return false;
  if (!startsWith(*answer, "d")) return pellanFail(error, kErrorCommandFailed, "Command returned an error");
  // The "d" that answered '5' is not the end: a further "d" is needed for success, and an "f"
  // means failure.
  for (int k = 0; k < kMaxAnswersPassed; ++k) {
    answer = codeReadResponseWithTimeout(kCodeStepTimeout, error);
    if (!answer) return false;
    if (startsWith(*answer, "d")) return true;
    if (startsWith(*answer, "f")) return pellanFail(error, kErrorCommandFailed, "Command returned an error");
  }
  return pellanFail(error, kErrorCommandFailed, "Command returned an error");
}

// ---- Newland ------------------------------------------------------------------------------------

bool Pellan::barcodeNewlandUpdateFirmware(const Bytes& image, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (image.size() < kNewlandMinImage) return pellanFail(error, kErrorCommandFailed, "Invalid firmware file");
  updateNotify(0, 0);
  bool ok = false;
  if (d_->command(0, kCmdEngineUpdateMode, {0x01}, nullptr)) {
    d_->transport.setFirmwareUpdate(true);
    idleTimerStop();
    ok = newlandDownloadFirmware(image, nullptr);
    if (ok) updateNotify(4, 100);
    idleTimerRestore();
  }
  d_->transport.setFirmwareUpdate(false);
  d_->command(0, kCmdEngineUpdateMode, {0x00}, nullptr);
  updateNotify(3, 100);
  pellanPause(kSettlePause);
  if (!ok) return pellanFail(error, kErrorCommandFailed, "Failed to program the barcode engine");
  return true;
}

bool Pellan::newlandDownloadFirmware(const Bytes& image, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Rounds up, so a partly filled last frame counts: 1500 bytes give (1500 + 1023) / 1024 = 2
  // frames.
  const size_t frames = (image.size() + pellan::kNewlandFrameData - 1) / pellan::kNewlandFrameData;
  // Each command must be acknowledged before the next is sent, and ">Start" comes last, once the
  // sizes are announced. The data length is that of the image without the padding of the last
  // frame: 1500 bytes announce 1500, 2 frames and a frame size of 1024.
  for (const std::string& command :
       {pellanFormat("!DataLens:%d", int(image.size())), pellanFormat("!Frames:%d", int(frames)),
        pellanFormat("!FrameSize:%d", int(pellan::kNewlandFrameData)), std::string("!FileType:kern"),
        std::string(">Start")})
    if (!newlandSendCommandAck(command, error)) return false;
  for (size_t offset = 0; offset < image.size(); offset += pellan::kNewlandFrameData) {
    updateNotify(2, int(offset * 100 / image.size()));
    const Bytes frame = pellan::newlandFirmwareFrame(image, offset);
    if (!barcodeEngineWrite(frame.data(), int(frame.size()), error)) {
      KXUNISDKGlobals::LOG("PN:Failed packet write");
      return false;
    }
    auto answer = barcodeEngineRead(1, kNewlandFrameAnswerTimeout, error);
    // There is no resend on this road: a time-out or any byte other than '*' ends the download.
    // The caller leaves the update mode afterwards.
    if (!answer || answer->empty() || (*answer)[0] != '*') {
      KXUNISDKGlobals::LOG("PN:Failed packet response");
      return false;
    }
  }
  // Sent only after every frame was acknowledged, and its failure fails the whole update.
  if (!newlandSendCommand("@Exit", false, error)) return false;
  KXUNISDKGlobals::LOG("PN:Update success");
  return true;
}

}  // namespace kestra
