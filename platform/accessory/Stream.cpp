#include "platform/accessory/Stream.h"

namespace accessory {

void Stream::setDelegate(std::weak_ptr<StreamDelegate> delegate) { delegate_.set(std::move(delegate)); }

void Stream::clearDelegate() { delegate_.clear(); }

std::shared_ptr<StreamDelegate> Stream::delegate() const { return delegate_.forCaller(); }

void Stream::notify(StreamEvent event) {
  delegate_.notify("handleEvent", [&](StreamDelegate& d) { d.handleEvent(*this, event); });
}

}  // namespace accessory
