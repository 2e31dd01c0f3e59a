#pragma once
// Runs the main queue (`foundation::RunLoop::main()`) on Qt's event loop: a socket
// notifier watches the run loop's poll descriptor and a single-shot timer waits for its
// next timer deadline; either one drains the loop with `runOnce(0)`. Make it on the main
// thread after the QApplication; it emits `ran` after a drain that ran something (the screen
// repaints when that changed what it shows). With nothing posted and no timer due it never
// wakes.

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>

namespace ui::qt {

class MainQueueDriver : public QObject {
  Q_OBJECT

 public:
  explicit MainQueueDriver(QObject* parent = nullptr);
  // Runs what is ready now and re-arms the timer.
  void drain();

 signals:
  void ran();

 private:
  // A drain stops for Qt's events once it has run this long.
  static constexpr std::chrono::milliseconds kLongestDrain{4};
  void arm();
  QSocketNotifier* notifier_;
  QTimer* timer_;
};

}  // namespace ui::qt
