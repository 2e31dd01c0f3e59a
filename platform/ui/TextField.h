#pragma once
// A one-line text field. Every change a user makes (typing, deleting, a number-pad key) goes
// through `replaceRange`, a paste through `paste`; each asks the delegate's
// `shouldChangeCharactersInRange` with the UTF-16 range and the replacement first; a veto
// leaves the text untouched (the delegate may also set the text itself and veto). Setting
// `text` from code asks nobody, as on the platform. Editing begins when the field becomes
// first responder (after `textFieldShouldBeginEditing`), which shows its keyboard or input
// view. A field whose input view is a wheel of rows (`inputWheel`) takes no free text: on a
// phone it has no keyboard, and a desktop key typed into it (or a paste, a delete) changes
// nothing but may turn the wheel to a row beginning with what was typed, whose choice sets
// the text through the wheel's delegate as a turn by hand does. A desktop key or a paste is
// held to what the pad the field shows gives (`padType`, `padBrings`), however the pad is set
// (a number pad as its input view, or its keyboard type), as the keys of that pad are, and to
// the field's form when it has one (`setTextForm`), before the delegate is asked. A paste comes
// with the clipboard's line ends (`paste`): a field of letters takes its lines as one line, a
// pad's field refuses two lines (`pastedLine`). Main thread.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"

namespace ui {

class PickerView;
class TextField;

// NumberPad, PhonePad and DecimalPad show the number pad (digits only); NamePhonePad the
// letters with a row of digits above them (a name, or a code of letters and digits); the
// others the letters.
enum class KeyboardType {
  Default,
  ASCIICapable,
  NumbersAndPunctuation,
  URL,
  NumberPad,
  PhonePad,
  EmailAddress,
  DecimalPad,
  NamePhonePad
};
// What a user's edit (a desktop key, a paste) bringing `text` into an input whose pad has the
// keys of `type` brings, as the pad's keys would: nothing when it is refused whole. A number pad
// gives digits and a decimal pad a point as well: their fields hold a number. Neither has a key
// for white space: what a pasted text begins or ends with (a copied line's end, a blank
// taken with it) is not brought, a blank inside a pasted number groups its digits ("4111 1111")
// and the digits come without it, so that it is never read as the number's end, and white space
// alone (a blank typed) is refused. A phone pad gives the signs of a phone's pad ("+", "*", "#")
// and the marks a phone number is written with ("-", "(", ")", ".", "/" and the blank, "+1 (503)
// 555-0101"); a pasted line's end or a tab around the text is not brought. A text holding any
// other character the pad does not give is refused whole, a line end inside it among them (two
// lines pasted are two numbers). The keyboards of letters give any text as it is.
std::optional<std::string> padBrings(KeyboardType type, std::string_view text);

// What a paste of `text`, the clipboard's text as the desktop gives it, offers a one-line input
// whose pad has the keys of `type`, before that pad holds it (`padBrings`). A keyboard of letters
// takes a text of several lines as one line, each line end ("\r\n", "\n" or "\r") a blank. A
// pad's input is offered the text as it is: its pad takes a line's end around one number (a
// number copied from a terminal) and refuses a line end inside, so that two lines (two order
// numbers, two quantities) are never joined into one number.
std::string pastedLine(KeyboardType type, std::string_view text);

// The keys of the pad an input shows: those of a number pad that is its input view `inputView`
// (or that it holds; a decimal pad's when the pad has a point), else those of its keyboard type
// `own`. However the pad is set, what a user's edit brings is held to it.
KeyboardType padType(const View* inputView, KeyboardType own);

// A form that the whole text of an input keeps through every user edit (for a value the
// server gives back: the form the server's answer is read with): an edit that brings text in
// and whose text would not have it is refused whole, as a character its keyboard lacks is.
// An edit that only takes text out is always taken (so a text set from code, which is not held
// to it, can be mended a character at a time), and so is one that leaves the field empty.
using TextForm = std::function<bool(const std::string& text)>;

// What a user's edit replacing `range` of `text` by `replacement` puts in its place, held to
// the pad whose keys are those of `type` (`padBrings`) and to `form`; nothing when it is refused.
std::optional<std::string> editTaken(KeyboardType type, const TextForm& form, const std::string& text, Range range,
                                     const std::string& replacement);

enum class ReturnKeyType { Default, Go, Next, Done, Search, Send };
enum class BorderStyle { None, Line, Bezel, RoundedRect };
enum class TextFieldViewMode { Never, WhileEditing, UnlessEditing, Always };
enum class AutocapitalizationType { None, Words, Sentences, AllCharacters };

// Optional methods: the defaults answer as if the delegate did not implement them.
class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
  virtual void textFieldDidBeginEditing(TextField&) {}
  virtual bool textFieldShouldEndEditing(TextField&) { return true; }
  virtual void textFieldDidEndEditing(TextField&) {}
  virtual bool shouldChangeCharactersInRange(TextField&, Range, const std::string&) { return true; }
  virtual bool textFieldShouldClear(TextField&) { return true; }
  virtual bool textFieldShouldReturn(TextField&) { return true; }
};

// Where a desktop key moves the caret: a character back or on, or to the start or end.
enum class CaretMove { Left, Right, Start, End };

// What the keyboard and the renderer type into: the first responder when it is one. The
// editing keys of a desktop keyboard (arrows, Home, End, Delete, select-all and the
// clipboard's cut, copy and paste) come through the optional methods; an input without a
// caret ignores them.
class TextInput {
 public:
  virtual ~TextInput() = default;
  virtual void insertText(const std::string& text) = 0;
  virtual void deleteBackward() = 0;
  virtual void pressReturn() {}
  UI_DECIDES_PAD virtual KeyboardType keyboardType() const { return KeyboardType::Default; }
  // Moves the caret; `extend` moves only the selection's moving end, growing or shrinking it.
  virtual void moveCaret(CaretMove, bool extend) { (void)extend; }
  // Deletes the selection, or the character after the caret.
  virtual void deleteForward() {}
  virtual void selectAll() {}
  // What a copy takes: the selected text (nothing from a secure field).
  virtual std::string selectedText() const { return {}; }
  // A paste of `text`, the clipboard's text as the desktop gives it (line ends and all), over
  // the selection as one change. An input of several lines takes the text as it is.
  virtual void paste(const std::string& text) { insertText(text); }
};

class TextField : public Control, public TextInput {
 public:
  TextField() = default;
  const char* kind() const override { return "TextField"; }

  const std::string& text() const { return text_; }
  // From code: no delegate call, no EditingChanged.
  void setText(std::string t);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool s) { secure_ = s; }
  // What is shown: bullets for secure entry, the placeholder when empty.
  std::string displayText() const;

  std::weak_ptr<TextFieldDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<TextFieldDelegate> d) { delegate_ = std::move(d); }

  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  Font font() const { return font_; }
  void setFont(Font f) { font_ = f; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  BorderStyle borderStyle() const { return border_; }
  void setBorderStyle(BorderStyle b) { border_ = b; }
  KeyboardType keyboardType() const override { return keyboard_; }
  void setKeyboardType(KeyboardType k) { keyboard_ = k; }
  ReturnKeyType returnKeyType() const { return returnKey_; }
  void setReturnKeyType(ReturnKeyType r) { returnKey_ = r; }
  AutocapitalizationType autocapitalizationType() const { return autocap_; }
  void setAutocapitalizationType(AutocapitalizationType a) { autocap_ = a; }
  bool autocorrection() const { return autocorrect_; }
  void setAutocorrection(bool a) { autocorrect_ = a; }
  // The form every user edit keeps the text in (`TextForm`); none by default.
  void setTextForm(TextForm form) { form_ = std::move(form); }
  bool hasTextForm() const { return bool(form_); }
  // The keys of the pad the field shows (`padType`): a number pad set as its input view (or made
  // by a subclass's `inputView()`) gives its own, whatever the keyboard type says.
  KeyboardType padType() const;
  // What a user's edit replacing `range` by `replacement` puts there, held to the field's pad and
  // form (`editTaken`); nothing when it is refused (the delegate is asked after, in `replaceRange`,
  // with what it puts there).
  std::optional<std::string> takenEdit(Range range, const std::string& replacement) const;
  // A text wider than its area shrinks, while the field is not edited, as far as
  // `minimumFontSize` (a text still wider is cut at its end); edited, it is drawn at the
  // field's font and scrolls (`textScroll`).
  bool adjustsFontSizeToFitWidth() const { return shrink_; }
  void setAdjustsFontSizeToFitWidth(bool s) { shrink_ = s; }
  double minimumFontSize() const { return minimumFontSize_; }
  void setMinimumFontSize(double size) { minimumFontSize_ = size; }
  // The font the text is drawn in now: the field's, or shrunk to fit (see above).
  Font effectiveFont() const;
  TextFieldViewMode clearButtonMode() const { return clearMode_; }
  void setClearButtonMode(TextFieldViewMode m) { clearMode_ = m; }
  void setInputView(std::shared_ptr<View> v) { inputView_ = std::move(v); }
  void setInputAccessoryView(std::shared_ptr<View> v) { accessoryView_ = std::move(v); }
  std::shared_ptr<View> inputView() const override { return inputView_; }
  std::shared_ptr<View> inputAccessoryView() const override { return accessoryView_; }
  // The wheel of rows the input view shows (the input view itself or one inside it), or
  // nullptr (none, or a date wheel, whose field is its own delegate's to check). The input view
  // is the one the window shows for the field while it edits, else the one `inputView()` (a
  // subclass's own) gives: a subclass that makes its wheel there is held to it as well.
  PickerView* inputWheel() const;
  bool isEditing() const { return isFirstResponder(); }

  // Where the text is drawn: the field's bounds, `kTextInset` points in from either side, on
  // one line (a line break the text holds shows as a blank).
  static constexpr double kTextInset = 6;
  Rect textRect() const { return {kTextInset, 0, std::max(0.0, bounds().width() - 2 * kTextInset), bounds().height()}; }
  // How far the text is scrolled to the left in its text area, in points. While the field is
  // edited and its text is wider than the area, the text scrolls as a line edit's does: the
  // caret (the selection's moving end) and the character before it (the one just typed) stand
  // inside the area, and no room is left empty past the text's end. The scroll is kept from one
  // change to the next and moves only as far as the caret asks, so that typing does not make the
  // text jump; Home shows the start and End the end. Otherwise 0: a field not being edited shows
  // its text from the start, cut with an ellipsis at the end when it does not fit.
  double textScroll() const;

  // The selection in UTF-16 units; a caret is a selection of length 0. Kept within the text.
  Range selectedRange() const;
  void setSelectedRange(Range r);
  void selectAll() override;
  void moveCaret(CaretMove move, bool extend) override;
  void deleteForward() override;
  std::string selectedText() const override;

  // A user's edit: asks the delegate, then replaces and sends EditingChanged. Returns
  // whether the text changed hands (false on a veto, and always in a field with a wheel of
  // rows, where typed text at most turns the wheel).
  bool replaceRange(Range range, const std::string& replacement);
  void insertText(const std::string& text) override;
  // One line of `text` (`pastedLine`, for the pad the field shows) in place of the selection.
  void paste(const std::string& text) override;
  void deleteBackward() override;
  void pressReturn() override;
  // The clear button: asks `textFieldShouldClear`, then empties the text.
  void clearText();

  bool canBecomeFirstResponder() const override;
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

  std::string describe() const override;
  std::vector<std::string> texts() const override { return {text_, placeholder_}; }

 protected:
  void tapped(Point) override;

 private:
  std::string text_;
  std::string placeholder_;
  bool secure_ = false;
  std::weak_ptr<TextFieldDelegate> delegate_;
  Color textColor_ = Color::black();
  Font font_ = Font::systemFont(17);
  TextAlignment alignment_ = TextAlignment::Left;
  BorderStyle border_ = BorderStyle::RoundedRect;
  KeyboardType keyboard_ = KeyboardType::Default;
  ReturnKeyType returnKey_ = ReturnKeyType::Default;
  AutocapitalizationType autocap_ = AutocapitalizationType::Sentences;
  bool autocorrect_ = true;
  TextFieldViewMode clearMode_ = TextFieldViewMode::Never;
  TextForm form_;
  bool shrink_ = false;
  double minimumFontSize_ = 0;
  // The input view the window shows for this field now, else the one it would show.
  View* currentInputView() const;
  // The text as one line is drawn of it (bullets for secure entry; a line break as a blank).
  std::string lineText() const;
  // The selection's moving end, in UTF-16 units.
  size_t caretUnits() const;
  // Settles the kept scroll for the text and caret as they are now.
  void keepCaretInView() { scroll_ = textScroll(); }
  // A user's edit (`replaceRange`); `pasted`: `replacement` is the clipboard's text as the
  // desktop gives it, of which the field takes one line (`pastedLine`).
  bool edit(Range range, const std::string& replacement, bool pasted);

  std::shared_ptr<View> inputView_;
  mutable std::shared_ptr<View> askedInputView_;  // the last `inputView()` asked, kept alive
  std::shared_ptr<View> accessoryView_;
  std::optional<Range> selection_;
  bool backward_ = false;  // the selection's moving end is its start (extended leftwards)
  double scroll_ = 0;      // the text's scroll while edited, as last settled
};

}  // namespace ui
