#pragma once
// A message a program gives before (or instead of) its window: on a display it is shown in a
// small window of its own that the user closes; on the offscreen and minimal platforms,
// where nobody could close it, nothing is shown, nor without a display to show it on (a
// platform that cannot start ends only the child process that shows the window). Main
// thread, before any other Qt application object exists and before other threads start.

#include <string>

namespace ui::qt {

void showStartupMessage(int& argc, char** argv, const std::string& title, const std::string& text);

}  // namespace ui::qt
