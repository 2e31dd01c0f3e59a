// New customers against the back office on loopback: the menu and its badge scan, the
// manual form with its checks, the search for existing customers, the matches and the save.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/core/AppNames.h"
#include "app/customers/ExistedCustomerViewController.h"
#include "app/customers/ManualViewController.h"
#include "app/customers/NewCustomerSelectorViewController.h"
#include "app/customers/NewCustomerSupport.h"
#include "app/customers/StatePickerKeyboard.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/harness/TextFit.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/app/ServerValuesSweepSupport.h"

namespace orvo {
namespace {

using nlohmann::json;
using test_support::OrderRoadHarness;
using F = CustomerField;

// A badge record of `count` TAB-separated fields, field i reading "f<i>".
std::string badgeFields(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    if (i) s += '\t';
    s += 'f';
    s += std::to_string(i);
  }
  return s;
}

TEST(Badge, LastRecordOfSeventeenFieldsFillsTheForm) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const std::string full = badgeFields(17);
  const Case cases[] = {
      {"one record", full, true},
      {"second of two records", "x\ty     " + full, true},
      {"ten blanks leave an empty record between", badgeFields(3) + "          " + full, true},
      {"more than 17 fields", badgeFields(20), true},
      {"16 fields", badgeFields(16), false},
      {"full record, then five blanks", full + "     ", false},
      {"a one-dimensional barcode", "4006381333931", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto badge = parseBadge(c.text);
    ASSERT_EQ(badge.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(badge->customerCode, "f5");
    EXPECT_EQ(badge->name, "f5");
    EXPECT_EQ(badge->address1, "f7");
    EXPECT_EQ(badge->city, "f10");
    EXPECT_EQ(badge->state, "f11");
    EXPECT_EQ(badge->zip, "f12");
    EXPECT_EQ(badge->email1, "f4");
    EXPECT_EQ(badge->phone1, "f14");
    EXPECT_EQ(badge->phone2, "f15");
    EXPECT_EQ(badge->contact1, "f2 f3");
    EXPECT_EQ(badge->memo, "[f1]f16");
  }
  // Empty fields 1 and 2 stay in the joined texts.
  auto b = parseBadge("\t\t\tLast\t\tCODE\t\t\t\t\t\t\t\t\t\t\t");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->contact1, " Last");
  EXPECT_EQ(b->memo, "[]");
}

TEST(CustomerCode, LengthThenCharacters) {
  struct Case {
    std::string code;
    const char* problem;
  };
  const Case cases[] = {
      {"", nullptr},
      {std::string(20, 'A'), nullptr},
      {std::string(21, 'A'), kCustomerCodeTooLong},
      {"AZ az 09-_#()&/", nullptr},
      {"   ", nullptr},
      {"A.B", kCustomerCodeInvalid},
      {"A@B", kCustomerCodeInvalid},
      {"100%", kCustomerCodeInvalid},
      {"CAF\xC3\x89", kCustomerCodeInvalid},
      {std::string(21, '.'), kCustomerCodeTooLong},  // the length is checked first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto p = customerCodeProblem(c.code);
    if (c.problem)
      EXPECT_EQ(p.value_or(""), c.problem);
    else
      EXPECT_FALSE(p);
  }
}

class NewCustomers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
    auto& so = t.app.delegate->globalSO();
    so.fixedPriceLevel = "AUTO";
    so.divisionCode = "01";
    so.stateArray = json::array({"Oregon", "Vermont", "OR", "ORE", "ABCD"});
    so.countryArray = json::array({"USA", "Canada"});
    so.salesRepArray = json::array({"R1", "R2"});
  }
  // The menu, pushed as the customer screen's " NEW " pushes it.
  NewCustomerSelectorViewController* openMenu() {
    t.app.delegate->navigationController->pushViewController(makeScreen("CustomerView"), false);
    t.settle();
    auto* customers = t.top<CustomerViewController>();
    if (!customers) return nullptr;
    if (!t.h->tap(&customers->searchBarView()->cancelButton())) return nullptr;  // " NEW "
    t.settle();
    return t.top<NewCustomerSelectorViewController>();
  }
  ManualViewController* openForm() {
    auto* menu = openMenu();
    if (!menu) return nullptr;
    t.h->tap(menu->manualButton());
    t.settle();
    return t.top<ManualViewController>();
  }
  // Brings `view` of the form where a finger reaches it, as a user does: the form dragged up
  // or down, and where the keyboard covers it, "Done" above the keyboard first.
  bool reach(ManualViewController& form, ui::View& view) {
    auto* table = form.tableView();
    if (t.h->scrollIntoReach(*table, &view)) return true;
    if (!t.app.delegate->window->isKeyboardVisible() || !t.h->tapText("Done")) return false;
    t.settle();
    return t.h->scrollIntoReach(*table, &view);
  }
  // Replaces what field `f` holds with `text`, as a user does: the field brought into reach,
  // tapped, emptied and typed (or pasted whole).
  void retype(ManualViewController& form, F f, const std::string& text, bool paste = false) {
    ui::TextField& field = form.textField(f);
    ASSERT_TRUE(reach(form, field)) << t.h->dump();
    ASSERT_TRUE(t.h->type(&field, "")) << t.h->dump();
    t.h->deleteBackward(int(field.text().size()));
    if (paste)
      t.h->paste(text);
    else
      t.h->typeText(text);
    EXPECT_EQ(field.text(), text);
  }
  // Chooses `entry` on the wheel of a picker field.
  void pick(ManualViewController& form, F f, const std::string& entry) {
    const auto& so = t.app.delegate->globalSO();
    const int tag = f == F::State     ? ManualViewController::kStatePicker
                    : f == F::Country ? ManualViewController::kCountryPicker
                                      : ManualViewController::kSalesRepPicker;
    const json& list = tag == ManualViewController::kStatePicker     ? so.stateArray
                       : tag == ManualViewController::kCountryPicker ? so.countryArray
                                                                     : so.salesRepArray;
    int row = -1;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == entry) row = int(i);
    ASSERT_GE(row, 0) << entry;
    ASSERT_TRUE(reach(form, form.textField(f))) << t.h->dump();
    ASSERT_TRUE(t.h->tap(&form.textField(f))) << t.h->dump();
    ASSERT_TRUE(t.h->choosePickerRow(*form.picker(tag), row)) << t.h->dump();
    EXPECT_EQ(form.textField(f).text(), entry);
  }
  // A form with every required field filled in.
  void fill(ManualViewController& form, const std::string& code, const std::string& name) {
    retype(form, F::Code, code);
    retype(form, F::Name, name);
    retype(form, F::Address1, "9 " + code + " Street");
    retype(form, F::City, "Astoria");
    pick(form, F::State, "OR");
    retype(form, F::Zip, "97103");
    // A phone of the code's digits: each new customer's its own, as the matches go by phone.
    std::string digits;
    for (char c : code)
      if (c >= '0' && c <= '9') digits += c;
    retype(form, F::Phone1, "503-" + digits);
  }
  void save(ManualViewController& form) {
    ASSERT_TRUE(reach(form, *form.saveButton())) << t.h->dump();
    ASSERT_TRUE(t.h->tap(form.saveButton()));
    t.waitForRequests();
  }
  void scan(const std::string& text) {
    t.app.devices->raiseBarcode(text);
    t.settle();
  }
  const std::vector<int> modes() { return t.app.devices->scanButtonModes(); }
  // The item list stands in by its name, so that one test can open it several times without
  // the list restoring the order it keeps between openings.
  void itemListStandsIn() { ui::ViewControllerRegistry::shared().add<StandInViewController>("OrderListView"); }
  bool itemListOpen() { return t.topScreen() && t.topScreen()->nibName() == "OrderListView"; }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
};

TEST_F(NewCustomers, BadgeScanFillsTheFormAndAShortOneIsRefusedWithTheScannerRestarted) {
  auto* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(t.app.delegate->settings().newCustomerFlag);
  ASSERT_FALSE(modes().empty());
  EXPECT_EQ(modes().back(), 1);  // the scan button reads while the menu is visible

  // Sixteen fields: the alert, the scanner stopped until OK.
  scan(badgeFields(16));
  ASSERT_EQ(t.app.alerts().size(), 1u);
  EXPECT_EQ(t.app.alerts()[0].title, "Error");
  EXPECT_EQ(t.app.alerts()[0].message, kInvalidBadge);
  EXPECT_EQ(modes().back(), 0);
  EXPECT_EQ(t.top<NewCustomerSelectorViewController>(), menu);
  EXPECT_FALSE(t.app.delegate->isActivityViewerShown());
  t.press("OK");
  EXPECT_EQ(modes().back(), 1);

  // Two records of which the second has 17 fields.
  scan("IGNORED\tRECORD     " + badgeFields(17));
  auto* form = t.top<ManualViewController>();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->title(), "2D Barcode");
  EXPECT_EQ(modes().back(), 0);  // stays off while the form is open
  const std::pair<F, const char*> expected[] = {
      {F::Code, "f5"},     {F::Name, "f5"},   {F::Address1, "f7"}, {F::Address2, ""},  {F::City, "f10"},
      {F::State, "f11"},   {F::Zip, "f12"},   {F::Country, "USA"}, {F::Phone1, "f14"}, {F::Phone2, "f15"},
      {F::Fax1, ""},       {F::Email1, "f4"}, {F::Email2, ""},     {F::Contact1, "f2 f3"}, {F::Contact2, ""},
      {F::Memo, "[f1]f16"}};
  for (const auto& [f, text] : expected) EXPECT_EQ(form->textField(f).text(), text) << int(f);
  EXPECT_TRUE(t.app.delegate->settings().newCustomerFlag);

  // Back on the menu the scanner reads again; the built-in sample badge fills a form too.
  ASSERT_TRUE(t.h->tapBarItem(form->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
  t.settle();
  EXPECT_EQ(modes().back(), 1);
  t.h->tap(menu->badgeButton());
  t.settle();
  form = t.top<ManualViewController>();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->title(), "2D Barcode");
  EXPECT_EQ(form->textField(F::Name).text(), parseBadge(NewCustomerSelectorViewController::sampleBadge())->name);
  ASSERT_TRUE(t.h->tapBarItem(form->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
  t.settle();
  // Back from the menu clears the flag.
  ASSERT_TRUE(t.h->tapBarItem(menu->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
  t.settle();
  EXPECT_FALSE(t.app.delegate->settings().newCustomerFlag);
  EXPECT_EQ(modes().back(), 0);
  scan(badgeFields(17));  // the menu has gone: nothing opens
  EXPECT_EQ(t.top<ManualViewController>(), nullptr);
}

// A value put into a field from code (a badge's phone) that the answers giving it back could not
// read is not sent: the request that would store it ends with a message naming the parameter
// and its form, and the back office stores nothing. Typed again as the field takes it, it saves.
TEST_F(NewCustomers, AScannedValueTheAnswersCouldNotReadBackIsNotSent) {
  t.app.delegate->settings().isNewCustomerSalesRepOption = false;
  ASSERT_NE(openMenu(), nullptr);
  std::string badge;
  for (size_t i = 0; i < 17; ++i)
    badge += (i ? "\t" : "") + (i == 5 ? std::string("NEW800") : i == 14 ? std::string(40, '5') : "f" + std::to_string(i));
  scan(badge);
  auto* form = t.top<ManualViewController>();
  ASSERT_NE(form, nullptr) << t.h->dump();
  EXPECT_EQ(form->textField(F::Phone1).text(), std::string(40, '5'));
  save(*form);
  EXPECT_EQ(t.calls("GetExistCustomerInfo"), 1);
  EXPECT_EQ(t.calls("InsertNewCustomerForManual"), 0);
  const std::vector<std::string> told = t.alertMessages();
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  EXPECT_NE(told[0].find("The value of \"phone1\" was not sent to the server"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("a phone number"), std::string::npos) << told[0];
  t.press("OK");
  retype(*form, F::Phone1, std::string(32, '5'));
  save(*form);
  EXPECT_EQ(t.calls("InsertNewCustomerForManual"), 1);
  EXPECT_NE(t.top<OrderListViewController>(), nullptr) << ::testing::PrintToString(t.alertMessages());
}

TEST_F(NewCustomers, FormSectionsFollowTheOptionAndTheCodeIsTypedInCapitals) {
  for (bool option : {false, true}) {
    SCOPED_TRACE(option);
    t.app.delegate->settings().isNewCustomerSalesRepOption = option;
    auto* form = openForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->title(), "Manual");
    EXPECT_EQ(form->tableView()->numberOfSections(), option ? 13 : 12);
    EXPECT_EQ(form->textField(F::Country).text(), "USA");
    EXPECT_EQ(form->textField(F::Name).text(), "");
    ASSERT_TRUE(t.h->type(&form->textField(F::Code), "ab1"));
    EXPECT_EQ(form->textField(F::Code).text(), "AB1");
    t.h->typeText("%");
    EXPECT_EQ(form->textField(F::Code).text(), "AB1%");  // refused later, by the check
    t.h->deleteBackward();
    t.h->typeText("\xC3\xA9");  // a small letter of any script shows as its capital: "é" as "É"
    EXPECT_EQ(form->textField(F::Code).text(), "AB1\xC3\x89");
    t.h->deleteBackward();
    // A picked state is what the field shows and sends.
    EXPECT_EQ(form->textField(F::State).inputView().get(), form->picker(ManualViewController::kStatePicker));
    ASSERT_TRUE(reach(*form, form->textField(F::State))) << t.h->dump();
    ASSERT_TRUE(t.h->tap(&form->textField(F::State))) << t.h->dump();
    ASSERT_TRUE(t.h->choosePickerRow(*form->picker(ManualViewController::kStatePicker), 1)) << t.h->dump();
    EXPECT_EQ(form->textField(F::State).text(), "Vermont");
    t.app.delegate->navigationController->popToRootViewControllerAnimated(false);
    t.settle();
  }
}

TEST_F(NewCustomers, TabFromTheLastFieldGoesRoundTheWholeFormInItsOrder) {
  t.app.delegate->settings().isNewCustomerSalesRepOption = true;
  auto* form = openForm();
  ASSERT_NE(form, nullptr);
  ui::TextField& last = form->textField(F::SalesRep1);
  ASSERT_TRUE(reach(*form, last)) << t.h->dump();
  ASSERT_TRUE(t.h->tap(&last)) << t.h->dump();
  t.settle();
  // A desktop's Tab (and Shift+Tab) from field to field, rows scrolled in as they come.
  ui::Window& window = *t.app.delegate->window;
  for (bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "backward" : "forward");
    for (int i = 1; i <= kCustomerFieldCount; ++i) {
      ASSERT_TRUE(window.pressTabKey(backward));
      t.settle();
      const int want = backward ? (2 * kCustomerFieldCount - 1 - i) % kCustomerFieldCount : (i - 1) % kCustomerFieldCount;
      ASSERT_TRUE(form->textField(F(want)).isFirstResponder()) << "step " << i << "\n" << t.h->dump();
    }
  }
}

TEST_F(NewCustomers, SaveStopsAtTheFirstFailingCheckAndItsOkFocusesTheField) {
  auto* form = openForm();
  ASSERT_NE(form, nullptr);
  struct Case {
    const char* name;
    std::function<void(ManualViewController&)> change;
    const char* message;
    F focus;
    double offset;
  };
  const Case cases[] = {
      {"everything empty",
       [&](ManualViewController& f) {
         for (int i = 0; i < kCustomerFieldCount; ++i)
           if (F(i) != F::State && F(i) != F::Country && F(i) != F::SalesRep1) retype(f, F(i), "");
       },
       "Valid data is required on Customer Code.", F::Code, 0},
      {"name of blanks only", [&](ManualViewController& f) { retype(f, F::Name, "   "); },
       "Valid data is required on Name.", F::Name, 0},
      {"no address", [&](ManualViewController& f) { retype(f, F::Address1, ""); },
       "Valid data is required on Address 1.", F::Address1, 0},
      {"address of 51", [&](ManualViewController& f) { retype(f, F::Address1, std::string(51, 'a')); },
       "Address1 must be less than 50 characters.", F::Address1, 0},
      {"state of four", [&](ManualViewController& f) { pick(f, F::State, "ABCD"); },
       "State is limited to 3 words.", F::State, 550},
      {"phone of blanks only", [&](ManualViewController& f) { retype(f, F::Phone1, "   "); },
       "Valid data is required on Phone 1.", F::Phone1, 550},
      {"code with a period", [&](ManualViewController& f) { retype(f, F::Code, "NEW.1"); },
       kCustomerCodeInvalid, F::Code, 0},
      {"code of 21", [&](ManualViewController& f) { retype(f, F::Code, std::string(21, 'N')); },
       kCustomerCodeTooLong, F::Code, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill(*form, "NEW100", "Quay Traders");
    c.change(*form);
    // The user ends in another field, so the focus that OK gives back can be seen coming.
    retype(*form, F::City, "Astoria");
    save(*form);
    form->tableView()->setContentOffset({0, 200});  // under the alert: an offset OK must change
    ASSERT_EQ(t.alertMessages(), std::vector<std::string>{c.message});
    t.press("OK");
    EXPECT_EQ(form->tableView()->contentOffset().y, c.offset);
    EXPECT_FALSE(form->textField(c.focus).isFirstResponder());
    t.h->advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(form->textField(c.focus).isFirstResponder());
  }
  EXPECT_EQ(t.calls("GetExistCustomerInfo"), 0);
  // Limits are inclusive: an address of 50 and a state of 3 pass, and blanks are trimmed.
  fill(*form, "NEW100", "Quay Traders  ");
  retype(*form, F::Code, " NEW100 ", true);
  retype(*form, F::Address1, std::string(50, 'a'));
  pick(*form, F::State, "ORE");
  save(*form);
  ASSERT_EQ(t.calls("GetExistCustomerInfo"), 1);
  auto call = t.server.received("GetExistCustomerInfo")[0];
  EXPECT_EQ(call.params, (std::vector<std::pair<std::string, std::string>>{
                             {"code", "NEW100"}, {"name", "Quay Traders"}, {"address1", std::string(50, 'a')},
                             {"phone1", "503-100"}}));
  EXPECT_EQ(form->textField(F::Name).text(), "Quay Traders");
}

TEST_F(NewCustomers, SaveWithoutMatchesCreatesTheCustomerAndOpensTheItemList) {
  t.app.delegate->settings().isNewCustomerSalesRepOption = false;
  t.app.delegate->settings().showOrderDiscountRateFromServer = 0;
  auto* form = openForm();
  ASSERT_NE(form, nullptr);
  t.app.delegate->globalSO().orderDiscountRate = 7;
  fill(*form, "NEW200", "Quay Traders");
  // Without the option the form has no sales-rep row to reach.
  EXPECT_FALSE(t.h->scrollIntoReach(*form->tableView(), &form->textField(F::SalesRep1)));
  retype(*form, F::Memo, "Met at the show");
  save(*form);
  EXPECT_TRUE(t.alertMessages().empty()) << (t.alertMessages().empty() ? "" : t.alertMessages()[0]);
  ASSERT_EQ(t.calls("InsertNewCustomerForManual"), 1);
  auto call = t.server.received("InsertNewCustomerForManual")[0];
  std::vector<std::string> names;
  for (auto& [k, v] : call.params) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"divCode", "creator", "code", "name", "address1", "address2", "city",
                                             "zip", "state", "country", "phone1", "phone2", "fax1", "fax2", "email1",
                                             "email2", "contact1", "contact2", "memo", "salesRep1Code"}));
  EXPECT_EQ(call.param("divCode"), "01");
  EXPECT_EQ(call.param("creator"), "demo");
  EXPECT_EQ(call.param("country"), "USA");
  EXPECT_EQ(call.param("memo"), "Met at the show");
  EXPECT_EQ(call.param("salesRep1Code"), "");
  const auto& so = t.app.delegate->globalSO();
  EXPECT_EQ(so.customerID, "NEW200");
  EXPECT_EQ(so.storeID, "NEW200");
  EXPECT_EQ(so.priceLevel, "1");
  EXPECT_EQ(so.orderDiscountRate, 7);  // untouched without the server's rate
  EXPECT_NE(t.top<OrderListViewController>(), nullptr);

  // The server keeps it: the customer search finds it, and the code is now taken.
  bool kept = false;
  t.server.withState([&](backoffice::State& s) {
    for (auto& c : s.catalogue.customers) kept = kept || c.value("Code", "") == "NEW200";
  });
  EXPECT_TRUE(kept);
}

// What is typed or pasted into the form's fields that have a keyboard of their own or whose
// value the back office gives back (letters, an extension written out, 40 characters; typed
// key by key and pasted whole): each key or paste the field's keyboard lacks, or that would
// leave the form its value is read back with, is refused as it comes; the rest is taken. The
// customer saved with what the fields hold then gets an order saved (its header reads the
// customer's phone and e-mail back), and the customer search lists it.
TEST_F(NewCustomers, WhatIsTypedOrPastedIsRefusedAsTypedOrSavedAndTheCustomerIsOrderedAndListed) {
  t.app.delegate->settings().isNewCustomerSalesRepOption = false;
  auto* form = openForm();
  ASSERT_NE(form, nullptr);
  fill(*form, "NEW700", "Quay Typists");
  const std::string letters = "Abcdef", extension = "555-0142 ext 7";
  const std::string forty = "1234567890123456789012345678901234567890";
  struct Case {
    F field;
    std::string text;
    bool paste;
    std::string held;
  };
  std::vector<Case> cases;
  const auto add = [&](F f, std::string lettersHeld, std::string extensionTyped, std::string extensionPasted,
                       std::string fortyTyped, std::string fortyPasted) {
    cases.push_back({f, letters, false, lettersHeld});
    cases.push_back({f, letters, true, lettersHeld});
    cases.push_back({f, extension, true, extensionPasted});
    cases.push_back({f, extension, false, extensionTyped});
    cases.push_back({f, forty, true, fortyPasted});
    cases.push_back({f, forty, false, fortyTyped});  // last: what the field holds when it is saved
  };
  // The phone the customer search and a new order's header read back: a phone's pad, at most
  // 32 characters. A second phone and the zip: their pads only (a number pad has no blank).
  add(F::Phone1, "", "555-0142  7", "", forty.substr(0, 32), "");
  add(F::Phone2, "", "555-0142  7", "", forty, forty);
  add(F::Zip, "", "55501427", "", forty, forty);
  // Texts read back as texts and lines: taken.
  for (F f : {F::Name, F::Address1, F::Email1, F::Contact1, F::Memo}) add(f, letters, extension, extension, forty, forty);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(saveParamOf(c.field)) + (c.paste ? " pasted: " : " typed: ") + c.text);
    ui::TextField& field = form->textField(c.field);
    ASSERT_TRUE(reach(*form, field)) << t.h->dump();
    ASSERT_TRUE(t.h->type(&field, "")) << t.h->dump();
    t.h->deleteBackward(int(field.text().size()));
    if (c.paste)
      t.h->paste(c.text);
    else
      t.h->typeText(c.text);
    EXPECT_EQ(field.text(), c.held);
  }
  // The order's header checks its e-mail as an address.
  retype(*form, F::Email1, "typists@example.com");
  save(*form);
  ASSERT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
  ASSERT_EQ(t.calls("InsertNewCustomerForManual"), 1);
  const auto sent = t.server.received("InsertNewCustomerForManual")[0];
  EXPECT_EQ(sent.param("phone1"), forty.substr(0, 32));
  EXPECT_EQ(sent.param("name"), forty);

  // An order for it: the header reads its phone and e-mail back, and the order is saved.
  auto* list = t.top<OrderListViewController>();
  ASSERT_NE(list, nullptr) << t.h->dump();
  t.app.devices->raiseBarcode("400000000002");
  t.waitForRequests();
  if (t.h->isReachable(list->nextBarButtonItem()->barView())) t.h->tapBarItem(list->nextBarButtonItem());
  t.settle();
  ASSERT_TRUE(t.h->tap(list->btn_NextToGoToOrderInfoViewButton())) << t.h->dump();
  t.settle();
  t.h->advance(std::chrono::milliseconds(100));
  t.waitForRequests();
  auto* header = t.top<OrderInfoViewController>();
  ASSERT_NE(header, nullptr) << t.h->dump();
  ASSERT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(header->field(kTagPhone)->text(), forty.substr(0, 32));
  EXPECT_EQ(header->field(kTagEmail)->text(), "typists@example.com");
  ASSERT_TRUE(t.saveHeader(*header)) << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(t.calls("InsertOrder"), 1);
  ASSERT_TRUE(t.alertTitled("SO# ")) << ::testing::PrintToString(t.alertMessages());
  t.press("OK");
  t.waitForRequests();

  // The customer search lists it, with the others.
  t.app.delegate->navigationController->pushViewController(makeScreen("CustomerView"), false);
  t.settle();
  auto* customers = t.top<CustomerViewController>();
  ASSERT_NE(customers, nullptr) << t.h->dump();
  t.h->typeText("");
  t.h->pressReturn();
  t.waitForRequests();
  EXPECT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
  bool listed = false;
  for (const auto& row : customers->listContent()) listed = listed || row.code == "NEW700";
  EXPECT_TRUE(listed);
  EXPECT_GT(customers->listContent().size(), 1u);
}

TEST_F(NewCustomers, InsertAnswerSetsThePriceLevelByTheFixedLevel) {
  struct Case {
    const char* fixed;
    const char* result;
    const char* level;
    double setting;
    double rate;
  };
  const Case cases[] = {
      {"AUTO", R"({"Response":"True","Id":"N1","Message":"3"})", "3", 0, 0},
      {"AUTO", R"({"Response":"True","Id":"N1"})", "1", 0, 0},
      {"AUTO", R"({"Response":"True","Id":"N1","Message":""})", "1", 0, 0},  // empty as missing
      {"2", R"({"Response":"True","Id":"N1","Message":"3"})", "2", 4.5, 4.5},
  };
  itemListStandsIn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    t.app.delegate->globalSO().fixedPriceLevel = c.fixed;
    t.app.delegate->globalSO().orderDiscountRate = 0;
    t.app.delegate->settings().showOrderDiscountRateFromServer = c.setting;
    t.server.setFault("InsertNewCustomerForManual", backoffice::Fault::result(c.result));
    auto* form = openForm();
    ASSERT_NE(form, nullptr);
    fill(*form, "NEW30" + std::to_string(&c - cases), "Quay Traders " + std::to_string(&c - cases));
    save(*form);
    EXPECT_EQ(t.app.delegate->globalSO().customerID, "N1");
    EXPECT_EQ(t.app.delegate->globalSO().storeID, "N1");
    EXPECT_EQ(t.app.delegate->globalSO().priceLevel, c.level);
    EXPECT_EQ(t.app.delegate->globalSO().orderDiscountRate, c.rate);
    EXPECT_TRUE(itemListOpen());
    t.app.delegate->navigationController->popToRootViewControllerAnimated(false);
    t.settle();
  }
}

// "True" with an Id that names no customer: the user is told, no item list opens for a
// customer of that Id, and the form stays for another try.
TEST_F(NewCustomers, ASuccessWithoutAUsableIdIsAnErrorAndTheFormStays) {
  itemListStandsIn();
  const std::vector<json> ids = {nullptr, "", "   ", "True", true, json::array({"N1"}), json{{"Id", "N1"}}, -4, 2.5,
                                 "N1\nN2"};
  auto* form = openForm();
  ASSERT_NE(form, nullptr);
  auto& so = t.app.delegate->globalSO();
  int n = 0;
  for (const auto& id : ids) {
    SCOPED_TRACE(id.dump());
    // The server keeps each customer it was sent, so each try is another one.
    ++n;
    fill(*form, "NEW40" + std::to_string(n), "Quay Traders " + std::to_string(n));
    so.customerID = "C-BEFORE";
    json answer{{"Response", "True"}, {"Message", "2"}};
    if (!id.is_null()) answer["Id"] = id;
    t.server.setFault("InsertNewCustomerForManual", backoffice::Fault::result(answer.dump()));
    save(*form);
    const auto messages = t.alertMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("The server gave the new customer no Id that can be read", 0), 0u) << messages[0];
    EXPECT_FALSE(itemListOpen());
    EXPECT_EQ(so.customerID, "C-BEFORE");
    t.press("OK");
    EXPECT_EQ(t.top<ManualViewController>(), form);
  }
  // The form saved again with an answer that names the customer goes on.
  t.server.setFault("InsertNewCustomerForManual", backoffice::Fault::result(R"({"Response":"True","Id":"N400"})"));
  fill(*form, "NEW499", "Quay Traders 99");
  save(*form);
  EXPECT_TRUE(t.alertMessages().empty());
  EXPECT_EQ(so.customerID, "N400");
  EXPECT_TRUE(itemListOpen());
}

TEST_F(NewCustomers, MatchesArePickedOrTheNewCustomerIsCreatedAnyway) {
  auto* form = openForm();
  ASSERT_NE(form, nullptr);
  // The name of a known customer: the matches are listed, nothing is inserted.
  fill(*form, "NEW400", "Harbor Outfitters");
  save(*form);
  auto* matches = t.top<ExistedCustomerViewController>();
  ASSERT_NE(matches, nullptr);
  EXPECT_EQ(t.calls("InsertNewCustomerForManual"), 0);
  auto* table = matches->existedListTableView();
  ASSERT_EQ(table->numberOfSections(), 1);
  ASSERT_EQ(table->numberOfRowsInSection(0), 1);
  auto* cell = dynamic_cast<CustomCellForExistedCustomer*>(table->cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->lbl_customerCode().text(), "C1001");
  EXPECT_EQ(cell->lbl_name().text(), "Harbor Outfitters");

  // Back: nothing is sent, the form keeps its input.
  ASSERT_TRUE(t.h->tapBarItem(matches->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
  t.waitForRequests();
  EXPECT_EQ(t.top<ManualViewController>(), form);
  EXPECT_EQ(t.calls("InsertNewCustomerForManual"), 0);
  EXPECT_EQ(form->textField(F::Name).text(), "Harbor Outfitters");

  // Create anyway: exactly one insert, on the form's return.
  save(*form);
  matches = t.top<ExistedCustomerViewController>();
  ASSERT_NE(matches, nullptr);
  ASSERT_TRUE(t.h->tap(matches->createNewCustomerButton())) << t.h->dump();
  t.waitForRequests();
  EXPECT_EQ(t.calls("InsertNewCustomerForManual"), 1);
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "NEW400");
  ASSERT_NE(t.top<OrderListViewController>(), nullptr);
  t.app.delegate->navigationController->popViewControllerAnimated(false);
  t.waitForRequests();
  EXPECT_EQ(t.calls("InsertNewCustomerForManual"), 1);  // the flag was cleared before the request
  EXPECT_FALSE(t.app.delegate->settings().createNewCustomerFlag);
}

// A match's name and address longer than their columns are cut, and no fault of the layout: a
// long press reads each whole while the matches stay, and a tap on the cut name still takes it.
TEST_F(NewCustomers, AMatchsCutNameAndAddressReadWholeByALongPressAndATapTakesIt) {
  const std::string name = "Harbor Outfitters of the Columbia River Gorge and Coast";
  t.server.withState([&](backoffice::State& s) {
    s.catalogue.customers.push_back({{"Code", "C1200"}, {"Name", name},
                                     {"Addr1", "4400 Marine Drive, Pier 12, Warehouse B, North Annex"},
                                     {"Phone", "555-0199"}, {"PriceLevel", "1"}, {"OrderDiscountRate", 0},
                                     {"Stores", json::array()}});
  });
  itemListStandsIn();
  auto* form = openForm();
  ASSERT_NE(form, nullptr);
  fill(*form, "NEW600", name);  // the name matches
  save(*form);
  auto* matches = t.top<ExistedCustomerViewController>();
  ASSERT_NE(matches, nullptr) << t.h->dump();
  ASSERT_EQ(matches->existedListTableView()->numberOfRowsInSection(0), 1);
  auto* cell = dynamic_cast<CustomCellForExistedCustomer*>(matches->existedListTableView()->cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_TRUE(ui::harness::cutTexts(*t.h).empty()) << ::testing::PrintToString(ui::harness::cutTexts(*t.h));
  const auto hold = ui::LongPressGestureRecognizer::kMinimumPressDuration + std::chrono::milliseconds(100);
  for (ui::Label* label : {static_cast<ui::Label*>(&cell->lbl_name()), static_cast<ui::Label*>(&cell->lbl_address1())}) {
    SCOPED_TRACE(label->text());
    EXPECT_TRUE(label->isTextCut());
    ASSERT_TRUE(t.h->longPress(label, hold));
    t.settle();
    ASSERT_NE(label->wholeTextView(), nullptr) << "the long press showed nothing";
    EXPECT_TRUE(ui::harness::showsTextWhole(*t.h, *label->wholeTextView(), label->text())) << t.h->dump();
    EXPECT_EQ(t.top<ExistedCustomerViewController>(), matches) << "the long press took the match";
    ASSERT_TRUE(t.h->tap(label->wholeTextView()));
  }
  ASSERT_TRUE(t.h->tap(&cell->lbl_name()));
  t.settle();
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "C1200");
  EXPECT_TRUE(itemListOpen());
}

TEST_F(NewCustomers, PickingAMatchTakesItsCodeLevelAndRate) {
  t.server.withState([](backoffice::State& s) {
    // A customer kept without a price level.
    s.catalogue.customers.push_back({{"Code", "C1100"}, {"Name", "Harbor Outfitters"}, {"Addr1", "1 Pier"},
                                     {"Phone", "555-0100"}, {"OrderDiscountRate", 5}, {"Stores", json::array()}});
  });
  struct Case {
    const char* fixed;
    double setting;
    int row;
    const char* code;
    const char* level;
    double rate;
  };
  const Case cases[] = {
      {"AUTO", 0, 0, "C1001", "1", 0},
      {"AUTO", 0, 1, "C1100", "1", 5},  // no "PriceLevel": the default level
      {"3", 2.5, 1, "C1100", "3", 2.5},
  };
  itemListStandsIn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    t.app.delegate->globalSO().fixedPriceLevel = c.fixed;
    t.app.delegate->settings().showOrderDiscountRateFromServer = c.setting;
    auto* form = openForm();
    ASSERT_NE(form, nullptr);
    fill(*form, "NEW500", "harbor outfitters");
    save(*form);
    auto* matches = t.top<ExistedCustomerViewController>();
    ASSERT_NE(matches, nullptr);
    ASSERT_EQ(matches->existedListTableView()->numberOfRowsInSection(0), 2);
    ASSERT_TRUE(t.h->chooseRow(*matches->existedListTableView(), {0, c.row})) << t.h->dump();
    t.settle();
    const auto& so = t.app.delegate->globalSO();
    EXPECT_EQ(so.customerID, c.code);
    EXPECT_EQ(so.storeID, c.code);
    EXPECT_EQ(so.priceLevel, c.level);
    EXPECT_EQ(so.orderDiscountRate, c.rate);
    EXPECT_TRUE(itemListOpen());
    EXPECT_EQ(t.calls("InsertNewCustomerForManual"), 0);
    t.app.delegate->navigationController->popToRootViewControllerAnimated(false);
    t.settle();
  }
}

TEST_F(NewCustomers, TakenCodeIsRefusedWithTheServersTextAndTheInputKept) {
  auto* form = openForm();
  ASSERT_NE(form, nullptr);
  fill(*form, "C1002", "Someone New");
  save(*form);  // the code matches C1002
  auto* matches = t.top<ExistedCustomerViewController>();
  ASSERT_NE(matches, nullptr);
  ASSERT_TRUE(t.h->tap(matches->createNewCustomerButton()));
  t.waitForRequests();
  ASSERT_EQ(t.alertMessages(), std::vector<std::string>{"Customer code C1002 already exists."});
  EXPECT_EQ(t.top<ManualViewController>(), form);
  t.press("OK");
  t.h->advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(form->textField(F::Code).isFirstResponder());
  EXPECT_EQ(form->textField(F::Name).text(), "Someone New");
  EXPECT_EQ(form->textField(F::Code).text(), "C1002");
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "");

  // A transport failure: the application's message, the input kept.
  t.server.setFault("GetExistCustomerInfo", backoffice::Fault::serverError());
  retype(*form, F::Code, "NEW600");
  save(*form);
  ASSERT_EQ(t.app.alerts().size(), 1u);
  EXPECT_NE(t.app.alerts()[0].message.find("Webservice Server Error"), std::string::npos);
  EXPECT_EQ(form->textField(F::Code).text(), "NEW600");
}

TEST_F(NewCustomers, TheCodeKeyboardGivesWayToSaveAndTheOtherFields) {
  auto* form = openForm();
  ASSERT_NE(form, nullptr);
  ui::TextField& code = form->textField(F::Code);
  // Return ends the code: the keyboard goes, Save and Phone 1 are in reach.
  ASSERT_TRUE(t.h->type(&code, "new700"));
  ASSERT_TRUE(t.app.delegate->window->isKeyboardVisible());
  t.h->pressReturn();
  t.settle();
  EXPECT_FALSE(code.isFirstResponder());
  EXPECT_FALSE(t.app.delegate->window->isKeyboardVisible());
  EXPECT_TRUE(t.alertMessages().empty());
  EXPECT_TRUE(t.h->isReachable(form->saveButton()));
  ASSERT_TRUE(t.h->scrollIntoReach(*form->tableView(), &form->textField(F::Phone1))) << t.h->dump();
  ASSERT_TRUE(t.h->type(&form->textField(F::Phone1), "5035550100"));
  // "Done" above the code's keyboard puts it away too.
  ASSERT_TRUE(t.h->scrollIntoReach(*form->tableView(), &code)) << t.h->dump();
  ASSERT_TRUE(t.h->type(&code, "1"));
  ASSERT_TRUE(t.h->tapText("Done")) << t.h->dump();
  EXPECT_FALSE(code.isFirstResponder());
  EXPECT_FALSE(t.app.delegate->window->isKeyboardVisible());
  EXPECT_EQ(code.text(), "NEW7001");
  // With the keyboard still up, Save is reached as well.
  ASSERT_TRUE(t.h->type(&code, "2"));
  EXPECT_TRUE(t.h->scrollIntoReach(*form->tableView(), form->saveButton())) << t.h->dump();
  EXPECT_TRUE(code.isFirstResponder());
  // Return on a code the check refuses: its alert, and OK brings the code back into focus.
  t.h->typeText(".");
  t.h->pressReturn();
  t.settle();
  ASSERT_EQ(t.alertMessages(), std::vector<std::string>{kCustomerCodeInvalid});
  t.press("OK");
  t.h->advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(code.isFirstResponder());
}

TEST_F(NewCustomers, TheSalesRepRowShowsWithItsOptionAndItsChoiceIsSent) {
  t.app.delegate->settings().isNewCustomerSalesRepOption = true;
  itemListStandsIn();
  auto* form = openForm();
  ASSERT_NE(form, nullptr);
  fill(*form, "NEW210", "Quay Traders");
  pick(*form, F::SalesRep1, "R2");
  save(*form);
  ASSERT_EQ(t.calls("InsertNewCustomerForManual"), 1);
  EXPECT_EQ(t.server.received("InsertNewCustomerForManual")[0].param("salesRep1Code"), "R2");
  EXPECT_TRUE(itemListOpen());
}

// The form's choice fields (those it gives a wheel of rows) take no typed text: letters and a
// date typed or pasted on a desktop keyboard at most turn the wheel to a row beginning with
// them, and the saved customer carries only entries of the lists.
TEST_F(NewCustomers, ChoiceFieldsTakeNoTypedTextAndTheSaveSendsOnlyEntriesOfTheirLists) {
  t.app.delegate->settings().isNewCustomerSalesRepOption = true;
  itemListStandsIn();
  auto* form = openForm();
  ASSERT_NE(form, nullptr);
  fill(*form, "NEW211", "Tide Mills");
  std::vector<F> choices;
  for (int i = 0; i < kCustomerFieldCount; ++i)
    if (form->textField(F(i)).inputWheel()) choices.push_back(F(i));
  ASSERT_EQ(choices, (std::vector<F>{F::State, F::Country, F::SalesRep1}));
  const auto& so = t.app.delegate->globalSO();
  auto entries = [&](F f) -> const json& {
    return f == F::State ? so.stateArray : f == F::Country ? so.countryArray : so.salesRepArray;
  };
  auto isEntry = [&](F f, const std::string& text) {
    for (const auto& e : entries(f))
      if (e == text) return true;
    return false;
  };
  for (F f : choices) {
    ui::TextField& field = form->textField(f);
    SCOPED_TRACE(field.placeholder());
    ASSERT_TRUE(reach(*form, field)) << t.h->dump();
    ASSERT_TRUE(t.h->tap(&field)) << t.h->dump();
    for (const std::string typed : {"ZZ", "Atlantis", "02/30/2026"}) {
      SCOPED_TRACE(typed);
      const std::string before = field.text();
      t.h->typeText(typed);
      EXPECT_TRUE(field.text() == before || isEntry(f, field.text())) << field.text();
      t.h->deleteBackward(2);
      t.h->paste(typed);
      EXPECT_TRUE(field.text() == before || isEntry(f, field.text())) << field.text();
    }
    // A letter that begins an entry turns the wheel to it.
    const std::string last = entries(f).back().get<std::string>();
    t.h->typeText(last.substr(0, 1));
    EXPECT_TRUE(isEntry(f, field.text())) << field.text();
    EXPECT_EQ(field.text().substr(0, 1), last.substr(0, 1));
  }
  pick(*form, F::State, "OR");  // the fixture's "ABCD" is longer than a state may be
  save(*form);
  ASSERT_EQ(t.calls("InsertNewCustomerForManual"), 1) << ::testing::PrintToString(t.alertMessages());
  const auto sent = t.server.received("InsertNewCustomerForManual")[0];
  EXPECT_TRUE(isEntry(F::State, sent.param("state"))) << sent.param("state");
  EXPECT_TRUE(isEntry(F::Country, sent.param("country"))) << sent.param("country");
  EXPECT_TRUE(isEntry(F::SalesRep1, sent.param("salesRep1Code"))) << sent.param("salesRep1Code");
}

TEST_F(NewCustomers, StatePickerKeepsTheChoiceApartFromTheFieldAndReopensOnIt) {
  t.app.delegate->globalSO().stateArray = json::array({"Oregon", "Vermont"});
  auto field = ui::makeView<StatePickerKeyboard>({0, 0, 200, 30});
  field->setText("typed");
  auto first = field->inputView();
  auto* picker = field->picker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->numberOfRowsInComponent(0), 2);
  picker->userSelectRow(1, 0);
  EXPECT_EQ(field->selectedString(), "Vermont");
  EXPECT_EQ(field->text(), "typed");
  // A new picker each time, showing the last choice 0.2 s later.
  auto second = field->inputView();
  EXPECT_NE(second, first);
  EXPECT_NE(field->picker(), picker);
  t.h->advance(std::chrono::milliseconds(200));
  EXPECT_EQ(field->picker()->selectedRowInComponent(0), 1);
}

TEST_F(NewCustomers, LogoutFromAFormResetsTheOrderAndClosesTheNavigation) {
  auto* form = openForm();
  ASSERT_NE(form, nullptr);
  t.app.delegate->globalSO().customerID = "C1001";
  askLogout(*form);
  t.settle();
  ASSERT_EQ(t.alertMessages(), std::vector<std::string>{"Do you wish to logout?"});
  t.press("No");
  EXPECT_EQ(t.top<ManualViewController>(), form);
  askLogout(*form);
  t.settle();
  t.press("Yes");
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "");
  EXPECT_TRUE(t.app.delegate->settings().logoutFlag);
}

// Every key of the matches' answer in every wrong shape a server can give it: the matches
// of a form filled once, asked again by Save after each answer, and the form still there.
TEST_F(NewCustomers, MatchesInEveryWrongShapeAreRefusedWithAMessageAndTheFormKept) {
  using namespace test_support::server_values_sweep;
  ManualViewController* form = nullptr;
  Road road{"GetExistCustomerInfo",
            [&] {
              form = openForm();
              if (!form) return false;
              fill(*form, "NEW400", "Harbor Outfitters");
              return true;
            },
            [&] { save(*form); },
            [&] {
              auto* matches = t.top<ExistedCustomerViewController>();
              return matches && matches->existedListTableView()->numberOfRowsInSection(0) == 1;
            },
            [&] {
              if (auto* matches = t.top<ExistedCustomerViewController>())
                t.h->tapBarItem(matches->navigationItem().leftBarButtonItem());  // Back
              t.waitForRequests();
            }};
  Sweep<OrderRoadHarness>(t).run(road);
  EXPECT_EQ(t.calls("InsertNewCustomerForManual"), 0);
}

// Every key of the save's answer in every wrong shape a server can give it: a new form for
// each try, filled with a customer the server does not know yet.
TEST_F(NewCustomers, ASaveAnswerInEveryWrongShapeIsRefusedWithAMessageAndTheFormKept) {
  using namespace test_support::server_values_sweep;
  itemListStandsIn();
  int tries = 0;
  Road road{"InsertNewCustomerForManual",
            [&] { return true; },
            [&] {
              auto* form = openForm();
              if (!form) return;
              ++tries;
              fill(*form, "NEW5" + std::to_string(tries), "Quay Traders " + std::to_string(tries));
              save(*form);
            },
            [&] { return itemListOpen() && t.app.delegate->globalSO().priceLevel == "1"; },
            [&] {
              t.app.delegate->navigationController->popToRootViewControllerAnimated(false);
              t.settle();
            }};
  Sweep<OrderRoadHarness>(t).run(road);
}

}  // namespace
}  // namespace orvo
