#pragma once
// Sending the mail composer's messages over SMTP (libcurl), behind `ui::MailTransport`.
//
// The account is read when it is needed (each `canSend` and `send`), so a change in the
// user defaults takes effect at once; mail can be sent while an account with a server is
// set. A message goes out as MIME: "multipart/mixed" with the body (HTML or plain text,
// UTF-8, quoted-printable) followed by each attachment (base64, with its MIME type and
// file name, the name encoded when it is not ASCII or too long for a line), the subject
// encoded when it is not ASCII, headers folded to lines of at most 78 characters, and a
// Message-ID of its own. A line break in a header's text becomes a space (it never starts
// a header of its own). Sending runs on a thread of its own; `done` runs on the main queue with
// nothing once the server took the message, or the failure (no account, no recipient, the
// server unreachable or refusing, a login refused, the password
// unreadable in the keychain: nothing is sent then, not even the login). Drafts are not kept: saving one fails.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/mail/MailAccount.h"
#include "platform/ui/MailComposeViewController.h"

namespace mail {

inline constexpr const char* kSmtpErrorDomain = "SMTPErrorDomain";
inline constexpr std::chrono::seconds kSmtpConnectTimeout{15};
inline constexpr std::chrono::seconds kSmtpSendTimeout{120};

class SmtpMailTransport : public ui::MailTransport {
 public:
  using AccountSource = std::function<std::optional<MailAccount>()>;
  // `account` gives the account to send from (default: the user defaults' one).
  explicit SmtpMailTransport(AccountSource account = &MailAccount::fromUserDefaults);

  bool canSend() override;
  void send(const ui::MailMessage& message, std::function<void(std::optional<foundation::Error>)> done) override;
  std::optional<foundation::Error> saveDraft(const ui::MailMessage& message) override;

 private:
  AccountSource account_;
};

// Line breaks in a header's text: each run of CR and LF becomes one space, so the words on
// either side stay apart and the text cannot start another header.
std::string headerText(const std::string& text);

// The header field "Name: text" as it is sent, without its final CRLF: folded (CRLF and a
// blank) so that no line passes 78 characters. Printable ASCII text is folded at its own
// blanks; other text (not ASCII, a word too long for a line, a blank at either end,
// something that reads as an encoded word) goes as RFC 2047 encoded words of whole UTF-8
// characters, at most 75 characters each, one after the other.
std::string headerField(const std::string& name, const std::string& text);

// The Content-Disposition value of an attachment named `fileName`: the name quoted when it
// is printable ASCII, holds nothing that reads as an encoded word and fits the line, else encoded as RFC 2231 gives
// ("filename*=UTF-8''..."), in numbered sections on lines of their own
// ("filename*0*=UTF-8''...;" CRLF " filename*1*=...") when it does not fit one line; line
// breaks in the name become a space.
std::string attachmentDisposition(const std::string& fileName);

}  // namespace mail
