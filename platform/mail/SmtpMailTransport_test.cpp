// Mail through a real SMTP server started for the test (aiosmtpd, testing/services).
#include "platform/mail/SmtpMailTransport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <stdlib.h>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/KeychainItems.h"
#include "testing/preload/ReadErrorChild.h"
#include "testing/services/ReadBack.h"
#include "testing/net/LoopbackPort.h"
#include "testing/net/HttpTestServers.h"
#include "testing/services/SmtpFixture.h"
#include "testing/home/WaitRanOut.h"

namespace mail {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Fixture for the tests that need a server. GoogleTest builds a new fixture object for each test,
// so each starts with its own `smtp`, which listens only once the test calls `start`.
class SmtpSending : public ::testing::Test {
 protected:
  std::optional<foundation::Error> send(SmtpMailTransport& t, const ui::MailMessage& m) { return sendFor(t, m); }

 public:
  // Turns the asynchronous `send` into a call that returns its outcome: nothing when the server
  // took the message, else the error. It is public because `expectThePasswordSaidUnreadable` is a
  // free function and cannot reach the protected `send`.
  std::optional<foundation::Error> sendFor(SmtpMailTransport& t, const ui::MailMessage& m) {
    // Kept apart from `outcome`, since an empty `outcome` is what success looks like and cannot
    // tell "finished" from "still sending".
    bool ended = false;
    std::optional<foundation::Error> outcome;
    t.send(m, [&](std::optional<foundation::Error> e) {
      ended = true;
      outcome = std::move(e);
    });
    // `done` runs on the main queue, so this thread has to run the main loop while it waits;
    // merely blocking here would keep the callback from ever running.
    EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return ended; }, testhome::waitLimit()));
    return outcome;
  }

 protected:
  // An account without encryption on the loopback address. The defaults leave user and password
  // empty, which goes with a server started without a login. The domain of `from` matters too: the
  // Message-ID test looks for it.
  MailAccount account(int port, std::string user = {}, std::string password = {}) {
    MailAccount a;
    a.server = "127.0.0.1";
    a.port = port;
    a.security = MailSecurity::None;
    a.user = std::move(user);
    a.password = std::move(password);
    a.from = "orders@orvo.test";
    return a;
  }
  services::SmtpFixture smtp;
};

TEST_F(SmtpSending, AMessageArrivesWithItsBodyAndEveryAttachmentByteForByte) {
  ASSERT_TRUE(smtp.start("rep", "s3cret pass")) << smtp.error();
  // The lambda is asked at each `canSend` and `send`, so the port is read from the running server
  // at that moment; the server has to be started before either call.
  SmtpMailTransport t([&] { return std::optional<MailAccount>(account(smtp.port(), "rep", "s3cret pass")); });
  ASSERT_TRUE(t.canSend());
  ui::MailMessage m;
  m.toRecipients = {"buyer@example.com"};
  m.ccRecipients = {"boss@example.com"};
  m.subject = "SO# 10001,10002 from Café Nord";
  // The wide run of blanks and the entity have to come back unchanged from the quoted-printable
  // encoding, not collapsed or decoded.
  m.body = "<p>Hello, C&amp;1!</p>                             <p>Thank you</p>";
  m.bodyIsHTML = true;
  std::string binary;
  // 10240 bytes, in which each byte value occurs 40 times, so NUL, CR, LF and the values above 127
  // all pass through the base64 encoding and its line breaks.
  for (int i = 0; i < 256 * 40; ++i) binary += static_cast<char>(i % 256);
  m.attachments = {{ui::ImageBytes(binary.begin(), binary.end()), "application/pdf", "SO#10001_from_Café Nord.pdf"},
                   {ui::ImageBytes{'P', 'K', 3, 4}, "application/zip", "SO10001.zip"}};
  auto error = send(t, m);
  ASSERT_FALSE(error) << error->text;
  ASSERT_EQ(smtp.waitForMessages(1), 1u);
  auto got = smtp.messages();
  ASSERT_EQ(got.size(), 1u);
  const auto& msg = got[0];
  // The envelope has to name the Cc recipient as well: the server delivers by the envelope, not by
  // the To and Cc headers.
  EXPECT_EQ(msg["envelopeTo"], (nlohmann::json{"buyer@example.com", "boss@example.com"}));
  EXPECT_EQ(msg["from"], "orders@orvo.test");
  EXPECT_EQ(msg["to"], "buyer@example.com");
  EXPECT_EQ(msg["subject"], m.subject);
  // `rfind(text, 0) == 0` means "starts with": the received part may carry something after the
  // body, such as a final line break, but nothing before it.
  EXPECT_EQ(msg["html"].get<std::string>().rfind(m.body, 0), 0u);
  ASSERT_EQ(msg["attachments"].size(), 2u);
  EXPECT_EQ(msg["attachments"][0]["fileName"], "SO#10001_from_Café Nord.pdf");
  EXPECT_EQ(msg["attachments"][0]["mimeType"], "application/pdf");
  EXPECT_EQ(msg["attachments"][0]["data"].get<std::string>(), binary);
  EXPECT_EQ(msg["attachments"][1]["fileName"], "SO10001.zip");
  EXPECT_EQ(msg["attachments"][1]["mimeType"], "application/zip");
  EXPECT_EQ(msg["attachments"][1]["data"].get<std::string>(), std::string("PK\x03\x04", 4));
  // Every byte of the message is 7-bit: the non-ASCII file name and subject went out encoded.
  EXPECT_TRUE(msg["ascii"].get<bool>());
  EXPECT_EQ(msg["strictError"], "");
}

// Sends the same message twice through one transport, so that nothing but the Message-ID can tell
// the two apart; the set of ids must then hold two entries.
TEST_F(SmtpSending, EachMessageHasAMessageIdOfItsOwn) {
  ASSERT_TRUE(smtp.start()) << smtp.error();
  SmtpMailTransport t([&] { return std::optional<MailAccount>(account(smtp.port())); });
  ui::MailMessage m;
  m.toRecipients = {"buyer@example.com"};
  m.subject = "Order";
  m.body = "text";
  // One name mixes quotes, a backslash and non-ASCII letters, so characters that need escaping in
  // a quoted name have to survive the encoded form too.
  m.attachments = {{ui::ImageBytes{'%', 'P', 'D', 'F'}, "application/pdf", "Übersicht \"Q4\"\\Köln ✓.pdf"}};
  ASSERT_FALSE(send(t, m));
  ASSERT_FALSE(send(t, m));
  ASSERT_EQ(smtp.waitForMessages(2), 2u);
  auto got = smtp.messages();
  ASSERT_EQ(got.size(), 2u);
  std::set<std::string> ids;
  for (const auto& msg : got) {
    const std::string id = msg["messageId"];
    EXPECT_EQ(id.front(), '<');
    EXPECT_EQ(id.back(), '>');
    EXPECT_NE(id.find("@orvo.test>"), std::string::npos) << id;
    ids.insert(id);
    EXPECT_TRUE(msg["ascii"].get<bool>());
    ASSERT_EQ(msg["attachments"].size(), 1u);
    EXPECT_EQ(msg["attachments"][0]["fileName"], m.attachments[0].fileName);
  }
  EXPECT_EQ(ids.size(), 2u);
}

TEST(SmtpHeaders, AttachmentNamesAreQuotedOrEncoded) {
  struct Case { const char* name; const char* fileName; const char* disposition; };
  // The encoded row works on UTF-8 bytes: "é" is C3 A9 and becomes %C3%A9, the blank becomes %20.
  // In the line break row CR and LF together give one space, after which the name is plain enough
  // to be quoted. An empty name leaves out the parameter altogether.
  const Case cases[] = {
      {"plain", "SO10001.zip", "attachment; filename=\"SO10001.zip\""},
      {"quote and backslash", "a\"b\\c.pdf", "attachment; filename=\"a\\\"b\\\\c.pdf\""},
      {"non-ASCII", "Café Nord.pdf", "attachment; filename*=UTF-8''Caf%C3%A9%20Nord.pdf"},
      {"line break leaves a space", "SO\r\n1.pdf", "attachment; filename=\"SO 1.pdf\""},
      {"no name", "", "attachment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attachmentDisposition(c.fileName), c.disposition);
  }
}

// Long headers fold as the RFCs say, and a strict MIME parser (Python's email package under
// its strict policy) reads back exactly the subject and file names that were sent.
TEST_F(SmtpSending, LongHeadersAreFoldedAndAStrictParserReadsThemBackExactly) {
  ASSERT_TRUE(smtp.start()) << smtp.error();
  SmtpMailTransport t([&] { return std::optional<MailAccount>(account(smtp.port())); });
  // The phrase has characters of two (ü, é), three (–, 注, ✓) and four (🍊) UTF-8 bytes, and its
  // repeats shift where an encoded word fills up. Cutting a word inside a character would garble
  // the subject that is read back.
  std::string nonAscii;
  while (nonAscii.size() < 220) nonAscii += "Bestellübersicht für Café Nord – 注文 ✓ 🍊 ";
  // The repeated phrase ends in a blank; a last word keeps this row about length alone, as blanks
  // at the ends have a row of their own.
  nonAscii += "Ende";
  // Eleven repeats of 28 characters plus "end" give 311 characters with many blanks, so this
  // subject can be folded at its own blanks without being encoded.
  std::string longAscii;
  while (longAscii.size() < 300) longAscii += "Order 10001 for Nord Store, ";
  longAscii += "end";
  // 58 repeats of 21 characters give 1218 without a single blank. There is no place to fold, and
  // unfolded it would break the limit of 998 characters a line, so it has to go as encoded words.
  std::string pastTheLineLimit;
  while (pastTheLineLimit.size() < 1200) pastTheLineLimit += "SO#10001,10002,10003,";
  struct Case {
    const char* name;
    std::string subject;
    std::string fileName;
  };
  // The last two rows hold short ASCII text that still cannot go as it is: a parser may drop
  // blanks at the ends, and would decode text that looks like an encoded word.
  const Case cases[] = {
      {"long, not ASCII", nonAscii, "Übersicht der Bestellungen für Café Nord und Söhne, Köln – 注文書 ✓ Dezember 2026.pdf"},
      {"long ASCII with blanks", longAscii,
       "Order confirmation for Nord Store \"North\" and its branches, December 2026, final version.pdf"},
      {"one word past 998 characters", pastTheLineLimit, "SO10001.pdf"},
      {"blanks at the ends and doubled", "  two  spaces  ", "name  with  spaces .pdf"},
      {"reads like an encoded word", "=?UTF-8?B?SGk=?= is not encoded", "=?UTF-8?B?SGk=?=.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::MailMessage m;
    m.toRecipients = {"buyer@example.com"};
    m.subject = c.subject;
    m.body = "text";
    m.attachments = {{ui::ImageBytes{'%', 'P', 'D', 'F'}, "application/pdf", c.fileName}};
    // Each send ends before the next begins, so the messages reach the server in table order; the
    // loop below relies on that when it pairs `got[i]` with `cases[i]`.
    auto error = send(t, m);
    ASSERT_FALSE(error) << error->text;
  }
  ASSERT_EQ(smtp.waitForMessages(std::size(cases)), std::size(cases));
  const auto got = smtp.messages();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& msg = got[i];
    EXPECT_EQ(msg["strictError"], "");
    EXPECT_EQ(msg["subject"], cases[i].subject);
    ASSERT_EQ(msg["attachments"].size(), 1u);
    EXPECT_EQ(msg["attachments"][0]["fileName"], cases[i].fileName);
    EXPECT_TRUE(msg["ascii"].get<bool>());
    // Every header line of ours keeps to 78 characters; libcurl writes the multipart's
    // Content-Type with its boundary (80 characters, within the hard limit) itself.
    for (const auto& line : msg["headerLinesPast78"]) {
      EXPECT_EQ(line.get<std::string>().rfind("Content-Type: multipart/mixed; boundary=", 0), 0u) << line;
      EXPECT_LE(line.get<std::string>().size(), 998u);
    }
    EXPECT_LE(msg["longestLine"].get<int>(), 998);
    // RFC 2047 allows an encoded word 75 characters, counting its charset, its encoding mark and
    // the delimiters.
    EXPECT_LE(msg["longestEncodedWord"].get<int>(), 75);
  }
}

TEST(SmtpHeaders, FieldsFoldBeforeABlankAndLineBreaksLeaveASpace) {
  struct Case {
    const char* name;
    std::string text;
    std::string field;
  };
  // In the fold row "Subject: " and the 57 a's take 66 characters, and a blank with the 10 b's
  // makes 77. Another blank and the c's would make 88, past 78, so the break goes before the
  // second blank, which then starts the next line. "Café" is the five bytes 43 61 66 C3 A9, in
  // base64 Q2Fmw6k=.
  const Case cases[] = {
      {"short", "Order 1", "Subject: Order 1"},
      {"line breaks leave one space", "Order\r\n1\rfor\nNord", "Subject: Order 1 for Nord"},
      {"empty", "", "Subject: "},
      {"folded at the last blank that fits",
       std::string(57, 'a') + " " + std::string(10, 'b') + " " + std::string(10, 'c'),
       "Subject: " + std::string(57, 'a') + " " + std::string(10, 'b') + "\r\n " + std::string(10, 'c')},
      {"not ASCII", "Café", "Subject: =?UTF-8?B?Q2Fmw6k=?="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(headerField("Subject", c.text), c.field);
  }
  // The run counts as a whole: four line break characters still leave one space.
  EXPECT_EQ(headerText("a\r\n\r\nb"), "a b");
}

TEST_F(SmtpSending, FailuresComeBackAndNothingIsSentHalfway) {
  ASSERT_TRUE(smtp.start("rep", "right")) << smtp.error();
  ui::MailMessage m;
  m.toRecipients = {"buyer@example.com"};
  // A subject that would add a Bcc header, and with it a recipient, if its line break reached the
  // wire. The failing rows carry it too, but it is checked on the message sent at the end.
  m.subject = "Line\r\nBcc: intruder@example.com";
  m.body = "text";
  struct Case {
    const char* name;
    std::optional<MailAccount> account;
    std::vector<std::string> to;
  };
  // "No recipient" is a list holding one empty address, not an empty list. That row has a working
  // account and server, so the missing address is the only thing that can make it fail.
  const Case cases[] = {
      {"no account", std::nullopt, {"buyer@example.com"}},
      {"no recipient", account(smtp.port(), "rep", "right"), {""}},
      {"nobody listening", account(net::testing::closedPort(), "rep", "right"), {"buyer@example.com"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpMailTransport t([&] { return c.account; });
    // `canSend` looks at the account, not at the server or the message, so it is true even for the
    // row where nobody listens.
    EXPECT_EQ(t.canSend(), c.account.has_value());
    m.toRecipients = c.to;
    auto error = send(t, m);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kSmtpErrorDomain);
    EXPECT_FALSE(error->text.empty());
    EXPECT_TRUE(t.saveDraft(m).has_value());
  }
  // A header value cannot carry another header.
  SmtpMailTransport t([&] { return std::optional<MailAccount>(account(smtp.port(), "rep", "right")); });
  // The loop left the last row's recipients in the shared message, so they are set again here.
  m.toRecipients = {"buyer@example.com"};
  ASSERT_FALSE(send(t, m));
  // The server has been running since before the failing rows, so a count of one also shows that
  // none of them delivered anything.
  ASSERT_EQ(smtp.waitForMessages(1), 1u);
  auto got = smtp.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["envelopeTo"], (nlohmann::json{"buyer@example.com"}));
  EXPECT_EQ(got[0]["subject"], "Line Bcc: intruder@example.com");
}

TEST_F(SmtpSending, TlsProtectsTheLoginAndAStartTlsAccountNeverLogsInInTheClear) {
  services::TempFolder keys("smtp-keys");
  const std::string cert = (keys.path() / "cert.pem").string(), key = (keys.path() / "key.pem").string();
  ASSERT_TRUE(net::testing::makeSelfSignedCertificate(cert, key));
  ui::MailMessage m;
  m.toRecipients = {"buyer@example.com"};
  m.subject = "Order";
  m.body = "text";
  // Pairs how the server speaks TLS with the account setting that matches it: an upgrade of a
  // plain connection, or TLS from the first byte.
  for (auto [tls, security] : {std::pair{services::SmtpTls::StartTls, MailSecurity::StartTls},
                               std::pair{services::SmtpTls::Implicit, MailSecurity::Tls}}) {
    SCOPED_TRACE(static_cast<int>(security));
    // A server for each pass, in place of the fixture's `smtp`, because the TLS mode is fixed when
    // it starts.
    services::SmtpFixture server;
    ASSERT_TRUE(server.start("rep", "secret", tls, cert, key)) << server.error();
    MailAccount a = account(server.port(), "rep", "secret");
    a.security = security;
    // The certificate is self-signed, so it serves as its own authority: without it as the CA
    // file, verification would have no root to end at.
    a.caFile = cert;
    SmtpMailTransport t([&] { return std::optional<MailAccount>(a); });
    auto error = send(t, m);
    ASSERT_FALSE(error) << error->text;
    EXPECT_EQ(server.waitForMessages(1), 1u);
  }
  // A server that offers no STARTTLS: the account asks for it, so nothing is sent.
  services::SmtpFixture plain;
  ASSERT_TRUE(plain.start("rep", "secret")) << plain.error();
  MailAccount a = account(plain.port(), "rep", "secret");
  a.security = MailSecurity::StartTls;
  SmtpMailTransport t([&] { return std::optional<MailAccount>(a); });
  ASSERT_TRUE(send(t, m));
  EXPECT_TRUE(plain.messages().empty());
}

// Sends through the user defaults' account (login "rep" at 127.0.0.1) while its password
// cannot be read: the send answers that the password could not be read, and why (`why`: the
// start of the reason), and the server is never asked for a login.
// A server already running (the rows of a table share one) is used as it is: what it was
// asked is kept, so a login or message of an earlier row is still seen.
void expectThePasswordSaidUnreadable(SmtpSending& test, services::SmtpFixture& smtp, const std::string& why) {
  if (!smtp.running()) {
    ASSERT_TRUE(smtp.start("rep", "right")) << smtp.error();
  }
  foundation::UserDefaults::resetStandard();
  auto& d = foundation::UserDefaults::standard();
  // Each setting is checked to be in force: with a missing server or login the send could fail for
  // another reason than the password.
  ASSERT_TRUE(d.setString(kMailServerKey, "127.0.0.1").inForce());
  ASSERT_TRUE(d.setInteger(kMailPortKey, smtp.port()).inForce());
  ASSERT_TRUE(d.setString(kMailSecurityKey, "None").inForce());
  ASSERT_TRUE(d.setString(kMailUserKey, "rep").inForce());
  ASSERT_TRUE(d.setString(kMailFromKey, "orders@orvo.test").inForce());
  // The default account source, so the account comes from the user defaults set above and its
  // password from the keychain.
  SmtpMailTransport t;
  // An unreadable password does not make the account unusable for `canSend`; the failure has to
  // show in the answer of `send`.
  ASSERT_TRUE(t.canSend());
  ui::MailMessage m;
  m.toRecipients = {"buyer@example.com"};
  m.subject = "Order";
  m.body = "text";
  const auto error = test.sendFor(t, m);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kSmtpErrorDomain);
  // A search, not a comparison: `why` is just the start of the reason, and the text may go on
  // after it.
  EXPECT_NE(error->text.find("The mail password of rep at 127.0.0.1 could not be read: " + why), std::string::npos)
      << error->text;
  EXPECT_EQ(smtp.logins(), std::vector<std::string>{});
  EXPECT_TRUE(smtp.messages().empty());
}

// Why the keychain file of the test could not be read, as the account says it.
std::string unreadableKeychain() {
  return "The keychain file " + std::string(std::getenv("KESTRA_KEYCHAIN_FILE")) + " could not be read (";
}

// The device's mail with the keychain unreadable (a read error of its storage, a folder in
// the file's place): never a login with the user's name and an empty password.
TEST_F(SmtpSending, AKeychainThatCannotBeReadIsSaidAndNoLoginIsSent) {
  // This test runs itself again in a child process, which takes this branch and checks only the
  // failing read. It returns before the setup below, so the keychain variable has to be set
  // already when the child starts.
  if (readerrors::inReadErrorChild()) {
    expectThePasswordSaidUnreadable(*this, smtp, unreadableKeychain());
    return;
  }
  services::TempFolder home("smtp-keychain");
  const fs::path file = home.path() / "login.keychain.json";
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::setenv("KESTRA_KEYCHAIN_FILE", file.c_str(), 1);
  // A good password is stored first, so the file exists and is valid, and the failure can come
  // only from reading it.
  ASSERT_TRUE(MailAccount::storePassword("127.0.0.1", "rep", "right"));
  const auto stored = readback::readFile(file);
  ASSERT_TRUE(stored);
  {
    SCOPED_TRACE("a read error of the storage");
    const auto child = readerrors::runThisTestWithReadErrors({file});
    EXPECT_EQ(child.status, 0) << child.output;
    // The failed read must not have led to a rewrite: the file still holds the bytes stored before
    // the child ran.
    EXPECT_EQ(readback::readFile(file), stored);
  }
  {
    SCOPED_TRACE("a folder in the file's place");
    // The file has to go first, as a folder cannot be created under a name that a file holds.
    fs::remove(file);
    fs::create_directory(file);
    expectThePasswordSaidUnreadable(*this, smtp, unreadableKeychain());
  }
  ::unsetenv("KESTRA_KEYCHAIN_FILE");
  ::unsetenv("XDG_CONFIG_HOME");
  foundation::UserDefaults::resetStandard();
}

// A keychain item for the account's server and login whose data is no password (not base64,
// empty, missing), or no item at all, is a password that could not be read, as an unreadable
// keychain is: said, and no login with the user's name and an empty or garbled password.
TEST_F(SmtpSending, AStoredPasswordThatCannotBeDecodedIsSaidAndNoLoginIsSent) {
  services::TempFolder home("smtp-password-data");
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::setenv("KESTRA_KEYCHAIN_FILE", (home.path() / "login.keychain.json").c_str(), 1);
  // The attributes that identify the item, used for removing it as well as adding it, so the rows
  // differ only in `v_Data`.
  const nlohmann::json query = {{"class", "inet"}, {"srvr", "127.0.0.1"}, {"acct", "rep"}, {"ptcl", "smtp"}};
  // The base64 of "right" is cmlnaHQ=. The first three rows each spoil it in one way: a "*" for
  // the "a", the final "=" left off (seven characters), a "=" in place of the "l". In `data`,
  // nullopt means an item without `v_Data`, while "-" is a mark that no item is added at all.
  const struct {
    const char* row;
    std::optional<std::string> data;
    std::string why;
  } rows[] = {
      {"a character outside base64", "cmln*HQ=", "its keychain item's data is not base64 text"},
      {"a length that is not base64's", "cmlnaHQ", "its keychain item's data is not base64 text"},
      {"padding inside", "cm=naHQ=", "its keychain item's data is not base64 text"},
      {"empty", "", "its keychain item holds an empty password"},
      {"missing", std::nullopt, "its keychain item holds no password data"},
      {"no item", "-", "no password is stored for it in the keychain"},
  };
  auto& keychain = security::KeychainItems::shared();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    const int removed = keychain.remove(query);  // the row before's
    // Not found is accepted because the first row has no earlier item to remove.
    ASSERT_TRUE(removed == security::kSecSuccess || removed == security::kSecItemNotFound) << removed;
    auto item = query;
    if (r.data) item["v_Data"] = *r.data;
    // An empty optional compares unequal to "-", so the "missing" row does add its item, just
    // without data.
    if (r.data != "-") {
      ASSERT_EQ(keychain.add(item), security::kSecSuccess);
    }
    // The rows share one server, which the first call starts; its list of logins is kept, so the
    // check in each row covers the earlier rows as well.
    expectThePasswordSaidUnreadable(*this, smtp, r.why);
  }
  // An empty password is not stored, so it is never read back as one.
  EXPECT_FALSE(MailAccount::storePassword("127.0.0.1", "rep", ""));
  ::unsetenv("KESTRA_KEYCHAIN_FILE");
  ::unsetenv("XDG_CONFIG_HOME");
  foundation::UserDefaults::resetStandard();
}

}  // namespace
}  // namespace mail
