#pragma once
// The demo walk's check of a choice wheel: the wheel is opened as a user opens it (a tap on
// its field dragged into reach, or on the button that shows it), each of its rows must read
// as a choice (some rows, none empty and none "(null)": a list whose rows lack the key the
// screen shows), and a row is chosen as a user chooses it. Demo code (tools/).

#include <algorithm>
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

// How the walk answers an open wheel.
struct WheelChoice {
  // The row chosen: this many rows after the one the wheel shows (round to the first).
  int rowsOn = 1;
  // The wheel writes the chosen row's title into its field: the field's text, when it has
  // one, must then be one of the rows (a field saying "USA" over a wheel of "United States"
  // is a choice the user cannot make again).
  bool fieldShowsRow = false;
};

// Checks the rows of the wheel that `field`, just opened by the user, shows, takes a
// screenshot of it open as `name`, and chooses a row as a user does (`choice`).
inline bool checkOpenWheel(ui::harness::Harness& h, ui::TextField* field, const std::string& name, const WalkSteps& s,
                           WheelChoice choice = {}) {
  auto* wheel = dynamic_cast<ui::PickerView*>(field->inputView().get());
  const bool open = wheel && ui::Responder::firstResponder() == field;
  if (!s.step(name + " is open", open)) return false;
  const std::vector<std::string> wrong = unfilledWheelRows(*wheel);
  const int count = wheel->numberOfRowsInComponent(0);
  std::string rows;
  for (int r = 0; r < count && r < 3; ++r) rows += (r ? ", " : "") + wheel->titleForRow(r, 0);
  bool ok = s.step(name + " rows filled (" + rows + (count > 3 ? ", ..." : "") + ")", wrong.empty());
  for (const auto& w : wrong) std::printf("    wheel: %s\n", w.c_str());
  if (choice.fieldShowsRow && !field->text().empty()) {
    bool found = false;
    for (int r = 0; r < count && !found; ++r) found = wheel->titleForRow(r, 0) == field->text();
    ok = s.step(name + ": the field's \"" + field->text() + "\" is a row of its wheel", found) && ok;
  }
  s.shot(name);
  if (count == 0) return false;
  const int row = (std::max(0, wheel->selectedRowInComponent(0)) + choice.rowsOn) % count;
  const std::string title = wheel->titleForRow(row, 0);
  const bool chosen = h.choosePickerRow(*wheel, row) && wheel->selectedRowInComponent(0) == row &&
                      (!choice.fieldShowsRow || field->text() == title);
  return s.step(name + ": row \"" + title + "\" chosen" + (field->text().empty() ? "" : ", the field reads \"" + field->text() + "\""),
                chosen) &&
         ok;
}

// Opens the wheel of `field` (inside `scroller`) by a tap, checks it and chooses a row
// (checkOpenWheel). The field stays the one being edited.
inline bool checkWheel(ui::harness::Harness& h, ui::ScrollView& scroller, ui::TextField* field,
                       const std::string& name, const WalkSteps& s, WheelChoice choice = {}) {
  if (!field) return s.step(name + ": its field is shown", false);
  h.scrollIntoReach(scroller, field);
  h.tap(field);
  s.settle();
  return checkOpenWheel(h, field, name, s, choice);
}

}  // namespace demo
