// The longest main-thread turn on the steps of a big order's road, through the real screens
// and the application's own loop, on the back-office fixture: each step runs at 20,000 and
// 50,000 lines and, as its floor, at 10 lines.
//
//   open  a saved order opened from the server ("GetPrevOrderList"), until the item list
//         shows every line;
//   next  an order taken up from disk ("Yes" to the order offered: "takeup"), then NEXT on
//         it, until the order header has loaded;
//   save  then Save and "Yes", until the server's "SO# ..." alert;
//   new   "No" to the big unfinished order offered, then New, a customer and a store, until
//         the new order's item list is open;
//   dup   in multi-order mode, the order taken up from disk saved, then DUPLICATE SO, a
//         customer and a store, until the duplicate's item list holds every line (a big
//         order's rows wait packed by then);
//   merge a saved order opened from the server into an item list that took up a stored
//         order of 10 lines meanwhile (of the saved order's first items: each of its lines
//         joins its item's), until it holds both;
//   onto  the same onto an item list that took up a stored order of as many lines, of the
//         same items (the new list reads the stored order again; every saved line joins the
//         stored line of its item, 250 codes a turn); it prints the store's write-ahead log
//         during the join: its peak as each turn of the join is
//         written (against the log's bound, which holds under any stream of changes), and the
//         log the lines' own record leaves (one transaction of every saved line, which no
//         bound can hold: it is folded before the next);
//   back  the order taken up from disk saved, then Back twice from the confirmation to its
//         item list, until the list shows the saved lines again;
//   change then one item scanned and put in there, the first change after the save (the
//         backup takes the whole cart again);
//   backscan the back road, with two items scanned while the saved lines are read back
//         (the worker held until both are in), until the list holds the lines and both items;
//   readscan a big stored order taken up by a new item list, with two items scanned while it
//         is read on the worker, until the list holds it and both items;
//   own   the back office's own saved order (saved through the screens, its lines repeated
//         in the back office to the size), opened from the server, as its answer shapes them;
//   rtall in real-time mode, on an order taken up from disk, a catalogue item scanned and
//         NEXT: the whole cart goes to the server, whose answer ("UpdateAllItemsForRealTime")
//         gives every line fresh stock figures, until the list holds them and the store has
//         written the change;
//   rtnone the same with an answer whose figures are the lines' own (no line changes).
//   edits on an order taken up from disk, a catalogue item scanned, its unit price edited and
//         Next ("price"); another scanned and deleted on its panel ("delete"); the first line
//         swiped away ("swipe"); then in size mode a size item scanned, its colour chosen, two
//         sizes entered on the grid and NEXT, and again with one size set to 0 and another put
//         in ("grid": the grid's rows merged into the cart).
// The real-time roads print the size of the store's write-ahead log once the change is written.
//
// Every kind of step the item list takes is judged as well: each place in its code that opens
// a step (`OrderListViewController::CartStep`, whatever it changes: a scan, an answer, a turn of
// a join, the grid's NEXT) marks the turn it runs in with its place, and its figure is the
// longest such turn on any road, at 20,000 and 50,000 lines, by the main thread's CPU in the
// middle round (goal: under 100 ms). The places are not listed here: they are found in the
// compiled code of the item list's library (every call of the step's constructor, with the
// file and line its line table gives), and a place that no road walks fails the run (status
// 1, the smoke run too, when every road runs), so a step added tomorrow needs a road here.
//
// A step is judged by its longest turn both by the main thread's CPU and by the clock (what a
// user waits, the main thread's waits included: a turn that sleeps on a lock uses no CPU).
//
// A turn is measured by the main thread itself: a main-queue tick every millisecond notes the
// time and the main thread's CPU, and the longest gap between two ticks is the longest turn
// (`bench::StallProbe`). Each road runs in a process of its own (this program started again
// with "--road"), on a data folder of its own. The figures of a step are its longest turn over
// every round (a freeze a user meets once counts) by the clock (which a loaded machine
// stretches: printed beside, with the load), and by the main thread's CPU (the goal: under
// 100 ms) judged in the middle round (the rounds' longest turns in order), the
// longest of any round and each round's printed beside: every round takes the same road, while
// a pause of the machine's (about 100 ms here, likely this virtual machine's host taking its
// cores, which a thread's CPU clock counts as the thread's own) lands in one round only. The smoke run (a
// minimum time under a tenth of a second) makes one round, its big orders of 2,000 lines: past
// the size from which a saved order's rows are packed, every road and step still runs, without
// the minutes of setting up, saving and reading 20,000-line orders. "--roads=onto,edits" runs
// only those roads, "--sizes=10,1000,50000" those sizes (the first the floor).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/core/BundleInfo.h"
#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/CustomCellForMultiColor.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/orders/MultiColorTableView.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SavedLines.h"
#include "bench/BenchSupport.h"
#include "bench/ItemListBench.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Paths.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/services/FixtureDefaults.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::test_support::HeldRead;
using orvo::test_support::OrderRoadHarness;

constexpr int kSmall = 10;
constexpr int kLarge = 20000;
constexpr int kSmokeLarge = 2000;
// Every road is judged at this size too.
constexpr int kLargest = 50000;
constexpr int kRounds = 3;
constexpr double kGoalMs = 100;

// What the screen shows: the screen on top, the alerts (an alert of a request that timed out
// would look, from the road's waits, like an event that never came), the activity viewer, the
// back office's last requests and those it holds, then the whole screen.
void sayScreen(OrderRoadHarness& t) {
  ui::ViewController* top = t.topScreen();
  std::fprintf(stderr, "the screen then: top screen %s",
               top ? (top->nibName().empty() ? "(unnamed)" : top->nibName().c_str()) : "none");
  if (top && !top->title().empty()) std::fprintf(stderr, " (\"%s\")", top->title().c_str());
  std::fprintf(stderr, "; activity viewer %s\n",
               t.app.delegate && t.app.delegate->isActivityViewerShown() ? "shown" : "not shown");
  const auto alerts = t.app.alerts();
  if (alerts.empty()) std::fprintf(stderr, "alerts: none\n");
  for (const auto& a : alerts) {
    std::string buttons;
    for (const auto& b : a.buttons) buttons += (buttons.empty() ? "" : ", ") + b;
    std::fprintf(stderr, "alert: \"%s\": \"%s\" [%s]\n", a.title.c_str(), a.message.c_str(), buttons.c_str());
  }
  const auto requests = t.server.requests();
  std::string last;
  for (std::size_t i = requests.size() > 5 ? requests.size() - 5 : 0; i < requests.size(); ++i)
    last += (last.empty() ? "" : ", ") + requests[i].operation + " (" + std::to_string(requests[i].status) + ")";
  std::fprintf(stderr, "the back office: %zu requests answered, the last %s; %d held now\n", requests.size(),
               last.empty() ? "none" : last.c_str(), t.server.heldCount());
  if (t.h) std::fprintf(stderr, "%s\n", t.h->dump().c_str());
}

[[noreturn]] void fail(OrderRoadHarness& t, const char* what) {
  std::fprintf(stderr, "%s\n", what);
  sayScreen(t);
  std::_Exit(1);
}

// `lines` synthetic lines; with `styles`, of that many styles only.
// The order header NEXT opened, once it has loaded.
orvo::OrderInfoViewController& headerLoaded(OrderRoadHarness& t) {
  orvo::OrderInfoViewController* header = nullptr;
  if (!t.app.runUntil(
          [&] {
            header = t.top<orvo::OrderInfoViewController>();
            return header && !header->saveButton()->isHidden();
          },
          "the order header to load"))
    fail(t, "the header did not load");
  return *header;
}

// The saved order the server answers, opened in a second item list over `first`, until that
// list holds `lines` lines.
bool savedOrderOpened(OrderRoadHarness& t, orvo::OrderListViewController& first, std::size_t lines) {
  first.navigationController()->pushViewController(orvo::makeScreen("OrderListView"), true);
  return t.app.runUntil([&] {
    auto* list = t.top<orvo::OrderListViewController>();
    return list && list != &first && list->lineCount() == lines;
  });
}

json syntheticCart(int lines, int styles = 0) {
  json cart = json::array();
  for (int i = 0; i < lines; ++i) {
    cart.push_back(bench::syntheticLine(i));
    if (styles > 0) cart.back()["Style"] = "ST" + std::to_string(i % styles);
  }
  return cart;
}

// The head values an item list stores with its cart.
json storedHead() {
  return {{orvo::defaults::backupCustomerId, "C1001"},
          {orvo::defaults::backupStoreId, "C1001-1"},
          {orvo::defaults::backupPriceLevel, "1"},
          {orvo::defaults::backupDateTime, foundation::isoDate(foundation::Clock::current().wallNow())}};
}

// A data folder with an unfinished order, as the item list leaves it.
void storeOrder(const fs::path& folder, const json& cart) {
  orvo::OrderBackup store(folder / "data" / "OrvoMobile" / "OrderBackup");
  store.attach(cart, storedHead());
  if (!store.flush()) std::fprintf(stderr, "the order's store could not be folded\n");
  bench::printStoreOnDisk(store.dir(), cart.size(), stderr);
}

// The server's answer to "GetPrevOrderList" for an order of `lines` lines.
json savedOrderAnswer(int lines) {
  json items = json::array();
  for (int i = 0; i < lines; ++i) {
    const json l = bench::syntheticLine(i);
    items.push_back({{"Code", l["Barcode"]}, {"Id", std::to_string(i + 1)}, {"Kind", "bundle"},
                     {"Descript", l["Descript"]}, {"Ats", "120"}, {"AtsStatus", "True"}, {"Ots", "80"},
                     {"OtsStatus", "True"}, {"Sum", "6"}, {"Qty", "2"}, {"Price", "12.50"}, {"OrgPrice", "12.50"},
                     {"MinPrice", "10.00"}, {"Color", l["Color"]}, {"MultiColor", ""}, {"Bundle", "B6"},
                     {"Style", l["Style"]}, {"CancelDate", "03/01/2026"}, {"SizeCode", ""},
                     {"OverBooking", R"({"OverBookingMsg":"","OverBookingLimit":"False"})"}});
  }
  return {{"Error", nullptr},      {"CustomerId", "C1001"}, {"StoreId", "C1001-1"}, {"CustomerOrderDiscountRate", "0.00"},
          {"PriceLevel", "1"},     {"SohCancelDate", ""},   {"EditOrderItemList", items}};
}

// Its text, made off the main thread (as the stored orders below): the application's main
// thread never holds the tree of a big answer.
std::string savedOrderText(int lines) {
  return bench::madeOffMainThread([lines] { return savedOrderAnswer(lines).dump(); });
}

// The place of a step opened in the item list's code (`CartStepSite`, or a call found in its
// objects), as a path from the source tree's root and a line: "app/orders/X.cpp:12".
std::string siteName(const std::string& file, int line) {
  const fs::path root = fs::path(ORDER_TURNS_BENCH_SOURCE_DIR).lexically_normal();
  fs::path path = fs::path(file).lexically_normal();
  if (path.is_relative()) path = (root / path).lexically_normal();
  const fs::path relative = path.lexically_relative(root);
  const std::string shown = relative.empty() || *relative.begin() == ".." ? path.string() : relative.string();
  return shown + ":" + std::to_string(line);
}

// A window of the road begins: its longest turn, and its steps' turns, are counted from now.
void startWindow(bench::StallProbe& probe) {
  probe.takeLongest();
  probe.takeMarked();
}

// "@<site> <longest turn ms> <longest main-thread CPU in one turn ms>" for each kind of step
// opened in the item list since the window began (the turns it ran in, `CartStepSite`).
void reportSteps(bench::StallProbe& probe) {
  for (const auto& [site, turn] : probe.takeMarked()) std::printf("@%s %.3f %.3f\n", site.c_str(), turn.wallMs, turn.cpuMs);
}

// "<step> <longest turn ms> <longest main-thread CPU in one turn ms>" (the real-time roads add
// "<log KB>"), then the window's kinds of step (`reportSteps`).
void report(const char* step, bench::StallProbe& probe) {
  double cpu = 0;
  const double wall = probe.takeLongest(&cpu);
  std::printf("%s %.3f %.3f\n", step, wall, cpu);
  reportSteps(probe);
}

// The answer of "UpdateAllItemsForRealTime" for the synthetic cart of `lines` lines: each code's
// stock figures, the lines' own (`changed` false) or other ones for every line.
std::string realTimeAnswerText(int lines, bool changed) {
  return bench::madeOffMainThread([lines, changed] {
    json stocks = json::object();
    // The synthetic lines, and with other figures the catalogue item scanned before NEXT too
    // (every line of the cart; without, its figures stay its own as well).
    for (int i = 0; i < lines + (changed ? 1 : 0); ++i) {
      const std::string code = i < lines ? bench::syntheticLine(i)["Barcode"].get<std::string>() : "400000000002";
      stocks[code] =
          json{{"Ats", changed ? "119" : "120"},
               {"AtsStatus", "True"},
               {"Ots", changed ? "79" : "80"},
               {"OtsStatus", "True"},
               {"OverBooking", R"({"OverBookingMsg":"","OverBookingLimit":"False"})"}}
              .dump();
    }
    return json{{"Response", "True"}, {"Stocks", stocks.dump()}}.dump();
  });
}

// The size of the store's write-ahead log now, in KB.
double logKb(const fs::path& storeDir) {
  std::error_code ec;
  const auto bytes = fs::file_size(storeDir / orvo::OrderBackup::kDbFolder /
                                       (std::string(orvo::OrderBackup::kDbFile) + "-wal"),
                                   ec);
  return ec ? 0 : double(bytes) / 1024;
}

// The store's log as each of its records is written (on the thread that writes it), from
// construction to `stop`: the largest after a record that puts lines in (the lines that bring
// the join, with its first turn), and after a turn of the join (lines changed, then lines
// taken out).
class LogDuringJoin {
 public:
  explicit LogDuringJoin(fs::path storeDir) : dir_(std::move(storeDir)) {
    orvo::OrderBackup::setRecordHookForTesting([this](const json& what, bool done) {
      if (!done) return;
      const double kb = logKb(dir_);
      std::lock_guard<std::mutex> lock(mutex_);
      if (what == "join") {
        ++turns_;
        turnsPeakKb_ = std::max(turnsPeakKb_, kb);
      } else if (what == "append" || what == "change") {
        linesKb_ = std::max(linesKb_, kb);
      }
    });
  }
  ~LogDuringJoin() { stop(); }
  void stop() { orvo::OrderBackup::setRecordHookForTesting(nullptr); }
  double linesKb() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return linesKb_;
  }
  double turnsPeakKb() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return turnsPeakKb_;
  }
  // The join's turns written apart from the lines that brought them.
  int turns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return turns_;
  }

 private:
  const fs::path dir_;
  mutable std::mutex mutex_;
  int turns_ = 0;
  double linesKb_ = 0, turnsPeakKb_ = 0;
};

// The order on the confirmation screen after the item list's order was NEXT, saved and
// confirmed; nullptr when a step failed. A big order's rows wait packed by then, as a user
// finds them some time later.
orvo::LastSelectorViewController* savedFrom(OrderRoadHarness& t, orvo::OrderListViewController& list, int lines) {
  t.h->tap(list.btn_NextToGoToOrderInfoViewButton());
  auto& header = headerLoaded(t);
  if (!t.saveHeader(header) || !t.alertTitled("SO# ") || !t.press("OK") || !t.waitForRequests()) return nullptr;
  auto* last = t.top<orvo::LastSelectorViewController>();
  const orvo::GlobalSO& so = t.app.delegate->globalSO();
  if (!last || (lines >= int(orvo::kLinesPackedAfterSave) &&
                !t.app.runUntil([&] { return so.lastOrderListPacked && orvo::savedLinesFreed() > 0; })))
    return nullptr;
  return last;
}

// Back from the confirmation, then from the header: the item list, once it shows `lines`
// lines; nullptr when a step failed.
orvo::OrderListViewController* backToList(OrderRoadHarness& t, orvo::LastSelectorViewController& last,
                                          std::size_t lines) {
  if (!t.h->tapBarItem(last.navigationItem().leftBarButtonItem())) return nullptr;
  t.settle();
  auto* header = t.top<orvo::OrderInfoViewController>();
  if (!header || !t.h->tapBarItem(header->navigationItem().leftBarButtonItem())) return nullptr;
  t.settle();
  orvo::OrderListViewController* list = nullptr;
  if (!t.app.runUntil([&] {
        list = t.top<orvo::OrderListViewController>();
        return list && list->lineCount() == lines;
      }))
    return nullptr;
  t.waitForRequests();
  return list;
}

// Two catalogue items scanned into `list` while its read is held, then the read let go: true
// once the list holds `lines` read lines and both items.
// A small order (the floor) is read at once, on the main thread: the items are scanned after.
bool scansDuringRead(OrderRoadHarness& t, HeldRead& read, orvo::OrderListViewController& list, std::size_t lines) {
  const bool onWorker = lines >= orvo::kLinesPackedAfterSave;
  const std::size_t holds = onWorker ? 1 : 0;
  if (onWorker && !t.app.runUntil([&] { return read.reached(); })) return false;
  for (const char* code : {"400000000002", "400000000014"}) {
    const int asked = t.calls("GetPrice");
    t.app.devices->raiseBarcode(code);
    if (!t.app.runUntil([&] {
          return t.calls("GetPrice") == asked + 1 && list.scannedItem().Code == json(code) &&
                 t.app.delegate->activityHolds() == holds;
        }))
      return false;
  }
  read.release();
  if (!t.app.runUntil([&] { return !t.app.delegate->isActivityViewerShown() && list.lineCount() > lines; }))
    return false;
  if (!t.h->tapBarItem(list.nextBarButtonItem())) return false;
  t.settle();
  orvo::OrderBackup::standard().settle();
  return list.lineCount() == lines + 2;
}

// One road on `folder` with `lines` lines; prints a line of `report` per step.
int road(const std::string& which, const fs::path& folder, int lines) {
  // The header's start-up waits move by the harness on the road that saves through it first.
  std::optional<foundation::ScopedManualClock> clock;
  if (which == "own") clock.emplace();
  OrderRoadHarness t;
  // Each wait is for its event (a screen, an answer, the stored files), bounded as a
  // program's (testhome::kProgramWaitLimit): on a loaded machine the unoptimised back office
  // takes long over 20,000 lines, which is no part of the figures. A wait that runs out ends
  // the road, after it says what the screen showed (a wait of the main thread's; another
  // thread's says only what it waited for).
  testhome::programGiveUpReport() = [&t, which, lines] {
    if (!foundation::RunLoop::isMainThread()) return;
    std::fprintf(stderr, "the road \"%s\" at %d lines gave up\n", which.c_str(), lines);
    sayScreen(t);
  };
  // ORDER_TURNS_BENCH_HOLD=<operation>: the back office holds that operation's answers, so
  // that a road which waits for one gives up (the smoke check of what it says then).
  if (const char* held = std::getenv("ORDER_TURNS_BENCH_HOLD"); held && *held)
    t.server.setFault(held, backoffice::Fault::held());
  t.useFolder(folder);
  // A multi-order save makes one order per style: the duplicate's order has a few.
  // The stored orders are made off the main thread, so that the free blocks of their trees are
  // not left in the heap the road's main thread then uses.
  bench::madeOffMainThread([&] {
    if (which == "next" || which == "new" || which == "back" || which == "onto" || which == "backscan" ||
        which == "rtall" || which == "rtnone" || which == "edits")
      storeOrder(folder, syntheticCart(lines));
    if (which == "dup") storeOrder(folder, syntheticCart(lines, 4));
    return true;
  });
  const bool realTime = which == "rtall" || which == "rtnone";
  if (realTime && !t.defaults().setBool("RealtimeSoStatus", true).inForce()) fail(t, "real-time mode could not be set");
  bench::StallProbe probe;
  probe.waitUntilPosted();
  // Every step the item list opens marks the turn it runs in with its place.
  orvo::OrderListViewController::setStepHookForTesting(
      [&probe](const orvo::CartStepSite& site) { probe.mark(siteName(site.file, site.line)); });
  t.launch();
  if (!t.app.runUntil([&] { return t.app.delegate->storesChecked(); })) fail(t, "the stored files were not read");
  t.settle();
  if (which == "open") {
    t.server.setFault("GetPrevOrderList", backoffice::Fault::result(savedOrderText(lines)));
    auto* first = t.walkToItemList("maple", {0, 0}, 1);
    if (!first) fail(t, "no item list");
    t.app.delegate->AutoSaveFuncDataInit();
    t.app.delegate->globalSO().orderNumber = "20001";
    t.waitForRequests();
    startWindow(probe);
    if (!savedOrderOpened(t, *first, std::size_t(lines))) fail(t, "the saved order did not open");
    t.waitForRequests();
    report("open", probe);
  } else if (which == "next") {
    startWindow(probe);
    auto* list = t.takeUpOfferedOrder();
    if (!list || !t.app.runUntil([&] { return list->lineCount() == std::size_t(lines); }))
      fail(t, "the order was not taken up");
    t.waitForRequests();
    report("takeup", probe);
    t.h->tap(list->btn_NextToGoToOrderInfoViewButton());
    auto& header = headerLoaded(t);
    t.waitForRequests();
    report("next", probe);
    if (!t.saveHeader(header) || !t.alertTitled("SO# ")) fail(t, "the order was not saved");
    report("save", probe);
  } else if (which == "dup") {
    t.app.delegate->settings().multiSoFlag = true;
    ::services::requireInForce(t.defaults().setBool("MultiSo", true));
    auto* list = t.takeUpOfferedOrder();
    if (!list || !t.app.runUntil([&] { return list->lineCount() == std::size_t(lines); }))
      fail(t, "the order was not taken up");
    auto* last = savedFrom(t, *list, lines);
    if (!last) fail(t, "the order was not saved");
    startWindow(probe);
    auto* copy = t.duplicateFrom(*last, "maple", {0, 0}, 1);
    if (!copy || !t.app.runUntil([&] { return copy->lineCount() == std::size_t(lines); }))
      fail(t, "the duplicate did not open");
    t.waitForRequests();
    report("dup", probe);
  } else if (which == "merge") {
    t.server.setFault("GetPrevOrderList", backoffice::Fault::result(savedOrderText(lines)));
    auto* first = t.walkToItemList("maple", {0, 0}, 1);
    if (!first) fail(t, "no item list");
    // A stored order of 10 lines, which the item list takes up as it opens the saved one.
    const json stored = syntheticCart(kSmall);
    orvo::OrderBackup::standard().attach(stored, storedHead());
    t.app.delegate->globalSO().orderNumber = "20001";
    t.waitForRequests();
    startWindow(probe);
    // The stored lines are of the saved order's first items: each joins its item's line.
    if (!savedOrderOpened(t, *first, std::size_t(lines))) fail(t, "the saved order was not merged");
    t.waitForRequests();
    report("merge", probe);
  } else if (which == "onto") {
    t.server.setFault("GetPrevOrderList", backoffice::Fault::result(savedOrderText(lines)));
    auto* first = t.takeUpOfferedOrder();
    if (!first || !t.app.runUntil([&] { return first->lineCount() == std::size_t(lines); }))
      fail(t, "the order was not taken up");
    t.app.delegate->globalSO().orderNumber = "20001";
    t.waitForRequests();
    orvo::OrderBackup::standard().settle();
    startWindow(probe);
    LogDuringJoin log(orvo::OrderBackup::standard().dir());
    // The same items: every saved line joins the stored line of its item, a share a turn,
    // behind the activity viewer. The turns up to the one that takes the read lines (with the
    // first share of joins, or all of them when they are few), then the join's own turns, each
    // timed apart.
    first->navigationController()->pushViewController(orvo::makeScreen("OrderListView"), true);
    orvo::OrderListViewController* list = nullptr;
    if (!t.app.runUntil([&] {
          list = t.top<orvo::OrderListViewController>();
          return list && list != first &&
                 (list->lineCount() > std::size_t(lines) ||
                  (list->lineCount() == std::size_t(lines) && !t.app.delegate->isActivityViewerShown()));
        }))
      fail(t, "the saved order's lines were not taken");
    double takenCpu = 0;
    const double takenWall = probe.takeLongest(&takenCpu);
    reportSteps(probe);
    if (!t.app.runUntil([&] { return list->lineCount() == std::size_t(lines); }))
      fail(t, "the saved order was not opened onto it");
    t.waitForRequests();
    if (!t.app.runUntil([&] { return t.app.delegate->activityHolds() == 0; })) fail(t, "the joins did not end");
    // The application's turns end here: the wait for the store below is the bench's own.
    double turnsCpu = 0;
    const double turnsWall = probe.takeLongest(&turnsCpu);
    reportSteps(probe);
    orvo::OrderBackup::standard().settle();
    log.stop();
    if (lines > 500 && log.turns() < 1) fail(t, "the join wrote no turn of its own");
    std::printf("onto %.3f %.3f -1 %.1f %.1f\n", std::max(takenWall, turnsWall), std::max(takenCpu, turnsCpu),
                log.turnsPeakKb(), log.linesKb());
    std::printf("ontojoin %.3f %.3f\n", turnsWall, turnsCpu);
    // Each line holds both quantities (2 stored, 2 saved).
    const json cart = t.top<orvo::OrderListViewController>()->orderListArray();
    for (const auto& line : cart)
      if (line.value("Qty", "") != "4") fail(t, "a saved line did not join its item's");
  } else if (which == "back") {
    auto* list = t.takeUpOfferedOrder();
    if (!list || !t.app.runUntil([&] { return list->lineCount() == std::size_t(lines); }))
      fail(t, "the order was not taken up");
    auto* last = savedFrom(t, *list, lines);
    if (!last) fail(t, "the order was not saved");
    startWindow(probe);
    list = backToList(t, *last, std::size_t(lines));
    if (!list) fail(t, "the saved order was not shown again");
    report("back", probe);
    // A catalogue item, new to the order: one more line.
    t.app.devices->raiseBarcode("400000000002");
    t.waitForRequests();
    if (!t.h->tapBarItem(list->nextBarButtonItem())) fail(t, "the item could not be put in");
    if (!t.app.runUntil([&] { return list->lineCount() == std::size_t(lines) + 1; }))
      fail(t, "the item did not go in");
    t.waitForRequests();
    report("change", probe);
  } else if (which == "backscan") {
    auto* list = t.takeUpOfferedOrder();
    if (!list || !t.app.runUntil([&] { return list->lineCount() == std::size_t(lines); }))
      fail(t, "the order was not taken up");
    auto* last = savedFrom(t, *list, lines);
    if (!last) fail(t, "the order was not saved");
    HeldRead read;
    startWindow(probe);
    if (!t.h->tapBarItem(last->navigationItem().leftBarButtonItem())) fail(t, "no Back");
    t.settle();
    auto* header = t.top<orvo::OrderInfoViewController>();
    if (!header || !t.h->tapBarItem(header->navigationItem().leftBarButtonItem())) fail(t, "no Back on the header");
    t.settle();
    if (t.top<orvo::OrderListViewController>() != list || !scansDuringRead(t, read, *list, std::size_t(lines)))
      fail(t, "the scans made during the read were not kept");
    report("backscan", probe);
  } else if (which == "readscan") {
    auto* first = t.walkToItemList("maple", {0, 0}, 1);
    if (!first) fail(t, "no item list");
    t.app.delegate->AutoSaveFuncDataInit();
    bench::madeOffMainThread([&] {
      orvo::OrderBackup::standard().attach(syntheticCart(lines), storedHead());
      if (!orvo::OrderBackup::standard().flush()) std::fprintf(stderr, "the order's store could not be folded\n");
      return true;
    });
    t.waitForRequests();
    HeldRead read;
    startWindow(probe);
    first->navigationController()->pushViewController(orvo::makeScreen("OrderListView"), true);
    auto* list = t.top<orvo::OrderListViewController>();
    if (!list || list == first || !scansDuringRead(t, read, *list, std::size_t(lines)))
      fail(t, "the scans made during the read were not kept");
    report("readscan", probe);
  } else if (which == "own") {
    // A small order saved through the screens, and its lines repeated in the back office.
    auto* header = t.walkToHeader({"400000000002", "400000000014", "400000000026"});
    if (!header || !t.saveHeader(*header) || !t.alertTitled("SO# ") || !t.press("OK") || !t.waitForRequests())
      fail(t, "the order was not saved");
    auto* last = t.top<orvo::LastSelectorViewController>();
    std::string number;
    bench::madeOffMainThread([&] {
      t.server.withState([&](backoffice::State& s) {
        for (auto& [key, order] : s.salesOrders.items()) {
          if (!order.contains("Items") || !order["Items"].is_array() || order["Items"].empty()) continue;
          number = key;
          json repeated = json::array();
          for (int i = 0; i < lines; ++i) repeated.push_back(order["Items"][std::size_t(i) % order["Items"].size()]);
          order["Items"] = std::move(repeated);
        }
      });
      return true;
    });
    if (!last || number.empty()) fail(t, "no saved order in the back office");
    auto* list = backToList(t, *last, 3);
    if (!list) fail(t, "the saved order was not shown again");
    t.app.delegate->AutoSaveFuncDataInit();
    t.app.delegate->globalSO().orderNumber = number;
    t.waitForRequests();
    startWindow(probe);
    if (!savedOrderOpened(t, *list, std::size_t(lines))) fail(t, "the back office's order did not open");
    t.waitForRequests();
    report("own", probe);
  } else if (realTime) {
    auto* list = t.takeUpOfferedOrder();
    if (!list || !t.app.runUntil([&] { return list->lineCount() == std::size_t(lines); }))
      fail(t, "the order was not taken up");
    t.app.delegate->globalSO().orderNumber = "20001";
    t.server.setFault("UpdateAllItemsForRealTime",
                      backoffice::Fault::result(realTimeAnswerText(lines, which == "rtall")));
    // A catalogue item scanned: the server is behind the device until the item's NEXT sends
    // the whole cart.
    const int asked = t.calls("GetPrice");
    t.app.devices->raiseBarcode("400000000002");
    if (!t.app.runUntil([&] { return t.calls("GetPrice") == asked + 1 && list->isDetailShowing(); }))
      fail(t, "the item was not shown");
    t.waitForRequests();
    orvo::OrderBackup::standard().settle();
    if (!list->realTimeOutOfStep()) fail(t, "the order is in step with the server");
    const int sent = t.calls("UpdateAllItemsForRealTime");
    startWindow(probe);
    if (!t.h->tapBarItem(list->nextBarButtonItem())) fail(t, "no NEXT");
    // The server's record of the calls is asked last: each asking copies every call it
    // received, the cart's megabytes among them, on the main thread the probe times.
    if (!t.app.runUntil([&] {
          return !list->realTimeOutOfStep() && !list->stockFiguresComing() &&
                 list->lineCount() == std::size_t(lines) + 1 &&
                 t.calls("UpdateAllItemsForRealTime") == sent + 1;
        }))
      fail(t, "the whole cart's answer was not taken");
    t.waitForRequests();
    // The application's turns end here: the wait for the store below is the bench's own (the
    // main thread blocked until the record thread has written the change and folded the log).
    double cpu = 0;
    const double wall = probe.takeLongest(&cpu);
    reportSteps(probe);
    orvo::OrderBackup::standard().settle();
    std::printf("%s %.3f %.3f %.1f\n", which.c_str(), wall, cpu, logKb(orvo::OrderBackup::standard().dir()));
    // (Checked after the figures are taken: the list's lines are read as a copy.)
    if (list->orderListArray()[0].value("Ats", "") != (which == "rtall" ? "119" : "120"))
      fail(t, "the stock figures were not taken");
  } else if (which == "edits") {
    auto* list = t.takeUpOfferedOrder();
    if (!list || !t.app.runUntil([&] { return list->lineCount() == std::size_t(lines); }))
      fail(t, "the order was not taken up");
    t.waitForRequests();
    orvo::OrderBackup::standard().settle();
    // A catalogue item scanned (a line more), its unit price edited on the panel, then Next.
    const auto scanned = [&](const char* code) {
      const int asked = t.calls("GetPrice");
      t.app.devices->raiseBarcode(code);
      return t.app.runUntil([&] { return t.calls("GetPrice") == asked + 1 && list->scannedItem().Code == json(code); }) &&
             t.waitForRequests();
    };
    startWindow(probe);
    if (!scanned("400000000002") || !list->isDetailShowing()) fail(t, "the item was not shown");
    if (!t.h->tap(list->btn_EditPriceButton()) || !list->isEditPriceShowing()) fail(t, "no price to edit");
    if (!t.h->tap(list->txt_editPrice())) fail(t, "the price could not be typed");
    t.h->deleteBackward(8);
    t.h->typeText("9.10");
    if (!t.h->tap(list->btn_editPriceSaveButton())) fail(t, "the price could not be saved");
    t.settle();
    if (list->isEditPriceShowing() || !t.h->tapBarItem(list->nextBarButtonItem())) fail(t, "the price was not taken");
    t.settle();
    if (list->lineCount() != std::size_t(lines) + 1) fail(t, "the item did not go in");
    report("price", probe);
    // Another item scanned, then Delete on the panel: the cart as it was.
    if (!scanned("400000000003") || !t.h->tapBarItem(list->backBarButtonItem())) fail(t, "no Delete");
    t.settle();
    if (list->lineCount() != std::size_t(lines) + 1) fail(t, "the item was not deleted");
    report("delete", probe);
    // The first line swiped away.
    if (!t.h->swipeRow(*list->orderListTableView(), {0, 0}, ui::SwipeLeft) || !t.h->tap(t.h->findLabel("Delete")))
      fail(t, "no line to swipe away");
    t.settle();
    if (list->lineCount() != std::size_t(lines)) fail(t, "the line was not swiped away");
    report("swipe", probe);
    // In size mode a size item's colour is chosen first, then its sizes are entered on the
    // grid, whose NEXT merges them into the cart: two new sizes, then one of them set to 0 and
    // another size put in.
    t.app.delegate->settings().isUpcSizeMode = true;
    const auto grid = [&](const char* code, const std::vector<std::pair<const char*, const char*>>& sizes) {
      if (!scanned(code) || list->multiColorUpcArray().empty() || !t.h->tapText("Done")) return false;
      orvo::MultiColorTableView* g = nullptr;
      if (!t.app.runUntil([&] {
            g = t.top<orvo::MultiColorTableView>();
            return g && g->listContent().size() >= 4;
          }))
        return false;
      t.waitForRequests();
      for (const auto& [size, qty] : sizes) {
        int row = 0;
        while (row < int(g->listContent().size()) && g->listContent()[std::size_t(row)].value("SizeCode", "") != size) ++row;
        g->multiColorTableView()->scrollToRowAtIndexPath({0, row}, ui::ScrollPosition::Top, false);
        t.settle();
        auto* cell = dynamic_cast<orvo::CustomCellForMultiColor*>(g->multiColorTableView()->cellForRowAtIndexPath({0, row}));
        if (!cell || !t.h->type(&cell->txt_packQty(), "")) return false;
        t.h->deleteBackward(int(cell->txt_packQty().text().size()));
        t.h->typeText(qty);
        t.settle();
      }
      if (!t.h->tapBarItem(g->navigationItem().rightBarButtonItem())) return false;
      return t.app.runUntil([&] { return t.top<orvo::OrderListViewController>() == list; }) && t.waitForRequests();
    };
    // (TS100 WHT M, then L: S, M, L and XL on their grid.)
    if (!grid("400000000006", {{"S", "3"}, {"M", "2"}}) || list->lineCount() != std::size_t(lines) + 2)
      fail(t, "the grid's sizes did not go in");
    if (!grid("400000000007", {{"S", "0"}, {"L", "1"}}) || list->lineCount() != std::size_t(lines) + 2)
      fail(t, "the grid's sizes did not change");
    report("grid", probe);
  } else if (which == "new") {
    auto* selector = t.walkToSelector(1);
    if (!selector || !t.waitForAlert("Do you want to load previous order list?")) fail(t, "no order offered");
    startWindow(probe);
    t.press("No");
    if (!t.newOrderFrom(*selector, "maple", {0, 0}, 1)) fail(t, "no new order");
    t.waitForRequests();
    report("new", probe);
  }
  std::fflush(stdout);
  std::_Exit(0);  // the harness's own teardown is no part of the figures
}

// Runs this program with "--road"; its steps' figures, or nothing.
struct Figure {
  double wall = 0, cpu = 0;
  double logKb = -1;  // the store's log after the step, where the road says it
  // The join's road: the store's log at its peak as the join's turns were written, and as the
  // lines' own record left it.
  double turnsPeakKb = -1, linesKb = -1;
};

// What one road printed: its steps' figures, and the longest turn of each kind of step the item
// list opened in its windows (by its place, `CartStepSite`).
struct RoadFigures {
  std::map<std::string, Figure> steps;
  std::map<std::string, Figure> sites;
};

std::optional<RoadFigures> runRoad(const fs::path& self, const std::string& which, const fs::path& folder, int lines) {
  fs::create_directories(folder);
  const std::string command = bench::shellWord(self.string()) + " --road " + which + " " +
                              bench::shellWord(folder.string()) + " " + std::to_string(lines);
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  RoadFigures figures;
  char line[512], step[256];
  while (std::fgets(line, sizeof line, out)) {
    Figure f;
    if (line[0] == '@') {
      if (std::sscanf(line + 1, "%255s %lf %lf", step, &f.wall, &f.cpu) == 3) {
        Figure& most = figures.sites[step];
        most.wall = std::max(most.wall, f.wall);
        most.cpu = std::max(most.cpu, f.cpu);
      }
    } else if (std::sscanf(line, "%255s %lf %lf %lf %lf %lf", step, &f.wall, &f.cpu, &f.logKb, &f.turnsPeakKb,
                           &f.linesKb) >= 3) {
      figures.steps[step] = f;
    }
  }
  const int status = ::pclose(out);
  fs::remove_all(folder);
  if (figures.steps.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return figures;
}

// A place in the item list's code that opens a step (`CartStep`), found in the compiled code.
struct Opener {
  std::string site;      // as `siteName` gives it
  std::string function;  // the function (or lambda) it is in, as the compiler names it
};

// A function as the line tables name it, shortened for a line of the report: its parameters
// left out, and a lambda named by the function it is in.
std::string shortFunction(const std::string& name) {
  std::string out;
  int depth = 0;
  for (char c : name) {
    if (c == ')') --depth;
    if (depth == 0) out += c;
    if (c == '(') ++depth;
  }
  const std::string handler = "std::_Function_handler<";
  if (out.rfind(handler, 0) == 0) {
    const auto from = out.find(", ");
    const auto to = out.rfind(">::");
    if (from != std::string::npos && to != std::string::npos && to > from) {
      std::string inner = out.substr(from + 2, to - from - 2);
      const auto lambda = inner.rfind("::");
      return "a lambda in " + (lambda == std::string::npos ? inner : inner.substr(0, lambda));
    }
  }
  return out;
}

// The output of `command`, or nothing when it could not run or failed.
std::optional<std::string> outputOf(const std::string& command) {
  FILE* out = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!out) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  const int status = ::pclose(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Every place that opens a step of the item list, found by the compiler's own record of it: the
// step's constructor is never inlined, so each place is a call of it in the objects of the
// item list's library, with a relocation naming the constructor; the objects' line tables give
// the call's file and line (the innermost of any inlined function) and the function it is in.
// Nothing is looked for by a name in the sources: a step opened tomorrow anywhere in the
// library is found here. Or why they could not be listed.
std::variant<std::vector<Opener>, std::string> listOpeners() {
  std::vector<Opener> openers;
  std::set<std::string> seen;
  std::string objects = ORDER_TURNS_BENCH_STEP_OBJECTS;
  std::size_t objectCount = 0;
  for (std::size_t at = 0; at <= objects.size();) {
    const std::size_t bar = std::min(objects.find('|', at), objects.size());
    const std::string object = objects.substr(at, bar - at);
    at = bar + 1;
    if (object.empty()) continue;
    ++objectCount;
    const auto relocations = outputOf("readelf -rW -C " + bench::shellWord(object));
    if (!relocations) return "its relocations could not be read (readelf) from " + object;
    // "Relocation section '.rela<section>' ..." heads each section's relocations; a call of
    // the constructor is a relocation at the call's operand naming it.
    std::map<std::string, std::vector<unsigned long long>> calls;  // section -> addresses
    std::string section;
    std::istringstream in(*relocations);
    for (std::string line; std::getline(in, line);) {
      const std::string head = "Relocation section '.rela";
      if (line.rfind(head, 0) == 0) {
        section = line.substr(head.size(), line.find('\'', head.size()) - head.size());
        continue;
      }
      if (section.empty() || line.find("OrderListViewController::CartStep::CartStep(") == std::string::npos) continue;
      const unsigned long long offset = std::strtoull(line.c_str(), nullptr, 16);
      if (offset > 0) calls[section].push_back(offset - 1);  // within the call instruction
    }
    for (const auto& [from, addresses] : calls) {
      std::string command = "addr2line -a -f -C -i -e " + bench::shellWord(object) + " -j " + bench::shellWord(from);
      for (auto a : addresses) {
        char hex[32];
        std::snprintf(hex, sizeof hex, " 0x%llx", a);
        command += hex;
      }
      const auto places = outputOf(command);
      if (!places) return "the places of its calls could not be read (addr2line) from " + object;
      // Each address: "0x...", then (function, file:line) from the innermost function out.
      std::istringstream lines(*places);
      std::string line, function;
      bool innermost = false;
      for (int n = 0; std::getline(lines, line);) {
        if (line.rfind("0x", 0) == 0) {
          innermost = true;
          n = 0;
          continue;
        }
        if (!innermost) continue;
        if (n++ % 2 == 0) {
          function = line;
          continue;
        }
        innermost = false;
        const auto colon = line.rfind(':');
        if (colon == std::string::npos) return "a call's place could not be read: \"" + line + "\"";
        const int number = std::atoi(line.c_str() + colon + 1);
        if (line.substr(0, colon) == "??" || number <= 0) return "a call has no place in " + object + " (no line table)";
        const std::string site = siteName(line.substr(0, colon), number);
        if (seen.insert(site).second) openers.push_back({site, shortFunction(function)});
      }
    }
  }
  if (objectCount == 0) return "no objects of the item list's library were given";
  if (openers.empty()) return "no call of the step's constructor was found (its objects: " + objects + ")";
  std::sort(openers.begin(), openers.end(), [](const Opener& a, const Opener& b) { return a.site < b.site; });
  return openers;
}

}  // namespace

// The load average over the last minute, as /proc/loadavg gives it (-1 when unknown).
double loadNow() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

// The middle of `each` (the rounds' figures in order), "a, b, c" of them in the rounds' order,
// and the largest.
struct Rounds {
  double judged = 0, largest = 0;
  std::string each;
};
Rounds roundsOf(const std::vector<double>& inRounds) {
  Rounds r;
  std::vector<double> sorted = inRounds;
  std::sort(sorted.begin(), sorted.end());
  r.judged = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  r.largest = sorted.empty() ? 0 : sorted.back();
  for (double c : inRounds) r.each += (r.each.empty() ? "" : ", ") + std::to_string(int(c + 0.5));
  return r;
}

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The application's core keeps its files in OrvoMobile's folders, as the program does.
  foundation::Paths::setApplicationName(orvo::bundle::kAppName);
  if (argc >= 5 && std::string(argv[1]) == "--road") return road(argv[2], argv[3], std::atoi(argv[4]));
  const bool smoke = bench::smokeRun(argc, argv);
  const int rounds = smoke ? 1 : kRounds;
  // Each road at the floor's size and the judged ones ("--sizes=10,1000" runs those instead).
  std::vector<int> sizes = smoke ? std::vector<int>{kSmall, kSmokeLarge} : std::vector<int>{kSmall, kLarge, kLargest};
  if (smoke) std::printf("smoke run: big orders of 2,000 lines; the figures against their goals are a full run's\n");
  // "--roads=back,own" runs only those roads.
  std::vector<std::string> roads = {"open",     "next",     "new",      "dup", "merge", "onto",  "back",
                                    "backscan", "readscan", "own",      "rtall", "rtnone", "edits"};
  const std::vector<std::string> allRoads = roads;
  const auto listOf = [](const std::string& arg) {
    std::vector<std::string> out;
    std::string list = arg + ",";
    for (std::size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1)
      if (comma > at) out.push_back(list.substr(at, comma - at));
    return out;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--roads=", 0) == 0) roads = listOf(arg.substr(8));
    if (arg.rfind("--sizes=", 0) == 0) {
      sizes.clear();
      for (const auto& size : listOf(arg.substr(8))) sizes.push_back(std::atoi(size.c_str()));
      if (sizes.empty() || std::find_if(sizes.begin(), sizes.end(), [](int n) { return n < 1; }) != sizes.end()) {
        std::fprintf(stderr, "--sizes: sizes from 1, the floor first\n");
        return 2;
      }
    }
  }
  const bool everyRoad = roads == allRoads;
  const int floor = sizes.front();
  const std::vector<int> judgedSizes(sizes.begin() + (sizes.size() > 1 ? 1 : 0), sizes.end());
  char tmpl[] = "/tmp/orvo-turns-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::map<std::string, std::map<int, Figure>> longest;  // step -> lines -> longest turn
  std::map<std::string, std::map<int, std::vector<double>>> roundCpu;  // step -> lines -> each round's
  // Each kind of step (by its place): lines -> round -> its longest turn's CPU on any road, and
  // the roads that walked it.
  std::map<std::string, std::map<int, std::map<int, double>>> siteCpu;
  std::map<std::string, std::set<std::string>> siteRoads;
  const double loadBefore = loadNow();
  for (int round = 0; round < rounds; ++round)
    for (const auto& which : roads)
      for (int lines : sizes) {
        const auto figures = runRoad(self, which, root / "run", lines);
        if (!figures) {
          std::fprintf(stderr, "round %d: the road \"%s\" at %d lines failed\n", round + 1, which.c_str(), lines);
          fs::remove_all(root);
          return 1;
        }
        for (const auto& [step, f] : figures->steps) {
          Figure& most = longest[step][lines];
          most.wall = std::max(most.wall, f.wall);
          most.cpu = std::max(most.cpu, f.cpu);
          most.logKb = std::max(most.logKb, f.logKb);
          most.turnsPeakKb = std::max(most.turnsPeakKb, f.turnsPeakKb);
          most.linesKb = std::max(most.linesKb, f.linesKb);
          roundCpu[step][lines].push_back(f.cpu);
          std::printf("round %d, %s at %d lines: longest main-thread turn %.1f ms, of it CPU %.1f ms\n", round + 1,
                      step.c_str(), lines, f.wall, f.cpu);
        }
        for (const auto& [site, f] : figures->sites) {
          double& most = siteCpu[site][lines][round];
          most = std::max(most, f.cpu);
          siteRoads[site].insert(which);
        }
      }
  fs::remove_all(root);
  const double loadAfter = loadNow();
  const std::vector<std::pair<std::string, const char*>> names = {
      {"open", "opening a saved order from the server"},
      {"takeup", "Yes to the unfinished order offered, until its item list shows it"},
      {"next", "NEXT to the loaded order header"},
      {"save", "Save and Yes to the server's answer"},
      {"new", "a new order after declining the one offered"},
      {"dup", "DUPLICATE SO of a saved order in multi-order mode"},
      {"merge", "a saved order opened into an item list holding lines"},
      {"onto", "a saved order opened onto a big stored order"},
      {"ontojoin", "its join's turns, after the turn that takes the read lines"},
      {"back", "Back twice to a saved order's item list"},
      {"change", "the first change after Back to a saved order"},
      {"backscan", "two scans while a saved order's lines are read back"},
      {"readscan", "two scans while a big stored order is read"},
      {"own", "the back office's own saved order opened"},
      {"rtall", "real-time NEXT, every line's stock changed"},
      {"rtnone", "real-time NEXT, no line's stock changed"},
      {"price", "a scanned item's unit price edited, then Next"},
      {"delete", "a scanned item deleted on its panel"},
      {"swipe", "a line swiped away"},
      {"grid", "sizes entered on the size grid twice, each time NEXT"}};
  std::printf("load (1 min) %.1f before, %.1f after\n", loadBefore, loadAfter);
  const double boundKb = double(orvo::OrderBackup::kLogBoundBytes) / 1024;
  for (const auto& [step, name] : names) {
    if (!longest.count(step)) continue;
    for (const int size : judgedSizes) {
      if (!longest[step].count(size)) continue;
      const Figure big = longest[step][size], small = longest[step][floor];
      // Judged by the middle round (the rounds' longest turns in order): every round takes the
      // same road, so a turn of the road's own shows in most of them, while a pause of the
      // machine's (about 100 ms here under load, likely the virtual machine's host taking its
      // cores, which a thread's CPU clock counts as the thread's own) lands in one round and not
      // the others. The longest of any round is printed beside, with each round's.
      const Rounds r = roundsOf(roundCpu[step][size]);
      std::printf("%s, %d lines: longest main-thread CPU in one turn, in the middle round, %.1f ms (of "
                  "%zu rounds; floor: %.1f ms at %d lines; goal: under %.0f ms) %s; the longest of any round %.1f ms "
                  "(each round's %s ms); longest turn by the clock, waits included, %.1f ms (floor %.1f ms; goal: "
                  "under %.0f ms) %s\n",
                  name, size, r.judged, roundCpu[step][size].size(), small.cpu, floor, kGoalMs,
                  smoke ? "(not judged: smoke)" : r.judged < kGoalMs ? "MET" : "NOT MET", r.largest, r.each.c_str(),
                  big.wall, small.wall, kGoalMs, smoke ? "(not judged: smoke)" : big.wall < kGoalMs ? "MET" : "NOT MET");
      if (big.logKb >= 0)
        std::printf("%s, %d lines: the store's log once the change is written %.1f KB (bound: %.0f KB) %s\n", name,
                    size, big.logKb, boundKb, big.logKb <= boundKb ? "MET" : "NOT MET");
      if (big.turnsPeakKb >= 0)
        std::printf("%s, %d lines: the store's log at its peak as the join's turns were written %.1f KB (bound: "
                    "%.0f KB) %s; as the lines' own record left it (one transaction) %.1f KB\n",
                    name, size, big.turnsPeakKb, boundKb, big.turnsPeakKb <= boundKb ? "MET" : "NOT MET",
                    big.linesKb);
    }
  }
  // Every kind of step the item list opens (each place in its code that opens one), judged by
  // the longest turn it ran in on any road, by the main thread's CPU in the middle round. A
  // place that no road walked fails the run (only when every road ran: "--roads" picks some).
  const auto found = listOpeners();
  if (const auto* why = std::get_if<std::string>(&found)) {
    std::printf("steps of the item list: NOT JUDGED, the places that open one could not be listed: %s\n", why->c_str());
    return 1;
  }
  const auto& openers = std::get<std::vector<Opener>>(found);
  int unwalked = 0;
  std::printf("steps of the item list: %zu places open one\n", openers.size());
  for (const auto& opener : openers) {
    const auto walked = siteCpu.find(opener.site);
    if (walked == siteCpu.end()) {
      std::printf("step at %s (in %s): walked by no road%s\n", opener.site.c_str(), opener.function.c_str(),
                  everyRoad ? ": NO BENCH ROAD" : " of those run");
      ++unwalked;
      continue;
    }
    std::string on;
    for (const auto& r : siteRoads[opener.site]) on += (on.empty() ? "" : ", ") + r;
    for (const int size : judgedSizes) {
      std::vector<double> inRounds;
      for (const auto& [round, cpu] : walked->second[size]) inRounds.push_back(cpu);
      const Rounds r = roundsOf(inRounds);
      const double atFloor = walked->second.count(floor) ? roundsOf([&] {
        std::vector<double> v;
        for (const auto& [round, cpu] : walked->second[floor]) v.push_back(cpu);
        return v;
      }()).judged : 0;
      std::printf("step at %s (in %s; roads %s), %s lines: longest main-thread CPU in a turn it ran in, in the middle "
                  "round, %.1f ms (each round's %s ms; floor %.1f ms at %d lines; goal: under %.0f ms) %s\n",
                  opener.site.c_str(), opener.function.c_str(), on.c_str(), bench::withCommas(size).c_str(), r.judged,
                  r.each.c_str(), atFloor, floor, kGoalMs,
                  smoke ? "(not judged: smoke)" : inRounds.empty() ? "NOT MET (not walked at this size)"
                                                : r.judged < kGoalMs ? "MET" : "NOT MET");
    }
  }
  for (const auto& walked : siteCpu)
    if (std::none_of(openers.begin(), openers.end(), [&](const Opener& o) { return o.site == walked.first; }))
      std::printf("a step opened at %s was walked but is not among the places found in the library's objects\n",
                  walked.first.c_str());
  if (unwalked > 0 && everyRoad) {
    std::printf("steps of the item list: %d place(s) that open a step walked by no road: each needs a road here\n",
                unwalked);
    return 1;
  }
  return 0;
}
