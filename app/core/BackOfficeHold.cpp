/*
 * Turns the stored values of an order into a few flags and texts, and words the refusal when a
 * line of it cannot be read. A JSON null is treated like an absent key throughout. The wording
 * depends on the flags alone, so it can be built long after the values were read.
 */
#include "app/core/BackOfficeHold.h"

#include <nlohmann/json.hpp>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/Values.h"

namespace orvo {

using nlohmann::json;

BackOfficeHold BackOfficeHold::of(const json& values) {
  BackOfficeHold out;
  if (!values.is_object()) return out;
  const auto at = [&](const char* key) -> const json* {
    const auto it = values.find(key);
    return it == values.end() || it->is_null() ? nullptr : &*it;
  };
  // An array or object here still counts as a stored number but leaves `number_` empty.
  // `linesSentAsWhole` therefore stays true for it unless the order is incomplete, and
  // `notOfferedWithout` must not rely on the text being there.
  if (const json* number = at(defaults::backupOrderNumber); number && *number != json("")) {
    out.numberStored_ = true;
    // As the item list takes it up: the number a save edits.
    if (number->is_string() || number->is_number() || number->is_boolean())
      out.number_ = foundation::textValue(*number);
  }
  // A cleared guard is removed, or false in an earlier version's settings.
  if (const json* guard = at(defaults::OrderProcessingFlag); guard && *guard != json(false)) out.saveUnderWay_ = true;
  if (const json* coming = at(OrderBackup::kLinesComing)) {
    out.incomplete_ = true;
    // Presence of the key alone marks the part incomplete; a value that is not text merely leaves
    // the order unnamed.
    if (coming->is_string()) out.incompleteOf_ = coming->get<std::string>();
  }
  return out;
}

std::string BackOfficeHold::notOfferedWithout(const std::string& missing) const {
  // The number is tested before the guard: with both set, the message can name the order to look
  // at.
  if (!number_.empty())
    return "OrvoMobile cannot offer order " + number_ + " without " + missing + ": a save would send the order "
           "without that line, and the back office's order " + number_ + " would lose it. It is not offered, and "
           "nothing more of it is sent: order " + number_ + " at the back office stays as it is.";
  // The second wording covers a number stored in a form that gave no text, with no guard set.
  const std::string why = saveUnderWay_ ? "its save had begun, so the back office may hold the order already "
                                          "(whether it took it is not known)"
                                        : "the back office may hold the order already";
  return "OrvoMobile cannot offer its order without " + missing + ": " + why + ", and a save would send the order "
         "without that line, which the back office's order would then lose. It is not offered, and nothing more of "
         "it is sent: please look for the order at the back office.";
}

}  // namespace orvo
