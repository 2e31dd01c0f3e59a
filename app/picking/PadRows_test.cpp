// Every field of the picking screens that shows a pad takes what that pad gives, reached as a
// user reaches it: a size's scanned quantity on the pick-up screen. The row names the pad the
// field must show; the table of texts and what each pad lets in is the harness's (PadEntries.h).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/picking/PickUpViewController.h"
#include "platform/ui/harness/PadEntries.h"
#include "testing/app/PickingTestSupport.h"

namespace orvo {
namespace {
namespace picking_pad_rows_test {

using nlohmann::json;
using test_support::PickingHarness;

// A size's scanned quantity, typed and pasted: a blank is never the number's end and no letter
// enters; what the field shows is what Done counts for the size.
TEST(PickingPadRow, SizeQtyColumns_make) {
  PickingHarness t;
  ASSERT_TRUE(t.started);
  t.app.delegate->settings().isPickScanVerification = true;
  // Room for every number of the table: A1 TS200 RED picks 20000 of its second size.
  t.server.withState([](backoffice::State& st) {
    st.catalogue.pickTickets["PickTickets"][0]["Items"][1]["Units"] = json::array({0, 20000, 2, 1, 0, 0});
  });
  auto s = t.openPickUp({"P26101"});
  ASSERT_TRUE(t.h->chooseRow(*s->pickTableView(), {1, 0}));
  ui::TextField* second = s->view_scanSizeQty()->grid().scanned[1].get();
  ASSERT_TRUE(t.h->type(second, "")) << t.h->dump();
  const auto entries = ui::harness::enterPadTexts(*t.app.delegate->window, *second, ui::KeyboardType::NumberPad);
  EXPECT_EQ(ui::harness::padMisses(entries), std::vector<std::string>{});
  EXPECT_TRUE(t.alertTitles().empty()) << ::testing::PrintToString(t.alertTitles());
  second->selectAll();
  t.h->deleteBackward();
  t.h->paste(" 10001\r\n");
  ASSERT_TRUE(t.h->tapBarItem(s->accessoryToolbar()->items().back()));  // Done
  const json counted = s->listContent()[1]["ScannedUnitArray"];
  ASSERT_TRUE(counted.is_array() && counted.size() > 1) << counted.dump();
  EXPECT_EQ(counted[1], 10001);
}

}  // namespace picking_pad_rows_test
}  // namespace
}  // namespace orvo
