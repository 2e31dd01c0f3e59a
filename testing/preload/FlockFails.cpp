// Test support, preloaded into a program (LD_PRELOAD): every flock fails with the error
// KESTRA_FLOCK_ERROR names ("EOPNOTSUPP"; ENOLCK otherwise), as on a file system that
// keeps no locks (a network share without a lock service, ...).
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int flock(int, int) {
  const char* name = std::getenv("KESTRA_FLOCK_ERROR");
  errno = name && std::strcmp(name, "EOPNOTSUPP") == 0 ? EOPNOTSUPP : ENOLCK;
  return -1;
}
