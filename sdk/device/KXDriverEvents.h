#pragma once
// The delegates that pass the drivers' events on to the device API, one per driver kind, each
// made from that driver's lines of KXDriverEvents.inc: every line is one callback, which calls
// the device API's callback of the same name, and, for the delegates that list what they
// implement (sleeve, pinpad, printer), that callback's entry in the list, so that no callback
// is written without being listed or listed without being written.
//
// `Api` is the device API (`KXDevices`; a recorder in the tests), held weakly: once it is
// gone a callback does nothing and answers its result's empty value. Callbacks run on the
// thread the driver reports on.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Bytes.h"
#include "sdk/hub/CarvikStream.h"
#include "sdk/hub/HubReaders.h"
#include "sdk/hub/USBManager.h"
#include "sdk/pinpad/PPadDelegate.h"
#include "sdk/printer/PrinterDelegate.h"
#include "sdk/sleeve/PellanDelegate.h"

namespace kestra {

// One callback: the device API's callback of the same name, or the empty answer without one.
#define KX_FORWARD_EVENT(R, N, P, A)              \
  R N P override {                                \
    if (auto a = this->api.lock()) return a->N A; \
    return R();                                   \
  }
// One entry of the `implements` list.
#define KX_LISTED_EVENT(S, R, N, P, A) S,
#define KX_LISTED_FORWARD(S, R, N, P, A) KX_FORWARD_EVENT(R, N, P, A)

template <class Api>
class KXSleeveEvents : public PellanDelegate {
 public:
  KXSleeveEvents() {
    implements({
#define KX_SLEEVE_EVENT KX_LISTED_EVENT
#include "sdk/device/KXDriverEvents.inc"
    });
  }
  std::weak_ptr<Api> api;
#define KX_SLEEVE_EVENT KX_LISTED_FORWARD
#include "sdk/device/KXDriverEvents.inc"
  bool clientsRespondToSelector(std::string_view selector) override {
    auto a = api.lock();
    return a && a->clientsRespondToSelector(selector);
  }
};

template <class Api>
class KXPinpadEvents : public PPadDelegate {
 public:
  KXPinpadEvents() {
    implements({
#define KX_PINPAD_EVENT KX_LISTED_EVENT
#include "sdk/device/KXDriverEvents.inc"
    });
  }
  std::weak_ptr<Api> api;
#define KX_PINPAD_EVENT KX_LISTED_FORWARD
#include "sdk/device/KXDriverEvents.inc"
  bool clientsRespondToSelector(std::string_view selector) override {
    auto a = api.lock();
    return a && a->clientsRespondToSelector(selector);
  }
};

template <class Api>
class KXPrinterEvents : public PrinterDelegate {
 public:
  KXPrinterEvents() {
    implements({
#define KX_PRINTER_EVENT KX_LISTED_EVENT
#include "sdk/device/KXDriverEvents.inc"
    });
  }
  std::weak_ptr<Api> api;
#define KX_PRINTER_EVENT KX_LISTED_FORWARD
#include "sdk/device/KXDriverEvents.inc"
};

// The hub's, its port devices' and the serial adapter's delegates list nothing: every
// callback of theirs is called.
template <class Api>
class KXHubEvents : public HubControlDelegate {
 public:
  std::weak_ptr<Api> api;
#define KX_HUB_EVENT KX_FORWARD_EVENT
#include "sdk/device/KXDriverEvents.inc"
};

template <class Api>
class KXReaderEvents : public HubReaderDelegate {
 public:
  std::weak_ptr<Api> api;
#define KX_READER_EVENT KX_FORWARD_EVENT
#include "sdk/device/KXDriverEvents.inc"
};

template <class Api>
class KXAdapterEvents : public CarvikControlDelegate {
 public:
  std::weak_ptr<Api> api;
#define KX_ADAPTER_EVENT KX_FORWARD_EVENT
#include "sdk/device/KXDriverEvents.inc"
};

#undef KX_LISTED_FORWARD
#undef KX_LISTED_EVENT
#undef KX_FORWARD_EVENT

}  // namespace kestra
