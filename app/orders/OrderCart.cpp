/*
 * Works on an order's cart, a JSON array of line objects, and keeps an index beside it so that
 * lines and sums can be looked up without a pass over the cart. The free functions read a line's
 * fields as text, count money in whole cents and join or build lines. `CartIndex` holds one node
 * per line in a counted tree, where a node's place is its line's position; the maps by barcode,
 * style and folded style, and the list of styles, point to those nodes. The index keeps no JSON,
 * so whoever changes the cart must make the same change here, with the line as it was and as it
 * is.
 */
#include "app/orders/OrderCart.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "app/core/JsonClass.h"
#include "app/orders/PriceClass.h"
#include "platform/foundation/CaseFold.h"
#include "platform/foundation/Values.h"

namespace orvo::cart {

using nlohmann::json;

int intOf(const std::string& text) { return foundation::intValue(std::string_view(text)); }
int intOf(const json& value) { return foundation::intValue(value); }
// Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647.
int clampedInt(long long v) {
  return int(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
double doubleOf(const std::string& text) { return foundation::doubleValue(std::string_view(text)); }
double doubleOf(const json& value) { return foundation::doubleValue(value); }

// Null reads as an empty string, so callers compare text without testing for null first.
std::string lineText(const json& v) {
  if (v.is_null()) return {};
  return foundation::textValue(v);
}

std::string field(const json& line, const char* key) { return lineText(foundation::valueForKey(line, key)); }

// Walks the cart from the front, so of several lines with the code the first one wins; -1 when
// there is none.
int itemIdxByBarcode(const json& cart, const std::string& code) {
  for (size_t i = 0; i < cart.size(); ++i)
    if (field(cart[i], "Barcode") == code) return int(i);
  return -1;
}

// A code not in the cart gives an object holding only `NewItem`, which is how the caller tells it
// from a found line. A found line is returned as a copy: changing it leaves the cart as it was.
json itemDicByBarcode(const json& cart, const std::string& code) {
  int i = itemIdxByBarcode(cart, code);
  if (i < 0) return json{{"NewItem", "True"}};
  return cart[size_t(i)];
}

int itemIdxByStyle(const json& cart, const std::string& style) {
  // Runs from the back to get the style's last line; the test before the decrement ends the loop
  // at zero without wrapping the unsigned index.
  for (size_t i = cart.size(); i-- > 0;)
    if (field(cart[i], "Style") == style) return int(i);
  return -1;
}

// Keeps a style's lines together: with styles A, A, B a new A goes to position 2, before B. A
// style not yet in the cart goes to the end.
void insertAfterStyle(json& cart, json line) {
  int i = itemIdxByStyle(cart, field(line, "Style"));
  if (i < 0)
    cart.push_back(std::move(line));
  else
    cart.insert(cart.begin() + (i + 1), std::move(line));
}

// Styles in order of their first lines, compared exactly: two spellings that differ in case are
// two entries here, while `linesOfSection` takes them as one. Every line is compared with all the
// styles found so far, so the cost grows with lines times styles.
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

// Matches by folded case, so lines of "ab12" and "AB12" come back together, in cart order.
std::vector<json> linesOfSection(const json& cart, const std::string& style) {
  const std::string folded = foundation::caseFolded(style);
  std::vector<json> out;
  for (const auto& line : cart)
    if (foundation::caseFolded(field(line, "Style")) == folded) out.push_back(line);
  return out;
}

long long lineUnits(const json& line) {
  // Held in 64 bits, as the product of two ints can exceed an int. A bundle line of Qty 3 and Sum
  // 12 is 36 units; a line of another kind with the same fields is 3.
  long long qty = intOf(field(line, "Qty"));
  if (field(line, "Kind") == "bundle") qty *= intOf(field(line, "Sum"));
  return qty;
}

namespace {

long long clampedCents(double v) {
  // A little under 2^63 (about 9.22e18), so whatever reaches `llround` fits its result; beyond it
  // the value saturates, and NaN or infinity counts as 0.
  constexpr double kLimit = 9.0e18;
  if (!std::isfinite(v)) return 0;
  if (v >= kLimit) return std::numeric_limits<long long>::max();
  if (v <= -kLimit) return std::numeric_limits<long long>::min();
  return std::llround(v);
}

}  // namespace

// The exact decimal reading comes first; only text it does not accept goes through a double, where
// cents are rounded to the nearest.
long long centsOf(const std::string& text) {
  if (auto c = decimalToCents(text)) return *c;
  return clampedCents(doubleOf(text) * 100);
}

long long centsTimes(long long cents, long long n) {
  long long out;
  if (!__builtin_mul_overflow(cents, n, &out)) return out;
  // The product's own sign is lost on overflow, so it is taken from the factors: different signs
  // saturate downwards, equal signs upwards. A zero factor never gets here.
  return (cents < 0) != (n < 0) ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
}

long long centsPlus(long long a, long long b) {
  long long out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // A sum overflows only when both terms have the same sign, so the sign of `a` alone tells which
  // end to saturate at.
  return a < 0 ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
}

// The price is per unit, and a bundle has `sum` units in each of its `n` packs: 2.50 with sum 12
// and n 3 is 250 * 36 = 9000 cents. For other kinds `sum` is ignored.
std::string extPrice(const std::string& kind, const std::string& price, int sum, int n) {
  const long long units = kind == "bundle" ? static_cast<long long>(sum) * n : n;
  return centsToDecimal(centsTimes(centsOf(price), units));
}

// A full pass over the cart, taking each line's stored `extPrice` rather than working it out again
// from price and quantity.
Totals totals(const json& cart) {
  Totals t;
  for (const auto& line : cart) {
    t.units += lineUnits(line);
    t.cents = centsPlus(t.cents, centsOf(field(line, "extPrice")));
  }
  return t;
}

// Decides what becomes of a line at quantity `q` when `n` is asked for and `limit` more may still
// be booked. The result carries the quantity to use and the limit left after it; the caller's line
// is not touched.
OverBooking checkOverBooking(int q, const std::string& limit, int n, bool overBookingMsgShown) {
  OverBooking r;
  r.qty = q;
  r.limit = limit;
  // The text "False" stands for no limit at all, so the quantity is taken as asked and the limit
  // stays "False".
  if (limit == "False") {
    r.qty = n;
    r.changed = n != q;
    return r;
  }
  r.limited = true;
  const long long L = intOf(limit);
  // Within what is left: with q 5 and limit 3, asking 7 leaves a limit of 1. Asking 2 gives units
  // back, and the limit grows to 6.
  if (L >= 0 && n <= q + L) {
    r.clearMsg = true;
    r.limit = std::to_string(clampedInt(L - (static_cast<long long>(n) - q)));
    r.qty = n;
    r.changed = n != q;
  } else if (L < 0 && n > q) {
    // With a negative limit nothing may be added: the quantity stays at `q`, and the prompt is
    // raised whether or not the message was shown before.
    r.refused = true;
    r.prompt = true;
  } else if (L < 0) {
    // Lowering the quantity, or keeping it, is allowed under a negative limit; the limit itself is
    // left as it was.
    r.qty = n;
    r.changed = n != q;
  } else {
    // More than is left was asked, so the quantity goes up as far as it can: with q 5 and limit 3,
    // asking 10 gives 8 and a limit of 0. With a limit already at 0 the quantity does not change,
    // yet the prompt may still be raised.
    r.qty = clampedInt(q + L);
    r.limit = std::to_string(0);
    r.changed = r.qty != q;
    r.prompt = !overBookingMsgShown;
  }
  return r;
}

// Moves the limit by the opposite of the quantity's change and, unlike `checkOverBooking`, does
// not stop at zero: limit 2 with a quantity going from 5 to 9 becomes -2. "False" and an empty
// limit mean there is nothing to count down.
std::string limitAfterQuantityChange(const std::string& limit, int oldQty, int newQty) {
  if (limit == "False" || limit.empty() || newQty == oldQty) return limit;
  return std::to_string(clampedInt(static_cast<long long>(intOf(limit)) - (static_cast<long long>(newQty) - oldQty)));
}

// The joining is done on a copy, for callers that must keep `line` as it is.
json joinedLine(const json& line, const json& more) {
  json out = line;
  joinInto(out, more);
  return out;
}

// Adds the quantity of `more` to `line` in place and returns by how much the line's units and
// cents changed, so that sums kept elsewhere can follow without reading the cart again. Price,
// kind and pack size stay those of `line`; those of `more` are not looked at.
Totals joinInto(json& line, const json& more) {
  // A line that is not an object is left alone and reports no change.
  if (!line.is_object()) return {};
  const std::string kind = field(line, "Kind");
  const int sum = intOf(field(line, "Sum"));
  const int before = intOf(field(line, "Qty"));
  const int qty = clampedInt(static_cast<long long>(before) + intOf(field(more, "Qty")));
  // Worked out from the line's own price and the joined quantity, not by adding the two stored
  // amounts.
  std::string ext = extPrice(kind, field(line, "Price"), sum, qty);
  const long long perUnit = kind == "bundle" ? sum : 1;  // as `lineUnits` counts
  // Must be taken before the fields below are overwritten, as it reads the old `extPrice`. For a
  // bundle of 12 going from 2 packs to 5 the units change by 60 - 24 = 36.
  const Totals change{perUnit * qty - perUnit * before, centsOf(ext) - centsOf(field(line, "extPrice"))};
  line["Qty"] = std::to_string(qty);
  line["extPrice"] = std::move(ext);
  // A line without a limit does not get the key; one with a limit counts the added quantity
  // against it.
  if (const std::string limit = field(line, "OverBookingLimit"); !limit.empty())
    line["OverBookingLimit"] = limitAfterQuantityChange(limit, before, qty);
  // An empty id and "0" both count as no id. The line then takes the id of `more`, if that has a
  // real one; an id it already has is never replaced.
  if (const std::string id = field(line, "Id"); id.empty() || id == "0")
    if (const std::string server = field(more, "Id"); !server.empty() && server != "0") line["Id"] = server;
  return change;
}

// A cart line of an item object of an existing order (23 keys, in their order).
json lineOfOrderItem(const json& item) {
  // Gives each field as text, with null as an empty string, so the cart line holds strings
  // whatever types the item uses.
  auto text = [&](const char* key) { return lineText(foundation::valueForKey(item, key)); };
  json line = json::object();
  line["Barcode"] = text("Code");
  for (const char* key : {"Id", "Kind", "Descript", "Ats", "AtsStatus", "Ots", "OtsStatus", "Sum"}) line[key] = text(key);
  const int qty = intOf(foundation::valueForKey(item, "Qty"));
  line["Qty"] = std::to_string(qty);
  // The price as the line keeps it, in cents from the answer's decimal.
  const json& p = foundation::valueForKey(item, "Price");
  // A numeric price is rounded to whole cents, so 19.99 becomes 1999 even if the product in
  // floating point falls just short of it. A price in text takes the decimal path of `centsOf`.
  const std::string price = centsToDecimal(p.is_number() ? clampedCents(p.get<double>() * 100) : centsOf(text("Price")));
  line["Price"] = price;
  line["OrgPrice"] = text("OrgPrice");
  line["MinPrice"] = text("MinPrice");
  // Computed from the rounded price stored above, so the line's amount agrees with the price it
  // shows.
  line["extPrice"] = extPrice(text("Kind"), price, intOf(text("Sum")), qty);
  for (const char* key : {"Color", "MultiColor", "Bundle", "Style"}) line[key] = text(key);
  line["Eta"] = text("CancelDate");
  line["EtaForPrint"] = text("CancelDate");
  line["SizeCode"] = text("SizeCode");
  // What the line keeps when the item has no readable booking data: no limit and no message.
  std::string limit = "False", message;
  const json& ob = foundation::valueForKey(item, "OverBooking");
  // The booking data is JSON inside a string, so it is parsed a second time; text that does not
  // parse to an object leaves the defaults in place.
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

// Returns the line's own string without copying it, or `scratch` when the value had to be turned
// into text. The reference lives as long as both do, and a second call with the same `scratch` may
// overwrite the first result.
const std::string& textOf(const json& line, const char* key, std::string& scratch) {
  const json& v = foundation::valueForKey(line, key);
  if (v.is_string()) return v.get_ref<const std::string&>();
  scratch = lineText(v);
  return scratch;
}

// Brings a wide sum into 64 bits at the moment it is reported; the running sums themselves are not
// cut.
long long clamped(__int128 v) {
  if (v > std::numeric_limits<long long>::max()) return std::numeric_limits<long long>::max();
  if (v < std::numeric_limits<long long>::min()) return std::numeric_limits<long long>::min();
  return static_cast<long long>(v);
}

}  // namespace

// ----- DateTotals

bool DateTotals::readable(const json& line) {
  // Tests only that the keys are there, not what they hold. A line lacking one of them is counted
  // apart and stays out of the sums by date.
  if (!line.is_object()) return false;
  for (const char* key : {"Eta", "EtaForPrint", "Sum", "Price", "Qty", "extPrice"})
    if (!line.contains(key)) return false;
  return true;
}

// `sign` is 1 for a line that comes and -1 for one that goes. A line must go with the same content
// it came with, or its date's sums will not return to zero.
void DateTotals::add(const json& line, int sign) {
  if (!readable(line)) {
    unreadable_ += sign;
    return;
  }
  std::string scratch;
  const std::string& date = textOf(line, "EtaForPrint", scratch);
  auto at = dates_.find(date);
  if (at == dates_.end()) at = dates_.emplace(date, Sums()).first;
  Sums& sums = at->second;
  const long long packs = intOf(field(line, "Qty"));
  sums.lines += sign;
  sums.packs += sign * static_cast<__int128>(packs);
  // Packs times `Sum` whatever the line's `Kind`, unlike `lineUnits`: Qty 3 with Sum 12 is 36
  // units here even when the line is no bundle.
  sums.units += sign * static_cast<__int128>(packs) * intOf(field(line, "Sum"));
  sums.cents += sign * static_cast<__int128>(centsOf(field(line, "extPrice")));
  // A date stays only as long as lines are counted on it, so `rows` does not list dates whose
  // lines have gone.
  if (sums.lines == 0) dates_.erase(at);
}

// Adds the sums date by date and leaves `more` empty, so merging it a second time adds nothing.
void DateTotals::merge(DateTotals&& more) {
  for (auto& [date, sums] : more.dates_) {
    Sums& into = dates_[date];
    into.lines += sums.lines;
    into.packs += sums.packs;
    into.units += sums.units;
    into.cents += sums.cents;
  }
  unreadable_ += more.unreadable_;
  more.dates_.clear();
  more.unreadable_ = 0;
}

std::vector<DateTotals::Row> DateTotals::rows() const {
  std::vector<Row> out;
  out.reserve(dates_.size());
  for (const auto& [date, sums] : dates_)
    out.push_back({date, sums.lines, clamped(sums.packs), clamped(sums.units), clamped(sums.cents)});
  return out;
}

// Sums wide and cuts once at the end. Lines counted as unreadable are not in the result.
Totals DateTotals::totals() const {
  __int128 units = 0, cents = 0;
  for (const auto& [date, sums] : dates_) {
    units += sums.units;
    cents += sums.cents;
  }
  return {clamped(units), clamped(cents)};
}

CartIndex::Key CartIndex::keyOf(const json& line) {
  // Two scratch strings, so that one field's text cannot overwrite the other's.
  std::string a, b;
  Key k;
  k.barcode = textOf(line, "Barcode", a);
  k.style = textOf(line, "Style", b);
  k.foldedStyle = foundation::caseFolded(k.style);
  return k;
}

// Tells whether a change to this key of a line can change the index. A field newly read by the
// functions named below has to be added here too; `Eta` and `Price` are in the list because the
// sums by date require their presence.
bool CartIndex::reads(std::string_view key) {
  // The keys `keyOf`, `add`, `lineUnits` and the sums by date read.
  return key == "Barcode" || key == "Style" || key == "Qty" || key == "Kind" || key == "Sum" || key == "extPrice" ||
         key == "EtaForPrint" || key == "Eta" || key == "Price";
}

// Adds or takes off a line's share of the sums. The bounds of 64 bits are applied to the sum only
// in `totals`, so taking off the same line undoes adding it exactly.
void CartIndex::add(const json& line, int sign) {
  units_ += sign * static_cast<__int128>(lineUnits(line));
  cents_ += sign * static_cast<__int128>(centsOf(field(line, "extPrice")));
  dates_.add(line, sign);
}

// ----- The tree of lines

CartIndex::~CartIndex() = default;

CartIndex::CartIndex(CartIndex&& other) noexcept
    : tree_(std::move(other.tree_)),
      units_(std::exchange(other.units_, 0)),
      cents_(std::exchange(other.cents_, 0)),
      dates_(std::exchange(other.dates_, DateTotals())),
      byBarcode_(std::move(other.byBarcode_)),
      byStyle_(std::move(other.byStyle_)),
      byFoldedStyle_(std::move(other.byFoldedStyle_)),
      sections_(std::move(other.sections_)) {
  // A moved-from standard container may still hold something; cleared, `other` has no keys
  // pointing to nodes that are now this index's.
  other.byBarcode_.clear();
  other.byStyle_.clear();
  other.byFoldedStyle_.clear();
  other.sections_.clear();
}

CartIndex& CartIndex::operator=(CartIndex&& other) noexcept {
  // Without this, assigning an index to itself would empty it through the clears below.
  if (this == &other) return *this;
  tree_ = std::move(other.tree_);
  units_ = std::exchange(other.units_, 0);
  cents_ = std::exchange(other.cents_, 0);
  dates_ = std::exchange(other.dates_, DateTotals());
  byBarcode_ = std::move(other.byBarcode_);
  byStyle_ = std::move(other.byStyle_);
  byFoldedStyle_ = std::move(other.byFoldedStyle_);
  sections_ = std::move(other.sections_);
  other.byBarcode_.clear();
  other.byStyle_.clear();
  other.byFoldedStyle_.clear();
  other.sections_.clear();
  return *this;
}

std::size_t CartIndex::size() const { return tree_.size(); }

// ----- The lines of each key

void CartIndex::Positions::clear() {
  layers_.clear();
  places_.clear();
}

// Brings a key's lines, which may be spread over several layers, together in the first layer that
// holds it, and returns that list, or null for an unknown key. Emptied later layers are left
// standing, as dropping them would move the layers the returned pointers lead into; callers end
// with `dropEmptyLayers`.
std::vector<CartIndex::Node*>* CartIndex::Positions::gather(std::string_view key, Layer** in) {
  std::vector<Node*>* nodes = nullptr;
  for (Layer& layer : layers_) {
    auto found = layer.find(key);
    if (found == layer.end()) continue;
    if (!nodes) {
      nodes = &found->second;
      if (in) *in = &layer;
      continue;
    }
    // A later layer's lines of the key follow the ones gathered so far.
    nodes->insert(nodes->end(), found->second.begin(), found->second.end());
    layer.erase(found);
  }
  return nodes;
}

// Lets `keys` list a key once though several layers hold it.
bool CartIndex::Positions::heldBefore(std::size_t layer, std::string_view key) const {
  for (std::size_t i = 0; i < layer; ++i)
    if (layers_[i].find(key) != layers_[i].end()) return true;
  return false;
}

void CartIndex::Positions::dropEmptyLayers() {
  layers_.erase(std::remove_if(layers_.begin(), layers_.end(), [](const Layer& l) { return l.empty(); }),
                layers_.end());
}

void CartIndex::Positions::insert(const std::string& key, Node* node, std::size_t pos) {
  // The whole cache goes, not only this key's entry: a new line shifts the places of the lines
  // after it, whatever their keys.
  places_.clear();
  std::vector<Node*>* nodes = gather(key);
  if (!nodes) {
    // An unknown key goes into the first layer, which is made if there is none.
    if (layers_.empty()) layers_.emplace_back();
    nodes = &layers_.front()[key];
  }
  // Most lines go after the key's last one: no search then.
  auto at = nodes->empty() || Tree::placeOf(nodes->back()) < pos
                ? nodes->end()
                : std::lower_bound(nodes->begin(), nodes->end(), pos,
                                   [](const Node* n, std::size_t p) { return Tree::placeOf(n) < p; });
  // Keeps the list in cart order, which `first`, `last` and the binary searches rely on.
  nodes->insert(at, node);
  dropEmptyLayers();
}

// For a node that follows all lines indexed so far. It asks for no places, so it also works while
// the nodes are not yet in the tree.
void CartIndex::Positions::pushBack(const std::string& key, Node* node) {
  places_.clear();
  if (layers_.empty()) layers_.emplace_back();
  // After the key's lines in the last layer that holds it.
  for (std::size_t i = layers_.size(); i-- > 1;)
    if (auto found = layers_[i].find(key); found != layers_[i].end()) {
      found->second.push_back(node);
      return;
    }
  layers_.front()[key].push_back(node);
}

void CartIndex::Positions::erase(const std::string& key, const Node* node) {
  places_.clear();
  Layer* layer = nullptr;
  std::vector<Node*>* nodes = gather(key, &layer);
  if (!nodes) return;
  // The node has to be in the tree still: its place is what the search below compares.
  const std::size_t pos = Tree::placeOf(node);
  auto it = nodes->back() == node ? std::prev(nodes->end())
                                  : std::lower_bound(nodes->begin(), nodes->end(), pos,
                                                     [](const Node* n, std::size_t p) { return Tree::placeOf(n) < p; });
  if (it != nodes->end() && *it == node) nodes->erase(it);
  // A key never stays with an empty list, as `first` and `last` take the front or back of a list
  // without testing it.
  if (nodes->empty()) layer->erase(key);
  dropEmptyLayers();
}

// Takes over the layers of `more` whole, without visiting their keys, which makes adding a big
// order cheap. Its lines must come after all of these, because the order of the layers stands for
// the order of a key's lines. `join` merges the layers later.
void CartIndex::Positions::append(Positions&& more) {
  places_.clear();
  more.places_.clear();
  for (Layer& layer : more.layers_)
    if (!layer.empty()) layers_.push_back(std::move(layer));
  more.layers_.clear();
}

// Merges layers two by two, spending one of `count` for each key moved, and returns what is left
// to spend. It may stop halfway: a key is then either moved or not, and lookups over the layers
// give the same lines. The cached places stay, as no line moves in the cart.
std::size_t CartIndex::Positions::join(std::size_t count) {
  while (count > 0 && layers_.size() > 1) {
    // The smaller layer's keys go into the larger one: a key new there moves over with its
    // lines (its node, no copy); a key already there gets them joined, the earlier before the
    // later. Either way the larger layer stays where it is, the smaller empties.
    const bool intoLater = layers_[0].size() <= layers_[1].size();
    Layer& from = layers_[intoLater ? 0 : 1];
    Layer& into = layers_[intoLater ? 1 : 0];
    for (auto it = from.begin(); it != from.end() && count > 0; --count) {
      // Taken before the entry is erased or extracted, which would leave `it` of no use for going
      // on.
      const auto next = std::next(it);
      if (auto found = into.find(it->first); found != into.end()) {
        auto& nodes = found->second;
        // Lines from the earlier layer go in front and lines from the later one at the end, so the
        // key's list stays in cart order.
        nodes.insert(intoLater ? nodes.begin() : nodes.end(), it->second.begin(), it->second.end());
        from.erase(it);
      } else {
        into.insert(from.extract(it));
      }
      it = next;
    }
    if (from.empty()) layers_.erase(layers_.begin() + (intoLater ? 0 : 1));
  }
  return count;
}

// The first layer holding the key has its earliest line, as the layers follow each other in cart
// order; `last` searches from the other end for the same reason.
const CartIndex::Node* CartIndex::Positions::first(std::string_view key) const {
  for (const Layer& layer : layers_)
    if (auto found = layer.find(key); found != layer.end()) return found->second.front();
  return nullptr;
}

const CartIndex::Node* CartIndex::Positions::last(std::string_view key) const {
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer)
    if (auto found = layer->find(key); found != layer->end()) return found->second.back();
  return nullptr;
}

// Works out a key's places on first request and keeps them until the next change, which also ends
// the life of the returned reference. It fills the cache although it is const, so two threads must
// not call it on one index at the same time.
const std::vector<std::size_t>& CartIndex::Positions::places(std::string_view key) const {
  static const std::vector<std::size_t> kNone;
  if (auto cached = places_.find(key); cached != places_.end()) return cached->second;
  std::vector<std::size_t> out;
  for (const Layer& layer : layers_)
    if (auto found = layer.find(key); found != layer.end())
      for (const Node* n : found->second) out.push_back(Tree::placeOf(n));
  // Unknown keys share one empty list and are not cached.
  if (out.empty()) return kNone;
  return places_.emplace(std::string(key), std::move(out)).first->second;
}

std::size_t CartIndex::Positions::count(std::string_view key) const {
  std::size_t n = 0;
  for (const Layer& layer : layers_)
    if (auto found = layer.find(key); found != layer.end()) n += found->second.size();
  return n;
}

// Each key once, in the order of the layers and, inside a layer, of its map; this is not the order
// of the lines in the cart.
std::vector<std::string> CartIndex::Positions::keys() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    out.reserve(out.size() + layers_[i].size());
    for (const auto& entry : layers_[i])
      if (!heldBefore(i, entry.first)) out.push_back(entry.first);
  }
  return out;
}

// ----- The styles in order of their first lines, and their sections' lines

void CartIndex::Sections::clear() {
  order_.clear();
  of_.clear();
  groups_.clear();
  listed_.clear();
  listedLines_.clear();
  // Empty lists match an empty order, so nothing is stale.
  listedStale_ = linesStale_ = false;
}

void CartIndex::Sections::assign(const std::vector<Node*>& lines) {
  clear();
  std::vector<Section*> fresh;
  for (Node* node : lines) {
    // Entries keep a pointer to their group. The map's elements stay at their address as it grows,
    // so the pointer holds until the group itself is erased.
    Group& group = groups_[node->key.foldedStyle];
    ++group.lines;
    auto [at, isNew] = of_.try_emplace(node->key.style, nullptr);
    // Only a style's first line makes an entry. As the lines come in cart order, `fresh` is
    // already in the order of first lines and needs no sorting.
    if (!isNew) continue;
    at->second = new Section(node->key.style);
    at->second->first = node;
    at->second->group = &group;
    fresh.push_back(at->second);
  }
  order_.append(fresh);
  listedStale_ = linesStale_ = true;
  // Listed now, where the cart is indexed (a big one on a worker, as it is read): the screen
  // that takes the index lists its sections without a pass over them.
  listed();
  listedLines();
}

// Only the line counts become stale: the styles and their order are not affected by a count.
void CartIndex::Sections::count(const std::string& folded, int sign) {
  linesStale_ = true;
  if (sign > 0) {
    ++groups_[folded].lines;
    return;
  }
  // The last line of a group leaves only with the last line of each of its styles: no entry
  // counts on it after this change.
  if (auto found = groups_.find(folded); found != groups_.end() && --found->second.lines == 0) groups_.erase(found);
}

// Puts an entry where its first line's place belongs: with first lines at 0, 4 and 9, one at 6
// goes to index 2. `first` must be in the tree, and so must the first lines of the entries already
// in the list, as the search compares their places.
void CartIndex::Sections::put(Section* section, const Node* first) {
  section->first = first;
  const std::size_t at = Tree::placeOf(first);
  order_.insert(order_.partitionPoint([at](const Section* s) { return Tree::placeOf(s->first) < at; }), section);
  listedStale_ = linesStale_ = true;
}

// Takes the entry out of the order if `node` is its style's first line, and returns null
// otherwise. `of_` still points to the entry, so it has to be handed to `place` afterwards, which
// puts it back or forgets the style.
std::unique_ptr<CartIndex::Section> CartIndex::Sections::takeOut(const std::string& style, const Node* node) {
  const auto found = of_.find(style);
  if (found == of_.end() || found->second->first != node) return nullptr;
  listedStale_ = linesStale_ = true;
  auto section = order_.remove(CountedTree<Section>::placeOf(found->second));
  section->first = nullptr;
  return section;
}

void CartIndex::Sections::place(std::unique_ptr<Section> section, const Node* first) {
  if (!section) return;
  if (!first) {
    // The style has no lines left: the map lets go of the entry, which is freed when this function
    // returns.
    of_.erase(section->style);
    return;
  }
  put(section.release(), first);
}

// Makes `node` its style's first line, creating the entry for a new style. Called once the node is
// in the tree and its group has been counted.
void CartIndex::Sections::follow(const Node* node) {
  const std::string& style = node->key.style;
  const auto found = of_.find(style);
  if (found == of_.end()) {
    auto section = std::make_unique<Section>(style);
    section->group = &groups_[node->key.foldedStyle];
    of_.emplace(style, section.get());
    put(section.release(), node);
    return;
  }
  if (found->second->first == node) return;
  // Its first line until now is still in the tree: taken out, the entry goes where `node` is.
  auto section = order_.remove(CountedTree<Section>::placeOf(found->second));
  put(section.release(), node);
}

void CartIndex::Sections::append(Sections&& more) {
  if (more.of_.empty()) return;
  listedStale_ = linesStale_ = true;
  // The styles both hold, looked up from the smaller side: theirs stay here.
  std::vector<Section*> shared;
  if (more.of_.size() <= of_.size()) {
    for (const auto& [style, section] : more.of_)
      if (of_.find(style) != of_.end()) shared.push_back(section);
  } else {
    for (const auto& [style, section] : of_)
      if (auto found = more.of_.find(style); found != more.of_.end()) shared.push_back(found->second);
  }
  // The groups of the side with fewer join the other's: a group both hold adds its lines to
  // the other's (and the entries that counted on it count there), one of its own moves over
  // whole (its entries still count on it). Either way the larger side's stay where they are.
  const bool intoMore = more.groups_.size() > groups_.size();
  auto& kept = intoMore ? more.groups_ : groups_;
  auto& joining = intoMore ? groups_ : more.groups_;
  for (auto it = joining.begin(); it != joining.end();) {
    const auto next = std::next(it);
    if (auto found = kept.find(it->first); found != kept.end()) {
      found->second.lines += it->second.lines;
      // Marks where the group went, so that the pass below can redirect the entries still pointing
      // to it.
      it->second.into = &found->second;
    } else {
      kept.insert(joining.extract(it));
    }
    it = next;
  }
  // Only the joining side's entries can point to a merged group, so only they are walked.
  for (Section* s = (intoMore ? order_ : more.order_).front(); s; s = CountedTree<Section>::next(s))
    if (s->group->into) s->group = s->group->into;
  // Swapping the maps keeps their elements where they are, so the pointers in the entries still
  // hold.
  if (intoMore) std::swap(groups_, more.groups_);
  // The map of the styles: the larger one stays, the other's entries go in (this side's where
  // both hold a style).
  if (more.of_.size() > of_.size()) {
    // After the swap `more.of_` is this side's former map; its entries overwrite the shared ones
    // because this side's lines, and so its first lines, come earlier.
    std::swap(of_, more.of_);
    for (const auto& [style, section] : more.of_) of_.insert_or_assign(style, section);
  } else {
    for (const auto& [style, section] : more.of_) of_.try_emplace(style, section);
  }
  more.of_.clear();
  // `more`'s entries follow these (its lines follow these lines), but the shared ones, which
  // stay in `more`.
  std::vector<std::size_t> places;
  places.reserve(shared.size());
  // Read before anything is removed, as removing one entry shifts the places of those after it.
  for (const Section* section : shared) places.push_back(CountedTree<Section>::placeOf(section));
  auto spent = more.order_.removeAll(std::move(places));
  order_.append(std::move(more.order_));
  std::vector<Section*> left;
  left.reserve(spent.size());
  for (auto& section : spent) left.push_back(section.release());
  more.order_.append(left);
  more.listedStale_ = more.linesStale_ = true;
}

// Rebuilt only when a change made it stale. The vector is filled again in place, so a reference
// kept from an earlier call shows the new styles after the next one.
const std::vector<std::string>& CartIndex::Sections::listed() const {
  if (!listedStale_) return listed_;
  // Filled in place: the strings' room (and the vector's) is used again.
  listed_.resize(order_.size());
  std::size_t i = 0;
  for (const Section* s = order_.front(); s; s = CountedTree<Section>::next(s)) listed_[i++] = s->style;
  listedStale_ = false;
  return listed_;
}

// Runs in the same order as `listed`, so equal indexes belong together. The count is that of the
// folded group: "Ab" with 2 lines and "AB" with 3 both show 5.
const std::vector<std::size_t>& CartIndex::Sections::listedLines() const {
  if (!linesStale_) return listedLines_;
  listedLines_.resize(order_.size());
  std::size_t i = 0;
  for (const Section* s = order_.front(); s; s = CountedTree<Section>::next(s)) listedLines_[i++] = s->group->lines;
  linesStale_ = false;
  return listedLines_;
}

// ----- Changes

void CartIndex::assign(const json& cart) {
  tree_.clear();
  byBarcode_.clear();
  byStyle_.clear();
  byFoldedStyle_.clear();
  sections_.clear();
  units_ = cents_ = 0;
  dates_ = DateTotals();
  // A cart that is not an array leaves the index empty.
  if (!cart.is_array()) return;
  std::vector<Node*> nodes;
  nodes.reserve(cart.size());
  for (const auto& line : cart) {
    auto* node = new Node(keyOf(line));
    // Appended rather than inserted, because the nodes have no place until the tree takes them
    // below; the order of this loop is the order of the lines.
    byBarcode_.pushBack(node->key.barcode, node);
    byStyle_.pushBack(node->key.style, node);
    byFoldedStyle_.pushBack(node->key.foldedStyle, node);
    nodes.push_back(node);
    add(line, 1);
  }
  tree_.append(nodes);
  sections_.assign(nodes);
}

void CartIndex::insert(std::size_t pos, const json& line) {
  // A position past the end means the end.
  pos = std::min(pos, size());
  auto* node = new Node(keyOf(line));
  // Placed among its keys' lines before it joins the tree (the places counted are the others').
  byBarcode_.insert(node->key.barcode, node, pos);
  byStyle_.insert(node->key.style, node, pos);
  byFoldedStyle_.insert(node->key.foldedStyle, node, pos);
  tree_.insert(pos, node);
  // Counted before `follow`, which points a new style's entry to the group; and `follow` comes
  // after the tree's insert, as it asks for the node's place.
  sections_.count(node->key.foldedStyle, 1);
  if (byStyle_.first(node->key.style) == node) sections_.follow(node);
  add(line, 1);
}

// Adds the lines of `more` after these and leaves it without sums or keys. The keys are only
// stacked as layers, so lookups are right at once, and `joinKeys` brings them together afterwards.
void CartIndex::append(CartIndex&& more) {
  byBarcode_.append(std::move(more.byBarcode_));
  byStyle_.append(std::move(more.byStyle_));
  byFoldedStyle_.append(std::move(more.byFoldedStyle_));
  sections_.append(std::move(more.sections_));
  tree_.append(std::move(more.tree_));
  units_ += more.units_;
  cents_ += more.cents_;
  more.units_ = more.cents_ = 0;
  dates_.merge(std::move(more.dates_));
}

bool CartIndex::keysJoined() const { return byBarcode_.joined() && byStyle_.joined() && byFoldedStyle_.joined(); }

// One allowance passes through the three maps: what the barcodes do not use goes to the styles,
// then to the folded styles. It can be called in small steps until `keysJoined`.
void CartIndex::joinKeys(std::size_t count) { byFoldedStyle_.join(byStyle_.join(byBarcode_.join(count))); }

// `before` must be the line as it was counted, since its share of the sums is taken off by reading
// it again. The node stays in the tree and only its keys change; a position past the end does
// nothing.
void CartIndex::replace(std::size_t pos, const json& before, const json& after) {
  Node* node = tree_.at(pos);
  if (!node) return;
  Key k = keyOf(after);
  Key& old = node->key;
  // Taken out and put back at the same place: no other line moves.
  if (k.barcode != old.barcode) {
    byBarcode_.erase(old.barcode, node);
    byBarcode_.insert(k.barcode, node, pos);
  }
  if (k.foldedStyle != old.foldedStyle) {
    byFoldedStyle_.erase(old.foldedStyle, node);
    byFoldedStyle_.insert(k.foldedStyle, node, pos);
  }
  if (k.style != old.style) {
    // The line leaves its style's lines (its entry moves to the style's next line, if it was
    // the first) and joins the other's (whose first it may become), its section's count with
    // it.
    auto section = sections_.takeOut(old.style, node);
    byStyle_.erase(old.style, node);
    byStyle_.insert(k.style, node, pos);
    sections_.place(std::move(section), byStyle_.first(old.style));
    // Copied because `old` is overwritten next. A change of case only, "ab" to "AB", gives an
    // equal folded style: the line changes its style's entry but no count.
    const std::string oldFolded = old.foldedStyle;
    old = std::move(k);
    if (old.foldedStyle != oldFolded) sections_.count(old.foldedStyle, 1);
    if (byStyle_.first(old.style) == node) sections_.follow(node);
    if (old.foldedStyle != oldFolded) sections_.count(oldFolded, -1);
    add(before, -1);
    add(after, 1);
    return;
  }
  old = std::move(k);
  add(before, -1);
  add(after, 1);
}

void CartIndex::erase(std::size_t pos, const json& line) {
  Node* node = tree_.at(pos);
  if (!node) return;
  // The keys are cleared while the node still has its place in the tree; only then is it removed.
  auto section = sections_.takeOut(node->key.style, node);
  byBarcode_.erase(node->key.barcode, node);
  byStyle_.erase(node->key.style, node);
  byFoldedStyle_.erase(node->key.foldedStyle, node);
  // The removed node is freed at the end of this statement, so its keys are moved out for the two
  // calls below.
  const Key key = std::move(tree_.remove(pos)->key);
  sections_.place(std::move(section), byStyle_.first(key.style));
  // Comes after `place`: the group may be erased here, and a style without lines has lost its
  // entry by then.
  sections_.count(key.foldedStyle, -1);
  add(line, -1);
}

// Finds lines from `from` on whose code is already on an earlier line, as pairs of the earlier and
// the later place. Codes A, B, A, B, A with `from` 3 give (1, 3) and (0, 4): the earlier place is
// the code's first. Empty codes are skipped, and a code repeated only after `from` is not
// reported.
std::vector<std::pair<std::size_t, std::size_t>> CartIndex::laterLinesOfEarlierCodes(std::size_t from) const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // Views into the nodes' own codes, good as long as the tree is not changed.
  std::unordered_map<std::string_view, std::size_t> earlier;
  earlier.reserve(std::min(from, size()));
  std::size_t pos = 0;
  for (const Node* n = tree_.front(); n; n = Tree::next(n), ++pos) {
    const std::string& code = n->key.barcode;
    if (!code.empty()) {
      if (pos < from)
        earlier.try_emplace(code, pos);
      else if (auto found = earlier.find(code); found != earlier.end())
        out.emplace_back(found->second, pos);
    }
  }
  return out;
}

// Joining changes no field used as a key, so the maps need no update. `line` must be a line this
// index counts, or the sums would take off something never added.
Totals CartIndex::joinInto(json& line, const json& more) {
  // Its sums by date go as the line was and come as it is (the join may give it a value it
  // lacked).
  dates_.add(line, -1);
  const Totals change = cart::joinInto(line, more);
  dates_.add(line, 1);
  units_ += change.units;
  cents_ += change.cents;
  return change;
}

// Drops the lines marked `leaving` from the lists of these keys. It goes by the mark and not by
// place, because the nodes have already left the tree and have none.
void CartIndex::Positions::eraseLeaving(std::vector<const std::string*> keys) {
  places_.clear();
  // Each key once: a style of 1,000 lines, 500 of them leaving, is walked once, not 500 times.
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  keys.erase(std::unique(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
             keys.end());
  // In each layer where it is (lines leaving keep the others' order): a joined order's held
  // lines leave the first layer, which empties as the join goes on.
  for (Layer& layer : layers_)
    for (const std::string* key : keys) {
      auto found = layer.find(*key);
      if (found == layer.end()) continue;
      auto& nodes = found->second;
      nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [](const Node* n) { return n->leaving; }), nodes.end());
      if (nodes.empty()) layer.erase(found);
    }
  dropEmptyLayers();
}

// Removes the nodes and keys of many lines at once. The sums are not touched, as no line is given
// to read them from: the caller has to take them off.
void CartIndex::eraseNodes(std::vector<std::size_t> places) {
  // The gone nodes leave the tree in one pass, then their keys' lines; freed after the keys,
  // which point into them. The entries of the styles whose first lines go are taken out
  // before, and put back at their styles' first lines after.
  auto gone = tree_.removeAll(std::move(places));
  std::vector<std::unique_ptr<Section>> moving;
  std::vector<const std::string*> barcodes, styles, folded;
  for (auto& node : gone) {
    if (auto section = sections_.takeOut(node->key.style, node.get())) moving.push_back(std::move(section));
    node->leaving = true;
    barcodes.push_back(&node->key.barcode);
    styles.push_back(&node->key.style);
    folded.push_back(&node->key.foldedStyle);
  }
  byBarcode_.eraseLeaving(std::move(barcodes));
  byStyle_.eraseLeaving(std::move(styles));
  byFoldedStyle_.eraseLeaving(std::move(folded));
  for (auto& section : moving) {
    // Asked after the leaving lines are gone from `byStyle_`, so this is a line that stays, or
    // null when the style has none.
    const Node* first = byStyle_.first(section->style);
    sections_.place(std::move(section), first);
  }
  for (auto& node : gone) sections_.count(node->key.foldedStyle, -1);
}

// Place of the code's first line, or -1, the same answer `itemIdxByBarcode` gives by walking the
// cart.
int CartIndex::indexOfBarcode(std::string_view code) const {
  const Node* n = byBarcode_.first(code);
  return n ? int(Tree::placeOf(n)) : -1;
}

// Each code once; lines without a code share the empty key, which is taken out here.
std::vector<std::string> CartIndex::codes() const {
  std::vector<std::string> out = byBarcode_.keys();
  out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
  return out;
}

// Codes of the lines from `begin` up to but not including `end`, in cart order. A code on two of
// the lines is given twice, unlike in `codes`.
std::vector<std::string> CartIndex::codesBetween(std::size_t begin, std::size_t end) const {
  std::vector<std::string> out;
  end = std::min(end, size());
  if (begin >= end) return out;
  out.reserve(end - begin);
  std::size_t pos = begin;
  for (const Node* n = tree_.at(begin); n && pos < end; n = Tree::next(n), ++pos)
    if (!n->key.barcode.empty()) out.push_back(n->key.barcode);
  return out;
}

int CartIndex::lastIndexOfStyle(std::string_view style) const {
  const Node* n = byStyle_.last(style);
  return n ? int(Tree::placeOf(n)) : -1;
}

const std::vector<std::string>& CartIndex::styles() const { return sections_.listed(); }

const std::vector<std::size_t>& CartIndex::sectionLines() const { return sections_.listedLines(); }

// The reference holds until the next change to the index; copy the places before changing lines
// while going through them.
const std::vector<std::size_t>& CartIndex::linesOfBarcode(const std::string& code) const {
  return byBarcode_.places(code);
}

const std::vector<std::size_t>& CartIndex::linesOfStyle(const std::string& style) const {
  return byStyle_.places(style);
}

// Takes the style in whatever case, as it is folded before the lookup.
const std::vector<std::size_t>& CartIndex::linesOfSection(const std::string& style) const {
  return byFoldedStyle_.places(foundation::caseFolded(style));
}

std::size_t CartIndex::linesInSection(const std::string& style) const {
  return byFoldedStyle_.count(foundation::caseFolded(style));
}

// The only point where the running sums are cut to 64 bits.
Totals CartIndex::totals() const { return Totals{clamped(units_), clamped(cents_)}; }

}  // namespace orvo::cart
