/*
 * Presents screens modally and tells the user when that fails. The presenting functions all end in
 * presentNamedScreen, which tries the presentation first and only on refusal works out a reason
 * and shows an alert. Wrapping a screen in a styled navigation controller is a separate step, done
 * before presenting.
 */
#include "app/core/ScreenNavigation.h"

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/Util.h"

namespace orvo {

namespace {

// Why `from` cannot present now, in the user's words.
std::string refusalReason(ui::ViewController& from) {
  ui::ViewController* host = &from;
  while (host->parentViewController()) host = host->parentViewController();
  // Looks at the outermost container, because a screen inside a navigation controller may be
  // covered by something presented from that container.
  if (host->presentedViewController()) return "another screen or message is still open over this one";
  return "this screen is no longer shown";
}

}  // namespace

std::shared_ptr<ui::NavigationController> styledNavigation(std::shared_ptr<ui::ViewController> screen,
                                                           std::optional<ui::ModalTransitionStyle> transition) {
  // No screen gives no controller, which presentInNewNavigation turns into a null result.
  if (!screen) return nullptr;
  auto nav = std::make_shared<ui::NavigationController>(std::move(screen));
  Util::setDefaultNavTitle(*nav);
  if (transition) nav->setModalTransitionStyle(*transition);
  nav->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
  return nav;
}

bool presentScreen(ui::ViewController& from, std::shared_ptr<ui::ViewController> screen, bool animated,
                   std::function<void()> completion) {
  return presentNamedScreen(from, std::move(screen), "screen", animated, std::move(completion));
}

bool presentNamedScreen(ui::ViewController& from, std::shared_ptr<ui::ViewController> screen, const std::string& name,
                        bool animated, std::function<void()> completion) {
  // A null screen fails without an alert; only a refused presentation is reported to the user.
  if (!screen) return false;
  if (from.presentViewController(std::move(screen), animated, std::move(completion))) return true;
  // Above everything, as the window shows it: this needs no screen to present it.
  AlertClass::showLegacy(kAppAlertTitle,
                         "The " + name + " could not be opened: " + refusalReason(from) + ". Please try again.", "OK");
  return false;
}

std::shared_ptr<ui::NavigationController> presentInNewNavigation(ui::ViewController& from,
                                                                  std::shared_ptr<ui::ViewController> screen,
                                                                  bool animated,
                                                                  std::optional<ui::ModalTransitionStyle> transition) {
  auto nav = styledNavigation(std::move(screen), transition);
  // Passes a copy of the pointer so that nav can still be returned. Null therefore means either no
  // screen or a refusal, and the user has been told only of the latter.
  if (!nav || !presentScreen(from, nav, animated)) return nullptr;
  return nav;
}

}  // namespace orvo
