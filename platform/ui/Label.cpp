#include "platform/ui/Label.h"

#include <algorithm>

#include "platform/ui/Gesture.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextView.h"

namespace ui {

namespace {

// Whether `label` has a cut text to show whole now (it shows none yet).
bool showsCutText(const GestureRecognizer& g) {
  auto* label = dynamic_cast<Label*>(g.view());
  return label && label->isTextCut() && !label->wholeTextView();
}

// An any-length label's tap while its text is cut, where the label's type keeps its taps: it
// shows the text whole and keeps the touch from the row or control under the label. Otherwise
// it fails, and the tap goes on to them as if the label took none.
class CutTextTap final : public TapGestureRecognizer {
 public:
  CutTextTap()
      : TapGestureRecognizer([](GestureRecognizer& g) {
          if (auto* label = dynamic_cast<Label*>(g.view())) label->showWholeText();
        }) {}
  void touchEnded(const Touch& t) override {
    auto* label = dynamic_cast<AnyLengthLabel*>(view());
    if (label && label->tapShowsWholeText() && showsCutText(*this)) return TapGestureRecognizer::touchEnded(t);
    GestureRecognizer::touchEnded(t);
  }
};

// An any-length label's long press while its text is cut: it shows the text whole, and the
// finger's lift chooses nothing under it. On a label whose text shows whole it fails, and the
// lift goes on as a tap's does.
class CutTextPress final : public LongPressGestureRecognizer {
 public:
  CutTextPress()
      : LongPressGestureRecognizer([](GestureRecognizer& g) {
          if (g.state() != GestureState::Began) return;
          if (auto* label = dynamic_cast<Label*>(g.view())) label->showWholeText();
        }) {}

 protected:
  bool shouldBegin() override { return showsCutText(*this); }
};

}  // namespace

Label::Label() = default;

Label::Label(std::string text) : text_(std::move(text)) {}

AnyLengthLabel::AnyLengthLabel() : AnyLengthLabel(std::string()) {}

AnyLengthLabel::AnyLengthLabel(std::string text) : Label(std::move(text)) {
  addGestureRecognizer(std::make_shared<CutTextTap>());
  addGestureRecognizer(std::make_shared<CutTextPress>());
}

void Label::setText(std::string t) {
  hideWholeText();
  text_ = std::move(t);
  runs_.clear();
}

void Label::setAttributedText(std::vector<TextRun> runs) {
  hideWholeText();
  text_.clear();
  for (auto& r : runs) text_ += r.text;
  runs_ = std::move(runs);
}

Font Label::effectiveFont() const {
  Font f = font_;
  if (!shrink_ || lines_ != 1 || frame().width() <= 0) return f;
  double w = measureText(text_, f).width;
  if (w <= frame().width()) return f;
  // With no smallest scale set, the text still stays readable: it shrinks no further than
  // kSmallestShrunkSize (past that it is cut at its end), never to a hairline.
  double minSize = minScale_ > 0 ? font_.size * minScale_ : std::min(font_.size, kSmallestShrunkSize);
  f.size = std::max(minSize, font_.size * frame().width() / w);
  // Text does not scale exactly with the size (fonts come in whole pixel sizes and hint their
  // glyphs): a size that still leaves the text too wide steps down until it fits.
  while (f.size - 1 >= minSize && measureText(text_, f).width > frame().width()) f.size -= 1;
  return f;
}

void Label::sizeToFit() {
  Size s = measureText(text_, font_, lines_ == 1 ? 0 : frame().width(), lines_);
  setFrame({frame().origin, s});
}

bool Label::isTextCut() const {
  constexpr double kSlack = 0.5;  // measures are whole points
  const Rect f = frame();
  if (text_.empty()) return false;
  if (lines_ == 1) return measureText(text_, effectiveFont()).width > f.width() + kSlack;
  const Size wrapped = measureText(text_, font_, f.width(), 0);
  double have = f.height();
  if (lines_ > 0) have = std::min(have, measureText(text_, font_, f.width(), lines_).height);
  return wrapped.width > f.width() + kSlack || wrapped.height > have + kSlack;
}

void Label::showWholeText() {
  if (whole_ || !window()) return;
  // The box lies in the label's nearest scroll view (a list's rows come and go behind what
  // the list holds besides them, and the box scrolls with its row), else in the view of the
  // label's screen, else in the outermost view under the window: in front of the rows and
  // views beside the label that it reaches over.
  View* host = superview();
  for (View* a = superview(); a && a->superview(); a = a->superview()) {
    host = a;
    if (dynamic_cast<ScrollView*>(a) || a->viewController()) break;
  }
  if (!host) return;
  // The text's lines stand where the label's stand: the box reaches its inset past the label
  // on each side (within what shows of the host), down as far as the text needs or the room
  // goes.
  const double inset = TextView::kTextInset;
  const Rect room = host->bounds();
  const Rect f{host->convertFromWindow(convertToWindow({0, 0})), frame().size};
  const double x = std::max(room.minX(), f.x() - inset);
  const double right = std::min(room.maxX(), f.maxX() + inset);
  const double y = std::max(room.minY(), f.y() - inset);
  const double need = measureText(text_, font_, std::max(1.0, right - x - 2 * inset)).height + 2 * inset;
  const double height = std::max(f.height(), std::min(need, room.maxY() - y));
  whole_ = makeView<TextView>(Rect{x, y, right - x, height});
  whole_->setEditable(false);
  whole_->setFont(font_);
  whole_->setTextColor(textColor_);
  whole_->setTextAlignment(alignment_);
  whole_->setText(text_);
  const auto own = backgroundColor();
  whole_->setBackgroundColor(own && own->a >= 0.99 ? *own : Color::whiteColor());
  whole_->setBorder(0.5, Color::lightGray());
  whole_->setAccessibilityLabel(accessibilityLabel());
  std::weak_ptr<View> weak = sharedView();
  whole_->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer&) {
    if (auto self = std::static_pointer_cast<Label>(weak.lock())) self->hideWholeText();
  }));
  host->addSubview(whole_);
}

void Label::hideWholeText() {
  if (!whole_) return;
  auto box = std::move(whole_);
  box->removeFromSuperview();
}

void Label::didMoveToWindow() {
  if (!window()) hideWholeText();
}

std::string Label::describe() const {
  std::string out = " \"" + text_ + "\"";
  if (hasAttributedText()) {
    out += " runs=[";
    for (size_t i = 0; i < runs_.size(); ++i) {
      if (i) out += " ";
      out += '"';
      out += runs_[i].text;
      out += '"';
      if (runs_[i].color) {
        out += ':';
        out += runs_[i].color->text();
      }
      if (runs_[i].strikethrough) out += ":struck";
    }
    out += "]";
  }
  return out + View::describe();
}

}  // namespace ui
