/*
 * Keeps registrations in one vector, in the order added, and delivers notifications to those that
 * match. The vector is touched only under the recursive mutex, but `post` copies its matches there
 * and calls them with its lock released, so a slow callback does not hold up other threads. Tokens
 * tie that copy back to the vector: one no longer found there is not called.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace foundation {

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter();
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const void* observer,
                                                          const std::string& name,
                                                          const void* object, Callback callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Token t = nextToken_++;
  // Shared so that `post` can keep a callback alive while it runs, even if that callback removes
  // its own entry.
  entries_.push_back(
      Entry{t, observer, name, object, std::make_shared<Callback>(std::move(callback))});
  return t;
}

NotificationCenter::Token NotificationCenter::addUniqueObserver(const void* observer,
                                                                const std::string& name,
                                                                const void* object,
                                                                Callback callback) {
  // Held across both steps, so no other thread sees the gap between removal and adding;
  // `addObserver` locks again, which needs the recursive mutex. A replaced registration gets a new
  // token and moves to the end of the order.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) {
    return e.observer == observer && e.name == name && e.object == object;
  });
  return addObserver(observer, name, object, std::move(callback));
}

void NotificationCenter::removeObserver(const void* observer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.observer == observer; });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name,
                                        const void* object) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) {
    // An empty name or null object widens the removal to all of this observer's names or objects,
    // not just to registrations made with those values.
    return e.observer == observer && (name.empty() || e.name == name) &&
           (object == nullptr || e.object == object);
  });
}

void NotificationCenter::removeToken(Token token) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.token == token; });
}

size_t NotificationCenter::observerCount(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return size_t(std::count_if(entries_.begin(), entries_.end(),
                              [&](const Entry& e) { return e.name == name; }));
}

void NotificationCenter::post(const Notification& n) {
  std::vector<std::pair<Token, std::shared_ptr<Callback>>> matched;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const Entry& e : entries_) {
      if ((e.name.empty() || e.name == n.name) && (e.object == nullptr || e.object == n.object))
        matched.emplace_back(e.token, e.callback);
    }
  }
  // An observer may let go of a centre of the caller's from inside its callback: the observers
  // after it were the gone centre's.
  const auto here = life_.watch();
  // Observers added by a callback are not in `matched`; they first hear the next post.
  for (auto& entry : matched) {
    // Must come before `mutex_` and `entries_` are touched, since they go with the centre.
    if (!here) return;
    const Token token = entry.first;
    bool live;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      live = std::any_of(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.token == token; });
    }
    if (live) (void)entry.second->call({"NotificationCenter", n.name}, n);
  }
}

void NotificationCenter::post(const std::string& name, const void* object,
                              nlohmann::json userInfo) {
  post(Notification{name, object, std::move(userInfo)});
}

}  // namespace foundation
