#include "app/core/SettingsViewController.h"

#include <algorithm>
#include <string_view>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/LoginClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/ScreenSupport.h"
#include "app/core/SoapEnvelope.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

namespace orvo {

using foundation::UserDefaults;
using nlohmann::json;

namespace {

const ui::Color kGreyedText = ui::Color::lightGray();
// Field widths: the address fields hold a whole address and their placeholders; the
// time-out and price-level fields leave room for their longer row titles.
constexpr double kWideField = 180;
constexpr double kNarrowField = 110;

// What brings the settings `now` back to `before`: each key changed since to its old value,
// each key added since to null (removed).
json changesBack(const json& before, const json& now) {
  json back = json::object();
  for (auto it = now.begin(); it != now.end(); ++it) {
    auto was = before.find(it.key());
    if (was == before.end())
      back[it.key()] = nullptr;
    else if (*was != *it)
      back[it.key()] = *was;
  }
  for (auto it = before.begin(); it != before.end(); ++it)
    if (!now.contains(it.key())) back[it.key()] = *it;
  return back;
}

// The minutes of the time-out as typed, read whole: digits with at most one point, the blanks
// around them aside; 0 for anything else, which the check refuses. No character inside (a second
// point, a blank kept from an earlier version) is read as the number's end: "1.5.5" is no time.
double typedMinutes(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const bool digit = text.find_first_of("0123456789") != std::string_view::npos;
  if (!digit || text.find_first_not_of("0123456789.") != std::string_view::npos ||
      std::count(text.begin(), text.end(), '.') > 1)
    return 0;
  return foundation::doubleValue(text);
}

}  // namespace

const char* SettingsViewController::keyForTag(int tag) {
  switch (tag) {
    case kAutoConnect: return defaults::AutoLogin;
    case kTimeOutFunc: return defaults::timeOutFunc;
    case kAutoCharge: return defaults::ScannerAutoCharge;
    case kPassSync: return defaults::ScannerPassSync;
    case kWarehouse: return defaults::warehouseState;
    case kPreviousOrder: return defaults::previousOrderFunc;
    case kNegativeStocks: return defaults::negativeStocksFunc;
    case kOtsWarning: return defaults::otsWarningFunc;
    case kMultiSo: return defaults::MultiSo;
    case kRealtimeSo: return defaults::RealtimeSoStatus;
    case kMultiColorSo: return defaults::MultiColorSoStatus;
    case kSoStatus: return defaults::SoStatus;
    case kDupItem: return defaults::DupItemStatus;
    case kPrint2Copies: return defaults::Print2Copies;
    case kUsingServer: return defaults::PrintUsingServer;
    default: return nullptr;
  }
}

bool SettingsViewController::state(int tag) const {
  auto it = states_.find(tag);
  return it != states_.end() && it->second;
}

ui::Switch* SettingsViewController::switchWithTag(int tag) const {
  auto it = switches_.find(tag);
  return it == switches_.end() ? nullptr : it->second.get();
}

void SettingsViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  table_->setFrame({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
  setView(table_);
}

void SettingsViewController::viewDidLoad() {
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  setTitle("Settings");
  table_->setDataSource(self<ui::TableViewDataSource>());
  table_->setDelegate(self<ui::TableViewDelegate>());
  navigationItem().setLeftBarButtonItem(barImageButton("back.png", "Back", [this] { backButtonClicked(); }));
  navigationItem().setRightBarButtonItem(barImageButton("save.png", "Save", [this] { saveSettings(); }));

  accessoryToolbar_ = std::make_shared<ui::Toolbar>();
  accessoryToolbar_->setItems({ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::FlexibleSpace),
                               ui::BarButtonItem::withTitle("Done", ui::BarButtonItemStyle::Done,
                                                            [this](ui::BarButtonItem&) { dismissKeyboard(); })});
  priceLevelPickerView_ = std::make_shared<ui::PickerView>();
  priceLevelPickerView_->setDataSource(self<ui::PickerViewDataSource>());
  priceLevelPickerView_->setDelegate(self<ui::PickerViewDelegate>());
}

void SettingsViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  auto& d = UserDefaults::standard();
  serverIP_ = d.stringForKey(defaults::serverIP).value_or("");
  serverPort_ = d.stringForKey(defaults::serverPort).value_or("");
  if (auto division = d.stringForKey(defaults::divisionCode)) {
    divisionCode_ = *division;
    states_[kPreviousOrder] = d.boolForKey(defaults::previousOrderFunc);
    states_[kNegativeStocks] = d.boolForKey(defaults::negativeStocksFunc);
  } else {
    divisionCode_.clear();
    states_[kPreviousOrder] = true;
    states_[kNegativeStocks] = true;
  }
  warehouseCode_ = d.stringForKey(defaults::warehouseCode).value_or("");
  priceLevel_ = d.stringForKey(defaults::priceLevel).value_or("AUTO");
  if (auto printer = d.stringForKey(defaults::printerName)) {
    printerName_ = *printer;
  } else {
    printerName_ = "1";
    // Whether the file holds it is what `saidSaved` asks the user defaults and says.
    if (d.setString(defaults::printerName, "1").failed()) saidSaved("Settings have");
  }
  for (int tag : {kAutoConnect, kMultiSo, kRealtimeSo, kMultiColorSo, kSoStatus, kDupItem, kWarehouse, kTimeOutFunc})
    states_[tag] = d.boolForKey(keyForTag(tag));
  timeOut_ = d.stringForKey(defaults::timeOut).value_or("");
  for (int tag : {kOtsWarning, kPrint2Copies, kUsingServer, kAutoCharge, kPassSync})
    states_[tag] = d.boolForKey(keyForTag(tag));
  table_->reloadData();
}

// ----- Table

std::vector<SettingsViewController::Row> SettingsViewController::rowsOfSection(int section) const {
  switch (section) {
    case 0:
      return {{"Server IP"}, {"Port"}, {"Orvo Settings"}, {"Auto Connect", kAutoConnect}};
    case 1:
      return {{"Code"},
              {"Multi SO", kMultiSo},
              {"Real time SO", kRealtimeSo},
              {"Multi Color SO", kMultiColorSo},
              {"Note/Hold SO", kSoStatus},
              {"Dup. Item Handling", kDupItem},
              {"Price Level"}};
    case 2:
      return {{"Warehouse", kWarehouse}, {"Code", 0, kWarehouse}};
    case 3: {
      std::vector<Row> rows{{"Time Out Function", kTimeOutFunc},
                            {"Time Out (min)", 0, kTimeOutFunc},
                            {"Previous Order", kPreviousOrder},
                            {"Negative Stocks", kNegativeStocks}};
      if (state(kNegativeStocks)) rows.push_back({" - Negative OTS Warning", kOtsWarning});
      return rows;
    }
    case 4:
      return {{"2 Copies", kPrint2Copies}, {"Using Server", kUsingServer}, {"Printer", 0, kUsingServer}};
    case 5:
      return {{"Automated Charge", kAutoCharge}, {"iTunes Sync", kPassSync}};
    default:
      return {};
  }
}

int SettingsViewController::numberOfRowsInSection(ui::TableView&, int section) {
  return int(rowsOfSection(section).size());
}

std::optional<std::string> SettingsViewController::titleForHeaderInSection(ui::TableView&, int section) {
  static const char* const kHeaders[] = {"Server",        "Company Division / Sales Order",
                                         "Company Warehouse", "Notifications",
                                         "Print",         "Scanner"};
  if (section >= 0 && section < 6) return kHeaders[section];
  return std::nullopt;
}

std::shared_ptr<ui::Switch> SettingsViewController::switchFor(int tag) {
  auto& sw = switches_[tag];
  if (!sw) {
    sw = std::make_shared<ui::Switch>();
    sw->setTag(tag);
    sw->addTarget(this, [this](ui::Control& c) { switchChanged(static_cast<ui::Switch&>(c)); }, ui::ValueChanged);
  }
  sw->setOn(state(tag));
  return sw;
}

std::shared_ptr<ui::TextField> SettingsViewController::makeField(const std::string& placeholder,
                                                                 const std::string& text, double width) {
  auto f = ui::makeView<ui::TextField>(ui::Rect(0, 0, width, 30));
  f->setPlaceholder(placeholder);
  f->setText(text);
  f->setTextAlignment(ui::TextAlignment::Right);
  f->setKeyboardType(ui::KeyboardType::DecimalPad);
  f->setInputAccessoryView(accessoryToolbar_);
  f->setDelegate(self<ui::TextFieldDelegate>());
  return f;
}

std::shared_ptr<ui::TableViewCell> SettingsViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                               ui::IndexPath ip) {
  (void)table;
  auto rows = rowsOfSection(ip.section);
  if (ip.row >= int(rows.size())) return std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
  const Row& row = rows[ip.row];
  // Each row keeps its own cell: the row's control lives in it for the life of the screen.
  const bool labelRow = (ip.section == 1 && ip.row == 0) || (ip.section == 2 && ip.row == 1) ||
                        (ip.section == 4 && ip.row == 2);
  auto& cell = cells_[{ip.section, row.title}];
  if (!cell)
    cell = std::make_shared<ui::TableViewCell>(labelRow ? ui::CellStyle::Value1 : ui::CellStyle::Default, "Cell");
  cell->setSelectionStyle(ui::SelectionStyle::None);
  cell->setAccessoryType(ui::AccessoryType::None);
  cell->textLabel().setText(row.title);
  const bool enabled = row.dependsOn == 0 || state(row.dependsOn);
  cell->textLabel().setTextColor(enabled ? ui::Color::black() : kGreyedText);

  // The division code, warehouse code and printer number show as the row's detail text,
  // beside the disclosure indicator that says the row opens a list.
  auto label = [&](const std::string& text) {
    cell->detailTextLabel().setText(text);
    cell->detailTextLabel().setTextColor(enabled ? ui::Color::black() : kGreyedText);
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
  };

  if (row.tag) {
    cell->setAccessoryView(switchFor(row.tag));
  } else if (ip.section == 0 && ip.row == 0) {
    if (!serverIPTextField_) serverIPTextField_ = makeField("Enter Server IP.", serverIP_, kWideField);
    cell->setAccessoryView(serverIPTextField_);
  } else if (ip.section == 0 && ip.row == 1) {
    if (!portTextField_) portTextField_ = makeField("Enter Port Number.", serverPort_, kWideField);
    cell->setAccessoryView(portTextField_);
  } else if (ip.section == 0 && ip.row == 2) {
    if (!btnGetMethods_) {
      // "Request" asks for the server lists; "Logo" for the company logo.
      btnGetMethods_ = ui::makeView<ui::View>(ui::Rect(0, 0, 150, 30));
      auto request = ui::Button::make("Request", ui::Rect(0, 0, 75, 30));
      request->addTarget(this, [this](ui::Control&) { GetMethods(); }, ui::TouchUpInside);
      auto logo = ui::Button::make("Logo", ui::Rect(80, 0, 70, 30));
      logo->addTarget(this, [this](ui::Control&) { getLogoFunc(); }, ui::TouchUpInside);
      btnGetMethods_->addSubview(request);
      btnGetMethods_->addSubview(logo);
    }
    cell->setAccessoryView(btnGetMethods_);
  } else if (ip.section == 1 && ip.row == 0) {
    label(divisionCode_);
  } else if (ip.section == 1 && ip.row == 6) {
    if (!priceLevelTextField_) {
      priceLevelTextField_ = makeField("", priceLevel_, kNarrowField);
      priceLevelTextField_->setInputView(priceLevelPickerView_);
    }
    for (size_t i = 0; i < priceLevelListArray_.size(); ++i)
      if (priceLevelListArray_[i] == priceLevelTextField_->text()) priceLevelPickerView_->selectRow(int(i), 0, false);
    cell->setAccessoryView(priceLevelTextField_);
  } else if (ip.section == 2 && ip.row == 1) {
    label(warehouseCode_);
  } else if (ip.section == 3 && ip.row == 1) {
    if (!timeOutTextField_) timeOutTextField_ = makeField("Enter Time.", timeOut_, kNarrowField);
    timeOutTextField_->setEnabled(enabled);
    timeOutTextField_->setTextColor(enabled ? ui::Color::black() : kGreyedText);
    cell->setAccessoryView(timeOutTextField_);
  } else if (ip.section == 4 && ip.row == 2) {
    label(printerName_);
  }
  return cell;
}

void SettingsViewController::pushScreen(const std::string& interfaceName) {
  if (auto* nav = navigationController()) nav->pushViewController(makeScreen(interfaceName), true);
}

void SettingsViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  // A list opens only once what it builds on is saved: the list it shows comes from the
  // stored server, and its choice joins these settings in the file.
  if (ip.section == 1 && ip.row == 0) {
    if (saveIPnPort()) pushScreen("DivisionViewController");
  } else if (ip.section == 2 && ip.row == 1 && state(kWarehouse)) {
    if (saveIPnPort({{defaults::warehouseState, true}})) pushScreen("WarehouseViewController");
  } else if (ip.section == 4 && ip.row == 2 && state(kUsingServer)) {
    if (saveIPnPort({{defaults::PrintUsingServer, true}})) pushScreen("PrinterViewController");
  }
}

// ----- Switches

bool SettingsViewController::storeBool(const char* key, bool value) {
  // In force: written, or held for the session in a file that could not be read (said at
  // the start and by `saidSaved`).
  return UserDefaults::standard().setBool(key, value).inForce();
}

bool SettingsViewController::saidSaved(const std::string& what) {
  auto& d = UserDefaults::standard();
  // A settings file that could not be read holds the changes for the session: the user was
  // told at the start, and the Save says it again.
  if (!d.readProblem().empty()) return true;
  const std::string failed = settingsNotSavedMessage(what);
  if (failed.empty()) return true;
  // The user defaults have taken the change back: the switches show what is in force (as
  // the screen shows it on appearing).
  const bool division = d.stringForKey(defaults::divisionCode).has_value();
  for (auto& [tag, sw] : switches_) {
    if (!keyForTag(tag)) continue;
    states_[tag] = !division && (tag == kPreviousOrder || tag == kNegativeStocks) ? true
                                                                                   : d.boolForKey(keyForTag(tag));
    if (sw) sw->setOn(states_[tag]);
  }
  AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle, failed);
  return false;
}

void SettingsViewController::switchChanged(ui::Switch& sender) {
  const int tag = sender.tag();
  const char* key = keyForTag(tag);
  if (!key) return;
  states_[tag] = sender.isOn();
  if (!storeBool(key, sender.isOn())) {
    saidSaved("Settings have");
    table_->reloadData();
    return;
  }
  if (tag == kMultiSo && state(kRealtimeSo)) {
    states_[kRealtimeSo] = false;
    if (auto* s = switchWithTag(kRealtimeSo)) s->setOn(false);
    // `saidSaved` below tells the user when the file does not hold it.
    (void)storeBool(defaults::RealtimeSoStatus, false);
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle, "Multi SO doesn't support using Realtime SO.");
  } else if (tag == kRealtimeSo && state(kMultiSo)) {
    states_[kMultiSo] = false;
    if (auto* s = switchWithTag(kMultiSo)) s->setOn(false);
    // `saidSaved` below tells the user when the file does not hold it.
    (void)storeBool(defaults::MultiSo, false);
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle, "Realtime SO doesn't support using Multi SO.");
  } else if (tag == kAutoCharge || tag == kPassSync) {
    if (orvoDelegate_) orvoDelegate_->startBarcode();
    setScannerSettings(tag == kAutoCharge ? kOptionCharging : kOptionPassSync, sender.isOn());
  }
  saidSaved("Settings have");
  table_->reloadData();
}

void SettingsViewController::setScannerSettings(int option, bool status) {
  if (!orvoDelegate_ || (option != kOptionCharging && option != kOptionPassSync)) return;
  const bool ok = option == kOptionCharging ? orvoDelegate_->enableCharging(status) : orvoDelegate_->enablePassSync(status);
  if (ok) return;
  const int tag = option == kOptionCharging ? kAutoCharge : kPassSync;
  states_[tag] = !status;
  if (auto* s = switchWithTag(tag)) s->setOn(!status);
  // The switch shows what the sleeve kept; the caller's `saidSaved` tells the user when the
  // file does not hold it.
  (void)storeBool(keyForTag(tag), !status);
}

// ----- Validation and save

std::string SettingsViewController::fieldText(const std::shared_ptr<ui::TextField>& field,
                                              const std::string& loaded) const {
  return field ? field->text() : loaded;
}

bool SettingsViewController::checkSettingOption() {
  auto& d = UserDefaults::standard();
  int tag = 0;
  std::string message;
  auto isStoredText = [&](const char* key) { return d.objectForKey(key).is_string(); };
  const std::string timeOut = fieldText(timeOutTextField_, timeOut_);
  if (fieldText(serverIPTextField_, serverIP_).empty()) {
    tag = 100, message = "Please enter Server IP.";
  } else if (fieldText(portTextField_, serverPort_).empty()) {
    tag = 101, message = "Please enter Server PORT.";
  } else if (!isStoredText(defaults::terms) || !isStoredText(defaults::shipvia) ||
             !isStoredText(defaults::paymentcode) || !isStoredText(defaults::salesrep) ||
             !isStoredText(defaults::customerpriority) || !isStoredText(defaults::state)) {
    tag = 102, message = "Please request Orvo settings.";
  } else if (divisionCode_.empty()) {
    tag = 103, message = "Please select division code.";
  } else if (state(kWarehouse) && warehouseCode_.empty()) {
    tag = 104, message = "Please select warehouse code.";
  } else if (state(kTimeOutFunc) && !(typedMinutes(timeOut) > 0)) {
    // Only a positive number of minutes can arm the time-out.
    tag = 105, message = "Please enter valid time for function of time out .";
  } else if (state(kTimeOutFunc) && !(typedMinutes(timeOut) <= double(kMaxTimeOutMinutes))) {
    // Nor a longer one than the time-out can be armed with (infinity and NaN included).
    tag = 105, message = "The time out can be at most " + std::to_string(kMaxTimeOutMinutes) +
                         " minutes (a year). Please enter a shorter time for function of time out.";
  } else if (state(kUsingServer) && printerName_.empty()) {
    tag = 106, message = "Please select a printer.";
  }
  if (!tag) return true;
  auto weak = self<SettingsViewController>();
  std::weak_ptr<SettingsViewController> w = weak;
  AlertClass::AlertView(*this, tag, 1, kAppAlertTitle, message, [w, tag] {
    if (auto s = w.lock()) s->yesInvalid(tag);
  }, nullptr);
  return false;
}

void SettingsViewController::yesInvalid(int tag) {
  double y = -1;
  switch (tag) {
    case 100: case 101: y = 0; break;
    case 102: y = 80; break;
    case 103: y = 180; break;
    case 104: y = 430; break;
    case 105: y = 530; break;
    case 106: y = 830; break;
    default: return;
  }
  table_->setContentOffset({0, y}, true);
  std::shared_ptr<ui::TextField> field = tag == 100 ? serverIPTextField_ : tag == 101 ? portTextField_
                                       : tag == 105 ? timeOutTextField_ : nullptr;
  if (!field) return;
  std::weak_ptr<SettingsViewController> w = self<SettingsViewController>();
  std::weak_ptr<ui::TextField> wf = field;
  foundation::MainQueue::postAfter(std::chrono::milliseconds(500), [w, wf] {
    auto s = w.lock();
    auto f = wf.lock();
    if (s && f) s->selectRequiredField(*f);
  });
}

void SettingsViewController::selectRequiredField(ui::TextField& field) { field.becomeFirstResponder(); }

void SettingsViewController::saveSettings() {
  if (!checkSettingOption()) return;
  json values = {{defaults::serverIP, fieldText(serverIPTextField_, serverIP_)},
                 {defaults::serverPort, fieldText(portTextField_, serverPort_)},
                 {defaults::timeOut, fieldText(timeOutTextField_, timeOut_)},
                 {defaults::priceLevel, fieldText(priceLevelTextField_, priceLevel_)}};
  for (int tag : {kAutoConnect, kMultiSo, kRealtimeSo, kMultiColorSo, kSoStatus, kDupItem, kWarehouse, kTimeOutFunc,
                  kPreviousOrder, kNegativeStocks, kOtsWarning, kPrint2Copies, kUsingServer, kAutoCharge, kPassSync})
    values[keyForTag(tag)] = state(tag);
  // The settings with the network's profile in one write; the unfinished order's backup is
  // cleared only once the file holds it. A write the file cannot hold is taken back whole by
  // the user defaults: Back leaves without saving, and the login goes where the stored
  // settings say. The screen stays, with what was typed, so that the user can try again.
  auto& d = UserDefaults::standard();
  const json before = d.dictionaryRepresentation();
  std::weak_ptr<SettingsViewController> w = self<SettingsViewController>();
  whenSettingsWritten(LoginClass::saveSettings(values), "Settings have", [w, before](const std::string& failed) {
    auto s = w.lock();
    if (!s) return;
    auto& d = UserDefaults::standard();
    if (!failed.empty()) {
      // A settings file that could not be read keeps changes for the session only; a Save
      // that says it was not saved takes its own back there too (for the session: the
      // answer is "session only" whatever it is).
      if (!d.readProblem().empty()) (void)d.setObjects(changesBack(before, d.dictionaryRepresentation()));
      AlertClass::displayAlert(s->self<ui::ViewController>(), 0, 1, kAppAlertTitle, failed);
      return;
    }
    AlertClass::AlertView(*s, 0, 1, kAppAlertTitle, "Settings have been saved successfully.", [w] {
      if (auto s = w.lock()) s->backFunc();
    }, nullptr);
  });
}

bool SettingsViewController::saveIPnPort(const json& alsoSet) {
  json values = alsoSet.is_object() ? alsoSet : json::object();
  values[defaults::serverIP] = fieldText(serverIPTextField_, serverIP_);
  values[defaults::serverPort] = fieldText(portTextField_, serverPort_);
  values[defaults::previousOrderFunc] = state(kPreviousOrder);
  values[defaults::negativeStocksFunc] = state(kNegativeStocks);
  // In force (a write put off until the first frame is too: nothing on this screen comes
  // before it), or session only in a file that could not be read: the screen goes on.
  if (UserDefaults::standard().setObjects(values).inForce()) return true;
  saidSaved("Settings have");
  return false;
}

void SettingsViewController::dismissKeyboard() {
  for (auto* f : {serverIPTextField_.get(), portTextField_.get(), timeOutTextField_.get(), priceLevelTextField_.get()})
    if (f && f->isFirstResponder()) f->resignFirstResponder();
}

bool SettingsViewController::textFieldShouldReturn(ui::TextField& field) {
  field.resignFirstResponder();
  return true;
}

std::string SettingsViewController::titleForRow(ui::PickerView&, int row, int) {
  return row >= 0 && row < int(priceLevelListArray_.size()) ? priceLevelListArray_[row] : "";
}

void SettingsViewController::didSelectRow(ui::PickerView&, int row, int) {
  if (priceLevelTextField_ && row >= 0 && row < int(priceLevelListArray_.size()))
    priceLevelTextField_->setText(priceLevelListArray_[row]);
}

void SettingsViewController::backButtonClicked() { backFunc(); }

void SettingsViewController::backFunc() { dismissViewControllerAnimated(true); }

// ----- Server settings and company logo

void SettingsViewController::GetMethods() {
  ScreenRequest r;
  r.operation = "GetMethods";
  r.requestMethod = "-[SettingsViewController GetMethods]";
  r.answerMethod = "-[SettingsViewController GetMethodsResponseData:]";
  dismissKeyboard();
  // The lists are asked of the address typed, once it is stored: never of another.
  if (!saveIPnPort()) return;
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { GetMethodsResponseData(a); });
}

void SettingsViewController::GetMethodsResponseData(const RequestAnswer& answer) {
  // No result text at all is the answer method's exception ("Error" alert); nothing is stored.
  const auto& obj = answer.requireObject();
  if (obj && obj->is_object() && obj->contains("Error")) {
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", serverText(answer, *obj, "Error"));
  } else if (obj && obj->is_object()) {
    static const std::pair<const char*, const char*> kMembers[] = {
        {"Terms", defaults::terms},       {"ShipVia", defaults::shipvia},   {"PaymentCode", defaults::paymentcode},
        {"State", defaults::state},       {"Country", defaults::country},   {"SalesRep", defaults::salesrep},
        {"CustomerPriority", defaults::customerpriority}};
    json lists = json::object();
    for (auto& [member, key] : kMembers) {
      const json& list = answer.value(*obj, member);
      lists[key] = list.is_null() ? json() : json(foundation::textValue(list));
    }
    std::weak_ptr<SettingsViewController> w = self<SettingsViewController>();
    whenSettingsWritten(UserDefaults::standard().setObjects(lists), "Orvo settings have",
                        [w](const std::string& failed) {
                          if (auto s = w.lock())
                            AlertClass::displayAlert(s->self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                                                     failed.empty() ? "Orvo settings have been saved successfully."
                                                                    : failed);
                        });
  } else if (obj) {
    // Readable but not the expected record: the stored lists stay as they are.
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error",
                             "The server's settings could not be read. Nothing was changed.");
  }
}

void SettingsViewController::getLogoFunc() {
  ScreenRequest r;
  r.operation = "InsertLogo";
  r.requestMethod = "-[SettingsViewController getLogoFunc:]";
  r.answerMethod = "-[SettingsViewController InsertLogoResponseData:]";
  r.prepare = [this](ScreenRequest& req) {
    req.url = "http://" + fieldText(serverIPTextField_, serverIP_) + ":" + fieldText(portTextField_, serverPort_) +
              "/Webservice/OrvoMobileWebService.asmx";
  };
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { InsertLogoResponseData(a); });
}

void SettingsViewController::InsertLogoResponseData(const RequestAnswer& answer) {
  const auto& obj = answer.requireObject();
  if (!obj) return;  // not JSON: the reading's "JSON Error" alert has said so
  if (!answer.refused(*obj)) {
    auto& d = UserDefaults::standard();
    std::weak_ptr<SettingsViewController> w = self<SettingsViewController>();
    whenSettingsWritten(d.setString(defaults::companyLogo, foundation::textValue(answer.value(*obj, "Id"))),
                        "Company Logo has", [w](const std::string& failed) {
                          if (auto s = w.lock())
                            AlertClass::displayAlert(s->self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                                                     failed.empty() ? "Company Logo has been saved successfully."
                                                                    : failed);
                        });
  } else {
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle, serverText(answer, *obj, "Error"));
  }
}

}  // namespace orvo
