/*
 * Keeps a table's section index clear of its header and manages the dark overlay shown during a
 * search. The screen owns the overlay pointer: showing makes the overlay if the pointer is empty,
 * hiding leaves it for the next search, and dropping empties the pointer. Showing stops the
 * table's scrolling, and hiding is what turns it on again.
 */
#include "app/core/SearchOverlay.h"

#include <algorithm>

#include "platform/ui/SearchBar.h"
#include "platform/ui/TableView.h"

namespace orvo {

// The top inset is the part of the header still in view. With a header ending at 88, an offset of
// 30 gives 58 and an offset of 100 gives 0; the table's height is the upper limit.
ui::EdgeInsets SearchTableView::sectionIndexInsetsBelowHeader() const {
  ui::EdgeInsets insets;
  const auto header = tableHeaderView();
  if (!header || header->isHidden()) return insets;
  const double shown = header->frame().maxY() - contentOffset().y;
  insets.top = std::clamp(shown, 0.0, frame().height());
  return insets;
}

void SearchTableView::layoutSubviews() {
  // Set before the base class lays out, so that this pass already uses the new insets.
  setSectionIndexInsets(sectionIndexInsetsBelowHeader());
  ui::TableView::layoutSubviews();
}

void SearchTableView::offsetChanged() {
  setSectionIndexInsets(sectionIndexInsetsBelowHeader());
  ui::TableView::offsetChanged();
}

void makeSearchOverlay(std::shared_ptr<OverlayViewController>& overlay, ui::ViewController& owner,
                       const ui::SearchBar& bar) {
  if (overlay) return;
  overlay = std::make_shared<OverlayViewController>();
  ui::View& v = overlay->view();
  v.setFrame({0, bar.frame().size.height, owner.view().frame().size.width, owner.view().frame().size.height});
  v.setBackgroundColor(ui::Color::black());
  v.setAlpha(0.7);
  overlay->setViewController(owner.self<ui::ViewController>());
}

void showSearchOverlay(std::shared_ptr<OverlayViewController>& overlay, ui::ViewController& owner,
                       ui::TableView& table, const ui::SearchBar& bar) {
  makeSearchOverlay(overlay, owner, bar);
  table.addSubview(overlay->viewPtr());
  table.setScrollEnabled(false);
}

void hideSearchOverlay(const std::shared_ptr<OverlayViewController>& overlay, ui::TableView& table,
                       ui::SearchBar& bar) {
  if (overlay && overlay->isViewLoaded()) overlay->view().removeFromSuperview();
  table.setScrollEnabled(true);
  if (bar.searchField().isFirstResponder()) bar.resignFirstResponder();
}

// Scrolling is left as it is; a later show makes a new overlay.
void dropSearchOverlay(std::shared_ptr<OverlayViewController>& overlay) {
  if (overlay && overlay->isViewLoaded()) overlay->view().removeFromSuperview();
  overlay.reset();
}

void focusSearch(ui::TableView& table, ui::SearchBar& bar) {
  // Scrolling comes first, so the bar in the header is in view before it takes the keyboard.
  table.scrollRectToVisible({0, 0, 1, 1}, false);
  if (auto selected = table.indexPathForSelectedRow()) table.deselectRowAtIndexPath(*selected, false);
  bar.becomeFirstResponder();
}

}  // namespace orvo
