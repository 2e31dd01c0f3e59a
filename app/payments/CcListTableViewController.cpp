/*
 * Fetches the customer's cards each time the screen appears, draws them from one JSON array and
 * moves the default mark once the server has agreed. The array, listContent_, is what the methods
 * share: the list's answer replaces it whole, the table callbacks read it and updateDefaultCC
 * edits its flags. A tap leads through a question to yesUpdateDefCC; that method and the later
 * answer handler both take the row from the table's selection, not from an argument. viewDidLoad
 * has to run before a request is sent, because it sets orvoDelegate_.
 */
#include "app/payments/CcListTableViewController.h"

#include "app/core/AnswerForms.h"
#include "app/core/AlertClass.h"
#include "app/core/AppException.h"
#include "app/core/AppNames.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/ScreenSupport.h"
#include "app/payments/PaymentNames.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Values.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

using nlohmann::json;

namespace {

constexpr const char* kCellId = "CclistCell";

// A value of a card row, read through the card list's declaration.
const json& cardValue(const json& row, const char* key) {
  return answer_forms::declaredValue("GetCClist", "[]", row, key);
}

std::string text(const json& row, const char* key) {
  const json& v = cardValue(row, key);
  return shownText(v);
}

std::shared_ptr<ui::Image> brandImage(const std::string& type) {
  // The match is exact, so "Visa" or "JCB" gets no picture.
  if (type == "VISA") return ui::Image::named("visa.png");
  if (type == "MASTERCARD") return ui::Image::named("master.png");
  if (type == "AMEX") return ui::Image::named("amex.png");
  if (type == "DISCOVER") return ui::Image::named("discover.png");
  return nullptr;
}

}  // namespace

CcListTableViewCell::CcListTableViewCell() : ui::TableViewCell(ui::CellStyle::Default, kCellId) {
  // Every text of the row is the server's: a long press reads a cut one whole while a tap makes
  // the card the default. Each shrinks to fit its column first.
  auto label = [this](ui::Rect frame, double size) {
    auto l = ui::makeView<ui::RowTextLabel>(frame);
    l->setFont(ui::Font::systemFont(size));
    l->setAdjustsFontSizeToFitWidth(true);
    contentView().addSubview(l);
    return l;
  };
  iv_ccType = ui::makeView<ui::ImageView>(ui::Rect{8, 8, 40, 26});
  contentView().addSubview(iv_ccType);
  lbl_ccNum = label({56, 6, 200, 22}, 16);
  // White text relies on the blue or grey background that cellForRowAtIndexPath gives this label.
  lbl_ccNum->setTextColor(ui::Color::whiteColor());
  lbl_name = label({56, 30, 200, 18}, 13);
  lbl_expDate = label({56, 50, 80, 18}, 13);
  lbl_cvv = label({140, 50, 50, 18}, 13);
  lbl_accountId = label({200, 50, 70, 18}, 13);
  // The card's memo, of any length, is cut at the row's end, not shrunk: a tap on it shows it
  // whole.
  lbl_memo = ui::makeView<ui::AnyLengthLabel>(ui::Rect{8, 70, 260, 18});
  lbl_memo->setFont(ui::Font::systemFont(12));
  contentView().addSubview(lbl_memo);
}

void CcListTableViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  table_->setFrame({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
  // The lowest label of the cell, the memo, ends at 70 + 18 = 88, so 92 leaves 4 points below it.
  // Change this height together with the frames in the cell's constructor.
  table_->setRowHeight(92);
  table_->registerCellFactory(kCellId, [] { return std::make_shared<CcListTableViewCell>(); });
  setView(table_);
}

void CcListTableViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  if (title().empty()) setTitle(ui::localizedString("Select a default CC"));
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  listContent_ = json::array();
  // The buttons belong to this controller's own navigation item, so their blocks hold it weakly; a
  // strong capture would let the screen keep itself alive.
  std::weak_ptr<CcListTableViewController> weak = self<CcListTableViewController>();
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      ui::localizedString("Back"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
        if (auto s = weak.lock()) s->backFunc();
      }));
  auto done = ui::BarButtonItem::withTitle(ui::localizedString("Done"), ui::BarButtonItemStyle::Plain,
                                           [weak](ui::BarButtonItem&) {
                                             if (auto s = weak.lock()) s->doneFunc();
                                           });
  done->setTintColor(ui::Color::green());
  navigationItem().setRightBarButtonItem(done);
  table_->setDataSource(self<ui::TableViewDataSource>());
  table_->setDelegate(self<ui::TableViewDelegate>());
}

void CcListTableViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  callGetCcList();
}

void CcListTableViewController::finish(bool done) {
  // Done and Back differ only in this flag. A default confirmed earlier has already gone to the
  // server, so neither button saves or undoes it.
  foundation::NotificationCenter::defaultCenter().post(kSetDefaultCcDone, nullptr, {{kIsDone, done ? "true" : "false"}});
  if (auto* nav = navigationController()) nav->dismissViewControllerAnimated(true);
  else dismissViewControllerAnimated(true);
}

void CcListTableViewController::backFunc() { finish(false); }
void CcListTableViewController::doneFunc() { finish(true); }

std::shared_ptr<ui::TableViewCell> CcListTableViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                  ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<CcListTableViewCell>(table.dequeueReusableCellWithIdentifier(kCellId));
  if (!cell) cell = std::make_shared<CcListTableViewCell>();
  // On a non-const array, operator[] past the end would grow the list with nulls, so the range is
  // checked before the row is read.
  if (ip.row < 0 || ip.row >= int(listContent_.size())) return cell;
  const json& row = listContent_[size_t(ip.row)];
  if (answer_forms::refused("GetCClist", row)) return cell;  // announced once, when the answer came
  cell->lbl_accountId->setText(text(row, "AccountId"));
  cell->lbl_ccNum->setText(text(row, "AccountNumber"));
  cell->lbl_expDate->setText(text(row, "ExpDate"));
  cell->lbl_cvv->setText(text(row, "CVV"));
  cell->lbl_name->setText(text(row, "Name"));
  cell->lbl_memo->setText(text(row, "Memo"));
  // Read with the same call as in getIdxByDefaultCC, so a row that shows the checkmark is one that
  // method can find.
  const bool isDefault = foundation::boolValue(cardValue(row, "IsDefault"));
  // Both outcomes are written out, because a reused cell still carries the colour and checkmark of
  // the row it showed before.
  cell->lbl_ccNum->setBackgroundColor(isDefault ? ui::Color::blue() : ui::Color::white(0.33));
  cell->setAccessoryType(isDefault ? ui::AccessoryType::Checkmark : ui::AccessoryType::None);
  // A brand without a picture passes null here, which takes away the picture of the cell's
  // previous row.
  cell->iv_ccType->setImage(brandImage(text(row, "CardType")));
  return cell;
}

void CcListTableViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) {
  std::weak_ptr<CcListTableViewController> weak = self<CcListTableViewController>();
  AlertClass::AlertView(*this, 0, 2, kAppAlertTitle, "Are you sure you want to update default credit card?", [weak] {
    if (auto s = weak.lock()) s->yesUpdateDefCC();
  }, Answer::changesNothing());
}

void CcListTableViewController::yesUpdateDefCC() {
  // The question may be answered long after the tap, so the selection is read now and checked
  // against the list as it stands now.
  auto ip = table_->indexPathForSelectedRow();
  if (!ip || ip->row < 0 || ip->row >= int(listContent_.size())) return;
  // The server's refusal row is no card: its values were never held to their forms.
  if (answer_forms::refused("GetCClist", listContent_[size_t(ip->row)])) return;
  callSetDefaultCC(text(listContent_[size_t(ip->row)], "AccountId"));
}

void CcListTableViewController::callGetCcList() {
  ScreenRequest r;
  r.operation = "GetCClist";
  // The customer is read at the moment of sending, so a changed customerID takes effect the next
  // time the screen appears.
  r.params = {{"customer", orvoDelegate_->globalSO().customerID}};
  r.requestMethod = "-[CcListTableViewController callGetCcList]";
  r.answerMethod = "-[CcListTableViewController getCClistResponseData:]";
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { getCClistResponseData(a); });
}

void CcListTableViewController::getCClistResponseData(const RequestAnswer& a) {
  const ListAnswer list = a.list();
  if (list.refused()) {
    // The server's own words; the list stays as it was.
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                             list.refusalText("It can not be opend on iPod. Please check on Orvo."));
    return;
  }
  const auto* rows = list.rows();
  // Without rows the earlier list and its drawing stay untouched.
  if (!rows) return;
  // Rows are read as dictionaries: anything else never reaches the list.
  bool cards = rows->is_array();
  // The whole answer is checked before listContent_ is assigned: one element that is no object, as
  // in [{...}, 5], throws and leaves the earlier list in place.
  for (const auto& row : *rows) cards = cards && row.is_object();
  if (!cards) throw AppException("NSInvalidArgumentException", "GetCClist answer is not a list of cards");
  listContent_ = *rows;
  table_->reloadData();
  // The rows are folded into one flag so that several refused rows still raise a single alert.
  // Such rows stay in the list; cellForRowAtIndexPath does not fill them in and yesUpdateDefCC
  // does not send them.
  bool refused = false;
  for (const auto& row : listContent_) refused = refused || answer_forms::refused("GetCClist", row);
  if (refused)
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                             "It can not be opend on iPod. Please check on Orvo.");
}

void CcListTableViewController::callSetDefaultCC(const std::string& accountId) {
  ScreenRequest r;
  r.operation = "SetDefaultCC";
  r.params = {{"customer", orvoDelegate_->globalSO().customerID}, {"accountId", accountId}};
  r.requestMethod = "-[CcListTableViewController callSetDefaultCC:]";
  r.answerMethod = "-[CcListTableViewController setDefaultCCResponseData:]";
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) {
    try {
      setDefaultCCResponseData(a);
    } catch (...) {
      // The table is redrawn on failure too, so that it shows the marks as listContent_ holds
      // them; the rethrow leaves the error to whoever called this block.
      table_->reloadData();
      throw;
    }
    table_->reloadData();
  });
}

void CcListTableViewController::setDefaultCCResponseData(const RequestAnswer& a) {
  const auto& answer = a.requireObject();
  if (!answer) return;
  if (!a.refused(*answer)) {
    // The flag is read as the list shows it ("True", "true", 1, "Y"): every card shown as
    // the default stops being one, so that one default is shown after the move.
    for (int old = getIdxByDefaultCC(); old >= 0; old = getIdxByDefaultCC()) updateDefaultCC(old, false);
    if (auto ip = table_->indexPathForSelectedRow()) updateDefaultCC(ip->row, true);
    return;
  }
  AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error",
                           "There is an issue. Please update the default CC on Orvo");
}

// Gives the first default only, or -1 when there is none; to reach several, clear each one and
// search again.
int CcListTableViewController::getIdxByDefaultCC() const {
  for (size_t i = 0; i < listContent_.size(); ++i)
    if (foundation::boolValue(cardValue(listContent_[i], "IsDefault"))) return int(i);
  return -1;
}

void CcListTableViewController::updateDefaultCC(int index, bool value) {
  if (index < 0 || index >= int(listContent_.size())) return;
  // The flag is stored as text whatever form the server used, so a 1 or "Y" turns into "False".
  // The clearing loop ends only because boolValue reads "False" as not set. Indexing by key needs
  // the row to be an object, which getCClistResponseData has checked.
  listContent_[size_t(index)]["IsDefault"] = value ? "True" : "False";
}

}  // namespace orvo
