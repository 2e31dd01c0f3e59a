// Feeds arbitrary bytes as a camera buffer: its frame size, pixel format and row length
// (any, the driver's word is not trusted) and its bytes. The conversion to a grey-scale
// frame must refuse a buffer too short for what is claimed and never read outside it, and
// the barcode reader must read the frame (all code types) without crashing, giving bounds
// inside the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/media/Capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Frames up to 256 by 256 pixels keep one reading short; rows up to 4 times as long.
  const int width = data[0] + 1;
  const int height = data[1] + 1;
  const bool yuyv = data[2] & 1;
  const int bytesPerLine = (data[2] >> 1) == 0 ? 0 : int(data[3]) * ((data[2] >> 1) % 4 + 1);
  const auto frame = media::frameFromCameraBuffer(data + 4, size - 4, width, height, yuyv, bytesPerLine);
  if (!frame) return 0;
  if (!frame->valid() || frame->width != width || frame->height != height) std::abort();
  for (const auto& code : media::readBarcodes(*frame, media::supportedMetadataObjectTypes())) {
    const auto& b = code.bounds;
    if (b.x < 0 || b.y < 0 || b.width < 0 || b.height < 0 || b.x + b.width > 1.0001 || b.y + b.height > 1.0001)
      std::abort();
    if (code.type.empty()) std::abort();
  }
  return 0;
}
