/*
 * Keeps pairs of counters in one JSON object in the user defaults and builds the upload body for
 * such a pair. A metric object holds only its names and the two keys derived from them, so objects
 * with equal keys work on the same counts. The public calls pass through the door to the
 * `...Inside` methods, which take the store's lock, read the object, change it and write it back
 * whole. An upload reads the counts, sends them and later hands the same amounts to the
 * subtraction.
 */
#include "sdk/agent/VexaMetrics.h"

#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "sdk/agent/VexaDoor.h"
#include "sdk/agent/VexaHelper.h"
#include "sdk/agent/VexaIdentifier.h"

namespace kestra {

namespace {

constexpr const char* kStoreKey = "VexaMetrics";

// Created on first use, so a metric built during static initialisation finds it ready. It is not
// recursive: a method that holds it must not call another one that locks.
std::mutex& storeMutex() {
  static std::mutex m;
  return m;
}

// Removes blanks and lower-cases byte by byte: "Card Read" gives "cardread". The cast to unsigned
// char is needed because `tolower` is undefined for negative values.
std::string keyPart(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A missing or non-object value reads as an empty object, which the next write puts in its place.
// Callers hold the lock.
nlohmann::json readStore() {
  auto store = foundation::UserDefaults::standard().objectForKey(kStoreKey);
  return store.is_object() ? store : nlohmann::json::object();
}

void writeStore(const nlohmann::json& store) {
  auto& defaults = foundation::UserDefaults::standard();
  foundation::noteIfNotKept(defaults.setObject(kStoreKey, store), "The agent's setting " + std::string(kStoreKey));
}

// A key that is not there counts as 0, so adding and subtracting work without a seeded counter.
int64_t count(const nlohmann::json& store, const std::string& key) {
  auto it = store.find(key);
  return it == store.end() ? 0 : foundation::longLongValue(*it);
}

}  // namespace

// The header declares the public calls from this same list, and the include below supplies their
// bodies. Each listed call needs its `...Inside` method in this class.
#define KX_DOOR_CLASS VexaMetrics
#define KX_DOOR_CALLS "sdk/agent/VexaMetricsCalls.inc"
#include "sdk/agent/VexaDoorBodies.inc"

// The keys are built from the members, as the parameters have been moved from by then. This relies
// on `name_` and `category_` being declared before the keys.
VexaMetrics::VexaMetrics(std::string name, std::string category)
    : name_(std::move(name)),
      category_(std::move(category)),
      numeratorKey_(keyPart(name_) + "_" + keyPart(category_)),
      denominatorKey_(keyPart(name_)) {
  // The counters are seeded behind the door too: a constructor has no failure to answer.
  vexa_door::callAs<void>(this, "VexaMetrics", "VexaMetrics", nullptr, [&] { seed(); });
}

void VexaMetrics::seed() {
  std::lock_guard lock(storeMutex());
  nlohmann::json store = readStore();
  bool changed = !foundation::UserDefaults::standard().objectForKey(kStoreKey).is_object();
  // Only absent keys are set to 0. A second metric of the same name must not wipe the denominator
  // it shares, nor a restart the counts kept.
  for (const auto& key : {denominatorKey_, numeratorKey_}) {
    if (!store.contains(key)) {
      store[key] = 0;
      changed = true;
    }
  }
  if (changed) writeStore(store);
}

int64_t VexaMetrics::numeratorCountInside() const {
  std::lock_guard lock(storeMutex());
  return count(readStore(), numeratorKey_);
}

int64_t VexaMetrics::denominatorCountInside() const {
  std::lock_guard lock(storeMutex());
  return count(readStore(), denominatorKey_);
}

void VexaMetrics::setNumeratorCountInside(int64_t value) {
  std::lock_guard lock(storeMutex());
  nlohmann::json store = readStore();
  store[numeratorKey_] = value;
  writeStore(store);
}

void VexaMetrics::setDenominatorCountInside(int64_t value) {
  std::lock_guard lock(storeMutex());
  nlohmann::json store = readStore();
  store[denominatorKey_] = value;
  writeStore(store);
}

// Reading and adding happen under one hold of the lock; a separate get and set would lose an
// addition made between them.
void VexaMetrics::addNumeratorCountInside(int64_t value) {
  std::lock_guard lock(storeMutex());
  nlohmann::json store = readStore();
  store[numeratorKey_] = count(store, numeratorKey_) + value;
  writeStore(store);
}

void VexaMetrics::addDenominatorCountInside(int64_t value) {
  std::lock_guard lock(storeMutex());
  nlohmann::json store = readStore();
  store[denominatorKey_] = count(store, denominatorKey_) + value;
  writeStore(store);
}

// Takes no lock here, because the setter does and the mutex cannot be taken twice by one thread.
void VexaMetrics::resetNumeratorInside() { setNumeratorCountInside(0); }

void VexaMetrics::resetDenominatorInside() { setDenominatorCountInside(0); }

// Both zeros go out in one write. The denominator is shared, so this also resets it for other
// metrics of the same name.
void VexaMetrics::resetAllInside() {
  std::lock_guard lock(storeMutex());
  nlohmann::json store = readStore();
  store[numeratorKey_] = 0;
  store[denominatorKey_] = 0;
  writeStore(store);
}

// Subtracts rather than clears, so counts added during the upload stay: 5 sent, 2 added meanwhile,
// 7 - 5 leaves 2. If a reset came in between, 1 against 4 sent gives 0, not -3.
void VexaMetrics::subtractUploadedInside(int64_t numerator, int64_t denominator) {
  std::lock_guard lock(storeMutex());
  nlohmann::json store = readStore();
  const int64_t n = count(store, numeratorKey_);
  const int64_t d = count(store, denominatorKey_);
  store[numeratorKey_] = n >= numerator ? n - numerator : 0;
  store[denominatorKey_] = d >= denominator ? d - denominator : 0;
  writeStore(store);
}

// The counts are parameters, not read from `metric`, so the caller can subtract exactly the
// amounts it sent. The ordered type keeps the fields in the order written here.
nlohmann::ordered_json VexaPayload::metric(const VexaMetrics& metric, int64_t numerator, int64_t denominator,
                                           foundation::WallTime now) {
  return {{"metric", metric.name()},
          {"metricCategory", metric.category()},
          {"numerator", numerator},
          {"denominator", denominator},
          {"interval", 1440},
          {"dateTime", VexaHelper::convertTimeToUTC(now)},
          {"serial", VexaIdentifier::getUUID()},
          {"manufacturer", "Apple"},
          {"bundle", VexaAppSettings::bundleIdentifier()}};
}

}  // namespace kestra
