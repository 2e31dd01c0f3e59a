#pragma once
// One driver's connection state (0 disconnected, 1 connecting, 2 connected) and the rule that
// every change of it follows: the state rises only if no disconnect of the caller's came
// since the connection began. Every driver keeps its state here, so the rule is one piece
// for all of them, not a copy per driver.
//
// A connection's set-up takes a ticket when it begins (`begin`, or `offered` for a driver
// without a "connecting" state): the count of the caller's disconnects so far. Each later
// step that raises the state (to 1 for a retry, to 2 once set up) hands in its ticket to
// `raise`, which refuses once a `disconnect` came since. The count and the state change are
// one step under one lock: a raise either comes before the disconnect (which then lowers
// it) or sees it and does not happen, so a disconnect at any step of a set-up stands, and
// once `disconnect` has returned no set-up raises the state again. A link call (a stream
// pair over Bluetooth or TCP) takes its ticket before its link opens and starts with it
// (`startSince`), so a disconnect while the link opens stands too. A set-up whose link
// opens after the caller disconnected is told so by `begin` (`offered`) and closes that link.
// A driver without a "connecting" state sits at 0 both when nothing is attached and when
// the caller disconnected it: the guard tells them apart by the caller's last word, so an
// accessory offered after the caller's disconnect stays away until the caller's `open`.
// Lowerings that are not the caller's (a link lost, a set-up that failed) need no ticket
// and are not counted.
//
// Threads: every member may be called from any thread; none calls out or waits for anything
// but the state change itself. Each change returns the state it replaced, so that the
// driver announces the change (outside any lock of the guard's).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kestra {

class KXConnectionGuard {
 public:
  using Ticket = uint64_t;

  int state() const { return state_.load(); }
  // The caller's disconnects so far.
  Ticket ticket() const;
  // A set-up begins: its ticket, or nothing when the driver is disconnected (the link that
  // opened belongs to a connection the caller has ended).
  std::optional<Ticket> begin() const;
  // A driver without a "connecting" state is offered its accessory: the set-up's ticket, or
  // nothing once the caller disconnected and has not connected (`open`) since.
  std::optional<Ticket> offered() const;
  // Whether the caller disconnected since `ticket` was taken.
  bool disconnectedSince(Ticket ticket) const;

  // The caller's connect: 0 to 1. True when it moved (false when not at 0).
  bool start();
  // The caller's connect by a link call that took `ticket` before its link opened: as
  // `start`, but refused (nothing) once the caller disconnected since. 0 when it moved.
  std::optional<int> startSince(Ticket ticket);
  // The caller's connect of a driver without a "connecting" state: accessories offered from
  // now on are taken again (the state stays where it is).
  void open();
  // Raises the state to `to` unless the caller disconnected since `ticket`, or, without
  // `fromDisconnected`, the state is 0 (a lowering that is not the caller's, such as a set-up
  // that dropped its own link before retrying, passes `fromDisconnected`). The replaced state
  // when it rose (or stayed at `to`), nothing when refused.
  std::optional<int> raise(int to, Ticket ticket, bool fromDisconnected = false);
  // The caller's disconnect: counted, and the state 0. The replaced state.
  int disconnect();
  // A lowering that is not the caller's: to `to` when the state is above it. The replaced
  // state when it moved.
  std::optional<int> lower(int to);
  // Moves from `from` to `to` (lower) only while the state still is `from`.
  bool lowerFrom(int from, int to);

 private:
  mutable std::mutex mutex_;
  std::atomic<int> state_{0};
  Ticket disconnects_ = 0;  // guarded by mutex_
  // The caller disconnected and has not connected since (guarded by mutex_). Not before the
  // first disconnect: an accessory attached before any connect is taken, as it always was.
  bool closed_ = false;
};

}  // namespace kestra
