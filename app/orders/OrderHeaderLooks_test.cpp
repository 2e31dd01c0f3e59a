// The order header as a user sees it, measured with the renderer's real font metrics against
// the back office on loopback: every caption at one size beside its field, every placeholder
// whole with room in its field, the memo's caption on the memo's first line, and nothing
// else the screenshot checks find, at the top of the form and scrolled to its end.
#include <gtest/gtest.h>

#include "app/orders/OrderInfoViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/harness/Looks.h"
#include "platform/ui/harness/TextFit.h"
#include "platform/ui/qt/Offscreen.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {

TEST(OrderHeaderLooks, CaptionsFieldsAndTheMemoLookRightFromTopToEnd) {
  ui::qt::ensureGuiApplication();  // the painted text's metrics, as on screen
  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  t.launch();
  auto* header = t.walkToHeader({"400000000002"});
  ASSERT_NE(header, nullptr) << t.h->dump();
  // Every field empty, so each shows its placeholder.
  for (int tag : {kTagEmail, kTagPhone, kTagCustomerPo, kTagOrderType, kTagCancelDate, kTagTerms, kTagPayMethod,
                  kTagShipVia, kTagShipDate, kTagCustomerPriority, kTagSalesRep})
    if (auto* f = header->field(tag)) f->setText("");
  for (const bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "scrolled to the end" : "at the top");
    if (atEnd) {
      ASSERT_TRUE(t.h->scrollToEdge(*header->tableView(), true));
    }
    t.settle();
    EXPECT_TRUE(ui::harness::lookFaults(*t.h).empty()) << ::testing::PrintToString(ui::harness::lookFaults(*t.h));
    EXPECT_TRUE(ui::harness::cutTexts(*t.h).empty()) << ::testing::PrintToString(ui::harness::cutTexts(*t.h));
  }
  // The memo's row was on screen, its caption beside it.
  EXPECT_NE(t.h->findText("Memo:"), nullptr) << t.h->dump();
  EXPECT_NE(t.h->findText("Enter Memo"), nullptr) << t.h->dump();
}

}  // namespace
}  // namespace orvo
