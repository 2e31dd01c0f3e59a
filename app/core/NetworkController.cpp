#include "app/core/NetworkController.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/RunLoop.h"

namespace orvo {

using foundation::RunLoop;

NetworkController& NetworkController::sharedInstance() {
  static NetworkController* shared = [] {
    const char* host = std::getenv("KESTRA_DEBUG_HOST");
    return new NetworkController(host && *host ? host : "127.0.0.1", kDebugPort);
  }();
  return *shared;
}

NetworkController::NetworkController(std::string host, int port) : host_(std::move(host)), port_(port) {}

NetworkController::~NetworkController() {
  if (fd_ >= 0) {
    if (loop_) loop_->removeFd(fd_);
    ::close(fd_);
  }
}

void NetworkController::setMessageReceivedBlock(MessageBlock b) {
  std::lock_guard<std::mutex> lock(blocksMutex_);
  messageReceivedBlock_ = std::move(b);
}
void NetworkController::setConnectionOpenedBlock(ConnectionBlock b) {
  std::lock_guard<std::mutex> lock(blocksMutex_);
  connectionOpenedBlock_ = std::move(b);
}
void NetworkController::setConnectionFailedBlock(ConnectionBlock b) {
  std::lock_guard<std::mutex> lock(blocksMutex_);
  connectionFailedBlock_ = std::move(b);
}
void NetworkController::setConnectionClosedBlock(ConnectionBlock b) {
  std::lock_guard<std::mutex> lock(blocksMutex_);
  connectionClosedBlock_ = std::move(b);
}

void NetworkController::notifyConnectionBlock(const ConnectionBlock& block) {
  ConnectionBlock copy;
  {
    std::lock_guard<std::mutex> lock(blocksMutex_);
    copy = block;
  }
  if (copy) copy(*this);
}

void NetworkController::connect() {
  if (isConnected() || opening_) return;
  if (!openConnection()) notifyConnectionBlock(connectionFailedBlock_);
}

// A controller with no connection, open or being opened, has nothing to close: its failed block
// says so, once a call. Asked from inside a closed or failed block (a caller that tidies up on
// every end), it is part of the end being told, and the two would otherwise call each other
// without end.
void NetworkController::disconnect() {
  if (fd_ >= 0) {
    closeConnection();
    return;
  }
  if (!tellingEnd_) tellEnd(connectionFailedBlock_);
}

void NetworkController::tellEnd(const ConnectionBlock& block) {
  struct Telling {
    bool& flag;
    bool before;
    ~Telling() { flag = before; }
  } telling{tellingEnd_, tellingEnd_};
  tellingEnd_ = true;
  notifyConnectionBlock(block);
}

void NetworkController::sendMessage(const std::string& message) {
  outputBuffer_.insert(outputBuffer_.end(), message.begin(), message.end());
  outputBuffer_.insert(outputBuffer_.end(), messageDelimiter_.begin(), messageDelimiter_.end());
  writeOutputBufferToStream();
}

bool NetworkController::openConnection() {
  isInputStreamOpen_ = false;
  isOutputStreamOpen_ = false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  std::string port = std::to_string(port_);
  if (::getaddrinfo(host_.c_str(), port.c_str(), &hints, &result) != 0 || !result) return false;
  int fd = ::socket(result->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::freeaddrinfo(result);
    return false;
  }
  int r = ::connect(fd, result->ai_addr, result->ai_addrlen);
  ::freeaddrinfo(result);
  if (r < 0 && errno != EINPROGRESS) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  ++connection_;
  opening_ = true;
  loop_ = &RunLoop::current();
  loop_->addFd(fd_, EPOLLIN | EPOLLOUT, [this](int, uint32_t events) { handleEvent(events); });
  inputBuffer_.clear();
  searchFrom_ = 0;
  outputBuffer_.clear();
  return true;
}

void NetworkController::handleEvent(uint32_t events) {
  if (fd_ < 0) return;
  // A block called on the way (opened, message, closed) may close this connection and open
  // another (whose descriptor may well have the same number): the events are this
  // connection's, and what is left of them is not the new one's.
  const uint64_t connection = connection_;
  if (opening_) {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0 || (events & EPOLLERR)) {
      closeConnection();
      return;
    }
    if (!(events & (EPOLLOUT | EPOLLIN))) return;
    opening_ = false;
    // Both directions of the socket are open now.
    isInputStreamOpen_ = true;
    finishOpeningConnection();
    if (fd_ < 0 || connection_ != connection) return;
    isOutputStreamOpen_ = true;
    finishOpeningConnection();
    if (fd_ < 0 || connection_ != connection) return;
  }
  if (events & EPOLLIN) {
    readFromStreamToInputBuffer();
    if (fd_ < 0 || connection_ != connection) return;
  } else if (events & (EPOLLHUP | EPOLLERR)) {
    closeConnection();
    return;
  }
  if (events & EPOLLOUT) writeOutputBufferToStream();
  // Only ask for writability while something waits to be written.
  if (connection_ == connection && fd_ >= 0 && loop_) loop_->modifyFd(fd_, outputBuffer_.empty() ? EPOLLIN : (EPOLLIN | EPOLLOUT));
}

void NetworkController::finishOpeningConnection() {
  if (!isConnected()) return;
  notifyConnectionBlock(connectionOpenedBlock_);
  writeOutputBufferToStream();
}

void NetworkController::readFromStreamToInputBuffer() {
  uint8_t chunk[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      inputBuffer_.insert(inputBuffer_.end(), chunk, chunk + n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    // End of stream or a read error: what arrived before is still delivered (unless a
    // message's block has closed this connection already, and maybe opened another).
    const uint64_t connection = connection_;
    parseIncomingData();
    if (connection_ == connection) closeConnection();
    return;
  }
  parseIncomingData();
}

void NetworkController::parseIncomingData() {
  // The messages are cut from the front of the buffer in one erase at the end, and a search
  // resumes where the previous read's search ended: erasing each message on its own, or
  // searching a long message again from its start on every read, makes a stream of many
  // short messages, or one long one, cost time quadratic in its length.
  const std::string& d = messageDelimiter_;
  size_t start = 0;
  size_t from = std::min(searchFrom_, inputBuffer_.size());
  while (fd_ >= 0 && start < inputBuffer_.size()) {
    const auto begin = inputBuffer_.begin();
    const auto it = std::search(begin + static_cast<std::ptrdiff_t>(std::max(start, from)), inputBuffer_.end(),
                                d.begin(), d.end());
    if (it == inputBuffer_.end()) {
      // No delimiter ends before the buffer's end; the next one may start in its last bytes.
      from = std::max({start, from, inputBuffer_.size() - std::min(inputBuffer_.size(), d.size() - 1)});
      break;
    }
    std::string message(begin + static_cast<std::ptrdiff_t>(start), it);
    start = static_cast<size_t>(it - begin) + d.size();
    MessageBlock block;
    {
      std::lock_guard<std::mutex> lock(blocksMutex_);
      block = messageReceivedBlock_;
    }
    if (block) block(*this, message);
    // The block may have closed the connection (and opened another), which empties the
    // buffer: nothing of it is left to cut.
    if (inputBuffer_.size() < start) return;
  }
  inputBuffer_.erase(inputBuffer_.begin(), inputBuffer_.begin() + static_cast<std::ptrdiff_t>(start));
  searchFrom_ = from > start ? from - start : 0;
}

void NetworkController::writeOutputBufferToStream() {
  if (!isConnected() || outputBuffer_.empty() || fd_ < 0) return;
  ssize_t n = ::send(fd_, outputBuffer_.data(), outputBuffer_.size(), MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      if (loop_) loop_->modifyFd(fd_, EPOLLIN | EPOLLOUT);
      return;
    }
    disconnect();
    return;
  }
  outputBuffer_.erase(outputBuffer_.begin(), outputBuffer_.begin() + n);
  if (!outputBuffer_.empty() && loop_) loop_->modifyFd(fd_, EPOLLIN | EPOLLOUT);
}

// The connection is taken down first and its closed (or failed) block called after, with the
// controller already closed. A block may connect again (a debug host that restarts): called
// while the old socket still stood, its `connect` would find the controller open, or still
// opening, and do nothing, and the teardown after it would close whatever it had opened.
void NetworkController::closeConnection() {
  if (fd_ < 0) return;
  const bool wasOpen = isConnected();
  int fd = fd_;
  fd_ = -1;
  opening_ = false;
  if (loop_) loop_->removeFd(fd);
  ::close(fd);
  isInputStreamOpen_ = false;
  isOutputStreamOpen_ = false;
  inputBuffer_.clear();
  searchFrom_ = 0;
  outputBuffer_.clear();
  tellEnd(wasOpen ? connectionClosedBlock_ : connectionFailedBlock_);
}

}  // namespace orvo
