#pragma once
// Test support: makes the calling thread bound by file modes even when it runs as root, so
// that a folder made read-only (mode 0500) cannot be written by it. Root passes over file
// modes through the capability CAP_DAC_OVERRIDE; this drops it from the thread's effective
// set. Threads the caller starts afterwards inherit that; threads already running keep
// theirs, so call it before any other thread is started. Header-only; test code.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace services {

// True when the thread is now bound by file modes (also when it never had the capability).
inline bool boundByFileModes() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_DAC_OVERRIDE / 32].effective &= ~(1u << (CAP_DAC_OVERRIDE % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace services
