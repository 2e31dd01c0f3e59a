#include "app/orders/KeptLines.h"

#include "app/core/BackOfficeHold.h"
#include "app/core/LoginClass.h"
#include "app/core/OrderBackup.h"
#include "app/core/OrderBackupFiles.h"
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

// The back office kept lines name; empty for what an earlier version stored and the store's
// opening could not stamp (its settings named no server then): the back office in force's, as
// before this version.
std::string backOfficeOf(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// Whether `of` names a back office other than `here`.
bool elsewhere(const std::string& of, const std::string& here) { return !of.empty() && of != here; }

}  // namespace

std::string KeptLines::backOffice() { return OrderBackup::backOfficeInForce(); }

bool KeptLines::backOfficeMoveDue(OrderBackup& backup, const std::string& here, OrderBackup::WaitingReturns back) {
  // The stored order, whole or incomplete, of another back office.
  if (backup.hasLines() && elsewhere(backOfficeOf(backup.headValue(OrderBackup::kBackOffice)), here)) return true;
  const json kept = backup.headValue(OrderBackup::kLinesToEnterAgain);
  if (kept.is_object() && elsewhere(backOfficeOf(kept.value("backOffice", json())), here)) return true;
  if (back == OrderBackup::WaitingReturns::No) return false;
  const json waiting = backup.headValue(OrderBackup::kLinesWaiting);
  if (!waiting.is_array()) return false;
  for (const auto& entry : waiting) {
    if (!entry.is_object() || backOfficeOf(entry.value("backOffice", json())) != here) continue;
    const json values = entry.value("values", json::object());
    if (values.contains(OrderBackup::kLinesToEnterAgain)
            ? kept.is_null()
            : !backup.hasLines() && !backup.backOfficeHold().saveUnderWay())
      return true;
  }
  return false;
}

KeptLines::Opening KeptLines::awaitTheirBackOffice(OrderBackup& backup, const std::string& here,
                                                  OrderBackup::WaitingReturns back) {
  OrderBackup::Read read = backup.read();
  if (!read.ok()) return Opening::unreadable(read.problem());
  if (const json change = OrderBackup::backOfficeChange(read.values(), here, back); !change.empty())
    backup.update(change);
  return Opening::settled();
}

std::vector<KeptLines::Waiting> KeptLines::waiting(OrderBackup& backup) {
  std::vector<Waiting> out;
  const json waiting = backup.headValue(OrderBackup::kLinesWaiting);
  if (!waiting.is_array()) return out;
  for (const auto& entry : waiting) {
    const json values = entry.is_object() ? entry.value("values", json()) : json();
    if (!values.is_object()) continue;
    Waiting w;
    w.backOffice = backOfficeOf(entry.value("backOffice", json()));
    if (const json kept = values.value(OrderBackup::kLinesToEnterAgain, json()); kept.is_object()) {
      w.order = keptOrder(kept);
      w.lines = kept.value("lines", json::array());
    } else if (const BackOfficeHold hold = BackOfficeHold::of(values); hold.incomplete()) {
      w.order = hold.incompleteOf();
      w.lines = values.value(defaults::backupOrderListArray, json::array());
    } else {
      // An unfinished order, offered once it is back in its place.
      w.unfinished = true;
      w.order = hold.number();
      w.customer = backOfficeOf(values.value(defaults::backupCustomerId, json()));
      w.lines = values.value(defaults::backupOrderListArray, json::array());
    }
    if (!w.lines.is_array()) w.lines = json::array();
    out.push_back(std::move(w));
  }
  return out;
}

std::string KeptLines::waitingSays(const Waiting& w, const std::string& here) {
  const std::size_t n = w.lines.size();
  const bool one = n == 1;
  if (w.unfinished) {
    const std::string order = "The unfinished order" + (w.order.empty() ? std::string() : " " + w.order) +
                              (w.customer.empty() ? std::string() : " for customer " + w.customer) + " (" +
                              std::to_string(n) + (one ? " line" : " lines") + ")";
    if (w.backOffice == here)
      return order + " is kept on this device, and offered once the order stored now is done:";
    return order + " entered with the back office at " + w.backOffice +
           " is kept on this device for that back office: OrvoMobile works with the back office at " + here +
           " now. It is offered once OrvoMobile works with the back office at " + w.backOffice + " again:";
  }
  const std::string lines = "The " + std::to_string(n) + (one ? " line" : " lines") + " entered in " +
                            (w.order.empty() ? std::string("an order that had no number yet") : "order " + w.order);
  if (w.backOffice == here)
    return lines + " while OrvoMobile stopped " + (one ? "is" : "are") +
           " kept on this device, and named again as before once the order stored now is done:";
  return lines + " with the back office at " + w.backOffice + " while OrvoMobile stopped " + (one ? "is" : "are") +
         " kept on this device for that back office: OrvoMobile works with the back office at " + here + " now. " +
         (one ? "It is" : "They are") + " named again as before once OrvoMobile works with the back office at " +
         w.backOffice + " again:";
}

bool KeptLines::incompleteStored(OrderBackup& backup) { return backup.holdsIncompleteOrder(); }

KeptLines::Opening KeptLines::orderOpened(OrvoMobileAppDelegate& app, const std::string& number) {
  OrderBackup& backup = OrderBackup::standard();
  // Lines kept for another back office are not this order's, whatever their number: they wait
  // for theirs first (the selector moved them already on its road). Nothing waiting comes back
  // here: it is named again, or offered, at the selector's next visit.
  constexpr auto kAway = OrderBackup::WaitingReturns::No;
  if (const std::string here = backOffice(); backOfficeMoveDue(backup, here, kAway))
    if (Opening moved = awaitTheirBackOffice(backup, here, kAway); !moved.ok()) return moved;
  const json kept = backup.headValue(OrderBackup::kLinesToEnterAgain);
  const bool keptOfAnother = kept.is_object() && keptOrder(kept) != number;
  if (!incompleteStored(backup)) {
    if (keptOfAnother) backup.remove({OrderBackup::kLinesToEnterAgain});
    return Opening::settled();
  }
  if (backup.backOfficeHold().incompleteOf() != number) {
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
  json change = {{OrderBackup::kLinesToEnterAgain,
                  {{"order", number}, {"lines", std::move(lines)}, {"backOffice", backOffice()}}}};
  for (const char* key : {defaults::backupOrderListArray, OrderBackup::kLinesComing, defaults::backupEditedPriceArray,
                          defaults::backupCustomerId, defaults::backupStoreId, defaults::backupPriceLevel,
                          defaults::backupOrderNumber, defaults::backupDateTime})
    change[key] = nullptr;
  backup.update(change);
  return Opening::settled();
}

KeptLines::FirstChange KeptLines::firstChange(OrderBackup& backup, const std::string& number) {
  FirstChange first;
  // Lines kept for another back office wait for theirs before anything of this order is stored
  // in their places (the selector moved them already on its road); what waits for this one
  // stays waiting, for the selector to offer.
  constexpr auto kAway = OrderBackup::WaitingReturns::No;
  if (const std::string here = backOffice(); backOfficeMoveDue(backup, here, kAway))
    if (const Opening moved = awaitTheirBackOffice(backup, here, kAway); !moved.ok()) {
      first.problem = "The lines kept on this device for another back office cannot be set aside now: " +
                      moved.problem() + " Nothing of this order is stored over them.";
      return first;
    }
  if (incompleteStored(backup)) {
    // The cart itself is the one written with these values.
    first.head = LoginClass::backupClearing(LoginClass::OrderEnd::Left);
    first.head.erase(defaults::backupOrderListArray);
    first.endsKept = true;
  } else if (backup.hasLines()) {
    // An unfinished order in the place this order is stored in, which the user did not take up
    // (only the selector's offer hands one to a screen): never replaced, it waits for its place,
    // in the same record, and is offered at the selector once this order is done.
    OrderBackup::Read read = backup.read();
    if (!read.ok()) {
      first.problem = "The order stored on this device cannot be read now (" + read.problem() +
                      "). Nothing of this order is stored over it.";
      return first;
    }
    first.head = OrderBackup::setAsideChange(read.values(), backOffice());
    first.head.erase(defaults::backupOrderListArray);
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
