// What a user sees of the customer list's rows, measured with the renderer's real font metrics
// through the screen as the order road opens it: a customer with a memo far longer than its
// row keeps the memo, like every other text of the row, inside the row's content (clear of the
// chevron and the section index), and nothing of it is painted below the row; a note of a
// few lines shows every line.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/customers/CustomerViewController.h"
#include "app/customers/StoreViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/harness/Looks.h"
#include "platform/ui/harness/TextFit.h"
#include "platform/ui/qt/Offscreen.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {

using nlohmann::json;

bool white(ui::Color c) { return c.r == 1 && c.g == 1 && c.b == 1; }

bool inside(ui::Rect inner, ui::Rect outer) {
  return inner.x() >= outer.x() - 0.01 && inner.y() >= outer.y() - 0.01 && inner.maxX() <= outer.maxX() + 0.01 &&
         inner.maxY() <= outer.maxY() + 0.01;
}

TEST(CustomerListLayout, ALongMemoStaysInsideItsRowAndEveryTextInsideTheContent) {
  ui::qt::ensureGuiApplication();  // the painted text's metrics, as on screen
  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  std::string memo;
  for (int i = 0; i < 40; ++i) memo += "Deliver to the back door only, ring twice. ";
  t.server.withState([&](backoffice::State& s) {
    for (const char* name : {"Quarry Lane Goods", "Quarry Lane Outlet"})
      s.catalogue.customers.push_back({{"Code", std::string("Q") + name[12]}, {"Name", name},
                                       {"Addr1", "7 Quarry Lane"}, {"City", "Barre"}, {"State", "VT"},
                                       {"Phone", "555-0177"}, {"PriceLevel", "1"}, {"OrderDiscountRate", 0},
                                       {"Memo", memo}, {"Stores", json::array()}});
  });
  t.launch();
  t.app.delegate->navigationController->pushViewController(makeScreen("CustomerView"), false);
  t.settle();
  auto* screen = t.top<CustomerViewController>();
  ASSERT_NE(screen, nullptr);
  t.h->typeText("quarry");
  t.h->pressReturn();
  t.waitForRequests();

  const auto cells = screen->tableView()->visibleCells();
  ASSERT_GE(cells.size(), 2u) << t.h->dump();
  const ui::Image image = ui::qt::renderWindowImage(t.h->window());
  for (auto* base : cells) {
    auto* cell = dynamic_cast<CustomCellForCustomer*>(base);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->customerMemo().text(), memo);
    const ui::Rect row = cell->convertRectToWindow(cell->bounds());
    const ui::Rect content = cell->contentView().convertRectToWindow(cell->contentView().bounds());
    for (ui::View* part : std::initializer_list<ui::View*>{&cell->customerName(), &cell->customerDetails(),
                                                           &cell->lbl_contact1(), &cell->customerPhone1(),
                                                           &cell->customerStatus(), &cell->customerPriority(),
                                                           &cell->customerMemo()}) {
      const ui::Rect f = part->convertRectToWindow(part->bounds());
      EXPECT_TRUE(inside(f, content)) << part->describe() << " in " << cell->describe();
    }
    // The memo's text wraps in its frame and scrolls there: the strip of the row below the
    // memo shows only the row's own white.
    const ui::Rect m = cell->customerMemo().convertRectToWindow(cell->customerMemo().bounds());
    if (row.maxY() > ui::Window::kScreenHeight) continue;
    for (int y = int(std::ceil(m.maxY())); y < int(row.maxY()) - 1; ++y)
      for (int x = int(m.x()); x < int(m.maxX()); ++x)
        ASSERT_TRUE(white(image.pixelAt(x, y))) << x << "," << y;
  }
  EXPECT_TRUE(ui::harness::cutTexts(*t.h).empty()) << ::testing::PrintToString(ui::harness::cutTexts(*t.h));
}

// A customer's note of two lines (the credit hold of the sample back office) shows both in its
// row, also on the row above the next section's header.
TEST(CustomerListLayout, AShortNoteShowsEveryLineInItsRow) {
  ui::qt::ensureGuiApplication();
  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  t.launch();
  t.app.delegate->navigationController->pushViewController(makeScreen("CustomerView"), false);
  t.settle();
  auto* screen = t.top<CustomerViewController>();
  ASSERT_NE(screen, nullptr);
  t.h->typeText("harbor");
  t.h->pressReturn();
  t.waitForRequests();
  CustomCellForCustomer* held = nullptr;
  for (auto* base : screen->tableView()->visibleCells())
    if (auto* cell = dynamic_cast<CustomCellForCustomer*>(base); cell && !cell->customerMemo().text().empty()) held = cell;
  ASSERT_NE(held, nullptr) << t.h->dump();
  EXPECT_GT(held->frame().height(), 140);
  EXPECT_TRUE(ui::harness::hiddenLines(*t.h).empty()) << ::testing::PrintToString(ui::harness::hiddenLines(*t.h));
  EXPECT_TRUE(ui::harness::cutTexts(*t.h).empty()) << ::testing::PrintToString(ui::harness::cutTexts(*t.h));
}

// The section index keeps below what shows of the search bar and its scope bar: right
// below them at the top of the list, following them up as the list scrolls, the whole
// table's height once they are gone, and below them again back at the top.
TEST(CustomerListLayout, TheSectionIndexKeepsBelowTheScopeBarAsTheListScrolls) {
  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  t.server.withState([&](backoffice::State& s) {
    for (const char* name : {"Quarry Anvil", "Quarry Birch", "Quarry Cedar", "Quarry Dune", "Quarry Elm", "Quarry Fern"})
      s.catalogue.customers.push_back({{"Code", std::string("Q") + name[7]}, {"Name", name},
                                       {"Addr1", "7 Quarry Lane"}, {"City", "Barre"}, {"State", "VT"},
                                       {"Phone", "555-0177"}, {"PriceLevel", "1"}, {"OrderDiscountRate", 0},
                                       {"Stores", json::array()}});
  });
  t.launch();
  t.app.delegate->navigationController->pushViewController(makeScreen("CustomerView"), false);
  t.settle();
  auto* screen = t.top<CustomerViewController>();
  ASSERT_NE(screen, nullptr);
  t.h->typeText("quarry");
  t.h->pressReturn();
  t.waitForRequests();

  ui::TableView& table = *screen->tableView();
  ASSERT_FALSE(table.sectionIndexTitles().empty()) << t.h->dump();
  const ui::View* index = nullptr;
  for (const auto& v : table.subviews())
    if (dynamic_cast<const ui::TableIndexView*>(v.get())) index = v.get();
  ASSERT_NE(index, nullptr) << t.h->dump();
  ui::SearchBar& bar = *screen->searchBarView();
  auto windowRect = [](const ui::View& v) { return v.convertRectToWindow(v.bounds()); };
  auto expectIndexBelowBar = [&](const char* where) {
    t.h->window().layoutIfNeeded();
    const ui::Rect tableRect = windowRect(table);
    const double barBottom = std::max(windowRect(bar).maxY(), tableRect.y());
    EXPECT_NEAR(windowRect(*index).y(), barBottom, 0.01) << where;
    EXPECT_NEAR(windowRect(*index).maxY(), tableRect.maxY(), 0.01) << where;
    EXPECT_TRUE(ui::harness::overlappingControls(*t.h).empty())
        << where << ::testing::PrintToString(ui::harness::overlappingControls(*t.h));
  };
  expectIndexBelowBar("at the top");
  ASSERT_GT(windowRect(*index).y(), windowRect(table).y());
  ASSERT_TRUE(t.h->swipe(&table, ui::SwipeUp, 40));
  EXPECT_GT(table.contentOffset().y, 0);
  EXPECT_LT(table.contentOffset().y, bar.frame().maxY());
  expectIndexBelowBar("scrolled part of the bar away");
  ASSERT_TRUE(t.h->scrollToEdge(table, true));
  EXPECT_GE(table.contentOffset().y, bar.frame().maxY());
  expectIndexBelowBar("scrolled to the end");
  EXPECT_NEAR(windowRect(*index).y(), windowRect(table).y(), 0.01);
  ASSERT_TRUE(t.h->scrollToEdge(table, false));
  expectIndexBelowBar("back at the top");
}

// The server's texts of a customer's row and of a store's row, longer than their lines (a
// contact of 30 characters among them): each is cut, and is no fault of the layout, for a long
// press on it reads it whole in place while the list stays; a tap on the row still chooses the
// customer, then the store.
TEST(CustomerListLayout, EveryCutTextOfARowReadsWholeByALongPressAndATapStillChoosesTheRow) {
  ui::qt::ensureGuiApplication();  // the painted text's metrics, as on screen
  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  const std::string name = "Quarry Lane Goods and Granite Supply Company of Central Vermont";
  const std::string store = "Quarry Lane Goods and Granite Supply, Barre Warehouse Annex";
  t.server.withState([&](backoffice::State& s) {
    s.catalogue.customers.push_back(
        {{"Code", "QL1"}, {"Name", name}, {"Addr1", "1200 Old Quarry Lane, Building 7, Loading Dock 4"},
         {"City", "Barre"}, {"State", "VT"}, {"Phone", "555-0177"}, {"Contact1", "Marguerite Delacroix-Whitfield"},
         {"Priority", "Priority 1: ship ahead of every other order of the season"}, {"PriceLevel", "1"},
         {"OrderDiscountRate", 0},
         {"Stores", json::array({{{"StoreId", "QL1-1"}, {"Name", store}, {"City", "Barre Town Industrial Park, North Loading Yard and Rail Siding Number Two"},
                                  {"State", "VT"}}})}});
  });
  t.launch();
  t.app.delegate->navigationController->pushViewController(makeScreen("CustomerView"), false);
  t.settle();
  auto* customers = t.top<CustomerViewController>();
  ASSERT_NE(customers, nullptr);
  t.h->typeText("quarry lane");
  t.h->pressReturn();
  t.waitForRequests();

  const auto hold = ui::LongPressGestureRecognizer::kMinimumPressDuration + std::chrono::milliseconds(100);
  // Each label of `labels` is cut, and a long press shows its text whole; a tap folds it away.
  auto readsWhole = [&](ui::ViewController* screen, std::initializer_list<ui::Label*> labels) {
    EXPECT_TRUE(ui::harness::cutTexts(*t.h).empty()) << ::testing::PrintToString(ui::harness::cutTexts(*t.h));
    for (ui::Label* label : labels) {
      SCOPED_TRACE(label->text());
      EXPECT_TRUE(label->isTextCut());
      ASSERT_TRUE(t.h->longPress(label, hold));
      t.settle();
      ui::TextView* box = label->wholeTextView();
      ASSERT_NE(box, nullptr) << "the long press showed nothing";
      EXPECT_TRUE(ui::harness::showsTextWhole(*t.h, *box, label->text())) << t.h->dump();
      EXPECT_EQ(t.h->window().topViewController(), screen) << "the long press chose the row";
      ASSERT_TRUE(t.h->tap(box));
      EXPECT_EQ(label->wholeTextView(), nullptr);
    }
  };
  auto* row = dynamic_cast<CustomCellForCustomer*>(customers->tableView()->cellForRowAtIndexPath({0, 0}));
  ASSERT_NE(row, nullptr) << t.h->dump();
  EXPECT_EQ(row->customerName().text(), name);
  readsWhole(customers, {&row->customerName(), &row->customerDetails(), &row->lbl_contact1(),
                         &row->customerPriority()});
  ASSERT_TRUE(t.h->tap(&row->customerName()));
  t.waitForRequests();
  t.settle();
  auto* stores = t.top<StoreViewController>();
  ASSERT_NE(stores, nullptr) << "the tap on the cut name did not choose the customer";

  auto* storeRow = dynamic_cast<CustomCellForStore*>(stores->tableView()->cellForRowAtIndexPath({0, 0}));
  ASSERT_NE(storeRow, nullptr) << t.h->dump();
  EXPECT_EQ(storeRow->storeName().text(), store);
  readsWhole(stores, {&storeRow->storeName(), &storeRow->storeAddr1()});
  ASSERT_TRUE(t.h->tap(&storeRow->storeName())) << t.h->dump();
  t.waitForRequests();
  t.settle();
  EXPECT_EQ(t.app.delegate->globalSO().storeID, "QL1-1") << "the tap on the cut name did not choose the store";
}

}  // namespace
}  // namespace orvo
