#include "app/orders/OrderCart.h"
#include "app/orders/OrderSaveItems.h"
#include "app/orders/SoOrderTypeViewController.h"

#include "app/core/AlertClass.h"
#include "app/core/AppException.h"
#include "app/core/AnswerForms.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/ScreenSupport.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

namespace orvo {

using nlohmann::json;
using foundation::UserDefaults;

namespace {

constexpr const char* kRequestSettingsMessage = "Please go back to Orvo setting and click 'Request' of Orvo Settings.";

// A stored server list, decoded. Throws when the key is missing or the text holds no
// list; a text that is not JSON gives an empty list (the reading alert has been shown).
json storedList(const char* key) {
  auto text = UserDefaults::standard().stringForKey(key);
  if (!text) throw AppException("NSInvalidArgumentException", std::string("no stored list \"") + key + "\"");
  auto list = JsonClass::getJSONobj(text);
  if (!list) return json::array();
  if (!list->is_array()) throw AppException("NSInvalidArgumentException", std::string("\"") + key + "\" is not a list");
  return *list;
}

// What a wheel of a stored list offers: the rows it can put in its field whole. A row without
// a value for its field (`storedRowValue`) is not offered.
json offeredRows(const json& list, const char* key) {
  json rows = json::array();
  for (const auto& row : list)
    if (storedRowValue(row, key)) rows.push_back(row);
  return rows;
}

// The field values of the rows a wheel of a stored list offers, in order.
json offeredValues(const json& list, const char* key) {
  json values = json::array();
  for (const auto& row : list)
    if (auto value = storedRowValue(row, key)) values.push_back(*value);
  return values;
}

// A value of an order type row, read through the order types' declaration.
const json& typeValue(const json& row, const char* key) {
  return answer_forms::declaredValue("GetSoOrderType", "[]", row, key);
}

std::string typeText(const json& row, const char* key) {
  typeValue(row, key);
  return cart::field(row, key);
}

}  // namespace

void SoOrderTypeViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  table_->setFrame({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
  setView(table_);
}

void SoOrderTypeViewController::viewDidLoad() {
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  listContent_ = json::array();
  setTitle("SO Type");
  table_->setDataSource(self<ui::TableViewDataSource>());
  table_->setDelegate(self<ui::TableViewDelegate>());
  navigationItem().setLeftBarButtonItem(
      ui::BarButtonItem::withTitle("Back", ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { backFunc(); }));
  logoutBarButtonItem_ = barImageButton("unlock.png", "Logout", [this] { logoutButtonClicked(); });
  navigationItem().setRightBarButtonItem(logoutBarButtonItem_);
  setOrvoMethods();
  getSoOrderType();
}

bool SoOrderTypeViewController::setOrvoMethods() {
  auto& d = UserDefaults::standard();
  Settings& settings = orvoDelegate_->settings();
  GlobalSO& so = orvoDelegate_->globalSO();
  settings.print2CopiesFlag = d.boolForKey(defaults::Print2Copies);
  settings.realtimeSoFlag = d.boolForKey(defaults::RealtimeSoStatus);
  settings.multiColorSoFlag = d.boolForKey(defaults::MultiColorSoStatus);
  settings.dupItemHandlingFlag = d.boolForKey(defaults::DupItemStatus);
  settings.previousOrderFlag = d.boolForKey(defaults::previousOrderFunc);
  settings.overBookingFlag = d.boolForKey(defaults::overBooking);
  settings.printUsingServerFlag = d.boolForKey(defaults::PrintUsingServer);
  if (auto printer = d.stringForKey(defaults::printerName); printer && !printer->empty())
    so.printerNum = cart::intOf(*printer);
  settings.multiSoFlag = d.boolForKey(defaults::MultiSo);
  // No price level set (none stored, or an empty one, as a network's profile saved before the
  // settings were keeps it) is the customer's own: an order is never priced at, nor sent with,
  // an empty level.
  auto level = d.stringForKey(defaults::priceLevel);
  so.fixedPriceLevel = !level || level->empty() || *level == "AUTO" ? std::string("AUTO") : *level;

  // The remaining steps run in order until one cannot be read: that one leaves its target
  // as it was, the steps after it are skipped, and what the earlier ones set stays.
  bool ok = true;
  auto step = [&](const std::function<void()>& f) {
    if (!ok) return;
    try {
      f();
    } catch (const std::exception&) {
      ok = false;
    }
  };
  // The wheels' lists hold only the rows each wheel can put in its field whole.
  step([&] { so.termsArray = offeredRows(storedList(defaults::terms), "Code"); });
  step([&] { so.shipViaArray = offeredRows(storedList(defaults::shipvia), "Code"); });
  step([&] { so.paymentCodeArray = offeredRows(storedList(defaults::paymentcode), "Code"); });
  if (settings.isNewCustomerSalesRepOption)
    step([&] { so.salesRepArray = offeredValues(storedList(defaults::salesrep), "Code"); });
  if (settings.isCustomerPriorityOption)
    step([&] {
      json entries = json::array();
      for (const auto& row : storedList(defaults::customerpriority))
        if (auto entry = customerPriorityEntry(row)) entries.push_back(*entry);
      so.customerPriorityArray = std::move(entries);
    });
  step([&] { so.stateArray = offeredValues(storedList(defaults::state), "Description"); });
  step([&] { so.countryArray = offeredValues(storedList(defaults::country), "Description"); });
  step([&] {
    if (!d.boolForKey(defaults::warehouseState)) {
      so.warehouseCode.clear();
      return;
    }
    auto code = d.stringForKey(defaults::warehouseCode);
    if (!code) throw AppException("NSInvalidArgumentException", "no stored warehouse");
    so.warehouseCode = *code;
  });
  step([&] {
    auto code = d.stringForKey(defaults::divisionCode);
    if (!code) throw AppException("NSInvalidArgumentException", "no stored division");
    so.divisionCode = *code;
  });
  if (!ok) presentAlertWhenOnScreen(*this, 0, "Error", kRequestSettingsMessage, nullptr);
  return ok;
}

void SoOrderTypeViewController::viewWillAppear(bool) {
  if (UserDefaults::standard().boolForKey(defaults::timeOutFunc)) orvoDelegate_->timeOutInit();
  multiDivisionFlag_ = UserDefaults::standard().stringForKey(defaults::divisionStatus) == std::optional<std::string>("Y");
}

void SoOrderTypeViewController::viewDidAppear(bool) {
  if (!multiDivisionFlag_) return;
  const std::string company = UserDefaults::standard().stringForKey(defaults::companyName).value_or("");
  presentAlertWhenOnScreen(*this, 0, kAppAlertTitle,
                           "This iPod is setup for \u201c" + company +
                               "\u201d division.\nPlease use \u201cSetting\u201d if you need to change your division.",
                           nullptr);
}

void SoOrderTypeViewController::getSoOrderType() {
  ScreenRequest r;
  r.operation = "GetSoOrderType";
  r.requestMethod = "-[SoOrderTypeViewController getSoOrderType]";
  r.answerMethod = "-[SoOrderTypeViewController soOrderTypeResponseData:]";
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { soOrderTypeResponseData(a); });
}

void SoOrderTypeViewController::soOrderTypeResponseData(const RequestAnswer& a) {
  const ListAnswer list = a.list();
  if (list.refused()) {
    // The server's own words; the list stays empty.
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                             list.refusalText("The server could not give the order types."));
    return;
  }
  const auto* rows = list.rows();
  if (!rows) return;  // not JSON: reported by the reading, the list stays empty
  listContent_ = *rows;
  orvoDelegate_->globalSO().orderTypeArray = *rows;
  table_->reloadData();
}

std::shared_ptr<ui::TableViewCell> SoOrderTypeViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                     ui::IndexPath ip) {
  auto cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) {
    cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Subtitle, "Cell");
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
  }
  const json& row = listContent_.at(size_t(ip.row));
  cell->textLabel().setText(typeText(row, "Code"));
  cell->detailTextLabel().setText(typeText(row, "Descript"));
  return cell;
}

void SoOrderTypeViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  if (ip.row < 0 || ip.row >= int(listContent_.size())) return;
  orvoDelegate_->globalSO().orderTypeCode = foundation::textValue(typeValue(listContent_[size_t(ip.row)], "Code"));
  if (auto* nav = navigationController()) nav->pushViewController(makeScreen("SoSelectorViewController"), true);
}

void SoOrderTypeViewController::backFunc() { dismissViewControllerAnimated(true); }

void SoOrderTypeViewController::logoutButtonClicked() {
  AlertClass::AlertView(*this, 0, 2, kAppAlertTitle, "Do you wish to logout?", [this] { yesAlertLogout(); },
                        Answer::changesNothing());
}

void SoOrderTypeViewController::yesAlertLogout() {
  orvoDelegate_->initFlag();
  dismissViewControllerAnimated(true);
}

}  // namespace orvo
