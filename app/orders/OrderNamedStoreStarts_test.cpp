// A store that the record of what was taken over still names, over many starts of the
// application (each a process of its own, testing/app/FolderStarts.h; the back office in this
// process counts the orders it receives). A start is killed just after the marks of an order it
// takes over are recorded as under way, before their transaction; the next start cannot read
// the store's database (a read error: it is set aside, and the record names it); the start after
// reads it again but cannot write the record. That store is kept until a written record no
// longer names it, the start that could not write says so and takes nothing over, and the order
// is sent once over the starts with no fault: on each road an order is taken over by (the
// earlier version's own order, the settings file's order, an order kept in a kept folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/Paths.h"
#include "testing/app/FolderStarts.h"
#include "testing/preload/ReadErrorChild.h"
#include "testing/services/ReadBack.h"
#include "testing/services/TempFolder.h"

namespace orvo::folder_starts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The folders the store set aside or kept, oldest first.
std::vector<fs::path> keptFolders(const fs::path& backup) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(backup))
    if (e.path().filename().string().rfind(OrderBackup::kKeptPrefix, 0) == 0) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The road by which a start takes the order over.
enum class Road { EarlierVersion, SettingsFile, KeptOrder };

struct Case {
  const char* name;
  Road road;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// An order of three lines, for the back office's customer.
const json& theCart() {
  static const json cart = test_support::cartOfLines(3);
  return cart;
}
json theQuantities() {
  json out = json::object();
  for (const auto& line : theCart()) out[line["Barcode"].get<std::string>()] = line["Qty"];
  return out;
}

// Where the road's order is before a start takes it over, and whether it is still there.
struct Source {
  Road road;
  fs::path folder;  // the starts' folder
  fs::path backup;  // the order's store folder in it

  fs::path settingsFile() const { return folder / "config" / foundation::Paths::applicationName() / "defaults.json"; }
  fs::path keptOrder() const { return backup / (std::string(OrderBackup::kKeptPrefix) + "1"); }

  void write() const {
    fs::create_directories(backup);
    switch (road) {
      case Road::EarlierVersion: {
        json values = earlierHead();
        values[defaults::backupOrderListArray] = theCart();
        writeFile(backup / "backup.json", json{{"format", 2}, {"sequence", 1}, {"covers", 0}, {"values", values}}.dump());
        break;
      }
      case Road::SettingsFile: {
        json values = earlierHead();
        values[defaults::backupOrderListArray] = theCart();
        fs::create_directories(settingsFile().parent_path());
        writeFile(settingsFile(), values.dump());
        break;
      }
      case Road::KeptOrder: {
        // A store of its own holding the order, kept as a start keeps a store it set aside.
        const fs::path made = folder / "made";
        {
          OrderBackup store(made);
          store.attach(theCart(), earlierHead());
          EXPECT_TRUE(store.flush());
        }
        fs::rename(made / OrderBackup::kDbFolder, keptOrder());
        break;
      }
    }
  }
  bool there() const {
    switch (road) {
      case Road::EarlierVersion:
        return fs::exists(backup / "backup.json");
      case Road::SettingsFile:
        return json::parse(readback::readFile(settingsFile()).value_or("{}"), nullptr, false)
            .contains(defaults::backupOrderListArray);
      case Road::KeptOrder:
        return fs::exists(keptOrder());
    }
    return false;
  }
};

class OrderNamedStoreStarts : public ::testing::TestWithParam<Case> {};

TEST_P(OrderNamedStoreStarts, AStoreTheRecordNamesIsKeptAndItsOrderIsSentOnce) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-named-store");
  ASSERT_FALSE(temp.path().empty());
  Starts starts{server, temp.path()};
  const fs::path backup = starts.backup(), record = backup / OrderBackup::kRecordFile;
  const Source source{GetParam().road, temp.path(), backup};
  source.write();
  const std::size_t keptBefore = keptFolders(backup).size();

  // Killed just after the record says the order is being taken over, before its transaction.
  ASSERT_TRUE(starts.killed("pending-killed", /*bound=*/false));
  const json written = json::parse(readback::readFile(record).value_or("{}"), nullptr, false);
  ASSERT_TRUE(written.is_object() && !written.value("pending", json::object()).empty()) << written.dump();
  ASSERT_TRUE(source.there());

  // The store's database cannot be read: set aside, and named by the record's pending marks.
  readerrors::DiskFaults unreadable;
  unreadable.unreadable = {backup / OrderBackup::kDbFolder / OrderBackup::kDbFile};
  ASSERT_TRUE(starts.again(/*bound=*/false, readerrors::faultEnvironment(unreadable)));
  const std::vector<fs::path> setAside = keptFolders(backup);
  ASSERT_EQ(setAside.size(), keptBefore + 1) << starts.lastTold();
  EXPECT_TRUE(source.there()) << "removed unsent";

  // Readable again, but the record cannot be written: the store it names stays, and the start
  // says that it takes nothing over.
  readerrors::DiskFaults unwritable;
  unwritable.unmakeable = {std::string(OrderBackup::kRecordFile) + ".tmp-*"};
  ASSERT_TRUE(starts.again(/*bound=*/false, readerrors::faultEnvironment(unwritable)));
  const std::string said = starts.lastTold();
  EXPECT_NE(said.find(record.string() + ", could not be written. So that nothing is taken over twice, nothing is "
                      "taken over while OrvoMobile runs now"),
            std::string::npos)
      << said;
  EXPECT_EQ(keptFolders(backup), setAside) << "a store the record names was removed";
  EXPECT_TRUE(source.there()) << "removed unsent";
  EXPECT_TRUE(ordersOf(server).empty());

  // With no fault: the marks are judged by the store set aside (not made), the order is taken
  // over and sent, and what it came from goes; so does the store set aside, once the written
  // record no longer names it. Nothing is left to take over or offer at a later start.
  ASSERT_TRUE(starts.again(/*bound=*/false));
  const json orders = ordersOf(server);
  ASSERT_EQ(orders.size(), 1u) << orders.dump() << "\n" << starts.told();
  EXPECT_EQ(quantitiesOf(orders.begin().value()), theQuantities());
  EXPECT_EQ(starts.offered(), 1u);
  EXPECT_FALSE(source.there()) << "taken over, and still there";
  EXPECT_TRUE(keptFolders(backup).empty()) << "the stores set aside go once no record names them";
  const json after = json::parse(readback::readFile(record).value_or("{}"), nullptr, false);
  EXPECT_TRUE(after.is_object() && after.value("pending", json::object()).empty()) << after.dump();
  server.stop();
}

// The same store set aside and named by the record, then readable again at a start in a folder
// that takes no new file (mode 0555: the record cannot be written, and the start goes on, as
// it does there). Its pending marks are judged at that start, but the record on the disk still
// names the store: it stays whole, whatever that start takes up or finds empty; the next start,
// in the folder as it was, settles the marks by it and then removes it. Nothing is said of it
// afterwards, and the order is sent once.
TEST_P(OrderNamedStoreStarts, AStoreTheRecordStillNamesStaysWholeWhileTheRecordCannotBeWritten) {
  backoffice::BackOfficeServer server;
  ASSERT_TRUE(server.start());
  services::TempFolder temp("orvo-named-store-kept");
  ASSERT_FALSE(temp.path().empty());
  Starts starts{server, temp.path()};
  const fs::path backup = starts.backup(), record = backup / OrderBackup::kRecordFile;
  const Source source{GetParam().road, temp.path(), backup};
  source.write();
  const std::vector<fs::path> before = keptFolders(backup);
  ASSERT_TRUE(starts.killed("pending-killed", /*bound=*/false));
  readerrors::DiskFaults unreadable;
  unreadable.unreadable = {backup / OrderBackup::kDbFolder / OrderBackup::kDbFile};
  ASSERT_TRUE(starts.again(/*bound=*/false, readerrors::faultEnvironment(unreadable)));
  std::vector<fs::path> setAside;
  for (const auto& folder : keptFolders(backup))
    if (std::find(before.begin(), before.end(), folder) == before.end()) setAside.push_back(folder);
  ASSERT_EQ(setAside.size(), 1u) << starts.lastTold();
  const std::string recordBefore = readback::readFile(record).value_or("");

  fs::permissions(backup, fs::perms::owner_read | fs::perms::owner_exec);
  const bool started = starts.again(/*bound=*/true);
  fs::permissions(backup, fs::perms::owner_all);
  ASSERT_TRUE(started);
  EXPECT_EQ(readback::readFile(record).value_or(""), recordBefore) << "the record was written after all";
  EXPECT_TRUE(fs::exists(setAside[0] / OrderBackup::kDbFile))
      << "the store the record names was removed: " << starts.lastTold();

  ASSERT_TRUE(starts.again(/*bound=*/false));
  EXPECT_TRUE(keptFolders(backup).empty()) << starts.lastTold();
  const json after = json::parse(readback::readFile(record).value_or("{}"), nullptr, false);
  EXPECT_TRUE(after.is_object() && after.value("pending", json::object()).empty()) << after.dump();
  ASSERT_TRUE(starts.again(/*bound=*/false));
  EXPECT_EQ(starts.lastTold(), "-");
  const json orders = ordersOf(server);
  ASSERT_EQ(orders.size(), 1u) << orders.dump() << "\n" << starts.told();
  EXPECT_EQ(quantitiesOf(orders.begin().value()), theQuantities());
  EXPECT_FALSE(source.there());
  server.stop();
}

INSTANTIATE_TEST_SUITE_P(Roads, OrderNamedStoreStarts,
                         ::testing::Values(Case{"EarlierVersion", Road::EarlierVersion},
                                           Case{"SettingsFile", Road::SettingsFile},
                                           Case{"KeptOrder", Road::KeptOrder}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvo::folder_starts
