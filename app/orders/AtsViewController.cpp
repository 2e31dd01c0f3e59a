/*
 * Shows the stock of one style and color as a grid of sizes and totals, with the front and back
 * product images below it. viewDidLoad builds the labels, registers them by outlet name and only
 * then asks for the stock, since the answer handler writes through the grid and that register. A
 * readable answer fills the grid, a refused one raises an alert, and either way the grid's scroll
 * area is sized last. The style, color, bundle, barcode and quantity must be set before the view
 * loads, because the request is built from them there.
 */
#include "app/orders/AtsViewController.h"

#include "app/core/AlertClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "app/orders/ImageViewClass.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/NavigationController.h"

namespace orvo {

using nlohmann::json;

namespace {

// The answer's rows and totals and the outlets that show them (the sizes have no total).
constexpr const char* kRowKeys[StockGrid::kRows] = {"SizeList", "OhList", "OrderList", "PoList",
                                                    "AtsList",  "OtsList", "AtaList"};
constexpr const char* kRowOutlets[StockGrid::kRows] = {"lbl_atsTitle", "lbl_oh1", "lbl_order1", "lbl_po1",
                                                       "lbl_ats1",     "lbl_ots", "lbl_ata"};
// The sizes have no total, so total i belongs to row i + 1: total 3 ("Atses") goes with row 4
// ("AtsList"). Keys and outlets share one index, so an entry added or moved in one table must be
// added or moved in its partner.
constexpr const char* kTotalKeys[StockGrid::kTotals] = {"Ohs", "Orders", "Pos", "Atses", "Otses", "Atas"};
constexpr const char* kTotalOutlets[StockGrid::kTotals] = {"lbl_total_oh",  "lbl_total_order", "lbl_total_po",
                                                           "lbl_total_ats", "lbl_total_ots",   "lbl_total_ata"};

// A value of the stock answer, read through its declaration.
std::string atsText(const RequestAnswer& a, const json& answer, const char* key) {
  const json& v = a.value(answer, key);
  return shownText(v);
}

}  // namespace

// Gives null for a name that was not registered, so the names callers use must match those given
// in viewDidLoad.
ui::Label* AtsViewController::label(const std::string& name) const {
  for (const auto& [n, l] : labels_)
    if (n == name) return l;
  return nullptr;
}

void AtsViewController::viewDidLoad() {
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  setTitle("STOCK");
  navigationItem().setLeftBarButtonItem(
      ui::BarButtonItem::withTitle("Close", ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { closeFunc(); }));
  if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, ui::Color::black());
  view().setBackgroundColor(ui::Color::whiteColor());

  // Each label in its place: a caption of the program's own is a plain label; the item's codes
  // are the server's texts, of any length, and their labels read them whole when cut.
  auto add = [this](std::shared_ptr<ui::Label> l, const std::string& outlet, double size = 14, bool bold = false) {
    l->setFont(bold ? ui::Font::boldSystemFont(size) : ui::Font::systemFont(size));
    l->setAccessibilityLabel(outlet);
    view().addSubview(l);
    // The register holds plain pointers, and the view keeps the labels alive, so a label must not
    // leave the view while its name can still be looked up. Captions with an empty name are fixed
    // and stay out of the register.
    if (!outlet.empty()) labels_.emplace_back(outlet, l.get());
    return l;
  };
  using Caption = ui::Label;
  using Value = ui::AnyLengthLabel;
  add(ui::makeView<Caption>({10, 10, 70, 20}), "")->setText("Style");
  add(ui::makeView<Value>({80, 10, 230, 20}), "lbl_ATS_style", 16, true);
  add(ui::makeView<Caption>({10, 32, 70, 20}), "")->setText("Color");
  add(ui::makeView<Value>({80, 32, 230, 20}), "lbl_ATS_color", 16, true);
  add(ui::makeView<Caption>({10, 54, 70, 20}), "lbl_ATS_bundle_lbl")->setAdjustsFontSizeToFitWidth(true);  // "SizeCode  "
  add(ui::makeView<Value>({80, 54, 150, 20}), "lbl_ATS_bundle", 16, true);
  add(ui::makeView<Caption>({230, 54, 30, 20}), "")->setText("WH");
  add(ui::makeView<Value>({260, 54, 55, 20}), "lbl_wh", 14, true);
  grid_ = std::make_unique<StockGrid>(view(), ui::Point{4, 86});
  // The grid's labels join the same register, so label("lbl_ats1") gives the same label as grid
  // row 4.
  for (int i = 0; i < StockGrid::kRows; ++i) labels_.emplace_back(kRowOutlets[i], &grid_->row(i));
  for (int i = 0; i < StockGrid::kTotals; ++i) labels_.emplace_back(kTotalOutlets[i], &grid_->total(i));
  grid_->scrollView().setDelegate(self<ui::ScrollViewDelegate>());
  iv_image_front_ = ui::makeView<ui::ImageView>({10, 226, 145, 180});
  iv_image_back_ = ui::makeView<ui::ImageView>({165, 226, 145, 180});
  for (auto& iv : {iv_image_front_, iv_image_back_}) {
    iv->setBackgroundColor(ui::Color::lightGray());
    view().addSubview(iv);
  }

  getATS();
  label("lbl_ATS_style")->setText(style_);
  label("lbl_ATS_color")->setText(color_);
  label("lbl_ATS_bundle")->setText(bundle_);
  label("lbl_ATS_bundle_lbl")->setText(bundle_lbl_);
  ImageViewClass::setProductImage(iv_image_front_, style_, color_, false, false);
  ImageViewClass::setProductImage(iv_image_back_, style_, color_, true, false);
  // The front image gets tag 0 and the back image tag 1; a tap passes that number on to the image
  // slider.
  int tag = 0;
  for (auto& iv : {iv_image_front_, iv_image_back_}) {
    iv->setTag(tag++);
    // The callback takes a plain pointer because the image view holds the recognizer: a shared
    // pointer captured there would form a cycle and keep the view alive.
    ui::ImageView* raw = iv.get();
    iv->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>(
        [this, raw](ui::GestureRecognizer&) { tapDetectedShowImageSlider(raw->tag()); }));
    iv->setUserInteractionEnabled(true);
    iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  }
}

void AtsViewController::viewWillAppear(bool animated) {
  if (foundation::UserDefaults::standard().boolForKey(defaults::timeOutFunc)) orvoDelegate_->timeOutInit();
  ui::ViewController::viewWillAppear(animated);
}

void AtsViewController::getATS() {
  const Settings& settings = orvoDelegate_->settings();
  ScreenRequest r;
  r.operation = "getATS";
  r.requestMethod = "-[AtsViewController viewDidLoad]";
  r.answerMethod = "-[AtsViewController ATSsoapResponseData:]";
  // The bundle is sent as SizeCode only when the caption is exactly "SizeCode" with two trailing
  // spaces; under another caption the field goes out empty. The quantity is "0" unless
  // realtimeSoFlag is set, and WH is empty unless isStockWHMode is set.
  r.params = {{"Barcode", barcode_},
              {"Style", style_},
              {"Color", color_},
              {"SizeCode", bundle_lbl_ == "SizeCode  " ? bundle_ : std::string()},
              {"OrderedQty", settings.realtimeSoFlag ? orderedQty_ : std::string("0")},
              {"WH", settings.isStockWHMode ? orvoDelegate_->globalSO().warehouseCode : std::string()}};
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { ATSsoapResponseData(a); });
}

void AtsViewController::ATSsoapResponseData(const RequestAnswer& a) {
  // An answer that cannot be read changes nothing; the grid is laid out in any case.
  if (a.object && a.object->is_object()) {
    const json& answer = *a.object;
    if (!a.refused(answer)) {
      for (int i = 0; i < StockGrid::kTotals; ++i) grid_->total(i).setText(atsText(a, answer, kTotalKeys[i]));
      for (int i = 0; i < StockGrid::kRows; ++i) grid_->row(i).setText(atsText(a, answer, kRowKeys[i]));
      // ATS, OTS and ATA totals: blue above 0, red at 0 or below (a text that is no number is 0).
      for (int i : {3, 4, 5}) {
        // The loop's 3, 4 and 5 are indexes of totals, not of rows. A total of 12 turns blue,
        // while 0 and -3 turn red.
        const int v = foundation::intValue(a.value(answer, kTotalKeys[i]));
        grid_->total(i).setBackgroundColor(v > 0 ? ui::Color::blue() : ui::Color::red());
        grid_->total(i).setTextColor(ui::Color::whiteColor());
      }
      const Settings& settings = orvoDelegate_->settings();
      // The setting and the warehouse code are read again here, so the label shows their values at
      // the time of the answer.
      label("lbl_wh")->setText(settings.isStockWHMode ? orvoDelegate_->globalSO().warehouseCode : "");
    } else {
      // A refused answer leaves the grid's texts as they were and shows the server's own "Error"
      // text.
      AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", atsText(a, answer, "Error"));
    }
  }
  // Must come after the row texts are set, since it works from the size row's text. After a
  // refused or unreadable answer it uses the text that row already holds.
  setStockScrollViewSize(grid_->row(0).text());
}

// The grid acts only when its own scroll view comes to rest; a call for another scroll view is
// ignored.
void AtsViewController::scrollViewDidEndDecelerating(ui::ScrollView& s) {
  if (&s == &grid_->scrollView()) grid_->scrollViewDidEndDecelerating();
}

void AtsViewController::tapDetectedShowImageSlider(int tag) { ImageViewClass::showImageSlider(*this, style_, color_, tag); }

// A screen inside a navigation controller is closed by dismissing that controller, and one without
// it dismisses itself.
void AtsViewController::closeFunc() {
  if (auto* nav = navigationController())
    nav->dismissViewControllerAnimated(true);
  else
    dismissViewControllerAnimated(true);
}

}  // namespace orvo
