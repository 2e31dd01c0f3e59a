/*
 * Builds a card form whose state lives in the text fields themselves: keystrokes, wheel choices
 * and camera results are written into fields_, and btn_next reads them back from there.
 * viewDidLoad has to run first, since it fetches the app delegate and creates the fields, the
 * wheels and the camera panel that the other methods dereference. Number edits go through
 * setCCformat, which rewrites the field and moves the focus on by way of btn_next_tf. The camera
 * path puts a panel over the form and didScanCard takes it off again. Pressing Next runs the
 * checks in turn, and the first one that fails ends the attempt with a focus change or an alert
 * whose answer calls a repair method.
 */
#include "app/payments/CcManualAndCameraTableViewController.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenSupport.h"
#include "app/core/Util.h"
#include "app/payments/AESExtention.h"
#include "app/payments/PaymentNames.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

namespace {

// Sizes the year wheel and also caps the row selected for a scanned year, so both uses have to
// change together.
constexpr int kYearRows = 10;
// Looked up one byte at a time, so a character of several UTF-8 bytes is refused: none of its
// bytes is in this list.
constexpr const char* kNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLKMNOPQRSTUVWXYZ0123456789 -_'.";

// The year is taken in UTC, not in the device's time zone. tm_year counts from 1900, hence the
// addition.
int currentYear() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  return utc.tm_year + 1900;
}

std::string withoutBlanks(std::string s) {
  std::erase(s, ' ');
  return s;
}

// An empty string passes, which lets a plain deletion (an empty replacement) through setCCformat.
bool digitsOrBackspace(const std::string& s) {
  for (char c : s)
    if (!(c >= '0' && c <= '9') && c != '\b') return false;
  return true;
}

}  // namespace

// If the view was never loaded, fields_ is empty and the loop does nothing.
CcManualAndCameraTableViewController::~CcManualAndCameraTableViewController() {
  for (auto& f : fields_) {
    std::string t = f->text();
    wipe(t);
    f->setText("");
  }
}

// The table is the controller's root view, so it exists before viewDidLoad gives it a footer, a
// data source and a delegate.
void CcManualAndCameraTableViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  table_->setFrame({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
  setView(table_);
}

// Reads the setting at each call instead of keeping a copy. It needs orvoDelegate_, which is null
// until viewDidLoad has run.
bool CcManualAndCameraTableViewController::zipOn() const { return orvoDelegate_->settings().ccZipcodeFlag; }

void CcManualAndCameraTableViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  setTitle(ui::localizedString(isCcCameraMode ? "Scan Your Credit Card" : "Add CC Manually"));
  // The handlers made below are held by buttons that this controller owns. A strong pointer in
  // them would keep the form alive in a cycle; with a weak one, a late call on a form that is gone
  // does nothing.
  std::weak_ptr<CcManualAndCameraTableViewController> weak = self<CcManualAndCameraTableViewController>();
  // Turns a member function into a handler without arguments that locks the weak pointer first, so
  // the form lives at least until the action returns.
  auto call = [weak](void (CcManualAndCameraTableViewController::*action)()) {
    return [weak, action] { if (auto s = weak.lock()) ((*s).*action)(); };
  };
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      ui::localizedString("Close"), ui::BarButtonItemStyle::Plain,
      [f = call(&CcManualAndCameraTableViewController::closeFunc)](ui::BarButtonItem&) { f(); }));
  if (CardIOUtilities::canReadCardWithCamera())
    navigationItem().setRightBarButtonItem(
        barImageButton("camera2-70.png", "Camera", call(&CcManualAndCameraTableViewController::OpenCameraCcView)));
  accessoryToolbar_ = std::make_shared<ui::Toolbar>();
  accessoryToolbar_->setFrame({10, 0, 320, 44});
  accessoryToolbar_->setItems(
      {ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::FlexibleSpace),
       ui::BarButtonItem::withTitle(ui::localizedString("Done"), ui::BarButtonItemStyle::Done,
                                    [f = call(&CcManualAndCameraTableViewController::btn_next_tf)](ui::BarButtonItem&) {
                                      f();
                                    })});

  // The five fields, in section order.
  struct FieldLayout { const char* placeholder; int tag; ui::KeyboardType keyboard; };
  // The order is a contract: the tf_ accessors, the section titles and checkCCdata find a field by
  // its index here. Tag 100 is what sends an edit to setCCformat, and tag 0 marks the expiry,
  // which skips the keyboard setup in the loop.
  const FieldLayout fields[] = {{"Enter a new credit card #", 100, ui::KeyboardType::DecimalPad},
                        {"Select expiration date", 0, ui::KeyboardType::Default},
                        {"Enter cardholder name", 101, ui::KeyboardType::ASCIICapable},
                        {"Enter CVV #", 102, ui::KeyboardType::DecimalPad},
                        {"Enter Billing Zipcode", 103, ui::KeyboardType::DecimalPad}};
  for (const FieldLayout& s : fields) {
    auto f = ui::makeView<ui::TextField>(ui::Rect{0, 0, 260, 21});
    f->setPlaceholder(ui::localizedString(s.placeholder));
    f->setInputAccessoryView(accessoryToolbar_);
    if (s.tag) {
      f->setTag(s.tag);
      f->setKeyboardType(s.keyboard);
      f->setClearButtonMode(ui::TextFieldViewMode::WhileEditing);
      f->setDelegate(self<ui::TextFieldDelegate>());
    }
    fields_.push_back(f);
  }
  // The expiry takes no keystrokes (its wheels write it); the delegate refuses them.
  tf_expDate().setDelegate(self<ui::TextFieldDelegate>());
  tf_name().setAutocapitalizationType(ui::AutocapitalizationType::AllCharacters);
  tf_name().setAutocorrection(false);
  // The holder's name goes with the card and comes back with the cards on file.
  holdTypedValue(tf_name(), "InsertCC", "ccName");
  // Runs after the edit is already in the field, so the check sees pasted text as well as typed
  // text.
  tf_name().addTarget(this, [f = call(&CcManualAndCameraTableViewController::checkInvalidCharactersForCCname)](
                                ui::Control&) { f(); },
                      ui::EditingChanged);
  // The outer index is the wheel: 0 for months, 1 for years. Month rows start at 0, so row 2 is
  // "03".
  expDateListArray_ = {{"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"},
                       getCCyearArray(kYearRows)};
  picker_ = std::make_shared<ui::PickerView>();
  picker_->setDataSource(self<ui::PickerViewDataSource>());
  picker_->setDelegate(self<ui::PickerViewDelegate>());
  tf_expDate().setInputView(picker_);

  header_ = ui::makeView<ui::ImageView>(ui::Rect{0, 0, ui::Window::kScreenWidth, 60});
  header_->setContentMode(ui::ContentMode::ScaleAspectFit);
  cardImageView_ = ui::makeView<ui::ImageView>(ui::Rect{0, 189, ui::Window::kScreenWidth, 190});
  cardImageView_->setContentMode(ui::ContentMode::ScaleAspectFit);
  cardView_ = ui::makeView<ui::View>(ui::Rect{0, 64, ui::Window::kScreenWidth, ui::Window::kScreenHeight - 64});
  cardView_->setBackgroundColor(ui::Color::black());
  cardIOView_ = ui::makeView<CardIOView>(ui::Rect{0, 0, ui::Window::kScreenWidth, 380});
  cardView_->addSubview(cardIOView_);
  btnCcManually_ = ui::Button::make(ui::localizedString("Enter Manually"), {20, 400, 280, 44});
  btnCcManually_->addTarget(this, [f = call(&CcManualAndCameraTableViewController::btn_CcManually)](ui::Control&) { f(); },
                            ui::TouchUpInside);
  cardView_->addSubview(btnCcManually_);

  // The form's Next control, below the fields.
  auto footer = ui::makeView<ui::View>(ui::Rect{0, 0, ui::Window::kScreenWidth, 60});
  btnNext_ = ui::Button::make(ui::localizedString("Next"), {20, 10, 280, 40});
  btnNext_->addTarget(this, [f = call(&CcManualAndCameraTableViewController::btn_next)](ui::Control&) { f(); },
                      ui::TouchUpInside);
  footer->addSubview(btnNext_);
  table_->setTableFooterView(footer);

  table_->registerCellFactory("Cell", [] { return std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell"); });
  table_->setDataSource(self<ui::TableViewDataSource>());
  table_->setDelegate(self<ui::TableViewDelegate>());
}

// Runs at each appearance, not just the first. In camera mode this goes through OpenCameraCcView,
// which empties the fields.
void CcManualAndCameraTableViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (CardIOUtilities::canReadCardWithCamera()) CardIOUtilities::preloadCardIO();
  if (isCcCameraMode) OpenCameraCcView();
  else InitManualCcTableHeader();
}

void CcManualAndCameraTableViewController::viewDidDisappear(bool animated) {
  ui::ViewController::viewDidDisappear(animated);
  // Closed: nothing typed stays in the fields.
  if (!presentingViewController() && !navigationController()) resetTextFieldText();
}

// Takes the first digit of the number. Other values, such as 7 or the -1 passed by
// InitManualCcTableHeader, give the general list picture.
void CcManualAndCameraTableViewController::setCClogo(int digit) {
  switch (digit) {
    case 3: headerImage_ = "icon_cc_amex.png"; break;
    case 4: headerImage_ = "icon_cc_visa.png"; break;
    case 5: headerImage_ = "icon_cc_master.png"; break;
    case 6: headerImage_ = "icon_cc_discover.png"; break;
    default: headerImage_ = "icon_cc_list.png";
  }
  header_->setImage(ui::Image::named(headerImage_));
}

// Also undoes a scan's layout: didScanCard makes the card's picture the table header, and this
// puts the logo back in its place.
void CcManualAndCameraTableViewController::InitManualCcTableHeader() {
  setCClogo(-1);
  table_->setTableHeaderView(header_);
}

void CcManualAndCameraTableViewController::OpenCameraCcView() {
  setTitle(ui::localizedString("Scan Your Credit Card"));
  resetTextFieldText();
  dismissKeyboard();
  ui::Rect r = cardImageView_->frame();
  cardImageView_->setFrame({0, 189, r.size.width, r.size.height});
  cardImageView_->setImage(nullptr);
  // The panel goes into the navigation controller's view when there is one, otherwise into the
  // form's own view.
  ui::View* host = navigationController() ? &navigationController()->view() : &view();
  // A panel that is already up is left alone, so a second call neither adds it twice nor starts a
  // second reading.
  if (cardView_->superview() != host) {
    // The delegate is set before startReading, so a reader that answers at once still reaches
    // didScanCard.
    cardIOView_->setDelegate(self<CardIOViewDelegate>());
    cardIOView_->scanExpiry = true;
    cardIOView_->useCardIOLogo = true;
    host->addSubview(cardView_);
    cardIOView_->startReading();
  }
}

void CcManualAndCameraTableViewController::btn_CcManually() {
  setTitle(ui::localizedString("Add CC Manually"));
  InitManualCcTableHeader();
  cardView_->removeFromSuperview();
}

// Inside a navigation controller, that controller is what was presented, so it is the one to
// dismiss.
void CcManualAndCameraTableViewController::closeFunc() {
  dismissKeyboard();
  if (auto* nav = navigationController()) nav->dismissViewControllerAnimated(true);
  else dismissViewControllerAnimated(true);
}

// Returns a borrowed pointer into fields_, or null when none of the five has the focus.
ui::TextField* CcManualAndCameraTableViewController::focused() {
  for (auto& f : fields_)
    if (f->isFirstResponder()) return f.get();
  return nullptr;
}

// Serves both the Done button above the keyboard and setCCformat when a number is full. The focus
// goes from number to expiry, name, CVV and then ZIP code if it is on; after the last field the
// keyboard just goes down.
void CcManualAndCameraTableViewController::btn_next_tf() {
  // Looked up before the focus is given up, because afterwards focused() would find nothing. With
  // no focus, as after a scan, nothing moves.
  ui::TextField* f = focused();
  if (!f) return;
  f->resignFirstResponder();
  if (f == &tf_ccnum()) tf_expDate().becomeFirstResponder();
  else if (f == &tf_expDate()) tf_name().becomeFirstResponder();
  else if (f == &tf_name()) tf_cvv().becomeFirstResponder();
  else if (f == &tf_cvv() && zipOn()) tf_zipcode().becomeFirstResponder();
}

void CcManualAndCameraTableViewController::dismissKeyboard() {
  for (auto& f : fields_)
    if (f->isFirstResponder()) f->resignFirstResponder();
}

void CcManualAndCameraTableViewController::resetTextFieldText() {
  for (auto& f : fields_) f->setText("");
}

// Looks at the first character only, so it gives the same answer for grouped and ungrouped
// numbers. Empty text gives false.
bool CcManualAndCameraTableViewController::isAMEX(const std::string& text) { return !text.empty() && text[0] == '3'; }

// Shows a message and calls `then` on the form once it is answered, provided the form still exists
// by that time.
void CcManualAndCameraTableViewController::alert(const std::string& message,
                                                  void (CcManualAndCameraTableViewController::*then)()) {
  std::weak_ptr<CcManualAndCameraTableViewController> weak = self<CcManualAndCameraTableViewController>();
  AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, message, [weak, then] {
    if (auto s = weak.lock()) ((*s).*then)();
  }, nullptr);
}

bool CcManualAndCameraTableViewController::checkCCdata() {
  // An expiry not in the wheels' form ("MM/YYYY" and a line feed) counts as none: the
  // field is emptied and takes the focus, so the wheels write it again.
  if (!tf_expDate().text().empty() && !isExpiryText(tf_expDate().text())) tf_expDate().setText("");
  // Stops at the first empty field in section order and gives it the focus, without a message.
  // When the ZIP code is off, the fifth field is skipped, since it has no section in the table to
  // fill it in.
  for (int i = 0; i < (zipOn() ? 5 : 4); ++i)
    if (fields_[size_t(i)]->text().empty()) {
      fields_[size_t(i)]->becomeFirstResponder();
      return false;
    }
  // The brand matters for the check: a number beginning with 3 is passed as "AMEX", others with an
  // empty brand.
  if (!Util::isValidCVV(tf_cvv().text(), isAMEX(tf_ccnum().text()) ? "AMEX" : "")) {
    alert("Please enter a valid CVV #.", &CcManualAndCameraTableViewController::resetCVV);
    return false;
  }
  return true;
}

bool CcManualAndCameraTableViewController::isExpiryText(const std::string& text) {
  // The length is tested first, which makes the fixed indexes below valid. "03/2027" and a line
  // feed is 8 characters and passes; "03/27" and a line feed is 6 and fails.
  if (text.size() != 8 || text[2] != '/' || text[7] != '\n') return false;
  for (size_t i : {0, 1, 3, 4, 5, 6})
    if (text[i] < '0' || text[i] > '9') return false;
  const int month = (text[0] - '0') * 10 + (text[1] - '0');
  return month >= 1 && month <= 12;
}

// Works out the whole new text from the edit, regroups it and writes it itself. It returns false
// on every path, so the field does not apply the same edit a second time.
bool CcManualAndCameraTableViewController::setCCformat(ui::TextField& field, ui::Range range,
                                                       const std::string& replacement) {
  std::string text = field.text();
  const std::string clean = withoutBlanks(replacement);
  // One foreign character refuses the whole replacement: pasting "12a4" leaves the field as it
  // was.
  if (!digitsOrBackspace(clean)) return false;
  // Position and length are clamped to the text, because std::string::replace throws when the
  // position is past the end.
  const size_t at = std::min(range.location, text.size());
  const size_t len = std::min(range.length, text.size() - at);
  std::string digits = withoutBlanks(text.replace(at, len, clean));
  // The logo is chosen while exactly one digit stands in the field; digits added after it do not
  // change it.
  if (digits.size() == 1) setCClogo(digits[0] - '0');
  const bool amex = isAMEX(digits);
  std::string grouped;
  int g = 0;
  // Cuts groups off the front until no digit is left. With a leading 3 the group sizes are 4, 6, 5
  // and then 4 again for excess digits: 371449635398431 becomes "3714 496353 98431". Otherwise
  // each group has 4.
  while (!digits.empty()) {
    size_t n = 4;
    if (amex) {
      if (g == 1) n = 6;
      else if (g == 2) n = 5;
      ++g;
    }
    const std::string chunk = digits.substr(0, n);
    grouped += chunk;
    // Only a full group gets a blank. The one left at the very end is trimmed below, so deleting
    // back to "4111 " shows "4111" and the next backspace hits a digit.
    if (chunk.size() == n) grouped += ' ';
    digits.erase(0, chunk.size());
  }
  while (!grouped.empty() && !digitsOrBackspace(grouped.substr(grouped.size() - 1))) grouped.pop_back();
  // Too long: the old text stays and the focus moves on. A full number takes 16 digits and 3
  // blanks, 19 characters, or 15 and 2, 17, for a leading 3. One more digit adds a blank and
  // itself, giving 21 or 19, which is over the limit.
  if (grouped.size() >= (amex ? 18u : 20u)) {
    btn_next_tf();
    return false;
  }
  field.setText(grouped);
  // Exactly full: the text is stored first, then the focus moves to the expiry.
  if (grouped.size() >= (amex ? 17u : 19u)) btn_next_tf();
  return false;
}

std::vector<std::string> CcManualAndCameraTableViewController::getCCyearArray(int count) {
  std::vector<std::string> years;
  const int first = currentYear();
  for (int i = 0; i < count; ++i) years.push_back(std::to_string(first + i));
  return years;
}

// Gives the year wheel's row: the current year and earlier ones give 0, two years ahead gives 2.
// There is no upper limit here, so the caller caps the result.
int CcManualAndCameraTableViewController::getIdxOfCCyear(int year) {
  const int d = year - currentYear();
  return d < 1 ? 0 : d;
}

// Returns at the first bad character, so one edit raises at most one alert however many there are.
void CcManualAndCameraTableViewController::checkInvalidCharactersForCCname() {
  const std::string allowed = kNameCharacters;
  for (char c : tf_name().text())
    if (allowed.find(c) == std::string::npos) {
      alert("The cardholder name contains invalid characters.", &CcManualAndCameraTableViewController::yesCCname);
      return;
    }
}

void CcManualAndCameraTableViewController::yesCCname() {
  // The last character, all of its UTF-8 bytes: never half of one.
  std::string t = tf_name().text();
  while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80) t.pop_back();
  // The loop above has dropped the continuation bytes, so this removes the lead byte or a plain
  // ASCII character. For "JOS" followed by C3 89, 89 goes in the loop and C3 here, leaving "JOS".
  if (!t.empty()) t.pop_back();
  tf_name().setText(t);
}

void CcManualAndCameraTableViewController::yesCCnum() { tf_ccnum().becomeFirstResponder(); }

void CcManualAndCameraTableViewController::resetCVV() {
  tf_cvv().setText("");
  tf_cvv().becomeFirstResponder();
}

void CcManualAndCameraTableViewController::btn_next() {
  // Has to come before the checks: checkCCdata gives the focus to an empty field, and dismissing
  // the keyboard afterwards would take it away again.
  dismissKeyboard();
  if (!checkCCdata()) return;
  // A name that came in without a keystroke (pasted, or changed since) is checked again:
  // it goes to the server as it is.
  const std::string allowed = kNameCharacters;
  for (char c : tf_name().text())
    if (allowed.find(c) == std::string::npos) {
      alert("The cardholder name contains invalid characters.", &CcManualAndCameraTableViewController::yesCCname);
      return;
    }
  // The field holds the grouped text, while the length check and the posted card use bare digits.
  std::string number = withoutBlanks(tf_ccnum().text());
  if (number.size() != (isAMEX(number) ? 15u : 16u)) {
    wipe(number);
    alert("Please enter a valid credit card #.", &CcManualAndCameraTableViewController::yesCCnum);
    return;
  }
  // The keys are present in every post: the tracks are empty for a card entered here, and the ZIP
  // code is an empty string when it is off. The expiry keeps its closing line feed.
  nlohmann::json card = {{"track1", ""},
                         {"track2", ""},
                         {"lastCardName", tf_name().text()},
                         {"lastCardNumber", number},
                         {"lastExpDate", tf_expDate().text()},
                         {"cvv", tf_cvv().text()},
                         {"zipcode", zipOn() ? tf_zipcode().text() : std::string()}};
  // The JSON object holds its own copy by now, so the local one can be wiped before posting.
  wipe(number);
  // Posted before the fields are emptied and the form is dismissed; the card is moved into the
  // notification, so `card` must not be read after this.
  foundation::NotificationCenter::defaultCenter().post(kSetCCdata, nullptr, std::move(card));
  resetTextFieldText();
  if (auto* nav = navigationController()) nav->dismissViewControllerAnimated(true);
  else dismissViewControllerAnimated(true);
}

// The ZIP field is created in either case; leaving out its section is what keeps it off the form.
int CcManualAndCameraTableViewController::numberOfSectionsInTableView(ui::TableView&) { return zipOn() ? 5 : 4; }

std::optional<std::string> CcManualAndCameraTableViewController::titleForHeaderInSection(ui::TableView&, int section) {
  static const char* titles[] = {"Credit Card #", "Expiration Date", "Cardholder Name", "Card Verification # (CVV)",
                                 "Billing Zipcode"};
  if (section < 0 || section > 4) return std::nullopt;
  return ui::localizedString(titles[section]);
}

std::shared_ptr<ui::TableViewCell> CcManualAndCameraTableViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                              ui::IndexPath ip) {
  auto cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
  cell->setSelectionStyle(ui::SelectionStyle::None);
  // The section number picks the field, and the cell shows that very object, not a copy. Whatever
  // cell is reused, the typed text stays with the field.
  if (ip.section >= 0 && ip.section < int(fields_.size())) cell->setAccessoryView(fields_[size_t(ip.section)]);
  return cell;
}

int CcManualAndCameraTableViewController::numberOfRowsInComponent(ui::PickerView&, int component) {
  return component >= 0 && component < 2 ? int(expDateListArray_[size_t(component)].size()) : 0;
}

// A row or wheel out of range gives an empty string instead of reading past the lists.
std::string CcManualAndCameraTableViewController::titleForRow(ui::PickerView&, int row, int component) {
  if (component < 0 || component > 1 || row < 0 || row >= int(expDateListArray_[size_t(component)].size())) return {};
  return expDateListArray_[size_t(component)][size_t(row)];
}

// Ignores which wheel moved and reads both, so turning one writes a complete expiry with the other
// wheel's current row. Rows 2 and 0 in 2027 give "03/2027" and a line feed, the form isExpiryText
// accepts.
void CcManualAndCameraTableViewController::didSelectRow(ui::PickerView& picker, int, int) {
  const int m = picker.selectedRowInComponent(0), y = picker.selectedRowInComponent(1);
  tf_expDate().setText(titleForRow(picker, m, 0) + "/" + titleForRow(picker, y, 1) + "\n");
}

// Returning true lets the field apply the edit itself, as for the name, CVV and ZIP code. The
// wheels and the camera write the expiry through setText, so refusing edits here does not stop
// them.
bool CcManualAndCameraTableViewController::shouldChangeCharactersInRange(ui::TextField& field, ui::Range range,
                                                                         const std::string& text) {
  if (field.tag() == 100) return setCCformat(field, range, text);
  if (&field == &tf_expDate()) return false;
  return true;
}

// Without a result the panel just comes off, showing the form that OpenCameraCcView emptied
// beforehand.
void CcManualAndCameraTableViewController::didScanCard(CardIOView&, const std::optional<CardIOCreditCardInfo>& info) {
  if (info) {
    // Stored raw first, because setCCformat leaves the field alone when it refuses a number. A
    // 17-digit reading therefore stays visible ungrouped, and btn_next rejects it by its length.
    tf_ccnum().setText(info->cardNumber);
    setCCformat(tf_ccnum(), {0, info->cardNumber.size()}, info->cardNumber);
    // Month 0 means no expiry was read: the field stays empty and the wheels stay where they are.
    if (info->expiryMonth != 0) {
      char text[32];
      // The width of 2 is a minimum, so a four-digit year is written in full. A reader giving 27
      // yields "03/27", which checkCCdata later empties so that it is chosen again on the wheels.
      std::snprintf(text, sizeof text, "%02u/%02u\n", info->expiryMonth, info->expiryYear);
      tf_expDate().setText(text);
      picker_->selectRow(int(info->expiryMonth) - 1, 0, true);
      // A year beyond the wheel's last row selects that row; the text keeps the year read.
      picker_->selectRow(std::min(getIdxOfCCyear(int(info->expiryYear)), kYearRows - 1), 1, true);
    }
    table_->setTableHeaderView(cardImageView_);
    cardImageView_->setImage(info->cardImage);
    ui::Rect r = cardImageView_->frame();
    cardImageView_->setFrame({r.origin.x, 65, r.size.width, r.size.height});
  }
  table_->setContentOffset({0, 0}, true);
  cardView_->removeFromSuperview();
}

}  // namespace orvo
