#include "platform/foundation/ProgramThreads.h"
#include "platform/mail/SmtpMailTransport.h"

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "platform/crypto/CryptoLibrary.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/MainQueue.h"
#include "platform/net/CurlLibrary.h"

namespace mail {
namespace {

using foundation::Error;

// libcurl's entry points; `sendNow` checks that the library opened before it uses any.
const net::CurlLibrary& lib() { return *net::CurlLibrary::get(); }

struct CurlDeleter {
  void operator()(CURL* c) const { lib().easy_cleanup(c); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { lib().mime_free(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { lib().slist_free_all(l); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

void append(List& list, const std::string& text) { list.reset(lib().slist_append(list.release(), text.c_str())); }

std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string addressList(const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& a : addresses) {
    const std::string clean = oneLine(a);
    if (clean.empty()) continue;
    out += (out.empty() ? "" : ", ") + clean;
  }
  return out;
}

// The longest a header line should be (RFC 5322 asks for 78 characters before the CRLF).
constexpr size_t kLineLimit = 78;
// The most bytes of text one encoded word carries: 39 bytes are 52 base64 characters, so a
// word is 64 characters long (RFC 2047 allows 75) and "Subject: " plus one word stays
// within the line limit.
constexpr size_t kEncodedWordBytes = 39;
constexpr const char* kFold = "\r\n";

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// `text` cut into the pieces a line may be folded between: each piece is a run of blanks
// followed by a run of other characters, so a fold (CRLF before a blank) never leaves a
// line of blanks only.
std::vector<std::string> foldPieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && isSpace(text[i])) ++i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    pieces.push_back(text.substr(start, i - start));
  }
  return pieces;
}

// "Name: " and `pieces`, folded (CRLF before a blank) wherever the line would pass the
// limit. A piece without a blank of its own (an encoded word) gets one.
std::string foldLine(const std::string& name, const std::vector<std::string>& pieces) {
  if (pieces.empty()) return name + ": ";
  std::string out = name + ":";
  size_t lineLength = out.size();
  for (size_t k = 0; k < pieces.size(); ++k) {
    const std::string& piece = pieces[k];
    const std::string lead = isSpace(piece.front()) ? "" : " ";
    if (k > 0 && lineLength + lead.size() + piece.size() > kLineLimit) {
      out += kFold;
      lineLength = 0;
    }
    out += lead + piece;
    lineLength += lead.size() + piece.size();
  }
  return out;
}

// The length of the UTF-8 character that starts with `lead` (1 for a stray byte).
size_t utf8Length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// `text` as RFC 2047 encoded words ("=?UTF-8?B?...?="), each holding whole characters only.
std::optional<std::vector<std::string>> encodedWords(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size()) {
      const size_t next = std::min(text.size(), end + utf8Length(static_cast<unsigned char>(text[end])));
      if (next - i > kEncodedWordBytes) break;
      end = next;
    }
    const std::string encoded = encodeBase64(text.substr(i, end - i));
    if (encoded.empty()) return std::nullopt;
    words.push_back("=?UTF-8?B?" + encoded + "?=");
    i = end;
  }
  return words;
}

// Whether `text` can go as it is (folded at its blanks): printable ASCII only, no blank at
// either end (a reader drops those), nothing a reader would take for an encoded word, and
// no word too long for a line of its own.
bool sendsAsIs(const std::string& name, const std::string& text) {
  if (text.empty()) return true;
  if (isSpace(text.front()) || isSpace(text.back()) || text.find("=?") != std::string::npos) return false;
  for (unsigned char ch : text)
    if ((ch < 0x20 && ch != '\t') || ch >= 0x7f) return false;
  for (const auto& piece : foldPieces(text))
    if (name.size() + 2 + piece.size() > kLineLimit) return false;
  return true;
}

// RFC 2231 percent-encoding of one byte of a parameter value: attribute characters stay.
bool isAttributeChar(unsigned char ch) { return std::isalnum(ch) || (ch != 0 && std::strchr("!#$&+-.^_`|~", ch)); }

std::string dateHeader() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char b[64];
  std::strftime(b, sizeof b, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return b;
}

// A message id unique to this message: random bytes at the sender's domain.
std::string messageId(const std::string& from) {
  unsigned char random[16];
  if (!crypto::randomBytes(random, sizeof random)) return {};
  std::string id;
  char hex[3];
  for (unsigned char b : random) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    id += hex;
  }
  std::string domain = from.substr(from.rfind('@') == std::string::npos ? from.size() : from.rfind('@') + 1);
  std::string clean;
  for (char c : domain)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') clean += c;
  return "<" + id + "@" + (clean.empty() ? std::string("localhost") : clean) + ">";
}

std::optional<Error> sendNow(const MailAccount& account, const ui::MailMessage& message) {
  std::vector<std::string> recipients;
  for (const auto* list : {&message.toRecipients, &message.ccRecipients, &message.bccRecipients})
    for (const auto& r : *list)
      if (auto clean = oneLine(r); !clean.empty()) recipients.push_back(clean);
  if (recipients.empty()) return Error(kSmtpErrorDomain, 1, "The message has no recipient");
  if (account.from.empty()) return Error(kSmtpErrorDomain, 2, "The mail account has no sender address");
  // Never a login with a password that is not the user's.
  if (!account.passwordProblem.empty()) return Error(kSmtpErrorDomain, 6, account.passwordProblem);

  std::string unavailable;
  if (!net::CurlLibrary::get(&unavailable))
    return Error(kSmtpErrorDomain, 3, "Mail cannot be sent now: " + unavailable);
  std::unique_ptr<CURL, CurlDeleter> curl(lib().easy_init());
  if (!curl) return Error(kSmtpErrorDomain, 3, "Mail cannot be sent now");
  CURL* c = curl.get();
  const std::string url = account.url();
  lib().easy_setopt(c, CURLOPT_URL, url.c_str());
  lib().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kSmtpConnectTimeout.count()));
  lib().easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(kSmtpSendTimeout.count()));
  lib().easy_setopt(c, CURLOPT_USE_SSL,
                   account.security == MailSecurity::None ? static_cast<long>(CURLUSESSL_NONE)
                                                          : static_cast<long>(CURLUSESSL_ALL));
  if (!account.caFile.empty()) lib().easy_setopt(c, CURLOPT_CAINFO, account.caFile.c_str());
  if (!account.user.empty()) {
    lib().easy_setopt(c, CURLOPT_USERNAME, account.user.c_str());
    lib().easy_setopt(c, CURLOPT_PASSWORD, account.password.c_str());
  }
  const std::string from = "<" + oneLine(account.from) + ">";
  lib().easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  List rcpt;
  for (const auto& r : recipients) append(rcpt, "<" + r + ">");
  lib().easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());

  List headers;
  append(headers, "Date: " + dateHeader());
  append(headers, "From: " + oneLine(account.from));
  // Addresses are never encoded: the list is folded after its commas.
  if (auto to = addressList(message.toRecipients); !to.empty()) append(headers, foldLine("To", foldPieces(to)));
  if (auto cc = addressList(message.ccRecipients); !cc.empty()) append(headers, foldLine("Cc", foldPieces(cc)));
  append(headers, headerField("Subject", message.subject));
  if (auto id = messageId(oneLine(account.from)); !id.empty()) append(headers, "Message-ID: " + id);
  append(headers, "MIME-Version: 1.0");
  lib().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime(lib().mime_init(c));
  curl_mimepart* body = lib().mime_addpart(mime.get());
  lib().mime_data(body, message.body.data(), message.body.size());
  lib().mime_type(body, message.bodyIsHTML ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
  lib().mime_encoder(body, "quoted-printable");
  for (const auto& a : message.attachments) {
    curl_mimepart* part = lib().mime_addpart(mime.get());
    lib().mime_data(part, reinterpret_cast<const char*>(a.data.data()), a.data.size());
    lib().mime_type(part, a.mimeType.empty() ? "application/octet-stream" : oneLine(a.mimeType).c_str());
    // The file name in a Content-Disposition of our own, so a name that is not ASCII goes
    // out encoded (RFC 2231) and never as raw 8-bit header bytes.
    List partHeaders;
    append(partHeaders, "Content-Disposition: " + attachmentDisposition(a.fileName));
    lib().mime_headers(part, partHeaders.release(), 1);
    lib().mime_encoder(part, "base64");
  }
  lib().easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

  char detail[CURL_ERROR_SIZE] = {0};
  lib().easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  const CURLcode rc = lib().easy_perform(c);
  if (rc == CURLE_OK) return std::nullopt;
  std::string text = detail[0] ? detail : lib().easy_strerror(rc);
  long code = 0;
  lib().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (code) text += " (server answered " + std::to_string(code) + ")";
  return Error(kSmtpErrorDomain, static_cast<int>(rc), text);
}

}  // namespace

std::string headerText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\r' && text[i] != '\n') {
      out += text[i++];
      continue;
    }
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    out += ' ';
  }
  return out;
}

std::string headerField(const std::string& name, const std::string& text) {
  const std::string clean = headerText(text);
  if (sendsAsIs(name, clean)) return foldLine(name, foldPieces(clean));
  if (auto words = encodedWords(clean)) return foldLine(name, *words);
  // Without the encoder (libcrypto missing) the text goes as ASCII it is not; still folded.
  return foldLine(name, foldPieces(clean));
}

std::string attachmentDisposition(const std::string& fileName) {
  const std::string clean = headerText(fileName);
  if (clean.empty()) return "attachment";
  constexpr size_t kFieldName = sizeof("Content-Disposition: ") - 1;
  bool plain = true;
  for (unsigned char ch : clean) plain = plain && ch >= 0x20 && ch < 0x7f;
  // Readers decode what looks like an encoded word even inside quotes.
  if (plain && clean.find("=?") == std::string::npos) {
    std::string quoted;
    for (char c : clean) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    const std::string value = "attachment; filename=\"" + quoted + "\"";
    if (kFieldName + value.size() <= kLineLimit) return value;
  }
  // RFC 2231: charset, empty language, then every byte outside the attribute characters
  // as %XX; a name too long for one line goes in numbered sections, one per line, never
  // cutting a character or a %XX apart.
  static const char* const kHex = "0123456789ABCDEF";
  std::vector<std::string> characters;  // each character of the name, encoded
  for (size_t i = 0; i < clean.size();) {
    const size_t n = std::min(clean.size() - i, utf8Length(static_cast<unsigned char>(clean[i])));
    std::string encoded;
    for (size_t k = 0; k < n; ++k) {
      const unsigned char ch = static_cast<unsigned char>(clean[i + k]);
      if (isAttributeChar(ch)) {
        encoded += static_cast<char>(ch);
      } else {
        encoded += '%';
        encoded += kHex[ch >> 4];
        encoded += kHex[ch & 0x0F];
      }
    }
    characters.push_back(std::move(encoded));
    i += n;
  }
  std::string whole = "UTF-8''";
  for (const auto& c : characters) whole += c;
  const std::string single = "attachment; filename*=" + whole;
  if (kFieldName + single.size() <= kLineLimit) return single;

  std::string out = "attachment";
  size_t next = 0;
  for (int section = 0; next < characters.size(); ++section) {
    std::string line = " filename*" + std::to_string(section) + "*=" + (section == 0 ? "UTF-8''" : "");
    const size_t start = line.size();
    // One more character for the ";" that follows every section but the last.
    while (next < characters.size() && (line.size() == start || line.size() + characters[next].size() + 1 <= kLineLimit))
      line += characters[next++];
    out += ";";
    out += kFold;
    out += line;
  }
  return out;
}

SmtpMailTransport::SmtpMailTransport(AccountSource account) : account_(std::move(account)) {}

bool SmtpMailTransport::canSend() {
  auto a = account_ ? account_() : std::nullopt;
  return a && !a->server.empty();
}

void SmtpMailTransport::send(const ui::MailMessage& message, std::function<void(std::optional<foundation::Error>)> done) {
  auto account = account_ ? account_() : std::nullopt;
  foundation::startProgramThread([account = std::move(account), message, done = std::move(done)]() mutable {
    std::optional<Error> error = account && !account->server.empty()
                                     ? sendNow(*account, message)
                                     : Error(kSmtpErrorDomain, 4, "No mail account is set up to send from");
    foundation::MainQueue::post([done = std::move(done), error = std::move(error)] {
      if (done) done(error);
    });
  }).detach();
}

std::optional<foundation::Error> SmtpMailTransport::saveDraft(const ui::MailMessage&) {
  return Error(kSmtpErrorDomain, 5, "Drafts are not kept on this device");
}

}  // namespace mail
