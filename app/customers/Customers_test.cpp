// The customer search and the store choice against the back office on loopback, reached as
// the order selector reaches them (and the main menu in scan-pack mode).
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/customers/CustomerViewController.h"
#include "app/customers/StoreViewController.h"
#include "app/core/ScreenRequest.h"
#include "platform/foundation/Clock.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {

using nlohmann::json;
using test_support::OrderRoadHarness;

// The pick-ticket screen as the customer list sees it.
class RecordingPickTickets : public StandInViewController, public PickTicketEntry {
 public:
  explicit RecordingPickTickets(std::string nib) : StandInViewController(std::move(nib)) {}
  void setCustomerID(std::optional<std::string> code) override {
    customerID = std::move(code);
    told = true;
  }
  std::optional<std::string> customerID;
  bool told = false;
};

class Customers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    ui::ViewControllerRegistry::shared().add<RecordingPickTickets>("PickTicketViewController");
    t.launch();
    t.app.delegate->globalSO().fixedPriceLevel = "AUTO";
  }
  // The customer list pushed on the root's navigation, as the selector's New does.
  CustomerViewController* open() {
    t.app.delegate->navigationController->pushViewController(makeScreen("CustomerView"), false);
    t.settle();
    return t.top<CustomerViewController>();
  }
  void search(const std::string& text) {
    t.h->typeText(text);
    t.h->pressReturn();
    t.waitForRequests();
  }
  // Replaces the text of `bar` as a user does: a tap on it (unless it has the keyboard),
  // deletes, then typing.
  void retype(ui::SearchBar& bar, const std::string& text) {
    auto& field = bar.searchField();
    if (!field.isFirstResponder()) {
      ASSERT_TRUE(t.h->tap(&field)) << t.h->dump();
    }
    t.h->deleteBackward(int(field.text().size()));
    t.h->typeText(text);
  }
  // The search key of the keyboard, on the bar's text as it stands.
  void searchKey(ui::SearchBar& bar) {
    if (!bar.searchField().isFirstResponder()) {
      ASSERT_TRUE(t.h->tap(&bar.searchField())) << t.h->dump();
    }
    t.h->pressReturn();
    t.waitForRequests();
  }
  // A finger on scope `i` of the bar.
  void chooseScope(ui::SearchBar& bar, int i) {
    ASSERT_TRUE(t.h->chooseScope(bar, i)) << t.h->dump();
    t.settle();
  }
  std::vector<std::string> names(CustomerViewController& c, int section) {
    std::vector<std::string> out;
    for (auto& row : c.rowsOfSection(section)) out.push_back(row.value("Name", ""));
    return out;
  }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
};

TEST_F(Customers, SearchByScopeListsSectionsByFirstLetterInAnswerOrder) {
  auto* c = open();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->searchBarView()->cancelButton().currentTitle(), " NEW ");
  search("harbor");
  auto call = t.server.received("GetCustomer").back();
  EXPECT_EQ(call.param("customerName"), "harbor");
  EXPECT_EQ(call.param("optionIndex"), "0");
  // The titles differ in case; each section lists both names.
  EXPECT_EQ(c->customerIndexTitle(), (std::vector<std::string>{"H", "h"}));
  EXPECT_EQ(names(*c, 0), (std::vector<std::string>{"Harbor Outfitters", "harbor Supply Co"}));
  EXPECT_EQ(names(*c, 1), names(*c, 0));

  // A scope change searches again with the text; with an empty text it sends nothing.
  auto& bar = *c->searchBarView();
  retype(bar, "c100");
  chooseScope(bar, 1);
  t.waitForRequests();
  EXPECT_EQ(t.server.received("GetCustomer").back().param("optionIndex"), "1");
  EXPECT_EQ(c->listContent().size(), 8u);  // codes C1001 to C1008
  retype(bar, "");
  chooseScope(bar, 2);
  EXPECT_EQ(t.calls("GetCustomer"), 2);
  // The search key sends even an empty text; nothing found lists nothing.
  searchKey(bar);
  EXPECT_EQ(t.server.received("GetCustomer").back().param("customerName"), "");
  retype(bar, "nobody");
  searchKey(bar);
  EXPECT_TRUE(c->customerIndexTitle().empty());
  EXPECT_TRUE(t.alertMessages().empty());

  // An answer that is no list is refused in the table's words, and the list shown stays.
  retype(bar, "harbor");
  chooseScope(bar, 0);  // by name again: searches at once
  t.waitForRequests();
  ASSERT_EQ(c->customerIndexTitle().size(), 2u);
  t.server.setFault("GetCustomer", backoffice::Fault::result("{}"));
  searchKey(bar);
  ASSERT_EQ(t.app.alerts().size(), 1u);
  EXPECT_EQ(t.app.alerts()[0].message,
            "The server's answer to GetCustomer could not be used: the answer is not a list (an object).");
  EXPECT_EQ(c->customerIndexTitle().size(), 2u);
}

// Titles are first characters as they come; a row goes to every section whose title its name
// begins with, ignoring case in any script (an accent is not case).
TEST_F(Customers, SectionsTakeTheNamesThatBeginWithTheirTitleIgnoringCaseInAnyScript) {
  t.server.setFault("GetCustomer", backoffice::Fault::reshaped([](json& rows) {
                      if (!rows.is_array() || rows.empty()) return;
                      const json row = rows[0];
                      rows = json::array();
                      int code = 0;
                      for (const char* name : {"\xC3\x89lan", "\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1",  // Élan, Σοφία
                                               "\xC3\xA9lan Co", "Eagle", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1"}) {
                        json r = row;
                        r["Code"] = "G" + std::to_string(++code);
                        r["Name"] = name;
                        rows.push_back(r);
                      }
                    }));
  auto* c = open();
  ASSERT_NE(c, nullptr);
  search("harbor");
  EXPECT_EQ(c->customerIndexTitle(),
            (std::vector<std::string>{"\xC3\x89", "\xCE\xA3", "\xC3\xA9", "E", "\xCF\x83"}));
  const std::vector<std::string> accented = {"\xC3\x89lan", "\xC3\xA9lan Co"};
  const std::vector<std::string> greek = {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1",
                                          "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1"};
  EXPECT_EQ(names(*c, 0), accented);
  EXPECT_EQ(names(*c, 1), greek);
  EXPECT_EQ(names(*c, 2), accented);
  EXPECT_EQ(names(*c, 3), std::vector<std::string>{"Eagle"});
  EXPECT_EQ(names(*c, 4), greek);
}

// A search whose large answer is read on a worker and comes last never replaces the list of
// the search made after it; and while the activity viewer covers the screen, keys reach
// nothing under it, as taps do not.
TEST_F(Customers, TheLatestSearchStandsAndTheViewerHoldsKeysAsItHoldsTaps) {
  auto* c = open();
  ASSERT_NE(c, nullptr);
  auto& bar = *c->searchBarView();
  auto& field = bar.searchField();
  // The first answer: the fixture's rows and 3,000 more, well over what is read at once,
  // held at the server once made.
  backoffice::Fault large = backoffice::Fault::reshaped([](json& rows) {
    if (!rows.is_array() || rows.empty()) return;
    json row = rows[0];
    for (int i = 0; i < 3000; ++i) {
      row["Code"] = "Z" + std::to_string(i);
      row["Name"] = "Zed Outfitters " + std::string(80, 'z');
      rows.push_back(row);
    }
  });
  large.holdAnswer = true;
  retype(bar, "harbor");
  chooseScope(bar, 1);  // a scope change searches at once
  t.waitForRequests();
  t.server.setFault("GetCustomer", large);
  chooseScope(bar, 0);
  ASSERT_TRUE(t.app.runUntil([&] { return t.server.heldCount() == 1; }));
  ASSERT_TRUE(t.app.delegate->isActivityViewerShown());
  const int sent = t.calls("GetCustomer");

  // Under the viewer: Tab finds no field; and a field that kept the keyboard takes no typing
  // and no Return: no search goes out.
  ui::Window& window = t.h->window();
  if (field.isFirstResponder()) field.resignFirstResponder();
  EXPECT_FALSE(window.pressTabKey(false));
  EXPECT_FALSE(field.isFirstResponder());
  ASSERT_TRUE(field.becomeFirstResponder());
  t.h->typeText("x");
  t.h->deleteBackward(2);
  t.h->pressReturn();
  EXPECT_FALSE(window.pressReturnKey());
  t.settle();
  EXPECT_EQ(field.text(), "harbor");
  EXPECT_EQ(t.calls("GetCustomer"), sent);

  // A second search while the first is out (as the screen's search key sends one): its
  // answer, small, comes first and stands when the first, large, comes after it.
  t.server.clearFaults();
  const unsigned droppedBefore = droppedAnswers();
  c->searchBarSearchButtonClicked(bar);
  ASSERT_TRUE(t.app.runUntil([&] { return t.calls("GetCustomer") == sent + 1; }));
  t.server.releaseHeld();
  ASSERT_TRUE(t.app.runUntil([&] { return droppedAnswers() == droppedBefore + 1; }));
  t.waitForRequests();
  EXPECT_FALSE(t.app.delegate->isActivityViewerShown());
  EXPECT_EQ(names(*c, 0), (std::vector<std::string>{"Harbor Outfitters", "harbor Supply Co"}));
  EXPECT_EQ(c->listContent().size(), 2u);
  EXPECT_TRUE(t.alertMessages().empty());
}

// A customer the back office keeps with a phone this device cannot read back (a line break in
// it, a figure written as a number): a search whose answer holds it lists every other customer
// it found, names the one left out in one alert, and the others can be chosen. A phone with
// its extension written out, or a text kept from before, is a phone the search lists.
TEST_F(Customers, ASearchWithOneUnreadablePhoneListsTheOthersAndNamesTheOneLeftOut) {
  t.server.withState([](backoffice::State& s) {
    const auto add = [&](const char* code, const char* name, const std::string& phone) {
      s.catalogue.customers.push_back({{"Code", code}, {"Name", name}, {"Phone", phone}, {"PriceLevel", "2"},
                                       {"OrderDiscountRate", 0}, {"Stores", json::array()}});
    };
    add("C1097", "Quay Extension", "555-0142 ext 7");
    add("C1098", "Quay Broken Phone", "555-0142\n7");
    add("C1099", "Quay Old Phone", "see memo");
  });
  auto* c = open();
  ASSERT_NE(c, nullptr);
  search("quay");
  EXPECT_EQ(names(*c, 0), (std::vector<std::string>{"Quay Extension", "Quay Old Phone"}));
  EXPECT_EQ(t.alertMessages(),
            std::vector<std::string>{"The row \"C1098 Quay Broken Phone\" of the server's answer to GetCustomer is "
                                     "left out: \"Phone1\" is not a phone number (\"555-0142 7\").\nThe other rows "
                                     "are listed."});
  t.press("OK");
  ASSERT_TRUE(t.h->chooseRow(*c->tableView(), {0, 0})) << t.h->dump();
  t.settle();
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "C1097");
}

// The alert naming a customer left out says what is so of the others: a search whose only match
// was left out lists nothing and says that no other row is listed; one that kept one says so.
TEST_F(Customers, TheLeftOutAlertSaysWhetherAnyOtherCustomerIsListed) {
  t.server.withState([](backoffice::State& s) {
    s.catalogue.customers.push_back({{"Code", "C1097"}, {"Name", "Quay Extension"}, {"Phone", "555-0142 ext 7"},
                                     {"PriceLevel", "2"}, {"OrderDiscountRate", 0}, {"Stores", json::array()}});
    s.catalogue.customers.push_back({{"Code", "C1098"}, {"Name", "Quay Broken Phone"}, {"Phone", "555-0142\n7"},
                                     {"PriceLevel", "2"}, {"OrderDiscountRate", 0}, {"Stores", json::array()}});
  });
  const std::string leftOut = "The row \"C1098 Quay Broken Phone\" of the server's answer to GetCustomer is left out: "
                              "\"Phone1\" is not a phone number (\"555-0142 7\").\n";
  auto* c = open();
  ASSERT_NE(c, nullptr);
  search("broken");
  EXPECT_TRUE(c->listContent().empty());
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{leftOut + "No other row is listed."});
  t.press("OK");
  retype(*c->searchBarView(), "quay");
  searchKey(*c->searchBarView());
  EXPECT_EQ(names(*c, 0), std::vector<std::string>{"Quay Extension"});
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{leftOut + "The other row is listed."});
}

TEST_F(Customers, CustomerWithoutANameIsListedUnderHashAndTheOthersStayReachable) {
  t.server.withState([](backoffice::State& s) {
    s.catalogue.customers.push_back({{"Code", "C1099"}, {"Name", ""}, {"PriceLevel", "4"}, {"OrderDiscountRate", 0},
                                     {"Stores", json::array()}});
  });
  auto* c = open();
  ASSERT_NE(c, nullptr);
  search("");
  ASSERT_EQ(c->customerIndexTitle().back(), "#");
  int hash = int(c->customerIndexTitle().size()) - 1;
  ASSERT_EQ(c->rowsOfSection(hash).size(), 1u);
  EXPECT_EQ(c->rowsOfSection(hash)[0]["Code"], "C1099");
  EXPECT_EQ(c->tableView()->numberOfSections(), hash + 1);
  EXPECT_TRUE(t.alertMessages().empty());
  ASSERT_TRUE(t.h->chooseRow(*c->tableView(), {hash, 0})) << t.h->dump();
  t.settle();
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "C1099");
  EXPECT_EQ(t.app.delegate->globalSO().priceLevel, "4");
}

// A name that begins with "#" is in the section "#", alone or with the customers without a
// name, and can be chosen.
TEST(CustomerSections, ANameBeginningWithHashIsListedUnderHashAndCanBeChosen) {
  for (const bool unnamedToo : {false, true}) {
    SCOPED_TRACE(unnamedToo ? "with a customer without a name" : "alone");
    foundation::ScopedManualClock clock;
    OrderRoadHarness t;
    ASSERT_TRUE(t.started);
    t.server.withState([unnamedToo](backoffice::State& s) {
      s.catalogue.customers.push_back({{"Code", "C1100"}, {"Name", "#1 Boutique"}, {"PriceLevel", "2"},
                                       {"OrderDiscountRate", 0}, {"Stores", json::array()}});
      if (unnamedToo)
        s.catalogue.customers.push_back({{"Code", "C1099"}, {"Name", ""}, {"PriceLevel", "4"},
                                         {"OrderDiscountRate", 0}, {"Stores", json::array()}});
    });
    t.launch();
    t.app.delegate->globalSO().fixedPriceLevel = "AUTO";
    t.app.delegate->navigationController->pushViewController(makeScreen("CustomerView"), false);
    t.settle();
    auto* c = t.top<CustomerViewController>();
    ASSERT_NE(c, nullptr);
    t.h->typeText("");
    t.h->pressReturn();
    t.waitForRequests();
    const auto& titles = c->customerIndexTitle();
    ASSERT_EQ(std::count(titles.begin(), titles.end(), "#"), 1);
    const int hash = int(std::find(titles.begin(), titles.end(), "#") - titles.begin());
    std::vector<std::string> codes;
    for (const auto& row : c->rowsOfSection(hash)) codes.push_back(row.value("Code", ""));
    std::sort(codes.begin(), codes.end());
    const std::vector<std::string> expected =
        unnamedToo ? std::vector<std::string>{"C1099", "C1100"} : std::vector<std::string>{"C1100"};
    EXPECT_EQ(codes, expected);
    const auto rows = c->rowsOfSection(hash);
    const int r = int(std::find_if(rows.begin(), rows.end(), [](const json& row) { return row["Code"] == "C1100"; }) -
                      rows.begin());
    ASSERT_TRUE(t.h->chooseRow(*c->tableView(), {hash, r})) << t.h->dump();
    t.settle();
    EXPECT_EQ(t.app.delegate->globalSO().customerID, "C1100");
    EXPECT_EQ(t.app.delegate->globalSO().priceLevel, "2");
  }
}

TEST_F(Customers, ChoiceWritesCodePriceLevelAndRateOrExplainsWhyNot) {
  auto* c = open();
  ASSERT_NE(c, nullptr);
  search("");
  GlobalSO& so = t.app.delegate->globalSO();
  auto row = [&](const std::string& name) -> ui::IndexPath {
    for (int s = 0; s < int(c->customerIndexTitle().size()); ++s) {
      auto rows = c->rowsOfSection(s);
      for (int r = 0; r < int(rows.size()); ++r)
        if (rows[size_t(r)]["Name"] == name) return {s, r};
    }
    return {-1, -1};
  };
  auto* cell = dynamic_cast<CustomCellForCustomer*>(c->tableView()->cellForRowAtIndexPath(row("Maple & Pine Boutique")));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->customerStatus().text(), "ACTIVE - Order Discount : 2.50%");

  // Not active: the status and memo, nothing chosen.
  ASSERT_TRUE(t.h->chooseRow(*c->tableView(), row("harbor Supply Co"))) << t.h->dump();
  t.settle();
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{
                                   "This is a(n) 'HOLD' customer.\nCustomer Memo is \nCredit hold until the March invoice is paid."});
  t.press("OK");
  EXPECT_EQ(so.customerID, "");
  EXPECT_EQ(t.topScreen(), c);

  // No level of its own under "AUTO": level 1, no rate, straight to the stores.
  ASSERT_TRUE(t.h->chooseRow(*c->tableView(), row("Pine Needle Outlet"))) << t.h->dump();
  t.settle();
  EXPECT_EQ(so.customerID, "C1008");
  EXPECT_EQ(so.priceLevel, "1");
  ASSERT_NE(t.top<StoreViewController>(), nullptr) << t.topScreen()->nibName();
  // No store: said once, when the answer arrives, and OK goes back.
  t.waitForRequests();
  auto* stores = t.top<StoreViewController>();
  ASSERT_NE(stores, nullptr) << t.topScreen()->nibName();
  stores->tableView()->reloadData();  // drawn again: said only once
  t.settle();
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"You don't have active store list."});
  t.press("OK");
  EXPECT_EQ(t.topScreen(), c);

  // A fixed level wins; the server's rate replaces the customer's, and the stores open
  // only after the notice.
  so.fixedPriceLevel = "3";
  t.app.delegate->settings().showOrderDiscountRateFromServer = 2.5;
  ASSERT_TRUE(t.h->chooseRow(*c->tableView(), row("Sunset Apparel"))) << t.h->dump();
  t.settle();
  EXPECT_EQ(so.priceLevel, "3");
  EXPECT_DOUBLE_EQ(so.orderDiscountRate, 2.5);
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"The Order Discount Rate 2.50% is applied."});
  EXPECT_EQ(t.topScreen(), c);
  t.press("OK");
  EXPECT_NE(t.top<StoreViewController>(), nullptr);
}

TEST_F(Customers, StoreSearchFiltersByNameAndTheChoiceIsTheRowShown) {
  t.app.delegate->globalSO().customerID = "C1002";
  t.app.delegate->navigationController->pushViewController(makeScreen("StoreView"), false);
  t.waitForRequests();
  auto* s = t.top<StoreViewController>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(t.server.received("GetStoreForCustomer").back().param("customerCode"), "C1002");
  ASSERT_EQ(s->docListArray().size(), 2u);

  ASSERT_TRUE(t.h->type(&s->searchBarView()->searchField(), "Boutique #2"));
  t.settle();
  EXPECT_TRUE(s->isSearching());
  ASSERT_EQ(s->copyDocListArray().size(), 1u);
  EXPECT_EQ(s->titleForHeaderInSection(*s->tableView(), 0), "Search Results");
  // Only names are searched.
  retype(*s->searchBarView(), "C1002-1");
  EXPECT_TRUE(s->copyDocListArray().empty());
  retype(*s->searchBarView(), "#2");
  ASSERT_TRUE(t.h->chooseRow(*s->tableView(), {0, 0})) << t.h->dump();
  t.settle();
  EXPECT_EQ(t.app.delegate->globalSO().storeID, "C1002-2");
  EXPECT_EQ(t.topScreen()->nibName(), "OrderListView");
}

// The store search ignores case in every alphabet, not only in ASCII.
TEST_F(Customers, StoreSearchIgnoresTheCaseOfAccentedAndGreekLetters) {
  t.app.delegate->globalSO().customerID = "C1002";
  t.server.setFault("GetStoreForCustomer",
                    backoffice::Fault::result(json::array({{{"StoreId", "S1"}, {"StoreName", "\xC3\x89picerie Fine"}, {"Addr1", "1 Quay"}},
                                                            {{"StoreId", "S2"}, {"StoreName", "Epicerie"}, {"Addr1", "2 Quay"}},
                                                            {{"StoreId", "S3"}, {"StoreName", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 1"}, {"Addr1", "3 Quay"}},
                                                            {{"StoreId", "S4"}, {"StoreName", "STRASSE 4"}, {"Addr1", "4 Quay"}}})
                                                  .dump()));
  t.app.delegate->navigationController->pushViewController(makeScreen("StoreView"), false);
  t.waitForRequests();
  auto* s = t.top<StoreViewController>();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->docListArray().size(), 4u);
  struct Case {
    std::string typed;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", {"S3"}},  // "οδος": its final sigma is the capital's sigma
      {"stra\xC3\x9F" "e", {"S4"}},                       // "straße"
      {"EPICERIE", {"S2"}},                                 // an accent is not case
      {"\xC3\xA9picerie", {"S1"}},                          // "épicerie"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    retype(*s->searchBarView(), c.typed);
    t.settle();
    std::vector<std::string> found;
    for (const json& row : s->copyDocListArray()) found.push_back(row.value("StoreId", ""));
    EXPECT_EQ(found, c.found);
  }
  ASSERT_EQ(s->copyDocListArray().size(), 1u);
  ASSERT_TRUE(t.h->chooseRow(*s->tableView(), {0, 0})) << t.h->dump();
  t.settle();
  EXPECT_EQ(t.app.delegate->globalSO().storeID, "S1");
}

// A store row with one value nested far past any answer's need (a 40 KB answer) is refused as
// it is read, with a message that says so; the list opens again once the server answers well.
TEST_F(Customers, AStoreListNestedTooDeepIsRefusedAndTheListOpensAgain) {
  t.app.delegate->globalSO().customerID = "C1002";
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  t.server.setFault("GetStoreForCustomer",
                    backoffice::Fault::result(R"([{"StoreName":"Deep","StoreId":"S1","Addr1":)" + deep + "}]"));
  t.app.delegate->navigationController->pushViewController(makeScreen("StoreView"), false);
  t.waitForRequests();
  auto* s = t.top<StoreViewController>();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(t.app.runUntil([&] { return !t.app.alerts().empty(); }));
  t.app.drain();
  const auto alerts = t.app.alerts();
  ASSERT_EQ(alerts.size(), 1u) << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(alerts[0].title, "JSON Error");
  EXPECT_NE(alerts[0].message.find("nested deeper than 64 levels"), std::string::npos) << alerts[0].message;
  EXPECT_TRUE(s->docListArray().empty());
  t.press("OK");

  t.server.clearFaults();
  t.app.delegate->navigationController->popViewControllerAnimated(false);
  t.settle();
  t.app.delegate->navigationController->pushViewController(makeScreen("StoreView"), false);
  t.waitForRequests();
  s = t.top<StoreViewController>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->docListArray().size(), 2u);
  EXPECT_TRUE(t.app.alerts().empty()) << ::testing::PrintToString(t.alertMessages());
}

// A store list with a row that is no store (a word, a number, null, a Boolean, a list) is
// refused with a message: no empty store to choose, and the store of the order stays.
TEST_F(Customers, AStoreListWithARowThatIsNoStoreIsRefusedAndNothingCanBeChosen) {
  GlobalSO& so = t.app.delegate->globalSO();
  so.customerID = "C1002";
  so.storeID = "C1002-1";
  for (const json& row : {json("x"), json(5), json(nullptr), json(true), json::array({"C1002-2"})}) {
    SCOPED_TRACE(row.dump());
    t.server.setFault("GetStoreForCustomer", backoffice::Fault::reshaped([row](json& rows) { rows.push_back(row); }));
    t.app.delegate->navigationController->pushViewController(makeScreen("StoreView"), false);
    t.waitForRequests();
    auto* s = t.top<StoreViewController>();
    ASSERT_NE(s, nullptr);
    const auto messages = t.alertMessages();
    ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0].rfind("The server's answer to GetStoreForCustomer could not be used: a row of the answer "
                                "is not a record (",
                                0),
              0u)
        << messages[0];
    EXPECT_TRUE(s->docListArray().empty());
    t.press("OK");
    EXPECT_EQ(so.storeID, "C1002-1");
    if (t.top<StoreViewController>()) t.app.delegate->navigationController->popViewControllerAnimated(false);
    t.settle();
  }
  EXPECT_TRUE(t.server.violations().empty()) << ::testing::PrintToString(t.server.violations());
}

TEST_F(Customers, StoreSearchEndsByTheOverlayAndEditModeOpensTheSavedOrders) {
  t.app.delegate->globalSO().customerID = "C1003";
  t.app.delegate->settings().soEditSelectFlag = true;
  t.app.delegate->navigationController->pushViewController(makeScreen("StoreView"), false);
  t.waitForRequests();
  auto* s = t.top<StoreViewController>();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(t.h->tap(&s->searchBarView()->searchField())) << t.h->dump();
  EXPECT_TRUE(s->isSearching());
  EXPECT_EQ(s->navigationItem().rightBarButtonItem()->title(), "Done");
  // A finger on the list, which the overlay covers, ends the search.
  ui::View* cover = t.h->window().hitTest(s->tableView()->convertToWindow(s->tableView()->bounds().center()));
  ASSERT_NE(cover, nullptr);
  ASSERT_TRUE(t.h->tap(cover)) << t.h->dump();
  EXPECT_FALSE(s->isSearching());
  EXPECT_EQ(s->navigationItem().rightBarButtonItem()->title(), "");
  ASSERT_TRUE(t.h->chooseRow(*s->tableView(), {0, 1})) << t.h->dump();
  t.settle();
  EXPECT_EQ(t.app.delegate->globalSO().storeID, "C1003-2");
  EXPECT_EQ(t.topScreen()->nibName(), "LoadOrderListViewController");
}

TEST_F(Customers, ScanPackModeOpensPickTicketsAndLeavesTheOrderAlone) {
  t.app.delegate->settings().isScanPackMode = true;
  ASSERT_TRUE(presentInNewNavigation(*t.app.root, makeScreen("CustomerView"), false));
  t.settle();
  auto* c = t.top<CustomerViewController>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->navigationItem().rightBarButtonItem()->title(), "All Pick");
  EXPECT_FALSE(c->searchBarView()->showsCancelButton());
  search("sunset");
  ASSERT_TRUE(t.h->chooseRow(*c->tableView(), {0, 0})) << t.h->dump();
  t.settle();
  auto* pick = t.top<RecordingPickTickets>();
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->customerID, "C1003");
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "");
  pick->navigationController()->popViewControllerAnimated(false);
  EXPECT_TRUE(t.h->tapBarItem(c->navigationItem().rightBarButtonItem()));
  t.settle();
  ASSERT_NE(t.top<RecordingPickTickets>(), nullptr);
  EXPECT_TRUE(t.top<RecordingPickTickets>()->told);
  EXPECT_FALSE(t.top<RecordingPickTickets>()->customerID);
  t.top<RecordingPickTickets>()->navigationController()->popViewControllerAnimated(false);
  ASSERT_TRUE(t.h->tapBarItem(c->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
  t.settle();
  EXPECT_EQ(t.topScreen(), t.app.root.get());
}

TEST_F(Customers, BackInDuplicateModeRestoresTheOrderNumber) {
  t.app.delegate->settings().duplicateSoFlag = true;
  t.app.delegate->globalSO().pDupNum = "SO10042";
  auto* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(t.h->tapBarItem(c->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
  t.settle();
  EXPECT_FALSE(t.app.delegate->settings().duplicateSoFlag);
  EXPECT_EQ(t.app.delegate->globalSO().orderNumber, "SO10042");
  EXPECT_EQ(t.app.delegate->globalSO().pDupNum, "");
}

}  // namespace
}  // namespace orvo
