#pragma once
// What the back office may already hold of the order stored on this device, judged in one place
// from the order's stored values. The store (its take-up of what can be read of a kept store,
// whether an order is kept, what moves when the back office changes), the order selector's offer
// and the order header's save all read this value, never the keys behind it, so that none of them
// can judge an order one way while another sends it the other.
//
// The back office holds the order, or may, when:
//   - its number is stored ("backupOrderNumber"): the back office gave it one (an order opened by
//     its number or from a customer's saved orders, an insert or an edit answered, a real-time
//     order's number). A save edits that order, sending the stored lines as all of its lines.
//   - its save guard is set ("OrderProcessingFlag"): an insert of it was sent whose outcome is not
//     known (its answer lost, the program ended before it came), so the back office may hold it
//     under a number the device does not know. A save asks the back office first
//     ("CheckOrderProcessing") and edits the order it names with the stored lines as all of its
//     lines.
//   - it is the incomplete part of an order (`OrderBackup::kLinesComing`): the lines entered while
//     the lines of an order were still being read. The back office holds that order when the part
//     names its number, but not these lines, and they are never sent as the whole of any order:
//     they are kept for the user to enter again in it once it is read again from the back office.
// A duplicate's "pDupNum" names the order it copies: that one the back office holds, the duplicate
// only once its own save has begun (its guard, then its number).
//
// What follows for the lines: an order whose stored lines a save sends as all of an order the
// back office may hold (`linesSentAsWhole`) is never offered or sent without a line of it that
// cannot be read, because the back office's order would lose that line; a line of an incomplete
// part that cannot be read costs that line alone.
//
// A plain value, made from stored values of any form (a value of the wrong form is judged the
// careful way: a guard of any value but false is set; a number of any form but an empty text is
// stored). Any thread.

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace orvo {

class BackOfficeHold {
 public:
  // The hold of stored values: an object of the store's keys, as `OrderBackup::read()` answers
  // them, or its head values alone (the cart is not looked at). Anything else holds nothing.
  static BackOfficeHold of(const nlohmann::json& values);

  // The number the back office holds the order under, as the item list takes it up; empty when
  // none is stored.
  const std::string& number() const { return number_; }
  // An insert of the order was sent and its outcome is not known.
  bool saveUnderWay() const { return saveUnderWay_; }
  // The stored cart is the incomplete part of an order: never offered, never sent as an order.
  bool incomplete() const { return incomplete_; }
  // The order whose lines were being read when the incomplete part was stored; empty when it
  // named none (a new order's, a duplicate's), or for no incomplete part.
  const std::string& incompleteOf() const { return incompleteOf_; }

  // Whether a save sends the stored lines as all of an order the back office may hold: then a
  // line that cannot be read would be taken out of the back office's order.
  bool linesSentAsWhole() const { return (numberStored_ || saveUnderWay_) && !incomplete_; }

  // Why an order with its lines sent as whole (`linesSentAsWhole`) is not offered without
  // `missing` (a line of it, named), as a sentence that says what OrvoMobile then does.
  std::string notOfferedWithout(const std::string& missing) const;

 private:
  std::string number_;
  std::string incompleteOf_;
  bool numberStored_ = false;
  bool saveUnderWay_ = false;
  bool incomplete_ = false;
};

}  // namespace orvo
