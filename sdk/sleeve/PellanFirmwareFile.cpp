/*
 * Reads the header of a firmware image and compares its name and model with a sleeve's.
 * readFirmwareFile checks the size, then the maker word, and only then takes out the fields. The
 * two comparisons work on copies that replaceAll has brought to a common form.
 */
#include "sdk/sleeve/PellanFirmwareFile.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra::pellan {

namespace {
// The last byte read is at 0x133, well inside the 512 bytes that readFirmwareFile demands before
// it uses these offsets.
constexpr size_t kMakerAt = 0x100, kModelAt = 0x110, kNameAt = 0x120, kVersionAt = 0x130;
constexpr size_t kFieldSize = 16;
constexpr const char* kMaker = "SABREL";

// Does no size check of its own: the caller must know that 16 bytes exist from `at` on.
std::string field(const foundation::Bytes& image, size_t at) {
  const char* p = reinterpret_cast<const char*>(image.data() + at);
  return std::string(p, strnlen(p, kFieldSize));
}
}  // namespace

nlohmann::json FirmwareFileInfo::toJson() const {
  return {{"deviceModel", deviceModel},
          {"deviceName", deviceName},
          {"firmwareRevisionNumber", firmwareRevisionNumber},
          {"firmwareRevision", firmwareRevision}};
}

std::optional<FirmwareFileInfo> readFirmwareFile(const foundation::Bytes& image,
                                                 foundation::Error* error) {
  if (image.size() < kFirmwareFileMinSize) {
    foundation::fail(error,
                     KXUNISDKGlobals::makeError(kErrorInvalidData, std::string("Data is nil or invalid")));
    return std::nullopt;
  }
  const auto invalid = KXUNISDKGlobals::makeError(kErrorInvalidData, std::string("Data is invalid"));
  if (field(image, kMakerAt) != kMaker) {
    foundation::fail(error, invalid);
    return std::nullopt;
  }
  FirmwareFileInfo info;
  info.deviceModel = field(image, kModelAt);
  info.deviceName = field(image, kNameAt);
  const int zero = image[kVersionAt], major = image[kVersionAt + 1],
            minor = image[kVersionAt + 2], build = image[kVersionAt + 3];
  // Version bytes 0, 2, 9, 3 give 2 * 1000 + 9 * 100 + 3 = 2903 and the text "2.09.03".
  info.firmwareRevisionNumber = major * 1000 + minor * 100 + build;
  char text[32];
  // With the first two bytes both zero, the text starts at the third: 0, 0, 1, 5 reads "1.05.0",
  // while the number is 105.
  if (zero != 0 || major != 0)
    std::snprintf(text, sizeof text, "%d.%02d.%02d", major, minor, build);
  else
    std::snprintf(text, sizeof text, "%d.%02d.0", minor, build);
  info.firmwareRevision = text;
  KXUNISDKGlobals::LOG("PN:Firmware: %s %s %s", info.firmwareRevision.c_str(),
                       info.deviceName.c_str(), info.deviceModel.c_str());
  if (info.deviceName.empty() || info.deviceModel.empty()) {
    foundation::fail(error, invalid);
    return std::nullopt;
  }
  return info;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, and the loop would never end.
  if (from.empty()) return text;
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool firmwareNameEqual(std::string_view sleeveName, std::string_view fileName) {
  std::string a(sleeveName), b(fileName);
  // The sleeve's name alone decides whether "HC" is ignored; "ZizoriDHC" then equals "ZizoriD".
  if (a.rfind("ZizoriD", 0) == 0) {
    a = replaceAll(a, "HC", "");
    b = replaceAll(b, "HC", "");
  }
  return a == b;
}

bool firmwareModelEqual(std::string_view sleeveModel, std::string_view model) {
  // A sleeve "XBPM" is read as "XBAM" and matches "AMXB", since the order of the codes is free.
  const std::string own = replaceAll(std::string(sleeveModel), "PM", "AM");
  if (model.size() != own.size()) return false;
  for (size_t i = 0; i < model.size(); i += 2)
    if (own.find(model.substr(i, 2)) == std::string::npos) return false;
  return true;
}

}  // namespace kestra::pellan
