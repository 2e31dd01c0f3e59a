#include "platform/ui/qt/Painter.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QTextLayout>
#include <QTextOption>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertPanel.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/DrawingView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Stepper.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Toolbar.h"

namespace ui::qt {
namespace {

QColor qc(const Color& c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); }
QString qs(const std::string& s) { return QString::fromStdString(s); }
QRectF qr(const Rect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

Qt::Alignment qAlign(TextAlignment a) {
  switch (a) {
    case TextAlignment::Center: return Qt::AlignHCenter;
    case TextAlignment::Right: return Qt::AlignRight;
    case TextAlignment::Left: break;
  }
  return Qt::AlignLeft;
}

// Where a tab in a text goes: the next stop of these, counted from the text's start (Qt
// would otherwise put its stops 80 pixels apart, and a label's "SO#\tPrice Level" runs out).
constexpr double kTabStop = 28;
constexpr int kTabStopPixels = int(kTabStop);

// `text` made ready to wrap word by word at `width`: a word wider than the line (a dotted
// class name in a server's error) gets a chance to break after each of its characters, so
// that it alone breaks and every other word stays whole. Unchanged when every word fits.
QString breakableText(const QFontMetricsF& m, const QString& text, double width) {
  // A text whose whole line fits has no word wider than the line: one shaping instead of one
  // a word.
  if (width <= 0 || m.horizontalAdvance(text) <= width) return text;
  auto isBlank = [](QChar c) { return c.isSpace(); };
  QString out;
  bool changed = false;
  for (qsizetype i = 0; i < text.size();) {
    qsizetype j = i;
    const bool blank = isBlank(text[i]);
    while (j < text.size() && isBlank(text[j]) == blank) ++j;
    const QString run = text.mid(i, j - i);
    if (!blank && width > 0 && m.horizontalAdvance(run) > width) {
      changed = true;
      for (qsizetype k = 0; k < run.size(); ++k) {
        out += run[k];
        if (k + 1 < run.size() && !run[k].isHighSurrogate()) out += QChar(0x200B);  // zero-width space
      }
    } else {
      out += run;
    }
    i = j;
  }
  return changed ? out : text;
}

// The width of `text` on one line, its tabs at their stops, as drawText draws it.
double oneLineWidth(const QFontMetricsF& m, const QString& text) {
  return m.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::TextExpandTabs | Qt::TextSingleLine, text,
                        kTabStopPixels)
      .width();
}

void drawText(QPainter& p, const QRectF& r, const std::string& text, const Font& font, const Color& color,
              TextAlignment align, int lines) {
  const QFont f = qtFont(font);
  const QFontMetricsF m(f);
  p.setFont(f);
  p.setPen(qc(color));
  QTextOption option(qAlign(align) | Qt::AlignVCenter);
  option.setTabStopDistance(kTabStop);
  QString t = qs(text);
  if (lines != 1) {
    option.setWrapMode(QTextOption::WordWrap);
    t = breakableText(m, t, r.width());
  } else {
    option.setWrapMode(QTextOption::NoWrap);
    // One line: a line break the text carries (an expiry kept as "01/2027\n") is no second line.
    while (t.endsWith('\n') || t.endsWith('\r')) t.chop(1);
    t.replace('\n', ' ').replace('\r', ' ');
    if (oneLineWidth(m, t) > r.width() + 0.5) {
      t.replace('\t', ' ');
      t = m.elidedText(t, Qt::ElideRight, r.width());
    }
  }
  p.drawText(r, t, option);
}

// Runs of a label of several lines: wrapped word by word at the label's width, each word in
// its run's colour and font, at most `numberOfLines` lines (0: as many as fit), the block
// centred vertically as a label's text is. A word wider than the label is cut at its edge.
void paintWrappedRuns(QPainter& p, Label& l, const QRectF& r) {
  struct Word {
    QString text;
    QFont font;
    QColor color;
    double width;
    bool space;
  };
  std::vector<std::vector<Word>> lines(1);
  double x = 0, lineHeight = QFontMetricsF(qtFont(l.font())).lineSpacing();
  for (auto& run : l.attributedText()) {
    QFont f = qtFont(run.font.value_or(l.font()));
    f.setStrikeOut(run.strikethrough);
    QFontMetricsF m(f);
    lineHeight = std::max(lineHeight, m.lineSpacing());
    const QColor color = qc(run.color.value_or(l.textColor()));
    const QString text = qs(run.text);
    for (qsizetype i = 0; i < text.size();) {
      const bool space = text[i] == QChar(' ');
      qsizetype j = i;
      while (j < text.size() && (text[j] == QChar(' ')) == space) ++j;
      Word w{text.mid(i, j - i), f, color, m.horizontalAdvance(text.mid(i, j - i)), space};
      i = j;
      if (!w.space && x > 0 && x + w.width > r.width()) {
        lines.emplace_back();
        x = 0;
      }
      if (w.space && x == 0) continue;  // no line begins with a space
      x += w.width;
      lines.back().push_back(std::move(w));
    }
  }
  size_t shown = lines.size();
  if (l.numberOfLines() > 0) shown = std::min(shown, size_t(l.numberOfLines()));
  shown = std::max<size_t>(1, std::min(shown, size_t(std::max(1.0, std::floor(r.height() / lineHeight)))));
  p.save();
  p.setClipRect(r, Qt::IntersectClip);
  double y = (r.height() - lineHeight * double(shown)) / 2;
  for (size_t n = 0; n < shown; ++n, y += lineHeight) {
    double width = 0;
    for (auto& w : lines[n]) width += w.width;
    double left = 0;
    if (l.textAlignment() == TextAlignment::Center) left = (r.width() - width) / 2;
    if (l.textAlignment() == TextAlignment::Right) left = r.width() - width;
    for (auto& w : lines[n]) {
      p.setFont(w.font);
      p.setPen(w.color);
      p.drawText(QRectF(left, y, w.width + 1, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, w.text);
      left += w.width;
    }
  }
  p.restore();
}

void paintLabel(QPainter& p, Label& l) {
  QRectF r(0, 0, l.frame().width(), l.frame().height());
  if (!l.hasAttributedText()) {
    drawText(p, r, l.text(), l.effectiveFont(), l.textColor(), l.textAlignment(), l.numberOfLines());
    return;
  }
  if (l.numberOfLines() != 1) return paintWrappedRuns(p, l, r);
  // Runs on one line, each in its own colour and font.
  double total = 0;
  for (auto& run : l.attributedText()) total += QFontMetricsF(qtFont(run.font.value_or(l.font()))).horizontalAdvance(qs(run.text));
  double x = 0;
  if (l.textAlignment() == TextAlignment::Center) x = (r.width() - total) / 2;
  if (l.textAlignment() == TextAlignment::Right) x = r.width() - total;
  for (auto& run : l.attributedText()) {
    QFont f = qtFont(run.font.value_or(l.font()));
    f.setStrikeOut(run.strikethrough);
    QFontMetricsF m(f);
    double w = m.horizontalAdvance(qs(run.text));
    p.setFont(f);
    p.setPen(qc(run.color.value_or(l.textColor())));
    p.drawText(QRectF(x, 0, w + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, qs(run.text));
    x += w;
  }
}

void paintImage(QPainter& p, const Image& img, const QRectF& r) {
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.drawImage(r, qtImage(img));
}

// A drawing view's drawings, in order, antialiased.
void paintDrawings(QPainter& p, DrawingView& dv) {
  p.save();
  // The drawings are the view's picture: a stroke that left the pad ends at its edge.
  p.setClipRect(QRectF(0, 0, dv.frame().width(), dv.frame().height()), Qt::IntersectClip);
  p.setRenderHint(QPainter::Antialiasing, true);
  for (const auto& d : dv.drawings()) {
    switch (d.kind) {
      case Drawing::Kind::Stroke: {
        if (d.points.empty()) break;
        const Qt::PenCapStyle cap = d.cap == LineCap::Round    ? Qt::RoundCap
                                    : d.cap == LineCap::Square ? Qt::SquareCap
                                                               : Qt::FlatCap;
        p.setPen(QPen(qc(d.color), d.width, Qt::SolidLine, cap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        if (d.points.size() == 1) {
          p.drawPoint(QPointF(d.points[0].x, d.points[0].y));
          break;
        }
        QPainterPath path(QPointF(d.points[0].x, d.points[0].y));
        for (size_t i = 1; i < d.points.size(); ++i) path.lineTo(d.points[i].x, d.points[i].y);
        p.drawPath(path);
        break;
      }
      case Drawing::Kind::Fill: p.fillRect(qr(d.rect), qc(d.color)); break;
      case Drawing::Kind::Picture: paintImage(p, *d.image, qr(d.rect)); break;
    }
  }
  p.restore();
}

void paintButton(QPainter& p, Button& b) {
  QRectF r(0, 0, b.frame().width(), b.frame().height());
  if (auto bg = b.currentBackgroundImage()) paintImage(p, *bg, r);
  if (b.isHighlighted()) p.setOpacity(p.opacity() * 0.5);
  std::string kind = b.kind();
  if (kind == "AlertButton") {
    p.setPen(QPen(QColor(200, 200, 200), 0.5));
    p.drawLine(QPointF(0, 0.25), QPointF(r.width(), 0.25));
    if (b.frame().x() > 0) p.drawLine(QPointF(0.25, 0), QPointF(0.25, r.height()));
  }
  std::string title = b.currentTitle();
  if (auto img = b.currentImage()) {
    Size s = img->size();
    double k = std::min({1.0, r.width() / std::max(1.0, s.width), r.height() / std::max(1.0, s.height)});
    double w = s.width * k, h = s.height * k;
    double x = title.empty() ? (r.width() - w) / 2 : 4;
    paintImage(p, *img, QRectF(x, (r.height() - h) / 2, w, h));
    if (!title.empty()) r.setLeft(x + w + 4);
  }
  if (!title.empty()) drawText(p, r, title, b.titleFont(), b.currentTitleColor(), b.contentAlignment(), 1);
}

void paintTextField(QPainter& p, TextField& f) {
  QRectF r(0, 0, f.frame().width(), f.frame().height());
  p.setRenderHint(QPainter::Antialiasing, true);
  if (f.borderStyle() == BorderStyle::RoundedRect) {
    p.setPen(QPen(QColor(190, 190, 190), 1));
    if (!f.backgroundColor()) p.setBrush(Qt::white);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setBrush(Qt::NoBrush);
  } else if (f.borderStyle() == BorderStyle::Line || f.borderStyle() == BorderStyle::Bezel) {
    p.setPen(QPen(QColor(120, 120, 120), 1));
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  const Rect area = f.textRect();
  const QRectF inner(area.x(), area.y(), area.width(), area.height());
  const bool empty = f.text().empty();
  const bool editing = f.isFirstResponder();
  QString shown = qs(f.displayText());
  shown.replace('\n', ' ').replace('\r', ' ');  // as drawText shows one line
  // Not edited, a field that shrinks its text draws it at the size that fits (`effectiveFont`).
  const Font drawn = f.effectiveFont();
  const QFont font = qtFont(drawn);
  const QFontMetricsF m(font);
  const double width = m.horizontalAdvance(shown);
  // A text wider than its area starts at the area's left edge whatever its alignment, scrolled
  // while it is edited so that the caret shows (`TextField::textScroll`).
  const double start = width > inner.width()                          ? inner.left() - f.textScroll()
                       : f.textAlignment() == TextAlignment::Center ? inner.center().x() - width / 2
                       : f.textAlignment() == TextAlignment::Right  ? inner.right() - width
                                                                    : inner.left();
  // Where the text's UTF-16 offset `i` falls (a secure field shows one bullet a unit).
  auto xAt = [&](size_t i) {
    return std::clamp(start + m.horizontalAdvance(shown.left(qsizetype(i))), inner.left(), inner.right());
  };
  const double lineTop = (r.height() - m.height()) / 2;
  const Range sel = f.selectedRange();
  if (editing && !empty && sel.length > 0)
    p.fillRect(QRectF(xAt(sel.location), lineTop, xAt(sel.location + sel.length) - xAt(sel.location), m.height()),
               QColor(179, 215, 255));
  Color color = empty ? Color::white(0.7) : f.textColor();
  if (editing && !empty && width > inner.width()) {
    // The whole line where it has scrolled to, cut at the edges of the area: no ellipsis hides
    // what is being typed.
    p.save();
    p.setClipRect(inner, Qt::IntersectClip);
    p.setFont(font);
    p.setPen(qc(color));
    p.drawText(QRectF(start, 0, width + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    p.restore();
  } else {
    drawText(p, inner, f.displayText(), drawn, color, f.textAlignment(), 1);
  }
  if (editing && sel.length == 0) {
    // The caret stands in the gap before the character at its offset (or after the last
    // one), so it covers no letter; in an empty field it stands before the placeholder.
    double x = empty ? start - 2 : start + m.horizontalAdvance(shown.left(qsizetype(sel.location)));
    if (!empty && sel.location == 0) x -= 1.5;
    if (!empty && sel.location >= size_t(shown.size())) x += 1.5;
    p.setPen(QPen(qc(Color::systemBlue()), 2));
    p.drawLine(QPointF(x, lineTop), QPointF(x, lineTop + m.height()));
  }
}

void paintSwitch(QPainter& p, Switch& s) {
  QRectF r(0, 0, Switch::kWidth, Switch::kHeight);
  p.setRenderHint(QPainter::Antialiasing, true);
  Color on = s.onTintColor().value_or(Color::rgb(0.3, 0.85, 0.39));
  p.setPen(QPen(QColor(220, 220, 220), 1));
  p.setBrush(s.isOn() ? qc(on) : QColor(Qt::white));
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
  double d = r.height() - 4;
  double x = s.isOn() ? r.width() - d - 2 : 2;
  p.setPen(QPen(QColor(200, 200, 200), 0.5));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, 2, d, d));
  if (!s.isEnabled()) p.fillRect(r, QColor(255, 255, 255, 120));
}

void paintSegmented(QPainter& p, SegmentedControl& s) {
  QRectF r(0, 0, s.frame().width(), s.frame().height());
  QColor tint = qc(s.tintColor().value_or(Color::systemBlue()));
  p.setRenderHint(QPainter::Antialiasing, true);
  for (int i = 0; i < s.numberOfSegments(); ++i) {
    QRectF seg = qr(s.segmentRect(i));
    bool sel = i == s.selectedSegmentIndex();
    if (sel) p.fillRect(seg, tint);
    drawText(p, seg, s.titleForSegmentAtIndex(i), Font::systemFont(13), sel ? Color::whiteColor() : Color{tint.redF(), tint.greenF(), tint.blueF(), 1},
             TextAlignment::Center, 1);
    if (i > 0) {
      p.setPen(QPen(tint, 1));
      p.drawLine(seg.topLeft(), seg.bottomLeft());
    }
  }
  p.setPen(QPen(tint, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

void paintStepper(QPainter& p, Stepper& s) {
  QRectF r(0, 0, s.frame().width(), s.frame().height());
  QColor tint = qc(s.tintColor().value_or(Color::systemBlue()));
  Color t{tint.redF(), tint.greenF(), tint.blueF(), 1};
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(tint, 1));
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  p.drawLine(QPointF(r.width() / 2, 0), QPointF(r.width() / 2, r.height()));
  drawText(p, QRectF(0, 0, r.width() / 2, r.height()), "\u2212", Font::systemFont(20), t, TextAlignment::Center, 1);
  drawText(p, QRectF(r.width() / 2, 0, r.width() / 2, r.height()), "+", Font::systemFont(20), t, TextAlignment::Center, 1);
}

void paintPicker(QPainter& p, PickerView& pv) {
  QRectF r(0, 0, pv.frame().width(), pv.frame().height());
  if (!pv.backgroundColor()) p.fillRect(r, Qt::white);
  int n = pv.numberOfComponents();
  if (n == 0) return;
  double cw = r.width() / n, rh = PickerView::kRowHeight, mid = (r.height() - rh) / 2;
  for (int c = 0; c < n; ++c) {
    int sel = pv.selectedRowInComponent(c);
    for (int d = -3; d <= 3; ++d) {
      int row = sel + d;
      if (row < 0 || row >= pv.numberOfRowsInComponent(c)) continue;
      QRectF cell(c * cw, mid + d * rh, cw, rh);
      drawText(p, cell, pv.titleForRow(row, c), d == 0 ? Font::systemFont(21) : Font::systemFont(18),
               d == 0 ? Color::black() : Color::white(0.6 + 0.08 * std::abs(d)), TextAlignment::Center, 1);
    }
  }
  p.setPen(QPen(QColor(200, 200, 200), 1));
  p.drawLine(QPointF(0, mid), QPointF(r.width(), mid));
  p.drawLine(QPointF(0, mid + rh), QPointF(r.width(), mid + rh));
}

void paintSpinner(QPainter& p, ActivityIndicatorView& a) {
  if (!a.isAnimating()) return;
  p.setRenderHint(QPainter::Antialiasing, true);
  QPointF c(a.frame().width() / 2, a.frame().height() / 2);
  double radius = std::min(c.x(), c.y());
  for (int i = 0; i < 12; ++i) {
    double ang = i * M_PI / 6;
    QColor col = qc(a.color());
    col.setAlphaF(float(0.25 + 0.75 * i / 11.0));
    p.setPen(QPen(col, std::max(2.0, radius / 5), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(std::cos(ang), std::sin(ang)) * radius * 0.5, c + QPointF(std::cos(ang), std::sin(ang)) * radius * 0.95);
  }
}

void paintCell(QPainter& p, TableViewCell& cell) {
  QRectF r(0, 0, cell.frame().width(), cell.frame().height());
  if (cell.isSelected() && cell.selectionStyle() != SelectionStyle::None) p.fillRect(r, QColor(217, 217, 217));
  Color sep = cell.tableView() ? cell.tableView()->separatorColor() : Color::white(0.8);
  p.setPen(QPen(qc(sep), 1));
  p.drawLine(QPointF(15, r.height() - 0.5), QPointF(r.width(), r.height() - 0.5));
  if (!cell.accessoryView() && cell.swipeState() == 0) {
    QRectF acc(r.width() - 30, 0, 24, r.height());
    switch (cell.accessoryType()) {
      case AccessoryType::DisclosureIndicator:
        drawText(p, acc, "\u203A", Font::systemFont(24), Color::white(0.75), TextAlignment::Center, 1);
        break;
      case AccessoryType::Checkmark:
        drawText(p, acc, "\u2713", Font::boldSystemFont(18), cell.tintColor().value_or(Color::systemBlue()), TextAlignment::Center, 1);
        break;
      case AccessoryType::DetailButton:
      case AccessoryType::DetailDisclosureButton:
        drawText(p, acc, "\u24D8", Font::systemFont(20), cell.tintColor().value_or(Color::systemBlue()), TextAlignment::Center, 1);
        break;
      case AccessoryType::None: break;
    }
  }
}

void paintIndex(QPainter& p, TableIndexView& idx) {
  if (idx.titles.empty()) return;
  double h = idx.frame().height() / idx.titles.size();
  for (size_t i = 0; i < idx.titles.size(); ++i)
    drawText(p, QRectF(0, i * h, idx.frame().width() - TableIndexView::kTitleInset, h), idx.titles[i],
             TableIndexView::titleFont(), Color::systemBlue(), TextAlignment::Right, 1);
}

// What each kind paints over its background, before its subviews.
void paintContent(QPainter& p, View& v) {
  if (auto* l = dynamic_cast<Label*>(&v)) return paintLabel(p, *l);
  if (auto* b = dynamic_cast<Button*>(&v)) return paintButton(p, *b);
  if (auto* f = dynamic_cast<TextField*>(&v)) return paintTextField(p, *f);
  if (auto* s = dynamic_cast<Switch*>(&v)) return paintSwitch(p, *s);
  if (auto* s = dynamic_cast<SegmentedControl*>(&v)) return paintSegmented(p, *s);
  if (auto* s = dynamic_cast<Stepper*>(&v)) return paintStepper(p, *s);
  if (auto* pv = dynamic_cast<PickerView*>(&v)) return paintPicker(p, *pv);
  if (auto* dp = dynamic_cast<DatePicker*>(&v)) {
    QRectF r(0, 0, v.frame().width(), v.frame().height());
    if (!v.backgroundColor()) p.fillRect(r, Qt::white);
    return drawText(p, r, dp->displayText(), Font::systemFont(21), Color::black(), TextAlignment::Center, 1);
  }
  if (auto* dv = dynamic_cast<DrawingView*>(&v)) return paintDrawings(p, *dv);
  if (auto* iv = dynamic_cast<ImageView*>(&v)) {
    if (iv->image()) paintImage(p, *iv->image(), qr(iv->imageRect()));
    return;
  }
  if (auto* a = dynamic_cast<ActivityIndicatorView*>(&v)) return paintSpinner(p, *a);
  if (auto* c = dynamic_cast<TableViewCell*>(&v)) return paintCell(p, *c);
  if (auto* i = dynamic_cast<TableIndexView*>(&v)) return paintIndex(p, *i);
  if (auto* tv = dynamic_cast<TextView*>(&v)) {
    // A text view scrolls its text: what does not fit stays inside it, as in any scroll view.
    // The text is wrapped as the model's measures wrap it, so its content ends at its last line.
    p.setClipRect(QRectF(0, 0, v.frame().width(), v.frame().height()), Qt::IntersectClip);
    const double inset = TextView::kTextInset, top = -tv->contentOffset().y;
    const QRectF r(inset, inset + top, std::max(1.0, v.frame().width() - 2 * inset), tv->contentSize().height);
    const QFont f = qtFont(tv->font());
    p.setFont(f);
    p.setPen(qc(tv->textColor()));
    QTextOption option(qAlign(tv->textAlignment()) | Qt::AlignTop);
    option.setWrapMode(QTextOption::WordWrap);
    option.setTabStopDistance(kTabStop);
    p.drawText(r, breakableText(QFontMetricsF(f), qs(tv->text()), r.width()), option);
    // Where what shows lies in the whole text, as an alert's long message shows it.
    const double shown = v.frame().height(), whole = tv->contentSize().height;
    const double travel = tv->maximumOffset().y - tv->minimumOffset().y;
    if (tv->showsVerticalScrollIndicator() && whole > shown + 0.5 && travel > 0) {
      const double length = std::max(12.0, shown * shown / whole);
      const double at = std::clamp((tv->contentOffset().y - tv->minimumOffset().y) / travel, 0.0, 1.0);
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 90));
      p.drawRoundedRect(QRectF(v.frame().width() - 3.5, at * (shown - length), 3, length), 1.5, 1.5);
      p.setBrush(Qt::NoBrush);
    }
    if (tv->isFirstResponder()) {
      const Rect c = tv->caretRect();
      p.setPen(QPen(qc(Color::systemBlue()), 2));
      p.drawLine(QPointF(c.midX(), c.y() + top), QPointF(c.midX(), c.maxY() + top));
    }
    return;
  }
  if (auto* nb = dynamic_cast<NavigationBar*>(&v)) {
    QRectF r(0, 0, v.frame().width(), v.frame().height());
    // Right below the status bar, the bar's background reaches up behind it.
    const double up = nb->extendsUnderStatusBar() ? Window::kStatusBarHeight : 0;
    p.fillRect(QRectF(0, -up, r.width(), r.height() + up), qc(nb->effectiveBackground()));
    p.setPen(QPen(QColor(0, 0, 0, 60), 0.5));
    p.drawLine(QPointF(0, r.height() - 0.25), QPointF(r.width(), r.height() - 0.25));
    return;
  }
  if (auto* tb = dynamic_cast<Toolbar*>(&v)) {
    QRectF r(0, 0, v.frame().width(), v.frame().height());
    p.fillRect(r, qc(tb->barTintColor().value_or(Color::white(0.97))));
    p.setPen(QPen(QColor(0, 0, 0, 60), 0.5));
    p.drawLine(QPointF(0, 0.25), QPointF(r.width(), 0.25));
  }
}

void paintStatusBar(QPainter& p, Window& w) {
  if (w.statusBarHidden()) return;
  Color c = w.effectiveStatusBarStyle() == StatusBarStyle::LightContent ? Color::whiteColor() : Color::black();
  drawText(p, QRectF(0, 0, w.frame().width(), Window::kStatusBarHeight), "9:41", Font::boldSystemFont(12), c,
           TextAlignment::Center, 1);
  if (Application::shared().isNetworkActivityIndicatorVisible())
    drawText(p, QRectF(6, 0, 60, Window::kStatusBarHeight), "\u25CC", Font::systemFont(12), c, TextAlignment::Left, 1);
}

std::unordered_map<uint64_t, QImage>& imageCache() {
  static std::unordered_map<uint64_t, QImage> cache;
  return cache;
}

}  // namespace

QFont qtFont(const Font& font) {
  QFont f;
  if (!font.name.empty() && font.name.find("Helvetica") == std::string::npos &&
      font.name.find("System") == std::string::npos)
    f.setFamily(QString::fromStdString(font.name));
  f.setPixelSize(std::max(1, int(std::lround(font.size))));
  f.setBold(font.bold);
  return f;
}

QImage qtImage(const Image& image) {
  auto& cache = imageCache();
  auto it = cache.find(image.identity());
  if (it != cache.end()) return it->second;
  if (cache.size() > 256) cache.clear();
  QImage q(image.rgba().data(), image.pixelWidth(), image.pixelHeight(), image.pixelWidth() * 4, QImage::Format_RGBA8888);
  QImage copy = q.copy();
  cache[image.identity()] = copy;
  return copy;
}

namespace {

// Fills `r` as QPainter::fillRect does, without Qt's pool of painting threads. Qt fills an
// opaque rectangle at once, but blends a path, or a translucent rectangle of more than about a
// hundred rows (a dimmed screen), on threads of its pool and waits for them: on a busy machine
// starting and waking them held the first frame back by tens of milliseconds. Bands of 64
// rows are blended on the painting thread, the same pixels as one fill.
void fillRectOnThisThread(QPainter& p, const QRectF& r, const QColor& color) {
  constexpr int kBand = 64;
  const QTransform t = p.transform();
  if ((color.alpha() == 255 && p.opacity() >= 1) || t.type() > QTransform::TxScale ||
      p.testRenderHint(QPainter::Antialiasing)) {
    p.fillRect(r, color);
    return;
  }
  // The device rectangle Qt's raster engine fills for `r` (each edge rounded).
  const QRectF d = t.mapRect(r.normalized());
  const int x1 = qRound(d.left()), x2 = qRound(d.right()), y1 = qRound(d.top()), y2 = qRound(d.bottom());
  p.save();
  p.resetTransform();
  for (int y = y1; y < y2; y += kBand) p.fillRect(QRect(x1, y, x2 - x1, std::min(kBand, y2 - y)), color);
  p.restore();
}

}  // namespace

void paintView(QPainter& p, View& v) {
  if (v.isHidden() || v.alpha() <= 0.01) return;
  p.save();
  p.translate(v.frame().x(), v.frame().y());
  p.setOpacity(p.opacity() * v.alpha());
  QRectF r(0, 0, v.frame().width(), v.frame().height());
  QPainterPath clip;
  if (v.cornerRadius() > 0) {
    clip.addRoundedRect(r, v.cornerRadius(), v.cornerRadius());
    p.setRenderHint(QPainter::Antialiasing, true);
  } else {
    clip.addRect(r);
  }
  // A square view is filled and clipped as a rectangle (see fillRectOnThisThread).
  const bool square = v.cornerRadius() <= 0;
  if (auto bg = v.backgroundColor(); bg && !bg->isClear()) {
    if (square)
      fillRectOnThisThread(p, r, qc(*bg));
    else
      p.fillPath(clip, qc(*bg));
  }
  if (v.clipsToBounds()) {
    if (square)
      p.setClipRect(r, Qt::IntersectClip);
    else
      p.setClipPath(clip, Qt::IntersectClip);
  }
  paintContent(p, v);
  p.save();
  p.translate(-v.bounds().x(), -v.bounds().y());
  for (auto& s : std::vector<std::shared_ptr<View>>(v.subviews())) paintView(p, *s);
  p.restore();
  if (v.borderWidth() > 0) {
    p.setClipping(false);
    p.setPen(QPen(qc(v.borderColor()), v.borderWidth()));
    p.setBrush(Qt::NoBrush);
    double half = v.borderWidth() / 2;
    if (v.cornerRadius() > 0)
      p.drawRoundedRect(r.adjusted(half, half, -half, -half), v.cornerRadius(), v.cornerRadius());
    else
      p.drawRect(r.adjusted(half, half, -half, -half));
  }
  p.restore();
}

void paintWindow(QPainter& p, Window& w) {
  setUpFonts();
  w.layoutIfNeeded();
  p.fillRect(QRectF(0, 0, w.frame().width(), w.frame().height()), qc(w.backgroundColor().value_or(Color::black())));
  auto screens = w.screenViews();
  bool statusDrawn = false;
  for (auto& s : std::vector<std::shared_ptr<View>>(w.subviews())) {
    bool isScreen = std::find(screens.begin(), screens.end(), s.get()) != screens.end();
    if (!isScreen && !statusDrawn) {
      paintStatusBar(p, w);
      statusDrawn = true;
    }
    if (isScreen && w.isCovered(s.get())) continue;
    paintView(p, *s);
  }
  if (!statusDrawn) paintStatusBar(p, w);
}

QImage renderWindow(Window& w, double scale) {
  QImage img(int(std::lround(w.frame().width() * scale)), int(std::lround(w.frame().height() * scale)),
             QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  QPainter p(&img);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.scale(scale, scale);
  paintWindow(p, w);
  p.end();
  return img;
}

bool saveScreenshot(Window& w, const std::string& path, double scale) {
  return renderWindow(w, scale).save(QString::fromStdString(path), "PNG");
}

namespace {

// fontconfig's set-up (`FcInit`), looked up rather than linked, so that a Qt without
// fontconfig works as before; null without it.
using FcInitFunction = int (*)();
FcInitFunction fcInit() {
  static const auto init = reinterpret_cast<FcInitFunction>(::dlsym(RTLD_DEFAULT, "FcInit"));
  return init;
}

}  // namespace

void setUpFonts() {
  static std::once_flag once;
  if (const auto init = fcInit()) std::call_once(once, [init] { init(); });
}

namespace {

// The sizes measured so far, by text, font, width and lines: each layout of a screen measures
// its labels again, most of them the same text as the time before, and each measuring lays the
// text out anew. The measuring thread's own (the model's main thread), emptied when it grows
// large.
class MeasuredSizes {
 public:
  std::optional<Size> find(const std::string& text, const Font& font, double maxWidth, int maxLines) {
    key(text, font, maxWidth, maxLines);
    const auto it = sizes_.find(key_);
    if (it == sizes_.end()) return std::nullopt;
    return it->second;
  }
  // Keeps `size` under the key of the last `find`.
  void keep(const Size& size) {
    if (sizes_.size() >= kMostSizes) sizes_.clear();
    sizes_.emplace(key_, size);
  }

 private:
  static constexpr size_t kMostSizes = 4096;
  void key(const std::string& text, const Font& font, double maxWidth, int maxLines) {
    key_.clear();
    const auto add = [this](const auto& value) { key_.append(reinterpret_cast<const char*>(&value), sizeof value); };
    add(font.size);
    add(maxWidth);
    add(maxLines);
    add(font.bold);
    add(font.name.size());
    key_ += font.name;
    key_ += text;
  }
  std::string key_;
  std::unordered_map<std::string, Size> sizes_;
};

}  // namespace

void installTextMetrics() {
  setTextMeasurer([](const std::string& text, const Font& font, double maxWidth, int maxLines) -> Size {
    thread_local MeasuredSizes measured;
    if (const auto size = measured.find(text, font, maxWidth, maxLines)) return *size;
    setUpFonts();
    QFontMetricsF m(qtFont(font));
    QString t = QString::fromStdString(text);
    QRectF r;
    const int flags = Qt::AlignLeft | Qt::TextExpandTabs;
    if (maxWidth > 0)
      r = m.boundingRect(QRectF(0, 0, maxWidth, 1e6), flags | Qt::TextWordWrap, breakableText(m, t, maxWidth),
                         kTabStopPixels);
    else
      r = m.boundingRect(QRectF(0, 0, 1e6, 1e6), flags, t, kTabStopPixels);
    double h = r.height();
    if (maxLines > 0) h = std::min(h, m.lineSpacing() * maxLines);
    const Size size{std::ceil(r.width()), std::ceil(std::max(h, m.height()))};
    measured.keep(size);
    return size;
  });
  // The lines as drawText breaks them.
  setTextWrapper([](const std::string& text, const Font& font, double maxWidth) {
    setUpFonts();
    const QFont f = qtFont(font);
    const QFontMetricsF m(f);
    QString t = breakableText(m, QString::fromStdString(text), maxWidth);
    t.replace('\n', QChar::LineSeparator);
    QTextLayout layout(t, f);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setTabStopDistance(kTabStop);
    layout.setTextOption(option);
    std::vector<std::string> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(maxWidth);
      QString shown = t.mid(line.textStart(), line.textLength());
      shown.remove(QChar(0x200B)).replace(QChar::LineSeparator, '\n');
      lines.push_back(shown.toStdString());
    }
    layout.endLayout();
    return lines;
  });
}

}  // namespace ui::qt
