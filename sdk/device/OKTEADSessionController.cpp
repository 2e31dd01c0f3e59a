/*
 * Keeps one accessory session and moves bytes through a buffer in each direction. Stream events
 * reach handleEvent, which drains incoming bytes into readData_ and posts a notification; readers
 * then take them with peekData, readData or readBuffer. Outgoing bytes are appended to writeData_
 * and leave as the output stream has space, the rest on later stream events. A null session_ means
 * closed, and events are then ignored.
 */
#include "sdk/device/OKTEADSessionController.h"

#include <algorithm>

#include "platform/foundation/NotificationCenter.h"

namespace kestra {

namespace {
constexpr const char* kSessionNotConnected = "not connected";
// One read takes at most this many bytes; the loop reads again while bytes remain.
constexpr size_t kReadChunk = 128;
}  // namespace

std::shared_ptr<OKTEADSessionController> OKTEADSessionController::sharedController() {
  static const std::shared_ptr<OKTEADSessionController> shared = create(accessory::AccessoryManager::shared());
  return shared;
}

std::shared_ptr<OKTEADSessionController> OKTEADSessionController::create(accessory::AccessoryManager& registry) {
  // A shared_ptr must own the object before a session is opened, because the streams and the
  // accessory get their delegate from weak_from_this.
  return std::shared_ptr<OKTEADSessionController>(new OKTEADSessionController(registry));
}

OKTEADSessionController::~OKTEADSessionController() { closeSession(); }

// The closeSession call also empties the write buffer, so bytes queued before this call are not
// sent in the new session.
int OKTEADSessionController::openSessionWithProtocol(const std::string& protocol) {
  protocolString_ = protocol;
  // A second session on the same protocol may be refused while the old one is open.
  closeSession();
  // Cleared so that the null check after the loop means no match this time, not a leftover from an
  // earlier open.
  accessory_.reset();
  const auto attached = registry_.connectedAccessories();
  if (attached.empty()) return kEADNoAccessory;
  for (const auto& a : attached) {
    const auto& strings = a->protocolStrings();
    if (std::find(strings.begin(), strings.end(), protocol) != strings.end()) {
      accessory_ = a;
      break;
    }
  }
  if (!accessory_) return kEADProtocolNotFound;
  auto session = accessory::Session::open(accessory_, protocol);
  if (!session) return kEADSessionNotCreated;
  session_ = session;
  accessory_->setDelegate(weak_from_this());
  loop_ = &foundation::RunLoop::current();
  // The session's own descriptor streams, called directly (each by its sealed type).
  const auto start = [&](auto& s) {
    // Set before open() so that an event raised during opening already has its receiver.
    s.setDelegate(weak_from_this());
    if (!s.deliversOwnEvents()) s.schedule(*loop_);
    s.open();
  };
  start(*session->inputStream());
  start(*session->outputStream());
  // Code run while the streams start may have closed the session. The local pointer kept it alive
  // until here, and the caller then gets 54 instead of 50.
  return session_ ? kEADSessionOpened : kEADSessionGone;
}

void OKTEADSessionController::closeSession() {
  if (session_) {
    const auto stop = [&](auto& s) {
      s.close();
      if (loop_ && !s.deliversOwnEvents()) s.remove(*loop_);
      s.clearDelegate();
    };
    stop(*session_->inputStream());
    stop(*session_->outputStream());
  }
  session_.reset();
  // Leftovers such as half a message must not run into the next session, which may speak the other
  // protocol.
  writeData_.clear();
  readData_.clear();
}

void OKTEADSessionController::writeData(const Bytes& data) {
  writeData_.insert(writeData_.end(), data.begin(), data.end());
  writeBuffered();
}

std::optional<Bytes> OKTEADSessionController::readData(size_t count) {
  // With 10 bytes buffered, a count of 8 leaves 2, and a second 8 returns nullopt. A count of 0
  // gives an empty Bytes, not nullopt.
  if (readData_.size() < count) return std::nullopt;
  Bytes out(readData_.begin(), readData_.begin() + long(count));
  readData_.erase(readData_.begin(), readData_.begin() + long(count));
  return out;
}

std::optional<Bytes> OKTEADSessionController::peekData(size_t count) const {
  if (readData_.size() < count) return std::nullopt;
  return Bytes(readData_.begin(), readData_.begin() + long(count));
}

std::string OKTEADSessionController::identity(std::string accessory::AccessoryIdentity::*field) const {
  if (!session_) return kSessionNotConnected;
  return session_->accessory()->identity().*field;
}

std::string OKTEADSessionController::accessoryName() const { return identity(&accessory::AccessoryIdentity::name); }
std::string OKTEADSessionController::accessoryManufacturer() const {
  return identity(&accessory::AccessoryIdentity::manufacturer);
}
std::string OKTEADSessionController::accessoryModel() const {
  return identity(&accessory::AccessoryIdentity::modelNumber);
}
std::string OKTEADSessionController::accessorySerialNumber() const {
  return identity(&accessory::AccessoryIdentity::serialNumber);
}
std::string OKTEADSessionController::accessoryFirmwareRevision() const {
  return identity(&accessory::AccessoryIdentity::firmwareRevision);
}
std::string OKTEADSessionController::accessoryHardwareRevision() const {
  return identity(&accessory::AccessoryIdentity::hardwareRevision);
}

void OKTEADSessionController::handleEvent(accessory::Stream& stream, accessory::StreamEvent event) {
  if (!session_) return;
  if (event == accessory::StreamEvent::HasBytesAvailable && &stream == session_->inputStream().get())
    readAvailable();
  else if ((event == accessory::StreamEvent::HasSpaceAvailable || event == accessory::StreamEvent::OpenCompleted) &&
           &stream == session_->outputStream().get())
    // Bytes written before the session was accepted go out once it is open.
    writeBuffered();
}

void OKTEADSessionController::accessoryDidDisconnect(const std::shared_ptr<accessory::Accessory>& accessory) {
  if (session_ && session_->accessory() == accessory) closeSession();
}

void OKTEADSessionController::readAvailable() {
  auto input = session_->inputStream();
  uint8_t chunk[kReadChunk];
  while (input->hasBytesAvailable()) {
    const ssize_t n = input->read(chunk, sizeof chunk);
    // Stopping here still posts below, so observers can be called with nothing new in the buffer.
    if (n <= 0) break;
    readData_.insert(readData_.end(), chunk, chunk + n);
  }
  // Keep this object alive through observers that close the session.
  auto self = shared_from_this();
  // Sent once per drain, not per chunk, so one call may have to handle several messages.
  foundation::NotificationCenter::defaultCenter().post(kEADSessionDataReceivedNotification, this);
}

void OKTEADSessionController::writeBuffered() {
  if (!session_) return;
  auto output = session_->outputStream();
  while (!writeData_.empty() && output->hasSpaceAvailable()) {
    const ssize_t n = output->write(writeData_.data(), writeData_.size());
    if (n <= 0) break;  // kept; the next space event tries again
    // The stream may take only part: if it accepts 128 of 300 bytes, the other 172 move to the
    // front for the next pass.
    writeData_.erase(writeData_.begin(), writeData_.begin() + n);
  }
}

}  // namespace kestra
