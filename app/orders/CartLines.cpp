#include "app/orders/CartLines.h"

#include <algorithm>

namespace orvo::cart {

using nlohmann::json;

namespace {

// The nodes of a tree in order, without recursion (a treap's depth is only likely to be small).
template <class Node>
std::vector<Node*> inOrder(Node* root, std::size_t count) {
  std::vector<Node*> out, up;
  out.reserve(count);
  for (Node* n = root; n || !up.empty();) {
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

// The nodes, in order, linked into one tree by their priorities in one pass (the right spine
// on a stack), then counted bottom up; the root, or nullptr for none.
template <class Node>
Node* link(const std::vector<Node*>& nodes) {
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
      n->count = 1 + (n->left ? n->left->count : 0) + (n->right ? n->right->count : 0);
      if (n->left) n->left->parent = n;
      if (n->right) n->right->parent = n;
      continue;
    }
    walk.push_back({n, true});
    if (n->left) walk.push_back({n->left, false});
    if (n->right) walk.push_back({n->right, false});
  }
  root->parent = nullptr;
  return root;
}

}  // namespace

Lines::~Lines() { freeAll(root_); }

Lines::Lines(Lines&& other) noexcept
    : root_(std::exchange(other.root_, nullptr)), lent_(std::move(other.lent_)), seed_(other.seed_) {}

Lines& Lines::operator=(Lines&& other) noexcept {
  if (this == &other) return *this;
  freeAll(root_);
  root_ = std::exchange(other.root_, nullptr);
  lent_ = std::move(other.lent_);
  seed_ = other.seed_;
  return *this;
}

std::shared_ptr<const json> Lines::share() {
  if (!lent_) lent_ = std::make_shared<json>(take());
  return lent_;
}

void Lines::takeBack() {
  if (!lent_) return;
  auto lent = std::move(lent_);
  // The last holder: nobody reads them any more (a reader that lets go never takes them again).
  root_ = build(lent.use_count() == 1 ? std::move(*lent) : json(*lent));
}

Lines::const_iterator Lines::begin() const {
  if (lent_) return lent_->empty() ? end() : const_iterator(&lent_->front());
  return const_iterator(first(root_));
}

Lines::const_iterator Lines::end() const {
  if (lent_ && !lent_->empty()) return const_iterator(&lent_->front() + lent_->size());
  return const_iterator();
}

void Lines::freeAll(Node* root) {
  std::vector<Node*> left;
  if (root) left.push_back(root);
  while (!left.empty()) {
    Node* n = left.back();
    left.pop_back();
    if (n->left) left.push_back(n->left);
    if (n->right) left.push_back(n->right);
    delete n;
  }
}

std::uint64_t Lines::nextPriority() {
  // splitmix64: priorities spread evenly, so the tree stays about log n deep.
  std::uint64_t z = (seed_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

void Lines::pull(Node* n) {
  n->count = 1 + countOf(n->left) + countOf(n->right);
  if (n->left) n->left->parent = n;
  if (n->right) n->right->parent = n;
}

Lines::Node* Lines::join(Node* a, Node* b) {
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

std::pair<Lines::Node*, Lines::Node*> Lines::split(Node* t, std::size_t k) {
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

const Lines::Node* Lines::first(const Node* n) {
  if (n)
    while (n->left) n = n->left;
  return n;
}

const Lines::Node* Lines::next(const Node* n) {
  if (n->right) return first(n->right);
  while (n->parent && n == n->parent->right) n = n->parent;
  return n->parent;
}

Lines::Node* Lines::nodeAt(std::size_t pos) const {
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

Lines::Node* Lines::build(json&& array) {
  if (!array.is_array()) return nullptr;
  auto& lines = array.get_ref<json::array_t&>();
  std::vector<Node*> nodes;
  nodes.reserve(lines.size());
  for (auto& line : lines) {
    auto* node = new Node{std::move(line)};
    node->priority = nextPriority();
    nodes.push_back(node);
  }
  lines.clear();
  return link(nodes);
}

void Lines::assign(json&& array) {
  lent_.reset();
  freeAll(std::exchange(root_, nullptr));
  root_ = build(std::move(array));
}

void Lines::insert(std::size_t pos, json line) {
  takeBack();
  pos = std::min(pos, size());
  auto* node = new Node{std::move(line)};
  node->priority = nextPriority();
  auto [before, after] = split(root_, pos);
  root_ = join(join(before, node), after);
  root_->parent = nullptr;
}

void Lines::replace(std::size_t pos, json line) {
  takeBack();
  if (Node* n = nodeAt(pos)) n->line = std::move(line);
}

void Lines::patch(std::size_t pos, const json& fields) {
  takeBack();
  if (Node* n = nodeAt(pos)) n->line.merge_patch(fields);
}

void Lines::erase(std::size_t pos) {
  takeBack();
  if (pos >= size()) return;
  auto [before, rest] = split(root_, pos);
  auto [gone, after] = split(rest, 1);
  delete gone;
  root_ = join(before, after);
  if (root_) root_->parent = nullptr;
}

void Lines::append(json&& array) {
  takeBack();
  root_ = join(root_, build(std::move(array)));
  if (root_) root_->parent = nullptr;
}

json Lines::eraseAll(std::vector<std::size_t> places) {
  json gone = json::array();
  takeBack();
  if (places.empty()) return gone;
  std::sort(places.begin(), places.end());
  std::vector<Node*> kept = inOrder(root_, size());
  std::size_t to = 0;
  for (std::size_t i = 0, k = 0; i < kept.size(); ++i) {
    if (k < places.size() && places[k] == i) {
      gone.push_back(std::move(kept[i]->line));
      delete kept[i];
      while (k < places.size() && places[k] == i) ++k;
      continue;
    }
    kept[to++] = kept[i];
  }
  kept.resize(to);
  root_ = link(kept);
  return gone;
}

json& Lines::lineToChange(std::size_t pos) {
  takeBack();
  return nodeAt(pos)->line;
}

std::vector<json*> Lines::linesToChange() {
  takeBack();
  std::vector<json*> out;
  out.reserve(size());
  for (Node* n : inOrder(root_, size())) out.push_back(&n->line);
  return out;
}

json Lines::take() {
  if (lent_) {
    auto lent = std::move(lent_);
    return lent.use_count() == 1 ? std::move(*lent) : json(*lent);
  }
  json out = json::array();
  auto& lines = out.get_ref<json::array_t&>();
  std::vector<Node*> nodes = inOrder(root_, size());
  root_ = nullptr;
  lines.reserve(nodes.size());
  for (Node* n : nodes) {
    lines.push_back(std::move(n->line));
    delete n;
  }
  return out;
}

json Lines::copy() const {
  if (lent_) return *lent_;
  json out = json::array();
  auto& lines = out.get_ref<json::array_t&>();
  lines.reserve(size());
  for (const auto& line : *this) lines.push_back(line);
  return out;
}

}  // namespace orvo::cart
