// The cart's lines against a JSON array doing the same: every change at every kind of place
// (the top, the middle, the end, past the end), in one batch or line by line (lines built
// elsewhere joined whole too), leaves the same lines in the same order, read by place and in
// order.
#include "app/orders/CartLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace orvo::cart {
namespace {

using nlohmann::json;

json lineOf(int n) { return json{{"Barcode", std::to_string(n)}, {"Qty", std::to_string(n % 7)}}; }

// The lines read both ways equal `expected`.
void expectSame(const Lines& lines, const json& expected, int step) {
  ASSERT_EQ(lines.size(), expected.size()) << "after step " << step;
  ASSERT_EQ(lines.empty(), expected.empty());
  std::size_t i = 0;
  for (const json& line : lines) ASSERT_EQ(line, expected[i++]) << "in order, line " << i - 1 << ", step " << step;
  ASSERT_EQ(i, expected.size());
  for (std::size_t k : {std::size_t(0), expected.size() / 2, expected.size() - 1})
    if (k < expected.size()) {
      ASSERT_EQ(lines[k], expected[k]) << "by place, line " << k << ", step " << step;
    }
}

TEST(CartLinesTree, EveryChangeLeavesWhatAJsonArrayWouldHold) {
  std::mt19937 random(7);
  json expected = json::array();
  for (int i = 0; i < 50; ++i) expected.push_back(lineOf(i));
  Lines lines{json(expected)};
  int next = 1000;
  for (int step = 0; step < 2000; ++step) {
    const std::size_t n = expected.size();
    // A place at the top, in the middle, at the end, or anywhere.
    const std::size_t places[] = {0, n / 2, n, n ? std::size_t(random()) % n : 0};
    const std::size_t pos = places[random() % 4];
    switch (random() % 7) {
      case 0:
      case 1:
        lines.insert(pos, lineOf(next));
        expected.insert(expected.begin() + std::ptrdiff_t(pos), lineOf(next++));
        break;
      case 2:
        lines.erase(pos);  // none at the end: nothing happens
        if (pos < n) expected.erase(expected.begin() + std::ptrdiff_t(pos));
        break;
      case 3:
        lines.replace(pos, lineOf(next));
        if (pos < n) expected[pos] = lineOf(next);
        ++next;
        break;
      case 4: {
        json more = json::array();
        for (int k = int(random() % 5); k > 0; --k) more.push_back(lineOf(next++));
        for (const auto& line : more) expected.push_back(line);
        lines.append(std::move(more));
        break;
      }
      case 5: {
        std::vector<std::size_t> gone;
        for (std::size_t k = 0; k < n; ++k)
          if (random() % 5 == 0) gone.push_back(k);
        std::shuffle(gone.begin(), gone.end(), random);
        json kept = json::array();
        for (std::size_t k = 0; k < n; ++k)
          if (std::find(gone.begin(), gone.end(), k) == gone.end()) kept.push_back(expected[k]);
        json erased = json::array();
        for (std::size_t k = 0; k < n; ++k)
          if (std::find(gone.begin(), gone.end(), k) != gone.end()) erased.push_back(expected[k]);
        expected = std::move(kept);
        ASSERT_EQ(lines.eraseAll(std::move(gone)), erased) << "the lines taken out, in order";
        break;
      }
      case 6: {
        // Lines built elsewhere (as on a worker), some lent to a reader that still holds them,
        // joined whole after the last.
        json more = json::array();
        for (int k = int(random() % 40); k > 0; --k) more.push_back(lineOf(next++));
        for (const auto& line : more) expected.push_back(line);
        Lines built{std::move(more)};
        std::shared_ptr<const json> reader;
        if (random() % 2) reader = built.share();
        lines.append(std::move(built));
        ASSERT_TRUE(built.empty());  // NOLINT(bugprone-use-after-move): left empty
        break;
      }
    }
    expectSame(lines, expected, step);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(lines.copy(), expected);
  EXPECT_EQ(lines.take(), expected);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(lines.begin(), lines.end());
}

TEST(CartLinesTree, WhatIsNoArrayHoldsNoLinesAndMovedLinesGoWithTheirHolder) {
  Lines none(json("text"));
  EXPECT_TRUE(none.empty());
  none.append(json::object());
  EXPECT_TRUE(none.empty());
  Lines lines(json::array({lineOf(1), lineOf(2)}));
  Lines moved(std::move(lines));
  EXPECT_TRUE(lines.empty());  // NOLINT(bugprone-use-after-move): a moved-from cart is empty
  EXPECT_EQ(moved.copy(), json::array({lineOf(1), lineOf(2)}));
  lines = std::move(moved);
  EXPECT_EQ(lines.size(), 2u);
  lines.assign(json::array({lineOf(3)}));
  EXPECT_EQ(lines.copy(), json::array({lineOf(3)}));
}

// Lent whole to a reader, the lines are read from what was lent; a change takes them back,
// whether the reader still holds them (it keeps what it was lent) or has let go.
TEST(CartLinesTree, LentLinesAreReadInPlaceAndComeBackWithTheNextChange) {
  const json three = json::array({lineOf(1), lineOf(2), lineOf(3)});
  for (const bool readerKeepsThem : {true, false}) {
    SCOPED_TRACE(readerKeepsThem);
    Lines lines{json(three)};
    auto lent = lines.share();
    EXPECT_EQ(*lent, three);
    expectSame(lines, three, 0);
    EXPECT_EQ(lines.copy(), three);
    if (!readerKeepsThem) lent.reset();
    lines.patch(1, {{"Qty", "9"}});
    lines.erase(0);
    lines.insert(2, lineOf(4));
    json two = lineOf(2);
    two["Qty"] = "9";
    expectSame(lines, json::array({two, lineOf(3), lineOf(4)}), 1);
    if (readerKeepsThem) {
      EXPECT_EQ(*lent, three);
    }
    auto again = lines.share();
    EXPECT_EQ(lines.take(), json::array({two, lineOf(3), lineOf(4)}));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(again->size(), 3u);
  }
}

}  // namespace
}  // namespace orvo::cart
