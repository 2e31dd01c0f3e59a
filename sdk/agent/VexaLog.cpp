#include "sdk/agent/VexaLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Uuid.h"
#include "sdk/agent/VexaHelper.h"
#include "sdk/agent/VexaIdentifier.h"
#include "sdk/agent/VexaNetworkAction.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLoggingEnabledKey = "loggingEnabled";
constexpr foundation::Duration kLogUploadTimeout = std::chrono::seconds(10);

std::mutex& fileMutex() {
  static std::mutex m;
  return m;
}

// Set while this thread writes the log, so that a failure inside never logs again.
thread_local bool tInsideLog = false;

void console(const std::string& text) { std::fprintf(stderr, "%s", text.c_str()); }

// The most the log folder holds. While uploads fail the newest lines are kept: a line that
// would take the folder past this makes room by removing the oldest day files first (never
// today's). Only when today's file alone leaves no room is the line dropped, until an upload
// has taken that file away.
constexpr uintmax_t kMaxLogFolderBytes = 8 * 1024 * 1024;

bool isDayFileName(const std::string& name) {
  return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `entry` bytes fit in `folder` (under the file lock), after the oldest day files other
// than `today` went to make room. A folder that cannot be listed cannot be measured: the line
// is dropped, and said on the console.
bool makeRoom(const fs::path& folder, const fs::path& today, size_t entry) {
  const auto listing = foundation::files::listFolder(folder);
  if (!listing.ok()) {
    console("<OKTVexa> Logs folder cannot be read: " + listing.problem().describe() + "\n");
    return false;
  }
  uintmax_t total = 0;
  std::vector<std::pair<std::string, uintmax_t>> older;  // day files that may go, by name
  for (const auto& e : listing.entries()) {
    if (e.kind != foundation::files::Entry::Kind::File) continue;
    struct stat st {};
    if (::lstat(e.path.c_str(), &st) != 0) continue;
    const auto size = uintmax_t(st.st_size);
    total += size;
    if (isDayFileName(e.name) && e.path != today) older.emplace_back(e.name, size);
  }
  // Days waiting for an upload go only when that makes room: a line that would not fit even
  // with all of them gone is dropped and they stay.
  uintmax_t removable = 0;
  for (const auto& day : older) removable += day.second;
  if (total - removable + entry > kMaxLogFolderBytes) return false;
  std::sort(older.begin(), older.end());  // "yyyyMMdd": oldest first
  for (const auto& [name, size] : older) {
    if (total + entry <= kMaxLogFolderBytes) break;
    const auto removal = foundation::files::removeFile(folder / name);
    if (removal.ok())
      total -= size;
    else
      console("<OKTVexa> Error removing log file: " + removal.problem().describe() + "\n");
  }
  return total + entry <= kMaxLogFolderBytes;
}

void append(const std::string& entry) {
  const fs::path folder = VexaInternalLogger::docFolderPath();
  // Not in a folder another user owns or may change: the line would be theirs to read, and
  // what they planted there would be uploaded as this device's log.
  if (const std::string problem = foundation::Paths::folderProblem(folder); !problem.empty()) {
    console("<OKTVexa> " + problem + "\n");
    return;
  }
  // Made for this user only, like the files in it.
  for (const fs::path& f : {folder.parent_path(), folder}) {
    if (::mkdir(f.c_str(), 0700) != 0 && errno != EEXIST) {
      console("<OKTVexa> Logs folder creation error " + std::string(std::strerror(errno)) + "\n");
      return;
    }
  }
  const fs::path file = folder / foundation::formatDate(foundation::Clock::current().wallNow(), "yyyyMMdd");
  std::lock_guard lock(fileMutex());
  if (!makeRoom(folder, file, entry.size())) return;
  // A day log holds the management payload (phone number, device ids): readable by this
  // user only, like the user defaults and the keychain, also when an older file was wider.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
  for (size_t at = 0; ok && at < entry.size();) {
    const ssize_t n = ::write(fd, entry.data() + at, entry.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += size_t(n);
  }
  if (fd >= 0) ::close(fd);
  if (!ok) console("<OKTVexa> File error: cannot write " + file.string() + "\n");
}

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

// After an accepted upload: drop the uploaded text from the file, keeping what was
// appended meanwhile; remove the file when nothing else is in it. A file that cannot be read
// again is left as it is (said in the log): what was not read is never removed.
void dropUploaded(const fs::path& path, const std::string& uploaded) {
  std::optional<std::string> problem;
  {
    std::lock_guard lock(fileMutex());
    auto now = foundation::files::readFile(path, {.maxBytes = kMaxLogFolderBytes});
    if (!now.ok()) {
      if (!now.absent()) problem = "it could not be read again: " + now.problem().describe();
    } else if (now.bytes() == uploaded) {
      const auto removal = foundation::files::removeFile(path);
      if (!removal.ok()) problem = "it could not be removed: " + removal.problem().describe();
    } else if (now.bytes().compare(0, uploaded.size(), uploaded) == 0) {
      if (!foundation::writeFileAtomically(path, now.bytes().substr(uploaded.size()), 0600))
        problem = "the rest could not be written back";
    }
  }
  // Outside the lock: the line goes to this folder's files too.
  if (problem) VexaLog("<OKTVexa> Uploaded log %s is kept: %s", path.filename().c_str(), problem->c_str());
}

std::terminate_handler gPreviousTerminate = nullptr;

[[noreturn]] void VexaUncaughtExceptionHandler() {
  try {
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (...) {
        // Its type only: the text may quote what the code was working on (card data).
        VexaLog("<OKTVexa> Unexpected exception: %s\n%s\n%s", KXUNISDKGlobals::currentExceptionType().c_str(), "", "");
      }
    }
  } catch (...) {
    VexaLog("<OKTVexa> Failed to log uncaught exception: %s\n%s", "unknown", "");
  }
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

}  // namespace

void VexaLog(const char* format, ...) {
  if (tInsideLog) return;
  if (!VexaInternalLogger::shared().isEnabled()) return;
  tInsideLog = true;
  va_list args;
  va_start(args, format);
  // Addresses the server sends may carry credentials, and the log goes back to the server
  // and to the console.
  const std::string message = foundation::withoutUserInfo(vformat(format, args));
  va_end(args);
  const std::string entry =
      foundation::formatDate(foundation::Clock::current().wallNow(), "yyyy-MM-dd HH:mm:ss '+0000'", true) + ": " +
      message + "\n";
  console(entry);
  append(entry);
  tInsideLog = false;
}

VexaInternalLogger::VexaInternalLogger() { setIsEnabled(false); }

VexaInternalLogger& VexaInternalLogger::shared() {
  static VexaInternalLogger* logger = new VexaInternalLogger();
  return *logger;
}

void VexaInternalLogger::setIsEnabled(bool enabled) {
  auto& defaults = foundation::UserDefaults::standard();
  foundation::noteIfNotKept(defaults.setBool(kLoggingEnabledKey, enabled), "The agent's setting " + std::string(kLoggingEnabledKey));
  if (enabled) VexaExceptionHandler::handleUncaughtException();
}

bool VexaInternalLogger::isEnabled() const { return foundation::UserDefaults::standard().boolForKey(kLoggingEnabledKey); }

fs::path VexaInternalLogger::docFolderPath() { return foundation::Paths::dataDir() / "Documents" / "VexaLogs"; }

void VexaInternalLogger::clearOldLogs() {
  const auto now = foundation::Clock::current().wallNow();
  std::vector<fs::path> folders{docFolderPath()};
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    const auto listing = foundation::files::listFolder(folder);
    if (!listing.ok()) {
      if (!listing.absent()) VexaLog("<OKTVexa> Unable to read log folder: %s", listing.problem().describe().c_str());
      continue;
    }
    for (const auto& e : listing.entries()) {
      if (e.kind == foundation::files::Entry::Kind::Folder) folders.push_back(e.path);
      if (e.kind != foundation::files::Entry::Kind::File) continue;
      auto date = foundation::toWallTime(foundation::parseDate(e.name, "yyyyMMdd"));
      if (!date) continue;
      if (VexaHelper::daysBetweenOlderDate(*date, now) >= 4) {
        const auto removal = foundation::files::removeFile(e.path);
        if (!removal.ok()) VexaLog("<OKTVexa> Error removing log file: %s", removal.problem().describe().c_str());
      }
    }
  }
}

void VexaInternalLogger::uploadLog() {
  VexaLog("Upload Vexalogs");
  if (const std::string problem = foundation::Paths::folderProblem(docFolderPath()); !problem.empty()) {
    VexaLog("<OKTVexa> Unable to read log folder: %s", problem.c_str());
    return;
  }
  const auto listing = foundation::files::listFolder(docFolderPath());
  if (!listing.ok() && !listing.absent()) {
    VexaLog("<OKTVexa> Unable to read log folder: %s", listing.problem().describe().c_str());
    return;
  }
  std::vector<std::string> names;
  if (listing.ok())
    for (const auto& e : listing.entries())
      if (e.kind == foundation::files::Entry::Kind::File) names.push_back(e.name);
  if (names.empty()) {
    VexaLog("No logs found!");
    return;
  }
  for (const auto& name : names) uploadFile(name);
}

std::string VexaInternalLogger::multipartBody(const std::string& boundary, const std::string& serial,
                                              const std::string& bundle, const std::string& filePath,
                                              const std::string& fileText) {
  std::string body;
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"serial", serial},
                                    {"bundle", bundle},
                                    {"manufacturer", "Apple"}}) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition:form-data; name=\"" + name + "\"\r\n\r\n";
    body += value + "\r\n";
  }
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition:form-data; name=\"file\"; filename=\"" + filePath + "\"\r\n";
  body += "Content-Type: \"text/plain\"\r\n\r\n";
  body += fileText + "\r\n";
  body += "--" + boundary + "--\r\n";
  return body;
}

void VexaInternalLogger::uploadFile(const std::string& name) {
  if (!isEnabled()) return;
  const fs::path path = docFolderPath() / name;
  const std::string boundary = "--Vexa-Boundary-" + foundation::uuidString();
  std::optional<std::string> text;
  std::string why;
  {
    std::lock_guard lock(fileMutex());
    auto read = foundation::files::readFile(path, {.maxBytes = kMaxLogFolderBytes});
    if (read.ok())
      text = read.take();
    else
      why = read.problem().reason();
  }
  // What could not be read is neither sent nor, after an upload, removed: it stays for a
  // later upload.
  if (!text || !VexaHelper::isValidUtf8(*text)) {
    VexaLog("<OKTVexa> Failed to prepare log %s to upload (%s)", name.c_str(),
            text ? "not UTF-8 text" : ("it could not be read: " + why).c_str());
    return;
  }
  std::string body = multipartBody(boundary, VexaIdentifier::getUUID(), VexaAppSettings::bundleIdentifier(),
                                   path.string(), *text);
  VexaNetworkAction::postMultipart(kVexaLogPath, std::move(body), "multipart/form-data; boundary=" + boundary,
                                   kLogUploadTimeout, [path, name, uploaded = *text](const VexaPostResult& r) {
                                     if (r.statusCode() == 200 && !r.error) {
                                       dropUploaded(path, uploaded);
                                       VexaLog("<OKTVexa> Log %s uploaded", name.c_str());
                                     } else {
                                       VexaLog("<OKTVexa> Unable to upload log: %s (%s)", name.c_str(), r.failureReason().c_str());
                                     }
                                   });
}

VexaLogger& VexaLogger::shared() {
  // Lives for the whole process: the agent's threads may still log while the process exits.
  static VexaLogger* const logger = new VexaLogger;
  return *logger;
}

void VexaLogger::logMessage(const std::string& text) { VexaLog("%s", text.c_str()); }

void VexaExceptionHandler::handleUncaughtException() {
  if (!VexaInternalLogger::shared().isEnabled()) return;
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gPreviousTerminate) gPreviousTerminate = std::get_terminate();
    std::set_terminate(&VexaUncaughtExceptionHandler);
    // The queues hand over the exception's type, never its text.
    foundation::OperationQueue::setExceptionHandler([](const std::string& type) {
      VexaLog("<OKTVexa> Unexpected exception: %s\n%s\n%s", type.c_str(), "", "");
    });
  });
}

}  // namespace kestra
