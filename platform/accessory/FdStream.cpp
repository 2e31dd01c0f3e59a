/*
 * Turns one descriptor into an input and an output stream that share an FdLink, which holds the
 * handshake result and closes the descriptor once both sides have released it. Only the input side
 * watches the descriptor: its callback first consumes the acknowledgement byte, if one is
 * expected, and later reports readable bytes. The handshake result travels from there to the
 * output side, so a pair with an acknowledgement byte opens for writing only if its input side is
 * opened and scheduled too. Each side guards its state with its own mutex and lets go of it before
 * calling the delegate, which may therefore read or close during an event.
 */
#include "platform/accessory/FdStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace accessory {

// The shared end of a pair: the descriptor, whether the pair is open (handshake done),
// and the two sides, which it tells when the handshake ends.
class FdLink {
 public:
  FdLink(int fd, std::optional<uint8_t> ack) : fd_(fd), ack_(ack), open_(!ack) {
    // Settled once so that each write can pick send or write without asking again; if fstat fails,
    // the descriptor counts as no socket.
    struct stat st {};
    isSocket_ = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  }
  // Covers a link that its two sides did not both release; after the second release fd_ is -1, so
  // nothing is closed twice.
  ~FdLink() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  bool isSocket() const { return isSocket_; }
  bool isOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }
  bool isFailed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }
  std::optional<uint8_t> ack() const { return ack_; }
  // Ends the handshake; returns whether this call changed the state.
  bool finishHandshake(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first result stands: a link is never both open and failed, and a link without an
    // acknowledgement byte starts open, so it gets false here.
    if (open_ || failed_) return false;
    if (ok)
      open_ = true;
    else
      failed_ = true;
    return true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count starts at 2, one for each side, so a side must release exactly once; its
    // `released` flag sees to that.
    if (--users_ == 0 && fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  // Weak, because both sides own the link; strong pointers back would form a cycle and the
  // descriptor would never be closed.
  std::weak_ptr<class FdInputStream> input;
  std::weak_ptr<class FdOutputStream> output;

 private:
  int fd_;
  const std::optional<uint8_t> ack_;
  bool isSocket_ = false;
  std::mutex mutex_;
  bool open_;
  bool failed_ = false;
  int users_ = 2;
};

namespace {

// What both sides share: status, the loop they are scheduled on, a pending open event.
class SideState {
 public:
  StreamStatus status = StreamStatus::NotOpen;
  // Borrowed, not owned: the loop has to outlive the time the stream is scheduled on it.
  foundation::RunLoop* loop = nullptr;
  // Set when the stream opened with no loop to report on; the next schedule() posts the event and
  // clears it.
  bool openEventPending = false;
  bool released = false;
};

}  // namespace

class FdInputStream final : public FdInput {
 public:
  explicit FdInputStream(std::shared_ptr<FdLink> link) : link_(std::move(link)) {}
  ~FdInputStream() override { close(); }

  void open() override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (s_.status != StreamStatus::NotOpen) return;
    if (link_->isFailed()) {
      s_.status = StreamStatus::Error;
      postLocked(StreamEvent::ErrorOccurred);
      return;
    }
    s_.status = StreamStatus::Opening;
    if (link_->isOpen()) {
      becomeOpenLocked();
    } else {
      // Without a loop this does nothing, and schedule() starts the watch later because the status
      // is Opening.
      armLocked();
    }
  }

  void close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The destructor calls close() again, so a second call must not release the link twice.
    if (s_.released) return;
    // The watch has to go before release(), which may close the descriptor and free its number for
    // reuse.
    disarmLocked();
    s_.status = StreamStatus::Closed;
    s_.released = true;
    link_->release();
  }

  StreamStatus status() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return s_.status;
  }

  void schedule(foundation::RunLoop& loop) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s_.loop == &loop) return;
    // Must run while s_.loop still names the old loop, since that is where the watch is removed.
    disarmLocked();
    s_.loop = &loop;
    if (s_.openEventPending) {
      s_.openEventPending = false;
      postLocked(StreamEvent::OpenCompleted);
    }
    if (s_.status == StreamStatus::Opening || s_.status == StreamStatus::Open) armLocked();
  }

  void remove(foundation::RunLoop& loop) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s_.loop != &loop) return;
    disarmLocked();
    s_.loop = nullptr;
  }

  ssize_t read(uint8_t* buffer, size_t maxLength) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Has to come before the system call: a read of length 0 returns 0, which would be taken for
    // the end of the stream below.
    if (maxLength == 0) return 0;
    if (s_.status == StreamStatus::AtEnd) return 0;
    if (s_.status != StreamStatus::Open) {
      errno = EBADF;
      return -1;
    }
    ssize_t n = ::read(link_->fd(), buffer, maxLength);
    if (n > 0) {
      // Tells onReadable() that the delegate did read during the event, so the watch may stay;
      // armLocked() restores it if an earlier unread report ended it.
      readSinceReport_ = true;
      armLocked();
      return n;
    }
    if (n == 0) {
      // The watch is not removed here; onReadable() drops it when it next finds the status is no
      // longer Open.
      s_.status = StreamStatus::AtEnd;
      postLocked(StreamEvent::EndEncountered);
      return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      // armLocked() may make calls that change errno, and the caller needs the original value to
      // tell "nothing yet" from a failure.
      int saved = errno;
      readSinceReport_ = true;
      armLocked();
      errno = saved;
      return -1;
    }
    s_.status = StreamStatus::Error;
    postLocked(StreamEvent::ErrorOccurred);
    return -1;
  }

  bool hasBytesAvailable() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s_.status != StreamStatus::Open) return false;
    pollfd p{link_->fd(), POLLIN, 0};
    // Hang-up and error count as available, so that the caller goes on to read() and learns of the
    // end or failure there. The zero timeout keeps this from waiting.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
  }

  // Called by the link when the handshake ended (any thread).
  void linkOpened(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s_.status != StreamStatus::Opening) return;
    if (ok) {
      becomeOpenLocked();
    } else {
      disarmLocked();
      s_.status = StreamStatus::Error;
      postLocked(StreamEvent::ErrorOccurred);
    }
  }

 private:
  void becomeOpenLocked();
  // The descriptor stays watched while the stream's owner reads it when told, so a stream
  // that is read costs no call to the loop per report; one whose report went unread (or that
  // ended) is unwatched until the next read, so it reports once instead of spinning.
  void armLocked() {
    if (!s_.loop || armed_ || s_.released) return;
    // The loop's callback holds only a weak pointer, so a watch does not keep an abandoned stream
    // alive.
    std::weak_ptr<FdInputStream> weak =
        std::static_pointer_cast<FdInputStream>(shared_from_this());
    armed_ = s_.loop->addFd(link_->fd(), EPOLLIN, [weak](int, uint32_t) {
      if (auto self = weak.lock()) self->onReadable();
    });
  }
  void disarmLocked() {
    if (armed_ && s_.loop) s_.loop->removeFd(link_->fd());
    armed_ = false;
  }
  // Queues the event because callers hold mutex_, which the delegate's own calls will need; this
  // relies on perform() not running the task before it returns. Without a loop only OpenCompleted
  // is remembered; other events are dropped and show only in the status.
  void postLocked(StreamEvent event) {
    if (!s_.loop) {
      if (event == StreamEvent::OpenCompleted) s_.openEventPending = true;
      return;
    }
    std::weak_ptr<Stream> weak = shared_from_this();
    s_.loop->perform([weak, event] {
      if (auto self = std::static_pointer_cast<FdInputStream>(weak.lock()))
        self->deliver(event);
    });
  }
  void deliver(StreamEvent event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked again on delivery: an event queued before close() is not reported after it.
      if (s_.released) return;
    }
    (void)notify(event);
  }
  void onReadable();

  std::shared_ptr<FdLink> link_;
  mutable std::mutex mutex_;
  SideState s_;
  bool armed_ = false;
  bool readSinceReport_ = false;
};

class FdOutputStream final : public FdOutput {
 public:
  explicit FdOutputStream(std::shared_ptr<FdLink> link) : link_(std::move(link)) {}
  ~FdOutputStream() override { close(); }

  void open() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s_.status != StreamStatus::NotOpen) return;
    // The handshake may have ended before this side was opened; linkOpened() ignored it then, so
    // the result is taken from the link.
    if (link_->isFailed()) {
      s_.status = StreamStatus::Error;
      postLocked(StreamEvent::ErrorOccurred);
      return;
    }
    s_.status = StreamStatus::Opening;
    if (link_->isOpen()) {
      s_.status = StreamStatus::Open;
      postLocked(StreamEvent::OpenCompleted);
    }
  }
  void close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s_.released) return;
    s_.status = StreamStatus::Closed;
    s_.released = true;
    link_->release();
  }
  StreamStatus status() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return s_.status;
  }
  void schedule(foundation::RunLoop& loop) override {
    std::lock_guard<std::mutex> lock(mutex_);
    s_.loop = &loop;
    if (s_.openEventPending) {
      s_.openEventPending = false;
      postLocked(StreamEvent::OpenCompleted);
    }
  }
  void remove(foundation::RunLoop& loop) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s_.loop == &loop) s_.loop = nullptr;
  }
  ssize_t write(const uint8_t* data, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s_.status != StreamStatus::Open) {
      errno = EBADF;
      return -1;
    }
    if (length == 0) return 0;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE signal;
    // the flag exists only for sockets, hence the two calls.
    ssize_t n = link_->isSocket() ? ::send(link_->fd(), data, length, MSG_NOSIGNAL | MSG_DONTWAIT)
                                  : ::write(link_->fd(), data, length);
    if (n >= 0) return n;
    // A full descriptor gives 0, not an error, so callers must retry on 0 and also expect short
    // counts: 100 bytes may be taken as 60, then 0, then 40.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    s_.status = StreamStatus::Error;
    postLocked(StreamEvent::ErrorOccurred);
    return -1;
  }
  bool hasSpaceAvailable() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s_.status != StreamStatus::Open) return false;
    pollfd p{link_->fd(), POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT);
  }

  void linkOpened(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s_.status != StreamStatus::Opening) return;
    s_.status = ok ? StreamStatus::Open : StreamStatus::Error;
    postLocked(ok ? StreamEvent::OpenCompleted : StreamEvent::ErrorOccurred);
  }

 private:
  void postLocked(StreamEvent event) {
    if (!s_.loop) {
      if (event == StreamEvent::OpenCompleted) s_.openEventPending = true;
      return;
    }
    std::weak_ptr<Stream> weak = shared_from_this();
    s_.loop->perform([weak, event] {
      auto self = std::static_pointer_cast<FdOutputStream>(weak.lock());
      if (!self) return;
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (self->s_.released) return;
      }
      (void)self->notify(event);
    });
  }

  std::shared_ptr<FdLink> link_;
  mutable std::mutex mutex_;
  SideState s_;
};

void FdInputStream::becomeOpenLocked() {
  s_.status = StreamStatus::Open;
  postLocked(StreamEvent::OpenCompleted);
  // Starts the watch for a plain pair; after a handshake it is normally in place already and this
  // changes nothing.
  armLocked();
}

void FdInputStream::onReadable() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (s_.released) return;
  if (s_.status == StreamStatus::Opening) {
    // Waiting for the acceptance byte of the handshake.
    uint8_t byte = 0;
    // Reads exactly one byte so that data sent right behind it stays in the descriptor: of 0x06
    // 0x41, only 0x06 is taken here. End of file or a read error makes `ok` false.
    ssize_t n = ::read(link_->fd(), &byte, 1);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      armLocked();
      return;
    }
    bool ok = n == 1 && link_->ack() && byte == *link_->ack();
    // The link changes before the output side is told, so an output open() running meanwhile
    // either finds the result in the link or is already Opening when linkOpened() comes.
    if (!link_->finishHandshake(ok)) return;
    // linkOpened() locks this same non-recursive mutex.
    lock.unlock();
    linkOpened(ok);
    if (auto out = link_->output.lock()) out->linkOpened(ok);
    return;
  }
  if (s_.status != StreamStatus::Open) {
    disarmLocked();
    return;
  }
  // Cleared before the delegate runs, so that afterwards it shows whether this report led to a
  // read.
  readSinceReport_ = false;
  foundation::RunLoop* const reportedOn = s_.loop;
  lock.unlock();
  const auto held = notify(StreamEvent::HasBytesAvailable);
  lock.lock();
  // A stream moved to another loop meanwhile is watched there; that watch is not this
  // report's to end.
  if (s_.loop == reportedOn && (!readSinceReport_ || s_.status != StreamStatus::Open))
    disarmLocked();
}

FdStreamPair makeFdStreamPair(int fd, std::optional<uint8_t> ackByte) {
  int flags = fcntl(fd, F_GETFL, 0);
  // The streams read and write with their mutex held, on the loop's thread in the handshake, so a
  // call that blocked would stall both.
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  auto link = std::make_shared<FdLink>(fd, ackByte);
  auto in = std::make_shared<FdInputStream>(link);
  auto out = std::make_shared<FdOutputStream>(link);
  link->input = in;
  link->output = out;
  return FdStreamPair{in, out};
}

std::pair<FdStreamPair, FdStreamPair> makeSocketStreamPairs() {
  int fds[2];
  // On failure both pairs hold null streams, which the caller has to check for.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  return {makeFdStreamPair(fds[0]), makeFdStreamPair(fds[1])};
}

}  // namespace accessory
