#include "platform/ui/RowHeights.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

namespace ui {
namespace {

// Rows a block holds when filled in one go; a block that grows to twice this is halved.
constexpr std::size_t kBlockRows = 256;

}  // namespace

void RowHeights::Block::placeFrom(std::size_t i) {
  tops.resize(heights.size());
  for (std::size_t r = i; r < heights.size(); ++r) tops[r] = r == 0 ? 0 : tops[r - 1] + heights[r - 1];
  sum = heights.empty() ? 0 : tops.back() + heights.back();
}

void RowHeights::assign(std::vector<double> heights) {
  blocks_.clear();
  size_ = heights.size();
  for (std::size_t from = 0; from < heights.size(); from += kBlockRows) {
    Block b;
    const std::size_t to = std::min(heights.size(), from + kBlockRows);
    b.heights.assign(heights.begin() + std::ptrdiff_t(from), heights.begin() + std::ptrdiff_t(to));
    b.placeFrom(0);
    blocks_.push_back(std::move(b));
  }
  placed_ = false;
}

void RowHeights::placeBlocks() const {
  if (placed_) return;
  firstRows_.resize(blocks_.size());
  firstTops_.resize(blocks_.size());
  std::size_t row = 0;
  double top = 0;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    firstRows_[b] = row;
    firstTops_[b] = top;
    row += blocks_[b].heights.size();
    top += blocks_[b].sum;
  }
  placed_ = true;
}

std::pair<std::size_t, std::size_t> RowHeights::locate(std::size_t row) const {
  placeBlocks();
  // The last block that begins at or before `row`.
  const auto it = std::upper_bound(firstRows_.begin(), firstRows_.end(), row);
  const auto b = std::size_t(std::distance(firstRows_.begin(), it)) - 1;
  return {b, row - firstRows_[b]};
}

double RowHeights::height(std::size_t row) const {
  const auto [b, i] = locate(row);
  return blocks_[b].heights[i];
}

double RowHeights::top(std::size_t row) const {
  const auto [b, i] = locate(row);
  return firstTops_[b] + blocks_[b].tops[i];
}

double RowHeights::total() const {
  if (blocks_.empty()) return 0;
  placeBlocks();
  return firstTops_.back() + blocks_.back().sum;
}

void RowHeights::changed(std::size_t block, std::size_t from) {
  blocks_[block].placeFrom(from);
  placed_ = false;
}

void RowHeights::set(std::size_t row, double height) {
  const auto [b, i] = locate(row);
  blocks_[b].heights[i] = height;
  changed(b, i);
}

void RowHeights::insert(std::size_t row, double height) {
  if (blocks_.empty()) blocks_.emplace_back();
  std::size_t b = 0, i = 0;
  if (row >= size_) {
    b = blocks_.size() - 1;
    i = blocks_[b].heights.size();
  } else {
    std::tie(b, i) = locate(row);
  }
  Block& block = blocks_[b];
  block.heights.insert(block.heights.begin() + std::ptrdiff_t(i), height);
  ++size_;
  changed(b, i);
  if (block.heights.size() >= 2 * kBlockRows) {
    // Halved: the second half becomes a block of its own after it.
    Block second;
    second.heights.assign(block.heights.begin() + std::ptrdiff_t(kBlockRows), block.heights.end());
    block.heights.resize(kBlockRows);
    block.placeFrom(0);
    second.placeFrom(0);
    blocks_.insert(blocks_.begin() + std::ptrdiff_t(b) + 1, std::move(second));
  }
}

void RowHeights::erase(std::size_t row) {
  const auto [b, i] = locate(row);
  Block& block = blocks_[b];
  block.heights.erase(block.heights.begin() + std::ptrdiff_t(i));
  --size_;
  if (block.heights.empty()) {
    blocks_.erase(blocks_.begin() + std::ptrdiff_t(b));
    placed_ = false;
    return;
  }
  changed(b, i);
}

std::size_t RowHeights::firstEndingBelow(double y) const {
  placeBlocks();
  // The first block that ends below `y`, then its first row that does: blocks and rows lie
  // one after another.
  std::size_t lo = 0, hi = blocks_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (firstTops_[mid] + blocks_[mid].sum <= y) lo = mid + 1;
    else hi = mid;
  }
  if (lo == blocks_.size()) return size_;
  const Block& block = blocks_[lo];
  const double base = firstTops_[lo];
  std::size_t a = 0, z = block.heights.size();
  while (a < z) {
    const std::size_t mid = a + (z - a) / 2;
    if (base + block.tops[mid] + block.heights[mid] <= y) a = mid + 1;
    else z = mid;
  }
  return firstRows_[lo] + a;
}

}  // namespace ui
