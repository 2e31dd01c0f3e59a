/*
 * Tests the image loader against a real HTTP server on loopback, with a fresh cache folder for
 * each test. Completions arrive on the main queue, so a test starts a load and then turns the main
 * run loop until a flag set by the completion is true. The cache type in the result tells which
 * layer answered, and the server's request counter shows whether the network was used. One test
 * uses a manual clock to reach a timeout without waiting for it.
 */
#include "platform/ui/WebImageLoader.h"

#include <filesystem>
#include <string>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/ImageView.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A picture server on loopback: "/red.png" is a picture, "/text" is not, "/cut.jpg" is a
// photo whose answer ends halfway through its data. Counts the picture requests.
class PictureServer {
 public:
  PictureServer() {
    // PNG loses nothing, so the tests can compare decoded pixels with pure red exactly.
    const auto png = Image::filled({4, 3}, Color::red())->pngData();
    http_.Get("/red.png", [this, body = std::string(png.begin(), png.end())](const httplib::Request&,
                                                                              httplib::Response& res) {
      // Handlers run on the server's threads while tests read the counter on the main thread,
      // hence the atomic.
      ++pictures;
      res.set_content(body, "image/png");
    });
    http_.Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    http_.Get("/cut.jpg", [](const httplib::Request&, httplib::Response& res) {
      // Pixels that do not compress, as in a photo; the answer keeps half of its bytes.
      std::vector<uint8_t> rgba(size_t(200) * 150 * 4, 255);
      // A fixed seed gives the same noise for every request. The top 8 of the 32 bits are used,
      // since the low bits of such a generator repeat after short periods.
      uint32_t seed = 7;
      // Every fourth byte is alpha and stays 255, so the noise goes into the colours only.
      for (size_t i = 0; i < rgba.size(); ++i)
        if (i % 4 != 3) rgba[i] = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
      const auto jpeg = Image(200, 150, std::move(rgba)).jpegData(0.8);
      // The half is sent as a complete body of its own length, so the HTTP transfer succeeds and
      // the failure has to come from decoding.
      res.set_content(std::string(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)),
                      "image/jpeg");
    });
    // The port is chosen by the system and bound before the thread starts, so url() is right as
    // soon as the constructor returns.
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
  }
  ~PictureServer() { stop(); }
  // May be called twice: a test stops the server early and the destructor calls this again, when
  // the thread is no longer joinable.
  void stop() {
    http_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::atomic<int> pictures{0};

 private:
  httplib::Server http_;
  int port_ = 0;
  std::thread thread_;
};

struct Result {
  bool done = false;
  std::shared_ptr<Image> image;
  foundation::Error error;
  ImageCacheType type = ImageCacheType::None;
};

class WebImageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-images-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer with a unique name and creates the folder, so tests
    // running side by side do not share a cache.
    folder = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(folder); }

  // Turns an asynchronous load into a result to check. The completion writes to the local `r` by
  // reference, so the wait for `done` has to come before the return.
  Result load(WebImageLoader& loader, const std::string& url) {
    Result r;
    loader.load(url, [&r](std::shared_ptr<Image> image, const foundation::Error& error, ImageCacheType type) {
      r = {true, std::move(image), error, type};
    });
    EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return r.done; }));
    return r;
  }

  fs::path folder;
};

// Walks one address through all the layers: network, memory, disk, then disk again in a new
// loader. The counter staying at 1 shows that only the first load reached the server.
TEST_F(WebImageLoaderTest, FetchedOnceThenServedFromMemoryAndFromDiskWhileTheServerIsDown) {
  PictureServer server;
  const std::string url = server.url("/red.png");
  {
    WebImageLoader loader(folder);
    auto first = load(loader, url);
    ASSERT_TRUE(first.image);
    EXPECT_EQ(first.type, ImageCacheType::None);
    EXPECT_EQ(first.image->pixelWidth(), 4);
    EXPECT_EQ(first.image->pixelAt(1, 1), Color::red());
    EXPECT_TRUE(fs::exists(loader.diskPathFor(url)));

    auto second = load(loader, url);
    EXPECT_EQ(second.type, ImageCacheType::Memory);
    // The same pointer, not just an equal picture: a memory hit shares the decoded image.
    EXPECT_EQ(second.image, first.image);
    // From here on a picture can only come from a cache.
    server.stop();

    loader.clearMemory();
    auto third = load(loader, url);
    ASSERT_TRUE(third.image);
    EXPECT_EQ(third.type, ImageCacheType::Disk);
  }
  // A new loader over the same folder (the next start of the application).
  WebImageLoader again(folder);
  auto fourth = load(again, url);
  ASSERT_TRUE(fourth.image);
  EXPECT_EQ(fourth.type, ImageCacheType::Disk);
  EXPECT_EQ(server.pictures, 1);

  bool cleared = false;
  // Both caches have to be emptied before the last load, which then goes to the stopped server and
  // fails to connect.
  again.clearDisk([&] { cleared = true; });
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return cleared; }));
  again.clearMemory();
  auto gone = load(again, url);
  EXPECT_FALSE(gone.image);
  EXPECT_EQ(gone.error.code, net::kUrlErrorCannotConnectToHost);
}

TEST_F(WebImageLoaderTest, WhatIsNotAPictureIsAnErrorAndNotKept) {
  PictureServer server;
  WebImageLoader loader(folder);
  struct Case {
    const char* path;
    // -1 is the loader's code for a 2xx answer that does not decode; otherwise the code is the
    // HTTP status, here 404 because no handler matches the path.
    int code;
  } cases[] = {{"/text", -1}, {"/missing.png", 404}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = load(loader, server.url(c.path));
    EXPECT_FALSE(r.image);
    EXPECT_EQ(r.error.code, c.code);
    // A file left here would be read before the network on the next load.
    EXPECT_FALSE(fs::exists(loader.diskPathFor(server.url(c.path))));
  }
}

// Fails one picture between two loads of another, to show that the failure leaves both the memory
// copy and the disk copy of the good one in place.
TEST_F(WebImageLoaderTest, ACutPictureIsAnErrorAndThePicturesKeptStay) {
  PictureServer server;
  WebImageLoader loader(folder);
  const std::string good = server.url("/red.png"), cut = server.url("/cut.jpg");
  auto first = load(loader, good);
  ASSERT_TRUE(first.image);

  auto r = load(loader, cut);
  EXPECT_FALSE(r.image);
  EXPECT_EQ(r.error.domain, kWebImageErrorDomain);
  EXPECT_EQ(r.error.code, -1);
  EXPECT_FALSE(fs::exists(loader.diskPathFor(cut)));

  auto again = load(loader, good);
  EXPECT_EQ(again.type, ImageCacheType::Memory);
  EXPECT_EQ(again.image, first.image);
  loader.clearMemory();
  auto fromDisk = load(loader, good);
  ASSERT_TRUE(fromDisk.image);
  EXPECT_EQ(fromDisk.type, ImageCacheType::Disk);
  EXPECT_EQ(fromDisk.image->pixelAt(1, 1), Color::red());
  EXPECT_EQ(server.pictures, 1);
}

// The three loads start before the run loop turns, so none can finish in between: the first starts
// the work and the other two join it.
TEST_F(WebImageLoaderTest, LoadsInFlightTogetherShareOneFetch) {
  PictureServer server;
  WebImageLoader loader(folder);
  int done = 0;
  for (int i = 0; i < 3; ++i)
    loader.load(server.url("/red.png"), [&](std::shared_ptr<Image> image, const foundation::Error&, ImageCacheType) {
      // Only counts completions that got an image, so reaching 3 also proves that all three
      // succeeded.
      if (image) ++done;
    });
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return done == 3; }));
  EXPECT_EQ(server.pictures, 1);
}

TEST_F(WebImageLoaderTest, ASlowServerTimesOutOnTheClockWithoutHoldingTheMainThread) {
  foundation::ScopedManualClock clock;
  // Listens but never answers.
  httplib::Server silent;
  std::atomic<bool> release{false};
  silent.Get("/slow.png", [&](const httplib::Request&, httplib::Response&) {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  const int port = silent.bind_to_any_port("127.0.0.1");
  std::thread t([&] { silent.listen_after_bind(); });
  // A stop() before the server runs is lost, and the join below would wait for ever.
  while (!silent.is_running()) std::this_thread::yield();
  WebImageLoader loader(folder);
  loader.setTimeouts(15s, 60s);
  Result r;
  loader.load("http://127.0.0.1:" + std::to_string(port) + "/slow.png",
              [&](std::shared_ptr<Image> image, const foundation::Error& error, ImageCacheType type) {
                r = {true, std::move(image), error, type};
              });
  EXPECT_FALSE(r.done);  // returned at once
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] {
    // Each check moves the clock on by a second, so the 15 second idle limit passes without 15
    // seconds of waiting.
    clock->advance(1s);
    return r.done;
  }));
  EXPECT_EQ(r.error.code, net::kUrlErrorTimedOut);
  // Has to come before the stop and the join: the handler loops until it is set, and the server
  // thread cannot end while a handler is still running.
  release = true;
  silent.stop();
  t.join();
}

TEST_F(WebImageLoaderTest, ImageViewsLoadThroughTheInstalledLoader) {
  PictureServer server;
  WebImageLoader loader(folder);
  loader.installForImageViews();
  auto view = makeView<ImageView>(Rect(0, 0, 40, 30));
  bool done = false;
  view->setImageWithURL(server.url("/red.png"), nullptr, [&](std::shared_ptr<Image>) { done = true; });
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return done; }));
  ASSERT_TRUE(view->image());
  EXPECT_EQ(view->image()->pixelAt(0, 0), Color::red());
  // The installed loader is shared by all image views, so it is taken out again to keep it from
  // reaching later tests.
  ImageView::setImageLoader(nullptr);
}

}  // namespace
}  // namespace ui
