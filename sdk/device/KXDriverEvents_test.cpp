// The drivers' event forwarders (KXDriverEvents.h) over a recording device API: each line of
// KXDriverEvents.inc is a callback its driver calls (the driver asks `responds` with the line's
// selector, which names that callback and its parameters), the call reaches the device API's
// callback of the same name once and brings back its answer, and without a device API the
// callback answers the empty value. A callback missing from a delegate's list would never be
// called; the lines make the callback and its list entry together, and these cases hold every
// line to being called.
#include "sdk/device/KXDriverEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <type_traits>
#include <vector>

namespace kestra {
namespace {

// What the recording device API answers: something no forwarder makes up by itself.
template <class R>
R answer() {
  if constexpr (std::is_same_v<R, bool>)
    return true;
  else if constexpr (std::is_same_v<R, std::optional<std::string>>)
    return std::string("4711");
  else
    return R();
}

// Calls a callback of type `R(Args...)` with empty arguments; whether it answered `expected`
// (a void callback always does).
template <class Fn>
struct Caller;
template <class R, class... Args>
struct Caller<R(Args...)> {
  static constexpr size_t arity = sizeof...(Args);
  template <class F>
  static bool run(F call, bool apiAnswers) {
    if constexpr (std::is_void_v<R>) {
      call(std::remove_cvref_t<Args>{}...);
      return true;
    } else {
      return call(std::remove_cvref_t<Args>{}...) == (apiAnswers ? answer<R>() : R());
    }
  }
};

// A device API that records the callbacks it receives, by name.
struct Recorder {
  std::vector<std::string> calls;
  bool clientsRespondToSelector(std::string_view) { return true; }
};
#define KX_RECORDED(R, N, P, A)   \
  template <class... T>           \
  R N(T&&...) {                   \
    calls.push_back(#N);          \
    return answer<R>();           \
  }
#define KX_RECORDED_LISTED(S, R, N, P, A) KX_RECORDED(R, N, P, A)

struct SleeveApi : Recorder {
#define KX_SLEEVE_EVENT KX_RECORDED_LISTED
#include "sdk/device/KXDriverEvents.inc"
};
struct PinpadApi : Recorder {
#define KX_PINPAD_EVENT KX_RECORDED_LISTED
#include "sdk/device/KXDriverEvents.inc"
};
struct PrinterApi : Recorder {
#define KX_PRINTER_EVENT KX_RECORDED_LISTED
#include "sdk/device/KXDriverEvents.inc"
};
struct HubApi : Recorder {
#define KX_HUB_EVENT KX_RECORDED
#include "sdk/device/KXDriverEvents.inc"
};
struct ReaderApi : Recorder {
#define KX_READER_EVENT KX_RECORDED
#include "sdk/device/KXDriverEvents.inc"
};
struct AdapterApi : Recorder {
#define KX_ADAPTER_EVENT KX_RECORDED
#include "sdk/device/KXDriverEvents.inc"
};

// One line of the list: the callback's name, its selector (empty for delegates that list
// nothing), its parameter count, and a call of it through the driver's delegate interface.
template <class Delegate>
struct Line {
  std::string name;
  std::string_view selector;
  size_t parameters;
  std::function<bool(Delegate&, bool)> call;
};
#define KX_LINE(S, R, N, P, A)                                                                        \
  lines.push_back({#N, S, Caller<R P>::arity, [](Delegate& d, bool apiAnswers) {                       \
                     return Caller<R P>::run([&](auto&&... a) { return d.N(a...); }, apiAnswers);      \
                   }});
#define KX_UNLISTED_LINE(R, N, P, A) KX_LINE(std::string_view(), R, N, P, A)

template <class Delegate>
std::vector<Line<Delegate>> sleeveLines() {
  std::vector<Line<Delegate>> lines;
#define KX_SLEEVE_EVENT KX_LINE
#include "sdk/device/KXDriverEvents.inc"
  return lines;
}
template <class Delegate>
std::vector<Line<Delegate>> pinpadLines() {
  std::vector<Line<Delegate>> lines;
#define KX_PINPAD_EVENT KX_LINE
#include "sdk/device/KXDriverEvents.inc"
  return lines;
}
template <class Delegate>
std::vector<Line<Delegate>> printerLines() {
  std::vector<Line<Delegate>> lines;
#define KX_PRINTER_EVENT KX_LINE
#include "sdk/device/KXDriverEvents.inc"
  return lines;
}
template <class Delegate>
std::vector<Line<Delegate>> hubLines() {
  std::vector<Line<Delegate>> lines;
#define KX_HUB_EVENT KX_UNLISTED_LINE
#include "sdk/device/KXDriverEvents.inc"
  return lines;
}
template <class Delegate>
std::vector<Line<Delegate>> readerLines() {
  std::vector<Line<Delegate>> lines;
#define KX_READER_EVENT KX_UNLISTED_LINE
#include "sdk/device/KXDriverEvents.inc"
  return lines;
}
template <class Delegate>
std::vector<Line<Delegate>> adapterLines() {
  std::vector<Line<Delegate>> lines;
#define KX_ADAPTER_EVENT KX_UNLISTED_LINE
#include "sdk/device/KXDriverEvents.inc"
  return lines;
}

// Every line of one driver, through the forwarder `Events` (whose delegate interface is
// `Delegate`) over the recording `Api`.
template <class Events, class Delegate, class Api>
void checkLines(const std::vector<Line<Delegate>>& lines) {
  ASSERT_FALSE(lines.empty());
  std::set<std::string> names;
  std::set<std::string_view> selectors;
  for (const auto& line : lines) {
    SCOPED_TRACE(line.name);
    EXPECT_TRUE(names.insert(line.name).second) << "a callback on two lines";
    auto api = std::make_shared<Api>();
    auto events = std::make_shared<Events>();
    events->api = api;
    Delegate& delegate = *events;
    if (!line.selector.empty()) {
      // The driver calls only what its delegate lists, by the selector that names the callback
      // (up to the first ':') and has one ':' per parameter.
      const std::string_view s = line.selector;
      EXPECT_TRUE(selectors.insert(s).second) << "a selector on two lines: " << s;
      EXPECT_TRUE(delegate.responds(s)) << s;
      EXPECT_EQ(s.substr(0, s.find(':')), line.name);
      EXPECT_EQ(size_t(std::count(s.begin(), s.end(), ':')), line.parameters) << s;
    }
    EXPECT_TRUE(line.call(delegate, true)) << "the device API's answer is not passed back";
    EXPECT_EQ(api->calls, std::vector<std::string>{line.name});
    api.reset();
    EXPECT_TRUE(line.call(delegate, false)) << "without a device API the answer is not empty";
  }
}

TEST(KXDriverEvents, EveryLineIsCalledByItsDriverAndReachesTheDeviceAPI) {
  {
    SCOPED_TRACE("sleeve");
    checkLines<KXSleeveEvents<SleeveApi>, PellanDelegate, SleeveApi>(sleeveLines<PellanDelegate>());
  }
  {
    SCOPED_TRACE("pinpad");
    checkLines<KXPinpadEvents<PinpadApi>, PPadDelegate, PinpadApi>(pinpadLines<PPadDelegate>());
  }
  {
    SCOPED_TRACE("printer");
    checkLines<KXPrinterEvents<PrinterApi>, PrinterDelegate, PrinterApi>(printerLines<PrinterDelegate>());
  }
  {
    SCOPED_TRACE("hub");
    checkLines<KXHubEvents<HubApi>, HubControlDelegate, HubApi>(hubLines<HubControlDelegate>());
  }
  {
    SCOPED_TRACE("hub port devices");
    checkLines<KXReaderEvents<ReaderApi>, HubReaderDelegate, ReaderApi>(readerLines<HubReaderDelegate>());
  }
  {
    SCOPED_TRACE("serial adapter");
    checkLines<KXAdapterEvents<AdapterApi>, CarvikControlDelegate, AdapterApi>(
        adapterLines<CarvikControlDelegate>());
  }
}

#undef KX_UNLISTED_LINE
#undef KX_LINE
#undef KX_RECORDED_LISTED
#undef KX_RECORDED

}  // namespace
}  // namespace kestra
