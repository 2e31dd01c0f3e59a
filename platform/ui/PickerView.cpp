/*
 * Implements a picker of columns and a date picker, both as state that code or a user can change.
 * The column picker keeps only the selected rows and asks its weakly held data source and delegate
 * for counts and titles each time. The date picker keeps one moment, held within the years it can
 * show. In both, the plain setters change the value silently, while the user methods also report
 * it, to the delegate or as ValueChanged.
 */
#include "platform/ui/PickerView.h"

#include "platform/foundation/CaseFold.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace ui {

int PickerView::numberOfComponents() const {
  auto ds = dataSource_.lock();
  // A source that is gone or answers a negative count means no columns. The cast is there because
  // the source takes a non-const picker.
  return ds ? std::max(0, ds->numberOfComponentsInPickerView(const_cast<PickerView&>(*this))) : 0;
}

int PickerView::numberOfRowsInComponent(int component) const {
  auto ds = dataSource_.lock();
  if (!ds || component < 0 || component >= numberOfComponents()) return 0;
  return std::max(0, ds->numberOfRowsInComponent(const_cast<PickerView&>(*this), component));
}

std::string PickerView::titleForRow(int row, int component) const {
  auto d = delegate_.lock();
  if (!d || row < 0 || row >= numberOfRowsInComponent(component)) return {};
  return d->titleForRow(const_cast<PickerView&>(*this), row, component);
}

void PickerView::clampSelection() {
  int n = numberOfComponents();
  // Added columns start at row 0 and the others keep their row if it still exists. An empty column
  // is handled apart, since std::clamp must not get an upper bound below the lower one.
  selected_.resize(static_cast<size_t>(n), 0);
  for (int c = 0; c < n; ++c) {
    int rows = numberOfRowsInComponent(c);
    auto& s = selected_[static_cast<size_t>(c)];
    s = rows == 0 ? 0 : std::clamp(s, 0, rows - 1);
  }
}

void PickerView::reloadAllComponents() { clampSelection(); }
// Reloading one column fits the selection of them all again.
void PickerView::reloadComponent(int) { clampSelection(); }

int PickerView::selectedRowInComponent(int component) const {
  // An unknown column also counts as having no rows, so it gives -1 too. A column not yet in
  // selected_ reads as row 0.
  if (numberOfRowsInComponent(component) == 0) return -1;
  if (component < 0 || static_cast<size_t>(component) >= selected_.size()) return 0;
  // Covers a source that has shrunk with no reload since.
  return std::min(selected_[static_cast<size_t>(component)], numberOfRowsInComponent(component) - 1);
}

void PickerView::selectRow(int row, int component, bool) {
  // Makes sure selected_ has an entry for the column before it is written. A row out of range goes
  // to the nearest end and the delegate is not told.
  clampSelection();
  if (component < 0 || component >= numberOfComponents()) return;
  int rows = numberOfRowsInComponent(component);
  if (rows == 0) return;
  selected_[static_cast<size_t>(component)] = std::clamp(row, 0, rows - 1);
}

void PickerView::userSelectRow(int row, int component) {
  // Unlike selectRow, a row out of range is dropped here, not moved to the nearest end.
  if (component < 0 || component >= numberOfComponents() || row < 0 || row >= numberOfRowsInComponent(component)) return;
  selectRow(row, component, true);
  // Keeps the picker alive through the callback, in which the delegate may release it.
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock()) d->didSelectRow(*this, row, component);
}

bool PickerView::userTurn(int rows, int component) {
  const int count = numberOfRowsInComponent(component);
  if (count == 0) return false;
  const int from = selectedRowInComponent(component);
  // Added as long long so that a huge turn cannot overflow. In a column of 10 rows, a turn of 5
  // from row 8 stops at row 9; a further one returns false and reports nothing.
  const int to = int(std::clamp<long long>(static_cast<long long>(from) + rows, 0, count - 1));
  if (to == from) return false;
  userSelectRow(to, component);
  return true;
}

bool PickerView::userTurnToTyped(const std::string& typed) {
  if (typed.empty() || numberOfComponents() != 1) return false;
  const int count = numberOfRowsInComponent(0);
  // Compared as every comparison of the program that ignores case: "ö" reaches "Österreich".
  auto begins = [&](const std::string& title) { return foundation::startsWithIgnoringCase(title, typed); };
  const int from = std::max(selectedRowInComponent(0), -1);
  // The search starts after the selected row and wraps, trying that row last: with 5 rows and row
  // 3 selected it goes 4, 0, 1, 2, 3. Typing the same letter again therefore steps through the
  // matches.
  for (int i = 1; i <= count; ++i) {
    const int row = (from + i) % count;
    if (!begins(titleForRow(row, 0))) continue;
    userSelectRow(row, 0);
    return true;
  }
  return false;
}

void PickerView::touchesEnded(const Touches& t) {
  int n = numberOfComponents();
  // Without columns the division and the clamp below would have no valid range.
  if (t.empty() || n == 0) return;
  Point p = t.front().locationIn(this);
  int c = std::clamp(static_cast<int>(p.x / (frame().width() / n)), 0, n - 1);
  // Counts rows from the middle band. If the view is five rows high, the band starts at 2 row
  // heights: a touch at 3.5 gives 1, and one at 1.5 gives floor(-0.5) = -1, where plain truncation
  // would give 0. A row past the ends is dropped by userSelectRow.
  int delta = static_cast<int>(std::floor((p.y - (frame().height() - kRowHeight) / 2) / kRowHeight));
  if (delta == 0) return;
  userSelectRow(selectedRowInComponent(c) + delta, c);
}

std::string PickerView::describe() const {
  std::string out = " [";
  // Two columns read as ["a"|"b"]; a column without rows shows an empty pair of quotes.
  for (int c = 0; c < numberOfComponents(); ++c) {
    if (c) out += "|";
    out += '"';
    out += titleForRow(selectedRowInComponent(c), c);
    out += '"';
  }
  return out + "]" + View::describe();
}

std::vector<std::string> PickerView::texts() const {
  std::vector<std::string> out;
  for (int c = 0; c < numberOfComponents(); ++c)
    for (int r = 0; r < numberOfRowsInComponent(c); ++r) out.push_back(titleForRow(r, c));
  return out;
}

namespace {

DatePicker::Date withinPickerYears(DatePicker::Date d) {
  return std::clamp(d, DatePicker::minimumDate(), DatePicker::maximumDate());
}

}  // namespace

DatePicker::Date DatePicker::minimumDate() {
  using namespace std::chrono;
  return Date(sys_days(year(1) / January / 1).time_since_epoch());
}

DatePicker::Date DatePicker::maximumDate() {
  using namespace std::chrono;
  // One microsecond before year 10000, so the last moment of 9999 is still included.
  return Date(sys_days(year(10000) / January / 1).time_since_epoch() - microseconds(1));
}

void DatePicker::setDate(Date d, bool animated) {
  (void)animated;
  date_ = withinPickerYears(d);
}

void DatePicker::setDate(std::chrono::system_clock::time_point d, bool animated) {
  // floor rounds to the earlier tick before 1970 as well, where a cast would round towards 1970.
  setDate(std::chrono::floor<Date::duration>(d), animated);
}

void DatePicker::userSetDate(Date d) {
  // ValueChanged is sent even when the limits leave the date as it was.
  date_ = withinPickerYears(d);
  sendActionsForControlEvents(ValueChanged);
}

void DatePicker::userSetDate(std::chrono::system_clock::time_point d) {
  userSetDate(std::chrono::floor<Date::duration>(d));
}

void DatePicker::userTurn(int days, int months) {
  using namespace std::chrono;
  // Counted in whole days and months from a date of the years shown, bounded so that the
  // sum stays a date of the calendar; the ends of the years shown then stop it.
  const auto bound = [](int n) { return std::clamp(static_cast<long long>(n), -4'000'000LL, 4'000'000LL); };
  // Splits the moment into its day and the time within it, which is added back at the end. floor
  // keeps that time from being negative before 1970.
  const sys_days start = floor<std::chrono::days>(date_);
  const auto timeOfDay = date_ - time_point_cast<Date::duration>(start);
  // The bound of 4,000,000 days is about 10,951 years, more than the picker spans, so it cuts no
  // useful turn short. The chrono prefix is needed because the parameter days hides the type.
  sys_days moved = start + std::chrono::days(bound(days));
  if (months != 0) {
    const year_month_day ymd{moved};
    // Months are counted from year 0. From 31 January 2023, one month on gives 24276 + 0 + 1 =
    // 24277, so year 2023 and m = 1, February; the day is cut to 28. A total outside the range
    // lands in year 0 or 10000, which userSetDate brings back to the nearest limit.
    const long long total = static_cast<long long>(int(ymd.year())) * 12 + (unsigned(ymd.month()) - 1) + bound(months);
    const long long y = std::clamp<long long>(total / 12, 0, 10000);
    const long long m = std::clamp<long long>(total - y * 12, 0, 11);
    const year_month target{year(int(y)), month(unsigned(m + 1))};
    const std::chrono::day lastDay = (target / std::chrono::last).day();
    moved = sys_days(target / std::min(ymd.day(), lastDay));
  }
  userSetDate(time_point_cast<Date::duration>(moved) + timeOfDay);
}

bool DatePicker::showTypedDate(const std::string& text) {
  const char* pattern = mode_ == DatePickerMode::Time          ? "HH:mm"
                        : mode_ == DatePickerMode::DateAndTime ? "MM/dd/yyyy HH:mm"
                                                               : "MM/dd/yyyy";
  auto when = foundation::parseDate(text, pattern, true);
  // Text that does not parse leaves the date alone. A parsed one is set without ValueChanged.
  if (!when) return false;
  setDate(*when);
  return true;
}

std::string DatePicker::displayText() const {
  // Uses the same patterns as showTypedDate, so the two must be changed together.
  switch (mode_) {
    case DatePickerMode::Time: return foundation::formatDate(date_, "HH:mm", true);
    case DatePickerMode::DateAndTime: return foundation::formatDate(date_, "MM/dd/yyyy HH:mm", true);
    default: return foundation::formatDate(date_, "MM/dd/yyyy", true);
  }
}

void DatePicker::touchesEnded(const Touches& t) {
  if (t.empty() || !isEnabled()) return;
  // Above the middle goes a day back, below a day on.
  Point p = t.front().locationIn(this);
  // A step is 24 hours, so the time of day stays unless a limit is reached. A touch exactly in the
  // middle counts as below.
  const Date::duration day = std::chrono::hours(24);
  // At either end of the years shown the wheel stops at that end.
  userSetDate(p.y < frame().height() / 2 ? (date_ - minimumDate() < day ? minimumDate() : date_ - day)
                                         : (maximumDate() - date_ < day ? maximumDate() : date_ + day));
}

}  // namespace ui
