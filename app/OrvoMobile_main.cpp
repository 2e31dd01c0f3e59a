// OrvoMobile: the order-entry application in a desktop window. It takes its settings from
// the user defaults in the configuration folder ($XDG_CONFIG_HOME/OrvoMobile) and reaches
// the sleeve through the KestraSDK device facade; pictures come from the photo album in the
// data folder and from the camera (or the pictures named by KESTRA_CAMERA). Documents print
// on the system's printers (CUPS) and mail goes out through the account in the user
// defaults (SMTP). The data folder ($XDG_DATA_HOME/OrvoMobile) has one running copy: a
// second start on it ends at once (exit status 3), saying so; a start that cannot take the
// folder's lock at all ends with status 4, saying why. Folders that another user owns or may
// change are refused at the start (exit status 5), naming the folder; so is a runtime folder
// ($XDG_RUNTIME_DIR) of that kind or named by a relative path.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/core/BundleInfo.h"
#include "app/core/DataFolderLock.h"
#include "app/core/KestraDevices.h"
#include "app/core/LoginClass.h"
#include "app/core/OrvoMobileApp.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/customers/CustomerScreens.h"
#include "app/orders/OrderScreens.h"
#include "app/payments/PaymentScreens.h"
#include "app/picking/PickingScreens.h"
#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/Paths.h"
#include "platform/mail/SmtpMailTransport.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/print/CupsPrintService.h"
#include "platform/ui/qt/Host.h"
#include "platform/ui/qt/StartupMessage.h"

int main(int argc, char** argv) {
  // Its settings and documents stay in OrvoMobile's folders whatever the program file is called.
  foundation::Paths::setApplicationName(orvo::bundle::kAppName);
  // Folders another user owns or may change are not used: settings planted there (a server
  // address that would receive the login) would be taken, and the user's files could be
  // moved away. Said at once, before anything is read, written or made: both folders are
  // checked before either is made.
  // The session's runtime folder, when one is named, is judged alike before Qt starts: Qt
  // makes it as its application starts.
  std::vector<std::pair<std::filesystem::path, const char*>> folders = {
      {foundation::Paths::configDirPath(), "XDG_CONFIG_HOME"}, {foundation::Paths::dataDirPath(), "XDG_DATA_HOME"}};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    folders.emplace_back(runtime, "XDG_RUNTIME_DIR");
  for (const auto& [folder, variable] : folders) {
    if (const std::string problem = foundation::Paths::folderProblem(folder); !problem.empty()) {
      const std::string message = orvo::refusedFolderMessage(folder, variable, problem);
      std::fprintf(stderr, "OrvoMobile: %s\n", message.c_str());
      ui::qt::showStartupMessage(argc, argv, "OrvoMobile", message);
      return 5;
    }
  }
  // One running copy owns the data folder: a start that does not get it (a copy already
  // running, a lock that cannot be taken) says why and ends before it touches the folder,
  // the configuration or the devices. Started from a launcher there is no terminal to read
  // it: on a display it is said in a window too.
  if (const int status = orvo::claimDataFolderOrSayWhyNot(
          [&](const std::string& message) { ui::qt::showStartupMessage(argc, argv, "OrvoMobile", message); }))
    return status;
  // The first frame's text needs the system's font configuration: it is read meanwhile.
  ui::qt::prepareFonts();
  // So is the Wi-Fi network the login screen checks as it loads (the interfaces, and
  // NetworkManager's answer on a thread of its own).
  orvo::LoginClass::prepareWifiInfo();
  // What the SDK's start may put off, it puts off until the host has painted the window's
  // first frame.
  foundation::FirstFrame::hold();
  // The program's set-up runs once the window system's connection is made, while the host
  // reads the font database beside it.
  return ui::qt::runApplication(argc, argv, [] {
    orvo::KestraDevices::install();
    ui::ImagePickerController::setImageSource(std::make_shared<media::DevicePhotoSource>());
    ui::PrintInteractionController::setPrintService(std::make_shared<print::CupsPrintService>());
    ui::MailComposeViewController::setMailTransport(std::make_shared<mail::SmtpMailTransport>());
    orvo::registerOrderScreens();
    orvo::registerCustomerScreens();
    orvo::registerPickingScreens();
    orvo::registerPaymentScreens();
    return std::shared_ptr<ui::ApplicationDelegate>(orvo::makeOrvoMobileApplication());
  });
}
