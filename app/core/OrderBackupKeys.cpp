#include "app/core/OrderBackupKeys.h"

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <functional>

namespace orvo {

// A red-black tree of the keys that counts each subtree's keys (the standard library's policy-
// based tree with order statistics): the key at a place and a key's place in O(log n).
struct BackupRowKeys::Tree {
  __gnu_pbds::tree<std::int64_t, __gnu_pbds::null_type, std::less<std::int64_t>, __gnu_pbds::rb_tree_tag,
                   __gnu_pbds::tree_order_statistics_node_update>
      keys;
};

BackupRowKeys::BackupRowKeys() : tree_(std::make_unique<Tree>()) {}
BackupRowKeys::~BackupRowKeys() = default;
BackupRowKeys::BackupRowKeys(BackupRowKeys&& other) noexcept
    : tree_(std::exchange(other.tree_, std::make_unique<Tree>())),
      noting_(std::exchange(other.noting_, false)),
      noted_(std::move(other.noted_)) {}
BackupRowKeys& BackupRowKeys::operator=(BackupRowKeys&& other) noexcept {
  if (this != &other) {
    tree_ = std::exchange(other.tree_, std::make_unique<Tree>());
    noting_ = std::exchange(other.noting_, false);
    noted_ = std::move(other.noted_);
  }
  return *this;
}

std::size_t BackupRowKeys::size() const { return tree_->keys.size(); }

std::int64_t BackupRowKeys::operator[](std::size_t pos) const { return *tree_->keys.find_by_order(pos); }

void BackupRowKeys::assign(const std::vector<std::int64_t>& keys) {
  tree_->keys.clear();
  append(keys);
}

void BackupRowKeys::append(const std::vector<std::int64_t>& keys) {
  for (std::int64_t key : keys) {
    tree_->keys.insert(key);
    if (noting_) noted_.emplace_back(key, true);
  }
}

void BackupRowKeys::insert(std::int64_t key, const std::vector<std::pair<std::size_t, std::int64_t>>& moved) {
  // The moved rows' old keys all go before their new ones come: a new key may be one that
  // another moved row still held.
  std::vector<std::int64_t> old;
  old.reserve(moved.size());
  for (const auto& [row, to] : moved) old.push_back((*this)[row]);
  for (std::int64_t k : old) {
    tree_->keys.erase(k);
    if (noting_) noted_.emplace_back(k, false);
  }
  for (const auto& [row, to] : moved) {
    tree_->keys.insert(to);
    if (noting_) noted_.emplace_back(to, true);
  }
  tree_->keys.insert(key);
  if (noting_) noted_.emplace_back(key, true);
}

void BackupRowKeys::erase(std::size_t pos) {
  auto at = tree_->keys.find_by_order(pos);
  if (noting_) noted_.emplace_back(*at, false);
  tree_->keys.erase(at);
}

void BackupRowKeys::mark() {
  noting_ = true;
  noted_.clear();
}

void BackupRowKeys::rollBack() {
  // From the last change back: a key that came goes, one that went comes again.
  for (auto it = noted_.rbegin(); it != noted_.rend(); ++it) {
    if (it->second)
      tree_->keys.erase(it->first);
    else
      tree_->keys.insert(it->first);
  }
  keep();
}

void BackupRowKeys::keep() {
  noting_ = false;
  noted_.clear();
  noted_.shrink_to_fit();
}

}  // namespace orvo
