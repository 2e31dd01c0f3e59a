/*
 * Lets the user pick a division or a warehouse from a list the server sends, and stores the choice
 * in the user defaults. A shared base screen sends the list request, fills the table and reports
 * refusals; the two subclasses supply the row check, the cells and what a tap stores. A warehouse
 * choice closes the screen straight away, while a division choice first asks for that division's
 * logo and closes after the answer. The base passes the answer to the subclass by operation name,
 * so name and class must match.
 */
#include "app/core/AnswerForms.h"
#include "app/core/DivisionViewController.h"

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/ScreenSupport.h"
#include "app/core/SoapEnvelope.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

namespace orvo {

using foundation::UserDefaults;
using nlohmann::json;

// ----- Cells

CustomCellForList::CustomCellForList(std::string reuseIdentifier)
    : ui::TableViewCell(ui::CellStyle::Default, std::move(reuseIdentifier)) {
  // Each label is 18 high and starts where the one above ends (4 + 18 = 22), so the four fill the
  // cell from 4 to 76.
  const double ys[4] = {4, 22, 40, 58};
  for (int i = 0; i < 4; ++i) {
    labels_[i] = ui::makeView<ui::RowTextLabel>(ui::Rect(15, ys[i], 270, 18));
    labels_[i]->setFont(i == 0 ? ui::Font::boldSystemFont(15) : ui::Font::systemFont(13));
    labels_[i]->setTextColor(i == 0 ? ui::Color::black() : ui::Color::darkGray());
    contentView().addSubview(labels_[i]);
  }
}

// Clearing matters because `cellForRowAtIndexPath` returns early for an error row; without it, a
// reused cell would show the previous row's texts there.
void CustomCellForList::prepareForReuse() {
  ui::TableViewCell::prepareForReuse();
  for (auto& l : labels_) l->setText("");
}

// ----- Shared list screen

void ListChoiceViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  table_->setFrame({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
  setView(table_);
}

// Uses `table_`, so `loadView` must have run; the subclasses call this from `viewDidLoad`.
void ListChoiceViewController::setUpList(const std::string& title, const std::string& operation) {
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  setTitle(title);
  listContent_ = json::array();
  table_->setDataSource(self<ui::TableViewDataSource>());
  table_->setDelegate(self<ui::TableViewDelegate>());
  navigationItem().setLeftBarButtonItem(barImageButton("back.png", "Back", [this] { backFunc(); }));
  ScreenRequest r;
  r.operation = operation;
  r.requestMethod = "-[" + nibName() + " viewDidLoad]";
  r.answerMethod = operation == "GetDivision" ? "-[DivisionViewController divisionListResponseData:]"
                                              : "-[WarehouseViewController warehouseListResponseData:]";
  sendScreenRequest(*this, std::move(r), [this, operation](const RequestAnswer& a) {
    // The casts are unchecked: "GetDivision" must come from a DivisionViewController, and any
    // other operation is taken to come from a WarehouseViewController. A third kind of list needs
    // its own branch here and in `answerMethod` above.
    if (operation == "GetDivision")
      static_cast<DivisionViewController*>(this)->divisionListResponseData(a);
    else
      static_cast<WarehouseViewController*>(this)->warehouseListResponseData(a);
  });
}

void ListChoiceViewController::appendList(const RequestAnswer& answer) {
  // An answer without a result text is an exception of the answer method, which the
  // request's "Error" alert reports. The server's refusal of the whole list is told in its
  // own words as a refusal row is, and the screen closes on OK.
  const ListAnswer list = answer.list();
  // Holds at most one text, so the user sees a single alert: the refusal of the whole list if
  // there is one, otherwise the message of the first error row.
  std::optional<std::string> announce;
  if (list.refused()) announce = list.refusalText(noListMessage());
  if (const auto* rows = list.rows()) {
    for (auto& row : *rows) {
      if (!isValidRow(row) && !announce) announce = errorMessage(row);
      // Error rows are kept too, so table rows and `listContent_` share the same index. With rows
      // good, bad, bad, the list has three entries and the alert tells the second one's message.
      listContent_.push_back(row);
    }
  }
  table_->reloadData();
  if (announce) {
    // A weak pointer, so that a waiting alert doesn't keep the screen alive; if the screen has
    // gone by the time of OK, nothing happens.
    std::weak_ptr<ListChoiceViewController> w = self<ListChoiceViewController>();
    AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, *announce, [w] {
      if (auto s = w.lock()) s->backFunc();
    }, nullptr);
  }
}

// Returning nothing refuses the selection. The range tests stand before the element access,
// because indexing a JSON array past its end would not fail cleanly.
std::optional<ui::IndexPath> ListChoiceViewController::willSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  // An error row holds nothing to store.
  if (ip.row < 0 || ip.row >= int(listContent_.size()) || !isValidRow(listContent_[ip.row])) return std::nullopt;
  return ip;
}

void ListChoiceViewController::backFunc() {
  // Outside a navigation controller this does nothing.
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

namespace {

// `member` of a row of `operation`'s list, read through its declaration.
const json& rowValue(const char* operation, const json& row, const char* member) {
  return answer_forms::declaredValue(operation, "[]", row, member);
}

// Text for the screen goes through `shownText`, while `storeText` below uses
// `foundation::textValue` for what is saved.
std::string rowText(const char* operation, const json& row, const char* member) {
  const json& v = rowValue(operation, row, member);
  return shownText(v);
}

// A row's text for `key` in `values`; an absent or null value removes the key.
void storeText(json& values, const char* key, const char* operation, const json& row, const char* member) {
  const json& v = rowValue(operation, row, member);
  // The null has to be put into `values` rather than left out: a missing entry would leave the
  // previous division's setting in place.
  values[key] = v.is_null() ? json() : json(foundation::textValue(v));
}

}  // namespace

// ----- Division

void DivisionViewController::viewDidLoad() { setUpList("Division Setting", "GetDivision"); }

bool DivisionViewController::isValidRow(const json& row) const {
  return !answer_forms::refused("GetDivision", row);
}

void DivisionViewController::divisionListResponseData(const RequestAnswer& answer) { appendList(answer); }

std::shared_ptr<ui::TableViewCell> DivisionViewController::cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<CustomCellForDivision>(table.dequeueReusableCellWithIdentifier("DivisionCell"));
  // Settings that are the same for every row are made once, on creation; a reused cell already has
  // them.
  if (!cell) {
    cell = std::make_shared<CustomCellForDivision>();
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    cell->divisionDescript().setAdjustsFontSizeToFitWidth(true);
    cell->divisionAddress().setAdjustsFontSizeToFitWidth(true);
  }
  const json& row = listContent_.at(ip.row);
  // An error row still takes its place in the table, as an empty cell.
  if (!isValidRow(row)) return cell;
  auto text = [&](const char* k) { return rowText("GetDivision", row, k); };
  cell->divisionCode().setText(text("Code"));
  cell->divisionDescript().setText(text("Descript"));
  cell->divisionCompany().setText(text("Company"));
  cell->divisionAddress().setText(text("Addr1"));
  return cell;
}

void DivisionViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  if (ip.row < 0 || ip.row >= int(listContent_.size())) return;
  const json& row = listContent_[ip.row];
  if (!isValidRow(row)) return;
  // Everything is collected here first, so that the settings of two divisions can't end up mixed.
  json values = json::object();
  storeText(values, defaults::divisionCode, "GetDivision", row, "Code");
  storeText(values, defaults::companyName, "GetDivision", row, "Company");
  storeText(values, defaults::divisionStatus, "GetDivision", row, "MultiDivision");
  storeText(values, defaults::printSoWithSignStatus, "GetDivision", row, "PrintSoWithSignature");
  // Unlike the texts around it, this is stored as a boolean and is not removed when absent:
  // exactly "Y" gives true; "N", "y" or a missing value gives false.
  values[defaults::overBooking] = foundation::textValue(rowValue("GetDivision", row, "Overbook")) == "Y";
  storeText(values, defaults::soAddShipDay, "GetDivision", row, "AddShipDay");
  // One write: the division is in force whole, or (the file cannot hold it, and the user
  // defaults take it back) not at all, and then neither is its logo asked for.
  auto& d = UserDefaults::standard();
  if (!d.setObjects(values).inForce()) {
    tellNotSavedAndGoBack("Division has");
    // The screen closes from the alert's OK, so nothing else is done here.
    return;
  }
  // Read back from the defaults, now that the write is in force; a row without a code asks with an
  // empty one.
  getLogoFunc(d.stringForKey(defaults::divisionCode).value_or(""));
}

// Closes the screen itself once the user presses OK. Callers must return without calling
// `backFunc`, or the navigation controller would be asked to pop twice.
void ListChoiceViewController::tellNotSavedAndGoBack(const std::string& what) {
  std::weak_ptr<ListChoiceViewController> w = self<ListChoiceViewController>();
  AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, settingsNotSavedMessage(what), [w] {
    if (auto s = w.lock()) s->backFunc();
  }, nullptr);
}

// The division is already stored when this is sent, so a failed or refused logo request leaves the
// new division in force and the stored logo as it was.
void DivisionViewController::getLogoFunc(const std::string& divisionCode) {
  ScreenRequest r;
  r.operation = "GetDivisionLogo";
  r.params = {{"code", divisionCode}};
  r.lineFeedAfterEachChild = true;
  r.requestMethod = "-[DivisionViewController getLogoFunc:]";
  r.answerMethod = "-[DivisionViewController divisionLogoResponseData:]";
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { divisionLogoResponseData(a); });
}

void DivisionViewController::divisionLogoResponseData(const RequestAnswer& answer) {
  // In every case, an answer without a result text included (reported as the answer
  // method's exception), the screen goes back afterwards.
  try {
    const auto& obj = answer.requireObject();
    // Three outcomes: an accepted object has its "Id" stored as the logo, a refused one has its
    // "Error" shown, and an empty `obj` matches neither branch and just closes the screen.
    if (obj && !answer.refused(*obj)) {
      if (!UserDefaults::standard().setString(defaults::companyLogo, foundation::textValue(answer.value(*obj, "Id"))).inForce()) {
        tellNotSavedAndGoBack("Company Logo has");
        // Skips the `backFunc` at the end, because the alert's OK does that here.
        return;
      }
    } else if (obj) {
      AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle, serverText(answer, *obj, "Error"));
    }
  } catch (const std::exception& e) {
    // Catching here rather than letting the exception leave the method is what lets `backFunc`
    // below still run.
    AlertClass::exceptionAlert(self<ui::ViewController>(), "-[DivisionViewController divisionLogoResponseData:]", e);
  }
  backFunc();
}

// ----- Warehouse

void WarehouseViewController::viewDidLoad() { setUpList("Warehouse Setting", "GetWarehouse"); }

bool WarehouseViewController::isValidRow(const json& row) const {
  return !answer_forms::refused("GetWarehouse", row);
}

std::string WarehouseViewController::errorMessage(const json& row) const {
  std::string text = rowText("GetWarehouse", row, "Error");
  // An error row with no text of its own falls back to the general message, so the alert is not
  // blank.
  return text.empty() ? noListMessage() : text;
}

void WarehouseViewController::warehouseListResponseData(const RequestAnswer& answer) { appendList(answer); }

std::shared_ptr<ui::TableViewCell> WarehouseViewController::cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<CustomCellForWarehouse>(table.dequeueReusableCellWithIdentifier("WarehouseCell"));
  if (!cell) {
    cell = std::make_shared<CustomCellForWarehouse>();
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    cell->warehouseDescript().setAdjustsFontSizeToFitWidth(true);
    cell->warehouseName().setAdjustsFontSizeToFitWidth(true);
    cell->warehouseAddr1().setAdjustsFontSizeToFitWidth(true);
  }
  const json& row = listContent_.at(ip.row);
  // The reused cell was cleared in `prepareForReuse`, so an error row shows blank here as well.
  if (!isValidRow(row)) return cell;
  auto text = [&](const char* k) { return rowText("GetWarehouse", row, k); };
  cell->warehouseCode().setText(text("Code"));
  cell->warehouseDescript().setText(text("Descript"));
  cell->warehouseName().setText(text("Name"));
  cell->warehouseAddr1().setText(text("Addr1"));
  return cell;
}

void WarehouseViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  if (ip.row < 0 || ip.row >= int(listContent_.size())) return;
  const json& row = listContent_[ip.row];
  // Repeats the check of `willSelectRowAtIndexPath`, so a direct call can't store an error row
  // either.
  if (!isValidRow(row)) return;
  json values = json::object();
  // A row whose "Code" is null removes the stored warehouse code instead of keeping the former
  // one.
  storeText(values, defaults::warehouseCode, "GetWarehouse", row, "Code");
  if (!UserDefaults::standard().setObjects(values).inForce()) {
    tellNotSavedAndGoBack("Warehouse has");
    return;
  }
  // No further request follows a warehouse choice, so the screen closes at once.
  backFunc();
}

}  // namespace orvo
