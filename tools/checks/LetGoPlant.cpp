// The bodies of the let-go list's planted holders (LetGoPlant.h): where each calls its caller
// out. The build copies it beside the planted header as sdk/planted/Planted.cpp and takes its
// facts in one parse (cmake/KestraChecks.cmake).
#include "sdk/planted/Planted.h"

#include "platform/foundation/RunLoop.h"
#include "tools/checks/LetGoPlantWalk.h"
#include "sdk/foundation/FacadeGuard.h"

namespace planted {

// The hearer comes as a weak_ptr, so passing it here does not by itself keep it alive; whoever
// owns the hearer must do that.
void Announcer::addHearer(std::weak_ptr<Hearer> hearer) { hearers_.add(std::move(hearer)); }

// Within the caller's call.
void Announcer::announce(int value) {
  (void)hearers_.each("heard", [&](Hearer& h) { h.heard(value); });
}

void Relay::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }

// Calls out at once when called directly; relayLater runs this same body from the loop.
void Relay::relay(int value) {
  hearer_.notify("heard", [&](Hearer& h) { h.heard(value); });
}

// From the loop's turn.
void Relay::relayLater(int value) {
  // The value is captured by copy because this call's own parameter is gone once relayLater
  // returns.
  foundation::RunLoop::main().perform([this, value] { relay(value); });
}

void Poster::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }

void Poster::postLater(int value) {
  foundation::RunLoop::main().perform([this, value] {
    hearer_.notify("heard", [&](Hearer& h) { h.heard(value); });
  });
}

void Teller::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }

void Teller::tell(int value) {
  hearer_.notify("heard", [&](Hearer& h) { h.heard(value); });
}

// An answer of 0 and a call that yields no value look the same to the asker, since valueOr(0)
// turns the second into the first.
int Asker::ask(foundation::CallerBlock<int()> value) {
  return value.call({"Asker", "value"}).valueOr(0);
}

void Reader::read(int value) {
  // With onItem unset the item is dropped and read does nothing.
  if (onItem) onItem(value);
}

void RowedReader::read(int value) { (void)onItem.call({"RowedReader", "onItem"}, value); }

void runSteps(const Steps& steps) {
  // Indices run from 0 to count - 1, so a count of 3 calls with 0, 1 and 2, and a count of 0 calls
  // nothing. Each result is discarded, so what one call returns does not stop the next.
  for (int i = 0; i < steps.count; ++i) (void)steps.each.call({"Steps", "each"}, i);
}

std::shared_ptr<HalfHeld> HalfHeld::create() { return std::shared_ptr<HalfHeld>(new HalfHeld()); }
void HalfHeld::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }
// Held only when it is ready.
void HalfHeld::open(bool ready) {
  if (ready) {
    const auto held = foundation::CallerHold::of(this);
    hearer_.notify("heard", [&](Hearer& h) { h.heard(1); });
  } else {
    hearer_.notify("heard", [&](Hearer& h) { h.heard(0); });
  }
  ++opened_;
}

std::shared_ptr<Unheld> Unheld::create() { return std::shared_ptr<Unheld>(new Unheld()); }
void Unheld::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }
void Unheld::close() {
  hearer_.notify("heard", [&](Hearer& h) { h.heard(0); });
  ++closed_;
}

std::shared_ptr<BranchHeld> BranchHeld::create() { return std::shared_ptr<BranchHeld>(new BranchHeld()); }
void BranchHeld::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }
void BranchHeld::open(bool ready) {
  // Both arms give a CallerHold, a default one when not ready, so held stays in scope to the end
  // of the method in either case.
  const auto held = ready ? foundation::CallerHold::of(this) : foundation::CallerHold();
  hearer_.notify("heard", [&](Hearer& h) { h.heard(ready ? 1 : 0); });
  ++opened_;
}

std::shared_ptr<OtherHeld> OtherHeld::create() { return std::shared_ptr<OtherHeld>(new OtherHeld()); }
void OtherHeld::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }
void OtherHeld::open(bool ready) {
  const auto held = foundation::CallerHold::of(part_.get());
  hearer_.notify("heard", [&](Hearer& h) { h.heard(ready ? 1 : 0); });
  ++opened_;
}

std::shared_ptr<EntryHeld> EntryHeld::create() { return std::shared_ptr<EntryHeld>(new EntryHeld()); }
void EntryHeld::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }
void EntryHeld::open(bool ready) {
  // The hold is taken before the call out and has a name, so it lasts past the count below; an
  // unnamed temporary would end at its own semicolon.
  const auto held = foundation::CallerHold::of(this);
  hearer_.notify("heard", [&](Hearer& h) { h.heard(ready ? 1 : 0); });
  ++opened_;
}

std::shared_ptr<Doored> Doored::create() { return std::shared_ptr<Doored>(new Doored()); }
void Doored::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }
void Doored::close() {
  // The whole of closeInside, both the call out and the count, runs inside the guard's call.
  return kestra::facade_guard::call<void>(this, "Doored", "close", nullptr, [&] { closeInside(); });
}
void Doored::closeInside() {
  hearer_.notify("heard", [&](Hearer& h) { h.heard(0); });
  ++closed_;
}

void Feeder::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }
void Feeder::feed(int value) {
  hearer_.notify("heard", [&](Hearer& h) { h.heard(value); });
  ++fed_;
}

void WatchedFeeder::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }
void WatchedFeeder::feed(int value) {
  // Taken before the call out, because the hearer may end this feeder while it is being told. As a
  // local it can be tested afterwards without touching a member.
  const auto here = hearer_.watch();
  hearer_.notify("heard", [&](Hearer& h) { h.heard(value); });
  if (!here) return;
  ++fed_;
}

// Static, with the object passed as a void pointer, so the cast is right only while walk hands
// over a Walker as the context.
void Walker::step(void* self, int value) { (void)static_cast<Walker*>(self)->onStep.call({"Walker", "onStep"}, value); }
void Walker::walk(int steps) {
  planted_walk(&Walker::step, this, steps);
  ++walked_;
}

// The state of one walk, kept on walk's stack and not in the walker, so it can still be read when
// the walker ends partway. Once gone is set, nothing clears it.
struct WatchedWalker::Walking {
  WatchedWalker* walker;
  bool gone = false;
};
// If the walker ends during the third of five steps, that step sets gone, and the fourth and fifth
// return without reaching the walker.
void WatchedWalker::step(void* walking, int value) {
  auto* w = static_cast<Walking*>(walking);
  // Must come first: after gone is set, the walker pointer may no longer be followed.
  if (w->gone) return;
  const auto here = w->walker->life_.watch();
  (void)w->walker->onStep.call({"WatchedWalker", "onStep"}, value);
  // Writes to the walk's state, so it needs nothing from the walker.
  if (!here) w->gone = true;
}
void WatchedWalker::walk(int steps) {
  const auto here = life_.watch();
  Walking walking{this};
  // The context is the Walking, matching the cast in step. It is a local, so planted_walk must be
  // done with the pointer when it returns.
  planted_walk(&WatchedWalker::step, &walking, steps);
  if (!here) return;
  ++walked_;
}

void Stepper::step(void* self, int value) { (void)static_cast<Stepper*>(self)->onStep.call({"Stepper", "onStep"}, value); }
void Stepper::walk(int steps) {
  const auto here = life_.watch();
  planted_walk(&Stepper::step, this, steps);
  if (!here) return;
  ++stepped_;
}

// The library's own instances of the class templates (their calls out are theirs).
template class Forwarder<int>;
// Explicit instantiation compiles the members for int here even if nothing calls them, so their
// definitions must be visible by this point.
template class RowedForwarder<int>;

// As the object ends.
Closer::~Closer() {
  hearer_.notify("heard", [&](Hearer& h) { h.heard(told_); });
  ++told_;
}
void Closer::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }

WatchedCloser::~WatchedCloser() {
  const auto here = life_.watch();
  hearer_.notify("heard", [&](Hearer& h) { h.heard(told_); });
  if (!here) return;
  ++told_;
}
void WatchedCloser::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }

// Members are destroyed only after the destructor's body, so finish can still use hearer_ and
// told_.
Finisher::~Finisher() { finish(); }
void Finisher::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }
void Finisher::finish() {
  hearer_.notify("heard", [&](Hearer& h) { h.heard(told_); });
  ++told_;
}

LastCloser::~LastCloser() {
  // The count comes before the call out, so nothing is left to do on the object afterwards. With
  // told_ at 2 the hearer gets 3, where Finisher would pass 2.
  ++told_;
  // The lambda carries its own copy of the count and does not capture this; keep this statement
  // last.
  hearer_.notify("heard", [told = told_](Hearer& h) { h.heard(told); });
}
void LastCloser::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }

}  // namespace planted
