/*
 * Lists the earlier orders of the current customer and store and lets the user open or print one.
 * viewDidLoad asks for the list and its answer fills listContent_, which cells, selection and
 * swipe all index by table row. Opening writes the number into the shared globalSO before the
 * order's screen is pushed. A delete swipe prints instead: the server prints directly, or makes a
 * PDF whose file name is looked up under tempPrintSO_ and given to soapPrint_. Both actions get
 * the number through rowOrderNumber and stop when it cannot be read.
 */
#include "app/orders/LoadOrderListViewController.h"

#include "app/core/AlertClass.h"
#include "app/core/AnswerForms.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/ScreenSupport.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "app/orders/KeptLines.h"
#include "app/orders/OrderCart.h"
#include "app/core/ServerValues.h"
#include "app/orders/SoapPrint.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

using nlohmann::json;

// The table is the screen's whole view, so it is made here, before viewDidLoad sets its data
// source and delegate.
void LoadOrderListViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  table_->setFrame({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
  setView(table_);
}

void LoadOrderListViewController::viewDidLoad() {
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  soapPrint_ = std::make_shared<SoapPrint>(*this);
  listContent_ = json::array();
  tempPrintSO_.clear();
  setTitle("Previous Order#");
  table_->setDataSource(self<ui::TableViewDataSource>());
  table_->setDelegate(self<ui::TableViewDelegate>());
  navigationItem().setRightBarButtonItem(barImageButton("unlock.png", "Logout", [this] { logoutButtonClicked(); }));
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      "Back", ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { backFunc(); }));
  const GlobalSO& so = orvoDelegate_->globalSO();
  ScreenRequest r;
  r.operation = "GetBeforeOrderNumberList";
  r.params = {{"customerID", so.customerID}, {"storeID", so.storeID}};
  r.requestMethod = "-[LoadOrderListViewController viewDidLoad]";
  r.answerMethod = "-[LoadOrderListViewController beforeOrderListResponseData:]";
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { beforeOrderListResponseData(a); });
}

// Runs at each appearance, so coming back from an opened order calls timeOutInit again while the
// setting is on.
void LoadOrderListViewController::viewWillAppear(bool) {
  if (foundation::UserDefaults::standard().boolForKey(defaults::timeOutFunc)) orvoDelegate_->timeOutInit();
}

// The server marks a customer and store without orders by a row whose number is null: that
// row is no order to open or print, so it is told once here and never listed. Its refusal of
// the list is told in its own words, never shown as a customer without orders; either way OK
// goes back to the customers.
void LoadOrderListViewController::beforeOrderListResponseData(const RequestAnswer& a) {
  const ListAnswer list = a.list();
  if (list.refused()) {
    AlertClass::AlertView(*this, 0, 1, kAppAlertTitle,
                          list.refusalText("The server could not give this customer's orders."),
                          [this] { yesAlertNoList(); }, nullptr);
    return;
  }
  const auto* answer = list.rows();
  if (!answer) return;  // no JSON: its reading alert has been shown
  bool noOrders = false;
  for (const auto& row : *answer) {
    if (!row.is_object()) continue;
    if (a.value(row, "OrderNumber", "[]").is_null()) {
      noOrders = true;
      continue;
    }
    listContent_.push_back(row);
  }
  table_->reloadData();
  // Both tests are needed: a null-number row beside real orders is dropped without a word, and an
  // answer with no rows leaves noOrders false, so the table is just empty.
  if (noOrders && listContent_.empty())
    AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, "You don't have any order list.", [this] { yesAlertNoList(); },
                          nullptr);
}

// Gives number, order date and update date, in the order of the cell's label tags. The order date
// is cut at its first blank, so "DAY TIME" shows as "DAY". The update date is compared before that
// cut and left empty when equal, so a later time on the same day still shows.
std::vector<std::string> LoadOrderListViewController::rowTexts(const json& row) {
  // What the row lacks is shown empty.
  // A value of a row of the saved orders, read through their declaration.
  auto field = [&row](const char* key) {
    answer_forms::declaredValue("GetBeforeOrderNumberList", "[]", row, key);
    return cart::field(row, key);
  };
  const std::string number = field("OrderNumber");
  const std::string ordered = field("OrderDate");
  const std::string updated = field("UpdateDate");
  const size_t blank = ordered.find(' ');
  return {number, blank == std::string::npos ? ordered : ordered.substr(0, blank),
          ordered == updated ? std::string() : updated};
}

std::shared_ptr<ui::TableViewCell> LoadOrderListViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                      ui::IndexPath ip) {
  auto cell = table.dequeueReusableCellWithIdentifier("CustomCell");
  // Labels are added only to a newly made cell; a reused one already has them, and adding them
  // again would stack labels on top of each other.
  if (!cell) {
    cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "CustomCell");
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    auto add = [&](ui::Rect frame, double size, int tag) {
      auto label = ui::makeView<ui::RowTextLabel>(frame);
      label->setFont(ui::Font::systemFont(size));
      label->setTag(tag);
      cell->contentView().addSubview(label);
    };
    add({10, 4, 200, 30}, 22, 1);
    add({10, 34, 140, 22}, 14, 2);
    add({150, 34, 140, 22}, 14, 3);
  }
  const auto texts = rowTexts(listContent_.at(size_t(ip.row)));
  // Tag 1 shows texts[0] and tag 3 texts[2]. Empty texts are set too, otherwise a reused cell
  // would keep the words of its former row.
  for (int tag = 1; tag <= 3; ++tag)
    if (auto* label = dynamic_cast<ui::Label*>(cell->contentView().viewWithTag(tag))) label->setText(texts[size_t(tag - 1)]);
  return cell;
}

// Reads the number for both opening and printing. An empty result means the user has already been
// told, so callers just return. The row must be within listContent_, as at() throws beyond its
// end.
std::optional<std::string> LoadOrderListViewController::rowOrderNumber(int row) {
  const nlohmann::json& n =
      answer_forms::declaredValue("GetBeforeOrderNumberList", "[]", listContent_.at(size_t(row)), "OrderNumber");
  auto number = server_values::orderNumberText(n);
  if (!number)
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                             "This order's number could not be read (" + server_values::shown(n) + ").");
  return number;
}

void LoadOrderListViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  // An order is opened, and later saved, under its number: one of no known form opens nothing.
  auto number = rowOrderNumber(ip.row);
  if (!number) return;
  // The order is known here: lines kept for the user go, or stay with it, as their alert says.
  if (const KeptLines::Opening opening = KeptLines::orderOpened(*orvoDelegate_, *number); !opening.ok()) {
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                             "Order " + *number + " is not opened: the lines kept for it cannot be read now. " +
                                 opening.problem() + " Please try again later.");
    return;
  }
  auto list = makeScreen("OrderListView");
  // Set only after the kept-lines check has passed, so a refused opening returns before this
  // write, and before the push, so the new screen finds its order when it loads.
  orvoDelegate_->globalSO().orderNumber = *number;
  if (auto* nav = navigationController()) nav->pushViewController(list, true);
}

// The table's delete action is used to print: no row is removed and no order deleted. The number
// is kept in tempPrintSO_ because the answer to CreateSOpdf is handled without one.
void LoadOrderListViewController::commitEditingStyle(ui::TableView&, ui::EditingStyle style, ui::IndexPath ip) {
  if (style != ui::EditingStyle::Delete) return;
  auto number = rowOrderNumber(ip.row);
  if (!number) return;
  tempPrintSO_ = *number;
  if (orvoDelegate_->settings().printUsingServerFlag)
    printSOdirectly(tempPrintSO_);
  else
    CreateSOpdf(tempPrintSO_);
}

void LoadOrderListViewController::printSOdirectly(const std::string& number) {
  ScreenRequest r;
  r.operation = "PrintSOdirectly";
  r.params = {{"orderNumber", number},
              SoapParam::integer("copyMode", orvoDelegate_->settings().print2CopiesFlag ? 1 : 0),
              SoapParam::integer("printerNo", orvoDelegate_->globalSO().printerNum)};
  r.requestMethod = "-[LoadOrderListViewController printSOdirectly:]";
  r.answerMethod = "-[LoadOrderListViewController printSOdirectlyResponseData:]";
  // The number is copied into the handler, so the alert names the order this request was for even
  // if another row has been swiped since.
  sendScreenRequest(*this, std::move(r),
                    [this, number](const RequestAnswer& a) { printSOdirectlyResponseData(a, number); });
}

void LoadOrderListViewController::printSOdirectlyResponseData(const RequestAnswer& a, const std::string& number) {
  const auto& answer = a.requireObject();
  if (!answer) return;
  if (!a.refused(*answer)) {
    // The number the server printed, or the one it was asked to print when it names none.
    std::string so = serverText(a, *answer, "SO");
    if (so.empty()) so = number;
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "SO# " + so, "SO#" + so + " has been printed successfully.");
  } else {
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", serverText(a, *answer, "Error"));
  }
}

// tempPrintSO_ must hold the same number before this is called, as the answer handler looks the
// file up by it.
void LoadOrderListViewController::CreateSOpdf(const std::string& number) {
  orvoDelegate_->stopBarcode();
  ScreenRequest r;
  r.operation = "CreateSOpdf";
  r.params = {{"orderNumber", number}};
  r.requestMethod = "-[LoadOrderListViewController CreateSOpdf:]";
  r.answerMethod = "-[LoadOrderListViewController CreateSOpdfResponseData:]";
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { CreateSOpdfResponseData(a); });
}

void LoadOrderListViewController::CreateSOpdfResponseData(const RequestAnswer& a) {
  const auto* answer = acceptedAnswer(*this, a);
  if (!answer) return;
  // The file of the swiped order, looked up by its number.
  std::string fileName;
  // PrintFileName is JSON text holding an object from order number to file name: for order "1001",
  // {"1001":"abc"} gives "abc". When the text is no object, or the number is absent or null,
  // fileName stays empty and is passed on to airPrintFunc like that.
  if (auto names = JsonClass::getJSONobj(foundation::textValue(a.value(*answer, "PrintFileName"))); names && names->is_object())
    if (auto it = names->find(tempPrintSO_); it != names->end() && !it->is_null()) fileName = foundation::textValue(*it);
  soapPrint_->airPrintFunc(fileName);
}

void LoadOrderListViewController::logoutButtonClicked() {
  AlertClass::AlertView(*this, 0, 2, kAppAlertTitle, "Do you wish to logout?", [this] { yesAlertLogout(); },
                        Answer::changesNothing());
}

// The flags are reset first and in any case; the dismissal needs a navigation with a presenter and
// closes that whole navigation.
void LoadOrderListViewController::yesAlertLogout() {
  orvoDelegate_->initFlag();
  if (auto* nav = navigationController())
    if (auto* presenter = nav->presentingViewController()) presenter->dismissViewControllerAnimated(true);
}

void LoadOrderListViewController::backFunc() {
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// Back to the customer list below, however deep the stack is.
void LoadOrderListViewController::yesAlertNoList() {
  auto* nav = navigationController();
  if (!nav) return;
  // Searched from the top down, so the nearest CustomerView is chosen. With none in the stack, the
  // pop after the loop goes back a single screen.
  const auto& stack = nav->viewControllers();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if ((*it)->nibName() == "CustomerView") {
      nav->popToViewController(it->get(), true);
      // Returning at once keeps the loop from going on after the stack has been popped, and skips
      // the single pop below.
      return;
    }
  nav->popViewControllerAnimated(true);
}

}  // namespace orvo
