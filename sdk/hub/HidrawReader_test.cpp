// The hidraw back end: reports read from a descriptor reach the same reader drivers as hub
// ports. Always tested over a packet socket pair (one read, one report, as hidraw gives
// them); tested with a real hidraw node made through the kernel's uhid where the machine
// has it.
#include "sdk/hub/HidrawReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/foundation/RunLoop.h"
#include "sdk/hub/HubReaders.h"
#include "sdk/transport/GlobalQueue.h"
#include "sdk/transport/KXUNISDKCommRunLoop.h"
#include "testing/devices/base/RecordingDelegate.h"
#include "testing/devices/hub/SimulatedHub.h"
#include "testing/home/WaitRanOut.h"

namespace kestra {
namespace {

// Writes the driver's callbacks down as text lines, which the tests then wait for.
struct Readers final : HubReaderDelegate {
  std::shared_ptr<devices::CallRecorder> log = std::make_shared<devices::CallRecorder>();
  void connectionState(int s) override { log->add("state:" + std::to_string(s), true); }
  // The first byte of the data is left out of the line, so the tests compare the barcode text
  // alone. The data must not be empty.
  void kxdev_barcodeData(const Bytes& b) override { log->add("barcode:" + std::string(b.begin() + 1, b.end()), true); }
};

// Covers the ID before and after the name, a missing ID and a malformed one. In the last two the
// vendor stays 0 and the protocol stays empty.
TEST(Hidraw, UeventIdentity) {
  struct Case {
    const char* uevent;
    bool ok;
    uint32_t vendor;
    const char* protocol;
  } cases[] = {
      {"HID_ID=0003:00000801:00000002\nHID_NAME=Swipe Reader\n", true, 0x0801, "com.magtek.msr"},
      {"HID_NAME=Scanner\nHID_ID=0003:00000C2E:00000B61\n", true, 0x0C2E, "hid.barcode"},
      {"HID_NAME=No id\n", false, 0, ""},
      {"HID_ID=zz\n", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uevent);
    HidrawDevice d;
    EXPECT_EQ(parseHidUevent(c.uevent, d), c.ok);
    EXPECT_EQ(d.vendor, c.vendor);
    EXPECT_EQ(d.protocol, c.protocol);
  }
}

// Types `text` and Enter as key and release reports into `fd`.
void type(int fd, const std::string& text) {
  // All zeros means no modifiers and no keys, which decodes to nothing. It separates two presses
  // of the same character, as on a real keyboard.
  const Bytes release(8, 0);
  for (char c : text + "\r") {
    auto r = devices::SimulatedHub::keyReport(c);
    ASSERT_TRUE(r);
    ASSERT_EQ(::write(fd, r->data(), r->size()), 8);
    ASSERT_EQ(::write(fd, release.data(), release.size()), 8);
  }
}

// Follows a whole session over a socket pair: connection, one scanned code, then removal of the
// device.
TEST(Hidraw, KeyboardScannerReportsReachTheBarcodeDriver) {
  int sv[2];
  // The reader drains until no packet is left, so its end must be non-blocking.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  // The reader keeps a plain pointer to this run loop, so the loop must outlive it.
  KXUNISDKCommRunLoop comm;
  auto readers = std::make_shared<Readers>();
  auto barcode = BarcodeHID::create();
  barcode->setDelegate(readers);
  HidrawDevice dev{"/dev/hidraw-test", "Scanner", 0x0C2E, 0x0B61, "hid.barcode"};
  // The reader owns `sv[0]` from here on, which is why the test closes only `sv[1]`.
  auto reader = HidrawReader::open(dev, barcode, sv[0], &comm);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(readers->log->waitForLine("state:2"));
  type(sv[1], "A-42");
  EXPECT_TRUE(readers->log->waitForLine("barcode:A-42"));
  ::close(sv[1]);  // unplugged
  // Closing the peer makes the next read return 0, which closes the reader. The open flag is
  // cleared before the driver's notice is posted, so once this line arrives `isOpen` can be
  // checked without waiting.
  EXPECT_TRUE(readers->log->waitForLine("state:1"));
  EXPECT_FALSE(reader->isOpen());
  reader.reset();
  // Waits for the reader's request on the run loop to be given back before the loop itself is
  // destroyed.
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return comm.requestCounter() == 0; }, testhome::waitLimit()));
}

// The device offers the magnetic-stripe protocol to the barcode driver, which must refuse it.
// `open` closes `sv[0]` itself on refusal, leaving only the peer to close here.
TEST(Hidraw, DriverThatDeclinesGetsNothing) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
  KXUNISDKCommRunLoop comm;
  HidrawDevice dev{"/dev/hidraw-test", "Reader", 0x0801, 2, "com.magtek.msr"};
  EXPECT_FALSE(HidrawReader::open(dev, BarcodeHID::create(), sv[0], &comm));
  ::close(sv[1]);
}

// A boot keyboard's report descriptor (HID 1.11, appendix B.1), input part only.
const uint8_t kKeyboardDescriptor[] = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x06, 0x75, 0x08,
    0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

// Creates a virtual keyboard in the kernel, so this test also covers the sysfs listing and opening
// a node by its path, which the socket tests bypass.
TEST(Hidraw, KernelUhidKeyboardThroughHidraw) {
  const int uhid = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (uhid < 0) GTEST_SKIP() << "the kernel's uhid is not available here (/dev/uhid: " << std::strerror(errno) << ")";
  uhid_event ev{};
  ev.type = UHID_CREATE2;
  // The search below finds the device by this exact name, so the two strings must stay equal.
  std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "Kestra test scanner");
  ev.u.create2.rd_size = sizeof kKeyboardDescriptor;
  std::memcpy(ev.u.create2.rd_data, kKeyboardDescriptor, sizeof kKeyboardDescriptor);
  ev.u.create2.bus = 0x03;
  // Any vendor other than 0x0801 maps to "hid.barcode", the protocol the barcode driver claims.
  ev.u.create2.vendor = 0x1234;
  ev.u.create2.product = 0x5678;
  ASSERT_EQ(::write(uhid, &ev, sizeof ev), ssize_t(sizeof ev));
  std::optional<HidrawDevice> found;
  // The node appears some time after the create request, so the listing is repeated for up to 20
  // seconds.
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] {
    for (const auto& d : listHidrawDevices())
      if (d.name == "Kestra test scanner") found = d;
    return found.has_value();
  }, std::chrono::milliseconds(20000)));
  if (!found) {
    ::close(uhid);
    GTEST_SKIP() << "uhid made no hidraw node (no hidraw support in this kernel)";
  }
  KXUNISDKCommRunLoop comm;
  auto readers = std::make_shared<Readers>();
  auto barcode = BarcodeHID::create();
  barcode->setDelegate(readers);
  // With -1 the reader opens the listed path itself.
  auto reader = HidrawReader::open(*found, barcode, -1, &comm);
  ASSERT_TRUE(reader);
  for (char c : std::string("77\r")) {
    // Each character is sent as a key report followed by an all-zero release report.
    for (const Bytes& report : {*devices::SimulatedHub::keyReport(c), Bytes(8, 0)}) {
      uhid_event in{};
      in.type = UHID_INPUT2;
      in.u.input2.size = uint16_t(report.size());
      std::memcpy(in.u.input2.data, report.data(), report.size());
      ASSERT_EQ(::write(uhid, &in, sizeof in), ssize_t(sizeof in));
    }
  }
  EXPECT_TRUE(readers->log->waitForLine("barcode:77"));
  uhid_event destroy{};
  // Destroying the virtual device plays the part of unplugging: the reader's read fails, it
  // closes, and the driver reports state 1.
  destroy.type = UHID_DESTROY;
  (void)::write(uhid, &destroy, sizeof destroy);
  EXPECT_TRUE(readers->log->waitForLine("state:1"));
  reader.reset();
  ::close(uhid);
}

}  // namespace
}  // namespace kestra
