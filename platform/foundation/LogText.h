#pragma once
// Text on its way to a log line (the SDK's log hook, the agent's log file, the console and
// the log upload): addresses in it lose their user information, so that a password given
// in an address never reaches a log.

#include <string>
#include <string_view>

namespace foundation {

// `text` with the user information ("user:password@") taken out of every address in it,
// wherever the address stands: "https://alice:pw@host", "https:/alice:pw@host",
// "//alice:pw@host", the scheme-less "alice:pw@host:443" and "serverIP=alice:pw@host", a
// query value ("?proxy=alice:pw@host", "?next=//alice:pw@host"), a fragment, a JSON string
// value; also with percent-encoded user information, with the whole address percent-encoded
// once or more ("?next=https%3A%2F%2Falice%3Apw%40host", "server=alice%253Apw%2540host": the
// text after each round of decoding is searched too, and what is found there goes from the
// text as written), with IPv6 literals and with host names beyond ASCII
// ("alice:pw@ñandu.example"). A password may hold any character (quotes, white space, braces, "#", "/", "?", "@", control characters), so
// where the user information begins is taken generously: when in doubt, more goes. After
// "//" everything up to the last "@" before a host goes, unless that authority ended ("/",
// "?", "#") before any ":"; without "//" the user name begins after the last separator in
// front of the stretch's first ":" or "%", and the stretch ends at white space (outside a
// JSON string). A word without "//", ":" or "%" before its "@" is an e-mail address and
// stays ("alice@example.com"), as does an "@" that no host follows ("10:30 @ noon").
// What a completed address ("@host" and then "/", a space, a quote) is followed by is read
// afresh. Linear in the text's length (a pass over it and over each round of its decoding).
std::string withoutUserInfo(std::string_view text);

}  // namespace foundation
