// The EMV kernel's commands: the one door every kernel command goes through (routing to the
// sleeve before the pinpad, automatic initialisation), the session, the option setters kept
// until the next transaction start, the small interactive commands and the contactless-pass
// keys of the sleeve.

#include "sdk/device/KXDevicesEmv2.h"

#include <algorithm>

#include "sdk/device/KXDevices.h"
#include "sdk/foundation/KXBase64.h"
#include "sdk/foundation/KXErrors.h"

namespace kestra {

namespace {

// Passed to getSupportedFeature and computeSupportedFeature; the value that comes back is tested
// against the two constants below.
constexpr int kFeatureEmv2 = 10;
// A mask, not a value: a feature result with either bit 2 or bit 4 set passes the test. A result
// of 8 gives 8 & 6 = 0, so such a reader gets no kernel commands.
constexpr int kKernelPresent = 6;
// Compared with the whole feature result, not as a bit. When it matches, the session methods skip
// the initialise, deinitialise and cancel commands and just keep their own state.
constexpr int kPassReaderOnly = 8;
// The mask emv2DeinitialiseInside falls back on when no earlier event mask was saved.
constexpr uint32_t kAllPinpadEvents = 0xFFFFFFFF;

constexpr uint8_t kCmdInitialise = 0x61;
constexpr uint8_t kCmdDeinitialise = 0x62;
constexpr uint8_t kCmdOnlineResult = 0x04;
constexpr uint8_t kCmdCancel = 0x05;
constexpr uint8_t kCmdSelectApplication = 0x0A;
constexpr uint8_t kCmdTip = 0x0C;
constexpr uint8_t kCmdDebugOn = 0x71;
constexpr uint8_t kCmdDebugOff = 0x72;


// Builds the common start of a kernel command: the code, a zero byte, then the given bytes. For
// example, command(0x0C, {0x01}) gives 0C 00 01. Callers append longer fields afterwards.
Bytes command(uint8_t code, std::initializer_list<uint8_t> rest = {}) {
  Bytes c = {code, 0x00};
  c.insert(c.end(), rest.begin(), rest.end());
  return c;
}

// The id of a message item: its first two value bytes.
int itemID(const KXTLV& item) {
  // An item without data or with fewer than two bytes gets -1, which no id read from two bytes can
  // equal, as those run from 0 to 65535.
  if (!item.data || item.data->size() < 2) return -1;
  return int(foundation::readBE16(item.data->data()));
}

// Keeps at most one item per id: every item with that id is erased, then the new one goes to the
// end, so replacing an item also moves it. Without an item this is a plain removal. The list is
// created first if absent and stays present even when it ends up empty. Callers hold the state
// mutex.
void replaceItem(std::optional<std::vector<KXTLV>>& list, int id, const std::optional<KXTLV>& item) {
  if (!list) list.emplace();
  list->erase(std::remove_if(list->begin(), list->end(), [id](const KXTLV& t) { return itemID(t) == id; }),
              list->end());
  if (item) list->push_back(*item);
}

}  // namespace

// ---- Pure pieces ------------------------------------------------------------------------------------

std::optional<KXTLV> emv2MakeUITag(int id, const std::optional<std::string>& message, int font) {
  // The value is the id in two big-endian bytes, one font byte, the text and a closing zero. Id
  // 0x0102 with font 1 and "Hi" gives 01 02 01 48 69 00. A missing or empty message still gives an
  // item, with nothing between font and zero.
  Bytes value;
  foundation::appendBE16(value, uint16_t(id));
  value.push_back(uint8_t(font));
  if (message && !message->empty()) {
    std::string text;
    // These three fonts take the message bytes unchanged; the others get the ASCII conversion
    // below.
    if (font == 3 || font == 4 || font == 6) {
      text = *message;
    } else {
      // ASCII with lossy conversion: every byte of a multi-byte character becomes one "?".
      for (size_t i = 0; i < message->size(); ++i) {
        const auto c = uint8_t((*message)[i]);
        if (c < 0x80) {
          text.push_back(char(c));
        } else if ((c & 0xC0) != 0x80) {
          // Only the lead byte of a multi-byte character writes a "?"; continuation bytes
          // (10xxxxxx) are skipped. "é", stored as C3 A9, therefore becomes a single "?".
          text.push_back('?');
        }
      }
    }
    // The limit applies to the text after conversion and leaves out the id, the font and the
    // closing zero.
    if (text.size() > kEmv2MaxMessageBytes) return std::nullopt;
    foundation::append(value, text);
  }
  value.push_back(0x00);
  return KXTLV::tlvWithData(value, 0xC0);
}

// Same id prefix and tag as a message item, but with no font byte and no closing zero. Without a
// sound the value is just the two id bytes; only a sound over the limit is refused by the size
// check.
std::optional<KXTLV> emv2MakeUISoundTag(int id, const std::optional<Bytes>& sound) {
  Bytes value;
  foundation::appendBE16(value, uint16_t(id));
  if (sound) {
    if (sound->size() > kEmv2MaxSoundBytes) return std::nullopt;
    foundation::append(value, *sound);
  }
  return KXTLV::tlvWithData(value, 0xC0);
}

// ---- State ------------------------------------------------------------------------------------------

KXEmv2State& KXDevices::emv2State() {
  // The state is created on first use, and call_once keeps concurrent first callers from creating
  // it twice. No lock is taken here: callers lock the mutex inside the state before touching its
  // fields.
  std::call_once(emv2Once_, [this] { emv2_ = std::make_shared<KXEmv2State>(); });
  return *emv2_;
}

// An explicitly chosen sleeve counts as the route without a look at its connection; in automatic
// mode it must be connected. With both devices connected in automatic mode, this and
// emv2PinpadRoute are both true, so the order in which callers test them matters.
bool KXDevices::emv2SleeveRoute() const {
  const int active = routedActiveType();
  return active == DEVICE_TYPE_SLEEVE || (active == DEVICE_TYPE_AUTOMATIC && sleeve_.connstate() == CONN_CONNECTED);
}

bool KXDevices::emv2PinpadRoute() const {
  const int active = routedActiveType();
  return active == DEVICE_TYPE_PINPAD || (active == DEVICE_TYPE_AUTOMATIC && pinpad_.connstate() == CONN_CONNECTED);
}

// Logs the error and hands it to the caller's error slot. Its result is returned directly by the
// bool methods, while those returning optional bytes drop it and return nullopt.
bool KXDevices::emv2Failure(Error* error, int code, const std::string& text) const {
  const Error e = KXUNISDKGlobals::makeError(code, text);
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  return foundation::fail(error, e);
}

// ---- Routing ----------------------------------------------------------------------------------------

std::optional<Bytes> KXDevices::emv2CommandInside(const uint8_t* data, int length, Error* error) {
  return emv2Command(data, length, false, error);
}

// Unless forced, a command sent while the session is closed opens it first, and a failed opening
// ends the call with that error. Forced commands go out whatever the session state, which closing
// and the tip commands rely on.
std::optional<Bytes> KXDevices::emv2CommandInside(const uint8_t* data, int length, bool forced, Error* error) {
  if (length < 1 || !data) {
    emv2Failure(error, kErrorInvalidParameter, "Invalid argument: command");
    return std::nullopt;
  }
  KXUNISDKGlobals::LOG("emv2Command: %02x, init=%d", unsigned(data[0]), int(emvInit_.load()));
  // The initialise command is exempt because emv2InitialiseInside sends it unforced while emvInit_
  // is still false; without the exemption the two would call each other endlessly.
  if (!forced && !emvInit_.load() && data[0] != kCmdInitialise && !emv2Initialise(error)) return std::nullopt;

  // A sleeve without a kernel does not end the search: the pinpad is tried next. If neither passes
  // both the route and the kernel test, the call ends in routeError.
  if (emv2SleeveRoute() && (sleeve_.getSupportedFeature(kFeatureEmv2, nullptr) & kKernelPresent))
    return sleeve_.emv2Command(data, length, error);
  if (emv2PinpadRoute() && (pinpad_.getSupportedFeature(kFeatureEmv2, nullptr) & kKernelPresent)) {
    Bytes reply;
    // The pinpad reports a status number instead of filling the error, so a nonzero status is
    // translated by ppadError. The reply is returned only for status 0.
    const int status = pinpad_.emv2Command(data, length, &reply);
    if (status != 0) {
      foundation::fail(error, ppadError(status));
      return std::nullopt;
    }
    return reply;
  }
  routeError(error);
  return std::nullopt;
}

// ---- Session ----------------------------------------------------------------------------------------

bool KXDevices::emv2InitialiseInside(Error* error) {
  // With the session already open nothing is sent, but the emulation flag below is still reset.
  if (!emvInit_.load()) {
    KXUNISDKGlobals::LOG("* emv2Initialise");
    if (computeSupportedFeature(kFeatureEmv2) != kPassReaderOnly) {
      const Bytes c = command(kCmdInitialise);
      if (!emv2Command(c.data(), int(c.size()), false, error)) return false;
    }
    // Set only after the command succeeded, so a failed opening leaves the session closed and the
    // next unforced command tries again.
    emvInit_ = true;
    // The lock is taken after the command has returned, so the state is not held during device
    // traffic. It is released at the end of this block, before the lock below is taken.
    std::lock_guard lock(emv2State().mutex);
    emv2State().info.reset();
    KXUNISDKGlobals::LOG("* emv2Initialise DONE");
  }
  std::lock_guard lock(emv2State().mutex);
  // Cleared on every successful call, so card emulation has to be chosen after initialising, not
  // before.
  emv2State().msEmulation = false;
  return true;
}

bool KXDevices::emv2DeinitialiseInside(Error* /*error*/) {
  KXUNISDKGlobals::LOG("* emv2Deinitialise");
  std::optional<uint32_t> eventsBefore;
  {
    std::lock_guard lock(emv2State().mutex);
    // Taking the saved mask out of the state under the lock means it is restored once; a second
    // call finds none.
    eventsBefore.swap(emv2State().pinpadEventsBefore);
  }
  // The exchange clears the flag and reads its old value in one step, so of two concurrent calls
  // only one goes on to close the session.
  const bool wasInitialised = emvInit_.exchange(false);
  // The event masking of a transaction start is undone even when the session never opened
  // (its start failed): the pinpad is left with the events it had before.
  if (eventsBefore && emv2PinpadRoute()) pinpad_.sysEnableEvents(*eventsBefore);
  if (!wasInitialised) return true;
  if (emv2PinpadRoute()) {
    // Skipped when a saved mask was restored above, which this would overwrite.
    if (!eventsBefore) pinpad_.sysEnableEvents(kAllPinpadEvents);
    pinpad_.msStart();
  }
  KXUNISDKGlobals::LOG("* emv2Deinitialise");
  if (computeSupportedFeature(kFeatureEmv2) != kPassReaderOnly) {
    const Bytes c = command(kCmdDeinitialise);
    // Forced, because emvInit_ is already false here and an unforced command would open the
    // session again just to close it. The outcome is ignored and the method still returns true.
    emv2Command(c.data(), int(c.size()), true, nullptr);
  }
  return true;
}

bool KXDevices::emv2CancelTransactionInside(Error* error) {
  KXUNISDKGlobals::LOG("* emv2CancelTransaction");
  emv2StopTimer();
  // The timer and the active flag are dealt with before any device call, so they are cleared even
  // if the cancel command fails. In that case the method returns without reaching
  // emv2Deinitialise.
  emvActive_ = false;
  if (computeSupportedFeature(kFeatureEmv2) != kPassReaderOnly) {
    // Sent like any unforced command: a closed session is opened first, then cancelled.
    const Bytes c = command(kCmdCancel);
    if (!emv2Command(c.data(), int(c.size()), false, error)) return false;
  } else if (emv2SleeveRoute()) {
    sleeve_.vasClose(nullptr);
  }
  emv2Deinitialise(nullptr);
  return true;
}

// ---- Options ----------------------------------------------------------------------------------------

bool KXDevices::emv2SetPINOptionsInside(int option, Error* /*error*/) {
  // Sets the same option for all interface slots; the overload below changes a single one.
  std::lock_guard lock(emv2State().mutex);
  for (int& o : emv2State().pinEntryInterface) o = option;
  return true;
}

bool KXDevices::emv2SetPINOptionsInside(int option, int interface, Error* /*error*/) {
  int slot = -1;
  // The interface is a single bit, turned into an array index: 4 selects slot 2. Any other value,
  // including a combination such as 3, changes nothing and still returns true.
  switch (interface) {
    case 1: slot = 0; break;
    case 2: slot = 1; break;
    case 4: slot = 2; break;
    case 8: slot = 3; break;
    default: return true;
  }
  std::lock_guard lock(emv2State().mutex);
  emv2State().pinEntryInterface[slot] = option;
  return true;
}

bool KXDevices::emv2SetOnCardReadOptionsInside(int options, int eventType, int keyID, Error* /*error*/) {
  std::lock_guard lock(emv2State().mutex);
  // Each setting is kept as one byte, so only the low eight bits of the arguments survive.
  auto& o = emv2State().cardReadOptions;
  o[0] = uint8_t(options);
  o[1] = uint8_t(eventType);
  o[2] = uint8_t(keyID);
  o[3] = 0;
  return true;
}

bool KXDevices::emv2SetManualEntryOptionsEnableCVVInside(bool cvv, bool expiration, Error* /*error*/) {
  std::lock_guard lock(emv2State().mutex);
  emv2State().manualEntryCVV = cvv;
  emv2State().manualEntryDate = expiration;
  return true;
}

bool KXDevices::emv2SetTransactionTypeInside(int type, int amount, int currencyCode, Error* /*error*/) {
  KXUNISDKGlobals::LOG("* emv2SetTransactionType");
  std::lock_guard lock(emv2State().mutex);
  emv2State().transactionType = type;
  emv2State().transactionAmount = amount;
  emv2State().transactionCurrency = currencyCode;
  return true;
}

bool KXDevices::emv2SetCardEmulationModeInside(bool emulation, int encryption, int keyID, Error* /*error*/) {
  if (encryption == 3 || encryption == 4 || encryption == 10) {
    KXUNISDKGlobals::LOG("Encryption: %d, keyid: %d", encryption, keyID);
    // Key ids of the sleeve's keys are 32 higher than the pinpad's.
    if (emv2PinpadRoute() && keyID >= 32) keyID -= 32;
    // Runs after the pinpad's adjustment, so the sleeve has the last word when both routes hold,
    // matching the order in emv2CommandInside. Key 34 on the pinpad alone becomes 2; key 2 on the
    // sleeve alone becomes 34; with both, 34 goes to 2 and back to 34.
    if (emv2SleeveRoute() && keyID < 32) keyID += 32;
  }
  KXUNISDKGlobals::LOG("2Encryption: %d, keyid: %d", encryption, keyID);
  std::lock_guard lock(emv2State().mutex);
  emv2State().msEmulation = emulation;
  emv2State().algorithm = encryption;
  emv2State().keyID = keyID;
  return true;
}

bool KXDevices::emv2SetMessageForIDInside(int id, int font, const OptText& message, Error* error) {
  const auto item = emv2MakeUITag(id, message, font);
  // Both parts are needed: a message whose raw bytes exceed the limit but whose converted text
  // fits does produce an item and is accepted. A refusal returns before the list is touched, so an
  // earlier message for the id stays.
  if (!item && message && message->size() > kEmv2MaxMessageBytes)
    return emv2Failure(error, kErrorInvalidParameter, "Invalid argument: message");
  std::lock_guard lock(emv2State().mutex);
  replaceItem(emv2State().messages, id, item);
  return true;
}

bool KXDevices::emv2SetMessageSoundForIDInside(int id, const std::optional<Bytes>& sound, Error* error) {
  const auto item = emv2MakeUISoundTag(id, sound);
  if (!item) return emv2Failure(error, kErrorInvalidParameter, "Invalid argument: sound");
  std::lock_guard lock(emv2State().mutex);
  // A call without a sound stores an item holding just the id instead of removing the entry.
  replaceItem(emv2State().messagesSound, id, item);
  return true;
}

// ---- Interactive commands ----------------------------------------------------------------------------

bool KXDevices::emv2EnterTipWithAmountInside(int amount, int defaultTip, double timeout, int currencyCode, Error* error) {
  KXUNISDKGlobals::LOG("* emv2EnterTipWithAmount");
  // The command is 0C 00 01, then amount and default tip in four big-endian bytes each, then the
  // timeout in two. An amount of 1250 is sent as 00 00 04 E2.
  Bytes c = command(kCmdTip, {0x01});
  foundation::appendBE32(c, uint32_t(amount));
  foundation::appendBE32(c, uint32_t(defaultTip));
  // Clamped so that the value fits the two-byte field: -1 becomes 0 and 100000 becomes 65535. The
  // conversion then drops fractions, so 30.7 is sent as 30.
  const double seconds = std::clamp(timeout, 0.0, 65535.0);
  foundation::appendBE16(c, uint16_t(seconds));
  // A currency code of 0 means the field is left out, giving 13 bytes instead of 15.
  if (currencyCode != 0) foundation::appendBE16(c, uint16_t(currencyCode));
  return emv2Command(c.data(), int(c.size()), true, error).has_value();
}

bool KXDevices::emv2EnterTipCancelInside(Error* error) {
  KXUNISDKGlobals::LOG("* emv2EnterTipCancel");
  const Bytes c = command(kCmdTip, {0x02});
  // Forced like the tip entry itself, so cancelling does not open a session.
  return emv2Command(c.data(), int(c.size()), true, error).has_value();
}

bool KXDevices::emv2SelectApplicationInside(int index, Error* error) {
  KXUNISDKGlobals::LOG("* emv2SelectApplication");
  const Bytes c = command(kCmdSelectApplication, {uint8_t(index)});
  return emv2Command(c.data(), int(c.size()), error).has_value();
}

bool KXDevices::emv2ShowApplicationListInside(const std::vector<int>& indices, Error* error) {
  KXUNISDKGlobals::LOG("* emv2ShowApplicationList");
  if (indices.size() > kEmv2MaxApplications)
    return emv2Failure(error, kErrorInvalidParameter, "Invalid argument: applications");
  // Shares its command code with the single selection; 0xFF stands where that one puts its index,
  // and the list follows. Indices 0 and 2 give 0A 00 FF 00 02.
  Bytes c = command(kCmdSelectApplication, {0xFF});
  for (int i : indices) c.push_back(uint8_t(i));
  return emv2Command(c.data(), int(c.size()), error).has_value();
}

bool KXDevices::emv2SetOnlineResultInside(const Bytes& tlv, Error* error) {
  KXUNISDKGlobals::LOG("* emv2SetOnlineResult");
  // The caller's TLV bytes follow the two-byte command start as they are; they are not parsed or
  // checked here.
  Bytes c = command(kCmdOnlineResult);
  foundation::append(c, tlv);
  return emv2Command(c.data(), int(c.size()), error).has_value();
}

bool KXDevices::emv2EnableDebugInside(bool enabled, Error* error) {
  KXUNISDKGlobals::LOG("* emv2EnableDebug");
  const Bytes c = command(enabled ? kCmdDebugOn : kCmdDebugOff);
  return emv2Command(c.data(), int(c.size()), error).has_value();
}

bool KXDevices::ppadEnableDebugInside(bool enabled, int modules, Error* error) {
  if (!emv2PinpadRoute()) return routeError(error);
  // Same codes as emv2EnableDebugInside, with the modules added as one byte.
  const Bytes c = command(enabled ? kCmdDebugOn : kCmdDebugOff, {uint8_t(modules)});
  return emv2Command(c.data(), int(c.size()), error).has_value();
}

std::optional<Bytes> KXDevices::emv2CustomCommandInside(int code, const Bytes& data, Error* error) {
  // Longer data would be cut short silently; refuse it instead.
  if (data.size() > kEmv2MaxCustomData) {
    emv2Failure(error, kErrorInvalidParameter, "Invalid argument: data");
    return std::nullopt;
  }
  // The code is cut to its low byte, and the data follows the usual zero byte. Being unforced, a
  // custom command also opens a closed session first.
  Bytes c = command(uint8_t(code));
  foundation::append(c, data);
  return emv2Command(c.data(), int(c.size()), error);
}

// ---- Contactless-pass keys (sleeve only) ----------------------------------------------------------------

namespace {

// A PEM text's body: the marker lines and line breaks dropped, the rest Base64-decoded.
std::optional<Bytes> pemBody(const std::string& pem) {
  // Lines are joined before decoding because a Base64 group may span a line break. The carriage
  // return is removed first, so both line-ending styles work: "AB\r\nCD\n" gives "ABCD". Text
  // without marker lines is decoded as it stands.
  std::string body;
  size_t pos = 0;
  while (pos <= pem.size()) {
    size_t end = pem.find('\n', pos);
    if (end == std::string::npos) end = pem.size();
    std::string line = pem.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("-----", 0) != 0) body += line;
    // Steps past the line break. On the last line end equals the text's size, so pos ends up
    // beyond it and the loop stops.
    pos = end + 1;
  }
  return KXBase64::decodeBase64WithString(body);
}

}  // namespace

bool KXDevices::emv2GoogleVASLoadECCPrivateKeyAtSlotInside(int slot, const std::string& keyDataInPEM, int version,
                                                     Error* error) {
  auto key = pemBody(keyDataInPEM);
  if (!key) {
    KXUNISDKGlobals::LOG("* emv2GoogleVASLoadECCPrivateKeyAtSlot");
    return emv2Failure(error, kErrorInvalidParameter, "Invalid argument: keyDataInPEM");
  }
  // The decoded key goes through the byte overload, which does the route check and the loading.
  const bool ok = emv2GoogleVASLoadECCPrivateKeyAtSlot(slot, *key, version, error);
  // The result is held in ok first, so the decoded key is wiped whether or not loading succeeded.
  foundation::secureClear(*key);
  return ok;
}

bool KXDevices::emv2GoogleVASLoadECCPrivateKeyAtSlotInside(int slot, const Bytes& keyData, int version, Error* error) {
  KXUNISDKGlobals::LOG("* emv2GoogleVASLoadECCPrivateKeyAtSlot");
  if (!emv2SleeveRoute()) return routeError(error);
  return sleeve_.vasLoadECCPrivateKeyAtSlot(slot, keyData, uint32_t(version), error);
}

bool KXDevices::emv2GoogleVASGetECCPrivateKeyVersionAtSlotInside(int slot, int* version, Error* error) {
  KXUNISDKGlobals::LOG("* emv2GoogleVASGetECCPrivateKeyVersionAtSlot");
  if (!emv2SleeveRoute()) return routeError(error);
  uint32_t v = 0;
  if (!sleeve_.vasGetECCPrivateKeyVersionAtSlot(slot, &v, error)) return false;
  // The caller may pass null just to learn whether the query works. On failure *version keeps its
  // old value.
  if (version) *version = int(v);
  return true;
}

bool KXDevices::emv2GoogleVASSetActiveECCPrivateKeyAtSlotInside(int slot, Error* error) {
  KXUNISDKGlobals::LOG("* emv2GoogleVASSetActiveECCPrivateKeyAtSlot");
  if (!emv2SleeveRoute()) return routeError(error);
  return sleeve_.vasSetActiveECCPrivateKeyAtSlot(slot, error);
}

bool KXDevices::emv2GoogleVASSetCollectorIDInside(int collectorID, Error* error) {
  KXUNISDKGlobals::LOG("* emv2GoogleVASSetCollectorID");
  if (!emv2SleeveRoute()) return routeError(error);
  return sleeve_.vasSetCollectorID(uint32_t(collectorID), error);
}

}  // namespace kestra
