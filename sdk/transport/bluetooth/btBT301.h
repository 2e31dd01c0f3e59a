#pragma once
// btBT301: the driver of the BT301, a classic Bluetooth (serial port profile) module inside an
// accessory (the older sleeve module, or the pinpad's). The owner carries the module's bytes:
// power through `_bt301SetEnabled`, writes through `_bt301Write`, and the module's output is
// handed back with `btAppendData`.
//
// The module speaks AT commands ending in CR LF and answers in lines; link events are lines
// beginning with "+". Once a serial link is up it is in data mode: bytes pass through until
// the escape "+++" returns it to command mode; a command asked meanwhile fails at once, before
// a byte of it goes out (the module would pass it to the device as data; the device's data is
// never read as its answer, and stays the caller's), and a connect is refused. While a link is up the received bytes are
// watched for "+LINK_LOST=" and "+DISCONNECTED=" (matched across deliveries; the link is
// ended on the host side once the byte after a whole text arrives, even when the text was
// payload; with listening on, the module is then put back into listening). While listening
// in command mode, "+CONNECTING=<address>" (the address up to the line's end) starts one
// incoming-connection handler on a global-queue worker: it answers "+PINCODE" and "+ACCEPT?"
// with the owner's answers and ends in data mode on "+CONNECTED"; a refusal, a missing PIN,
// a failure line or ten seconds of silence end it, and listening is started again. The dial's
// answers go out as they are, also while the module is out of step (any other command, a
// state question among them, ends a dial); the module is brought back in step after it. (The
// handler and the base's background work run on the work queue given to `create`.)
//
// The module answers its commands in order, so an answer that comes after the driver stopped
// waiting for it would be taken for the next command's. A command whose answer did not come
// in time, and a connect that gave up at any of its waits, leave the module out of step
// (never while a link is up: then every byte is the device's). Its next use (any write, or a
// caller's read) first brings it back in step: a link the module announced meanwhile (a late
// connect answer; the driver never reported that link) is ended with the escape, so that no
// command goes to that device as data; then the module is asked its state, and every line
// before the state's answer and its "OK" is dropped. It is back in step once it reports an
// idle state with nothing unasked after that answer: a busy module is still at an earlier
// command (a page under way) and is asked again every 0.5 s, for at most 10 s, and a link
// announced right after the answer is ended and the question asked again. Every state
// question the module still owes (one whose answer came late) is answered before the one just
// asked, so all of them are read. Until the module is back in step nothing is written or read
// for a caller: the call that needed it fails with the reason (-6 no answer in time, -5 busy)
// and the next call tries again. A connect's answer
// ("+CONNECTED", "+SPP_CONNECTED", "+CONNECT_FAILED") is only ever the answer of the connect
// or the dial under way: heard at any other time, read or still unread when a command goes
// out or a caller reads, it is late and the module is out of step (a command that meets it
// fails). Which command a line answers is never guessed from its text otherwise. Switching
// the module off or on puts it back in step too.
//
// Where the conversation stands (in step, linked, dialling, out of step, ...) is its
// BTConversation's; every operation and every line read passes it.
//
// Threads: operations block the caller; every wait (line reads, pauses, the state poll, the
// pass key answer) follows the current `Clock` and is bounded. `bluetoothDeviceConnected` for
// an incoming link and `bluetoothDevicePassKeySent` go to the owner on the main queue; the
// incoming handler asks its PIN and accept questions on its own worker.

#include <atomic>
#include <condition_variable>
#include <functional>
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

  bool inDataMode() const { return conversation_.linked(); }
  std::optional<std::string> connectingAddress() const;

  // Each of these takes a turn of the conversation of its own (the module is not brought back
  // in step first).
  // A line from the module, as the driver's own commands read it. Link-loss lines
  // ("+LINK_LOST=", "+DISCONNECTED=") leave data mode and end every link; with
  // `consumeEvents` they are skipped, else returned.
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
  // Whether the module's answers may be out of step with the driver's commands (above).
  bool outOfStep() const { return conversation_.outOfStep(); }

 protected:
  explicit btBT301(WorkQueue work) : btModule(std::move(work)) {}
  bool _btSetEnabled(Turn& turn, bool on, foundation::Error* error) override;
  bool _btWrite(Turn& turn, const uint8_t* data, int* length, foundation::Error* error) override;
  std::optional<std::string> _btGetLocalAddress(Turn& turn, foundation::Error* error) override;
  std::optional<std::vector<std::string>> _btCommand(Turn& turn, const std::string& command,
                                                     foundation::Error* error) override;
  bool _btDiscoverDevices(Turn& turn, int maxDevices, double maxTime, unsigned cod, foundation::Error* error) override;
  bool _btConnect(Turn& turn, const std::string& address, const std::string& pin, foundation::Error* error) override;
  bool _btListenForDevices(Turn& turn, bool listen, bool discoverable, const std::string& localName, unsigned cod,
                           foundation::Error* error) override;
  void _btDisconnect(Turn& turn, const std::string& address) override;
  void _btDeviceDisconnected(const std::string& address) override;
  void _btDisconnectFinished() override;
  bool _btBringInStep(Turn& turn, foundation::Error* error) override;
  void _btLookAhead() override;
  bool _btCommandsShareTheLink() const override { return true; }

 private:
  // The turn's own versions of the calls above.
  std::optional<std::string> readLine(Turn& turn, double timeoutSeconds, bool consumeEvents, foundation::Error* error);
  std::optional<std::string> sendCommand(Turn& turn, const std::string& command, foundation::Error* error);
  bool sync(Turn& turn);
  std::optional<std::string> deviceName(Turn& turn, const std::string& address, foundation::Error* error);
  // A command line to the module, whose answer is read next.
  bool command(Turn& turn, const std::string& text, foundation::Error* error);
  bool confirmPassKey(Turn& turn, const std::string& address, const std::string& eventLine);
  void linkDown();
  // A link is up: data mode, the device listed, the link-loss watch started afresh.
  // `portOpen` false: a link made without its serial port, which the module announces later.
  void linkUp(const std::string& address, bool portOpen = true);
  void handleIncoming();
  // The dial's questions answered within its turn; true when the link came up.
  bool answerDial(Turn& turn, const std::string& who);
  bool listen(Turn& turn, bool discoverable, const std::string& localName, unsigned cod, foundation::Error* error);
  // A line of the module's answer to the command just written; when none comes in time the
  // answer may still come, and the module is out of step.
  std::optional<std::string> answerLine(Turn& turn, double timeoutSeconds, foundation::Error* error);
  // A line as the module sent it: no link-event handling.
  std::optional<std::string> rawLine(Turn& turn, double timeoutSeconds);
  // Ends a link the module announced that nobody asked for, with the escape; every line read
  // meanwhile goes to `drop`.
  void endLateLink(Turn& turn, const std::function<void(const std::string&)>& drop);

  // A delivery's bytes kept and watched for a link's loss, and a link coming up: one at a time.
  std::mutex watchMutex_;
  mutable std::mutex stateMutex_;  // connectingAddress_, the matchers, the pass key answer
  std::condition_variable passKeyAnswered_;
  std::optional<std::string> connectingAddress_;
  int passKeyResponse_ = -1;
  size_t lostPos_ = 0;
  size_t disconnectedPos_ = 0;
  std::atomic<bool> relistenPending_{false};  // listen again once a disconnect is done
  // A link made without its serial port: the module's announcement of the port is still to
  // come, and what came of it so far (`portLine_`, guarded by `stateMutex_`).
  std::atomic<bool> portPending_{false};
  std::string portLine_;
};

}  // namespace kestra
