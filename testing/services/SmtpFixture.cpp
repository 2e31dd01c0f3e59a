#include "testing/services/SmtpFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace services {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The server: aiosmtpd's controller with its Mailbox (Maildir) handler, until SIGTERM.
constexpr const char* kServerScript = R"PY(
import signal, ssl, sys
from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult, LoginPassword

port, maildir, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
tls, certificate, key, logins = sys.argv[5], sys.argv[6], sys.argv[7], sys.argv[8]

def authenticator(server, session, envelope, mechanism, auth_data):
    with open(logins, "a") as f:
        login = auth_data.login.decode("utf-8", "replace") if isinstance(auth_data, LoginPassword) else ""
        f.write("%s %s\n" % (mechanism, login))
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
          and auth_data.password.decode() == password)
    return AuthResult(success=ok)

options = {}
if user:
    options = dict(authenticator=authenticator, auth_require_tls=tls == "starttls", auth_required=True)
if tls != "none":
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(certificate, key)
    if tls == "starttls":
        options.update(tls_context=context, require_starttls=True)
    else:
        options.update(ssl_context=context)
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})

class SharedPortController(Controller):
    # The test holds the port bound (with SO_REUSEPORT, never listening) while the server
    # runs, so that no server of a test running beside can take it; this one joins it.
    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, host=self.hostname, port=self.port,
                                       ssl=self.ssl_context, reuse_port=True)

controller = SharedPortController(Mailbox(maildir), hostname="127.0.0.1", port=port, **options)
controller.start()
print("listening", flush=True)
signal.sigwait({signal.SIGTERM, signal.SIGINT})
controller.stop()
)PY";

// Reads every message of the Maildir with Python's MIME parser under its strict policy
// (a defect is an error) and prints them as JSON. A message the strict parser refuses is
// read again with the default policy and carries the refusal in "strictError".
constexpr const char* kReadScript = R"PY(
import base64, email, email.policy, json, os, re, sys
folder = os.path.join(sys.argv[1], "new")
names = sorted(os.listdir(folder), key=lambda n: (os.stat(os.path.join(folder, n)).st_mtime_ns, n))

def read(raw, policy):
    m = email.message_from_bytes(raw, policy=policy)
    item = {"envelopeTo": [a.strip() for a in str(m.get("X-RcptTo", "")).split(",") if a.strip()],
            "from": str(m.get("From", "")), "to": str(m.get("To", "")),
            "subject": str(m.get("Subject", "")), "messageId": str(m.get("Message-ID", "")),
            "html": "", "text": "", "attachments": []}
    for part in m.walk():
        if part.is_multipart():
            continue
        if part.get_content_disposition() == "attachment" or part.get_filename():
            item["attachments"].append({"fileName": part.get_filename() or "",
                                        "mimeType": part.get_content_type(),
                                        "data": base64.b64encode(part.get_payload(decode=True) or b"").decode()})
        elif part.get_content_type() == "text/html":
            item["html"] += part.get_content()
        elif part.get_content_type() == "text/plain":
            item["text"] += part.get_content()
    return item

out = []
for name in names:
    with open(os.path.join(folder, name), "rb") as f:
        raw = f.read()
    try:
        item = read(raw, email.policy.strict)
        item["strictError"] = ""
    except Exception as e:
        item = read(raw, email.policy.default)
        item["strictError"] = "%s: %s" % (type(e).__name__, e) or "defect"
    lines = raw.split(b"\n")
    header = raw.split(b"\n\n", 1)[0].split(b"\n")
    item["ascii"] = all(b < 128 for b in raw)
    item["longestLine"] = max(len(l.rstrip(b"\r")) for l in lines)
    item["headerLinesPast78"] = [l.rstrip(b"\r").decode("ascii", "replace") for l in header
                                 if len(l.rstrip(b"\r")) > 78]
    item["longestEncodedWord"] = max([len(w) for w in re.findall(rb"=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=", raw)] or [0])
    out.append(item)
print(json.dumps(out))
)PY";

std::string decodeBase64(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int value = 0, bits = -8;
  for (char c : in) {
    const auto at = chars.find(c);
    if (at == std::string::npos) continue;
    value = (value << 6) + static_cast<int>(at);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

}  // namespace

bool SmtpFixture::start(const std::string& user, const std::string& password, SmtpTls tls,
                        const std::string& certificate, const std::string& key) {
  const auto root = folder_.path();
  if (root.empty()) {
    error_ = "no temporary folder for the SMTP server";
    return false;
  }
  // The handler makes the Maildir (with its tmp, new and cur folders) itself.
  writeFile(root / "server.py", kServerScript);
  writeFile(root / "read.py", kReadScript);
  // A port taken from the pool and kept by a socket of ours: a port that was free a moment
  // ago can be taken by another test's server before this one binds it, and this server's
  // start would then be waiting on the other's listener (a TLS client meeting plain text).
  if (!reservePort()) return false;
  const char* mode = tls == SmtpTls::StartTls ? "starttls" : tls == SmtpTls::Implicit ? "tls" : "none";
  if (!server_.start({kPython, (root / "server.py").string(), std::to_string(port_), (root / "mail").string(), user,
                      password, mode, certificate, key, (root / "logins").string()},
                     root / "server.log", port_)) {
    error_ = server_.error();
    if (error_.find("No module named 'aiosmtpd'") != std::string::npos)
      error_ += "\npython3-aiosmtpd is not installed (scripts/install-deps installs it)";
    return false;
  }
  return true;
}

SmtpFixture::~SmtpFixture() {
  server_.stop();
  if (reserved_ >= 0) ::close(reserved_);
}

bool SmtpFixture::reservePort() {
  if (reserved_ >= 0) ::close(reserved_);
  reserved_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Set before the bind, so that the server may join it; a bind to port 0 still takes a
  // port no other socket holds.
  if (reserved_ < 0 || ::setsockopt(reserved_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
      ::bind(reserved_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(reserved_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error_ = std::string("no loopback port for the SMTP server: ") + std::strerror(errno);
    return false;
  }
  port_ = ntohs(addr.sin_port);
  return true;
}

size_t SmtpFixture::waitForMessages(size_t count, std::chrono::milliseconds limit) {
  const auto folder = folder_.path() / "mail" / "new";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
      ++n;
    if (n >= count || std::chrono::steady_clock::now() > deadline) return n;
    // Waits for the server to deliver (a short poll of the Maildir).
    ::poll(nullptr, 0, 20);
  }
}

std::vector<std::string> SmtpFixture::logins() {
  std::vector<std::string> out;
  const std::string text = readFile(folder_.path() / "logins");
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

nlohmann::json SmtpFixture::messages() {
  // Nothing delivered (the Maildir's "new" is empty or not made yet): no message to parse,
  // and no Python started to say so.
  std::error_code ec;
  if (std::filesystem::directory_iterator(folder_.path() / "mail" / "new", ec) == std::filesystem::directory_iterator())
    return nlohmann::json::array();
  const std::string command =
      std::string(kPython) + " " + (folder_.path() / "read.py").string() + " " + (folder_.path() / "mail").string();
  std::string output;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    ::pclose(p);
  }
  auto list = nlohmann::json::parse(output, nullptr, false);
  if (!list.is_array()) return nlohmann::json::array();
  for (auto& m : list)
    for (auto& a : m["attachments"]) a["data"] = decodeBase64(a["data"].get<std::string>());
  return list;
}

}  // namespace services
