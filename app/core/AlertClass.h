#pragma once
// The alert helpers through which the application shows its messages and questions.
//
// `displayAlert` shows either an alert controller presented by the target screen or a
// legacy alert view whose delegate (when the tag is not 0, or for two buttons) is the
// target; button indexes are "Yes" 0 and "No" 1. `AlertView` shows an alert controller with
// actions that run the given functions; a function that needs the alert's tag captures it.
// An alert controller that its screen cannot present now (the screen is not shown, or
// already presents something) is never lost: it is shown as a legacy alert over everything,
// with the same title, message and buttons. Stateless; main thread.
//
// A question of two answers says what its "No" does (`Answer`, `AnswerEffect`), and its call
// does not compile without it: a desktop's Escape takes "No" only where it changes nothing,
// and leaves a question each answer of which changes something up until one is chosen. Its
// title says nothing of that: "No" to "Do you want to load previous order list?" deletes the
// order.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/AlertController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ViewController.h"

// Marks a type that declares what a question's answer does. The checks by type list every
// question in the product handed an answer of such a type made at its call (the build's
// question-places.txt, scripts/question-places), and ask each for the row that shows what its
// Escape does (scripts/check-question-rows).
#if defined(__clang__)
#define ORVO_QUESTION_ANSWER [[clang::annotate("question-answer")]]
#else
#define ORVO_QUESTION_ANSWER
#endif

namespace orvo {

// What an answer does to what the user has, as its caller declares it. Only an answer that
// changes nothing (no order, line, setting or session cleared, loaded, replaced, sent or
// ended) is one a desktop's Escape may take.
enum class ORVO_QUESTION_ANSWER AnswerEffect { ChangesNothing, ChangesSomething };

// The "No" of a two-answer question: what it runs and what it does. Only its two makers build
// one, so a plain function never stands for it, and every question says whether Escape may
// answer it.
class ORVO_QUESTION_ANSWER Answer {
 public:
  // An answer that changes nothing; `then` (may be empty) only goes on with what was under way
  // (the scanner back on, the caret back in a field).
  static Answer changesNothing(std::function<void()> then = nullptr) {
    return Answer(AnswerEffect::ChangesNothing, std::move(then));
  }
  // An answer that changes something (`run` clears, loads, deletes, sends): Escape never takes it.
  static Answer changes(std::function<void()> run) { return Answer(AnswerEffect::ChangesSomething, std::move(run)); }

  // The style that declares it on an alert controller: a cancel-style action changes nothing.
  ui::AlertActionStyle actionStyle() const {
    return effect_ == AnswerEffect::ChangesNothing ? ui::AlertActionStyle::Cancel : ui::AlertActionStyle::Default;
  }
  void run() const {
    if (run_) run_();
  }

 private:
  Answer(AnswerEffect effect, std::function<void()> run) : effect_(effect), run_(std::move(run)) {}
  AnswerEffect effect_;
  std::function<void()> run_;
};

// Called only where a button count does not fit its call; not usable in a constant expression,
// so the compile stops and names it.
inline void aQuestionOfTwoAnswersIsCalledWithItsNoDeclared() {}
inline void aQuestionHasTwoAnswers() {}

// The button count of a message (one button, "OK"), checked as the call is compiled: any count
// but two, which is a question's, called with its "No" declared.
class MessageButtons {
 public:
  // Implicit: the count is written as a number at the call.
  consteval MessageButtons(int count) : count_(count) {
    if (count == 2) aQuestionOfTwoAnswersIsCalledWithItsNoDeclared();
  }
  int count() const { return count_; }

 private:
  int count_;
};

// The button count of a question ("Yes", "No"): two, checked as the call is compiled.
class QuestionButtons {
 public:
  consteval QuestionButtons(int count) {
    if (count != 2) aQuestionHasTwoAnswers();
  }
};

// Who receives an alert: the screen that presents it and/or the delegate that is told
// which button was pressed. Built from any object that is one or both.
struct AlertTarget {
  ui::ViewController* presenter = nullptr;
  std::weak_ptr<ui::AlertViewDelegate> delegate;

  AlertTarget() = default;
  AlertTarget(std::nullptr_t) {}
  template <class T>
  AlertTarget(const std::shared_ptr<T>& target) {
    if (!target) return;
    presenter = dynamic_cast<ui::ViewController*>(target.get());
    delegate = std::dynamic_pointer_cast<ui::AlertViewDelegate>(target);
  }
  bool empty() const { return !presenter && delegate.expired(); }
};

class AlertClass {
 public:
  // One button: an alert controller with "OK" presented by the target when the tag is 0
  // and a presenting target is given; otherwise a legacy alert view with "Ok" (delegate
  // and tag set when the tag is not 0). Other counts but two show nothing. Answers the legacy
  // alert view shown, if one was.
  static std::shared_ptr<ui::AlertView> displayAlert(AlertTarget target, int tag, MessageButtons btnCount,
                                                     const std::string& title, const std::string& message);
  // Two buttons: a legacy alert view with "Yes" (0) and "No" (1), the target as delegate and
  // the tag; `no` says what the delegate does on "No" (its cancel button when it changes
  // nothing). Answers the alert view.
  static std::shared_ptr<ui::AlertView> displayAlert(AlertTarget target, int tag, QuestionButtons btnCount,
                                                     const std::string& title, const std::string& message,
                                                     AnswerEffect no);

  // An alert controller presented by `target`: "OK" (one button) running `okFunc`, which may
  // be empty. `noFunc` is never run: a message has no "No".
  static void AlertView(ui::ViewController& target, int tag, MessageButtons btnCount, const std::string& title,
                        const std::string& message, std::function<void()> okFunc,
                        std::function<void()> noFunc);
  // A question presented by `target`: "Yes" running `yesFunc` (may be empty), "No" running `no`,
  // a cancel-style action when it changes nothing.
  static void AlertView(ui::ViewController& target, int tag, QuestionButtons btnCount, const std::string& title,
                        const std::string& message, std::function<void()> yesFunc, Answer no);

  // Presents `alert` from `presenter`; when the presentation is refused, shows it as a
  // legacy alert over everything whose buttons run the alert's actions in their order (an
  // alert with text fields, which only the controller can hold, is told as a screen that
  // could not be opened). True when the controller itself is on screen.
  static bool present(ui::ViewController& presenter, const std::shared_ptr<ui::AlertController>& alert);

  // A legacy alert view with one button of the given title (the answer-reading alerts).
  static std::shared_ptr<ui::AlertView> showLegacy(const std::string& title,
                                                   const std::string& message,
                                                   const std::string& button,
                                                   std::weak_ptr<ui::AlertViewDelegate> delegate = {},
                                                   int tag = 0);

  // The exception alert of request and answer methods: "Error" with
  // "[F]<method>\n[N]<name>\n[M]<reason>".
  static void exceptionAlert(AlertTarget target, const std::string& method,
                             const std::exception& e);
  static std::string exceptionMessage(const std::string& method, const std::string& name,
                                      const std::string& reason);
};

}  // namespace orvo
