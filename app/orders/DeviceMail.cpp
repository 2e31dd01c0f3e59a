/*
 * Runs a device mail as a chain: composeDeviceMail moves its arguments into one shared MailRun,
 * fetchNext requests one document at a time and calls itself from each reply, and present opens
 * the composer once the list is used up. Each pending request's callback holds the run, which
 * keeps it alive between replies. The text helpers at the end are independent of that chain.
 */
#include "app/orders/DeviceMail.h"

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/ScreenNavigation.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/ViewController.h"

namespace orvo {
namespace {

// Screen and delegate are held weakly, so a slow fetch does not keep a closed screen alive. `next`
// indexes mail.documents, which must not change while the run is under way.
struct MailRun {
  DeviceMail mail;
  std::weak_ptr<ui::ViewController> screen;
  std::weak_ptr<ui::MailComposeViewControllerDelegate> delegate;
  std::function<void(bool)> presented;
  std::vector<ui::MailAttachment> attachments;
  std::vector<std::string> missing;
  size_t next = 0;
};

void present(const std::shared_ptr<MailRun>& run) {
  auto screen = run->screen.lock();
  // With the screen gone, the run ends here without calling `presented`.
  if (!screen) return;
  auto composer = std::make_shared<ui::MailComposeViewController>();
  composer->setMailComposeDelegate(run->delegate);
  composer->setToRecipients(run->mail.toRecipients);
  composer->setSubject(run->mail.subject);
  composer->setMessageBody(run->mail.htmlBody, true);
  for (auto& a : run->attachments) composer->addAttachmentData(std::move(a.data), a.mimeType, a.fileName);
  // Refused (an alert or another screen over `screen`): said as every refused screen is.
  const bool shown = presentNamedScreen(*screen, composer, "mail window");
  if (shown && !run->missing.empty()) {
    std::string message = "These documents could not be fetched and are not attached:";
    for (const auto& name : run->missing) message += "\n" + name;
    AlertClass::displayAlert(composer, 0, 1, kAppAlertTitle, message);
  }
  if (run->presented) run->presented(shown);
}

void fetchNext(const std::shared_ptr<MailRun>& run) {
  if (run->screen.expired()) return;
  // A mail without documents gets here on the first call and opens the composer with no request
  // sent.
  if (run->next == run->mail.documents.size()) {
    present(run);
    return;
  }
  const MailDocument& doc = run->mail.documents[run->next];
  net::HttpRequest request;
  request.url = doc.url;
  if (doc.optional) request.timeout = request.resourceTimeout = kMailProbeTimeout;
  net::HttpClient::shared().send(request, [run](std::optional<net::HttpResponse> response, const net::Error&) {
    // Advancing `next` before the recursive call makes each document tried once, whether or not it
    // was fetched.
    const MailDocument& doc = run->mail.documents[run->next++];
    // A 200 with an empty body counts as not fetched, just like a 404 or no response.
    if (response && response->status == 200 && !response->body.empty())
      run->attachments.push_back({ui::ImageBytes(response->body.begin(), response->body.end()), doc.mimeType,
                                  doc.fileName});
    else if (!doc.optional)
      run->missing.push_back(doc.fileName);
    fetchNext(run);
  });
}

}  // namespace

void composeDeviceMail(ui::ViewController& screen, DeviceMail mail,
                       std::weak_ptr<ui::MailComposeViewControllerDelegate> delegate,
                       std::function<void(bool)> presented) {
  if (!ui::MailComposeViewController::canSendMail()) {
    AlertClass::displayAlert(screen.self<ui::ViewController>(), 0, 1, kAppAlertTitle, kNoMailAccountMessage);
    if (presented) presented(false);
    return;
  }
  auto run = std::make_shared<MailRun>();
  run->mail = std::move(mail);
  run->screen = screen.self<ui::ViewController>();
  run->delegate = std::move(delegate);
  run->presented = std::move(presented);
  fetchNext(run);
}

std::string beforeStop(const std::string& name) {
  // "Orvo Co..." has its last other character at index 6, so 7 characters stay; a name of stops
  // alone, or an empty one, finds none and gives "".
  const size_t end = name.find_last_not_of('.');
  return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

// Works in a single pass, so the ampersand of an entity just written is not escaped again: "<"
// gives "&lt;", not "&amp;lt;".
std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string mailNotSentText(const std::optional<foundation::Error>& error) {
  std::string text = "Can not send mail";
  if (error && !error->text.empty()) text += "\n" + error->text;
  return text;
}

}  // namespace orvo
