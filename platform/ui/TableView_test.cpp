#include "platform/ui/TableView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/ui/Gesture.h"
#include "platform/ui/KeyboardAvoidance.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {

// Sections of row titles; counts every cell it is asked for and every cell it made.
class Rows : public TableViewDataSource, public TableViewDelegate {
 public:
  std::vector<std::vector<std::string>> sections;
  std::vector<std::string> headers;
  int asked = 0;
  int made = 0;
  std::vector<IndexPath> selected, committed;
  bool editable = false;

  int numberOfSectionsInTableView(TableView&) override { return static_cast<int>(sections.size()); }
  int numberOfRowsInSection(TableView&, int s) override { return static_cast<int>(sections[static_cast<size_t>(s)].size()); }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
    ++asked;
    auto cell = t.dequeueReusableCellWithIdentifier("Row");
    if (!cell) {
      ++made;
      cell = std::make_shared<TableViewCell>(CellStyle::Default, "Row");
    }
    cell->textLabel().setText(sections[static_cast<size_t>(ip.section)][static_cast<size_t>(ip.row)]);
    return cell;
  }
  std::optional<std::string> titleForHeaderInSection(TableView&, int s) override {
    if (static_cast<size_t>(s) < headers.size()) return headers[static_cast<size_t>(s)];
    return std::nullopt;
  }
  bool canEditRowAtIndexPath(TableView&, IndexPath) override { return editable; }
  void commitEditingStyle(TableView&, EditingStyle, IndexPath ip) override { committed.push_back(ip); }
  void didSelectRowAtIndexPath(TableView&, IndexPath ip) override { selected.push_back(ip); }
};

std::vector<std::string> numbered(int n, const std::string& prefix = "row ") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

class TableViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_shared<Window>();
    auto vc = std::make_shared<ViewController>();
    window->setRootViewController(vc);
    window->makeKeyAndVisible();
    table = makeView<TableView>({0, 0, 320, 440}, TableViewStyle::Plain);
    table->setDataSource(rows);
    table->setDelegate(rows);
    vc->view().addSubview(table);
  }
  std::vector<std::string> shownTexts() {
    std::vector<std::string> out;
    for (auto& ip : table->indexPathsForVisibleRows()) out.push_back(table->cellForRowAtIndexPath(ip)->textLabel().text());
    return out;
  }
  std::shared_ptr<Window> window;
  std::shared_ptr<TableView> table;
  std::shared_ptr<Rows> rows = std::make_shared<Rows>();
};

TEST_F(TableViewTest, LoadsOnlyVisibleRowsAndReusesCellsByIdentifier) {
  rows->sections = {numbered(100)};
  table->reloadData();
  // 440 points of 44-point rows.
  EXPECT_EQ(rows->asked, 10);
  EXPECT_EQ(rows->made, 10);
  table->setContentOffset({0, 44 * 50});
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 50})->textLabel().text(), "row 50");
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
  // Rows that came into view were served from the cells that left it.
  EXPECT_EQ(rows->made, 10);
  EXPECT_EQ(rows->asked, 20);
  // A reload hands every visible cell back to the pool first.
  table->reloadData();
  EXPECT_EQ(rows->made, 10);
  EXPECT_LE(table->reusePoolSize("Row"), 10u);
}

TEST_F(TableViewTest, RegisteredFactoryMakesCellsAndUnregisteredIdentifierThrows) {
  int built = 0;
  table->registerCellFactory("Custom", [&] {
    ++built;
    return std::make_shared<TableViewCell>(CellStyle::Subtitle);
  });
  auto cell = table->dequeueReusableCellWithIdentifier("Custom", IndexPath{0, 0});
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->reuseIdentifier(), "Custom");
  EXPECT_EQ(built, 1);
  EXPECT_EQ(table->dequeueReusableCellWithIdentifier("Unknown"), nullptr);
  EXPECT_THROW(table->dequeueReusableCellWithIdentifier("Unknown", IndexPath{0, 0}), std::logic_error);
}

TEST_F(TableViewTest, InconsistentBatchUpdatesAreRejectedAndReloadRecovers) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> after;  // the data source after the change
    std::function<void(TableView&)> update;
  };
  const std::vector<Case> cases = {
      {"delete without removing the row", {numbered(3)},
       [](TableView& t) { t.deleteRowsAtIndexPaths({{0, 1}}, RowAnimation::Fade); }},
      {"row removed without a delete", {numbered(2)},
       [](TableView& t) {
         t.beginUpdates();
         t.endUpdates();
       }},
      {"delete of a row that never was", {numbered(2)},
       [](TableView& t) { t.deleteRowsAtIndexPaths({{0, 7}}, RowAnimation::Fade); }},
      {"last row of a section deleted but the section kept by the update", {},
       [](TableView& t) { t.deleteRowsAtIndexPaths({{0, 0}, {0, 1}, {0, 2}}, RowAnimation::Fade); }},
      {"insert beyond the new rows", {numbered(4)},
       [](TableView& t) { t.insertRowsAtIndexPaths({{0, 9}}, RowAnimation::Fade); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rows->sections = {numbered(3)};
    table->reloadData();
    rows->sections = c.after;
    EXPECT_THROW(c.update(*table), TableUpdateError);
    // The table still shows what it showed.
    EXPECT_EQ(table->numberOfSections(), 1);
    EXPECT_EQ(table->numberOfRowsInSection(0), 3);
    EXPECT_EQ(shownTexts(), numbered(3));
    table->reloadData();
    EXPECT_EQ(table->numberOfSections(), static_cast<int>(c.after.size()));
  }
}

TEST_F(TableViewTest, ConsistentUpdatesKeepSurvivingCellsAndAskOnlyForNewRows) {
  rows->sections = {{"a", "b", "c"}, {"x"}};
  table->reloadData();
  TableViewCell* c = table->cellForRowAtIndexPath({0, 2});
  rows->asked = 0;
  rows->sections = {{"a", "new", "c"}, {"x", "y"}};
  table->beginUpdates();
  table->deleteRowsAtIndexPaths({{0, 1}}, RowAnimation::Fade);
  table->insertRowsAtIndexPaths({{0, 1}, {1, 1}}, RowAnimation::Fade);
  table->endUpdates();
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 2}), c);
  EXPECT_EQ(rows->asked, 2);
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"a", "new", "c", "x", "y"}));

  // Deleting a whole section with its rows.
  rows->sections = {{"x", "y"}};
  table->deleteSections({0}, RowAnimation::Fade);
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"x", "y"}));
}

// Rows taken out above while the table shows its end: it still shows its end, as a reload
// would, not the empty space past the rows left.
TEST_F(TableViewTest, RowsDeletedAboveTheEndLeaveTheEndOnScreen) {
  rows->sections = {numbered(100)};
  table->reloadData();
  table->scrollToRowAtIndexPath({0, 99}, ScrollPosition::Bottom, false);
  ASSERT_FALSE(shownTexts().empty());
  ASSERT_EQ(shownTexts().back(), "row 99");
  std::vector<IndexPath> gone;
  for (int r = 0; r < 90; ++r) gone.push_back({0, r});
  rows->sections[0].erase(rows->sections[0].begin(), rows->sections[0].begin() + 90);
  table->deleteRowsAtIndexPaths(gone, RowAnimation::Automatic);
  std::vector<std::string> last;
  for (int r = 90; r < 100; ++r) last.push_back("row " + std::to_string(r));
  EXPECT_EQ(shownTexts(), last);
}

// One text field that the data source hands to whichever row is active, as an
// accessory view; every other row gets none.
class SharedFieldRows : public Rows {
 public:
  std::shared_ptr<View> field = makeView<View>({0, 0, 120, 24});
  int active = 0;
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
    auto cell = Rows::cellForRowAtIndexPath(t, ip);
    cell->setAccessoryView(ip.row == active ? field : nullptr);
    return cell;
  }
};

// Rows whose heights come from their titles' lengths (none from a zero-length title, and a
// negative one asked for "neg"), counting every height asked.
class SizedRows : public Rows {
 public:
  int heightsAsked = 0;
  std::optional<double> heightForRowAtIndexPath(TableView&, IndexPath ip) override {
    ++heightsAsked;
    const std::string& title = sections[static_cast<size_t>(ip.section)][static_cast<size_t>(ip.row)];
    if (title == "neg") return -30.0;
    if (title == "default") return std::nullopt;
    return 10.0 + static_cast<double>(title.size());
  }
};

// Every row's and section's place after each update is what a table loaded afresh with the
// same rows gives, through inserts, deletes and reloads at the start, middle and end, and
// sections coming and going, with rows of many heights.
TEST(TableViewGeometry, UpdatesPlaceRowsAsAFreshLoadWould) {
  struct Step {
    const char* name;
    std::function<void(SizedRows&, TableView&)> change;
  };
  const auto insertRow = [](int s, int r, std::string title) {
    return [=](SizedRows& d, TableView& t) {
      auto& sec = d.sections[static_cast<size_t>(s)];
      sec.insert(sec.begin() + r, title);
      t.insertRowsAtIndexPaths({{s, r}}, RowAnimation::Automatic);
    };
  };
  const auto deleteRow = [](int s, int r) {
    return [=](SizedRows& d, TableView& t) {
      auto& sec = d.sections[static_cast<size_t>(s)];
      sec.erase(sec.begin() + r);
      t.deleteRowsAtIndexPaths({{s, r}}, RowAnimation::Automatic);
    };
  };
  const Step steps[] = {
      {"insert at the start", insertRow(0, 0, "a new first row")},
      {"insert in the middle", insertRow(1, 3, "middle")},
      {"append", insertRow(2, 40, "the last row of all")},
      {"a negative height", insertRow(0, 2, "neg")},
      {"the table's own height", insertRow(1, 0, "default")},
      {"delete the first", deleteRow(0, 0)},
      {"delete the last", deleteRow(2, 40)},
      {"reload with a new height",
       [](SizedRows& d, TableView& t) {
         d.sections[1][5] = "a much longer title than before";
         t.reloadRowsAtIndexPaths({{1, 5}}, RowAnimation::None);
       }},
      {"several at once",
       [](SizedRows& d, TableView& t) {
         t.beginUpdates();
         d.sections[0].erase(d.sections[0].begin() + 1);
         t.deleteRowsAtIndexPaths({{0, 1}}, RowAnimation::Automatic);
         d.sections[1][2] = "xx";
         t.reloadRowsAtIndexPaths({{1, 2}}, RowAnimation::None);
         d.sections[1].insert(d.sections[1].begin() + 1, "yyyyyyyyyyyyyyy");
         d.sections[1].insert(d.sections[1].begin() + 4, "z");
         t.insertRowsAtIndexPaths({{1, 1}, {1, 4}}, RowAnimation::Automatic);
         t.endUpdates();
       }},
      {"a section inserted",
       [](SizedRows& d, TableView& t) {
         d.sections.insert(d.sections.begin() + 1, numbered(7, "new section "));
         d.headers.insert(d.headers.begin() + 1, "New");
         t.insertSections({1}, RowAnimation::Automatic);
       }},
      {"a section deleted",
       [](SizedRows& d, TableView& t) {
         d.sections.erase(d.sections.begin());
         d.headers.erase(d.headers.begin());
         t.deleteSections({0}, RowAnimation::Automatic);
       }},
      {"a section reloaded",
       [](SizedRows& d, TableView& t) {
         d.sections[1] = numbered(3, "reloaded row with a long title ");
         t.reloadSections({1}, RowAnimation::None);
       }},
  };
  const auto makeTable = [](const std::shared_ptr<SizedRows>& d) {
    auto t = makeView<TableView>({0, 0, 320, 440}, TableViewStyle::Grouped);
    t->setDataSource(d);
    t->setDelegate(d);
    t->reloadData();
    return t;
  };
  auto rows = std::make_shared<SizedRows>();
  rows->sections = {numbered(12), numbered(30, "r"), numbered(40, "row number ")};
  rows->headers = {"First", "", "Third"};
  auto table = makeTable(rows);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(*rows, *table);
    auto fresh = std::make_shared<SizedRows>(*rows);
    auto expected = makeTable(fresh);
    ASSERT_EQ(table->numberOfSections(), expected->numberOfSections());
    for (int s = 0; s < expected->numberOfSections(); ++s) {
      EXPECT_EQ(table->rectForSection(s), expected->rectForSection(s)) << "section " << s;
      ASSERT_EQ(table->numberOfRowsInSection(s), expected->numberOfRowsInSection(s));
      for (int r = 0; r < expected->numberOfRowsInSection(s); ++r)
        ASSERT_EQ(table->rectForRowAtIndexPath({s, r}), expected->rectForRowAtIndexPath({s, r})) << s << "," << r;
    }
    EXPECT_EQ(table->contentSize().height, expected->contentSize().height);
    // A point inside a row finds it; the rows shown are those of the fresh table.
    EXPECT_EQ(table->indexPathsForVisibleRows(), expected->indexPathsForVisibleRows());
  }
}

// The titles of the section headers a table shows, top to bottom.
std::vector<std::string> shownHeaders(const TableView& table) {
  std::vector<std::pair<double, std::string>> shown;
  for (const auto& view : table.subviews())
    if (const auto* label = dynamic_cast<const Label*>(view.get())) shown.emplace_back(label->frame().y(), label->text());
  std::sort(shown.begin(), shown.end());
  std::vector<std::string> out;
  for (auto& [y, text] : shown) out.push_back(text);
  return out;
}

// Each reload places every section and row, shows their headers, and gives the section index,
// as a table loaded afresh gives them, the sections of the load before built over: more sections, fewer, other
// titles, rows and heights, none at all, and many again.
TEST(TableViewGeometry, ReloadsPlaceRowsAsAFreshLoadWould) {
  class IndexedRows : public SizedRows {
   public:
    std::vector<std::string> index;
    std::vector<std::string> sectionIndexTitlesForTableView(TableView&) override { return index; }
  };
  const auto load = [](const std::shared_ptr<IndexedRows>& d) {
    auto t = makeView<TableView>({0, 0, 320, 440}, TableViewStyle::Plain);
    t->setDataSource(d);
    t->setDelegate(d);
    t->reloadData();
    return t;
  };
  struct Step {
    const char* name;
    std::vector<std::vector<std::string>> sections;
    std::vector<std::string> headers, index;
  };
  std::vector<std::vector<std::string>> many;
  std::vector<std::string> manyHeaders;
  for (int s = 0; s < 300; ++s) {
    many.push_back(numbered(1 + s % 5, s % 7 == 0 ? "a longer row " : "r"));
    manyHeaders.push_back(s % 4 == 0 ? "" : "Style " + std::to_string(s));
  }
  const Step steps[] = {
      {"many sections", many, manyHeaders, manyHeaders},
      {"fewer, other titles and heights", {numbered(3, "x"), numbered(50, "longer rows "), {}}, {"X", "", "Z"}, {"X", "WWWWWWW"}},
      {"the same count, other rows", {numbered(2), numbered(1, "a much longer row than before"), numbered(9)}, {"", "B", "C"}, {}},
      {"none", {}, {}, {}},
      {"many again", many, manyHeaders, {"A", "B"}},
  };
  auto rows = std::make_shared<IndexedRows>();
  auto table = load(rows);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    rows->sections = step.sections;
    rows->headers = step.headers;
    rows->index = step.index;
    table->reloadData();
    auto fresh = std::make_shared<IndexedRows>(*rows);
    auto expected = load(fresh);
    ASSERT_EQ(table->numberOfSections(), expected->numberOfSections());
    for (int s = 0; s < expected->numberOfSections(); ++s) {
      EXPECT_EQ(table->rectForSection(s), expected->rectForSection(s)) << "section " << s;
      ASSERT_EQ(table->numberOfRowsInSection(s), expected->numberOfRowsInSection(s));
      for (int r = 0; r < expected->numberOfRowsInSection(s); ++r)
        ASSERT_EQ(table->rectForRowAtIndexPath({s, r}), expected->rectForRowAtIndexPath({s, r})) << s << "," << r;
    }
    EXPECT_EQ(table->contentSize().height, expected->contentSize().height);
    EXPECT_EQ(table->sectionIndexTitles(), step.index);
    EXPECT_EQ(table->indexWidth(), expected->indexWidth());
    EXPECT_EQ(table->indexPathsForVisibleRows(), expected->indexPathsForVisibleRows());
    EXPECT_EQ(shownHeaders(*table), shownHeaders(*expected));
  }
}

// A change of one row asks the delegate for that row's height only, however long the table;
// an update that changes nothing, a new row height or a new delegate asks for every height.
TEST(TableViewGeometry, HeightsAreAskedForChangedRowsOnly) {
  auto rows = std::make_shared<SizedRows>();
  rows->sections = {numbered(5000)};
  auto table = makeView<TableView>({0, 0, 320, 440}, TableViewStyle::Plain);
  table->setDataSource(rows);
  table->setDelegate(rows);
  table->reloadData();
  EXPECT_EQ(rows->heightsAsked, 5000);

  rows->heightsAsked = 0;
  rows->sections[0].push_back("one more");
  table->insertRowsAtIndexPaths({{0, 5000}}, RowAnimation::Automatic);
  table->layoutIfNeeded();
  table->setContentOffset({0, 100});
  EXPECT_EQ(rows->heightsAsked, 1);
  // The last row sits where the rows before it end.
  const Rect last = table->rectForRowAtIndexPath({0, 5000});
  EXPECT_EQ(last.maxY(), table->contentSize().height);
  EXPECT_EQ(table->indexPathForRowAtPoint({10, last.y() + 1}), (IndexPath{0, 5000}));

  rows->heightsAsked = 0;
  table->beginUpdates();
  table->endUpdates();
  EXPECT_EQ(rows->heightsAsked, 5001);

  // Rows without a height of the delegate's take the table's new row height at the next layout.
  auto plain = std::make_shared<Rows>();
  plain->sections = {numbered(20)};
  auto other = makeView<TableView>({0, 0, 320, 440}, TableViewStyle::Plain);
  other->setDataSource(plain);
  other->reloadData();
  other->setRowHeight(60);
  other->layoutIfNeeded();
  EXPECT_EQ(other->rectForRowAtIndexPath({0, 19}), (Rect{0, 19 * 60, 320, 60}));
  EXPECT_EQ(other->contentSize().height, 20 * 60);
}

// A delegate whose last owner lets it go during one of its own calls stays whole until the
// call returns.
TEST(TableViewGeometry, ADelegateLetGoDuringItsCallLivesUntilItReturns) {
  struct Leaving : Rows {
    std::shared_ptr<Leaving>* owner = nullptr;
    bool* diedInCall = nullptr;
    bool inCall = false;
    void willBeginSwipe(TableView&, TableViewCell&, IndexPath, int) override {
      inCall = true;
      owner->reset();
      inCall = false;
    }
    ~Leaving() override { *diedInCall = inCall; }
  };
  bool diedInCall = false;
  auto leaving = std::make_shared<Leaving>();
  leaving->owner = &leaving;
  leaving->diedInCall = &diedInCall;
  leaving->sections = {numbered(3)};
  auto table = makeView<TableView>({0, 0, 320, 440}, TableViewStyle::Plain);
  table->setDataSource(leaving);
  table->setDelegate(leaving);
  table->reloadData();
  table->userSwipeRow({0, 1}, SwipeLeft);
  EXPECT_EQ(leaving, nullptr);
  EXPECT_FALSE(diedInCall);
}

TEST_F(TableViewTest, AControlHandedToAnotherRowStaysWithItWhenItsOldCellIsReused) {
  auto shared = std::make_shared<SharedFieldRows>();
  shared->sections = {numbered(8)};
  table->setDataSource(shared);
  table->reloadData();
  ASSERT_EQ(shared->field->superview(), table->cellForRowAtIndexPath({0, 0}));
  // Every active row in turn: reloading hands the cells out in another order, so the cell
  // that held the field is reused for a row without one after the field moved on.
  for (int active : {3, 7, 0, 5}) {
    SCOPED_TRACE(active);
    shared->active = active;
    table->reloadData();
    TableViewCell* holder = table->cellForRowAtIndexPath({0, active});
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(shared->field->superview(), holder);
    window->layoutIfNeeded();
    EXPECT_GT(shared->field->frame().x(), 150);  // at the right edge of its row
    for (TableViewCell* c : table->visibleCells())
      EXPECT_EQ(shared->field->isDescendantOf(c), c == holder);
  }
  // Scrolling the row away and back brings the field back with the row.
  table->setContentOffset({0, 0}, false);
  shared->sections = {numbered(40)};
  shared->active = 1;
  table->reloadData();
  table->setContentOffset({0, 800}, false);
  table->setContentOffset({0, 0}, false);
  EXPECT_EQ(shared->field->superview(), table->cellForRowAtIndexPath({0, 1}));
}

TEST_F(TableViewTest, TapSelectsARowThroughTheDelegate) {
  rows->sections = {numbered(5)};
  table->reloadData();
  window->tap({100, 44 * 2 + 10});
  EXPECT_EQ(rows->selected, (std::vector<IndexPath>{{0, 2}}));
  EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));
  table->setAllowsSelection(false);
  window->tap({100, 44 * 3 + 10});
  EXPECT_EQ(rows->selected.size(), 1u);
}

TEST_F(TableViewTest, SwipeLeftOffersDeleteOnlyForEditableRows) {
  rows->sections = {numbered(5)};
  table->reloadData();
  window->drag({250, 44 + 20}, {100, 44 + 22});
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->swipeState(), 0);
  rows->editable = true;
  window->drag({250, 44 + 20}, {100, 44 + 22});
  auto* cell = table->cellForRowAtIndexPath({0, 1});
  ASSERT_EQ(cell->swipeState(), -1);
  window->layoutIfNeeded();
  // The delete button sits at the right end of the row.
  window->tap({310, 44 + 20});
  EXPECT_EQ(rows->committed, (std::vector<IndexPath>{{0, 1}}));
}

TEST_F(TableViewTest, SwipeButtonsCallBackAndCloseWhenAsked) {
  rows->sections = {numbered(3)};
  table->reloadData();
  auto* cell = table->cellForRowAtIndexPath({0, 0});
  int calls = 0;
  cell->leftButtons = {SwipeButton::make("Dup", nullptr, Color::blue(), 10, [&](TableViewCell&) {
    ++calls;
    return true;
  })};
  window->drag({40, 20}, {200, 22});
  ASSERT_EQ(cell->swipeState(), 1);
  window->layoutIfNeeded();
  window->tap({10, 20});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cell->swipeState(), 0);
}

// Rows with a text field each, as the order screens have them.
class FieldRows : public Rows {
 public:
  static constexpr int kFieldTag = 7;
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
    auto cell = Rows::cellForRowAtIndexPath(t, ip);
    if (!cell->contentView().viewWithTag(kFieldTag)) {
      auto field = makeView<TextField>({100, 5, 200, 34});
      field->setTag(kFieldTag);
      cell->contentView().addSubview(field);
    }
    return cell;
  }
  static TextField* field(TableViewCell* cell) {
    return cell ? dynamic_cast<TextField*>(cell->contentView().viewWithTag(kFieldTag)) : nullptr;
  }
};

// The field being edited leaves the screen with its row (a reload, or a scroll that takes
// the row out of view): it gives up focus, the keyboard goes, and keyboard avoidance gives
// the inset back and moves the offset, which lays the table out again while the first
// layout is still under way. The outer layout must go on with cells that are alive and a
// table that ends up showing the rows of its final offset.
TEST_F(TableViewTest, AFieldBeingEditedLeavesWithItsRowWhileTheTableReloadsOrScrolls) {
  auto fields = std::make_shared<FieldRows>();
  fields->sections = {numbered(30)};
  table->setDataSource(fields);
  table->setDelegate(fields);
  table->reloadData();
  KeyboardAvoidance avoidance(table);
  const auto expectConsistent = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Responder::firstResponder(), nullptr);
    EXPECT_FALSE(window->isKeyboardVisible());
    EXPECT_EQ(avoidance.keyboardInset(), 0);
    EXPECT_EQ(table->contentOffset().y, table->maximumOffset().y);
    // Every visible cell is in the table, shows its own row, and is one of the table's cells.
    size_t cellsInTable = 0;
    for (auto& v : table->subviews()) cellsInTable += dynamic_cast<TableViewCell*>(v.get()) != nullptr;
    EXPECT_EQ(cellsInTable, table->visibleCells().size());
    const double top = table->contentOffset().y, bottom = top + table->frame().height();
    for (auto& ip : table->indexPathsForVisibleRows()) {
      TableViewCell* cell = table->cellForRowAtIndexPath(ip);
      EXPECT_EQ(cell->superview(), table.get());
      EXPECT_EQ(cell->textLabel().text(), "row " + std::to_string(ip.row));
      const Rect r = table->rectForRowAtIndexPath(ip);
      EXPECT_TRUE(r.maxY() > top && r.y() < bottom) << ip.text();
    }
    EXPECT_EQ(table->indexPathsForVisibleRows().front().row, static_cast<int>(top / table->rowHeight()));
  };

  // Scrolling: the top row's field is edited, and the table is scrolled to its end.
  ASSERT_TRUE(FieldRows::field(table->cellForRowAtIndexPath({0, 0}))->becomeFirstResponder());
  ASSERT_TRUE(window->isKeyboardVisible());
  ASSERT_GT(avoidance.keyboardInset(), 0);
  table->setContentOffset(table->maximumOffset());
  expectConsistent("scrolling the edited row away");

  // Reloading: the last row's field is edited (avoidance scrolls it above the keyboard),
  // then the data is reloaded.
  ASSERT_TRUE(FieldRows::field(table->cellForRowAtIndexPath({0, 29}))->becomeFirstResponder());
  ASSERT_GT(avoidance.keyboardInset(), 0);
  ASSERT_GT(table->contentOffset().y, table->contentSize().height - table->frame().height());
  table->reloadData();
  expectConsistent("reloading while the last row is edited");
}

TEST_F(TableViewTest, DragScrollsAndHeadersAndIndexAreShown) {
  rows->sections = {numbered(20, "a"), numbered(20, "b")};
  rows->headers = {"A", "B"};
  table->reloadData();
  EXPECT_EQ(table->contentSize().height, 2 * 22 + 40 * 44);
  window->drag({100, 400}, {100, 100});
  EXPECT_EQ(table->contentOffset().y, 300);
  EXPECT_TRUE(rows->selected.empty());
}

TEST_F(TableViewTest, PullingDownPastTheTopRefreshesOnce) {
  rows->sections = {numbered(30)};
  table->reloadData();
  auto refresh = std::make_shared<RefreshControl>();
  int pulls = 0;
  refresh->addTarget(this, [&](Control&) { ++pulls; }, ValueChanged);
  table->setRefreshControl(refresh);
  window->drag({100, 100}, {100, 140});  // not far enough
  EXPECT_EQ(pulls, 0);
  window->drag({100, 100}, {100, 200});
  EXPECT_EQ(pulls, 1);
  EXPECT_TRUE(refresh->isRefreshing());
  EXPECT_EQ(table->contentOffset().y, 0);
  window->drag({100, 100}, {100, 200});  // already refreshing
  EXPECT_EQ(pulls, 1);
  refresh->endRefreshing();
  // Scrolled down first, a pull only brings the content back to the top.
  table->setContentOffset({0, 200});
  window->drag({100, 100}, {100, 260});
  EXPECT_EQ(pulls, 1);
}

}  // namespace
}  // namespace ui
