#pragma once
// Runs an application of the screen model in a desktop window: makes the QApplication,
// measures text with Qt, drives the main queue from Qt's event loop, installs the
// application's hooks (opening a URL asks the desktop; exiting quits the event loop with
// the status), launches the delegate and shows the screen until the application exits or
// the window closes. While the application disables its idle timer the desktop's screen
// saver is suspended for the window (xdg-screensaver on X11, when installed). The
// application's state follows the desktop's (focus: active; no focus: inactive; minimised
// or hidden: background), so the application object posts its notifications in a real run;
// closing the window terminates it. No other event loop runs anywhere. Main thread.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace ui::qt {

struct HostOptions {
  // The window's starting size: the screen's at this scale, or smaller when that would not
  // fit in the display's free area (the window can be resized and the screen follows).
  // 0: the scale in the environment variable ORVO_SCALE (a number from
  // 0.5 to 4), else 1.
  double scale = 0;
  std::string title = "OrvoMobile";
};

int runApplication(int& argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate,
                   const HostOptions& options = {});
// The same, with the delegate made by `make` (and whatever the program sets up before its
// application launches) once the QApplication exists and Qt's font database is being read
// on a thread beside it: the program's own start-up work then runs while the fonts are read,
// instead of the first frame's first text waiting for them afterwards. `make` runs on the
// main thread before text is measured with Qt (as work done before `runApplication`).
int runApplication(int& argc, char** argv, const std::function<std::shared_ptr<ApplicationDelegate>()>& make,
                   const HostOptions& options = {});

// A window of the screen model shown on Qt's event loop as `runApplication` shows it: the
// main queue driven from the loop, the screen repainted when the queue ran work. For a
// program that runs the loop itself, a piece at a time (the wake-up benchmark); it makes the
// QApplication when there is none (as `ensureGuiApplication` does). Main thread, after
// `foundation::RunLoop::main()` belongs to it.
class HostedWindow {
 public:
  explicit HostedWindow(Window& window);
  ~HostedWindow();
  HostedWindow(const HostedWindow&) = delete;
  HostedWindow& operator=(const HostedWindow&) = delete;
  // Runs Qt's event loop for `seconds` (one timer of its own ends it).
  void runFor(double seconds);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Asks the host's event loop to end with `status`, as closing the window does: a request
// made before `runApplication` has started its loop (or even made its application) ends the
// loop as soon as it starts. Any thread (a program's signal watcher).
void requestQuit(int status);

// Starts reading the system's font configuration (fontconfig's set-up: its configuration
// files and font caches, tens of milliseconds) on a thread of its own, so that the first
// frame's first text does not wait for it on the main thread. A program calls it first thing
// in `main`, before its own start-up work. `runApplication` finishes the set-up before Qt
// reads fonts (it waits for the thread's set-up, or makes it itself when the thread has not
// begun), so the configuration is read once, never by both threads. Later calls do nothing;
// without fontconfig in the process nothing happens. Any thread.
void prepareFonts();

}  // namespace ui::qt
