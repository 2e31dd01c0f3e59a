/*
 * Loads the chosen customer's stores into one list and shows either that list or a filtered copy,
 * as the searching flag says. The row count, the cells and the selection all read through that
 * same choice, so the flag and the copy must be settled before the table is reloaded. Typing
 * rebuilds the copy from the full list, and Done goes back to the full list. Rows that the
 * answer's declaration refuses stay in the list as blank cells that cannot be chosen. A chosen row
 * writes its store ID into the shared order state before the next screen is pushed.
 */
#include "app/customers/StoreViewController.h"


#include "app/core/AnswerForms.h"
#include "app/core/AlertClass.h"
#include "app/core/AppException.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/ScreenSupport.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "platform/foundation/CaseFold.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

using nlohmann::json;

namespace {

// A value of a store row, read through the store list's declaration.
std::string storeText(const json& row, const char* key) {
  const json& v = answer_forms::declaredValue("GetStoreForCustomer", "[]", row, key);
  return shownText(v);
}


// The search, the cells and the taps share this one test, so a refused row is not matched, filled
// or chosen.
bool isStoreRow(const json& row) { return !answer_forms::refused("GetStoreForCustomer", row); }

}  // namespace

// Every text of the row is the server's, of any length: a tap chooses the store, and a long
// press reads a cut text whole.
CustomCellForStore::CustomCellForStore() : ui::TableViewCell(ui::CellStyle::Default, "StoreCell") {
  auto label = [this](ui::Rect frame, double size, bool bold = false) {
    auto l = ui::makeView<ui::RowTextLabel>(frame);
    l->setFont(bold ? ui::Font::boldSystemFont(size) : ui::Font::systemFont(size));
    l->setAdjustsFontSizeToFitWidth(true);
    contentView().addSubview(l);
    return l;
  };
  // The lowest line ends at y = 58 (42 + 16), within the row height of 64 set in loadView; taller
  // lines need a taller row there too.
  name_ = label({10, 4, 270, 22}, 17, true);
  phone_ = label({10, 26, 270, 16}, 13);
  addr_ = label({10, 42, 270, 16}, 13);
  setAccessoryType(ui::AccessoryType::DisclosureIndicator);
}

void StoreViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  table_->setFrame({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
  table_->setRowHeight(64);
  // The name must stay the same here, in the cell's constructor and in cellForRowAtIndexPath, or
  // the table cannot match its reusable cells.
  table_->registerCellFactory("StoreCell", [] { return std::make_shared<CustomCellForStore>(); });
  // The table itself is the screen's view, so showOverlay adds the overlay as a subview of the
  // table.
  setView(table_);
}

void StoreViewController::viewDidLoad() {
  setTitle(ui::localizedString("Stores"));
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  docListArray_ = json::array();
  copyDocListArray_ = json::array();
  searching_ = false;
  searchBar_ = ui::makeView<ui::SearchBar>({0, 0, ui::Window::kScreenWidth, 44});
  searchBar_->setPlaceholder("Store name");
  searchBar_->searchField().setAutocorrection(false);
  searchBar_->setDelegate(self<ui::SearchBarDelegate>());
  table_->setTableHeaderView(searchBar_);
  // Kept in a field because a search swaps the right button for Done, and doneSearching_Clicked
  // puts this one back.
  logoutBarButtonItem_ = barImageButton("unlock.png", "Logout", [this] { logoutButtonClicked(); });
  navigationItem().setRightBarButtonItem(logoutBarButtonItem_);
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      ui::localizedString("Back"), ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { backFunc(); }));
  table_->setDataSource(self<ui::TableViewDataSource>());
  table_->setDelegate(self<ui::TableViewDelegate>());
  // Sent last, once the table, its data source and the delegate pointer are in place, because the
  // answer reloads the table.
  getStoreForCustomer();
}

void StoreViewController::viewWillAppear(bool) {
  // With duplicateSoFlag set, the order number is taken from pDupNum at each appearance, so coming
  // back from a later screen sets it again.
  if (orvoDelegate_->settings().duplicateSoFlag) {
    GlobalSO& so = orvoDelegate_->globalSO();
    so.orderNumber = so.pDupNum;
    if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, ui::Color::purple());
  }
  if (foundation::UserDefaults::standard().boolForKey(defaults::timeOutFunc)) orvoDelegate_->timeOutInit();
}

void StoreViewController::getStoreForCustomer() {
  ScreenRequest r;
  r.operation = "GetStoreForCustomer";
  r.params = {{"customerCode", orvoDelegate_->globalSO().customerID}};
  r.requestMethod = "-[StoreViewController viewDidLoad]";
  r.answerMethod = "-[StoreViewController storeListResponseData:]";
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { storeListResponseData(a); });
}

void StoreViewController::storeListResponseData(const RequestAnswer& a) {
  // The server's refusal of the whole list is said in its own words, as a store-less answer is.
  const ListAnswer list = a.list();
  if (list.refused()) {
    // The alert can outlive the screen, so its callback holds a weak reference and goes back only
    // if the screen still exists.
    std::weak_ptr<StoreViewController> weak = self<StoreViewController>();
    presentAlertWhenOnScreen(*this, 0, kAppAlertTitle, list.refusalText("You don't have active store list."), [weak] {
      if (auto s = weak.lock()) s->backFunc();
    });
    return;
  }
  const auto* rows = list.rows();
  if (!rows) return;
  bool noStore = false;
  for (const auto& row : *rows) {
    // One refused row is enough to raise the alert below, but each row is still kept, so positions
    // in the list follow the order of the answer.
    noStore = noStore || !isStoreRow(row);
    docListArray_.push_back(row);
  }
  table_->reloadData();
  // Announced once, when the answer arrives; its OK goes back to the customer list.
  if (noStore) {
    std::weak_ptr<StoreViewController> weak = self<StoreViewController>();
    presentAlertWhenOnScreen(*this, 0, kAppAlertTitle, "You don't have active store list.", [weak] {
      if (auto s = weak.lock()) s->backFunc();
    });
  }
}

std::optional<std::string> StoreViewController::titleForHeaderInSection(ui::TableView&, int) {
  return std::string(searching_ ? "Search Results" : "Stores List");
}

std::shared_ptr<ui::TableViewCell> StoreViewController::cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<CustomCellForStore>(table.dequeueReusableCellWithIdentifier("StoreCell"));
  if (!cell) cell = std::make_shared<CustomCellForStore>();
  const json& list = shownList();
  if (ip.row < 0 || ip.row >= int(list.size())) return cell;
  const json& row = list[size_t(ip.row)];
  // A reused cell still holds the texts of its last row, so all three lines are cleared for a
  // refused row.
  if (!isStoreRow(row)) {
    cell->storeName().setText("");
    cell->storePhone1().setText("");
    cell->storeAddr1().setText("");
    return cell;
  }
  cell->storeName().setText(storeText(row, "StoreName"));
  // The line named storePhone1 shows the store's ID.
  cell->storePhone1().setText(storeText(row, "StoreId"));
  cell->storeAddr1().setText(storeText(row, "Addr1"));
  return cell;
}

// Returning no index path stops the selection before it starts, so a tap on a refused row does not
// highlight it.
std::optional<ui::IndexPath> StoreViewController::willSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  const json& list = shownList();
  if (ip.row < 0 || ip.row >= int(list.size()) || !isStoreRow(list[size_t(ip.row)])) return std::nullopt;
  return ip;
}

// The index refers to the list on show: during a search with two matches, row 1 is the second
// match and not the second store of the full list. The checks are repeated so that a direct call
// cannot read past the end.
void StoreViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  const json& list = shownList();
  if (ip.row < 0 || ip.row >= int(list.size()) || !isStoreRow(list[size_t(ip.row)])) return;
  orvoDelegate_->globalSO().storeID = storeText(list[size_t(ip.row)], "StoreId");
  const char* next = orvoDelegate_->settings().soEditSelectFlag ? "LoadOrderListViewController" : "OrderListView";
  if (auto* nav = navigationController()) nav->pushViewController(makeScreen(next), true);
}

void StoreViewController::showOverlay() {
  // Made on first need and reused until doneSearching_Clicked drops it, so clearing the text and
  // typing again works with the same overlay.
  if (!ovController_) ovController_ = std::make_shared<OverlayViewController>();
  ui::View& v = ovController_->view();
  // Starts at the search bar's height (44), which leaves the bar uncovered and usable while the
  // rows below are dimmed.
  v.setFrame({0, searchBar_->frame().size.height, view().frame().size.width, view().frame().size.height});
  v.setBackgroundColor(ui::Color::black());
  v.setAlpha(0.7);
  ovController_->setViewController(self<ui::ViewController>());
  table_->addSubview(ovController_->viewPtr());
}

void StoreViewController::searchBarTextDidBeginEditing(ui::SearchBar&) {
  // When a search is already on, new focus must not cover its results with the overlay again.
  if (searching_) return;
  showOverlay();
  searching_ = true;
  table_->setScrollEnabled(false);
  navigationItem().setRightBarButtonItem(ui::BarButtonItem::withSystemItem(
      ui::BarButtonSystemItem::Done, [this](ui::BarButtonItem&) { doneSearching_Clicked(this); }));
}

void StoreViewController::textDidChange(ui::SearchBar&, const std::string& searchText) {
  // Emptied on each change because searchTableView only appends; otherwise the matches for "a"
  // would remain among those for "ab".
  copyDocListArray_ = json::array();
  if (!searchText.empty()) {
    if (ovController_ && ovController_->isViewLoaded()) ovController_->view().removeFromSuperview();
    searching_ = true;
    table_->setScrollEnabled(true);
    searchText_ = searchText;
    searchTableView();
  } else {
    // A cleared text brings the full list back under the overlay, with scrolling off, until the
    // user types again or presses Done.
    showOverlay();
    searching_ = false;
    table_->setScrollEnabled(false);
  }
  table_->reloadData();
}

// Both sides are case-folded and a match may start anywhere, so "main" finds "Main Street" as well
// as "North Main". Rows keep the order of the full list.
void StoreViewController::searchTableView() {
  const std::string key = foundation::caseFolded(searchText_);
  for (const auto& row : docListArray_)
    if (isStoreRow(row) && foundation::caseFolded(storeText(row, "StoreName")).find(key) != std::string::npos)
      copyDocListArray_.push_back(row);
}

void StoreViewController::doneSearching_Clicked(const void*) {
  searchBar_->setText("");
  searchBar_->resignFirstResponder();
  // Must be cleared before the reload below, which then counts and draws the full list.
  searching_ = false;
  navigationItem().setRightBarButtonItem(logoutBarButtonItem_);
  table_->setScrollEnabled(true);
  if (ovController_ && ovController_->isViewLoaded()) ovController_->view().removeFromSuperview();
  ovController_.reset();
  table_->reloadData();
}

void StoreViewController::logoutButtonClicked() {
  AlertClass::AlertView(*this, 0, 2, kAppAlertTitle, "Do you wish to logout?", [this] { yesAlertLogout(); },
                        Answer::changesNothing());
}

// Inside a navigation controller the dismissal is asked of that controller, which takes its whole
// stack of screens away; a screen without one dismisses itself.
void StoreViewController::yesAlertLogout() {
  orvoDelegate_->initFlag();
  if (auto* nav = navigationController())
    nav->dismissViewControllerAnimated(true);
  else
    dismissViewControllerAnimated(true);
}

// Shared by the Back button and the OK of both store alerts. Without a navigation controller it
// does nothing.
void StoreViewController::backFunc() {
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace orvo
