#include "app/orders/KeptLines.h"

#include "app/core/LoginClass.h"
#include "app/core/OrderBackup.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/UserDefaultsKeys.h"

namespace orvo {

using nlohmann::json;

namespace {

// The order the lines kept to enter again belong to (empty when none are kept).
std::string keptOrder(const json& kept) {
  if (!kept.is_object()) return std::string();
  const auto it = kept.find("order");
  return it != kept.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool KeptLines::incompleteStored(OrderBackup& backup) { return backup.holdsIncompleteOrder(); }

KeptLines::Opening KeptLines::orderOpened(OrvoMobileAppDelegate& app, const std::string& number) {
  OrderBackup& backup = OrderBackup::standard();
  const json kept = backup.headValue(OrderBackup::kLinesToEnterAgain);
  const bool keptOfAnother = kept.is_object() && keptOrder(kept) != number;
  if (!incompleteStored(backup)) {
    if (keptOfAnother) backup.remove({OrderBackup::kLinesToEnterAgain});
    return Opening::settled();
  }
  if (backup.headValue(OrderBackup::kLinesComing) != json(number)) {
    // Another order than the incomplete one: its lines go, and the kept ones with them unless
    // they are this order's.
    app.AutoSaveFuncDataInit(keptOfAnother ? LoginClass::OrderEnd::Ended : LoginClass::OrderEnd::Opened);
    return Opening::settled();
  }
  // The order they belong to, opened again to enter them again: no other order. They are kept
  // aside for the user, after the lines kept for it before, and that order opens with a store
  // of its own (its part goes, so it is neither offered nor joined to what the order is read
  // as), in one record.
  OrderBackup::Read read = backup.read();
  if (!read.ok()) return Opening::unreadable(read.problem());
  json lines = keptOfAnother || !kept.is_object() ? json::array() : kept.value("lines", json::array());
  if (!lines.is_array()) lines = json::array();
  const json readLines = read.values().value(defaults::backupOrderListArray, json::array());
  if (readLines.is_array())
    for (const auto& line : readLines) lines.push_back(line);
  json change = {{OrderBackup::kLinesToEnterAgain, {{"order", number}, {"lines", std::move(lines)}}}};
  for (const char* key : {defaults::backupOrderListArray, OrderBackup::kLinesComing, defaults::backupEditedPriceArray,
                          defaults::backupCustomerId, defaults::backupStoreId, defaults::backupPriceLevel,
                          defaults::backupOrderNumber, defaults::backupDateTime})
    change[key] = nullptr;
  backup.update(change);
  return Opening::settled();
}

KeptLines::FirstChange KeptLines::firstChange(OrderBackup& backup, const std::string& number) {
  FirstChange first;
  if (incompleteStored(backup)) {
    // The cart itself is the one written with these values.
    first.head = LoginClass::backupClearing(LoginClass::OrderEnd::Left);
    first.head.erase(defaults::backupOrderListArray);
    first.endsKept = true;
  }
  const json kept = backup.headValue(OrderBackup::kLinesToEnterAgain);
  if (kept.is_object() && keptOrder(kept) != number) {
    first.head[OrderBackup::kLinesToEnterAgain] = nullptr;
    first.endsKept = true;
  }
  return first;
}

std::string KeptLines::keptUntil(const std::string& number) {
  return "kept until you save " + (number.empty() ? std::string("the order") : "order " + number) +
         ", open another saved order or enter a line in a new order";
}

}  // namespace orvo
