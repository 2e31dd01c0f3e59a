// The Escape row of the picker's question of two answers (the build lists the questions:
// layout.QuestionRows): unchecking a picked line asks first, and its No changes nothing, so the
// desktop's Escape answers No: the line stays picked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/picking/PickUpViewController.h"
#include "testing/app/EscapeRowSupport.h"
#include "testing/app/PickingTestSupport.h"

namespace orvo {
namespace {

class PickingEscapeRow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(t.started); }
  test_support::PickingHarness t;
};

TEST_F(PickingEscapeRow, PickUpViewController_didSelectRowAtIndexPath) {
  t.app.delegate->settings().isPickScanVerification = false;
  auto s = t.openPickUp({"P26101"});
  ASSERT_TRUE(t.h->chooseRow(*s->pickTableView(), {0, 0}));  // picked outright
  ASSERT_EQ(s->listContent()[0].value("IsChecked", ""), "True");
  ASSERT_TRUE(t.h->chooseRow(*s->pickTableView(), {0, 0}));  // and asked to be unchecked
  const auto picked = [&] { return s->listContent()[0].value("IsChecked", "") + ", " + s->lbl_styleQty()->text(); };
  EXPECT_EQ(test_support::escapeFault(t.app, *t.h, "Are you sure want to uncheck this item?", true, picked), "")
      << t.h->dump();
}

}  // namespace
}  // namespace orvo
