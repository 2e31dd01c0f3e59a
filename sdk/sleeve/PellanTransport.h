#pragma once
// The sleeve's command path: one command at a time, framed, written to the link, and
// answered by the reply that the byte-stream side stores here.
//
// `sendCommand` runs on the caller's thread and blocks it: at most `kCommandLockTimeout`
// for the command lock, then `responseTimeout()` for the reply. Replies are stored by
// `storeReply` on the thread that delivers the link's bytes, which never takes the command
// lock: the common run-loop thread, or - while a command waits on a link that lends its
// reading (`PellanLink::lendReading`) - the waiting thread itself, which then reads the
// link until its reply is in, so that each reply costs one wake-up instead of two (not
// under a manual clock: there replies always come through the run-loop thread).
// `abortWait` (called when the link goes away) ends a waiting command at once with "Command
// response lost". Every wait runs on `foundation::Clock`, so tests drive the time-outs with
// a manual clock.
//
// The object is owned by the sleeve driver and lives as long as it does; every method may be
// called from any thread.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "sdk/foundation/KXCallerDoor.h"
#include "sdk/foundation/KXConnectionGuard.h"

namespace kestra {

// The byte-stream seam under the command path: an accessory session, a stream pair or a
// test double. The command path calls it only behind the door (KXCallerDoor.h): a write that
// throws fails its command ("Unknown error occured"), a link that throws from `isOpen` is
// closed, and one that throws while it lends its reading has its reading handed back and the
// command waits for its reply as on any other link; the next command asks the link again.
class PellanLink : public virtual KXDelegate {
 public:
  ~PellanLink() override = default;
  // Writes all of `data` to `channel`; false when the link refused or timed out.
  virtual bool write(int channel, const uint8_t* data, size_t length) = 0;
  virtual bool isOpen() const = 0;

  // A link may let the thread that waits for a reply read `channel` itself meanwhile, so
  // that the reply reaches it with no hand-over from the thread that reads the link
  // otherwise (see `PellanTransport::sendCommand`). `lendReading` moves the reading to the
  // caller (false: not offered, the reply arrives through `storeReply` as ever);
  // `readLent` reads what came, waiting at most `maxWait` for bytes or `wakeLent` (any
  // thread); `endLending` hands the reading back. Everything read goes through the same
  // demultiplexer, one reader at a time, in order.
  virtual bool lendReading(int channel) {
    (void)channel;
    return false;
  }
  virtual void readLent(foundation::Duration maxWait) { (void)maxWait; }
  virtual void wakeLent() {}
  virtual void endLending() {}
};

class PellanTransport {
 public:
  static constexpr foundation::Duration kCommandLockTimeout = std::chrono::seconds(30);
  static constexpr foundation::Duration kDefaultResponseTimeout = std::chrono::seconds(7);
  // Writes on the one-channel updater link go out in pieces this big, with a pause after
  // every piece but the last.
  static constexpr size_t kUpdaterChunk = 127;
  static constexpr foundation::Duration kUpdaterChunkPause = std::chrono::milliseconds(50);

  PellanTransport();

  // Sends `command` with `data` (may be null) on `channel` and returns the reply's result
  // bytes (the data after the two status bytes), or nothing with `error` filled.
  std::optional<foundation::Bytes> sendCommand(int channel, int command, const uint8_t* data,
                                               size_t length, bool forced,
                                               foundation::Error* error);
  std::optional<foundation::Bytes> sendCommand(int channel, int command,
                                               const foundation::Bytes& data,
                                               foundation::Error* error) {
    return sendCommand(channel, command, data.empty() ? nullptr : data.data(), data.size(),
                       false, error);
  }

  // Waits until a reply of at least `count` bytes is held or `timeout` passes (or the wait is
  // aborted); returns the smaller of the held length and `count`, or 0 when the link is not
  // usable any more.
  int commWaitData(int count, foundation::Duration timeout);

  // Byte-stream side: a complete reply frame (header included). Frames longer than the
  // command buffer are cut to their header, so the waiting command fails its length check.
  // Only the reply that echoes the message id of the command waiting now is kept; any other
  // (a reply that came after its command timed out, a repeat, one with no command waiting)
  // is dropped with a log line.
  void storeReply(const uint8_t* frame, size_t length);
  // Forgets a held reply (each command and each identification attempt start clean).
  void resetReply();
  // Ends a waiting command now (the link went away).
  void abortWait();

  // Keeps the reading of `channel` with the command path from one command to the next, for
  // a series of commands sent back to back (the pages of a firmware transfer): the link's
  // reading moves once for the series instead of once per command. Bytes that come between
  // two commands are read by the next command's wait, through the same demultiplexer and in
  // order, so a series must not pause between its commands; `releaseReading` hands the
  // reading back (and does nothing when none is held). Both wait for the command lock.
  // False when the link does not lend its reading, or under a manual clock (each command
  // then waits as usual).
  bool holdReading(int channel);
  void releaseReading();

  // The link commands are written to; null while none is attached.
  void setLink(std::shared_ptr<PellanLink> link);
  // The link, for its owner's getter (the command path never calls it through this).
  std::shared_ptr<PellanLink> link() const { return link_.forCaller(); }
  bool hasLink() const { return link_.present(); }
  // Writes `data` to `channel` of the link as it is (no frame); false with no link, when the
  // link refused, or when it threw.
  bool writeRaw(int channel, const uint8_t* data, size_t length);

  // The link state the command path checks. Commands go out while the sleeve is connected,
  // or while it is being identified (`inConnection`) before it counts as connected.
  enum class ConnState : int { Disconnected = 0, Connecting = 1, Connected = 2 };
  ConnState connState() const { return ConnState(conn_.state()); }
  // The state itself: it changes only through the guard's rule (a raise refused once the
  // caller disconnected since the connection began).
  KXConnectionGuard& conn() { return conn_; }
  bool inConnection() const { return inConnection_.load(); }
  void setInConnection(bool on) { inConnection_ = on; }
  // While a firmware update runs only forced commands go out.
  bool firmwareUpdate() const { return firmwareUpdate_.load(); }
  void setFirmwareUpdate(bool on) { firmwareUpdate_ = on; }
  // The link's channels (1 or 2; channel-1 commands travel folded on a one-channel link), and
  // whether it is the boot loader's updater link, whose writes go out in pieces.
  int nChannels() const { return nChannels_.load(); }
  bool updaterLink() const { return updaterLink_.load(); }
  void setLinkShape(int channels, bool updater) {
    nChannels_ = channels;
    updaterLink_ = updater;
  }

  foundation::Duration responseTimeout() const;
  void setResponseTimeout(foundation::Duration timeout);
  // Monotonic time of the last command sent or event parsed; empty before the first.
  std::optional<foundation::MonoTime> lastCommandTime() const;
  void touchLastCommandTime();

 private:
  // A command as it goes out: the channel and code it travels with (channel-1 commands fold
  // onto channel 0 of a one-channel link), its message id and its whole frame.
  struct Outgoing {
    int channel = 0;
    uint8_t code = 0;
    uint8_t id = 0;
    foundation::Bytes frame;
  };
  bool commandsAllowed() const { return inConnection() || connState() == ConnState::Connected; }
  // The checks before anything is sent: link state, a running firmware update, the data.
  bool mayCommand(const uint8_t* data, size_t length, bool forced, foundation::Error* error) const;
  Outgoing frameCommand(int channel, int command, const uint8_t* data, size_t length);
  // Writes the frame (in pieces with pauses on the updater link): kAnswered when it went,
  // kAbsent when it did not (no link, refused, timed out), kThrew when the link threw.
  foundation::CallOutcome writeFrame(const Outgoing& out);
  // The reply frame to `out` (header and declared data), or nothing with `error` filled when
  // none came, or it is cut short or answers another command.
  std::optional<foundation::Bytes> awaitReply(const Outgoing& out, uint64_t generation,
                                              foundation::Error* error);
  // The result bytes of a reply, or the error its status stands for.
  static std::optional<foundation::Bytes> replyResult(const foundation::Bytes& reply, const Outgoing& out,
                                                      foundation::Error* error);
  bool acquireCommandLock();
  void releaseCommandLock();
  // Forgets a held reply, awaits the one with message id `id`, and returns the abort count
  // as it stands, so that a wait begun later still ends when the link goes away in between.
  uint64_t startReply(uint8_t id);
  // No reply is awaited any more (the command ended, answered or not).
  void endReply();
  // `channel` >= 0: the channel whose reading the link may lend to this wait.
  int waitReply(int count, foundation::Duration timeout, uint64_t generation, int channel = -1);
  // Reads the lent link on this thread until `answered` (under `waitMutex_`), `deadline`, or
  // the transport gone (`here`: its link let go of it from inside `readLent`). A link that
  // throws from `readLent` ends the reading (the wait goes on without it).
  void readUntilAnswered(const KXDelegateSlot<PellanLink>& link, const std::function<bool()>& answered,
                         foundation::MonoTime deadline, const KXLife::Watch& here);

  KXConnectionGuard conn_;
  std::atomic<bool> inConnection_{false};
  std::atomic<bool> firmwareUpdate_{false};
  std::atomic<int> nChannels_{1};
  std::atomic<bool> updaterLink_{false};

  std::mutex lockMutex_;
  std::condition_variable lockCv_;
  bool commandBusy_ = false;

  mutable std::mutex waitMutex_;
  std::condition_variable waitCv_;
  foundation::Bytes cmdBuffer_;
  size_t cmdLen_ = 0;
  uint64_t abortGeneration_ = 0;
  std::optional<uint8_t> awaitedId_;  // the message id of the command waiting for its reply
  // The link whose reading the waiting command holds, and its thread: a reply stored or an
  // abort from any other thread wakes it.
  KXDelegateSlot<PellanLink> reader_{"PellanTransport"};
  bool reading_ = false;
  std::thread::id readerThread_;
  // The link whose reading a series holds (`holdReading`), and its channel; set and cleared
  // under the command lock too.
  // (`heldLease_` keeps it alive; it tells which link it is.)
  KXDelegateSlot<PellanLink> heldLink_{"PellanTransport"};
  std::shared_ptr<const void> heldLease_;
  int heldChannel_ = -1;

  mutable std::mutex stateMutex_;
  // The link commands are written to (the caller's, in tests), called only behind the door.
  KXDelegateSlot<PellanLink> link_{"PellanTransport"};
  foundation::Duration responseTimeout_ = kDefaultResponseTimeout;
  std::optional<foundation::MonoTime> lastCommandTime_;
  uint8_t messageId_ = 0;
};

// The SDK's error for a failed sleeve command (domain "com.sabrel.errors").
foundation::Error pellanError(int code, std::string text);
// Fills `error` (when given) and returns false, so that commands can `return pellanFail(...)`.
bool pellanFail(foundation::Error* error, int code, std::string text);
// printf-style text for error messages.
std::string pellanFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Pauses the calling thread for `d` of the current clock's time (a manual clock must be
// advanced for the pause to end).
void pellanPause(foundation::Duration d);

}  // namespace kestra
