// The transaction-type field as the card screen's layout would hold it: tapped, its picker
// comes up as the keyboard with the two types, opens on the row its owner set, and a row
// turned by a finger gives the type's code without touching the field's text.
#include "app/payments/SettingPickerKeyboard.h"

#include <gtest/gtest.h>

#include "app/payments/CcViewController.h"
#include "platform/ui/Window.h"
#include "testing/app/PaymentTestSupport.h"

namespace orvo {
namespace {

// The card screen open, with a field of its own on it that shows "Type".
class SettingPickerKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    screen = t.openCardScreen();
    ASSERT_NE(screen, nullptr);
    field = ui::makeView<SettingPickerKeyboard>({20, 120, 200, 30});
    field->setText("Type");
    screen->view().addSubview(field);
  }
  test_support::PaymentHarness t;
  std::shared_ptr<CcViewController> screen;
  std::shared_ptr<SettingPickerKeyboard> field;
};

TEST_F(SettingPickerKeyboardTest, TheTypesPickedByAFingerGiveTheirCodesAndTheFieldKeepsItsText) {
  EXPECT_EQ(field->selectedString(), "");

  struct Case {
    int row;
    const char* title;
    const char* code;
  };
  const Case cases[] = {{1, "Authorization & Capture", "AUTH & CAPT"}, {0, "Authorization Only", "AUTH Only"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(t.h->tap(field.get())) << t.h->dump();
    ui::PickerView* picker = field->picker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(t.h->isReachable(picker)) << t.h->dump();
    EXPECT_EQ(picker->frame().width(), 320);
    EXPECT_EQ(picker->frame().height(), 216);
    ASSERT_EQ(picker->numberOfRowsInComponent(0), 2);
    EXPECT_EQ(picker->titleForRow(0, 0), "Authorization Only");
    EXPECT_EQ(picker->titleForRow(1, 0), "Authorization & Capture");
    ASSERT_TRUE(t.h->choosePickerRow(*picker, c.row));
    EXPECT_EQ(field->selectedString(), c.code);
    EXPECT_EQ(field->text(), "Type");
    field->resignFirstResponder();
  }

  // The owner's row is the one shown when the picker comes up, with no wait.
  field->setInitRow(1);
  ASSERT_TRUE(t.h->tap(field.get()));
  EXPECT_EQ(field->picker()->selectedRowInComponent(0), 1);
  // A row the picker does not have leaves the first one showing.
  field->resignFirstResponder();
  field->setInitRow(7);
  ASSERT_TRUE(t.h->tap(field.get()));
  EXPECT_EQ(field->picker()->selectedRowInComponent(0), 0);
}

// Its wheel is made in its own input view: typed keys (a desktop keyboard, a paste) put no
// text in, a key no row begins with keeps the row, and a row's beginning turns to that row
// as a finger would.
TEST_F(SettingPickerKeyboardTest, TypingKeepsTheRowOrTurnsTheWheelAndPutsNoTextIn) {
  ASSERT_TRUE(t.h->tap(field.get())) << t.h->dump();
  ASSERT_TRUE(t.h->choosePickerRow(*field->picker(), 1));
  EXPECT_EQ(field->inputWheel(), field->picker());
  struct Case {
    const char* typed;
    bool pasted;  // whole, or key by key (each key turns on to the next row it begins)
    int row;
    const char* code;
  };
  for (const Case& c : {Case{"z", false, 1, "AUTH & CAPT"}, Case{"a", false, 0, "AUTH Only"},
                        Case{"12", false, 0, "AUTH Only"}, Case{"authorization &", true, 1, "AUTH & CAPT"},
                        Case{"AUTHORIZATION O", true, 0, "AUTH Only"}, Case{"Authorization X", true, 0, "AUTH Only"}}) {
    SCOPED_TRACE(c.typed);
    if (c.pasted)
      t.h->paste(c.typed);
    else
      t.h->typeText(c.typed);
    EXPECT_EQ(field->text(), "Type");
    EXPECT_EQ(field->picker()->selectedRowInComponent(0), c.row);
    EXPECT_EQ(field->selectedString(), c.code);
  }
  t.h->deleteBackward(2);
  EXPECT_EQ(field->text(), "Type");
  EXPECT_EQ(field->picker()->selectedRowInComponent(0), 0);
}

}  // namespace
}  // namespace orvo
