// Feeds arbitrary bytes, as a finger image record the fingerprint module sent, to the record's
// field readers in both layouts (the first byte picks ANSI or ISO). Every field lies inside
// the record or reads as empty; the image is the record's tail from its start, at most as
// long as the finger data block says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sdk/foundation/KXTouchFormatAnsiIso.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kestra::KXTouchFormatAnsiIso;
  if (size == 0) return 0;
  const bool iso = data[0] & 1;
  const foundation::Bytes bytes(data + 1, data + size);
  const auto record = KXTouchFormatAnsiIso::initWithData(bytes, iso);
  // Where the ANSI layout's byte `at` sits in this record.
  const auto place = [iso](size_t at) { return iso && at > 17 ? at - 4 : at; };
  // A fixed-size field is whole or empty, and whole exactly when it fits.
  const auto field = [&](const foundation::Bytes& got, size_t at, size_t length) {
    const bool fits = place(at) + length <= bytes.size();
    if (got.size() != (fits ? length : 0)) std::abort();
    if (fits && !std::equal(got.begin(), got.end(), bytes.begin() + long(place(at)))) std::abort();
  };
  field(record.getFormatIdentifier(), 0, 4);
  field(record.getVersionNumber(), 4, 4);
  field(record.getCaptureDeviceID(), 18, 2);
  // The ISO layout has no product identifier: it reads as four zero bytes.
  if (iso && record.getProductIdentifier() != foundation::Bytes(4, 0)) std::abort();
  if (!iso) field(record.getProductIdentifier(), 14, 4);
  if (record.getFormatIdentifierAsString().size() > 4 || record.getVersionNumberAsString().size() > 4) std::abort();
  if (record.getRecordLength() >= (uint64_t(1) << 48)) std::abort();
  if (record.getProductIdentifierAsHexString().size() != 2 * record.getProductIdentifier().size()) std::abort();
  (void)record.getCaptureDeviceIDAsHexString();
  for (int one : {record.getNumberOfFingers(), record.getScaleUnits(), record.getPixelDepth(),
                  record.getImageCompressionAlgorithm(), record.getFingerPosition(), record.getCountOfViews(),
                  record.getViewNumber(), record.getFingerImageQuality(), record.getImpressionType()})
    if (one < 0 || one > 0xFF) std::abort();
  for (int two : {record.getImageAsquisionLevel(), record.getScanResolutionHorz(), record.getScanResolutionVert(),
                  record.getImageResolutionHorz(), record.getImageResolutionVert(),
                  record.getHorizontalLineLength(), record.getVerticalLineLength()})
    if (two < 0 || two > 0xFFFF) std::abort();
  const uint64_t block = record.getFingerDataBlockLengt();
  const size_t headerLength = iso ? 46 : 50;
  const foundation::Bytes header = record.getHeader();
  if (header.size() != std::min(headerLength, bytes.size())) std::abort();
  if (record.getHeaderAsHexString().size() != 2 * header.size()) std::abort();
  const foundation::Bytes image = record.getImageData();
  const size_t start = place(50);
  // The block's length counts its 14-byte header; the image is what follows, as far as it goes.
  const size_t expected =
      block < 14 || start >= bytes.size() ? 0 : size_t(std::min<uint64_t>(block - 14, bytes.size() - start));
  if (image.size() != expected) std::abort();
  if (!std::equal(image.begin(), image.end(), bytes.begin() + long(std::min(start, bytes.size())))) std::abort();
  return 0;
}
