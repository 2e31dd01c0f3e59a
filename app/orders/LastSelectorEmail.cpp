// The last screen's e-mail address prompt (the gate before the e-mail operations of the
// server and the web-shop customer) and the e-mail composed on the device.
#include <nlohmann/json.hpp>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/JsonClass.h"
#include "app/core/ScreenRequest.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/Util.h"
#include "app/orders/DeviceMail.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/core/ServerValues.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextField.h"

namespace orvo {

namespace {

// The blanks between the paragraphs of the order e-mail's body.
const std::string kBodyGap(29, ' ');
// The time between the composer's callback and taking down the wait view in eMailFunc.
constexpr auto kWaitViewDelay = std::chrono::milliseconds(300);

// Relies on the gate tags being consecutive, with kEmailGateSendSOEmail the lowest and
// kEmailGateWebShopCustomer the highest. A new tag must lie between them and also needs a case in
// emailGate.
bool isGateTag(int tag) { return tag >= kEmailGateSendSOEmail && tag <= kEmailGateWebShopCustomer; }

}  // namespace

// An order that has an address goes straight to its operation. Otherwise the prompt is shown and
// the operation waits for clickedButtonAtIndex.
void LastSelectorViewController::checkEmail(int tag, bool reEnterEmailFlag) {
  if (!orvoDelegate_->globalSO().orderEmail1.empty()) {
    emailGate(tag);
    return;
  }
  // Marks the address as one asked for here; the server operations send this as setEmailFlag.
  setEmailFlag_ = true;
  auto prompt = std::make_shared<ui::AlertView>(
      ui::localizedString(kAppAlertTitle),
      reEnterEmailFlag ? "Please enter valid email address." : "Please enter email address",
      self<ui::AlertViewDelegate>(), "", std::vector<std::string>{"Ok", "Cancel"});
  prompt->setCancelButtonIndex(1);  // "Cancel" leaves the address unset and nothing sent
  prompt->setAlertViewStyle(ui::AlertViewStyle::PlainTextInput);
  prompt->textFieldAtIndex(0)->setKeyboardType(ui::KeyboardType::EmailAddress);
  // The tag is the only record of which operation waits for the address.
  prompt->setTag(tag);
  prompt->show();
}

// Only "Ok", index 0, goes on, and only for the tags of this prompt, so other alerts with this
// delegate pass through untouched.
void LastSelectorViewController::clickedButtonAtIndex(ui::AlertView& alert, int buttonIndex) {
  const int tag = alert.tag();
  if (buttonIndex != 0 || !isGateTag(tag)) return;
  auto field = alert.textFieldAtIndex(0);
  const std::string typed = field ? field->text() : std::string();
  // orderEmail1 is still empty here, so checkEmail prompts again with the same tag, this time
  // asking for a valid address.
  if (!Util::validEmail(typed)) {
    checkEmail(tag, true);
    return;
  }
  // Stored before the gate opens, because the operations read the address from the order and not
  // from a parameter.
  orvoDelegate_->globalSO().orderEmail1 = typed;
  emailGate(tag);
}

// Builds the mail from the maps filled by createSOpdfResponseData: for each order its PDF, then
// its images or archives.
DeviceMail LastSelectorViewController::deviceMail() const {
  const GlobalSO& so = orvoDelegate_->globalSO();
  const std::string pdfFolder = Util::getPdfUrl();
  const std::string imageBase = Util::getImgUrl();
  DeviceMail mail;
  for (const auto& number : sOrderNumberArray_) {
    auto name = printFileNameDic_.find(number);
    // An order without a file name still gets its entry, with an empty address, whereas
    // documentUrls gives up the whole list.
    mail.documents.push_back(
        {name == printFileNameDic_.end() ? std::string() : Util::percentEscaped(pdfFolder + "/SO" + server_values::urlPathEscaped(name->second) + ".pdf"),
         "application/pdf", "SO#" + number + "_from_" + beforeStop(companyName_) + ".pdf"});
    if (!orvoDelegate_->settings().EmailImgZipFlag) continue;
    auto list = attachmentFileNameDic_.find(number);
    if (list == attachmentFileNameDic_.end()) continue;
    // The map's value is itself JSON text, expected to be an array of file names. Anything else
    // leaves the order with its PDF alone.
    auto names = JsonClass::getJSONobj(list->second);
    if (!names || !names->is_array()) continue;
    for (const auto& entry : *names) {
      const std::string file = shownText(entry);
      if (file.empty()) continue;  // a name not given names no attachment
      // The length test comes first so that size() - 4 cannot wrap round on a short name. The
      // match is case-sensitive: "a.zip" is an archive, "a.ZIP" is handled as an image.
      const bool archive = file.size() >= 4 && file.compare(file.size() - 4, 4, ".zip") == 0;
      // Archives share one folder, while images lie in a folder per order: "a.jpg" of order 12 is
      // under /resizeImages/SO12/.
      const std::string url = archive ? imageBase + "/SOimgZip/" + server_values::urlPathEscaped(file)
                                      : imageBase + "/resizeImages/SO" + number + "/" + server_values::urlPathEscaped(file);
      mail.documents.push_back({Util::percentEscaped(url), archive ? "application/zip" : "image/jpeg", file, true});
    }
  }
  mail.toRecipients = {so.orderEmail1};
  mail.subject = "SO# " + so.orderNumber + " from " + companyName_;
  // The customer and company names are escaped because they land inside HTML; the subject above is
  // plain text and takes the company name as it is.
  mail.htmlBody = "<p>Hello, " + htmlEscaped(so.customerID) + "!</p>" + kBodyGap + "<p>Thank you for your order from " +
                  htmlEscaped(beforeStop(companyName_)) + ".</p>" + kBodyGap +
                  "<p>You can check the order list from attached file.</p>" + kBodyGap +
                  "<p>If you have any questions about your order please contact us.</p>" + kBodyGap +
                  "<p>Thank you again for your business.</p><br>";
  return mail;
}

void LastSelectorViewController::eMailFunc() {
  std::weak_ptr<LastSelectorViewController> weak = self<LastSelectorViewController>();
  composeDeviceMail(*this, deviceMail(), self<ui::MailComposeViewControllerDelegate>(), [weak](bool) {
    // The screen is held weakly through the delay as well, so leaving it meanwhile is harmless to
    // the callback.
    foundation::MainQueue::postAfter(kWaitViewDelay, [weak] {
      if (auto s = weak.lock()) s->dealyForWaitView();
    });
  });
}

// The composer is dismissed whatever the result; only a failed mail is reported.
void LastSelectorViewController::mailComposeControllerDidFinishWithResult(ui::MailComposeViewController& controller,
                                                                          ui::MailComposeResult result,
                                                                          const std::optional<foundation::Error>& error) {
  controller.dismissViewControllerAnimated(true);
  if (result == ui::MailComposeResult::Failed)
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", mailNotSentText(error));
}

// Undoes the activity viewer and network indicator that btn_eMailFunc started.
void LastSelectorViewController::dealyForWaitView() {
  orvoDelegate_->hideActivityViewer();
  orvoDelegate_->networkActivityStopped();
}

}  // namespace orvo
