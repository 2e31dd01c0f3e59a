#pragma once
// Presenting a screen modally, and inside a new navigation controller with the application's
// bar style (white title and buttons on a black, translucent bar), full screen. Every screen
// that opens another "on top" (main menu, order type, customer list, about, ...) does it
// with one of these calls:
//
//   if (!presentInNewNavigation(*this, makeScreen("CustomerView"))) return;
//   if (!presentScreen(*this, picker)) return;
//   if (!presentNamedScreen(*this, composer, "mail window")) return;
//
// The presenter is `from`'s outermost container (for a screen in a navigation controller,
// that controller, so the new stack covers the whole current stack). A presentation can be
// refused: `from` is not on screen, or it already presents another screen (an alert, a screen
// opened a moment before). A refusal is never silent: the user is told over everything (a
// window-level alert) that the screen could not be opened and why, and the caller hears it
// (false, or no navigation controller), so it leaves as it was what it set up for the
// screen. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"

namespace orvo {

// The navigation controller alone, styled and full screen, for a screen that presents it in
// its own way (for example once it is on screen itself).
std::shared_ptr<ui::NavigationController> styledNavigation(
    std::shared_ptr<ui::ViewController> screen, std::optional<ui::ModalTransitionStyle> transition = std::nullopt);

// Presents `screen` from `from` (see above). True when it is on screen; false when it was
// refused (the user has been told) or there is no screen.
[[nodiscard]] bool presentScreen(ui::ViewController& from, std::shared_ptr<ui::ViewController> screen,
                                 bool animated = true, std::function<void()> completion = nullptr);

// As `presentScreen`, the refusal naming the screen as the user knows it ("mail window":
// "The mail window could not be opened: ...").
[[nodiscard]] bool presentNamedScreen(ui::ViewController& from, std::shared_ptr<ui::ViewController> screen,
                                      const std::string& name, bool animated = true,
                                      std::function<void()> completion = nullptr);

// `screen` in a new styled navigation controller presented from `from` through
// `presentScreen`: the navigation controller, or nothing when `screen` is empty or the
// presentation was refused (and the user told).
[[nodiscard]] std::shared_ptr<ui::NavigationController> presentInNewNavigation(
    ui::ViewController& from, std::shared_ptr<ui::ViewController> screen, bool animated = true,
    std::optional<ui::ModalTransitionStyle> transition = std::nullopt);

}  // namespace orvo
