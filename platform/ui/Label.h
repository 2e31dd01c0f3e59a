#pragma once
// A label: read-only text in one font and colour, or attributed text in runs (each run
// with its own colour, font and strike-through). A label made for a text of any length (a
// server's memo or description) is an `AnyLengthLabel`: its cut text is meant rather than a
// fault of the layout, and a tap on it shows the text whole. Main thread.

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

  // Shows the text whole where the label stands (an `AnyLengthLabel` does on a tap while its
  // text is cut): wrapped at its width in a box in front of what lies below it (above the other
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

// A label for a text of any length that is not the program's own (a pick ticket's or a card's
// memo, a style's description): the text may well be longer than its line, and is cut there
// as any label's is, to be read whole by a tap on it. The looks checks (harness/TextFit.h)
// take such a cut as meant while a tap reaches the label; a cut label of another kind is a
// fault of the layout. Painted as a label. While its text is cut, a tap on it is its own: it
// shows the text whole and does not reach the row or control under it (a tap on one whose
// text shows whole does). A plain label leaves its row's tap alone: a cut name in a list of
// choices is still chosen by a tap, and the looks checks name the cut as a fault.
class AnyLengthLabel : public Label {
 public:
  AnyLengthLabel();
  explicit AnyLengthLabel(std::string text);
};

}  // namespace ui
