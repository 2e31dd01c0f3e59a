// The screenshot checks of looks (harness/Looks.h, and TextFit's cut texts) with the
// renderer's font metrics: each finds its fault planted on a small screen and stays quiet
// once the screen is put right; with them the fixes of the screen model they pin (a label
// shrinks no further than a readable size, a word longer than a line wraps, the mail
// sheet's header rows grow).
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Window.h"
#include "platform/ui/harness/Harness.h"
#include "platform/ui/harness/Looks.h"
#include "platform/ui/harness/TextFit.h"
#include "platform/ui/qt/Offscreen.h"
#include "platform/ui/qt/Painter.h"

namespace ui::qt {
namespace {

using harness::Harness;

class ScreenLooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ensureGuiApplication();
  }
  void SetUp() override {
    screen = std::make_shared<ViewController>();
    screen->setTitle("Looks");
    nav = std::make_shared<NavigationController>(screen);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    screen->view().setBackgroundColor(Color::whiteColor());
  }
  template <typename T>
  std::shared_ptr<T> add(Rect frame) {
    auto v = makeView<T>(frame);
    screen->view().addSubview(v);
    return v;
  }
  std::string found(const std::vector<std::string>& lines) { return ::testing::PrintToString(lines); }

  std::shared_ptr<Window> window = std::make_shared<Window>();
  std::shared_ptr<ViewController> screen;
  std::shared_ptr<NavigationController> nav;
  Harness h{window.get()};
};

// A form of rows, each a caption beside a control of its own (made by `control`).
class Form : public TableViewDataSource {
 public:
  Form(std::vector<std::string> captions, std::function<std::shared_ptr<View>(int row)> control)
      : captions_(std::move(captions)), control_(std::move(control)) {}
  int numberOfRowsInSection(TableView&, int) override { return int(captions_.size()); }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
    auto cell = std::make_shared<TableViewCell>(CellStyle::Default, "Row");
    cell->textLabel().setFont(Font::systemFont(15));
    cell->textLabel().setAdjustsFontSizeToFitWidth(true);
    cell->textLabel().setTextAlignment(TextAlignment::Right);
    cell->textLabel().setText(captions_[size_t(ip.row)]);
    cell->setAccessoryView(control_(ip.row));
    return cell;
  }

 private:
  std::vector<std::string> captions_;
  std::function<std::shared_ptr<View>(int row)> control_;
};

TEST_F(ScreenLooks, ADoubledFullStopIsFoundButNoEllipsis) {
  const struct {
    const char* text;
    bool doubled;
  } cases[] = {
      {"SO#10001_from_Orvo Apparel Inc..pdf", true},
      {"Thank you for your order from Orvo Apparel Inc..", true},
      {"SO#10001_from_Orvo Apparel Inc.pdf", false},
      {"Loading...", false},
      {"Wait....", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto l = add<Label>({10, 100, 300, 20});
    l->setText(c.text);
    EXPECT_EQ(harness::doubledStops(h).size(), c.doubled ? 1u : 0u) << found(harness::doubledStops(h));
    l->removeFromSuperview();
  }
}

TEST_F(ScreenLooks, ALabelShrinksNoFurtherThanAReadableSize) {
  // A description of 100 KB in a label that shrinks to fit and names no smallest scale.
  auto l = add<Label>({10, 100, 270, 20});
  l->setFont(Font::systemFont(15));
  l->setAdjustsFontSizeToFitWidth(true);
  l->setText(std::string(100 * 1024, 'd'));
  EXPECT_EQ(l->effectiveFont().size, kSmallestShrunkSize);
  EXPECT_TRUE(harness::unevenlyShrunkTexts(h).empty()) << found(harness::unevenlyShrunkTexts(h));
  // A text that fits a little smaller still shrinks only as far as it must.
  l->setText("A division with a rather long description");
  EXPECT_LT(l->effectiveFont().size, 15);
  EXPECT_GT(l->effectiveFont().size, kSmallestShrunkSize);

  // Planted: a smallest scale that lets it go to a hairline.
  l->setText(std::string(100 * 1024, 'd'));
  l->setMinimumScaleFactor(0.001);
  const auto lines = harness::unevenlyShrunkTexts(h);
  ASSERT_EQ(lines.size(), 1u) << found(lines);
  EXPECT_NE(lines[0].find("shrunk to"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("(102400 bytes)"), std::string::npos) << lines[0];  // named by its start
}

TEST_F(ScreenLooks, TheCaptionsOfAFormAreDrawnAtOneSize) {
  const std::vector<std::string> captions = {"Email:", "Order Type:", "Cancel Date:", "Pay Method:", "Ship via:"};
  for (const double fieldWidth : {190.0, 175.0}) {
    SCOPED_TRACE(fieldWidth);
    auto form = std::make_shared<Form>(captions, [&](int) { return makeView<TextField>({0, 0, fieldWidth, 21}); });
    auto table = add<TableView>({0, 0, 320, 300});
    table->setDataSource(form);
    const auto lines = harness::unevenlyShrunkTexts(h);
    if (fieldWidth > 180) {
      // The longest captions shrink beside the wide fields; the others do not.
      ASSERT_EQ(lines.size(), 2u) << found(lines);
      EXPECT_NE(lines[0].find("Cancel Date:"), std::string::npos) << lines[0];
      EXPECT_NE(lines[1].find("Pay Method:"), std::string::npos) << lines[1];
    } else {
      EXPECT_TRUE(lines.empty()) << found(lines);
    }
    table->removeFromSuperview();
  }
}

TEST_F(ScreenLooks, TextsKeepOffBordersAndTheScreensSides) {
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool cramped;
  };
  auto field = [&](double width, double size, std::string placeholder, std::string text) {
    auto f = add<TextField>({320 - 10 - width, 100, width, 21});
    f->setFont(Font::systemFont(size));
    f->setPlaceholder(std::move(placeholder));
    f->setText(std::move(text));
  };
  // A counter on a shaded box at the screen's right side, as the image slider shows it.
  auto counter = [&](double sideMargin, double padding) {
    auto l = add<Label>({0, 400, 0, 0});
    l->setFont(Font::systemFont(12));
    l->setTextAlignment(TextAlignment::Center);
    l->setBackgroundColor(Color::black().withAlpha(0.5));
    l->setText("1\uFF0F1");
    l->sizeToFit();
    const double w = l->frame().width() + 2 * padding;
    l->setFrame({320 - sideMargin - w, 400, w, l->frame().height()});
  };
  auto header = [&](const char* text) {
    auto l = add<Label>({0, 300, 320, 22});
    l->setBackgroundColor(Color::white(0.93));
    l->setText(text);
  };
  const Case cases[] = {
      {"placeholder filling its field", [&] { field(190, 17, "Enter Customer PO#", ""); }, true},
      {"placeholder with room in its field", [&] { field(175, 15, "Enter Customer PO#", ""); }, false},
      {"typed text longer than the field (it scrolls)", [&] { field(175, 15, "PO", std::string(60, 'x')); }, false},
      {"counter flush against the side", [&] { counter(0, 0); }, true},
      {"counter off the side, padded", [&] { counter(5, 4); }, false},
      {"header text at the side", [&] { header("Server"); }, true},
      {"header text led by blanks", [&] { header("   Server"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    EXPECT_EQ(harness::crampedTexts(h).size(), c.cramped ? 1u : 0u) << found(harness::crampedTexts(h));
    screen->view().subviews().back()->removeFromSuperview();
  }
}

TEST_F(ScreenLooks, ACaptionStandsOnItsFieldsFirstLine) {
  // A tall row of a memo: its caption in the row's middle, the memo's first line at its top.
  struct Memo : TableViewCell {
    explicit Memo(bool onFirstLine) : TableViewCell(CellStyle::Default, "Memo"), onFirstLine_(onFirstLine) {}
    void layoutSubviews() override {
      TableViewCell::layoutSubviews();
      if (!onFirstLine_) return;
      const Rect memo = accessoryView()->frame();
      const Rect caption = textLabel().frame();
      textLabel().setFrame({caption.x(), memo.y() + 4, caption.width(), measureText("Ag", Font::systemFont(17)).height});
    }
    bool onFirstLine_;
  };
  struct Rows : TableViewDataSource, TableViewDelegate {
    bool fixed = false;
    int numberOfRowsInSection(TableView&, int) override { return 2; }
    std::optional<double> heightForRowAtIndexPath(TableView&, IndexPath ip) override { return ip.row ? 80.0 : 44.0; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
      std::shared_ptr<TableViewCell> cell = ip.row ? std::make_shared<Memo>(fixed) : std::make_shared<TableViewCell>();
      cell->textLabel().setText(ip.row ? "Memo:" : "PO#:");
      if (ip.row) {
        auto memo = makeView<TextView>({0, 0, 210, 70});
        memo->setFont(Font::systemFont(17));
        memo->setText("Enter Memo");
        cell->setAccessoryView(memo);
      } else {
        cell->setAccessoryView(makeView<TextField>({0, 0, 175, 21}));
      }
      return cell;
    }
  };
  for (const bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "caption moved to the first line" : "caption in the row's middle");
    auto rows = std::make_shared<Rows>();
    rows->fixed = fixed;
    auto table = add<TableView>({0, 0, 320, 300});
    table->setDataSource(rows);
    table->setDelegate(rows);
    const auto lines = harness::misplacedCaptions(h);
    ASSERT_EQ(lines.size(), fixed ? 0u : 1u) << found(lines);
    if (!fixed) {
      EXPECT_NE(lines[0].find("\"Memo:\""), std::string::npos) << lines[0];
    }
    table->removeFromSuperview();
  }
}

TEST_F(ScreenLooks, ANoteInARowShowsAllItsLines) {
  struct Note : TableViewCell {
    explicit Note(double height) : TableViewCell(CellStyle::Default, "Note") {
      note = makeView<TextView>({10, 4, 260, height});
      note->setEditable(false);
      note->setText("Credit hold until the March invoice is paid.");
      contentView().addSubview(note);
    }
    std::shared_ptr<TextView> note;
  };
  struct Rows : TableViewDataSource {
    double noteHeight = 0;
    int numberOfRowsInSection(TableView&, int) override { return 1; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath) override {
      return std::make_shared<Note>(noteHeight);
    }
  };
  const double oneLine = measureText("Ag", Font::systemFont(14)).height + 8;
  for (const double height : {oneLine, 2 * oneLine}) {
    SCOPED_TRACE(height);
    auto rows = std::make_shared<Rows>();
    rows->noteHeight = height;
    auto table = add<TableView>({0, 0, 320, 300});
    table->setRowHeight(80);
    table->setDataSource(rows);
    EXPECT_EQ(harness::hiddenLines(h).size(), height == oneLine ? 1u : 0u) << found(harness::hiddenLines(h));
    table->removeFromSuperview();
  }
  // A text view of its own on a screen (an about text) scrolls by design.
  auto about = add<TextView>({10, 100, 300, 20});
  about->setEditable(false);
  about->setText(std::string(2000, 'a'));
  EXPECT_TRUE(harness::hiddenLines(h).empty()) << found(harness::hiddenLines(h));
}

TEST_F(ScreenLooks, AnEmptyFilledBoxIsFound) {
  const struct {
    const char* name;
    const char* text;
    Color background;
    double width;
    bool found;
  } cases[] = {
      {"empty status on black", "", Color::black(), 95, true},
      {"status with its text", "ACTIVE", Color::blue(), 95, false},
      {"empty and clear", "", Color::clear(), 95, false},
      {"empty in the colour behind it", "", Color::whiteColor(), 95, false},
      {"a row's coloured mark", "", Color::red(), 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = add<Label>({200, 100, c.width, 18});
    l->setText(c.text);
    l->setTextColor(Color::whiteColor());
    l->setBackgroundColor(c.background);
    EXPECT_EQ(harness::emptyFilledLabels(h).size(), c.found ? 1u : 0u) << found(harness::emptyFilledLabels(h));
    l->removeFromSuperview();
  }
}

TEST_F(ScreenLooks, ABarItemHardToReadOnItsBarIsFound) {
  nav->navigationBar().setBarTintColor(Color::blue());
  nav->navigationBar().setTitleTextAttributes(Color::black(), Font::boldSystemFont(17));
  ASSERT_EQ(harness::faintTexts(h).size(), 1u) << found(harness::faintTexts(h));  // the black title on blue
  nav->navigationBar().setTitleTextAttributes(Color::whiteColor(), Font::boldSystemFont(17));
  const struct {
    const char* name;
    Color tint;
    bool faint;
  } cases[] = {
      {"red on blue", Color::red(), true},
      {"light red on blue", Color::rgb(1, 0.62, 0.62), false},
      {"white on blue", Color::whiteColor(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = BarButtonItem::withTitle("Delete", BarButtonItemStyle::Plain, nullptr);
    item->setTintColor(c.tint);
    screen->navigationItem().setLeftBarButtonItem(item);
    const auto lines = harness::faintTexts(h);
    ASSERT_EQ(lines.size(), c.faint ? 1u : 0u) << found(lines);
    if (c.faint) {
      EXPECT_NE(lines[0].find("\"Delete\""), std::string::npos) << lines[0];
    }
  }
  // Texts of the screen itself are not judged by this check.
  auto l = add<Label>({10, 100, 200, 20});
  l->setText("ATS");
  l->setTextColor(Color::rgb(0, 0.7, 1));
  screen->navigationItem().setLeftBarButtonItem(nullptr);
  EXPECT_TRUE(harness::faintTexts(h).empty()) << found(harness::faintTexts(h));
}

TEST_F(ScreenLooks, AWordLongerThanALineWrapsInsideTheLabel) {
  const std::string word(60, 'W');
  const Font font = Font::systemFont(13);
  const Size one = measureText(word, font);
  const Size wrapped = measureText(word, font, 200, 0);
  EXPECT_LE(wrapped.width, 200);
  EXPECT_GT(wrapped.height, one.height);
  // A refusal of one long word on an alert shows whole, in as many lines as it takes.
  auto alert = std::make_shared<AlertView>("Orvo Mobile", "Refused:" + word, std::weak_ptr<AlertViewDelegate>(), "OK",
                                           std::vector<std::string>{});
  alert->show();
  EXPECT_TRUE(harness::cutTexts(h).empty()) << found(harness::cutTexts(h));
  alert->dismissWithClickedButtonIndex(0, false);

  // Planted: text measured word by word only, as before; the label's line runs past its
  // sides and the check says so.
  setTextMeasurer([](const std::string& text, const Font&, double, int) { return Size{10.0 * text.size(), 16}; });
  auto l = add<Label>({10, 100, 200, 40});
  l->setNumberOfLines(0);
  l->setText(word);
  const auto cut = harness::cutTexts(h);
  installTextMetrics();
  ASSERT_EQ(cut.size(), 1u) << found(cut);
  EXPECT_NE(cut[0].find("width 200.0, needs 600.0"), std::string::npos) << cut[0];
}

// A server's own error text holds a dotted name wider than a line: that name alone breaks,
// every other word stays whole. Planted: the whole text wrapped anywhere, as before; the
// check finds the words broken inside.
TEST_F(ScreenLooks, OnlyTheWordWiderThanALineBreaks) {
  const std::string name = "System.Web.Services.Protocols.SoapException.ServerWasUnableToProcessRequest";
  const std::string message = "soap:Server " + name + " could not answer the request for the order";
  auto alert = std::make_shared<AlertView>("Orvo Mobile", message, std::weak_ptr<AlertViewDelegate>(), "OK",
                                           std::vector<std::string>{});
  alert->show();
  window->layoutIfNeeded();
  EXPECT_TRUE(harness::cutTexts(h).empty()) << found(harness::cutTexts(h));
  EXPECT_TRUE(harness::brokenWords(h).empty()) << found(harness::brokenWords(h));
  Label* text = nullptr;
  for (View* v : h.visibleViews())
    if (auto* l = dynamic_cast<Label*>(v); l && l->text() == message) text = l;
  ASSERT_NE(text, nullptr);
  const auto lines = wrappedLines(message, text->font(), text->frame().width());
  ASSERT_GT(lines.size(), 2u);
  std::string joined;
  for (const auto& line : lines) joined += line;
  EXPECT_EQ(joined, message);  // nothing lost, nothing added
  for (const char* word : {"soap:Server ", "could ", "answer ", "request ", "order"})
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(word) != std::string::npos; }))
        << word << " broken: " << found(lines);

  // Planted: every line cut at a fixed count of characters, words or not.
  setTextWrapper([](const std::string& t, const Font&, double) {
    std::vector<std::string> out;
    for (size_t i = 0; i < t.size(); i += 23) out.push_back(t.substr(i, 23));
    return out;
  });
  const auto broken = harness::brokenWords(h);
  installTextMetrics();
  alert->dismissWithClickedButtonIndex(0, false);
  ASSERT_FALSE(broken.empty());
  EXPECT_NE(broken[0].find("breaks a word that fits a line"), std::string::npos) << broken[0];
}

// A tab goes to the next stop 28 points on, on screen as in the measures the checks use.
// With Qt's stops 80 points apart a saved order's "SO# 10001 \tPrice Level : 2" ran out of
// its label; measured so, the cut-text check finds such a label cut.
TEST_F(ScreenLooks, TabsStopEvery28Points) {
  const Font font = Font::systemFont(15);
  const double b = measureText("B", font).width;
  const double tabbed = measureText("A\tB", font).width;
  EXPECT_NEAR(tabbed, 28 + b, 2);
  // Painted: the B's ink starts at the stop, and nothing is drawn where an 80-point stop
  // would put it.
  auto l = add<Label>({0, 100, 120, 30});
  l->setFont(font);
  l->setText("A\tB");
  window->layoutIfNeeded();
  const Image shot = renderWindowImage(*window, 1);
  const Rect at = l->convertRectToWindow(l->bounds());
  auto inkIn = [&](int x0, int x1) {
    for (int x = int(at.x()) + x0; x < int(at.x()) + x1; ++x)
      for (int y = int(at.y()); y < int(at.maxY()); ++y)
        if (shot.pixelAt(x, y).r < 0.5) return true;
    return false;
  };
  EXPECT_TRUE(inkIn(27, 27 + int(b) + 2));
  EXPECT_FALSE(inkIn(int(28 + b) + 2, 120));
  EXPECT_TRUE(harness::cutTexts(h).empty()) << found(harness::cutTexts(h));

  // A label only as wide as the text with its tab as a blank is cut.
  auto narrow = add<Label>({0, 140, measureText("SO# 10001  Price Level : 2", font).width, 30});
  narrow->setFont(font);
  narrow->setText("SO# 10001 \tPrice Level : 2");
  const auto cut = harness::cutTexts(h);
  ASSERT_EQ(cut.size(), 1u) << found(cut);
  EXPECT_NE(cut[0].find("SO# 10001"), std::string::npos) << cut[0];
}

// A text view taller text than it shows is cut only when its text cannot be scrolled into
// view: it scrolls, by the mouse wheel, a drag or the keys, unless scrolling or touches are
// off.
TEST_F(ScreenLooks, ATextViewIsCutOnlyWhenItsTextCannotBeScrolledIntoView) {
  std::string history = "Release history";
  for (int i = 1; i <= 20; ++i) history += "\nver 3." + std::to_string(i) + ": a change of the release";
  const struct {
    const char* name;
    std::string text;
    std::function<void(TextView&)> set;
    bool cut;
  } cases[] = {
      {"fits", "Release history\nver 3.1", nullptr, false},
      {"scrolls", history, nullptr, false},
      {"scrolling off", history, [](TextView& v) { v.setScrollEnabled(false); }, true},
      {"takes no touches", history, [](TextView& v) { v.setUserInteractionEnabled(false); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = add<TextView>({15, 90, 290, 120});
    v->setEditable(false);
    v->setFont(Font::systemFont(12));
    v->setText(c.text);
    if (c.set) c.set(*v);
    const auto cut = harness::cutTexts(h);
    ASSERT_EQ(cut.size(), c.cut ? 1u : 0u) << found(cut);
    if (c.cut) {
      EXPECT_NE(cut[0].find("TextView \"Release history\": height 120.0"), std::string::npos) << cut[0];
    }
    v->removeFromSuperview();
  }
}

// A text view's content ends where its painted text ends: scrolled to its end, its last line
// is drawn at the bottom of what shows, whole, and its first line is gone.
TEST_F(ScreenLooks, AScrolledTextViewPaintsItsLastLineAtTheEnd) {
  std::string text = "first line";
  for (int i = 2; i <= 20; ++i) text += "\nline " + std::to_string(i);
  text += "\nthe last line";
  auto v = add<TextView>({20, 100, 200, 100});
  v->setFont(Font::systemFont(15));
  v->setText(text);
  window->layoutIfNeeded();
  EXPECT_TRUE(harness::showsTextWhole(h, *v, "first line"));
  EXPECT_FALSE(harness::showsTextWhole(h, *v, "the last line"));
  ASSERT_TRUE(v->scrollText(ScrollView::KeyScroll::Edge, 1));
  EXPECT_TRUE(harness::showsTextWhole(h, *v, "the last line"));
  EXPECT_FALSE(harness::showsTextWhole(h, *v, "first line"));
  const Image shot = renderWindowImage(*window, 1);
  const auto last = harness::textLinesRect(*v, "the last line");
  ASSERT_TRUE(last.has_value());
  auto inkIn = [&](double y0, double y1) {
    for (int y = int(y0); y < int(y1); ++y)
      for (int x = int(last->x()); x < int(last->maxX()); ++x)
        if (shot.pixelAt(x, y).r < 0.5) return true;
    return false;
  };
  EXPECT_TRUE(inkIn(last->y() + 1, last->maxY() - 1));
  // Below the last line only the view's inset, down to its end.
  const double end = v->convertRectToWindow(v->bounds()).maxY();
  EXPECT_FALSE(inkIn(last->maxY() + 1, end));
  EXPECT_NEAR(last->maxY(), end - TextView::kTextInset, 0.5);
}

// A list of one section with a section index.
class IndexedList : public TableViewDataSource {
 public:
  int numberOfRowsInSection(TableView&, int) override { return 1; }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath) override {
    return std::make_shared<TableViewCell>(CellStyle::Default, "Row");
  }
  std::vector<std::string> sectionIndexTitlesForTableView(TableView&) override { return {"TS100"}; }
};

// The looks of a screen a person notices besides cut texts, each planted on a small screen
// and found, and not found once put right: an index title against the screen's side, one of
// a column of labels shrunk alone, a field's text cut, a label partly under a panel.
TEST_F(ScreenLooks, IndexEdgesColumnsFieldsAndCoveredLabelsAreFound) {
  // The index of a list as wide as the screen keeps its titles off the side; a list reaching
  // past the side takes them against it.
  auto list = std::make_shared<IndexedList>();
  for (const double width : {320.0, 324.0}) {
    auto table = add<TableView>({0, 0, width, 200});
    table->setDataSource(list);
    table->reloadData();
    window->layoutIfNeeded();
    const auto cramped = harness::crampedTexts(h);
    EXPECT_EQ(cramped.size(), width > 320 ? 1u : 0u) << width << found(cramped);
    table->removeFromSuperview();
  }

  // A column of labels that shrink to fit: one longer text alone drawn smaller.
  auto first = add<Label>({10, 220, 100, 20});
  auto second = add<Label>({10, 244, 100, 20});
  for (auto& l : {first, second}) {
    l->setFont(Font::systemFont(14));
    l->setAdjustsFontSizeToFitWidth(true);
  }
  first->setText("08/15/2026");
  second->setText("09/01/2026");
  EXPECT_TRUE(harness::unevenlyShrunkTexts(h).empty()) << found(harness::unevenlyShrunkTexts(h));
  first->setText("08/15/2026 (Immediate)");
  const auto shrunk = harness::unevenlyShrunkTexts(h);
  ASSERT_EQ(shrunk.size(), 1u) << found(shrunk);
  EXPECT_NE(shrunk[0].find("the others of its column"), std::string::npos) << shrunk[0];
  first->removeFromSuperview();
  second->removeFromSuperview();

  // A field not being edited shows its whole text; while edited it scrolls to the caret.
  auto field = add<TextField>({10, 280, 175, 21});
  field->setFont(Font::systemFont(15));
  field->setText("buyer1@example.com");
  field->setFrame({10, 280, 200, 21});
  EXPECT_TRUE(harness::cutTexts(h).empty()) << found(harness::cutTexts(h));
  field->setFrame({10, 280, 120, 21});
  const auto cut = harness::cutTexts(h);
  ASSERT_EQ(cut.size(), 1u) << found(cut);
  EXPECT_NE(cut[0].find("TextField \"buyer1@example.com\""), std::string::npos) << cut[0];
  field->becomeFirstResponder();
  EXPECT_TRUE(harness::cutTexts(h).empty()) << found(harness::cutTexts(h));
  field->resignFirstResponder();
  field->removeFromSuperview();

  // A row's label behind a panel: whole under it, apart from it, or showing a strip of it.
  auto row = add<Label>({10, 300, 200, 30});
  row->setText("TS100 / WHT");
  auto panel = add<View>({0, 0, 320, 280});
  panel->setBackgroundColor(Color::white(0.96));
  EXPECT_TRUE(harness::partlyCoveredTexts(h).empty()) << found(harness::partlyCoveredTexts(h));
  panel->setFrame({0, 0, 320, 340});
  EXPECT_TRUE(harness::partlyCoveredTexts(h).empty()) << found(harness::partlyCoveredTexts(h));
  panel->setFrame({0, 0, 320, 310});
  const auto covered = harness::partlyCoveredTexts(h);
  ASSERT_EQ(covered.size(), 1u) << found(covered);
  EXPECT_NE(covered[0].find("TS100 / WHT"), std::string::npos) << covered[0];
  // A see-through view over it hides nothing.
  panel->setBackgroundColor(Color::clear());
  EXPECT_TRUE(harness::partlyCoveredTexts(h).empty()) << found(harness::partlyCoveredTexts(h));
}

TEST_F(ScreenLooks, TheMailSheetsSubjectGrowsToShowItWhole) {
  // Two orders from a company whose name has 20 accented letters.
  const std::string subject = "SO# 10001,10002 from \u00C9l\u00E9onore M\u00FCller-\u00C7\u00E0\u00F1\u00E9 "
                              "\u00C0\u00E9\u00EE\u00F4\u00FB\u00E8\u00EB\u00EF\u00FC\u00E7\u00E2\u00EA\u00F9 Mode";
  auto mail = std::make_shared<MailComposeViewController>();
  mail->setSubject(subject);
  mail->setMessageBody("<p>Hello</p>", true);
  ASSERT_TRUE(screen->presentViewController(mail, false, nullptr));
  window->layoutIfNeeded();
  EXPECT_TRUE(harness::cutTexts(h).empty()) << found(harness::cutTexts(h));
  Label* line = nullptr;
  TextView* body = nullptr;
  for (View* v : h.visibleViews()) {
    if (auto* l = dynamic_cast<Label*>(v); l && l->text() == "Subject: " + subject) line = l;
    if (auto* t = dynamic_cast<TextView*>(v)) body = t;
  }
  ASSERT_NE(line, nullptr) << h.dump();
  ASSERT_NE(body, nullptr) << h.dump();
  EXPECT_GT(line->frame().height(), 32);                       // a second line
  EXPECT_GE(body->frame().y(), line->frame().maxY() - 0.5);  // the body below it
}

// A label made for a text of any length may be cut where the touch its type reads it by (a
// tap, a long press on a row's text) reaches it; the cut-text check (the demo's, on every
// screenshot) names one that no touch reaches, and every cut label of another kind, as a fault
// of the layout. Planted: each label that cannot show
// its text.
TEST_F(ScreenLooks, ACutLabelIsNamedWhenItCannotShowItsTextWhole) {
  const std::string memo = "Ship with the reorder of March; call the buyer before loading, dock 4 only";
  enum Kind { Caption, AnyLength, RowText };
  const struct {
    const char* name;
    Kind kind;
    std::function<void(View& holder)> set;
    const char* named;  // what the check says of it; nullptr: nothing
  } cases[] = {
      {"any length, tapped", AnyLength, nullptr, nullptr},
      {"any length, in a view that takes no touches", AnyLength, [](View& v) { v.setUserInteractionEnabled(false); },
       ", and no tap reaches it to show it whole"},
      {"any length, under a panel", AnyLength,
       [this](View&) {
         auto panel = add<View>({0, 90, 320, 60});
         panel->setBackgroundColor(Color::white(0.9));
       },
       ", and no tap reaches it to show it whole"},
      {"a row's text, pressed", RowText, nullptr, nullptr},
      {"a row's text, in a view that takes no touches", RowText, [](View& v) { v.setUserInteractionEnabled(false); },
       ", and no long press reaches it to show it whole"},
      {"a caption", Caption, nullptr, "width 200.0, needs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto holder = add<View>({0, 100, 320, 40});
    std::shared_ptr<Label> label;
    if (c.kind == AnyLength) label = makeView<AnyLengthLabel>({10, 10, 200, 18});
    else if (c.kind == RowText) label = makeView<RowTextLabel>({10, 10, 200, 18});
    else label = makeView<Label>({10, 10, 200, 18});
    label->setFont(Font::systemFont(12));
    label->setText(memo);
    holder->addSubview(label);
    if (c.set) c.set(*holder);
    ASSERT_TRUE(label->isTextCut());
    const auto cut = harness::cutTexts(h);
    if (!c.named) {
      EXPECT_TRUE(cut.empty()) << found(cut);
    } else {
      ASSERT_EQ(cut.size(), 1u) << found(cut);
      EXPECT_NE(cut[0].find(c.named), std::string::npos) << cut[0];
      EXPECT_NE(cut[0].find("Ship with the reorder"), std::string::npos) << cut[0];
    }
    for (const auto& v : std::vector<std::shared_ptr<View>>(screen->view().subviews())) v->removeFromSuperview();
  }
}

// A field being edited is judged where its text has scrolled to: what is typed shows there (the
// caret and the character before it inside the text area), whether the caret is at the end or
// the start of a text far wider than the field. Planted: a field too narrow to show one letter
// beside the caret. A field not being edited is cut where its text is wider than its area.
TEST_F(ScreenLooks, AnEditedFieldIsCutWhereWhatIsTypedCannotShow) {
  const std::string address = "Purchasing.Department@Harbor-Outfits.COM";
  const struct {
    const char* name;
    double width;
    bool home, edited;
    const char* named;  // what the check says of it; nullptr: nothing
  } cases[] = {
      {"typing at the end", 160, false, true, nullptr},
      {"the caret at the start", 160, true, true, nullptr},
      {"a field narrower than a letter", 18, false, true, "the character before the caret"},
      {"left with a text wider than it", 160, false, false, "width 148.0, needs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = add<TextField>({10, 100, c.width, 21});
    field->setFont(Font::systemFont(15));
    ASSERT_TRUE(h.type(field.get(), address));
    if (c.home) field->moveCaret(CaretMove::Start, false);
    if (!c.edited) {
      ASSERT_TRUE(field->resignFirstResponder());
    }
    const auto cut = harness::cutTexts(h);
    if (!c.named) {
      EXPECT_TRUE(cut.empty()) << found(cut);
    } else {
      ASSERT_EQ(cut.size(), 1u) << found(cut);
      EXPECT_NE(cut[0].find(c.named), std::string::npos) << cut[0];
    }
    field->resignFirstResponder();
    field->removeFromSuperview();
  }
}

}  // namespace
}  // namespace ui::qt
