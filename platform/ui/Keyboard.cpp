/*
 * Builds an on-screen keyboard of buttons and lays them out in rows. The constructor makes the
 * keys and `layoutSubviews` places them by walking the same list, so both must keep one order:
 * digits if shown, three letter rows, delete, space, return. A press looks up the window's current
 * input at that moment and does nothing when there is none.
 */
#include "platform/ui/Keyboard.h"

#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {

class KeyButton : public Button {
 public:
  KeyButton() : Button(ButtonType::Custom) {}
  const char* kind() const override { return "Key"; }
};

// What the keyboard's keys type into: what the window's keys go to (`Window::keyInput`).
TextInput* currentInput(const View& keyboard) {
  // Looked up on each press, since the keyboard is in no window yet while its keys are being made.
  Window* window = keyboard.window();
  return window ? window->keyInput() : nullptr;
}

// One byte makes one key, and the layout counts bytes too, so these strings must stay plain ASCII.
const char* const kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
const char* const kDigits = "1234567890";

// The return key reads as the field being edited asks.
std::string returnKeyTitle() {
  // The cast gives null both for no first responder and for one that is not a text field; either
  // way the title is the default.
  auto* field = dynamic_cast<TextField*>(Responder::firstResponder());
  switch (field ? field->returnKeyType() : ReturnKeyType::Default) {
    case ReturnKeyType::Go: return "Go";
    case ReturnKeyType::Next: return "Next";
    case ReturnKeyType::Done: return "Done";
    case ReturnKeyType::Search: return "Search";
    case ReturnKeyType::Send: return "Send";
    case ReturnKeyType::Default: break;
  }
  return "return";
}

}  // namespace

KeyboardView::KeyboardView(KeyboardType type) : type_(type) {
  setFrame({0, 0, 320, Window::kKeyboardHeight});
  setBackgroundColor(Color::white(0.82));
  auto add = [this](const std::string& title, std::function<void()> act, const std::string& label = {}) {
    auto k = std::make_shared<KeyButton>();
    k->setTitle(title);
    k->setTitleColor(Color::black());
    k->setTitleFont(Font::systemFont(18));
    k->setBackgroundColor(Color::whiteColor());
    k->setCornerRadius(4);
    if (!label.empty()) k->setAccessibilityLabel(label);
    k->addTarget(this, [act](Control&) { act(); }, TouchUpInside);
    keys_.push_back(k);
    addSubview(k);
  };
  std::vector<const char*> rows(std::begin(kRows), std::end(kRows));
  if (withDigits()) rows.insert(rows.begin(), kDigits);
  for (const char* row : rows)
    for (const char* c = row; *c; ++c) {
      std::string s(1, *c);
      add(s, [this, s] {
        if (auto* in = currentInput(*this)) in->insertText(s);
      });
    }
  add("\u232B", [this] { if (auto* in = currentInput(*this)) in->deleteBackward(); }, "Delete");
  add("space", [this] { if (auto* in = currentInput(*this)) in->insertText(" "); }, "Space");
  // The title is read once, here, so the field must already be first responder when the keyboard
  // is made.
  add(returnKeyTitle(), [this] { if (auto* in = currentInput(*this)) in->pressReturn(); }, "Return");
}

bool KeyboardView::withDigits() const { return type_ == KeyboardType::NamePhonePad; }

void KeyboardView::layoutSubviews() {
  // The rows of characters (the digits' first when they are shown), then space and return.
  const int first = withDigits() ? 1 : 0;
  const double w = frame().width() / 10, h = frame().height() / (4 + first);
  size_t i = 0;
  for (int r = 0; r < 3 + first; ++r) {
    size_t n = std::string(r < first ? kDigits : kRows[r - first]).size();
    // Centres shorter rows: at a width of 320 a key takes 32, so nine letters start at (320 - 288)
    // / 2 = 16.
    double x0 = (frame().width() - n * w) / 2;
    for (size_t c = 0; c < n; ++c) keys_[i++]->setFrame({x0 + c * w + 2, r * h + 4, w - 4, h - 8});
  }
  const double last = (2 + first) * h, bottom = (3 + first) * h;
  // Delete shares the last letter row. At a width of 320 its seven letters end at 48 + 224 = 272,
  // which leaves exactly the 48 that 1.5 keys take.
  keys_[i++]->setFrame({frame().width() - 1.5 * w + 2, last + 4, 1.5 * w - 4, h - 8});
  // Space covers key widths 2 to 7 and return 7 to 10; the two before space stay empty.
  keys_[i++]->setFrame({2 * w + 2, bottom + 4, 5 * w - 4, h - 8});
  keys_[i++]->setFrame({7 * w + 2, bottom + 4, 3 * w - 4, h - 8});
}

}  // namespace ui
