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
  // (The tops summed as they go, in the same order as `top`: the same sums.)
  std::size_t firstEndingBelow(double y) const {
    std::size_t r = 0;
    for (double t = 0; r < heights.size() && t + heights[r] <= y; ++r) t += heights[r];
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

// Rows of one whole height (kept as a count a block, or as a count alone when every row is of
// it) answer as the list does, through rows of that height and of others coming, changing and
// going, and loaded again in place of others.
TEST(RowHeights, EqualRowsMatchAPlainListOfHeights) {
  RowHeights rows;
  Plain plain;
  plain.heights.assign(2000, 80.0);
  rows.assign(plain.heights.size(), [](std::size_t) { return 80.0; });
  expectSame(rows, plain, 0);
  std::uint32_t seed = 5;
  const auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  // Equal rows put in at one place: its block grows past twice its size and is halved.
  for (int i = 0; i < 300; ++i) {
    rows.insert(700, 80.0);
    plain.heights.insert(plain.heights.begin() + 700, 80.0);
  }
  expectSame(rows, plain, 1);
  for (int step = 1; step <= 1200; ++step) {
    const std::size_t size = plain.heights.size();
    // Mostly rows of the same height; now and then another, a half, or none.
    const double heights[] = {80.0, 80.0, 80.0, 44.0, 80.5, 0.0};
    const double h = heights[next(6)];
    const std::size_t at = size == 0 ? 0 : next(std::uint32_t(size));
    switch (next(3)) {
      case 0:
        rows.insert(step % 7 == 0 ? size : at, h);
        plain.heights.insert(plain.heights.begin() + std::ptrdiff_t(step % 7 == 0 ? size : at), h);
        break;
      case 1:
        if (size > 0) {
          rows.set(at, h);
          plain.heights[at] = h;
        }
        break;
      default:
        if (size > 0) {
          rows.erase(at);
          plain.heights.erase(plain.heights.begin() + std::ptrdiff_t(at));
        }
    }
    if (step % 40 == 0) expectSame(rows, plain, step);
  }
  // Loaded again over blocks of both kinds: equal rows, then rows of several heights.
  plain.heights.assign(1500, 44.0);
  rows.assign(plain.heights);
  expectSame(rows, plain, 2000);
  for (std::size_t r = 0; r < plain.heights.size(); r += 3) plain.heights[r] = 20.0 + double(r % 5);
  rows.assign(plain.heights);
  expectSame(rows, plain, 2001);
  // Equal rows but one, far down (each row asked once, in order); rows of one height, one of
  // another height set among them, then every row taken out and one put in again.
  plain.heights.assign(700, 80.0);
  plain.heights[555] = 12.0;
  std::vector<std::size_t> asked;
  rows.assign(plain.heights.size(), [&](std::size_t r) {
    asked.push_back(r);
    return plain.heights[r];
  });
  ASSERT_EQ(asked.size(), plain.heights.size());
  for (std::size_t r = 0; r < asked.size(); ++r) ASSERT_EQ(asked[r], r);
  expectSame(rows, plain, 2002);
  plain.heights.assign(5, 80.0);
  rows.assign(plain.heights);
  rows.set(2, 80.0);
  rows.insert(5, 80.0);
  plain.heights.push_back(80.0);
  expectSame(rows, plain, 2003);
  rows.set(3, 30.0);
  plain.heights[3] = 30.0;
  expectSame(rows, plain, 2004);
  plain.heights.assign(4, 0.0);  // hidden rows
  rows.assign(plain.heights);
  expectSame(rows, plain, 2005);
  while (!plain.heights.empty()) {
    rows.erase(0);
    plain.heights.pop_back();
  }
  expectSame(rows, plain, 2006);
  rows.insert(0, 50.5);
  plain.heights.push_back(50.5);
  expectSame(rows, plain, 2007);
}

}  // namespace
}  // namespace ui
