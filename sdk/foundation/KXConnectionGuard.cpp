/*
 * Changes the connection state, the disconnect count and the closed mark under one mutex, so that
 * comparing a ticket and moving the state is a single step. The state is also atomic, which lets
 * state() read it without the lock. A set-up takes its ticket first and hands it in with each
 * raise; disconnect() makes earlier tickets stale.
 */
#include "sdk/foundation/KXConnectionGuard.h"

namespace kestra {

KXConnectionGuard::Ticket KXConnectionGuard::ticket() const {
  std::lock_guard lock(mutex_);
  return disconnects_;
}

std::optional<KXConnectionGuard::Ticket> KXConnectionGuard::begin() const {
  std::lock_guard lock(mutex_);
  if (state_.load() == 0) return std::nullopt;
  return disconnects_;
}

std::optional<KXConnectionGuard::Ticket> KXConnectionGuard::offered() const {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  return disconnects_;
}

bool KXConnectionGuard::disconnectedSince(Ticket ticket) const {
  std::lock_guard lock(mutex_);
  return disconnects_ != ticket;
}

bool KXConnectionGuard::start() {
  std::lock_guard lock(mutex_);
  closed_ = false;
  int expected = 0;
  return state_.compare_exchange_strong(expected, 1);
}

std::optional<int> KXConnectionGuard::startSince(Ticket ticket) {
  std::lock_guard lock(mutex_);
  // Checked before closed_ is cleared, so a refused link call leaves offered() still refusing.
  if (disconnects_ != ticket) return std::nullopt;
  closed_ = false;
  int expected = 0;
  if (!state_.compare_exchange_strong(expected, 1)) return std::nullopt;
  return 0;
}

void KXConnectionGuard::open() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

std::optional<int> KXConnectionGuard::raise(int to, Ticket ticket, bool fromDisconnected) {
  std::lock_guard lock(mutex_);
  if (disconnects_ != ticket) return std::nullopt;
  const int old = state_.load();
  if (old == 0 && !fromDisconnected) return std::nullopt;
  state_ = to;
  return old;
}

int KXConnectionGuard::disconnect() {
  std::lock_guard lock(mutex_);
  // Counted even at state 0: a link still opening with ticket 3 then finds 4, and startSince()
  // refuses it.
  ++disconnects_;
  closed_ = true;
  return state_.exchange(0);
}

std::optional<int> KXConnectionGuard::lower(int to) {
  std::lock_guard lock(mutex_);
  const int old = state_.load();
  // A repeated report of one loss finds the state already down and returns nothing.
  if (old <= to) return std::nullopt;
  state_ = to;
  return old;
}

bool KXConnectionGuard::lowerFrom(int from, int to) {
  std::lock_guard lock(mutex_);
  if (state_.load() != from || to >= from) return false;
  state_ = to;
  return true;
}

}  // namespace kestra
