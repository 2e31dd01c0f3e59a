// The backup of the unfinished order: what comes back after a restart, after a crash in
// the middle of a snapshot or of a journal record, and from a backup an earlier version
// left in the user defaults.
#include "app/core/OrderBackup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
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

#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/services/FileModeBound.h"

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
    OrderBackup::setSnapshotHookForTesting(nullptr);
    fs::remove_all(dir_);
  }
  fs::path store() const { return dir_ / "OrderBackup"; }
  std::vector<fs::path> journals() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(store()))
      if (e.path().extension() == ".jsonl") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);) out.push_back(l);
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
    EXPECT_TRUE(b.values().empty());
    EXPECT_FALSE(b.hasLines());
    auto token = b.attach(json::array({line(1), line(2), line(3)}));
    b.insertLine(token, 1, line(10));  // 1 10 2 3
    b.replaceLine(token, 3, line(30));  // 1 10 2 30
    b.eraseLine(token, 0);               // 10 2 30
    b.insertLine(token, 3, line(40));    // 10 2 30 40
    b.update({{defaults::backupCustomerId, "C1"}, {defaults::backupOrderNumber, "SO7"},
              {defaults::backupDateTime, "2026-01-02T03:04:05Z"}});
    b.update({{defaults::backupOrderNumber, nullptr}});
    // A change past the end of the cart is no change.
    b.replaceLine(token, 9, line(99));
    b.eraseLine(token, 9);
  }
  OrderBackup again(store());
  const json expected{{defaults::backupOrderListArray, json::array({line(10), line(2), line(30), line(40)})},
                      {defaults::backupCustomerId, "C1"},
                      {defaults::backupDateTime, "2026-01-02T03:04:05Z"}};
  EXPECT_EQ(again.values(), expected);
  EXPECT_TRUE(again.hasLines());
  EXPECT_TRUE(again.savedAt().has_value());
  // The same after the journal is folded into a snapshot.
  again.flush();
  EXPECT_TRUE(fs::exists(store() / "backup.json"));
  EXPECT_EQ(OrderBackup(store()).values(), expected);
}

// A cart encoded ahead (on another thread) is stored as the same record, byte for byte, as
// the cart attached as lines, with or without head values; line changes follow it, and a
// new start reads it back whole.
TEST_F(OrderBackupTest, ACartEncodedAheadIsTheSameRecordAsTheCartAttached) {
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
      b.insertLine(token, 3, line(4));
    }
    std::vector<fs::path> first;
    for (const auto& e : fs::directory_iterator(plain))
      if (e.path().extension() == ".jsonl") first.push_back(e.path());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(journals().size(), 1u);
    const auto stored = linesOf(journals()[0]);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], linesOf(first[0]).at(0));
    OrderBackup again(store());
    json expected = head;
    expected[defaults::backupOrderListArray] = cart;
    expected[defaults::backupOrderListArray].push_back(line(4));
    EXPECT_EQ(again.values(), expected);
    EXPECT_EQ(again.readProblem(), "");
  }
}

// Lines put after the cart's last in one go are one record ("append"), read back in order
// by a new start and kept by the snapshot; line changes by position go on after them, and
// an append of another attachment or of no line writes nothing. Two encoded carts joined
// are the record of the two carts' lines attached.
TEST_F(OrderBackupTest, LinesAppendedInOneRecordComeBackAfterARestart) {
  {
    OrderBackup b(store());
    const auto token = b.attach(json::array({line(1), line(2)}));
    b.appendLines(token, OrderBackup::prepareCart(json::array({line(3), line(4), line(5)})));
    b.appendLines(token, OrderBackup::prepareCart(json::array()));
    b.appendLines(token + 1, OrderBackup::prepareCart(json::array({line(9)})));
    b.insertLine(token, 5, line(6));  // after the appended lines
    b.eraseLine(token, 0);
    ASSERT_EQ(journals().size(), 1u);
    const auto records = linesOf(journals()[0]);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_NE(records[1].find("\"op\":\"append\""), std::string::npos) << records[1];
  }
  const json expected{{defaults::backupOrderListArray, json::array({line(2), line(3), line(4), line(5), line(6)})}};
  OrderBackup again(store());
  EXPECT_EQ(again.values(), expected);
  EXPECT_EQ(again.readProblem(), "");
  again.flush();
  EXPECT_EQ(OrderBackup(store()).values(), expected);

  const auto a = OrderBackup::prepareCart(json::array({line(1), line(2)}));
  const auto b = OrderBackup::prepareCart(json::array({line(3)}));
  const auto none = OrderBackup::prepareCart(json::array());
  for (const auto& [joined, lines] :
       {std::pair{OrderBackup::joinCarts(a, b), json::array({line(1), line(2), line(3)})},
        std::pair{OrderBackup::joinCarts(none, b), json::array({line(3)})},
        std::pair{OrderBackup::joinCarts(a, none), json::array({line(1), line(2)})}}) {
    SCOPED_TRACE(lines.dump());
    EXPECT_EQ(*joined.text, *OrderBackup::prepareCart(lines).text);
    EXPECT_EQ(joined.lines, lines.size());
  }
}

TEST_F(OrderBackupTest, ClearingEndsTheAttachmentSoLaterLineChangesAreIgnored) {
  OrderBackup b(store());
  auto token = b.attach(json::array({line(1)}));
  EXPECT_TRUE(b.attached(token));
  b.remove({defaults::backupOrderListArray});
  EXPECT_FALSE(b.attached(token));
  EXPECT_FALSE(b.hasLines());
  b.insertLine(token, 0, line(2));
  EXPECT_TRUE(b.values().empty());
  auto next = b.attach(json::array());
  EXPECT_NE(next, token);
  b.insertLine(next, 0, line(3));
  EXPECT_EQ(b.values(), json({{defaults::backupOrderListArray, json::array({line(3)})}}));
}

// A large order is folded into snapshots as its journal grows, so the files stay in
// proportion to the order and not to the number of changes.
TEST_F(OrderBackupTest, JournalIsFoldedIntoTheSnapshotAsItGrows) {
  OrderBackup b(store());
  json lines = json::array();
  for (int i = 0; i < 1000; ++i) lines.push_back(line(i));
  auto token = b.attach(lines);
  for (int i = 0; i < 3000; ++i) {
    json l = line(i % 1000);
    l["Qty"] = std::to_string(i);
    b.replaceLine(token, size_t(i % 1000), l);
    lines[size_t(i % 1000)] = l;
  }
  b.flush();
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(store())) bytes += fs::file_size(e.path());
  const std::uintmax_t orderSize = json(lines).dump().size();
  EXPECT_LT(bytes, 2 * orderSize + 512 * 1024);
  EXPECT_EQ(OrderBackup(store()).values()[defaults::backupOrderListArray], lines);
}

// The process dies while the writer is half-way through a snapshot: the journals are still
// whole, so the last complete order comes back, every change included.
TEST_F(OrderBackupTest, WriterKilledHalfWayThroughASnapshotLosesNothing) {
  json lines = json::array();
  for (int i = 0; i < 3000; ++i) lines.push_back(line(i));
  json expected = lines;
  expected.erase(expected.begin());
  expected[10] = line(7777);
  expected.push_back(line(8888));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OrderBackup b(store());
    auto token = b.attach(lines);
    b.flush();  // a complete snapshot of the first cart
    b.eraseLine(token, 0);
    b.replaceLine(token, 10, line(7777));
    b.insertLine(token, expected.size() - 1, line(8888));
    OrderBackup::setSnapshotHookForTesting([](std::size_t written, std::size_t total) {
      if (written * 2 >= total) ::raise(SIGKILL);
    });
    b.flush();
    ::_exit(0);  // not reached: the writer died half-way
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_TRUE(fs::exists(store() / "backup.json.tmp"));  // the cut-short snapshot

  OrderBackup after(store());
  EXPECT_EQ(after.values()[defaults::backupOrderListArray], expected);
  // And the store goes on from there.
  after.update({{defaults::backupStoreId, "ST1"}});
  after.flush();
  EXPECT_EQ(OrderBackup(store()).values()[defaults::backupStoreId], "ST1");
}

// The process dies right after a change, before any snapshot: the change is there.
TEST_F(OrderBackupTest, ProcessKilledRightAfterAChangeKeepsIt) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OrderBackup b(store());
    auto token = b.attach(json::array({line(1)}));
    b.insertLine(token, 1, line(2));
    ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(OrderBackup(store()).values()[defaults::backupOrderListArray], json::array({line(1), line(2)}));
}

TEST_F(OrderBackupTest, RecordCutShortIsDroppedAndLaterChangesStillCount) {
  {
    OrderBackup b(store());
    auto token = b.attach(json::array({line(1)}));
    b.insertLine(token, 1, line(2));
  }
  // A crash in the middle of the next record.
  fs::path journal;
  for (const auto& e : fs::directory_iterator(store()))
    if (e.path().extension() == ".jsonl") journal = e.path();
  ASSERT_FALSE(journal.empty());
  std::ofstream(journal, std::ios::app) << R"({"s":3,"op":"insert","at":2,"v":{"Barc)";
  {
    OrderBackup b(store());
    EXPECT_EQ(b.values()[defaults::backupOrderListArray], json::array({line(1), line(2)}));
    b.update({{defaults::backupCustomerId, "C9"}});
  }
  json values = OrderBackup(store()).values();
  EXPECT_EQ(values[defaults::backupOrderListArray], json::array({line(1), line(2)}));
  EXPECT_EQ(values[defaults::backupCustomerId], "C9");
}

TEST_F(OrderBackupTest, UnreadableSnapshotIsSetAsideNotOverwritten) {
  const std::string deep = "{\"sequence\": 3, \"values\": {\"x\": " + std::string(100000, '[') +
                           std::string(100000, ']') + "}}";
  for (const std::string& text : {std::string("{\"sequence\": 3, \"values\": ["), deep}) {
    fs::create_directories(store());
    std::ofstream(store() / "backup.json") << text;
    OrderBackup b(store());
    EXPECT_TRUE(b.values().empty());
    EXPECT_FALSE(b.readProblem().empty());
  }
  // Both kept, the second beside the first.
  EXPECT_TRUE(fs::exists(store() / "backup.json.corrupt"));
  EXPECT_EQ(fs::file_size(store() / "backup.json.corrupt-2"), deep.size());
  EXPECT_TRUE(OrderBackup(store()).readProblem().empty());
}

// An order scanned line by line, one record damaged in the middle of the journal (a byte
// changed, the record cut, a record nested 100,000 deep in its place, in the current form
// and in the bare form of earlier journals): every other change comes back, later rescans
// included, the store says what it could not read, and the journal is kept aside whole.
TEST_F(OrderBackupTest, ADamagedRecordCostsOnlyItself) {
  const std::string deepBody = R"({"s":4,"op":"insert","at":2,"v":)" + std::string(100000, '[') +
                               std::string(100000, ']') + "}";
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"a byte changed", [](std::string l) { l[l.size() / 2] ^= 0x01; return l; }},
      {"cut in the middle", [](const std::string& l) { return l.substr(0, l.size() / 2); }},
      {"bare and deep", [&](const std::string&) { return deepBody; }},
      // Whole by its length and check: only the depth bound refuses it.
      {"checked and deep", [&](const std::string&) {
         char head[40];
         std::snprintf(head, sizeof head, "#v2 %zu %08x ", deepBody.size(), unsigned(crc32(deepBody)));
         return std::string(head) + deepBody;
       }},
      {"of a later format", [](const std::string& l) { return "#v3" + l.substr(3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    {
      OrderBackup b(store());
      auto token = b.attach(json::array());   // record 1
      for (int i = 0; i < 6; ++i) b.insertLine(token, size_t(i), line(i));  // records 2..7
      json again = line(4);
      again["Qty"] = "9";
      b.replaceLine(token, 4, again);  // a rescan of line 4, after the damaged record
      b.eraseLine(token, 0);
      b.update({{defaults::backupCustomerId, "C1"}});
    }
    auto files = journals();
    ASSERT_EQ(files.size(), 1u);
    auto records = linesOf(files[0]);
    ASSERT_EQ(records.size(), 10u);
    const std::string damaged = c.damage(records[3]);  // the insert of line 2
    records[3] = damaged;
    writeLines(files[0], records);

    OrderBackup after(store());
    json expected = json::array({line(1), line(3), line(4), line(5)});
    expected[2]["Qty"] = "9";
    EXPECT_EQ(after.values()[defaults::backupOrderListArray], expected);
    EXPECT_EQ(after.values()[defaults::backupCustomerId], "C1");
    EXPECT_NE(after.readProblem().find("could not be read"), std::string::npos) << after.readProblem();
    fs::path aside = files[0];
    aside += ".damaged";
    ASSERT_TRUE(fs::exists(aside));
    EXPECT_EQ(linesOf(aside)[3], damaged);
    // Folded into a snapshot, the journal goes; the copy aside stays.
    after.update({{defaults::backupStoreId, "S1"}});
    after.flush();
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_TRUE(fs::exists(aside));
    EXPECT_EQ(OrderBackup(store()).values()[defaults::backupOrderListArray], expected);
  }
}

// Journals written before records carried a length and a check are read as they were.
TEST_F(OrderBackupTest, JournalsOfTheEarlierFormAreRead) {
  fs::create_directories(store());
  writeLines(store() / "journal-0.jsonl",
             {R"({"op":"lines","s":1,"v":[{"Barcode":"1"}]})", R"({"at":1,"op":"insert","s":2,"v":{"Barcode":"2"}})",
              R"({"op":"update","s":3,"v":{"backupCustomerId":"C1"}})"});
  OrderBackup b(store());
  EXPECT_EQ(b.values(), (json{{defaults::backupOrderListArray, json::array({{{"Barcode", "1"}}, {{"Barcode", "2"}}})},
                              {defaults::backupCustomerId, "C1"}}));
  EXPECT_TRUE(b.readProblem().empty());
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
    for (int i = 0; i < 5; ++i) b.insertLine(token, size_t(i), line(i));
    const rlim_t used = rlim_t(fs::file_size(journals().back()));
    rlimit limit{used + 100, RLIM_INFINITY};  // room for less than one more line
    ::setrlimit(RLIMIT_FSIZE, &limit);
    for (int i = 5; i < 12; ++i) b.insertLine(token, size_t(i), line(i));
    json changed = line(3);
    changed["Qty"] = "7";
    b.replaceLine(token, 3, changed);
    const bool unsafe = !b.safeOnDisk();
    const bool sameSize = rlim_t(fs::file_size(journals().back())) == used;  // nothing partial left
    limit.rlim_cur = RLIM_INFINITY;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Written by the store on its own, without a further change.
    std::unique_lock<std::mutex> lock(m);
    const bool safeAgain = cv.wait_for(lock, std::chrono::seconds(60), [&] { return !told.empty() && told.back(); });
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
  EXPECT_TRUE(result[1]) << "a partial record stayed in the journal";
  EXPECT_TRUE(result[2]) << "the kept changes were not written once there was room";
  EXPECT_TRUE(result[3]) << "the observer was not told once each way";
  json expected = json::array();
  for (int i = 0; i < 12; ++i) expected.push_back(line(i));
  expected[3]["Qty"] = "7";
  OrderBackup after(store());
  EXPECT_EQ(after.values()[defaults::backupOrderListArray], expected);
  EXPECT_TRUE(after.readProblem().empty()) << after.readProblem();
}

// A change committed is on the disk when the call returns, or not made at all: with the
// disk full (a file-size limit) or the folder not writable, the commit fails, behind a
// change still waiting for room, and neither is lost; once there is room both go, in order.
TEST_F(OrderBackupTest, ACommitIsOnTheDiskOrNotMadeAtAll) {
  enum class Cause { SizeLimit, ReadOnlyFolder };
  for (Cause cause : {Cause::SizeLimit, Cause::ReadOnlyFolder}) {
    SCOPED_TRACE(cause == Cause::SizeLimit ? "file-size limit" : "read-only folder");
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
      rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
      if (cause == Cause::SizeLimit) {
        limit.rlim_cur = rlim_t(fs::file_size(journals().back()) + 100);  // less than one more line
        ::setrlimit(RLIMIT_FSIZE, &limit);
      } else {
        b.flush();  // the journal is folded into a snapshot: the next write needs a new file
        fs::permissions(store(), fs::perms::owner_read | fs::perms::owner_exec);
      }
      b.insertLine(token, 2, line(2));  // kept in memory, waiting for room
      const bool refused = !b.commit({{defaults::OrderProcessingFlag, true}});
      const bool unchanged = b.headValue(defaults::OrderProcessingFlag).is_null();
      if (cause == Cause::SizeLimit) {
        limit.rlim_cur = RLIM_INFINITY;
        ::setrlimit(RLIMIT_FSIZE, &limit);
      } else {
        fs::permissions(store(), fs::perms::owner_all);
      }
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
    EXPECT_EQ(after.values()[defaults::backupOrderListArray], json::array({line(0), line(1), line(2)}));
    EXPECT_EQ(after.values()[defaults::OrderProcessingFlag], true);
    EXPECT_EQ(after.values()[defaults::backupCustomerId], "C1");
  }
}

// A cart is stored with its head values in one record, and an order is offered for loading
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
       [&](OrderBackup& b) { b.eraseLine(b.attach(json::array({line(1)}), customer), 0); }, false},
      {"a line and its customer", [&](OrderBackup& b) { b.attach(json::array({line(1)}), customer); }, true},
      {"a line added to an empty cart",
       [&](OrderBackup& b) { b.insertLine(b.attach(json::array(), customer), 0, line(1)); }, true},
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
  // The cart and its head values are one record: a process that dies has stored both or neither.
  fs::remove_all(store());
  OrderBackup(store()).attach(json::array({line(1)}), customer);
  ASSERT_EQ(journals().size(), 1u);
  EXPECT_EQ(linesOf(journals()[0]).size(), 1u);
}

// Records destroyed in the journal are counted by the changes lost, also where one damaged
// line took two records with it; the user is told once, as the journal is folded away.
TEST_F(OrderBackupTest, DestroyedChangesAreCountedAndReportedOnce) {
  {
    OrderBackup b(store());
    auto token = b.attach(json::array(), {{defaults::backupCustomerId, "C1"}});  // record 1
    for (int i = 0; i < 7; ++i) b.insertLine(token, size_t(i), line(i));        // records 2..8
  }
  auto files = journals();
  ASSERT_EQ(files.size(), 1u);
  auto records = linesOf(files[0]);
  ASSERT_EQ(records.size(), 8u);
  // Records 3 and 4 run into one damaged line (the newline between them is gone); record 6
  // has a byte changed.
  records[2] += records[3];
  records[5][records[5].size() / 2] ^= 0x01;
  records.erase(records.begin() + 3);
  writeLines(files[0], records);
  {
    OrderBackup b(store());
    EXPECT_NE(b.readProblem().find("(3 changes)"), std::string::npos) << b.readProblem();
    EXPECT_EQ(b.values()[defaults::backupOrderListArray], json::array({line(0), line(3), line(5), line(6)}));
    b.flush();
  }
  OrderBackup again(store());
  EXPECT_EQ(again.readProblem(), "");
  EXPECT_EQ(again.values()[defaults::backupOrderListArray], json::array({line(0), line(3), line(5), line(6)}));
  fs::path aside = files[0];
  aside += ".damaged";
  EXPECT_TRUE(fs::exists(aside));
}

// The process dies at each step of the fold of a damaged journal (while the snapshot is
// written, once it has its name, after each covered journal has gone): the next opening
// reports the loss with its true count while the fold has not taken its place, nothing once
// it has, and reads the same order either way. The damaged journal's copy stays.
TEST_F(OrderBackupTest, AFoldCutShortReportsTheLossOnceWithItsCount) {
  const json expected = json::array({line(0), line(3), line(5), line(6)});
  const fs::path model = dir_ / "model";
  {
    OrderBackup b(model);
    auto token = b.attach(json::array(), {{defaults::backupCustomerId, "C1"}});  // record 1
    b.flush();  // a snapshot under the journal, as the store leaves one after a while
    for (int i = 0; i < 7; ++i) b.insertLine(token, size_t(i), line(i));  // records 2..8
  }
  fs::path damaged;
  for (const auto& e : fs::directory_iterator(model))
    if (e.path().extension() == ".jsonl") damaged = e.path();
  ASSERT_FALSE(damaged.empty());
  auto records = linesOf(damaged);
  ASSERT_EQ(records.size(), 7u);
  // Records 3 and 4 run into one line; record 6 has a byte changed: 3 changes lost.
  records[1] += records[2];
  records[4][records[4].size() / 2] ^= 0x01;
  records.erase(records.begin() + 2);
  writeLines(damaged, records);
  bool finished = false;
  for (int killAt = 0; !finished && killAt < 20; ++killAt) {
    SCOPED_TRACE("killed at step " + std::to_string(killAt));
    fs::remove_all(store());
    fs::copy(model, store());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto step = std::make_shared<std::atomic<int>>(0);
      OrderBackup::setSnapshotHookForTesting([=](std::size_t, std::size_t) {
        if ((*step)++ == killAt) ::raise(SIGKILL);
      });
      OrderBackup::setSnapshotPlacedHookForTesting([=] {
        if ((*step)++ == killAt) ::raise(SIGKILL);
      });
      OrderBackup b(store());  // the fold starts as it opens
      b.flush();
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    finished = WIFEXITED(status) && WEXITSTATUS(status) == 3;
    ASSERT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << status;
    {
      OrderBackup b(store());
      const std::string problem = b.readProblem();
      // Step 0 is the snapshot's writing: the fold has not taken place, and it is told again.
      if (killAt == 0 && !finished)
        EXPECT_NE(problem.find("(3 changes)"), std::string::npos) << problem;
      else
        EXPECT_EQ(problem, "");
      EXPECT_EQ(b.values()[defaults::backupOrderListArray], expected);
      b.flush();
    }
    {
      OrderBackup again(store());
      EXPECT_EQ(again.readProblem(), "");
      EXPECT_EQ(again.values()[defaults::backupOrderListArray], expected);
      again.update({{defaults::backupStoreId, "S" + std::to_string(killAt)}});  // after the fold, in a new journal
    }
    EXPECT_EQ(OrderBackup(store()).values()[defaults::backupStoreId], "S" + std::to_string(killAt));
    fs::path aside = store() / damaged.filename();
    aside += ".damaged";
    EXPECT_TRUE(fs::exists(aside));
  }
  EXPECT_TRUE(finished);
}

// A backup an earlier version kept in the user defaults is offered and loaded from this
// store, and leaves the user defaults.
TEST_F(OrderBackupTest, BackupLeftInTheUserDefaultsIsTakenOver) {
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  foundation::UserDefaults::resetStandard();
  auto& d = foundation::UserDefaults::standard();
  d.setObject(defaults::backupOrderListArray, json::array({line(1)}));
  d.setString(defaults::backupCustomerId, "C1");
  d.setDouble(defaults::backupOrderDiscountRate, 5);
  d.setString(defaults::backupDateTime, "2026-01-02T03:04:05Z");
  d.setString(defaults::serverIP, "10.0.0.1");
  {
    OrderBackup b(store());
    EXPECT_TRUE(b.hasLines());
    EXPECT_TRUE(b.savedAt().has_value());
    const json values = b.values();
    EXPECT_EQ(values[defaults::backupOrderListArray], json::array({line(1)}));
    EXPECT_EQ(values[defaults::backupCustomerId], "C1");
    EXPECT_EQ(values[defaults::backupOrderDiscountRate], 5.0);
  }
  EXPECT_TRUE(d.objectForKey(defaults::backupOrderListArray).is_null());
  EXPECT_TRUE(d.objectForKey(defaults::backupCustomerId).is_null());
  EXPECT_EQ(d.stringForKey(defaults::serverIP), "10.0.0.1");
  EXPECT_EQ(OrderBackup(store()).values()[defaults::backupCustomerId], "C1");
  ::unsetenv("XDG_CONFIG_HOME");
  foundation::UserDefaults::resetStandard();
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

// What decides an order reads the store's own state: a clearing that could not be written
// (the disk full) and a new order's cart after it, both waiting for room, are what
// `values()` gives, not the older files; and once there is room the files say the same.
TEST_F(OrderBackupTest, ChangesWaitingForRoomAreWhatTheStoreHolds) {
  auto result = inChildBoundByFileModes([&]() -> std::string {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    OrderBackup b(store());
    b.attach(json::array({line(0), line(1)}), {{defaults::backupCustomerId, "C1"}});
    rlimit limit{rlim_t(fs::file_size(journals().back())), RLIM_INFINITY};  // full from here on
    ::setrlimit(RLIMIT_FSIZE, &limit);
    b.remove({defaults::backupOrderListArray, defaults::backupCustomerId});
    json out;
    out["safe"] = b.safeOnDisk();
    out["error"] = b.writeError();
    out["cleared"] = b.values();
    out["loadable"] = b.loadable();
    b.attach(json::array({line(7)}), {{defaults::backupCustomerId, "C2"}});
    out["next"] = b.values();
    limit.rlim_cur = RLIM_INFINITY;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    b.update({{defaults::backupStoreId, "S2"}});  // room again: everything kept goes first
    out["safeAgain"] = b.safeOnDisk();
    return out.dump();
  });
  ASSERT_TRUE(result.has_value());
  const json out = json::parse(*result);
  EXPECT_FALSE(out["safe"].get<bool>());
  EXPECT_EQ(out["error"], EFBIG);
  EXPECT_EQ(out["cleared"], json::object());
  EXPECT_FALSE(out["loadable"].get<bool>());
  EXPECT_EQ(out["next"],
            (json{{defaults::backupOrderListArray, json::array({line(7)})}, {defaults::backupCustomerId, "C2"}}));
  EXPECT_TRUE(out["safeAgain"].get<bool>());
  OrderBackup after(store());
  EXPECT_EQ(after.values(), (json{{defaults::backupOrderListArray, json::array({line(7)})},
                                  {defaults::backupCustomerId, "C2"},
                                  {defaults::backupStoreId, "S2"}}));
}

// A big cart is encoded and written on the store's record thread, whichever form it comes in
// (a shared cart, a text encoded ahead, lines appended): the caller's thread writes none of it.
// The store holds it at once, the changes after it (line changes, head values, a commit) keep
// their order in the journal, a shared cart is let go of once its text is made, and a new
// start reads the same order back.
TEST_F(OrderBackupTest, ABigCartIsWrittenOffTheCallersThreadWithTheChangesAfterItInOrder) {
  json big = json::array();
  for (int i = 0; std::size_t(i) < 2 * OrderBackup::kAsideLines + 10; ++i) big.push_back(line(i));
  ASSERT_GE(OrderBackup::prepareCart(big).text->size(), OrderBackup::kAsideBytes);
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
        b.appendLines(token, OrderBackup::prepareCart(big));
      }
      b.insertLine(token, 1, line(1000));
      b.eraseLine(token, 0);
      b.update({{defaults::backupStoreId, "S1"}});
      // Held at once, whatever the record thread has written so far.
      json cart = big;
      cart.erase(cart.begin());
      cart.insert(cart.begin(), line(1000));
      EXPECT_EQ(b.lineCount(), cart.size());
      EXPECT_EQ(b.values()[defaults::backupOrderListArray], cart);
      // A commit goes on the disk after everything before it.
      EXPECT_TRUE(b.commit({{defaults::OrderProcessingFlag, true}}));
      b.settle();
      EXPECT_EQ(shared.use_count(), 1) << "the store still holds the shared cart";
      expected[defaults::backupOrderListArray] = cart;
      expected[defaults::backupStoreId] = "S1";
      EXPECT_EQ(b.values(), expected);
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
    EXPECT_EQ(again.values(), expected);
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
    rlimit limit{rlim_t(fs::file_size(journals().back()) + 1000), RLIM_INFINITY};  // no room for the cart
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto token = b.attach(std::make_shared<const json>(big));
    b.insertLine(token, 0, line(500));
    b.settle();
    json out;
    out["safe"] = b.safeOnDisk();
    out["error"] = b.writeError();
    out["held"] = b.values()[defaults::backupOrderListArray].size();
    limit.rlim_cur = RLIM_INFINITY;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    b.update({{defaults::backupStoreId, "S1"}});  // room again: everything kept goes first
    out["safeAgain"] = b.safeOnDisk();
    return out.dump();
  });
  ASSERT_TRUE(result.has_value());
  const json out = json::parse(*result);
  EXPECT_FALSE(out["safe"].get<bool>());
  EXPECT_EQ(out["error"], EFBIG);
  EXPECT_EQ(out["held"], OrderBackup::kAsideLines + 1);
  EXPECT_TRUE(out["safeAgain"].get<bool>());
  json cart = json::array({line(500)});
  for (int i = 0; std::size_t(i) < OrderBackup::kAsideLines; ++i) cart.push_back(line(i));
  OrderBackup after(store());
  EXPECT_EQ(after.values(), (json{{defaults::backupOrderListArray, cart},
                                  {defaults::backupCustomerId, "C1"},
                                  {defaults::backupStoreId, "S1"}}));
}

// The group folder a held file was set aside into, and the file there ("" when none).
fs::path heldIn(const fs::path& store, const std::string& name) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(store, ec))
    if (e.path().filename().string().rfind("aside-", 0) == 0 && fs::exists(e.path() / name, ec)) return e.path() / name;
  return {};
}

std::size_t groupsIn(const fs::path& store) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(store))
    n += e.path().filename().string().rfind("aside-", 0) == 0 ? 1 : 0;
  return n;
}

const json kCleared = {{defaults::backupOrderListArray, nullptr}, {defaults::backupCustomerId, nullptr},
                       {defaults::backupStoreId, nullptr},       {defaults::OrderProcessingFlag, nullptr},
                       {defaults::backupDateTime, nullptr}};

// A file of the store that cannot be read (mode 000, the test bound by file modes also as
// root; another user's file; a snapshot an earlier version moved aside as ".unreadable") is
// set aside at once, its bytes and mode as they were, and named with the reason and where it
// is kept. The rest is read as if it were not there: the order entered then is offered at
// the next start, and snapshots go on. Readable again, its order waits while the store holds
// another, then is offered on its own, once, and the group goes.
TEST_F(OrderBackupTest, AFileThatCannotBeReadIsSetAsideAndItsOrderOfferedOnItsOwnOnceItCanBeRead) {
  const bool root = ::geteuid() == 0;
  for (const std::string kind : {"journal", "snapshot", "earlier version's snapshot", "another user's journal"}) {
    SCOPED_TRACE(kind);
    if (kind == "another user's journal" && !root) continue;
    fs::remove_all(store());
    {
      OrderBackup b(store());
      auto token = b.attach(json::array({line(0)}), {{defaults::backupCustomerId, "C1"}});
      b.insertLine(token, 1, line(1));
      if (kind.find("snapshot") != std::string::npos) b.flush();
    }
    const bool journal = kind.find("journal") != std::string::npos;
    fs::path file = journal ? journals().front() : store() / "backup.json";
    if (kind == "earlier version's snapshot") {
      fs::rename(file, store() / "backup.json.unreadable");
      file = store() / "backup.json.unreadable";
    }
    const std::optional<std::string> bytes = foundation::readFile(file);
    ASSERT_TRUE(bytes.has_value());
    const std::string name = kind == "earlier version's snapshot" ? "backup.json" : file.filename().string();
    if (kind == "another user's journal") {
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);  // which this user could read
    } else
      fs::permissions(file, fs::perms::none);
    auto result = inChildBoundByFileModes([&]() -> std::string {
      json out;
      {
        OrderBackup b(store());
        out["problem"] = b.readProblem();
        out["values"] = b.values();
        out["loadable"] = b.loadable();
        // Another order, which the store now holds, folded into a snapshot as ever.
        auto token = b.attach(json::array({line(9)}), {{defaults::backupCustomerId, "C9"}});
        b.insertLine(token, 1, line(8));
        b.flush();
        out["snapshot"] = fs::exists(store() / "backup.json");
      }
      OrderBackup again(store());
      out["again"] = again.values()[defaults::backupOrderListArray];
      out["againLoadable"] = again.loadable();
      return out.dump();
    });
    ASSERT_TRUE(result.has_value());
    const json out = json::parse(*result);
    const std::string problem = out["problem"];
    const fs::path kept = heldIn(store(), name);
    ASSERT_FALSE(kept.empty());
    if (kind != "earlier version's snapshot") {
      EXPECT_NE(problem.find(file.string()), std::string::npos) << problem;
      EXPECT_NE(problem.find(kind == "another user's journal" ? "belongs to another user" : "no permission to read it"),
                std::string::npos)
          << problem;
      EXPECT_NE(problem.find("kept in " + kept.parent_path().string()), std::string::npos) << problem;
    }
    EXPECT_EQ(problem.find("changes)"), std::string::npos) << problem;  // nothing counted as lost
    EXPECT_FALSE(out["values"].contains(defaults::backupOrderListArray)) << out["values"].dump();
    EXPECT_FALSE(out["loadable"].get<bool>());
    EXPECT_TRUE(out["snapshot"].get<bool>());
    EXPECT_EQ(out["again"], json::array({line(9), line(8)}));
    EXPECT_TRUE(out["againLoadable"].get<bool>());
    // Set aside as it was: its bytes and mode.
    if (journal || kind == "earlier version's snapshot") {
      EXPECT_FALSE(fs::exists(file));  // (a snapshot of the other order took the snapshot's name)
    }
    if (kind != "another user's journal") {
      EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::none);
    } else {
      EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write |
                                                                     fs::perms::group_read | fs::perms::others_read);
    }
    // Readable again: it waits while the store holds the other order.
    if (kind == "another user's journal") {
      ASSERT_EQ(::chown(kept.c_str(), ::geteuid(), ::getegid()), 0);
    }
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(foundation::readFile(kept), bytes);
    {
      OrderBackup b(store());
      EXPECT_NE(b.readProblem().find("once the order stored now is done"), std::string::npos) << b.readProblem();
      EXPECT_EQ(b.values()[defaults::backupOrderListArray], json::array({line(9), line(8)}));
      b.update(kCleared);  // that order saved
    }
    {
      OrderBackup b(store());
      EXPECT_NE(b.readProblem().find("its order (2 lines) is offered on its own"), std::string::npos)
          << b.readProblem();
      EXPECT_TRUE(b.loadable());
      const json values = b.values();
      EXPECT_EQ(values[defaults::backupOrderListArray], json::array({line(0), line(1)}));
      EXPECT_EQ(values[defaults::backupCustomerId], "C1");
    }
    EXPECT_EQ(groupsIn(store()), 0u);
    OrderBackup again(store());
    EXPECT_EQ(again.readProblem(), "");
    EXPECT_EQ(again.values()[defaults::backupOrderListArray], json::array({line(0), line(1)}));
  }
}

// A snapshot an earlier version moved aside (".unreadable") beside a newer snapshot: the
// newer one's order is the store's, and the older one is not forgotten: it is offered on its
// own once that order is done, and said so at each step.
TEST_F(OrderBackupTest, AnEarlierVersionsSetAsideSnapshotBesideANewerOneIsOfferedOnItsOwnLater) {
  {
    OrderBackup b(store());
    b.attach(json::array({line(5)}), {{defaults::backupCustomerId, "CY"}});
    b.flush();
  }
  const json x = {{defaults::backupOrderListArray, json::array({line(0), line(1)})}, {defaults::backupCustomerId, "CX"}};
  std::ofstream(store() / "backup.json.unreadable") << json{{"format", 2}, {"sequence", 1}, {"values", x}}.dump();
  {
    OrderBackup b(store());
    EXPECT_EQ(b.values()[defaults::backupOrderListArray], json::array({line(5)}));
    EXPECT_NE(b.readProblem().find("backup.json.unreadable, kept in "), std::string::npos) << b.readProblem();
    EXPECT_NE(b.readProblem().find("once the order stored now is done"), std::string::npos) << b.readProblem();
    EXPECT_FALSE(fs::exists(store() / "backup.json.unreadable"));
    b.update(kCleared);
  }
  OrderBackup b(store());
  EXPECT_NE(b.readProblem().find("backup.json.unreadable can be read again: its order (2 lines) is offered"),
            std::string::npos)
      << b.readProblem();
  EXPECT_EQ(b.values()[defaults::backupOrderListArray], x[defaults::backupOrderListArray]);
  EXPECT_EQ(b.values()[defaults::backupCustomerId], "CX");
}

// Item by item, two files held in turn: the first order's journal cannot be read at one
// start (set aside), the next order is entered, and at the next start its journal cannot
// be read either while the first can. Nothing is applied onto another order, both are
// offered on their own in turn, and only what happened is said.
TEST_F(OrderBackupTest, TwoFilesHeldInTurnLoseNeitherOrder) {
  {
    OrderBackup b(store());
    b.attach(json::array({line(0)}), {{defaults::backupCustomerId, "CX"}});
  }
  const fs::path first = journals().front();
  fs::permissions(first, fs::perms::none);
  auto result = inChildBoundByFileModes([&]() -> std::string {
    json out;
    {
      OrderBackup b(store());
      // The fold this start asks for is done before Y is stored, so Y's changes stay in a
      // journal of their own (a fold after them would cover it, as a slow machine may).
      b.flush();
      auto token = b.attach(json::array({line(5)}), {{defaults::backupCustomerId, "CY"}});
      b.insertLine(token, 1, line(6));
    }
    fs::path second = journals().back();
    fs::permissions(second, fs::perms::none);
    fs::permissions(heldIn(store(), first.filename().string()), fs::perms::owner_read | fs::perms::owner_write);
    {
      OrderBackup b(store());
      out["problem"] = b.readProblem();
      out["values"] = b.values();
    }
    fs::permissions(heldIn(store(), second.filename().string()), fs::perms::owner_read | fs::perms::owner_write);
    return out.dump();
  });
  ASSERT_TRUE(result.has_value());
  const json out = json::parse(*result);
  const std::string problem = out["problem"];
  // Y's file is named as unreadable; X's order is offered, with its own line only.
  EXPECT_NE(problem.find("could not be read (no permission to read it)"), std::string::npos) << problem;
  EXPECT_NE(problem.find("its order (1 line) is offered on its own"), std::string::npos) << problem;
  EXPECT_EQ(out["values"][defaults::backupOrderListArray], json::array({line(0)}));
  EXPECT_EQ(out["values"][defaults::backupCustomerId], "CX");
  {
    OrderBackup b(store());
    EXPECT_NE(b.readProblem().find("once the order stored now is done"), std::string::npos) << b.readProblem();
    EXPECT_EQ(b.values()[defaults::backupOrderListArray], json::array({line(0)}));
    b.update(kCleared);
  }
  OrderBackup b(store());
  EXPECT_NE(b.readProblem().find("its order (2 lines) is offered on its own"), std::string::npos) << b.readProblem();
  EXPECT_EQ(b.values()[defaults::backupOrderListArray], json::array({line(5), line(6)}));
  EXPECT_EQ(b.values()[defaults::backupCustomerId], "CY");
  EXPECT_EQ(groupsIn(store()), 0u);
}

// A process that ends on the way: while a group is made (its copies there, the held file not
// yet moved: undone; moved: finished), and after an order was taken up from a group but
// before the group went (not offered again).
TEST_F(OrderBackupTest, AProcessEndingWhileAnOrderIsSetAsideOrTakenUpLosesAndDoublesNothing) {
  const auto entered = [&] {
    fs::remove_all(store());
    OrderBackup b(store());
    auto token = b.attach(json::array({line(0)}), {{defaults::backupCustomerId, "C1"}});
    b.insertLine(token, 1, line(1));
  };
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "the held file moved" : "the held file not moved yet");
    entered();
    const fs::path journal = journals().front();
    const fs::path tmp = store() / "aside-1.tmp";
    fs::create_directories(tmp);
    std::ofstream(tmp / "aside.json") << R"({"cut":2,"through":null,"held":[[")" << journal.filename().string()
                                      << R"(",")" << journal.filename().string() << R"("]]})";
    if (moved) fs::rename(journal, tmp / journal.filename());
    OrderBackup b(store());
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(b.values()[defaults::backupOrderListArray], json::array({line(0), line(1)}));
    EXPECT_EQ(groupsIn(store()), 0u);  // offered (the store held nothing else), and gone
  }
  // Taken up, the group left behind as a process that ended then would leave it.
  entered();
  const fs::path journal = journals().front();
  const fs::path copy = dir_ / "copy";
  fs::permissions(journal, fs::perms::none);
  auto result = inChildBoundByFileModes([&]() -> std::string {
    { OrderBackup b(store()); }
    const fs::path kept = heldIn(store(), journal.filename().string());
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
    fs::copy(kept.parent_path(), copy, fs::copy_options::recursive);
    { OrderBackup b(store()); }  // taken up
    fs::rename(copy, kept.parent_path());
    OrderBackup b(store());
    json out;
    out["problem"] = b.readProblem();
    out["groups"] = groupsIn(store());
    out["cart"] = b.values()[defaults::backupOrderListArray];
    return out.dump();
  });
  ASSERT_TRUE(result.has_value());
  const json out = json::parse(*result);
  EXPECT_EQ(out["problem"], "");
  EXPECT_EQ(out["groups"], 0u);
  EXPECT_EQ(out["cart"], json::array({line(0), line(1)}));
}

// While a file is set aside, snapshots go on as the orders grow: forty orders, each saved
// and cleared, with a journal past the snapshot's slack folded away on the writer thread.
TEST_F(OrderBackupTest, SnapshotsGoOnWhileAFileIsSetAside) {
  {
    OrderBackup b(store());
    b.attach(json::array({line(0)}), {{defaults::backupCustomerId, "C1"}});
  }
  fs::permissions(journals().front(), fs::perms::none);
  auto result = inChildBoundByFileModes([&]() -> std::string {
    std::mutex mutex;
    std::condition_variable placed;
    int snapshots = 0;
    OrderBackup::setSnapshotPlacedHookForTesting([&] {
      std::lock_guard<std::mutex> lock(mutex);
      ++snapshots;
      placed.notify_all();
    });
    json out;
    {
      OrderBackup b(store());
      std::unique_lock<std::mutex> lock(mutex);
      // The snapshot that takes the set-aside order's changes out of the store's.
      out["first"] = placed.wait_for(lock, std::chrono::seconds(60), [&] { return snapshots > 0; });
      const int before = snapshots;
      lock.unlock();
      for (int order = 0; order < 40; ++order) {
        json cart = json::array();
        for (int n = 0; n < 60; ++n) cart.push_back(line(order * 100 + n));
        b.attach(cart, {{defaults::backupCustomerId, "C" + std::to_string(order)}});
        b.update(kCleared);
      }
      lock.lock();
      out["folded"] = placed.wait_for(lock, std::chrono::seconds(60), [&] { return snapshots > before; });
    }
    OrderBackup::setSnapshotPlacedHookForTesting(nullptr);
    std::uintmax_t bytes = 0;
    for (const auto& j : journals()) bytes += fs::file_size(j);
    out["journalBytes"] = bytes;
    return out.dump();
  });
  ASSERT_TRUE(result.has_value());
  const json out = json::parse(*result);
  EXPECT_TRUE(out["first"].get<bool>());
  EXPECT_TRUE(out["folded"].get<bool>());
  // Forty orders of 60 lines are some 700 KB of journal; what is left is below the slack.
  EXPECT_LT(out["journalBytes"].get<std::uintmax_t>(), 400u * 1024u) << out.dump();
}

// A journal that can no longer be read while the store is open (its mode changed under it)
// is neither deleted nor covered by the snapshot asked for next: none is written, and the
// store goes on. Readable again, every change is read.
TEST_F(OrderBackupTest, AJournalThatBecomesUnreadableIsNotFoldedAway) {
  auto result = inChildBoundByFileModes([&]() -> std::string {
    OrderBackup b(store());
    auto token = b.attach(json::array({line(0)}), {{defaults::backupCustomerId, "C1"}});
    b.insertLine(token, 1, line(1));
    const fs::path journal = journals().front();
    fs::permissions(journal, fs::perms::none);
    b.flush();  // the snapshot would read it
    b.update({{defaults::backupStoreId, "S1"}});
    b.flush();
    json out;
    out["kept"] = fs::exists(journal);
    out["snapshot"] = fs::exists(store() / "backup.json");
    fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write);
    return out.dump();
  });
  ASSERT_TRUE(result.has_value());
  const json out = json::parse(*result);
  EXPECT_TRUE(out["kept"].get<bool>());
  EXPECT_FALSE(out["snapshot"].get<bool>());
  OrderBackup again(store());
  EXPECT_EQ(again.readProblem(), "");
  EXPECT_EQ(again.values()[defaults::backupOrderListArray], json::array({line(0), line(1)}));
  EXPECT_EQ(again.values()[defaults::backupStoreId], "S1");
}

// Journals the previous version wrote while a file could not be read begin with a record
// naming it. Once the file can be read, its order is not overlaid by them: it is offered on
// its own after the order they hold.
TEST_F(OrderBackupTest, AnEarlierVersionsJournalWrittenWithoutAFileDoesNotOverlayItsOrder) {
  {
    OrderBackup b(store());
    b.attach(json::array({line(0)}), {{defaults::backupCustomerId, "CX"}});
  }
  const std::string held = journals().front().filename().string();
  // What that version wrote at the next start: the record naming the file, then order Y.
  const auto recordLine = [](const std::string& body) {
    char head[32];
    std::snprintf(head, sizeof head, "#v2 %zu %08x ", body.size(), unsigned(crc32(body)));
    return std::string(head) + body;
  };
  writeLines(store() / "journal-1.jsonl",
             {recordLine(R"({"op":"update","s":0,"unread":[")" + held + R"("],"v":{}})"),
              recordLine(R"({"h":{"backupCustomerId":"CY"},"op":"lines","s":1,"v":[{"Barcode":"Y1"}]})")});
  {
    OrderBackup b(store());
    EXPECT_EQ(b.values()[defaults::backupOrderListArray], json::parse(R"([{"Barcode":"Y1"}])"));
    EXPECT_NE(b.readProblem().find("once the order stored now is done"), std::string::npos) << b.readProblem();
    b.update(kCleared);
  }
  OrderBackup b(store());
  EXPECT_EQ(b.values()[defaults::backupOrderListArray], json::array({line(0)}));
  EXPECT_EQ(b.values()[defaults::backupCustomerId], "CX");
}

// Taking a stored order up writes nothing: the writer's line changes go on from the stored
// cart. Records say their format, and so does the snapshot.
TEST_F(OrderBackupTest, TakingAnOrderUpWritesNothingAndRecordsSayTheirFormat) {
  {
    OrderBackup b(store());
    b.attach(json::array({line(0), line(1), line(2)}), {{defaults::backupCustomerId, "C1"}});
  }
  const auto bytesOnDisk = [&] {
    std::uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(store())) total += fs::file_size(e.path());
    return total;
  };
  {
    OrderBackup b(store());
    EXPECT_EQ(b.values()[defaults::backupOrderListArray].size(), 3u);
    const std::uintmax_t before = bytesOnDisk();
    const auto token = b.resume();
    EXPECT_NE(token, 0u);
    EXPECT_TRUE(b.attached(token));
    EXPECT_EQ(bytesOnDisk(), before);
    b.insertLine(token, 3, line(3));
  }
  OrderBackup after(store());
  EXPECT_EQ(after.values()[defaults::backupOrderListArray], json::array({line(0), line(1), line(2), line(3)}));
  for (const auto& j : journals())
    for (const auto& record : linesOf(j)) EXPECT_EQ(record.rfind("#v2 ", 0), 0u) << record.substr(0, 40);
  after.flush();
  const auto snapshot = json::parse(*foundation::readFile(store() / "backup.json"));
  EXPECT_EQ(snapshot["format"], 2);
  // Nothing stored, nothing taken up.
  fs::remove_all(store());
  OrderBackup empty(store());
  EXPECT_EQ(empty.resume(), 0u);
}

}  // namespace
}  // namespace orvo
