/*
 * Drives the screen as a chain of gates: a typed code passes the local rules, then the server,
 * then photos can be picked, then the insert goes out. Each gate leaves its result in a member or
 * in the shared GlobalSO, and setBtnStatus turns those results into enabled buttons, so it has to
 * run after a change of them. Answers come back through callbacks given to sendScreenRequest. The
 * encoded photos live in GlobalSO rather than in the screen, which is why loading the screen and
 * leaving by Back both empty them.
 */
#include "app/customers/BusinessCardViewController.h"

#include "app/core/ScreenSupport.h"

#include "app/core/AlertClass.h"
#include "app/core/AppException.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/ImageAdditions.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenNavigation.h"
#include "app/core/ScreenRequest.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "app/customers/NewCustomerSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

namespace {

constexpr double kJpegQuality = 0.5;

// The answer's text under `key` (read through its declaration), nothing when it lacks it.
std::optional<std::string> answerText(const RequestAnswer& a, const nlohmann::json& answer, const char* key) {
  const auto& v = a.value(answer, key);
  // A JSON null counts as absent, so callers deal with one empty case and choose their own default
  // text.
  if (v.is_null()) return std::nullopt;
  return shownText(v);
}

}  // namespace

void BusinessCardViewController::loadView() {
  auto root = ui::makeView<ui::View>({0, 0, ui::Window::kScreenWidth, ui::Window::kScreenHeight});
  root->setBackgroundColor(ui::Color::whiteColor());
  // Code, Check and Next share the top row, so Next stays above the keyboard while the code
  // is typed.
  code_ = ui::makeView<ui::TextField>({10, 14, 136, 32});
  code_->setPlaceholder(ui::localizedString("Customer Code"));
  code_->setAutocapitalizationType(ui::AutocapitalizationType::AllCharacters);
  holdTypedValue(*code_, "InsertNewCustomerForBusinessCard", "code");
  root->addSubview(code_);
  check_ = ui::Button::make(ui::localizedString("Check"), {152, 14, 76, 32});
  root->addSubview(check_);
  // Builds one side of the card: label, preview and two buttons, all placed relative to y. With y
  // = 56 the preview spans 78 to 198, which leaves 8 points before the Back block at 206. Both
  // buttons carry the side's tag, 0 for front and 1 for back, and presentPicker later reads the
  // side from it, so the tags must stay in step with that test.
  auto side = [&](const char* title, double y, std::shared_ptr<ui::ImageView>& image, std::shared_ptr<ui::Button>& take,
                  std::shared_ptr<ui::Button>& roll, int tag) {
    auto label = ui::makeView<ui::Label>({10, y, 300, 20});
    label->setText(ui::localizedString(title));
    root->addSubview(label);
    image = ui::makeView<ui::ImageView>({10, y + 22, 180, 120});
    image->setContentMode(ui::ContentMode::ScaleAspectFit);
    image->setBackgroundColor(ui::Color::lightGray());
    root->addSubview(image);
    take = ui::Button::make(ui::localizedString("Camera"), {200, y + 30, 110, 40});
    roll = ui::Button::make(ui::localizedString("Photos"), {200, y + 90, 110, 40});
    take->setTag(tag);
    roll->setTag(tag);
    root->addSubview(take);
    root->addSubview(roll);
  };
  side("Front", 56, frontImage_, frontTake_, frontRoll_, 0);
  side("Back", 206, backImage_, backTake_, backRoll_, 1);
  next_ = ui::Button::make(ui::localizedString("Next"), {234, 14, 76, 32});
  root->addSubview(next_);
  setView(root);
}

void BusinessCardViewController::viewDidLoad() {
  setTitle(ui::localizedString("Business Card"));
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  logoutBarButtonItem_ = logoutBarButton(*this);
  navigationItem().setRightBarButtonItem(logoutBarButtonItem_);
  navigationItem().setLeftBarButtonItem(backBarButton([this] { backFunc(); }));
  code_->setDelegate(self<ui::TextFieldDelegate>());
  code_->setTag(kCodeFieldTag);
  check_->addTarget(this, [this](ui::Control&) { btn_customerCodeCheckFunc(); }, ui::TouchUpInside);
  for (auto* b : {frontTake_.get(), backTake_.get()})
    b->addTarget(this, [this](ui::Control& c) { useCamera(static_cast<ui::Button&>(c)); }, ui::TouchUpInside);
  for (auto* b : {frontRoll_.get(), backRoll_.get()})
    b->addTarget(this, [this](ui::Control& c) { useCameraRoll(static_cast<ui::Button&>(c)); }, ui::TouchUpInside);
  next_->addTarget(this, [this](ui::Control&) { btn_NextFunc(); }, ui::TouchUpInside);
  // No code is confirmed yet, so this first pass switches the four photo buttons and Next off;
  // loadView leaves their state alone.
  newCustomerCode_ = false;
  setBtnStatus();
  GlobalSO& so = orvoDelegate_->globalSO();
  // GlobalSO outlives the screen, so photos left from an earlier card are dropped here and cannot
  // go out with this one.
  so.bcFrontImageBase64.clear();
  so.bcBackImageBase64.clear();
}

void BusinessCardViewController::viewWillAppear(bool) {
  if (orvoDelegate_->settings().duplicateSoFlag)
    if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, ui::Color::purple());
  if (foundation::UserDefaults::standard().boolForKey(defaults::timeOutFunc)) orvoDelegate_->timeOutInit();
  // Runs on each return to the screen, not just the first time. After a successful insert the
  // field is empty and newCustomerCode_ is false, so this branch is what turns the buttons off
  // again. With a code still in the field, as when coming back from a picker, the keyboard stays
  // down and the buttons keep their state.
  if (code_->text().empty()) {
    setBtnStatus();
    code_->becomeFirstResponder();
  } else {
    code_->resignFirstResponder();
  }
}

// ----- Code

bool BusinessCardViewController::shouldChangeCharactersInRange(ui::TextField& f, ui::Range range,
                                                               const std::string& replacement) {
  if (f.tag() != kCodeFieldTag) return true;
  // The field's capitalization setting only steers the keyboard, so the edit itself is put in
  // capitals here: typing "ab1" shows "AB1".
  return upperCaseCodeEdit(f, range, replacement);
}

bool BusinessCardViewController::textFieldShouldReturn(ui::TextField&) {
  btn_customerCodeCheckFunc();
  return true;
}

// Shows a message about the code; its OK button empties the field and focuses it for another try.
// The callback holds the screen weakly, so an open alert doesn't keep it alive and an OK after it
// is gone does nothing.
void BusinessCardViewController::codeAlert(const std::string& message) {
  std::weak_ptr<BusinessCardViewController> weak = self<BusinessCardViewController>();
  AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, message,
                        [weak] {
                          if (auto s = weak.lock()) s->yesAlertChangeCode();
                        },
                        nullptr);
}

void BusinessCardViewController::btn_customerCodeCheckFunc() {
  if (code_->isFirstResponder()) code_->resignFirstResponder();
  if (code_->text().empty()) {
    codeAlert("Please enter Customer Code.");
    return;
  }
  if (checkIllegalCharactersForCustomerCode()) checkCustomerCode();
}

// Returns true when customerCodeProblem finds nothing. Otherwise it has already shown the reason,
// so callers just stop. A code of 20 characters passes, while one of 21, or "A.B", is refused
// without a request.
bool BusinessCardViewController::checkIllegalCharactersForCustomerCode() {
  auto problem = customerCodeProblem(code_->text());
  if (!problem) return true;
  codeAlert(*problem);
  return false;
}

void BusinessCardViewController::yesAlertChangeCode() {
  code_->setText("");
  code_->becomeFirstResponder();
}

// Derives the buttons from newCustomerCode_ and the front preview. With a confirmed code but no
// front photo, Next is left untouched rather than switched off; it is still off then, because an
// unconfirmed pass always comes first. A back photo alone therefore never enables it.
void BusinessCardViewController::setBtnStatus() {
  const bool on = newCustomerCode_;
  for (auto* b : {frontTake_.get(), frontRoll_.get(), backTake_.get(), backRoll_.get()}) b->setEnabled(on);
  if (!on)
    next_->setEnabled(false);
  else if (frontImage_->image())
    next_->setEnabled(true);
}

void BusinessCardViewController::checkCustomerCode() {
  orvoDelegate_->stopBarcode();
  ScreenRequest r;
  r.operation = "CheckCustomerCode";
  r.requestMethod = "-[BusinessCardViewController checkCustomerCode]";
  r.answerMethod = "-[BusinessCardViewController CheckCustomerCodeResponseData:]";
  r.params = {{"code", code_->text()}};
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { CheckCustomerCodeResponseData(a); });
}

void BusinessCardViewController::CheckCustomerCodeResponseData(const RequestAnswer& a) {
  // Until the server has said otherwise the code is not confirmed; an answer that cannot be
  // read ends in the exception alert with the buttons off.
  newCustomerCode_ = false;
  confirmedCode_.clear();
  setBtnStatus();
  // An answer that is not a JSON object gives an empty optional and falls through to the same
  // alert as a taken code, so doubt never unlocks the photos.
  const auto& answer = a.requireObject();
  if (answer && !a.refused(*answer)) {
    newCustomerCode_ = true;
    confirmedCode_ = code_->text();
    setBtnStatus();
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                             "\u201C" + code_->text() + "\u201D is available.");
    return;
  }
  codeAlert("This customer code is existed.\n Please enter another code.");
}

// ----- Photos

void BusinessCardViewController::presentPicker(ui::ImagePickerSourceType type, const ui::Button& sender) {
  auto picker = std::make_shared<ui::ImagePickerController>();
  picker->setDelegate(self<ui::ImagePickerControllerDelegate>());
  picker->setSourceType(type);
  picker->setMediaTypes({ui::kMediaTypeImage});
  picker->setAllowsEditing(false);
  if (!presentScreen(*this, picker)) return;  // refused: told, and which side is taken stays as it was
  // Both flags are read when the picture arrives, so they are set only once the picker is really
  // up. newMedia_ decides whether the photo also goes to the album, backImageSide_ which preview
  // and which GlobalSO text it fills.
  newMedia_ = type == ui::ImagePickerSourceType::Camera;
  backImageSide_ = sender.tag() != 0;
}

void BusinessCardViewController::useCamera(const ui::Button& sender) {
  if (ui::ImagePickerController::isSourceTypeAvailable(ui::ImagePickerSourceType::Camera))
    presentPicker(ui::ImagePickerSourceType::Camera, sender);
}

void BusinessCardViewController::useCameraRoll(const ui::Button& sender) {
  if (ui::ImagePickerController::isSourceTypeAvailable(ui::ImagePickerSourceType::SavedPhotosAlbum))
    presentPicker(ui::ImagePickerSourceType::PhotoLibrary, sender);
}

void BusinessCardViewController::didFinishPickingMediaWithInfo(ui::ImagePickerController& picker,
                                                               const ui::PickedMedia& info) {
  // Dismissed before the checks below, so the picker closes even when what was picked is not a
  // usable image.
  picker.dismissViewControllerAnimated(true);
  if (info.mediaType != ui::kMediaTypeImage || !info.originalImage) return;
  // Proportions are not kept: a 1200 x 1600 portrait becomes 600 x 400. The album further down
  // gets the untouched original instead.
  auto resized = resizeImage(*info.originalImage, kPhotoWidth, kPhotoHeight);
  const std::string base64 = base64JpegString(*resized, kJpegQuality);
  GlobalSO& so = orvoDelegate_->globalSO();
  (backImageSide_ ? backImage_ : frontImage_)->setImage(resized);
  (backImageSide_ ? so.bcBackImageBase64 : so.bcFrontImageBase64) = base64;
  // Must follow setImage, since Next depends on the front preview holding an image.
  setBtnStatus();
  if (newMedia_)
    media::PhotoAlbum::writeImageToSavedPhotosAlbum(info.originalImage, [](const std::optional<foundation::Error>& e) {
      if (e) AlertClass::showLegacy(ui::localizedString("Save failed"), ui::localizedString("Failed to save image"),
                                    ui::localizedString("OK"));
    });
}

void BusinessCardViewController::imagePickerControllerDidCancel(ui::ImagePickerController& picker) {
  picker.dismissViewControllerAnimated(true);
}

// ----- Sending and leaving

void BusinessCardViewController::btn_NextFunc() {
  // The code goes out as it stands in the field, so it is checked again: the rules here,
  // and the server again when it is not the code the server reported free.
  if (code_->text().empty()) {
    codeAlert("Please enter Customer Code.");
    return;
  }
  if (!checkIllegalCharactersForCustomerCode()) return;
  // Example: NEWBC4 was confirmed and the field now reads C1002, so the new code is checked and
  // nothing is inserted. Even if it proves free, the user has to tap Next again.
  if (code_->text() != confirmedCode_) {
    checkCustomerCode();
    return;
  }
  InsertNewCustomerForBusinessCard(code_->text());
}

// Sends the texts kept in GlobalSO, not the previews. Without a back photo its element still goes
// out, as an empty string. The last element joins user and device, such as "demo_" followed by the
// device's name.
void BusinessCardViewController::InsertNewCustomerForBusinessCard(const std::string& code) {
  const GlobalSO& so = orvoDelegate_->globalSO();
  ScreenRequest r;
  r.operation = "InsertNewCustomerForBusinessCard";
  r.requestMethod = "-[BusinessCardViewController InsertNewCustomerForBusinessCard:]";
  r.answerMethod = "-[BusinessCardViewController InsertNewCustomerForBusinessCardResponseData:]";
  r.params = {{"autoFlag", "FALSE"},
              {"code", code},
              {"user", so.loginID},
              {"imgFrontBase64String", so.bcFrontImageBase64},
              {"imgBackBase64String", so.bcBackImageBase64},
              {"createUserAndDevice", so.loginID + "_" + ui::Device::current().name()}};
  sendScreenRequest(*this, std::move(r),
                    [this](const RequestAnswer& a) { InsertNewCustomerForBusinessCardResponseData(a); });
}

void BusinessCardViewController::InsertNewCustomerForBusinessCardResponseData(const RequestAnswer& a) {
  // An answer that is not JSON reads as a refusal without a reason.
  const nlohmann::json answer = a.requireObject().value_or(nlohmann::json::object());
  if (a.refused(answer)) {
    // The server's own reason is preferred; a missing, null or empty one gives the general
    // sentence. Code, photos and buttons stay as they are, so Next can be tapped again.
    const std::string error = answerText(a, answer, "Error").value_or("");
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                             error.empty() ? std::string("The customer could not be saved.") : error);
    return;
  }
  // A success that names no customer opens no order: the card stays for Back or another try.
  std::string message;
  // Ids such as "", "  ", "True" or an array yield nothing, and the message then says why.
  const auto id = newCustomerId(a, answer, message);
  if (!id) {
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle, message);
    return;
  }
  // Cleared before the push so that viewWillAppear finds an empty field on return and locks the
  // buttons. The photos stay in GlobalSO and in the previews, so the next confirmed code enables
  // Next at once.
  code_->setText("");
  newCustomerCode_ = false;
  confirmedCode_.clear();
  takeNewCustomer(*orvoDelegate_, *id, answerText(a, answer, "Message"));
  if (auto* nav = navigationController()) nav->pushViewController(makeScreen("OrderListView"), true);
}

// Abandons the card: besides the photos it empties the order's customer and store, including those
// set by an insert made from this screen.
void BusinessCardViewController::backFunc() {
  GlobalSO& so = orvoDelegate_->globalSO();
  so.bcFrontImageBase64.clear();
  so.bcBackImageBase64.clear();
  so.customerID.clear();
  so.storeID.clear();
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace orvo
