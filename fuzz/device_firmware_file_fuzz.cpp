// Feeds arbitrary bytes, as a firmware file a caller hands in, to the facade's file
// information: the device API offers it to the sleeve, pinpad and hub drivers in turn, then
// the charging case reads its own header. The answer is the device API's when it has one,
// else the case's, else nothing; the case describes exactly the files that name it, as a
// version of three hexadecimal numbers, an identifier of eight digits and one of its two names.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/device/FirmwareLoader.h"
#include "sdk/device/KXDevices.h"
#include "sdk/device/OKTCD.h"
#include "sdk/device/OKTKXDevices.h"
#include "sdk/device/PellanSleeve.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/sleeve/Pellan.h"
#include "testing/devices/base/AccessoryTestBench.h"

namespace device_firmware_file {

using namespace kestra;

class PluggedPhone final : public KXPhoneBattery {
 public:
  int batteryState() override { return kCharging; }
  float batteryLevel() override { return 0.5f; }
};

// Nothing attached: a file's information does not depend on what is connected.
struct World {
  devices::AccessoryTestBench bench;
  std::shared_ptr<KXDevices> api = KXDevices::create(
      makePellanDriverFactory(Pellan::create(*bench.manager), bench.manager.get(), PPad::create(*bench.manager)));
  std::shared_ptr<OKTCD> chargingCase =
      OKTCD::create(OKTEADSessionController::create(*bench.registry), std::make_shared<PluggedPhone>());
  std::shared_ptr<OKTKXDevices> facade =
      OKTKXDevices::create(api, chargingCase, std::make_shared<KXDeviceAgentStandIn>());
};

bool hexDigits(const std::string& s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace device_firmware_file

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace device_firmware_file;
  static World* w = [] {
    auto* made = new World();  // lives as long as the process; its folder goes at exit
    static const std::filesystem::path folder = made->bench.folder;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return made;
  }();
  const Bytes file(data, data + size);

  foundation::Error caseError;
  const nlohmann::json header = FirmwareLoader::getFirmwareInformation(file, &caseError);
  if (header.is_null() == OKTCD::isToravelFirmware(file)) std::abort();
  if (header.is_null() && caseError.code == 0) std::abort();
  if (!header.is_null()) {
    const std::string revision = header.at("firmwareRevision");
    const std::string id = header.at("firmwareID");
    const std::string name = header.at("deviceName");
    // The version bytes 10, 9, 8 and the identifier bytes 7..4, in hexadecimal.
    size_t dot1 = revision.find('.'), dot2 = revision.find('.', dot1 + 1);
    if (dot1 == std::string::npos || dot2 == std::string::npos || revision.find('.', dot2 + 1) != std::string::npos)
      std::abort();
    const std::string parts[3] = {revision.substr(0, dot1), revision.substr(dot1 + 1, dot2 - dot1 - 1),
                                  revision.substr(dot2 + 1)};
    for (int i = 0; i < 3; ++i)
      if (parts[i].empty() || parts[i].size() > 2 || !hexDigits(parts[i]) ||
          std::stoul(parts[i], nullptr, 16) != file[size_t(10 - i)])
        std::abort();
    const uint32_t identifier =
        uint32_t(file[7]) << 24 | uint32_t(file[6]) << 16 | uint32_t(file[5]) << 8 | file[4];
    if (id.size() != 8 || !hexDigits(id) || std::stoul(id, nullptr, 16) != identifier) std::abort();
    if (name != "Toravel" && name != "Kestra Charge") std::abort();
    if (header.at("deviceModel") != kCaseModel || header.at("firmwareRevisionNumber").get<long long>() < 0)
      std::abort();
    if (w->chargingCase->getFirmwareFileInformation(file) != header) std::abort();
  }

  Error apiError;
  const auto fromApi = w->api->getFirmwareFileInformation(file, &apiError);
  if (fromApi && !fromApi->is_object()) std::abort();
  Error facadeError;
  const auto fromFacade = w->facade->getFirmwareFileInformation(file, &facadeError);
  if (fromApi) {
    if (fromFacade != fromApi) std::abort();
  } else if (!header.is_null()) {
    if (!fromFacade || *fromFacade != header) std::abort();
  } else if (fromFacade || facadeError.code == 0) {
    std::abort();
  }
  return 0;
}
