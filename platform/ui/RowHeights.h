#pragma once
// The heights of a table section's rows and where each row begins. The rows are kept in
// blocks of a few hundred, each with its rows' tops within it and its sum, and the blocks'
// own starts are counted again only when asked after a change: a row that comes, goes or
// changes height anywhere moves the entries of its block, not those of every row after it,
// so a change near the top of 50,000 rows costs about what it costs at the end. A block whose
// rows are all of one whole height (a table of equal rows: every block) keeps that height and
// its count only, no entry a row, until a row of another height comes into it: loading 100,000
// equal rows touches no memory a row. Rows all of one whole height as they are loaded (a
// section of a few equal rows, one of thousands of a table) keep that height and their count
// alone, no block at all, until a row of another height comes.
//
// Threads: the owner's (the main thread's table).

#include <cstddef>
#include <functional>
#include <vector>

namespace ui {

class RowHeights {
 public:
  void assign(std::vector<double> heights);
  // `rows` rows, the height of row r `heightOf(r)`, asked in order.
  void assign(std::size_t rows, const std::function<double(std::size_t)>& heightOf);
  std::size_t size() const { return size_; }
  double height(std::size_t row) const;
  // Where `row` begins, from the first row's top.
  double top(std::size_t row) const;
  // All rows' heights together.
  double total() const;
  void set(std::size_t row, double height);
  void insert(std::size_t row, double height);
  void erase(std::size_t row);
  // The first row whose end lies below `y` (`size()` when none).
  std::size_t firstEndingBelow(double y) const;

 private:
  struct Block {
    // Rows all `equalHeight` tall (a whole number, so that their tops sum exactly as a list
    // would), when not 0; else the rows one by one.
    std::size_t equalRows = 0;
    double equalHeight = 0;
    std::vector<double> heights;
    std::vector<double> tops;  // from the block's first row
    double sum = 0;
    std::size_t rows() const { return equalRows > 0 ? equalRows : heights.size(); }
    double height(std::size_t i) const { return equalRows > 0 ? equalHeight : heights[i]; }
    double top(std::size_t i) const { return equalRows > 0 ? double(i) * equalHeight : tops[i]; }
    void placeFrom(std::size_t i);
    // The rows one by one from here on (a row of another height comes).
    void spell();
  };
  // Fills `block` with rows `from` to before `to`, equal when they are.
  static void fill(Block& block, std::size_t from, std::size_t to, const std::function<double(std::size_t)>& heightOf);
  // The block that holds `row`, and the row's place in it.
  std::pair<std::size_t, std::size_t> locate(std::size_t row) const;
  void placeBlocks() const;
  void changed(std::size_t block, std::size_t from);
  // The rows of one height (`allEqual_`) put in blocks, as a row of another height comes.
  void intoBlocks();

  std::vector<Block> blocks_;
  std::size_t size_ = 0;
  // The height of every row, a whole number, when they are kept as a count alone (no block);
  // negative when the rows are in `blocks_`.
  double allEqual_ = -1;
  // Each block's first row and top; counted again when asked after a change.
  mutable std::vector<std::size_t> firstRows_;
  mutable std::vector<double> firstTops_;
  mutable bool placed_ = true;
};

}  // namespace ui
