// The locale's currency and the application's facts.
#include <unicode/ucurr.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "sdk/agent/VexaDoor.h"
#include "sdk/agent/VexaHelper.h"
#include "sdk/agent/VexaPhonePlugins.h"

namespace kestra {

namespace {

// Never destroyed: the agent's threads may read it while the process exits.
struct ClipboardState {
  std::mutex mutex;
  KXBlock<std::optional<std::string>()> source;  // guarded by mutex
};

ClipboardState& clipboardState() {
  static ClipboardState* const s = new ClipboardState;
  return *s;
}

std::optional<std::string> nonEmptyText(std::optional<std::string> text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

// Works in three steps: the locale to its currency code, the code to the symbol that locale uses,
// the symbol to UTF-8. de_AT gives EUR and then "€"; a locale without a region, such as fr, gives
// nothing.
std::optional<std::string> SSLocalizationInfo::currency() {
  const auto locale = country();
  if (!locale) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Room for a three-letter currency code and its terminating zero.
  UChar code[4] = {};
  ucurr_forLocale(locale->c_str(), code, 4, &status);
  if (U_FAILURE(status) || code[0] == 0) return std::nullopt;
  UBool isChoice = false;
  int32_t length = 0;
  // ICU calls return at once when the status passed in already holds a failure, so each call
  // starts from a cleared one.
  status = U_ZERO_ERROR;
  const UChar* symbol = ucurr_getName(code, locale->c_str(), UCURR_SYMBOL_NAME, &isChoice, &length, &status);
  if (U_FAILURE(status) || !symbol || length <= 0) return std::nullopt;
  char text[64] = {};
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(text, sizeof text, &written, symbol, length, &status);
  // To ICU a result of exactly 64 bytes is a warning, not a failure, because just the terminator
  // is missing. The length test refuses that case as well.
  if (U_FAILURE(status) || written <= 0 || written >= int32_t(sizeof text)) return std::nullopt;
  return std::string(text, size_t(written));
}

std::optional<std::string> SSApplicationInfo::applicationVersion() {
  return nonEmptyText(VexaAppSettings::buildVersion());
}

std::optional<std::string> SSApplicationInfo::clipboardContent() {
  // The block is copied under the lock and called outside it, so a slow source does not hold up
  // setClipboardSource, and a source that itself calls setClipboardSource does not lock the mutex
  // twice.
  KXBlock<std::optional<std::string>()> source;
  {
    auto& state = clipboardState();
    std::lock_guard lock(state.mutex);
    source = state.source;
  }
  if (!source) return std::nullopt;
  auto text = source.call({"SSApplicationInfo", "clipboard source", &vexa_door::log});
  // The source's failure is its value's failure ("N/A"); the door logged its type.
  if (text.threw()) throw std::runtime_error("the clipboard source failed");
  return nonEmptyText(*text.value());
}

// A null block takes the source away; clipboardContent then gives nothing.
void SSApplicationInfo::setClipboardSource(KXBlock<std::optional<std::string>()> source) {
  auto& state = clipboardState();
  std::lock_guard lock(state.mutex);
  state.source = std::move(source);
}

}  // namespace kestra
