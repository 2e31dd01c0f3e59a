#pragma once
// The stored order the user took up at the order selector's offer ("Do you want to load
// previous order list?" answered Yes): the one door by which a stored order becomes a screen's
// order. Only the selector's Yes makes one (`read`, open to it alone), from the order in the
// store's place when that is still an order the selector offers: a cart of at least one line,
// its customer, of the back office in force (or of none known), and whole (not the lines of an
// incomplete order), with what the back office may hold of it (`BackOfficeHold`, judged as the
// store judges it: the number the order is taken up under). The item list takes stored lines
// from nothing else (`OrderListViewController::takeOffered`): opening New, a duplicate or an
// order by its number never reads a stored cart into the screen, and an order waiting for its
// back office or for its place stays in the store until the selector offers it.
//
// Made on any thread (a big order's read and index take their time), handed to the main thread
// whole; moved, never copied: one Yes takes the order up once.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/BackOfficeHold.h"
#include "app/orders/CartLines.h"
#include "app/orders/OrderCart.h"

namespace orvo {

// A stored order as read for a screen: its values (the store's keys) with the cart's lines
// moved out as the cart keeps them, and their index, made where they were read.
struct StoredOrder {
  nlohmann::json values = nlohmann::json::object();
  // What the back office may already hold of it, judged as the store judges it: the number the
  // item list takes the order up under.
  BackOfficeHold hold;
  std::optional<cart::CartIndex> index;  // of the stored cart
  std::optional<cart::Lines> lines;      // the stored cart's lines
};

class OfferedOrder {
 public:
  OfferedOrder(OfferedOrder&&) noexcept = default;
  OfferedOrder& operator=(OfferedOrder&&) noexcept = default;
  OfferedOrder(const OfferedOrder&) = delete;
  OfferedOrder& operator=(const OfferedOrder&) = delete;

  // Why the order could not be taken up, as a sentence for the user (the store could not be
  // read, or no longer holds an order the selector offers); empty when it was. A taken-up order
  // that could not be read is never an empty order: the store stays as it is.
  const std::string& problem() const { return problem_; }
  bool ok() const { return problem_.empty(); }
  // The problem of an order that changed since it was offered (the selector offers again what
  // the store holds now).
  static constexpr const char* kChangedSinceOffered =
      "The order stored on this device changed since it was offered: nothing of it was taken up.";
  bool changedSinceOffered() const { return problem_ == kChangedSinceOffered; }

  // The order taken up; asking a failed one throws `std::logic_error` (its caller did not open
  // it). Once: the value is moved out.
  StoredOrder take() &&;

 private:
  // The selector's Yes, and nothing else, reads the order it offered.
  friend class SoSelectorViewController;
  // Reads the store's order for the back office `here` (any thread; linear in its size).
  static OfferedOrder read(const std::string& here);

  OfferedOrder(StoredOrder order, std::string problem) : order_(std::move(order)), problem_(std::move(problem)) {}
  StoredOrder order_;
  std::string problem_;
};

}  // namespace orvo
