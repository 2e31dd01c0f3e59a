/*
 * Builds the picker's screen from one process-wide image source and turns the user's answer into a
 * single delegate call. Loading the view fills the offer first, then lays out either a shutter
 * button or a grid of thumbnails whose buttons carry indexes into that offer. A photo taken
 * becomes the sole offer and goes through the same picking path as a thumbnail. Picking and
 * cancelling share one finished flag, so the first answer shuts out later ones.
 */
#include "platform/ui/ImagePickerController.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {

std::shared_ptr<ImagePickerSource>& imageSource() {
  static std::shared_ptr<ImagePickerSource> s;
  return s;
}

constexpr double kThumb = 75, kGap = 4;

}  // namespace

ImagePickerController::ImagePickerController() : ViewController("ImagePickerController") {
  setModalPresentationStyle(ModalPresentationStyle::FullScreen);
}

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType type) {
  return imageSource() && imageSource()->isAvailable(type);
}

void ImagePickerController::setImageSource(std::shared_ptr<ImagePickerSource> s) { imageSource() = std::move(s); }

// Starts from an empty list, so loading again replaces the offer. The camera gets none here, since
// its photo exists only after the shutter is pressed.
void ImagePickerController::offer() {
  offered_.clear();
  auto s = imageSource();
  const bool images = std::find(mediaTypes_.begin(), mediaTypes_.end(), kMediaTypeImage) != mediaTypes_.end();
  if (!s || !images || source_ == ImagePickerSourceType::Camera || !s->isAvailable(source_)) return;
  for (auto& img : s->images(source_))
    if (img) offered_.push_back(img);
}

void ImagePickerController::loadView() {
  offer();
  auto v = std::make_shared<View>(Rect{0, 0, Window::kScreenWidth, Window::kScreenHeight});
  v->setBackgroundColor(Color::whiteColor());
  // The handlers below hold the picker weakly: it holds the view, which holds the buttons, so a
  // strong reference would close a cycle and keep them all alive.
  std::weak_ptr<ImagePickerController> weak = self<ImagePickerController>();
  auto bar = makeView<Toolbar>(Rect{0, Window::kStatusBarHeight, Window::kScreenWidth, Toolbar::kHeight});
  bar->setItems({BarButtonItem::withSystemItem(BarButtonSystemItem::FlexibleSpace),
                 BarButtonItem::withSystemItem(BarButtonSystemItem::Cancel, [weak](BarButtonItem&) {
                   if (auto me = weak.lock()) me->userCancel();
                 })});
  v->addSubview(bar);
  const double top = Window::kStatusBarHeight + Toolbar::kHeight;
  if (source_ == ImagePickerSourceType::Camera) {
    v->setBackgroundColor(Color::black());
    auto shutter = Button::make("Take Photo", {60, Window::kScreenHeight - 90, 200, 50});
    shutter->setTitleColor(Color::whiteColor());
    shutter->addTarget(this, [weak](Control&) {
      if (auto me = weak.lock()) me->userTakePhoto();
    }, TouchUpInside);
    shutter->setEnabled(isSourceTypeAvailable(ImagePickerSourceType::Camera));
    v->addSubview(shutter);
    if (!shutter->isEnabled()) {
      // No black screen without a word: the user learns why no photo can be taken.
      auto none = makeView<Label>(Rect{20, top + 120, Window::kScreenWidth - 40, 60});
      none->setText(localizedString("No camera is available."));
      none->setTextColor(Color::whiteColor());
      none->setTextAlignment(TextAlignment::Center);
      none->setNumberOfLines(2);
      v->addSubview(none);
    }
  } else {
    auto grid = makeView<ScrollView>(Rect{0, top, Window::kScreenWidth, Window::kScreenHeight - top});
    // One gap comes off first, as n thumbnails need n + 1 gaps: a width of 320 gives (320 - 4) /
    // 79 = 4 a row.
    const int perRow = static_cast<int>((Window::kScreenWidth - kGap) / (kThumb + kGap));
    for (size_t i = 0; i < offered_.size(); ++i) {
      const double x = kGap + static_cast<double>(static_cast<int>(i) % perRow) * (kThumb + kGap);
      const double y = kGap + static_cast<double>(static_cast<int>(i) / perRow) * (kThumb + kGap);
      auto b = std::make_shared<Button>(ButtonType::Custom);
      b->setFrame({x, y, kThumb, kThumb});
      b->setImage(offered_[i]);
      b->setAccessibilityLabel("Photo " + std::to_string(i + 1));
      b->addTarget(this, [weak, i](Control&) {
        if (auto me = weak.lock()) me->userPickImage(i);
      }, TouchUpInside);
      grid->addSubview(b);
    }
    // A part-filled row counts whole: 5 images at 4 a row make 2 rows and a height of 4 + 2 * 79 =
    // 162.
    const double rows = std::ceil(static_cast<double>(offered_.size()) / perRow);
    grid->setContentSize({Window::kScreenWidth, kGap + rows * (kThumb + kGap)});
    v->addSubview(grid);
  }
  setView(v);
}

bool ImagePickerController::userPickImage(size_t index) {
  if (finished_ || index >= offered_.size()) return false;
  // Set before the delegate is told, so that a second answer made from inside its call is refused.
  finished_ = true;
  // The delegate may dismiss the picker and drop its last other owner; this reference keeps the
  // object alive until the call returns.
  auto keep = self<ImagePickerController>();
  if (auto d = delegate_.lock()) d->didFinishPickingMediaWithInfo(*this, {kMediaTypeImage, offered_[index]});
  return true;
}

bool ImagePickerController::userTakePhoto() {
  if (finished_ || source_ != ImagePickerSourceType::Camera || !isSourceTypeAvailable(source_)) return false;
  auto photo = imageSource()->takePhoto();
  // A failed photo returns with the finished flag still false, so the user can press the shutter
  // again or cancel.
  if (!photo) return false;
  offered_ = {photo};
  return userPickImage(0);
}

void ImagePickerController::userCancel() {
  if (finished_) return;
  finished_ = true;
  auto keep = self<ImagePickerController>();
  if (auto d = delegate_.lock()) d->imagePickerControllerDidCancel(*this);
}

}  // namespace ui
