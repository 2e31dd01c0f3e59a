#pragma once
// Every line the SDK's log hook receives while a LogCapture lives, for tests of what the SDK
// says through that hook. One capture at a time (the hook is process-wide).
//
// The SDK's threads may be logging when a capture ends: the destructor removes the handler
// first, and that removal returns only once no thread is still in it, so no line reaches a
// capture that is gone. The handler takes only the capture's own lock, and nothing here
// holds that lock while removing it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/foundation/KXUNISDKGlobals.h"
#include "testing/home/WaitRanOut.h"

namespace devices {

class LogCapture {
 public:
  LogCapture() {
    kestra::KXUNISDKGlobals::setLogHandler([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    });
  }
  ~LogCapture() { kestra::KXUNISDKGlobals::setLogHandler({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Whether a line equal to `line` was logged.
  bool has(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // Whether some line begins with `prefix`.
  bool hasPrefix(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // The first line that contains `text`, or "" when none does.
  std::string containing(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return l;
    return {};
  }
  // Waits (at most `limit`, a failure bound, not a pause) until `line` has been logged.
  bool waitFor(const std::string& line, std::chrono::milliseconds limit = testhome::waitLimit()) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  // How many lines contain `text`.
  size_t countContaining(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return size_t(std::count_if(lines_.begin(), lines_.end(),
                                [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  // Waits (at most `limit`, a failure bound, not a pause) until a line containing `text`
  // has been logged.
  bool waitForContaining(const std::string& text, std::chrono::milliseconds limit = testhome::waitLimit()) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::any_of(lines_.begin(), lines_.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
    });
  }
  // The lines of `expected` that were not logged (empty when all were).
  std::vector<std::string> missing(const std::vector<std::string>& expected) const {
    std::vector<std::string> out;
    for (const auto& l : expected)
      if (!has(l)) out.push_back(l);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace devices
