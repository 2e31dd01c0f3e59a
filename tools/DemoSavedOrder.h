#pragma once
// The demo's walk back to an order it saved: its number typed on the order selector opens
// the saved order's item list (with the line naming the order and its price level), a line
// of it opened for editing, and its header, where the Cancel Date is changed with the mouse wheel over the date wheel, as a
// desktop user turns it. A screenshot is taken of each screen. Demo code (tools/).

#include <functional>
#include <string>

#include "app/core/OrvoMobileAppDelegate.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertPanel.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/harness/Harness.h"
#include "platform/ui/qt/Offscreen.h"
#include "testing/backoffice/BackOfficeServer.h"
#include "tools/DemoOrderRoad.h"

namespace demo {

// `server` (when given) first refuses the order's number with a fault of its own words once,
// as a server whose database timed out does: its alert must show every word whole.
inline bool walkSavedOrder(orvo::OrvoMobileAppDelegate& app, ui::harness::Harness& h, const WalkSteps& s,
                           const std::string& number, backoffice::BackOfficeServer* server = nullptr) {
  auto waitFor = [](const std::function<bool()>& done) {
    return foundation::RunLoop::main().runUntil(done, std::chrono::milliseconds(10000));
  };
  if (!s.step("an order was saved to open again", !number.empty())) return false;
  // Back to the order selector of the order road; the order on the item list is put aside.
  app.AutoSaveFuncDataInit();
  auto* nav = s.top() ? s.top()->navigationController() : nullptr;
  orvo::SoSelectorViewController* selector = nullptr;
  if (nav)
    for (auto& vc : nav->viewControllers())
      if (auto* c = dynamic_cast<orvo::SoSelectorViewController*>(vc.get())) selector = c;
  if (!s.step("back on the order selector", selector != nullptr)) return false;
  nav->popToViewController(selector, false);
  s.settle();
  h.type(selector->orderNumberField(), number);
  s.shot("saved-order-number");
  if (server) {
    server->setFault("CheckOrderNumber",
                     backoffice::Fault::soapFaultOk(
                         "System.Web.Services.Protocols.SoapException: Server was unable to process request. ---> "
                         "System.Data.SqlClient.SqlException: Timeout expired before the operation completed."));
    h.tap(selector->nextButton());
    s.settle();
    auto shown = [&] { return h.topAlert() ? h.topAlert()->message() : std::string(); };
    waitFor([&] { return !shown().empty(); });
    s.waitIdle();
    s.step("the server's own error shows in an alert", shown().find("SqlException") != std::string::npos);
    s.shot("saved-order-server-error");
    server->clearFaults();
    h.pressAlertButton("OK");
    s.settle();
  }
  h.tap(selector->nextButton());
  s.settle();
  waitFor([&] { return dynamic_cast<orvo::OrderListViewController*>(s.top()) != nullptr || !s.alertText().empty(); });
  s.waitIdle();
  auto* list = dynamic_cast<orvo::OrderListViewController*>(s.top());
  if (!s.step("saved order SO# " + number + " opens on its item list", list && list->lineCount() > 0))
    return false;
  s.shot("saved-order-item-list");
  // A line of it edited: the panel over the list with the number pad below it.
  h.chooseRow(*list->orderListTableView(), {0, 0});
  s.settle();
  s.step("a line opens for editing (\"" + list->title() + "\")",
         list->title() == "Edit your item" && h.window().isKeyboardVisible());
  s.shot("saved-order-edit-item");
  h.tapBarItem(list->nextBarButtonItem());
  s.waitIdle();

  // Its header: the Cancel Date's wheel turned three notches by the mouse wheel.
  if (!s.step("saved order's header reachable", h.tap(list->btn_NextToGoToOrderInfoViewButton()))) return false;
  s.settle();
  auto* header = dynamic_cast<orvo::OrderInfoViewController*>(s.top());
  if (!s.step("saved order's header opens", header != nullptr)) return false;
  waitFor([&] { return !header->saveButton()->isHidden() || !s.alertText().empty(); });
  s.waitIdle();
  s.shot("saved-order-header");
  ui::TextField* field = header->field(orvo::kTagCancelDate);
  ui::DatePicker* wheel = header->datePicker(orvo::kTagCancelDate);
  h.scrollIntoReach(*header->tableView(), field);
  h.tap(field);
  s.settle();
  if (!s.step("Cancel Date's wheel shows", wheel && wheel->isVisibleOnScreen() && field->isFirstResponder()))
    return false;
  const std::string before = field->text();
  ui::qt::DesktopScreen screen(h.window());
  screen.wheel(wheel->convertRectToWindow(wheel->bounds()).center(), 3);
  s.settle();
  std::string expected;
  if (auto start = foundation::parseDate(before, "MM/dd/yyyy", true)) {
    ui::DatePicker probe;
    probe.setDate(*start);
    probe.userTurn(3);
    expected = probe.displayText();
  }
  s.step("the mouse wheel turns the Cancel Date three days: " + before + " to " + field->text(),
         !expected.empty() && field->text() == expected && wheel->displayText() == expected);
  s.shot("saved-order-cancel-date-wheel");
  header->allDismissKeyboard();
  s.settle();
  return true;
}

}  // namespace demo
