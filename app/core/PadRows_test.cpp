// Every field of the core screens that shows a pad takes what that pad gives, reached as a user
// reaches it: the settings screen's server address, port and time-out. The row names the pad the
// fields must show; the table of texts and what each pad lets in is the harness's (PadEntries.h).
#include <gtest/gtest.h>

#include "app/core/SettingsViewController.h"
#include "platform/ui/harness/PadEntries.h"
#include "testing/app/LoginScreensTestSupport.h"

using namespace orvo;
using orvo::test_support::LoginScreensHarness;

namespace {
namespace core_pad_rows_test {

// Scrolls the settings list with a finger until `view` can be reached, then taps it.
bool tapInList(LoginScreensHarness& t, SettingsViewController& s, ui::View* view) {
  for (int i = 0; i < 12 && !t.h->isReachable(view); ++i) t.h->swipe(s.tableView(), ui::SwipeUp, 150);
  for (int i = 0; i < 12 && !t.h->isReachable(view); ++i) t.h->swipe(s.tableView(), ui::SwipeDown, 150);
  return t.h->tap(view);
}

// Every field the settings screen makes for a typed value shows the decimal pad (the price level
// has its wheel instead, which takes no typed text), and what each holds after a pasted line's end
// or a trailing blank is what Save stores.
TEST(CorePadRow, SettingsViewController_makeField) {
  LoginScreensHarness t;
  ASSERT_TRUE(t.started);
  t.storeServer(true);
  for (const char* k : {"shipvia", "paymentcode", "salesrep", "customerpriority", "state"})
    ASSERT_TRUE(t.defaults().setString(k, "[]").inForce());
  t.launch();
  t.app.dismissAlerts();
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Settings")));
  t.h->typeText("q73");
  t.h->pressAlertButton("OK");
  t.app.drain();
  auto* s = dynamic_cast<SettingsViewController*>(t.topScreen());
  ASSERT_NE(s, nullptr) << t.h->dump();
  // Every row shown once, so that every control exists.
  ASSERT_TRUE(t.h->scrollToEdge(*s->tableView(), true));
  ASSERT_TRUE(tapInList(t, *s, s->switchWithTag(SettingsViewController::kTimeOutFunc))) << t.h->dump();
  // Each field made for a typed value, and what it is given to store.
  const std::string port = std::to_string(t.server.port());
  const std::pair<ui::TextField*, std::string> fields[] = {
      {s->serverIPTextField(), " 127.0.0.1\r\n"}, {s->portTextField(), port + " "}, {s->timeOutTextField(), "2.5\n"}};
  for (const auto& [field, stored] : fields) {
    ASSERT_NE(field, nullptr);
    SCOPED_TRACE(field->placeholder());
    ASSERT_TRUE(tapInList(t, *s, field)) << t.h->dump();
    const auto entries = ui::harness::enterPadTexts(*t.app.delegate->window, *field, ui::KeyboardType::DecimalPad);
    EXPECT_EQ(ui::harness::padMisses(entries), std::vector<std::string>{});
    field->selectAll();
    t.h->deleteBackward();
    t.h->paste(stored);
  }
  ASSERT_NE(s->priceLevelTextField(), nullptr);
  EXPECT_NE(s->priceLevelTextField()->inputWheel(), nullptr);
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Save")));
  t.app.drain();
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Settings have been saved successfully."});
  EXPECT_EQ(t.defaults().stringForKey("serverIP"), "127.0.0.1");
  EXPECT_EQ(t.defaults().stringForKey("serverPort"), port);
  EXPECT_EQ(t.defaults().stringForKey("timeOut"), "2.5");
}

}  // namespace core_pad_rows_test
}  // namespace
