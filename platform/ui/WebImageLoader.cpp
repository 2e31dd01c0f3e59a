/*
 * Finds a picture by address in memory, then in a folder on disk, then over HTTP, and hands the
 * result to every caller waiting for that address. The work runs in State: load starts it,
 * readDisk and fetch pass it to workers and bring it back to the main queue, and finish ends it.
 * The memory cache and the list of waiting callers are touched on the main thread only, so no
 * locks are needed. Background steps hold a shared pointer to State, which therefore outlives a
 * loader destroyed in the middle of a load.
 */
#include "platform/ui/WebImageLoader.h"

#include <cstdio>
#include <iterator>
#include <list>
#include <map>
#include <vector>

#include "platform/crypto/Digest.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/ImageView.h"

namespace ui {

namespace fs = std::filesystem;

// Pictures larger than this are refused rather than read into memory.
constexpr size_t kMaxPictureBytes = size_t(32) << 20;

struct WebImageLoader::State : std::enable_shared_from_this<State> {
  fs::path folder;
  size_t memoryLimit = 0;
  foundation::Duration idleTimeout = std::chrono::seconds(15);
  foundation::Duration totalTimeout = std::chrono::seconds(60);

  // Main thread only.
  struct Entry {
    std::shared_ptr<Image> image;
    size_t bytes = 0;
    std::list<std::string>::iterator use;
  };
  // Each entry of `memory` has one node in `uses` and points at it, and `memoryBytes` is the sum
  // of their sizes; the three must change together.
  std::map<std::string, Entry> memory;
  std::list<std::string> uses;  // most recent first
  size_t memoryBytes = 0;
  // The callers waiting for each address. An entry exists from the first load until finish, and
  // its presence is what stops a second read of the same address.
  std::map<std::string, std::vector<Completed>> inFlight;

  // The name is the hex digest of the address, so slashes, query strings and very long addresses
  // all give a plain file name of fixed length.
  fs::path pathFor(const std::string& url) const {
    const auto digest = crypto::sha256(reinterpret_cast<const uint8_t*>(url.data()), url.size());
    return folder / foundation::toHex(digest.data(), digest.size());
  }

  // Any older entry goes first, so its bytes are not counted twice. With the default limit of 64
  // MiB, a 4096 by 4096 picture takes 67108864 bytes at four bytes a pixel, exactly the limit: it
  // is kept, and the loop drops all the others. One pixel more and it is not kept at all.
  void remember(const std::string& url, std::shared_ptr<Image> image) {
    forget(url);
    const size_t bytes = image->rgba().size();
    if (bytes > memoryLimit) return;
    uses.push_front(url);
    memory[url] = {std::move(image), bytes, uses.begin()};
    memoryBytes += bytes;
    while (memoryBytes > memoryLimit && !uses.empty()) forget(uses.back());
  }

  // `url` may be a reference to the very list node erased here, as when remember passes
  // uses.back(). The lookup comes first and the rest goes by iterator, so `url` is not read once
  // its node has gone.
  void forget(const std::string& url) {
    auto it = memory.find(url);
    if (it == memory.end()) return;
    memoryBytes -= it->second.bytes;
    uses.erase(it->second.use);
    memory.erase(it);
  }

  void load(const std::string& url, Completed completed) {
    auto it = memory.find(url);
    if (it != memory.end()) {
      auto image = it->second.image;
      // Moving the node keeps the iterator stored in the entry valid, which erasing and inserting
      // it again would not.
      uses.splice(uses.begin(), uses, it->second.use);
      // Posted rather than called, so a caller never sees its completion run inside load,
      // whichever cache answers.
      foundation::MainQueue::post([image, completed = std::move(completed)] {
        if (completed) completed(image, {}, ImageCacheType::Memory);
      });
      return;
    }
    auto& waiting = inFlight[url];
    waiting.push_back(std::move(completed));
    // Only the first caller starts the work; later ones are answered by the finish it leads to.
    if (waiting.size() == 1) readDisk(url);
  }

  void finish(const std::string& url, std::shared_ptr<Image> image, const foundation::Error& error,
              ImageCacheType type) {
    // Remembered before the callers hear of it, so a completion that loads the same address again
    // is answered from memory.
    if (image) remember(url, image);
    // The callers are taken out of the map before any of them runs. A completion may call load,
    // which changes `inFlight` and, after a failure, has to start a new attempt instead of joining
    // this finished one.
    auto node = inFlight.extract(url);
    if (node.empty()) return;
    for (auto& completed : node.mapped())
      if (completed) completed(image, error, type);
  }

  // Worker: the picture kept on disk, if it is there and decodes.
  void readDisk(const std::string& url) {
    auto self = shared_from_this();
    foundation::BackgroundQueue::post([self, url] {
      // A copy that cannot be read is fetched again, as one not kept.
      std::shared_ptr<Image> image;
      auto read = foundation::files::readFile(self->pathFor(url), {.maxBytes = Image::kMostFileBytes});
      if (read.ok()) image = Image::fromData(ImageBytes(read.bytes().begin(), read.bytes().end()));
      else if (!read.absent()) std::fprintf(stderr, "WebImageLoader: %s\n", read.problem().describe().c_str());
      // Back to the main queue, because finish and fetch touch or lead to state that belongs to
      // the main thread.
      foundation::MainQueue::post([self, url, image] {
        if (image)
          self->finish(url, image, {}, ImageCacheType::Disk);
        else
          self->fetch(url);
      });
    });
  }

  void fetch(const std::string& url) {
    net::HttpRequest request;
    request.url = url;
    request.timeout = idleTimeout;
    request.resourceTimeout = totalTimeout;
    request.maxResponseSize = kMaxPictureBytes;
    auto self = shared_from_this();
    // finish is called straight from this callback, so it relies on the client answering on the
    // main thread.
    net::HttpClient::shared().send(request, [self, url](std::optional<net::HttpResponse> response,
                                                        foundation::Error error) {
      if (!response) return self->finish(url, nullptr, error, ImageCacheType::None);
      if (response->status < 200 || response->status >= 300)
        return self->finish(url, nullptr,
                            {kWebImageErrorDomain, response->status,
                             "The server answered HTTP " + std::to_string(response->status) + "."},
                            ImageCacheType::None);
      foundation::BackgroundQueue::post([self, url, body = std::move(response->body)] {
        const ImageBytes bytes(body.begin(), body.end());
        auto image = Image::fromData(bytes);
        // The bytes are stored as the server sent them, and only after they decoded, so readDisk
        // later decodes the same data.
        if (image) foundation::writeFileAtomically(self->pathFor(url), body, 0600);
        foundation::MainQueue::post([self, url, image] {
          if (image)
            self->finish(url, image, {}, ImageCacheType::None);
          else
            self->finish(url, nullptr, {kWebImageErrorDomain, -1, "The answer is not a JPEG or PNG picture."},
                         ImageCacheType::None);
        });
      });
    });
  }
};

WebImageLoader& WebImageLoader::shared() {
  // Never deleted, so the loader stays usable by code that runs while the process is shutting
  // down.
  static WebImageLoader* loader = new WebImageLoader(foundation::Paths::dataDir() / "ImageCache");
  return *loader;
}

WebImageLoader::WebImageLoader(fs::path diskFolder, size_t memoryLimit) : state_(std::make_shared<State>()) {
  state_->folder = std::move(diskFolder);
  state_->memoryLimit = memoryLimit;
}

WebImageLoader::~WebImageLoader() = default;

void WebImageLoader::load(const std::string& url, Completed completed) { state_->load(url, std::move(completed)); }

// Loads in flight are left alone: their callers are still answered, and their pictures enter the
// memory cache again.
void WebImageLoader::clearMemory() {
  state_->memory.clear();
  state_->uses.clear();
  state_->memoryBytes = 0;
}

// Only the folder path is captured, so the work does not depend on the loader living on. A missing
// folder counts as already empty, one file that cannot be removed does not stop the others, and
// `done` runs in all these cases.
void WebImageLoader::clearDisk(std::function<void()> done) {
  const fs::path folder = state_->folder;
  foundation::BackgroundQueue::post([folder, done = std::move(done)] {
    const auto listing = foundation::files::listFolder(folder);
    if (!listing.ok() && !listing.absent())
      std::fprintf(stderr, "WebImageLoader: the kept pictures are not cleared: %s\n", listing.problem().describe().c_str());
    if (listing.ok())
      for (const auto& entry : listing.entries())
        if (const auto removal = foundation::files::removeFile(entry.path); !removal.ok())
          std::fprintf(stderr, "WebImageLoader: a kept picture is not cleared: %s\n", removal.problem().describe().c_str());
    if (done) foundation::MainQueue::post(done);
  });
}

void WebImageLoader::installForImageViews() {
  // A weak pointer, so the installed function does not keep the loader's state alive. Once the
  // loader is gone, image views get nullptr at once, inside the call.
  std::weak_ptr<State> weak = state_;
  ImageView::setImageLoader([weak](const std::string& url, ImageView::Completion done) {
    auto state = weak.lock();
    if (!state) {
      if (done) done(nullptr);
      return;
    }
    state->load(url, [done](std::shared_ptr<Image> image, const foundation::Error&, ImageCacheType) {
      if (done) done(image);
    });
  });
}

// Counts addresses, not callers: three loads of one address count as 1. Answers from memory are
// not counted.
size_t WebImageLoader::loadsInFlight() const { return state_->inFlight.size(); }

// Read when a fetch is built, so a request already sent keeps the timeouts it started with.
void WebImageLoader::setTimeouts(foundation::Duration idle, foundation::Duration total) {
  state_->idleTimeout = idle;
  state_->totalTimeout = total;
}

const fs::path& WebImageLoader::diskFolder() const { return state_->folder; }

fs::path WebImageLoader::diskPathFor(const std::string& url) const { return state_->pathFor(url); }

}  // namespace ui
