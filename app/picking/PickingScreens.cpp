/*
 * Makes the picking screens available by name: two state marks go in as drawing closures and three
 * view controllers into the shared registry. Both marks share one routine that paints a disc and
 * then lays the white strokes over it, at positions given as fractions of the side.
 */
#include "app/picking/PickingScreens.h"

#include <cmath>

#include "app/picking/PickTicketViewController.h"
#include "app/picking/PickUpViewController.h"
#include "platform/ui/Image.h"

namespace orvo {

namespace {

using ui::Color;
using ui::Point;

// A disc of `colour` with a white mark drawn by `mark`, for any name no resource provides,
// drawn the first time a screen asks for it.
void drawMark(const char* name, Color colour, std::function<void(ui::ImageContext&, double)> mark) {
  // The closure holds its own copies of the colour and the mark, because it runs after this
  // function has returned.
  ui::Image::registerNamedDrawing(name, [colour, mark = std::move(mark)] {
    constexpr double side = 96;
    ui::ImageContext c({side, side}, false, 1);
    // One-point rows build the disc, each as wide as the circle at the row's middle: at y = 0,
    // half is sqrt(48² - 47.5²), about 6.9.
    for (double y = 0; y < side; ++y) {
      const double half =
          std::sqrt(std::max(0.0, (side / 2) * (side / 2) - (y + 0.5 - side / 2) * (y + 0.5 - side / 2)));
      c.fillRect({side / 2 - half, y, 2 * half, 1}, colour);
    }
    mark(c, side);
    return c.image();
  });
}

}  // namespace

void registerPickingScreens() {
  drawMark("Checkmark-96.png", Color::rgb(0.15, 0.55, 0.15), [](ui::ImageContext& c, double s) {
    c.strokePath({{s * 0.27, s * 0.52}, {s * 0.43, s * 0.68}, {s * 0.73, s * 0.34}}, 9, Color::whiteColor());
  });
  drawMark("Error-96.png", Color::rgb(0.85, 0.45, 0.1), [](ui::ImageContext& c, double s) {
    c.strokeLine({s / 2, s * 0.24}, {s / 2, s * 0.58}, 10, Color::whiteColor());
    c.fillRect({s / 2 - 5, s * 0.68, 10, 10}, Color::whiteColor());
  });

  auto& r = ui::ViewControllerRegistry::shared();
  r.add<PickTicketViewController>("PickTicketViewController");
  r.add<PickUpViewController>("PickUpViewController");
  r.add<SizeQtyViewController>("SizeQtyViewController");
}

}  // namespace orvo
