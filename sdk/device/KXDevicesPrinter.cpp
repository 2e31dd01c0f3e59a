// The device API's printing calls: each goes to the active receipt printer, or (for the
// calls a pinpad with a printer also offers) to the pinpad's printer channel.

#include "sdk/device/KXDevices.h"
#include "sdk/foundation/KXErrors.h"

namespace kestra {

#define KXDEF
// Builds the whole body of a printer-only call: route picks the device, DRV runs on the active
// printer with the argument list A, and with no printer to go to, routeError fills the error and F
// is returned. P must therefore declare a parameter called error.
#define KX_PRN(R, API, DRV, P, A, F)                     \
  R KXDevices::API##Inside P {                                 \
    if (route({Kind::Printer})) return activePrinter().DRV A;  \
    routeError(error);                                   \
    return F;                                            \
  }
// The shared form lets route choose between the two kinds and then calls DRV or PIN with the same
// argument list A, so both drivers must accept the same arguments.
#define KX_PRN_SHARED(R, API, DRV, PIN, P, A, F)                \
  R KXDevices::API##Inside P {                                        \
    const auto kind = route({Kind::Printer, Kind::Pinpad});     \
    if (kind == Kind::Printer) return activePrinter().DRV A;          \
    if (kind == Kind::Pinpad) return pinpad_.PIN A;            \
    routeError(error);                                          \
    return F;                                                   \
  }
#include "sdk/device/KXPrinterAPI.inc"

bool KXDevices::prnGetPrinterStatusInside(int* status, Error* error) {
  if (!route({Kind::Printer})) return routeError(error);
  const int s = activePrinter().getPrinterStatus(nullptr);
  // The driver reports a failed query as -1, which becomes an error here; another value, such as
  // 0x20, goes to the caller unchanged.
  if (s == -1)
    return foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorCommandFailed,
                                          std::string(KXErrors::getErrorDescription(kErrorCommandFailed))));
  // Written on success alone, so after a failed query the caller's variable keeps its old value.
  if (status) *status = s;
  return true;
}

bool KXDevices::prnStartTransactionInside(Error* error) {
  if (!route({Kind::Printer})) return routeError(error);
  // The driver's answer is not looked at: true means that the call had a printer to go to.
  activePrinter().prnStartTransaction();
  return true;
}

bool KXDevices::prnEndTransactionInside(Error* error) {
  if (!route({Kind::Printer})) return routeError(error);
  activePrinter().prnEndStransaction();
  return true;
}

// The route is tested first, so with no printer the answer is a plain false and no driver is
// asked.
bool KXDevices::pageIsSupportedInside() { return route({Kind::Printer}) && activePrinter().pageIsSupported(); }

bool KXDevices::tableIsSupportedInside() { return route({Kind::Printer}) && activePrinter().tableIsSupported(); }

namespace {
// A colour as the printer takes it: -1 none, 1 black (a dark colour), 0 white.
int printerColor(const std::optional<KXColor>& color) {
  if (!color) return -1;
  // The sum of the three parts is compared with half of its maximum of 3: grey 0.49 gives 1.47 and
  // prints black, grey 0.5 gives exactly 1.5 and stays white. Alpha plays no part.
  return color->red + color->green + color->blue < 1.5 ? 1 : 0;
}
}  // namespace

bool KXDevices::pageFillRectangleInside(const std::optional<KXColor>& color, Error* error) {
  if (!route({Kind::Printer})) return routeError(error);
  return activePrinter().pageFillRectangle(printerColor(color), error);
}

bool KXDevices::pageFillRectangleInside(int left, int top, int width, int height, const std::optional<KXColor>& color,
                                  Error* error) {
  if (!route({Kind::Printer})) return routeError(error);
  return activePrinter().pageFillRectangle(left, top, width, height, printerColor(color), error);
}

bool KXDevices::pageRectangleFrameInside(int left, int top, int width, int height, int frameWidth,
                                   const std::optional<KXColor>& color, Error* error) {
  if (!route({Kind::Printer})) return routeError(error);
  return activePrinter().pageRectangleFrame(left, top, width, height, frameWidth, printerColor(color), error);
}

// No driver is called whatever is connected; the caller gets the error that routeError picks for
// the connection state.
bool KXDevices::ppadLoadLogoInside(const KXImage&, int, Error* error) { return routeError(error); }

}  // namespace kestra
