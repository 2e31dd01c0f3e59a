// A desktop's Escape and Return on every kind of alert, pressed as the renderer presses them
// (`Window::pressEscapeKey`, `Window::pressReturnKey`): Escape takes only an answer its caller
// declared to change nothing (an alert controller's cancel-style action, a legacy alert's
// cancel button) or an alert's only answer, never one guessed from its title; with none, the
// alert stays and nothing runs. Return takes the default answer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/AlertController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/harness/Harness.h"

namespace ui::harness {
namespace {

// Records the title of the button a legacy alert's delegate is told of.
class Told : public AlertViewDelegate {
 public:
  explicit Told(std::string& ran) : ran_(ran) {}
  void clickedButtonAtIndex(AlertView& alert, int index) override { ran_ = alert.buttonTitleAtIndex(index); }

 private:
  std::string& ran_;
};

class AlertKeys : public ::testing::Test {
 public:  // the cases' own functions show their alerts through it
  void SetUp() override {
    window = std::make_shared<Window>();
    screen = std::make_shared<ViewController>("Screen");
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
  }
  void TearDown() override { clear(); }
  void clear() {
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
    screen->dismissViewControllerAnimated(false);
    told.reset();
    window->layoutIfNeeded();
  }

  using Actions = std::vector<std::pair<std::string, AlertActionStyle>>;
  std::shared_ptr<AlertController> controller(const Actions& actions) {
    auto a = AlertController::make("Orvo Mobile", "Sure?");
    for (auto& [title, style] : actions)
      a->addAction(AlertAction::make(title, style, [this, t = title](AlertAction&) { ran = t; }));
    return a;
  }
  // Shows the alert of a case; false when it does not show.
  bool showController(const Actions& actions) {
    return screen->presentViewController(controller(actions), false);
  }
  // An alert controller its screen cannot present (the screen presents another): shown over
  // everything as a legacy alert, its actions as buttons.
  bool showOverEverything(const Actions& actions) {
    auto busy = std::make_shared<ViewController>("Busy");
    if (!screen->presentViewController(busy, false)) return false;
    auto a = controller(actions);
    if (screen->presentViewController(a, false)) return false;
    return a->showOverEverything();
  }
  // A legacy alert; `declared`: the index it then declares its cancel button (-1: none).
  bool showLegacy(const std::string& cancel, const std::vector<std::string>& others,
                  std::optional<int> declared = std::nullopt) {
    told = std::make_shared<Told>(ran);
    auto a = std::make_shared<AlertView>("Orvo Mobile", "Sure?", told, cancel, others);
    if (declared) a->setCancelButtonIndex(*declared);
    a->show();
    return a->isVisible();
  }

  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> screen;
  Harness h{nullptr};
  std::shared_ptr<Told> told;
  std::string ran;
};

TEST_F(AlertKeys, EscapeTakesOnlyADeclaredAnswerAndReturnTheDefault) {
  using S = AlertActionStyle;
  struct Case {
    const char* name;
    std::function<bool(AlertKeys&)> show;
    std::string onEscape, onReturn;  // the answer taken; "": none, and the alert stays
  };
  const Case cases[] = {
      // Alert controllers: a cancel-style action is the declaration, whatever its title.
      {"controller: No declared cancel", [](AlertKeys& k) { return k.showController({{"Yes", S::Default}, {"No", S::Cancel}}); },
       "No", "Yes"},
      {"controller: Yes and No, none declared", [](AlertKeys& k) { return k.showController({{"Yes", S::Default}, {"No", S::Default}}); },
       "", "Yes"},
      {"controller: No declared cancel, first", [](AlertKeys& k) { return k.showController({{"No", S::Cancel}, {"Yes", S::Default}}); },
       "No", "Yes"},
      {"controller: a default action titled Cancel", [](AlertKeys& k) { return k.showController({{"OK", S::Default}, {"Cancel", S::Default}}); },
       "", "OK"},
      {"controller: a cancel action titled Keep", [](AlertKeys& k) { return k.showController({{"Delete", S::Destructive}, {"Keep", S::Cancel}}); },
       "Keep", ""},
      {"controller: cancel, destructive and default", [](AlertKeys& k) {
         return k.showController({{"Cancel", S::Cancel}, {"Delete", S::Destructive}, {"Save", S::Default}});
       }, "Cancel", "Save"},
      {"controller: one default action", [](AlertKeys& k) { return k.showController({{"OK", S::Default}}); }, "OK", "OK"},
      {"controller: one destructive action", [](AlertKeys& k) { return k.showController({{"Delete", S::Destructive}}); }, "", ""},
      // Over everything: the controller's declarations hold on the legacy alert it becomes.
      {"over everything: No declared cancel", [](AlertKeys& k) { return k.showOverEverything({{"Yes", S::Default}, {"No", S::Cancel}}); },
       "No", "Yes"},
      {"over everything: Yes and No, none declared", [](AlertKeys& k) { return k.showOverEverything({{"Yes", S::Default}, {"No", S::Default}}); },
       "", "Yes"},
      {"over everything: one default action", [](AlertKeys& k) { return k.showOverEverything({{"OK", S::Default}}); }, "OK", "OK"},
      // Legacy alerts: the cancel button is the declaration, whatever its title.
      {"legacy: a cancel button and another", [](AlertKeys& k) { return k.showLegacy("Cancel", {"OK"}); }, "Cancel", "OK"},
      {"legacy: Yes and No, no cancel button", [](AlertKeys& k) { return k.showLegacy("", {"Yes", "No"}); }, "", "Yes"},
      {"legacy: Yes the cancel button, No another", [](AlertKeys& k) { return k.showLegacy("Yes", {"No"}); }, "Yes", "No"},
      {"legacy: No declared the cancel button by its index", [](AlertKeys& k) { return k.showLegacy("", {"Yes", "No"}, 1); },
       "No", "Yes"},
      {"legacy: one cancel button", [](AlertKeys& k) { return k.showLegacy("OK", {}); }, "OK", "OK"},
      {"legacy: one other button", [](AlertKeys& k) { return k.showLegacy("", {"OK"}); }, "OK", "OK"},
      {"legacy: one button, declared not to be the cancel button", [](AlertKeys& k) { return k.showLegacy("", {"Delete"}, -1); },
       "", "Delete"},
  };
  for (const Case& c : cases)
    for (const bool escape : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (escape ? ", Escape" : ", Return"));
      ran.clear();
      ASSERT_TRUE(c.show(*this));
      window->layoutIfNeeded();
      AlertPanel* shown = window->frontAlert();
      ASSERT_NE(shown, nullptr);
      const std::string& want = escape ? c.onEscape : c.onReturn;
      EXPECT_EQ(escape ? h.pressEscapeKey() : h.pressReturnKey(), !want.empty());
      window->layoutIfNeeded();
      EXPECT_EQ(ran, want);
      EXPECT_EQ(window->frontAlert() == shown, want.empty()) << "the alert stays exactly when no answer is taken";
      clear();
    }
}

}  // namespace
}  // namespace ui::harness
