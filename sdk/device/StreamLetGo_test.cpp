// The stream pairs' let-go rows (testing/home/LetGo.h): the streams that free functions answer
// (a Bluetooth module's pair, a descriptor's pair), each let go by the program that holds only
// that stream from inside its delegate's event, where the let-go list says the stream tells it:
// within the program's own `open`, from a loop's turn that opens it, from a thread that does.
// Through the installed headers alone, as an outside program takes them.

#include <gtest/gtest.h>

#include <memory>

#include "platform/accessory/FdStream.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/transport/bluetooth/BTModuleStreams.h"
#include "sdk/transport/bluetooth/btBT301.h"
#include "testing/home/LetGo.h"

namespace kestra {
namespace {
// The rows' helpers keep to a namespace of their own (a unity batch joins this file's unnamed
// namespace with its neighbours').
namespace stream_rows {

using testhome::LetGo;
using testhome::PlaceKind;

// A stream's delegate that lets go of the stream at `event`.
class LettingGoAt final : public accessory::StreamDelegate {
 public:
  LettingGoAt(LetGo& letGo, accessory::StreamEvent event) : letGo_(letGo), event_(event) {}
  void handleEvent(accessory::Stream&, accessory::StreamEvent event) override {
    if (event == event_) letGo_.inCallback();
  }

 private:
  LetGo& letGo_;
  const accessory::StreamEvent event_;
};

// Gives `letGo` the stream alone (the pair's other side goes), with a delegate that lets go of
// it when it opens, and opens it where the row's kind says.
void openLettingGo(LetGo& letGo, std::shared_ptr<accessory::Stream> stream) {
  auto delegate = std::make_shared<LettingGoAt>(letGo, accessory::StreamEvent::OpenCompleted);
  letGo.keep(delegate);
  stream->setDelegate(delegate);
  auto& s = *stream;
  letGo.hold(std::move(stream));
  letGo.setOff([&] { s.open(); });
}

// The module's pair opens within its `open`: the input reads the module, the output tells it
// is open at once.
void moduleInput(LetGo& letGo) {
  auto module = btBT301::create();
  letGo.keep(module);
  auto pair = btModuleStreams(module);
  openLettingGo(letGo, std::move(pair.input));
}

void moduleOutput(LetGo& letGo) {
  auto module = btBT301::create();
  letGo.keep(module);
  auto pair = btModuleStreams(module);
  openLettingGo(letGo, std::move(pair.output));
}

// A descriptor's pair scheduled on the main queue's loop tells it is open in a turn of it.
void descriptorSide(LetGo& letGo, bool input) {
  auto pairs = std::make_shared<std::pair<accessory::FdStreamPair, accessory::FdStreamPair>>(
      accessory::makeSocketStreamPairs());
  // The far pair stays the row's.
  letGo.keep(std::shared_ptr<void>(pairs, &pairs->second));
  std::shared_ptr<accessory::Stream> stream = input ? std::shared_ptr<accessory::Stream>(std::move(pairs->first.input))
                                                    : std::shared_ptr<accessory::Stream>(std::move(pairs->first.output));
  pairs->first = {};
  stream->schedule(foundation::RunLoop::main());
  auto delegate = std::make_shared<LettingGoAt>(letGo, accessory::StreamEvent::OpenCompleted);
  letGo.keep(delegate);
  stream->setDelegate(delegate);
  auto& s = *stream;
  letGo.hold(std::move(stream));
  letGo.call([&] { s.open(); });
}

void descriptorInput(LetGo& letGo) { descriptorSide(letGo, true); }
void descriptorOutput(LetGo& letGo) { descriptorSide(letGo, false); }

const testhome::LetGoRow kRows[] = {
    {"BTModuleInput", PlaceKind::InTheCall, "OpenCompletedInOpen", &moduleInput},
    {"BTModuleInput", PlaceKind::FromALoop, "OpenCompletedInOpen", &moduleInput},
    {"BTModuleInput", PlaceKind::FromAThread, "OpenCompletedInOpen", &moduleInput},
    {"BTModuleOutput", PlaceKind::InTheCall, "OpenCompletedInOpen", &moduleOutput},
    {"BTModuleOutput", PlaceKind::FromALoop, "OpenCompletedInOpen", &moduleOutput},
    {"BTModuleOutput", PlaceKind::FromAThread, "OpenCompletedInOpen", &moduleOutput},
    {"FdInput", PlaceKind::FromALoop, "OpenCompletedOnItsLoop", &descriptorInput},
    {"FdOutput", PlaceKind::FromALoop, "OpenCompletedOnItsLoop", &descriptorOutput},
};

class StreamLetGoInOwnCallback : public ::testing::TestWithParam<testhome::LetGoRow> {};

TEST_P(StreamLetGoInOwnCallback, EndsFreesNothingInUseAndWaitsForNothingThatWaitsForIt) {
  testhome::runLetGoRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pairs, StreamLetGoInOwnCallback, ::testing::ValuesIn(kRows), testhome::letGoRowName);

}  // namespace stream_rows
}  // namespace
}  // namespace kestra
