// A step of the item list that no road of bench/order_turns_bench walks: compiled as the item
// list's library is, linked into nothing. The bench reads its object with the library's when
// told to (ORDER_TURNS_BENCH_PLANT=1), and its verdict must then fail, naming this place: the
// check that a step added to the item list without a road of its own is caught.
#include <utility>

#include "app/orders/OrderListViewController.h"

namespace orvo_bench_plant {

// The step's type is the screen's own (private): its name is taken where access is not
// checked, an explicit instantiation's arguments, and handed out by a friend function.
template <class T>
struct Named {
  using type = T;
};
struct StepName {
  friend constexpr auto stepType(StepName);
};
template <class Tag, class T>
struct Expose {
  friend constexpr auto stepType(Tag) { return Named<T>{}; }
};

template struct Expose<StepName, orvo::OrderListViewController::CartStep>;

using PlantedStep = decltype(stepType(StepName{}))::type;

// Opens a step of the item list, as a new action of the screen would.
void plantedStep(orvo::OrderListViewController& list) { PlantedStep step(list); }

}  // namespace orvo_bench_plant
