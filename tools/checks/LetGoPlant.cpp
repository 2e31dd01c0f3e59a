// The bodies of the let-go list's planted holders (LetGoPlant.h): where each calls its caller
// out. The build copies it beside the planted header as sdk/planted/Planted.cpp and takes its
// facts in one parse (cmake/KestraChecks.cmake).
#include "sdk/planted/Planted.h"

#include "platform/foundation/RunLoop.h"

namespace planted {

void Announcer::addHearer(std::weak_ptr<Hearer> hearer) { hearers_.add(std::move(hearer)); }

// Within the caller's call.
void Announcer::announce(int value) {
  (void)hearers_.each("heard", [&](Hearer& h) { h.heard(value); });
}

void Relay::setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }

void Relay::relay(int value) {
  hearer_.notify("heard", [&](Hearer& h) { h.heard(value); });
}

// From the loop's turn.
void Relay::relayLater(int value) {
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

int Asker::ask(foundation::CallerBlock<int()> value) {
  return value.call({"Asker", "value"}).valueOr(0);
}

}  // namespace planted
