// A walk at random over the roads of the order's store: the real screens, the store and two
// back offices on loopback (A and B, each holding a saved order of the same number that is
// another order), driven through random sequences of what users and the machine do: starts,
// and kills at the store's records; a start that cannot read the store (which sets it aside)
// and a row of it made unreadable; the back office changed by the settings screen (with and
// without Wi-Fi) and by a network's profile; the earlier version's files; the offer answered
// Yes, No or Escape, and 20 minutes passing; New, DUPLICATE SO, an order opened by its number,
// lines entered and deleted, Save. A small model keeps what the user entered and took up, and
// where the store keeps what it was promised. After every step the walk checks that
//   - each back office holds exactly the orders the user saved there, each with the lines the
//     user left in it, for the customer, store and price level the user saw: no order the user
//     did not enter or take up at an offer under that back office, no line lost or brought in
//     from another order, no order sent twice;
//   - the store keeps what the user was promised, in its places (in its place, waiting for its
//     back office or its place, set aside), nothing lost or doubled but by the user's act or the
//     20 minutes' expiry;
//   - the item list holds the order the user entered or took up, nothing else;
//   - what the selector names and offers is what the store holds.
// A failing sequence is shrunk (RapidCheck) to its shortest and printed as the row to add: how
// it began, each step as it was taken, and the check that failed.
//
// CI's suite runs `kSequences` sequences from each of its fixed seeds; ORVO_WALK_SEQUENCES and
// ORVO_WALK_SEED run more, or others (scripts/deep-check runs many more), and
// ORVO_WALK_VERBOSE prints every road walked. scripts/walk-plants shows that CI's sequences
// find each fault the walk is there for.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/core/LoginClass.h"
#include "app/core/LoginScreens.h"
#include "app/core/LoginViewController.h"
#include "app/core/OrderBackup.h"
#include "app/core/SettingsViewController.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/orders/CustomCellForMultiColor.h"
#include "app/orders/LoadOrderListViewController.h"
#include "app/orders/MultiColorTableView.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SoOrderTypeViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertPanel.h"
#include "platform/ui/NavigationController.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/app/StoreWalkDevice.h"
#include "testing/home/WaitRanOut.h"
#include "testing/services/ReadFaultVfs.h"
#include "testing/services/TempFolder.h"

namespace orvo::store_walk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::OrderRoadHarness;

// ----- What the walk uses

const char* officeName(int office) { return office == kA ? "A" : office == kB ? "B" : "(none known)"; }

// Catalogue items the walk enters (the back offices hold them, at positive stock), with their
// styles.
struct Item {
  const char* code;
  const char* style;
  const char* color;
  const char* size;
};
const Item kItems[] = {{"400000000002", "TS100", "BLK", "M"},
                       {"400000000014", "TS200", "RED", "4"},
                       {"400000000026", "PL300", "WHT", "S"},
                       {"400000000006", "TS100", "WHT", "M"},
                       // The customers have ordered these before (`kEarlierOrders`); the second
                       // is a prepack.
                       {"400000000003", "TS100", "BLK", "L"},
                       {"500000000001", "TS200", "RED", "S4"}};

// What the back offices record of the customers' earlier orders of the walk's items (the
// price answer's "Before..." values): an open order of 4 of TS100 BLK L (C1002) and of 3 packs
// of TS200-PP1 (C1002); a purchase of TS100 BLK L without an open order (C1003).
const char* const kEarlierOrders = R"({
  "C1002": {"400000000003": {"BeforeTotal": 4, "BeforeTime": 2, "BeforeOrderNum": "SO10042",
                             "InvDateAndQty": [{"InvDate": "10/02/2026", "InvBundleQty": "2"}]},
            "500000000001": {"BeforeTotal": 3, "BeforeTime": 1, "BeforeOrderNum": "SO10043"}},
  "C1003": {"400000000003": {"BeforeTotal": 0, "BeforeTime": 0, "BeforeOrderNum": "",
                             "InvDateAndQty": [{"InvDate": "09/15/2026", "InvBundleQty": "2"}]}}
})";
constexpr int kItemCount = int(sizeof kItems / sizeof kItems[0]);
// The size grid's: TS100's prepack in navy is scanned, and its white one entered on the grid.
const Item kGridItems[] = {{"500000000101", "TS100", "NVY", "S4"}, {"500000000100", "TS100", "WHT", "S4"}};
const Item& itemOf(const std::string& code) {
  for (const Item& item : kItems)
    if (code == item.code) return item;
  for (const Item& item : kGridItems)
    if (code == item.code) return item;
  return kItems[0];
}

// Customers a new order, or a duplicate, is for: what the user searches and the customer found.
struct Customer {
  const char* search;
  const char* code;
};
const Customer kCustomers[] = {{"maple", "C1002"}, {"sunset", "C1003"}};
// What the user searches to find customer `code` (the customers of the saved orders too).
std::string searchFor(const std::string& code) {
  for (const Customer& c : kCustomers)
    if (code == c.code) return c.search;
  return code == "C1001" ? "harbor o" : code;
}

// The saved order each back office holds at the beginning: the same number, another order at
// each.
constexpr const char* kSavedNumber = "20009";
// An unfinished order this old goes at the selector, in milliseconds.
constexpr long long kExpiry = 20 * 60 * 1000;

// ----- The model: what the user entered and took up, and where the store keeps it

using Lines = std::map<std::string, int>;  // code: units

std::string linesText(const Lines& lines) {
  std::string out = "{";
  for (const auto& [code, units] : lines) out += (out.size() > 1 ? ", " : "") + code + " x" + std::to_string(units);
  return out + "}";
}

// Prices the user edited: "style colour" to the unit price.
using Prices = std::map<std::string, std::string>;
std::string pricesText(const Prices& prices) {
  std::string out = "{";
  for (const auto& [item, price] : prices) out += (out.size() > 1 ? ", " : "") + item + " at " + price;
  return out + "}";
}
std::string priceKey(const std::string& style, const std::string& color) { return style + " " + color; }
// A rate or a price as the walk compares them: two decimals.
std::string twoDecimals(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

struct Order {
  int office = kA;
  std::string customer, store, priceLevel;
  std::string number;  // the saved order it edits; empty for a new one
  Lines lines;
  bool incomplete = false;  // the part of order `number` entered while its lines were being read
  bool guarded = false;     // its insert was sent and its outcome is not known
  std::string sentAs;       // guarded: the number the back office holds it under, when it does
  // Lines the device lost (a row it could not read) of an order the back office holds: no act
  // of the user took them out, so the back office's order keeps them.
  Lines lost;
  // What the store keeps of the order besides its lines: its memo (as the user left the
  // header), its discount rate (its customer's, as the back office gave it), the prices the
  // user edited (style and colour: price).
  std::string memo;
  std::string discount = "0.00";
  Prices edited;
  long long storedAt = 0;   // the wall clock's time of its last change, in ms (its age for the expiry)
  // The number of the back office's order it is, by the back office's own record (an edit's, or
  // the number a guarded insert that arrived was given); empty when the back office holds none.
  std::string atOffice() const { return incomplete ? std::string() : !number.empty() ? number : sentAs; }
  // The order as the user entered it: its lines and those the device lost.
  Lines whole() const {
    Lines out = lines;
    for (const auto& [code, units] : lost) out[code] += units;
    return out;
  }
  std::string text() const {
    return std::string(incomplete ? "the incomplete part of " + number : number.empty() ? "a new order" : "an edit of " + number) +
           " of " + officeName(office) + " for " + customer + " (" + store + ", level " + priceLevel + ")" +
           (guarded ? " (guarded" + (sentAs.empty() ? std::string() : ", its insert held as " + sentAs) + ")" : "") + " " +
           linesText(lines) + (lost.empty() ? "" : " and the lost " + linesText(lost)) +
           (memo.empty() ? "" : ", memo \"" + memo + "\"") + (discount == "0.00" ? "" : ", discount " + discount + "%") +
           (edited.empty() ? "" : ", prices " + pricesText(edited));
  }
  // What the store keeps of it (its age is the store's, not a value of the order).
  bool sameOrder(const Order& o) const {
    return office == o.office && customer == o.customer && store == o.store && priceLevel == o.priceLevel &&
           number == o.number && lines == o.lines && incomplete == o.incomplete && guarded == o.guarded;
  }
  bool sameValues(const Order& o) const { return memo == o.memo && discount == o.discount && edited == o.edited; }
  bool same(const Order& o) const { return sameOrder(o) && sameValues(o); }
};
// Lines kept to enter again in order `order`.
struct Kept {
  int office = kA;
  std::string order;
  Lines lines;
  std::string text() const {
    return "lines kept to enter again in " + order + " of " + officeName(office) + " " + linesText(lines);
  }
  bool same(const Kept& k) const { return office == k.office && order == k.order && lines == k.lines; }
};
using Entry = std::variant<Order, Kept>;
int officeOf(const Entry& e) { return std::visit([](const auto& x) { return x.office; }, e); }
std::string entryText(const Entry& e) { return std::visit([](const auto& x) { return x.text(); }, e); }
bool sameEntry(const Entry& a, const Entry& b) {
  if (a.index() != b.index()) return false;
  if (const auto* o = std::get_if<Order>(&a)) return o->same(std::get<Order>(b));
  return std::get<Kept>(a).same(std::get<Kept>(b));
}

// A row of a stored order made unreadable: a line (its code and units), or a head value (no
// code); whether the order is held back for it. It is when the order is sent by it (its store,
// its price level, a line of an edit of a saved order). A line of a guarded order may hold it
// back, or cost that line alone (the back office's own record judges what its save then sends):
// the start decides, and the model follows what it found.
struct Cut {
  enum Hold { Offered, Held, Either };
  std::string code;
  int units = 0;
  Hold hold = Offered;
};

// A store set aside (a kept folder): what it held. One with a row that cannot be read is taken
// up but for that row (and its order, when the order is sent by it), and stays as it is, the
// row's only copy, never taken up again (`part`).
struct Folder {
  std::optional<Order> place;
  std::optional<Kept> kept;
  std::vector<Entry> waiting;
  std::optional<Cut> cut;
  bool part = false;
  bool any() const { return place || kept || !waiting.empty(); }
};

// A back office's saved order, as its record holds it: its customer, store and lines, the memo
// and customer PO# of its header, and the prices the user edited in it (by the model; what the
// back office holds is each line's price, `prices`).
struct Saved {
  std::string customer, store;
  Lines lines;
  std::string memo, po;
  Prices edited;
  std::map<std::string, std::string> prices;  // code: unit price, as the back office holds it
};

enum class Screen { Login, Selector, Offer, List, Last };

struct Model {
  int here = kA, first = kA;
  int network = kNoNetwork, lastNetwork = kNoNetwork;
  int profiles[2] = {kA, kB};
  long long now = 0;  // the wall clock, in milliseconds (the test's own clock)
  // What a scan asks of a customer's earlier order of its item: 0 nothing, 1 whether to order
  // it again (earlier orders asked), 2 that too, and whether to change a prepack's quantity
  // (duplicate items handled).
  int questions = 0;
  bool multiColor = false;  // the multi-colour mode: the size grid on the item list
  // The store's places.
  std::optional<Order> place;
  std::optional<Kept> kept;
  std::vector<Entry> waiting;
  std::vector<Folder> folders;
  // The back offices' saved orders.
  std::map<std::string, Saved> offices[2];
  Screen screen = Screen::Login;
  // The item list's order while it is not stored yet (no line entered): once stored it is the
  // place's.
  std::optional<Order> unstored;
  bool listStored = false;
  // The number the last screen shows (the order saved).
  std::string lastSaved;
  // What the selector said at its last visit, by kind ("incomplete", "kept", "waiting here",
  // "waiting elsewhere", "offer").
  std::vector<std::string> said;

  Order& listOrder() { return listStored ? *place : *unstored; }
  const Order& listOrder() const { return listStored ? *place : *unstored; }
};

std::string placesText(const Model& m) {
  std::string out = "in its place: " + (m.place ? m.place->text() : std::string("nothing"));
  if (m.kept) out += "; " + m.kept->text();
  for (const auto& e : m.waiting) out += "; waiting for " + std::string(officeName(officeOf(e))) + ": " + entryText(e);
  int parts = 0;
  for (const auto& f : m.folders) parts += f.part;
  out += "; " + std::to_string(m.folders.size()) + " kept folder(s) (" + std::to_string(parts) + " taken up in part)";
  return out;
}

// Whether the store keeps `o` for the user: an order with a line, an incomplete order's lines,
// or an order whose insert may have been sent. A cart whose lines were all deleted is none.
bool toKeep(const Order& o) { return !o.lines.empty() || o.incomplete || o.guarded; }

// The store's opening: the first kept folder that holds anything promised is taken up when it
// replaces nothing promised (it waits otherwise, and no later one is tried at that start); one
// that holds nothing goes. What is of another back office waits for its own; nothing waiting
// comes back here. A cut that may hold its order back or not does as `holdEither` says; the
// answer: whether such a cut was settled at this opening (the model then has two outcomes).
bool storeOpens(Model& m, bool holdEither) {
  bool tried = false, settled = false;
  for (auto it = m.folders.begin(); it != m.folders.end();) {
    if (it->part) {
      ++it;
      continue;
    }
    // What can be read of it.
    Folder readable = *it;
    std::optional<Cut::Hold> hold;
    if (it->cut && readable.place) {
      hold = it->cut->hold == Cut::Either ? (holdEither ? Cut::Held : Cut::Offered) : it->cut->hold;
      if (*hold == Cut::Held) {
        readable.place.reset();
      } else if (!it->cut->code.empty()) {
        readable.place->lines.erase(it->cut->code);
        // A line of an order the back office holds stays there: the device lost it, the user
        // did not delete it.
        if (!readable.place->atOffice().empty()) readable.place->lost[it->cut->code] += it->cut->units;
      }
      // An order none of whose lines can be read holds nothing to offer or name.
      if (readable.place && readable.place->lines.empty()) readable.place.reset();
    }
    // The folder is settled here (taken up, whole or in part): its cut's outcome with it.
    const auto settles = [&] {
      if (!hold) return;
      settled = settled || it->cut->hold == Cut::Either;
      it->cut->hold = *hold;
    };
    // A cart without a line is no order the user was promised.
    if (readable.place && !toKeep(*readable.place)) readable.place.reset();
    if (!readable.any()) {
      if (it->cut) {
        settles();
        it->part = true;  // its unreadable row stays there, alone
        ++it;
      } else {
        it = m.folders.erase(it);  // nothing promised: it goes
      }
      continue;
    }
    if (tried) {
      ++it;
      continue;
    }
    tried = true;
    if (m.place || (readable.kept && m.kept) || (!readable.waiting.empty() && !m.waiting.empty())) {
      ++it;
      continue;
    }
    if (readable.place) {
      m.place = readable.place;
      m.place->storedAt = m.now;
    }
    if (readable.kept) m.kept = readable.kept;
    if (!readable.waiting.empty()) m.waiting = readable.waiting;
    if (m.place && m.place->office != m.here) {
      m.waiting.push_back(*m.place);
      m.place.reset();
    }
    if (m.kept && m.kept->office != m.here) {
      m.waiting.push_back(*m.kept);
      m.kept.reset();
    }
    if (it->cut) {
      settles();
      it->part = true;
      ++it;
    } else {
      it = m.folders.erase(it);
    }
  }
  return settled;
}

// The store's opening as the model allows it: one outcome, or two when a cut that may hold its
// order back was settled (held back first).
std::vector<Model> storeOpenings(const Model& m) {
  Model held = m, offered = m;
  if (!storeOpens(held, true)) return {held};
  storeOpens(offered, false);
  return {held, offered};
}

// The clearing of the unfinished order (No, the settings saved on a network, a network's profile
// loaded): the order in its place goes, its guard with it; an incomplete order's lines and lines
// kept to enter again stay.
void clearUnfinished(Model& m) {
  if (m.place && !m.place->incomplete) m.place.reset();
}

// The selector comes on screen: an old order of this back office goes; what is of another back
// office waits for its own, and what waits for this one comes back to its free place; then the
// selector names what is kept and offers the order in its place.
void selectorVisit(Model& m) {
  m.screen = Screen::Selector;
  if (m.place && !m.place->incomplete && m.place->office == m.here && m.now - m.place->storedAt >= kExpiry)
    m.place.reset();
  if (m.place && m.place->office != m.here && toKeep(*m.place)) {
    m.waiting.push_back(*m.place);
    m.place.reset();
  }
  if (m.kept && m.kept->office != m.here) {
    m.waiting.push_back(*m.kept);
    m.kept.reset();
  }
  for (auto it = m.waiting.begin(); it != m.waiting.end();) {
    if (officeOf(*it) == m.here) {
      if (const auto* o = std::get_if<Order>(&*it); o && !m.place) {
        m.place = *o;
        m.place->storedAt = m.now;
        it = m.waiting.erase(it);
        continue;
      }
      if (const auto* k = std::get_if<Kept>(&*it); k && !m.kept) {
        m.kept = *k;
        it = m.waiting.erase(it);
        continue;
      }
    }
    ++it;
  }
  m.said.clear();
  if (m.place && m.place->incomplete) m.said.push_back("incomplete");
  if (m.kept) m.said.push_back("kept");
  for (const auto& e : m.waiting) m.said.push_back(officeOf(e) == m.here ? "waiting here" : "waiting elsewhere");
  if (m.place && m.place->incomplete) return;
  if (m.place && !m.place->lines.empty() && !m.place->customer.empty()) {
    m.said.push_back("offer");
    m.screen = Screen::Offer;
  } else if (m.place) {
    m.place.reset();  // no save can go on from it
  }
}

// ----- The walk's steps

// What the user does on the screen on top.
enum class Act {
  Yes, No, Escape,         // at the offer
  New, ByNumber, Edit, Again,  // at the selector (Again: Back, and the sales order row again)
  Scan, Quantity, Grid, Price, Delete, Header, Save, Leave,  // on the item list
  Duplicate, Main,         // on the last screen
};

// A step of the walk, as drawn: what it is depends on the situation it comes in (the screen on
// top, what is stored): `draw` picks it among the acts of that screen and the machine's steps,
// by their weights (`stepsIn`), so that every step is one the screen offers, and a shorter road
// (a step taken out) still means something.
struct Step {
  int draw = 0;    // which act or step, by weight; 0 is a start
  int choice = 0;  // which customer, number, item, line, row or operation
  int at = 0;      // a killed act: the store's record the process dies at
};

std::string stepText(const Step& s) {
  return "step " + std::to_string(s.draw) + "/" + std::to_string(s.choice) + "/" + std::to_string(s.at);
}

// What a step is, in its situation.
struct Planned {
  enum Kind { User, Start, Kill, ReadError, CutRow, Settings, Profile, Wait, Lost } kind = Start;
  Act act = Act::Yes;  // User, Kill: what the user does
};

// How a walk begins: the store as an earlier run of this version left it, or the earlier
// version's files at this version's first start.
struct SeedOrder {
  int office = kA;
  // 0 a new order, 1 an edit of the saved order, 2 guarded (its insert never arrived), 3 the saved
  // order's incomplete part, 4 guarded, its insert taken by the back office and its answer lost
  int kind = 0;
  int customer = 0;
  int lines = 1;  // 1 to 3; 0 a new order with no line (as a No to an earlier-order question leaves one)
  int firstItem = 0;
};
struct Beginning {
  int office = kA;       // in force at the start (and at this version's first start)
  bool earlier = false;  // the earlier version's snapshot, at this version's first start
  // What the earlier version kept: 0 its unfinished order, 1 the incomplete part of the saved
  // order, 2 lines kept to enter again in it, 3 both of these.
  int earlierKind = 0;
  std::optional<SeedOrder> place;
  std::vector<SeedOrder> waiting;
  std::optional<int> kept;  // lines kept to enter again in the saved order of this back office
  // A line of the guarded order in the place made unreadable after the first start (which line:
  // `cutRow`'s choice), then a start: the walk's steps begin there.
  std::optional<int> cut;
  int questions = 0;        // `Model::questions`
  bool multiColor = false;  // the multi-colour mode (lines by style; the size grid)
};


std::string seedText(const SeedOrder& s) {
  static const char* const kinds[] = {"a new order", "an edit of the saved order", "a guarded new order",
                                      "the incomplete part of the saved order",
                                      "a guarded new order whose insert the back office took, its answer lost"};
  return std::string(kinds[s.kind]) + " of " + officeName(s.office) + " (" + std::to_string(s.lines) + " line" +
         (s.lines == 1 ? "" : "s") + ")";
}

std::string beginningText(const Beginning& b) {
  static const char* const asked[] = {"", " (earlier orders asked)", " (earlier orders asked, duplicate items handled)"};
  std::string out = std::string("back office ") + officeName(b.office) + " in force" + asked[b.questions] +
                    (b.multiColor ? " (the multi-colour mode)" : "");
  static const char* const kept[] = {"unfinished order", "incomplete part of the saved order",
                                     "lines kept to enter again in the saved order",
                                     "incomplete part of the saved order and lines kept to enter again in it"};
  if (b.earlier)
    return out + "; the earlier version's " + kept[b.earlierKind] + " in its files, at this version's first start";
  out += "; in the store's place: " + (b.place ? seedText(*b.place) : std::string("nothing"));
  for (const auto& w : b.waiting) out += "; waiting: " + seedText(w);
  if (b.kept) out += std::string("; lines kept to enter again in the saved order of ") + officeName(*b.kept);
  if (b.cut) out += "; after the first start, a line of the order in the place made unreadable, then a start";
  return out;
}

}  // namespace
}  // namespace orvo::store_walk

namespace rc {

template <>
struct Arbitrary<orvo::store_walk::Step> {
  static Gen<orvo::store_walk::Step> arbitrary() {
    using orvo::store_walk::Step;
    // Whatever the size of the test: every step and record as likely as the first.
    return gen::resize(100, gen::build<Step>(gen::set(&Step::draw, gen::inRange(0, 10000)),
                                             gen::set(&Step::choice, gen::inRange(0, 60)),
                                             gen::set(&Step::at, gen::inRange(0, 8))));
  }
};

template <>
struct Arbitrary<orvo::store_walk::Beginning> {
  static Gen<orvo::store_walk::Beginning> arbitrary() {
    using orvo::store_walk::Beginning;
    using orvo::store_walk::SeedOrder;
    return gen::resize(100, gen::exec([] {
      Beginning b;
      b.office = *gen::inRange(0, 2);
      b.questions = *gen::weightedElement<int>({{2, 0}, {1, 1}, {1, 2}});
      b.multiColor = *gen::weightedElement<bool>({{2, false}, {1, true}});
      b.earlier = *gen::weightedElement<bool>({{4, false}, {1, true}});
      if (b.earlier) {
        // Its unfinished order most often: the one order of its whose back office only the first
        // start can name.
        b.earlierKind = *gen::weightedElement<int>({{3, 0}, {1, 1}, {1, 2}, {1, 3}});
        return b;
      }
      // Orders of the back office in force are most of those seeded, in the place too: the roads
      // of an order of this back office, waiting or offered, are the ones most worth walking.
      const auto seed = [&] {
        SeedOrder s;
        s.office = *gen::weightedElement<int>({{2, b.office}, {1, 1 - b.office}});
        // The guarded orders (whose insert the back office may hold) more often: the roads of
        // an order the back office may hold are the ones a save can lose a line on.
        s.kind = *gen::weightedElement<int>({{2, 0}, {2, 1}, {2, 2}, {2, 3}, {4, 4}});
        s.customer = *gen::inRange(0, 2);
        s.lines = *gen::weightedElement<int>({{1, 1}, {2, 2}, {2, 3}});
        s.firstItem = *gen::inRange(0, orvo::store_walk::kItemCount);
        return s;
      };
      // In the place: nothing, an order, or now and then a new order with no line (as a No to an
      // earlier-order question leaves one), of either back office: none is kept for the user, nor
      // waits for its back office, nor keeps a kept folder from being taken up.
      if (const int place = *gen::weightedElement<int>({{1, 0}, {3, 1}, {1, 2}})) {
        b.place = seed();
        if (place == 2) {
          b.place->kind = 0;
          b.place->lines = 0;
          b.place->office = *gen::inRange(0, 2);
        }
      }
      const int waiting = *gen::weightedElement<int>({{2, 0}, {3, 1}, {2, 2}});
      for (int i = 0; i < waiting; ++i) b.waiting.push_back(seed());
      if (*gen::weightedElement<int>({{4, 0}, {1, 1}}))
        b.kept = *gen::weightedElement<int>({{2, b.office}, {1, 1 - b.office}});
      // A guarded order in the place (its insert may be at the back office) most often has a line
      // made unreadable before the steps begin, and a third of the other walks begin so with an
      // order whose insert the back office in force took: the device can no longer read it
      // whole, and the order the back office holds must keep that line on every road after (at
      // the offer, at its save). Drawn last, so that the rest of the beginning is as it would be
      // without it.
      const bool guarded = b.place && (b.place->kind == 2 || b.place->kind == 4) && b.place->lines > 0;
      if (guarded ? *gen::weightedElement<int>({{1, 0}, {2, 1}}) : *gen::weightedElement<int>({{2, 0}, {1, 1}})) {
        if (!guarded) {
          if (!b.place) b.place = seed();
          b.place->office = b.office;
          b.place->kind = 4;
          b.place->lines = std::max(b.place->lines, 2);
        }
        b.cut = 4 * *gen::inRange(0, 3);  // a line, not its store or price level (`cutRow`)
      }
      return b;
    }));
  }
};

}  // namespace rc

namespace orvo::store_walk {
namespace {

void showValue(const Step& s, std::ostream& os) { os << stepText(s); }

// What the model shows that the next step depends on: the screen on top, whether an order is
// stored in the store's place (a row of it can be made unreadable), whether the item list holds
// a line.
struct Situation {
  Screen screen = Screen::Login;
  bool stored = false;
  bool lines = false;
  bool multiColor = false;  // the size grid can be opened
};

// The steps in situation `now`, by weight: the acts of the screen on top (now and then killed
// at one of the store's records), and the machine's steps, which may come on any screen.
std::vector<std::pair<int, Planned>> stepsIn(const Situation& now) {
  // The machine's steps: a row of the stored order made unreadable most of them, while one is
  // stored (the roads of an order the device can no longer read whole are the ones a save
  // can lose a line on). A start first: a step shrinks towards it.
  std::vector<std::pair<int, Planned>> steps = {{1, {Planned::Start}},    {1, {Planned::ReadError}},
                                                {now.stored ? 6 : 0, {Planned::CutRow}},
                                                {2, {Planned::Settings}}, {1, {Planned::Profile}},
                                                {1, {Planned::Wait}}};
  // The acts of the screen on top, by weight; each also killed at a record, a third as often.
  std::vector<std::pair<int, Act>> acts;
  switch (now.screen) {
    case Screen::Offer: acts = {{3, Act::Yes}, {1, Act::No}, {1, Act::Escape}}; break;
    case Screen::Selector: acts = {{4, Act::New}, {2, Act::ByNumber}, {2, Act::Edit}, {1, Act::Again}}; break;
    case Screen::List:
      acts = {{5, Act::Scan},
              {now.lines ? 2 : 0, Act::Quantity},
              {now.multiColor ? 1 : 0, Act::Grid},
              {now.lines ? 1 : 0, Act::Price},
              {now.lines ? 1 : 0, Act::Delete},
              {now.lines ? 1 : 0, Act::Header},
              {now.lines ? 3 : 0, Act::Save},
              {1, Act::Leave}};
      if (now.lines) steps.push_back({4, {Planned::Lost}});
      break;
    case Screen::Last: acts = {{2, Act::Duplicate}, {2, Act::Main}}; break;
    case Screen::Login: break;
  }
  for (const auto& [weight, a] : acts) {
    steps.push_back({3 * weight, {Planned::User, a}});
    steps.push_back({weight, {Planned::Kill, a}});
  }
  return steps;
}

// What `step` is in situation `now`.
Planned planOf(const Situation& now, const Step& step) {
  const auto steps = stepsIn(now);
  int total = 0;
  for (const auto& [weight, planned] : steps) total += weight;
  int drawn = step.draw % total;
  for (const auto& [weight, planned] : steps) {
    if (drawn < weight) return planned;
    drawn -= weight;
  }
  return steps.front().second;
}
void showValue(const Beginning& b, std::ostream& os) { os << beginningText(b); }

// ----- The device: the application started again and again on one data folder, and its two
// back offices

// A cart line of `code` as the item list keeps it (its extended price its units' price, as the
// back office totals it).
json cartLine(const std::string& code, int units) {
  const Item& item = itemOf(code);
  char ext[32];
  std::snprintf(ext, sizeof ext, "%.2f", 8.5 * units);
  return {{"Kind", "upc"},      {"Barcode", code},  {"Descript", "Item"}, {"Ats", "5"},         {"AtsStatus", "True"},
          {"Ots", "5"},         {"OtsStatus", "True"}, {"Id", "0"},       {"Qty", std::to_string(units)},
          {"Price", "8.50"},    {"OrgPrice", "8.50"}, {"MinPrice", "6.80"}, {"extPrice", ext}, {"Sum", "1"},
          {"Style", item.style}, {"Color", item.color}, {"MultiColor", ""}, {"SizeCode", item.size}, {"Bundle", ""},
          {"Eta", ""},          {"EtaForPrint", ""}, {"BeforeOrderNum", ""}, {"OverBookingMsg", ""},
          {"OverBookingLimit", "False"}};
}
json cartOf(const Lines& lines) {
  json cart = json::array();
  for (const auto& [code, units] : lines) cart.push_back(cartLine(code, units));
  return cart;
}
// The lines of a cart, or of a back office's saved order's items.
Lines linesOf(const json& cart) {
  Lines out;
  if (!cart.is_array()) return out;
  for (const auto& line : cart) {
    if (!line.is_object()) continue;
    const std::string code = line.value("Barcode", "");
    const json qty = line.value("Qty", json());
    out[code] += qty.is_string() ? std::atoi(qty.get<std::string>().c_str()) : qty.is_number() ? qty.get<int>() : 0;
  }
  return out;
}


// ----- The walk: the device driven step by step, against the model

// What the device holds after a step: the store's places and kept folders, the back offices'
// orders.
struct Observed {
  std::optional<Order> place;
  std::optional<Kept> kept;
  std::vector<Entry> waiting;
  int folders = 0;
  std::map<std::string, Saved> offices[2];
  std::string problem;  // the store could not be read
};

class Walk {
 public:
  Walk(Device& d, foundation::ManualClock& clock) : d_(d), clock_(clock) {}

  // The beginning `b`, as the device's files and back offices, and the first start.
  void begin(const Beginning& b) {
    bounded([&] { prepare(b); });
  }

  void prepare(const Beginning& b) {
    begun_ = beginningText(b);
    m_.now = clockNow();
    m_.here = m_.first = b.office;
    m_.offices[kA][kSavedNumber] = {"C1002", "C1002-1", {{"400000000026", 1}}, "keep dry", "PO-A1", {}, {}};
    m_.offices[kB][kSavedNumber] = {"C1001", "C1001-1", {{"400000000006", 2}}, "call first", "PO-B1", {}, {}};
    for (int o : {kA, kB})
      d_.office(o).withState([&](backoffice::State& s) {
        const Saved& saved = m_.offices[o][kSavedNumber];
        json items = json::array();
        for (const auto& [code, units] : saved.lines)
          items.push_back({{"Barcode", code}, {"Qty", std::to_string(units)}, {"Price", "8.50"}});
        s.salesOrders[kSavedNumber] = {{"OrderNumber", kSavedNumber}, {"CustomerId", saved.customer},
                                       {"StoreId", saved.store}, {"PriceLevel", o == kA ? "2" : "1"},
                                       {"Header", {{"memo", saved.memo}, {"pono", saved.po}}}, {"Items", items}};
      });
    const std::string now = foundation::isoDate(foundation::Clock::current().wallNow());
    // The customers' earlier orders, and the dates of their purchases said with the question.
    m_.questions = b.questions;
    for (int o : {kA, kB})
      d_.office(o).withState([&](backoffice::State& s) {
        s.catalogue.pricing["history"] = json::parse(kEarlierOrders);
        for (auto& user : s.catalogue.users)
          if (user.value("userName", "") == "demo") user["options"]["PREV_ORDER_NOTI_WITH_INVDATE_INFO"] = true;
      });
    const auto settings = [&](foundation::UserDefaults& d) {
      (void)d.setBool(defaults::previousOrderFunc, b.questions == 1);
      (void)d.setBool(defaults::DupItemStatus, b.questions == 2);
      (void)d.setBool(defaults::MultiColorSoStatus, b.multiColor);
    };
    m_.multiColor = b.multiColor;
    if (b.earlier) {
      // The earlier version's snapshot, at this version's first start: what it kept is of the
      // back office of that start's. Its values name no back office and no discount rate.
      json values = json::object();
      if (b.earlierKind == 0) {
        Order earlier;
        earlier.office = b.office;
        earlier.customer = "C1001";
        earlier.store = "C1001-1";
        earlier.priceLevel = "1";
        earlier.lines = {{kItems[0].code, 1}, {kItems[1].code, 2}};
        earlier.storedAt = m_.now;
        m_.place = earlier;
        values = {{defaults::backupCustomerId, earlier.customer}, {defaults::backupStoreId, earlier.store},
                  {defaults::backupPriceLevel, earlier.priceLevel}, {defaults::backupDateTime, now},
                  {defaults::backupOrderListArray, cartOf(earlier.lines)}};
      }
      const Saved& saved = m_.offices[b.office][kSavedNumber];
      if (b.earlierKind == 1 || b.earlierKind == 3) {
        Order incomplete;
        incomplete.office = b.office;
        incomplete.customer = saved.customer;
        incomplete.store = saved.store;
        incomplete.priceLevel = b.office == kA ? "2" : "1";
        incomplete.number = kSavedNumber;
        incomplete.incomplete = true;
        incomplete.lines = {{kItems[1].code, 1}, {kItems[2].code, 1}};
        incomplete.storedAt = m_.now;
        m_.place = incomplete;
        values = {{defaults::backupCustomerId, incomplete.customer}, {defaults::backupStoreId, incomplete.store},
                  {defaults::backupPriceLevel, incomplete.priceLevel}, {defaults::backupDateTime, now},
                  {defaults::backupOrderNumber, kSavedNumber}, {OrderBackup::kLinesComing, kSavedNumber},
                  {defaults::backupOrderListArray, cartOf(incomplete.lines)}};
      }
      if (b.earlierKind >= 2) {
        m_.kept = Kept{b.office, kSavedNumber, {{kItems[3].code, 2}}};
        values[OrderBackup::kLinesToEnterAgain] = {{"order", kSavedNumber}, {"lines", cartOf(m_.kept->lines)}};
      }
      d_.prepare(b.office, /*firstStartRecorded=*/false, settings, [&] {
        fs::create_directories(d_.storeDir());
        std::ofstream(d_.storeDir() / "backup.json")
            << json{{"format", 2}, {"sequence", 1}, {"covers", 0}, {"values", values}}.dump();
      });
    } else {
      if (b.place) m_.place = orderOf(*b.place);
      for (const auto& w : b.waiting) m_.waiting.push_back(orderOf(w));
      if (b.kept) m_.kept = Kept{*b.kept, kSavedNumber, {{kItems[3].code, 1}}};
      d_.prepare(b.office, /*firstStartRecorded=*/true, settings, [&] {
        OrderBackup& store = OrderBackup::standard();
        if (m_.place) store.attach(cartOf(m_.place->lines), headOf(*m_.place, now));
        json head = json::object();
        if (!m_.waiting.empty()) {
          json waiting = json::array();
          for (const auto& e : m_.waiting) {
            const Order& o = std::get<Order>(e);
            json values = headOf(o, now);
            values[defaults::backupOrderListArray] = cartOf(o.lines);
            waiting.push_back({{"backOffice", d_.backOffice(o.office)}, {"values", values}});
          }
          head[OrderBackup::kLinesWaiting] = waiting;
        }
        if (m_.kept)
          head[OrderBackup::kLinesToEnterAgain] = {
              {"order", m_.kept->order}, {"lines", cartOf(m_.kept->lines)}, {"backOffice", d_.backOffice(m_.kept->office)}};
        if (!head.empty()) store.update(head);
      });
    }
    say("the first start");
    start(false, std::nullopt);
    if (b.cut) cutRow(*b.cut);
  }

  // A step, with a bound of its own for its waits (a wait that runs out fails the step, named).
  void step(const Step& s) {
    bounded([&] {
      // The prices the item list asks of the back office during the step are asked for the
      // order on it: its customer, store, price level and discount rate.
      const int office = m_.here;
      const std::optional<Order> listed = m_.screen == Screen::List ? std::optional<Order>(m_.listOrder()) : std::nullopt;
      const std::size_t asked = d_.office(office).receivedCount("GetPrice");
      take(s);
      const std::optional<Order> after = m_.screen == Screen::List ? std::optional<Order>(m_.listOrder()) : std::nullopt;
      const std::optional<Order>& o = listed ? listed : after;
      const auto calls = d_.office(office).received("GetPrice");
      for (std::size_t i = asked; i < calls.size(); ++i) {
        const backoffice::Call& c = calls[i];
        const std::string rate = twoDecimals(std::atof(c.param("OrderDiscountRate").c_str()));
        if (!o || c.param("CustomerCode") != o->customer || c.param("StoreCode") != o->store ||
            c.param("PriceLevel") != o->priceLevel || rate != o->discount)
          fail("price requests", "the price of " + c.param("ItemCode") + " was asked for customer " +
                                     c.param("CustomerCode") + ", store " + c.param("StoreCode") + ", price level " +
                                     c.param("PriceLevel") + " and discount rate " + rate + "%, where the item list holds " +
                                     (o ? o->text() : std::string("no order")));
      }
    });
  }

  // Runs `part` of the sequence (the beginning, a step) with its own bound for its waits, not a
  // share of the test's: a long walk on a loaded machine waits as long at its last step as at
  // its first. A wait that runs out fails that part, named in the printed road.
  template <class F>
  void bounded(F&& part) {
    {
      std::lock_guard<std::mutex> lock(ranOutMutex_);
      ranOut_.clear();
    }
    testhome::WaitBound bound(kStepBound * testhome::waitFactor(),
                              [this](const char* what, testhome::Place where, std::chrono::milliseconds waited) {
                                std::lock_guard<std::mutex> lock(ranOutMutex_);
                                if (ranOut_.empty())
                                  ranOut_ = std::string("the wait for ") + what + " (" + where.file + ":" +
                                            std::to_string(where.line) + ") ran out after " +
                                            std::to_string(waited.count() / 1000) + " s";
                              });
    part();
    std::lock_guard<std::mutex> lock(ranOutMutex_);
    if (!ranOut_.empty()) {
      const std::string why = ranOut_;
      ranOut_.clear();
      RC_FAIL(road() + "What the user was promised: " + placesText(m_) + ".\nWhat failed: [wait] " + why);
    }
  }

  // How long the waits of one step may last, in all (times the build's factor): a start and
  // the login on a loaded machine take a few seconds.
  static constexpr std::chrono::seconds kStepBound{60};

  void take(const Step& s) {
    m_.now = clockNow();
    const Planned planned = planOf(situation(), s);
    switch (planned.kind) {
      case Planned::User: act(planned.act, s, std::nullopt); break;
      case Planned::Kill: act(planned.act, s, s.at); break;
      case Planned::Start:
        say("a start");
        start(false, std::nullopt);
        break;
      case Planned::ReadError:
        say("a start whose store cannot be read (a read error): it is set aside");
        start(true, std::nullopt);
        break;
      case Planned::CutRow: cutRow(s.choice); break;
      case Planned::Settings: settings(s.choice % 2 == 1); break;
      case Planned::Profile: profile(); break;
      case Planned::Wait: wait(s.choice); break;
      case Planned::Lost: lostAnswer(s.choice); break;
    }
  }

  // What the next step depends on (`stepsIn`).
  Situation situation() const {
    Situation now;
    now.screen = m_.screen;
    now.stored = m_.place.has_value();
    now.lines = m_.screen == Screen::List && !m_.listOrder().lines.empty();
    now.multiColor = m_.multiColor;
    return now;
  }

  std::string road() const {
    std::string out = "How it began: " + begun_ + ".\nThe steps, as a row to add:\n";
    for (std::size_t i = 0; i < road_.size(); ++i) out += "  " + std::to_string(i + 1) + ". " + road_[i] + "\n";
    return out;
  }

 private:
  // ----- The beginning

  Order orderOf(const SeedOrder& s) {
    Order o;
    o.office = s.office;
    static const char* const customers[][3] = {{"C1001", "C1001-1", "1"}, {"C1003", "C1003-1", "3"}};
    o.customer = customers[s.customer][0];
    o.store = customers[s.customer][1];
    o.priceLevel = customers[s.customer][2];
    for (int i = 0; i < s.lines; ++i) o.lines[kItems[(s.firstItem + i) % kItemCount].code] += 1;
    if (s.kind == 1 || s.kind == 3) {
      // The saved order of its back office: its customer, and (an edit) its lines and more.
      const Saved& saved = m_.offices[s.office].at(kSavedNumber);
      o.customer = saved.customer;
      o.store = saved.store;
      o.priceLevel = s.office == kA ? "2" : "1";
      o.number = kSavedNumber;
      if (s.kind == 1)
        for (const auto& [code, units] : saved.lines) o.lines[code] += units;
      o.incomplete = s.kind == 3;
    }
    o.guarded = s.kind == 2 || s.kind == 4;
    o.discount = discountOf(o.customer);
    o.storedAt = m_.now;
    if (s.kind == 4) insertTaken(o);
    return o;
  }
  // What a guarded order's insert sent (what the processing check asks about): its memo names
  // the number it was given, so that no two seeded inserts are taken for one another.
  static json insertSent(const Order& o) {
    int units = 0;
    for (const auto& [code, n] : o.lines) units += n;
    char ext[32];
    std::snprintf(ext, sizeof ext, "%.2f", 8.5 * units);
    return {{"loginId", "demo"}, {"divisionCode", "01"}, {"customerId", o.customer}, {"storeId", o.store},
            {"pDupNum", ""},     {"orderType", ""},      {"memo", "as " + o.sentAs}, {"totalQty", std::to_string(units)},
            {"totalExtPrice", ext}};
  }
  // The insert of `o` taken by its back office before the process that sent it ended, its
  // answer lost: the back office holds it under a new number.
  void insertTaken(Order& o) {
    d_.office(o.office).withState([&](backoffice::State& s) {
      o.sentAs = std::to_string(s.nextSalesOrder++);
      const json sent = insertSent(o);
      json items = json::array();
      for (const auto& [code, units] : o.lines)
        items.push_back({{"Barcode", code}, {"Qty", std::to_string(units)}, {"Price", "8.50"}});
      s.salesOrders[o.sentAs] = {{"OrderNumber", o.sentAs}, {"LoginId", "demo"}, {"DivisionCode", "01"},
                                 {"CustomerId", o.customer}, {"StoreId", o.store}, {"PriceLevel", o.priceLevel},
                                 {"PDupNum", ""}, {"Header", json::object()}, {"Items", items},
                                 {"InsertedOrderType", ""}, {"InsertedMemo", sent["memo"]}, {"InsertedTotalQty", sent["totalQty"]},
                                 {"InsertedTotalExtPrice", sent["totalExtPrice"]}};
    });
    m_.offices[o.office][o.sentAs] = {o.customer, o.store, o.lines, "", "", {}, {}};
  }
  json headOf(const Order& o, const std::string& now) const {
    json head = {{defaults::backupCustomerId, o.customer}, {defaults::backupStoreId, o.store},
                 {defaults::backupPriceLevel, o.priceLevel}, {OrderBackup::kBackOffice, d_.backOffice(o.office)},
                 {defaults::backupDateTime, now}, {defaults::backupOrderDiscountRate, std::stod(o.discount)}};
    if (!o.number.empty()) head[defaults::backupOrderNumber] = o.number;
    if (o.incomplete) head[OrderBackup::kLinesComing] = o.number;
    if (o.guarded) {
      // An insert sent before the process ended: the order the back office took, or values that
      // match no order it holds.
      head[defaults::OrderProcessingFlag] = true;
      head[defaults::OrderProcessingInsert] =
          !o.sentAs.empty() ? insertSent(o) : json{{"loginId", "demo"}, {"customerId", o.customer}, {"totalQty", "-1"}};
    }
    return head;
  }

  // ----- Starts

  // A start (with a store that cannot be read, `readError`), then the login to the selector;
  // with `office`, the settings screen saves that back office first. The model follows.
  void start(bool readError, std::optional<int> office) {
    d_.open(m_.network, readError);
    m_.screen = Screen::Login;
    m_.unstored.reset();
    m_.listStored = false;
    std::optional<Folder> setAside;
    if (readError) {
      // Set aside whole, a fresh store in its place; the kept folders before it are tried as at
      // any start (it cannot be read at this one).
      setAside.emplace();
      setAside->place = m_.place;
      setAside->kept = m_.kept;
      setAside->waiting = m_.waiting;
      m_.place.reset();
      m_.kept.reset();
      m_.waiting.clear();
    }
    std::vector<Model> outcomes = storeOpenings(m_);
    for (Model& m : outcomes) {
      if (setAside) m.folders.push_back(*setAside);
      if (m.network >= 0 && m.network != m.lastNetwork) {
        // A network whose profile this device keeps: loaded, which clears the unfinished order.
        m.here = m.profiles[m.network];
        clearUnfinished(m);
        m.lastNetwork = m.network;
      }
      if (office) {
        m.here = *office;
        if (m.network >= 0) {
          // Saved on a network: its profile too, which clears the unfinished order.
          m.profiles[m.network] = *office;
          clearUnfinished(m);
        }
      }
    }
    if (office && !d_.saveSettings(*office))
      fail("road", "the settings screen did not save back office " + std::string(officeName(*office)));
    std::vector<std::string> said;
    if (!d_.logIn(said)) fail("road", "the login did not lead to the order selector: " + d_.screenText());
    for (Model& m : outcomes) selectorVisit(m);
    settleOn(std::move(outcomes), said, "after the start");
  }

  // The model goes on as the first of `outcomes` (what the model allows after a step) that the
  // device is in; the step fails, naming how it differs from each, when it is in none.
  void settleOn(std::vector<Model> outcomes, const std::vector<std::string>& said, const std::string& when) {
    if (outcomes.size() == 1) {
      m_ = std::move(outcomes[0]);
      check(said);
      return;
    }
    const Observed seen = observe();
    for (Model& c : outcomes)
      if (differences(c, seen, said).empty()) {
        m_ = std::move(c);
        check(said);
        return;
      }
    std::string why;
    for (const Model& c : outcomes) why += "\n  - " + differences(c, seen, said);
    fail(when + ", the store or the back offices are in none of the states the user's acts allow:" + why);
  }

  void settings(bool onWifi) {
    const int other = 1 - m_.here;
    if (!onWifi) m_.network = kNoNetwork;
    say(std::string("a start") + (m_.network >= 0 ? " on Wi-Fi" : " without Wi-Fi") +
        ", and the settings screen saves back office " + officeName(other));
    start(false, other);
  }

  void profile() {
    const int other = 1 - m_.here;
    int network = m_.profiles[0] == other ? 0 : m_.profiles[1] == other ? 1 : (m_.network == 0 ? 1 : 0);
    if (m_.profiles[0] == other && m_.profiles[1] == other && network == m_.lastNetwork) network = 1 - network;
    m_.network = network;
    say(std::string("a start on network ") + kNetworks[network].ssid.value_or("") + " (its profile names back office " +
        officeName(m_.profiles[network]) + ")");
    start(false, std::nullopt);
  }

  // The wall clock moves, as `choice` says: to 19 or to 20 minutes after the stored order's
  // last change (its expiry's edge; 19 or 20 minutes on, when none is stored), or set back an
  // hour. At the selector, Back and the sales order row again follow.
  void wait(int choice) {
    const long long now = clockNow();
    std::string what;
    if (choice % 3 == 2) {
      clock_.setWallTime(clock_.wallNow() - std::chrono::hours(1));
      what = "the clock set back an hour";
    } else {
      const long long minutes = choice % 3 == 0 ? 19 : 20;
      const long long to = m_.place ? m_.place->storedAt + minutes * 60 * 1000 : now + minutes * 60 * 1000;
      clock_.advance(std::chrono::milliseconds(std::max(to - now, 0LL)));
      what = std::to_string(minutes) + " minutes on from " + (m_.place ? "the stored order's last change" : "now");
    }
    m_.now = clockNow();
    d_.t().settle();
    if (m_.screen != Screen::Selector) {
      say(what);
      check({}, /*visited=*/false);
      return;
    }
    say(what + " at the selector; then Back and the sales order row again");
    revisit();
  }

  // The test's wall clock, in milliseconds.
  long long clockNow() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch()).count();
  }

  void cutRow(int choice) {
    if (!m_.place) {
      say("a start (no order is stored whose row could be made unreadable)");
      start(false, std::nullopt);
      return;
    }
    const int lines = int(m_.place->lines.size());
    // A line three times in four (the rows an order's lines are), else its store or price level.
    const int which = lines > 0 && choice % 4 < 3 ? (choice / 4) % lines : lines + (choice / 4) % 2;
    std::optional<std::string> code;
    std::string named;
    if (which < lines) {
      code = d_.cutRow(which, "");
      named = "line " + std::to_string(which + 1) + (code ? " (" + *code + ")" : "");
    } else {
      const std::string key = which == lines ? defaults::backupStoreId : defaults::backupPriceLevel;
      code = d_.cutRow(std::nullopt, key);
      named = which == lines ? "store" : "price level";
    }
    if (!code) fail("road", "the row to cut (" + named + ") is not in the store");
    say("the stored order's " + named + " made unreadable, then a start");
    Folder f;
    f.place = m_.place;
    f.kept = m_.kept;
    f.waiting = m_.waiting;
    // Its store or its price level, or a line of an edit of a saved order: the order is sent by
    // it, and held back. A line of a guarded order (its insert may be at the back office) may
    // hold it back too; any other line costs that line alone.
    Cut cut;
    if (which < lines) {
      cut.code = *code;
      cut.units = m_.place->lines[*code];
      cut.hold = !m_.place->number.empty() && !m_.place->incomplete ? Cut::Held
                 : m_.place->guarded && !m_.place->incomplete       ? Cut::Either
                                                                    : Cut::Offered;
    } else {
      cut.hold = Cut::Held;
    }
    f.cut = cut;
    m_.folders.push_back(f);
    m_.place.reset();
    m_.kept.reset();
    m_.waiting.clear();
    start(false, std::nullopt);
  }

  void revisit() {
    auto* selector = d_.t().top<SoSelectorViewController>();
    if (!selector || !d_.t().h->tapBarItem(selector->navigationItem().leftBarButtonItem()))
      fail("road", "Back on the selector did not lead to the order type screen");
    d_.t().settle();
    std::vector<std::string> said;
    if (!d_.chooseSalesOrders(said)) fail("road", "the order type screen did not lead to the selector");
    selectorVisit(m_);
    check(said);
  }

  // ----- The user's acts, as the screen on top offers them

  void act(Act a, const Step& step, std::optional<int> killAt) {
    const Model before = m_;
    mids_.clear();
    if (killAt) d_.dieAt(*killAt);
    std::string what;
    std::vector<std::string> said;
    bool visited = false;
    const bool done = userAct(a, step.choice, what, said, visited, killAt.has_value());
    if (!killAt) {
      say(what);
      if (!done) fail("road", "the step did not lead where it should: " + d_.screenText());
      check(said, visited);
      return;
    }
    const bool died = d_.died();
    say(what + (died ? ", the process killed at the store's record " + std::to_string(*killAt) : ", then the process ended") +
        ", and a start");
    if (!died && !done) fail("road", "the step did not lead where it should: " + d_.screenText());
    if (died) d_.restoreDead();
    afterKill(before, died, what);
  }

  // Does act `a` on the screen on top (one it offers: `stepsIn`), the model following; false
  // when it did not lead where it should. `visited`: it ended at the selector, whose words are
  // `said`.
  bool userAct(Act a, int choice, std::string& what, std::vector<std::string>& said, bool& visited, bool dying) {
    OrderRoadHarness& t = d_.t();
    switch (a) {
      case Act::Yes: {
        what = "at the offer: Yes";
        t.press("Yes");
        if (!t.app.runUntil([&] { return t.top<OrderListViewController>() != nullptr; }, "the offered order's item list"))
          return false;
        t.waitForRequests();
        m_.screen = Screen::List;
        m_.listStored = true;
        m_.place->storedAt = m_.now;
        return true;
      }
      case Act::No:
        what = "at the offer: No";
        if (!t.press("No")) return false;
        clearUnfinished(m_);
        m_.screen = Screen::Selector;
        return true;
      case Act::Escape:
        what = "at the offer: Escape";
        t.h->pressEscapeKey();
        t.settle();
        return t.h->topAlert() && t.h->topAlert()->message() == kOffer;
      case Act::New: {
        auto* selector = t.top<SoSelectorViewController>();
        if (!selector) return false;
        const Customer& c = kCustomers[choice % 2];
        what = std::string("at the selector: New, customer ") + c.code + " (\"" + c.search + "\"), its second store";
        auto* list = t.newOrderFrom(*selector, c.search, {0, 0}, kStoreRow);
        if (!list) return false;
        m_.unstored = chosenFor(c);
        m_.listStored = false;
        m_.screen = Screen::List;
        return true;
      }
      case Act::ByNumber: {
        auto* selector = t.top<SoSelectorViewController>();
        if (!selector) return false;
        const std::string number = numberToOpen(choice);
        what = "at the selector: SO# " + number + ", Next";
        ui::TextField* field = selector->orderNumberField();
        if (!t.h->tap(field)) return false;
        t.h->deleteBackward(int(field->text().size()));  // what a scan or an earlier try left
        if (!t.h->type(field, number)) return false;
        t.h->tap(selector->nextButton());
        t.waitForRequests();
        if (!m_.offices[m_.here].count(number)) {
          // Not at this back office: said, and nothing opens.
          if (!t.h->topAlert()) return false;
          t.press("OK");
          return t.top<SoSelectorViewController>() == selector;
        }
        auto* list = t.top<OrderListViewController>();
        if (!list) return false;
        t.waitForRequests();
        orderOpened(number);
        mids_.push_back(m_);
        Order o = savedOrder(number);
        o.number = number;
        o.lines = m_.offices[m_.here][number].lines;
        firstChange(o);
        m_.screen = Screen::List;
        return true;
      }
      case Act::Edit: {
        // One of the saved orders of the back office in force, by its own record: EDIT, its
        // customer, its store, and its row of the store's saved orders.
        auto* selector = t.top<SoSelectorViewController>();
        const auto& saved = m_.offices[m_.here];
        if (!selector || saved.empty()) return false;
        auto it = saved.begin();
        std::advance(it, choice % int(saved.size()));
        const std::string number = it->first;
        const Saved order = it->second;
        const int storeRow = storeRowOf(order.customer, order.store);
        what = "at the selector: EDIT, customer " + order.customer + ", store " + order.store + ", order " + number;
        if (storeRow < 0 || !t.h->tap(selector->editButton())) return false;
        t.settle();
        if (!t.customerAndStore(searchFor(order.customer), {0, 0}, storeRow)) {
          // Not an item list: the store's saved orders, where the user taps the order's number.
          auto* orders = t.top<LoadOrderListViewController>();
          if (!orders) return false;
          int row = -1;
          for (std::size_t i = 0; i < orders->listContent().size(); ++i)
            if (LoadOrderListViewController::rowTexts(orders->listContent()[i])[0] == number) row = int(i);
          if (row < 0) return false;
          t.h->chooseRow(*orders->tableView(), {0, row});
          t.settle();
        }
        if (!t.app.runUntil([&] { return t.top<OrderListViewController>() != nullptr; }, "the edited order's item list"))
          return false;
        t.waitForRequests();
        orderOpened(number);
        mids_.push_back(m_);
        Order o = savedOrder(number);
        o.number = number;
        o.lines = order.lines;
        firstChange(o);
        m_.screen = Screen::List;
        return true;
      }
      case Act::Again: {
        auto* selector = t.top<SoSelectorViewController>();
        if (!selector) return false;
        what = "at the selector: Back, and the sales order row again";
        if (!t.h->tapBarItem(selector->navigationItem().leftBarButtonItem())) return false;
        t.settle();
        if (!d_.chooseSalesOrders(said)) return false;
        selectorVisit(m_);
        visited = true;
        return true;
      }
      case Act::Scan: {
        auto* list = t.top<OrderListViewController>();
        if (!list) return false;
        const std::string code = kItems[choice % kItemCount].code;
        what = "on the item list: " + code + " scanned";
        const Order& o = m_.listOrder();
        Asked asked = askedOn(o.customer, code);
        t.app.devices->raiseBarcode(code);
        t.waitForRequests();
        bool yes = true;
        // The customer's earlier order of the item is asked about as the item comes on display
        // (not again while it stays there): a question may come only where the back office
        // records one.
        if (!t.h->topAlert()) {
          asked = Asked{};
        } else if (asked.asks == Asked::Nothing || t.h->topAlert()->buttons().size() != 2) {
          std::string shown = t.h->topAlert()->message();
          std::replace(shown.begin(), shown.end(), '\n', ' ');
          what += ", and \"" + shown + "\" came, which nothing calls for";
          return false;
        } else {
          // Answered as `choice` says (Escape first, now and then, which leaves it up: each of
          // its answers changes something).
          const std::string question = t.h->topAlert()->message();
          const int answer = (choice / kItemCount) % 5;
          yes = answer <= 1 || answer == 3;
          std::string shown = question;
          std::replace(shown.begin(), shown.end(), '\n', ' ');
          what += ", asked \"" + shown + "\"";
          if (answer >= 3) {
            what += ", Escape";
            t.h->pressEscapeKey();
            t.settle();
            if (!t.h->topAlert() || t.h->topAlert()->message() != question) {
              what += ", which took the question away";
              return false;
            }
          }
          what += yes ? ", Yes" : ", No";
          if (!t.press(yes ? "Yes" : "No")) return false;
          t.waitForRequests();
        }
        if (t.h->isReachable(list->nextBarButtonItem()->barView())) t.h->tapBarItem(list->nextBarButtonItem());
        t.settle();
        if (!yes) {
          // No: the scan is dropped, the order as it was (its time written). An order not stored
          // yet is stored without a line, unless that would end lines kept for the user (they
          // end with a line entered).
          if (!m_.listStored) {
            const bool endsKept = (m_.place && m_.place->incomplete) || (m_.kept && m_.kept->order != o.number);
            if (!endsKept) {
              Order first = *m_.unstored;
              m_.unstored.reset();
              firstChange(first);
            }
            return true;
          }
          m_.place->storedAt = m_.now;
          return true;
        }
        if (!m_.listStored) {
          // The order is stored as the scan's answer finds it (no line yet), then the line.
          Order first = *m_.unstored;
          m_.unstored.reset();
          firstChange(first);
        } else {
          // The order's time written with its head values, then the line.
          m_.place->storedAt = m_.now;
        }
        mids_.push_back(m_);
        int& units = m_.place->lines[code];
        units = asked.asks == Asked::Raise ? std::max(units + 1, asked.open) : units + 1;
        return true;
      }
      case Act::Quantity: {
        // A line chosen, its quantity typed over (or, one time in four, two lines pasted into
        // it, which its number pad refuses), and NEXT.
        auto* list = t.top<OrderListViewController>();
        const Order& o = m_.listOrder();
        if (!list || o.lines.empty()) return false;
        auto it = o.lines.begin();
        std::advance(it, choice % int(o.lines.size()));
        const std::string code = it->first;
        const int units = 1 + (choice / 4) % 5;
        const bool pasted = choice % 4 == 3;
        what = "on the item list: the line of " + code + " chosen, " +
               (pasted ? "\"" + std::to_string(units) + "\\n" + std::to_string(units + 1) + "\" pasted as its quantity"
                       : std::to_string(units) + " typed as its quantity") +
               ", NEXT";
        const auto row = rowOf(*list, code);
        if (!row) return false;
        t.h->chooseRow(*list->orderListTableView(), *row);
        t.settle();
        if (!list->isRowEditMode()) return false;
        if (pasted) {
          t.h->paste(std::to_string(units) + "\n" + std::to_string(units + 1));
        } else {
          t.h->deleteBackward(int(list->txt_Qty()->text().size()));
          t.h->typeText(std::to_string(units));
        }
        if (!t.h->tapBarItem(list->nextBarButtonItem())) return false;
        t.settle();
        if (!pasted) {
          // Stored as it is typed: the emptied quantity (no unit), then the one typed.
          m_.place->storedAt = m_.now;
          mids_.push_back(m_);
          m_.place->lines[code] = 0;
          mids_.push_back(m_);
          m_.place->lines[code] = units;
        }
        return true;
      }
      case Act::Grid: {
        // TS100's navy prepack scanned, the size grid of its colours opened from the item on
        // display, the white one's pack quantity typed (or, one time in four, two lines pasted
        // into it, which its number pad refuses), and the grid's NEXT.
        auto* list = t.top<OrderListViewController>();
        if (!list) return false;
        const std::string scanned = kGridItems[0].code, entered = kGridItems[1].code;
        const int units = 1 + choice % 3;
        const bool pasted = choice % 4 == 3;
        what = "on the item list: " + scanned + " scanned, its size grid, " +
               (pasted ? "\"1\\n3\" pasted as" : std::to_string(units) + " typed as") + " the packs of " + entered +
               ", NEXT";
        t.app.devices->raiseBarcode(scanned);
        t.waitForRequests();
        if (t.h->topAlert()) return noted(what, "an alert came: " + t.h->topAlert()->message());
        // The scan (as any: the order stored first when it is not), a change of its own before
        // the grid's rows.
        if (!m_.listStored) {
          Order first = *m_.unstored;
          m_.unstored.reset();
          firstChange(first);
        }
        m_.place->storedAt = m_.now;
        m_.place->lines[scanned] += 1;
        mids_.push_back(m_);
        if (!t.h->tap(list->btn_multiColorButton())) return noted(what, "no size grid button to tap");
        t.settle();
        t.h->advance(std::chrono::milliseconds(100));  // the grid's own pause before its rows come
        t.waitForRequests();
        auto* grid = t.top<MultiColorTableView>();
        if (!grid) return noted(what, "no size grid");
        grid->multiColorTableView()->scrollToRowAtIndexPath({0, 1}, ui::ScrollPosition::Top, false);
        t.settle();
        auto* row = dynamic_cast<CustomCellForMultiColor*>(grid->multiColorTableView()->cellForRowAtIndexPath({0, 1}));
        if (!row || row->lbl_color().text() != kGridItems[1].color) return noted(what, "no white row on the grid");
        if (!t.h->type(&row->txt_packQty(), "")) return noted(what, "the white row's packs could not be typed");
        t.h->deleteBackward(int(row->txt_packQty().text().size()));
        if (pasted)
          t.h->paste("1\n3");
        else
          t.h->typeText(std::to_string(units));
        t.settle();
        if (!t.h->tapBarItem(grid->navigationItem().rightBarButtonItem())) return false;
        t.settle();
        m_.now = clockNow();
        if (t.top<OrderListViewController>() != list) return false;
        // The grid's rows, one change: a row emptied by a paste it refused enters nothing.
        m_.place->storedAt = m_.now;
        if (!pasted) m_.place->lines[entered] = units;
        return true;
      }
      case Act::Price: {
        // A line chosen, the edit-price panel, a unit price typed (above every minimum of the
        // walk's items) and saved, NEXT: every line of the item's style and colour takes it.
        auto* list = t.top<OrderListViewController>();
        const Order& o = m_.listOrder();
        if (!list || o.lines.empty()) return false;
        auto it = o.lines.begin();
        std::advance(it, choice % int(o.lines.size()));
        const std::string code = it->first;
        static const char* const kPrices[] = {"15.00", "18.50", "21.25"};
        const std::string price = kPrices[(choice / 4) % 3];
        what = "on the item list: the line of " + code + " chosen, its price edited to " + price + ", NEXT";
        const auto row = rowOf(*list, code);
        if (!row) return false;
        t.h->chooseRow(*list->orderListTableView(), *row);
        t.settle();
        if (!t.h->tap(list->btn_EditPriceButton())) return false;
        t.settle();
        if (!t.h->tap(list->txt_editPrice())) return false;
        t.h->deleteBackward(int(list->txt_editPrice()->text().size()));
        t.h->typeText(price);
        if (!t.h->tap(list->btn_editPriceSaveButton())) return false;
        t.settle();
        if (t.h->isReachable(list->nextBarButtonItem()->barView())) t.h->tapBarItem(list->nextBarButtonItem());
        t.settle();
        const Item& item = itemOf(code);
        m_.place->storedAt = m_.now;
        m_.place->edited[priceKey(item.style, item.color)] = price;
        return true;
      }
      case Act::Header: {
        // NEXT, the memo typed on the header, and Back to the item list: the header keeps its
        // memo in the store as it goes.
        auto* list = t.top<OrderListViewController>();
        if (!list) return false;
        what = "on the item list: NEXT";
        auto* header = openHeader(*list);
        Header h = shownHeader(m_.listOrder());
        if (!header || !typeHeader(*header, 1 + 4 * (choice / 4), h, what)) return false;
        what += ", Back";
        if (!t.h->tapBarItem(header->navigationItem().leftBarButtonItem())) return false;
        t.settle();
        if (!t.top<OrderListViewController>()) return false;
        m_.place->memo = h.memo;
        return true;
      }
      case Act::Delete: {
        auto* list = t.top<OrderListViewController>();
        const Order& o = m_.listOrder();
        if (!list || o.lines.empty()) return false;
        auto it = o.lines.begin();
        std::advance(it, choice % int(o.lines.size()));
        const std::string code = it->first;
        what = "on the item list: the line of " + code + " swiped away";
        const auto row = rowOf(*list, code);
        if (!row || !t.h->swipeRow(*list->orderListTableView(), *row, ui::SwipeLeft) ||
            !t.h->tap(t.h->findLabel("Delete")))
          return false;
        t.settle();
        // One change: the line, and the price the user edited for its style and colour.
        m_.place->storedAt = m_.now;
        m_.place->lines.erase(code);
        m_.place->edited.erase(priceKey(itemOf(code).style, itemOf(code).color));
        return true;
      }
      case Act::Save: {
        auto* list = t.top<OrderListViewController>();
        if (!list) return false;
        what = "on the item list: NEXT";
        const bool saved = save(*list, dying, choice, what);
        what += ", the header's Save, Yes";
        return saved;
      }
      case Act::Leave: {
        auto* list = t.top<OrderListViewController>();
        if (!list) return false;
        what = "on the item list: Back, Yes to leaving the order, Back to the selector";
        if (!t.h->tapBarItem(list->backBarButtonItem())) return false;
        t.settle();
        if (t.h->topAlert()) t.press("Yes");
        for (int screens = 0; screens < 6 && !t.top<SoSelectorViewController>() && !t.top<LastSelectorViewController>();
             ++screens) {
          if (!t.h->tap(t.h->findLabel("Back"))) return false;
          t.settle();
        }
        if (m_.listStored) m_.place.reset();
        m_.listStored = false;
        m_.unstored.reset();
        if (t.top<LastSelectorViewController>()) {
          // A duplicate's list goes back to the saved order's last screen.
          m_.screen = Screen::Last;
          return true;
        }
        if (!t.top<SoSelectorViewController>()) return false;
        said = d_.selectorSays();
        selectorVisit(m_);
        visited = true;
        return true;
      }
      case Act::Duplicate: {
        auto* last = t.top<LastSelectorViewController>();
        if (!last) return false;
        const Customer& c = kCustomers[choice % 2];
        what = std::string("on the last screen: DUPLICATE SO, Yes, customer ") + c.code + ", its second store";
        auto* copy = t.duplicateFrom(*last, c.search, {0, 0}, kStoreRow);
        if (!copy) return false;
        t.waitForRequests();
        orderOpened(m_.lastSaved);
        mids_.push_back(m_);
        Order o = chosenFor(c);
        o.lines = m_.offices[m_.here][m_.lastSaved].lines;
        o.edited = editedIn(m_.lastSaved);
        firstChange(o);
        m_.screen = Screen::List;
        return true;
      }
      case Act::Main: {
        auto* last = t.top<LastSelectorViewController>();
        if (!last) return false;
        what = "on the last screen: MAIN, Yes";
        if (!t.h->tap(last->button("MAIN"))) return false;
        t.settle();
        t.press("Yes");
        if (!t.app.runUntil([&] { return t.top<SoSelectorViewController>() != nullptr; }, "the selector")) return false;
        said = d_.selectorSays();
        selectorVisit(m_);
        visited = true;
        return true;
      }
    }
    return false;
  }

  // What a scan of `code` for `customer` asks, by the back offices' record of the customer's
  // earlier orders (`kEarlierOrders`) and the settings (`Model::questions`): nothing; whether
  // to order it again, whose Yes enters it as any scan does; or (a prepack the customer holds
  // on an open order, duplicate items handled) whether to change the quantity, whose Yes
  // raises its line to that order's quantity at least.
  struct Asked {
    enum { Nothing, Enter, Raise } asks = Nothing;
    int open = 0;  // the open order's quantity
  };
  Asked askedOn(const std::string& customer, const std::string& code) const {
    Asked out;
    static const json earlier = json::parse(kEarlierOrders);
    if (m_.questions == 0 || !earlier.contains(customer) || !earlier[customer].contains(code)) return out;
    const json& before = earlier[customer][code];
    out.open = before.value("BeforeTotal", 0);
    if (out.open >= 1)
      out.asks = m_.questions == 2 && code.rfind("5", 0) == 0 ? Asked::Raise : Asked::Enter;
    else if (!before.value("InvDateAndQty", json::array()).empty())
      out.asks = Asked::Enter;
    return out;
  }

  // Where the item list shows the line of `code`: its row, in the section of its style in the
  // multi-colour mode.
  std::optional<ui::IndexPath> rowOf(OrderListViewController& list, const std::string& code) const {
    if (!m_.multiColor) {
      const int row = list.getItemIdxByBarcode(code);
      return row < 0 ? std::nullopt : std::optional<ui::IndexPath>(ui::IndexPath{0, row});
    }
    ui::TableView& table = *list.orderListTableView();
    for (int section = 0; section < table.numberOfSections(); ++section) {
      const std::vector<json> lines = list.getSearchIndexArray(section);
      for (std::size_t row = 0; row < lines.size(); ++row)
        if (lines[row].value("Barcode", "") == code) return ui::IndexPath{section, int(row)};
    }
    return std::nullopt;
  }

  // False, with `why` said after `what`: an act that did not lead where it should.
  static bool noted(std::string& what, const std::string& why) {
    what += " (" + why + ")";
    return false;
  }

  // The store the user chooses for a new order or a duplicate: the customer's second.
  static constexpr int kStoreRow = 1;

  // A new order (or a duplicate) of the back office in force for customer `c` as the user
  // chose it: its store (`kStoreRow`), and its own price level (the settings name none), as
  // that back office's catalogue has them.
  Order chosenFor(const Customer& c) {
    Order o;
    o.office = m_.here;
    o.customer = c.code;
    d_.office(m_.here).withState([&](backoffice::State& s) {
      for (const auto& row : s.catalogue.customers)
        if (row.value("Code", "") == c.code) {
          o.priceLevel = row.value("PriceLevel", "");
          const json stores = row.value("Stores", json::array());
          if (int(stores.size()) > kStoreRow) o.store = stores[kStoreRow].value("StoreId", "");
        }
    });
    o.discount = discountOf(c.code);
    return o;
  }
  // The prices of saved order `number` of the back office in force that are not its price
  // level's (as its catalogue has them): an order opened or duplicated keeps them as prices the
  // user edited, one a style and colour (its last line's).
  Prices editedIn(const std::string& number) {
    Prices out;
    d_.office(m_.here).withState([&](backoffice::State& s) {
      const json order = s.salesOrders.value(number, json::object());
      const std::string level = order.value("PriceLevel", "");
      for (const auto& line : order.value("Items", json::array())) {
        if (!line.is_object()) continue;
        const Item& item = itemOf(line.value("Barcode", ""));
        for (const auto& style : s.catalogue.styles)
          if (style.value("Style", "") == item.style) {
            const std::string listed = twoDecimals(style.value("Price" + (level.empty() ? std::string("1") : level), 0.0));
            if (line.value("Price", "") != listed) out[priceKey(item.style, item.color)] = line.value("Price", "");
          }
      }
    });
    return out;
  }
  // The discount rate of an order for `customer` of the back office in force, as its record
  // gives it: the rate its user's options set, or else the customer's own.
  std::string discountOf(const std::string& customer) {
    double rate = 0;
    d_.office(m_.here).withState([&](backoffice::State& s) {
      for (const auto& row : s.catalogue.customers)
        if (row.value("Code", "") == customer) rate = row.value("OrderDiscountRate", 0.0);
      for (const auto& user : s.catalogue.users)
        if (user.value("userName", "") == "demo") {
          const double option = user.value("options", json::object()).value("ShowOrderDiscountRate", 0.0);
          if (option > 0) rate = option;
        }
    });
    return twoDecimals(rate);
  }
  // The row of store `store` among customer `customer`'s stores of the back office in force, as
  // its catalogue lists them; -1 when it is none of them.
  int storeRowOf(const std::string& customer, const std::string& store) {
    int row = -1;
    d_.office(m_.here).withState([&](backoffice::State& s) {
      for (const auto& c : s.catalogue.customers)
        if (c.value("Code", "") == customer) {
          const json stores = c.value("Stores", json::array());
          for (std::size_t i = 0; i < stores.size(); ++i)
            if (stores[i].value("StoreId", "") == store) row = int(i);
        }
    });
    return row;
  }

  // Saved order `number` of the back office in force, as its record holds it (its customer,
  // store and price level).
  Order savedOrder(const std::string& number) {
    Order o;
    o.office = m_.here;
    d_.office(m_.here).withState([&](backoffice::State& s) {
      const json order = s.salesOrders.value(number, json::object());
      o.customer = order.value("CustomerId", "");
      o.store = order.value("StoreId", "");
      o.priceLevel = order.value("PriceLevel", "");
    });
    o.discount = discountOf(o.customer);
    o.edited = editedIn(number);
    return o;
  }

  std::string numberToOpen(int pick) const {
    if (pick % 3 == 2) return "99999";
    if (pick % 3 == 1 && !m_.lastSaved.empty() && m_.offices[m_.here].count(m_.lastSaved)) return m_.lastSaved;
    return kSavedNumber;
  }

  // An existing order opened (by its number, or as the duplicate's source): an incomplete part
  // of another order goes, and the lines kept for another order; the incomplete part of this
  // one is kept to enter again.
  void orderOpened(const std::string& number) {
    if (m_.place && m_.place->incomplete) {
      if (m_.place->number == number) {
        Kept k{m_.here, number, {}};
        if (m_.kept && m_.kept->order == number) k.lines = m_.kept->lines;
        for (const auto& [code, units] : m_.place->lines) k.lines[code] += units;
        m_.kept = k;
      } else if (m_.kept && m_.kept->order != number) {
        m_.kept.reset();
      }
      m_.place.reset();
    } else if (m_.kept && m_.kept->order != number) {
      m_.kept.reset();
    }
  }

  // The item list's order stored for the first time: an incomplete order's lines and lines kept
  // for another order end; an order in the place that the user did not take up waits for it.
  void firstChange(Order o) {
    if (m_.place && m_.place->incomplete) {
      m_.place.reset();
    } else if (m_.place && toKeep(*m_.place)) {
      m_.waiting.push_back(*m_.place);
      m_.place.reset();
    }
    if (m_.kept && m_.kept->order != o.number) m_.kept.reset();
    o.storedAt = m_.now;
    m_.place = o;
    m_.listStored = true;
  }

  // NEXT, the header, Save, Yes, OK to the number: the last screen; the back office holds the
  // order the user saved, once.
  // What the header shows of an order, and a save of it sends: its memo and customer PO#.
  struct Header {
    std::string memo, po;
  };
  // The header of `o` as it comes on screen: a saved order's as its back office holds it; a
  // new order's memo as the store keeps it, and no PO#.
  Header shownHeader(const Order& o) const {
    if (!o.number.empty()) {
      const auto it = m_.offices[m_.here].find(o.number);
      if (it != m_.offices[m_.here].end()) return {it->second.memo, it->second.po};
    }
    return {o.memo, ""};
  }
  // What the back office holds once a save of `o` from header `h` arrived.
  static Saved savedAs(const Order& o, const Header& h) {
    return {o.customer, o.store, o.whole(), h.memo, h.po, o.edited, {}};
  }
  // On header `header`, what the user types as `choice` says (the memo, the customer PO#, both
  // or neither); `h` follows, and `what` says it.
  bool typeHeader(OrderInfoViewController& header, int choice, Header& h, std::string& what) {
    OrderRoadHarness& t = d_.t();
    if (choice % 4 == 1 || choice % 4 == 3) {
      h.memo = "memo " + std::to_string(choice);
      what += ", the memo \"" + h.memo + "\" typed";
      if (!t.retypeHeaderField(header, header.memoView(), h.memo)) return false;
    }
    if (choice % 4 >= 2) {
      h.po = "PO" + std::to_string(choice);
      what += ", the customer PO# \"" + h.po + "\" typed";
      if (!t.retypeHeaderField(header, header.field(kTagCustomerPo), h.po)) return false;
    }
    return true;
  }

  // NEXT, the header (what `choice` says typed), Save, Yes, OK to the number: the last screen;
  // the back office holds the order the user saved, once.
  bool save(OrderListViewController& list, bool dying, int choice, std::string& what) {
    OrderRoadHarness& t = d_.t();
    const Order o = m_.listOrder();
    const std::map<std::string, Saved> before = observedOffice(m_.here);
    auto* header = openHeader(list);
    sending_ = shownHeader(o);
    if (!header || !typeHeader(*header, choice, sending_, what) || !t.saveHeader(*header)) return false;
    if (dying && d_.hasDied()) return true;  // what the back office holds is judged after the start
    const auto saved = t.alertTitled("SO# ");
    if (!saved) return false;
    t.press("OK");
    t.waitForRequests();
    if (!t.top<LastSelectorViewController>()) return false;
    settleSave(o, sending_, before);
    return true;
  }

  // The operations the save of `o` sends, by what the user did and the back office's own record
  // of it (each of whose answers the walk loses): a guarded order's processing check, then its
  // edit (the back office took its insert) or its insert; an order the back office holds, its
  // edit; a new one, its insert. An incomplete part: any of them.
  static std::vector<const char*> saveOperations(const Order& o) {
    if (o.guarded) return {"CheckOrderProcessing", o.sentAs.empty() ? "InsertOrder" : "EditOrder"};
    if (!o.atOffice().empty()) return {"EditOrder"};
    if (o.number.empty()) return {"InsertOrder"};
    return {"InsertOrder", "EditOrder", "CheckOrderProcessing"};
  }

  // On an item list with a line: Save (what `choice` says typed in the header), while the back
  // office handles the save's operation `choice` names and its answer is lost (the request
  // times out on the device); then Back to the item list. A save that does not send that
  // operation goes on as any save.
  void lostAnswer(int choice) {
    OrderRoadHarness& t = d_.t();
    std::string what = "on the item list: NEXT";
    auto* list = t.top<OrderListViewController>();
    if (!list) fail("road", "no item list on top");
    const Order o = m_.listOrder();
    const auto ops = saveOperations(o);
    const std::string op = ops[std::size_t(choice) % ops.size()];
    const std::map<std::string, Saved> before = observedOffice(m_.here);
    backoffice::BackOfficeServer& office = d_.office(m_.here);
    office.setFault(op, backoffice::Fault::answerHeld());
    auto* header = openHeader(*list);
    Header h = shownHeader(o);
    const bool typed = header && typeHeader(*header, choice / 3, h, what);
    say(what + ", the header's Save, Yes, while back office " + std::string(officeName(m_.here)) + " handles " + op +
        " and its answer is lost");
    if (!typed || !t.h->tap(header->saveButton())) fail("road", "the header's Save could not be tapped");
    t.settle();
    if (!t.waitForAlert("Are you sure you want to save?") || !t.press("Yes")) fail("road", "the save was not asked");
    if (!t.app.runUntil([&] { return office.heldCount() > 0 || t.h->topAlert(); }, "the save's request or its answer"))
      fail("road", "the save neither reached the back office nor answered");
    if (office.heldCount() == 0) {
      // This save does not send that operation: it goes on as any save.
      office.clearFaults();
      t.waitForRequests();
      if (!t.alertTitled("SO# ")) fail("road", "the save did not say it saved the order: " + d_.screenText());
      t.press("OK");
      t.waitForRequests();
      if (!t.top<LastSelectorViewController>()) fail("road", "the saved order's last screen did not come");
      settleSave(o, h, before);
      check({}, false);
      return;
    }
    // The request is handled; its answer never comes, and the device gives up on it.
    if (!t.outwaitHeld(std::chrono::seconds(61))) fail("road", "the request whose answer is lost did not end on the device");
    m_.now = clockNow();
    office.clearFaults();
    office.releaseHeld();
    d_.answerAll();
    t.waitForRequests();
    // Back to the item list: the header keeps its memo in the store as it goes.
    if (t.top<OrderInfoViewController>() && !t.h->tapBarItem(t.top<OrderInfoViewController>()->navigationItem().leftBarButtonItem()))
      fail("road", "Back on the header did not lead to the item list");
    t.settle();
    if (!t.top<OrderListViewController>()) fail("road", "the item list is not on top after the lost answer: " + d_.screenText());
    // The model follows the back office's own record of what it handled.
    Order& stored = *m_.place;
    stored.memo = h.memo;
    if (op == std::string("InsertOrder")) {
      std::vector<std::string> added;
      for (const auto& [n, saved] : observedOffice(m_.here))
        if (!before.count(n)) added.push_back(n);
      if (added.size() != 1)
        fail("save once", "the insert of " + o.text() + " whose answer was lost added " + std::to_string(added.size()) +
                              " orders to back office " + officeName(m_.here) + ", not one");
      stored.guarded = true;
      stored.sentAs = added[0];
      m_.offices[m_.here][added[0]] = savedAs(o, h);
    } else if (op == std::string("EditOrder")) {
      // Sent for the order's number, or for the number the processing check found for it.
      const std::string number = o.atOffice();
      if (number.empty()) fail("save once", "an edit was sent for " + o.text() + ", which the back office does not hold");
      if (o.guarded) stored.number = number;
      m_.offices[m_.here][number] = savedAs(o, h);
    }
    check({}, false);
  }

  // The item list's NEXT and the header loaded, its Save shown: the header, or nullptr.
  OrderInfoViewController* openHeader(OrderListViewController& list) {
    OrderRoadHarness& t = d_.t();
    if (!t.h->tap(list.btn_NextToGoToOrderInfoViewButton())) return nullptr;
    t.settle();
    auto* header = t.top<OrderInfoViewController>();
    if (!header) return nullptr;
    t.h->advance(std::chrono::milliseconds(100));  // the header's own pause before it loads
    m_.now = clockNow();
    t.waitForRequests();
    return header->saveButton()->isHidden() ? nullptr : header;
  }

  // The back office after the save of `o` from header `h`: an edit (of its number, or of the
  // number its interrupted insert was given) changes that order; a new order is there once,
  // new, with the customer, store and price level the user saw.
  void settleSave(const Order& o, const Header& h, const std::map<std::string, Saved>& before) {
    const std::map<std::string, Saved> after = observedOffice(m_.here);
    std::string number = o.atOffice();
    if (number.empty()) {
      std::vector<std::string> added;
      for (const auto& [n, s] : after)
        if (!before.count(n)) added.push_back(n);
      if (added.size() != 1)
        fail("save once", "the save of " + o.text() + " added " + std::to_string(added.size()) + " orders to back office " +
                              officeName(m_.here) + ", not one");
      number = added[0];
      // What the insert sent: the values the user saw.
      const auto sent = d_.office(m_.here).received("InsertOrder");
      if (sent.empty() || sent.back().param("customerCode") != o.customer || sent.back().param("store") != o.store ||
          sent.back().param("priceLevel") != o.priceLevel)
        fail("insert values", "the insert of " + o.text() +
                                  " did not send the customer, store and price level the user saw (store \"" + o.store +
                                  "\", price level \"" + o.priceLevel + "\")");
    } else {
      // An order the back office holds (by its number, or the number its guarded insert was
      // given): its save adds none.
      for (const auto& [n, s] : after)
        if (!before.count(n))
          fail("save once", "the save of " + o.text() + ", which back office " + officeName(m_.here) + " holds as " +
                                number + ", added order " + n + " to it");
    }
    // An edit sends the lines as the whole order: those the user left in it, and those the
    // device lost, which no act of the user took out.
    m_.offices[m_.here][number] = savedAs(o, h);
    m_.place.reset();
    m_.kept.reset();
    m_.listStored = false;
    m_.screen = Screen::Last;
    m_.lastSaved = number;
  }

  // After a killed act: the next start's store and back offices are those of a process that
  // died before the act's change, or after it (a save: with its guard written, its insert sent
  // or not, its number settled, or the order cleared once saved; the save of a guarded order
  // the back office already holds: named by its number, its edit sent or not, or cleared).
  void afterKill(const Model& before, bool died, const std::string& what) {
    const Model acted = m_;
    std::vector<Model> candidates;
    const auto restarted = [&](Model m) {
      m.screen = Screen::Login;
      m.unstored.reset();
      m.listStored = false;
      for (Model& opened : storeOpenings(m)) {
        selectorVisit(opened);
        candidates.push_back(std::move(opened));
      }
    };
    const bool wasSave = what.find("Save") != std::string::npos;
    if (!died) restarted(acted);
    else if (!wasSave) restarted(acted);
    if (died) {
      restarted(before);
      for (const Model& mid : mids_) restarted(mid);
      if (wasSave && before.listStored && before.place) {
        const std::map<std::string, Saved> now = observedOffice(before.here);
        const Order o = *before.place;
        std::vector<std::string> added;
        for (const auto& [n, s] : now)
          if (!before.offices[before.here].count(n) && s.lines == o.lines && s.customer == o.customer) added.push_back(n);
        const std::string edited = !o.number.empty() ? o.number : o.sentAs;
        auto variant = [&](const std::function<void(Model&)>& change) {
          Model m = before;
          change(m);
          restarted(m);
        };
        if (edited.empty()) {
          // The insert's guard is written with the memo it sends.
          const auto guard = [&](Model& m) {
            m.place->guarded = true;
            m.place->memo = sending_.memo;
          };
          variant(guard);
          if (added.size() == 1) {
            const std::string n = added[0];
            const auto record = [&](Model& m) { m.offices[m.here][n] = savedAs(o, sending_); };
            variant([&](Model& m) {
              record(m);
              guard(m);
              m.place->sentAs = n;
            });
            variant([&](Model& m) {
              record(m);
              guard(m);
              m.place->sentAs = n;
              m.place->number = n;
            });
            variant([&](Model& m) {
              record(m);
              m.place.reset();
              m.kept.reset();
            });
          }
        } else {
          // A guarded order the back office already holds (its insert arrived before an
          // earlier process died): the save names it by that number before it sends the edit.
          if (o.number.empty()) {
            variant([&](Model& m) {
              m.place->number = edited;
              m.place->guarded = true;
            });
            variant([&](Model& m) {
              m.place->number = edited;
              m.place->guarded = true;
              m.offices[m.here][edited] = savedAs(o, sending_);
            });
          }
          variant([&](Model& m) { m.offices[m.here][edited] = savedAs(o, sending_); });
          variant([&](Model& m) {
            m.offices[m.here][edited] = savedAs(o, sending_);
            m.place.reset();
            m.kept.reset();
          });
        }
      }
    }
    d_.open(m_.network);
    std::vector<std::string> said;
    if (!d_.logIn(said)) fail("road", "the login did not lead to the order selector");
    // The model goes on as the dead process left it (a guarded order sent as `sentAs`, the model
    // marks so only as the back office shows it).
    settleOn(std::move(candidates), said, "after the kill (neither as before the act, nor as after it, nor between)");
  }

  // ----- What the device holds, and the checks

  std::map<std::string, Saved> observedOffice(int office) {
    std::map<std::string, Saved> out;
    d_.office(office).withState([&](backoffice::State& s) {
      for (const auto& [number, order] : s.salesOrders.items()) {
        Saved& saved = out[number];
        saved.customer = order.value("CustomerId", "");
        saved.store = order.value("StoreId", "");
        saved.lines = linesOf(order.value("Items", json::array()));
        const json header = order.value("Header", json::object());
        saved.memo = header.value("memo", "");
        saved.po = header.value("pono", "");
        for (const auto& item : order.value("Items", json::array()))
          if (item.is_object()) saved.prices[item.value("Barcode", "")] = item.value("Price", "");
      }
    });
    return out;
  }

  Order orderIn(const json& values) const {
    Order o;
    const auto text = [&](const char* key) {
      const json v = values.value(key, json());
      return v.is_string() ? v.get<std::string>() : std::string();
    };
    o.office = d_.officeNamed(text(OrderBackup::kBackOffice));
    o.customer = text(defaults::backupCustomerId);
    o.store = text(defaults::backupStoreId);
    o.priceLevel = text(defaults::backupPriceLevel);
    o.number = text(defaults::backupOrderNumber);
    o.lines = linesOf(values.value(defaults::backupOrderListArray, json::array()));
    o.incomplete = !values.value(OrderBackup::kLinesComing, json()).is_null();
    o.guarded = values.value(defaults::OrderProcessingFlag, json()) == json(true);
    o.memo = text(defaults::backupSOmemo);
    const json rate = values.value(defaults::backupOrderDiscountRate, json());
    o.discount = rate.is_number() ? twoDecimals(rate.get<double>()) : rate.is_null() ? "0.00" : rate.dump();
    const json edited = values.value(defaults::backupEditedPriceArray, json::array());
    if (edited.is_array())
      for (const auto& e : edited)
        if (e.is_object())
          o.edited[priceKey(e.value("Style", ""), e.value("Color", ""))] = e.value("EditedPrice", "");
    return o;
  }
  Kept keptIn(const json& v) const {
    Kept k;
    k.office = d_.officeNamed(v.value("backOffice", ""));
    k.order = v.value("order", "");
    k.lines = linesOf(v.value("lines", json::array()));
    return k;
  }

  Observed observe() {
    Observed out;
    OrderBackup::standard().settle();
    OrderBackup::Read read = OrderBackup::standard().read();
    if (!read.ok()) {
      out.problem = read.problem();
      return out;
    }
    const json values = std::move(read).values();
    if (values.contains(defaults::backupOrderListArray)) out.place = orderIn(values);
    if (const json kept = values.value(OrderBackup::kLinesToEnterAgain, json()); kept.is_object()) out.kept = keptIn(kept);
    if (const json waiting = values.value(OrderBackup::kLinesWaiting, json()); waiting.is_array())
      for (const auto& entry : waiting) {
        const json v = entry.value("values", json::object());
        if (v.contains(OrderBackup::kLinesToEnterAgain))
          out.waiting.push_back(keptIn(v[OrderBackup::kLinesToEnterAgain]));
        else
          out.waiting.push_back(orderIn(v));
      }
    out.folders = d_.keptFolders();
    for (int o : {kA, kB}) out.offices[o] = observedOffice(o);
    return out;
  }

  // How the device differs from the model `m`; empty when it does not.
  std::string differences(const Model& m, const Observed& seen, const std::vector<std::string>& said) const {
    std::string out;
    // Each difference is named by its check (docs/measurements.md lists them, with the plant
    // each alone catches: scripts/walk-plants).
    const auto add = [&](const char* check, const std::string& what) {
      out += (out.empty() ? "" : "; ") + std::string("[") + check + "] " + what;
    };
    if (!seen.problem.empty()) {
      // Nothing of the store is known: its places are not compared.
      add("store read", "the store could not be read: " + seen.problem);
    } else {
      const auto orderText = [](const std::optional<Order>& o) { return o ? o->text() : std::string("nothing"); };
      if (m.place.has_value() != seen.place.has_value() || (m.place && !m.place->sameOrder(*seen.place)))
        add("store place", "in the store's place " + orderText(seen.place) + ", where the user left " + orderText(m.place));
      else if (m.place && !m.place->sameValues(*seen.place))
        add("store values", "the store's order is " + orderText(seen.place) + ", where the user left " + orderText(m.place));
      const auto keptText = [](const std::optional<Kept>& k) { return k ? k->text() : std::string("no lines kept"); };
      if (m.kept.has_value() != seen.kept.has_value() || (m.kept && !m.kept->same(*seen.kept)))
        add("store kept", "the store keeps " + keptText(seen.kept) + ", where it was promised " + keptText(m.kept));
      bool waitingSame = m.waiting.size() == seen.waiting.size();
      for (std::size_t i = 0; waitingSame && i < m.waiting.size(); ++i) waitingSame = sameEntry(m.waiting[i], seen.waiting[i]);
      if (!waitingSame) {
        std::string held, promised;
        for (const auto& e : seen.waiting) held += "[" + entryText(e) + "]";
        for (const auto& e : m.waiting) promised += "[" + entryText(e) + "]";
        add("store waiting", "waiting in the store: " + (held.empty() ? "nothing" : held) + ", where it was promised " +
                                 (promised.empty() ? "nothing" : promised));
      }
      if (int(m.folders.size()) != seen.folders)
        add("store folders",
            std::to_string(seen.folders) + " kept folders, where " + std::to_string(m.folders.size()) + " were kept");
    }
    for (int o : {kA, kB}) {
      const auto& held = seen.offices[o];
      const auto& saved = m.offices[o];
      const std::string office = std::string("back office ") + officeName(o);
      for (const auto& [number, s] : held) {
        const auto it = saved.find(number);
        if (it == saved.end()) {
          add("office unsaved", office + " holds order " + number + " for " + s.customer + " " + linesText(s.lines) +
                                    ", which the user did not save there");
          continue;
        }
        const Saved& left = it->second;
        if (left.lines != s.lines || left.customer != s.customer || left.store != s.store)
          add("office lines", office + "'s order " + number + " holds " + linesText(s.lines) + " for " + s.customer +
                                  " (" + s.store + "), where the user left " + linesText(left.lines) + " for " +
                                  left.customer + " (" + left.store + ")");
        if (left.memo != s.memo || left.po != s.po)
          add("office header", office + "'s order " + number + " has the memo \"" + s.memo + "\" and the PO# \"" + s.po +
                                   "\", where the user saw \"" + left.memo + "\" and \"" + left.po + "\"");
        for (const auto& [code, price] : s.prices) {
          const Item& item = itemOf(code);
          const auto edited = left.edited.find(priceKey(item.style, item.color));
          if (edited != left.edited.end() && edited->second != price)
            add("office prices", office + "'s order " + number + " holds " + code + " at " + price +
                                     ", where the user edited its price to " + edited->second);
        }
      }
      for (const auto& [number, s] : saved)
        if (!held.count(number)) add("office lost", office + " lost order " + number);
    }
    if (said != m.said) {
      std::string words, expected;
      for (const auto& s : said) words += "[" + s + "]";
      for (const auto& s : m.said) expected += "[" + s + "]";
      add("selector words", "the selector said " + (words.empty() ? "nothing" : words) + ", where the store holds what says " +
                                (expected.empty() ? "nothing" : expected));
    }
    return out;
  }


  // The checks after a step: the store, the back offices, the selector's words (when it was
  // visited), the item list.
  void check(const std::vector<std::string>& said, bool visited = true) {
    const Observed seen = observe();
    Model m = m_;
    if (!visited) m.said.clear();
    std::string why = differences(m, seen, visited ? said : std::vector<std::string>());
    OrderRoadHarness& t = d_.t();
    if (m_.screen == Screen::List) {
      auto* list = t.top<OrderListViewController>();
      const Order& o = m_.listOrder();
      if (!list) {
        why += std::string(why.empty() ? "" : "; ") + "[item list] no item list on top";
      } else {
        const Lines shown = linesOf(list->orderListArray());
        if (shown != o.lines || t.app.delegate->globalSO().customerID != o.customer)
          why += std::string(why.empty() ? "" : "; ") + "[item list] the item list holds " + linesText(shown) + " for " +
                 t.app.delegate->globalSO().customerID + ", where the user entered or took up " + o.text();
      }
    }
    if (m_.screen == Screen::Offer && (!t.h->topAlert() || t.h->topAlert()->message() != kOffer))
      why += std::string(why.empty() ? "" : "; ") + "[offer up] the offer is not up";
    if (!why.empty()) fail(why);
  }

  void say(const std::string& what) { road_.push_back(what); }
  // The step fails by `check` (its name, as the docs list the checks): `what` differs.
  [[noreturn]] void fail(const char* check, const std::string& what) { fail("[" + std::string(check) + "] " + what); }
  [[noreturn]] void fail(const std::string& what) {
    std::string ranOut;
    {
      std::lock_guard<std::mutex> lock(ranOutMutex_);
      ranOut = ranOut_;
      ranOut_.clear();
    }
    RC_FAIL(road() + "What the user was promised: " + placesText(m_) + ".\nWhat failed: " +
            (ranOut.empty() ? what : "[wait] " + ranOut + "; then " + what));
  }

  Device& d_;
  foundation::ManualClock& clock_;
  Model m_;
  // What the store holds between the records of the act under way, as a process that dies
  // between them leaves it.
  std::vector<Model> mids_;
  // What the save under way sends of its header.
  Header sending_;
  std::string begun_;
  std::vector<std::string> road_;
  // The first wait of the part under way that ran out (`bounded`).
  std::mutex ranOutMutex_;
  std::string ranOut_;
};

// ----- The test

// CI's suite walks `kSequences` sequences of up to `kMaxSteps` steps from each of its fixed
// seeds (one test each, so that each stays far inside its own CPU's share of its time limit);
// ORVO_WALK_SEQUENCES and ORVO_WALK_SEED walk more, or others (scripts/deep-check walks many
// more).
constexpr int kSequences = 10;
constexpr int kMaxSteps = 24;

int fromEnvironment(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

class OrderStoreWalk : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(OrderStoreWalk, AnOrderLeavesOnlyAsTheUserEnteredOrTookItUpOnEveryRoad) {
  foundation::ScopedManualClock clock;
  // Under every connection of the store from the start: a start that cannot read it.
  services::ReadFaultVfs disk({std::string("/") + OrderBackup::kDbFile, std::string("/") + OrderBackup::kDbFile + "-wal"});
  ASSERT_TRUE(disk.registered());
  services::TempFolder limbo("orvo-walk-limbo");
  rc::detail::TestParams params;
  params.maxSuccess = fromEnvironment("ORVO_WALK_SEQUENCES", kSequences);
  params.maxSize = kMaxSteps;
  const char* seed = std::getenv("ORVO_WALK_SEED");
  params.seed = seed && *seed ? std::strtoull(seed, nullptr, 10) : GetParam();
  // A bound standing for the whole walk, not the test's one deadline: a wait outside every
  // sequence (a thread of an earlier sequence's still ending, as RapidCheck draws or shrinks the
  // next) lasts as long as the walk may, and one that runs out fails the next sequence, named.
  std::mutex strayMutex;
  std::string stray;
  testhome::WaitBound walkBound(Walk::kStepBound * testhome::waitFactor() * (kMaxSteps + 2) * params.maxSuccess,
                                [&](const char* what, testhome::Place where, std::chrono::milliseconds) {
                                  std::lock_guard<std::mutex> lock(strayMutex);
                                  if (stray.empty())
                                    stray = std::string(what) + " (" + where.file + ":" + std::to_string(where.line) + ")";
                                });
  rc::detail::TestMetadata metadata;
  metadata.id = "OrderStoreWalk";
  metadata.description = "an order leaves only as the user entered it or took it up";
  const auto result = rc::detail::checkTestable(
      [&] {
        {
          std::lock_guard<std::mutex> lock(strayMutex);
          if (!stray.empty()) RC_FAIL("[wait] the wait for " + stray + " ran out between sequences");
        }
        const Beginning beginning = *rc::gen::arbitrary<Beginning>();
        const auto steps =
            *rc::gen::resize(kMaxSteps, rc::gen::container<std::vector<Step>>(rc::gen::arbitrary<Step>()));
        // The sequence's own bound, for what is not one of its steps (the device's end); each
        // step stands under a bound of its own within it.
        std::mutex endedMutex;
        std::string ended;
        {
          testhome::WaitBound sequence(Walk::kStepBound * testhome::waitFactor() * int(steps.size() + 2),
                                       [&](const char* what, testhome::Place where, std::chrono::milliseconds) {
                                         std::lock_guard<std::mutex> lock(endedMutex);
                                         if (ended.empty())
                                           ended = std::string(what) + " (" + where.file + ":" + std::to_string(where.line) + ")";
                                       });
          Device device(disk, limbo.path());
          RC_ASSERT(device.started());
          Walk walk(device, *clock);
          walk.begin(beginning);
          for (const Step& s : steps) walk.step(s);
          if (std::getenv("ORVO_WALK_VERBOSE")) std::fprintf(stderr, "%s\n", walk.road().c_str());
        }
        if (!ended.empty()) RC_FAIL("[wait] the wait for " + ended + " ran out as the sequence ended");
      },
      metadata, params);
  if (!result.template is<rc::detail::SuccessResult>()) {
    std::ostringstream out;
    rc::detail::printResultMessage(result, out);
    FAIL() << "seed " << params.seed << ": " << out.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, OrderStoreWalk, ::testing::Values(std::uint64_t(165), std::uint64_t(1651),
                                                                    std::uint64_t(1652), std::uint64_t(1653)));

}  // namespace
}  // namespace orvo::store_walk
