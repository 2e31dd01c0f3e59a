#pragma once
// Test support: a disk with a read error under SQLite, in the test's own process. While an
// instance lives it is SQLite's default VFS, passing everything to the VFS that was the
// default before, except that reads of the files whose names end with one of the endings it
// is given fail with SQLITE_IOERR_READ, as a disk with a lasting read error there answers:
//   - `Fail::Always`: every read of such a file;
//   - `Fail::LaterOpens`: reads through a handle opened while another handle of the same file
//     is open (the second connection of a process to a database it has open already: a
//     reader, not the writer);
//   - `Fail::TheseFiles`: reads of the files that were there when `failTheseFiles` was called
//     (a bad region of the disk under them), wherever they are moved, and no other (a file
//     made again under the same name reads well);
//   - `Fail::Never`: none.
// Opening a file still works, as it does on such a disk. It also lets a test see (and hold)
// SQLite's waits for a lock (`beforeSleep`). Header-only; test code.

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace services {

class ReadFaultVfs {
 public:
  enum class Fail { Never, Always, LaterOpens, TheseFiles };

  explicit ReadFaultVfs(std::vector<std::string> endings) : endings_(std::move(endings)) {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.iVersion = 2;
    vfs_.szOsFile = int(sizeof(File)) + real_->szOsFile;
    vfs_.zName = "orvo-read-fault";
    vfs_.pAppData = this;
    vfs_.xOpen = &ReadFaultVfs::open;
    vfs_.xDelete = [](sqlite3_vfs* v, const char* name, int sync) { return self(v)->real_->xDelete(self(v)->real_, name, sync); };
    vfs_.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
      return self(v)->real_->xAccess(self(v)->real_, name, flags, out);
    };
    vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
      return self(v)->real_->xFullPathname(self(v)->real_, name, n, out);
    };
    vfs_.xDlOpen = nullptr;
    vfs_.xDlError = nullptr;
    vfs_.xDlSym = nullptr;
    vfs_.xDlClose = nullptr;
    vfs_.xRandomness = [](sqlite3_vfs* v, int n, char* out) { return self(v)->real_->xRandomness(self(v)->real_, n, out); };
    vfs_.xSleep = [](sqlite3_vfs* v, int micros) {
      if (self(v)->beforeSleep_) self(v)->beforeSleep_();
      return self(v)->real_->xSleep(self(v)->real_, micros);
    };
    vfs_.xCurrentTime = [](sqlite3_vfs* v, double* out) { return self(v)->real_->xCurrentTime(self(v)->real_, out); };
    vfs_.xGetLastError = [](sqlite3_vfs* v, int n, char* out) {
      return self(v)->real_->xGetLastError ? self(v)->real_->xGetLastError(self(v)->real_, n, out) : 0;
    };
    vfs_.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
      return self(v)->real_->xCurrentTimeInt64(self(v)->real_, out);
    };
    registered_ = sqlite3_vfs_register(&vfs_, 1) == SQLITE_OK;
  }
  ~ReadFaultVfs() {
    if (!registered_) return;
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  ReadFaultVfs(const ReadFaultVfs&) = delete;
  ReadFaultVfs& operator=(const ReadFaultVfs&) = delete;

  bool registered() const { return registered_; }
  void set(Fail fail) { fail_ = fail; }
  // `Fail::TheseFiles` for the files of `paths` that are there now (those that are not are
  // left out).
  void failTheseFiles(const std::vector<std::string>& paths) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bad_.clear();
      for (const auto& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) bad_.emplace_back(st.st_dev, st.st_ino);
      }
    }
    fail_ = Fail::TheseFiles;
  }
  // Called after each synchronisation of a watched file, with its name (a test's kill there
  // is a power cut just after the disk had it). Set before the files are opened.
  void afterSync(std::function<void(const std::string& name)> hook) { afterSync_ = std::move(hook); }
  // Called before each of SQLite's sleeps while it waits for a lock another connection holds
  // (its busy handler), on the waiting thread. Set before the files are opened.
  void beforeSleep(std::function<void()> hook) { beforeSleep_ = std::move(hook); }
  // Reads that failed so far.
  int failedReads() const { return failed_; }

 private:
  struct File {
    sqlite3_file base;
    ReadFaultVfs* owner;
    std::string* name;  // the name it was opened by, when it is one of the watched files
    bool later;         // opened while another handle of it was open
    bool bad;           // one of the files `failTheseFiles` named, when it was opened
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(this) + sizeof(File)); }
  };

  static ReadFaultVfs* self(sqlite3_vfs* v) { return static_cast<ReadFaultVfs*>(v->pAppData); }
  static File* file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

  bool watched(const char* name) const {
    if (!name) return false;
    const std::string n = name;
    for (const auto& e : endings_)
      if (n.size() >= e.size() && n.compare(n.size() - e.size(), e.size(), e) == 0) return true;
    return false;
  }

  bool failing(const File& f) const {
    if (!f.name) return false;
    switch (fail_.load()) {
      case Fail::Never: return false;
      case Fail::Always: return true;
      case Fail::LaterOpens: return f.later;
      case Fail::TheseFiles: return f.bad;
    }
    return false;
  }

  static int open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* out, int flags, int* outFlags) {
    ReadFaultVfs* me = self(v);
    File* f = file(out);
    f->owner = me;
    f->name = nullptr;
    f->later = false;
    f->bad = false;
    f->base.pMethods = nullptr;
    const int rc = me->real_->xOpen(me->real_, name, f->real(), flags, outFlags);
    if (rc != SQLITE_OK) {
      if (f->real()->pMethods) f->real()->pMethods->xClose(f->real());
      return rc;
    }
    if (me->watched(name)) {
      std::lock_guard<std::mutex> lock(me->mutex_);
      f->name = new std::string(name);
      f->later = me->open_[*f->name]++ > 0;
      struct stat st {};
      if (::stat(name, &st) == 0)
        for (const auto& [dev, ino] : me->bad_) f->bad = f->bad || (st.st_dev == dev && st.st_ino == ino);
    }
    static const sqlite3_io_methods methods = makeMethods();
    f->base.pMethods = &methods;
    return SQLITE_OK;
  }

  static sqlite3_io_methods makeMethods() {
    sqlite3_io_methods m{};
    m.iVersion = 3;
    m.xClose = [](sqlite3_file* s) {
      File* f = file(s);
      const int rc = f->real()->pMethods->xClose(f->real());
      if (f->name) {
        std::lock_guard<std::mutex> lock(f->owner->mutex_);
        if (--f->owner->open_[*f->name] == 0) f->owner->open_.erase(*f->name);
        delete f->name;
        f->name = nullptr;
      }
      return rc;
    };
    m.xRead = [](sqlite3_file* s, void* buffer, int n, sqlite3_int64 at) {
      File* f = file(s);
      if (f->owner->failing(*f)) {
        ++f->owner->failed_;
        return SQLITE_IOERR_READ;
      }
      return f->real()->pMethods->xRead(f->real(), buffer, n, at);
    };
    m.xWrite = [](sqlite3_file* s, const void* b, int n, sqlite3_int64 at) { return real(s)->pMethods->xWrite(real(s), b, n, at); };
    m.xTruncate = [](sqlite3_file* s, sqlite3_int64 size) { return real(s)->pMethods->xTruncate(real(s), size); };
    m.xSync = [](sqlite3_file* s, int flags) {
      const int rc = real(s)->pMethods->xSync(real(s), flags);
      if (File* f = file(s); rc == SQLITE_OK && f->name && f->owner->afterSync_) f->owner->afterSync_(*f->name);
      return rc;
    };
    m.xFileSize = [](sqlite3_file* s, sqlite3_int64* size) { return real(s)->pMethods->xFileSize(real(s), size); };
    m.xLock = [](sqlite3_file* s, int level) { return real(s)->pMethods->xLock(real(s), level); };
    m.xUnlock = [](sqlite3_file* s, int level) { return real(s)->pMethods->xUnlock(real(s), level); };
    m.xCheckReservedLock = [](sqlite3_file* s, int* out) { return real(s)->pMethods->xCheckReservedLock(real(s), out); };
    m.xFileControl = [](sqlite3_file* s, int op, void* arg) { return real(s)->pMethods->xFileControl(real(s), op, arg); };
    m.xSectorSize = [](sqlite3_file* s) { return real(s)->pMethods->xSectorSize(real(s)); };
    m.xDeviceCharacteristics = [](sqlite3_file* s) { return real(s)->pMethods->xDeviceCharacteristics(real(s)); };
    m.xShmMap = [](sqlite3_file* s, int page, int size, int extend, void volatile** out) {
      return real(s)->pMethods->xShmMap(real(s), page, size, extend, out);
    };
    m.xShmLock = [](sqlite3_file* s, int offset, int n, int flags) { return real(s)->pMethods->xShmLock(real(s), offset, n, flags); };
    m.xShmBarrier = [](sqlite3_file* s) { real(s)->pMethods->xShmBarrier(real(s)); };
    m.xShmUnmap = [](sqlite3_file* s, int remove) { return real(s)->pMethods->xShmUnmap(real(s), remove); };
    // No memory-mapped reads: every read goes through xRead.
    m.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** out) {
      *out = nullptr;
      return SQLITE_OK;
    };
    m.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
    return m;
  }
  static sqlite3_file* real(sqlite3_file* s) { return file(s)->real(); }

  std::vector<std::string> endings_;
  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  bool registered_ = false;
  std::atomic<Fail> fail_{Fail::Never};
  std::atomic<int> failed_{0};
  std::mutex mutex_;
  std::map<std::string, int> open_;  // watched files by name: handles open now
  std::vector<std::pair<dev_t, ino_t>> bad_;  // the files of `failTheseFiles`
  std::function<void(const std::string&)> afterSync_;
  std::function<void()> beforeSleep_;
};

}  // namespace services
