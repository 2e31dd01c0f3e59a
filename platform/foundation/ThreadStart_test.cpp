#include "platform/foundation/ThreadStart.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <vector>

namespace foundation {
namespace {

cpu_set_t currentSet() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  return set;
}

int firstCpu(const cpu_set_t& set) {
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) return cpu;
  return -1;
}

// The started thread runs its work with its creator's whole set of CPUs, not the smaller set
// it began on, whatever the creator may use: every CPU, two, or one (no other CPU to begin on).
TEST(ThreadStart, TheThreadRunsWithItsCreatorsWholeSetOfCpus) {
  const cpu_set_t all = currentSet();
  std::vector<cpu_set_t> sets{all};
  const int first = firstCpu(all);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  sets.push_back(one);
  if (CPU_COUNT(&all) > 1) {
    cpu_set_t two = all;
    for (int cpu = first + 1, kept = 1; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &two) && ++kept > 2) CPU_CLR(cpu, &two);
    sets.push_back(two);
  }
  for (const cpu_set_t& set : sets) {
    SCOPED_TRACE(CPU_COUNT(&set));
    std::thread creator([&] {
      ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
      for (int i = 0; i < 50; ++i) {
        cpu_set_t seen;
        CPU_ZERO(&seen);
        bool ran = false;
        startThreadBeside([&] {
          seen = currentSet();
          ran = true;
        }).join();
        ASSERT_TRUE(ran);
        ASSERT_TRUE(CPU_EQUAL(&seen, &set)) << "round " << i;
      }
      // The creator's own set is left as it was.
      const cpu_set_t after = currentSet();
      EXPECT_TRUE(CPU_EQUAL(&after, &set));
    });
    creator.join();
  }
}

}  // namespace
}  // namespace foundation
