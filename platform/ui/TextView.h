#pragma once
// A multi-line text view: a scroll view whose content is its text as painted, wrapped word
// by word at its width, `kTextInset` points inside each side. The content size follows the
// text, the font and the width, so a text taller than the view scrolls inside it: by a drag,
// the mouse wheel, or the keys (`scrollText`), and never further than its last line.
//
// Typing goes at the end of the text, where the caret stands (`caretRect`); while the view is
// edited, the start of editing and every change scroll the caret into view, so what is typed
// can be seen. User edits are held to the pad the view shows (a number pad as its input view,
// or its keyboard type: `padType`) and to its form as a text field's are (`editTaken`), then ask
// the delegate's `shouldChangeTextInRange` with what they bring, like the text field; a
// refusal or a veto leaves text and offset as they were. Setting the text from code asks nobody
// and keeps the offset within the new text. Main thread.

#include <memory>
#include <string>

#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"

namespace ui {

class TextView;

class TextViewDelegate {
 public:
  virtual ~TextViewDelegate() = default;
  virtual bool textViewShouldBeginEditing(TextView&) { return true; }
  virtual void textViewDidBeginEditing(TextView&) {}
  virtual bool textViewShouldEndEditing(TextView&) { return true; }
  virtual void textViewDidEndEditing(TextView&) {}
  virtual bool shouldChangeTextInRange(TextView&, Range, const std::string&) { return true; }
  virtual void textViewDidChange(TextView&) {}
};

class TextView : public ScrollView, public TextInput {
 public:
  // Points between each side of the view and its text.
  static constexpr double kTextInset = 4;

  const char* kind() const override { return "TextView"; }
  const std::string& text() const { return text_; }
  void setText(std::string t);
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  Font font() const { return font_; }
  void setFont(Font f);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  bool isEditable() const { return editable_; }
  void setEditable(bool e) { editable_ = e; }
  void setTextDelegate(std::weak_ptr<TextViewDelegate> d) { delegate_ = std::move(d); }
  KeyboardType keyboardType() const override { return keyboard_; }
  void setKeyboardType(KeyboardType k) { keyboard_ = k; }
  // The form every user edit keeps the text in (`TextForm`); none by default.
  void setTextForm(TextForm form) { form_ = std::move(form); }
  bool hasTextForm() const { return bool(form_); }

  // Where the caret stands, in content coordinates: after the last character, on the text's
  // last line (a new line after a final line break).
  Rect caretRect() const;
  // Scrolls as a desktop key does (see ScrollView::scrollByKey), a line being the font's.
  bool scrollText(KeyScroll how, int amount);

  bool replaceRange(Range range, const std::string& replacement);
  void insertText(const std::string& text) override;
  void deleteBackward() override;
  void pressReturn() override { insertText("\n"); }

  void setFrame(Rect frame) override;
  void layoutSubviews() override;
  bool canBecomeFirstResponder() const override { return editable_; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  void touchesEnded(const Touches& t) override;
  std::string describe() const override;
  std::vector<std::string> texts() const override { return {text_}; }

 private:
  // The content size from the text as the measures wrap it, the offset kept within it.
  void fitContent();
  double textWidth() const;
  std::string text_;
  Color textColor_ = Color::black();
  Font font_ = Font::systemFont(14);
  TextAlignment alignment_ = TextAlignment::Left;
  bool editable_ = true;
  KeyboardType keyboard_ = KeyboardType::Default;
  TextForm form_;
  std::weak_ptr<TextViewDelegate> delegate_;
};

}  // namespace ui
