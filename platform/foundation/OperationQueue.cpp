#include "platform/foundation/OperationQueue.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/OwnedThread.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace foundation {

namespace {
// Never destroyed: a queue's threads may still report while the process exits.
CallerHandler<const std::string&>& exceptionHandler() {
  static auto* const h = new CallerHandler<const std::string&>("OperationQueue", "exception handler");
  return *h;
}

// Where the door reports a block that threw, inside its `catch`: the exception's type goes to
// the handler, or without one the door's line to the door's log. Never throws: the worker
// goes on to its next operation whatever the handler does.
void report(const std::string& /*line*/) {
  try {
    if (exceptionHandler().call(currentExceptionType()) == CallOutcome::kAbsent)
      caller_door::threw({"OperationQueue", "operation"});
  } catch (...) {
    // No memory for the name: the line is lost, the queue goes on.
  }
}
}  // namespace

// Shared by the queue and its threads, so a thread that outlives the queue still has it.
struct OperationQueue::State {
  struct Op {
    Block block;
    std::string name;
  };
  explicit State(size_t max) : maxConcurrent(max) {}
  const size_t maxConcurrent;
  std::mutex mutex;
  std::condition_variable cv;
  std::condition_variable idle;
  std::deque<Op> waiting;
  std::vector<std::string> running;
  std::vector<OwnedThread> workers;
  size_t idleWorkers = 0;
  bool suspended = false;
  bool stopping = false;
};

OperationQueue::OperationQueue(size_t maxConcurrentOperationCount)
    : state_(std::make_shared<State>(std::max<size_t>(1, maxConcurrentOperationCount))) {}

OperationQueue::~OperationQueue() {
  std::vector<OwnedThread> workers;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->waiting.clear();
    workers.swap(state_->workers);
  }
  state_->cv.notify_all();
  // A worker let go of inside its own block is not waited for: it ends after that block.
  for (auto& t : workers) t.join();
}

void OperationQueue::setExceptionHandler(CallerBlock<void(const std::string&)> handler) {
  exceptionHandler().set(std::move(handler));
}

void OperationQueue::addOperation(Block block, std::string name) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->waiting.push_back({std::move(block), std::move(name)});
    // Threads are made as the load needs them and kept for the queue's life.
    if (state_->idleWorkers < state_->waiting.size() && state_->workers.size() < state_->maxConcurrent)
      state_->workers.emplace_back().start("OperationQueue", state_, &OperationQueue::workerLoop);
  }
  state_->cv.notify_one();
}

namespace {
// The queue whose worker the calling thread is, if any.
thread_local const void* tWorkerOf = nullptr;
}  // namespace

void OperationQueue::workerLoop(std::shared_ptr<State>& s) {
  tWorkerOf = s.get();
  std::unique_lock lock(s->mutex);
  for (;;) {
    ++s->idleWorkers;
    s->cv.wait(lock, [&] {
      return s->stopping || (!s->suspended && !s->waiting.empty() && s->running.size() < s->maxConcurrent);
    });
    --s->idleWorkers;
    if (s->stopping) return;
    State::Op op = std::move(s->waiting.front());
    s->waiting.pop_front();
    s->running.push_back(op.name);
    lock.unlock();
    (void)op.block.call({"OperationQueue", "operation", &report});
    op.block = nullptr;  // what the block held goes now, outside the lock
    lock.lock();
    s->running.erase(std::find(s->running.begin(), s->running.end(), op.name));
    s->idle.notify_all();
    s->cv.notify_one();
  }
}

size_t OperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size() + state_->running.size();
}

bool OperationQueue::hasOperationNamed(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  if (std::find(state_->running.begin(), state_->running.end(), name) != state_->running.end()) return true;
  return std::any_of(state_->waiting.begin(), state_->waiting.end(), [&](const State::Op& o) { return o.name == name; });
}

void OperationQueue::cancelAllOperations() {
  std::lock_guard lock(state_->mutex);
  state_->waiting.clear();
  state_->idle.notify_all();
}

void OperationQueue::setSuspended(bool suspended) {
  {
    std::lock_guard lock(state_->mutex);
    state_->suspended = suspended;
  }
  state_->cv.notify_all();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(state_->mutex);
  return state_->suspended;
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(state_->mutex);
  if (tWorkerOf == state_.get()) {
    // From one of its own blocks (its owner let go inside it): the block cannot wait for its
    // own end, nor for what waits behind it; it waits for the others running.
    state_->idle.wait(lock, [&] { return state_->running.size() <= 1; });
    return;
  }
  state_->idle.wait(lock, [&] { return state_->waiting.empty() && state_->running.empty(); });
}

}  // namespace foundation
