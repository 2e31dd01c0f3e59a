/*
 * Opens the channel for one protocol string of a connected accessory and wraps its descriptor in a
 * stream pair. Session::open checks the accessory and the protocol, then either connects to a
 * socket and sends the request, or opens the serial device listed at the protocol's position. A
 * socket session is returned before the accessory has answered, so a refusal shows up later on the
 * streams and not in `error`.
 */
#include "platform/accessory/Session.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/accessory/FdStream.h"

namespace accessory {

namespace {

foundation::Error sessionError(int code, const std::string& text) {
  return foundation::Error(kAccessoryErrorDomain, code, text);
}

// A speed not listed falls back to 115200 without an error; 250000, for example, gives B115200.
speed_t speedFor(int baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B115200;
  }
}

// Connects to the accessory's socket and sends the session request. -1 on failure.
int openSocketChannel(const std::string& path, const std::string& protocol, foundation::Error* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero: with Linux's 108-byte sun_path, 107 characters
  // is the longest that fits.
  if (path.size() >= sizeof addr.sun_path) {
    fail(error, sessionError(-1, "accessory socket path too long"));
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Non-blocking: a listener that does not accept (full backlog) refuses at once.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    fail(error, sessionError(-errno, std::strerror(errno)));
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, because close() may overwrite errno.
    int e = errno;
    ::close(fd);
    fail(error, sessionError(-e, std::string("cannot reach the accessory: ") + std::strerror(e)));
    return -1;
  }
  std::string request = protocol + kSessionRequestTerminator;
  // A partial send counts as failure too: nothing here would send the rest, and the accessory
  // would lack the terminator.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != ssize_t(request.size())) {
    int e = errno;
    ::close(fd);
    fail(error, sessionError(-e, "cannot send the session request"));
    return -1;
  }
  return fd;
}

int openSerialChannel(const std::string& device, int baud, foundation::Error* error) {
  // O_NOCTTY keeps the port from becoming the process's controlling terminal, and O_NONBLOCK keeps
  // open() from waiting for a carrier signal.
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fail(error, sessionError(-errno, "cannot open " + device + ": " + std::strerror(errno)));
    return -1;
  }
  termios tio{};
  // A device that has no terminal settings is used as it is.
  if (tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
    // With software flow control on, the bytes 0x11 and 0x13 could be taken as control signals
    // instead of data.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    cfsetispeed(&tio, speedFor(baud));
    cfsetospeed(&tio, speedFor(baud));
    tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

}  // namespace

Session::Session(std::shared_ptr<Accessory> accessory, std::string protocolString,
                 std::shared_ptr<FdInput> input, std::shared_ptr<FdOutput> output)
    : accessory_(std::move(accessory)),
      protocolString_(std::move(protocolString)),
      input_(std::move(input)),
      output_(std::move(output)) {}

std::shared_ptr<Session> Session::open(const std::shared_ptr<Accessory>& accessory,
                                       const std::string& protocolString, foundation::Error* error) {
  if (!accessory || !accessory->isConnected()) {
    fail(error, sessionError(-2, "the accessory is not connected"));
    return nullptr;
  }
  const auto& protocols = accessory->protocolStrings();
  auto it = std::find(protocols.begin(), protocols.end(), protocolString);
  if (it == protocols.end()) {
    fail(error, sessionError(-3, "the accessory does not offer " + protocolString));
    return nullptr;
  }
  const AccessoryEndpoint& ep = accessory->endpoint();
  FdStreamPair pair;
  if (ep.kind == AccessoryEndpoint::Kind::Socket) {
    int fd = openSocketChannel(ep.socketPath, protocolString, error);
    if (fd < 0) return nullptr;
    pair = makeFdStreamPair(fd, kSessionAcceptByte);
  } else {
    size_t index = size_t(it - protocols.begin());
    // Devices are matched to protocols by position: with two protocols and one device, the second
    // has index 1, which is out of range and fails.
    if (index >= ep.serialDevices.size()) {
      fail(error, sessionError(-3, "no serial device for " + protocolString));
      return nullptr;
    }
    int fd = openSerialChannel(ep.serialDevices[index], ep.baudRate, error);
    if (fd < 0) return nullptr;
    // No acknowledgement byte, so these streams open without waiting for the accessory.
    pair = makeFdStreamPair(fd);
  }
  // Uses `new` because std::make_shared cannot reach the private constructor.
  return std::shared_ptr<Session>(
      new Session(accessory, protocolString, std::move(pair.input), std::move(pair.output)));
}

}  // namespace accessory
