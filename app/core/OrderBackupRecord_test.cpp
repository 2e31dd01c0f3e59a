// The order store's record of what was taken over, beside its database: a damaged record is
// set aside whole and the start goes on from the stores' own marks; what a store set aside
// took over is marked in this store's database too, so a record lost once that store is gone
// still knows it; what a write of the record left when a process ended inside it goes at the
// next start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/services/FileModeBound.h"
#include "testing/services/ReadBack.h"
#include "testing/services/TempFolder.h"

namespace orvo {
namespace backup_record {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json line(int n) { return json{{"Barcode", "4000" + std::to_string(n)}, {"Qty", "1"}}; }

const json kCleared = {{defaults::backupOrderListArray, nullptr}, {defaults::backupCustomerId, nullptr}};

class OrderBackupRecord : public ::testing::Test {
 protected:
  fs::path store() const { return temp_.path() / "OrderBackup"; }
  fs::path record() const { return store() / OrderBackup::kRecordFile; }
  fs::path database() const { return store() / OrderBackup::kDbFolder / OrderBackup::kDbFile; }
  // The folders the store set aside, oldest first.
  std::vector<fs::path> kept() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(store()))
      if (e.path().filename().string().rfind(OrderBackup::kKeptPrefix, 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The earlier version's group "aside-5" of customer "G", in a folder whose files cannot be
  // removed (by a process bound by file modes).
  void writeUnremovableGroup() const {
    const fs::path group = store() / "aside-5";
    fs::create_directories(group);
    std::ofstream(group / "journal-0.jsonl")
        << "#v2 " << groupRecord().size() << " " << groupCrc() << " " << groupRecord() << "\n";
    std::ofstream(group / "aside.json") << json{{"cut", nullptr}, {"through", nullptr}, {"held", json::array()}}.dump();
    fs::permissions(group, fs::perms::owner_read | fs::perms::owner_exec);
  }
  static std::string groupRecord() {
    return json{{"s", 1}, {"op", "lines"}, {"v", json::array({line(7)})}, {"h", {{defaults::backupCustomerId, "G"}}}}
        .dump();
  }
  static std::string groupCrc() {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : groupRecord()) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    char out[16];
    std::snprintf(out, sizeof out, "%08x", unsigned(c ^ 0xFFFFFFFFu));
    return out;
  }
  // The settings file (in this test's folder from now on) holding the order D of an earlier
  // version: one line, customer "D". Its path (empty, with a failure, when it was not made).
  fs::path settingsHoldingD() const {
    ::setenv("XDG_CONFIG_HOME", (temp_.path() / "config").c_str(), 1);
    foundation::UserDefaults::resetStandard();
    auto& d = foundation::UserDefaults::standard();
    EXPECT_TRUE(d.setObject(defaults::backupOrderListArray, json::array({line(1)})).inForce());
    EXPECT_TRUE(d.setString(defaults::backupCustomerId, "D").inForce());
    fs::path settings;
    for (const auto& e : fs::recursive_directory_iterator(temp_.path() / "config"))
      if (e.is_regular_file()) settings = e.path();
    return settings;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(store() / "aside-5", fs::perms::owner_all, ec);
  }
  services::TempFolder temp_{"orvo-backup-record"};
};

// Runs `body` in a child process bound by file modes (also as root) and returns what it
// reported, or nothing when it did not end well.
std::optional<std::string> inBoundChild(const std::function<std::string()>& body) {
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

// A record damaged in any way this store cannot understand is set aside whole, byte for byte,
// under a name of its own, and named; the start goes on: the order a store set aside holds is
// offered at that start, and a later start has nothing more to say of it.
TEST_F(OrderBackupRecord, ADamagedRecordIsSetAsideWholeAndTheStartGoesOn) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not JSON", R"({"marks": {"taken:kept-1": )"},
      {"not an object", R"(["marks"])"},
      {"marks not an object", R"({"marks": [], "pending": {}})"},
      {"a mark not a text", R"({"marks": {"legacy-imported": 1}, "pending": {}})"},
      {"a pending mark without its store", R"({"marks": {}, "pending": {"legacy-imported": {"value": "1"}}})"},
      {"a key of no meaning here", R"({"marks": {}, "pending": {}, "more": 1})"},
      {"larger than any record", R"({"marks": {"x": ")" + std::string(1 << 20, 'x') + R"("}, "pending": {}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    // A store with an order, set aside whole as a start does (its folder renamed), and the
    // record beside it damaged.
    { OrderBackup(store()).attach(json::array({line(1)}), {{defaults::backupCustomerId, "A"}}); }
    fs::rename(store() / OrderBackup::kDbFolder, store() / (std::string(OrderBackup::kKeptPrefix) + "1"));
    std::ofstream(record(), std::ios::trunc | std::ios::binary) << c.bytes;
    ::testing::internal::CaptureStderr();  // the start's log names it too: one case's, not seven
    {
      OrderBackup b(store());
      EXPECT_NE(b.readProblem().find("The record of the orders OrvoMobile took over, " + record().string() +
                                     ", is damaged. It is kept in " + record().string() + ".damaged as it is"),
                std::string::npos)
          << b.readProblem();
      EXPECT_EQ(b.read().values()[defaults::backupCustomerId], "A") << b.readProblem();
      EXPECT_EQ(readback::readFile(record().string() + ".damaged"), std::optional<std::string>(c.bytes));
      b.update(kCleared);  // saved
    }
    OrderBackup after(store());
    EXPECT_EQ(after.readProblem(), "");
    EXPECT_FALSE(after.hasLines());
    EXPECT_TRUE(kept().empty());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(record().string() + ", is damaged"), std::string::npos);
  }
}

// An earlier version's group G, whose files cannot be removed, taken over by a store; that
// store is set aside (this user may not read it), and at the start after, readable again, it
// goes: taken up (it holds G's order) or, its order saved before, as one that holds none.
// Then the record of what was taken over is damaged. The starts that follow read what was
// taken over from this store's own marks: G is not taken over again, and nothing is offered.
TEST_F(OrderBackupRecord, WhatAStoreSetAsideTookOverIsStillKnownOnceItAndTheRecordAreGone) {
  for (const bool savedBefore : {false, true}) {
    SCOPED_TRACE(savedBefore ? "holding no order" : "taken up");
    fs::remove_all(store());
    fs::create_directories(store());
    writeUnremovableGroup();
    auto result = inBoundChild([&]() -> std::string {
      json out = json::array();
      for (int start = 0; start < 6; ++start) {
        if (start == 1) fs::permissions(database(), fs::perms::none);
        if (start == 2)
          for (const auto& folder : kept()) fs::permissions(folder / OrderBackup::kDbFile, fs::perms::owner_all);
        if (start == 4) std::ofstream(record(), std::ios::trunc) << "{\"marks\": {";
        OrderBackup b(store());
        // The group's order is saved once it is offered; in the first case only after its
        // store was set aside and taken up.
        const bool saved = b.hasLines() && (savedBefore || start >= 2);
        out.push_back({{"offered", b.hasLines() ? b.headValue(defaults::backupCustomerId) : json()},
                       {"saved", saved},
                       {"kept", kept().size()},
                       {"problem", b.readProblem()}});
        if (saved) b.update(kCleared);
      }
      return out.dump();
    });
    ASSERT_TRUE(result.has_value());
    const json starts = json::parse(*result);
    int saved = 0;
    for (std::size_t start = 0; start < starts.size(); ++start) {
      SCOPED_TRACE("start " + std::to_string(start) + ": " + starts[start]["problem"].get<std::string>());
      if (starts[start]["saved"].get<bool>()) {
        EXPECT_EQ(starts[start]["offered"], "G");
        ++saved;
      }
      if (start >= 4) {
        EXPECT_TRUE(starts[start]["offered"].is_null()) << "offered again";
        EXPECT_EQ(starts[start]["kept"], 0u) << "the group kept again";
      }
    }
    EXPECT_EQ(saved, 1);
    EXPECT_TRUE(fs::exists(store() / "aside-5" / "journal-0.jsonl"));
  }
}

// The settings file's order D, in a settings file that cannot lose it (its folder read-only),
// moved into the store and saved; then one start finds the record damaged and the store's
// database unreadable (set aside; readable again at the start after). That store may say D
// was taken over: while it cannot be read, D is not moved again, and once it can, its mark
// is read and D never comes back.
TEST_F(OrderBackupRecord, WhileAStoreALostRecordMaySpeakOfCannotBeReadWhatItTookStaysHeld) {
  const fs::path settings = settingsHoldingD();
  ASSERT_FALSE(settings.empty());
  auto result = inBoundChild([&]() -> std::string {
    fs::permissions(settings.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    json out = json::array();
    for (int start = 0; start < 4; ++start) {
      if (start == 1) {
        fs::permissions(database(), fs::perms::none);
        std::ofstream(record(), std::ios::trunc) << "{\"marks\": {";
      }
      if (start == 2)
        for (const auto& folder : kept()) fs::permissions(folder / OrderBackup::kDbFile, fs::perms::owner_all);
      foundation::UserDefaults::resetStandard();  // read anew from its file, as a start does
      OrderBackup b(store());
      out.push_back(b.hasLines() ? b.headValue(defaults::backupCustomerId) : json());
      out.push_back(b.readProblem().find("The saved order in the settings file may have been taken over already") !=
                    std::string::npos);
      b.update(kCleared);  // saved
      b.settle();
    }
    fs::permissions(settings.parent_path(), fs::perms::owner_all);
    return out.dump();
  });
  ::unsetenv("XDG_CONFIG_HOME");
  foundation::UserDefaults::resetStandard();
  ASSERT_TRUE(result.has_value());
  // What each start offered, and whether it said the settings file's order is held.
  EXPECT_EQ(json::parse(*result), json::parse(R"(["D", false, null, true, null, false, null, false])"));
  EXPECT_NE(readback::readFile(settings).value_or("").find(defaults::backupOrderListArray), std::string::npos)
      << "the settings file lost it after all: the case shows nothing";
}

// A store set aside that took over the settings file's order D and saved it, at a start whose
// record could not say so (its mark in that store's database alone), and a record that does not
// name it; the settings file could not lose D. A start that can read that store finds no order
// there, and it goes; what it took over stays known: D is not moved in again, at that start or
// later.
TEST_F(OrderBackupRecord, WhatAStoreSetAsideTookOverStaysKnownWhenItGoesHoldingNoOrder) {
  const fs::path settings = settingsHoldingD();
  ASSERT_FALSE(settings.empty());
  auto result = inBoundChild([&]() -> std::string {
    fs::permissions(settings.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    json out = json::array();
    const fs::path other = temp_.path() / "other";
    {
      OrderBackup taking(other);
      out.push_back(taking.hasLines() ? taking.headValue(defaults::backupCustomerId) : json());
      taking.update(kCleared);  // saved
      taking.settle();
    }
    fs::create_directories(store());
    fs::rename(other / OrderBackup::kDbFolder, store() / (std::string(OrderBackup::kKeptPrefix) + "1"));
    std::ofstream(record()) << R"({"marks": {}, "pending": {}})";
    for (int start = 0; start < 2; ++start) {
      foundation::UserDefaults::resetStandard();  // read anew from its file, as a start does
      OrderBackup b(store());
      out.push_back(b.hasLines() ? b.headValue(defaults::backupCustomerId) : json());
      out.push_back(kept().size());
    }
    fs::permissions(settings.parent_path(), fs::perms::owner_all);
    return out.dump();
  });
  ::unsetenv("XDG_CONFIG_HOME");
  foundation::UserDefaults::resetStandard();
  ASSERT_TRUE(result.has_value());
  // Taken by the other store; then, at each start here, nothing offered and no kept folder.
  EXPECT_EQ(json::parse(*result), json::parse(R"(["D", null, 0, null, 0])"));
  EXPECT_NE(readback::readFile(settings).value_or("").find(defaults::backupOrderListArray), std::string::npos)
      << "the settings file lost it after all: the case shows nothing";
}

// A process that ends inside a write of the record leaves the write's temporary file beside
// it; the next start removes such files, and leaves the record and anything not its own (a
// link of such a name) as they are.
TEST_F(OrderBackupRecord, WhatAKilledWriteOfTheRecordLeftGoesAtTheNextStart) {
  { OrderBackup(store()).attach(json::array({line(1)}), {{defaults::backupCustomerId, "A"}}); }
  const std::string recordName = OrderBackup::kRecordFile;
  const std::string before = R"({"marks": {"defaults-taken:cart": "2:00000000000000aa"}, "pending": {}})";
  std::ofstream(record()) << before;
  for (const char* left : {".tmp-4242-0", ".tmp-4243-7"}) std::ofstream(store() / (recordName + left)) << "{\"ma";
  fs::create_symlink(temp_.path(), store() / (recordName + ".tmp-9-9"));
  OrderBackup b(store());
  EXPECT_EQ(b.readProblem(), "");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(store())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{OrderBackup::kDbFolder, recordName, recordName + ".tmp-9-9"}));
  EXPECT_EQ(readback::readFile(record()), std::optional<std::string>(before));
  EXPECT_TRUE(fs::is_directory(temp_.path()));
}

// A mark the record left pending beside a store that is gone since (its kept folder removed
// by hand: OrvoMobile never removes a store the record names) may have been made: what it is
// about is neither taken over nor removed, at any start, and each start says so. On two roads:
// the earlier version's own order, and an order kept in a kept folder.
TEST_F(OrderBackupRecord, AMarkPendingBesideAStoreThatIsGoneHoldsItsOrderBack) {
  const json cart = json::array({line(1), line(2)});
  struct Case {
    const char* name;
    const char* mark;
    std::string said;
    std::function<void()> write;
    std::function<bool()> there;
  };
  const fs::path keptOrder = store() / (std::string(OrderBackup::kKeptPrefix) + "1");
  const fs::path snapshot = store() / "backup.json";
  const std::string earlierSaid = "The saved order of an earlier version of OrvoMobile in " + store().string() +
                                  " may have been taken over by a store that was set aside and is gone since. It is "
                                  "not taken over while that is not known, and its files are kept.";
  const std::string keptSaid = "The saved order kept in " + keptOrder.string() +
                               " may have been taken up already by a store that was set aside and is gone since. It "
                               "is kept as it is, and not offered while that is not known.";
  const Case cases[] = {
      {"the earlier version's own order", "legacy-imported", earlierSaid,
       [&] {
         std::ofstream(snapshot) << json{{"format", 2}, {"sequence", 1}, {"covers", 0},
                                         {"values", {{defaults::backupOrderListArray, cart},
                                                     {defaults::backupCustomerId, "E"}}}}.dump();
       },
       [&] { return fs::exists(snapshot); }},
      {"an order kept in a kept folder", "taken:kept-1", keptSaid,
       [&] {
         const fs::path made = temp_.path() / "made";
         {
           OrderBackup other(made);
           other.attach(cart, {{defaults::backupCustomerId, "K"}});
           EXPECT_TRUE(other.flush());
         }
         fs::rename(made / OrderBackup::kDbFolder, keptOrder);
       },
       [&] { return fs::exists(keptOrder / OrderBackup::kDbFile); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    fs::create_directories(store());
    c.write();
    std::ofstream(record()) << json{{"marks", json::object()},
                                    {"pending", {{c.mark, {{"value", "1"}, {"store", "a-store-gone-since"}, {"was", nullptr}}}}}}
                                   .dump();
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      OrderBackup b(store());
      EXPECT_FALSE(b.hasLines()) << "taken over";
      EXPECT_NE(b.readProblem().find(c.said), std::string::npos) << b.readProblem();
      EXPECT_TRUE(c.there()) << "removed, never taken over";
    }
  }
}

}  // namespace
}  // namespace backup_record
}  // namespace orvo
