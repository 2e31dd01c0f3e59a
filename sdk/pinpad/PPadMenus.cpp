// Styled text, choice menus and data prompts of the extended displays. A menu or prompt
// stays on the pinpad after the command; the caller polls its check command and ends it
// with the cancel command.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadDisplayBytes.h"
#include "sdk/pinpad/PPadImpl.h"

namespace kestra {

int PPad::uiDrawTextEx(const std::string& text, int x, int y, int font) {
  const auto held = foundation::CallerHold::of(this);
  // Empty text is answered with 1 and nothing is sent to the pinpad.
  if (text.empty()) return 1;
  const auto runs = parseTextState(text);
  // The top margin is added in 64 bits and the sum capped at INT_MAX, since a y close to INT_MAX
  // plus the margin would overflow an int.
  return d_->command(ppad::kGroupUI, ppad::styledTextRequest(runs, x, int(std::min<int64_t>(int64_t(y) + d_->topMargin, INT_MAX)), font), nullptr, true);
}

int PPad::uiDisplayMenu(const std::string& title, const std::vector<std::string>& choices, int font,
                        double timeout) {
  const auto held = foundation::CallerHold::of(this);
  const auto request = ppad::menuRequest(title, choices, timeout);
  // The request is built and checked before the text window is opened, so a refused menu leaves
  // the display as it was.
  if (!request) return ppad::kInvalidParameter;
  _uiOpenTextWindow(0, 0, 0, 0, font, 0);  // its result does not matter
  return d_->command(ppad::kGroupUI, *request);
}

int PPad::uiCancelMenu() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupUI, {0x37, 0x02});
}

int PPad::uiCheckMenu(int* choice) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = d_->command(ppad::kGroupUI, {0x37, 0x03}, &reply);
  if (r == 0 && choice) {
    // The choice is two bytes, low byte first: 02 01 gives 258. The length matters only when the
    // caller wants the choice; with a null pointer the status alone is returned.
    if (reply.size() < 2) return ppad::kFailed;
    *choice = reply[0] | reply[1] << 8;
  }
  return r;
}

int PPad::uiDisplayDataPromptWithID(int promptID, int language, int maxLength, const std::string& initialValue,
                                    int font, double timeout) {
  const auto held = foundation::CallerHold::of(this);
  // Clamped before the cast because converting a double outside the int range is undefined. NaN
  // and infinity become 0; 300 seconds is sent as 2C 01.
  const int seconds = std::isfinite(timeout) ? int(std::clamp(timeout, 0.0, 65535.0)) : 0;
  Bytes value = getTextBytes(initialValue);
  value.pop_back();  // no closing zero byte
  const Bytes request = joined({0x37, 0x11, uint8_t(language), uint8_t(promptID), 0x00, 0x00, 0x00, 0x00,
                                uint8_t(maxLength), uint8_t(seconds), uint8_t(seconds >> 8)},
                               value);
  // Checked before the window opens, so an initial value too long for the command buffer is
  // refused with nothing drawn.
  if (request.size() > PPadTransport::kCmdBufferSize) return ppad::kInvalidParameter;
  _uiOpenTextWindow(0, 0, 0, 0, font, 0);
  return d_->command(ppad::kGroupUI, request);
}

int PPad::uiCancelDataPrompt() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupUI, {0x37, 0x12});
}

int PPad::uiCheckDataPrompt(std::string* value) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = d_->command(ppad::kGroupUI, {0x37, 0x13}, &reply);
  if (r == 0 && value) *value = ppad::promptText(reply);
  return r;
}

}  // namespace kestra
