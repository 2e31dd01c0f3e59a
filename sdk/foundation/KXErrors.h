#pragma once
// The SDK's table of standard error texts. Drivers use it when a device or a lower layer
// hands back a bare numeric code: device status codes (-16501 to -16549, a device status n
// reported as -(16500 + n)), the SDK's generic codes (0 to -23) and the encrypted magnetic
// head's codes (-11001 to -11023, a head status s reported as -(11000 + s)).
//
// Stateless; any thread.

namespace kestra {

// The codes by name, with their texts: one row each in KXErrorCodes.inc.
#define KX_ERROR(Name, code, text)          \
  inline constexpr int kError##Name = code; \
  inline constexpr const char* kText##Name = text;
#define KX_FAILURE(Name, Code, text)                 \
  inline constexpr int kError##Name = kError##Code; \
  inline constexpr const char* kText##Name = text;
#include "sdk/foundation/KXErrorCodes.inc"
#undef KX_FAILURE
#undef KX_ERROR

inline constexpr int kErrorLastGeneric = kErrorPermissionDenied;

// The agent's check-in refusals.
inline constexpr int kErrorDataNil = -1003;
inline constexpr int kErrorCheckInNotPermitted = -1004;

// A printer's contactless (Mifare) status s is reported as kErrorPrinterMifareBase - s.
inline constexpr int kErrorPrinterMifareBase = -10000;

// An encrypted-head status s (1 to 23) is reported as kErrorHeadBase - s.
inline constexpr int kErrorHeadBase = -11000;
inline constexpr int kErrorHeadNoReply = kErrorHeadBase - 5;
inline constexpr int kErrorHeadLastStatus = 23;

// A device (pinpad) status s (1 to 49) is reported as kErrorDeviceStatusBase - s.
inline constexpr int kErrorDeviceStatusBase = -16500;
inline constexpr int kErrorDeviceStatusLast = 49;
inline constexpr int kErrorDeviceNoData = kErrorDeviceStatusBase - 8;
inline constexpr int kErrorDeviceBusy = kErrorDeviceStatusBase - 38;

class KXErrors {
 public:
  // The standard English text of `code`; "Unknown error" for every code without one. The
  // result is a constant text with static lifetime, never null.
  static const char* getErrorDescription(int code);
};

}  // namespace kestra
