/*
 * Checks the capture path without a camera. Codes are drawn by renderBarcode, written as PNG files
 * or pushed into a ScriptedFrameSource, and must come back through the decoder or the session's
 * delegate with the same type and text. The session tests run a real worker thread, so they poll a
 * Recorder under its lock and stop the session before they examine the reports. Other tests cover
 * refused input, the torch lock and the choice of default device.
 */
#include "platform/media/Capture.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/ui/Image.h"
#include "testing/home/DoorLines.h"

using namespace media;

namespace {

// Writes a frame as a PNG file, as a camera test image would be.
std::string writePng(const Frame& f, const std::string& name) {
  std::vector<uint8_t> rgba(size_t(f.width) * f.height * 4);
  for (size_t i = 0; i < f.luma.size(); ++i) {
    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = f.luma[i];
    rgba[i * 4 + 3] = 255;
  }
  ui::Image image(f.width, f.height, rgba);
  auto bytes = image.pngData();
  // The process id keeps test runs in parallel processes from writing over each other's files.
  auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".png");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

}  // namespace

TEST(Capture, ReadsTheHandledSymbologiesFromImageFiles) {
  struct Case {
    const char* type;
    std::string text;
  };
  // The first text is the UPC-A number 012345678905 with a zero in front and has to come back as
  // EAN-13, zero included.
  const Case cases[] = {
      {kMetadataObjectTypeEAN13Code, "0012345678905"},
      {kMetadataObjectTypeEAN13Code, "4006381333931"},
      {kMetadataObjectTypeCode128Code, "0STYLE-42/RED"},
      {kMetadataObjectTypeQRCode, "SO#100234"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto drawn = renderBarcode(c.type, c.text, 480, 240);
    ASSERT_TRUE(drawn);
    auto path = writePng(*drawn, "code");
    auto frame = frameFromImageFile(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(frame);
    auto objects = readBarcodes(*frame, supportedMetadataObjectTypes());
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].type, c.type);
    EXPECT_EQ(objects[0].stringValue, c.text);
    // The QR code is square and fills at most 200 of the 480 columns, a width of at most about
    // 0.42, so 0.3 leaves room for it as well as for the wider linear codes.
    EXPECT_GT(objects[0].bounds.width, 0.3);
    EXPECT_GT(objects[0].bounds.height, 0.0);
  }
}

TEST(Capture, UnreadableInputGivesNothing) {
  EXPECT_TRUE(readBarcodes(Frame{}, supportedMetadataObjectTypes()).empty());
  // Claims 100 pixels but holds 5, so it fails valid() before the decoder can see it.
  Frame inconsistent{10, 10, std::vector<uint8_t>(5)};
  EXPECT_TRUE(readBarcodes(inconsistent, supportedMetadataObjectTypes()).empty());
  Frame blank{64, 64, std::vector<uint8_t>(64 * 64, 255)};
  EXPECT_TRUE(readBarcodes(blank, supportedMetadataObjectTypes()).empty());
  auto path = std::filesystem::temp_directory_path() / "not-an-image.png";
  std::ofstream(path) << "hello";
  foundation::Error error;
  EXPECT_FALSE(frameFromImageFile(path, &error));
  EXPECT_TRUE(error.isError());
  std::filesystem::remove(path);
  // Only the requested types are reported.
  auto qr = renderBarcode(kMetadataObjectTypeQRCode, "X", 200, 200);
  ASSERT_TRUE(qr);
  // The picture does hold a QR code, so the empty list is the work of the requested types.
  EXPECT_TRUE(readBarcodes(*qr, {kMetadataObjectTypeEAN13Code}).empty());
}

// Camera buffers: the luma of packed or padded rows, and a buffer whose claimed sizes do not
// fit in it (short, rows shorter than their pixels, nonsense sizes) is refused, not read past.
TEST(Capture, CameraBuffersGiveTheirLumaOrNothingWhenTheyDoNotHoldTheFrame) {
  const std::vector<uint8_t> grey = {1, 2, 3, 4, 5, 6};
  auto packed = frameFromCameraBuffer(grey.data(), grey.size(), 3, 2, false, 0);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->luma, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  // YUYV, two pixels a row, rows 6 bytes apart; the last row needs only its own 4 bytes.
  const std::vector<uint8_t> yuyv = {10, 0, 11, 0, 99, 99, 20, 0, 21, 0};
  // The 99s are padding between the rows. The buffer has 10 bytes, not 12: rows start at 0 and 6,
  // and the second ends at 6 + 4 = 10.
  auto padded = frameFromCameraBuffer(yuyv.data(), yuyv.size(), 2, 2, true, 6);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->luma, (std::vector<uint8_t>{10, 11, 20, 21}));
  struct Bad {
    const char* what;
    size_t size;
    int width, height, bytesPerLine;
    bool yuyv;
  };
  // The sizes are claims about the six grey bytes. Rows 4 bytes apart give (6 - 3) / 4 = 0 further
  // rows where one is needed; the huge height needs 2^30 - 1 further rows where (6 - 1) / 1 = 5
  // fit.
  for (const Bad& b : {Bad{"one byte short", 5, 3, 2, 0, false}, Bad{"rows longer than the buffer", 6, 3, 2, 4, false},
                       Bad{"a row shorter than its pixels", 6, 3, 2, 2, false}, Bad{"YUYV needs two bytes a pixel", 6, 3, 2, 0, true},
                       Bad{"no width", 6, 0, 2, 0, false}, Bad{"negative height", 6, 3, -2, 0, false},
                       Bad{"negative row length", 6, 3, 2, -1, false}, Bad{"huge height", 6, 1, 1 << 30, 0, false}}) {
    SCOPED_TRACE(b.what);
    EXPECT_FALSE(frameFromCameraBuffer(grey.data(), b.size, b.width, b.height, b.yuyv, b.bytesPerLine));
  }
}

namespace {

// Stores a copy of each report together with the name of the thread it arrived on. The calls come
// from the session's worker while the test thread reads, hence the mutex.
struct Recorder : MetadataOutputObjectsDelegate {
  std::mutex m;
  std::vector<std::vector<MetadataObject>> calls;
  std::vector<std::string> threads;
  void didOutputMetadataObjects(CaptureMetadataOutput&, const std::vector<MetadataObject>& objects) override {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(m);
    calls.push_back(objects);
    threads.push_back(name);
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m);
    return calls.size();
  }
};

[[nodiscard]] bool waitFor(const std::function<bool()>& cond) {
  // Up to 500 rounds of 10 ms, about five seconds; the condition is tested once more after the
  // last sleep, so a late success still counts.
  for (int i = 0; i < 500 && !cond(); ++i) usleep(10000);
  return cond();
}

}  // namespace

TEST(Capture, SessionReportsCodesOnItsQueueAndOneEmptyReportWhenTheyLeave) {
  auto source = std::make_shared<ScriptedFrameSource>();
  auto device = std::make_shared<CaptureDevice>(source);
  CaptureSession session;
  session.addInput(device);
  auto output = std::make_shared<CaptureMetadataOutput>();
  session.addOutput(output);
  auto recorder = std::make_shared<Recorder>();
  output->setMetadataObjectsDelegate(recorder, "scanQueue");
  output->setMetadataObjectTypes(output->availableMetadataObjectTypes());
  session.startRunning();
  ASSERT_TRUE(session.isRunning());

  Frame blank{64, 64, std::vector<uint8_t>(64 * 64, 255)};
  source->push(blank);  // nothing seen, nothing reported
  source->push(*renderBarcode(kMetadataObjectTypeEAN13Code, "4006381333931", 400, 200));
  source->push(blank);  // the code left: one empty report
  source->push(blank);  // still nothing: no report
  source->pushMetadata({{kMetadataObjectTypeQRCode, "Q", {}}});
  // Five items lead to three reports: the EAN-13, the empty one and the QR marker. Both counts are
  // needed, since taken rises when an item is handed out, before its report arrives.
  ASSERT_TRUE(waitFor([&] { return source->taken() == 5 && recorder->count() == 3; }));
  session.stopRunning();
  EXPECT_FALSE(session.isRunning());

  std::lock_guard<std::mutex> lock(recorder->m);
  ASSERT_EQ(recorder->calls.size(), 3u);
  ASSERT_EQ(recorder->calls[0].size(), 1u);
  EXPECT_EQ(recorder->calls[0][0].stringValue, "4006381333931");
  EXPECT_TRUE(recorder->calls[1].empty());
  EXPECT_EQ(recorder->calls[2][0].type, kMetadataObjectTypeQRCode);
  for (auto& t : recorder->threads) EXPECT_EQ(t, "scanQueue");
}

// The frame observer is the caller's: one that throws misses that frame only (logged by the
// door by type), the code read from the same frame is still reported, and the next frame
// reaches the observer.
TEST(Capture, AFrameObserverThatThrowsMissesThatFrameOnly) {
  struct Thrown {
    const char* type;
    void (*thrower)();
  };
  // One exception derives from std::exception and one is a plain int, so a handler that caught
  // only the former would fail here.
  const Thrown thrown[] = {{"std::runtime_error", [] { throw std::runtime_error("refused"); }},
                           {"int", [] { throw 42; }}};
  for (const auto& t : thrown) {
    SCOPED_TRACE(t.type);
    testhome::DoorLines door;
    auto source = std::make_shared<ScriptedFrameSource>();
    CaptureSession session;
    session.addInput(std::make_shared<CaptureDevice>(source));
    auto output = std::make_shared<CaptureMetadataOutput>();
    session.addOutput(output);
    auto recorder = std::make_shared<Recorder>();
    output->setMetadataObjectsDelegate(recorder, "scanQueue");
    output->setMetadataObjectTypes(output->availableMetadataObjectTypes());
    std::atomic<int> observed{0};
    session.setFrameObserver([&observed, thrower = t.thrower](const Frame&) {
      // Throws on the first frame only; the count goes up before that, so the failed call is
      // included in the 2 expected below.
      if (observed.fetch_add(1) == 0) thrower();
    });
    session.startRunning();
    source->push(*renderBarcode(kMetadataObjectTypeEAN13Code, "4006381333931", 400, 200));
    source->push(Frame{64, 64, std::vector<uint8_t>(64 * 64, 255)});
    // The observer runs before the report on the same frame, so two reports mean both observer
    // calls are over.
    ASSERT_TRUE(waitFor([&] { return source->taken() == 2 && recorder->count() == 2; }));
    session.stopRunning();
    EXPECT_EQ(observed.load(), 2);
    std::lock_guard<std::mutex> lock(recorder->m);
    ASSERT_EQ(recorder->calls[0].size(), 1u);
    EXPECT_EQ(recorder->calls[0][0].stringValue, "4006381333931");
    // The start of the message comes from the two names the session gives its frameObserver_.
    EXPECT_TRUE(door.has(std::string("CaptureSession: frame observer failed by an exception (") + t.type + ")"))
        << ::testing::PrintToString(door.lines());
  }
}

TEST(Capture, TorchNeedsADeviceThatHasOneAndTheConfigurationLock) {
  auto source = std::make_shared<ScriptedFrameSource>();
  CaptureDevice device(source);
  EXPECT_FALSE(device.isTorchAvailable());
  // Without a torch there is nothing to configure, so the lock is refused and the mode set next is
  // ignored.
  EXPECT_FALSE(device.lockForConfiguration());
  device.setTorchMode(TorchMode::On);
  EXPECT_FALSE(device.isTorchActive());

  source->setTorchAvailable(true);
  device.setTorchMode(TorchMode::On);  // not locked
  EXPECT_FALSE(device.isTorchActive());
  ASSERT_TRUE(device.lockForConfiguration());
  device.setTorchMode(TorchMode::On);
  EXPECT_TRUE(device.isTorchActive());
  EXPECT_TRUE(source->torchOn());
  device.setTorchMode(TorchMode::Off);
  device.unlockForConfiguration();
  EXPECT_FALSE(device.isTorchActive());
  EXPECT_FALSE(source->torchOn());
}

TEST(Capture, DefaultDeviceFollowsTheCameraSetting) {
  auto drawn = renderBarcode(kMetadataObjectTypeEAN13Code, "4006381333931", 300, 150);
  auto path = writePng(*drawn, "camera");
  ::setenv("KESTRA_CAMERA", path.c_str(), 1);
  auto device = CaptureDevice::defaultVideoDevice();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->source().open(nullptr));
  // Returns after the default interval of 100 ms; the width of 300 then shows that the picture
  // came from the file.
  auto frame = device->source().nextFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 300);
  device->source().close();
  ::setenv("KESTRA_CAMERA", "/nonexistent/camera", 1);
  // A missing path gives no device; there is no fall back to /dev/video0.
  EXPECT_EQ(CaptureDevice::defaultVideoDevice(), nullptr);
  ::unsetenv("KESTRA_CAMERA");
  std::filesystem::remove(path);
}
