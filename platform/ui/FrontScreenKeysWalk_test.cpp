// Keys and the pad belong to the screen in front, on every road: a walk at random over what a
// user does with screens and keys (a field tapped, digits typed, pasted and deleted, a key of the
// pad tapped where it shows, a shake, a screen presented over the whole screen, over it letting it
// show, or as a sheet, alone or in a navigation controller of its own, pushed, popped, dismissed,
// and a screen ending its own editing), checked after every step against a model written from
// those acts alone: which screens stand, in what order, what each field holds and which one holds
// the caret. After every step:
// - each field holds what the user typed into it while its screen was in front, and nothing else;
// - the field the user last tapped holds the caret until its screen leaves the window or another
//   field takes it, also while another screen stands over it;
// - the pad shows exactly while the field with the caret is on the screen in front;
// - each shake reached the screen in front when it came;
// - the front screen's button under the pad's place takes a tap exactly while no pad shows.
// A failing sequence is shrunk and printed as the road to add as a row.
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NumberPad.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

namespace ui {
namespace front_keys_walk {

// A screen of the walk: a field with a number pad near its top, a button where the pad would
// stand over it, one that ends the screen's editing, and a count of the shakes it heard.
class WalkScreen : public ViewController {
 public:
  explicit WalkScreen(int id) : ViewController("Screen" + std::to_string(id)) {}
  void viewDidLoad() override {
    field = makeView<TextField>({20, 60, 280, 30});
    field->setKeyboardType(KeyboardType::NumberPad);
    view().addSubview(field);
    done = Button::make("Done", {20, 420, 280, 40});
    view().addSubview(done);
    end = Button::make("End", {20, 200, 280, 40});
    end->addTarget(this, [this](Control&) { view().endEditing(true); }, TouchUpInside);
    view().addSubview(end);
  }
  void motionEnded(MotionType m) override { shakes += m == MotionType::Shake; }

  std::shared_ptr<TextField> field;
  std::shared_ptr<Button> done, end;
  int shakes = 0;
};

struct Step {
  enum Kind { Tap, Type, Paste, Delete, PadKey, Shake, End, Present, Push, Pop, Dismiss } kind = Tap;
  int choice = 0;
};

std::string stepText(const Step& s) {
  static const char* const kStyles[] = {"over the whole screen", "over it, letting it show", "as a sheet"};
  const std::string digit = std::to_string(s.choice % 10);
  switch (s.kind) {
    case Step::Tap: return "the front screen's field tapped";
    case Step::Type: return "\"" + digit + "\" typed";
    case Step::Paste: return "\"" + digit + digit + "\" pasted";
    case Step::Delete: return "Backspace";
    case Step::PadKey: return "the pad's key " + std::to_string(1 + s.choice % 3) + " tapped where it shows";
    case Step::Shake: return "a shake";
    case Step::End: return "the front screen ends its editing";
    case Step::Present:
      return std::string("a screen presented ") + kStyles[s.choice % 3] + (s.choice / 3 % 2 ? " in a navigation controller" : "");
    case Step::Push: return "a screen pushed";
    case Step::Pop: return "the front screen popped";
    case Step::Dismiss: return "the front presentation dismissed";
  }
  return "?";
}

// How RapidCheck prints a step of a shrunk road.
void showValue(const Step& s, std::ostream& os) { os << stepText(s); }

// What the user did, as the user sees it: the screens standing, bottom to top, each with the
// group it came in (a presentation, alone or in its navigation controller), what its field holds
// and the shakes it heard; and the screen whose field holds the caret.
struct Model {
  struct Screen {
    int id;
    int group;
    std::string text;
    int shakes = 0;
  };
  std::vector<Screen> screens;
  std::optional<int> caret;  // a screen's id

  Screen& front() { return screens.back(); }
  Screen* find(int id) {
    for (auto& s : screens)
      if (s.id == id) return &s;
    return nullptr;
  }
  // Screens leave: a caret in one of them goes with it.
  void leave(const std::vector<int>& ids) {
    for (int id : ids) {
      if (caret == id) caret.reset();
      std::erase_if(screens, [id](const Screen& s) { return s.id == id; });
    }
  }
};

class Walk {
 public:
  Walk() {
    window_ = std::make_shared<Window>();
    auto first = screen();
    groups_.push_back({std::make_shared<NavigationController>(first), true});
    window_->setRootViewController(groups_.back().vc);
    window_->makeKeyAndVisible();
    model_.screens.push_back({first->id, 0, ""});
  }
  ~Walk() {
    if (auto* r = Responder::firstResponder()) r->resignFirstResponder();
    Application::shared().reset();
  }

  void step(const Step& s) {
    road_ += "\n  " + stepText(s);
    act(s);
    window_->layoutIfNeeded();
    if (std::string fault = check(); !fault.empty()) RC_FAIL(road_ + "\n" + fault);
  }

 private:
  struct Screen : WalkScreen {
    using WalkScreen::WalkScreen;
    int id = 0;
  };
  struct Group {
    std::shared_ptr<ViewController> vc;  // the presented (or root) screen or its navigation controller
    bool nav;
  };

  std::shared_ptr<Screen> screen() {
    auto s = std::make_shared<Screen>(next_);
    s->id = next_++;
    screens_[s->id] = s;
    return s;
  }
  Screen& front() { return *screens_.at(model_.front().id); }
  Group& frontGroup() { return groups_.at(size_t(model_.front().group)); }
  Point middle(View& v) {
    const Rect r = v.convertRectToWindow(v.bounds());
    return {r.x() + r.width() / 2, r.y() + r.height() / 2};
  }
  // Where the pad's key `digit` (1 to 3, its top row) stands while the pad shows.
  static Point padKeyPlace(int digit) {
    const double w = Window::kScreenWidth / 3, top = Window::kScreenHeight - NumberPad::kHeight;
    return {w * (digit - 1) + w / 2, top + NumberPad::kHeight / 8};
  }
  bool caretInFront() { return model_.caret && *model_.caret == model_.front().id; }
  void typedInFront(const std::function<void(std::string&)>& edit) {
    if (caretInFront()) edit(model_.front().text);
  }
  std::vector<int> idsOfGroup(int group) {
    std::vector<int> ids;
    for (auto& s : model_.screens)
      if (s.group == group) ids.push_back(s.id);
    return ids;
  }

  void act(const Step& s) {
    const std::string digit = std::to_string(s.choice % 10);
    switch (s.kind) {
      case Step::Tap:
        window_->tap(middle(*front().field));
        model_.caret = model_.front().id;
        return;
      case Step::Type:
        window_->insertText(digit);
        typedInFront([&](std::string& t) { t += digit; });
        return;
      case Step::Paste:
        window_->paste(digit + digit);
        typedInFront([&](std::string& t) { t += digit + digit; });
        return;
      case Step::Delete:
        window_->deleteBackward();
        typedInFront([](std::string& t) {
          if (!t.empty()) t.pop_back();
        });
        return;
      case Step::PadKey: {
        // A tap where the key shows: the pad's key while it shows, else the screen in front (there
        // is nothing of it there).
        const int key = 1 + s.choice % 3;
        window_->tap(padKeyPlace(key));
        typedInFront([&](std::string& t) { t += std::to_string(key); });
        return;
      }
      case Step::Shake:
        window_->shake();
        ++model_.front().shakes;
        return;
      case Step::End:
        window_->tap(middle(*front().end));
        if (caretInFront()) model_.caret.reset();
        return;
      case Step::Present: {
        if (model_.screens.size() >= 7) return;
        static const ModalPresentationStyle kStyles[] = {ModalPresentationStyle::FullScreen,
                                                         ModalPresentationStyle::OverFullScreen,
                                                         ModalPresentationStyle::PageSheet};
        auto coming = screen();
        const bool nav = s.choice / 3 % 2;
        std::shared_ptr<ViewController> presented = coming;
        if (nav) presented = std::make_shared<NavigationController>(coming);
        presented->setModalPresentationStyle(kStyles[s.choice % 3]);
        if (!front().presentViewController(presented, false)) RC_FAIL(road_ + "\nthe presentation was refused");
        groups_.push_back({presented, nav});
        model_.screens.push_back({coming->id, int(groups_.size()) - 1, ""});
        return;
      }
      case Step::Push: {
        if (!frontGroup().nav || model_.screens.size() >= 7) return;
        auto coming = screen();
        const int below = model_.front().id;
        std::static_pointer_cast<NavigationController>(frontGroup().vc)->pushViewController(coming, false);
        if (model_.caret == below) model_.caret.reset();  // its screen left the window
        model_.screens.push_back({coming->id, model_.front().group, ""});
        return;
      }
      case Step::Pop: {
        const int group = model_.front().group;
        if (!frontGroup().nav || idsOfGroup(group).size() < 2) return;
        std::static_pointer_cast<NavigationController>(frontGroup().vc)->popViewControllerAnimated(false);
        const int gone = model_.front().id;
        model_.leave({gone});
        screens_.erase(gone);
        return;
      }
      case Step::Dismiss: {
        const int group = model_.front().group;
        if (group == 0) return;  // the root stays
        frontGroup().vc->dismissViewControllerAnimated(false);
        const std::vector<int> gone = idsOfGroup(group);
        model_.leave(gone);
        for (int id : gone) screens_.erase(id);
        groups_.pop_back();
        return;
      }
    }
  }

  std::string check() {
    std::ostringstream fault;
    const bool padDue = caretInFront();
    View* pad = window_->keyboardView();
    // Each fault begins with the check that saw it.
    if (bool(pad) != padDue)
      fault << (pad ? "[pad] a pad shows, and the screen in front has no field being edited"
                    : "[pad] no pad shows, and the field being edited is on the screen in front")
            << "\n";
    if (pad && !dynamic_cast<NumberPad*>(pad)) fault << "[pad] the pad shown is not the field's number pad\n";
    for (auto& m : model_.screens) {
      Screen& s = *screens_.at(m.id);
      if (s.field->text() != m.text)
        fault << "[text] " << s.nibName() << "'s field shows \"" << s.field->text() << "\", not \"" << m.text << "\"\n";
      if (s.field->isEditing() != (model_.caret == m.id))
        fault << "[caret] " << s.nibName() << "'s field " << (s.field->isEditing() ? "is" : "is not")
              << " being edited\n";
      if (s.shakes != m.shakes)
        fault << "[shake] " << s.nibName() << " heard " << s.shakes << " shakes, not " << m.shakes << "\n";
    }
    View* hit = window_->hitTest(middle(*front().done));
    if ((hit == front().done.get()) == bool(pad))
      fault << "[done] the front screen's Done " << (pad ? "takes a tap under the pad" : "takes no tap") << "\n";
    return fault.str();
  }

  std::shared_ptr<Window> window_;
  std::map<int, std::shared_ptr<Screen>> screens_;
  std::vector<Group> groups_;
  Model model_;
  int next_ = 1;
  std::string road_ = "the road:";
};

}  // namespace front_keys_walk
}  // namespace ui

namespace rc {

template <>
struct Arbitrary<ui::front_keys_walk::Step> {
  static Gen<ui::front_keys_walk::Step> arbitrary() {
    using ui::front_keys_walk::Step;
    const auto make = [](Step::Kind kind) {
      return gen::map(gen::inRange(0, 60), [kind](int choice) { return Step{kind, choice}; });
    };
    // Whatever the size of the test: every choice as likely as the first.
    return gen::resize(100, gen::weightedOneOf<Step>({{4, make(Step::Tap)},
                                                      {4, make(Step::Type)},
                                                      {1, make(Step::Paste)},
                                                      {2, make(Step::Delete)},
                                                      {3, make(Step::PadKey)},
                                                      {2, make(Step::Shake)},
                                                      {1, make(Step::End)},
                                                      {4, make(Step::Present)},
                                                      {2, make(Step::Push)},
                                                      {2, make(Step::Pop)},
                                                      {3, make(Step::Dismiss)}}));
  }
};

}  // namespace rc

namespace ui {
namespace front_keys_walk {
namespace {

constexpr int kSequences = 150;
constexpr int kMaxSteps = 40;

class FrontScreenKeysWalk : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(FrontScreenKeysWalk, KeysAndThePadGoOnlyToTheScreenInFrontOnEveryRoad) {
  rc::detail::TestParams params;
  const char* sequences = std::getenv("ORVO_KEYS_WALK_SEQUENCES");
  params.maxSuccess = sequences && *sequences ? std::max(1, std::atoi(sequences)) : kSequences;
  params.maxSize = kMaxSteps;
  params.seed = GetParam();
  rc::detail::TestMetadata metadata;
  metadata.id = "FrontScreenKeysWalk";
  metadata.description = "keys and the pad go only to the screen in front";
  const auto result = rc::detail::checkTestable(
      [] {
        const auto steps =
            *rc::gen::resize(kMaxSteps, rc::gen::container<std::vector<Step>>(rc::gen::arbitrary<Step>()));
        Walk walk;
        for (const Step& s : steps) walk.step(s);
      },
      metadata, params);
  if (!result.template is<rc::detail::SuccessResult>()) {
    std::ostringstream out;
    rc::detail::printResultMessage(result, out);
    FAIL() << "seed " << params.seed << ": " << out.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, FrontScreenKeysWalk, ::testing::Values(std::uint64_t(171), std::uint64_t(1715)));

}  // namespace
}  // namespace front_keys_walk
}  // namespace ui
