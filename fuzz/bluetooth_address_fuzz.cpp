// Feeds arbitrary text to the reader of classic Bluetooth device addresses (from the serial
// accessory settings and the devices that name their module). Separators ':' and '-' may
// stand anywhere; the address is read exactly when the rest is twelve hexadecimal digits,
// and it must then give those digits back in order.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/accessory/SocketStreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto address = accessory::parseBluetoothAddress(text);
  std::string digits;
  bool onlyHex = true;
  for (char c : text) {
    if (c == ':' || c == '-') continue;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    onlyHex = onlyHex && hex;
    digits.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  }
  if (address.has_value() != (onlyHex && digits.size() == 12)) std::abort();
  if (!address) return 0;
  char again[13];
  std::snprintf(again, sizeof again, "%02x%02x%02x%02x%02x%02x", (*address)[0], (*address)[1], (*address)[2],
                (*address)[3], (*address)[4], (*address)[5]);
  if (digits != again) std::abort();
  return 0;
}
