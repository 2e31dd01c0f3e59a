/*
 * Turns an order's JSON lines into a length-prefixed zlib string and back, and swaps that string
 * in for the live rows after a save. Readers take the rows and the packed form together; when the
 * packed form is set it wins. The swap goes worker, main queue, worker, so the shared order state
 * is touched only on the main queue while packing and freeing stay off it. Two atomic counters
 * record what happened on either side.
 */
#include "app/orders/SavedLines.h"

#include <zlib.h>

#include <atomic>

#include "app/core/GlobalSO.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Memory.h"

namespace orvo {

using nlohmann::json;

namespace {

// The packed form: the text's length (8 bytes, little-endian), then its deflated bytes.
constexpr std::size_t kLengthBytes = 8;

std::atomic<std::size_t> gFreed{0};
std::atomic<std::size_t> gReadOnMain{0};

}  // namespace

std::shared_ptr<const std::string> packLines(const json& lines) {
  const std::string text = foundation::compactJson(lines);
  uLongf size = compressBound(uLong(text.size()));
  std::string out(kLengthBytes + size, '\0');
  // Lowest byte first: a text of 1000 bytes (0x3E8) starts with E8 03, then six zero bytes.
  for (std::size_t i = 0; i < kLengthBytes; ++i) out[i] = char((std::uint64_t(text.size()) >> (8 * i)) & 0xFF);
  if (compress2(reinterpret_cast<Bytef*>(out.data() + kLengthBytes), &size,
                reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), Z_BEST_SPEED) != Z_OK)
    return nullptr;
  // compress2 has replaced the worst-case bound in `size` with the bytes really written, so the
  // unused tail is cut off.
  out.resize(kLengthBytes + size);
  out.shrink_to_fit();
  return std::make_shared<const std::string>(std::move(out));
}

json unpackLines(const std::string& packed) {
  if (packed.size() < kLengthBytes) return json::array();
  std::uint64_t length = 0;
  // Without the unsigned cast a byte such as 0xE8 could be sign-extended and set all the higher
  // bits of the length.
  for (std::size_t i = 0; i < kLengthBytes; ++i) length |= std::uint64_t(static_cast<unsigned char>(packed[i])) << (8 * i);
  // This process packed it; a length past what a cart can hold is no packed cart.
  if (length > (std::uint64_t(1) << 32)) return json::array();
  std::string text(length, '\0');
  uLongf size = uLongf(length);
  if (uncompress(reinterpret_cast<Bytef*>(text.data()), &size,
                 reinterpret_cast<const Bytef*>(packed.data() + kLengthBytes), uLong(packed.size() - kLengthBytes)) !=
          Z_OK ||
      size != length)
    return json::array();
  foundation::Error error;
  auto lines = foundation::parseJson(text, &error);
  return lines && lines->is_array() ? std::move(*lines) : json::array();
}

bool savedLinesAreBig(const std::shared_ptr<const json>& rows, const std::shared_ptr<const std::string>& packed) {
  // The packed form is tested first because after the swap the rows are the empty placeholder,
  // whose size would say small.
  return packed || (rows && rows->size() >= kLinesPackedAfterSave);
}

std::shared_ptr<const json> savedLines(const std::shared_ptr<const json>& rows,
                                       const std::shared_ptr<const std::string>& packed) {
  if (!packed) return rows ? rows : noLines();
  if (foundation::MainQueue::isMainThread()) ++gReadOnMain;
  return std::make_shared<const json>(unpackLines(*packed));
}

json copySavedLines(const std::shared_ptr<const json>& rows, const std::shared_ptr<const std::string>& packed) {
  // Unpacked big rows count too, since they are deep-copied below; `savedLines` shares them and
  // counts only an unpacking.
  if (savedLinesAreBig(rows, packed) && foundation::MainQueue::isMainThread()) ++gReadOnMain;
  if (packed) return unpackLines(*packed);
  return rows ? *rows : json::array();
}

std::size_t bigSavedLinesReadOnMainThread() { return gReadOnMain.load(); }

std::size_t savedLinesFreed() { return gFreed.load(); }

void packSavedLines(GlobalSO& so) {
  std::shared_ptr<const json> rows = so.lastOrderListArray;
  if (!rows || rows->size() < kLinesPackedAfterSave || so.lastOrderListPacked) return;
  // The closure holds its own reference, so the rows outlive a change of the order's pointer while
  // they are packed.
  foundation::BackgroundQueue::post([rows]() mutable {
    auto packed = packLines(*rows);
    if (!packed) return;
    foundation::MainQueue::post([rows = std::move(rows), packed]() mutable {
      auto* app = OrvoMobileAppDelegate::shared();
      // Only the rows still handed on are replaced (a NEXT since then handed others).
      if (app && app->globalSO().lastOrderListArray == rows) {
        app->globalSO().lastOrderListPacked = packed;
        app->globalSO().lastOrderListArray = noLines();
      }
      // The rows are freed where they cost the main thread nothing.
      foundation::BackgroundQueue::post([rows = std::move(rows)]() mutable {
        // Dropped before the memory is given back; the tree is destroyed here only if nobody else
        // still holds it.
        rows.reset();
        foundation::giveBackFreeMemory();
        ++gFreed;
      });
    });
  });
}

}  // namespace orvo
