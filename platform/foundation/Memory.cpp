/*
 * Returns free heap pages through glibc's `malloc_trim`, keeping no padding.
 */
#include "platform/foundation/Memory.h"

#include <malloc.h>

namespace foundation {

void giveBackFreeMemory() { ::malloc_trim(0); }

}  // namespace foundation
