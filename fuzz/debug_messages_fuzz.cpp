// Feeds arbitrary bytes as what the debug host sends to the application's debug connection
// (`NetworkController`), over a real loopback connection: the input's first byte sets the
// size of the pieces the host writes (0: all at once), the rest is the stream. Every message
// up to a carriage return arrives whole and in order, the bytes after the last one are
// dropped when the host hangs up, and the connection ends with exactly one closed block. A
// message "bye" makes the receiver disconnect at once: nothing after it arrives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/NetworkController.h"
#include "platform/foundation/RunLoop.h"

namespace debug_messages {

// The debug host's listening socket on a free loopback port, made once.
struct Host {
  int fd = -1;
  int port = 0;
  Host() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port = ntohs(a.sin_port);
  }
};

Host& host() {
  static Host* h = new Host();
  return *h;
}

// The messages a receiver must see: each piece before a carriage return, up to and with
// the first "bye".
std::vector<std::string> expectedMessages(std::string_view stream) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t cr; (cr = stream.find('\r', start)) != std::string_view::npos; start = cr + 1) {
    out.emplace_back(stream.substr(start, cr - start));
    if (out.back() == "bye") break;
  }
  return out;
}

}  // namespace debug_messages

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const size_t piece = data[0] == 0 ? size : size_t(data[0]) * 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto& loop = foundation::RunLoop::current();

  orvo::NetworkController receiver("127.0.0.1", debug_messages::host().port);
  std::vector<std::string> messages;
  int opened = 0, closed = 0, failed = 0;
  receiver.setMessageReceivedBlock([&](orvo::NetworkController& c, const std::string& m) {
    messages.push_back(m);
    if (m == "bye") c.disconnect();
  });
  receiver.setConnectionOpenedBlock([&](orvo::NetworkController&) { ++opened; });
  receiver.setConnectionClosedBlock([&](orvo::NetworkController&) { ++closed; });
  receiver.setConnectionFailedBlock([&](orvo::NetworkController&) { ++failed; });
  receiver.connect();
  if (failed != 0) std::abort();
  // Loopback completes the handshake in the kernel: the host's side is ready at once.
  const int peer = ::accept4(debug_messages::host().fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (peer < 0) std::abort();

  size_t sent = 0;
  while (sent < stream.size() && closed == 0) {
    const size_t n = std::min(piece, stream.size() - sent);
    const ssize_t w = ::send(peer, stream.data() + sent, n, MSG_NOSIGNAL);
    if (w > 0) sent += size_t(w);
    else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    // A full socket waits for the receiver's read, which the loop runs.
    loop.runOnce(w > 0 ? foundation::Duration::zero() : foundation::RunLoop::kForever);
  }
  ::close(peer);
  if (!loop.runUntil([&] { return closed > 0; })) std::abort();

  if (opened != 1 || closed != 1 || failed != 0) std::abort();
  if (messages != debug_messages::expectedMessages(stream)) std::abort();
  return 0;
}
