#include "platform/ui/harness/TextFit.h"

#include <algorithm>
#include <cstdio>

#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Window.h"
#include "platform/ui/harness/Harness.h"

namespace ui::harness {
namespace {

// Measures are rounded up to whole points; half a point more is still a fit.
constexpr double kSlack = 0.5;

std::string describeCut(const View& v, const std::string& text, const char* what, double have, double need) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%s %.1f, needs %.1f", what, have, need);
  return std::string(v.kind()) + " \"" + text + "\": " + numbers;
}

// The width of a label's text on one line, run by run in their own fonts.
double lineWidth(const Label& l) {
  if (!l.hasAttributedText()) return measureText(l.text(), l.effectiveFont()).width;
  double total = 0;
  for (const auto& run : l.attributedText()) total += measureText(run.text, run.font.value_or(l.font())).width;
  return total;
}

// What is cut of a label's text, as "width 120.0, needs 180.0" (or "height ..."); empty when
// it shows whole.
std::string labelCut(const Label& l) {
  if (l.text().empty()) return {};
  const Rect f = l.frame();
  if (l.numberOfLines() == 1) {
    const double need = lineWidth(l);
    return need > f.width() + kSlack ? describeCut(l, l.text(), "width", f.width(), need) : std::string();
  }
  // Several lines: what the text needs wrapped at the label's width, against the label's
  // height and its line limit.
  const Font font = l.font();
  const Size wrapped = measureText(l.text(), font, f.width(), 0);
  // A word longer than a line does not wrap: the line is wider than the label.
  if (wrapped.width > f.width() + kSlack) return describeCut(l, l.text(), "width", f.width(), wrapped.width);
  const double need = wrapped.height;
  double have = f.height();
  if (l.numberOfLines() > 0) have = std::min(have, measureText(l.text(), font, f.width(), l.numberOfLines()).height);
  return need > have + kSlack ? describeCut(l, l.text(), "height", have, need) : std::string();
}

// A label whose text shows whole in its box now is read there (the box is judged as a text
// view). A label made for a text of any length (every label of a server's text) may be cut so
// long as the touch its type reads it by (a tap, or a long press on a row a tap chooses)
// reaches it, to show its text whole; one that no touch reaches (it or a view around it takes
// no touches, or something lies over it) cannot show its text, and is named. A cut label of
// any other kind is a fault of the layout.
void checkLabel(const Harness& h, Label& l, std::vector<std::string>& out) {
  if (l.wholeTextView() && l.wholeTextView()->window()) return;
  std::string cut = labelCut(l);
  if (cut.empty()) return;
  if (const auto* any = dynamic_cast<const AnyLengthLabel*>(&l)) {
    bool touchable = true;
    for (const View* a = &l; a; a = a->superview()) touchable = touchable && a->isUserInteractionEnabled();
    if (touchable && h.isReachable(&l)) return;
    cut += any->tapShowsWholeText() ? ", and no tap reaches it to show it whole"
                                    : ", and no long press reaches it to show it whole";
  }
  out.push_back(std::move(cut));
}

void checkButton(const Button& b, std::vector<std::string>& out) {
  const std::string title = b.currentTitle();
  if (title.empty()) return;
  double have = b.frame().width();
  if (auto img = b.currentImage()) {
    // The picture comes first, at most its own size, then the title 4 points after it.
    const Size s = img->size();
    const double k = std::min({1.0, b.frame().width() / std::max(1.0, s.width), b.frame().height() / std::max(1.0, s.height)});
    have -= 4 + s.width * k + 4;
  }
  const double need = measureText(title, b.titleFont()).width;
  if (need > have + kSlack) out.push_back(describeCut(b, title, "width", have, need));
}

// A field shows its text on one line in its text area (`TextField::textRect`). Not being
// edited, a text cut there hides what the field holds. Being edited, the text scrolls instead:
// what the person is typing is cut when the caret, or the character before it (the one just
// typed, the one Backspace takes), stands outside the area where the field has scrolled to.
void checkField(const TextField& f, std::vector<std::string>& out) {
  if (f.text().empty()) return;
  const double have = f.textRect().width();
  std::string line = f.displayText();
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  const double need = measureText(line, f.effectiveFont()).width;
  if (!f.isFirstResponder()) {
    if (need > have + kSlack) out.push_back(describeCut(f, f.displayText(), "width", have, need));
    return;
  }
  const Range sel = f.selectedRange();
  if (sel.length > 0) return;  // a selection shows as far as it can; its ends are the user's
  const size_t units = utf16Length(line);
  auto upTo = [&](size_t unit) { return measureText(replacingUtf16Range(line, {unit, units}, ""), f.font()).width; };
  const double scroll = f.textScroll();
  const double caret = upTo(sel.location) - scroll;
  const std::string typed = replacingUtf16Range(f.text(), {sel.location, utf16Length(f.text())}, "");
  const double before = sel.location == 0 ? caret : upTo(sel.location - lastCharacterUtf16Length(typed)) - scroll;
  char where[160];
  if (caret < -kSlack || caret > have + kSlack)
    std::snprintf(where, sizeof where, "the caret at %.1f, outside its text area of %.1f", caret, have);
  else if (before < -kSlack)
    std::snprintf(where, sizeof where, "the character before the caret from %.1f to %.1f, past its text area of %.1f",
                  before, caret, have);
  else
    return;
  out.push_back(std::string(f.kind()) + " \"" + f.displayText() + "\" being edited: " + where);
}

// The height a text view's text takes as painted, its insets included.
double textViewNeeds(const TextView& tv) {
  return measureText(tv.text(), tv.font(), std::max(1.0, tv.frame().width() - 2 * TextView::kTextInset)).height +
         2 * TextView::kTextInset;
}

// A text view shows what fits of its text and scrolls to the rest: its text is cut only when
// what does not fit cannot be brought into view (it does not scroll, takes no touches, or its
// content ends before its text does). Named by its first line.
void checkTextView(const TextView& tv, std::vector<std::string>& out) {
  if (tv.text().empty()) return;
  const double need = textViewNeeds(tv), have = tv.frame().height();
  if (need <= have + kSlack) return;
  bool touchable = true;
  for (const View* a = &tv; a; a = a->superview()) touchable = touchable && a->isUserInteractionEnabled();
  const bool reachesEnd = tv.maximumOffset().y + have + kSlack >= need;
  const bool reachesStart = tv.minimumOffset().y <= kSlack;
  if (tv.isScrollEnabled() && touchable && reachesEnd && reachesStart) return;
  std::string name = tv.text().substr(0, tv.text().find('\n'));
  if (name.size() > 40) name = name.substr(0, 40) + "...";
  out.push_back(describeCut(tv, name, "height", have, need) + ", and it cannot be scrolled there");
}

}  // namespace

std::vector<std::string> cutTexts(const Harness& h) { return cutTexts(h, nullptr); }

std::vector<std::string> cutTexts(const Harness& h, const std::function<bool(const View&)>& judged) {
  std::vector<std::string> out;
  for (View* v : h.visibleViews()) {
    if (judged && !judged(*v)) continue;
    // Nothing of it shows: no size, or scrolled away past the edge of a list that clips it.
    if (v->frame().width() <= 0 || v->frame().height() <= 0) continue;
    if (const Rect shown = shownRect(*v); shown.width() <= 0 || shown.height() <= 0) continue;
    if (auto* l = dynamic_cast<Label*>(v)) checkLabel(h, *l, out);
    else if (auto* b = dynamic_cast<Button*>(v)) checkButton(*b, out);
    else if (auto* f = dynamic_cast<TextField*>(v)) checkField(*f, out);
    else if (auto* tv = dynamic_cast<TextView*>(v)) checkTextView(*tv, out);
    else if (auto* index = dynamic_cast<TableIndexView*>(v))
      for (const auto& title : index->titles) {
        const double have = index->frame().width() - TableIndexView::kTitleInset;
        const double need = measureText(title, TableIndexView::titleFont()).width;
        if (need > have + kSlack) out.push_back(describeCut(*index, title, "width", have, need));
      }
  }
  return out;
}

namespace {

// Overlaps thinner than this (hairlines of adjacent borders) do not count.
constexpr double kOverlapSlack = 1;

// The rectangle two rectangles share (empty when none).
Rect overlapOf(const Rect& a, const Rect& b) {
  const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
  const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

// The window's direct subview (a screen, an overlay, a layer) that holds `v`.
const View* layerOf(const View& v) {
  const View* at = &v;
  while (at->superview() && at->superview()->superview()) at = at->superview();
  return at;
}

std::string describeView(const View& v, const Rect& r) {
  char where[96];
  std::snprintf(where, sizeof where, " (%.0f,%.0f %.0fx%.0f)", r.x(), r.y(), r.width(), r.height());
  std::string text;
  for (const auto& t : v.texts())
    if (!t.empty()) {
      text = " \"" + t + "\"";
      break;
    }
  return std::string(v.kind()) + text + where;
}

}  // namespace

Rect shownRect(const View& v) {
  Rect shown = v.convertRectToWindow(v.bounds());
  for (const View* a = v.superview(); a; a = a->superview())
    if (a->clipsToBounds() || !a->superview()) shown = overlapOf(shown, a->convertRectToWindow(a->bounds()));
  return shown;
}

std::optional<Rect> textLinesRect(const Label& label, const std::string& part) {
  const std::string& text = label.text();
  const auto at = part.empty() ? std::string::npos : text.find(part);
  if (at == std::string::npos) return std::nullopt;
  const auto before = text.rfind('\n', at);
  const auto after = text.find('\n', at + part.size());
  const double width = label.bounds().width();
  const double top = before == std::string::npos ? 0 : measureText(text.substr(0, before), label.font(), width).height;
  const double bottom = measureText(text.substr(0, after), label.font(), width).height;
  return label.convertRectToWindow({0, top, width, bottom - top});
}

std::optional<Rect> textLinesRect(const TextView& view, const std::string& part) {
  const std::string& text = view.text();
  const auto at = part.empty() ? std::string::npos : text.find(part);
  if (at == std::string::npos) return std::nullopt;
  const auto before = text.rfind('\n', at);
  const auto after = text.find('\n', at + part.size());
  const double inset = TextView::kTextInset, width = std::max(1.0, view.bounds().width() - 2 * inset);
  const double top = before == std::string::npos ? 0 : measureText(text.substr(0, before), view.font(), width).height;
  const double bottom = measureText(text.substr(0, after), view.font(), width).height;
  // Content coordinates: where the text view has scrolled to is taken into account.
  return view.convertRectToWindow({inset, inset + top, width, bottom - top});
}

namespace {

// Whether `lines` (window points) lie whole inside what shows of `view`, and a touch at their
// middle reaches it.
bool linesShowWhole(const Harness& h, const View& view, const std::optional<Rect>& lines) {
  const auto visible = h.visibleViews();
  if (!lines || std::find(visible.begin(), visible.end(), &view) == visible.end()) return false;
  const Rect shown = shownRect(view);
  constexpr double kSlack = 0.5;
  if (lines->minY() < shown.minY() - kSlack || lines->maxY() > shown.maxY() + kSlack) return false;
  View* hit = h.window().hitTest({lines->x() + lines->width() / 2, lines->y() + lines->height() / 2});
  return hit && (hit == &view || view.isDescendantOf(hit));
}

}  // namespace

bool showsTextWhole(const Harness& h, const Label& label, const std::string& part) {
  return linesShowWhole(h, label, textLinesRect(label, part));
}

bool showsTextWhole(const Harness& h, const TextView& view, const std::string& part) {
  return linesShowWhole(h, view, textLinesRect(view, part));
}

std::vector<std::string> overlappingControls(const Harness& h) {
  struct Shown {
    View* view;
    Rect rect;
  };
  std::vector<Shown> controls;
  for (View* v : h.visibleViews()) {
    // A table's section index takes taps as a control does.
    if (!dynamic_cast<Control*>(v) && !dynamic_cast<TableIndexView*>(v)) continue;
    const Rect r = shownRect(*v);
    if (r.width() > kOverlapSlack && r.height() > kOverlapSlack) controls.push_back({v, r});
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < controls.size(); ++i)
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const Shown& a = controls[i];
      const Shown& b = controls[j];
      if (a.view->isDescendantOf(b.view) || b.view->isDescendantOf(a.view)) continue;
      if (layerOf(*a.view) != layerOf(*b.view)) continue;  // an alert or the keyboard above a screen
      const Rect both = overlapOf(a.rect, b.rect);
      if (both.width() <= kOverlapSlack || both.height() <= kOverlapSlack) continue;
      out.push_back(describeView(*a.view, a.rect) + " overlaps " + describeView(*b.view, b.rect));
    }
  return out;
}

std::vector<std::string> coveredFirstResponder(const Harness& h) {
  Window& w = h.window();
  w.layoutIfNeeded();
  auto* field = dynamic_cast<View*>(Responder::firstResponder());
  View* keyboard = w.keyboardView();
  if (!field || !keyboard || field->window() != &w || !dynamic_cast<TextInput*>(field)) return {};
  const double keyboardTop = w.keyboardLayer().frame().y();
  const Rect whole = field->convertRectToWindow(field->bounds());
  const Rect shown = shownRect(*field);
  if (shown.height() + kSlack >= whole.height() && whole.maxY() <= keyboardTop + kSlack) return {};
  char top[48];
  std::snprintf(top, sizeof top, " under the keyboard at %.0f", keyboardTop);
  return {describeView(*field, whole) + top};
}

}  // namespace ui::harness
