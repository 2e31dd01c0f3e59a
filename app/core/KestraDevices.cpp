/*
 * Puts the SDK's device facade behind the application's own device interface. Calls go down
 * through `sdk()`, which makes the facade on first use, and events come back up through one bridge
 * that passes them to the application's delegates. The bridge exists from construction, so
 * delegates can register before there is a facade.
 */
#include "app/core/KestraDevices.h"

#include "app/core/FirmwareProgressView.h"
#include "platform/foundation/FirstFrame.h"
#include "sdk/agent/OKTVexa.h"
#include "sdk/agent/VexaConfiguration.h"
#include "sdk/device/OKTKXDevices.h"

namespace orvo {

// The SDK's delegate that passes the application's five events to its delegates.
class KestraDevices::Bridge final : public kestra::KXDeviceDelegate {
 public:
  Bridge() {
    implements({kestra::kxsel::connectionState, kestra::kxsel::deviceButtonPressed,
                kestra::kxsel::deviceButtonReleased, kestra::kxsel::barcodeData_type,
                kestra::kxsel::magneticCardData});
  }
  // An expired delegate is ignored, and one already listed is not added twice, so it gets an event
  // once. Delegates are held weakly: registering does not keep a screen alive.
  void add(std::weak_ptr<orvo::KXDeviceDelegate> d) {
    std::lock_guard l(m_);
    auto strong = d.lock();
    if (!strong) return;
    for (const auto& w : delegates_)
      if (w.lock() == strong) return;
    delegates_.push_back(std::move(d));
  }
  // Takes strong references under the lock and calls the delegates after releasing it. A delegate
  // may therefore call `addDelegate` from inside an event without deadlocking on the mutex, and it
  // stays alive until its call returns. One added that way first hears the next event.
  template <class F>
  void each(F f) {
    std::vector<std::shared_ptr<orvo::KXDeviceDelegate>> live;
    {
      std::lock_guard l(m_);
      for (const auto& w : delegates_)
        if (auto d = w.lock()) live.push_back(std::move(d));
    }
    for (const auto& d : live) f(*d);
  }
  void connectionState(int state) override { each([&](auto& d) { d.connectionState(state); }); }
  void deviceButtonPressed(int button) override { each([&](auto& d) { d.deviceButtonPressed(button); }); }
  void deviceButtonReleased(int button) override { each([&](auto& d) { d.deviceButtonReleased(button); }); }
  void barcodeData(const std::string& barcode, int type) override {
    each([&](auto& d) { d.barcodeData(barcode, type); });
  }
  void magneticCardData(const kestra::OptText& t1, const kestra::OptText& t2, const kestra::OptText& t3) override {
    each([&](auto& d) { d.magneticCardData(t1, t2, t3); });
  }

 private:
  std::mutex m_;
  std::vector<std::weak_ptr<orvo::KXDeviceDelegate>> delegates_;
};

// Wraps a ready facade in a maker, then runs it at once so that the bridge is registered before
// the constructor returns.
KestraDevices::KestraDevices(std::shared_ptr<kestra::OKTKXDevices> sdk)
    : KestraDevices([sdk = std::move(sdk)] { return sdk; }) {
  this->sdk();
}

KestraDevices::KestraDevices(std::function<std::shared_ptr<kestra::OKTKXDevices>()> make)
    : bridge_(std::make_shared<Bridge>()), make_(std::move(make)) {}

// The empty `call_once` waits for a making in progress on another thread, or uses up the flag if
// none began. Either way `sdk_` is settled before it is read.
KestraDevices::~KestraDevices() {
  // Only a facade that was made holds the bridge.
  std::call_once(made_, [] {});
  if (sdk_) sdk_->removeDelegate(bridge_);
}

// The first caller makes the facade and registers the bridge, while callers on other threads wait
// for both. If the maker throws, the flag stays unset and the next call tries again.
kestra::OKTKXDevices& KestraDevices::sdk() const {
  std::call_once(made_, [this] {
    sdk_ = make_();
    sdk_->addDelegate(bridge_);
  });
  return *sdk_;
}

std::shared_ptr<KestraDevices> KestraDevices::install() {
  auto devices =
      std::make_shared<KestraDevices>([] { return kestra::OKTKXDevices::sharedDevice().shared_from_this(); });
  OKTKXDevices::setShared(devices);
  // The SDK's agent (the facade starts it too) and the view it shows while it flashes firmware.
  OKTVexa::setRegistrar([] { kestra::OKTVexa::registerOKTVexa(); });
  kestra::VexaConfiguration::sharedConfiguration().setProgressView(std::make_shared<FirmwareProgressView>());
  // Nothing of the SDK shows on the first screen: its facade is made after the first frame.
  std::weak_ptr<KestraDevices> weak = devices;
  // The weak reference keeps the pending callback from extending this object's life. If the object
  // is gone by then, no facade is made here.
  foundation::FirstFrame::runAfter([weak] {
    if (auto d = weak.lock()) d->sdk();
  });
  return devices;
}

// Touches only the bridge, so registering does not make the facade. The calls below go through
// `sdk()`, and one that comes before the first frame makes it then.
void KestraDevices::addDelegate(std::weak_ptr<KXDeviceDelegate> delegate) { bridge_->add(std::move(delegate)); }
void KestraDevices::connect() { sdk().connect(); }
void KestraDevices::disconnect() { sdk().disconnect(); }
int KestraDevices::connstate() { return sdk().connstate(); }
bool KestraDevices::setCharging(bool enabled, foundation::Error* error) { return sdk().setCharging(enabled, error); }
bool KestraDevices::setPassThroughSync(bool enabled, foundation::Error* error) {
  return sdk().setPassThroughSync(enabled, error);
}
bool KestraDevices::barcodeSetScanButtonMode(int mode, foundation::Error* error) {
  return sdk().barcodeSetScanButtonMode(mode, error);
}
bool KestraDevices::barcodeSetScanBeep(bool enabled, int volume, const int32_t* beepData, int length,
                                       foundation::Error* error) {
  return sdk().barcodeSetScanBeep(enabled, volume, beepData, length, error);
}
bool KestraDevices::playSound(int volume, const int32_t* beepData, int length, foundation::Error* error) {
  return sdk().playSound(volume, beepData, length, error);
}
bool KestraDevices::getBatteryCapacity(int* capacity, float* voltage, foundation::Error* error) {
  return sdk().getBatteryCapacity(capacity, voltage, error);
}
// No result from the SDK stays absent, while a result without entries becomes an empty object, so
// callers can tell the two apart.
std::optional<nlohmann::json> KestraDevices::msProcessFinancialCard(const std::optional<std::string>& track1,
                                                                    const std::optional<std::string>& track2) {
  auto card = sdk().msProcessFinancialCard(track1, track2);
  if (!card) return std::nullopt;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : *card) out[key] = value;
  return out;
}

}  // namespace orvo
