#include "platform/ui/qt/Host.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadName.h"
#include "platform/ui/qt/MainQueueDriver.h"
#include "platform/ui/qt/Painter.h"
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

// Start-up work put off until the window's first frame (foundation::FirstFrame) is let go
// once that frame is painted, or after kLongestHold when no frame comes (a window that is
// never shown), so nothing waits for ever. For start-up measurement (the start-up benchmark
// sets KESTRA_FIRST_FRAME_EXIT) it also writes "first-frame" on the standard output then and
// quits.
class FirstFrameWatcher : public QObject {
 public:
  static constexpr int kLongestHoldMs = 2000;
  explicit FirstFrameWatcher(bool exitAtFirstFrame) : exit_(exitAtFirstFrame) {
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
            if (!exit_) return;
            std::fputs("first-frame\n", stdout);
            std::fflush(stdout);
            QCoreApplication::exit(0);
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
  bool exit_;
  bool painted_ = false;
  bool released_ = false;
};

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

// fontconfig's set-up (`FcInit`), looked up rather than linked, so that a Qt without
// fontconfig starts as before; null without it.
using FcInitFunction = int (*)();
FcInitFunction fcInit() {
  static const auto init = reinterpret_cast<FcInitFunction>(::dlsym(RTLD_DEFAULT, "FcInit"));
  return init;
}

// Runs fontconfig's set-up once for the process, on whichever thread comes first; a thread
// that comes while it runs waits for it. fontconfig alone does not serialise it: two threads
// that find it not yet done each load the whole configuration and keep one.
void setUpFontsOnce() {
  static std::once_flag once;
  if (const auto init = fcInit()) std::call_once(once, [init] { init(); });
}

}  // namespace

void requestQuit(int status) {
  // Noted first, then sent to an application that exists: `runApplication` looks at the note
  // right after making its application, so one of the two always reaches the loop.
  pendingQuit = status;
  if (QCoreApplication* app = QCoreApplication::instance()) quitWhenRunning(*app, status);
}

void prepareFonts() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!fcInit()) return;
    std::thread([] {
      foundation::setCurrentThreadName("Font set-up");
      setUpFontsOnce();
    }).detach();
  });
}

int runApplication(int& argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate, const HostOptions& options) {
  QApplication app(argc, argv);
  if (const int status = pendingQuit.load(); status >= 0) quitWhenRunning(app, status);
  foundation::RunLoop::main();  // the main queue belongs to this thread
  // Qt reads fonts from here on: the set-up `prepareFonts` began is finished (or done here,
  // when its thread has not started yet) rather than made a second time.
  setUpFontsOnce();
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
  FirstFrameWatcher firstFrame(std::getenv("KESTRA_FIRST_FRAME_EXIT") != nullptr);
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
  return application.exitStatus().value_or(status);
}

}  // namespace ui::qt
