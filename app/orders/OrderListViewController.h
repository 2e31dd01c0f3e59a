#pragma once
// The order item list: the screen on which a sales representative builds the lines of one
// sales order (the cart). Codes arrive from the sleeve ("changeBarcode"), the camera or the
// typed style search; each is priced on the server ("GetPrice"), checked against stock,
// the booking limit and the customer's earlier orders, and becomes a cart line or raises
// one. The detail panel shows the item on display; the edit-price panel changes the unit
// price of a style and colour; the footer shows the totals. While the cart is built it is
// backed up in the user defaults, so an interrupted order can be taken up again.
//
// Pushed (interface file "OrderListView") by the store choice or the order selector after
// `GlobalSO` holds the customer, store and price level. The cart lives as long as the
// screen; next hands copies of it to `GlobalSO`. Prompts are alert controllers presented by
// this screen; the activity viewer blocks the screen while a request is in flight (in
// real-time mode a line's request and the whole cart's may overlap; each answer applies
// its own figures).
//
// Bad answers lose nothing: an answer without the item's code, kind, style, colour, price
// or pack size is refused with the exception alert, and a failed request leaves the cart
// and its backup as they were. Main thread.
//
// The definition is split by area: OrderListViewController.cpp (set-up, table, lines,
// leaving), OrderListScan.cpp (a code arrives, pricing, warnings and questions),
// OrderListSave.cpp (saving a line, the booking limit), OrderListPrice.cpp (extended
// price, edit price, stock pop-up, totals), OrderListBackup.cpp (the backup) and
// OrderListNavigation.cpp (navigation-bar states, prompt answers), OrderListMultiColor.cpp
// (the multi-colour grid and the colour picker of size items), OrderListPrevOrder.cpp
// (loading an existing order, duplicate copies and duplicate items) and
// OrderListRealTime.cpp (the real-time order the server keeps line by line).
//
// Real-time orders lose nothing: a per-line call that fails or times out leaves the line on
// the device and marks the server as behind; the next whole-cart send, or "Next" to the
// header, sends every line again (which replaces the server's lines) before going on.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>

#include "app/core/AlertClass.h"
#include "app/core/OrderBackup.h"
#include "app/core/ScannedItem.h"
#include "app/core/Service.h"
#include "app/orders/CartLines.h"
#include "app/orders/OfferedOrder.h"
#include "app/orders/OrderCart.h"
#include "app/orders/PriceClass.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

namespace orvo {

class OrvoMobileAppDelegate;
struct RequestAnswer;

// What a step of the item list hands the order's store (`OrderListViewController::CartStep`).
struct OrderListStep {
  OrderBackup::Token token = 0;  // the attachment its change follows
  OrderBackup::Change change;
  // The store does not follow the cart yet: the step ends by storing the cart whole, with
  // these head values.
  std::optional<nlohmann::json> storeWholeWith;
  // Those head values end lines kept for the user (`KeptLines::FirstChange`): stored only with
  // a cart that holds a line.
  bool endsKept = false;
};

// Where a step of the item list is opened (`OrderListViewController::CartStep`): the file and
// line of the code that opens it, given by the compiler where the step is made.
struct CartStepSite {
  constexpr CartStepSite(const char* inFile = __builtin_FILE(), int onLine = __builtin_LINE())
      : file(inFile), line(onLine) {}
  const char* file;
  int line;
};

class OrderListViewController : public ui::ViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate,
                                public ui::TextFieldDelegate,
                                public ui::PickerViewDataSource,
                                public ui::PickerViewDelegate,
                                public CameraScanTarget {
  // A step of the screen, which every change of the cart takes (below).
  class CartStep;

 public:
  OrderListViewController() : OrderListViewController("OrderListView") {}
  explicit OrderListViewController(std::string nibName);
  ~OrderListViewController() override;

  // ----- Life cycle and set-up
  void loadView() override;
  void viewDidLoad() override;
  // Keeps the table's section index below the detail and edit-price panels while they show.
  void viewWillLayoutSubviews() override;
  // The section index insets the panels call for now, and whether the table's differ.
  ui::EdgeInsets sectionIndexInsetsForPanels() const;
  bool sectionIndexInsetsStale() const;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void motionEnded(ui::MotionType motion) override;
  void initAdditionalView();
  void setRefreshControl();
  void setFooterTotal();
  void SetTopOrderInfoMsg();

  // ----- Table
  int numberOfSectionsInTableView(ui::TableView&) override;
  int numberOfRowsInSection(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
  std::optional<std::string> titleForHeaderInSection(ui::TableView&, int section) override;
  std::vector<std::string> sectionIndexTitlesForTableView(ui::TableView&) override;
  bool canEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return true; }
  void commitEditingStyle(ui::TableView&, ui::EditingStyle style, ui::IndexPath ip) override;
  std::optional<double> heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 80; }
  void didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
  // A swipe from left to right on a line offers the style's picture; its tap opens the slider.
  void willBeginSwipe(ui::TableView&, ui::TableViewCell& cell, ui::IndexPath ip, int direction) override;
  // The table and the totals after a change of the cart; the backup follows the change.
  void reloadTableInfo();
  // The table and the totals of the cart as it is, when the screen shows it again or takes
  // up the stored order: nothing changed, so nothing is written to the backup.
  void showCart();

  // ----- Cart look-ups
  void UpdateMultiColorSearchIndex();
  std::vector<nlohmann::json> getSearchIndexArray(int section) const;
  // The line at a row (nullopt when there is none); with `remove` the line and the edited
  // price of its style and colour are taken out of the cart.
  std::optional<nlohmann::json> getItemInfoByIndex(int row, int section, bool remove);
  nlohmann::json getItemDicByBarcode(const std::string& code) const;
  int getItemIdxByBarcode(const std::string& code) const;
  int getItemIdxByStyle(const std::string& style) const;

  // ----- Actions
  void footerTapped();
  void refreshStock();
  void stopRefresh();
  void btn_BackOrDeleteFunc();
  void btn_NextToGoToOrderInfoView();
  void OpenCameraScanView() override;
  void scanButtonPressed(const foundation::Notification&) {}

  // ----- Scanning and pricing
  void scanedBarcode(const foundation::Notification& note);
  void scanedCode(const std::string& code);
  void btn_Manual();
  void callManualBarcode();
  void getPrice();
  void getPriceResponseData(const RequestAnswer& answer);
  void updateDisplayQtyInOrderView();
  void checkAlarmThenSaveItem(const CartStep& step);
  void alertPrevOrderAndDupItemHandling(const CartStep& step);
  void yesDupItemHandlingAlert();
  void yesPrevOrderAlert();
  void noAlert();
  void yesDiffEtaAlert();

  // ----- Saving a line
  void saveItem(const CartStep& step, bool keep);
  bool checkOverBookingLimit(const CartStep& step, int newQty);
  bool shouldChangeCharactersInRange(ui::TextField& field, ui::Range range, const std::string& replacement) override;
  void updateQtyAndOverbookingLimit(const CartStep& step);
  void updateItemInfo(const CartStep& step, const std::optional<std::string>& qty,
                      const std::optional<std::string>& beforeOrderNum,
                      const std::optional<std::string>& overBookingLimit);
  bool AddNewItemIntoOrderListArray(const CartStep& step);
  void InsertNewItemDicIntoOrderListArray(const CartStep& step, nlohmann::json line);
  void UpdateItemQtyInOrderListArray(const CartStep& step);
  void SaveTempItem(const CartStep& step);
  void RemoveCurrentItemFromOrderListArray(const CartStep& step);
  void btn_NextForSaveItem();
  void DeleteCurrentItemByDeleteNavBtn();
  void errorResponseData(const ServiceFailure& failure);

  // ----- Prices, stock and totals
  std::string getExtPrice(int qty) const;
  void updateItemStocks(const CartStep& step, const std::string& code, const std::string& ats,
                        const std::string& atsStatus, const std::string& ots, const std::string& otsStatus,
                        const std::string& overBookingMsg, const std::string& overBookingLimit);
  void btn_ATS();
  void btn_EditPrice();
  void btn_editPriceSave();
  void btn_editPriceClose();
  void closeEditPriceView();
  void editPriceArrayDelete(const std::string& style, const std::string& color);
  void setEditPriceOrderListArray(const CartStep& step);
  // The totals and the "Next" button; with `save`, the backup too (after a change of the cart).
  void getTotal(bool save = true);

  // ----- Backup of the unfinished order
  void AutoSaveFuncDataSave();
  void AutoSaveFuncDataLoad();

  // ----- Navigation bar, panels and prompt answers
  void InitNavItems();
  void SetCameraAndManualItemsOnRightBarItems();
  void NavItemBackManualAndCameraForOrderListScan();
  void NavItemDeleteNext();
  void NavItemDeleteNextForScan();
  void NavItemDeleteNextForEdit();
  void NavNoItemBtnForNoScan(const std::string& title);
  void SetUpcLabelStyle();
  void SetBundleLabelStyle();
  void SetStockColorStyle();
  void ShowViewWithAnimation(ui::View& view);
  void HideViewWithAnimation(ui::View& view);
  // The screen's prompts, each marked as open until answered: a message whose "OK" runs
  // `okFunc` (`noFunc` is never run), and a question whose "Yes" runs `yesFunc` and whose "No"
  // is declared by what it does (see `AlertClass::AlertView`).
  void AlertView(int tag, MessageButtons btnCount, const std::string& title, const std::string& message,
                 std::function<void()> okFunc, std::function<void()> noFunc = nullptr);
  void AlertView(int tag, QuestionButtons btnCount, const std::string& title, const std::string& message,
                 std::function<void()> yesFunc, Answer no);
  void yesAlertBackFunc();
  void noAlertBackFunc();
  void yesSoapError();
  void yesGetPrice();
  void yesOverbookingStartBarcode();

  // ----- Multi-colour entry
  void ShowMultiColorBtn();
  void btn_multiColorFunc();
  void setPickerView();
  void showUpcColorPicker();
  void hideUpcColorPicker();
  std::string getSelectedUpcColor() const;
  void cancelTouched();
  void doneTouched();
  void showMultiColor(const std::string& color, const nlohmann::json& rows);
  // The cart's lines of `style` and `color` as the size grid is handed them, in cart order.
  nlohmann::json gridLinesOf(const std::string& style, const std::string& color) const;
  // Merges the grid's rows (the notification's object: a `const nlohmann::json*` to an
  // array; an array in the user info is taken as well) into the cart.
  void updateMultiColorItems(const foundation::Notification& note);
  void mergeMultiColorRows(const nlohmann::json& rows);
  int numberOfComponentsInPickerView(ui::PickerView&) override { return 1; }
  int numberOfRowsInComponent(ui::PickerView&, int) override { return int(multiColorUpcArray_.size()); }
  std::string titleForRow(ui::PickerView&, int row, int) override;

  // ----- Existing orders and duplicates
  void GetPrevOrderList();
  void GetPrevOrderListResponseData(const RequestAnswer& answer);
  void InsertDupSO();
  void InsertDupSOResponseData(const RequestAnswer& answer);
  void saveDupNewItemInOrderListArray(const CartStep& step);

  // ----- Real-time order: the server keeps the order line by line.
  void updateAllItemsForRealTime();
  // `sentAt`: the count of the cart's real-time changes when the lines sent were read; the
  // server is in step only when no change came since.
  void updateAllItemsForRealTimeResponseData(const RequestAnswer& answer, std::uint64_t sentAt);
  void GetNewSOnumberWithSOH();
  void GetNewSOnumberWithSOHResponseData(const RequestAnswer& answer);
  void updateItemInfoForRealTime(const std::string& orderNumber, const std::string& barcode, const std::string& price,
                                 const std::string& qty);
  void updateItemInfoForRealTimeResponseData(const RequestAnswer& answer, const std::string& barcode);
  void deleteItemForRealTime(const std::string& orderNumber, const std::string& barcode);
  void deleteItemForRealTimeResponseData(const RequestAnswer& answer);
  void updateDupItemHandlingForRealTime(const std::string& orderNumber, const std::string& barcode,
                                        const std::string& qty, const std::string& price,
                                        const std::string& prevOrderNum, const std::string& newSOinfo);
  void updateDupItemHandlingForRealTimeResponseData(const RequestAnswer& answer, const std::string& barcode);
  void updateStockInfo(const CartStep& step, const std::string& barcode, const std::string& ats,
                       const std::string& atsStatus, const std::string& ots, const std::string& otsStatus,
                       const std::string& overBookingMsg, const std::string& overBookingLimit);
  void DeleteSoForRealTime(const std::string& orderNumber);
  void DeleteSoForRealTimeResponseData(const RequestAnswer& answer);
  void deleteSoFinalAction();
  // Whether the server may hold other lines than the device (a real-time call failed).
  bool realTimeOutOfStep() const { return realTimeOutOfStep_; }

  // ----- State (read by tests and the demo)
  // A copy of the cart as a JSON array (while the order header has it, of the lines handed to
  // it): linear in the cart, for tests and tools; the screen reads its lines in place.
  nlohmann::json orderListArray() const { return handedCart_ ? *handedCart_ : orderListArray_.copy(); }
  // The cart's lines (while the order header has it, the lines handed to it).
  std::size_t lineCount() const { return handedCart_ ? handedCart_->size() : orderListArray_.size(); }
  // The stored order the user took up at the selector's offer (its Yes alone makes one): the
  // screen opens with it alone, as it was stored, in place of any order the shared record
  // names. Every other opening leaves the store's order where it is (OfferedOrder.h).
  void takeOffered(OfferedOrder offered) { offered_.emplace(std::move(offered)); }
  // Tests: called on the worker before it reads a saved order's lines for the screen (a slow
  // disk, a big order).
  static void setReadHookForTesting(std::function<void()> hook);
  // Tests: held lines that join an order's lines join `perTurn` a turn (0: as the program
  // does), and a turn of them waits (is put off to a later turn) while `goOn` says false.
  static void setJoinTurnsForTesting(std::size_t perTurn, std::function<bool()> goOn = nullptr);
  // Held lines (scanned while an order's lines were read) join the order's lines this many a
  // main-thread turn when they are many (`foldJoinedLines`). (A turn's joins cost about 4 ms of
  // the main thread's CPU on a quiet machine here, several times that on a loaded one:
  // docs/measurements.md.)
  static constexpr std::size_t kJoinsATurn = 250;
  // Tests: a whole-cart answer's stock figures go to `perTurn` codes a turn (0: as the program
  // does), and a turn of them waits while `goOn` says false.
  static void setFigureTurnsForTesting(std::size_t perTurn, std::function<bool()> goOn = nullptr);
  // Benches: called (main thread) with the place of every step opened (`CartStep`), nested
  // ones too, so that each kind of step can be timed in the turns it runs in.
  static void setStepHookForTesting(std::function<void(const CartStepSite&)> hook);
  // Whether a whole-cart answer's stock figures are still going to the lines.
  bool stockFiguresComing() const { return pendingFigures_ != nullptr; }
  // Lines made off the main thread, with their index and, when they are to be stored, their
  // backup text (`OrderBackup::prepareCart`): the main thread only takes them (`takeLines`).
  struct MadeLines {
    nlohmann::json lines = nlohmann::json::array();
    cart::CartIndex index;                          // of `lines`
    std::optional<OrderBackup::PreparedCart> backup;  // of `lines`
    // The lines as the cart keeps them, built where they were made (`buildLines`): `lines` is
    // then empty, and the main thread joins them to the cart whole.
    cart::Lines built;
    // Moves `lines` into `built`, where the lines were made (their index and backup text first).
    void buildLines() {
      built = cart::Lines(std::move(lines));
      lines = nlohmann::json::array();
    }
    bool empty() const { return built.empty() && (!lines.is_array() || lines.empty()); }
  };
  // After its order was saved and cleared (this screen lies under the confirmation): lets go
  // of the cart, which the order's duplicate keeps (`GlobalSO::lastOrderListArray`); shown
  // again, the screen takes it back from there.
  void releaseSavedCart();
  const nlohmann::json& editedPriceArray() const { return editedPriceArray_; }
  const std::vector<std::string>& indexTitle() const { return indexTitle_; }
  const ScannedItem& scannedItem() const { return scannedItem_; }
  const std::string& beforeBarcode() const { return beforeBarcode_; }
  bool isRowEditMode() const { return IsRowEditMode_; }
  bool isEditOrderMode() const { return IsEditOrderMode_; }
  bool isPromptOpen() const { return popupForStopBarcodeFlag_; }
  bool isDetailShowing() const { return OrderDetailView_ && !OrderDetailView_->isHidden(); }
  bool isEditPriceShowing() const { return editPriceView_ && !editPriceView_->isHidden(); }

  ui::TableView* orderListTableView() const { return orderListTableView_.get(); }
  ui::TextField* txt_Qty() const { return txt_Qty_.get(); }
  ui::TextField* txt_editPrice() const { return txt_editPrice_.get(); }
  ui::Label* lbl_topOrderInfo() const { return lbl_topOrderInfo_.get(); }
  ui::Label* lbl_price() const { return lbl_price_.get(); }
  ui::Label* lbl_cancelDate() const { return lbl_cancelDate_.get(); }
  ui::Label* lbl_style() const { return lbl_style_.get(); }
  ui::Label* lbl_ats() const { return lbl_ats_.get(); }
  ui::Label* lbl_bundle() const { return lbl_bundle_.get(); }
  ui::Label* lbl_bundle_lbl() const { return lbl_bundle_lbl_.get(); }
  ui::Label* lbl_qty_lbl() const { return lbl_qty_lbl_.get(); }
  ui::Label* lbl_ats_lbl() const { return lbl_ats_lbl_.get(); }
  ui::Label* lbl_ots_lbl() const { return lbl_ots_lbl_.get(); }
  ui::Label* lbl_tUnites() const { return lbl_tUnites_.get(); }
  ui::Label* lbl_tPrice() const { return lbl_tPrice_.get(); }
  ui::Label* lbl_wh() const { return lbl_wh_.get(); }
  ui::Button* btn_NextToGoToOrderInfoViewButton() const { return btn_Next_.get(); }
  ui::Button* btn_EditPriceButton() const { return btn_EditPrice_.get(); }
  ui::Button* btn_ATSButton() const { return btn_ATS_.get(); }
  ui::Button* btn_editPriceSaveButton() const { return btn_editPriceSave_.get(); }
  ui::Button* btn_multiColorButton() const { return btn_multiColor_.get(); }
  ui::ImageView* footerImageView() const { return iv_footer_.get(); }
  ui::PickerView* colorPickerView() const { return colorPickerView_.get(); }
  const std::vector<std::string>& multiColorUpcArray() const { return multiColorUpcArray_; }
  std::shared_ptr<ui::BarButtonItem> backBarButtonItem() const { return backBarButtonItem_; }
  std::shared_ptr<ui::BarButtonItem> nextBarButtonItem() const { return nextBarButtonItem_; }

 private:
  void buildViews();
  void setNavColor(ui::Color color);
  void startBarcode();
  void stopBarcode();
  // The line of the item on display written back at its index (nothing when it has none).
  void replaceLineOfCurrentItem(const CartStep& step, const std::function<void(nlohmann::json&)>& change);
  void showDetailOfCurrentItem();
  void showQty(const std::string& qty);
  std::string itemText(const nlohmann::json& v) const;
  void lineToScannedItem(const nlohmann::json& line);
  nlohmann::json newLineFromScannedItem() const;
  std::string jsonItemsForRealtime() const;
  bool usesUpcColourEntry() const;
  // In real-time mode: the cart changed on the device, so the server may be behind it
  // until the next whole-cart send.
  void cartChanged();
  // The server may be behind the device (every road that says so comes here): counted, so
  // that a whole-cart answer puts the order in step only when nothing changed after its lines
  // were read.
  void serverMayBeBehind();
  // The server is behind the device until the next whole-cart send; the backup follows
  // the device.
  void realTimeBehind();
  // A real-time request's failure: the server is behind the device until the next
  // whole-cart send succeeds.
  void realTimeFailed(const ServiceFailure& failure);
  // A real-time answer that is no dictionary or says "False": the alert, and the server is
  // behind. True when the answer was a success.
  bool realTimeAnswerOk(const RequestAnswer& answer);
  // Leaving the order did not end with the server's word: the user stays on it.
  void deleteSoUnsettled(bool mayHaveReachedServer);
  // A step of the screen (a tap's action, the grid's merge, a server's answer, a turn of a
  // join or of stock figures): every change the cart and the order's head values take while
  // one is open reaches the order's store as one change (`OrderBackup::Change`, one
  // transaction), when the outermost one ends; a step that holds the store's first copy of
  // the cart stores the cart whole, as the step leaves it. Main thread; steps nest.
  //
  // A change is made only within a step: each change of the cart, and of the store's record
  // of it, takes the open step as its argument (a `const CartStep&`), which only this
  // constructor makes. So every road that changes the cart opens its step here, whatever it
  // is (a key typed, an alert's button, a server's answer), and no step is stored in parts.
  // Each place that opens one is a call of this constructor in the compiled code (it is never
  // inlined), with its place (`CartStepSite`): bench/order_turns_bench finds every such call
  // in the item list's objects and fails when one is walked by none of its roads.
  class CartStep {
   public:
    [[gnu::noinline]] explicit CartStep(OrderListViewController& list, CartStepSite site = {});
    ~CartStep() {
      if (--list_.stepsOpen_ == 0) list_.endStep();
    }
    CartStep(const CartStep&) = delete;
    CartStep& operator=(const CartStep&) = delete;

   private:
    friend class OrderListViewController;
    OrderListViewController& list_;
  };
  // Every change of the cart goes through these, so that the look-up index, the totals
  // and the backup follow it line by line; the backup takes them as part of the open step
  // (`step`).
  void cartInsert(const CartStep& step, std::size_t pos, nlohmann::json line);
  void cartReplace(const CartStep& step, std::size_t pos, nlohmann::json line);
  void cartErase(const CartStep& step, std::size_t pos);
  // Sets the keys of `fields` on line `pos` (a JSON merge patch of it), in place: as
  // `cartReplace` with the line so changed, without a copy of the line.
  void cartSetFields(const CartStep& step, std::size_t pos, nlohmann::json fields);
  using Step = OrderListStep;
  // The record of the open step `step` (begun with its first change), for the attachment in
  // force: a change begun for another one is dropped (the cart it followed has been stored
  // whole since, or is stored no longer).
  Step& currentStep(const CartStep& step);
  OrderBackup::Change& stepChange(const CartStep& step);
  // Hands the step under way to the store (`handToStore`), and says at once when the store
  // could not write it.
  void endStep();
  void handToStore(Step step);
  // Whether the store in use follows this screen's cart (its line changes go there).
  bool storesLines() const;
  std::optional<Step> step_;
  int stepsOpen_ = 0;
  void cartAssign(nlohmann::json lines);
  void storeBeforeChange();
  void cartAssign(nlohmann::json lines, cart::CartIndex index);  // `index` of `lines`
  void cartAssign(cart::Lines lines, cart::CartIndex index);     // (the same)
  // Made lines become the cart when it is empty (their backup text is stored with the next
  // save), else follow its lines in one batch: one append to the index, and to the backup
  // one record of their text. Per line only a move is left to the main thread.
  void takeLines(MadeLines made);
  // The saved order's rows handed on (`GlobalSO::lastOrderListArray`, or packed), read back
  // on a worker behind the activity viewer and made there by `make`; `done` takes them on
  // the main queue, while this screen is still there.
  void readSavedLines(std::function<void(MadeLines&)> make, std::function<void(MadeLines&)> done);
  // The opening's end: the table and totals, storing only lines this screen put in itself
  // (with `linesComing`, the cart as it is until a big duplicate's lines come).
  void showOpenedCart(bool linesComing = false);
  // How the order opens: the order taken up at the selector's offer, alone; otherwise the lines
  // of the order named in `GlobalSO` asked for or made.
  void openOrder();
  bool linesComing_ = false;  // a big duplicate's lines are made on a worker
  // The stored order could not be read: the user is told, nothing is stored from this screen
  // any more (no cart of its own is put over the stored order), and the screen goes back
  // without clearing the store.
  void storedOrderUnreadable(const std::string& problem);
  bool storedUnreadable_ = false;
  // The lines of the order this screen holds by its number are being read (the saved order
  // shown again after Back, the back office's order asked for): what the backup holds
  // meanwhile is marked as not the whole order (`OrderBackup::kLinesComing`), until the read
  // lines join it (`takeLines`).
  bool savedLinesComing_ = false;
  // The cart keeps one line a code, whatever road a line comes by: an order's lines that join
  // it behind the lines it held (from `from` on: read for a saved order, the back office's
  // order, or a duplicate) take the quantity of the held line of their
  // code (`cart::joinInto`), which goes; the order's line keeps its values and its place, as a
  // scan after the read leaves them. The backup, the table and the item on display follow.
  // Every road by which lines join a cart holding lines ends here (`takeLines`); a scan finds
  // its code's line itself (`saveItem`). Many held lines join
  // `kJoinsATurn` held lines a main-thread turn behind the activity viewer (`joinPending`),
  // each turn's held lines leaving the cart, its index and the store together: a line joins
  // by its code, whatever moved, and a quantity added before or after the join ends the same.
  // A code joins once: its first held line joins, another held line of it stays.
  void foldJoinedLines(std::size_t from);
  struct PendingJoins {
    // The held lines are passed in cart order, a share a turn, their codes read as their turn
    // comes: the first held line of a code (before `from`) joins the first line of the code
    // from `from` on (the order's); a code with no such pair, or joined already, is passed.
    // `next` is the first held line not passed yet; it and `from` move with every line that
    // comes or goes before them (`cartInsert`, `cartErase`, the held lines that leave), and a
    // line put in before `next` is no held line to pass.
    std::size_t next = 0;
    std::size_t from = 0;
    std::unordered_set<std::string> joined;  // the codes joined so far
    std::shared_ptr<void> viewer;            // the activity viewer's hold
  };
  std::shared_ptr<PendingJoins> pendingJoins_;
  // The next `kJoinsATurn` held lines are passed (all with `all`).
  void joinPending(bool all);
  // The held lines of `count` codes from `codes` join their order's lines; the held lines go
  // from the cart, its index and the store in one pass; the table reloads.
  void joinHeldCodes(PendingJoins& pending, const std::string* codes, std::size_t count);
  void postJoinTurn(std::shared_ptr<PendingJoins> pending);
  // The index's keys of lines put after the cart's (`CartIndex::append`) are joined
  // `kIndexKeysATurn` a main-thread turn, from this turn on, until they are one.
  void joinIndexKeys();
  static constexpr std::size_t kIndexKeysATurn = 4096;
  bool indexKeysJoining_ = false;  // a turn of them is posted
  // The item on display shows its line (at `i`) as it is now, so that the panel's Next keeps
  // the sum.
  void showJoinedItem(std::size_t i);
  // The lines of a duplicate in multi-order mode; true when they are made on a worker.
  bool duplicateSavedLines();
  // The table shows the cart: by row updates when the changes since its last load allow (one
  // section; at most `kRowChangesAtMost` lines in, out or replaced, in any order: the update
  // asks only for those rows, whatever the cart's size), else by reloading it (every row).
  bool updateChangedRows();
  static constexpr std::size_t kRowChangesAtMost = 2048;

  // The line at `i` (< lineCount()) of the cart, or of the lines handed to the header.
  const nlohmann::json& lineAt(std::size_t i) const { return handedCart_ ? (*handedCart_)[i] : orderListArray_[i]; }

  OrvoMobileAppDelegate* orvoDelegate_ = nullptr;
  cart::Lines orderListArray_;
  nlohmann::json editedPriceArray_ = nlohmann::json::array();
  cart::CartIndex cartIndex_;
  std::optional<OfferedOrder> offered_;        // see takeOffered
  bool cartReleased_ = false;                  // see releaseSavedCart
  // The cart while the order header has it (NEXT): shared with `GlobalSO::lastOrderListArray`,
  // not copied; it comes back when this screen shows again, or when it changes meanwhile
  // (copied then, as the header keeps what it was handed).
  std::shared_ptr<nlohmann::json> handedCart_;
  std::shared_ptr<nlohmann::json> savedCart_;  // the handed lines after the save (releaseSavedCart)
  void takeBackCart(bool headerGone);
  nlohmann::json unshare(std::shared_ptr<nlohmann::json>& shared, bool headerGone);
  // The cart as the backup's record thread encodes it: the lines shared with the header when
  // they are, else lent to the store whole (`cart::Lines::share`): no copy on this thread, and
  // the screen's own cart changes on at once, never waiting for the store.
  std::shared_ptr<const nlohmann::json> cartForBackup();
  std::uint64_t backupToken_ = 0;       // the backup's cart follows this screen's line by line
  OrderBackup* backupStore_ = nullptr;  // the store `backupToken_` is of
  // The cart as loaded, encoded for the backup where it was made; dropped by any change.
  std::optional<OrderBackup::PreparedCart> preparedCart_;
  // The first store of this order waits for its first line: it would end lines kept for the
  // user (see `endStep`); the next change of the cart stores it.
  bool awaitsALine_ = false;
  struct RowChange {
    enum Kind { Insert, Replace, Erase } kind;
    std::size_t row;
  };
  std::vector<RowChange> rowChanges_;   // since the table's last load
  bool rowChangesLost_ = true;          // too many or unknown: the table reloads
  // A change of the line at `row` (as the cart is at that moment) for the table.
  void noteRowChange(RowChange::Kind kind, std::size_t row);
  nlohmann::json backupHead_;           // the other backup values as last written
  std::vector<std::string> indexTitle_;
  std::vector<std::size_t> sectionRows_;  // the lines of each of `indexTitle_`'s sections
  std::vector<std::string> multiColorUpcArray_;
  ScannedItem scannedItem_;
  std::string beforeBarcode_;
  std::string sohCancelDate_;

  bool IsRowEditMode_ = false;
  bool IsEditOrderMode_ = false;
  bool getPrevOrderListSoapFlag_ = false;
  bool overBookingMsgFlag_ = false;
  bool popupForStopBarcodeFlag_ = false;
  bool negativeStocksAlarmFlag_ = false;
  bool otsWarningFlag_ = false;
  bool editPriceNewFlag_ = false;
  bool typingQty_ = false;           // a quantity is being typed: the line is sent when saved
  bool realTimeOutOfStep_ = false;   // the server may hold other lines than the device
  std::uint64_t realTimeChanges_ = 0;  // times the server may have fallen behind (`serverMayBeBehind`)
  bool newNumberPending_ = false;    // "GetNewSOnumberWithSOH" is on its way
  bool pushHeaderAfterSend_ = false;  // "Next" waits for the whole cart to reach the server
  bool orderMayBeGone_ = false;       // a delete of the whole order may have reached the server
  // The user left the order (Yes to leaving it; its store is cleared): nothing of this screen's
  // is stored again (`AutoSaveFuncDataSave`), whatever answer or turn comes, unless the user
  // stays on it after all (a delete that did not settle, `deleteSoUnsettled`).
  bool orderLeft_ = false;
  // A whole-cart answer's stock figures go to the lines `kFiguresATurn` codes a main-thread
  // turn (`takeStockFigures`), the first turn at once: a big cart's in several. A line comes
  // or goes meanwhile by the cart's rules (a figure finds its line by its code when its turn
  // comes); a line's own answer meanwhile is newer, so its code is passed over; a later
  // whole-cart answer takes the place of the figures left. "Next" to the header waits for
  // the last turn, and an alert for figures that could not be read comes after it.
  static constexpr std::size_t kFiguresATurn = 2000;
  struct PendingFigures {
    std::shared_ptr<const void> stocks;     // the answer's figures, code by code (read on a worker)
    std::size_t next = 0;                   // the first code not done
    std::unordered_set<std::string> newer;  // codes a line's own answer gave figures since
    bool pushHeader = false;                // "Next" waits for the last turn
  };
  std::shared_ptr<PendingFigures> pendingFigures_;
  void takeStockFigures(const std::shared_ptr<PendingFigures>& pending);
  void postFigureTurn(const std::shared_ptr<PendingFigures>& pending);

  std::shared_ptr<ui::TableView> orderListTableView_;
  std::shared_ptr<ui::Label> lbl_topOrderInfo_;
  std::shared_ptr<ui::View> OrderDetailView_;
  // The item's codes and date, the server's texts: read whole when cut.
  std::shared_ptr<ui::AnyLengthLabel> lbl_style_, lbl_color_, lbl_bundle_, lbl_sizecode_, lbl_cancelDate_;
  std::shared_ptr<ui::Label> lbl_ats_, lbl_ots_, lbl_price_, lbl_units_;
  std::shared_ptr<ui::Label> lbl_bundle_lbl_, lbl_qty_lbl_, lbl_ats_lbl_, lbl_ots_lbl_;
  std::shared_ptr<ui::TextField> txt_Qty_;
  std::shared_ptr<ui::Label> lbl_wh_;
  std::shared_ptr<ui::Button> btn_multiColor_, btn_EditPrice_, btn_ATS_;
  std::shared_ptr<ui::View> editPriceView_;
  std::shared_ptr<ui::TextField> txt_editPrice_;
  std::shared_ptr<ui::Button> btn_editPriceSave_, btn_editPriceClose_;
  std::shared_ptr<ui::Button> btn_Next_;
  std::shared_ptr<ui::View> footer_;
  std::shared_ptr<ui::ImageView> iv_footer_;
  std::shared_ptr<ui::Label> lbl_tUnites_, lbl_tPrice_;
  std::shared_ptr<ui::BarButtonItem> nextBarButtonItem_, backBarButtonItem_;
  std::shared_ptr<ui::TextField> pickerViewTextField_;
  std::shared_ptr<ui::PickerView> colorPickerView_;
  int observerToken_ = 0;
  int multiColorToken_ = 0;
};

}  // namespace orvo
