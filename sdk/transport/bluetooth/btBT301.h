#pragma once
// btBT301: the driver of the BT301, a classic Bluetooth (serial port profile) module inside an
// accessory (the older sleeve module, or the pinpad's). The owner carries the module's bytes:
// power through `_bt301SetEnabled`, writes through `_bt301Write`, and the module's output is
// handed back with `btAppendData`.
//
// The module speaks AT commands ending in CR LF and answers in lines; link events are lines
// beginning with "+". Once a serial link is up it is in data mode: bytes pass through until
// the escape "+++" returns it to command mode. While a link is up the received bytes are
// watched for "+LINK_LOST=" and "+DISCONNECTED=" (matched across deliveries; the link is
// ended on the host side once the byte after a whole text arrives, even when the text was
// payload; with listening on, the module is then put back into listening). While listening
// in command mode, "+CONNECTING=<address>" (the address up to the line's end) starts one
// incoming-connection handler on a global-queue worker: it answers "+PINCODE" and "+ACCEPT?"
// with the owner's answers and ends in data mode on "+CONNECTED"; a refusal, a missing PIN,
// a failure line or ten seconds of silence end it, and listening is started again. (The
// handler and the base's background work run on the work queue given to `create`.)
//
// Threads: operations block the caller; every wait (line reads, pauses, the state poll, the
// pass key answer) follows the current `Clock` and is bounded. `bluetoothDeviceConnected` for
// an incoming link and `bluetoothDevicePassKeySent` go to the owner on the main queue; the
// incoming handler asks its PIN and accept questions on its own worker.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/transport/bluetooth/btModule.h"

namespace kestra {

class btBT301 : public btModule {
 public:
  // The stream's thread, which writes through this module's hooks, ends before they go.
  ~btBT301() override { stop(); }
  static constexpr foundation::Duration kSyncLimit = std::chrono::seconds(10);
  static constexpr foundation::Duration kSyncPoll = std::chrono::milliseconds(500);
  static constexpr foundation::Duration kPassKeyWait = std::chrono::seconds(30);
  static constexpr foundation::Duration kEscapeGuard = std::chrono::milliseconds(1200);
  static constexpr foundation::Duration kNamePause = std::chrono::seconds(1);

  // `work` runs the incoming-link handler and the base's background work (empty: the global
  // queue; tests and the fuzz target pass their own to run that work where they choose).
  static std::shared_ptr<btBT301> create(WorkQueue work = {}) {
    return std::shared_ptr<btBT301>(new btBT301(std::move(work)));
  }

  bool inDataMode() const { return inDataMode_.load(); }
  std::optional<std::string> connectingAddress() const;

  // A line from the module. Link-loss lines ("+LINK_LOST=", "+DISCONNECTED=") leave data mode
  // and end every link; with `consumeEvents` they are skipped, else returned.
  std::optional<std::string> bt301ReadLine(double timeoutSeconds, bool consumeEvents, foundation::Error* error);
  std::optional<std::string> bt301ReadLine(double timeoutSeconds, foundation::Error* error) {
    const auto held = foundation::CallerHold::of(this);
    return bt301ReadLine(timeoutSeconds, true, error);
  }
  // One command, one reply line; nothing for no line or a failure word in it.
  std::optional<std::string> _sendCommand(const std::string& command, foundation::Error* error);
  // Waits until the module reports an idle state (at most `kSyncLimit`).
  bool _sync(foundation::Error* error);
  // The remote device's name (the module must be on).
  std::optional<std::string> _btGetDeviceName(const std::string& address, foundation::Error* error);
  bool _btConfirmPassKey(bool accept, foundation::Error* error = nullptr) override;
  void btAppendData(const uint8_t* data, size_t length) override;

 protected:
  explicit btBT301(WorkQueue work) : btModule(std::move(work)) {}
  bool _btSetEnabled(bool on, foundation::Error* error) override;
  bool _btWrite(const uint8_t* data, int* length, foundation::Error* error) override;
  std::optional<std::string> _btGetLocalAddress(foundation::Error* error) override;
  std::optional<std::vector<std::string>> _btCommand(const std::string& command, foundation::Error* error) override;
  bool _btDiscoverDevices(int maxDevices, double maxTime, unsigned cod, foundation::Error* error) override;
  bool _btConnect(const std::string& address, const std::string& pin, foundation::Error* error) override;
  bool _btListenForDevices(bool listen, bool discoverable, const std::string& localName, unsigned cod,
                           foundation::Error* error) override;
  void _btDisconnect(const std::string& address) override;
  void _btDeviceDisconnected(const std::string& address) override;
  void _btDisconnectFinished() override;

 private:
  bool confirmPassKey(const std::string& address, const std::string& eventLine);
  void linkDown();
  // A link is up: data mode, the device listed, the link-loss watch started afresh.
  void linkUp(const std::string& address);
  void handleIncoming();
  bool listen(bool discoverable, const std::string& localName, unsigned cod, foundation::Error* error);
  // The bytes of a delivery that are the device's: all of them, but a connect's own answers
  // that come after the connect gave up waiting for them (below), which go no further.
  std::string withoutLateConnectAnswer(const uint8_t* data, size_t length);
  // The connect under way gave up: `ack`, its "ACK" may still come; its verdict may in any case.
  void connectAnswersLate(bool ack);

  std::atomic<bool> inDataMode_{false};
  mutable std::mutex stateMutex_;  // connectingAddress_, the matchers, the pass key answer
  std::condition_variable passKeyAnswered_;
  std::optional<std::string> connectingAddress_;
  int passKeyResponse_ = -1;
  size_t lostPos_ = 0;
  size_t disconnectedPos_ = 0;
  std::atomic<bool> incomingRunning_{false};
  std::atomic<bool> relistenPending_{false};  // listen again once a disconnect is done
  // A connect that gave up before the module answered it (it ran out of time at any of its
  // waits once "AT+CONMASTER" was sent): the module's answers may still come, its "ACK" when
  // the connect gave up waiting for that, and its verdict ("+CONNECT_FAILED") in any case.
  // They are the module's own lines, not the remote device's data, so they are kept out of
  // what `btRead` and `btReadLine` answer, each once, wherever it falls in a delivery. Only
  // whole lines of the module's, while no link is up, are looked at; a line that may still
  // become one of them is held back until its line ends (or kLateLineMax bytes came without
  // one), every other line goes on as it came. The "ACK" is no longer looked for once another
  // answer of the module's came (it answers in order), nor either once a link is up or the
  // next connect begins.
  std::mutex lateMutex_;
  bool lateAck_ = false;
  bool lateVerdict_ = false;
  std::string lateLine_;
  static constexpr size_t kLateLineMax = 64;
};

}  // namespace kestra
