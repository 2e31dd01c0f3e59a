// Autoresizing, the frame-change hook and the toast's style.
#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Toast.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {

// The parent grows by 100 across and 30 down, and the child's margins start equal on each axis (20
// and 20, 10 and 10). Each row tells which parts of the child take up that growth.
TEST(AutoresizingTest, SubviewsFollowTheirMasksWhenTheSuperviewResizes) {
  struct Case {
    const char* name;
    unsigned mask;
    Rect after;  // of a 20,10,60,30 child when its 100x50 parent becomes 200x80
  };
  // Flexible parts share the growth in proportion to their old sizes. With both side margins
  // flexible, 20 of 40 takes half of the 100, so x becomes 70. With everything flexible each axis
  // simply scales: by 2 across (20 to 40, 60 to 120) and by 80/50 = 1.6 down (10 to 16, 30 to 48).
  const Case cases[] = {
      {"none", AutoresizingNone, {20, 10, 60, 30}},
      {"width", FlexibleWidth, {20, 10, 160, 30}},
      {"left margin", FlexibleLeftMargin, {120, 10, 60, 30}},
      {"right margin", FlexibleRightMargin, {20, 10, 60, 30}},
      {"both margins (centred)", FlexibleLeftMargin | FlexibleRightMargin, {20 + 100 * 20.0 / 40, 10, 60, 30}},
      {"width and height", FlexibleWidth | FlexibleHeight, {20, 10, 160, 60}},
      {"top margin", FlexibleTopMargin, {20, 40, 60, 30}},
      {"all", FlexibleLeftMargin | FlexibleWidth | FlexibleRightMargin | FlexibleTopMargin | FlexibleHeight |
                  FlexibleBottomMargin,
       {40, 16, 120, 48}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parent = makeView<View>(Rect(0, 0, 100, 50));
    auto child = makeView<View>(Rect(20, 10, 60, 30));
    child->setAutoresizingMask(c.mask);
    parent->addSubview(child);
    // The child must already be in the parent with its mask set, since this resize is what moves
    // it.
    parent->setFrame({0, 0, 200, 80});
    EXPECT_EQ(child->frame(), c.after);
  }
  // Switched off, nothing follows; nested views follow in turn.
  auto parent = makeView<View>(Rect(0, 0, 100, 50));
  auto child = makeView<View>(Rect(0, 0, 100, 50));
  auto grandchild = makeView<View>(Rect(0, 0, 100, 10));
  child->setAutoresizingMask(FlexibleWidth);
  grandchild->setAutoresizingMask(FlexibleWidth);
  parent->addSubview(child);
  child->addSubview(grandchild);
  // The 200 points of growth pass from parent to child and from child to grandchild within this
  // one call.
  parent->setFrame({0, 0, 300, 50});
  EXPECT_EQ(grandchild->frame().width(), 300);
  parent->setAutoresizesSubviews(false);
  parent->setFrame({0, 0, 100, 50});
  // The parent shrank to 100, yet the child keeps the 300 it had when following was switched off.
  EXPECT_EQ(child->frame().width(), 300);
}

TEST(AutoresizingTest, TheFrameChangeHookLaysOutChildren) {
  auto bar = makeView<View>(Rect(0, 0, 100, 40));
  auto label = makeView<Label>(Rect(0, 0, 10, 40));
  bar->addSubview(label);
  std::vector<Rect> olds;
  // The handler receives the old frame as an argument and reads the new one from the view. It
  // captures the test's locals by reference, so it must not run after they are gone.
  bar->setFrameChangeHandler([&](View& v, Rect old) {
    olds.push_back(old);
    label->setFrame({10, 0, v.frame().width() - 20, v.frame().height()});
  });
  bar->setFrame({0, 100, 200, 40});
  EXPECT_EQ(label->frame(), (Rect{10, 0, 180, 40}));
  bar->setFrame({0, 100, 200, 40});  // no change, no call
  bar->setCenter({150, 150});        // moved only
  // Two calls: the resize and the move. The move keeps the size at 200x40 but changes the origin,
  // which is enough to call the hook, and the old frame it reports is the one set before it.
  ASSERT_EQ(olds.size(), 2u);
  EXPECT_EQ(olds[0], (Rect{0, 0, 100, 40}));
  EXPECT_EQ(olds[1], (Rect{0, 100, 200, 40}));
}

// A layout that, through a callback, asks the window to lay out again (a field giving up
// focus hides the keyboard, and a screen answers by laying out): the nested request waits
// for the running layout, which then lays out what it asked for, once.
TEST(LayoutTest, ALayoutAskedForFromInsideALayoutRunsAfterIt) {
  class Reentrant : public View {
   public:
    int layouts = 0;
    std::shared_ptr<View> added;
    void layoutSubviews() override {
      ++layouts;
      // Only the first pass adds the label and makes the nested request; later passes just count,
      // so the counter shows how often the window laid this view out.
      if (!added) {
        added = makeView<Label>({0, 0, 10, 10});
        addSubview(added);
        window()->layoutIfNeeded();  // the nested request
      }
    }
  };
  auto window = std::make_shared<Window>();
  auto vc = std::make_shared<ViewController>();
  window->setRootViewController(vc);
  window->makeKeyAndVisible();
  auto view = makeView<Reentrant>({0, 0, 100, 100});
  vc->view().addSubview(view);
  window->layoutIfNeeded();
  // A count of 2 here would mean that the nested request had run this view's layout again.
  EXPECT_EQ(view->layouts, 1);
  ASSERT_TRUE(view->added);
  EXPECT_EQ(view->added->superview(), view.get());
  // Later layouts run as before.
  view->setNeedsLayout();
  // Reaching 2 shows that the earlier nested request left nothing behind that blocks a new layout.
  window->layoutIfNeeded();
  EXPECT_EQ(view->layouts, 2);
}

TEST(ToastTest, StyleSetsPaddingImageSizeAndTheToastGoesAfterItsDuration) {
  // Time moves only through advance, so the ten seconds cost no real waiting; the clock has to be
  // in place before the toast is made.
  foundation::ScopedManualClock clock;
  auto window = std::make_shared<Window>();
  auto screen = std::make_shared<ViewController>();
  window->setRootViewController(screen);
  window->makeKeyAndVisible();
  ToastStyle style;
  style.verticalPadding = 10;
  style.horizontalPadding = 6;
  style.imageSize = {40, 40};
  style.messageAlignment = TextAlignment::Center;
  auto toast = makeToast(screen->view(), "Please check your scanner", 10.0, ToastPosition::Center, "",
                         Image::filled({96, 96}, Color::blue()), style);
  ASSERT_EQ(toast->superview(), &screen->view());
  auto* image = dynamic_cast<ImageView*>(toast->subviews().at(0).get());
  ASSERT_TRUE(image);
  // The image sits at the horizontal and vertical padding and takes the style's 40x40, not the
  // picture's own 96x96.
  EXPECT_EQ(image->frame(), (Rect{6, 10, 40, 40}));
  auto* message = dynamic_cast<Label*>(toast->subviews().at(1).get());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->frame().x(), 6 + 40 + 6);
  EXPECT_EQ(message->textAlignment(), TextAlignment::Center);
  // At least 60: the image and its two paddings set the minimum, and a taller message may stretch
  // the toast.
  EXPECT_GE(toast->frame().height(), 10 + 40 + 10);
  EXPECT_EQ(toast->frame().width(), message->frame().maxX() + 6);
  EXPECT_DOUBLE_EQ(toast->frame().midX(), screen->view().frame().midX());

  // At 9.9 of 10 seconds the toast must still be there after a turn of the run loop; the next 200
  // ms bring it to 10.1, past its duration.
  clock->advance(std::chrono::milliseconds(9900));
  foundation::RunLoop::main().runOnce(foundation::Duration::zero());
  EXPECT_TRUE(toast->superview());
  clock->advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return toast->superview() == nullptr; }));
}

}  // namespace
}  // namespace ui
