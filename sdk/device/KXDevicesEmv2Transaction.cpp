// The EMV kernel's transactions: the start command and its TLV list, the pass-reader path,
// the cancel timers, the magnetic-stripe emulation, and the kernel's event packets turned
// into delegate calls. Transaction data holds card data: it is logged by length only.

#include <algorithm>
#include <cmath>

#include "sdk/device/KXDevices.h"
#include "sdk/device/KXDevicesEmv2.h"
#include "sdk/foundation/Emsr.h"
#include "sdk/foundation/KXErrors.h"

namespace kestra {

namespace {

// Runs an EMV transaction from the start command to the finish callback. A start clears the
// collected tags, builds the TLV list, sends the command and marks the transaction active; event
// packets then add tags and reach the delegates, and the finish hands over everything collected.
// Older kernels and the pass reader depend on a timer here, while newer kernels get the time-out
// in the command. Shared state is guarded by one mutex, which is released before delegates,
// drivers or the run loop are called. Magnetic emulation reuses the same flow and turns the result
// into a card swipe.
constexpr int kTransactionFeatureEmv2 = 10;
constexpr int kFeatureAutoSelect = 17;
constexpr int kTransactionNewerKernel = 4;
constexpr int kTransactionPassReaderOnly = 8;
constexpr int kPassStartUICode = 21;

constexpr uint8_t kCmdStart = 0x03;

constexpr uint8_t kEventOnline = 0x81;
constexpr uint8_t kEventUserInterface = 0x82;
constexpr uint8_t kEventFinished = 0x83;
constexpr uint8_t kEventCard = 0x85;
constexpr uint8_t kEventAppSelection = 0x86;
constexpr uint8_t kEventAppleVAS = 0x88;
constexpr uint8_t kEventGoogleVAS = 0x89;
constexpr uint8_t kEventTip = 0x8B;
constexpr uint8_t kEventCardRead = 0x8C;

constexpr int kStatusTransactionStarted = 3;
constexpr int kPinpadTimeoutStatus = 9;

// Builds a packet shaped like the kernel's own: event code, one zero byte, then the TLVs. The
// event handler drops the first two bytes, so both must be present.
Bytes finishedPacket(std::initializer_list<KXTLV> items) {
  Bytes p = {kEventFinished, 0x00};
  foundation::append(p, KXTLV::encodeTags(items));
  return p;
}

// A missing tag, one without data and an empty one all count as no match, so callers need no
// checks of their own.
bool firstByteIs(const std::vector<KXTLV>& tags, uint32_t tag, uint8_t value) {
  auto t = KXTLV::findLastTag(tag, tags);
  return t && t->data && !t->data->empty() && (*t->data)[0] == value;
}

// Negative settings become 0, because the cast to unsigned would otherwise turn -1 into a huge
// number before the BCD encoding.
uint64_t bcdValue(int v) { return uint64_t(v < 0 ? 0 : v); }

}  // namespace

// ---- Timers -----------------------------------------------------------------------------------------

void KXDevices::emv2StopTimer() {
  // Loop and timer are taken out of the state together under the lock, so of two threads stopping
  // at once only one gets the timer to cancel. The cancel itself runs after the lock is released.
  // With no timer set, this does nothing.
  foundation::RunLoop* loop;
  foundation::RunLoop::TimerId timer;
  {
    std::lock_guard lock(emv2State().mutex);
    loop = std::exchange(emv2State().timerLoop, nullptr);
    timer = std::exchange(emv2State().timer, 0);
  }
  if (loop && timer) loop->cancelTimer(timer);
}

void KXDevices::emv2StartTimer(double seconds, bool vas) {
  // At most one transaction timer is tracked, so an earlier one is cancelled before the new one
  // replaces it.
  emv2StopTimer();
  // On the main queue: a worker thread's loop may end with its thread while the timer is set.
  auto& loop = foundation::RunLoop::main();
  const auto delay = std::chrono::duration_cast<foundation::Duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
  // The weak pointer keeps a pending timer from prolonging the object's life; if the object is
  // gone when the timer fires, the callback just returns.
  std::weak_ptr<KXDevices> self = weak_from_this();
  const auto id = loop.addTimer(foundation::Clock::current().now() + delay, [self, vas] {
    auto api = self.lock();
    if (!api) return;
    {
      // The timer has fired: nothing is left to cancel.
      std::lock_guard lock(api->emv2State().mutex);
      api->emv2State().timerLoop = nullptr;
      api->emv2State().timer = 0;
    }
    if (vas)
      api->emv2VASCancelTimerFunc();
    else
      api->emv2CancelTimerFunc();
  });
  std::lock_guard lock(emv2State().mutex);
  emv2State().timerLoop = &loop;
  emv2State().timer = id;
}

void KXDevices::emv2CancelTimerFunc() {
  // No finish is made up here: for a kernel transaction the finish is left to arrive as an event.
  emv2CancelTransaction(nullptr);
  emv2StopTimer();
}

void KXDevices::emv2VASCancelTimerFunc() {
  // The pass path makes its own finish packet, here C1 = 10 00 and C4 = 01, and sends it through
  // the normal event handler. The active check keeps a transaction that has already ended from
  // being finished again. The packet goes first, so delegates hear of the time-out before the
  // cancel is sent.
  if (emvActive_.load())
    kxdev_emv2Event(finishedPacket({KXTLV::tlvWithInt(0x1000, 2, 0xC1), KXTLV::tlvWithInt(1, 1, 0xC4)}));
  emv2CancelTransaction(nullptr);
  emv2StopTimer();
}

// ---- Start ------------------------------------------------------------------------------------------

bool KXDevices::emv2StartTransactionWithFlagsInside(int flags, const std::optional<Bytes>& initData, Error* error) {
  // The short form fixes interface 2 and a 15 second time-out.
  return emv2StartTransactionOnInterface(2, flags, initData, 15.0, error);
}

bool KXDevices::emv2StartTransactionOnInterfaceInside(int interface, int flags, const std::optional<Bytes>& initData,
                                                double timeout, Error* error) {
  // Without a configuration argument, configuration 0 is used.
  return emv2StartTransactionOnInterface(interface, flags, initData, 0, timeout, error);
}

bool KXDevices::emv2StartTransactionOnInterfaceInside(int interface, int /*flags*/, const std::optional<Bytes>& initData,
                                                int configuration, double timeout, Error* error) {
  KXUNISDKGlobals::LOG("* emv2StartTransactionOnInterface");
  // A timer left from an earlier transaction must go first, or it could cancel the one about to
  // start.
  emv2StopTimer();
  {
    std::lock_guard lock(emv2State().mutex);
    // Tags from the previous transaction are card data, so they are wiped before being dropped.
    // Clearing finishedEarly matters as well: if it stayed set, this transaction's real finish
    // would be swallowed as a duplicate.
    foundation::secureClear(emv2State().tags);
    emv2State().tags.clear();
    emv2State().finishedEarly = false;
  }
  const int feature = computeSupportedFeature(kTransactionFeatureEmv2);

  // The comparison is with the exact value, not a bit test: this path is for a sleeve whose
  // feature value is 8 and nothing else. The initialisation data goes to the pass reader as it is,
  // and no EMV start command is sent.
  if (feature == kTransactionPassReaderOnly && emv2SleeveRoute()) {
    if (!sleeve_.vasInitWIthData(initData.value_or(Bytes()), error)) return false;
    std::weak_ptr<KXDevices> self = weak_from_this();
    // The start prompt is posted, not called directly, so delegates get it from the main queue.
    // Status and hold time are passed as 0.
    foundation::MainQueue::post([self] {
      if (auto api = self.lock())
        api->emv2FanOut(kxsel::emv2OnUserInterfaceCode,
                        [](KXDeviceDelegate& d) { d.emv2OnUserInterfaceCode(kPassStartUICode, 0, 0.0); });
    });
    emvActive_ = true;
    emv2StartTimer(timeout, true);
    return true;
  }

  // The caller's TLVs are decoded before anything is sent or any event mask is touched, so bad
  // data fails without side effects on the device.
  std::vector<KXTLV> given;
  if (initData) {
    auto decoded = KXTLV::decodeTags(*initData);
    if (!decoded) return emv2Failure(error, kErrorInvalidParameter, "Invalid argument: initData");
    given = std::move(*decoded);
  }
  auto has = [&](uint32_t tag) { return KXTLV::findLastTag(tag, given).has_value(); };
  const bool newer = (feature & kTransactionNewerKernel) != 0;

  std::vector<KXTLV> items;
  {
    std::lock_guard lock(emv2State().mutex);
    const auto& s = emv2State();
    // The caller's own tags win: each stored default here is added only if its tag was not given.
    // An amount of 1234 is encoded as 9F02 06 00 00 00 00 12 34, six BCD bytes with leading zeros.
    if (!has(0x9C)) items.push_back(KXTLV::tlvWithBCD(bcdValue(s.transactionType), 1, 0x9C));
    if (!has(0x9F02)) items.push_back(KXTLV::tlvWithBCD(bcdValue(s.transactionAmount), 6, 0x9F02));
    if (!has(0x5F2A)) items.push_back(KXTLV::tlvWithBCD(bcdValue(s.transactionCurrency), 2, 0x5F2A));
    // Multiplying by 257 repeats the configuration number in both bytes: 1 becomes 01 01 and 2
    // becomes 02 02. The cast keeps the low 16 bits.
    if (!has(0xC7)) items.push_back(KXTLV::tlvWithInt(uint64_t(uint16_t(configuration * 257)), 2, 0xC7));
    items.insert(items.end(), given.begin(), given.end());
    // These tags go only to kernels with the newer feature bit; older ones get just the basic tags
    // and the caller's.
    if (newer) {
      // The bits switch a prompt off, so they are the inverse of the settings: date wanted and CVV
      // not wanted gives 0 | 2 = 2, and both wanted gives 0.
      if (!has(0xC1))
        items.push_back(KXTLV::tlvWithInt(uint64_t((s.manualEntryDate ? 0 : 1) | (s.manualEntryCVV ? 0 : 2)), 1, 0xC1));
      if (!has(0xC3)) {
        Bytes pin;
        for (int o : s.pinEntryInterface) pin.push_back(uint8_t(o));
        items.push_back(KXTLV::tlvWithData(pin, 0xC3));
      }
      if (!has(0xC4)) {
        // The digits after the separator are counted from its start, so showing the service code
        // also uncovers the four expiry digits before it. A setting of 2 becomes 4 with the
        // expiration shown and 7 with the service code shown; a larger setting is kept.
        int after = s.mask.unmaskedDigitsAfter;
        if (s.mask.showExpiration && after < 4) after = 4;
        if (s.mask.showServiceCode && after < 7) after = 7;
        items.push_back(KXTLV::tlvWithData(
            {uint8_t(s.mask.unmaskedDigitsAtStart), uint8_t(s.mask.unmaskedDigitsAtEnd), uint8_t(after)}, 0xC4));
      }
      if (!has(0xD2)) items.push_back(KXTLV::tlvWithData(Bytes(s.cardReadOptions, s.cardReadOptions + 4), 0xD2));
      if (!s.mask.includeSentinels) items.push_back(KXTLV::tlvWithData({0x01}, 0xCB));
      if (s.messages) items.push_back(KXTLV::tlvWithData(KXTLV::encodeTags(*s.messages), 0xE6));
      if (s.messagesSound) items.push_back(KXTLV::tlvWithData(KXTLV::encodeTags(*s.messagesSound), 0xE7));
    }
  }

  // The command is 03 00, then for newer kernels the interface and time-out bytes, then the TLVs.
  // Interface 3 with 30 seconds starts 03 00 03 1E.
  Bytes c = {kCmdStart, 0x00};
  if (newer) {
    c.push_back(uint8_t(interface));
    const uint8_t t = emv2TimeoutByte(timeout);
    if (timeout >= 960.0) KXUNISDKGlobals::LOG("EMV time-out %.0f s does not fit, %d sent", timeout, int(t));
    c.push_back(t);
  }
  foundation::append(c, KXTLV::encodeTags(items));

  // The pinpad's card events go to the kernel while it runs; the mask in force before is
  // kept, so a start that fails, and the session's end, put it back as it was.
  std::optional<uint32_t> eventsBefore;
  if (emv2PinpadRoute()) {
    // Each requested interface takes its own card events away from the application. Interface 5
    // has bits 1 and 4, so 0x180 and 0x40 are cleared and the mask is FFFFFE3F; interface 2 alone
    // leaves every bit set.
    uint32_t mask = 0xFFFFFFFF;
    if (interface & 1) mask &= ~uint32_t(0x180);
    if (interface & 4) mask &= ~uint32_t(0x40);
    uint32_t current = 0xFFFFFFFF;
    // If the pinpad cannot tell its mask, all events are taken as enabled, and that is what gets
    // put back later.
    if (pinpad_.sysGetEnabledEvents(&current) != 0) current = 0xFFFFFFFF;
    // An unchanged mask is not sent again. If setting it fails, nothing is remembered and the
    // start still goes on.
    if (current == mask || pinpad_.sysEnableEvents(mask) == 0) {
      eventsBefore = current;
      std::lock_guard lock(emv2State().mutex);
      // Only the first saved mask is kept. A second start before the deinitialisation would
      // otherwise save the kernel's reduced mask as if the application had chosen it.
      if (!emv2State().pinpadEventsBefore) emv2State().pinpadEventsBefore = current;
    }
  }
  if (emv2SleeveRoute()) {
    // Head 1 is selected just for the enable call and head 0 is selected again before the start
    // command. The selections pass no error object and their results are not looked at, so a
    // failure there does not stop the start.
    emsrSetActiveHead(1, nullptr);
    emsrEnable(this, 1);
    emsrSetActiveHead(0, nullptr);
  }
  {
    std::lock_guard lock(emv2State().mutex);
    // This is the starting point for the durations logged at the finish.
    emv2State().transactionDate = KXUNISDKGlobals::getTickCount();
  }
  const bool ok = emv2Command(c.data(), int(c.size()), error).has_value();
  // The command holds a copy of the caller's initialisation data, so it is wiped whether or not
  // the start succeeded.
  foundation::secureClear(c);
  if (!ok) {
    // The kernel never took the card events: the pinpad gets back the mask this start found
    // (kept for the deinitialisation too, which puts back the same).
    if (eventsBefore) pinpad_.sysEnableEvents(*eventsBefore);
    return false;
  }
  // An older kernel was sent no time-out byte, so the SDK has to cancel the transaction itself.
  // The timer starts only after the command was accepted, so a failed start leaves none running.
  if (!newer) emv2StartTimer(timeout, false);
  emvActive_ = true;
  return true;
}

bool KXDevices::emv2StartMagneticEmulationTransactionOnInterfaceInside(int interface, const std::optional<Bytes>& initData,
                                                                 double timeout, Error* error) {
  return emv2StartMagneticEmulationTransactionOnInterface(interface, initData, 0, timeout, error);
}

bool KXDevices::emv2StartMagneticEmulationTransactionOnInterfaceInside(int interface, const std::optional<Bytes>& initData,
                                                                 int configuration, double timeout, Error* error) {
  int algorithm, keyID;
  {
    std::lock_guard lock(emv2State().mutex);
    // Configuration 1 selects the short flow, which ends at the online request. It is an SDK
    // choice, so the kernel is given configuration 0 in its place; other numbers pass through.
    emv2State().shortEMV = configuration == 1;
    algorithm = emv2State().algorithm;
    keyID = emv2State().keyID;
  }
  if (!emv2SetCardEmulationMode(true, algorithm, keyID, error) || !emv2Initialise(error)) {
    // No emulation runs: a later transaction finishes as itself, not as a card swipe.
    std::lock_guard lock(emv2State().mutex);
    emv2State().msEmulation = false;
    emv2State().shortEMV = false;
    return false;
  }
  if (!emv2StartTransactionOnInterface(interface, 0, initData, configuration == 1 ? 0 : configuration, timeout,
                                       error)) {
    // The kernel was initialised above, so a refused start has to undo that as well as the flags.
    emv2Deinitialise(nullptr);
    std::lock_guard lock(emv2State().mutex);
    emv2State().msEmulation = false;
    emv2State().shortEMV = false;
    return false;
  }
  std::lock_guard lock(emv2State().mutex);
  emv2State().msEmulation = true;
  return true;
}

// ---- Events -----------------------------------------------------------------------------------------

void KXDevices::emv2Finished(const Bytes& payload) {
  // Ends a transaction in a fixed order: stop the timer, mark it inactive, collect the last tags,
  // replay the card swipe when emulating, and only then tell the delegates.
  auto& s = emv2State();
  Bytes tags;
  bool emulation;
  {
    std::lock_guard lock(s.mutex);
    // The flag absorbs one finish event and is then cleared, so it cannot hide a later one.
    if (s.finishedEarly) {
      // The short emulation flow has ended this transaction already.
      s.finishedEarly = false;
      KXUNISDKGlobals::LOG("EMV transaction already finished, event ignored");
      return;
    }
    const uint32_t now = KXUNISDKGlobals::getTickCount();
    KXUNISDKGlobals::LOG("EMV emv_event_transaction_finished took: %d", int(now - s.transactionDate));
    s.transactionDate = now;
  }
  emv2StopTimer();
  emvActive_ = false;
  {
    std::lock_guard lock(s.mutex);
    // Custom messages and sounds last for one transaction; the next start sends them only if they
    // were set again.
    s.messages.reset();
    s.messagesSound.reset();
    KXUNISDKGlobals::LOG("processData: emv_event_transaction_finished (%zu bytes)", payload.size());
    // The finish is appended to what the online request and pass events left, so delegates get the
    // whole history in order of arrival. Working on a copy lets the callbacks run without the
    // lock.
    foundation::append(s.tags, payload);
    KXUNISDKGlobals::LOG("emvTags: %zu bytes", s.tags.size());
    tags = s.tags;
    emulation = s.msEmulation;
  }
  const auto list = KXTLV::decodeTags(tags);
  // The swipe is replayed first, and that path deinitialises the kernel, so an emulating
  // application gets its card data before the finish callback.
  if (emulation) emv2SimulateCard(tags);
  // A first C4 byte of 05 also closes the PIN entry, with status 9. Tags that do not decode skip
  // this step but still reach the delegates.
  if (list && firstByteIs(*list, 0xC4, 0x05)) PINEntryComplete(kPinpadTimeoutStatus);
  emv2FanOut(kxsel::emv2OnTransactionFinished, [&](KXDeviceDelegate& d) { d.emv2OnTransactionFinished(tags); });
  KXUNISDKGlobals::LOG("EMV emv_event_transaction_finished fully took: %d",
                       int(KXUNISDKGlobals::getTickCount() - emv2State().transactionDate));
  foundation::secureClear(tags);
}

void KXDevices::kxdev_emv2EventInside(const Bytes& event) {
  auto& s = emv2State();
  const size_t n = event.size();
  bool emulation;
  {
    std::lock_guard lock(s.mutex);
    // The flag is read once, so the whole event is handled in one mode even if a callback changes
    // it.
    emulation = s.msEmulation;
  }
  KXUNISDKGlobals::LOG("kxdev_emv2Event:%02X, dataLen=%d, emul=%d", n ? unsigned(event[0]) : 0u,
                       int(n > 2 ? n - 2 : 0), int(emulation));
  if (n < 2) {
    KXUNISDKGlobals::LOG("EMV event of %zu bytes ignored", n);
    return;
  }
  const Bytes payload(event.begin() + 2, event.end());
  // Lengths here count the whole packet including its two-byte header, so a need of 4 means two
  // payload bytes.
  auto shortPacket = [&](size_t need) {
    if (n >= need) return false;
    KXUNISDKGlobals::LOG("EMV event %02X of %zu bytes is too short, ignored", unsigned(event[0]), n);
    return true;
  };

  switch (event[0]) {
    case kEventOnline: {
      KXUNISDKGlobals::LOG("processData: emv_event_online_authorization_request (%zu bytes)", payload.size());
      // C2 starting with 01 in the request reports the PIN entry as complete with status 0, before
      // any delegate hears of the online request.
      if (auto list = KXTLV::decodeTags(payload); list && firstByteIs(*list, 0xC2, 0x01)) PINEntryComplete(0);
      bool shortFlow;
      Bytes tags;
      {
        std::lock_guard lock(s.mutex);
        // The request's tags are kept for the finish, while delegates of the online call get only
        // this payload.
        foundation::append(s.tags, payload);
        shortFlow = s.shortEMV;
        tags = s.tags;
      }
      if (shortFlow) {
        {
          std::lock_guard lock(s.mutex);
          const uint32_t now = KXUNISDKGlobals::getTickCount();
          KXUNISDKGlobals::LOG("EMV shortEMV took: %d", int(now - s.transactionDate));
          s.transactionDate = now;
        }
        // The request ends the transaction: it is finished here as a whole, so the timer, a
        // disconnect or the kernel's own finish later cannot end it a second time.
        emv2StopTimer();
        emvActive_ = false;
        // The swipe is simulated before the flags are reset.
        emv2SimulateCard(tags);
        {
          std::lock_guard lock(s.mutex);
          s.msEmulation = false;
          s.shortEMV = false;
          s.messages.reset();
          s.messagesSound.reset();
          s.finishedEarly = true;
        }
        emv2FanOut(kxsel::emv2OnTransactionFinished, [&](KXDeviceDelegate& d) { d.emv2OnTransactionFinished(tags); });
        KXUNISDKGlobals::LOG("EMV shortEMV body took: %d", int(KXUNISDKGlobals::getTickCount() - s.transactionDate));
        foundation::secureClear(tags);
        return;
      }
      foundation::secureClear(tags);
      const size_t answered =
          emv2FanOut(kxsel::emv2OnOnlineProcessing, [&](KXDeviceDelegate& d) { d.emv2OnOnlineProcessing(payload); });
      // The answer count decides: if a delegate took the request, the application must send the
      // result itself. The automatic approval applies only while emulating; otherwise an
      // unanswered request is left alone.
      if (answered == 0 && emulation) {
        // Nobody decides: approve, so that the emulated card read can go on.
        const Bytes approved = {0xC2, 0x01, 0x01, 0xE6, 0x04, 0x8A, 0x02, 0x30, 0x30};
        emv2SetOnlineResult(approved, nullptr);
      }
      break;
    }
    case kEventUserInterface: {
      // Status and hold time stay -1 when the packet does not carry them, which lets delegates
      // tell absent from zero.
      int code, status = -1, hold = -1;
      // Two layouts are accepted. A payload starting with C1 is read as TLV, with the code in C1
      // and the status and hold time in C2; anything else has fixed positions. For example, 82 00
      // 00 15 03 00 0A gives code 21, status 3 and hold 10.
      if (!payload.empty() && payload[0] == 0xC1) {
        const auto list = KXTLV::decodeTags(payload);
        const auto c1 = list ? KXTLV::findLastTag(0xC1, *list) : std::nullopt;
        if (!c1 || !c1->data || c1->data->size() < 2) {
          KXUNISDKGlobals::LOG("EMV user interface event without its code, ignored");
          return;
        }
        code = foundation::readBE16(c1->data->data());
        if (auto c2 = KXTLV::findLastTag(0xC2, *list)) {
          if (c2->data && c2->data->size() >= 7) {
            status = (*c2->data)[2];
            hold = foundation::readBE16(c2->data->data() + 5);
          }
        }
      } else {
        if (shortPacket(4)) return;
        code = foundation::readBE16(event.data() + 2);
        if (n >= 7) {
          status = event[4];
          hold = foundation::readBE16(event.data() + 5);
        }
      }
      KXUNISDKGlobals::LOG("processData: emv_event_user_interface: %x", unsigned(code));
      emv2FanOut(kxsel::emv2OnUserInterfaceCode,
                 [&](KXDeviceDelegate& d) { d.emv2OnUserInterfaceCode(code, status, double(hold)); });
      // The started callback is derived from status 3 and follows the interface code that carried
      // it.
      if (status == kStatusTransactionStarted)
        emv2FanOut(kxsel::emv2OnTransactionStarted, [](KXDeviceDelegate& d) { d.emv2OnTransactionStarted(); });
      break;
    }
    case kEventFinished:
      emv2Finished(payload);
      break;
    case kEventCard: {
      if (shortPacket(4)) return;
      const int kernelInterface = payload[0];
      const int cardEvent = payload[1];
      // Event 3 on kernel interface 0 ends the transaction here: the kernel is cancelled,
      // delegates get the card event, and a finish is built with C1 = 01 00, C3 = 01 and C4 = 63.
      if (kernelInterface == 0 && cardEvent == 3) {
        emv2CancelTransaction(nullptr);
        emv2FanOut(kxsel::emv2CardEventOnInterface, [&](KXDeviceDelegate& d) { d.emv2CardEventOnInterface(1, 3); });
        const Bytes finished = KXTLV::encodeTags(
            {KXTLV::tlvWithData({0x01, 0x00}, 0xC1), KXTLV::tlvWithData({0x01}, 0xC3), KXTLV::tlvWithData({0x63}, 0xC4)});
        emv2Finished(finished);
        break;
      }
      if (emulation && kernelInterface == 2 && cardEvent == 3) kxdev_magneticCardReadFailed(0, 0);
      // The kernel numbers interfaces 0, 1, 2, while the API uses bits 1, 2, 4 as in the start
      // call. Kernel interface 1 is therefore reported as 2; unknown numbers pass unchanged.
      int reported = kernelInterface;
      if (kernelInterface == 0) reported = 1;
      else if (kernelInterface == 1) reported = 2;
      else if (kernelInterface == 2) reported = 4;
      emv2FanOut(kxsel::emv2CardEventOnInterface,
                 [&](KXDeviceDelegate& d) { d.emv2CardEventOnInterface(reported, cardEvent); });
      break;
    }
    case kEventAppSelection: {
      KXUNISDKGlobals::LOG("processData: emv_event_app_selection (%zu bytes)", payload.size());
      const size_t answered = emv2FanOut(kxsel::emv2OnApplicationSelection,
                                         [&](KXDeviceDelegate& d) { d.emv2OnApplicationSelection(payload); });
      // Application 0 is chosen only if no delegate answered, the kernel is a newer one and
      // feature 17 is 0. Otherwise the selection stays with whoever handles it.
      if (answered == 0 && (computeSupportedFeature(kTransactionFeatureEmv2) & kTransactionNewerKernel) &&
          computeSupportedFeature(kFeatureAutoSelect) == 0) {
        KXUNISDKGlobals::LOG("application does not respond to emv2OnApplicationSelection, auto selecting app 0");
        emv2SelectApplication(0, nullptr);
      }
      break;
    }
    case kEventAppleVAS:
    case kEventGoogleVAS: {
      if (shortPacket(8)) return;
      // The result is in bytes 6 and 7 and the pass data starts at byte 8, so an eight-byte packet
      // is valid with empty data. The data also joins the tags handed over at the finish.
      const int result = foundation::readBE16(event.data() + 6);
      const Bytes data(event.begin() + 8, event.end());
      {
        std::lock_guard lock(s.mutex);
        foundation::append(s.tags, data);
      }
      if (event[0] == kEventAppleVAS)
        emv2FanOut(kxsel::emv2OnAppleVASProcessedWithResult,
                   [&](KXDeviceDelegate& d) { d.emv2OnAppleVASProcessedWithResult(result, data); });
      else
        emv2FanOut(kxsel::emv2OnGoogleVASProcessedWithResult,
                   [&](KXDeviceDelegate& d) { d.emv2OnGoogleVASProcessedWithResult(result, data); });
      break;
    }
    case kEventTip: {
      KXUNISDKGlobals::LOG("processData: emv_event_enter_tip_result (%zu bytes)", payload.size());
      if (payload.empty()) {
        const Error e =
            KXUNISDKGlobals::makeError(kErrorTimeout, std::string("Invalid data length received"));
        emv2FanOut(kxsel::emv2TipEntryFailedWithError, [&](KXDeviceDelegate& d) { d.emv2TipEntryFailedWithError(e); });
        break;
      }
      const int status = payload[0];
      // Status 0 must be followed by a four-byte big-endian amount, seven bytes in all: 8B 00 00
      // 00 00 00 96 is a tip of 150. Another status needs no amount and is turned into an error.
      if (status == 0) {
        if (n < 7) {
          const Error e =
              KXUNISDKGlobals::makeError(kErrorTimeout, std::string("Invalid data length received"));
          emv2FanOut(kxsel::emv2TipEntryFailedWithError,
                     [&](KXDeviceDelegate& d) { d.emv2TipEntryFailedWithError(e); });
          break;
        }
        const uint32_t amount = foundation::readBE32(event.data() + 3);
        emv2FanOut(kxsel::emv2TipEntryCompletWithAmount,
                   [&](KXDeviceDelegate& d) { d.emv2TipEntryCompletWithAmount(amount); });
      } else {
        const Error e = ppadError(status);
        emv2FanOut(kxsel::emv2TipEntryFailedWithError, [&](KXDeviceDelegate& d) { d.emv2TipEntryFailedWithError(e); });
      }
      break;
    }
    case kEventCardRead:
      KXUNISDKGlobals::LOG("processData: emv_event_card_read (%zu bytes)", payload.size());
      emv2FanOut(kxsel::emv2OnCardReadWithData, [&](KXDeviceDelegate& d) { d.emv2OnCardReadWithData(payload); });
      break;
    default:
      break;
  }
}

// ---- Magnetic-stripe emulation ------------------------------------------------------------------------

void KXDevices::emv2SimulateCard(const std::optional<Bytes>& tlv) {
  KXUNISDKGlobals::LOG("processData: emv simulate card tracks");
  const auto list = tlv ? KXTLV::decodeTags(*tlv) : std::nullopt;
  // Without readable tags the read is reported as failed, and the kernel is still deinitialised,
  // as on the other ways out.
  if (!list) {
    kxdev_magneticCardReadFailed(1, 0);
    emv2Deinitialise(nullptr);
    return;
  }
  if (auto tvr = KXTLV::findLastTag(0x95, *list); tvr && tvr->data)
    KXUNISDKGlobals::LOG("TVR: %s", foundation::toHex(*tvr->data).c_str());
  // The first C3 byte picks the source given to the card callbacks: 08 gives 3, 04 gives 0, 01
  // gives 2. A missing tag or another value leaves 1.
  int source = 1;
  if (auto c3 = KXTLV::findLastTag(0xC3, *list); c3 && c3->data && !c3->data->empty()) {
    switch ((*c3->data)[0]) {
      case 0x08: source = 3; break;
      case 0x04: source = 0; break;
      case 0x01: source = 2; break;
      default: break;
    }
  }
  // Plain tracks are preferred. An answer of five bytes or fewer is taken as holding no usable
  // track, and the encrypted form is tried with the algorithm and key chosen for the emulation.
  if (auto plain = emv2GetCardTracksEncryptedWithFormat(0, 0, nullptr); plain && plain->size() > 5) {
    emv2Deinitialise(nullptr);
    processPlainCardData(plain->data(), int(plain->size()), source);
    foundation::secureClear(*plain);
    return;
  }
  int algorithm, keyID;
  {
    std::lock_guard lock(emv2State().mutex);
    algorithm = emv2State().algorithm;
    keyID = emv2State().keyID;
  }
  auto encrypted = emv2GetCardTracksEncryptedWithFormat(algorithm, keyID, std::nullopt, false, nullptr);
  if (!encrypted || encrypted->empty()) {
    // With no tracks at all, the first C4 byte is passed on as the failure reason, or 0 if it is
    // absent.
    int reason = 0;
    if (auto c4 = KXTLV::findLastTag(0xC4, *list); c4 && c4->data && !c4->data->empty()) reason = (*c4->data)[0];
    kxdev_magneticCardReadFailed(source, reason);
  } else {
    // The first byte packs two values: track bits in the low three, algorithm above them. 2B hex
    // splits into tracks 3 and algorithm 5, and the encrypted data follows it.
    const int tracks = (*encrypted)[0] & 7;
    const int answerAlgorithm = (*encrypted)[0] >> 3;
    const Bytes data(encrypted->begin() + 1, encrypted->end());
    OptText t1, t2;
    // Masked tracks are optional: if they cannot be read, the encrypted data is still delivered
    // without them.
    if (auto masked = emv2GetTagsPlain({0xD3, 0xD4}, nullptr)) {
      if (auto tags = KXTLV::decodeTags(*masked)) {
        if (auto d3 = KXTLV::findLastTag(0xD3, *tags); d3 && d3->data) t1 = foundation::textOf(*d3->data);
        if (auto d4 = KXTLV::findLastTag(0xD4, *tags); d4 && d4->data) t2 = foundation::textOf(*d4->data);
      }
    }
    KXUNISDKGlobals::LOG("T1masked: %s", t1 ? "present" : "(null)");
    KXUNISDKGlobals::LOG("T2masked: %s", t2 ? "present" : "(null)");
    KXUNISDKGlobals::LOG("algorithm: %d, tracks: %d", answerAlgorithm, tracks);
    kxdev_magneticCardEncryptedData(answerAlgorithm, tracks, data, t1, t2, std::nullopt, source);
    foundation::secureClear(*encrypted);
  }
  // Deinitialising comes last here, after both the encrypted tracks and the masked tags have been
  // fetched.
  emv2Deinitialise(nullptr);
}

uint8_t emv2TimeoutByte(double seconds) {
  // Written as a negated comparison so that NaN gives 0 too, along with zero and negative times.
  if (!(seconds > 0)) return 0;
  // Up to 240 the byte is whole seconds; above that it is 240 plus whole minutes. So 30 stays 30,
  // 300 gives 245 and 600 gives 250. From 960 seconds the sum would be 256 or more and is capped
  // at 255, the value for 15 minutes.
  if (seconds <= 240.0) return uint8_t(seconds);
  const double value = 240.0 + std::trunc(seconds / 60.0);
  return uint8_t(std::min(value, 255.0));
}

}  // namespace kestra
