/*
 * Builds the menu's buttons in code and turns each tap into a change of the shared settings, a new
 * screen, or both. Sales Order and Pick both go through presentInMode, which ties the flag to the
 * screen's opening, while Scan Pack writes the flag directly. Logout asks first, and a yes resets
 * the session before the menu is dismissed.
 */
#include "app/core/MainMenuViewController.h"

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenNavigation.h"
#include "app/core/Util.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"

namespace orvo {

void MainMenuViewController::viewDidLoad() {
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  setTitle("Main Menu");

  auto unlock = ui::Image::named("unlock.png");
  // Without the image the button still gets a 35 by 35 area to tap, and the accessibility label
  // identifies it.
  ui::Size size = unlock ? unlock->size() : ui::Size{35, 35};
  auto logout = ui::Button::make("", ui::Rect(0, 0, size.width, size.height), ui::ButtonType::Custom);
  if (unlock) logout->setImage(unlock);
  logout->setAccessibilityLabel("Logout");
  logout->addTarget(this, [this](ui::Control&) { logoutButtonClicked(); }, ui::TouchUpInside);
  logoutBarButtonItem_ = ui::BarButtonItem::withCustomView(logout);
  navigationItem().setRightBarButtonItem(logoutBarButtonItem_);

  // The three mode buttons, one above the other in the middle of the screen.
  auto make = [this](const char* title, double y, std::function<void()> action) {
    auto b = ui::Button::make(title, ui::Rect(60, y, 200, 50), ui::ButtonType::System);
    // The action is captured by copy because the handler runs on later taps, long after this
    // call's parameter is gone.
    b->addTarget(this, [action](ui::Control&) { action(); }, ui::TouchUpInside);
    view().addSubview(b);
    return b;
  };
  // Tops are 80 apart and buttons 50 high, so 30 stays free between them: this one ends at 200,
  // the next starts at 230.
  saleOrder_ = make("Sales Order", 150, [this] { btn_saleOrder(); });
  pick_ = make("Pick", 230, [this] { btn_pick(); });
  scanPack_ = make("Scan Pack", 310, [this] { btn_scanPack(); });
}

void MainMenuViewController::presentInMode(const std::string& interfaceName, bool scanPackMode) {
  // The screen reads the mode as it loads; a screen that was refused (the user has been
  // told) leaves the mode as it was.
  bool* mode = orvoDelegate_ ? &orvoDelegate_->settings().isScanPackMode : nullptr;
  // With no delegate this is false and never written back.
  const bool before = mode && *mode;
  if (mode) *mode = scanPackMode;
  // For example, with the flag on, a refused Sales Order sets it to false and then back to true.
  if (!presentInNewNavigation(*this, makeScreen(interfaceName)) && mode) *mode = before;
}

void MainMenuViewController::btn_saleOrder() { presentInMode("SoOrderTypeViewController", false); }

void MainMenuViewController::btn_pick() { presentInMode("CustomerView", true); }

void MainMenuViewController::btn_scanPack() {
  if (orvoDelegate_) orvoDelegate_->settings().isScanPackMode = true;
}

void MainMenuViewController::logoutButtonClicked() {
  AlertClass::AlertView(*this, 0, 2, kAppAlertTitle, "Do you wish to logout?",
                        [this] { yesAlertLogout(); }, Answer::changesNothing());
}

void MainMenuViewController::yesAlertLogout() {
  if (orvoDelegate_) {
    orvoDelegate_->initFlag();
    // The session ends: the next user does not inherit pick mode.
    orvoDelegate_->settings().isScanPackMode = false;
  }
  // Comes after the resets, so the login screen underneath reappears to a session already ended.
  dismissViewControllerAnimated(true);
}

void MainMenuViewController::backFunc() { dismissViewControllerAnimated(true); }

}  // namespace orvo
