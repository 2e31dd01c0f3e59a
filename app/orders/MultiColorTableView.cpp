/*
 * Shows the colours or sizes of a style as a grid with a quantity per row, and posts the rows that
 * were given one when NEXT is tapped. viewDidLoad builds the views and shortly afterwards asks the
 * server; the answer fills listContent_, takes over the quantities of orderListArray_ and then
 * converts the limits, in that order. Typing, the row steppers and the prepack stepper meet in
 * checkOverBookingLimit, which applies the booking rule, writes the row and refreshes the totals.
 * Cells are drawn from listContent_, and the tag of a cell's text field tells which row it edits.
 */
#include "app/orders/MultiColorTableView.h"

#include <algorithm>
#include <climits>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/CustomCellForMultiColor.h"
#include "app/orders/ImageViewClass.h"
#include "app/orders/MultiColorRows.h"
#include "app/orders/OrderCart.h"
#include "app/orders/PriceClass.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

using nlohmann::json;
using cart::field;
using namespace std::chrono_literals;

namespace {

constexpr double kBarHeight = 44;
constexpr double kGridFooterHeight = 50;
const ui::Color kGridUpcGreen = ui::Color::rgb(0, 0.88, 0);

}  // namespace

// The keyboard handlers hold a plain `this`, so they must be unregistered before the object is
// gone. The warning observer is normally removed on disappearing; removing it here covers a screen
// destroyed without that.
MultiColorTableView::~MultiColorTableView() {
  foundation::NotificationCenter::defaultCenter().removeObserver(&observerToken_);
  foundation::NotificationCenter::defaultCenter().removeObserver(&keyboardToken_);
}

// A null `keyboard` means it is hiding, and the footer goes back to the bottom of the view.
void MultiColorTableView::footerAboveKeyboard(const json* keyboard) {
  // The observers are registered before the footer is created, so a notification may find some of
  // the views missing.
  if (!footerView_ || !table_ || !isViewLoaded()) return;
  ui::View& root = view();
  const double bottom = root.frame().height();
  double top = bottom;  // where the keyboard begins, in the screen's points
  if (keyboard && root.window()) {
    const json& end = foundation::valueForKey(*keyboard, ui::kKeyboardFrameEndUserInfoKey);  // not an answer
    const double keyboardTop = foundation::doubleValue(foundation::valueForKey(end, "y"));  // not an answer
    // The keyboard's top comes in window coordinates and is shifted by where this view starts: a
    // keyboard at 264 over a view starting at 64 gives 200. The lower bound keeps the footer
    // inside the view, the upper one keeps it at the bottom when the keyboard ends up outside.
    top = std::clamp(keyboardTop - root.convertRectToWindow(root.bounds()).y(), kGridFooterHeight, bottom);
  }
  ui::Rect footer = footerView_->frame();
  footerView_->setFrame({footer.x(), top - kGridFooterHeight, footer.width(), footer.height()});
  const ui::Rect grid = table_->frame();
  // The grid keeps its upper edge, which is 44 with the prepack bar and 0 without, and gives up
  // height only. With the keyboard at 200 and the bar shown, 200 - 50 - 44 = 106 points remain;
  // the floor of 0 avoids a negative height.
  table_->setFrame({grid.x(), grid.y(), grid.width(), std::max(0.0, top - kGridFooterHeight - grid.y())});
}

void MultiColorTableView::viewDidLoad() {
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  setTitle(ui::localizedString("Multi Color"));
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      ui::localizedString("Back"), ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { backFunc(); }));
  auto next = ui::BarButtonItem::withTitle(ui::localizedString("NEXT"), ui::BarButtonItemStyle::Plain,
                                           [this](ui::BarButtonItem&) { nextFunc(); });
  next->setTintColor(kGridUpcGreen);
  navigationItem().setRightBarButtonItem(next);
  listContent_ = json::array();

  ui::View& root = view();
  root.setBackgroundColor(ui::Color::whiteColor());
  const double height = ui::Window::kScreenHeight - 64;
  prepackView_ = ui::makeView<ui::View>({0, 0, ui::Window::kScreenWidth, kBarHeight});
  prepackView_->setBackgroundColor(ui::Color::white(0.9));
  // The sizes' codes and shares, the server's texts: read whole when cut.
  prepackRatio_ = ui::makeView<ui::AnyLengthLabel>(ui::Rect{5, 4, 130, 36});
  prepackRatio_->setFont(ui::Font::systemFont(12));
  prepackRatio_->setAdjustsFontSizeToFitWidth(true);
  prepackView_->addSubview(prepackRatio_);
  prepackQty_ = ui::makeView<ui::TextField>({140, 7, 60, 30});
  prepackQty_->setTextAlignment(ui::TextAlignment::Center);
  // Display only: the count is changed with the stepper beside it, and stepperPrepackQtyFunc
  // writes the text.
  prepackQty_->setEnabled(false);
  prepackQty_->setAccessibilityLabel("Prepacks");
  prepackView_->addSubview(prepackQty_);
  prepackStepper_ = std::make_shared<ui::Stepper>();
  prepackStepper_->setFrame({215, 7, ui::Stepper::kWidth, ui::Stepper::kHeight});
  prepackStepper_->setMaximumValue(999);
  prepackStepper_->addTarget(this, [this](ui::Control&) { stepperPrepackQtyFunc(); }, ui::ValueChanged);
  prepackView_->addSubview(prepackStepper_);
  root.addSubview(prepackView_);

  table_ = ui::makeView<ui::TableView>({0, kBarHeight, ui::Window::kScreenWidth, height - kBarHeight - kGridFooterHeight});
  // Shared by the cell factory and the delayed request. The table belongs to this object and holds
  // the factory, so a strong pointer there would keep the two alive for good.
  std::weak_ptr<MultiColorTableView> weak = self<MultiColorTableView>();
  table_->registerCellFactory("MultiColorCell", [weak] {
    auto cell = std::make_shared<CustomCellForMultiColor>();
    cell->setAccessoryType(ui::AccessoryType::None);
    if (auto grid = weak.lock()) {
      cell->txt_packQty().setDelegate(grid->self<ui::TextFieldDelegate>());
      // After the cell's own rule: the grid stores what the stepper now shows.
      std::weak_ptr<CustomCellForMultiColor> weakCell = cell;
      // The handler is held by the cell's own stepper, so it has only a weak pointer to the cell;
      // a strong one would make the cell keep itself alive.
      cell->stepper_qty().addTarget(cell.get(), [weak, weakCell](ui::Control& c) {
        auto g = weak.lock();
        auto cl = weakCell.lock();
        // The tag is read when the stepper is tapped, not when the handler is made, because a
        // reused cell stands for another row by then.
        if (g && cl) g->stepperQtyFunc(cl->txt_packQty().tag(), int(static_cast<ui::Stepper&>(c).value()));
      }, ui::ValueChanged);
    }
    return cell;
  });
  root.addSubview(table_);
  // The totals stay in sight above the number pad, the grid ending above them; set before
  // the keyboard avoidance below looks at the grid, which then keeps the rows under the pad
  // reachable and the row being edited in sight.
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.addObserver(&keyboardToken_, ui::kKeyboardWillShowNotification, nullptr,
                     [this](const foundation::Notification& n) { footerAboveKeyboard(&n.userInfo); });
  center.addObserver(&keyboardToken_, ui::kKeyboardWillHideNotification, nullptr,
                     [this](const foundation::Notification&) { footerAboveKeyboard(nullptr); });
  keyboardAvoidance_ = std::make_unique<ui::KeyboardAvoidance>(table_);

  footerView_ = ui::makeView<ui::View>({0, height - kGridFooterHeight, ui::Window::kScreenWidth, kGridFooterHeight});
  footerView_->setBackgroundColor(ui::Color::white(0.15));
  totalQty_ = ui::makeView<ui::Label>(ui::Rect{10, 10, 120, 30});
  totalExtPrice_ = ui::makeView<ui::Label>(ui::Rect{140, 10, 170, 30});
  for (const auto& l : {totalQty_, totalExtPrice_}) {
    l->setFont(ui::Font::boldSystemFont(17));
    l->setTextColor(ui::Color::whiteColor());
    footerView_->addSubview(l);
  }
  totalExtPrice_->setTextAlignment(ui::TextAlignment::Right);
  root.addSubview(footerView_);

  // bundleOrSizecode_ is used as a row key later: together with "Color" it matches order lines to
  // grid rows. The prepack bar belongs to the size mode, and hiding it moves the table, so the
  // table must exist by now.
  if (kind_ == "bundle") {
    bundleOrSizecode_ = "Bundle";
    hideUPCprepackQtyView();
  } else {
    bundleOrSizecode_ = "SizeCode";
  }
  // Connected after the footer labels exist, because numberOfSectionsInTableView calls setTotal,
  // which writes into them.
  table_->setDataSource(self<ui::TableViewDataSource>());
  table_->setDelegate(self<ui::TableViewDelegate>());
  // The screen may be closed before the delay is over; the weak pointer then makes this do
  // nothing.
  foundation::MainQueue::postAfter(100ms, [weak] {
    if (auto g = weak.lock()) g->GetMultiColorList();
  });
}

void MultiColorTableView::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  std::weak_ptr<MultiColorTableView> weak = self<MultiColorTableView>();
  // Registered on each appearance and removed on disappearance, so the warning is raised by this
  // screen only while it is in use.
  foundation::NotificationCenter::defaultCenter().addUniqueObserver(
      &observerToken_, kShowOverbookedWarning, nullptr, [weak](const foundation::Notification&) {
        if (auto g = weak.lock()) g->showOverBookedWarning();
      });
  if (foundation::UserDefaults::standard().boolForKey(defaults::timeOutFunc) && orvoDelegate_)
    orvoDelegate_->timeOutInit();
}

void MultiColorTableView::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  foundation::NotificationCenter::defaultCenter().removeObserver(&observerToken_);
}

// ----- Rows from the server

void MultiColorTableView::GetMultiColorList() {
  const Settings& settings = orvoDelegate_->settings();
  const GlobalSO& so = orvoDelegate_->globalSO();
  ScreenRequest r;
  r.operation = "GetMultiColorList";
  r.requestMethod = "-[MultiColorTableView GetMultiColorList]";
  r.answerMethod = "-[MultiColorTableView GetMultiColorListResponseData:]";
  std::string orderList;
  // Real-time mode sends the lines the order holds, wrapped as the "MULTICOLOR" entry of a
  // one-element array. Otherwise the text stays empty, and storedLimit takes the held quantity off
  // on this side.
  if (settings.realtimeSoFlag) orderList = foundation::prettyJson(json::array({{{"MULTICOLOR", orderListArray_}}}));
  r.params = {{"Type", kind_},
              {"Color", color_},
              {"Style", style_},
              {"CustomerCode", so.customerID},
              {"StoreCode", so.storeID},
              SoapParam::integer("PriceEditLevel", so.priceEditLevel),
              {"PriceLevel", so.priceLevel},
              SoapParam::rate("OrderDiscountRate", so.orderDiscountRate),
              SoapParam::integer("DupItemMode", settings.dupItemHandlingFlag ? 1 : 0),
              {"EditOrderNum", so.orderNumber},
              {"OrderList", orderList},
              {"WH", settings.isStockWHMode ? so.warehouseCode : std::string()}};
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { GetMultiColorListResponseData(a); });
}

void MultiColorTableView::GetMultiColorListResponseData(const RequestAnswer& a) {
  const ListAnswer list = a.list();
  if (list.refused()) {
    // The server's own words; the grid stays empty.
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                             list.refusalText("The server could not give the colours of this style."));
    return;
  }
  const auto* answer = list.rows();
  if (!answer) return;  // not JSON: the reading alert has been shown; the grid stays empty
  // Every row is read before any is shown: one row of no readable form leaves the grid empty.
  std::vector<json> rows;
  for (const auto& element : *answer) rows.push_back(multicolor::rowFromAnswer(element, a.operation));
  for (auto& row : rows) listContent_.push_back(std::move(row));
  const Settings& settings = orvoDelegate_->settings();
  // Only the size mode with its setting switched on can show the prepack bar, and the first row
  // alone decides whether there is prepack information.
  if (settings.isUpcSizeModeInitialPrepackQty && bundleOrSizecode_ == "SizeCode") {
    // Element 0 is read just below and again by setUPCprepackRatioInfo and setExistingQty, so an
    // empty list must not get past this point in this mode.
    if (listContent_.empty()) throw std::runtime_error("index 0 beyond bounds for empty array");
    if (!field(listContent_[0], "PrepackInfo").empty()) hasUPCprepackInfo_ = true;
  }
  updateUPCprepackQtyView();
  // Must come before the limits are converted, since storedLimit subtracts the row's quantity.
  // With a server limit of 5 and 2 in the cart, normal mode keeps 3 and a ceiling of 5; converted
  // first, the limit would stay 5 and the ceiling would become 7.
  setExistingQty();
  // The server's limits become what may still be booked beyond each row's quantity, once.
  for (auto& row : listContent_)
    multicolor::updateQty(row, std::nullopt, std::nullopt,
                          multicolor::storedLimit(row, settings.dupItemHandlingFlag, settings.realtimeSoFlag));
  // setExistingQty has already reloaded the table, but with the unconverted limits; this second
  // reload hands the cells the final ceilings.
  table_->reloadData();
}

void MultiColorTableView::updateUPCprepackQtyView() {
  if (!hasUPCprepackInfo_)
    hideUPCprepackQtyView();
  else
    setUPCprepackRatioInfo();
}

void MultiColorTableView::hideUPCprepackQtyView() {
  prepackView_->setHidden(true);
  // The grid takes over the bar's room: it starts at 0 and still ends where the footer begins.
  table_->setFrame({table_->frame().x(), 0, table_->frame().width(), view().frame().height() - kGridFooterHeight});
}

void MultiColorTableView::setUPCprepackRatioInfo() {
  // The table is not moved here; it keeps the place below the bar that viewDidLoad gave it.
  prepackView_->setHidden(false);
  // Sizes follow the order of the rows, while the shares come from the first row's ratio: rows S
  // and M with {"S": 1, "M": 2} read "S/M (1/2)". A size the ratio lacks is shown with 0.
  const auto ratio = multicolor::prepackRatio(field(listContent_[0], "PrepackInfo"));
  std::string sizes, ratios;
  for (size_t i = 0; i < listContent_.size(); ++i) {
    const std::string size = field(listContent_[i], "SizeCode");
    auto it = ratio.find(size);
    sizes += size;
    ratios += std::to_string(it == ratio.end() ? 0 : it->second);
    if (i + 1 < listContent_.size()) {
      sizes += "/";
      ratios += "/";
    }
  }
  prepackRatio_->setText(sizes + " (" + ratios + ")");
}

void MultiColorTableView::setExistingQty() {
  // INT_MAX stands for "no order line matched yet"; if it is still there at the end, the prepack
  // field and stepper are left alone.
  int smallest = INT_MAX, largest = 0;
  std::map<std::string, int> ratio;
  if (hasUPCprepackInfo_) ratio = multicolor::prepackRatio(field(listContent_[0], "PrepackInfo"));
  for (size_t i = 0; i < listContent_.size(); ++i) {
    // A copy, so that the comparisons below do not depend on what updateQty writes into the list
    // meanwhile. If several lines match one row, the quantity and price of the last one stay.
    const json row = listContent_[i];
    for (const auto& line : orderListArray_) {
      if (field(line, "Color") != field(row, "Color") ||
          field(line, bundleOrSizecode_.c_str()) != field(row, bundleOrSizecode_.c_str()))
        continue;
      if (hasUPCprepackInfo_) {
        auto it = ratio.find(field(row, "SizeCode"));
        const int r = it == ratio.end() ? 0 : it->second;
        const int qty = cart::intOf(field(line, "Qty"));
        // Whole prepacks covered by this size: share 2 and quantity 5 give 2 packs with 1 left
        // over, which turns the count red. A share of 0 counts as 0 packs, so a quantity above 0
        // is then a remainder too.
        const int packs = r == 0 ? 0 : qty / r;
        if (qty - packs * r != 0) prepackQty_->setTextColor(ui::Color::red());
        // Differing pack counts are caught in two places. Counts of 3 and then 2 turn the field
        // red here, as a smaller one follows; 2 and then 3 leave smallest 2 and largest 3, which
        // the comparison after the loop catches.
        if (packs < smallest) {
          if (smallest != INT_MAX) prepackQty_->setTextColor(ui::Color::red());
          smallest = packs;
        } else if (packs > largest) {
          largest = packs;
        }
      }
      // No limit is passed, as the row still holds the server's figure and
      // GetMultiColorListResponseData converts it afterwards.
      multicolor::updateQty(listContent_[i], field(line, "Qty"), field(line, "Price"), std::nullopt);
    }
  }
  if (hasUPCprepackInfo_ && smallest != INT_MAX) {
    if (smallest != largest) prepackQty_->setTextColor(ui::Color::red());
    // The smallest count is shown, being the number of whole prepacks that each matched size
    // covers.
    prepackStepper_->setValue(smallest);
    prepackQty_->setText(std::to_string(smallest));
  }
  setTotal();
  table_->reloadData();
}

// A row that was never given a quantity answers "0" for display, but its record stays without
// "Qty", and nextFunc relies on that difference.
std::string MultiColorTableView::getQtyByColorBundle(const std::string& color,
                                                     const std::string& bundleOrSizeCode) const {
  for (const auto& row : listContent_)
    if (field(row, "Color") == color && field(row, bundleOrSizecode_.c_str()) == bundleOrSizeCode && row.contains("Qty"))
      return field(row, "Qty");
  return "0";
}

// ----- Quantities

int MultiColorTableView::checkOverBookingLimit(int index, int qty) {
  // An index outside the list stores nothing and gives the wanted quantity back unchanged.
  if (index < 0 || index >= int(listContent_.size())) return qty;
  json& row = listContent_[size_t(index)];
  // Holding 2 under limit 5 and asking for 10 stores 7 with limit "0", raises the warning and
  // returns 7. Callers must put the returned number into their field, as it may differ from what
  // was asked.
  const auto b = multicolor::checkOverBooking(cart::intOf(field(row, "Qty")), field(row, "OverBookingLimit"), qty);
  if (b.warn) showOverBookedWarning();
  if (b.qty) {
    multicolor::updateQty(row, std::to_string(*b.qty), std::nullopt, b.limit);
    setTotal();
  }
  return b.result;
}

void MultiColorTableView::setTotal() {
  const auto t = multicolor::totals(listContent_);
  totalQty_->setText(PriceClass::stringToComma(std::to_string(t.qty)));
  totalExtPrice_->setText(PriceClass::stringToCurrency(centsToDecimal(t.cents)));
}

bool MultiColorTableView::shouldChangeCharactersInRange(ui::TextField& field, ui::Range range,
                                                         const std::string& replacement) {
  const std::string proposed = ui::replacingUtf16Range(field.text(), range, replacement);
  if (proposed.empty()) return true;
  // Anything but the digits 0 to 9, such as a sign, a decimal point or pasted letters, refuses the
  // whole change and leaves the field as it was.
  for (char c : proposed)
    if (c < '0' || c > '9') return false;
  const int shown = checkOverBookingLimit(field.tag(), cart::intOf(proposed));
  // The text is set here, with the allowed quantity in place of the typed one: "1" extended to
  // "12" under a ceiling of 7 shows "7". The method then returns false, because true would let the
  // field apply the keystroke once more. Going through a number also turns "05" into "5".
  field.setText(std::to_string(shown));
  if (auto* cell = dynamic_cast<CustomCellForMultiColor*>(table_->cellForRowAtIndexPath({0, field.tag()})))
    cell->layoutSubviews();
  return false;
}

void MultiColorTableView::stepperQtyFunc(int index, int value) {
  const int shown = checkOverBookingLimit(index, value);
  // The cast gives null when the table has no cell for the row. Nothing is lost then, as the
  // quantity is already stored in listContent_.
  if (auto* cell = dynamic_cast<CustomCellForMultiColor*>(table_->cellForRowAtIndexPath({0, index}))) {
    cell->txt_packQty().setText(std::to_string(shown));
    cell->layoutSubviews();
  }
}

void MultiColorTableView::stepperPrepackQtyFunc() {
  // Takes away a red mark left by setExistingQty, since the quantities are now set from the pack
  // count.
  prepackQty_->setTextColor(ui::Color::blue());
  const int packs = int(prepackStepper_->value());
  prepackQty_->setText(std::to_string(packs));
  for (size_t i = 0; i < listContent_.size(); ++i) {
    const auto ratio = multicolor::prepackRatio(field(listContent_[i], "PrepackInfo"));
    auto it = ratio.find(field(listContent_[i], "SizeCode"));
    // Each row uses its own prepack text: shares S 1 and M 2 with the stepper at 3 ask for 3 and
    // 6, and a size without a share asks for 0. The booking rule applies row by row, so one size
    // may be capped while the others are not.
    checkOverBookingLimit(int(i), (it == ratio.end() ? 0 : it->second) * packs);
  }
  // checkOverBookingLimit changes the rows and the totals but no cells, so one reload after the
  // loop brings the new quantities on screen.
  table_->reloadData();
}

// Reached from checkOverBookingLimit and through the kShowOverbookedWarning notification.
void MultiColorTableView::showOverBookedWarning() {
  AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, "All ATS has been booked.\n You can't order this item more.",
                        nullptr, nullptr);
}

// ----- Table

int MultiColorTableView::numberOfSectionsInTableView(ui::TableView&) {
  // The table asks for its sections on a reload, so the footer totals are brought up to date along
  // with the rows.
  setTotal();
  return 1;
}

std::optional<double> MultiColorTableView::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  if (ip.row < 0 || ip.row >= int(listContent_.size())) return 89;
  const json& row = listContent_[size_t(ip.row)];
  const Settings& settings = orvoDelegate_->settings();
  double h = 89;
  // These conditions must stay in step with the ones that show the warning labels in
  // cellForRowAtIndexPath. A row is 89 high without a warning, 103 with one and 117 with both.
  if ((settings.dupItemHandlingFlag || settings.previousOrderFlag) && cart::intOf(field(row, "BeforeTotal")) > 0) h += 14;
  if (settings.overBookingFlag && !field(row, "OverBookingMsg").empty()) h += 14;
  return h;
}

std::shared_ptr<ui::TableViewCell> MultiColorTableView::cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<CustomCellForMultiColor>(table.dequeueReusableCellWithIdentifier("MultiColorCell"));
  if (!cell) cell = std::make_shared<CustomCellForMultiColor>();
  if (ip.row < 0 || ip.row >= int(listContent_.size())) return cell;
  const json& row = listContent_[size_t(ip.row)];
  const Settings& settings = orvoDelegate_->settings();
  // The two modes swap what the labels hold: a bundle row has its colour in lbl_color and the
  // bundle beside it, a size row has the size in lbl_color and its colour in lbl_bundle_upc.
  if (kind_ == "bundle") {
    cell->lbl_PackOrUpcQty().setBackgroundColor(ui::Color::blue());
    cell->lbl_PackOrUpcQty().setText("Pack Qty");
    cell->lbl_color().setBackgroundColor(field(row, "Color").empty() ? ui::Color::clear() : ui::Color::black());
    cell->lbl_color().setText(field(row, "Color"));
    cell->lbl_bundle_upc().setText(field(row, "Bundle"));
  } else {
    cell->lbl_PackOrUpcQty().setBackgroundColor(kGridUpcGreen);
    cell->lbl_PackOrUpcQty().setText(ui::localizedString("Single Qty"));
    cell->lbl_color().setBackgroundColor(field(row, "SizeCode").empty() ? ui::Color::clear() : ui::Color::gray());
    cell->lbl_color().setText(field(row, "SizeCode"));
    cell->lbl_bundle_upc().setText(field(row, "Color"));
  }
  cell->txt_packQty().setText(getQtyByColorBundle(field(row, "Color"), field(row, bundleOrSizecode_.c_str())));
  cell->lbl_eta().setText(field(row, "Eta"));
  cell->lbl_ats().setText(field(row, "Ats"));
  cell->lbl_ots().setText(field(row, "Ots"));
  cell->lbl_price().setText(PriceClass::stringToCurrency(field(row, "Price")));
  PriceClass::SetStyledDiscountPrice(cell->lbl_price(), field(row, "Price"), field(row, "OrgPrice"));
  // A reused cell may still show another row's figures, so both are reset before the cell gets its
  // new numbers.
  cell->lbl_unitQty().setText(ui::localizedString("0"));
  cell->lbl_extPrice().setText(ui::localizedString("$0.00"));
  // The text field and the row stepper find their row through this tag, so it must be set each
  // time a cell is filled; a stale one would change another row's quantity.
  cell->txt_packQty().setTag(ip.row);

  MultiColorCellInfo info;
  info.unitSum = cart::intOf(field(row, "Sum"));
  info.price = field(row, "Price");
  info.ats_status = foundation::boolValue(field(row, "AtsStatus"));
  info.ots_status = foundation::boolValue(field(row, "OtsStatus"));
  // The cell gets the ceiling for the whole quantity, not what is left: 2 held under limit 5
  // passes 7. A row without a limit leaves both members as they are by default.
  if (auto largest = multicolor::largestQty(row)) {
    info.overbookingLimitFlag = true;
    info.overbookingLimit = *largest;
  }
  cell->setCellItemInfo(info);

  const int beforeTotal = cart::intOf(field(row, "BeforeTotal"));
  // Clears what a reused cell showed before. The isHidden test further down also depends on it, as
  // it takes a hidden first label to be free.
  for (auto* w : {&cell->lbl_warning1(), &cell->lbl_warning2()}) {
    w->setText("");
    w->setHidden(true);
  }
  if ((settings.dupItemHandlingFlag || settings.previousOrderFlag) && beforeTotal > 0) {
    cell->lbl_warning1().setText("Existing " + std::string(settings.PrevOrderNotiOpenFlag ? "Open " : "") +
                                 "Sales Order : " + std::to_string(cart::intOf(field(row, "BeforeTime"))) +
                                 " \n Total Qty : " + std::to_string(beforeTotal));
    // Red is kept for bundle rows under duplicate-item handling; in the other cases the notice is
    // blue.
    cell->lbl_warning1().setBackgroundColor(
        settings.dupItemHandlingFlag && field(row, "Kind") == "bundle" ? ui::Color::red() : ui::Color::blue());
    cell->lbl_warning1().setHidden(false);
  }
  const std::string message = field(row, "OverBookingMsg");
  if (settings.overBookingFlag && !message.empty()) {
    // The over-booking message moves up into the first label when no earlier-order notice is
    // there, and otherwise uses the second.
    if (cell->lbl_warning1().isHidden()) {
      cell->lbl_warning1().setText(message);
      // Borrows the second label's colour so that the message looks the same in either place, with
      // orange if that label has none.
      cell->lbl_warning1().setBackgroundColor(cell->lbl_warning2().backgroundColor().value_or(ui::Color::orange()));
      cell->lbl_warning1().setHidden(false);
    } else {
      cell->lbl_warning2().setText(message);
      cell->lbl_warning2().setHidden(false);
    }
  }
  // Comes last, when texts, numbers and hidden flags are all in place for the layout.
  cell->layoutSubviews();
  return cell;
}

void MultiColorTableView::didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  table.deselectRowAtIndexPath(ip, true);
  if (ip.row < 0 || size_t(ip.row) >= listContent_.size()) return;
  const auto& row = listContent_[size_t(ip.row)];
  ImageViewClass::showImageSlider(*this, field(row, "Style"), field(row, "Color"));
}

// ----- Leaving

void MultiColorTableView::nextFunc() {
  json rows = json::array();
  // The presence of "Qty" counts, not its value: a row lowered to 0 is still handed on, while one
  // that was never touched is left out.
  for (const auto& row : listContent_)
    if (row.contains("Qty")) rows.push_back(row);
  // `rows` is a local that is passed by address, so an observer must copy what it wants to keep
  // while the post is running.
  foundation::NotificationCenter::defaultCenter().post(kMultiColorNextBtn, &rows);
  dismissViewControllerAnimated(true);
}

void MultiColorTableView::backFunc() {
  // A screen pushed from the style information is popped, otherwise it is dismissed. Neither way
  // posts the rows, so quantities changed in the grid are not handed on.
  if (isFromStyleInfoView_) {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
  } else {
    dismissViewControllerAnimated(true);
  }
}

}  // namespace orvo
