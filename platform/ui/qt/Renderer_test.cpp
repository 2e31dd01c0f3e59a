#include <QClipboard>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <poll.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawingView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NumberPad.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/harness/Harness.h"
#include "platform/ui/harness/TextFit.h"
#include "platform/ui/qt/MainQueueDriver.h"
#include "platform/ui/qt/Offscreen.h"
#include "platform/ui/qt/Painter.h"
#include "platform/ui/qt/ScreenWidget.h"

namespace ui::qt {
namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "(" << c.r << "," << c.g << "," << c.b << ")"; }

Rgb at(const QImage& img, int x, int y) {
  QColor c = img.pixelColor(x, y);
  return {c.red(), c.green(), c.blue()};
}

// Within one step of rounding.
bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2; }

class Rows : public TableViewDataSource {
 public:
  int numberOfRowsInSection(TableView&, int) override { return 3; }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
    auto cell = std::make_shared<TableViewCell>();
    cell->textLabel().setText("Row " + std::to_string(ip.row));
    if (ip.row == 1) cell->setBackgroundColor(Color::red());
    return cell;
  }
};

class DigitsOnly : public TextFieldDelegate {
 public:
  bool shouldChangeCharactersInRange(TextField&, Range, const std::string& s) override {
    return s.find_first_not_of("0123456789") == std::string::npos;
  }
};

// A screen with a blue navigation bar, a table (row 1 red), a yellow text field and a
// switch that is on (green).
class RendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ensureGuiApplication();
  }
  void SetUp() override {
    window = std::make_shared<Window>();
    screen = std::make_shared<ViewController>();
    screen->setTitle("Orders");
    nav = std::make_shared<NavigationController>(screen);
    nav->navigationBar().setBarTintColor(Color::blue());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    table = makeView<TableView>({0, 0, 320, 132});
    table->setDataSource(rows);
    screen->view().addSubview(table);
    field = makeView<TextField>({20, 150, 200, 30});
    field->setBackgroundColor(Color::yellow());
    field->setBorderStyle(BorderStyle::None);
    field->setDelegate(digits);
    screen->view().addSubview(field);
    sw = makeView<Switch>({20, 300, Switch::kWidth, Switch::kHeight});
    sw->setOnTintColor(Color::green());
    sw->setOn(true);
    screen->view().addSubview(sw);
  }
  void TearDown() override {
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
    field->resignFirstResponder();
  }
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> screen;
  std::shared_ptr<NavigationController> nav;
  std::shared_ptr<TableView> table;
  std::shared_ptr<TextField> field;
  std::shared_ptr<Switch> sw;
  std::shared_ptr<Rows> rows = std::make_shared<Rows>();
  std::shared_ptr<DigitsOnly> digits = std::make_shared<DigitsOnly>();
};

TEST_F(RendererTest, PaintsBarTableFieldSwitchAndAlertAtKnownPlaces) {
  // Content starts below the status bar (20) and the navigation bar (44).
  const int top = 64;
  QImage plain = renderWindow(*window);
  ASSERT_EQ(plain.size(), QSize(320, 568));
  EXPECT_EQ(at(plain, 5, 30), (Rgb{0, 0, 255}));               // bar
  EXPECT_EQ(at(plain, 300, top + 44 + 22), (Rgb{255, 0, 0}));  // row 1
  EXPECT_EQ(at(plain, 210, top + 165), (Rgb{255, 255, 0}));    // field, right of its text
  EXPECT_EQ(at(plain, 30, top + 315), (Rgb{0, 255, 0}));       // switch track, left of the knob
  EXPECT_EQ(at(plain, 300, 500), (Rgb{255, 255, 255}));        // screen background

  auto alert = std::make_shared<AlertView>("Orvo Mobile", "Saved", std::weak_ptr<AlertViewDelegate>(), "Ok",
                                           std::vector<std::string>{});
  alert->show();
  QImage dimmed = renderWindow(*window);
  // Black at 0.4 over everything but the alert box.
  EXPECT_TRUE(near(at(dimmed, 5, 30), {0, 0, 153})) << at(dimmed, 5, 30);
  EXPECT_TRUE(near(at(dimmed, 300, top + 44 + 22), {153, 0, 0})) << at(dimmed, 300, top + 44 + 22);
  EXPECT_TRUE(near(at(dimmed, 30, top + 315), {0, 153, 0})) << at(dimmed, 30, top + 315);
  window->layoutIfNeeded();
  Rect box = alert->frame();
  EXPECT_EQ(box.width(), AlertPanel::kWidth);
  EXPECT_EQ(at(dimmed, int(box.x()) + 4, int(box.midY())), (Rgb{247, 247, 247}));
}

TEST_F(RendererTest, StatusBarSitsOnTheBarColourWithTextThatReads) {
  // The brightest and darkest pixel of the status bar's strip.
  auto strip = [](const QImage& img) {
    int lo = 255 * 3, hi = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 100; x < 220; ++x) {
        Rgb c = at(img, x, y);
        lo = std::min(lo, c.r + c.g + c.b);
        hi = std::max(hi, c.r + c.g + c.b);
      }
    return std::pair{lo, hi};
  };
  const StatusBarStyle asked[] = {StatusBarStyle::LightContent, StatusBarStyle::Default};
  for (StatusBarStyle style : asked) {
    Application::shared().setStatusBarStyle(style);
    nav->navigationBar().setBarTintColor(Color::black());
    QImage img = renderWindow(*window);
    EXPECT_TRUE(near(at(img, 3, 3), {0, 0, 0}));  // the bar reaches up behind the status bar
    EXPECT_GT(strip(img).second, 600);           // light text on it
    nav->navigationBar().setBarTintColor(Color::whiteColor());
    img = renderWindow(*window);
    EXPECT_TRUE(near(at(img, 3, 3), {255, 255, 255}));
    EXPECT_LT(strip(img).first, 150);  // dark text on it
  }
  Application::shared().setStatusBarStyle(StatusBarStyle::Default);
}

TEST_F(RendererTest, ScaleDoublesEveryPointAndScreenshotsAreReadablePngs) {
  QImage big = renderWindow(*window, 2);
  ASSERT_EQ(big.size(), QSize(640, 1136));
  EXPECT_EQ(at(big, 10, 60), (Rgb{0, 0, 255}));
  EXPECT_EQ(at(big, 600, (64 + 44 + 22) * 2), (Rgb{255, 0, 0}));

  auto path = (std::filesystem::temp_directory_path() / "kestra-ui-renderer-test.png").string();
  ASSERT_TRUE(saveScreenshot(*window, path));
  auto img = Image::fromFile(path);
  std::filesystem::remove(path);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->pixelWidth(), 320);
  EXPECT_EQ(img->pixelAt(5, 30), Color::blue());
  EXPECT_FALSE(saveScreenshot(*window, "/nonexistent-dir/x.png"));
}

TEST_F(RendererTest, MouseAndKeysFromTheWidgetGoThroughTheFieldDelegate) {
  ScreenWidget widget(window.get());
  QPointF c(120, 64 + 165);
  QMouseEvent press(QEvent::MouseButtonPress, c, c, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, c, c, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &press);
  QCoreApplication::sendEvent(&widget, &release);
  ASSERT_TRUE(field->isFirstResponder());
  for (const char* k : {"4", "x", "2"}) {
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromLatin1(k));
    QCoreApplication::sendEvent(&widget, &key);
  }
  EXPECT_EQ(field->text(), "42");
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &back);
  EXPECT_EQ(field->text(), "4");
}

TEST_F(RendererTest, ClickFlipsTheSwitch) {
  ScreenWidget widget(window.get(), 2);
  QPointF c(45 * 2, (64 + 315) * 2);
  QMouseEvent press(QEvent::MouseButtonPress, c, c, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, c, c, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  int changes = 0;
  sw->addTarget(this, [&](Control&) { ++changes; }, ValueChanged);
  QCoreApplication::sendEvent(&widget, &press);
  QCoreApplication::sendEvent(&widget, &release);
  EXPECT_FALSE(sw->isOn());
  EXPECT_EQ(changes, 1);
}

// Measured sizes are kept by text, font, width and lines: a text measured again in another
// size, weight, width or line count is measured anew, and the same question gets the same answer.
TEST(TextMetricsTest, AKeptSizeAnswersOnlyTheSameTextFontWidthAndLines) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ensureGuiApplication();
  const std::string text = "Please check your connection to the server.";
  const Size small = measureText(text, Font::systemFont(13));
  EXPECT_EQ(measureText(text, Font::systemFont(13)), small);
  const Size large = measureText(text, Font::systemFont(26));
  EXPECT_GT(large.width, small.width * 1.5);
  EXPECT_GT(large.height, small.height * 1.5);
  const QFontMetricsF boldMetrics(qtFont(Font::boldSystemFont(13)));
  EXPECT_EQ(measureText(text, Font::boldSystemFont(13)).width,
            std::ceil(boldMetrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft, QString::fromStdString(text)).width()));
  const Size wrapped = measureText(text, Font::systemFont(13), small.width / 2);
  EXPECT_LE(wrapped.width, small.width / 2);
  EXPECT_GT(wrapped.height, small.height * 1.5);
  const Size oneLine = measureText(text, Font::systemFont(13), small.width / 2, 1);
  EXPECT_LT(oneLine.height, wrapped.height);
  EXPECT_NE(measureText(text + "!", Font::systemFont(13)), small);
}

TEST(MainQueueDriverTest, RunsPostedBlocksAndTimersFromQtsLoop) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ensureGuiApplication();
  foundation::ScopedManualClock clock;
  foundation::RunLoop::main();
  MainQueueDriver driver;
  int ran = 0, later = 0;
  foundation::MainQueue::post([&] { ++ran; });
  foundation::MainQueue::postAfter(std::chrono::seconds(30), [&] { ++later; });
  for (int i = 0; i < 200 && ran == 0; ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(later, 0);
  clock->advance(std::chrono::seconds(30));
  for (int i = 0; i < 200 && later == 0; ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  EXPECT_EQ(later, 1);
}

// At rest the main thread sleeps until the next due task, however far off (an hourly one is
// not cut into minutes), and a drain that ran nothing repaints nothing.
TEST(MainQueueDriverTest, SleepsUntilTheNextDueTaskAndSignalsOnlyWhatRan) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ensureGuiApplication();
  foundation::ScopedManualClock clock;
  foundation::RunLoop::main();
  MainQueueDriver driver;
  int repaints = 0, hourly = 0, now = 0;
  QObject::connect(&driver, &MainQueueDriver::ran, [&] { ++repaints; });
  foundation::MainQueue::postAfter(std::chrono::hours(1), [&] { ++hourly; });
  QCoreApplication::processEvents();  // the driver's first drain, of what came before
  repaints = 0;
  driver.drain();
  EXPECT_EQ(repaints, 0);
  const auto* timer = driver.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_GT(timer->remainingTime(), 59 * 60 * 1000);

  foundation::MainQueue::post([&] { ++now; });
  for (int i = 0; i < 200 && now == 0; ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  EXPECT_EQ(now, 1);
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(hourly, 0);
  clock->advance(std::chrono::hours(1));
  for (int i = 0; i < 200 && hourly == 0; ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  EXPECT_EQ(hourly, 1);
}

// The start-up work held for the first frame runs a block a turn, and a drain that has run
// for its time leaves the rest for after Qt's own events (a tap, a timer, a paint): what is
// left is still signalled on the loop's descriptor, so the notifier comes back for it.
TEST(MainQueueDriverTest, ADrainThatHasRunItsTimeLeavesTheRestForAfterQtsEvents) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ensureGuiApplication();
  foundation::ScopedManualClock clock;
  auto& loop = foundation::RunLoop::main();
  MainQueueDriver driver;
  QCoreApplication::processEvents();  // the driver's first drain, of what came before
  std::string order;
  foundation::FirstFrame::hold();
  foundation::FirstFrame::runAfter([&] { order += "a"; });
  foundation::FirstFrame::runAfter([&] { order += "b"; });
  foundation::FirstFrame::runAfter([&] {
    order += "c";
    clock->advance(std::chrono::milliseconds(50));  // a long block
  });
  foundation::FirstFrame::runAfter([&] { order += "d"; });
  foundation::FirstFrame::painted();
  EXPECT_EQ(order, "");

  driver.drain();
  EXPECT_EQ(order, "abc") << "short blocks share a drain; the drain ends after the long one";
  pollfd pending{loop.pollFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&pending, 1, 0), 1) << "what is left is not signalled";
  driver.drain();
  EXPECT_EQ(order, "abcd");
}

}  // namespace
}  // namespace ui::qt

namespace ui::qt {
namespace {

TEST_F(RendererTest, DrawingViewsShowTheirStrokes) {
  auto pad = makeView<DrawingView>({0, 400, 320, 100});
  pad->setBackgroundColor(Color::whiteColor());
  pad->addStroke({{20, 50}, {300, 50}}, 6, Color::red());
  pad->fillRect({0, 80, 40, 20}, Color::blue());
  screen->view().addSubview(pad);
  QImage img = renderWindow(*window);
  const int top = 64 + 400;
  EXPECT_EQ(at(img, 160, top + 50), (Rgb{255, 0, 0}));      // on the stroke
  EXPECT_EQ(at(img, 160, top + 30), (Rgb{255, 255, 255}));  // above it
  EXPECT_EQ(at(img, 10, top + 90), (Rgb{0, 0, 255}));       // the fill
}

TEST_F(RendererTest, StrokesAndTextStayInsideTheirViews) {
  // A stroke that left the pad (the finger went on past its edge) ends at the edge.
  auto pad = makeView<DrawingView>({20, 400, 200, 60});
  pad->setBackgroundColor(Color::whiteColor());
  pad->addStroke({{100, 30}, {100, 120}}, 8, Color::red());
  screen->view().addSubview(pad);
  // A text view's text that does not fit is scrolled, not drawn over what follows.
  auto memo = makeView<TextView>({20, 200, 200, 30});
  memo->setBackgroundColor(Color::whiteColor());
  memo->setTextColor(Color::black());
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += "memo line " + std::to_string(i) + "\n";
  memo->setText(lines);
  screen->view().addSubview(memo);
  QImage img = renderWindow(*window);
  EXPECT_EQ(at(img, 120, 64 + 400 + 50), (Rgb{255, 0, 0}));  // inside the pad
  for (int y = 64 + 460; y < 64 + 500; ++y) EXPECT_FALSE(near(at(img, 120, y), Rgb{255, 0, 0})) << y;
  // Below the memo, where its later lines would fall: only the screen's own background.
  for (int y = 64 + 232; y < 64 + 290; ++y)
    for (int x = 20; x < 220; x += 3) ASSERT_TRUE(near(at(img, x, y), at(img, 310, y))) << x << "," << y;
}

TEST_F(RendererTest, StyledTextOfSeveralLinesWrapsInsideItsLabel) {
  // Runs of a two-line label (a struck-out price, then the rest) that are wider than the
  // label go on its second line, never past its right edge.
  auto detail = makeView<Label>({20, 200, 150, 40});
  detail->setNumberOfLines(2);
  detail->setFont(Font::systemFont(11));
  detail->setTextColor(Color::black());
  detail->setAttributedText({{"Unit Price:$8.07", std::nullopt, std::nullopt, true},
                             {" $7.67", Color::red(), std::nullopt, false},
                             {" | Ext.Price:$46.02 | Bundle:TS100-PP1", std::nullopt, std::nullopt, false}});
  screen->view().addSubview(detail);
  QImage img = renderWindow(*window);
  auto inked = [&](int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (!near(at(img, x, y), Rgb{255, 255, 255})) return true;
    return false;
  };
  EXPECT_FALSE(inked(170, 320, 64 + 200, 64 + 240));  // right of the label
  EXPECT_TRUE(inked(20, 170, 64 + 200, 64 + 219));    // first line
  EXPECT_TRUE(inked(20, 170, 64 + 221, 64 + 240));    // second line
}


// Desktop keys sent to the widget as Qt delivers them.
void press(QWidget& w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent e(QEvent::KeyPress, key, mods, text);
  QCoreApplication::sendEvent(&w, &e);
}
void typeKeys(QWidget& w, const std::string& s) {
  for (char c : s) press(w, 0, Qt::NoModifier, QString(QChar(c)));
}

// A message taller than the screen scrolls inside its alert from the desktop: the mouse
// wheel over it, a drag across it and the arrow keys move it, and what is painted there
// changes with it; the OK button stays where it was.
TEST_F(RendererTest, ALongAlertMessageScrollsByWheelDragAndKeys) {
  installTextMetrics();
  std::string message = "Please enter these lines again:";
  for (int i = 1; i <= 60; ++i) message += "\nline " + std::to_string(i);
  auto alert = std::make_shared<AlertView>("Orvo Mobile", message, std::weak_ptr<AlertViewDelegate>(), "OK",
                                           std::vector<std::string>{});
  alert->show();
  ScreenWidget widget(window.get());
  window->layoutIfNeeded();
  ScrollView& scroller = alert->messageScroller();
  ASSERT_TRUE(alert->messageScrolls());
  const Rect shown = scroller.convertRectToWindow(scroller.bounds());
  const QPointF middle(shown.midX(), shown.midY());
  const Rect okBefore = alert->buttons().front()->convertRectToWindow(alert->buttons().front()->bounds());
  auto painted = [&] { return widget.grab().toImage().copy(int(shown.x()), int(shown.y()), int(shown.width()), int(shown.height())); };
  const QImage start = painted();
  double offset = scroller.contentOffset().y;
  EXPECT_EQ(offset, 0);

  // The wheel rolled towards the user, one notch: further down the message.
  QWheelEvent wheel(middle, middle, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&widget, &wheel);
  EXPECT_GT(scroller.contentOffset().y, offset) << "the wheel";
  offset = scroller.contentOffset().y;
  EXPECT_NE(painted(), start) << "the message painted where it was";

  // A drag upwards across the message.
  QMouseEvent down(QEvent::MouseButtonPress, middle, middle, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &down);
  for (int step = 1; step <= 4; ++step) {
    const QPointF to(middle.x(), middle.y() - 15 * step);
    QMouseEvent move(QEvent::MouseMove, to, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &move);
  }
  const QPointF end(middle.x(), middle.y() - 60);
  QMouseEvent up(QEvent::MouseButtonRelease, end, end, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &up);
  EXPECT_GT(scroller.contentOffset().y, offset) << "the drag";
  EXPECT_TRUE(alert->isVisible()) << "the drag pressed the button";
  offset = scroller.contentOffset().y;

  // Down a line, End to the end, Up a line, Home to the start.
  QKeyEvent downKey(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &downKey);
  EXPECT_GT(scroller.contentOffset().y, offset) << "Down";
  QKeyEvent endKey(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &endKey);
  EXPECT_EQ(scroller.contentOffset().y, scroller.maximumOffset().y) << "End";
  QKeyEvent upKey(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &upKey);
  EXPECT_LT(scroller.contentOffset().y, scroller.maximumOffset().y) << "Up";
  QKeyEvent homeKey(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &homeKey);
  EXPECT_EQ(scroller.contentOffset().y, 0) << "Home";
  EXPECT_EQ(painted(), start);

  const Rect okAfter = alert->buttons().front()->convertRectToWindow(alert->buttons().front()->bounds());
  EXPECT_EQ(okAfter, okBefore);
  EXPECT_LE(okAfter.maxY(), Window::kScreenHeight);
  QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &ret);
  EXPECT_FALSE(alert->isVisible());
}

TEST_F(RendererTest, EditingKeysMoveTheCaretSelectAndUseTheSystemClipboard) {
  ScreenWidget widget(window.get());
  ASSERT_TRUE(field->becomeFirstResponder());
  typeKeys(widget, "1234");
  struct Step {
    int key;
    Qt::KeyboardModifiers mods;
    std::string text;
    Range selection;
  };
  const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
  const Step steps[] = {
      {Qt::Key_Home, none, "1234", {0, 0}},
      {Qt::Key_Right, none, "1234", {1, 0}},
      {Qt::Key_Right, shift, "1234", {1, 1}},
      {Qt::Key_Delete, none, "134", {1, 0}},       // the selection goes
      {Qt::Key_Delete, none, "14", {1, 0}},        // the character after the caret
      {Qt::Key_End, none, "14", {2, 0}},
      {Qt::Key_Delete, none, "14", {2, 0}},        // nothing after the end
      {Qt::Key_Left, shift, "14", {1, 1}},
      {Qt::Key_Left, shift, "14", {0, 2}},         // grows leftwards from the end
      {Qt::Key_Right, shift, "14", {1, 1}},        // and shrinks back
      {Qt::Key_Left, none, "14", {1, 0}},          // an arrow collapses a selection to its side
      {Qt::Key_Backspace, none, "4", {0, 0}},
      {Qt::Key_Left, none, "4", {0, 0}},           // stays at the start
      {Qt::Key_Down, shift, "4", {0, 1}},
  };
  for (const Step& s : steps) {
    press(widget, s.key, s.mods);
    EXPECT_EQ(field->text(), s.text) << s.key;
    EXPECT_EQ(field->selectedRange(), s.selection) << s.key;
  }
  typeKeys(widget, "56");
  EXPECT_EQ(field->text(), "56");
  QClipboard* clipboard = QGuiApplication::clipboard();
  press(widget, Qt::Key_A, ctrl);
  EXPECT_EQ(field->selectedRange(), (Range{0, 2}));
  press(widget, Qt::Key_C, ctrl);
  EXPECT_EQ(clipboard->text(), "56");
  press(widget, Qt::Key_X, ctrl);
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(clipboard->text(), "56");
  press(widget, Qt::Key_V, ctrl);
  press(widget, Qt::Key_Home, none);
  press(widget, Qt::Key_V, ctrl);
  EXPECT_EQ(field->text(), "5656");
  EXPECT_EQ(field->selectedRange(), (Range{2, 0}));
  // A paste goes through the field's delegate as one change: letters are refused whole.
  clipboard->setText("7a");
  press(widget, Qt::Key_V, ctrl);
  EXPECT_EQ(field->text(), "5656");
  // A secure field gives nothing to copy or cut.
  field->setSecureTextEntry(true);
  clipboard->setText("kept");
  press(widget, Qt::Key_A, ctrl);
  press(widget, Qt::Key_X, ctrl);
  EXPECT_EQ(field->text(), "5656");
  EXPECT_EQ(clipboard->text(), "kept");
}

// Ctrl+V hands the clipboard's text as it is, line ends and all, to the window's paste
// (`Window::paste`), the road the harness's paste takes, and the field being edited decides what
// it takes of it: a field that shows a number pad (as its keyboard type or as its input view) or
// a phone pad refuses two lines and keeps what it held, and takes one number with its line end; a
// field of letters takes the lines as one line.
TEST_F(RendererTest, CtrlVBringsTheClipboardsLinesThroughTheWindowsPaste) {
  class PasteSeen : public TextField {
   public:
    std::vector<std::string> pasted;
    void paste(const std::string& text) override {
      pasted.push_back(text);
      TextField::paste(text);
    }
  };
  auto seen = makeView<PasteSeen>({20, 200, 200, 30});
  screen->view().addSubview(seen);
  ScreenWidget widget(window.get());
  QClipboard* clipboard = QGuiApplication::clipboard();
  struct Case {
    const char* name;
    KeyboardType type;
    bool padAsInputView;
    const char* clipboard;
    std::string held;  // after the paste at the end of "5"
  };
  const Case cases[] = {
      {"number pad, two lines", KeyboardType::NumberPad, false, "1\n2", "5"},
      {"number pad as the input view, two lines", KeyboardType::Default, true, "10001\r\n10002", "5"},
      {"number pad, a number and its line end", KeyboardType::NumberPad, false, "3\n", "53"},
      {"phone pad, two numbers", KeyboardType::PhonePad, false, "555 0101\n555 0102", "5"},
      {"letters, two lines", KeyboardType::Default, false, "ab\ncd", "5ab cd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen->setKeyboardType(c.type);
    seen->setInputView(c.padAsInputView ? std::make_shared<NumberPad>() : nullptr);
    seen->setText("5");
    seen->pasted.clear();
    ASSERT_TRUE(seen->becomeFirstResponder());
    clipboard->setText(QString::fromUtf8(c.clipboard));
    press(widget, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(seen->pasted, std::vector<std::string>{c.clipboard});
    EXPECT_EQ(seen->text(), c.held);
    seen->resignFirstResponder();
  }
}

// An application overlay (the activity viewer) holds every key that edits text, as it holds
// typed text: the field being edited keeps its text and its selection until it goes.
TEST_F(RendererTest, UnderAnOverlayNoEditingKeyChangesTheField) {
  ScreenWidget widget(window.get());
  ASSERT_TRUE(field->becomeFirstResponder());
  typeKeys(widget, "1234");
  press(widget, Qt::Key_Left, Qt::ShiftModifier);  // "4" selected
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText("99");
  auto overlay = makeView<View>({0, 0, Window::kScreenWidth, Window::kScreenHeight});
  window->addSubview(overlay);
  struct Key {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
  };
  const Key keys[] = {
      {"Backspace", Qt::Key_Backspace, Qt::NoModifier}, {"Delete", Qt::Key_Delete, Qt::NoModifier},
      {"Ctrl+A", Qt::Key_A, Qt::ControlModifier},       {"Ctrl+X", Qt::Key_X, Qt::ControlModifier},
      {"Ctrl+V", Qt::Key_V, Qt::ControlModifier},       {"Home", Qt::Key_Home, Qt::NoModifier},
      {"End", Qt::Key_End, Qt::NoModifier},             {"Left", Qt::Key_Left, Qt::NoModifier},
      {"Shift+Right", Qt::Key_Right, Qt::ShiftModifier},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(k.name);
    press(widget, k.key, k.mods);
    EXPECT_EQ(field->text(), "1234");
    EXPECT_EQ(field->selectedRange(), (Range{3, 1}));
  }
  typeKeys(widget, "5");
  EXPECT_EQ(field->text(), "1234");
  EXPECT_EQ(clipboard->text(), "99");  // the cut took nothing
  // The overlay gone, the same keys edit again.
  overlay->removeFromSuperview();
  press(widget, Qt::Key_Backspace);
  EXPECT_EQ(field->text(), "123");
  press(widget, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field->text(), "12399");
}

TEST_F(RendererTest, TabMovesThroughTheFieldsInScreenOrderAndWithinAFrontAlert) {
  // Added out of screen order: below, right of and above the fixture's field.
  auto below = makeView<TextField>({20, 250, 100, 30});
  auto right = makeView<TextField>({230, 150, 80, 30});
  auto above = makeView<TextField>({20, 100, 100, 30});
  auto hidden = makeView<TextField>({20, 200, 100, 30});
  hidden->setHidden(true);
  auto disabled = makeView<TextField>({20, 220, 100, 30});
  disabled->setEnabled(false);
  for (auto& f : {below, right, above, hidden, disabled}) screen->view().addSubview(f);
  ScreenWidget widget(window.get());
  const std::vector<View*> expected{above.get(), field.get(), right.get(), below.get()};
  EXPECT_EQ(window->tabOrder(), expected);
  // Typing "1", Tab, "2" fills two fields, not one.
  press(widget, Qt::Key_Tab);
  EXPECT_TRUE(above->isFirstResponder());
  press(widget, Qt::Key_Tab);
  typeKeys(widget, "1");
  press(widget, Qt::Key_Tab);
  typeKeys(widget, "2");
  EXPECT_EQ(field->text(), "1");
  EXPECT_EQ(right->text(), "2");
  press(widget, Qt::Key_Tab);
  EXPECT_TRUE(below->isFirstResponder());
  press(widget, Qt::Key_Tab);  // round to the first
  EXPECT_TRUE(above->isFirstResponder());
  press(widget, Qt::Key_Backtab, Qt::ShiftModifier);  // and back round to the last
  EXPECT_TRUE(below->isFirstResponder());

  // While an alert with fields shows, Tab stays inside it.
  auto alert = std::make_shared<AlertView>("Sign in", "", std::weak_ptr<AlertViewDelegate>(), "Cancel",
                                           std::vector<std::string>{"OK"});
  alert->setAlertViewStyle(AlertViewStyle::LoginAndPasswordInput);
  alert->show();
  window->layoutIfNeeded();
  EXPECT_TRUE(alert->textFieldAtIndex(0)->isFirstResponder());
  press(widget, Qt::Key_Tab);
  EXPECT_TRUE(alert->textFieldAtIndex(1)->isFirstResponder());
  press(widget, Qt::Key_Tab);
  EXPECT_TRUE(alert->textFieldAtIndex(0)->isFirstResponder());
}

class PressedIndex : public AlertViewDelegate {
 public:
  void clickedButtonAtIndex(AlertView&, int index) override { pressed.push_back(index); }
  std::vector<int> pressed;
};

TEST_F(RendererTest, ReturnAndEscapeTakeAnAlertsDefaultAndCancelButtons) {
  ScreenWidget widget(window.get());
  struct Case {
    const char* name;
    std::string cancel;
    std::vector<std::string> others;
    int onReturn, onEscape;  // button indexes, -1: the key does nothing
  };
  const Case cases[] = {
      {"cancel and one other", "Cancel", {"OK"}, 1, 0},
      {"cancel and three others (stacked)", "Cancel", {"A", "B", "C"}, 1, 0},
      {"one button", "OK", {}, 0, 0},
      // Escape takes only the cancel button, its caller's word that it changes nothing; no
      // title ("No") stands for one.
      {"yes and no without cancel", "", {"Yes", "No"}, 0, -1},
      {"yes as cancel, no as other", "Yes", {"No"}, 1, 0},
      {"two without cancel", "", {"Print", "Mail"}, 0, -1},
      {"one other button", "", {"OK"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
      auto delegate = std::make_shared<PressedIndex>();
      auto alert = std::make_shared<AlertView>("Orvo Mobile", "Sure?", delegate, c.cancel, c.others);
      alert->show();
      press(widget, key);
      const int want = key == Qt::Key_Return ? c.onReturn : c.onEscape;
      EXPECT_EQ(delegate->pressed, want < 0 ? std::vector<int>{} : std::vector<int>{want});
      EXPECT_EQ(alert->isVisible(), want < 0);
      if (alert->isVisible()) alert->dismissWithClickedButtonIndex(0, false);
    }
  }

  // An alert screen: Return takes the first default action, Escape the cancel action and no
  // other; a lone destructive action is never taken by a key.
  struct Sheet {
    std::vector<std::pair<std::string, AlertActionStyle>> actions;
    std::string onReturn, onEscape;
  };
  const Sheet sheets[] = {
      {{{"Cancel", AlertActionStyle::Cancel}, {"Delete", AlertActionStyle::Destructive}, {"Keep", AlertActionStyle::Default}},
       "Keep", "Cancel"},
      {{{"Delete", AlertActionStyle::Destructive}}, "", ""},
      {{{"OK", AlertActionStyle::Default}}, "OK", "OK"},
      // A Yes/No question: Escape is the "No" declared to change nothing, in either order; of
      // two default-style actions, neither.
      {{{"Yes", AlertActionStyle::Default}, {"No", AlertActionStyle::Cancel}}, "Yes", "No"},
      {{{"No", AlertActionStyle::Cancel}, {"Yes", AlertActionStyle::Default}}, "Yes", "No"},
      {{{"Yes", AlertActionStyle::Default}, {"No", AlertActionStyle::Default}}, "Yes", ""},
      {{{"Save", AlertActionStyle::Default}, {"Mail", AlertActionStyle::Default}}, "Save", ""},
  };
  for (const Sheet& s : sheets)
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
      std::string ran;
      auto alert = AlertController::make("Orvo Mobile", "Sure?");
      for (auto& [title, style] : s.actions)
        alert->addAction(AlertAction::make(title, style, [&ran, t = title](AlertAction&) { ran = t; }));
      ASSERT_TRUE(nav->presentViewController(alert, false));
      window->layoutIfNeeded();
      ASSERT_EQ(window->frontAlert(), alert->panel());
      press(widget, key);
      EXPECT_EQ(ran, key == Qt::Key_Return ? s.onReturn : s.onEscape);
      if (nav->presentedViewController()) nav->dismissViewControllerAnimated(false);
      window->layoutIfNeeded();
    }
}

TEST(ScreenWidgetScale, AStartingScaleShrinksToTheDisplaysFreeArea) {
  struct Case {
    const char* name;
    double asked;
    QSize available;
    double want;
  };
  const Case cases[] = {
      {"fits as asked", 2, {1920, 1200}, 2},
      {"twice the phone on a 1024-pixel display: as tall as fits", 2, {1264, 976}, 976 / 568.0},
      {"too narrow rather than too short", 3, {800, 2000}, 2.5},
      {"a smaller scale is never grown", 0.5, {3840, 2160}, 0.5},
      {"a tiny display still shows a quarter", 1, {60, 100}, 0.25},
      {"no display size known: as asked", 1.5, {0, 0}, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(ScreenWidget::scaleToFit(c.asked, c.available), c.want);
  }
}

TEST_F(RendererTest, AResizedWidgetScalesTheScreenToFitCentredAndMapsClicksThere) {
  ScreenWidget widget(window.get(), 1.5);
  EXPECT_EQ(widget.size(), QSize(480, 852));
  // Wider than the screen's proportions: as tall as the widget, centred between black bars.
  widget.resize(1000, 1136);
  EXPECT_DOUBLE_EQ(widget.scale(), 2);
  EXPECT_EQ(widget.origin(), QPointF(180, 0));
  QImage img = widget.grab().toImage();
  ASSERT_EQ(img.size(), QSize(1000, 1136));
  EXPECT_EQ(at(img, 90, 500), (Rgb{0, 0, 0}));            // left bar
  EXPECT_EQ(at(img, 910, 500), (Rgb{0, 0, 0}));           // right bar
  EXPECT_EQ(at(img, 180 + 10, 60), (Rgb{0, 0, 255}));     // navigation bar
  EXPECT_EQ(at(img, 180 + 600, (64 + 44 + 22) * 2), (Rgb{255, 0, 0}));  // row 1
  // A click lands where the screen is drawn: on the switch, which turns off.
  QPointF c(180 + 45 * 2, (64 + 315) * 2);
  QMouseEvent down(QEvent::MouseButtonPress, c, c, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent up(QEvent::MouseButtonRelease, c, c, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &down);
  QCoreApplication::sendEvent(&widget, &up);
  EXPECT_FALSE(sw->isOn());
  // Taller than the proportions: as wide as the widget, centred vertically.
  widget.resize(320, 768);
  EXPECT_DOUBLE_EQ(widget.scale(), 1);
  EXPECT_EQ(widget.origin(), QPointF(0, 100));
}

TEST_F(RendererTest, OneLineTextsDrawTheirLineBreakAsNothingAndTheCaretCoversNoLetter) {
  // An expiry kept with its line break draws as the same one line as without it.
  auto expiry = makeView<Label>({20, 400, 120, 21});
  expiry->setTextColor(Color::black());
  screen->view().addSubview(expiry);
  expiry->setText("01/2027");
  const QImage plain = renderWindow(*window);
  expiry->setText("01/2027\n");
  EXPECT_EQ(renderWindow(*window), plain);

  // An empty field being edited: the caret stands clear of the placeholder, so every pixel
  // of the placeholder's letters stays as it is without the caret.
  field->setText("");
  field->setPlaceholder("Enter CVV #");
  field->setBackgroundColor(Color::whiteColor());
  const QImage idle = renderWindow(*window);
  ASSERT_TRUE(field->becomeFirstResponder());
  const QImage editing = renderWindow(*window);
  int letters = 0, caret = 0;
  for (int y = 64 + 150; y < 64 + 180; ++y)
    for (int x = 20; x < 220; ++x) {
      const Rgb before = at(idle, x, y), now = at(editing, x, y);
      if (before != Rgb{255, 255, 255}) {
        ++letters;
        EXPECT_EQ(now, before) << x << "," << y;
      } else if (now != before) {
        ++caret;
      }
    }
  EXPECT_GT(letters, 0);
  EXPECT_GT(caret, 0);
}

// An e-mail address far longer than its 160-point field (about 18 characters at the order
// header's size), typed key by key: while the field is edited its text scrolls so that the
// caret and the character just typed are painted inside it, End and Home bring each end into
// view, and the arrows move the caret without making the text jump while the caret stays in
// view. Once the field is left it shows its start again, cut with an ellipsis.
TEST_F(RendererTest, AnEditedFieldScrollsToKeepTheCaretAndWhatIsTypedInView) {
  installTextMetrics();
  const Font font = Font::systemFont(15);
  auto email = makeView<TextField>({20, 200, 160, 21});
  email->setFont(font);
  email->setBackgroundColor(Color::whiteColor());
  screen->view().addSubview(email);
  harness::Harness h(window.get());
  ScreenWidget widget(window.get());
  ASSERT_TRUE(h.tap(email.get()));
  const std::string all = "Purchasing.Department@Harbor-Outfits.COM";  // begins with P, ends with M
  ASSERT_EQ(all.size(), 40u);
  h.typeText(all);
  ASSERT_EQ(email->text(), all);

  const QFontMetricsF m(qtFont(font));
  const Rect fr = email->convertRectToWindow(email->bounds());
  const double baseline = fr.y() + (fr.height() - m.height()) / 2 + m.ascent();
  const int capMiddle = int(std::lround(baseline - m.capHeight() / 2));
  // Where the caret is painted (its columns of blue inside the field's rows) and whether the
  // letter beside it has ink across the middle of a capital's height (an ellipsis has none
  // there): `side` -1 for the letter before the caret, +1 for the one after it.
  auto look = [&](const char* when, char letter, int side) {
    SCOPED_TRACE(when);
    const QImage img = renderWindow(*window);
    int left = img.width(), right = -1;
    for (int y = int(fr.y()); y < int(fr.maxY()); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (near(at(img, x, y), Rgb{0, 122, 255})) left = std::min(left, x), right = std::max(right, x);
    ASSERT_LE(left, right) << "no caret painted";
    EXPECT_GE(left, int(fr.x()) + 1) << "the caret left of the field";
    EXPECT_LE(right, int(fr.maxX()) - 2) << "the caret right of the field";
    const double advance = m.horizontalAdvance(QChar(letter));
    const int from = side < 0 ? int(left - advance) : right + 1, to = side < 0 ? left : int(right + 1 + advance);
    int ink = 0;
    for (int y = capMiddle - 1; y <= capMiddle + 1; ++y)
      for (int x = std::max(from, int(fr.x()) + 1); x < std::min(to, int(fr.maxX()) - 1); ++x) {
        const Rgb c = at(img, x, y);
        if (c.r < 140 && c.g < 140 && c.b < 140) ++ink;
      }
    EXPECT_GT(ink, 0) << "the letter " << letter << " is not painted beside the caret";
    EXPECT_TRUE(harness::cutTexts(h).empty()) << ::testing::PrintToString(harness::cutTexts(h));
  };

  look("typed", 'M', -1);
  const double atEnd = email->textScroll();
  EXPECT_GT(atEnd, 0);
  for (int i = 0; i < 3; ++i) press(widget, Qt::Key_Left);
  EXPECT_EQ(email->textScroll(), atEnd) << "the text jumped while the caret stayed in view";
  press(widget, Qt::Key_Home);
  EXPECT_EQ(email->selectedRange(), (Range{0, 0}));
  look("Home", 'P', +1);
  for (int i = 0; i < 3; ++i) press(widget, Qt::Key_Right);
  EXPECT_EQ(email->textScroll(), 0) << "the text jumped while the caret stayed in view";
  press(widget, Qt::Key_End);
  look("End", 'M', -1);
  EXPECT_EQ(email->textScroll(), atEnd);
  // Typing in the middle keeps the caret in view; what follows it moves on.
  press(widget, Qt::Key_Home);
  for (int i = 0; i < 20; ++i) press(widget, Qt::Key_Right);
  typeKeys(widget, "XXXXXXXXXXXXXXX");
  look("typed in the middle", 'X', -1);
  EXPECT_EQ(email->text(), all.substr(0, 20) + "XXXXXXXXXXXXXXX" + all.substr(20));

  // Left, the field shows its start, cut at the end.
  ASSERT_TRUE(email->resignFirstResponder());
  EXPECT_EQ(email->textScroll(), 0);
  const auto cut = harness::cutTexts(h);
  ASSERT_EQ(cut.size(), 1u) << ::testing::PrintToString(cut);
  EXPECT_NE(cut[0].find("width 148.0"), std::string::npos) << cut[0];
}

}  // namespace
}  // namespace ui::qt
