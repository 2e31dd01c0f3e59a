#include "platform/foundation/Memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace foundation {
namespace {

// Bytes the heap arenas hold from the system (mapped blocks apart).
std::size_t arenaBytes() { return ::mallinfo2().arena; }

// What a snapshot of a big order does on the backup's writer thread: a large text made and
// freed, then a document of many small records built and freed.
void buildAndDropADocument() {
  { std::string text(std::size_t(12) << 20, 'x'); }
  std::vector<std::unique_ptr<std::string>> records;
  for (int i = 0; i < 100000; ++i) records.push_back(std::make_unique<std::string>(120, char('a' + i % 26)));
}

TEST(Memory, WhatAThreadFreesLeavesTheProcess) {
  fixHeapThresholds();
  const std::size_t before = arenaBytes();
  std::thread(buildAndDropADocument).join();
  giveBackFreeMemory();
  // The records took some 17 MB, less than twice the text; at most the free end a thread may keep stays.
  EXPECT_LE(arenaBytes(), before + kKeptFreeEnd + (std::size_t(1) << 20));
}

}  // namespace
}  // namespace foundation
