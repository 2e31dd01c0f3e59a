/*
 * Shows the matches held in the shared order as a table, one row for each, and turns the user's
 * choice into order state. The list is read from the global order at each use and no copy is kept
 * here, so it must be filled before the screen is pushed. A tapped row sets the discount rate and
 * the customer, then opens the order list. The other two ways out go through backFunc, which
 * clears the rate and pops; the create button first raises createNewCustomerFlag, which the form
 * reads when it appears again.
 */
#include "app/customers/ExistedCustomerViewController.h"

#include "app/core/AnswerForms.h"
#include "app/core/CoreScreens.h"
#include "app/core/ServerValues.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "app/customers/NewCustomerSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

namespace {

constexpr const char* kCellIdentifier = "ExistedCustomerCell";

// A value of a match (a row of the matches' answer), read through its declaration.
const nlohmann::json& matchValue(const nlohmann::json& match, const char* key) {
  return answer_forms::declaredValue("GetExistCustomerInfo", "Response~/[]", match, key);
}

// A value of a match as text; a value the match lacks shows as nothing.
std::string matchText(const nlohmann::json& match, const char* key) {
  const auto& v = matchValue(match, key);
  return shownText(v);
}

}  // namespace

// Every text of the row is the server's, of any length: a tap takes the match, and a long press
// reads a cut text whole.
CustomCellForExistedCustomer::CustomCellForExistedCustomer()
    : ui::TableViewCell(ui::CellStyle::Default, kCellIdentifier) {
  // Makes one label, adds it to the content view and hands it back to be kept. Bold 16-point text
  // serves the upper line and plain 13-point text the lower one.
  auto label = [this](ui::Rect frame, bool bold) {
    auto l = ui::makeView<ui::RowTextLabel>(frame);
    l->setFont(bold ? ui::Font::boldSystemFont(16) : ui::Font::systemFont(13));
    l->setAdjustsFontSizeToFitWidth(true);
    contentView().addSubview(l);
    return l;
  };
  code_ = label({10, 4, 100, 22}, true);
  name_ = label({115, 4, 170, 22}, true);
  // The lower line ends at 28 + 18 = 46, inside the row height of 52 that loadView sets, so a
  // taller label needs a change there too.
  address_ = label({10, 28, 180, 18}, false);
  phone_ = label({195, 28, 90, 18}, false);
  setAccessoryType(ui::AccessoryType::DisclosureIndicator);
}

void ExistedCustomerViewController::loadView() {
  auto root = ui::makeView<ui::View>({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
  root->setBackgroundColor(ui::Color::whiteColor());
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  // The table leaves 60 points at the bottom: the button starts 52 above the edge and is 44 high,
  // which gives a gap of 8 above and below it.
  table_->setFrame({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight - 60});
  table_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
  table_->setRowHeight(52);
  root->addSubview(table_);
  createButton_ = ui::Button::make(ui::localizedString("Create New Customer"),
                                   {20, ui::Window::kScreenHeight - 52, ui::Window::kScreenWidth - 40, 44});
  createButton_->setAutoresizingMask(ui::FlexibleTopMargin);
  root->addSubview(createButton_);
  setView(root);
}

void ExistedCustomerViewController::viewDidLoad() {
  setTitle(ui::localizedString("Existed Customer"));
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  // Lowered on load, so that Back returns to a form that does not insert. A flag left raised would
  // be taken there as a press of the create button.
  orvoDelegate_->settings().createNewCustomerFlag = false;
  logoutBarButtonItem_ = logoutBarButton(*this);
  navigationItem().setRightBarButtonItem(logoutBarButtonItem_);
  navigationItem().setLeftBarButtonItem(backBarButton([this] { backFunc(); }));
  createButton_->addTarget(this, [this](ui::Control&) { btn_CreateNewCustomerFunc(); }, ui::TouchUpInside);
  table_->registerCellFactory(kCellIdentifier, [] { return std::make_shared<CustomCellForExistedCustomer>(); });
  table_->setDataSource(self<ui::TableViewDataSource>());
  table_->setDelegate(self<ui::TableViewDelegate>());
}

void ExistedCustomerViewController::viewWillAppear(bool) {
  if (orvoDelegate_->settings().duplicateSoFlag)
    if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, ui::Color::purple());
  if (foundation::UserDefaults::standard().boolForKey(defaults::timeOutFunc)) orvoDelegate_->timeOutInit();
  table_->reloadData();
}

int ExistedCustomerViewController::numberOfRowsInSection(ui::TableView&, int) {
  return int(orvoDelegate_->globalSO().existedCustomerArray.size());
}

std::shared_ptr<ui::TableViewCell> ExistedCustomerViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                     ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<CustomCellForExistedCustomer>(
      table.dequeueReusableCellWithIdentifier(kCellIdentifier));
  if (!cell) cell = std::make_shared<CustomCellForExistedCustomer>();
  const auto& matches = orvoDelegate_->globalSO().existedCustomerArray;
  // A row outside the list gets a cell without texts, so the array is not read past its end.
  if (ip.row < 0 || ip.row >= int(matches.size())) return cell;
  const auto& m = matches[size_t(ip.row)];
  cell->lbl_customerCode().setText(matchText(m, "Code"));
  cell->lbl_name().setText(matchText(m, "Name"));
  cell->lbl_address1().setText(matchText(m, "Address1"));
  cell->lbl_phone1().setText(matchText(m, "Phone1"));
  return cell;
}

void ExistedCustomerViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  GlobalSO& so = orvoDelegate_->globalSO();
  if (ip.row < 0 || ip.row >= int(so.existedCustomerArray.size())) return;
  // A copy, so the values read below do not depend on the shared list while the shared order is
  // being changed.
  const nlohmann::json match = so.existedCustomerArray[size_t(ip.row)];
  // A match without a price level takes the default level "1".
  so.orderDiscountRate = server_values::discountRateOf(matchValue(match, "OrderDiscountRate"));
  takeNewCustomer(*orvoDelegate_, matchText(match, "Code"), matchText(match, "PriceLevel"));
  if (auto* nav = navigationController()) nav->pushViewController(makeScreen("OrderListView"), true);
}

void ExistedCustomerViewController::btn_CreateNewCustomerFunc() {
  // The flag has to be up before the pop, because the form looks at it in viewDidAppear and then
  // inserts without searching again.
  orvoDelegate_->settings().createNewCustomerFlag = true;
  orvoDelegate_->globalSO().orderDiscountRate = 0;
  backFunc();
}

void ExistedCustomerViewController::backFunc() {
  // An earlier pick may have left its rate in the order. After a pick, a return from the order
  // list and then Back, that match's rate would otherwise go along to the customer typed next.
  orvoDelegate_->globalSO().orderDiscountRate = 0;
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace orvo
