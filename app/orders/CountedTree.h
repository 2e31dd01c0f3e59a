#pragma once
// The lines of a cart as a balanced tree in cart order, counting each subtree's lines (a
// treap: each node a random priority, a parent above its children), so that the node at a
// place, a node's place, and a node put in or taken out at any place cost O(log n), near the
// top as at the end, and no other node moves. The cart's lines (`Lines`, each node a line's
// JSON) and its index (`CartIndex`, each node a line's keys) are both such trees; what they
// hold in a node is theirs, the tree's links and counts are here.
//
// A node type derives from `CountedTreeNode<Node>` (which holds the links) and is made with
// `new`; the tree owns the nodes put in it and frees them with `delete`, and hands back those
// it takes out. Priorities come from the tree's own generator, seeded by its owner, so a tree
// built twice from the same changes has the same shape. Move only; any thread, one at a time.
// Places past the end are no node (`at`) or the end (`insert`), never undefined.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace orvo::cart {

template <class Node>
struct CountedTreeNode {
  Node* left = nullptr;
  Node* right = nullptr;
  Node* parent = nullptr;
  std::size_t count = 1;  // nodes in this subtree
  std::uint64_t priority = 0;
};

template <class Node>
class CountedTree {
 public:
  explicit CountedTree(std::uint64_t seed) : seed_(seed) {}
  ~CountedTree() { clear(); }
  CountedTree(CountedTree&& other) noexcept : root_(std::exchange(other.root_, nullptr)), seed_(other.seed_) {}
  CountedTree& operator=(CountedTree&& other) noexcept {
    if (this == &other) return *this;
    clear();
    root_ = std::exchange(other.root_, nullptr);
    seed_ = other.seed_;
    return *this;
  }
  CountedTree(const CountedTree&) = delete;
  CountedTree& operator=(const CountedTree&) = delete;

  std::size_t size() const { return countOf(root_); }
  bool empty() const { return !root_; }

  // The node at `pos`, nullptr when there is none.
  Node* at(std::size_t pos) const {
    Node* n = root_;
    while (n) {
      const std::size_t left = countOf(n->left);
      if (pos < left) {
        n = n->left;
      } else if (pos == left) {
        return n;
      } else {
        pos -= left + 1;
        n = n->right;
      }
    }
    return nullptr;
  }
  // The place of `n`, a node of some tree, counted up to its root.
  static std::size_t placeOf(const Node* n) {
    std::size_t place = countOf(n->left);
    for (; n->parent; n = n->parent)
      if (n == n->parent->right) place += countOf(n->parent->left) + 1;
    return place;
  }
  // The place of the first node for which `before(node)` is false, where it holds for every
  // node before that one and for none after (one path down: O(log n) calls); size() when it
  // holds for all.
  template <class Before>
  std::size_t partitionPoint(const Before& before) const {
    std::size_t place = 0;
    for (const Node* n = root_; n;) {
      if (before(static_cast<const Node*>(n))) {
        place += countOf(n->left) + 1;
        n = n->right;
      } else {
        n = n->left;
      }
    }
    return place;
  }
  // The first node, and the one after `n` (found up or down the tree: O(1) a step on
  // average); nullptr past the last.
  Node* front() const { return first(root_); }
  template <class N>
  static N* next(N* n) {
    if (n->right) return first(n->right);
    while (n->parent && n == n->parent->right) n = n->parent;
    return n->parent;
  }
  // Every node, in order (one pass; valid until the next change).
  std::vector<Node*> nodes() const {
    std::vector<Node*> out, up;
    out.reserve(size());
    for (Node* n = root_; n || !up.empty();) {
      if (n) {
        up.push_back(n);
        n = n->left;
      } else {
        n = up.back();
        up.pop_back();
        out.push_back(n);
        n = n->right;
      }
    }
    return out;
  }

  // `node` (new, owned from now on) goes in before the node at `pos` (at the end from size() on).
  void insert(std::size_t pos, Node* node) {
    node->priority = nextPriority();
    node->left = node->right = node->parent = nullptr;
    node->count = 1;
    auto [before, after] = split(root_, std::min(pos, size()));
    setRoot(join(join(before, node), after));
  }
  // `nodes` (new, in order, owned from now on) go after the last node: linked in one pass, then
  // joined.
  void append(const std::vector<Node*>& nodes) {
    for (Node* node : nodes) node->priority = nextPriority();
    setRoot(join(root_, link(nodes)));
  }
  // The nodes of `more` go after the last node; `more` is left empty.
  void append(CountedTree&& more) { setRoot(join(root_, std::exchange(more.root_, nullptr))); }
  // The node at `pos` leaves the tree, handed back (nullptr when there is none).
  std::unique_ptr<Node> remove(std::size_t pos) {
    if (pos >= size()) return nullptr;
    auto [before, rest] = split(root_, pos);
    auto [gone, after] = split(rest, 1);
    setRoot(join(before, after));
    return std::unique_ptr<Node>(gone);
  }
  // The nodes at `places` (in any order; a place twice or past the end counts once or not at
  // all) leave the tree in one pass over it, handed back in order; the others are linked again.
  std::vector<std::unique_ptr<Node>> removeAll(std::vector<std::size_t> places) {
    std::vector<std::unique_ptr<Node>> gone;
    if (places.empty()) return gone;
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    while (!places.empty() && places.back() >= size()) places.pop_back();
    // Few of many (a turn's share of a big cart): each taken out at its place, from the last,
    // costs less than a pass over every node.
    if (places.size() * 16 < size()) {
      gone.resize(places.size());
      for (std::size_t k = places.size(); k-- > 0;) gone[k] = remove(places[k]);
      return gone;
    }
    std::vector<Node*> kept = nodes();
    std::size_t to = 0, k = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (k < places.size() && places[k] == i) {
        gone.emplace_back(kept[i]);
        ++k;
        continue;
      }
      kept[to++] = kept[i];
    }
    kept.resize(to);
    root_ = link(kept);
    return gone;
  }
  // Every node, in order, leaves the tree, handed back (one pass).
  std::vector<std::unique_ptr<Node>> removeEvery() {
    std::vector<std::unique_ptr<Node>> out;
    out.reserve(size());
    for (Node* n : nodes()) out.emplace_back(n);
    root_ = nullptr;
    return out;
  }
  // Every node is freed (without recursion: a treap's depth is only likely to be small).
  void clear() {
    std::vector<Node*> left;
    if (root_) left.push_back(root_);
    while (!left.empty()) {
      Node* n = left.back();
      left.pop_back();
      if (n->left) left.push_back(n->left);
      if (n->right) left.push_back(n->right);
      delete n;
    }
    root_ = nullptr;
  }

 private:
  static std::size_t countOf(const Node* n) { return n ? n->count : 0; }
  template <class N>
  static N* first(N* n) {
    if (n)
      while (n->left) n = n->left;
    return n;
  }
  static void pull(Node* n) {
    n->count = 1 + countOf(n->left) + countOf(n->right);
    if (n->left) n->left->parent = n;
    if (n->right) n->right->parent = n;
  }
  void setRoot(Node* root) {
    root_ = root;
    if (root_) root_->parent = nullptr;
  }
  static Node* join(Node* a, Node* b) {
    if (!a) return b;
    if (!b) return a;
    if (a->priority > b->priority) {
      a->right = join(a->right, b);
      pull(a);
      return a;
    }
    b->left = join(a, b->left);
    pull(b);
    return b;
  }
  // The first `k` nodes of `t`, and the rest.
  static std::pair<Node*, Node*> split(Node* t, std::size_t k) {
    if (!t) return {nullptr, nullptr};
    if (countOf(t->left) >= k) {
      auto [a, b] = split(t->left, k);
      t->left = b;
      pull(t);
      if (a) a->parent = nullptr;
      t->parent = nullptr;
      return {a, t};
    }
    auto [a, b] = split(t->right, k - countOf(t->left) - 1);
    t->right = a;
    pull(t);
    if (b) b->parent = nullptr;
    t->parent = nullptr;
    return {t, b};
  }
  // The nodes, in order, with their priorities, linked into one tree in one pass (the right
  // spine on a stack), then counted bottom up; the root, or nullptr for none.
  static Node* link(const std::vector<Node*>& nodes) {
    std::vector<Node*> spine;
    for (Node* node : nodes) {
      node->left = node->right = node->parent = nullptr;
      Node* last = nullptr;
      while (!spine.empty() && spine.back()->priority < node->priority) {
        last = spine.back();
        spine.pop_back();
      }
      node->left = last;
      if (!spine.empty()) spine.back()->right = node;
      spine.push_back(node);
    }
    if (spine.empty()) return nullptr;
    Node* root = spine.front();
    std::vector<std::pair<Node*, bool>> walk{{root, false}};
    while (!walk.empty()) {
      auto [n, counted] = walk.back();
      walk.pop_back();
      if (counted) {
        pull(n);
        continue;
      }
      walk.push_back({n, true});
      if (n->left) walk.push_back({n->left, false});
      if (n->right) walk.push_back({n->right, false});
    }
    root->parent = nullptr;
    return root;
  }
  std::uint64_t nextPriority() {
    // splitmix64: priorities spread evenly, so the tree stays about log n deep.
    std::uint64_t z = (seed_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

  Node* root_ = nullptr;
  std::uint64_t seed_;
};

}  // namespace orvo::cart
