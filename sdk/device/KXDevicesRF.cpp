// The device API's contactless reader: opening and closing the reader in the sleeve or the
// pinpad, carrying the RF stack's frames to it, turning detections into card records for
// the delegates, the card-removal wait, and the card commands by card index.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>

#include "platform/crypto/Cipher.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/MainQueue.h"
#include "sdk/device/KXDevices.h"
#include "sdk/device/KXDevicesRFInternal.h"
#include "sdk/device/KXThreadRouting.h"
#include "sdk/device/TriDES.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/rf/Iso14.h"
#include "sdk/rf/KXRFCardInfo.h"
#include "sdk/rf/RFWrapper.h"
#include "sdk/rf/Rc663.h"
#include "sdk/transport/GlobalQueue.h"

namespace kestra {

namespace {

// The feature that names the RF readers a device holds (a mask of reader types).
constexpr int kFeatureRFReader = 5;
// In rfParseCardInside a nonzero value of this feature turns on the choice and logging of a frame
// protocol.
constexpr int kFeatureFrameProtocol = 14;
// The removal wait asks the reader this often whether the card has gone.
constexpr foundation::Duration kRemovalCheckInterval = std::chrono::milliseconds(500);

// Runs `work` for `api` under `route` (a thread's routing, see KXThreadRouting) unless the
// calling thread has a routing of its own for `api`. Work that hops threads (reader input,
// the main queue, the removal wait) carries the routing of the thread it was done for, so a
// routed thread's reader and cards stay on its own device.
template <class Work>
auto underRoute(const KXDevices& api, std::optional<int> route, Work&& work) {
  if (route && !KXThreadRouting::routedType(api)) {
    // The scope lives until work has returned, so device calls made inside work see the carried
    // routing, and it ends before the caller goes on.
    KXThreadRouting scope(api, *route);
    return work();
  }
  return work();
}

// What the RF stack calls back, handed to the device API it was set up for, under the
// routing of the thread that opened the reader.
class RFBridge final : public RFReaderTransport, public RFWrapperDelegate {
 public:
  // Built by rfInitWithPreferredReaderInside on the thread that opens the reader; the same object
  // then serves as transport and as delegate of the RF stack.
  RFBridge(std::weak_ptr<KXDevices> api, std::optional<int> route) : api_(std::move(api)), route_(route) {}
  std::optional<Bytes> rfReaderWrite(int readerType, const uint8_t* data, int length, Error* error) override {
    auto api = api_.lock();
    // With the device API gone the frame goes nowhere and the RF stack gets an empty result, with
    // no error written.
    if (!api) return std::nullopt;
    return underRoute(*api, route_, [&] { return api->rfReaderWrite(readerType, data, length, error); });
  }
  // Only posts to the main queue; the card is initialised, parsed and reported there. The API is
  // locked again inside the posted work because it may be released before that work runs.
  void rfCardDetected(int cardIndex) override {
    KXUNISDKGlobals::LOG("rfCardDetected");
    std::weak_ptr<KXDevices> weak = api_;
    foundation::MainQueue::post([weak, route = route_, cardIndex] {
      auto api = weak.lock();
      if (!api) return;
      underRoute(*api, route, [&] {
        KXUNISDKGlobals::LOG("rfInitCard");
        // A card that fails to initialise is dropped here, so the delegates hear nothing of it.
        if (!RFWrapper::initCard(cardIndex)) return;
        // Parsing can itself talk to the device, for the feature query and the ATS, so it has to
        // run inside underRoute along with the report.
        api->rfImplCardDetected(cardIndex, api->rfParseCard(cardIndex));
      });
    });
  }

 private:
  // Weak, so a bridge that the RF stack still holds does not keep the device API alive.
  std::weak_ptr<KXDevices> api_;
  const std::optional<int> route_;
};

// One record for the whole process, shared by the KXDevices objects in it. The mutex guards the
// counters and the FeliCa values, and the removal wait sleeps on wake with that same mutex.
struct RFState {
  std::mutex mutex;
  std::condition_variable wake;
  // Atomic because rfResumeCardDetectionInside logs it without taking the mutex; the places that
  // change it do hold the mutex.
  std::atomic<bool> resumeInProgress{false};
  // Counts reader closes; a removal wait begun before the latest close ends.
  uint64_t closes = 0;
  // The count of closes the running removal wait began under. A close ends that wait, so a
  // wait asked for after it starts anew, and only the wait this names clears the flag.
  uint64_t waitBegan = 0;
  // Set by the first call that stores polling values and not cleared afterwards, so the values
  // survive closing the reader and are applied again at the next opening.
  bool felicaCustom = false;
  int requestCode = 0, systemCode = 0, timeSlot = 0, detectionTime = 0, intervalTime = 0;
};

RFState& rf() {
  static RFState* s = new RFState;  // the removal wait may outlive a test's device API
  return *s;
}

// Moves the first byte to the end: 01 02 03 becomes 02 03 01. The DESFire logins send the card's
// random number back in this form. Empty input is returned as it is, since it has no first byte to
// take.
Bytes rotateLeft(const Bytes& b) {
  if (b.empty()) return b;
  Bytes r(b.begin() + 1, b.end());
  r.push_back(b.front());
  return r;
}

// Undoes rotateLeft: 02 03 01 becomes 01 02 03. The logins use it on the card's last answer before
// comparing it with their own random number.
Bytes rotateRight(const Bytes& b) {
  if (b.empty()) return b;
  Bytes r{b.back()};
  r.insert(r.end(), b.begin(), b.end() - 1);
  return r;
}

}  // namespace

// An empty text stands for the standard description of the code. The failure is logged even when
// the caller passed no error to fill.
bool rfFail(Error* error, int code, const std::string& text) {
  const Error e =
      KXUNISDKGlobals::makeError(code, text.empty() ? std::string(KXErrors::getErrorDescription(code)) : text);
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  return foundation::fail(error, e);
}

// Turns the result codes of the card functions into a bool: 0 and above is success, a negative
// value is the error code itself.
bool rfResult(int code, Error* error) { return code >= 0 ? true : rfFail(error, code); }

bool rfInvalid(Error* error, const std::string& text) { return rfFail(error, kErrorInvalidParameter, text); }

// Turns a write that returns its byte count into one that returns a bool and gives the count
// separately. A write that stops after 32 of 48 bytes sets bytesWritten to 32 and still returns
// false with the error, so the count is worth reading after a failure.
bool rfWrittenTwin(int* bytesWritten, Error* error, const std::function<int(Error*)>& write) {
  if (bytesWritten) *bytesWritten = 0;
  // A local error is used so that a failure is noticed even when the caller passed null.
  Error failure;
  const int n = write(&failure);
  if (n > 0 && bytesWritten) *bytesWritten = n;
  if (failure.isError()) return foundation::fail(error, failure);
  return n > 0;
}

// ---- The reader --------------------------------------------------------------------------------

bool KXDevices::rfInitInside(int supportedCards, Error* error) { return rfInit(supportedCards, 0, error); }

bool KXDevices::rfInitInside(int supportedCards, int fieldGain, Error* error) {
  // Reader 0 states no preference, and the sleep time of 0.3 seconds reaches the RF stack as 300
  // milliseconds.
  return rfInitWithPreferredReader(0, supportedCards, fieldGain, 0.3, error);
}

// Opens the reader in a fixed order: close what was open, choose a reader type the device holds,
// set up the callbacks and the type, open the reader in the device, and start the RF stack last,
// since its frames travel through the opened reader.
bool KXDevices::rfInitWithPreferredReaderInside(int reader, int supportedCards, int fieldGain, double sleepTimeout,
                                          Error* error) {
  // Comes before setReaderType, because closing passes the RF stack's current reader type to the
  // device. It also ends a removal wait left over from the earlier session, and a failure here
  // does not stop the opening.
  rfClose(nullptr);
  const int mask = getSupportedFeature(kFeatureRFReader, nullptr);
  int type = 0;
  // A preferred reader that the device lacks is no error: the choice falls back to the first one
  // held in the order Rc663, OmniKey, Pn544.
  if (reader != 0 && (mask & reader))
    type = reader;
  else if (mask & kRFReaderRc663)
    type = kRFReaderRc663;
  else if (mask & kRFReaderOmniKey)
    type = kRFReaderOmniKey;
  else if (mask & kRFReaderPn544)
    type = kRFReaderPn544;
  if (type == 0)
    return rfFail(error, kErrorUnsupported, "Connected device does not support selected RF reader type");
  // Remembers the routing of the calling thread, because the callbacks can arrive on threads that
  // have none.
  auto bridge = std::make_shared<RFBridge>(weak_from_this(), KXThreadRouting::routedType(*this));
  RFWrapper::setDelegate(bridge);
  RFWrapper::setCommDelegate(bridge);
  RFWrapper::setReaderType(type);
  // Does nothing unless polling values were stored earlier. The result is ignored, so a failure
  // here does not keep the reader from opening.
  felicaExecutePollingParams(nullptr);
  bool ok = false;
  // Tells "no device to ask" from "the device refused": only the first needs routeError, while a
  // refusing device has been given the error to fill itself.
  bool carried = false;
  if (route({Kind::Sleeve}) == Kind::Sleeve) {
    carried = true;
    ok = sleeve_.rfReaderInit(type, error);
  }
  if (route({Kind::Pinpad}) == Kind::Pinpad) {
    carried = true;
    ok = pinpad_.rfReaderInit(type, error);
  }
  if (!carried) routeError(error);
  // Whole milliseconds; NaN and negative times are none, and no time is longer than an int
  // of milliseconds holds.
  const double sleepMs = std::isnan(sleepTimeout) ? 0 : std::clamp(sleepTimeout * 1000, 0.0, double(INT_MAX));
  if (ok) ok = RFWrapper::init(supportedCards, int(sleepMs), fieldGain, error);
  // Undoes a half-finished opening. It passes null so that the error of the failed step is not
  // overwritten by one from closing.
  if (!ok) rfClose(nullptr);
  return ok;
}

bool KXDevices::rfCloseInside(Error* error) {
  {
    // A removal wait has nothing left to wait for once the reader is closed.
    std::lock_guard lock(rf().mutex);
    // Changed under the mutex so that a wait which has just checked the count and is about to
    // sleep cannot miss the notification that follows.
    ++rf().closes;
  }
  rf().wake.notify_all();
  // Runs before the routing check, so the RF stack is closed even when the device has already gone
  // and the call goes on to report an error.
  RFWrapper::close();
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) return routeError(error);
  const int type = RFWrapper::getReaderType();
  return *kind == Kind::Sleeve ? sleeve_.rfReaderClose(type, error) : pinpad_.rfReaderClose(type, error);
}

// The way out for the RF stack's frames, reached through RFBridge. The device is looked up again
// for each frame, so a reader that goes away shows up as a routing error on the next one.
std::optional<Bytes> KXDevices::rfReaderWriteInside(int readerType, const uint8_t* data, int length, Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) {
    routeError(error);
    return std::nullopt;
  }
  return *kind == Kind::Sleeve ? sleeve_.rfReaderWrite(readerType, data, length, error)
                               : pinpad_.rfReaderWrite(readerType, data, length, error);
}

// Copies the RF stack's entry for the card into a record of its own, which stays valid when the
// entry changes. An index without an entry gives null.
std::shared_ptr<KXRFCardInfo> KXDevices::rfParseCardInside(int cardIndex) {
  const auto entry = rfCard(cardIndex);
  if (!entry) return nullptr;
  auto info = std::make_shared<KXRFCardInfo>();
  info->readerType = entry->readerType;
  info->cardIndex = cardIndex;
  info->type = entry->type;
  info->typeStr = rfGetCardTypeName(cardIndex);
  // The length is held to the size of the array, so a negative one gives an empty UID and one that
  // is too large cannot read past the end.
  info->UID.assign(entry->UID, entry->UID + std::clamp(entry->uidLen, 0, int(sizeof entry->UID)));
  info->ATQA = entry->ATQA;
  info->SAK = entry->SAK;
  info->AFI = entry->AFI;
  info->DSFID = entry->DSFID;
  info->blockSize = entry->blockSize;
  info->nBlocks = entry->nBlocks;
  info->felicaPMm.assign(entry->PMm, entry->PMm + sizeof entry->PMm);
  // The field stays unset when the card sent no request data; otherwise at most two bytes are
  // taken, so a length of 5 still gives 2.
  if (entry->requestDataLen > 0)
    info->felicaRequestData = Bytes(entry->requestData, entry->requestData + std::min<int>(entry->requestDataLen, 2));
  info->dfHardwareVersion = entry->dfHardwareVersion;
  KXUNISDKGlobals::LOG("Card type: %d", info->type);
  const int t = info->type;
  if (getSupportedFeature(kFeatureFrameProtocol, nullptr) != 0 &&
      (t == kCardUnknown || t == kCardEmvPaymentA || t == kCardPicoPass15693 || t == kCardPicoPass14443B ||
       t == kCardEmvPaymentB)) {
    // PicoPass 15693 gives 4, PicoPass 14443B gives 5, and the other types let through above give
    // 2. The number and the ATS are used for logging alone, so a failed ATS read still leaves a
    // complete record.
    const int protocol = t == kCardPicoPass15693 ? 4 : t == kCardPicoPass14443B ? 5 : 2;
    KXUNISDKGlobals::LOG("Frame protocol: %d", protocol);
    if (protocol == 2) {
      if (auto ats = iso14GetATS(cardIndex, nullptr)) KXUNISDKGlobals::LOGDATA("ATS:", ats->data(), ats->size(), false);
    }
  }
  return info;
}

std::shared_ptr<KXRFCardInfo> KXDevices::rfDetectCardOnChannelInside(int channel, const Bytes& additionalData, Error* error) {
  return rfDetectCardOnChannel(channel, additionalData, 1.0, error);
}

std::shared_ptr<KXRFCardInfo> KXDevices::rfDetectCardOnChannelInside(int channel, const Bytes& additionalData, double timeout,
                                                               Error* error) {
  if (!RFWrapper::detectCard(channel, additionalData, timeout, error)) return nullptr;
  // The detected card is read from slot 0 and handed straight to the caller; this path does not go
  // through rfCardDetected or its report to the delegates.
  return rfParseCard(0);
}

bool KXDevices::rfResumeCardDetectionInside(int cardIndex, Error* error) {
  KXUNISDKGlobals::LOG("rfResumeCardDetection, resumeInProgress=%d", int(rf().resumeInProgress.load()));
  const bool ok = RFWrapper::resumeCardDetection(cardIndex, error);
  KXUNISDKGlobals::LOG("rfResumeCardDetection result=%d, resumeInProgress=%d", int(ok),
                       int(rf().resumeInProgress.load()));
  return ok;
}

// Returns at once; the waiting is done on the global queue and the removal is reported later
// through rfImplCardRemoved. True therefore means that a wait is running or that there is nothing
// to wait for, not that the card has gone.
bool KXDevices::rfRemoveCardInside(int cardIndex, Error* /*error*/) {
  // An index that names no card slot holds no card to wait for: the wait would poll on for
  // ever.
  if (cardIndex < 0 || cardIndex >= kRFMaxCards) return true;
  uint64_t closes;
  {
    std::lock_guard lock(rf().mutex);
    // A wait counts as running only if no close came after it began. Say it began at closes = 3
    // and a close made that 4: the flag may still be set, but 3 differs from 4, so a new wait
    // starts with waitBegan = 4. When the old one wakes it sees that waitBegan is no longer 3 and
    // leaves the flag to the new wait.
    if (rf().resumeInProgress && rf().waitBegan == rf().closes) return true;
    rf().resumeInProgress = true;
    closes = rf().waitBegan = rf().closes;
  }
  KXUNISDKGlobals::LOG("resumeInProgress=true");
  std::weak_ptr<KXDevices> weak = weak_from_this();
  // Taken here, on the caller's thread, because the queue's thread does not have the caller's
  // routing.
  const std::optional<int> route = KXThreadRouting::routedType(*this);
  // Clears the flag when this wait is still the one it stands for (no close and newer wait
  // came in between).
  auto ended = [closes] {
    std::lock_guard lock(rf().mutex);
    if (rf().waitBegan == closes) rf().resumeInProgress = false;
  };
  GlobalQueue::async([weak, route, cardIndex, closes, ended] {
    for (;;) {
      {
        std::unique_lock lock(rf().mutex);
        // Sleeps until the interval is over or a close changes the count, so the first question to
        // the reader comes one interval after the request. The lock is released before the reader
        // is asked, which lets a close get in meanwhile.
        const bool closed = foundation::Clock::current().waitFor(lock, rf().wake, kRemovalCheckInterval,
                                                                 [closes] { return rf().closes != closes; });
        if (closed) {
          // The reader was closed: the wait ends without a report.
          if (rf().waitBegan == closes) rf().resumeInProgress = false;
          return;
        }
      }
      // Locked anew on each round and released at its end, so the wait does not keep the device
      // API alive while it sleeps.
      auto api = weak.lock();
      if (!api) break;  // the device API has gone: nobody waits for the card any more
      // The device holding the reader went away.
      if (!underRoute(*api, route, [&] { return api->route({Kind::Sleeve, Kind::Pinpad}).has_value(); })) break;
      // A false result means another round; true ends the wait with one report.
      if (underRoute(*api, route, [&] { return api->rfResumeCardDetection(cardIndex, nullptr); })) {
        foundation::MainQueue::post([weak, cardIndex, ended] {
          if (auto a = weak.lock()) a->rfImplCardRemoved(cardIndex);
          KXUNISDKGlobals::LOG("resumeInProgress=false");
          // The flag is cleared after the report, and also when the device API has gone by then
          // and there is nobody to report to.
          ended();
        });
        return;
      }
    }
    ended();
  });
  return true;
}

bool KXDevices::rfFieldControlOnChannelInside(int channel, bool enabled, Error* error) {
  return RFWrapper::fieldControl(channel, enabled, error);
}

bool KXDevices::rfSetCustomSettingsInside(int channel, const Bytes& settings, Error* error) {
  return RFWrapper::setCustomSettings(channel, settings, error);
}

std::optional<Bytes> KXDevices::rfReadPaymentCardTracksInside(int cardIndex, const Bytes& tagList, Error* error) {
  return RFWrapper::readPaymentCardTracks(cardIndex, tagList, error);
}

// Only stores the values. They reach the reader through felicaExecutePollingParams, which opening
// the reader also calls.
bool KXDevices::felicaSetPollingParamsRequestCodeInside(int requestCode, int systemCode, int timeSlot, int detectionTimeMS,
                                                  int intervalTimeMS, Error* /*error*/) {
  std::lock_guard lock(rf().mutex);
  rf().felicaCustom = true;
  rf().requestCode = requestCode;
  rf().systemCode = systemCode;
  rf().timeSlot = timeSlot;
  rf().detectionTime = detectionTimeMS;
  rf().intervalTime = intervalTimeMS;
  return true;
}

// Succeeds without touching the reader when no values were stored.
bool KXDevices::felicaExecutePollingParamsInside(Error* error) {
  int request, system, slot, detection, interval;
  {
    // The values are copied out together under the lock, so they belong to one call, and the lock
    // is free again before the reader is spoken to.
    std::lock_guard lock(rf().mutex);
    if (!rf().felicaCustom) return true;
    request = rf().requestCode;
    system = rf().systemCode;
    slot = rf().timeSlot;
    detection = rf().detectionTime;
    interval = rf().intervalTime;
  }
  return rfResult(rc663FelicaSetPollingParams(request, system, slot, detection, interval), error);
}

// ---- Mifare and ISO 14443 cards -------------------------------------------------------------------

bool KXDevices::mfAuthByKeyInside(int cardIndex, char type, int address, const Bytes& key, Error* error) {
  // The card functions get a bare pointer without a length, so the size has to be checked here.
  if (key.size() != 6) return rfInvalid(error, "Key is invalid");
  if (type != 'A' && type != 'B') return rfInvalid(error, "Key type can be A or B");
  return rfResult(mfAuth(cardIndex, type, address, key.data()), error);
}

bool KXDevices::mfStoreKeyIndexInside(int keyIndex, char type, const Bytes& key, Error* error) {
  if (key.size() != 6) return rfInvalid(error, "Key is invalid");
  if (type != 'A' && type != 'B') return rfInvalid(error, "Key type can be A or B");
  if (keyIndex < 0 || keyIndex > 7) return rfInvalid(error, "Key index can be from 0 to 7");
  return rfResult(mfLoadKey(keyIndex, type, key.data()), error);
}

bool KXDevices::mfAuthByStoredKeyInside(int cardIndex, char type, int address, int keyIndex, Error* error) {
  if (type != 'A' && type != 'B') return rfInvalid(error, "Key type can be A or B");
  if (keyIndex < 0 || keyIndex > 7) return rfInvalid(error, "Key index can be from 0 to 7");
  return rfResult(mfAuthByLoadedKey(cardIndex, type, address, keyIndex), error);
}

// Reads in steps of 16 bytes. For 32 bytes from address 4, a Classic card is read at 4 and 5, an
// Ultralight at 4 and 8, as one step there covers four pages.
std::optional<Bytes> KXDevices::mfReadInside(int cardIndex, int address, int length, Error* error) {
  if (address < 0 || address >= 256) {
    rfInvalid(error, "Address number is invalid");
    return std::nullopt;
  }
  if (length <= 0 || length % 16 != 0) {
    rfInvalid(error, "Invalid length specified, it can only be mutiple of 16");
    return std::nullopt;
  }
  // A read step gives 16 bytes: one block of a Classic card, four pages of an Ultralight.
  const auto card = rfCard(cardIndex);
  const bool pages = card && (card->type == kCardMifareUltralight || card->type == kCardMifareUltralightC);
  const int step = pages ? 4 : 1;
  Bytes out;
  for (int read = 0; read < length; read += 16) {
    uint8_t block[16];
    const int r = mfRead16(cardIndex, address + (read / 16) * step, block);
    if (r < 0) {
      // What was read before a failure is still the caller's, with the failure that cut the
      // read short (as a partial write reports it): fewer bytes than asked for are never a
      // silent success.
      rfFail(error, r);
      // Without a single good step there is nothing to hand over. After a partial read the result
      // holds data and the error is set as well, so callers have to look at the error too.
      if (out.empty()) return std::nullopt;
      break;
    }
    out.insert(out.end(), block, block + 16);
  }
  return out;
}

// Writes one unit per address: 32 bytes go out as two blocks of 16 on a Classic card and as eight
// pages of 4 on an Ultralight. It returns the bytes written before the first failure, so 48 bytes
// whose third block fails return 32 with the error set.
int KXDevices::mfWriteInside(int cardIndex, int address, const std::optional<Bytes>& data, Error* error) {
  if (!data || data->empty()) {
    rfInvalid(error, "Data block is invalid");
    return 0;
  }
  if (address < 0 || address >= 256) {
    rfInvalid(error, "Address number is invalid");
    return 0;
  }
  const auto card = rfCard(cardIndex);
  // Unlike a read, a write cannot go ahead without the card's entry, because the type decides the
  // unit size and which write function is used.
  if (!card) {
    rfFail(error, kErrorInvalidParameter);
    return 0;
  }
  const bool pages = card->type == kCardMifareUltralight || card->type == kCardMifareUltralightC;
  const size_t unit = pages ? 4 : 16;
  if (data->size() % unit != 0) {
    rfInvalid(error, "Data block is invalid");
    return 0;
  }
  int written = 0;
  for (size_t at = 0; at < data->size(); at += unit) {
    const int r = pages ? mfWrite4(cardIndex, address, data->data() + at) : mfWrite16(cardIndex, address, data->data() + at);
    if (r < 0) {
      rfFail(error, r);
      break;
    }
    written += int(unit);
    ++address;
  }
  return written;
}

bool KXDevices::mfWriteInside(int cardIndex, int address, const std::optional<Bytes>& data, int* bytesWritten, Error* error) {
  // The lambda gets the twin's own error, which is how a partial write is told from a complete
  // one.
  return rfWrittenTwin(bytesWritten, error, [&](Error* e) { return mfWrite(cardIndex, address, data, e); });
}

bool KXDevices::mfUlcSetKeyInside(int cardIndex, const Bytes& key, Error* error) {
  if (key.size() != 16) return rfInvalid(error, "Key block is invalid");
  return rfResult(kestra::mfUlcSetKey(cardIndex, key.data()), error);
}

bool KXDevices::mfUlcAuthByKeyInside(int cardIndex, const Bytes& key, Error* error) {
  if (key.size() != 16) return rfInvalid(error, "Key block is invalid");
  return rfResult(mfUlcAuth(cardIndex, key.data()), error);
}

std::optional<Bytes> KXDevices::iso14GetATSInside(int cardIndex, Error* error) {
  Bytes ats;
  // The kestra:: prefix picks the card function; inside the class the plain name would find the
  // member instead.
  const int r = kestra::iso14GetATS(cardIndex, &ats);
  if (r < 0) {
    rfFail(error, r);
    return std::nullopt;
  }
  return ats;
}

// Fails when the exchange itself fails. A status word with which the card refuses the command
// still counts as success here, so callers must check apduResult; it is left untouched when the
// exchange fails.
std::optional<Bytes> KXDevices::iso14APDUInside(int cardIndex, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                                          const Bytes& data, uint16_t* apduResult, int maxOutLength, Error* error) {
  Bytes out;
  uint16_t sw = 0;
  const int r = kestra::iso14APDU(cardIndex, cla, ins, p1, p2, data, &out, maxOutLength, &sw);
  if (r < 0) {
    KXUNISDKGlobals::LOG("APDU failed! %d", r);
    rfFail(error, r);
    return std::nullopt;
  }
  if (apduResult) *apduResult = sw;
  KXUNISDKGlobals::LOG("APDU response: %zu bytes", out.size());  // card data: length only
  return out;
}

std::optional<Bytes> KXDevices::iso14APDUInside(int cardIndex, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                                          const Bytes& data, uint16_t* apduResult, Error* error) {
  return iso14APDU(cardIndex, cla, ins, p1, p2, data, apduResult, 0, error);
}

std::optional<Bytes> KXDevices::iso14TransceiveInside(int cardIndex, const Bytes& data, uint8_t* status, Error* error) {
  KXUNISDKGlobals::LOG("iso14Transieve in: %zu bytes", data.size());
  Bytes out;
  const int r = iso14Transieve(cardIndex, data.data(), int(data.size()), &out, status);
  if (r < 0) {
    rfFail(error, r);
    return std::nullopt;
  }
  KXUNISDKGlobals::LOG("iso14Transieve response: %zu bytes", out.size());
  return out;
}

std::optional<Bytes> KXDevices::iso14TransceiveInside(int cardIndex, const Bytes& data, Error* error) {
  return iso14Transceive(cardIndex, data, nullptr, error);
}

bool KXDevices::iso14HaltInside(int cardIndex, Error* error) { return rfResult(kestra::iso14Halt(cardIndex), error); }

// ---- DESFire -------------------------------------------------------------------------------------

namespace {

// One DESFire frame: the card's status byte and the data after it.
std::optional<Bytes> dfFrame(KXDevices& api, int cardIndex, const Bytes& frame, uint8_t* status, Error* error) {
  Bytes out;
  uint8_t st = 0;
  auto answer = api.iso14Transceive(cardIndex, frame, &st, error);
  if (!answer) return std::nullopt;
  if (status) *status = st;
  // The answer starts with the status byte.
  if (!answer->empty()) answer->erase(answer->begin());
  return answer;
}

bool cardError(Error* error, uint8_t status) {
  char text[32];
  // Status 0x9D, for example, reads "Card error 9D".
  std::snprintf(text, sizeof text, "Card error %02X", status);
  return rfFail(error, kErrorCommandFailed, text);
}

}  // namespace

// Mutual login in three steps: the card sends an encrypted random number, the host returns it
// rotated together with one of its own, and the card answers with the host's number rotated.
// Success returns the 16-byte session key, a failed step returns nothing.
std::optional<Bytes> KXDevices::dfAESAuthByFixedKeyInside(int cardIndex, const Bytes& key, int keyIndex, Error* error) {
  if (key.size() != 16) {
    rfInvalid(error, "Key block is invalid");
    return std::nullopt;
  }
  char text[64];
  uint8_t status = 0;
  auto first = dfFrame(*this, cardIndex, {0xAA, uint8_t(keyIndex)}, &status, error);
  if (!first) return std::nullopt;
  // Status AF says the card expects another frame. The length is checked as well because exactly
  // 16 bytes are cut from the answer below.
  if (status != 0xAF || first->size() < 16) {
    std::snprintf(text, sizeof text, "Authentication step 1 failed with %02X", status);
    rfFail(error, kErrorCommandFailed, text);
    return std::nullopt;
  }
  // The IV chains across the three steps.
  Bytes iv(16, 0);
  const Bytes encB(first->begin(), first->begin() + 16);
  auto rndB = crypto::aesDecrypt(key, encB, crypto::Mode::CBC, crypto::Padding::None, iv);
  // The block just received becomes the IV for the host's answer, so this has to follow the
  // decryption, which still needs the starting IV.
  iv = encB;
  const Bytes rndA = crypto::randomBytes(16);
  Bytes plain = rndA;
  const Bytes rndB1 = rotateLeft(*rndB);
  plain.insert(plain.end(), rndB1.begin(), rndB1.end());
  auto cipher = crypto::aesEncrypt(key, plain, crypto::Mode::CBC, crypto::Padding::None, iv);
  // The last 16 of the 32 encrypted bytes become the IV under which the card's final answer is
  // decrypted.
  iv.assign(cipher->end() - 16, cipher->end());
  Bytes second{0xAF};
  second.insert(second.end(), cipher->begin(), cipher->end());
  auto third = dfFrame(*this, cardIndex, second, &status, error);
  if (!third) return std::nullopt;
  if (status != 0 || third->size() < 16) {
    std::snprintf(text, sizeof text, "Authentication step 2 failed with %02X", status);
    rfFail(error, kErrorCommandFailed, text);
    return std::nullopt;
  }
  auto rndA1 = crypto::aesDecrypt(key, Bytes(third->begin(), third->begin() + 16), crypto::Mode::CBC,
                                  crypto::Padding::None, iv);
  // Only a card that could decrypt the second frame can return this random number, so a match
  // shows that it holds the same key.
  if (!rndA1 || rotateRight(*rndA1) != rndA) {
    rfFail(error, kErrorCommandFailed, "Authentication step 3 failed");
    return std::nullopt;
  }
  // Four bytes each from rndA 0-3, rndB 0-3, rndA 12-15 and rndB 12-15, in that order, make the 16
  // bytes.
  Bytes session(rndA.begin(), rndA.begin() + 4);
  session.insert(session.end(), rndB->begin(), rndB->begin() + 4);
  session.insert(session.end(), rndA.begin() + 12, rndA.end());
  session.insert(session.end(), rndB->begin() + 12, rndB->end());
  return session;
}

// The same three steps as the AES login, with random numbers of 8 bytes instead of 16. It reports
// success or failure and hands out no session key.
bool KXDevices::df3DESAuthByFixedKeyInside(int cardIndex, const Bytes& key, int keyIndex, Error* error) {
  if (key.size() != 16) return rfInvalid(error, "Key block is invalid");
  char text[64];
  uint8_t status = 0;
  auto first = dfFrame(*this, cardIndex, {0x0A, uint8_t(keyIndex)}, &status, error);
  if (!first) return false;
  if (status != 0xAF || first->size() < 8) {
    std::snprintf(text, sizeof text, "Authentication step 1 failed with %02X", status);
    return rfFail(error, kErrorCommandFailed, text);
  }
  auto rndB = triDESDecrypt(Bytes(first->begin(), first->begin() + 8), key);
  if (!rndB) return rfFail(error, kErrorCommandFailed, "Authentication step 1 failed");
  const Bytes rndA = crypto::randomBytes(8);
  Bytes plain = rndA;
  const Bytes rndB1 = rotateLeft(*rndB);
  plain.insert(plain.end(), rndB1.begin(), rndB1.end());
  auto cipher = triDESEncrypt(plain, key);
  if (!cipher) return rfFail(error, kErrorCommandFailed, "Authentication step 2 failed");
  Bytes second{0xAF};
  second.insert(second.end(), cipher->begin(), cipher->end());
  auto third = dfFrame(*this, cardIndex, second, &status, error);
  if (!third) return false;
  if (status != 0 || third->size() < 8) {
    std::snprintf(text, sizeof text, "Authentication step 2 failed with %02X", status);
    return rfFail(error, kErrorCommandFailed, text);
  }
  auto rndA1 = triDESDecrypt(Bytes(third->begin(), third->begin() + 8), key, Bytes(8, 0));
  if (!rndA1 || rotateRight(*rndA1) != rndA)
    return rfFail(error, kErrorCommandFailed, "Authentication step 3 failed");
  return true;
}

bool KXDevices::dfSelectApplicationInside(int cardIndex, uint32_t app, Error* error) {
  uint8_t status = 0;
  // The application number goes out as three bytes, lowest first: 0x123456 is sent as 56 34 12.
  if (!dfFrame(*this, cardIndex, {0x5A, uint8_t(app), uint8_t(app >> 8), uint8_t(app >> 16)}, &status, error))
    return false;
  return status == 0 ? true : cardError(error, status);
}

bool KXDevices::dfCreateFileInside(int cardIndex, int fileID, uint8_t type, uint16_t permissions, uint32_t size, int isoID,
                             Error* error) {
  Bytes frame{0xCD, uint8_t(fileID)};
  // The ISO number is optional in the frame: at 0 or below its two bytes are left out altogether
  // and the type follows the file number directly.
  if (isoID > 0) frame.insert(frame.end(), {uint8_t(isoID), uint8_t(isoID >> 8)});
  // Numbers go lowest byte first, the size in three bytes: 300, which is 0x12C, is sent as 2C 01
  // 00.
  frame.insert(frame.end(), {type, uint8_t(permissions), uint8_t(permissions >> 8), uint8_t(size), uint8_t(size >> 8),
                             uint8_t(size >> 16)});
  uint8_t status = 0;
  if (!dfFrame(*this, cardIndex, frame, &status, error)) return false;
  return status == 0 ? true : cardError(error, status);
}

// The first frame carries the file number, an offset of 0, the total length and up to 52 data
// bytes; the rest follows in AF frames. For 120 bytes the pieces are 52, 52 and 16. Empty data
// still sends the first frame, with length 0.
bool KXDevices::dfWriteFileInside(int cardIndex, int fileID, const Bytes& data, Error* error) {
  constexpr size_t kPiece = 52;
  const uint32_t n = uint32_t(data.size());
  Bytes frame{0x3D, uint8_t(fileID), 0, 0, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16)};
  size_t at = std::min(kPiece, data.size());
  frame.insert(frame.end(), data.begin(), data.begin() + long(at));
  for (;;) {
    uint8_t status = 0;
    if (!dfFrame(*this, cardIndex, frame, &status, error)) return false;
    if (status != 0 && status != 0xAF) return cardError(error, status);
    // Checked after the card's answer, so success is reported only once the frame with the last
    // piece has been accepted.
    if (at >= data.size()) return true;
    const size_t piece = std::min(kPiece, data.size() - at);
    frame = {0xAF};
    frame.insert(frame.end(), data.begin() + long(at), data.begin() + long(at + piece));
    at += piece;
  }
}

std::optional<Bytes> KXDevices::dfReadFileInside(int cardIndex, int fileID, int length, Error* error) {
  const auto card = rfCard(cardIndex);
  if (!card || length < 0) {
    rfFail(error, kErrorInvalidParameter);
    return std::nullopt;
  }
  // The high byte of the version picks the read command: 0x1201 gives 0x12 and so command AD. A
  // card with a 4-byte UID gets AD too, the others BD.
  const int hw = card->dfHardwareVersion >> 8;
  const uint8_t command = (hw == 0x12 || hw == 0x62 || card->uidLen == 4) ? 0xAD : 0xBD;
  Bytes frame{command, uint8_t(fileID), 0, 0, 0, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16)};
  Bytes out;
  for (;;) {
    uint8_t status = 0;
    auto part = dfFrame(*this, cardIndex, frame, &status, error);
    if (!part) return std::nullopt;
    // Parts are collected until the card answers with status 0. An error on a later part discards
    // what was collected, unlike mfReadInside, which returns its partial data.
    out.insert(out.end(), part->begin(), part->end());
    if (status == 0) return out;
    if (status != 0xAF) {
      cardError(error, status);
      return std::nullopt;
    }
    // Asks for the next part: the continuation frame is the single byte AF, since file and length
    // were given in the first one.
    frame = {0xAF};
  }
}

}  // namespace kestra
