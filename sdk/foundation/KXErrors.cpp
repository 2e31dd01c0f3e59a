/*
 * Turns a numeric error code into a constant English text. The lookup tries the device status
 * table first, then the generic codes, then the magnetic head's codes, and falls back to one
 * shared text. The three code ranges do not overlap, so a code can match in one of them at most.
 * All texts are string constants, so callers have nothing to free.
 */
#include "sdk/foundation/KXErrors.h"

namespace kestra {
namespace {

// Index n - 1 holds the text of device status n (code -(16500 + n)).
constexpr const char* kDeviceStatusTexts[kErrorDeviceStatusLast] = {
    "Generic error",
    "Invalid command or subcommand code",
    "Invalid paremeter",
    "Address is outside limits",
    "Value is outside limits",
    "Length is outside limits",
    "The action is not permitted in current state",
    "There is no data to be returned",
    "Timeout occured",
    "Invalid key number",
    "Invalid key attributes (usage)",
    "Calling of non-existing device",
    "Operation not supported",
    "Pin entering limit exceed",
    "Error in flash commands",
    "Hardware error",
    "Inalid CRC",
    "Operation cancelled",
    "Invalid signature",
    "Invalid data in header",
    "Incorrent password",
    "Invalid key format",
    "Error in smart card reader",
    "Error code is returned from HAL functions",
    "Invalid key (or missing)",
    "PIN length invalid",
    "Issuer or ICC key invalid remainder length",
    "Not initialized",
    "Limit reached",
    "Invalid sequence",
    "The action is not permited",
    "TMK is not loaded. The action cannot be executed",
    "Wrong key format",
    "Duplicated key",
    "General keyboard error",
    "Keyboard not calibrated",
    "Keyboard failure",
    "The device is busy, try again",
    "The device is tampered",
    "Error in encrypted head",
    "The button OK is pressed with wrong conditions",
    "Invalid PAN number",
    "Not enough memory",
    "General EMV error",
    "Cryptographical error",
    "Wrong data received",
    "Wrong/unsupported firmware version",
    "No paper present",
    "Printer head is overheated",
};

// The text of generic code 0 to -23, from its row.
const char* genericText(int code) {
  // The cases are generated by including the row file with the two macros redefined, so a new
  // KX_ERROR row gets its text here without an edit to this function.
  switch (code) {
#define KX_ERROR(Name, code, text) \
  case kError##Name:               \
    return kText##Name;
// Expands to nothing because such a row reuses the number of another row, and a second case label
// with the same value would not compile. A shared number therefore yields the text of its KX_ERROR
// row.
#define KX_FAILURE(Name, Code, text)
#include "sdk/foundation/KXErrorCodes.inc"
#undef KX_FAILURE
#undef KX_ERROR
  }
  // Null means "not a generic code" and lets the caller go on to the head range.
  return nullptr;
}

constexpr const char* kUnknown = "Unknown error";

// Statuses 7 to 19 lie inside the head's range but have no text, so -11007 gives the unknown text.
// The result is not null, which lets the caller return it directly.
const char* headText(int status) {
  switch (status) {
    case 1: return "Encrypted magnetic head invalid command sent";
    case 2: return "Encrypted magnetic head no permission error";
    case 3: return "Encrypted magnetic head card error";
    case 4: return "Encrypted magnetic head command syntax error";
    case 5: return "Encrypted magnetic head command no response from the magnetic chip";
    case 6: return "Encrypted magnetic head no data available";
    case 20: return "Encrypted magnetic head invalid data length";
    case 21: return "Encrypted magnetic head is tampered";
    case 22: return "Encrypted magnetic head invalid signature";
    case 23: return "Encrypted magnetic head hardware failure";
    default: return kUnknown;
  }
}

}  // namespace

// Subtracting the code from a base recovers the positive status: -16508 gives 8, which reads index
// 7, "There is no data to be returned".
const char* KXErrors::getErrorDescription(int code) {
  const int deviceStatus = kErrorDeviceStatusBase - code;
  // Both bounds guard the array index: 1 maps to 0 and 49 to 48, while the bare base -16500 gives
  // 0 and is passed over.
  if (deviceStatus >= 1 && deviceStatus <= kErrorDeviceStatusLast)
    return kDeviceStatusTexts[deviceStatus - 1];
  if (const char* text = genericText(code)) return text;
  const int headStatus = kErrorHeadBase - code;
  // For example, -11005 gives status 5, the missing reply from the magnetic chip.
  if (headStatus >= 1 && headStatus <= kErrorHeadLastStatus) return headText(headStatus);
  return kUnknown;
}

}  // namespace kestra
