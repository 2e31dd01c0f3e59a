/*
 * Searches the server for styles by typed text and lists the answer in sections, one per style. A
 * search goes out through `getStylesInfo`; its answer is turned into rows, titles and row
 * positions by `listingOf`, and `getStylesInfoResponseData` installs the three together before the
 * table reloads. They must stay in step: a section number indexes both `indexTitle_` and
 * `sectionRows_`, and the latter holds positions in `listContent_`. Choosing a row either leaves
 * its code in the shared `globalSO` and closes the screen, or opens the size grid.
 */
#include "app/orders/StyleInfoTableViewController.h"

#include <unordered_map>
#include <unordered_set>

#include "app/core/AnswerForms.h"
#include "app/core/AlertClass.h"
#include "app/core/AppException.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/SearchOverlay.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/PriceClass.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/CaseFold.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

using nlohmann::json;

namespace {

// The least number of characters the search key searches with.
constexpr size_t kMinimumSearchLength = 3;

// A value of a row of the styles' answer, read through its declaration.
std::string rowText(const RequestAnswer& a, const json& row, const char* key) {
  const json& v = a.value(row, key, "[]");
  return shownText(v);
}



// A style with its case folded: styles alike in this form are one style without regard to
// case.
std::string foldCase(const std::string& text) { return foundation::caseFolded(text); }

}  // namespace

// ----- Cell

CustomCellForStyleInfo::CustomCellForStyleInfo()
    : ui::TableViewCell(ui::CellStyle::Default, kReuseIdentifier) {
  // Frames are relative to the content view, which each label joins here. The three lines start at
  // 4, 24 and 44 and are 18 high, so the last ends at 62, inside the row height of 66 set in
  // `loadView`.
  auto label = [this](ui::Rect frame, double size, bool bold = false) {
    auto l = ui::makeView<ui::RowTextLabel>(frame);
    l->setFont(bold ? ui::Font::boldSystemFont(size) : ui::Font::systemFont(size));
    contentView().addSubview(l);
    return l;
  };
  barcode_ = label({10, 4, 150, 18}, 13, true);
  price_ = label({160, 4, 130, 18}, 13);
  style_ = label({10, 24, 100, 18}, 13);
  style_->setAdjustsFontSizeToFitWidth(true);
  color_ = label({110, 24, 70, 18}, 13, true);
  color_->setTextColor(ui::Color::whiteColor());
  color_->setTextAlignment(ui::TextAlignment::Center);
  color_->setAdjustsFontSizeToFitWidth(true);
  sizecode_ = label({185, 24, 50, 18}, 13);
  bundle_ = label({10, 44, 120, 18}, 12);
  eta_ = label({130, 44, 90, 18}, 12);
  ats_ = label({225, 44, 45, 18}, 12, true);
  ats_->setAdjustsFontSizeToFitWidth(true);
  atsStatus_ = label({272, 46, 12, 12}, 12);
  setAccessoryType(ui::AccessoryType::DisclosureIndicator);
}

// The price, the stock and its mark keep to the right edge of the content view, which the
// chevron and the section index (as wide as its longest style) narrow.
void CustomCellForStyleInfo::layoutSubviews() {
  // The base layout runs first because the content view's width is read straight after it.
  ui::TableViewCell::layoutSubviews();
  const double right = contentView().frame().width() - 2;
  // Moves only the left and right edges and keeps the line a label sits on. The clamp gives a
  // label no width, not a negative one, when its right edge falls left of `x`.
  auto at = [](ui::Label& l, double x, double maxX) {
    const ui::Rect f = l.frame();
    l.setFrame({x, f.y(), std::max(0.0, maxX - x), f.height()});
  };
  // With a content width of 250, `right` is 248: the mark spans 236 to 248 and the stock 208 to
  // 234. The stock must be placed before the arrival label, which ends 2 points short of it, here
  // at 206 and not at its usual 220.
  at(*atsStatus_, right - 12, right);
  at(*ats_, right - 14 - 26, right - 14);  // a stock count; shrinks past three digits
  at(*eta_, 130, std::min(220.0, ats_->frame().x() - 2));
  at(*price_, 160, right);
}

// ----- Screen

void StyleInfoTableViewController::loadView() {
  table_ = std::make_shared<SearchTableView>(ui::TableViewStyle::Plain);
  table_->setFrame({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
  table_->setRowHeight(66);
  // Lets the table make a cell itself when `cellForRowAtIndexPath` asks for this identifier.
  table_->registerCellFactory(CustomCellForStyleInfo::kReuseIdentifier,
                              [] { return std::make_shared<CustomCellForStyleInfo>(); });
  setView(table_);
}

void StyleInfoTableViewController::viewDidLoad() {
  // Later methods use this pointer without a check, so they rely on the view having loaded.
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  setTitle(ui::localizedString("Add a Style Manually"));
  listContent_.clear();
  indexTitle_.clear();
  navigationItem().setRightBarButtonItem(
      ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Search, [this](ui::BarButtonItem&) { searchBar(); }));
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      ui::localizedString("Back"), ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { backFunc(); }));
  searchBar_ = ui::makeView<ui::SearchBar>({0, 0, ui::Window::kScreenWidth, 44});
  searchBar_->setPlaceholder("Style");
  // The scope is sent as the search's kind: 0 prepacks, 1 sizes (UPC).
  searchBar_->setScopeButtonTitles({"Prepack", "UPC"});
  searchBar_->setShowsScopeBar(true);
  searchBar_->searchField().setAutocorrection(false);
  searchBar_->setDelegate(self<ui::SearchBarDelegate>());
  table_->setTableHeaderView(searchBar_);
  searchBar_->setContentInset({5, 0, 5, 70});
  // Index 1 is the "UPC" title set above, and the same number is sent as the search's kind, so the
  // order of the titles matters.
  if (orvoDelegate_->settings().isUpcSizeMode) searchBar_->setSelectedScopeButtonIndex(1);
  table_->setDataSource(self<ui::TableViewDataSource>());
  table_->setDelegate(self<ui::TableViewDelegate>());
}

// The overlay is made at each appearance and dropped in `viewDidDisappear`, so coming back from
// the pushed size grid sets up a new one.
void StyleInfoTableViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (foundation::UserDefaults::standard().boolForKey(defaults::timeOutFunc)) orvoDelegate_->timeOutInit();
  setOV();
}

void StyleInfoTableViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  // Makes the same call as the search button in the navigation bar, also on return from the grid.
  searchBar();
}

void StyleInfoTableViewController::viewDidDisappear(bool animated) {
  ui::ViewController::viewDidDisappear(animated);
  dropSearchOverlay(ovController_);
}

void StyleInfoTableViewController::searchBar() { focusSearch(*table_, *searchBar_); }

void StyleInfoTableViewController::setOV() { makeSearchOverlay(ovController_, *this, *searchBar_); }

void StyleInfoTableViewController::searchBarTextDidBeginEditing(ui::SearchBar&) {
  showSearchOverlay(ovController_, *this, *table_, *searchBar_);
}

// Called when the table scrolls and when an answer arrives, refused or not, so the overlay does
// not stay over a new list.
void StyleInfoTableViewController::delOv() { hideSearchOverlay(ovController_, *table_, *searchBar_); }

// Editing ends before the length is checked, so it is over in the alert case too. "ab" gives the
// alert, "abc" is searched.
void StyleInfoTableViewController::searchBarSearchButtonClicked(ui::SearchBar& bar) {
  bar.resignFirstResponder();
  // Characters as the text field counts them (UTF-16 units), not bytes: "é1" is two.
  if (ui::utf16Length(bar.text()) < kMinimumSearchLength) {
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle, kTooShortMessage);
    return;
  }
  getStylesInfo(bar.text(), bar.selectedScopeButtonIndex());
}

// Uses the index handed over by the bar's change event. The three-character minimum of the search
// key is not applied here.
void StyleInfoTableViewController::selectedScopeButton(int index) {
  const std::string t = searchBar_->text();
  if (!t.empty()) getStylesInfo(t, index);
}

void StyleInfoTableViewController::getStylesInfo(const std::string& searchText, int option) {
  const GlobalSO& so = orvoDelegate_->globalSO();
  const Settings& settings = orvoDelegate_->settings();
  ScreenRequest r;
  r.operation = "GetStylesInfo";
  r.requestMethod = "-[StyleInfoTableViewController getStylesInfo:Option:]";
  r.answerMethod = "-[StyleInfoTableViewController getStylesInfoResponseData:]";
  // "WH" is sent in either mode, as empty text when stock is not kept to a warehouse.
  r.params = {{"Style", searchText},
              SoapParam::integer("Bundle", option),
              {"PriceLevel", so.priceLevel},
              SoapParam::rate("OrderDiscountRate", so.orderDiscountRate),
              SoapParam::integer("IsOrderScanMode", isOrderScanMode_ ? 1 : 0),
              {"WH", settings.isStockWHMode ? so.warehouseCode : std::string()}};
  // `listingOf` is static and works from the answer alone, which is what allows it to run away
  // from the main thread. It must not start reading the screen's members.
  r.digest = listingOf;
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { getStylesInfoResponseData(a); });
}

// Returns null when the answer is not an array. The result is typed as `void` so the request code
// can carry it without knowing `Listing`; `getStylesInfoResponseData` casts it back.
std::shared_ptr<void> StyleInfoTableViewController::listingOf(const RequestAnswer& a) {
  const auto& rows = a.object;
  if (!rows || !rows->is_array()) return nullptr;
  auto listing = std::make_shared<Listing>();
  listing->rows.reserve(rows->size());
  for (const json& row : *rows) {
    Row& r = listing->rows.emplace_back();
    r.isData = row.is_object() && !a.refused(row);
    r.isObject = row.is_object();
    // An element that is not an object keeps an empty row, so positions still match the answer,
    // but it joins no section.
    if (!r.isObject) continue;
    r.code = rowText(a, row, "Code");
    r.style = rowText(a, row, "Style");
    r.color = rowText(a, row, "Color");
    r.price = rowText(a, row, "Price");
    r.orgPrice = rowText(a, row, "OrgPrice");
    r.sizeCode = rowText(a, row, "SizeCode");
    r.eta = rowText(a, row, "Eta");
    r.ats = rowText(a, row, "Ats");
    r.bundle = rowText(a, row, "Bundle");
    r.kind = rowText(a, row, "Kind");
    r.atsStatus = rowText(a, row, "AtsStatus");
  }
  // One section per distinct style of the data rows (compared exactly, in answer order);
  // a section holds every row whose style is its style without regard to case, data row or
  // not, so styles that differ only in case each show the rows of both.
  std::unordered_map<std::string, std::vector<std::size_t>> rowsOfFolded;
  std::unordered_set<std::string> seen;
  // Rows "Ab" and "AB" that are data and "ab" that is not give the titles "Ab" and "AB", and both
  // sections hold positions 0, 1 and 2.
  for (std::size_t i = 0; i < listing->rows.size(); ++i) {
    const Row& row = listing->rows[i];
    if (!row.isObject) continue;
    rowsOfFolded[foldCase(row.style)].push_back(i);
    // `isData` is tested before the insert, so a row that is not data does not mark its style as
    // seen and a later data row can still add the title.
    if (row.isData && seen.insert(row.style).second) listing->titles.push_back(row.style);
  }
  // Runs after all rows are grouped, so a section also gets rows that come after its title. The
  // positions are copied, not moved, because titles differing only in case share one group.
  for (const std::string& style : listing->titles) listing->sectionRows.push_back(rowsOfFolded[foldCase(style)]);
  return listing;
}

void StyleInfoTableViewController::getStylesInfoResponseData(const RequestAnswer& a) {
  // The list taken is the one made off the main thread for a large answer (`listingOf`); the
  // one it replaces is freed there too.
  auto gone = std::make_shared<Listing>(
      Listing{std::move(listContent_), std::move(indexTitle_), std::move(sectionRows_)});
  // The pointer is moved into the task so that this method keeps no hold on the old lists and they
  // are not freed here when it returns.
  foundation::BackgroundQueue::post([gone = std::move(gone)]() mutable { gone.reset(); });
  // All three are emptied before any branch, so the early return below leaves the table with no
  // sections and no rows.
  listContent_.clear();
  indexTitle_.clear();
  sectionRows_.clear();
  // Text that is not JSON (its alert shown by the reading) empties the list; an answer
  // that is not a list of rows shows the exception alert with an empty list.
  const ListAnswer list = a.object ? a.list() : ListAnswer();
  if (list.refused()) {
    // The server's own words, over the empty list.
    delOv();
    table_->reloadData();
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                             list.refusalText("The server could not give the styles."));
    return;
  }
  if (list.rows()) {
    // Without a ready digest the listing is made here. The cast is unchecked, so the digest has to
    // come from `listingOf`. The moves below empty it, so one answer's digest can fill the list
    // only once.
    auto listing = std::static_pointer_cast<Listing>(a.digest ? a.digest : listingOf(a));
    listContent_ = std::move(listing->rows);
    indexTitle_ = std::move(listing->titles);
    sectionRows_ = std::move(listing->sectionRows);
  }
  // Also reached when the answer held no rows, so the table then shows the emptied list.
  delOv();
  table_->reloadData();
}

// Gives copies as JSON and an empty list for a section out of range. Rows that are not data are
// included, with "Response" "False".
std::vector<json> StyleInfoTableViewController::rowsOfSection(int section) const {
  std::vector<json> out;
  if (section < 0 || section >= int(sectionRows_.size())) return out;
  for (std::size_t i : sectionRows_[size_t(section)]) out.push_back(listContent_[i].toJson());
  return out;
}

// Rebuilt from the stored texts: "Response" is derived from `isData`, not copied from the server's
// value.
json StyleInfoTableViewController::Row::toJson() const {
  return {{"Response", isData ? "True" : "False"}, {"Code", code}, {"Style", style}, {"Color", color},
          {"Price", price}, {"OrgPrice", orgPrice}, {"SizeCode", sizeCode}, {"Eta", eta},
          {"Ats", ats}, {"Bundle", bundle}, {"Kind", kind}, {"AtsStatus", atsStatus}};
}

// Goes from section to position to row: with `sectionRows_` {{0, 2}, {1}}, section 1 row 0 is
// `listContent_[1]`. The pointer is good only until the next answer replaces the list.
const StyleInfoTableViewController::Row* StyleInfoTableViewController::rowAt(ui::IndexPath ip) const {
  if (ip.section < 0 || ip.section >= int(sectionRows_.size())) return nullptr;
  const auto& rows = sectionRows_[size_t(ip.section)];
  if (ip.row < 0 || ip.row >= int(rows.size())) return nullptr;
  return &listContent_[rows[size_t(ip.row)]];
}

std::optional<std::string> StyleInfoTableViewController::titleForHeaderInSection(ui::TableView&, int section) {
  if (section < 0 || section >= int(indexTitle_.size())) return std::nullopt;
  return indexTitle_[size_t(section)];
}

std::shared_ptr<ui::TableViewCell> StyleInfoTableViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                      ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<CustomCellForStyleInfo>(
      table.dequeueReusableCellWithIdentifier(CustomCellForStyleInfo::kReuseIdentifier));
  // Covers a dequeue that returns nothing or a cell of another type.
  if (!cell) cell = std::make_shared<CustomCellForStyleInfo>();
  const Row* found = rowAt(ip);
  if (!found) return cell;
  const Row& row = *found;
  // A row that is not a data row keeps its place in the section but fills no cell.
  if (!row.isData) return cell;
  const bool upc = row.kind == "UPC";
  // Cells are reused, so a data row sets every label, including those whose text is empty.
  cell->lbl_barcode().setText(row.code);
  cell->lbl_style().setText(row.style);
  cell->lbl_color().setText(row.color);
  // An empty colour shows nothing, not a bare dark bar.
  cell->lbl_color().setBackgroundColor(row.color.empty() ? ui::Color::clear()
                                       : upc             ? ui::Color::gray()
                                                         : ui::Color::black());
  cell->lbl_price().setText(row.price);
  PriceClass::SetStyledDiscountPrice(cell->lbl_price(), row.price, row.orgPrice);
  cell->lbl_sizecode().setText(row.sizeCode);
  cell->lbl_eta().setText(row.eta);
  cell->lbl_ats().setText(row.ats);
  cell->lbl_bundle().setText(upc ? "-" : row.bundle);
  cell->lbl_atsStatus().setText("");
  // The mark is colour alone. Only the exact text "True" gives blue; an empty or different text
  // gives red.
  cell->lbl_atsStatus().setBackgroundColor(row.atsStatus == "True" ? ui::Color::blue() : ui::Color::red());
  return cell;
}

void StyleInfoTableViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  const Row* found = rowAt(ip);
  if (!found) return;
  // A copy, so the calls below do not depend on the list staying unchanged while they run.
  const Row row = *found;
  if (isOrderScanMode_ && row.kind == "UPC") {
    showUpcSizeView(row);
    return;
  }
  // Stored before closing, so the code is in place when the opening screen is back. The Back
  // button runs `backFunc` alone and leaves the earlier value.
  orvoDelegate_->globalSO().manualBarcode = row.code;
  backFunc();
}

// Without a line source from the opening screen, the grid gets an empty array.
void StyleInfoTableViewController::showUpcSizeView(const Row& row) {
  showUpcSizeView(row, gridLines_ ? gridLines_(row.style, row.color) : json::array());
}

void StyleInfoTableViewController::showUpcSizeView(const Row& row, const json& colorInfo) {
  auto grid = makeScreen("MultiColorTableView");
  // `makeScreen` picks the screen by name, so the cast finds out whether it takes these values.
  // They are handed over before the push, and so before the grid is shown.
  if (auto* receiver = dynamic_cast<MultiColorReceiver*>(grid.get())) {
    receiver->setKind(row.kind);
    receiver->setColor(row.color);
    receiver->setStyle(row.style);
    receiver->setOrderListArray(colorInfo);
    receiver->setIsFromStyleInfoView(true);
  }
  if (auto* nav = navigationController()) nav->pushViewController(grid, true);
}

// Inside a navigation controller, that controller is dismissed with everything on it; otherwise
// the screen dismisses itself.
void StyleInfoTableViewController::backFunc() {
  if (auto* nav = navigationController())
    nav->dismissViewControllerAnimated(true);
  else
    dismissViewControllerAnimated(true);
}

}  // namespace orvo
