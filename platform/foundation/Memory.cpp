#include "platform/foundation/Memory.h"

#include <malloc.h>

namespace foundation {

void giveBackFreeMemory() { ::malloc_trim(0); }

void fixHeapThresholds() {
  ::mallopt(M_MMAP_THRESHOLD, int(kMappedBlock));
  ::mallopt(M_TRIM_THRESHOLD, int(kKeptFreeEnd));
}

}  // namespace foundation
