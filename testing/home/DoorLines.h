#pragma once
// The lines the door into the caller's code logs (platform/foundation/CallerDoor.h) while a
// DoorLines lives, for tests of the platform's own holders, which have no SDK log to read.
// One at a time: the door's log is the process's; the one it replaced comes back at the end.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/CallerDoor.h"

namespace testhome {

class DoorLines {
 public:
  DoorLines() {
    clear();
    previous_ = foundation::caller_door::setLog(&DoorLines::add);
  }
  ~DoorLines() { foundation::caller_door::setLog(previous_); }
  DoorLines(const DoorLines&) = delete;
  DoorLines& operator=(const DoorLines&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(state().mutex);
    return state().lines;
  }
  bool has(const std::string& line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  void clear() {
    std::lock_guard lock(state().mutex);
    state().lines.clear();
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  static State& state() {
    static State* s = new State;  // threads may still log while the program ends
    return *s;
  }
  static void add(const std::string& line) {
    std::lock_guard lock(state().mutex);
    state().lines.push_back(line);
  }
  foundation::caller_door::Logger previous_ = nullptr;
};

}  // namespace testhome
