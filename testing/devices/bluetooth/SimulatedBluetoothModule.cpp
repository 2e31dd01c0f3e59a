/*
 * Answers binary module commands, whose first byte picks the action, and appends the resulting
 * events to the caller's list. An accepted connect or inquiry is acknowledged at once; its verdict
 * follows as events of the same call, waits in held_, or stays away under the silent knobs.
 * answerLate works through held_ with the same outcome and inquire helpers, so a late verdict
 * reflects the remote devices as they are by then.
 */
#include "testing/devices/bluetooth/SimulatedBluetoothModule.h"

#include <algorithm>
#include <utility>

namespace devices {

std::optional<Bytes> SimulatedBluetoothModule::command(const Bytes& packet, std::vector<Bytes>* events) {
  if (packet.empty()) return std::nullopt;
  commands.push_back(packet);
  const uint8_t sub = packet[0];
  const Bytes data(packet.begin() + 1, packet.end());
  // Without a list the event is dropped, yet its effects remain: a connect still sets linkedTo.
  auto emit = [&](Bytes e) {
    if (events) events->push_back(std::move(e));
  };
  switch (sub) {
    case 1: powered = true; return Bytes{0x01};
    case 2:
      powered = false;
      linkedTo.reset();
      held_.clear();
      return Bytes{0x01};
    case 3: return Bytes{uint8_t(powered ? 1 : 0)};
    case 4: return Bytes(localName.begin(), localName.end());
    case 5: localName.assign(data.begin(), data.end()); return Bytes{0x01};
    case 6: pin.assign(data.begin(), data.end()); return Bytes{0x01};
    case 7: return Bytes(localAddress.begin(), localAddress.end());
    case 8: discoverable = true; return Bytes{0x01};
    case 9: discoverable = false; return Bytes{0x01};
    case 10:
      ++inquiries;
      if (!powered) return std::nullopt;
      if (silentInquiry) return Bytes{0x01};
      // The queue is checked besides the knob, because a connect may still be held after the knobs
      // were cleared, and this inquiry would overtake it.
      if (lateInquiry || !held_.empty()) {
        held_.push_back({true, {}});
        return Bytes{0x01};
      }
      inquire(emit);
      return Bytes{0x01};
    case 11: {
      if (!powered || data.size() != 6) return std::nullopt;
      if (silentConnect) return Bytes{0x01};
      // A connect asked while another verdict is held back waits behind it.
      if (lateConnect || !held_.empty()) {
        held_.push_back({false, data});
        return Bytes{0x01};
      }
      emit(outcome(data));
      return Bytes{0x01};
    }
    case 12:
      linkedTo.reset();
      return Bytes{0x01};
    default:
      return std::nullopt;
  }
}

Bytes SimulatedBluetoothModule::outcome(const Bytes& address) {
  auto it = std::find_if(remotes.begin(), remotes.end(), [&](const Remote& r) { return r.address == address; });
  // A refusal leaves linkedTo as it was.
  if (it == remotes.end() || !it->acceptsLinks) return Bytes{2};
  linkedTo = address;
  return Bytes{3};
}

void SimulatedBluetoothModule::inquire(const std::function<void(Bytes)>& emit) const {
  for (const auto& r : remotes) {
    Bytes e{7};
    // The name has no length field; the closing zero marks its end. Six address bytes and the name
    // "AB" make a record of ten bytes.
    e.insert(e.end(), r.address.begin(), r.address.end());
    e.insert(e.end(), r.name.begin(), r.name.end());
    e.push_back(0);
    emit(std::move(e));
  }
  emit({8});
}

std::vector<Bytes> SimulatedBluetoothModule::answerLate(size_t count) {
  std::vector<Bytes> events;
  if (!powered) return events;
  // The default count is larger than the queue can be, so min turns it into everything held.
  const size_t n = std::min(count, held_.size());
  for (size_t i = 0; i < n; ++i) {
    if (held_[i].inquiry)
      inquire([&](Bytes e) { events.push_back(std::move(e)); });
    else
      events.push_back(outcome(held_[i].address));
  }
  // Erased after the loop, since removing entries inside it would shift the indices.
  held_.erase(held_.begin(), held_.begin() + long(n));
  return events;
}

std::optional<Bytes> SimulatedBluetoothModule::loseLink() {
  if (!linkedTo) return std::nullopt;
  linkedTo.reset();
  return Bytes{6};
}

Bytes SimulatedBluetoothModule::remoteSends(const Bytes& data) const {
  Bytes e{10};
  e.insert(e.end(), data.begin(), data.end());
  return e;
}

}  // namespace devices
