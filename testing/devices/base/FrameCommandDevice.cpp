/*
 * Cuts the bytes a host sends into whole frames, keeps a record of them and gives back the
 * handlers' replies, each frame's first one carrying any scripted fault. `feed` first collects the
 * complete frames under the lock, then takes them one by one: handler, record, wake-up of waiters,
 * choice of fault. The mutex guards the state that the setters, the queries and `feed` share, and
 * `feed` lets go of it while a handler runs.
 */
#include "testing/devices/base/FrameCommandDevice.h"

#include <algorithm>

namespace devices {

void FrameCommandDevice::on(uint32_t command, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[command] = std::move(handler);
}

void FrameCommandDevice::onOther(Handler handler) {
  std::lock_guard lock(mutex_);
  other_ = std::move(handler);
}

void FrameCommandDevice::script(uint32_t command, ScriptedFault fault, int times) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < times; ++i) script_.emplace_back(command, fault);
}

void FrameCommandDevice::clearScript() {
  std::lock_guard lock(mutex_);
  script_.clear();
  unanswered_.clear();
  unansweredAt_.reset();
}

// Erasing first keeps a command in the list at most once, so a single `true` undoes repeated
// `false` calls.
void FrameCommandDevice::setAnswered(uint32_t command, bool answered) {
  std::lock_guard lock(mutex_);
  std::erase(unanswered_, command);
  if (!answered) unanswered_.push_back(command);
}

void FrameCommandDevice::leaveUnansweredAt(size_t index) {
  std::lock_guard lock(mutex_);
  unansweredAt_ = index;
}

// The caller holds `mutex_`, which can't be locked twice. A command set as unanswered uses up no
// script entry.
std::optional<ScriptedFault> FrameCommandDevice::takeFault(uint32_t command) {
  if (std::find(unanswered_.begin(), unanswered_.end(), command) != unanswered_.end())
    return ScriptedFault::unanswered();
  // The oldest match wins: with (any, late) then (0x1B, dropped) scripted, the first 0x1B reply is
  // late and the second dropped.
  for (auto it = script_.begin(); it != script_.end(); ++it) {
    if (it->first != command && it->first != kAnyCommand) continue;
    ScriptedFault f = std::move(it->second);
    script_.erase(it);
    return f;
  }
  return std::nullopt;
}

std::vector<Outgoing> FrameCommandDevice::feed(int channel, const uint8_t* data, size_t length) {
  std::vector<HostFrame> complete;
  {
    std::lock_guard lock(mutex_);
    Bytes& buf = pending_[channel];
    buf.insert(buf.end(), data, data + length);
    size_t pos = 0;
    while (pos < buf.size()) {
      const FrameScan scan = parser_(buf.data() + pos, buf.size() - pos);
      const size_t left = buf.size() - pos;
      // A zero length would loop here for ever. The bytes from `pos` on stay for the next call: of
      // 10 bytes holding two 4-byte frames, 2 remain.
      if (scan.kind == FrameScan::NeedMore || scan.length == 0 || scan.length > left) break;
      if (scan.kind == FrameScan::Frame)
        complete.push_back({channel, scan.command, Bytes(buf.begin() + long(pos), buf.begin() + long(pos + scan.length))});
      pos += scan.length;
    }
    buf.erase(buf.begin(), buf.begin() + long(pos));
  }

  // A frame is on the record once its handler has run: whoever waits for N frames finds the
  // device as those N left it, also when several came in one read.
  std::vector<Outgoing> out;
  for (const HostFrame& f : complete) {
    // A copy, so that it can run unlocked even if `on` replaces the entry meanwhile.
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      auto it = handlers_.find(f.command);
      handler = it != handlers_.end() ? it->second : other_;
    }
    std::vector<Reply> replies = handler ? handler(f) : std::vector<Reply>{};
    bool held = false;
    {
      std::lock_guard lock(mutex_);
      // The record's size before the push is this frame's position in it.
      held = unansweredAt_ == frames_.size();
      if (held) unansweredAt_.reset();
      frames_.push_back(f);
    }
    framesChanged_.notify_all();
    // Such a frame leaves the script untouched for the next reply.
    if (replies.empty() || held) continue;
    std::optional<ScriptedFault> fault;
    {
      std::lock_guard lock(mutex_);
      // Taken after the handler ran, so a fault the handler scripts can apply to its own reply.
      fault = takeFault(f.command);
    }
    if (fault && fault->kind == ScriptedFault::Unanswered) continue;
    for (size_t i = 0; i < replies.size(); ++i) {
      // A fault applies to the first reply of the frame; a dropped link ends the rest.
      out.push_back({replies[i].channel < 0 ? f.channel : replies[i].channel, std::move(replies[i].bytes),
                     i == 0 ? fault : std::nullopt});
      if (i == 0 && fault && fault->kind == ScriptedFault::Dropped) break;
    }
  }
  return out;
}

std::vector<HostFrame> FrameCommandDevice::hostFrames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

void FrameCommandDevice::clearHostFrames() {
  std::lock_guard lock(mutex_);
  frames_.clear();
}

size_t FrameCommandDevice::framesOf(uint32_t command) const {
  std::lock_guard lock(mutex_);
  return size_t(std::count_if(frames_.begin(), frames_.end(), [&](const HostFrame& f) {
    return command == kAnyCommand || f.command == command;
  }));
}

// Frames already on the record count too, so a `count` of 0 returns true at once.
bool FrameCommandDevice::waitForFrames(uint32_t command, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return framesChanged_.wait_for(lock, timeout, [&] {
    return size_t(std::count_if(frames_.begin(), frames_.end(), [&](const HostFrame& f) {
             return command == kAnyCommand || f.command == command;
           })) >= count;
  });
}

// Otherwise the leftover bytes would be put before the first frame of the channel's next link.
void FrameCommandDevice::resetChannel(int channel) {
  std::lock_guard lock(mutex_);
  pending_.erase(channel);
}

}  // namespace devices
