#include "platform/foundation/DynamicLibrary.h"

#include <dlfcn.h>

namespace foundation {

DynamicLibrary::DynamicLibrary(const char* soname) : soname_(soname) {
  // Local: the library's names stay out of the process's global scope.
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    error_ = soname_ + " could not be loaded" + (why ? std::string(": ") + why : "");
  }
}

void* DynamicLibrary::symbol(const char* name) {
  void* found = handle_ ? ::dlsym(handle_, name) : nullptr;
  if (!found && error_.empty()) error_ = soname_ + " lacks " + name;
  return found;
}

}  // namespace foundation
