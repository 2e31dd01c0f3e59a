#pragma once
// A device with a framed command protocol (a printer, a pinpad) behind a simulated Bluetooth
// Low Energy radio: the bytes the host writes to data out are cut into frames and answered by
// a `FrameCommandDevice` with the device's own parser and answers (the same ones its
// accessory or network simulator uses), and the replies go back on data in, in order.
// Scripted reply faults are not applied here: each reply goes out whole, at once.
//
// Threads: any thread; frames are answered on the radio's thread.

#include <memory>

#include "testing/devices/base/FrameCommandDevice.h"
#include "testing/devices/base/SimulatedBleDevice.h"

namespace devices {

class SimulatedBleFrameDevice final : public SimulatedBleDevice {
 public:
  // `answer` answers every frame `parser` cuts; what it holds lives as long as this device.
  SimulatedBleFrameDevice(std::shared_ptr<bluetooth::SimulatedRadio> radio, Options options, FrameParser parser,
                          FrameCommandDevice::Handler answer);
  ~SimulatedBleFrameDevice() override;

  FrameCommandDevice& frames() { return frames_; }

 protected:
  void onReceive(const foundation::Bytes& bytes) override;

 private:
  FrameCommandDevice frames_;
};

}  // namespace devices
