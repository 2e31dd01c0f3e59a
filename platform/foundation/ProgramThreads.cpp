#include "platform/foundation/ProgramThreads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

namespace foundation {

namespace {

// Never destroyed: it is used while the process exits.
struct ThreadRegistry {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
  bool ending = false;
  bool exitHandler = false;
  ProgramThreads::Stop next = 0;
  std::map<ProgramThreads::Stop, CallerBlock<void()>> stops;
  // The stop running now, and its thread: its owner's `cancel` waits until it is done, unless
  // the owner goes inside the stop itself (let go there), which waits for nothing.
  ProgramThreads::Stop stopping = 0;
  std::thread::id stoppingThread;
};

ThreadRegistry* gThreadRegistry = nullptr;

ThreadRegistry& threadRegistry() {
  static ThreadRegistry* r = [] {
    gThreadRegistry = new ThreadRegistry;
    // A forked child holds none of its parent's threads, and no other thread of it holds the
    // lock: it starts with a fresh lock, nothing to wait for and nothing to stop (a stop
    // would join a thread the child does not have).
    ::pthread_atfork(nullptr, nullptr, [] {
      new (&gThreadRegistry->mutex) std::mutex();
      new (&gThreadRegistry->ended) std::condition_variable();
      gThreadRegistry->running = 0;
      gThreadRegistry->stopping = 0;
      gThreadRegistry->stops.clear();
    });
    return gThreadRegistry;
  }();
  return *r;
}

void endThreadsAtExit() { endProgramThreads(); }

// Whether the program's end waits for this thread. (A plain flag: an object with a destructor
// would be registered with every program thread, and a forked child would hold that record of
// a thread it does not have.)
thread_local bool tCounted = false;

// A thread taken in after its start stops being counted when its thread-local objects go,
// the last thing it does.
struct TakenIn {
  ~TakenIn() {
    ThreadRegistry& r = threadRegistry();
    std::lock_guard lock(r.mutex);
    --r.running;
    r.ended.notify_all();
  }
};

// Where no main calls `endProgramThreads`, the exit handlers do: registered once the first
// thread or stop is, it runs before every static object made before then goes.
void holdThreadsExitLocked(ThreadRegistry& r) {
  if (r.exitHandler) return;
  r.exitHandler = true;
  std::atexit(endThreadsAtExit);
}

}  // namespace

std::thread startProgramThread(CallerBlock<void()> body) {
  ThreadRegistry& r = threadRegistry();
  {
    std::unique_lock lock(r.mutex);
    if (r.ending) {
      // The program is ending: the work is done here, so that nothing outlives it.
      lock.unlock();
      (void)body.call({"ProgramThreads", "thread"});
      return std::thread();
    }
    holdThreadsExitLocked(r);
    ++r.running;
  }
  try {
    return std::thread([&r, body = std::move(body)] {
      tCounted = true;
      struct Count {
        ThreadRegistry& r;
        ~Count() {
          std::lock_guard lock(r.mutex);
          --r.running;
          r.ended.notify_all();
        }
      } count{r};
      (void)body.call({"ProgramThreads", "thread"});
    });
  } catch (...) {
    std::lock_guard lock(r.mutex);
    --r.running;
    throw;
  }
}

void runOnProgramThread(CallerBlock<void()> body) {
  std::thread thread = startProgramThread(std::move(body));
  if (thread.joinable()) thread.detach();
}

namespace ProgramThreads {

Stop atEnd(CallerBlock<void()> stop) {
  ThreadRegistry& r = threadRegistry();
  std::lock_guard lock(r.mutex);
  holdThreadsExitLocked(r);
  const Stop id = ++r.next;
  r.stops.emplace(id, std::move(stop));
  return id;
}

void cancel(Stop id) {
  if (id == 0) return;
  ThreadRegistry& r = threadRegistry();
  std::unique_lock lock(r.mutex);
  r.stops.erase(id);
  const auto self = std::this_thread::get_id();
  r.ended.wait(lock, [&] { return r.stopping != id || r.stoppingThread == self; });
}

int running() {
  ThreadRegistry& r = threadRegistry();
  std::lock_guard lock(r.mutex);
  return r.running;
}

void waitAtEndForCallingThread() {
  if (tCounted || ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid))) return;
  {
    ThreadRegistry& r = threadRegistry();
    std::lock_guard lock(r.mutex);
    holdThreadsExitLocked(r);
    ++r.running;
  }
  tCounted = true;
  thread_local TakenIn takenIn;  // made here, once: it counts the thread off when it ends
  (void)takenIn;
}

}  // namespace ProgramThreads

void endProgramThreads() {
  ThreadRegistry& r = threadRegistry();
  std::unique_lock lock(r.mutex);
  if (r.ending) return;
  r.ending = true;
  // Each stop runs without the lock (it may join a thread that starts another); its owner's
  // `cancel` waits for it meanwhile.
  while (!r.stops.empty()) {
    r.stopping = r.stops.begin()->first;
    r.stoppingThread = std::this_thread::get_id();
    auto stop = std::move(r.stops.begin()->second);
    r.stops.erase(r.stops.begin());
    lock.unlock();
    (void)stop.call({"ProgramThreads", "stop"});
    lock.lock();
    r.stopping = 0;
    r.stoppingThread = {};
    r.ended.notify_all();
  }
  if (!r.ended.wait_for(lock, std::chrono::minutes(1), [&] { return r.running == 0; }))
    std::fprintf(stderr, "program end: %d thread(s) still running after a minute\n", r.running);
}

}  // namespace foundation
