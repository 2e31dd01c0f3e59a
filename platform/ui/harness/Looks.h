#pragma once
// Looks a person notices on a screenshot beyond cut texts (TextFit.h): each check lists what
// it finds on the screen as it stands, one line per finding (the view's kind, its text and
// what is wrong), and is empty when the screen looks right. Measures come from
// `ui::setTextMeasurer` (the Qt renderer's font metrics where a test installs them); colours
// are judged against what is painted behind a view (its own background, else the nearest
// ancestor's, a bar's, white for a cell or a field). Test code; main thread.

#include <string>
#include <vector>

namespace ui::harness {

class Harness;

// A text with a doubled full stop ("Inc..pdf"): a name that ends with a stop put before
// another stop. An ellipsis of three or more dots is no fault.
std::vector<std::string> doubledStops(const Harness& h);

// Labels that shrink to fit, drawn too small: below `kSmallestReadableSize` points (a text
// shrunk to a hairline), the captions of one form (the text labels of a table's rows that
// hold a field or another control) drawn at different sizes, or one of a column of such
// labels (the same place across and width, the same font asked) drawn smaller than the
// others (a grid's "Order" under "OH", a list's longer date above a short one).
inline constexpr double kSmallestReadableSize = 8;
std::vector<std::string> unevenlyShrunkTexts(const Harness& h);

// Texts drawn against an edge: the placeholder of an empty field with a border that does not
// keep `kTextMargin` points from the ends of the field's text area (it is cut, or meets the
// border), a label's line that reaches within `kTextMargin` points of the screen's left or
// right side, or a section index title within `kIndexMargin` points of it.
inline constexpr double kTextMargin = 2;
inline constexpr double kIndexMargin = 4;
std::vector<std::string> crampedTexts(const Harness& h);

// A row's caption (the text label of a table row that holds a text field or text view) not
// on the line of the first line of text of its field: their middles further apart than half
// a line.
std::vector<std::string> misplacedCaptions(const Harness& h);

// A text view of a table row that cannot be edited (a note shown in the row) whose wrapped
// text is taller than the view: its last lines are lost to a person who does not think of
// scrolling inside a row.
std::vector<std::string> hiddenLines(const Harness& h);

// A filled box with nothing in it: an empty label at least 24 points wide painted in a colour
// of its own that stands out from what is behind it (an empty status shown as a bar).
std::vector<std::string> emptyFilledLabels(const Harness& h);

// Texts on a navigation bar or a toolbar hard to read on it: a label's, a run's or a bar
// button's title colour against the bar's colour below `kLeastContrast` (the contrast ratio
// of relative luminances, 1 to 21; 3 is the least asked of large or bold text). A screen
// recolours its bar while its items keep their tint, so this is where a tint goes unread.
inline constexpr double kLeastContrast = 3;
std::vector<std::string> faintTexts(const Harness& h);

// A label whose text shows in part: a view drawn above it on the same screen (a panel, a
// bar) that paints over some of what shows of it but not all (a row of the list behind a
// panel showing as a strip of cut letters). A toast passing over it is no fault of the layout.
std::vector<std::string> partlyCoveredTexts(const Harness& h);

// A word of a label of several lines broken across two lines though it fits on one: the
// text wrapped inside its words (letters or digits on both sides of the break), as the
// renderer breaks it (`ui::wrappedLines`). A word wider than a line may break.
std::vector<std::string> brokenWords(const Harness& h);

// Every check above, each line led by the check's name.
std::vector<std::string> lookFaults(const Harness& h);

}  // namespace ui::harness
