/*
 * Sends a scanned or chosen code to the server and shows the returned records one at a time. A
 * kChangeBarcode notification drives the main path: scanedBarcode passes the code to
 * getStyleLookup, the answer goes to GetStyleLookupResponseData, and displayItemInfo fills the
 * labels. itemsArray_ and itemIdx_ are the shared state: an answer replaces the array, swipes and
 * the colour picker move the index, and updateMoreInfo turns both into the counter. The labels are
 * found by outlet name, so buildContent has to run before anything fills or clears the screen. The
 * scanner is stopped for a request and for the picker, and the paths that end those start it
 * again.
 */
#include "app/orders/StyleLookupViewController.h"

#include <cstdio>

#include "app/core/AlertClass.h"
#include "app/core/AnswerForms.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenNavigation.h"
#include "app/core/ScreenRequest.h"
#include "app/core/ScreenSupport.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "app/orders/ImageViewClass.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Toolbar.h"

namespace orvo {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The stock grid's rows: the record's key, the row's outlet name, and its summary figure's
// key and outlet (none for the sizes).
struct GridRow {
  // Key of the row's text in the looked-up record.
  const char* key;
  const char* outlet;
  // Null for the size row, which has no sum; code that fills the totals tests for this before
  // using either total field.
  const char* total;
  const char* totalOutlet;
};
// The order is the grid's row order, because buildContent pairs entry i with grid_->row(i). The
// size row has to stay first: the totals are taken as total(i - 1), so "Ohs" at index 1 belongs to
// total(0) and "Atas" at index 6 to total(5).
constexpr GridRow kGridRows[StockGrid::kRows] = {
    {"SizeList", "lbl_content_sizelist", nullptr, nullptr},
    {"OhList", "lbl_content_ohlist", "Ohs", "lbl_content_ohs"},
    {"OrderList", "lbl_content_orderlist", "Orders", "lbl_content_orders"},
    {"PoList", "lbl_content_polist", "Pos", "lbl_content_pos"},
    {"AtsList", "lbl_content_atslist", "Atses", "lbl_content_atses"},
    {"OtsList", "lbl_content_otslist", "Otses", "lbl_content_otses"},
    {"AtaList", "lbl_content_atalist", "Atas", "lbl_content_atas"},
};

// A value of a looked-up record, read through the lookup's declaration.
const json& lookupValue(const json& record, const char* key) {
  return answer_forms::declaredValue("GetStyleLookup", "[]", record, key);
}

// A record's text value ("" for null or absent; numbers in their text form).
std::string lookupText(const json& record, const char* key) {
  const json& v = lookupValue(record, key);
  return shownText(v);
}

// A whole number as text, read through the declared value, so a figure that arrives as the text
// "1" can still be shown as 1.
std::string formatInt(const json& record, const char* key) {
  return std::to_string(foundation::intValue(lookupValue(record, key)));
}

// Two decimals without a currency sign or thousands separator: 17 becomes "17.00". snprintf cuts
// at the buffer's 63 characters instead of writing past it.
std::string formatMoney(const json& record, const char* key) {
  char b[64];
  std::snprintf(b, sizeof b, "%0.2f", foundation::doubleValue(lookupValue(record, key)));
  return b;
}

}  // namespace

// A linear search by exact outlet name, with nullptr for an unknown one. The callers in this class
// use the result without testing it, so a name they pass must have been registered by
// buildContent.
ui::Label* StyleLookupViewController::label(const std::string& name) const {
  for (const auto& [n, l] : labels_)
    if (n == name) return l;
  return nullptr;
}

// The order matters: the delegate comes first because the settings are read from it, and
// buildContent precedes the gesture, clearing and delegate steps because they use the image views,
// labels and grid it creates.
void StyleLookupViewController::viewDidLoad() {
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  setTitle(ui::localizedString("Style Lookup"));
  auto manual = barImageButton("manual-plus2-70.png", "Manual", [this] { btn_Manual(); });
  // Read once, when the view loads: changing the setting later does not add or remove the camera
  // button, while motionEnded reads it afresh at each shake.
  if (orvoDelegate_->settings().isCameraScannerMode) {
    auto camera = barImageButton("camera2-70.png", "Camera", [this] { OpenCameraScanView(); });
    navigationItem().setRightBarButtonItems({camera, manual});
  } else {
    navigationItem().setRightBarButtonItems({manual});
  }
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      ui::localizedString("Back"), ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { backFunc(); }));
  buildContent();
  itemsArray_ = json::array();
  setTapGestureForImageView();
  // Brings the status label to its empty look before the first lookup, with no text and a clear
  // background.
  clearContent();
  setSwipeGesture();
  setPickerView();
  // Lets the grid follow the end of a scroll; the call arrives in scrollViewDidEndDecelerating and
  // is handed on from there.
  grid_->scrollView().setDelegate(self<ui::ScrollViewDelegate>());
}

// The layout of the screen: captions and values in two columns, the stock grid, the pictures.
void StyleLookupViewController::buildContent() {
  view().setBackgroundColor(ui::Color::whiteColor());
  // Each label in its place: a caption of the program's own is a plain label; a value of the
  // looked-up record is the server's text, of any length, and its label reads it whole when cut
  // (a tap shows it over what lies below).
  auto add = [this](std::shared_ptr<ui::Label> l, const std::string& outlet, double size = 13, bool bold = false) {
    l->setFont(bold ? ui::Font::boldSystemFont(size) : ui::Font::systemFont(size));
    l->setAccessibilityLabel(outlet);
    view().addSubview(l);
    // Only labels with an outlet name are registered. Fixed captions pass "" and so stay out of
    // labels_, which keeps clearContent from wiping them. The stored pointer does not own the
    // label; the view it was added to does.
    if (!outlet.empty()) labels_.emplace_back(outlet, l.get());
    return l;
  };
  using Caption = ui::Label;
  using Value = ui::AnyLengthLabel;
  add(ui::makeView<Value>({10, 4, 140, 22}), "lbl_content_style", 17, true);
  add(ui::makeView<Value>({150, 4, 76, 22}), "lbl_content_color", 17, true);
  // The counter and its button are kept out of labels_, so clearContent leaves them alone and
  // updateMoreInfo alone decides their text and visibility.
  lbl_more_ = ui::makeView<ui::Label>({226, 4, 40, 22});
  lbl_more_->setFont(ui::Font::systemFont(13));
  lbl_more_->setTextAlignment(ui::TextAlignment::Right);
  view().addSubview(lbl_more_);
  btn_more_ = ui::Button::make("More", {268, 2, 50, 26});
  btn_more_->setTitleFont(ui::Font::systemFont(15));
  btn_more_->addTarget(this, [this](ui::Control&) { btn_moreFunc(); }, ui::TouchUpInside);
  view().addSubview(btn_more_);
  add(ui::makeView<Value>({10, 28, 300, 18}), "lbl_content_descript");

  // One line of a column. A null caption marks the line whose caption depends on the record.
  struct Pair {
    const char* caption;
    const char* outlet;
  };
  const Pair left[] = {{"Avail", "lbl_content_availdate"}, {"Season", "lbl_content_season"},
                       {"Bin", "lbl_content_bin"},          {"ETA", "lbl_content_eta"},
                       {nullptr, "lbl_content_type_bundle_sizecat"}, {"Price1", "lbl_content_price1"},
                       {"Price3", "lbl_content_price3"},    {"Price5", "lbl_content_price5"}};
  const Pair right[] = {{"Status", "lbl_content_status"},   {"COO", "lbl_content_coo"},
                        {"WH", "lbl_content_warehouse"},    {"Option", "lbl_content_etaOption"},
                        {"Units", "lbl_content_units"},     {"Price2", "lbl_content_price2"},
                        {"Price4", "lbl_content_price4"},   {"MSRP", "lbl_content_msrp"}};
  // Eight lines, 19 points apart: the first is at y = 50 and the last at 50 + 19 * 7 = 183, ending
  // at 201, just above the grid at 206. Both arrays need eight entries, since one index runs
  // through the two.
  for (int i = 0; i < 8; ++i) {
    const double y = 50 + 19.0 * i;
    // The line without a fixed caption gets a registered label instead, "lbl_title_type", which
    // displayItemInfo sets to the size or the bundle caption for each record.
    if (left[i].caption)
      add(ui::makeView<Caption>({10, y, 55, 18}), "", 12)->setText(left[i].caption);
    else
      add(ui::makeView<Caption>({10, y, 55, 18}), "lbl_title_type", 12);
    add(ui::makeView<Value>({65, y, 95, 18}), left[i].outlet);
    add(ui::makeView<Caption>({165, y, 55, 18}), "", 12)->setText(right[i].caption);
    add(ui::makeView<Value>({220, y, 95, 18}), right[i].outlet);
  }
  label("lbl_content_status")->setTextAlignment(ui::TextAlignment::Center);

  grid_ = std::make_unique<StockGrid>(view(), ui::Point{4, 206});
  // The grid owns its labels; registering them here lets displayItemInfo and clearContent treat
  // them like the other values. Row 0 has no total, hence the shift by one.
  for (int i = 0; i < StockGrid::kRows; ++i) {
    labels_.emplace_back(kGridRows[i].outlet, &grid_->row(i));
    if (i > 0) labels_.emplace_back(kGridRows[i].totalOutlet, &grid_->total(i - 1));
  }
  iv_image_front_ = ui::makeView<ui::ImageView>({10, 340, 145, 150});
  iv_image_back_ = ui::makeView<ui::ImageView>({165, 340, 145, 150});
  for (auto& iv : {iv_image_front_, iv_image_back_}) {
    iv->setBackgroundColor(ui::Color::lightGray());
    view().addSubview(iv);
  }
  // Figures that must fit their column.
  for (const char* name : {"lbl_content_ohs", "lbl_content_orders", "lbl_content_pos", "lbl_content_atses",
                           "lbl_content_otses", "lbl_content_atas", "lbl_content_bin", "lbl_content_season",
                           "lbl_content_coo"})
    label(name)->setAdjustsFontSizeToFitWidth(true);
}

void StyleLookupViewController::setTapGestureForImageView() {
  // Front gets tag 0 and back gets tag 1; the tag tells the slider which picture was tapped.
  int tag = 0;
  for (auto& iv : {iv_image_front_, iv_image_back_}) {
    iv->setTag(tag++);
    // The handler is stored in a recognizer the image view itself holds, so it takes a plain
    // pointer. A shared pointer here would make the view keep itself alive.
    ui::ImageView* raw = iv.get();
    iv->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>(
        [this, raw](ui::GestureRecognizer&) { tapDetectedShowImageSlider(raw->tag()); }));
    iv->setUserInteractionEnabled(true);
    iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  }
}

// Both recognizers sit on the whole view. Whether a swipe pages is decided in swipeleft and
// swiperight, which test gestureFlag_ and the index.
void StyleLookupViewController::setSwipeGesture() {
  auto left = std::make_shared<ui::SwipeGestureRecognizer>([this](ui::GestureRecognizer&) { swipeleft(); });
  left->setDirection(ui::SwipeLeft);
  view().addGestureRecognizer(left);
  auto right = std::make_shared<ui::SwipeGestureRecognizer>([this](ui::GestureRecognizer&) { swiperight(); });
  right->setDirection(ui::SwipeRight);
  view().addGestureRecognizer(right);
}

void StyleLookupViewController::setPickerView() {
  // An empty-sized field that shows nothing itself. It exists to carry the picker as its input
  // view: making it first responder brings up the picker with its toolbar, and resigning takes
  // them away.
  pickerViewTextField_ = ui::makeView<ui::TextField>(ui::Rect{});
  view().addSubview(pickerViewTextField_);
  colorPickerView_ = ui::makeView<ui::PickerView>(ui::Rect{});
  colorPickerView_->setShowsSelectionIndicator(true);
  colorPickerView_->setDataSource(self<ui::PickerViewDataSource>());
  colorPickerView_->setDelegate(self<ui::PickerViewDelegate>());
  pickerViewTextField_->setInputView(colorPickerView_);
  auto bar = ui::makeView<ui::Toolbar>({0, 0, 320, 44});
  bar->setItems({ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Cancel,
                                                   [this](ui::BarButtonItem&) { cancelTouched(); }),
                 ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::FlexibleSpace),
                 ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done,
                                                   [this](ui::BarButtonItem&) { doneTouched(); })});
  pickerViewTextField_->setInputAccessoryView(bar);
}

void StyleLookupViewController::viewWillAppear(bool animated) {
  // Swipes are ignored until this first runs, as the flag starts out false.
  gestureFlag_ = true;
  // The observer and the delayed call hold the screen weakly, so neither keeps it alive after it
  // is popped; if it is gone by then, they do nothing.
  std::weak_ptr<StyleLookupViewController> weak = self<StyleLookupViewController>();
  // The address of observerToken_ identifies this registration, and viewWillDisappear removes it
  // by the same address. Scans are therefore heard only between appearing and disappearing, not
  // while another screen covers this one.
  foundation::NotificationCenter::defaultCenter().addUniqueObserver(
      &observerToken_, kChangeBarcode, nullptr, [weak](const foundation::Notification& n) {
        if (auto s = weak.lock()) s->scanedBarcode(n);
      });
  if (foundation::UserDefaults::standard().boolForKey(defaults::timeOutFunc)) orvoDelegate_->timeOutInit();
  startBarcode();
  if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, ui::Color::blue());
  // A code left by the manual search is looked up once the screen is back. The delayed call goes
  // through callManualBarcode, so it takes the same path as a scan.
  if (!orvoDelegate_->globalSO().manualBarcode.empty())
    foundation::MainQueue::postAfter(200ms, [weak] {
      if (auto s = weak.lock()) s->callManualBarcode();
    });
  ui::ViewController::viewWillAppear(animated);
}

// Undoes viewWillAppear: the observer goes, the scanner stops and the navigation bar returns from
// blue to black.
void StyleLookupViewController::viewWillDisappear(bool animated) {
  foundation::NotificationCenter::defaultCenter().removeObserver(&observerToken_);
  stopBarcode();
  if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, ui::Color::black());
  ui::ViewController::viewWillDisappear(animated);
}

// The delegate pointer is null until viewDidLoad has run; before that, starting and stopping do
// nothing.
void StyleLookupViewController::startBarcode() {
  if (orvoDelegate_) orvoDelegate_->startBarcode();
}

void StyleLookupViewController::stopBarcode() {
  if (orvoDelegate_) orvoDelegate_->stopBarcode();
}

// The motion is tested first, so the delegate is consulted only for a shake.
void StyleLookupViewController::motionEnded(ui::MotionType motion) {
  if (motion == ui::MotionType::Shake && orvoDelegate_->settings().isCameraScannerMode) OpenCameraScanView();
}

void StyleLookupViewController::scanedBarcode(const foundation::Notification& note) {
  getStyleLookup(foundation::textForKey(note.userInfo, kLastBarcode));  // not an answer: the scan
}

void StyleLookupViewController::getStyleLookup(const std::string& code) {
  // Stopped before sending so that a second scan cannot start another lookup while this one is
  // pending. The success, refusal and exception paths below each lead back to startBarcode, some
  // only after the user has answered an alert.
  stopBarcode();
  const Settings& settings = orvoDelegate_->settings();
  ScreenRequest r;
  r.operation = "GetStyleLookup";
  r.requestMethod = "-[StyleLookupViewController getStyleLookup:]";
  r.answerMethod = "-[StyleLookupViewController GetStyleLookupResponseData:]";
  // The warehouse is sent as an empty text unless warehouse stock mode is on; the parameter itself
  // is present either way.
  r.params = {{"Barcode", code},
              {"WH", settings.isStockWHMode ? orvoDelegate_->globalSO().warehouseCode : std::string()}};
  std::weak_ptr<StyleLookupViewController> weak = self<StyleLookupViewController>();
  // Covers a request that could not be sent. No answer will follow, so the scanner is started
  // here.
  r.onSendException = [weak](const std::exception& e) {
    auto s = weak.lock();
    if (!s) return;
    AlertClass::exceptionAlert(s, "-[StyleLookupViewController getStyleLookup:]", e);
    s->startBarcode();
  };
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { GetStyleLookupResponseData(a); },
                    [weak](const ServiceFailure& f) {
                      auto s = weak.lock();
                      if (!s) return;
                      // Failures other than an unusable value go to the delegate's common error
                      // handling; only a value refused while reading is dealt with on this screen.
                      if (!wrongValueOf(f)) return s->orvoDelegate_->errorResponseData(f);
                      // An answer refused where it was read: nothing of it is shown, the
                      // screen stays as it was, and the scanner reads again once the user
                      // has answered, as after the server's own error record.
                      s->orvoDelegate_->hideActivityViewer();
                      s->orvoDelegate_->networkActivityStopped();
                      AlertClass::AlertView(*s, 0, 1, "Error", f.error->text,
                                            [weak] {
                                              if (auto l = weak.lock()) l->yesNoBarcode();
                                            },
                                            nullptr);
                    });
}

void StyleLookupViewController::GetStyleLookupResponseData(const RequestAnswer& a) {
  // Only a list of records is an answer; anything else empties the screen (the reading
  // step has already shown its alert where there is one, and the server's refusal of the
  // whole list is said in its own words).
  if (const ListAnswer list = a.object ? a.list() : ListAnswer(); list.refused()) {
    // As an error record is told: the scanner reads again once the user has read it.
    itemsArray_ = json::array();
    // Clears before the alert goes up, so the previous style is not visible behind the refusal.
    clearContent();
    std::weak_ptr<StyleLookupViewController> weak = self<StyleLookupViewController>();
    AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, list.refusalText("The server could not look this item up."),
                          [weak] {
                            if (auto s = weak.lock()) s->startBarcode();
                          },
                          nullptr);
    return;
  }
  // True only for a non-empty array in which each element is an object. One stray element spoils
  // the whole answer: an array of a record and a number gives false, and itemsArray_ becomes empty
  // rather than keeping the record.
  bool records = a.object && a.object->is_array() && !a.object->empty();
  if (records)
    for (const auto& r : *a.object) records = records && r.is_object();
  if (a.object && a.object->is_array()) itemsArray_ = records ? *a.object : json::array();
  if (!records) {
    clearContent();
    // Nothing is asked of the user on this path, so the scanner can listen again at once.
    startBarcode();
    return;
  }
  // displayItemInfo sets itemIdx_, which updateMoreInfo reads for the counter, so the two run in
  // this order here and wherever the record changes.
  displayItemInfo(0);
  updateMoreInfo();
}

void StyleLookupViewController::displayItemInfo(int index) {
  // Set before the record is examined, so an error record still counts as the current position:
  // the counter shows it and a further swipe moves on from it.
  itemIdx_ = index;
  if (index < 0 || index >= int(itemsArray_.size())) return;
  const json& record = itemsArray_[size_t(index)];
  const json& error = lookupValue(record, "Error");
  // Only a record that has "Error" with a null value is shown. A text there is the server's
  // message, and a missing key is treated as an error as well. The alert's button restarts the
  // scanner through yesNoBarcode.
  if (!record.contains("Error") || !error.is_null()) {
    clearContent();
    std::weak_ptr<StyleLookupViewController> weak = self<StyleLookupViewController>();
    // A record that says nothing of an error is no record either; the user is told which
    // key it lacked rather than shown "(null)".
    const std::string message = record.contains("Error")
                                    ? shownText(error)
                                    : "The server's answer to GetStyleLookup could not be used: \"Error\" is missing.";
    AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, message,
                          [weak] {
                            if (auto s = weak.lock()) s->yesNoBarcode();
                          },
                          nullptr);
    return;
  }
  const Settings& settings = orvoDelegate_->settings();
  // Text fields that need no conversion, as pairs of outlet and record key; adding one here also
  // requires its label in buildContent.
  for (auto [outlet, key] : {std::pair{"lbl_content_style", "Style"}, {"lbl_content_color", "Color"},
                             {"lbl_content_descript", "Descript"}, {"lbl_content_availdate", "AvailDate"},
                             {"lbl_content_season", "Season"}, {"lbl_content_coo", "Coo"},
                             {"lbl_content_bin", "Bin"}, {"lbl_content_status", "Status"},
                             {"lbl_content_eta", "Eta"}, {"lbl_content_etaOption", "EtaOption"}})
    label(outlet)->setText(lookupText(record, key));
  ui::Label* status = label("lbl_content_status");
  status->setTextColor(ui::Color::whiteColor());
  // The comparison is exact, including case: "ACTIVE" gives blue, while "active" or "INACTIVE"
  // gives red.
  status->setBackgroundColor(lookupText(record, "Status") == "ACTIVE" ? ui::Color::blue() : ui::Color::red());
  // Shows the warehouse from the shared order data, the same value getStyleLookup sends, rather
  // than one from the record.
  label("lbl_content_warehouse")->setText(settings.isStockWHMode ? orvoDelegate_->globalSO().warehouseCode : "");
  // Decides both the caption and the value of the shared line: "UPC" shows the size code under the
  // size caption, and any other type, "upc" included, shows the bundle.
  const bool upc = lookupText(record, "Type") == "UPC";
  label("lbl_title_type")->setText(ui::localizedString(upc ? "Size  " : "Bundle  "));
  label("lbl_content_type_bundle_sizecat")->setText(lookupText(record, upc ? "SizeCode" : "Bundle"));
  label("lbl_content_units")->setText(formatInt(record, "Units"));
  for (auto [outlet, key] : {std::pair{"lbl_content_price1", "Price1"}, {"lbl_content_price2", "Price2"},
                             {"lbl_content_price3", "Price3"}, {"lbl_content_price4", "Price4"},
                             {"lbl_content_price5", "Price5"}, {"lbl_content_msrp", "Msrp"}})
    label(outlet)->setText(formatMoney(record, key));
  // The same table that registered the grid's labels now fills them. The null test skips the size
  // row, which has no total.
  for (const GridRow& row : kGridRows) {
    label(row.outlet)->setText(lookupText(record, row.key));
    if (row.totalOutlet) label(row.totalOutlet)->setText(formatInt(record, row.total));
  }
  // White text on blue for a good figure and on red otherwise.
  auto mark = [this](const char* outlet, bool good) {
    label(outlet)->setBackgroundColor(good ? ui::Color::blue() : ui::Color::red());
    label(outlet)->setTextColor(ui::Color::whiteColor());
  };
  // This colour follows the record's AtsStatus flag, not the figure in the box. The next two go by
  // their own figures: 1 or more is blue, 0 and below red.
  mark("lbl_content_atses", foundation::boolValue(lookupValue(record, "AtsStatus")));
  mark("lbl_content_otses", foundation::intValue(lookupValue(record, "Otses")) >= 1);
  mark("lbl_content_atas", foundation::intValue(lookupValue(record, "Atas")) >= 1);
  // Sizes the scrolling area from the size row: 30 characters are six sizes at five characters
  // each, so 300 points wide.
  setStockScrollViewSize(lookupText(record, "SizeList"));
  // The same style and colour are used for both pictures; the first flag is false for the front
  // and true for the back.
  ImageViewClass::setProductImage(iv_image_front_, lookupText(record, "Style"), lookupText(record, "Color"), false, false);
  ImageViewClass::setProductImage(iv_image_back_, lookupText(record, "Style"), lookupText(record, "Color"), true, false);
  startBarcode();
}

void StyleLookupViewController::updateMoreInfo() {
  const int n = int(itemsArray_.size());
  // With one record or none there is nothing to page through, so the counter and the button are
  // hidden.
  if (n < 2) {
    lbl_more_->setHidden(true);
    btn_more_->setHidden(true);
    return;
  }
  // The index counts from 0 and the counter from 1: index 1 of three records reads "2/3".
  lbl_more_->setText(std::to_string(itemIdx_ + 1) + "/" + std::to_string(n));
  lbl_more_->setHidden(false);
  btn_more_->setHidden(false);
}

void StyleLookupViewController::clearContent() {
  // Empties the registered labels except the size or bundle caption, which keeps its last wording.
  // The records and the index are untouched, so paging still works after an error record has
  // cleared the screen.
  for (const auto& [name, l] : labels_)
    if (name != "lbl_title_type") l->setText("");
  // The status shows no box of its own while it has no text (a record colours it).
  ui::Label* status = label("lbl_content_status");
  status->setTextColor(ui::Color::whiteColor());
  status->setBackgroundColor(ui::Color::clear());
  // A picture still being probed or loaded for the record shown before does not arrive now.
  ImageViewClass::clearProductImage(iv_image_front_);
  ImageViewClass::clearProductImage(iv_image_back_);
}

void StyleLookupViewController::setStockScrollViewSize(const std::string& sizeList) {
  grid_->setStockScrollViewSize(sizeList);
}

void StyleLookupViewController::scrollViewDidEndDecelerating(ui::ScrollView& s) {
  // The screen acts as delegate by address: only the stock grid's own scroll view is passed on.
  if (&s == &grid_->scrollView()) grid_->scrollViewDidEndDecelerating();
}

void StyleLookupViewController::swipeleft() {
  // Stops at the last record instead of wrapping: with three records, index 2 returns here. The
  // flag is false while the picker is open, so a swipe cannot change the record under it.
  if (!gestureFlag_ || itemsArray_.size() < 2 || itemIdx_ >= int(itemsArray_.size()) - 1) return;
  displayItemInfo(itemIdx_ + 1);
  updateMoreInfo();
  viewAniSlide(true);
}

void StyleLookupViewController::swiperight() {
  // The mirror of swipeleft: at index 0 there is nothing before, so it returns.
  if (!gestureFlag_ || itemsArray_.size() < 2 || itemIdx_ <= 0) return;
  displayItemInfo(itemIdx_ - 1);
  updateMoreInfo();
  viewAniSlide(false);
}

void StyleLookupViewController::viewAniSlide(bool fromRight) {
  // The transition is only entered in the animation log, with its kind, duration in seconds and
  // name; the labels have already changed by then.
  ui::AnimationLog::shared().record(fromRight ? "push from right" : "push from left", 0.2, "showSecondViewController");
}

void StyleLookupViewController::viewAniOpacity() { ui::AnimationLog::shared().record("opacity", 0.5, "animateOpacity"); }

void StyleLookupViewController::btn_moreFunc() {
  // Reloaded first so that the picker has the rows of the latest answer before the current
  // record's row is selected in it.
  colorPickerView_->reloadAllComponents();
  if (itemIdx_ >= 0 && itemIdx_ < int(itemsArray_.size())) colorPickerView_->selectRow(itemIdx_, 0, false);
  showColorPicker();
}

// Stops the scanner and blocks swipes, so the records and the index stay put while the user
// chooses. hideColorPicker undoes each of these steps, and both Done and Cancel end there.
void StyleLookupViewController::showColorPicker() {
  stopBarcode();
  gestureFlag_ = false;
  orvoDelegate_->showOV();
  pickerViewTextField_->becomeFirstResponder();
}

void StyleLookupViewController::hideColorPicker() {
  pickerViewTextField_->resignFirstResponder();
  orvoDelegate_->hideOV();
  startBarcode();
  gestureFlag_ = true;
}

void StyleLookupViewController::doneTouched() {
  const int row = colorPickerView_->selectedRowInComponent(0);
  // Choosing the colour already shown skips the refill and the animation, and the picker just
  // closes. The range test covers a selection that matches no record.
  if (row >= 0 && row < int(itemsArray_.size()) && row != itemIdx_) {
    displayItemInfo(row);
    updateMoreInfo();
    viewAniOpacity();
  }
  hideColorPicker();
}

void StyleLookupViewController::cancelTouched() { hideColorPicker(); }

// Picker rows and records share their index, so row 2 names the colour of itemsArray_[2]; a row
// outside the array gives an empty title.
std::string StyleLookupViewController::titleForRow(ui::PickerView&, int row, int) {
  if (row < 0 || row >= int(itemsArray_.size())) return {};
  return lookupText(itemsArray_[size_t(row)], "Color");
}

void StyleLookupViewController::tapDetectedShowImageSlider(int tag) {
  // Takes style and colour from the labels, not from the record, so the slider is asked for what
  // the screen shows. After clearContent both are empty.
  ImageViewClass::showImageSlider(*this, label("lbl_content_style")->text(), label("lbl_content_color")->text(), tag);
}

void StyleLookupViewController::btn_Manual() {
  // Forgets an earlier code before the search opens. Without this, coming back without a choice
  // would make viewWillAppear look the old one up again.
  orvoDelegate_->globalSO().manualBarcode.clear();
  if (!presentInNewNavigation(*this, makeScreen("StyleInfoTableViewController"))) return;  // told
}

void StyleLookupViewController::OpenCameraScanView() {
  if (!presentInNewNavigation(*this, makeScreen("CameraScanViewController"))) return;  // told
}

// Posts the chosen code as if it had been scanned, then clears it so that the next appearance does
// not repeat the lookup. The code travels as a copy, independent of the shared text being cleared.
// If the screen has disappeared meanwhile, its observer is gone and it does not act on the post.
void StyleLookupViewController::callManualBarcode() {
  std::string& code = orvoDelegate_->globalSO().manualBarcode;
  const std::string pending = code;
  foundation::NotificationCenter::defaultCenter().post(kChangeBarcode, nullptr, json{{kLastBarcode, pending}});
  code.clear();
}

// Called when the user closes an error alert; the scanner stays off until then.
void StyleLookupViewController::yesNoBarcode() { startBarcode(); }

void StyleLookupViewController::backFunc() {
  // Reset in the shared settings before leaving, so the flag does not outlast this screen when
  // left by Back.
  orvoDelegate_->settings().newCustomerFlag = false;
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace orvo
