/*
 * Polls an X server for a window by its title and copies its pixels, or sends that window a close
 * request. Both entry points open their own connection, install the handler that lets failed
 * requests return, and share the title search. The search is repeated on each poll, so a window
 * that appears late or is replaced is still found.
 */
#include "app/StartupWindowX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace startup_window {

namespace {

// The mapped top-level window titled `title` (0 when none).
Window windowTitled(Display* x, const std::string& title) {
  // Only direct children of the root are searched, bottom of the stacking order first, and the
  // first match wins.
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

std::optional<WindowImage> imageOf(Display* x, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
  XImage* image = XGetImage(x, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                            ZPixmap);
  if (!image) return std::nullopt;
  WindowImage out;
  out.width = attributes.width;
  out.height = attributes.height;
  for (int row = 0; row < image->height; ++row)
    for (int column = 0; column < image->width; ++column) {
      // Red is taken from bits 16-23, green from 8-15, blue from 0-7: 0x336699 is stored as hex
      // 33, 66, 99.
      const unsigned long pixel = XGetPixel(image, column, row) & 0xFFFFFF;
      out.pixels.push_back(char(pixel >> 16));
      out.pixels.push_back(char(pixel >> 8));
      out.pixels.push_back(char(pixel));
    }
  XDestroyImage(image);
  return out;
}

// Compares each byte with the same channel of the first pixel, byte 7 with byte 1; an empty image
// counts as one colour.
bool oneColour(const WindowImage& image) {
  for (std::size_t i = 3; i < image.pixels.size(); ++i)
    if (image.pixels[i] != image.pixels[i % 3]) return false;
  return true;
}

// A failed request (a window gone between two calls) is no reason to end the test.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::optional<WindowImage> paintedWindow(const std::string& display, const std::string& title,
                                         const std::function<bool()>& alive) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return std::nullopt;
  // Xlib's default handler would exit the process; this setting is process-wide and outlasts the
  // call.
  XSetErrorHandler(ignoreErrors);
  std::optional<WindowImage> last, shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!shown && alive() && std::chrono::steady_clock::now() < deadline) {
    std::optional<WindowImage> now;
    if (Window window = windowTitled(x, title)) now = imageOf(x, window);
    if (now && last && *now == *last && !oneColour(*now)) shown = now;
    // Stored even when empty, so a window that vanishes must match over two polls again.
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XCloseDisplay(x);
  return shown;
}

bool closeWindow(const std::string& display, const std::string& title) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  XSetErrorHandler(ignoreErrors);
  const Window window = windowTitled(x, title);
  if (window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers this to the client that created the window.
    XSendEvent(x, window, False, NoEventMask, &event);
    XSync(x, False);
  }
  XCloseDisplay(x);
  return window != 0;
}

}  // namespace startup_window
