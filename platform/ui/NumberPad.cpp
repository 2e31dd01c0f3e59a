/*
 * Builds the pad's keys once and places them in a grid of three columns and four rows. A press
 * looks up the window's current key input at that moment and types or deletes there, so the pad
 * stores no field and follows a change of focus. The function key leaves its action to the
 * callback its owner sets.
 */
#include "platform/ui/NumberPad.h"

#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {

class PadKey : public Button {
 public:
  PadKey() : Button(ButtonType::Custom) {}
  const char* kind() const override { return "Key"; }
};

std::shared_ptr<Button> makeKey(const std::string& title) {
  auto k = std::make_shared<PadKey>();
  k->setTitle(title);
  k->setTitleColor(Color::black());
  k->setTitleFont(Font::systemFont(24));
  k->setBackgroundColor(Color::whiteColor());
  k->setBorder(0.5, Color::white(0.7));
  return k;
}

// What the pad's keys type into: what the window's keys go to (`Window::keyInput`).
TextInput* numberPadInput(const View& pad) {
  // Outside a window there is no input, and the digit, point and clear keys then do nothing.
  Window* window = pad.window();
  return window ? window->keyInput() : nullptr;
}

}  // namespace

NumberPad::NumberPad(bool decimalPoint) : decimal_(decimalPoint) {
  setFrame({0, 0, 320, kHeight});
  setBackgroundColor(Color::white(0.82));
  // The order matters to layoutSubviews: indexes 0 to 8 are the digits 1 to 9, index 9 is 0, and
  // index 10 is the point when there is one.
  for (const char* d : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"}) {
    auto k = makeKey(d);
    std::string text = d;
    k->addTarget(this, [this, text](Control&) {
      if (auto* in = numberPadInput(*this)) in->insertText(text);
    }, TouchUpInside);
    keys_.push_back(k);
    addSubview(k);
  }
  if (decimal_) {
    auto k = makeKey(".");
    k->addTarget(this, [this](Control&) {
      if (auto* in = numberPadInput(*this)) in->insertText(".");
    }, TouchUpInside);
    keys_.push_back(k);
    addSubview(k);
  }
  clear_ = makeKey("\u232B");
  clear_->setAccessibilityLabel("Clear");
  clear_->setBackgroundColor(Color::white(0.75));
  clear_->addTarget(this, [this](Control&) {
    if (auto* in = numberPadInput(*this)) in->deleteBackward();
  }, TouchUpInside);
  addSubview(clear_);
  function_ = makeKey("");
  function_->setAccessibilityLabel("Function");
  function_->setBackgroundColor(Color::white(0.75));
  function_->addTarget(this, [this](Control&) {
    // The callback is optional and must cope with a null input.
    if (onFunctionKey) onFunctionKey(*this, numberPadInput(*this));
  }, TouchUpInside);
  addSubview(function_);
}

Button* NumberPad::keyFor(const std::string& text) const {
  // Finds keys by title among digits and point only; clear and function are not in keys_.
  for (auto& k : keys_)
    if (k->currentTitle() == text) return k.get();
  return nullptr;
}

void NumberPad::layoutSubviews() {
  const double w = frame().width() / 3, h = frame().height() / 4;
  // On a pad of 320 by 216, index 5 (the "6") falls in column 2, row 1, at x 213.3 and y 54.
  for (int i = 0; i < 9; ++i) keys_[static_cast<size_t>(i)]->setFrame({w * (i % 3), h * (i / 3), w, h});
  // Bottom row: function (or the decimal point when there is no function image or title), 0, clear.
  bool functionShown = !function_->currentTitle().empty() || function_->currentImage() || !decimal_;
  // The point and the function key share the bottom left corner, and the one not shown gets an
  // empty frame. The point has it until the function key gets a title or image; without a point
  // the function key has it even when blank.
  if (decimal_ && !functionShown) {
    keys_[10]->setFrame({0, 3 * h, w, h});
    function_->setFrame({});
  } else {
    function_->setFrame({0, 3 * h, w, h});
    if (decimal_) keys_[10]->setFrame({});
  }
  keys_[9]->setFrame({w, 3 * h, w, h});
  clear_->setFrame({2 * w, 3 * h, w, h});
}

}  // namespace ui
