#include "platform/foundation/ProgramThreads.h"
#include "platform/ui/qt/Host.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadName.h"
#include "platform/foundation/ThreadStart.h"
#include "platform/ui/qt/MainQueueDriver.h"
#include "platform/ui/qt/Offscreen.h"
#include "platform/ui/qt/Painter.h"
#include "platform/ui/qt/RuntimeFolder.h"
#include "platform/ui/qt/ScreenWidget.h"

namespace ui::qt {
namespace {

// Keeps the desktop's screen saver away from `window` while the application's idle timer
// is disabled, through xdg-screensaver on X11 when it is installed; elsewhere nothing.
class ScreenSaverInhibitor {
 public:
  explicit ScreenSaverInhibitor(QWidget& window) : window_(window) {
    if (QGuiApplication::platformName() == "xcb") tool_ = QStandardPaths::findExecutable("xdg-screensaver");
  }
  ~ScreenSaverInhibitor() { set(false); }
  void set(bool suspend) {
    if (tool_.isEmpty() || suspend == suspended_) return;
    suspended_ = suspend;
    QProcess::startDetached(tool_, {suspend ? "suspend" : "resume", QString::number(window_.winId())});
  }

 private:
  QWidget& window_;
  QString tool_;
  bool suspended_ = false;
};

// For start-up measurement: finds the first usable moment after the first frame, the start
// of the first quarter second in which the main thread answers a 5 ms timer within a frame
// (16 ms) every time, and the longest the main thread was held meanwhile. It then writes
// "first-usable <moment> <longest hold> <main-thread CPU> <CPU to the first frame> <CPU to the
// usable moment> <longest hold by CPU> <process CPU to the first frame> <process CPU to the
// usable moment>" on the standard output and quits: the moment in ms of the steady clock; the
// hold; the main thread's CPU time from the first frame to the end of the quiet quarter second;
// its CPU time since the process began, at the first frame and at the first usable moment; the
// most CPU time the main thread spent between two answers of the timer (the hold without the
// waits for a core, which a busy machine lengthens); and the CPU time of all the process's
// threads, at the first frame and at the first usable moment; all in ms. The start-up
// benchmark's bare Qt window (bench/bare_qt_window.cpp) repeats this probe: keep the two alike.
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

// Start-up work put off until the window's first frame (foundation::FirstFrame) is let go
// once that frame is painted, or after kLongestHold when no frame comes (a window that is
// never shown), so nothing waits for ever. For start-up measurement it also writes
// "first-frame" on the standard output then, and quits (KESTRA_FIRST_FRAME_EXIT) or goes on
// to the first usable moment (KESTRA_FIRST_USABLE_EXIT, see UsableProbe).
class FirstFrameWatcher : public QObject {
 public:
  static constexpr int kLongestHoldMs = 2000;
  enum class Exit { Never, AtFirstFrame, WhenUsable };
  explicit FirstFrameWatcher(Exit exit) : exit_(exit) {
    foundation::FirstFrame::hold();
    QTimer::singleShot(kLongestHoldMs, this, [this] { release(); });
  }
  ~FirstFrameWatcher() override { release(); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted_) {
      painted_ = true;
      QMetaObject::invokeMethod(
          this, [this] {
            release();
            if (exit_ == Exit::Never) return;
            std::fputs("first-frame\n", stdout);
            std::fflush(stdout);
            if (exit_ == Exit::AtFirstFrame)
              QCoreApplication::exit(0);
            else
              probe_ = std::make_unique<UsableProbe>();
          },
          Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void release() {
    if (released_) return;
    released_ = true;
    foundation::FirstFrame::painted();
  }
  Exit exit_;
  bool painted_ = false;
  bool released_ = false;
  std::unique_ptr<UsableProbe> probe_;
};

FirstFrameWatcher::Exit startUpMeasurement() {
  if (std::getenv("KESTRA_FIRST_USABLE_EXIT")) return FirstFrameWatcher::Exit::WhenUsable;
  if (std::getenv("KESTRA_FIRST_FRAME_EXIT")) return FirstFrameWatcher::Exit::AtFirstFrame;
  return FirstFrameWatcher::Exit::Never;
}

// Follows the desktop's state of the application: in front with the focus is active; in
// front without it inactive; minimised or hidden the background.
void followState(Application& application, Qt::ApplicationState state, bool minimised) {
  if (minimised || state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) {
    application.enterBackground();
    return;
  }
  if (application.applicationState() == ApplicationState::Background) application.enterForeground();
  if (state == Qt::ApplicationActive)
    application.becomeActive();
  else
    application.resignActive();
}

// Sees the screen's window minimised and restored (the desktop's application state does
// not always change with it).
class MinimiseWatcher : public QObject {
 public:
  MinimiseWatcher(QWidget& window, Application& application) : window_(window), application_(application) {
    window_.installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::WindowStateChange)
      followState(application_, QGuiApplication::applicationState(), window_.isMinimized());
    return false;
  }

 private:
  QWidget& window_;
  Application& application_;
};

// The starting scale: `asked`, else ORVO_SCALE when it is a number from 0.5 to 4, else 1.
double startingScale(double asked) {
  if (asked > 0) return asked;
  const char* env = std::getenv("ORVO_SCALE");
  if (!env || !*env) return 1;
  char* end = nullptr;
  const double v = std::strtod(env, &end);
  if (*end == '\0' && v >= 0.5 && v <= 4) return v;
  std::fprintf(stderr, "ORVO_SCALE must be a number from 0.5 to 4, not \"%s\": the scale is 1\n", env);
  return 1;
}

// The window's frame (title bar and borders) that the display's free area must also hold,
// in pixels: the frame is known only once the window shows, so a typical one is allowed for.
constexpr int kFrameAllowanceWidth = 16;
constexpr int kFrameAllowanceHeight = 48;

// `scale`, made smaller when the window would not fit in the free area of the display it
// opens on (the desktop's panels left out).
double fittingScale(double scale) {
  const QScreen* display = QGuiApplication::primaryScreen();
  if (!display) return scale;
  const QSize free = display->availableGeometry().size() - QSize(kFrameAllowanceWidth, kFrameAllowanceHeight);
  const double fitted = ScreenWidget::scaleToFit(scale, free);
  if (fitted < scale)
    std::fprintf(stderr, "the window opens at scale %.2f, as scale %g would not fit on the display\n", fitted, scale);
  return fitted;
}

// A quit asked for before the host's application existed (-1: none).
std::atomic<int> pendingQuit{-1};

void quitWhenRunning(QCoreApplication& app, int status) {
  QMetaObject::invokeMethod(&app, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}

// Readies, on a thread of its own while the application launches, what the first frame's
// text needs and Qt shares between threads: fontconfig's set-up (`setUpFonts`) and Qt's font
// database (every installed family and style). The main thread's first text then finds them
// made instead of making them; what Qt keeps per thread (a size's font engine) it makes itself,
// and a warm-up of those here would only hold the database's lock against it. Made once the
// application exists (the font database belongs to its platform) and waited for before it goes.
class FontWarmUp {
 public:
  FontWarmUp()
      : thread_(foundation::startThreadBeside([] {
          foundation::setCurrentThreadName("Font warm-up");
          setUpFonts();
          QFontDatabase::families();
        })) {}
  ~FontWarmUp() { thread_.join(); }
  FontWarmUp(const FontWarmUp&) = delete;
  FontWarmUp& operator=(const FontWarmUp&) = delete;

 private:
  std::thread thread_;
};

}  // namespace

struct HostedWindow::Parts {
  explicit Parts(Window& window) : screen(&window) {
    QObject::connect(&driver, &MainQueueDriver::ran, &screen, [this] { screen.update(); });
    screen.show();
  }
  MainQueueDriver driver;
  ScreenWidget screen;
};

HostedWindow::HostedWindow(Window& window) {
  ensureGuiApplication();
  parts_ = std::make_unique<Parts>(window);
}

HostedWindow::~HostedWindow() = default;

void HostedWindow::runFor(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(std::max(0.0, seconds) * 1000)),
                     Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

void requestQuit(int status) {
  // Noted first, then sent to an application that exists: `runApplication` looks at the note
  // right after making its application, so one of the two always reaches the loop.
  pendingQuit = status;
  if (QCoreApplication* app = QCoreApplication::instance()) quitWhenRunning(*app, status);
}

void prepareFonts() {
  static std::once_flag once;
  std::call_once(once, [] {
    foundation::startThreadBeside([] {
      foundation::setCurrentThreadName("Font set-up");
      setUpFonts();
    }).detach();
  });
}

int runApplication(int& argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate, const HostOptions& options) {
  return runApplication(argc, argv, [&delegate] { return std::move(delegate); }, options);
}

int runApplication(int& argc, char** argv, const std::function<std::shared_ptr<ApplicationDelegate>()>& make,
                   const HostOptions& options) {
  if (const std::string refused = keepRefusedRuntimeFolderFromQt(); !refused.empty())
    std::fprintf(stderr, "%s\n", refused.c_str());
  QApplication app(argc, argv);
  if (const int status = pendingQuit.load(); status >= 0) quitWhenRunning(app, status);
  foundation::RunLoop::main();  // the main queue belongs to this thread
  // The font database is read beside the program's own start-up work (the delegate's making
  // and its launch); the first text waits only for what is left of it then.
  const FontWarmUp fontWarmUp;
  std::shared_ptr<ApplicationDelegate> delegate = make();
  // Measuring and painting text wait for the set-up `prepareFonts` began (or make it, when its
  // thread has not started yet); the launch goes on meanwhile.
  installTextMetrics();
  MainQueueDriver driver;
  auto& application = Application::shared();
  application.setExitHook([](int status) { QCoreApplication::exit(status); });
  application.setOpenUrlHook([](const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  });
  ScreenWidget screen(nullptr, fittingScale(startingScale(options.scale)));
  screen.setWindowTitle(QString::fromStdString(options.title));
  QObject::connect(&driver, &MainQueueDriver::ran, &screen, [&screen] { screen.update(); });
  ScreenSaverInhibitor inhibitor(screen);
  FirstFrameWatcher firstFrame(startUpMeasurement());
  screen.installEventFilter(&firstFrame);
  application.setIdleTimerHook([&inhibitor](bool disabled) { inhibitor.set(disabled); });
  application.launch(std::move(delegate));
  screen.show();
  // The application's notifications (became active, entered background) follow the desktop.
  MinimiseWatcher minimise(screen, application);
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, &screen, [&application, &screen](Qt::ApplicationState state) {
    followState(application, state, screen.isMinimized());
  });
  int status = app.exec();
  application.terminate();
  application.setIdleTimerHook(nullptr);
  // The program's threads end while everything they may use is still there.
  foundation::endProgramThreads();
  return application.exitStatus().value_or(status);
}

}  // namespace ui::qt
