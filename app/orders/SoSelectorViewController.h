#pragma once
// The order selector, between the order type and the order itself. From here the user
// starts a new order or edits one by customer (both open the customer list), opens an
// order by its SO number once the server confirms it, reprints an order on a server
// printer or on the device from the server's PDF, opens the line sheets of an order, or
// looks up a style. The SO number comes from the sleeve, the camera (shake, the bar button
// or the number pad's camera key) or the keyboard; nothing is sent until a button is
// tapped. Each time the screen comes on screen a backup of an unfinished order 20 minutes
// old or older is discarded, and a younger one is offered ("Do you want to load previous
// order list?"; Yes opens the item list with it, the one road by which a stored order becomes
// a screen's (`OfferedOrder`); No discards it). An order stored
// while its lines were still being read is never offered nor discarded as old: its lines are
// named, and kept as their alert says (see KeptLines.h). Main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/orders/PriceClass.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

namespace orvo {

class SoapPrint;

class OrvoMobileAppDelegate;
struct RequestAnswer;

// A backup this old or older is discarded without asking.
inline constexpr double kBackupExpiryMinutes = 20.0;

class SoSelectorViewController : public ui::ViewController, public CameraScanTarget {
 public:
  SoSelectorViewController() : SoSelectorViewController("SoSelectorViewController") {}
  explicit SoSelectorViewController(std::string nibName) : ui::ViewController(std::move(nibName)) {}
  ~SoSelectorViewController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool canBecomeFirstResponder() const override { return true; }
  void motionEnded(ui::MotionType motion) override;

  void btn_NewFunc();
  void btn_EditFunc();
  void btn_styleLookupFunc();
  void btn_OrderNumberNextFunc();
  void btn_PrintFunc();
  void btn_LineSheetFunc();
  void OpenCameraScanView() override;
  void yesAlertBackupOrderList();
  void noAlertBackupOrderList();
  void yesStartScan();
  void backFunc();
  // YES, after telling the user, when the SO number field is empty.
  bool IsEmptyOrderNumber();

  void checkOrderNumber(const std::string& number);
  void CheckOrderNumberResponseData(const RequestAnswer& answer, const std::string& number);
  void printSOdirectly(const std::string& number);
  void printSOdirectlyResponseData(const RequestAnswer& answer, const std::string& number);
  void CreateSOpdf(const std::string& number);
  void CreateSOpdfResponseData(const RequestAnswer& answer, const std::string& number);

  ui::Button* newButton() const { return new_.get(); }
  ui::Button* editButton() const { return edit_.get(); }
  ui::Button* nextButton() const { return next_.get(); }
  ui::Button* printButton() const { return print_.get(); }
  ui::Button* lineSheetButton() const { return lineSheet_.get(); }
  ui::Button* styleLookupButton() const { return styleLookup_.get(); }
  ui::TextField* orderNumberField() const { return txt_beforeOrderNumber_.get(); }

 private:
  // The unfinished order stored, offered (or cleared when no save can go on from it), once an
  // old one went (`expireOldOrder`) and the lines kept for another back office wait for theirs
  // and those waiting for this one came back to their free places
  // (`KeptLines::awaitTheirBackOffice`): the one road by which anything waiting comes back.
  void offerStoredOrder();
  void offerStoredOrderHere();
  // The stored order of this back office 20 minutes old or older goes, without a question.
  void expireOldOrder();
  // An order stored while its lines were still being read (`OrderBackup::kLinesComing`):
  // never offered; its lines are named to the user (then the lines kept to enter again, if
  // any), and kept as `KeptLines` says.
  void showIncompleteOrder();
  // The stored order offered when a save can go on from it here; otherwise it goes (when
  // there is one) and the screen is ready.
  void offerLoadableOrder();
  // The lines kept while their order is opened again (`OrderBackup::kLinesToEnterAgain`), and
  // what waits for its back office (`OrderBackup::kLinesWaiting`), named again each time this
  // screen shows, each alert in its turn; then `then` (at once when none is kept).
  void showLinesToEnterAgain(std::function<void()> then);
  // Each of `messages` shown once the one before is answered, then `then`.
  void sayInTurn(std::vector<std::string> messages, std::function<void()> then);
  // Before the user goes on towards an order (New, Edit, an order opened by its number):
  // true when no incomplete order is stored or its lines were named to the user; otherwise
  // they are named first, and false. Nothing of them changes here: they are settled where
  // the order is known (`KeptLines`).
  bool incompleteOrderSeen();
  bool incompleteShown_ = false;
  void ready();
  void scanedBarcode(const std::string& code);
  void requestEnded();

  OrvoMobileAppDelegate* orvoDelegate_ = nullptr;
  std::shared_ptr<SoapPrint> soapPrint_;
  std::shared_ptr<ui::Button> new_, edit_, next_, print_, lineSheet_, styleLookup_;
  std::shared_ptr<ui::TextField> txt_beforeOrderNumber_;
  int observerToken_ = 0;
};

}  // namespace orvo
