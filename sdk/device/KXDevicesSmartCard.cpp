// Contact smart cards and the encrypted magnetic head.
//
// Smart-card calls go to the pinpad first, then to the active printer's card reader (which
// has one slot: the slot number is not passed to it). The encrypted head's calls run the
// head's command library with the device API as owner, so each packet travels through the
// device API's transport to whichever head the active device carries; a negative library
// result becomes the error of the same code. The encryption and masking settings set here
// are kept for the process (in the EMV kernel's state, which the card-entry and kernel calls
// read) and survive reconnection.

#include <cstdio>

#include <nlohmann/json.hpp>

#include "sdk/device/KXDevices.h"
#include "sdk/device/KXDevicesEmv2.h"
#include "sdk/device/KXDevicesInternal.h"
#include "sdk/foundation/Emsr.h"
#include "sdk/foundation/KXBase64.h"
#include "sdk/foundation/KXErrors.h"

namespace kestra {

namespace {

// Sent with a pinpad's scInit; callers of scInitInside cannot choose either value, and the
// printer's scInit is given neither.
constexpr int kPinpadCardVoltage = 5;
constexpr int kPinpadCardProtocol = 0;
// Joined by OR to the track bits in emsrSetCardDataModeInside, so the tracks value and this flag
// must not overlap: tracks 7 with identifiers becomes 0x87.
constexpr int kTrackIdentifiers = 0x80;
constexpr int kHeadDUKPTKey = 32;
// A mask to test with &, not a bit index: a feature value of 4, 5 or 6 passes, while 3 does not.
constexpr int kSmartCardHeadBit = 4;  // feature 0: the device carries an encrypted head

// Turns a library result into the bool the calls below return. Zero and positive numbers are both
// success, so a result that carries a count or length passes; a negative one fills the error
// before the caller gives up.
bool smartCardHeadResult(int r, Error* error) {
  if (r >= 0) return true;
  return foundation::fail(error, emsrError(r));
}

// The key id used when the caller gives -1, by encryption algorithm.
int defaultKeyID(int algorithm) {
  // An algorithm outside the listed cases gets key 0, so a new one that needs another key must be
  // added here. Examples: 7 gives 1, 4 gives 32, 11 gives 9, 10 gives 0. The numbers are the
  // head's; emsrSetEncryptionInside converts them for the pinpad.
  switch (algorithm) {
    case 0: case 2: case 7: return 1;
    case 3: case 4: return 32;
    case 11: case 12: return 9;
    default: return 0;
  }
}

// Never fails on odd input: absent params, params that are not an object, a missing key or a value
// that is not a number all give the fallback. The string "7" and the boolean true therefore count
// as not given, and 2.9 is cut to 2.
int jsonInt(const std::optional<nlohmann::json>& params, const char* key, int fallback) {
  if (!params || !params->is_object()) return fallback;
  const auto it = params->find(key);
  if (it == params->end() || !it->is_number()) return fallback;
  return it->get<int>();
}

// Looser than jsonInt, since numbers are accepted as well: 0 is false and 1 or 0.5 is true. A
// string such as "false" is neither type and gives the fallback, which may be true.
bool jsonBool(const std::optional<nlohmann::json>& params, const char* key, bool fallback) {
  if (!params || !params->is_object()) return fallback;
  const auto it = params->find(key);
  if (it == params->end()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return fallback;
}

}  // namespace

// Gives the decoded bytes between the PEM header and the next dashes, without checking that they
// form a key. Line breaks go first, so the base64 body becomes one run: a body line "AAEC" between
// the BEGIN and END lines yields the bytes 00 01 02. A missing header, missing closing dashes, bad
// base64 and an empty body all give nullopt.
std::optional<Bytes> ConvertPEM2Data(const std::string& pem) {
  std::string text;
  text.reserve(pem.size());
  for (char c : pem)
    if (c != '\r' && c != '\n') text.push_back(c);
  // Only the tail of the header is matched, so both "BEGIN PUBLIC KEY" and "BEGIN RSA PUBLIC KEY"
  // are accepted. The decoded bytes do not tell which of the two it was.
  static constexpr std::string_view kStart = "PUBLIC KEY-----";
  const size_t start = text.find(kStart);
  if (start == std::string::npos) return std::nullopt;
  const size_t body = start + kStart.size();
  // The search starts after the header's own closing dashes; starting at the marker would find
  // those and give an empty body.
  const size_t end = text.find("-----", body);
  if (end == std::string::npos) return std::nullopt;
  auto key = KXBase64::decodeBase64WithString(std::string_view(text).substr(body, end - body));
  if (!key || key->empty()) return std::nullopt;
  return key;
}

// ---- Smart card ---------------------------------------------------------------------------------

bool KXDevices::scInitInside(int slot, Error* error) {
  const auto kind = route({Kind::Pinpad, Kind::Printer});
  if (!kind) return routeError(error);
  if (*kind == Kind::Printer) return activePrinter().scInit(error);
  // securePinpad is handed the error, so a null pad simply returns false here. The && also keeps
  // ppadResult from running without a pad, a pattern the pinpad calls below share.
  const KXPinpadDoor* pad = securePinpad(error);
  return pad && ppadResult(pad->scInit(slot, kPinpadCardVoltage, kPinpadCardProtocol), error);
}

bool KXDevices::scCloseInside(int slot, Error* error) {
  const auto kind = route({Kind::Pinpad, Kind::Printer});
  if (!kind) return routeError(error);
  if (*kind == Kind::Printer) return activePrinter().scClose(error);
  const KXPinpadDoor* pad = securePinpad(error);
  return pad && ppadResult(pad->scClose(slot), error);
}

// The answer comes from the card reset on the printer and from the power-on on the pinpad. Failure
// is nullopt; a pinpad that reports success but writes nothing gives an empty Bytes, which is not
// the same thing.
std::optional<Bytes> KXDevices::scCardPowerOnInside(int slot, Error* error) {
  const auto kind = route({Kind::Pinpad, Kind::Printer});
  if (!kind) {
    routeError(error);
    return std::nullopt;
  }
  if (*kind == Kind::Printer) return activePrinter().scReset(error);
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  Bytes atr;
  if (!ppadResult(pad->scCardPowerOn(slot, &atr), error)) return std::nullopt;
  return atr;
}

bool KXDevices::scCardPowerOffInside(int slot, Error* error) {
  const auto kind = route({Kind::Pinpad, Kind::Printer});
  if (!kind) return routeError(error);
  if (*kind == Kind::Printer) return true;  // the printer's reader has no power-off of its own
  const KXPinpadDoor* pad = securePinpad(error);
  return pad && ppadResult(pad->scCardPowerOff(slot), error);
}

// On the pinpad the status itself is the answer: whatever ppadResult counts as an error reads as
// false, just as having no device does. The return value alone does not tell these cases apart.
bool KXDevices::scIsCardPresentInside(int slot, Error* error) {
  const auto kind = route({Kind::Pinpad, Kind::Printer});
  if (!kind) return routeError(error);
  if (*kind == Kind::Printer) return activePrinter().scIsCardPresent(error);
  const KXPinpadDoor* pad = securePinpad(error);
  return pad && ppadResult(pad->scIsCardPresent(slot), error);
}

// A returned value means that the exchange with the reader worked. The reply is passed on
// unexamined, so a refusal by the card inside it is for the caller to find.
std::optional<Bytes> KXDevices::scCAPDUInside(int slot, const Bytes& apdu, Error* error) {
  const auto kind = route({Kind::Pinpad, Kind::Printer});
  if (!kind) {
    routeError(error);
    return std::nullopt;
  }
  if (*kind == Kind::Printer) return activePrinter().scAPDU(apdu, error);
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  Bytes response;
  if (!ppadResult(pad->scCAPDU(slot, apdu, &response), error)) return std::nullopt;
  return response;
}

std::optional<Bytes> KXDevices::scEncryptedCAPDUInside(int slot, int encryption, int keyID, const Bytes& apdu,
                                                 Error* error) {
  // There is no routing step here, so a connected printer is not tried. The encryption and key id
  // come from the arguments; the settings kept by emsrSetEncryptionInside play no part.
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  Bytes response;
  if (!ppadResult(pad->scEncryptedCAPDU(slot, encryption, keyID, apdu, &response), error)) return std::nullopt;
  return response;
}

// ---- Encrypted head: the library's calls ------------------------------------------------------------

bool KXDevices::emsrIsTamperedInside(bool* tampered, Error* error) {
  // The library writes to a local, so the caller's variable changes only on success and a null
  // pointer is allowed. The other calls with an out-pointer work the same way.
  bool value = false;
  if (!smartCardHeadResult(emsrCall(this, [&](void* owner) { return ::kestra::emsrIsTampered(owner, &value); }), error))
    return false;
  if (tampered) *tampered = value;
  return true;
}

bool KXDevices::emsrEnterTamperModeInside(Error* error) {
  return smartCardHeadResult(emsrCall(this, [](void* owner) { return ::kestra::emsrEnterTamperMode(owner); }), error);
}

bool KXDevices::emsrGetKeyVersionInside(int keyID, int* keyVersion, Error* error) {
  uint32_t version = 0;
  if (!smartCardHeadResult(emsrCall(this, [&](void* owner) { return ::kestra::emsrGetKeyVersion(owner, keyID, &version); }),
                  error))
    return false;
  if (keyVersion) *keyVersion = int(version);
  return true;
}

bool KXDevices::emsrLoadInitialKeyInside(const Bytes& keyData, Error* error) {
  return smartCardHeadResult(emsrCall(this, [&](void* owner) {
                      return ::kestra::emsrLoadInitialKey(owner, keyData.data(), int(keyData.size()));
                    }),
                    error);
}

bool KXDevices::emsrLoadKeyInside(const Bytes& keyData, Error* error) {
  return smartCardHeadResult(emsrCall(this, [&](void* owner) {
                      return ::kestra::emsrLoadKey(owner, keyData.data(), int(keyData.size()));
                    }),
                    error);
}

// Reads the serial of key 32, the same id defaultKeyID gives for algorithms 3 and 4.
std::optional<Bytes> KXDevices::emsrGetDUKPTSerialInside(Error* error) { return emsrGetDUKPTSerialForKeyID(kHeadDUKPTKey, error); }

std::optional<Bytes> KXDevices::emsrGetDUKPTSerialForKeyIDInside(int keyID, Error* error) {
  Bytes ksn;
  if (!smartCardHeadResult(emsrCall(this, [&](void* owner) { return ::kestra::emsrGetDUKPTSerial(owner, keyID, &ksn); }),
                  error))
    return std::nullopt;
  return ksn;
}

std::optional<std::string> KXDevices::emsrGetDeviceModelInside(Error* error) {
  // Room for 16 characters and a closing zero. The library is not told the size, so the buffer
  // must not shrink below what it writes, and the zero fill ends the string when the name takes
  // all 16 places.
  char model[17] = {};
  if (!smartCardHeadResult(emsrCall(this, [&](void* owner) { return ::kestra::emsrGetDeviceModel(owner, model); }), error))
    return std::nullopt;
  return std::string(model);
}

bool KXDevices::emsrGetFirmwareVersionInside(int* version, Error* error) {
  int value = 0;
  if (!smartCardHeadResult(emsrCall(this, [&](void* owner) { return ::kestra::emsrGetFirmwareVersion(owner, &value); }),
                  error))
    return false;
  if (version) *version = value;
  return true;
}

bool KXDevices::emsrGetSecurityVersionInside(int* version, Error* error) {
  int value = 0;
  if (!smartCardHeadResult(emsrCall(this, [&](void* owner) { return ::kestra::emsrGetSecurityVersion(owner, &value); }),
                  error))
    return false;
  if (version) *version = value;
  return true;
}

std::optional<Bytes> KXDevices::emsrGetSerialNumberInside(Error* error) {
  Bytes serial;
  if (!smartCardHeadResult(emsrCall(this, [&](void* owner) { return ::kestra::emsrGetSerialNumber(owner, &serial); }), error))
    return std::nullopt;
  return serial;
}

std::optional<nlohmann::json> KXDevices::emsrGetFirmwareInformationInside(const Bytes& file, Error* error) {
  char name[17] = {};
  int version = 0;
  if (!smartCardHeadResult(emsrCall(this,
                           [&](void* owner) {
                             return ::kestra::emsrGetFirmwareInformation(owner, file.data(), int(file.size()), name,
                                                                         &version);
                           }),
                  error))
    return std::nullopt;
  char revision[32];
  // The number holds the revision times 100: 205 becomes "2.05" and 1000 becomes "10.00". Compare
  // revisions by firmwareRevisionNumber, because as text "10.00" sorts before "2.05".
  std::snprintf(revision, sizeof revision, "%d.%02d", version / 100, version % 100);
  return nlohmann::json{
      {"deviceModel", std::string(name)}, {"firmwareRevision", revision}, {"firmwareRevisionNumber", version}};
}

bool KXDevices::emsrUpdateFirmwareInside(const Bytes& file, Error* error) {
  return smartCardHeadResult(
      emsrCall(this, [&](void* owner) { return ::kestra::emsrUpdateFirmware(owner, file.data(), int(file.size())); }),
      error);
}

std::optional<std::vector<int>> KXDevices::emsrGetSupportedEncryptionsInside(Error* error) {
  Bytes list;
  if (!smartCardHeadResult(emsrCall(this, [&](void* owner) { return ::kestra::emsrGetSupportedEncryptions(owner, &list); }),
                  error))
    return std::nullopt;
  // Each byte of the list is one algorithm number, so the bytes 02 03 0B become 2, 3 and 11. An
  // empty list gives an empty vector, not a failure.
  return std::vector<int>(list.begin(), list.end());
}

std::optional<Bytes> KXDevices::emsrGenerateRandomInside(Error* error) {
  Bytes random;
  if (!smartCardHeadResult(emsrCall(this, [&](void* owner) { return ::kestra::emsrGenerateRandom(owner, &random); }), error))
    return std::nullopt;
  return random;
}

bool KXDevices::emsrSetKeyOldInside(int keyID, const Bytes& data, int version, Error* error) {
  return smartCardHeadResult(
      emsrCall(this, [&](void* owner) { return ::kestra::emsrSetKeyOld(owner, keyID, data, uint32_t(version)); }),
      error);
}

std::optional<Bytes> KXDevices::emsrAuthenticateInside(const Bytes& data, Error* error) {
  Bytes answer;
  if (!smartCardHeadResult(emsrCall(this, [&](void* owner) { return ::kestra::emsrAuthenticate(owner, data, &answer); }),
                  error))
    return std::nullopt;
  return answer;
}

std::optional<EMSRDeviceInfo> KXDevices::emsrGetDeviceInfoInside(Error* error) {
  EMSRInfo info;
  if (!smartCardHeadResult(emsrCall(this, [&](void* owner) { return ::kestra::emsrGetInfo(owner, &info); }), error))
    return std::nullopt;
  // A head that does not tell its firmware version is the sleeve's own: the sleeve's counts.
  const int fakeVersion = emv2SleeveRoute() ? sleeve_.getFirmwareVersion() : 0;
  return EMSRDeviceInfo::initWithInfo(info, fakeVersion);
}

std::optional<EMSRKeysInfo> KXDevices::emsrGetKeysInfoInside(Error* error) {
  EMSRKeyInfo info;
  if (!smartCardHeadResult(emsrCall(this, [&](void* owner) { return ::kestra::emsrGetKeyInfo(owner, &info); }), error))
    return std::nullopt;
  return EMSRKeysInfo::initWithInfo(info);
}

// Away from the sleeve the head number is not checked and nothing is sent, so true there does not
// mean that a head was switched.
bool KXDevices::emsrSetActiveHeadInside(int head, Error* error) {
  // Only the sleeve has a choice of heads; elsewhere there is nothing to choose.
  if (!emv2SleeveRoute()) return true;
  return sleeve_.emsrSetActiveHead(head, error);
}

// ---- Encrypted head: settings ---------------------------------------------------------------------------

bool KXDevices::emsrSetCardDataModeInside(int /*mode*/, int tracks, bool trackIdentifiers, Error* /*error*/) {
  // With tracks 7 the value is 0x87 with identifiers and 0x07 without. The mode is ignored, and
  // the drivers' answers are not looked at, so the call returns true even when no device took the
  // setting.
  const int value = tracks | (trackIdentifiers ? kTrackIdentifiers : 0);
  if (emv2PinpadRoute())
    if (const KXPinpadDoor* pad = pinpadDevice()) pad->emsrSetTracks(value);
  // This test stands apart from the pinpad's, not in an else, so one call can set both devices. In
  // automatic mode a connected printer is enough, whatever else is connected.
  const int active = routedActiveType();
  if (active == DEVICE_TYPE_PRINTER || (active == DEVICE_TYPE_AUTOMATIC && kindConnected(Kind::Printer)))
    activePrinter().emsrSetTracks(value);
  return true;
}

bool KXDevices::emsrSetEncryptionInside(int algorithm, const std::optional<nlohmann::json>& params, Error* error) {
  // The -1 asks for the algorithm's default key, unless params names a "keyID".
  return emsrSetEncryption(algorithm, -1, params, error);
}

bool KXDevices::emsrSetEncryptionInside(int algorithm, int keyID, const std::optional<nlohmann::json>& params,
                                  Error* error) {
  // The key is settled in a fixed order: params override the argument, then -1 becomes the
  // default, then the sleeve's offset is added. On a sleeve with algorithm 3, key 1 becomes 33 and
  // -1 becomes 32. Adding the offset before the default would turn -1 into 31.
  keyID = jsonInt(params, "keyID", keyID);
  const bool includeSentinels = jsonBool(params, "includeSentinels", true);
  const int includeTracks = jsonInt(params, "includeTracks", 7);
  if (keyID == -1) keyID = defaultKeyID(algorithm);
  // The sleeve numbers its head's 3DES keys from 32.
  if (emv2SleeveRoute() && (algorithm == 3 || algorithm == 4) && keyID < 32) keyID += 32;

  KXEmv2State& state = emv2State();
  uint32_t uniqueID = 0;
  {
    // The related settings change under one lock so that a reader holding it sees a matching set.
    // The unique id is copied out because the device calls below run unlocked, and inForce takes
    // this same mutex again.
    std::lock_guard lock(state.mutex);
    state.mask.includeSentinels = includeSentinels;
    state.algorithm = algorithm;
    state.keyID = keyID;
    // Without the key the id from an earlier call stays in force; a "uniqueID" that is not a
    // number resets it to 0.
    if (params && params->contains("uniqueID")) state.mask.uniqueID = uint32_t(jsonInt(params, "uniqueID", 0));
    uniqueID = state.mask.uniqueID;
  }
  // Records the algorithm really in use, apart from state.algorithm, which holds the one asked
  // for. They can differ: asking a head for 13 leaves algorithm at 13 and encryptionAlgorithm at
  // 2. It returns true so that it can end the call.
  auto inForce = [&](int value) {
    std::lock_guard lock(state.mutex);
    state.encryptionAlgorithm = value;
    return true;
  };

  if (emv2PinpadRoute()) {
    if (const KXPinpadDoor* pad = pinpadDevice()) {
      // A copy, because the head may still be set further down and needs the unconverted id. For
      // algorithm 3 with the default key the pinpad gets 0 and the head gets 32.
      int padKey = keyID;
      // The pinpad numbers its 3DES keys from 0.
      if ((algorithm == 3 || algorithm == 4 || algorithm == 10) && padKey >= 32) padKey -= 32;
      pad->msSetEncryption(algorithm, padKey, includeSentinels, includeTracks);
      // The algorithms listed here are finished on the pinpad and do not go on to the head. The
      // others leave the switch and continue below, so the head is set up as well.
      switch (algorithm) {
        case 6: case 15: case 13: case 16: return inForce(algorithm);
        case 7: case 10: case 17: {
          if (algorithm == 7 && padKey == 0) padKey = 1;
          if (algorithm == 10 && padKey == -1) padKey = 0;
          pad->msSet3DESParamsKeyID(padKey, uniqueID, uint32_t(jsonInt(params, "randomSeed", 0)));
          return inForce(algorithm);
        }
        default: break;
      }
    }
  }

  if (algorithm == 8) return inForce(8);
  // Without an encrypted head there is nothing to send, yet the choice is recorded and counts as
  // success, ready for the code that reads the kept state.
  if (!(computeSupportedFeature(kFeatureMagneticReader) & kSmartCardHeadBit)) return inForce(algorithm);
  // The head has no algorithm 13 of its own: it encrypts with 2 under key 1 instead.
  const int sendAlgorithm = algorithm == 13 ? 2 : algorithm;
  const int sendKey = algorithm == 13 ? 1 : keyID;
  const int r = emsrCall(this, [&](void* owner) {
    return ::kestra::emsrSetEncryption(owner, sendAlgorithm, sendKey, nullptr, 0);
  });
  inForce(sendAlgorithm);
  // A head's refusal is an error only when no pinpad is routed; with one, the call succeeds
  // whatever the head answered.
  if (r < 0 && !emv2PinpadRoute()) return smartCardHeadResult(r, error);
  return true;
}

bool KXDevices::emsrConfigMaskedDataShowExpirationInside(bool showExpiration, int unmaskedDigitsAtStart,
                                                   int unmaskedDigitsAtEnd, Error* error) {
  // Each shorter form adds one default and calls the next: digits after 0, service code hidden,
  // track 3 shown. So (true, 6, 4) ends as (true, false, true, 6, 4, 0). The forms differ in their
  // number of arguments; since bool and int convert to each other silently, a new form with an
  // equal count could take over existing calls.
  return emsrConfigMaskedDataShowExpiration(showExpiration, unmaskedDigitsAtStart, unmaskedDigitsAtEnd, 0, error);
}

bool KXDevices::emsrConfigMaskedDataShowExpirationInside(bool showExpiration, int unmaskedDigitsAtStart,
                                                   int unmaskedDigitsAtEnd, int unmaskedDigitsAfter, Error* error) {
  return emsrConfigMaskedDataShowExpiration(showExpiration, false, unmaskedDigitsAtStart, unmaskedDigitsAtEnd,
                                            unmaskedDigitsAfter, error);
}

bool KXDevices::emsrConfigMaskedDataShowExpirationInside(bool showExpiration, bool showServiceCode,
                                                   int unmaskedDigitsAtStart, int unmaskedDigitsAtEnd,
                                                   int unmaskedDigitsAfter, Error* error) {
  return emsrConfigMaskedDataShowExpiration(showExpiration, showServiceCode, true, unmaskedDigitsAtStart,
                                            unmaskedDigitsAtEnd, unmaskedDigitsAfter, error);
}

bool KXDevices::emsrConfigMaskedDataShowExpirationInside(bool showExpiration, bool showServiceCode, bool showTrack3,
                                                   int unmaskedDigitsAtStart, int unmaskedDigitsAtEnd,
                                                   int unmaskedDigitsAfter, Error* error) {
  {
    // Not every setting is kept or sent everywhere: showTrack3 goes to the head alone, and
    // unmaskedDigitsAfter goes to this state and the pinpad but not to the head.
    KXEmv2State& state = emv2State();
    std::lock_guard lock(state.mutex);
    state.mask.showExpiration = showExpiration;
    state.mask.showServiceCode = showServiceCode;
    state.mask.unmaskedDigitsAtStart = unmaskedDigitsAtStart;
    state.mask.unmaskedDigitsAtEnd = unmaskedDigitsAtEnd;
    state.mask.unmaskedDigitsAfter = unmaskedDigitsAfter;
  }
  if (emv2PinpadRoute())
    if (const KXPinpadDoor* pad = pinpadDevice()) {
      // The expiry date follows the first digits after the card number: keep them visible.
      const int after = showExpiration && unmaskedDigitsAfter < 4 ? 4 : unmaskedDigitsAfter;
      // With the expiry shown, 0 to 3 digits become 4 and 6 stays 6; with it hidden the number
      // passes unchanged. The kept state holds the caller's own number, not the raised one.
      pad->msConfigMaskedData(unmaskedDigitsAtStart, unmaskedDigitsAtEnd, after, nullptr);
    }
  // Unlike emsrSetEncryptionInside, this does not ask first whether the device has a head. The
  // call is always made, and its failure is returned unless a pinpad is routed.
  const int r = emsrCall(this, [&](void* owner) {
    return ::kestra::emsrConfigMaskedData(owner, showExpiration, showServiceCode, showTrack3, unmaskedDigitsAtStart,
                                          unmaskedDigitsAtEnd);
  });
  if (r < 0 && !emv2PinpadRoute()) return smartCardHeadResult(r, error);
  return true;
}

bool KXDevices::emsrLoadRSAKeyPEMInside(const std::string& pem, int version, Error* error) {
  // The text is decoded before a pinpad is looked for, so a bad PEM gives the invalid-parameter
  // error even with no pinpad connected.
  const auto key = ConvertPEM2Data(pem);
  if (!key) {
    const Error e = KXUNISDKGlobals::makeError(kErrorInvalidParameter, "Invalid argument: %s", "pem");
    KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
    return foundation::fail(error, e);
  }
  const KXPinpadDoor* pad = securePinpad(error);
  return pad && ppadResult(pad->loadRSAKeyDER(*key, version), error);
}

}  // namespace kestra
