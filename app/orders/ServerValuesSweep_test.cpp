// Every key that an answer method reads, fed through the back office and the screens in
// every wrong shape a server can give it (a word, a Boolean, a list, an object, a blank, a
// line break, a 1 MB text, a huge number, "1e400", a value nested 100,000 deep, missing),
// one operation's road at a time: the application does not crash, the user sees a message
// for a value that has not its key's form, nothing wrong ever reaches the back office in a
// later request (the fixture checks every field it receives), and the road still goes on
// once the server answers as it should.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/AnswerForms.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SoapPrint.h"
#include "platform/foundation/Clock.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {
namespace server_values_sweep_test {

using nlohmann::json;
using namespace std::chrono_literals;
using answer_forms::Form;
using test_support::OrderRoadHarness;

// A value too deep to build stands in the answer as this text, which the fixture replaces.
constexpr const char* kDeepMarker = "\x01" "deep value" "\x01";
constexpr int kDeepLevels = 100000;

enum class Shape { Word, Boolean, List, Object, Blank, LineBreak, Megabyte, Huge, Exponent, Deep, Missing };

struct Kind {
  const char* name;
  Shape shape;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"a word", Shape::Word},           {"a Boolean", Shape::Boolean},     {"a list", Shape::List},
      {"an object", Shape::Object},      {"a blank", Shape::Blank},         {"a line break", Shape::LineBreak},
      {"a 1 MB text", Shape::Megabyte},  {"a huge number", Shape::Huge},    {"1e400", Shape::Exponent},
      {"nested 100,000 deep", Shape::Deep}, {"missing", Shape::Missing},
  };
  return k;
}

json valueOf(Shape s) {
  switch (s) {
    case Shape::Word: return "Harbor";
    case Shape::Boolean: return true;
    case Shape::List: return json::array({"C1003"});
    case Shape::Object: return json{{"c", 1}};
    case Shape::Blank: return "   ";
    case Shape::LineBreak: return "C10\n03";
    case Shape::Megabyte: return std::string(1 << 20, '7');
    case Shape::Huge: return 1e300;
    case Shape::Exponent: return "1e400";
    case Shape::Deep: return kDeepMarker;
    case Shape::Missing: return nullptr;
  }
  return nullptr;
}

// Whether a shape is wrong for a form, as the back office's documents describe its values
// (written out here, not asked of the checker). A word is a code, a text, a price level
// ("AUTO"), a file name and base64 letters; "1e400" a code, a text, a file name and base64;
// blanks are a text and a phone number's spacing; base64 may be cut into lines. Missing values are "" unless the key is required.
bool wrongFor(Form form, Shape s, bool required) {
  switch (s) {
    case Shape::Boolean:
    case Shape::List:
    case Shape::Object:
    case Shape::Megabyte:
    case Shape::Huge:
    case Shape::Deep: return true;
    case Shape::Missing: return required;
    case Shape::Word: return form == Form::DiscountRate || form == Form::Date || form == Form::Phone;
    case Shape::Exponent: return form != Form::Code && form != Form::Text && form != Form::Line &&
                                 form != Form::FileName && form != Form::Picture;
    case Shape::Blank: return form != Form::Text && form != Form::Line && form != Form::Phone;
    case Shape::LineBreak: return form != Form::Text && form != Form::Picture;
  }
  return true;
}

// Puts `value` (nothing: takes the key out) where `steps` lead, in the first row of a list
// and the first value of an object only; a member read as JSON text is written back as text.
void place(json& node, std::string_view steps, const std::string& key, const json& value) {
  if (steps.empty()) {
    if (!node.is_object()) return;
    if (value.is_null())
      node.erase(key);
    else
      node[key] = value;
    return;
  }
  const size_t slash = steps.find('/');
  std::string_view step = steps.substr(0, slash);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : steps.substr(slash + 1);
  const bool jsonText = step.back() == '~';
  if (jsonText) step.remove_suffix(1);
  json* child = nullptr;
  if (step == "[]" || step == "{}") {
    if (node.empty() || (!node.is_array() && !node.is_object())) return;
    child = &*node.begin();
    if (rest.empty() && key.empty() && !jsonText) {
      *child = value;
      return;
    }
  } else {
    if (!node.is_object() || !node.contains(std::string(step))) return;
    child = &node[std::string(step)];
  }
  if (!jsonText) {
    place(*child, rest, key, value);
    return;
  }
  json inner = child->is_string() ? json::parse(child->get<std::string>(), nullptr, false) : json();
  if (inner.is_discarded()) return;
  place(inner, rest, key, value);
  *child = inner.dump();
}

// The answer of `operation` with the key of `form` in `shape`. A deep value goes in as text:
// the placeholder as the answer writes it (escaped once per JSON text it sits in) gives way
// to 100,000 opening and closing brackets.
backoffice::Fault faultFor(const answer_forms::KeyForm& form, Shape shape) {
  const std::string at(form.at), key(form.key);
  backoffice::Fault f = backoffice::Fault::reshaped([at, key, shape](json& a) { place(a, at, key, valueOf(shape)); });
  if (shape == Shape::Deep) {
    std::string written = json(kDeepMarker).dump();
    for (char c : at)
      if (c == '~') written = json(written).dump().substr(1, json(written).dump().size() - 2);
    f.replaceText = {{written, std::string(kDeepLevels, '[') + std::string(kDeepLevels, ']')}};
  }
  return f;
}

void seedSavedOrder(backoffice::BackOfficeServer& server, const std::string& number) {
  server.withState([&](backoffice::State& s) {
    s.salesOrders[number] = {
        {"OrderNumber", number}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"}, {"LoginId", "demo"},
        {"DivisionCode", "01"},   {"PDupNum", ""},        {"PriceLevel", "2"},
        {"Header",
         {{"canceldate", "11/30/2026"}, {"shipdate", "11/01/2026"}, {"term", "NET30"}, {"paymentcode", "CHK"},
          {"shipvia", "UPS"}, {"ordertype", "PRE"}, {"email1", "old@example.com"}, {"phone1", "555-0199"},
          {"pono", "PO-1"}, {"soHold", "Hold"}, {"customerPriority", ""}, {"memo", ""}, {"salesRepCode", ""}}},
        {"Items", json::array({{{"Barcode", "400000000002"}, {"Qty", "4"}, {"Price", "7.00"}}})},
        {"OrderDate", "12/01/2026 10:00:00"}, {"UpdateDate", "12/01/2026 10:00:00"}, {"Signature", "c2lnbg=="}};
  });
}

// One road of the application to an operation: how a user gets there once, the taps that
// send the operation again, what shows it went on, and how to come back for the next try.
struct Road {
  std::string operation;
  std::function<bool()> open;
  std::function<void()> send;
  std::function<bool()> wentOn;
  std::function<void()> back;
  // Told after each answer whether it showed an alert (a road whose next send depends on
  // what the screen took).
  std::function<void(bool alerted)> told = nullptr;
};

class ServerValuesSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
  }

  // Presses the first button of every alert on screen; their messages (cut to a readable
  // length: a server's 1 MB error text is shown as it came).
  std::vector<std::string> answerAlerts() {
    std::vector<std::string> out;
    for (int guard = 0; guard < 8; ++guard) {
      const auto alerts = t.app.alerts();
      if (alerts.empty()) break;
      out.push_back(alerts[0].message.substr(0, 300));
      if (!t.h->pressAlertButton(alerts[0].buttons.empty() ? "OK" : alerts[0].buttons[0])) break;
      t.waitForRequests();
    }
    return out;
  }

  // Feeds every key of the road's operation in every shape; the deep and 1 MB shapes go to
  // the first keys only, which reach the same readers as every other key.
  void sweep(Road& road) {
    const auto* forms = answer_forms::formsOf(road.operation);
    ASSERT_NE(forms, nullptr) << road.operation;
    ASSERT_TRUE(road.open()) << road.operation << "\n" << t.h->dump();
    int keyIndex = 0;
    for (const auto& form : forms->keys) {
      const bool heavyToo = keyIndex++ < 2;
      for (const auto& kind : kinds()) {
        if ((kind.shape == Shape::Deep || kind.shape == Shape::Megabyte) && !heavyToo) continue;
        SCOPED_TRACE(road.operation + " " + std::string(form.at) + " \"" + std::string(form.key) + "\" as " + kind.name);
        t.server.setFault(road.operation, faultFor(form, kind.shape));
        const size_t before = t.server.received(road.operation).size();
        road.send();
        t.waitForRequests();
        ASSERT_GT(t.server.received(road.operation).size(), before) << t.h->dump();
        const auto messages = answerAlerts();
        if (road.told) road.told(!messages.empty());
        if (form.form != Form::Handler && wrongFor(form.form, kind.shape, form.missing == answer_forms::Missing::Refused))
          EXPECT_FALSE(messages.empty()) << t.h->dump();
        for (const auto& m : messages) EXPECT_EQ(m.find("(null)"), std::string::npos) << m;
        road.back();
        answerAlerts();
        ASSERT_TRUE(t.app.alerts().empty()) << "an alert that cannot be answered\n" << t.h->dump().substr(0, 4000);
        ASSERT_TRUE(t.server.violations().empty()) << ::testing::PrintToString(t.server.violations());
      }
    }
    // The server answers as it should: the road goes on.
    t.server.clearFaults();
    road.send();
    t.waitForRequests();
    const auto messages = answerAlerts();
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
    EXPECT_TRUE(road.wentOn()) << road.operation << "\n" << t.h->dump();
    EXPECT_TRUE(t.server.violations().empty()) << ::testing::PrintToString(t.server.violations());
  }

  // The customer search, reached as a user reaches it: order type, then New.
  CustomerViewController* openCustomers() {
    t.openOrderType();
    auto* types = t.top<SoOrderTypeViewController>();
    if (!types) return nullptr;
    t.h->chooseRow(*types->tableView(), {0, 1});
    t.settle();
    auto* selector = t.top<SoSelectorViewController>();
    if (!selector) return nullptr;
    t.h->tap(selector->newButton());
    t.settle();
    return t.top<CustomerViewController>();
  }
  void search(const std::string& text) {
    auto* customers = t.top<CustomerViewController>();
    if (!customers) return;
    auto& field = customers->searchBarView()->searchField();
    if (!field.isFirstResponder()) t.h->tap(&field);
    t.h->deleteBackward(int(field.text().size()));
    t.h->typeText(text);
    t.h->pressReturn();
  }
  void popTo(const std::string& nib) {
    for (int guard = 0; guard < 4 && t.topScreen() && t.topScreen()->nibName() != nib; ++guard) {
      if (auto* nav = t.topScreen()->navigationController()) nav->popViewControllerAnimated(false);
      t.settle();
    }
  }

  // The item list, and the barcodes a scan sends in turn: a scan of the item on display
  // (or of the one whose answer was refused, which leaves that item on display) only adds
  // a unit without asking the server, so the next code is neither.
  OrderListViewController* list = nullptr;
  std::string lastScanned, onDisplay;
  void scanNext() {
    for (const char* code : {"400000000002", "400000000003", "400000000014"})
      if (code != lastScanned && code != onDisplay) {
        lastScanned = code;
        break;
      }
    t.app.devices->raiseBarcode(lastScanned);
  }
  // NEXT of the item on display, then the list's button: the header opens and loads.
  void openHeader() {
    if (list->isDetailShowing()) {
      t.h->tapBarItem(list->nextBarButtonItem());
      t.waitForRequests();
    }
    t.h->tap(list->btn_NextToGoToOrderInfoViewButton());
    t.settle();
    t.h->advance(100ms);
  }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
};

TEST_F(ServerValuesSweep, EveryOperationTheBackOfficeAnswersHasTheFormsOfItsKeysDeclared) {
  for (const auto& op : backoffice::operationTable()) {
    SCOPED_TRACE(op.name);
    EXPECT_NE(answer_forms::formsOf(op.name), nullptr);
  }
}

TEST_F(ServerValuesSweep, OrderTypes) {
  Road road{"GetSoOrderType",
            [&] { return true; },
            [&] { t.openOrderType(); },
            [&] {
              auto* types = t.top<SoOrderTypeViewController>();
              return types && types->tableView()->numberOfRowsInSection(0) > 0;
            },
            [&] {
              if (auto* types = t.top<SoOrderTypeViewController>()) types->dismissViewControllerAnimated(false);
              t.settle();
            }};
  sweep(road);
}

TEST_F(ServerValuesSweep, CustomerSearch) {
  Road road{"GetCustomer",
            [&] { return openCustomers() != nullptr; },
            [&] { search("harbor"); },
            [&] {
              auto* customers = t.top<CustomerViewController>();
              return customers && customers->tableView()->numberOfSections() > 0;
            },
            [&] {}};
  sweep(road);
}

TEST_F(ServerValuesSweep, StoresOfACustomer) {
  Road road{"GetStoreForCustomer",
            [&] {
              if (!openCustomers()) return false;
              search("harbor");
              t.waitForRequests();
              return true;
            },
            [&] {
              t.h->chooseRow(*t.top<CustomerViewController>()->tableView(), {0, 0});
              t.settle();
            },
            [&] {
              auto* stores = t.top<StoreViewController>();
              return stores && stores->tableView()->numberOfRowsInSection(0) > 0;
            },
            [&] {
              // Back on the list the search field takes the keyboard again; the search key
              // puts it away.
              popTo("CustomerView");
              search("harbor");
              t.waitForRequests();
            }};
  sweep(road);
}

TEST_F(ServerValuesSweep, ItemPrices) {
  Road road{"GetPrice",
            [&] {
              list = t.walkToItemList("harbor o", {0, 0}, 0);
              return list != nullptr;
            },
            [&] { scanNext(); },
            [&] { return list->isDetailShowing() && !list->orderListArray().empty(); },
            [&] {},
            [&](bool alerted) {
              if (!alerted) onDisplay = lastScanned;
            }};
  sweep(road);
}

TEST_F(ServerValuesSweep, HeaderOfANewOrder) {
  Road road{"GetOrderInfo",
            [&] {
              list = t.walkToItemList("maple", {0, 0}, 1);
              if (!list) return false;
              scanNext();
              t.waitForRequests();
              return !list->orderListArray().empty();
            },
            [&] { openHeader(); },
            [&] {
              auto* header = t.top<OrderInfoViewController>();
              return header && !header->saveButton()->isHidden();
            },
            [&] { popTo("OrderListView"); }};
  sweep(road);
}

TEST_F(ServerValuesSweep, HeaderOfASavedOrder) {
  seedSavedOrder(t.server, "20001");
  Road road{"GetBeforeOrderInfo",
            [&] {
              list = t.walkToItemList("maple", {0, 0}, 1);
              if (!list) return false;
              scanNext();
              t.waitForRequests();
              t.app.delegate->globalSO().orderNumber = "20001";
              return !list->orderListArray().empty();
            },
            [&] { openHeader(); },
            [&] {
              auto* header = t.top<OrderInfoViewController>();
              return header && !header->saveButton()->isHidden();
            },
            [&] { popTo("OrderListView"); }};
  sweep(road);
}

TEST_F(ServerValuesSweep, ASavedOrderLoadedOnTheItemList) {
  seedSavedOrder(t.server, "20001");
  OrderListViewController* first = nullptr;
  Road road{"GetPrevOrderList",
            [&] {
              first = t.walkToItemList("harbor o", {0, 0}, 0);
              return first != nullptr;
            },
            [&] {
              // As the order selector opens a saved order: a new item list on its number.
              t.app.delegate->AutoSaveFuncDataInit();
              t.app.delegate->globalSO().orderNumber = "20001";
              first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
              t.waitForRequests();
            },
            [&] {
              auto* opened = t.top<OrderListViewController>();
              return opened && opened != first && !opened->orderListArray().empty();
            },
            [&] {
              while (t.top<OrderListViewController>() && t.top<OrderListViewController>() != first) {
                first->navigationController()->popViewControllerAnimated(false);
                t.settle();
              }
            }};
  sweep(road);
}

// An edited order's save answers with the order's customer and store: taken when they are
// codes, kept as they were when missing, and an answer with any other form is not a save
// the order can go on from. A card captured afterwards is never filed under "(null)".
TEST_F(ServerValuesSweep, TheSaveOfAnEditedOrderNeverTakesACustomerOfAnotherForm) {
  seedSavedOrder(t.server, "20001");
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"both missing", [](json& a) { a.erase("CustomerId"), a.erase("StoreId"); }, true},
      {"null", [](json& a) { a["CustomerId"] = nullptr; }, true},
      {"a list", [](json& a) { a["CustomerId"] = json::array({"C1003"}); }, false},
      {"an object", [](json& a) { a["StoreId"] = json{{"c", 1}}; }, false},
      {"a line break", [](json& a) { a["CustomerId"] = "C10\n03"; }, false},
      {"a 1 MB text", [](json& a) { a["StoreId"] = std::string(1 << 20, 'S'); }, false},
      {"a huge number", [](json& a) { a["CustomerId"] = 1e300; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.app.delegate->globalSO().orderNumber.clear();
    auto* header = t.walkToHeader({"400000000002"}, "20001");
    ASSERT_NE(header, nullptr) << t.h->dump();
    const std::string customer = t.app.delegate->globalSO().customerID, store = t.app.delegate->globalSO().storeID;
    t.server.setFault("EditOrder", backoffice::Fault::reshaped(c.change));
    ASSERT_TRUE(t.saveHeader(*header));
    EXPECT_EQ(t.app.delegate->globalSO().customerID, customer);
    EXPECT_EQ(t.app.delegate->globalSO().storeID, store);
    EXPECT_EQ(t.alertTitled("SO# 20001").has_value(), c.saved) << ::testing::PrintToString(t.alertMessages());
    if (!c.saved)
      EXPECT_EQ(t.alertMessages().at(0).rfind("The server's answer to EditOrder could not be used: \"", 0), 0u)
          << t.alertMessages().at(0);
    answerAlerts();
    t.server.clearFaults();
    EXPECT_TRUE(t.server.violations().empty()) << ::testing::PrintToString(t.server.violations());
    // Back to the start for the next case; a refused save keeps the order to be saved again,
    // which the next case does not want offered.
    t.app.delegate->window->rootViewController()->dismissViewControllerAnimated(false);
    t.settle();
    t.app.delegate->AutoSaveFuncDataInit();
  }
}

// A customer's discount rate is applied to every price and sent with every price request:
// one that is no percentage an order can take is refused where the list comes, so no
// "inf%" is shown and no "inf", 309-digit or negative rate is ever sent.
TEST_F(ServerValuesSweep, ACustomerDiscountRateOutsideWhatAnOrderCanTakeIsRefused) {
  ASSERT_NE(openCustomers(), nullptr);
  for (const json& rate : {json("1e400"), json(1e308), json("250"), json(-50), json("5e38")}) {
    SCOPED_TRACE(rate.dump());
    t.server.setFault("GetCustomer", backoffice::Fault::reshaped([rate](json& rows) {
      for (auto& row : rows) row["OrderDiscountRate"] = rate;
    }));
    search("harbor");
    t.waitForRequests();
    const auto messages = answerAlerts();
    ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
    EXPECT_NE(messages[0].find("\"OrderDiscountRate\" is not a discount rate from 0 to 100%"), std::string::npos)
        << messages[0];
    EXPECT_EQ(t.top<CustomerViewController>()->tableView()->numberOfSections(), 0);
  }
  // A rate in its form goes on to the item list and its price requests as it always did.
  t.server.setFault("GetCustomer", backoffice::Fault::reshaped([](json& rows) {
    for (auto& row : rows) row["OrderDiscountRate"] = "12.5";
  }));
  search("harbor o");
  t.waitForRequests();
  t.h->chooseRow(*t.top<CustomerViewController>()->tableView(), {0, 0});
  t.settle();
  EXPECT_EQ(answerAlerts(), std::vector<std::string>{"The Order Discount Rate 12.50% is applied."});
  t.server.clearFaults();
  t.h->chooseRow(*t.top<StoreViewController>()->tableView(), {0, 0});
  t.waitForRequests();
  ASSERT_NE(t.top<OrderListViewController>(), nullptr) << t.h->dump();
  t.app.devices->raiseBarcode("400000000002");
  t.waitForRequests();
  ASSERT_FALSE(t.server.received("GetPrice").empty());
  EXPECT_EQ(t.server.received("GetPrice").back().param("OrderDiscountRate"), "12.500000");
  EXPECT_TRUE(t.server.violations().empty()) << ::testing::PrintToString(t.server.violations());
}

// A document's name from the server is one segment of its address: it cannot add a
// folder, a query or a fragment.
TEST_F(ServerValuesSweep, ADocumentsNameIsEscapedWhereItGoesIntoItsAddress) {
  const std::string url = SoapPrint::documentUrl("10001 a?b#c%d");
  EXPECT_NE(url.find("/pdf/SO10001%20a%3Fb%23c%25d.pdf"), std::string::npos) << url;
  EXPECT_EQ(url.find('?'), std::string::npos) << url;
  EXPECT_EQ(url.find('#'), std::string::npos) << url;
}

}  // namespace server_values_sweep_test
}  // namespace
}  // namespace orvo
