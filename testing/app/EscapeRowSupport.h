#pragma once
// The Escape row of a question of two answers: every question the build finds in the product
// (scripts/check-question-rows) has one, a test of a suite named ...EscapeRow named after the
// question's place. The row brings the question up through its screen as a user does, and
// `escapeFault` presses the desktop's Escape on it, as the renderer does, and says what a user
// would not expect: where the question's "No" changes nothing, Escape answers it (the question
// goes); where "No" changes something (drops a scan, deletes an order), Escape leaves the
// question up. Either way nothing the user has changes, as the row's own reading of it (`has`)
// shows before and after. Header-only; test code.

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/harness/Harness.h"
#include "testing/app/AppTestSupport.h"

namespace orvo::test_support {

// What the front alert asks: its message, or its title when it has none.
inline std::string frontQuestion(const AppHarness& app) {
  const std::vector<ShownAlert> shown = app.alerts();
  if (shown.empty()) return {};
  return shown.back().message.empty() ? shown.back().title : shown.back().message;
}

// The screen the user sees under the alerts: the top of the presented screens that are no
// alert, inside its navigation controller.
inline std::string screenShown(const ui::Window& window) {
  ui::ViewController* vc = window.rootViewController().get();
  while (vc && vc->presentedViewController() && !dynamic_cast<ui::AlertController*>(vc->presentedViewController()))
    vc = vc->presentedViewController();
  if (auto* nav = dynamic_cast<ui::NavigationController*>(vc)) vc = nav->topViewController();
  return vc ? vc->nibName() : std::string("no screen");
}

// Escape pressed on the question `asked`, which must be the one alert up: empty when it did
// what a user expects (`escapeTakesNo`: the question goes; otherwise it stays) and what the user
// has (`has`, read before and after) stayed as it was; else what went wrong.
inline std::string escapeFault(AppHarness& app, ui::harness::Harness& h, const std::string& asked, bool escapeTakesNo,
                               const std::function<std::string()>& has) {
  app.drain();
  if (app.alerts().size() != 1 || frontQuestion(app) != asked)
    return "the question is not the one alert up: " + frontQuestion(app) + " (" +
           std::to_string(app.alerts().size()) + " alerts), not \"" + asked + "\"";
  const std::string before = has();
  const bool taken = h.pressEscapeKey();
  app.drain();
  h.window().layoutIfNeeded();
  std::string fault;
  if (taken != escapeTakesNo)
    fault += escapeTakesNo ? "Escape did not answer a question whose No changes nothing; "
                           : "Escape answered a question whose No changes something; ";
  const bool up = frontQuestion(app) == asked;
  if (up == escapeTakesNo) fault += up ? "the question is still up; " : "the question went; ";
  if (const std::string after = has(); after != before)
    fault += "what the user has changed: \"" + before + "\" became \"" + after + "\"";
  return fault;
}

}  // namespace orvo::test_support
