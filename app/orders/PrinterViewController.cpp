/*
 * Fills a table with the printer names that the server answers, and turns a row's position into
 * the printer number used everywhere else. Loading the view starts the list request; its answer is
 * appended to `listContent_`, from which the table draws its rows. A tapped row is stored in the
 * user defaults and closes the screen, while a swiped row sends its number to the server and
 * leaves the list as it is. Row and number differ by one, so each use of a row adds 1.
 */
#include "app/orders/PrinterViewController.h"

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/JsonClass.h"
#include "app/core/ScreenRequest.h"
#include "app/core/ScreenSupport.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

using nlohmann::json;

void PrinterViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  table_->setFrame({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
  setView(table_);
}

// The list is emptied before the request goes out because the answer only appends to it. Until
// then the table has its data source but no rows.
void PrinterViewController::viewDidLoad() {
  setTitle(ui::localizedString("Printer Setting"));
  listContent_ = json::array();
  table_->setDataSource(self<ui::TableViewDataSource>());
  table_->setDelegate(self<ui::TableViewDelegate>());
  navigationItem().setLeftBarButtonItem(barImageButton("back.png", "Back", [this] { backFunc(); }));
  getPrinterList();
}

void PrinterViewController::getPrinterList() {
  ScreenRequest r;
  r.operation = "GetPrinterList";
  r.requestMethod = "-[PrinterViewController getPrinterList]";
  r.answerMethod = "-[PrinterViewController printerListResponseData:]";
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { printerListResponseData(a); });
}

// An accepted answer adds rows, a refused one shows the server's error, and one that is no object
// does neither here. The table is reloaded in all three cases.
void PrinterViewController::printerListResponseData(const RequestAnswer& a) {
  const auto& answer = a.requireObject();
  if (answer && !a.refused(*answer)) {
    const json& names = a.value(*answer, "ResultValue");
    // The names come as a JSON text inside the answer, so they are parsed a second time. Reading a
    // non-string as a string would throw, so such a value is passed on as nothing; only an array
    // adds rows.
    if (auto list = JsonClass::getJSONobj(names.is_string() ? std::optional(names.get<std::string>()) : std::nullopt);
        list && list->is_array())
      for (const auto& name : *list) listContent_.push_back(name);
  } else if (answer) {
    const json& error = a.value(*answer, "Error");
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", shownText(error));
  }
  table_->reloadData();
}

// Fonts and accessory are set once, when a cell is made; both texts are set on every call, since a
// reused cell still carries another row's.
std::shared_ptr<ui::TableViewCell> PrinterViewController::cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  auto cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) {
    cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Subtitle, "Cell");
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    cell->textLabel().setFont(ui::Font::boldSystemFont(25));
    cell->textLabel().setAdjustsFontSizeToFitWidth(true);
    cell->detailTextLabel().setAdjustsFontSizeToFitWidth(true);
  }
  cell->textLabel().setText(std::to_string(ip.row + 1));
  cell->detailTextLabel().setText(shownText(listContent_.at(size_t(ip.row))));
  return cell;
}

// The number is stored as text, so the third row is kept as "3".
void PrinterViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  if (!foundation::UserDefaults::standard().setString(defaults::printerName, std::to_string(ip.row + 1)).inForce()) {
    // The settings file could not hold it, and the user defaults took it back.
    std::weak_ptr<PrinterViewController> w = self<PrinterViewController>();
    // The screen closes from the alert's handler rather than under the alert. The weak pointer
    // keeps the handler from extending the screen's life or touching it once it is gone.
    AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, settingsNotSavedMessage("Printer has"), [w] {
      if (auto s = w.lock()) s->backFunc();
    }, nullptr);
    return;
  }
  backFunc();
}

// The table's delete gesture serves as the print command here, so no row is removed.
void PrinterViewController::commitEditingStyle(ui::TableView&, ui::EditingStyle style, ui::IndexPath ip) {
  if (style == ui::EditingStyle::Delete) printTestPage(ip.row + 1);
}

void PrinterViewController::printTestPage(int printerNo) {
  ScreenRequest r;
  r.operation = "PrintTestPage";
  r.params = {SoapParam::integer("printerNo", printerNo)};
  // The answer is read as plain text, which the response method takes from `a.text`.
  r.reading = AnswerReading::ResultText;
  r.requestMethod = "-[PrinterViewController printTestPage:]";
  r.answerMethod = "-[PrinterViewController printTestPageResponseData:]";
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { printTestPageResponseData(a); });
}

void PrinterViewController::printTestPageResponseData(const RequestAnswer& a) {
  // An answer without a text still brings up the alert, with an empty message.
  AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle, a.text.value_or(""));
}

void PrinterViewController::backFunc() {
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace orvo
