#include "platform/ui/TextField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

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

// A desktop key or a paste brings into a field what the keys of its pad give: a number pad's
// digits (a point on a decimal pad, a phone pad's signs and the marks a phone number is written
// with, its blank among them). A number pad has no key for white space: a blank typed alone is
// refused, the white space a pasted text begins or ends with (a copied line's end) is not
// brought, and a blank inside a pasted number groups its digits, which come without it. No pad
// takes a pasted line's end. A text with any other character is refused whole, before the
// delegate is asked. The keyboards of letters take any text. A text view is held the same way.
TEST_F(TextFieldTest, ThePadDecidesWhatTypedAndPastedTextBrings) {
  struct Case {
    KeyboardType type;
    const char* text;
    std::optional<std::string> brought;  // nothing: refused whole
  };
  const Case cases[] = {
      {KeyboardType::NumberPad, "4111 1111", "41111111"},
      {KeyboardType::NumberPad, "10001 ", "10001"},
      {KeyboardType::NumberPad, "10001\n", "10001"},
      {KeyboardType::NumberPad, " 10001\r\n", "10001"},
      {KeyboardType::NumberPad, " ", std::nullopt},
      {KeyboardType::NumberPad, "\n", std::nullopt},
      {KeyboardType::NumberPad, "10001\n10002", std::nullopt},
      {KeyboardType::NumberPad, "12a4", std::nullopt},
      {KeyboardType::NumberPad, "1.5", std::nullopt},
      {KeyboardType::NumberPad, "-3", std::nullopt},
      {KeyboardType::DecimalPad, "10.9.9.9", "10.9.9.9"},
      {KeyboardType::DecimalPad, "1 234.50\n", "1234.50"},
      {KeyboardType::DecimalPad, "1e39", std::nullopt},
      {KeyboardType::DecimalPad, "localhost", std::nullopt},
      {KeyboardType::PhonePad, "+1 (503) 555-0101", "+1 (503) 555-0101"},
      {KeyboardType::PhonePad, "555-0101\r\n", "555-0101"},
      {KeyboardType::PhonePad, "555 0101 ", "555 0101 "},
      {KeyboardType::PhonePad, "\n", std::nullopt},
      {KeyboardType::PhonePad, "*67#", "*67#"},
      {KeyboardType::PhonePad, "555-0101 ext 4455", std::nullopt},
      {KeyboardType::PhonePad, "555\t0101", std::nullopt},
      {KeyboardType::PhonePad, "\xD9\xA5", std::nullopt},  // an Arabic digit
      {KeyboardType::Default, "555-0101 ext 4455", "555-0101 ext 4455"},
      {KeyboardType::Default, " ", " "},
      {KeyboardType::EmailAddress, "a b@c\t", "a b@c\t"},
      {KeyboardType::ASCIICapable, "JOS\xC3\x89", "JOS\xC3\x89"},
      {KeyboardType::NamePhonePad, "K1A 0B6", "K1A 0B6"},
  };
  field->setDelegate(std::weak_ptr<TextFieldDelegate>());
  auto view = makeView<TextView>({20, 200, 200, 60});
  window->rootViewController()->view().addSubview(view);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " on keyboard " + std::to_string(int(c.type)));
    EXPECT_EQ(padBrings(c.type, c.text), c.brought);
    field->setText("7");
    field->setKeyboardType(c.type);
    ASSERT_TRUE(field->becomeFirstResponder());
    window->paste(c.text);  // the whole text at once
    EXPECT_EQ(field->text(), "7" + c.brought.value_or(""));
    // Key by key (a text of one-byte characters): what each key brings, a blank none.
    const std::string text = c.text;
    if (c.brought && std::all_of(text.begin(), text.end(), [](char k) { return static_cast<unsigned char>(k) < 0x80; })) {
      field->setText("");
      std::string typed;
      for (char k : text) {
        window->insertText(std::string(1, k));
        typed += padBrings(c.type, std::string(1, k)).value_or("");
      }
      EXPECT_EQ(field->text(), typed);
      if (c.type == KeyboardType::NumberPad || c.type == KeyboardType::DecimalPad) {
        EXPECT_EQ(typed.find(' '), std::string::npos);
      }
    }
    field->resignFirstResponder();
    view->setText("");
    view->setKeyboardType(c.type);
    ASSERT_TRUE(view->becomeFirstResponder());
    window->paste(c.text);
    EXPECT_EQ(view->text(), c.brought.value_or(""));
    view->resignFirstResponder();
  }
  // The pad's own keys still type, and deleting is never refused.
  field->setKeyboardType(KeyboardType::PhonePad);
  field->setText("555-0101");
  ASSERT_TRUE(field->becomeFirstResponder());
  window->deleteBackward();
  EXPECT_EQ(field->text(), "555-010");
  // A blank typed over a number pad's selection changes nothing: the key is refused, not a
  // deletion.
  field->setKeyboardType(KeyboardType::NumberPad);
  field->setText("5550101");
  field->selectAll();
  window->insertText(" ");
  EXPECT_EQ(field->text(), "5550101");
}

// A paste comes as the desktop's clipboard gives it, line ends and all (`Window::paste`, the road
// of Ctrl+V and of the harness's paste). A field of letters takes a text of several lines as one
// line, a blank for each line end. A field that shows a pad, however the pad is set, refuses a
// text with a line end inside whole and keeps what it held, before its delegate is asked: two
// lines are two numbers, never joined into one. A line end around one number (a number copied
// from a terminal) is still taken, and a phone pad keeps a number's blanks. A text view of letters
// keeps the lines, and an empty clipboard changes nothing.
TEST_F(TextFieldTest, APasteOfTwoLinesIsOneLineOfLettersAndNoNumber) {
  struct Case {
    const char* name;
    KeyboardType type;
    std::shared_ptr<View> inputView;
    const char* clipboard;
    std::string held;  // after the paste at the end of "7"
  };
  const Case cases[] = {
      {"letters, two lines", KeyboardType::Default, nullptr, "10001\n10002", "710001 10002"},
      {"letters, the lines of a Windows clipboard", KeyboardType::Default, nullptr, "a\r\nb\r\n", "7a b "},
      {"letters, a return between", KeyboardType::Default, nullptr, "a\rb", "7a b"},
      {"number pad, two lines", KeyboardType::NumberPad, nullptr, "10001\n10002", "7"},
      {"number pad, two lines each ended", KeyboardType::NumberPad, nullptr, "1\r\n2\r\n", "7"},
      {"number pad, a blank before the line end", KeyboardType::NumberPad, nullptr, "1 \n2", "7"},
      {"number pad, an empty line between", KeyboardType::NumberPad, nullptr, "1\n\n2", "7"},
      {"number pad, a return between", KeyboardType::NumberPad, nullptr, "1\r2", "7"},
      {"number pad, one number and its line end", KeyboardType::NumberPad, nullptr, "10001\r\n", "710001"},
      {"number pad, line ends around one number", KeyboardType::NumberPad, nullptr, "\n10001\n", "710001"},
      {"number pad, a grouped number and its line end", KeyboardType::NumberPad, nullptr, "4111 1111\n", "741111111"},
      {"decimal pad, two lines", KeyboardType::DecimalPad, nullptr, "2.5\n3", "7"},
      {"phone pad, two numbers", KeyboardType::PhonePad, nullptr, "555 0101\n555 0102", "7"},
      {"phone pad, one number and its line end", KeyboardType::PhonePad, nullptr, "555 0101\n", "7555 0101"},
      {"number pad as the input view, two lines", KeyboardType::Default, std::make_shared<NumberPad>(), "1\n2", "7"},
      {"decimal pad as the input view, one number", KeyboardType::Default, std::make_shared<NumberPad>(true),
       "2.5\r\n", "72.5"},
  };
  field->setDelegate(std::weak_ptr<TextFieldDelegate>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    field->setKeyboardType(c.type);
    field->setInputView(c.inputView);
    field->setText("7");
    ASSERT_TRUE(field->becomeFirstResponder());
    window->paste(c.clipboard);
    EXPECT_EQ(field->text(), c.held);
    field->resignFirstResponder();
  }
  // One change, the delegate asked once with the one line; a pad's field asks it nothing.
  field->setInputView(nullptr);
  field->setKeyboardType(KeyboardType::Default);
  field->setText("7");
  field->setDelegate(delegate);
  ASSERT_TRUE(field->becomeFirstResponder());
  window->paste("1\n2");
  EXPECT_EQ(delegate->asked, (std::vector<Change>{{{1, 0}, "1 2"}}));
  field->resignFirstResponder();
  field->setKeyboardType(KeyboardType::NumberPad);
  delegate->asked.clear();
  ASSERT_TRUE(field->becomeFirstResponder());
  window->paste("1\n2");
  EXPECT_TRUE(delegate->asked.empty());
  EXPECT_EQ(field->text(), "7");
  // An empty clipboard leaves the selection as it was.
  field->selectAll();
  window->paste("");
  EXPECT_EQ(field->text(), "7");
  EXPECT_EQ(field->selectedRange(), (Range{0, 1}));
  field->resignFirstResponder();
  // A text view keeps a text's lines; a number pad's refuses two.
  auto view = makeView<TextView>({20, 200, 200, 60});
  window->rootViewController()->view().addSubview(view);
  for (KeyboardType type : {KeyboardType::Default, KeyboardType::NumberPad}) {
    view->setKeyboardType(type);
    view->setText("");
    ASSERT_TRUE(view->becomeFirstResponder());
    window->paste("1\n2");
    EXPECT_EQ(view->text(), type == KeyboardType::Default ? "1\n2" : "") << int(type);
    view->resignFirstResponder();
  }
}

// However the pad is set, it decides: a number pad set as the input view of a field (or of a
// text view) whose keyboard type is one of letters takes what the pad gives, a decimal pad's
// point too, also when the pad stands inside the input view, and also while the field is not
// edited; an input view that is no pad leaves the keyboard type to decide. The delegate hears
// what the pad brings.
TEST_F(TextFieldTest, ANumberPadSetAsTheInputViewDecidesWhateverTheKeyboardType) {
  class PadInside : public TextView {
   public:
    std::shared_ptr<View> pad;
    std::shared_ptr<View> inputView() const override { return pad; }
  };
  auto holder = [](bool point) {
    auto v = makeView<View>({0, 0, 320, 260});
    v->addSubview(std::make_shared<NumberPad>(point));
    return v;
  };
  struct Case {
    const char* name;
    KeyboardType type;
    std::shared_ptr<View> inputView;
    const char* text;
    std::string brought;  // "": refused
  };
  const Case cases[] = {
      {"keyboard of letters alone", KeyboardType::Default, nullptr, "10001 ab", "10001 ab"},
      {"number pad set, letters", KeyboardType::Default, std::make_shared<NumberPad>(), "10001a", ""},
      {"number pad set, a trailing blank", KeyboardType::Default, std::make_shared<NumberPad>(), "10001 ", "10001"},
      {"number pad set, a line end", KeyboardType::Default, std::make_shared<NumberPad>(), "10001\n", "10001"},
      {"number pad set, a blank typed", KeyboardType::Default, std::make_shared<NumberPad>(), " ", ""},
      {"number pad set, a blank inside", KeyboardType::Default, std::make_shared<NumberPad>(), "1 0", "10"},
      {"number pad set, a point", KeyboardType::Default, std::make_shared<NumberPad>(), "1.5", ""},
      {"number pad set over a phone pad", KeyboardType::PhonePad, std::make_shared<NumberPad>(), "555-0101", ""},
      {"decimal pad set, a point", KeyboardType::NumberPad, std::make_shared<NumberPad>(true), "1.5", "1.5"},
      {"number pad inside the input view", KeyboardType::EmailAddress, holder(false), "4 a", ""},
      {"decimal pad inside the input view", KeyboardType::Default, holder(true), " 2.5 ", "2.5"},
      {"an input view that is no pad", KeyboardType::Default, makeView<View>({0, 0, 320, 200}), "ab c", "ab c"},
      {"an input view that is no pad, number keyboard", KeyboardType::NumberPad, makeView<View>({0, 0, 320, 200}),
       "1 a", ""},
  };
  auto view = makeView<PadInside>({20, 200, 200, 60});
  window->rootViewController()->view().addSubview(view);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    field->setKeyboardType(c.type);
    field->setInputView(c.inputView);
    field->setText("");
    EXPECT_EQ(field->padType(), padType(c.inputView.get(), c.type));
    EXPECT_EQ(field->takenEdit({0, 0}, c.text).value_or(""), c.brought);  // not edited
    field->setDelegate(std::weak_ptr<TextFieldDelegate>());
    ASSERT_TRUE(field->becomeFirstResponder());
    window->paste(c.text);
    EXPECT_EQ(field->text(), c.brought);
    field->resignFirstResponder();
    // Typed key by key, a blank is never taken from a pad.
    field->setText("");
    ASSERT_TRUE(field->becomeFirstResponder());
    for (char k : std::string(c.text)) window->insertText(std::string(1, k));
    if (c.inputView && dynamic_cast<NumberPad*>(c.inputView.get())) {
      EXPECT_EQ(field->text().find(' '), std::string::npos);
    }
    field->resignFirstResponder();
    view->pad = c.inputView;
    view->setKeyboardType(c.type);
    view->setText("");
    ASSERT_TRUE(view->becomeFirstResponder());
    window->paste(c.text);
    EXPECT_EQ(view->text(), c.brought);
    view->resignFirstResponder();
  }
  // The pad's keys type through the delegate, which hears what the pad brings.
  field->setKeyboardType(KeyboardType::Default);
  field->setInputView(std::make_shared<NumberPad>());
  field->setText("");
  field->setDelegate(delegate);
  delegate->asked.clear();
  ASSERT_TRUE(field->becomeFirstResponder());
  auto* pad = dynamic_cast<NumberPad*>(window->keyboardView());
  ASSERT_NE(pad, nullptr);
  window->layoutIfNeeded();
  pad->keyFor("4")->sendTap();
  window->paste("2 \n");
  EXPECT_EQ(field->text(), "42");
  EXPECT_EQ(delegate->asked, (std::vector<Change>{{{0, 0}, "4"}, {{1, 0}, "2"}}));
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
