// A screen covered by another, on the desktop: a field being edited gives its pad and its keys
// up to the screen in front. The camera opened over a quantity being typed (by the pad's camera
// key or by Ctrl+Z, the shake) and the photo camera opened over the business card's code being
// typed show their own buttons where the pad stood, and no typed key, paste, Backspace, click
// where the pad's key was or second shake changes the covered field. Once the camera has gone
// the quantity is as the user left it, and its pad and keys are back.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "app/core/CameraScanViewController.h"
#include "app/core/LoginScreens.h"
#include "app/customers/BusinessCardViewController.h"
#include "app/customers/NewCustomerSelectorViewController.h"
#include "app/orders/OrderListViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/media/Capture.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/NumberPad.h"
#include "platform/ui/qt/Offscreen.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "tools/DesktopInput.h"

namespace {

using namespace std::chrono_literals;
using desktop_test::clickView;
using desktop_test::Key;
using desktop_test::press;
using desktop_test::typeKeys;
using orvo::test_support::OrderRoadHarness;

class DesktopCoveredScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::qt::ensureGuiApplication();
    orvo::registerLoginScreens();  // the camera scanner's among them
    media::CaptureDevice::setDefaultVideoDeviceFactory(
        [src = camera] { return std::make_shared<media::CaptureDevice>(src, "scripted"); });
    ASSERT_TRUE(t.started);
    t.launch();
    screen = std::make_unique<ui::qt::DesktopScreen>(*t.app.delegate->window);
  }
  void TearDown() override {
    if (auto* scanner = t.top<orvo::CameraScanViewController>(); scanner && scanner->captureSession())
      scanner->captureSession()->stopRunning();
    media::CaptureDevice::setDefaultVideoDeviceFactory(nullptr);
  }
  ui::Window& window() { return *t.app.delegate->window; }
  bool click(ui::View* v) { return clickView(*screen, *t.h, v); }
  // What the desktop user tries on the covered field: letters and digits typed, a paste,
  // Backspace, and a click where the pad's key showed before the screen came over it.
  void keysOnTheScreenInFront(std::optional<ui::Point> padKeyWas) {
    typeKeys(*screen, "X9100");
    ui::qt::DesktopScreen::setClipboardText("77");
    press(*screen, Key::Paste);
    press(*screen, Key::Backspace);
    press(*screen, Key::Return);
    if (padKeyWas) desktop_test::click(*screen, screen->widgetPoint(*padKeyWas));
    t.settle();
  }

  foundation::ScopedManualClock clock;
  std::shared_ptr<media::ScriptedFrameSource> camera = std::make_shared<media::ScriptedFrameSource>();
  OrderRoadHarness t;
  std::unique_ptr<ui::qt::DesktopScreen> screen;
};

// The camera scanner over the item list's quantity, opened by the quantity pad's camera key or
// by Ctrl+Z: its Done (once it has read a code) or its Close is clicked where the pad stood. The
// line keeps the quantity typed before the camera came ("1", never "1100"); closed, the camera
// gives the quantity its pad and keys back.
struct CameraCase {
  const char* name;
  bool byShake;  // Ctrl+Z, else the pad's camera key
  bool done;     // a code read and Done, else Close
};

void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.name; }

class DesktopCameraOverQuantity : public DesktopCoveredScreen, public ::testing::WithParamInterface<CameraCase> {};

TEST_P(DesktopCameraOverQuantity, TakesItsPadAndKeysAndGivesThemBack) {
  const CameraCase& c = GetParam();
  t.app.delegate->settings().isCameraScannerMode = true;
  auto* list = t.walkToItemList("harbor o", {0, 0}, 0);
  ASSERT_NE(list, nullptr) << t.h->dump();
  t.app.devices->raiseBarcode("400000000002");
  t.waitForRequests();
  ui::TextField* qty = list->txt_Qty();
  ASSERT_TRUE(qty->isFirstResponder()) << t.h->dump();
  ASSERT_EQ(qty->text(), "1");
  auto* pad = dynamic_cast<ui::NumberPad*>(window().keyboardView());
  ASSERT_NE(pad, nullptr) << t.h->dump();
  const std::optional<ui::Point> oneWas = t.h->touchPoint(pad->keyFor("1"));
  ASSERT_TRUE(oneWas);

  if (c.byShake)
    press(*screen, Key::Shake);
  else
    ASSERT_TRUE(click(&pad->functionButton()));
  t.settle();
  auto* scanner = t.top<orvo::CameraScanViewController>();
  ASSERT_NE(scanner, nullptr) << t.h->dump();
  EXPECT_EQ(window().keyboardView(), nullptr) << "the quantity's pad stands over the camera";

  keysOnTheScreenInFront(oneWas);
  press(*screen, Key::Shake);  // a second shake opens no second camera and says nothing
  t.settle();
  EXPECT_EQ(qty->text(), "1");
  EXPECT_EQ(t.top<orvo::CameraScanViewController>(), scanner);
  EXPECT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
  ASSERT_FALSE(list->orderListArray().empty());
  EXPECT_EQ(list->orderListArray().back().value("Qty", ""), "1");

  if (c.done) {
    camera->pushMetadata({{media::kMetadataObjectTypeEAN13Code, std::string("0400000000003"), {0.1, 0.1, 0.5, 0.2}}});
    ASSERT_TRUE(t.app.runUntil([&] { return scanner->btn_done()->isEnabled(); }, "the camera to read the code"));
    ASSERT_TRUE(click(scanner->btn_done())) << "the camera's Done cannot be clicked\n" << t.h->dump();
    t.settle();
    ASSERT_EQ(t.top<orvo::OrderListViewController>(), list) << t.h->dump();
    t.h->advance(200ms);  // the code read is scanned as the list shows again
    t.waitForRequests();
    ASSERT_EQ(list->orderListArray().size(), 2u) << t.h->dump();
    EXPECT_EQ(list->orderListArray()[0].value("Barcode", ""), "400000000002");
    EXPECT_EQ(list->orderListArray()[0].value("Qty", ""), "1");
  } else {
    ASSERT_TRUE(click(t.h->findLabel("Close"))) << t.h->dump();
    t.settle();
    ASSERT_EQ(t.top<orvo::OrderListViewController>(), list) << t.h->dump();
    EXPECT_TRUE(qty->isFirstResponder());
    EXPECT_NE(dynamic_cast<ui::NumberPad*>(window().keyboardView()), nullptr) << "the quantity's pad did not come back";
    typeKeys(*screen, "2");
    EXPECT_EQ(qty->text(), "12");
    EXPECT_EQ(list->orderListArray().back().value("Qty", ""), "12");
  }
}

INSTANTIATE_TEST_SUITE_P(Opened, DesktopCameraOverQuantity,
                         ::testing::Values(CameraCase{"ByThePadsCameraKeyThenDone", false, true},
                                           CameraCase{"ByCtrlZThenClose", true, false}),
                         [](const ::testing::TestParamInfo<CameraCase>& info) { return std::string(info.param.name); });

// The business card's photo camera over its customer code being typed: the camera's Take Photo
// is clicked where the keyboard stood, and the code is the one checked, never "X9" more.
TEST_F(DesktopCoveredScreen, ThePhotoCameraOverTheCustomerCodeTakesItsKeyboardAndKeys) {
  struct Pictures : ui::ImagePickerSource {
    bool isAvailable(ui::ImagePickerSourceType) override { return true; }
    std::vector<std::shared_ptr<ui::Image>> images(ui::ImagePickerSourceType) override { return {photo}; }
    std::shared_ptr<ui::Image> takePhoto() override { return photo; }
    std::shared_ptr<ui::Image> photo = ui::Image::filled({800, 600}, ui::Color::blue());
  };
  ui::ImagePickerController::setImageSource(std::make_shared<Pictures>());
  // The camera's photo goes to the album too: one of the test's own.
  const auto album = std::filesystem::temp_directory_path() / ("covered-album-" + std::to_string(::getpid()));
  std::filesystem::remove_all(album);
  media::PhotoAlbum::setFolder(album);
  t.app.delegate->globalSO().fixedPriceLevel = "AUTO";
  t.app.delegate->navigationController->pushViewController(orvo::makeScreen("NewCustomerSelectorViewController"),
                                                           false);
  t.settle();
  ASSERT_TRUE(click(t.top<orvo::NewCustomerSelectorViewController>()->businessCardButton())) << t.h->dump();
  t.settle();
  auto* card = t.top<orvo::BusinessCardViewController>();
  ASSERT_NE(card, nullptr) << t.h->dump();
  ui::TextField* code = card->txt_customerCode();
  ASSERT_TRUE(code->isFirstResponder());
  typeKeys(*screen, "newbc7");
  press(*screen, Key::Return);  // the code's check
  t.waitForRequests();
  ASSERT_TRUE(t.waitForAlert("\u201CNEWBC7\u201D is available."));
  press(*screen, Key::Return);
  t.settle();
  ASSERT_TRUE(click(code));  // the code edited again, its keyboard up
  ASSERT_TRUE(code->isFirstResponder());
  ASSERT_NE(window().keyboardView(), nullptr);
  const std::optional<ui::Point> keyWas = t.h->touchPoint(t.h->findText("q"));

  ASSERT_TRUE(click(card->btn_FrontTakePic())) << t.h->dump();
  t.settle();
  auto* picker = dynamic_cast<ui::ImagePickerController*>(card->navigationController()->presentedViewController());
  ASSERT_NE(picker, nullptr) << t.h->dump();
  EXPECT_EQ(window().keyboardView(), nullptr) << "the code's keyboard stands over the camera";
  keysOnTheScreenInFront(keyWas);
  EXPECT_EQ(code->text(), "NEWBC7");
  ASSERT_TRUE(click(t.h->findText("Take Photo"))) << "the camera's Take Photo cannot be clicked\n" << t.h->dump();
  t.settle();
  EXPECT_EQ(card->navigationController()->presentedViewController(), nullptr);
  EXPECT_FALSE(t.app.delegate->globalSO().bcFrontImageBase64.empty());
  EXPECT_EQ(code->text(), "NEWBC7");
  EXPECT_TRUE(t.app.runUntil(
      [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(album, ec))
          if (e.path().extension() == ".jpg") return true;
        return false;
      },
      "the photo to reach the album"));
  t.settle();  // and the album's word on it
  EXPECT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
  ui::ImagePickerController::setImageSource(nullptr);
  media::PhotoAlbum::setFolder(std::nullopt);
  std::filesystem::remove_all(album);
}

}  // namespace
