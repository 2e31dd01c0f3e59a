#include "platform/ui/TextField.h"

#include <algorithm>

#include "platform/ui/Label.h"
#include "platform/ui/NumberPad.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {

bool whiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first view of kind `V` in `view`'s tree (itself first): the pad or wheel an input view
// shows, also one held inside it.
template <class V>
V* firstIn(View* view) {
  if (!view) return nullptr;
  if (auto* found = dynamic_cast<V*>(view)) return found;
  for (const auto& sub : view->subviews())
    if (auto* found = firstIn<V>(sub.get())) return found;
  return nullptr;
}

// The characters besides the digits that the pad with the keys of `type` gives; nothing for a
// keyboard of letters, which gives any text.
std::optional<std::string_view> padMarks(KeyboardType type) {
  switch (type) {
    case KeyboardType::NumberPad: return "";
    case KeyboardType::DecimalPad: return ".";
    case KeyboardType::PhonePad: return " +*#-()./";
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> padBrings(KeyboardType type, std::string_view text) {
  const auto padGives = padMarks(type);
  if (!padGives) return std::string(text);
  const std::string_view marks = *padGives;
  // A phone number is written with blanks: only a pasted line's end and tabs are no part of it.
  const auto around = [&](char c) { return marks.find(c) == std::string_view::npos && whiteSpace(c); };
  while (!text.empty() && around(text.front())) text.remove_prefix(1);
  while (!text.empty() && around(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::string brought;
  brought.reserve(text.size());
  for (char c : text) {
    if (c == ' ' && marks.find(c) == std::string_view::npos) continue;  // a pasted number's grouping
    if ((c < '0' || c > '9') && marks.find(c) == std::string_view::npos) return std::nullopt;
    brought += c;
  }
  return brought;
}

std::string pastedLine(KeyboardType type, std::string_view text) {
  // A pad's own rule, for what is around the text and inside it: were a line end inside made a
  // blank here, a number pad would take it as a pasted number's grouping and join the lines.
  if (padMarks(type)) return std::string(text);
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // one line end, one blank
    line += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
  }
  return line;
}

KeyboardType padType(const View* inputView, KeyboardType own) {
  if (NumberPad* pad = firstIn<NumberPad>(const_cast<View*>(inputView)))
    return pad->hasDecimalPoint() ? KeyboardType::DecimalPad : KeyboardType::NumberPad;
  return own;
}

std::optional<std::string> editTaken(KeyboardType type, const TextForm& form, const std::string& text, Range range,
                                     const std::string& replacement) {
  // What only takes text out is always taken: a text put in from code that has not the form
  // (a scanned badge's) is mended by deleting, a character at a time.
  if (replacement.empty()) return replacement;
  auto brought = padBrings(type, replacement);
  if (!brought) return std::nullopt;
  const std::string proposed = replacingUtf16Range(text, range, *brought);
  if (proposed.empty() || !form || form(proposed)) return brought;
  return std::nullopt;
}

KeyboardType TextField::padType() const { return ui::padType(inputView().get(), keyboard_); }

std::optional<std::string> TextField::takenEdit(Range range, const std::string& replacement) const {
  return editTaken(padType(), form_, text_, range, replacement);
}

Font TextField::effectiveFont() const {
  Font f = font_;
  if (!shrink_ || isFirstResponder() || text_.empty()) return f;
  const std::string line = lineText();
  const double room = textRect().width();
  if (room <= 0 || measureText(line, f).width <= room) return f;
  // Without a smallest size of its own, a text stays as readable as a shrunk label's.
  const double smallest = std::min(f.size, minimumFontSize_ > 0 ? minimumFontSize_ : kSmallestShrunkSize);
  f.size = std::max(smallest, font_.size * room / measureText(line, f).width);
  // Text does not scale exactly with its size: a size still too wide steps down until it fits.
  while (f.size - 1 >= smallest && measureText(line, f).width > room) f.size -= 1;
  if (measureText(line, f).width > room) f.size = smallest;
  return f;
}

void TextField::setText(std::string t) {
  text_ = std::move(t);
  selection_.reset();
  keepCaretInView();
}

void TextField::setSelectedRange(Range r) {
  selection_ = r;
  backward_ = false;
  keepCaretInView();
}

std::string TextField::displayText() const {
  if (text_.empty()) return placeholder_;
  if (!secure_) return text_;
  std::string dots;
  for (size_t i = 0; i < utf16Length(text_); ++i) dots += "\u2022";
  return dots;
}

Range TextField::selectedRange() const {
  size_t len = utf16Length(text_);
  if (!selection_) return {len, 0};
  Range r = *selection_;
  r.location = std::min(r.location, len);
  r.length = std::min(r.length, len - r.location);
  return r;
}

void TextField::selectAll() { setSelectedRange(Range{0, utf16Length(text_)}); }

namespace {

// The UTF-16 length of the character that starts at `offset` (0 at the end).
size_t characterLengthAt(const std::string& text, size_t offset) {
  const std::string rest = replacingUtf16Range(text, {0, offset}, "");
  if (rest.empty()) return 0;
  return static_cast<unsigned char>(rest[0]) >= 0xF0 ? 2 : 1;
}

// The UTF-16 length of the character that ends at `offset` (0 at the start).
size_t characterLengthBefore(const std::string& text, size_t offset) {
  return lastCharacterUtf16Length(replacingUtf16Range(text, {offset, utf16Length(text)}, ""));
}

}  // namespace

void TextField::moveCaret(CaretMove move, bool extend) {
  const Range sel = selectedRange();
  const size_t len = utf16Length(text_);
  size_t anchor = backward_ ? sel.location + sel.length : sel.location;
  size_t focus = backward_ ? sel.location : sel.location + sel.length;
  if (!extend && sel.length > 0 && (move == CaretMove::Left || move == CaretMove::Right)) {
    // An arrow without Shift collapses the selection to its side.
    setSelectedRange({move == CaretMove::Left ? sel.location : sel.location + sel.length, 0});
    return;
  }
  switch (move) {
    case CaretMove::Left: focus -= characterLengthBefore(text_, focus); break;
    case CaretMove::Right: focus += characterLengthAt(text_, focus); break;
    case CaretMove::Start: focus = 0; break;
    case CaretMove::End: focus = len; break;
  }
  if (!extend) anchor = focus;
  selection_ = Range{std::min(anchor, focus), anchor > focus ? anchor - focus : focus - anchor};
  backward_ = focus < anchor;
  keepCaretInView();
}

std::string TextField::lineText() const {
  std::string line = text_.empty() ? std::string() : displayText();
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  return line;
}

size_t TextField::caretUnits() const {
  const Range sel = selectedRange();
  return backward_ ? sel.location : sel.location + sel.length;
}

double TextField::textScroll() const {
  if (!isFirstResponder() || text_.empty()) return 0;
  const std::string line = lineText();
  const size_t units = utf16Length(line);
  const double room = textRect().width();
  const double whole = measureText(line, font_).width;
  if (whole <= room) return 0;
  const size_t caret = caretUnits();
  auto upTo = [&](size_t unit) { return measureText(replacingUtf16Range(line, {unit, units}, ""), font_).width; };
  const double at = upTo(caret);
  // The character before the caret (a secure field's bullets stand one a UTF-16 unit, as the
  // text's units do).
  const double before = caret == 0 ? 0 : upTo(caret - characterLengthBefore(text_, caret));
  const double kept = std::clamp(scroll_, at - room, std::max(at - room, before));
  return std::clamp(kept, 0.0, whole - room);
}

void TextField::deleteForward() {
  Range sel = selectedRange();
  if (sel.length == 0) sel.length = characterLengthAt(text_, sel.location);
  if (sel.length > 0) replaceRange(sel, "");
}

std::string TextField::selectedText() const {
  if (secure_) return {};
  const Range sel = selectedRange();
  return replacingUtf16Range(replacingUtf16Range(text_, {sel.location + sel.length, utf16Length(text_)}, ""),
                             {0, sel.location}, "");
}

View* TextField::currentInputView() const {
  if (Window* w = window())
    if (View* shown = w->inputViewShownFor(this)) return shown;
  askedInputView_ = inputView();
  return askedInputView_.get();
}

PickerView* TextField::inputWheel() const { return firstIn<PickerView>(currentInputView()); }

bool TextField::replaceRange(Range range, const std::string& replacement) { return edit(range, replacement, false); }

bool TextField::edit(Range range, const std::string& replacement, bool pasted) {
  auto keep = weak_from_this().lock();
  // What such a field holds is always a row's value, set by its wheel's choice. Its rows are
  // words: a pasted text turns it as one line, as a keyboard of letters takes it. The pad is not
  // asked: a field may make its wheel anew each time its input view is asked for.
  if (PickerView* wheel = inputWheel()) {
    wheel->userTurnToTyped(pasted ? pastedLine(KeyboardType::Default, replacement) : replacement);
    return false;
  }
  // As the field's pad would: a character its pad does not give, or a text that would leave
  // the field's form, is not taken (the delegate is not asked); what it gives is what comes in.
  const KeyboardType pad = padType();
  const auto taken = editTaken(pad, form_, text_, range, pasted ? pastedLine(pad, replacement) : replacement);
  if (!taken) return false;
  if (auto d = delegate_.lock())
    if (!d->shouldChangeCharactersInRange(*this, range, *taken)) return false;
  text_ = replacingUtf16Range(text_, range, *taken);
  setSelectedRange(Range{range.location + utf16Length(*taken), 0});
  // A date typed in full and the date wheel below the field say the same.
  if (auto* wheel = dynamic_cast<DatePicker*>(currentInputView())) wheel->showTypedDate(text_);
  sendActionsForControlEvents(EditingChanged);
  return true;
}

void TextField::insertText(const std::string& text) { replaceRange(selectedRange(), text); }

void TextField::paste(const std::string& text) { edit(selectedRange(), text, true); }

void TextField::deleteBackward() {
  Range sel = selectedRange();
  if (sel.length == 0) {
    if (sel.location == 0) return;
    // The character before the caret.
    std::string prefix = replacingUtf16Range(text_, {sel.location, utf16Length(text_)}, "");
    size_t n = lastCharacterUtf16Length(prefix);
    sel = Range{sel.location - n, n};
  }
  replaceRange(sel, "");
}

void TextField::pressReturn() {
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock()) d->textFieldShouldReturn(*this);
  sendActionsForControlEvents(EditingDidEndOnExit);
}

void TextField::clearText() {
  if (auto d = delegate_.lock())
    if (!d->textFieldShouldClear(*this)) return;
  text_.clear();
  selection_.reset();
  keepCaretInView();
  sendActionsForControlEvents(EditingChanged);
}

bool TextField::canBecomeFirstResponder() const { return isEnabled(); }

bool TextField::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock())
    if (!d->textFieldShouldBeginEditing(*this)) return false;
  if (!Control::becomeFirstResponder()) return false;
  selection_.reset();
  keepCaretInView();
  if (auto d = delegate_.lock()) d->textFieldDidBeginEditing(*this);
  sendActionsForControlEvents(EditingDidBegin);
  return true;
}

bool TextField::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock())
    if (!d->textFieldShouldEndEditing(*this)) return false;
  Control::resignFirstResponder();
  scroll_ = 0;
  if (auto d = delegate_.lock()) d->textFieldDidEndEditing(*this);
  sendActionsForControlEvents(EditingDidEnd);
  return true;
}

void TextField::tapped(Point) { becomeFirstResponder(); }

std::string TextField::describe() const {
  std::string out = " \"" + (secure_ ? displayText() : text_) + "\"";
  if (!placeholder_.empty()) out += " placeholder=\"" + placeholder_ + "\"";
  if (isFirstResponder()) out += " editing";
  return out + Control::describe();
}

}  // namespace ui
