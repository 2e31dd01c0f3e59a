#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/AlertPanel.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

// The keys of a desktop keyboard and the mouse wheel: Return, Escape, Tab, the wheels of
// choices and dates, and the keys that scroll.

namespace ui {

namespace {

// The text view `v` is, or lies in; nullptr for none.
TextView* enclosingTextView(View* v) {
  for (; v; v = v->superview())
    if (auto* tv = dynamic_cast<TextView*>(v)) return tv;
  return nullptr;
}

bool textDoesNotFit(const TextView& tv) { return tv.maximumOffset().y > tv.minimumOffset().y; }

// The text views under `root` whose text does not fit, visible now.
std::vector<TextView*> scrollingTextViewsIn(View& root) {
  std::vector<TextView*> found;
  std::vector<View*> pending{&root};
  while (!pending.empty()) {
    View* v = pending.back();
    pending.pop_back();
    if (v->isHidden() || v->alpha() <= 0.01) continue;
    if (auto* tv = dynamic_cast<TextView*>(v); tv && tv->isScrollEnabled() && textDoesNotFit(*tv) && tv->isVisibleOnScreen())
      found.push_back(tv);
    for (auto& sub : v->subviews()) pending.push_back(sub.get());
  }
  return found;
}

}  // namespace

TextView* Window::keyScrolledTextView() {
  if (dynamic_cast<TextInput*>(frontResponder())) {
    // The view being edited takes the keys: a text view scrolls, any other input keeps them.
    auto* editing = dynamic_cast<TextView*>(keyInput());
    return editing && editing->isScrollEnabled() ? editing : nullptr;
  }
  View* scope = tabScope();
  if (!scope) return nullptr;
  const std::vector<TextView*> candidates = scrollingTextViewsIn(*scope);
  auto* pointed = dynamic_cast<TextView*>(pointedTextView_.lock().get());
  if (pointed && std::find(candidates.begin(), candidates.end(), pointed) != candidates.end()) return pointed;
  return candidates.size() == 1 ? candidates.front() : nullptr;
}

bool Window::pressScrollKey(ScrollKey key) {
  layoutIfNeeded();
  using How = ScrollView::KeyScroll;
  if (AlertPanel* alert = frontAlert()) {
    // Nothing behind an alert moves.
    if (!alert->messageScrolls()) return false;
    auto* focused = dynamic_cast<View*>(Responder::firstResponder());
    const bool editing = focused && focused->isDescendantOf(alert);
    switch (key) {
      case ScrollKey::Up: return !editing && alert->scrollMessage(How::Lines, -1);
      case ScrollKey::Down: return !editing && alert->scrollMessage(How::Lines, 1);
      case ScrollKey::PageUp: return alert->scrollMessage(How::Pages, -1);
      case ScrollKey::PageDown: return alert->scrollMessage(How::Pages, 1);
      case ScrollKey::Home:
      case ScrollKey::Top: return !editing && alert->scrollMessage(How::Edge, -1);
      case ScrollKey::End:
      case ScrollKey::Bottom: return !editing && alert->scrollMessage(How::Edge, 1);
    }
    return false;
  }
  TextView* text = keyScrolledTextView();
  if (!text) return false;
  const bool editing = text->isFirstResponder();
  switch (key) {
    case ScrollKey::Up: return text->scrollText(How::Lines, -1);
    case ScrollKey::Down: return text->scrollText(How::Lines, 1);
    case ScrollKey::PageUp: return text->scrollText(How::Pages, -1);
    case ScrollKey::PageDown: return text->scrollText(How::Pages, 1);
    case ScrollKey::Home: return !editing && text->scrollText(How::Edge, -1);
    case ScrollKey::End: return !editing && text->scrollText(How::Edge, 1);
    case ScrollKey::Top: return text->scrollText(How::Edge, -1);
    case ScrollKey::Bottom: return text->scrollText(How::Edge, 1);
  }
  return false;
}

bool Window::scrollWheelAt(Point at, double dx, double dy) {
  layoutIfNeeded();
  View* hit = hitTest(at);
  pointedTextView_.reset();
  if (TextView* tv = enclosingTextView(hit)) pointedTextView_ = tv->sharedView();
  for (View* v = hit; v && v != this; v = v->superview()) {
    auto* sc = dynamic_cast<ScrollView*>(v);
    if (!sc || !sc->isScrollEnabled()) continue;
    const Point o = sc->contentOffset(), lo = sc->minimumOffset(), hi = sc->maximumOffset();
    // A table with a refresh control can be pulled down at its top, as by a finger.
    auto* table = dynamic_cast<TableView*>(sc);
    const bool pullable = table && table->refreshControl() && sc->bounces();
    const bool moves = (dy > 0 && (o.y > lo.y || pullable)) || (dy < 0 && o.y < hi.y) || (dx > 0 && o.x > lo.x) ||
                       (dx < 0 && o.x < hi.x);
    if (!moves) continue;
    sc->beginDrag();
    sc->dragBy(dx, dy);
    sc->endDrag();
    return true;
  }
  return false;
}

bool Window::pressReturnKey() {
  if (AlertPanel* alert = frontAlert()) {
    if (alert->pressDefaultButton()) return true;
    // Without a default button, Return still ends the alert's own field.
    auto* focused = dynamic_cast<View*>(Responder::firstResponder());
    if (!focused || !focused->isDescendantOf(alert)) return false;
  }
  TextInput* in = keyInput();
  if (!in) return false;
  in->pressReturn();
  return true;
}

bool Window::pressEscapeKey() {
  AlertPanel* alert = frontAlert();
  return alert && alert->pressCancelButton();
}

View* Window::tabScope() {
  if (View* alert = frontAlert()) return alert;
  auto screens = screenViews();
  return screens.empty() || heldByOverlay(screens.back()) ? nullptr : screens.back();
}

namespace {

// The text fields and text views under `root` that can be edited, in screen order (top to
// bottom, left to right). Hidden, transparent or untouchable branches hold none.
std::vector<View*> editableFieldsIn(View& root) {
  struct Entry {
    View* view;
    Rect frame;
  };
  std::vector<Entry> found;
  std::vector<View*> pending{&root};
  while (!pending.empty()) {
    View* v = pending.back();
    pending.pop_back();
    if (v->isHidden() || v->alpha() <= 0.01 || !v->isUserInteractionEnabled()) continue;
    if (dynamic_cast<TextInput*>(v) && v->canBecomeFirstResponder() && v->isVisibleOnScreen())
      found.push_back({v, v->convertRectToWindow(v->bounds())});
    for (auto& sub : v->subviews()) pending.push_back(sub.get());
  }
  std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    const double ay = std::round(a.frame.minY()), by = std::round(b.frame.minY());
    return ay != by ? ay < by : a.frame.minX() < b.frame.minX();
  });
  std::vector<View*> out;
  for (auto& e : found) out.push_back(e.view);
  return out;
}

// The table row that `field` sits in (its nearest cell inside `scope`), or nullptr.
TableViewCell* rowCellOf(const View* field, const View* scope) {
  for (View* v = field->superview(); v && v != scope; v = v->superview())
    if (auto* cell = dynamic_cast<TableViewCell*>(v); cell && cell->tableView()) return cell;
  return nullptr;
}

// The row after (before) `ip` in `table`, across sections; nullopt past the end.
std::optional<IndexPath> adjacentRow(const TableView& table, IndexPath ip, bool backward) {
  if (!backward) {
    for (int s = ip.section, r = ip.row + 1; s < table.numberOfSections(); ++s, r = 0)
      if (r < table.numberOfRowsInSection(s)) return IndexPath{s, r};
    return std::nullopt;
  }
  for (int s = ip.section, r = ip.row - 1; s >= 0; --s) {
    if (r >= 0 && r < table.numberOfRowsInSection(s)) return IndexPath{s, r};
    if (s > 0) r = table.numberOfRowsInSection(s - 1) - 1;
  }
  return std::nullopt;
}

// The first row (last, `backward`) of `table`; nullopt when it has none.
std::optional<IndexPath> edgeRow(const TableView& table, bool backward) {
  if (!backward) return adjacentRow(table, {0, -1}, false);
  const int last = table.numberOfSections() - 1;
  if (last < 0) return std::nullopt;
  return adjacentRow(table, {last, table.numberOfRowsInSection(last)}, true);
}

// Makes the first field (last, `backward`) of row `ip` that takes it the first responder,
// scrolling the row in when it is out of view (its cell made as scrolling makes it).
bool focusRow(TableView& table, IndexPath ip, bool backward) {
  TableViewCell* cell = table.cellForRowAtIndexPath(ip);
  if (!cell) {
    table.scrollToRowAtIndexPath(ip, ScrollPosition::None, false);
    table.layoutIfNeeded();
    cell = table.cellForRowAtIndexPath(ip);
  }
  if (!cell) return false;
  std::vector<View*> fields = editableFieldsIn(*cell);
  if (backward) std::reverse(fields.begin(), fields.end());
  for (View* f : fields)
    if (f->becomeFirstResponder()) return true;
  return false;
}

// Walks the rows of `table` from `from` (exclusive; nullopt: from the edge) towards its end
// (its start, `backward`) and focuses the first field found. A table whose remaining rows
// hold none is left scrolled as it was.
bool focusNextRow(TableView& table, std::optional<IndexPath> from, bool backward) {
  const Point offset = table.contentOffset();
  for (auto ip = from ? adjacentRow(table, *from, backward) : edgeRow(table, backward); ip;
       ip = adjacentRow(table, *ip, backward))
    if (focusRow(table, *ip, backward)) return true;
  if (table.contentOffset() != offset) {
    table.setContentOffset(offset);
    table.layoutIfNeeded();
  }
  return false;
}

}  // namespace

std::vector<View*> Window::tabOrder() {
  layoutIfNeeded();
  View* scope = tabScope();
  return scope ? editableFieldsIn(*scope) : std::vector<View*>{};
}

namespace {

// Turns `wheel` (a picker or a date picker) by `steps`, as Window::turnInputWheel says.
bool turnWheel(View& wheel, int steps, bool large) {
  if (auto* dates = dynamic_cast<DatePicker*>(&wheel)) {
    if (!dates->isEnabled()) return false;
    large ? dates->userTurn(0, steps) : dates->userTurn(steps);
    return true;
  }
  if (auto* rows = dynamic_cast<PickerView*>(&wheel)) return rows->userTurn(large ? steps * 5 : steps);
  return false;
}

}  // namespace

bool Window::turnInputWheel(int steps, bool large) {
  auto* field = dynamic_cast<TextField*>(keyInput());
  View* shown = keyboardView();
  if (!field || !shown || field->window() != this || field->inputView().get() != shown) return false;
  return turnWheel(*shown, steps, large);
}

bool Window::turnWheelAt(Point at, int steps) {
  layoutIfNeeded();
  for (View* v = hitTest(at); v; v = v->superview())
    if (dynamic_cast<DatePicker*>(v) || dynamic_cast<PickerView*>(v)) return turnWheel(*v, steps, false);
  return false;
}

bool Window::pressTabKey(bool backward) {
  const std::vector<View*> order = tabOrder();
  View* scope = tabScope();
  if (order.empty() || !scope) return false;
  // The stops of the walk, in screen order: each field outside a table's rows, and each
  // table whose rows hold fields, once, where its first field shows. A table's rows are
  // walked one by one, also those scrolled out of view, whose cells do not exist until
  // they are scrolled in.
  struct Stop {
    View* field = nullptr;
    TableView* table = nullptr;
  };
  std::vector<Stop> stops;
  auto* focused = dynamic_cast<View*>(Responder::firstResponder());
  long at = -1;
  for (View* f : order) {
    TableViewCell* cell = rowCellOf(f, scope);
    auto it = stops.end();
    if (cell)
      it = std::find_if(stops.begin(), stops.end(), [&](const Stop& s) { return s.table == cell->tableView(); });
    if (it == stops.end()) {
      stops.push_back(cell ? Stop{nullptr, cell->tableView()} : Stop{f, nullptr});
      it = stops.end() - 1;
    }
    if (f == focused) at = it - stops.begin();
  }
  const auto n = static_cast<long>(stops.size());
  // Within the focused field's table first: the fields after it in its row, then the rows
  // that follow.
  if (at >= 0 && stops[static_cast<size_t>(at)].table) {
    TableView& table = *stops[static_cast<size_t>(at)].table;
    TableViewCell* cell = rowCellOf(focused, scope);
    std::vector<View*> inRow = editableFieldsIn(*cell);
    if (backward) std::reverse(inRow.begin(), inRow.end());
    auto self = std::find(inRow.begin(), inRow.end(), focused);
    for (auto it = self == inRow.end() ? self : self + 1; it != inRow.end(); ++it)
      if ((*it)->becomeFirstResponder()) return true;
    if (auto row = table.indexPathForCell(cell); row && focusNextRow(table, row, backward)) return true;
  }
  if (at < 0) at = backward ? 0 : n - 1;  // so that the first step lands on the first (last) stop
  // A field that refuses to begin editing is passed over; a table is entered at its edge.
  for (long step = 1; step <= n; ++step) {
    const Stop& next = stops[static_cast<size_t>(((at + (backward ? -step : step)) % n + n) % n)];
    if (next.table) {
      if (focusNextRow(*next.table, std::nullopt, backward)) return true;
      continue;
    }
    if (next.field == focused) return true;
    if (next.field->becomeFirstResponder()) return true;
  }
  return false;
}

}  // namespace ui
