#include "platform/ui/qt/MainQueueDriver.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/foundation/RunLoop.h"

namespace ui::qt {

MainQueueDriver::MainQueueDriver(QObject* parent) : QObject(parent) {
  auto& loop = foundation::RunLoop::main();
  notifier_ = new QSocketNotifier(loop.pollFd(), QSocketNotifier::Read, this);
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
  connect(timer_, &QTimer::timeout, this, [this] { drain(); });
  // Blocks posted before the driver existed.
  QTimer::singleShot(0, this, [this] { drain(); });
}

void MainQueueDriver::drain() {
  auto& loop = foundation::RunLoop::main();
  // Bounded in count and in time, so that neither a block that keeps posting nor a run of
  // start-up work queued in turns of its own keeps Qt's own events (input, timers, paints)
  // waiting: what is left is still signalled on the loop's descriptor, and the notifier
  // comes back for it after them.
  const foundation::ClockInForce& clock = foundation::Clock::current();
  const foundation::MonoTime until = clock.now() + kLongestDrain;
  int ran = 0;
  while (ran < 64 && loop.runOnce(foundation::Duration::zero())) {
    ++ran;
    if (clock.now() >= until) break;
  }
  arm();
  // A drain that ran nothing (a wake-up token, an early timer) changed nothing to show.
  if (ran > 0) emit this->ran();
}

void MainQueueDriver::arm() {
  auto deadline = foundation::RunLoop::main().nextTimerDeadline();
  if (!deadline) {
    timer_->stop();
    return;
  }
  // Armed for the next due timer only, however far off (the agent's hourly ones): the main
  // thread sleeps until then. The longest a QTimer takes is about 24 days; a deadline past
  // it wakes once then and arms again.
  auto wait = *deadline - foundation::Clock::current().now();
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  timer_->start(int(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max())));
}

}  // namespace ui::qt
