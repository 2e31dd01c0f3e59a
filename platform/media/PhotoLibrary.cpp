/*
 * Stores pictures as JPEG files in an album folder and supplies pictures to the image picker, from
 * that folder or from a camera. A write takes the folder on the calling thread, encodes and stores
 * on a background queue, then reports on the main queue. The picker side rescans the disk when it
 * is asked, so files added meanwhile are seen. Threads share the folder override, held under a
 * mutex, and an atomic counter used in file names.
 */
#include "platform/media/PhotoLibrary.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <mutex>

#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/Capture.h"

namespace media {

namespace fs = std::filesystem;

namespace {

std::mutex gFolderMutex;
std::optional<fs::path> gFolder;
// Incremented before use, so the first picture of process 812 is IMG_812_1.jpg; atomic because the
// writes run on a background queue.
std::atomic<unsigned> gSequence{0};

bool isPicture(const fs::path& p) {
  auto ext = p.extension().string();
  // Folding case lets IMG_1.JPG match; the unsigned char parameter matters because tolower is
  // undefined for most negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png";
}

std::vector<fs::path> picturesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A path to a single file is returned as it is, with no check of its extension.
  if (fs::is_regular_file(dir, ec)) return {dir};
  // A folder that cannot be listed is said; it holds no picture that could be shown.
  const auto listing = foundation::files::listFolder(dir);
  if (!listing.ok()) {
    if (!listing.absent()) std::fprintf(stderr, "PhotoLibrary: %s\n", listing.problem().describe().c_str());
    return out;
  }
  for (const auto& e : listing.entries())
    if (e.kind == foundation::files::Entry::Kind::File && isPicture(e.path)) out.push_back(e.path);
  return out;
}

// The picture files standing in for the camera (KESTRA_CAMERA naming a file or a folder).
std::vector<fs::path> cameraPictures() {
  const char* c = std::getenv("KESTRA_CAMERA");
  if (!c || !*c) return {};
  std::error_code ec;
  // A character device is no picture file; the empty answer lets callers go on to the capture
  // device.
  if (fs::is_character_file(c, ec)) return {};
  return picturesIn(c);
}

foundation::Error writeError(const std::string& text) { return {foundation::kPosixErrorDomain, EIO, text}; }

std::optional<foundation::Error> writeJpeg(const ui::Image& image, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return writeError("cannot make the album folder: " + ec.message());
  const auto bytes = image.jpegData(1.0);
  if (bytes.empty()) return writeError("the picture could not be encoded");
  const std::string name = "IMG_" + std::to_string(::getpid()) + "_" + std::to_string(++gSequence);
  // Pictures of business cards hold people's details: readable by this user only, written
  // whole or not at all.
  if (!foundation::writeFileAtomically(
          dir / (name + ".jpg"), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600))
    return writeError("the picture could not be stored");
  return std::nullopt;
}

}  // namespace

fs::path PhotoAlbum::folder() {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  return gFolder ? *gFolder : foundation::Paths::dataDir() / "Pictures";
}

void PhotoAlbum::setFolder(std::optional<fs::path> f) {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  gFolder = std::move(f);
}

void PhotoAlbum::writeImageToSavedPhotosAlbum(std::shared_ptr<const ui::Image> image, Completion completion) {
  // Read before the hand-over, so a later setFolder does not move a write already queued.
  const fs::path dir = folder();
  foundation::BackgroundQueue::post([image = std::move(image), dir, completion = std::move(completion)] {
    // A null image still reaches the completion, as an error; an empty optional means success.
    auto error = image ? writeJpeg(*image, dir) : std::optional(writeError("no picture"));
    foundation::MainQueue::post([error, completion] {
      if (completion) completion(error);
    });
  });
}

bool DevicePhotoSource::isAvailable(ui::ImagePickerSourceType type) {
  if (type != ui::ImagePickerSourceType::Camera) return true;
  return !cameraPictures().empty() || CaptureDevice::defaultVideoDevice() != nullptr;
}

std::vector<std::shared_ptr<ui::Image>> DevicePhotoSource::images(ui::ImagePickerSourceType type) {
  std::vector<std::shared_ptr<ui::Image>> out;
  if (type == ui::ImagePickerSourceType::Camera) return out;
  for (const auto& p : picturesIn(PhotoAlbum::folder()))
    if (auto img = ui::Image::fromFile(p.string())) out.push_back(std::move(img));
  return out;
}

std::shared_ptr<ui::Image> DevicePhotoSource::takePhoto() {
  // The list is read anew for each photo and the counter wraps: with three files, calls use
  // indexes 0, 1, 2, then 0 again.
  if (auto pictures = cameraPictures(); !pictures.empty())
    return ui::Image::fromFile(pictures[nextCameraPicture_++ % pictures.size()].string());
  auto device = CaptureDevice::defaultVideoDevice();
  if (!device || !device->source().open(nullptr)) return nullptr;
  auto frame = device->source().nextFrame();
  // Closed before the frame is checked, so a failed grab also releases the device.
  device->source().close();
  if (!frame || !frame->valid()) return nullptr;
  std::vector<uint8_t> rgba(frame->luma.size() * 4);
  for (size_t i = 0; i < frame->luma.size(); ++i) {
    // Grey becomes RGB by repetition: luma 128 gives 128, 128, 128 with opaque alpha 255.
    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = frame->luma[i];
    rgba[i * 4 + 3] = 255;
  }
  return std::make_shared<ui::Image>(frame->width, frame->height, std::move(rgba));
}

}  // namespace media
