// Bar titles measured with the renderer's font metrics: a navigation title is centred on its
// bar when it fits there, moves off the centre when the bar items leave it too little room
// on one side, shrinks a little when the whole space between the items is too narrow, and
// is cut only past that; the mail sheet's title and subject show whole.
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"
#include "platform/ui/harness/Harness.h"
#include "platform/ui/harness/TextFit.h"
#include "platform/ui/qt/Offscreen.h"

namespace ui::qt {
namespace {

// Each test puts a real screen in a window, lays it out and then judges it twice: by frames read
// from the views themselves, and by what `harness::cutTexts` reports for the whole window. The
// suite first makes one GUI application, since the text measures come from the renderer's fonts.
// Each test and each case of the table then builds its own window, so no bar carries items or a
// title over from the case before.
class BarLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The zero keeps a platform already set in the environment, so a run can still choose another.
    // It has to come before the application is made, because Qt reads the variable at that moment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ensureGuiApplication();
  }
};

// The null action is enough here: these items are never tapped, they only take up room on the bar.
std::shared_ptr<BarButtonItem> titled(const char* text) {
  return BarButtonItem::withTitle(text, BarButtonItemStyle::Plain, nullptr);
}

TEST_F(BarLayout, TitlesMoveOffTheCentreBeforeTheyAreCut) {
  // `centred` is asserted only when true. When it is false the title may stand anywhere between
  // the items.
  struct Case {
    const char* name;
    const char* title;
    std::vector<std::shared_ptr<BarButtonItem>> right;
    bool centred, whole;
  };
  const Case cases[] = {
      {"room on both sides", "Customers", {BarButtonItem::withSystemItem(BarButtonSystemItem::Search)}, true, true},
      {"two items on the right", "Scan your item",
       {BarButtonItem::withSystemItem(BarButtonSystemItem::Camera), BarButtonItem::withSystemItem(BarButtonSystemItem::Add)},
       false, true},
      {"a long title beside one item", "Add a Style Manually",
       {BarButtonItem::withSystemItem(BarButtonSystemItem::Search)}, false, true},
      {"too long for the space between the items at its own size", "Swipe Credit Card Here",
       {BarButtonItem::withSystemItem(BarButtonSystemItem::Search)}, false, true},
      {"longer than the space between the items", "A title far too long for the space of any bar",
       {BarButtonItem::withSystemItem(BarButtonSystemItem::Camera), titled("Reset")}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = std::make_shared<Window>();
    auto screen = std::make_shared<ViewController>();
    screen->setTitle(c.title);
    screen->navigationItem().setLeftBarButtonItem(titled("Back"));
    screen->navigationItem().setRightBarButtonItems(c.right);
    auto nav = std::make_shared<NavigationController>(screen);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();

    NavigationBar& bar = nav->navigationBar();
    Label* title = nullptr;
    double left = 0, right = bar.frame().width();
    // Narrows the bar to the space left for the title. A view starting in the left half moves
    // `left` to its far edge, another moves `right` to its near edge. On a bar 320 wide, an item
    // from 10 to 60 and one starting at 280 leave 60 to 280.
    for (auto& v : bar.subviews()) {
      if (std::string(v->kind()) == "NavigationTitle") title = dynamic_cast<Label*>(v.get());
      else if (v->frame().x() < bar.frame().width() / 2) left = std::max(left, v->frame().maxX());
      else right = std::min(right, v->frame().x());
    }
    ASSERT_NE(title, nullptr);
    const Rect f = title->frame();
    EXPECT_GE(f.x(), left);
    EXPECT_LE(f.maxX(), right);
    if (c.centred) {
      EXPECT_NEAR(f.x() + f.width() / 2, bar.frame().width() / 2, 0.5);
    }
    // Measured in the font after shrinking, with the half point of slack that `cutTexts` also
    // allows, so both checks draw the line at the same place.
    const bool fits = measureText(c.title, title->effectiveFont()).width <= f.width() + 0.5;
    if (c.centred) {
      EXPECT_EQ(title->effectiveFont().size, title->font().size);  // shrinks only where it must
    }
    EXPECT_EQ(fits, c.whole) << f.x() << " " << f.width();
    harness::Harness h(window.get());
    EXPECT_EQ(harness::cutTexts(h).empty(), c.whole) << ::testing::PrintToString(harness::cutTexts(h));
  }
}

TEST_F(BarLayout, MailSheetTitleAndSubjectShowWhole) {
  auto window = std::make_shared<Window>();
  auto root = std::make_shared<ViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  auto mail = std::make_shared<MailComposeViewController>();
  mail->setSubject("SO# 10001 from Orvo Apparel Inc.");
  // Presented without animation, so the layout below sees the sheet in its final place.
  ASSERT_TRUE(root->presentViewController(mail, false, nullptr));
  window->layoutIfNeeded();
  harness::Harness h(window.get());
  ASSERT_NE(h.findText("New Message"), nullptr) << h.dump();
  EXPECT_TRUE(harness::cutTexts(h).empty()) << ::testing::PrintToString(harness::cutTexts(h));
}

}  // namespace
}  // namespace ui::qt
