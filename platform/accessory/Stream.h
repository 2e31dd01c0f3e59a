#pragma once
// Byte streams with the platform's stream semantics: an input side and an output side,
// each opened, scheduled on a run loop and closed on its own, reporting events to a
// delegate on the thread of the run loop it is scheduled on.
//
// Events follow the platform's rules:
// - `OpenCompleted` once the stream is open (for a pair that needs a handshake, only after
//   it succeeded);
// - `HasBytesAvailable` when bytes can be read; it is reported again only after the delegate
//   has called `read()` with room for at least one byte, so a delegate that leaves bytes
//   unread (a full buffer) is not called again until it reads;
// - `EndEncountered` when the far end closed the link (after every byte was read);
// - `ErrorOccurred` when the link failed.
//
// The delegate is held weakly: a stream never keeps its owner alive, and an event for an
// owner that has gone is dropped. A delegate may let go of the stream inside an event, also one
// told within a call of the stream: `notify` holds the stream for the rest of that call. Streams themselves are shared (`std::shared_ptr`). The
// delegate is the caller's code, called only behind the door (platform/foundation/CallerDoor.h):
// one that throws ends that event's call, and the stream goes on (an unread report is as one
// the delegate left unread: the next read brings the next report).
//
// A stream may be the caller's (a driver is handed any pair), so it is an interface the caller
// implements: code that holds a stream of unknown make holds it in the door's types and calls it
// only behind the door, where a call that throws ends as the stream's own failure does (an
// error, the link's end). The library's own streams have sealed types of their own (FdStream.h,
// the SDK's module and adapter pairs) that no caller derives from: those are called directly,
// with no door on the road of every read and write.
//
// Streams that deliver their own events (from a radio queue or a simulated link) answer
// true to `deliversOwnEvents()`; callers must not schedule those on a run loop.
//
// Thread safety: `read`/`write`/`hasBytesAvailable`/`hasSpaceAvailable`/`status` may be
// called from any thread; a stream's events never run concurrently with each other.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/foundation/CallerDoor.h"
#include "platform/foundation/RunLoop.h"

namespace accessory {

enum class StreamStatus : int {
  NotOpen = 0,
  Opening = 1,
  Open = 2,
  Reading = 3,
  Writing = 4,
  AtEnd = 5,
  Closed = 6,
  Error = 7,
};

enum class StreamEvent : int {
  None = 0,
  OpenCompleted = 1,
  HasBytesAvailable = 2,
  HasSpaceAvailable = 4,
  ErrorOccurred = 8,
  EndEncountered = 16,
};

class Stream;

class StreamDelegate : public virtual foundation::CallerInterface {
 public:
  ~StreamDelegate() override = default;
  virtual void handleEvent(Stream& stream, StreamEvent event) = 0;
};

class Stream : public std::enable_shared_from_this<Stream>, public virtual foundation::CallerInterface {
 public:
  ~Stream() override = default;

  virtual void open() = 0;
  // Stops events and releases the stream's side of the link. Safe more than once.
  virtual void close() = 0;
  virtual StreamStatus status() const = 0;

  // Events go to `delegate` on the loop the stream is scheduled on. A stream scheduled on
  // no loop reports nothing (unless it delivers its own events).
  virtual void schedule(foundation::RunLoop& loop) = 0;
  virtual void remove(foundation::RunLoop& loop) = 0;
  virtual bool deliversOwnEvents() const { return false; }

  void setDelegate(std::weak_ptr<StreamDelegate> delegate);
  void clearDelegate();
  // The delegate, for its owner; the stream calls it only through its slot.
  std::shared_ptr<StreamDelegate> delegate() const;

 protected:
  // Calls the delegate (if it is still alive) with `event`, behind the door, and answers the
  // stream held for the rest of the call that told it: a delegate may let go of the stream
  // inside the event (an `OpenCompleted` told within the caller's own `open`), and the code
  // after the event keeps the answer while it goes on with the stream. Every stream is shared
  // (`std::shared_ptr`): its code after an event touches itself only while it holds the answer.
  [[nodiscard]] foundation::CallerHold notify(StreamEvent event);

 private:
  foundation::CallerSlot<StreamDelegate> delegate_{"Stream"};
};

class InputStream : public Stream {
 public:
  // Reads up to `maxLength` bytes. Returns the count read, 0 at the end of the stream (or
  // when `maxLength` is 0), -1 on error or when nothing is available on an open stream
  // (errno EAGAIN) - callers test `hasBytesAvailable()` first or stop on < 1.
  virtual ssize_t read(uint8_t* buffer, size_t maxLength) = 0;
  virtual bool hasBytesAvailable() const = 0;
};

class OutputStream : public Stream {
 public:
  // Writes up to `length` bytes without blocking. Returns the count accepted (0 when the
  // link has no room right now) or -1 when the link failed or the stream is not open.
  virtual ssize_t write(const uint8_t* data, size_t length) = 0;
  virtual bool hasSpaceAvailable() const = 0;
};

}  // namespace accessory
