/*
 * Routes each card operation to the rc663, pn544 or omniKey driver according to the stored reader
 * type, and carries bytes between that driver and the host device. Outgoing frames pass through
 * `readerWrite` to the comm delegate; incoming ones enter at `dataAvaiable`, where pn544 and
 * omniKey detections are collected under the reader-input lock and reported after it is released.
 * Card commands reach the driver through two installed exchange functions, which are copied under
 * the state lock and called outside it. The reader type and the comm delegate must be set before
 * `init`, which picks the driver by that type.
 */
#include "sdk/rf/RFWrapper.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/foundation/Clock.h"
#include "sdk/foundation/KXCallerDoor.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/rf/Iso14.h"
#include "sdk/rf/OmniKey.h"
#include "sdk/rf/Pn544.h"
#include "sdk/rf/Rc663.h"
#include "sdk/transport/GlobalQueue.h"

namespace kestra {

namespace {

// Indexed by `RFCardType`, so the order must follow the enum: 19 names for types 0 to 18. A type
// added without a name here reads as "Unknown".
const char* const kCardNames[] = {"Unknown",     "Mifare Mini",  "Mifare Classic 1K", "Mifare Classic 4K",
                                  "Mifare Ultralight", "Mifare Ultralight C", "ISO 14443A", "Mifare Plus",
                                  "ISO 15693",   "Mifare Desfire", "ISO 14443B", "FeliCa", "ST SRI",
                                  "EMV Payment A", "PicoPass 15693", "PicoPass 14443B", "E-Passport",
                                  "EMV Payment B", "LFC"};
constexpr int kCardNameCount = int(sizeof kCardNames / sizeof kCardNames[0]);

// The front's process-wide state.
struct Front {
  // Not recursive: code that runs while it is held must not call a function that takes it, such as
  // `rfCard` or `getReaderType`.
  std::mutex mutex;  // everything below
  int readerType = 0;
  // The card delegate and the comm delegate, kept and called behind the door.
  KXDelegateSlot<RFWrapperDelegate> delegate{"RFWrapper"};
  KXDelegateSlot<RFReaderTransport> transport{"RFWrapper"};
  // The reader driver's exchanges, called behind the door.
  RFTransceiveFunction transceive;
  RFTransmitFunction transmit;
  RFCardEntry cards[kRFMaxCards];
  int nCards = 0;
  Bytes cmdBuf;
  // Below the 0x0101 that `resumeCardDetection` tests for, so a module whose version was not read
  // is handled the older way.
  uint16_t rc663Version = 0x0100;
  // Recursive, because a driver may take it through `rfMemLock` on a thread where `dataAvaiable`
  // already holds it.
  std::recursive_mutex memLock;
  // Recursive, so that a card command can be built from others that take the guard again on the
  // same thread.
  std::recursive_mutex cmdLock;
};

Front& front() {
  static Front* f = new Front;  // lives for the process; reader threads may outlast main
  return *f;
}

// The cards a reader input found while it held the reader-input lock, told to the delegate
// once the lock is released: no lock is held across a call into the caller's code.
thread_local std::vector<int>* heldDetections = nullptr;

void tellCardDetected(int cardIndex) {
  front().delegate.notify("rfCardDetected", [&](RFWrapperDelegate& d) { d.rfCardDetected(cardIndex); });
}

bool failWith(foundation::Error* error, int code) {
  const foundation::Error e = KXUNISDKGlobals::makeError(code, std::string(KXErrors::getErrorDescription(code)));
  // The text goes in as an argument, not as the format, so a percent sign in it is harmless.
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  return foundation::fail(error, e);
}

}  // namespace

void RFWrapper::setCommDelegate(std::shared_ptr<RFReaderTransport> transport) { front().transport.keep(std::move(transport)); }

void RFWrapper::setDelegate(std::shared_ptr<RFWrapperDelegate> delegate) { front().delegate.keep(std::move(delegate)); }

int RFWrapper::getReaderType() {
  std::lock_guard lock(front().mutex);
  return front().readerType;
}

// Stores the number without checking it or touching a driver; an unknown type fails later, in
// `init`. Because `close` picks the driver by the current type, a running reader has to be closed
// before the type is changed.
void RFWrapper::setReaderType(int type) {
  std::lock_guard lock(front().mutex);
  front().readerType = type;
}

uint16_t RFWrapper::rc663Version() {
  std::lock_guard lock(front().mutex);
  return front().rc663Version;
}

bool RFWrapper::init(int supportedCards, int sleepTimeoutMs, int fieldGain, foundation::Error* error) {
  KXUNISDKGlobals::LOG("RFWrapper: init");
  int code;
  if (getReaderType() == kRFReaderRc663) {
    mfResetSelection();
    code = rc663Init(supportedCards, sleepTimeoutMs, fieldGain);
    uint16_t version = 0;
    // The stored version is replaced only when both the init and the identification succeed;
    // otherwise the earlier value stays and keeps steering the removal check.
    if (code >= 0 && rc663GetIdent(nullptr, &version) >= 0) {
      std::lock_guard lock(front().mutex);
      front().rc663Version = version;
    }
  } else if (getReaderType() == kRFReaderPn544) {
    mfResetSelection();
    code = pn544Init(1, supportedCards, sleepTimeoutMs);
  } else if (getReaderType() == kRFReaderOmniKey) {
    mfResetSelection();
    code = omniKeyInit(1, supportedCards);
  } else {
    code = kErrorNoResource;
  }
  KXUNISDKGlobals::LOG("RFWrapper: init done: %d", code);
  if (code < 0) {
    // A reader that did not come up answers nothing: its exchange functions go.
    rfInstallDriver(nullptr, nullptr);
    return failWith(error, code);
  }
  return true;
}

void RFWrapper::close() {
  KXUNISDKGlobals::LOG("RFWrapper: close");
  // The closed reader no longer listens: a card command from here on fails with -7 at once,
  // whichever device asks, until a reader is opened again. The exchanges go first, so that no
  // card command slips in ahead of the driver's stop.
  rfInstallDriver(nullptr, nullptr);
  // The reader type is kept, so the same reader can be opened again with `init` alone.
  switch (getReaderType()) {
    case kRFReaderRc663: rc663Done(); break;
    case kRFReaderPn544: pn544Close(); break;
    case kRFReaderOmniKey: omniKeyClose(); break;
    default: break;
  }
  KXUNISDKGlobals::LOG("RFWrapper: close done");
}

void RFWrapper::dataAvaiable(const Bytes& data) {
  const int type = getReaderType();
  if (type == kRFReaderRc663) {
    rc663DataAvailable(data.data(), int(data.size()));
  } else if (type == kRFReaderPn544 || type == kRFReaderOmniKey) {
    std::vector<int> detected;
    {
      // Released on every way out, an exception's included.
      std::lock_guard<std::recursive_mutex> mem(front().memLock);
      // The list belongs to this thread and this call. An input nested on the same thread, as when
      // a write is answered synchronously, saves the outer list and puts it back when it ends.
      std::vector<int>* const outer = std::exchange(heldDetections, &detected);
      struct Restore {
        std::vector<int>* outer;
        ~Restore() { heldDetections = outer; }
      } restore{outer};
      if (type == kRFReaderPn544)
        pn544DataAvailable(data.data(), int(data.size()));
      else
        omniKeyDataAvailable(data.data(), int(data.size()));
    }
    for (const int index : detected) tellCardDetected(index);
  }
}

// The lock that `dataAvaiable` holds around pn544 and omniKey input, so a thread that has it keeps
// other threads' input out. Calls must balance: each lock needs its own unlock on the same thread.
void RFWrapper::rfMemLock() { front().memLock.lock(); }
void RFWrapper::rfMemUnlock() { front().memLock.unlock(); }

std::optional<Bytes> RFWrapper::detectCard(int channel, const Bytes& additionalData, double timeoutSeconds,
                                           foundation::Error* error) {
  if (getReaderType() != kRFReaderRc663) {
    failWith(error, kErrorNoResource);
    return std::nullopt;
  }
  Bytes out;
  // Converting NaN or an out-of-range double to int is undefined, hence the limits: 1.5 s gives
  // 1,500, a negative time gives 0, and 3,000,000 s is cut to INT_MAX ms.
  const double timeoutMs = std::isnan(timeoutSeconds) ? 0 : std::clamp(timeoutSeconds * 1000, 0.0, double(INT_MAX));
  const int r = rc663DetectCard(channel, additionalData.data(), int(additionalData.size()), &out, int(timeoutMs),
                                false);
  // Zero means that no card answered in time and is reported as a time-out; negative codes pass
  // through.
  if (r <= 0) {
    failWith(error, r < 0 ? r : kErrorTimeout);
    return std::nullopt;
  }
  return out;
}

bool RFWrapper::resumeCardDetection(int cardIndex, foundation::Error* error) {
  // Checks the range alone: an entry that no card has filled yet still passes.
  auto card = rfCard(cardIndex);
  if (!card) return failWith(error, kErrorInvalidParameter);
  int r;
  const int type = getReaderType();
  if (type == kRFReaderPn544) {
    r = pn544ResumeLoop(cardIndex);
  } else if (type == kRFReaderOmniKey) {
    r = omniKeyResumeLoop(cardIndex);
  } else if (type != kRFReaderRc663) {
    r = kErrorNoResource;
  } else if (rc663Version() >= 0x0101) {
    Bytes out;
    // Looks for the card for up to 1,000 ms on its own channel. No answer or an error counts as
    // removed, so detection resumes and the call succeeds; a result of 1 or more means the card is
    // still there.
    r = rc663DetectCard(card->channel, nullptr, 0, &out, 1000, true);
    if (r < 1) {
      rc663ResumeDetection();
      r = 0;
    } else {
      // The card still answers: not removed yet.
      return foundation::fail(error, KXUNISDKGlobals::makeError(r, std::string()));
    }
  } else {
    r = rc663ResumeLoop(cardIndex);
  }
  if (r != 0) return failWith(error, r);
  return true;
}

bool RFWrapper::omniResumeCardDetection(int cardIndex, foundation::Error* error) {
  const int r = omniKeyResumeLoop(cardIndex);
  if (r != 0) return failWith(error, r);
  return true;
}

// The pn544 needs an exchange with the card to learn its type; for the other two readers there is
// nothing to do here and any index gives true.
bool RFWrapper::initCard(int cardIndex) {
  const int type = getReaderType();
  if (type == kRFReaderRc663 || type == kRFReaderOmniKey) return true;
  if (type != kRFReaderPn544) return false;
  if (pn544InitCard(cardIndex) != 0) return true;
  // Not a card this reader can use: let the controller poll again.
  GlobalQueue::async([cardIndex] { pn544ResumeLoopCommand(cardIndex); });
  // Polling may not have resumed yet at this point, as that command runs later on the queue with
  // its own copy of the index.
  return false;
}

// Acts on the rc663 alone; with any other reader type it changes nothing and still reports
// success.
bool RFWrapper::fieldControl(int channel, bool enabled, foundation::Error* error) {
  KXUNISDKGlobals::LOG("RFWrapper: fieldControl");
  if (getReaderType() == kRFReaderRc663) {
    const int r = rc663FieldControl(channel, enabled);
    if (r < 0) return failWith(error, r);
  }
  KXUNISDKGlobals::LOG("RFWrapper: fieldControl done");
  return true;
}

bool RFWrapper::setCustomSettings(int channel, const Bytes& settings, foundation::Error* error) {
  KXUNISDKGlobals::LOG("RFWrapper: setCustomSettings");
  if (getReaderType() == kRFReaderRc663) {
    const int r = rc663SetCustomSettings(channel, settings.data(), int(settings.size()));
    if (r < 0) return failWith(error, r);
  }
  return true;
}

std::optional<Bytes> RFWrapper::readPaymentCardTracks(int cardIndex, const Bytes& tagList, foundation::Error* error) {
  KXUNISDKGlobals::LOG("RFWrapper: readPaymentCardTracks");
  // Stays in place for readers other than the rc663, so unlike `fieldControl` this fails for them.
  int r = kErrorNoResource;
  Bytes out;
  if (getReaderType() == kRFReaderRc663) r = rc663ReadPaymentCardTracks(cardIndex, tagList.data(), int(tagList.size()), &out);
  if (r >= 0) return out;
  KXUNISDKGlobals::LOG("RFWrapper: readPaymentCardTracks done");
  failWith(error, r);
  return std::nullopt;
}

// ---- Services --------------------------------------------------------------------------------

int rfInit() {
  std::lock_guard lock(front().mutex);
  // Just the next index goes back to 0; old entries stay readable until a new card overwrites
  // them.
  front().nCards = 0;
  return 0;
}

// Both functions change under one lock. An exchange that has already copied its function carries
// on with that copy.
void rfInstallDriver(RFTransceiveFunction transceive, RFTransmitFunction transmit) {
  std::lock_guard lock(front().mutex);
  front().transceive = std::move(transceive);
  front().transmit = std::move(transmit);
}

namespace {
// What an exchange answered: the driver's own code, kErrorUnsupported without a driver, and
// kErrorCommandFailed when it threw.
int exchangeCode(const KXCallAnswer<int>& answer) {
  return answer.outcome() == KXCallOutcome::kAbsent ? kErrorUnsupported : answer.valueOr(kErrorCommandFailed);
}
}  // namespace

// The function is copied and the lock dropped before the call: the exchange blocks until the card
// answers, and storing that answer through `rfSetCmdAnswer` takes the same lock.
int rfCardTransceive(int channel, const uint8_t* data, int length) {
  RFTransceiveFunction f;
  {
    std::lock_guard lock(front().mutex);
    f = front().transceive;
  }
  return exchangeCode(f.call({"RFWrapper", "transceive"}, channel, data, length, 0));
}

int rfCardTransmit(int channel, const uint8_t* data, int length) {
  RFTransmitFunction f;
  {
    std::lock_guard lock(front().mutex);
    f = front().transmit;
  }
  return exchangeCode(f.call({"RFWrapper", "transmit"}, channel, data, length));
}

// Never null, and the pointer stays valid for the life of the process.
const char* rfGetCardTypeName(int cardIndex) {
  auto card = rfCard(cardIndex);
  if (!card || card->type < 0 || card->type >= kCardNameCount) return kCardNames[0];
  return kCardNames[card->type];
}

int rfCardDetected(int cardIndex) {
  auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  KXUNISDKGlobals::LOG("RF card detected type: %d channel: %d", card->type, card->channel);
  // Found by a reader input under its lock: told once the input released it.
  if (heldDetections) {
    heldDetections->push_back(cardIndex);
    return 0;
  }
  // Reached when no input is being collected on this thread, as with the rc663, so the delegate
  // runs at once and inside the caller's own call.
  tellCardDetected(cardIndex);
  return 0;
}

namespace {
// One write to the reader through the comm delegate, behind the door: its answer, or the
// code it failed with (a delegate that threw: the general error).
int readerWrite(const uint8_t* data, int length, Bytes* answer) {
  int type;
  {
    std::lock_guard lock(front().mutex);
    type = front().readerType;
  }
  foundation::Error error;
  const auto wrote = front().transport.ask<std::optional<Bytes>>(
      "rfReaderWrite", [&](RFReaderTransport& t) { return t.rfReaderWrite(type, data, length, &error); });
  if (wrote.outcome() == KXCallOutcome::kAbsent) return kErrorUnsupported;
  if (wrote.threw()) return kErrorGeneral;
  // A delegate that failed without filling in a code gives -1, so that a failure cannot pass as 0.
  if (!*wrote.value()) return error.code != 0 ? error.code : -1;
  // Written on success alone; after a failure the caller's buffer is as it was.
  if (answer) *answer = std::move(**wrote.value());
  return 0;
}
}  // namespace

int rc663Write(const uint8_t* data, int length) { return readerWrite(data, length, nullptr); }

// The same path as the rc663: the stored reader type, not the function called, tells the delegate
// which reader the frame is for.
int pn544Write(const uint8_t* data, int length) { return rc663Write(data, length); }

int omniKeyWrite(const uint8_t* data, int length, Bytes* answer) { return readerWrite(data, length, answer); }

// Separate from the reader-input lock, so a command can hold this one while it waits and the input
// thread can still deliver its answer.
void rfCmdLock() { front().cmdLock.lock(); }
void rfCmdUnlock() { front().cmdLock.unlock(); }

void rfSleep(int ms) {
  if (ms <= 0) return;
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  // The condition is never true and nobody else knows the variable, so the wait ends by time
  // alone, as the current `Clock` counts it.
  foundation::Clock::current().waitFor(lock, cv, std::chrono::milliseconds(ms), [] { return false; });
}

// Reads the same `Clock` as `rfSleep`, so measured spans and sleeps agree when the clock is
// substituted.
int64_t rfGetTickCount() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(foundation::Clock::current().now().time_since_epoch())
      .count();
}

void rfDbg(const char* text) { KXUNISDKGlobals::LOG("%s", text ? text : ""); }

// Frames to and from cards carry card numbers, tracks and keys: the label and the length
// are logged, never the bytes.
void rfDbgData(const char* label, const uint8_t* data, int length) {
  if (data && length > 0) KXUNISDKGlobals::LOG("%s %d bytes", label ? label : "", length);
}

// Changes to the returned copy do not reach the table; they go through `rfUpdateCard`.
std::optional<RFCardEntry> rfCard(int cardIndex) {
  if (cardIndex < 0 || cardIndex >= kRFMaxCards) return std::nullopt;
  std::lock_guard lock(front().mutex);
  return front().cards[cardIndex];
}

bool rfUpdateCard(int cardIndex, const std::function<void(RFCardEntry&)>& change) {
  if (cardIndex < 0 || cardIndex >= kRFMaxCards) return false;
  std::lock_guard lock(front().mutex);
  // Runs with the state lock held, so `change` must be short and must not call back into functions
  // that take that lock, or the thread blocks itself.
  change(front().cards[cardIndex]);
  return true;
}

// Does not advance: two calls in a row give the same index until `rfSetNextCardIndex` moves it.
int rfNextCardIndex() {
  std::lock_guard lock(front().mutex);
  return front().nCards;
}

void rfSetNextCardIndex(int index) {
  std::lock_guard lock(front().mutex);
  // Wraps into 0 to 3, negative values included: 4 becomes 0, so a fifth card reuses the first
  // entry, and -1 becomes -1 + 4 = 3.
  front().nCards = ((index % kRFMaxCards) + kRFMaxCards) % kRFMaxCards;
}

// The next exchange replaces this answer, so a command should read it before it gives up the
// command lock.
Bytes rfCmdAnswer() {
  std::lock_guard lock(front().mutex);
  return front().cmdBuf;
}

void rfSetCmdAnswer(const uint8_t* data, size_t length) {
  std::lock_guard lock(front().mutex);
  // Replaces the previous answer entirely and silently cuts a longer one: of 3,000 bytes the first
  // 2,058 are kept. A length of 0 leaves it empty.
  front().cmdBuf.assign(data, data + std::min(length, kRFCmdBufSize));
}

}  // namespace kestra
