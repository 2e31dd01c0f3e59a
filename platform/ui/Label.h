#pragma once
// A label: read-only text in one font and colour, or attributed text in runs (each run
// with its own colour, font and strike-through). A label made for a text of any length (a
// server's name, memo or description) is an `AnyLengthLabel` (or a `RowTextLabel` on a row a
// tap chooses): its cut text is meant rather than a fault of the layout, and a long press (on an
// `AnyLengthLabel` a tap too) shows the text whole. Main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace ui {

// How small a label that shrinks to fit its width may draw its text when it sets no smallest
// scale of its own.
inline constexpr double kSmallestShrunkSize = 9;

class TextView;

struct TextRun {
  std::string text;
  std::optional<Color> color;  // nullopt: the label's text colour
  std::optional<Font> font;    // nullopt: the label's font
  bool strikethrough = false;
};

class Label : public View {
 public:
  Label();
  explicit Label(std::string text);
  const char* kind() const override { return "Label"; }

  // The plain text (for attributed text, the runs joined).
  const std::string& text() const { return text_; }
  void setText(std::string t);
  const std::vector<TextRun>& attributedText() const { return runs_; }
  bool hasAttributedText() const { return !runs_.empty(); }
  // Replaces the text by these runs.
  void setAttributedText(std::vector<TextRun> runs);

  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  Font font() const { return font_; }
  void setFont(Font f) { font_ = f; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  // 0: as many lines as fit.
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int n) { lines_ = n; }
  bool adjustsFontSizeToFitWidth() const { return shrink_; }
  void setAdjustsFontSizeToFitWidth(bool s) { shrink_ = s; }
  // The smallest scale shrinking goes to; 0 (the default): down to kSmallestShrunkSize points.
  double minimumScaleFactor() const { return minScale_; }
  void setMinimumScaleFactor(double m) { minScale_ = m; }
  // The font after shrink-to-fit for the current width.
  Font effectiveFont() const;
  void sizeToFit();
  // Whether the label draws only part of its text: wider than it on one line, or taller than
  // its lines when wrapped, at the font it is drawn in.
  bool isTextCut() const;

  // Shows the text whole where the label stands (an `AnyLengthLabel` does on a long press, or
  // a tap, while its text is cut): wrapped at its width in a box in front of what lies below it (above the other
  // rows of a list; the box lies in the label's nearest scroll view, else in its screen's
  // view), on the label's background (white when it has none), scrolling inside when it is
  // taller than the room below. A tap on the box, a new text or the label's leaving its window folds it away.
  void showWholeText();
  // The box showing the whole text now, or nullptr.
  TextView* wholeTextView() const { return whole_.get(); }
  void hideWholeText();

  std::string describe() const override;
  std::vector<std::string> texts() const override { return {text_}; }

 protected:
  void didMoveToWindow() override;

 private:
  std::string text_;
  std::vector<TextRun> runs_;
  Color textColor_ = Color::black();
  Font font_ = Font::systemFont(17);
  TextAlignment alignment_ = TextAlignment::Left;
  int lines_ = 1;
  bool shrink_ = false;
  double minScale_ = 0;
  std::shared_ptr<TextView> whole_;
};

// A label for a text of any length that is not the program's own (a server's name, address or
// memo, a style's description): the text may well be longer than its line, and is cut there as
// any label's is, to be read whole where it stands. The label's type decides how; no screen
// does. While its text is cut, a long press on it (a finger held still half a second) shows
// the text whole, and the finger's lift chooses nothing under it; on a label whose text shows
// whole the press does nothing of its own, and the lift reaches the row as a tap's does. The
// tap is the type's choice (`tapShowsWholeText`): an `AnyLengthLabel` keeps it, and while its
// text is cut a tap shows the text whole without reaching the row or control under it (a
// memo beside the row's own texts); a `RowTextLabel` leaves it to its row. The looks checks
// (harness/TextFit.h) take such a cut as meant while a touch reaches the label; a cut label of
// another kind (the program's own caption) is a fault of the layout. Painted as a label.
class AnyLengthLabel : public Label {
 public:
  AnyLengthLabel();
  explicit AnyLengthLabel(std::string text);
  // Whether a tap on the label, while its text is cut, shows the text whole (and is the
  // label's, not its row's).
  virtual bool tapShowsWholeText() const { return true; }
};

// A label for a server's text of any length on a row that a tap chooses (a customer's name,
// address, contact or priority, a store's name): the tap chooses the row, as a phone's list
// does with every text on it, and a long press on the label reads its text whole while it is
// cut, as a phone shows more of a list's item on a long press.
class RowTextLabel : public AnyLengthLabel {
 public:
  using AnyLengthLabel::AnyLengthLabel;
  bool tapShowsWholeText() const override { return false; }
};

}  // namespace ui
