// Every field of the payment screens that shows a pad takes what that pad gives, reached as a
// user reaches it: the typed card's number, CVV and billing zip, and the CVV asked after a
// swipe. Each row names the pad the field must show; the table of texts and what each pad lets
// in is the harness's (PadEntries.h). The texts are no card data; a card taken is a test card.
#include <gtest/gtest.h>

#include "app/core/ScreenNavigation.h"
#include "app/payments/CcManualAndCameraTableViewController.h"
#include "app/payments/SettingPickerKeyboard.h"
#include "platform/ui/harness/PadEntries.h"
#include "testing/app/PaymentTestSupport.h"

namespace orvo {
namespace {
namespace payment_pad_rows_test {

using nlohmann::json;
using test_support::PaymentHarness;
using ui::harness::enterPadTexts;
using ui::harness::padMisses;

using Misses = std::vector<std::string>;

std::string withoutBlanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

// The typed card's fields with a pad. The number is shown grouped in fours (read without the
// grouping blanks) and takes digits alone: of what its decimal pad gives it refuses the point,
// and nothing else.
TEST(PaymentPadRow, CcManualAndCameraTableViewController_viewDidLoad) {
  PaymentHarness t;
  ASSERT_TRUE(t.started);
  t.app.delegate->settings().ccZipcodeFlag = true;  // the billing zip is asked
  auto form = ui::viewControllerFromInterface<CcManualAndCameraTableViewController>(
      kCcManualAndCameraTableViewController);
  form->isCcCameraMode = false;
  ASSERT_TRUE(presentInNewNavigation(*t.app.delegate->navigationController, form, false));
  t.app.drain();
  struct Row {
    const char* name;
    ui::TextField& field;
    ui::harness::FieldReading reading;
    Misses misses;
  };
  const Row rows[] = {
      {"card number", form->tf_ccnum(), withoutBlanks,
       {"typed \"2.5\": took \"25\", the pad lets in \"2.5\"", "pasted \"2.5\": took \"\", the pad lets in \"2.5\""}},
      {"CVV", form->tf_cvv(), {}, {}},
      {"billing zip", form->tf_zipcode(), {}, {}},
  };
  // A field under the keyboard is reached as a user reaches it: "Done" above the keyboard first.
  const auto reach = [&](ui::TextField& field) {
    for (int i = 0; i < 6 && !field.isFirstResponder() && !t.h->isReachable(&field); ++i)
      if (!t.h->tapText("Done")) break;
    return t.h->type(&field, "");
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(reach(r.field)) << t.h->dump();
    const auto entries = enterPadTexts(*t.app.delegate->window, r.field, ui::KeyboardType::DecimalPad);
    EXPECT_EQ(padMisses(entries, r.reading), r.misses);
  }
  // What the number takes is what it holds: a test card pasted with a line end, whole.
  ASSERT_TRUE(reach(form->tf_ccnum())) << t.h->dump();
  form->tf_ccnum().selectAll();
  t.h->deleteBackward();
  t.h->paste("4111 1111 1111 1111\n");
  EXPECT_EQ(withoutBlanks(form->tf_ccnum().text()), "4111111111111111");
}

// The CVV asked after a swipe: what it holds after a trailing blank is the CVV the screen takes.
TEST(PaymentPadRow, CcViewController_enterCvvZipcodePopup) {
  PaymentHarness t;
  ASSERT_TRUE(t.started);
  t.app.delegate->settings().ccCvvFlag = true;
  t.app.delegate->settings().ccZipcodeFlag = false;
  auto screen = t.openCardScreen();
  t.app.devices->setFinancialCard(
      json{{"accountNumber", "4111111111111111"}, {"cardholderName", "DOE/JOHN"}, {"expirationMonth", "11"},
           {"expirationYear", "2027"}});
  t.app.devices->raiseCard(std::nullopt, std::nullopt);
  t.app.drain();
  ASSERT_TRUE(t.app.runUntil([&] { return t.alertController() != nullptr; }));
  auto* prompt = t.alertController();
  ASSERT_FALSE(prompt->textFields().empty());
  ui::TextField& cvv = *prompt->textFields()[0];
  ASSERT_TRUE(t.h->type(&cvv, "")) << t.h->dump();
  EXPECT_EQ(padMisses(enterPadTexts(*t.app.delegate->window, cvv, ui::KeyboardType::NumberPad)), Misses{});
  cvv.selectAll();
  t.h->deleteBackward();
  t.h->typeText("12 3 ");
  ASSERT_TRUE(t.h->pressAlertButton("OK")) << t.h->dump();
  t.app.drain();
  EXPECT_EQ(screen->ccCvv(), "123");
  EXPECT_EQ(screen->lbl_cvv()->text(), "123");
}

// The transaction type's picker keyboard (its input view made each time it is asked for) shows
// a wheel, no pad: what is typed or pasted into it puts no text in (at most it turns the wheel
// to a row the text begins).
TEST(PaymentPadRow, SettingPickerKeyboard_inputView) {
  PaymentHarness t;
  ASSERT_TRUE(t.started);
  auto screen = t.openCardScreen();
  ASSERT_NE(screen, nullptr);
  auto field = ui::makeView<SettingPickerKeyboard>({20, 120, 200, 30});
  field->setText("Type");
  screen->view().addSubview(field);
  ASSERT_TRUE(t.h->tap(field.get())) << t.h->dump();
  ASSERT_NE(field->picker(), nullptr);
  EXPECT_EQ(field->inputWheel(), field->picker());
  EXPECT_EQ(ui::harness::wheelMisses(*t.app.delegate->window, *field), std::vector<std::string>{});
  EXPECT_EQ(field->text(), "Type");
}

}  // namespace payment_pad_rows_test
}  // namespace
}  // namespace orvo
