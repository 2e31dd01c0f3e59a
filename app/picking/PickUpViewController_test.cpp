// The pick-up screen against the back office on loopback: items grouped by bin, rows and
// their grids, taps, the scan overlay, and the "False" answer.
#include "app/picking/PickUpViewController.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/core/ScreenRequest.h"
#include "app/picking/PickItem.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/TableView.h"
#include "testing/app/PickingTestSupport.h"
#include "testing/app/WholeTextSupport.h"

namespace orvo {
namespace {

using nlohmann::json;
using test_support::PickingHarness;

class PickUpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(t.started); }
  PickUpTableViewCell* cellAt(PickUpViewController& s, ui::IndexPath ip) {
    s.pickTableView()->scrollToRowAtIndexPath(ip, ui::ScrollPosition::Top, false);
    t.app.delegate->window->layoutIfNeeded();
    return dynamic_cast<PickUpTableViewCell*>(s.pickTableView()->cellForRowAtIndexPath(ip));
  }
  int shownColumns(const SizeQtyColumns& g) {
    int n = 0;
    for (const auto& l : g.sizes) n += !l->isHidden();
    return n;
  }
  PickingHarness t;
};

TEST_F(PickUpTest, ItemsAreGroupedByBinInAnswerOrderAndBinsAreMatchedAsPlainText) {
  // Pictures: the loader finds only "<style>.jpg" of PL300.
  std::vector<std::string> asked;
  auto picture = std::make_shared<ui::Image>(4, 4, std::vector<uint8_t>(64, 255));
  ui::ImageView::setImageLoader([&](const std::string& url, ui::ImageView::Completion done) {
    if (url.find("PL300") != std::string::npos) asked.push_back(url.substr(url.rfind('/') + 1));
    done(url.ends_with("/PL300.jpg") ? picture : nullptr);
  });
  struct Unset {
    ~Unset() { ui::ImageView::setImageLoader(nullptr); }
  } unset;
  auto s = t.openPickUp({"P26101", "P26102"});
  EXPECT_EQ(json::parse(t.server.received("GetPickupItems").at(0).param("jsonPickNo")), json({"P26101", "P26102"}));
  EXPECT_EQ(t.server.requests().back().path, "/Webservice/OrvoScanPackWebService.asmx");
  EXPECT_EQ(s->indexTitle(), (std::vector<std::string>{"B2", "A1", "C3", "A.1", "AX1", "B(2"}));
  auto* table = s->pickTableView();
  ASSERT_EQ(table->numberOfSections(), 6);
  const int rows[] = {2, 1, 1, 1, 1, 1};  // "A.1" does not take the item of "AX1"
  for (int i = 0; i < 6; ++i) EXPECT_EQ(table->numberOfRowsInSection(i), rows[i]) << i;
  EXPECT_TRUE(table->sectionIndexTitles().empty());
  EXPECT_EQ(s->lbl_styleQty()->text(), "7");
  EXPECT_EQ(s->lbl_pickQty()->text(), "20");
  EXPECT_FALSE(s->btn_saveButton()->isEnabled());

  // Row: labels, picture, grid of the item's sizes beside the picture.
  auto* cell = cellAt(*s, {0, 1});
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->lbl_bin->text(), "B2");
  EXPECT_EQ(cell->lbl_styleColor->text(), "PL300 / WHT");
  EXPECT_EQ(cell->lbl_pickNOs->text(), "P26101");
  EXPECT_EQ(cell->iv_image->imageURL(),
            "http://127.0.0.1:" + std::to_string(t.server.port()) + "/styleimages/resizeImages/PL300.jpg");
  EXPECT_EQ(cell->iv_image->image(), picture);
  EXPECT_EQ(asked, (std::vector<std::string>{"PL300_WHT_front.jpg", "PL300_WHT.jpg", "PL300_front.jpg", "PL300.jpg"}));
  EXPECT_EQ(shownColumns(cell->grid), 5);
  EXPECT_EQ(cell->grid.sizes[0]->text(), "XS");
  EXPECT_EQ(cell->grid.units[2]->text(), "1");
  const double w = cell->grid.sizes[0]->frame().size.width;
  EXPECT_EQ(cell->scview_qtyRow1().contentSize().width, w * 5 + 5);
  EXPECT_EQ(cell->scview_qtyRow1().frame().origin.x, cell->iv_image->frame().size.width);
  EXPECT_EQ(cell->scview_qtyRow1().superview(), cell);
  EXPECT_TRUE(cell->iv_picked->isHidden());
  EXPECT_EQ(cell->lbl_styleColor->textColor(), ui::Color::gray());

  // Swipes show and hide the bin index; a tap hides it.
  ASSERT_TRUE(t.h->swipe(s->lbl_styleQty(), ui::SwipeLeft));
  EXPECT_EQ(table->sectionIndexTitles(), s->indexTitle());
  ASSERT_TRUE(t.h->swipe(s->lbl_styleQty(), ui::SwipeRight));
  EXPECT_TRUE(table->sectionIndexTitles().empty());
  ASSERT_TRUE(t.h->swipe(s->lbl_styleQty(), ui::SwipeLeft));
  ASSERT_TRUE(t.h->chooseRow(*table, {2, 0}));
  EXPECT_FALSE(s->isShowIdx());
  EXPECT_TRUE(table->sectionIndexTitles().empty());
}

TEST_F(PickUpTest, BinsDifferingOnlyInCaseEachListTheItemsOfBoth) {
  t.server.withState([](backoffice::State& st) {
    st.catalogue.pickTickets["PickTickets"].push_back(json{
        {"PickNo", "P9"},
        {"Customer", "C1001"},
        {"Items", {{{"Bin", "a1"}, {"Style", "TS100"}, {"Color", "WHT"}, {"Units", {1}}},
                   {{"Bin", "A1"}, {"Style", "TS200"}, {"Color", "RED"}, {"Units", {1}}}}}});
  });
  auto s = t.openPickUp({"P9"});
  EXPECT_EQ(s->indexTitle(), (std::vector<std::string>{"a1", "A1"}));
  EXPECT_EQ(s->pickTableView()->numberOfRowsInSection(0), 2);
  EXPECT_EQ(s->pickTableView()->numberOfRowsInSection(1), 2);

  // Checking one item shows it checked in both sections; the counters count it once.
  ASSERT_TRUE(t.h->chooseRow(*s->pickTableView(), {1, 1}));
  EXPECT_EQ(s->listContent()[1]["IsChecked"], "True");
  EXPECT_EQ(s->lbl_styleQty()->text(), "2 - 1 checked");
  EXPECT_FALSE(cellAt(*s, {0, 1})->iv_picked->isHidden());
  EXPECT_FALSE(cellAt(*s, {1, 1})->iv_picked->isHidden());
}

// Case is Unicode's: accented and Greek capitals are the same bin as their small letters
// (a final sigma as any other); an accent is not case.
TEST_F(PickUpTest, BinsDifferingInCaseInAnyScriptEachListTheItemsOfBoth) {
  const std::vector<std::string> bins = {"\xC3\xA9" "1",                      // é1
                                         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",  // οδος
                                         "\xC3\x89" "1",                      // É1
                                         "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",  // ΟΔΟΣ
                                         "e1"};
  t.server.withState([&](backoffice::State& st) {
    json items = json::array();
    for (const std::string& bin : bins)
      items.push_back({{"Bin", bin}, {"Style", "TS100"}, {"Color", "WHT"}, {"Units", {1}}});
    st.catalogue.pickTickets["PickTickets"].push_back(json{{"PickNo", "P9"}, {"Customer", "C1001"}, {"Items", items}});
  });
  auto s = t.openPickUp({"P9"});
  EXPECT_EQ(s->indexTitle(), bins);
  const std::vector<std::vector<std::string>> rows = {
      {bins[0], bins[2]}, {bins[1], bins[3]}, {bins[0], bins[2]}, {bins[1], bins[3]}, {"e1"}};
  for (int section = 0; section < int(bins.size()); ++section) {
    SCOPED_TRACE(bins[size_t(section)]);
    ASSERT_EQ(s->pickTableView()->numberOfRowsInSection(section), int(rows[size_t(section)].size()));
    for (int row = 0; row < int(rows[size_t(section)].size()); ++row)
      EXPECT_EQ(cellAt(*s, {section, row})->lbl_bin->text(), rows[size_t(section)][size_t(row)]);
  }
}

// A large pick is read and indexed on a worker, and the table shows it whole once it is
// ready: a bin per item, a bin written in other case with the rows of both, the footer
// counted; a large answer that is no list alerts as a small one does and shows nothing.
TEST_F(PickUpTest, LargeAnswerIsReadAwayFromTheMainThreadAndShownWhole) {
  constexpr int n = 3000;
  json items = json::array();
  for (int i = 0; i < n; ++i)
    items.push_back({{"Bin", i == n - 1 ? "b0" : "B" + std::to_string(i)}, {"Style", "ST" + std::to_string(i)},
                     {"Color", "RED"}, {"PickNOs", "P26101"}, {"SizeCount", 1}, {"SizeArray", {"M"}},
                     {"UnitArray", {2}}, {"TotalUnit", 2}, {"IsChecked", i == 1 ? "True" : "False"},
                     {"Note", std::string(60, 'x')}});
  ASSERT_GE(items.dump().size(), kOffMainThreadAnswerSize);
  t.server.setFault("GetPickupItems", backoffice::Fault::result(items.dump()));
  auto s = t.openPickUp({"P26101"});
  ASSERT_TRUE(t.app.runUntil([&] { return s->listContent().size() == size_t(n); }));
  t.app.delegate->window->layoutIfNeeded();
  auto* table = s->pickTableView();
  ASSERT_EQ(table->numberOfSections(), n);
  EXPECT_EQ(s->indexTitle().back(), "b0");
  EXPECT_EQ(table->numberOfRowsInSection(0), 2);  // "B0" and "b0"
  EXPECT_EQ(table->numberOfRowsInSection(n - 1), 2);
  EXPECT_EQ(table->numberOfRowsInSection(n - 2), 1);
  EXPECT_EQ(s->lbl_styleQty()->text(), std::to_string(n) + " - 1 checked");
  EXPECT_TRUE(s->btn_saveButton()->isEnabled());
  auto* cell = cellAt(*s, {n - 2, 0});
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->lbl_bin->text(), "B2998");

  // Tapping the last item checks it in the rows of both its sections.
  t.app.delegate->settings().isPickScanVerification = false;
  s->didSelectRowAtIndexPath(*table, {0, 1});
  EXPECT_EQ(s->selectedIndexPath(), (ui::IndexPath{0, 1}));
  EXPECT_EQ(pick::checkedState(s->listContent()[n - 1]), pick::kTrue);
  EXPECT_EQ(s->lbl_styleQty()->text(), std::to_string(n) + " - 2 checked");
  EXPECT_FALSE(cellAt(*s, {n - 1, 1})->iv_picked->isHidden());

  t.server.setFault("GetPickupItems", backoffice::Fault::result(json({{"Items", items}}).dump()));
  auto other = t.openPickUp({"P26101"});
  // An object where the list belongs is refused by the answer's declared form, by name.
  ASSERT_TRUE(t.app.runUntil([&] { return !t.alertTitles().empty(); }));
  ASSERT_EQ(t.app.alerts().size(), 1u);
  EXPECT_NE(t.app.alerts()[0].message.find("GetPickupItems could not be used: the answer is not a list"),
            std::string::npos)
      << t.app.alerts()[0].message;
  EXPECT_EQ(other->pickTableView()->numberOfSections(), 0);
}

// The server's refusal of the list ("False", or a refusal record) is told, in its own words
// where it gives some, and closes the screen.
TEST_F(PickUpTest, ARefusedListAlertsInTheServersWordsAndClosesTheScreen) {
  const struct {
    const char* answer;
    const char* told;
  } cases[] = {
      {"False", "There are some problems. please check it on Orvo."},
      {R"({"Response":"False","Error":"Pick P26101 is being packed"})", "Pick P26101 is being packed"},
      {R"({"Response":"False","Error":null})", "There are some problems. please check it on Orvo."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    t.server.setFault("GetPickupItems", backoffice::Fault::result(c.answer));
    auto s = t.openPickUp({"P26101"});
    EXPECT_EQ(t.alertTitles(), std::vector<std::string>{c.told});
    EXPECT_EQ(s->pickTableView()->numberOfSections(), 0);
    ASSERT_TRUE(t.h->pressAlertButton("OK"));
    t.app.drain();
    EXPECT_NE(t.nav().topViewController(), s.get());
  }
}

TEST_F(PickUpTest, EmptyAnswerGivesAnEmptyTable) {
  t.server.setFault("GetPickupItems", backoffice::Fault::result("[]"));
  auto s = t.openPickUp({"P26101"});
  EXPECT_TRUE(t.app.alerts().empty());
  EXPECT_EQ(s->pickTableView()->numberOfSections(), 0);
  ASSERT_TRUE(t.h->swipe(s->lbl_styleQty(), ui::SwipeLeft));
  EXPECT_TRUE(s->pickTableView()->sectionIndexTitles().empty());
  EXPECT_EQ(s->lbl_styleQty()->text(), "0");
}

TEST_F(PickUpTest, TapChecksOutrightWithoutScanVerificationAndUncheckAsksFirst) {
  t.app.delegate->settings().isPickScanVerification = false;
  auto s = t.openPickUp({"P26101"});
  auto* table = s->pickTableView();
  ASSERT_TRUE(t.h->chooseRow(*table, {0, 0}));  // B2 TS100 BLK
  EXPECT_FALSE(s->isScanViewOpen());
  EXPECT_EQ(s->listContent()[0]["IsChecked"], "True");
  EXPECT_FALSE(s->listContent()[0].contains("ScannedUnitArray"));
  EXPECT_EQ(s->lbl_styleQty()->text(), "4 - 1 checked");
  EXPECT_EQ(s->lbl_pickQty()->text(), "14 - 0 checked");
  EXPECT_TRUE(s->btn_saveButton()->isEnabled());
  auto* cell = cellAt(*s, {0, 0});
  EXPECT_FALSE(cell->iv_picked->isHidden());
  EXPECT_EQ(cell->lbl_styleColor->backgroundColor(), ui::Color::rgb(0.15, 0.31, 0.07, 1.0));
  EXPECT_EQ(cell->lbl_styleColor->textColor(), ui::Color::whiteColor());

  ASSERT_TRUE(t.h->chooseRow(*table, {0, 0}));
  EXPECT_EQ(t.alertTitles(), std::vector<std::string>{"Are you sure want to uncheck this item?"});
  ASSERT_TRUE(t.h->pressAlertButton("No"));
  EXPECT_EQ(s->listContent()[0]["IsChecked"], "True");
  ASSERT_TRUE(t.h->chooseRow(*table, {0, 0}));
  ASSERT_TRUE(t.h->pressAlertButton("Yes"));
  EXPECT_EQ(s->listContent()[0]["IsChecked"], "False");
  EXPECT_EQ(s->lbl_styleQty()->text(), "4");
  EXPECT_FALSE(s->btn_saveButton()->isEnabled());
}

TEST_F(PickUpTest, ScanOverlayOpensOnTheTappedItemAndReusesItsGrid) {
  t.app.delegate->settings().isPickScanVerification = true;
  auto s = t.openPickUp({"P26101"});
  ASSERT_TRUE(t.h->chooseRow(*s->pickTableView(), {1, 0}));  // A1 TS200 RED, six sizes
  ASSERT_TRUE(s->isScanViewOpen());
  EXPECT_EQ(s->lbl_scanStyle()->text(), "TS200");
  EXPECT_EQ(s->lbl_scanColor()->text(), "RED");
  SizeQtyViewController* grid = s->view_scanSizeQty();
  ASSERT_NE(grid, nullptr);
  const double w = grid->grid().sizes[0]->frame().size.width;
  EXPECT_EQ(shownColumns(grid->grid()), 6);
  EXPECT_EQ(grid->scview_qtyRow().contentSize().width, w * 6 + 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(grid->grid().scanned[size_t(i)]->text(), "0");
    EXPECT_EQ(grid->grid().scanned[size_t(i)]->textColor(), ui::Color::red());
  }
  // The overlay covers the screen and its bar: rows can't be tapped under it.
  EXPECT_FALSE(t.h->chooseRow(*s->pickTableView(), {0, 0}));
  grid->scview_qtyRow().setContentOffset({80, 0});
  ASSERT_TRUE(t.h->tap(s->btn_closeButton()));
  EXPECT_FALSE(s->isScanViewOpen());
  EXPECT_EQ(s->listContent()[1]["IsChecked"], "False");  // nothing scanned

  ASSERT_TRUE(t.h->chooseRow(*s->pickTableView(), {2, 0}));  // C3 HD400 GRY, four sizes
  ASSERT_TRUE(s->isScanViewOpen());
  EXPECT_EQ(s->view_scanSizeQty(), grid);
  EXPECT_EQ(grid->scview_qtyRow().contentOffset().x, 0);
  EXPECT_EQ(grid->scview_qtyRow().contentSize().width, w * 4 + 4);
  EXPECT_EQ(shownColumns(grid->grid()), 4);
  EXPECT_EQ(s->lbl_scanStyle()->text(), "HD400");
}

// The server's texts of an item longer than their places: the tickets it is picked for and a
// size's name on its row, its bin over its section. A long press reads a row's cut text whole
// and checks nothing; a tap reads the bin whole; a tap on the row still checks the item.
TEST(PickUpTexts, EveryCutTextOfAnItemReadsWholeAndATapOnTheRowStillChecksIt) {
  foundation::ScopedManualClock clock;
  PickingHarness t;
  ASSERT_TRUE(t.started);
  t.app.delegate->settings().isPickScanVerification = false;
  const std::string tickets = "P26101, P26187, P26188, P26190, P26193, P26201, P26202";
  const std::string size = "Extra Small Tall, Relaxed Fit";
  const std::string bin = "B2 (mezzanine, north aisle, second shelf from the top, behind the returns cage)";
  t.server.setFault("GetPickupItems", backoffice::Fault::reshaped([&](json& items) {
    items[0]["PickNOs"] = tickets;
    items[0]["SizeArray"][0] = size;
    items[0]["Bin"] = bin;
  }));
  auto s = t.openPickUp({"P26101"});
  auto* cell = dynamic_cast<PickUpTableViewCell*>(s->pickTableView()->cellForRowAtIndexPath({0, 0}));
  ASSERT_NE(cell, nullptr) << t.h->dump();
  ASSERT_EQ(cell->lbl_pickNOs->text(), tickets);
  ASSERT_EQ(cell->grid.sizes[0]->text(), size);
  EXPECT_TRUE(ui::harness::cutTexts(*t.h).empty()) << ::testing::PrintToString(ui::harness::cutTexts(*t.h));
  auto unchecked = [&] { return t.app.alerts().empty() && s->listContent()[0]["IsChecked"] == "False"; };
  test_support::expectReadWhole(*t.h, *cell->lbl_pickNOs, test_support::ReadBy::LongPress, unchecked);
  test_support::expectReadWhole(*t.h, *cell->grid.sizes[0], test_support::ReadBy::LongPress, unchecked);
  ui::TableHeaderLabel* header = nullptr;
  for (ui::View* v : t.h->visibleViews())
    if (auto* l = dynamic_cast<ui::TableHeaderLabel*>(v); l && l->text().find(bin) != std::string::npos) header = l;
  ASSERT_NE(header, nullptr) << t.h->dump();
  test_support::expectReadWhole(*t.h, *header, test_support::ReadBy::Tap, unchecked);

  ASSERT_TRUE(t.h->tap(cell->lbl_pickNOs.get()));
  EXPECT_EQ(s->listContent()[0]["IsChecked"], "True") << "the tap on the cut text did not check the item";
}

}  // namespace
}  // namespace orvo
