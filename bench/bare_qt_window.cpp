// The floor of the start-up benchmark: a bare Qt 6 window of the application's size that
// writes "first-frame" on the standard output once its first frame is painted, and quits
// (with "--stay" it stays open: the floor of the wake-ups at rest). With
// KESTRA_FIRST_USABLE_EXIT it goes on to its first usable moment, writes "first-usable ..."
// and quits then.
// The first-frame hook and the usable probe repeat the ones of the Qt host
// (platform/ui/qt/Host.cpp) on purpose: the floor links Qt alone, never the host or the SDK,
// so what the host loads and does at start-up stays out of it. Keep them alike, so both
// programs are timed to the same events.
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The first usable moment after the first frame: see UsableProbe in platform/ui/qt/Host.cpp.
class UsableProbe : public QObject {
 public:
  static constexpr double kIntervalMs = 5, kFrameMs = 16, kQuietMs = 250;
  UsableProbe() {
    last_ = free_ = nowMs();
    cpuAtStart_ = lastCpu_ = cpuAtFree_ = cpuMs();
    processCpuAtStart_ = processCpuAtFree_ = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start(int(kIntervalMs));
  }
  static double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  // The main thread's CPU time (the probe runs on it), or the whole process's by `clock`.
  static double cpuMs(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  }

 private:
  void tick() {
    const double now = nowMs(), held = now - last_ - kIntervalMs;
    const double cpu = cpuMs();
    last_ = now;
    // The main thread's own work between two answers of the timer: what held it, without the
    // time it waited for a core (which the machine's load, not the program, decides).
    longestCpu_ = std::max(longestCpu_, cpu - lastCpu_);
    lastCpu_ = cpu;
    if (held > kFrameMs) {
      free_ = now;
      cpuAtFree_ = cpu;
      processCpuAtFree_ = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
      longest_ = std::max(longest_, held);
    }
    if (now - free_ < kQuietMs) return;
    timer_.stop();
    std::printf("first-usable %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", free_, longest_, cpu - cpuAtStart_,
                cpuAtStart_, cpuAtFree_, longestCpu_, processCpuAtStart_, processCpuAtFree_);
    std::fflush(stdout);
    QCoreApplication::exit(0);
  }
  QTimer timer_;
  double last_ = 0, free_ = 0, longest_ = 0, cpuAtStart_ = 0, lastCpu_ = 0, cpuAtFree_ = 0, longestCpu_ = 0,
         processCpuAtStart_ = 0, processCpuAtFree_ = 0;
};

class BareWindow : public QWidget {
 public:
  explicit BareWindow(bool stay) : stay_(stay), untilUsable_(std::getenv("KESTRA_FIRST_USABLE_EXIT") != nullptr) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.drawText(rect(), Qt::AlignCenter, "OrvoMobile");
    if (done_ || stay_) return;
    done_ = true;
    QMetaObject::invokeMethod(
        this, [this] {
          std::fputs("first-frame\n", stdout);
          std::fflush(stdout);
          if (untilUsable_)
            probe_ = std::make_unique<UsableProbe>();
          else
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
  }

 private:
  bool done_ = false;
  bool stay_ = false;
  bool untilUsable_ = false;
  std::unique_ptr<UsableProbe> probe_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  BareWindow window(argc > 1 && std::strcmp(argv[1], "--stay") == 0);
  window.resize(320, 568);
  window.setWindowTitle("OrvoMobile");
  window.show();
  return app.exec();
}
