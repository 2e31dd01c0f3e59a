/*
 * Runs the screen that lists items to pick, grouped into table sections by bin, and opens an
 * overlay for verifying an item by scan. Loading the view requests the list; the answer is parsed,
 * indexed by bin and taken over as one set, and the table callbacks then read the list through
 * that index. Large answers are parsed and indexed on a background queue and handed back on the
 * main queue, with an answer counter to drop outdated results. Tapping a row copies the item into
 * a shared selection, which the check, uncheck and scan steps then work on. Barcode notifications
 * are observed between the view appearing and disappearing.
 */
#include "app/picking/PickUpViewController.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "app/core/AlertClass.h"
#include "app/core/AppException.h"
#include "app/core/AppNames.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/Settings.h"
#include "app/core/Util.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/CaseFold.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

using nlohmann::json;
namespace pk = pick;

namespace {

const ui::Color kCheckedStyle = ui::Color::rgb(0.15, 0.31, 0.07, 1.0);
const ui::Color kBrown = ui::Color::rgb(0.6, 0.4, 0.2, 1.0);
constexpr double kFooterHeight = 44;
constexpr double kScanPanelHeight = 230;

// The height a screen's view has inside a navigation controller.
double contentHeight() { return ui::Window::kScreenHeight - 64; }

// Besides filling labels, this gives the bin string that indexItems groups by, so sections follow
// the text as it is shown.
std::string text(const json& item, const char* key) {
  const json& v = pk::member(item, key);
  return shownText(v);
}

// Loads the first of `urls` (from `i` on) that the image loader finds into `view`. A view
// given another address meanwhile (a reused cell) is left alone.
void loadFirstFound(std::weak_ptr<ui::ImageView> view, std::vector<std::string> urls, size_t i) {
  // The recursion ends when the view is gone or the addresses run out, so a picture that is
  // nowhere to be found costs one attempt per address.
  auto v = view.lock();
  if (!v || i >= urls.size()) return;
  const std::string url = Util::percentEscaped(urls[i]);
  // The callback holds the view weakly, so a pending download does not keep a discarded cell
  // alive.
  v->setImageWithURL(url, nullptr, [view, urls = std::move(urls), i](std::shared_ptr<ui::Image> image) {
    if (!image) loadFirstFound(view, urls, i + 1);
  });
}

// The front picture of the style and colour from the server's resized style images: the
// first of "<style>_<colour>_front.jpg", "<style>_<colour>.jpg", "<style>_front.jpg" and
// "<style>.jpg" that exists, loaded asynchronously; none leaves the view empty. Characters
// that cannot stand in a file name become "-".
void loadStylePicture(const std::shared_ptr<ui::ImageView>& view, const std::string& style, const std::string& color) {
  auto safe = [](std::string s) {
    for (char& c : s)
      if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '-';
    return s;
  };
  // Style "A/1" with colour "RED" is first tried as "A-1_RED_front.jpg" under resizeImages, then
  // "A-1_RED.jpg", "A-1_front.jpg" and "A-1.jpg".
  const std::string base = Util::getImgUrl() + "/resizeImages/", st = safe(style), co = safe(color);
  // Clears the picture before the load starts; a reused cell would otherwise show the previous
  // item's picture until the new one arrives.
  view->setImage(nullptr);
  loadFirstFound(view, {base + st + "_" + co + "_front.jpg", base + st + "_" + co + ".jpg", base + st + "_front.jpg",
                        base + st + ".jpg"}, 0);
}

}  // namespace

// ----- Cells and the overlay's grid

PickUpTableViewCell::PickUpTableViewCell() : ui::TableViewCell(ui::CellStyle::Default, kReuseIdentifier) {
  setSelectionStyle(ui::SelectionStyle::None);
  // Every text of the row is the server's: a long press reads a cut one whole, a tap chooses the
  // item. Each shrinks to fit its column first.
  auto label = [this](ui::Rect frame, ui::Font font) {
    auto l = ui::makeView<ui::RowTextLabel>(frame);
    l->setFont(font);
    l->setAdjustsFontSizeToFitWidth(true);
    contentView().addSubview(l);
    return l;
  };
  iv_image = ui::makeView<ui::ImageView>(ui::Rect(0, 0, 75, kHeight));
  iv_image->setContentMode(ui::ContentMode::ScaleAspectFit);
  iv_image->setBackgroundColor(ui::Color::white(0.95));
  contentView().addSubview(iv_image);
  // Spans from the picture's right edge at 75 to 320 and is added before the other labels, so it
  // lies beneath them.
  lbl_bg = label({75, 0, 245, 60}, ui::Font::systemFont(12));
  lbl_bin = label({80, 4, 60, 20}, ui::Font::boldSystemFont(15));
  lbl_styleColor = label({142, 4, 140, 22}, ui::Font::boldSystemFont(14));
  lbl_styleColor->setTextAlignment(ui::TextAlignment::Center);
  lbl_pickNOs = label({80, 28, 200, 18}, ui::Font::systemFont(12));
  lbl_pickNOs->setTextColor(ui::Color::darkGray());
  iv_picked = ui::makeView<ui::ImageView>(ui::Rect(288, 4, 26, 26));
  iv_picked->setContentMode(ui::ContentMode::ScaleAspectFit);
  iv_picked->setAccessibilityLabel("Pick state");
  contentView().addSubview(iv_picked);
  grid = SizeQtyColumns::make<ui::RowTextLabel>({0, 0, kStripWidth, 38}, kColumnWidth, false);
  contentView().addSubview(grid.strip);
}

void SizeQtyViewController::loadView() {
  auto v = ui::makeView<ui::View>(ui::Rect(0, 0, kStripWidth, kHeight));
  v->setBackgroundColor(ui::Color::whiteColor());
  grid_ = SizeQtyColumns::make<ui::AnyLengthLabel>({0, 0, kStripWidth, kHeight}, kColumnWidth, true);
  v->addSubview(grid_.strip);
  setView(v);
}

void SizeQtyViewController::viewDidLoad() {
  // The tag encodes the column: column 0 gets 100 and column 3 gets 103, so subtracting 100 gives
  // the column back.
  for (size_t i = 0; i < pk::kSizeColumns; ++i) grid_.scanned[i]->setTag(100 + int(i));
}

// ----- Screen set-up

PickUpViewController::PickUpViewController(std::string nibName)
    : ui::ViewController(std::move(nibName)),
      listContent_(std::make_unique<json>(json::array())),
      selectedItemDic_(std::make_unique<json>(json::object())) {}

// Drops whatever observation is still registered, which covers a controller destroyed without
// viewWillDisappear having run.
PickUpViewController::~PickUpViewController() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void PickUpViewController::loadView() {
  const double height = contentHeight();
  auto root = ui::makeView<ui::View>(ui::Rect(0, 0, ui::Window::kScreenWidth, height));
  root->setBackgroundColor(ui::Color::whiteColor());
  pickTableView_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  // The table stops 44 points short of the bottom, exactly where the footer begins, so the last
  // row is not hidden behind it.
  pickTableView_->setFrame({0, 0, ui::Window::kScreenWidth, height - kFooterHeight});
  pickTableView_->setRowHeight(PickUpTableViewCell::kHeight);
  root->addSubview(pickTableView_);

  auto footer = ui::makeView<ui::View>(ui::Rect(0, height - kFooterHeight, ui::Window::kScreenWidth, kFooterHeight));
  footer->setBackgroundColor(ui::Color::white(0.85));
  lbl_styleQty_ = ui::makeView<ui::Label>(ui::Rect(10, 2, 200, 20));
  lbl_styleQty_->setAccessibilityLabel("Item count");
  lbl_pickQty_ = ui::makeView<ui::Label>(ui::Rect(10, 22, 200, 20));
  lbl_pickQty_->setAccessibilityLabel("Unit count");
  for (auto* l : {lbl_styleQty_.get(), lbl_pickQty_.get()}) l->setFont(ui::Font::boldSystemFont(14));
  btn_save_ = ui::Button::make("Save", ui::Rect(230, 5, 80, 34), ui::ButtonType::System);
  btn_save_->setCornerRadius(5);
  btn_save_->addTarget(this, [this](ui::Control&) { btn_save(); }, ui::TouchUpInside);
  footer->addSubview(lbl_styleQty_);
  footer->addSubview(lbl_pickQty_);
  footer->addSubview(btn_save_);
  root->addSubview(footer);

  // The scan overlay: a dark layer over the whole navigation controller and the panel.
  view_bg_ = ui::makeView<ui::View>(ui::Rect(0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight));
  view_bg_->setBackgroundColor(ui::Color::black().withAlpha(0.5));
  // Neither this panel nor the dark layer is added to the root view. showScanView attaches both to
  // the navigation controller's view and replaces this position with a centred one.
  view_scan_ = ui::makeView<ui::View>(ui::Rect(0, 0, ui::Window::kScreenWidth, kScanPanelHeight));
  view_scan_->setBackgroundColor(ui::Color::whiteColor());
  // The scanned item's style and colour, the server's codes: read whole when cut.
  lbl_scanStyle_ = ui::makeView<ui::AnyLengthLabel>(ui::Rect(10, 10, 150, 26));
  lbl_scanColor_ = ui::makeView<ui::AnyLengthLabel>(ui::Rect(170, 10, 140, 26));
  for (auto* l : {lbl_scanStyle_.get(), lbl_scanColor_.get()}) l->setFont(ui::Font::boldSystemFont(18));
  lbl_scannedData_ = ui::makeView<ui::Label>(ui::Rect(10, 40, 300, 20));
  btn_testScan_ = ui::Button::make("Test Scan", ui::Rect(10, 178, 140, 40), ui::ButtonType::System);
  btn_testScan_->addTarget(this, [this](ui::Control&) { btn_testScan(); }, ui::TouchUpInside);
  btn_scanClose_ = ui::Button::make("Close", ui::Rect(170, 178, 140, 40), ui::ButtonType::System);
  btn_scanClose_->addTarget(this, [this](ui::Control&) { btn_scanClose(); }, ui::TouchUpInside);
  // The element type is spelled out because labels and buttons are different types and must be
  // listed as their common base.
  for (auto& v : std::initializer_list<std::shared_ptr<ui::View>>{lbl_scanStyle_, lbl_scanColor_, lbl_scannedData_,
                                                                  btn_testScan_, btn_scanClose_})
    view_scan_->addSubview(v);
  setView(root);
}

void PickUpViewController::viewDidLoad() {
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  setTitle(ui::localizedString("Pickup"));
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      ui::localizedString("Back"), ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { backFunc(); }));
  checkAllItem_ = ui::BarButtonItem::withTitle(ui::localizedString("Check All"), ui::BarButtonItemStyle::Plain,
                                               [this](ui::BarButtonItem&) { checkAllFunc(); });
  checkAllItem_->setTintColor(ui::Color::green());
  navigationItem().setRightBarButtonItem(checkAllItem_);
  isShowIdx_ = false;
  isCheckedAll_ = false;
  *listContent_ = json::array();
  // Rebuilding from the emptied list empties the index vectors and counts too, so the table finds
  // a consistent, empty state once its data source is set.
  buildIndex();
  *selectedItemDic_ = json::object();
  pickTableView_->setDataSource(self<ui::TableViewDataSource>());
  pickTableView_->setDelegate(self<ui::TableViewDelegate>());
  setSwipeGesture();
  pickTableView_->reloadData();
  updateSaveBtn();
  // Comes last, when the table and index are ready to receive the answer.
  callGetPickupItems();
}

void PickUpViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // Paired with the removal in viewWillDisappear, so scans made while another screen is in front
  // are not handled here.
  foundation::NotificationCenter::defaultCenter().addUniqueObserver(
      this, kChangeBarcode, nullptr, [this](const foundation::Notification& n) { scanedBarcode(n); });
  if (orvoDelegate_) orvoDelegate_->startBarcode();
  if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, ui::Color::blue());
}

void PickUpViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  if (orvoDelegate_) orvoDelegate_->stopBarcode();
  if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, ui::Color::black());
  foundation::NotificationCenter::defaultCenter().removeObserver(this, kChangeBarcode);
}

void PickUpViewController::scanedBarcode(const foundation::Notification& n) {
  callGetQtyByBarcode(foundation::textForKey(n.userInfo, kLastBarcode));  // not an answer: the scan
}

void PickUpViewController::backFunc() {
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

void PickUpViewController::errorResponseData(const ServiceFailure& failure) {
  if (orvoDelegate_) orvoDelegate_->errorResponseData(failure);
}

// ----- Items

struct PickUpViewController::IndexedItems {
  // Everything derived from one list, kept as a value apart from the controller so that it can be
  // built on a background queue and moved in by takeOver. The numbers in the vectors below are
  // positions in this list or in one another.
  json list = json::array();
  // One title per exact spelling of a bin, in order of first appearance; the position is the table
  // section.
  std::vector<std::string> titles;
  // Item positions per bin with case ignored, so "A1" and "a1" share one group.
  std::vector<std::vector<size_t>> groups;
  // Leads from a section to its group. Several sections can lead to the same group.
  std::vector<size_t> sectionGroup;
  // The reverse of sectionGroup: the sections whose titles are spellings of the group's bin.
  std::vector<std::vector<int>> groupSections;
  // Per item, the section of its own bin spelling and its row within the group.
  std::vector<int> itemSection, itemRow;
  Counts counts;
};


void PickUpViewController::callGetPickupItems() {
  ScreenRequest r;
  r.operation = "GetPickupItems";
  r.url = Util::getServerInfo(true);
  r.params = {{"jsonPickNo", jsonPickNOs_}};
  r.reading = AnswerReading::ResultText;
  r.requestMethod = "-[PickUpViewController callGetPickupItems]";
  r.answerMethod = "-[PickUpViewController getPickupItemsResponseData:]";
  sendScreenRequest(
      *this, std::move(r), [this](const RequestAnswer& a) { getPickupItemsResponseData(a); },
      [this](const ServiceFailure& f) { errorResponseData(f); });
}

void PickUpViewController::getPickupItemsResponseData(const RequestAnswer& answer) {
  // Whatever the answer holds, the table never shows items of an earlier list.
  ++answers_;
  *listContent_ = json::array();
  // The index must be rebuilt with the list, since its stored positions would otherwise point past
  // the end of the emptied array.
  buildIndex();
  // The destructor does the refresh, so it happens on each early return below and also when fill
  // throws. For a large answer it shows the empty table until the background work is done.
  struct Reload {
    PickUpViewController* self;
    ~Reload() {
      self->pickTableView_->reloadData();
      self->updateSaveBtn();
    }
  } reload{this};

  if (answer.text && *answer.text == "False") return refusedList("");
  // Takes the text by copy and returns at once; the rows appear later, from the main queue.
  if (answer.text && answer.text->size() >= kOffMainThreadAnswerSize) return fillFromLargeAnswer(*answer.text);
  fill(answer.text);
}

void PickUpViewController::refusedList(const std::string& words) {
  std::weak_ptr<PickUpViewController> w = self<PickUpViewController>();
  // Empty words select the general message. The button's callback holds the controller weakly, so
  // an alert left open does not keep the screen alive, and then leads back to the previous screen.
  AlertClass::AlertView(*this, 0, 1, words.empty() ? "There are some problems. please check it on Orvo." : words, "",
                        [w] {
                          if (auto s = w.lock()) s->backFunc();
                        },
                        nullptr);
}

void PickUpViewController::fill(const std::optional<std::string>& text) {
  auto items = JsonClass::getJSONobj(text);  // throws without a result text
  if (!items) return;                         // not JSON: "JSON Error" has been shown
  // The server's refusal of the whole list is told in its own words; anything else that is
  // no list throws.
  const ListAnswer list = ListAnswer::of(*items, "GetPickupItems");
  if (list.refused()) return refusedList(list.refusalText(""));
  // No reload here: on the direct path the guard in getPickupItemsResponseData does it after this
  // returns.
  takeOver(indexItems(std::move(*items)));
}

void PickUpViewController::fillFromLargeAnswer(std::string text) {
  std::weak_ptr<PickUpViewController> weak = self<PickUpViewController>();
  // Remembers which answer this work belongs to. If the counter was 3 here and a newer answer
  // raises it to 4, the result computed for 3 is dropped on the main queue.
  const uint64_t answer = answers_;
  foundation::BackgroundQueue::post([weak, answer, text = std::move(text)]() mutable {
    std::shared_ptr<IndexedItems> indexed;
    if (auto items = JsonClass::readJSON(text); items && items->is_array())
      indexed = std::make_shared<IndexedItems>(indexItems(std::move(*items)));
    // The text travels back along with the index because the failure path parses it again. It may
    // be moved only here, after readJSON has read it.
    foundation::MainQueue::post([weak, answer, indexed, text = std::move(text)]() mutable {
      auto self = weak.lock();
      if (!self || self->answers_ != answer) return;
      if (!indexed) {
        // Not JSON, or not a list: the same alerts as for a small answer.
        try {
          self->fill(std::optional<std::string>(std::move(text)));
        } catch (const std::exception& e) {
          // getPickupItemsResponseData has already returned by now, so an exception from fill is
          // turned into an alert here.
          AlertClass::exceptionAlert(self, "-[PickUpViewController getPickupItemsResponseData:]", e);
        }
        return;
      }
      self->takeOver(std::move(*indexed));
      // The guard's reload ran earlier with an empty list, so the table and the button need a
      // second refresh.
      self->pickTableView_->reloadData();
      self->updateSaveBtn();
    });
  });
}

// ----- Table

PickUpViewController::IndexedItems PickUpViewController::indexItems(json items) {
  IndexedItems out;
  auto& list = out.list.get_ref<json::array_t&>();
  if (items.is_array()) {
    list.reserve(items.size());
    // Entries that are not objects are dropped, so positions refer to this filtered list and can
    // differ from those in the server's array. Input that is no array gives an empty result.
    for (auto& item : items)
      if (item.is_object()) list.push_back(std::move(item));
  }
  out.itemSection.assign(list.size(), -1);
  out.itemRow.assign(list.size(), -1);
  // Bins are compared without regard to case as `pick::sameBin` does: case folded.
  auto folded = [](const std::string& s) { return foundation::caseFolded(s); };
  std::unordered_map<std::string, int> sectionOfBin;
  std::unordered_map<std::string, size_t> groupOfBin;
  sectionOfBin.reserve(list.size());
  groupOfBin.reserve(list.size());
  // Bins "A1", "a1", "B2", "A1" give the titles A1, a1, B2 and the groups {0, 1, 3} and {2}.
  // sectionGroup becomes {0, 0, 1}, itemSection {0, 1, 2, 0} and itemRow {0, 1, 0, 2}. Sections 0
  // and 1 therefore both show the same three items.
  for (size_t i = 0; i < list.size(); ++i) {
    std::string bin = text(list[i], pk::kBin);
    auto [group, newGroup] = groupOfBin.try_emplace(folded(bin), out.groups.size());
    if (newGroup) {
      out.groups.emplace_back();
      out.groupSections.emplace_back();
    }
    // The bin is copied in as the key here, which is why it can be moved into the titles
    // afterwards.
    auto [section, newSection] = sectionOfBin.try_emplace(bin, int(out.titles.size()));
    if (newSection) {
      out.titles.push_back(std::move(bin));
      out.sectionGroup.push_back(group->second);
      out.groupSections[group->second].push_back(section->second);
    }
    out.itemSection[i] = section->second;
    // The group's size before the append is the item's row, so this must stay ahead of the
    // push_back.
    out.itemRow[i] = int(out.groups[group->second].size());
    out.groups[group->second].push_back(i);
  }
  out.counts = countsOf(out.list);
  return out;
}

// The list, index and counts are replaced together because the index holds positions in the list;
// changing one alone would make rows show the wrong items.
void PickUpViewController::takeOver(IndexedItems indexed) {
  *listContent_ = std::move(indexed.list);
  indexTitle_ = std::move(indexed.titles);
  binGroups_ = std::move(indexed.groups);
  sectionGroup_ = std::move(indexed.sectionGroup);
  groupSections_ = std::move(indexed.groupSections);
  itemSection_ = std::move(indexed.itemSection);
  itemRow_ = std::move(indexed.itemRow);
  checkedItems_ = indexed.counts.checkedItems;
  totalUnits_ = indexed.counts.totalUnits;
  checkedUnits_ = indexed.counts.checkedUnits;
}

// The items are moved out, filtered and moved back, so a reference into the list taken before this
// call must not be used after it.
void PickUpViewController::buildIndex() { takeOver(indexItems(std::move(*listContent_))); }

// Returns the whole group, including items whose bin is spelled with other case than the section's
// title. The static empty vector gives an out-of-range section something valid to refer to.
const std::vector<size_t>& PickUpViewController::itemsInSection(int section) const {
  static const std::vector<size_t> kNone;
  if (section < 0 || section >= int(sectionGroup_.size())) return kNone;
  return binGroups_[sectionGroup_[size_t(section)]];
}

std::optional<size_t> PickUpViewController::itemAt(ui::IndexPath ip) const {
  const auto& items = itemsInSection(ip.section);
  if (ip.row < 0 || ip.row >= int(items.size())) return std::nullopt;
  return items[size_t(ip.row)];
}

// Not a strict inverse of itemAt when a bin has several spellings. With bins "A1", "a1", "B2",
// "A1", row 2 of section 1 is item 3, yet item 3 maps back to section 0, row 2.
std::optional<ui::IndexPath> PickUpViewController::indexPathOfItem(size_t index) const {
  if (index >= itemSection_.size()) return std::nullopt;
  return ui::IndexPath{itemSection_[index], itemRow_[index]};
}

int PickUpViewController::numberOfSectionsInTableView(ui::TableView&) {
  // The table asks for its sections on a reload, so the footer's quantities are refreshed along
  // with the rows.
  updatePickQty();
  return int(indexTitle_.size());
}

int PickUpViewController::numberOfRowsInSection(ui::TableView&, int section) {
  return int(itemsInSection(section).size());
}

std::optional<std::string> PickUpViewController::titleForHeaderInSection(ui::TableView&, int section) {
  if (section < 0 || section >= int(indexTitle_.size())) return std::nullopt;
  return indexTitle_[size_t(section)];
}

std::vector<std::string> PickUpViewController::sectionIndexTitlesForTableView(ui::TableView&) {
  return isShowIdx_ ? indexTitle_ : std::vector<std::string>{};
}

void PickUpViewController::layoutCellStrip(PickUpTableViewCell& cell) {
  ui::ScrollView& strip = cell.scview_qtyRow1();
  // Read before the frame is narrowed below, because the original width becomes the scrollable
  // content width.
  const double designedWidth = strip.frame().size.width;
  const double height = strip.frame().size.height;
  const double imageWidth = cell.iv_image->frame().size.width;
  const double cellWidth = pickTableView_->frame().size.width;
  // Places the strip at the bottom of the row, right of the picture: with a 75 wide picture and a
  // 320 wide table it starts at 75 and is 245 wide.
  strip.setFrame({imageWidth, PickUpTableViewCell::kHeight - height, cellWidth - imageWidth, height});
  strip.setContentSize({designedWidth, height});
  // Again as a direct subview of the cell, above its content.
  strip.removeFromSuperview();
  cell.addSubview(cell.grid.strip);
}

std::shared_ptr<ui::TableViewCell> PickUpViewController::cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<PickUpTableViewCell>(
      table.dequeueReusableCellWithIdentifier(PickUpTableViewCell::kReuseIdentifier));
  // The layout is done once per new cell; a reused cell keeps its strip where it was put.
  if (!cell) {
    cell = std::make_shared<PickUpTableViewCell>();
    layoutCellStrip(*cell);
  }
  auto index = itemAt(ip);
  if (!index) return cell;
  const json& item = (*listContent_)[*index];
  cell->lbl_bin->setText(text(item, pk::kBin));
  cell->lbl_styleColor->setText(text(item, pk::kStyle) + " / " + text(item, pk::kColor));
  cell->lbl_pickNOs->setText(text(item, pk::kPickNOs));
  loadStylePicture(cell->iv_image, text(item, pk::kStyle), text(item, pk::kColor));
  updateQtyView(*cell, pk::member(item, pk::kSizeArray), pk::member(item, pk::kUnitArray),
                foundation::longLongValue(pk::member(item, pk::kSizeCount)));
  const std::string state = pk::checkedState(item);
  // Each of the three branches sets the icon's visibility and both label colours, since a reused
  // cell still carries the look of its previous item.
  if (state == pk::kTrue) {
    cell->iv_picked->setHidden(false);
    cell->iv_picked->setImage(ui::Image::named("Checkmark-96.png"));
    cell->lbl_styleColor->setBackgroundColor(kCheckedStyle);
    cell->lbl_styleColor->setTextColor(ui::Color::whiteColor());
  } else if (state == pk::kPartial) {
    cell->iv_picked->setHidden(false);
    cell->iv_picked->setImage(ui::Image::named("Error-96.png"));
    cell->lbl_styleColor->setBackgroundColor(kBrown);
    cell->lbl_styleColor->setTextColor(ui::Color::whiteColor());
  } else {
    cell->iv_picked->setHidden(true);
    cell->lbl_styleColor->setBackgroundColor(ui::Color::clear());
    cell->lbl_styleColor->setTextColor(ui::Color::gray());
  }
  updateSaveBtn();
  return cell;
}

// The selection is a copy, so changing it leaves the list untouched; the stored index leads back
// to the original entry. The index must be valid, as it is not checked here.
void PickUpViewController::selectItem(size_t index) {
  *selectedItemDic_ = (*listContent_)[index];
  selectedItemIndex_ = index;
  selectedIndexPath_ = indexPathOfItem(index);
}

void PickUpViewController::didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  isShowIdx_ = false;
  table.reloadSectionIndexTitles();
  auto index = itemAt(ip);
  if (!index) return;
  selectItem(*index);
  // Overrides the path set by selectItem, which names the section of the item's own bin spelling.
  // The tapped row may lie in another section showing the same group.
  selectedIndexPath_ = ip;
  // A fully checked item is unchecked after confirmation; a partial or unchecked one goes to the
  // scan overlay when verification is on, and is otherwise checked at once.
  if (pk::checkedState(*selectedItemDic_) == pk::kTrue) {
    std::weak_ptr<PickUpViewController> w = self<PickUpViewController>();
    AlertClass::AlertView(*this, 0, 2, "Are you sure want to uncheck this item?", "", [w] {
      if (auto s = w.lock()) s->uncheckAndClearScannedQty();
    }, Answer::changesNothing());
  } else if (orvoDelegate_ && orvoDelegate_->settings().isPickScanVerification) {
    showScanView();
  } else {
    setCheck(*selectedItemDic_);
  }
}

void PickUpViewController::uncheckAndClearScannedQty() { setUnCheck(*selectedItemDic_, true); }

// ----- Scan overlay

bool PickUpViewController::isScanViewOpen() const {
  auto* nav = navigationController();
  // The open state is read from the view hierarchy, not from a flag, so it cannot drift from what
  // is attached. Without a navigation controller the answer is false.
  return nav && view_bg_->superview() == &nav->view();
}

void PickUpViewController::showScanView() {
  const json& item = *selectedItemDic_;
  lbl_scanStyle_->setText(text(item, pk::kStyle));
  lbl_scanColor_->setText(text(item, pk::kColor));
  lbl_scannedData_->setText("");
  const long long n = foundation::longLongValue(pk::member(item, pk::kSizeCount));

  // The grid's controller is created on first use and kept for later items, so the sizing and
  // initTextQtyDoneBtn below run once.
  if (!view_scanSizeQty_) {
    view_scanSizeQty_ = ui::viewControllerFromInterface<SizeQtyViewController>("SizeQtyViewController");
    if (!view_scanSizeQty_) view_scanSizeQty_ = std::make_shared<SizeQtyViewController>();
    ui::View& gridView = view_scanSizeQty_->view();
    const double h = gridView.frame().size.height;
    gridView.setFrame({0, h + 17, view_scan_->frame().size.width, h});
    ui::ScrollView& strip = view_scanSizeQty_->scview_qtyRow();
    // Takes the strip's original width as content width, so it must precede the next line, which
    // cuts the frame to the panel's width.
    strip.setContentSize({strip.frame().size.width, h});
    strip.setFrame({0, 0, gridView.frame().size.width, h});
    initTextQtyDoneBtn();
  }
  SizeQtyColumns& grid = view_scanSizeQty_->grid();
  // The grid is shared between items, so scrolling left over from the previous one is undone and
  // the content width is set for this item's number of sizes.
  grid.strip->setContentOffset({0, 0});
  grid.strip->setContentSize({contentWidth(grid, n), grid.sizes[0]->frame().size.height});

  setQtyViewHide(n, nullptr);
  setQtyViewSize(pk::member(item, pk::kSizeArray), nullptr);
  setQtyViewUnit(pk::member(item, pk::kUnitArray), nullptr);
  setQtyViewScannedUnitTxt(pk::member(item, pk::kScannedUnitArray));
  setQtyViewScannedQtyColor(pk::member(item, pk::kUnitArray), pk::member(item, pk::kScannedUnitArray));

  auto* nav = navigationController();
  // When the overlay is already open, its contents have been refreshed above and the views are not
  // attached or positioned again.
  if (!nav || isScanViewOpen()) return;
  ui::View& host = nav->view();
  const ui::Size panel = view_scan_->frame().size;
  // Centres the panel vertically: in a host 568 high, the 230 high panel starts at 284 - 115 =
  // 169.
  view_scan_->setFrame({0, host.frame().size.height / 2 - panel.height / 2, panel.width, panel.height});
  // The dark layer goes in first so that the panel lies above it.
  host.addSubview(view_bg_);
  host.addSubview(view_scan_);
  view_scan_->addSubview(view_scanSizeQty_->viewPtr());
}

// Detaches the views but keeps the objects, so the next showScanView can attach them again. The
// grid is checked for null because it does not exist until the overlay has been shown once.
void PickUpViewController::hideScanView() {
  updatePickQty();
  view_bg_->removeFromSuperview();
  view_scan_->removeFromSuperview();
  if (view_scanSizeQty_) view_scanSizeQty_->view().removeFromSuperview();
}

}  // namespace orvo
