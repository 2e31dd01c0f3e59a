/*
 * Lets the user look over a mail and send it, save it as a draft or drop it. Callers fill
 * message_, and refresh copies it into views found by tag, so content may be set before or after
 * the view loads. Sending and saving go through one transport shared by all composers. Each way
 * out ends in finish, which reports to the delegate at most once.
 */
#include "platform/ui/MailComposeViewController.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/AlertController.h"
#include "platform/ui/Label.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {

// Returns a reference, so setMailTransport assigns through it; the pointer is null until then, and
// callers check for that.
std::shared_ptr<MailTransport>& transport() {
  static std::shared_ptr<MailTransport> t;
  return t;
}

constexpr int kToTag = 1, kCcTag = 2, kSubjectTag = 3, kBodyTag = 4, kAttachmentsTag = 5;
// The height of a one-line row of the header (To, Cc, Subject).
constexpr double kHeaderLineHeight = 32;

// `text` as it fits on one line `width` points wide in `font`: whole, or with characters
// taken from its middle and an ellipsis in their place.
std::string elidedInTheMiddle(const std::string& text, const Font& font, double width) {
  if (measureText(text, font).width <= width) return text;
  // Characters (UTF-8 sequences) of the text.
  std::vector<std::string> chars;
  for (size_t i = 0; i < text.size();) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and stay with its first byte, so the
    // cut cannot split one.
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    chars.push_back(text.substr(i, n));
    i += n;
  }
  // Tries the longest result first and drops one character at a time. For "abcdef", keep 5 gives
  // head 3 and tail 2, "abc…ef"; an odd count favours the start.
  for (size_t keep = chars.size() - 1; keep > 0; --keep) {
    const size_t head = (keep + 1) / 2, tail = keep - head;
    std::string out;
    for (size_t i = 0; i < head; ++i) out += chars[i];
    out += "\u2026";
    for (size_t i = chars.size() - tail; i < chars.size(); ++i) out += chars[i];
    if (measureText(out, font).width <= width) return out;
  }
  // Reached when not even one character fits beside the ellipsis.
  return "\u2026";
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i];
  return out;
}

// The body as it reads: HTML without its tags and with its common entities, white space
// run together as a browser does, lines at breaks and paragraph ends.
std::string readable(const std::string& body, bool html) {
  if (!html) return body;
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r') {
      // A run of white space gives one space, and none at the start of the text or of a line.
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
      continue;
    }
    if (body[i] == '<') {
      size_t end = body.find('>', i);
      // A tag that is never closed ends the text there.
      if (end == std::string::npos) break;
      std::string tag = body.substr(i + 1, end - i - 1);
      for (auto& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The prefix test takes "br", "br/" and "br /" alike, while the closing tags must match
      // exactly. "Hi <BR>there" becomes "Hi", a line break and "there", the space before the break
      // being dropped.
      if (tag.rfind("br", 0) == 0 || tag == "/p" || tag == "/div" || tag == "/tr") {
        if (!out.empty() && out.back() == ' ') out.pop_back();
        out += '\n';
      }
      i = end;
      continue;
    }
    if (body[i] == '&') {
      static const std::pair<const char*, const char*> entities[] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
      bool replaced = false;
      for (auto& [name, text] : entities)
        if (body.compare(i, std::char_traits<char>::length(name), name) == 0) {
          out += text;
          // One less than the entity's length, as the loop's own step adds the last: "&lt;" moves
          // i by 3, then 1. The decoded character is not scanned again, so "&lt;b&gt;" reads as a
          // literal <b> and is not taken for a tag. An entity outside the table is copied as it
          // stands.
          i += std::char_traits<char>::length(name) - 1;
          replaced = true;
          break;
        }
      if (replaced) continue;
    }
    out += body[i];
  }
  return out;
}

}  // namespace

MailComposeViewController::MailComposeViewController() : ViewController("MailComposeViewController") {
  setModalPresentationStyle(ModalPresentationStyle::FullScreen);
}

bool MailComposeViewController::canSendMail() { return transport() && transport()->canSend(); }

void MailComposeViewController::setMailTransport(std::shared_ptr<MailTransport> t) { transport() = std::move(t); }

void MailComposeViewController::setMessageBody(std::string body, bool isHTML) {
  message_.body = std::move(body);
  message_.bodyIsHTML = isHTML;
  refresh();
}

void MailComposeViewController::addAttachmentData(ImageBytes data, std::string mimeType, std::string fileName) {
  message_.attachments.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
  refresh();
}

void MailComposeViewController::loadView() {
  auto v = std::make_shared<View>(Rect{0, 0, Window::kScreenWidth, Window::kScreenHeight});
  v->setBackgroundColor(Color::whiteColor());
  auto bar = makeView<Toolbar>(Rect{0, Window::kStatusBarHeight, Window::kScreenWidth, Toolbar::kHeight});
  // The buttons' handlers live in the bar, inside the view this controller owns; a strong pointer
  // in them would keep the controller alive through its own view.
  std::weak_ptr<MailComposeViewController> weak = self<MailComposeViewController>();
  auto title = std::make_shared<Label>();
  title->setText("New Message");
  title->setFont(Font::boldSystemFont(17));
  title->setFrame({0, 0, std::ceil(measureText(title->text(), title->font()).width), Toolbar::kHeight});
  title->setTextAlignment(TextAlignment::Center);
  bar->setItems({BarButtonItem::withSystemItem(BarButtonSystemItem::Cancel,
                                               [weak](BarButtonItem&) {
                                                 if (auto me = weak.lock()) me->userCancel();
                                               }),
                 BarButtonItem::withSystemItem(BarButtonSystemItem::FlexibleSpace),
                 BarButtonItem::withCustomView(title),
                 BarButtonItem::withSystemItem(BarButtonSystemItem::FlexibleSpace),
                 BarButtonItem::withTitle("Send", BarButtonItemStyle::Done, [weak](BarButtonItem&) {
                   if (auto me = weak.lock()) me->userSend();
                 })});
  v->addSubview(bar);
  double y = Window::kStatusBarHeight + Toolbar::kHeight;
  for (int tag : {kToTag, kCcTag, kSubjectTag}) {
    auto l = makeView<Label>(Rect{15, y, Window::kScreenWidth - 30, kHeaderLineHeight});
    l->setTag(tag);
    l->setFont(Font::systemFont(15));
    // A long subject or list of addresses wraps onto more lines, and its row grows (refresh).
    l->setNumberOfLines(0);
    v->addSubview(l);
    y += kHeaderLineHeight;
  }
  // Starts with no height; refresh gives it room once there are attachments.
  auto attachments = makeView<Label>(Rect{15, y, Window::kScreenWidth - 30, 0});
  attachments->setTag(kAttachmentsTag);
  attachments->setNumberOfLines(0);
  attachments->setFont(Font::systemFont(13));
  attachments->setTextColor(Color::gray());
  v->addSubview(attachments);
  auto body = makeView<TextView>(Rect{10, y, Window::kScreenWidth - 20, Window::kScreenHeight - y - 10});
  body->setTag(kBodyTag);
  body->setEditable(false);
  v->addSubview(body);
  // The view must be set before refresh, which returns early while none is loaded.
  setView(v);
  refresh();
}

void MailComposeViewController::refresh() {
  // Nothing is lost by returning: message_ keeps the content, and loadView ends with a refresh.
  if (!isViewLoaded()) return;
  View& v = view();
  if (auto* l = dynamic_cast<Label*>(v.viewWithTag(kToTag))) l->setText("To: " + joined(message_.toRecipients));
  if (auto* l = dynamic_cast<Label*>(v.viewWithTag(kCcTag))) l->setText("Cc: " + joined(message_.ccRecipients));
  if (auto* l = dynamic_cast<Label*>(v.viewWithTag(kSubjectTag))) l->setText("Subject: " + message_.subject);
  // The header rows one below the other, each as tall as its wrapped text.
  double bodyTop = Window::kStatusBarHeight + Toolbar::kHeight;
  for (int tag : {kToTag, kCcTag, kSubjectTag})
    if (auto* l = dynamic_cast<Label*>(v.viewWithTag(tag))) {
      const double text = measureText(l->text(), l->font(), l->frame().width(), 0).height;
      // The row keeps the spare space of a one-line row however far it wraps. If a line is 18
      // points tall, one line gives 18 + 32 - 18 = 32 and two give 36 + 32 - 18 = 50.
      const double h = std::max(kHeaderLineHeight, std::ceil(text) + kHeaderLineHeight - measureText("Ag", l->font()).height);
      l->setFrame({l->frame().x(), bodyTop, l->frame().width(), h});
      bodyTop += h;
    }
  if (auto* l = dynamic_cast<Label*>(v.viewWithTag(kAttachmentsTag))) {
    // One line an attachment; a name too long for it keeps its start and its end, with an
    // ellipsis between them.
    std::string text;
    for (auto& a : message_.attachments) {
      if (!text.empty()) text += '\n';
      text += elidedInTheMiddle("\U0001F4CE " + a.fileName, l->font(), l->frame().width());
    }
    l->setText(text);
    // With no attachments this is 0, and the body moves up against the subject.
    const double h = 18.0 * static_cast<double>(message_.attachments.size());
    l->setFrame({15, bodyTop, l->frame().width(), h});
    bodyTop += h;
  }
  if (auto* t = dynamic_cast<TextView*>(v.viewWithTag(kBodyTag))) {
    t->setText(readable(message_.body, message_.bodyIsHTML));
    t->setFrame({10, bodyTop, Window::kScreenWidth - 20, Window::kScreenHeight - bodyTop - 10});
  }
}

void MailComposeViewController::userSend() {
  if (finished_ || sending_) return;
  auto t = transport();
  if (!t || !t->canSend())
    return finish(MailComposeResult::Failed,
                  foundation::Error("MFMailComposeErrorDomain", 1, "No mail account is set up to send from"));
  // Set before the call, because a transport that answers at once clears it inside send; setting
  // it afterwards would leave the composer blocked. Until the answer comes, sending, cancelling
  // and the draft choices do nothing.
  sending_ = true;
  std::weak_ptr<MailComposeViewController> weak = self<MailComposeViewController>();
  t->send(message_, [weak](std::optional<foundation::Error> error) {
    auto me = weak.lock();
    // If the composer has gone by the time the answer comes, the result is dropped.
    if (!me) return;
    me->sending_ = false;
    me->finish(error ? MailComposeResult::Failed : MailComposeResult::Sent, std::move(error));
  });
}

void MailComposeViewController::userCancel() {
  // The last test keeps a second tap from opening another choice over the one already presented.
  if (finished_ || sending_ || presentedViewController()) return;
  std::weak_ptr<MailComposeViewController> weak = self<MailComposeViewController>();
  auto choice = AlertController::make("", "", AlertControllerStyle::ActionSheet);
  choice->addAction(AlertAction::make("Delete Draft", AlertActionStyle::Destructive, [weak](AlertAction&) {
    if (auto me = weak.lock()) me->userDeleteDraft();
  }));
  choice->addAction(AlertAction::make("Save Draft", AlertActionStyle::Default, [weak](AlertAction&) {
    if (auto me = weak.lock()) me->userSaveDraft();
  }));
  // Has no handler: the sheet closes and the draft stays open for editing.
  choice->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
  // A choice the composer cannot present now is offered over everything all the same.
  if (!presentViewController(choice, true)) choice->showOverEverything();
}

void MailComposeViewController::userDeleteDraft() {
  // Checked again here, since the choice is made some time after userCancel looked.
  if (finished_ || sending_) return;
  finish(MailComposeResult::Cancelled, std::nullopt);
}

void MailComposeViewController::userSaveDraft() {
  if (finished_ || sending_) return;
  auto t = transport();
  std::optional<foundation::Error> error =
      t ? t->saveDraft(message_)
        : std::optional<foundation::Error>(foundation::Error("MFMailComposeErrorDomain", 1, "No mail account is set up to save drafts in"));
  // A moved-from optional still holds a value, so the result comes out right whichever argument is
  // evaluated first.
  finish(error ? MailComposeResult::Failed : MailComposeResult::Saved, std::move(error));
}

void MailComposeViewController::finish(MailComposeResult result, std::optional<foundation::Error> error) {
  if (finished_) return;
  // Marked before the delegate is called, so that a call back into the composer from there cannot
  // report a second time.
  finished_ = true;
  // The delegate may release the last outside reference while handling the result; this one keeps
  // the composer alive until the call returns. Dismissing the screen is left to the delegate.
  auto keep = self<MailComposeViewController>();
  if (auto d = delegate_.lock()) d->mailComposeControllerDidFinishWithResult(*this, result, error);
}

}  // namespace ui
