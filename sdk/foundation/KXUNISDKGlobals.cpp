// Logging hooks, hex text, CRC-16, tick count, model-name tests and the error factory.
#include "sdk/foundation/KXUNISDKGlobals.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstdio>

#include "platform/foundation/Clock.h"
#include "platform/foundation/LogText.h"
#include "sdk/foundation/KXCallerDoor.h"

namespace kestra {
namespace {

// Where the door would say that the log handler threw: nowhere. The handler is the log, so
// a handler that throws is passed over and the SDK's work goes on.
void passOver(const std::string&) {}

// The receiver of log lines. Its `installed()` is read without a lock, so that a log line
// nobody takes (the usual case) costs no lock and no formatting on the paths that log every
// event.
KXHandler<const std::string&>& logHook() {
  static KXHandler<const std::string&> hook("KXUNISDKGlobals", "log handler", &passOver);
  return hook;
}

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(size_t(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(size_t(n));
  return out;
}

constexpr uint64_t kMaxHexBytes = 12800;

}  // namespace

void KXUNISDKGlobals::setLogHandler(KXBlock<void(const std::string&)> handler) {
  logHook().set(std::move(handler));
}

// Every line is made and handed over behind the door: neither a line that cannot be made (no
// memory) nor a handler that throws stops the work that logs.
void KXUNISDKGlobals::LOG(const char* format, ...) {
  if (!format || !logHook().installed()) return;
  va_list args;
  va_start(args, format);
  try {
    // An address given to the SDK (a host to reach) may carry a password: never in a log.
    const std::string line = foundation::withoutUserInfo(vformat(format, args));
    (void)logHook().call(line);
  } catch (...) {
    // No memory for the line: the line is lost, the work goes on.
  }
  va_end(args);
}

void KXUNISDKGlobals::LOGDATA(const char* tag, const void* buf, uint64_t len, bool ascii) {
  if (!logHook().installed()) return;
  try {
    (void)logHook().call(std::string(tag ? tag : "") +
                         toHexString(static_cast<const uint8_t*>(buf), buf ? len : 0, ascii));
  } catch (...) {
    // No memory for the line.
  }
}

void KXUNISDKGlobals::LOGBLOCK(const char* tag, const void* buf, uint64_t len, int splitLen) {
  const auto* p = static_cast<const uint8_t*>(buf);
  if (!p) len = 0;
  const uint64_t step = splitLen > 0 ? uint64_t(splitLen) : (len ? len : 1);
  try {
    // One handler takes the whole block, even when it is replaced meanwhile.
    (void)logHook().with([&](const auto& once) {
      (void)once(std::string(tag ? tag : ""));
      for (uint64_t off = 0; off < len; off += step) (void)once(toHexString(p + off, std::min(step, len - off), false));
    });
  } catch (...) {
    // No memory for a line: the rest of the block is lost, the work goes on.
  }
}

void KXUNISDKGlobals::logFileFlush() {}

bool KXUNISDKGlobals::logging() { return logHook().installed(); }

std::string KXUNISDKGlobals::describe(const std::type_info& type, const void* object) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  if (const auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  char address[32];
  std::snprintf(address, sizeof address, "%p", object);
  return "<" + name + ": " + address + ">";
}

std::string KXUNISDKGlobals::currentExceptionType() noexcept { return foundation::currentExceptionType(); }

std::string KXUNISDKGlobals::describeList(const std::vector<std::string>& items) {
  std::string out = "(";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + ")";
}

std::string KXUNISDKGlobals::toHexString(const uint8_t* data, uint64_t length, bool ascii) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (length == 0 || !data) return "";
  const uint64_t shown = std::min(length, kMaxHexBytes);
  std::string out;
  out.reserve(size_t(shown) * (ascii ? 5 : 2) + 3);
  for (uint64_t i = 0; i < shown; ++i) {
    const uint8_t b = data[i];
    if (ascii) {
      out += '(';
      // The text is 7-bit: bytes outside the printable range show as ".".
      out += (b < 32 || b > 127) ? '.' : char(b);
      out += ')';
    }
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  if (length > kMaxHexBytes) out += "...";
  return out;
}

uint16_t KXUNISDKGlobals::crc16ccit(const uint8_t* data, uint32_t length, uint16_t crc) {
  if (length == 0 || !data) return 0;
  for (uint32_t i = 0; i < length; ++i) {
    crc = uint16_t(crc >> 8 | crc << 8);
    crc ^= data[i];
    crc ^= uint16_t((crc & 0xFF) >> 4);
    crc ^= uint16_t(crc << 12);
    crc ^= uint16_t((crc & 0xFF) << 5);
  }
  return crc;
}

uint32_t KXUNISDKGlobals::getTickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      foundation::Clock::current().now().time_since_epoch());
  return uint32_t(uint64_t(ms.count()));
}

const std::vector<std::string_view>& KXUNISDKGlobals::printerModelSuffixes() {
  static const std::vector<std::string_view> kSuffixes = {
      "KXP-58",  "KXP-80",  "KXP-100", "KXP-200", "KXP-300", "KXP-2T",  "KXP-3T",  "KXP-4T",
      "KXL-2",   "KXL-3",   "KXL-4",   "KXM-10",  "KXM-20",  "KXM-30",  "KXM-40",  "KXR-58",
      "KXR-80",  "KXR-112", "PRN-58",  "PRN-80",  "PRN-112", "TRP-58",  "TRP-80",  "MPT-II",
  };
  return kSuffixes;
}

bool KXUNISDKGlobals::isPrinter(std::optional<std::string_view> name) {
  if (!name) return false;
  for (auto suffix : printerModelSuffixes())
    if (name->size() >= suffix.size() && name->substr(name->size() - suffix.size()) == suffix)
      return true;
  return false;
}

bool KXUNISDKGlobals::isPinpad(std::optional<std::string_view> name) {
  return name && name->substr(0, 2) == "PP";
}

bool KXUNISDKGlobals::featCheck(std::string_view feature, std::string_view deviceModel) {
  const char f0 = feature.size() > 0 ? feature[0] : '\0';
  const char f1 = feature.size() > 1 ? feature[1] : '\0';
  for (size_t i = 0; i < deviceModel.size(); i += 2) {
    const char c0 = deviceModel[i];
    const char c1 = i + 1 < deviceModel.size() ? deviceModel[i + 1] : '\0';
    if (c0 == f0 && c1 == f1) return true;
  }
  return false;
}

Bytes KXUNISDKGlobals::stringToData(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 2);
  int pending = -1;
  for (char ch : text) {
    char c = (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) {
      pending = -1;
      continue;
    }
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(uint8_t(pending << 4 | v));
      pending = -1;
    }
  }
  return out;
}

Error KXUNISDKGlobals::makeError(int code, const char* format, ...) {
  std::string message;
  if (format) {
    va_list args;
    va_start(args, format);
    message = vformat(format, args);
    va_end(args);
  }
  return makeError(code, message);
}

Error KXUNISDKGlobals::makeError(int code, const std::string& message) {
  LOG("ERROR %d: %s", code, message.c_str());
  return Error(kSDKErrorDomain, code, message);
}

bool containsData(const Bytes& receiver, const Bytes& other) {
  if (receiver.empty()) return false;
  if (other.empty()) return true;
  if (other.size() > receiver.size()) return false;
  for (size_t i = 0; i + other.size() <= receiver.size(); ++i)
    if (std::equal(other.begin(), other.end(), receiver.begin() + std::ptrdiff_t(i))) return true;
  return false;
}

}  // namespace kestra
