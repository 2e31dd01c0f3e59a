#pragma once
// A shared library opened while the program runs instead of linked in, for a library that is
// used late or seldom (libcurl, libcups): it then costs nothing before `main`. It is opened
// with its names kept local (RTLD_NOW | RTLD_LOCAL) and never closed, as its functions may
// run on any thread while the process exits. What could not be opened or resolved is said
// by `error()` ("libcups.so.2 lacks cupsServer"), the first failure only. Not thread-safe:
// a loader opens it once, behind a function-local static, and keeps what it resolved.

#include <string>

namespace foundation {

class DynamicLibrary {
 public:
  explicit DynamicLibrary(const char* soname);

  bool opened() const { return handle_ != nullptr; }
  // Sets `slot` to the entry point `name` (nullptr when the library lacks it or is not open).
  template <class Fn>
  bool resolve(const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(symbol(name));
    return slot != nullptr;
  }
  const std::string& error() const { return error_; }

 private:
  void* symbol(const char* name);

  std::string soname_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace foundation
