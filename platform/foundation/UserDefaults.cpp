#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/foundation/DateFormat.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Values.h"

namespace foundation {

namespace fs = std::filesystem;

namespace {
// The atomic writes under way. Never destroyed: a write on a worker thread (the pool's
// threads are never joined) may end its turn while the exiting process destroys its
// globals, and would then notify a destroyed condition variable.
struct Writes {
  std::mutex mutex;
  std::condition_variable done;
  int underWay = 0;
  bool ended = false;
};
Writes& writes() {
  static Writes* w = new Writes;
  return *w;
}

// One atomic write's turn: none once `endAtomicWrites` came.
class WriteTurn {
 public:
  WriteTurn() {
    Writes& w = writes();
    std::lock_guard lock(w.mutex);
    granted_ = !w.ended;
    if (granted_) ++w.underWay;
  }
  ~WriteTurn() {
    if (!granted_) return;
    Writes& w = writes();
    std::lock_guard lock(w.mutex);
    if (--w.underWay == 0) w.done.notify_all();
  }
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;
  explicit operator bool() const { return granted_; }

 private:
  bool granted_ = false;
};
}  // namespace

void endAtomicWrites() {
  Writes& w = writes();
  std::unique_lock lock(w.mutex);
  w.ended = true;
  w.done.wait(lock, [&] { return w.underWay == 0; });
}

bool writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode) {
  static std::atomic<unsigned> counter{0};
  const WriteTurn turn;
  if (!turn) return false;
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  fchmod(fd, mode);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      unlink(tmp.c_str());  // not a file removal: this write's own temporary file
      return false;
    }
    done += size_t(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    unlink(tmp.c_str());  // not a file removal: this write's own temporary file
    return false;
  }
  // not a file set aside: the atomic write replaces the file with its own temporary file
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());  // not a file removal: this write's own temporary file
    return false;
  }
  fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // not a file read: the folder, for its fsync
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) { load(); }

namespace {
std::mutex gStandardMutex;
UserDefaults* gStandard = nullptr;

// The standard instance, for `save` (which runs under the instance's lock, never under
// gStandardMutex).
std::atomic<UserDefaults*> gStandardHeld{nullptr};
// A write of the standard file put off until the window's first frame is on its way.
std::atomic<bool> gHeldWritePending{false};

// Held while the put-off changes are written. The write at exit (an atexit handler) waits
// here for one under way on a worker, so the process does not end in the middle of it: the
// changes reach the file and no temporary file is left beside it. Never destroyed, as the
// worker may still be on its way out of the write while the process exits.
std::mutex& heldWriteMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

}  // namespace

void writeHeldChanges(UserDefaults& defaults) { defaults.writeAside(); }

namespace {
void writeHeld() {
  std::lock_guard lock(heldWriteMutex());
  if (!gHeldWritePending.exchange(false)) return;
  if (UserDefaults* standard = gStandardHeld.load()) writeHeldChanges(*standard);
}
}  // namespace

UserDefaults& UserDefaults::standard() {
  std::lock_guard<std::mutex> lock(gStandardMutex);
  if (!gStandard) {
    gStandard = new UserDefaults(Paths::configDir() / "defaults.json");
    gStandardHeld = gStandard;
  }
  return *gStandard;
}

void UserDefaults::resetStandard() {
  std::lock_guard<std::mutex> lock(gStandardMutex);
  // The old instance stays alive (references to it may still be held), in a list that keeps
  // it reachable until the process ends.
  static auto* retired = new std::vector<std::unique_ptr<UserDefaults>>();
  if (gStandard) retired->emplace_back(gStandard);
  writeHeld();
  gStandard = new UserDefaults(Paths::configDir() / "defaults.json");
  gStandardHeld = gStandard;
}

namespace {

// The deepest nesting of a value, without recursion.
size_t nestingDepth(const nlohmann::json& value) {
  size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const auto& child : *v) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

void UserDefaults::load() {
  // A folder another user owns or may change is neither read (its settings may be planted)
  // nor written (the user's settings could be taken or moved away): settings stay in memory.
  if (std::string problem = Paths::folderProblem(file_.parent_path()); !problem.empty()) {
    readProblem_ = "The settings file " + file_.string() + " is not used. " + problem +
                   " Settings changed now are not kept.";
    std::fprintf(stderr, "UserDefaults: %s\n", readProblem_.c_str());
    return;
  }
  // Read through the file road, so that a file that is there but cannot be read is told
  // apart from one that is not there.
  files::Read read = files::readFile(file_, {.maxBytes = kMaxFileBytes, .ownOnly = false});
  if (read.ok()) {
    if (std::string owner = Paths::fileOwnerProblem(file_, read.status()); !owner.empty()) {
      // Planted by another user (a server address that would receive the login): not used,
      // and not replaced either.
      readProblem_ = "The settings file " + file_.string() + " is not used. " + owner +
                     " Settings changed now are not kept.";
      std::fprintf(stderr, "UserDefaults: %s\n", readProblem_.c_str());
      return;
    }
  }
  std::string damage;  // why a file that was read is not settings
  if (!read.ok()) {
    if (read.absent()) return;  // a first start
    if (read.problem().kind == files::Problem::Kind::TooLarge) {
      damage = "it is larger than a settings file can be";
    } else {
      // Left exactly as it is: what it holds (an address, a division) is the user's, and a
      // write here would replace it with the little this instance knows.
      const files::Problem& p = read.problem();
      const std::string reason = p.error == EACCES || p.error == EPERM ? "no permission to read it" : p.reason();
      readProblem_ = "The settings file " + file_.string() + " could not be read (" + reason +
                     "). It is left as it is, and settings changed now are not kept.";
      std::fprintf(stderr, "UserDefaults: %s\n", readProblem_.c_str());
      return;
    }
  } else {
    const std::string& text = read.bytes();
    auto parsed = parseJson(text, nullptr, kMaxDepth);
    if (parsed && parsed->is_object()) {
      values_ = std::move(*parsed);
      stored_ = values_;
      written_ = true;
      return;
    }
    damage = text.empty()                          ? "it is empty"
             : parsed                              ? "it holds no settings"
             : jsonNestingDepth(text) > kMaxDepth  ? "its values nest deeper than settings do"
                                                   : "it is not a settings file, or only part of one";
  }
  // Kept for inspection instead of overwritten, byte for byte (a rename), and never over an
  // earlier file kept the same way. The settings start as on a first start, and the user is
  // told (`takeSetAside`).
  const files::Aside kept = files::moveAside(file_, ".corrupt");
  const fs::path& aside = kept.path;
  if (!kept.ok()) {
    readProblem_ = "The settings file " + file_.string() + " could not be understood (" + damage +
                   ") nor kept aside (" + kept.problem->reason() +
                   "). It is left as it is, and settings changed now are not kept.";
    std::fprintf(stderr, "UserDefaults: %s\n", readProblem_.c_str());
    return;
  }
  setAside_ = "The settings file " + file_.string() + " could not be understood (" + damage + "). It is kept as " +
              aside.string() + ", and the settings are those of a first start: please check your settings before login.";
  std::fprintf(stderr, "UserDefaults: %s\n", setAside_.c_str());
}

std::string UserDefaults::takeSetAside() {
  std::lock_guard lock(mutex_);
  return std::exchange(setAside_, std::string());
}

DefaultsWrite UserDefaults::save() {
  using State = DefaultsWrite::State;
  // A file it could not read is never replaced.
  if (!readProblem_.empty()) return State::SessionOnly;
  // On the way to a window's first frame (foundation::FirstFrame held) the standard file's
  // changes stay in memory and go to the file in one write once the frame is painted, or as
  // the process exits if it ends first: each write is a disk flush, and a launch sets
  // several keys one after the other (the agent's switches, the login screen's settings,
  // the application's state). What a launch sets there it sets again at the next launch.
  if (this == gStandardHeld.load() && FirstFrame::held()) {
    written_ = false;
    if (!gHeldWritePending.exchange(true)) {
      static std::once_flag atExit;
      std::call_once(atExit, [] { std::atexit(writeHeld); });
      // Posted even when the frame came meanwhile. Written on a worker: the disk flushes of
      // the file and its folder held the main thread past a frame right after the first one
      // on a busy disk, when the user means to use the screen.
      FirstFrame::runAfter([] { BackgroundQueue::post(writeHeld); });
    }
    // Not written yet: a caller whose next step needs the file to hold it waits for the
    // write (`whenWritten`).
    return State::Pending;
  }
  const std::string text = prettyJson(values_);
  bool ok = false;
  int error = 0;
  {
    std::lock_guard file(fileMutex_);
    ok = writeFileLocked(text, changes_, error);
    // The changes are taken back below: a copy of earlier values still on its way to the
    // file (the write put off until the first frame) must not bring part of them there.
    if (!ok) fileChanges_ = changes_;
  }
  noteWrite(values_, changes_, ok, error);
  if (!ok) takeBack();
  // Every change not written before is in this write (or taken back with it): the callers
  // waiting for the put-off write have their answer.
  answerWaitersLocked(ok);
  return ok ? State::Written : State::NotKept;
}

void UserDefaults::answerWaitersLocked(bool held) {
  if (waiters_.empty()) return;
  for (auto& done : waiters_)
    MainQueue::post([done = std::move(done), held] { (void)done.call({"UserDefaults", "whenWritten"}, held); });
  waiters_.clear();
}

void UserDefaults::whenWritten(CallerBlock<void(bool held)> done) {
  bool held = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const DefaultsWrite now = !readProblem_.empty() ? DefaultsWrite(DefaultsWrite::State::SessionOnly)
                              : takenBack_          ? DefaultsWrite(DefaultsWrite::State::NotKept)
                              : written_            ? DefaultsWrite(DefaultsWrite::State::Written)
                                                    : save();
    if (now.pending()) {
      waiters_.push_back(std::move(done));
      return;
    }
    held = now.written();
  }
  (void)done.call({"UserDefaults", "whenWritten"}, held);
}

void UserDefaults::takeBack() {
  values_ = stored_;
  ++changes_;
  written_ = true;  // memory holds what the file holds again
  takenBack_ = true;
}

bool UserDefaults::writeFileLocked(const std::string& text, uint64_t changes, int& error) {
  errno = 0;
  const bool ok = writeFileAtomically(file_, text, 0600);
  error = errno;
  if (ok) fileChanges_ = changes;
  return ok;
}

bool UserDefaults::writeAside() {
  nlohmann::json values;
  std::string text;
  uint64_t changes = 0;
  {
    std::lock_guard lock(mutex_);
    if (!readProblem_.empty()) return false;  // a file it could not read is never replaced
    if (written_) {
      // A write after the frame came first and answered what it held.
      answerWaitersLocked(!takenBack_);
      return true;
    }
    values = values_;
    text = prettyJson(values);
    changes = changes_;
  }
  bool ok = true;
  int error = 0;
  {
    std::lock_guard file(fileMutex_);
    // A write of later values (a change written through meanwhile) may have come first: the
    // file is not taken back to these.
    if (fileChanges_ < changes) ok = writeFileLocked(text, changes, error);
  }
  std::lock_guard lock(mutex_);
  noteWrite(values, changes, ok, error);
  if (!ok && changes == changes_) takeBack();
  // Changes made since the copy was taken are written through by their own setters (the
  // frame has come), which answered any later waiter; these waited for this write.
  answerWaitersLocked(ok && !takenBack_);
  return ok;
}

void UserDefaults::noteWrite(const nlohmann::json& written, uint64_t changes, bool ok, int error) {
  if (ok && changes > storedChanges_) {
    stored_ = written;
    storedChanges_ = changes;
  }
  // Values changed since: their own write (or the one put off for them) tells.
  if (changes != changes_) return;
  written_ = ok;
  if (ok) takenBack_ = false;
  writeProblem_.clear();
  if (!ok)
    writeProblem_ = "The settings file " + file_.string() + " could not be written" +
                    (error != 0 ? " (" + std::string(std::strerror(error)) + ")" : std::string()) + ".";
}

std::string UserDefaults::readProblem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readProblem_;
}

std::string UserDefaults::saveProblem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!readProblem_.empty()) return readProblem_;
  return written_ && !takenBack_ ? std::string() : writeProblem_;
}

nlohmann::json UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? nlohmann::json() : *it;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  nlohmann::json v = objectForKey(key);
  if (v.is_string() || v.is_number() || v.is_boolean()) return textValue(v);
  return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
  nlohmann::json v = objectForKey(key);
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (s == "yes" || s == "true") return true;
    return intValue(std::string_view(s)) != 0;
  }
  return boolValue(v);
}

long long UserDefaults::integerForKey(std::string_view key) const {
  return longLongValue(objectForKey(key));
}

double UserDefaults::doubleForKey(std::string_view key) const {
  return doubleValue(objectForKey(key));
}

std::optional<nlohmann::json> UserDefaults::arrayForKey(std::string_view key) const {
  nlohmann::json v = objectForKey(key);
  if (v.is_array()) return v;
  return std::nullopt;
}

std::optional<nlohmann::json> UserDefaults::dictionaryForKey(std::string_view key) const {
  nlohmann::json v = objectForKey(key);
  if (v.is_object()) return v;
  return std::nullopt;
}

std::optional<WallTime> UserDefaults::dateForKey(std::string_view key) const {
  nlohmann::json v = objectForKey(key);
  if (!v.is_string()) return std::nullopt;
  // A date the clock cannot hold (a "no date" of 9999) reads as none; the text stays as it is.
  return toWallTime(parseIsoDate(v.get<std::string>()));
}

DefaultsWrite UserDefaults::setDate(std::string_view key, WallTime value) {
  return setObject(key, isoDate(value));
}

DefaultsWrite UserDefaults::setObject(std::string_view key, nlohmann::json value) {
  // The file itself is one level: a value may nest one level less.
  if (nestingDepth(value) >= kMaxDepth) return DefaultsWrite::State::NotKept;
  std::lock_guard<std::mutex> lock(mutex_);
  if (value.is_null())
    values_.erase(std::string(key));
  else
    values_[std::string(key)] = std::move(value);
  ++changes_;
  // A file that could not be read is never written: its changes hold for the session.
  return save();
}

DefaultsWrite UserDefaults::setObjects(const nlohmann::json& values) {
  if (!values.is_object()) return DefaultsWrite::State::NotKept;
  if (values.empty()) return synchronize();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, value] : values.items()) {
    if (value.is_null())
      values_.erase(key);
    else if (nestingDepth(value) < kMaxDepth)
      values_[key] = value;
  }
  ++changes_;
  return save();
}

nlohmann::json UserDefaults::dictionaryRepresentation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

DefaultsWrite UserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every change is written through, so only a file not written yet needs writing here;
  // another fsync of the same bytes would cost a disk flush for nothing. After a failed
  // write memory holds what the file holds, but the changes asked for are not kept.
  if (!readProblem_.empty()) return DefaultsWrite::State::SessionOnly;
  if (takenBack_) return DefaultsWrite::State::NotKept;
  if (written_) return DefaultsWrite::State::Written;
  return save();
}

bool noteIfNotKept(DefaultsWrite write, std::string_view what) {
  if (!write.failed()) return true;
  // In force for the session only is not kept either: it is gone after a restart.
  std::fprintf(stderr, "UserDefaults: %.*s %s. %s\n", int(what.size()), what.data(),
               write.inForce() ? "holds for this session only" : "was not kept",
               UserDefaults::standard().saveProblem().c_str());
  return write.inForce();
}

}  // namespace foundation
