/*
 * Checks the path from stored settings and keychain item to a finished `MailAccount`, with the
 * defaults and the keychain pointed at a temporary folder.
 */
#include "platform/mail/MailAccount.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/services/ServiceProcess.h"

namespace mail {
namespace {

TEST(MailAccount, ComesFromTheUserDefaultsWithItsPasswordFromTheKeychain) {
  services::TempFolder folder("mail-account");
  ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
  ::setenv("KESTRA_KEYCHAIN_FILE", (folder.path() / "login.keychain.json").c_str(), 1);
  // Comes after the environment is set, so that the standard defaults used from here on belong to
  // the temporary folder.
  foundation::UserDefaults::resetStandard();
  auto& d = foundation::UserDefaults::standard();
  EXPECT_FALSE(MailAccount::fromUserDefaults());  // no server, no account

  struct Case {
    const char* security;
    long long port;
    MailSecurity expected;
    std::string url;
  };
  // The order matters: a null `security` leaves the key unset, which works only before a later
  // case sets it. Port 0 asks for the usual port of the security mode, while 2525 overrides the 25
  // that "none" would give.
  const Case cases[] = {{nullptr, 0, MailSecurity::StartTls, "smtp://mail.example.com:587"},
                        {"TLS", 0, MailSecurity::Tls, "smtps://mail.example.com:465"},
                        {"none", 2525, MailSecurity::None, "smtp://mail.example.com:2525"}};
  EXPECT_TRUE(d.setString(kMailServerKey, "mail.example.com").inForce());
  EXPECT_TRUE(d.setString(kMailUserKey, "rep").inForce());
  ASSERT_TRUE(MailAccount::storePassword("mail.example.com", "rep", "first"));
  // The colon, the space and the two-byte character must all survive the base64 round trip.
  ASSERT_TRUE(MailAccount::storePassword("mail.example.com", "rep", "pa:ss w\xC3\xB6rd"));  // replaces
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.security) {
      EXPECT_TRUE(d.setString(kMailSecurityKey, c.security).inForce());
    }
    // Written for every case, zero included, because the defaults keep their values from one case
    // to the next.
    EXPECT_TRUE(d.setInteger(kMailPortKey, c.port).inForce());
    auto a = MailAccount::fromUserDefaults();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->security, c.expected);
    EXPECT_EQ(a->url(), c.url);
    EXPECT_EQ(a->user, "rep");
    EXPECT_EQ(a->from, "rep");  // the login when no sender is set
    EXPECT_EQ(a->password, "pa:ss w\xC3\xB6rd");
  }
  // An explicit sender takes the place of the login name that the loop saw as the fallback.
  EXPECT_TRUE(d.setString(kMailFromKey, "orders@example.com").inForce());
  EXPECT_EQ(MailAccount::fromUserDefaults()->from, "orders@example.com");
  // The password is not written into the user defaults.
  EXPECT_TRUE(d.synchronize().inForce());
  EXPECT_EQ(services::readFile(folder.path() / "config" / foundation::Paths::applicationName() / "defaults.json").find("w\xC3\xB6rd"), std::string::npos);
}

}  // namespace
}  // namespace mail
