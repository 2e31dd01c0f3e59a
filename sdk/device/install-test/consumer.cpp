// Uses the installed SDK's public headers and library; exits 0 when the answers are right.
// It keeps a setting through the SDK's user defaults: the file lands in this program's own
// configuration folder ($XDG_CONFIG_HOME/consumer), which the install test then looks at.
#include <cstdio>

#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/agent/VexaLog.h"
#include "sdk/device/KXDevices.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

int main() {
  const kestra::Error e = kestra::ppadError(41);
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const bool ok = e.code == -16508 && e.text == "There is no data to be returned" &&
                  kestra::KXUNISDKGlobals::crc16ccit(check, 9, 0) == 0x31C3;
  auto& defaults = foundation::UserDefaults::standard();
  defaults.setString("consumerSetting", "kept");
  defaults.synchronize();
  std::printf("%s\nconfig %s\nlogs %s\n", ok ? "KestraSDK ok" : "KestraSDK wrong answers",
              foundation::Paths::configDir().c_str(), kestra::VexaInternalLogger::docFolderPath().c_str());
  return ok ? 0 : 1;
}
