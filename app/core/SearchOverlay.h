#pragma once
// The table of the customer and style information screens, and the overlay they lay over it
// while their search bar is being edited: a touch on it ends the search (the screen's
// `delOv`). Each screen holds its overlay; these functions are what the screens do with it.
// Main thread.

#include <memory>

#include "app/core/OverlayViewController.h"
#include "platform/ui/TableView.h"

namespace ui {
class SearchBar;
}  // namespace ui

namespace orvo {

// The table of these screens, their search bar (with its scope bar) as its header: the
// section index keeps below what shows of the bar, however the rows were scrolled or
// reloaded, so the index and the scope bar never lie over one another.
class SearchTableView : public ui::TableView {
 public:
  using ui::TableView::TableView;
  // The index insets the header calls for at the table's offset now.
  ui::EdgeInsets sectionIndexInsetsBelowHeader() const;
  bool layoutIsStale() const override { return sectionIndexInsets() != sectionIndexInsetsBelowHeader(); }
  void layoutSubviews() override;

 protected:
  void offsetChanged() override;
};

// Makes the overlay once (nothing when `overlay` holds one): below `bar`, as large as
// `owner`'s view, black at 0.7, ending `owner`'s search when touched.
void makeSearchOverlay(std::shared_ptr<OverlayViewController>& overlay, ui::ViewController& owner,
                       const ui::SearchBar& bar);
// The search began: lays the overlay (made if need be) over `table` and stops its scrolling.
void showSearchOverlay(std::shared_ptr<OverlayViewController>& overlay, ui::ViewController& owner,
                       ui::TableView& table, const ui::SearchBar& bar);
// The search ended: takes the overlay off, lets `table` scroll and takes the keyboard from `bar`.
void hideSearchOverlay(const std::shared_ptr<OverlayViewController>& overlay, ui::TableView& table,
                       ui::SearchBar& bar);
// The screen went: takes the overlay's view off (when it was loaded) and drops the overlay.
void dropSearchOverlay(std::shared_ptr<OverlayViewController>& overlay);
// Scrolls `table` to the top, clears its selection and gives `bar` the keyboard.
void focusSearch(ui::TableView& table, ui::SearchBar& bar);

}  // namespace orvo
