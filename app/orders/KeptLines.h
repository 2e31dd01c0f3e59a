#pragma once
// The lines OrvoMobile keeps for the user after it stopped while an order's lines were being
// read: the incomplete order's lines, still in the order's store under their mark
// (`OrderBackup::kLinesComing`), and the lines kept to enter again while that order is
// opened again (`OrderBackup::kLinesToEnterAgain`). Their alerts promise they stay until the
// order they belong to is saved, another saved order is opened, or a line is entered in a new
// order (`keptUntil`). Those moments are known only where they happen, so the screens settle
// the lines there and nowhere else: an existing order chosen (the server confirming a number,
// a row of a customer's saved orders), and again, for any other road, as its item list opens
// (`orderOpened`); the first change of an order's item list that holds a line (`firstChange`);
// the save clears them with its order. A tap that only leads towards an order (New, Edit, a customer, a
// store) changes nothing of them, and neither does leaving an order that stored nothing, nor
// any other clearing of the unfinished order (the settings saved, a network's profile saved or
// loaded): the clearing itself keeps them (LoginClass::clearCrashBackup).
//
// The lines name their back office (`OrderBackup::kBackOffice`, "backOffice" of the lines
// kept to enter again), as they name their order's customer: an order of the same number at
// another back office is another order. While OrvoMobile works with another back office
// (another network's profile loaded, another server saved in the settings), they wait for
// theirs (`OrderBackup::kLinesWaiting`), named at the selector as kept for it: nothing done with
// this back office takes them, and its orders have the store's places to themselves; once
// OrvoMobile works with theirs again, they come back to their places and their alerts' words
// hold again (`awaitTheirBackOffice`, before anything else settles them). Waiting rather than
// going with a sentence: a back office may be named by two addresses (another network's way to
// the same server), and waiting loses nothing when that judgement is wrong. The unfinished order
// itself keeps the same rule, which the store holds on every road to it
// (`OrderBackup::backOfficeChange`): one of another back office (a kept store taken up while
// another is in force, another server saved without a network's clearing) is never offered
// here (`OrderBackup::loadable`); it waits, named, and is offered once its back office is in
// force again and no other order is stored.
// Main thread, but for `awaitTheirBackOffice` (any thread); the store is reached through its
// own interface.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/OrderBackup.h"

namespace orvo {

class OrvoMobileAppDelegate;

class KeptLines {
 public:
  // What opening an existing order did with the kept lines: settled, or nothing at all
  // because the lines it must keep could not be read now (`problem()` says why, as a
  // sentence); the order must not open then, or the lines would be lost.
  class [[nodiscard]] Opening {
   public:
    static Opening settled() { return Opening({}); }
    static Opening unreadable(std::string why) { return Opening(std::move(why)); }
    bool ok() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }

   private:
    explicit Opening(std::string problem) : problem_(std::move(problem)) {}
    std::string problem_;
  };

  // The back office OrvoMobile works with now: "<server address>:<port>" of the settings.
  static std::string backOffice();
  // Whether the stored order or lines kept for the user must move for the back office `here`
  // (of another back office, or, with `back`, waiting for this one with their place free): a
  // look at head values only.
  static bool backOfficeMoveDue(OrderBackup& backup, const std::string& here, OrderBackup::WaitingReturns back);
  // The order and the lines kept for another back office than `here` go to wait for theirs,
  // and, with `back` (the order selector's visit alone), what waits for `here` comes back to
  // its place when that is free, in one record (`OrderBackup::backOfficeChange`). Reads the
  // store (any thread): nothing moves when it cannot be read (`problem()`).
  static Opening awaitTheirBackOffice(OrderBackup& backup, const std::string& here, OrderBackup::WaitingReturns back);
  // What waits for a back office, for the alerts that name it.
  struct Waiting {
    std::string backOffice;
    std::string order;  // its number; empty when it had none
    nlohmann::json lines = nlohmann::json::array();
    // An unfinished order (offered again once it is back in its place), of `customer`; otherwise
    // lines kept for the user (an incomplete order's, or kept to enter again).
    bool unfinished = false;
    std::string customer{};
  };
  static std::vector<Waiting> waiting(OrderBackup& backup);
  // What the selector says of `w` while the back office `here` is in force, up to the colon
  // its lines follow, one a line. Only what is known: the back office they were entered with
  // and the one in force now (which may be the same server under another address, so neither
  // the order nor the server is said to be another), and their order's number when it had one.
  static std::string waitingSays(const Waiting& w, const std::string& here);

  // The existing order `number` is opened. Kept lines of another order go; the incomplete
  // order's lines go too when it is another order, or, when it is this one, are kept to
  // enter again (after those already kept for it) and the order opens with a store of its
  // own, in one record. Called again for the same order, it changes nothing. The incomplete
  // order's lines have been named to the user before.
  static Opening orderOpened(OrvoMobileAppDelegate& app, const std::string& number);

  // Whether the store holds an incomplete order's lines. An item list that opens finds them
  // there only when they are another order's: it neither takes them up nor clears them.
  static bool incompleteStored(OrderBackup& backup);

  // The values that the first change of the order `number` (empty for a new order) writes
  // with its whole cart, in the same record: the incomplete order's lines and values give way
  // to this order, and lines kept to enter again in another order go. `endsKept` when they
  // take lines kept for the user: such a change is stored only once the order holds a line
  // (their alerts say they go when a line is entered in a new order, not when it is first
  // saved: a scan that enters no line saves the order too).
  // `problem`: lines kept for another back office could not be set aside to wait for it (the
  // store cannot be read): nothing of the order may be stored over them.
  struct FirstChange {
    nlohmann::json head = nlohmann::json::object();
    bool endsKept = false;
    std::string problem;
  };
  static FirstChange firstChange(OrderBackup& backup, const std::string& number);

  // How long the lines of order `number` (empty: an order without one) are kept, in the
  // words of the alerts that name them: "kept until you save order 20001, open another saved
  // order or enter a line in a new order".
  static std::string keptUntil(const std::string& number);
};

}  // namespace orvo
