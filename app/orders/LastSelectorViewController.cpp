/*
 * Builds the confirmation screen of an order and turns its buttons into server operations, device
 * prints and mails, or moves to other screens. viewDidLoad has to run first, since it sets the
 * delegate and creates the buttons that viewWillAppear shows, hides or enables. Each appearance
 * settles what a visit to the card screen changed and decides whether the order's PDFs must be
 * requested again. For printing and e-mail, printUsingServerFlag chooses between the server and
 * the device. Flags kept in Settings carry state across the screens pushed from here.
 */
#include "app/orders/LastSelectorViewController.h"

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenNavigation.h"
#include "app/core/ScreenSupport.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "app/orders/OrderScreens.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

namespace {
constexpr const char* kCardCaptureTitle = "CREDIT CARD CAPTURE";
}

void LastSelectorViewController::viewDidLoad() {
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  Settings& settings = orvoDelegate_->settings();
  setTitle(ui::localizedString("Confirm"));
  view().setBackgroundColor(ui::Color::whiteColor());
  // Lets the first viewWillAppear request the PDFs even though no card is stored; later
  // appearances skip the request by default.
  firstViewDidLoadFlag_ = true;
  printSoAndEmailFlag_ = printAllandEmailFlag_ = skipGetOrderCustomerInfoFlag_ = setEmailFlag_ = false;
  // Drops a card approval left from an earlier order, so the screen starts with the card form
  // disabled.
  settings.authorizeSuccessFlag = false;
  sOrderNumberArray_.clear();
  printFileNameDic_.clear();
  attachmentFileNameDic_.clear();

  navigationItem().setHidesBackButton(true);
  navigationItem().setRightBarButtonItem(barImageButton("unlock.png", "Logout", [this] { logoutButtonClicked(); }));
  if (!settings.multiSoFlag)
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
        ui::localizedString("Back"), ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { backFunc(); }));
  companyName_ = foundation::UserDefaults::standard().stringForKey(defaults::companyName).value_or("");

  lbl_so_ = ui::makeView<ui::Label>({10, 10, 220, 30});
  lbl_so_->setAdjustsFontSizeToFitWidth(true);
  lbl_so_->setFont(ui::Font::boldSystemFont(20));
  view().addSubview(lbl_so_);
  btn_www_ = ui::Button::make("WWW", {240, 10, 70, 30});
  btn_www_->addTarget(this, [this](ui::Control&) { btn_wwwFunc(); }, ui::TouchUpInside);
  view().addSubview(btn_www_);
  // Without the web-shop button the label takes over its space: its right edge moves from 230 to
  // 310, where the hidden button ended.
  if (!settings.WebNewCustomerFlag) {
    btn_www_->setHidden(true);
    lbl_so_->setFrame({10, 10, 300, 30});
    lbl_so_->setTextAlignment(ui::TextAlignment::Center);
  }

  // One row per button. The outlet is the member that keeps the button for later changes, and is
  // null where nothing else needs to reach it.
  struct ButtonLayout {
    const char* title;
    void (LastSelectorViewController::*action)();
    std::shared_ptr<ui::Button>* outlet;
  };
  const ButtonLayout buttons[] = {
      {"PRINT SO", &LastSelectorViewController::btn_PrintFunc, nullptr},
      {"PRINT CC FORM", &LastSelectorViewController::btn_printCcFunc, &btn_cc_},
      {"E-MAIL SO", &LastSelectorViewController::btn_eMailFunc, nullptr},
      {"PRINT SO & E-MAIL", &LastSelectorViewController::btn_printAndEmail, &btn_printSoAndEmail_},
      {"PRINT ALL & E-MAIL", &LastSelectorViewController::btn_printAllandEmail, &btn_printAllAndEmail_},
      {kCardCaptureTitle, &LastSelectorViewController::btn_ccFunc, &btn_ccCapture_},
      {"LINE SHEET", &LastSelectorViewController::btn_linesheetFunc, &btn_linesheet_},
      {"DUPLICATE SO", &LastSelectorViewController::btn_duplicateSOfunc, nullptr},
      {"INVOICE", &LastSelectorViewController::btn_invoiceFunc, nullptr},
      {"MAIN", &LastSelectorViewController::btn_mainFunc, nullptr},
  };
  // Buttons are 36 high and 42 apart, which leaves gaps of 6. The fourth sits at 176; the fifth
  // would be at 218, is moved back to 176, and so the card capture button gets 218.
  double y = 50;
  for (const auto& button : buttons) {
    // "PRINT ALL & E-MAIL" takes the place of "PRINT SO & E-MAIL" once a card is on file.
    if (button.outlet == &btn_printAllAndEmail_) y -= 42;
    auto b = ui::Button::make(button.title, {20, y, 280, 36});
    // Copied so that the tap handler holds the member pointer itself and not a reference into the
    // local table, which ends with this method.
    auto action = button.action;
    b->addTarget(this, [this, action](ui::Control&) { (this->*action)(); }, ui::TouchUpInside);
    view().addSubview(b);
    buttons_.push_back(b);
    if (button.outlet) *button.outlet = b;
    y += 42;
  }
  // Only hidden, so its row stays empty and the buttons below keep their places.
  if (!settings.isLineSheetMode) btn_linesheet_->setHidden(true);
}

// Works in a fixed order: first the outcome of a card visit, then the buttons that depend on it,
// then the choice to request PDFs. The duplicate check comes after the card branch because it must
// be able to overrule the skip set there.
void LastSelectorViewController::viewWillAppear(bool) {
  Settings& settings = orvoDelegate_->settings();
  if (foundation::UserDefaults::standard().boolForKey(defaults::timeOutFunc)) orvoDelegate_->timeOutInit();
  // Back from the card screen: a capture counts only when that visit stored a card; a
  // visit that stored nothing leaves the flag as it was before it.
  bool newCapture = false;
  if (ccVisit_) {
    ccVisit_ = false;
    newCapture = settings.authorizeSuccessFlag;
    // btn_ccFunc cleared the flag before the visit. If a card was on file and the visit stored
    // none, the flag returns to true while newCapture stays false, so the count in the button's
    // title does not rise.
    if (!newCapture && authorizedBeforeVisit_) settings.authorizeSuccessFlag = true;
  }
  if (settings.authorizeSuccessFlag) {
    btn_cc_->setEnabled(true);
    btn_cc_->setAlpha(1.0);
    btn_printAllAndEmail_->setHidden(false);
    btn_printSoAndEmail_->setHidden(true);
    if (newCapture) {
      ++ccCaptureCount_;
      btn_ccCapture_->setTitle(std::string(kCardCaptureTitle) + " (" + std::to_string(ccCaptureCount_) + ")");
    }
    // With a card on file the order is taken as already loaded, so this appearance does not
    // request its PDFs.
    skipGetOrderCustomerInfoFlag_ = true;
  } else {
    btn_cc_->setEnabled(false);
    btn_cc_->setAlpha(0.5);
    btn_printAllAndEmail_->setHidden(true);
    btn_printSoAndEmail_->setHidden(false);
    btn_ccCapture_->setEnabled(true);
    btn_ccCapture_->setAlpha(1.0);
    // Coming back from another screen is no reason to load again; only the first appearance falls
    // through to the request.
    if (!firstViewDidLoadFlag_) skipGetOrderCustomerInfoFlag_ = true;
  }
  firstViewDidLoadFlag_ = false;
  // yesDuplicateSO raised this flag before leaving. If it is still set, the PDFs are requested
  // afresh for the current order number, the flag is used up and the Back button goes.
  if (settings.duplicateSoFlag) {
    skipGetOrderCustomerInfoFlag_ = false;
    settings.duplicateSoFlag = false;
    navigationItem().setLeftBarButtonItem(nullptr);
  }
  if (settings.realtimeSoFlag) settings.realtimeSoLastViewFlag = true;
  const std::string& orderNumber = orvoDelegate_->globalSO().orderNumber;
  if (!skipGetOrderCustomerInfoFlag_) {
    sOrderNumberArray_.clear();
    // Splits the order number at commas: "101,102" gives "101" and "102". A text without a comma
    // gives one entry, and an empty text gives one empty entry, so the list is not empty after
    // this.
    for (size_t at = 0;;) {
      const size_t comma = orderNumber.find(',', at);
      sOrderNumberArray_.push_back(orderNumber.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    // Names of the previous orders must go before the request, or a print started before the
    // answer could fetch the wrong documents.
    printFileNameDic_.clear();
    attachmentFileNameDic_.clear();
    createSOpdf();
  } else {
    // The skip holds for one appearance only.
    skipGetOrderCustomerInfoFlag_ = false;
  }
  lbl_so_->setText("SO# " + orderNumber);
}

// Matches the start of the title because the card capture button gains a count, as in "CREDIT CARD
// CAPTURE (2)". The first match in creation order wins, so "PRINT SO" finds the plain print
// button. The result stays owned by buttons_ and is null when nothing matches.
ui::Button* LastSelectorViewController::button(const std::string& title) const {
  for (const auto& b : buttons_)
    if (b->titleForState(ui::ControlState::Normal).rfind(title, 0) == 0) return b.get();
  return nullptr;
}

std::string LastSelectorViewController::soTitle() const { return "SO# " + orvoDelegate_->globalSO().orderNumber; }

// ----- Buttons

void LastSelectorViewController::btn_PrintFunc() {
  // The server prints and answers by alert; otherwise the device fetches and prints the PDFs. The
  // other print buttons split the same way.
  if (orvoDelegate_->settings().printUsingServerFlag) {
    printSObyServer();
    return;
  }
  orvoDelegate_->networkActivityStarted();
  orvoDelegate_->showActivityViewer("PrintSO");
  startDevicePrint(kPrintKindSO);
}

void LastSelectorViewController::btn_printCcFunc() {
  if (orvoDelegate_->settings().printUsingServerFlag) {
    printCCbyServer();
    return;
  }
  orvoDelegate_->networkActivityStarted();
  orvoDelegate_->showActivityViewer("PrintCC");
  startDevicePrint(kPrintKindCC);
}

// Also the second step of the device's print-and-e-mail, called by startDevicePrint once the print
// has ended.
void LastSelectorViewController::btn_eMailFunc() {
  if (orvoDelegate_->settings().printUsingServerFlag) {
    checkEmail(kEmailGateSendSOEmail, false);
    return;
  }
  orvoDelegate_->networkActivityStarted();
  orvoDelegate_->showActivityViewer("E-Mail");
  std::weak_ptr<LastSelectorViewController> weak = self<LastSelectorViewController>();
  // Composing runs on a later turn of the main queue and not inside the tap, and is dropped if the
  // screen has gone by then.
  foundation::MainQueue::post([weak] {
    if (auto s = weak.lock()) s->eMailFunc();
  });
}

void LastSelectorViewController::btn_printAndEmail() {
  if (orvoDelegate_->settings().printUsingServerFlag) {
    checkEmail(kEmailGatePrintSOandEmail, false);
    return;
  }
  // Tells the callback in startDevicePrint to go on to the e-mail.
  printSoAndEmailFlag_ = true;
  orvoDelegate_->networkActivityStarted();
  orvoDelegate_->showActivityViewer("Print & Email");
  // printAllandEmailFlag_ is set only when btn_printAllandEmail led here; it adds the card form to
  // the orders.
  startDevicePrint(printAllandEmailFlag_ ? kPrintKindAll : kPrintKindSO);
}

void LastSelectorViewController::btn_printAllandEmail() {
  if (orvoDelegate_->settings().printUsingServerFlag) {
    checkEmail(kEmailGatePrintALLandEmail, false);
    return;
  }
  printAllandEmailFlag_ = true;
  btn_printAndEmail();
}

void LastSelectorViewController::btn_ccFunc() {
  Settings& settings = orvoDelegate_->settings();
  // The old state must be saved before the flag is cleared. Clearing it lets viewWillAppear tell a
  // card stored during this visit from one stored earlier.
  authorizedBeforeVisit_ = settings.authorizeSuccessFlag;
  settings.authorizeSuccessFlag = false;
  ccVisit_ = true;
  if (auto* nav = navigationController()) nav->pushViewController(makeScreen("CcViewController"), true);
}

// Uses the same address gate as the e-mail buttons, whatever printUsingServerFlag says.
void LastSelectorViewController::btn_wwwFunc() { checkEmail(kEmailGateWebShopCustomer, false); }

void LastSelectorViewController::btn_linesheetFunc() {
  auto sheets = makeScreen("LineSheetViewController");
  if (!sheets) return;
  // The order number is handed over before the screen is presented; a screen that is no
  // LineSheetReceiver is shown without it.
  if (auto* receiver = dynamic_cast<LineSheetReceiver*>(sheets.get()))
    receiver->setLinesheetSOnumber(orvoDelegate_->globalSO().orderNumber);
  if (!presentInNewNavigation(*this, sheets)) return;  // refused: the user has been told
}

void LastSelectorViewController::btn_duplicateSOfunc() {
  AlertClass::AlertView(*this, 0, 2, kAppAlertTitle, "Are you sure you want to duplicate SO?", [this] { yesDuplicateSO(); },
                        Answer::changesNothing());
}

void LastSelectorViewController::btn_mainFunc() {
  AlertClass::AlertView(*this, 0, 2, kAppAlertTitle, "Are you sure?", [this] { yesMain(); }, Answer::changesNothing());
}

void LastSelectorViewController::logoutButtonClicked() {
  AlertClass::AlertView(*this, 0, 2, kAppAlertTitle, "Do you wish to logout?", [this] { yesAlertLogout(); },
                        Answer::changesNothing());
}

void LastSelectorViewController::backFunc() {
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

void LastSelectorViewController::yesDuplicateSO() {
  auto customers = makeScreen("CustomerView");
  GlobalSO& so = orvoDelegate_->globalSO();
  Settings& settings = orvoDelegate_->settings();
  // Both images are emptied so the duplicate does not start out with those of the order it is made
  // from.
  so.bcFrontImageBase64.clear();
  so.bcBackImageBase64.clear();
  settings.soEditSelectFlag = false;
  settings.duplicateSoFlag = true;
  // Keeps the number of the source order, while orderNumber itself is left unchanged here.
  so.pDupNum = so.orderNumber;
  if (settings.realtimeSoFlag) settings.realtimeSoLastViewFlag = false;
  if (auto* nav = navigationController()) nav->pushViewController(customers, true);
}

// Back to the order selector: the screen below the order type screen on this stack.
void LastSelectorViewController::yesMain() {
  orvoDelegate_->networkActivityStarted();
  orvoDelegate_->showActivityViewer("LastSelectorMAIN");
  orvoDelegate_->initFlag();
  auto* nav = navigationController();
  if (!nav) return;
  // Searches from the bottom of the stack and pops to the first match.
  for (const auto& vc : nav->viewControllers())
    if (vc->nibName() == "SoSelectorViewController") {
      nav->popToViewController(vc.get(), true);
      return;
    }
  // Without a match the second screen from the bottom is the target; the size test guards index 1,
  // and a stack of one screen stays as it is.
  if (nav->viewControllers().size() > 1) nav->popToViewController(nav->viewControllers()[1].get(), true);
}

void LastSelectorViewController::yesAlertLogout() {
  // The flags are reset even when there is no presenter to dismiss from. Dismissing through the
  // navigation controller's presenter takes down the whole stack and not just this screen.
  orvoDelegate_->initFlag();
  if (auto* nav = navigationController())
    if (auto* presenter = nav->presentingViewController()) presenter->dismissViewControllerAnimated(true);
}

}  // namespace orvo
