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
                       {"400000000006", "TS100", "WHT", "M"}};
constexpr int kItemCount = int(sizeof kItems / sizeof kItems[0]);
const Item& itemOf(const std::string& code) {
  for (const Item& item : kItems)
    if (code == item.code) return item;
  return kItems[0];
}

// Customers a new order, or a duplicate, is for: what the user searches and the customer found.
struct Customer {
  const char* search;
  const char* code;
};
const Customer kCustomers[] = {{"maple", "C1002"}, {"sunset", "C1003"}};

// The saved order each back office holds at the beginning: the same number, another order at
// each.
constexpr const char* kSavedNumber = "20009";
constexpr int kExpiryMinutes = 20;

// ----- The model: what the user entered and took up, and where the store keeps it

using Lines = std::map<std::string, int>;  // code: units

std::string linesText(const Lines& lines) {
  std::string out = "{";
  for (const auto& [code, units] : lines) out += (out.size() > 1 ? ", " : "") + code + " x" + std::to_string(units);
  return out + "}";
}

struct Order {
  int office = kA;
  std::string customer, store, priceLevel;
  std::string number;  // the saved order it edits; empty for a new one
  Lines lines;
  bool incomplete = false;  // the part of order `number` entered while its lines were being read
  bool guarded = false;     // its insert was sent and its outcome is not known
  std::string sentAs;       // guarded: the number the back office holds it under, when it does
  int storedAt = 0;         // the minute of its last change (its age for the expiry)
  std::string text() const {
    return std::string(incomplete ? "the incomplete part of " + number : number.empty() ? "a new order" : "an edit of " + number) +
           " of " + officeName(office) + " for " + customer + (guarded ? " (guarded)" : "") + " " + linesText(lines);
  }
  // What the store keeps of it (its age is the store's, not a value of the order).
  bool same(const Order& o) const {
    return office == o.office && customer == o.customer && store == o.store && priceLevel == o.priceLevel &&
           number == o.number && lines == o.lines && incomplete == o.incomplete && guarded == o.guarded;
  }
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

// A row of a stored order made unreadable: a line (its code), or a head value (no code); whether
// the order is sent by it (a line of an edit of a saved order, its store, its price level).
struct Cut {
  std::string code;
  bool holdsOrder = false;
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

struct Saved {
  std::string customer;
  Lines lines;
};

enum class Screen { Login, Selector, Offer, List, Last };

struct Model {
  int here = kA, first = kA;
  int network = kNoNetwork, lastNetwork = kNoNetwork;
  int profiles[2] = {kA, kB};
  int minute = 0;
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
// comes back here.
void storeOpens(Model& m) {
  bool tried = false;
  for (auto it = m.folders.begin(); it != m.folders.end();) {
    if (it->part) {
      ++it;
      continue;
    }
    // What can be read of it.
    Folder readable = *it;
    if (it->cut && readable.place) {
      if (it->cut->holdsOrder)
        readable.place.reset();
      else
        readable.place->lines.erase(it->cut->code);
      // An order none of whose lines can be read holds nothing to offer or name.
      if (readable.place && readable.place->lines.empty()) readable.place.reset();
    }
    // A cart without a line is no order the user was promised.
    if (readable.place && !toKeep(*readable.place)) readable.place.reset();
    if (!readable.any()) {
      if (it->cut) {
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
      m.place->storedAt = m.minute;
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
      it->part = true;
      ++it;
    } else {
      it = m.folders.erase(it);
    }
  }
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
  if (m.place && !m.place->incomplete && m.place->office == m.here && m.minute - m.place->storedAt >= kExpiryMinutes)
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
        m.place->storedAt = m.minute;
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

struct Step {
  enum Kind { User, Start, Kill, ReadError, CutRow, Settings, Profile, Wait } kind = User;
  int choice = 0;  // User, Kill: which act; CutRow: which row; Settings: with Wi-Fi when odd
  int at = 0;      // Kill: the store's record the process dies at
};

std::string stepText(const Step& s) {
  switch (s.kind) {
    case Step::User: return "user act " + std::to_string(s.choice);
    case Step::Start: return "a start";
    case Step::Kill: return "user act " + std::to_string(s.choice) + ", killed at record " + std::to_string(s.at);
    case Step::ReadError: return "a start that cannot read the store";
    case Step::CutRow: return "a row made unreadable (" + std::to_string(s.choice) + "), then a start";
    case Step::Settings: return std::string("the other back office saved on the settings screen") + (s.choice % 2 ? " on Wi-Fi" : "");
    case Step::Profile: return "a start on the other network";
    case Step::Wait: return "20 minutes pass";
  }
  return "?";
}

// How a walk begins: the store as an earlier run of this version left it, or the earlier
// version's files at this version's first start.
struct SeedOrder {
  int office = kA;
  int kind = 0;   // 0 a new order, 1 an edit of the saved order, 2 guarded, 3 the saved order's incomplete part
  int customer = 0;
  int lines = 1;  // 1 to 3
  int firstItem = 0;
};
struct Beginning {
  int office = kA;       // in force at the start (and at this version's first start)
  bool earlier = false;  // the earlier version's snapshot (its unfinished order), at the first start
  std::optional<SeedOrder> place;
  std::vector<SeedOrder> waiting;
  std::optional<int> kept;  // lines kept to enter again in the saved order of this back office
};


std::string seedText(const SeedOrder& s) {
  static const char* const kinds[] = {"a new order", "an edit of the saved order", "a guarded new order",
                                      "the incomplete part of the saved order"};
  return std::string(kinds[s.kind]) + " of " + officeName(s.office) + " (" + std::to_string(s.lines) + " line" +
         (s.lines == 1 ? "" : "s") + ")";
}

std::string beginningText(const Beginning& b) {
  std::string out = std::string("back office ") + officeName(b.office) + " in force";
  if (b.earlier) return out + "; the earlier version's unfinished order in its files, at this version's first start";
  out += "; in the store's place: " + (b.place ? seedText(*b.place) : std::string("nothing"));
  for (const auto& w : b.waiting) out += "; waiting: " + seedText(w);
  if (b.kept) out += std::string("; lines kept to enter again in the saved order of ") + officeName(*b.kept);
  return out;
}

}  // namespace
}  // namespace orvo::store_walk

namespace rc {

template <>
struct Arbitrary<orvo::store_walk::Step> {
  static Gen<orvo::store_walk::Step> arbitrary() {
    using orvo::store_walk::Step;
    const auto make = [](Step::Kind kind, Gen<int> choice, Gen<int> at) {
      return gen::map(gen::pair(std::move(choice), std::move(at)), [kind](const std::pair<int, int>& p) {
        Step s;
        s.kind = kind;
        s.choice = p.first;
        s.at = p.second;
        return s;
      });
    };
    // Whatever the size of the test: every act and record as likely as the first.
    return gen::resize(100, gen::weightedOneOf<Step>({{14, make(Step::User, gen::inRange(0, 60), gen::just(0))},
                                     {1, make(Step::Start, gen::just(0), gen::just(0))},
                                     {2, make(Step::Kill, gen::inRange(0, 60), gen::inRange(0, 8))},
                                     {1, make(Step::ReadError, gen::just(0), gen::just(0))},
                                     {2, make(Step::CutRow, gen::inRange(0, 12), gen::just(0))},
                                     {2, make(Step::Settings, gen::inRange(0, 2), gen::just(0))},
                                     {1, make(Step::Profile, gen::just(0), gen::just(0))},
                                     {1, make(Step::Wait, gen::just(0), gen::just(0))}}));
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
      b.earlier = *gen::weightedElement<bool>({{5, false}, {1, true}});
      if (b.earlier) return b;
      // Orders of the back office in force are most of those seeded: the roads of an order
      // waiting for this back office are the ones most worth walking.
      // Each kind of order as likely; the order in the place as likely of either back office.
      const auto seed = [&](bool place) {
        SeedOrder s;
        s.office = place ? *gen::inRange(0, 2) : *gen::weightedElement<int>({{2, b.office}, {1, 1 - b.office}});
        s.kind = *gen::inRange(0, 4);
        s.customer = *gen::inRange(0, 2);
        s.lines = *gen::inRange(1, 4);
        s.firstItem = *gen::inRange(0, orvo::store_walk::kItemCount);
        return s;
      };
      if (*gen::weightedElement<int>({{3, 1}, {1, 0}})) b.place = seed(true);
      const int waiting = *gen::weightedElement<int>({{2, 0}, {3, 1}, {2, 2}});
      for (int i = 0; i < waiting; ++i) b.waiting.push_back(seed(false));
      if (*gen::weightedElement<int>({{4, 0}, {1, 1}}))
        b.kept = *gen::weightedElement<int>({{2, b.office}, {1, 1 - b.office}});
      return b;
    }));
  }
};

}  // namespace rc

namespace orvo::store_walk {
namespace {

void showValue(const Step& s, std::ostream& os) { os << stepText(s); }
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

  void begin(const Beginning& b) {
    begun_ = beginningText(b);
    m_.here = m_.first = b.office;
    m_.offices[kA][kSavedNumber] = {"C1002", {{"400000000026", 1}}};
    m_.offices[kB][kSavedNumber] = {"C1001", {{"400000000006", 2}}};
    for (int o : {kA, kB})
      d_.office(o).withState([&](backoffice::State& s) {
        const Saved& saved = m_.offices[o][kSavedNumber];
        json items = json::array();
        for (const auto& [code, units] : saved.lines)
          items.push_back({{"Barcode", code}, {"Qty", std::to_string(units)}, {"Price", "8.50"}});
        s.salesOrders[kSavedNumber] = {{"OrderNumber", kSavedNumber}, {"CustomerId", saved.customer},
                                       {"StoreId", saved.customer + "-1"}, {"PriceLevel", o == kA ? "2" : "1"},
                                       {"Header", json::object()}, {"Items", items}};
      });
    const std::string now = foundation::isoDate(foundation::Clock::current().wallNow());
    if (b.earlier) {
      // The earlier version's snapshot of its unfinished order, at this version's first start:
      // the back office of that start's.
      Order earlier;
      earlier.office = b.office;
      earlier.customer = "C1001";
      earlier.store = "C1001-1";
      earlier.priceLevel = "1";
      earlier.lines = {{kItems[0].code, 1}, {kItems[1].code, 2}};
      m_.place = earlier;
      d_.prepare(b.office, /*firstStartRecorded=*/false, [&] {
        json values = {{defaults::backupCustomerId, earlier.customer}, {defaults::backupStoreId, earlier.store},
                       {defaults::backupPriceLevel, earlier.priceLevel}, {defaults::backupDateTime, now},
                       {defaults::backupOrderListArray, cartOf(earlier.lines)}};
        fs::create_directories(d_.storeDir());
        std::ofstream(d_.storeDir() / "backup.json")
            << json{{"format", 2}, {"sequence", 1}, {"covers", 0}, {"values", values}}.dump();
      });
    } else {
      if (b.place) m_.place = orderOf(*b.place);
      for (const auto& w : b.waiting) m_.waiting.push_back(orderOf(w));
      if (b.kept) m_.kept = Kept{*b.kept, kSavedNumber, {{kItems[3].code, 1}}};
      d_.prepare(b.office, /*firstStartRecorded=*/true, [&] {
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
  }

  void step(const Step& s) {
    switch (s.kind) {
      case Step::User: act(s.choice, std::nullopt); break;
      case Step::Kill: act(s.choice, s.at); break;
      case Step::Start:
        say("a start");
        start(false, std::nullopt);
        break;
      case Step::ReadError:
        say("a start whose store cannot be read (a read error): it is set aside");
        start(true, std::nullopt);
        break;
      case Step::CutRow: cutRow(s.choice); break;
      case Step::Settings: settings(s.choice % 2 == 1); break;
      case Step::Profile: profile(); break;
      case Step::Wait: wait(); break;
    }
  }

  std::string road() const {
    std::string out = "How it began: " + begun_ + ".\nThe steps, as a row to add:\n";
    for (std::size_t i = 0; i < road_.size(); ++i) out += "  " + std::to_string(i + 1) + ". " + road_[i] + "\n";
    return out;
  }

 private:
  // ----- The beginning

  Order orderOf(const SeedOrder& s) const {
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
      o.store = saved.customer + "-1";
      o.priceLevel = s.office == kA ? "2" : "1";
      o.number = kSavedNumber;
      if (s.kind == 1)
        for (const auto& [code, units] : saved.lines) o.lines[code] += units;
      o.incomplete = s.kind == 3;
    }
    o.guarded = s.kind == 2;
    return o;
  }
  json headOf(const Order& o, const std::string& now) const {
    json head = {{defaults::backupCustomerId, o.customer}, {defaults::backupStoreId, o.store},
                 {defaults::backupPriceLevel, o.priceLevel}, {OrderBackup::kBackOffice, d_.backOffice(o.office)},
                 {defaults::backupDateTime, now}};
    if (!o.number.empty()) head[defaults::backupOrderNumber] = o.number;
    if (o.incomplete) head[OrderBackup::kLinesComing] = o.number;
    if (o.guarded) {
      // An insert sent before the process ended, whose values match no order the back office holds.
      head[defaults::OrderProcessingFlag] = true;
      head[defaults::OrderProcessingInsert] = {{"loginId", "demo"}, {"customerId", o.customer}, {"totalQty", "-1"}};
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
    if (readError) {
      // Set aside whole, a fresh store in its place; the kept folders before it are tried as at
      // any start (it cannot be read at this one).
      Folder f;
      f.place = m_.place;
      f.kept = m_.kept;
      f.waiting = m_.waiting;
      m_.place.reset();
      m_.kept.reset();
      m_.waiting.clear();
      storeOpens(m_);
      m_.folders.push_back(f);
    } else {
      storeOpens(m_);
    }
    if (m_.network >= 0 && m_.network != m_.lastNetwork) {
      // A network whose profile this device keeps: loaded, which clears the unfinished order.
      m_.here = m_.profiles[m_.network];
      clearUnfinished(m_);
      m_.lastNetwork = m_.network;
    }
    if (office) {
      if (!d_.saveSettings(*office)) fail("the settings screen did not save back office " + std::string(officeName(*office)));
      m_.here = *office;
      if (m_.network >= 0) {
        // Saved on a network: its profile too, which clears the unfinished order.
        m_.profiles[m_.network] = *office;
        clearUnfinished(m_);
      }
    }
    std::vector<std::string> said;
    if (!d_.logIn(said)) fail("the login did not lead to the order selector: " + d_.screenText());
    selectorVisit(m_);
    check(said);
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

  void wait() {
    m_.minute += kExpiryMinutes;
    clock_.advance(std::chrono::minutes(kExpiryMinutes));
    d_.t().settle();
    if (m_.screen != Screen::Selector) {
      say("20 minutes pass");
      check({}, /*visited=*/false);
      return;
    }
    say("20 minutes pass at the selector; then Back and the sales order row again");
    revisit();
  }

  void cutRow(int choice) {
    if (!m_.place) {
      say("a start (no order is stored whose row could be made unreadable)");
      start(false, std::nullopt);
      return;
    }
    const int lines = int(m_.place->lines.size());
    const int which = choice % (lines + 2);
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
    if (!code) fail("the row to cut (" + named + ") is not in the store");
    say("the stored order's " + named + " made unreadable, then a start");
    Folder f;
    f.place = m_.place;
    f.kept = m_.kept;
    f.waiting = m_.waiting;
    // A line of an order the back office may hold (an edit of a saved order, a guarded one), its
    // store or its price level: the order is sent by it.
    f.cut = Cut{*code, which >= lines || ((!m_.place->number.empty() || m_.place->guarded) && !m_.place->incomplete)};
    m_.folders.push_back(f);
    m_.place.reset();
    m_.kept.reset();
    m_.waiting.clear();
    start(false, std::nullopt);
  }

  void revisit() {
    auto* selector = d_.t().top<SoSelectorViewController>();
    if (!selector || !d_.t().h->tapBarItem(selector->navigationItem().leftBarButtonItem()))
      fail("Back on the selector did not lead to the order type screen");
    d_.t().settle();
    std::vector<std::string> said;
    if (!d_.chooseSalesOrders(said)) fail("the order type screen did not lead to the selector");
    selectorVisit(m_);
    check(said);
  }

  // ----- The user's acts, as the screen on top offers them

  void act(int choice, std::optional<int> killAt) {
    const Model before = m_;
    mids_.clear();
    if (killAt) d_.dieAt(*killAt);
    std::string what;
    std::vector<std::string> said;
    bool visited = false;
    const bool done = userAct(choice, what, said, visited, killAt.has_value());
    if (!killAt) {
      say(what);
      if (!done) fail("the step did not lead where it should");
      check(said, visited);
      return;
    }
    const bool died = d_.died();
    say(what + (died ? ", the process killed at the store's record " + std::to_string(*killAt) : ", then the process ended") +
        ", and a start");
    if (!died && !done) fail("the step did not lead where it should");
    if (died) d_.restoreDead();
    afterKill(before, died, what);
  }

  // Does the act `choice` picks on the screen on top, the model following; false when it did not
  // lead where it should. `visited`: it ended at the selector, whose words are `said`.
  bool userAct(int choice, std::string& what, std::vector<std::string>& said, bool& visited, bool dying) {
    OrderRoadHarness& t = d_.t();
    switch (m_.screen) {
      case Screen::Offer: {
        const int answer = choice % 5;
        if (answer <= 1) {
          what = "at the offer: Yes";
          t.press("Yes");
          if (!t.app.runUntil([&] { return t.top<OrderListViewController>() != nullptr; }, "the offered order's item list"))
            return false;
          t.waitForRequests();
          m_.screen = Screen::List;
          m_.listStored = true;
          m_.place->storedAt = m_.minute;
          return true;
        }
        if (answer <= 3) {
          what = "at the offer: No";
          if (!t.press("No")) return false;
          clearUnfinished(m_);
          m_.screen = Screen::Selector;
          return true;
        }
        what = "at the offer: Escape";
        t.h->pressEscapeKey();
        t.settle();
        return t.h->topAlert() && t.h->topAlert()->message() == kOffer;
      }
      case Screen::Selector: {
        auto* selector = t.top<SoSelectorViewController>();
        if (!selector) return false;
        const int kind = choice % 6;
        if (kind <= 2) {
          const Customer& c = kCustomers[(choice / 6) % 2];
          what = std::string("at the selector: New, customer ") + c.code + " (\"" + c.search + "\"), its first store";
          auto* list = t.newOrderFrom(*selector, c.search, {0, 0}, 1);
          if (!list) return false;
          Order o = chosenOrder();
          m_.unstored = o;
          m_.listStored = false;
          m_.screen = Screen::List;
          return true;
        }
        if (kind <= 4) {
          const std::string number = numberToOpen(choice / 6);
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
          Order o = chosenOrder();
          o.number = number;
          o.lines = m_.offices[m_.here][number].lines;
          firstChange(o);
          m_.screen = Screen::List;
          return true;
        }
        what = "at the selector: Back, and the sales order row again";
        if (!t.h->tapBarItem(selector->navigationItem().leftBarButtonItem())) return false;
        t.settle();
        if (!d_.chooseSalesOrders(said)) return false;
        selectorVisit(m_);
        visited = true;
        return true;
      }
      case Screen::List: {
        auto* list = t.top<OrderListViewController>();
        if (!list) return false;
        // Scans most, then Save, a line swiped away or the order left.
        static constexpr int kActs[] = {0, 0, 0, 3, 4, 4, 4, 5};
        int kind = kActs[choice % 8];
        const Order& o = m_.listOrder();
        if ((kind == 3 || kind == 4) && o.lines.empty()) kind = 0;
        if (kind <= 2) {
          const std::string code = kItems[(choice / 8) % kItemCount].code;
          what = "on the item list: " + code + " scanned";
          t.app.devices->raiseBarcode(code);
          t.waitForRequests();
          if (t.h->isReachable(list->nextBarButtonItem()->barView())) t.h->tapBarItem(list->nextBarButtonItem());
          t.settle();
          if (!m_.listStored) {
            // The order is stored as the scan's answer finds it (no line yet), then the line.
            Order first = *m_.unstored;
            m_.unstored.reset();
            firstChange(first);
            mids_.push_back(m_);
            m_.place->lines[code] += 1;
          } else {
            // The order's time written with its head values, then the line.
            m_.place->storedAt = m_.minute;
            mids_.push_back(m_);
            m_.place->lines[code] += 1;
          }
          return true;
        }
        if (kind == 3) {
          auto it = o.lines.begin();
          std::advance(it, (choice / 8) % int(o.lines.size()));
          const std::string code = it->first;
          what = "on the item list: the line of " + code + " swiped away";
          const int row = list->getItemIdxByBarcode(code);
          if (row < 0 || !t.h->swipeRow(*list->orderListTableView(), {0, row}, ui::SwipeLeft) ||
              !t.h->tap(t.h->findLabel("Delete")))
            return false;
          t.settle();
          m_.place->storedAt = m_.minute;
          mids_.push_back(m_);
          m_.place->lines.erase(code);
          return true;
        }
        if (kind == 4) {
          what = "on the item list: NEXT, the header's Save, Yes";
          return save(*list, dying);
        }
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
      case Screen::Last: {
        auto* last = t.top<LastSelectorViewController>();
        if (!last) return false;
        if (choice % 2 == 0) {
          const Customer& c = kCustomers[(choice / 2) % 2];
          what = std::string("on the last screen: DUPLICATE SO, Yes, customer ") + c.code + ", its first store";
          auto* copy = t.duplicateFrom(*last, c.search, {0, 0}, 1);
          if (!copy) return false;
          t.waitForRequests();
          orderOpened(m_.lastSaved);
          mids_.push_back(m_);
          Order o = chosenOrder();
          o.lines = m_.offices[m_.here][m_.lastSaved].lines;
          firstChange(o);
          m_.screen = Screen::List;
          return true;
        }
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
      case Screen::Login: break;
    }
    return false;
  }

  // The order an item list opened for, as the user chose it (its customer, store and price
  // level), of the back office in force.
  Order chosenOrder() {
    const GlobalSO& so = d_.t().app.delegate->globalSO();
    Order o;
    o.office = m_.here;
    o.customer = so.customerID;
    o.store = so.storeID;
    o.priceLevel = so.priceLevel;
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
    o.storedAt = m_.minute;
    m_.place = o;
    m_.listStored = true;
  }

  // NEXT, the header, Save, Yes, OK to the number: the last screen; the back office holds the
  // order the user saved, once.
  bool save(OrderListViewController& list, bool dying) {
    OrderRoadHarness& t = d_.t();
    const Order o = m_.listOrder();
    const std::map<std::string, Saved> before = observedOffice(m_.here);
    if (!t.h->tap(list.btn_NextToGoToOrderInfoViewButton())) return false;
    t.settle();
    auto* header = t.top<OrderInfoViewController>();
    if (!header) return false;
    t.h->advance(std::chrono::milliseconds(100));  // the header's own pause before it loads
    t.waitForRequests();
    if (header->saveButton()->isHidden()) return false;
    if (!t.saveHeader(*header)) return false;
    if (dying && d_.hasDied()) return true;  // what the back office holds is judged after the start
    const auto saved = t.alertTitled("SO# ");
    if (!saved) return false;
    t.press("OK");
    t.waitForRequests();
    if (!t.top<LastSelectorViewController>()) return false;
    settleSave(o, before);
    return true;
  }

  // The back office after the save of `o`: an edit (of its number, or of the number its
  // interrupted insert was given) changes that order's lines; a new order is there once, new.
  void settleSave(const Order& o, const std::map<std::string, Saved>& before) {
    const std::map<std::string, Saved> after = observedOffice(m_.here);
    const std::string edited = !o.number.empty() ? o.number : o.sentAs;
    std::string number = edited;
    if (edited.empty()) {
      std::vector<std::string> added;
      for (const auto& [n, s] : after)
        if (!before.count(n)) added.push_back(n);
      if (added.size() != 1)
        fail("the save of " + o.text() + " added " + std::to_string(added.size()) + " orders to back office " +
             officeName(m_.here) + ", not one");
      number = added[0];
      m_.offices[m_.here][number] = {o.customer, o.lines};
      // What the insert sent: the values the user saw.
      const auto sent = d_.office(m_.here).received("InsertOrder");
      if (sent.empty() || sent.back().param("customerCode") != o.customer || sent.back().param("store") != o.store ||
          sent.back().param("priceLevel") != o.priceLevel)
        fail("the insert of " + o.text() + " did not send the customer, store and price level the user saw (store \"" +
             o.store + "\", price level \"" + o.priceLevel + "\")");
    } else {
      m_.offices[m_.here][number].lines = o.lines;
    }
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
      storeOpens(m);
      selectorVisit(m);
      return m;
    };
    const bool wasSave = what.find("Save") != std::string::npos;
    if (!died) candidates.push_back(restarted(acted));
    else if (!wasSave) candidates.push_back(restarted(acted));
    if (died) {
      candidates.push_back(restarted(before));
      for (const Model& mid : mids_) candidates.push_back(restarted(mid));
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
          candidates.push_back(restarted(m));
        };
        if (edited.empty()) {
          variant([](Model& m) { m.place->guarded = true; });
          if (added.size() == 1) {
            const std::string n = added[0];
            const auto record = [&](Model& m) { m.offices[m.here][n] = {o.customer, o.lines}; };
            variant([&](Model& m) {
              record(m);
              m.place->guarded = true;
              m.place->sentAs = n;
            });
            variant([&](Model& m) {
              record(m);
              m.place->guarded = true;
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
          if (o.number.empty())
            variant([&](Model& m) {
              m.place->number = edited;
              m.place->guarded = true;
            });
          variant([&](Model& m) { m.offices[m.here][edited].lines = o.lines; });
          variant([&](Model& m) {
            m.offices[m.here][edited].lines = o.lines;
            m.place.reset();
            m.kept.reset();
          });
        }
      }
    }
    d_.open(m_.network);
    std::vector<std::string> said;
    if (!d_.logIn(said)) fail("the login did not lead to the order selector");
    const Observed seen = observe();
    for (Model& c : candidates)
      if (differences(c, seen, said).empty()) {
        // The model goes on as the dead process left it (a guarded order sent as `sentAs`,
        // the model marks so only as the back office shows it).
        m_ = std::move(c);
        check(said);
        return;
      }
    std::string why;
    for (const Model& c : candidates) why += "\n  - " + differences(c, seen, said);
    fail("after the kill, the store or the back offices are neither as before the act nor as after it:" + why);
  }

  // ----- What the device holds, and the checks

  std::map<std::string, Saved> observedOffice(int office) {
    std::map<std::string, Saved> out;
    d_.office(office).withState([&](backoffice::State& s) {
      for (const auto& [number, order] : s.salesOrders.items())
        out[number] = {order.value("CustomerId", ""), linesOf(order.value("Items", json::array()))};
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
    const auto add = [&](const std::string& what) { out += (out.empty() ? "" : "; ") + what; };
    if (!seen.problem.empty()) add("the store could not be read: " + seen.problem);
    const auto orderText = [](const std::optional<Order>& o) { return o ? o->text() : std::string("nothing"); };
    if (m.place.has_value() != seen.place.has_value() || (m.place && !m.place->same(*seen.place)))
      add("in the store's place " + orderText(seen.place) + ", where the user left " + orderText(m.place));
    const auto keptText = [](const std::optional<Kept>& k) { return k ? k->text() : std::string("no lines kept"); };
    if (m.kept.has_value() != seen.kept.has_value() || (m.kept && !m.kept->same(*seen.kept)))
      add("the store keeps " + keptText(seen.kept) + ", where it was promised " + keptText(m.kept));
    bool waitingSame = m.waiting.size() == seen.waiting.size();
    for (std::size_t i = 0; waitingSame && i < m.waiting.size(); ++i) waitingSame = sameEntry(m.waiting[i], seen.waiting[i]);
    if (!waitingSame) {
      std::string held, promised;
      for (const auto& e : seen.waiting) held += "[" + entryText(e) + "]";
      for (const auto& e : m.waiting) promised += "[" + entryText(e) + "]";
      add("waiting in the store: " + (held.empty() ? "nothing" : held) + ", where it was promised " +
          (promised.empty() ? "nothing" : promised));
    }
    if (int(m.folders.size()) != seen.folders)
      add(std::to_string(seen.folders) + " kept folders, where " + std::to_string(m.folders.size()) + " were kept");
    for (int o : {kA, kB}) {
      const auto& held = seen.offices[o];
      const auto& saved = m.offices[o];
      for (const auto& [number, s] : held) {
        const auto it = saved.find(number);
        if (it == saved.end())
          add(std::string("back office ") + officeName(o) + " holds order " + number + " for " + s.customer + " " +
              linesText(s.lines) + ", which the user did not save there");
        else if (it->second.lines != s.lines || it->second.customer != s.customer)
          add(std::string("back office ") + officeName(o) + "'s order " + number + " holds " + linesText(s.lines) +
              " for " + s.customer + ", where the user left " + linesText(it->second.lines) + " for " + it->second.customer);
      }
      for (const auto& [number, s] : saved)
        if (!held.count(number)) add(std::string("back office ") + officeName(o) + " lost order " + number);
    }
    if (said != m.said) {
      std::string words, expected;
      for (const auto& s : said) words += "[" + s + "]";
      for (const auto& s : m.said) expected += "[" + s + "]";
      add("the selector said " + (words.empty() ? "nothing" : words) + ", where the store holds what says " +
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
        why += std::string(why.empty() ? "" : "; ") + "no item list on top";
      } else {
        const Lines shown = linesOf(list->orderListArray());
        if (shown != o.lines || t.app.delegate->globalSO().customerID != o.customer)
          why += std::string(why.empty() ? "" : "; ") + "the item list holds " + linesText(shown) + " for " +
                 t.app.delegate->globalSO().customerID + ", where the user entered or took up " + o.text();
      }
    }
    if (m_.screen == Screen::Offer && (!t.h->topAlert() || t.h->topAlert()->message() != kOffer))
      why += std::string(why.empty() ? "" : "; ") + "the offer is not up";
    if (!why.empty()) fail(why);
  }

  void say(const std::string& what) { road_.push_back(what); }
  [[noreturn]] void fail(const std::string& what) {
    RC_FAIL(road() + "What the user was promised: " + placesText(m_) + ".\nWhat failed: " + what);
  }

  Device& d_;
  foundation::ManualClock& clock_;
  Model m_;
  // What the store holds between the records of the act under way, as a process that dies
  // between them leaves it.
  std::vector<Model> mids_;
  std::string begun_;
  std::vector<std::string> road_;
};

// ----- The test

// CI's suite walks `kSequences` sequences of up to `kMaxSteps` steps from each of its fixed
// seeds (one test each, so that each stays far inside its own CPU's share of its time limit);
// ORVO_WALK_SEQUENCES and ORVO_WALK_SEED walk more, or others (scripts/deep-check walks many
// more).
constexpr int kSequences = 6;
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
  rc::detail::TestMetadata metadata;
  metadata.id = "OrderStoreWalk";
  metadata.description = "an order leaves only as the user entered it or took it up";
  const auto result = rc::detail::checkTestable(
      [&] {
        const Beginning beginning = *rc::gen::arbitrary<Beginning>();
        const auto steps =
            *rc::gen::resize(kMaxSteps, rc::gen::container<std::vector<Step>>(rc::gen::arbitrary<Step>()));
        Device device(disk, limbo.path());
        RC_ASSERT(device.started());
        Walk walk(device, *clock);
        walk.begin(beginning);
        for (const Step& s : steps) walk.step(s);
        if (std::getenv("ORVO_WALK_VERBOSE")) std::fprintf(stderr, "%s\n", walk.road().c_str());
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
