#pragma once
// Test support: makes the calling thread bound by file modes even when it runs as root, so
// that a folder made read-only (mode 0500) cannot be written by it and a file of mode 000
// cannot be read. Root passes over file modes through the capabilities CAP_DAC_OVERRIDE
// (reading and writing) and CAP_DAC_READ_SEARCH (reading); this drops both from the thread's
// effective set. Threads the caller starts afterwards inherit that; threads already running
// keep theirs, so call it before any other thread is started. `boundByFileModesAcrossExec`
// also takes them out of the bounding set, so that a program the process then executes is
// bound as well (root's capabilities are granted again at exec otherwise). Header-only; test
// code.

#include <initializer_list>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace services {

// True when the thread is now bound by file modes (also when it never had the capabilities).
inline bool boundByFileModes() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// As `boundByFileModes`, for this thread and every program it executes from now on. For a
// child between fork and exec (async-signal-safe calls only).
inline bool boundByFileModesAcrossExec() {
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  return boundByFileModes();
}

}  // namespace services
