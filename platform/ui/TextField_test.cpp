#include "platform/ui/TextField.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NumberPad.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {

struct Change {
  Range range;
  std::string replacement;
  bool operator==(const Change&) const = default;
};

// Accepts only digits, the way price fields filter typing; records every question.
class DigitsOnly : public TextFieldDelegate {
 public:
  bool shouldChangeCharactersInRange(TextField&, Range r, const std::string& s) override {
    asked.push_back({r, s});
    return s.find_first_not_of("0123456789") == std::string::npos;
  }
  bool textFieldShouldBeginEditing(TextField&) override { return allowBegin; }
  bool textFieldShouldReturn(TextField&) override {
    ++returns;
    return true;
  }
  std::vector<Change> asked;
  bool allowBegin = true;
  int returns = 0;
};

class TextFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_shared<Window>();
    auto vc = std::make_shared<ViewController>();
    window->setRootViewController(vc);
    window->makeKeyAndVisible();
    field = makeView<TextField>({20, 100, 200, 30});
    field->setDelegate(delegate);
    vc->view().addSubview(field);
  }
  void TearDown() override { field->resignFirstResponder(); }
  std::shared_ptr<Window> window;
  std::shared_ptr<TextField> field;
  std::shared_ptr<DigitsOnly> delegate = std::make_shared<DigitsOnly>();
};

TEST_F(TextFieldTest, DelegateVetoStopsAKeystrokeFromTheWindow) {
  window->tap({30, 110});
  ASSERT_TRUE(field->isFirstResponder());
  int changes = 0;
  field->addTarget(this, [&](Control&) { ++changes; }, EditingChanged);
  window->insertText("1");
  window->insertText("x");
  window->insertText("2");
  EXPECT_EQ(field->text(), "12");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(delegate->asked, (std::vector<Change>{{{0, 0}, "1"}, {{1, 0}, "x"}, {{1, 0}, "2"}}));
  window->deleteBackward();
  EXPECT_EQ(field->text(), "1");
  EXPECT_EQ(delegate->asked.back(), (Change{{1, 1}, ""}));
}

TEST_F(TextFieldTest, ReturnKeyReadsAsTheFieldAsksAndEndsEditingThroughTheDelegate) {
  struct Case {
    ReturnKeyType type;
    const char* title;
  } cases[] = {{ReturnKeyType::Default, "return"}, {ReturnKeyType::Next, "Next"},
               {ReturnKeyType::Done, "Done"}, {ReturnKeyType::Go, "Go"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    field->resignFirstResponder();
    field->setReturnKeyType(c.type);
    ASSERT_TRUE(field->becomeFirstResponder());
    View* kb = window->keyboardView();
    ASSERT_NE(kb, nullptr);
    Button* key = nullptr;
    for (auto& v : kb->subviews())
      if (v->accessibilityLabel() == "Return") key = dynamic_cast<Button*>(v.get());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->currentTitle(), c.title);
    int before = delegate->returns;
    key->sendActionsForControlEvents(TouchUpInside);
    EXPECT_EQ(delegate->returns, before + 1);
  }
}

TEST_F(TextFieldTest, RangesAreInUtf16Units) {
  field->setDelegate(std::weak_ptr<TextFieldDelegate>());
  field->setText("a\xF0\x9F\x98\x80" "b");  // a, an emoji (two UTF-16 units), b
  field->becomeFirstResponder();
  EXPECT_EQ(field->selectedRange(), (Range{4, 0}));
  field->deleteBackward();
  field->deleteBackward();
  EXPECT_EQ(field->text(), "a");
  field->selectAll();
  field->insertText("z");
  EXPECT_EQ(field->text(), "z");
}

TEST_F(TextFieldTest, SetTextFromCodeAsksNobody) {
  field->setText("abc");
  EXPECT_TRUE(delegate->asked.empty());
  EXPECT_EQ(field->text(), "abc");
}

TEST_F(TextFieldTest, ShouldBeginVetoKeepsTheFieldFromEditing) {
  delegate->allowBegin = false;
  window->tap({30, 110});
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_FALSE(window->isKeyboardVisible());
  window->insertText("5");
  EXPECT_EQ(field->text(), "");
}

TEST_F(TextFieldTest, KeyboardNotificationsCarryDurationAndHeight) {
  std::vector<std::string> names;
  double endHeight = 0, duration = 0;
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.addObserver(this, kKeyboardWillShowNotification, nullptr, [&](const foundation::Notification& n) {
    names.push_back(n.name);
    endHeight = n.userInfo[kKeyboardFrameEndUserInfoKey]["height"].get<double>();
    duration = n.userInfo[kKeyboardAnimationDurationUserInfoKey].get<double>();
  });
  center.addObserver(this, kKeyboardWillHideNotification, nullptr,
                     [&](const foundation::Notification& n) { names.push_back(n.name); });
  field->becomeFirstResponder();
  // Moving to another field announces the keyboard again.
  auto other = makeView<TextField>({20, 200, 200, 30});
  window->rootViewController()->view().addSubview(other);
  other->becomeFirstResponder();
  other->resignFirstResponder();
  center.removeObserver(this);
  EXPECT_EQ(names, (std::vector<std::string>{kKeyboardWillShowNotification, kKeyboardWillShowNotification,
                                             kKeyboardWillHideNotification}));
  EXPECT_EQ(endHeight, Window::kKeyboardHeight);
  EXPECT_EQ(duration, Window::kKeyboardAnimationDuration);
}

TEST_F(TextFieldTest, NumberPadKeysTypeThroughTheDelegate) {
  field->setKeyboardType(KeyboardType::NumberPad);
  field->becomeFirstResponder();
  auto* pad = dynamic_cast<NumberPad*>(window->keyboardView());
  ASSERT_NE(pad, nullptr);
  window->layoutIfNeeded();
  pad->keyFor("7")->sendTap();
  pad->clearButton().sendTap();
  pad->keyFor("4")->sendTap();
  EXPECT_EQ(field->text(), "4");
  EXPECT_EQ(delegate->asked.size(), 3u);
}

// A desktop key or a paste brings into a field what the keys of its keyboard type give, as
// its pad's keys do: a number pad's digits (a point on a decimal pad, a phone pad's signs and
// the marks a number is written with), each with the blank a pasted number is grouped by; a
// text with any other character is refused whole, before the delegate is asked. The keyboards
// of letters take any text. A text view is held the same way.
TEST_F(TextFieldTest, TheKeyboardTypeDecidesWhatTypedAndPastedTextBrings) {
  struct Case {
    KeyboardType type;
    const char* text;
    bool taken;
  };
  const Case cases[] = {
      {KeyboardType::NumberPad, "4111 1111", true},      {KeyboardType::NumberPad, "12a4", false},
      {KeyboardType::NumberPad, "1.5", false},           {KeyboardType::NumberPad, "-3", false},
      {KeyboardType::DecimalPad, "10.9.9.9", true},      {KeyboardType::DecimalPad, "1e39", false},
      {KeyboardType::DecimalPad, "localhost", false},    {KeyboardType::PhonePad, "+1 (503) 555-0101", true},
      {KeyboardType::PhonePad, "*67#", true},            {KeyboardType::PhonePad, "555-0101 ext 4455", false},
      {KeyboardType::PhonePad, "555\t0101", false},     {KeyboardType::PhonePad, "\xD9\xA5", false},  // an Arabic digit
      {KeyboardType::Default, "555-0101 ext 4455", true}, {KeyboardType::EmailAddress, "a b@c\t", true},
      {KeyboardType::ASCIICapable, "JOS\xC3\x89", true}, {KeyboardType::NamePhonePad, "K1A 0B6", true},
  };
  field->setDelegate(std::weak_ptr<TextFieldDelegate>());
  auto view = makeView<TextView>({20, 200, 200, 60});
  window->rootViewController()->view().addSubview(view);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " on keyboard " + std::to_string(int(c.type)));
    EXPECT_EQ(keyboardTakes(c.type, c.text), c.taken);
    field->setText("7");
    field->setKeyboardType(c.type);
    ASSERT_TRUE(field->becomeFirstResponder());
    window->insertText(c.text);  // a paste: the whole text at once
    EXPECT_EQ(field->text(), c.taken ? std::string("7") + c.text : "7");
    // Key by key (a text of one-byte characters), every key it gives is taken.
    const std::string text = c.text;
    if (c.taken && std::all_of(text.begin(), text.end(), [](char k) { return static_cast<unsigned char>(k) < 0x80; })) {
      field->setText("");
      for (char k : text) window->insertText(std::string(1, k));
      EXPECT_EQ(field->text(), text);
    }
    field->resignFirstResponder();
    view->setText("");
    view->setKeyboardType(c.type);
    ASSERT_TRUE(view->becomeFirstResponder());
    window->insertText(c.text);
    EXPECT_EQ(view->text(), c.taken ? c.text : "");
    view->resignFirstResponder();
  }
  // The pad's own keys still type, and deleting is never refused.
  field->setKeyboardType(KeyboardType::PhonePad);
  field->setText("555-0101");
  ASSERT_TRUE(field->becomeFirstResponder());
  window->deleteBackward();
  EXPECT_EQ(field->text(), "555-010");
}

// A field's form holds the whole text through every user edit that brings text in (a key, a
// paste, a replacement in the middle), before its delegate is asked; text set from code is not
// held to it, and an edit that only takes text out is always taken, so that such a text can be
// mended a character at a time.
TEST_F(TextFieldTest, ATextFormHoldsEveryEditButNotTextFromCode) {
  field->setDelegate(std::weak_ptr<TextFieldDelegate>());
  int asked = 0;
  field->setTextForm([&](const std::string& text) {
    ++asked;
    return text.size() <= 5 && text.find('!') == std::string::npos;
  });
  ASSERT_TRUE(field->becomeFirstResponder());
  window->insertText("abcd");
  window->insertText("ef");  // past five characters: refused whole
  EXPECT_EQ(field->text(), "abcd");
  window->insertText("e");
  window->insertText("f");
  EXPECT_EQ(field->text(), "abcde");
  field->setSelectedRange({1, 3});
  window->insertText("!");  // in the middle, the whole text is held
  EXPECT_EQ(field->text(), "abcde");
  field->setSelectedRange({0, 5});
  window->deleteBackward();
  EXPECT_EQ(field->text(), "");
  field->setText("too long for it!");
  EXPECT_EQ(field->text(), "too long for it!");
  window->deleteBackward();
  EXPECT_EQ(field->text(), "too long for it");
  window->insertText("?");
  EXPECT_EQ(field->text(), "too long for it");
  EXPECT_GT(asked, 0);
  // Held before the delegate: a refused edit asks it nothing.
  field->setText("");
  field->setDelegate(delegate);
  window->insertText("123456");
  EXPECT_EQ(field->text(), "");
  EXPECT_TRUE(delegate->asked.empty());
}

// A field that shrinks its text shows a text wider than its area smaller while it is not
// edited, down to its smallest size (past that the text is cut); edited, it is drawn at its own
// size and scrolls to the caret.
TEST_F(TextFieldTest, ALongTextShrinksToFitWhileTheFieldIsNotEdited) {
  field->setFont(Font::systemFont(15));
  field->setAdjustsFontSizeToFitWidth(true);
  field->setMinimumFontSize(5);
  field->setText("buyer1@example.com");
  EXPECT_EQ(field->effectiveFont().size, 15) << "a text that fits keeps its size";
  const std::string address = "purchasing.department.north@example-wholesale.com";
  field->setText(address);
  const Font shrunk = field->effectiveFont();
  EXPECT_LT(shrunk.size, 15);
  EXPECT_GE(shrunk.size, 5);
  EXPECT_LE(measureText(address, shrunk).width, field->textRect().width() + 0.5);
  ASSERT_TRUE(field->becomeFirstResponder());
  EXPECT_EQ(field->effectiveFont().size, 15) << "edited at its own size";
  EXPECT_GT(field->textScroll(), 0) << "and scrolled to the caret";
  field->resignFirstResponder();
  field->setText(std::string(400, 'w'));
  EXPECT_EQ(field->effectiveFont().size, 5) << "no smaller than its smallest size";
  field->setAdjustsFontSizeToFitWidth(false);
  EXPECT_EQ(field->effectiveFont().size, 15);
}

TEST_F(TextFieldTest, ReturnKeyAsksTheDelegateAndSendsEndOnExit) {
  int exits = 0;
  field->addTarget(this, [&](Control&) { ++exits; }, EditingDidEndOnExit);
  field->becomeFirstResponder();
  window->pressReturn();
  EXPECT_EQ(delegate->returns, 1);
  EXPECT_EQ(exits, 1);
}

TEST_F(TextFieldTest, EndEditingResignsUnlessRefusedOrForced) {
  class Stubborn : public TextFieldDelegate {
   public:
    bool textFieldShouldEndEditing(TextField&) override { return false; }
  };
  auto stubborn = std::make_shared<Stubborn>();
  field->becomeFirstResponder();
  EXPECT_TRUE(window->rootViewController()->view().endEditing(false));
  EXPECT_FALSE(field->isFirstResponder());
  field->setDelegate(stubborn);
  field->becomeFirstResponder();
  EXPECT_FALSE(window->rootViewController()->view().endEditing(false));
  EXPECT_TRUE(field->isFirstResponder());
  EXPECT_TRUE(window->rootViewController()->view().endEditing(true));
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_FALSE(window->isKeyboardVisible());
}

TEST_F(TextFieldTest, InputViewAndAccessoryReplaceTheKeyboard) {
  auto picker = makeView<View>({0, 0, 320, 216});
  auto bar = makeView<View>({0, 0, 320, 44});
  field->setInputView(picker);
  field->setInputAccessoryView(bar);
  field->becomeFirstResponder();
  EXPECT_EQ(window->keyboardView(), picker.get());
  EXPECT_EQ(window->keyboardLayer().frame(), (Rect{0, 568 - 260, 320, 260}));
  // Leaving the screen ends editing.
  field->removeFromSuperview();
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_FALSE(window->isKeyboardVisible());
}

}  // namespace
}  // namespace ui
