#pragma once
// A server's cut text read whole on a real screen, as a user reads it: the label is cut; its
// type's touch (a long press on a row that a tap chooses, a tap elsewhere) shows the text whole
// where it stands, and does nothing else; a tap on the box folds it away. Needs a manual clock
// (`foundation::ScopedManualClock`) for the long press. Header-only; test code (uses Google
// Test).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/ui/Gesture.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextView.h"
#include "platform/ui/harness/Harness.h"
#include "platform/ui/harness/TextFit.h"

namespace orvo::test_support {

enum class ReadBy { LongPress, Tap };

// `label` is cut, and `by` on it shows its text whole while `nothingElse` still holds (the
// screen stays, no row is chosen); a tap on the box folds it.
inline void expectReadWhole(ui::harness::Harness& h, ui::Label& label, ReadBy by,
                            const std::function<bool()>& nothingElse) {
  SCOPED_TRACE(label.text());
  ASSERT_TRUE(label.isTextCut()) << "the text shows whole: the case reads nothing";
  const auto hold = ui::LongPressGestureRecognizer::kMinimumPressDuration + std::chrono::milliseconds(100);
  ASSERT_TRUE(by == ReadBy::LongPress ? h.longPress(&label, hold) : h.tap(&label)) << "no touch reaches the label";
  h.advance(std::chrono::seconds(1));  // a tap waits for nothing: the press's time runs out unheld
  ui::TextView* box = label.wholeTextView();
  ASSERT_NE(box, nullptr) << (by == ReadBy::LongPress ? "the long press" : "the tap") << " showed nothing";
  EXPECT_TRUE(ui::harness::showsTextWhole(h, *box, label.text())) << h.dump();
  EXPECT_TRUE(nothingElse()) << "the touch did more than show the text";
  h.advance(std::chrono::seconds(1));  // read, then folded: not a second tap of the first
  ASSERT_TRUE(h.tap(box));
  h.runPending();
  EXPECT_EQ(label.wholeTextView(), nullptr) << "a tap on the box left it";
}

}  // namespace orvo::test_support
