#include "app/orders/SoSelectorViewController.h"

#include <chrono>
#include <memory>
#include <thread>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/CameraScanViewController.h"
#include "app/core/CoreScreens.h"
#include "app/core/JsonClass.h"
#include "app/core/OrderBackup.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenNavigation.h"
#include "app/core/ScreenRequest.h"
#include "app/core/ScreenSupport.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "app/orders/KeptLines.h"
#include "app/orders/OfferedOrder.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/OrderScreens.h"
#include "app/orders/SoapPrint.h"
#include "platform/foundation/ProgramThreads.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"

namespace orvo {

using nlohmann::json;

SoSelectorViewController::~SoSelectorViewController() {
  foundation::NotificationCenter::defaultCenter().removeObserver(&observerToken_);
}

void SoSelectorViewController::viewDidLoad() {
  setTitle(ui::localizedString("SO Selector"));
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  soapPrint_ = std::make_shared<SoapPrint>(*this);
  const Settings& settings = orvoDelegate_->settings();
  view().setBackgroundColor(ui::Color::whiteColor());
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      ui::localizedString("Back"), ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { backFunc(); }));
  auto make = [this](const char* title, ui::Rect frame, void (SoSelectorViewController::*action)()) {
    auto b = ui::Button::make(title, frame);
    b->addTarget(this, [this, action](ui::Control&) { (this->*action)(); }, ui::TouchUpInside);
    view().addSubview(b);
    return b;
  };
  // Everything sits above the keyboard (or number pad), which is up whenever the SO number
  // field is focused: the screen's view ends at 288 points above it.
  new_ = make("New", {40, 10, 240, 44}, &SoSelectorViewController::btn_NewFunc);
  edit_ = make("Edit", {40, 62, 240, 44}, &SoSelectorViewController::btn_EditFunc);
  txt_beforeOrderNumber_ = ui::makeView<ui::TextField>({10, 120, 230, 40});
  txt_beforeOrderNumber_->setPlaceholder("SO#");
  txt_beforeOrderNumber_->setAccessibilityLabel("SO#");
  txt_beforeOrderNumber_->setBorderStyle(ui::BorderStyle::RoundedRect);
  view().addSubview(txt_beforeOrderNumber_);
  lineSheet_ = make("LS", {250, 120, 60, 40}, &SoSelectorViewController::btn_LineSheetFunc);
  next_ = make("Next", {10, 170, 145, 44}, &SoSelectorViewController::btn_OrderNumberNextFunc);
  print_ = make("Print", {165, 170, 145, 44}, &SoSelectorViewController::btn_PrintFunc);
  styleLookup_ = make("Style Lookup", {40, 228, 240, 44}, &SoSelectorViewController::btn_styleLookupFunc);
  if (settings.isCameraScannerMode) {
    navigationItem().setRightBarButtonItem(barImageButton("camera2-70.png", "Camera", [this] { OpenCameraScanView(); }));
    CustomKeyboardClass::SetNumberPadWithCameraScan(self<CameraScanTarget>(), txt_beforeOrderNumber_);
  }
  if (!settings.isLineSheetMode) {
    lineSheet_->setHidden(true);
    ui::Rect f = txt_beforeOrderNumber_->frame();
    f.origin.x = 10.0;
    f.size.width += 30.0;
    txt_beforeOrderNumber_->setFrame(f);
  }
}

void SoSelectorViewController::viewWillAppear(bool) {
  std::weak_ptr<SoSelectorViewController> weak = self<SoSelectorViewController>();
  foundation::NotificationCenter::defaultCenter().addUniqueObserver(
      &observerToken_, kChangeBarcode, nullptr, [weak](const foundation::Notification& n) {
        if (auto s = weak.lock())  // not an answer: the scan
          s->scanedBarcode(foundation::textForKey(n.userInfo, kLastBarcode));
      });
  if (foundation::UserDefaults::standard().boolForKey(defaults::timeOutFunc)) orvoDelegate_->timeOutInit();
  orvoDelegate_->networkActivityStopped();
  orvoDelegate_->hideActivityViewer();
  txt_beforeOrderNumber_->setText("");
  GlobalSO& so = orvoDelegate_->globalSO();
  if (!so.manualBarcode.empty()) {
    txt_beforeOrderNumber_->setText(so.manualBarcode);
    so.manualBarcode.clear();
  }
}

void SoSelectorViewController::viewDidAppear(bool) {
  // The store still being read (a big order on a slow disk): the offer waits for it behind
  // the activity viewer, and the main thread goes on meanwhile.
  if (!orvoDelegate_->storesChecked() && OrderBackup::opening()) {
    auto viewer = orvoDelegate_->holdActivityViewer("Opening the saved order...");
    std::weak_ptr<SoSelectorViewController> weak = self<SoSelectorViewController>();
    orvoDelegate_->whenStoresChecked([weak, viewer] {
      viewer->release();
      if (auto s = weak.lock(); s && s->isVisible()) s->offerStoredOrder();
    });
    return;
  }
  offerStoredOrder();
}

void SoSelectorViewController::offerStoredOrder() {
  OrderBackup& backup = OrderBackup::standard();
  // An unfinished order of this back office 20 minutes old or older goes first, without a
  // question; what waits for its place comes back with the move below, offered in its turn.
  expireOldOrder();
  // Lines kept for another back office than this one wait for theirs, and those waiting for
  // this one come back to their places when these are free, before anything is named or
  // offered: this visit is the one road by which anything waiting comes back, to be offered or
  // named here. Read on a worker, behind the activity viewer (the store's read is linear in
  // its size).
  constexpr auto kBack = OrderBackup::WaitingReturns::Yes;
  if (const std::string here = KeptLines::backOffice(); KeptLines::backOfficeMoveDue(backup, here, kBack)) {
    auto viewer = orvoDelegate_->holdActivityViewer("Reading the saved order...");
    std::weak_ptr<SoSelectorViewController> weak = self<SoSelectorViewController>();
    foundation::startProgramThread([weak, viewer, here] {
      auto moved =
          std::make_shared<KeptLines::Opening>(KeptLines::awaitTheirBackOffice(OrderBackup::standard(), here, kBack));
      foundation::MainQueue::post([weak, viewer, moved] {
        viewer->release();
        auto self = weak.lock();
        if (!self) return;
        if (moved->ok()) {
          self->offerStoredOrderHere();
          return;
        }
        // Not read now: they stay as they are, and nothing of them is named as this back
        // office's (their alerts' words would send the user to another order).
        AlertClass::AlertView(*self, 0, 1, kAppAlertTitle,
                              "The lines kept on this device for another back office cannot be read now (" +
                                  moved->problem() + "). They are kept as they are, and named once they can be read.",
                              [weak] {
                                if (auto s = weak.lock()) s->ready();
                              },
                              nullptr);
      });
    }).detach();
    return;
  }
  offerStoredOrderHere();
}

void SoSelectorViewController::expireOldOrder() {
  OrderBackup& backup = OrderBackup::standard();
  const auto saved = backup.savedAt();
  if (!saved) return;
  const double minutes = std::chrono::duration<double>(foundation::Clock::current().wallNow() - *saved).count() / 60.0;
  if (minutes < kBackupExpiryMinutes) return;
  // An incomplete order is never offered, so it does not grow old as an offer does: its lines
  // stay until the user has seen them named.
  if (KeptLines::incompleteStored(backup)) return;
  // An order of another back office is not offered here: it waits for its own, and is offered
  // there as new as then.
  if (const json of = backup.headValue(OrderBackup::kBackOffice);
      of.is_string() && !of.get<std::string>().empty() && of.get<std::string>() != KeptLines::backOffice())
    return;
  orvoDelegate_->AutoSaveFuncDataInit();
}

void SoSelectorViewController::offerStoredOrderHere() {
  OrderBackup& backup = OrderBackup::standard();
  // An incomplete order is never offered: its lines are named, and stay as their alert says.
  if (KeptLines::incompleteStored(backup)) {
    showIncompleteOrder();
    return;
  }
  // Named again while their order is opened again; the order this screen may offer follows,
  // each alert in its turn.
  std::weak_ptr<SoSelectorViewController> weak = self<SoSelectorViewController>();
  showLinesToEnterAgain([weak] {
    if (auto s = weak.lock()) s->offerLoadableOrder();
  });
}

void SoSelectorViewController::offerLoadableOrder() {
  OrderBackup& backup = OrderBackup::standard();
  if (backup.loadable()) {
    AlertClass::AlertView(*this, 0, 2, kAppAlertTitle, "Do you want to load previous order list?",
                          [this] { yesAlertBackupOrderList(); }, Answer::changes([this] { noAlertBackupOrderList(); }));
    return;
  }
  // An order no save can go on from (no line, or no customer) is not offered; it goes, so
  // that its save guard cannot be taken for the next order's.
  if (backup.hasLines() || backup.backOfficeHold().saveUnderWay())
    orvoDelegate_->AutoSaveFuncDataInit();
  ready();
}

namespace {

std::string textOf(const json& line, const char* key) {
  if (!line.is_object()) return std::string();
  const auto it = line.find(key);
  if (it == line.end() || !(it->is_string() || it->is_number())) return std::string();
  return foundation::textValue(*it);
}

// "item ST1 (400000000002), colour RED, size M, quantity 2"
std::string namedLine(const json& line) {
  std::string item = textOf(line, "Style");
  const std::string code = textOf(line, "Barcode");
  if (item.empty()) item = code.empty() ? std::string("?") : code;
  else if (!code.empty() && code != item) item += " (" + code + ")";
  const auto part = [&](const char* name, const char* key) {
    const std::string v = textOf(line, key);
    return ", " + std::string(name) + " " + (v.empty() ? std::string("-") : v);
  };
  return "item " + item + part("colour", "Color") + part("size", "SizeCode") + part("quantity", "Qty");
}

// Each of `lines` on a line of its own, every one of them: the user is asked to enter them
// again, and no other screen shows them (a long list scrolls inside its alert).
std::string namedLines(const json& lines) {
  std::string out;
  if (!lines.is_array()) return out;
  for (const auto& line : lines) out += "\n" + namedLine(line);
  return out;
}

}  // namespace

void SoSelectorViewController::showLinesToEnterAgain(std::function<void()> then) {
  std::vector<std::string> messages;
  const json kept = OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain);
  const json lines = kept.is_object() ? kept.value("lines", json::array()) : json::array();
  if (lines.is_array() && !lines.empty()) {
    const std::string number = kept.value("order", std::string());
    const std::size_t n = lines.size();
    messages.push_back("The " + std::to_string(n) + (n == 1 ? " line" : " lines") + " entered in order " + number +
                       " while OrvoMobile stopped are " + KeptLines::keptUntil(number) + ". Please enter " +
                       (n == 1 ? "it" : "them") + " again in order " + number + ":" + namedLines(lines));
  }
  // Those waiting for their back office: named with it, never as an order of this one.
  const std::string here = KeptLines::backOffice();
  for (const KeptLines::Waiting& w : KeptLines::waiting(OrderBackup::standard()))
    messages.push_back(KeptLines::waitingSays(w, here) + namedLines(w.lines));
  sayInTurn(std::move(messages), std::move(then));
}

void SoSelectorViewController::sayInTurn(std::vector<std::string> messages, std::function<void()> then) {
  if (messages.empty()) {
    if (then) then();
    return;
  }
  const std::string message = std::move(messages.front());
  messages.erase(messages.begin());
  std::weak_ptr<SoSelectorViewController> weak = self<SoSelectorViewController>();
  AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, message,
                        [weak, messages = std::move(messages), then = std::move(then)]() mutable {
                          if (auto s = weak.lock()) s->sayInTurn(std::move(messages), std::move(then));
                        },
                        nullptr);
}

void SoSelectorViewController::showIncompleteOrder() {
  // Read on a worker, behind the activity viewer (the store's read is linear in its size).
  auto viewer = orvoDelegate_->holdActivityViewer("Reading the saved order...");
  std::weak_ptr<SoSelectorViewController> weak = self<SoSelectorViewController>();
  foundation::startProgramThread([weak, viewer] {
    auto read = std::make_shared<OrderBackup::Read>(OrderBackup::standard().read());
    foundation::MainQueue::post([weak, read, viewer] {
      viewer->release();
      auto self = weak.lock();
      if (!self) return;
      OrderBackup& backup = OrderBackup::standard();
      const std::string number = backup.backOfficeHold().incompleteOf();
      const std::string order = number.empty() ? std::string("the order") : "order " + number;
      std::string message =
          "The order stored on this device is incomplete: OrvoMobile stopped while the lines of " + order +
          " were being read, so it is not offered and nothing was sent" +
          (number.empty() ? std::string(".") : "; order " + number + " at the back office is unchanged.");
      if (!read->ok()) {
        // Not read now: the lines stay as they are, named once they can be read.
        message += " The lines entered meanwhile cannot be shown now (" + read->problem() +
                   "); they are kept on this device and shown at a later start.";
      } else {
        const json lines = read->values().value(defaults::backupOrderListArray, json::array());
        const std::size_t n = lines.is_array() ? lines.size() : 0;
        message += " It holds only the " + std::to_string(n) + (n == 1 ? " line" : " lines") +
                   " entered meanwhile, " + KeptLines::keptUntil(number) + ". Please open the order again and enter " +
                   (n == 1 ? "it" : "them") + " again:" + namedLines(lines);
        self->incompleteShown_ = true;
      }
      // The lines kept to enter again, if any, are named next, each alert in its turn.
      AlertClass::AlertView(*self, 0, 1, kAppAlertTitle, message,
                            [weak] {
                              if (auto s = weak.lock())
                                s->showLinesToEnterAgain([weak] {
                                  if (auto s = weak.lock()) s->ready();
                                });
                            },
                            nullptr);
    });
  }).detach();
}

bool SoSelectorViewController::incompleteOrderSeen() {
  if (incompleteShown_ || !KeptLines::incompleteStored(OrderBackup::standard())) return true;
  showIncompleteOrder();
  return false;
}

void SoSelectorViewController::viewWillDisappear(bool) {
  foundation::NotificationCenter::defaultCenter().removeObserver(&observerToken_, kChangeBarcode);
  orvoDelegate_->stopBarcode();
  if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, ui::Color::black());
  if (txt_beforeOrderNumber_->isFirstResponder()) txt_beforeOrderNumber_->resignFirstResponder();
}

void SoSelectorViewController::ready() {
  orvoDelegate_->startBarcode();
  if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, ui::Color::blue());
  txt_beforeOrderNumber_->becomeFirstResponder();
}

void SoSelectorViewController::scanedBarcode(const std::string& code) { txt_beforeOrderNumber_->setText(code); }

void SoSelectorViewController::motionEnded(ui::MotionType motion) {
  if (motion == ui::MotionType::Shake && orvoDelegate_->settings().isCameraScannerMode) OpenCameraScanView();
}

void SoSelectorViewController::OpenCameraScanView() {
  auto camera = makeScreen("CameraScanViewController");
  if (auto* scanner = dynamic_cast<CameraScanViewController*>(camera.get())) scanner->isScanSOnumber = true;
  if (!presentInNewNavigation(*this, camera)) return;  // refused: the user has been told
}

// The stored order is read, and its cart indexed, on a thread of its own (a big one takes
// its time), behind the activity viewer; the item list opens with what was read, the order
// the user took up (`OfferedOrder`: only this answer makes one).
void SoSelectorViewController::yesAlertBackupOrderList() {
  auto viewer = orvoDelegate_->holdActivityViewer("Loading the order...");
  std::weak_ptr<SoSelectorViewController> weak = self<SoSelectorViewController>();
  foundation::startProgramThread([weak, viewer, here = KeptLines::backOffice()] {
    auto offered = std::make_shared<OfferedOrder>(OfferedOrder::read(here));
    foundation::MainQueue::post([weak, offered, viewer] {
      // The viewer goes also when the screen went meanwhile.
      viewer->release();
      auto self = weak.lock();
      if (!self) return;
      if (offered->changedSinceOffered()) {
        // Said, and what the store holds now is named or offered as at any visit.
        AlertClass::AlertView(*self, 0, 1, kAppAlertTitle, offered->problem(),
                              [weak] {
                                if (auto s = weak.lock()) s->offerStoredOrder();
                              },
                              nullptr);
        return;
      }
      if (!offered->ok()) {
        // Not read now: said, and the store stays as it is (offered again at a later visit).
        AlertClass::AlertView(*self, 0, 1, kAppAlertTitle, offered->problem() + " Please try again later.",
                              [weak] {
                                if (auto s = weak.lock()) s->ready();
                              },
                              nullptr);
        return;
      }
      auto list = makeScreen("OrderListView");
      if (auto* items = dynamic_cast<OrderListViewController*>(list.get())) items->takeOffered(std::move(*offered));
      if (auto* nav = self->navigationController()) nav->pushViewController(list, true);
    });
  }).detach();
}

void SoSelectorViewController::noAlertBackupOrderList() {
  orvoDelegate_->startBarcode();
  if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, ui::Color::blue());
  orvoDelegate_->AutoSaveFuncDataInit();
  txt_beforeOrderNumber_->becomeFirstResponder();
}

void SoSelectorViewController::yesStartScan() {
  txt_beforeOrderNumber_->becomeFirstResponder();
  orvoDelegate_->startBarcode();
}

void SoSelectorViewController::btn_NewFunc() {
  if (!incompleteOrderSeen()) return;
  orvoDelegate_->settings().soEditSelectFlag = false;
  orvoDelegate_->globalSO().orderNumber.clear();
  if (auto* nav = navigationController()) nav->pushViewController(makeScreen("CustomerView"), true);
}

void SoSelectorViewController::btn_EditFunc() {
  if (!incompleteOrderSeen()) return;
  orvoDelegate_->settings().soEditSelectFlag = true;
  if (auto* nav = navigationController()) nav->pushViewController(makeScreen("CustomerView"), true);
}

void SoSelectorViewController::btn_styleLookupFunc() {
  if (auto* nav = navigationController()) nav->pushViewController(makeScreen("StyleLookupViewController"), true);
}

void SoSelectorViewController::backFunc() {
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

bool SoSelectorViewController::IsEmptyOrderNumber() {
  if (!txt_beforeOrderNumber_->text().empty()) return false;
  orvoDelegate_->stopBarcode();
  AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, "Please scan or enter your order number.\n before tap the button.",
                        [this] { yesStartScan(); }, nullptr);
  return true;
}

// ----- Open by SO number

void SoSelectorViewController::btn_OrderNumberNextFunc() {
  if (IsEmptyOrderNumber()) return;
  txt_beforeOrderNumber_->resignFirstResponder();
  checkOrderNumber(txt_beforeOrderNumber_->text());
}

void SoSelectorViewController::checkOrderNumber(const std::string& number) {
  orvoDelegate_->stopBarcode();
  ScreenRequest r;
  r.operation = "CheckOrderNumber";
  r.params = {{"orderNumber", number}};
  r.requestMethod = "-[SoSelectorViewController checkOrderNumber:]";
  r.answerMethod = "-[SoSelectorViewController CheckOrderNumberResponseData:]";
  sendScreenRequest(*this, std::move(r),
                    [this, number](const RequestAnswer& a) { CheckOrderNumberResponseData(a, number); });
}

void SoSelectorViewController::CheckOrderNumberResponseData(const RequestAnswer& a, const std::string& number) {
  requestEnded();
  const auto& answer = a.requireObject();
  if (answer && !a.refused(*answer)) {
    if (!incompleteOrderSeen()) return;
    if (!KeptLines::orderOpened(*orvoDelegate_, number).ok()) {
      showIncompleteOrder();  // says why they cannot be shown; nothing changed
      return;
    }
    orvoDelegate_->globalSO().orderNumber = number;
    if (auto* nav = navigationController()) nav->pushViewController(makeScreen("OrderListView"), true);
    return;
  }
  std::string message;
  if (answer)
    if (auto it = answer->find("Message"); it != answer->end()) message = shownText(*it);
  AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, message, [this] { yesStartScan(); }, nullptr);
}

void SoSelectorViewController::requestEnded() {
  orvoDelegate_->hideActivityViewer();
  orvoDelegate_->networkActivityStopped();
}

// ----- Reprint

void SoSelectorViewController::btn_PrintFunc() {
  if (IsEmptyOrderNumber()) return;
  txt_beforeOrderNumber_->resignFirstResponder();
  const std::string number = txt_beforeOrderNumber_->text();
  if (orvoDelegate_->settings().printUsingServerFlag)
    printSOdirectly(number);
  else
    CreateSOpdf(number);
}

void SoSelectorViewController::printSOdirectly(const std::string& number) {
  orvoDelegate_->stopBarcode();
  ScreenRequest r;
  r.operation = "PrintSOdirectly";
  r.params = {{"orderNumber", number},
              SoapParam::integer("copyMode", orvoDelegate_->settings().print2CopiesFlag ? 1 : 0),
              SoapParam::integer("printerNo", orvoDelegate_->globalSO().printerNum)};
  r.requestMethod = "-[SoSelectorViewController printSOdirectly:]";
  r.answerMethod = "-[SoSelectorViewController printSOdirectlyResponseData:]";
  sendScreenRequest(*this, std::move(r),
                    [this, number](const RequestAnswer& a) { printSOdirectlyResponseData(a, number); });
}

void SoSelectorViewController::printSOdirectlyResponseData(const RequestAnswer& a, const std::string& number) {
  // However it went, the field is emptied for the next number.
  struct Empty {
    SoSelectorViewController* s;
    ~Empty() {
      s->requestEnded();
      s->txt_beforeOrderNumber_->setText("");
    }
  } empty{this};
  const auto& answer = a.requireObject();
  if (!answer) return;
  if (!a.refused(*answer))
    AlertClass::AlertView(*this, 0, 1, "SO# " + number, "SO#" + number + " has been printed successfully.",
                          [this] { yesStartScan(); }, nullptr);
  else
    AlertClass::AlertView(*this, 0, 1, "Error", serverText(a, *answer, "Error"), [this] { yesStartScan(); },
                          nullptr);
}

void SoSelectorViewController::CreateSOpdf(const std::string& number) {
  orvoDelegate_->stopBarcode();
  ScreenRequest r;
  r.operation = "CreateSOpdf";
  r.params = {{"orderNumber", number}};
  r.requestMethod = "-[SoSelectorViewController CreateSOpdf:]";
  r.answerMethod = "-[SoSelectorViewController CreateSOpdfResponseData:]";
  sendScreenRequest(*this, std::move(r), [this, number](const RequestAnswer& a) { CreateSOpdfResponseData(a, number); });
}

void SoSelectorViewController::CreateSOpdfResponseData(const RequestAnswer& a, const std::string& number) {
  const auto& answer = a.requireObject();
  requestEnded();
  if (!answer) return;
  if (a.refused(*answer)) {
    AlertClass::AlertView(*this, 0, 1, "Error", serverText(a, *answer, "Error"), [this] { yesStartScan(); },
                          nullptr);
    return;
  }
  std::string fileName;
  if (auto names = JsonClass::getJSONobj(foundation::textValue(a.value(*answer, "PrintFileName"))); names && names->is_object())
    if (auto it = names->find(number); it != names->end() && !it->is_null()) fileName = foundation::textValue(*it);
  soapPrint_->setAfterBarcodeFlag(true);
  soapPrint_->airPrintFunc(fileName);
}

// ----- Line sheets

void SoSelectorViewController::btn_LineSheetFunc() {
  if (IsEmptyOrderNumber()) return;
  txt_beforeOrderNumber_->resignFirstResponder();
  auto sheets = makeScreen("LineSheetViewController");
  if (auto* receiver = dynamic_cast<LineSheetReceiver*>(sheets.get()))
    receiver->setLinesheetSOnumber(txt_beforeOrderNumber_->text());
  if (!presentInNewNavigation(*this, sheets)) return;  // refused: the user has been told
}

}  // namespace orvo
