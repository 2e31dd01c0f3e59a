#pragma once
// The threads of the program end before its static objects go. Every thread the program
// starts is started here (`startProgramThread`), and a thread that waits for work until it is
// told to stop names how to stop it (`ProgramThreads::atEnd`). `endProgramThreads` stops
// them and waits until each has ended: the program's main calls it before it returns (the
// test programs' main too, testing/home/TestMain.cpp), `ui::Application::exit` before it
// ends the process, and an exit handler once the first thread starts, for any other way
// out. A forked child starts with none of its parent's threads. A thread's body and a stop run
// behind the door (CallerDoor.h): one that throws ends there (its thread ends), logged by its
// type, and the program goes on to its end as before.

#include <cstdint>
#include <functional>
#include <thread>

#include "platform/foundation/CallerDoor.h"

namespace foundation {

// Starts `body` on a thread the program's end waits for. The caller joins it or detaches it.
std::thread startProgramThread(CallerBlock<void()> body);
// Starts `body` on such a thread and lets it go: work of its own that nobody joins (a look-up,
// a block of a queue without an owner). It ends when `body` returns; the program's end waits
// for it. Once the program is ending, `body` runs at once on the caller's thread.
void runOnProgramThread(CallerBlock<void()> body);

namespace ProgramThreads {

using Stop = std::uint64_t;
// `stop` runs once at the program's end, before the wait for the threads: it tells a thread
// that waits for work to end (and may join it). Its owner takes it back with `cancel` before
// it goes.
Stop atEnd(CallerBlock<void()> stop);
void cancel(Stop id);
// How many threads started here (or taken in by `waitAtEndForCallingThread`) have not ended yet.
int running();
// The program's end waits for the calling thread as well, until it ends: a thread that was
// not started here and whose owner let go of it (OwnedThread.h). Nothing for a thread started
// here, or one taken in before; not on the main thread.
void waitAtEndForCallingThread();

}  // namespace ProgramThreads

// Runs the stops and waits until every thread started by `startProgramThread` has ended (a
// minute at most; what is left is named on stderr). Threads started afterwards run their
// body at once on the caller's thread. Once per process; later calls return at once.
void endProgramThreads();

}  // namespace foundation
