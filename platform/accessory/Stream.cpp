/*
 * Keeps a stream's delegate in a slot and passes events to it.
 */
#include "platform/accessory/Stream.h"

namespace accessory {

void Stream::setDelegate(std::weak_ptr<StreamDelegate> delegate) { delegate_.set(std::move(delegate)); }

void Stream::clearDelegate() { delegate_.clear(); }

std::shared_ptr<StreamDelegate> Stream::delegate() const { return delegate_.forCaller(); }

foundation::CallerHold Stream::notify(StreamEvent event) {
  // Taken before the delegate runs, because afterwards the last reference may be gone.
  foundation::CallerHold held(weak_from_this().lock());
  delegate_.notify("handleEvent", [&](StreamDelegate& d) { d.handleEvent(*this, event); });
  return held;
}

}  // namespace accessory
