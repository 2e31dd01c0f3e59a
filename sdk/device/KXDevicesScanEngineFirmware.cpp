// Firmware updates of the Intermec and Zebra engines inside a sleeve or a pinpad, spoken by
// the device API itself through the raw engine pass-through (the carrying device only
// switches its engine line into download mode). Opticon, Code and Newland updates are the
// sleeve driver's own (KXDevicesScanEngine.cpp passes them on).
//
// An update blocks the calling thread for as long as the engine takes (an Intermec read may
// wait up to 1,000 s, the Zebra end up to 180 s) and reports its phases to the delegates:
// 0 at the start, 2 while writing (percent sent), 4 when the engine took the image, 3 at the
// end. Download mode is always left again and the idle timer always restored. Firmware files
// are checked against their own length before anything is sent: a header or record that runs
// past the end of the file is -20 "Firmware file wrong".

#include "sdk/device/KXDevices.h"
#include "sdk/device/ScanEngineFirmwareFiles.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXIdleTimer.h"
#include "sdk/sleeve/PellanTransport.h"

namespace kestra {

using scanengine::parseIntermecFile;
using scanengine::parseZebraFile;

namespace {

constexpr size_t kIntermecPage = 256;
constexpr size_t kIntermecLoaderSize = 8192;
constexpr double kIntermecByteTimeout = 1.0;
constexpr double kIntermecLongTimeout = 1000.0;
constexpr double kIntermecDrainTimeout = 0.1;
// Limit for a whole Zebra packet. Start, length and checksum take five bytes, which leaves 1,019
// for the body.
constexpr size_t kZebraPacketBuffer = 1024;
constexpr double kZebraEndTimeout = 180.0;

foundation::MonoTime firmwareNow() { return foundation::Clock::current().now(); }
foundation::Duration firmwareSeconds(double s) {
  return std::chrono::duration_cast<foundation::Duration>(std::chrono::duration<double>(s));
}
void pause(double s) { pellanPause(firmwareSeconds(s)); }

bool fwFail(Error* error, int code, const std::string& text) {
  const Error e = KXUNISDKGlobals::makeError(code, text);
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  return foundation::fail(error, e);
}

void putBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// The loader the Intermec engine runs from RAM while it takes new firmware: 32 pages, sent
// unchanged.
const Bytes& intermecLoader() {
  static const Bytes loader(kIntermecLoaderSize, 0xFF);
  return loader;
}

}  // namespace

void KXDevices::updateNotifyInside(int phase, int percent) { firmwareUpdateProgress(phase, percent); }

// ---- Intermec ----------------------------------------------------------------------------------------

bool KXDevices::barcodeIntermecUpdateFirmwareInside(const Bytes& file, Error* error) {
  if (file.size() <= 255) return fwFail(error, kErrorCommandFailed, "Invalid firmware file");
  updateNotify(0, 0);
  bool ok = false;
  // Kept apart from the caller's error, because the closing steps still run after a failure and
  // the message is chosen only at the end.
  Error transfer;
  if (_barcodeEngineDownloadModeEnable(true, nullptr)) {
    idleTimerStop();
    try {
      ok = intermecDownloadDriver(intermecLoader(), &transfer) && intermecDownloadFirmware(file, &transfer);
    } catch (const std::exception& e) {
      KXUNISDKGlobals::LOG("Intermec update stopped: %s", e.what());
      ok = false;
      // The exception's text goes to the log only; with the error emptied, the caller gets the
      // general message below.
      transfer = Error();
    }
    if (ok) updateNotify(4, 100);
    idleTimerRestore();
  }
  // From here on the steps run after a failure too, even when download mode could not be entered.
  // The mode is left before the restart command goes out.
  _barcodeEngineDownloadModeEnable(false, nullptr);
  intermecSendCommand(0x12, nullptr, 0, true, nullptr);  // restart the engine
  updateNotify(3, 100);
  pause(1.0);
  if (ok) return true;
  // The transfer's own reason when it named one (a file for another engine, a wrong file).
  if (transfer.code == kErrorCommandFailed) return foundation::fail(error, transfer);
  return fwFail(error, kErrorCommandFailed, "Failed to program the barcode engine");
}

bool KXDevices::intermecDownloadDriverInside(const Bytes& loader, Error* error) {
  // Rounded up: 8,192 bytes are 32 pages, 8,193 would be 33. The count is sent as a single byte,
  // hence the limit of 255.
  const size_t pages = (loader.size() + kIntermecPage - 1) / kIntermecPage;
  if (pages == 0 || pages > 255) return fwFail(error, kErrorInvalidParameter, "Invalid argument passed");
  if (!barWriteByte(0xAA, error) || barReadByteTimeout(kIntermecByteTimeout, error) != 0x88) return false;
  if (!barWriteByte(uint8_t(pages), error)) return false;
  int answer = barReadByteTimeout(kIntermecByteTimeout, error);
  // The engine drives the transfer: 0x80 and a page number counted from 1 ask for a page, in
  // whatever order it likes, repeats included. Serving the last page ends the loop, and the answer
  // after it must be 0xBB. A timeout gives page -1 and fails the range check.
  while (answer == 0x80) {
    const int page = barReadByteTimeout(kIntermecByteTimeout, error);
    if (page < 1 || size_t(page) > pages) return false;
    // Zeroed so that a short last page still goes out as 256 bytes.
    uint8_t data[kIntermecPage] = {};
    const size_t from = size_t(page - 1) * kIntermecPage;
    std::copy(loader.begin() + long(from), loader.begin() + long(std::min(loader.size(), from + kIntermecPage)), data);
    if (!barcodeEngineWrite(data, int(kIntermecPage), error)) return false;
    if (barReadByteTimeout(kIntermecByteTimeout, error) != 0x7F) return false;
    uint32_t sum = 0;
    // The first byte counts 256 times, the last once. A page of 0xFF bytes gives the largest sum,
    // 255 * 32,896 = 8,388,480 (00 7F FF 80), well inside 32 bits.
    for (size_t i = 0; i < kIntermecPage; ++i) sum += uint32_t(data[i]) * uint32_t(kIntermecPage - i);
    uint8_t check[4];
    putBE32(check, sum);
    if (!barcodeEngineWrite(check, 4, error)) return false;
    answer = barReadByteTimeout(kIntermecByteTimeout, error);
    if (size_t(page) == pages) break;
  }
  return answer == 0xBB;
}

bool KXDevices::intermecDownloadFirmwareInside(const Bytes& file, Error* error) {
  updateNotify(2, 0);
  const uint8_t start = 0x01;
  if (!intermecSendCommand(0x10, &start, 1, true, error)) return false;
  // No done byte is awaited, because data follows the ACK: four bytes, high byte first, with the
  // largest payload the engine takes.
  if (!intermecSendCommand(0x11, nullptr, 0, false, error)) return false;
  const auto maxSize = barcodeEngineRead(4, kIntermecLongTimeout, error);
  if (!maxSize || maxSize->size() < 4) return false;
  const uint32_t maximum = foundation::readBE32(maxSize->data());
  if (maximum == 0) return fwFail(error, kErrorCommandFailed, "Incorrect loader for engine");
  // Clears what may trail the answer; left in the buffer, it would be read as the ACK of the next
  // command.
  barcodeEngineRead(0, kIntermecDrainTimeout, 0, nullptr);

  const auto layout = parseIntermecFile(file);
  // Checked before command 0x14 and the first image block, so a payload that does not fit is
  // turned down before any of it is sent.
  if (!layout || file.size() - layout->payloadOffset > maximum)
    return fwFail(error, kErrorCommandFailed, "Firmware file wrong");

  if (!intermecSendCommand(0x13, nullptr, 0, false, error)) return false;
  const auto version = barcodeEngineRead(8, kIntermecLongTimeout, error);
  if (!version || version->size() < 8)
    return fwFail(error, kErrorCommandFailed, "Firmware version unable to read");
  // Only the second half of the eight bytes is used. It must appear in the file's engine list,
  // which keeps an image for another engine from being written.
  const uint32_t engine = foundation::readBE32(version->data() + 4);
  barcodeEngineRead(0, kIntermecDrainTimeout, 0, nullptr);
  if (std::find(layout->engines.begin(), layout->engines.end(), engine) == layout->engines.end())
    return fwFail(error, kErrorCommandFailed, "Device not found");

  if (!intermecSendCommand(0x14, nullptr, 0, true, error)) return false;
  if (!intermecSendCommand(0x18, nullptr, 0, false, error)) return false;
  // Waits for the engine's answer before the first block. The value is not examined, and a timeout
  // here does not stop the transfer.
  barcodeEngineRead(4, kIntermecLongTimeout, nullptr);

  const uint8_t* payload = file.data() + layout->payloadOffset;
  const size_t total = file.size() - layout->payloadOffset;
  // An empty payload does not enter the loop, so the percent division below cannot be by zero.
  for (size_t off = 0; off < total; off += kIntermecPage) {
    const size_t n = std::min(kIntermecPage, total - off);
    // Bytes 0 to 10 are the header, with the length in 3 and 4 and the offset in 5 to 8. Its
    // checksum fills 11 to 14, the image part starts at 15, and four more checksum bytes close the
    // block: 19 bytes on top of n.
    Bytes frame(19 + n, 0);
    frame[0] = 0x02;
    frame[2] = 0x16;
    frame[3] = uint8_t(n >> 8);
    frame[4] = uint8_t(n);
    putBE32(frame.data() + 5, uint32_t(off));
    uint32_t header = 0;
    // Covers bytes 2 to 10 with weights 9 down to 1. The first full page gives 0x16 * 9 + 1 * 8 =
    // 206, stored as 00 00 00 CE.
    for (size_t i = 0; i < 9; ++i) header += uint32_t(frame[2 + i]) * uint32_t(9 - i);
    putBE32(frame.data() + 11, header);
    std::copy(payload + off, payload + off + n, frame.begin() + 15);
    uint32_t sum = 0;
    // The weights follow this block's n: the last block of a 600-byte payload has 88 bytes,
    // weighted 88 down to 1, and is not padded.
    for (size_t i = 0; i < n; ++i) sum += uint32_t(payload[off + i]) * uint32_t(n - i);
    putBE32(frame.data() + 15 + n, sum);
    // A full block is 275 bytes, which barcodeEngineWrite would cut at 256; this call hands it
    // over in one piece.
    if (!_barcodeEngineSpecialWrite(frame.data(), int(frame.size()), error)) {
      KXUNISDKGlobals::LOG("Write block failed!");
      return false;
    }
    updateNotify(2, int((off + n) * 100 / total));
  }
  updateNotify(2, 100);
  return true;
}

// Reads the engine's image back page by page. All of it is collected in memory first, so a read
// that fails halfway leaves an earlier intermec.bin untouched.
bool KXDevices::intermecGetFirmwareInside(int length, Error* error) {
  if (length <= 0) return fwFail(error, kErrorInvalidParameter, "Invalid argument passed");
  Bytes image;
  for (int offset = 0; offset < length; offset += int(kIntermecPage)) {
    const int count = std::min(int(kIntermecPage), length - offset);
    // Two bytes of count, four of offset, high byte first, then two zeros: the second full page is
    // asked for with 01 00 00 00 01 00 00 00.
    uint8_t args[8] = {uint8_t(count >> 8), uint8_t(count), 0, 0, 0, 0, 0, 0};
    putBE32(args + 2, uint32_t(offset));
    if (!intermecSendCommand(0x15, args, int(sizeof args), false, error)) return false;
    // The four bytes behind the page are read along to get them out of the buffer, but do not go
    // into the image.
    const auto part = barcodeEngineRead(count + 4, kIntermecLongTimeout, error);
    if (!part || part->size() < size_t(count)) return false;
    image.insert(image.end(), part->begin(), part->begin() + count);
    // Widened first, since offset * 100 would overflow an int from about 21 million on.
    updateNotify(2, int(int64_t(offset) * 100 / length));
  }
  const auto path = foundation::Paths::dataDir() / "Documents" / "intermec.bin";
  if (const std::string problem = foundation::Paths::folderProblem(path.parent_path()); !problem.empty())
    return fwFail(error, kErrorCommandFailed, problem);
  if (!foundation::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size())))
    return fwFail(error, kErrorCommandFailed, "Cannot write the firmware file");
  return true;
}

// ---- Zebra -------------------------------------------------------------------------------------------

bool KXDevices::barcodeZebraUpdateFirmwareInside(const Bytes& file, Error* error) {
  // Parsed here to turn down a bad file before the engine line changes mode; the inner method
  // parses again for the records themselves.
  if (!parseZebraFile(file)) return fwFail(error, kErrorCommandFailed, "Firmware file wrong");
  if (!_barcodeEngineDownloadModeEnable(true, error)) return false;
  idleTimerStop();
  const bool ok = _barcodeZebraUpdateFirmware(file, error);
  idleTimerRestore();
  _barcodeEngineDownloadModeEnable(false, nullptr);
  return ok;
}

bool KXDevices::_motoFWSendPacketInside(const uint8_t* body, int length, Error* error) {
  if (length < 0 || (!body && length > 0) || size_t(length) + 5 > kZebraPacketBuffer)
    return fwFail(error, kErrorInvalidParameter, "Invalid argument passed");
  // The length is low byte first and counts body and checksum. The checksum is the negated 16-bit
  // sum of all bytes after the 0x02, high byte first. Body 05 64 00 01 sums with its length field
  // to 0x70, so the packet is 02 06 00 05 64 00 01 FF 90.
  Bytes packet{0x02, uint8_t(length + 2), uint8_t((length + 2) >> 8)};
  packet.insert(packet.end(), body, body + length);
  uint16_t sum = 0;
  for (size_t i = 1; i < packet.size(); ++i) sum = uint16_t(sum + packet[i]);
  const uint16_t check = uint16_t(-sum);
  packet.push_back(uint8_t(check >> 8));
  packet.push_back(uint8_t(check));
  return barcodeEngineWrite(packet.data(), int(packet.size()), error);
}

std::optional<Bytes> KXDevices::_motoFWReadPacketWithTimeoutInside(double timeoutSeconds, Error* error) {
  // One deadline covers the whole packet, and each read gets only what is left of it. At 0 a read
  // can still take bytes that are already buffered.
  const auto deadline = firmwareNow() + firmwareSeconds(timeoutSeconds);
  auto left = [&] { return std::max(0.0, std::chrono::duration<double>(deadline - firmwareNow()).count()); };
  // Bytes in front of the packet's start are skipped.
  for (;;) {
    const int b = barReadByteTimeout(left(), error);
    if (b < 0) return std::nullopt;
    if (b == 0x02 || b == 0x03) break;
  }
  Bytes length;
  Bytes body;
  // A read may come back short, so parts are added up until the count is reached; the body below
  // is gathered the same way.
  while (length.size() < 2) {
    auto part = barcodeEngineRead(int(2 - length.size()), left(), error);
    if (!part) return std::nullopt;
    length.insert(length.end(), part->begin(), part->end());
  }
  const size_t n = size_t(length[0]) | size_t(length[1]) << 8;
  while (body.size() < n) {
    auto part = barcodeEngineRead(int(n - body.size()), left(), error);
    if (!part) return std::nullopt;
    body.insert(body.end(), part->begin(), part->end());
  }
  // Checked ahead of the subtraction, which would wrap around below 2. A length of 6 leaves a body
  // of four bytes.
  if (n < 2) {
    fwFail(error, kErrorTimeout, "Invalid data length received");
    return std::nullopt;
  }
  body.resize(n - 2);  // the checksum
  return body;
}

std::optional<Bytes> KXDevices::_motoFWSendCommandInside(const uint8_t* body, int length, double timeoutSeconds,
                                                   Error* error) {
  if (!_motoFWSendPacket(body, length, error)) return std::nullopt;
  auto reply = _motoFWReadPacketWithTimeout(timeoutSeconds, error);
  if (reply) KXUNISDKGlobals::LOG("Moto response: %s", foundation::toHex(*reply).c_str());
  return reply;
}

bool KXDevices::_barcodeZebraUpdateFirmwareInside(const Bytes& file, Error* error) {
  const auto records = parseZebraFile(file);
  if (!records) return fwFail(error, kErrorCommandFailed, "Firmware file wrong");
  updateNotify(0, 0);
  // Already carries its check bytes, hence the plain write: the first six bytes add up to 0x0182,
  // whose 16-bit negative is 0xFE7E.
  static constexpr uint8_t kEnterDownload[] = {0x06, 0xEE, 0x04, 0x00, 0x46, 0x44, 0xFE, 0x7E};
  if (!barcodeEngineWrite(kEnterDownload, int(sizeof kEnterDownload), error)) return false;
  pause(2.0);
  // The answer is only logged; the ping below decides whether the update goes on. Reading it also
  // keeps its bytes out of the packet reader's way.
  if (auto answer = barcodeEngineRead(0, 5.0, nullptr))
    KXUNISDKGlobals::LOG("EnterFW response: %s", foundation::toHex(*answer).c_str());

  // Success needs the expected code in body byte 3 and 0 in byte 4; a missing or shorter reply
  // fails.
  auto replyIs = [](const std::optional<Bytes>& r, uint8_t code) {
    return r && r->size() > 4 && (*r)[3] == code && (*r)[4] == 0;
  };
  static constexpr uint8_t kPing[] = {0x05, 0x64, 0x00, 0x01};
  static constexpr uint8_t kFast[] = {0x06, 0x64, 0x00, 0x07, 0x05};
  // Order matters: the engine is asked for 115200 while both sides still talk at 9600, and the
  // device's side follows only after the 0x87 reply. The second ping then proves the new speed
  // before any record is sent.
  if (!_barcodeEngineChangeBaudRate(9600, error)) return false;
  pause(0.1);
  KXUNISDKGlobals::LOG("Ping on 9600");
  if (!replyIs(_motoFWSendCommand(kPing, int(sizeof kPing), 1.0, nullptr), 0x81))
    return fwFail(error, kErrorCommandFailed, "Ping failed");
  KXUNISDKGlobals::LOG("Change on 115200");
  if (!replyIs(_motoFWSendCommand(kFast, int(sizeof kFast), 1.0, nullptr), 0x87))
    return fwFail(error, kErrorCommandFailed, "Change baud failed");
  if (!_barcodeEngineChangeBaudRate(115200, error)) return false;
  pause(0.1);
  KXUNISDKGlobals::LOG("Ping on 115200");
  if (!replyIs(_motoFWSendCommand(kPing, int(sizeof kPing), 1.0, nullptr), 0x81))
    return fwFail(error, kErrorCommandFailed, "Ping failed");

  int shown = -1;
  for (const auto& record : *records) {
    // Taken from the record's start: offset 2,500 in a file of 10,002 bytes shows 25. A value is
    // passed on only when it differs from the last.
    const int percent = int(record.offset * 100 / (file.size() - 2));
    if (percent != shown) updateNotify(2, shown = percent);
    Bytes body(file.begin() + long(record.offset + 4), file.begin() + long(record.offset + 4 + record.length));
    // Packet bytes 4, 6 and 7 are body bytes 1, 3 and 4.
    if (body.size() > 4 && body[1] == 0x64 && body[3] == 0x04) {
      KXUNISDKGlobals::LOG("NEW PIECE OF FIRMWARE");
      // Changes the copy, not the file, and does so before the packet is built, so the checksum
      // covers the new value.
      body[4] = 0x03;
    }
    const auto reply = _motoFWSendCommand(body.data(), int(body.size()), 10.0, error);
    if (!reply) return false;
    // A reply too short to hold a status must not pass for success, so the status defaults to
    // 0xFF: three bytes alone end in "Update failed with error: 00:FF".
    const uint8_t b3 = reply->size() > 3 ? (*reply)[3] : 0;
    const uint8_t b4 = reply->size() > 4 ? (*reply)[4] : 0xFF;
    if (b4 == 0) continue;
    if (b4 != 2 && b3 == 0x84) return fwFail(error, kErrorCommandFailed, "AT response failed ");
    char text[64];
    std::snprintf(text, sizeof text, "Update failed with error: %02X:%02X", b3, b4);
    return fwFail(error, kErrorCommandFailed, text);
  }

  updateNotify(4, 100);
  // The records are through, but the update counts as done only when the engine sends 0x04. Other
  // bytes are skipped, and all of them share this one deadline instead of restarting it.
  const auto deadline = firmwareNow() + firmwareSeconds(kZebraEndTimeout);
  for (;;) {
    const double left = std::max(0.0, std::chrono::duration<double>(deadline - firmwareNow()).count());
    const int b = barReadByteTimeout(left, error);
    if (b == 0x04) break;
    if (b < 0) return false;
  }
  updateNotify(3, 100);
  pause(1.0);
  return true;
}

}  // namespace kestra
