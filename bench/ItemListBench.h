#pragma once
#include <functional>
// An item list as the benchmarks of an open order need it: the application on the back-office
// fixture, a simulated sleeve attached through the SDK and connected, and an order of N
// synthetic lines taken up from a stored backup, as when an interrupted order is opened
// again. Header only; main thread.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <nlohmann/json.hpp>

#include "app/core/KestraDevices.h"
#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "sdk/device/OKTKXDevices.h"
#include "sdk/device/PellanSleeve.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/devices/sleeve/SleeveTestBench.h"

namespace bench {

// Line `n` of a synthetic order: a code of its own, a style of four lines, nine colours.
inline nlohmann::json syntheticLine(int n) {
  const std::string code = "9" + std::to_string(100000000000 + n);
  return nlohmann::json{{"Kind", "bundle"},   {"Barcode", code},           {"Descript", "Wholesale item " + std::to_string(n)},
                        {"Ats", "120"},       {"AtsStatus", "True"},       {"Ots", "80"},
                        {"OtsStatus", "True"}, {"Id", "0"},                 {"Eta", "2026/03/01"},
                        {"EtaForPrint", "03/01/26"}, {"Qty", "2"},          {"Price", "12.50"},
                        {"OrgPrice", "12.50"}, {"MinPrice", "10.00"},       {"extPrice", "150.00"},
                        {"Sum", "6"},          {"Color", "C" + std::to_string(n % 9)},
                        {"MultiColor", ""},    {"Style", "ST" + std::to_string(n / 4)},
                        {"SizeCode", ""},      {"Bundle", "B6"},            {"BeforeOrderNum", ""},
                        {"OverBookingMsg", ""}, {"OverBookingLimit", "False"}};
}

// Prints what the order's store in `dir` holds on disk (its database and log), after a fold of
// the log, with the lines it holds (to `out`: a road's child keeps its stdout for figures).
inline void printStoreOnDisk(const std::filesystem::path& dir, std::size_t lines, std::FILE* out = stdout) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) bytes += e.file_size(ec);
  std::fprintf(out, "order store on disk: %.1f KB for %zu lines (%.2f KB a line)\n", double(bytes) / 1024, lines,
               lines ? double(bytes) / 1024 / double(lines) : 0.0);
}

// Stores an unfinished order of `lines` synthetic lines for customer "C1001", store "S1", as
// the item list leaves its backup.
inline void storeSyntheticOrder(int lines, const std::function<void(nlohmann::json&)>& shape = {}) {
  nlohmann::json cart = nlohmann::json::array();
  for (int i = 0; i < lines; ++i) cart.push_back(syntheticLine(i));
  if (shape) shape(cart);
  orvo::OrderBackup::standard().update({{orvo::defaults::backupOrderListArray, std::move(cart)},
                                        {orvo::defaults::backupCustomerId, "C1001"},
                                        {orvo::defaults::backupStoreId, "S1"},
                                        {orvo::defaults::backupPriceLevel, "1"}});
}

// Opens the item list on the stored order as a user does (the order type, its sales order row
// and Yes to the order the selector offers: the one road by which a stored order becomes the
// list's); the list, or nullptr when it did not open.
inline orvo::OrderListViewController* openStoredOrder(orvo::test_support::OrderRoadHarness& t) {
  return t.takeUpOfferedOrder();
}

struct SleeveItemList {
  // Launches the application with the sleeve and opens the item list on `lines` lines;
  // nothing when it is open, else what failed.
  // With `shape`, the stored cart is changed so before it is stored.
  std::string open(int lines, const std::function<void(nlohmann::json&)>& shape = {}) {
    orvo::OKTKXDevices::setShared(std::make_shared<orvo::KestraDevices>(sdk));
    if (!bench.sleeve->attach()) return "the sleeve did not attach";
    t.launch();
    if (!t.app.runUntil([&] { return t.app.delegate->scanner().conn == orvo::CONN_CONNECTED; }))
      return "the sleeve did not connect";
    auto& so = t.app.delegate->globalSO();
    so.customerID = "C1001";
    so.storeID = "S1";
    so.priceLevel = "1";
    storeSyntheticOrder(lines, shape);
    list = openStoredOrder(t);
    return list ? "" : "the item list did not open";
  }

  devices::SleeveTestBench bench;
  std::shared_ptr<kestra::KXDevices> api =
      kestra::KXDevices::create(kestra::makePellanDriverFactory(bench.pellan, bench.manager.get()));
  std::shared_ptr<kestra::OKTKXDevices> sdk =
      kestra::OKTKXDevices::create(api, std::make_shared<kestra::KXChargingCaseStandIn>(),
                                   std::make_shared<kestra::KXDeviceAgentStandIn>());
  orvo::test_support::OrderRoadHarness t;
  orvo::OrderListViewController* list = nullptr;
};

}  // namespace bench
