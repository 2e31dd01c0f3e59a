#pragma once
// The demo walk's check of a choice wheel: the wheel is opened as a user opens it (a tap on
// its field dragged into reach, or on the button that shows it), and each of its rows must
// read as a choice: some rows, none empty and none "(null)" (a list whose rows lack the key
// the screen shows). Demo code (tools/).

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/PickerView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/harness/Harness.h"
#include "tools/DemoOrderRoad.h"

namespace demo {

// What is wrong with the rows of `wheel`: one line per empty or "(null)" row, or a line when
// it has none; empty when every row reads as a choice.
inline std::vector<std::string> unfilledWheelRows(const ui::PickerView& wheel) {
  std::vector<std::string> wrong;
  int rows = 0;
  for (int c = 0; c < wheel.numberOfComponents(); ++c)
    for (int r = 0; r < wheel.numberOfRowsInComponent(c); ++r, ++rows) {
      const std::string title = wheel.titleForRow(r, c);
      if (title.empty() || title.find("(null)") != std::string::npos)
        wrong.push_back("row " + std::to_string(r) + " reads \"" + title + "\"");
    }
  if (rows == 0) wrong.push_back("no rows");
  return wrong;
}

// Checks the rows of the wheel that `field`, just opened by the user, shows, and takes a
// screenshot of it open as `name`.
inline bool checkOpenWheel(ui::TextField* field, const std::string& name, const WalkSteps& s) {
  auto* wheel = dynamic_cast<ui::PickerView*>(field->inputView().get());
  const bool open = wheel && ui::Responder::firstResponder() == field;
  if (!s.step(name + " is open", open)) return false;
  const std::vector<std::string> wrong = unfilledWheelRows(*wheel);
  std::string rows;
  for (int r = 0; r < wheel->numberOfRowsInComponent(0) && r < 3; ++r) rows += (r ? ", " : "") + wheel->titleForRow(r, 0);
  const bool ok = s.step(name + " rows filled (" + rows + (wheel->numberOfRowsInComponent(0) > 3 ? ", ..." : "") + ")",
                         wrong.empty());
  for (const auto& w : wrong) std::printf("    wheel: %s\n", w.c_str());
  s.shot(name);
  return ok;
}

// Opens the wheel of `field` (inside `scroller`) by a tap and checks it (checkOpenWheel). The
// field stays the one being edited.
inline bool checkWheel(ui::harness::Harness& h, ui::ScrollView& scroller, ui::TextField* field,
                       const std::string& name, const WalkSteps& s) {
  if (!field) return s.step(name + ": its field is shown", false);
  h.scrollIntoReach(scroller, field);
  h.tap(field);
  s.settle();
  return checkOpenWheel(field, name, s);
}

}  // namespace demo
