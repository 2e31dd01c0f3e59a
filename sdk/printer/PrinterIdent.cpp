// Identification, status queries, label language and the key commands.
#include <cstring>
#include <random>

#include "sdk/foundation/AESCrypto.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/printer/PrinterImpl.h"
#include "sdk/printer/PrinterModels.h"

namespace kestra {

using foundation::Bytes;

namespace {
constexpr int kInfoCodes = 7;
bool secureRandom(uint8_t* out, size_t n) {
  std::random_device rd;
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(rd());
  return true;
}
}  // namespace

// Probes for protocol mode, identifies the model, then publishes its properties. Only a missing
// identification or an unknown model fails the call; absent label settings or serial number are
// tolerated. d_->printer must be set before getPrinterSerialNumber runs, because that refuses
// classes outside 1 to 7.
bool Printer::initCheck(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  PrinterShared& shared = PrinterShared::get();
  // Protocol-mode probe: four zero bytes; a printer that speaks frames answers them.
  static const uint8_t probe[4] = {0, 0, 0, 0};
  d_->packetmode = false;
  prnWrite(probe, printer::kChannelPrint, 4, 10, nullptr);
  uint8_t answer[32];
  if (prnRead(answer, printer::kChannelPrint, 4, 1.0, kNoStopByte, nullptr) == 4) {
    d_->packetmode = true;
    clearReceive(printer::kChannelPrint);
  }
  static const uint8_t ident[2] = {0x1B, 0x5A};
  prnWrite(ident, printer::kChannelPrint, 2, 5, nullptr);
  const int n = prnRead(answer, printer::kChannelPrint, 32, 0.7, kNoStopByte, nullptr);
  KXUNISDKGlobals::LOG("PRN:ident %d bytes", n);
  // A failed read is passed on as an empty answer, so uninitialised bytes of the buffer are not
  // parsed.
  const auto id = printer::parseIdentification(answer, n > 0 ? size_t(n) : 0);
  if (!id) return Impl::fail(error, kErrorTimeout, "Printer did not respond to the identification");

  KXPrinterInfo info;
  d_->fwver = id->fwver;
  info.labelModeSupported = id->labelModeSupported;
  // Reset before the name is looked up, so an unsupported printer does not keep the class of one
  // identified earlier.
  d_->printer = printer::kUnknownModel;
  const int cls = printer::modelClassForName(id->name);
  {
    std::lock_guard<std::mutex> lock(d_->linkMutex);
    d_->deviceName = id->name;
  }
  if (cls == printer::kUnknownModel) {
    std::lock_guard<std::mutex> lock(d_->infoMutex);
    d_->info = info;
    return Impl::fail(error, kErrorUnsupported, "The printer model is not supported");
  }
  // Starts from the current shared value, so if applyModelClass leaves it alone the same number is
  // stored back. The copy is needed because the shared field is atomic and the function takes a
  // plain int pointer.
  int feed = shared.feedlines;
  printer::applyModelClass(cls, *id, id->name, &info, &feed);
  d_->printer = cls;
  shared.feedlines = feed;

  if (info.labelModeSupported && printer::asksLabelSettings(id->name)) {
    static const uint8_t settings[3] = {0x1B, 0x73, 0x30};
    if (prnWrite(settings, printer::kChannelPrint, 3, 10, nullptr)) {
      uint8_t text[128];
      const int m = prnRead(text, printer::kChannelPrint, int(sizeof text), 200, 0, nullptr);
      if (m > 0) {
        const std::string s(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), size_t(m)));
        const auto ls = printer::parseLabelSettings(s);
        if (ls.labelModeActive) info.labelModeActive = *ls.labelModeActive;
        if (ls.autoOffMinutes) info.autoOffTime = *ls.autoOffMinutes * 60.0;
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(d_->infoMutex);
    d_->info = info;
  }
  shared.pagewidth = info.paperWidthPx;
  bool needSerial;
  {
    std::lock_guard<std::mutex> lock(d_->linkMutex);
    d_->deviceModel.clear();
    d_->firmwareRevision = printer::firmwareText(id->fwver);
    if (d_->hardwareRevision.empty()) d_->hardwareRevision = "1.0.0";
    // Decided under linkMutex but queried after its release, so the lock is not held across an
    // exchange with the printer. A serial number already known is kept.
    needSerial = d_->serialNumber.empty();
  }
  if (needSerial) {
    const std::string serial = getPrinterSerialNumber(nullptr).value_or("");
    std::lock_guard<std::mutex> lock(d_->linkMutex);
    d_->serialNumber = serial;
  }
  KXUNISDKGlobals::LOG("PRN(%d):Printer connected!", d_->index);
  return true;
}

// Identifies a label printer by text commands on kChannelLabel instead of the binary exchange in
// initCheck. Name and firmware are stored before the serial number is asked for, so they stay set
// even when that second query fails. An exception thrown inside the try is reported as a failed
// identification.
bool Printer::initCheckZPL(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  try {
    d_->initVariables(*this);
    if (!prnWrite("~HI", printer::kChannelLabel, nullptr))
      return Impl::fail(error, kErrorTimeout, "Label printer did not respond to the identification");
    const auto line = prnReadLineFromChannel(printer::kChannelLabel, 1.0, nullptr);
    const auto id = line ? printer::parseLabelIdentity(*line) : std::nullopt;
    if (!id) return Impl::fail(error, kErrorTimeout, "Label printer did not respond to the identification");
    {
      std::lock_guard<std::mutex> lock(d_->linkMutex);
      d_->deviceName = id->name;
      d_->deviceModel.clear();
      d_->firmwareRevision = id->firmware;
    }
    // The first line after this query is read and discarded; the next one is taken as the serial
    // number. Dropping either read would leave a line behind for the next reader of the channel.
    if (!prnWrite("~HQSN", printer::kChannelLabel, nullptr) ||
        !prnReadLineFromChannel(printer::kChannelLabel, 1.0, nullptr))
      return Impl::fail(error, kErrorTimeout, "Label printer did not respond to the serial number query");
    const auto serial = prnReadLineFromChannel(printer::kChannelLabel, 1.0, nullptr);
    if (!serial)
      return Impl::fail(error, kErrorTimeout, "Label printer did not respond to the serial number query");
    std::string s = *serial;
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    std::lock_guard<std::mutex> lock(d_->linkMutex);
    d_->serialNumber = s;
    return true;
  } catch (...) {
    return Impl::fail(error, kErrorTimeout, "Label printer did not respond to the identification");
  }
}

// paperPresent is worked out afresh from laststatus on each call. With status 0x20 it is false in
// protocol mode; in plain mode it is true whatever the status.
std::optional<KXPrinterInfo> Printer::getPrinterInfo(Error* error) {
  if (d_->conn.state() != 2) {
    Impl::fail(error, kErrorNoDevice, "Device not connected");
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(d_->infoMutex);
  d_->info.paperPresent = !d_->packetmode || !(d_->laststatus & printer::kStatusPaperOut);
  return d_->info;
}

namespace {
// ESC ` : battery and temperature, two bytes.
bool readBatteryTemperature(Printer& p, bool escpos, uint8_t out[2], Error* error) {
  if (escpos)
    return Printer::Impl::fail(error, kErrorNotSupportedHere, kTextNotSupportedHere);
  static const uint8_t q[2] = {0x1B, 0x60};
  if (!p.prnWrite(q, printer::kChannelPrint, 2, 10, error)) return false;
  if (p.prnRead(out, printer::kChannelPrint, 2, 10, kNoStopByte, nullptr) != 2)
    return Printer::Impl::fail(error, kErrorTimeout, "Timeout waiting for data");
  return true;
}
}  // namespace

// The reading is offset by 0x20: byte 0x6E gives 110 - 32 = 78. A failure returns 0, and so does a
// byte of 0x20, so only the error tells them apart.
int Printer::getBattery(Error* error) {
  uint8_t b[2];
  return readBatteryTemperature(*this, d_->escpos, b, error) ? b[0] - 0x20 : 0;
}

// Uses the second byte of the same answer with the same offset: 0x39 gives 57 - 32 = 25, and a
// byte below 0x20 gives a negative value.
int Printer::getTemperature(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  uint8_t b[2];
  return readBatteryTemperature(*this, d_->escpos, b, error) ? b[1] - 0x20 : 0;
}

// Codes 0 to 3 query the printer; 4 to 7 return values already held in memory, with no exchange.
bool Printer::getInfo(int infoCode, int* data, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (d_->escpos)
    return Impl::fail(error, kErrorNotSupportedHere, kTextNotSupportedHere);
  if (!data) return Impl::fail(error, kErrorInvalidParameter, "Data cannot be nil");
  if (infoCode < 0 || infoCode > kInfoCodes)
    return Impl::fail(error, kErrorInvalidParameter, "Invalid info code");
  const KXPrinterInfo info = d_->infoCopy();
  switch (infoCode) {
    case 0: {
      const int v = getBattery(error);
      *data = v;
      return v != 0;
    }
    case 1: {
      // A local Error is needed because a reading of 0 is possible and the caller's error may be
      // null. On failure *data is left untouched.
      Error e;
      const int v = getBattery(&e);
      if (e.isError()) return foundation::fail(error, e);
      *data = printer::batteryPercent(d_->printer, v);
      return true;
    }
    case 2:
    case 3: {
      Error e;
      const int v = getTemperature(&e);
      if (e.isError()) return foundation::fail(error, e);
      *data = infoCode == 2 ? v : printer::temperatureFahrenheit(v);
      return true;
    }
    case 4: *data = d_->fwver; return true;
    case 5: *data = d_->printer; return true;
    case 6: *data = info.paperWidthPx; return true;
    default: *data = info.maxPageModeHeightPx; return true;
  }
}

std::optional<std::string> Printer::getPrinterSerialNumber(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  const int cls = d_->printer;
  if (cls < 1 || cls > 7) {
    Impl::fail(error, kErrorNotSupportedHere, kTextNotSupportedHere);
    return std::nullopt;
  }
  static const uint8_t q[2] = {0x1B, 0x4E};
  if (!prnWrite(q, printer::kChannelPrint, 2, 10, error)) return std::nullopt;
  uint8_t buf[50];
  const int n = prnRead(buf, printer::kChannelPrint, int(sizeof buf), 10, 0, nullptr);
  if (n <= 0) {
    Impl::fail(error, kErrorTimeout, "Timeout wiating for data");
    return std::nullopt;
  }
  // A single byte is taken as the terminator alone: the printer answered but gave no number. That
  // is an empty string, while nullopt is kept for a refused or failed query.
  if (n == 1) return std::string();
  return std::string(reinterpret_cast<const char*>(buf), strnlen(reinterpret_cast<const char*>(buf), size_t(n)));
}

namespace {
// Shared by the three black mark calls. n ends the command and selects the action: 1 reads, 3
// calibrates, and 0x20 to 0xC0 sets that threshold. With readAnswer false a missing answer still
// counts as success, though the read waits for it first.
bool blackMark(Printer& p, bool labelActive, uint8_t n, int* out, bool readAnswer, Error* error) {
  if (!labelActive)
    return Printer::Impl::fail(error, kErrorUnsupported, "The conencted printer does not support blackmark");
  const uint8_t q[5] = {0x1B, 0x43, 0x41, 0x4C, n};
  if (!p.prnWrite(q, printer::kChannelPrint, 5, 10, error)) return false;
  uint8_t a = 0;
  if (p.prnRead(&a, printer::kChannelPrint, 1, 10, kNoStopByte, nullptr) != 1) {
    if (!readAnswer) return true;
    return Printer::Impl::fail(error, kErrorTimeout, "Timeout waiting for data");
  }
  if (out) *out = a;
  return true;
}
}  // namespace

bool Printer::getBlackMarkTreshold(int* threshold, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return blackMark(*this, d_->infoCopy().labelModeActive, 1, threshold, true, error);
}

// Support is checked before the range, so a printer without active label mode reports that even
// for a bad threshold. The range also keeps a threshold from going out as 1 or 3, which the other
// two calls send.
bool Printer::setBlackMarkTreshold(int threshold, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!d_->infoCopy().labelModeActive)
    return Impl::fail(error, kErrorUnsupported, "The conencted printer does not support blackmark");
  if (threshold < 0x20 || threshold > 0xC0)
    return Impl::fail(error, kErrorInvalidParameter, "Treshold value must be between 0x20 and 0xC0");
  return blackMark(*this, true, uint8_t(threshold), nullptr, false, error);
}

bool Printer::calibrateBlackMark(int* threshold, Error* error) {
  return blackMark(*this, d_->infoCopy().labelModeActive, 3, threshold, true, error);
}

int Printer::prnGetMaxLabelLength(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // fwver counts in hundredths: 257 is the first value to pass, matching the 2.57 in the message.
  if (d_->printer != 11 || d_->fwver <= 256) {
    Impl::fail(error, kErrorUnsupported, "Function requires VKP-255 2.57 or later");
    return 0;
  }
  // The same bytes prnSetMaxLabelLength sends for length 0. The answer is little-endian: 0x2C 0x01
  // gives 300.
  static const uint8_t q[4] = {0x1B, 0x34, 0x00, 0x00};
  if (!prnWrite(q, printer::kChannelPrint, 4, 10, error)) return 0;
  uint8_t a[2];
  if (prnRead(a, printer::kChannelPrint, 2, 1.0, kNoStopByte, nullptr) != 2) {
    Impl::fail(error, kErrorTimeout, "Timeout waiting for data");
    return 0;
  }
  return foundation::readLE16(a);
}

bool Printer::prnSetMaxLabelLength(int length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (d_->printer != 11 || d_->fwver <= 256)
    return Impl::fail(error, kErrorUnsupported, "Function requires VKP-255 2.57 or later");
  if (length < 0 || length > 0xFFFF) return Impl::fail(error, kErrorInvalidParameter, "Invalid label length");
  // Low byte first: 300 goes out as 0x2C 0x01.
  const uint8_t q[4] = {0x1B, 0x34, uint8_t(length), uint8_t(length >> 8)};
  if (!prnWrite(q, printer::kChannelPrint, 4, 10, error)) return false;
  uint8_t a[2];
  if (prnRead(a, printer::kChannelPrint, 2, 2.0, kNoStopByte, nullptr) != 2)
    return Impl::fail(error, kErrorTimeout, "Timeout waiting for data");
  return true;
}

bool Printer::prnSetAutoOffTime(int seconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Whole minutes in one byte, rounded down: 90 seconds gives 1, less than a minute or a negative
  // time gives 0, and 15300 seconds or more gives 255.
  const int minutes = std::clamp(seconds / 60, 0, 255);
  const uint8_t q[5] = {0x1B, 0x78, uint8_t(minutes), 0x1B, 0x5E};
  if (!prnWrite(q, printer::kChannelPrint, 3, 10, error)) return false;
  if (!prnWrite(q + 3, printer::kChannelPrint, 2, 10, error)) return false;
  Impl::pause(std::chrono::milliseconds(500));
  return true;
}

// Without escpos the values are ignored and the call still succeeds. With it they go to
// PrinterShared, so they apply to both printers of the process.
bool Printer::setGenericPrinterSettingsPageWidth(int pageWidth, int feedLines, Error*) {
  if (d_->escpos) {
    PrinterShared::get().pagewidth = pageWidth;
    PrinterShared::get().feedlines = feedLines;
  }
  return true;
}

// ---- Keys ------------------------------------------------------------------------------------

namespace {
constexpr const char* kNoHead = "No encrypted magnetic head present or printer is not in protocol mode";
}

// An answer of another size than 16 is refused because cryptoSetKey puts this data in front of a
// 32-byte key, and cryptoRawSetKey accepts exactly 16 + 32 = 48 bytes.
std::optional<Bytes> Printer::cryptoRawGenerateRandomData(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (d_->printer != 3 || !d_->packetmode) {
    Impl::fail(error, kErrorUnsupported, kNoHead);
    return std::nullopt;
  }
  const uint8_t q = 16;
  Bytes out;
  if (sendCommand(printer::kChannelPrint, printer::kOpGenerateRandom, &q, 1, &out, 10, error) < 0)
    return std::nullopt;
  if (out.size() != 16) {
    Impl::fail(error, kErrorTimeout, "Invalid random data length received");
    return std::nullopt;
  }
  return out;
}

bool Printer::cryptoRawSetKey(int keyID, const Bytes& encryptedData, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (d_->printer != 3 || !d_->packetmode) return Impl::fail(error, kErrorUnsupported, kNoHead);
  if (keyID != KEY_AUTHENTICATION && keyID != KEY_ENCRYPTION)
    return Impl::fail(error, kErrorInvalidParameter,
                      "KeyID must be between KEY_AUTHENTICATION or KEY_ENCRYPTION");
  if (encryptedData.size() != 48)
    return Impl::fail(error, kErrorInvalidParameter, "Encrypted key data must be 48 bytes long");
  Bytes payload;
  payload.push_back(uint8_t(keyID));
  payload.insert(payload.end(), encryptedData.begin(), encryptedData.end());
  // The checksum covers the key ID and the block, 1 + 48 = 49 bytes, and brings the payload to 51.
  foundation::appendBE16(payload, KXUNISDKGlobals::crc16ccit(payload.data(), 49, 0));
  const bool ok = sendCommand(printer::kChannelPrint, printer::kOpSetKey, payload.data(), payload.size(),
                              nullptr, 10, error) >= 0;
  foundation::secureClear(payload);
  return ok;
}

// Fetches random data from the printer, puts the new key behind it, encrypts the 48 bytes under
// oldKey when one is given, and sends the result through cryptoRawSetKey. If the random data or
// the encryption fails, no key command goes out.
bool Printer::cryptoSetKey(int keyID, const Bytes& key, const std::optional<Bytes>& oldKey, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (keyID != KEY_AUTHENTICATION && keyID != KEY_ENCRYPTION)
    return Impl::fail(error, kErrorInvalidParameter,
                      "KeyID must be between KEY_AUTHENTICATION or KEY_ENCRYPTION");
  if (key.size() != 32 || (oldKey && oldKey->size() != 32))
    return Impl::fail(error, kErrorInvalidParameter, "Key must be 32 bytes long");
  // The key commands are offered to this call whatever model class identification found;
  // the class itself stays as identified.
  const int cls = d_->printer;
  // Saved because the raw calls refuse everything but class 3 in protocol mode, so both fields are
  // overwritten while they run. After a success protocol mode stays on.
  const bool packetmode = d_->packetmode;
  d_->printer = 3;
  d_->packetmode = true;
  auto random = cryptoRawGenerateRandomData(error);
  bool ok = false;
  if (random) {
    Bytes block = *random;
    block.insert(block.end(), key.begin(), key.end());
    std::optional<Bytes> sent = block;
    if (oldKey) sent = AESCrypto::cryptoWithKey(*oldKey).encryptData(block, error);
    if (sent) ok = cryptoRawSetKey(keyID, *sent, error);
    foundation::secureClear(block);
    if (sent) foundation::secureClear(*sent);
  }
  d_->printer = cls;
  // A printer that did not take the key in protocol mode is not spoken to in it afterwards:
  // every later print would wait for framed answers that never come.
  if (!ok) d_->packetmode = packetmode;
  return ok;
}

// Returns the printer's 16-byte answer without judging it; comparing it with an expected value is
// left to the caller.
std::optional<Bytes> Printer::cryptoRawAuthenticatePrinter(const Bytes& randomData, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (d_->printer != 3 || !d_->packetmode) {
    Impl::fail(error, kErrorUnsupported, kNoHead);
    return std::nullopt;
  }
  if (randomData.size() != 16) {
    Impl::fail(error, kErrorInvalidParameter, "randomData must be 16 bytes long");
    return std::nullopt;
  }
  Bytes out;
  if (sendCommand(printer::kChannelPrint, printer::kOpAuthenticate, randomData.data(), 16, &out, 10,
                  error) < 0)
    return std::nullopt;
  if (out.size() != 16) {
    Impl::fail(error, kErrorTimeout, "Invalid random data length received");
    return std::nullopt;
  }
  return out;
}

// Challenge and response: the printer must return a random 16-byte block encrypted as AESCrypto
// does it under key, which shows that it holds the same key without the key being sent. False
// covers a failed exchange as well as a mismatch; only the error tells which.
bool Printer::cryptoAuthenticatePrinter(const Bytes& key, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (key.size() != 32) return Impl::fail(error, kErrorInvalidParameter, "Key must be 32 bytes long");
  Bytes challenge(16);
  secureRandom(challenge.data(), challenge.size());
  const auto expected = AESCrypto::cryptoWithKey(key).encryptData(challenge, error);
  if (!expected) return false;
  Bytes out;
  if (sendCommand(printer::kChannelPrint, printer::kOpAuthenticate, challenge.data(), 16, &out, 10,
                  error) < 0)
    return false;
  if (out.size() != 16) return Impl::fail(error, kErrorTimeout, "Invalid data size received");
  uint8_t diff = 0;
  // Differences are gathered over all 16 bytes instead of stopping at the first, so the time taken
  // does not depend on where a mismatch lies.
  for (size_t i = 0; i < 16; ++i) diff |= uint8_t(out[i] ^ (*expected)[i]);
  if (diff != 0) return Impl::fail(error, kErrorCommandFailed, "Keys do not match");
  return true;
}

}  // namespace kestra
