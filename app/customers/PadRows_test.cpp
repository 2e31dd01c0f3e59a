// Every field of the customer screens that shows a pad takes what that pad gives, reached as a
// user reaches it: the zip, phones and faxes of the new customer's form. The row names the pad
// each field must show; the table of texts and what each pad lets in is the harness's
// (PadEntries.h).
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/customers/CustomerViewController.h"
#include "app/customers/ManualViewController.h"
#include "app/customers/NewCustomerSelectorViewController.h"
#include "app/customers/StatePickerKeyboard.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/harness/PadEntries.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {
namespace customer_pad_rows_test {

using nlohmann::json;
using test_support::OrderRoadHarness;
using F = CustomerField;

// Each field of the manual form with a pad, and the pad; every other field has none.
TEST(CustomerPadRow, ManualViewController_textField) {
  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  t.launch();
  // The customer screen's " NEW ", then the manual form.
  t.app.delegate->navigationController->pushViewController(makeScreen("CustomerView"), false);
  t.settle();
  auto* customers = t.top<CustomerViewController>();
  ASSERT_NE(customers, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tap(&customers->searchBarView()->cancelButton()));
  t.settle();
  auto* menu = t.top<NewCustomerSelectorViewController>();
  ASSERT_NE(menu, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tap(menu->manualButton()));
  t.settle();
  auto* form = t.top<ManualViewController>();
  ASSERT_NE(form, nullptr) << t.h->dump();

  const std::pair<F, ui::KeyboardType> pads[] = {
      {F::Zip, ui::KeyboardType::NumberPad},   {F::Phone1, ui::KeyboardType::PhonePad},
      {F::Phone2, ui::KeyboardType::PhonePad}, {F::Fax1, ui::KeyboardType::PhonePad},
      {F::Fax2, ui::KeyboardType::PhonePad},
  };
  // No other field of the form shows a pad that this row does not try.
  for (int f = int(F::Code); f <= int(F::SalesRep1); ++f) {
    const ui::KeyboardType shown = form->textField(F(f)).padType();
    const bool pad = shown == ui::KeyboardType::NumberPad || shown == ui::KeyboardType::DecimalPad ||
                     shown == ui::KeyboardType::PhonePad;
    const bool tried = std::any_of(std::begin(pads), std::end(pads), [&](const auto& p) { return int(p.first) == f; });
    EXPECT_EQ(pad, tried) << "field " << f << " shows the " << ui::harness::padName(shown);
  }
  for (const auto& [f, pad] : pads) {
    SCOPED_TRACE("field " + std::to_string(int(f)));
    ui::TextField& field = form->textField(f);
    // Dragged into reach, with the keyboard put away by its "Done" where it covers the field.
    if (!t.h->scrollIntoReach(*form->tableView(), &field) && t.h->tapText("Done")) {
      t.settle();
      t.h->scrollIntoReach(*form->tableView(), &field);
    }
    ASSERT_TRUE(t.h->type(&field, "")) << t.h->dump();
    const auto entries = ui::harness::enterPadTexts(*t.app.delegate->window, field, pad);
    EXPECT_EQ(ui::harness::padMisses(entries), std::vector<std::string>{});
  }
}

// The state's picker keyboard (its input view made each time it is asked for) shows a wheel of
// the server's states, no pad: what is typed or pasted into it puts no text in.
TEST(CustomerPadRow, StatePickerKeyboard_inputView) {
  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  t.launch();
  t.app.delegate->globalSO().stateArray = json::array({"Oregon", "Vermont"});
  auto field = ui::makeView<StatePickerKeyboard>({20, 120, 200, 30});
  field->setText("State");
  t.app.delegate->window->rootViewController()->view().addSubview(field);
  t.settle();
  ASSERT_TRUE(t.h->tap(field.get())) << t.h->dump();
  ASSERT_NE(field->picker(), nullptr);
  EXPECT_EQ(field->inputWheel(), field->picker());
  EXPECT_EQ(ui::harness::wheelMisses(*t.app.delegate->window, *field), std::vector<std::string>{});
  EXPECT_EQ(field->text(), "State");
}

}  // namespace customer_pad_rows_test
}  // namespace
}  // namespace orvo
