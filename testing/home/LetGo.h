#pragma once
// The let-go rows (test code only): an object that calls a caller back, let go by its caller
// from inside its own callback. The callback holds the object's last holder and drops it there;
// the object then ends (it is gone, and a thread of its own that called back has ended too, or
// goes on serving others), frees nothing still in use (the sanitizers' builds) and waits for
// nothing that waits for it: a wait here that runs out fails the row at its place.
//
// The rows come from the let-go list the build derives (scripts/let-go-list, build/let-go.txt):
// every class a caller holds that calls it back (a holder) and every place it calls out, by
// kind: within the caller's own call, from a loop or a timer, from a thread. Each holder has a
// row of each kind of its places, in the test program of any folder: a test of a suite whose
// name ends in `LetGoInOwnCallback` (or, for a holder that calls back only within the caller's
// own call, `CallsBackWithinTheCall`: `WithinTheCall` below), whose name (for a parameterised
// test, its parameter's) is the holder's row name, the kind and the road, joined by "_"
// (`VexaLocator_FromALoop_DidUpdateLocation...`; a `CallsBackWithinTheCall` row names no kind).
// `scripts/check-let-go-rows` (layout.LetGoRows) fails on a holder or a kind without one. The
// row sees its callback come where its kind says, and the object's memory is watched after its
// end (LetGoMemory.h): a row whose object touches itself after it was let go fails in any build.
//
// A folder's rows: a table of `LetGoRow`s run by one parameterised test,
//
//   TEST_P(LetGoInOwnCallback, EndsFreesNothingInUseAndWaitsForNothingThatWaitsForIt) {
//     testhome::runLetGoRow(GetParam());
//   }
//   INSTANTIATE_TEST_SUITE_P(Each, LetGoInOwnCallback, ::testing::ValuesIn(kRows), testhome::letGoRowName);
//
// or, where a row needs a folder's fixture, a test of a fixture named `...LetGoInOwnCallback`
// that makes a `LetGo` of its kind and calls `LetGo::expectEnded`.
//
// Threads: `LetGo` may be called from any thread; the waits run the main queue on the test's
// thread.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "testing/home/LetGoMemory.h"
#include "testing/home/WaitRanOut.h"

namespace testhome {

inline pid_t letGoThreadId() { return pid_t(::syscall(SYS_gettid)); }
inline bool threadAlive(pid_t tid) { return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0; }

// The threads of this process whose name is `name`.
inline std::vector<pid_t> threadsNamed(const std::string& name) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found.push_back(pid_t(std::stol(task.path().filename().string())));
  }
  return found;
}

// How deep the calling thread is in a let-go row's own code (its road, outside the main
// queue's turns that the row's waits run): a callback there came from the row's code itself.
inline int& rowCodeDepth() {
  thread_local int depth = 0;
  return depth;
}

// Runs the main queue until `condition` holds; false (the test failed at `where`) when the
// test's own bound ran out first. What the queue runs meanwhile is not the row's own code.
[[nodiscard]] inline bool waitOnMainFor(const char* what, const std::function<bool()>& condition,
                                        Place where = Place::here()) {
  const auto started = std::chrono::steady_clock::now();
  const int depth = std::exchange(rowCodeDepth(), 0);
  const bool held = foundation::RunLoop::main().runUntil(condition, waitLimit());
  rowCodeDepth() = depth;
  if (held) return true;
  waitRanOut(what,
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started),
             where);
  return false;
}

// Where a row's callback comes: within the row's own call of the object, on its thread; from a
// loop's or a timer's turn, outside the row's call; from a thread other than the row's.
enum class PlaceKind { InTheCall, FromALoop, FromAThread };

inline const char* placeKindName(PlaceKind kind) {
  switch (kind) {
    case PlaceKind::InTheCall: return "InTheCall";
    case PlaceKind::FromALoop: return "FromALoop";
    case PlaceKind::FromAThread: return "FromAThread";
  }
  return "";
}

// The row's side of the callback: it holds the object's last holder until the callback drops
// it, and notes where that happened.
class LetGo {
 public:
  // A row of `kind` (none: a row whose callback may come anywhere).
  explicit LetGo(std::optional<PlaceKind> kind = std::nullopt) : kind_(kind), rowThread_(letGoThreadId()) {}
  LetGo(const LetGo&) = delete;
  LetGo& operator=(const LetGo&) = delete;
  // What the row kept goes last made, first.
  ~LetGo() {
    while (!kept_.empty()) kept_.pop_back();
  }

  // Takes the object's last holder; the row keeps no other. `with`: what holds the object as
  // well (a driver's accessory manager), let go of together with it.
  template <class T>
  void hold(std::shared_ptr<T> object, std::shared_ptr<void> with = nullptr) {
    std::lock_guard lock(mutex_);
    watched_ = object;
    object_ = object.get();
    held_ = std::move(object);
    heldWith_ = std::move(with);
  }
  // Keeps what the row's callback needs (its delegate, a device) until the row has ended.
  void keep(std::shared_ptr<void> thing) {
    std::lock_guard lock(mutex_);
    kept_.push_back(std::move(thing));
  }
  // The object's own threads by name (the thread's name as the system holds it): those
  // running when the callback comes must end after it.
  void watchThreadsNamed(std::string name) {
    std::lock_guard lock(mutex_);
    threadName_ = std::move(name);
  }
  // Runs the row's call of the object that sets off the callback. A callback that comes on
  // another thread while the call still runs lets go of the object only once the call has
  // returned: a caller does not let go of an object on one thread while it calls it on another.
  void call(const std::function<void()>& f) {
    {
      std::lock_guard lock(mutex_);
      calling_ = letGoThreadId();
    }
    f();
    std::lock_guard lock(mutex_);
    calling_ = 0;
    changed_.notify_all();
  }
  // Runs `f`, which calls the object, where the row's kind says the callback comes: within the
  // row's call (`call`), in a turn of the main queue's loop, or on a thread of the row's own (as
  // the library's own loops and threads call it); returns once `f` has run.
  void setOff(const std::function<void()>& f, Place where = Place::here()) {
    if (!kind_ || *kind_ == PlaceKind::InTheCall) return call(f);
    bool ran = false;
    if (*kind_ == PlaceKind::FromALoop) {
      foundation::RunLoop::main().perform([&] {
        running(f);
        ran = true;
      });
      (void)waitOnMainFor("the loop's turn that calls the object", [&] { return ran; }, where);
      return;
    }
    std::atomic<bool> done{false};
    std::thread thread([&] {
      running(f);
      done = true;
    });
    (void)waitOnMainFor("the row's thread that calls the object", [&] { return done.load(); }, where);
    if (!done) thread.detach();  // the wait failed the row; the thread ends with the program
    else thread.join();
  }

  // Inside the callback: lets go of the object there (its destructor runs now, or at the end
  // of the work under way when that work holds it) and notes the thread. Once only.
  //
  // The row keeps no weak reference to an object gone here: one would keep the memory of an
  // object made by `make_shared` (its control block's) after its destructor, and a use of the
  // object once the callback returns would read that memory unseen by the sanitizers. Only an
  // object that work under way still holds is watched on.
  void inCallback() {
    std::shared_ptr<void> last, with;
    std::weak_ptr<void> watched;
    {
      std::unique_lock lock(mutex_);
      const pid_t here = letGoThreadId();
      if (!changed_.wait_for(lock, waitLimit(), [&] {
            return (calling_ == 0 || calling_ == here) && (running_ == 0 || running_ == here);
          }))
        return waitRanOut("the row's call to return before the callback lets go");
      if (called_) return;
      last = std::move(held_);
      with = std::move(heldWith_);
      watched = std::exchange(watched_, {});
      thread_ = letGoThreadId();
      within_ = calling_ == here;
      inRowCode_ = !within_ && rowCodeDepth() > 0;
      if (!threadName_.empty()) ownThreads_ = threadsNamed(threadName_);
    }
    // The row's holder is the last: its end runs the object's destructor here, to its end.
    const bool last_holder = last.use_count() == 1;
    last.reset();
    with.reset();
    const bool gone = watched.expired();
    if (gone) {
      // Ended here: what touches it after the callback touches an object that has gone, even
      // where a weak reference keeps its block (LetGoMemory.h).
      if (last_holder) GuardedMemory::poisonEnded(object_);
      watched.reset();
    }
    std::lock_guard lock(mutex_);
    called_ = true;
    goneInCallback_ = gone;
    if (!gone) watched_ = std::move(watched);
    changed_.notify_all();
  }

  bool called() const {
    std::lock_guard lock(mutex_);
    return called_;
  }
  bool gone() const {
    std::lock_guard lock(mutex_);
    return called_ && (goneInCallback_ || watched_.expired());
  }
  // The thread the callback ran on, when it is not the main thread (whose queue the row runs).
  std::optional<pid_t> callbackThread() const {
    std::lock_guard lock(mutex_);
    if (!called_ || thread_ == ::getpid()) return std::nullopt;
    return thread_;
  }
  // The object's own threads that ran when the callback came (`watchThreadsNamed`).
  std::vector<pid_t> ownThreads() const {
    std::lock_guard lock(mutex_);
    return ownThreads_;
  }

  // The row's end: the callback came and let go of the object, the object is gone, the thread
  // that called back (when not the main thread) has ended by itself, not waiting for itself,
  // and so have the object's own threads.
  void expectEnded(Place where = Place::here()) const {
    ASSERT_TRUE(waitOnMainFor("the callback that lets go of the object", [&] { return called(); }, where));
    ASSERT_TRUE(waitOnMainFor("the object let go to be gone", [&] { return gone(); }, where));
    if (const auto tid = callbackThread()) {
      ASSERT_TRUE(waitOnMainFor("the thread that called back to end", [&] { return !threadAlive(*tid); }, where));
    }
    for (pid_t tid : ownThreads()) {
      ASSERT_TRUE(waitOnMainFor("the object's own thread to end", [&] { return !threadAlive(tid); }, where));
    }
    expectKind(where);
  }

  // The callback came where the row's kind says.
  void expectKind(Place where = Place::here()) const {
    std::lock_guard lock(mutex_);
    if (!kind_ || !called_) return;
    const std::string at = std::string(" (") + where.file + ":" + std::to_string(where.line) + ")";
    switch (*kind_) {
      case PlaceKind::InTheCall:
        EXPECT_TRUE(within_) << "the callback came outside the row's call of the object ("
                             << (inRowCode_ ? "in the row's own code: make the call through LetGo::call"
                                            : thread_ != rowThread_ ? "on another thread" : "from a loop's turn")
                             << ")" << at;
        break;
      case PlaceKind::FromALoop:
        EXPECT_FALSE(within_ || inRowCode_) << "the callback came " << (within_ ? "within the row's call" : "in the row's own code")
                                            << ", not from a loop's turn" << at;
        break;
      case PlaceKind::FromAThread:
        EXPECT_NE(thread_, rowThread_) << "the callback came on the row's own thread" << at;
        break;
    }
  }

 private:
  // Runs the call `setOff` made in a loop's turn or on a thread of the row's: a callback on
  // another thread lets go only once it has returned, as for `call`, though the callback in it
  // is not within the row's call.
  void running(const std::function<void()>& f) {
    {
      std::lock_guard lock(mutex_);
      running_ = letGoThreadId();
    }
    f();
    std::lock_guard lock(mutex_);
    running_ = 0;
    changed_.notify_all();
  }

  // Armed for the row's whole life, and the last to go: the object's memory is watched after
  // its end (LetGoMemory.h).
  GuardedMemory memory_;
  const std::optional<PlaceKind> kind_;
  const pid_t rowThread_;
  bool within_ = false;     // the callback came within the row's call, on its thread
  bool inRowCode_ = false;  // ... or in the row's own code on its thread, outside any call
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<void> held_, heldWith_;
  std::weak_ptr<void> watched_;
  const void* object_ = nullptr;  // the object held, to watch its memory once it has ended
  std::vector<std::shared_ptr<void>> kept_;
  bool called_ = false;
  bool goneInCallback_ = false;
  pid_t calling_ = 0;  // the thread of the row's call under way
  pid_t running_ = 0;  // the thread of the row's call set off in a loop's turn or on a thread
  pid_t thread_ = 0;
  std::string threadName_;
  std::vector<pid_t> ownThreads_;
};

// A row of a folder's table: the holder's row name, the kind of place it shows, the road's name,
// and the road, which makes the object through its caller's road, gives `letGo` its last holder,
// and sets off the callback that lets go of it (`LetGo::setOff`, or a road of that kind).
struct LetGoRow {
  const char* holder;
  PlaceKind kind;
  const char* road;
  void (*letGoInCallback)(LetGo&);
};

// A row is named and shown as `<holder>_<kind>_<road>`.
inline std::string nameOf(const LetGoRow& row) {
  return std::string(row.holder) + "_" + placeKindName(row.kind) + "_" + row.road;
}
inline void PrintTo(const LetGoRow& row, std::ostream* os) { *os << nameOf(row); }
inline std::string letGoRowName(const ::testing::TestParamInfo<LetGoRow>& row) { return nameOf(row.param); }

inline void runLetGoRow(const LetGoRow& row) {
  LetGo letGo(row.kind);
  ++rowCodeDepth();
  row.letGoInCallback(letGo);
  --rowCodeDepth();
  letGo.expectEnded();
}

class LetGoInOwnCallback : public ::testing::TestWithParam<LetGoRow> {};

// A taker outside the kind: it calls its caller back only within a call the caller makes of it,
// on the caller's thread, never later from a thread or a queue of its own (a value function
// asked for a value, a completion answered at once). A caller cannot let go of it from inside
// such a callback without letting go of an object it is calling. Its row shows so instead: a
// test of a suite whose name ends in `CallsBackWithinTheCall`, named as a let-go row
// (`UICKeyChainStore_...`), that makes the caller's call through `during` and marks each
// callback with `callback`; a callback outside the call (or on another thread), or none at
// all, fails it.
class WithinTheCall {
 public:
  // Runs the caller's call of the object.
  void during(const std::function<void()>& call) {
    {
      std::lock_guard lock(mutex_);
      inCall_ = true;
      thread_ = letGoThreadId();
    }
    call();
    std::lock_guard lock(mutex_);
    inCall_ = false;
  }
  // Inside the callback.
  void callback() {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (!inCall_ || thread_ != letGoThreadId()) ++outside_;
  }
  // The callback came, only within the call; nor does the work the main queue holds by then
  // bring one later.
  void expectOnlyWithin(Place where = Place::here()) {
    bool drained = false;
    foundation::RunLoop::main().perform([&] { drained = true; });
    ASSERT_TRUE(waitOnMainFor("the main queue's work queued by the call", [&] { return drained; }, where));
    std::lock_guard lock(mutex_);
    EXPECT_GT(calls_, 0) << "the callback never came (" << where.file << ":" << where.line << ")";
    EXPECT_EQ(outside_, 0) << "a callback came outside the caller's call (" << where.file << ":" << where.line << ")";
  }

 private:
  std::mutex mutex_;
  bool inCall_ = false;
  pid_t thread_ = 0;
  int calls_ = 0, outside_ = 0;
};

}  // namespace testhome
