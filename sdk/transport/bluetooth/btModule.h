#pragma once
// btModule: the common base of the drivers of classic Bluetooth modules inside an accessory
// (the AT-command module `btBT301`, the sleeve's own module `btUniversal`, the serial
// adapter's radio). It is the module's byte stream (BTStream) and owns what every module
// shares: powering the module for each operation and switching it off once it has been idle
// for 5.5 s (never while a device is connected, a discovery runs or it listens), the lists
// of found and connected devices, blocking writes and line reads with time-outs, background
// discovery with delegate callbacks, disconnects, address formatting and the contract with
// the owning driver (`controlDelegate`, a BTModuleHost). Module-specific work is done by the
// hooks a subclass overrides; a hook that is not overridden fails harmlessly.
//
// The conversation with the module (BTConversation) is the module's one state: every public
// call that reaches the module begins a turn of it, every hook that reaches the module takes
// that turn, and every line read passes it (`takeLine`).
//
// Ownership: the owning driver makes one object per module kind (`create`) and keeps it; the
// object holds its owner weakly. A public call that may call its host (or its stream's
// delegate) holds the module for its whole length: the host may let go of it inside the call.
// Only the library's own module types derive from it (its constructors are theirs; the module
// tests make their scripted types inside `btModuleTestTypes`): no caller implements a module
// driver, so its hooks are the library's own code, called directly (a caller's module stands
// behind `BTModule`, and the door).
//
// Threads: public operations block the caller's thread; the idle timer runs on the main
// queue and the switch-off it decides runs on a global-queue worker (it sends accessory
// commands, which must not hold the main queue); background discovery and disconnect work
// run on global-queue workers (or on the work queue the subclass was made with: a test or a
// fuzz target that runs that work itself); `bluetoothDeviceDiscovered`,
// `bluetoothDiscoverComplete` and `bluetoothDeviceDisconnected` are delivered on the main
// queue. The device lists are guarded by a lock and handed out as copies. Every wait follows
// the current `Clock`.
//
// Bad input: module bytes are only held and parsed as text lines; a line longer than
// `kLineMax` is cut there; addresses are reduced to their hexadecimal digits. No log line holds
// a device's data: a line read is logged whole only when the conversation vouches that it is
// the module's own words, else by its length; a caller's bytes written, by their length.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "sdk/transport/bluetooth/BTConversation.h"
#include "sdk/transport/bluetooth/BTModuleTypes.h"
#include "sdk/transport/GlobalQueue.h"
#include "sdk/transport/bluetooth/BTStream.h"

namespace foundation {
class Timer;
}

namespace kestra {

// The address upper-cased with everything but 0-9 and A-F dropped, at most 16 digits;
// nothing for nothing.
std::optional<std::string> btFormatAddress(const std::optional<std::string>& address);

// One text line taken from the front of `held`: leading CR and LF bytes skipped, the bytes up
// to the next CR or LF, the terminator removed together with one more CR or LF right after
// it. Nothing (and `held` unchanged) when no whole line is held. A line longer than
// `maxLine` is returned cut to it (the rest of it is dropped).
std::optional<std::string> btTakeLine(foundation::Bytes& held, size_t maxLine);

class btModule : public BTStream, public BTModule {
 public:
  static constexpr foundation::Duration kIdleOff = std::chrono::milliseconds(5500);
  static constexpr foundation::Duration kIdleTick = std::chrono::seconds(1);
  static constexpr foundation::Duration kWriteTimeout = std::chrono::seconds(7);
  static constexpr foundation::Duration kWritePause = std::chrono::milliseconds(100);
  static constexpr foundation::Duration kOffPause = std::chrono::milliseconds(200);
  static constexpr size_t kLineMax = 512;
  // Runs a block off the caller's thread; `GlobalQueue::async` unless the module was made
  // with another. A queue may run a block at once on the calling thread, but not one handed
  // off from the main queue's work: the idle tick hands off its switch-off holding the
  // module's locks.
  // Called behind the door (KXCallerDoor.h), as the blocks it runs are.
  using WorkQueue = KXBlock<void(GlobalQueue::Block)>;
  using Turn = BTConversation::Turn;

  // A module type calls `stop()` in its own destructor: the stream's flush thread calls its
  // hooks and must end before they stop being its own.
  ~btModule() override;

  // ---- Owner -----------------------------------------------------------------------------
  void setControlDelegate(std::weak_ptr<BTModuleHost> host) override;
  std::shared_ptr<BTModuleHost> controlDelegate() const;
  // Tells the host, behind the door (KXCallerDoor.h).
  void tellHost(std::string_view name, const std::function<void(BTModuleHost&)>& call) const {
    const auto held = foundation::CallerHold::of(this);
    host_.notify(name, call);
  }

  // ---- Power -------------------------------------------------------------------------------
  bool btSetEnabled(bool on, foundation::Error* error = nullptr);
  bool enabled() override { return enabled_.load(); }
  void setEnabled(bool on) override { enabled_ = on; }
  // Holds the module on until `btClose`; holds are counted, so nested opens keep it on until
  // the last close.
  bool btOpen(foundation::Error* error = nullptr);
  void btClose();
  bool listenActive() const { return conversation_.listening(); }
  bool inCommand() const { return inCommand_.load(); }
  // Whether the idle timer runs.
  bool idleTimerRunning() const;
  // Where the conversation with the module stands (read only; its transitions are the
  // driver's).
  const BTConversation& conversation() const { return conversation_; }

  // ---- Operations -------------------------------------------------------------------------
  virtual std::optional<std::string> btGetLocalAddress(foundation::Error* error = nullptr);
  std::optional<std::vector<std::string>> btCommand(const std::string& command, foundation::Error* error = nullptr);
  bool btDiscoverDevices(int maxDevices, double maxTime, unsigned cod, foundation::Error* error = nullptr) override;
  bool btDiscoverDevicesInBackground(int maxDevices, double maxTime, unsigned cod, int filter,
                                     KXDelegateSet<BTModuleEvents> delegates,
                                     foundation::Error* error = nullptr) override;
  bool btConnect(const std::string& address, const std::string& pin, foundation::Error* error = nullptr) override;
  bool btListenForDevices(bool listen, bool discoverable, const std::string& localName, unsigned cod,
                          foundation::Error* error = nullptr);
  // `address` empty: every device. Its work (the lists, the stream cleared and closed) ends on
  // a worker; no other call takes the module before it is over.
  bool btDisconnect(const std::string& address, foundation::Error* error = nullptr) override;
  // A link loss the owner saw; `address` empty: every device.
  void btDeviceDisconnected(const std::string& address);
  bool btWrite(const uint8_t* data, int length, foundation::Error* error) override;
  bool btWrite(const std::string& text, foundation::Error* error) override;
  int btRead(uint8_t* buffer, int length, double timeoutSeconds, foundation::Error* error = nullptr) override;
  std::optional<foundation::Bytes> btReadData(int length, double timeoutSeconds,
                                              foundation::Error* error = nullptr) override;
  std::optional<std::string> btReadLine(double timeoutSeconds, foundation::Error* error = nullptr) override;
  // The first six bytes packed from the address's hexadecimal digits (missing digits are 0).
  static foundation::Bytes _btAddressToData(const std::string& address);

  // ---- Lists (copies) -----------------------------------------------------------------------
  std::optional<std::vector<std::string>> btDeviceAddresses() override;
  std::vector<std::string> btDeviceNames() override;
  std::vector<std::string> btConnectedDevices() override;
  void setWriteCachingEnabled(bool on) override { BTStream::setWriteCachingEnabled(on); }
  bool setDataNotificationMaxTime(double maxTime, int maxLength, const foundation::Bytes& sequence,
                                  foundation::Error* error) override {
    return BTStream::setDataNotificationMaxTime(maxTime, maxLength, sequence, error);
  }
  // A found device (subclasses and owners that learn of devices from events).
  void addFoundDevice(const std::string& address, const std::optional<std::string>& name);
  void addConnectedDevice(const std::string& address);
  // Empties the found-device lists (a new discovery).
  void clearFoundDevices();

  // ---- Hooks --------------------------------------------------------------------------------
  // Module bytes from the owner: kept in the stream and announced.
  void btAppendData(const uint8_t* data, size_t length) override;
  virtual bool _btConfirmPassKey(bool accept, foundation::Error* error = nullptr);
  virtual std::optional<std::string> btGetLocalName(foundation::Error* error = nullptr);

 private:
  friend class btBT301;
  friend class btUniversal;
  friend struct btModuleTestTypes;
  friend class BTConversation;
  btModule();
  // `work` empty: the global queue.
  explicit btModule(WorkQueue work);

 protected:
  // The hooks that reach the module take the turn their public call began.
  virtual bool _btDiscoverDevices(Turn& turn, int maxDevices, double maxTime, unsigned cod, foundation::Error* error);
  // `*length` in: bytes offered; out: bytes taken.
  virtual bool _btWrite(Turn& turn, const uint8_t* data, int* length, foundation::Error* error);
  virtual bool _btSetEnabled(Turn& turn, bool on, foundation::Error* error);
  // True when no received byte was lost since the last look; else false with -10 naming
  // how many (the bytes held now are the newest and stay for the next read).
  bool reportLoss(foundation::Error* error);
  // The floor a caller's read holds while no link is up (none over a link).
  std::optional<Turn> readersFloor();
  // The wait of a read of `length` bytes (see btRead); false when bytes were lost.
  bool awaitRead(int length, double timeoutSeconds, foundation::Error* error);
  virtual bool _btConnect(Turn& turn, const std::string& address, const std::string& pin, foundation::Error* error);
  // A turn with the floor when a link was up (ending it may take the module's own words).
  virtual void _btDisconnect(Turn& turn, const std::string& address);
  virtual bool _btListenForDevices(Turn& turn, bool listen, bool discoverable, const std::string& localName,
                                   unsigned cod, foundation::Error* error);
  virtual void _btDeviceDisconnected(const std::string& address);
  // A disconnect's work is done (the lists updated, the stream cleared and closed); on the
  // disconnect's worker.
  virtual void _btDisconnectFinished();
  virtual std::optional<std::string> _btGetLocalAddress(Turn& turn, foundation::Error* error);
  virtual std::optional<std::vector<std::string>> _btCommand(Turn& turn, const std::string& command,
                                                             foundation::Error* error);
  // Brings a module out of step back in step, with the floor (the conversation calls it);
  // true when the module answered, else false with the error. A module kind that owes no
  // lines is in step at once.
  virtual bool _btBringInStep(Turn&, foundation::Error*) {
    conversation_.backInStep();
    return true;
  }
  // Before bytes go out or a caller reads while no link is up: a module kind that answers in
  // lines tells the conversation of a late connect answer among the lines held unread.
  virtual void _btLookAhead() {}
  // Whether the module's commands travel the link's own path (a module in data mode passes
  // them to the device): then none goes out while a link is up but the escape that ends it.
  virtual bool _btCommandsShareTheLink() const { return false; }

  // Bytes to the module within `turn` (after the conversation's look before writing), as
  // `btWrite` writes them; a text is logged first.
  bool writeBytes(Turn& turn, const uint8_t* data, int length, foundation::Error* error);
  bool writeText(Turn& turn, const std::string& text, foundation::Error* error);
  // A text line of the module's within `turn`, as `btReadLine` takes it: every line read, by
  // the driver or a caller, is taken here and passes the conversation.
  std::optional<std::string> takeLine(Turn& turn, double timeoutSeconds, foundation::Error* error);
  // A whole line already held, without waiting; nothing when none is.
  std::optional<std::string> takeHeldLine(Turn& turn);

  // The power window around an operation: `acquire` counts a hold and switches the module
  // on; `endHold` ends one, and with the last one releases the module (starts its idle time)
  // unless `releaseLast` is false (a link or listening keeps it on by itself). `release`
  // starts the idle time whatever the holds (the idle switch-off waits for them to end).
  bool acquire(foundation::Error* error);
  void endHold(bool releaseLast = true);
  void release();
  void removeFoundDevice(size_t index);
  std::string currentLocalName() const;
  unsigned currentCOD() const { return currentCOD_.load(); }
  bool listenDiscoverable() const { return listenDiscoverable_.load(); }
  bool anyConnected() const;
  // An error of this module, logged.
  static bool moduleError(foundation::Error* error, int code, const char* text);
  // The host's answer of a call with an error place: no host, "not supported here"; a host
  // that threw, the general error.
  static bool hostAnswer(const KXCallAnswer<bool>& answer, foundation::Error* error);
  // Runs `block` on the module's work queue.
  void runElsewhere(GlobalQueue::Block block) const { (void)work_.call({"btModule", "work queue"}, std::move(block)); }
  // Waits until no disconnect is being carried out.
  void waitDisconnectDone() { conversation_.waitDisconnectFinished(); }
  // The module, weakly, for work it hands on (shared as its stream is).
  std::weak_ptr<btModule> weakModule() {
    return std::static_pointer_cast<btModule>(weak_from_this().lock());
  }

 protected:
  // The host, called behind the door.
  KXDelegateSlot<BTModuleHost> host_{"btModule"};
  BTConversation conversation_{*this};

 private:
  void startIdleTimer();
  void idleTick();
  // Whether the module may be switched off now (`timerMutex_` held).
  bool idleNow() const;
  void finishDisconnect(const std::optional<std::string>& address);
  void finishDisconnect(const std::vector<std::string>& gone);
  // The line at the front of the held bytes, passed through the conversation.
  std::optional<std::string> cutLine(Turn& turn, bool logged);

  const WorkQueue work_;
  mutable std::mutex listMutex_;
  std::optional<std::vector<std::string>> addresses_;
  std::vector<std::string> names_;
  std::vector<std::string> connected_;
  std::string currentLocalName_;
  std::atomic<unsigned> currentCOD_{0};
  std::atomic<bool> listenDiscoverable_{false};

  std::mutex btLock_;  // the idle decision and the power switch
  mutable std::mutex timerMutex_;
  std::shared_ptr<foundation::Timer> freeTimer_;
  bool timerPending_ = false;
  std::optional<foundation::MonoTime> freeDate_;
  int holds_ = 0;  // opens and operations under way (guarded by `timerMutex_`)
  std::atomic<bool> enabled_{false};
  std::atomic<bool> inCommand_{false};
  std::atomic<bool> switchingOff_{false};
};

}  // namespace kestra
