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
//   back  the order taken up from disk saved, then Back twice from the confirmation to its
//         item list, until the list shows the saved lines again;
//   change then one item scanned and put in there, the first change after the save (the
//         backup takes the whole cart again);
//   backscan the back road, with two items scanned while the saved lines are read back
//         (the worker held until both are in), until the list holds the lines and both items;
//   backmany the back road with more items of the order scanned while its saved lines are
//         read back than join in one turn (the order's own items, made up in bulk at the back
//         office), until each has joined its line, a share a turn behind the activity viewer;
//   own   the back office's own saved order (saved through the screens, its lines repeated
//         in the back office to the size), opened from the server, as its answer shapes them;
//   rtall in real-time mode, on an order taken up from disk, a catalogue item scanned and
//         NEXT: the whole cart goes to the server, whose answer ("UpdateAllItemsForRealTime")
//         gives every line fresh stock figures, until the list holds them and the store has
//         written the change;
//   rtnone the same with an answer whose figures are the lines' own (no line changes).
//   edits on an order taken up from disk, a catalogue item scanned, its unit price edited and
//         Next ("price"); another scanned and deleted on its panel ("delete"); the first line
//         swiped away ("swipe"); another item scanned, its quantity typed on its panel and
//         Next ("qty"); the first line chosen and Next with its quantity as it was, so that
//         only the table and the totals are shown again ("reload"); the footer's tap, until
//         the subtotal lists the cart by date, and Close ("subtotal": it prints how much larger
//         the process is after); then with size items entered by their sizes a size item
//         scanned, its colour chosen, two sizes entered on the grid and NEXT, and again with
//         one size set to 0 and another put in ("grid": the grid's rows merged into the cart);
//   alerts with the stock warning and the earlier-order and duplicate questions on, on an order
//         taken up from disk: an item of negative stock scanned, OK to "This item is negative
//         ATS." and Next ("stockalert"); an item the customer has on an earlier order scanned,
//         Yes to "Are you sure you want to order?" and Next ("prevorder"); a prepack the
//         customer has on an open order scanned, Yes to "... for the same Style/Color" and Next
//         ("dupitem"); an item on an earlier order scanned and No to its question ("prevorderno").
//   rtitems in real-time mode with the duplicate question on, on an order taken up from disk:
//         an item scanned twice, the second time sent alone and its stock figures taken from
//         the server's answer ("rtqty"); a prepack the customer has on an open order scanned
//         and Yes to the question, the line sent alone and its figures taken ("rtdup").
// The real-time roads print the size of the store's write-ahead log once the change is written.
//
// Every road runs in both of the item list's modes (the settings' Multi Color SO switch): size
// mode, one table of the lines in cart order, and multi-colour SO mode, the lines in a section
// a style, the table reloaded whole after each change.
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
// Each road runs in both modes at every size, and a place is judged in each mode at each size;
// one that no road walks in a mode fails, so does one walked at some sizes only (at 10 lines, say:
// it has no figure where its turns are long), and so does a place a road walked that the finder
// did not find. The verdict is
// itself checked: ORDER_TURNS_BENCH_PLANT=1 reads the objects of a planted step
// (bench/order_turns_plant.cpp, compiled as the library's files are, linked nowhere) with the
// library's, and the run must then fail naming it; ORDER_TURNS_BENCH_UNFOUND=<file> makes the
// finder miss one file's places, which the roads still walk. A run's roads can be written to a
// record (ORDER_TURNS_BENCH_RECORD=<file>) and their figures judged again from it
// ("--judge=<file>", no road run): the smokes (scripts/bench-smokes) judge the smoke's own
// record so, with each plant, with a place's turns taken out of one mode's runs, and with them
// taken out of the runs at every size but the floor (order_turns_verdict_test.sh).
//
// A step is judged by its longest turn by the main thread's CPU; its longest turn by the clock
// (what a user waits, the main thread's waits included: a turn that sleeps on a lock uses no
// CPU) is printed beside it, for information. The clock was judged too, and its verdicts moved
// with the load: in three runs of every road (one beside 16 busy loops) every verdict by CPU
// read the same (MET, at most 13.2 ms), while by the clock one line read NOT MET in one of two
// runs at an ordinary load (Save at 50,000 lines, size mode: 100.8 ms in one round, with 0.3 ms
// of CPU, against 2.3 ms in the other run) and 13 lines beside the busy loops (101.5 to 831.0
// ms, against at most 13.2 ms of CPU): the main thread waiting for threads the load starves.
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
// the minutes of setting up, saving and reading 20,000-line orders. "--roads=back,edits" runs
// only those roads, "--modes=multicolour" (or "size") that mode, "--sizes=10,1000,50000" those
// sizes (the first the floor).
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
#include <tuple>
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
#include "app/orders/SubtotalViewController.h"
#include "bench/BenchSupport.h"
#include "bench/ItemListBench.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Files.h"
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
// What a step that only reads the cart may leave the process larger by (the subtotal): its
// screen's own views, nothing of the cart's size.
constexpr double kGrownGoalMb = 4;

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

// `codes` scanned into `list` while its read is held, then the read let go: true once the list
// holds the `lines` read lines and every scanned item (`added` of them new to the order, the
// others joined to its lines of their codes, a share a turn behind the viewer when they are
// many). A small order (the floor) is read at once, on the main thread: the items are scanned
// after.
bool scansDuringRead(OrderRoadHarness& t, HeldRead& read, orvo::OrderListViewController& list, std::size_t lines,
                     const std::vector<std::string>& codes, std::size_t added) {
  const bool onWorker = lines >= orvo::kLinesPackedAfterSave;
  const std::size_t holds = onWorker ? 1 : 0;
  if (onWorker && !t.app.runUntil([&] { return read.reached(); })) return false;
  for (const std::string& code : codes) {
    const int asked = t.calls("GetPrice");
    t.app.devices->raiseBarcode(code);
    if (!t.app.runUntil([&] {
          return t.calls("GetPrice") == asked + 1 && list.scannedItem().Code == json(code) &&
                 t.app.delegate->activityHolds() == holds;
        }))
      return false;
    // The item's panel closed, as the user goes on to the next scan.
    if (t.h->isReachable(list.nextBarButtonItem()->barView())) t.h->tapBarItem(list.nextBarButtonItem());
  }
  read.release();
  if (!t.app.runUntil([&] {
        return !t.app.delegate->isActivityViewerShown() && t.app.delegate->activityHolds() == 0 &&
               list.lineCount() == lines + added;
      }))
    return false;
  if (t.h->isReachable(list.nextBarButtonItem()->barView())) t.h->tapBarItem(list.nextBarButtonItem());
  t.settle();
  orvo::OrderBackup::standard().settle();
  return list.lineCount() == lines + added;
}

// The process's resident size now, in MB, or nothing when it cannot be read.
std::optional<double> residentMb() {
  auto read = foundation::files::readFile("/proc/self/statm");
  long pages = 0, resident = 0;
  if (!read.ok() || std::sscanf(read.bytes().c_str(), "%ld %ld", &pages, &resident) != 2) return std::nullopt;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

// Whether an alert whose message holds `text` is shown, once it is (false when none came).
bool alertHolding(OrderRoadHarness& t, const std::string& text) {
  return t.app.runUntil([&] {
    for (const auto& a : t.app.alerts())
      if (a.message.find(text) != std::string::npos) return true;
    return false;
  });
}

// An order of the back office's that a real-time order on the device names (its lines come as
// the device sends them), for the customer and store of `storedHead`.
void realTimeOrderInBackOffice(OrderRoadHarness& t, const std::string& number) {
  t.server.withState([&](backoffice::State& s) {
    s.salesOrders[number] = json{{"OrderNumber", number}, {"RealTime", true},      {"PriceLevel", "1"},
                                 {"CustomerId", "C1001"}, {"StoreId", "C1001-1"}, {"Items", json::array()}};
  });
}

// The customer of the stored orders holds `code` on an earlier order (SO10042, 4 units):
// its scan asks the earlier-order question, or for a prepack with duplicates handled, the
// duplicate's.
void onAnEarlierOrder(OrderRoadHarness& t, const std::string& code) {
  t.server.withState([&](backoffice::State& s) {
    s.catalogue.pricing["history"]["C1001"][code] = {
        {"BeforeTotal", 4}, {"BeforeTime", 2}, {"BeforeOrderNum", "SO10042"}, {"InvDateAndQty", json::array()}};
  });
}

// One road on `folder` with `lines` lines, in multi-colour SO mode or not; prints a line of
// `report` per step.
int road(const std::string& which, const fs::path& folder, int lines, bool multiColour) {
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
    if (which == "next" || which == "new" || which == "back" || which == "backscan" || which == "backmany" ||
        which == "rtall" || which == "rtnone" || which == "edits" || which == "alerts" || which == "rtitems")
      storeOrder(folder, syntheticCart(lines));
    if (which == "dup") storeOrder(folder, syntheticCart(lines, 4));
    return true;
  });
  const bool realTime = which == "rtall" || which == "rtnone";
  if ((realTime || which == "rtitems") && !t.defaults().setBool("RealtimeSoStatus", true).inForce())
    fail(t, "real-time mode could not be set");
  // The mode the order type screen reads as the order begins (the settings' switch).
  if (!t.defaults().setBool(orvo::defaults::MultiColorSoStatus, multiColour).inForce())
    fail(t, "the multi-colour SO switch could not be set");
  if (which == "alerts" || which == "rtitems") {
    if ((which == "alerts" && (!t.defaults().setBool("previousOrderFunc", true).inForce() ||
                               !t.defaults().setBool(orvo::defaults::negativeStocksFunc, true).inForce())) ||
        !t.defaults().setBool("DupItemStatus", true).inForce())
      fail(t, "the earlier-order questions could not be set");
    onAnEarlierOrder(t, "400000000003");  // a size of TS100 BLK
    onAnEarlierOrder(t, "500000000003");  // a prepack of HD400 (every size in stock)
    if (which == "alerts") onAnEarlierOrder(t, "400000000004");  // TS100 BLK XL, answered No
  }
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
  } else if (which == "backscan" || which == "backmany") {
    const bool many = which == "backmany";
    // backmany: the order's own items, made up in bulk at the back office, so that each scan
    // of one is a held line that joins the order's line of its code.
    if (many)
      t.server.withState([&](backoffice::State& s) {
        s.catalogue.bulk = {9100000000000, lines, "TS100", "BLK", "M", 120, 80};
      });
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
    // backmany: more than a turn of held lines, each of a code of the order.
    std::vector<std::string> codes = {"400000000002", "400000000014"};
    if (many) {
      codes.clear();
      const int count = std::min(lines, int(orvo::OrderListViewController::kJoinsATurn) + 50);
      for (int i = 0; i < count; ++i) codes.push_back(bench::syntheticLine(i)["Barcode"].get<std::string>());
    }
    if (t.top<orvo::OrderListViewController>() != list ||
        !scansDuringRead(t, read, *list, std::size_t(lines), codes, many ? 0 : 2))
      fail(t, many ? "the many scans made during the read did not join the order's lines"
                   : "the scans made during the read were not kept");
    report(which.c_str(), probe);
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
    // Another catalogue item scanned (a line more), its quantity typed on its panel (each key
    // a change of its line), then Next.
    if (!scanned("400000000004") || !list->isDetailShowing() || !t.h->type(list->txt_Qty(), ""))
      fail(t, "no quantity to type");
    t.h->deleteBackward(int(list->txt_Qty()->text().size()));
    t.h->typeText("5");
    t.settle();
    if (!t.h->tapBarItem(list->nextBarButtonItem())) fail(t, "the typed quantity could not be saved");
    t.settle();
    report("qty", probe);
    if (list->lineCount() != std::size_t(lines) + 1 ||
        list->getItemDicByBarcode("400000000004").value("Qty", "") != "5")
      fail(t, "the typed quantity did not reach the line");
    // The first line chosen, then Next with its quantity as it was: nothing changes, the table
    // and the totals are shown again.
    const std::string units = list->lbl_tUnites()->text();
    startWindow(probe);
    if (!t.h->chooseRow(*list->orderListTableView(), {0, 0}) || !list->isDetailShowing()) fail(t, "no line to choose");
    t.settle();
    if (!t.h->tapBarItem(list->nextBarButtonItem())) fail(t, "no Next for the chosen line");
    t.settle();
    report("reload", probe);
    if (list->isDetailShowing() || list->lineCount() != std::size_t(lines) + 1 || list->lbl_tUnites()->text() != units)
      fail(t, "the chosen line changed the order");
    // The footer's tap: the subtotal by date, until it lists them, then Close. The process
    // afterwards against before (what the subtotal left behind).
    const auto before = residentMb();
    if (!before) fail(t, "the process's size could not be read (/proc/self/statm)");
    startWindow(probe);
    if (!t.h->tap(list->footerImageView())) fail(t, "no footer to tap");
    t.settle();
    auto* subtotal = t.top<orvo::SubtotalViewController>();
    if (!subtotal || subtotal->listContent().empty() || subtotal->lbl_totalQty()->text() != units)
      fail(t, "the subtotal did not list the order");
    if (!t.h->tapBarItem(subtotal->navigationItem().leftBarButtonItem())) fail(t, "no Close on the subtotal");
    t.settle();
    if (t.top<orvo::OrderListViewController>() != list) fail(t, "the subtotal did not close");
    report("subtotal", probe);
    const auto after = residentMb();
    if (!after) fail(t, "the process's size could not be read (/proc/self/statm)");
    std::printf("#grown subtotal %.1f\n", *after - *before);
    startWindow(probe);
    // With size items entered by their sizes (the login's size option), a size item's colour
    // is chosen first, then its sizes are entered on the grid, whose NEXT merges them into the
    // cart: two new sizes, then one of them set to 0 and another size put in.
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
    if (!grid("400000000006", {{"S", "3"}, {"M", "2"}}) || list->lineCount() != std::size_t(lines) + 3)
      fail(t, "the grid's sizes did not go in");
    if (!grid("400000000007", {{"S", "0"}, {"L", "1"}}) || list->lineCount() != std::size_t(lines) + 3)
      fail(t, "the grid's sizes did not change");
    report("grid", probe);
  } else if (which == "alerts") {
    auto* list = t.takeUpOfferedOrder();
    if (!list || !t.app.runUntil([&] { return list->lineCount() == std::size_t(lines); }))
      fail(t, "the order was not taken up");
    t.waitForRequests();
    orvo::OrderBackup::standard().settle();
    // An item scanned, Yes (OK) to the question (warning) its answer raises, then Next: one
    // line more.
    const auto askedAndTaken = [&](const char* code, const char* question, std::size_t count, const char* yes) {
      t.app.devices->raiseBarcode(code);
      if (!alertHolding(t, question)) fail(t, "the question did not come");
      if (!t.press(yes)) fail(t, "no answer to the question");
      t.settle();
      t.waitForRequests();
      if (!t.h->tapBarItem(list->nextBarButtonItem())) fail(t, "no Next after the question");
      t.settle();
      if (list->lineCount() != count) fail(t, "the item did not go in after Yes");
    };
    startWindow(probe);
    askedAndTaken("400000000001", "This item is negative ATS.", std::size_t(lines) + 1, "OK");
    report("stockalert", probe);
    askedAndTaken("400000000003", "Are you sure you want to order?", std::size_t(lines) + 2, "Yes");
    report("prevorder", probe);
    askedAndTaken("500000000003", "for the same Style/Color", std::size_t(lines) + 3, "Yes");
    report("dupitem", probe);
    // An item on an earlier order scanned and No to the question: the scan goes, the order
    // stays as it was.
    t.app.devices->raiseBarcode("400000000004");
    if (!alertHolding(t, "Are you sure you want to order?")) fail(t, "the question did not come");
    if (!t.press("No")) fail(t, "no No to the question");
    t.settle();
    t.waitForRequests();
    if (list->lineCount() != std::size_t(lines) + 3) fail(t, "No to the question changed the order");
    report("prevorderno", probe);
  } else if (which == "rtitems") {
    auto* list = t.takeUpOfferedOrder();
    if (!list || !t.app.runUntil([&] { return list->lineCount() == std::size_t(lines); }))
      fail(t, "the order was not taken up");
    realTimeOrderInBackOffice(t, "20001");
    t.app.delegate->globalSO().orderNumber = "20001";
    t.waitForRequests();
    orvo::OrderBackup::standard().settle();
    const auto scanned = [&](const char* code) {
      const int asked = t.calls("GetPrice");
      t.app.devices->raiseBarcode(code);
      if (!t.app.runUntil([&] { return t.calls("GetPrice") == asked + 1 && list->scannedItem().Code == json(code); }))
        fail(t, "the item was not shown");
      t.settle();
    };
    // An item scanned, then again: the second unit goes to the server alone, whose answer
    // gives its stock figures.
    scanned("400000000002");
    t.waitForRequests();
    const int sent = t.calls("UpdateItemInfoForRealTime");
    startWindow(probe);
    t.app.devices->raiseBarcode("400000000002");  // the item on display: not priced again
    if (!t.app.runUntil([&] { return t.calls("UpdateItemInfoForRealTime") == sent + 1; }) || !t.waitForRequests())
      fail(t, "the second unit was not sent");
    t.settle();
    report("rtqty", probe);
    if (list->getItemDicByBarcode("400000000002").value("Qty", "") != "2") fail(t, "the second unit was not taken");
    // A prepack on an open order: Yes to the question sends its line alone, and the answer
    // gives its figures.
    const int dupSent = t.calls("UpdateDupItemHandlingForRealTime");
    startWindow(probe);
    t.app.devices->raiseBarcode("500000000003");
    if (!alertHolding(t, "for the same Style/Color")) fail(t, "the duplicate's question did not come");
    if (!t.press("Yes")) fail(t, "no Yes to the duplicate's question");
    if (!t.app.runUntil([&] { return t.calls("UpdateDupItemHandlingForRealTime") == dupSent + 1; }) ||
        !t.waitForRequests())
      fail(t, "the duplicate's line was not sent");
    t.settle();
    report("rtdup", probe);
    if (list->lineCount() != std::size_t(lines) + 2) fail(t, "the duplicate's line did not go in");
  } else if (which == "new") {
    auto* selector = t.walkToSelector(1);
    if (!selector || !t.waitForAlert("Do you want to load previous order list?")) fail(t, "no order offered");
    startWindow(probe);
    t.press("No");
    if (!t.newOrderFrom(*selector, "maple", {0, 0}, 1)) fail(t, "no new order");
    t.waitForRequests();
    report("new", probe);
  }
  if (t.app.delegate->settings().multiColorSoFlag != multiColour) fail(t, "the road did not run in its mode");
  std::fflush(stdout);
  std::_Exit(0);  // the harness's own teardown is no part of the figures
}

// A step's figures as a road printed them.
struct Figure {
  double wall = 0, cpu = 0;
  double logKb = -1;  // the store's log after the step, where the road says it
  // The join's road: the store's log at its peak as the join's turns were written, and as the
  // lines' own record left it.
  double turnsPeakKb = -1, linesKb = -1;
};

// The item list's two modes (the settings' Multi Color SO switch): the word a road's process is
// given, and the name the figures are printed under.
struct Mode {
  const char* word;
  const char* name;
  bool multiColour;
};
constexpr Mode kModes[] = {{"size", "size mode", false}, {"multicolour", "multi-colour SO mode", true}};

// What one road printed in one mode: its steps' figures, the longest turn of each kind of step
// the item list opened in its windows (by its place, `CartStepSite`), and the process's growth
// over the steps that print it ("#grown <step> <MB>").
struct RoadFigures {
  std::map<std::string, Figure> steps;
  std::map<std::string, Figure> sites;
  std::map<std::string, double> grownMb;
};

// A road's lines as its process printed them, read into its figures.
RoadFigures readRoad(const std::vector<std::string>& lines) {
  RoadFigures figures;
  char step[256];
  for (const auto& line : lines) {
    Figure f;
    double mb = 0;
    if (line[0] == '@') {
      if (std::sscanf(line.c_str() + 1, "%255s %lf %lf", step, &f.wall, &f.cpu) == 3) {
        Figure& most = figures.sites[step];
        most.wall = std::max(most.wall, f.wall);
        most.cpu = std::max(most.cpu, f.cpu);
      }
    } else if (line[0] == '#') {
      if (std::sscanf(line.c_str(), "#grown %255s %lf", step, &mb) == 2) figures.grownMb[step] = mb;
    } else if (std::sscanf(line.c_str(), "%255s %lf %lf %lf %lf %lf", step, &f.wall, &f.cpu, &f.logKb, &f.turnsPeakKb,
                           &f.linesKb) >= 3) {
      figures.steps[step] = f;
    }
  }
  return figures;
}

// Runs this program with "--road" in `mode`: the lines it printed (its figures), or nothing
// when it failed.
std::optional<std::vector<std::string>> runRoad(const fs::path& self, const std::string& which, const Mode& mode,
                                                const fs::path& folder, int lines) {
  fs::create_directories(folder);
  const std::string command = bench::shellWord(self.string()) + " --road " + which + " " +
                              bench::shellWord(folder.string()) + " " + std::to_string(lines) + " " + mode.word;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  std::vector<std::string> printed;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) printed.push_back(std::move(text));
  }
  const int status = ::pclose(out);
  fs::remove_all(folder);
  if (readRoad(printed).steps.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return printed;
}

// One road's run as a record keeps it: which, in what mode, at what size, in which round, and
// what its process printed.
struct RoadRun {
  int round = 0;
  std::string which, mode;
  int lines = 0;
  std::vector<std::string> printed;
};

// The runs of a whole run written to `path` (ORDER_TURNS_BENCH_RECORD), so that its figures
// can be judged again without running the roads ("--judge=<path>"): a line "road <round>
// <which> <mode> <lines>" before each run's lines, "end" after them.
bool writeRecord(const fs::path& path, const std::vector<RoadRun>& runs, const std::vector<int>& sizes) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "sizes");
  for (int size : sizes) std::fprintf(f, " %d", size);
  std::fprintf(f, "\n");
  for (const auto& run : runs) {
    std::fprintf(f, "road %d %s %s %d\n", run.round, run.which.c_str(), run.mode.c_str(), run.lines);
    for (const auto& line : run.printed) std::fprintf(f, "%s\n", line.c_str());
    std::fprintf(f, "end\n");
  }
  return std::fclose(f) == 0;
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

// The source file a line table's file names, or nothing (`why` says why) when it cannot be
// told. A unity batch's file (CMake's "unity_N_cxx.cxx") holds no code of its own, only its
// files' includes; GNU addr2line reads the compiler's DWARF 5 line tables' file 1, the batch's
// first file, as file 0, the batch's own: code said to be the batch's is its first file's.
std::optional<std::string> ownFile(const std::string& file, std::string& why) {
  const fs::path path(file);
  if (path.extension() != ".cxx" || path.parent_path().filename() != "Unity") return file;
  auto batch = foundation::files::readFile(path);
  if (!batch.ok()) {
    why = batch.problem().describe();
    return std::nullopt;
  }
  std::istringstream lines(batch.bytes());
  const std::string include = "#include \"";
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(include, 0) == 0 && line.size() > include.size() + 1)
      return line.substr(include.size(), line.rfind('"') - include.size());
  why = file + ": a unity batch without an include";
  return std::nullopt;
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
std::variant<std::vector<Opener>, std::string> listOpeners(const std::string& objects) {
  std::vector<Opener> openers;
  std::set<std::string> seen;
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
        std::string why;
        const auto source = ownFile(line.substr(0, colon), why);
        if (!source) return "a call's source file could not be told: " + why;
        const std::string site = siteName(*source, number);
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

// A record written by a run (`writeRecord`): the sizes it ran and its roads' runs, or nothing
// when it cannot be read whole.
std::optional<std::pair<std::vector<int>, std::vector<RoadRun>>> readRecord(const fs::path& path) {
  auto read = foundation::files::readFile(path, {.maxBytes = std::size_t(256) << 20});
  if (!read.ok()) {
    std::fprintf(stderr, "%s\n", read.problem().describe().c_str());
    return std::nullopt;
  }
  std::istringstream in(read.take());
  std::string line;
  if (!std::getline(in, line) || line.rfind("sizes", 0) != 0) return std::nullopt;
  std::vector<int> sizes;
  std::istringstream head(line.substr(5));
  for (int size; head >> size;) sizes.push_back(size);
  std::vector<RoadRun> runs;
  bool open = false;
  while (std::getline(in, line)) {
    if (open && line == "end") {
      open = false;
      continue;
    }
    if (open) {
      runs.back().printed.push_back(line);
      continue;
    }
    RoadRun run;
    char which[64], mode[64];
    if (std::sscanf(line.c_str(), "road %d %63s %63s %d", &run.round, which, mode, &run.lines) != 4)
      return std::nullopt;
    run.which = which;
    run.mode = mode;
    runs.push_back(std::move(run));
    open = true;
  }
  if (open || sizes.empty() || runs.empty()) return std::nullopt;
  return std::make_pair(std::move(sizes), std::move(runs));
}

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The application's core keeps its files in OrvoMobile's folders, as the program does.
  foundation::Paths::setApplicationName(orvo::bundle::kAppName);
  if (argc >= 6 && std::string(argv[1]) == "--road") {
    for (const Mode& mode : kModes)
      if (mode.word == std::string(argv[5])) return road(argv[2], argv[3], std::atoi(argv[4]), mode.multiColour);
    std::fprintf(stderr, "no such mode: %s\n", argv[5]);
    return 2;
  }
  const bool smoke = bench::smokeRun(argc, argv);
  const int rounds = smoke ? 1 : kRounds;
  // Each road at the floor's size and the judged ones ("--sizes=10,1000" runs those instead).
  std::vector<int> sizes = smoke ? std::vector<int>{kSmall, kSmokeLarge} : std::vector<int>{kSmall, kLarge, kLargest};
  if (smoke) std::printf("smoke run: big orders of 2,000 lines; the figures against their goals are a full run's\n");
  // "--roads=back,own" runs only those roads.
  std::vector<std::string> roads = {"open", "next",   "new",   "dup",    "back",  "backscan", "backmany",
                                    "own",  "rtall",  "rtnone", "edits", "alerts", "rtitems"};
  const std::vector<std::string> allRoads = roads;
  // "--modes=multicolour" runs only that mode.
  std::vector<std::string> modes;
  for (const Mode& mode : kModes) modes.push_back(mode.word);
  const std::vector<std::string> allModes = modes;
  std::optional<fs::path> judged;  // "--judge=<record>": a run's figures judged again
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
    if (arg.rfind("--modes=", 0) == 0) modes = listOf(arg.substr(8));
    if (arg.rfind("--judge=", 0) == 0) judged = fs::path(arg.substr(8));
    if (arg.rfind("--sizes=", 0) == 0) {
      sizes.clear();
      for (const auto& size : listOf(arg.substr(8))) sizes.push_back(std::atoi(size.c_str()));
      if (sizes.empty() || std::find_if(sizes.begin(), sizes.end(), [](int n) { return n < 1; }) != sizes.end()) {
        std::fprintf(stderr, "--sizes: sizes from 1, the floor first\n");
        return 2;
      }
    }
  }
  for (const auto& mode : modes)
    if (std::none_of(std::begin(kModes), std::end(kModes), [&](const Mode& m) { return mode == m.word; })) {
      std::fprintf(stderr, "--modes: size, multicolour\n");
      return 2;
    }
  const auto modeName = [](const std::string& word) {
    for (const Mode& mode : kModes)
      if (word == mode.word) return std::string(mode.name);
    return word;
  };
  // The roads' runs: made here, or read from a record ("--judge").
  std::vector<RoadRun> runs;
  const double loadBefore = loadNow();
  if (judged) {
    auto record = readRecord(*judged);
    if (!record) {
      std::fprintf(stderr, "the record %s could not be read\n", judged->c_str());
      return 2;
    }
    sizes = std::move(record->first);
    runs = std::move(record->second);
    std::set<std::string> inRecord, modesInRecord;
    for (const auto& run : runs) {
      inRecord.insert(run.which);
      modesInRecord.insert(run.mode);
    }
    roads.assign(inRecord.begin(), inRecord.end());
    modes.assign(modesInRecord.begin(), modesInRecord.end());
    std::printf("the figures of the record %s judged again\n", judged->c_str());
  } else {
    // The roads' folders lie in $TMPDIR (a test's own folder, when a test runs the bench).
    std::error_code tmpError;
    std::string tmpl = (fs::temp_directory_path(tmpError) / "orvo-turns-bench-XXXXXX").string();
    if (tmpError || !::mkdtemp(tmpl.data())) {
      std::fprintf(stderr, "no folder for the roads in %s\n", tmpl.c_str());
      return 1;
    }
    const fs::path root = tmpl;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    for (int round = 0; round < rounds; ++round)
      for (const auto& which : roads)
        for (const auto& modeWord : modes)
          for (int lines : sizes) {
            const Mode& mode = *std::find_if(std::begin(kModes), std::end(kModes),
                                             [&](const Mode& m) { return modeWord == m.word; });
            auto printed = runRoad(self, which, mode, root / "run", lines);
            if (!printed) {
              std::fprintf(stderr, "round %d: the road \"%s\" at %d lines in %s failed\n", round + 1, which.c_str(),
                           lines, mode.name);
              fs::remove_all(root);
              return 1;
            }
            runs.push_back({round, which, mode.word, lines, std::move(*printed)});
          }
    fs::remove_all(root);
    if (const char* record = std::getenv("ORDER_TURNS_BENCH_RECORD"); record && *record)
      if (!writeRecord(record, runs, sizes)) std::fprintf(stderr, "the record %s could not be written\n", record);
  }
  std::sort(roads.begin(), roads.end());
  std::sort(modes.begin(), modes.end());
  std::vector<std::string> everyRoadSorted = allRoads, everyModeSorted = allModes;
  std::sort(everyRoadSorted.begin(), everyRoadSorted.end());
  std::sort(everyModeSorted.begin(), everyModeSorted.end());
  // Every road ran in every mode at every size (a record judged again may lack runs): only then
  // is a step that no run walked (in a mode, at a size) a road missing here.
  std::set<std::tuple<std::string, std::string, int>> ran;
  for (const auto& run : runs) ran.emplace(run.which, run.mode, run.lines);
  bool everyRun = true;
  for (const auto& which : roads)
    for (const auto& mode : modes)
      for (const int size : sizes) everyRun = everyRun && ran.count({which, mode, size}) > 0;
  const bool everyRoad = roads == everyRoadSorted && modes == everyModeSorted && everyRun;
  const int floor = sizes.front();
  const std::vector<int> judgedSizes(sizes.begin() + (sizes.size() > 1 ? 1 : 0), sizes.end());
  // mode -> step -> lines -> the longest turn, each round's CPU, the process's growth.
  std::map<std::string, std::map<std::string, std::map<int, Figure>>> longest;
  std::map<std::string, std::map<std::string, std::map<int, std::vector<double>>>> roundCpu;
  std::map<std::string, std::map<std::string, std::map<int, double>>> grown;
  // Each kind of step (by its place): mode -> lines -> round -> its longest turn's CPU on any
  // road, and the roads (in their modes) that walked it.
  std::map<std::string, std::map<std::string, std::map<int, std::map<int, double>>>> siteCpu;
  std::map<std::string, std::set<std::string>> siteRoads;
  for (const auto& run : runs) {
    const RoadFigures figures = readRoad(run.printed);
    for (const auto& [step, f] : figures.steps) {
      Figure& most = longest[run.mode][step][run.lines];
      most.wall = std::max(most.wall, f.wall);
      most.cpu = std::max(most.cpu, f.cpu);
      most.logKb = std::max(most.logKb, f.logKb);
      most.turnsPeakKb = std::max(most.turnsPeakKb, f.turnsPeakKb);
      most.linesKb = std::max(most.linesKb, f.linesKb);
      roundCpu[run.mode][step][run.lines].push_back(f.cpu);
      std::printf("round %d, %s at %d lines, %s: longest main-thread turn %.1f ms, of it CPU %.1f ms\n", run.round + 1,
                  step.c_str(), run.lines, modeName(run.mode).c_str(), f.wall, f.cpu);
    }
    for (const auto& [step, mb] : figures.grownMb) {
      auto [at, fresh] = grown[run.mode][step].emplace(run.lines, mb);
      if (!fresh) at->second = std::max(at->second, mb);
    }
    for (const auto& [site, f] : figures.sites) {
      double& most = siteCpu[site][run.mode][run.lines][run.round];
      most = std::max(most, f.cpu);
      siteRoads[site].insert(run.which + (run.mode == kModes[0].word ? "" : " (" + run.mode + ")"));
    }
  }
  const double loadAfter = loadNow();
  const std::vector<std::pair<std::string, const char*>> names = {
      {"open", "opening a saved order from the server"},
      {"takeup", "Yes to the unfinished order offered, until its item list shows it"},
      {"next", "NEXT to the loaded order header"},
      {"save", "Save and Yes to the server's answer"},
      {"new", "a new order after declining the one offered"},
      {"dup", "DUPLICATE SO of a saved order in multi-order mode"},
      {"back", "Back twice to a saved order's item list"},
      {"change", "the first change after Back to a saved order"},
      {"backscan", "two scans while a saved order's lines are read back"},
      {"backmany", "more than a turn of the order's items scanned while its lines are read back, joined"},
      {"own", "the back office's own saved order opened"},
      {"rtall", "real-time NEXT, every line's stock changed"},
      {"rtnone", "real-time NEXT, no line's stock changed"},
      {"price", "a scanned item's unit price edited, then Next"},
      {"delete", "a scanned item deleted on its panel"},
      {"swipe", "a line swiped away"},
      {"qty", "a scanned item's quantity typed on its panel, then Next"},
      {"reload", "a line chosen and Next as it was: the table and the totals shown again"},
      {"subtotal", "the footer's tap: the subtotal by date, then Close"},
      {"grid", "sizes entered on the size grid twice, each time NEXT"},
      {"stockalert", "OK to the negative stock warning, then Next"},
      {"prevorder", "Yes to the earlier-order question, then Next"},
      {"dupitem", "Yes to the duplicate question, then Next"},
      {"prevorderno", "No to the earlier-order question: the scan dropped"},
      {"rtqty", "real-time, a second unit scanned and the server's figures for it"},
      {"rtdup", "real-time, Yes to the duplicate question and the server's figures for it"}};
  std::printf("load (1 min) %.1f before, %.1f after\n", loadBefore, loadAfter);
  const double boundKb = double(orvo::OrderBackup::kLogBoundBytes) / 1024;
  for (const auto& [step, name] : names)
    for (const auto& mode : modes) {
      auto& ofStep = longest[mode];
      if (!ofStep.count(step)) continue;
      for (const int size : judgedSizes) {
        if (!ofStep[step].count(size)) continue;
        const Figure big = ofStep[step][size], small = ofStep[step][floor];
        // Judged by the middle round (the rounds' longest turns in order): every round takes
        // the same road, so a turn of the road's own shows in most of them, while a pause of
        // the machine's (about 100 ms here under load, likely the virtual machine's host taking
        // its cores, which a thread's CPU clock counts as the thread's own) lands in one round
        // and not the others. The longest of any round is printed beside, with each round's.
        const Rounds r = roundsOf(roundCpu[mode][step][size]);
        std::printf("%s, %d lines, %s: longest main-thread CPU in one turn, in the middle round, %.1f ms (of "
                    "%zu rounds; floor: %.1f ms at %d lines; goal: under %.0f ms) %s; the longest of any round %.1f "
                    "ms (each round's %s ms); longest turn by the clock, waits included, for information (the load "
                    "stretches it), %.1f ms (floor %.1f ms)\n",
                    name, size, modeName(mode).c_str(), r.judged, roundCpu[mode][step][size].size(), small.cpu, floor,
                    kGoalMs, smoke ? "(not judged: smoke)" : r.judged < kGoalMs ? "MET" : "NOT MET", r.largest,
                    r.each.c_str(), big.wall, small.wall);
        if (big.logKb >= 0)
          std::printf("%s, %d lines, %s: the store's log once the change is written %.1f KB (bound: %.0f KB) %s\n",
                      name, size, modeName(mode).c_str(), big.logKb, boundKb, big.logKb <= boundKb ? "MET" : "NOT MET");
        if (big.turnsPeakKb >= 0)
          std::printf("%s, %d lines, %s: the store's log at its peak as the join's turns were written %.1f KB "
                      "(bound: %.0f KB) %s; as the lines' own record left it (one transaction) %.1f KB\n",
                      name, size, modeName(mode).c_str(), big.turnsPeakKb, boundKb,
                      big.turnsPeakKb <= boundKb ? "MET" : "NOT MET", big.linesKb);
        if (auto g = grown[mode].find(step); g != grown[mode].end() && g->second.count(size))
          std::printf("%s, %d lines, %s: the process larger afterwards by %.1f MB, the most of any round (floor "
                      "%.1f MB at %d lines; goal: under %.0f MB) %s\n",
                      name, size, modeName(mode).c_str(), g->second[size],
                      g->second.count(floor) ? g->second[floor] : 0.0, floor, kGrownGoalMb,
                      smoke ? "(not judged: smoke)" : g->second[size] < kGrownGoalMb ? "MET" : "NOT MET");
      }
    }
  // Every kind of step the item list opens (each place in its code that opens one), judged by
  // the longest turn it ran in on any road, in each mode, by the main thread's CPU in the
  // middle round. A place that no road walked in a mode, or at a size, fails the run (only when
  // every road ran in both modes at every size: "--roads" and "--modes" pick some): a step walked
  // in size mode alone is not judged in multi-colour mode, where its turns are the longest, nor
  // one walked at 10 lines alone at 50,000 lines. So does a step a road
  // walked at a place the finder did not find, whatever ran: the finder missed it, and what it
  // missed tomorrow may be walked by no road.
  std::string objects = ORDER_TURNS_BENCH_STEP_OBJECTS;
  // ORDER_TURNS_BENCH_PLANT=1: the objects of a planted step (bench/order_turns_plant.cpp), a
  // step that no road can walk, are read with the library's: the check of this verdict.
  if (const char* plant = std::getenv("ORDER_TURNS_BENCH_PLANT"); plant && std::string(plant) == "1") {
    objects += std::string("|") + ORDER_TURNS_BENCH_PLANT_OBJECTS;
    std::printf("with a planted step: %s\n", ORDER_TURNS_BENCH_PLANT_OBJECTS);
  }
  auto found = listOpeners(objects);
  if (const auto* why = std::get_if<std::string>(&found)) {
    std::printf("steps of the item list: NOT JUDGED, the places that open one could not be listed: %s\n", why->c_str());
    return 1;
  }
  auto& openers = std::get<std::vector<Opener>>(found);
  // ORDER_TURNS_BENCH_UNFOUND=<source file>: the finder is made to miss that file's places (a
  // file of the library, as the places name it): the other check of this verdict.
  if (const char* unfound = std::getenv("ORDER_TURNS_BENCH_UNFOUND"); unfound && *unfound) {
    const std::string file = std::string(unfound) + ":";
    const auto before = openers.size();
    std::erase_if(openers, [&](const Opener& o) { return o.site.rfind(file, 0) == 0; });
    std::printf("with the places of %s left out of those found: %zu\n", unfound, before - openers.size());
  }
  int unwalked = 0, oneMode = 0, notFound = 0;
  std::set<std::string> someSizes;  // places walked in a mode at some of the sizes only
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
    for (const auto& mode : modes) {
      auto& inMode = walked->second[mode];
      if (inMode.empty()) {
        std::printf("step at %s (in %s; roads %s), %s: walked in the other mode only%s\n", opener.site.c_str(),
                    opener.function.c_str(), on.c_str(), modeName(mode).c_str(),
                    everyRoad ? ": NO BENCH ROAD IN THIS MODE" : "");
        ++oneMode;
        continue;
      }
      const auto cpuOf = [&](int size) {
        std::vector<double> v;
        for (const auto& [round, cpu] : inMode[size]) v.push_back(cpu);
        return v;
      };
      std::string walkedAt;
      for (const int size : sizes)
        if (inMode.count(size) && !inMode[size].empty())
          walkedAt += (walkedAt.empty() ? "" : ", ") + bench::withCommas(size);
      // The floor is no judged size: a step only a big order takes (a join's later turns) has
      // no floor figure, and needs none.
      if (judgedSizes.front() != floor && cpuOf(floor).empty())
        std::printf("step at %s (in %s; roads %s), %s: not walked at the floor's %d lines (walked at %s lines): no "
                    "floor figure\n",
                    opener.site.c_str(), opener.function.c_str(), on.c_str(), modeName(mode).c_str(), floor,
                    walkedAt.c_str());
      for (const int size : judgedSizes) {
        const std::vector<double> inRounds = cpuOf(size);
        // A judged size at which no road walked it, while they walked it at another: it has no
        // figure there, and, when every road ran at every size, it needs a road at that size (a
        // step walked at 10 lines only is never judged where its turns are long).
        if (inRounds.empty()) {
          std::printf("step at %s (in %s; roads %s), %s lines, %s: not walked at this size (walked at %s lines)%s\n",
                      opener.site.c_str(), opener.function.c_str(), on.c_str(), bench::withCommas(size).c_str(),
                      modeName(mode).c_str(), walkedAt.c_str(),
                      everyRoad ? ": NO BENCH ROAD AT THIS SIZE" : " by the roads run: not judged");
          someSizes.insert(opener.site);
          continue;
        }
        const Rounds r = roundsOf(inRounds);
        const double atFloor = inMode.count(floor) ? roundsOf(cpuOf(floor)).judged : 0;
        std::printf("step at %s (in %s; roads %s), %s lines, %s: longest main-thread CPU in a turn it ran in, in the "
                    "middle round, %.1f ms (each round's %s ms; floor %.1f ms at %d lines; goal: under %.0f ms) %s\n",
                    opener.site.c_str(), opener.function.c_str(), on.c_str(), bench::withCommas(size).c_str(),
                    modeName(mode).c_str(), r.judged, r.each.c_str(), atFloor, floor, kGoalMs,
                    smoke ? "(not judged: smoke)" : r.judged < kGoalMs ? "MET" : "NOT MET");
      }
    }
  }
  for (const auto& walked : siteCpu)
    if (std::none_of(openers.begin(), openers.end(), [&](const Opener& o) { return o.site == walked.first; })) {
      std::printf("a step opened at %s was walked but is not among the places found in the library's objects: "
                  "NOT JUDGED\n",
                  walked.first.c_str());
      ++notFound;
    }
  bool failed = false;
  if (unwalked > 0 && everyRoad) {
    std::printf("steps of the item list: %d place(s) that open a step walked by no road: each needs a road here\n",
                unwalked);
    failed = true;
  }
  if (oneMode > 0 && everyRoad) {
    std::printf("steps of the item list: %d place(s) that open a step walked in one mode only: each needs a road "
                "in the other\n",
                oneMode);
    failed = true;
  }
  if (!someSizes.empty() && everyRoad) {
    std::printf("steps of the item list: %zu place(s) that open a step walked at some sizes only: each needs a road "
                "at every size\n",
                someSizes.size());
    failed = true;
  }
  if (notFound > 0) {
    std::printf("steps of the item list: %d place(s) walked that the finder did not find in the library's objects\n",
                notFound);
    failed = true;
  }
  return failed ? 1 : 0;
}
