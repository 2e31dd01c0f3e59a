/*
 * Keeps a cart's lines in one of two places: the tree, or, while they are lent, a shared JSON
 * array with the tree empty. Reads look at the lent array first. Changes to single lines, and
 * joins, call `takeBack` first, so they work on the tree alone; `assign` and `take` deal with the
 * lent array themselves.
 */
#include "app/orders/CartLines.h"

namespace orvo::cart {

using nlohmann::json;

Lines::~Lines() = default;
Lines::Lines(Lines&& other) noexcept = default;
Lines& Lines::operator=(Lines&& other) noexcept = default;

std::shared_ptr<const json> Lines::share() {
  // `take` empties the tree, so the lines are held once; a second call before any change returns
  // the same array.
  if (!lent_) lent_ = std::make_shared<json>(take());
  return lent_;
}

void Lines::takeBack() {
  if (!lent_) return;
  // Clearing `lent_` first leaves this local as the cart's one hold: a count of 2 means a reader
  // remains, so the lines are copied.
  auto lent = std::move(lent_);
  // The last holder: nobody reads them any more (a reader that lets go never takes them again).
  appendLines(lent.use_count() == 1 ? std::move(*lent) : json(*lent));
}

Lines::const_iterator Lines::begin() const {
  // `front()` is undefined on an empty array, so an empty loan gives the same iterator as `end()`.
  if (lent_) return lent_->empty() ? end() : const_iterator(&lent_->front());
  return const_iterator(tree_.front());
}

Lines::const_iterator Lines::end() const {
  if (lent_ && !lent_->empty()) return const_iterator(&lent_->front() + lent_->size());
  return const_iterator();
}

void Lines::appendLines(json&& array) {
  if (!array.is_array()) return;
  auto& lines = array.get_ref<json::array_t&>();
  std::vector<Node*> nodes;
  nodes.reserve(lines.size());
  for (auto& line : lines) nodes.push_back(new Node(std::move(line)));
  lines.clear();
  tree_.append(nodes);
}

void Lines::assign(json&& array) {
  lent_.reset();
  tree_.clear();
  appendLines(std::move(array));
}

void Lines::insert(std::size_t pos, json line) {
  takeBack();
  tree_.insert(pos, new Node(std::move(line)));
}

void Lines::replace(std::size_t pos, json line) {
  takeBack();
  if (Node* n = tree_.at(pos)) n->line = std::move(line);
}

void Lines::patch(std::size_t pos, const json& fields) {
  takeBack();
  // A null in `fields` removes that key from the line.
  if (Node* n = tree_.at(pos)) n->line.merge_patch(fields);
}

void Lines::erase(std::size_t pos) {
  takeBack();
  tree_.remove(pos);
}

void Lines::append(json&& array) {
  takeBack();
  appendLines(std::move(array));
}

void Lines::append(Lines&& more) {
  if (&more == this) return;
  takeBack();
  // Lent lines are outside `more`'s tree, and the join moves only the tree.
  more.takeBack();
  tree_.append(std::move(more.tree_));
}

json Lines::eraseAll(std::vector<std::size_t> places) {
  json gone = json::array();
  takeBack();
  for (auto& node : tree_.removeAll(std::move(places))) gone.push_back(std::move(node->line));
  return gone;
}

json& Lines::lineToChange(std::size_t pos) {
  takeBack();
  return tree_.at(pos)->line;
}

std::vector<json*> Lines::linesToChange() {
  takeBack();
  std::vector<json*> out;
  out.reserve(size());
  for (Node* n : tree_.nodes()) out.push_back(&n->line);
  return out;
}

json Lines::take() {
  if (lent_) {
    auto lent = std::move(lent_);
    return lent.use_count() == 1 ? std::move(*lent) : json(*lent);
  }
  json out = json::array();
  auto& lines = out.get_ref<json::array_t&>();
  auto nodes = tree_.removeEvery();
  lines.reserve(nodes.size());
  for (auto& n : nodes) {
    lines.push_back(std::move(n->line));
    // Frees each node once its line has moved, so memory falls as the array fills.
    n.reset();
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
