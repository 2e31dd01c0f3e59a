// The device API's security calls: random numbers, key loading and key versions, device and
// host authentication, certificates, the TransArmor command channel and the commands built
// on it, the Voltage payment-encryption commands, and the sleeve's SAM slot.
//
// Most of these belong to the sleeve. A sleeve that carries an encrypted head (feature 0,
// bit 2) takes its keys in the head instead, through the head's command library. The pinpad
// takes random numbers and the TransArmor and Voltage channels. The sleeve is chosen with
// active type 0, or automatic with the sleeve connected; the pinpad with type 2, or
// automatic with the pinpad connected and the sleeve not.
//
// Key material passes through here (keys, key blocks, challenges): none of it is logged,
// and the buffers built from a key are cleared after use.

#include <algorithm>
#include <ctime>

#include "sdk/device/KXDevices.h"
#include "sdk/foundation/KXBase64.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/sleeve/PellanCrypto.h"

namespace kestra {

namespace {

// A mask, not a bit number: bit 2 has the value 4, and keysOnHead() tests it with &.
constexpr int kFeatureHeadBit = 4;
constexpr size_t kHeadRandomBytes = 16;
constexpr size_t kHeadKeyBlockBytes = 48;
// What the head's block leaves for the key: 48 - 16 = 32 bytes. cryptoSetKeyInside refuses a
// longer key, because copying it would run past the end of the block.
constexpr size_t kHeadMaxKeyBytes = kHeadKeyBlockBytes - kHeadRandomBytes;
// Certificates: the slots asked, the shortest PEM text taken and the largest DER sent.
constexpr uint8_t kCertificateSlots[] = {0, 2, 3};
constexpr size_t kCertificateMinText = 256;
// Measured on the decoded bytes, not on the PEM text. With the 11 bytes put in front of it, the
// longest load command is 4051 bytes.
constexpr size_t kCertificateMaxBytes = 4040;
constexpr size_t kMerchantIDBytes = 8;
// Together with the command byte in front, the longest text makes a command of 255 bytes.
constexpr size_t kVoltageMaxText = 254;
constexpr size_t kBase64LineLength = 64;
// TransArmor commands.
enum : uint8_t {
  TA_CERTIFICATE_INFO = 0x01,
  TA_LOAD_CERTIFICATE = 0x02,
  TA_MERCHANT_ID = 0x03,
  TA_ENCRYPTION_MODE = 0x05,
  TA_ENCRYPT_DATA = 0x06,
  TA_BIN_RANGES = 0x07,
  TA_BIN_RANGES_EX = 0x08,
};
// Voltage commands.
enum : uint8_t {
  VOLTAGE_GET_INFO = 0x01,
  VOLTAGE_GENERATE_KEY = 0x02,
  VOLTAGE_SETTINGS_VERSION = 0x03,
  VOLTAGE_MERCHANT_ID = 0x04,
  VOLTAGE_PUBLIC_PARAMETERS = 0x05,
  VOLTAGE_IDENTITY = 0x06,
  VOLTAGE_ENCRYPTION_TYPE = 0x07,
  VOLTAGE_KEY_ROLLOVER = 0x08,
};

// The host key of TransArmor's host-side encryption (AES-128, the text's ASCII bytes).
const Bytes& taHostKey() {
  static const Bytes key = foundation::bytesOf("TORKA VELSIN ;-)");
  return key;
}

// Logs the refusal, fills the caller's error and returns false, so a bool method can return the
// call directly. Methods that return an optional ignore the result and return nullopt themselves.
bool invalid(Error* error, const std::string& text) {
  const Error e = KXUNISDKGlobals::makeError(kErrorInvalidParameter, text);
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  return foundation::fail(error, e);
}

// Compares without stopping at the first difference.
bool sameBytes(const Bytes& a, const Bytes& b) {
  // The lengths must agree first, because the loop indexes both buffers by the size of `a`. Two
  // empty buffers count as equal.
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  // `diff` gathers the differing bits of each pair and stays 0 only when all pairs match: 0x5A
  // against 0x5B leaves 0x01, which no later pair can clear.
  for (size_t i = 0; i < a.size(); ++i) diff |= uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// The built-in test public parameters of the Voltage module: a fixed block of 756 bytes,
// sent when the caller gives none. Only a test module accepts it.
const Bytes& gTestIBEParams() {
  // Built once, on the first call, and then shared: callers get a reference to the same block for
  // the life of the program.
  static const Bytes params = [] {
    Bytes b = foundation::bytesOf("IBE TEST PARAMETERS v1");
    uint32_t x = 0x1BE7E57u;
    while (b.size() < 756) {
      // The unsigned product wraps at 32 bits by definition, so the sequence and therefore the
      // block are the same on every platform and in every run. Changing a constant, the start
      // value or the shift changes the parameters sent.
      x = x * 1103515245u + 12345u;
      b.push_back(uint8_t(x >> 16));
    }
    return b;
  }();
  return params;
}

// Asks the sleeve afresh on each call and keeps nothing. The null error means that a failed query
// is not reported to the caller. The methods below call this only once the route has picked the
// sleeve.
bool KXDevices::keysOnHead() {
  return (sleeve_.getSupportedFeature(kFeatureMagneticReader, nullptr) & kFeatureHeadBit) != 0;
}

// ---- Random numbers and keys -------------------------------------------------------------------

std::optional<Bytes> KXDevices::cryptoRawGenerateRandomDataInside(Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) {
    routeError(error);
    return std::nullopt;
  }
  if (*kind == Kind::Sleeve) {
    // The route only says that the sleeve is chosen; where its keys live is a second question, and
    // the head's random number has to come from the head itself.
    if (keysOnHead()) return emsrGenerateRandom(error);
    return sleeve_.cryptoRawGenerateRandomData(error);
  }
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  Bytes random;
  // ppadResult turns the pinpad's result into success or a filled error. `random` is handed out
  // only on success, so a partly filled buffer never reaches the caller.
  if (!ppadResult(pad->getRandomData(&random), error)) return std::nullopt;
  return random;
}

bool KXDevices::cryptoRawSetKeyInside(int keyID, const Bytes& encryptedData, uint32_t keyVersion, uint32_t keyFlags,
                                Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  // The head's call has no place for keyFlags, so they are dropped here. The version goes over as
  // a signed int with the same 32 bits.
  if (keysOnHead()) return emsrSetKeyOld(keyID, encryptedData, int(keyVersion), error);
  return sleeve_.cryptoRawSetKey(keyID, encryptedData, keyVersion, keyFlags, error);
}

bool KXDevices::cryptoSetKeyInside(int keyID, const Bytes& key, const std::optional<Bytes>& oldKey, uint32_t keyVersion,
                             uint32_t keyFlags, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  if (!keysOnHead()) return sleeve_.cryptoSetKey(keyID, key, oldKey, keyVersion, keyFlags, error);
  // The head takes [its random number][the key, zero-filled]; the old key plays no part.
  if (key.size() > kHeadMaxKeyBytes) return invalid(error, "Invalid argument: key");
  auto random = emsrGenerateRandom(error);
  // A short random number is refused too, since the copy below reads 16 bytes from it. The timeout
  // error is set only for that case; when no number came at all, the error is left as
  // emsrGenerateRandom left it.
  if (!random || random->size() < kHeadRandomBytes) {
    if (random) foundation::fail(error, emsrError(kErrorTimeout));
    return false;
  }
  // Starting from zeros gives the fill after a short key. A 16-byte key ends up as bytes 0-15
  // random, 16-31 key, 32-47 zero; a 32-byte key fills the block exactly.
  Bytes block(kHeadKeyBlockBytes, 0);
  std::copy_n(random->begin(), kHeadRandomBytes, block.begin());
  std::copy(key.begin(), key.end(), block.begin() + kHeadRandomBytes);
  // The result is held rather than returned at once, so that the block holding the key in the
  // clear is wiped on failure as well as on success.
  const bool ok = cryptoRawSetKey(keyID, block, keyVersion, keyFlags, error);
  foundation::secureClear(block);
  return ok;
}

bool KXDevices::cryptoGetKeyVersionInside(int keyID, uint32_t* keyVersion, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  if (!keysOnHead()) return sleeve_.cryptoGetKeyVersion(keyID, keyVersion, error);
  int version = 0;
  if (!emsrGetKeyVersion(keyID, &version, error)) return false;
  // The version is read into a local int first, because the head's call wants a signed value and
  // the caller's pointer may be null. On failure the caller's variable stays untouched.
  if (keyVersion) *keyVersion = uint32_t(version);
  return true;
}

// ---- Authentication ------------------------------------------------------------------------------

std::optional<Bytes> KXDevices::cryptoRawAuthenticateDeviceInside(const Bytes& randomData, Error* error) {
  if (!route({Kind::Sleeve})) {
    routeError(error);
    return std::nullopt;
  }
  if (!keysOnHead()) return sleeve_.cryptoRawAuthenticateDevice(randomData, error);
  // The head answers a challenge of its own making; the caller's is not used.
  const auto random = emsrGenerateRandom(error);
  if (!random) return std::nullopt;
  return emsrAuthenticate(*random, error);
}

bool KXDevices::cryptoAuthenticateDeviceInside(const Bytes& key, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  if (!keysOnHead()) return sleeve_.cryptoAuthenticateDevice(key, error);
  const auto random = emsrGenerateRandom(error);
  if (!random) return false;
  const auto answer = emsrAuthenticate(*random, error);
  if (!answer) return false;
  // The head proves itself with the whole challenge encrypted under the key: an answer
  // that is shorter (even empty) proves nothing.
  auto expected = AESEncryptWithKey(*random, key);
  // The comparison needs both sides: when the encryption yields nothing, `expected` is empty and
  // the result is false. The expected answer is derived from the key, so it is wiped before
  // returning.
  const bool same = expected && sameBytes(*answer, *expected);
  if (expected) foundation::secureClear(*expected);
  return same;
}

bool KXDevices::cryptoRawAuthenticateHostInside(const Bytes& encryptedData, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  // Checked before the sleeve is called, so with an encrypted head the host's data is not sent on.
  // The same holds for cryptoAuthenticateHostInside.
  if (keysOnHead())
    return foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorNotImplemented,
                                          std::string("Function is not implemented with encrypted head")));
  return sleeve_.cryptoRawAuthenticateHost(encryptedData, error);
}

bool KXDevices::cryptoAuthenticateHostInside(const Bytes& key, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  if (keysOnHead())
    return foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorNotImplemented,
                                          std::string("Function is not implemented with encrypted head")));
  return sleeve_.cryptoAuthenticateHost(key, error);
}

// ---- TransArmor ------------------------------------------------------------------------------------

std::optional<Bytes> KXDevices::taCommandInside(const Bytes& data, Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) {
    routeError(error);
    return std::nullopt;
  }
  if (*kind == Kind::Sleeve) return sleeve_.taCommand(data, error);
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  Bytes response;
  if (!ppadResult(pad->taCommand(data, &response), error)) return std::nullopt;
  return response;
}

std::optional<std::vector<KXCertificateInfo>> KXDevices::cryptoGetCertificatesInfoInside(Error* error) {
  std::vector<KXCertificateInfo> out;
  for (uint8_t slot : kCertificateSlots) {
    const auto reply = taCommand(Bytes{TA_CERTIFICATE_INFO, slot}, error);
    // The reply starts with two big-endian 32-bit numbers, usage and then version, so fewer than 8
    // bytes cannot be read. Skipping the slot lets the others still be listed.
    if (!reply || reply->size() < 8) continue;  // a slot that did not answer, or not in full
    KXCertificateInfo info;
    info.slot = slot;
    info.usage = foundation::readBE32(reply->data());
    info.version = foundation::readBE32(reply->data() + 4);
    out.push_back(info);
  }
  if (out.empty()) return std::nullopt;
  // A slot that failed may have left its error behind. With at least one certificate found the
  // call succeeds, so that error is cleared.
  if (error) *error = Error();
  return out;
}

bool KXDevices::cryptoLoadCertificateInside(const std::optional<std::string>& certificate, int version, int position,
                                      int rootPosition, Error* error) {
  static const std::string kInvalid = "Certificate is invalid";
  if (!certificate || certificate->size() < kCertificateMinText) return invalid(error, kInvalid);
  // PEM to DER: the marker lines go, the Base64 lines are joined.
  std::string body;
  size_t start = 0;
  // The bound is <= so that a last line without a newline and an empty rest after a final newline
  // both end the loop the same way: `end` becomes the text's size and `start` moves one past it.
  while (start <= certificate->size()) {
    size_t end = certificate->find('\n', start);
    if (end == std::string::npos) end = certificate->size();
    std::string line = certificate->substr(start, end - start);
    if (line.empty() || line[0] != '-') {
      // Files with CRLF line ends keep the '\r' after the split at '\n'; it is not part of the
      // Base64 text.
      std::erase(line, '\r');
      body += line;
    }
    start = end + 1;
  }
  const auto der = KXBase64::decodeBase64WithString(body);
  if (!der || der->empty() || der->size() > kCertificateMaxBytes) return invalid(error, kInvalid);
  // Seven bytes of header, the last four of them zero, then the version in four big-endian bytes,
  // then the certificate. Version 2 at position 1 with root 0 starts 02 01 00 00 00 00 00 00 00 00
  // 02.
  Bytes command{TA_LOAD_CERTIFICATE, uint8_t(position), uint8_t(rootPosition), 0, 0, 0, 0};
  foundation::appendBE32(command, uint32_t(version));
  command.insert(command.end(), der->begin(), der->end());
  return taCommand(command, error).has_value();
}

bool KXDevices::taSetBINRangesInside(const std::optional<Bytes>& data, Error* error) {
  // An empty list is refused like a missing one, so the command never goes out as a bare command
  // byte.
  if (!data || data->empty()) return invalid(error, "Data is invalid");
  Bytes command{TA_BIN_RANGES};
  command.insert(command.end(), data->begin(), data->end());
  return taCommand(command, error).has_value();
}

bool KXDevices::taSetBINRangesExInside(const std::optional<Bytes>& data, Error* error) {
  if (!data || data->empty()) return invalid(error, "Data is invalid");
  Bytes command{TA_BIN_RANGES_EX};
  command.insert(command.end(), data->begin(), data->end());
  return taCommand(command, error).has_value();
}

bool KXDevices::msSetBINRangesExInside(const std::optional<Bytes>& data, Error* error) { return taSetBINRangesEx(data, error); }

bool KXDevices::taSetMerchantIDInside(const std::optional<std::string>& merchantID, Error* error) {
  if (!merchantID || merchantID->empty()) return invalid(error, "MerchantID is invalid");
  // The field has a fixed width: "123" is sent as 03 31 32 33 and five zero bytes. Of a longer ID
  // only the first 8 characters are sent.
  Bytes command(1 + kMerchantIDBytes, 0);
  command[0] = TA_MERCHANT_ID;
  std::copy_n(merchantID->begin(), std::min(merchantID->size(), kMerchantIDBytes), command.begin() + 1);
  return taCommand(command, error).has_value();
}

bool KXDevices::taSetEncryptionModeForCardInside(int cardMode, int manualMode, bool includeSentinels, Error* error) {
  // The flag is inverted: 0x80 means that the sentinels are left out. The manual mode also comes
  // before the card mode, the reverse of the parameters: card 1, manual 2 with sentinels gives 05
  // 00 00 02 01.
  const Bytes command{TA_ENCRYPTION_MODE, uint8_t(includeSentinels ? 0x00 : 0x80), 0x00, uint8_t(manualMode),
                      uint8_t(cardMode)};
  return taCommand(command, error).has_value();
}

std::optional<std::string> KXDevices::taEncryptDataInside(const std::string& text, Error* error) {
  // The length goes in front of the text in two bytes, so 65535 is the largest that can be
  // written.
  if (text.size() > 0xFFFF) {
    invalid(error, "Data is invalid");
    return std::nullopt;
  }
  // [length, 2 bytes big-endian][text], zero-filled to whole AES blocks.
  const size_t n = text.size();
  // Adding 15 before the division rounds up, with the 2 length bytes counted in: 14 characters
  // fill one block of 16, 15 characters need 32 bytes. Empty text still gives one block.
  Bytes block((n + 2 + 15) / 16 * 16, 0);
  block[0] = uint8_t(n >> 8);
  block[1] = uint8_t(n);
  std::copy(text.begin(), text.end(), block.begin() + 2);
  auto cipher = AESEncryptWithKey(block, taHostKey());
  // The block holds the plain text, so it is wiped before the result of the encryption is even
  // looked at.
  foundation::secureClear(block);
  if (!cipher) {
    invalid(error, "Data is invalid");
    return std::nullopt;
  }
  Bytes command{TA_ENCRYPT_DATA};
  command.insert(command.end(), cipher->begin(), cipher->end());
  const auto reply = taCommand(command, error);
  if (!reply) return std::nullopt;
  const std::string base64 = KXBase64::encodeBase64WithData(*reply).value_or("");
  std::string out;
  // Each line ends in CRLF, the last one included: 100 characters become a line of 64 and a line
  // of 36. An empty reply gives an empty string, which is still a success.
  for (size_t i = 0; i < base64.size(); i += kBase64LineLength) {
    out += base64.substr(i, kBase64LineLength);
    out += "\r\n";
  }
  return out;
}

// ---- Voltage -------------------------------------------------------------------------------------

std::optional<Bytes> KXDevices::voltageCommandInside(const uint8_t* data, int length, Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) {
    routeError(error);
    return std::nullopt;
  }
  if (*kind == Kind::Sleeve) return sleeve_.voltageCommand(data, length, error);
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  Bytes response;
  if (!ppadResult(pad->voltageCommand(data, length, &response), error)) return std::nullopt;
  return response;
}

namespace {
// A missing text and an empty one give the same command: the command byte alone.
Bytes voltageText(uint8_t command, const std::optional<std::string>& text) {
  Bytes b{command};
  if (text) b.insert(b.end(), text->begin(), text->end());
  return b;
}
}  // namespace

std::optional<KXVoltageInfo> KXDevices::voltageGetInfoInside(Error* error) {
  const uint8_t command = VOLTAGE_GET_INFO;
  const auto reply = voltageCommand(&command, 1, error);
  if (!reply) return std::nullopt;
  // Nine bytes are needed: the settings version in 0-3, the flags in 4 and the key's time in 5-8.
  // A shorter reply is reported as a timeout.
  if (reply->size() < 9) {
    foundation::fail(error, KXUNISDKGlobals::makeError(
                                kErrorTimeout, std::string(KXErrors::getErrorDescription(kErrorTimeout))));
    return std::nullopt;
  }
  KXVoltageInfo info;
  info.settingsVersion = int(foundation::readBE32(reply->data()));
  // The two flags are read independently: 0x01 is a finished key, 0x02 one in the making, and 0x03
  // sets both.
  info.keyGenerated = ((*reply)[4] & 0x01) != 0;
  info.keyGenerationInProgress = ((*reply)[4] & 0x02) != 0;
  // Zero stands for no date, so keyGenerationDate is then left as KXVoltageInfo sets it up.
  if (const uint32_t seconds = foundation::readBE32(reply->data() + 5)) {
    // Seconds since the start of 2000 on the device's own (local) calendar.
    std::tm start{};
    start.tm_year = 100;
    start.tm_mday = 1;
    // A negative value lets mktime find out by itself whether daylight saving time applied on that
    // day. The month needs no line, as the zeroed structure already says January.
    start.tm_isdst = -1;
    // mktime reads the fields as local time, so the count starts at local midnight: 3600 means
    // 1:00 on 1 January 2000 in this machine's time zone.
    info.keyGenerationDate = std::chrono::system_clock::from_time_t(std::mktime(&start)) + std::chrono::seconds(seconds);
  }
  return info;
}

bool KXDevices::voltageGenerateNewKeyInside(Error* error) {
  const uint8_t command = VOLTAGE_GENERATE_KEY;
  return voltageCommand(&command, 1, error).has_value();
}

bool KXDevices::voltageSetSettingsVersionInside(uint32_t version, Error* error) {
  // Five bytes in all, the version big-endian: version 258 is sent as 03 00 00 01 02.
  Bytes command{VOLTAGE_SETTINGS_VERSION};
  foundation::appendBE32(command, version);
  return voltageCommand(command.data(), int(command.size()), error).has_value();
}

bool KXDevices::voltageSetMerchantIDInside(const std::optional<std::string>& merchantID, Error* error) {
  // Only the length is checked. A missing merchant ID passes and is sent as the command byte
  // without text.
  if (merchantID && merchantID->size() > kVoltageMaxText) return invalid(error, "Invalid argument: merchantID");
  const Bytes command = voltageText(VOLTAGE_MERCHANT_ID, merchantID);
  return voltageCommand(command.data(), int(command.size()), error).has_value();
}

bool KXDevices::voltageSetIdentityStringInside(const std::optional<std::string>& identity, Error* error) {
  if (identity && identity->size() > kVoltageMaxText) return invalid(error, "Invalid argument: identity");
  const Bytes command = voltageText(VOLTAGE_IDENTITY, identity);
  return voltageCommand(command.data(), int(command.size()), error).has_value();
}

bool KXDevices::voltageSetPublicParametersInside(const std::optional<Bytes>& parameters, Error* error) {
  // The built-in block stands in only for missing parameters; an empty buffer that is present is
  // sent as it is.
  return voltageLoadConfiguration(parameters.value_or(gTestIBEParams()), error);
}

bool KXDevices::voltageLoadConfigurationInside(const Bytes& configuration, Error* error) {
  Bytes command{VOLTAGE_PUBLIC_PARAMETERS};
  command.insert(command.end(), configuration.begin(), configuration.end());
  return voltageCommand(command.data(), int(command.size()), error).has_value();
}

bool KXDevices::voltageSetEncryptionTypeInside(int type, Error* error) {
  const Bytes command{VOLTAGE_ENCRYPTION_TYPE, uint8_t(type)};
  return voltageCommand(command.data(), int(command.size()), error).has_value();
}

bool KXDevices::voltageSetKeyRolloverDaysInside(int days, int numberOfTransactions, Error* error) {
  // Each number travels in one byte and keeps only its low eight bits, so both have to lie within
  // 0-255: 30 days is sent as 0x1E, while 300 would arrive as 44.
  const Bytes command{VOLTAGE_KEY_ROLLOVER, uint8_t(days), uint8_t(numberOfTransactions)};
  return voltageCommand(command.data(), int(command.size()), error).has_value();
}

// ---- The sleeve's SAM slot -------------------------------------------------------------------------

std::optional<Bytes> KXDevices::samPowerOnInside(Error* error) {
  // The slot exists on the sleeve alone, so these calls go through sleeveOnly and not through the
  // route between sleeve and pinpad. The lambda's result becomes the method's, an optional here
  // and a bool in samPowerOffInside.
  return sleeveOnly(error, [&](const KXSleeveDoor& sleeve) { return sleeve.samPowerOn(error); });
}

bool KXDevices::samPowerOffInside(Error* error) {
  return sleeveOnly(error, [&](const KXSleeveDoor& sleeve) { return sleeve.samPowerOff(error); });
}

std::optional<Bytes> KXDevices::samRawAPDUInside(const Bytes& apdu, uint16_t* apduStatus, Error* error) {
  // The lambda holds references to this call's arguments, so it must not be kept beyond the call.
  // The card's status word comes back through apduStatus, apart from the returned data.
  return sleeveOnly(error, [&](const KXSleeveDoor& sleeve) { return sleeve.samRawAPDU(apdu, apduStatus, error); });
}

bool KXDevices::samAPDUInside(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const std::optional<Bytes>& inData,
                        uint16_t* apduStatus, Error* error) {
  // Unlike samCAPDUInside, this form returns only success or failure and hands back no response
  // data; a caller that needs the data uses the other one.
  return sleeveOnly(error, [&](const KXSleeveDoor& sleeve) {
    return sleeve.samAPDU(cla, ins, p1, p2, inData, apduStatus, error);
  });
}

std::optional<Bytes> KXDevices::samCAPDUInside(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                                         const std::optional<Bytes>& inData, int outLength, uint16_t* apduStatus,
                                         Error* error) {
  return sleeveOnly(error, [&](const KXSleeveDoor& sleeve) {
    return sleeve.samCAPDU(cla, ins, p1, p2, inData, outLength, apduStatus, error);
  });
}

}  // namespace kestra
