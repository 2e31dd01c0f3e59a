#include "app/orders/OrderCart.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "app/core/JsonClass.h"
#include "app/orders/PriceClass.h"
#include "platform/foundation/CaseFold.h"
#include "platform/foundation/Values.h"

namespace orvo::cart {

using nlohmann::json;

int intOf(const std::string& text) { return foundation::intValue(std::string_view(text)); }
int intOf(const json& value) { return foundation::intValue(value); }
int clampedInt(long long v) {
  return int(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
double doubleOf(const std::string& text) { return foundation::doubleValue(std::string_view(text)); }
double doubleOf(const json& value) { return foundation::doubleValue(value); }

std::string lineText(const json& v) {
  if (v.is_null()) return {};
  return foundation::textValue(v);
}

std::string field(const json& line, const char* key) { return lineText(foundation::valueForKey(line, key)); }

int itemIdxByBarcode(const json& cart, const std::string& code) {
  for (size_t i = 0; i < cart.size(); ++i)
    if (field(cart[i], "Barcode") == code) return int(i);
  return -1;
}

json itemDicByBarcode(const json& cart, const std::string& code) {
  int i = itemIdxByBarcode(cart, code);
  if (i < 0) return json{{"NewItem", "True"}};
  return cart[size_t(i)];
}

int itemIdxByStyle(const json& cart, const std::string& style) {
  for (size_t i = cart.size(); i-- > 0;)
    if (field(cart[i], "Style") == style) return int(i);
  return -1;
}

void insertAfterStyle(json& cart, json line) {
  int i = itemIdxByStyle(cart, field(line, "Style"));
  if (i < 0)
    cart.push_back(std::move(line));
  else
    cart.insert(cart.begin() + (i + 1), std::move(line));
}

std::vector<std::string> styleIndex(const json& cart) {
  std::vector<std::string> out;
  for (const auto& line : cart) {
    std::string s = field(line, "Style");
    bool seen = false;
    for (const auto& t : out) seen = seen || t == s;
    if (!seen) out.push_back(std::move(s));
  }
  return out;
}

std::vector<json> linesOfStyle(const json& cart, const std::string& style) {
  std::vector<json> out;
  for (const auto& line : cart)
    if (field(line, "Style") == style) out.push_back(line);
  return out;
}

std::vector<json> linesOfSection(const json& cart, const std::string& style) {
  const std::string folded = foundation::caseFolded(style);
  std::vector<json> out;
  for (const auto& line : cart)
    if (foundation::caseFolded(field(line, "Style")) == folded) out.push_back(line);
  return out;
}

long long lineUnits(const json& line) {
  long long qty = intOf(field(line, "Qty"));
  if (field(line, "Kind") == "bundle") qty *= intOf(field(line, "Sum"));
  return qty;
}

namespace {

long long clampedCents(double v) {
  constexpr double kLimit = 9.0e18;
  if (!std::isfinite(v)) return 0;
  if (v >= kLimit) return std::numeric_limits<long long>::max();
  if (v <= -kLimit) return std::numeric_limits<long long>::min();
  return std::llround(v);
}

}  // namespace

long long centsOf(const std::string& text) {
  if (auto c = decimalToCents(text)) return *c;
  return clampedCents(doubleOf(text) * 100);
}

long long centsTimes(long long cents, long long n) {
  long long out;
  if (!__builtin_mul_overflow(cents, n, &out)) return out;
  return (cents < 0) != (n < 0) ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
}

long long centsPlus(long long a, long long b) {
  long long out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return a < 0 ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
}

std::string extPrice(const std::string& kind, const std::string& price, int sum, int n) {
  const long long units = kind == "bundle" ? static_cast<long long>(sum) * n : n;
  return centsToDecimal(centsTimes(centsOf(price), units));
}

Totals totals(const json& cart) {
  Totals t;
  for (const auto& line : cart) {
    t.units += lineUnits(line);
    t.cents = centsPlus(t.cents, centsOf(field(line, "extPrice")));
  }
  return t;
}

OverBooking checkOverBooking(int q, const std::string& limit, int n, bool overBookingMsgShown) {
  OverBooking r;
  r.qty = q;
  r.limit = limit;
  if (limit == "False") {
    r.qty = n;
    r.changed = n != q;
    return r;
  }
  r.limited = true;
  const long long L = intOf(limit);
  if (L >= 0 && n <= q + L) {
    r.clearMsg = true;
    r.limit = std::to_string(clampedInt(L - (static_cast<long long>(n) - q)));
    r.qty = n;
    r.changed = n != q;
  } else if (L < 0 && n > q) {
    r.refused = true;
    r.prompt = true;
  } else if (L < 0) {
    r.qty = n;
    r.changed = n != q;
  } else {
    r.qty = clampedInt(q + L);
    r.limit = std::to_string(0);
    r.changed = r.qty != q;
    r.prompt = !overBookingMsgShown;
  }
  return r;
}

std::string limitAfterQuantityChange(const std::string& limit, int oldQty, int newQty) {
  if (limit == "False" || limit.empty() || newQty == oldQty) return limit;
  return std::to_string(clampedInt(static_cast<long long>(intOf(limit)) - (static_cast<long long>(newQty) - oldQty)));
}

// A cart line of an item object of an existing order (23 keys, in their order).
json lineOfOrderItem(const json& item) {
  auto text = [&](const char* key) { return lineText(foundation::valueForKey(item, key)); };
  json line = json::object();
  line["Barcode"] = text("Code");
  for (const char* key : {"Id", "Kind", "Descript", "Ats", "AtsStatus", "Ots", "OtsStatus", "Sum"}) line[key] = text(key);
  const int qty = intOf(foundation::valueForKey(item, "Qty"));
  line["Qty"] = std::to_string(qty);
  // The price as the line keeps it, in cents from the answer's decimal.
  const json& p = foundation::valueForKey(item, "Price");
  const std::string price = centsToDecimal(p.is_number() ? clampedCents(p.get<double>() * 100) : centsOf(text("Price")));
  line["Price"] = price;
  line["OrgPrice"] = text("OrgPrice");
  line["MinPrice"] = text("MinPrice");
  line["extPrice"] = extPrice(text("Kind"), price, intOf(text("Sum")), qty);
  for (const char* key : {"Color", "MultiColor", "Bundle", "Style"}) line[key] = text(key);
  line["Eta"] = text("CancelDate");
  line["EtaForPrint"] = text("CancelDate");
  line["SizeCode"] = text("SizeCode");
  std::string limit = "False", message;
  const json& ob = foundation::valueForKey(item, "OverBooking");
  if (ob.is_string())
    if (auto o = JsonClass::readJSON(ob.get<std::string>()); o && o->is_object()) {
      const json& l = foundation::valueForKey(*o, "OverBookingLimit");
      if (!l.is_null()) limit = lineText(l);
      message = lineText(foundation::valueForKey(*o, "OverBookingMsg"));
    }
  line["OverBookingLimit"] = limit;
  line["OverBookingMsg"] = message;
  return line;
}
// ----- CartIndex

namespace {

const std::string& textOf(const json& line, const char* key, std::string& scratch) {
  const json& v = foundation::valueForKey(line, key);
  if (v.is_string()) return v.get_ref<const std::string&>();
  scratch = lineText(v);
  return scratch;
}

long long clamped(__int128 v) {
  if (v > std::numeric_limits<long long>::max()) return std::numeric_limits<long long>::max();
  if (v < std::numeric_limits<long long>::min()) return std::numeric_limits<long long>::min();
  return static_cast<long long>(v);
}

}  // namespace

CartIndex::Key CartIndex::keyOf(const json& line) {
  std::string a, b;
  Key k;
  k.barcode = textOf(line, "Barcode", a);
  k.style = textOf(line, "Style", b);
  k.foldedStyle = foundation::caseFolded(k.style);
  return k;
}

void CartIndex::add(const json& line, int sign) {
  units_ += sign * static_cast<__int128>(lineUnits(line));
  cents_ += sign * static_cast<__int128>(centsOf(field(line, "extPrice")));
}

void CartIndex::Positions::insert(const std::string& key, std::size_t pos) {
  auto& positions = byKey_[key];
  positions.insert(std::lower_bound(positions.begin(), positions.end(), pos), pos);
}

void CartIndex::Positions::erase(const std::string& key, std::size_t pos) {
  if (auto found = byKey_.find(key); found != byKey_.end()) {
    auto& positions = found->second;
    auto it = std::lower_bound(positions.begin(), positions.end(), pos);
    if (it != positions.end() && *it == pos) positions.erase(it);
    if (positions.empty()) byKey_.erase(found);
  }
}

void CartIndex::Positions::move(const std::string& key, std::size_t from, std::size_t to) {
  if (auto found = byKey_.find(key); found != byKey_.end()) {
    auto& positions = found->second;
    auto it = std::lower_bound(positions.begin(), positions.end(), from);
    if (it != positions.end() && *it == from) *it = to;
  }
}

void CartIndex::Positions::append(Positions&& more, std::size_t offset) {
  for (auto& entry : more.byKey_)
    for (std::size_t& pos : entry.second) pos += offset;
  // The smaller map's keys go into the larger one (a loaded order of 20,000 lines after a
  // list of 10 costs 10 moves): a key new there moves over with its positions (its node, no
  // copy); a key already there gets them joined, the lower before the higher. The entries
  // that were joined stay in `more`, spent.
  const bool intoMore = more.byKey_.size() > byKey_.size();
  if (intoMore) byKey_.swap(more.byKey_);
  for (auto it = more.byKey_.begin(); it != more.byKey_.end();) {
    if (auto found = byKey_.find(it->first); found != byKey_.end()) {
      auto& into = found->second;
      into.insert(intoMore ? into.begin() : into.end(), it->second.begin(), it->second.end());
      ++it;
    } else {
      auto next = std::next(it);
      byKey_.insert(more.byKey_.extract(it));
      it = next;
    }
  }
}

const std::vector<std::size_t>* CartIndex::Positions::find(std::string_view key) const {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : &it->second;
}

std::vector<std::pair<std::size_t, std::string>> CartIndex::Positions::firsts() const {
  std::vector<std::pair<std::size_t, std::string>> out;
  out.reserve(byKey_.size());
  for (const auto& [key, positions] : byKey_) out.emplace_back(positions.front(), key);
  std::sort(out.begin(), out.end());
  return out;
}

void CartIndex::assign(const json& cart) {
  keys_.clear();
  byBarcode_.clear();
  byStyle_.clear();
  byFoldedStyle_.clear();
  units_ = cents_ = 0;
  if (!cart.is_array()) return;
  keys_.reserve(cart.size());
  for (const auto& line : cart) insert(keys_.size(), line);
}

void CartIndex::insert(std::size_t pos, const json& line) {
  pos = std::min(pos, keys_.size());
  // The lines after it move one place on, the last first: a key's positions stay in order.
  for (std::size_t i = keys_.size(); i-- > pos;) {
    byBarcode_.move(keys_[i]->barcode, i, i + 1);
    byStyle_.move(keys_[i]->style, i, i + 1);
    byFoldedStyle_.move(keys_[i]->foldedStyle, i, i + 1);
  }
  Key k = keyOf(line);
  byBarcode_.insert(k.barcode, pos);
  byStyle_.insert(k.style, pos);
  byFoldedStyle_.insert(k.foldedStyle, pos);
  keys_.insert(keys_.begin() + std::ptrdiff_t(pos), std::make_unique<Key>(std::move(k)));
  add(line, 1);
}

void CartIndex::append(CartIndex&& more) {
  const std::size_t offset = keys_.size();
  byBarcode_.append(std::move(more.byBarcode_), offset);
  byStyle_.append(std::move(more.byStyle_), offset);
  byFoldedStyle_.append(std::move(more.byFoldedStyle_), offset);
  keys_.insert(keys_.end(), std::make_move_iterator(more.keys_.begin()), std::make_move_iterator(more.keys_.end()));
  more.keys_.clear();
  units_ += more.units_;
  cents_ += more.cents_;
  more.units_ = more.cents_ = 0;
}

void CartIndex::replace(std::size_t pos, const json& before, const json& after) {
  if (pos >= keys_.size()) return;
  Key k = keyOf(after);
  Key& old = *keys_[pos];
  // Taken out and put back at the same place: no other line moves.
  if (k.barcode != old.barcode) {
    byBarcode_.erase(old.barcode, pos);
    byBarcode_.insert(k.barcode, pos);
  }
  if (k.style != old.style) {
    byStyle_.erase(old.style, pos);
    byStyle_.insert(k.style, pos);
  }
  if (k.foldedStyle != old.foldedStyle) {
    byFoldedStyle_.erase(old.foldedStyle, pos);
    byFoldedStyle_.insert(k.foldedStyle, pos);
  }
  old = std::move(k);
  add(before, -1);
  add(after, 1);
}

void CartIndex::erase(std::size_t pos, const json& line) {
  if (pos >= keys_.size()) return;
  byBarcode_.erase(keys_[pos]->barcode, pos);
  byStyle_.erase(keys_[pos]->style, pos);
  byFoldedStyle_.erase(keys_[pos]->foldedStyle, pos);
  // The lines after it move one place back, the first first.
  for (std::size_t i = pos + 1; i < keys_.size(); ++i) {
    byBarcode_.move(keys_[i]->barcode, i, i - 1);
    byStyle_.move(keys_[i]->style, i, i - 1);
    byFoldedStyle_.move(keys_[i]->foldedStyle, i, i - 1);
  }
  keys_.erase(keys_.begin() + std::ptrdiff_t(pos));
  add(line, -1);
}

int CartIndex::indexOfBarcode(std::string_view code) const {
  const auto* positions = byBarcode_.find(code);
  return positions ? int(positions->front()) : -1;
}

int CartIndex::lastIndexOfStyle(std::string_view style) const {
  const auto* positions = byStyle_.find(style);
  return positions ? int(positions->back()) : -1;
}

std::vector<std::string> CartIndex::styles() const {
  std::vector<std::string> out;
  for (auto& [first, style] : byStyle_.firsts()) out.push_back(std::move(style));
  return out;
}

const std::vector<std::size_t>& CartIndex::linesOfStyle(const std::string& style) const {
  static const std::vector<std::size_t> kNone;
  const auto* positions = byStyle_.find(style);
  return positions ? *positions : kNone;
}

const std::vector<std::size_t>& CartIndex::linesOfSection(const std::string& style) const {
  static const std::vector<std::size_t> kNone;
  const auto* positions = byFoldedStyle_.find(foundation::caseFolded(style));
  return positions ? *positions : kNone;
}

Totals CartIndex::totals() const { return Totals{clamped(units_), clamped(cents_)}; }

}  // namespace orvo::cart
