/*
 * Answers each question about the phone by reading a small system text file below a configurable
 * root folder, parsing it strictly, and turning anything missing or odd into a failure value. The
 * getters share a few private readers, and the parsers work on plain text without touching the
 * file system. Disk sizes take another path, through statvfs of the configured disk path, and the
 * identity texts come from phoneFacts(). The two configured folders are the state kept here,
 * behind one mutex; no reading is stored, so two calls may see two different moments. Percentages
 * of memory depend on the rounded total, so a machine without a usable total has amounts but no
 * percentages.
 */
#include "sdk/agent/SSInfo.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/system/PhoneFacts.h"

namespace kestra {
namespace fs = std::filesystem;

namespace {

// Never destroyed: the agent's threads may read it while the process exits.
struct RootState {
  // Held just long enough to copy or assign one path; files are read after it is released.
  std::mutex mutex;
  // Empty stands for "/", which root() puts in its place at each call.
  fs::path rootFolder;  // guarded by mutex
  fs::path diskFolder;  // guarded by mutex
};

// The static is made on first use, and the language makes that first use thread-safe. Because the
// object is reached through a pointer that is never deleted, no destructor runs at exit.
RootState& rootState() {
  static RootState* const s = new RootState;
  return *s;
}

// The whole text of a fact the system gives below the root; nothing (a fact unknown) when it
// cannot be read. The files read here are a few kilobytes; more than 64 KiB is not one of them.
std::optional<std::string> readText(const fs::path& relative) {
  // The relative path must not begin with "/": joining an absolute path with operator/ drops the
  // left side, and the read would leave the configured root. The root is asked for at each read,
  // so a change made by set() counts from the next read on.
  auto read = foundation::files::readFile(SSInfoRoot::root() / relative, {.maxBytes = 64 * 1024});
  if (!read.ok()) return std::nullopt;
  return read.take();
}

// Text files of the system usually end in a newline, which would spoil exact comparisons and
// whole-text number parsing. The casts to unsigned char are needed because std::isspace is
// undefined for negative char values. The result owns its characters and may outlive the argument.
std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// Reads and parses the whole file for one key, so values of two keys come from two readings. An
// entry of 1048576 kB gives 1073741824 bytes.
std::optional<int64_t> meminfoBytes(const char* key) {
  const auto text = readText("proc/meminfo");
  if (!text) return std::nullopt;
  const auto values = parseKeyNumberLines(*text);
  const auto it = values.find(key);
  // meminfo counts in kB; a count that would not fit in bytes is not a count.
  if (it == values.end() || it->second < 0 || it->second > INT64_MAX / 1024) return std::nullopt;
  return it->second * 1024;
}

// Common ending of the memory getters: bytes become megabytes with their fraction kept, or a
// percentage of the rounded total. With 1024 MB of 8192 MB the percentage is 12.5. A result of
// zero is reported as -1, the same as an unknown one.
double memoryResult(std::optional<int64_t> bytes, bool percent) {
  if (!bytes) return -1;
  const double megabytes = double(*bytes) * (1.0 / 1024) * (1.0 / 1024);
  double result = megabytes;
  if (percent) {
    const double total = SSMemoryInfo::totalMemory();
    if (total <= 0) return -1;
    result = megabytes * 100 / total;
  }
  return result <= 0 ? -1 : result;
}

// One unknown part makes the whole sum unknown, so a partial sum is never reported. The limit is
// tested before adding because signed overflow is undefined; INT64_MAX - sum itself cannot
// overflow, since meminfoBytes gives no negative parts.
std::optional<int64_t> sumOf(std::initializer_list<std::optional<int64_t>> parts) {
  int64_t sum = 0;
  for (const auto& part : parts) {
    if (!part || *part > INT64_MAX - sum) return std::nullopt;
    sum += *part;
  }
  return sum;
}

// The first battery that /sys/class/power_supply lists, by name.
std::optional<fs::path> batteryFolder() {
  // No battery known when the system lists none.
  const auto listing = foundation::files::listFolder(SSInfoRoot::root() / "sys/class/power_supply");
  if (!listing.ok()) return std::nullopt;
  for (const auto& entry : listing.entries()) {  // by name
    const fs::path name = entry.name;
    const fs::path relative = fs::path("sys/class/power_supply") / name;
    const auto type = readText(relative / "type");
    // Mains adapters are listed in the same folder, so the type file decides and not the entry's
    // name. The path goes back without the root because readText puts the root in front.
    if (type && trimmed(*type) == "Battery") return relative;
  }
  return std::nullopt;
}

// Each size stands alone: -1 marks one that is unknown, zero or too large, while the other may
// still be good.
struct DiskSizes {
  int64_t total = -1;
  int64_t free = -1;
};

DiskSizes diskSizes() {
  struct statvfs st {};
  if (::statvfs(SSInfoRoot::diskPath().c_str(), &st) != 0) return {};
  const auto bytes = [&](uint64_t blocks) -> int64_t {
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when the file system leaves
    // that at zero.
    const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    // Dividing the limit avoids a product that would wrap. With a unit of 4096, 262144 blocks pass
    // and give 1073741824 bytes.
    if (unit == 0 || blocks > uint64_t(INT64_MAX) / unit) return -1;
    const int64_t value = int64_t(blocks * unit);
    return value < 1 ? -1 : value;
  };
  // f_bavail counts the blocks open to unprivileged users, so space reserved for root is not
  // reported as free.
  return {bytes(st.f_blocks), bytes(st.f_bavail)};
}

// The integer division cuts the fraction off before printing, so 2 of 3 gives "66%" and not "67%".
// Callers must make sure that total is above 0 and that part * 100 fits in int64_t.
std::string percentText(int64_t part, int64_t total) {
  char text[32];
  std::snprintf(text, sizeof text, "%.f%%", double(part * 100 / total));
  return text;
}

}  // namespace

// Returns a copy made under the lock, so a set() on another thread cannot change the path while
// the caller uses it.
fs::path SSInfoRoot::root() {
  auto& state = rootState();
  std::lock_guard lock(state.mutex);
  return state.rootFolder.empty() ? fs::path("/") : state.rootFolder;
}

void SSInfoRoot::set(fs::path root) {
  auto& state = rootState();
  std::lock_guard lock(state.mutex);
  state.rootFolder = std::move(root);
}

fs::path SSInfoRoot::diskPath() {
  {
    auto& state = rootState();
    std::lock_guard lock(state.mutex);
    if (!state.diskFolder.empty()) return state.diskFolder;
  }
  // Asked for at each call and outside the lock. An empty HOME counts as unset, since an empty
  // path would name no file system.
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path("/");
}

void SSInfoRoot::setDiskPath(fs::path path) {
  auto& state = rootState();
  std::lock_guard lock(state.mutex);
  state.diskFolder = std::move(path);
}

// Cuts one line at a time off the front of the view; the last line needs no newline. A line that
// does not fit is skipped without affecting the others.
std::map<std::string, int64_t> parseKeyNumberLines(std::string_view text) {
  std::map<std::string, int64_t> values;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    int64_t number = 0;
    // from_chars skips no leading blanks, hence the loop above, and stops at the first character
    // that is not part of the number. "   1048576 kB" therefore gives 1048576 and the unit is
    // ignored. A number too large for int64_t sets ec, and the line is skipped.
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (ec != std::errc() || ptr == rest.data()) continue;
    // emplace does not overwrite, so the first of two lines with the same key wins.
    values.emplace(std::string(line.substr(0, colon)), number);
  }
  return values;
}

std::optional<int64_t> parseUptimeSeconds(std::string_view text) {
  // Without a space the whole text is the first field, and trimming then takes off the newline.
  const std::string first = trimmed(text.substr(0, text.find(' ')));
  // from_chars for double also accepts "-5", "inf" and "nan"; asking for a leading digit refuses
  // them early.
  if (first.empty() || !std::isdigit(static_cast<unsigned char>(first.front()))) return std::nullopt;
  double seconds = 0;
  const auto [ptr, ec] = std::from_chars(first.data(), first.data() + first.size(), seconds);
  // The whole field must be the number. The upper bound keeps the value well inside int64_t,
  // because converting a larger double would be undefined. "183723.51" passes and is cut to
  // 183723.
  if (ec != std::errc() || ptr != first.data() + first.size() || !std::isfinite(seconds) || seconds < 0 ||
      seconds > 1e15) {
    return std::nullopt;
  }
  return int64_t(seconds);
}

// The words are compared exactly, case included, after trimming. "Not charging" maps to the same
// state as "Discharging", and other texts, the empty one included, give 0.
int batteryStateFromStatus(std::string_view status) {
  const std::string s = trimmed(status);
  if (s == "Charging") return 2;
  if (s == "Full") return 3;
  if (s == "Discharging" || s == "Not charging") return 1;
  return 0;
}

// ---- SSHardwareInfo -------------------------------------------------------------------------

std::optional<std::string> SSHardwareInfo::systemUptime() {
  const auto text = readText("proc/uptime");
  const auto seconds = text ? parseUptimeSeconds(*text) : std::nullopt;
  if (!seconds) return std::nullopt;
  // % and / bind equally and run left to right, so each remainder is taken before its division.
  // For 183723 seconds: 2 days, then 10923 / 3600 = 3 hours, then 123 / 60 = 2 minutes.
  const int64_t days = *seconds / 86400, hours = *seconds % 86400 / 3600, minutes = *seconds % 3600 / 60;
  return std::to_string(days) + "d " + std::to_string(hours) + "hr " + std::to_string(minutes) + "m";
}

namespace {
std::optional<std::string> nonEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}
}  // namespace

std::optional<std::string> SSHardwareInfo::deviceModel() { return nonEmpty(system_info::phoneFacts().model); }
std::optional<std::string> SSHardwareInfo::deviceName() { return nonEmpty(system_info::phoneFacts().name); }
std::optional<std::string> SSHardwareInfo::systemName() { return nonEmpty(system_info::phoneFacts().systemName); }
std::optional<std::string> SSHardwareInfo::systemVersion() {
  return nonEmpty(system_info::phoneFacts().systemVersion);
}

std::string SSHardwareInfo::systemDeviceTypeFormatted(bool formatted) {
  const auto facts = system_info::phoneFacts();
  // Refers into the local facts object, which has to stay in scope until the function returns.
  const std::string& machine = facts.deviceType;
  if (!formatted) return machine;
  const std::string name = formatDeviceType(machine);
  // An Apple identifier that the table lacks, such as "iPhone9,1", comes back as it is and gets no
  // product name in front. The same early return serves names found in the table and machines
  // whose model is empty.
  const bool appleIdentifier = machine.starts_with("iPhone") || machine.starts_with("iPod") || machine.starts_with("iPad");
  if (name != machine || appleIdentifier || facts.model.empty()) return name;
  return machine.empty() ? facts.model : facts.model + " (" + machine + ")";
}

// Uses the first line alone; in a list of modes the others are ignored. The separator is the first
// "x" or ",", so both file formats share this parser.
std::optional<std::pair<int64_t, int64_t>> parseScreenSize(std::string_view text) {
  const std::string line = trimmed(text.substr(0, text.find('\n')));
  const size_t sep = line.find_first_of("x,");
  if (sep == std::string::npos) return std::nullopt;
  int64_t width = 0, height = 0;
  const char* end = line.data() + line.size();
  // The width has to fill everything up to the separator, while the height may stop early. "x1080"
  // and "1920x" each leave an empty range on one side, which from_chars reports as an error.
  auto w = std::from_chars(line.data(), line.data() + sep, width);
  auto h = std::from_chars(line.data() + sep + 1, end, height);
  // A mode may carry a suffix ("1920x1080i"); the numbers must be there and positive.
  if (w.ec != std::errc() || w.ptr != line.data() + sep || h.ec != std::errc() || h.ptr == line.data() + sep + 1)
    return std::nullopt;
  if (width < 1 || height < 1) return std::nullopt;
  return std::pair{width, height};
}

namespace {

// Entries of a /sys class folder below the root, by name (the kernel's order is not stable).
std::vector<std::string> classEntries(const char* folder) {
  std::vector<std::string> names;
  const auto listing = foundation::files::listFolder(SSInfoRoot::root() / folder);
  if (!listing.ok()) return names;  // none known
  for (const auto& entry : listing.entries()) names.push_back(entry.name);  // sorted by name
  return names;
}

// Connectors are tried before frame buffers, and the first size that parses wins. A connected
// display with an empty or unreadable mode list does not end the search.
std::optional<std::pair<int64_t, int64_t>> screenSize() {
  for (const auto& name : classEntries("sys/class/drm")) {
    const fs::path connector = fs::path("sys/class/drm") / name;
    const auto status = readText(connector / "status");
    // Entries that have no status file are passed over here too, so no filter on names is needed.
    if (!status || trimmed(*status) != "connected") continue;
    if (const auto modes = readText(connector / "modes"))
      if (auto size = parseScreenSize(*modes)) return size;
  }
  for (const auto& name : classEntries("sys/class/graphics")) {
    if (!name.starts_with("fb")) continue;
    if (const auto text = readText(fs::path("sys/class/graphics") / name / "virtual_size"))
      if (auto size = parseScreenSize(*text)) return size;
  }
  return std::nullopt;
}

// Stricter than parseKeyNumberLines: after trimming, the entire text must be one number. "100\n"
// gives 100, "100 kB" gives nothing.
std::optional<int64_t> readNumber(const fs::path& relative) {
  const auto text = readText(relative);
  if (!text) return std::nullopt;
  const std::string t = trimmed(*text);
  int64_t value = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return value;
}

}  // namespace

// Width and height each run the whole search again, so they are two separate readings of the
// machine.
int64_t SSHardwareInfo::screenWidth() {
  const auto size = screenSize();
  return size ? size->first : -1;
}

int64_t SSHardwareInfo::screenHeight() {
  const auto size = screenSize();
  return size ? size->second : -1;
}

float SSHardwareInfo::screenBrightness() {
  for (const auto& name : classEntries("sys/class/backlight")) {
    const fs::path light = fs::path("sys/class/backlight") / name;
    const auto level = readNumber(light / "brightness");
    const auto max = readNumber(light / "max_brightness");
    // A light with a missing, negative or excessive value is passed over in favour of the next.
    // The maximum must be above 0 because it is the divisor; a level of 0 is valid and gives 0,
    // not -1.
    if (!level || !max || *max <= 0 || *level < 0 || *level > *max) continue;
    return float(double(*level) * 100.0 / double(*max));
  }
  return -1.0f;
}

// Looks for an exact match, row by row, and falls back on the prefix afterwards.
std::string SSHardwareInfo::formatDeviceType(const std::string& machine) {
  struct Row {
    std::initializer_list<const char*> ids;
    const char* name;
  };
  static const Row kRows[] = {  // nothing to destroy at exit: the agent's threads may read it then
      // No row for "i386" and "x86_64": here they are a PC's own identifiers, not a
      // phone simulator's.
      {{"iPhone1,1"}, "iPhone"},
      {{"iPhone1,2"}, "iPhone 3G"},
      {{"iPhone2,1"}, "iPhone 3GS"},
      {{"iPhone3,1"}, "iPhone 4"},
      {{"iPhone4,1"}, "iPhone 4S"},
      {{"iPhone5,1", "iPhone5,2"}, "iPhone 5"},
      {{"iPhone5,3", "iPhone5,4"}, "iPhone 5c"},
      {{"iPhone6,1", "iPhone6,2"}, "iPhone 5s"},
      {{"iPhone7,1"}, "iPhone 6 Plus"},
      {{"iPhone7,2"}, "iPhone 6"},
      {{"iPhone8,1"}, "iPhone 6S"},
      {{"iPhone8,2"}, "iPhone 6S Plus"},
      {{"iPod1,1"}, "iPod 1"},
      {{"iPod2,1"}, "iPod 2"},
      {{"iPod3,1"}, "iPod 3"},
      {{"iPod4,1"}, "iPod 4"},
      {{"iPod5,1", "iPod6,1", "iPod7,1"}, "iPod 5"},
      {{"iPad1,1"}, "iPad"},
      {{"iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4"}, "iPad 2"},
      {{"iPad2,5", "iPad2,6", "iPad2,7"}, "iPad mini"},
      {{"iPad3,1", "iPad3,2", "iPad3,3"}, "iPad 3"},
      {{"iPad3,4", "iPad3,5", "iPad3,6"}, "iPad 4"},
      {{"iPad4,1", "iPad4,2"}, "iPad Air"},
      {{"iPad4,4", "iPad4,5"}, "iPad mini 2"},
  };
  for (const auto& row : kRows) {
    for (const char* id : row.ids) {
      if (machine == id) return row.name;
    }
  }
  // Has to come after the table, or "iPad3,3" would lose its own name "iPad 3". An identifier
  // without a row, such as "iPad6,7", ends here.
  if (machine.starts_with("iPad")) return "iPad";
  return machine;
}

bool SSHardwareInfo::debuggerAttached() {
  const auto text = readText("proc/self/status");
  if (!text) return false;
  const auto values = parseKeyNumberLines(*text);
  const auto it = values.find("TracerPid");
  // TracerPid holds the process id of the tracer, 0 when there is none. An unreadable file or a
  // missing key also answers false, so false can mean unknown.
  return it != values.end() && it->second != 0;
}

bool SSHardwareInfo::pluggedIn() { return SSBatteryInfo::charging(); }

// ---- SSBatteryInfo --------------------------------------------------------------------------

int SSBatteryInfo::batteryState() {
  // An absent battery and an unreadable status both give 0, the same value as an unrecognised
  // status text.
  const auto folder = batteryFolder();
  if (!folder) return 0;
  const auto status = readText(*folder / "status");
  return status ? batteryStateFromStatus(*status) : 0;
}

float SSBatteryInfo::batteryLevel() {
  const auto folder = batteryFolder();
  if (!folder) return -1;
  const auto text = readText(*folder / "capacity");
  if (!text) return -1;
  const std::string value = trimmed(*text);
  int capacity = 0;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), capacity);
  // A capacity of 0 shares the failure value -1 with "x" and "101", so callers cannot tell an
  // empty battery from an unknown one.
  if (ec != std::errc() || ptr != value.data() + value.size() || capacity <= 0 || capacity > 100) return -1;
  const float level = float(capacity) / 100.0f;
  return level * 100.0f;
}

bool SSBatteryInfo::charging() {
  const int state = batteryState();
  return state == 2 || state == 3;
}

bool SSBatteryInfo::fullyCharged() { return batteryState() == 3; }

// ---- SSMemoryInfo ---------------------------------------------------------------------------

double SSMemoryInfo::totalMemory() {
  const auto bytes = meminfoBytes("MemTotal");
  if (!bytes) return -1;
  const double megabytes = double(*bytes) * (1.0 / 1024) * (1.0 / 1024);
  // Keeps the conversion to int32_t on the next line defined; a double out of range would not be.
  if (megabytes >= double(INT32_MAX)) return -1;
  int32_t total = int32_t(megabytes);
  // Rounds to the nearest multiple, with the middle going up: 1983 leaves 191 and becomes 2048,
  // 1900 leaves 108 and becomes 1792, 2176 leaves 128 and becomes 2304. Less than 128 rounds to 0,
  // which is reported as -1.
  const int32_t remainder = total % 256;
  total = remainder < 128 ? total - remainder : total - remainder + 256;
  return total > 0 ? double(total) : -1;
}

double SSMemoryInfo::freeMemory(bool percent) { return memoryResult(meminfoBytes("MemFree"), percent); }

double SSMemoryInfo::usedMemory(bool percent) {
  // Used memory is the sum of three counters, not the total minus the free part. If one of them is
  // missing, the answer is -1.
  const auto bytes = sumOf({meminfoBytes("Active"), meminfoBytes("Inactive"), meminfoBytes("Unevictable")});
  if (!percent || !bytes) return memoryResult(bytes, percent);
  // Whole megabytes against the total; no total, no percentage.
  const double total = totalMemory();
  if (total <= 0) return -1;
  // The shift drops the fraction of a megabyte, unlike memoryResult, which keeps it. 5632 MB of
  // 8192 MB gives 68.75.
  const double result = double(uint64_t(*bytes) >> 20) * 100 / total;
  return result <= 0 ? -1 : result;
}

double SSMemoryInfo::activeMemory(bool percent) { return memoryResult(meminfoBytes("Active"), percent); }
double SSMemoryInfo::inactiveMemory(bool percent) { return memoryResult(meminfoBytes("Inactive"), percent); }
// Unevictable pages, which the kernel cannot reclaim, serve as the wired figure.
double SSMemoryInfo::wiredMemory(bool percent) { return memoryResult(meminfoBytes("Unevictable"), percent); }
// Linux keeps no purgeable pages of the kind the agent reports.
double SSMemoryInfo::purgableMemory(bool percent) { return memoryResult(int64_t(0), percent); }

// ---- SSDiskInfo -----------------------------------------------------------------------------

int64_t SSDiskInfo::longDiskSpace() { return diskSizes().total; }
int64_t SSDiskInfo::longFreeDiskSpace() { return diskSizes().free; }

std::optional<std::string> SSDiskInfo::diskSpace() {
  const int64_t total = longDiskSpace();
  if (total < 1) return std::nullopt;
  return formatMemory(total);
}

std::optional<std::string> SSDiskInfo::freeDiskSpace(bool percent) {
  // One statvfs call supplies both numbers, so the percentage compares values of the same moment.
  const DiskSizes sizes = diskSizes();
  if (sizes.free < 1) return std::nullopt;
  if (!percent) return formatMemory(sizes.free);
  // The division by 100 guards the product in the next condition, so the order matters. A share
  // below one per cent gives nothing instead of "0%".
  if (sizes.total < 1 || sizes.free > INT64_MAX / 100 || sizes.free * 100 / sizes.total < 1) return std::nullopt;
  return percentText(sizes.free, sizes.total);
}

std::optional<std::string> SSDiskInfo::usedDiskSpace(bool percent) {
  const DiskSizes sizes = diskSizes();
  // Both sizes must be known before subtracting, or a -1 would enter the result. A disk with
  // nothing in use gives nothing, not "0 bytes".
  if (sizes.total < 1 || sizes.free < 1 || sizes.total - sizes.free < 1) return std::nullopt;
  // Since free leaves out the blocks reserved for root, those count as used here.
  const int64_t used = sizes.total - sizes.free;
  if (!percent) return formatMemory(used);
  if (used > INT64_MAX / 100 || used * 100 / sizes.total < 1) return std::nullopt;
  return percentText(used, sizes.total);
}

std::optional<std::string> SSDiskInfo::formatMemory(int64_t bytes) {
  char text[64];
  // The units are powers of two: 1610612736 bytes are 1.5 times 2^30 and print as "1.50 GB".
  // Nothing larger than GB is used, so 2^40 bytes print as "1024.00 GB".
  const double gigabytes = double(bytes) / double(1 << 30);
  const double megabytes = double(bytes) / double(1 << 20);
  if (gigabytes >= 1) {
    std::snprintf(text, sizeof text, "%.2f GB", gigabytes);
  } else if (megabytes >= 1) {
    std::snprintf(text, sizeof text, "%.2f MB", megabytes);
  } else if (bytes >= 0) {
    // Zero and positive sizes below 1 MB end here and keep every digit: 1048575 gives "1,048,575
    // bytes". Negative sizes go on to the last branch.
    return formattedMemory(uint64_t(bytes)) + " bytes";
  } else {
    return std::nullopt;
  }
  return std::string(text);
}

std::string SSDiskInfo::formattedMemory(uint64_t bytes) {
  const std::string digits = std::to_string(bytes);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits still to come form whole groups of three. In "1234567" that is
    // at i = 1 and i = 4; the test i > 0 keeps "999" from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// Works on the numbers alone; a mask whose bits are not contiguous is accepted as well.
std::optional<std::string> ipv4BroadcastAddress(const std::string& address, const std::string& netmask) {
  const auto parse = [](const std::string& text) -> std::optional<uint32_t> {
    uint32_t value = 0;
    int parts = 0;
    std::string_view rest = text;
    while (parts < 4) {
      const size_t dot = rest.find('.');
      const std::string_view part = rest.substr(0, dot);
      unsigned number = 0;
      const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), number);
      // An empty part, as in "10..2.3", a sign, a letter or a value above 255 refuses the whole
      // text.
      if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || number > 255) return std::nullopt;
      // The first part ends up in the highest byte, the order in which the parts are printed again
      // below.
      value = value << 8 | number;
      ++parts;
      if (dot == std::string_view::npos) break;
      rest = rest.substr(dot + 1);
      // A dot after the fourth part means that more follows, so "10.1.2.3.4" and "10.1.2.3." are
      // both refused.
      if (parts == 4) return std::nullopt;
    }
    if (parts != 4) return std::nullopt;
    return value;
  };
  const auto a = parse(address), m = parse(netmask);
  if (!a || !m) return std::nullopt;
  const uint32_t b = *a | ~*m;
  char text[20];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b >> 24, (b >> 16) & 0xFF, (b >> 8) & 0xFF, b & 0xFF);
  return std::string(text);
}

}  // namespace kestra
