// Fingerprint (touch) commands and the pinpad's two pass-through commands.
//
// A fingerprint command is one short request ([code][parameters], numbers big-endian, at
// most 1024 bytes) handed to the transport behind `touchTransmit`, and one ASCII-status
// reply. No fingerprint transport is part of this build: without one installed
// (`setTouchTransport`) every command ends with its failure result and no error, unless a
// check of its arguments fails first. Requests that would not fit, slots outside one byte and
// negative image ranges are refused with -9 before anything is sent.

#include <algorithm>
#include <cctype>
#include <climits>

#include "sdk/device/KXDevices.h"
#include "sdk/device/KXDevicesInternal.h"
#include "sdk/foundation/KXErrors.h"

namespace kestra {

namespace {

// This limit counts the whole request, code and parameters included, so the two template commands
// check their headers and data together before they append the data.
constexpr size_t kTouchRequestBytes = 1024;
// The length of an identity travels in a single byte, and a limit below 256 keeps that cast from
// losing anything.
constexpr size_t kTouchMaxIdentity = 100;
// The most image bytes one request asks for; a 5000-byte image is fetched as 2044, 2044 and 912.
constexpr int kTouchImagePiece = 2044;
// The largest finger image taken; a longer announced length is a broken reply.
constexpr uint32_t kTouchMaxImage = 16u << 20;
constexpr size_t kVivaHeaderBytes = 2;

// The code is the first byte of every request, and it alone decides how the bytes after it are
// read.
enum : uint8_t {
  TOUCH_ENROL = 0xA1,
  TOUCH_DELETE = 0xA2,
  TOUCH_CHECK = 0xA3,
  TOUCH_LIST = 0xA4,
  TOUCH_IMAGE_SIZE = 0xA6,
  TOUCH_IMAGE_DATA = 0xA7,
  TOUCH_WIPE = 0xA8,
  TOUCH_LIBRARY = 0xA9,
  TOUCH_TEMPLATE = 0xAA,
  TOUCH_TEMPLATE_SLOT = 0xAB,
  TOUCH_SET_TEMPLATE = 0xAC,
  TOUCH_TEMPLATE_LIST = 0xAD,
};

// Hands on the failure result of `foundation::fail`, so a bool command can end with `return
// refuse(...)`; commands that return an optional ignore the result and return nullopt themselves.
bool refuse(Error* error, const std::string& text) {
  const Error e = KXUNISDKGlobals::makeError(kErrorInvalidParameter, text);
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  return foundation::fail(error, e);
}

// The text is the same for every failure, so the code is what tells them apart: the module's own
// status, or kErrorTimeout when the reply holds none.
bool touchFailed(Error* error, int code) {
  const Error e = KXUNISDKGlobals::makeError(code, std::string("Touch failed"));
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  return foundation::fail(error, e);
}

// A slot is sent as one byte. Without this check 256 would be cast to 0 and the command would act
// on slot 0.
bool slotFits(int slot, Error* error) {
  if (slot >= 0 && slot <= 0xFF) return true;
  return refuse(error, "Invalid argument: slot");
}

// The leading decimal number of a text ("7" of "7", "12" of "12abc"); 0 for none.
int intValue(const std::string& text) {
  long value = 0;
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // Either sign is stepped over but only '-' negates, so "+7" gives 7 and "-3" gives -3.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    value = std::min<long>(value * 10 + (text[i] - '0'), INT_MAX);
  return int(negative ? -value : value);
}

}  // namespace

// Splits a reply into status and payload: bytes before the first digit are skipped, the digits
// form the status, one separator is dropped and the rest is returned unchanged. "x0;abc" gives
// "abc", while "12:" fails with code 12. A missing reply returns nothing and leaves `error` alone,
// so whatever the transport put there still reaches the caller.
std::optional<Bytes> touchParseResponse(const std::optional<Bytes>& reply, Error* error) {
  if (!reply) return std::nullopt;
  const Bytes& r = *reply;
  size_t i = 0;
  while (i < r.size() && !std::isdigit(r[i])) ++i;
  // A reply without any status digit is no success.
  if (i == r.size()) {
    touchFailed(error, kErrorTimeout);
    return std::nullopt;
  }
  long status = 0;
  for (; i < r.size() && std::isdigit(r[i]); ++i) status = std::min<long>(status * 10 + (r[i] - '0'), INT_MAX);
  // Exactly one byte is dropped, whatever it is. Payloads can be binary, as image pieces are, so
  // skipping further separators could eat the first bytes of the data.
  if (i < r.size()) ++i;  // the separator, when there is one
  if (status != 0) {
    touchFailed(error, int(status));
    return std::nullopt;
  }
  return Bytes(r.begin() + long(i), r.end());
}

std::optional<std::string> touchParseResponseAsString(const std::optional<Bytes>& reply, Error* error) {
  const auto payload = touchParseResponse(reply, error);
  if (!payload) return std::nullopt;
  return std::string(payload->begin(), payload->end());
}

void KXDevices::setTouchTransportInside(KXTouchTransport transport) {
  std::lock_guard lock(touchMutex_);
  touchTransport_ = std::move(transport);
}

std::optional<Bytes> KXDevices::touchTransmitInside(const Bytes& request, Error* error) {
  KXTouchTransport transport;
  {
    // The transport is copied under the lock and called after its release, so a slow command does
    // not block `setTouchTransportInside`, and replacing the transport does not disturb a call
    // already running.
    std::lock_guard lock(touchMutex_);
    transport = touchTransport_;
  }
  const auto reply = transport.call({"KXDevices", "touch transport"}, request, error);
  // An exception from the transport becomes kErrorGeneral here and "no reply" in the next line;
  // the parser does not touch the error for a missing reply, so this code survives.
  if (reply.threw()) foundation::fail(error, KXUNISDKGlobals::makeError(kErrorGeneral, std::string(kTextGeneral)));
  return reply.valueOr(std::nullopt);
}

// ---- Identities ---------------------------------------------------------------------------------

bool KXDevices::touchEnrolIdentityInside(const Bytes& identity, int* storedSlot, Error* error) {
  if (identity.size() > kTouchMaxIdentity) return refuse(error, "The parameter 'identity' contains too much data");
  Bytes request{TOUCH_ENROL, uint8_t(identity.size())};
  request.insert(request.end(), identity.begin(), identity.end());
  const auto text = touchParseResponseAsString(touchTransmit(request, error), error);
  if (!text) return false;
  // Written only after a status of 0, so a failed enrolment leaves the caller's value as it was.
  // The payload is the slot in decimal: "0,7" stores 7.
  if (storedSlot) *storedSlot = intValue(*text);
  return true;
}

bool KXDevices::touchEnrolIdentityStringInside(const std::string& identity, int* storedSlot, Error* error) {
  // The 100-byte limit therefore applies to the bytes of the string, not to its characters.
  return touchEnrolIdentity(foundation::bytesOf(identity), storedSlot, error);
}

bool KXDevices::touchDeleteIdentityInSlotInside(int slot, Error* error) {
  if (!slotFits(slot, error)) return false;
  return touchParseResponse(touchTransmit(Bytes{TOUCH_DELETE, uint8_t(slot)}, error), error).has_value();
}

std::optional<KXTouchIdentity> KXDevices::touchCheckIdentityInside(Error* error) {
  const auto payload = touchParseResponse(touchTransmit(Bytes{TOUCH_CHECK}, error), error);
  if (!payload) return std::nullopt;
  // The payload still holds slot and name together: for the reply "0,2,Jo" it is "2,Jo".
  return KXTouchIdentity::initWithResponse(*payload);
}

std::optional<std::vector<int>> KXDevices::touchListSlotsInside(Error* error) {
  const auto text = touchParseResponseAsString(touchTransmit(Bytes{TOUCH_LIST}, error), error);
  if (!text) return std::nullopt;
  std::vector<int> slots;
  size_t start = 0;
  // For "1,3,10" the pieces start at 0, 2 and 4. The last piece finds no comma, so `end` becomes
  // the size 6 and `start` 7, which ends the loop.
  while (start <= text->size()) {
    size_t end = text->find(',', start);
    if (end == std::string::npos) end = text->size();
    slots.push_back(intValue(text->substr(start, end - start)));
    start = end + 1;
  }
  return slots;
}

bool KXDevices::touchWipeIdentityInside(Error* error) {
  return touchParseResponse(touchTransmit(Bytes{TOUCH_WIPE}, error), error).has_value();
}

std::optional<std::string> KXDevices::touchGetLibraryInformationInside(Error* error) {
  return touchParseResponseAsString(touchTransmit(Bytes{TOUCH_LIBRARY}, error), error);
}

// ---- Finger images -------------------------------------------------------------------------------

int KXDevices::_touchGetIdentityWithImageSizeInside(int imageSize, int imageFormat, int imageCompression, Error* error) {
  const Bytes request{TOUCH_IMAGE_SIZE, uint8_t(imageSize), uint8_t(imageFormat), uint8_t(imageCompression)};
  const auto payload = touchParseResponse(touchTransmit(request, error), error);
  // The length is a four-byte binary number, not decimal text. Here 0 stands for "no image", and a
  // reply that is too short or announces too much gives it without setting an error.
  if (!payload || payload->size() < 4) return 0;
  const uint32_t length = foundation::readBE32(payload->data());
  // Checked before the cast, so the result cannot turn negative, and the caller reserves no more
  // than this limit on the module's word.
  if (length > kTouchMaxImage) return 0;
  return int(length);
}

std::optional<Bytes> KXDevices::touchGetImageDataInside(int offset, int length, Error* error) {
  // Cast to unsigned, a negative value would go out as a huge one: -1 as FFFFFFFF.
  if (offset < 0 || length < 0) {
    refuse(error, "Invalid argument: offset");
    return std::nullopt;
  }
  Bytes request{TOUCH_IMAGE_DATA};
  foundation::appendBE32(request, uint32_t(offset));
  foundation::appendBE32(request, uint32_t(length));
  return touchParseResponse(touchTransmit(request, error), error);
}

std::optional<KXTouchFormatAnsiIso> KXDevices::touchGetIdentityWithImageSizeInside(int imageSize, int imageFormat,
                                                                             int imageCompression, Error* error) {
  // Asks for the length first; the pieces are then requested against that number.
  const int length = _touchGetIdentityWithImageSize(imageSize, imageFormat, imageCompression, error);
  if (length <= 0) return std::nullopt;
  Bytes image;
  image.reserve(size_t(length));
  while (int(image.size()) < length) {
    // The bytes collected so far serve as the next offset. For 5000 bytes the requests are 2044 at
    // 0, 2044 at 2044 and 912 at 4088.
    const int want = std::min(kTouchImagePiece, length - int(image.size()));
    const auto piece = touchGetImageData(int(image.size()), want, error);
    // A piece that does not come, or comes short, ends the reading: nothing is made of half
    // an image, and a module that trickles its image cannot keep the caller for ever.
    if (!piece || int(piece->size()) < want) return std::nullopt;
    // Only `want` bytes are taken, so a piece longer than requested cannot push the image past the
    // announced length or shift the next offset.
    image.insert(image.end(), piece->begin(), piece->begin() + want);
  }
  return KXTouchFormatAnsiIso::initWithData(image, imageFormat == 1);
}

// ---- Templates -------------------------------------------------------------------------------------

std::optional<Bytes> KXDevices::touchGetTemplateWithFormatInside(int format, Error* error) {
  return touchParseResponse(touchTransmit(Bytes{TOUCH_TEMPLATE, uint8_t(format)}, error), error);
}

std::optional<Bytes> KXDevices::touchGetTemplateWithFormatInside(int format, int slot, Error* error) {
  if (!slotFits(slot, error)) return std::nullopt;
  // The slot goes before the format, the reverse of the argument order: format 2 and slot 9 are
  // sent as AB 09 02.
  return touchParseResponse(touchTransmit(Bytes{TOUCH_TEMPLATE_SLOT, uint8_t(slot), uint8_t(format)}, error), error);
}

bool KXDevices::touchSetTemplateWithFormatInside(int format, const Bytes& data, int* resultSlot, Error* error) {
  Bytes request{TOUCH_SET_TEMPLATE, uint8_t(format)};
  foundation::appendBE32(request, uint32_t(data.size()));
  // Six bytes are already in the request (code, format and the four-byte length), so 1018 bytes of
  // data just fit and 1019 are refused.
  if (request.size() + data.size() > kTouchRequestBytes) return refuse(error, "The parameter 'data' contains too much data");
  request.insert(request.end(), data.begin(), data.end());
  const auto text = touchParseResponseAsString(touchTransmit(request, error), error);
  if (!text) return false;
  if (resultSlot) *resultSlot = intValue(*text);
  return true;
}

std::optional<Bytes> KXDevices::touchGetTemplateWithFormatInside(int format, const std::vector<KXTouchTemplate>& templates,
                                                           Error* error) {
  // The count is one byte and is written before the sizes are checked. Each template takes at
  // least five bytes, so no more than 204 pass the limit below and the count of a request that is
  // sent cannot wrap.
  Bytes request{TOUCH_TEMPLATE_LIST, uint8_t(format), uint8_t(templates.size())};
  for (const auto& t : templates) {
    // The 5 is the format byte and four-byte length ahead of each template. Two templates of 510
    // bytes fail on the second: 3 + 515 = 518, then 518 + 515 = 1033. Nothing has been sent by
    // then.
    if (request.size() + 5 + t.data.size() > kTouchRequestBytes) {
      refuse(error, "The parameter 'templates' contains too much data");
      return std::nullopt;
    }
    request.push_back(uint8_t(t.format));
    foundation::appendBE32(request, uint32_t(t.data.size()));
    request.insert(request.end(), t.data.begin(), t.data.end());
  }
  return touchParseResponse(touchTransmit(request, error), error);
}

// ---- Pass-through to the pinpad ------------------------------------------------------------------------

std::optional<Bytes> KXDevices::secureReaderCommandInside(const Bytes& data, double timeout, Error* error) {
  // Being connected is not enough: with only a sleeve connected this gives no pinpad and the error
  // -7.
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  Bytes response;
  if (!ppadResult(pad->secureReaderCommand(data, &response, timeout), error)) return std::nullopt;
  return response;
}

std::optional<Bytes> KXDevices::vivaWalletCommandInside(const uint8_t* data, uint64_t length, double timeout, Error* error) {
  // The pinpad call takes the length as an int, so a larger value would change in the cast below.
  // The check comes before the pinpad is looked up, so such a length gives -9 even with none
  // connected.
  if (length > uint64_t(INT_MAX)) {
    refuse(error, "Invalid argument: length");
    return std::nullopt;
  }
  const KXPinpadDoor* pad = securePinpad(error);
  if (!pad) return std::nullopt;
  Bytes response;
  if (!ppadResult(pad->vivaWalletCommand(data, int(length), &response, timeout), error)) return std::nullopt;
  // The answer follows two bytes of the pinpad's own; a shorter answer carries none.
  if (response.size() < kVivaHeaderBytes) return Bytes{};
  // A response of 10 20 30 40 returns 30 40.
  return Bytes(response.begin() + kVivaHeaderBytes, response.end());
}

}  // namespace kestra
