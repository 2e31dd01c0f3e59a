#include "sdk/hub/HidrawReader.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "platform/foundation/Files.h"
#include "platform/foundation/MainQueue.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/transport/KXUNISDKCommRunLoop.h"

namespace kestra {

namespace {
constexpr uint32_t kMagtekVendor = 0x0801;
}

// The stand-in session a reader driver is given: it names the device and takes no writes.
class HidrawReader::Stream final : public EAStream {
 public:
  Stream() { setConnected(true); }
  bool write(int, const uint8_t*, size_t) override { return false; }
  bool isOpen() const override { return connected(); }
  void disconnect() override { setConnected(false); }
};

std::string hidrawProtocolFor(uint32_t vendor) {
  return vendor == kMagtekVendor ? "com.magtek.msr" : "hid.barcode";
}

bool parseHidUevent(const std::string& uevent, HidrawDevice& out) {
  std::istringstream in(uevent);
  bool haveId = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("HID_NAME=", 0) == 0) out.name = line.substr(9);
    if (line.rfind("HID_ID=", 0) == 0) {
      unsigned bus = 0, vendor = 0, product = 0;
      // "0003:00000801:00000002" gives vendor 0x0801 and product 2. With fewer than three numbers
      // the line is ignored.
      if (std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, &vendor, &product) == 3) {
        out.vendor = vendor;
        out.product = product;
        haveId = true;
      }
    }
  }
  // The protocol is derived after the loop and only from a parsed ID, so the order of the uevent
  // lines does not matter.
  if (haveId) out.protocol = hidrawProtocolFor(out.vendor);
  return haveId;
}

std::vector<HidrawDevice> listHidrawDevices(const std::string& sysClass) {
  std::vector<HidrawDevice> out;
  // No device known when the system lists none; one whose facts it does not give is skipped.
  const auto listing = foundation::files::listFolder(sysClass);
  if (!listing.ok()) return out;
  for (const auto& entry : listing.entries()) {
    const auto uevent = foundation::files::readFile(entry.path / "device" / "uevent", {.maxBytes = 64 * 1024});
    HidrawDevice d;
    if (!uevent.ok() || !parseHidUevent(uevent.bytes(), d)) continue;
    d.path = "/dev/" + entry.name;
    out.push_back(std::move(d));
  }
  return out;
}

std::shared_ptr<HidrawReader> HidrawReader::open(const HidrawDevice& device,
                                                 std::shared_ptr<AccessoryManagerDelegate> driver, int fd,
                                                 KXUNISDKCommRunLoop* commRunLoop) {
  if (!driver) return nullptr;
  if (fd < 0) fd = ::open(device.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // not a file read: a device node
  if (fd < 0) return nullptr;
  std::shared_ptr<HidrawReader> r(new HidrawReader());
  r->driver_.keep(std::move(driver));
  const auto claim = r->driver_.ask<bool>("accessoryShouldConnect", [&](AccessoryManagerDelegate& d) {
    return d.accessoryShouldConnect(device.name, {device.protocol}).has_value();
  });
  // No answer from the driver counts as a refusal. The descriptor is closed here even if the
  // caller passed it in, as the reader has not taken it over yet.
  if (!claim.valueOr(false)) {
    ::close(fd);
    return nullptr;
  }
  r->fd_ = fd;
  r->comm_ = commRunLoop ? commRunLoop : &KXUNISDKCommRunLoop::sharedClass();
  r->stream_ = std::make_shared<Stream>();
  r->stream_->setDeviceName(device.name);
  r->stream_->setDeviceModel("hidraw");
  // The delegate must be in place before the connection is announced, and both come before the
  // descriptor is watched, so the driver hears of the connection ahead of any report.
  r->stream_->setDelegate(r->driver_.handOver());
  r->open_ = true;
  r->stream_->driverConnected();
  r->comm_->run(r.get());
  // The loop's callback holds only a weak reference, so it does not keep the reader alive, and
  // locking it keeps the reader in place for the whole drain.
  std::weak_ptr<HidrawReader> weak = r;
  r->comm_->runLoop()->addFd(fd, EPOLLIN, [weak](int, uint32_t) {
    if (auto self = weak.lock()) self->readable();
  });
  return r;
}

HidrawReader::~HidrawReader() {
  // Closing first takes the descriptor off the loop. Were its number released earlier, the system
  // could reuse it while the loop still watched it.
  close();
  if (fd_ >= 0) ::close(fd_);
}

bool HidrawReader::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void HidrawReader::readable() {
  uint8_t report[kMaxReport];
  // The drain ends when a read finds nothing more, so a descriptor handed to `open` must be
  // non-blocking, or the run-loop thread would wait here.
  for (;;) {
    const ssize_t n = ::read(fd_, report, sizeof report);
    if (n > 0) {
      (void)stream_->driverData(1, report, int(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    close();  // end of file or an error: the device went away
    return;
  }
}

void HidrawReader::close() {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    // Clearing the flag under the lock lets just one of several closers go on. The lock is
    // released before the loop and stream are called.
    open_ = false;
  }
  if (auto* loop = comm_->runLoop()) loop->removeFd(fd_);
  comm_->stop(this);
  stream_->disconnect();
  auto stream = stream_;
  // The posted notice captures the stream and a driver lease instead of the reader, so it can
  // still run after the reader is destroyed.
  foundation::MainQueue::post([stream, driver = driver_.lease()] { stream->driverDisconnected(); });
}

}  // namespace kestra
