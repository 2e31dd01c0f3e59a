#include "testing/devices/base/SimulatedBleFrameDevice.h"

namespace devices {

SimulatedBleFrameDevice::SimulatedBleFrameDevice(std::shared_ptr<bluetooth::SimulatedRadio> radio, Options options,
                                                 FrameParser parser, FrameCommandDevice::Handler answer)
    : SimulatedBleDevice(std::move(radio), std::move(options)), frames_(std::move(parser)) {
  frames_.onOther(std::move(answer));
}

// Out of range first: no frame is answered while the answers go.
SimulatedBleFrameDevice::~SimulatedBleFrameDevice() { shutdown(); }

void SimulatedBleFrameDevice::onReceive(const foundation::Bytes& bytes) {
  for (const auto& out : frames_.feed(0, bytes.data(), bytes.size())) send(out.bytes);
}

}  // namespace devices
