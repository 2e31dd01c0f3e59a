#pragma once
// Starts a thread whose work its creator will soon wait for (the start-up's font set-up).
// Linux often queues a new thread on its creator's CPU, where it waits until the creator
// blocks or its time slice ends, a millisecond or more, while other CPUs stand idle. A thread
// started here begins on another CPU of the caller's set when the set has one; once it runs it
// may move to any CPU of that set again, as any other thread.

#include <functional>
#include <thread>

#include "platform/foundation/CallerDoor.h"

namespace foundation {

// `body` runs behind the door (CallerDoor.h): one that throws ends its thread, logged by its type.
std::thread startThreadBeside(CallerBlock<void()> body);

}  // namespace foundation
