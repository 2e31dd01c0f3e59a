// The backup of the unfinished order: what comes back after a restart and after a kill, what
// a full disk costs, a database that cannot be read or is damaged, and what an earlier
// version left (its files, the user defaults).
#include "app/core/OrderBackup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <filesystem>
#include <string>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/home/WaitRanOut.h"
#include "testing/services/FileModeBound.h"
#include "testing/services/ReadBack.h"
#include "testing/services/ReadFaultVfs.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json line(int n) {
  return json{{"Barcode", "4000" + std::to_string(n)}, {"Style", "S" + std::to_string(n % 7)},
              {"Qty", std::to_string(n % 5 + 1)}, {"Descript", std::string(200, 'd')}};
}

// CRC-32 (IEEE), as the records carry it.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// Runs `body` in a child process bound by file modes (also as root: see FileModeBound.h) and
// returns the bytes it reported through `report`, or nothing when it did not report.
std::optional<std::string> inChildBoundByFileModes(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(pipeFds[0]);
    if (!services::boundByFileModes()) ::_exit(2);  // before the store's thread starts
    const std::string result = body();
    (void)!::write(pipeFds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, std::size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

class OrderBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-backup-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    OrderBackup::setRecordHookForTesting(nullptr);
    fs::remove_all(dir_);
  }
  fs::path store() const { return dir_ / "OrderBackup"; }
  fs::path database() const { return store() / OrderBackup::kDbFolder / OrderBackup::kDbFile; }
  fs::path wal() const { return database().string() + "-wal"; }
  // The folders set aside, oldest first.
  std::vector<fs::path> kept() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(store(), ec))
      if (e.path().filename().string().rfind(OrderBackup::kKeptPrefix, 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  static void writeLines(const fs::path& file, const std::vector<std::string>& lines) {
    std::ofstream out(file, std::ios::trunc);
    for (const auto& l : lines) out << l << "\n";
  }
  fs::path dir_;
};

TEST_F(OrderBackupTest, EveryChangeComesBackAfterARestart) {
  {
    OrderBackup b(store());
    EXPECT_TRUE(b.read().values().empty());
    EXPECT_FALSE(b.hasLines());
    auto token = b.attach(json::array({line(1), line(2), line(3)}));
    b.write(token, OrderBackup::Change().insert(1, line(10)));  // 1 10 2 3
    b.write(token, OrderBackup::Change().replace(3, line(30)));  // 1 10 2 30
    b.write(token, OrderBackup::Change().erase(0));               // 10 2 30
    b.write(token, OrderBackup::Change().insert(3, line(40)));    // 10 2 30 40
    b.update({{defaults::backupCustomerId, "C1"}, {defaults::backupOrderNumber, "SO7"},
              {defaults::backupDateTime, "2026-01-02T03:04:05Z"}});
    b.update({{defaults::backupOrderNumber, nullptr}});
    // A change past the end of the cart is no change.
    b.write(token, OrderBackup::Change().replace(9, line(99)));
    b.write(token, OrderBackup::Change().erase(9));
  }
  OrderBackup again(store());
  const json expected{{defaults::backupOrderListArray, json::array({line(10), line(2), line(30), line(40)})},
                      {defaults::backupCustomerId, "C1"},
                      {defaults::backupDateTime, "2026-01-02T03:04:05Z"}};
  EXPECT_EQ(again.read().values(), expected);
  EXPECT_TRUE(again.hasLines());
  EXPECT_TRUE(again.savedAt().has_value());
  // The same once the log is folded into the database file.
  EXPECT_TRUE(again.flush());
  EXPECT_EQ(OrderBackup(store()).read().values(), expected);
}

// A cart encoded ahead (on another thread) is stored as the cart attached as lines, with or
// without head values; line changes follow it, and a new start reads it back whole.
TEST_F(OrderBackupTest, ACartEncodedAheadIsStoredAsTheCartAttached) {
  const json cart = json::array({line(1), line(2), json{{"Barcode", "\u00e9\"\\"}, {"Qty", 3}}});
  for (const json& head : {json::object(), json{{defaults::backupCustomerId, "C1"}, {defaults::backupStoreId, "S"}}}) {
    SCOPED_TRACE(head.dump());
    fs::remove_all(store());
    const fs::path plain = dir_ / "plain";
    fs::remove_all(plain);
    {
      OrderBackup b(plain);
      b.attach(cart, head);
    }
    {
      OrderBackup b(store());
      const auto token = b.attach(OrderBackup::prepareCart(cart), head);
      EXPECT_TRUE(b.attached(token));
      EXPECT_TRUE(b.loadable() || !head.contains(defaults::backupCustomerId));
      b.write(token, OrderBackup::Change().insert(3, line(4)));
    }
    json plainExpected = head;
    plainExpected[defaults::backupOrderListArray] = cart;
    EXPECT_EQ(OrderBackup(plain).read().values(), plainExpected);
    OrderBackup again(store());
    json expected = head;
    expected[defaults::backupOrderListArray] = cart;
    expected[defaults::backupOrderListArray].push_back(line(4));
    EXPECT_EQ(again.read().values(), expected);
    EXPECT_EQ(again.readProblem(), "");
  }
}

// Lines put after the cart's last in one go are read back in order by a new start; line
// changes by position go on after them, and
// an append of another attachment or of no line writes nothing. Two encoded carts joined
// are the record of the two carts' lines attached.
TEST_F(OrderBackupTest, LinesAppendedInOneRecordComeBackAfterARestart) {
  {
    OrderBackup b(store());
    const auto token = b.attach(json::array({line(1), line(2)}));
    b.write(token, OrderBackup::Change().append(OrderBackup::prepareCart(json::array({line(3), line(4), line(5)}))));
    b.write(token, OrderBackup::Change().append(OrderBackup::prepareCart(json::array())));
    b.write(token + 1, OrderBackup::Change().append(OrderBackup::prepareCart(json::array({line(9)}))));
    b.write(token, OrderBackup::Change().insert(5, line(6)));  // after the appended lines
    b.write(token, OrderBackup::Change().erase(0));
  }
  const json expected{{defaults::backupOrderListArray, json::array({line(2), line(3), line(4), line(5), line(6)})}};
  OrderBackup again(store());
  EXPECT_EQ(again.read().values(), expected);
  EXPECT_EQ(again.readProblem(), "");
  EXPECT_TRUE(again.flush());
  EXPECT_EQ(OrderBackup(store()).read().values(), expected);

  const auto a = OrderBackup::prepareCart(json::array({line(1), line(2)}));
  const auto b = OrderBackup::prepareCart(json::array({line(3)}));
  const auto none = OrderBackup::prepareCart(json::array());
  for (const auto& [joined, lines] :
       {std::pair{OrderBackup::joinCarts(a, b), json::array({line(1), line(2), line(3)})},
        std::pair{OrderBackup::joinCarts(none, b), json::array({line(3)})},
        std::pair{OrderBackup::joinCarts(a, none), json::array({line(1), line(2)})}}) {
    SCOPED_TRACE(lines.dump());
    EXPECT_EQ(*joined.rows, *OrderBackup::prepareCart(lines).rows);
    EXPECT_EQ(joined.lines, lines.size());
  }
}

// Lines changed at once are one record, written on the caller's thread when few and on the
// record thread when many: whole lines replaced, keys set as a merge patch of the line (a
// nested value merged, a null taking its key out), a position past the cart ignored. The
// store reads the same before the record is written, after it, and after a restart.
TEST_F(OrderBackupTest, LinesChangedAtOnceAreOneRecordReadTheSameWrittenOrNot) {
  for (const int lines : {4, int(OrderBackup::kAsideLines) + 4}) {
    SCOPED_TRACE(lines);
    fs::remove_all(store());
    json cart = json::array();
    for (int i = 0; i < lines; ++i) cart.push_back(line(i));
    OrderBackup::Change changes;
    changes.replace(0, line(100))
        .patch(1, json{{"Ats", "7"}, {"Note", {{"a", 1}}}})
        .patch(1, json{{"Note", {{"b", 2}}}, {"Descript", nullptr}})
        .patch(std::size_t(lines), json{{"Ats", "9"}});  // past the cart
    for (int i = 2; i < lines; ++i) changes.patch(std::size_t(i), json{{"Ats", std::to_string(i)}});
    json expected = cart;
    expected[0] = line(100);
    expected[1].merge_patch(json{{"Ats", "7"}, {"Note", {{"a", 1}, {"b", 2}}}, {"Descript", nullptr}});
    for (int i = 2; i < lines; ++i) expected[std::size_t(i)]["Ats"] = std::to_string(i);
    const json stored{{defaults::backupOrderListArray, expected}};
    std::mutex mutex;
    std::vector<std::pair<json, std::thread::id>> records;
    {
      OrderBackup b(store());
      const auto token = b.attach(cart);
      b.settle();
      OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
        std::lock_guard<std::mutex> lock(mutex);
        if (done) records.emplace_back(what, std::this_thread::get_id());
      });
      b.write(token + 1, changes);  // another attachment's: nothing
      b.write(token, changes);
      EXPECT_EQ(b.read().values(), stored);
      b.settle();
      OrderBackup::setRecordHookForTesting(nullptr);
      EXPECT_EQ(b.read().values(), stored);
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, "replace");
    EXPECT_EQ(records[0].second == std::this_thread::get_id(), lines < int(OrderBackup::kAsideLines));
    EXPECT_EQ(OrderBackup(store()).read().values(), stored);
  }
}

// A join is one record whatever its size: the joined lines' changes and the held lines taken
// out (from the last, each place as the edits before it left the cart; past the cart
// ignored); read the same written or not, after a restart, and the line changes after it land
// where the writer's cart has them.
TEST_F(OrderBackupTest, LinesJoinedAreOneRecordAndLaterChangesFindTheirPlaces) {
  for (const int lines : {6, int(OrderBackup::kAsideLines) * 2 + 6}) {
    SCOPED_TRACE(lines);
    fs::remove_all(store());
    json cart = json::array();
    for (int i = 0; i < lines; ++i) cart.push_back(line(i));
    // The first half's lines (held) join the second half's (the order's) of the same place.
    const int held = lines / 2;
    OrderBackup::Change changes;
    json expected = json::array();
    for (int i = 0; i < held; ++i) changes.patch(std::size_t(held + i), json{{"Qty", std::to_string(100 + i)}});
    for (int i = 0; i < held; ++i) changes.erase(std::size_t(held - 1 - i));
    changes.erase(std::size_t(lines) + 3);  // past the cart
    for (int i = held; i < lines; ++i) {
      json l = cart[std::size_t(i)];
      l["Qty"] = std::to_string(100 + i - held);
      expected.push_back(l);
    }
    std::mutex mutex;
    std::vector<json> records;
    {
      OrderBackup b(store());
      const auto token = b.attach(cart);
      b.settle();
      OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
        std::lock_guard<std::mutex> lock(mutex);
        if (done) records.push_back(what);
      });
      b.write(token + 1, changes);  // another attachment's: nothing
      b.write(token, changes);
      EXPECT_EQ(b.lineCount(), std::size_t(lines - held));
      EXPECT_EQ(b.read().values()[defaults::backupOrderListArray], expected);
      b.settle();
      OrderBackup::setRecordHookForTesting(nullptr);
      EXPECT_EQ(b.read().values()[defaults::backupOrderListArray], expected);
      // Places after the join are the joined cart's.
      b.write(token, OrderBackup::Change().replace(1, line(500)));
      b.write(token, OrderBackup::Change().erase(0));
      b.write(token, OrderBackup::Change().insert(1, line(501)));
      expected[1] = line(500);
      expected.erase(expected.begin());
      expected.insert(expected.begin() + 1, line(501));
      b.settle();
    }
    ASSERT_EQ(records.size(), 1u) << json(records).dump();
    EXPECT_EQ(records[0], "join");
    EXPECT_EQ(OrderBackup(store()).read().values()[defaults::backupOrderListArray], expected);
  }
}

// A stream of big changes that the record thread writes one behind the other, its queue never
// empty (a big join's turns), keeps the write-ahead log within its bound: the log is folded
// between them as it passes the bound, not once the stream has ended.
TEST_F(OrderBackupTest, AStreamOfChangesQueuedOnTheRecordThreadKeepsTheLogWithinItsBound) {
  constexpr std::size_t kBound = 256 * 1024;
  constexpr int kChanges = 30, kLines = 1000;
  OrderBackup::setLogBoundForTesting(kBound);
  json cart = json::array();
  for (int i = 0; i < kLines; ++i) cart.push_back(line(i));
  OrderBackup b(store());
  const auto token = b.attach(cart);
  ASSERT_TRUE(b.flush());
  std::mutex mutex;
  std::condition_variable queued;
  bool allQueued = false, inRecord = false;
  int records = 0;
  std::uintmax_t peak = 0;  // the log as each record begins: what the stream left
  OrderBackup::setRecordHookForTesting([&](const json&, bool done) {
    std::unique_lock<std::mutex> lock(mutex);
    // The first record waits until every change waits behind it.
    queued.wait(lock, [&] { return allQueued; });
    if (done) {
      inRecord = false;
      ++records;
      return;
    }
    if (std::exchange(inRecord, true)) return;  // (just before its COMMIT)
    std::error_code ec;
    const auto size = fs::file_size(wal(), ec);
    peak = std::max<std::uintmax_t>(peak, ec ? 0 : size);
  });
  for (int k = 0; k < kChanges; ++k) {
    // A turn's worth: lines one after the other changed, as a join's are.
    OrderBackup::Change change;
    for (int i = 0; i < 150; ++i) change.patch(std::size_t((k * 150 + i) % kLines), json{{"Ats", std::to_string(k)}});
    b.write(token, std::move(change));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    allQueued = true;
  }
  queued.notify_all();
  b.settle();
  OrderBackup::setRecordHookForTesting(nullptr);
  OrderBackup::setLogBoundForTesting(0);
  EXPECT_EQ(records, kChanges);
  EXPECT_GT(peak, 0u);
  EXPECT_LE(peak, kBound) << "the log the stream left before a change";
  std::error_code ec;
  EXPECT_LE(fs::file_size(wal(), ec), kBound) << "the log after the stream";
  const json stored = b.read().values()[defaults::backupOrderListArray];
  ASSERT_EQ(stored.size(), std::size_t(kLines));
  EXPECT_EQ(stored[(kChanges - 1) * 150 % kLines].value("Ats", ""), std::to_string(kChanges - 1));
}

// The log folded whole past its bound while a reader holds a snapshot (a big order read on a
// worker) holds up no write of the store: the fold does not wait for the reader with the
// database's write lock held (SQLite's wait would refuse a write meanwhile, once its own wait
// for the lock ran out: a change the screen shows, not on the disk), and a change made while it
// runs is on the disk when its call returns. The fold's waits are held here for as long as the
// test lets them, as a loaded machine may hold them.
TEST_F(OrderBackupTest, AWholeFoldBehindAReaderRefusesNoWrite) {
  constexpr std::size_t kBound = 96 * 1024;
  const std::thread::id caller = std::this_thread::get_id();
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool foldWaits = false, settled = false, release = false;
  } gate;
  services::ReadFaultVfs disk({});
  ASSERT_TRUE(disk.registered());
  disk.beforeSleep([&] {
    if (std::this_thread::get_id() == caller) return;  // the caller's own wait goes on as SQLite's
    std::unique_lock<std::mutex> lock(gate.m);
    gate.foldWaits = true;
    gate.cv.notify_all();
    gate.cv.wait_for(lock, testhome::waitLimit(), [&] { return gate.release; });
  });
  const auto letGo = [&] {
    {
      std::lock_guard<std::mutex> lock(gate.m);
      gate.release = true;
    }
    gate.cv.notify_all();
  };
  struct Restore {
    std::function<void()> letGo;
    ~Restore() {
      letGo();
      OrderBackup::setLogBoundForTesting(0);
    }
  } restore{letGo};
  OrderBackup::setLogBoundForTesting(kBound);
  OrderBackup b(store());
  json cart = json::array();
  for (int i = 0; i < 100; ++i) cart.push_back(line(i));
  const auto token = b.attach(cart, {{defaults::backupCustomerId, "A"}});
  ASSERT_TRUE(b.flush());
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM lines;", nullptr, nullptr, nullptr), SQLITE_OK);
  // Line changes until the log passes its bound: the last one makes the whole fold due.
  int changes = 0;
  for (std::error_code ec; fs::file_size(wal(), ec) < kBound && !ec && changes < 10000; ++changes)
    b.write(token, OrderBackup::Change().replace(std::size_t(changes % 100), line(1000 + changes)));
  std::thread settling([&] {
    b.settle();  // returns once the fold is over
    std::lock_guard<std::mutex> lock(gate.m);
    gate.settled = true;
    gate.cv.notify_all();
  });
  struct Join {
    std::thread& t;
    std::function<void()> letGo;
    ~Join() {
      letGo();
      if (t.joinable()) t.join();
    }
  } join{settling, letGo};
  {
    std::unique_lock<std::mutex> lock(gate.m);
    ASSERT_TRUE(gate.cv.wait_for(lock, testhome::waitLimit(), [&] { return gate.foldWaits || gate.settled; }))
        << "the fold";
  }
  // A scan's change while the fold waits for the reader, or once it gave up waiting.
  b.write(token, OrderBackup::Change().replace(0, line(99999)));
  EXPECT_TRUE(b.safeOnDisk()) << "a write refused while the log was folded: " << b.writeError();
  letGo();
  sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  settling.join();
  b.settle();
  EXPECT_TRUE(b.safeOnDisk());
  EXPECT_EQ(b.read().values()[defaults::backupOrderListArray][0], line(99999));
}

TEST_F(OrderBackupTest, ClearingEndsTheAttachmentSoLaterLineChangesAreIgnored) {
  OrderBackup b(store());
  auto token = b.attach(json::array({line(1)}));
  EXPECT_TRUE(b.attached(token));
  b.remove({defaults::backupOrderListArray});
  EXPECT_FALSE(b.attached(token));
  EXPECT_FALSE(b.hasLines());
  b.write(token, OrderBackup::Change().insert(0, line(2)));
  EXPECT_TRUE(b.read().values().empty());
  auto next = b.attach(json::array());
  EXPECT_NE(next, token);
  b.write(next, OrderBackup::Change().insert(0, line(3)));
  EXPECT_EQ(b.read().values(), json({{defaults::backupOrderListArray, json::array({line(3)})}}));
}

// The process dies right after a change, before any snapshot: the change is there.
TEST_F(OrderBackupTest, ProcessKilledRightAfterAChangeKeepsIt) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OrderBackup b(store());
    auto token = b.attach(json::array({line(1)}));
    b.write(token, OrderBackup::Change().insert(1, line(2)));
    ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(OrderBackup(store()).read().values()[defaults::backupOrderListArray], json::array({line(1), line(2)}));
}

// The disk fills while lines are added (a file-size limit in a child process): the failed
// writes leave no partial record, the store says the order is not safe, and once there is
// room again the kept changes are written, in order, so a kill after that loses nothing.
TEST_F(OrderBackupTest, AFullDiskLosesNoChangeOnceThereIsRoomAgain) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> told;
    OrderBackup::setSafetyObserver([&](OrderBackup&, bool safe, int) {
      std::lock_guard<std::mutex> lock(m);
      told.push_back(safe);
      cv.notify_all();
    });
    OrderBackup b(store());
    auto token = b.attach(json::array());
    for (int i = 0; i < 5; ++i) b.write(token, OrderBackup::Change().insert(size_t(i), line(i)));
    const rlim_t used = rlim_t(fs::file_size(wal()));
    rlimit limit{used + 100, RLIM_INFINITY};  // room for less than one more line
    ::setrlimit(RLIMIT_FSIZE, &limit);
    json changed = line(3);
    changed["Qty"] = "7";
    // A step of several edits, whose rows' keys move as it is written: taken back whole each
    // time its transaction fails, so that it lands where it should once there is room.
    b.write(token, OrderBackup::Change().replace(3, changed).insert(1, line(100)).erase(5));
    for (int i = 5; i < 12; ++i) b.write(token, OrderBackup::Change().insert(size_t(i), line(i)));
    const bool unsafe = !b.safeOnDisk();
    const bool sameSize = rlim_t(fs::file_size(wal())) <= used + 100;  // nothing past the limit
    limit.rlim_cur = RLIM_INFINITY;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Written by the store on its own, without a further change.
    std::unique_lock<std::mutex> lock(m);
    const bool safeAgain = cv.wait_for(lock, testhome::waitLimit(), [&] { return !told.empty() && told.back(); });
    const char result[4] = {char(unsafe), char(sameSize), char(safeAgain), char(told.size() == 2 && !told[0])};
    (void)!::write(report[1], result, sizeof result);
    ::raise(SIGKILL);
    ::_exit(0);
  }
  ::close(report[1]);
  char result[4] = {};
  ASSERT_EQ(::read(report[0], result, sizeof result), 4);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(result[0]) << "the store said nothing of the failed writes";
  EXPECT_TRUE(result[1]) << "the log grew past the limit";
  EXPECT_TRUE(result[2]) << "the kept changes were not written once there was room";
  EXPECT_TRUE(result[3]) << "the observer was not told once each way";
  json expected = json::array({line(0), line(100), line(1), line(2), line(3)});
  expected[4]["Qty"] = "7";
  for (int i = 5; i < 12; ++i) expected.push_back(line(i));
  OrderBackup after(store());
  EXPECT_EQ(after.read().values()[defaults::backupOrderListArray], expected);
  EXPECT_TRUE(after.readProblem().empty()) << after.readProblem();
}

// A change committed is on the disk when the call returns, or not made at all: with the
// disk full (a file-size limit), the commit fails, behind a change still waiting for room,
// and neither is lost; once there is room both go, in order. (A folder made read-only while
// the store is open does not stop it: the database's files are open already.)
TEST_F(OrderBackupTest, ACommitIsOnTheDiskOrNotMadeAtAll) {
  {
    fs::remove_all(store());
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      if (!services::boundByFileModes()) ::_exit(2);  // before the store's thread starts
      OrderBackup b(store());
      auto token = b.attach(json::array({line(0), line(1)}), {{defaults::backupCustomerId, "C1"}});
      rlimit limit{rlim_t(fs::file_size(wal()) + 100), RLIM_INFINITY};  // less than one more line
      ::setrlimit(RLIMIT_FSIZE, &limit);
      b.write(token, OrderBackup::Change().insert(2, line(2)));  // kept in memory, waiting for room
      const bool refused = !b.commit({{defaults::OrderProcessingFlag, true}});
      const bool unchanged = b.headValue(defaults::OrderProcessingFlag).is_null();
      limit.rlim_cur = RLIM_INFINITY;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      const bool committed = b.commit({{defaults::OrderProcessingFlag, true}});
      const char result[3] = {char(refused), char(unchanged), char(committed)};
      (void)!::write(report[1], result, sizeof result);
      ::raise(SIGKILL);  // nothing more is written on the way out
      ::_exit(0);
    }
    ::close(report[1]);
    char result[3] = {};
    const ssize_t got = ::read(report[0], result, sizeof result);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 3) << "child status " << status;
    EXPECT_TRUE(result[0]) << "the commit said yes without room";
    EXPECT_TRUE(result[1]) << "the refused commit changed the store";
    EXPECT_TRUE(result[2]) << "the commit failed once there was room";
    OrderBackup after(store());
    EXPECT_EQ(after.read().values()[defaults::backupOrderListArray], json::array({line(0), line(1), line(2)}));
    EXPECT_EQ(after.read().values()[defaults::OrderProcessingFlag], true);
    EXPECT_EQ(after.read().values()[defaults::backupCustomerId], "C1");
  }
}

// A cart is stored with its head values in one transaction, and an order is offered for loading
// only when a save can go on from it: at least one line and its customer.
TEST_F(OrderBackupTest, AnOrderIsLoadableOnlyWithALineAndItsCustomer) {
  struct Case {
    const char* name;
    std::function<void(OrderBackup&)> store;
    bool loadable;
  };
  const json customer = {{defaults::backupCustomerId, "C1"}};
  const std::vector<Case> cases = {
      {"nothing stored", [](OrderBackup&) {}, false},
      {"an empty cart", [&](OrderBackup& b) { b.attach(json::array(), customer); }, false},
      {"lines without a customer", [](OrderBackup& b) { b.attach(json::array({line(1)})); }, false},
      {"an empty customer",
       [](OrderBackup& b) { b.attach(json::array({line(1)}), {{defaults::backupCustomerId, ""}}); }, false},
      {"its last line erased",
       [&](OrderBackup& b) { b.write(b.attach(json::array({line(1)}), customer), OrderBackup::Change().erase(0)); }, false},
      {"a line and its customer", [&](OrderBackup& b) { b.attach(json::array({line(1)}), customer); }, true},
      {"a line added to an empty cart",
       [&](OrderBackup& b) { b.write(b.attach(json::array(), customer), OrderBackup::Change().insert(0, line(1))); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    {
      OrderBackup b(store());
      c.store(b);
      EXPECT_EQ(b.loadable(), c.loadable);
    }
    EXPECT_EQ(OrderBackup(store()).loadable(), c.loadable) << "after a restart";
  }
}

// A backup an earlier version kept in the user defaults is offered and loaded from this
// store, and leaves the user defaults.
TEST_F(OrderBackupTest, BackupLeftInTheUserDefaultsIsTakenOver) {
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  foundation::UserDefaults::resetStandard();
  auto& d = foundation::UserDefaults::standard();
  EXPECT_TRUE(d.setObject(defaults::backupOrderListArray, json::array({line(1)})).inForce());
  EXPECT_TRUE(d.setString(defaults::backupCustomerId, "C1").inForce());
  EXPECT_TRUE(d.setDouble(defaults::backupOrderDiscountRate, 5).inForce());
  EXPECT_TRUE(d.setString(defaults::backupDateTime, "2026-01-02T03:04:05Z").inForce());
  EXPECT_TRUE(d.setString(defaults::serverIP, "10.0.0.1").inForce());
  {
    OrderBackup b(store());
    EXPECT_TRUE(b.hasLines());
    EXPECT_TRUE(b.savedAt().has_value());
    const json values = b.read().values();
    EXPECT_EQ(values[defaults::backupOrderListArray], json::array({line(1)}));
    EXPECT_EQ(values[defaults::backupCustomerId], "C1");
    EXPECT_EQ(values[defaults::backupOrderDiscountRate], 5.0);
  }
  EXPECT_TRUE(d.objectForKey(defaults::backupOrderListArray).is_null());
  EXPECT_TRUE(d.objectForKey(defaults::backupCustomerId).is_null());
  EXPECT_EQ(d.stringForKey(defaults::serverIP), "10.0.0.1");
  EXPECT_EQ(OrderBackup(store()).read().values()[defaults::backupCustomerId], "C1");
  ::unsetenv("XDG_CONFIG_HOME");
  foundation::UserDefaults::resetStandard();
}

// What decides an order reads the store's own state: a clearing that could not be written
// (the disk full) and a new order's cart after it, both waiting for room, are what
// `values()` gives, not the database's older state; once there is room it says the same.
TEST_F(OrderBackupTest, ChangesWaitingForRoomAreWhatTheStoreHolds) {
  auto result = inChildBoundByFileModes([&]() -> std::string {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    OrderBackup b(store());
    b.attach(json::array({line(0), line(1)}), {{defaults::backupCustomerId, "C1"}});
    rlimit limit{rlim_t(fs::file_size(wal())), RLIM_INFINITY};  // full from here on
    ::setrlimit(RLIMIT_FSIZE, &limit);
    b.remove({defaults::backupOrderListArray, defaults::backupCustomerId});
    json out;
    out["safe"] = b.safeOnDisk();
    out["error"] = b.writeError();
    out["cleared"] = b.read().values();
    out["loadable"] = b.loadable();
    b.attach(json::array({line(7)}), {{defaults::backupCustomerId, "C2"}});
    out["next"] = b.read().values();
    limit.rlim_cur = RLIM_INFINITY;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    b.update({{defaults::backupStoreId, "S2"}});  // room again: everything kept goes first
    out["safeAgain"] = b.safeOnDisk();
    return out.dump();
  });
  ASSERT_TRUE(result.has_value());
  const json out = json::parse(*result);
  EXPECT_FALSE(out["safe"].get<bool>());
  // A write past the limit fails with EFBIG, or is cut short at it (which SQLite reports as a
  // full disk): the same for the user.
  EXPECT_EQ(OrderBackup::describeWriteError(out["error"]), OrderBackup::describeWriteError(EFBIG)) << out["error"];
  EXPECT_EQ(out["cleared"], json::object());
  EXPECT_FALSE(out["loadable"].get<bool>());
  EXPECT_EQ(out["next"],
            (json{{defaults::backupOrderListArray, json::array({line(7)})}, {defaults::backupCustomerId, "C2"}}));
  EXPECT_TRUE(out["safeAgain"].get<bool>());
  OrderBackup after(store());
  EXPECT_EQ(after.read().values(), (json{{defaults::backupOrderListArray, json::array({line(7)})},
                                  {defaults::backupCustomerId, "C2"},
                                  {defaults::backupStoreId, "S2"}}));
}

// A big cart is encoded and written on the store's record thread, whichever form it comes in
// (a shared cart, rows encoded ahead, lines appended): the caller's thread writes none of it.
// The store holds it at once, the changes after it (line changes, head values, a commit) keep
// their order, a shared cart is let go of once it is written, and a new
// start reads the same order back.
TEST_F(OrderBackupTest, ABigCartIsWrittenOffTheCallersThreadWithTheChangesAfterItInOrder) {
  json big = json::array();
  for (int i = 0; std::size_t(i) < 2 * OrderBackup::kAsideLines + 10; ++i) big.push_back(line(i));
  ASSERT_GE(big.size(), OrderBackup::kAsideLines);
  enum class Form { Shared, Encoded, Appended };
  for (Form form : {Form::Shared, Form::Encoded, Form::Appended}) {
    SCOPED_TRACE(int(form));
    fs::remove_all(store());
    std::mutex m;
    std::vector<std::pair<std::string, std::thread::id>> written;
    OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
      std::lock_guard<std::mutex> lock(m);
      if (done) written.emplace_back(what.is_string() ? what.get<std::string>() : what.dump(), std::this_thread::get_id());
    });
    auto shared = std::make_shared<const json>(big);
    json expected{{defaults::backupCustomerId, "C1"}, {defaults::OrderProcessingFlag, true}};
    {
      OrderBackup b(store());
      OrderBackup::Token token = 0;
      if (form == Form::Shared) {
        token = b.attach(shared, {{defaults::backupCustomerId, "C1"}});
      } else if (form == Form::Encoded) {
        token = b.attach(OrderBackup::prepareCart(big), {{defaults::backupCustomerId, "C1"}});
      } else {
        token = b.attach(json::array(), {{defaults::backupCustomerId, "C1"}});
        b.write(token, OrderBackup::Change().append(OrderBackup::prepareCart(big)));
      }
      b.write(token, OrderBackup::Change().insert(1, line(1000)));
      b.write(token, OrderBackup::Change().erase(0));
      b.update({{defaults::backupStoreId, "S1"}});
      // Held at once, whatever the record thread has written so far.
      json cart = big;
      cart.erase(cart.begin());
      cart.insert(cart.begin(), line(1000));
      EXPECT_EQ(b.lineCount(), cart.size());
      EXPECT_EQ(b.read().values()[defaults::backupOrderListArray], cart);
      // A commit goes on the disk after everything before it.
      EXPECT_TRUE(b.commit({{defaults::OrderProcessingFlag, true}}));
      b.settle();
      EXPECT_EQ(shared.use_count(), 1) << "the store still holds the shared cart";
      expected[defaults::backupOrderListArray] = cart;
      expected[defaults::backupStoreId] = "S1";
      EXPECT_EQ(b.read().values(), expected);
    }
    OrderBackup::setRecordHookForTesting(nullptr);
    const std::string bigRecord = form == Form::Appended ? "append" : "lines";
    std::vector<std::string> order;
    for (const auto& [what, thread] : written) {
      order.push_back(what);
      if (what == bigRecord) {
        EXPECT_NE(thread, std::this_thread::get_id()) << "the big cart was written here";
      }
    }
    std::vector<std::string> wanted = {"lines", "insert", "erase", "[\"backupStoreId\"]", "[\"OrderProcessingFlag\"]"};
    if (form == Form::Appended) wanted.insert(wanted.begin() + 1, "append");
    EXPECT_EQ(order, wanted);
    OrderBackup again(store());
    EXPECT_EQ(again.read().values(), expected);
    EXPECT_EQ(again.readProblem(), "");
  }
}

// A big cart whose write fails (the disk full) is kept with the changes behind it, in order,
// and written with them once there is room; nothing is lost.
TEST_F(OrderBackupTest, ABigCartThatCannotBeWrittenIsKeptUntilThereIsRoom) {
  auto result = inChildBoundByFileModes([&]() -> std::string {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    json big = json::array();
    for (int i = 0; std::size_t(i) < OrderBackup::kAsideLines; ++i) big.push_back(line(i));
    OrderBackup b(store());
    b.update({{defaults::backupCustomerId, "C1"}});
    rlimit limit{rlim_t(fs::file_size(wal()) + 1000), RLIM_INFINITY};  // no room for the cart
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto token = b.attach(std::make_shared<const json>(big));
    b.write(token, OrderBackup::Change().insert(0, line(500)));
    b.settle();
    json out;
    out["safe"] = b.safeOnDisk();
    out["error"] = b.writeError();
    out["held"] = b.read().values()[defaults::backupOrderListArray].size();
    limit.rlim_cur = RLIM_INFINITY;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    b.update({{defaults::backupStoreId, "S1"}});  // room again: everything kept goes first
    b.settle();  // on the record thread, the big cart being among them
    out["safeAgain"] = b.safeOnDisk();
    return out.dump();
  });
  ASSERT_TRUE(result.has_value());
  const json out = json::parse(*result);
  EXPECT_FALSE(out["safe"].get<bool>());
  // A write past the limit fails with EFBIG, or is cut short at it (which SQLite reports as a
  // full disk): the same for the user.
  EXPECT_EQ(OrderBackup::describeWriteError(out["error"]), OrderBackup::describeWriteError(EFBIG)) << out["error"];
  EXPECT_EQ(out["held"], OrderBackup::kAsideLines + 1);
  EXPECT_TRUE(out["safeAgain"].get<bool>());
  json cart = json::array({line(500)});
  for (int i = 0; std::size_t(i) < OrderBackup::kAsideLines; ++i) cart.push_back(line(i));
  OrderBackup after(store());
  EXPECT_EQ(after.read().values(), (json{{defaults::backupOrderListArray, cart},
                                  {defaults::backupCustomerId, "C1"},
                                  {defaults::backupStoreId, "S1"}}));
}

// A change that comes while a write is failing asks for another try, and `settle` waits for
// it: also when the write that was under way as it came fails after it.
TEST_F(OrderBackupTest, SettleWaitsForTheTryAChangeAskedForWhileAWriteFailed) {
  auto result = inChildBoundByFileModes([&]() -> std::string {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    json big = json::array();
    for (int i = 0; std::size_t(i) < OrderBackup::kAsideLines; ++i) big.push_back(line(i));
    OrderBackup b(store());
    b.update({{defaults::backupCustomerId, "C1"}});
    rlimit limit{rlim_t(fs::file_size(wal()) + 1000), RLIM_INFINITY};  // no room for the cart
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The record thread's first write of the cart fails, and is held there until the room is
    // back and another change has come.
    std::mutex m;
    std::condition_variable changed;
    bool failed = false, go = false;
    OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
      if (!done || what != "lines") return;
      std::unique_lock lock(m);
      if (failed) return;
      failed = true;
      changed.notify_all();
      changed.wait(lock, [&] { return go; });
    });
    b.attach(std::make_shared<const json>(big));
    {
      std::unique_lock lock(m);
      if (!changed.wait_for(lock, testhome::waitLimit(), [&] { return failed; })) return "no write of the cart";
    }
    limit.rlim_cur = RLIM_INFINITY;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    b.update({{defaults::backupStoreId, "S1"}});
    {
      std::lock_guard lock(m);
      go = true;
    }
    changed.notify_all();
    b.settle();
    json out;
    out["safe"] = b.safeOnDisk();
    OrderBackup::setRecordHookForTesting(nullptr);
    return out.dump();
  });
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(json::accept(*result)) << *result;
  EXPECT_TRUE(json::parse(*result)["safe"].get<bool>()) << "settle returned before the try the change asked for";
}

// Line changes anywhere in the cart (at the top again and again, so that the rows' keys run
// out and the rows near the top are spread again; in the middle; at the end), one at a time
// and several in one change (each edit where the ones before it left the cart, the keys
// spread inside one transaction), across restarts, give the cart a plain list gives.
TEST_F(OrderBackupTest, LineChangesAnywhereMatchAPlainListAcrossRestarts) {
  json model = json::array();
  std::uint32_t seed = 7;
  const auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  int made = 0;
  for (int round = 0; round < 3; ++round) {
    OrderBackup b(store());
    ASSERT_EQ(b.read().values().value(defaults::backupOrderListArray, json::array()), model) << "round " << round;
    auto token = round == 0 ? b.attach(json::array()) : b.resume();
    ASSERT_NE(token, 0u);
    // Forty at the top, one by one in the first round and in one change after: more than the
    // keys between two rows allow.
    OrderBackup::Change top;
    for (int i = 0; i < 40; ++i) {
      if (round == 0)
        b.write(token, OrderBackup::Change().insert(0, line(++made)));
      else
        top.insert(0, line(++made));
      model.insert(model.begin(), line(made));
    }
    b.write(token, std::move(top));
    // Then changes of one to eight edits.
    OrderBackup::Change step;
    std::uint32_t edits = 0;
    for (int i = 0; i < 200; ++i) {
      const std::size_t size = model.size();
      switch (next(4)) {
        case 0: {
          const std::size_t at = next(std::uint32_t(size + 1));
          step.insert(at, line(++made));
          model.insert(model.begin() + std::ptrdiff_t(at), line(made));
          break;
        }
        case 1:
          if (size > 0) {
            const std::size_t at = next(std::uint32_t(size));
            json changed = model[at];
            changed["Qty"] = std::to_string(i);
            step.replace(at, changed);
            model[at] = changed;
          }
          break;
        case 2:
          if (size > 0) {
            const std::size_t at = next(std::uint32_t(size));
            step.erase(at);
            model.erase(model.begin() + std::ptrdiff_t(at));
          }
          break;
        default:
          step.insert(size / 2, line(++made));
          model.insert(model.begin() + std::ptrdiff_t(size / 2), line(made));
      }
      if (edits == 0) edits = 1 + next(8);
      if (--edits == 0) b.write(token, std::exchange(step, OrderBackup::Change()));
    }
    b.write(token, std::move(step));
    EXPECT_EQ(b.read().values()[defaults::backupOrderListArray], model);
    EXPECT_EQ(b.lineCount(), model.size());
  }
  EXPECT_EQ(OrderBackup(store()).read().values()[defaults::backupOrderListArray], model);
}

// Lines put in again and again at one place of a cart with many rows on both sides (after
// the line put in before, as a style's lines grow, and always before it), so the keys there
// run out many times over and the rows around the place are spread out again: the order
// stays the screen's, across a restart as well.
TEST_F(OrderBackupTest, ManyLinesAtOnePlaceOfABigCartKeepTheirOrder) {
  json model = json::array();
  for (int i = 0; i < 600; ++i) model.push_back(line(i));
  int made = 1000;
  {
    OrderBackup b(store());
    const auto token = b.attach(model);
    ASSERT_NE(token, 0u);
    b.settle();
    for (int i = 0; i < 150; ++i) {
      const std::size_t after = 300 + std::size_t(i) + 1;  // after the one put in before
      b.write(token, OrderBackup::Change().insert(after, line(++made)));
      model.insert(model.begin() + std::ptrdiff_t(after), line(made));
      b.write(token, OrderBackup::Change().insert(100, line(++made)));  // always before the one put in before
      model.insert(model.begin() + 100, line(made));
    }
    for (int i = 0; i < 40; ++i) {  // and a few taken out where the keys were spread
      b.write(token, OrderBackup::Change().erase(99 + std::size_t(i)));
      model.erase(model.begin() + 99 + i);
    }
    b.write(token, OrderBackup::Change().insert(99, line(++made)));
    model.insert(model.begin() + 99, line(made));
    EXPECT_EQ(b.read().values()[defaults::backupOrderListArray], model);
  }
  EXPECT_EQ(OrderBackup(store()).read().values()[defaults::backupOrderListArray], model);
}

const json kCleared = {{defaults::backupOrderListArray, nullptr}, {defaults::backupCustomerId, nullptr},
                       {defaults::backupStoreId, nullptr},       {defaults::OrderProcessingFlag, nullptr},
                       {defaults::backupDateTime, nullptr}};

// A readable kept folder waits only for what the store holds that the user was promised: a new
// order's cart without a line yet (a scan ended before its line was stored) is none, and the
// kept order is taken up in its place; an incomplete order's head without its lines still is.
TEST_F(OrderBackupTest, AKeptOrderWaitsOnlyForAnOrderTheStoreKeepsForTheUser) {
  struct Case {
    const char* what;
    json head;
    bool takenUp;
  };
  const Case cases[] = {
      {"a new order's cart without a line", {{defaults::backupCustomerId, "B"}}, true},
      {"an incomplete order whose lines are still coming",
       {{defaults::backupCustomerId, "B"}, {defaults::backupOrderNumber, "20001"}, {OrderBackup::kLinesComing, "20001"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(store());
    auto result = inChildBoundByFileModes([&]() -> std::string {
      json out;
      {
        OrderBackup b(store());
        b.attach(json::array({line(1), line(2)}), {{defaults::backupCustomerId, "A"}});
      }
      fs::permissions(database(), fs::perms::none);
      {
        OrderBackup b(store());  // set aside
        b.attach(json::array(), c.head);
      }
      for (const auto& folder : kept())
        fs::permissions(folder / OrderBackup::kDbFile, fs::perms::owner_read | fs::perms::owner_write);
      {
        OrderBackup b(store());
        out["problem"] = b.readProblem();
        out["values"] = b.read().values();
        out["kept"] = kept().size();
      }
      return out.dump();
    });
    ASSERT_TRUE(result.has_value());
    const json out = json::parse(*result);
    if (c.takenUp) {
      EXPECT_EQ(out["values"][defaults::backupOrderListArray], json::array({line(1), line(2)})) << out["problem"];
      EXPECT_EQ(out["values"][defaults::backupCustomerId], "A");
      EXPECT_EQ(out["kept"], 0);
    } else {
      EXPECT_EQ(out["values"][defaults::backupCustomerId], "B") << out["problem"];
      EXPECT_NE(out["problem"].get<std::string>().find("once the order stored now is done"), std::string::npos)
          << out["problem"];
      EXPECT_EQ(out["kept"], 1);
    }
  }
}

// A database that cannot be read (mode 000; the child bound by file modes also as root) is
// set aside whole, by one rename of its folder, and named with where it is kept; a fresh
// store starts. Readable again, its order waits while the store holds another, then is
// offered on its own once (the folder goes), and never again.
TEST_F(OrderBackupTest, ADatabaseThatCannotBeReadIsSetAsideWholeAndItsOrderOfferedOnItsOwnOnce) {
  auto result = inChildBoundByFileModes([&]() -> std::string {
    json out;
    {
      OrderBackup b(store());
      b.attach(json::array({line(1), line(2)}), {{defaults::backupCustomerId, "A"}});
    }
    fs::permissions(database(), fs::perms::none);
    {
      OrderBackup b(store());
      out["problem1"] = b.readProblem();
      out["values1"] = b.read().values();
      out["safe1"] = b.safeOnDisk();
      out["kept1"] = kept().size();
      b.attach(json::array({line(9)}), {{defaults::backupCustomerId, "B"}});
    }
    for (const auto& folder : kept()) fs::permissions(folder / OrderBackup::kDbFile, fs::perms::owner_read | fs::perms::owner_write);
    {
      OrderBackup b(store());  // B is stored: A waits
      out["problem2"] = b.readProblem();
      out["values2"] = b.read().values();
      b.update(kCleared);  // B saved
    }
    {
      OrderBackup b(store());
      out["problem3"] = b.readProblem();
      out["values3"] = b.read().values();
      out["kept3"] = kept().size();
    }
    {
      OrderBackup b(store());
      out["problem4"] = b.readProblem();
    }
    return out.dump();
  });
  ASSERT_TRUE(result.has_value());
  const json out = json::parse(*result);
  EXPECT_NE(out["problem1"].get<std::string>().find("could not be read (this user may not read it). It is kept in " +
                                                    (store() / "kept-").string()),
            std::string::npos)
      << out["problem1"];
  EXPECT_EQ(out["values1"], json::object());
  EXPECT_TRUE(out["safe1"].get<bool>());
  EXPECT_EQ(out["kept1"], 1);
  EXPECT_NE(out["problem2"].get<std::string>().find("once the order stored now is done"), std::string::npos)
      << out["problem2"];
  EXPECT_EQ(out["values2"][defaults::backupCustomerId], "B");
  EXPECT_NE(out["problem3"].get<std::string>().find("its order (2 lines) is offered on its own"), std::string::npos)
      << out["problem3"];
  EXPECT_EQ(out["values3"][defaults::backupOrderListArray], json::array({line(1), line(2)}));
  EXPECT_EQ(out["values3"][defaults::backupCustomerId], "A");
  EXPECT_TRUE(out["values3"].contains(defaults::backupDateTime)) << "offered now: its time counts from here";
  EXPECT_EQ(out["kept3"], 0);
  EXPECT_EQ(out["problem4"], "");
}

// What was set aside after its order ended (saved and cleared, declined, cleared as too old:
// each removes the cart in one transaction) holds no unfinished order: it is never offered,
// and its folder goes once it can be read.
TEST_F(OrderBackupTest, ASetAsideDatabaseWhoseOrderEndedIsNeverOffered) {
  struct Case {
    const char* name;
    json ending;
  };
  const std::vector<Case> cases = {
      {"saved", kCleared},
      {"declined", json{{defaults::backupOrderListArray, nullptr}}},
      {"saved, its number kept", json{{defaults::backupOrderListArray, nullptr}, {defaults::backupOrderNumber, "SO1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    auto result = inChildBoundByFileModes([&]() -> std::string {
      {
        OrderBackup b(store());
        auto token = b.attach(json::array({line(1)}), {{defaults::backupCustomerId, "A"}});
        b.write(token, OrderBackup::Change().insert(1, line(2)));
        b.update(c.ending);
      }
      fs::permissions(database(), fs::perms::none);
      { OrderBackup b(store()); }
      for (const auto& folder : kept()) fs::permissions(folder / OrderBackup::kDbFile, fs::perms::owner_all);
      OrderBackup b(store());
      return json{{"problem", b.readProblem()}, {"loadable", b.loadable()}, {"lines", b.hasLines()},
                  {"kept", kept().size()}}
          .dump();
    });
    ASSERT_TRUE(result.has_value());
    const json out = json::parse(*result);
    EXPECT_NE(out["problem"].get<std::string>().find("holds no unfinished order of its own"), std::string::npos)
        << out["problem"];
    EXPECT_FALSE(out["loadable"].get<bool>());
    EXPECT_FALSE(out["lines"].get<bool>());
    EXPECT_EQ(out["kept"], 0);
  }
}

// A database damaged on disk (bytes of its pages overwritten) is set aside, named at every
// start as damaged, and kept: never removed, never offered.
TEST_F(OrderBackupTest, ADamagedDatabaseIsKeptAndNamedAtEveryStart) {
  {
    OrderBackup b(store());
    json cart = json::array();
    for (int i = 0; i < 200; ++i) cart.push_back(line(i));
    b.attach(cart, {{defaults::backupCustomerId, "A"}});
    EXPECT_TRUE(b.flush());
  }
  {
    // Garbage over the second page onward: the schema page stays, the rows do not.
    std::fstream f(database(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    const std::string junk(3 * 4096, '\x5a');
    f.write(junk.data(), std::streamsize(junk.size()));
  }
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    OrderBackup b(store());
    EXPECT_FALSE(b.loadable());
    ASSERT_EQ(kept().size(), 1u);
    if (start > 0) {
      EXPECT_NE(b.readProblem().find("The saved order's database kept in " + kept()[0].string() + " is damaged"),
                std::string::npos)
          << b.readProblem();
    } else {
      EXPECT_NE(b.readProblem().find("It is kept in " + kept()[0].string()), std::string::npos) << b.readProblem();
    }
    EXPECT_TRUE(fs::exists(kept()[0] / OrderBackup::kDbFile));
  }
}

// A database that can be neither read nor set aside (its file mode 000 and the store's folder
// not writable): nothing is written, nothing is offered, and the store says from the start
// that it is not safe. Once it can be read, its order is there as it was.
TEST_F(OrderBackupTest, ADatabaseThatCanNeitherBeReadNorSetAsideHoldsTheStoreBack) {
  {
    OrderBackup b(store());
    b.attach(json::array({line(1)}), {{defaults::backupCustomerId, "A"}});
  }
  auto result = inChildBoundByFileModes([&]() -> std::string {
    fs::permissions(database(), fs::perms::none);
    fs::permissions(store(), fs::perms::owner_read | fs::perms::owner_exec);
    OrderBackup b(store());
    json out{{"safe", b.safeOnDisk()}, {"error", b.writeError()}, {"loadable", b.loadable()},
             {"problem", b.readProblem()}};
    auto token = b.attach(json::array({line(5)}), {{defaults::backupCustomerId, "B"}});
    b.write(token, OrderBackup::Change().insert(1, line(6)));
    out["held"] = b.read().values();
    out["commit"] = b.commit({{defaults::OrderProcessingFlag, true}});
    fs::permissions(store(), fs::perms::owner_all);
    fs::permissions(database(), fs::perms::owner_read | fs::perms::owner_write);
    return out.dump();
  });
  ASSERT_TRUE(result.has_value());
  const json out = json::parse(*result);
  EXPECT_FALSE(out["safe"].get<bool>());
  EXPECT_EQ(out["error"], OrderBackup::kHeldBack);
  EXPECT_FALSE(out["loadable"].get<bool>());
  EXPECT_NE(out["problem"].get<std::string>().find("nor moved aside"), std::string::npos) << out["problem"];
  EXPECT_EQ(out["held"][defaults::backupOrderListArray], json::array({line(5), line(6)}));
  EXPECT_FALSE(out["commit"].get<bool>());
  OrderBackup after(store());
  EXPECT_EQ(after.read().values(), (json{{defaults::backupOrderListArray, json::array({line(1)})}, {defaults::backupCustomerId, "A"}}));
  EXPECT_TRUE(after.safeOnDisk());
  EXPECT_TRUE(kept().empty());
}

// A process that dies before the transaction that takes a kept order up, or inside it (just
// before a COMMIT), offers it once, at the next start; after it, the order is the store's and
// the folder goes.
TEST_F(OrderBackupTest, AKillAroundTheTakeUpOffersTheKeptOrderOnce) {
  int places = -1;
  for (int killAt = 0; places < 0 && killAt < 16; ++killAt) {
    SCOPED_TRACE(killAt);
    fs::remove_all(store());
    auto made = inChildBoundByFileModes([&]() -> std::string {
      { OrderBackup(store()).attach(json::array({line(1)}), {{defaults::backupCustomerId, "A"}}); }
      fs::permissions(database(), fs::perms::none);
      { OrderBackup b(store()); }
      for (const auto& folder : kept()) fs::permissions(folder / OrderBackup::kDbFile, fs::perms::owner_all);
      return "ok";
    });
    ASSERT_EQ(made, std::optional<std::string>("ok"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const fs::path place = store().parent_path() / "place";
    fs::remove(place);
    if (child == 0) {
      int point = 0;
      bool committed = false;  // the take-up's transaction (the record's file is written around it)
      OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
        const bool record = what == json::array({"record"});
        if (point++ == killAt) {
          std::ofstream(place) << (committed || (done && !record) ? "after" : "before");
          ::raise(SIGKILL);
        }
        committed = committed || (done && !record);
      });
      { OrderBackup b(store()); }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
      places = killAt;
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const bool before = readback::readFile(place) == std::optional<std::string>("before");
    std::size_t offered = 0;
    for (int start = 0; start < 3; ++start) {
      OrderBackup b(store());
      if (b.readProblem().find("is offered on its own.") != std::string::npos) ++offered;
      EXPECT_EQ(b.read().values()[defaults::backupOrderListArray], json::array({line(1)}));
    }
    EXPECT_EQ(offered, before ? 1u : 0u) << readback::readFile(place).value_or("");
    EXPECT_TRUE(kept().empty());
  }
  EXPECT_GE(places, 7);  // the record, before the transaction, before its COMMIT, after it, the record
}

// The same kills around the take-up of a kept order, then a start that sets the store's
// database aside (this user may not read it; readable again at the start after): the kept
// order is offered once over the starts that follow, from the kept folder or, when the kill
// came after the take-up, from the store set aside, never from both.
TEST_F(OrderBackupTest, AKillAroundTheTakeUpThenAStoreSetAsideOffersTheKeptOrderOnce) {
  int places = -1;
  for (int killAt = 0; places < 0 && killAt < 16 && !::testing::Test::HasFailure(); ++killAt) {
    SCOPED_TRACE(killAt);
    fs::remove_all(store());
    auto made = inChildBoundByFileModes([&]() -> std::string {
      { OrderBackup(store()).attach(json::array({line(1)}), {{defaults::backupCustomerId, "A"}}); }
      fs::permissions(database(), fs::perms::none);
      { OrderBackup b(store()); }
      for (const auto& folder : kept()) fs::permissions(folder / OrderBackup::kDbFile, fs::perms::owner_all);
      return "ok";
    });
    ASSERT_EQ(made, std::optional<std::string>("ok"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int point = 0;
      OrderBackup::setRecordHookForTesting([&](const json&, bool) {
        if (point++ == killAt) ::raise(SIGKILL);
      });
      { OrderBackup b(store()); }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) places = killAt;
    else ASSERT_TRUE(WIFSIGNALED(status)) << status;
    auto offered = inChildBoundByFileModes([&]() -> std::string {
      int offered = 0;
      fs::permissions(database(), fs::perms::none);
      for (int start = 0; start < 4; ++start) {
        if (start == 1)
          for (const auto& folder : kept()) fs::permissions(folder / OrderBackup::kDbFile, fs::perms::owner_all);
        OrderBackup b(store());
        if (b.hasLines()) ++offered;
        b.update(kCleared);
      }
      return std::to_string(offered) + " " + std::to_string(kept().size());
    });
    EXPECT_EQ(offered, std::optional<std::string>("1 0"));
  }
  EXPECT_GE(places, 5);
}

// The settings file's order is moved into the store with the record that it was moved (its
// fingerprint, "defaults-taken:cart") in one transaction: killed at any record point of that
// move (before the settings file lets go of it), the order is in the store once, and once it
// is saved and cleared the settings file's copy never brings it back. (Split into two
// transactions, a kill between them leaves the order moved and unmarked: brought back, it is
// sent twice.)
TEST_F(OrderBackupTest, TheSettingsFilesOrderAndItsFingerprintAreOneTransaction) {
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  const json lines = json::array({line(1), line(2)});
  int points = -1;
  for (int killAt = 0; points < 0 && killAt < 12; ++killAt) {
    SCOPED_TRACE("killed at record point " + std::to_string(killAt));
    fs::remove_all(store());
    fs::remove_all(dir_ / "config");
    foundation::UserDefaults::resetStandard();
    auto& d = foundation::UserDefaults::standard();
    ASSERT_TRUE(d.setObject(defaults::backupOrderListArray, lines).inForce());
    ASSERT_TRUE(d.setString(defaults::backupCustomerId, "C1").inForce());
    const fs::path passed = dir_ / "points";
    fs::remove(passed);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int point = 0;
      OrderBackup::setRecordHookForTesting([&](const json&, bool) {
        if (point++ == killAt) ::raise(SIGKILL);
      });
      OrderBackup b(store());
      (void)b.hasLines();  // the move
      b.settle();
      OrderBackup::setRecordHookForTesting(nullptr);
      std::ofstream(passed) << point;
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
      std::ifstream(passed) >> points;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
    }
    // The next start: the order is the store's (moved now, or by the killed start) ...
    foundation::UserDefaults::resetStandard();
    {
      OrderBackup b(store());
      ASSERT_TRUE(b.hasLines());
      EXPECT_EQ(b.read().values().value(defaults::backupOrderListArray, json()), lines);
      b.update(kCleared);  // saved
      b.settle();
    }
    // ... and once saved it never comes back, whatever the settings file still holds.
    foundation::UserDefaults::resetStandard();
    for (int start = 0; start < 2; ++start) {
      OrderBackup b(store());
      EXPECT_FALSE(b.hasLines()) << "start " << start << ": the settings file's order came back";
    }
  }
  EXPECT_GE(points, 3) << "the move passed fewer record points than one transaction has";
  ::unsetenv("XDG_CONFIG_HOME");
  foundation::UserDefaults::resetStandard();
}

// Each kind of change is one transaction of the store: a process killed just before its
// COMMIT (on the caller's thread or the record thread) leaves the store as it was before the
// change, at the next start; unkilled, the same change is there.
TEST_F(OrderBackupTest, EachKindOfChangeKilledJustBeforeItsCommitLeavesTheStoreAsBefore) {
  using Change = std::function<void(OrderBackup&, OrderBackup::Token)>;
  json big = json::array();
  for (int i = 0; i < int(OrderBackup::kAsideLines) + 8; ++i) big.push_back(line(i));
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {
      {"head values", [](OrderBackup& b, OrderBackup::Token) { b.update({{defaults::backupStoreId, "S"}}); }},
      {"a key removed", [](OrderBackup& b, OrderBackup::Token) { b.remove({defaults::backupCustomerId}); }},
      {"a synchronised commit",
       [](OrderBackup& b, OrderBackup::Token) { EXPECT_TRUE(b.commit({{defaults::OrderProcessingFlag, true}})); }},
      {"the clearing", [](OrderBackup& b, OrderBackup::Token) { b.update(kCleared); }},
      {"a cart attached",
       [](OrderBackup& b, OrderBackup::Token) { b.attach(json::array({line(7)}), {{defaults::backupCustomerId, "B"}}); }},
      {"a big cart attached (record thread)", [&big](OrderBackup& b, OrderBackup::Token) { b.attach(big); }},
      {"lines appended",
       [](OrderBackup& b, OrderBackup::Token t) { b.write(t, OrderBackup::Change().append(OrderBackup::prepareCart(json::array({line(8), line(9)})))); }},
      {"a line put in", [](OrderBackup& b, OrderBackup::Token t) { b.write(t, OrderBackup::Change().insert(1, line(5))); }},
      {"a line replaced", [](OrderBackup& b, OrderBackup::Token t) { b.write(t, OrderBackup::Change().replace(2, line(6))); }},
      {"lines changed at once",
       [](OrderBackup& b, OrderBackup::Token t) {
         b.write(t, OrderBackup::Change().patch(0, json{{"Ats", "7"}}).replace(2, line(4)));
       }},
      {"a line taken out", [](OrderBackup& b, OrderBackup::Token t) { b.write(t, OrderBackup::Change().erase(0)); }},
      {"lines joined (a line changed, others taken out)",
       [](OrderBackup& b, OrderBackup::Token t) {
         b.write(t, OrderBackup::Change().patch(2, json{{"Qty", "9"}}).erase(1).erase(0));
       }},
      {"a big join (record thread)",
       [](OrderBackup& b, OrderBackup::Token t) {
         OrderBackup::Change changes;
         for (std::size_t i = 0; i < OrderBackup::kAsideLines; ++i) changes.patch(2, json{{"Ats", "7"}});
         b.write(t, std::move(changes.erase(0)));
       }},
      {"a step: lines put in, replaced and taken out, with head values",
       [](OrderBackup& b, OrderBackup::Token t) {
         b.write(t, OrderBackup::Change()
                        .replace(0, line(10))
                        .erase(1)
                        .insert(1, line(11))
                        .insert(3, line(12))
                        .set({{defaults::backupStoreId, "S"}}));
       }},
  };
  const json base = json::array({line(0), line(1), line(2)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before;  // the store's values before the change, as the child read them
    for (const bool killed : {false, true}) {
      SCOPED_TRACE(killed ? "killed" : "not killed");
      fs::remove_all(store());
      const fs::path read = dir_ / "before";
      fs::remove(read);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        OrderBackup b(store());
        const auto token = b.attach(base, {{defaults::backupCustomerId, "A"}});
        b.settle();
        std::ofstream(read) << b.read().values().dump();
        int calls = 0;
        if (killed)
          OrderBackup::setRecordHookForTesting([&](const json&, bool done) {
            if (!done && ++calls == 2) ::raise(SIGKILL);  // the first is before the transaction
          });
        c.change(b, token);
        b.settle();
        ::_exit(3);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (killed) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "the change came to no COMMIT: " << status;
      } else {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
      }
      const auto readBefore = readback::readFile(read);
      ASSERT_TRUE(readBefore.has_value());
      before = *readBefore;
      OrderBackup after(store());
      const std::string now = after.read().values().dump();
      if (killed)
        EXPECT_EQ(now, before);
      else
        EXPECT_NE(now, before) << "the change was not stored";
    }
  }
}

// ----- What cannot be read or reached

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An order stored by a process killed right after it: its changes are in the log beside the
// database file (nothing folded them).
void storeAndKill(const fs::path& dir, const json& lines, const json& head) {
  const pid_t child = ::fork();
  if (child == 0) {
    OrderBackup b(dir);
    b.attach(lines, head);
    b.settle();
    ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

// A read that fails (a read error while the stored order is read for its take-up, or at the
// start on the reader's connection, whose opening then fails) answers why, never the order
// without its lines; the order stays as it was and is read whole once the disk reads again.
TEST_F(OrderBackupTest, AReadThatFailsAnswersWhyAndTheOrderStaysAsItWas) {
  json cart = json::array();
  for (int i = 0; i < 7; ++i) cart.push_back(line(i));
  const json stored{{defaults::backupOrderListArray, cart}, {defaults::backupCustomerId, "C1"}};
  for (auto fail : {services::ReadFaultVfs::Fail::Always, services::ReadFaultVfs::Fail::LaterOpens}) {
    const bool atTakeUp = fail == services::ReadFaultVfs::Fail::Always;
    SCOPED_TRACE(atTakeUp ? "a read error at the take-up" : "the reader's opening fails at the start");
    fs::remove_all(store());
    { OrderBackup(store()).attach(cart, {{defaults::backupCustomerId, "C1"}}); }
    services::ReadFaultVfs disk({std::string("/") + OrderBackup::kDbFile, std::string("/") + OrderBackup::kDbFile + "-wal"});
    ASSERT_TRUE(disk.registered());
    if (!atTakeUp) disk.set(fail);
    OrderBackup b(store());
    EXPECT_EQ(b.readProblem(), "");
    if (atTakeUp) disk.set(fail);
    for (int tries = 0; tries < 2; ++tries) {
      const OrderBackup::Read read = b.read();
      ASSERT_FALSE(read.ok());
      EXPECT_NE(read.problem().find("could not be read now (the device's storage reported a read error). It is kept "
                                    "on the device as it is; nothing was changed."),
                std::string::npos)
          << read.problem();
      EXPECT_THROW((void)read.values(), std::logic_error);
    }
    EXPECT_GT(disk.failedReads(), 0);
    EXPECT_TRUE(b.loadable()) << "still stored, still offered";
    disk.set(services::ReadFaultVfs::Fail::Never);
    EXPECT_EQ(b.read().values(), stored);
  }
}

// A folder the store may not look into (`db`, or the store's own folder, mode 000; the child
// bound by file modes also as root) is something there, never nothing. `db` goes aside whole
// and a fresh store starts; its order is offered once it can be read. The store's folder
// cannot be set aside from inside: the store holds back (nothing written for the run, the
// user told what is held and what to do), and once it can be opened the order is as it was.
TEST_F(OrderBackupTest, AFolderThatCannotBeSearchedIsThereNotAbsent) {
  const json order{{defaults::backupOrderListArray, json::array({line(1), line(2)})}, {defaults::backupCustomerId, "A"}};
  struct Case {
    const char* name;
    bool storeFolder;  // the store's own folder, else `db`
  };
  for (const Case c : {Case{"db", false}, Case{"OrderBackup", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    { OrderBackup(store()).attach(order[defaults::backupOrderListArray], {{defaults::backupCustomerId, "A"}}); }
    const fs::path locked = c.storeFolder ? store() : store() / OrderBackup::kDbFolder;
    auto result = inChildBoundByFileModes([&]() -> std::string {
      json out;
      fs::permissions(locked, fs::perms::none);
      {
        OrderBackup b(store());
        out["problem"] = b.readProblem();
        out["safe"] = b.safeOnDisk();
        out["error"] = b.writeError();
        out["loadable"] = b.loadable();
        b.attach(json::array({line(9)}), {{defaults::backupCustomerId, "B"}});
        out["commit"] = b.commit({{defaults::OrderProcessingFlag, true}});
      }
      // Readable again, wherever it is now.
      fs::permissions(c.storeFolder || kept().empty() ? locked : kept()[0], fs::perms::owner_all);
      out["kept"] = kept().size();
      {
        OrderBackup b(store());
        out["problem2"] = b.readProblem();
        const auto read = b.read();
        out["values2"] = read.ok() ? read.values() : json(read.problem());
      }
      return out.dump();
    });
    ASSERT_TRUE(result.has_value());
    const json out = json::parse(*result);
    const std::string problem = out["problem"].get<std::string>();
    if (!c.storeFolder) {
      EXPECT_NE(problem.find("could not be read (this user may not open it). It is kept in " + (store() / "kept-").string()),
                std::string::npos)
          << problem;
      EXPECT_TRUE(out["safe"].get<bool>());
      EXPECT_TRUE(out["commit"].get<bool>());
      EXPECT_EQ(out["kept"], 1);
      // B is stored: A waits for its turn, kept.
      EXPECT_NE(out["problem2"].get<std::string>().find("once the order stored now is done"), std::string::npos)
          << out["problem2"];
      EXPECT_EQ(out["values2"][defaults::backupCustomerId], "B");
    } else {
      EXPECT_NE(problem.find("could not be read (this user may not open it), nor moved aside"), std::string::npos) << problem;
      EXPECT_NE(problem.find("Once this user may open and change " + store().string()), std::string::npos) << problem;
      EXPECT_FALSE(out["safe"].get<bool>());
      EXPECT_EQ(out["error"], OrderBackup::kHeldBack) << "nothing is written for the whole run";
      EXPECT_FALSE(out["loadable"].get<bool>());
      EXPECT_FALSE(out["commit"].get<bool>());
      EXPECT_EQ(out["kept"], 0);
      EXPECT_EQ(out["problem2"], "");
      EXPECT_EQ(out["values2"], order) << "as it was";
    }
  }
}

// A database cut to nothing beside its log (the whole order is in the log), and a log whose
// database file is missing, are damage: SQLite would drop the log at the opening, so the
// store judges the files first. The folder is kept whole, log included, byte for byte, and
// named at every start; a fresh store starts.
TEST_F(OrderBackupTest, ALogWithoutItsDatabaseIsKeptAndNamed) {
  struct Case {
    const char* name;
    bool removeDatabase;  // else cut to zero length
  };
  for (const Case c : {Case{"cut to zero", false}, Case{"missing", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    storeAndKill(store(), json::array({line(1), line(2), line(3)}), {{defaults::backupCustomerId, "A"}});
    ASSERT_TRUE(fs::exists(wal()));
    ASSERT_GT(fs::file_size(wal()), 0u);
    if (c.removeDatabase)
      fs::remove(database());
    else
      fs::resize_file(database(), 0);
    const std::string log = bytesOf(wal());
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      OrderBackup b(store());
      ASSERT_EQ(kept().size(), 1u) << b.readProblem();
      const fs::path keptLog = kept()[0] / (std::string(OrderBackup::kDbFile) + "-wal");
      EXPECT_EQ(bytesOf(keptLog), log) << "the log is kept as it was";
      EXPECT_NE(b.readProblem().find(kept()[0].string()), std::string::npos) << b.readProblem();
      EXPECT_NE(b.readProblem().find("damaged"), std::string::npos) << b.readProblem();
      EXPECT_FALSE(b.loadable());
      EXPECT_TRUE(b.safeOnDisk());
    }
  }
}

// A database of a newer format is read read-only and refused before anything is written:
// it is set aside byte for byte as it was (its journal mode, its tables), named, and never
// offered by this version.
TEST_F(OrderBackupTest, ANewerFormatIsLeftByteForByteAsItWas) {
  fs::create_directories(store() / OrderBackup::kDbFolder);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
    // A newer version's: a rollback journal, a table of its own beside the known ones.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=DELETE;"
                           "CREATE TABLE head(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
                           "CREATE TABLE lines(ord INTEGER PRIMARY KEY, line TEXT NOT NULL);"
                           "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
                           "INSERT INTO meta VALUES('format', '2'), ('cart', '1'), ('seq', '3');"
                           "INSERT INTO head VALUES('backupCustomerId', '\"A\"');"
                           "INSERT INTO lines VALUES(4294967296, '{\"Barcode\":\"1\"}');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string before = bytesOf(database());
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    OrderBackup b(store());
    ASSERT_EQ(kept().size(), 1u) << b.readProblem();
    EXPECT_NE(b.readProblem().find("written by a newer version of OrvoMobile"), std::string::npos) << b.readProblem();
    EXPECT_EQ(bytesOf(kept()[0] / OrderBackup::kDbFile), before) << "written to";
    EXPECT_FALSE(fs::exists(kept()[0] / (std::string(OrderBackup::kDbFile) + "-wal")));
    EXPECT_FALSE(b.loadable());
  }
}

// A database of this store's tables whose rows this version cannot read (a column it does not
// know, a value or a line that is not JSON) is refused by the read-only pass, before anything
// is written: it is set aside byte for byte as it was (no log made, its journal mode as it
// was), said damaged once a start, and no offer is promised for it.
TEST_F(OrderBackupTest, RowsThisVersionCannotReadLeaveTheFileByteForByte) {
  struct Case {
    const char* name;
    const char* tables;  // made in a database of rollback mode, with one line and a customer
  };
  const Case cases[] = {
      {"a column of another name",
       "CREATE TABLE head(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
       "CREATE TABLE lines(ord INTEGER PRIMARY KEY, text TEXT NOT NULL);"
       "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
       "INSERT INTO lines VALUES(4294967296, '{\"Barcode\":\"1\"}');"
       "INSERT INTO head VALUES('backupCustomerId', '\"A\"');"},
      {"a value that is not JSON",
       "CREATE TABLE head(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
       "CREATE TABLE lines(ord INTEGER PRIMARY KEY, line TEXT NOT NULL);"
       "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
       "INSERT INTO lines VALUES(4294967296, '{\"Barcode\":\"1\"}');"
       "INSERT INTO head VALUES('backupCustomerId', 'A, not JSON');"},
      {"a line that is not JSON",
       "CREATE TABLE head(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
       "CREATE TABLE lines(ord INTEGER PRIMARY KEY, line TEXT NOT NULL);"
       "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
       "INSERT INTO lines VALUES(4294967296, '{\"Barcode\":');"
       "INSERT INTO head VALUES('backupCustomerId', '\"A\"');"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    fs::create_directories(store() / OrderBackup::kDbFolder);
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
      const std::string sql = std::string("PRAGMA journal_mode=DELETE;") + c.tables +
                              "INSERT INTO meta VALUES('format', '1'), ('cart', '1'), ('seq', '2');";
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      sqlite3_close(db);
    }
    const std::string before = bytesOf(database());
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      OrderBackup b(store());
      ASSERT_EQ(kept().size(), 1u) << b.readProblem();
      EXPECT_EQ(bytesOf(kept()[0] / OrderBackup::kDbFile), before) << "written to";
      EXPECT_FALSE(fs::exists(kept()[0] / (std::string(OrderBackup::kDbFile) + "-wal")));
      EXPECT_FALSE(b.loadable());
      EXPECT_TRUE(b.safeOnDisk());
      EXPECT_NE(b.readProblem().find("damaged"), std::string::npos) << b.readProblem();
    }
  }
}

// A row of the store that cannot be read (its text cut) costs that row alone, at every start:
// the database is set aside as it is, byte for byte; what can be read of it is taken up, once,
// each row that cannot be read named; the kept folder stays, their only copy, named at each
// start after. A line is left out and a value the order is offered without is left empty; a
// value the order is sent by (its customer) keeps the order from being offered, and the lines
// kept for the user (to enter again, waiting for their back office) are taken up all the same.
TEST_F(OrderBackupTest, ARowThatCannotBeReadCostsThatRowAlone) {
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  foundation::UserDefaults::resetStandard();
  auto& d = foundation::UserDefaults::standard();
  ASSERT_TRUE(d.setString(defaults::serverIP, "10.1.1.1").inForce());
  ASSERT_TRUE(d.setString(defaults::serverPort, "8080").inForce());
  json cart = json::array();
  for (int i = 1; i <= 5; ++i) cart.push_back(line(i));
  const json keptLines = {{"order", "20001"}, {"lines", json::array({line(101), line(102)})}, {"backOffice", "10.1.1.1:8080"}};
  const json waiting = json::array(
      {{{"backOffice", "10.9.9.9:8080"},
        {"values", {{OrderBackup::kLinesToEnterAgain, {{"order", "30001"}, {"lines", json::array({line(201)})},
                                                       {"backOffice", "10.9.9.9:8080"}}}}}}});
  const json head = {{defaults::backupCustomerId, "C1002"},
                     {defaults::backupSOmemo, "ring first"},
                     {OrderBackup::kBackOffice, "10.1.1.1:8080"},
                     {OrderBackup::kLinesToEnterAgain, keptLines},
                     {OrderBackup::kLinesWaiting, waiting}};
  json without3 = cart;
  without3.erase(2);
  struct Case {
    const char* name;
    const char* cut;        // the statement that cuts one row's text
    std::string named;      // what the start says of it
    json lines;             // the order's lines taken up (null: the order is not)
    bool memo, keptLines;   // the memo and the lines kept to enter again taken up
  };
  const Case cases[] = {
      {"a cart line's text", "UPDATE lines SET line = substr(line, 1, 12) WHERE ord = (SELECT ord FROM lines ORDER BY ord LIMIT 1 OFFSET 2)",
       "line 3 of the order cannot be read. The rest of it is taken up: its order (4 lines) is offered on its own", without3,
       true, true},
      {"the memo", "UPDATE head SET value = substr(value, 1, 4) WHERE key = 'backupSOmemo'",
       "the order's memo cannot be read. The rest of it is taken up: its order (5 lines) is offered on its own, without "
       "the order's memo",
       cart, false, true},
      {"the lines kept to enter again", "UPDATE head SET value = substr(value, 1, 9) WHERE key = 'backupLinesToEnterAgain'",
       "the lines kept to enter again in an order cannot be read. The rest of it is taken up: its order (5 lines) is "
       "offered on its own",
       cart, true, false},
      {"the customer", "UPDATE head SET value = substr(value, 1, 3) WHERE key = 'backupCustomerId'",
       "the order's customer cannot be read. The rest of it is taken up: the 2 lines kept to enter again in order 20001 "
       "are kept here again, and the 1 line kept to enter again in order 30001 is kept for the back office at "
       "10.9.9.9:8080. OrvoMobile cannot offer its order without the order's customer",
       json(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    {
      OrderBackup b(store());
      b.attach(cart, head);
      ASSERT_TRUE(b.flush());
    }
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, c.cut, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      ASSERT_EQ(sqlite3_changes(db), 1);
      sqlite3_close(db);
    }
    const std::string before = bytesOf(database());
    for (int start = 0; start < 3; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      OrderBackup b(store());
      const std::string told = b.readProblem();
      ASSERT_EQ(kept().size(), 1u) << told;
      EXPECT_EQ(bytesOf(kept()[0] / OrderBackup::kDbFile), before) << "written to";
      if (start == 0) {
        EXPECT_NE(told.find("It is kept in " + kept()[0].string() + " as it is. In it, " + c.named), std::string::npos)
            << told;
      } else {
        EXPECT_NE(told.find("The saved order's database kept in " + kept()[0].string() + " is damaged in part: what "
                            "could be read of it was taken up"),
                  std::string::npos)
            << told;
      }
      // Taken up once: the store's own from then on.
      const OrderBackup::Read read = b.read();
      ASSERT_TRUE(read.ok()) << read.problem();
      const json& values = read.values();
      EXPECT_EQ(values.value(defaults::backupOrderListArray, json()), c.lines);
      EXPECT_EQ(b.loadable(), !c.lines.is_null());
      EXPECT_EQ(values.contains(defaults::backupSOmemo), c.memo) << values.dump();
      EXPECT_EQ(values.value(OrderBackup::kLinesToEnterAgain, json()), c.keptLines ? keptLines : json());
      EXPECT_EQ(values.value(OrderBackup::kLinesWaiting, json()), waiting);
    }
  }
  ::unsetenv("XDG_CONFIG_HOME");
  foundation::UserDefaults::resetStandard();
}

// A line that cannot be read costs that line alone, unless the back office may hold the order and
// a save sends its lines as that order's whole (its number stored, in whatever form the item list
// takes it up, or its insert sent without a known outcome): then the order is not taken up, and
// the start says why. An incomplete part's lines are never sent as an order: its line alone goes.
TEST_F(OrderBackupTest, ALineThatCannotBeReadHoldsBackAnOrderTheBackOfficeMayHold) {
  json cart = json::array();
  for (int i = 1; i <= 5; ++i) cart.push_back(line(i));
  json without3 = cart;
  without3.erase(2);
  struct Case {
    const char* name;
    json head;         // beside the customer
    json lines;        // the order's lines taken up (null: the order is not)
    std::string said;  // what the start says of the rest
  };
  const Case cases[] = {
      {"a new order", json::object(), without3, "The rest of it is taken up: its order (4 lines) is offered on its own"},
      {"its number stored", {{defaults::backupOrderNumber, "20001"}}, json(),
       "OrvoMobile cannot offer order 20001 without line 3 of the order"},
      {"its number stored as a number, as an earlier version may have kept it",
       {{defaults::backupOrderNumber, 20001}}, json(), "OrvoMobile cannot offer order 20001 without line 3 of the order"},
      {"its insert sent, its outcome not known",
       {{defaults::OrderProcessingFlag, true}, {defaults::OrderProcessingInsert, {{"totalQty", "5"}}}}, json(),
       "OrvoMobile cannot offer its order without line 3 of the order: its save had begun, so the back office may "
       "hold the order already"},
      {"its insert answered with its number (the guard and the number)",
       {{defaults::OrderProcessingFlag, true}, {defaults::backupOrderNumber, "10001"}}, json(),
       "OrvoMobile cannot offer order 10001 without line 3 of the order"},
      {"the incomplete part of order 20001",
       {{defaults::backupOrderNumber, "20001"}, {OrderBackup::kLinesComing, "20001"}}, without3,
       "The rest of it is taken up: the 4 lines of its incomplete order are kept here again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    {
      json head = c.head;
      head[defaults::backupCustomerId] = "C1002";
      OrderBackup b(store());
      b.attach(cart, head);
      ASSERT_TRUE(b.flush());
    }
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db,
                             "UPDATE lines SET line = substr(line, 1, 12) WHERE ord = (SELECT ord FROM lines ORDER BY "
                             "ord LIMIT 1 OFFSET 2)",
                             nullptr, nullptr, nullptr),
                SQLITE_OK)
          << sqlite3_errmsg(db);
      sqlite3_close(db);
    }
    OrderBackup b(store());
    const std::string told = b.readProblem();
    EXPECT_NE(told.find("line 3 of the order cannot be read. " + c.said), std::string::npos) << told;
    const OrderBackup::Read read = b.read();
    ASSERT_TRUE(read.ok()) << read.problem();
    EXPECT_EQ(read.values().value(defaults::backupOrderListArray, json()), c.lines);
    EXPECT_EQ(b.loadable(), c.lines.is_array() && !c.head.contains(OrderBackup::kLinesComing));
  }
}

// What a start says of a database it sets aside: damage is said once a start, as an order
// OrvoMobile cannot offer; a newer version's database is kept for that version and never
// called damaged; an offer is promised only for what may become readable (this user's rights).
TEST_F(OrderBackupTest, DamageAndANewerFormatAreSaidOnceAStartAndNoOfferIsPromised) {
  struct Case {
    const char* name;
    const char* meta;         // the format, and the stored cart's facts
    const char* customer;     // the head's customer value, as stored
    const char* said;         // what each start says of it
    const char* neverSaid;
  };
  const Case cases[] = {
      {"damaged", "('format', '1'), ('cart', '1')", "A, not JSON", "OrvoMobile cannot offer its order", "newer"},
      {"newer", "('format', '2'), ('cart', '1')", "\"A\"",
       "written by a newer version of OrvoMobile", "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    fs::create_directories(store() / OrderBackup::kDbFolder);
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
      const std::string sql =
          std::string("PRAGMA journal_mode=WAL;"
                      "CREATE TABLE head(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
                      "CREATE TABLE lines(ord INTEGER PRIMARY KEY, line TEXT NOT NULL);"
                      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
                      "INSERT INTO lines VALUES(4294967296, '{\"Barcode\":\"1\"}');"
                      "INSERT INTO meta VALUES") + c.meta + ";INSERT INTO head VALUES('backupCustomerId', '" +
          c.customer + "');";
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      sqlite3_close(db);
    }
    for (int start = 0; start < 3; ++start) {
      SCOPED_TRACE(start);
      OrderBackup b(store());
      ASSERT_EQ(kept().size(), 1u) << b.readProblem();
      const std::string told = b.readProblem();
      EXPECT_NE(told.find(c.said), std::string::npos) << told;
      EXPECT_EQ(told.find(c.neverSaid), std::string::npos) << told;
      EXPECT_EQ(told.find("offered"), std::string::npos) << told;
      EXPECT_EQ(told.find("once it can be read"), std::string::npos) << told;
      // Named once.
      std::size_t named = 0;
      for (std::size_t at = 0; (at = told.find(kept()[0].string(), at)) != std::string::npos; ++at) ++named;
      EXPECT_EQ(named, 1u) << told;
      EXPECT_FALSE(b.loadable());
    }
  }
  // A database this user may not read is promised: its order is offered once it can be read.
  fs::remove_all(store());
  { OrderBackup(store()).attach(json::array({line(1)}), {{defaults::backupCustomerId, "A"}}); }
  auto told = inChildBoundByFileModes([&]() -> std::string {
    fs::permissions(database(), fs::perms::none);
    return OrderBackup(store()).readProblem();
  });
  ASSERT_TRUE(told.has_value());
  EXPECT_NE(told->find("this user may not read it"), std::string::npos) << *told;
  EXPECT_NE(told->find("its order is offered on its own at a start once it can be read"), std::string::npos) << *told;
  EXPECT_EQ(told->find("damaged"), std::string::npos) << *told;
}

// A process killed just after a synchronisation of a new store's files (the first one leaves
// a hot rollback journal beside a database not yet in write-ahead mode): the next start runs
// SQLite's own recovery before it judges the database, and finds an empty store, says nothing,
// sets nothing aside, and stores what it is given.
TEST_F(OrderBackupTest, AKillAfterANewDatabasesSyncLeavesTheNextStartClean) {
  const std::string file = OrderBackup::kDbFile;
  int syncs = -1;
  bool hotJournal = false;
  for (int killAt = 0; syncs < 0 && killAt < 16; ++killAt) {
    SCOPED_TRACE("killed after sync " + std::to_string(killAt));
    fs::remove_all(store());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      services::ReadFaultVfs vfs({file, file + "-journal", file + "-wal"});
      if (!vfs.registered()) ::_exit(2);
      int synced = 0;
      vfs.afterSync([&](const std::string&) {
        if (synced++ == killAt) ::raise(SIGKILL);
      });
      { OrderBackup b(store()); }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
      syncs = killAt;
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const fs::path journal = database().string() + "-journal";
    std::error_code ec;
    hotJournal = hotJournal || fs::file_size(journal, ec) > 0;
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      OrderBackup b(store());
      EXPECT_EQ(b.readProblem(), "");
      EXPECT_TRUE(kept().empty());
      EXPECT_TRUE(b.safeOnDisk());
      EXPECT_EQ(b.writeError(), 0);
      if (start == 0) {
        EXPECT_FALSE(b.hasLines());
        b.attach(json::array({line(1)}), {{defaults::backupCustomerId, "A"}});
      }
      if (start == 1) {
        EXPECT_EQ(b.read().values()[defaults::backupOrderListArray], json::array({line(1)}));
      }
    }
  }
  EXPECT_GE(syncs, 1);
  EXPECT_TRUE(hotJournal) << "no kill left a hot journal";
}

// `flush()` leaves the log folded even when another connection folds it at that moment (it
// holds the fold's lock, waiting for a reader: SQLite answers SQLITE_BUSY at once): the fold
// is tried again once the other is done, and `flush()` says it folded.
TEST_F(OrderBackupTest, FlushLeavesTheLogFoldedWhenAnotherFoldIsUnderWay) {
  OrderBackup b(store());
  json cart = json::array();
  for (int i = 0; i < 40; ++i) cart.push_back(line(i));
  b.attach(cart, {{defaults::backupCustomerId, "A"}});
  b.settle();
  ASSERT_GT(fs::file_size(wal()), 0u);
  // A reader that holds a snapshot, and a connection folding the log that waits for it.
  sqlite3 *reader = nullptr, *folder = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_open(database().c_str(), &folder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM lines;", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(folder, "SELECT count(*) FROM meta;", nullptr, nullptr, nullptr), SQLITE_OK);  // in the log's mode
  // A change after the reader's snapshot: folding it waits for the reader.
  b.update({{defaults::backupStoreId, "S"}});
  b.settle();
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool folding = false, busySeen = false, release = false;
  } gate;
  sqlite3_busy_handler(
      folder,
      [](void* arg, int) {
        auto* g = static_cast<Gate*>(arg);
        std::unique_lock<std::mutex> lock(g->m);
        g->folding = true;
        g->cv.notify_all();
        g->cv.wait_for(lock, testhome::waitLimit(), [&] { return g->release; });
        return 1;
      },
      &gate);
  OrderBackup::setFoldHookForTesting([&](bool folded) {
    if (folded) return;
    std::lock_guard<std::mutex> lock(gate.m);
    gate.busySeen = true;
    gate.cv.notify_all();
  });
  struct Unhook {
    ~Unhook() { OrderBackup::setFoldHookForTesting(nullptr); }
  } unhook;
  std::atomic<int> otherFold{-1};
  std::thread other([&] {
    otherFold = sqlite3_wal_checkpoint_v2(folder, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(gate.m);
    gate.cv.notify_all();
  });
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } joinOther{other};
  {
    std::unique_lock<std::mutex> lock(gate.m);
    ASSERT_TRUE(gate.cv.wait_for(lock, testhome::waitLimit(), [&] { return gate.folding || otherFold >= 0; }));
    ASSERT_TRUE(gate.folding) << "the other fold ended at once: " << otherFold;
  }
  std::atomic<bool> flushed{false};
  std::atomic<std::uintmax_t> logAfterFlush{1};
  std::thread flushing([&] {
    flushed = b.flush();
    logAfterFlush = fs::file_size(wal());  // as flush() left it
  });
  bool busySeen;
  {
    std::unique_lock<std::mutex> lock(gate.m);
    busySeen = gate.cv.wait_for(lock, testhome::waitLimit(), [&] { return gate.busySeen; });
    gate.release = true;
  }
  gate.cv.notify_all();
  sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
  other.join();
  flushing.join();
  sqlite3_close(reader);
  sqlite3_close(folder);
  EXPECT_TRUE(busySeen) << "flush() met the other fold";
  EXPECT_TRUE(flushed.load());
  EXPECT_EQ(logAfterFlush.load(), 0u);
}

// ----- The earlier version's files

// A record as the earlier version wrote it: "#v2 <length> <crc32> <json>".
std::string record(const json& r) {
  const std::string body = r.dump();
  char head[32];
  std::snprintf(head, sizeof head, "#v2 %zu %08x ", body.size(), unsigned(crc32(body)));
  return head + body;
}

// The earlier version's snapshot, journals, a group set aside with its own order, and a
// snapshot it moved aside are taken over once: the store's order becomes this store's, each
// other order a kept folder offered on its own at a start once the store holds none, and the
// files go. A start that ends before they go takes nothing twice.
TEST_F(OrderBackupTest, TheEarlierVersionsFilesAreTakenOverOnce) {
  for (bool killedBeforeTheFilesWent : {false, true}) {
    SCOPED_TRACE(killedBeforeTheFilesWent);
    fs::remove_all(store());
    fs::create_directories(store() / "aside-5");
    writeLines(store() / "backup.json",
               {json{{"format", 2}, {"sequence", 1}, {"covers", 0},
                     {"values", {{defaults::backupOrderListArray, json::array({line(1)})}, {defaults::backupCustomerId, "A"}}}}
                    .dump()});
    writeLines(store() / "journal-0.jsonl",
               {record({{"s", 2}, {"op", "insert"}, {"at", 1}, {"v", line(2)}}),
                record({{"s", 3}, {"op", "update"}, {"v", {{defaults::backupStoreId, "S"}}}})});
    writeLines(store() / "aside-5" / "journal-0.jsonl",
               {record({{"s", 1}, {"op", "lines"}, {"v", json::array({line(7), line(8)})}, {"h", {{defaults::backupCustomerId, "G"}}}})});
    writeLines(store() / "aside-5" / "aside.json", {json{{"cut", nullptr}, {"through", nullptr}, {"held", json::array()}}.dump()});
    writeLines(store() / "backup.json.unreadable",
               {json{{"sequence", 4}, {"values", {{defaults::backupOrderListArray, json::array({line(9)})}, {defaults::backupCustomerId, "U"}}}}.dump()});
    if (killedBeforeTheFilesWent) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Killed after the transaction that takes the store's order over.
        OrderBackup::setRecordHookForTesting([](const json& what, bool done) {
          if (done && what.is_array() && what.size() > 1) ::raise(SIGKILL);
        });
        OrderBackup b(store());
        ::_exit(3);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
    }
    const json main{{defaults::backupOrderListArray, json::array({line(1), line(2)})},
                    {defaults::backupCustomerId, "A"},
                    {defaults::backupStoreId, "S"}};
    {
      OrderBackup b(store());
      EXPECT_EQ(b.read().values(), main);
      EXPECT_EQ(b.readProblem().find("could not"), std::string::npos) << b.readProblem();
      for (const char* gone : {"backup.json", "journal-0.jsonl", "aside-5", "backup.json.unreadable"})
        EXPECT_FALSE(fs::exists(store() / gone)) << gone;
      EXPECT_EQ(kept().size(), 2u);
      b.update(kCleared);
    }
    // The other two, one a start, each once.
    std::vector<std::string> customers;
    for (int start = 0; start < 4; ++start) {
      OrderBackup b(store());
      if (b.hasLines()) customers.push_back(b.headValue(defaults::backupCustomerId).get<std::string>());
      b.update(kCleared);
    }
    std::sort(customers.begin(), customers.end());
    EXPECT_EQ(customers, (std::vector<std::string>{"G", "U"}));
    EXPECT_TRUE(kept().empty());
  }
}

// Every row of the store's database `file`, read as it is (read-only: nothing is folded), but
// the database's id (made anew with each store).
std::string rowsOf(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    for (const std::string table : {"meta", "head", "lines"}) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, ("SELECT * FROM " + table + " ORDER BY 1").c_str(), -1, &s, nullptr) != SQLITE_OK) {
        out += table + " cannot be read: " + sqlite3_errmsg(db) + "\n";
        continue;
      }
      while (sqlite3_step(s) == SQLITE_ROW)
        if (const std::string key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            table != "meta" || key != "store-id")
          out += table + " " + key + " = " + reinterpret_cast<const char*>(sqlite3_column_text(s, 1)) + "\n";
      sqlite3_finalize(s);
    }
  } else {
    out = "cannot be opened";
  }
  sqlite3_close(db);
  return out;
}

// A start that takes the earlier version's files over, killed at each place of it in turn
// (before each transaction, just before each COMMIT, after it: the kept folder made for a
// group, the transaction that takes the order over): a kill just before a COMMIT leaves the
// store's database as it was before the transaction, and the starts after it take each order
// over and offer it once, never twice.
TEST_F(OrderBackupTest, AKillAtEachPlaceOfTheImportTakesEachEarlierOrderOverOnce) {
  int places = -1;
  std::string before;  // the store's rows at the kill one place earlier: before the transaction under way
  int commits = 0;
  for (int killAt = 0; places < 0 && killAt < 24 && !::testing::Test::HasFailure(); ++killAt) {
    SCOPED_TRACE("killed at place " + std::to_string(killAt));
    fs::remove_all(store());
    fs::create_directories(store() / "aside-5");
    writeLines(store() / "backup.json",
               {json{{"format", 2}, {"sequence", 1}, {"covers", 0},
                     {"values", {{defaults::backupOrderListArray, json::array({line(1)})}, {defaults::backupCustomerId, "A"}}}}
                    .dump()});
    writeLines(store() / "aside-5" / "journal-0.jsonl",
               {record({{"s", 1}, {"op", "lines"}, {"v", json::array({line(7)})}, {"h", {{defaults::backupCustomerId, "G"}}}})});
    writeLines(store() / "aside-5" / "aside.json", {json{{"cut", nullptr}, {"through", nullptr}, {"held", json::array()}}.dump()});
    const fs::path place = dir_ / "place";
    fs::remove(place);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int point = 0, pending = 0;  // the calls of the transaction under way
      OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
        const bool kept = what.is_array() && !what.empty() && what[0].is_string() &&
                          what[0].get<std::string>().rfind("kept:", 0) == 0;
        const bool commit = !done && (kept || pending == 1);
        if (point++ == killAt) {
          std::ofstream(place) << (commit ? "commit" : "other");
          ::raise(SIGKILL);
        }
        pending = done ? 0 : kept ? pending : pending + 1;
      });
      { OrderBackup b(store()); }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
      places = killAt;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      const std::string rows = rowsOf(database());
      if (killAt == 0) before = rows;  // the store before the import
      if (readback::readFile(place) == std::optional<std::string>("commit")) {
        ++commits;
        EXPECT_EQ(rows, before) << "a kill just before a COMMIT changed the store";
      }
      before = rows;
    }
    // Each order once, the store's first, then the group's at a start of its own.
    std::vector<std::string> customers;
    for (int start = 0; start < 4; ++start) {
      OrderBackup b(store());
      EXPECT_EQ(b.readProblem().find("could not"), std::string::npos) << b.readProblem();
      if (b.hasLines()) customers.push_back(b.headValue(defaults::backupCustomerId).get<std::string>());
      b.update(kCleared);
    }
    EXPECT_EQ(customers, (std::vector<std::string>{"A", "G"}));
    EXPECT_FALSE(fs::exists(store() / "backup.json"));
    EXPECT_FALSE(fs::exists(store() / "aside-5"));
    EXPECT_TRUE(kept().empty());
  }
  EXPECT_GE(places, 4);  // the group's kept folder, and before, inside and after the take-over
  EXPECT_GE(commits, 2);
}

// A group of the earlier version that a process ending on the way left half made (a journal
// moved into it, its description unreadable) is undone by the names alone: the journal goes
// back where it was, and the order is taken over whole, not lost with the group.
TEST_F(OrderBackupTest, AnEarlierVersionsGroupLeftHalfMadeIsPutBackAndTakenOver) {
  const fs::path group = store() / "aside-5.tmp";
  fs::create_directories(group);
  const std::string snapshot =
      json{{"sequence", 1}, {"values", {{defaults::backupOrderListArray, json::array({line(1)})}, {defaults::backupCustomerId, "A"}}}}.dump();
  writeLines(store() / "backup.json", {snapshot});
  writeLines(group / "backup.json", {snapshot});  // a copy
  writeLines(group / "journal-0.jsonl", {record({{"s", 2}, {"op", "insert"}, {"at", 1}, {"v", line(2)}})});  // moved
  writeLines(group / "aside.json", {json{{"cut", 2}, {"through", nullptr}, {"held", json::array({json::array({"journal-0.jsonl", "journal-0.jsonl"})})}}.dump()});
  auto result = inChildBoundByFileModes([&]() -> std::string {
    fs::permissions(group / "aside.json", fs::perms::none);
    OrderBackup b(store());
    return json{{"values", b.read().values()}, {"problem", b.readProblem()}}.dump();
  });
  ASSERT_TRUE(result.has_value());
  const json out = json::parse(*result);
  EXPECT_EQ(out["values"], (json{{defaults::backupOrderListArray, json::array({line(1), line(2)})}, {defaults::backupCustomerId, "A"}}));
  EXPECT_EQ(out["problem"], "");
  EXPECT_FALSE(fs::exists(group));
  EXPECT_FALSE(fs::exists(store() / "journal-0.jsonl"));
  EXPECT_TRUE(kept().empty());
}

// When one of the earlier version's files cannot be read (here the description of a group
// set aside: which changes are the group's is not known), nothing of them is taken: every file
// stays as it was, said at every start, and all is taken over once it can be read.
TEST_F(OrderBackupTest, TheEarlierVersionsFilesWaitWholeWhileOneCannotBeRead) {
  fs::create_directories(store() / "aside-5");
  writeLines(store() / "backup.json",
             {json{{"sequence", 1}, {"values", {{defaults::backupOrderListArray, json::array({line(1)})}, {defaults::backupCustomerId, "A"}}}}.dump()});
  fs::create_directories(store() / "aside-5");
  writeLines(store() / "aside-5" / "journal-0.jsonl",
             {record({{"s", 1}, {"op", "lines"}, {"v", json::array({line(7)})}, {"h", {{defaults::backupCustomerId, "G"}}}})});
  writeLines(store() / "aside-5" / "aside.json", {json{{"cut", nullptr}, {"through", nullptr}, {"held", json::array()}}.dump()});
  auto result = inChildBoundByFileModes([&]() -> std::string {
    fs::permissions(store() / "aside-5" / "aside.json", fs::perms::none);
    json out = json::array();
    for (int start = 0; start < 2; ++start) {
      OrderBackup b(store());
      out.push_back({{"problem", b.readProblem()}, {"values", b.read().values()}});
    }
    fs::permissions(store() / "aside-5" / "aside.json", fs::perms::owner_all);
    return out.dump();
  });
  ASSERT_TRUE(result.has_value());
  for (const auto& start : json::parse(*result)) {
    EXPECT_NE(start["problem"].get<std::string>().find((store() / "aside-5" / "aside.json").string() +
                                                       " (of an earlier version of OrvoMobile) could not be read"),
              std::string::npos)
        << start["problem"];
    EXPECT_EQ(start["values"], json::object());
  }
  EXPECT_TRUE(fs::exists(store() / "backup.json"));
  OrderBackup b(store());
  EXPECT_EQ(b.read().values(), (json{{defaults::backupOrderListArray, json::array({line(1)})}, {defaults::backupCustomerId, "A"}}));
  EXPECT_FALSE(fs::exists(store() / "backup.json"));
  EXPECT_FALSE(fs::exists(store() / "aside-5"));
  EXPECT_EQ(kept().size(), 1u) << "the group's order waits for its turn";
}

// A group of the earlier version whose description is damaged (it never will be read) holds
// nothing else back: it is kept whole under a name of its own and named once, and the
// store's own whole order (its snapshot and journal) is taken over and offered, once.
TEST_F(OrderBackupTest, ADamagedGroupOfTheEarlierVersionIsKeptAndTheRestTakenOver) {
  fs::create_directories(store() / "aside-5");
  writeLines(store() / "backup.json",
             {json{{"sequence", 1}, {"values", {{defaults::backupOrderListArray, json::array({line(1)})}, {defaults::backupCustomerId, "A"}}}}.dump()});
  writeLines(store() / "journal-0.jsonl", {record({{"s", 2}, {"op", "insert"}, {"at", 1}, {"v", line(2)}})});
  fs::create_directories(store() / "aside-5");
  writeLines(store() / "aside-5" / "journal-0.jsonl",
             {record({{"s", 1}, {"op", "lines"}, {"v", json::array({line(7)})}, {"h", {{defaults::backupCustomerId, "G"}}}})});
  writeLines(store() / "aside-5" / "aside.json", {"{\"cut\": 1, \"held\": [[\"jour"});
  const json main{{defaults::backupOrderListArray, json::array({line(1), line(2)})}, {defaults::backupCustomerId, "A"}};
  int offered = 0;
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    OrderBackup b(store());
    if (start == 0) {
      EXPECT_EQ(b.read().values(), main) << b.readProblem();
    }
    if (b.loadable()) {
      ++offered;
      EXPECT_EQ(b.read().values(), main);
      b.update(kCleared);  // saved
    }
    if (start == 0)
      EXPECT_NE(b.readProblem().find((store() / "aside-5" / "aside.json").string() + " is damaged or missing. Its files "
                                     "are kept in " + (store() / "aside-5.damaged").string()),
                std::string::npos)
          << b.readProblem();
    else
      EXPECT_EQ(b.readProblem(), "");
    EXPECT_TRUE(fs::exists(store() / "aside-5.damaged" / "journal-0.jsonl"));
    EXPECT_TRUE(fs::exists(store() / "aside-5.damaged" / "aside.json"));
    EXPECT_FALSE(fs::exists(store() / "backup.json"));
  }
  EXPECT_EQ(offered, 1);
}

// The earlier version's order that a damaged record cost a change: one the back office may hold
// whole (its number stored, its save begun) is never offered short of it, in the store's own
// files or in a group set aside; its lines read are kept as the incomplete part of that order.
// An order the back office cannot hold, or one read whole, is offered as before.
TEST_F(OrderBackupTest, AnEarlierVersionsOrderReadShortIsNotOfferedWhenTheBackOfficeMayHoldIt) {
  struct Case {
    const char* name;
    json head;         // beside the customer
    bool damaged;      // a record of the journal cannot be read
    bool inGroup;      // the order is a group's set aside, not the store's own
    bool offered;
    std::string said;  // a part of what the start says
  };
  const json number = {{defaults::backupOrderNumber, "10001"}};
  const json guard = {{defaults::OrderProcessingFlag, true}};
  const Case cases[] = {
      {"its number stored", number, true, false, false,
       "Order 10001, saved by an earlier version of OrvoMobile, could not be read in full. OrvoMobile does not "
       "offer it: a save would send it without what could not be read, and the back office's order 10001 would "
       "lose it. Order 10001 at the back office stays as it is; the 2 lines of it that could be read are kept"},
      {"its save begun", guard, true, false, false,
       "An order saved by an earlier version of OrvoMobile could not be read in full, and its save had begun"},
      {"a group's, its number stored", number, true, true, false, "Order 10001, saved by an earlier version"},
      {"a new order", json::object(), true, false, true, "Part of the saved order could not be read (1 change)"},
      {"read whole", number, false, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    const fs::path where = c.inGroup ? store() / "aside-5" : store();
    fs::create_directories(where);
    json head = c.head;
    head[defaults::backupCustomerId] = "A";
    const std::string lost = record({{"s", 2}, {"op", "insert"}, {"at", 2}, {"v", line(3)}});
    std::vector<std::string> journal = {
        record({{"s", 1}, {"op", "lines"}, {"v", json::array({line(1), line(2)})}, {"h", head}}),
        c.damaged ? lost.substr(0, lost.size() - 3) + "}}}" : lost};
    writeLines(where / "journal-0.jsonl", journal);
    if (c.inGroup)
      writeLines(where / "aside.json", {json{{"cut", nullptr}, {"through", nullptr}, {"held", json::array()}}.dump()});
    std::string said;
    bool offered = false, held = false;
    for (int start = 0; start < 2 && !offered && !held; ++start) {
      OrderBackup b(store());
      said += b.readProblem();
      offered = b.loadable();
      held = b.holdsIncompleteOrder();
      if (held) {
        EXPECT_EQ(b.read().values().value(defaults::backupOrderListArray, json()), json::array({line(1), line(2)}));
        EXPECT_EQ(b.backOfficeHold().incompleteOf(), c.head.value(defaults::backupOrderNumber, std::string()));
      }
    }
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(held, !c.offered);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}

// ----- What was taken over, across a store set aside

// The earlier version's group of customer "G" (one line), set aside in "aside-5".
void writeEarlierGroup(const fs::path& store) {
  fs::create_directories(store / "aside-5");
  std::ofstream(store / "aside-5" / "journal-0.jsonl")
      << record({{"s", 1}, {"op", "lines"}, {"v", json::array({line(7)})}, {"h", {{defaults::backupCustomerId, "G"}}}})
      << "\n";
  std::ofstream(store / "aside-5" / "aside.json") << json{{"cut", nullptr}, {"through", nullptr}, {"held", json::array()}}.dump();
}

// The store's database marked as written by a newer version (its format), as after a
// downgrade.
bool makeNewer(const fs::path& database) {
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open(database.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, "UPDATE meta SET value = '99' WHERE key = 'format';", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// How a start finds the store's database set aside: written by a newer version, or one
// this user may not read (a read error; readable again two starts later).
enum class SetAside { Newer, Unreadable };

// A start that takes the earlier version's files over (the store's own order "A", a group's
// "G"), killed at each place of it in turn (the record of what is taken written as under way,
// the kept folder, the transaction, the record written as made), and then a start that sets
// the store's database aside (one this user may not read, readable again at the start after):
// each order is offered once over the starts that follow, never twice, never lost.
TEST_F(OrderBackupTest, AKillAtEachPlaceOfTheImportThenAStoreSetAsideOffersEachOrderOnce) {
  int places = -1;
  for (int killAt = 0; places < 0 && killAt < 24 && !::testing::Test::HasFailure(); ++killAt) {
    SCOPED_TRACE("killed at place " + std::to_string(killAt));
    fs::remove_all(store());
    fs::create_directories(store());
    writeLines(store() / "backup.json",
               {json{{"format", 2}, {"sequence", 1}, {"covers", 0},
                     {"values", {{defaults::backupOrderListArray, json::array({line(1)})}, {defaults::backupCustomerId, "A"}}}}
                    .dump()});
    writeEarlierGroup(store());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int point = 0;
      OrderBackup::setRecordHookForTesting([&](const json&, bool) {
        if (point++ == killAt) ::raise(SIGKILL);
      });
      { OrderBackup b(store()); }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) places = killAt;
    else ASSERT_TRUE(WIFSIGNALED(status)) << status;
    auto result = inChildBoundByFileModes([&]() -> std::string {
      json customers = json::array();
      fs::permissions(database(), fs::perms::none);
      for (int start = 0; start < 5; ++start) {
        if (start == 1)
          for (const auto& folder : kept())
            fs::permissions(folder / OrderBackup::kDbFile, fs::perms::owner_read | fs::perms::owner_write);
        OrderBackup b(store());
        if (b.hasLines()) customers.push_back(b.headValue(defaults::backupCustomerId));
        b.update(kCleared);
      }
      return customers.dump();
    });
    ASSERT_TRUE(result.has_value());
    std::vector<std::string> customers = json::parse(*result).get<std::vector<std::string>>();
    std::sort(customers.begin(), customers.end());
    EXPECT_EQ(customers, (std::vector<std::string>{"A", "G"}));
    EXPECT_FALSE(fs::exists(store() / "backup.json"));
    EXPECT_FALSE(fs::exists(store() / "aside-5"));
  }
  EXPECT_GE(places, 6);  // the record, the group's kept folder, the transaction, the record
}

// An earlier version's group whose files cannot be removed (its folder of mode 0555, the
// child bound by file modes also as root) is taken over and offered once; then a start sets
// the store's database aside (a newer format; one it may not read) and starts a fresh one:
// the group is not taken over again at that start nor later (what was taken over is recorded
// where setting the store aside cannot take it), and no start but the first says anything of
// it having been taken over.
TEST_F(OrderBackupTest, AGroupTakenOverIsNotTakenAgainByAStartThatSetsTheStoreAside) {
  for (const SetAside how : {SetAside::Newer, SetAside::Unreadable}) {
    SCOPED_TRACE(how == SetAside::Newer ? "a newer format" : "a database it may not read");
    fs::remove_all(store());
    writeEarlierGroup(store());
    auto result = inChildBoundByFileModes([&]() -> std::string {
      fs::permissions(store() / "aside-5", fs::perms::owner_read | fs::perms::owner_exec);
      json out = json::array();
      for (int start = 0; start < 5; ++start) {
        if (start == 1) {
          if (how == SetAside::Newer && !makeNewer(database())) return "not made newer";
          if (how == SetAside::Unreadable) fs::permissions(database(), fs::perms::none);
        }
        if (start == 3)
          for (const auto& folder : kept())
            fs::permissions(folder / OrderBackup::kDbFile, fs::perms::owner_read | fs::perms::owner_write);
        OrderBackup b(store());
        const bool offered = b.hasLines();
        out.push_back({{"problem", b.readProblem()},
                       {"customer", offered ? b.headValue(defaults::backupCustomerId) : json()}});
        b.update(kCleared);  // saved
      }
      fs::permissions(store() / "aside-5", fs::perms::owner_all);
      return out.dump();
    });
    ASSERT_TRUE(result.has_value());
    ASSERT_NE(*result, "not made newer");
    const json starts = json::parse(*result);
    int offered = 0;
    for (std::size_t start = 0; start < starts.size(); ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      const std::string problem = starts[start]["problem"].get<std::string>();
      if (!starts[start]["customer"].is_null()) {
        EXPECT_EQ(starts[start]["customer"], "G");
        ++offered;
      }
      if (start == 0) {
        EXPECT_NE(problem.find("could not be removed"), std::string::npos) << problem;
        continue;
      }
      for (const char* said : {"taken over again", "could not be removed", "was taken over", "taken over now"})
        EXPECT_EQ(problem.find(said), std::string::npos) << said << ": " << problem;
    }
    EXPECT_EQ(offered, 1);
    EXPECT_TRUE(fs::exists(store() / "aside-5" / "journal-0.jsonl"));
  }
}

// The settings file's order, in a settings file that cannot lose it (its folder read-only),
// is moved into the store once; a start that sets the store's database aside (a newer
// format; one it may not read) does not bring it back, nor any start after it.
TEST_F(OrderBackupTest, TheSettingsFilesOrderIsNotBroughtBackByAStartThatSetsTheStoreAside) {
  for (const SetAside how : {SetAside::Newer, SetAside::Unreadable}) {
    SCOPED_TRACE(how == SetAside::Newer ? "a newer format" : "a database it may not read");
    fs::remove_all(store());
    fs::remove_all(dir_ / "config");
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    foundation::UserDefaults::resetStandard();
    {
      auto& d = foundation::UserDefaults::standard();
      ASSERT_TRUE(d.setObject(defaults::backupOrderListArray, json::array({line(1)})).inForce());
      ASSERT_TRUE(d.setString(defaults::backupCustomerId, "D").inForce());
    }
    fs::path settings;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "config"))
      if (e.is_regular_file()) settings = e.path();
    ASSERT_FALSE(settings.empty());
    auto result = inChildBoundByFileModes([&]() -> std::string {
      fs::permissions(settings.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
      json out = json::array();
      for (int start = 0; start < 5; ++start) {
        if (start == 1) {
          if (how == SetAside::Newer && !makeNewer(database())) return "not made newer";
          if (how == SetAside::Unreadable) fs::permissions(database(), fs::perms::none);
        }
        if (start == 3)
          for (const auto& folder : kept())
            fs::permissions(folder / OrderBackup::kDbFile, fs::perms::owner_read | fs::perms::owner_write);
        foundation::UserDefaults::resetStandard();  // read anew from its file, as a start does
        OrderBackup b(store());
        const bool offered = b.hasLines();
        out.push_back(offered ? b.headValue(defaults::backupCustomerId) : json());
        b.update(kCleared);  // saved
      }
      fs::permissions(settings.parent_path(), fs::perms::owner_all);
      return out.dump();
    });
    ::unsetenv("XDG_CONFIG_HOME");
    foundation::UserDefaults::resetStandard();
    ASSERT_TRUE(result.has_value());
    ASSERT_NE(*result, "not made newer");
    EXPECT_EQ(json::parse(*result), json::parse(R"(["D", null, null, null, null])"));
    EXPECT_NE(readback::readFile(settings).value_or("").find(defaults::backupOrderListArray), std::string::npos)
        << "the settings file lost it after all: the case shows nothing";
  }
}

// The settings file's order (in a settings file that cannot lose it) moved into the store,
// killed at each place of the move in turn (the record written as under way, the
// transaction, the record written as made), then a start that sets the store's database
// aside (this user may not read it; readable again at the start after): the order is
// offered once over the starts that follow, from wherever it is, never twice, never lost.
TEST_F(OrderBackupTest, AKillAtEachPlaceOfTheSettingsFilesMoveThenAStoreSetAsideOffersItOnce) {
  int places = -1;
  for (int killAt = 0; places < 0 && killAt < 16 && !::testing::Test::HasFailure(); ++killAt) {
    SCOPED_TRACE("killed at place " + std::to_string(killAt));
    fs::remove_all(store());
    fs::remove_all(dir_ / "config");
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    foundation::UserDefaults::resetStandard();
    {
      auto& d = foundation::UserDefaults::standard();
      ASSERT_TRUE(d.setObject(defaults::backupOrderListArray, json::array({line(1)})).inForce());
      ASSERT_TRUE(d.setString(defaults::backupCustomerId, "D").inForce());
    }
    fs::path settings;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "config"))
      if (e.is_regular_file()) settings = e.path();
    ASSERT_FALSE(settings.empty());
    fs::permissions(settings.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    { OrderBackup made(store()); }  // a store with nothing yet (the move is the first change)
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!services::boundByFileModes()) ::_exit(2);
      foundation::UserDefaults::resetStandard();
      int point = 0;
      OrderBackup::setRecordHookForTesting([&](const json&, bool) {
        if (point++ == killAt) ::raise(SIGKILL);
      });
      {
        OrderBackup b(store());
        (void)b.hasLines();  // moves the settings file's order in
        b.settle();
      }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) places = killAt;
    else ASSERT_TRUE(WIFSIGNALED(status)) << status;
    auto result = inChildBoundByFileModes([&]() -> std::string {
      int offered = 0;
      fs::permissions(database(), fs::perms::none);
      for (int start = 0; start < 5; ++start) {
        if (start == 1)
          for (const auto& folder : kept()) fs::permissions(folder / OrderBackup::kDbFile, fs::perms::owner_all);
        foundation::UserDefaults::resetStandard();
        OrderBackup b(store());
        if (b.hasLines()) {
          if (b.headValue(defaults::backupCustomerId) != "D") return std::string("another order");
          ++offered;
        }
        b.update(kCleared);
        b.settle();
      }
      return std::to_string(offered);
    });
    fs::permissions(settings.parent_path(), fs::perms::owner_all);
    ::unsetenv("XDG_CONFIG_HOME");
    foundation::UserDefaults::resetStandard();
    EXPECT_EQ(result, std::optional<std::string>("1"));
  }
  EXPECT_GE(places, 5);  // the record, the transaction, the record
}

// A start killed just before the import records what it took (the group's kept folder made,
// nothing marked), then a start that cannot read that kept folder (a read error of its
// database; a folder it may not look into): that folder may hold the group, so the group is
// not kept again there; it is said, its files stay, and once the folder can be read the
// group's order is offered once.
TEST_F(OrderBackupTest, AKeptFolderThatCannotBeReadAfterAKilledImportIsTakenAsHoldingItsGroup) {
  for (const bool readError : {true, false}) {
    SCOPED_TRACE(readError ? "a read error" : "a folder it may not look into");
    fs::remove_all(store());
    writeEarlierGroup(store());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The first call after the group's kept folder is committed: the marks are next.
      bool keptMade = false;
      OrderBackup::setRecordHookForTesting([&](const json& what, bool) {
        if (keptMade) ::raise(SIGKILL);
        keptMade = what == json::array({"kept:aside-5"});
      });
      { OrderBackup b(store()); }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_EQ(kept().size(), 1u);
    const fs::path first = kept()[0];
    std::string problem;
    std::size_t keptThen = 0;
    if (readError) {
      services::ReadFaultVfs disk({"/" + first.filename().string() + "/" + OrderBackup::kDbFile});
      ASSERT_TRUE(disk.registered());
      disk.set(services::ReadFaultVfs::Fail::Always);
      OrderBackup b(store());
      problem = b.readProblem();
      keptThen = kept().size();
      EXPECT_FALSE(b.hasLines());
      EXPECT_GT(disk.failedReads(), 0);
    } else {
      auto result = inChildBoundByFileModes([&]() -> std::string {
        fs::permissions(first, fs::perms::none);
        OrderBackup b(store());
        const json out{{"problem", b.readProblem()}, {"kept", kept().size()}, {"lines", b.hasLines()}};
        fs::permissions(first, fs::perms::owner_all);
        return out.dump();
      });
      ASSERT_TRUE(result.has_value());
      const json out = json::parse(*result);
      problem = out["problem"];
      keptThen = out["kept"];
      EXPECT_FALSE(out["lines"].get<bool>());
    }
    EXPECT_EQ(keptThen, 1u) << "kept again";
    EXPECT_NE(problem.find("is not taken over now: the saved order's folder " + first.string() + " cannot be read"),
              std::string::npos)
        << problem;
    EXPECT_TRUE(fs::exists(store() / "aside-5" / "journal-0.jsonl"));
    int offered = 0;
    for (int start = 0; start < 4; ++start) {
      OrderBackup b(store());
      if (b.hasLines()) {
        EXPECT_EQ(b.headValue(defaults::backupCustomerId), "G");
        ++offered;
      }
      b.update(kCleared);
    }
    EXPECT_EQ(offered, 1);
    EXPECT_FALSE(fs::exists(store() / "aside-5"));
    EXPECT_TRUE(kept().empty());
  }
}

// Whether stored values hold an order kept for the user is one rule, and the store moves an
// order of another back office to wait for it by that rule: a save guard alone holds an order
// too (the back office may hold the order though the device has no line of it), so it goes with
// its back office, never left in the place of this one's next order.
TEST(OrderToKeep, AnOrderOfAnotherBackOfficeWaitsForItExactlyWhenItIsKeptForTheUser) {
  struct Case {
    const char* what;
    json values;
    bool kept;
  };
  const Case cases[] = {
      {"nothing stored", json::object(), false},
      {"a cart with a line", {{defaults::backupOrderListArray, json::array({line(1)})}}, true},
      {"a cart whose every line was deleted", {{defaults::backupOrderListArray, json::array()}}, false},
      {"an incomplete order's cart, its lines still coming",
       {{defaults::backupOrderListArray, json::array()}, {OrderBackup::kLinesComing, "20001"}},
       true},
      {"a guarded cart without a line",
       {{defaults::backupOrderListArray, json::array()}, {defaults::OrderProcessingFlag, true}},
       true},
      {"a save guard without a cart", {{defaults::OrderProcessingFlag, true}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OrderBackup::orderToKeep(c.values), c.kept);
    json values = c.values;
    values[OrderBackup::kBackOffice] = "B";
    const json change = OrderBackup::backOfficeChange(values, "A", OrderBackup::WaitingReturns::No);
    const json waiting = change.value(OrderBackup::kLinesWaiting, json());
    ASSERT_EQ(waiting.is_array() && waiting.size() == 1, c.kept) << change.dump();
    if (!c.kept) continue;
    EXPECT_EQ(waiting[0]["backOffice"], "B");
    for (const auto& [key, v] : c.values.items()) {
      EXPECT_EQ(waiting[0]["values"].value(key, json()), v) << key;
      EXPECT_TRUE(change.contains(key) && change[key].is_null()) << key << " is left in the place";
    }
  }
}

}  // namespace
}  // namespace orvo
