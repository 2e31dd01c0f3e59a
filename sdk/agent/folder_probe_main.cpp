// A program using the SDK, for the tests of where the SDK keeps a program's files: it watches
// the accessory folder, keeps a setting, a keychain item and a log line, then prints where they
// went, what the settings file held before, and every failure, one "name value" line each.
// The accessory folder is watched only with PROBE_ACCESSORIES set. Exit status 0 when all
// three were kept, 2 when one was refused.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/accessory/AccessoryManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/KeychainItems.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaLog.h"

int main() {
  namespace Paths = foundation::Paths;
  auto& defaults = foundation::UserDefaults::standard();
  const auto planted = defaults.objectForKey("checkInInterval");
  std::printf("config %s\n", Paths::configDir().c_str());
  std::printf("data %s\n", Paths::dataDir().c_str());
  std::printf("runtime %s\n", Paths::runtimeDir().c_str());
  // Asked for by the tests of the runtime folder only: the others leave the session's alone.
  if (std::getenv("PROBE_ACCESSORIES"))
    std::printf("accessories %s\n", accessory::AccessoryManager::shared().folder().c_str());
  std::printf("keychain %s\n", security::KeychainItems::defaultFile().c_str());
  std::printf("log %s\n", kestra::VexaInternalLogger::docFolderPath().c_str());
  std::printf("planted %s\n", planted.is_null() ? "none" : foundation::compactJson(planted).c_str());

  bool ok = true;
  if (!defaults.setString("probeSetting", "kept").written() || !defaults.readProblem().empty()) {
    std::printf("settings-error %s\n", defaults.readProblem().c_str());
    ok = false;
  }
  kestra::Error error;
  if (!kestra::UICKeyChainStore::sharedStore().setString(std::string("kept"), std::string("probeItem"), &error)) {
    std::printf("keychain-error %s\n", error.text.c_str());
    ok = false;
  }
  kestra::VexaInternalLogger::shared().setIsEnabled(true);
  kestra::VexaLog("probe line");
  std::fflush(stdout);
  return ok ? 0 : 2;
}
