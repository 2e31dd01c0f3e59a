// The pinpad's secure calls of the device API: key information, key exchange (plain and
// TR-31), DUKPT keys, 3DES and MACs, manual card entry, a few pinpad services, and the
// legacy EMV kernel's steps with its certificate-authority keys. Each routes to the pinpad
// alone (active type 2, or automatic with the pinpad connected) and passes the driver's
// operation through.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/foundation/MainQueue.h"
#include "sdk/device/KXDevices.h"
#include "sdk/device/KXDevicesEmv2.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/pinpad/PPadKeys.h"

namespace kestra {

namespace {

// Sends the secure calls of the device API to the pinpad driver and turns its answers into bool,
// optional data or a filled Error. A call first asks securePinpad for the driver; null means the
// reason is already recorded, and the call ends with false or nullopt. The driver's integer result
// then goes through ppadResult, which decides success and fills the error. EMV steps pass through
// emvRun as well, which keeps their status word in emvLastStatus_. The order of the EMV steps is
// left to the caller, since nothing here checks it. Calls that have something to deliver later
// post it to the main queue.
constexpr int kDUKPTKey = 255;
// Serves both directions: the longest list emvLoadAppListInside accepts, and the room
// emvGetCommonAppListInside offers the driver for its answer.
constexpr size_t kMaxApplications = 50;
constexpr size_t kMaxLabel = 16;
// A result code in the driver's own numbering. Passing it to ppadResult makes a pinpad that is
// routed to but has no driver read like any other pinpad failure, not like a routing error.
constexpr int kNotConnected = 16;

// The key serial number of the last DUKPT key made for an encrypted tag read.
std::mutex lastKSNMutex;
// One value for the whole process, not one per KXDevices object, so every read and write of it
// takes lastKSNMutex.
std::optional<Bytes> lastKSN;

// Builds the error only. The caller has to log it and hand it to foundation::fail, as the TR-31
// and application list calls do.
Error invalidArgument(const char* name) {
  return KXUNISDKGlobals::makeError(kErrorInvalidParameter, "Invalid argument: %s", name);
}

}  // namespace

// Two different failures end in null: the routing may not choose the pinpad, which gives
// routeError's code, or the pinpad may be chosen with no driver behind it, which gives code 16
// through ppadResult. Callers need only test the pointer, and must do so before using it.
const KXPinpadDoor* KXDevices::securePinpad(Error* error) const {
  if (!route({Kind::Pinpad})) {
    // routeError is called only when there is somewhere to put the error, so a refused route with
    // a null error leaves no trace at all.
    if (error) routeError(error);
    return nullptr;
  }
  const KXPinpadDoor* pad = pinpadDevice();
  if (!pad) ppadResult(kNotConnected, error);
  return pad;
}

// ---- Keys ----------------------------------------------------------------------------------

std::optional<KXKeyInfo> KXDevices::ppadGetKeyInfoInside(int keyID, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  KXKeyInfo info;  // version 0 when the pinpad has nothing to say
  // The result code is dropped on purpose of the contract: a key the pinpad does not hold still
  // gives a record, with version 0. Here nullopt therefore means only that no pinpad could be
  // reached, and callers must look at the version to learn whether the key exists.
  pad->cryptoGetKeyInfo(keyID, &info);
  return info;
}

std::optional<std::vector<KXKeyInfo>> KXDevices::ppadGetKeysInfoInside(Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  std::vector<KXKeyInfo> keys;
  if (!ppadResult(pad->cryptoGetKeysInfo(&keys), error)) return std::nullopt;
  return keys;
}

std::optional<Bytes> KXDevices::ppadGetDUKPTKeyKSNInside(int keyID, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  Bytes ksn;
  if (!ppadResult(pad->cryptoGetDUKPTKSN(keyID, &ksn), error)) return std::nullopt;
  return ksn;
}

bool KXDevices::ppadCryptoDelete3DESKeyIDInside(int keyID, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return false;
  // The save runs only after a successful deletion. If the save then fails, the call returns false
  // although the pinpad has already dropped the key, so false does not prove that the key is still
  // there.
  return ppadResult(pad->cryptoDeleteKey(keyID), error) && ppadResult(pad->cryptoSaveKeysToFlash(), error);
}

std::optional<Bytes> KXDevices::ppadCryptoExchangeKeyIDInside(int keyID, int kekID, int usage, int version,
                                                        const Bytes& data, bool cbc, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  Bytes checkValue;
  // The driver takes the key-encryption key first and the target second, the reverse of this
  // method's parameters; both are ints, so a swap would compile. As with deletion, a failed save
  // gives nullopt after the pinpad has accepted the new key, and the check value is then not
  // returned.
  if (!ppadResult(pad->cryptoExchangeKey(kekID, keyID, usage, version, data, cbc, &checkValue), error) ||
      !ppadResult(pad->cryptoSaveKeysToFlash(), error))
    return std::nullopt;
  return checkValue;
}

std::optional<Bytes> KXDevices::ppadCryptoTR31ExchangeKeyIDInside(int keyID, int kekID, const std::string& tr31,
                                                            Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  // A block that is not a key block is refused before the target key is touched.
  if (!ppad::readTR31Header(tr31)) {
    const Error e = invalidArgument("tr31");
    KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
    foundation::fail(error, e);
    return std::nullopt;
  }
  // Searching backwards from position 0 is a prefix test. A block starting "B0800P0" matches and
  // its target key is deleted before the exchange, while one starting "B0080P0" does not match and
  // goes straight to the exchange. The deletion's result is not looked at, so an empty target slot
  // does not stop the load.
  if (tr31.rfind("B080", 0) == 0) pad->cryptoDeleteKey(keyID);
  Bytes block = foundation::bytesOf(tr31);
  // The block travels as text with a closing zero byte, which is therefore part of the data handed
  // to the driver.
  block.push_back(0);
  Bytes checkValue;
  // Usage, version and the CBC flag go as zeros, because a TR-31 block states the key's usage in
  // its own header.
  const int r = pad->cryptoExchangeKey(kekID, keyID, 0, 0, block, false, &checkValue);
  // The working copy of the block is wiped before the result is examined, so the failure path
  // clears it too.
  foundation::secureClear(block);
  if (!ppadResult(r, error) || !ppadResult(pad->cryptoSaveKeysToFlash(), error)) return std::nullopt;
  return checkValue;
}

std::optional<Bytes> KXDevices::ppadCryptoDUKPTGenerateKeyWithIDInside(int keyID, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  Bytes ksn;
  // The new key's serial number is the whole answer; the key itself stays in the pinpad. The MAC
  // call below and the encrypted tag read address the current transaction key as key 255.
  if (!ppadResult(pad->dukptGenerateKeyOnline(keyID, &ksn), error)) return std::nullopt;
  return ksn;
}

bool KXDevices::ppadCryptoDUKPTCopyGeneratedKeyToIDInside(int keyID, int keyVariant, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return pad && ppadResult(pad->cryptoDUKPTCopyKey(keyID, keyVariant), error);
}

// ---- Encryption and MACs ----------------------------------------------------------------------

namespace {

// Runs `op` (a driver operation with a data out value) and gives its data on 0.
template <class Op>
std::optional<Bytes> dataOf(bool routed, Op op) {
  // The operation is not run without a route, which is why the lambdas below can use their pad
  // pointer without testing it. Callers pass that pointer itself, converted to bool.
  if (!routed) return std::nullopt;
  Bytes out;
  // Anything the driver wrote before failing is discarded with the local buffer. A success that
  // produced no bytes still gives an engaged optional holding empty data, which is different from
  // nullopt.
  if (!op(&out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Bytes> KXDevices::ppadCrypto3DESGeneratePANMACWithKeyIDInside(int keyID, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return dataOf(pad, [&](Bytes* out) { return ppadResult(pad->crypto3DESGeneratePANMACWithKeyID(keyID, out), error); });
}

std::optional<Bytes> KXDevices::ppadCrypto3DESECBEncryptKeyIDInside(int keyID, const Bytes& inData, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  // The first argument is the driver's direction flag: 0 encrypts and 1 decrypts, here and in the
  // CBC calls.
  return dataOf(pad, [&](Bytes* out) { return ppadResult(pad->crypto3DESECB(0, keyID, inData, out), error); });
}

std::optional<Bytes> KXDevices::ppadCrypto3DESECBDecryptKeyIDInside(int keyID, const Bytes& inData, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return dataOf(pad, [&](Bytes* out) { return ppadResult(pad->crypto3DESECB(1, keyID, inData, out), error); });
}

std::optional<Bytes> KXDevices::ppadCrypto3DESCBCEncryptKeyIDInside(int keyID, const std::optional<Bytes>& initVector,
                                                             const Bytes& inData, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return dataOf(pad, [&](Bytes* out) {
    // The initial vector stays optional all the way down, so the driver itself sees whether the
    // caller supplied one.
    return ppadResult(pad->crypto3DESCBC(0, keyID, initVector, inData, out), error);
  });
}

std::optional<Bytes> KXDevices::ppadCrypto3DESCBCDecryptKeyIDInside(int keyID, const std::optional<Bytes>& initVector,
                                                             const Bytes& inData, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return dataOf(pad, [&](Bytes* out) {
    return ppadResult(pad->crypto3DESCBC(1, keyID, initVector, inData, out), error);
  });
}

std::optional<Bytes> KXDevices::ppadCrypto3DESCBCMACWithModeInside(int mode, int keyID, const Bytes& initVector,
                                                            const Bytes& keyVariant, const Bytes& inData,
                                                            Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return dataOf(pad, [&](Bytes* out) {
    return ppadResult(pad->crypto3DESCBCMACExtended(mode, keyID, initVector, keyVariant, inData, out), error);
  });
}

std::optional<Bytes> KXDevices::ppadCryptoDUKPTMACWithModeInside(int mode, const Bytes& initVector, const Bytes& keyVariant,
                                                          const Bytes& inData, Error* error) {
  // Key 255 stands for the current DUKPT transaction key, so a key has to be generated before this
  // is useful. No routing is done here, as the 3DES MAC call does it and fills the error.
  return ppadCrypto3DESCBCMACWithMode(mode, kDUKPTKey, initVector, keyVariant, inData, error);
}

// ---- Card entry and pinpad services ---------------------------------------------------------------

bool KXDevices::ppadMagneticCardEntryInside(int argument, int timeout, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return false;
  Bytes card;
  // The bool answers only for the entry on the pinpad. The card data arrives afterwards through
  // the delegates, so a caller must not expect it when this returns true.
  if (!ppadResult(pad->msEnterMagneticCardData(argument, timeout, &card), error)) return false;
  int encryption = 0;  // the card-data encryption in force, passed along with the card data
  {
    // The algorithm is copied under the EMV2 state's lock, and the lock is released before the
    // task is posted. The delivery thus uses the setting in force now, even if it changes before
    // the main queue gets to it.
    std::lock_guard lock(emv2State().mutex);
    encryption = emv2State().encryptionAlgorithm;
  }
  // The shared pointer keeps this object alive until the posted task has run, even if the caller
  // lets go of it meanwhile.
  auto self = shared_from_this();
  foundation::MainQueue::post([self, encryption, card = std::move(card)]() mutable {
    // This test must stay ahead of the code below, since card[0] and begin() + 1 are undefined on
    // an empty vector.
    if (card.empty()) {
      // Nothing came back: not even the byte naming the tracks.
      self->kxdev_magneticCardReadFailed(0, 0);
      return;
    }
    // The first byte names the tracks and the rest is the data. An answer of F2 3B 34 is delivered
    // as track byte F2 with data 3B 34, and an answer of one byte as that byte with empty data.
    const Bytes data(card.begin() + 1, card.end());
    self->kxdev_magneticCardEncryptedData(encryption, card[0], data, std::nullopt, std::nullopt, std::nullopt, 0);
    foundation::secureClear(card);
  });
  return true;
}

// Manual card entry cannot be cancelled from here: always NO, and no error is set.
bool KXDevices::ppadCancelMagneticCardEntryInside(Error* /*error*/) { return false; }

std::optional<KXPinpadInfo> KXDevices::ppadGetSystemInfoInside(Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  // The driver gives the record with no result code, so an error can come only from the routing.
  return pad->sysGetInfo();
}

bool KXDevices::ppadKeyboardControlInside(bool enabled, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return pad && ppadResult(pad->uiKeyboardControl(enabled), error);
}

bool KXDevices::ppadEnableStatusLineInside(bool enabled, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return pad && ppadResult(pad->sysStatusLine(enabled), error);
}

std::optional<Bytes> KXDevices::ppadCustomCommandInside(int command, const std::optional<Bytes>& data, double timeout,
                                                  Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return dataOf(pad, [&](Bytes* out) {
    return ppadResult(pad->ppadCustomCommand(command, timeout, data, out), error);
  });
}

std::optional<Bytes> KXDevices::pogCommandForSolutionInside(int solution, int command, const Bytes& data, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return dataOf(pad, [&](Bytes* out) { return ppadResult(pad->pogCommand(solution, command, data, out), error); });
}

// ---- Legacy EMV steps ------------------------------------------------------------------------------

namespace {

// Runs a step with the status word's place; the word is kept only when the step succeeded.
template <class Step>
int emvRun(std::atomic<int16_t>& last, Step step) {
  // The word starts as the last one kept, so a step that succeeds without writing a status leaves
  // the old value in place.
  int16_t word = last.load();
  const int r = step(&word);
  // After a step that succeeded with 1, a failing step changes nothing and the last status still
  // reads 1. Callers must therefore check the step's own result before they trust the word.
  if (r == 0) last = word;
  return r;
}

}  // namespace

// Expands to a declaration and a return, so it has to be the whole body of a function that has a
// parameter named error; CALL refers to the status word's place as st. Without a pinpad the &&
// stops before emvRun, and the last status stays as it was.
#define KX_EMV_STEP(CALL)                                                                   \
  const KXPinpadDoor* pad = securePinpad(error);                                                          \
  return pad && ppadResult(emvRun(emvLastStatus_, [&](int16_t* st) { return pad->CALL; }), error)

bool KXDevices::emvInitialiseInside(Error* error) { KX_EMV_STEP(emvInit(st)); }
bool KXDevices::emvDeinitialiseInside(Error* error) { KX_EMV_STEP(emvDone(st)); }
bool KXDevices::emvATRValidationInside(const Bytes& atr, bool warmReset, Error* error) {
  KX_EMV_STEP(emvATRValidation(st, warmReset, atr));
}
bool KXDevices::emvInitialAppProcessingInside(const Bytes& aid, Error* error) { KX_EMV_STEP(emvInitialAppProcessing(st, aid)); }
bool KXDevices::emvReadAppDataInside(const std::vector<int>& tags, Error* error) { KX_EMV_STEP(emvReadAppData(st, tags)); }
bool KXDevices::emvAuthenticationInside(bool checkAmount, Error* error) { KX_EMV_STEP(emvAuthentication(st, checkAmount)); }
bool KXDevices::emvProcessRestrictionsInside(Error* error) { KX_EMV_STEP(emvProcessRestrictions(st)); }
bool KXDevices::emvTerminalRiskInside(bool force, Error* error) { KX_EMV_STEP(emvTerminalRisk(st, force)); }
bool KXDevices::emvGetAuthenticationMethodInside(Error* error) { KX_EMV_STEP(emvGetAuthenticationMethod(st)); }
bool KXDevices::emvSetAuthenticationResultInside(int result, Error* error) {
  KX_EMV_STEP(emvSetAuthenticationResult(st, result));
}
bool KXDevices::emvVerifyPinOfflineInside(Error* error) { KX_EMV_STEP(emvVerifyPinOffline(st)); }
bool KXDevices::emvGenerateCertificateInside(int type, int risk, Error* error) {
  KX_EMV_STEP(emvGenerateCertificate(st, type, risk));
}
bool KXDevices::emvMakeTransactionDecisionInside(Error* error) { KX_EMV_STEP(emvMakeTransactionDecision(st)); }
bool KXDevices::emvMakeDefaultDecisionInside(Error* error) { KX_EMV_STEP(emvMakeDefaultDecision(st)); }
bool KXDevices::emvAuthenticateIssuerInside(Error* error) { KX_EMV_STEP(emvAuthenticateIssuer(st)); }
bool KXDevices::emvScriptProcessingInside(int type, Error* error) { KX_EMV_STEP(emvScriptProcessing(st, type)); }
bool KXDevices::emvUpdateTVRByteInside(int byte, int bit, int value, Error* error) {
  KX_EMV_STEP(emvUpdateTVR(st, byte, bit, value));
}
bool KXDevices::emvUpdateTSIByteInside(int byte, int bit, int value, Error* error) {
  KX_EMV_STEP(emvUpdateTSI(st, byte, bit, value));
}
// True says only that the check was carried out. The state of the bit comes back in the status
// word, so callers read emvLastStatus afterwards; the TSI check below works the same way.
bool KXDevices::emvCheckTVRByteInside(int byte, int bit, Error* error) { KX_EMV_STEP(emvCheckTVR(st, byte, bit)); }
bool KXDevices::emvCheckTSIByteInside(int byte, int bit, Error* error) { KX_EMV_STEP(emvCheckTSI(st, byte, bit)); }
bool KXDevices::emvRemovePublicKeyInside(int caIndex, const Bytes& RID, Error* error) {
  // The driver wants the RID before the key index, the other way round from this method.
  KX_EMV_STEP(emvRemovePublicKey(st, RID, caIndex));
}
bool KXDevices::emvSetDataAsBinaryInside(unsigned tagID, const Bytes& data, Error* error) {
  KX_EMV_STEP(emvSetDataAsBinary(st, int(tagID), data));
}
bool KXDevices::emvSetDataAsStringInside(unsigned tagID, const std::string& data, Error* error) {
  KX_EMV_STEP(emvSetDataAsString(st, int(tagID), data));
}
bool KXDevices::emvGetDataDetailsInside(unsigned tagID, int* tagType, int* maxLen, int* currentLen, Error* error) {
  KX_EMV_STEP(emvGetDataDetails(st, int(tagID), tagType, maxLen, currentLen));
}
bool KXDevices::emvSetBypassModeInside(int mode, Error* error) { KX_EMV_STEP(emvSetBypassMode(st, mode)); }
bool KXDevices::emvSetTagsInside(const Bytes& tlv, Error* error) { KX_EMV_STEP(emvSetTags(st, tlv)); }

#undef KX_EMV_STEP

bool KXDevices::emvLoadAppListInside(const std::vector<KXEMVApplication>& apps, int selectionMethod,
                               bool includeBlockedAIDs, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return false;
  // For limits that count as invalid arguments: logs the reason, fills the error and yields false.
  // Labels do not go through it.
  const auto refuse = [&](const char* what) {
    const Error e = invalidArgument(what);
    KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
    return foundation::fail(error, e);
  };
  if (apps.size() > kMaxApplications) return refuse("apps");
  // All entries are checked and converted before the driver is called, so one bad entry rejects
  // the list as a whole and nothing reaches the pinpad.
  std::vector<PPadEMVApplication> records(apps.size());
  for (size_t i = 0; i < apps.size(); ++i) {
    const auto& a = apps[i];
    // Guards the copy into the record's fixed array. It also comes before the label test, so an
    // entry with both an overlong AID and a bad label does set an error.
    if (a.aid.size() > records[i].aid.size()) return refuse("aid");
    // The cast matters where char is signed: byte C3 would be negative there and pass a plain
    // comparison with 0x80. Zero bytes are turned down as well, since a label is read back only up
    // to its first zero.
    const bool ascii = std::all_of(a.label.begin(), a.label.end(), [](char c) { return uint8_t(c) < 0x80 && c; });
    // A label the pinpad's record cannot hold as ASCII: NO, with no error set.
    if (a.label.size() > kMaxLabel || !ascii) return false;
    std::copy(a.aid.begin(), a.aid.end(), records[i].aid.begin());
    // The array has a fixed size, so the length is what tells a 5-byte AID from a 7-byte one.
    records[i].aidLength = int32_t(a.aid.size());
    std::copy(a.label.begin(), a.label.end(), records[i].label.begin());
    records[i].matchCriteria = a.matchCriteria;
  }
  return ppadResult(emvRun(emvLastStatus_, [&](int16_t* st) {
                      return pad->emvLoadAppList(st, selectionMethod, includeBlockedAIDs, records.data(),
                                                 int(records.size()));
                    }),
                    error);
}

std::optional<std::vector<KXEMVApplication>> KXDevices::emvGetCommonAppListInside(bool* confirmationRequired,
                                                                            Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  std::vector<PPadEMVApplication> records(kMaxApplications);
  // Carries the room available into the driver, 50 records, and the number of records filled back
  // out.
  int count = int(records.size());
  if (!ppadResult(emvRun(emvLastStatus_, [&](int16_t* st) {
                    return pad->emvGetCommonAppList(st, confirmationRequired, records.data(), &count);
                  }),
                  error))
    return std::nullopt;
  std::vector<KXEMVApplication> out;
  for (int i = 0; i < count; ++i) {
    const auto& r = records[size_t(i)];
    KXEMVApplication a;
    // The length comes from the driver, so it is clamped to the array before it is used as an
    // iterator offset: -1 gives an empty AID, and a value above the array's size gives the full
    // array.
    a.aid.assign(r.aid.begin(), r.aid.begin() + std::clamp(r.aidLength, 0, int(r.aid.size())));
    // A label that fills its field has no closing zero, so strnlen stops at the field's end
    // instead of running into the next member.
    a.label.assign(r.label.data(), strnlen(r.label.data(), r.label.size()));
    a.matchCriteria = r.matchCriteria;
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<Bytes> KXDevices::emvGetDataAsBinaryInside(unsigned tagID, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return dataOf(pad, [&](Bytes* out) {
    return ppadResult(emvRun(emvLastStatus_, [&](int16_t* st) { return pad->emvGetDataAsBinary(st, int(tagID), out); }),
                      error);
  });
}

std::optional<std::string> KXDevices::emvGetDataAsStringInside(unsigned tagID, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  // The driver's out value is a string here, so this follows the pattern of dataOf by hand.
  std::string text;
  if (!ppadResult(emvRun(emvLastStatus_, [&](int16_t* st) { return pad->emvGetDataAsString(st, int(tagID), &text); }),
                  error))
    return std::nullopt;
  return text;
}

std::optional<Bytes> KXDevices::emvGetTagsInside(const Bytes& tagList, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return dataOf(pad, [&](Bytes* out) {
    return ppadResult(emvRun(emvLastStatus_, [&](int16_t* st) { return pad->emvGetTags(st, tagList, out); }), error);
  });
}

std::optional<Bytes> KXDevices::emvGetTagsEncrypted3DESInside(const Bytes& tagList, int keyID, unsigned uniqueID,
                                                        Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return dataOf(pad, [&](Bytes* out) {
    // The data is encrypted under the caller's own key, and the result carries no key serial
    // number, unlike the DUKPT form below.
    return ppadResult(
        emvRun(emvLastStatus_, [&](int16_t* st) { return pad->emvGetTagsEncrypted(st, keyID, uniqueID, tagList, out); }),
        error);
  });
}

std::optional<Bytes> KXDevices::emvGetTagsEncryptedDUKPTInside(const Bytes& tagList, int keyID, unsigned uniqueID,
                                                         Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  Bytes ksn;
  {
    std::lock_guard<std::mutex> lock(lastKSNMutex);
    // Key 255 means the transaction key that is already current, so its remembered serial number
    // is reused and no new key is made. For any other keyID, ksn stays empty and a new key is
    // generated from that key.
    if (keyID == kDUKPTKey && lastKSN) ksn = *lastKSN;
  }
  if (ksn.empty()) {
    if (!ppadResult(pad->dukptGenerateKeyOnline(keyID, &ksn), error)) return std::nullopt;
    // The lock is taken only around the copy, never across the pinpad exchange, so a slow pinpad
    // does not hold up other users of the value.
    std::lock_guard<std::mutex> lock(lastKSNMutex);
    lastKSN = ksn;
  }
  Bytes block;
  // The encryption names key 255 and not keyID: keyID only chooses the key to derive from, and the
  // derived transaction key is what encrypts. Generation must therefore come first.
  if (!ppadResult(emvRun(emvLastStatus_,
                         [&](int16_t* st) { return pad->emvGetTagsEncrypted(st, kDUKPTKey, uniqueID, tagList, &block); }),
                  error))
    return std::nullopt;
  // The receiver needs the serial number to derive the same key, so it follows the encrypted data.
  // With a 10-byte serial, 16 bytes of data give a 26-byte answer whose last 10 bytes are the
  // serial.
  block.insert(block.end(), ksn.begin(), ksn.end());
  return block;
}

// ---- Certificate-authority keys --------------------------------------------------------------------

bool KXDevices::caImportKeyNumberInside(int keyNumber, const Bytes& RIDI, const Bytes& modulus, const Bytes& exponent,
                                  Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  // Importing does not save. Keeping the keys in flash takes a separate caWriteKeysToFlash call,
  // unlike the 3DES key exchange, which saves by itself.
  return pad && ppadResult(pad->caImportKey(keyNumber, RIDI, modulus, exponent), error);
}

bool KXDevices::caWriteKeysToFlashInside(Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return pad && ppadResult(pad->caWriteKeysToFlash(), error);
}

std::optional<std::vector<KXCAKeyInfo>> KXDevices::caGetKeysDataInside(Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  // Holds 29 slots of 8 bytes, 29 * 8 = 232; the loop bound and the stride below have to change
  // together with this size.
  std::array<uint8_t, 232> table{};
  if (!ppadResult(pad->caGetKeysData(&table), error)) return std::nullopt;
  std::vector<KXCAKeyInfo> keys;
  for (int slot = 0; slot < 29; ++slot) {
    // A slot is 6 bytes of RID and key index followed by a 2-byte little-endian modulus length.
    // Slot 5 starts at offset 40, and its length bytes B0 00 at offset 46 read as 176.
    const uint8_t* entry = table.data() + 8 * slot;
    const int moduleLength = foundation::readLE16(entry + 6);
    // A zero length marks an empty slot.
    if (moduleLength == 0) continue;
    KXCAKeyInfo info;
    // Because empty slots are skipped, a key's place in the result is not its slot: with slots 0
    // and 5 filled, the second entry carries keyIndex 5.
    info.keyIndex = slot;
    info.RIDI.assign(entry, entry + 6);
    info.moduleLength = moduleLength;
    keys.push_back(std::move(info));
  }
  return keys;
}

std::optional<Bytes> KXDevices::caImportIssuerKeyNumberInside(int keyNumber, const Bytes& exponent, const Bytes& remainder,
                                                        const Bytes& certificate, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return dataOf(pad, [&](Bytes* out) {
    return ppadResult(pad->caImportIssuerKey(keyNumber, exponent, remainder, certificate, out), error);
  });
}

std::optional<Bytes> KXDevices::caImportICCKeyTypeInside(int keyType, const Bytes& exponent, const Bytes& remainder,
                                                   const Bytes& certificate, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return dataOf(pad, [&](Bytes* out) {
    return ppadResult(pad->caImportICCKey(keyType, exponent, remainder, certificate, out), error);
  });
}

std::optional<Bytes> KXDevices::caRSAVerifyInside(int keyNumber, const Bytes& inData, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  return dataOf(pad, [&](Bytes* out) { return ppadResult(pad->caRSAVerify(keyNumber, inData, out), error); });
}

}  // namespace kestra
