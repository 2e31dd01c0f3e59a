/*
 * Tests decoding, encoding, drawing and lookup by name of images, then loading by address in an
 * image view. Inputs are a fixed PNG, generated noise and JPEGs encoded here and then cut or
 * altered, so that the only files needed are the ones the lookup tests write themselves. The name
 * registry, the resource directories and the view's loader are process-wide and outlive a test, so
 * each lookup test uses names of its own and the loader test removes its loader.
 */
#include "platform/ui/Image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace ui {
namespace {

// A 2x1 RGBA PNG made by an independent encoder (hand-built chunks over zlib): an opaque
// red pixel, then blue at alpha 128.
const ImageBytes kTwoPixelPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00,
    0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x42, 0x0d, 0x00, 0x0f, 0x7a, 0x03,
    0x7e, 0x77, 0xe9, 0x7f, 0x97, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Back to the 0..255 scale, rounded to nearest, so that an alpha of 128 / 255 compares as exactly
// 128 and not as 127 after a floating-point loss.
int alpha255(const Image& img, int x, int y) { return static_cast<int>(img.pixelAt(x, y).a * 255 + 0.5); }

// An opaque picture of pseudo-random pixels: it compresses badly, as photos do.
std::shared_ptr<Image> noise(int w, int h) {
  // Every byte starts at 255 and the loop passes over each fourth one, which leaves alpha opaque.
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 255);
  // The fixed seed gives the same picture on every run. The unsigned product wraps modulo 2^32,
  // and the top byte is taken because the low bits of such a generator repeat after short periods.
  uint32_t seed = 12345;
  for (size_t i = 0; i < rgba.size(); ++i)
    if (i % 4 != 3) rgba[i] = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
  return std::make_shared<Image>(w, h, std::move(rgba));
}

// `jpeg` with its frame header (SOF0) declaring another size.
ImageBytes declaringSize(ImageBytes jpeg, uint16_t w, uint16_t h) {
  // Starts after the two-byte start marker; the bound keeps the last byte written, at i + 8,
  // inside the data.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // The marker is followed by a two-byte length and one byte of precision, then height before
      // width, high byte first. A height of 15706 is stored as 61, 90 and a width of 2050 as 8, 2.
      jpeg[i + 5] = uint8_t(h >> 8), jpeg[i + 6] = uint8_t(h), jpeg[i + 7] = uint8_t(w >> 8), jpeg[i + 8] = uint8_t(w);
      return jpeg;
    }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

TEST(ImageTest, DecodesAnIndependentlyEncodedPng) {
  auto img = Image::fromData(kTwoPixelPng);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->pixelWidth(), 2);
  EXPECT_EQ(img->pixelHeight(), 1);
  EXPECT_EQ(img->pixelAt(0, 0), Color::red());
  Color c = img->pixelAt(1, 0);
  EXPECT_EQ(c.b, 1.0);
  EXPECT_EQ(alpha255(*img, 1, 0), 128);
  // Scale divides the size in points.
  EXPECT_EQ(Image::fromData(kTwoPixelPng, 2)->size(), (Size{1, 0.5}));
}

// Each case must give nullptr, never a partly filled image. The trace names the failing case, as
// the expectation itself is the same for all of them.
TEST(ImageTest, BadBytesGiveNoImage) {
  struct Case {
    const char* name;
    ImageBytes bytes;
  };
  ImageBytes truncatedPng(kTwoPixelPng.begin(), kTwoPixelPng.begin() + 40);
  ImageBytes corruptPng = kTwoPixelPng;
  corruptPng[50] ^= 0xFF;  // inside the compressed data
  ImageBytes jpeg = Image::filled({8, 8}, Color::green())->jpegData(0.5);
  ImageBytes truncatedJpeg(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 3));
  // libjpeg fills in what is missing after a warning; here that is no picture.
  ImageBytes photo = noise(96, 64)->jpegData(0.8);
  // Two thirds of a noisy picture reach well into the pixel data, so the headers are whole and the
  // loss shows only while rows are being decoded.
  ImageBytes jpegCutInItsData(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(photo.size() * 2 / 3));
  ImageBytes jpegDamagedData = photo;
  // Overwrites 64 bytes in the middle and leaves the length and the end as they were, so this is
  // damage and not another cut.
  for (size_t i = photo.size() / 2; i < photo.size() / 2 + 64; ++i) jpegDamagedData[i] = 0xFF;
  // A few hundred bytes cannot hold 2050 x 15706 pixels, whole or cut.
  ImageBytes tooLargeForItsBytes = declaringSize(jpeg, 2050, 15706);
  // 2050 x 15706 is 32,197,300 pixels, under the 64 Mi limit, and both sides are under 16384, so
  // only the comparison with the input's size can refuse it. Dropping the last two bytes takes
  // away the end marker as well.
  ImageBytes tooLargeAndCut(tooLargeForItsBytes.begin(), tooLargeForItsBytes.end() - 2);
  // The last case goes over the limit on one side only: 20000 is more than 16384, while 20000 x 8
  // is just 160,000 pixels.
  const Case cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o'}},
      {"png signature only", ImageBytes(kTwoPixelPng.begin(), kTwoPixelPng.begin() + 8)},
      {"truncated png", truncatedPng},
      {"corrupt png data", corruptPng},
      {"jpeg start marker only", {0xFF, 0xD8, 0xFF, 0xE0}},
      {"truncated jpeg", truncatedJpeg},
      {"jpeg cut inside its data", jpegCutInItsData},
      {"jpeg with damaged data", jpegDamagedData},
      {"jpeg declaring more pixels than its bytes hold", tooLargeForItsBytes},
      {"jpeg declaring more pixels than its bytes hold, cut", tooLargeAndCut},
      {"jpeg wider than any screen needs", declaringSize(noise(8, 8)->jpegData(0.8), 20000, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Image::fromData(c.bytes), nullptr);
  }
}

TEST(ImageTest, PngRoundTripIsExactAndJpegKeepsSizeAndColour) {
  ImageContext ctx({20, 10});
  ctx.fillRect({0, 0, 10, 10}, Color::red());
  ctx.fillRect({10, 0, 10, 10}, Color::blue().withAlpha(0.5));
  auto img = ctx.image();
  auto back = Image::fromData(img->pngData());
  ASSERT_NE(back, nullptr);
  // Compares all the bytes: PNG is lossless, and colours are stored not premultiplied, so the
  // half-transparent blue needs no rounding on the way.
  EXPECT_EQ(back->rgba(), img->rgba());

  auto jpeg = Image::fromData(img->jpegData(0.4));
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->pixelWidth(), 20);
  EXPECT_EQ(jpeg->pixelHeight(), 10);
  // The pixels read lie several columns away from the edge between the colours at x = 10, where
  // JPEG would smear one into the other.
  Color red = jpeg->pixelAt(3, 5);
  EXPECT_GT(red.r, 0.9);
  EXPECT_LT(red.g, 0.1);
  // No alpha in JPEG: half-transparent blue lands on white.
  Color pale = jpeg->pixelAt(16, 5);
  // Blue at alpha 0.5 over white gives red 0.5 * 0 + 0.5 * 1 = 0.5 and blue 1; the tolerance
  // allows for the lossy encoding.
  EXPECT_NEAR(pale.r, 0.5, 0.06);
  EXPECT_NEAR(pale.b, 1.0, 0.06);
  EXPECT_EQ(jpeg->pixelAt(16, 5).a, 1.0);
  // Lower quality, fewer bytes.
  EXPECT_LT(img->jpegData(0.1).size(), img->jpegData(0.9).size());
}

// Guards the other side of the size check: a limit on pixels per byte that is too strict would
// refuse the plain picture, whose 960,000 pixels take few bytes. Only sizes are compared, as JPEG
// does not keep exact colours.
TEST(ImageTest, PicturesOfRealSizesDecodeHoweverWellTheyCompress) {
  // A plain picture is the most a JPEG packs into a byte; a noisy one the least.
  struct Case {
    const char* name;
    std::shared_ptr<Image> image;
  };
  const Case cases[] = {
      {"plain white product photo", Image::filled({1200, 800}, Color::whiteColor())},
      {"noisy picture", noise(640, 480)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& bytes : {c.image->jpegData(0.9), c.image->pngData()}) {
      auto back = Image::fromData(bytes);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->pixelWidth(), c.image->pixelWidth());
      EXPECT_EQ(back->pixelHeight(), c.image->pixelHeight());
    }
  }
}

TEST(ImageTest, StrokesHonourWidthAndCaps) {
  struct Case {
    const char* name;
    LineCap cap;
    bool beyondEndPainted;
  };
  const Case cases[] = {{"round", LineCap::Round, true}, {"square", LineCap::Square, true}, {"butt", LineCap::Butt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageContext ctx({40, 20});
    // A width of 3 about y = 10 covers 8.5 to 11.5, so rows 9 and 10 are fully painted and row 13
    // is untouched.
    ctx.strokeLine({10, 10}, {30, 10}, 3, Color::red(), c.cap);
    auto img = ctx.image();
    EXPECT_EQ(img->pixelAt(20, 9), Color::red());  // the pixel whose centre is on the line
    EXPECT_EQ(img->pixelAt(20, 10), Color::red());
    EXPECT_EQ(alpha255(*img, 20, 13), 0);          // well off it
    // This pixel spans x from 9 to 10, just before the line's start. Round and square caps reach
    // half the width further, to 8.5, while a butt cap stops at 10.
    EXPECT_EQ(alpha255(*img, 9, 9) > 0, c.beyondEndPainted);
  }
}

TEST(ImageTest, PathJoinsAreNotPaintedTwice) {
  ImageContext ctx({30, 30});
  ctx.strokePath({{5, 5}, {15, 5}, {15, 25}}, 3, Color::black().withAlpha(0.5));
  auto img = ctx.image();
  // Painting the two segments one after the other would give 0.5 + 0.5 * 0.5 = 0.75 here, an alpha
  // of about 191. The same 128 as on the straight part shows that the path is composited once.
  EXPECT_EQ(alpha255(*img, 14, 4), 128);  // at the corner
  EXPECT_EQ(alpha255(*img, 8, 4), 128);
}

TEST(ImageTest, DrawingStretchesImagesIntoRects) {
  ImageContext src({2, 2});
  src.fillRect({0, 0, 1, 2}, Color::red());
  src.fillRect({1, 0, 1, 2}, Color::green());
  auto small = src.image();
  auto big = small->scaledTo({20, 10});
  EXPECT_EQ(big->pixelWidth(), 20);
  EXPECT_EQ(big->pixelHeight(), 10);
  // The centres of the two source columns land at x = 5 and x = 15, and bilinear sampling mixes
  // the colours between them. Columns 1 and 18 lie outside that span and stay plain.
  EXPECT_EQ(big->pixelAt(1, 5), Color::red());
  EXPECT_EQ(big->pixelAt(18, 5), Color::green());
  // An image drawn at scale 2 covers twice the pixels.
  ImageContext retina({10, 10}, false, 2);
  retina.drawImage(*small, {0, 0, 10, 10});
  // 10 points at scale 2 make 20 pixels, and the size divides back to 10 points.
  EXPECT_EQ(retina.image()->pixelWidth(), 20);
  EXPECT_EQ(retina.image()->size(), (Size{10, 10}));
}

TEST(ImageTest, NamedImagesComeFromTheRegistryOrResourceDirectories) {
  auto dir = std::filesystem::temp_directory_path() / "kestra-ui-image-test";
  std::filesystem::create_directories(dir);
  {
    // The inner block closes the stream, and so flushes the file, before the lookup reads it.
    std::ofstream out(dir / "info.png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(kTwoPixelPng.data()), static_cast<std::streamsize>(kTwoPixelPng.size()));
  }
  Image::addResourceDirectory(dir.string());
  auto byName = Image::named("info.png");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->name(), "info.png");
  // Compares pointers, so a second decode with equal pixels would fail.
  EXPECT_EQ(Image::named("info.png"), byName);  // cached
  EXPECT_NE(Image::named("info"), nullptr);      // extension optional
  EXPECT_EQ(Image::named("no-such-image.png"), nullptr);
  auto drawn = Image::filled({4, 4}, Color::red());
  Image::registerNamed("back.png", drawn);
  EXPECT_EQ(Image::named("back.png"), drawn);
  std::filesystem::remove_all(dir);
}

// A drawing registered under a name is made when a screen first asks for it, once, and only
// when no registered image or resource file has that name.
TEST(ImageTest, NamedDrawingsAreDrawnWhenFirstAskedForAndYieldToResources) {
  // The process id keeps test processes running side by side from deleting each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("kestra-ui-drawing-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "provided.png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(kTwoPixelPng.data()), static_cast<std::streamsize>(kTwoPixelPng.size()));
  }
  Image::addResourceDirectory(dir.string());
  int draws = 0;
  auto drawing = [&draws] {
    ++draws;
    return Image::filled({3, 3}, Color::red());
  };
  Image::registerNamedDrawing("drawn-later.png", drawing);
  // The same drawing is registered for a name with a file and for one with a registered image, so
  // a wrong order of lookup would show in the count of draws.
  Image::registerNamedDrawing("provided.png", drawing);
  Image::registerNamedDrawing("registered.png", drawing);
  auto registered = Image::filled({1, 1}, Color::green());
  Image::registerNamed("registered.png", registered);
  EXPECT_EQ(draws, 0) << "nothing is drawn before it is asked for";

  auto first = Image::named("drawn-later.png");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name(), "drawn-later.png");
  EXPECT_EQ(first->pixelAt(1, 1), Color::red());
  EXPECT_EQ(Image::named("drawn-later.png"), first);
  EXPECT_EQ(draws, 1) << "drawn once, then kept";

  auto provided = Image::named("provided.png");
  ASSERT_NE(provided, nullptr);
  // Widths tell the sources apart: the file is 2 pixels wide, the drawing 3 and the registered
  // image 1.
  EXPECT_EQ(provided->pixelWidth(), 2) << "the resource file wins over the drawing";
  EXPECT_EQ(Image::named("registered.png"), registered);
  EXPECT_EQ(draws, 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ui

#include "platform/ui/ImageView.h"

namespace ui {
namespace {

TEST(ImageViewTest, UrlLoadsThroughTheInstalledLoaderAndTheLatestAddressWins) {
  std::vector<std::pair<std::string, ImageView::Completion>> pending;
  // Keeps the callbacks instead of answering, so the test decides when and in which order the
  // answers arrive.
  ImageView::setImageLoader([&](const std::string& url, ImageView::Completion done) { pending.push_back({url, done}); });
  // Must be owned by a shared_ptr, because `setImageWithURL` takes a weak reference to the view.
  auto view = std::make_shared<ImageView>();
  auto placeholder = Image::filled({1, 1}, Color::gray());
  int completions = 0;
  view->setImageWithURL("http://server/styleimages/A.jpg", placeholder, [&](std::shared_ptr<Image>) { ++completions; });
  EXPECT_EQ(view->image(), placeholder);
  view->setImageWithURL("http://server/styleimages/B.jpg", placeholder);  // reused for another row
  auto a = Image::filled({2, 2}, Color::red()), b = Image::filled({2, 2}, Color::blue());
  pending[1].second(b);
  pending[0].second(a);  // late answer for the old address
  EXPECT_EQ(view->image(), b);
  // The completion given with the first address was dropped along with its late answer.
  EXPECT_EQ(completions, 0);
  // Also needed for cleanup: the loader refers to the local `pending`, which is gone once the test
  // ends.
  ImageView::setImageLoader(nullptr);
  // Adds 10 for an image and 1 for nullptr, so a total of 1 means exactly one call, without an
  // image.
  view->setImageWithURL("http://server/x.jpg", placeholder, [&](std::shared_ptr<Image> img) { completions += img ? 10 : 1; });
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(view->image(), placeholder);
}

}  // namespace
}  // namespace ui
