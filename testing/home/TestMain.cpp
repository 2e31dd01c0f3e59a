// The test programs' main: Google Test's, and then the program's threads end before its
// static objects go (platform/foundation/ProgramThreads.h).
#include <gtest/gtest.h>

#include "platform/foundation/ProgramThreads.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  foundation::endProgramThreads();
  return status;
}
