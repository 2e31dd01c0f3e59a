#pragma once
// The keys of the order store's cart rows in cart order (they rise with the place), kept so
// that the key at a place is read, and a key goes in or out at any place, in O(log n): a line
// put in near the top of a 50,000-line cart moves no other key (a vector of them moved every
// key after the place, for every change). One thread at a time (the store's database lock).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace orvo {

class BackupRowKeys {
 public:
  BackupRowKeys();
  ~BackupRowKeys();
  BackupRowKeys(BackupRowKeys&&) noexcept;
  BackupRowKeys& operator=(BackupRowKeys&&) noexcept;
  BackupRowKeys(const BackupRowKeys&) = delete;
  BackupRowKeys& operator=(const BackupRowKeys&) = delete;

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // The key of the row at `pos` (< size()).
  std::int64_t operator[](std::size_t pos) const;
  std::int64_t back() const { return (*this)[size() - 1]; }

  // The keys become `keys` (rising).
  void assign(const std::vector<std::int64_t>& keys);
  // `keys` (rising, above the last) after the last.
  void append(const std::vector<std::int64_t>& keys);
  // The rows of `moved` (row, new key) take their new keys, which keep the order, then `key`
  // goes in: at the place its value gives it among the others.
  void insert(std::int64_t key, const std::vector<std::pair<std::size_t, std::int64_t>>& moved);
  // The key at `pos` goes.
  void erase(std::size_t pos);

  // The key changes of a transaction of several changes, each made as it is written (the
  // next one reads the keys it left): from `mark` on every key that comes or goes is noted,
  // `rollBack` puts the keys back as they were at the mark (the transaction failed), `keep`
  // lets the notes go (it was committed). Nothing is noted outside a mark.
  void mark();
  void rollBack();
  void keep();

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
  bool noting_ = false;
  std::vector<std::pair<std::int64_t, bool>> noted_;  // (key, came) in the order of the changes
};

}  // namespace orvo
