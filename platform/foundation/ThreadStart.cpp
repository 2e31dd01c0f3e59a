#include "platform/foundation/ThreadStart.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <memory>

namespace foundation {

std::thread startThreadBeside(CallerBlock<void()> body) {
  const auto run = [](const CallerBlock<void()>& b) { (void)b.call({"ThreadStart", "thread"}); };
  cpu_set_t callers;
  CPU_ZERO(&callers);
  if (::sched_getaffinity(0, sizeof callers, &callers) != 0) return std::thread(run, std::move(body));
  cpu_set_t others = callers;
  if (const int here = ::sched_getcpu(); here >= 0 && here < CPU_SETSIZE) CPU_CLR(here, &others);
  if (CPU_COUNT(&others) == 0) return std::thread(run, std::move(body));
  // The new thread is kept off the caller's CPU until it runs; it then takes the caller's whole
  // set back, but only once the caller has kept it off, so that it never keeps the smaller set.
  auto placed = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([run, body = std::move(body), callers, placed] {
    placed->wait(false);
    ::sched_setaffinity(0, sizeof callers, &callers);
    run(body);
  });
  // Refused (a set the system no longer allows), the thread starts where it was queued.
  ::pthread_setaffinity_np(thread.native_handle(), sizeof others, &others);
  placed->store(true);
  placed->notify_one();
  return thread;
}

}  // namespace foundation
