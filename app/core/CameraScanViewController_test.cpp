/*
 * Drives the scanner and About screens through a launched application with its login screen, using
 * a scripted source as the camera. A test pushes drawn pictures, which must be decoded, or
 * ready-made metadata, and then runs the application loop until the result shows, because
 * deliveries reach the views asynchronously. The device factory is process-wide state, so a test
 * that sets it also clears it. The About tests compare the identifier on the screen with the one
 * sent at login and with the state of the identifier's file.
 */
#include "app/core/CameraScanViewController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/core/AboutViewController.h"
#include "testing/app/LoginScreensTestSupport.h"
#include "app/core/Util.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/DeviceIdentifier.h"
#include "platform/ui/Image.h"

using namespace orvo;
using orvo::test_support::LoginScreensHarness;

namespace {

// The camera is a scripted source; tests show it pictures or deliveries.
struct CameraFixture {
  // Declared first and so destroyed last: this fixture's references to the scanner and the source
  // are dropped while the application still exists.
  LoginScreensHarness t;
  std::shared_ptr<media::ScriptedFrameSource> source = std::make_shared<media::ScriptedFrameSource>();
  std::shared_ptr<CameraScanViewController> scanner;

  // The lambda copies the shared pointer, so a device made later reads from the same source that
  // the test pushes into.
  CameraFixture() {
    media::CaptureDevice::setDefaultVideoDeviceFactory(
        [src = source] { return std::make_shared<media::CaptureDevice>(src, "scripted"); });
    t.storeServer(true);
    t.launch();
  }
  // Stops a session that a test left open, as the torch test does, then clears the factory so that
  // a later test does not get this source. The null checks cover a test that ended before
  // `open()`.
  ~CameraFixture() {
    if (scanner && scanner->captureSession()) scanner->captureSession()->stopRunning();
    media::CaptureDevice::setDefaultVideoDeviceFactory(nullptr);
  }
  // Presents the scanner as an opener does.
  void open(bool soNumber = false) {
    scanner = std::make_shared<CameraScanViewController>();
    // Set before presentation, since the title depends on it: "Scan your item" for false, "Scan
    // your SO#" for true.
    scanner->isScanSOnumber = soNumber;
    auto nav = std::make_shared<ui::NavigationController>(scanner);
    Util::setDefaultNavTitle(*nav);
    nav->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    // A failed ASSERT returns from `open()` only; the calling test goes on.
    ASSERT_TRUE(t.login->navigationController()->presentViewController(nav, false));
  }
  // Runs the loop instead of sleeping, because the text is set by work queued on the main queue.
  // The whole text must match, so a code that wrongly kept its leading zero does not count.
  bool waitForText(const std::string& text) {
    return t.app.runUntil([&] { return scanner->scannedBarcode()->text() == text; });
  }
};

// A picture of a code, written to an image file and read back as the camera would see it.
media::Frame pictureOf(const std::string& type, const std::string& text) {
  auto drawn = media::renderBarcode(type, text, 480, 260);
  // One grey byte per pixel becomes four: pixel i fills bytes 4i to 4i+3, with equal red, green
  // and blue and full opacity.
  std::vector<uint8_t> rgba(drawn->luma.size() * 4);
  for (size_t i = 0; i < drawn->luma.size(); ++i) {
    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = drawn->luma[i];
    rgba[i * 4 + 3] = 255;
  }
  auto bytes = ui::Image(drawn->width, drawn->height, rgba).pngData();
  // The process id keeps test programs that run side by side from overwriting each other's
  // picture.
  auto path = std::filesystem::temp_directory_path() / ("scan-" + std::to_string(::getpid()) + ".png");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto frame = media::frameFromImageFile(path);
  std::filesystem::remove(path);
  return *frame;
}

}  // namespace

TEST(CameraScanner, ReadsAnEan13FromAnImageAndHandsItBackOnDone) {
  struct Case {
    std::string code, handedBack;
  };
  // Exactly one zero goes: the 13 digits "0012345678905" become the 12 digits "012345678905",
  // which still begin with a zero. The second code begins with 4 and stays whole.
  for (const Case& c : {Case{"0012345678905", "012345678905"}, Case{"4006381333931", "4006381333931"}}) {
    SCOPED_TRACE(c.code);
    CameraFixture f;
    // A marker value, so that the check after Done proves the scanner replaced it.
    f.t.app.delegate->globalSO().manualBarcode = "before";
    f.open();
    EXPECT_EQ(f.scanner->title(), "Scan your item");
    // Done is disabled and dimmed until a code has been read, so an empty text cannot be handed
    // back.
    EXPECT_FALSE(f.scanner->btn_done()->isEnabled());
    EXPECT_DOUBLE_EQ(f.scanner->btn_done()->alpha(), 0.4);
    f.source->push(pictureOf(media::kMetadataObjectTypeEAN13Code, c.code));
    ASSERT_TRUE(f.waitForText(c.handedBack));
    EXPECT_TRUE(f.scanner->btn_done()->isEnabled());
    EXPECT_DOUBLE_EQ(f.scanner->qrCodeFrameView()->alpha(), 1.0);
    EXPECT_GT(f.scanner->qrCodeFrameView()->frame().size.width, 50);

    // The code leaves the picture: red marker at half opacity, the code stays.
    f.source->push(media::Frame{64, 64, std::vector<uint8_t>(64 * 64, 255)});
    // The white frame holds no code. The text does not change when a code is lost, so the marker's
    // opacity is what the test waits for.
    ASSERT_TRUE(f.t.app.runUntil([&] { return f.scanner->qrCodeFrameView()->alpha() == 0.5; }));
    EXPECT_EQ(f.scanner->qrCodeFrameView()->borderColor(), ui::Color::red());
    EXPECT_EQ(f.scanner->scannedBarcode()->text(), c.handedBack);

    // Done hands back the text, stops the session and dismisses the scanner; draining the queue
    // lets that finish before the checks.
    ASSERT_TRUE(f.t.h->tap(f.scanner->btn_done()));
    f.t.app.drain();
    EXPECT_EQ(f.t.app.delegate->globalSO().manualBarcode, c.handedBack);
    EXPECT_FALSE(f.scanner->captureSession()->isRunning());
    EXPECT_EQ(f.t.topScreen(), f.t.login.get());
  }
}

TEST(CameraScanner, OnlyEan13LosesALeadingZeroAndTheFirstHandledObjectWins) {
  CameraFixture f;
  f.open(true);
  EXPECT_EQ(f.scanner->title(), "Scan your SO#");
  using media::MetadataObject;
  // Metadata pushed directly skips picture decoding, so type, text and order arrive just as
  // written. A Code 128 text keeps its leading zero.
  f.source->pushMetadata({{media::kMetadataObjectTypeCode128Code, std::string("0SO1234"), {0.1, 0.1, 0.5, 0.2}}});
  ASSERT_TRUE(f.waitForText("0SO1234"));
  // Objects of other types are passed over; the first handled one in delivery order wins.
  f.source->pushMetadata({{media::kMetadataObjectTypeEAN8Code, std::string("96385074"), {}},
                          {media::kMetadataObjectTypeQRCode, std::string("0QR"), {}},
                          {media::kMetadataObjectTypeEAN13Code, std::string("0123456789012"), {}}});
  // The EAN-8 object is passed over and the QR code comes before the EAN-13. Had the EAN-13 been
  // chosen, the text would be "123456789012".
  ASSERT_TRUE(f.waitForText("0QR"));
  // Close leaves the hand-back channel as it was.
  f.t.app.delegate->globalSO().manualBarcode = "kept";
  // The scanner still shows "0QR" here, so a hand-back on Close would replace "kept".
  ASSERT_TRUE(f.t.h->tapBarItem(f.scanner->navigationItem().leftBarButtonItem()));  // Close
  f.t.app.drain();
  EXPECT_EQ(f.t.app.delegate->globalSO().manualBarcode, "kept");
}

TEST(CameraScanner, TorchFollowsTheStoredPreferenceAndATapStoresTheOpposite) {
  CameraFixture f;
  // The torch and the stored preference are set up before opening, because the scanner applies the
  // preference while it opens.
  f.source->setTorchAvailable(true);
  EXPECT_TRUE(f.t.defaults().setBool("isFlashLightOn", true).inForce());
  f.open();
  EXPECT_TRUE(f.source->torchOn());
  // One tap changes both the torch and the stored value, so the next opening starts from the
  // user's last choice.
  ASSERT_TRUE(f.t.h->tap(f.scanner->btn_flashLight()));
  EXPECT_FALSE(f.source->torchOn());
  EXPECT_FALSE(f.t.defaults().boolForKey("isFlashLightOn"));
}

TEST(CameraScanner, WithoutACameraThePreviewStaysEmptyAndCloseStillWorks) {
  LoginScreensHarness t;
  // Uses the harness directly, since `CameraFixture` would install a scripted camera; this factory
  // yields no device.
  media::CaptureDevice::setDefaultVideoDeviceFactory([] { return nullptr; });
  t.storeServer(true);
  t.launch();
  auto scanner = std::make_shared<CameraScanViewController>();
  auto nav = std::make_shared<ui::NavigationController>(scanner);
  ASSERT_TRUE(t.login->navigationController()->presentViewController(nav, false));
  // The session object exists even without a camera; it is just not running.
  EXPECT_FALSE(scanner->captureSession()->isRunning());
  ASSERT_TRUE(t.h->tapText("Close"));
  t.app.drain();
  EXPECT_EQ(t.topScreen(), t.login.get());
  media::CaptureDevice::setDefaultVideoDeviceFactory(nullptr);
}

// The identifier the About screen shows, opened from the login screen and closed again.
std::string identifierOnTheAboutScreen(LoginScreensHarness& t) {
  // A failed step returns its reason in place of the identifier, so the caller's comparison fails
  // with a readable text. On success the About screen is closed again.
  if (!t.h->tap(t.h->findLabel("Info"))) return "(no Info button) " + t.h->dump();
  t.app.drain();
  auto* about = dynamic_cast<AboutViewController*>(t.topScreen());
  if (!about) return "(no About screen)";
  const std::string text = about->textview_verInfo()->text();
  const std::string open = "iPod ID : [ ";
  const auto close = text.find(" ]\n\n[OrvoMobile Version LOG]\n");
  // `rfind` with position 0 tests only whether the text starts with `open`.
  if (text.rfind(open, 0) != 0 || close == std::string::npos) return "(no identifier line) " + text;
  if (!t.h->tap(t.h->findLabel("Back"))) return "(no Back button) " + t.h->dump();
  t.app.drain();
  // The prefix has 12 characters, so for a 36-character identifier `close` is 48 and the length is
  // 48 - 12 = 36.
  return text.substr(open.size(), close - open.size());
}

// Each start of the program on the same installation shows the same identifier on the About
// screen and sends it in every login; another installation has another.
TEST(AboutScreen, TwoStartsOfOneInstallationShowAndSendOneIdentifier) {
  // Lives outside the inner block, so the identifier outlasts the first harness and can be
  // compared with the second installation's.
  std::string first;
  {
    LoginScreensHarness t;
    ASSERT_TRUE(t.started);
    t.storeServer(true);
    // Both starts use one harness and therefore one data folder, which is what makes them the same
    // installation.
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      // A new start: nothing read yet, from the identifier to the settings.
      ui::Device::current().forgetIdentifier();
      foundation::UserDefaults::resetStandard();
      t.launch();
      const std::string shown = identifierOnTheAboutScreen(t);
      ASSERT_EQ(t.topScreen(), t.login.get()) << shown;
      ASSERT_TRUE(t.h->type(t.login->usernameTextField(), "demo"));
      t.h->pressReturn();
      t.h->typeText("nope");  // refused: the login screen stays for the next start
      t.h->pressReturn();
      ASSERT_TRUE(t.waitForRequests());
      t.h->pressAlertButton("OK");
      const auto calls = t.server.received("AuthenticateUser");
      // The server keeps the calls of both starts, so the count equals the start number and
      // `back()` is the latest login.
      ASSERT_EQ(calls.size(), size_t(start));
      if (first.empty()) first = shown;
      EXPECT_EQ(shown, first);
      EXPECT_EQ(calls.back().param("uuid"), first);
      EXPECT_EQ(identifierOnTheAboutScreen(t), first);  // opened again within the start
    }
    EXPECT_EQ(first.size(), 36u) << first;
  }
  LoginScreensHarness other;
  ASSERT_TRUE(other.started);
  other.storeServer(true);
  other.launch();
  const std::string shown = identifierOnTheAboutScreen(other);
  EXPECT_EQ(shown.size(), 36u) << shown;
  EXPECT_NE(shown, first);
}

// A start whose identifier cannot be read says why where the identifier would be, and the
// identifier's file is left as it is.
TEST(AboutScreen, AnIdentifierThatCannotBeReadIsSaidWhereItWouldBe) {
  LoginScreensHarness t;
  ASSERT_TRUE(t.started);
  t.storeServer(true);
  const std::filesystem::path file = ui::deviceIdentifierFile();  // in the harness's own data folder
  std::filesystem::create_directories(file);  // a folder where the file would be
  // Forgetting the identifier makes the launch read it again and meet the folder.
  ui::Device::current().forgetIdentifier();
  t.launch();
  // The helper cuts between the same brackets as for an identifier, so the reason must stand
  // exactly there.
  const std::string shown = identifierOnTheAboutScreen(t);
  EXPECT_EQ(shown, "not available. The device identifier in " + file.string() +
                       " could not be read (it is a folder, not a file). It is left as it is, and this start "
                       "has no device identifier.");
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST(AboutScreen, ShowsVersionAndDeviceIdAndTogglesTheHistory) {
  LoginScreensHarness t;
  t.storeServer(true);
  t.launch();
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Info"))) << t.h->dump();
  t.app.drain();
  auto* about = dynamic_cast<AboutViewController*>(t.topScreen());
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->title(), "Information");
  EXPECT_EQ(about->lbl_version()->text(), "Ver 3.5.2");
  const std::string id = ui::Device::current().identifierForVendor();
  EXPECT_EQ(about->textview_verInfo()->text().rfind("iPod ID : [ " + id + " ]\n\n[OrvoMobile Version LOG]\n", 0), 0u);
  // The first tap hides the history text and the second shows it again.
  ASSERT_TRUE(t.h->tapText("Version history")) << t.h->dump();
  EXPECT_TRUE(about->textview_verInfo()->isHidden());
  ASSERT_TRUE(t.h->tapText("Version history"));
  EXPECT_FALSE(about->textview_verInfo()->isHidden());
  ASSERT_TRUE(t.h->tapText("E-mail support"));
  EXPECT_EQ(ui::Application::shared().openedURLs().back(), "mailto:support@orvomobile.example");
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Back"))) << t.h->dump();
  t.app.drain();
  EXPECT_EQ(t.topScreen(), t.login.get());
}
