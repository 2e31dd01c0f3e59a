/*
 * Joins a byte-buffering core to a delegate and to btWrite, the call that sends bytes out.
 * Incoming bytes enter through streamAppendData and leave through read or editHeld, while
 * waitForHeld blocks until the held bytes satisfy a test.
 */
#include "sdk/transport/bluetooth/BTStream.h"

namespace kestra {

using foundation::Clock;

BTStream::BTStream()
    : core_([this] { return announceBytes(); },
            [this](const uint8_t* data, size_t length) { return btWrite(data, int(length), nullptr); }) {}

BTStream::~BTStream() { stop(); }

void BTStream::pause(foundation::Duration d) {
  // Nothing else can reach this condition variable and the test is always false, so only the
  // timeout ends the wait.
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  Clock::current().waitFor(lock, cv, d, [] { return false; });
}

void BTStream::setDelegate(std::shared_ptr<BTStreamDelegate> delegate) { delegate_.keep(std::move(delegate)); }

std::shared_ptr<BTStreamDelegate> BTStream::delegate() const { return delegate_.forCaller(); }

void BTStream::send(int event) {
  delegate_.notify("handleEvent", [&](BTStreamDelegate& d) { d.handleEvent(*this, event); });
}

// False only when there was no delegate to call; any other outcome counts as announced.
bool BTStream::announceBytes() {
  return delegate_.call("handleEvent", [&](BTStreamDelegate& d) { d.handleEvent(*this, kBTStreamHasBytesAvailable); }) !=
         KXCallOutcome::kAbsent;
}

// Taking the mutex, even for an instant, closes a gap: a waiter that has just tested the bytes but
// not yet gone to sleep still holds it, so the notify cannot fall in between and be lost.
void BTStream::heldChanged() {
  { std::lock_guard l(heldWaitMutex_); }
  heldChanged_.notify_all();
}

void BTStream::open() {
  const auto held = foundation::CallerHold::of(this);
  status_ = 2;
  if (core_.notificationsEnabled()) send(kBTStreamOpenCompleted);
}

void BTStream::close() {
  const auto held = foundation::CallerHold::of(this);
  // The exchange lets just one of several concurrent closers see 2, so an opening ends with one
  // end event. Closing a stream that was never opened tells nothing.
  const int previous = status_.exchange(6);
  if (previous == 6) return;
  if (previous == 2) send(kBTStreamEndEncountered);
}

int BTStream::read(uint8_t* buffer, int maxLength) {
  if (!buffer || maxLength <= 0) return 0;
  return int(core_.read(buffer, size_t(maxLength)));
}

bool BTStream::hasBytesAvailable() const { return heldLength() > 0; }

Bytes BTStream::heldBytes() const { return core_.held(); }

size_t BTStream::heldLength() const { return core_.heldLength(); }

void BTStream::streamAppendData(const uint8_t* data, size_t length) {
  if (!data || length == 0) return;
  core_.append(data, length);
  heldChanged();
}

void BTStream::streamNotify() {
  const auto held = foundation::CallerHold::of(this);
  core_.notify();
}

bool BTStream::setDataNotificationMaxTime(double maxTime, int maxLength, const Bytes& sequence, foundation::Error*) {
  core_.setDataNotification(maxTime, maxLength, sequence.empty() ? std::nullopt : std::optional<Bytes>(sequence));
  return true;
}

void BTStream::clear() {
  core_.clear();
  heldChanged();
}

bool BTStream::flush() {
  const auto held = foundation::CallerHold::of(this);
  return core_.flush();
}

int BTStream::write(const uint8_t* data, int length) {
  const auto held = foundation::CallerHold::of(this);
  // Null data is accepted with length 0. The result is the full length or -1, never a partial
  // count.
  if (length < 0 || (!data && length > 0)) return -1;
  // A cached write fails when a full cache it filled could not go out.
  return core_.write(data, size_t(length)) >= 0 ? length : -1;
}

// `ready` runs with heldWaitMutex_ locked, so it must not call streamAppendData, clear or
// editHeld, which lock it again.
bool BTStream::waitForHeld(foundation::Duration timeout, const std::function<bool(const Bytes&)>& ready) {
  const auto test = [&] {
    bool result = false;
    core_.editHeld([&](Bytes& held) { result = ready(held); });
    return result;
  };
  std::unique_lock l(heldWaitMutex_);
  return Clock::current().waitFor(l, heldChanged_, timeout, test);
}

void BTStream::editHeld(const std::function<void(Bytes&)>& edit) {
  core_.editHeld(edit);
  heldChanged();
}

void BTStream::run() { core_.run(); }

void BTStream::stop() { core_.stop(); }

}  // namespace kestra
