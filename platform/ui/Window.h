#pragma once
// The window: the phone's screen, 320 by 568 points. It holds, back to front: the root
// screen's view and the views of presented screens; views that the application adds to
// the window itself (overlays, spinners, countdown labels), which stay above every
// screen; the keyboard (or the first responder's input view and accessory bar); alert
// views. (Toasts lie on the screens they are made for, under all of these.)
//
// Input enters the model here: `sendTouch` (one finger, in window points) hit-tests,
// feeds gesture recognizers and hands a drag that starts inside a scroll view to it;
// `insertText`/`deleteBackward`/`pressReturn` go to the first responder (not while an
// application overlay covers it, as it stops taps there: the keys are held); `shake` sends a
// motion event down the responder chain from the first responder, or, when there is none,
// from the screen on top. The renderer and the harness use only these.
//
// Keys and the pad belong to the screen in front. A first responder in a screen that another
// screen is presented over (a full-screen one, an alert screen, a camera, a picker: any
// presentation) is held behind it: its keyboard or input view leaves the window (with the
// keyboard's hide notifications), and no key, paste, pad key or shake reaches it; the shake
// goes to the screen in front. Its editing is suspended, not ended: no delegate is asked,
// nothing it holds is taken or committed, and once its screen is in front again its pad comes
// back (with the show notifications) and the keys reach it as before. A responder of the
// screen in front that takes the first responder meanwhile ends that editing as any other
// does. (A pushed screen takes its place in the window: a responder in the screen it replaces
// leaves the window and stops being the first responder.)
// Main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

namespace ui {

class AlertController;
class AlertPanel;
class KeyboardAvoidance;
class ViewController;
class TextInput;
class TextView;

class Window : public View {
 public:
  static constexpr double kScreenWidth = 320;
  static constexpr double kScreenHeight = 568;
  static constexpr double kStatusBarHeight = 20;
  static constexpr double kKeyboardHeight = 216;
  // Seconds of the keyboard's show and hide animation, given in the keyboard notifications.
  static constexpr double kKeyboardAnimationDuration = 0.25;

  Window();
  explicit Window(Rect frame);
  ~Window() override;
  const char* kind() const override { return "Window"; }

  // The window that input and alerts go to (the last one made key).
  static Window* keyWindow();
  void makeKeyAndVisible();
  bool isKeyWindow() const { return keyWindow() == this; }

  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  // Replaces the root screen (the old one disappears, the new one appears when visible).
  void setRootViewController(std::shared_ptr<ViewController> vc);
  // The screen the user sees: the top of the presented chain, inside its containers.
  ViewController* topViewController() const;

  // Application overlays go above every screen, below the keyboard and alerts.
  void addSubview(std::shared_ptr<View> view) override;

  // Layers the window keeps on top.
  View& keyboardLayer() { return *keyboardLayer_; }
  View& alertLayer() { return *alertLayer_; }
  // The keyboard or input view shown now (nullptr when none).
  View* keyboardView() const;
  // The input view shown now for `responder` (nullptr when the keyboard shown is another's,
  // or none is).
  View* inputViewShownFor(const Responder* responder) const;
  bool isKeyboardVisible() const { return keyboardView() != nullptr; }

  // One-finger input in window points.
  void sendTouch(TouchPhase phase, Point location);
  // A whole tap at `location`: began then ended.
  void tap(Point location);
  // A whole drag from `from` to `to` in `steps` moves.
  void drag(Point from, Point to, int steps = 5);
  void insertText(const std::string& text);
  // The desktop's paste (Ctrl+V) of `text`, the clipboard's text as the desktop gives it, line
  // ends and all: what the input the keys go to (`keyInput`) takes of it as one change
  // (`TextInput::paste`: a one-line field holds it to the pad it shows). The renderer's Ctrl+V and
  // the harness's paste both come this way. An empty text, or an input held, changes nothing.
  void paste(const std::string& text);
  void deleteBackward();
  void pressReturn();
  void shake();
  TextInput* activeTextInput() const;
  // The one gate for every key that edits text (typing, deleting, the caret, select-all, the
  // clipboard and the keys of the pad shown): the first responder, or nullptr while it is held
  // (it lies in a screen behind the one in front, or an application overlay covers it).
  TextInput* keyInput();
  // Keys of a desktop keyboard (the renderer calls them; each answers whether it was taken).
  // Return takes the front alert's default button, else goes to the first responder as the
  // on-screen keyboard's Return key does; Escape takes the front alert's cancel button, the
  // answer declared to change nothing (`AlertPanel::setKeyButtons`), and does nothing where
  // there is none (the alert stays up); Tab
  // makes the next text field in screen order (top to bottom, left to right) first
  // responder, `backward` the previous one, going round, within the front alert while one
  // shows, else within the screen in front.
  bool pressReturnKey();
  bool pressEscapeKey();
  bool pressTabKey(bool backward);
  // Up, Down, Page Up and Page Down while the field being edited shows a wheel as its input
  // view: the wheel turns `steps` rows (a date wheel `steps` days, or months when `large`;
  // another wheel five rows a step when `large`) as a user's turn does. False (the key left
  // to the field) when no such wheel shows.
  bool turnInputWheel(int steps, bool large);
  // The mouse wheel over `at`: a wheel for input there turns `steps` rows (a date wheel
  // days), forward when positive. False when no such wheel is under `at`.
  bool turnWheelAt(Point at, int steps);
  // The keys that scroll: Up, Down, Page Up, Page Down, Home and End, and Ctrl+Home and
  // Ctrl+End (`Top`, `Bottom`), a line, a page, or to the start or end of what they scroll.
  // While an alert shows in front, they scroll its message when it is taller than what shows
  // of it (its field being edited keeps Up, Down, Home and End for its caret), and nothing
  // behind it. Without one, they scroll a text view whose text does not fit: the one being
  // edited (Home and End stay its caret's), else the one last touched or wheeled on the
  // screen in front, else the only such one there. A field being edited keeps them all. False
  // (the key left to others) when nothing scrolls or it is at that end already.
  enum class ScrollKey { Up, Down, PageUp, PageDown, Home, End, Top, Bottom };
  bool pressScrollKey(ScrollKey key);
  // The mouse wheel over `at`, moving the content `dx`, `dy` points (positive: right, down, as
  // a finger dragging it): the innermost scroll view under `at` that can move that way scrolls
  // as a drag scrolls it; at its end the one around it takes the turn. False when none can.
  bool scrollWheelAt(Point at, double dx, double dy);
  // The alert box in front: the last alert view shown, or the box of an alert screen on
  // top; nullptr when none shows.
  AlertPanel* frontAlert() const;
  // One alert shows at a time, whichever way it came (an alert view over everything or an
  // alert screen presented): the one that came first stands and the other waits, hidden,
  // until it goes. Alert views among themselves, and alert screens among themselves, keep
  // their own order (the newest alert view shows, older ones wait below it). A warning whose
  // time runs (an alert with a countdown, `AlertPanel::startCountdown`) stands in front of
  // every other, which waits as it stood and comes back when it goes; only in front does its
  // time run. The caret leaves a field of an alert that goes behind and comes to the first
  // field of the alert that comes to the front. Alert views and alert screens call this as
  // they come and go.
  void settleAlerts();
  // An alert screen has just been presented: it waits while an alert view shows.
  void alertScreenCame(AlertController& alert);
  // The text fields and editable text views that show now, in screen order (after laying
  // out what is pending, so that a table's rows are there). Tab goes through these and also
  // through the fields of table rows scrolled out of view: it scrolls such a row in, as a
  // table makes a row's cell only while the row shows.
  std::vector<View*> tabOrder();

  // Called by Responder when the first responder changes: shows or hides the keyboard and
  // posts the keyboard notifications.
  void firstResponderChanged();
  // Called by screens when a presentation adds a screen view (above the other screens,
  // below the application's overlays).
  void attachScreenView(std::shared_ptr<View> view, const View* above);
  // Screen views, back to front.
  std::vector<View*> screenViews() const;
  // Whether `view` (a direct subview) is a screen view hidden by a full-screen
  // presentation above it.
  bool isCovered(const View* view) const;
  // Whether `view` lies in a screen behind the one in front: one that another screen is
  // presented over, whatever its presentation style. Such a view shows no pad and takes no key.
  bool isBehindFrontScreen(const View* view) const;
  // For tests: how many screen views the window keeps track of (the screens that show, and
  // at most the ones dismissed since the last screen came).
  size_t screensKept() const { return screens_.size(); }

  bool statusBarHidden() const;
  // What shows behind the status bar: the background of the front-most opaque view under
  // its middle (a navigation bar right below it reaches up behind it), else the window's.
  Color statusBarBackdrop() const;
  // The style the status bar is drawn in, so that its text reads on the backdrop: light
  // text on a dark backdrop, dark text on a light one; on a mid-tone the application's
  // style decides.
  StatusBarStyle effectiveStatusBarStyle() const;

  void layoutSubviews() override;
  View* hitTest(Point p) override;
  // The end of the responder chain: a shake nobody took goes to the application delegate.
  void motionEnded(MotionType motion) override;

 protected:
  void didRemoveSubview(View& subview) override;

 private:
  void ensureLayers();
  void updateKeyboard();
  // Whether `fr`, the first responder, brings a keyboard or input view to show now: it has one,
  // it lies in this window, and not in a screen behind the one in front.
  bool keyboardDueFor(Responder* fr) const;
  // The screens shown changed (one came or went): the first responder's keyboard follows
  // whether its screen is in front.
  void screensChanged();
  // The first responder unless it is held behind the screen in front (nullptr then, or with
  // none): what the keys and the shake go to.
  Responder* frontResponder() const;
  // Where Tab goes round: the front alert, else the screen in front (nullptr: none, or an
  // overlay holds the screen).
  View* tabScope();
  // Whether an application overlay stands over `view` (a view of a screen) so that a tap
  // there would not reach it: keys meant for it are then held as well.
  bool heldByOverlay(const View* view);
  // The text view the scroll keys scroll (see `pressScrollKey`), or nullptr.
  TextView* keyScrolledTextView();
  // Gives the scroll view around `field` a keyboard avoidance when nothing looks after it.
  void avoidKeyboardAround(View* field);
  // Drops from `screens_` the screens that are gone (no longer alive or no longer in the
  // window) and `coming`, about to be entered again: the list holds the screens that show,
  // not every screen and alert ever shown, so walking it costs what shows.
  void forgetGoneScreens(const View* coming);

  std::shared_ptr<ViewController> root_;
  bool visible_ = false;
  std::vector<std::weak_ptr<View>> screens_;
  std::shared_ptr<View> keyboardLayer_, alertLayer_;
  std::shared_ptr<View> systemKeyboard_;
  View* shownKeyboard_ = nullptr;
  const Responder* shownFor_ = nullptr;  // compared only, never used
  // Avoidances the window keeps, while the keyboard shows, for scroll views whose screens
  // keep none.
  std::vector<std::unique_ptr<KeyboardAvoidance>> avoidances_;

  // The current touch sequence.
  struct Sequence {
    std::weak_ptr<View> view;
    std::vector<std::weak_ptr<GestureRecognizer>> gestures;
    std::weak_ptr<View> scroller;  // the scroll view that took the drag
    Point start;
    Point last;
    bool scrolling = false;
    bool cancelled = false;
  };
  std::optional<Sequence> seq_;
  // The text view under the last touch or wheel turn (the scroll keys' choice among several).
  std::weak_ptr<View> pointedTextView_;
  Point lastTapPoint_;
  int64_t lastTapTicks_ = 0;
  int tapCount_ = 0;
};

}  // namespace ui
