// The pinpad's screen and keypad: text windows and plain text, numeric mode, keys and key
// tones, rectangles, pixels, bitmaps and logos, animations, soft-button captions, the
// start-up screen, contrast and the display settings the pinpad keeps. Displays of the
// extended generation take 16-bit coordinates (low byte first).
#include <algorithm>
#include <climits>
#include <cstdint>

#include "sdk/foundation/Dithering.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadDisplayBytes.h"
#include "sdk/pinpad/PPadImpl.h"

namespace kestra {

namespace {

// Keeps the low 16 bits: 300 (0x012C) goes out as 2C 01.
void put16(Bytes& b, int v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// Callers add and subtract in 64 bits and narrow here, because the same sum on two ints could
// overflow, which is undefined behaviour in C++.
int saturated(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// `y` moved below the status bar.
int belowTop(int y, int topMargin) { return saturated(int64_t(y) + topMargin); }

// A size that is 0 or less, or that passes the display's edge, becomes what is left from
// `origin` to the edge. Worked out in 64 bits: a caller's INT_MAX or INT_MIN stays in range.
int fitted(int origin, int size, int edge) {
  // The sum is widened before the comparison, so origin 1 with size INT_MAX and edge 320 compares
  // correctly and gives 319. A size that ends exactly on the edge, such as 300 + 20, is kept.
  if (size <= 0 || int64_t(origin) + size > edge) return saturated(int64_t(edge) - origin);
  return size;
}

// Common path for the UI commands whose reply is not read: no reply buffer is passed and only the
// result code comes back. uiReadKey needs an answer, so it calls `command` itself.
int cached(PPad::Impl& d, const Bytes& request) { return d.command(ppad::kGroupUI, request, nullptr, true); }

}  // namespace

int PPad::lastFont() const { return d_->lastFont; }
bool PPad::extendedDisplay() const { return d_->uiex; }
bool PPad::colorDisplay() const { return d_->uicolor; }
int PPad::topMargin() const { return d_->topMargin; }

// `key` may be null. It is written only when the command succeeds and brings at least one byte; a
// success with an empty reply becomes kFailed, so a caller that gets 0 can rely on `key` being
// set.
int PPad::uiReadKey(uint8_t* key) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = d_->command(ppad::kGroupUI, {0x02}, &reply);
  if (r == 0 && key) {
    if (reply.empty()) return ppad::kFailed;
    *key = reply[0];
  }
  return r;
}

int PPad::uiEnableNumericMode(int x, int y, int language, const std::string& message) {
  const auto held = foundation::CallerHold::of(this);
  // The coordinates are single bytes here on both kinds of display, and y is not moved below the
  // status bar.
  return cached(*d_, joined({0x03, uint8_t(x), uint8_t(y), uint8_t(language)}, getTextBytes(message)));
}

int PPad::uiDisableNumericMode() {
  const auto held = foundation::CallerHold::of(this);
  return cached(*d_, {0x04});
}

// Takes y as an absolute screen position; uiOpenTextWindow adds the status bar's height before it
// calls this.
int PPad::_uiOpenTextWindow(int x, int y, int widthChars, int heightChars, int font, int codePage) {
  const auto held = foundation::CallerHold::of(this);
  auto& d = *d_;
  // A size of 0 or less asks for as many whole cells as fit: font 1 is 8 x 16, so at x 16 on a
  // 128-dot display the width becomes 112 / 8 = 14. A height that passes the bottom is cut too,
  // while a positive width is sent as given. Font 5 and unknown fonts skip this step, so their
  // sizes go out unchanged.
  if (const auto cell = ppad::fontCell(font); cell && font != 5) {
    const int w = d.displayWidth, h = d.displayHeight;
    if (widthChars <= 0) widthChars = (w - x) / cell->width;
    if (heightChars <= 0 || y + cell->height * heightChars > h) heightChars = (h - y) / cell->height;
  }
  Bytes request;
  if (d.uiex) {
    request = {0x32};
    put16(request, x);
    put16(request, y);
  } else {
    request = {0x05, uint8_t(x), uint8_t(y)};
  }
  request.insert(request.end(), {uint8_t(widthChars), uint8_t(heightChars), uint8_t(font), uint8_t(codePage)});
  const int r = cached(d, request);
  // Recorded only on success, so a refused window does not change what lastFont() reports.
  if (r == 0) d.lastFont = font;
  return r;
}

int PPad::uiOpenTextWindow(int x, int y, int widthChars, int heightChars, int font, int codePage) {
  const auto held = foundation::CallerHold::of(this);
  return _uiOpenTextWindow(x, belowTop(y, d_->topMargin), widthChars, heightChars, font, codePage);
}

int PPad::uiSetKeyTone(uint16_t tone, uint16_t time, int volume) {
  const auto held = foundation::CallerHold::of(this);
  if (volume < 0 || volume > 100) return ppad::kInvalidParameter;
  Bytes request = {0x07};
  put16(request, tone);
  put16(request, time);
  // The percentage is halved by integer division: 100 becomes 50 (0x32) and 1 becomes 0. After the
  // range check above, the mask no longer changes the value.
  request.push_back(uint8_t((volume / 2) & 0x7F));
  return cached(*d_, request);
}

int PPad::uiFillRectangle(int x, int y, int width, int height, int mode) {
  const auto held = foundation::CallerHold::of(this);
  auto& d = *d_;
  const int w = d.displayWidth, h = d.displayHeight, top = d.topMargin;
  width = fitted(x, width, w);
  height = fitted(y, height, h);
  // Unlike a text window or a bitmap, a rectangle is not shifted down; it loses the part under the
  // status bar. With a 22-dot bar on a 240-dot display, y 0 and height 0 first give height 240,
  // then height 218 at y 22. The height has to be cut before y is overwritten, because the cut
  // uses the old y.
  if (y < top) {
    height = saturated(int64_t(height) - (int64_t(top) - y));
    y = top;
  }
  Bytes request;
  if (d.uiex) {
    request = {0x34};
    put16(request, x);
    put16(request, y);
    put16(request, width);
    put16(request, height);
  } else {
    request = {0x0B, uint8_t(x), uint8_t(y), uint8_t(width), uint8_t(height)};
  }
  request.push_back(uint8_t(mode));
  return cached(d, request);
}

int PPad::uiSetContrast(int contrast) {
  const auto held = foundation::CallerHold::of(this);
  return cached(*d_, {0x0C, uint8_t(contrast)});
}

int PPad::uiPutPixel(int x, int y, const std::optional<KXColor>& color) {
  const auto held = foundation::CallerHold::of(this);
  auto& d = *d_;
  // On a colour display no colour gives 0x03, the same byte as black. On a monochrome one no
  // colour is 2, and otherwise the sum of the components decides: pure red (1.0) is below 1.5 and
  // gives 1, yellow (2.0) gives 0.
  uint8_t value;
  if (d.uicolor)
    value = color ? ppad::colorByte(*color) : 0x03;
  else
    value = !color ? 2 : (color->red + color->green + color->blue < 1.5 ? 1 : 0);
  Bytes request;
  if (d.uiex) {
    request = {0x33};
    put16(request, x);
    put16(request, y);
  } else {
    request = {0x0D, uint8_t(x), uint8_t(y)};
  }
  request.push_back(value);
  return cached(d, request);
}

int PPad::uiDisplayImage(int x, int y, int width, int height, const Bytes& bitmap) {
  const auto held = foundation::CallerHold::of(this);
  auto& d = *d_;
  const int w = d.displayWidth, h = d.displayHeight;
  // y is moved before the height is fitted, so the fit counts only the rows left below the new
  // position: with a 22-dot bar on a 240-dot display, y 30 becomes 52 and an oversized height
  // becomes 188.
  y = belowTop(y, d.topMargin);
  width = fitted(x, width, w);
  height = fitted(y, height, h);
  Bytes request;
  if (d.uiex) {
    request = {0x35};
    put16(request, x);
    put16(request, y);
    put16(request, width);
    put16(request, height);
  } else {
    request = {0x0E, uint8_t(x), uint8_t(y), uint8_t(width), uint8_t(height)};
  }
  // A bitmap larger than one command holds is refused by the command path (3).
  return cached(d, joined(std::move(request), bitmap));
}

int PPad::uiDisplayImage(int x, int y, const KXImage& image) {
  const auto held = foundation::CallerHold::of(this);
  auto& d = *d_;
  // The width is cut before dithering, so the raster is made for the same width that is passed on
  // with it.
  const int width = std::min(image.width, saturated(int64_t(d.displayWidth) - x));
  const int height = std::min(image.height, saturated(int64_t(d.displayHeight) - y));
  // An origin at or past the right or bottom edge is refused here. Passed on, a size of 0 or less
  // would be read as "up to the edge" by the other overload.
  if (!image.valid() || width <= 0 || height <= 0) return ppad::kInvalidParameter;
  const auto raster = getDitheredPinpadData(image, 0, width);
  if (!raster) return ppad::kInvalidParameter;
  return uiDisplayImage(x, y, width, height, *raster);
}

int PPad::uiStartAnimation(int index, int x, int y, bool animated) {
  const auto held = foundation::CallerHold::of(this);
  // This command has one-byte coordinates on extended displays too. With a 22-dot bar, y 10 is
  // sent as 32 (0x20).
  return cached(*d_, {0x10, 0x01, uint8_t(index), uint8_t(x), uint8_t(belowTop(y, d_->topMargin)), uint8_t(animated ? 1 : 0)});
}

int PPad::uiStopAnimation(int index) {
  const auto held = foundation::CallerHold::of(this);
  // Index -1 selects sub-command 0x03 instead of 0x00, and its low byte 0xFF still goes out as the
  // index. The zeros keep the request at the six bytes that uiStartAnimation sends.
  return cached(*d_, {0x10, uint8_t(index == -1 ? 0x03 : 0x00), uint8_t(index), 0x00, 0x00, 0x00});
}

int PPad::uiSetButtonCaption(int button, const std::string& caption) {
  const auto held = foundation::CallerHold::of(this);
  if (button < 1 || button > 3) return ppad::kInvalidParameter;
  Bytes text = getTextBytes(caption);
  text.pop_back();  // no closing zero byte
  return cached(*d_, joined({0x11, uint8_t(button)}, text));
}

int PPad::uiShowInitScreen() {
  const auto held = foundation::CallerHold::of(this);
  return cached(*d_, {0x23});
}

int PPad::loadLogo(const KXImage& image, int align) {
  const auto held = foundation::CallerHold::of(this);
  // An invalid image and one that cannot be dithered return the same code, and nothing is sent for
  // either.
  if (!image.valid()) return ppad::kInvalidParameter;
  const auto raster = getDitheredPinpadData(image, align, d_->displayWidth);
  if (!raster) return ppad::kInvalidParameter;
  return d_->command(ppad::kGroupUI, joined({0x27, 0x00, 0x00, uint8_t(image.width), uint8_t(image.height)}, *raster));
}

int PPad::uiEnablePowerButton(bool enabled) {
  const auto held = foundation::CallerHold::of(this);
  // The byte is inverted: 0 enables the button and 1 disables it. uiEnableCancelButton does the
  // same.
  return cached(*d_, {0x28, uint8_t(enabled ? 0 : 1)});
}
int PPad::uiEnableCancelButton(bool enabled) {
  const auto held = foundation::CallerHold::of(this);
  return cached(*d_, {0x29, uint8_t(enabled ? 0 : 1)});
}

// ---- Display settings (group 0x36) ------------------------------------------------------------

namespace {
// With a null `value` the result code alone counts, and an empty reply is still a success. With a
// pointer, an empty reply is kFailed and `*value` stays as it was.
int getSetting(PPad::Impl& d, uint8_t setting, int* value) {
  Bytes reply;
  const int r = d.command(ppad::kGroupSystem, {0x15, setting}, &reply);
  if (r == 0 && value) {
    if (reply.empty()) return ppad::kFailed;
    *value = reply[0];
  }
  return r;
}
int setSetting(PPad::Impl& d, uint8_t setting, int value) {
  return d.command(ppad::kGroupSystem, {0x16, setting, uint8_t(value)}, nullptr, true);
}
// Passes null on when `flag` is null, so getSetting does not insist on a reply byte. Any non-zero
// byte reads as true, and `*flag` is untouched on failure.
int getFlag(PPad::Impl& d, uint8_t setting, bool* flag) {
  int v = 0;
  const int r = getSetting(d, setting, flag ? &v : nullptr);
  if (r == 0 && flag) *flag = v != 0;
  return r;
}
}  // namespace

int PPad::uiGetSettingsMenuMode(int* mode) {
  const auto held = foundation::CallerHold::of(this);
  return getSetting(*d_, 0x01, mode);
}
int PPad::uiSetSettingsMenuMode(int mode) {
  const auto held = foundation::CallerHold::of(this);
  return setSetting(*d_, 0x01, mode);
}
int PPad::uiGetSettingsBacklightEnabled(bool* enabled) {
  const auto held = foundation::CallerHold::of(this);
  return getFlag(*d_, 0x04, enabled);
}
int PPad::uiSetSettingsBacklightEnabled(bool enabled) {
  const auto held = foundation::CallerHold::of(this);
  return setSetting(*d_, 0x04, enabled ? 1 : 0);
}
int PPad::uiGetSettingsInvertDisplay(bool* inverted) {
  const auto held = foundation::CallerHold::of(this);
  return getFlag(*d_, 0x05, inverted);
}
int PPad::uiSetSettingsInvertDisplay(bool inverted) {
  const auto held = foundation::CallerHold::of(this);
  return setSetting(*d_, 0x05, inverted ? 1 : 0);
}

// ---- Plain text ----------------------------------------------------------------------------------

int PPad::uiDrawText(const std::string& text, int x, int y, int font) {
  const auto held = foundation::CallerHold::of(this);
  auto& d = *d_;
  // Only this branch goes to the styled-text call; the path below does not parse inline tags, so
  // they are sent as ordinary characters.
  if (d.uiex) return uiDrawTextEx(text, x, y, font);
  // Size 0 x 0 lets the window reach from x, y to the edges. If the window is refused, its code is
  // returned and no text is sent.
  if (const int r = uiOpenTextWindow(x, y, 0, 0, font, 0); r != 0) return r;
  Bytes request = {0x01, 0x02, 0x80, 0x80};
  if (ppad::utf8Font(font)) {
    request.insert(request.end(), text.begin(), text.end());
  } else {
    // With y 24 on a 32-dot display, 8 dots are left. A line feed in font 0 uses all 8, so "A\nB"
    // sends only "A".
    request = joined(std::move(request), ppad::plainTextBytes(getTextBytes(text), font, d.displayHeight - y));
  }
  // plainTextBytes leaves out the closing zero and the UTF-8 branch adds none, so both get it
  // here.
  request.push_back(0);
  return cached(d, request);
}

}  // namespace kestra
