#pragma once
// Test support for the program's startup window on a virtual display
// (testing/home/VirtualDisplay.h): a top-level window found by its title, read back as the
// pixels it shows, and closed as a window manager closes it when the user clicks its close
// button. Kept apart from the tests' sources: Xlib's macros (None,
// Status, Bool...) would clash with the names of other files compiled beside them. Any one
// thread; test code.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace startup_window {

// What a window shows: its size and its pixels as the server holds them.
struct WindowImage {
  int width = 0;
  int height = 0;
  std::vector<char> pixels;
  bool operator==(const WindowImage&) const = default;
};

// Waits (up to 90 s, while `alive` holds) until a mapped top-level window titled `title`
// shows the same image twice in a row, not of one colour alone; that image.
std::optional<WindowImage> paintedWindow(const std::string& display, const std::string& title,
                                         const std::function<bool()>& alive);
// Asks the window titled `title` to close (WM_DELETE_WINDOW); false when there is none.
bool closeWindow(const std::string& display, const std::string& title);

}  // namespace startup_window
