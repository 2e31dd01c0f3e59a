// The longest main-thread turn on the steps of a big order's road, through the real screens
// and the application's own loop, on the back-office fixture: each step runs at 20,000 lines
// and, as its floor, at 10 lines.
//
//   open  a saved order opened from the server ("GetPrevOrderList"), until the item list
//         shows every line;
//   next  NEXT on an order taken up from disk, until the order header has loaded;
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
//         stored line of its item, 500 codes a turn); also run at 50,000 lines, where it prints
//         the store's write-ahead log during the join: its peak as each turn of the join is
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
// The real-time roads print the size of the store's write-ahead log once the change is written.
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
// 100 ms at 20,000 lines) judged in the middle round (the rounds' longest turns in order), the
// longest of any round and each round's printed beside: every round takes the same road, while
// a pause of the machine's (about 100 ms here, likely this virtual machine's host taking its
// cores, which a thread's CPU clock counts as the thread's own) lands in one round only. The smoke run (a
// minimum time under a tenth of a second) makes one round, its big orders of 2,000 lines: past
// the size from which a saved order's rows are packed, every road and step still runs, without
// the minutes of setting up, saving and reading 20,000-line orders.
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
#include <string>
#include <vector>

#include "app/core/BundleInfo.h"
#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/LastSelectorViewController.h"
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
// The join's road is run at this size too (the log's bound during a big join).
constexpr int kJoinLarge = 50000;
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

// "<step> <longest turn ms> <longest main-thread CPU in one turn ms>" (the real-time roads add
// "<log KB>").
void report(const char* step, bench::StallProbe& probe) {
  double cpu = 0;
  const double wall = probe.takeLongest(&cpu);
  std::printf("%s %.3f %.3f\n", step, wall, cpu);
}

// The answer of "UpdateAllItemsForRealTime" for the synthetic cart of `lines` lines: each code's
// stock figures, the lines' own (`changed` false) or other ones for every line.
std::string realTimeAnswerText(int lines, bool changed) {
  return bench::madeOffMainThread([lines, changed] {
    json stocks = json::object();
    for (int i = 0; i < lines; ++i) {
      const json l = bench::syntheticLine(i);
      stocks[l["Barcode"].get<std::string>()] =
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
        which == "rtall" || which == "rtnone")
      storeOrder(folder, syntheticCart(lines));
    if (which == "dup") storeOrder(folder, syntheticCart(lines, 4));
    return true;
  });
  const bool realTime = which == "rtall" || which == "rtnone";
  if (realTime && !t.defaults().setBool("RealtimeSoStatus", true).inForce()) fail(t, "real-time mode could not be set");
  bench::StallProbe probe;
  probe.waitUntilPosted();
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
    probe.takeLongest();
    if (!savedOrderOpened(t, *first, std::size_t(lines))) fail(t, "the saved order did not open");
    t.waitForRequests();
    report("open", probe);
  } else if (which == "next") {
    auto* list = t.takeUpOfferedOrder();
    if (!list || !t.app.runUntil([&] { return list->lineCount() == std::size_t(lines); }))
      fail(t, "the order was not taken up");
    t.waitForRequests();
    probe.takeLongest();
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
    probe.takeLongest();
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
    probe.takeLongest();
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
    probe.takeLongest();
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
    if (!t.app.runUntil([&] { return list->lineCount() == std::size_t(lines); }))
      fail(t, "the saved order was not opened onto it");
    t.waitForRequests();
    if (!t.app.runUntil([&] { return t.app.delegate->activityHolds() == 0; })) fail(t, "the joins did not end");
    // The application's turns end here: the wait for the store below is the bench's own.
    double turnsCpu = 0;
    const double turnsWall = probe.takeLongest(&turnsCpu);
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
    probe.takeLongest();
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
    probe.takeLongest();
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
    probe.takeLongest();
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
    probe.takeLongest();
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
    probe.takeLongest();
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
    orvo::OrderBackup::standard().settle();
    std::printf("%s %.3f %.3f %.1f\n", which.c_str(), wall, cpu, logKb(orvo::OrderBackup::standard().dir()));
    // (Checked after the figures are taken: the list's lines are read as a copy.)
    if (list->orderListArray()[0].value("Ats", "") != (which == "rtall" ? "119" : "120"))
      fail(t, "the stock figures were not taken");
  } else if (which == "new") {
    auto* selector = t.walkToSelector(1);
    if (!selector || !t.waitForAlert("Do you want to load previous order list?")) fail(t, "no order offered");
    probe.takeLongest();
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

std::optional<std::map<std::string, Figure>> runRoad(const fs::path& self, const std::string& which,
                                                     const fs::path& folder, int lines) {
  fs::create_directories(folder);
  const std::string command = bench::shellWord(self.string()) + " --road " + which + " " +
                              bench::shellWord(folder.string()) + " " + std::to_string(lines);
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  std::map<std::string, Figure> figures;
  char line[256], step[32];
  while (std::fgets(line, sizeof line, out)) {
    Figure f;
    if (std::sscanf(line, "%31s %lf %lf %lf %lf %lf", step, &f.wall, &f.cpu, &f.logKb, &f.turnsPeakKb, &f.linesKb) >= 3)
      figures[step] = f;
  }
  const int status = ::pclose(out);
  fs::remove_all(folder);
  if (figures.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return figures;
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

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The application's core keeps its files in OrvoMobile's folders, as the program does.
  foundation::Paths::setApplicationName(orvo::bundle::kAppName);
  if (argc >= 5 && std::string(argv[1]) == "--road") return road(argv[2], argv[3], std::atoi(argv[4]));
  const bool smoke = bench::smokeRun(argc, argv);
  const int rounds = smoke ? 1 : kRounds;
  const int large = smoke ? kSmokeLarge : kLarge;
  const int joinLarge = smoke ? kSmokeLarge : kJoinLarge;
  // Each road at the small and the large size; the join's road at the join's size too.
  const auto sizesOf = [&](const std::string& which) {
    std::vector<int> sizes = {kSmall, large};
    if (which == "onto" && joinLarge != large) sizes.push_back(joinLarge);
    return sizes;
  };
  if (smoke) std::printf("smoke run: big orders of 2,000 lines; the figures against their goals are a full run's\n");
  // "--roads=back,own" runs only those roads.
  std::vector<std::string> roads = {"open",     "next",     "new", "dup",   "merge", "onto",
                                    "back",     "backscan", "readscan", "own", "rtall", "rtnone"};
  for (int i = 1; i < argc; ++i)
    if (std::string arg = argv[i]; arg.rfind("--roads=", 0) == 0) {
      roads.clear();
      std::string list = arg.substr(8) + ",";
      for (std::size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1)
        if (comma > at) roads.push_back(list.substr(at, comma - at));
    }
  char tmpl[] = "/tmp/orvo-turns-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::map<std::string, std::map<int, Figure>> longest;  // step -> lines -> longest turn
  std::map<std::string, std::map<int, std::vector<double>>> roundCpu;  // step -> lines -> each round's
  const double loadBefore = loadNow();
  for (int round = 0; round < rounds; ++round)
    for (const auto& which : roads)
      for (int lines : sizesOf(which)) {
        const auto figures = runRoad(self, which, root / "run", lines);
        if (!figures) {
          std::fprintf(stderr, "round %d: the road \"%s\" at %d lines failed\n", round + 1, which.c_str(), lines);
          fs::remove_all(root);
          return 1;
        }
        for (const auto& [step, f] : *figures) {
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
      }
  fs::remove_all(root);
  const double loadAfter = loadNow();
  const std::vector<std::pair<std::string, const char*>> names = {
      {"open", "opening a saved order from the server"},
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
      {"rtnone", "real-time NEXT, no line's stock changed"}};
  std::printf("load (1 min) %.1f before, %.1f after\n", loadBefore, loadAfter);
  const double boundKb = double(orvo::OrderBackup::kLogBoundBytes) / 1024;
  for (const auto& [step, name] : names) {
    if (!longest.count(step)) continue;
    std::vector<int> sizes = {large};
    if ((step == "onto" || step == "ontojoin") && joinLarge != large) sizes.push_back(joinLarge);
    for (const int size : sizes) {
      if (!longest[step].count(size)) continue;
      const Figure big = longest[step][size], small = longest[step][kSmall];
      // Judged by the middle round (the rounds' longest turns in order): every round takes the
      // same road, so a turn of the road's own shows in most of them, while a pause of the
      // machine's (about 100 ms here under load, likely the virtual machine's host taking its
      // cores, which a thread's CPU clock counts as the thread's own) lands in one round and not
      // the others. The longest of any round is printed beside, with each round's.
      const std::vector<double>& inRounds = roundCpu[step][size];
      std::vector<double> cpus = inRounds;
      std::sort(cpus.begin(), cpus.end());
      const double judged = cpus.empty() ? 0 : cpus[cpus.size() / 2];
      std::string each;
      for (double c : inRounds) each += (each.empty() ? "" : ", ") + std::to_string(int(c + 0.5));
      std::printf("%s, %d lines: longest main-thread CPU in one turn, in the middle round, %.1f ms (of "
                  "%zu rounds; floor: %.1f ms at %d lines; goal: under %.0f ms) %s; the longest of any round %.1f ms "
                  "(each round's %s ms); longest turn by the clock, waits included, %.1f ms (floor %.1f ms; goal: "
                  "under %.0f ms) %s\n",
                  name, size, judged, cpus.size(), small.cpu, kSmall, kGoalMs,
                  !cpus.empty() && judged < kGoalMs ? "MET" : "NOT MET", big.cpu, each.c_str(), big.wall, small.wall,
                  kGoalMs, big.wall < kGoalMs ? "MET" : "NOT MET");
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
  return 0;
}
