#pragma once
// A label: read-only text in one font and colour, or attributed text in runs (each run
// with its own colour, font and strike-through). A label that holds a text of any length (a
// server's description) can show it whole on a tap (`setShowsWholeTextOnTap`). Main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace ui {

// How small a label that shrinks to fit its width may draw its text when it sets no smallest
// scale of its own.
inline constexpr double kSmallestShrunkSize = 9;

class GestureRecognizer;
class TextView;

struct TextRun {
  std::string text;
  std::optional<Color> color;  // nullopt: the label's text colour
  std::optional<Font> font;    // nullopt: the label's font
  bool strikethrough = false;
};

class Label : public View {
 public:
  Label() = default;
  explicit Label(std::string text) : text_(std::move(text)) {}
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

  // While its text is cut, a tap on the label shows the text whole where the label stands:
  // wrapped at its width in a box in front of what lies below it, on the label's background
  // (white when it has none), scrolling inside when it is taller than the room below. A tap
  // on that box, a new text or the label's leaving its window folds it away. Off by default.
  void setShowsWholeTextOnTap(bool on);
  bool showsWholeTextOnTap() const { return wholeOnTap_ != nullptr; }
  // The box showing the whole text now, or nullptr.
  TextView* wholeTextView() const { return whole_.get(); }
  void hideWholeText();

  std::string describe() const override;
  std::vector<std::string> texts() const override { return {text_}; }

 protected:
  void didMoveToWindow() override;

 private:
  void showWholeText();
  std::string text_;
  std::vector<TextRun> runs_;
  Color textColor_ = Color::black();
  Font font_ = Font::systemFont(17);
  TextAlignment alignment_ = TextAlignment::Left;
  int lines_ = 1;
  bool shrink_ = false;
  double minScale_ = 0;
  std::shared_ptr<GestureRecognizer> wholeOnTap_;
  std::shared_ptr<TextView> whole_;
};

}  // namespace ui
