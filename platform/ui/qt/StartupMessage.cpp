#include "platform/ui/qt/StartupMessage.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QMessageBox>

#include "platform/ui/qt/RuntimeFolder.h"

namespace ui::qt {

namespace {

bool named(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// Qt ends the process (abort) when its platform cannot start: no display to connect to,
// or a platform that is not there. The window is worth nothing then.
[[noreturn]] void endQuietly(int) { ::_exit(1); }

}  // namespace

void showStartupMessage(int& argc, char** argv, const std::string& title, const std::string& text) {
  // Without a platform named and no display to reach, Qt's default platform would end the
  // process before anything is shown: the message on stderr is all there is.
  if (!named("QT_QPA_PLATFORM") && !named("DISPLAY") && !named("WAYLAND_DISPLAY")) return;
  // The window is shown by a child process, so that a platform that cannot start (a display
  // that does not answer, a platform that is missing) ends the child, not the caller, which
  // then ends as it means to. It leaves no core behind.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return;
  if (child == 0) {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(SIGABRT, endQuietly);
    {
      // The message may be the runtime folder's own refusal, which it says already: Qt does
      // not make that folder either.
      [[maybe_unused]] const std::string refused = keepRefusedRuntimeFolderFromQt();
      QApplication app(argc, argv);
      const QString platform = QGuiApplication::platformName();
      if (platform != "offscreen" && platform != "minimal")
        QMessageBox::information(nullptr, QString::fromStdString(title), QString::fromStdString(text));
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace ui::qt
