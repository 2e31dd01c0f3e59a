// The printer's link, connection state, receive path, write cache and framed command layer.
#include "sdk/printer/Printer.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ThreadName.h"
#include "sdk/foundation/Emsr.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/printer/PrinterImpl.h"
#include "sdk/printer/PrinterModels.h"

namespace kestra {

using foundation::Bytes;
using foundation::Duration;

// The function-local static is built on the first call, with initialization the language makes
// thread-safe. Later calls return the same object.
PrinterShared& PrinterShared::get() {
  static PrinterShared s;
  return s;
}

// ---- Helpers ------------------------------------------------------------------------------

bool Printer::Impl::fail(Error* error, int code, const std::string& text) {
  // Logs the error even when the caller passed a null `error`. Its false result lets a bool method
  // log, report and leave in one `return fail(...)`. Methods that return int call it and then
  // return -1 themselves.
  Error e = KXUNISDKGlobals::makeError(code, text);
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  return foundation::fail(error, std::move(e));
}

// Text that does not fit the 256-byte buffer is cut to 255 characters, since vsnprintf stops there
// and still writes the terminating zero.
std::string Printer::Impl::format(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Nothing notifies this local condition variable and the predicate stays false, so the wait ends
// by time alone. Waiting through the current Clock instead of sleeping lets a manual clock drive
// these pauses as well.
void Printer::Impl::pause(Duration d) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  foundation::Clock::current().waitFor(lock, cv, d, [] { return false; });
}

namespace {

// The encrypted-head library's owner tokens, one per printer index, and the live printer
// each stands for.
constexpr int kPrinterSlots = 2;
// The addresses serve as the tokens, not the stored ints: `emsrTransport` turns a token back into
// a slot by pointer subtraction.
int gEmsrTokens[kPrinterSlots];
std::mutex gRegistryMutex;
// Weak, so being registered does not keep a printer alive. A printer created later for the same
// slot replaces the earlier entry.
std::weak_ptr<Printer> gRegistry[kPrinterSlots];

// Routes a library request to the printer whose token it carries. An unknown token, or a slot
// whose printer is gone, answers kErrorUnsupported.
int emsrTransport(void* owner, const uint8_t* request, int requestLength, uint8_t* reply, int replyCapacity,
                  int timeoutMs) {
  // The distance in elements is the slot: &gEmsrTokens[1] - gEmsrTokens is 1. The range check that
  // follows turns away results outside 0 and 1.
  const int slot = int(static_cast<int*>(owner) - gEmsrTokens);
  if (slot < 0 || slot >= kPrinterSlots) return kErrorUnsupported;
  std::shared_ptr<Printer> p;
  {
    // The registry is locked for the lookup alone. The strong reference then carries the printer
    // through the exchange, so a slow command does not hold up `create` or the other slot.
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    p = gRegistry[slot].lock();
  }
  if (!p) return kErrorUnsupported;
  return p->emsrCommand(request, requestLength, reply, replyCapacity, timeoutMs);
}

}  // namespace

// An index other than 1 maps to slot 0. `create` and `getSupportedFeature` use the same mapping
// and have to stay in step with it, or a request would reach the wrong printer.
void* printerEmsrOwner(int index) { return &gEmsrTokens[index == 1 ? 1 : 0]; }

// ---- Construction and delegates ------------------------------------------------------------

Printer::Printer(int index, EAManager& manager) : d_(std::make_unique<Impl>(index, manager)) {}

// The set-up is done here and not in the constructor because the delegate and registry links need
// a shared_ptr to the printer, which does not exist until construction is over.
std::shared_ptr<Printer> Printer::create(int index, EAManager& manager) {
  std::shared_ptr<Printer> p(new Printer(index, manager));
  p->d_->comm = CommStream::initWithName("Printer");
  p->d_->comm->setDelegate(p);
  const int slot = index == 1 ? 1 : 0;
  {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    gRegistry[slot] = p;
  }
  static std::once_flag registered[kPrinterSlots];
  // Registered once per slot for the life of the process. The callback looks the printer up in the
  // registry on each request, so a replacement printer in the slot needs no new registration.
  std::call_once(registered[slot], [slot] { emsrSetCallbacks(&gEmsrTokens[slot], &emsrTransport); });
  return p;
}

Printer::~Printer() {
  // The write thread goes first, because its pass works on Impl, which is destroyed after this
  // body.
  stopWriteThread();
  d_->eaStreamConnected = false;
  d_->commStreamConnected = false;
  d_->received.notify_all();
  if (d_->comm) d_->comm->closeStreams();
}

int Printer::sdkIndex() const { return d_->index; }

void Printer::addDelegate(const std::shared_ptr<PrinterDelegate>& d) { d_->delegates.add(d); }
void Printer::removeDelegate(const std::shared_ptr<PrinterDelegate>& d) { d_->delegates.remove(d); }
void Printer::setDelegate(const std::shared_ptr<PrinterDelegate>& d) { d_->delegates.set(d); }
std::shared_ptr<PrinterDelegate> Printer::delegate() { return d_->delegates.firstForCaller(); }
std::vector<std::shared_ptr<PrinterDelegate>> Printer::delegates() const { return d_->delegates.forCaller(); }
bool Printer::containsDelegate(const std::shared_ptr<PrinterDelegate>& d) const { return d_->delegates.contains(d.get()); }
void Printer::cleanDelegates() { d_->delegates.clean(); }

// ---- Connection ---------------------------------------------------------------------------

int Printer::connstate() const { return d_->conn.state(); }
int Printer::connectionType() const { return d_->connectionType; }
void Printer::setConnectionType(int type) { d_->connectionType = type; }
int Printer::modelClass() const { return d_->printer; }
int Printer::firmwareVersion() const { return d_->fwver; }
bool Printer::protocolMode() const { return d_->packetmode; }
bool Printer::isLabelPrinter() const { return d_->zpl; }
bool Printer::isGenericESCPOS() const { return d_->escpos; }

// Each getter returns a copy made under linkMutex, since connecting and disconnecting rewrite
// these strings on other threads.
#define PRINTER_IDENTITY(field)                          \
  std::string Printer::field() const {                   \
    std::lock_guard<std::mutex> lock(d_->linkMutex);     \
    return d_->field;                                    \
  }
PRINTER_IDENTITY(deviceName)
PRINTER_IDENTITY(deviceModel)
PRINTER_IDENTITY(firmwareRevision)
PRINTER_IDENTITY(hardwareRevision)
PRINTER_IDENTITY(serialNumber)
#undef PRINTER_IDENTITY

void Printer::connStateChanged(std::optional<int> old, int state) {
  // An empty `old` means the state machine refused the change, and an equal one means nothing
  // moved. Either way the delegates hear nothing and the write thread is left as it is, so callers
  // can pass a transition's result straight in.
  if (!old || *old == state) return;
  KXUNISDKGlobals::LOG("PRN(%d):connection state %d", d_->index, state);
  if (state == 2)
    startWriteThread();
  // A disconnect that came while this ran may have stopped the thread before it started: it
  // does not outlive the connection.
  if (d_->conn.state() != 2) stopWriteThread();
  d_->delegates.fanOutOnMain(weak_from_this(), prnsel::prnConnectionState,
                             [state](PrinterDelegate& d) { d.prnConnectionState(state); });
}

// The state has to be 1 before the manager searches, because `accessoryShouldConnect` refuses an
// accessory in any other state. When `start` refuses, nothing is announced and no search begins.
void Printer::connect() {
  if (!d_->conn.start()) return;
  connStateChanged(0, 1);
  d_->manager.tryConnect();
}

// Enters the connecting state like `connect`, but leaves the search to the caller.
void Printer::managedConnect() {
  if (d_->conn.start()) connStateChanged(0, 1);
}

// Cached print data is sent while the link is still up. Then the state drops, waiters are woken,
// and the link closes last. Closing earlier would lose the cached bytes.
void Printer::disconnect() {
  const auto held = foundation::CallerHold::of(this);
  d_->flushOrNote();
  // Counted with the state change: no set-up that began before raises the state again.
  connStateChanged(d_->conn.disconnect(), 0);
  {
    // A stream pair's set-up waiting for its pair to open sees the disconnect now.
    std::lock_guard<std::mutex> lock(d_->receiveLock);
  }
  // The empty locked section above ensures that a waiter has either seen the new state in its
  // predicate or is already asleep by now. Without it this notify could fall between the check and
  // the sleep, and `connectWithStreams` would wait out its whole timeout.
  d_->received.notify_all();
  closeLink();
}

// Lowers the state without counting as the caller's disconnect, so the ticket `linkUp` holds stays
// good and it can go back to connecting afterwards.
void Printer::dropLink() {
  d_->flushOrNote();
  connStateChanged(d_->conn.lower(0), 0);
  closeLink();
}

// An open stream pair takes precedence over an accessory session, and with neither open this does
// nothing.
void Printer::closeLink() {
  if (d_->commStreamConnected) {
    d_->comm->disconnect();
  } else if (d_->eaStreamConnected) {
    std::shared_ptr<EAStream> s;
    {
      // The pointer is copied under the mutex and used outside it, so a disconnect that calls back
      // into `accessoryDisconnected`, which takes the same mutex, cannot deadlock.
      std::lock_guard<std::mutex> lock(d_->linkMutex);
      s = d_->eaStream;
    }
    if (s) s->disconnect();
  }
}

bool Printer::isPresent() {
  if (d_->conn.state() == 2) return true;
  return d_->manager.isAccessoryPresent(printer::kPresenceModelName);
}

std::optional<std::vector<std::string>> Printer::accessoryShouldConnect(
    const std::string& name, std::vector<std::string> channels) {
  const auto refuse = [&] {
    KXUNISDKGlobals::LOG("PRN(%d):accessoryShouldConnect(%s):NO", d_->index, name.c_str());
    return std::nullopt;
  };
  // Only the first protocol decides. A list whose second entry is a known protocol but whose first
  // is not gets refused, while an accepted accessory gets its whole list back.
  if (d_->conn.state() != 1 || channels.empty()) return refuse();
  const std::string& first = channels.front();
  if (first == kPrinterProtocolESCPOS) {
    d_->zpl = false;
    d_->escpos = false;
  } else if (first == kPrinterProtocolGeneric) {
    // With `escpos` set, `linkUp` goes straight to connected without asking the printer anything.
    d_->escpos = true;
    d_->zpl = false;
  } else if (first == kPrinterProtocolLabel) {
    // With `zpl` set, `linkUp` identifies the printer through `initCheckZPL`, and `prnWrite`
    // accepts the label channel in place of the others.
    d_->zpl = true;
    d_->escpos = false;
  } else {
    return refuse();
  }
  KXUNISDKGlobals::LOG("PRN(%d):accessoryShouldConnect(%s):YES", d_->index, name.c_str());
  return channels;
}

void Printer::accessoryConnected(const std::shared_ptr<EAStream>& stream) {
  const auto held = foundation::CallerHold::of(this);
  d_->connectionType = 0;
  {
    std::lock_guard<std::mutex> lock(d_->linkMutex);
    d_->eaStream = stream;
    d_->deviceName = stream->deviceName();
    d_->deviceModel = stream->deviceModel();
    d_->firmwareRevision = stream->firmwareRevision();
    d_->hardwareRevision = stream->hardwareRevision();
    d_->serialNumber = stream->serialNumber();
  }
  // Set before `linkUp`, whose identification writes through `transportWrite`; that picks the link
  // by this flag.
  d_->eaStreamConnected = true;
  linkUp();
}

void Printer::accessoryDisconnected(const std::shared_ptr<EAStream>& stream) {
  {
    std::lock_guard<std::mutex> lock(d_->linkMutex);
    // The end of a session that has since been replaced must not take down the current one, so
    // only the stream in use is heard.
    if (d_->eaStream != stream) return;
  }
  // Lowered before `streamDisconnected` wakes the waiters, so those that recheck the link find it
  // gone. The comm stream passed on merely fills the parameter, as both kinds of link share that
  // clean-up.
  d_->eaStreamConnected = false;
  streamDisconnected(*d_->comm);
}

int Printer::accessoryData(int channel, const uint8_t* buffer, int length) {
  (void)channel;
  return streamData(*d_->comm, buffer, length);
}

void Printer::streamConnected(CommStream&) {
  const auto held = foundation::CallerHold::of(this);
  // Without an accessory session it is a stream pair that opened. `connectWithStreams` is waiting
  // for this flag and does the identification on its own caller's thread, so here the waiter is
  // just woken.
  if (!d_->eaStreamConnected) {
    {
      std::lock_guard<std::mutex> lock(d_->receiveLock);
      d_->commStreamConnected = true;
    }
    d_->received.notify_all();
    return;
  }
  linkUp();
}

// An accessory session is up: identify the printer on this (the search's) thread.
void Printer::linkUp() {
  // The set-up's ticket: a disconnect of the caller's from here on stands. A session that
  // opens after the caller disconnected is closed.
  const auto ticket = d_->conn.begin();
  if (!ticket) {
    KXUNISDKGlobals::LOG("PRN(%d):link opened after a disconnect, closing it", d_->index);
    closeLink();
    return;
  }
  // A raise with an outdated ticket comes back empty, and `connStateChanged` ignores it. A
  // disconnect made during identification therefore wins without a separate check.
  const auto raise = [&](int to, bool fromDisconnected) {
    connStateChanged(d_->conn.raise(to, *ticket, fromDisconnected), to);
  };
  d_->initVariables(*this);
  if (d_->escpos) {
    raise(2, false);
    return;
  }
  // Collects up to 100 ms of whatever the printer sends unasked and throws it away, so it is not
  // mistaken for an identification answer.
  d_->commWaitData(1024, std::chrono::milliseconds(100));
  d_->clearReadBuffer();
  Error error;
  const bool ok = d_->zpl ? initCheckZPL(&error) : initCheck(&error);
  if (ok) {
    d_->setUpRetry.succeeded();
    raise(2, false);
    return;
  }
  std::shared_ptr<EAStream> s;
  {
    std::lock_guard<std::mutex> lock(d_->linkMutex);
    s = d_->eaStream;
  }
  // Remembered across `dropLink` and put back after it, so closing the failed session leaves the
  // stream's setting as it was found when the accessory is offered again.
  const bool enabled = s ? s->connectEnabled.load() : false;
  dropLink();
  if (s) s->connectEnabled = enabled;
  // Connecting again, unless the caller disconnected, and the accessory is offered once
  // more: a printer slow to answer its first identification is not left connecting for good
  // (nothing else offers an accessory that stays attached).
  const auto old = d_->conn.raise(1, *ticket, true);
  connStateChanged(old, 1);
  // `old` is empty when the caller has disconnected meanwhile, and then no new search is asked
  // for.
  if (old && d_->setUpRetry.take(*ticket)) d_->manager.searchAgain();
}

// Shared by both kinds of link. Forgets the identity, wakes whoever waits for bytes, and goes back
// to connecting instead of disconnected.
void Printer::streamDisconnected(CommStream&) {
  {
    std::lock_guard<std::mutex> lock(d_->linkMutex);
    d_->deviceName.clear();
    d_->deviceModel.clear();
    d_->firmwareRevision.clear();
    d_->hardwareRevision.clear();
    d_->serialNumber.clear();
  }
  {
    std::lock_guard<std::mutex> lock(d_->receiveLock);
    d_->commStreamConnected = false;
  }
  d_->received.notify_all();
  // The step down to 1 is taken from state 2 alone. When the caller's own `disconnect` has already
  // brought the state to 0, the link's end changes and announces nothing.
  connStateChanged(d_->conn.lowerFrom(2, 1) ? std::optional<int>(2) : std::nullopt, 1);
}

// Taken by a caller before it opens a link and passed to `connectWithStreams` as `since`, so a
// disconnect made in between is noticed.
uint64_t Printer::connectionTicket() const { return d_->conn.ticket(); }

bool Printer::connectWithStreams(std::shared_ptr<accessory::InputStream> input,
                                 std::shared_ptr<accessory::OutputStream> output, Error* error,
                                 std::optional<uint64_t> since) {
  const auto held = foundation::CallerHold::of(this);
  // Connected only when the caller has not disconnected since the link call began (before
  // its link opened), or since this call began without one.
  const auto ticket = since.value_or(d_->conn.ticket());
  if (d_->conn.disconnectedSince(ticket)) return false;
  // An existing connection counts as success, and the pair handed in is not used.
  if (d_->conn.state() == 2) return true;
  d_->comm->connect(std::move(input), std::move(output));
  {
    // A disconnect while the pair opens ends the wait (`disconnect` wakes it); the pair is
    // closed then, as the disconnect could not close a pair that had not opened yet.
    std::unique_lock<std::mutex> lock(d_->receiveLock);
    foundation::Clock::current().waitFor(lock, d_->received, kStreamConnectTimeout, [&] {
      return d_->commStreamConnected.load() || d_->conn.disconnectedSince(ticket);
    });
    // The lock is released before the pair is closed, because closing can lead to
    // `streamDisconnected`, which takes the same lock.
    if (!d_->commStreamConnected || d_->conn.disconnectedSince(ticket)) {
      lock.unlock();
      d_->commStreamConnected = false;
      d_->comm->closeStreams();
      return false;
    }
  }
  // A type of 3 set beforehand through `setConnectionType` is kept. Any other value becomes 2.
  if (d_->connectionType != 3) d_->connectionType = 2;
  d_->zpl = false;
  d_->escpos = false;
  d_->initVariables(*this);
  const auto raised = [&] {
    const auto old = d_->conn.raise(2, ticket, true);
    connStateChanged(old, 2);
    return old.has_value();
  };
  // The framed protocol is tried first and the label kind second. An identification that succeeds
  // but whose raise is refused, because the caller disconnected meanwhile, falls through to the
  // closing steps below.
  if (initCheck(error)) {
    if (raised()) return true;
  } else if (!d_->conn.disconnectedSince(ticket)) {
    // Not the framed kind: a label printer? Not asked once the caller disconnected, whose
    // disconnect ends the set-up here.
    if (error) *error = Error();
    // Set before the second check so that it runs as for a label printer. The first check's error
    // has just been cleared, so it does not linger when this one succeeds.
    d_->zpl = true;
    if (initCheckZPL(error) && raised()) return true;
  }
  connStateChanged(d_->conn.lower(0), 0);
  // A printer that answers neither way keeps no link open.
  d_->commStreamConnected = false;
  d_->comm->closeStreams();
  return false;
}

// ---- The write thread -------------------------------------------------------------------------

void Printer::startWriteThread() {
  std::lock_guard<std::mutex> lock(d_->threadMutex);
  // A thread already running is kept, so reaching state 2 again does not start a second one.
  if (d_->writeThread.joinable()) return;
  // The thread holds the printer only for a pass: a printer let go goes at once, or after
  // the pass under way (on the thread, which then ends).
  d_->writeThread.startTurns("PrinterWrite", weak_from_this(), &Printer::writeTurn);
}

void Printer::stopWriteThread() {
  foundation::OwnedThread t;
  {
    std::lock_guard<std::mutex> lock(d_->threadMutex);
    d_->writeThread.stop();
    // Moved out under the mutex and joined outside it, since a pass may be in the middle of a
    // flush and would otherwise hold up everyone else starting or stopping the thread.
    t = std::move(d_->writeThread);
  }
  t.join();
}

// One pass of the write thread, returning the delay until the next. It sends the cache once no
// bytes have been added for longer than kCacheQuiet.
std::optional<foundation::Duration> Printer::writeTurn(Printer& printer) {
  Impl& d = *printer.d_;
  bool due;
  {
    std::lock_guard<std::mutex> lock(d.cacheLock);
    // `cacheData` moves cacheTime forward with every piece it stores, so a steady stream of writes
    // keeps postponing this flush until the cache fills.
    due = foundation::Clock::current().now() - d.cacheTime > kCacheQuiet;
  }
  if (!due || d.inCommand || !d.cached) return kWriteThreadPeriod;
  {
    // dataLock is let go again before cmdLock is tried. The order elsewhere is cmdLock first, then
    // dataLock, and holding them the other way round could deadlock with `sendCommand`.
    std::lock_guard<std::mutex> lock(d.dataLock);
    if (d.cache.empty()) return kWriteThreadPeriod;
  }
  // A command in progress owns the link; the next pass tries again.
  if (!d.cmdLock.tryAcquire()) return kWriteThreadPeriod;
  KXUNISDKGlobals::LOG("PRN(%d):Flushing cache", d.index);
  Error error;
  // No caller is waiting for this flush, so its failure is stored for the next `flushCache` to
  // report.
  if (!d.flushLocked(&error)) d.noteLostPrintData(error);
  d.cmdLock.release();
  return kWriteThreadPeriod;
}

// ---- Receive path -----------------------------------------------------------------------------

namespace {

// Sorts the packets split out of one received block: replies go to the read buffer for the waiting
// command, events to the main queue. `notified_` lets `streamData` wake the waiters once after the
// whole block instead of per packet.
class ReceiveSink : public printer::StreamSink {
 public:
  ReceiveSink(Printer::Impl& d, std::weak_ptr<Printer> owner) : d_(d), owner_(std::move(owner)) {}
  void onReply(const uint8_t* reply, size_t length) override {
    std::lock_guard<std::mutex> lock(d_.receiveLock);
    // Replies are answers to the exchange in flight; one that finds the buffer full
    // replaces what nobody took.
    if (d_.readBuffer.size() + length > printer::kReceiveBufferSize) d_.readBuffer.clear();
    d_.readBuffer.insert(d_.readBuffer.end(), reply, reply + length);
    notified_ = true;
  }
  // Keeps just the header of a reply too long to hold. The flag makes `sendCommandRaw` fail the
  // command instead of reading data that is not there.
  void onOversizeReply(const uint8_t* header) override {
    std::lock_guard<std::mutex> lock(d_.receiveLock);
    d_.readBuffer.assign(header, header + printer::kHeaderSize);
    d_.oversizeReply = true;
    notified_ = true;
  }
  void onEvent(const uint8_t* event) override {
    // Copied because the main queue runs the block after the received buffer may be gone. The weak
    // owner lets the event lapse when the printer has been released.
    Bytes e(event, event + printer::kEventSize);
    std::weak_ptr<Printer> owner = owner_;
    foundation::MainQueue::post([owner, e] {
      if (auto p = owner.lock()) p->processData(e);
    });
  }
  bool notified_ = false;

 private:
  Printer::Impl& d_;
  std::weak_ptr<Printer> owner_;
};

}  // namespace

// Returns how many bytes were taken. The rest stays with the stream until `offerHeldAgain` asks
// for it, so a full buffer holds data back instead of losing it.
int Printer::streamData(CommStream&, const uint8_t* buffer, int length) {
  if (length <= 0) return 0;
  // What the printer sends back may hold what its readers read (a card, a scan): the count only.
  KXUNISDKGlobals::LOG("PRNR(%d): %d bytes", d_->index, length);
  if (!d_->packetmode) {
    size_t taken;
    {
      std::lock_guard<std::mutex> lock(d_->receiveLock);
      // Outside protocol mode bytes are stored as they come, as far as they fit: with room for 10
      // and 25 arriving, 10 are stored and 10 is returned.
      const size_t room = printer::kReceiveBufferSize - d_->readBuffer.size();
      taken = std::min(room, size_t(length));
      d_->readBuffer.insert(d_->readBuffer.end(), buffer, buffer + taken);
    }
    d_->received.notify_all();
    return int(taken);
  }
  ReceiveSink sink(*d_, weak_from_this());
  const size_t used = printer::splitProtocolStream(buffer, size_t(length), sink);
  if (sink.notified_) d_->received.notify_all();
  return int(used);
}

// Waits for `count` bytes, the loss of the link or the timeout, and leaves the bytes in the
// buffer. If 3 of 8 have arrived when the time is up, it returns 3.
int Printer::Impl::commWaitData(int count, Duration timeout) {
  if (count < 1) return 0;
  std::unique_lock<std::mutex> lock(receiveLock);
  foundation::Clock::current().waitFor(lock, received, timeout, [&] {
    return readBuffer.size() >= size_t(count) || !linked();
  });
  return int(std::min(readBuffer.size(), size_t(count)));
}

void Printer::Impl::clearReadBuffer() {
  bool took;
  {
    std::lock_guard<std::mutex> lock(receiveLock);
    took = !readBuffer.empty();
    readBuffer.clear();
    oversizeReply = false;
  }
  // Done after receiveLock is released, because the held bytes come back in through `streamData`,
  // which takes that lock.
  if (took) offerHeldAgain();
}

// Call this without receiveLock whenever room has been made in the read buffer. Otherwise bytes
// the stream held back would stay there until more arrive.
void Printer::Impl::offerHeldAgain() {
  std::shared_ptr<EAStream> s;
  {
    std::lock_guard<std::mutex> lock(linkMutex);
    s = eaStream;
  }
  if (s && eaStreamConnected) s->offerHeld();
  if (commStreamConnected) comm->offerHeld();
}

bool Printer::Impl::transportWrite(const uint8_t* data, size_t length) {
  // A receipt may carry a card number or a customer's details: the count only.
  KXUNISDKGlobals::LOG("PRNW(%d): %zu bytes", index, length);
  // An accessory session is preferred over a stream pair, and with neither the write fails.
  if (eaStreamConnected) {
    std::shared_ptr<EAStream> s;
    {
      std::lock_guard<std::mutex> lock(linkMutex);
      s = eaStream;
    }
    return s && s->write(0, data, length);
  }
  if (commStreamConnected) return comm->write(data, length);
  return false;
}

// Goes straight to the link, past the cache, the command lock and the framing. Bytes still in the
// cache are therefore sent after these.
bool Printer::write(const uint8_t* data, size_t length) {
  const auto held = foundation::CallerHold::of(this);
  return d_->transportWrite(data, length);
}

// Brings a new link to a known start: nothing left from the previous connection in the caches, and
// protocol mode off until identification turns it on.
void Printer::Impl::initVariables(Printer& p) {
  (void)p;
  {
    std::lock_guard<std::mutex> lock(dataLock);
    cache.clear();
  }
  bool took;
  {
    std::lock_guard<std::mutex> lock(receiveLock);
    took = !readBuffer.empty();
    readBuffer.clear();
    oversizeReply = false;
    for (auto& c : rcache) c.clear();
  }
  if (took) offerHeldAgain();
  laststatus = 0;
  packetmode = false;
  // Makes `getSupportedFeature` probe again, as another printer may be on the new link.
  emsrDetected = false;
  scDetected = false;
  // Gives the printer 400 ms, then up to 100 ms more for bytes it sends by itself, and discards
  // them before the first command.
  pause(std::chrono::milliseconds(400));
  commWaitData(128, std::chrono::milliseconds(100));
  clearReadBuffer();
}

// ---- The command layer ------------------------------------------------------------------------

int Printer::Impl::sendCommandRaw(int channel, int op, const uint8_t* data, size_t length,
                                  Bytes* out, Duration timeout, Error* error) {
  // Null data counts as no data whatever length was passed, so the chunking below cannot step off
  // a null pointer.
  if (!data) length = 0;
  // Outside protocol mode the bytes go out unframed and no reply is awaited. Channel, operation
  // and `out` play no part, and 0 means written, not acknowledged.
  if (!packetmode) {
    if (length && !transportWrite(data, length)) {
      fail(error, kErrorTimeout, "Timeout writing data");
      return -1;
    }
    return 0;
  }
  const auto& clock = foundation::Clock::current();
  int total = 0;
  size_t offset = 0;
  // A do-while, so a command without data still sends one empty frame. Longer data is cut:
  // kMaxPayload + 1 bytes make two frames, the second with 1 byte, and each needs its reply before
  // the next goes out.
  do {
    const size_t chunk = std::min(length - offset, printer::kMaxPayload);
    Bytes frame;
    printer::appendFrame(frame, uint8_t(channel), uint8_t(op), data ? data + offset : nullptr, chunk);
    auto start = clock.now();
    std::optional<foundation::MonoTime> firstBusy;
    while (true) {
      if (clock.now() - start >= timeout || !linked()) {
        fail(error, kErrorTimeout, "Timeout waiting for packet to be sent");
        return -1;
      }
      // Old replies are dropped before each send, so the next header to arrive can be taken as the
      // answer to this frame.
      clearReadBuffer();
      const auto sent = clock.now();
      if (!transportWrite(frame.data(), frame.size())) {
        fail(error, kErrorTimeout, "Timeout writing packet header");
        return -1;
      }
      // Waiting for the header is enough: `ReceiveSink::onReply` stores header and data together
      // under one lock.
      const int got = commWaitData(int(printer::kHeaderSize), kReplyHeaderTimeout);
      if (got < int(printer::kHeaderSize)) {
        int held;
        {
          std::lock_guard<std::mutex> lock(receiveLock);
          held = int(readBuffer.size());
        }
        fail(error, kErrorTimeout, format("Timeout waiting for packet header: %d, %d", got, held));
        return -1;
      }
      KXUNISDKGlobals::LOG("PRN(%d):Command took: %.02f", index,
                           std::chrono::duration<double>(clock.now() - sent).count());
      Bytes reply;
      bool oversize;
      {
        std::lock_guard<std::mutex> lock(receiveLock);
        reply = readBuffer;
        oversize = oversizeReply;
        readBuffer.clear();
        oversizeReply = false;
      }
      offerHeldAgain();
      const uint8_t status = reply[1];
      const auto verdict = printer::judgeReply(uint8_t(channel), reply.data());
      if (verdict == printer::ReplyVerdict::Busy) {
        if (!firstBusy) firstBusy = clock.now();
        // Counted from the first busy reply to this frame, so repeated busy replies cannot extend
        // the limit. The next frame starts with a fresh count.
        if (clock.now() - *firstBusy >= kBusyLimit) {
          fail(error, kErrorTimeout, "The printer stayed busy");
          return -1;
        }
        pause(kBusyRetryPause);
        // Time spent on a busy printer is not charged to `timeout`; kBusyLimit bounds it instead.
        // The same frame is then sent again.
        start = clock.now();
        continue;
      }
      if (verdict == printer::ReplyVerdict::WrongChannel) {
        fail(error, kErrorCommandFailed, format("Command failed with error: %d", status));
        return -1;
      }
      const size_t n = printer::replyDataLength(reply.data());
      // Checked before the copy below, which would otherwise read past the end of a reply shorter
      // than its header promises.
      if (oversize || reply.size() < printer::kHeaderSize + n) {
        fail(error, kErrorCommandFailed, "Command failed");
        return -1;
      }
      if (out) {
        // For 5 bytes of data, a channel that keeps headers yields kHeaderSize + 5 bytes and any
        // other yields 5.
        const size_t from = printer::replyKeepsHeader(channel) ? 0 : printer::kHeaderSize;
        out->insert(out->end(), reply.begin() + long(from), reply.begin() + long(printer::kHeaderSize + n));
      }
      // Judged after the copy, so `out` also receives the data of a reply that reports failure.
      if (verdict == printer::ReplyVerdict::Failed) {
        fail(error, kErrorCommandFailed, "Command failed");
        return -1;
      }
      laststatus = status;
      // Counts data bytes without headers. That is how `prnRead` recognises a reply that brought
      // nothing but its header.
      total += int(n);
      break;
    }
    offset += chunk;
  } while (offset < length);
  return total;
}

// True means the bytes are held and go out later; false means the caller has to send them itself.
// The caller holds cmdLock, since making room may send a frame.
bool Printer::Impl::cacheData(const uint8_t* data, size_t length) {
  if (!cached) return false;
  std::lock_guard<std::mutex> lock(dataLock);
  if (!cache.empty() && cache.size() + length > kCacheSize) {
    // Taken out of the cache before sending, so a failed flush cannot send the same bytes twice.
    const Bytes pending = std::move(cache);
    cache.clear();
    // A flush that fails is not hidden behind a cached success: the caller sends its bytes
    // at once and hears the link's answer; the earlier bytes' loss is kept for the next report.
    Error flushError;
    if (sendCommandRaw(printer::kChannelPrint, printer::kOpWrite, pending.data(), pending.size(),
                       nullptr, kFlushTimeout, &flushError) < 0) {
      noteLostPrintData(flushError);
      return false;
    }
  }
  // A piece larger than the whole cache is not stored but sent directly. The order holds, because
  // the cache has been emptied by this point.
  if (cache.size() + length > kCacheSize) return false;
  cache.insert(cache.end(), data, data + length);
  std::lock_guard<std::mutex> t(cacheLock);
  cacheTime = foundation::Clock::current().now();
  return true;
}

// For callers that already hold cmdLock. dataLock stays held during the send so nothing joins the
// cache meanwhile. The cache is empty afterwards even on failure, so the caller has to report or
// note the loss.
bool Printer::Impl::flushLocked(Error* error) {
  std::lock_guard<std::mutex> lock(dataLock);
  if (!cached || cache.empty()) return true;
  const Bytes pending = std::move(cache);
  cache.clear();
  return sendCommandRaw(printer::kChannelPrint, printer::kOpWrite, pending.data(), pending.size(),
                        nullptr, kFlushTimeout, error) >= 0;
}

// Holds back non-empty print-channel writes alone. Everything else goes out at once, ahead of any
// cached bytes, so a caller that depends on the order flushes first, as `prnRead` does. A result
// of 0 for a cached write means accepted, not printed.
int Printer::Impl::sendCommandCached(int channel, int op, const uint8_t* data, size_t length,
                                     Bytes* out, Duration timeout, Error* error) {
  if (channel == printer::kChannelPrint && op == printer::kOpWrite && length > 0 && data &&
      cacheData(data, length))
    return 0;
  return sendCommandRaw(channel, op, data, length, out, timeout, error);
}

// Runs one exchange at a time under cmdLock. Returns the number of reply data bytes, or -1 on
// failure. It must not be called with receiveLock held, as the reply could not be stored then.
int Printer::sendCommand(int channel, int operation, const uint8_t* data, size_t length, Bytes* out,
                         double timeoutSeconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!d_->cmdLock.acquire(kLockTimeout)) {
    Impl::fail(error, kErrorTimeout, "Timeout aquiring lock");
    return -1;
  }
  d_->inCommand = true;
  const int r = d_->sendCommandCached(channel, operation, data, length, out,
                                      Impl::seconds(timeoutSeconds), error);
  d_->inCommand = false;
  d_->cmdLock.release();
  return r;
}

bool Printer::prnWrite(const uint8_t* data, int channel, uint64_t length, double timeoutSeconds,
                       Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (length == UINT64_MAX) return true;
  // -1 stands for the printer's own data channel and skips the check. Otherwise a label printer
  // takes the label channel and nothing else, and other printers take anything but that one.
  if (channel != -1) {
    if (d_->zpl && channel != printer::kChannelLabel)
      return Impl::fail(error, kErrorUnsupported, "ZPL data channel supported only");
    if (!d_->zpl && channel == printer::kChannelLabel)
      return Impl::fail(error, kErrorUnsupported, "No ZPL channel supported on connected device");
  }
  // Held across all pieces so that two writers' data cannot mix. `sendCommand` guards a single
  // piece at a time.
  if (!d_->writeLock.acquire(kLockTimeout))
    return Impl::fail(error, kErrorTimeout, "Timeout aquiring lock: prnWrite");
  // The label channel exists for callers; its data travels on the print channel.
  const int ch = (channel == -1 || channel == printer::kChannelLabel) ? printer::kChannelPrint : channel;
  bool ok = true;
  // An empty write still sends a frame in protocol mode, but its outcome is ignored and the call
  // succeeds.
  if (length == 0) {
    sendCommand(ch, printer::kOpWrite, nullptr, 0, nullptr, timeoutSeconds, nullptr);
  } else if (!data) {
    ok = Impl::fail(error, kErrorInvalidParameter, "Data cannot be nil");
  } else {
    // Sends piece by piece and stops at the first failure; pieces already accepted are not taken
    // back. With 2 * kMaxPayload + 5 bytes there are three sends, the last of 5 bytes.
    for (uint64_t off = 0; off < length && ok; off += printer::kMaxPayload) {
      const size_t n = size_t(std::min<uint64_t>(length - off, printer::kMaxPayload));
      ok = sendCommand(ch, printer::kOpWrite, data + off, n, nullptr, timeoutSeconds, error) >= 0;
    }
  }
  d_->writeLock.release();
  return ok;
}

// Names the print channel explicitly, so the channel check in the full overload refuses it on a
// label printer. There the caller passes kChannelLabel or -1.
bool Printer::prnWrite(const uint8_t* data, uint64_t length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return prnWrite(data, printer::kChannelPrint, length, 10, error);
}
bool Printer::prnWrite(const uint8_t* data, uint64_t length, double timeoutSeconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return prnWrite(data, printer::kChannelPrint, length, timeoutSeconds, error);
}
bool Printer::prnWrite(const std::string& text, int channel, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return prnWrite(reinterpret_cast<const uint8_t*>(text.data()), channel, text.size(), 10, error);
}
bool Printer::prnWriteDataToChannel(int channel, const Bytes& data, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return prnWrite(data.data(), channel, data.size(), 10, error);
}

// Sends an empty print write, whose reply leaves the printer's status in `laststatus`. It uses the
// raw send, as the status must come from the printer. Taking writeLock before cmdLock matches
// `prnWrite` and also lets a long write finish first.
bool Printer::Impl::statusPoll(Error* error) {
  if (!writeLock.acquire(kLockTimeout)) return fail(error, kErrorTimeout, "Timeout aquiring lock: prnWrite");
  bool ok = false;
  if (cmdLock.acquire(kLockTimeout)) {
    inCommand = true;
    ok = sendCommandRaw(printer::kChannelPrint, printer::kOpWrite, nullptr, 0, nullptr,
                        kCommandTimeout, error) >= 0;
    inCommand = false;
    cmdLock.release();
  } else {
    fail(error, kErrorTimeout, "Timeout aquiring lock");
  }
  writeLock.release();
  return ok;
}

// Returns as soon as the stop byte is found, `length` bytes are held, the deadline passes or the
// link is gone. With length 0 and no stop byte, whatever is held will do. A timeout of 0 or less
// sets no deadline. The result can be shorter than asked, and -1 reports a failure.
int Printer::prnRead(uint8_t* out, int channel, int length, double timeoutSeconds, int stop,
                     Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (length < 0) return 0;
  if (channel == printer::kChannelLabel) channel = printer::kChannelPrint;
  if (channel < 0 || channel >= printer::kChannelCount) {
    Impl::fail(error, kErrorInvalidParameter, "Invalid channel");
    return -1;
  }
  // Pending print data goes first, as the awaited answer may depend on it. Data lost in an earlier
  // flush also makes the read fail here.
  if (!flushCache(error)) return -1;
  const auto& clock = foundation::Clock::current();
  const auto deadline = clock.now() + Impl::seconds(timeoutSeconds);
  Bytes& rc = d_->rcache[size_t(channel)];
  while (true) {
    {
      std::unique_lock<std::mutex> lock(d_->receiveLock);
      // SIZE_MAX means there is no reason to return yet.
      size_t n = SIZE_MAX;
      if (stop >= 0) {
        for (size_t i = 0; i < rc.size(); ++i)
          if (rc[i] == uint8_t(stop)) {
            // The stop byte is part of what is returned: with "AB\nC" held and stop 10, n is 3 and
            // "C" stays for the next read.
            n = i + 1;
            break;
          }
      }
      if (n == SIZE_MAX && length >= 1 && rc.size() >= size_t(length)) n = size_t(length);
      if (n == SIZE_MAX && length == 0 && stop < 0 && !rc.empty()) n = rc.size();
      if (n == SIZE_MAX && timeoutSeconds > 0 && clock.now() >= deadline) n = rc.size();
      if (n == SIZE_MAX && !d_->linked()) n = rc.size();
      if (n != SIZE_MAX) {
        // `length` also caps a stop-byte match: if the stop byte is the 5th byte and length is 3,
        // three bytes are returned and the stop byte waits for the next read.
        if (length > 0) n = std::min(n, size_t(length));
        // With a null `out` the bytes are still consumed and counted.
        if (out && n) std::memcpy(out, rc.data(), n);
        rc.erase(rc.begin(), rc.begin() + long(n));
        KXUNISDKGlobals::LOG("PRN(%d):Consuming %zu bytes", d_->index, n);
        return int(n);
      }
      if (!d_->packetmode) {
        if (d_->readBuffer.empty()) {
          // Without a deadline the wait runs in one-second slices, and each round checks the link
          // and the cache again.
          const Duration wait = timeoutSeconds > 0 ? deadline - clock.now() : std::chrono::seconds(1);
          clock.waitFor(lock, d_->received, wait,
                        [&] { return !d_->readBuffer.empty() || !d_->linked(); });
          continue;
        }
        // The inner min keeps the subtraction from wrapping below zero, as a channel that keeps
        // headers may hold up to kHeaderSize bytes more than kChannelCacheSize.
        const size_t room = Printer::kChannelCacheSize - std::min(rc.size(), Printer::kChannelCacheSize);
        const size_t moved = std::min(room, d_->readBuffer.size());
        if (moved == 0) {
          // The channel cache is full and holds neither the stop byte nor enough: answer
          // with what it holds rather than wait for room that never comes.
          const size_t n = rc.size();
          if (out && n) std::memcpy(out, rc.data(), n);
          rc.clear();
          return int(n);
        }
        KXUNISDKGlobals::LOG("PRN(%d):Moving to rcache: %zu bytes", d_->index, moved);
        rc.insert(rc.end(), d_->readBuffer.begin(), d_->readBuffer.begin() + long(moved));
        d_->readBuffer.erase(d_->readBuffer.begin(), d_->readBuffer.begin() + long(moved));
        lock.unlock();
        d_->offerHeldAgain();
        continue;
      }
    }
    // Protocol mode: ask the printer for what it holds on the channel.
    Bytes data;
    // receiveLock has been released by now; `streamData` needs it to store the reply this command
    // waits for.
    const int got = sendCommand(channel, printer::kOpRead, nullptr, 0, &data, 10, error);
    if (got < 0) return -1;
    if (got > 0) {
      std::lock_guard<std::mutex> lock(d_->receiveLock);
      if (printer::replyKeepsHeader(channel)) {
        // A reply that keeps its header goes into the cache whole or not at all: a part of
        // one would leave a header promising bytes that never follow it. The cache holds one
        // reply of the longest data with its header.
        const size_t limit = Printer::kChannelCacheSize + printer::kHeaderSize;
        if (rc.size() + data.size() > limit) {
          KXUNISDKGlobals::LOG("PRN(%d):channel %d cache full, a reply of %zu bytes dropped", d_->index,
                               channel, data.size());
          data.clear();
        }
      } else {
        const size_t room = Printer::kChannelCacheSize - std::min(rc.size(), Printer::kChannelCacheSize);
        if (data.size() > room) {
          KXUNISDKGlobals::LOG("PRN(%d):channel %d cache full, %zu bytes dropped", d_->index, channel,
                               data.size() - room);
          data.resize(room);
        }
      }
      rc.insert(rc.end(), data.begin(), data.end());
      KXUNISDKGlobals::LOG("PRN:RCACHE");
    } else {
      // Nothing held yet (a reply that keeps its header brings only that): asked again.
      Impl::pause(std::chrono::milliseconds(10));
    }
  }
}

int Printer::prnRead(uint8_t* out, int length, double timeoutSeconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return prnRead(out, printer::kChannelPrint, length, timeoutSeconds, kNoStopByte, error);
}

std::optional<std::string> Printer::prnReadLineFromChannel(int channel, double timeoutSeconds,
                                                           Error* error) {
  const auto held = foundation::CallerHold::of(this);
  uint8_t buf[kChannelCacheSize];
  const int n = prnRead(buf, channel, int(sizeof buf), timeoutSeconds, 10, error);
  if (n <= 0) return std::nullopt;
  // Drops the line feed and a carriage return before it: "OK\r\n" gives n = 4, end becomes 3 and
  // then 2, and "OK" is returned.
  int end = n - 1;
  if (end > 0 && buf[end - 1] == 13) --end;
  return std::string(reinterpret_cast<const char*>(buf), size_t(end));
}

std::optional<Bytes> Printer::prnReadDataFromChannel(int channel, int length, double timeoutSeconds,
                                                     Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return prnReadDataFromChannel(channel, length, kNoStopByte, timeoutSeconds, error);
}

std::optional<Bytes> Printer::prnReadDataFromChannel(int channel, int length, int stopByte,
                                                     double timeoutSeconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // One call yields at most 2048 bytes, however many are asked for. A timeout with nothing
  // received gives an empty buffer, while nullopt stands for a failed read.
  Bytes buf(2048);
  const int n = prnRead(buf.data(), channel, std::min(length, int(buf.size())), timeoutSeconds,
                        stopByte, error);
  if (n < 0) return std::nullopt;
  buf.resize(size_t(n));
  return buf;
}

bool Printer::openChannel(int channel, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!d_->packetmode) return Impl::fail(error, kErrorUnsupported, "Channels need protocol mode");
  if (sendCommand(channel, printer::kOpOpenChannel, nullptr, 0, nullptr, 10, error) < 0) return false;
  // Whatever an earlier use of the channel left behind is discarded, so the first read sees new
  // data alone.
  clearReceive(channel);
  return true;
}

void Printer::closeChannel(int channel) {
  const auto held = foundation::CallerHold::of(this);
  if (d_->packetmode) sendCommand(channel, printer::kOpCloseChannel, nullptr, 0, nullptr, 10, nullptr);
}

void Printer::clearReceive(int channel) {
  const auto held = foundation::CallerHold::of(this);
  // Reads the printer's own held bytes and drops them before the local copies are cleared.
  if (d_->packetmode) sendCommand(channel, printer::kOpRead, nullptr, 0, nullptr, 10, nullptr);
  bool took;
  {
    std::lock_guard<std::mutex> lock(d_->receiveLock);
    // Label data is cached under the print channel, as in `prnRead`.
    if (channel == printer::kChannelLabel) channel = printer::kChannelPrint;
    if (channel >= 0 && channel < printer::kChannelCount) d_->rcache[size_t(channel)].clear();
    took = !d_->readBuffer.empty();
    d_->readBuffer.clear();
  }
  if (took) d_->offerHeldAgain();
}

// ---- Cache, transactions and status ------------------------------------------------------------

bool Printer::setCached(bool on) {
  const auto held = foundation::CallerHold::of(this);
  const bool was = d_->cached;
  // Has to come before `cached` changes, as `flushNow` does nothing once caching is off.
  if (!on && was) d_->flushOrNote();
  d_->cached = on;
  std::lock_guard<std::mutex> lock(d_->dataLock);
  d_->cache.clear();
  return was;
}

bool Printer::Impl::flushNow(Error* error) {
  {
    std::lock_guard<std::mutex> lock(dataLock);
    if (!cached || cache.empty()) return true;
  }
  // dataLock has been released by now, keeping the order cmdLock, then dataLock. `flushLocked`
  // checks the cache again, since another thread may have sent it in the meantime.
  if (!cmdLock.acquire(kLockTimeout)) return fail(error, kErrorTimeout, "Timeout aquiring lock");
  inCommand = true;
  const bool ok = flushLocked(error);
  inCommand = false;
  cmdLock.release();
  return ok;
}

// For steps that carry on whatever the flush does; a loss is kept for the next `flushCache` to
// report.
void Printer::Impl::flushOrNote() {
  Error error;
  if (!flushNow(&error)) noteLostPrintData(error);
}

void Printer::Impl::noteLostPrintData(const Error& e) {
  KXUNISDKGlobals::LOG("PRN(%d):Print data lost in a flush: %s", index, e.text.c_str());
  std::lock_guard<std::mutex> lock(lostLock);
  // The first loss is kept until someone takes it; later ones are logged without replacing it.
  if (!lostPrintData) lostPrintData = e;
}

// Hands out a noted loss once: it returns false with the error and forgets it, so the next call
// returns true.
bool Printer::Impl::takeLostPrintData(Error* error) {
  std::optional<Error> lost;
  {
    std::lock_guard<std::mutex> lock(lostLock);
    lost.swap(lostPrintData);
  }
  if (!lost) return true;
  if (error) *error = *lost;
  return false;
}

// Print data is current once the cache is sent and no earlier flush lost any: a failure of
// the write thread's flush is reported here rather than dropped.
bool Printer::flushCache(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  const bool flushed = d_->flushNow(error);
  Error earlier;
  // When this flush failed, its own error stays in `error` and the earlier loss goes to a local.
  // Either way the noted loss is used up.
  const bool nothingLost = d_->takeLostPrintData(flushed ? error : &earlier);
  return flushed && nothingLost;
}

// Waits practically without limit. Half the maximum duration leaves headroom for adding it to the
// current time without overflow. The reads and writes here do not take this lock, so it keeps out
// other transactions and not single calls.
void Printer::prnStartTransaction() { d_->transactionLock.acquire(foundation::Duration::max() / 2); }

void Printer::prnEndStransaction() {
  // Flushed before the release, so this transaction's bytes are out before the next one can begin.
  d_->flushOrNote();
  d_->transactionLock.release();
}

int Printer::getPrinterStatus(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!d_->packetmode) {
    Impl::fail(error, kErrorUnsupported, "Status not supported in non-protocol mode");
    return -1;
  }
  if (d_->zpl) {
    Impl::fail(error, kErrorUnsupported, "ZPL data channel supported only");
    return -1;
  }
  // A failed flush does not fail the status query; it is noted for the next `flushCache`.
  d_->flushOrNote();
  if (!d_->statusPoll(error)) return -1;
  return d_->laststatus;
}

bool Printer::isPrinterConnected() {
  // Without protocol mode there is no reply to ask for, so the answer is true without a check.
  if (!d_->packetmode) return true;
  return d_->statusPoll(nullptr);
}

bool Printer::waitPrintJob(double timeoutSeconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Data that never reached the printer is a failed job, whatever the printer says next; a
  // generic ESC/POS printer cannot be asked, so for it this is the whole answer.
  if (!flushCache(error)) return false;
  if (d_->escpos) {
    // All a generic printer can tell is whether it is still there: one that is gone printed
    // nothing of what it was sent last.
    if (d_->conn.state() != 2) return Impl::fail(error, kErrorNoDevice, "Device not connected");
    return true;
  }
  const auto& clock = foundation::Clock::current();
  const auto deadline = clock.now() + Impl::seconds(timeoutSeconds);
  if (d_->packetmode) {
    // Each poll refreshes `laststatus`, and the job is done once its running bit clears. A timeout
    // of 0 or less skips the loop and reports the timeout at once.
    while (clock.now() < deadline) {
      if (!d_->statusPoll(error)) return false;
      if (!(d_->laststatus & printer::kStatusJobRunning)) return true;
      Impl::pause(kPollPause);
    }
    return Impl::fail(error, kErrorTimeout, "Timeout waiting for the printer to complete the job");
  }
  static const uint8_t query[] = {0x1B, 0x60};
  if (!prnWrite(query, printer::kChannelPrint, sizeof query, 10, error)) return false;
  uint8_t answer[2];
  // Any two bytes count as completion; their values are not looked at. The query may still sit in
  // the cache after `prnWrite`, and it is the flush inside `prnRead` that sends it.
  if (prnRead(answer, printer::kChannelPrint, 2, timeoutSeconds, kNoStopByte, nullptr) == 2) return true;
  return Impl::fail(error, kErrorTimeout, "Timeout waiting for the printer to complete the job");
}

// Returns 0 both when not connected and when unsupported, but sets `error` for the second alone.
// The answers for features 0 and 8 come from a probe of the printer that is remembered until the
// next link set-up.
int Printer::getSupportedFeature(int feature, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (d_->conn.state() != 2) return 0;
  const int cls = d_->printer;
  auto unsupported = [&] {
    foundation::fail(error, KXUNISDKGlobals::makeError(0, "Feature not supported on the connected device(s)"));
    return 0;
  };
  switch (feature) {
    case 0: {
      if (!printer::mayHaveEncryptedHead(cls)) return unsupported();
      if (!d_->emsrDetected) {
        closeChannel(printer::kChannelEncryptedHead);
        openChannel(printer::kChannelEncryptedHead, nullptr);
        int version = 0;
        const int slot = d_->index == 1 ? 1 : 0;
        // The library's request comes back through `emsrTransport`, which finds this printer by
        // its token and sends it as a command. An answer of 0 proves the head is there.
        if (emsrGetFirmwareVersion(&gEmsrTokens[slot], &version) == 0) {
          emsrEnable(&gEmsrTokens[slot], 1);
          d_->emsrPresent = true;
        }
        d_->emsrDetected = true;
      }
      return d_->emsrPresent ? 4 : 1;
    }
    case 1:
      return printer::hasBarcodeEngine(cls) ? 1 : unsupported();
    case 7:
      return d_->zpl ? 2 : 1;
    case 8: {
      if (!printer::mayHaveSmartCard(cls)) return unsupported();
      if (!d_->scDetected) {
        closeChannel(printer::kChannelSmartCard);
        // Whether the channel opens is the whole test, so it is closed again right after.
        d_->scPresent = openChannel(printer::kChannelSmartCard, nullptr);
        closeChannel(printer::kChannelSmartCard);
        d_->scDetected = true;
      }
      return d_->scPresent ? 1 : unsupported();
    }
    default:
      return unsupported();
  }
}

}  // namespace kestra
