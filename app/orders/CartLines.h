#pragma once
// The lines of the item list's cart, in cart order, kept so that a line that comes, goes or
// is read at any place costs O(log n), near the top as at the end: each line is a node of a
// `CountedTree` (as `CartIndex` keeps the lines' keys), so a line put in or taken out moves no
// other line. A JSON array would move every line after
// the place, one by one (at 50,000 lines a line near the top cost 0.2 ms that way).
//
// Read as the cart's users read a JSON array of lines: its size, the line at a place, its lines
// in order. Where a JSON array is asked for (the lines handed to the order header, a copy for
// another screen), `take` moves the lines out and `copy` copies them, both in one pass.
//
// The lines may be lent whole, as a JSON array shared with a reader on another thread (`share`:
// the order store encodes them there), without a copy: meanwhile they are read from that array,
// and the first change takes them back, moved when the reader has let go of them, else copied.
// Move only; any thread, but one at a time (the item list's cart belongs to the main thread).

#include <cstddef>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "app/orders/CountedTree.h"

namespace orvo::cart {

class Lines {
  struct Node;

 public:
  Lines() = default;
  // The lines of `array` (none when it is no array), moved in.
  explicit Lines(nlohmann::json&& array) { assign(std::move(array)); }
  ~Lines();
  Lines(Lines&& other) noexcept;
  Lines& operator=(Lines&& other) noexcept;
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  std::size_t size() const { return lent_ ? lent_->size() : tree_.size(); }
  bool empty() const { return size() == 0; }
  // The line at `pos` (< size()).
  const nlohmann::json& operator[](std::size_t pos) const { return lent_ ? (*lent_)[pos] : tree_.at(pos)->line; }
  // Every line, in order, to change in place (one pass; valid until the next change).
  std::vector<nlohmann::json*> linesToChange();
  // The line at `pos` (< size()) to change in place (valid until the next change).
  nlohmann::json& lineToChange(std::size_t pos);
  // The lines lent whole as a JSON array (see above); this cart reads them from there until its
  // next change.
  std::shared_ptr<const nlohmann::json> share();

  // The cart becomes the lines of `array` (none when it is no array), moved in, in one pass.
  void assign(nlohmann::json&& array);
  // `line` goes in before the line at `pos` (at the end from size() on).
  void insert(std::size_t pos, nlohmann::json line);
  // The line at `pos` becomes `line` (nothing when there is none).
  void replace(std::size_t pos, nlohmann::json line);
  // Sets the keys of `fields` on the line at `pos`, in place, as a JSON merge patch (nothing
  // when there is none).
  void patch(std::size_t pos, const nlohmann::json& fields);
  // The line at `pos` goes (nothing when there is none).
  void erase(std::size_t pos);
  // The lines of `array`, moved in after the last one: built in one pass, then joined.
  void append(nlohmann::json&& array);
  // The lines of `more`, moved in after the last one whole: its tree is joined to this one's,
  // O(log n), so lines built elsewhere (on a worker) cost the thread that takes them nothing
  // a line. `more` is left empty.
  void append(Lines&& more);
  // The lines at `places` (in any order) go, in one pass over the cart; returned, for the
  // caller to free where it likes (many lines are many frees).
  nlohmann::json eraseAll(std::vector<std::size_t> places);

  // The lines as a JSON array, moved out; the cart is left empty. One pass.
  nlohmann::json take();
  // A copy of the lines as a JSON array.
  nlohmann::json copy() const;

  // The lines in order (the next one found up or down the tree: O(1) a step on average; in
  // the lent array, the next one there).
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = nlohmann::json;
    using difference_type = std::ptrdiff_t;
    using pointer = const nlohmann::json*;
    using reference = const nlohmann::json&;
    const_iterator() = default;
    reference operator*() const { return node_ ? node_->line : *lentAt_; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (node_)
        node_ = Tree::next(node_);
      else
        ++lentAt_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return node_ == other.node_ && lentAt_ == other.lentAt_; }

   private:
    friend class Lines;
    explicit const_iterator(const Node* node) : node_(node) {}
    explicit const_iterator(const nlohmann::json* lentAt) : lentAt_(lentAt) {}
    const Node* node_ = nullptr;
    const nlohmann::json* lentAt_ = nullptr;  // in the lent array
  };
  const_iterator begin() const;
  const_iterator end() const;

 private:
  struct Node : CountedTreeNode<Node> {
    explicit Node(nlohmann::json&& line) : line(std::move(line)) {}
    nlohmann::json line;
  };
  using Tree = CountedTree<Node>;
  // The lines of `array` (none when it is no array), moved out of it, after the last line:
  // built into a tree in one pass, then joined.
  void appendLines(nlohmann::json&& array);

  // The lent lines come back: moved when nothing else holds them any more, else copied.
  void takeBack();

  Tree tree_{0x2545f4914f6cdd1dull};
  std::shared_ptr<nlohmann::json> lent_;  // the lines, while lent (`share`)
};

}  // namespace orvo::cart
