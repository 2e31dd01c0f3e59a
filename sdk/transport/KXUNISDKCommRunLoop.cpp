#include "sdk/transport/KXUNISDKCommRunLoop.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra {

struct KXUNISDKCommRunLoop::Core {
  void runLoopCancel();  // with runLock held

  mutable std::mutex runLock;
  std::condition_variable changed;
  std::vector<const void*> sources;
  int requestCounter = 0;
  bool threadActive = false;
  bool starting = false;
  bool threadShouldClose = false;
  foundation::MonoTime stopTime{};
  const std::unique_ptr<foundation::RunLoop> loop = std::make_unique<foundation::RunLoop>();  // run by every thread in turn
  foundation::RunLoop* runLoop = nullptr;  // `loop` while a thread runs it
  std::thread::id threadId{};
};

KXUNISDKCommRunLoop& KXUNISDKCommRunLoop::sharedClass() {
  static KXUNISDKCommRunLoop* instance = new KXUNISDKCommRunLoop();  // never destroyed
  return *instance;
}

KXUNISDKCommRunLoop::KXUNISDKCommRunLoop() : c_(std::make_shared<Core>()) {}

KXUNISDKCommRunLoop::~KXUNISDKCommRunLoop() {
  Core& c = *c_;
  foundation::OwnedThread last;
  {
    std::unique_lock<std::mutex> lock(c.runLock);
    c.sources.clear();
    c.requestCounter = 0;
    // Let go by a block or a handler on its own thread: the thread ends once that work
    // returns; it cannot wait for its own end.
    const bool own = thread_.isCurrent();
    if (!own) c.changed.wait(lock, [&c] { return !c.starting; });
    if (c.threadActive) {
      c.threadShouldClose = true;
      c.stopTime = foundation::Clock::current().now();
      c.loop->wakeUp();
      if (!own) c.changed.wait(lock, [&c] { return !c.threadActive; });
    }
    last = std::move(thread_);
  }
  // The thread still lets go of the loop after it reported the end: wait for it.
  last.join();
}

void KXUNISDKCommRunLoop::run(const void* client) {
  Core& c = *c_;
  std::unique_lock<std::mutex> lock(c.runLock);
  // The membership test is made under the lock, so two racing registrations of one
  // client count once.
  if (std::find(c.sources.begin(), c.sources.end(), client) != c.sources.end()) return;
  c.threadShouldClose = false;  // cancels a pending delayed stop
  KXUNISDKGlobals::LOG("run: start");
  c.sources.push_back(client);
  ++c.requestCounter;
  if (!c.threadActive && !c.starting) {
    c.starting = true;
    // An earlier thread has reported its end and takes no lock any more: `start` joins it.
    thread_.start("CommRunLoop", c_, &runLoopThread);
  }
  c.changed.wait(lock, [&c] { return c.threadActive && !c.starting; });
  KXUNISDKGlobals::LOG("run: end");
}

void KXUNISDKCommRunLoop::stop(const void* client) {
  Core& c = *c_;
  std::lock_guard<std::mutex> lock(c.runLock);
  auto it = std::find(c.sources.begin(), c.sources.end(), client);
  if (client && it == c.sources.end()) return;
  KXUNISDKGlobals::LOG("run stop: start");
  if (c.requestCounter >= 1) --c.requestCounter;
  if (client) c.sources.erase(it);
  if (c.requestCounter == 0 && c.threadActive) c.runLoopCancel();
  KXUNISDKGlobals::LOG("run stop: end");
}

void KXUNISDKCommRunLoop::Core::runLoopCancel() {
  KXUNISDKGlobals::LOG("RunLoopThread: going down...");
  stopTime = foundation::Clock::current().now() + kStopDelay;
  threadShouldClose = true;
  if (runLoop) runLoop->wakeUp();
}

void KXUNISDKCommRunLoop::runLoopThread(std::shared_ptr<Core>& core) {
  // Linux keeps 15 characters of a thread name; `kThreadName` is the logical name.
  Core& c = *core;
  foundation::RunLoop& loop = *c.loop;
  {
    std::lock_guard<std::mutex> lock(c.runLock);
    c.runLoop = &loop;
    c.threadId = std::this_thread::get_id();
    c.threadActive = true;
    c.starting = false;
    KXUNISDKGlobals::LOG("RunLoopThread: step 1");
    // Every client may have left while the thread was starting.
    if (c.requestCounter == 0 && !c.threadShouldClose) c.runLoopCancel();
    c.changed.notify_all();
  }

  foundation::MonoTime wakeArmedFor{};
  foundation::RunLoop::TimerId wakeTimer = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(c.runLock);
      foundation::MonoTime now = foundation::Clock::current().now();
      if (c.threadShouldClose && now >= c.stopTime) {
        KXUNISDKGlobals::LOG("RunLoopThread: step END");
        c.runLoop = nullptr;
        c.threadActive = false;
        c.threadShouldClose = false;
        c.threadId = {};
        c.changed.notify_all();
        break;
      }
      // A timer at the stop time wakes the loop then, whatever else it waits for.
      if (c.threadShouldClose && wakeArmedFor != c.stopTime) {
        if (wakeTimer) loop.cancelTimer(wakeTimer);
        wakeTimer = loop.addTimer(c.stopTime, [] {});
        wakeArmedFor = c.stopTime;
      }
    }
    try {
      // A stop request wakes the loop and arms the timer above: nothing else needs a look.
      loop.runOnce(foundation::RunLoop::kForever);
    } catch (...) {
      // A stream handler's exception must not end the thread.
    }
  }
  if (wakeTimer) loop.cancelTimer(wakeTimer);
}

foundation::RunLoop* KXUNISDKCommRunLoop::runLoop() const {
  std::lock_guard<std::mutex> lock(c_->runLock);
  return c_->runLoop;
}

bool KXUNISDKCommRunLoop::threadActive() const {
  std::lock_guard<std::mutex> lock(c_->runLock);
  return c_->threadActive;
}

bool KXUNISDKCommRunLoop::isRunLoopThread() const {
  std::lock_guard<std::mutex> lock(c_->runLock);
  return c_->threadActive && c_->threadId == std::this_thread::get_id();
}

std::thread::id KXUNISDKCommRunLoop::threadId() const {
  std::lock_guard<std::mutex> lock(c_->runLock);
  return c_->threadId;
}

int KXUNISDKCommRunLoop::requestCounter() const {
  std::lock_guard<std::mutex> lock(c_->runLock);
  return c_->requestCounter;
}

bool KXUNISDKCommRunLoop::waitUntilStopped(std::chrono::milliseconds timeout) {
  Core& c = *c_;
  std::unique_lock<std::mutex> lock(c.runLock);
  return c.changed.wait_for(lock, timeout, [&c] { return !c.threadActive && !c.starting; });
}

}  // namespace kestra
