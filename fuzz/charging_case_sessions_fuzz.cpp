// Feeds arbitrary bytes, as a simulated charging case sends them, to the case's control and
// boot-loader readers over the case's real session: the accessory folder, the session
// controller and the two protocols. The first byte picks the protocol (bit 0) and how the
// bytes arrive (bits 1-4: in pieces of that many bytes, or all at once for 0). The boot
// loader is sending a small image when the bytes arrive, so its replies drive a download.
// Once the host has read everything, no complete message may be left unread, the download
// must stay inside its image, and nothing may read outside what the case sent.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/accessory/AccessoryManager.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/device/ChargingCaseFrames.h"
#include "sdk/device/OKTEADSessionController.h"
#include "sdk/device/ProtocolBootloader.h"
#include "sdk/device/ProtocolControl.h"
#include "testing/devices/base/SimulatedAccessory.h"
#include "testing/devices/chargingcase/SimulatedChargingCase.h"
#include "testing/services/TempFolder.h"

namespace charging_case_sessions {

using namespace kestra;

bool pump(const std::function<bool()>& condition) { return foundation::RunLoop::main().runUntil(condition); }

// The case as the host sees it: its identity and two protocols, and nothing it says of its
// own - every byte it sends comes from the input.
struct World {
  std::filesystem::path folder;
  std::unique_ptr<accessory::AccessoryManager> registry;
  std::unique_ptr<devices::SimulatedAccessory> device;
  std::shared_ptr<OKTEADSessionController> controller;
  std::unique_ptr<ProtocolControl> control;
  std::unique_ptr<ProtocolBootloader> bootloader;
  int open = -1;  // the channel whose session is open

  World() {
    folder = services::TempFolder::make("kestra-case-sessions-fuzz");
    if (folder.empty()) std::abort();
    registry = std::make_unique<accessory::AccessoryManager>(folder);
    device = std::make_unique<devices::SimulatedAccessory>(devices::SimulatedChargingCase::defaultIdentity(), folder);
    if (!device->attach() || !pump([&] { return !registry->connectedAccessories().empty(); })) std::abort();
    controller = OKTEADSessionController::create(*registry);
    control = std::make_unique<ProtocolControl>(controller);
    bootloader = std::make_unique<ProtocolBootloader>(controller);
  }

  void openChannel(int channel) {
    if (open == channel) return;
    if (open == devices::SimulatedChargingCase::kControlChannel) control->closeSession();
    if (open == devices::SimulatedChargingCase::kBootloaderChannel) bootloader->closeSession();
    const int result = channel == devices::SimulatedChargingCase::kControlChannel ? control->openSession()
                                                                                    : bootloader->openSession();
    if (result != kEADSessionOpened || !pump([&] { return device->channelOpen(channel); })) std::abort();
    open = channel;
  }
};

World& world() {
  static World* w = [] {
    auto* made = new World();  // lives as long as the process
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(world().folder, ec);
    });
    return made;
  }();
  return *w;
}

}  // namespace charging_case_sessions

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace charging_case_sessions;
  using namespace kestra::chargingcase;
  if (size < 2) return 0;
  World& w = world();
  const int channel = data[0] & 1 ? devices::SimulatedChargingCase::kBootloaderChannel
                                  : devices::SimulatedChargingCase::kControlChannel;
  const size_t piece = (data[0] >> 1) & 0x0F;
  const foundation::Bytes bytes(data + 1, data + size);
  w.openChannel(channel);
  // Each input starts from an empty read buffer and, for the boot loader, a new download.
  w.controller->readBuffer().clear();
  static const foundation::Bytes image(300, 0xA5);
  if (channel == devices::SimulatedChargingCase::kBootloaderChannel) w.bootloader->startDownload(image);

  std::vector<size_t> boundaries;
  if (piece > 0)
    for (size_t at = piece; at < bytes.size(); at += piece) boundaries.push_back(at);
  w.device->sendInPieces(channel, bytes, boundaries);
  if (!pump([&] { return !w.device->busy(); })) std::abort();

  foundation::Bytes left = w.controller->readBuffer();
  if (channel == devices::SimulatedChargingCase::kControlChannel) {
    if (left.size() >= kControlMessageLength) std::abort();  // a whole message was left unread
  } else {
    if (scanBootloaderFrame(left) != 0) std::abort();  // a whole frame was left unread
    if (w.bootloader->getCurrentDownloadLocation() > w.bootloader->getFirmwareSize()) std::abort();
    if (w.bootloader->state() < kBootIdle || w.bootloader->state() > kBootInstalling) std::abort();
    (void)w.bootloader->getFirmwareID();
    (void)w.bootloader->getFirmwareVersion();
  }
  w.device->clearReceived();
  return 0;
}
