#pragma once
// Finds the texts a person would see cut on the screen as it stands: a label or a button
// title wider than its view at the font it is drawn in (after a label shrinks to fit), a
// label of several lines whose wrapped text is taller than the lines it may show, the text
// of a field not being edited wider than the field's text area, a field being edited whose
// caret, or the character before it, stands outside its text area where its text has scrolled
// to (`ui::TextField::textScroll`), a text view whose text is
// taller than it and cannot be scrolled into view, or a section index title wider than the
// index. Labels that shrink or wrap by design are judged at what they end up drawing; a label
// made for a text of any length (`ui::AnyLengthLabel`, `ui::RowTextLabel`) is cut only when no
// touch reaches it to show its whole text, and a label showing its whole text in its box is
// not cut. The measures are those installed with
// `ui::setTextMeasurer` (the Qt renderer's font metrics in tests that install them).
//
// With it go the other checks of a screenshot: controls that overlap one another, and a
// field being edited that the keyboard covers. Test code; main thread.

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace ui {
class Label;
class TextView;
class View;
}

namespace ui::harness {

class Harness;

// What shows of `v` in window points: its frame inside every clipping ancestor and the window
// (empty when nothing of it does).
Rect shownRect(const View& v);

// Where the lines of `label`'s text that hold `part` (from the line break before it to the one
// after it) are drawn, in window points, by the installed measures; nothing when its text
// has no `part`.
std::optional<Rect> textLinesRect(const Label& label, const std::string& part);
// Whether those lines can be read now: the label is visible, they lie whole inside what
// shows of it (its scroll view and the window clip nothing of them), and a touch at their
// middle reaches the label (nothing in front of them).
bool showsTextWhole(const Harness& h, const Label& label, const std::string& part);
// The same for the lines of a text view's text, where it has scrolled to.
std::optional<Rect> textLinesRect(const TextView& view, const std::string& part);
bool showsTextWhole(const Harness& h, const TextView& view, const std::string& part);

// One line per cut text: its kind, text, frame width and the width (or height) it needs.
std::vector<std::string> cutTexts(const Harness& h);

// One line per pair of visible controls (buttons, fields, steppers, switches, segmented
// controls, a table's section index) of one screen, alert or keyboard whose shown parts
// overlap, neither inside the other: their kinds, texts and frames in window points.
std::vector<std::string> overlappingControls(const Harness& h);

// What is wrong with the first responder's place while a keyboard (or input view) shows:
// a line when the view being edited is not shown whole above the keyboard; empty otherwise.
std::vector<std::string> coveredFirstResponder(const Harness& h);

}  // namespace ui::harness
