#pragma once
// Work that must not run on the main thread (reading a large answer, decoding a picture,
// reading a cache file): a small pool of worker threads shared by the process.
//
// `post` may be called from any thread; blocks run in no promised order, each on one of the
// pool's threads. A block runs behind the door (CallerDoor.h): one that throws ends there,
// logged by its type (the caller reports results through its own block posted back to the
// main queue). The pool lives for the process;
// its threads are daemon-like and never joined before exit. While a host holds start-up work
// for its window's first frame (foundation::FirstFrame), blocks posted wait for that frame.

#include <functional>

#include "platform/foundation/CallerDoor.h"

namespace foundation::BackgroundQueue {

using Block = CallerBlock<void()>;

void post(Block block);

}  // namespace foundation::BackgroundQueue
