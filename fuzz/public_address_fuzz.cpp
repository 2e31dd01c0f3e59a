// Feeds arbitrary bytes as the public-address lookup service's answer to the agent's reader.
// Only an answer whose "ip" is a dotted IPv4 address gives an address, and what it gives is
// exactly four decimal parts of 0-255 without leading zeros, as read here on its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sdk/agent/SSNetworkInfo.h"

namespace public_address {

bool isDottedQuad(std::string_view s) {
  int parts = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) return parts == 4;
    start = dot + 1;
  }
}

}  // namespace public_address

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto address = kestra::SSNetworkInfo::publicAddressFromAnswer(body);
  if (address && !public_address::isDottedQuad(*address)) std::abort();
  return 0;
}
