#pragma once
// The answer of a change of the user defaults (platform/foundation/UserDefaults.h), apart so
// that a header whose calls pass it on need not include the defaults themselves.

namespace foundation {

// What a change of the user defaults came to, as its caller must open it (the compiler lists
// every caller that does not): whether the file holds the change, or will only hold it once
// the write put off until the first frame is made (`UserDefaults::whenWritten` answers that),
// or whether the change is not in force at all.
class [[nodiscard]] DefaultsWrite {
 public:
  enum class State {
    Written,      // in force, and the file holds it
    Pending,      // in force in memory; the file's write is put off until the first frame
    NotKept,      // not in force: taken back (the file could not hold it) or refused
    SessionOnly,  // in force for this session only: the file could not be read and is never written
  };
  constexpr DefaultsWrite(State state) : state_(state) {}  // NOLINT: a state is an answer
  [[nodiscard]] State state() const { return state_; }
  // The file holds the change.
  [[nodiscard]] bool written() const { return state_ == State::Written; }
  // In force now, the file's write still to come (`whenWritten` tells how it went).
  [[nodiscard]] bool pending() const { return state_ == State::Pending; }
  // In force now: written, pending, or for the session in a file that could not be read.
  [[nodiscard]] bool inForce() const { return state_ != State::NotKept; }
  // The change is not in force (nothing changed) or will not outlive the session: what a
  // user who made it must be told was not saved.
  [[nodiscard]] bool failed() const { return state_ == State::NotKept || state_ == State::SessionOnly; }
  friend bool operator==(DefaultsWrite a, DefaultsWrite b) { return a.state_ == b.state_; }

 private:
  State state_;
};

}  // namespace foundation
