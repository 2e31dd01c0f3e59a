/*
 * Builds outgoing hub frames, cuts received bytes into frames and turns status codes into errors.
 * Both directions use one header layout: marker, command, a byte sent as zero and received as a
 * code, the data length with its high byte first, and the slave.
 */
#include "sdk/hub/HubFrame.h"

#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra::hub {

std::optional<Bytes> encodeCommand(int command, int slave, const uint8_t* data, size_t length) {
  // Refusing oversized data also keeps the two-byte length field in step with what `splitFrames`
  // accepts.
  if (length > size_t(kMaxData)) return std::nullopt;
  Bytes frame;
  frame.reserve(kHeaderSize + length);
  frame.push_back(kMarker);
  frame.push_back(uint8_t(command));
  frame.push_back(0x00);
  frame.push_back(uint8_t(length >> 8));
  frame.push_back(uint8_t(length));
  frame.push_back(uint8_t(slave));
  if (length) frame.insert(frame.end(), data, data + length);
  return frame;
}

int splitFrames(const uint8_t* buffer, int length, const std::function<void(const Frame&)>& onFrame) {
  int pos = 0;
  while (length - pos >= kHeaderSize) {
    const uint8_t* p = buffer + pos;
    // Length bytes 0x00 0x05 give 5, so the whole frame takes 5 bytes more than the header.
    const int n = (p[3] << 8) | p[4];
    if (n > kMaxData) {
      // No hub frame is this long: drop up to the next marker and try again.
      int next = pos + 1;
      while (next < length && buffer[next] != kMarker) ++next;
      pos = next;
      continue;
    }
    if (length - pos < n + kHeaderSize) break;
    Frame f;
    f.command = p[1];
    f.code = p[2];
    f.slave = p[5];
    // The frame points into the caller's buffer, so a callback that needs the bytes later must
    // copy them.
    f.data = p + kHeaderSize;
    f.length = n;
    f.raw = p;
    f.rawLength = n + kHeaderSize;
    onFrame(f);
    pos += n + kHeaderSize;
  }
  // The result is the number of bytes used up. An incomplete frame at the end is not counted, so
  // the caller must present those bytes again with more data behind them.
  return pos;
}

Error statusError(int status, int command) {
  switch (status) {
    case 2:
      return KXUNISDKGlobals::makeError(kErrorInvalidParameter, "Invalid data length: command=%02x", command);
    case 3:
      return KXUNISDKGlobals::makeError(kErrorTimeout, "Invalid value: command=%02x", command);
    case 4:
      return KXUNISDKGlobals::makeError(kErrorInvalidCommand, "Invalid command: command=%02x", command);
    case 5:
      return KXUNISDKGlobals::makeError(kErrorNoResource, "Timeout: command=%02x", command);
    case 13:
      return KXUNISDKGlobals::makeError(kErrorCommandFailed, "COM error: command=%02x", command);
    default:
      return KXUNISDKGlobals::makeError(kErrorGeneral, "Unknown error %d: command=%02x", status, command);
  }
}

}  // namespace kestra::hub
