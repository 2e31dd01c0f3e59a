// The record of what was taken over, judged whole over many starts of the application (each a
// process of its own, testing/app/FolderStarts.h; the back office in this process counts the
// orders it receives): a kept folder whose entry cannot be looked at, a damaged record and a
// record that cannot be written each hold back only what they may speak of, and every earlier
// order is sent once, none removed unsent, with nothing said that does not come.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "testing/app/FolderStarts.h"
#include "testing/backoffice/BackOfficeServer.h"
#include "testing/preload/ReadErrorChild.h"
#include "testing/services/ReadBack.h"
#include "testing/services/TempFolder.h"

namespace orvo::folder_starts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An earlier version's order of `lines` lines for the back office's customer.
json cartOf(int lines) { return test_support::cartOfLines(lines); }
json quantitiesOfCart(const json& cart) {
  json out = json::object();
  for (const auto& line : cart) out[line["Barcode"].get<std::string>()] = line["Qty"];
  return out;
}

// The earlier version's group "aside-5" of `cart`, and its snapshot of the store's own order.
void writeEarlierGroup(const fs::path& backup, const json& cart) {
  fs::create_directories(backup / "aside-5");
  writeFile(backup / "aside-5" / "journal-0.jsonl", record({{"s", 1}, {"op", "lines"}, {"v", cart}, {"h", earlierHead()}}));
  writeFile(backup / "aside-5" / "aside.json", json{{"cut", nullptr}, {"through", nullptr}, {"held", json::array()}}.dump());
}
void writeEarlierOwn(const fs::path& backup, const json& cart) {
  json values = earlierHead();
  values[defaults::backupOrderListArray] = cart;
  writeFile(backup / "backup.json", json{{"format", 2}, {"sequence", 1}, {"covers", 0}, {"values", values}}.dump());
}

// The folders the store set aside, oldest first.
std::vector<fs::path> keptIn(const fs::path& backup) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(backup))
    if (e.path().filename().string().rfind(OrderBackup::kKeptPrefix, 0) == 0) out.push_back(e.path());
  std::sort(out.begin(), out.end());  // oldest first
  return out;
}

// The orders received, each as its quantities by code, in any order.
std::vector<json> received(backoffice::BackOfficeServer& server) {
  std::vector<json> out;
  const json orders = ordersOf(server);
  for (const auto& [number, order] : orders.items()) out.push_back(quantitiesOf(order));
  std::sort(out.begin(), out.end());
  return out;
}
std::vector<json> sorted(std::vector<json> orders) {
  std::sort(orders.begin(), orders.end());
  return orders;
}

const fs::perms kReadOnly = fs::perms::owner_read | fs::perms::owner_exec;

// A start killed inside the import of an earlier version's own order X (one line) and group G
// (two lines): just after G's kept folder is made, or just after the marks of what is taken
// are recorded as under way. The next start cannot look at any kept folder's entry (and, in
// the second case, cannot read the store's database either, which it sets aside): what such a
// folder may hold is neither kept again nor taken as settled, nothing is removed, and it is
// said. The starts after it send X and G once each, and the earlier files go.
TEST(OrderTakenStarts, AKeptFolderWhoseEntryCannotBeLookedAtHoldsBackWhatItMayHold) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-unseen-kept");
  ASSERT_FALSE(temp.path().empty());
  struct Case {
    const char* name;
    const char* kill;
    bool setAside;  // the store's database unreadable at the next start
  };
  for (const Case c : {Case{"inside", "kept-killed", false}, Case{"pending", "pending-killed", true}}) {
    SCOPED_TRACE(c.kill);
    server.withState([](backoffice::State& s) { s.salesOrders = json::object(); });
    Starts starts{server, temp.path() / c.name};
    const fs::path backup = starts.backup();
    fs::create_directories(backup);
    writeEarlierOwn(backup, cartOf(1));
    writeEarlierGroup(backup, cartOf(2));
    ASSERT_TRUE(starts.killed(c.kill, /*bound=*/false));
    ASSERT_EQ(keptIn(backup).size(), 1u) << "the group's kept folder";
    // The group's kept folder; where the store is set aside, the one that start makes too.
    readerrors::DiskFaults faults{.unseen = {keptIn(backup).front().filename().string()}};
    if (c.setAside) {
      faults.unseen = {std::string(OrderBackup::kKeptPrefix) + "*"};
      faults.unreadable = {backup / OrderBackup::kDbFolder / OrderBackup::kDbFile};
    }
    ASSERT_TRUE(starts.again(/*bound=*/false, readerrors::faultEnvironment(faults)));
    const std::string said = starts.lastTold();
    EXPECT_NE(said.find(keptIn(backup).front().string() + " cannot be"), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(backup / "backup.json")) << "removed unsent";
    EXPECT_TRUE(fs::exists(backup / "aside-5" / "journal-0.jsonl")) << "removed unsent";
    EXPECT_EQ(keptIn(backup).size(), c.setAside ? 2u : 1u) << "kept again";
    EXPECT_TRUE(ordersOf(server).empty());
    for (int start = 0; start < 3; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      ASSERT_TRUE(starts.again(/*bound=*/false));
    }
    EXPECT_EQ(received(server), sorted({quantitiesOfCart(cartOf(1)), quantitiesOfCart(cartOf(2))}));
    EXPECT_EQ(starts.offered(), 2u);
    EXPECT_FALSE(fs::exists(backup / "backup.json"));
    EXPECT_FALSE(fs::exists(backup / "aside-5"));
    EXPECT_TRUE(keptIn(backup).empty());
  }
  server.stop();
}

// An earlier version's own order U (three lines) taken into the store and left unsaved, and its
// group G (two lines, in a folder whose files cannot be removed) kept for a later start; then
// the record of what was taken over is damaged, and (second case) the start that finds it
// sets the store's database aside too (this user may not read it; readable again at the start
// after). The damaged record is set aside whole and named, the start goes on from the stores'
// own marks, and U and G are each offered and sent once; what a start promises comes, and no
// start but the first says anything of G's files.
TEST(OrderTakenStarts, ADamagedRecordIsSetAsideAndEveryOrderIsSentOnce) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-damaged-record");
  ASSERT_FALSE(temp.path().empty());
  for (const bool setAside : {false, true}) {
    SCOPED_TRACE(setAside ? "then a store set aside" : "the store readable");
    server.withState([](backoffice::State& s) { s.salesOrders = json::object(); });
    Starts starts{server, temp.path() / (setAside ? "set-aside" : "readable")};
    const fs::path backup = starts.backup(), record = backup / OrderBackup::kRecordFile;
    fs::create_directories(backup);
    writeEarlierOwn(backup, cartOf(3));
    writeEarlierGroup(backup, cartOf(2));
    fs::permissions(backup / "aside-5", kReadOnly);
    ASSERT_TRUE(starts.run("opened", /*bound=*/true));
    ASSERT_TRUE(fs::exists(record));
    const std::string damaged = R"({"marks": {"legacy-imported:aside-5": )";
    writeFile(record, damaged);
    const fs::path database = backup / OrderBackup::kDbFolder / OrderBackup::kDbFile;
    if (setAside) fs::permissions(database, fs::perms::none);
    ASSERT_TRUE(starts.again(/*bound=*/true));
    const std::string second = starts.lastTold();
    EXPECT_NE(second.find("The record of the orders OrvoMobile took over, " + record.string() + ", is damaged. It is "
                          "kept in " + record.string() + ".damaged as it is"),
              std::string::npos)
        << second;
    EXPECT_EQ(readback::readFile(record.string() + ".damaged"), std::optional<std::string>(damaged));
    if (setAside) {
      EXPECT_NE(second.find("its order is offered on its own at a start once it can be read."), std::string::npos)
          << second;
    }
    for (const auto& kept : keptIn(backup)) fs::permissions(kept / OrderBackup::kDbFile, fs::perms::owner_read | fs::perms::owner_write);
    for (int start = 0; start < 3; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      ASSERT_TRUE(starts.again(/*bound=*/true));
    }
    EXPECT_EQ(received(server), sorted({quantitiesOfCart(cartOf(3)), quantitiesOfCart(cartOf(2))}));
    EXPECT_EQ(starts.offered(), 2u);
    const std::string told = starts.told();
    if (setAside) {
      EXPECT_NE(told.find("can be read again: its order (3 lines) is offered on its own."), std::string::npos) << told;
    }
    EXPECT_EQ(count(told, "could not be removed"), 0u) << "said again after the first start: " << told;
    EXPECT_TRUE(fs::exists(backup / "aside-5" / "journal-0.jsonl"));
    EXPECT_TRUE(keptIn(backup).empty());
    fs::permissions(backup / "aside-5", fs::perms::owner_all);
  }
  server.stop();
}

// An earlier version's group G (two lines, in a folder whose files cannot be removed) found by
// a start whose record of what was taken over, written by earlier starts, cannot be written
// now (a disk that fails its new files): nothing is taken over at that start, and it says so;
// then a start sets the store's database aside (this user may not read it; readable again at
// the start after). G is sent once over the starts, and no sentence says it was taken over
// before it was.
TEST(OrderTakenStarts, WhileTheRecordCannotBeWrittenNothingIsTakenOverAndTheGroupIsSentOnce) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-unwritten-record");
  ASSERT_FALSE(temp.path().empty());
  Starts starts{server, temp.path()};
  const fs::path backup = starts.backup();
  fs::create_directories(backup);
  writeEarlierGroup(backup, cartOf(2));
  fs::permissions(backup / "aside-5", kReadOnly);
  const std::string record = OrderBackup::kRecordFile;
  // The record as earlier starts left it, every mark they made settled and gone.
  writeFile(backup / record, R"({"marks": {}, "pending": {}})");
  ASSERT_TRUE(starts.again(/*bound=*/true, readerrors::faultEnvironment({.unmakeable = {record + ".tmp-*"}})));
  const std::string first = starts.lastTold();
  EXPECT_NE(first.find((backup / record).string() + ", could not be written. So that nothing is taken over twice, "
                       "nothing is taken over"),
            std::string::npos)
      << first;
  EXPECT_TRUE(ordersOf(server).empty());
  fs::permissions(backup / OrderBackup::kDbFolder / OrderBackup::kDbFile, fs::perms::none);
  ASSERT_TRUE(starts.again(/*bound=*/true));
  for (const auto& kept : keptIn(backup)) fs::permissions(kept / OrderBackup::kDbFile, fs::perms::owner_read | fs::perms::owner_write);
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ASSERT_TRUE(starts.again(/*bound=*/true));
  }
  EXPECT_EQ(received(server), std::vector<json>{quantitiesOfCart(cartOf(2))});
  EXPECT_EQ(starts.offered(), 1u);
  const std::string told = starts.told();
  // Said once, when it was taken over: never before.
  EXPECT_EQ(count(told, "It is not taken over again"), 1u) << told;
  EXPECT_EQ(count(first, "taken over again") + count(first, "was taken over"), 0u) << first;
  EXPECT_TRUE(fs::exists(backup / "aside-5" / "journal-0.jsonl"));
  fs::permissions(backup / "aside-5", fs::perms::owner_all);
}

}  // namespace
}  // namespace orvo::folder_starts
