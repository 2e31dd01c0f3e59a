/*
 * Shows the camera picture, marks the barcode found in it and, on Done, puts the text last read
 * into `manualBarcode` of the delegate's `globalSO()`. Detected codes and preview frames arrive
 * from the camera side and are posted to the main queue with weak references to the screen, so its
 * views and frame size are used there without a lock. `viewDidLoad` builds the views and the
 * session, and `viewDidAppear` starts the session and then applies the remembered torch setting.
 * The preview frames also supply the size that `transformedBounds` needs to place the marker.
 */
#include "app/core/CameraScanViewController.h"

#include <algorithm>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenSupport.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

using foundation::UserDefaults;

namespace {

// Shared by the preview, its image and the controls beneath: with `top` at 0 the text starts at
// 300, the torch button at 360 and Done at 370.
constexpr double kPreviewHeight = 290;

// Forwards the camera thread's deliveries to the screen on the main queue. It holds the
// screen weakly, so the screen is only ever touched (and released) on the main thread.
class MetadataBridge : public media::MetadataOutputObjectsDelegate {
 public:
  explicit MetadataBridge(std::weak_ptr<CameraScanViewController> screen) : screen_(std::move(screen)) {}
  void didOutputMetadataObjects(media::CaptureMetadataOutput&, const std::vector<media::MetadataObject>& objects) override {
    // A local copy is captured instead of `this`, because the bridge may be gone by the time the
    // posted block runs.
    auto screen = screen_;
    // Posted, not awaited: a camera thread that waited on the main queue would deadlock
    // when the main thread stops the session (which joins the camera thread) meanwhile.
    foundation::MainQueue::post([screen, objects] {
      // A delivery that arrives after the screen was released is dropped here.
      if (auto s = screen.lock()) s->captureOutput(objects);
    });
  }

 private:
  std::weak_ptr<CameraScanViewController> screen_;
};

}  // namespace

const std::vector<std::string>& CameraScanViewController::handledTypes() {
  static const std::vector<std::string> types{media::kMetadataObjectTypeEAN13Code,
                                              media::kMetadataObjectTypeCode128Code, media::kMetadataObjectTypeQRCode};
  return types;
}

// The session can still be running here, since Close dismisses the screen without stopping it.
CameraScanViewController::~CameraScanViewController() {
  if (captureSession_) captureSession_->stopRunning();
}

void CameraScanViewController::viewDidLoad() {
  setTitle(ui::localizedString(isScanSOnumber ? "Scan your SO#" : "Scan your item"));
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      ui::localizedString("Close"), ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { closeFunc(); }));
  navigationItem().setRightBarButtonItem(
      ui::BarButtonItem::withTitle("Reset", ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { resetCamera(); }));
  orvoDelegate_ = OrvoMobileAppDelegate::shared();

  view().setBackgroundColor(ui::Color::black());
  // The view starts below the navigation bar.
  const double top = 0;
  cameraPreviewView_ = ui::makeView<ui::View>(ui::Rect(0, top, 320, kPreviewHeight));
  cameraPreviewView_->setBackgroundColor(ui::Color::darkGray());
  cameraPreviewView_->setClipsToBounds(true);
  previewImage_ = ui::makeView<ui::ImageView>(ui::Rect(0, 0, 320, kPreviewHeight));
  previewImage_->setContentMode(ui::ContentMode::ScaleAspectFill);
  cameraPreviewView_->addSubview(previewImage_);
  view().addSubview(cameraPreviewView_);

  scannedBarcode_ = ui::makeView<ui::TextView>(ui::Rect(10, top + kPreviewHeight + 10, 300, 40));
  scannedBarcode_->setEditable(false);
  scannedBarcode_->setFont(ui::Font::boldSystemFont(20));
  scannedBarcode_->setTextAlignment(ui::TextAlignment::Center);
  scannedBarcode_->setBackgroundColor(ui::Color::whiteColor());
  view().addSubview(scannedBarcode_);

  btn_flashLight_ = ui::Button::make("", ui::Rect(20, top + kPreviewHeight + 70, 70, 70), ui::ButtonType::Custom);
  // The image shows what the next tap does; the torch is off when the session starts.
  btn_flashLight_->setBackgroundImage(ui::Image::named("flash-on-70.png"));
  btn_flashLight_->setAccessibilityLabel("Torch");
  btn_flashLight_->addTarget(this, [this](ui::Control&) { btnFlashOnClicked(); }, ui::TouchUpInside);
  view().addSubview(btn_flashLight_);

  btn_done_ = ui::Button::make("Done", ui::Rect(150, top + kPreviewHeight + 80, 150, 50), ui::ButtonType::System);
  btn_done_->setBackgroundColor(ui::Color::systemBlue());
  btn_done_->setTitleColor(ui::Color::whiteColor());
  btn_done_->setCornerRadius(8);
  btn_done_->addTarget(this, [this](ui::Control&) { doneButtonPressed(); }, ui::TouchUpInside);
  view().addSubview(btn_done_);

  // Comes after the views are built, because the marker is added to `cameraPreviewView_`. Done
  // then stays disabled until a code with text has been read.
  setupScanningSession();
  doneBtnOnOff(false);
}

// Without a usable camera the session stays without input and output, yet the marker view is still
// created, as `codeFound` and `noCode` use it unchecked.
void CameraScanViewController::setupScanningSession() {
  captureSession_ = std::make_shared<media::CaptureSession>();
  auto device = media::CaptureDevice::defaultVideoDevice();
  if (device && captureSession_->canAddInput(device)) {
    captureSession_->addInput(device);
    auto output = std::make_shared<media::CaptureMetadataOutput>();
    captureSession_->addOutput(output);
    bridge_ = std::make_shared<MetadataBridge>(self<CameraScanViewController>());
    output->setMetadataObjectsDelegate(bridge_, "scanQueue");
    // Every type the output offers is requested; the choice of accepted ones is made later, in
    // `captureOutput`.
    output->setMetadataObjectTypes(output->availableMetadataObjectTypes());
    // The live picture: the latest frame is shown; frames that come while one waits for
    // the main queue are skipped.
    std::weak_ptr<CameraScanViewController> weak = self<CameraScanViewController>();
    // The flag is shared by pointer so that the observer and a posted block can still use it after
    // the screen is gone.
    auto pending = previewPending_;
    captureSession_->setFrameObserver([weak, pending](const media::Frame& f) {
      // `exchange` returns the previous value: the first frame sees false and goes on, and later
      // ones see true and return until the main queue has cleared it.
      if (pending->exchange(true)) return;
      std::vector<uint8_t> rgba(f.luma.size() * 4);
      for (size_t i = 0; i < f.luma.size(); ++i) {
        // Each brightness byte becomes one opaque grey pixel, so a luma of 128 gives 128, 128,
        // 128, 255.
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = f.luma[i];
        rgba[i * 4 + 3] = 255;
      }
      auto image = std::make_shared<ui::Image>(f.width, f.height, std::move(rgba));
      foundation::MainQueue::post([weak, pending, image] {
        // Cleared before the image is set and whether or not the screen still exists, otherwise no
        // later frame would pass the check above.
        pending->store(false);
        if (auto s = weak.lock()) {
          s->frameWidth_ = image->pixelWidth();
          s->frameHeight_ = image->pixelHeight();
          s->previewImage_->setImage(image);
        }
      });
    });
  }
  qrCodeFrameView_ = ui::makeView<ui::View>(ui::Rect(0, 0, 0, 0));
  qrCodeFrameView_->setBorder(2.0, ui::Color::green());
  cameraPreviewView_->addSubview(qrCodeFrameView_);
  cameraPreviewView_->bringSubviewToFront(qrCodeFrameView_.get());
}

void CameraScanViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  if (captureSession_) captureSession_->startRunning();
  loadFlashLightSetting();
}

// Maps a rectangle given in fractions of the frame to preview coordinates. For a 640 by 480 frame
// in the 320 by 290 preview, the scale is max(0.5, 0.604) = 0.604, the picture is about 386.7 wide
// and `ox` is about -33.3, so a code at x 0.5, y 0.5 lands at 160, 145. Before the first frame has
// arrived the preview's own size is used, which gives scale 1 and no offset.
ui::Rect CameraScanViewController::transformedBounds(const media::NormalizedRect& r) const {
  // Aspect fill: the frame is scaled to cover the preview and centred.
  const ui::Rect area = cameraPreviewView_->bounds();
  double w = frameWidth_ > 0 ? frameWidth_ : area.size.width;
  double h = frameHeight_ > 0 ? frameHeight_ : area.size.height;
  const double scale = std::max(area.size.width / w, area.size.height / h);
  const double ox = (area.size.width - w * scale) / 2, oy = (area.size.height - h * scale) / 2;
  return {ox + r.x * w * scale, oy + r.y * h * scale, r.width * w * scale, r.height * h * scale};
}

// An empty delivery means no code is in view. Otherwise the first object of a handled type wins
// and the rest are ignored; a delivery holding only other types changes nothing, so the marker
// keeps its last look.
void CameraScanViewController::captureOutput(const std::vector<media::MetadataObject>& objects) {
  if (objects.empty()) {
    noCode();
    return;
  }
  for (const auto& object : objects) {
    for (const auto& type : handledTypes()) {
      if (object.type == type) {
        codeFound(object, type);
        return;
      }
    }
  }
}

void CameraScanViewController::codeFound(const media::MetadataObject& object, const std::string& type) {
  qrCodeFrameView_->setFrame(transformedBounds(object.bounds));
  qrCodeFrameView_->setBorder(2.0, ui::Color::green());
  qrCodeFrameView_->setAlpha(1.0);
  // A code that was located but not decoded moves the marker only; the earlier text and the state
  // of Done remain.
  if (!object.stringValue) return;
  std::string text = *object.stringValue;
  // A UPC-A code is reported as EAN-13 with a zero in front. Exactly one zero is removed, so
  // "0036000291452" becomes "036000291452", whose own leading zero belongs to the code.
  if (type == media::kMetadataObjectTypeEAN13Code && !text.empty() && text[0] == '0') text.erase(0, 1);
  // The text view is the only place the result is kept; `doneButtonPressed` reads it back from
  // there.
  scannedBarcode_->setText(text);
  doneBtnOnOff(true);
}

// Leaves the marker's position, the text and Done alone, so a code can still be accepted after the
// camera has moved off it.
void CameraScanViewController::noCode() {
  qrCodeFrameView_->setBorder(2.0, ui::Color::red());
  qrCodeFrameView_->setAlpha(0.5);
}

void CameraScanViewController::doneBtnOnOff(bool on) {
  btn_done_->setEnabled(on);
  btn_done_->setAlpha(on ? 1.0 : 0.4);
}

// `manualBarcode` is written here and not in `closeFunc`, so leaving with Close keeps whatever
// value it had.
void CameraScanViewController::doneButtonPressed() {
  if (captureSession_) captureSession_->stopRunning();
  if (orvoDelegate_) orvoDelegate_->globalSO().manualBarcode = scannedBarcode_->text();
  closeFunc();
}

void CameraScanViewController::closeFunc() { dismissViewControllerAnimated(true); }

void CameraScanViewController::resetCamera() {
  if (captureSession_) captureSession_->startRunning();
}

void CameraScanViewController::loadFlashLightSetting() {
  isFlashLightOn_ = UserDefaults::standard().boolForKey(defaults::isFlashLightOn);
  // With true stored and the torch off, the tap handler turns the light on, swaps the button image
  // and writes true again.
  if (isFlashLightOn_) btnFlashOnClicked();
}

void CameraScanViewController::btnFlashOnClicked() {
  auto device = captureSession_ ? captureSession_->input() : nullptr;
  auto& d = UserDefaults::standard();
  // Starts as written so that no alert appears when there is no torch to switch and nothing was
  // stored.
  foundation::DefaultsWrite remembered = foundation::DefaultsWrite::State::Written;
  // The lock is the last condition, so it is requested only for a torch that can be switched on,
  // and once obtained it is released at the end of the block.
  if (device && device->isTorchAvailable() && device->isTorchModeSupported(media::TorchMode::On) &&
      device->lockForConfiguration()) {
    // The direction is taken from the device's actual state, not from `isFlashLightOn_`, which
    // holds the setting as last loaded.
    if (device->isTorchActive()) {
      btn_flashLight_->setBackgroundImage(ui::Image::named("flash-on-70.png"));
      device->setTorchMode(media::TorchMode::Off);
      remembered = d.setBool(defaults::isFlashLightOn, false);
    } else {
      btn_flashLight_->setBackgroundImage(ui::Image::named("flash-off-70.png"));
      device->setTorchMode(media::TorchMode::On);
      remembered = d.setBool(defaults::isFlashLightOn, true);
    }
    device->unlockForConfiguration();
  }
  // The light is switched either way; the next scan starts with it as the file holds it.
  if (remembered.state() == foundation::DefaultsWrite::State::NotKept)
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                             settingsNotSavedMessage("The flash light's setting has"));
}

}  // namespace orvo
