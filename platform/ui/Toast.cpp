/*
 * Builds toast boxes as ordinary subviews of the view they are shown on, and takes them off again.
 * A timed toast is measured, placed once by placeIn, added, and later removed by a task on the
 * main queue. Toasts are recognised by their class when the tree is searched, so no separate list
 * of live ones has to be kept in step.
 */
#include "platform/ui/Toast.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {

// Its dynamic type is the mark by which isToast, toastsIn and the activity functions tell a toast
// from other views.
class ToastView : public View {
 public:
  const char* kind() const override { return "Toast"; }
  // Set on the spinner box only, so that hiding it leaves timed toasts on the same view alone.
  bool activity = false;
};

constexpr double kMaxWidth = 260;

// Where a toast of `size` goes in `view`'s own coordinates (a scroll view's: what shows of
// its content): centred across, at the top, middle or bottom of it; at the top, below the
// status bar when the view reaches up behind it.
Rect placeIn(const View& view, Size size, ToastPosition position) {
  // Bounds start at the content offset, so the box lands in the part on show. With bounds 320 x
  // 400 scrolled to y = 200, a 100 x 40 toast at the bottom gets x = 110 and y = 200 + 400 - 40 -
  // 10 = 550.
  const Rect b = view.bounds();
  const double x = b.midX() - size.width / 2;
  double y = b.midY() - size.height / 2;
  if (position == ToastPosition::Top) {
    const double topInWindow = view.convertToWindow(b.origin).y;
    y = b.minY() + 10 + (topInWindow < Window::kStatusBarHeight ? Window::kStatusBarHeight : 0);
  }
  if (position == ToastPosition::Bottom) y = b.maxY() - size.height - 10;
  return {x, y, size.width, size.height};
}

// The toasts in `root` and below it.
std::vector<std::shared_ptr<View>> toastsIn(View& root) {
  // The shared pointers let the caller remove toasts while walking this result, without disturbing
  // the subview lists it came from. The search does not go inside a toast it has found.
  std::vector<std::shared_ptr<View>> out;
  std::vector<View*> pending{&root};
  while (!pending.empty()) {
    View* v = pending.back();
    pending.pop_back();
    for (auto& s : v->subviews()) {
      if (dynamic_cast<ToastView*>(s.get()))
        out.push_back(s);
      else
        pending.push_back(s.get());
    }
  }
  return out;
}

}  // namespace

bool isToast(const View& view) { return dynamic_cast<const ToastView*>(&view) != nullptr; }

std::shared_ptr<View> makeToast(View& view, const std::string& message, double duration, ToastPosition position,
                                const std::string& title, std::shared_ptr<Image> image, const ToastStyle& style) {
  auto toast = std::make_shared<ToastView>();
  toast->setUserInteractionEnabled(false);
  toast->setBackgroundColor(style.background);
  toast->setCornerRadius(style.cornerRadius);
  const double padX = std::max(0.0, style.horizontalPadding), padY = std::max(0.0, style.verticalPadding);
  // x and y are where the next text goes. The image moves x to its right, and each text moves y
  // down.
  double x = padX, y = padY, width = 0;
  double imageBottom = 0;
  if (image) {
    const Size box{std::max(0.0, style.imageSize.width), std::max(0.0, style.imageSize.height)};
    auto iv = std::make_shared<ImageView>(image);
    iv->setFrame({padX, padY, box.width, box.height});
    iv->setContentMode(ContentMode::ScaleAspectFit);
    toast->addSubview(iv);
    x += box.width + padX;
    imageBottom = padY + box.height;
  }
  // With the default style and an image, x is 10 + 80 + 10 = 100, which leaves 260 - 100 - 10 =
  // 150 for text. The floor of 1 keeps the width positive when padding or image use up the box.
  const double textWidth = std::max(1.0, kMaxWidth - x - padX);
  std::vector<std::shared_ptr<Label>> labels;
  auto addText = [&](const std::string& text, const Font& font, Color color, TextAlignment alignment) {
    auto l = std::make_shared<Label>(text);
    l->setFont(font);
    l->setTextColor(color);
    l->setTextAlignment(alignment);
    l->setNumberOfLines(0);
    Size s = measureText(text, font, textWidth);
    l->setFrame({x, y, s.width, s.height});
    toast->addSubview(l);
    labels.push_back(l);
    width = std::max(width, s.width);
    return s.height;
  };
  // addText reads y by reference, so the title sits at the old y before its height and the gap of
  // 4 are added.
  if (!title.empty()) y += addText(title, style.titleFont, style.titleColor, style.titleAlignment) + 4;
  if (!message.empty()) y += addText(message, style.messageFont, style.messageColor, style.messageAlignment);
  // Every text spans the widest one, so that its alignment has room to act.
  for (auto& l : labels) l->setFrame({l->frame().x(), l->frame().y(), width, l->frame().height()});
  Size size{x + width + padX, std::max(y, imageBottom) + padY};
  toast->setFrame(placeIn(view, size, position));
  view.addSubview(toast);
  // The task holds the toast weakly, so it does not keep a toast alive that was removed early. If
  // the toast still exists but has no superview, removeFromSuperview does nothing.
  std::weak_ptr<View> weak = toast;
  auto ms = std::chrono::milliseconds(static_cast<int64_t>(duration * 1000));
  foundation::MainQueue::postAfter(ms, [weak] {
    if (auto t = weak.lock()) t->removeFromSuperview();
  });
  return toast;
}

void makeToastActivity(View& view, ToastPosition position) {
  // A view gets at most one activity toast among its direct subviews: a second call keeps the
  // first, even when it asks for another position.
  for (auto& s : view.subviews())
    if (auto* t = dynamic_cast<ToastView*>(s.get()); t && t->activity) return;
  auto toast = std::make_shared<ToastView>();
  toast->activity = true;
  toast->setUserInteractionEnabled(false);
  toast->setBackgroundColor(Color::black().withAlpha(0.8));
  toast->setCornerRadius(10);
  toast->setFrame(placeIn(view, {100, 100}, position));
  auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::WhiteLarge);
  spinner->setCenter({50, 50});
  spinner->startAnimating();
  toast->addSubview(spinner);
  view.addSubview(toast);
}

void hideToastActivity(View& view) {
  // Walks a copy, because removeFromSuperview edits the list being read.
  for (auto s : std::vector<std::shared_ptr<View>>(view.subviews()))
    if (auto* t = dynamic_cast<ToastView*>(s.get()); t && t->activity) s->removeFromSuperview();
}

void hideAllToasts(View& view) {
  // Starting from the window also reaches toasts made on sibling views.
  View* root = &view;
  if (Window* w = view.window()) root = w;
  for (auto& t : toastsIn(*root)) t->removeFromSuperview();
}

}  // namespace ui
