#pragma once
// The byte pipe to one accessory: one session per claimed protocol string (a channel, at
// most eight), each with a fixed 4,112-byte receive buffer. The accessory manager makes it
// (EAManager.h) and hands it to the driver that claimed the accessory, which then owns the
// conversation.
//
// Receiving (common run-loop thread, or a thread a channel is lent to, see `lendChannel`;
// one at a time): the stream reads into the channel's buffer after the bytes it already
// holds and offers everything held to the driver's `accessoryData`; the driver returns how
// many leading bytes it consumed (whole messages), the rest stays at the front and is
// offered again together with the next bytes, or when the driver asks for them with
// `offerHeld` (after it made room of its own). A driver that consumes nothing while the
// buffer is full stalls that channel until it consumes. Bytes read before the stream has
// its driver are held and offered once it is set.
//
// Writing (`write`, any thread; on the run-loop thread a full link holds up every stream
// until it drains or times out): synchronous; writes on all channels are serialised. It
// fails when the accessory is gone, the channel is not open or out of range, or when
// `kWriteNoProgressTimeout` (3 s of the `Clock`) passes without a byte accepted. Writing
// 0 bytes succeeds without touching the link.
//
// Detach: when the accessory goes away (or a channel reports end of stream) the stream
// tells its manager, then disconnects on the global queue. `disconnect` tells the driver
// (`accessoryDisconnected`, on the main queue, once) before it closes the sessions, and
// holds no lock while it waits for that callback. It may be called more than once.
//
// Log: connect failures, write failures, end and error events, the detach and each step of
// the clean-up are written to the SDK's log hook. The bytes themselves are not: they carry
// card data, so "ER"/"EW" lines give only the channel and the length.
//
// Lifetime: the stream is shared (`std::shared_ptr`): the manager's list and the driver
// hold it. Its driver (`delegate`) and manager are held weakly.

#include <array>
#include <atomic>
#include <stop_token>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/accessory/Accessory.h"
#include "platform/accessory/Session.h"
#include "platform/accessory/Stream.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Clock.h"
#include "sdk/foundation/KXCallerDoor.h"

namespace kestra {

class AccessoryManagerDelegate;
class KXUNISDKCommRunLoop;
class EAStream;

// Whoever made the stream and keeps it in a list: told when the stream detaches.
class EAStreamManagerDelegate : public virtual KXDelegate {
 public:
  virtual ~EAStreamManagerDelegate() = default;
  virtual void accessoryDisconnected(const std::shared_ptr<EAStream>& stream) = 0;
};

class EAStream : public accessory::StreamDelegate,
                 public accessory::AccessoryDelegate,
                 public std::enable_shared_from_this<EAStream> {
 public:
  static constexpr int kMaxChannels = 8;
  static constexpr int kReceiveBufferSize = 4112;
  static constexpr int kConnectAttempts = 2;
  static constexpr foundation::Duration kOpenTimeout = std::chrono::seconds(1);
  static constexpr foundation::Duration kRetryPause = std::chrono::milliseconds(500);
  static constexpr foundation::Duration kWriteNoProgressTimeout = std::chrono::seconds(3);
  // Pause (of the `Clock`) after every write pass that did not finish the data; it ends
  // early once the link has room again or the accessory has gone.
  static constexpr std::chrono::milliseconds kWritePassPause{10};
  static constexpr std::chrono::milliseconds kReadThreadPause{300};
  // The longest `disconnect` waits for the driver's callback on the main queue.
  static constexpr foundation::Duration kDisconnectNoticeTimeout = std::chrono::seconds(5);

  // Opens a session per channel (at most the first eight) on `commRunLoop` (the shared
  // thread by default) and waits until all are open, in up to two attempts. Returns
  // nullptr when that fails; the stream then holds nothing and is not registered with the
  // run-loop thread. Blocks for up to about 2 x (channels x 1 s) + 2 x 0.5 s; never call it
  // on the run-loop thread or the main thread.
  static std::shared_ptr<EAStream> initWithAccessory(
      std::shared_ptr<accessory::Accessory> accessory, const std::vector<std::string>& channels,
      std::weak_ptr<EAStreamManagerDelegate> managerDelegate,
      KXUNISDKCommRunLoop* commRunLoop = nullptr);

  ~EAStream() override;

  // Writes all `length` bytes to `channel` (0..7). See the header comment.
  virtual bool write(int channel, const uint8_t* data, size_t length);
  bool write(int channel, const foundation::Bytes& data) {
    return write(channel, data.data(), data.size());
  }
  // Tells the driver, closes every session and unregisters from the run-loop thread.
  virtual void disconnect();
  // Channel 0 has a session whose two streams are open.
  virtual bool isOpen() const;
  // A diagnostic loop that nothing in the SDK starts: on the caller's thread, renamed "EA Read
  // Thread", logs "Write done: <0|1>, Read has bytes: <0|1>" for channel 0 (its output has
  // room, its input holds bytes) every 0.3 s until `stop` is requested.
  void readThread(std::stop_token stop) const;
  // Offers the bytes each channel holds to the driver again, then reads on as a delivery
  // does: for a driver that refused bytes (its own buffer was full) and has made room since,
  // so that a burst followed by silence is not held until unrelated bytes arrive. Any
  // thread, no lock of the caller needed: it is queued on the thread that delivers the
  // channel (the run-loop thread, or the thread a lent channel is read on) and keeps the
  // order of the bytes.
  void offerHeld();

  // Lending a channel's reading to a waiting thread: a thread that waits for an answer on
  // `channel` (a command's reply) reads the channel itself meanwhile, so that the answer
  // reaches it without a hand-over from the run-loop thread. `lendChannel` moves the
  // channel's input from the run-loop thread to a loop of the stream's own, which
  // `readLent` runs on the calling thread: the bytes go through the same receive path (the
  // channel's buffer, the driver's `accessoryData`), one thread at a time and in the order
  // they came. `wakeLent` (any thread) ends a `readLent` that waits; `endLending` moves the
  // input back and delivers what it reported meanwhile (its end, an error). One lending at a
  // time; false (nothing moved) when the channel has no open session or another lending is on.
  bool lendChannel(int channel);
  void readLent(foundation::Duration maxWait);
  void wakeLent();
  void endLending();

  // From creation until disconnect or detach.
  bool connected() const { return connected_.load(); }
  int channelCount() const;
  std::shared_ptr<accessory::Accessory> eaAccessory() const;

  // Identity, copied from the accessory when connecting (a hub port sets its own).
  std::string deviceName() const;
  std::string deviceModel() const;
  std::string firmwareRevision() const;
  std::string hardwareRevision() const;
  std::string serialNumber() const;
  void setDeviceName(const std::string& v);
  void setDeviceModel(const std::string& v);
  void setFirmwareRevision(const std::string& v);
  void setHardwareRevision(const std::string& v);
  void setSerialNumber(const std::string& v);

  // The driver; the bytes held by then (read before there was a driver) are offered to it at
  // once, on the thread that delivers each channel (see `offerHeld`).
  void setDelegate(std::weak_ptr<AccessoryManagerDelegate> driver);
  std::shared_ptr<AccessoryManagerDelegate> delegate() const;
  void setManagerDelegate(std::weak_ptr<EAStreamManagerDelegate> manager);
  std::shared_ptr<EAStreamManagerDelegate> managerDelegate() const;

  // The driver's callbacks, behind the door (KXCallerDoor.h), for the stream and its
  // manager: whether a driver is set; `accessoryConnected`; `accessoryData` (how many bytes
  // it consumed: none without a driver, all of them when it threw, so that bytes a driver
  // chokes on cannot hold the channel for good); `accessoryDisconnected`.
  bool hasDriver() const;
  void driverConnected();
  int driverData(int channel, const uint8_t* buffer, int length);
  void driverDisconnected();

  // Flags kept for the owning driver; the stream does not consult them.
  std::atomic<bool> disabled{false};
  std::atomic<bool> connectEnabled{false};
  std::atomic<bool> connectInProgress{false};

  // Platform callbacks.
  void handleEvent(accessory::Stream& stream, accessory::StreamEvent event) override;
  void accessoryDidDisconnect(const std::shared_ptr<accessory::Accessory>& accessory) override;

 protected:
  // Opens the sessions; see `initWithAccessory`.
  bool connectToAccessory(const std::vector<std::string>& channels);
  void setConnected(bool on) { connected_ = on; }
  // The detach steps: mark not connected, tell the manager, disconnect on the global queue.
  void detach();

 private:
  // A stream with no accessory: the SDK's own port streams alone derive from it (no caller
  // can), so the SDK calls its streams directly, with no door on every read and write.
  EAStream();
  friend class USBStream;
  friend class HidrawReader;

  struct Channel {
    std::shared_ptr<accessory::Session> session;
    std::array<uint8_t, kReceiveBufferSize> buffer{};
    int held = 0;
  };
  // Reads what the channel's input has and offers everything held; `heldFirst` offers the
  // held bytes before reading (a driver that made room asked for them).
  void receive(int channel, bool heldFirst = false);
  bool attemptOpen(const std::vector<std::string>& channels);
  // Closes and drops every session; `logEach` names each closed one in the log (a
  // disconnect's clean-up).
  void closeSessions(bool logEach = false);
  // Leaves the run-loop thread once no session is held any more.
  void unregisterWhenClosed();
  KXUNISDKCommRunLoop& commRunLoop() const;

  KXUNISDKCommRunLoop* commRunLoop_ = nullptr;
  // Whoever reads (the run-loop thread or a thread the channel is lent to) holds this while
  // a receive runs, so that the two never fill a channel's buffer at once.
  std::mutex receiveMutex_;
  // The loop a lent channel's input is scheduled on (made at the first lending) and the
  // lent session, under `stateMutex_`.
  std::unique_ptr<foundation::RunLoop> lentLoop_;
  std::shared_ptr<accessory::Session> lentSession_;
  bool lending_ = false;
  std::atomic<bool> registered_{false};
  std::array<Channel, kMaxChannels> channels_;
  std::atomic<int> channelCount_{0};
  std::mutex eaLock_;              // serialises writes and the closing of sessions
  mutable std::mutex stateMutex_;  // guards the fields below (not the delegates) and the session slots' pointers
  foundation::RunLoop* loop_ = nullptr;  // where the sessions are scheduled
  std::mutex openMutex_;
  std::condition_variable openCv_;  // signalled by open and error events
  std::shared_ptr<accessory::Accessory> accessory_;
  std::string deviceName_, deviceModel_, firmwareRevision_, hardwareRevision_, serialNumber_;
  KXDelegateSlot<AccessoryManagerDelegate> delegate_{"EAStream"};
  KXDelegateSlot<EAStreamManagerDelegate> managerDelegate_{"EAStream"};
  std::atomic<bool> connected_{false};
};

}  // namespace kestra
