#pragma once
// A queue of blocks run on worker threads of its own, at most `maxConcurrentOperationCount`
// at a time, in the order they were added. Operations may carry a name so that a caller can
// ask whether one of that name is waiting or running. `cancelAllOperations` drops what has
// not started (an operation already running finishes); `setSuspended(true)` holds queued
// operations back until it is lifted.
//
// Thread-safe; blocks run on the queue's threads, never on the caller's, behind the door
// (CallerDoor.h). An exception of any type that escapes a block ends that block only: its type
// (never its text, which may quote what the block worked on) goes to `setExceptionHandler`'s
// handler, or without one to the door's log, so it never takes the process down. A handler
// that throws is logged by the door the same way. A block that owes somebody an answer gives it itself on every path: the
// queue knows nothing of it. The destructor drops what waits and waits for running
// blocks, except when it runs on one of the queue's own threads (the last owner let go
// inside a block): that thread finishes its block and ends on its own, and the program's
// end waits for it (OwnedThread.h).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/CallerDoor.h"

namespace foundation {

class OperationQueue {
 public:
  // A lambda goes where a block is taken.
  using Block = CallerBlock<void()>;

  explicit OperationQueue(size_t maxConcurrentOperationCount = 1);
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void addOperation(Block block, std::string name = {});
  // Waiting and running operations.
  size_t operationCount() const;
  // Whether an operation named `name` is waiting or running.
  bool hasOperationNamed(const std::string& name) const;
  void cancelAllOperations();
  void setSuspended(bool suspended);
  bool isSuspended() const;
  // Blocks the caller until no operation is waiting or running (suspended ones count as
  // waiting). From one of the queue's own blocks (an owner let go inside it), until no other
  // block runs: that block neither waits for its own end nor for the blocks behind it.
  void waitUntilAllOperationsAreFinished();

  // `handler` gets the escaped exception's type, demangled ("std::runtime_error", "int").
  // Replacing or removing it returns once no other thread is still in the old one.
  static void setExceptionHandler(CallerBlock<void(const std::string& type)> handler);

 private:
  struct State;
  static void workerLoop(std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace foundation
