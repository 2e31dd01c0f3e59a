#include "platform/print/CupsLibrary.h"

#include "platform/foundation/DynamicLibrary.h"

namespace print {
namespace {

struct Loaded {
  CupsLibrary library;
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded out;
  foundation::DynamicLibrary lib(CupsLibrary::kSoname);
  CupsLibrary& l = out.library;
  if (lib.opened()) {
#define KESTRA_CUPS_RESOLVE(name) lib.resolve(#name, l.name);
    KESTRA_CUPS_ENTRIES(KESTRA_CUPS_RESOLVE)
#undef KESTRA_CUPS_RESOLVE
  }
  out.error = lib.error();
  out.ok = out.error.empty();
  return out;
}

}  // namespace

const CupsLibrary* CupsLibrary::get(std::string* error) {
  // Kept for the whole process: jobs on their own threads may use it while the process exits.
  static const Loaded* const loaded = new Loaded(load());
  if (!loaded->ok) {
    if (error) *error = loaded->error;
    return nullptr;
  }
  return &loaded->library;
}

}  // namespace print
