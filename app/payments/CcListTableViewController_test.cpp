// The cards on file against the back office: rows with brand and default mark, the default
// moved by "SetDefaultCC", refusals, answers that are no list, and the way out.
#include <gtest/gtest.h>

#include "app/payments/CcListTableViewController.h"
#include "app/core/ScreenNavigation.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/app/PaymentTestSupport.h"
#include "testing/app/ServerValuesSweepSupport.h"
#include "testing/app/WholeTextSupport.h"
#include "platform/ui/TextView.h"
#include "platform/ui/harness/TextFit.h"

namespace orvo {
namespace {

using nlohmann::json;
using test_support::PaymentHarness;

// Builds a card as the test back office stores it, not as GetCClist answers it: the list shows the
// Mask value under AccountNumber, so id "1" is seen as XXXX-XXXX-XXXX-0001. The flag is taken as
// json so that a test can pass a number or a boolean as well as text.
json card(const char* id, const char* customer, const char* type, json isDefault) {
  return {{"AccountId", id}, {"Customer", customer}, {"OrderNumber", "SO-1"}, {"Name", "DOE/JOHN"},
          {"Number", "4111111111111111"}, {"Track1", ""}, {"ExpDate", "1127"}, {"CardType", type},
          {"Mask", std::string("XXXX-XXXX-XXXX-000") + id}, {"CVV", ""}, {"Zipcode", ""}, {"Signature", ""},
          {"IsDefault", isDefault}};
}

// Runs the list against the test back office. The posts vector gathers the isDone value of each
// notification the list sends on its way out, in order.
class CardsOnFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
    // harness that did not start.
    ASSERT_TRUE(t.started);
    t.server.withState([](backoffice::State& s) {
      // Two cards belong to C100 and one to C200. A list of two therefore shows that only the
      // customer's own cards came back, and the default starts on row 1.
      s.payments["cards"] = json::array({card("1", "C100", "VISA", "False"), card("2", "C100", "JCB", "True"),
                                         card("3", "C200", "AMEX", "True")});
    });
    foundation::NotificationCenter::defaultCenter().addObserver(
        this, kSetDefaultCcDone, nullptr,
        [this](const foundation::Notification& n) { posts.push_back(n.userInfo.value(kIsDone, std::string())); });
  }
  // The observer's block captures this fixture, while the notification center outlives it; left
  // registered, a later post would reach a destroyed object.
  void TearDown() override { foundation::NotificationCenter::defaultCenter().removeObserver(this); }

  // Presents the list and waits for the answer to the request that its appearance sends, so
  // callers find the rows in place. The result is a plain pointer, good only while the list stays
  // presented; it is null if the presentation failed.
  CcListTableViewController* open() {
    auto list = ui::viewControllerFromInterface<CcListTableViewController>(kCcListTableViewController);
    if (!presentInNewNavigation(*t.app.delegate->navigationController, list, false)) return nullptr;
    t.waitForRequests();
    return list.get();
  }
  CcListTableViewCell* cell(CcListTableViewController& list, int row) {
    return dynamic_cast<CcListTableViewCell*>(list.tableView()->cellForRowAtIndexPath({0, row}));
  }
  // Walks the whole way from tap to answer. The drain lets the question come up before its button
  // is pressed, and the final wait lets a SetDefaultCC request, if the button sent one, finish
  // before the caller looks at the marks.
  void choose(CcListTableViewController& list, int row, const char* answer) {
    t.h->chooseRow(*list.tableView(), {0, row});
    t.app.drain();
    t.h->pressAlertButton(answer);
    t.waitForRequests();
  }

  PaymentHarness t;
  std::vector<std::string> posts;
};

TEST_F(CardsOnFile, RowsShowBrandAndDefaultAndYesMovesTheMark) {
  auto* list = open();
  ASSERT_EQ(list->listContent().size(), 2u);
  EXPECT_EQ(list->title(), "Select a default CC");
  auto* first = cell(*list, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->lbl_ccNum->text(), "XXXX-XXXX-XXXX-0001");
  EXPECT_EQ(first->accessoryType(), ui::AccessoryType::None);
  EXPECT_EQ(cell(*list, 1)->accessoryType(), ui::AccessoryType::Checkmark);
  EXPECT_EQ(cell(*list, 1)->iv_ccType->image(), nullptr) << "a brand without a picture";

  // "No" goes first, while the call count is still zero, to show that the tap and the question
  // alone send nothing.
  choose(*list, 0, "No");
  EXPECT_EQ(t.calls("SetDefaultCC"), 0u);
  choose(*list, 0, "Yes");
  ASSERT_EQ(t.calls("SetDefaultCC"), 1u);
  auto call = t.server.received("SetDefaultCC")[0];
  EXPECT_EQ(call.param("customer"), "C100");
  EXPECT_EQ(call.param("accountId"), "1");
  EXPECT_EQ(list->getIdxByDefaultCC(), 0);
  // The old default came as "True"; this is the text that updateDefaultCC wrote over it.
  EXPECT_EQ(list->listContent()[1]["IsDefault"], "False");
  EXPECT_EQ(cell(*list, 0)->accessoryType(), ui::AccessoryType::Checkmark);
  EXPECT_EQ(cell(*list, 1)->accessoryType(), ui::AccessoryType::None);

  // A refusal keeps the marks and says so.
  t.server.setFault("SetDefaultCC", backoffice::Fault::responseValue("False"));
  // Row 1 is now the selected row while row 0 holds the mark, so a mark moved in spite of the
  // refusal would show up as index 1 below.
  choose(*list, 1, "Yes");
  auto alerts = t.app.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Error");
  EXPECT_EQ(alerts[0].message, "There is an issue. Please update the default CC on Orvo");
  EXPECT_EQ(list->getIdxByDefaultCC(), 0);
}

// A card's memo longer than its line is cut there and read whole by a tap on it; the tap does
// not choose the card (no question about the default comes), and a tap on the box folds it.
TEST_F(CardsOnFile, AMemoLongerThanItsLineIsReadWholeByATapThatChoosesNothing) {
  // The text is long enough to overflow the memo's 260 points; the check on isTextCut below makes
  // sure of it, since the rest of the test depends on a cut text.
  const std::string memo = "Order SO-1 for the spring collection; the card holder asked to be called "
                           "before every charge above five hundred dollars";
  json rows = json::array({{{"Response", "True"}, {"AccountId", "1"}, {"AccountNumber", "XXXX-XXXX-XXXX-0001"},
                            {"ExpDate", "1127"}, {"CVV", ""}, {"Name", "DOE/JOHN"}, {"Memo", memo},
                            {"IsDefault", "False"}, {"CardType", "VISA"}}});
  // The answer is scripted whole, because the rows that card() builds have no Memo.
  t.server.setFault("GetCClist", backoffice::Fault::result(rows.dump()));
  auto* list = open();
  ASSERT_NE(list, nullptr);
  auto* first = cell(*list, 0);
  ASSERT_NE(first, nullptr);
  ui::Label* label = first->lbl_memo.get();
  ASSERT_EQ(label->text(), memo);
  ASSERT_TRUE(label->isTextCut());

  ASSERT_TRUE(t.h->tap(label));
  t.app.drain();
  ui::TextView* whole = label->wholeTextView();
  ASSERT_NE(whole, nullptr) << t.h->dump();
  EXPECT_TRUE(ui::harness::showsTextWhole(*t.h, *whole, memo)) << t.h->dump();
  EXPECT_TRUE(t.app.alertMessages().empty()) << ::testing::PrintToString(t.app.alertMessages());
  // An empty selection shows that the label took the tap and the table never saw it, which is
  // stronger than the missing alert alone.
  EXPECT_FALSE(list->tableView()->indexPathForSelectedRow().has_value());
  ASSERT_TRUE(t.h->tap(whole));
  EXPECT_EQ(label->wholeTextView(), nullptr);
  // A question raised by the second tap might come up only later, so pending work is run before
  // the alerts are checked again.
  t.app.drain();
  EXPECT_TRUE(t.app.alertMessages().empty()) << ::testing::PrintToString(t.app.alertMessages());
  EXPECT_EQ(t.calls("SetDefaultCC"), 0u);
}

// A card holder's name longer than its column is cut (after shrinking as far as it may): a long
// press reads it whole and asks nothing; a tap on it still asks to make the card the default.
TEST(CardsOnFileTexts, ACutNameReadsWholeByALongPressAndATapStillAsksToMakeItTheDefault) {
  // The clock is made before the harness, so it is in force while the harness is built and until
  // after it is destroyed. The CardsOnFile fixture would have built its harness before this body
  // could make a clock.
  foundation::ScopedManualClock clock;
  PaymentHarness t;
  ASSERT_TRUE(t.started);
  json rows = json::array({{{"Response", "True"}, {"AccountId", "1"}, {"AccountNumber", "XXXX-XXXX-XXXX-0001"},
                            {"ExpDate", "1127"}, {"CVV", ""},
                            {"Name", "DELACROIX-WHITFIELD/MARGUERITE ELISABETH ANNE, PURCHASING"}, {"Memo", ""},
                            {"IsDefault", "False"}, {"CardType", "VISA"}}});
  t.server.setFault("GetCClist", backoffice::Fault::result(rows.dump()));
  auto list = ui::viewControllerFromInterface<CcListTableViewController>(kCcListTableViewController);
  ASSERT_TRUE(presentInNewNavigation(*t.app.delegate->navigationController, list, false));
  ASSERT_TRUE(t.waitForRequests());
  auto* row = dynamic_cast<CcListTableViewCell*>(list->tableView()->cellForRowAtIndexPath({0, 0}));
  ASSERT_NE(row, nullptr) << t.h->dump();
  EXPECT_TRUE(ui::harness::cutTexts(*t.h).empty()) << ::testing::PrintToString(ui::harness::cutTexts(*t.h));
  test_support::expectReadWhole(*t.h, *row->lbl_name, test_support::ReadBy::LongPress,
                                [&] { return t.app.alertMessages().empty(); });
  // The same label must serve both gestures: having been read by a long press, it still has to let
  // a plain tap through to the row.
  ASSERT_TRUE(t.h->tap(row->lbl_name.get()));
  t.app.drain();
  // Comparing the whole vector also proves that the question was asked just once and that no other
  // alert came with it.
  EXPECT_EQ(t.app.alertMessages(), std::vector<std::string>{"Are you sure you want to update default credit card?"})
      << "the tap on the cut name did not choose the card";
}

TEST_F(CardsOnFile, ADefaultFlagInAnyFormTheListShowsIsMovedAndOneDefaultStays) {
  // Each pass gives the old default another form of yes, as text, number or boolean. The cards are
  // stored afresh every time, because the "Yes" of the pass before has moved the default on the
  // server.
  for (const json& flag : {json("true"), json(1), json("Y"), json(true), json("1")}) {
    SCOPED_TRACE(flag.dump());
    t.server.withState([&](backoffice::State& s) {
      s.payments["cards"] = json::array({card("1", "C100", "VISA", "False"), card("2", "C100", "JCB", flag)});
    });
    auto* list = open();
    ASSERT_EQ(list->listContent().size(), 2u);
    EXPECT_EQ(cell(*list, 1)->accessoryType(), ui::AccessoryType::Checkmark);
    choose(*list, 0, "Yes");
    EXPECT_EQ(cell(*list, 0)->accessoryType(), ui::AccessoryType::Checkmark);
    // Row 1 is checked by itself because getIdxByDefaultCC stops at the first default: it would
    // return 0 even if row 1 had kept its mark.
    EXPECT_EQ(cell(*list, 1)->accessoryType(), ui::AccessoryType::None);
    EXPECT_EQ(list->getIdxByDefaultCC(), 0);
    // The list has to go before the next pass, which presents a new one from the same navigation
    // controller.
    t.app.delegate->navigationController->dismissViewControllerAnimated(false);
    t.waitForRequests();
  }
}

TEST_F(CardsOnFile, EachOpeningAsksAgainAndNonListsAddNothing) {
  // The way a user comes back to the list: Back to the card screen, then its button again.
  t.app.delegate->settings().ccDefFlag = true;
  auto screen = t.openCardScreen();
  // Returns null when the button cannot be tapped, when nothing is presented or when another
  // screen is on top, so each caller asserts the result before using it.
  const auto openFromScreen = [&]() -> CcListTableViewController* {
    if (!t.h->tap(screen->btn_CcListButton())) return nullptr;
    t.waitForRequests();
    auto* nav = dynamic_cast<ui::NavigationController*>(t.nav().presentedViewController());
    return nav ? dynamic_cast<CcListTableViewController*>(nav->topViewController()) : nullptr;
  };
  const auto back = [&](CcListTableViewController& list) {
    ASSERT_TRUE(t.h->tapBarItem(list.navigationItem().leftBarButtonItem()));
    // The next opening looks for its list in presentedViewController, so the old one has to be
    // gone first or it would be taken for the new one.
    t.app.runUntil([&] { return t.nav().presentedViewController() == nullptr; });
    t.app.drain();
  };
  auto* list = openFromScreen();
  ASSERT_NE(list, nullptr) << t.h->dump();
  EXPECT_EQ(list->listContent().size(), 2u);
  back(*list);

  list = openFromScreen();  // appearing again asks again
  ASSERT_NE(list, nullptr) << t.h->dump();
  // Two openings have made two requests: the second list did not reuse the rows of the first.
  EXPECT_EQ(t.calls("GetCClist"), 2u);
  EXPECT_EQ(list->listContent().size(), 2u);
  back(*list);

  // From here the server answers with an object, although its Response is "True", to show that the
  // shape of the answer decides and not that value.
  t.server.setFault("GetCClist", backoffice::Fault::result("{\"Response\":\"True\"}"));
  list = openFromScreen();
  ASSERT_NE(list, nullptr) << t.h->dump();
  EXPECT_TRUE(list->listContent().empty()) << "an answer that is no list adds nothing";
  ASSERT_FALSE(t.app.alerts().empty());
  EXPECT_EQ(t.app.alerts()[0].message,
            "The server's answer to GetCClist could not be used: the answer is not a list (an object).");
  // Cleared so that the count of one alert further down belongs to the last opening alone.
  t.app.dismissAlerts();
  back(*list);

  // None of the stored cards belongs to C999. With the fault removed, the back office answers by
  // itself with one refusal row, which counts as a row of the list although it is no card.
  t.app.delegate->globalSO().customerID = "C999";
  t.server.clearFaults();
  list = openFromScreen();
  ASSERT_NE(list, nullptr) << t.h->dump();
  ASSERT_EQ(list->listContent().size(), 1u);
  auto alerts = t.app.alerts();
  ASSERT_EQ(alerts.size(), 1u) << "one alert per answer, not per drawing";
  EXPECT_EQ(alerts[0].message, "It can not be opend on iPod. Please check on Orvo.");
}

TEST_F(CardsOnFile, DoneAndBackTellTheCardScreen) {
  t.app.delegate->settings().ccDefFlag = true;  // the screen offers the cards on file
  auto screen = t.openCardScreen();
  ASSERT_TRUE(t.h->tap(screen->btn_CcListButton())) << t.h->dump();
  t.waitForRequests();
  auto* nav = dynamic_cast<ui::NavigationController*>(t.nav().presentedViewController());
  ASSERT_NE(nav, nullptr);
  auto* list = dynamic_cast<CcListTableViewController*>(nav->topViewController());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(t.h->tapBarItem(list->navigationItem().leftBarButtonItem()));  // Back
  t.app.drain();
  EXPECT_EQ(posts, (std::vector<std::string>{"false"}));
  // After Back the card screen is on top again, so its button can be tapped a second time below.
  EXPECT_EQ(t.nav().topViewController(), screen.get());

  ASSERT_TRUE(t.h->tap(screen->btn_CcListButton())) << t.h->dump();
  t.waitForRequests();
  // The pointer is fetched anew because the navigation controller of the first opening has been
  // dismissed.
  nav = dynamic_cast<ui::NavigationController*>(t.nav().presentedViewController());
  ASSERT_NE(nav, nullptr);
  ASSERT_TRUE(t.h->tapBarItem(nav->topViewController()->navigationItem().rightBarButtonItem()));  // Done
  t.app.runUntil([&] { return t.nav().presentedViewController() == nullptr; });
  t.app.drain();
  EXPECT_EQ(posts, (std::vector<std::string>{"false", "true"}));
  // Unlike Back, Done leaves the card screen too, and the next check shows that it does so without
  // setting authorizeSuccessFlag.
  EXPECT_NE(t.nav().topViewController(), screen.get());
  EXPECT_FALSE(t.app.delegate->settings().authorizeSuccessFlag);
}

// Every key of the list in every wrong shape a server can give it, through the card
// screen's button; a list that was taken has its first card made the default, so its
// account id goes back to the server (which checks it).
TEST_F(CardsOnFile, CardsInEveryWrongShapeAreRefusedWithAMessageAndNothingIsSentBack) {
  using namespace test_support::server_values_sweep;
  t.app.delegate->settings().ccDefFlag = true;
  std::shared_ptr<CcViewController> screen;
  // Looks the list up anew on each call, since every round of the sweep presents another one and a
  // kept pointer would go stale.
  const auto shown = [&]() -> CcListTableViewController* {
    auto* nav = dynamic_cast<ui::NavigationController*>(t.nav().presentedViewController());
    return nav ? dynamic_cast<CcListTableViewController*>(nav->topViewController()) : nullptr;
  };
  // The steps in order: open the card screen; return to it if needed and tap its button; tell
  // whether the answer was taken, which means both C100 cards are listed; then send the first card
  // back if there is one, and leave.
  Road road{"GetCClist",
            [&] { return (screen = t.openCardScreen()) != nullptr; },
            [&] {
              // A round may have ended on another screen, and the button can be tapped only when
              // its own screen is on top.
              if (t.nav().topViewController() != screen.get()) screen = t.openCardScreen();
              t.h->tap(screen->btn_CcListButton());
            },
            [&] { return shown() && shown()->listContent().size() == 2u; },
            [&] {
              auto* list = shown();
              if (!list) return;
              // A refused answer leaves a new list empty, so there is no row to choose and the
              // step goes straight to Back.
              if (!list->listContent().empty()) {
                choose(*list, 0, "Yes");
                t.app.dismissAlerts();
              }
              // The list is looked up again because the choice and the dismissed alerts came in
              // between.
              if ((list = shown())) t.h->tapBarItem(list->navigationItem().leftBarButtonItem());
              t.app.runUntil([&] { return t.nav().presentedViewController() == nullptr; });
              t.app.drain();
            }};
  Sweep<PaymentHarness>(t).run(road);
}

// Every key of the default's answer in every wrong shape a server can give it: a card of the
// list chosen and Yes, on the same list.
TEST_F(CardsOnFile, ADefaultAnswerInEveryWrongShapeIsToldAndTheListStays) {
  using namespace test_support::server_values_sweep;
  // Lives outside the steps because the first one sets it and the others use it by reference.
  CcListTableViewController* list = nullptr;
  Road road{"SetDefaultCC",
            [&] { return (list = open()) != nullptr && list->listContent().size() == 2u; },
            [&] {
              // These are the moves of choose() without its closing wait, so the step ends as soon
              // as "Yes" is pressed.
              t.h->chooseRow(*list->tableView(), {0, 0});
              t.app.drain();
              t.h->pressAlertButton("Yes");
            },
            [&] { return list->getIdxByDefaultCC() == 0; },
            [&] {}};
  Sweep<PaymentHarness>(t).run(road);
}

}  // namespace
}  // namespace orvo
