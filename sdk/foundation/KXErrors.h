#pragma once
// The SDK's table of standard error texts. Drivers use it when a device or a lower layer
// hands back a bare numeric code: device status codes (-16501 to -16549, a device status n
// reported as -(16500 + n)), the SDK's generic codes (0 to -23) and the encrypted magnetic
// head's codes (-11001 to -11023, a head status s reported as -(11000 + s)).
//
// Stateless; any thread.
//
// The codes by name. The values are the ones callers and stored logs already rely on; code in
// the SDK says the name, never the bare number (a layout test holds it to that).

namespace kestra {

inline constexpr int kErrorOK = 0;                  // "Operation successful"
inline constexpr int kErrorGeneral = -1;            // "General error / Unknown error"
inline constexpr int kErrorCreate = -2;             // "Create error"
inline constexpr int kErrorOpen = -3;               // "Open error"
inline constexpr int kErrorClose = -4;              // "Close error"
inline constexpr int kErrorBusy = -5;               // "Device or resource busy"
inline constexpr int kErrorTimeout = -6;            // "Timeout expired"
inline constexpr int kErrorUnsupported = -7;        // "Unsupported method or operation"
inline constexpr int kErrorMemory = -8;             // "Memory allocation error"
inline constexpr int kErrorInvalidParameter = -9;   // "Invalid parameter"
inline constexpr int kErrorIO = -10;                // "Input/Output error"
inline constexpr int kErrorCRC = -11;               // "CRC error"
inline constexpr int kErrorFlash = -12;             // "Flash error"
inline constexpr int kErrorEEPROM = -13;            // "EEPROM error"
inline constexpr int kErrorDevice = -14;            // "Device error"
inline constexpr int kErrorNotImplemented = -15;    // "The operation is not implemented"
inline constexpr int kErrorNoResource = -16;        // "The device or resource does not exists"
inline constexpr int kErrorInvalidCommand = -17;    // "Invalid command"
inline constexpr int kErrorNoObject = -18;          // "Not exist object"
inline constexpr int kErrorNoMoreItems = -19;       // "No more items"
inline constexpr int kErrorCommandFailed = -20;     // "Command Failed"
inline constexpr int kErrorInvalidData = -21;       // "Invalid command" (also bad data)
inline constexpr int kErrorNotRegistered = -22;     // "Not registered"
inline constexpr int kErrorPermissionDenied = -23;  // "Permission denied"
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
