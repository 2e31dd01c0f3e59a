#pragma once
// Test support: the application started again and again on one data folder, each start a
// process of its own (the test program run as `OrderFolderStartsChild.DISABLED_Run`, in
// app/orders/OrderFolderStarts_test.cpp), with the back office in the test's process counting
// the orders it receives. A start takes up whatever order the store offers and saves it; what
// the store says as it opens is one line of the folder's "told" file. Helpers write what an
// earlier version kept. Header-only; test code, for the test program of app/orders.

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/Paths.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/backoffice/BackOfficeServer.h"
#include "testing/services/ChildTest.h"
#include "testing/services/ReadBack.h"

namespace orvo::folder_starts {

// What a child is to do: "<phase> <port> <folder>".
inline constexpr const char* kChildEnv = "ORVO_FOLDER_STARTS_CHILD";
// Set for a child whose settings file holds the settings already and cannot be written.
inline constexpr const char* kSettingsKeptEnv = "ORVO_FOLDER_STARTS_SETTINGS_KEPT";
// The exit status of a child that reached the end of a phase meant to be killed.
inline constexpr int kNotKilled = 3;

// Runs this executable's child with `plan`, `more` added to its environment; bound by file
// modes (also as root, and across the exec) when `bound`. The wait status
// (services::runChildTest, which prints what the child wrote when the calling test fails).
inline int runChild(const std::string& plan, const std::filesystem::path& log, bool bound,
                    const std::vector<std::string>& more = {}) {
  return services::runChildTest("OrderFolderStartsChild.DISABLED_Run", kChildEnv, plan, log, more, bound);
}

inline nlohmann::json ordersOf(backoffice::BackOfficeServer& server) {
  nlohmann::json orders;
  server.withState([&](backoffice::State& s) { orders = s.salesOrders; });
  return orders;
}

inline nlohmann::json quantitiesOf(const nlohmann::json& order) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& line : order["Items"]) out[line.value("Barcode", "")] = line.value("Qty", "");
  return out;
}

inline std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// CRC-32 (IEEE), as the earlier version's records carry it.
inline std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// A record as the earlier version wrote it: "#v2 <length> <crc32> <json>".
inline std::string record(const nlohmann::json& r) {
  const std::string body = r.dump();
  char head[32];
  std::snprintf(head, sizeof head, "#v2 %zu %08x ", body.size(), unsigned(crc32(body)));
  return head + body + "\n";
}

// An order of two lines for a customer the back office knows, as an earlier version kept it.
inline const nlohmann::json& earlierCart() {
  static const nlohmann::json cart = test_support::cartOfLines(2);
  return cart;
}
inline nlohmann::json earlierHead() {
  return nlohmann::json{
      {defaults::backupCustomerId, "C1001"}, {defaults::backupStoreId, "C1001-1"}, {defaults::backupPriceLevel, "1"}};
}
inline nlohmann::json earlierQuantities() {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& line : earlierCart()) out[line["Barcode"].get<std::string>()] = line["Qty"];
  return out;
}

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::trunc) << text;
}

// The earlier version's snapshot of the store's own order in `backup`.
inline void writeEarlierSnapshot(const std::filesystem::path& backup) {
  nlohmann::json values = earlierHead();
  values[defaults::backupOrderListArray] = earlierCart();
  writeFile(backup / "backup.json",
            nlohmann::json{{"format", 2}, {"sequence", 1}, {"covers", 0}, {"values", values}}.dump());
}

// The starts of one data folder.
struct Starts {
  backoffice::BackOfficeServer& server;
  std::filesystem::path folder;
  std::filesystem::path backup() const {
    return folder / "data" / foundation::Paths::applicationName() / "OrderBackup";
  }
  std::string where() const { return std::to_string(server.port()) + " " + folder.string(); }
  std::filesystem::path log() const { return folder / "log.txt"; }
  // One start that saves whatever is offered; false (with a failure) when it did not end well.
  bool again(bool bound, const std::vector<std::string>& more = {}) { return run("again", bound, more); }
  // One start that only opens the store ("opened"), or another phase of the child's.
  bool run(const std::string& phase, bool bound, const std::vector<std::string>& more = {}) {
    const int status = runChild(phase + " " + where(), log(), bound, more);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << phase << ": status " << status << "\n" << readback::readFile(log()).value_or("");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // One start killed in `phase` (the child's names); false (with a failure) when it was not.
  bool killed(const std::string& phase, bool bound) {
    const int status = runChild(phase + " " + where(), log(), bound);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "status " << status << "\n" << readback::readFile(log()).value_or("");
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  std::string told() const { return readback::readFile(folder / "told").value_or(""); }
  std::string lastTold() const {
    std::string said = told();
    if (!said.empty()) said.pop_back();
    return said.substr(said.rfind('\n') + 1);
  }
  std::size_t offered() const { return count(readback::readFile(folder / "offered").value_or(""), "\n"); }
};

}  // namespace orvo::folder_starts
