#include "app/orders/OfferedOrder.h"

#include <stdexcept>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"

namespace orvo {

using nlohmann::json;

StoredOrder OfferedOrder::take() && {
  if (!ok()) throw std::logic_error("an offered order that could not be taken up was taken: " + problem_);
  return std::move(order_);
}

OfferedOrder OfferedOrder::read(const std::string& here) {
  OrderBackup::Read read = OrderBackup::standard().read();
  if (!read.ok()) return OfferedOrder({}, read.problem());
  json values = std::move(read).values();
  const auto lines = values.find(defaults::backupOrderListArray);
  const std::size_t count = lines != values.end() && lines->is_array() ? lines->size() : 0;
  // What was offered is what is taken: an order that changed since (another back office came
  // into force, its place was cleared) is not taken instead of it.
  if (!OrderBackup::offerable(values, count, here))
    return OfferedOrder({}, std::string(kChangedSinceOffered));
  StoredOrder out;
  out.hold = BackOfficeHold::of(values);
  out.index.emplace();
  out.index->assign(*lines);
  // The lines as the cart keeps them, built where they were read: the screen joins them whole.
  out.lines.emplace(std::move(*lines));
  values.erase(lines);
  out.values = std::move(values);
  return OfferedOrder(std::move(out), {});
}

}  // namespace orvo
