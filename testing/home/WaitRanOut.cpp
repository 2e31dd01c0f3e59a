// A fixture's wait that ran out fails the running test (testing/home/WaitRanOut.h).
#include <gtest/gtest.h>

extern "C" void kestraTestWaitRanOut(const char* what) { ADD_FAILURE() << "gave up waiting for " << what; }
