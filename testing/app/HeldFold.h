#pragma once
// Test support: a write of the order store refused. Another connection folds the store's
// database whole (a TRUNCATE checkpoint) while a reader holds a snapshot, and waits for the
// reader in its busy handler with the database's write lock held, until the test lets it go:
// a write of the store meanwhile waits for the lock until SQLite's wait runs out, and is
// refused (SQLITE_BUSY), as a write may be refused for other causes (a full disk, a write
// error). Two connections of the test's own on the store's file; the store settled when it is
// made. Header-only; test code.

#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "app/core/OrderBackup.h"
#include "testing/home/WaitRanOut.h"

namespace orvo::test_support {

class HeldFold {
 public:
  // Holds the fold of `store`'s database; `change` makes a change after the reader's snapshot
  // (the fold waits only for a reader that has not seen the whole log). `held()` says whether
  // the fold waits now, holding the lock.
  template <class Change>
  HeldFold(OrderBackup& store, Change change) {
    const std::string file = (store.dir() / OrderBackup::kDbFolder / OrderBackup::kDbFile).string();
    if (sqlite3_open(file.c_str(), &reader_) != SQLITE_OK || sqlite3_open(file.c_str(), &folder_) != SQLITE_OK) return;
    if (sqlite3_exec(reader_, "BEGIN; SELECT count(*) FROM lines;", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    // A first read puts the folding connection in the log's mode.
    if (sqlite3_exec(folder_, "SELECT count(*) FROM meta;", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    change();
    store.settle();
    sqlite3_busy_handler(folder_, &HeldFold::waitForRelease, this);
    fold_ = std::thread([this] {
      sqlite3_wal_checkpoint_v2(folder_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
      std::lock_guard<std::mutex> lock(m_);
      ended_ = true;
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_);
    if (!cv_.wait_for(lock, testhome::waitLimit(), [&] { return waiting_ || ended_; }))
      testhome::waitRanOut("the fold to wait for the reader");
  }
  ~HeldFold() {
    letGo();
    sqlite3_close(reader_);
    sqlite3_close(folder_);
  }
  HeldFold(const HeldFold&) = delete;
  HeldFold& operator=(const HeldFold&) = delete;

  bool held() {
    std::lock_guard<std::mutex> lock(m_);
    return waiting_ && !ended_;
  }
  // The reader ends and the fold gives up its wait: the lock is free again.
  void letGo() {
    if (reader_) sqlite3_exec(reader_, "COMMIT;", nullptr, nullptr, nullptr);
    {
      std::lock_guard<std::mutex> lock(m_);
      release_ = true;
    }
    cv_.notify_all();
    if (fold_.joinable()) fold_.join();
  }

 private:
  static int waitForRelease(void* self, int) {
    auto* f = static_cast<HeldFold*>(self);
    std::unique_lock<std::mutex> lock(f->m_);
    f->waiting_ = true;
    f->cv_.notify_all();
    if (!f->cv_.wait_for(lock, testhome::waitLimit(), [&] { return f->release_; }))
      testhome::waitRanOut("the held fold to be let go");
    return 0;  // no more waiting: the fold ends
  }

  sqlite3* reader_ = nullptr;
  sqlite3* folder_ = nullptr;
  std::thread fold_;
  std::mutex m_;
  std::condition_variable cv_;
  bool waiting_ = false, ended_ = false, release_ = false;
};

}  // namespace orvo::test_support
