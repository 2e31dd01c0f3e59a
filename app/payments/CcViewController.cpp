/*
 * Captures a credit card for the current order and sends it, enciphered and signed, to the server.
 * A card arrives by notification, from the reader or the entry form; scanedMagneticCardData checks
 * it, prompts for a CVV where the settings ask for one and, after a delay, has the signature pad
 * opened. The pad's post leads, after a second delay, to checkCCandEncryptCC, while AESencrypt
 * enciphers number and track 1 and hands them to InsertCcFunc. The card lives in members that are
 * wiped on a new read, a refusal, sending, logout and leaving. Notification, timer and alert
 * callbacks hold the screen weakly.
 */
#include "app/payments/CcViewController.h"

#include <cctype>

#include "app/core/AlertClass.h"
#include "app/core/AnswerForms.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenNavigation.h"
#include "app/core/ScreenRequest.h"
#include "app/core/ScreenSupport.h"
#include "app/core/SoapAnswer.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "app/orders/PriceClass.h"
#include "app/payments/AESExtention.h"
#include "app/payments/CcManualAndCameraTableViewController.h"
#include "app/payments/CcSignatureViewController.h"
#include "app/payments/PaymentNames.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextField.h"

namespace orvo {

using nlohmann::json;

namespace {

// Counted from the moment the card, or its CVV, is accepted. The card can be dropped during this
// wait, so showSignatureView checks for it again.
constexpr auto kSignatureDelay = std::chrono::milliseconds(500);
// The pad posts its notification before it dismisses itself, so successSignature runs while the
// pad is still up; the work on the card starts this much later.
constexpr auto kEncryptDelay = std::chrono::milliseconds(1000);
constexpr const char* kReswipe = "Please re-swipe the credit card!";

foundation::NotificationCenter& centre() { return foundation::NotificationCenter::defaultCenter(); }

// A payload that is no object, a missing key and a null all read as "", so callers need to test
// for emptiness alone.
std::string value(const json& info, const char* key) {
  if (!info.is_object()) return {};
  auto it = info.find(key);
  return it == info.end() || it->is_null() ? std::string() : foundation::textValue(*it);
}

// A value read through the answer's declaration, as text ("" when absent).
std::string value(const json& v) { return shownText(v); }

// A missing key counts as false: a signature post without "isClear" goes on with the card, and a
// list post without "isDone" keeps this screen open.
bool isTrue(const json& info, const char* key) { return value(info, key) == "true"; }

// Empty pieces are kept, so positions stay fixed: "a^^b" gives "a", "" and "b", and an empty text
// gives one empty piece. The pieces are copies, which the caller must wipe when the text is card
// data.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// A range that runs past the end is false rather than an error. A count of 0 is true, so an empty
// text passes and callers check the length themselves.
bool allDigits(const std::string& s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// "M/YYYY\n" or "MM/YYYY\n", the forms the sleeve and the typed entry deliver.
bool readableExpiry(const std::string& e) {
  // "12/2027\n" has 8 characters: month at 0 and 1, slash at 2, year at 3 to 6, newline at 7.
  // ccExpText cuts by the same positions, so the two must change together.
  if (e.size() == 8) return allDigits(e, 0, 2) && e[2] == '/' && allDigits(e, 3, 4) && e[7] == '\n';
  if (e.size() == 7) return allDigits(e, 0, 1) && e[1] == '/' && allDigits(e, 2, 4) && e[6] == '\n';
  return false;
}

}  // namespace

// Drops every observer under this object's address before the memory goes, and wipes the card even
// if the screen never went through viewDidDisappear.
CcViewController::~CcViewController() {
  centre().removeObserver(this);
  wipeCard();
}

// Lays the screen out from top to bottom with a running y: five rows from 80 in steps of 32, the
// reader's line at 248, then the buttons at 288, 336 and 384. The settings are read once here, so
// a later change of them does not show or hide these controls.
void CcViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  setTitle(ui::localizedString("Swipe Credit Card"));
  setCanBecomeFirstResponder(true);
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  std::weak_ptr<CcViewController> weak = self<CcViewController>();
  // Wraps a method as a callback that does nothing once the screen is gone. A strong pointer would
  // form a ring, since the screen owns the buttons that own the callbacks.
  auto guarded = [weak](void (CcViewController::*action)()) {
    return [weak, action] { if (auto s = weak.lock()) ((*s).*action)(); };
  };
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      ui::localizedString("Back"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
        if (auto s = weak.lock()) s->backFunc();
      }));
  auto reset = barImageButton("reset-60.png", "Reset", guarded(&CcViewController::btn_reconnectCardReader));
  if (orvoDelegate_->settings().isCameraScannerMode) {
    auto camera = barImageButton("camera2-70.png", "Camera", [weak] {
      if (auto s = weak.lock()) s->OpenCcManualAndCameraView(true);
    });
    navigationItem().setRightBarButtonItems({camera, reset});
  } else {
    navigationItem().setRightBarButtonItems({reset});
  }

  ui::View& v = view();
  v.setBackgroundColor(ui::Color::whiteColor());
  double y = 80;
  // Adds one caption and value pair and moves y down. The value label is returned for later
  // updates; the caption is handed out through captionOut where it has to be reached again.
  auto row = [&](const char* caption, std::shared_ptr<ui::Label>* captionOut = nullptr) {
    // Captions as wide as "Card Number" needs; the values shrink to what is left.
    auto c = ui::makeView<ui::Label>(ui::Rect{10, y, 115, 24});
    c->setText(ui::localizedString(caption));
    c->setAdjustsFontSizeToFitWidth(true);
    v.addSubview(c);
    if (captionOut) *captionOut = c;
    // The values in one size a masked card number ("XXXX-XXXX-XXXX-1111") fits at, so that
    // the column reads alike; a longer value (a name) still shrinks to fit.
    auto l = ui::makeView<ui::Label>(ui::Rect{128, y, 187, 24});
    l->setFont(ui::Font::systemFont(16));
    l->setAdjustsFontSizeToFitWidth(true);
    l->setText("-");
    v.addSubview(l);
    y += 32;
    return l;
  };
  lblTotal_ = row("Order Total");
  lblName_ = row("Name");
  lblNumber_ = row("Card Number");
  lblExp_ = row("Expiration");
  // The caption is kept as well, because it has to vanish together with its value when the CVV
  // setting is off.
  lblCvv_ = row("CVV", &lblCvvCaption_);
  lblReader_ = ui::makeView<ui::Label>(ui::Rect{10, y + 8, 300, 24});
  lblReader_->setText(ui::localizedString("Please swipe the credit card."));
  v.addSubview(lblReader_);
  y += 48;
  auto button = [&](const char* title, std::function<void()> action) {
    auto b = ui::Button::make(ui::localizedString(title), {10, y, 300, 40});
    b->addTarget(this, [action](ui::Control&) { action(); }, ui::TouchUpInside);
    v.addSubview(b);
    y += 48;
    return b;
  };
  btnManual_ = button("Add Credit Card Manually", guarded(&CcViewController::btn_addCCmanually));
  btnCcList_ = button("Cards on File", guarded(&CcViewController::btn_CcList));
  btnLogout_ = button("Logout", guarded(&CcViewController::logoutButtonClicked));
  const Settings& s = orvoDelegate_->settings();
  if (!s.ccCvvFlag) {
    lblCvv_->setHidden(true);
    lblCvvCaption_->setHidden(true);
  }
  if (!s.ccDefFlag) btnCcList_->setHidden(true);
}

// Runs on each return to the front, also after the pad or a form has covered the screen, and takes
// up again what viewWillDisappear let go: the two reader observers and startMS.
void CcViewController::viewWillAppear(bool animated) {
  std::weak_ptr<CcViewController> weak = self<CcViewController>();
  centre().addUniqueObserver(this, kGetMagneticCardData, nullptr, [weak](const foundation::Notification& n) {
    if (auto s = weak.lock()) s->scanedMagneticCardData(n.userInfo, false);
  });
  centre().addUniqueObserver(this, kGetScannerStatus, nullptr, [weak](const foundation::Notification& n) {
    if (auto s = weak.lock()) s->scannerStatus(n.userInfo);
  });
  // Ends the wait that OpenCcManualAndCameraView began: with this screen back in front, a card
  // from the entry form is no longer expected.
  centre().removeObserver(this, kSetCCdata);
  if (foundation::UserDefaults::standard().boolForKey(defaults::timeOutFunc)) orvoDelegate_->timeOutInit();
  orvoDelegate_->startMS();
  // Read afresh at each appearance, so a total that changed in the meantime is shown.
  lblTotal_->setText(PriceClass::stringToCurrency(orvoDelegate_->globalSO().orderTotalExtPrice));
  ui::ViewController::viewWillAppear(animated);
}

// Stops listening to the reader while another screen is in front, so a swipe there is not taken as
// a card here. The observers for the pad, the entry form and the card list stay, because their
// posts are awaited while those screens cover this one.
void CcViewController::viewWillDisappear(bool animated) {
  centre().removeObserver(this, kGetMagneticCardData);
  centre().removeObserver(this, kGetScannerStatus);
  orvoDelegate_->stopMS();
  // Takes back the blue that scannerStatus gives the bar for a connected reader.
  if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, ui::Color::black());
  ui::ViewController::viewWillDisappear(animated);
}

// Being covered also makes the screen disappear, but then it still has its navigation controller
// or a presented screen. The card must survive that case, as it is needed after the signature.
void CcViewController::viewDidDisappear(bool animated) {
  ui::ViewController::viewDidDisappear(animated);
  // Gone from the navigation stack (popped or dismissed with it): nothing of the card stays.
  if (!navigationController() && !presentedViewController()) {
    centre().removeObserver(this);
    wipeCard();
  }
}

void CcViewController::motionEnded(ui::MotionType motion) {
  if (motion == ui::MotionType::Shake && orvoDelegate_->settings().isCameraScannerMode) OpenCcManualAndCameraView(true);
}

// The reader's state is compared with "True", capital T, unlike the lower-case "true" that isTrue
// expects. Any other value, or none, counts as not connected and leaves the screen once the alert
// is answered.
void CcViewController::scannerStatus(const json& info) {
  if (value(info, kConnState) == "True") {
    if (auto* nav = navigationController()) Util::setNavTitleBgColor(*nav, ui::Color::blue());
    lblReader_->setText(ui::localizedString("Card reader was connected"));
    lblReader_->setTextColor(ui::Color::blue());
    return;
  }
  std::weak_ptr<CcViewController> weak = self<CcViewController>();
  AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, "Card reader was not connected!", [weak] {
    if (auto s = weak.lock()) s->backFunc();
  }, nullptr);
}

// The reader is stopped before the device is set up again and started last, so it ends up running
// as it was after viewWillAppear.
void CcViewController::btn_reconnectCardReader() {
  orvoDelegate_->stopMS();
  orvoDelegate_->initKXDevice();
  lblReader_->setText(ui::localizedString("Card reader is refreshed"));
  orvoDelegate_->startMS();
}

// Clears the members but not the labels; initCCdata does both. An empty lastCardNumber_ is what
// showSignatureView and AESencrypt take as "no card". A new member that holds card data belongs in
// this list.
void CcViewController::wipeCard() {
  for (std::string* s : {&ccType_, &ccCvv_, &ccZipcode_, &lastCardName_, &lastCardNumber_, &lastExpDate_,
                         &lastCardTrack1_, &lastCardTrack2_})
    wipe(*s);
}

// The order total is left alone, since it belongs to the order and not to the card.
void CcViewController::initCCdata() {
  wipeCard();
  // The labels exist only after viewDidLoad; before that, wiping the members is all there is to
  // do.
  if (!lblNumber_) return;
  for (auto* l : {lblNumber_.get(), lblName_.get(), lblExp_.get(), lblCvv_.get()}) l->setText("-");
}

// The card is forgotten before the message is shown, so nothing of it remains on the screen behind
// the alert.
void CcViewController::refuseCard(const std::string& message) {
  initCCdata();
  AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle, message);
}

// Keeps the last four digits: a 16-digit number is cut at 12, so 4111111111111111 gives
// "XXXX-XXXX-XXXX-1111", and a 15-digit AMEX number at 11, giving "XXXX-XXXXXX-X" and four digits.
// A number no longer than the cut yields the mask alone. Pass the number before it is padded, or
// the space would join the tail.
std::string CcViewController::maskedNumber(const std::string& number, const std::string& type) {
  const bool amex = type == "AMEX";
  const size_t from = amex ? 11 : 12;
  const std::string tail = number.size() > from ? number.substr(from) : std::string();
  return (amex ? "XXXX-XXXXXX-X" : "XXXX-XXXX-XXXX-") + tail;
}

// Common entry for both sources: `typed` is false for the reader and true for the entry form. The
// previous card is dropped first, so a value missing from the new payload cannot be filled by an
// old one.
void CcViewController::scanedMagneticCardData(const json& info, bool typed) {
  initCCdata();
  lastCardName_ = value(info, kLastCardName);
  lastCardNumber_ = value(info, kLastCardNumber);
  lastExpDate_ = value(info, kLastExpDate);
  lastCardTrack1_ = value(info, kTrack1);
  lastCardTrack2_ = value(info, kTrack2);
  // Track 1 stands in for what the reader could not split: %B<number>^<name>^<YYMM>...
  if ((lastCardName_.empty() || lastCardNumber_.empty()) && !lastCardTrack1_.empty()) {
    // For "%B4111111111111111^NAME^2712..." the pieces are "%B4111111111111111", "NAME" and
    // "2712...". Dropping the first two characters gives the number, and "27" and "12" become the
    // expiry "12/2027\n".
    auto f = split(lastCardTrack1_, '^');
    // The sizes are checked because substr throws when its start lies past the end. A track that
    // does not fit leaves the fields as they came, and the checks below decide.
    if (f.size() >= 3 && f[0].size() >= 2 && f[2].size() >= 4) {
      // All three fields are replaced together, so number, name and expiry come from the same
      // track. They are wiped first because assignment alone may leave old characters in memory.
      wipe(lastCardNumber_);
      wipe(lastCardName_);
      wipe(lastExpDate_);
      lastCardNumber_ = f[0].substr(2);
      lastCardName_ = f[1];
      lastExpDate_ = f[2].substr(2, 2) + "/20" + f[2].substr(0, 2) + "\n";
    }
    // The pieces hold copies of the number and the name, so they are wiped whether or not they
    // were used.
    for (auto& field : f) wipe(field);
  }
  // Has to follow the track 1 fallback, which may have just supplied the number; the mask and the
  // CVV check depend on the type found here.
  CheckCCtype();
  if (!lastCardName_.empty()) lblName_->setText(lastCardName_);
  // Only numbers of 15 or 16 digits make one cipher block; anything else goes no further.
  const size_t length = lastCardNumber_.size();
  const bool numberOk = (length == 15 || length == 16) && allDigits(lastCardNumber_, 0, length);
  if (lastCardName_.empty() || lastCardNumber_.empty() || lastExpDate_.empty() || !numberOk ||
      !readableExpiry(lastExpDate_)) {
    refuseCard(kReswipe);
    return;
  }
  lblNumber_->setText(maskedNumber(lastCardNumber_, ccType_));
  lblExp_->setText(lastExpDate_);
  // The space brings 15 digits up to 16 characters. It comes after the type, the digit check and
  // the mask, which work on the bare number.
  if (length == 15) lastCardNumber_ += " ";

  std::weak_ptr<CcViewController> weak = self<CcViewController>();
  auto signLater = [weak] {
    foundation::MainQueue::postAfter(kSignatureDelay, [weak] {
      if (auto s = weak.lock()) s->showSignatureView();
    });
  };
  const Settings& s = orvoDelegate_->settings();
  // A typed card brings its CVV along, so no prompt follows. A swiped one is prompted when the CVV
  // setting is on, and the pad then waits for yesCVVandZIPcode; otherwise the pad is next.
  if (typed) {
    ccCvv_ = value(info, kCvv);
    lblCvv_->setText(ccCvv_);
    // With the setting off the zipcode stays empty, as initCCdata left it.
    if (s.ccZipcodeFlag) ccZipcode_ = value(info, kZipcode);
    signLater();
  } else if (s.ccCvvFlag) {
    enterCvvZipcodePopup(s.ccZipcodeFlag ? "Please enter CVV# and Zipcode." : "Please enter CVV #.");
  } else {
    signLater();
  }
}

// Judges by the first digit alone. An empty number is treated as '0', which falls to the default
// and clears the type, as any unlisted digit does.
void CcViewController::CheckCCtype() {
  const char first = lastCardNumber_.empty() ? '0' : lastCardNumber_[0];
  switch (first) {
    case '3': ccType_ = "AMEX"; break;
    case '4': ccType_ = "VISA"; break;
    case '5': ccType_ = "MASTERCARD"; break;
    case '6': ccType_ = "DISCOVER"; break;
    default: ccType_.clear();
  }
}

void CcViewController::enterCvvZipcodePopup(const std::string& message) {
  auto alert = ui::AlertController::make(kAppAlertTitle, ui::localizedString(message));
  const bool zip = orvoDelegate_->settings().ccZipcodeFlag;
  std::weak_ptr<CcViewController> weak = self<CcViewController>();
  // The alert owns its actions, so an action holding the alert strongly would keep both alive for
  // good.
  std::weak_ptr<ui::AlertController> weakAlert = alert;
  alert->addAction(ui::AlertAction::make("OK", ui::AlertActionStyle::Default, [weak, weakAlert, zip](ui::AlertAction&) {
    auto s = weak.lock();
    auto a = weakAlert.lock();
    if (!s || !a || a->textFields().empty()) return;
    auto& fields = a->textFields();
    fields.front()->resignFirstResponder();
    std::string cvv = fields.front()->text();
    // Stays without a value when no zipcode was asked for, which lets the check tell "not asked"
    // from "left empty".
    std::optional<std::string> zipText;
    if (zip) {
      fields.back()->resignFirstResponder();
      zipText = fields.back()->text();
    }
    // The texts have been copied out by now, so the fields are emptied before the check, whatever
    // its result.
    for (auto& f : fields) f->setText("");
    s->yesCVVandZIPcode(cvv, zipText);
    wipe(cvv);
  }));
  // Not a cancel-style action: it forgets the card read, which a desktop's Escape must not do.
  alert->addAction(ui::AlertAction::make("Cancel", ui::AlertActionStyle::Default, [weak](ui::AlertAction&) {
    if (auto s = weak.lock()) s->initCCdata();
  }));
  // The CVV field must be added first and the zipcode field last, since the OK action finds them
  // by front() and back().
  alert->addTextField([](ui::TextField& f) {
    f.setKeyboardType(ui::KeyboardType::NumberPad);
    f.setPlaceholder("Enter CVV #");
  });
  if (zip)
    alert->addTextField([](ui::TextField& f) {
      // Letters and digits: a postal code may hold both.
      f.setKeyboardType(ui::KeyboardType::NamePhonePad);
      f.setPlaceholder("Enter ZIPCODE");
    });
  presentAlertWhenOnScreen(*this, alert);
}

// Checks the CVV against the card type, so CheckCCtype must have run. Invalid input stores nothing
// and keeps the card, and the prompt returns until the input is valid or "Cancel" drops the card.
void CcViewController::yesCVVandZIPcode(const std::string& cvv, const std::optional<std::string>& zip) {
  const bool zipOn = orvoDelegate_->settings().ccZipcodeFlag;
  if (Util::isValidCVV(cvv, ccType_) && Util::isValidZipcode(zip)) {
    ccCvv_ = cvv;
    lblCvv_->setText(ccCvv_);
    if (zipOn) ccZipcode_ = zip.value_or("");
    std::weak_ptr<CcViewController> weak = self<CcViewController>();
    foundation::MainQueue::postAfter(kSignatureDelay, [weak] {
      if (auto s = weak.lock()) s->showSignatureView();
    });
    return;
  }
  // The new prompt comes once this one has gone.
  std::weak_ptr<CcViewController> weak = self<CcViewController>();
  const std::string message = zipOn ? "Please enter valid CVV # and ZIPcode." : "Please enter a valid CVV #.";
  foundation::MainQueue::post([weak, message] {
    if (auto s = weak.lock()) s->enterCvvZipcodePopup(message);
  });
}

void CcViewController::showSignatureView() {
  if (lastCardNumber_.empty()) return;  // the card was dropped meanwhile
  std::weak_ptr<CcViewController> weak = self<CcViewController>();
  // Observed before the pad is presented, so its post cannot be missed. The pad stays in card
  // mode, its default, which is why it posts this name and leaves the signature in
  // signatureBase64String, where InsertCcFunc reads it.
  centre().addUniqueObserver(this, kGetSignature, nullptr, [weak](const foundation::Notification& n) {
    if (auto s = weak.lock()) s->successSignature(n.userInfo);
  });
  auto pad = makeScreen(kCcSignatureViewController);
  pad->setModalTransitionStyle(ui::ModalTransitionStyle::FlipHorizontal);
  pad->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
  // A pad that cannot come now is said so; nothing waits for its signature then.
  if (!presentScreen(*this, pad)) centre().removeObserver(this, kGetSignature);
}

void CcViewController::successSignature(const json& info) {
  // One pad gives one answer; the next showSignatureView registers anew.
  centre().removeObserver(this, kGetSignature);
  // "true" comes from the pad's "Cancel": nothing is sent, and the card that was read is kept.
  if (isTrue(info, kIsClear)) return;
  std::weak_ptr<CcViewController> weak = self<CcViewController>();
  foundation::MainQueue::postAfter(kEncryptDelay, [weak] {
    if (auto s = weak.lock()) s->checkCCandEncryptCC();
  });
}

// Opens the same entry form for typing and for the camera. Its card comes back through kSetCCdata
// and enters scanedMagneticCardData as typed.
void CcViewController::OpenCcManualAndCameraView(bool camera) {
  std::weak_ptr<CcViewController> weak = self<CcViewController>();
  centre().addUniqueObserver(this, kSetCCdata, nullptr, [weak](const foundation::Notification& n) {
    if (auto s = weak.lock()) s->scanedMagneticCardData(n.userInfo, true);
  });
  auto entry = makeScreen(kCcManualAndCameraTableViewController);
  // makeScreen returns a general screen, so the form's own type is needed to reach the flag, which
  // is set before the form is presented.
  if (auto* form = dynamic_cast<CcManualAndCameraTableViewController*>(entry.get())) form->isCcCameraMode = camera;
  // A form that cannot come now is said so; nothing waits for its card then.
  if (!presentInNewNavigation(*this, entry)) centre().removeObserver(this, kSetCCdata);
}

void CcViewController::btn_CcList() {
  std::weak_ptr<CcViewController> weak = self<CcViewController>();
  centre().addUniqueObserver(this, kSetDefaultCcDone, nullptr, [weak](const foundation::Notification& n) {
    if (auto s = weak.lock()) s->closeCcView(n.userInfo);
  });
  // A list that cannot come now is said so; nothing waits for its choice then.
  if (!presentInNewNavigation(*this, makeScreen(kCcListTableViewController), true, ui::ModalTransitionStyle::CoverVertical))
    centre().removeObserver(this, kSetDefaultCcDone);
}

// Leaves this screen only when the list reports that it is done; otherwise the user is back here
// and may still swipe a card.
void CcViewController::closeCcView(const json& info) {
  centre().removeObserver(this, kSetDefaultCcDone);
  if (isTrue(info, kIsDone)) backFunc();
}

void CcViewController::logoutButtonClicked() {
  std::weak_ptr<CcViewController> weak = self<CcViewController>();
  AlertClass::AlertView(*this, 0, 2, kAppAlertTitle, "Do you wish to logout?", [weak] {
    if (auto s = weak.lock()) s->yesAlertLogout();
  }, Answer::changesNothing());
}

// Dismisses the whole navigation stack, where backFunc pops just this screen. The card is wiped at
// once rather than when the animation has ended.
void CcViewController::yesAlertLogout() {
  orvoDelegate_->initFlag();
  wipeCard();
  if (auto* nav = navigationController()) nav->dismissViewControllerAnimated(true);
  else dismissViewControllerAnimated(true);
}

void CcViewController::backFunc() {
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// Turns the expiry into month and two-digit year: "12/2027\n" gives "1227", and "7/2027\n" gives
// "0727" with a zero put in front. Anything shorter than 7 characters gives an empty text.
std::string CcViewController::ccExpText(const std::string& e) {
  if (e.size() == 8) return e.substr(0, 2) + e.substr(5, 2);
  if (e.size() >= 7) return "0" + e.substr(0, 1) + e.substr(4, 2);
  return {};
}

void CcViewController::AESencrypt() {
  // A second call while a card is on its way does nothing, and neither does one after the card has
  // been wiped.
  if (storing_ || lastCardNumber_.empty()) return;
  // Two separate keys, each with its own random number. A value that cannot be made stops
  // the capture here: a card is never stored without its number. A fault of the cipher's
  // configuration is named, since swiping again cannot mend it.
  std::string problem;
  auto number = encipherCardField(lastCardNumber_, false, &problem);
  // Starts as an empty text, not as no value, so a card without track 1, such as a typed one, is
  // not taken for a failed encryption. The track is tried only when the number succeeded, so
  // `problem` speaks of the first failure.
  std::optional<std::string> track = std::string();
  if (number && !lastCardTrack1_.empty()) track = encipherCardField(lastCardTrack1_, true, &problem);
  if (!number || !track) {
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                             problem.empty()
                                 ? "The credit card could not be encrypted and was not sent. Please swipe it again."
                                 : "The credit card could not be encrypted and was not sent. " + problem);
    return;
  }
  InsertCcFunc(*number, *track);
}

// Builds the request from the enciphered values, the remaining card members and the order. The
// parameters must be filled before the wipe at the end, which empties those members.
void CcViewController::InsertCcFunc(const std::string& ccNumber, const std::string& ccTrack1) {
  const GlobalSO& so = orvoDelegate_->globalSO();
  ScreenRequest r;
  r.operation = "InsertCC";
  // "lastFourDigit" carries the label's whole masked text, such as "XXXX-XXXX-XXXX-1111", so a
  // change to the mask or the label also changes what the server receives.
  r.params = {{"orderNumber", so.orderNumber},     {"customer", so.customerID},
              {"ccName", lastCardName_},          {"ccNumber", ccNumber},
              {"ccExp", ccExpText(lastExpDate_)}, {"ccType", ccType_},
              {"ccTrack1", ccTrack1},             {"signBase64String", so.signatureBase64String},
              {"lastFourDigit", lblNumber_->text()}, {"cvv", ccCvv_},
              {"zipcode", ccZipcode_}};
  r.requestMethod = "-[CcViewController InsertCcFunc:CCTRACK1:]";
  r.answerMethod = "-[CcViewController insertCcResponseData:]";
  // The answer method reads the answer itself, so that an unreadable one ends in its one
  // alert and road rather than in the reading's own alerts as well.
  r.reading = AnswerReading::Raw;
  // Raised before sending and lowered by whichever callback comes, or below when the request could
  // not be sent. If it stayed up, AESencrypt would refuse every later card.
  storing_ = true;
  auto done = [this](const RequestAnswer& a) {
    storing_ = false;
    insertCcResponseData(a);
  };
  auto failed = [this](const ServiceFailure& f) {
    storing_ = false;
    orvoDelegate_->errorResponseData(f);
  };
  if (!sendScreenRequest(*this, std::move(r), done, failed)) storing_ = false;
  // The card has gone out (or failed to); storing again needs a new capture.
  wipeCard();
}

// Ends in one of three alerts, for an unreadable answer, a stored card or a refusal. Each leaves
// the screen once answered, but only the stored card sets authorizeSuccessFlag.
void CcViewController::insertCcResponseData(const RequestAnswer& a) {
  std::weak_ptr<CcViewController> weak = self<CcViewController>();
  // An answer that cannot be read (a broken envelope, no result text, a result that is no
  // JSON object) tells the user once and leaves the screen, as a refusal does: whether the
  // server kept the card is not known, and storing again needs a new capture.
  SoapAnswerFailure failure;
  const auto text = soapResultText(a.data, "InsertCC", &failure);
  std::optional<json> answer;
  // These defaults serve an answer whose envelope is sound but holds no result text. A broken
  // envelope replaces both, and a bad result replaces the reason alone.
  std::string name = "NSInvalidArgumentException", reason = "data parameter is nil";
  if (failure.failed) {
    name = failure.name;
    reason = failure.reason;
  } else if (text) {
    foundation::Error e;
    // The result must parse, be an object and pass the declared form of "InsertCC". Failing any of
    // these leaves `answer` empty, so the code further down reads fields of a checked object.
    answer = JsonClass::readJSON(*text, &e);
    if (!answer) reason = e.description();
    else if (!answer->is_object()) answer.reset(), reason = "the answer is not a dictionary";
    else if (auto wrong = answer_forms::checkAnswer("InsertCC", *answer)) answer.reset(), reason = *wrong;
  }
  if (!answer) {
    AlertClass::AlertView(*this, 0, 1, kAppAlertTitle,
                          AlertClass::exceptionMessage("-[CcViewController insertCcResponseData:]", name, reason),
                          [weak] { if (auto s = weak.lock()) s->backFunc(); }, nullptr);
    return;
  }
  if (!a.refused(*answer)) {
    AlertClass::AlertView(*this, 0, 1, "Account ID " + value(a.value(*answer, "Id")), "Thank you for your credit card capture.",
                          [weak] { if (auto s = weak.lock()) s->yesPaymentSuccess(); }, nullptr);
    return;
  }
  // A refusal shows the server's own "Error" text, which is empty when the answer has none.
  AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, value(a.value(*answer, "Error")),
                        [weak] { if (auto s = weak.lock()) s->backFunc(); }, nullptr);
}

// The flag is set before the pop, so the screen that comes back to the front already finds it.
void CcViewController::yesPaymentSuccess() {
  orvoDelegate_->settings().authorizeSuccessFlag = true;
  backFunc();
}

}  // namespace orvo
