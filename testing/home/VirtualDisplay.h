#pragma once
// An X server of a test's own: Xvfb on a free display, ended with the object. For tests that
// must show a real window (the desktop road, the startup window). Any one thread; test code.

#include <string>

namespace testhome {

class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  // ":<number>", or empty when no X server could be started.
  std::string display;

 private:
  int pid_ = -1;
};

}  // namespace testhome
