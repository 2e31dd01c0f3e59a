#pragma once
// The form check of an item's price as the back office answers it: a price answer to a scan,
// a row of the colour grid, a line of a loaded order. One check for all three, so that a
// value refused on one road is refused on the others, with the same words.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace orvo::price_answer {

// The first value of `item` whose form is wrong, as a note for the user naming the key, what
// it should be and a short form of what came ("\"Price\" is not a price: \"abc\""); nothing
// when every value has its form. Checked: "Price", "OrgPrice" and "MinPrice" (prices;
// the last two may be blank, "Price" only when `blankPriceAllowed`), "Sum" (a pack size
// that fits the cart's whole numbers), "Ats" and "Ots" (stock figures), "BeforeTotal" and
// "BeforeTime" (blank or a whole number), "BeforeOrderNum" (blank or an order number) and
// the "OverBookingLimit" of an "OverBooking" text that reads as a record.
std::optional<std::string> problem(const nlohmann::json& item, bool blankPriceAllowed);

}  // namespace orvo::price_answer
