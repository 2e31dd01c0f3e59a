// The gallery: every kind of view of the screen model on one navigation stack, painted by
// the Qt renderer, so that the renderer can be looked at and clicked.
//
//   ui_gallery                      a window; quit with the "Quit" button or by closing it
//   ui_gallery --screenshots DIR    renders each page into DIR/<n>-<page>.png and exits

#include <QApplication>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/DrawingView.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NumberPad.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/PrintInteractionController.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Stepper.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Toast.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/WebImageLoader.h"
#include "platform/ui/Window.h"
#include "platform/ui/qt/Host.h"
#include "platform/ui/qt/Offscreen.h"
#include "platform/ui/qt/Painter.h"

using namespace ui;

namespace {

// A page of the gallery: a plain screen whose content starts below the bar.
class Page : public ViewController {
 public:
  explicit Page(std::string title) { setTitle(std::move(title)); }
  // Null until `viewDidLoad` makes it, so `say` must not be called on a page whose view has not
  // loaded.
  std::shared_ptr<Label> status;

 protected:
  // The order matters: `status` is made before `build()`, because a page may already report
  // something while it builds (the signature page reads its strokes back there), and it is added
  // to the view after the page's own views.
  void viewDidLoad() override {
    view().setBackgroundColor(Color::whiteColor());
    // Placed from the bottom of the view: in a view 480 high the label runs from 370 to 400. Pages
    // that fill their height must stop above it, as the table page does.
    status = makeView<Label>({10, view().frame().height() - 110, 300, 30});
    status->setTextColor(Color::darkGray());
    status->setFont(Font::systemFont(13));
    status->setAccessibilityLabel("status");
    build();
    view().addSubview(status);
  }
  // Called from `viewDidLoad`, with `status` already made but not yet in the view. A page adds its
  // views to `view()` here, with frames laid out for a width of 320.
  virtual void build() = 0;
 public:
  // Whether what the page shows has arrived (screenshots wait for it).
  virtual bool ready() const { return true; }

 protected:
  // `std::endl` flushes, so a script reading the output through a pipe sees the line as soon as
  // the page appears. A page that overrides this must call it to keep its line in the log.
  void viewDidAppear(bool) override { std::cout << "gallery: showing " << title() << std::endl; }
  // Shows what happened, and logs it so that scripted runs can follow along.
  void say(const std::string& s) {
    status->setText(s);
    std::cout << "gallery: " << s << std::endl;
  }
};

// Each working control here reports through its own target closure. The closures hold the page by
// plain pointer and name it as the target, so they rely on the page living as long as its
// controls.
class ControlsPage : public Page {
 public:
  ControlsPage() : Page("Controls") {}
  void build() override {
    auto title = makeView<Label>({10, 10, 300, 24});
    title->setText("Labels, buttons, switches");
    title->setFont(Font::boldSystemFont(17));
    view().addSubview(title);
    auto price = makeView<Label>({10, 40, 300, 24});
    price->setAttributedText({{"$12.50", Color::red(), std::nullopt, true}, {"  $9.99", Color::rgb(0, 0.7, 0), std::nullopt, false}});
    view().addSubview(price);
    auto button = Button::make("Press me", {10, 70, 140, 36});
    button->setBorder(1, Color::systemBlue());
    button->setCornerRadius(6);
    button->addTarget(this, [this](Control&) { say("button pressed"); }, TouchUpInside);
    view().addSubview(button);
    auto disabled = Button::make("Disabled", {160, 70, 140, 36});
    disabled->setEnabled(false);
    view().addSubview(disabled);
    auto sw = makeView<Switch>({10, 120, Switch::kWidth, Switch::kHeight});
    sw->setTag(7);
    // The cast from `Control` is unchecked. It holds because this closure is attached to a
    // `Switch` alone; reused on another kind of control it would be undefined behaviour.
    sw->addTarget(this, [this](Control& c) { say(std::string("switch ") + (static_cast<Switch&>(c).isOn() ? "on" : "off")); }, ValueChanged);
    view().addSubview(sw);
    auto seg = makeView<SegmentedControl>({80, 121, 230, 29}, std::vector<std::string>{"Name", "Code", "Phone"});
    seg->setSelectedSegmentIndex(0);
    seg->addTarget(this, [this](Control& c) {
      auto& s = static_cast<SegmentedControl&>(c);
      // The title is looked up from the index at the time of the change: index 1 reports "segment
      // Code".
      say("segment " + s.titleForSegmentAtIndex(s.selectedSegmentIndex()));
    }, ValueChanged);
    view().addSubview(seg);
    auto qty = makeView<Label>({120, 165, 80, 29});
    qty->setText("0");
    auto stepper = makeView<Stepper>({10, 165, Stepper::kWidth, Stepper::kHeight});
    Label* q = qty.get();  // a sibling, alive as long as the stepper
    // The value is cut to an `int` before it is written, so 2 shows as "2"; `std::to_string` of a
    // `double` would show "2.000000".
    stepper->addTarget(this, [q](Control& c) { q->setText(std::to_string(int(static_cast<Stepper&>(c).value()))); }, ValueChanged);
    view().addSubview(stepper);
    view().addSubview(qty);
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::Gray);
    spinner->setCenter({280, 180});
    spinner->startAnimating();
    view().addSubview(spinner);
    auto text = makeView<TextView>({10, 210, 300, 80});
    text->setText("A text view: several lines of text that wrap inside the view's width.");
    text->setBorder(1, Color::lightGray());
    view().addSubview(text);
  }
};

// Only the first field has the page as its delegate, so the two delegate methods below rule that
// field alone. The password, number and search fields take their text without asking the page.
class FieldsPage : public Page, public TextFieldDelegate {
 public:
  FieldsPage() : Page("Text fields") {}
  void build() override {
    auto digits = makeView<TextField>({10, 10, 300, 32});
    digits->setPlaceholder("Digits only (others are refused)");
    digits->setTag(1);
    digits->setDelegate(self<TextFieldDelegate>());
    view().addSubview(digits);
    auto secure = makeView<TextField>({10, 50, 300, 32});
    secure->setPlaceholder("Password");
    secure->setSecureTextEntry(true);
    secure->setTag(2);
    view().addSubview(secure);
    auto number = makeView<TextField>({10, 90, 300, 32});
    number->setPlaceholder("Number pad with a camera key");
    number->setKeyboardType(KeyboardType::NumberPad);
    auto pad = std::make_shared<NumberPad>();
    pad->functionButton().setTitle("Cam");
    // The second argument, the input being edited, is left unused: the key only reports that it
    // was pressed and changes no text.
    pad->onFunctionKey = [this](NumberPad&, TextInput*) { say("function key"); };
    // Gives the field this pad as its input view, which is how the extra key gets in; the keyboard
    // type alone only names a kind of keyboard.
    number->setInputView(pad);
    view().addSubview(number);
    auto search = makeView<SearchBar>({0, 130, 320, 44});
    view().addSubview(search);
    auto done = Button::make("Done", {230, 180, 80, 30});
    done->addTarget(this, [](Control&) {
      // Ends the editing of whichever field has it, so one button serves all the fields on the
      // page. There may be no first responder at all, hence the test.
      if (auto* r = Responder::firstResponder()) r->resignFirstResponder();
    }, TouchUpInside);
    view().addSubview(done);
  }
  // Judges the new text as a whole, not letter by letter: for "12a" the search stops at index 2
  // and the entire change is refused, digits included. An empty string has no character to object
  // to and passes, so deleting stays possible. The range is not looked at.
  bool shouldChangeCharactersInRange(TextField&, Range, const std::string& s) override {
    bool ok = s.find_first_not_of("0123456789") == std::string::npos;
    if (!ok) say("refused \"" + s + "\"");
    return ok;
  }
  // Return ends the editing, and with it the need for the keyboard.
  bool textFieldShouldReturn(TextField& f) override {
    f.resignFirstResponder();
    return true;
  }
};

// The page is both the data source and the delegate of one wheel with two columns, months and
// years. It keeps no selection of its own: each choice is turned back into its title by the same
// method that fills the rows.
class PickerPage : public Page, public PickerViewDataSource, public PickerViewDelegate {
 public:
  PickerPage() : Page("Pickers") {}
  // The first column's titles, indexed directly by row. Its size must stay equal to the 12 that
  // `numberOfRowsInComponent` answers, since `titleForRow` checks no bounds.
  std::vector<std::string> months{"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"};
  void build() override {
    picker = makeView<PickerView>({0, 10, 320, PickerView::kHeight});
    picker->setDataSource(self<PickerViewDataSource>());
    picker->setDelegate(self<PickerViewDelegate>());
    // Comes after the data source is set, so the wheel asks for its rows when there is something
    // to answer.
    picker->reloadAllComponents();
    view().addSubview(picker);
    auto date = makeView<DatePicker>({0, 240, 320, 60});
    view().addSubview(date);
    auto bar = makeView<Toolbar>({0, 310, 320, 44});
    bar->setItems({BarButtonItem::withSystemItem(BarButtonSystemItem::Cancel, [this](BarButtonItem&) { say("cancel"); }),
                   BarButtonItem::withSystemItem(BarButtonSystemItem::FlexibleSpace),
                   BarButtonItem::withSystemItem(BarButtonSystemItem::Done, [this](BarButtonItem&) { say("done"); })});
    view().addSubview(bar);
  }
  int numberOfComponentsInPickerView(PickerView&) override { return 2; }
  int numberOfRowsInComponent(PickerView&, int c) override { return c == 0 ? 12 : 10; }
  // The months come from the list and the years are counted up from the first one: with ten rows
  // the second column runs from 2026 to 2035, and row 3 gives "2029".
  std::string titleForRow(PickerView&, int row, int c) override { return c == 0 ? months[size_t(row)] : std::to_string(2026 + row); }
  // Reads the title through the method above, so what is reported is the text shown in the chosen
  // row. Only the column that moved is named, not the pair.
  void didSelectRow(PickerView&, int row, int c) override { say("picked " + titleForRow(*picker, row, c)); }
  std::shared_ptr<PickerView> picker;
};

// `data` is the table's only model: section and row counts, cell titles and the messages all read
// it by section and row. Any change to it must be followed by telling the table, or the rows on
// screen no longer match the indexes the page is asked about.
class TablePage : public Page, public TableViewDataSource, public TableViewDelegate {
 public:
  // The title is chosen from the parameter, not from `style_`: the base class is constructed
  // first, when the member has no value yet.
  explicit TablePage(TableViewStyle style) : Page(style == TableViewStyle::Plain ? "Plain table" : "Grouped table"), style_(style) {}
  std::vector<std::vector<std::string>> data{{"Apple", "Apricot", "Avocado"}, {"Banana", "Blueberry"}, {"Cherry", "Coconut", "Cranberry", "Currant"}};
  void build() override {
    // Stops 120 points above the bottom, which leaves a gap of 10 before the status label that
    // starts at 110.
    table = makeView<TableView>({0, 0, 320, view().frame().height() - 120}, style_);
    table->setDataSource(self<TableViewDataSource>());
    table->setDelegate(self<TableViewDelegate>());
    auto refresh = std::make_shared<RefreshControl>();
    // There is nothing to fetch, so the refresh is ended in the same call. Without `endRefreshing`
    // the control would be left in its refreshing state.
    refresh->addTarget(this, [this](Control& c) {
      say("refreshed");
      static_cast<RefreshControl&>(c).endRefreshing();
    }, ValueChanged);
    table->setRefreshControl(refresh);
    view().addSubview(table);
  }
  int numberOfSectionsInTableView(TableView&) override { return int(data.size()); }
  int numberOfRowsInSection(TableView&, int s) override { return int(data[size_t(s)].size()); }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
    auto cell = t.dequeueReusableCellWithIdentifier("Fruit");
    // The identifier must be the one asked for above, or a cell made here would never be found
    // again for reuse.
    if (!cell) cell = std::make_shared<TableViewCell>(CellStyle::Subtitle, "Fruit");
    cell->textLabel().setText(data[size_t(ip.section)][size_t(ip.row)]);
    cell->detailTextLabel().setText("swipe left to delete, right for buttons");
    // Set in both cases, also to `None`, because a reused cell still carries the look of the row
    // it showed before. Only the first row of a section gets the indicator.
    cell->setAccessoryType(ip.row == 0 ? AccessoryType::DisclosureIndicator : AccessoryType::None);
    // The text is read from the cell when the button is pressed, so it names the row the cell
    // shows then, not the one it was made for.
    cell->leftButtons = {SwipeButton::make("Copy", nullptr, Color::rgb(0, 0.7, 1), 10, [this](TableViewCell& c) {
      say("copy " + c.textLabel().text());
      return true;
    })};
    return cell;
  }
  // Derived from the position alone: section 0 gives "A", section 2 gives "C". This agrees with
  // the fruits only while the sections stay in alphabetical order, and the index titles below are
  // written out to match.
  std::optional<std::string> titleForHeaderInSection(TableView&, int s) override { return std::string(1, char('A' + s)); }
  std::vector<std::string> sectionIndexTitlesForTableView(TableView&) override { return {"A", "B", "C"}; }
  bool canEditRowAtIndexPath(TableView&, IndexPath) override { return true; }
  // The row is removed from `data` before the table is told, so that the counts the table asks for
  // are already the new ones: deleting "Banana" leaves section 1 with one row. The message is made
  // before the erase, while the text still exists. A section that loses its last row stays, with
  // its header and no rows, because sections are counted from the outer list.
  void commitEditingStyle(TableView& t, EditingStyle, IndexPath ip) override {
    auto& rows = data[size_t(ip.section)];
    say("deleted " + rows[size_t(ip.row)]);
    rows.erase(rows.begin() + ip.row);
    try {
      t.deleteRowsAtIndexPaths({ip}, RowAnimation::Fade);
    } catch (const TableUpdateError&) {
      // When the table rejects the update as not matching its data, everything is read again from
      // `data`, which already lacks the row.
      t.reloadData();
    }
  }
  void didSelectRowAtIndexPath(TableView& t, IndexPath ip) override {
    say("chose " + data[size_t(ip.section)][size_t(ip.row)]);
    t.deselectRowAtIndexPath(ip, true);
  }
  std::shared_ptr<TableView> table;

 private:
  // Kept because the table is not made in the constructor but in `build()`, when the view loads.
  TableViewStyle style_;
};

class AlertsPage : public Page, public AlertViewDelegate {
 public:
  AlertsPage() : Page("Alerts and toasts") {}
  void build() override {
    double y = 10;
    // Puts one button below the other: `y` is shared by reference and grows by 40 a call, so the
    // tops are 10, 50, 90 and so on. The button's closure takes `act` by copy, because the
    // parameter is gone when `add` returns, long before the first tap.
    auto add = [&](const std::string& title, std::function<void()> act) {
      auto b = Button::make(title, {10, y, 300, 34});
      b->setContentAlignment(TextAlignment::Left);
      b->addTarget(this, [act](Control&) { act(); }, TouchUpInside);
      view().addSubview(b);
      y += 40;
    };
    add("Alert view (Yes / No, tag 80)", [this] {
      auto a = std::make_shared<AlertView>("Orvo Mobile", "Shut down?", self<AlertViewDelegate>(), "",
                                           std::vector<std::string>{"Yes", "No"});
      a->setCancelButtonIndex(1);  // "No" changes nothing: Escape's answer
      a->setTag(80);
      a->show();
    });
    add("Alert controller with a text field", [this] {
      auto a = AlertController::make("Enter text", "Type something");
      a->addTextField([](TextField& f) { f.setPlaceholder("text"); });
      // The action belongs to the alert, so a shared pointer to the alert inside its closure would
      // have the two keep each other alive. The weak one is locked when the action runs.
      auto weak = std::weak_ptr<AlertController>(a);
      a->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
      a->addAction(AlertAction::make("Ok", AlertActionStyle::Default, [this, weak](AlertAction&) {
        if (auto al = weak.lock()) say("entered " + al->textFields()[0]->text());
      }));
      // Presenting can be refused, and the result is the only sign of it; the message keeps a tap
      // from seeming to do nothing.
      if (!presentViewController(a, true)) say("the alert could not be presented");
    });
    add("Toast", [this] { makeToast(view(), "Saved", 2.0, ToastPosition::Center, "Order"); });
    add("Activity toast for 2 s", [this] {
      makeToastActivity(view());
      // The page can be popped during the two seconds. The timer therefore holds its view weakly
      // and does nothing when the view is gone, where a plain pointer would dangle.
      std::weak_ptr<View> v = viewPtr();
      foundation::RunLoop::main().addTimer(foundation::Clock::current().now() + std::chrono::seconds(2), [v] {
        if (auto s = v.lock()) hideToastActivity(*s);
      });
    });
    add("Modal screen", [this] {
      // Inside this class `this` is the modal page, so its button closes the modal and not the
      // alerts page. It is wrapped in a navigation controller of its own, which gives it a bar for
      // its title.
      class Modal : public Page {
       public:
        Modal() : Page("Modal") {}
        void build() override {
          auto close = Button::make("Close", {10, 10, 100, 34});
          close->addTarget(this, [this](Control&) { dismissViewControllerAnimated(true); }, TouchUpInside);
          view().addSubview(close);
        }
      };
      auto nav = std::make_shared<NavigationController>(std::make_shared<Modal>());
      if (!presentViewController(nav, true)) say("the modal screen could not be presented");
    });
    add("Quit", [] { Application::shared().exit(0); });
  }
  // The tag tells which alert answered, and the index which of its buttons: "No" in the alert
  // above is reported as "alert tag 80 button 1".
  void clickedButtonAtIndex(AlertView& a, int index) override {
    say("alert tag " + std::to_string(a.tag()) + " button " + std::to_string(index));
  }
};

// The picture is the drawing: strokes are not kept as points but painted into the image view's
// current image, which each move of the finger replaces by a new one. The touch methods are the
// page's own, while the double tap belongs to the image view and the swipes and pinch to the box.
class DrawingPage : public Page {
 public:
  DrawingPage() : Page("Images and gestures") {}
  void build() override {
    pad = makeView<ImageView>({10, 10, 300, 200});
    pad->setBorder(1, Color::lightGray());
    pad->setUserInteractionEnabled(true);
    // The white image is needed from the start, not just for its look: `touchesMoved` draws over
    // `*pad->image()` without testing for null.
    pad->setImage(Image::filled({300, 200}, Color::whiteColor()));
    view().addSubview(pad);
    auto hint = makeView<Label>({10, 215, 300, 20});
    hint->setText("Drag to draw; double tap to clear; swipe in the box below");
    hint->setFont(Font::systemFont(11));
    view().addSubview(hint);
    auto dbl = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer&) {
      pad->setImage(Image::filled({300, 200}, Color::whiteColor()));
      say("cleared");
    });
    // Two taps, so that a single touch made while drawing does not wipe the picture.
    dbl->setNumberOfTapsRequired(2);
    pad->addGestureRecognizer(dbl);
    auto box = makeView<View>({10, 245, 300, 80});
    box->setBackgroundColor(Color::rgb(0.9, 0.95, 1));
    auto swipeL = std::make_shared<SwipeGestureRecognizer>([this](GestureRecognizer&) { say("swiped left"); });
    swipeL->setDirection(SwipeLeft);
    auto swipeR = std::make_shared<SwipeGestureRecognizer>([this](GestureRecognizer&) { say("swiped right"); });
    swipeR->setDirection(SwipeRight);
    auto pinch = std::make_shared<PinchGestureRecognizer>([this](GestureRecognizer& g) {
      // The handler is called in other states of the gesture too; reporting at the end alone gives
      // one line a pinch, with its final scale.
      if (g.state() == GestureState::Ended) say("pinched " + std::to_string(static_cast<PinchGestureRecognizer&>(g).scale()));
    });
    box->addGestureRecognizer(swipeL);
    box->addGestureRecognizer(swipeR);
    box->addGestureRecognizer(pinch);
    view().addSubview(box);
    // Lets the page take first responder status, which it asks for in `viewDidAppear`: shakes are
    // delivered to the first responder, so without it `motionEnded` would not hear them.
    setCanBecomeFirstResponder(true);
  }
  void viewDidAppear(bool animated) override {
    Page::viewDidAppear(animated);
    becomeFirstResponder();
  }
  // Gives the status back on the way out, so that shakes no longer come to a page that has left
  // the screen.
  void viewWillDisappear(bool) override { resignFirstResponder(); }
  void motionEnded(MotionType m) override {
    if (m == MotionType::Shake) say("shaken");
  }
  // Remembers where the stroke starts, in the image view's own coordinates, which are also the
  // coordinates of the picture drawn into.
  void touchesBegan(const Touches& t) override { last = t.front().locationIn(pad.get()); }
  // Copies the present picture into a new context of the same size, adds the piece from `last` to
  // the new point and puts the result back. A finger going from (10,10) over (14,12) to (20,20)
  // thus leaves two pieces, and the round caps close the joint between them. `last` must move on
  // at the end, or each piece would start again at the first point.
  void touchesMoved(const Touches& t) override {
    Point p = t.front().locationIn(pad.get());
    ImageContext ctx(pad->frame().size);
    ctx.drawImage(*pad->image(), {0, 0, pad->frame().width(), pad->frame().height()});
    ctx.strokeLine(last, p, 3, Color::red(), LineCap::Round);
    pad->setImage(ctx.image());
    last = p;
  }
  std::shared_ptr<ImageView> pad;
  Point last;
};

class ScrollPage : public Page, public ScrollViewDelegate {
 public:
  ScrollPage() : Page("Scroll view") {}
  void build() override {
    pages = makeView<ScrollView>({0, 10, 320, 200});
    pages->setPagingEnabled(true);
    // Three pages of 320, the width of the scroll view. With paging on, the content width has to
    // stay a whole multiple of that width, and the labels below are placed at 0, 320 and 640 to
    // match.
    pages->setContentSize({960, 200});
    const Color colours[] = {Color::rgb(1, 0.8, 0.8), Color::rgb(0.8, 1, 0.8), Color::rgb(0.8, 0.8, 1)};
    for (int i = 0; i < 3; ++i) {
      auto page = makeView<Label>({320.0 * i, 0, 320, 200});
      page->setBackgroundColor(colours[i]);
      page->setText("Page " + std::to_string(i + 1) + " - drag sideways");
      page->setTextAlignment(TextAlignment::Center);
      pages->addSubview(page);
    }
    pages->setDelegate(self<ScrollViewDelegate>());
    view().addSubview(pages);
    counter = makeView<Label>({10, 215, 300, 20});
    counter->setText("1\uFF0F3");
    counter->setTextAlignment(TextAlignment::Center);
    view().addSubview(counter);
  }
  // Turns the offset into a page counted from 1, rounding to the nearest: 640 gives 3, and 310
  // gives 0.97, rounded to 1, so page 2. It runs when the scrolling has come to rest, so the
  // counter does not flicker during a drag.
  void scrollViewDidEndDecelerating(ScrollView& s) override {
    int page = int(std::lround(s.contentOffset().x / 320)) + 1;
    counter->setText(std::to_string(page) + "\uFF0F3");
    say("page " + std::to_string(page));
  }
  std::shared_ptr<ScrollView> pages;
  std::shared_ptr<Label> counter;
};

// The system sheets, each over a stand-in service that only reports what it was given.
class SheetsPage : public Page, public MailComposeViewControllerDelegate, public ImagePickerControllerDelegate {
 public:
  SheetsPage() : Page("Sheets") {}
  void build() override {
    // Comes before the buttons exist, so no sheet can be opened without a service behind it. The
    // services are set on the classes, not on this page, and stay installed after the page is
    // left.
    installServices();
    double y = 10;
    auto add = [&](const std::string& title, std::function<void()> act) {
      auto b = Button::make(title, {10, y, 300, 34});
      b->setContentAlignment(TextAlignment::Left);
      b->addTarget(this, [act](Control&) { act(); }, TouchUpInside);
      view().addSubview(b);
      y += 40;
    };
    add("Print sheet", [this] {
      // The controller is shared, and its settings outlast one presentation. Each tap therefore
      // writes the job's name, page range option and items again before presenting.
      auto& pc = PrintInteractionController::shared();
      pc.printInfo = {"Gallery", PrintOutputType::General, PrintDuplex::None};
      pc.showsPageRange = true;
      // Only the first bytes of a PDF, no real document. The printer installed below reads just
      // the job's name and number of copies, so it needs no more.
      pc.printingItems = {{{'%', 'P', 'D', 'F'}, "application/pdf", "gallery.pdf"}};
      pc.presentAnimated(true, [this](PrintInteractionController&, bool completed,
                                      const std::optional<foundation::Error>& e) {
        // The error is tested first, so a failed job is reported as failed whatever `completed`
        // says; without an error `completed` tells printed from cancelled.
        say(e ? "print failed: " + e->text : completed ? "printed" : "print cancelled");
      });
    });
    add("Mail composer", [this] {
      auto composer = std::make_shared<MailComposeViewController>();
      composer->setMailComposeDelegate(self<MailComposeViewControllerDelegate>());
      composer->setToRecipients({"buyer@example.com"});
      composer->setSubject("Order SO1001");
      composer->setMessageBody("Please find the order attached.", false);
      if (!presentViewController(composer, true)) say("the mail composer could not be presented");
    });
    add("Photo library", [this] {
      auto picker = std::make_shared<ImagePickerController>();
      picker->setDelegate(self<ImagePickerControllerDelegate>());
      if (!presentViewController(picker, true)) say("the photo library could not be presented");
    });
  }
  void mailComposeControllerDidFinishWithResult(MailComposeViewController& c, MailComposeResult r,
                                                const std::optional<foundation::Error>&) override {
    // Reported as the number of the enum's value, which shifts if the enum is reordered.
    say("mail result " + std::to_string(static_cast<int>(r)));
    // Closing the composer is left to the delegate: without this call it would stay on the screen
    // after its result is reported.
    c.dismissViewControllerAnimated(true);
  }
  void didFinishPickingMediaWithInfo(ImagePickerController& p, const PickedMedia& info) override {
    // The info may come without an original image; that is reported as 0 px rather than
    // dereferenced.
    say("picked " + std::to_string(info.originalImage ? info.originalImage->pixelWidth() : 0) + " px wide");
    p.dismissViewControllerAnimated(true);
  }
  void imagePickerControllerDidCancel(ImagePickerController& p) override {
    say("pick cancelled");
    p.dismissViewControllerAnimated(true);
  }

 private:
  // The three types are local because nothing else needs them. Printer and mail call `done` at
  // once, within the call, with no error, so the sheets take their success path without any
  // waiting.
  static void installServices() {
    struct Printer : PrintService {
      bool isAvailable() override { return true; }
      void submit(const PrintJob& job, std::function<void(std::optional<foundation::Error>)> done) override {
        std::cout << "print job \"" << job.info.jobName << "\", " << job.copies << " copies" << std::endl;
        done(std::nullopt);
      }
    };
    struct Mail : MailTransport {
      bool canSend() override { return true; }
      void send(const MailMessage& m, std::function<void(std::optional<foundation::Error>)> done) override {
        std::cout << "mail \"" << m.subject << "\" sent" << std::endl;
        done(std::nullopt);
      }
      std::optional<foundation::Error> saveDraft(const MailMessage&) override { return std::nullopt; }
    };
    struct Photos : ImagePickerSource {
      // Says no for the camera only, so the picker can be tried with the library on a machine that
      // has no camera.
      bool isAvailable(ImagePickerSourceType t) override { return t != ImagePickerSourceType::Camera; }
      std::vector<std::shared_ptr<Image>> images(ImagePickerSourceType) override {
        return {Image::filled({120, 160}, Color::red()), Image::filled({160, 120}, Color::blue()),
                Image::filled({100, 100}, Color::green())};
      }
    };
    PrintInteractionController::setPrintService(std::make_shared<Printer>());
    MailComposeViewController::setMailTransport(std::make_shared<Mail>());
    ImagePickerController::setImageSource(std::make_shared<Photos>());
  }
};

// A signature pad: a drawing view taking strokes from the finger, read back as an image.
class SignaturePage : public Page {
 public:
  SignaturePage() : Page("Signature pad") {}
  void build() override {
    pad = makeView<DrawingView>({10, 10, 300, 150});
    pad->setBackgroundColor(Color::whiteColor());
    pad->setBorder(1, Color::lightGray());
    // A signature to start with, so that a screenshot shows strokes.
    pad->addStroke({{30, 100}, {50, 50}, {70, 110}, {95, 45}, {120, 105}, {150, 70}, {190, 90}}, 3, Color::black());
    // A stroke is begun on the first touch and lengthened by each later phase, the lifting of the
    // finger included, so its last point is kept. A cancelled touch adds no point, but what was
    // drawn up to then stays.
    pad->setTouchHandler([this](TouchPhase phase, Point at) {
      if (phase == TouchPhase::Began) pad->beginStroke(at, 3, Color::black());
      else if (phase != TouchPhase::Cancelled) pad->extendStroke(at);
    });
    view().addSubview(pad);
    auto clear = Button::make("Clear", {10, 170, 140, 36}, ButtonType::System);
    clear->addTarget(this, [this](Control&) {
      pad->clear();
      say("cleared");
    }, TouchUpInside);
    view().addSubview(clear);
    auto read = Button::make("Read back", {170, 170, 140, 36}, ButtonType::System);
    read->addTarget(this, [this](Control&) { readBack(); }, TouchUpInside);
    view().addSubview(read);
    copy = makeView<ImageView>({85, 215, 150, 75});
    copy->setBorder(1, Color::lightGray());
    copy->setContentMode(ContentMode::ScaleAspectFit);
    view().addSubview(copy);
    // Last in `build()`, since it needs both the pad with its first stroke and the view for the
    // copy. The page then opens with a copy already shown.
    readBack();
  }
  // The copy is decoded from the JPEG bytes, not taken from the pad's image, so it shows what
  // really survives the compression. Its view of 150 by 75 has the pad's shape of 300 by 150, so
  // the picture fills it without bands.
  void readBack() {
    auto jpeg = pad->image(2)->jpegData(0.4);
    copy->setImage(Image::fromData(jpeg));
    say("read back: JPEG of " + std::to_string(jpeg.size()) + " bytes");
  }
  std::shared_ptr<DrawingView> pad;
  std::shared_ptr<ImageView> copy;
};

// A picture loaded from an address through the image loader and its caches. The address
// is the demo back office's; without it, a picture kept in the gallery's cache is shown.
class LoadedImagePage : public Page {
 public:
  LoadedImagePage() : Page("Loaded image") {}
  void build() override {
    address = makeView<TextField>({10, 10, 300, 30});
    address->setBorderStyle(BorderStyle::RoundedRect);
    address->setFont(Font::systemFont(12));
    address->setText(kAddress);
    view().addSubview(address);
    picture = makeView<ImageView>({10, 50, 300, 240});
    picture->setBorder(1, Color::lightGray());
    picture->setContentMode(ContentMode::ScaleAspectFit);
    view().addSubview(picture);
    auto load = Button::make("Load", {10, 300, 140, 36}, ButtonType::System);
    load->addTarget(this, [this](Control&) { start(); }, TouchUpInside);
    view().addSubview(load);
    auto forget = Button::make("Clear caches", {170, 300, 140, 36}, ButtonType::System);
    forget->addTarget(this, [this](Control&) {
      // The picture already on screen stays. The sample is put back only when a new page is built,
      // so the next load of the default address from this page has to ask the server.
      loader.clearMemory();
      loader.clearDisk([this] { say("caches cleared"); });
    }, TouchUpInside);
    view().addSubview(forget);
    // Must come before `start()`: the first load then finds a file in the disk cache and needs no
    // server.
    keepSample();
    start();
  }
  // Keeps the screenshot run waiting until the load has ended, with a picture or with an error.
  bool ready() const override { return done; }

 private:
  // Used both as the field's first text and as the key of the sample in the cache. The two must be
  // the same string, or the first load would miss the sample.
  static constexpr const char* kAddress = "http://127.0.0.1:8080/styleimages/TS100_BLK_front.jpg";

  // A picture for the default address in the cache, for a gallery run without a server.
  void keepSample() {
    // The file goes where the loader itself looks for this address. One that is already there is
    // left alone, so a picture fetched from a real server is not replaced by the sample.
    const auto path = loader.diskPathFor(kAddress);
    if (std::filesystem::exists(path)) return;
    ImageContext ctx({300, 240}, true);
    ctx.fillRect({0, 0, 300, 240}, Color::rgb(0.85, 0.9, 1));
    ctx.fillRect({60, 40, 180, 160}, Color::rgb(0.2, 0.3, 0.5));
    ctx.strokePath({{60, 200}, {150, 120}, {240, 200}}, 8, Color::rgb(1, 0.8, 0.3));
    auto png = ctx.image()->pngData();
    // Written in one step, so that a run broken off midway does not leave half a picture that
    // later runs would take for a cached one.
    foundation::writeFileAtomically(path, std::string(png.begin(), png.end()));
  }
  void start() {
    done = false;
    makeToastActivity(*picture);
    // The answer can come after the page has been popped. The callback holds the page weakly, so a
    // slow load neither keeps the page alive nor touches one that is gone.
    std::weak_ptr<LoadedImagePage> weak = self<LoadedImagePage>();
    loader.load(address->text(), [weak](std::shared_ptr<Image> image, const foundation::Error& error, ImageCacheType type) {
      auto me = weak.lock();
      if (!me) return;
      hideToastActivity(*me->picture);
      // Set also when the load failed: the image is then null and the former picture goes, so it
      // is not taken for the new address.
      me->picture->setImage(image);
      // Set before the image is tested, so that a failure also counts as finished; otherwise a
      // screenshot run would wait its full time for a picture that will not come.
      me->done = true;
      if (!image) return me->say("not loaded: " + error.text);
      me->say(std::string("loaded from ") +
              (type == ImageCacheType::Memory ? "memory" : type == ImageCacheType::Disk ? "the disk cache" : "the server"));
    });
  }
  WebImageLoader loader{foundation::Paths::dataDir("KestraGallery") / "ImageCache"};
  std::shared_ptr<TextField> address;
  std::shared_ptr<ImageView> picture;
  // False from the start of a load until its callback has run. A second load sets it back, so
  // `ready()` speaks of the current one.
  bool done = false;
};

// The list of entries drives everything: a row's index finds its title and the function that makes
// its page. The screenshot run walks the same list, so a page added here appears both in the menu
// and among the pictures.
class MenuPage : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  struct Entry {
    std::string title;
    // Makes a new page each time it is called. Nothing is built until its row is chosen, and a
    // page opened again starts fresh, with its deleted rows or drawings back as they were.
    std::function<std::shared_ptr<ViewController>()> make;
  };
  // The order is the order of the menu and also numbers the screenshots, from 1 for the first
  // entry; an entry put in the middle renumbers the files after it.
  std::vector<Entry> entries{
      {"Controls", [] { return std::make_shared<ControlsPage>(); }},
      {"Text fields", [] { return std::make_shared<FieldsPage>(); }},
      {"Pickers", [] { return std::make_shared<PickerPage>(); }},
      {"Plain table", [] { return std::make_shared<TablePage>(TableViewStyle::Plain); }},
      {"Grouped table", [] { return std::make_shared<TablePage>(TableViewStyle::Grouped); }},
      {"Alerts and toasts", [] { return std::make_shared<AlertsPage>(); }},
      {"Images and gestures", [] { return std::make_shared<DrawingPage>(); }},
      {"Signature pad", [] { return std::make_shared<SignaturePage>(); }},
      {"Loaded image", [] { return std::make_shared<LoadedImagePage>(); }},
      {"Scroll view", [] { return std::make_shared<ScrollPage>(); }},
      {"Sheets", [] { return std::make_shared<SheetsPage>(); }},
  };
  void viewDidLoad() override {
    setTitle("Gallery");
    navigationItem().setRightBarButtonItem(
        BarButtonItem::withTitle("Quit", BarButtonItemStyle::Done, [](BarButtonItem&) { Application::shared().exit(0); }));
    table = makeView<TableView>({0, 0, 320, view().frame().height()});
    table->setDataSource(self<TableViewDataSource>());
    table->setDelegate(self<TableViewDelegate>());
    view().addSubview(table);
  }
  void viewWillLayoutSubviews() override {}
  int numberOfRowsInSection(TableView&, int) override { return int(entries.size()); }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
    auto cell = t.dequeueReusableCellWithIdentifier("Entry");
    if (!cell) cell = std::make_shared<TableViewCell>(CellStyle::Default, "Entry");
    cell->textLabel().setText(entries[size_t(ip.row)].title);
    cell->setAccessoryType(AccessoryType::DisclosureIndicator);
    return cell;
  }
  void didSelectRowAtIndexPath(TableView& t, IndexPath ip) override {
    // Cleared before the push, so the row is not still highlighted when the user comes back.
    t.deselectRowAtIndexPath(ip, false);
    // Needs the menu to be inside a navigation controller, which the delegate below sees to; the
    // pointer is not tested.
    navigationController()->pushViewController(entries[size_t(ip.row)].make(), true);
  }
  std::shared_ptr<TableView> table;
};

// Builds the window, the navigation stack and the menu at launch and keeps them alive by its
// shared pointers. They are public because the screenshot run pushes pages on `nav` and paints
// `window` directly, without going through taps.
class GalleryDelegate : public ApplicationDelegate {
 public:
  bool didFinishLaunchingWithOptions(Application&, const nlohmann::json&) override {
    window = std::make_shared<Window>();
    menu = std::make_shared<MenuPage>();
    nav = std::make_shared<NavigationController>(menu);
    nav->navigationBar().setBarTintColor(Color::rgb(0.97, 0.97, 0.97));
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    return true;
  }
  std::shared_ptr<Window> window;
  std::shared_ptr<MenuPage> menu;
  std::shared_ptr<NavigationController> nav;
};

// Launches the same application as the window does, but drives it itself: it paints the menu, then
// pushes, paints and pops each page in turn. Returns 1 when not even the menu could be written,
// which shows a bad directory before any page is made.
int screenshots(const std::string& dir) {
  qt::ensureGuiApplication();
  // Taking the error code keeps a failure here from throwing; a directory that could not be made
  // shows up at the first `save`.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto delegate = std::make_shared<GalleryDelegate>();
  Application::shared().setExitHook([](int) {});
  Application::shared().launch(delegate);
  auto save = [&](int n, const std::string& name) {
    std::string path = dir + "/" + std::to_string(n) + "-" + name + ".png";
    if (!qt::saveScreenshot(*delegate->window, path)) {
      std::cerr << "cannot write " << path << "\n";
      return false;
    }
    std::cout << path << "\n";
    return true;
  };
  if (!save(0, "menu")) return 1;
  for (size_t i = 0; i < delegate->menu->entries.size(); ++i) {
    std::string name = delegate->menu->entries[i].title;
    // Spaces become dashes for the file name: the second entry, "Text fields", is written as
    // "2-Text-fields.png".
    for (auto& c : name)
      if (c == ' ') c = '-';
    auto page = delegate->menu->entries[i].make();
    // Pushed without animation, so the page stands in its final place when it is painted and not
    // halfway across.
    delegate->nav->pushViewController(page, false);
    // The run loop has to turn for a load to finish, so it runs until the page says it is ready,
    // for ten seconds at most. The outcome is dropped on purpose: a page that is still not ready
    // is painted as it stands. `page` keeps the object behind `p` alive meanwhile.
    if (auto* p = dynamic_cast<Page*>(page.get()))
      (void)foundation::RunLoop::main().runUntil([p] { return p->ready(); }, std::chrono::seconds(10));
    save(int(i) + 1, name);
    // Back to the menu, so each page is pushed on a stack of the same depth and shows the same
    // back button.
    delegate->nav->popViewControllerAnimated(false);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Both the option and its directory must be given, and nothing more; any other arguments fall
  // through to the window and are handed on to the application.
  if (argc == 3 && std::strcmp(argv[1], "--screenshots") == 0) return screenshots(argv[2]);
  return qt::runApplication(argc, argv, std::make_shared<GalleryDelegate>(), {1, "Kestra UI gallery"});
}
