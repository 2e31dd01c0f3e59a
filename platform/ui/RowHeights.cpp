#include "platform/ui/RowHeights.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <tuple>
#include <utility>

namespace ui {
namespace {

// Rows a block holds when filled in one go; a block that grows to twice this is halved.
constexpr std::size_t kBlockRows = 256;

// A height that equal rows may share: a whole number, whose sums are exact.
bool wholeHeight(double h) { return h >= 0 && h < 1e12 && std::floor(h) == h; }

}  // namespace

void RowHeights::Block::placeFrom(std::size_t i) {
  if (equalRows > 0) {
    sum = double(equalRows) * equalHeight;
    return;
  }
  tops.resize(heights.size());
  for (std::size_t r = i; r < heights.size(); ++r) tops[r] = r == 0 ? 0 : tops[r - 1] + heights[r - 1];
  sum = heights.empty() ? 0 : tops.back() + heights.back();
}

void RowHeights::Block::spell() {
  if (equalRows == 0) return;
  heights.assign(equalRows, equalHeight);
  equalRows = 0;
  placeFrom(0);
}

void RowHeights::fill(Block& block, std::size_t from, std::size_t to,
                      const std::function<double(std::size_t)>& heightOf) {
  block.equalRows = 0;
  block.heights.clear();
  block.tops.clear();
  const double first = heightOf(from);
  std::size_t r = from + 1;
  if (wholeHeight(first)) {
    while (r < to) {
      const double h = heightOf(r);
      if (h != first) {
        // Not equal after all: the rows one by one, those asked already first.
        block.heights.assign(r - from, first);
        block.heights.push_back(h);
        ++r;
        break;
      }
      ++r;
    }
    if (block.heights.empty()) {
      block.equalRows = to - from;
      block.equalHeight = first;
      block.placeFrom(0);
      return;
    }
  } else {
    block.heights.push_back(first);
  }
  block.heights.reserve(to - from);
  for (; r < to; ++r) block.heights.push_back(heightOf(r));
  block.placeFrom(0);
}

void RowHeights::assign(std::vector<double> heights) {
  assign(heights.size(), [&heights](std::size_t r) { return heights[r]; });
}

void RowHeights::assign(std::size_t rows, const std::function<double(std::size_t)>& heightOf) {
  size_ = rows;
  allEqual_ = -1;
  placed_ = false;
  if (rows == 0) {
    blocks_.clear();
    return;
  }
  // The rows are asked in order, each once: while they are of the first one's whole height,
  // they may be kept as a count alone.
  const double first = heightOf(0);
  std::size_t equal = 1;
  double other = 0;  // the first row of another height (row `equal`), when one came
  if (wholeHeight(first))
    while (equal < rows && (other = heightOf(equal)) == first) ++equal;
  if (equal == rows && wholeHeight(first)) {
    blocks_.clear();
    allEqual_ = first;
    return;
  }
  // The rows asked so far answered again as they were, the others asked in turn.
  const std::size_t asked = wholeHeight(first) ? equal + 1 : 1;
  const auto again = [&](std::size_t r) { return r < equal ? first : r < asked ? other : heightOf(r); };
  blocks_.resize((rows + kBlockRows - 1) / kBlockRows);
  for (std::size_t b = 0; b < blocks_.size(); ++b)
    fill(blocks_[b], b * kBlockRows, std::min(rows, (b + 1) * kBlockRows), again);
}

void RowHeights::intoBlocks() {
  if (allEqual_ < 0) return;
  blocks_.assign((size_ + kBlockRows - 1) / kBlockRows, Block());
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    blocks_[b].equalRows = std::min(kBlockRows, size_ - b * kBlockRows);
    blocks_[b].equalHeight = allEqual_;
    blocks_[b].placeFrom(0);
  }
  allEqual_ = -1;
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
    row += blocks_[b].rows();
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
  if (allEqual_ >= 0) return allEqual_;
  const auto [b, i] = locate(row);
  return blocks_[b].height(i);
}

double RowHeights::top(std::size_t row) const {
  if (allEqual_ >= 0) return double(row) * allEqual_;
  const auto [b, i] = locate(row);
  return firstTops_[b] + blocks_[b].top(i);
}

double RowHeights::total() const {
  if (allEqual_ >= 0) return double(size_) * allEqual_;
  if (blocks_.empty()) return 0;
  placeBlocks();
  return firstTops_.back() + blocks_.back().sum;
}

void RowHeights::changed(std::size_t block, std::size_t from) {
  blocks_[block].placeFrom(from);
  placed_ = false;
}

void RowHeights::set(std::size_t row, double height) {
  if (allEqual_ >= 0 && height == allEqual_) return;
  intoBlocks();
  const auto [b, i] = locate(row);
  Block& block = blocks_[b];
  if (block.equalRows > 0 && height == block.equalHeight) return;
  block.spell();
  block.heights[i] = height;
  changed(b, i);
}

void RowHeights::insert(std::size_t row, double height) {
  if (allEqual_ >= 0 && height == allEqual_) {
    ++size_;
    return;
  }
  intoBlocks();
  if (blocks_.empty()) blocks_.emplace_back();
  std::size_t b = 0, i = 0;
  if (row >= size_) {
    b = blocks_.size() - 1;
    i = blocks_[b].rows();
  } else {
    std::tie(b, i) = locate(row);
  }
  Block& block = blocks_[b];
  ++size_;
  if (block.equalRows > 0 && height == block.equalHeight) {
    ++block.equalRows;
  } else {
    block.spell();
    block.heights.insert(block.heights.begin() + std::ptrdiff_t(i), height);
  }
  changed(b, i);
  if (block.rows() >= 2 * kBlockRows) {
    // Halved: the second half becomes a block of its own after it.
    Block second;
    if (block.equalRows > 0) {
      second.equalRows = block.equalRows - kBlockRows;
      second.equalHeight = block.equalHeight;
      block.equalRows = kBlockRows;
    } else {
      second.heights.assign(block.heights.begin() + std::ptrdiff_t(kBlockRows), block.heights.end());
      block.heights.resize(kBlockRows);
    }
    block.placeFrom(0);
    second.placeFrom(0);
    blocks_.insert(blocks_.begin() + std::ptrdiff_t(b) + 1, std::move(second));
  }
}

void RowHeights::erase(std::size_t row) {
  if (allEqual_ >= 0) {
    // The last row gone: no height is kept (the next row comes into a block).
    if (--size_ == 0) allEqual_ = -1;
    return;
  }
  const auto [b, i] = locate(row);
  Block& block = blocks_[b];
  if (block.equalRows > 0)
    --block.equalRows;
  else
    block.heights.erase(block.heights.begin() + std::ptrdiff_t(i));
  --size_;
  if (block.rows() == 0) {
    blocks_.erase(blocks_.begin() + std::ptrdiff_t(b));
    placed_ = false;
    return;
  }
  changed(b, i);
}

std::size_t RowHeights::firstEndingBelow(double y) const {
  if (allEqual_ >= 0) {
    std::size_t a = 0, z = size_;
    while (a < z) {
      const std::size_t mid = a + (z - a) / 2;
      if (double(mid) * allEqual_ + allEqual_ <= y) a = mid + 1;
      else z = mid;
    }
    return a;
  }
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
  std::size_t a = 0, z = block.rows();
  while (a < z) {
    const std::size_t mid = a + (z - a) / 2;
    if (base + block.top(mid) + block.height(mid) <= y) a = mid + 1;
    else z = mid;
  }
  return firstRows_[lo] + a;
}

}  // namespace ui
