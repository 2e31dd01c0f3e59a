#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/KeyboardAvoidance.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NumberPad.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Stepper.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

namespace ui {
namespace {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_shared<Window>();
    root = std::make_shared<ViewController>("Root");
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    AnimationLog::shared().clear();
  }
  void TearDown() override { Application::shared().reset(); }
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
};

TEST_F(WindowTest, OverlaysStayAboveScreensPresentedLater) {
  auto overlay = makeView<View>({0, 0, 320, 568});
  overlay->setBackgroundColor(Color::black().withAlpha(0.5));
  window->addSubview(overlay);
  auto modal = std::make_shared<ViewController>("Modal");
  ASSERT_TRUE(root->presentViewController(modal, false));
  EXPECT_EQ(window->hitTest({100, 100}), overlay.get());
  overlay->removeFromSuperview();
  EXPECT_TRUE(modal->view().isDescendantOf(window.get()));
  EXPECT_EQ(window->hitTest({100, 100}), &modal->view());
  // The covered root screen is neither hit nor visible.
  EXPECT_TRUE(window->isCovered(&root->view()));
  EXPECT_FALSE(root->view().isVisibleOnScreen());
}

// A long day of screens and alerts: the window keeps track of those that show, not of every
// one ever shown, and the ones gone neither cover nor take taps. A screen presented again
// counts once.
TEST_F(WindowTest, ScreensAndAlertsThatAreGoneAreForgotten) {
  auto again = std::make_shared<ViewController>("Again");
  for (int i = 0; i < 300; ++i) {
    auto alert = AlertController::make("Title", "Message " + std::to_string(i));
    ASSERT_TRUE(root->presentViewController(alert, false));
    ASSERT_EQ(window->screenViews().size(), 2u);
    root->dismissViewControllerAnimated(false);
    auto modal = i % 2 ? again : std::make_shared<ViewController>("Modal");
    ASSERT_TRUE(root->presentViewController(modal, false));
    EXPECT_EQ(window->hitTest({100, 100}), &modal->view());
    root->dismissViewControllerAnimated(false);
  }
  EXPECT_LE(window->screensKept(), 2u);
  EXPECT_EQ(window->screenViews(), std::vector<View*>{&root->view()});
  EXPECT_EQ(window->hitTest({100, 100}), &root->view());
  EXPECT_FALSE(window->isCovered(&root->view()));
  EXPECT_TRUE(root->view().isVisibleOnScreen());

  // A new root: the old one is forgotten with its screens.
  auto next = std::make_shared<ViewController>("Next");
  window->setRootViewController(next);
  EXPECT_FALSE(root->presentViewController(again, false));  // the old root is off screen: nothing comes
  EXPECT_EQ(window->screensKept(), 1u);
  EXPECT_EQ(window->hitTest({100, 100}), &next->view());
}

TEST_F(WindowTest, ApplicationHooksReportUrlsAndExitStatus) {
  auto& app = Application::shared();
  std::vector<std::string> opened;
  std::optional<int> exited;
  app.setOpenUrlHook([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  app.setExitHook([&](int status) { exited = status; });
  EXPECT_TRUE(app.openURL("tel:5551234"));
  EXPECT_TRUE(app.canOpenURL("mailto:a@b.c"));
  EXPECT_FALSE(app.canOpenURL("nonsense"));
  app.exit(0);
  EXPECT_EQ(opened, (std::vector<std::string>{"tel:5551234"}));
  EXPECT_EQ(app.openedURLs(), opened);
  EXPECT_EQ(exited, 0);
  EXPECT_EQ(app.exitStatus(), 0);
  app.setIdleTimerDisabled(true);
  EXPECT_TRUE(app.isIdleTimerDisabled());
}

TEST_F(WindowTest, IdleTimerHookHearsEachChangeOfTheFlag) {
  auto& app = Application::shared();
  std::vector<bool> heard;
  app.setIdleTimerDisabled(true);
  app.setIdleTimerHook([&](bool disabled) { heard.push_back(disabled); });
  app.setIdleTimerDisabled(true);  // no change, nothing to tell
  app.setIdleTimerDisabled(false);
  app.setIdleTimerDisabled(true);
  EXPECT_EQ(heard, (std::vector<bool>{true, false, true}));
  app.reset();
  EXPECT_FALSE(app.isIdleTimerDisabled());
  app.setIdleTimerDisabled(true);  // the hook went with the reset
  EXPECT_EQ(heard.size(), 3u);
}

TEST_F(WindowTest, StatusBarTextReadsOnWhatIsBehindIt) {
  struct Case {
    const char* name;
    std::optional<Color> barTint;  // nullopt: no navigation controller
    Color screenBackground;
    StatusBarStyle appStyle;
    Color backdrop;
    StatusBarStyle shown;
  };
  const Color light = Color::white(0.97), mid = Color::white(0.5);
  const Case cases[] = {
      {"black bar, light text asked", Color::black(), Color::whiteColor(), StatusBarStyle::LightContent, Color::black(),
       StatusBarStyle::LightContent},
      {"black bar, dark text asked", Color::black(), Color::whiteColor(), StatusBarStyle::Default, Color::black(),
       StatusBarStyle::LightContent},
      {"default bar, light text asked", light, Color::whiteColor(), StatusBarStyle::LightContent, light,
       StatusBarStyle::Default},
      {"white screen without a bar", std::nullopt, Color::whiteColor(), StatusBarStyle::LightContent,
       Color::whiteColor(), StatusBarStyle::Default},
      {"dark screen without a bar", std::nullopt, Color::rgb(0, 0, 0.3), StatusBarStyle::Default,
       Color::rgb(0, 0, 0.3), StatusBarStyle::LightContent},
      {"mid grey keeps the asked style", mid, Color::whiteColor(), StatusBarStyle::LightContent, mid,
       StatusBarStyle::LightContent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Application::shared().setStatusBarStyle(c.appStyle);
    auto screen = std::make_shared<ViewController>("Screen");
    screen->view().setBackgroundColor(c.screenBackground);
    if (c.barTint) {
      auto nav = std::make_shared<NavigationController>(screen);
      nav->navigationBar().setBarTintColor(*c.barTint);
      window->setRootViewController(nav);
    } else {
      window->setRootViewController(screen);
    }
    window->layoutIfNeeded();
    EXPECT_EQ(window->statusBarBackdrop(), c.backdrop);
    EXPECT_EQ(window->effectiveStatusBarStyle(), c.shown);
  }

  // A full-screen modal decides while it covers the screen; an overlay above both decides
  // while it reaches the top.
  auto nav = std::make_shared<NavigationController>(std::make_shared<ViewController>("Orders"));
  nav->navigationBar().setBarTintColor(Color::black());
  window->setRootViewController(nav);
  auto modal = std::make_shared<ViewController>("Modal");
  modal->view().setBackgroundColor(Color::whiteColor());
  ASSERT_TRUE(nav->presentViewController(modal, false));
  EXPECT_EQ(window->effectiveStatusBarStyle(), StatusBarStyle::Default);
  auto overlay = makeView<View>({0, 0, 320, 100});
  overlay->setBackgroundColor(Color::black());
  window->addSubview(overlay);
  EXPECT_EQ(window->effectiveStatusBarStyle(), StatusBarStyle::LightContent);
  overlay->removeFromSuperview();
  modal->dismissViewControllerAnimated(false);
  window->layoutIfNeeded();
  EXPECT_EQ(window->effectiveStatusBarStyle(), StatusBarStyle::LightContent);
}

TEST_F(WindowTest, LaunchCallsTheDelegateAndShakeFallsToIt) {
  class Delegate : public ApplicationDelegate {
   public:
    bool didFinishLaunchingWithOptions(Application&, const nlohmann::json&) override { return ++launches > 0; }
    void applicationDidEnterBackground(Application&) override { ++background; }
    void motionEnded(Application&) override { ++shakes; }
    int launches = 0, background = 0, shakes = 0;
  };
  auto d = std::make_shared<Delegate>();
  EXPECT_TRUE(Application::shared().launch(d));
  EXPECT_EQ(d->launches, 1);
  Application::shared().enterBackground();
  EXPECT_EQ(d->background, 1);
  window->shake();  // no first responder
  EXPECT_EQ(d->shakes, 1);
  Device::current().setName("Counter 3");
  Device::current().setSystemVersion("9.3");
  EXPECT_EQ(Device::current().name(), "Counter 3");
  EXPECT_EQ(Device::current().systemVersion(), "9.3");
  EXPECT_EQ(Device::current().identifierForVendor(), Device::current().identifierForVendor());
  EXPECT_EQ(Device::current().identifierForVendor().size(), 36u);
}

TEST_F(WindowTest, TheApplicationPostsItsLifeAfterTellingTheDelegate) {
  std::vector<std::string> seen;
  class Delegate : public ApplicationDelegate {
   public:
    explicit Delegate(std::vector<std::string>& seen) : seen_(seen) {}
    bool didFinishLaunchingWithOptions(Application&, const nlohmann::json&) override { return log("launch"); }
    void applicationWillResignActive(Application&) override { log("resign"); }
    void applicationDidEnterBackground(Application&) override { log("background"); }
    void applicationWillEnterForeground(Application&) override { log("foreground"); }
    void applicationDidBecomeActive(Application&) override { log("active"); }
    void applicationWillTerminate(Application&) override { log("terminate"); }
    bool log(const char* what) {
      seen_.push_back(what);
      return true;
    }
    std::vector<std::string>& seen_;
  };
  int token = 0;
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (const char* name : {kApplicationDidFinishLaunchingNotification, kApplicationDidBecomeActiveNotification,
                           kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
                           kApplicationWillEnterForegroundNotification, kApplicationWillTerminateNotification})
    center.addObserver(&token, name, nullptr, [&seen](const foundation::Notification& n) { seen.push_back(n.name); });
  auto& app = Application::shared();
  app.launch(std::make_shared<Delegate>(seen));
  EXPECT_EQ(app.applicationState(), ApplicationState::Active);
  app.becomeActive();    // already active: nothing
  app.resignActive();    // another window took the focus
  app.becomeActive();
  app.enterBackground();  // minimised: resigns first
  app.enterBackground();
  app.enterForeground();
  app.terminate();
  app.terminate();
  center.removeObserver(&token);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "launch", "UIApplicationDidFinishLaunchingNotification",
                      "active", "UIApplicationDidBecomeActiveNotification",
                      "resign", "UIApplicationWillResignActiveNotification",
                      "active", "UIApplicationDidBecomeActiveNotification",
                      "resign", "UIApplicationWillResignActiveNotification",
                      "background", "UIApplicationDidEnterBackgroundNotification",
                      "foreground", "UIApplicationWillEnterForegroundNotification",
                      "active", "UIApplicationDidBecomeActiveNotification",
                      "terminate", "UIApplicationWillTerminateNotification"}));
}

TEST_F(WindowTest, SwipesAndPinchesAreRecognized) {
  auto box = makeView<View>({0, 100, 320, 200});
  root->view().addSubview(box);
  std::vector<std::string> seen;
  auto left = std::make_shared<SwipeGestureRecognizer>([&](GestureRecognizer&) { seen.push_back("left"); });
  left->setDirection(SwipeLeft);
  auto right = std::make_shared<SwipeGestureRecognizer>([&](GestureRecognizer&) { seen.push_back("right"); });
  auto pinch = std::make_shared<PinchGestureRecognizer>([&](GestureRecognizer& g) {
    if (g.state() == GestureState::Ended) seen.push_back("pinch " + std::to_string(static_cast<PinchGestureRecognizer&>(g).scale()).substr(0, 3));
  });
  box->addGestureRecognizer(left);
  box->addGestureRecognizer(right);
  box->addGestureRecognizer(pinch);
  window->drag({250, 200}, {100, 205});
  window->drag({100, 200}, {250, 195});
  window->drag({100, 200}, {120, 200});  // too short
  window->drag({100, 120}, {110, 280});  // vertical
  pinch->pinch(2.0);
  EXPECT_EQ(seen, (std::vector<std::string>{"left", "right", "pinch 2.0"}));
}

TEST_F(WindowTest, AnimationsApplyTheirFinalStateAndAreRecorded) {
  auto v = makeView<View>({0, 0, 10, 10});
  bool done = false;
  View::animate(0.3, [&] { v->setAlpha(0); }, [&](bool finished) { done = finished; });
  EXPECT_EQ(v->alpha(), 0);
  EXPECT_TRUE(done);
  auto nav = std::make_shared<NavigationController>(std::make_shared<ViewController>("A"));
  window->setRootViewController(nav);
  nav->pushViewController(std::make_shared<ViewController>("B"), true);
  const auto& r = AnimationLog::shared().records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, "animate");
  EXPECT_EQ(r[0].duration, 0.3);
  EXPECT_EQ(r[1].kind, "push");
  EXPECT_EQ(r[1].subject, "B");

  // A long run keeps the newest records only.
  for (size_t i = 0; i < AnimationLog::kLimit + 10; ++i) View::animate(0.1, [&] { v->setAlpha(0.5); });
  EXPECT_EQ(r.size(), AnimationLog::kLimit);
  EXPECT_EQ(r.back().kind, "animate");
  EXPECT_EQ(r.front().kind, "animate");  // the first two are gone
}

TEST_F(WindowTest, ScrollViewDragsWithinContentAndSnapsToPages) {
  class Watcher : public ScrollViewDelegate {
   public:
    void scrollViewDidScroll(ScrollView&) override { ++scrolls; }
    void scrollViewDidEndDecelerating(ScrollView& s) override { ended = s.contentOffset(); }
    int scrolls = 0;
    Point ended{-1, -1};
  };
  auto watcher = std::make_shared<Watcher>();
  auto pages = makeView<ScrollView>({0, 100, 320, 200});
  pages->setContentSize({960, 200});
  pages->setPagingEnabled(true);
  pages->setDelegate(watcher);
  root->view().addSubview(pages);
  window->drag({300, 200}, {100, 200});
  EXPECT_EQ(pages->contentOffset(), (Point{320, 0}));
  EXPECT_EQ(watcher->ended, (Point{320, 0}));
  EXPECT_GT(watcher->scrolls, 0);
  window->drag({300, 200}, {0, 200});
  window->drag({300, 200}, {0, 200});
  EXPECT_EQ(pages->contentOffset(), (Point{640, 0}));  // not past the last page
}

TEST_F(WindowTest, StepperCallsEveryTargetInOrderWithinItsLimits) {
  auto stepper = makeView<Stepper>({10, 100, Stepper::kWidth, Stepper::kHeight});
  stepper->setMaximumValue(2);
  root->view().addSubview(stepper);
  std::vector<std::string> calls;
  stepper->addTarget(this, [&](Control& c) { calls.push_back("cell " + std::to_string(int(static_cast<Stepper&>(c).value()))); }, ValueChanged);
  stepper->addTarget(this, [&](Control& c) { calls.push_back("grid " + std::to_string(int(static_cast<Stepper&>(c).value()))); }, ValueChanged);
  for (int i = 0; i < 3; ++i) window->tap({90, 110});  // plus half
  window->tap({20, 110});                               // minus half
  EXPECT_EQ(calls, (std::vector<std::string>{"cell 1", "grid 1", "cell 2", "grid 2", "cell 1", "grid 1"}));
}

TEST_F(WindowTest, PickerTellsTheDelegateOnlyAboutUserChoices) {
  class Months : public PickerViewDataSource, public PickerViewDelegate {
   public:
    int numberOfComponentsInPickerView(PickerView&) override { return 1; }
    int numberOfRowsInComponent(PickerView&, int) override { return 12; }
    std::string titleForRow(PickerView&, int row, int) override { return std::to_string(row + 1); }
    void didSelectRow(PickerView&, int row, int) override { chosen.push_back(row); }
    std::vector<int> chosen;
  };
  auto months = std::make_shared<Months>();
  auto picker = makeView<PickerView>({0, 300, 320, PickerView::kHeight});
  picker->setDataSource(months);
  picker->setDelegate(months);
  root->view().addSubview(picker);
  picker->selectRow(5, 0, false);
  EXPECT_EQ(picker->selectedRowInComponent(0), 5);
  EXPECT_TRUE(months->chosen.empty());
  // A tap one row below the selection chooses the next row.
  window->tap({160, 300 + PickerView::kHeight / 2 + PickerView::kRowHeight});
  EXPECT_EQ(months->chosen, (std::vector<int>{6}));
  picker->selectRow(40, 0, false);
  EXPECT_EQ(picker->selectedRowInComponent(0), 11);
}

// A field whose input is a wheel takes no typed text, whether its wheel is set as its input
// view or made by a subclass in its own `inputView()` (a new wheel each time it is asked): a
// letter typed turns the wheel shown to the next row that begins with it, ignoring case as
// the whole program does ("ö" reaches "Österreich", "é" "Échéance"), and the row chosen
// stays.
TEST_F(WindowTest, ATypedLetterTurnsTheWheelShownAndTheFieldKeepsItsRow) {
  class Countries : public PickerViewDataSource, public PickerViewDelegate {
   public:
    int numberOfComponentsInPickerView(PickerView&) override { return 1; }
    int numberOfRowsInComponent(PickerView&, int) override { return int(rows.size()); }
    std::string titleForRow(PickerView&, int row, int) override { return rows.at(size_t(row)); }
    void didSelectRow(PickerView& p, int row, int) override {
      chosen = rows.at(size_t(row));
      if (field) field->setText(chosen);
      (void)p;
    }
    std::vector<std::string> rows = {"Belgien", "Échéance", "Nederland", "Österreich", "Ostrava"};
    std::string chosen;
    TextField* field = nullptr;
  };
  // Makes its wheel each time its input view is asked for.
  class OwnWheelField : public TextField {
   public:
    std::shared_ptr<Countries> source;
    std::shared_ptr<View> inputView() const override {
      auto wheel = std::make_shared<PickerView>();
      wheel->setFrame({0, 0, 320, PickerView::kHeight});
      wheel->setDataSource(source);
      wheel->setDelegate(source);
      auto holder = std::make_shared<View>();
      holder->setFrame({0, 0, 320, PickerView::kHeight});
      holder->addSubview(wheel);
      return holder;
    }
  };
  struct Case {
    const char* name;
    std::function<std::shared_ptr<TextField>(std::shared_ptr<Countries>)> make;
  };
  const Case cases[] = {
      {"a wheel set as its input view",
       [](std::shared_ptr<Countries> c) {
         auto f = makeView<TextField>({20, 40, 280, 30});
         auto wheel = std::make_shared<PickerView>();
         wheel->setDataSource(c);
         wheel->setDelegate(c);
         f->setInputView(wheel);
         return f;
       }},
      {"a wheel made in its own input view",
       [](std::shared_ptr<Countries> c) {
         auto f = makeView<OwnWheelField>({20, 40, 280, 30});
         f->source = c;
         return std::static_pointer_cast<TextField>(f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto countries = std::make_shared<Countries>();
    auto field = c.make(countries);
    countries->field = field.get();
    field->setText("Belgien");
    root->view().addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    PickerView* shown = field->inputWheel();
    ASSERT_NE(shown, nullptr);
    for (const auto& [typed, row] : std::vector<std::pair<std::string, std::string>>{
             {"ö", "Österreich"}, {"é", "Échéance"}, {"O", "Ostrava"}, {"ÖSTER", "Österreich"}, {"x", "Österreich"}}) {
      SCOPED_TRACE(typed);
      window->insertText(typed);
      EXPECT_EQ(field->text(), row);
      EXPECT_EQ(shown->titleForRow(shown->selectedRowInComponent(0), 0), row);
    }
    window->deleteBackward();
    EXPECT_EQ(field->text(), "Österreich");
    field->resignFirstResponder();
    field->removeFromSuperview();
  }
}

TEST_F(WindowTest, EveryFieldThatBeginsEditingInAScrollViewShowsAboveTheKeyboard) {
  // A form whose screen does nothing about the keyboard: fields down to its bottom.
  auto form = makeView<ScrollView>({0, 0, 320, 568});
  form->setContentSize({320, 568});
  std::vector<std::shared_ptr<TextField>> fields;
  for (double y : {40.0, 300.0, 420.0, 530.0}) {
    fields.push_back(makeView<TextField>({20, y, 280, 30}));
    form->addSubview(fields.back());
  }
  root->view().addSubview(form);
  window->layoutIfNeeded();
  const double keyboardTop = Window::kScreenHeight - Window::kKeyboardHeight;
  for (auto& field : fields) {
    ASSERT_TRUE(field->becomeFirstResponder());
    window->layoutIfNeeded();
    const Rect shown = field->convertRectToWindow(field->bounds());
    EXPECT_LE(shown.maxY(), keyboardTop) << field->frame().y();
    EXPECT_GE(shown.minY(), 0) << field->frame().y();
  }
  // The keyboard goes: the inset is given back and the offset is within the content again.
  fields.back()->resignFirstResponder();
  EXPECT_EQ(form->contentInset().bottom, 0);
  EXPECT_EQ(form->contentOffset().y, 0);

  // A screen that keeps its own avoidance gets no second one: the inset is added once.
  auto own = std::make_unique<KeyboardAvoidance>(form);
  ASSERT_TRUE(fields.back()->becomeFirstResponder());
  EXPECT_EQ(own->keyboardInset(), form->contentInset().bottom);
  EXPECT_GT(form->contentInset().bottom, 0);
  fields.back()->resignFirstResponder();
}

// A field being edited in a screen that another screen comes over (presented over the whole
// screen, in a navigation controller of its own, or an alert screen) gives up its pad and its
// keys to the screen in front: the pad leaves with the keyboard's hide notification, and no typed
// key, paste, Backspace, Return or key of the pad it showed reaches it; a shake goes to the screen
// in front. Its editing is only held: its delegate is asked nothing and its text stays; once the
// screen in front has gone its pad comes back with the show notification and the keys go on
// where they left off. A field of the screen in front that takes the caret ends the held editing
// as any other does.
TEST_F(WindowTest, AFieldBehindAnotherScreenGivesUpItsPadAndKeysUntilItIsInFrontAgain) {
  class Shaken : public ViewController {
   public:
    int shakes = 0;
    void motionEnded(MotionType m) override { shakes += m == MotionType::Shake; }
  };
  struct Heard : TextFieldDelegate {
    std::vector<std::string> calls;
    bool textFieldShouldBeginEditing(TextField&) override { return calls.push_back("shouldBegin"), true; }
    bool textFieldShouldEndEditing(TextField&) override { return calls.push_back("shouldEnd"), true; }
    void textFieldDidEndEditing(TextField&) override { calls.push_back("didEnd"); }
    bool textFieldShouldReturn(TextField&) override { return calls.push_back("return"), true; }
  };
  struct Case {
    const char* name;
    std::function<std::shared_ptr<ViewController>(std::shared_ptr<Shaken>)> front;  // over a screen that hears shakes
  };
  const Case cases[] = {
      {"a screen over the whole screen", [](std::shared_ptr<Shaken> s) { return s; }},
      {"a screen in a navigation controller of its own",
       [](std::shared_ptr<Shaken> s) { return std::make_shared<NavigationController>(s); }},
      {"a screen over the whole screen that lets it show",
       [](std::shared_ptr<Shaken> s) {
         s->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
         return s;
       }},
  };
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::vector<std::string> notes;
  for (const char* name : {kKeyboardWillShowNotification, kKeyboardWillHideNotification})
    center.addObserver(&notes, name, nullptr, [&notes](const foundation::Notification& n) { notes.push_back(n.name); });
  auto below = std::make_shared<Shaken>();
  window->setRootViewController(below);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = makeView<TextField>({20, 100, 280, 30});
    field->setKeyboardType(KeyboardType::NumberPad);
    auto heard = std::make_shared<Heard>();
    field->setDelegate(heard);
    below->view().addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    window->insertText("1");
    auto* pad = dynamic_cast<NumberPad*>(window->keyboardView());
    ASSERT_NE(pad, nullptr);
    auto padKeepsWindow = pad->sharedView();
    auto inFront = std::make_shared<Shaken>();
    notes.clear();
    heard->calls.clear();
    ASSERT_TRUE(below->presentViewController(c.front(inFront), false));
    EXPECT_EQ(window->keyboardView(), nullptr);
    EXPECT_EQ(notes, std::vector<std::string>{kKeyboardWillHideNotification});
    window->insertText("9");
    window->paste("77");
    window->deleteBackward();
    EXPECT_FALSE(window->pressReturnKey());
    pad->keyFor("5")->sendActionsForControlEvents(TouchUpInside);
    EXPECT_EQ(window->keyInput(), nullptr);
    window->shake();
    EXPECT_EQ(inFront->shakes, 1);
    EXPECT_EQ(below->shakes, 0);
    EXPECT_EQ(field->text(), "1");
    EXPECT_TRUE(heard->calls.empty()) << ::testing::PrintToString(heard->calls);
    EXPECT_TRUE(field->isEditing());

    notes.clear();
    below->dismissViewControllerAnimated(false);
    auto* back = dynamic_cast<NumberPad*>(window->keyboardView());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(notes, std::vector<std::string>{kKeyboardWillShowNotification});
    back->keyFor("2")->sendActionsForControlEvents(TouchUpInside);
    window->insertText("3");
    EXPECT_EQ(field->text(), "123");
    window->shake();
    EXPECT_EQ(below->shakes, 1);
    EXPECT_TRUE(heard->calls.empty()) << ::testing::PrintToString(heard->calls);

    // The screen in front takes the caret: the held editing ends, and does not come back.
    ASSERT_TRUE(below->presentViewController(c.front(std::make_shared<Shaken>()), false));
    auto own = makeView<TextField>({20, 150, 280, 30});
    window->topViewController()->view().addSubview(own);
    ASSERT_TRUE(own->becomeFirstResponder());
    EXPECT_EQ(heard->calls, (std::vector<std::string>{"shouldEnd", "didEnd"}));
    window->insertText("4");
    EXPECT_EQ(own->text(), "4");
    below->dismissViewControllerAnimated(false);
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(field->text(), "123");
    below->shakes = 0;
    field->removeFromSuperview();
  }
  center.removeObserver(&notes);
}


// The keys that scroll reach the text view a user means: the only one whose text does not
// fit, else the one last touched or wheeled; never one behind an alert, nor while a field is
// edited (its caret keys). The wheel moves the innermost scroll view that can still move that
// way, the one around it once the inner one is at its end.
TEST_F(WindowTest, ScrollKeysAndTheWheelReachTheTextViewMeant) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  auto outer = makeView<ScrollView>({0, 0, 320, 568});
  outer->setContentSize({320, 1200});
  root->view().addSubview(outer);
  auto first = makeView<TextView>({10, 100, 300, 100});
  first->setEditable(false);
  first->setText(text);
  outer->addSubview(first);
  using Key = Window::ScrollKey;
  // Alone: the keys scroll it, a line, a page, to its ends.
  ASSERT_TRUE(window->pressScrollKey(Key::Down));
  const double line = first->contentOffset().y;
  EXPECT_GT(line, 0);
  ASSERT_TRUE(window->pressScrollKey(Key::PageDown));
  EXPECT_GT(first->contentOffset().y, 2 * line);
  ASSERT_TRUE(window->pressScrollKey(Key::End));
  EXPECT_EQ(first->contentOffset().y, first->maximumOffset().y);
  EXPECT_FALSE(window->pressScrollKey(Key::Bottom));  // there already
  ASSERT_TRUE(window->pressScrollKey(Key::Top));
  EXPECT_EQ(first->contentOffset().y, 0);

  // Two of them: the one last touched.
  auto second = makeView<TextView>({10, 300, 300, 100});
  second->setEditable(false);
  second->setText(text);
  outer->addSubview(second);
  EXPECT_FALSE(window->pressScrollKey(Key::Down));
  window->tap({160, 350});
  ASSERT_TRUE(window->pressScrollKey(Key::Down));
  EXPECT_EQ(first->contentOffset().y, 0);
  EXPECT_GT(second->contentOffset().y, 0);

  // Nothing behind an alert moves, and a field being edited keeps the keys.
  auto alert = AlertController::make("Saved", "Order 10001 was saved.");
  alert->addAction(AlertAction::make("OK", AlertActionStyle::Default));
  ASSERT_TRUE(root->presentViewController(alert, false));
  EXPECT_FALSE(window->pressScrollKey(Key::PageDown));
  ASSERT_TRUE(alert->pressAction("OK"));
  auto field = makeView<TextField>({10, 450, 300, 30});
  outer->addSubview(field);
  ASSERT_TRUE(field->becomeFirstResponder());
  EXPECT_FALSE(window->pressScrollKey(Key::PageDown));
  field->resignFirstResponder();
  field->removeFromSuperview();

  // The wheel: the text view under it until its end, then the view around it.
  outer->setContentOffset({0, 0});  // as it was before the field's keyboard
  second->setContentOffset({0, 0});
  EXPECT_TRUE(window->scrollWheelAt({160, 350}, 0, -5000));
  EXPECT_EQ(second->contentOffset().y, second->maximumOffset().y);
  EXPECT_EQ(outer->contentOffset().y, 0);
  EXPECT_TRUE(window->scrollWheelAt({160, 350}, 0, -30));
  EXPECT_EQ(outer->contentOffset().y, 30);
  EXPECT_TRUE(window->scrollWheelAt({160, 350}, 0, 5000));
  EXPECT_EQ(second->contentOffset().y, 0);
}

}  // namespace
}  // namespace ui
