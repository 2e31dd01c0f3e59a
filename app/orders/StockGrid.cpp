/*
 * Lays out a stock table inside a parent view: fixed captions on the left, one text row per
 * caption in a shared scroll view, and totals on the right. Sizing the table from a size list sets
 * how far the rows scroll and whether the arrow shows; the end of a scroll then turns the arrow.
 * The arrow drawings are looked up by name, so they are registered before a grid asks for one.
 */
#include "app/orders/StockGrid.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Image.h"
#include "platform/ui/Text.h"

namespace orvo {

namespace {
constexpr const char* kCaptions[StockGrid::kRows] = {"Size", "OH", "Order", "PO", "ATS", "OTS", "ATA"};
constexpr double kCaptionWidth = 36;
}  // namespace

// Each size takes a fixed number of characters, so the length gives the count; an incomplete last
// column is dropped and an empty list gives 0.
int stockSizeCount(const std::string& sizeList) { return int(sizeList.size() / kStockColumnChars); }

StockGrid::StockGrid(ui::View& parent, ui::Point origin) {
  const double left = origin.x + kCaptionWidth;
  scrollView_ = ui::makeView<ui::ScrollView>({left, origin.y, kVisibleWidth, kRowHeight * kRows});
  scrollView_->setShowsVerticalScrollIndicator(false);
  scrollView_->setBounces(false);
  parent.addSubview(scrollView_);
  // The captions in one size: the largest up to 11 points at which the widest ("Order" in a
  // wide font) fits.
  double captionSize = 11;
  for (const char* c : kCaptions)
    if (const double w = ui::measureText(c, ui::Font::boldSystemFont(11)).width; w > kCaptionWidth)
      captionSize = std::min(captionSize, std::floor(11 * (kCaptionWidth - 1) / w * 4) / 4);
  // Captions and totals are placed from `origin` in the parent, rows from 0 in the scroll view, so
  // only the rows move sideways.
  for (int i = 0; i < kRows; ++i) {
    const double y = origin.y + kRowHeight * i;
    auto caption = ui::makeView<ui::Label>(ui::Rect{origin.x, y, kCaptionWidth, kRowHeight}, kCaptions[i]);
    caption->setFont(ui::Font::boldSystemFont(captionSize));
    parent.addSubview(caption);
    rows_[size_t(i)] = ui::makeView<ui::AnyLengthLabel>(ui::Rect{0, kRowHeight * i, kVisibleWidth, kRowHeight});
    rows_[size_t(i)]->setFont(ui::Font::named("Courier", 16));
    rows_[size_t(i)]->setAdjustsFontSizeToFitWidth(true);
    scrollView_->addSubview(rows_[size_t(i)]);
    // The size row has no total, so totals sit one index below their row ("OH", row 1, is
    // `totals_[0]`) and the arrow takes the free place.
    if (i == 0) continue;
    auto t = ui::makeView<ui::AnyLengthLabel>(ui::Rect{left + kVisibleWidth + 2, y, 26, kRowHeight - 1});
    t->setFont(ui::Font::boldSystemFont(11));
    t->setTextAlignment(ui::TextAlignment::Center);
    t->setAdjustsFontSizeToFitWidth(true);
    parent.addSubview(t);
    totals_[size_t(i - 1)] = t;
  }
  arrow_ = ui::makeView<ui::ImageView>({left + kVisibleWidth + 4, origin.y, 22, kRowHeight});
  arrow_->setContentMode(ui::ContentMode::ScaleAspectFit);
  arrow_->setHidden(true);
  parent.addSubview(arrow_);
}

void StockGrid::setStockScrollViewSize(const std::string& sizeList) {
  const int n = stockSizeCount(sizeList);
  const double width = n * kStockColumnWidth;
  scrollView_->setContentSize({width, scrollView_->frame().height()});
  // Never narrower than the visible part, even with few sizes or none.
  for (auto& l : rows_) l->setFrame({0, l->frame().y(), std::max(width, kVisibleWidth), kRowHeight});
  if (n > kStockVisibleSizes) {
    arrow_->setHidden(false);
    arrow_->setImage(ui::Image::named(kStockForwardArrow));
  } else {
    arrow_->setHidden(true);
  }
  // Back to the first size, which the forward arrow set above relies on.
  scrollView_->setContentOffset({0, 0}, true);
}

void StockGrid::scrollViewDidEndDecelerating() {
  const ui::ScrollView& s = *scrollView_;
  // Rounded to float, a sum such as 599.9999999 becomes 600 and still counts as the end.
  const bool atEnd = float(s.contentOffset().x + s.frame().width()) >= s.contentSize().width;
  arrow_->setImage(ui::Image::named(atEnd ? kStockBackArrow : kStockForwardArrow));
}

void registerStockGridImages() {
  // Drawn the first time a grid asks for one, when no resource folder provides it.
  auto draw = [](const char* name, bool forward) {
    // `forward` is captured by value because the drawing runs after this function has returned.
    ui::Image::registerNamedDrawing(name, [forward] {
      const double w = 44, h = 36;
      ui::ImageContext c({w, h}, false, 2);
      const double tip = forward ? w * 0.85 : w * 0.15, tail = forward ? w * 0.15 : w * 0.85;
      c.strokeLine({tail, h / 2}, {tip, h / 2}, 4, ui::Color::gray());
      c.strokePath({{(tip + tail) / 2, h * 0.2}, {tip, h / 2}, {(tip + tail) / 2, h * 0.8}}, 4, ui::Color::gray());
      return c.image();
    });
  };
  draw(kStockForwardArrow, true);
  draw(kStockBackArrow, false);
}

}  // namespace orvo
