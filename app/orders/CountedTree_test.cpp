// The counted tree under the cart's lines and its index, against a vector doing the same: after
// every change the nodes hold the same values in the same order, read by place, in order, by a
// node's own place and by a partition point, and the tree is whole (counts, parents,
// priorities above children) and stays shallow wherever its nodes go in, so that each change
// costs log n.
#include "app/orders/CountedTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace orvo::cart {
namespace {

struct IntNode : CountedTreeNode<IntNode> {
  explicit IntNode(int v) : value(v) {}
  int value;
};
using IntTree = CountedTree<IntNode>;

std::size_t depthOf(const IntNode* n) {
  std::size_t depth = 1;
  for (; n->parent; n = n->parent) ++depth;
  return depth;
}

// The tree holds `expected` and is whole; its depth, the deepest node's.
std::size_t expectHolds(const IntTree& tree, const std::vector<int>& expected, int step) {
  EXPECT_EQ(tree.size(), expected.size()) << "step " << step;
  EXPECT_EQ(tree.empty(), expected.empty()) << "step " << step;
  const std::vector<IntNode*> nodes = tree.nodes();
  EXPECT_EQ(nodes.size(), expected.size()) << "step " << step;
  std::size_t roots = 0, depth = 0;
  const IntNode* walked = tree.front();
  for (std::size_t i = 0; i < nodes.size() && i < expected.size(); ++i) {
    const IntNode* n = nodes[i];
    EXPECT_EQ(n->value, expected[i]) << "in order, node " << i << ", step " << step;
    EXPECT_EQ(tree.at(i), n) << "by place, node " << i << ", step " << step;
    EXPECT_EQ(IntTree::placeOf(n), i) << "a node's own place, node " << i << ", step " << step;
    EXPECT_EQ(walked, n) << "walked node by node, node " << i << ", step " << step;
    walked = walked ? IntTree::next(walked) : nullptr;
    const std::size_t below = (n->left ? n->left->count : 0) + (n->right ? n->right->count : 0);
    EXPECT_EQ(n->count, 1 + below) << "count, node " << i << ", step " << step;
    for (const IntNode* child : {n->left, n->right})
      if (child) {
        EXPECT_EQ(child->parent, n) << "parent, node " << i << ", step " << step;
        EXPECT_GE(n->priority, child->priority) << "priority, node " << i << ", step " << step;
      }
    if (!n->parent) ++roots;
    depth = std::max(depth, depthOf(n));
  }
  EXPECT_EQ(walked, nullptr) << "past the last node, step " << step;
  EXPECT_EQ(roots, expected.empty() ? 0u : 1u) << "step " << step;
  EXPECT_EQ(tree.at(expected.size()), nullptr) << "past the end, step " << step;
  // The first node past those before a place (as a node's entry is placed among others by the
  // places of the nodes they point at), at the top, inside, at the end and past it.
  for (const std::size_t k : {std::size_t(0), expected.size() / 3, expected.size(), expected.size() + 2})
    EXPECT_EQ(tree.partitionPoint([k](const IntNode* n) { return IntTree::placeOf(n) < k; }),
              std::min(k, expected.size()))
        << "the partition point before place " << k << ", step " << step;
  return depth;
}

std::vector<int> valuesOf(const std::vector<std::unique_ptr<IntNode>>& nodes) {
  std::vector<int> out;
  for (const auto& n : nodes) out.push_back(n->value);
  return out;
}

TEST(CountedTree, EveryChangeLeavesWhatAVectorWouldHoldInAWholeTree) {
  std::mt19937 random(11);
  IntTree tree(1);
  std::vector<int> expected;
  int next = 0;
  for (int step = 0; step < 1500; ++step) {
    const std::size_t n = expected.size();
    // A place at the top, in the middle, at the end, past it, or anywhere.
    const std::size_t places[] = {0, n / 2, n, n + 3, n ? std::size_t(random()) % n : 0};
    const std::size_t pos = places[random() % 5];
    switch (random() % 6) {
      case 0:
      case 1:
        tree.insert(pos, new IntNode(next));
        expected.insert(expected.begin() + std::ptrdiff_t(std::min(pos, n)), next++);
        break;
      case 2: {
        auto gone = tree.remove(pos);
        ASSERT_EQ(gone != nullptr, pos < n) << "step " << step;
        if (pos >= n) break;
        EXPECT_EQ(gone->value, expected[pos]);
        expected.erase(expected.begin() + std::ptrdiff_t(pos));
        break;
      }
      case 3: {
        std::vector<IntNode*> more;
        for (int k = int(random() % 6); k > 0; --k) {
          more.push_back(new IntNode(next));
          expected.push_back(next++);
        }
        tree.append(more);
        break;
      }
      case 4: {
        IntTree other(step);
        std::vector<IntNode*> more;
        for (int k = int(random() % 6); k > 0; --k) {
          more.push_back(new IntNode(next));
          expected.push_back(next++);
        }
        other.append(more);
        tree.append(std::move(other));
        EXPECT_TRUE(other.empty());  // NOLINT(bugprone-use-after-move): its nodes moved over
        break;
      }
      case 5: {
        // Some places, shuffled, one of them twice, one past the end.
        std::vector<std::size_t> gone;
        for (std::size_t k = 0; k < n; ++k)
          if (random() % 6 == 0) gone.push_back(k);
        if (!gone.empty()) gone.push_back(gone.front());
        gone.push_back(n + 1);
        std::shuffle(gone.begin(), gone.end(), random);
        std::vector<int> kept, erased;
        for (std::size_t k = 0; k < n; ++k)
          (std::find(gone.begin(), gone.end(), k) == gone.end() ? kept : erased).push_back(expected[k]);
        EXPECT_EQ(valuesOf(tree.removeAll(std::move(gone))), erased) << "the nodes taken out, in order";
        expected = std::move(kept);
        break;
      }
    }
    expectHolds(tree, expected, step);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(valuesOf(tree.removeEvery()), expected);
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(tree.front(), nullptr);
}

// Nodes put in one by one at the top, in the middle or at the end, or all at once, make a tree
// about log n deep: no order of changes lets it grow into a list.
TEST(CountedTree, StaysShallowWhereverItsNodesGoIn) {
  constexpr int kNodes = 4096;  // log2 = 12
  struct Case {
    const char* name;
    std::size_t (*place)(std::size_t size);
  };
  const Case cases[] = {
      {"top", [](std::size_t) { return std::size_t(0); }},
      {"middle", [](std::size_t size) { return size / 2; }},
      {"end", [](std::size_t size) { return size; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntTree tree(7);
    std::vector<int> expected;
    for (int i = 0; i < kNodes; ++i) {
      const std::size_t pos = c.place(expected.size());
      tree.insert(pos, new IntNode(i));
      expected.insert(expected.begin() + std::ptrdiff_t(pos), i);
    }
    EXPECT_LE(expectHolds(tree, expected, kNodes), 4u * 12u);
  }
  IntTree built(7);
  std::vector<IntNode*> nodes;
  std::vector<int> expected;
  for (int i = 0; i < kNodes; ++i) {
    nodes.push_back(new IntNode(i));
    expected.push_back(i);
  }
  built.append(nodes);
  EXPECT_LE(expectHolds(built, expected, 0), 4u * 12u) << "built in one pass";
}

}  // namespace
}  // namespace orvo::cart
