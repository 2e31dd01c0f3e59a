/*
 * Shows pick tickets in a table and passes the numbers of the checked ones to the pick-up screen.
 * A request leaves when the view loads or the sort control changes. Its answer is filtered by
 * `ticketsOf` into rows plus a count, which replace `listContent_` and `checkedQty_` together.
 * Taps and Check All then edit the rows' "IsChecked" text and adjust the count in step. The
 * counter label and the Next button read only that count, so code that changes a check must update
 * the count before refreshing them.
 */
#include "app/picking/PickTicketViewController.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/core/AnswerForms.h"
#include "app/core/AlertClass.h"
#include "app/core/AppException.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/Util.h"
#include "app/picking/PickUpViewController.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

using nlohmann::json;

namespace {

const ui::Color kCheckedTime = ui::Color::rgb(0.15, 0.31, 0.07, 1.0);
const ui::Color kNextEnabled = ui::Color::rgb(0.15, 0.41, 0.07, 1.0);
const ui::Color kNextDisabled = ui::Color::rgb(0.5, 0.5, 0.5, 0.3);
constexpr double kSortBarHeight = 44;
// Also the height of the table's section header, which `heightForHeaderInSection` reads from the
// frame of `view_total_`.
constexpr double kTotalBarHeight = 40;

// The check is kept as text in the row: exactly "True" is checked, and anything else, a row
// without the key included, is unchecked.
bool isChecked(const json& row) {
  return foundation::textValue(answer_forms::declaredValue("GetPickList", "[]", row, "IsChecked")) == "True";
}

// A row value for a label: its text, "" when absent. Only what the pick list's declaration
// names is read (`answer_forms::UndeclaredKey` otherwise).
std::string field(const json& row, const char* key) {
  const json& v = answer_forms::declaredValue("GetPickList", "[]", row, key);
  return shownText(v);
}

// The tickets of an answer (its rows that are tickets) and how many of them come checked:
// made off the main thread for a large answer (`ScreenRequest::digest`), else by the answer
// method.
struct Tickets {
  // Starts as an array, not null, so an answer whose rows are all refused still gives an empty
  // list.
  json rows = json::array();
  long long checked = 0;
};

// Filters and counts in one pass, so the count fits the rows kept: three rows, one refused and one
// of the others checked, give two tickets and a count of 1. It may run on a worker, so it reads
// the answer alone and touches no screen state. The result travels as `shared_ptr<void>` and the
// answer method casts it back to `Tickets`, so both must change together. Null means the answer
// held no array.
std::shared_ptr<void> ticketsOf(const RequestAnswer& answer) {
  const auto& rows = answer.object;
  if (!rows || !rows->is_array()) return nullptr;
  auto tickets = std::make_shared<Tickets>();
  for (const auto& row : *rows)
    if (row.is_object() && !answer.refused(row)) {
      tickets->rows.push_back(row);
      tickets->checked += isChecked(row) ? 1 : 0;
    }
  return tickets;
}

}  // namespace

// ----- Cell

PickTicketTableViewCell::PickTicketTableViewCell()
    : ui::TableViewCell(ui::CellStyle::Default, kReuseIdentifier) {
  // Every text of the row is the server's: a long press reads a cut one whole while a tap checks
  // the ticket. Each shrinks to fit its column first.
  auto label = [this](ui::Rect frame, double size, bool bold = false) {
    auto l = ui::makeView<ui::RowTextLabel>(frame);
    l->setFont(bold ? ui::Font::boldSystemFont(size) : ui::Font::systemFont(size));
    l->setAdjustsFontSizeToFitWidth(true);
    contentView().addSubview(l);
    return l;
  };
  // The columns leave 4 points between them: the number ends at 100, the time runs from 104 to
  // 190, the customer from 194 to 284, and the check mark starts at 288. The three lines end at
  // 24, 43 and 62, inside the row height of 66.
  lbl_pickno = label({10, 4, 90, 20}, 15, true);
  lbl_pickTime = label({104, 4, 86, 20}, 13);
  lbl_pickTime->setTextAlignment(ui::TextAlignment::Center);
  lbl_pickTime->setTextColor(ui::Color::whiteColor());
  lbl_customer = label({194, 4, 90, 20}, 14, true);
  lbl_so = label({10, 25, 90, 18}, 13);
  lbl_wh = label({104, 25, 60, 18}, 13);
  lbl_shipvia = label({168, 25, 116, 18}, 13);
  // The ticket's memo, of any length, is cut at the row's end, not shrunk: a tap on it shows it
  // whole.
  lbl_memo = ui::makeView<ui::AnyLengthLabel>(ui::Rect(10, 44, 274, 18));
  lbl_memo->setFont(ui::Font::systemFont(12));
  contentView().addSubview(lbl_memo);
  lbl_memo->setTextColor(ui::Color::darkGray());
  iv_checked = ui::makeView<ui::ImageView>(ui::Rect(288, 19, 28, 28));
  iv_checked->setImage(ui::Image::named("Checkmark-96.png"));
  iv_checked->setContentMode(ui::ContentMode::ScaleAspectFit);
  iv_checked->setAccessibilityLabel("Checked");
  contentView().addSubview(iv_checked);
}

// ----- Screen

PickTicketViewController::PickTicketViewController(std::string nibName)
    : ui::ViewController(std::move(nibName)), listContent_(std::make_unique<json>(json::array())) {}

// Defined here because the header only forward-declares `json`, and the `unique_ptr` needs the
// complete type to delete it.
PickTicketViewController::~PickTicketViewController() = default;

// The table itself is the screen's view. The two bars are only built here: `viewDidLoad` installs
// the sort bar as the table's header, and the total bar is handed out by `viewForHeaderInSection`.
void PickTicketViewController::loadView() {
  pickTableView_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  pickTableView_->setFrame({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});

  view_seg_ = ui::makeView<ui::View>(ui::Rect(0, 0, ui::Window::kScreenWidth, kSortBarHeight));
  view_seg_->setBackgroundColor(ui::Color::white(0.95));
  seg_sortby_ = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"Pick No", "Customer"});
  seg_sortby_->setFrame({40, 7, 240, 30});
  // Segment 0 matches the first request, which `viewDidLoad` sends with `byCustomer` false.
  seg_sortby_->setSelectedSegmentIndex(0);
  seg_sortby_->addTarget(this, [this](ui::Control&) { btn_sortby(); }, ui::ValueChanged);
  view_seg_->addSubview(seg_sortby_);

  view_total_ = ui::makeView<ui::View>(ui::Rect(0, 0, ui::Window::kScreenWidth, kTotalBarHeight));
  view_total_->setBackgroundColor(ui::Color::white(0.85));
  lbl_pickQty_ = ui::makeView<ui::Label>(ui::Rect(12, 8, 180, 24));
  lbl_pickQty_->setFont(ui::Font::boldSystemFont(15));
  lbl_pickQty_->setAccessibilityLabel("Pick ticket count");
  view_total_->addSubview(lbl_pickQty_);
  btn_next_ = ui::Button::make("Next", ui::Rect(230, 5, 80, 30), ui::ButtonType::System);
  btn_next_->setCornerRadius(5);
  btn_next_->addTarget(this, [this](ui::Control&) { btn_next(); }, ui::TouchUpInside);
  view_total_->addSubview(btn_next_);
  setView(pickTableView_);
}

void PickTicketViewController::viewDidLoad() {
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  setTitle(ui::localizedString("Pick Ticket List"));
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      ui::localizedString("Back"), ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { backFunc(); }));
  checkAllItem_ = ui::BarButtonItem::withTitle(ui::localizedString("Check All"), ui::BarButtonItemStyle::Plain,
                                               [this](ui::BarButtonItem&) { checkAllFunc(); });
  checkAllItem_->setTintColor(ui::Color::green());
  navigationItem().setRightBarButtonItem(checkAllItem_);
  *listContent_ = json::array();
  checkedQty_ = 0;
  isCheckedAll_ = false;
  pickTableView_->setDataSource(self<ui::TableViewDataSource>());
  pickTableView_->setDelegate(self<ui::TableViewDelegate>());
  pickTableView_->setTableHeaderView(view_seg_);
  // Draws the empty state before the request goes out: the counter reads "0" and Next stays off
  // until tickets arrive.
  listChanged();
  callGetPickList(false);
}

void PickTicketViewController::callGetPickList(bool byCustomer) {
  ScreenRequest r;
  r.operation = "GetPickList";
  r.url = Util::getServerInfo(true);
  // No customer is sent as an empty text, which asks for the tickets of every customer.
  r.params = {{"customer", customerID_.value_or("")}, SoapParam::integer("orderbyCustomer", byCustomer ? 1 : 0)};
  r.requestMethod = "-[PickTicketViewController callGetPickList:]";
  r.answerMethod = "-[PickTicketViewController getPickListResponseData:]";
  r.digest = ticketsOf;
  sendScreenRequest(
      *this, std::move(r), [this](const RequestAnswer& a) { getPickListResponseData(a); },
      [this](const ServiceFailure& f) { errorResponseData(f); });
}

void PickTicketViewController::getPickListResponseData(const RequestAnswer& answer) {
  // Whatever the answer holds, the table never shows rows of an earlier list; the list it
  // replaces is freed off the main thread.
  auto gone = std::make_shared<json>(std::move(*listContent_));
  // The move leaves `*listContent_` a null value, so it is made an empty array again at once,
  // before anything can read it as a list.
  foundation::BackgroundQueue::post([gone = std::move(gone)]() mutable { gone.reset(); });
  *listContent_ = json::array();
  checkedQty_ = 0;
  // The destructor refreshes the table, counter and button on each way out of this method, early
  // returns included. It runs at the end of the scope, after the new rows and count are in place.
  struct Refresh {
    PickTicketViewController* self;
    ~Refresh() { self->listChanged(); }
  } refresh{this};

  const ListAnswer list = answer.list();
  if (list.refused()) {
    // The server's refusal of the whole list, in its own words, as a refusal row is told.
    std::weak_ptr<PickTicketViewController> w = self<PickTicketViewController>();
    // The alert's button is pressed later, when the screen may be gone, so the handler holds it
    // weakly and does nothing if it no longer exists.
    AlertClass::AlertView(*this, 0, 1, list.refusalText("The server could not give the pick tickets."), "", [w] {
      if (auto s = w.lock()) s->backFunc();
    }, nullptr);
    return;
  }
  const auto* rows = list.rows();
  if (!rows) return;  // not JSON: "JSON Error" has been shown
  // A refusal is the server's word for the whole list; any other row that is one is not a
  // pick ticket either (its values were not held to their forms).
  if (!rows->empty() && answer.refused(rows->front())) {
    // The refused row's "Error" text becomes the alert's title, as in "There is no pick ticket for
    // C1006.", and OK leaves the screen. The list stays empty behind the alert.
    std::weak_ptr<PickTicketViewController> w = self<PickTicketViewController>();
    AlertClass::AlertView(*this, 0, 1, field(rows->front(), "Error"), "", [w] {
      if (auto s = w.lock()) s->backFunc();
    }, nullptr);
    return;
  }
  // The tickets as a large answer's worker made them (`ticketsOf`), else made here.
  auto tickets = std::static_pointer_cast<Tickets>(answer.digest ? answer.digest : ticketsOf(answer));
  *listContent_ = std::move(tickets->rows);
  // Taken from the same pass as the rows; tickets that the server sends already checked count from
  // the start.
  checkedQty_ = tickets->checked;
}

// Leaves the list and the count alone, so after a failed request the tickets shown before stay,
// with their checks.
void PickTicketViewController::errorResponseData(const ServiceFailure& failure) {
  if (orvoDelegate_) orvoDelegate_->errorResponseData(failure);
}

int PickTicketViewController::numberOfRowsInSection(ui::TableView&, int) { return int(listContent_->size()); }

std::optional<double> PickTicketViewController::heightForHeaderInSection(ui::TableView&, int) {
  return view_total_->frame().size.height;
}

// A reused cell still carries another ticket's content, so each label, the check mark's visibility
// and the time's background are set on both outcomes, not only when the ticket is checked.
std::shared_ptr<ui::TableViewCell> PickTicketViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                   ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<PickTicketTableViewCell>(
      table.dequeueReusableCellWithIdentifier(PickTicketTableViewCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<PickTicketTableViewCell>();
  if (ip.row < 0 || ip.row >= int(listContent_->size())) return cell;
  const json& row = (*listContent_)[size_t(ip.row)];
  cell->lbl_pickno->setText(field(row, "PickNo"));
  cell->lbl_pickTime->setText(field(row, "PickDate"));
  cell->lbl_customer->setText(field(row, "Customer"));
  cell->lbl_so->setText(field(row, "So"));
  cell->lbl_wh->setText(field(row, "Warehouse"));
  cell->lbl_memo->setText(field(row, "Memo"));
  cell->lbl_shipvia->setText(field(row, "Shipvia"));
  const bool checked = isChecked(row);
  cell->iv_checked->setHidden(!checked);
  cell->lbl_pickTime->setBackgroundColor(checked ? kCheckedTime : ui::Color::gray());
  return cell;
}

// Flips one row and moves the count by one, so the list is not walked: with two tickets and one
// checked, a tap on the checked one turns "2 - 1 checked" into "2". Only the tapped row is
// redrawn. The Check All button keeps its state, even if the taps end up checking every row.
void PickTicketViewController::didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  if (ip.row < 0 || ip.row >= int(listContent_->size())) return;
  json& row = (*listContent_)[size_t(ip.row)];
  const bool wasChecked = isChecked(row);
  row["IsChecked"] = wasChecked ? "False" : "True";
  checkedQty_ += wasChecked ? -1 : 1;
  table.reloadRowsAtIndexPaths({ip}, ui::RowAnimation::None);
  updatePickQty();
  updateNextBtn();
}

// The direction comes from `isCheckedAll_`, not from the rows: with one of two tickets checked by
// hand, the first press checks both and the second clears both. The flag must flip only after the
// rows and the count are set, since both read its old value.
void PickTicketViewController::checkAllFunc() {
  for (auto& row : *listContent_) row["IsChecked"] = isCheckedAll_ ? "False" : "True";
  checkedQty_ = isCheckedAll_ ? 0 : (long long)listContent_->size();
  isCheckedAll_ = !isCheckedAll_;
  updateCheckAllBtn();
  listChanged();
}

void PickTicketViewController::updateCheckAllBtn() {
  checkAllItem_->setTitle(ui::localizedString(isCheckedAll_ ? "Uncheck All" : "Check All"));
  checkAllItem_->setTintColor(isCheckedAll_ ? ui::Color::red() : ui::Color::green());
}

// Resets only the button and its flag; the rows keep their checks.
void PickTicketViewController::resetCheckAllBtn() {
  isCheckedAll_ = false;
  updateCheckAllBtn();
}

// The coming answer replaces the rows, and with them the checks made here, so the button goes back
// to "Check All" first.
void PickTicketViewController::btn_sortby() {
  resetCheckAllBtn();
  callGetPickList(seg_sortby_->selectedSegmentIndex() != 0);
  // To the top of the list's section, at once (the new answer comes later).
  const double top = pickTableView_->numberOfSections() > 0 ? pickTableView_->rectForSection(0).origin.y : 0;
  // Limited to the furthest the table can scroll, for a short list: a section top of 44 with a
  // maximum offset of 10 scrolls to 10.
  pickTableView_->setContentOffset({0, std::min(top, pickTableView_->maximumOffset().y)});
}

// Four tickets with one checked read "4 - 1 checked"; with none checked, just "4".
void PickTicketViewController::updatePickQty() {
  const long long n = (long long)listContent_->size(), c = getCheckedQty();
  lbl_pickQty_->setText(c > 0 ? std::to_string(n) + " - " + std::to_string(c) + " checked" : std::to_string(n));
}

void PickTicketViewController::updateNextBtn() {
  const bool any = getCheckedQty() > 0;
  btn_next_->setEnabled(any);
  btn_next_->setBackgroundColor(any ? kNextEnabled : kNextDisabled);
  btn_next_->setTintColor(any ? ui::Color::whiteColor() : ui::Color::gray());
}

// For changes that touch the whole list. Rows and `checkedQty_` must both be settled before the
// call, because the label and the button are drawn from them here.
void PickTicketViewController::listChanged() {
  pickTableView_->reloadData();
  updatePickQty();
  updateNextBtn();
}

// Collects the numbers in list order, whatever order they were tapped in: checking P26103 and then
// P26101 still hands over P26101 first.
void PickTicketViewController::btn_next() {
  json numbers = json::array();
  for (const auto& row : *listContent_)
    if (isChecked(row)) numbers.push_back(field(row, "PickNo"));
  if (numbers.empty()) return;  // nothing to pick
  auto pickUp = ui::viewControllerFromInterface<PickUpViewController>("PickUpViewController");
  if (!pickUp) pickUp = std::make_shared<PickUpViewController>();
  // Set before the push, so the pick-up screen has its tickets by the time it is shown.
  pickUp->setJsonPickNOs(JsonClass::setJSONstringFromObj(numbers));
  if (auto* nav = navigationController()) nav->pushViewController(pickUp, true);
}

void PickTicketViewController::backFunc() {
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace orvo
