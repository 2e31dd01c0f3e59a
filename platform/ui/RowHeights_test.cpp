// The rows' heights kept in blocks answer as a plain list of heights summed from the top
// would, through rows put in and taken out at one place until blocks split and empty.
#include "platform/ui/RowHeights.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ui {
namespace {

// What the blocks must match: every row's top summed from the first.
struct Plain {
  std::vector<double> heights;
  double top(std::size_t row) const {
    double t = 0;
    for (std::size_t r = 0; r < row; ++r) t += heights[r];
    return t;
  }
  std::size_t firstEndingBelow(double y) const {
    std::size_t r = 0;
    while (r < heights.size() && top(r) + heights[r] <= y) ++r;
    return r;
  }
};

void expectSame(const RowHeights& rows, const Plain& plain, int step) {
  ASSERT_EQ(rows.size(), plain.heights.size()) << "step " << step;
  EXPECT_EQ(rows.total(), plain.top(plain.heights.size())) << "step " << step;
  // Every row of a small list; of a big one the ends and a stride through it.
  const std::size_t n = plain.heights.size(), stride = n < 600 ? 1 : 37;
  std::vector<std::size_t> checked;
  for (std::size_t r = 0; r < n; r += stride) checked.push_back(r);
  if (n > 0) checked.push_back(n - 1);
  for (std::size_t r : checked) {
    ASSERT_EQ(rows.height(r), plain.heights[r]) << "row " << r << " at step " << step;
    ASSERT_EQ(rows.top(r), plain.top(r)) << "row " << r << " at step " << step;
  }
  for (double y : {-1.0, 0.0, 43.0, 44.0, 1000.5, plain.top(n / 2), plain.top(n) - 1, plain.top(n) + 5})
    ASSERT_EQ(rows.firstEndingBelow(y), plain.firstEndingBelow(y)) << "y " << y << " at step " << step;
}

TEST(RowHeights, ChangesAnywhereMatchAPlainListOfHeights) {
  RowHeights rows;
  Plain plain;
  expectSame(rows, plain, -1);
  std::vector<double> start;
  for (int i = 0; i < 700; ++i) start.push_back(i % 9 == 0 ? 0.0 : 44.0 + i % 3);  // some rows hidden
  rows.assign(start);
  plain.heights = start;
  expectSame(rows, plain, 0);
  std::uint32_t seed = 11;
  const auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int step = 1; step <= 1500; ++step) {
    const std::size_t size = plain.heights.size();
    const double h = 20.0 + next(5) * 12;
    switch (step < 600 ? 0 : next(4)) {
      case 0: {  // first 600 at one place: a block grows past twice its size and is halved
        const std::size_t at = step < 600 ? 300 : next(std::uint32_t(size + 1));
        rows.insert(at, h);
        plain.heights.insert(plain.heights.begin() + std::ptrdiff_t(at), h);
        break;
      }
      case 1:
        if (size > 0) {
          const std::size_t at = next(std::uint32_t(size));
          rows.set(at, h);
          plain.heights[at] = h;
        }
        break;
      default:  // more out than in: blocks empty and go
        if (size > 0) {
          const std::size_t at = next(4) == 0 ? 0 : next(std::uint32_t(size));
          rows.erase(at);
          plain.heights.erase(plain.heights.begin() + std::ptrdiff_t(at));
        }
    }
    if (step % 50 == 0 || step < 5) expectSame(rows, plain, step);
  }
  while (plain.heights.size() > 0) {
    rows.erase(0);
    plain.heights.erase(plain.heights.begin());
  }
  expectSame(rows, plain, 9999);
  rows.insert(0, 30);  // an emptied list takes rows again
  plain.heights.push_back(30);
  expectSame(rows, plain, 10000);
}

}  // namespace
}  // namespace ui
