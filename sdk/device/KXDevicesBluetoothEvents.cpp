// The events of a classic Bluetooth module inside a connected accessory (the pinpad's), passed
// on to the device API's delegates on the thread they arrive on.

#include "sdk/device/KXDevices.h"

namespace kestra {

void KXDevices::bluetoothDiscoverCompleteInside(bool success) {
  fanOut(kxsel::bluetoothDiscoverComplete, [&](KXDeviceDelegate& d) { d.bluetoothDiscoverComplete(success); });
}

void KXDevices::bluetoothDeviceDiscoveredInside(const std::string& address, const std::string& name) {
  fanOut(kxsel::bluetoothDeviceDiscovered, [&](KXDeviceDelegate& d) { d.bluetoothDeviceDiscovered(address, name); });
}

void KXDevices::bluetoothDeviceConnectedInside(const std::string& address) {
  fanOut(kxsel::bluetoothDeviceConnected, [&](KXDeviceDelegate& d) { d.bluetoothDeviceConnected(address); });
}

void KXDevices::bluetoothDeviceDisconnectedInside(const OptText& address) {
  // The log line gives the list that btConnectedDevices() returns at this moment, not the address
  // that left: "A" and "B" are joined as "A, B", and an empty list prints as "()".
  std::string connected;
  for (const auto& a : btConnectedDevices()) connected += (connected.empty() ? "" : ", ") + a;
  KXUNISDKGlobals::LOG("uni:bluetoothDeviceDisconnected: (%s)", connected.c_str());
  fanOut(kxsel::bluetoothDeviceDisconnected, [&](KXDeviceDelegate& d) { d.bluetoothDeviceDisconnected(address); });
}

bool KXDevices::bluetoothDeviceRequestedConnectionInside(const std::string& address, const std::string& name) {
  // Without a delegate that takes this event the connection is refused. With several, each call
  // overwrites the answer, so the last one asked decides: yes followed by no gives no.
  bool answer = false;
  fanOut(kxsel::bluetoothDeviceRequestedConnection,
         [&](KXDeviceDelegate& d) { answer = d.bluetoothDeviceRequestedConnection(address, name); });
  return answer;
}

OptText KXDevices::bluetoothDevicePINCodeRequiredInside(const std::string& address, const std::string& name) {
  // Stays empty when no delegate answers. As with the connection request, the last delegate's
  // answer stands, even an empty one after a PIN. The lambda writes this local by reference, so
  // the delegates must have run before fanOut returns.
  OptText answer;
  fanOut(kxsel::bluetoothDevicePINCodeRequired,
         [&](KXDeviceDelegate& d) { answer = d.bluetoothDevicePINCodeRequired(address, name); });
  return answer;
}

}  // namespace kestra
