#pragma once
// A classic Bluetooth module inside a simulated accessory, as plain data: power, local name
// and address, the remote devices around it (address, name, whether they take a link), the
// link that is up and the bytes sent over it. Accessories put a front on it: the simulated
// sleeve answers its module sub-commands (command 29: 1 on, 2 off, 3 state, 4 name, 5 set
// name, 6 PIN, 7 address, 8/9 discoverable, 10 inquiry, 11 connect, 12 disconnect) and sends
// the module's events (0x1E records: 7 found, 8 inquiry done, 9 inquiry failed, 2 connect
// failed, 3 connected, 6 link lost, 10 data).
//
// Fault knobs: an inquiry that never ends (`silentInquiry`), a connect that is never
// answered (`silentConnect`), a remote device that refuses links, connects and inquiries whose
// verdict comes late (`lateConnect`, `lateInquiry`): the module works at one of them at a time,
// so the verdict of every connect or inquiry asked meanwhile comes after the held one, in
// order, when the test lets them come (`answerLate`); switching the module off drops them.
//
// Not thread-safe: the accessory calls it under its own lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bytes.h"

namespace devices {

using foundation::Bytes;

class SimulatedBluetoothModule {
 public:
  struct Remote {
    Bytes address;  // six bytes
    std::string name;
    bool acceptsLinks = true;
  };

  // One module command [sub][data]: the answer (nothing: none), and module events
  // [code][data] to send after it.
  std::optional<Bytes> command(const Bytes& packet, std::vector<Bytes>* events);
  // A link loss seen by the module: the event to send (nothing without a link).
  std::optional<Bytes> loseLink();
  // The first `count` verdicts held back come now, in order: each connect links (event 3)
  // when its device takes links, else fails (event 2); each inquiry finds the remote devices
  // there are then (events 7) and completes (event 8).
  std::vector<Bytes> answerLate(size_t count = SIZE_MAX);
  // Connects and inquiries whose verdict is held back.
  size_t pendingConnects() const { return held_.size(); }
  // Bytes from the remote device over the link: the data event.
  Bytes remoteSends(const Bytes& data) const;

  std::vector<Remote> remotes;
  bool powered = false;
  bool discoverable = false;
  bool silentInquiry = false;
  bool silentConnect = false;
  bool lateConnect = false;
  bool lateInquiry = false;
  std::string localName = "Kestra BT";
  std::string localAddress = "00A0B1C2D3E4";
  std::string pin;
  std::optional<Bytes> linkedTo;  // the remote's address while a link is up
  std::vector<Bytes> commands;    // every command packet in order
  int inquiries = 0;

 private:
  // A connect (to `address`) or an inquiry whose verdict is held back.
  struct Held {
    bool inquiry = false;
    Bytes address;
  };
  // The outcome of a connect to `address`, the link made when it succeeds.
  Bytes outcome(const Bytes& address);
  // An inquiry's events: the devices found, then its completion.
  void inquire(const std::function<void(Bytes)>& emit) const;
  std::vector<Held> held_;
};

}  // namespace devices
