// Planted questions of two answers, and their look-alikes, for the questions' list
// (scripts/question-plant) and the check of rows (scripts/check-question-rows-test). Parsed by
// the build with the checks by type; compiled into nothing.
#include <functional>
#include <string>
#include <utility>

#include "app/core/AlertClass.h"

namespace planted {

// The application's ways to ask: a call handed the answer, and an object made with it.
void ask(const std::string& message, std::function<void()> yes, orvo::Answer no);
void tell(const std::string& message, orvo::AnswerEffect no);
struct Prompt {
  Prompt(const std::string& message, orvo::Answer no);
};
// Not an answer type: an enumeration of the same shape that nobody marked.
enum class Effect { ChangesNothing, ChangesSomething };
void note(const std::string& message, Effect effect);

class Form {
 public:
  // A question through a maker: listed, declared as its maker makes it.
  void leave() {
    ask("Leave?", [] {}, orvo::Answer::changes([] {}));
  }
  // Two questions in one function, numbered in the order they are written; the second inside a
  // lambda, which belongs to the function around it.
  void scanned(bool earlier) {
    if (earlier) tell("Order again?", orvo::AnswerEffect::ChangesSomething);
    auto later = [] { ask("Replace?", [] {}, orvo::Answer::changesNothing()); };
    later();
  }
  // An answer chosen at run time: listed, its declaration unknown.
  void chosen(bool keep) {
    ask("Keep?", [] {}, keep ? orvo::Answer::changesNothing() : orvo::Answer::changes([] {}));
  }
  // An answer made the line before and handed over in a variable: the call is its question.
  void made() {
    orvo::Answer no = orvo::Answer::changesNothing([] {});
    ask("Save?", [] {}, std::move(no));
  }
  // A question made as an object.
  void prompted() { Prompt prompt("Log out?", orvo::Answer::changesNothing()); }

  // Look-alikes. A wrapper that hands its caller's answer on is not a question of its own.
  void wrapped(orvo::Answer no) {
    auto kept = std::move(no);
    ask("Wrapped?", [] {}, std::move(kept));
  }
  // An enumeration nobody marked, a comparison, and an effect handed on.
  void others(orvo::AnswerEffect e) {
    note("Note", Effect::ChangesNothing);
    if (e == orvo::AnswerEffect::ChangesNothing) tell("Plain", e);
  }
};

}  // namespace planted
