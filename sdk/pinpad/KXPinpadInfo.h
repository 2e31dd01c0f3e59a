#pragma once
// Value records of the pinpad: its system information (`KXPinpadInfo`, made from the
// record the pinpad reports, without a command), one key slot (`KXKeyInfo`, filled by
// the device API from the pinpad's key inventory), and the records of the driver's
// hardware-information, LED and legacy EMV application-list commands.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Bytes.h"

namespace kestra {

struct KXPinpadInfo {
  foundation::Bytes cpuSerial;       // 16 bytes
  std::string cpuSerialString;       // the same as upper-case hex without spaces
  uint32_t cpuVersion = 0;
  uint32_t cpuLoaderVersion = 0;
  uint32_t cpuHALVersion = 0;
  foundation::Bytes pinpadSerial;    // 4 bytes, most significant first
  std::string pinpadSerialString;    // "%u"
  std::string loaderName;
  uint32_t loaderVersion = 0;
  std::string fwName;
  uint32_t fwVersion = 0;
};

struct KXKeyInfo {
  int position = 0;
  foundation::Bytes checkValue;
  std::optional<foundation::Bytes> ksn;  // DUKPT keys only
  int type = 0;
  std::string usage;
  int8_t mode = 0;
  int version = 0;

  bool isDUKPTKey() const { return ksn.has_value(); }
  // "DUKPT_3DES_112", "AES_128", ... ; "Unknown" for other types.
  std::string typeString() const;
};

// The hardware information record (`sysGetHardwareInfo`).
struct PPadHardwareInfo {
  bool charging = false;  // bit 0 of reply byte 1
  bool flag1 = false;     // bits 1-3 of reply byte 1, meaning the pinpad's
  bool flag2 = false;
  bool flag3 = false;
  uint32_t value0 = 0;    // reply byte 0
  uint32_t value2 = 0;    // reply byte 2
};

// One LED entry of `sysBitmaskLEDControl`.
struct PPadLEDEntry {
  int led = 0;
  int period = 0;     // milliseconds
  int bitCount = 0;
  uint32_t pattern = 0;
};

// One application of the legacy EMV kernel's lists.
struct PPadEMVApplication {
  std::array<uint8_t, 16> aid{};
  int32_t aidLength = 0;
  std::array<char, 20> label{};  // text closed by a zero byte
  int32_t matchCriteria = 0;
};

}  // namespace kestra
