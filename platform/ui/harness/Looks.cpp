#include "platform/ui/harness/Looks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <tuple>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Toast.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"
#include "platform/ui/harness/Harness.h"
#include "platform/ui/harness/TextFit.h"

namespace ui::harness {
namespace {

// Measures are rounded up to whole points; half a point more is still a fit.
constexpr double kMeasureSlack = 0.5;

// A text as a finding names it: a long one by its start.
std::string quoted(const std::string& text) {
  constexpr size_t kShown = 40;
  if (text.size() <= kShown) return "\"" + text + "\"";
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
  return "\"" + text.substr(0, cut) + "...\" (" + std::to_string(text.size()) + " bytes)";
}

std::string finding(const View& v, const std::string& text, const char* format, double a = 0, double b = 0) {
  char what[160];
  std::snprintf(what, sizeof what, format, a, b);
  return std::string(v.kind()) + " " + quoted(text) + ": " + what;
}

double lineHeight(const Font& f) { return measureText("Ag", f).height; }

// ----- Colours

double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double luminance(const Color& c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b); }
double contrast(const Color& a, const Color& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// `c` painted over the opaque `under`.
Color over(const Color& c, const Color& under) {
  const double a = std::clamp(c.a, 0.0, 1.0);
  return {c.r * a + under.r * (1 - a), c.g * a + under.g * (1 - a), c.b * a + under.b * (1 - a), 1};
}

// What `v` paints over the whole of itself, as the renderer does; none when it shows what is
// behind it.
std::optional<Color> ownPaint(const View& v) {
  if (auto* bar = dynamic_cast<const NavigationBar*>(&v)) return bar->effectiveBackground();
  if (auto* bar = dynamic_cast<const Toolbar*>(&v)) return bar->barTintColor().value_or(Color::white(0.97));
  if (auto bg = v.backgroundColor(); bg && bg->a >= 0.5) return bg->withAlpha(1);
  if (dynamic_cast<const TableViewCell*>(&v) || dynamic_cast<const PickerView*>(&v) ||
      dynamic_cast<const DatePicker*>(&v))
    return Color::whiteColor();
  if (auto* f = dynamic_cast<const TextField*>(&v); f && f->borderStyle() == BorderStyle::RoundedRect)
    return Color::whiteColor();
  return std::nullopt;
}

// The colour a text of `v` is read against: `v`'s own paint, else its nearest ancestor's
// (the window's black at the bottom).
Color colourBehind(const View* v) {
  for (; v; v = v->superview())
    if (auto c = ownPaint(*v)) return *c;
  return Color::black();
}

// The window's direct subview (a screen, an overlay, a layer) that holds `v`.
const View* screenLayerOf(const View& v) {
  const View* at = &v;
  while (at->superview() && at->superview()->superview()) at = at->superview();
  return at;
}

bool isShown(const View& v) {
  const Rect r = shownRect(v);
  return r.width() > 0 && r.height() > 0;
}

// Whether `v` is drawn on a navigation bar or a toolbar, whose colour a screen changes while
// the tint of its items stays.
bool onABar(const View& v) {
  for (const View* a = v.superview(); a; a = a->superview())
    if (dynamic_cast<const NavigationBar*>(a) || dynamic_cast<const Toolbar*>(a)) return true;
  return false;
}

// Runs of exactly two full stops in `text`.
bool hasDoubledStop(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '.') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] == '.') ++j;
    if (j - i == 2) return true;
    i = j;
  }
  return false;
}

// Where the one line of a label's text is drawn, in window points.
Rect drawnLine(const Label& l) {
  const Rect f = l.convertRectToWindow(l.bounds());
  double width = 0;
  if (l.hasAttributedText())
    for (const auto& run : l.attributedText()) width += measureText(run.text, run.font.value_or(l.font())).width;
  else
    width = measureText(l.text(), l.effectiveFont()).width;
  // Blanks before the text put it off the edge as a margin would.
  const std::string& text = l.text();
  const size_t first = text.find_first_not_of(' ');
  double lead = 0;
  if (first != std::string::npos && first > 0 && !l.hasAttributedText())
    lead = width - measureText(text.substr(first), l.effectiveFont()).width;
  width = std::min(width, f.width());
  double x = f.x();
  if (l.textAlignment() == TextAlignment::Center) x += (f.width() - width) / 2;
  if (l.textAlignment() == TextAlignment::Right) x += f.width() - width;
  return {x + lead, f.y(), std::max(0.0, width - lead), f.height()};
}

}  // namespace

std::vector<std::string> doubledStops(const Harness& h) {
  std::vector<std::string> out;
  for (View* v : h.visibleViews())
    for (const auto& t : v->texts())
      if (hasDoubledStop(t) && isShown(*v)) {
        out.push_back(finding(*v, t, "a doubled full stop"));
        break;
      }
  return out;
}

std::vector<std::string> unevenlyShrunkTexts(const Harness& h) {
  std::vector<std::string> out;
  // The captions of each form, by table.
  std::map<const TableView*, std::vector<const Label*>> captions;
  for (View* v : h.visibleViews()) {
    if (auto* l = dynamic_cast<Label*>(v); l && l->adjustsFontSizeToFitWidth() && !l->text().empty() && isShown(*l)) {
      const double drawn = l->effectiveFont().size;
      if (drawn < l->font().size && drawn < kSmallestReadableSize)
        out.push_back(finding(*l, l->text(), "shrunk to %.1f points from %.1f", drawn, l->font().size));
    }
    if (auto* cell = dynamic_cast<TableViewCell*>(v); cell && cell->accessoryView() && cell->tableView() &&
                                                    !cell->textLabel().text().empty() && isShown(cell->textLabel()))
      captions[cell->tableView()].push_back(&cell->textLabel());
  }
  // Columns of labels that shrink to fit: the same place across, width and font asked.
  std::map<std::tuple<const View*, long, long, long, bool>, std::vector<const Label*>> columns;
  for (View* v : h.visibleViews())
    if (auto* l = dynamic_cast<Label*>(v); l && l->adjustsFontSizeToFitWidth() && !l->text().empty() && isShown(*l)) {
      const Rect r = l->convertRectToWindow(l->bounds());
      bool formCaption = false;  // judged with its form above
      for (View* a = l->superview(); a && !formCaption; a = a->superview())
        if (auto* cell = dynamic_cast<TableViewCell*>(a); cell && &cell->textLabel() == l && cell->accessoryView())
          formCaption = true;
      if (formCaption) continue;
      columns[{screenLayerOf(*l), std::lround(r.x()), std::lround(r.width()), std::lround(l->font().size * 4),
               l->font().bold}]
          .push_back(l);
    }
  for (const auto& [key, labels] : columns) {
    if (labels.size() < 2) continue;
    double largest = 0;
    for (const Label* l : labels) largest = std::max(largest, l->effectiveFont().size);
    for (const Label* l : labels)
      if (l->effectiveFont().size < largest - 0.25)
        out.push_back(finding(*l, l->text(), "drawn at %.1f points, the others of its column at %.1f",
                              l->effectiveFont().size, largest));
  }
  for (const auto& [table, labels] : captions) {
    double largest = 0;
    for (const Label* l : labels) largest = std::max(largest, l->effectiveFont().size);
    for (const Label* l : labels)
      if (l->effectiveFont().size < largest - 0.25)
        out.push_back(finding(*l, l->text(), "caption drawn at %.1f points, the form's others at %.1f",
                              l->effectiveFont().size, largest));
  }
  return out;
}

std::vector<std::string> crampedTexts(const Harness& h) {
  std::vector<std::string> out;
  const double screenWidth = h.window().frame().width();
  for (View* v : h.visibleViews()) {
    if (!isShown(*v)) continue;
    if (auto* index = dynamic_cast<TableIndexView*>(v)) {
      // Each title is drawn right-aligned, its inset inside the index's right edge.
      const Rect f = index->convertRectToWindow(index->bounds());
      for (const auto& title : index->titles) {
        const double w = measureText(title, TableIndexView::titleFont()).width;
        const double right = f.maxX() - TableIndexView::kTitleInset, left = right - w;
        if (left < kIndexMargin || right > screenWidth - kIndexMargin)
          out.push_back(finding(*index, title, "section index title drawn from x %.1f to %.1f, against the screen's side",
                                left, right));
      }
      continue;
    }
    if (auto* f = dynamic_cast<TextField*>(v)) {
      // The placeholder of an empty field with a border shows whole with room to spare in
      // the field's text area; typed text scrolls there (TextFit judges it).
      if (f->borderStyle() == BorderStyle::None || !f->text().empty() || f->placeholder().empty()) continue;
      const double area = f->textRect().width(), room = area - 2 * kTextMargin;
      const double need = measureText(f->placeholder(), f->font()).width;
      if (need > room + kMeasureSlack)
        out.push_back(finding(*f, f->placeholder(), "placeholder %.1f points wide in a text area of %.1f", need, area));
      continue;
    }
    auto* l = dynamic_cast<Label*>(v);
    if (!l || l->text().empty() || l->numberOfLines() != 1) continue;
    // Only a text that shows whole: one its ancestors clip (scrolled partly away) is not
    // drawn against the screen's side.
    const Rect whole = l->convertRectToWindow(l->bounds());
    const Rect shown = shownRect(*l);
    if (shown.width() + kMeasureSlack < whole.width()) continue;
    const Rect line = drawnLine(*l);
    if (line.minX() < kTextMargin || line.maxX() > screenWidth - kTextMargin)
      out.push_back(finding(*l, l->text(), "drawn from x %.1f to %.1f, against the screen's side", line.minX(),
                            line.maxX()));
  }
  return out;
}

std::vector<std::string> misplacedCaptions(const Harness& h) {
  std::vector<std::string> out;
  for (View* v : h.visibleViews()) {
    auto* cell = dynamic_cast<TableViewCell*>(v);
    if (!cell || !cell->accessoryView() || cell->textLabel().text().empty() || !isShown(cell->textLabel())) continue;
    const Label& caption = cell->textLabel();
    const View& field = *cell->accessoryView();
    double fieldMiddle = 0;
    if (auto* tv = dynamic_cast<const TextView*>(&field)) {
      // A text view draws its first line from 4 points below its top.
      fieldMiddle = field.convertRectToWindow(field.bounds()).y() + 4 + lineHeight(tv->font()) / 2;
    } else if (dynamic_cast<const TextField*>(&field)) {
      fieldMiddle = field.convertRectToWindow(field.bounds()).midY();
    } else {
      continue;
    }
    const double captionMiddle = caption.convertRectToWindow(caption.bounds()).midY();
    const double line = lineHeight(caption.effectiveFont());
    if (std::abs(captionMiddle - fieldMiddle) > line / 2)
      out.push_back(finding(caption, caption.text(), "caption's line at y %.1f, its field's first line at %.1f",
                            captionMiddle, fieldMiddle));
  }
  return out;
}

std::vector<std::string> hiddenLines(const Harness& h) {
  std::vector<std::string> out;
  for (View* v : h.visibleViews()) {
    auto* tv = dynamic_cast<TextView*>(v);
    if (!tv || tv->isEditable() || tv->text().empty() || !isShown(*tv)) continue;
    bool inRow = false;
    for (const View* a = tv->superview(); a && !inRow; a = a->superview()) inRow = dynamic_cast<const TableViewCell*>(a);
    if (!inRow) continue;
    // The text is drawn 4 points inside each side.
    const Rect f = tv->frame();
    const double need = measureText(tv->text(), tv->font(), f.width() - 8, 0).height + 8;
    if (need > f.height() + kMeasureSlack)
      out.push_back(finding(*tv, tv->text(), "text %.1f points tall in a view of %.1f", need, f.height()));
  }
  return out;
}

std::vector<std::string> emptyFilledLabels(const Harness& h) {
  std::vector<std::string> out;
  constexpr double kStandsOut = 1.5;   // a contrast any eye sees as another colour
  constexpr double kSmallestBox = 24;  // narrower: a coloured mark of a row
  for (View* v : h.visibleViews()) {
    auto* l = dynamic_cast<Label*>(v);
    if (!l || !l->text().empty() || !isShown(*l)) continue;
    auto bg = l->backgroundColor();
    if (!bg || bg->a < 0.5) continue;
    const Rect r = shownRect(*l);
    if (r.width() < kSmallestBox || r.height() < 4) continue;  // a rule or a mark, not a box
    const double c = contrast(bg->withAlpha(1), colourBehind(l->superview()));
    if (c >= kStandsOut)
      out.push_back(finding(*l, "", "an empty %.0f-point-wide box filled in a colour of its own", r.width()));
  }
  return out;
}

std::vector<std::string> faintTexts(const Harness& h) {
  std::vector<std::string> out;
  auto judge = [&](const View& v, const std::string& text, const Color& colour) {
    if (text.empty() || colour.a < 0.05) return;
    const Color behind = colourBehind(&v);
    const double c = contrast(over(colour, behind), behind);
    if (c < kLeastContrast)
      out.push_back(finding(v, text, "contrast %.2f with its background (%.2f asked)", c, kLeastContrast) + " colour " +
                    colour.text() + " on " + behind.text());
  };
  for (View* v : h.visibleViews()) {
    if (!isShown(*v) || !onABar(*v)) continue;
    if (auto* l = dynamic_cast<Label*>(v)) {
      if (!l->hasAttributedText()) judge(*l, l->text(), l->textColor());
      for (const auto& run : l->attributedText()) judge(*l, run.text, run.color.value_or(l->textColor()));
    } else if (auto* b = dynamic_cast<Button*>(v); b && b->isEnabled()) {
      judge(*b, b->currentTitle(), b->currentTitleColor());
    }
  }
  return out;
}

namespace {

bool insideToast(const View& v) {
  for (const View* a = &v; a; a = a->superview())
    if (isToast(*a)) return true;
  return false;
}

}  // namespace

std::vector<std::string> partlyCoveredTexts(const Harness& h) {
  std::vector<std::string> out;
  const std::vector<View*> views = h.visibleViews();  // front to back
  for (size_t i = 0; i < views.size(); ++i) {
    auto* l = dynamic_cast<Label*>(views[i]);
    if (!l || l->text().empty()) continue;
    const Rect shown = shownRect(*l);
    if (shown.width() <= 1 || shown.height() <= 1) continue;
    const View* layer = screenLayerOf(*l);
    // The views of its screen painted over it, and what each covers of it.
    bool hidden = false;
    std::optional<std::pair<const View*, Rect>> part;
    for (size_t j = 0; j < i && !hidden; ++j) {
      const View& above = *views[j];
      if (above.isDescendantOf(l) || l->isDescendantOf(&above) || screenLayerOf(above) != layer) continue;
      if (!ownPaint(above) || above.alpha() < 0.5) continue;  // shows what is behind it
      if (insideToast(above)) continue;  // a notice passing over the screen, not its layout
      const Rect over = shownRect(above);
      const double x0 = std::max(over.minX(), shown.minX()), x1 = std::min(over.maxX(), shown.maxX());
      const double y0 = std::max(over.minY(), shown.minY()), y1 = std::min(over.maxY(), shown.maxY());
      if (x1 - x0 <= 1 || y1 - y0 <= 1) continue;  // apart, or a hairline
      hidden = x0 <= shown.minX() + 0.5 && x1 >= shown.maxX() - 0.5 && y0 <= shown.minY() + 0.5 &&
               y1 >= shown.maxY() - 0.5;
      if (!part) part = {&above, Rect{x0, y0, x1 - x0, y1 - y0}};
    }
    if (hidden || !part) continue;
    const Rect& c = part->second;
    out.push_back(finding(*l, l->text(), "%.0f by %.0f points of it covered", c.width(), c.height()) + " by " +
                  part->first->kind() + " at y " + std::to_string(int(c.minY())) + " to " +
                  std::to_string(int(c.maxY())));
  }
  return out;
}

std::vector<std::string> brokenWords(const Harness& h) {
  std::vector<std::string> out;
  auto inWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (View* v : h.visibleViews()) {
    auto* l = dynamic_cast<Label*>(v);
    if (!l || l->numberOfLines() == 1 || l->hasAttributedText() || l->text().empty() || !isShown(*l)) continue;
    const double width = l->frame().width();
    const std::vector<std::string> lines = wrappedLines(l->text(), l->font(), width);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      const std::string& a = lines[i];
      const std::string& b = lines[i + 1];
      if (a.empty() || b.empty() || !inWord(a.back()) || !inWord(b.front())) continue;
      const size_t start = a.find_last_of(" \t\n");
      const size_t end = b.find_first_of(" \t\n");
      const std::string head = start == std::string::npos ? a : a.substr(start + 1);
      const std::string tail = b.substr(0, end);
      if (measureText(head + tail, l->font()).width > width + kMeasureSlack) continue;  // wider than a line
      out.push_back(finding(*l, l->text(), "breaks a word that fits a line") + " (\"" + head + "|" + tail + "\")");
    }
  }
  return out;
}

std::vector<std::string> lookFaults(const Harness& h) {
  std::vector<std::string> out;
  auto add = [&](const char* name, std::vector<std::string> found) {
    for (auto& f : found) out.push_back(std::string(name) + ": " + f);
  };
  add("doubled stop", doubledStops(h));
  add("shrunk", unevenlyShrunkTexts(h));
  add("cramped", crampedTexts(h));
  add("caption", misplacedCaptions(h));
  add("hidden lines", hiddenLines(h));
  add("empty box", emptyFilledLabels(h));
  add("faint", faintTexts(h));
  add("broken word", brokenWords(h));
  add("partly covered", partlyCoveredTexts(h));
  return out;
}

}  // namespace ui::harness
