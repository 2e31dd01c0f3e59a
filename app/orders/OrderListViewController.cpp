// The order item list: set-up and opening mode, life cycle, the table of lines with its
// cells, selecting and deleting a line, footer, shake, leaving and the cart look-ups.
#include "app/orders/OrderListViewController.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/OrderBackup.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenNavigation.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "app/orders/KeptLines.h"
#include "app/orders/OrderCart.h"
#include "app/orders/OrderCells.h"
#include "app/orders/OrderScreens.h"
#include "app/orders/SavedLines.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Memory.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NumberPad.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/Window.h"

namespace orvo {

using nlohmann::json;
using cart::field;
using namespace std::chrono_literals;

namespace {

// An order of this many lines or more gives its memory back to the system when it closes.
constexpr std::size_t kLinesWorthGivingBack = 1000;

constexpr double kContentHeight = ui::Window::kScreenHeight - 64;  // below the navigation bar
constexpr double kFooterHeight = 50;
constexpr double kTopLineHeight = 20;

// A label of `Label`'s class on `panel`: a plain label for a caption or a figure of the program's
// own, a `ui::AnyLengthLabel` for the server's text (a code, a date), read whole when cut.
template <class Label = ui::Label>
std::shared_ptr<Label> panelLabel(ui::View& panel, ui::Rect frame, double size, bool bold = false) {
  auto l = ui::makeView<Label>(frame);
  l->setFont(bold ? ui::Font::boldSystemFont(size) : ui::Font::systemFont(size));
  panel.addSubview(l);
  return l;
}

// The screen's root view: it asks for a layout pass whenever a panel that shows over the
// table (wherever it was shown, hidden or moved) leaves the section index where it was.
class OrderListRootView : public ui::View {
 public:
  using ui::View::View;
  bool layoutIsStale() const override {
    auto* screen = dynamic_cast<OrderListViewController*>(viewController());
    return screen && screen->sectionIndexInsetsStale();
  }
};

}  // namespace

namespace {

std::mutex readHookMutex;
std::function<void()> readHook;

void beforeRead() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(readHookMutex);
    hook = readHook;
  }
  if (hook) hook();
}

}  // namespace

namespace {
std::function<void(const CartStepSite&)> stepHook;  // main thread
}  // namespace

void OrderListViewController::setStepHookForTesting(std::function<void(const CartStepSite&)> hook) {
  stepHook = std::move(hook);
}

OrderListViewController::CartStep::CartStep(OrderListViewController& list, CartStepSite site) : list_(list) {
  ++list_.stepsOpen_;
  if (stepHook) stepHook(site);
}

void OrderListViewController::setReadHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(readHookMutex);
  readHook = std::move(hook);
}

OrderListViewController::OrderListViewController(std::string nibName) : ui::ViewController(std::move(nibName)) {}

OrderListViewController::~OrderListViewController() {
  endStep();
  foundation::NotificationCenter::defaultCenter().removeObserver(&observerToken_);
  foundation::NotificationCenter::defaultCenter().removeObserver(&multiColorToken_);
  // A big order's lines go with this screen (with its members, after this body): the pages
  // they held go back to the system then, or the process would keep its size until it held
  // as big an order again.
  if (lineCount() >= kLinesWorthGivingBack || cartReleased_)
    foundation::MainQueue::post(foundation::giveBackFreeMemory);
}

// ----- Set-up

void OrderListViewController::loadView() {
  setView(std::make_shared<OrderListRootView>(ui::Rect{0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight}));
}

ui::EdgeInsets OrderListViewController::sectionIndexInsetsForPanels() const {
  ui::EdgeInsets insets;
  if (!orderListTableView_) return insets;
  const ui::Rect table = orderListTableView_->frame();
  const double indexLeft = table.maxX() - orderListTableView_->indexWidth();
  for (const auto* panel : {OrderDetailView_.get(), editPriceView_.get()}) {
    if (!panel || panel->isHidden() || panel->alpha() <= 0 || panel->superview() != orderListTableView_->superview())
      continue;
    const ui::Rect p = panel->frame();
    if (p.maxX() <= indexLeft || p.x() >= table.maxX() || p.maxY() <= table.y() || p.y() >= table.maxY()) continue;
    // A panel over the table's top pushes the index down; one over its bottom pulls it up.
    if (p.y() <= table.y())
      insets.top = std::max(insets.top, std::min(p.maxY(), table.maxY()) - table.y());
    else if (p.maxY() >= table.maxY())
      insets.bottom = std::max(insets.bottom, table.maxY() - std::max(p.y(), table.y()));
  }
  return insets;
}

bool OrderListViewController::sectionIndexInsetsStale() const {
  return orderListTableView_ && orderListTableView_->sectionIndexInsets() != sectionIndexInsetsForPanels();
}

void OrderListViewController::viewWillLayoutSubviews() {
  if (orderListTableView_) orderListTableView_->setSectionIndexInsets(sectionIndexInsetsForPanels());
}

void OrderListViewController::buildViews() {
  ui::View& root = view();
  root.setBackgroundColor(ui::Color::whiteColor());

  lbl_topOrderInfo_ = panelLabel(root, {5, 0, 250, kTopLineHeight}, 11);
  lbl_topOrderInfo_->setAdjustsFontSizeToFitWidth(true);
  lbl_wh_ = panelLabel(root, {255, 0, 60, kTopLineHeight}, 11, true);
  lbl_wh_->setTextAlignment(ui::TextAlignment::Right);

  orderListTableView_ = ui::makeView<ui::TableView>(
      {0, kTopLineHeight, ui::Window::kScreenWidth, kContentHeight - kTopLineHeight - kFooterHeight});
  orderListTableView_->setRowHeight(80);
  orderListTableView_->registerCellFactory("customCell", [] { return std::make_shared<CustomCellForOrderList>(); });
  root.addSubview(orderListTableView_);

  // Footer: totals, the subtotal hand-off (a tap on the footer picture) and next.
  footer_ = ui::makeView<ui::View>({0, kContentHeight - kFooterHeight, ui::Window::kScreenWidth, kFooterHeight});
  footer_->setBackgroundColor(ui::Color::white(0.15));
  iv_footer_ = ui::makeView<ui::ImageView>({0, 0, ui::Window::kScreenWidth - 80, kFooterHeight});
  footer_->addSubview(iv_footer_);
  lbl_tUnites_ = panelLabel(*footer_, {10, 5, 90, 40}, 17, true);
  lbl_tUnites_->setTextColor(ui::Color::whiteColor());
  lbl_tPrice_ = panelLabel(*footer_, {100, 5, 140, 40}, 17, true);
  lbl_tPrice_->setTextColor(ui::Color::whiteColor());
  lbl_tPrice_->setAdjustsFontSizeToFitWidth(true);
  btn_Next_ = ui::Button::make("Next", {245, 5, 70, 40});
  btn_Next_->setTitleColor(ui::Color::rgb(0, 0.88, 0));
  btn_Next_->addTarget(this, [this](ui::Control&) { btn_NextToGoToOrderInfoView(); }, ui::TouchUpInside);
  footer_->addSubview(btn_Next_);
  root.addSubview(footer_);

  // Detail panel of the item on display. It reaches down to the number pad its quantity is
  // typed on, so that no strip of the list behind shows between the two.
  constexpr double kDetailPanelHeight = ui::Window::kScreenHeight - 64 - ui::NumberPad::kHeight;
  OrderDetailView_ = ui::makeView<ui::View>({0, 0, ui::Window::kScreenWidth, kDetailPanelHeight});
  ui::View& d = *OrderDetailView_;
  d.setBackgroundColor(ui::Color::white(0.96));
  lbl_style_ = panelLabel<ui::AnyLengthLabel>(d, {10, 6, 150, 26}, 20, true);
  lbl_color_ = panelLabel<ui::AnyLengthLabel>(d, {165, 6, 145, 26}, 20, true);
  lbl_bundle_lbl_ = panelLabel(d, {10, 36, 80, 20}, 12);
  lbl_sizecode_ = panelLabel<ui::AnyLengthLabel>(d, {90, 36, 100, 20}, 15, true);
  lbl_bundle_ = panelLabel<ui::AnyLengthLabel>(d, {90, 36, 100, 20}, 15, true);
  lbl_cancelDate_ = panelLabel<ui::AnyLengthLabel>(d, {190, 36, 125, 20}, 12);
  lbl_cancelDate_->setAdjustsFontSizeToFitWidth(true);
  lbl_ats_lbl_ = panelLabel(d, {10, 60, 40, 20}, 12, true);
  lbl_ats_lbl_->setText("ATS");
  lbl_ats_ = panelLabel(d, {50, 60, 60, 20}, 15);
  lbl_ats_->setAdjustsFontSizeToFitWidth(true);
  lbl_ots_lbl_ = panelLabel(d, {115, 60, 40, 20}, 12, true);
  lbl_ots_lbl_->setText("OTS");
  lbl_ots_ = panelLabel(d, {155, 60, 60, 20}, 15);
  lbl_price_ = panelLabel(d, {10, 86, 300, 26}, 20, true);
  lbl_qty_lbl_ = panelLabel(d, {10, 120, 100, 36}, 13, true);
  lbl_qty_lbl_->setTextColor(ui::Color::whiteColor());
  lbl_qty_lbl_->setTextAlignment(ui::TextAlignment::Right);
  txt_Qty_ = ui::makeView<ui::TextField>({115, 120, 80, 36});
  txt_Qty_->setKeyboardType(ui::KeyboardType::NumberPad);
  txt_Qty_->setTextAlignment(ui::TextAlignment::Center);
  txt_Qty_->setFont(ui::Font::boldSystemFont(22));
  txt_Qty_->setAccessibilityLabel("Quantity");
  d.addSubview(txt_Qty_);
  lbl_units_ = panelLabel(d, {205, 120, 105, 36}, 13);
  btn_ATS_ = ui::Button::make("Stock", {10, 170, 90, 40});
  btn_ATS_->addTarget(this, [this](ui::Control&) { btn_ATS(); }, ui::TouchUpInside);
  d.addSubview(btn_ATS_);
  btn_EditPrice_ = ui::Button::make("Edit Price", {110, 170, 100, 40});
  btn_EditPrice_->addTarget(this, [this](ui::Control&) { btn_EditPrice(); }, ui::TouchUpInside);
  d.addSubview(btn_EditPrice_);
  btn_multiColor_ = ui::Button::make("Colors", {220, 170, 90, 40});
  btn_multiColor_->setHidden(true);
  btn_multiColor_->addTarget(this, [this](ui::Control&) { btn_multiColorFunc(); }, ui::TouchUpInside);
  d.addSubview(btn_multiColor_);

  // Edit-price panel.
  editPriceView_ = ui::makeView<ui::View>({0, 0, ui::Window::kScreenWidth, 160});
  editPriceView_->setBackgroundColor(ui::Color::white(0.9));
  panelLabel(*editPriceView_, {10, 10, 300, 24}, 15, true)->setText("Unit Price");
  txt_editPrice_ = ui::makeView<ui::TextField>({10, 40, 200, 40});
  txt_editPrice_->setFont(ui::Font::boldSystemFont(22));
  txt_editPrice_->setAccessibilityLabel("Unit price");
  editPriceView_->addSubview(txt_editPrice_);
  btn_editPriceSave_ = ui::Button::make("Save", {10, 100, 140, 44});
  btn_editPriceSave_->addTarget(this, [this](ui::Control&) { btn_editPriceSave(); }, ui::TouchUpInside);
  editPriceView_->addSubview(btn_editPriceSave_);
  btn_editPriceClose_ = ui::Button::make("Close", {170, 100, 140, 44});
  btn_editPriceClose_->addTarget(this, [this](ui::Control&) { btn_editPriceClose(); }, ui::TouchUpInside);
  editPriceView_->addSubview(btn_editPriceClose_);
}

void OrderListViewController::viewDidLoad() {
  setTitle("Order List");
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  setCanBecomeFirstResponder(true);
  buildViews();
  Settings& settings = orvoDelegate_->settings();
  GlobalSO& so = orvoDelegate_->globalSO();

  if (settings.isCameraScannerMode)
    txt_Qty_ = CustomKeyboardClass::SetNumberPadWithCameraScan(self<CameraScanTarget>(), txt_Qty_);
  txt_Qty_->setDelegate(self<ui::TextFieldDelegate>());
  InitNavItems();

  cartAssign(json::array());
  indexTitle_.clear();
  sectionRows_.clear();
  editedPriceArray_ = json::array();
  multiColorUpcArray_.clear();
  beforeBarcode_.clear();
  sohCancelDate_.clear();
  scannedItem_ = ScannedItem();
  IsRowEditMode_ = overBookingMsgFlag_ = popupForStopBarcodeFlag_ = IsEditOrderMode_ = getPrevOrderListSoapFlag_ = false;
  auto& d = foundation::UserDefaults::standard();
  negativeStocksAlarmFlag_ = d.boolForKey(defaults::negativeStocksFunc);
  otsWarningFlag_ = d.boolForKey(defaults::otsWarningFunc);

  // The table asks for its data only from here on, so the backup is merged before the
  // first totals run.
  orderListTableView_->setDataSource(self<ui::TableViewDataSource>());
  orderListTableView_->setDelegate(self<ui::TableViewDelegate>());
  openOrder();
  initAdditionalView();
  lbl_wh_->setText(settings.isStockWHMode ? so.warehouseCode : std::string());
  showOpenedCart(linesComing_);
}

void OrderListViewController::openOrder() {
  Settings& settings = orvoDelegate_->settings();
  GlobalSO& so = orvoDelegate_->globalSO();
  // How the order opens.
  linesComing_ = false;  // a big duplicate's, made on a worker
  if (offered_) {
    // The order the user took up at the selector opens alone, as it was stored (its own number,
    // customer and lines): whatever order the shared record named before (a saved one, a
    // duplicate's) is not opened with it, so no line of one is ever sent as the other's.
  } else if (!so.orderNumber.empty() && settings.duplicateSoFlag && settings.multiSoFlag) {
    for (const auto& e : so.lastEditedPriceArray) editedPriceArray_.push_back(e);
    linesComing_ = duplicateSavedLines();
  } else if (!so.orderNumber.empty() && settings.duplicateSoFlag && settings.realtimeSoFlag) {
    savedLinesComing_ = true;
    GetPrevOrderList();
  } else if (!so.orderNumber.empty()) {
    // An existing order opened, by whatever road: lines kept for the user are settled by it
    // (the screen that chose it settled them already, unchanged then). Lines that it must
    // keep but cannot read now keep it from opening.
    if (const KeptLines::Opening opening = KeptLines::orderOpened(*orvoDelegate_, so.orderNumber); !opening.ok()) {
      storedOrderUnreadable(opening.problem());
      return;
    }
    IsEditOrderMode_ = true;
    savedLinesComing_ = true;
    GetPrevOrderList();
  }
  // A big duplicate's lines, when they come, follow what the backup holds (nothing, once its
  // order is saved), as do lines scanned meanwhile.
  AutoSaveFuncDataLoad();
}

void OrderListViewController::showOpenedCart(bool linesComing) {
  // Opening is no change: only lines this screen put in itself (a duplicate's) and that the
  // backup does not follow yet are written; an empty cart, or one taken up, is not. Lines
  // still being made (a big duplicate's) are shown when they come, behind the activity viewer.
  if (linesComing)
    showCart();
  else if (backupToken_ == 0 && !orderListArray_.empty())
    reloadTableInfo();
  else
    showCart();
}

// A duplicate's lines are the saved order's rows without what tied them to it, stored with
// the opening. A big order's are read and made on a worker: true then, and the opening ends
// when they come.
bool OrderListViewController::duplicateSavedLines() {
  const GlobalSO& so = orvoDelegate_->globalSO();
  auto make = [](MadeLines& made) {
    for (auto& line : made.lines)
      if (line.is_object()) {
        line.erase("BeforeOrderNum");
        line.erase("DupItemHandling");
      }
    made.index.assign(made.lines);
    made.backup = OrderBackup::prepareCart(made.lines);
  };
  if (!savedLinesAreBig(so.lastOrderListArray, so.lastOrderListPacked)) {
    MadeLines made;  // a few: made at once
    made.lines = copySavedLines(so.lastOrderListArray, so.lastOrderListPacked);
    make(made);
    takeLines(std::move(made));
    return false;
  }
  readSavedLines(make, [this](MadeLines& made) {
    // After lines already there (taken up, or scanned meanwhile) they are a change.
    const bool after = lineCount() > 0;
    takeLines(std::move(made));
    if (after)
      reloadTableInfo();
    else
      showOpenedCart();
  });
  return true;
}

void OrderListViewController::readSavedLines(std::function<void(MadeLines&)> make,
                                             std::function<void(MadeLines&)> done) {
  const GlobalSO& so = orvoDelegate_->globalSO();
  auto viewer = orvoDelegate_->holdActivityViewer("Loading the order...");
  std::weak_ptr<OrderListViewController> weak = self<OrderListViewController>();
  // Lines of codes the cart holds when they come join those (`foldJoinedLines`).
  foundation::BackgroundQueue::post([weak, viewer, rows = so.lastOrderListArray, packed = so.lastOrderListPacked,
                                     make = std::move(make), done = std::move(done)]() mutable {
    beforeRead();
    auto made = std::make_shared<MadeLines>();
    made->lines = copySavedLines(rows, packed);
    rows.reset();
    make(*made);
    made->buildLines();
    foundation::MainQueue::post([weak, viewer, made, done = std::move(done)] {
      if (auto s = weak.lock()) done(*made);
      // The viewer goes (also when the screen went meanwhile) once the backup holds what was
      // taken: a big cart is written off this thread, and a user who sees the lines may rely
      // on them.
      foundation::BackgroundQueue::post([viewer, store = OrderBackup::current()] {
        if (store) store->settle();
        viewer->release();
      });
    });
  });
}

void OrderListViewController::takeLines(MadeLines made) {
  // The lines, and the first of the joins they bring, are one change of the store.
  CartStep step(*this);
  joinPending(true);
  takeBackCart(false);
  // Lines read for the order's number: the mark that the backup is not the whole order goes
  // in the transaction that brings them.
  const bool attached = backupStore_ && backupStore_ == OrderBackup::current();
  json head = json::object();
  if (std::exchange(savedLinesComing_, false) && backupHead_.is_object() && backupHead_.erase(OrderBackup::kLinesComing) > 0)
    head[OrderBackup::kLinesComing] = nullptr;
  if (made.empty()) {
    if (attached && !head.empty()) stepChange(step).set(head);
    return;
  }
  if (orderListArray_.empty()) {
    // The backup takes the whole cart with the next save (without the mark); until then what
    // it holds is still marked as part of the order.
    if (made.built.empty())
      cartAssign(std::move(made.lines), std::move(made.index));
    else
      cartAssign(std::move(made.built), std::move(made.index));
    preparedCart_ = std::move(made.backup);
    return;
  }
  // Lines already there: the made ones follow them in one batch.
  if (attached) {
    stepChange(step)
        .append(made.backup ? *made.backup
                            : OrderBackup::prepareCart(made.built.empty() ? made.lines : made.built.copy()))
        .set(head);
    preparedCart_.reset();
  } else if (preparedCart_ && made.backup) {
    // Not stored yet, both texts at hand: the whole cart's is theirs joined.
    preparedCart_ = OrderBackup::joinCarts(*preparedCart_, *made.backup);
  } else {
    preparedCart_.reset();
  }
  const std::size_t held = orderListArray_.size();
  cartIndex_.append(std::move(made.index));
  // Built where they were made: joined whole (else built here, a line at a time).
  if (made.built.empty())
    orderListArray_.append(std::move(made.lines));
  else
    orderListArray_.append(std::move(made.built));
  rowChangesLost_ = true;
  // What is left of the made lines (the entries of keys both held, the moved-from lines, the
  // backup text) goes on a worker: 20,000 of each are many frees.
  foundation::BackgroundQueue::post([gone = std::make_shared<MadeLines>(std::move(made))]() mutable { gone.reset(); });
  // The lines held before them (scanned meanwhile, or a stored order taken up) join the read
  // lines of their codes.
  foldJoinedLines(held);
  joinIndexKeys();
}

namespace {
std::size_t joinsATurnForTesting = 0;
std::function<bool()> joinTurnGoesOnForTesting;
}  // namespace

void OrderListViewController::setJoinTurnsForTesting(std::size_t perTurn, std::function<bool()> goOn) {
  joinsATurnForTesting = perTurn;
  joinTurnGoesOnForTesting = std::move(goOn);
}

void OrderListViewController::postJoinTurn(std::shared_ptr<PendingJoins> pending) {
  std::weak_ptr<OrderListViewController> weak = self<OrderListViewController>();
  foundation::MainQueue::post([weak, pending] {
    auto s = weak.lock();
    if (!s || s->pendingJoins_ != pending) return;
    if (joinTurnGoesOnForTesting && !joinTurnGoesOnForTesting()) {
      s->postJoinTurn(pending);
      return;
    }
    CartStep step(*s);  // the turn's joins and the save after them: one change
    s->joinPending(false);
    s->reloadTableInfo();
  });
}

void OrderListViewController::joinPending(bool all) {
  if (!pendingJoins_) return;
  const std::shared_ptr<PendingJoins> pending = pendingJoins_;
  const std::size_t aTurn = joinsATurnForTesting > 0 ? joinsATurnForTesting : kJoinsATurn;
  const std::size_t end = all ? pending->from : std::min(pending->from, pending->next + aTurn);
  if (pending->next < end) {
    // The share's codes as its lines hold them now; the cursor past them, moved back by the
    // lines of them that leave.
    const std::vector<std::string> codes = cartIndex_.codesBetween(pending->next, end);
    pending->next = end;
    joinHeldCodes(*pending, codes.data(), codes.size());
  }
  if (pending->next < pending->from) {
    postJoinTurn(pending);
    return;
  }
  pendingJoins_.reset();
  foundation::BackgroundQueue::post([spent = std::make_shared<std::unordered_set<std::string>>(
                                         std::move(pending->joined))]() mutable { spent.reset(); });
  pending->viewer.reset();
  joinIndexKeys();
}

void OrderListViewController::joinIndexKeys() {
  // While held lines join, their keys leave the index's first layer with them: the keys are
  // joined once the last of them has, when little or nothing is left.
  if (indexKeysJoining_ || pendingJoins_ || cartIndex_.keysJoined()) return;
  cartIndex_.joinKeys(kIndexKeysATurn);
  if (cartIndex_.keysJoined()) return;
  indexKeysJoining_ = true;
  std::weak_ptr<OrderListViewController> weak = self<OrderListViewController>();
  foundation::MainQueue::post([weak] {
    if (auto s = weak.lock()) {
      s->indexKeysJoining_ = false;
      s->joinIndexKeys();
    }
  });
}

void OrderListViewController::joinHeldCodes(PendingJoins& pending, const std::string* codes, std::size_t count) {
  // The joined lines and the held lines' going are one change of the store (one
  // transaction): a process that dies never leaves a held quantity counted twice.
  CartStep step(*this);
  takeBackCart(false);
  const std::string shown = itemText(scannedItem_.Code);
  std::optional<std::size_t> shownAt;
  const bool storing = storesLines() && backupStore_->attached(backupToken_);
  std::vector<std::pair<std::size_t, json>> changes;
  std::vector<std::size_t> gone, joinedAt;
  gone.reserve(count);
  joinedAt.reserve(count);
  // No line comes or goes until every pair is found: the places stay as counted.
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& code = codes[k];
    // A code joins once: a second held line of it (passed in this share or a later one) stays.
    if (code.empty() || pending.joined.count(code)) continue;
    const std::vector<std::size_t>& at = cartIndex_.linesOfBarcode(code);
    if (at.empty() || at.front() >= pending.from) continue;
    const auto later = std::lower_bound(at.begin(), at.end(), pending.from);
    if (later == at.end()) continue;
    const std::size_t held = at.front(), p = *later;
    pending.joined.insert(code);
    json& line = orderListArray_.lineToChange(p);
    cartIndex_.joinInto(line, orderListArray_[held]);
    gone.push_back(held);
    joinedAt.push_back(p);
    if (code == shown) shownAt = p;
    if (storing) {
      // What a join changes of the line, as `cart::joinInto` sets it.
      json patch = json::object();
      for (const char* key : {"Qty", "extPrice", "OverBookingLimit", "Id"})
        if (auto v = line.find(key); v != line.end()) patch[key] = *v;
      changes.emplace_back(p, std::move(patch));
    }
  }
  if (gone.empty()) return;
  cartChanged();
  std::sort(gone.begin(), gone.end());
  if (storing) {
    // The joined lines' keys where they are now, then the held lines out from the last (each
    // place as the ones after it left it).
    OrderBackup::Change& change = stepChange(step);
    for (auto& [p, patch] : changes) change.patch(p, std::move(patch));
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) change.erase(*it);
  }
  // The table's rows follow as the store's lines do: the joined lines changed, then the held
  // ones out from the last.
  for (std::size_t p : joinedAt) noteRowChange(RowChange::Replace, p);
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) noteRowChange(RowChange::Erase, *it);
  if (shownAt) *shownAt -= std::size_t(std::lower_bound(gone.begin(), gone.end(), *shownAt) - gone.begin());
  pending.next -= std::size_t(std::lower_bound(gone.begin(), gone.end(), pending.next) - gone.begin());
  pending.from -= gone.size();
  cartIndex_.eraseAll(gone, [this](std::size_t i) -> const json& { return orderListArray_[i]; });
  // The held lines are many frees: on a worker.
  foundation::BackgroundQueue::post(
      [spent = std::make_shared<json>(orderListArray_.eraseAll(std::move(gone)))]() mutable { spent.reset(); });
  preparedCart_.reset();
  if (shownAt) showJoinedItem(*shownAt);
}

void OrderListViewController::showJoinedItem(std::size_t i) {
  // The joined line is the order's: its quantity, prices and dates are what the panel shows
  // (and what its Next keeps), not the scan's.
  const json& line = orderListArray_[i];
  scannedItem_.Qty = field(line, "Qty");
  scannedItem_.OverBookingLimit = field(line, "OverBookingLimit");
  scannedItem_.Price = field(line, "Price");
  scannedItem_.OrgPrice = field(line, "OrgPrice");
  scannedItem_.MinPrice = field(line, "MinPrice");
  scannedItem_.Eta = field(line, "Eta");
  scannedItem_.EtaForPrint = field(line, "EtaForPrint");
  lbl_cancelDate_->setText(field(line, "EtaForPrint"));
  lbl_price_->setText("$" + field(line, "Price"));
  PriceClass::SetStyledDiscountPrice(*lbl_price_, field(line, "Price"), field(line, "OrgPrice"));
  if (isDetailShowing()) showQty(field(line, "Qty"));
}

void OrderListViewController::foldJoinedLines(std::size_t from) {
  const std::size_t total = orderListArray_.size();
  if (from == 0 || from >= total) return;
  // Each held line (before `from`: scanned while an order was read) of a code the joined lines
  // (the order's) have joins the first joined line of its code:
  // the order's line stays where it is, with its values, and takes the held line's quantity;
  // the held line goes: the same line as a scan after the read gives. Only the first line of a
  // code joins. Few on either side: the pairs are found from that side, and join at once.
  const std::string shown = itemText(scannedItem_.Code);
  std::vector<std::pair<std::size_t, std::size_t>> joins;  // (held line, the order's line)
  auto orderLineOf = [&](const std::string& code) -> std::optional<std::pair<std::size_t, std::size_t>> {
    const std::vector<std::size_t>& at = cartIndex_.linesOfBarcode(code);
    if (at.empty() || at.front() >= from) return std::nullopt;
    const auto later = std::lower_bound(at.begin(), at.end(), from);
    if (later == at.end()) return std::nullopt;
    return std::make_pair(at.front(), *later);
  };
  if (from <= OrderBackup::kAsideLines) {
    for (std::size_t i = 0; i < from; ++i) {
      const std::string code = field(orderListArray_[i], "Barcode");
      if (code.empty()) continue;
      if (auto join = orderLineOf(code); join && join->first == i) joins.push_back(*join);
    }
  } else if (total - from <= OrderBackup::kAsideLines) {
    for (std::size_t p = from; p < total; ++p) {
      const std::string code = field(orderListArray_[p], "Barcode");
      if (code.empty()) continue;
      if (auto join = orderLineOf(code); join && join->second == p) joins.push_back(*join);
    }
    std::sort(joins.begin(), joins.end());
  }
  if (from <= OrderBackup::kAsideLines || total - from <= OrderBackup::kAsideLines) {
    if (joins.empty()) return;
    // A few (scans made while an order was read): at once, by the one road of every join, so
    // that the store takes them as one change. A cart the store does not follow yet is
    // stored first, as any change stores it.
    storeBeforeChange();
    std::vector<std::string> codes;
    codes.reserve(joins.size());
    for (const auto& [i, p] : joins) codes.push_back(field(orderListArray_[i], "Barcode"));
    PendingJoins few;
    few.from = from;
    joinHeldCodes(few, codes.data(), codes.size());
    return;
  }
  // Many (many items of the order scanned while its lines were read): the held lines join the order's lines of
  // their codes, `kJoinsATurn` held lines passed a main-thread turn behind the activity viewer,
  // each turn's held lines leaving the cart, its index and the store in one pass
  // (`joinPending`), the first turn at once. The item on display joins first, so that what its
  // panel shows is its line's.
  takeBackCart(false);
  auto pending = std::make_shared<PendingJoins>();
  pending->from = from;
  if (!shown.empty()) joinHeldCodes(*pending, &shown, 1);
  pending->viewer = orvoDelegate_->holdActivityViewer("Loading the order...");
  pendingJoins_ = std::move(pending);
  joinPending(false);
}

void OrderListViewController::initAdditionalView() {
  lbl_ats_->setAdjustsFontSizeToFitWidth(true);
  OrderDetailView_->setHidden(true);
  editPriceView_->setHidden(true);
  view().addSubview(OrderDetailView_);
  view().addSubview(editPriceView_);
  setPickerView();
  setRefreshControl();
  setFooterTotal();
  SetTopOrderInfoMsg();
}

void OrderListViewController::setRefreshControl() {
  auto refresh = std::make_shared<ui::RefreshControl>();
  if (!orvoDelegate_->settings().realtimeSoFlag) return;
  refresh->setTitle("Pull to Refresh");
  refresh->addTarget(this, [this](ui::Control&) { refreshStock(); }, ui::ValueChanged);
  orderListTableView_->setRefreshControl(refresh);
}

void OrderListViewController::setFooterTotal() {
  iv_footer_->setUserInteractionEnabled(true);
  iv_footer_->addGestureRecognizer(
      std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { footerTapped(); }));
}

void OrderListViewController::SetTopOrderInfoMsg() {
  const GlobalSO& so = orvoDelegate_->globalSO();
  std::string text;
  if (so.orderNumber.empty())
    text = "Price Level : " + so.priceLevel;
  else if (orvoDelegate_->settings().duplicateSoFlag)
    text = "Duplicated SO# " + so.orderNumber + " \tPrice Level : " + so.priceLevel;
  else
    text = "SO# " + so.orderNumber + " \tPrice Level : " + so.priceLevel;
  if (so.orderDiscountRate > 0) text += "\tDiscount Rate : " + foundation::formatDouble(so.orderDiscountRate, 2) + "%";
  lbl_topOrderInfo_->setText(text);
}

// ----- Life cycle

void OrderListViewController::releaseSavedCart() {
  if (lineCount() == 0) return;
  // Lines handed to the header stay shared with the order's duplicate; the index goes. A big
  // order's are let go here: they are packed for the duplicate (SavedLines.h).
  if (handedCart_ && handedCart_->size() >= kLinesPackedAfterSave)
    handedCart_.reset();
  else
    savedCart_ = std::move(handedCart_);
  cartAssign(nlohmann::json::array());
  rowChanges_.clear();
  UpdateMultiColorSearchIndex();
  orderListTableView_->reloadData();
  cartReleased_ = true;
}

// Lines shared with the header (or, after the save, with the order's duplicate) come back:
// moved when nothing else holds them any more, else copied (what was handed stays as it was).
json OrderListViewController::unshare(std::shared_ptr<json>& shared, bool headerGone) {
  GlobalSO& so = orvoDelegate_->globalSO();
  if (headerGone && so.lastOrderListArray == shared) so.lastOrderListArray = noLines();
  json lines = shared.use_count() == 1 ? std::move(*shared) : *shared;
  shared.reset();
  return lines;
}

std::shared_ptr<const json> OrderListViewController::cartForBackup() {
  if (handedCart_) return handedCart_;  // shared already: a change copies them
  // Lent, not copied: the lines move into the array the store reads and back with the next
  // change (copied then only while the store is still encoding them).
  return orderListArray_.share();
}

void OrderListViewController::takeBackCart(bool headerGone) {
  // The cart as it was: its index, rows and backup still hold.
  if (handedCart_) orderListArray_.assign(unshare(handedCart_, headerGone));
}

void OrderListViewController::viewWillAppear(bool) {
  GlobalSO& so = orvoDelegate_->globalSO();
  if (cartReleased_ && !savedCart_ && savedLinesAreBig(so.lastOrderListArray, so.lastOrderListPacked)) {
    // A big saved order shown again: its rows are read and indexed on a worker, behind the
    // activity viewer. Shown again, it is no change: nothing is stored.
    cartReleased_ = false;
    savedLinesComing_ = true;
    // Its backup text is made there too: the first change stores the cart from it (the save
    // cleared the backup), off the main thread.
    readSavedLines(
        [](MadeLines& made) {
          made.index.assign(made.lines);
          made.backup = OrderBackup::prepareCart(made.lines);
        },
        [this](MadeLines& made) {
          // Lines scanned while they were read stay: the saved lines follow them.
          const bool after = lineCount() > 0;
          takeLines(std::move(made));
          if (after)
            reloadTableInfo();
          else
            showCart();
        });
  } else if (cartReleased_) {
    cartReleased_ = false;
    cartAssign(savedCart_ ? unshare(savedCart_, true) : copySavedLines(so.lastOrderListArray, so.lastOrderListPacked));
    // The saved order shown again is no change: the backup, cleared by the save, stays so
    // until the user changes a line.
    showCart();
  } else {
    takeBackCart(true);
  }
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<OrderListViewController> weak = self<OrderListViewController>();
  center.addUniqueObserver(&observerToken_, kChangeBarcode, nullptr, [weak](const foundation::Notification& n) {
    if (auto s = weak.lock()) s->scanedBarcode(n);
  });
  center.addUniqueObserver(&observerToken_, kBtnPressed, nullptr, [weak](const foundation::Notification& n) {
    if (auto s = weak.lock()) s->scanButtonPressed(n);
  });
  if (foundation::UserDefaults::standard().boolForKey(defaults::timeOutFunc)) orvoDelegate_->timeOutInit();
  if (IsRowEditMode_) {
    setNavColor(ui::Color::black());
  } else {
    startBarcode();
    setNavColor(ui::Color::blue());
  }
  if (isDetailShowing()) {
    if (orvoDelegate_->settings().isUpcSizeMode && itemText(scannedItem_.Kind) == "upc" && !IsRowEditMode_)
      btn_multiColorFunc();
    else
      txt_Qty_->becomeFirstResponder();
  }
  if (!orvoDelegate_->globalSO().manualBarcode.empty())
    foundation::MainQueue::postAfter(200ms, [weak] {
      if (auto s = weak.lock()) s->callManualBarcode();
    });
}

void OrderListViewController::viewWillDisappear(bool) {
  foundation::NotificationCenter::defaultCenter().removeObserver(&observerToken_);
  stopBarcode();
  setNavColor(ui::Color::black());
}

void OrderListViewController::motionEnded(ui::MotionType motion) {
  if (motion == ui::MotionType::Shake && orvoDelegate_->settings().isCameraScannerMode && !IsRowEditMode_)
    OpenCameraScanView();
}

void OrderListViewController::setNavColor(ui::Color color) {
  if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, color);
}

void OrderListViewController::startBarcode() {
  if (orvoDelegate_) orvoDelegate_->startBarcode();
}

void OrderListViewController::stopBarcode() {
  if (orvoDelegate_) orvoDelegate_->stopBarcode();
}

// ----- Cart look-ups

void OrderListViewController::UpdateMultiColorSearchIndex() {
  if (!orvoDelegate_->settings().multiColorSoFlag) return;
  // The sections as the index keeps them, and their rows: the table that loads them next asks
  // each section's count, read here without a look-up.
  indexTitle_ = cartIndex_.styles();
  sectionRows_ = cartIndex_.sectionLines();
}

std::vector<json> OrderListViewController::getSearchIndexArray(int section) const {
  if (section < 0 || section >= int(indexTitle_.size())) return {};
  std::vector<json> out;
  for (size_t i : cartIndex_.linesOfSection(indexTitle_[size_t(section)]))
    if (i < lineCount()) out.push_back(lineAt(i));
  return out;
}

std::optional<json> OrderListViewController::getItemInfoByIndex(int row, int section, bool remove) {
  // Every line a removal takes out is one change of the store.
  CartStep step(*this);
  if (remove) takeBackCart(false);
  // The lines handed to the header are read too.
  std::optional<json> line;
  if (orvoDelegate_->settings().multiColorSoFlag) {
    if (section < 0 || section >= int(indexTitle_.size())) return std::nullopt;
    const auto& lines = cartIndex_.linesOfSection(indexTitle_[size_t(section)]);
    if (row < 0 || row >= int(lines.size()) || lines[size_t(row)] >= lineCount()) return std::nullopt;
    line = lineAt(lines[size_t(row)]);
  } else {
    if (row < 0 || row >= int(lineCount())) return std::nullopt;
    line = lineAt(size_t(row));
  }
  if (remove) {
    editPriceArrayDelete(field(*line, "Style"), field(*line, "Color"));
    if (orvoDelegate_->settings().multiColorSoFlag) {
      // Every line equal to it goes (only lines of its style can be).
      const std::vector<size_t> ofStyle = cartIndex_.linesOfStyle(field(*line, "Style"));
      for (size_t k = ofStyle.size(); k-- > 0;)
        if (orderListArray_[ofStyle[k]] == *line) cartErase(step, ofStyle[k]);
    } else {
      cartErase(step, size_t(row));
    }
  }
  return line;
}

json OrderListViewController::getItemDicByBarcode(const std::string& code) const {
  const int i = getItemIdxByBarcode(code);
  if (i < 0) return json{{"NewItem", "True"}};
  return orderListArray_[size_t(i)];
}

int OrderListViewController::getItemIdxByBarcode(const std::string& code) const {
  const int first = cartIndex_.indexOfBarcode(code);
  // While held lines wait to join (`joinPending`), a code's line is the order's: a scan adds
  // to it, and the held line's quantity joins it later.
  if (pendingJoins_ && first >= 0 && std::size_t(first) < pendingJoins_->from) {
    const std::vector<std::size_t>& at = cartIndex_.linesOfBarcode(code);
    if (const auto later = std::lower_bound(at.begin(), at.end(), pendingJoins_->from); later != at.end())
      return int(*later);
  }
  return first;
}

int OrderListViewController::getItemIdxByStyle(const std::string& style) const {
  return cartIndex_.lastIndexOfStyle(style);
}

// ----- Changes of the cart

// A cart whose backup text is at hand (made where its lines were made) and that the backup does
// not follow yet is stored from that text before its first change, which then follows it as a
// line change: the main thread encodes no cart, and nothing waits for the cart's text. A cart
// whose first store waits for a line is stored by the change that brings it.
void OrderListViewController::storeBeforeChange() {
  if (preparedCart_ || awaitsALine_) AutoSaveFuncDataSave();
}

bool OrderListViewController::storesLines() const { return backupStore_ && backupStore_ == OrderBackup::current(); }

OrderListViewController::Step& OrderListViewController::currentStep(const CartStep& open) {
  // A step of another item list is none of this one's: its changes could end with no step of
  // this list open, stored by nothing.
  if (&open.list_ != this) throw std::logic_error("a change of the item list under another list's step");
  if (!step_) {
    step_.emplace();
    step_->token = backupToken_;
  } else if (step_->token != backupToken_) {
    step_->change.clear();
    step_->token = backupToken_;
  }
  return *step_;
}

OrderBackup::Change& OrderListViewController::stepChange(const CartStep& open) { return currentStep(open).change; }

void OrderListViewController::endStep() {
  if (!step_) return;
  Step step = std::move(*step_);
  step_.reset();
  handToStore(std::move(step));
  // A change the store could not write now (it keeps it, and writes it once it can) is said
  // by the turn that shows it: a line on this screen is on the disk, or the screen says that
  // it is not stored yet (the store's own word comes a turn later).
  if (storesLines() && !backupStore_->safeOnDisk())
    if (auto* app = OrvoMobileAppDelegate::shared()) app->sayOrderBackupSafety(false, backupStore_->writeError());
}

void OrderListViewController::handToStore(Step step) {
  if (step.storeWholeWith) {
    // Left, or over a stored order that could not be read: nothing of this screen's is
    // stored (see `AutoSaveFuncDataSave`).
    if (orderLeft_ || storedUnreadable_) return;
    // No line yet, and storing the order would end lines kept for the user: they go when a
    // line enters it, so the store stays as it is until then (the scan of a code the server
    // does not know, or whose look-up fails, saves the order without a line).
    if (step.endsKept && orderListArray_.empty()) {
      awaitsALine_ = true;
      return;
    }
    OrderBackup& backup = OrderBackup::standard();
    backupStore_ = &backup;
    // The cart as the step leaves it, its changes in it: encoded and written off this thread
    // when it is big (from the text made where its lines were made, when it is at hand).
    if (preparedCart_)
      backupToken_ = backup.attach(*preparedCart_, *step.storeWholeWith);
    else
      backupToken_ = backup.attach(cartForBackup(), *step.storeWholeWith);
    preparedCart_.reset();
    return;
  }
  if (step.change.empty() || step.token != backupToken_ || !storesLines()) return;
  backupStore_->write(backupToken_, std::move(step.change));
}

void OrderListViewController::cartInsert(const CartStep& step, size_t pos, json line) {
  takeBackCart(false);
  storeBeforeChange();
  pos = std::min(pos, orderListArray_.size());
  noteRowChange(RowChange::Insert, pos);
  // A line before the order's lines still to join moves them on (at their first place: a
  // line scanned in is no line of the order), and one before the held lines still to pass
  // moves those (it is none of them).
  if (pendingJoins_ && pos <= pendingJoins_->from) ++pendingJoins_->from;
  if (pendingJoins_ && pos <= pendingJoins_->next) ++pendingJoins_->next;
  cartIndex_.insert(pos, line);
  preparedCart_.reset();
  if (storesLines()) stepChange(step).insert(pos, line);
  orderListArray_.insert(pos, std::move(line));
}

void OrderListViewController::cartReplace(const CartStep& step, size_t pos, json line) {
  takeBackCart(false);
  storeBeforeChange();
  if (pos >= orderListArray_.size()) return;
  noteRowChange(RowChange::Replace, pos);
  cartIndex_.replace(pos, orderListArray_[pos], line);
  preparedCart_.reset();
  if (storesLines()) stepChange(step).replace(pos, line);
  orderListArray_.replace(pos, std::move(line));
}

void OrderListViewController::cartSetFields(const CartStep& step, size_t pos, json fields) {
  if (!fields.is_object()) return;
  takeBackCart(false);
  const bool indexed = std::any_of(fields.items().begin(), fields.items().end(),
                                   [](const auto& f) { return cart::CartIndex::reads(f.key()); });
  if (indexed) {
    if (pos >= orderListArray_.size()) return;
    json line = orderListArray_[pos];
    line.merge_patch(fields);
    cartReplace(step, pos, std::move(line));
    return;
  }
  storeBeforeChange();
  if (pos >= orderListArray_.size()) return;
  noteRowChange(RowChange::Replace, pos);
  preparedCart_.reset();
  orderListArray_.patch(pos, fields);
  if (storesLines()) stepChange(step).patch(pos, std::move(fields));
}

void OrderListViewController::cartErase(const CartStep& step, size_t pos) {
  takeBackCart(false);
  storeBeforeChange();
  if (pos >= orderListArray_.size()) return;
  noteRowChange(RowChange::Erase, pos);
  if (pendingJoins_ && pos < pendingJoins_->from) --pendingJoins_->from;
  if (pendingJoins_ && pos < pendingJoins_->next) --pendingJoins_->next;
  cartIndex_.erase(pos, orderListArray_[pos]);
  preparedCart_.reset();
  if (storesLines()) stepChange(step).erase(pos);
  orderListArray_.erase(pos);
}

void OrderListViewController::cartAssign(json lines, cart::CartIndex index) {
  cart::Lines built;
  built.assign(std::move(lines));
  cartAssign(std::move(built), std::move(index));
}

void OrderListViewController::cartAssign(cart::Lines lines, cart::CartIndex index) {
  // What the step stored of the cart before goes now (the cart stored whole, or its changes):
  // the new cart is stored with the next save.
  endStep();
  handedCart_.reset();
  if (pendingJoins_) pendingJoins_->from = pendingJoins_->next = 0;  // another cart: its lines join nothing
  orderListArray_ = std::move(lines);
  cartIndex_ = std::move(index);
  rowChangesLost_ = true;
  preparedCart_.reset();
  backupToken_ = 0;
  backupStore_ = nullptr;
}

void OrderListViewController::cartAssign(json lines) {
  endStep();  // (as above)
  handedCart_.reset();
  if (pendingJoins_) pendingJoins_->from = pendingJoins_->next = 0;  // another cart: its lines join nothing
  if (!lines.is_array()) lines = json::array();
  cartIndex_.assign(lines);
  orderListArray_.assign(std::move(lines));
  rowChangesLost_ = true;
  preparedCart_.reset();
  // The backup takes the whole cart with the next save.
  backupToken_ = 0;
  backupStore_ = nullptr;
}

void OrderListViewController::noteRowChange(RowChange::Kind kind, std::size_t row) {
  if (rowChangesLost_) return;
  if (rowChanges_.size() >= kRowChangesAtMost) {
    // More than an update is worth: the table reloads.
    rowChangesLost_ = true;
    rowChanges_.clear();
    return;
  }
  rowChanges_.push_back({kind, row});
}

bool OrderListViewController::updateChangedRows() {
  ui::TableView& table = *orderListTableView_;
  if (rowChangesLost_ || orvoDelegate_->settings().multiColorSoFlag || table.numberOfSections() != 1) return false;
  // The changes, each at a place of the cart as it was then, become one update of the table as
  // it was loaded: the rows it held as runs (a row of it, then as many after it) and the rows
  // put in since, one a piece; the loaded rows that went, and those replaced, by their places
  // then. A line that came and went again (an item scanned, then deleted) changes nothing.
  struct Piece {
    std::size_t first = 0, count = 1;  // loaded rows; a row put in since: `put`
    bool put = false;
  };
  const std::size_t loaded = std::size_t(std::max(0, table.numberOfRowsInSection(0)));
  std::vector<Piece> pieces;
  if (loaded > 0) pieces.push_back({0, loaded, false});
  std::vector<std::size_t> gone, replaced;  // loaded rows, by their places then
  // The piece holding the row at `row` now, and the row's place in it (`pieces.size()` at the
  // end).
  const auto locate = [&](std::size_t row) -> std::pair<std::size_t, std::size_t> {
    std::size_t k = 0;
    for (; k < pieces.size() && row >= pieces[k].count; ++k) row -= pieces[k].count;
    return {k, row};
  };
  // Splits the piece `k` before its row `at` (0 < at < count); the second part follows it.
  const auto split = [&](std::size_t k, std::size_t at) {
    Piece rest{pieces[k].first + at, pieces[k].count - at, false};
    pieces[k].count = at;
    pieces.insert(pieces.begin() + std::ptrdiff_t(k) + 1, rest);
  };
  for (const auto& c : rowChanges_) {
    auto [k, at] = locate(c.row);
    if (c.kind == RowChange::Insert) {
      if (k < pieces.size() && at > 0) {
        split(k, at);
        ++k;
      }
      pieces.insert(pieces.begin() + std::ptrdiff_t(std::min(k, pieces.size())), Piece{0, 1, true});
      continue;
    }
    if (k >= pieces.size()) return false;  // no such row: the table reloads
    if (pieces[k].put) {
      // A row put in since: replaced, it is put in as it is now; gone, it was never there.
      if (c.kind == RowChange::Erase) pieces.erase(pieces.begin() + std::ptrdiff_t(k));
      continue;
    }
    const std::size_t row = pieces[k].first + at;
    if (c.kind == RowChange::Replace) {
      replaced.push_back(row);
      continue;
    }
    gone.push_back(row);
    if (pieces[k].count == 1) {
      pieces.erase(pieces.begin() + std::ptrdiff_t(k));
    } else if (at == 0) {
      ++pieces[k].first;
      --pieces[k].count;
    } else {
      if (at + 1 < pieces[k].count) split(k, at + 1);
      --pieces[k].count;
    }
  }
  std::vector<ui::IndexPath> reload, insert, remove;
  std::sort(gone.begin(), gone.end());
  std::sort(replaced.begin(), replaced.end());
  replaced.erase(std::unique(replaced.begin(), replaced.end()), replaced.end());
  for (std::size_t row : gone) remove.push_back({0, int(row)});
  for (std::size_t row : replaced)
    if (!std::binary_search(gone.begin(), gone.end(), row)) reload.push_back({0, int(row)});
  std::size_t rows = 0;
  for (const Piece& piece : pieces) {
    if (piece.put) insert.push_back({0, int(rows)});
    rows += piece.count;
  }
  // The update must leave the rows the cart holds.
  if (rows != lineCount()) return false;
  if (reload.empty() && insert.empty() && remove.empty()) {
    // No row changed: the table stays as it is (an empty update would ask every row's
    // height again); the totals and "Next" are read afresh as an update reads them.
    if (auto selected = table.indexPathForSelectedRow()) table.deselectRowAtIndexPath(*selected, false);
    return true;
  }
  try {
    if (auto selected = table.indexPathForSelectedRow()) table.deselectRowAtIndexPath(*selected, false);
    table.beginUpdates();
    if (!reload.empty()) table.reloadRowsAtIndexPaths(reload, ui::RowAnimation::None);
    if (!insert.empty()) table.insertRowsAtIndexPaths(insert, ui::RowAnimation::Automatic);
    if (!remove.empty()) table.deleteRowsAtIndexPaths(remove, ui::RowAnimation::Automatic);
    table.endUpdates();
  } catch (const ui::TableUpdateError&) {
    return false;
  }
  return true;
}

// ----- Table

void OrderListViewController::reloadTableInfo() {
  UpdateMultiColorSearchIndex();
  if (!updateChangedRows()) orderListTableView_->reloadData();
  rowChanges_.clear();
  rowChangesLost_ = false;
  getTotal();
}

void OrderListViewController::showCart() {
  UpdateMultiColorSearchIndex();
  if (!updateChangedRows()) orderListTableView_->reloadData();
  rowChanges_.clear();
  rowChangesLost_ = false;
  getTotal(/*save=*/false);
}

// The table's data source only reads: the totals and the backup follow the cart where it
// changes (`reloadTableInfo`, a row deleted).
int OrderListViewController::numberOfSectionsInTableView(ui::TableView&) {
  return orvoDelegate_->settings().multiColorSoFlag ? int(indexTitle_.size()) : 1;
}

int OrderListViewController::numberOfRowsInSection(ui::TableView&, int section) {
  // A section's rows are counted by the index, no line read, no key looked up: a reload asks
  // every section's.
  if (orvoDelegate_->settings().multiColorSoFlag)
    return section < 0 || section >= int(sectionRows_.size()) ? 0 : int(sectionRows_[size_t(section)]);
  return int(lineCount());
}

std::optional<std::string> OrderListViewController::titleForHeaderInSection(ui::TableView&, int section) {
  if (orvoDelegate_->settings().multiColorSoFlag)
    return section < int(indexTitle_.size()) ? indexTitle_[size_t(section)] : std::string();
  return std::string("Order List");
}

std::vector<std::string> OrderListViewController::sectionIndexTitlesForTableView(ui::TableView&) {
  return indexTitle_;
}

std::shared_ptr<ui::TableViewCell> OrderListViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                   ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<CustomCellForOrderList>(table.dequeueReusableCellWithIdentifier("customCell"));
  if (!cell) cell = std::make_shared<CustomCellForOrderList>();
  if (auto line = getItemInfoByIndex(ip.row, ip.section, false)) cell->fill(*line);
  return cell;
}

void OrderListViewController::lineToScannedItem(const json& line) {
  scannedItem_.initScannedItem();
  auto take = [&](const char* key) { return json(field(line, key)); };
  scannedItem_.Kind = take("Kind");
  scannedItem_.Code = take("Barcode");
  scannedItem_.Ats = take("Ats");
  scannedItem_.AtsStatus = take("AtsStatus");
  scannedItem_.Ots = take("Ots");
  scannedItem_.OtsStatus = take("OtsStatus");
  scannedItem_.Sum = take("Sum");
  scannedItem_.Price = take("Price");
  scannedItem_.OrgPrice = take("OrgPrice");
  scannedItem_.MinPrice = take("MinPrice");
  scannedItem_.Bundle = take("Bundle");
  scannedItem_.Style = take("Style");
  scannedItem_.Color = take("Color");
  scannedItem_.MultiColor = take("MultiColor");
  scannedItem_.SizeCode = take("SizeCode");
  scannedItem_.Qty = take("Qty");
  scannedItem_.OverBookingMsg = take("OverBookingMsg");
  scannedItem_.OverBookingLimit = take("OverBookingLimit");
  scannedItem_.Eta = take("Eta");
  scannedItem_.EtaForPrint = take("EtaForPrint");
}

void OrderListViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  auto line = getItemInfoByIndex(ip.row, ip.section, false);
  if (!line) return;
  lineToScannedItem(*line);
  beforeBarcode_ = field(*line, "Barcode");

  lbl_units_->setText(field(*line, "Sum"));
  lbl_color_->setText(field(*line, "Color"));
  lbl_sizecode_->setText(field(*line, "SizeCode"));
  lbl_bundle_->setText(field(*line, "Bundle"));
  lbl_style_->setText(field(*line, "Style"));
  lbl_ats_->setText(field(*line, "Ats"));
  lbl_ots_->setText(field(*line, "Ots"));
  lbl_cancelDate_->setText(field(*line, "EtaForPrint"));
  txt_Qty_->setText(field(*line, "Qty"));
  std::string price = "$";
  price += field(*line, "Price");
  lbl_price_->setText(price);
  PriceClass::SetStyledDiscountPrice(*lbl_price_, field(*line, "Price"), field(*line, "OrgPrice"));

  SetStockColorStyle();
  if (field(*line, "Kind") == "upc") {
    SetUpcLabelStyle();
    lbl_units_->setText("1");
  } else if (field(*line, "Kind") == "bundle") {
    SetBundleLabelStyle();
  }
  IsRowEditMode_ = true;
  if (orvoDelegate_->settings().isCameraScannerMode)
    txt_Qty_ = CustomKeyboardClass::SetNumberPadWithCameraScan(self<CameraScanTarget>(), txt_Qty_, false);
  OrderDetailView_->setHidden(false);
  ShowMultiColorBtn();
  NavItemDeleteNextForEdit();
  txt_Qty_->becomeFirstResponder();
  stopBarcode();
}

void OrderListViewController::commitEditingStyle(ui::TableView& table, ui::EditingStyle style, ui::IndexPath ip) {
  if (style != ui::EditingStyle::Delete) return;
  // The line, the edited price of its style and colour, and the order's values after them: one
  // change of the store.
  CartStep step(*this);
  auto line = getItemInfoByIndex(ip.row, ip.section, true);
  if (!line) return;
  if (orvoDelegate_->settings().realtimeSoFlag)
    deleteItemForRealTime(orvoDelegate_->globalSO().orderNumber, field(*line, "Barcode"));
  UpdateMultiColorSearchIndex();
  try {
    table.beginUpdates();
    table.deleteRowsAtIndexPaths({ip}, ui::RowAnimation::Automatic);
    if (orvoDelegate_->settings().multiColorSoFlag && int(indexTitle_.size()) != table.numberOfSections())
      table.deleteSections({ip.section}, ui::RowAnimation::Automatic);
    table.endUpdates();
  } catch (const ui::TableUpdateError&) {
    table.reloadData();
  }
  rowChanges_.clear();
  rowChangesLost_ = false;
  getTotal();
}

// ----- Actions

void OrderListViewController::footerTapped() {
  // The sums by date the subtotal lists follow the cart in its index, change by change: no
  // line is read or copied here, whatever the cart's size.
  const cart::DateTotals& totals = cartIndex_.dateTotals();
  if (!totals.allReadable()) {
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle, "Please check the subtotal in Orvo.");
    return;
  }
  auto subtotal = makeScreen("SubtotalViewController");
  if (auto* receiver = dynamic_cast<SubtotalReceiver*>(subtotal.get())) receiver->setDateTotals(totals);
  if (!presentInNewNavigation(*this, subtotal)) return;  // refused: the user has been told
}

void OrderListViewController::refreshStock() {
  updateAllItemsForRealTime();
  reloadTableInfo();
  std::weak_ptr<OrderListViewController> weak = self<OrderListViewController>();
  foundation::MainQueue::postAfter(500ms, [weak] {
    if (auto s = weak.lock()) s->stopRefresh();
  });
}

void OrderListViewController::stopRefresh() {
  if (auto r = orderListTableView_->refreshControl()) r->endRefreshing();
}

void OrderListViewController::OpenCameraScanView() {
  if (!presentInNewNavigation(*this, makeScreen("CameraScanViewController"))) return;  // refused: told
}

void OrderListViewController::btn_BackOrDeleteFunc() {
  if (isDetailShowing()) {
    DeleteCurrentItemByDeleteNavBtn();
    return;
  }
  stopBarcode();
  const Settings& settings = orvoDelegate_->settings();
  const std::string& number = orvoDelegate_->globalSO().orderNumber;
  std::string message = "Are you sure you want to leave this page?\n All items on your cart will be deleted.";
  if (settings.realtimeSoFlag && !settings.realtimeSoLastViewFlag && !IsEditOrderMode_) {
    message = number.empty() ? std::string("Are you sure you want to leave this page?")
                             : "Are you sure you want to leave this page?\n SO#" + number + " will be deleted.";
  }
  AlertView(0, 2, kAppAlertTitle, message, [this] { yesAlertBackFunc(); },
            Answer::changesNothing([this] { noAlertBackFunc(); }));
}

void OrderListViewController::btn_NextToGoToOrderInfoView() {
  // The header and the server take the cart with every line read joined.
  joinPending(true);
  GlobalSO& so = orvoDelegate_->globalSO();
  if (orvoDelegate_->settings().realtimeSoFlag && realTimeOutOfStep_ && !so.orderNumber.empty()) {
    // The server is behind the device: the header follows once it holds every line.
    pushHeaderAfterSend_ = true;
    updateAllItemsForRealTime();
    return;
  }
  if (pendingFigures_) {
    // The server's stock figures are still going to the lines: the header follows the last.
    pendingFigures_->pushHeader = true;
    return;
  }
  // The header reads the cart as it is now without a copy of it: the lines are handed over
  // shared, and come back when this screen shows again.
  takeBackCart(false);
  handedCart_ = std::make_shared<json>(orderListArray_.take());
  so.lastOrderListArray = handedCart_;
  so.lastOrderListPacked.reset();
  so.lastEditedPriceArray = editedPriceArray_;
  if (auto* nav = navigationController()) nav->pushViewController(makeScreen("OrderInfoViewController"), true);
}

}  // namespace orvo
