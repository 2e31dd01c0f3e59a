/*
 * Keeps a wrapped text, its scrollable size and its caret in step. Changes to text, font, frame or
 * layout all end in `fitContent`, which measures the text again and pulls the offset back into
 * range. Typing and deleting both go through `replaceRange`, which filters the edit, asks the
 * delegate, stores the text and then scrolls to the caret.
 */
#include "platform/ui/TextView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Text.h"

namespace ui {

void TextView::setText(std::string t) {
  text_ = std::move(t);
  fitContent();
}

void TextView::setFont(Font f) {
  font_ = f;
  fitContent();
}

// The base class takes the frame first, because `textWidth` reads it back through `frame()`.
void TextView::setFrame(Rect frame) {
  ScrollView::setFrame(frame);
  fitContent();
}

// The measures may have come (the renderer installs its fonts' metrics) since the text was set.
void TextView::layoutSubviews() {
  ScrollView::layoutSubviews();
  fitContent();
}

// The floor of 1 matters for a view no wider than its two insets (8 points): wrapping and the
// `fmod` in `caretRect` need a width above zero.
double TextView::textWidth() const { return std::max(1.0, frame().width() - 2 * kTextInset); }

void TextView::fitContent() {
  const double height = measureText(text_, font_, textWidth()).height + 2 * kTextInset;
  if (contentSize() != Size{frame().width(), height}) setContentSize({frame().width(), height});
  const Point at = contentOffset(), lo = minimumOffset(), hi = maximumOffset();
  if (at.y > hi.y || at.y < lo.y) setContentOffset({at.x, std::clamp(at.y, lo.y, hi.y)});
}

Rect TextView::caretRect() const {
  const double width = textWidth();
  const double line = measureText("X", font_).height;
  const double bottom = kTextInset + measureText(text_, font_, width).height;
  // The caret follows the last line of the last paragraph, as the renderer breaks it.
  const size_t br = text_.rfind('\n');
  const std::string paragraph = br == std::string::npos ? text_ : text_.substr(br + 1);
  double lineWidth = 0;
  if (const auto lines = wrappedLines(paragraph, font_, width); !lines.empty()) {
    lineWidth = measureText(lines.back(), font_).width;
  } else {
    // Without a renderer's breaks: what is left of the paragraph past its full lines.
    const double whole = measureText(paragraph, font_).width;
    // With a width of 192, a paragraph measuring 500 fills two lines and leaves 116 on the third.
    lineWidth = whole > width ? std::fmod(whole, width) : whole;
  }
  lineWidth = std::min(lineWidth, width);
  double x = kTextInset + lineWidth;
  if (alignment_ == TextAlignment::Center) x = kTextInset + (width + lineWidth) / 2;
  if (alignment_ == TextAlignment::Right) x = kTextInset + width;
  return {std::min(x, kTextInset + width), bottom - line, 2, line};
}

bool TextView::scrollText(KeyScroll how, int amount) {
  // A pending layout may still change the content size that the scroll is limited by.
  layoutIfNeeded();
  return scrollByKey(how, amount, measureText("X", font_).height);
}

bool TextView::replaceRange(Range range, const std::string& replacement) {
  // Holds a shared owner, if there is one, so a delegate that drops the view can't destroy it
  // before this method returns.
  auto keep = weak_from_this().lock();
  const auto taken = editTaken(padType(inputView().get(), keyboard_), form_, text_, range, replacement);
  if (!taken) return false;
  if (auto d = delegate_.lock())
    if (!d->shouldChangeTextInRange(*this, range, *taken)) return false;
  // `range` counts UTF-16 units, and `taken` may be shorter than `replacement`: a number pad turns
  // "1 0" into "10". `setText` also refits the content, so the scroll below works with the new
  // size.
  setText(replacingUtf16Range(text_, range, *taken));
  if (auto d = delegate_.lock()) d->textViewDidChange(*this);
  // What was typed shows: the caret comes into view (the delegate may have ended the editing).
  if (isFirstResponder()) scrollRectToVisible(caretRect(), false);
  return true;
}

void TextView::insertText(const std::string& text) { replaceRange({utf16Length(text_), 0}, text); }

void TextView::deleteBackward() {
  // Removes a whole character: after "a" and a two-unit emoji the range is {1, 2}. Empty text
  // gives 0, and the delegate isn't asked.
  size_t n = lastCharacterUtf16Length(text_);
  if (n) replaceRange({utf16Length(text_) - n, n}, "");
}

bool TextView::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock())
    if (!d->textViewShouldBeginEditing(*this)) return false;
  if (!ScrollView::becomeFirstResponder()) return false;
  if (auto d = delegate_.lock()) d->textViewDidBeginEditing(*this);
  // Checked again because the delegate may have ended editing in the call above; the result is
  // still true.
  if (isFirstResponder()) scrollRectToVisible(caretRect(), false);
  return true;
}

bool TextView::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock())
    if (!d->textViewShouldEndEditing(*this)) return false;
  ScrollView::resignFirstResponder();
  if (auto d = delegate_.lock()) d->textViewDidEndEditing(*this);
  return true;
}

void TextView::touchesEnded(const Touches&) {
  if (editable_) becomeFirstResponder();
}

std::string TextView::describe() const {
  return " \"" + text_ + "\"" + std::string(isFirstResponder() ? " editing" : "") + ScrollView::describe();
}

}  // namespace ui
