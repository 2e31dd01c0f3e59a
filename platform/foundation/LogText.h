#pragma once
// Text on its way to a log line (the SDK's log hook, the agent's log file, the console and
// the log upload): addresses in it lose their user information, so that a password given
// in an address never reaches a log.

#include <string>
#include <string_view>

namespace foundation {

// `text` with the user information ("user:password@") taken out of every address in it:
// "https://alice:pw@host", "https:/alice:pw@host", "//alice:pw@host" and the scheme-less
// "alice:pw@host:443" alike, also with an "@" inside the password, percent-encoded user
// information and IPv6 literals ("alice:pw@[::1]:443"). A scheme-less word loses the part
// before its "@" only when that part has a ":" or a "%": an e-mail address such as
// "alice@example.com" is left as it is. Only a name of letters, digits, "_", "." and "-"
// before an "=" counts as one in front of the address ("serverIP=alice:pw@host"), and an
// address with a scheme further on in the word ("alice:pw@host/?next=https://...") does not
// keep the first one's user information.
std::string withoutUserInfo(std::string_view text);

}  // namespace foundation
