// The pinpad's screen and controls in the device API: text, rectangles, pixels, images,
// animations, menus and data prompts that wait for the cardholder, buttons, contrast and
// the pinpad's settings. They route to the pinpad alone (active type 2, or automatic with
// the pinpad connected). LEDs go to the sleeve first, vibration and the speaker to the
// sleeve only, and the logo to a receipt printer first.
#include <condition_variable>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "sdk/device/KXDevices.h"
#include "sdk/foundation/KXErrors.h"

namespace kestra {

namespace {

// Each call first picks its device, then hands the work to that device's driver and turns the
// driver's answer into the caller's result. On the pinpad path `securePinpad` yields the door or
// fills the error, and `ppadResult` turns the pinpad's numeric code into true or false plus an
// error. Menus and prompts add a second stage: once opened, they are polled on the calling thread
// until the pinpad reports an end or the host's own limit passes. Sleeve and printer calls return
// their driver's result directly.
constexpr auto kPollPause = std::chrono::milliseconds(100);
// How long after its own time-out the host still waits for a menu or prompt to end.
constexpr auto kPollMargin = std::chrono::seconds(5);
// The one answer that keeps the poll going; any other code, success or failure, ends it.
constexpr int kStillOpen = 8;
// Stands in for the pinpad's answer when the host gives up, so the caller gets the same error as
// when the pinpad itself reports a time-out.
constexpr int kTimeout = 9;

// Nothing notifies the local condition variable and the predicate stays false, so the wait ends
// only when `d` has passed. Waiting through the current `Clock` rather than sleeping lets a manual
// clock drive the poll.
void pause(foundation::Duration d) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  foundation::Clock::current().waitFor(lock, cv, d, [] { return false; });
}

// The host's limit for a menu or prompt: none for a time-out of 0 (or one the pinpad cannot
// be sent), which leaves it open until the cardholder or the application ends it.
std::optional<foundation::MonoTime> pollDeadline(double timeout) {
  // Written as a negated range so that NaN, for which both comparisons are false, also means no
  // limit. So do negative values and fractions below 1, such as 0.5.
  if (!(timeout >= 1 && timeout < 65536)) return std::nullopt;
  return foundation::Clock::current().now() +
         std::chrono::duration_cast<foundation::Duration>(std::chrono::duration<double>(timeout)) + kPollMargin;
}

// Asks `check` while it answers "still open": its last answer, or nothing once the host's
// limit has passed.
template <class Check>
std::optional<int> pollUntilClosed(double timeout, Check check) {
  // Fixed once, before the first check, so time spent in the checks counts towards the limit.
  const auto deadline = pollDeadline(timeout);
  int r = check();
  while (r == kStillOpen) {
    // The limit is tested only after a check that answered "still open", so an answer arriving in
    // the last pause still counts. With a 2 s time-out the limit is 7 s: checks run at 0, 0.1 and
    // so on up to 7.0 s, which is 71 checks and 70 pauses if the checks themselves take no time.
    if (deadline && foundation::Clock::current().now() >= *deadline) return std::nullopt;
    pause(kPollPause);
    r = check();
  }
  return r;
}

}  // namespace

// Expands to the rest of a function body: it declares `pad`, returns on every path and expects a
// parameter named `error`. Use it once, as the last statement. The expression is evaluated only
// after a pinpad has been found.
#define KX_PINPAD_CALL(expression)              \
  const KXPinpadDoor* pad = securePinpad(error);              \
  if (!pad) return false;                       \
  return ppadResult(pad->expression, error)

bool KXDevices::uiGetScreenInfoWidthInside(int* width, int* height, int* colorMode, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return false;
  // The sizes come back as plain values, not as a result code, so there is nothing to pass through
  // `ppadResult`. A caller may pass null for whatever it does not need.
  if (width) *width = pad->displayWidth();
  if (height) *height = pad->displayHeight();
  if (colorMode) *colorMode = 0;
  return true;
}

bool KXDevices::uiDrawTextInside(const std::string& text, int x, int y, int font, Error* error) {
  KX_PINPAD_CALL(uiDrawText(text, x, y, font));
}

int KXDevices::uiDisplayMenuInside(const std::string& title, const std::vector<std::string>& choices, int font,
                             double timeout, Error* error) {
  // A refusal is -1 like every other failure: 0 may be a choice.
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return -1;
  // A menu the pinpad refuses to open is never polled.
  if (!ppadResult(pad->uiDisplayMenu(title, choices, font, timeout), error)) return -1;
  int choice = 0;
  const auto r = pollUntilClosed(timeout, [&] { return pad->uiCheckMenu(&choice); });
  // Cancels only when the host gave up; a menu that the pinpad ended, even with a failure, is
  // already closed. The cancel's own result is dropped so that the time-out is what gets reported.
  if (!r) pad->uiCancelMenu();  // a pinpad that never closes it
  if (!ppadResult(r.value_or(kTimeout), error)) return -1;
  return choice;
}

// Does not touch the polling loop directly: a waiting `uiDisplayMenuInside` returns only once its
// next check stops answering "still open".
bool KXDevices::uiCancelMenuInside(Error* error) { KX_PINPAD_CALL(uiCancelMenu()); }

std::optional<std::string> KXDevices::uiDisplayDataPromptWithIDInside(int promptID, int language, int maxLength,
                                                                const std::string& initialValue, int font,
                                                                double timeout, Error* error) {
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  if (!ppadResult(pad->uiDisplayDataPromptWithID(promptID, language, maxLength, initialValue, font, timeout),
                  error))
    return std::nullopt;
  std::string value;
  // Folding the host's limit into the code here sends it down the same failure path as the
  // pinpad's own errors.
  const int r = pollUntilClosed(timeout, [&] { return pad->uiCheckDataPrompt(&value); }).value_or(kTimeout);
  if (r != 0) {
    // Unlike the menu, a prompt is cancelled after every failure, including one the pinpad
    // reported itself, such as the cancel key. The error is still taken from `r`, not from this
    // cancel.
    pad->uiCancelDataPrompt();
    ppadResult(r, error);
    return std::nullopt;
  }
  return value;
}

bool KXDevices::uiCancelDataPromptInside(Error* error) { KX_PINPAD_CALL(uiCancelDataPrompt()); }

bool KXDevices::uiFillRectangleInside(int x, int y, int width, int height, const std::optional<KXColor>& color,
                                Error* error) {
  int mode = 2;
  // The colour is reduced to dark (1) or light (0) by the sum of its components; alpha is ignored.
  // Pure red sums to 1.0 and counts as dark, while mid grey at 0.5 each sums to exactly 1.5 and
  // counts as light. Without a colour, mode 2 stays.
  if (color) mode = color->red + color->green + color->blue < 1.5 ? 1 : 0;
  KX_PINPAD_CALL(uiFillRectangle(x, y, width, height, mode));
}

bool KXDevices::uiSetContrastInside(int contrast, Error* error) { KX_PINPAD_CALL(uiSetContrast(contrast)); }

bool KXDevices::uiPutPixelInside(int x, int y, const std::optional<KXColor>& color, Error* error) {
  // The optional colour is passed on as it is, with no reduction to a fill mode.
  KX_PINPAD_CALL(uiPutPixel(x, y, color));
}

bool KXDevices::uiDisplayImageInside(int x, int y, const KXImage& image, Error* error) {
  KX_PINPAD_CALL(uiDisplayImage(x, y, image));
}

bool KXDevices::uiStartAnimationInside(int animation, int x, int y, bool animated, Error* error) {
  KX_PINPAD_CALL(uiStartAnimation(animation, x, y, animated));
}

bool KXDevices::uiStopAnimationInside(int animation, Error* error) { KX_PINPAD_CALL(uiStopAnimation(animation)); }

namespace {
// The pinpad's LEDs cannot be driven while the EMV kernel runs.
bool ledsRefused(bool emvInit, Error* error) {
  // The result is inverted from the callers' point of view: true means refused, with the error
  // already filled, and they must return false.
  if (!emvInit) return false;
  const Error e = KXUNISDKGlobals::makeError(
      kErrorCommandFailed, std::string("LEDs cannot be controlled while EMV kernel is active!"));
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  foundation::fail(error, e);
  return true;
}
}  // namespace

bool KXDevices::uiControlLEDsExInside(const uint32_t* leds, int numLeds, Error* error) {
  // Only the pinpad is tried here, unlike the bit mask call below. Routing is checked before the
  // kernel, so without a pinpad the caller gets the routing error.
  if (!route({Kind::Pinpad})) return error ? routeError(error) : false;
  if (ledsRefused(emvInit(), error)) return false;
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return false;
  std::vector<PPadLEDEntry> entries;
  // A null array or a count of zero or less leaves the list empty, and the command is still sent
  // with no entries.
  for (int i = 0; leds && i < numLeds; ++i) {
    // Each LED takes four consecutive words, so `leds` must hold at least 4 * `numLeds` values;
    // LED 2 starts at word 8.
    const uint32_t* r = leds + size_t(i) * 4;
    // Only the low byte decides the special case: 0x11F becomes 0x1F, while 0x102 is passed on
    // whole.
    entries.push_back({(r[0] & 0xFF) == 0x1F ? 0x1F : int(r[0]), int(r[1]), int(r[2]), r[3]});
  }
  return ppadResult(pad->sysBitmaskLEDControl(entries), error);
}

bool KXDevices::uiControlLEDsWithBitMaskInside(uint32_t mask, Error* error) {
  // Returns before the kernel check, so an active EMV kernel does not block the sleeve's LEDs.
  if (route({Kind::Sleeve})) return sleeve_.uiControlLEDsWithBitMask(mask, error);
  if (!route({Kind::Pinpad})) return error ? routeError(error) : false;
  if (ledsRefused(emvInit(), error)) return false;
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return false;
  return ppadResult(pad->sysBitmaskLEDControl2(mask), error);
}

bool KXDevices::uiShowInitScreenInside(Error* error) { KX_PINPAD_CALL(uiShowInitScreen()); }
bool KXDevices::uiEnablePowerButtonInside(bool enabled, Error* error) { KX_PINPAD_CALL(uiEnablePowerButton(enabled)); }
bool KXDevices::uiEnableCancelButtonInside(bool enabled, Error* error) { KX_PINPAD_CALL(uiEnableCancelButton(enabled)); }
bool KXDevices::uiGetSettingsMenuModeInside(int* mode, Error* error) { KX_PINPAD_CALL(uiGetSettingsMenuMode(mode)); }
bool KXDevices::uiSetSettingsMenuModeInside(int mode, Error* error) { KX_PINPAD_CALL(uiSetSettingsMenuMode(mode)); }
bool KXDevices::uiGetSettingsBacklightEnabledInside(bool* enabled, Error* error) {
  KX_PINPAD_CALL(uiGetSettingsBacklightEnabled(enabled));
}
bool KXDevices::uiSetSettingsBacklightEnabledInside(bool enabled, Error* error) {
  KX_PINPAD_CALL(uiSetSettingsBacklightEnabled(enabled));
}
bool KXDevices::uiGetSettingsInvertDisplayInside(bool* inverted, Error* error) {
  KX_PINPAD_CALL(uiGetSettingsInvertDisplay(inverted));
}
bool KXDevices::uiSetSettingsInvertDisplayInside(bool inverted, Error* error) {
  KX_PINPAD_CALL(uiSetSettingsInvertDisplay(inverted));
}
bool KXDevices::uiGetSettingsGlobalVolumeInside(int* volume, Error* error) {
  KX_PINPAD_CALL(uiGetSettingsGlobalVolume(volume));
}
bool KXDevices::uiSetSettingsGlobalVolumeInside(int volume, Error* error) {
  KX_PINPAD_CALL(uiSetSettingsGlobalVolume(volume));
}

#undef KX_PINPAD_CALL

// ---- The sleeve's vibration and speaker ---------------------------------------------------------

#define KX_SLEEVE_CALL(expression)                        \
  if (route({Kind::Sleeve})) return sleeve_.expression; \
  return routeError(error)

// The sleeve driver fills `error` itself, so its result bypasses `ppadResult`. With no sleeve
// routed the call fails with the routing error, even if a pinpad is connected.
bool KXDevices::uiEnableVibrationForTimeInside(float seconds, Error* error) {
  KX_SLEEVE_CALL(uiEnableVibrationForTime(seconds, error));
}
bool KXDevices::uiEnableSpeakerInside(bool enabled, Error* error) { KX_SLEEVE_CALL(uiEnableSpeaker(enabled, error)); }
bool KXDevices::uiIsSpeakerEnabledInside(bool* enabled, Error* error) { KX_SLEEVE_CALL(uiIsSpeakerEnabled(enabled, error)); }
bool KXDevices::uiEnableSpeakerButtonInside(bool enabled, Error* error) {
  KX_SLEEVE_CALL(uiEnableSpeakerButton(enabled, error));
}
bool KXDevices::uiIsSpeakerButtonEnabledInside(bool* enabled, Error* error) {
  KX_SLEEVE_CALL(uiIsSpeakerButtonEnabled(enabled, error));
}
bool KXDevices::uiEnableSpeakerAutoControlInside(bool enabled, Error* error) {
  KX_SLEEVE_CALL(uiEnableSpeakerAutoControl(enabled, error));
}
bool KXDevices::uiIsSpeakerAutoControlEnabledInside(bool* enabled, Error* error) {
  KX_SLEEVE_CALL(uiIsSpeakerAutoControlEnabled(enabled, error));
}

#undef KX_SLEEVE_CALL

bool KXDevices::uiLoadLogoInside(const KXImage& logo, int align, Error* error) {
  // Once a printer is routed its result is final: a failure there does not fall back to the
  // pinpad.
  if (route({Kind::Printer})) return activePrinter().loadLogo(logo, align, error);
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return false;
  return ppadResult(pad->loadLogo(logo, align), error);
}

}  // namespace kestra
