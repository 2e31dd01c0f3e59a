/*
 * Decides what a scanned barcode does to a pick item, and which item of the list it counts for.
 * Fields are read through one accessor and units position by position, a missing position counting
 * as 0, so arrays of different lengths can be compared. Choosing an item runs the same addition as
 * storing a scan, but without an output, so the two agree on what is over. Nothing is kept between
 * calls, and the passed item is not changed.
 */
#include "app/picking/PickItem.h"

#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>

#include "app/core/AnswerForms.h"
#include "platform/foundation/CaseFold.h"
#include "platform/foundation/Values.h"

namespace orvo::pick {

using nlohmann::json;

// The grid's columns are the sizes that the pick list's answer is held to.
static_assert(kSizeColumns == answer_forms::kSizeColumns);

long long unitAt(const json& array, size_t i) {
  if (!array.is_array() || i >= array.size()) return 0;
  return foundation::longLongValue(array[i]);
}

std::string textAt(const json& array, size_t i) {
  if (!array.is_array() || i >= array.size() || array[i].is_null()) return std::string();
  return foundation::textValue(array[i]);
}

namespace {

// `a + b`, held at the ends of `long long` instead of overflowing: the answer's forms bound
// the server's units, but no count of any list may wrap.
long long plus(long long a, long long b) {
  // Two numbers overflow only when their signs agree, so the sign of `b` tells which end was
  // passed.
  long long sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? LLONG_MAX : LLONG_MIN;
}

}  // namespace

long long sumOfUnits(const json& array) {
  long long sum = 0;
  if (array.is_array())
    for (const auto& v : array) sum = plus(sum, foundation::longLongValue(v));
  return sum;
}

const json& member(const json& item, const char* key) {
  // The scanned units are the device's own mark on an item; every other key came with the
  // pick list and is read through its declaration.
  if (std::string_view(key) == kScannedUnitArray)
    return foundation::valueForKey(item, key);  // not an answer: the device's own mark
  return answer_forms::declaredValue("GetPickupItems", "[]", item, key);
}

// Only a text counts as a state: a JSON `true` reads as "", not as "True".
std::string checkedState(const json& item) {
  const json& v = member(item, kIsChecked);
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool sameBin(std::string_view a, std::string_view b) { return foundation::equalIgnoringCase(a, b); }

ScanResult addScannedUnits(const json& item, const json& recordUnits, json* out) {
  const json& pick = member(item, kUnitArray);
  const json& before = member(item, kScannedUnitArray);
  const size_t pickSize = pick.is_array() ? pick.size() : 0;
  const size_t recordSize = recordUnits.is_array() ? recordUnits.size() : 0;

  json scanned = before.is_array() ? before : json::array();
  // Earlier counts may be numeric texts; as integers, ["1", "1"] plus [1, 0] is stored as [2, 1].
  for (auto& v : scanned) v = foundation::longLongValue(v);
  while (scanned.size() < recordSize) scanned.push_back(0);
  for (size_t i = 0; i < recordSize; ++i) {
    const long long candidate = plus(unitAt(scanned, i), unitAt(recordUnits, i));
    // Returning here leaves `out` untouched, even when earlier sizes fitted. Past the end of the
    // pick array the limit is 0, so a 0 there passes and a 1 is over.
    if (candidate > unitAt(pick, i)) return ScanResult::Over;
    scanned[i] = candidate;
  }
  bool complete = true;
  // Runs to the longer array: picks [2, 1] against scanned [2] differ at the second size, so the
  // item is partial.
  for (size_t i = 0; i < std::max(pickSize, scanned.size()); ++i)
    if (unitAt(scanned, i) != unitAt(pick, i)) complete = false;
  if (out) *out = std::move(scanned);
  return complete ? ScanResult::Complete : ScanResult::Partial;
}

std::optional<size_t> itemForScan(const json& list, const std::string& style, const std::string& color,
                                  std::optional<size_t> preferred, const json& recordUnits) {
  if (!list.is_array()) return std::nullopt;
  auto matches = [&](size_t i) {
    // The bound also covers a `preferred` index past the end of the list. A style or colour stored
    // as a number never matches, even if its text form is equal.
    return i < list.size() && foundation::textValue(member(list[i], kStyle)) == style &&
           foundation::textValue(member(list[i], kColor)) == color &&
           member(list[i], kStyle).is_string() && member(list[i], kColor).is_string();
  };
  std::optional<size_t> first;
  auto consider = [&](size_t i) {
    if (!matches(i)) return false;
    if (!first) first = i;
    // A trial run: with no output given, only the verdict is used.
    return addScannedUnits(list[i], recordUnits) != ScanResult::Over;
  };
  // `consider` also records a matching preferred item as `first`. With items 0 and 1 both full and
  // 1 preferred, the answer is therefore 1.
  if (preferred && consider(*preferred)) return preferred;
  for (size_t i = 0; i < list.size(); ++i)
    if ((!preferred || i != *preferred) && consider(i)) return i;
  return first;
}

CloseState stateOnClose(const json& item) {
  const json& pick = member(item, kUnitArray);
  const json& scanned = member(item, kScannedUnitArray);
  // Without this exit, an item with nothing to pick and no scans would compare equal and come out
  // complete.
  if (!scanned.is_array()) return CloseState::None;
  bool complete = true, started = false;
  const size_t n = std::max(pick.is_array() ? pick.size() : 0, scanned.size());
  for (size_t i = 0; i < n; ++i) {
    // An excess breaks equality too: 3 scanned against 2 picked leaves the item started.
    if (unitAt(scanned, i) != unitAt(pick, i)) complete = false;
    if (unitAt(scanned, i) > 0) started = true;
  }
  if (complete) return CloseState::Complete;
  return started ? CloseState::Started : CloseState::None;
}

}  // namespace orvo::pick
