// Feeds arbitrary pinpad answers to the setting reads (battery warning level, auto-off time,
// volume, USB charging current) of a pinpad driver whose link answers every command with the
// input. The first byte picks how: as the pinpad's byte stream (packets the transport splits
// and checks), or as one response packet handed straight to the transport. A read succeeds
// only with an answer long enough for its setting, and then gives exactly what the answer
// holds; nothing may read past the answer.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/accessory/AccessoryManager.h"
#include "platform/foundation/Bytes.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadFrame.h"
#include "sdk/transport/EAManager.h"
#include "sdk/transport/KXUNISDKCommRunLoop.h"

namespace pinpad_settings {

using namespace kestra;

// The pinpad's side of the link: every command written is answered at once with the input.
// It has nothing more to say after that, so it reads as closed: a command whose answer was
// incomplete or unusable ends at once instead of waiting out its time.
class AnsweringLink : public PPadLink {
 public:
  PPadTransport* transport = nullptr;
  const uint8_t* answer = nullptr;
  size_t answerLength = 0;
  bool asStream = true;
  bool write(const uint8_t*, size_t) override {
    if (!asStream) {
      transport->storeResponse(answer, answerLength);
      return true;
    }
    struct Store : ppad::PacketSink {
      PPadTransport* transport;
      void onPacket(const ppad::Packet& p) override {
        if (p.type() == ppad::kTypeResponse) transport->storeResponse(p.body(), p.bodyLength());
      }
    } store;
    store.transport = transport;
    ppad::demultiplex(answer, answerLength, store);
    return true;
  }
  bool isOpen() const override { return false; }
};

struct World {
  std::filesystem::path folder;
  std::unique_ptr<accessory::AccessoryManager> registry;
  std::unique_ptr<KXUNISDKCommRunLoop> comm;
  std::shared_ptr<EAManager> manager;
  std::shared_ptr<PPad> pad;
  std::shared_ptr<AnsweringLink> link = std::make_shared<AnsweringLink>();
  World() {
    // A folder of this process's own, removed at exit: runs side by side do not share it.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestra-pinpad-settings-fuzz-XXXXXX").string();
    if (char* made = mkdtemp(tmpl.data())) folder = made;
    registry = std::make_unique<accessory::AccessoryManager>(folder);
    comm = std::make_unique<KXUNISDKCommRunLoop>();
    manager = EAManager::create(*registry, *comm);
    pad = PPad::create(*manager);
    link->transport = &pad->transport();
    pad->transport().setLink(link);
    // Connected, as a pinpad's set-up leaves it.
    auto& conn = pad->transport().conn;
    conn.start();
    conn.raise(2, conn.ticket());
  }
  ~World() {
    pad->transport().setLink(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

}  // namespace pinpad_settings

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pinpad_settings;
  if (size == 0) return 0;
  static World w;
  w.link->asStream = data[0] & 1;
  w.link->answer = data + 1;
  w.link->answerLength = size - 1;

  // A response packet handed over whole: type, status, length (big-endian), data.
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  const bool whole = !w.link->asStream && n >= 4 && n <= PPadTransport::kMaxResponseData + 4 && body[1] == 0 &&
                     foundation::readBE16(body + 2) + size_t(4) <= n &&
                     foundation::readBE16(body + 2) <= PPadTransport::kMaxResponseData;
  const size_t dataLength = whole ? foundation::readBE16(body + 2) : 0;

  // Each read: its result and value, judged against the packet when it was handed over whole.
  const auto check = [&](int r, int value, size_t bytes, int scale) {
    if (r == 0) {
      const int most = (bytes == 2 ? 0xFFFF : 0xFF) * scale;
      if (value < 0 || value > most) abort();
      if (!w.link->asStream) {
        if (!whole || dataLength < bytes) abort();
        const int expected = bytes == 2 ? foundation::readLE16(body + 4) : body[4];
        if (value != expected * scale) abort();
      }
    } else if (whole && dataLength >= bytes) {
      abort();
    }
  };
  // Each read's result is taken before its value is: the order in which a call's arguments
  // are worked out is the compiler's to choose.
  int value = -1;
  int r = w.pad->sysGetBatteryWarningLevelPercent(&value);
  check(r, value, 1, 1);
  value = -1;
  r = w.pad->sysGetAutoOffTimeSec(&value);
  check(r, value, 2, 60);
  value = -1;
  r = w.pad->uiGetSettingsGlobalVolume(&value);
  check(r, value, 1, 1);
  value = -1;
  r = w.pad->sysGetUSBChargingCurrent(&value);
  check(r, value, 1, 1);
  return 0;
}
