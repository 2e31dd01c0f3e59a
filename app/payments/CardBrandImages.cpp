/*
 * Draws the card brands' marks from simple shapes, so that no picture files are needed for them.
 * Registration pairs each name with a painter, and `drawIfMissing` wraps the painter in a closure
 * that makes a fresh 60 by 38 canvas, paints on it and returns the picture. The painters build on
 * the shared helpers for the card outline, discs and stroked letters. Later shapes cover earlier
 * ones, so the face has to be painted first.
 */
#include "app/payments/CardBrandImages.h"

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Image.h"

namespace orvo {
namespace {

using ui::Color;
using ui::ImageContext;
using ui::Point;

// A card's face, 60 by 38 points: `paint` draws on it in those points.
constexpr double kWidth = 60, kHeight = 38;

// The closure keeps its own copy of `paint`, because it is stored under the name and can run after
// this call has returned.
void drawIfMissing(const std::string& name, std::function<void(ImageContext&)> paint) {
  ui::Image::registerNamedDrawing(name, [paint] {
    ImageContext ctx({kWidth, kHeight}, false, 2);
    paint(ctx);
    return ctx.image();
  });
}

// A filled disc (a round-capped stroke of no length).
void disc(ImageContext& c, Point centre, double radius, Color color) {
  // The line is only 0.02 long, so its round caps make the disc; the pen is as wide as the
  // diameter, 22 for a radius of 11.
  c.strokeLine({centre.x - 0.01, centre.y}, {centre.x + 0.01, centre.y}, 2 * radius, color);
}

// The card's outline on `background`.
void face(ImageContext& c, Color background, Color edge) {
  // The fill is inset by 1 point, and the 1-point edge is centred on that border, covering 0.5 to
  // 1.5, so nothing is cut off at the canvas. The path repeats its first corner to close the
  // outline.
  c.fillRect({1, 1, kWidth - 2, kHeight - 2}, background);
  c.strokePath({{1, 1}, {kWidth - 1, 1}, {kWidth - 1, kHeight - 1}, {1, kHeight - 1}, {1, 1}}, 1, edge);
}

// Block letters of strokes, each `w` wide and `h` high from (x, y); unknown letters are left out.
void letters(ImageContext& c, const std::string& text, double x, double y, double w, double h, double gap,
             double pen, Color color) {
  // l, r, t and b are the letter's box, m its middle height and cx its middle across. "VISA" from
  // x = 9 with w = 8 and gap = 3 starts its letters at 9, 20, 31 and 42 and ends at 50.
  for (char ch : text) {
    const double l = x, r = x + w, t = y, b = y + h, m = y + h / 2, cx = x + w / 2;
    switch (ch) {
      case 'V': c.strokePath({{l, t}, {cx, b}, {r, t}}, pen, color); break;
      case 'I': c.strokeLine({cx, t}, {cx, b}, pen, color); break;
      case 'S': c.strokePath({{r, t}, {l, t}, {l, m}, {r, m}, {r, b}, {l, b}}, pen, color); break;
      case 'A':
        c.strokePath({{l, b}, {cx, t}, {r, b}}, pen, color);
        c.strokeLine({l + w * 0.25, m + h * 0.1}, {r - w * 0.25, m + h * 0.1}, pen, color);
        break;
      case 'M': c.strokePath({{l, b}, {l, t}, {cx, m}, {r, t}, {r, b}}, pen, color); break;
      case 'E':
        c.strokePath({{r, t}, {l, t}, {l, b}, {r, b}}, pen, color);
        c.strokeLine({l, m}, {r - w * 0.2, m}, pen, color);
        break;
      case 'X':
        c.strokeLine({l, t}, {r, b}, pen, color);
        c.strokeLine({r, t}, {l, b}, pen, color);
        break;
      default: break;
    }
    // Runs for unknown letters too, so they leave a blank of one letter's width.
    x += w + gap;
  }
}

void visa(ImageContext& c) {
  const Color blue = Color::rgb(0.1, 0.12, 0.55), gold = Color::rgb(0.97, 0.71, 0.0);
  face(c, Color::whiteColor(), Color::lightGray());
  c.fillRect({1, 1, kWidth - 2, 6}, blue);
  c.fillRect({1, kHeight - 7, kWidth - 2, 6}, gold);
  letters(c, "VISA", 9, 12, 8, 13, 3, 2.6, blue);
}

// The centres are at x = 23 and 37, 14 apart with a radius of 11, so the discs overlap from 26 to
// 34. The second is slightly transparent and must come last for the first to show through it.
void master(ImageContext& c) {
  face(c, Color::rgb(0.12, 0.12, 0.14), Color::rgb(0.12, 0.12, 0.14));
  disc(c, {kWidth / 2 - 7, kHeight / 2}, 11, Color::rgb(0.92, 0.0, 0.11));
  disc(c, {kWidth / 2 + 7, kHeight / 2}, 11, Color::rgb(0.97, 0.62, 0.11).withAlpha(0.85));
}

void amex(ImageContext& c) {
  const Color blue = Color::rgb(0.0, 0.44, 0.8);
  face(c, blue, blue);
  letters(c, "AMEX", 8, 12, 8, 13, 3, 2.4, Color::whiteColor());
}

void discover(ImageContext& c) {
  const Color orange = Color::rgb(0.96, 0.45, 0.1);
  face(c, Color::whiteColor(), Color::lightGray());
  disc(c, {kWidth / 2, kHeight / 2 - 3}, 9, orange);
  c.fillRect({1, kHeight - 8, kWidth - 2, 7}, orange);
}

// A card of no known brand: its magnetic stripe and a chip.
void plain(ImageContext& c) {
  face(c, Color::white(0.93), Color::gray());
  c.fillRect({1, 7, kWidth - 2, 7}, Color::darkGray());
  c.fillRect({8, 20, 10, 8}, Color::rgb(0.85, 0.7, 0.3));
}

}  // namespace

// Each brand is registered under two names with the same painter; the unknown card has only its
// "icon_cc_" name.
void registerCardBrandImages() {
  const std::vector<std::pair<const char*, void (*)(ImageContext&)>> brands{
      {"visa", visa}, {"master", master}, {"amex", amex}, {"discover", discover}};
  for (auto& [brand, paint] : brands) {
    drawIfMissing(std::string(brand) + ".png", paint);
    drawIfMissing(std::string("icon_cc_") + brand + ".png", paint);
  }
  drawIfMissing("icon_cc_list.png", plain);
}

}  // namespace orvo
